// Module calls on 32-bit Windows: every call goes through an i386 guard that
// checks the callee kept the standard calling convention (host/module_call.h).
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/module_call.h"

#if !defined(_WIN32) || defined(_WIN64) || !defined(__i386__)
#error "the guarded module call is written for 32-bit x86 Windows"
#endif

namespace {

// One call as the guard makes it. The host fills the first five fields; the
// guard records the rest. The byte positions are the guard's (below).
struct guarded_call {
    const void* routine;                // 0
    const std::uint32_t* args;          // 4: the arguments, first one first
    std::uint32_t arg_count;            // 8
    std::uint32_t returns_float;        // 12: 1 if the result is a FLOAT64 in st(0)
    std::uint32_t control_word;         // 16: x87 control word for the call (low half)
    std::uint32_t eax;                  // 20: EAX after the call
    std::uint32_t esp_before;           // 24: ESP at the call, arguments pushed
    std::uint32_t esp_after;            // 28: ESP on return
    std::uint32_t kept_before[4];       // 32: EBX, ESI, EDI, EBP at the call
    std::uint32_t kept_after[4];        // 48: the same on return
    std::uint16_t fpu_status_before;    // 64
    std::uint16_t fpu_status_after;     // 66
    std::uint16_t caller_control_word;  // 68: restored after the call
    std::uint16_t unused;               // 70
    double result;                      // 72: st(0), taken off the x87 stack
    std::uint32_t fault_code;           // 80: exception code when the call was abandoned, else 0
    std::uint32_t fault_address;        // 84: where it happened
    std::uint32_t fault_info[2];        // 88: an access violation's kind and address
    std::uint32_t seh_chain;            // 96: FS:[0] at the call, put back if the call is abandoned
};
static_assert(offsetof(guarded_call, control_word) == 16);
static_assert(offsetof(guarded_call, kept_after) == 48);
static_assert(offsetof(guarded_call, fpu_status_before) == 64);
static_assert(offsetof(guarded_call, caller_control_word) == 68);
static_assert(offsetof(guarded_call, result) == 72);
static_assert(offsetof(guarded_call, seh_chain) == 96);

}  // namespace

// The guard's frame cell: the frame pointer of the guarded call in
// progress, where the guard finds its frame again after the call.
extern "C" {
__attribute__((used)) std::uint32_t gauge_host_guard_frame = 0;
}

// gauge_host_guarded_call (cdecl): pushes the arguments on a stack aligned to
// 4 bytes and no more (ESP = 4 modulo 16 at the call), loads the call's x87
// control word, calls the routine, and records ESP, the callee-saved
// registers, the x87 status word and EAX. It finds its own frame again
// through a memory cell rather than a register, since the callee may have
// broken any of them, and keeps 64 bytes of room below its saved registers
// for a callee that removes more than it was given. It takes a FLOAT64
// result off the x87 stack when the stack holds exactly that one value, and
// otherwise empties the x87 stack; then it restores the caller's control
// word. Nested guarded calls keep the outer call's frame cell on the stack.
//
// gauge_host_guard_abandon is where a call that crashed or hung resumes
// (the fault catcher below sets the thread's EIP there): it takes the frame
// back from the cell, puts back the exception handler chain of the call,
// empties the x87 stack and returns as the guard does.
extern "C" __attribute__((naked)) void gauge_host_guarded_call(guarded_call* /*call*/) {
    asm(R"(
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl _gauge_host_guard_frame
    movl %ebp, _gauge_host_guard_frame
    movl 8(%ebp), %ebx

    subl $64, %esp
    andl $-16, %esp
    subl $16, %esp
    movl 8(%ebx), %ecx
    leal 4(,%ecx,4), %eax
    andl $15, %eax
    addl %eax, %esp
    movl 4(%ebx), %esi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:
    fnstcw 68(%ebx)
    fldcw 16(%ebx)
    fnstsw 64(%ebx)
    movl %ebx, 32(%ebx)
    movl %esi, 36(%ebx)
    movl %edi, 40(%ebx)
    movl %ebp, 44(%ebx)
    movl %esp, 24(%ebx)
    movl %fs:0, %eax
    movl %eax, 96(%ebx)
    call *(%ebx)

    movl _gauge_host_guard_frame, %ecx
    movl 8(%ecx), %ecx
    movl %esp, 28(%ecx)
    movl %eax, 20(%ecx)
    movl %ebx, 48(%ecx)
    movl %esi, 52(%ecx)
    movl %edi, 56(%ecx)
    movl %ebp, 60(%ecx)
    fnstsw 66(%ecx)
    movl _gauge_host_guard_frame, %ebp
    leal -16(%ebp), %esp
    movl %ecx, %ebx

    movzwl 64(%ebx), %eax
    shrl $11, %eax
    subl 12(%ebx), %eax
    andl $7, %eax
    movzwl 66(%ebx), %edx
    shrl $11, %edx
    andl $7, %edx
    cmpl %eax, %edx
    jne 3f
    cmpl $0, 12(%ebx)
    je 4f
    fstpl 72(%ebx)
    jmp 4f
3:  fninit
4:  fldcw 68(%ebx)

5:  popl _gauge_host_guard_frame
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl _gauge_host_guard_abandon
_gauge_host_guard_abandon:
    cld
    movl _gauge_host_guard_frame, %ebp
    leal -16(%ebp), %esp
    movl 8(%ebp), %ebx
    movl 96(%ebx), %eax
    movl %eax, %fs:0
    fninit
    fldcw 68(%ebx)
    jmp 5b
)");
}

extern "C" void gauge_host_guard_abandon();

namespace gauge_host {
namespace {

// Catching routines that crash or hang. The thread that asked for it is
// the guarded thread; while one of its guarded calls is in progress
// (`in_call`), a processor exception that nothing in the module handled, or
// a call that outlasts the time limit, sends the thread to
// gauge_host_guard_abandon with the fault written into the call record.
constexpr std::uint32_t fault_hang = 0xE0474801;  // our own code: the call ran past the limit
// Our own code: the routine called a host service this host does not offer
// (fault_info[0] holds the service's byte position in the table).
constexpr std::uint32_t fault_host_service = 0xE0474802;

// The thread whose guarded call is in progress, 0 for none.
std::atomic<DWORD> guard_thread{0};

struct fault_catcher {
    std::atomic<bool> enabled{false};
    std::atomic<DWORD> thread_id{0};
    HANDLE thread = nullptr;  // the guarded thread, for the watchdog
    std::atomic<std::uint32_t> time_limit_ms{0};
    std::atomic<std::uint32_t> serial{0};  // one more at every call
    std::atomic<bool> in_call{false};
    std::atomic<ULONGLONG> started{0};  // GetTickCount64 at the call
    std::atomic<const char*> what{""};  // the kind of routine called
    std::atomic<void (*)(const std::string&)> last_words{nullptr};
    LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
    HANDLE watchdog = nullptr;
};
fault_catcher catcher;

guarded_call* call_in_progress() {
    if (gauge_host_guard_frame == 0) return nullptr;
    return *reinterpret_cast<guarded_call**>(gauge_host_guard_frame + 8);
}

bool is_processor_fault(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_BREAKPOINT:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_FLT_DENORMAL_OPERAND:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INEXACT_RESULT:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_STACK_CHECK:
        case EXCEPTION_FLT_UNDERFLOW:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_SINGLE_STEP:
        case EXCEPTION_STACK_OVERFLOW:
        case STATUS_FLOAT_MULTIPLE_FAULTS:
        case STATUS_FLOAT_MULTIPLE_TRAPS: return true;
        default: return false;
    }
}

void abandon_call(CONTEXT& context) {
    context.Eip = reinterpret_cast<DWORD>(&gauge_host_guard_abandon);
    context.EFlags &= ~0x100u;  // no single-step trap on the way out
}

// The last handler there is: the module's own handlers had their turn.
LONG WINAPI catch_unhandled(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    guarded_call* call = call_in_progress();
    if (catcher.enabled && catcher.in_call && call != nullptr && GetCurrentThreadId() == catcher.thread_id &&
        is_processor_fault(record.ExceptionCode)) {
        call->fault_code = record.ExceptionCode;
        call->fault_address = reinterpret_cast<std::uint32_t>(record.ExceptionAddress);
        if (record.NumberParameters >= 2) {
            call->fault_info[0] = static_cast<std::uint32_t>(record.ExceptionInformation[0]);
            call->fault_info[1] = static_cast<std::uint32_t>(record.ExceptionInformation[1]);
        }
        abandon_call(*pointers->ContextRecord);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return catcher.previous_filter != nullptr ? catcher.previous_filter(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

// The image (module) that holds an address, or NULL. From the memory map,
// not from the loader: the watchdog asks while the guarded thread is held,
// and that thread may hold the loader's lock.
HMODULE image_at(std::uint32_t address) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) == 0 ||
        info.Type != MEM_IMAGE)
        return nullptr;
    return static_cast<HMODULE>(info.AllocationBase);
}

std::string describe_address(std::uint32_t address);

// The watchdog stops a call that outlasts the limit while the thread runs
// the module's own code. It never sends the thread elsewhere from inside
// the host or the system: there it may hold a lock that nobody would
// release (the loader's, the heap's), or be on a list of the system's that
// would point into its abandoned stack. A call found outside the module at
// twice the limit is marked as hung: it is stopped when it comes back into
// the module's code, and reported as it returns if it returns. A thread
// that waits inside the system cannot be taken back; after five times the
// limit the program's last words are called, if it gave any.
DWORD WINAPI watch_calls(void*) {
    constexpr DWORD poll_ms = 20;
    const HMODULE host = GetModuleHandleA(nullptr);
    for (;;) {
        Sleep(poll_ms);
        const std::uint32_t limit = catcher.time_limit_ms;
        if (limit == 0 || !catcher.in_call) continue;
        const std::uint32_t serial = catcher.serial;
        const ULONGLONG elapsed = GetTickCount64() - catcher.started;
        if (elapsed <= limit) continue;
        if (SuspendThread(catcher.thread) == static_cast<DWORD>(-1)) continue;
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        guarded_call* call = call_in_progress();
        if (catcher.in_call && catcher.serial == serial && call != nullptr &&
            GetThreadContext(catcher.thread, &context)) {
            const HMODULE where = image_at(context.Eip);
            const HMODULE routine_image = image_at(reinterpret_cast<std::uint32_t>(call->routine));
            const bool in_module = where != nullptr && where == routine_image;
            const bool in_host = where == host;
            const std::uint32_t at = context.Eip;
            if (in_module) {
                call->fault_code = fault_hang;
                call->fault_address = at;
                abandon_call(context);
                SetThreadContext(catcher.thread, &context);
            } else if (!in_host && elapsed > 2ull * limit && call->fault_code == 0) {
                call->fault_code = fault_hang;
                call->fault_address = at;
            }
            ResumeThread(catcher.thread);
            if (elapsed > 5ull * limit && catcher.last_words != nullptr)
                catcher.last_words(
                    std::string(catcher.what) + " did not return within the time limit and is blocked in a " +
                    "system call (last seen at " + describe_address(at) + "), where it cannot be stopped");
            continue;
        }
        ResumeThread(catcher.thread);
    }
}

// "VK_X.gau+0x1234" for an address inside a loaded image, else the address.
std::string describe_address(std::uint32_t address) {
    char text[MAX_PATH + 32];
    if (const HMODULE module = image_at(address)) {
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(module, path, sizeof path);
        if (length > 0 && length < sizeof path) {
            const char* name = path;
            for (const char* c = path; *c != '\0'; ++c)
                if (*c == '\\' || *c == '/') name = c + 1;
            std::snprintf(text, sizeof text, "%s+0x%lX", name,
                          static_cast<unsigned long>(address - reinterpret_cast<std::uint32_t>(module)));
            return text;
        }
    }
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(address));
    return text;
}

std::string describe_fault(const guarded_call& call) {
    const std::string where = describe_address(call.fault_address);
    if (call.fault_code == fault_hang) return "did not return within the time limit; stopped at " + where;
    if (call.fault_code == fault_host_service)
        return "called the host service at byte " + std::to_string(call.fault_info[0]) +
               " of the PANELS table, which this host does not offer (called from " + where + ")";
    return "crashed: " + describe_exception(call.fault_code, call.fault_info, 2) + " at " + where;
}

// After a stack overflow the thread's stack has no guard page left, and the
// next overflow would end the thread without an exception to catch. The
// guard goes back where the C runtime's _resetstkoflw puts it: on the
// lowest committed page of the stack, above its last page.
void restore_stack_guard() {
    MEMORY_BASIC_INFORMATION here{};
    if (VirtualQuery(&here, &here, sizeof here) == 0) return;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::uintptr_t page = system.dwPageSize;
    std::uintptr_t guard = reinterpret_cast<std::uintptr_t>(here.AllocationBase) + page;
    MEMORY_BASIC_INFORMATION lowest{};
    if (VirtualQuery(reinterpret_cast<void*>(guard), &lowest, sizeof lowest) == 0) return;
    if (lowest.State == MEM_RESERVE)
        guard = reinterpret_cast<std::uintptr_t>(lowest.BaseAddress) + lowest.RegionSize;
    // Never the pages this very frame stands on.
    if (guard + 2 * page > reinterpret_cast<std::uintptr_t>(&here)) return;
    DWORD previous = 0;
    VirtualProtect(reinterpret_cast<void*>(guard), page, PAGE_READWRITE | PAGE_GUARD, &previous);
}

constexpr std::uint16_t x87_precision_mask = 0x0300;  // precision control, bits 8 and 9
constexpr std::uint16_t x87_precision_24 = 0x0000;
constexpr std::uint16_t x87_precision_53 = 0x0200;

std::uint16_t x87_control_word() {
    std::uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

// x87 stack depth, from the TOP field of the status word (a push lowers TOP).
int x87_depth_change(std::uint16_t before, std::uint16_t after) {
    const int top_before = (before >> 11) & 7;
    const int top_after = (after >> 11) & 7;
    return (top_before - top_after) & 7;
}

struct call_kind {
    const char* what;
    bool returns_float;
    x87_precision precision = x87_precision::single_24;
};

// Makes the call and throws convention_error if the routine broke the
// convention, routine_fault if it crashed or hung; the error names the
// routine's kind and what it did.
void guarded(guarded_call& call, const call_kind& kind) {
    call.returns_float = kind.returns_float ? 1 : 0;
    const std::uint16_t caller = x87_control_word();
    const std::uint16_t precision =
        kind.precision == x87_precision::double_53 ? x87_precision_53 : x87_precision_24;
    call.control_word =
        kind.returns_float ? static_cast<std::uint16_t>((caller & ~x87_precision_mask) | precision) : caller;
    const bool catching = catcher.enabled && GetCurrentThreadId() == catcher.thread_id;
    if (catching) {
        catcher.started = GetTickCount64();
        catcher.what = kind.what;
        ++catcher.serial;
        catcher.in_call = true;
    }
    const DWORD outer_thread = guard_thread.exchange(GetCurrentThreadId());
    gauge_host_guarded_call(&call);
    guard_thread = outer_thread;
    if (catching) catcher.in_call = false;
    if (call.fault_code == EXCEPTION_STACK_OVERFLOW) restore_stack_guard();

    const std::string what = kind.what;
    if (call.fault_code != 0)
        throw routine_fault(call.fault_code == fault_hang           ? call_fault::hang
                            : call.fault_code == fault_host_service ? call_fault::host_service
                                                                    : call_fault::crash,
                            what + " " + describe_fault(call));

    const std::int64_t removed = std::int64_t{call.esp_after} - std::int64_t{call.esp_before};
    const std::int64_t given = 4 * std::int64_t{call.arg_count};
    if (removed != given)
        throw convention_error(
            call_fault::stack_balance,
            what + " removed " + std::to_string(removed) + " bytes from the stack; it was given " +
                std::to_string(given) + " bytes of arguments and the standard calling convention " +
                "has the callee remove exactly those" + (removed == 0 ? " (a cdecl routine?)" : ""));

    static constexpr const char* kept_names[] = {"EBX", "ESI", "EDI", "EBP"};
    for (int i = 0; i < 4; ++i)
        if (call.kept_before[i] != call.kept_after[i])
            throw convention_error(call_fault::callee_saved, what + " did not preserve " + kept_names[i]);

    const int pushed = x87_depth_change(call.fpu_status_before, call.fpu_status_after);
    const int expected = kind.returns_float ? 1 : 0;
    if (pushed != expected)
        throw convention_error(call_fault::x87_stack, what + " left " + std::to_string(pushed) +
                                                          " values on the x87 register stack; " +
                                                          std::to_string(expected) + " expected");
}

template <typename Routine>
guarded_call make_call(Routine routine, const std::uint32_t* args, std::uint32_t count) {
    guarded_call call{};
    call.routine = reinterpret_cast<const void*>(routine);
    call.args = args;
    call.arg_count = count;
    return call;
}

std::uint32_t word(const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace

std::string describe_exception(std::uint32_t code, const std::uint32_t* info, std::size_t info_count) {
    char text[200];
    if (code == EXCEPTION_ACCESS_VIOLATION && info_count >= 2 && info[1] == 0xFFFFFFFF) {
        // What the processor reports as a general-protection fault, which
        // names no address.
        return "general-protection fault (an aligned SSE access to stack data, on a host that aligns its "
               "stack to 4 bytes only?)";
    }
    if (code == EXCEPTION_ACCESS_VIOLATION && info_count >= 2) {
        const char* access = info[0] == 0 ? "reading" : info[0] == 8 ? "executing" : "writing";
        std::snprintf(text, sizeof text, "access violation %s address 0x%08lX", access,
                      static_cast<unsigned long>(info[1]));
        return text;
    }
    const char* name = code == EXCEPTION_ACCESS_VIOLATION        ? "access violation"
                       : code == EXCEPTION_INT_DIVIDE_BY_ZERO    ? "integer division by zero"
                       : code == EXCEPTION_ILLEGAL_INSTRUCTION   ? "illegal instruction"
                       : code == EXCEPTION_PRIV_INSTRUCTION      ? "privileged instruction"
                       : code == EXCEPTION_STACK_OVERFLOW        ? "stack overflow"
                       : code == EXCEPTION_BREAKPOINT            ? "breakpoint"
                       : code == EXCEPTION_INT_OVERFLOW          ? "integer overflow"
                       : code == EXCEPTION_DATATYPE_MISALIGNMENT ? "misaligned data"
                       : is_processor_fault(code)                ? "processor exception"
                                                                 : "exception";
    std::snprintf(text, sizeof text, "%s (exception 0x%08lX)", name, static_cast<unsigned long>(code));
    return text;
}

std::string describe_loader_error(std::uint32_t error) {
    const char* meaning = error == ERROR_MOD_NOT_FOUND     ? ": a library it imports is not to be found"
                          : error == ERROR_PROC_NOT_FOUND  ? ": a routine it imports is not to be found"
                          : error == ERROR_BAD_EXE_FORMAT  ? ": not a valid image"
                          : error == ERROR_DLL_INIT_FAILED ? ": its entry point refused to load"
                          : error == ERROR_NOACCESS        ? ": its entry point crashed"
                          : error == ERROR_STACK_OVERFLOW  ? ": its entry point overflowed the stack"
                                                           : "";
    return "error " + std::to_string(error) + meaning;
}

bool calls_are_guarded() {
    return true;
}

bool catch_faults(unsigned time_limit_ms) {
    catcher.time_limit_ms = time_limit_ms;
    if (catcher.enabled && catcher.thread_id == GetCurrentThreadId()) return true;
    // Another thread takes over (none of its guarded calls is in progress:
    // calls into modules are made one thread at a time). The handle of the
    // thread before stays open, as the watchdog may still hold it.
    if (catcher.in_call) return false;
    HANDLE self = nullptr;
    if (!DuplicateHandle(
            GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
            THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
            0))
        return false;
    catcher.thread = self;
    catcher.thread_id = GetCurrentThreadId();
    if (catcher.enabled) return true;
    catcher.previous_filter = SetUnhandledExceptionFilter(catch_unhandled);
    catcher.watchdog = CreateThread(nullptr, 64 * 1024, watch_calls, nullptr, 0, nullptr);
    catcher.enabled = true;
    return catcher.watchdog != nullptr;
}

void on_unstoppable_call(void (*last_words)(const std::string& what)) {
    catcher.last_words = last_words;
}

UINT32 refuse_host_service(unsigned byte_position, const void* called_from) {
    guarded_call* call = call_in_progress();
    // A service called from a thread of the module's own has no call of
    // ours to end: it gets 0, and whatever its stack does.
    if (call == nullptr || guard_thread != GetCurrentThreadId()) return 0;
    call->fault_code = fault_host_service;
    call->fault_address = reinterpret_cast<std::uint32_t>(called_from);
    call->fault_info[0] = byte_position;
    // The module's frames, with the arguments it pushed for the service,
    // are abandoned as after a crash.
    asm volatile("jmp _gauge_host_guard_abandon");
    __builtin_unreachable();
}

void call_module_routine(module_routine_fn routine) {
    guarded_call call = make_call(routine, nullptr, 0);
    guarded(call, {"module routine", false});
}

void call_service_handler(gauge_service_fn handler, GAUGEHDR* gauge, SERVICE_ID service, UINT32 extra_data) {
    const std::uint32_t args[] = {word(gauge), service, extra_data};
    guarded_call call = make_call(handler, args, 3);
    guarded(call, {"gauge service handler", false});
}

FLOAT64 call_value_callback(needle_value_fn callback, ELEMENT_NEEDLE* needle, x87_precision precision) {
    const std::uint32_t args[] = {word(needle)};
    guarded_call call = make_call(callback, args, 1);
    guarded(call, {"value callback", true, precision});
    return call.result;
}

FLOAT64 call_value_callback(icon_value_fn callback, ELEMENT_ICON* icon, x87_precision precision) {
    const std::uint32_t args[] = {word(icon)};
    guarded_call call = make_call(callback, args, 1);
    guarded(call, {"value callback", true, precision});
    return call.result;
}

SINT32 call_click_routine(mouse_click_fn routine, PIXPOINT* point, FLAGS32 mouse_flags) {
    const std::uint32_t args[] = {word(point), mouse_flags};
    guarded_call call = make_call(routine, args, 2);
    guarded(call, {"click routine", false});
    return static_cast<SINT32>(call.eax);
}

}  // namespace gauge_host
