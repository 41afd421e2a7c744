// Lifecycle soak: many lives of each gauge in one loaded module, with the
// GaugeSound fixture present. Every cycle initialises the gauge, runs frames
// (update, every value callback, draw), clicks every click zone and kills
// it. Afterwards
//   - the fixture's log is exactly one "load", "TerminateSounds", "unload"
//     per cycle: one TerminateSounds per kill, and the kill releases what
//     the cycle took;
//   - GaugeSound is not loaded after any kill, the last one included;
//   - the process's memory (resident size, and the heap in use where the C
//     library reports it) has not grown from the end of a warm-up to the end.
//
// GAUGE_SOAK_CYCLES sets the number of cycles (default 100000); the Windows
// build runs a shorter soak under Wine against the .gau files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "support/test_support.h"

#if defined(_WIN32)
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>
#else
#include <malloc.h>
#include <unistd.h>

#include <fstream>
#endif

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;
using gauge_test::sound_fixture;
using gauge_test::sound_variant;

long soak_cycles() {
    const char* text = std::getenv("GAUGE_SOAK_CYCLES");
    const long cycles = text != nullptr && text[0] != '\0' ? std::strtol(text, nullptr, 10) : 100000;
    return cycles > 0 ? cycles : 100000;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool memory_is_measurable = false;  // the sanitizer's quarantine holds freed memory back
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool memory_is_measurable = false;
#else
constexpr bool memory_is_measurable = true;
#endif
#else
constexpr bool memory_is_measurable = true;
#endif

struct memory_use {
    std::int64_t resident;  // bytes of the process in memory (the working set on Windows)
    std::int64_t heap;      // bytes the heap holds for the program (private bytes on Windows)
};

memory_use measure_memory() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    // Private bytes stand in for the heap: what the process has committed.
    return {static_cast<std::int64_t>(counters.WorkingSetSize),
            static_cast<std::int64_t>(counters.PagefileUsage)};
#else
    std::int64_t size = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> size >> resident;
    const struct mallinfo2 heap = mallinfo2();
    return {resident * sysconf(_SC_PAGESIZE), static_cast<std::int64_t>(heap.uordblks + heap.hblkhd)};
#endif
}

// Readings that each cycle hands to every variable, in turn: plain ones,
// the ends of the scales and what lies beyond any scale.
const double readings[] = {0.0,
                           -0.0,
                           491.4,
                           671.4,
                           5461.0,
                           16384.0,
                           10922.0,
                           7.93,
                           -100.0,
                           644.0,
                           1e300,
                           -1e300,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};

// Tokens of the module variables some gauges refresh at each update; the
// others never read them.
constexpr ID32 module_var_tokens[] = {390, 341};

class Soak : public testing::TestWithParam<std::string> {};

TEST_P(Soak, ManyLivesEndEverySoundAndKeepMemoryLevel) {
    const long cycles = soak_cycles();
    const long warm_up = std::min<long>(1000, cycles / 10);
    sound_fixture sound(sound_variant::full);
    panel_host host;
    gauge_module gauge = gauge_test::load(host, GetParam());

    std::vector<ELEMENT_HEADER*> drawn;  // needles and icons: what has a value callback
    std::vector<ID32> tokens(std::begin(module_var_tokens), std::end(module_var_tokens));
    for (ELEMENT_HEADER* element : gauge.elements()) {
        if (element->element_type == ELEMENT_TYPE_NEEDLE) {
            drawn.push_back(element);
            tokens.push_back(reinterpret_cast<ELEMENT_NEEDLE*>(element)->source_var.id);
        } else if (element->element_type == ELEMENT_TYPE_ICON) {
            drawn.push_back(element);
            tokens.push_back(reinterpret_cast<ELEMENT_ICON*>(element)->source_var.id);
        }
    }
    ASSERT_FALSE(drawn.empty());
    std::vector<PIXPOINT> clicks;  // the middle of every click zone
    for (const MOUSERECT& rect : gauge.mouse_rects())
        if (rect.rect_type == MOUSE_RECT_CHILD)
            clicks.push_back({rect.box.x + rect.box.width / 2, rect.box.y + rect.box.height / 2});

    memory_use settled{};
    long cycles_with_library_left = 0;
    long cycles_with_wrong_events = 0;
    for (long cycle = 0; cycle < cycles; ++cycle) {
        if (cycle == warm_up) settled = measure_memory();
        for (std::size_t t = 0; t < tokens.size(); ++t)
            host.set(tokens[t], readings[(static_cast<std::size_t>(cycle) + t) % std::size(readings)]);

        gauge.initialize();
        for (int frame = 0; frame < 2; ++frame) {
            gauge.update();
            for (ELEMENT_HEADER* element : drawn) gauge.value(element);
            gauge.draw();
        }
        for (const PIXPOINT& point : clicks) gauge.click(point.x, point.y);
        gauge.kill();

        // Counted, not asserted, inside the loop: one line at the end says it.
        cycles_with_library_left += gauge_host::sound::library_loaded() ? 1 : 0;
        std::size_t events = 0;
        for (const gauge_host::host_call& call : host.calls())
            events += std::holds_alternative<gauge_host::key_event>(call) ? 1 : 0;
        cycles_with_wrong_events += events == clicks.size() ? 0 : 1;
        host.clear_calls();
    }
    const memory_use finished = measure_memory();

    EXPECT_EQ(cycles_with_library_left, 0) << "GaugeSound stayed loaded after that many kills";
    EXPECT_EQ(cycles_with_wrong_events, 0) << "cycles whose clicks did not send one key event each";
    EXPECT_FALSE(gauge_host::sound::library_loaded());
    for (ELEMENT_HEADER* element : drawn) EXPECT_EQ(element->image_flags, 0x87u);

    const std::vector<std::string> log = sound.log();
    ASSERT_EQ(log.size(), 3 * static_cast<std::size_t>(cycles));
    long out_of_pattern = 0;
    for (std::size_t line = 0; line < log.size(); line += 3)
        out_of_pattern +=
            log[line] == "load" && log[line + 1] == "TerminateSounds" && log[line + 2] == "unload" ? 0 : 1;
    EXPECT_EQ(out_of_pattern, 0) << "cycles whose log is not load, TerminateSounds, unload";
    EXPECT_EQ(sound.count("TerminateSounds"), cycles);

    // A leak of one small block per cycle would show many times over, even
    // in a short run; the resident size moves in whole pages.
    constexpr std::int64_t resident_tolerance = 256 * 1024;
    constexpr std::int64_t heap_tolerance = 16 * 1024;
    RecordProperty("cycles", static_cast<int>(cycles));
    std::printf(
        "%s: %ld cycles; resident %lld -> %lld bytes, heap %lld -> %lld bytes after %ld cycles of warm-up\n",
        GetParam().c_str(), cycles, static_cast<long long>(settled.resident),
        static_cast<long long>(finished.resident), static_cast<long long>(settled.heap),
        static_cast<long long>(finished.heap), warm_up);
    if (!memory_is_measurable) {
        std::printf(
            "memory is not compared under AddressSanitizer: its quarantine holds freed memory back\n");
        return;
    }
    EXPECT_LE(finished.resident - settled.resident, resident_tolerance);
    EXPECT_LE(finished.heap - settled.heap, heap_tolerance);
}

INSTANTIATE_TEST_SUITE_P(Modules, Soak, testing::ValuesIn(gauge_test::built_modules()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
