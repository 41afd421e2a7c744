/*
 * Loads a gauge module into a fresh panel host, sets the scenario's token values before each frame
 * and gathers what every valued element returned. The overload without a scenario parses one from
 * the module's built-in facts, throws if there are no flight lines, and passes it to the other.
 */
#include "support/flight.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "builtin_facts.h"
#include "host/render.h"
#include "support/test_support.h"
#include "tools/common/scenario.h"

namespace gauge_test {

std::map<int, shown> fly(std::string_view module) {
    const gauge_facts::gauge* facts = gauge_facts::builtin_find(module);
    if (facts == nullptr || facts->flight.empty())
        throw std::runtime_error("gauges/" + std::string(module) + "/facts.txt has no flight lines");
    return fly(module, gauge_scenario::parse_scenario(gauge_facts::flight({*facts}), facts->file));
}

std::map<int, shown> fly(std::string_view module, const gauge_scenario::scenario& flight) {
    gauge_host::panel_host host;
    gauge_host::gauge_module gauge = load(host, module);
    gauge.initialize();
    std::map<int, shown> result;
    // The loop includes both ends: a 2-second flight runs frames 0 to 36, so at(2.0) still finds
    // its entry.
    const int frames = static_cast<int>(flight.duration() * flight_frames_per_second);
    for (int frame = 0; frame <= frames; ++frame) {
        for (const gauge_scenario::token_value& v : flight.values_at(frame / flight_frames_per_second))
            host.set(v.token, v.value);
        const gauge_render::element_values values = gauge_render::run_frame(gauge);
        int n = 0;
        for (ELEMENT_HEADER* element : gauge.elements()) {
            const auto value = values.find(element);
            if (value == values.end()) continue;
            // Elements without a value take no number, so the keys run from 1 without gaps.
            shown& s = result[++n];
            const double v = value->second;
            // Without this seed the zero defaults would leak into the extremes: a needle moving
            // between 5 and 9 would report a least of 0.
            if (frame == 0) s.first = s.least = s.most = v;
            if (s.steps.empty() || s.steps.back() != v) s.steps.push_back(v);
            s.least = std::min(s.least, v);
            s.most = std::max(s.most, v);
            s.last = v;
            s.by_frame.push_back(v);
        }
    }
    gauge.kill();
    return result;
}

}  // namespace gauge_test
