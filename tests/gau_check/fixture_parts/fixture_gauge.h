// Parts that the broken fixture modules of gau-check's tests share: routines
// that keep the host's conventions, and the records a sound gauge has, so
// that each fixture writes out only the records it breaks. A fixture that
// keeps the face, the gauge header and Linkage of a sound gauge declares its
// own records and then includes fixture_parts/fixture_frame.h, which has them.
//
// The fixtures' bitmaps (tests/gau_check/CMakeLists.txt): 256 the 64 x 64
// face, 4352 the 54 x 11 needle, 4608 to 4611 the four 32 x 32 frames of an
// icon.
#pragma once

#include "runtime/gauge.h"

extern GAUGEHDR fixture_gauge;
extern ELEMENT_STATIC_IMAGE fixture_face;

inline constexpr ID32 fixture_face_bitmap = 256;
inline constexpr ID32 fixture_needle_bitmap = 4352;
inline constexpr ID32 fixture_icon_bitmap = 4608;
inline constexpr UINT32 fixture_icon_frames = 4;

inline FLOAT64 GAUGE_CALL fixture_needle_value(ELEMENT_NEEDLE* needle) {
    make_bright(needle);
    return needle->source_var.var_value;
}

inline FLOAT64 GAUGE_CALL fixture_icon_value(ELEMENT_ICON* icon) {
    make_bright(icon);
    return icon->source_var.var_value;
}

inline SINT32 GAUGE_CALL fixture_click(PIXPOINT* /*point*/, FLAGS32 /*mouse_flags*/) {
    trigger_key_event(65758, 0);
    return 0;
}

// An element header over the fixture face: a needle pivots in its middle.
consteval ELEMENT_HEADER fixture_header(UINT32 type, ID32 resource, GAUGEHDR* gauge,
                                        ELEMENT_HEADER** children, FAILURE_RECORD* failures) {
    return {.element_type = type,
            .resource_id = resource,
            .position = {type == ELEMENT_TYPE_NEEDLE ? 32 : 0, type == ELEMENT_TYPE_NEEDLE ? 32 : 0},
            .bitmap_pivot = {type == ELEMENT_TYPE_NEEDLE ? 6 : 0, type == ELEMENT_TYPE_NEEDLE ? 6 : 0},
            .gauge_header = gauge,
            .child_list = children,
            .failure_list = failures,
            .image_flags = ELEMENT_IMAGE_FLAGS};
}

// The gauge header of a fixture, with the fixed fields of every gauge.
consteval GAUGEHDR fixture_gauge_header(char* name, ELEMENT_HEADER** elements, MOUSERECT* mouse_rects) {
    return {.header_version = GAUGE_HEADER_VERSION,
            .gauge_name = name,
            .elements_list = elements,
            .size_mm = 100,
            .mouse_rect = mouse_rects,
            .gauge_callback = gauge_service_handler<no_gauge_hooks>};
}

// A two-point scale across the fixture face.
inline constinit NONLINEARITY fixture_scale[] = {{.pt = {8, 32}, .value = 0.0},
                                                 {.pt = {56, 32}, .value = 100.0}};

consteval ELEMENT_NEEDLE fixture_needle(ID32 resource, GAUGEHDR* gauge, ELEMENT_HEADER** children,
                                        FAILURE_RECORD* failures) {
    return {.header = fixture_header(ELEMENT_TYPE_NEEDLE, resource, gauge, children, failures),
            .source_var = {.id = 561},
            .nonlinearity = fixture_scale,
            .nonlinearity_points = std::size(fixture_scale),
            .callback = fixture_needle_value};
}

// A fixture needle with a value callback of the fixture's own.
consteval ELEMENT_NEEDLE fixture_needle_with(needle_value_fn callback, FAILURE_RECORD* failures) {
    ELEMENT_NEEDLE needle = fixture_needle(fixture_needle_bitmap, &fixture_gauge, nullptr, failures);
    needle.callback = callback;
    return needle;
}

consteval ELEMENT_ICON fixture_icon(ID32 first_frame, UINT32 frames, GAUGEHDR* gauge,
                                    FAILURE_RECORD* failures) {
    return {.header = fixture_header(ELEMENT_TYPE_ICON, first_frame, gauge, nullptr, failures),
            .source_var = {.id = 328},
            .switch_type = ICON_SWITCH_TYPE,
            .frame_count = frames,
            .callback = fixture_icon_value};
}

// A mouse rectangle list without tooltip or click zones.
inline constinit MOUSERECT fixture_plain_mouse_rects[] = {mouse_parent(), mouse_end_parent(),
                                                          mouse_end_list()};
