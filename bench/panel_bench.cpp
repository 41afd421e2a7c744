// What one frame of the whole panel costs (gauge-panel's default panel, all
// seven gauges): the frame as the host runs it (PANEL_SERVICE_PRE_UPDATE,
// every value, PANEL_SERVICE_PRE_DRAW), the drawing, scaling and laying out
// of each gauge, and the window's PNG as the page is sent it. "budget" is
// the share of one frame at 18 frames per second (1000/18 ms).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "panel.h"
#include "panel_file.h"
#include "png_codec.h"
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

// Every gauge drawn again and the window encoded, whatever changed: the
// most a frame costs.
void BM_PanelFrameAllDrawnAndEncoded(benchmark::State& state) {
    auto model = default_panel();
    for (auto _ : state) {
        model.frame(true);
        benchmark::DoNotOptimize(gauge_panel::encode_png(model.windows()[0].picture));
    }
    budget(state);
}
BENCHMARK(BM_PanelFrameAllDrawnAndEncoded)->Unit(benchmark::kMillisecond);

// One needle moving each frame (the oil temperature): that gauge drawn
// again, the window laid out and encoded.
void BM_PanelFrameOneNeedleMoving(benchmark::State& state) {
    auto model = default_panel();
    double reading = 500.0;
    for (auto _ : state) {
        reading = reading > 740.0 ? 500.0 : reading + 1.0;
        model.set_variable(561, reading);
        model.frame();
        benchmark::DoNotOptimize(gauge_panel::encode_png(model.windows()[0].picture));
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

// The parts: the window's PNG alone.
void BM_PanelWindowPng(benchmark::State& state) {
    auto model = default_panel();
    for (auto _ : state) benchmark::DoNotOptimize(gauge_panel::encode_png(model.windows()[0].picture));
    budget(state);
}
BENCHMARK(BM_PanelWindowPng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
