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
// restoring the caller's control word afterwards (a caller may ask for
// 53-bit precision instead, to compare the two). Elsewhere these are plain
// calls.
//
// A program that runs modules it does not trust (a conformance checker) can
// also have the guard catch a routine that crashes or runs past a time limit
// (catch_faults): the call then ends in routine_fault, the module's frames
// are abandoned and the host carries on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/panel_host.h"
#include "runtime/host_records.h"

namespace gauge_host {

// What went wrong in a call into a module.
enum class call_fault {
    stack_balance,  // removed another number of argument bytes than it was given
    callee_saved,   // changed EBX, ESI, EDI or EBP
    x87_stack,      // left another number of values on the x87 register stack
    crash,          // raised a processor exception that nothing in the module handled
    hang,           // ran past the time limit
    host_service,   // called a service of the host's table that this host does not offer
};

class call_error : public module_error {
public:
    call_error(call_fault fault, const std::string& what) : module_error(what), fault_(fault) {}
    call_fault fault() const {
        return fault_;
    }

private:
    call_fault fault_;
};

// A module routine broke the calling convention.
class convention_error : public call_error {
public:
    using call_error::call_error;
};

// A module routine crashed or hung (only with catch_faults).
class routine_fault : public call_error {
public:
    using call_error::call_error;
};

// The x87 precision a value callback runs at.
enum class x87_precision { single_24, double_53 };

// Whether calls are guarded in this build (32-bit Windows).
bool calls_are_guarded();

// From now on, a crash in a routine, or a routine that runs longer than
// `time_limit_ms` (0: no limit), ends that call in routine_fault. Only the
// thread that called this last is covered (a program that loads its modules
// on one thread and drives them on another calls it again there, between
// calls). False where calls are not guarded.
bool catch_faults(unsigned time_limit_ms);

// A routine that hangs while it waits inside the system cannot be stopped
// from outside. Five times the time limit into such a call, `last_words` is
// called (on another thread) with what was found; it is expected to end the
// process. Without it the call is left to finish. (Windows only.)
void on_unstoppable_call(void (*last_words)(const std::string& what));

// A Windows exception in words: "access violation writing address
// 0x00000010", "stack overflow (exception 0xC00000FD)"; `info` is the
// exception record's parameters, of which an access violation has two.
// (Windows only.)
std::string describe_exception(std::uint32_t code, const std::uint32_t* info, std::size_t info_count);

// Why the loader refused a module, from its error code: "error 1114: its
// entry point refused to load"; "error N" for a code without words here.
// (Windows only.)
std::string describe_loader_error(std::uint32_t error);

// What a host service that this host does not offer does when a module
// calls it: its arguments are unknown, so it can neither answer nor return
// with the stack as the module expects (`called_from`: the service's return
// address, in the module). The module call in progress ends in
// routine_fault (call_fault::host_service) naming the service's byte
// position in the table. Where calls are guarded, the module's frames are
// abandoned at once and this does not return; elsewhere it returns 0, which
// the module sees, and the call in progress throws once it is back.
UINT32 refuse_host_service(unsigned byte_position, const void* called_from);

void call_module_routine(module_routine_fn routine);
void call_service_handler(gauge_service_fn handler, GAUGEHDR* gauge, SERVICE_ID service, UINT32 extra_data);
FLOAT64 call_value_callback(needle_value_fn callback, ELEMENT_NEEDLE* needle,
                            x87_precision precision = x87_precision::single_24);
FLOAT64 call_value_callback(icon_value_fn callback, ELEMENT_ICON* icon,
                            x87_precision precision = x87_precision::single_24);
SINT32 call_click_routine(mouse_click_fn routine, PIXPOINT* point, FLAGS32 mouse_flags);

}  // namespace gauge_host
