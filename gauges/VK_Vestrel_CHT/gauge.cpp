// VK_Vestrel_CHT: the cylinder-head temperature gauge. One needle over a
// dial in hundreds of degrees Celsius, showing token 415 (degrees Rankine)
// converted, or token 341 as it is while the gate, token 390, reads below 10.
#include <iterator>

#include "runtime/gauge.h"

extern GAUGEHDR cht_gauge;

// Owned by the module and refreshed only at PANEL_SERVICE_PRE_UPDATE, gate
// first: every call between two refreshes decides on the same gate value.
constinit MODULE_VAR cht_gate_var = {.id = 390};
constinit MODULE_VAR cht_fallback_var = {.id = 341};

// While the gate reads below 10 (strictly: 10 is not below, nor is NaN) the
// fall-back is shown as it is, neither converted nor limited. Otherwise the
// reading in degrees Rankine becomes degrees Celsius, capped at 250 with no
// lower limit; NaN fails the cap and comes back unchanged.
FLOAT64 GAUGE_CALL cht_needle_value(ELEMENT_NEEDLE* needle) {
    make_bright(needle);
    if (cht_gate_var.var_value < 10.0) return cht_fallback_var.var_value;
    const FLOAT64 v = needle->source_var.var_value;
    const FLOAT64 c = v / 1.8 - 273.0;
    if (c > 250.0) return 250.0;
    return c;
}

constinit MODULE_VAR* const cht_module_vars[] = {&cht_gate_var, &cht_fallback_var};
constexpr gauge_hooks cht_hooks = {.module_vars = cht_module_vars};

constinit char cht_gauge_name[] = "VK_Vestrel_CHT";

// 0 on the 0 mark at 9 o'clock, 100 on the 1 mark at the left red line,
// 200 on the 2 mark at the top, 260 on the right red line. The cap of 250
// stops the converted reading at the end of the green arc.
constinit NONLINEARITY cht_scale[] = {
    {.pt = {25, 73}, .value = 0.0, .degrees = 0.0},
    {.pt = {34, 56}, .value = 100.0, .degrees = 0.0},
    {.pt = {75, 34}, .value = 200.0, .degrees = 0.0},
    {.pt = {105, 42}, .value = 260.0, .degrees = 0.0},
};

constinit FAILURE_RECORD cht_needle_failures[] = {{}};
constinit FAILURE_RECORD cht_face_failures[] = {{}};

constinit ELEMENT_NEEDLE cht_needle = {
    .header = {.element_type = ELEMENT_TYPE_NEEDLE,
               .resource_id = 4352,
               .position = {74, 76},
               .bitmap_pivot = {6, 6},
               .gauge_header = &cht_gauge,
               .child_list = nullptr,
               .failure_list = cht_needle_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
    .source_var = {.id = 415},
    .nonlinearity = cht_scale,
    .nonlinearity_points = std::size(cht_scale),
    .callback = cht_needle_value,
};

constinit ELEMENT_HEADER* cht_face_children[] = {&cht_needle.header, nullptr};

constinit ELEMENT_STATIC_IMAGE cht_face = {
    .header = {.element_type = ELEMENT_TYPE_STATIC_IMAGE,
               .resource_id = 256,
               .position = {0, 0},
               .gauge_header = &cht_gauge,
               .child_list = cht_face_children,
               .failure_list = cht_face_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
};

constinit ELEMENT_HEADER* cht_elements = &cht_face.header;

constinit MOUSERECT cht_mouse_rects[] = {
    mouse_parent(),
    mouse_end_parent(),
    mouse_end_list(),
};

constinit GAUGEHDR cht_gauge = {
    .header_version = GAUGE_HEADER_VERSION,
    .gauge_name = cht_gauge_name,
    .elements_list = &cht_elements,
    .size_mm = 100,
    .mouse_rect = cht_mouse_rects,
    .gauge_callback = gauge_service_handler<cht_hooks>,
};

extern "C" {
GAUGE_EXPORT constinit GAUGESLINKAGE Linkage = module_linkage(cht_gauge);
}
