// What one frame of the whole panel costs (gauge-panel's default panel, every
// gauge of the build): the frame as the host runs it (PANEL_SERVICE_PRE_UPDATE,
// every value, PANEL_SERVICE_PRE_DRAW), the drawing, scaling and laying out
// of each gauge, and the window's PNG as the page is sent it. "budget" is
// the share of one frame at 18 frames per second (1000/18 ms).
//
// The LargePanel cases run the same frames on a panel the size of an
// aircraft's (large_panel.h: copies of every gauge of the build over several
// windows and virtual-cockpit surfaces). Their counters say what the panel
// held: "gauge_lines" the panel file's gauge lines, "gauges_run" those the
// panel runs (a reader that skips the surfaces' sections runs fewer),
// "pictures" its windows and surfaces. Every moving case also counts
// "gauges_drawn": the fewest gauges one of its frames draws again.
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
#include <vector>

#include "builtin_facts.h"
#include "compose.h"
#include "host/module_call.h"
#include "large_panel.h"
#include "panel.h"
#include "panel_file.h"
#include "support/test_support.h"
#include "tools/common/png.h"
#include "window_pictures.h"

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

// The generated panel of an aircraft's size, run the same way.
const gauge_bench::large_panel_shape large_shape;

gauge_panel::panel large_panel() {
    gauge_host::catch_faults(1000);
    return gauge_panel::panel(
        gauge_panel::parse_panel_text(gauge_bench::large_panel_text(gauge_facts::builtin(), large_shape),
                                      "the large panel"),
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

// What the page is sent after a frame: of each window and surface, the
// parts that changed, encoded (as the server does, once for every client,
// the windows side by side).
class page_pictures {
public:
    explicit page_pictures(const gauge_panel::panel& model) : encoded_(model.windows().size()) {}
    std::size_t sent(const gauge_panel::panel& model) {
        std::vector<std::uint64_t> before;
        for (const auto& encoded : encoded_) before.push_back(encoded.version);
        gauge_panel::update_all(encoded_, model.windows(), encoders_);
        std::size_t bytes = 0;
        for (std::size_t w = 0; w < encoded_.size(); ++w)
            if (encoded_[w].version != before[w] && encoded_[w].patch)
                for (const auto& part : encoded_[w].patch->parts) bytes += part.png_base64.size();
        return bytes;
    }

private:
    std::vector<gauge_panel::encoded_window> encoded_;
    gauge_panel::worker_pool encoders_;
};

// What a panel holds, as the large panel's counters.
void panel_counters(benchmark::State& state, const gauge_panel::panel& model) {
    state.counters["gauge_lines"] = large_shape.gauges;
    state.counters["gauges_run"] = static_cast<double>(
        std::count_if(model.gauges().begin(), model.gauges().end(),
                      [](const gauge_panel::placed_gauge& gauge) { return gauge.stopped.empty(); }));
    state.counters["pictures"] = static_cast<double>(model.windows().size());
}

// Where the sliders stand at frame `n`: to and fro between two tenths and
// eight tenths of their range, 120 frames each way, so that no needle rests
// at an end of its travel and each frame's reading differs from the last.
double sweep(int n) {
    const int p = n % 240;
    return 0.2 + 0.6 * (p < 120 ? p : 240 - p) / 120.0;
}

// The fewest gauges `step` (a change of variables and a frame) draws again
// in a dozen frames: those whose values it changed.
template <class Step>
int gauges_drawn(const gauge_panel::panel& model, Step step) {
    int fewest = static_cast<int>(model.gauges().size());
    for (int frame = 0; frame < 12; ++frame) {
        std::vector<gauge_render::element_values> before;
        for (const auto& gauge : model.gauges()) before.push_back(gauge.values);
        step();
        int drawn = 0;
        for (std::size_t i = 0; i < before.size(); ++i) drawn += model.gauges()[i].values != before[i];
        fewest = std::min(fewest, drawn);
    }
    return fewest;
}

// Every needle moving each frame: every variable the panel's gauges read
// changed (each swept over its slider's range), so every gauge is drawn
// again where its needles were and are, laid out and those parts encoded.
void every_needle_moving(benchmark::State& state, gauge_panel::panel& model) {
    page_pictures page(model);
    int frame = 0;
    const auto step = [&] {
        const double at = sweep(++frame);
        for (const auto& variable : model.variables())
            model.set_variable(variable.token, variable.low + (variable.high - variable.low) * at);
        model.frame();
        return page.sent(model);
    };
    const int drawn = gauges_drawn(model, step);
    for (auto _ : state) benchmark::DoNotOptimize(step());
    state.counters["gauges_drawn"] = drawn;
    budget(state);
}

void BM_PanelFrameAllDrawnAndEncoded(benchmark::State& state, sound s) {
    const auto library = sound_library(s);
    auto model = default_panel();
    every_needle_moving(state, model);
}
BENCHMARK_CAPTURE(BM_PanelFrameAllDrawnAndEncoded, sound_absent, sound::absent)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PanelFrameAllDrawnAndEncoded, sound_present, sound::present)
    ->Unit(benchmark::kMillisecond);

void BM_LargePanelFrameAllMoving(benchmark::State& state, sound s) {
    const auto library = sound_library(s);
    auto model = large_panel();
    every_needle_moving(state, model);
    panel_counters(state, model);
}
BENCHMARK_CAPTURE(BM_LargePanelFrameAllMoving, sound_absent, sound::absent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargePanelFrameAllMoving, sound_present, sound::present)->Unit(benchmark::kMillisecond);

// One needle moving each frame (the first variable a needle shows, swept
// as above): that gauge drawn again, its place in the window
// laid out anew and encoded. On the large panel the variable moves the same
// needle on every copy of its gauge ("gauges_drawn" says how many).
void one_needle_moving(benchmark::State& state, gauge_panel::panel& model, const char* which) {
    page_pictures page(model);
    const auto& variables = model.variables();
    const auto moved =
        std::find_if(variables.begin(), variables.end(), [](const gauge_panel::host_variable& v) {
            return std::any_of(v.readers.begin(), v.readers.end(), [](const std::string& reader) {
                // "MODULE needle", or "MODULE needle (N placed)"
                return reader.ends_with(" needle") || reader.find(" needle (") != std::string::npos;
            });
        });
    if (moved == variables.end()) {
        std::fprintf(stderr, "panel_bench: no gauge of %s has a needle on a variable\n", which);
        std::exit(2);
    }
    int frame = 0;
    const auto step = [&] {
        model.set_variable(moved->token, moved->low + (moved->high - moved->low) * sweep(++frame));
        model.frame();
        return page.sent(model);
    };
    const int drawn = gauges_drawn(model, step);
    for (auto _ : state) benchmark::DoNotOptimize(step());
    state.counters["gauges_drawn"] = drawn;
    budget(state);
}

void BM_PanelFrameOneNeedleMoving(benchmark::State& state, sound s) {
    const auto library = sound_library(s);
    auto model = default_panel();
    one_needle_moving(state, model, "the default panel");
}
BENCHMARK_CAPTURE(BM_PanelFrameOneNeedleMoving, sound_absent, sound::absent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PanelFrameOneNeedleMoving, sound_present, sound::present)->Unit(benchmark::kMillisecond);

void BM_LargePanelFrameOneNeedleMoving(benchmark::State& state, sound s) {
    const auto library = sound_library(s);
    auto model = large_panel();
    one_needle_moving(state, model, "the large panel");
    panel_counters(state, model);
}
BENCHMARK_CAPTURE(BM_LargePanelFrameOneNeedleMoving, sound_absent, sound::absent)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargePanelFrameOneNeedleMoving, sound_present, sound::present)
    ->Unit(benchmark::kMillisecond);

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

void BM_LargePanelFrameNothingChanged(benchmark::State& state, sound s) {
    const auto library = sound_library(s);
    auto model = large_panel();
    model.frame();
    for (auto _ : state) model.frame();
    panel_counters(state, model);
    budget(state);
}
BENCHMARK_CAPTURE(BM_LargePanelFrameNothingChanged, sound_absent, sound::absent)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LargePanelFrameNothingChanged, sound_present, sound::present)
    ->Unit(benchmark::kMicrosecond);

// The parts: the whole window's PNG alone (what a page that connects is
// sent first).
void BM_PanelWindowPng(benchmark::State& state) {
    auto model = default_panel();
    for (auto _ : state) benchmark::DoNotOptimize(gauge_png::encode_png(model.windows()[0].picture));
    budget(state);
}
BENCHMARK(BM_PanelWindowPng)->Unit(benchmark::kMillisecond);

// The default window's picture over and over, `width` x `height`.
gauge_render::image tiled_window(const gauge_panel::panel& model, int width, int height) {
    const gauge_render::image& window = model.windows()[0].picture;
    gauge_render::image tiled{width, height, std::vector<gauge_render::rgba>(std::size_t(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            tiled.pixels[std::size_t(y) * width + x] = window.at(x % window.width, y % window.height);
    return tiled;
}

// Pictures past a buffer the reuse pools keep for the next
// (tools/common/reuse_pool.h): a window's PNG at 2560 x 1440, whose rows and
// stream are fresh memory each time, and a face of 300 x 300 scaled to
// 1200 x 1200, whose rows are made in bands within one buffer.
void BM_LargeWindowPng(benchmark::State& state) {
    const auto model = default_panel();
    const gauge_render::image window = tiled_window(model, 2560, 1440);
    for (auto _ : state) benchmark::DoNotOptimize(gauge_png::encode_png(window));
    budget(state);
}
BENCHMARK(BM_LargeWindowPng)->Unit(benchmark::kMillisecond);

void BM_LargeGaugeScaled(benchmark::State& state) {
    const auto model = default_panel();
    const gauge_render::image face = tiled_window(model, 300, 300);
    const gauge_panel::scaler scale(300, 300, 1200, 1200);
    for (auto _ : state) benchmark::DoNotOptimize(scale(face));
    budget(state);
}
BENCHMARK(BM_LargeGaugeScaled)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
