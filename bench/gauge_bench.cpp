// What the modules cost the host, measured on the Linux modules:
//   - every value callback per call, called through its element record as
//     the host calls it, beside a baseline that does the same work inline
//     (the source variable written, IMAGE_USE_BRIGHT set, the gauge's
//     arithmetic on the same readings), so each callback's cost is a ratio
//     measured in one run;
//   - the gauge service handler per PANEL_SERVICE_PRE_UPDATE, with GaugeSound
//     loaded and without it, and per PANEL_SERVICE_PRE_DRAW, through the host
//     library and called directly beside the same handler as a plain C
//     switch (plain_switch.c).
// After the benchmarks' own report comes a table of the ratios.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model_baseline.h"
#include "models/gauge_models.h"
#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;
using gauge_test::sound_fixture;
using gauge_test::sound_variant;

using gauge_bench::input_mask;
using gauge_bench::source_of;
const std::vector<double>& inputs = gauge_bench::inputs();

// A lean host for the benchmarks: lookup_var answers from a switch and
// trigger_key_event records nothing, so that what is measured is the module.
UINT32 GAUGE_CALL lean_trigger_key_event(ID32, UINT32) {
    return 0;
}
// Every module variable reads 20 (a gate opens at 10, say): the models'
// baselines are told the same.
constexpr double lean_module_var_value = 20.0;
void GAUGE_CALL lean_lookup_var(MODULE_VAR* module_var) {
    module_var->var_value = lean_module_var_value;
}

// As the host asks for a value: the source variable refreshed, then the
// callback through the element record.
inline double host_call(ELEMENT_HEADER* element) {
    if (element->element_type == ELEMENT_TYPE_NEEDLE) {
        auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(element);
        return needle->callback(needle);
    }
    auto* icon = reinterpret_cast<ELEMENT_ICON*>(element);
    return icon->callback(icon);
}

// PANEL_SERVICE_PRE_DRAW after the first draw, the handler called through
// its pointer as the host calls it, without the host library's own work.
void time_direct_draws(benchmark::State& state, gauge_service_fn handler, GAUGEHDR* gauge) {
    benchmark::DoNotOptimize(handler);
    for (auto _ : state) handler(gauge, PANEL_SERVICE_PRE_DRAW, 0);
}

struct loaded_gauge {
    std::unique_ptr<gauge_module> module;
    std::vector<ELEMENT_HEADER*> drawn;
};

// Keeps each benchmark's time per call: the median of its repetitions when
// it is repeated, else its one run.
class collecting_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                nanoseconds[name] = run.GetAdjustedCPUTime();
                medians[name] = true;
            } else if (run.run_type == Run::RT_Iteration && !medians[name]) {
                nanoseconds[name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
    std::map<std::string, bool> medians;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    sound_fixture sound(sound_variant::full);
    panel_host host;
    std::vector<loaded_gauge> gauges;
    struct pair_names {
        std::string callback, baseline;
    };
    std::vector<pair_names> pairs;
    std::vector<std::string> draw_names;  // each module's handler called directly
    static PANELS lean_panels = *host.panels();
    lean_panels.trigger_key_event = lean_trigger_key_event;
    lean_panels.lookup_var = lean_lookup_var;

    for (const std::string& name : gauge_test::built_modules()) {
        loaded_gauge& gauge = gauges.emplace_back();
        gauge.module = std::make_unique<gauge_module>(gauge_test::load(host, name));
        gauge_module* module = gauge.module.get();
        for (ELEMENT_HEADER* element : module->elements())
            if (element->element_type == ELEMENT_TYPE_NEEDLE || element->element_type == ELEMENT_TYPE_ICON)
                gauge.drawn.push_back(element);
        module->import_table().panels_entry.panels = &lean_panels;
        module->initialize();
        module->update();
        module->draw();

        for (std::size_t e = 0; e < gauge.drawn.size(); ++e) {
            ELEMENT_HEADER* element = gauge.drawn[e];
            const std::string label = name + "/element" + std::to_string(e + 1);
            pairs.push_back({label + "/callback", label + "/inline"});
            benchmark::RegisterBenchmark(pairs.back().callback.c_str(), [element](benchmark::State& state) {
                MODULE_VAR& var = source_of(element);
                std::size_t i = 0;
                for (auto _ : state) {
                    var.var_value = inputs[i++ & input_mask];
                    benchmark::DoNotOptimize(host_call(element));
                }
            })->Unit(benchmark::kNanosecond);
            if (const auto baseline = gauge_model::baseline_of(name))
                baseline({pairs.back().baseline, element, e + 1, lean_module_var_value});
        }

        benchmark::RegisterBenchmark((name + "/update/with_sound").c_str(), [module](
                                                                                benchmark::State& state) {
            for (auto _ : state) module->update();
        })->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark((name + "/update/without_sound").c_str(), [module](
                                                                                   benchmark::State& state) {
            // Looked for where it is not, the library can be neither found
            // nor loaded: every update tries both, as without GaugeSound.
            const std::string found_in = std::getenv("GAUGE_LIBRARY_DIR");
            gauge_host::sound::set_library_dir("/nonexistent/gauge-sound");
            for (auto _ : state) module->update();
            gauge_host::sound::set_library_dir(found_in);
        })->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark((name + "/draw").c_str(), [module](benchmark::State& state) {
            for (auto _ : state) module->draw();
        })->Unit(benchmark::kNanosecond);
        draw_names.push_back(name + "/draw/direct");
        benchmark::RegisterBenchmark(draw_names.back().c_str(), [module](benchmark::State& state) {
            time_direct_draws(state, module->gauge().gauge_callback, &module->gauge());
        })->Unit(benchmark::kNanosecond);
    }

    // The floor: the least callback there is, in a library of its own, on a
    // needle record of the same shape.
    void* minimal_library = dlopen(GAUGE_BENCH_MINIMAL, RTLD_NOW | RTLD_LOCAL);
    static ELEMENT_NEEDLE minimal_needle{};
    if (minimal_library != nullptr) {
        minimal_needle.header.element_type = ELEMENT_TYPE_NEEDLE;
        minimal_needle.callback =
            reinterpret_cast<needle_value_fn>(dlsym(minimal_library, "minimal_callback"));
        if (minimal_needle.callback != nullptr)
            benchmark::RegisterBenchmark("minimal/element1/callback", [](benchmark::State& state) {
                std::size_t i = 0;
                for (auto _ : state) {
                    minimal_needle.source_var.var_value = inputs[i++ & input_mask];
                    benchmark::DoNotOptimize(host_call(&minimal_needle.header));
                }
            })->Unit(benchmark::kNanosecond);
    }

    // The same handler as a plain C switch, in a library of its own, called
    // the same way.
    void* plain_library = dlopen(GAUGE_BENCH_PLAIN_SWITCH, RTLD_NOW | RTLD_LOCAL);
    static ELEMENT_HEADER* no_element = nullptr;
    static GAUGEHDR plain_gauge{};
    plain_gauge.elements_list = &no_element;
    const std::string plain_draw = "plain_switch/draw/direct";
    if (plain_library != nullptr) {
        const auto plain = reinterpret_cast<gauge_service_fn>(dlsym(plain_library, "plain_service_handler"));
        if (plain != nullptr) {
            plain(&plain_gauge, PANEL_SERVICE_PRE_INITIALIZE, 0);
            plain(&plain_gauge, PANEL_SERVICE_PRE_DRAW, 0);
            benchmark::RegisterBenchmark(plain_draw.c_str(), [plain](benchmark::State& state) {
                time_direct_draws(state, plain, &plain_gauge);
            })->Unit(benchmark::kNanosecond);
        }
    }

    collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto floor = reporter.nanoseconds.find("minimal/element1/callback");
    if (floor != reporter.nanoseconds.end())
        std::printf("\nthe least callback there is, called the same way: %.2f ns\n", floor->second);
    std::printf("\n%-38s %12s %12s %8s\n", "value callback", "call (ns)", "inline (ns)", "ratio");
    int over = 0, shown = 0;
    for (const pair_names& pair : pairs) {
        const auto call = reporter.nanoseconds.find(pair.callback);
        const auto inline_ = reporter.nanoseconds.find(pair.baseline);
        if (call == reporter.nanoseconds.end() || inline_ == reporter.nanoseconds.end()) continue;
        const double ratio = call->second / inline_->second;
        over += ratio > 2.0 ? 1 : 0;
        ++shown;
        const std::string label =
            pair.callback.substr(0, pair.callback.size() - std::string("/callback").size());
        std::printf("%-38s %12.2f %12.2f %7.2fx%s\n", label.c_str(), call->second, inline_->second, ratio,
                    ratio > 2.0 ? "  over 2x" : "");
    }
    std::printf("%d of %d callbacks within 2x of their inline baseline\n", shown - over, shown);
    if (const auto floor_draw = reporter.nanoseconds.find(plain_draw);
        floor_draw != reporter.nanoseconds.end()) {
        std::printf("\n%-38s %12s %8s\n", "PANEL_SERVICE_PRE_DRAW, handler called", "ns/call", "ratio");
        std::printf("%-38s %12.2f %7.2fx\n", "plain C switch", floor_draw->second, 1.0);
        for (const std::string& name : draw_names) {
            const auto draw = reporter.nanoseconds.find(name);
            if (draw == reporter.nanoseconds.end()) continue;
            std::printf("%-38s %12.2f %7.2fx\n", name.substr(0, name.find('/')).c_str(), draw->second,
                        draw->second / floor_draw->second);
        }
    }
    for (loaded_gauge& gauge : gauges) gauge.module->kill();
    if (minimal_library != nullptr) dlclose(minimal_library);
    if (plain_library != nullptr) dlclose(plain_library);
    return 0;
}
