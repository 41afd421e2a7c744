// What one frame of the whole panel costs (gauge-panel's default panel, all
// seven gauges): the frame as the host runs it (PANEL_SERVICE_PRE_UPDATE,
// every value, PANEL_SERVICE_PRE_DRAW), the drawing, scaling and laying out
// of each gauge, and the window's PNG as the page is sent it. "budget" is
// the share of one frame at 18 frames per second (1000/18 ms).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "panel.h"
#include "panel_file.h"
#include "tools/common/png.h"
#include "window_pictures.h"
#include "support/test_support.h"

namespace {

gauge_panel::panel default_panel() {
    return gauge_panel::panel(gauge_panel::read_panel_file(GAUGE_PANEL_FILE),
                              gauge_test::module_path("VK_M362TempOlio").parent_path());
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
void BM_PanelFrameAllDrawnAndEncoded(benchmark::State& state) {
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
BENCHMARK(BM_PanelFrameAllDrawnAndEncoded)->Unit(benchmark::kMillisecond);

// One needle moving each frame (the oil temperature): that gauge drawn
// again, its place in the window laid out anew and encoded.
void BM_PanelFrameOneNeedleMoving(benchmark::State& state) {
    auto model = default_panel();
    gauge_panel::encoded_window encoded;
    double reading = 500.0;
    for (auto _ : state) {
        reading = reading > 740.0 ? 500.0 : reading + 1.0;
        model.set_variable(561, reading);
        model.frame();
        benchmark::DoNotOptimize(sent(encoded, model));
    }
    budget(state);
}
BENCHMARK(BM_PanelFrameOneNeedleMoving)->Unit(benchmark::kMillisecond);

// Nothing changed: the host's frame of every gauge and the comparison of
// its values with the last frame's; nothing is drawn or encoded.
void BM_PanelFrameNothingChanged(benchmark::State& state) {
    auto model = default_panel();
    model.frame();
    for (auto _ : state) model.frame();
    budget(state);
}
BENCHMARK(BM_PanelFrameNothingChanged)->Unit(benchmark::kMicrosecond);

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
