/*
 * Turns a gauge's element tree and a set of values into pixels. A frame starts in run_frame, which
 * drives the module and collects a value for each needle and icon; draw or gauge_drawing then
 * walks the same elements in drawing order and blends each onto a canvas, taking bitmaps from a
 * bitmap_store. The canvas holds premultiplied floats and becomes straight 8-bit colour when
 * finished. It also records the box it was drawn on, which lets gauge_drawing restore and finish
 * just the part of the picture that moved.
 */
#include "host/render.h"

#include "host/draw_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace gauge_render {
namespace {

constexpr double degrees_per_radian = 180.0 / std::numbers::pi;

// Without the flag black is an ordinary colour and covers what lies under it.
bool transparent(const dib::bitmap& bitmap, int x, int y, FLAGS32 image_flags) {
    return (image_flags & IMAGE_USE_TRANSPARENCY) != 0 && bitmap.colour_at(x, y) == dib::transparent_black;
}

}  // namespace

const char* lighting_name(lighting light) {
    switch (light) {
        case lighting::night: return "night";
        case lighting::night_lit: return "night-lit";
        default: return "day";
    }
}

// Compares with the names lighting_name gives, so the two can't drift apart; the match is exact,
// including case.
std::optional<lighting> parse_lighting(std::string_view text) {
    for (const lighting light : {lighting::day, lighting::night, lighting::night_lit})
        if (text == lighting_name(light)) return light;
    return std::nullopt;
}

// The empty braces give factors of 1.0, which leave colours unchanged.
light_factors light_for(lighting light, FLAGS32 image_flags) {
    if (light == lighting::day || (image_flags & IMAGE_USE_BRIGHT) != 0) return {};
    return light == lighting::night ? night_factor : lamp_factor;
}

rgba lit(rgba c, const light_factors& factors) {
    if (factors.day()) return c;
    return {round_channel(c.r * factors.r), round_channel(c.g * factors.g), round_channel(c.b * factors.b),
            c.a};
}

// Works out the path and reads nothing, so a missing folder shows up at the first get().
bitmap_store bitmap_store::beside(const std::filesystem::path& module_file) {
    std::filesystem::path dir = module_file;
    dir.replace_extension(".bitmaps");
    return bitmap_store(dir);
}

bitmap_store bitmap_store::of(const gauge_host::gauge_module& module) {
    bitmap_store store;
    store.module_ = &module;
    return store;
}

// Looks among the bitmaps already held, then in the module if there is one, else in the folder.
// The reference stays good while other bitmaps are loaded, because map nodes don't move; draw()
// relies on this for the face. A failed read stores nothing, so the next call tries again. The map
// is filled from a const method without a lock, so calls on one store must not overlap between
// threads.
const dib::bitmap& bitmap_store::get(ID32 id) const {
    if (const auto found = loaded_.find(id); found != loaded_.end()) return found->second;
    if (module_ != nullptr) {
        std::vector<std::uint8_t> bytes;
        try {
            bytes = module_->bitmap(id);
        } catch (const gauge_host::module_error& error) {
            // Rethrown as render_error so that callers handle one type wherever the bitmap comes
            // from.
            throw render_error(error.what());
        }
        dib::parse_result parsed = dib::parse_dib(bytes);
        if (!parsed.ok())
            throw render_error(module_->file().filename().string() + ": bitmap " + std::to_string(id) +
                               " is not a readable bitmap: " + parsed.error);
        return loaded_.emplace(id, std::move(parsed.image)).first->second;
    }
    // A store made with neither module nor folder has just what add() gave it.
    if (dir_.empty()) throw render_error("no bitmap " + std::to_string(id));
    const std::filesystem::path file = dir_ / (std::to_string(id) + ".bmp");
    const dib::file_bytes bytes = dib::read_file(file.string());
    if (!bytes.error.empty()) throw render_error(file.string() + ": cannot read bitmap: " + bytes.error);
    dib::parse_result parsed = dib::parse_dib(bytes.bytes);
    if (!parsed.ok()) throw render_error(file.string() + ": not a readable bitmap: " + parsed.error);
    return loaded_.emplace(id, std::move(parsed.image)).first->second;
}

// Replaces a bitmap already held under this id, whether added or read earlier.
void bitmap_store::add(ID32 id, dib::bitmap bitmap) {
    loaded_.insert_or_assign(id, std::move(bitmap));
}

double direction(PIXPOINT from, PIXPOINT to) {
    // Pixel centres lie half a pixel in from each corner on both sides, so
    // the difference of the corners is the difference of the centres.
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    // The swapped arguments and the negated y measure from straight up, clockwise, on a canvas
    // whose y grows downward. A point 5 to the right gives atan2(5, 0), 90 degrees; one 5 above
    // gives atan2(0, 5), 0 degrees.
    return draw_math::atan2(dx, -dy) * degrees_per_radian;
}

double needle_direction(const ELEMENT_NEEDLE& needle, double value) {
    const NONLINEARITY* table = needle.nonlinearity;
    const UINT32 count = needle.nonlinearity_points;
    // draw_turned subtracts 90, so this is a turn of zero.
    if (table == nullptr || count == 0) return 90.0;
    const PIXPOINT pivot = needle.header.position;
    auto angle = [&](UINT32 i) { return direction(pivot, table[i].pt); };

    const NONLINEARITY& first = table[0];
    const NONLINEARITY& last = table[count - 1];
    // Has to come before the loop: comparisons with NaN are false, and the end rule below would
    // then pick the last point of a falling table.
    if (std::isnan(value)) return angle(0);
    for (UINT32 i = 0; i < count; ++i) {
        const double from = table[i].value;
        // An exact hit returns at once, so where two neighbouring points share a value the earlier
        // one wins.
        if (value == from) return angle(i);
        // The last point has no neighbour; going on would read past the table.
        if (i + 1 == count) break;
        const double to = table[i + 1].value;
        // Both tests are strict, so equal neighbours never reach the division. With 20 at -30
        // degrees and 40 at 50 degrees, a value of 25 gives t = 0.25 and -30 + 0.25 * 80 = -10
        // degrees.
        if ((from < value && value < to) || (to < value && value < from)) {
            const double t = (value - from) / (to - from);
            return angle(i) + t * (angle(i + 1) - angle(i));
        }
    }
    // Beyond the table: the end point on the value's side.
    const bool above = value > std::max(first.value, last.value);
    const bool first_is_high = first.value > last.value;
    // Picks the right end for rising and falling tables alike. For 120 on a table from 0 to 100,
    // above is true and first_is_high false, so the last point is used; on a table from 100 to 0
    // both are true, so the first is.
    return above == first_is_high ? angle(0) : angle(count - 1);
}

UINT32 icon_frame(double value, UINT32 frame_count) {
    // The zero test comes first because frame_count - 1 is unsigned and would wrap around.
    if (frame_count == 0 || std::isnan(value) || value < 1.0) return 0;
    // Clamped before the cast, since converting a double too large for UINT32 is undefined. With 4
    // frames, 3000 gives frame 3 and 2.7 gives frame 2.
    if (value >= static_cast<double>(frame_count - 1)) return frame_count - 1;
    return static_cast<UINT32>(value);  // cut toward zero, as value >= 1 here
}

// The returned map is keyed by element address, so it fits just the module it was made from while
// that module stays loaded. Only call_error is turned into frame_fault; other exceptions pass
// through unchanged.
element_values run_frame(gauge_host::gauge_module& module) {
    // Where the call was is written out only when it fails.
    auto at = [](auto&& where, auto&& call) {
        try {
            call();
        } catch (const gauge_host::call_error& error) {
            throw frame_fault(error, where());
        }
    };
    at([] { return std::string("at PANEL_SERVICE_PRE_UPDATE"); }, [&] { module.update(); });
    element_values values;
    std::size_t index = 0;
    for (ELEMENT_HEADER* element : module.elements()) {
        const bool needle = element->element_type == ELEMENT_TYPE_NEEDLE;
        if (needle || element->element_type == ELEMENT_TYPE_ICON)
            at(
                [&] {
                    return "in the value callback of element " + std::to_string(index) +
                           (needle ? " (a needle)" : " (an icon)");
                },
                [&] { values[element] = module.value(element); });
        // Static images count too, so the number in a fault message is the element's place in
        // drawing order, from 0.
        ++index;
    }
    at([] { return std::string("at PANEL_SERVICE_PRE_DRAW"); }, [&] { module.draw(); });
    return values;
}

// The pixels start with alpha 0. The touched box starts inside out, its left edge at the width and
// its right edge at -1, so the first touch sets all four sides through min and max.
canvas::canvas(int width, int height, lighting light)
    : width_(width),
      height_(height),
      light_(light),
      pixels_(static_cast<std::size_t>(width) * height),
      touched_x0_(width),
      touched_y0_(height) {}

void canvas::touch(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width_ - 1);
    y1 = std::min(y1, height_ - 1);
    // A box wholly off the canvas must be dropped here; merging its clipped edges would stretch
    // the touched box for nothing.
    if (x1 < x0 || y1 < y0) return;
    touched_x0_ = std::min(touched_x0_, x0);
    touched_y0_ = std::min(touched_y0_, y0);
    touched_x1_ = std::max(touched_x1_, x1);
    touched_y1_ = std::max(touched_y1_, y1);
}

// The stored corners are inclusive, hence the + 1: columns 10 to 14 make a width of 5. An
// untouched canvas gives an empty box.
PIXBOX canvas::take_touched() {
    const PIXBOX box =
        touched_x1_ < touched_x0_
            ? PIXBOX{0, 0, 0, 0}
            : PIXBOX{touched_x0_, touched_y0_, touched_x1_ - touched_x0_ + 1, touched_y1_ - touched_y0_ + 1};
    touched_x0_ = width_;
    touched_y0_ = height_;
    touched_x1_ = touched_y1_ = -1;
    return box;
}

// The box isn't clipped here, so it must lie within both canvases, as boxes from take_touched do.
// An empty box copies nothing.
void canvas::restore(const canvas& from, const PIXBOX& box) {
    for (int y = box.y; y < box.y + box.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * width_;
        std::copy_n(from.pixels_.begin() + row + box.x, box.width, pixels_.begin() + row + box.x);
    }
}

// Premultiplied "over": the new colour is added as it is and the old one keeps the share left
// uncovered. Red 0.5 at alpha 0.5 over opaque red 0.2 gives 0.5 + 0.5 * 0.2 = 0.6 at alpha 1.
// Pixels off the canvas are dropped, so draw_image needs no clipping of its own.
void canvas::blend(int x, int y, pixel over) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || over.a <= 0.0f) return;
    pixel& under = pixels_[static_cast<std::size_t>(y) * width_ + x];
    const float keep = 1.0f - over.a;
    under = {over.r + keep * under.r, over.g + keep * under.g, over.b + keep * under.b,
             over.a + keep * under.a};
}

void canvas::draw_image(const dib::bitmap& bitmap, PIXPOINT at, FLAGS32 image_flags) {
    // Covers the whole bitmap, transparent pixels included; a box larger than what was drawn costs
    // time but loses nothing.
    touch(at.x, at.y, at.x + bitmap.width - 1, at.y + bitmap.height - 1);
    const light_factors light = light_for(light_, image_flags);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) {
            if (transparent(bitmap, x, y, image_flags)) continue;
            const dib::rgb c = bitmap.colour_at(x, y);
            blend(at.x + x, at.y + y,
                  {c.r / 255.0f * light.r, c.g / 255.0f * light.g, c.b / 255.0f * light.b, 1.0f});
        }
}

// Walks the canvas pixels and looks each one up in the bitmap, rather than the reverse, so a
// turned bitmap has no holes. At 180 degrees the turn is 90, c is 0 and s is 1, and a bitmap point
// 10 to the right of the pivot lands 10 below it.
void canvas::draw_turned(const dib::bitmap& bitmap, PIXPOINT pivot, PIXPOINT bitmap_pivot, double degrees,
                         FLAGS32 image_flags) {
    // The bitmap's +x axis points at 90 degrees; turn it by the rest,
    // clockwise on the canvas (whose y axis points down).
    const double turn = (degrees - 90.0) / degrees_per_radian;
    const double c = draw_math::cos(turn);
    const double s = draw_math::sin(turn);

    // The canvas pixels the turned bitmap can reach.
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    // The pivot may lie outside the bitmap, so the first corner must replace the starting zeros
    // instead of being merged with them.
    bool first = true;
    // Corners are taken one pixel beyond the bitmap on each side, since bilinear sampling still
    // finds some colour up to a pixel past the outermost centres.
    for (const int u : {-1 - bitmap_pivot.x, bitmap.width - bitmap_pivot.x})
        for (const int v : {-1 - bitmap_pivot.y, bitmap.height - bitmap_pivot.y}) {
            const double x = u * c - v * s;
            const double y = u * s + v * c;
            min_x = first ? x : std::min(min_x, x);
            max_x = first ? x : std::max(max_x, x);
            min_y = first ? y : std::min(min_y, y);
            max_y = first ? y : std::max(max_y, y);
            first = false;
        }
    const int x0 = std::max(0, pivot.x + static_cast<int>(std::floor(min_x)));
    const int x1 = std::min(width_ - 1, pivot.x + static_cast<int>(std::ceil(max_x)));
    const int y0 = std::max(0, pivot.y + static_cast<int>(std::floor(min_y)));
    const int y1 = std::min(height_ - 1, pivot.y + static_cast<int>(std::ceil(max_y)));
    touch(x0, y0, x1, y1);

    // One bitmap pixel as premultiplied colour; transparent ones and those
    // outside the bitmap have alpha 0 and so add no colour.
    const light_factors light = light_for(light_, image_flags);
    auto texel = [&](int x, int y) -> pixel {
        if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.height ||
            transparent(bitmap, x, y, image_flags))
            return {};
        const dib::rgb t = bitmap.colour_at(x, y);
        return {t.r / 255.0f * light.r, t.g / 255.0f * light.g, t.b / 255.0f * light.b, 1.0f};
    };
    const bool bilinear = (image_flags & IMAGE_BILINEAR_COLOR) != 0;

    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            // From the canvas pixel's centre back into the bitmap, where whole
            // numbers are pixel centres.
            const double dx = x - pivot.x;
            const double dy = y - pivot.y;
            // The inverse of the rotation used for the corners above, hence the opposite signs on
            // s.
            const double bx = bitmap_pivot.x + dx * c + dy * s;
            const double by = bitmap_pivot.y - dx * s + dy * c;
            if (!bilinear) {
                // Adding 0.5 and taking the floor rounds to nearest on both sides of zero. At -0.7
                // it gives -1, outside the bitmap; a plain cast would give 0 and smear the edge
                // pixel outward.
                blend(x, y,
                      texel(static_cast<int>(std::floor(bx + 0.5)), static_cast<int>(std::floor(by + 0.5))));
                continue;
            }
            // Floor, not a cast, keeps the fractions within 0 to 1 left of and above the bitmap:
            // -0.3 gives column -1 and fraction 0.7, so the edge pixel weighs 0.7.
            const double fx0 = std::floor(bx);
            const double fy0 = std::floor(by);
            const int tx = static_cast<int>(fx0);
            const int ty = static_cast<int>(fy0);
            const float fx = static_cast<float>(bx - fx0);
            const float fy = static_cast<float>(by - fy0);
            const pixel p00 = texel(tx, ty), p10 = texel(tx + 1, ty);
            const pixel p01 = texel(tx, ty + 1), p11 = texel(tx + 1, ty + 1);
            // The weights add up to 1: fractions 0.25 and 0.5 give 0.375, 0.125, 0.375 and 0.125.
            // Alpha is mixed with the same weights as the premultiplied colour, so edges fade
            // without darkening.
            const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
            blend(x, y,
                  {w00 * p00.r + w10 * p10.r + w01 * p01.r + w11 * p11.r,
                   w00 * p00.g + w10 * p10.g + w01 * p01.g + w11 * p11.g,
                   w00 * p00.b + w10 * p10.b + w01 * p01.b + w11 * p11.b,
                   w00 * p00.a + w10 * p10.a + w01 * p01.a + w11 * p11.a});
        }
}

// element_type alone decides the cast, so it must match the structure the header really belongs
// to.
void canvas::draw_element(const ELEMENT_HEADER& element, double value, const bitmap_store& bitmaps) {
    switch (element.element_type) {
        case ELEMENT_TYPE_NEEDLE: {
            const auto& needle = reinterpret_cast<const ELEMENT_NEEDLE&>(element);
            draw_turned(bitmaps.get(element.resource_id), element.position, element.bitmap_pivot,
                        needle_direction(needle, value), element.image_flags);
            return;
        }
        case ELEMENT_TYPE_ICON: {
            const auto& icon = reinterpret_cast<const ELEMENT_ICON&>(element);
            if (icon.frame_count == 0) return;
            // An icon's frames have consecutive resource ids starting at its own: id 200 showing
            // frame 2 draws bitmap 202.
            draw_image(bitmaps.get(element.resource_id + icon_frame(value, icon.frame_count)),
                       element.position, element.image_flags);
            return;
        }
        default: draw_image(bitmaps.get(element.resource_id), element.position, element.image_flags); return;
    }
}

image canvas::finish() const {
    image out{width_, height_, std::vector<rgba>(pixels_.size())};
    finish_into(out, {0, 0, width_, height_});
    return out;
}

// Writes at this canvas's row width without clipping, so the picture must have the canvas's size
// and the box must lie inside it.
void canvas::finish_into(image& out, const PIXBOX& box) const {
    // Undoes the premultiplication: 0.3 at alpha 0.5 is 0.6, stored as 153. It is called only
    // where the rounded alpha isn't 0, so it never divides by zero.
    auto channel = [](float premultiplied, float alpha) {
        return round_channel(std::clamp(premultiplied / alpha, 0.0f, 1.0f) * 255.0f);
    };
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width_ + x;
            const pixel& p = pixels_[i];
            const std::uint8_t alpha = round_channel(std::clamp(p.a, 0.0f, 1.0f) * 255.0f);
            out.pixels[i] =
                alpha == 0 ? rgba{} : rgba{channel(p.r, p.a), channel(p.g, p.a), channel(p.b, p.a), alpha};
        }
}

// The first element's bitmap sets the size of the picture, and parts of later elements beyond it
// are cut off. A needle or icon without a value throws rather than being drawn at 0.
image draw(const gauge_host::gauge_module& module, const bitmap_store& bitmaps, const element_values& values,
           lighting light) {
    const std::vector<ELEMENT_HEADER*> elements = module.elements();
    const dib::bitmap& face = bitmaps.get(elements.front()->resource_id);
    canvas picture(face.width, face.height, light);
    for (const ELEMENT_HEADER* element : elements) {
        double value = 0.0;
        if (element->element_type == ELEMENT_TYPE_NEEDLE || element->element_type == ELEMENT_TYPE_ICON) {
            const auto found = values.find(element);
            if (found == values.end()) throw std::invalid_argument("no value for a needle or icon");
            value = found->second;
        }
        picture.draw_element(*element, value, bitmaps);
    }
    return picture.finish();
}

namespace {

bool shows_a_value(const ELEMENT_HEADER& element) {
    return element.element_type == ELEMENT_TYPE_NEEDLE || element.element_type == ELEMENT_TYPE_ICON;
}

// An empty box must not take part, or its 0, 0 corner would stretch the result to the top left.
// Boxes {10, 10, 5, 5} and {20, 12, 4, 4} join to {10, 10, 14, 6}.
PIXBOX union_of(const PIXBOX& a, const PIXBOX& b) {
    if (a.width <= 0 || a.height <= 0) return b;
    if (b.width <= 0 || b.height <= 0) return a;
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return {x0, y0, std::max(a.x + a.width, b.x + b.width) - x0,
            std::max(a.y + a.height, b.y + b.height) - y0};
}

}  // namespace

// Keeps two canvases: fixed_ with the leading static elements, and current_, which is fixed_ plus
// everything after them. The returned picture belongs to this object and is overwritten by the
// next call.
const image& gauge_drawing::draw(const gauge_host::gauge_module& module, const bitmap_store& bitmaps,
                                 const element_values& values, PIXBOX* changed, lighting light) {
    const std::vector<ELEMENT_HEADER*> elements = module.elements();
    const dib::bitmap& face = bitmaps.get(elements.front()->resource_id);
    // Checks the kept elements only; the later ones are drawn at each call with whatever flags
    // they have then. A tree now shorter than the kept part counts as changed.
    auto face_flags_changed = [&] {
        for (std::size_t i = 0; i < fixed_flags_.size(); ++i)
            if (i >= elements.size() || elements[i]->image_flags != fixed_flags_[i]) return true;
        return false;
    };
    bool first = false;
    if (!fixed_ || fixed_->width() != face.width || fixed_->height() != face.height ||
        fixed_light_ != light || face_flags_changed()) {
        first = true;
        fixed_.emplace(face.width, face.height, light);
        fixed_light_ = light;
        fixed_count_ = 0;
        fixed_flags_.clear();
        // Stops at the first needle or icon. Static images after it aren't kept, since they lie
        // over something that moves.
        while (fixed_count_ < elements.size() && !shows_a_value(*elements[fixed_count_])) {
            fixed_flags_.push_back(elements[fixed_count_]->image_flags);
            fixed_->draw_element(*elements[fixed_count_++], 0.0, bitmaps);
        }
        // Emptied before the copy, so that current_ doesn't start with the face counted as
        // touched; otherwise moving_ would cover the whole face after the first frame.
        fixed_->take_touched();
        current_ = *fixed_;
        moving_ = {0, 0, 0, 0};
        picture_ = image{face.width, face.height,
                         std::vector<rgba>(static_cast<std::size_t>(face.width) * face.height)};
    }
    // Puts the clean background back where the last frame drew. It must come before the drawing,
    // or old needles would stay under the new ones.
    current_->restore(*fixed_, moving_);
    try {
        for (std::size_t i = fixed_count_; i < elements.size(); ++i) {
            double value = 0.0;
            if (shows_a_value(*elements[i])) {
                const auto found = values.find(elements[i]);
                if (found == values.end()) throw std::invalid_argument("no value for a needle or icon");
                value = found->second;
            }
            current_->draw_element(*elements[i], value, bitmaps);
        }
    } catch (...) {
        fixed_.reset();  // drawn in part: all of it again next time
        throw;
    }
    const PIXBOX now = current_->take_touched();
    // Takes in both the old box, where things were removed, and the new one, where they are now.
    // The first time picture_ is still blank, so all of it is finished.
    const PIXBOX region = first ? PIXBOX{0, 0, face.width, face.height} : union_of(moving_, now);
    current_->finish_into(picture_, region);
    // Set after the region is worked out, which still needs the old box; the next call restores
    // this one.
    moving_ = now;
    if (changed != nullptr) *changed = region;
    return picture_;
}

}  // namespace gauge_render
