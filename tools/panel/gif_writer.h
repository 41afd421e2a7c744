// An animated GIF of rendered pictures, written frame by frame:
//
//     gauge_panel::gif_writer gif("panel.gif", 900, 600, 6, {40, 42, 46, 255});
//     for (...) gif.add_frame(picture);   // each 900 x 600
//     gif.finish();
//
// The animation loops for ever and shows each frame for the given delay.
// Transparent and partly transparent pixels are drawn on the background
// colour (its alpha is not used), as the panel shows them.
//
// The colours: one global palette of 256, taken from the first frame (the
// panel's faces, needles and background are all in it): up to 255 of its
// colours exactly, more reduced by median cut; spare entries are filled with
// an even spread of colours. Every pixel takes the nearest palette colour.
// After the first frame, a frame carries only the rectangle that changed
// since the one before, drawn over it, and in it the pixels that did not
// change are transparent (palette entry 0, which is no colour), so a still
// panel with a few moving needles stays small; a frame with a colour that the
// global palette meets only from afar (about 24 per channel) carries a
// palette of its own.
//
// The encoder is the writer's own, GIF89a with its LZW compression, the
// same on every system the panel is built for.
//
// Memory stays bounded whatever the number of frames: the last frame's
// colours, a cache of colour look-ups, which is emptied when it grows
// large, and the LZW table. The file is written as a temporary file beside
// it (tools/common/temporary_file.h) and renamed into place by finish(); a
// writer destroyed without finish() removes it. Only a new file or a regular
// one is written: a device, FIFO, socket or folder of that name is refused
// when the writer is made. It is created with the permissions the user's
// umask gives any new file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "host/render.h"

namespace gauge_files {
class temporary_file;
}

namespace gauge_panel {

// A bad size or delay, a frame of the wrong size, a file that cannot be
// written: one line saying which.
class gif_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class gif_writer {
public:
    // Width and height 1 to 65535 pixels, delay 1 to 65535 centiseconds.
    gif_writer(std::filesystem::path file, int width, int height, int delay_centiseconds,
               gauge_render::rgba background);
    ~gif_writer();
    gif_writer(const gif_writer&) = delete;
    gif_writer& operator=(const gif_writer&) = delete;

    // Adds a frame of the writer's size.
    void add_frame(const gauge_render::image& frame);
    // Ends the file and moves it into place. At least one frame is needed.
    void finish();

    int frames() const {
        return frames_;
    }

private:
    void start(const std::vector<std::uint32_t>& first);
    std::uint8_t index_of(std::uint32_t colour);
    void put_frame(const std::vector<std::uint32_t>& colours, int left, int top, int width, int height);
    // Writes bytes to the file; false, with errno set, when it cannot.
    bool put(const std::uint8_t* bytes, std::size_t size);
    [[noreturn]] void fail(const std::string& what);
    void close();

    std::filesystem::path file_;
    std::unique_ptr<gauge_files::temporary_file> temporary_;
    int width_, height_, delay_;
    gauge_render::rgba background_;
    std::FILE* out_ = nullptr;
    int frames_ = 0;
    std::vector<std::uint32_t> palette_;   // 0x00RRGGBB, 256 entries
    std::vector<std::uint32_t> previous_;  // the last frame's colours, 0x00RRGGBB
    std::unordered_map<std::uint32_t, std::uint8_t> nearest_;
    // The LZW table: the code of each string followed by each byte, by the
    // string's code and the byte (4096 x 256), 0 for none.
    std::vector<std::uint16_t> lzw_codes_;
};

}  // namespace gauge_panel
