// VK_M362_FlapLvr: the flap lever. A four-frame picture of the lever that
// follows the simulator's flap handle (token 328), over an invisible canvas,
// with two click zones that ask the simulator to move the handle. The gauge
// keeps no state: the picture moves only when the host reports a new handle
// position.
#include "runtime/gauge.h"

extern GAUGEHDR flap_gauge;

inline constexpr ID32 flap_handle_token = 328;   // handle position, 0 to 16384
inline constexpr ID32 flaps_up_event = 65758;    // 0x100DE
inline constexpr ID32 flaps_down_event = 65759;  // 0x100DF

// The handle position as the icon's value: each detent window becomes its
// frame index, tested in this order on the running value; the windows are
// open, and a position in none of them (the handle between detents, NaN)
// comes back unchanged.
FLOAT64 GAUGE_CALL flap_icon_value(ELEMENT_ICON* icon) {
    make_bright(icon);
    FLOAT64 v = icon->source_var.var_value;
    if (v == 16384.0) v = 3.0;
    if (v > 10920.0 && v < 10925.0) v = 2.0;
    if (v > 5460.0 && v < 5462.0) v = 1.0;
    return v;
}

// Lower zone, over the foot of the shaft and the bracket.
SINT32 GAUGE_CALL flap_up_click(PIXPOINT* /*point*/, FLAGS32 /*mouse_flags*/) {
    trigger_key_event(flaps_up_event, 0);
    return 0;
}

// Upper zone, over the grip.
SINT32 GAUGE_CALL flap_down_click(PIXPOINT* /*point*/, FLAGS32 /*mouse_flags*/) {
    trigger_key_event(flaps_down_event, 0);
    return 0;
}

constinit char flap_gauge_name[] = "VK_M362_FlapLvr";

constinit FAILURE_RECORD flap_lever_failures[] = {{}};
constinit FAILURE_RECORD flap_canvas_failures[] = {{}};

// Frames 4608 to 4611: the lever in detents 0 to 3, each the size of the
// canvas and lying exactly over it.
constinit ELEMENT_ICON flap_lever = {
    .header = {.element_type = ELEMENT_TYPE_ICON,
               .resource_id = 4608,
               .position = {0, 0},
               .gauge_header = &flap_gauge,
               .child_list = nullptr,
               .failure_list = flap_lever_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
    .source_var = {.id = flap_handle_token},
    .switch_type = ICON_SWITCH_TYPE,
    .frame_count = 4,
    .callback = flap_icon_value,
};

constinit ELEMENT_HEADER* flap_canvas_children[] = {&flap_lever.header, nullptr};

// Bitmap 256: all pure black, it only gives the gauge its 85 x 266 area.
constinit ELEMENT_STATIC_IMAGE flap_canvas = {
    .header = {.element_type = ELEMENT_TYPE_STATIC_IMAGE,
               .resource_id = 256,
               .position = {0, 0},
               .gauge_header = &flap_gauge,
               .child_list = flap_canvas_children,
               .failure_list = flap_canvas_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
};

constinit ELEMENT_HEADER* flap_elements = &flap_canvas.header;

// The middle of the shaft (rows 137 to 185) belongs to neither zone.
constinit MOUSERECT flap_mouse_rects[] = {
    mouse_parent(),
    mouse_tooltip("Flap Lever"),
    mouse_child({.x = 6, .y = 186, .width = 75, .height = 77}, CURSOR_UPARROW, flap_up_click),
    mouse_child({.x = 2, .y = 21, .width = 79, .height = 116}, CURSOR_DOWNARROW, flap_down_click),
    mouse_end_parent(),
    mouse_end_list(),
};

constinit GAUGEHDR flap_gauge = {
    .header_version = GAUGE_HEADER_VERSION,
    .gauge_name = flap_gauge_name,
    .elements_list = &flap_elements,
    .size_mm = 100,
    .mouse_rect = flap_mouse_rects,
    .gauge_callback = gauge_service_handler<no_gauge_hooks>,
};

extern "C" {
GAUGE_EXPORT constinit GAUGESLINKAGE Linkage = module_linkage(flap_gauge);
}
