// How the substitute host calls into a module: the module routines (module_init,
// module_deinit), the gauge service handler, value callbacks and click routines.
//
// On 32-bit Windows every such call goes through a guard that holds the callee
// to the standard calling convention the panel host relies on. After the call
//   - the routine has removed exactly its own arguments from the stack;
//   - EBX, ESI, EDI and EBP hold what they held before;
//   - the x87 register stack holds exactly the FLOAT64 result of a value
//     callback, and nothing after any other routine;
// otherwise the guard throws convention_error. The guard calls with the stack
// aligned to 4 bytes only, the least a host promises, and runs value callbacks
// with the x87 unit set to 24-bit precision, the least a host may leave it at,
// restoring the caller's control word afterwards. Elsewhere these are plain
// calls.
#pragma once

#include "host/panel_host.h"
#include "runtime/host_records.h"

namespace gauge_host {

// A module routine broke the calling convention.
class convention_error : public module_error {
public:
    using module_error::module_error;
};

// Whether calls are guarded in this build (32-bit Windows).
bool calls_are_guarded();

void call_module_routine(module_routine_fn routine);
void call_service_handler(gauge_service_fn handler, GAUGEHDR* gauge, SERVICE_ID service, UINT32 extra_data);
FLOAT64 call_value_callback(needle_value_fn callback, ELEMENT_NEEDLE* needle);
FLOAT64 call_value_callback(icon_value_fn callback, ELEMENT_ICON* icon);
SINT32 call_click_routine(mouse_click_fn routine, PIXPOINT* point, FLAGS32 mouse_flags);

}  // namespace gauge_host
