/*
 * Gathers, by token, who reads each host variable and how far its values reach, then turns each
 * record into a host_variable. find_variables first walks the placements in panel order, filling
 * one reading per token from needles, icons and looked-up tokens; the order matters, since the
 * first module with facts of a token supplies its meaning and range. A second pass settles the
 * slider's range: facts first, then dial extents, then icon frames, else the defaults of
 * host_variable.
 */
#include "variables.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "builtin_facts.h"

namespace gauge_panel {
namespace {

struct extent {
    double low, high;
};

// Values that are not finite are passed over: a NaN taken first would stay, as no comparison with
// it is true, and an infinity would leave the slider no usable range.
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

// A gauge that reads a variable one way, and how many of its placements do.
struct reader {
    std::string name;  // "VK_Example needle"
    std::size_t placements = 0;
    std::size_t last = 0;  // the latest placement counted
};

// What the walk over the placements collects for one token. Dial and frames are kept apart because
// only a dial's range gets a margin.
struct reading {
    host_variable variable;
    std::vector<reader> readers;       // in panel order
    std::vector<std::string> modules;  // of the gauges that read it, in panel order
    std::optional<extent> dial;        // on the dials that show it, in dial units
    std::optional<extent> frames;      // an icon's frames
};

// What the first of `modules` that has facts of `token` says of it.
const gauge_facts::variable* described(const std::vector<std::string>& modules, ID32 token) {
    for (const std::string& module : modules)
        if (const gauge_facts::gauge* facts = gauge_facts::builtin_find(module); facts != nullptr)
            if (const gauge_facts::variable* v = facts->find(token); v != nullptr) return v;
    return nullptr;
}

}  // namespace

// Counts placement `placement` of the gauge as reading the variable the
// `name` way, once however many of its elements do.
void add_reader(reading& r, const std::string& name, std::size_t placement) {
    const auto known =
        std::find_if(r.readers.begin(), r.readers.end(), [&](const reader& x) { return x.name == name; });
    if (known == r.readers.end()) {
        r.readers.push_back({name, 1, placement});
    } else if (known->last != placement) {
        // Placements come in ascending order, so remembering the last one is enough: two needles
        // of placement 3 on one variable count once, and placement 5 then makes it two.
        ++known->placements;
        known->last = placement;
    }
}

std::vector<host_variable> find_variables(const std::vector<gauge_reads>& gauges) {
    std::map<ID32, reading> found;
    for (std::size_t placement = 0; placement < gauges.size(); ++placement) {
        const gauge_reads& gauge = gauges[placement];
        const std::string module = gauge.module->file().stem().string();
        // Finds or makes the token's record and notes the module once, so that modules keeps the
        // order in which described() later looks for facts.
        auto entry = [&found, &module](ID32 token) -> reading& {
            reading& r = found[token];
            r.variable.token = token;
            if (std::find(r.modules.begin(), r.modules.end(), module) == r.modules.end())
                r.modules.push_back(module);
            return r;
        };
        for (ELEMENT_HEADER* element : gauge.module->elements()) {
            if (element->element_type == ELEMENT_TYPE_NEEDLE) {
                const auto& needle = *reinterpret_cast<const ELEMENT_NEEDLE*>(element);
                if (needle.source_var.id == 0) continue;
                reading& r = entry(needle.source_var.id);
                add_reader(r, gauge.gauge + " needle", placement);
                add_table(r.dial, needle);
            } else if (element->element_type == ELEMENT_TYPE_ICON) {
                const auto& icon = *reinterpret_cast<const ELEMENT_ICON*>(element);
                if (icon.source_var.id == 0) continue;
                reading& r = entry(icon.source_var.id);
                add_reader(r, gauge.gauge + " icon", placement);
                if (icon.frame_count > 0) {
                    widen(r.frames, 0.0);
                    // Frames count from 0, so an icon of four gives 0 to 3.
                    widen(r.frames, icon.frame_count - 1.0);
                }
            }
        }
        for (const ID32 token : gauge.looked_up) {
            reading& r = entry(token);
            add_reader(r, gauge.gauge + " module variable", placement);
            r.variable.module_variable = true;
            // What the gauge's needles show, whichever variable feeds them.
            for (ELEMENT_HEADER* element : gauge.module->elements())
                if (element->element_type == ELEMENT_TYPE_NEEDLE)
                    add_table(r.dial, *reinterpret_cast<const ELEMENT_NEEDLE*>(element));
        }
    }

    std::vector<host_variable> variables;
    // The map is sorted by token, which gives the result its order.
    for (auto& [token, r] : found) {
        host_variable variable = std::move(r.variable);
        for (const reader& x : r.readers)
            variable.readers.push_back(
                x.placements > 1 ? x.name + " (" + std::to_string(x.placements) + " placed)" : x.name);
        if (const gauge_facts::variable* facts = described(r.modules, token); facts != nullptr) {
            variable.meaning = facts->meaning;
            variable.unit = facts->unit;
            variable.low = facts->low;
            variable.high = facts->high;
        } else if (r.dial || r.frames) {
            const extent dial = r.dial ? *r.dial : *r.frames;
            const double low = dial.low, high = dial.high;
            // A dial from 0 to 200 gets a margin of 20 and a slider from -20 to 220. A table whose
            // values are all 5 has no width, so the margin is 1 and the slider runs from 4 to 6.
            // Frames alone keep their exact limits.
            const double margin = high > low ? (high - low) / 10.0 : 1.0;
            variable.low = r.frames && !r.dial ? low : low - margin;
            variable.high = r.frames && !r.dial ? high : high + margin;
        }
        variables.push_back(std::move(variable));
    }
    return variables;
}

}  // namespace gauge_panel
