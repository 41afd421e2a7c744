// Module calls where there is only one calling convention: plain calls.
#include <string>

#include "host/module_call.h"

namespace gauge_host {
namespace {

// A host service the module called that this host does not offer, in the
// call in progress on this thread: 0 for none, else its byte position + 1.
thread_local unsigned refused_service = 0;

std::string table_position(unsigned byte_position) {
    return "the host service at byte " + std::to_string(byte_position) + " of the PANELS table";
}

// After a call returns: the refusal it met, if any, ends it.
void check_refusal(const char* what) {
    if (refused_service == 0) return;
    const unsigned position = refused_service - 1;
    refused_service = 0;
    throw routine_fault(call_fault::host_service, std::string(what) + " called " + table_position(position) +
                                                      ", which this host does not offer");
}

}  // namespace

bool calls_are_guarded() {
    return false;
}

bool catch_faults(unsigned) {
    return false;
}

void on_unstoppable_call(void (*)(const std::string&)) {}

UINT32 refuse_host_service(unsigned byte_position, const void*) {
    // The first refusal of a call is the one it is stopped for.
    if (refused_service == 0) refused_service = byte_position + 1;
    return 0;
}

void call_module_routine(module_routine_fn routine) {
    routine();
    check_refusal("module routine");
}

void call_service_handler(gauge_service_fn handler, GAUGEHDR* gauge, SERVICE_ID service, UINT32 extra_data) {
    handler(gauge, service, extra_data);
    check_refusal("gauge service handler");
}

FLOAT64 call_value_callback(needle_value_fn callback, ELEMENT_NEEDLE* needle, x87_precision) {
    const FLOAT64 value = callback(needle);
    check_refusal("value callback");
    return value;
}

FLOAT64 call_value_callback(icon_value_fn callback, ELEMENT_ICON* icon, x87_precision) {
    const FLOAT64 value = callback(icon);
    check_refusal("value callback");
    return value;
}

SINT32 call_click_routine(mouse_click_fn routine, PIXPOINT* point, FLAGS32 mouse_flags) {
    const SINT32 result = routine(point, mouse_flags);
    check_refusal("click routine");
    return result;
}

}  // namespace gauge_host
