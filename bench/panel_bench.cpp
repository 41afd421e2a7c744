// What one frame of the whole panel costs (gauge-panel's default panel, every
// gauge of the build): the frame as the host runs it (PANEL_SERVICE_PRE_UPDATE,
// every value, PANEL_SERVICE_PRE_DRAW), the drawing, scaling and laying out
// of each gauge, and the window's PNG as the page is sent it. "budget" is
// the share of one frame at 18 frames per second (1000/18 ms).
//
// The same source is built for Linux on the .so modules (with Google
// Benchmark) and for Windows on the .gau files (with bench/windows/'s runner
// of the same interface), run under Wine; bench/panel_frames.py sets the two
// side by side. The modules come from $GAUGE_MODULE_DIR, or the build's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/module_call.h"
#include "panel.h"
#include "panel_file.h"
#include "tools/common/png.h"
#include "window_pictures.h"
#include "support/test_support.h"

namespace {

// The default panel as gauge-panel runs it: its calls into the modules
// guarded against crashes and hangs where calls are guarded (Windows), with
// gauge-panel's time limit.
gauge_panel::panel default_panel() {
    gauge_host::catch_faults(1000);
    return gauge_panel::panel(
        gauge_panel::parse_panel_text(std::string(gauge_panel::default_panel_text()), "the default panel"),
        gauge_test::module_dir());
}

// The frame cases run twice. "sound_absent" is the panel as gauge-panel
// runs it on a machine without the outside sound library: every gauge's
// update then asks the system loader for it twice (GetModuleHandleA and
// LoadLibraryA, or their dlopen forms) and does not find it, a search of the
// loader's folders. "sound_present" has the tests' GaugeSound where the
// loader looks, so that those lookups find it loaded: the rest of the frame,
// the panel's own work.
enum class sound { absent, present };

std::optional<gauge_test::sound_fixture> sound_library(sound s) {
    using library = std::optional<gauge_test::sound_fixture>;
    return s == sound::present ? library(std::in_place, gauge_test::sound_variant::full) : library();
}

// Printed beside each figure: one frame's time at 18 frames per second.
void budget(benchmark::State& state) {
    state.counters["budget_ms"] = 1000.0 / 18.0;
}

// What the page is sent of a window after a frame: the parts that changed,
// encoded (as the server does, once for every client).
std::size_t sent(gauge_panel::encoded_window& encoded, const gauge_panel::panel& model) {
    encoded.update(model.windows()[0]);
    std::size_t bytes = 0;
    if (encoded.patch)
        for (const auto& part : encoded.patch->parts) bytes += part.png_base64.size();
    return bytes;
}

// Every needle moving each frame: every gauge drawn again where its needles
// were and are, and those parts encoded.
void BM_PanelFrameAllDrawnAndEncoded(benchmark::State& state, sound s) {
    const auto library = sound_library(s);
    auto model = default_panel();
    gauge_panel::encoded_window encoded;
    double reading = 500.0;
    for (auto _ : state) {
        reading = reading > 740.0 ? 500.0 : reading + 1.0;
        for (const auto& variable : model.variables())
            model.set_variable(variable.token, variable.low + (variable.high - variable.low) * (reading - 500.0) / 240.0);
        model.frame();
        benchmark::DoNotOptimize(sent(encoded, model));
    }
    budget(state);
}
BENCHMARK_CAPTURE(BM_PanelFrameAllDrawnAndEncoded, sound_absent, sound::absent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PanelFrameAllDrawnAndEncoded, sound_present, sound::present)->Unit(benchmark::kMillisecond);

// One needle moving each frame (the first variable a needle shows, swept
// over its slider's range): that gauge drawn again, its place in the window
// laid out anew and encoded.
void BM_PanelFrameOneNeedleMoving(benchmark::State& state, sound s) {
    const auto library = sound_library(s);
    auto model = default_panel();
    gauge_panel::encoded_window encoded;
    const auto& variables = model.variables();
    const auto moved = std::find_if(variables.begin(), variables.end(), [](const gauge_panel::host_variable& v) {
        return std::any_of(v.readers.begin(), v.readers.end(),
                           [](const std::string& reader) { return reader.ends_with(" needle"); });
    });
    if (moved == variables.end()) {
        std::fprintf(stderr, "panel_bench: no gauge of the default panel has a needle on a variable\n");
        std::exit(2);
    }
    const double step = (moved->high - moved->low) / 240.0;
    double reading = moved->low;
    for (auto _ : state) {
        reading = reading + step > moved->high ? moved->low : reading + step;
        model.set_variable(moved->token, reading);
        model.frame();
        benchmark::DoNotOptimize(sent(encoded, model));
    }
    budget(state);
}
BENCHMARK_CAPTURE(BM_PanelFrameOneNeedleMoving, sound_absent, sound::absent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PanelFrameOneNeedleMoving, sound_present, sound::present)->Unit(benchmark::kMillisecond);

// Nothing changed: the host's frame of every gauge and the comparison of
// its values with the last frame's; nothing is drawn or encoded.
void BM_PanelFrameNothingChanged(benchmark::State& state, sound s) {
    const auto library = sound_library(s);
    auto model = default_panel();
    model.frame();
    for (auto _ : state) model.frame();
    budget(state);
}
BENCHMARK_CAPTURE(BM_PanelFrameNothingChanged, sound_absent, sound::absent)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PanelFrameNothingChanged, sound_present, sound::present)->Unit(benchmark::kMicrosecond);

// The parts: the whole window's PNG alone (what a page that connects is
// sent first).
void BM_PanelWindowPng(benchmark::State& state) {
    auto model = default_panel();
    for (auto _ : state) benchmark::DoNotOptimize(gauge_png::encode_png(model.windows()[0].picture));
    budget(state);
}
BENCHMARK(BM_PanelWindowPng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
