// Putting a panel window together: each gauge's picture scaled to the size
// the panel file gives it, laid over the window's background in order.
#pragma once

#include <string>
#include <string_view>

#include <cstdint>
#include <utility>
#include <vector>

#include "host/render.h"

namespace gauge_panel {

// Scales pictures of one size to another, as the host stretches a gauge to
// its place: each output pixel is the average of the face area it covers
// (straight alpha, weighted by coverage and by alpha), so that a gauge drawn
// smaller keeps its fine marks as shades rather than dropping them.
class scaler {
public:
    scaler(int from_width, int from_height, int to_width, int to_height);
    int to_width() const {
        return to_width_;
    }
    int to_height() const {
        return to_height_;
    }
    bool identity() const {
        return identity_;
    }
    gauge_render::image operator()(const gauge_render::image& picture) const;
    // `scaled`, which holds this scaler's picture of a picture before, made
    // that of `picture`, which differs from it within `changed` alone: only
    // the output pixels that take from `changed` are computed again, to
    // the same values. Returns the box of `scaled` they fill.
    PIXBOX update(const gauge_render::image& picture, const PIXBOX& changed,
                  gauge_render::image& scaled) const;

private:
    struct tap {
        int from;
        float weight;
    };
    struct span {
        std::size_t first, count;  // into taps_
    };
    static void build(int from, int to, std::vector<span>& spans, std::vector<tap>& taps);
    // The output positions [first, end) whose taps reach into [from, from_end).
    static std::pair<int, int> reached(const std::vector<span>& spans, const std::vector<tap>& taps, int from,
                                       int from_end);
    // Output pixels [x0, x1) x [y0, y1) of `picture` scaled, into `out`.
    void scale_into(const gauge_render::image& picture, int x0, int x1, int y0, int y1,
                    gauge_render::image& out) const;

    int from_width_, to_width_, to_height_;
    bool identity_;
    std::vector<span> columns_, rows_;
    std::vector<tap> column_taps_, row_taps_;
};

// The point of a face `face_size` pixels long that a panel pixel `offset`
// pixels into a gauge drawn `drawn_size` long shows, rounded down.
int face_coordinate(int offset, int drawn_size, int face_size);

inline constexpr gauge_render::rgba panel_background{58, 61, 64, 255};

// Lays `picture` over `window` with its top-left corner at (x, y); parts
// outside the window, and outside `clip` when it is given, are cut off.
void lay_over(gauge_render::image& window, const gauge_render::image& picture, int x, int y,
              const PIXBOX* clip = nullptr);

// The smallest box holding both (an empty box, width or height 0, holds
// nothing); and `box` cut to the `width` x `height` of a window.
PIXBOX union_box(const PIXBOX& a, const PIXBOX& b);
// `box` added to `boxes`, which stay apart: any it overlaps are merged
// into one with it. An empty box adds nothing.
void add_box(std::vector<PIXBOX>& boxes, PIXBOX box);
PIXBOX clip_box(const PIXBOX& box, int width, int height);
// The box holding every pixel in which `a` and `b`, of one size, differ; an
// empty box when none does.
PIXBOX difference_box(const gauge_render::image& a, const gauge_render::image& b);
// `box` of `window` painted `colour`; `box` lies within the window.
void fill_box(gauge_render::image& window, const PIXBOX& box, gauge_render::rgba colour);
// The part `box` of `picture` (which it lies within) as a picture of its own.
gauge_render::image crop(const gauge_render::image& picture, const PIXBOX& box);

// What shows through a background's see-through (pure black) parts: a
// chequer of light and mid grey squares, as image editors show
// transparency, laid in window coordinates so that parts meet.
void fill_backdrop(gauge_render::image& window, const PIXBOX& box);
inline constexpr gauge_render::rgba backdrop_light{224, 224, 224, 255}, backdrop_dark{168, 168, 168, 255};
inline constexpr int backdrop_square = 8;

// An opaque window of the panel's background colour.
gauge_render::image blank_window(int width, int height);

// What stands in the place of a gauge that cannot run: an opaque dark box,
// hatched, with a red border, and `label` written inside it from its top
// left in lines that break between words (within a word where one is
// longer than a line), as much of it as the box holds; the last line that
// fits ends in "..." when some is left over. Characters outside printable
// ASCII are written as '?'.
// A gauge this bench does not run (an XML gauge, say) is boxed the same
// way in blue-grey: a note, not a fault.
enum class box_kind { stopped, not_run };
inline constexpr gauge_render::rgba stopped_border{200, 48, 40, 255}, not_run_border{96, 128, 168, 255};
gauge_render::image stopped_box(int width, int height, std::string_view label = {},
                                box_kind kind = box_kind::stopped);

// The label glyphs' cell, in pixels.
inline constexpr int label_glyph_width = 8, label_glyph_height = 14;

// The lines stopped_box writes `label` in inside a box of `width` x
// `height` pixels, one glyph cell a character: broken between words, within
// a word only where one is longer than a line; where not all of it fits,
// the last line ends in "..." (after a whole word where that line has room
// for one).
std::vector<std::string> label_lines(std::string_view label, int width, int height);

}  // namespace gauge_panel
