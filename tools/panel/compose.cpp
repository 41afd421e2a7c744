/*
 * Does the pixel work of a panel window in memory: resizes pictures, blends them over an opaque
 * window, keeps track of the boxes that changed and draws labelled boxes for gauges that are not
 * shown running. A scaler works out its weights once for a pair of sizes and can then scale a
 * whole picture or just the part a change reaches. Boxes are a corner with a width and height, and
 * one without area stands for nothing. Several functions index pixels without clipping, so their
 * boxes must already lie inside the image; clip_box makes them so.
 */
#include "compose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "host/bitmap/dib.h"
#include "tools/common/reuse_pool.h"

namespace gauge_panel {

// art/glyphs.svg as drawn by the build (glyphs.cpp).
extern const unsigned char label_glyphs_bmp[];
// Declared apart because the array has no bound here and sizeof cannot be used on it.
extern const std::size_t label_glyphs_bmp_size;

namespace {

// The glyph bitmap is one row of cells from the space to the tilde in ASCII order, so a
// character's cell is its distance from the space: 'A' is cell 33.
constexpr char first_glyph = ' ', last_glyph = '~';

// The glyphs, read once.
const dib::bitmap& label_glyphs() {
    // A bitmap that cannot be parsed is kept as an empty one, which stopped_box takes to mean no
    // label.
    static const dib::bitmap glyphs = [] {
        const dib::parse_result read = dib::parse_dib(std::span(label_glyphs_bmp, label_glyphs_bmp_size));
        return read.ok() ? read.image : dib::bitmap{};
    }();
    return glyphs;
}

// `text` broken into at most `rows` lines of at most `columns` characters.
std::vector<std::string> wrapped(std::string_view text, std::size_t columns, std::size_t rows) {
    // Words are placed greedily. "gauge stopped now" in 8 columns and 2 rows gives "gauge" and
    // "stopped"; "now" is left over, so the last line is cut to 5 characters and ends up as
    // "stopp...".
    std::vector<std::string> lines;
    if (columns == 0 || rows == 0) return lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size() && lines.size() < rows) {
        while (at < text.size() && text[at] == ' ') ++at;
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(at, end - at);
        // Only spaces were left.
        if (word.empty()) break;
        const std::size_t used = line.size() + (line.empty() ? 0 : 1);  // with the space before the word
        if (used + word.size() <= columns) {
            if (!line.empty()) line += ' ';
            line += word;
            at = end;
        } else if (line.empty()) {  // a word longer than a line: cut
            // The rest of the word is met as a new word on the next pass. The line is already
            // full, so the two pieces are never joined with a space.
            line = word.substr(0, columns);
            at += columns;
        } else {
            // The position does not move, so the same word is tried again on the empty line.
            lines.push_back(std::move(line));
            line.clear();
        }
    }
    if (!line.empty() && lines.size() < rows) lines.push_back(std::move(line));
    while (at < text.size() && text[at] == ' ') ++at;
    if (at < text.size() && !lines.empty()) {  // some left over: "..." after the last line
        std::string& last = lines.back();
        // Under 3 columns there is no room for text beside the dots: the line is emptied and gets
        // as many dots as fit.
        const std::size_t room = columns >= 3 ? columns - 3 : 0;
        if (last.size() > room) {
            // At the end of a word where the line has room for one.
            const std::size_t space = last.rfind(' ', room);
            // The search starts at room itself, so a word ending exactly there is kept whole. With
            // 10 columns room is 7, and "fuel flow" becomes "fuel...".
            last.resize(space != std::string::npos && space > 0 ? space : room);
        }
        last += std::string_view("...").substr(0, std::min<std::size_t>(3, columns));
    }
    return lines;
}

constexpr int label_margin = 4;  // between the box's edge and its label

}  // namespace

// Width and height get tables of their own, since scaling one does not depend on the other. With
// equal sizes the tables stay empty, so every user of them must test identity_ first.
scaler::scaler(int from_width, int from_height, int to_width, int to_height)
    : from_width_(from_width),
      to_width_(to_width),
      to_height_(to_height),
      identity_(from_width == to_width && from_height == to_height) {
    if (identity_) return;
    build(from_width, to_width, columns_, column_taps_);
    build(from_height, to_height, rows_, row_taps_);
}

// Each output pixel gets the input pixels it covers, weighted by their share of it, so its weights
// add up to 1 apart from rounding. From 5 to 2 the step is 2.5: output 0 takes inputs 0, 1 and 2
// at 0.4, 0.4 and 0.2, and output 1 takes inputs 2, 3 and 4 at 0.2, 0.4 and 0.4.
void scaler::build(int from, int to, std::vector<span>& spans, std::vector<tap>& taps) {
    // Output pixel i covers [i, i + 1) * from / to of the input.
    const double step = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        const double start = i * step;
        const double end = (i + 1) * step;
        // A position, not a pointer: the list of taps grows and may move while the spans are
        // built.
        const std::size_t first = taps.size();
        // The test against from stops a rounded end from reaching one pixel past the input.
        for (int j = static_cast<int>(std::floor(start)); j < end && j < from; ++j) {
            const double covered = std::min<double>(j + 1, end) - std::max<double>(j, start);
            if (covered > 0.0) taps.push_back({j, static_cast<float>(covered / step)});
        }
        spans.push_back({first, taps.size() - first});
    }
}

gauge_render::image scaler::operator()(const gauge_render::image& picture) const {
    if (identity_) return picture;
    gauge_render::image out{
        to_width_, to_height_,
        std::vector<gauge_render::rgba>(static_cast<std::size_t>(to_width_) * to_height_)};
    scale_into(picture, 0, to_width_, 0, to_height_, out);
    return out;
}

// Gives the output pixels, as a half-open range, that take anything from inputs [from, from_end).
// Scaling 5 to 2, a change in input 2 reaches both outputs, {0, 2}, while one in input 0 reaches
// just the first, {0, 1}. If nothing is reached the end is 0 and not above the start, which update
// tests for.
std::pair<int, int> scaler::reached(const std::vector<span>& spans, const std::vector<tap>& taps, int from,
                                    int from_end) {
    int first = static_cast<int>(spans.size()), end = 0;
    for (int i = 0; i < static_cast<int>(spans.size()); ++i) {
        const span& s = spans[i];
        if (s.count == 0) continue;
        // A span's taps are in order, one input pixel after another.
        const int low = taps[s.first].from, high = taps[s.first + s.count - 1].from;
        if (high < from || low >= from_end) continue;
        first = std::min(first, i);
        end = i + 1;
    }
    return {first, end};
}

// Brings an already scaled picture up to date after a change and returns the box of it that was
// rewritten. The rest of `scaled` is left as it was, so it must hold the earlier result at the
// output size. A change may touch output pixels that also take from unchanged input; these are
// recomputed in full from `picture`, which therefore has to be complete, not just the changed
// part.
PIXBOX scaler::update(const gauge_render::image& picture, const PIXBOX& changed,
                      gauge_render::image& scaled) const {
    if (changed.width <= 0 || changed.height <= 0) return {0, 0, 0, 0};
    // Nothing clips the box here, so it must lie inside both images.
    if (identity_) {
        for (int y = changed.y; y < changed.y + changed.height; ++y)
            std::copy_n(picture.pixels.data() + static_cast<std::size_t>(y) * picture.width + changed.x,
                        changed.width,
                        scaled.pixels.data() + static_cast<std::size_t>(y) * scaled.width + changed.x);
        return changed;
    }
    const auto [x0, x1] = reached(columns_, column_taps_, changed.x, changed.x + changed.width);
    const auto [y0, y1] = reached(rows_, row_taps_, changed.y, changed.y + changed.height);
    if (x1 <= x0 || y1 <= y0) return {0, 0, 0, 0};
    scale_into(picture, x0, x1, y0, y1, scaled);
    return {x0, y0, x1 - x0, y1 - y0};
}

void scaler::scale_into(const gauge_render::image& picture, int x0, int x1, int y0, int y1,
                        gauge_render::image& out) const {
    // Rows first into premultiplied floating point, for the input columns
    // the output columns take from; then columns.
    int from_x0 = from_width_, from_x1 = 0;
    // Finds the input columns needed, so that a small update does not run the first pass over the
    // picture's full width.
    for (int x = x0; x < x1; ++x) {
        const span& s = columns_[x];
        if (s.count == 0) continue;
        from_x0 = std::min(from_x0, column_taps_[s.first].from);
        from_x1 = std::max(from_x1, column_taps_[s.first + s.count - 1].from + 1);
    }
    // Also keeps the clamp below valid: its upper bound, y1 - y0, must be at least 1.
    if (from_x1 <= from_x0 || y1 <= y0) return;
    struct premultiplied {
        float r = 0, g = 0, b = 0, a = 0;
    };
    const int row_width = from_x1 - from_x0;
    // Every entry is written below before it is read. The buffer is kept
    // for the next (tools/common/reuse_pool.h): one for a whole gauge is
    // fresh memory from the system each time otherwise. An output row
    // takes from its own row of the first pass alone, so the rows are made
    // in bands, each within what the pool keeps of a buffer (a row at the
    // least): a gauge drawn far taller than its face is wide needs no more.
    const gauge_common::reuse_pool<std::vector<premultiplied>>::lease kept(
        gauge_common::reuse_pool<std::vector<premultiplied>>::shared());
    std::vector<premultiplied>& rows = *kept;
    // The number of output rows whose first pass fits the pool's limit, held between one row and
    // all that are asked for.
    const int band = static_cast<int>(std::clamp<std::size_t>(
        gauge_common::kept_buffer_limit / (sizeof(premultiplied) * static_cast<std::size_t>(row_width)), 1,
        static_cast<std::size_t>(y1 - y0)));
    for (int top = y0; top < y1; top += band) {
        const int bottom = std::min(y1, top + band);
        gauge_common::size_for_overwrite(rows, static_cast<std::size_t>(bottom - top) * row_width);
        for (int y = top; y < bottom; ++y) {
            const span& s = rows_[y];
            premultiplied* row = rows.data() + static_cast<std::size_t>(y - top) * row_width;
            for (int x = from_x0; x < from_x1; ++x) {
                premultiplied sum;
                for (std::size_t k = 0; k < s.count; ++k) {
                    const tap& t = row_taps_[s.first + k];
                    const gauge_render::rgba p = picture.at(x, t.from);
                    // Colours are weighted by opacity, so the hidden colour of a transparent pixel
                    // does not bleed into an edge. An opaque red pixel and a transparent one, half
                    // each, sum to red 127.5 and alpha 0.5; dividing at the end gives red 255 at
                    // half opacity.
                    const float a = p.a / 255.0f * t.weight;
                    sum.r += p.r * a;
                    sum.g += p.g * a;
                    sum.b += p.b * a;
                    sum.a += a;
                }
                row[x - from_x0] = sum;
            }
        }
        for (int y = top; y < bottom; ++y) {
            const premultiplied* row = rows.data() + static_cast<std::size_t>(y - top) * row_width;
            for (int x = x0; x < x1; ++x) {
                const span& s = columns_[x];
                premultiplied sum;
                for (std::size_t k = 0; k < s.count; ++k) {
                    const tap& t = column_taps_[s.first + k];
                    // The buffer's columns start at from_x0, while taps count from the picture's
                    // left edge.
                    const premultiplied& p = row[t.from - from_x0];
                    sum.r += p.r * t.weight;
                    sum.g += p.g * t.weight;
                    sum.b += p.b * t.weight;
                    sum.a += p.a * t.weight;
                }
                // The stride is the scaler's own output width, so `out` must be exactly that wide.
                gauge_render::rgba& pixel = out.pixels[static_cast<std::size_t>(y) * to_width_ + x];
                // Nothing but transparent input: there is no colour to recover, and the division
                // below would be by zero.
                if (sum.a <= 0.0f) {
                    pixel = {};
                    continue;
                }
                auto channel = [&](float c) {
                    const float v = c / sum.a;
                    // The weights are rounded floats and may add up to slightly more than 1, which
                    // could push a full channel past 255. Alpha is held back in the same way.
                    return v > 255.0f ? std::uint8_t{255} : gauge_render::round_channel(v);
                };
                const float alpha = sum.a > 1.0f ? 255.0f : sum.a * 255.0f;
                pixel = {channel(sum.r), channel(sum.g), channel(sum.b), gauge_render::round_channel(alpha)};
            }
        }
    }
}

// Drawn at 200 pixels, a face of 100 maps offset 0 to 0 and offset 199 to 99. Flooring matters
// left of the gauge: offset -1 gives -0.25 and so -1, where a plain cast would give 0 and land on
// the face.
int face_coordinate(int offset, int drawn_size, int face_size) {
    // The centre of the panel pixel, taken to the face and rounded down.
    return static_cast<int>(std::floor((offset + 0.5) * face_size / drawn_size));
}

// Blends `picture` with its top left corner at (x, y) of the window. The corner may be negative
// and the picture may stick out on any side; what lies outside the window or the clip is skipped.
// A null clip means the whole window.
void lay_over(gauge_render::image& window, const gauge_render::image& picture, int x, int y,
              const PIXBOX* clip) {
    // The window's rows and columns to visit, as half-open ranges.
    int left = 0, top = 0, right = window.width, bottom = window.height;
    if (clip != nullptr) {
        left = std::max(left, clip->x);
        top = std::max(top, clip->y);
        right = std::min(right, clip->x + clip->width);
        bottom = std::min(bottom, clip->y + clip->height);
    }
    // The limits are turned into the picture's own rows and columns. At x = -10 in an unclipped
    // window the first column is 10, which lands on window column 0.
    const int first_row = std::max(0, top - y), end_row = std::min(picture.height, bottom - y);
    const int first_column = std::max(0, left - x), end_column = std::min(picture.width, right - x);
    for (int row = first_row; row < end_row; ++row) {
        const int wy = y + row;
        for (int column = first_column; column < end_column; ++column) {
            const int wx = x + column;
            const gauge_render::rgba over = picture.at(column, row);
            if (over.a == 0) continue;
            gauge_render::rgba& under = window.pixels[static_cast<std::size_t>(wy) * window.width + wx];
            if (over.a == 255) {
                under = over;
                continue;
            }
            // The window is opaque, so the result is too.
            const int a = over.a, keep = 255 - over.a;
            // The parameters are channel values and hide the row limits of the same names. Adding
            // 127 rounds to the nearest: 200 over 100 at alpha 128 gives 38427 / 255, which is
            // 150.
            auto mix = [&](std::uint8_t top, std::uint8_t bottom) {
                return static_cast<std::uint8_t>((top * a + bottom * keep + 127) / 255);
            };
            under = {mix(over.r, under.r), mix(over.g, under.g), mix(over.b, under.b), 255};
        }
    }
}

// A box without area is passed over, or an empty {0, 0, 0, 0} would stretch the result to the
// window's corner.
PIXBOX union_box(const PIXBOX& a, const PIXBOX& b) {
    if (a.width <= 0 || a.height <= 0) return b;
    if (b.width <= 0 || b.height <= 0) return a;
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.width, b.x + b.width),
              bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

// Keeps the boxes free of overlaps, provided they were so before the call. Given {0, 0, 10, 10}
// and {20, 0, 10, 10}, adding {5, 0, 20, 5} first merges with the left one into {0, 0, 25, 10},
// which now reaches the right one, and a single {0, 0, 30, 10} remains.
void add_box(std::vector<PIXBOX>& boxes, PIXBOX box) {
    if (box.width <= 0 || box.height <= 0) return;
    // The comparisons are strict, so boxes that only share an edge stay separate.
    auto overlap = [](const PIXBOX& a, const PIXBOX& b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    };
    // A merged box may reach others: merge until none is left that it overlaps.
    for (bool merged = true; merged;) {
        merged = false;
        for (auto i = boxes.begin(); i != boxes.end(); ++i)
            if (overlap(*i, box)) {
                box = union_box(*i, box);
                boxes.erase(i);
                merged = true;
                // The erase invalidated the iterator, and the grown box may overlap ones already
                // passed, so the search starts over. Each merge removes a box, so this ends.
                break;
            }
    }
    boxes.push_back(box);
}

// {-5, 0, 20, 10} in a 10 by 10 image becomes {0, 0, 10, 10}. A box wholly outside becomes all
// zeros, not one with a negative size.
PIXBOX clip_box(const PIXBOX& box, int width, int height) {
    const int left = std::max(box.x, 0), top = std::max(box.y, 0);
    const int right = std::min(box.x + box.width, width), bottom = std::min(box.y + box.height, height);
    if (right <= left || bottom <= top) return {0, 0, 0, 0};
    return {left, top, right - left, bottom - top};
}

// The smallest box around all differing pixels. Both images must have the same size, since a's
// width and height index both.
PIXBOX difference_box(const gauge_render::image& a, const gauge_render::image& b) {
    int left = a.width, top = a.height, right = -1, bottom = -1;
    for (int y = 0; y < a.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * a.width;
        for (int x = 0; x < a.width; ++x)
            if (!(a.pixels[row + x] == b.pixels[row + x])) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    // Right and bottom are the last differing pixels themselves, so -1 means none was found, and
    // the sizes below need the added 1: a single pixel gives a box of 1 by 1.
    if (right < 0) return {0, 0, 0, 0};
    return {left, top, right - left + 1, bottom - top + 1};
}

// The box is not clipped and must lie inside the window.
void fill_box(gauge_render::image& window, const PIXBOX& box, gauge_render::rgba colour) {
    for (int y = box.y; y < box.y + box.height; ++y) {
        auto* row = window.pixels.data() + static_cast<std::size_t>(y) * window.width;
        std::fill(row + box.x, row + box.x + box.width, colour);
    }
}

// The squares are counted from the window's corner, not the box's, so parts filled at different
// times join without a seam. The box must lie inside the window.
void fill_backdrop(gauge_render::image& window, const PIXBOX& box) {
    for (int y = box.y; y < box.y + box.height; ++y) {
        auto* row = window.pixels.data() + static_cast<std::size_t>(y) * window.width;
        for (int x = box.x; x < box.x + box.width; ++x)
            row[x] = (x / backdrop_square + y / backdrop_square) % 2 == 0 ? backdrop_light : backdrop_dark;
    }
}

// The box must lie inside the picture; the copy starts at (0, 0) of the new image.
gauge_render::image crop(const gauge_render::image& picture, const PIXBOX& box) {
    gauge_render::image part{
        box.width, box.height,
        std::vector<gauge_render::rgba>(static_cast<std::size_t>(box.width) * box.height)};
    for (int y = 0; y < box.height; ++y) {
        const auto* from =
            picture.pixels.data() + static_cast<std::size_t>(box.y + y) * picture.width + box.x;
        std::copy(from, from + box.width, part.pixels.data() + static_cast<std::size_t>(y) * box.width);
    }
    return part;
}

gauge_render::image blank_window(int width, int height) {
    return {width, height,
            std::vector<gauge_render::rgba>(static_cast<std::size_t>(width) * height, panel_background)};
}

std::vector<std::string> label_lines(std::string_view label, int width, int height) {
    // A box of 8 pixels or less has no inside. The tests below turn that into 0 columns or rows,
    // and so no lines, where a negative number made unsigned would be huge.
    const int inside_width = width - 2 * label_margin, inside_height = height - 2 * label_margin;
    return wrapped(label, inside_width > 0 ? static_cast<std::size_t>(inside_width / label_glyph_width) : 0,
                   inside_height > 0 ? static_cast<std::size_t>(inside_height / label_glyph_height) : 0);
}

// Draws a bordered, hatched box with the label on it, in one set of colours for box_kind::stopped
// and another for any other kind. The border and hatch are drawn first, and the glyph cells then
// cover them completely, background included, so the text stays readable.
gauge_render::image stopped_box(int width, int height, std::string_view label, box_kind kind) {
    const bool fault = kind == box_kind::stopped;
    const gauge_render::rgba border = fault ? stopped_border : not_run_border;
    const gauge_render::rgba fill =
        fault ? gauge_render::rgba{44, 24, 24, 255} : gauge_render::rgba{26, 34, 44, 255};
    const gauge_render::rgba hatch =
        fault ? gauge_render::rgba{84, 36, 32, 255} : gauge_render::rgba{44, 58, 74, 255};
    constexpr int border_width = 2, hatch_spacing = 8, margin = label_margin;
    gauge_render::image box = blank_window(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool edge = x < border_width || y < border_width || x >= width - border_width ||
                              y >= height - border_width;
            box.pixels[static_cast<std::size_t>(y) * width + x] = edge                           ? border
                                                                  : (x + y) % hatch_spacing == 0 ? hatch
                                                                                                 : fill;
        }
    const dib::bitmap& glyphs = label_glyphs();
    if (glyphs.pixels.empty()) return box;
    // The pixel writes below have no bounds test of their own. They rely on these lines fitting
    // within the margins of this same width and height.
    const std::vector<std::string> lines = label_lines(label, width, height);
    for (std::size_t row = 0; row < lines.size(); ++row)
        for (std::size_t column = 0; column < lines[row].size(); ++column) {
            char c = lines[row][column];
            // Works on bytes: a character of two bytes in UTF-8 shows as two question marks.
            // Without this the cell would lie outside the glyph row.
            if (c < first_glyph || c > last_glyph) c = '?';
            const int cell = (c - first_glyph) * label_glyph_width;
            const int x0 = margin + static_cast<int>(column) * label_glyph_width;
            const int y0 = margin + static_cast<int>(row) * label_glyph_height;
            for (int y = 0; y < label_glyph_height; ++y)
                for (int x = 0; x < label_glyph_width; ++x) {
                    const dib::rgb p = glyphs.colour_at(cell + x, y);
                    box.pixels[static_cast<std::size_t>(y0 + y) * width + x0 + x] = {p.r, p.g, p.b, 255};
                }
        }
    return box;
}

}  // namespace gauge_panel
