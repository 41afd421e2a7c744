// The animated GIF writer, read back with giflib's own decoder: the screen,
// the frames and their delays, the loop, and the colours a viewer shows
// once each frame is drawn over the ones before.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gif_writer.h"

namespace {

namespace fs = std::filesystem;
using gauge_panel::gif_error;
using gauge_panel::gif_writer;
using gauge_render::image;
using gauge_render::rgba;

constexpr rgba background{40, 44, 52, 255};
constexpr rgba white{255, 255, 255, 255};
constexpr rgba red{200, 30, 30, 255};
constexpr rgba clear{0, 0, 0, 0};

image filled(int width, int height, rgba colour) {
    return {width, height, std::vector<rgba>(static_cast<std::size_t>(width) * height, colour)};
}

struct gif_closer {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using gif_file = std::unique_ptr<GifFileType, gif_closer>;

gif_file slurp(const fs::path& file) {
    int error = 0;
    gif_file gif(DGifOpenFileName(file.c_str(), &error));
    if (gif == nullptr) {
        ADD_FAILURE() << file << ": " << GifErrorString(error);
        return gif;
    }
    EXPECT_EQ(DGifSlurp(gif.get()), GIF_OK) << GifErrorString(gif->Error);
    return gif;
}

// What a viewer shows after frame `last` (0-based): every frame so far
// drawn over the ones before, as their disposal says.
struct shown_colour {
    int r, g, b;
    friend bool operator==(const shown_colour&, const shown_colour&) = default;
};
std::vector<shown_colour> composed(GifFileType* gif, int last) {
    std::vector<shown_colour> screen(static_cast<std::size_t>(gif->SWidth) * gif->SHeight, {-1, -1, -1});
    for (int i = 0; i <= last; ++i) {
        const SavedImage& frame = gif->SavedImages[i];
        GraphicsControlBlock control{};
        DGifSavedExtensionToGCB(gif, i, &control);
        EXPECT_EQ(control.DisposalMode, DISPOSE_DO_NOT) << "frame " << i;
        const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        for (int y = 0; y < frame.ImageDesc.Height; ++y)
            for (int x = 0; x < frame.ImageDesc.Width; ++x) {
                const int index = frame.RasterBits[y * frame.ImageDesc.Width + x];
                if (index == control.TransparentColor) continue;
                const GifColorType c = map->Colors[index];
                screen[static_cast<std::size_t>(frame.ImageDesc.Top + y) * gif->SWidth +
                       frame.ImageDesc.Left + x] = {c.Red, c.Green, c.Blue};
            }
    }
    return screen;
}
shown_colour at(const std::vector<shown_colour>& screen, int width, int x, int y) {
    return screen[static_cast<std::size_t>(y) * width + x];
}
shown_colour colour(rgba c) {
    return {c.r, c.g, c.b};
}

class GifWriter : public testing::Test {
protected:
    void SetUp() override {
        dir =
            fs::path(testing::TempDir()) /
            ("gif_writer_test_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
    }
    fs::path dir;
};

// A needle of one white pixel row moving across a face, a second one
// showing up far from it, then a still frame.
TEST_F(GifWriter, FramesSizeDelayLoopAndColoursReadBack) {
    constexpr int w = 40, h = 30;
    const fs::path file = dir / "panel.gif";
    {
        gif_writer gif(file, w, h, 6, background);
        for (int frame = 0; frame < 3; ++frame) {
            image picture = filled(w, h, red);
            for (int x = 0; x < w; ++x) picture.pixels[x] = clear;  // the top row shows the background
            picture.pixels[static_cast<std::size_t>(25) * w + 30] = {255, 255, 255, 128};  // half transparent
            for (int x = 5; x < 15; ++x) picture.pixels[static_cast<std::size_t>(10 + frame) * w + x] = white;
            if (frame == 2) picture.pixels[static_cast<std::size_t>(27) * w + 35] = white;
            gif.add_frame(picture);
        }
        image still = filled(w, h, red);
        for (int x = 0; x < w; ++x) still.pixels[x] = clear;
        for (int x = 5; x < 15; ++x) still.pixels[12 * w + x] = white;
        still.pixels[static_cast<std::size_t>(25) * w + 30] = {255, 255, 255, 128};
        still.pixels[static_cast<std::size_t>(27) * w + 35] = white;
        gif.add_frame(still);
        EXPECT_EQ(gif.frames(), 4);
        EXPECT_FALSE(fs::exists(file)) << "the file is there before it is finished";
        gif.finish();
    }
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "a temporary file is left";

    gif_file gif = slurp(file);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->SWidth, w);
    EXPECT_EQ(gif->SHeight, h);
    ASSERT_EQ(gif->ImageCount, 4);
    // Pixels that did not change are transparent in a frame's rectangle.
    const int transparency[] = {NO_TRANSPARENT_COLOR, NO_TRANSPARENT_COLOR, 0, 0};
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock control{};
        ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), i, &control), GIF_OK);
        EXPECT_EQ(control.DelayTime, 6) << "frame " << i;
        EXPECT_EQ(control.TransparentColor, transparency[i]) << "frame " << i;
    }

    // Loops for ever: the NETSCAPE2.0 block with a count of 0.
    const SavedImage& first = gif->SavedImages[0];
    bool loops = false;
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
        const ExtensionBlock& block = first.ExtensionBlocks[i];
        const ExtensionBlock& data = first.ExtensionBlocks[i + 1];
        if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
            std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && data.ByteCount == 3)
            loops = data.Bytes[0] == 1 && data.Bytes[1] == 0 && data.Bytes[2] == 0;
    }
    EXPECT_TRUE(loops);

    // The first frame is whole; later ones carry only what changed.
    EXPECT_EQ(first.ImageDesc.Width, w);
    EXPECT_EQ(first.ImageDesc.Height, h);
    const GifImageDesc& second = gif->SavedImages[1].ImageDesc;
    EXPECT_EQ(second.Left, 5);
    EXPECT_EQ(second.Top, 10);
    EXPECT_EQ(second.Width, 10);
    EXPECT_EQ(second.Height, 2);
    EXPECT_EQ(second.ColorMap, nullptr) << "the global palette holds every colour";
    const GifImageDesc& third = gif->SavedImages[2].ImageDesc;
    EXPECT_EQ(third.Left, 5);
    EXPECT_EQ(third.Top, 11);
    EXPECT_EQ(third.Width, 31);
    EXPECT_EQ(third.Height, 17);
    EXPECT_EQ(gif->SavedImages[2].RasterBits[(20 - 11) * 31 + (20 - 5)], 0) << "unchanged red is transparent";
    const GifImageDesc& last = gif->SavedImages[3].ImageDesc;
    EXPECT_EQ(last.Width * last.Height, 1) << "an unchanged frame carries one pixel";
    EXPECT_EQ(gif->SavedImages[3].RasterBits[0], 0) << "and that pixel is transparent";

    // Few colours come through exactly; transparency shows the background.
    for (int frame = 0; frame < 4; ++frame) {
        const auto screen = composed(gif.get(), frame);
        const int needle_row = 10 + (frame < 3 ? frame : 2);
        EXPECT_EQ(at(screen, w, 3, 0), colour(background)) << "frame " << frame;
        EXPECT_EQ(at(screen, w, 3, 20), colour(red)) << "frame " << frame;
        // Half transparent white on the background: (255 * 128 + 40 * 127 + 127) / 255 and so on.
        EXPECT_EQ(at(screen, w, 30, 25), (shown_colour{148, 150, 154})) << "frame " << frame;
        EXPECT_EQ(at(screen, w, 8, needle_row), colour(white)) << "frame " << frame;
        EXPECT_EQ(at(screen, w, 8, needle_row == 10 ? 11 : needle_row - 1), colour(red)) << "frame " << frame;
        EXPECT_EQ(at(screen, w, 20, 20), colour(red)) << "frame " << frame;
        EXPECT_EQ(at(screen, w, 35, 27), colour(frame < 2 ? red : white)) << "frame " << frame;
    }
}

// A frame with more colours than a palette holds comes out close, and so
// does a colour first seen in a later frame; the frame after that is back on
// the global palette (and, under the sanitizers, leaks no palette).
TEST_F(GifWriter, ColoursAreKeptClose) {
    constexpr int w = 64, h = 64;
    const fs::path file = dir / "colours.gif";
    image gradient = filled(w, h, clear);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            gradient.pixels[static_cast<std::size_t>(y) * w + x] = {
                static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4), 128, 255};
    image later = gradient;
    later.pixels[static_cast<std::size_t>(h - 1) * w + w - 1] = {250, 20, 240, 255};
    {
        gif_writer gif(file, w, h, 10, background);
        gif.add_frame(gradient);
        gif.add_frame(later);
        gif.add_frame(gradient);
        gif.finish();
    }
    gif_file gif = slurp(file);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(gif->ImageCount, 3);
    const auto close_to = [](shown_colour got, shown_colour want, int within) {
        return std::abs(got.r - want.r) <= within && std::abs(got.g - want.g) <= within &&
               std::abs(got.b - want.b) <= within;
    };
    const auto screen = composed(gif.get(), 1);
    int far = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!(x == w - 1 && y == h - 1) && !close_to(at(screen, w, x, y), {x * 4, y * 4, 128}, 16)) ++far;
    EXPECT_EQ(far, 0) << "of 4095 colours, " << far << " came out more than 16 off";
    // Far from every colour of the first frame: the frame brings a palette of its own.
    EXPECT_EQ(at(screen, w, w - 1, h - 1), (shown_colour{250, 20, 240}));
    EXPECT_EQ(gif->SavedImages[0].ImageDesc.ColorMap, nullptr);
    EXPECT_NE(gif->SavedImages[1].ImageDesc.ColorMap, nullptr);
    EXPECT_EQ(gif->SavedImages[2].ImageDesc.ColorMap, nullptr);
    EXPECT_TRUE(close_to(at(composed(gif.get(), 2), w, w - 1, h - 1), {252, 252, 128}, 16));
}

// 255 opaque colours, none of them dark enough to be lifted: shade(0) to
// shade(254) come through a palette exactly.
rgba shade(unsigned i) {
    return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
            static_cast<std::uint8_t>(i * 7), 255};
}

// The first `count` pixels of a row of the 255 shades in which no shade
// follows another twice (a de Bruijn sequence): the LZW table never meets a
// string it has learnt, so every pixel is a code of its own and the code
// count is the pixel count.
image every_pair_once(int count) {
    std::vector<rgba> row;
    for (unsigned a = 0; a < 255 && row.size() < static_cast<std::size_t>(count); ++a) {
        row.push_back(shade(a));
        for (unsigned b = a + 1; b < 255 && row.size() < static_cast<std::size_t>(count); ++b) {
            row.push_back(shade(a));
            row.push_back(shade(b));
        }
    }
    row.resize(static_cast<std::size_t>(count));
    return {count, 1, std::move(row)};
}

// Noise of a few shades, the same for the same seed: long strings that the
// table learns until it is full, again and again.
image noise(int width, int height, unsigned shades, std::uint32_t seed) {
    image picture = filled(width, height, clear);
    for (rgba& p : picture.pixels) {
        seed = seed * 1103515245u + 12345u;
        p = shade((seed >> 16) % shades);
    }
    return picture;
}

// Pictures of few colours come back pixel for pixel, through the LZW edges:
// the code width growing from 9 to 12 bits (after 256, 768 and 1792 codes,
// on the last code or just before it), the table filling at 4096 codes and
// starting again, one pixel, one colour.
TEST_F(GifWriter, DecodedPixelsAreThoseWritten) {
    struct lzw_case {
        std::string name;
        std::vector<image> frames;
    };
    std::vector<lzw_case> cases;
    for (const int count : {255, 256, 767, 768, 1791, 1792, 3839, 3840, 3841})
        cases.push_back({std::to_string(count) + " codes", {every_pair_once(count)}});
    cases.push_back({"several full tables", {[] {
                         image wide = every_pair_once(30000);
                         return image{300, 100, std::move(wide.pixels)};
                     }()}});
    image changed = noise(256, 256, 4, 1);
    for (std::size_t i = 0; i < changed.pixels.size(); i += 3) changed.pixels[i] = shade(3);
    cases.push_back({"noise, then half of it changed", {noise(256, 256, 4, 1), changed}});
    cases.push_back({"one pixel", {filled(1, 1, red), filled(1, 1, white), filled(1, 1, white)}});
    cases.push_back({"one colour", {filled(640, 480, red), filled(640, 480, white)}});

    for (const lzw_case& c : cases) {
        SCOPED_TRACE(c.name);
        const image& first = c.frames.front();
        const fs::path file = dir / "lzw.gif";
        {
            gif_writer gif(file, first.width, first.height, 5, background);
            for (const image& frame : c.frames) gif.add_frame(frame);
            gif.finish();
        }
        gif_file gif = slurp(file);
        ASSERT_NE(gif, nullptr);
        ASSERT_EQ(gif->ImageCount, static_cast<int>(c.frames.size()));
        for (int i = 0; i < gif->ImageCount; ++i) {
            const auto screen = composed(gif.get(), i);
            const image& frame = c.frames[static_cast<std::size_t>(i)];
            int wrong = 0;
            std::size_t first_wrong = 0;
            for (std::size_t p = 0; p < screen.size(); ++p)
                if (!(screen[p] == colour(frame.pixels[p])) && wrong++ == 0) first_wrong = p;
            EXPECT_EQ(wrong, 0) << "frame " << i << ": " << wrong << " pixels differ, the first at "
                                << first_wrong % frame.width << ", " << first_wrong / frame.width;
        }
    }
}

TEST_F(GifWriter, BadSizesDelaysFramesAndFilesAreOneLine) {
    struct bad_case {
        int width, height, delay;
        const char* message;
    };
    const bad_case cases[] = {
        {0, 10, 5, "a GIF is 1 to 65535 pixels wide and high, not 0 x 10"},
        {10, 65536, 5, "a GIF is 1 to 65535 pixels wide and high, not 10 x 65536"},
        {10, 10, 0, "the frame delay is 1 to 65535 centiseconds, not 0"},
        {10, 10, 65536, "the frame delay is 1 to 65535 centiseconds, not 65536"},
    };
    for (const bad_case& c : cases) {
        try {
            gif_writer gif(dir / "bad.gif", c.width, c.height, c.delay, background);
            ADD_FAILURE() << c.message;
        } catch (const gif_error& e) {
            EXPECT_EQ(std::string(e.what()), (dir / "bad.gif").string() + ": " + c.message);
        }
    }

    EXPECT_THROW(gif_writer(dir / "no-such-folder" / "x.gif", 4, 4, 5, background), gif_error);

    gif_writer gif(dir / "sized.gif", 4, 4, 5, background);
    try {
        gif.add_frame(filled(4, 5, red));
        ADD_FAILURE() << "a frame of another size was taken";
    } catch (const gif_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  (dir / "sized.gif").string() + ": frame 1 is 4 x 5, the animation 4 x 4");
    }
    EXPECT_THROW(gif.finish(), gif_error);  // no frame
    EXPECT_TRUE(fs::is_empty(dir)) << "sized.gif or a temporary file is left";
}

// A name that is taken by anything but a regular file is refused when the
// writer is made, and what holds it stays; a regular file is replaced.
TEST_F(GifWriter, OnlyARegularFileIsReplaced) {
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    for (const auto& [name, kind] : {std::pair{"pipe", "a FIFO"}, {"folder", "a folder"}}) {
        try {
            gif_writer gif(dir / name, 4, 4, 5, background);
            ADD_FAILURE() << name << " was taken";
        } catch (const gif_error& e) {
            EXPECT_EQ(std::string(e.what()), (dir / name).string() + ": cannot be written: " + kind +
                                                 ", not a regular file: only a regular file is replaced");
        }
    }
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    {
        std::ofstream(dir / "old.gif") << "an earlier animation";
        gif_writer gif(dir / "old.gif", 4, 4, 5, background);
        gif.add_frame(filled(4, 4, red));
        gif.finish();
    }
    EXPECT_NE(slurp(dir / "old.gif"), nullptr);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

TEST_F(GifWriter, AnUnfinishedAnimationLeavesNoFile) {
    {
        gif_writer gif(dir / "cut.gif", 4, 4, 5, background);
        gif.add_frame(filled(4, 4, red));
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

// A finished picture is readable by whoever the user's umask lets read new
// files, as any other picture the user makes.
TEST_F(GifWriter, AFinishedAnimationTakesTheUmasksPermissions) {
    const mode_t old_mask = ::umask(022);
    {
        gif_writer gif(dir / "shared.gif", 4, 4, 5, background);
        gif.add_frame(filled(4, 4, red));
        gif.finish();
    }
    ::umask(old_mask);
    EXPECT_EQ(fs::status(dir / "shared.gif").permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                                fs::perms::group_read |
                                                                fs::perms::others_read);
}

}  // namespace
