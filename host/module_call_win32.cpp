// Module calls on 32-bit Windows: every call goes through an i386 guard that
// checks the callee kept the standard calling convention (host/module_call.h).
#include <cstddef>
#include <cstdint>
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
};
static_assert(offsetof(guarded_call, control_word) == 16);
static_assert(offsetof(guarded_call, kept_after) == 48);
static_assert(offsetof(guarded_call, fpu_status_before) == 64);
static_assert(offsetof(guarded_call, caller_control_word) == 68);
static_assert(offsetof(guarded_call, result) == 72);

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

    popl _gauge_host_guard_frame
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");
}

namespace gauge_host {
namespace {

constexpr std::uint16_t x87_precision_mask = 0x0300;  // precision control, bits 8 and 9
constexpr std::uint16_t x87_precision_24 = 0x0000;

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
};

// Makes the call and throws convention_error if the routine broke the
// convention; the error names the routine's kind and what it did.
void guarded(guarded_call& call, const call_kind& kind) {
    call.returns_float = kind.returns_float ? 1 : 0;
    const std::uint16_t caller = x87_control_word();
    call.control_word = kind.returns_float
                            ? static_cast<std::uint16_t>((caller & ~x87_precision_mask) | x87_precision_24)
                            : caller;
    gauge_host_guarded_call(&call);

    const std::string what = kind.what;
    const std::int64_t removed = std::int64_t{call.esp_after} - std::int64_t{call.esp_before};
    const std::int64_t given = 4 * std::int64_t{call.arg_count};
    if (removed != given)
        throw convention_error(
            what + " removed " + std::to_string(removed) + " bytes from the stack; it was given " +
            std::to_string(given) + " bytes of arguments and the standard calling convention " +
            "has the callee remove exactly those" + (removed == 0 ? " (a cdecl routine?)" : ""));

    static constexpr const char* kept_names[] = {"EBX", "ESI", "EDI", "EBP"};
    for (int i = 0; i < 4; ++i)
        if (call.kept_before[i] != call.kept_after[i])
            throw convention_error(what + " did not preserve " + kept_names[i]);

    const int pushed = x87_depth_change(call.fpu_status_before, call.fpu_status_after);
    const int expected = kind.returns_float ? 1 : 0;
    if (pushed != expected)
        throw convention_error(what + " left " + std::to_string(pushed) +
                               " values on the x87 register stack; " + std::to_string(expected) +
                               " expected");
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

bool calls_are_guarded() {
    return true;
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

FLOAT64 call_value_callback(needle_value_fn callback, ELEMENT_NEEDLE* needle) {
    const std::uint32_t args[] = {word(needle)};
    guarded_call call = make_call(callback, args, 1);
    guarded(call, {"value callback", true});
    return call.result;
}

FLOAT64 call_value_callback(icon_value_fn callback, ELEMENT_ICON* icon) {
    const std::uint32_t args[] = {word(icon)};
    guarded_call call = make_call(callback, args, 1);
    guarded(call, {"value callback", true});
    return call.result;
}

SINT32 call_click_routine(mouse_click_fn routine, PIXPOINT* point, FLAGS32 mouse_flags) {
    const std::uint32_t args[] = {word(point), mouse_flags};
    guarded_call call = make_call(routine, args, 2);
    guarded(call, {"click routine", false});
    return static_cast<SINT32>(call.eax);
}

}  // namespace gauge_host
