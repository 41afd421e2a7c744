// The guard around every call the host makes into a module (host/module_call.h),
// in the Windows build: routines that keep the standard calling convention pass
// with their results intact; routines that break it are caught and reported,
// and the host carries on. Then every module of the build, driven through all
// of its routines, keeps the convention.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/module_call.h"
#include "support/test_support.h"

namespace {

using gauge_host::convention_error;
using gauge_host::gauge_module;
using gauge_host::panel_host;

// A routine of one signature seen as a routine of another, as a module's
// record would hand it to the host. (Through void (*)(), which the compiler
// takes as a pointer of no particular type.)
template <typename To, typename From>
To as_routine(From routine) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(routine));
}

// Routines that keep the convention. (Value callbacks run at 24-bit x87
// precision: these use values that it holds exactly.)
FLOAT64 GAUGE_CALL doubling_value(ELEMENT_NEEDLE* needle) {
    return needle->source_var.var_value * 2.0;
}
GAUGEHDR* serviced_gauge = nullptr;
SERVICE_ID serviced_id = 0;
void GAUGE_CALL recording_service(GAUGEHDR* gauge, SERVICE_ID service, UINT32) {
    serviced_gauge = gauge;
    serviced_id = service;
}
SINT32 GAUGE_CALL answering_click(PIXPOINT* point, FLAGS32) {
    return point->x * 1000 + point->y;
}
int module_routine_calls = 0;
void GAUGE_CALL counting_module_routine() {
    ++module_routine_calls;
}

// Routines that break it: the caller's convention (cdecl) leaves the
// arguments on the stack; a routine that takes fewer or more arguments than
// the host passes removes the wrong number of bytes.
FLOAT64 __cdecl cdecl_value(ELEMENT_NEEDLE* needle) {
    return needle->source_var.var_value;
}
void __cdecl cdecl_service(GAUGEHDR*, SERVICE_ID, UINT32) {}
void GAUGE_CALL short_service(GAUGEHDR*, SERVICE_ID) {}
SINT32 __cdecl cdecl_click(PIXPOINT*, FLAGS32) {
    return 0;
}
SINT32 GAUGE_CALL long_click(PIXPOINT*, FLAGS32, UINT32) {
    return 0;
}
void GAUGE_CALL greedy_module_routine(UINT32) {}

// A value callback that returns its result in EAX, as an integer routine
// would, and one that leaves a stray value under its result.
SINT32 GAUGE_CALL integer_value(ELEMENT_NEEDLE*) {
    return 7;
}
extern "C" __attribute__((naked)) void stray_value() {
    asm("fldz\n\tfld1\n\tret $4");
}
// A routine that overwrites a register its caller keeps.
extern "C" __attribute__((naked)) void clobbering_module_routine() {
    asm("movl $0x5a5a5a5a, %ebx\n\tret");
}

ELEMENT_NEEDLE needle_reading(double value) {
    ELEMENT_NEEDLE needle{};
    needle.source_var.var_value = value;
    return needle;
}

TEST(GuardedCall, RoutinesThatKeepTheConventionPassWithTheirResults) {
    ASSERT_TRUE(gauge_host::calls_are_guarded());

    ELEMENT_NEEDLE needle = needle_reading(21.25);
    EXPECT_EQ(gauge_host::call_value_callback(doubling_value, &needle), 42.5);

    GAUGEHDR gauge{};
    gauge_host::call_service_handler(recording_service, &gauge, PANEL_SERVICE_PRE_DRAW, 0xFFFFFFFFu);
    EXPECT_EQ(serviced_gauge, &gauge);
    EXPECT_EQ(serviced_id, PANEL_SERVICE_PRE_DRAW);

    PIXPOINT point{12, 345};
    EXPECT_EQ(gauge_host::call_click_routine(answering_click, &point, MOUSE_LEFTSINGLE), 12345);

    module_routine_calls = 0;
    gauge_host::call_module_routine(counting_module_routine);
    EXPECT_EQ(module_routine_calls, 1);
}

struct broken_case {
    const char* name;
    std::function<void()> call;
    const char* complaint;  // what the error must say
};

std::vector<broken_case> broken_cases() {
    static ELEMENT_NEEDLE needle = needle_reading(1.0);
    static GAUGEHDR gauge{};
    static PIXPOINT point{1, 2};
    return {
        {"cdecl value callback",
         [] { gauge_host::call_value_callback(as_routine<needle_value_fn>(cdecl_value), &needle); },
         "value callback removed 0 bytes from the stack; it was given 4"},
        {"cdecl service handler",
         [] { gauge_host::call_service_handler(as_routine<gauge_service_fn>(cdecl_service), &gauge, 4, 0); },
         "gauge service handler removed 0 bytes from the stack; it was given 12"},
        {"service handler with two parameters",
         [] { gauge_host::call_service_handler(as_routine<gauge_service_fn>(short_service), &gauge, 4, 0); },
         "gauge service handler removed 8 bytes from the stack; it was given 12"},
        {"cdecl click routine",
         [] { gauge_host::call_click_routine(as_routine<mouse_click_fn>(cdecl_click), &point, 0); },
         "click routine removed 0 bytes from the stack; it was given 8"},
        {"click routine with three parameters",
         [] { gauge_host::call_click_routine(as_routine<mouse_click_fn>(long_click), &point, 0); },
         "click routine removed 12 bytes from the stack; it was given 8"},
        {"module routine with a parameter",
         [] { gauge_host::call_module_routine(as_routine<module_routine_fn>(greedy_module_routine)); },
         "module routine removed 4 bytes from the stack; it was given 0"},
        {"module routine that overwrites EBX",
         [] { gauge_host::call_module_routine(as_routine<module_routine_fn>(clobbering_module_routine)); },
         "module routine did not preserve EBX"},
        {"value callback with an integer result",
         [] { gauge_host::call_value_callback(as_routine<needle_value_fn>(integer_value), &needle); },
         "value callback left 0 values on the x87 register stack; 1 expected"},
        {"value callback with a stray x87 value",
         [] { gauge_host::call_value_callback(as_routine<needle_value_fn>(stray_value), &needle); },
         "value callback left 2 values on the x87 register stack; 1 expected"},
    };
}

// After each broken call the host's own state is whole again: the next
// correct call, floating point included, gives its exact result.
TEST(GuardedCall, RoutinesThatBreakTheConventionAreCaughtAndTheHostCarriesOn) {
    for (const broken_case& broken : broken_cases()) {
        SCOPED_TRACE(broken.name);
        try {
            broken.call();
            ADD_FAILURE() << "the guard let it pass";
        } catch (const convention_error& error) {
            EXPECT_NE(std::string(error.what()).find(broken.complaint), std::string::npos) << error.what();
        }
        ELEMENT_NEEDLE needle = needle_reading(1.5);
        EXPECT_EQ(gauge_host::call_value_callback(doubling_value, &needle), 3.0);
    }
}

// The host's own calls go through the guard: a module record that names a
// cdecl routine is caught when the host calls it.
TEST(GuardedCall, TheHostCallsModuleRecordsThroughTheGuard) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, "VK_M362TempOlio");
    auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(gauge.element(1));

    const needle_value_fn callback = needle->callback;
    needle->callback = as_routine<needle_value_fn>(cdecl_value);
    EXPECT_THROW(gauge.value(&needle->header), convention_error);
    needle->callback = callback;

    const gauge_service_fn handler = gauge.gauge().gauge_callback;
    gauge.gauge().gauge_callback = as_routine<gauge_service_fn>(cdecl_service);
    EXPECT_THROW(gauge.initialize(), convention_error);
    gauge.gauge().gauge_callback = handler;

    const module_routine_fn init = gauge.linkage().module_init;
    gauge.linkage().module_init = as_routine<module_routine_fn>(greedy_module_routine);
    EXPECT_THROW(gauge.module_init(), convention_error);
    gauge.linkage().module_init = init;

    host.set(561, 540.0);
    EXPECT_EQ(gauge.value(&needle->header), 27.0);
}

// Every module of the build, through every routine it offers: module_init,
// each service, each value callback, each click routine, module_deinit.
TEST(GuardedCall, EveryModuleKeepsTheConventionInEveryRoutine) {
    const std::filesystem::path dir = gauge_test::module_path("any").parent_path();
    std::vector<std::filesystem::path> modules;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".gau") modules.push_back(entry.path());
    ASSERT_FALSE(modules.empty()) << "no .gau module in " << dir;

    for (const std::filesystem::path& file : modules) {
        SCOPED_TRACE(file.filename().string());
        panel_host host;
        gauge_module gauge = gauge_host::gauge_module::load(host, file);
        int routines = 0;
        EXPECT_NO_THROW({
            gauge.module_init();
            gauge.initialize();
            for (SERVICE_ID ignored : {0u, 5u, 11u, 13u, 0xFFFFFFFFu}) gauge.service(ignored);
            for (int frame = 0; frame < 2; ++frame) {
                gauge.update();
                for (ELEMENT_HEADER* element : gauge.elements()) {
                    if (element->element_type == ELEMENT_TYPE_STATIC_IMAGE) continue;
                    gauge.value(element);
                    ++routines;
                }
                gauge.draw();
            }
            for (const MOUSERECT& rect : gauge.mouse_rects()) {
                if (rect.rect_type != MOUSE_RECT_CHILD) continue;
                const auto clicked =
                    gauge.click(rect.box.x + rect.box.width / 2, rect.box.y + rect.box.height / 2);
                ASSERT_TRUE(clicked.has_value());
                EXPECT_EQ(clicked->result, 0);
                ++routines;
            }
            gauge.kill();
            gauge.module_deinit();
        });
        EXPECT_GT(routines, 0) << "the gauge has neither a value callback nor a click routine";
    }
}

}  // namespace

namespace {

// Routines that crash or never return, for a host that catches faults.
volatile int* volatile nowhere = nullptr;
FLOAT64 GAUGE_CALL crashing_value(ELEMENT_NEEDLE*) {
    *nowhere = 1;
    return 0.0;
}
volatile bool keep_looping = true;
void GAUGE_CALL looping_service(GAUGEHDR*, SERVICE_ID, UINT32) {
    while (keep_looping) {
    }
}
// Crashes with a value of its own on the x87 stack and EBX changed: the
// host gets its registers and an empty x87 stack back all the same.
extern "C" __attribute__((naked)) void crashing_click() {
    asm("fld1\n\tmovl $0x5a5a5a5a, %ebx\n\tmovl $0, %eax\n\tmovl (%eax), %eax\n\tret $8");
}

// An aligned SSE load from an address that is not: a general-protection fault.
extern "C" __attribute__((naked)) void misaligned_click() {
    asm("movapd 1(%esp), %xmm0\n\tret $8");
}

FLOAT64 GAUGE_CALL reported_control_word(ELEMENT_NEEDLE*) {
    std::uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word & 0x0300;
}

struct fault_case {
    const char* name;
    std::function<void()> call;
    gauge_host::call_fault fault;
    const char* complaint;
};

TEST(GuardedCall, RoutinesThatCrashOrHangEndInAFaultAndTheHostCarriesOn) {
    ASSERT_TRUE(gauge_host::catch_faults(300));
    static ELEMENT_NEEDLE needle = needle_reading(1.0);
    static GAUGEHDR gauge{};
    static PIXPOINT point{1, 2};
    const fault_case cases[] = {
        {"value callback that writes through NULL",
         [] { gauge_host::call_value_callback(crashing_value, &needle); }, gauge_host::call_fault::crash,
         "value callback crashed: access violation writing address 0x00000000 at gauge_tests.exe+0x"},
        {"click routine that reads through NULL",
         [] { gauge_host::call_click_routine(as_routine<mouse_click_fn>(crashing_click), &point, 0); },
         gauge_host::call_fault::crash, "click routine crashed: access violation reading address 0x00000000"},
        {"click routine with a misaligned SSE load",
         [] { gauge_host::call_click_routine(as_routine<mouse_click_fn>(misaligned_click), &point, 0); },
         gauge_host::call_fault::crash, "click routine crashed: general-protection fault"},
        {"service handler that never returns",
         [] { gauge_host::call_service_handler(looping_service, &gauge, 4, 0); },
         gauge_host::call_fault::hang,
         "gauge service handler did not return within the time limit; stopped at gauge_tests.exe+0x"},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 2; ++round) {
            try {
                c.call();
                ADD_FAILURE() << "the fault went unnoticed";
            } catch (const gauge_host::routine_fault& error) {
                EXPECT_EQ(error.fault(), c.fault);
                EXPECT_NE(std::string(error.what()).find(c.complaint), std::string::npos) << error.what();
            }
            ELEMENT_NEEDLE next = needle_reading(1.5);
            EXPECT_EQ(gauge_host::call_value_callback(doubling_value, &next), 3.0);
        }
    }
    gauge_host::catch_faults(0);
}

// A routine that hangs while it holds the loader's lock (one that loops in
// a DLL entry point, or after asking the loader for something): the
// watchdog stops it without asking the loader anything while the thread
// is held, which would wait for ever on the lock the thread holds.
using loader_lock_fn = LONG(WINAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
using loader_unlock_fn = LONG(WINAPI*)(ULONG flags, ULONG_PTR cookie);
template <typename Routine>
Routine ntdll_routine(const char* name) {
    return reinterpret_cast<Routine>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}
ULONG_PTR loader_cookie = 0;
volatile bool hold_on = true;
void GAUGE_CALL hangs_holding_the_loader_lock(GAUGEHDR*, SERVICE_ID, UINT32) {
    ntdll_routine<loader_lock_fn>("LdrLockLoaderLock")(0, nullptr, &loader_cookie);
    while (hold_on) {
    }
}

TEST(GuardedCall, ARoutineThatHangsHoldingTheLoadersLockIsStopped) {
    const auto unlock = ntdll_routine<loader_unlock_fn>("LdrUnlockLoaderLock");
    ASSERT_NE(unlock, nullptr);
    ASSERT_TRUE(gauge_host::catch_faults(300));
    static GAUGEHDR gauge{};
    try {
        gauge_host::call_service_handler(hangs_holding_the_loader_lock, &gauge, 4, 0);
        ADD_FAILURE() << "the hang went unnoticed";
    } catch (const gauge_host::routine_fault& error) {
        EXPECT_EQ(error.fault(), gauge_host::call_fault::hang);
        EXPECT_NE(std::string(error.what()).find("stopped at gauge_tests.exe+0x"), std::string::npos)
            << error.what();
    }
    // The abandoned routine's lock is this thread's still: given back here.
    EXPECT_EQ(unlock(0, loader_cookie), 0);
    gauge_host::catch_faults(0);
    ELEMENT_NEEDLE next = needle_reading(1.5);
    EXPECT_EQ(gauge_host::call_value_callback(doubling_value, &next), 3.0);
}

// A routine that waits inside the system past the limit while it holds a
// lock: the watchdog does not send the thread out of the system, where it
// would skip the lock's release; the call finishes its own way and is
// reported as hung as it returns.
CRITICAL_SECTION held_while_waiting;
void GAUGE_CALL waits_holding_a_lock(GAUGEHDR*, SERVICE_ID, UINT32) {
    EnterCriticalSection(&held_while_waiting);
    Sleep(1500);  // five times the limit below: past twice the limit, where the watchdog acts
    LeaveCriticalSection(&held_while_waiting);
}

TEST(GuardedCall, ARoutineThatWaitsInTheSystemPastTheLimitEndsItsOwnWay) {
    InitializeCriticalSection(&held_while_waiting);
    ASSERT_TRUE(gauge_host::catch_faults(300));
    static GAUGEHDR gauge{};
    try {
        gauge_host::call_service_handler(waits_holding_a_lock, &gauge, 4, 0);
        ADD_FAILURE() << "the call past the limit went unnoticed";
    } catch (const gauge_host::routine_fault& error) {
        EXPECT_EQ(error.fault(), gauge_host::call_fault::hang);
        EXPECT_NE(std::string(error.what()).find("did not return within the time limit"), std::string::npos)
            << error.what();
    }
    gauge_host::catch_faults(0);
    bool free_elsewhere = false;
    std::thread([&] {
        free_elsewhere = TryEnterCriticalSection(&held_while_waiting) != FALSE;
        if (free_elsewhere) LeaveCriticalSection(&held_while_waiting);
    }).join();
    EXPECT_TRUE(free_elsewhere) << "the routine was stopped before it released its lock";
    DeleteCriticalSection(&held_while_waiting);
}

TEST(GuardedCall, AValueCallbackRunsAt53BitsWhenAsked) {
    ELEMENT_NEEDLE needle{};
    EXPECT_EQ(gauge_host::call_value_callback(reported_control_word, &needle), 0.0);
    EXPECT_EQ(
        gauge_host::call_value_callback(reported_control_word, &needle, gauge_host::x87_precision::double_53),
        512.0);
}

}  // namespace
