#include "memory_budget.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "panel.h"

namespace gauge_panel {
namespace {

constexpr std::uint64_t pixel_bytes = 4;

std::uint64_t megabytes(std::uint64_t bytes) {
    return (bytes + (1u << 20) - 1) >> 20;
}

struct cost {
    std::uint64_t bytes = 0;
    std::size_t window = 0;
    std::optional<std::size_t> gauge;  // nothing: the window itself
    int width = 0, height = 0;
};

// A window's picture size as the panel will make it, from its lines and its
// background's header.
std::pair<int, int> window_size(const window_layout& window, const std::filesystem::path& folder,
                                std::optional<std::pair<std::int64_t, std::int64_t>>& background) {
    if (!window.background.empty()) {
        try {
            background = bitmap_header_size(background_file(folder, window.background));
        } catch (const std::runtime_error&) {
            // It will not be read: its window's problem says why.
        }
        if (background && (background->first > max_panel_extent || background->second > max_panel_extent ||
                           background->first < 1 || background->second < 1))
            background.reset();
    }
    int width = 1, height = 1;
    for (const gauge_placement& g : window.gauges) {
        width = std::max(width, g.x + g.width.value_or(1));
        height = std::max(height, g.y + g.height.value_or(1));
    }
    if (window.kind == surface_kind::virtual_cockpit) {
        if (window.pixel_width && window.pixel_height) return {*window.pixel_width, *window.pixel_height};
        if (window.width && window.height) return {*window.width, *window.height};
        return {width, height};
    }
    if (window.width && window.height) return {*window.width, *window.height};
    if (window.width && background)
        return {*window.width,
                static_cast<int>(std::max<std::int64_t>(
                    1, *window.width * background->second / std::max<std::int64_t>(1, background->first)))};
    if (window.width) return {*window.width, height};
    if (background) return {static_cast<int>(background->first), static_cast<int>(background->second)};
    return {width, height};
}

}  // namespace

void apply_memory_budget(panel_layout& layout, std::uint64_t budget_bytes) {
    std::vector<cost> costs;
    std::uint64_t total = 0;
    for (std::size_t w = 0; w < layout.windows.size(); ++w) {
        const window_layout& window = layout.windows[w];
        std::optional<std::pair<std::int64_t, std::int64_t>> background;
        const auto [width, height] = window_size(window, layout.folder, background);
        std::uint64_t bytes = 2 * pixel_bytes * static_cast<std::uint64_t>(std::max(width, 1)) *
                              static_cast<std::uint64_t>(std::max(height, 1));
        if (background)  // read as it is, before it is scaled to the window
            bytes += 2 * pixel_bytes * static_cast<std::uint64_t>(background->first * background->second);
        costs.push_back({bytes, w, std::nullopt, width, height});
        total += bytes;
        for (std::size_t g = 0; g < window.gauges.size(); ++g) {
            const gauge_placement& placed = window.gauges[g];
            if (!placed.width) continue;  // its face's size, which its module's bitmaps bound
            const int gauge_width = *placed.width, gauge_height = placed.height.value_or(*placed.width);
            const std::uint64_t gauge_bytes = 2 * pixel_bytes * static_cast<std::uint64_t>(gauge_width) *
                                              static_cast<std::uint64_t>(gauge_height);
            costs.push_back({gauge_bytes, w, g, gauge_width, gauge_height});
            total += gauge_bytes;
        }
    }
    if (total <= budget_bytes) return;

    // The largest first, gauges before windows; a window's own cost comes
    // after its gauges', which go with it.
    std::vector<std::size_t> order(costs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (costs[a].gauge.has_value() != costs[b].gauge.has_value()) return costs[a].gauge.has_value();
        return costs[a].bytes > costs[b].bytes;
    });
    std::set<std::size_t> windows_out;
    std::vector<std::set<std::size_t>> gauges_out(layout.windows.size());
    const std::string budget = std::to_string(megabytes(budget_bytes)) + " MB";
    for (const std::size_t i : order) {
        if (total <= budget_bytes) break;
        const cost& c = costs[i];
        if (windows_out.count(c.window) != 0) continue;
        const window_layout& window = layout.windows[c.window];
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        if (c.gauge) {
            const gauge_placement& placed = window.gauges[*c.gauge];
            gauges_out[c.window].insert(*c.gauge);
            total -= c.bytes;
            layout.problems.push_back({layout.file, placed.line,
                                       placed.key + ": its picture of " + size + " would take " +
                                           std::to_string(megabytes(c.bytes)) +
                                           " MB, past the panel's memory budget of " + budget +
                                           " (--memory MB); it is left out"});
        } else {
            windows_out.insert(c.window);
            total -= c.bytes;
            for (const cost& other : costs)
                if (other.window == c.window && other.gauge && gauges_out[c.window].count(*other.gauge) == 0)
                    total -= other.bytes;
            layout.problems.push_back({layout.file, window.line,
                                       "[" + window.section + "]: its picture of " + size + " would take " +
                                           std::to_string(megabytes(c.bytes)) +
                                           " MB, past the panel's memory budget of " + budget +
                                           " (--memory MB); it is left out, empty, with its gauges"});
        }
    }
    // A window left out stays in its place, empty and of one pixel, so that
    // every other window keeps its number and its line in the file.
    for (std::size_t w = 0; w < layout.windows.size(); ++w) {
        window_layout& window = layout.windows[w];
        if (windows_out.count(w) != 0) {
            window.gauges.clear();
            window.background.clear();
            window.width = window.height = 1;
            if (window.pixel_width) window.pixel_width = window.pixel_height = 1;
            continue;
        }
        std::vector<gauge_placement> gauges;
        for (std::size_t g = 0; g < window.gauges.size(); ++g)
            if (gauges_out[w].count(g) == 0) gauges.push_back(std::move(window.gauges[g]));
        window.gauges = std::move(gauges);
    }
}

}  // namespace gauge_panel
