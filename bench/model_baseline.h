// The inline baseline of a value callback: the same host-side work (the
// source variable written, IMAGE_USE_BRIGHT set) and the gauge's arithmetic
// as its fuzz model states it, compiled into the loop. Included by
// gauges/<module>/fuzz/model.cpp when the benchmarks build it
// (GAUGE_MODEL_BASELINES), so that each model's value() is instantiated,
// and inlined, in its own file.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "models/gauge_models.h"
#include "runtime/host_records.h"

namespace gauge_bench {

// Readings spread over and beyond every gauge's scale, NaN and infinities
// included, in an order the branch predictor cannot learn in one pass.
inline const std::vector<double>& inputs() {
    static const std::vector<double> values = [] {
        std::vector<double> v;
        std::uint32_t seed = 12345;
        const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), -0.0};
        for (int i = 0; i < 256; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double unit = (seed >> 8) / double(1 << 24);  // 0 to 1
            const double scales[] = {10.0, 1000.0, 10000.0, 20000.0};
            v.push_back(i % 37 == 0 ? specials[(i / 37) % 4] : (unit - 0.1) * scales[i % 4]);
        }
        return v;
    }();
    return values;
}
inline constexpr std::size_t input_mask = 255;

// The element's source variable, whichever kind it is.
inline MODULE_VAR& source_of(ELEMENT_HEADER* element) {
    return element->element_type == ELEMENT_TYPE_NEEDLE
               ? reinterpret_cast<ELEMENT_NEEDLE*>(element)->source_var
               : reinterpret_cast<ELEMENT_ICON*>(element)->source_var;
}

// A model made afresh for each run, as the gauge after its first draw: its
// load values, its first-draw actions, its module variables read.
template <typename Model>
void register_model_baseline(const gauge_model::baseline_request& request) {
    benchmark::RegisterBenchmark(request.name.c_str(), [request](benchmark::State& state) {
        MODULE_VAR& var = source_of(request.element);
        const std::vector<double>& values = inputs();
        Model model;
        model.load();
        model.first_draw();
        for (std::size_t i = 0; i < model.decl().module_vars.size(); ++i)
            model.module_var(i, request.module_var_value);
        std::size_t i = 0;
        for (auto _ : state) {
            var.var_value = values[i++ & input_mask];
            request.element->image_flags |= IMAGE_USE_BRIGHT;
            // The model's state is loaded afresh each time, as a callback
            // loads its module's.
            benchmark::DoNotOptimize(&model);
            benchmark::DoNotOptimize(model.Model::value(request.index, var.var_value));
        }
    })->Unit(benchmark::kNanosecond);
}

}  // namespace gauge_bench
