// VK_M362TempOlio: the oil temperature gauge. One needle over a non-linear
// scale in degrees Celsius, reading the oil temperature in degrees Rankine.
#include <iterator>

#include "runtime/gauge.h"

extern GAUGEHDR oil_gauge;

// Token 561 in degrees Rankine, converted to degrees Celsius and held
// between 0 and 140. NaN fails both tests and comes back unchanged.
FLOAT64 GAUGE_CALL oil_temp_needle_value(ELEMENT_NEEDLE* needle) {
    make_bright(needle);
    const FLOAT64 v = needle->source_var.var_value;
    FLOAT64 t = v / 1.8 - 273.0;
    if (t > 140.0) t = 140.0;
    if (0.0 > t) t = 0.0;
    return t;
}

constinit char oil_gauge_name[] = "VK_M362TempOlio";

// Each point at the inner end of a tick of the face: the ticks numbered 0,
// 20, 80 and 100, and the long end tick that the face labels 120.
constinit NONLINEARITY oil_scale[] = {
    {.pt = {43, 123}, .value = 0.0, .degrees = 0.0},    {.pt = {86, 94}, .value = 20.0, .degrees = 0.0},
    {.pt = {150, 88}, .value = 80.0, .degrees = 0.0},   {.pt = {214, 94}, .value = 100.0, .degrees = 0.0},
    {.pt = {260, 118}, .value = 140.0, .degrees = 0.0},
};

constinit FAILURE_RECORD oil_needle_failures[] = {{}};
constinit FAILURE_RECORD oil_face_failures[] = {{}};

constinit ELEMENT_NEEDLE oil_needle = {
    .header = {.element_type = ELEMENT_TYPE_NEEDLE,
               .resource_id = 5120,
               .position = {150, 186},
               .bitmap_pivot = {66, 11},
               .gauge_header = &oil_gauge,
               .child_list = nullptr,
               .failure_list = oil_needle_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
    .source_var = {.id = 561},
    .nonlinearity = oil_scale,
    .nonlinearity_points = std::size(oil_scale),
    .callback = oil_temp_needle_value,
};

constinit ELEMENT_HEADER* oil_face_children[] = {&oil_needle.header, nullptr};

constinit ELEMENT_STATIC_IMAGE oil_face = {
    .header = {.element_type = ELEMENT_TYPE_STATIC_IMAGE,
               .resource_id = 4608,
               .position = {0, 0},
               .gauge_header = &oil_gauge,
               .child_list = oil_face_children,
               .failure_list = oil_face_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
};

constinit ELEMENT_HEADER* oil_elements = &oil_face.header;

constinit MOUSERECT oil_mouse_rects[] = {
    mouse_parent(),
    mouse_tooltip("Oil Temperature"),
    mouse_end_parent(),
    mouse_end_list(),
};

constinit GAUGEHDR oil_gauge = {
    .header_version = GAUGE_HEADER_VERSION,
    .gauge_name = oil_gauge_name,
    .elements_list = &oil_elements,
    .size_mm = 100,
    .mouse_rect = oil_mouse_rects,
    .gauge_callback = gauge_service_handler<no_gauge_hooks>,
};

extern "C" {
GAUGE_EXPORT constinit GAUGESLINKAGE Linkage = module_linkage(oil_gauge);
}
