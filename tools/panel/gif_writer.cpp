#include "gif_writer.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

#include "palettise.h"

namespace gauge_panel {
namespace {

constexpr int max_side = 65535;
constexpr std::size_t palette_size = 256;
// Colour look-ups kept before the cache starts afresh.
constexpr std::size_t max_cached_colours = 1 << 18;
// More distinct colours than this are reduced in 5-bit steps.
constexpr std::ptrdiff_t max_exact_colours = 8192;
// A frame whose colours lie farther than this (squared, in RGB) from the
// global palette gets a palette of its own.
constexpr int max_global_distance2 = 3 * 24 * 24;

// giflib's words for an error code.
std::string gif_reason(int code) {
    const char* reason = GifErrorString(code);
    return reason != nullptr ? reason : "giflib error " + std::to_string(code);
}

constexpr std::uint32_t pack(unsigned r, unsigned g, unsigned b) {
    return r << 16 | g << 8 | b;
}
constexpr unsigned red(std::uint32_t c) {
    return c >> 16 & 0xFF;
}
constexpr unsigned green(std::uint32_t c) {
    return c >> 8 & 0xFF;
}
constexpr unsigned blue(std::uint32_t c) {
    return c & 0xFF;
}

// Straight alpha over the opaque background, rounded.
std::uint32_t over(gauge_render::rgba p, gauge_render::rgba background) {
    const unsigned a = p.a;
    const auto mix = [a](unsigned c, unsigned b) { return (c * a + b * (255 - a) + 127) / 255; };
    return pack(mix(p.r, background.r), mix(p.g, background.g), mix(p.b, background.b));
}

int distance2(std::uint32_t x, std::uint32_t y) {
    const int dr = int(red(x)) - int(red(y)), dg = int(green(x)) - int(green(y)),
              db = int(blue(x)) - int(blue(y));
    return dr * dr + dg * dg + db * db;
}

// Entry 0 of every palette is no colour: after the first frame it marks the
// pixels that did not change, transparent over the frame before.
constexpr GifByteType unchanged = 0;

// The entry of `palette` nearest to `colour`, the first of equals, never
// the entry for unchanged pixels.
std::uint8_t nearest_in(const std::vector<std::uint32_t>& palette, std::uint32_t colour) {
    std::size_t best = 1;
    int best_distance = distance2(colour, palette[1]);
    for (std::size_t i = 2; i < palette.size() && best_distance > 0; ++i) {
        const int d = distance2(colour, palette[i]);
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// giflib's colour map of a palette; NULL without memory.
ColorMapObject* colour_map(const std::vector<std::uint32_t>& palette) {
    std::array<GifColorType, palette_size> colours{};
    for (std::size_t i = 0; i < palette_size && i < palette.size(); ++i)
        colours[i] = {static_cast<GifByteType>(red(palette[i])), static_cast<GifByteType>(green(palette[i])),
                      static_cast<GifByteType>(blue(palette[i]))};
    return GifMakeMapObject(static_cast<int>(palette_size), colours.data());
}

// Entry 0 stays black, for unchanged pixels; then the picture's colours
// (up to 255 exactly, more by median cut), then,
// while there is room, the largest even cube of colours that fits.
std::vector<std::uint32_t> palette_for(const std::vector<std::uint32_t>& colours, int width, int height) {
    // Many colours (a scaled or gradient picture) are first taken to 5 bits
    // a channel, the middle of each step, which bounds the reduction's work.
    std::vector<std::uint32_t> distinct = colours;
    std::sort(distinct.begin(), distinct.end());
    const bool many = std::unique(distinct.begin(), distinct.end()) - distinct.begin() > max_exact_colours;
    std::vector<std::uint32_t> argb(colours.size());
    std::transform(colours.begin(), colours.end(), argb.begin(), [many](std::uint32_t c) {
        return 0xFF000000u | (many ? (c & 0xF8F8F8u) | 0x040404u : c);
    });
    const dib::bitmap reduced = palettise::from_premultiplied_argb(argb, width, height, width);
    std::vector<std::uint32_t> palette;
    for (const dib::rgb& c : reduced.palette) palette.push_back(pack(c.r, c.g, c.b));
    const std::size_t room = palette_size - palette.size();
    unsigned steps = 1;
    while ((steps + 1) * (steps + 1) * (steps + 1) <= room) ++steps;
    if (steps >= 2)
        for (unsigned r = 0; r < steps; ++r)
            for (unsigned g = 0; g < steps; ++g)
                for (unsigned b = 0; b < steps; ++b)
                    palette.push_back(
                        pack(r * 255 / (steps - 1), g * 255 / (steps - 1), b * 255 / (steps - 1)));
    palette.resize(palette_size, 0);
    return palette;
}

}  // namespace

gif_writer::gif_writer(std::filesystem::path file, int width, int height, int delay_centiseconds,
                       gauge_render::rgba background)
    : file_(std::move(file)),
      width_(width),
      height_(height),
      delay_(delay_centiseconds),
      background_(background) {
    if (width < 1 || width > max_side || height < 1 || height > max_side)
        throw gif_error(file_.string() + ": a GIF is 1 to 65535 pixels wide and high, not " +
                        std::to_string(width) + " x " + std::to_string(height));
    if (delay_centiseconds < 1 || delay_centiseconds > 65535)
        throw gif_error(file_.string() + ": the frame delay is 1 to 65535 centiseconds, not " +
                        std::to_string(delay_centiseconds));
    partial_ = file_;
    partial_ += ".partial";
    // Opened here rather than by giflib, which creates its files readable by
    // their owner alone: a picture is made to be shown, so it takes the
    // permissions the user's umask gives any new file.
    const int fd = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw gif_error(partial_.string() + ": cannot be written: " + std::strerror(errno));
    int error = 0;
    gif_ = EGifOpenFileHandle(fd, &error);  // from here on EGifCloseFile closes fd
    if (gif_ == nullptr) {
        ::close(fd);
        throw gif_error(partial_.string() + ": cannot be written: " + gif_reason(error));
    }
    EGifSetGifVersion(gif_, true);
}

gif_writer::~gif_writer() {
    if (finished_) return;
    close();
    std::error_code ignored;
    std::filesystem::remove(partial_, ignored);
}

void gif_writer::close() {
    if (gif_ == nullptr) return;
    int error = 0;
    EGifCloseFile(gif_, &error);
    gif_ = nullptr;
}

void gif_writer::fail(const std::string& what) {
    const int code = gif_ != nullptr ? gif_->Error : 0;
    close();
    std::error_code ignored;
    std::filesystem::remove(partial_, ignored);
    finished_ = true;  // nothing more can be written
    throw gif_error(file_.string() + ": " + what + (code != 0 ? std::string(": ") + gif_reason(code) : ""));
}

// The screen, the global palette and the loop for ever.
void gif_writer::start(const std::vector<std::uint32_t>& first) {
    palette_ = palette_for(first, width_, height_);
    ColorMapObject* map = colour_map(palette_);
    if (map == nullptr) fail("no memory for the palette");
    const int written = EGifPutScreenDesc(gif_, width_, height_, 8, 0, map);
    GifFreeMapObject(map);
    if (written == GIF_ERROR) fail("cannot write the screen");
    static const GifByteType application[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop_for_ever[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof application, application) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof loop_for_ever, loop_for_ever) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif_) == GIF_ERROR)
        fail("cannot write the loop");
}

std::uint8_t gif_writer::index_of(std::uint32_t colour) {
    if (const auto found = nearest_.find(colour); found != nearest_.end()) return found->second;
    const std::uint8_t index = nearest_in(palette_, colour);
    if (nearest_.size() >= max_cached_colours) nearest_.clear();
    nearest_.emplace(colour, index);
    return index;
}

void gif_writer::put_frame(const std::vector<std::uint32_t>& colours, int left, int top, int width,
                           int height) {
    // The rectangle's pixels that changed since the frame before (every
    // pixel of the first frame), and their palette entries.
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height, unchanged);
    std::vector<std::size_t> changed;
    std::vector<std::uint32_t> changed_colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(top + y) * width_ + left + x;
            if (frames_ > 0 && colours[at] == previous_[at]) continue;
            changed.push_back(static_cast<std::size_t>(y) * width + x);
            changed_colours.push_back(colours[at]);
        }
    int worst = 0;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        indices[changed[i]] = index_of(changed_colours[i]);
        worst = std::max(worst, distance2(changed_colours[i], palette_[indices[changed[i]]]));
    }

    // Colours that the global palette meets only from afar (first seen after
    // the first frame) get a palette of their own for this frame.
    ColorMapObject* local = nullptr;
    if (worst > max_global_distance2) {
        // The changed colours as rows of the rectangle's width, the last
        // one filled out with its last colour.
        std::vector<std::uint32_t> rows = changed_colours;
        const std::size_t row_count = (rows.size() + width - 1) / width;
        rows.resize(row_count * width, rows.back());
        const std::vector<std::uint32_t> own = palette_for(rows, width, static_cast<int>(row_count));
        std::unordered_map<std::uint32_t, std::uint8_t> own_nearest;
        for (std::size_t i = 0; i < changed.size(); ++i) {
            const auto found = own_nearest.find(changed_colours[i]);
            const std::uint8_t index =
                found != own_nearest.end() ? found->second : nearest_in(own, changed_colours[i]);
            own_nearest.emplace(changed_colours[i], index);
            indices[changed[i]] = index;
        }
        local = colour_map(own);
        if (local == nullptr) fail("no memory for a palette");
    }

    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;  // the next frame is drawn over this one
    control.UserInputFlag = false;
    control.DelayTime = delay_;
    control.TransparentColor = changed.size() < indices.size() ? unchanged : NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    const std::string which = "cannot write frame " + std::to_string(frames_ + 1);
    int written = EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    // giflib 5.2.1 keeps a copy of a frame's own palette and, when the next
    // frame has none, forgets it without freeing it: free it first.
    if (local == nullptr && gif_->Image.ColorMap != nullptr) {
        GifFreeMapObject(gif_->Image.ColorMap);
        gif_->Image.ColorMap = nullptr;
    }
    if (written != GIF_ERROR) written = EGifPutImageDesc(gif_, left, top, width, height, false, local);
    if (local != nullptr) GifFreeMapObject(local);
    if (written == GIF_ERROR) fail(which);
    for (int y = 0; y < height; ++y)
        if (EGifPutLine(gif_, indices.data() + static_cast<std::ptrdiff_t>(y) * width, width) == GIF_ERROR)
            fail(which);
}

void gif_writer::add_frame(const gauge_render::image& frame) {
    if (gif_ == nullptr) throw gif_error(file_.string() + ": the animation is already finished");
    if (frame.width != width_ || frame.height != height_ ||
        frame.pixels.size() != static_cast<std::size_t>(width_) * height_)
        throw gif_error(file_.string() + ": frame " + std::to_string(frames_ + 1) + " is " +
                        std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                        ", the animation " + std::to_string(width_) + " x " + std::to_string(height_));
    std::vector<std::uint32_t> colours(frame.pixels.size());
    std::transform(frame.pixels.begin(), frame.pixels.end(), colours.begin(),
                   [this](gauge_render::rgba p) { return over(p, background_); });

    if (frames_ == 0) {
        start(colours);
        put_frame(colours, 0, 0, width_, height_);
    } else {
        // The rectangle that holds every pixel that changed.
        int left = width_, right = -1, top = height_, bottom = -1;
        for (int y = 0; y < height_; ++y) {
            const std::size_t at = static_cast<std::size_t>(y) * width_;
            for (int x = 0; x < width_; ++x) {
                if (colours[at + x] == previous_[at + x]) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        if (right < 0) {
            // Nothing changed: one unchanged pixel, for the frame's delay.
            put_frame(colours, 0, 0, 1, 1);
        } else {
            put_frame(colours, left, top, right - left + 1, bottom - top + 1);
        }
    }
    previous_ = std::move(colours);
    ++frames_;
}

void gif_writer::finish() {
    if (gif_ == nullptr) throw gif_error(file_.string() + ": the animation is already finished");
    if (frames_ == 0) fail("an animation needs at least one frame");
    int error = 0;
    const int closed = EGifCloseFile(gif_, &error);
    gif_ = nullptr;
    if (closed == GIF_ERROR) {
        std::error_code ignored;
        std::filesystem::remove(partial_, ignored);
        finished_ = true;
        throw gif_error(file_.string() + ": cannot be written: " + gif_reason(error));
    }
    std::error_code moved;
    std::filesystem::rename(partial_, file_, moved);
    finished_ = true;
    if (moved) {
        std::error_code ignored;
        std::filesystem::remove(partial_, ignored);
        throw gif_error(file_.string() + ": cannot be written: " + moved.message());
    }
}

}  // namespace gauge_panel
