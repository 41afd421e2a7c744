/*
 * Converts premultiplied 32-bit ARGB pixels into a palette image whose entry 0 stands for
 * transparency. Pixels are first reduced to opaque packed colours or a transparent marker, then
 * the distinct colours are counted in ascending packed order. If they fit the palette they are
 * used exactly; otherwise a median cut picks starting colours and a few refinement rounds move
 * them towards the pixels they serve. Each distinct colour is then matched once to its nearest
 * entry, and pixels find their index by binary search, which relies on the colour list keeping its
 * order.
 */
#include "palettise.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace palettise {
namespace {

constexpr std::size_t max_colours = dib::palette_size - 1;  // entry 0 is transparency
constexpr int refinement_rounds = 6;

// Red lands in the highest used byte, so comparing packed values orders colours by red, then
// green, then blue. The top byte stays zero.
std::uint32_t pack(dib::rgb c) {
    return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
}
dib::rgb unpack(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}
int channel(dib::rgb c, int k) {
    return k == 0 ? c.r : k == 1 ? c.g : c.b;
}

// Divides with rounding to nearest: c = 64 at alpha 128 gives (16320 + 64) / 128 = 128. The cap at
// 255 handles a channel larger than its alpha, which would otherwise wrap in the byte. Alpha must
// not be zero.
std::uint8_t unpremultiply(std::uint32_t c, std::uint32_t alpha) {
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + alpha / 2) / alpha));
}

int distance2(dib::rgb a, dib::rgb b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

struct weighted {
    dib::rgb colour;
    std::uint64_t count;
};

// Index of the palette colour nearest to c; ties go to the lower index.
std::size_t nearest(const std::vector<dib::rgb>& palette, dib::rgb c) {
    std::size_t best = 0;
    int best_d = std::numeric_limits<int>::max();
    // An exact match ends the search early, since no later entry can be closer. An empty palette
    // yields 0.
    for (std::size_t i = 0; i < palette.size() && best_d != 0; ++i) {
        if (const int d = distance2(palette[i], c); d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

// Weighted mean of a run of colours, rounded to the nearest integer per channel.
dib::rgb mean_of(std::span<const weighted> run) {
    std::array<std::uint64_t, 3> sum{};
    std::uint64_t n = 0;
    for (const auto& w : run) {
        for (int k = 0; k < 3; ++k) sum[k] += w.count * channel(w.colour, k);
        n += w.count;
    }
    // Adding half the weight before dividing rounds halves up: a sum of 5 over 2 pixels gives 3.
    // The run must not be empty, or n is zero.
    auto avg = [&](int k) { return static_cast<std::uint8_t>((sum[k] + n / 2) / n); };
    return {avg(0), avg(1), avg(2)};
}

// A box of the median cut: a run of the colour list, with the channel it spreads most
// along and its total squared error about its mean (the box split next is the worst one).
struct box {
    std::size_t begin, end;
    int axis = 0;
    double error = 0;
};

// Per channel, the squared error about the mean is the sum of squares minus the squared sum over
// n: values 10 and 20, once each, give 500 - 900 / 2 = 50. On a tie the earlier channel becomes
// the axis.
void measure(box& b, std::span<const weighted> colours) {
    const auto run = colours.subspan(b.begin, b.end - b.begin);
    std::array<double, 3> sum{}, sum2{};
    double n = 0;
    for (const auto& w : run) {
        for (int k = 0; k < 3; ++k) {
            const double v = channel(w.colour, k);
            sum[k] += w.count * v;
            sum2[k] += w.count * v * v;
        }
        n += static_cast<double>(w.count);
    }
    b.error = 0;
    double widest = -1;
    for (int k = 0; k < 3; ++k) {
        const double spread = sum2[k] - sum[k] * sum[k] / n;
        b.error += spread;
        if (spread > widest) {
            widest = spread;
            b.axis = k;
        }
    }
    // Floating-point residue could leave a single colour with a small positive error; median_cut
    // would then try to split a box that cannot be split.
    if (run.size() < 2) b.error = 0;
}

// Takes the list by value because it reorders it; the caller still needs its own copy in ascending
// order.
std::vector<dib::rgb> median_cut(std::vector<weighted> colours) {
    std::vector<box> boxes{{0, colours.size()}};
    measure(boxes[0], colours);
    while (boxes.size() < max_colours) {
        const auto worst = std::max_element(boxes.begin(), boxes.end(),
                                            [](const box& a, const box& b) { return a.error < b.error; });
        if (worst->error <= 0) break;
        box& b = *worst;
        const int axis = b.axis;
        // Sorts only this box's range, so the ranges of the other boxes stay valid. The packed
        // value breaks ties, making the order independent of the sort's implementation.
        std::sort(colours.begin() + b.begin, colours.begin() + b.end,
                  [axis](const weighted& x, const weighted& y) {
                      const int cx = channel(x.colour, axis), cy = channel(y.colour, axis);
                      return cx != cy ? cx < cy : pack(x.colour) < pack(y.colour);
                  });
        std::uint64_t total = 0;
        for (std::size_t i = b.begin; i < b.end; ++i) total += colours[i].count;
        // Split after the weighted median, leaving at least one colour on each side.
        std::size_t cut = b.begin;
        // Counts 1, 1, 6, 2 total 10: the running sum reaches 8 at the third colour, so three go
        // below the cut and one above.
        for (std::uint64_t seen = 0; cut < b.end - 1;) {
            seen += colours[cut++].count;
            if (2 * seen >= total) break;
        }
        cut = std::clamp(cut, b.begin + 1, b.end - 1);
        box upper{cut, b.end};
        b.end = cut;
        measure(b, colours);
        measure(upper, colours);
        // May reallocate the vector and invalidate b, so b has to be finished with before this.
        boxes.push_back(upper);
    }
    std::vector<dib::rgb> palette;
    for (const auto& b : boxes)
        palette.push_back(mean_of(std::span(colours).subspan(b.begin, b.end - b.begin)));
    return palette;
}

// Lloyd rounds on the weighted colours, centres kept as integers so that the outcome
// does not depend on floating-point details.
void refine(std::vector<dib::rgb>& palette, std::span<const weighted> colours) {
    for (int round = 0; round < refinement_rounds; ++round) {
        // Slots 0 to 2 hold the weighted channel sums, slot 3 the pixel count.
        std::vector<std::array<std::uint64_t, 4>> sums(palette.size());
        for (const auto& w : colours) {
            auto& s = sums[nearest(palette, w.colour)];
            for (int k = 0; k < 3; ++k) s[k] += w.count * channel(w.colour, k);
            s[3] += w.count;
        }
        bool moved = false;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const auto& s = sums[i];
            // A centre that attracted no colour keeps its value; averaging it would divide by
            // zero.
            if (s[3] == 0) continue;
            auto avg = [&](int k) { return static_cast<std::uint8_t>((s[k] + s[3] / 2) / s[3]); };
            const dib::rgb centre{avg(0), avg(1), avg(2)};
            moved |= centre != palette[i];
            palette[i] = centre;
        }
        // With no centre changed, another round would assign every colour identically.
        if (!moved) break;
    }
}

}  // namespace

// Raises near-black to (8, 8, 8): (7, 3, 7) is lifted, while (0, 4, 0) passes unchanged. A lifted
// colour passes unchanged too, so applying this twice is harmless.
dib::rgb lift_dark(dib::rgb c) {
    if (c.r >= 8 || c.g >= 4 || c.b >= 8) return c;
    return {8, 8, 8};
}

// row_pixels is the distance between row starts and may exceed width. The last row needs no
// padding: width 3, height 2 and row_pixels 4 require 7 pixels. Unusable dimensions or too few
// pixels return a default-constructed bitmap.
dib::bitmap from_premultiplied_argb(std::span<const std::uint32_t> pixels, int width, int height,
                                    std::size_t row_pixels) {
    dib::bitmap image;
    if (width <= 0 || height <= 0 || row_pixels < static_cast<std::size_t>(width) ||
        pixels.size() < row_pixels * (height - 1) + width)
        return image;

    // Kept pixels as packed colours; transparent ones marked with a value no colour has.
    constexpr std::uint32_t transparent = 0xFFFFFFFFu;
    std::vector<std::uint32_t> kept(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[y * row_pixels + x];
            const std::uint32_t a = p >> 24;
            std::uint32_t& out = kept[static_cast<std::size_t>(y) * width + x];
            if (a < opaque_alpha) {
                out = transparent;
                continue;
            }
            const dib::rgb c{unpremultiply(p >> 16 & 0xFF, a), unpremultiply(p >> 8 & 0xFF, a),
                             unpremultiply(p & 0xFF, a)};
            out = pack(lift_dark(c));
        }
    }

    std::vector<std::uint32_t> sorted;
    sorted.reserve(kept.size());
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(sorted),
                 [](std::uint32_t v) { return v != transparent; });
    // Sorting brings equal colours together for counting and gives the ascending order the binary
    // search below depends on.
    std::sort(sorted.begin(), sorted.end());
    std::vector<weighted> colours;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        colours.push_back({unpack(sorted[i]), j - i});
        i = j;
    }

    std::vector<dib::rgb> palette;
    if (colours.size() <= max_colours) {
        for (const auto& w : colours) palette.push_back(w.colour);
    } else {
        palette = median_cut(colours);
        refine(palette, colours);
        // Averaging can produce a near-black colour again: (8, 0, 0) and (0, 4, 0) average to (4,
        // 2, 0). Lifting may then create duplicates, which the sort and unique remove.
        for (auto& c : palette) c = lift_dark(c);
        std::sort(palette.begin(), palette.end(), [](dib::rgb a, dib::rgb b) { return pack(a) < pack(b); });
        palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
    }

    // Palette index of every distinct kept colour (colours stays in ascending order).
    std::vector<std::uint8_t> index_of(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i)
        index_of[i] = static_cast<std::uint8_t>(1 + nearest(palette, colours[i].colour));

    image.width = width;
    image.height = height;
    image.palette.push_back(dib::transparent_black);
    image.palette.insert(image.palette.end(), palette.begin(), palette.end());
    image.pixels.resize(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] == transparent) {
            image.pixels[i] = 0;
            continue;
        }
        // Every kept colour was counted into the list, so the lower bound is always its exact
        // entry.
        const auto it =
            std::lower_bound(colours.begin(), colours.end(), kept[i],
                             [](const weighted& w, std::uint32_t v) { return pack(w.colour) < v; });
        image.pixels[i] = index_of[static_cast<std::size_t>(it - colours.begin())];
    }
    return image;
}

}  // namespace palettise
