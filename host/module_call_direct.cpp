// Module calls where there is only one calling convention: plain calls.
#include "host/module_call.h"

namespace gauge_host {

bool calls_are_guarded() {
    return false;
}

bool catch_faults(unsigned) {
    return false;
}

void on_unstoppable_call(void (*)(const std::string&)) {}

void call_module_routine(module_routine_fn routine) {
    routine();
}

void call_service_handler(gauge_service_fn handler, GAUGEHDR* gauge, SERVICE_ID service, UINT32 extra_data) {
    handler(gauge, service, extra_data);
}

FLOAT64 call_value_callback(needle_value_fn callback, ELEMENT_NEEDLE* needle, x87_precision) {
    return callback(needle);
}

FLOAT64 call_value_callback(icon_value_fn callback, ELEMENT_ICON* icon, x87_precision) {
    return callback(icon);
}

SINT32 call_click_routine(mouse_click_fn routine, PIXPOINT* point, FLAGS32 mouse_flags) {
    return routine(point, mouse_flags);
}

}  // namespace gauge_host
