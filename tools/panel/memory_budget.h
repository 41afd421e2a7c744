// The memory a panel's pictures take, added up before any of them is made,
// against a budget (gauge-panel --memory MB): each window's and surface's
// picture with what the page is sent of it, and its background (and the
// background's bitmap while it is read); each gauge's picture at the size
// its line gives, and what drawing its face takes at the face's own size,
// with its module's bitmaps. Over the budget, the largest are left out, one
// problem each, until the rest fit: gauges first (a window left out takes
// its gauges with it), then windows. A gauge left out is taken out of the
// layout, and a window left out stays as an empty window of one pixel, so
// that nothing of them is loaded or made.
//
// The same sums hold what the running panel is asked to make later (a
// window resized, a gauge placed at another size or added, the layout read
// again): the running panel refuses what would take it past the budget.
//
// The bytes a pixel are measured (docs/measurements.md): a figure the
// program's peak resident size stays under, not an exact account.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "panel_file.h"

namespace gauge_panel {

// The default: far less than a 32-bit process can hold, with room for the
// modules, their code and the page.
inline constexpr std::uint64_t default_memory_budget_mb = 1024;
inline constexpr std::uint64_t no_memory_budget = UINT64_MAX;

// What drawing a gauge takes beyond its picture, learnt from its module
// once loaded: the face (its first element's bitmap), drawn on two canvases
// of floating-point pixels and finished to a picture, and every bitmap its
// elements name, held decoded.
struct gauge_face {
    int width = 0, height = 0;
    std::uint64_t bitmap_pixels = 0;  // face included
};

// A window's or surface's picture of `width` x `height` with its
// background, `background` the size of the background's bitmap (none when
// it has none).
std::uint64_t window_bytes(std::int64_t width, std::int64_t height,
                           const std::optional<std::pair<std::int64_t, std::int64_t>>& background);
// A gauge drawn in a box of `width` x `height` from `face` (none: a box
// standing for a gauge that does not run).
std::uint64_t gauge_bytes(const std::optional<gauge_face>& face, std::int64_t width, std::int64_t height);
// "12 MB", rounded up.
std::string megabytes_text(std::uint64_t bytes);

// The face of the gauge a line places, once its module is loaded; none
// when its module is not found or does not load (it will be a box).
using face_lookup = std::function<std::optional<gauge_face>(const gauge_placement&)>;

// Leaves out of `layout` what would take the panel past `budget_bytes`, a
// problem each. Without `face_of`, the faces are not counted.
void apply_memory_budget(panel_layout& layout, std::uint64_t budget_bytes, const face_lookup& face_of = {});

}  // namespace gauge_panel
