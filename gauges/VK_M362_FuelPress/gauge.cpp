// VK_M362_FuelPress: the fuel pressure gauge. One needle over a dial
// numbered 0 to 6, reading token 425 divided by 100.
#include <iterator>

#include "runtime/gauge.h"

extern GAUGEHDR fuel_press_gauge;

// Token 425 divided by 100 and held between 0 and 58. NaN fails both tests
// and comes back unchanged.
FLOAT64 GAUGE_CALL fuel_press_needle_value(ELEMENT_NEEDLE* needle) {
    make_bright(needle);
    const FLOAT64 v = needle->source_var.var_value;
    FLOAT64 t = v / 100.0;
    if (t > 58.0) t = 58.0;
    if (0.0 > t) t = 0.0;
    return t;
}

constinit char fuel_press_gauge_name[] = "VK_M362_FuelPress";

// The inner ends of the long ticks at the numerals 0 and 6; the scale runs
// clockwise over the top between them, with the 3 at the top.
constinit NONLINEARITY fuel_press_scale[] = {
    {.pt = {95, 244}, .value = 0.0, .degrees = 0.0},
    {.pt = {206, 244}, .value = 58.0, .degrees = 0.0},
};

constinit FAILURE_RECORD fuel_press_needle_failures[] = {{}};
constinit FAILURE_RECORD fuel_press_face_failures[] = {{}};

constinit ELEMENT_NEEDLE fuel_press_needle = {
    .header = {.element_type = ELEMENT_TYPE_NEEDLE,
               .resource_id = 4608,
               .position = {150, 152},
               .bitmap_pivot = {13, 10},
               .gauge_header = &fuel_press_gauge,
               .child_list = nullptr,
               .failure_list = fuel_press_needle_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
    .source_var = {.id = 425},
    .nonlinearity = fuel_press_scale,
    .nonlinearity_points = std::size(fuel_press_scale),
    .callback = fuel_press_needle_value,
};

constinit ELEMENT_HEADER* fuel_press_face_children[] = {&fuel_press_needle.header, nullptr};

constinit ELEMENT_STATIC_IMAGE fuel_press_face = {
    .header = {.element_type = ELEMENT_TYPE_STATIC_IMAGE,
               .resource_id = 6144,
               .position = {0, 0},
               .gauge_header = &fuel_press_gauge,
               .child_list = fuel_press_face_children,
               .failure_list = fuel_press_face_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
};

constinit ELEMENT_HEADER* fuel_press_elements = &fuel_press_face.header;

constinit MOUSERECT fuel_press_mouse_rects[] = {
    mouse_parent(),
    mouse_tooltip("Fuel Pressure"),
    mouse_end_parent(),
    mouse_end_list(),
};

constinit GAUGEHDR fuel_press_gauge = {
    .header_version = GAUGE_HEADER_VERSION,
    .gauge_name = fuel_press_gauge_name,
    .elements_list = &fuel_press_elements,
    .size_mm = 100,
    .mouse_rect = fuel_press_mouse_rects,
    .gauge_callback = gauge_service_handler<no_gauge_hooks>,
};

extern "C" {
GAUGE_EXPORT constinit GAUGESLINKAGE Linkage = module_linkage(fuel_press_gauge);
}
