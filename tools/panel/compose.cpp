#include "compose.h"

#include <cmath>

namespace gauge_panel {

scaler::scaler(int from_width, int from_height, int to_width, int to_height)
    : from_width_(from_width),
      from_height_(from_height),
      to_width_(to_width),
      to_height_(to_height),
      identity_(from_width == to_width && from_height == to_height) {
    if (identity_) return;
    build(from_width, to_width, columns_, column_taps_);
    build(from_height, to_height, rows_, row_taps_);
}

void scaler::build(int from, int to, std::vector<span>& spans, std::vector<tap>& taps) {
    // Output pixel i covers [i, i + 1) * from / to of the input.
    const double step = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        const double start = i * step;
        const double end = (i + 1) * step;
        const std::size_t first = taps.size();
        for (int j = static_cast<int>(std::floor(start)); j < end && j < from; ++j) {
            const double covered = std::min<double>(j + 1, end) - std::max<double>(j, start);
            if (covered > 0.0) taps.push_back({j, static_cast<float>(covered / step)});
        }
        spans.push_back({first, taps.size() - first});
    }
}

gauge_render::image scaler::operator()(const gauge_render::image& picture) const {
    if (identity_) return picture;
    // Rows first into premultiplied floating point, then columns.
    struct premultiplied {
        float r = 0, g = 0, b = 0, a = 0;
    };
    std::vector<premultiplied> rows(static_cast<std::size_t>(to_height_) * from_width_);
    for (int y = 0; y < to_height_; ++y) {
        const span& s = rows_[y];
        for (int x = 0; x < from_width_; ++x) {
            premultiplied sum;
            for (std::size_t k = 0; k < s.count; ++k) {
                const tap& t = row_taps_[s.first + k];
                const gauge_render::rgba p = picture.at(x, t.from);
                const float a = p.a / 255.0f * t.weight;
                sum.r += p.r * a;
                sum.g += p.g * a;
                sum.b += p.b * a;
                sum.a += a;
            }
            rows[static_cast<std::size_t>(y) * from_width_ + x] = sum;
        }
    }
    gauge_render::image out{
        to_width_, to_height_,
        std::vector<gauge_render::rgba>(static_cast<std::size_t>(to_width_) * to_height_)};
    for (int y = 0; y < to_height_; ++y)
        for (int x = 0; x < to_width_; ++x) {
            const span& s = columns_[x];
            premultiplied sum;
            for (std::size_t k = 0; k < s.count; ++k) {
                const tap& t = column_taps_[s.first + k];
                const premultiplied& p = rows[static_cast<std::size_t>(y) * from_width_ + t.from];
                sum.r += p.r * t.weight;
                sum.g += p.g * t.weight;
                sum.b += p.b * t.weight;
                sum.a += p.a * t.weight;
            }
            if (sum.a <= 0.0f) continue;
            auto channel = [&](float c) {
                const float v = c / sum.a;
                return static_cast<std::uint8_t>(v > 255.0f ? 255 : std::lround(v));
            };
            const float alpha = sum.a > 1.0f ? 255.0f : sum.a * 255.0f;
            out.pixels[static_cast<std::size_t>(y) * to_width_ + x] = {
                channel(sum.r), channel(sum.g), channel(sum.b),
                static_cast<std::uint8_t>(std::lround(alpha))};
        }
    return out;
}

int face_coordinate(int offset, int drawn_size, int face_size) {
    // The centre of the panel pixel, taken to the face and rounded down.
    return static_cast<int>(std::floor((offset + 0.5) * face_size / drawn_size));
}

void lay_over(gauge_render::image& window, const gauge_render::image& picture, int x, int y) {
    for (int row = 0; row < picture.height; ++row) {
        const int wy = y + row;
        if (wy < 0 || wy >= window.height) continue;
        for (int column = 0; column < picture.width; ++column) {
            const int wx = x + column;
            if (wx < 0 || wx >= window.width) continue;
            const gauge_render::rgba over = picture.at(column, row);
            if (over.a == 0) continue;
            gauge_render::rgba& under = window.pixels[static_cast<std::size_t>(wy) * window.width + wx];
            if (over.a == 255) {
                under = over;
                continue;
            }
            // The window is opaque, so the result is too.
            const int a = over.a, keep = 255 - over.a;
            auto mix = [&](std::uint8_t top, std::uint8_t bottom) {
                return static_cast<std::uint8_t>((top * a + bottom * keep + 127) / 255);
            };
            under = {mix(over.r, under.r), mix(over.g, under.g), mix(over.b, under.b), 255};
        }
    }
}

gauge_render::image blank_window(int width, int height) {
    return {width, height,
            std::vector<gauge_render::rgba>(static_cast<std::size_t>(width) * height, panel_background)};
}

gauge_render::image stopped_box(int width, int height) {
    constexpr gauge_render::rgba border{200, 48, 40, 255}, fill{44, 24, 24, 255}, hatch{84, 36, 32, 255};
    constexpr int border_width = 2, hatch_spacing = 8;
    gauge_render::image box = blank_window(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool edge = x < border_width || y < border_width || x >= width - border_width ||
                              y >= height - border_width;
            box.pixels[static_cast<std::size_t>(y) * width + x] =
                edge ? border : (x + y) % hatch_spacing == 0 ? hatch : fill;
        }
    return box;
}

}  // namespace gauge_panel
