// VK_Vestrel_GMeter: the accelerometer. One needle that follows token 351
// through a slow integer smoothing filter, over a dial whose needle travel
// runs from the 0 mark to the 2 mark.
#include <cstdint>
#include <iterator>

#include "runtime/gauge.h"

extern GAUGEHDR accel_gauge;

// The filter's one state for the whole module, whichever gauge instance
// calls. Never limited: it may lie above 644 or below 0.
constinit SINT32 accel_filter_state = 0;

// What the state becomes when the filter's sum is NaN, infinite or has no
// signed 32-bit integer part.
inline constexpr SINT32 accel_state_out_of_range = INT32_MIN;  // -2147483648

// `sum` cut toward zero to a signed 32-bit integer. The conversion runs only
// on sums whose integer part fits, every other sum (NaN fails both tests) is
// answered explicitly: converting it would be undefined.
inline SINT32 accel_cut_toward_zero(FLOAT64 sum) {
    if (sum > -2147483649.0 && sum < 2147483648.0) return static_cast<SINT32>(sum);
    return accel_state_out_of_range;
}

// Each call moves the state a fiftieth of the way toward the reading, cut
// toward zero, and shows the new state held between 0 and 644.
FLOAT64 GAUGE_CALL accel_needle_value(ELEMENT_NEEDLE* needle) {
    make_bright(needle);
    const FLOAT64 v = needle->source_var.var_value;
    const FLOAT64 s = accel_filter_state;
    accel_filter_state = accel_cut_toward_zero(s + (v - s) / 50.0);
    const FLOAT64 state = accel_filter_state;
    if (state > 644.0) return 644.0;
    if (state < 0.0) return 0.0;
    return state;
}

// The filter starts from 0 when the gauge is first drawn.
void accel_first_draw() {
    accel_filter_state = 0;
}

constexpr gauge_hooks accel_hooks = {.first_draw = accel_first_draw};

constinit char accel_gauge_name[] = "VK_Vestrel_GMeter";

// 0 just clockwise of the face's 0 mark, 644 on its 2 mark: the last 2.907
// units take about 18 of the travel's 45 degrees.
constinit NONLINEARITY accel_scale[] = {
    {.pt = {83, 27}, .value = 0.0, .degrees = 0.0},
    {.pt = {109, 30}, .value = 641.093, .degrees = 0.0},
    {.pt = {123, 41}, .value = 644.0, .degrees = 0.0},
};

constinit FAILURE_RECORD accel_needle_failures[] = {{}};
constinit FAILURE_RECORD accel_face_failures[] = {{}};

constinit ELEMENT_NEEDLE accel_needle = {
    .header = {.element_type = ELEMENT_TYPE_NEEDLE,
               .resource_id = 4352,
               .position = {77, 77},
               .bitmap_pivot = {6, 6},
               .gauge_header = &accel_gauge,
               .child_list = nullptr,
               .failure_list = accel_needle_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
    .source_var = {.id = 351},
    .nonlinearity = accel_scale,
    .nonlinearity_points = std::size(accel_scale),
    .callback = accel_needle_value,
};

constinit ELEMENT_HEADER* accel_face_children[] = {&accel_needle.header, nullptr};

constinit ELEMENT_STATIC_IMAGE accel_face = {
    .header = {.element_type = ELEMENT_TYPE_STATIC_IMAGE,
               .resource_id = 4608,
               .position = {0, 0},
               .gauge_header = &accel_gauge,
               .child_list = accel_face_children,
               .failure_list = accel_face_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
};

constinit ELEMENT_HEADER* accel_elements = &accel_face.header;

constinit MOUSERECT accel_mouse_rects[] = {
    mouse_parent(),
    mouse_end_parent(),
    mouse_end_list(),
};

constinit GAUGEHDR accel_gauge = {
    .header_version = GAUGE_HEADER_VERSION,
    .gauge_name = accel_gauge_name,
    .elements_list = &accel_elements,
    .size_mm = 100,
    .mouse_rect = accel_mouse_rects,
    .gauge_callback = gauge_service_handler<accel_hooks>,
};

extern "C" {
GAUGE_EXPORT constinit GAUGESLINKAGE Linkage = module_linkage(accel_gauge);
}
