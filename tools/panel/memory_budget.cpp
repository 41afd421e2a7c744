#include "memory_budget.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "panel.h"

namespace gauge_panel {
namespace {

// Bytes a pixel, as measured (docs/measurements.md). A window's picture:
// the picture itself, the copy the page is sent and the versions before it
// that clients still hold, the PNG's filtered rows and stream, a patch's
// part and its text, the picture before a change that is laid out anew.
constexpr std::uint64_t window_pixel = 32;
// Its background at the window's size, by day and in the panel's light.
constexpr std::uint64_t background_pixel = 8;
// The background's bitmap as it is read, at its own size: the file's bytes,
// the decoded pixels and the picture made of them.
constexpr std::uint64_t background_read_pixel = 12;
// A gauge's picture at its box, the scaling that makes it, and its box
// when it is stopped.
constexpr std::uint64_t gauge_pixel = 12;
// Its face: two canvases of four floating-point channels, the finished
// picture, and the face drawn once as it is loaded.
constexpr std::uint64_t face_pixel = 44;
// Each bitmap of its module, decoded.
constexpr std::uint64_t bitmap_pixel = 4;
// What a window and a gauge cost whatever their size: their records, a
// gauge's module mapped again for it, its zones and scaler.
constexpr std::uint64_t window_overhead = 16 << 10;
constexpr std::uint64_t gauge_overhead = 64 << 10;

// The picture size of a box that stands for a gauge whose face is unknown.
constexpr int placeholder_size = 100;

std::uint64_t area(std::int64_t width, std::int64_t height) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(width, 1)) *
           static_cast<std::uint64_t>(std::max<std::int64_t>(height, 1));
}

struct cost {
    std::uint64_t bytes = 0;
    std::size_t window = 0;
    std::optional<std::size_t> gauge;  // nothing: the window itself
    int width = 0, height = 0;
    std::optional<gauge_face> face;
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

// The size a gauge is drawn at: the one its line gives, else its face's (a
// width alone keeps the face's proportions), else the box's.
std::pair<int, int> gauge_size(const gauge_placement& placed, const std::optional<gauge_face>& face) {
    const int face_width = face ? std::max(face->width, 1) : placeholder_size;
    const int face_height = face ? std::max(face->height, 1) : placeholder_size;
    const int width = placed.width.value_or(face_width);
    if (placed.height) return {width, *placed.height};
    if (!placed.width) return {width, face_height};
    if (!face) return {width, width};
    return {
        width,
        std::max(1, static_cast<int>(std::lround(static_cast<double>(face_height) * width / face_width)))};
}

}  // namespace

std::uint64_t window_bytes(std::int64_t width, std::int64_t height,
                           const std::optional<std::pair<std::int64_t, std::int64_t>>& background) {
    std::uint64_t bytes = window_overhead + window_pixel * area(width, height);
    if (background)
        bytes += background_pixel * area(width, height) +
                 background_read_pixel * area(background->first, background->second);
    return bytes;
}

std::uint64_t gauge_bytes(const std::optional<gauge_face>& face, std::int64_t width, std::int64_t height) {
    std::uint64_t bytes = gauge_overhead + gauge_pixel * area(width, height);
    if (face) bytes += face_pixel * area(face->width, face->height) + bitmap_pixel * face->bitmap_pixels;
    return bytes;
}

std::string megabytes_text(std::uint64_t bytes) {
    return std::to_string((bytes >> 20) + ((bytes & ((1u << 20) - 1)) != 0)) + " MB";
}

void apply_memory_budget(panel_layout& layout, std::uint64_t budget_bytes, const face_lookup& face_of) {
    std::vector<cost> costs;
    std::uint64_t total = 0;
    for (std::size_t w = 0; w < layout.windows.size(); ++w) {
        const window_layout& window = layout.windows[w];
        std::optional<std::pair<std::int64_t, std::int64_t>> background;
        const auto [width, height] = window_size(window, layout.folder, background);
        const std::uint64_t bytes = window_bytes(width, height, background);
        costs.push_back({bytes, w, std::nullopt, width, height});
        total += bytes;
        for (std::size_t g = 0; g < window.gauges.size(); ++g) {
            const gauge_placement& placed = window.gauges[g];
            const std::optional<gauge_face> face =
                face_of && !placed.html ? face_of(placed) : std::optional<gauge_face>{};
            // Without faces, a gauge whose line gives no size is not counted.
            if (!face_of && !placed.width) continue;
            const auto [gauge_width, gauge_height] = gauge_size(placed, face);
            const std::uint64_t gauge_cost = gauge_bytes(face, gauge_width, gauge_height);
            costs.push_back({gauge_cost, w, g, gauge_width, gauge_height, face});
            total += gauge_cost;
        }
    }
    if (total <= budget_bytes) return;

    // The largest first: a window past the budget on its own (its gauges go
    // with it), then gauges, then the other windows.
    auto rank = [&](const cost& c) { return c.gauge ? 1 : c.bytes > budget_bytes ? 0 : 2; };
    std::vector<std::size_t> order(costs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (rank(costs[a]) != rank(costs[b])) return rank(costs[a]) < rank(costs[b]);
        return costs[a].bytes > costs[b].bytes;
    });
    std::set<std::size_t> windows_out;
    std::vector<std::set<std::size_t>> gauges_out(layout.windows.size());
    const std::string budget = megabytes_text(budget_bytes);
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
            layout.problems.push_back(
                {layout.file, placed.line,
                 placed.key + ": its picture of " + size +
                     (c.face ? ", drawn from a face of " + std::to_string(c.face->width) + " x " +
                                   std::to_string(c.face->height) + ","
                             : "") +
                     " would take " + megabytes_text(c.bytes) + ", past the panel's memory budget of " +
                     budget + " (--memory MB); it is left out"});
        } else {
            windows_out.insert(c.window);
            total -= c.bytes;
            for (const cost& other : costs)
                if (other.window == c.window && other.gauge && gauges_out[c.window].count(*other.gauge) == 0)
                    total -= other.bytes;
            layout.problems.push_back({layout.file, window.line,
                                       "[" + window.section + "]: its picture of " + size + " would take " +
                                           megabytes_text(c.bytes) + ", past the panel's memory budget of " +
                                           budget +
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
