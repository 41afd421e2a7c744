// Drawing a gauge as the panel host shows it: the face, then each child list
// in order, each child over its parent.
//
//     const std::filesystem::path file = "modules/VK_Example.so";
//     gauge_host::panel_host host;
//     auto gauge = gauge_host::gauge_module::load(host, file);
//     auto bitmaps = gauge_render::bitmap_store::beside(file);   // modules/VK_Example.bitmaps/
//     gauge.initialize();
//     host.set(1000, 42.0);
//     gauge_render::element_values values = gauge_render::run_frame(gauge);
//     gauge_render::image picture = gauge_render::draw(gauge, bitmaps, values);
//
// How the host's drawing is taken here:
//   - Needle: its bitmap turns about the bitmap pivot, which sits on the
//     element's pivot position. Each point of the nonlinearity table gives a
//     direction, seen from the pivot between pixel centres, measured
//     clockwise from straight up in (-180, 180] degrees. Between neighbouring
//     points in table order the direction is interpolated linearly in value
//     (a table may list falling values); the difference of the two
//     directions is taken as it stands, so a scale never runs through
//     straight down, where every dial of this system has its gap. Outside
//     the table the needle holds at the end point on that side; a NaN holds
//     at the first point, and a needle without a table stays as its bitmap
//     is drawn. The bitmap's own direction, from the pivot along its +x
//     axis, is straight to the right (90 degrees).
//   - Icon: frame `value` for whole values 0 to N-1; any other value shows
//     the frame of its integer part, clamped to 0..N-1 (a handle position of
//     3000 shows the last frame, -2 and 0.7 the first); NaN shows frame 0.
//   - IMAGE_USE_TRANSPARENCY: pure black pixels are not drawn.
//   - IMAGE_BILINEAR_COLOR: a needle is sampled bilinearly, its transparent
//     pixels counting as alpha 0, so that its edges blend with what lies
//     under it and take no dark fringe from the black surround; without the
//     flag it is sampled at the nearest pixel. Images and icons sit on whole
//     pixels and are copied as they are.
//   - IMAGE_USE_BRIGHT and the light (lighting below): by day every element
//     is drawn as its bitmap is. At night each colour channel of every
//     element without the flag is multiplied by night_factor before it is
//     blended; with the panel lights on (night_lit) by the lamp's factors,
//     a warm light. An element with the flag is drawn as by day.
//   - IMAGE_USE_ERASE: the picture is drawn once on an empty canvas, so
//     there is nothing to erase.
// Where nothing is drawn the picture stays transparent (alpha 0).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "host/bitmap/dib.h"
#include "host/module_call.h"
#include "host/panel_host.h"

namespace gauge_render {

// A bitmap that cannot be found or read.
class render_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const rgba&, const rgba&) = default;
};

// The light the panel is seen in.
enum class lighting { day, night, night_lit };
// "day", "night", "night-lit"; and back (none for any other text).
const char* lighting_name(lighting light);
std::optional<lighting> parse_lighting(std::string_view text);

// What each colour channel of a drawn pixel is multiplied by.
struct light_factors {
    float r = 1.0f, g = 1.0f, b = 1.0f;
    bool day() const {
        return r == 1.0f && g == 1.0f && b == 1.0f;
    }
};
// At night what is not made bright shows at half its day brightness; the
// panel lights give it back a warm light, red the most and blue the least.
// Every factor is at most two thirds, so a dark element is clearly darker.
inline constexpr light_factors night_factor{0.5f, 0.5f, 0.5f};
inline constexpr light_factors lamp_factor{0.65f, 0.55f, 0.40f};
// The factors for an element with `image_flags` (IMAGE_USE_BRIGHT or not)
// in `light`; a background is drawn as an element without the flag.
light_factors light_for(lighting light, FLAGS32 image_flags);
// `c` in that light: each channel times its factor, rounded (round_channel).
rgba lit(rgba c, const light_factors& factors);

// A channel value from 0 to 255 rounded to the nearest whole number, halves
// away from zero, as std::lround does but without the library call (the
// truncation and the fraction are exact in that range); 0 for NaN.
inline std::uint8_t round_channel(float v) {
    if (!(v > 0.0f)) return 0;
    const int whole = static_cast<int>(v);
    return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// A finished picture: straight (not premultiplied) alpha, row 0 at the top.
struct image {
    int width = 0;
    int height = 0;
    std::vector<rgba> pixels;  // pixels[y * width + x]

    rgba at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * width + x];
    }
    friend bool operator==(const image&, const image&) = default;
};

// A module's pictures by resource identifier: read from the module itself
// as the host takes them (of()), or from a folder that holds them as
// <id>.bmp, the same bitmaps that go into the Windows module.
class bitmap_store {
public:
    bitmap_store() = default;
    explicit bitmap_store(std::filesystem::path dir) : dir_(std::move(dir)) {}
    // The folder a Linux module's bitmaps are built into: NAME.bitmaps/ beside NAME.so.
    static bitmap_store beside(const std::filesystem::path& module_file);
    // The loaded module's own bitmaps: a Windows module's bitmap resources,
    // a Linux module's NAME.bitmaps/. The module must outlive the store.
    static bitmap_store of(const gauge_host::gauge_module& module);

    // Reads the bitmap on first use; throws render_error naming the file.
    const dib::bitmap& get(ID32 id) const;
    // Supplies a bitmap directly, in place of a file.
    void add(ID32 id, dib::bitmap bitmap);

private:
    std::filesystem::path dir_;
    const gauge_host::gauge_module* module_ = nullptr;
    mutable std::map<ID32, dib::bitmap> loaded_;
};

// Direction from `from` to `to`, in degrees clockwise from straight up, in (-180, 180].
double direction(PIXPOINT from, PIXPOINT to);
// Where the needle points when it shows `value`, as direction() measures it.
double needle_direction(const ELEMENT_NEEDLE& needle, double value);
// The frame an icon of `frame_count` frames shows for `value`.
UINT32 icon_frame(double value, UINT32 frame_count);

// The value each needle and icon shows.
using element_values = std::map<const ELEMENT_HEADER*, double>;

// A module call of a frame that failed (a gauge_host::call_error), with
// where in the frame it was: "at PANEL_SERVICE_PRE_UPDATE", "in the value
// callback of element 2 (a needle)", "at PANEL_SERVICE_PRE_DRAW". what()
// is the two together.
class frame_fault : public gauge_host::call_error {
public:
    frame_fault(const gauge_host::call_error& error, const std::string& where)
        : call_error(error.fault(), where + ": " + error.what()), where_(where) {}
    const std::string& where() const {
        return where_;
    }

private:
    std::string where_;
};

// One frame as the host runs it: PANEL_SERVICE_PRE_UPDATE, then the value of
// every needle and icon in drawing order (source variable refreshed, value
// callback called), then PANEL_SERVICE_PRE_DRAW. Returns the values the
// frame's picture shows. A module call that fails ends the frame in
// frame_fault.
element_values run_frame(gauge_host::gauge_module& module);

// A picture being drawn: premultiplied alpha in floating point.
class canvas {
public:
    canvas(int width, int height, lighting light = lighting::day);
    int width() const {
        return width_;
    }
    int height() const {
        return height_;
    }

    // An image with its top-left corner at (x, y), whole pixels.
    void draw_image(const dib::bitmap& bitmap, PIXPOINT at, FLAGS32 image_flags);
    // A bitmap turned so that its +x axis points `degrees` clockwise from
    // straight up, its pixel `bitmap_pivot` centred on the canvas pixel `pivot`.
    void draw_turned(const dib::bitmap& bitmap, PIXPOINT pivot, PIXPOINT bitmap_pivot, double degrees,
                     FLAGS32 image_flags);
    // One element at the value it shows (ignored for static images).
    void draw_element(const ELEMENT_HEADER& element, double value, const bitmap_store& bitmaps);

    image finish() const;
    // The pixels of `box` finished into `out`, a picture of this canvas's size.
    void finish_into(image& out, const PIXBOX& box) const;
    // The pixels of `box` made those of `from`, a canvas of this size.
    void restore(const canvas& from, const PIXBOX& box);
    // The box holding every pixel drawn on since the last call (or since the
    // canvas was made); it starts empty again.
    PIXBOX take_touched();

private:
    struct pixel {
        float r = 0, g = 0, b = 0, a = 0;
    };
    void blend(int x, int y, pixel over);
    void touch(int x0, int y0, int x1, int y1);  // inclusive, clipped to the canvas

    int width_;
    int height_;
    lighting light_;
    std::vector<pixel> pixels_;
    int touched_x0_, touched_y0_, touched_x1_ = -1, touched_y1_ = -1;
};

// The whole element tree, on a canvas the size of the face, in `light`.
// Every needle and icon must have a value in `values`.
image draw(const gauge_host::gauge_module& module, const bitmap_store& bitmaps, const element_values& values,
           lighting light = lighting::day);

// One gauge drawn frame after frame, to the same pixels as draw() gives,
// with what does not move kept: the elements before the first needle or
// icon (the face) are drawn once, and each frame only the places that the
// elements from there on covered, then or the frame before, are drawn and
// finished again. The face is drawn again when the light or the image
// flags of one of its elements change.
class gauge_drawing {
public:
    // The gauge's picture at `values`, in `light`. `changed`, when given, is
    // set to the box outside which the picture is as it was after the call
    // before (the whole picture the first time).
    const image& draw(const gauge_host::gauge_module& module, const bitmap_store& bitmaps,
                      const element_values& values, PIXBOX* changed = nullptr,
                      lighting light = lighting::day);

private:
    std::optional<canvas> fixed_;    // the elements before the first needle or icon
    std::optional<canvas> current_;  // with the rest at the last values
    std::size_t fixed_count_ = 0;
    lighting fixed_light_ = lighting::day;
    std::vector<FLAGS32> fixed_flags_;  // the face's elements' image flags when it was drawn
    PIXBOX moving_{};                   // what the rest covered at the last values
    image picture_;
};

}  // namespace gauge_render
