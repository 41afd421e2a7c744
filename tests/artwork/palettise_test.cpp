// From rendered premultiplied pixels to palette and indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "palettise.h"

namespace {

std::uint32_t argb(unsigned a, unsigned r, unsigned g, unsigned b) {
    return a << 24 | r << 16 | g << 8 | b;
}

TEST(Palettise, DecidesByAlphaAndKeepsTheUnpremultipliedColour) {
    const struct {
        const char* name;
        std::uint32_t premultiplied;
        bool kept;
        dib::rgb colour;  // when kept
    } cases[] = {
        {"clear", argb(0, 0, 0, 0), false, {}},
        {"white just under half", argb(127, 127, 127, 127), false, {}},
        {"white at half", argb(128, 128, 128, 128), true, {255, 255, 255}},
        {"red edge", argb(160, 160, 0, 0), true, {255, 0, 0}},
        {"rounded to nearest", argb(200, 100, 50, 0), true, {128, 64, 0}},
        {"opaque black", argb(255, 0, 0, 0), true, {8, 8, 8}},
        {"half-covered black", argb(130, 0, 0, 0), true, {8, 8, 8}},
        {"black to a 16-bit display", argb(255, 7, 3, 7), true, {8, 8, 8}},
        {"dark but visible green", argb(255, 0, 4, 0), true, {0, 4, 0}},
        {"near-black artwork", argb(255, 16, 16, 16), true, {16, 16, 16}},
    };
    for (const auto& c : cases) {
        const std::uint32_t px[] = {c.premultiplied};
        const dib::bitmap b = palettise::from_premultiplied_argb(px, 1, 1, 1);
        ASSERT_EQ(b.pixels.size(), 1u) << c.name;
        ASSERT_EQ(b.palette.at(0), dib::transparent_black) << c.name;
        if (!c.kept) {
            EXPECT_EQ(b.pixels[0], 0) << c.name;
            continue;
        }
        ASSERT_NE(b.pixels[0], 0) << c.name;
        EXPECT_EQ(b.colour_at(0, 0), c.colour) << c.name;
    }
}

TEST(Palettise, HonoursRowStride) {
    // 2 x 2 pixels inside rows of 3 values; the third value of each row is not part of it.
    const std::uint32_t px[] = {argb(255, 255, 0, 0), 0,
                                argb(255, 1, 2, 3),   argb(255, 0, 255, 0),
                                argb(255, 0, 0, 255), argb(255, 1, 2, 3)};
    const dib::bitmap b = palettise::from_premultiplied_argb(px, 2, 2, 3);
    ASSERT_EQ(b.palette.size(), 4u);  // black + the three colours of the image
    EXPECT_EQ(b.colour_at(0, 0), (dib::rgb{255, 0, 0}));
    EXPECT_EQ(b.at(1, 0), 0);
    EXPECT_EQ(b.colour_at(0, 1), (dib::rgb{0, 255, 0}));
    EXPECT_EQ(b.colour_at(1, 1), (dib::rgb{0, 0, 255}));
}

// 96 x 96 pixels of smooth colour, 9216 distinct values, with a transparent border and a
// large flat face colour, like a gauge face with shading.
std::vector<std::uint32_t> many_colours(int n) {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            std::uint32_t& p = px[static_cast<std::size_t>(y) * n + x];
            if (x < 4 || y < 4)
                p = 0;
            else if (x > 70 && y > 70)
                p = argb(255, 40, 44, 48);
            else
                p = argb(255, x * 255 / n, y * 255 / n, (x + y) * 255 / (2 * n));
        }
    return px;
}

TEST(Palettise, ReducesManyColoursTo255Faithfully) {
    constexpr int n = 96;
    const std::vector<std::uint32_t> px = many_colours(n);
    const dib::bitmap b = palettise::from_premultiplied_argb(px, n, n, n);
    ASSERT_EQ(b.pixels.size(), px.size());
    ASSERT_LE(b.palette.size(), dib::palette_size);
    EXPECT_GE(b.palette.size(), 200u);  // the colours are spent, not left unused
    for (std::size_t i = 1; i < b.palette.size(); ++i) EXPECT_NE(b.palette[i], dib::transparent_black) << i;

    double squared = 0;
    int worst = 0, kept = 0;
    for (std::size_t i = 0; i < px.size(); ++i) {
        if (px[i] >> 24 == 0) {
            EXPECT_EQ(b.pixels[i], 0);
            continue;
        }
        ASSERT_NE(b.pixels[i], 0) << i;
        ++kept;
        const dib::rgb got = b.palette[b.pixels[i]];
        const int dr = got.r - static_cast<int>(px[i] >> 16 & 0xFF);
        const int dg = got.g - static_cast<int>(px[i] >> 8 & 0xFF);
        const int db = got.b - static_cast<int>(px[i] & 0xFF);
        squared += dr * dr + dg * dg + db * db;
        worst = std::max({worst, std::abs(dr), std::abs(dg), std::abs(db)});
    }
    // Spread evenly, 255 colours over this surface of colours leave an error of about 6;
    // a fixed 3-3-2 palette would leave about 20, and up to 63 in one channel.
    const double rms = std::sqrt(squared / kept);
    EXPECT_LT(rms, 8.0);
    EXPECT_LE(worst, 16);
    // The flat face colour is by far the most common: it must not shift visibly.
    const dib::rgb face = b.colour_at(80, 80);
    EXPECT_LE(std::abs(face.r - 40) + std::abs(face.g - 44) + std::abs(face.b - 48), 3);

    const dib::bitmap again = palettise::from_premultiplied_argb(px, n, n, n);
    EXPECT_EQ(again.pixels, b.pixels);
    EXPECT_EQ(again.palette, b.palette);
}

}  // namespace
