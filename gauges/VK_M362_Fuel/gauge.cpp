// VK_M362_Fuel: the dual fuel quantity gauge. Two needles on one pivot:
// the left tank (token 304) on the left half of the dial, the right tank
// (token 303) on the right half, each from E at the bottom to F at the top.
// The elements form a chain, face -> left needle -> right needle, so the
// right needle is drawn over both.
#include <iterator>

#include "runtime/gauge.h"

extern GAUGEHDR fuel_qty_gauge;

// US gallons to litres, held between 0 and 30 (the F mark). NaN fails both
// tests and comes back unchanged. Each needle reads only its own element.
inline FLOAT64 fuel_qty_litres(ELEMENT_NEEDLE* needle) {
    make_bright(needle);
    const FLOAT64 v = needle->source_var.var_value;
    FLOAT64 t = v * 3.785;
    if (t > 30.0) t = 30.0;
    if (0.0 > t) t = 0.0;
    return t;
}

FLOAT64 GAUGE_CALL fuel_qty_left_needle_value(ELEMENT_NEEDLE* needle) {
    return fuel_qty_litres(needle);
}

FLOAT64 GAUGE_CALL fuel_qty_right_needle_value(ELEMENT_NEEDLE* needle) {
    return fuel_qty_litres(needle);
}

constinit char fuel_qty_gauge_name[] = "VK_M362_Fuel";

// Both tables list their points clockwise. The left one rises from E (the
// inner end of the red mark at the lower left) to F (the top tick of the
// left scale); the right one falls from F to E at the lower right, so a
// rising quantity turns the two needles upwards in opposite senses.
constinit NONLINEARITY fuel_qty_left_scale[] = {
    {.pt = {56, 113}, .value = 0.0, .degrees = 0.0},
    {.pt = {59, 30}, .value = 30.0, .degrees = 0.0},
};

constinit NONLINEARITY fuel_qty_right_scale[] = {
    {.pt = {89, 30}, .value = 30.0, .degrees = 0.0},
    {.pt = {91, 113}, .value = 0.0, .degrees = 0.0},
};

constinit FAILURE_RECORD fuel_qty_right_needle_failures[] = {{}};
constinit FAILURE_RECORD fuel_qty_left_needle_failures[] = {{}};
constinit FAILURE_RECORD fuel_qty_face_failures[] = {{}};

constinit ELEMENT_NEEDLE fuel_qty_right_needle = {
    .header = {.element_type = ELEMENT_TYPE_NEEDLE,
               .resource_id = 4608,
               .position = {73, 74},
               .bitmap_pivot = {6, 6},
               .gauge_header = &fuel_qty_gauge,
               .child_list = nullptr,
               .failure_list = fuel_qty_right_needle_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
    .source_var = {.id = 303},
    .nonlinearity = fuel_qty_right_scale,
    .nonlinearity_points = std::size(fuel_qty_right_scale),
    .callback = fuel_qty_right_needle_value,
};

constinit ELEMENT_HEADER* fuel_qty_left_needle_children[] = {&fuel_qty_right_needle.header, nullptr};

constinit ELEMENT_NEEDLE fuel_qty_left_needle = {
    .header = {.element_type = ELEMENT_TYPE_NEEDLE,
               .resource_id = 4352,
               .position = {73, 74},
               .bitmap_pivot = {6, 6},
               .gauge_header = &fuel_qty_gauge,
               .child_list = fuel_qty_left_needle_children,
               .failure_list = fuel_qty_left_needle_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
    .source_var = {.id = 304},
    .nonlinearity = fuel_qty_left_scale,
    .nonlinearity_points = std::size(fuel_qty_left_scale),
    .callback = fuel_qty_left_needle_value,
};

constinit ELEMENT_HEADER* fuel_qty_face_children[] = {&fuel_qty_left_needle.header, nullptr};

constinit ELEMENT_STATIC_IMAGE fuel_qty_face = {
    .header = {.element_type = ELEMENT_TYPE_STATIC_IMAGE,
               .resource_id = 256,
               .position = {0, 0},
               .gauge_header = &fuel_qty_gauge,
               .child_list = fuel_qty_face_children,
               .failure_list = fuel_qty_face_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
};

constinit ELEMENT_HEADER* fuel_qty_elements = &fuel_qty_face.header;

constinit MOUSERECT fuel_qty_mouse_rects[] = {
    mouse_parent(),
    mouse_tooltip("Fuel Quantity Indicators"),
    mouse_end_parent(),
    mouse_end_list(),
};

constinit GAUGEHDR fuel_qty_gauge = {
    .header_version = GAUGE_HEADER_VERSION,
    .gauge_name = fuel_qty_gauge_name,
    .elements_list = &fuel_qty_elements,
    .size_mm = 100,
    .mouse_rect = fuel_qty_mouse_rects,
    .gauge_callback = gauge_service_handler<no_gauge_hooks>,
};

extern "C" {
GAUGE_EXPORT constinit GAUGESLINKAGE Linkage = module_linkage(fuel_qty_gauge);
}
