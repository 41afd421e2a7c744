#include "variables.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace gauge_panel {
namespace {

constexpr double rankine_per_celsius = 1.8;

// What the gauges' documentation says about the variables they read.
constexpr variable_description descriptions[] = {
    {.token = 303, .meaning = "fuel quantity, right tank", .unit = "US gallons", .scale = 3.785},
    {.token = 304, .meaning = "fuel quantity, left tank", .unit = "US gallons", .scale = 3.785},
    {.token = 328,
     .meaning = "flap handle position (detents 0, 5461, 10922, 16384)",
     .unit = "0 to 16384",
     .fixed_range = true,
     .low = 0.0,
     .high = 16384.0},
    {.token = 341,
     .meaning = "cylinder-head gauge's fall-back reading, shown as it is while 390 reads below 10",
     .unit = "degrees Celsius on the dial"},
    {.token = 351,
     .meaning = "accelerometer input; the needle moves a fiftieth of the way toward it per frame",
     .unit = "dial units, 644 on the 2 mark"},
    {.token = 390,
     .meaning = "cylinder-head gauge's gate: below 10 the needle shows 341 instead of 415",
     .unit = "",
     .fixed_range = true,
     .low = 0.0,
     .high = 20.0},
    {.token = 415,
     .meaning = "cylinder-head temperature",
     .unit = "degrees Rankine",
     .scale = 1.0 / rankine_per_celsius,
     .offset = -273.0},
    {.token = 425, .meaning = "fuel pressure; the dial shows it divided by 100", .unit = "", .scale = 0.01},
    {.token = 561,
     .meaning = "oil temperature",
     .unit = "degrees Rankine",
     .scale = 1.0 / rankine_per_celsius,
     .offset = -273.0},
};

struct extent {
    double low, high;
};

void widen(std::optional<extent>& into, double value) {
    if (!std::isfinite(value)) return;
    if (!into) {
        into = extent{value, value};
        return;
    }
    if (value < into->low) into->low = value;
    if (value > into->high) into->high = value;
}

void add_table(std::optional<extent>& into, const ELEMENT_NEEDLE& needle) {
    if (needle.nonlinearity == nullptr) return;
    for (UINT32 i = 0; i < needle.nonlinearity_points; ++i) widen(into, needle.nonlinearity[i].value);
}

struct reading {
    host_variable variable;
    std::optional<extent> dial;    // on the dials that show it, in dial units
    std::optional<extent> frames;  // an icon's frames
};

}  // namespace

const variable_description* describe(ID32 token) {
    for (const variable_description& entry : descriptions)
        if (entry.token == token) return &entry;
    return nullptr;
}

std::vector<host_variable> find_variables(const std::vector<gauge_reads>& gauges) {
    std::map<ID32, reading> found;
    auto entry = [&found](ID32 token) -> reading& {
        reading& r = found[token];
        r.variable.token = token;
        return r;
    };
    for (const gauge_reads& gauge : gauges) {
        for (ELEMENT_HEADER* element : gauge.module->elements()) {
            if (element->element_type == ELEMENT_TYPE_NEEDLE) {
                const auto& needle = *reinterpret_cast<const ELEMENT_NEEDLE*>(element);
                if (needle.source_var.id == 0) continue;
                reading& r = entry(needle.source_var.id);
                r.variable.readers.push_back(gauge.gauge + " needle");
                add_table(r.dial, needle);
            } else if (element->element_type == ELEMENT_TYPE_ICON) {
                const auto& icon = *reinterpret_cast<const ELEMENT_ICON*>(element);
                if (icon.source_var.id == 0) continue;
                reading& r = entry(icon.source_var.id);
                r.variable.readers.push_back(gauge.gauge + " icon");
                if (icon.frame_count > 0) {
                    widen(r.frames, 0.0);
                    widen(r.frames, icon.frame_count - 1.0);
                }
            }
        }
        for (const ID32 token : gauge.looked_up) {
            reading& r = entry(token);
            const std::string reader = gauge.gauge + " module variable";
            if (std::find(r.variable.readers.begin(), r.variable.readers.end(), reader) !=
                r.variable.readers.end())
                continue;
            r.variable.readers.push_back(reader);
            r.variable.module_variable = true;
            // What the gauge's needles show, whichever variable feeds them.
            for (ELEMENT_HEADER* element : gauge.module->elements())
                if (element->element_type == ELEMENT_TYPE_NEEDLE)
                    add_table(r.dial, *reinterpret_cast<const ELEMENT_NEEDLE*>(element));
        }
    }

    std::vector<host_variable> variables;
    for (auto& [token, r] : found) {
        host_variable variable = std::move(r.variable);
        const variable_description* description = describe(token);
        if (description != nullptr) {
            variable.meaning = description->meaning;
            variable.unit = description->unit;
        }
        if (description != nullptr && description->fixed_range) {
            variable.low = description->low;
            variable.high = description->high;
        } else if (r.dial || r.frames) {
            const extent dial = r.dial ? *r.dial : *r.frames;
            double low = dial.low, high = dial.high;
            if (description != nullptr && r.dial) {
                // Back through the conversion: variable = (dial - offset) / scale.
                low = (dial.low - description->offset) / description->scale;
                high = (dial.high - description->offset) / description->scale;
                if (high < low) std::swap(low, high);
            }
            const double margin = high > low ? (high - low) / 10.0 : 1.0;
            variable.low = r.frames && !r.dial ? low : low - margin;
            variable.high = r.frames && !r.dial ? high : high + margin;
        }
        variables.push_back(std::move(variable));
    }
    return variables;
}

}  // namespace gauge_panel
