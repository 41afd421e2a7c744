// VK_M362_FuelSel: the fuel tank selector. A placard with a turning handle
// and three click zones, one over each labelled position. The selector
// remembers its own position and never reads the simulator's tank selection
// back: a click shows its position at once and sends the matching key event.
#include "runtime/gauge.h"

extern GAUGEHDR fuel_selector_gauge;

inline constexpr ID32 tanks_off_event = 65955;   // 0x101A3
inline constexpr ID32 left_tank_event = 65957;   // 0x101A5 (0x101A4 is never sent)
inline constexpr ID32 right_tank_event = 65958;  // 0x101A6

// The position the handle shows: 0 closed ("CHIUSO"), 1 left tank ("S"),
// 2 right tank ("D"). Shared by every instance of the gauge, 0 from load
// until the first draw, kept across kills until the module is unloaded.
constinit SINT32 selector_state = 0;

// The handle icon shows the selector's own position; the icon has no
// source variable.
FLOAT64 GAUGE_CALL selector_icon_value(ELEMENT_ICON* icon) {
    const SINT32 state = selector_state;
    make_bright(icon);
    return static_cast<FLOAT64>(state);
}

// Each click stores its position before the key event goes out, so the next
// picture shows it whatever the host does with the event.
SINT32 GAUGE_CALL selector_off_click(PIXPOINT* /*point*/, FLAGS32 /*mouse_flags*/) {
    selector_state = 0;
    trigger_key_event(tanks_off_event, 0);
    return 0;
}

SINT32 GAUGE_CALL selector_left_click(PIXPOINT* /*point*/, FLAGS32 /*mouse_flags*/) {
    selector_state = 1;
    trigger_key_event(left_tank_event, 0);
    return 0;
}

SINT32 GAUGE_CALL selector_right_click(PIXPOINT* /*point*/, FLAGS32 /*mouse_flags*/) {
    selector_state = 2;
    trigger_key_event(right_tank_event, 0);
    return 0;
}

// At the first draw after load the handle turns to the left tank, whatever
// it showed, without telling the simulator.
void selector_first_draw() {
    selector_state = 1;
}

constexpr gauge_hooks selector_hooks = {.first_draw = selector_first_draw};

constinit char fuel_selector_gauge_name[] = "VK_M362_FuelSel";

constinit FAILURE_RECORD selector_handle_failures[] = {{}};
constinit FAILURE_RECORD selector_placard_failures[] = {{}};

// Frames 4352 to 4354: the handle at "CHIUSO", "S" and "D". Icon pixel
// (x, y) lies on placard pixel (x - 5, y + 28), which puts the hub on the
// boss of the placard.
constinit ELEMENT_ICON selector_handle = {
    .header = {.element_type = ELEMENT_TYPE_ICON,
               .resource_id = 4352,
               .position = {-5, 28},
               .gauge_header = &fuel_selector_gauge,
               .child_list = nullptr,
               .failure_list = selector_handle_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
    .source_var = {.id = 0},
    .switch_type = ICON_SWITCH_TYPE,
    .frame_count = 3,
    .callback = selector_icon_value,
};

constinit ELEMENT_HEADER* selector_placard_children[] = {&selector_handle.header, nullptr};

constinit ELEMENT_STATIC_IMAGE selector_placard = {
    .header = {.element_type = ELEMENT_TYPE_STATIC_IMAGE,
               .resource_id = 256,
               .position = {0, 0},
               .gauge_header = &fuel_selector_gauge,
               .child_list = selector_placard_children,
               .failure_list = selector_placard_failures,
               .image_flags = ELEMENT_IMAGE_FLAGS},
};

constinit ELEMENT_HEADER* selector_elements = &selector_placard.header;

// The three zones lie side by side across the upper half of the dial, each
// over its legend; the title, the gaps (columns 94 to 100 and 151 to 159)
// and the lower half of the dial take no click.
constinit MOUSERECT selector_mouse_rects[] = {
    mouse_parent(),
    mouse_tooltip("Fuel Tanks Selector"),
    mouse_child({.x = 40, .y = 83, .width = 54, .height = 35}, CURSOR_HAND, selector_off_click),
    mouse_child({.x = 101, .y = 52, .width = 50, .height = 35}, CURSOR_HAND, selector_left_click),
    mouse_child({.x = 160, .y = 79, .width = 51, .height = 39}, CURSOR_HAND, selector_right_click),
    mouse_end_parent(),
    mouse_end_list(),
};

constinit GAUGEHDR fuel_selector_gauge = {
    .header_version = GAUGE_HEADER_VERSION,
    .gauge_name = fuel_selector_gauge_name,
    .elements_list = &selector_elements,
    .size_mm = 100,
    .mouse_rect = selector_mouse_rects,
    .gauge_callback = gauge_service_handler<selector_hooks>,
};

extern "C" {
GAUGE_EXPORT constinit GAUGESLINKAGE Linkage = module_linkage(fuel_selector_gauge);
}
