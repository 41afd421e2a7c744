// Turning rendered artwork (premultiplied ARGB, as cairo draws it) into a gauge bitmap:
// transparency becomes palette index 0 (pure black), every kept pixel a colour that is
// never pure black, at most 255 of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/bitmap/dib.h"

namespace palettise {

// Pixels with at least this alpha are kept; the rest are transparent. Deciding by alpha
// alone, and keeping the colour un-premultiplied, leaves antialiased edges without the
// dark fringe that compositing over black would give them.
inline constexpr std::uint8_t opaque_alpha = 128;

// Raises colours so dark that a 16-bit (5-6-5) display would show them as pure black, and
// so read as transparent, to at least (8, 8, 8) per channel. Pure black becomes (8, 8, 8).
dib::rgb lift_dark(dib::rgb c);

// Converts width x height premultiplied ARGB32 pixels (alpha in the top byte of each
// 32-bit value), top-down, row_pixels values from one row to the next.
// Up to 255 distinct kept colours come through exactly; more are reduced to 255 by a
// variance-driven median cut refined by a few rounds of k-means, then each pixel takes
// the nearest palette colour. The result depends only on the input.
// The palette has 1 + n entries: 0 is pure black, 1..n are the kept colours in
// ascending (r, g, b) order.
dib::bitmap from_premultiplied_argb(std::span<const std::uint32_t> pixels, int width, int height,
                                    std::size_t row_pixels);

}  // namespace palettise
