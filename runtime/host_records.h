// The panel host's records and constants, as the gauge modules see them.
//
// Every record keeps the host's field order and 4-byte packing, so a FLOAT64
// may sit at a position that is a multiple of 4 but not of 8. The byte
// positions the modules rely on are pinned by static_asserts for the 32-bit
// Windows module; the same declarations build for 64-bit Linux, where only
// the pointer fields are wider.
//
// Who writes what:
//   - the module writes every field at build time (constant initialisation);
//   - the host writes ImportTable's PANELS pointer at load, the source
//     variable of each needle and icon before a value callback, and module
//     variables through lookup_var;
//   - value callbacks set IMAGE_USE_BRIGHT in their own element's image flags.
// Fields named host_reserved* belong to the host: zero at build time and
// never touched by a module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/gauge_call.h"

using FLOAT64 = double;
using UINT32 = std::uint32_t;
using SINT32 = std::int32_t;
using FLAGS32 = std::uint32_t;
using ID32 = std::uint32_t;
using SERVICE_ID = std::uint32_t;

// Element types.
inline constexpr UINT32 ELEMENT_TYPE_STATIC_IMAGE = 0;
inline constexpr UINT32 ELEMENT_TYPE_NEEDLE = 1;
inline constexpr UINT32 ELEMENT_TYPE_ICON = 4;

// Image flags.
inline constexpr FLAGS32 IMAGE_USE_TRANSPARENCY = 0x1;
inline constexpr FLAGS32 IMAGE_USE_ERASE = 0x2;
inline constexpr FLAGS32 IMAGE_USE_BRIGHT = 0x4;
inline constexpr FLAGS32 IMAGE_BILINEAR_COLOR = 0x80;

// Mouse rectangle types.
inline constexpr UINT32 MOUSE_RECT_EOL = 0;
inline constexpr UINT32 MOUSE_RECT_PARENT = 1;
inline constexpr UINT32 MOUSE_RECT_CHILD = 2;
inline constexpr UINT32 MOUSE_RECT_END_PARENT = 3;
inline constexpr UINT32 MOUSE_RECT_USER = 4;

// Cursors.
inline constexpr SINT32 CURSOR_NONE = -1;
inline constexpr SINT32 CURSOR_UPARROW = 1;
inline constexpr SINT32 CURSOR_DOWNARROW = 2;
inline constexpr SINT32 CURSOR_HAND = 5;

// Mouse flags.
inline constexpr FLAGS32 MOUSE_LEFTSINGLE = 0x20000000;

// Service identifiers the gauge service handler acts on.
inline constexpr SERVICE_ID PANEL_SERVICE_PRE_INITIALIZE = 4;
inline constexpr SERVICE_ID PANEL_SERVICE_PRE_UPDATE = 6;
inline constexpr SERVICE_ID PANEL_SERVICE_PRE_DRAW = 10;
inline constexpr SERVICE_ID PANEL_SERVICE_PRE_KILL = 12;

// Fixed values that every module of this system declares.
inline constexpr ID32 IMPORT_ID_PANELS = 0x0F;       // ImportTable entry 1
inline constexpr UINT32 LINKAGE_MODULE_ID = 0x13;    // Linkage module identifier
inline constexpr UINT32 LINKAGE_VERSION = 0x0800;    // Linkage version
inline constexpr UINT32 GAUGE_HEADER_VERSION = 800;  // GAUGEHDR header version
inline constexpr UINT32 ICON_SWITCH_TYPE = 3;        // switch-type code of every icon
inline constexpr FLAGS32 ELEMENT_IMAGE_FLAGS =       // 0x83, every element at build time
    IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE | IMAGE_BILINEAR_COLOR;

#pragma pack(push, 4)

struct GAUGEHDR;
struct ELEMENT_HEADER;
struct ELEMENT_NEEDLE;
struct ELEMENT_ICON;

struct PIXPOINT {
    SINT32 x;
    SINT32 y;
};

struct PIXBOX {
    SINT32 x;
    SINT32 y;
    SINT32 width;
    SINT32 height;
};

// A host variable as a module holds it: the host fills every field but the
// token, at each refresh.
struct MODULE_VAR {
    ID32 id;            // host variable token; the only field set at build time
    void* var_ptr;      // host's
    UINT32 var_type;    // host's
    FLOAT64 var_value;  // current value
    FLOAT64 var_old;    // host's previous value
};

// One point of a needle's calibration: the needle points from its pivot
// towards (x, y) on the face when it shows `value`.
struct NONLINEARITY {
    PIXPOINT pt;
    FLOAT64 value;
    FLOAT64 degrees;  // 0 in every point of this system
};

// An element's reaction to a simulated failure; every list holds only its
// closing entry, all zero.
struct FAILURE_RECORD {
    UINT32 failure_key;
    UINT32 failure_action;
};

using gauge_service_fn = void(GAUGE_CALL*)(GAUGEHDR* gauge, SERVICE_ID service, UINT32 extra_data);
using needle_value_fn = FLOAT64(GAUGE_CALL*)(ELEMENT_NEEDLE* element);
using icon_value_fn = FLOAT64(GAUGE_CALL*)(ELEMENT_ICON* element);
using mouse_click_fn = SINT32(GAUGE_CALL*)(PIXPOINT* point, FLAGS32 mouse_flags);
using module_routine_fn = void(GAUGE_CALL*)();

// The fields every element begins with.
struct ELEMENT_HEADER {
    UINT32 element_type;  // ELEMENT_TYPE_*
    ID32 resource_id;     // bitmap; an icon's first frame
    PIXPOINT position;    // image: top-left on the face; needle: pivot on the face
    PIXPOINT host_reserved_position;
    PIXPOINT bitmap_pivot;   // needle: the bitmap point that sits on the pivot
    GAUGEHDR* gauge_header;  // the module's gauge header
    ELEMENT_HEADER* host_reserved_previous;
    ELEMENT_HEADER** child_list;   // NULL, or one child then NULL
    FAILURE_RECORD* failure_list;  // the element's own, closing entry only
    FLAGS32 image_flags;           // ELEMENT_IMAGE_FLAGS; callbacks add IMAGE_USE_BRIGHT
    UINT32 host_reserved[2];
};

struct ELEMENT_STATIC_IMAGE {
    ELEMENT_HEADER header;
    UINT32 host_reserved[9];
};

struct ELEMENT_NEEDLE {
    ELEMENT_HEADER header;
    MODULE_VAR source_var;  // token set at build time, value by the host
    UINT32 host_reserved_a[6];
    NONLINEARITY* nonlinearity;    // calibration table
    UINT32 nonlinearity_points;    // its point count
    FLOAT64 max_degrees_per_tick;  // 0: no rate limit
    UINT32 host_reserved_b[24];
    needle_value_fn callback;  // value callback
    UINT32 host_reserved_c[2];
};

struct ELEMENT_ICON {
    ELEMENT_HEADER header;
    MODULE_VAR source_var;  // token 0 means none
    UINT32 host_reserved_a[1];
    UINT32 switch_type;  // ICON_SWITCH_TYPE
    UINT32 host_reserved_b[4];
    UINT32 frame_count;  // frames are resources resource_id .. resource_id + N - 1
    UINT32 host_reserved_c[4];
    icon_value_fn callback;  // value callback
    UINT32 host_reserved_d[1];
};

// One entry of a tooltip's argument list; the lists of this system hold only
// the closing entry, all zero, since no tooltip text has a placeholder.
struct MOUSE_TOOLTIP_ARG {
    UINT32 id;
    UINT32 host_reserved[3];
};

// A mouse rectangle's routine slot: a child's click routine, or a user
// entry's tooltip text.
union MOUSE_ROUTINE_SLOT {
    mouse_click_fn click;
    const char* tooltip;
};

struct MOUSERECT {
    UINT32 rect_type;     // MOUSE_RECT_*
    PIXBOX box;           // pixels on the face (children only)
    SINT32 cursor;        // CURSOR_*
    ID32 help_id;         // 0 in this system
    FLAGS32 mouse_flags;  // on children: the clicks the zone takes (MOUSE_LEFTSINGLE)
    ID32 event_id;        // 0: click routines send their own events
    MOUSE_ROUTINE_SLOT routine;
    const MOUSE_TOOLTIP_ARG* tooltip_args;
};

struct GAUGEHDR {
    UINT32 header_version;           // GAUGE_HEADER_VERSION
    char* gauge_name;                // NUL-terminated, in the module's data
    ELEMENT_HEADER** elements_list;  // one pointer holding the top element, no terminator
    UINT32 host_reserved_a[8];
    UINT32 size_mm;  // 100
    UINT32 host_reserved_b[8];
    MOUSERECT* mouse_rect;            // the module's mouse rectangle list
    gauge_service_fn gauge_callback;  // the gauge service handler
    // The host defines the record's full size and keeps state of its own
    // after the callback; the room left here is generous and zeroed.
    UINT32 host_reserved_c[42];
};

// The host's table of panel services. Only the two this system calls are
// named; the other slots are the host's.
using trigger_key_event_fn = UINT32(GAUGE_CALL*)(ID32 event_id, UINT32 value);
using lookup_var_fn = void(GAUGE_CALL*)(MODULE_VAR* module_var);

struct PANELS {
    void* host_services_a[36];
    trigger_key_event_fn trigger_key_event;
    void* host_services_b[3];
    lookup_var_fn lookup_var;
    void* host_services_c[24];
};

struct GAUGESIMPORT_ENTRY {
    ID32 identifier;
    PANELS* panels;
};

// Exported as ImportTable: the host stores its PANELS pointer in entry 1 at
// load, before it calls any routine of the module.
struct GAUGESIMPORT {
    GAUGESIMPORT_ENTRY panels_entry;   // IMPORT_ID_PANELS, host's pointer
    GAUGESIMPORT_ENTRY closing_entry;  // 0, NULL
};

// Exported as Linkage: how the host finds the module's one gauge.
struct GAUGESLINKAGE {
    UINT32 module_id;  // LINKAGE_MODULE_ID
    module_routine_fn module_init;
    module_routine_fn module_deinit;
    FLAGS32 flags;
    UINT32 module_status;
    UINT32 version;                  // LINKAGE_VERSION
    GAUGEHDR* gauge_header_list[2];  // the gauge, then NULL
};

#pragma pack(pop)

#if defined(_WIN32) && !defined(_WIN64)
// Byte positions the 32-bit host relies on.
static_assert(offsetof(GAUGEHDR, header_version) == 0);
static_assert(offsetof(GAUGEHDR, gauge_name) == 4);
static_assert(offsetof(GAUGEHDR, elements_list) == 8);
static_assert(offsetof(GAUGEHDR, size_mm) == 44);
static_assert(offsetof(GAUGEHDR, mouse_rect) == 80);
static_assert(offsetof(GAUGEHDR, gauge_callback) == 84);

static_assert(sizeof(ELEMENT_HEADER) == 60);
static_assert(offsetof(ELEMENT_HEADER, element_type) == 0);
static_assert(offsetof(ELEMENT_HEADER, resource_id) == 4);
static_assert(offsetof(ELEMENT_HEADER, position.x) == 8);
static_assert(offsetof(ELEMENT_HEADER, position.y) == 12);
static_assert(offsetof(ELEMENT_HEADER, bitmap_pivot.x) == 24);
static_assert(offsetof(ELEMENT_HEADER, bitmap_pivot.y) == 28);
static_assert(offsetof(ELEMENT_HEADER, gauge_header) == 32);
static_assert(offsetof(ELEMENT_HEADER, child_list) == 40);
static_assert(offsetof(ELEMENT_HEADER, failure_list) == 44);
static_assert(offsetof(ELEMENT_HEADER, image_flags) == 48);

static_assert(sizeof(ELEMENT_STATIC_IMAGE) == 96);

static_assert(sizeof(ELEMENT_NEEDLE) == 236);
static_assert(offsetof(ELEMENT_NEEDLE, source_var) == 60);
static_assert(offsetof(ELEMENT_NEEDLE, source_var.var_value) == 72);
static_assert(offsetof(ELEMENT_NEEDLE, nonlinearity) == 112);
static_assert(offsetof(ELEMENT_NEEDLE, nonlinearity_points) == 116);
static_assert(offsetof(ELEMENT_NEEDLE, callback) == 224);

static_assert(sizeof(ELEMENT_ICON) == 140);
static_assert(offsetof(ELEMENT_ICON, source_var) == 60);
static_assert(offsetof(ELEMENT_ICON, source_var.var_value) == 72);
static_assert(offsetof(ELEMENT_ICON, switch_type) == 92);
static_assert(offsetof(ELEMENT_ICON, frame_count) == 112);
static_assert(offsetof(ELEMENT_ICON, callback) == 132);

static_assert(sizeof(MODULE_VAR) == 28);
static_assert(offsetof(MODULE_VAR, id) == 0);
static_assert(offsetof(MODULE_VAR, var_value) == 12);

static_assert(sizeof(NONLINEARITY) == 24);
static_assert(offsetof(NONLINEARITY, pt.x) == 0);
static_assert(offsetof(NONLINEARITY, pt.y) == 4);
static_assert(offsetof(NONLINEARITY, value) == 8);
static_assert(offsetof(NONLINEARITY, degrees) == 16);

static_assert(sizeof(MOUSERECT) == 44);
static_assert(offsetof(MOUSERECT, rect_type) == 0);
static_assert(offsetof(MOUSERECT, box.x) == 4);
static_assert(offsetof(MOUSERECT, box.y) == 8);
static_assert(offsetof(MOUSERECT, box.width) == 12);
static_assert(offsetof(MOUSERECT, box.height) == 16);
static_assert(offsetof(MOUSERECT, cursor) == 20);
static_assert(offsetof(MOUSERECT, help_id) == 24);
static_assert(offsetof(MOUSERECT, mouse_flags) == 28);
static_assert(offsetof(MOUSERECT, event_id) == 32);
static_assert(offsetof(MOUSERECT, routine) == 36);
static_assert(offsetof(MOUSERECT, tooltip_args) == 40);

static_assert(sizeof(GAUGESIMPORT) == 16);
static_assert(offsetof(GAUGESIMPORT, panels_entry.identifier) == 0);
static_assert(offsetof(GAUGESIMPORT, panels_entry.panels) == 4);
static_assert(offsetof(GAUGESIMPORT, closing_entry.identifier) == 8);
static_assert(offsetof(GAUGESIMPORT, closing_entry.panels) == 12);

static_assert(offsetof(GAUGESLINKAGE, module_id) == 0);
static_assert(offsetof(GAUGESLINKAGE, module_init) == 4);
static_assert(offsetof(GAUGESLINKAGE, module_deinit) == 8);
static_assert(offsetof(GAUGESLINKAGE, flags) == 12);
static_assert(offsetof(GAUGESLINKAGE, module_status) == 16);
static_assert(offsetof(GAUGESLINKAGE, version) == 20);
static_assert(offsetof(GAUGESLINKAGE, gauge_header_list) == 24);

static_assert(offsetof(PANELS, trigger_key_event) == 144);
static_assert(offsetof(PANELS, lookup_var) == 160);
#endif
