// The memory a panel's pictures take, added up from the panel file before
// any of them is made, against a budget (gauge-panel --memory MB): each
// window's and surface's picture and its background (and the background's
// bitmap while it is read), and each gauge's picture at the size its line
// gives, at 4 bytes a pixel. Over the budget, the largest are left out, one
// problem each, until the rest fit: gauges first (a window left out takes
// its gauges with it), then windows. A gauge left out is taken out of the
// layout, and a window left out stays as an empty window of one pixel, so
// that nothing of them is loaded or made.
#pragma once

#include <cstdint>

#include "panel_file.h"

namespace gauge_panel {

// The default: far less than a 32-bit process can hold, with room for the
// modules, their bitmaps and the page.
inline constexpr std::uint64_t default_memory_budget_mb = 1024;

void apply_memory_budget(panel_layout& layout, std::uint64_t budget_bytes);

}  // namespace gauge_panel
