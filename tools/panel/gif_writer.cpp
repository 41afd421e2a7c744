#include "gif_writer.h"

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <system_error>

#include "palettise.h"
#include "tools/common/temporary_file.h"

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
constexpr std::uint8_t unchanged = 0;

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

// The file's bytes, in the order the format lays them: numbers of two bytes
// low byte first.
void put_u16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A colour table of 256 entries, red, green and blue.
void put_palette(std::vector<std::uint8_t>& out, const std::vector<std::uint32_t>& palette) {
    for (std::size_t i = 0; i < palette_size; ++i) {
        const std::uint32_t c = i < palette.size() ? palette[i] : 0;
        out.push_back(static_cast<std::uint8_t>(red(c)));
        out.push_back(static_cast<std::uint8_t>(green(c)));
        out.push_back(static_cast<std::uint8_t>(blue(c)));
    }
}

// The size field of a 256-entry colour table (2 to the power of 1 + 7).
constexpr std::uint8_t table_of_256 = 7;

// LZW of 8-bit palette entries: codes 0 to 255 stand for themselves, then
// come the clear and end codes, then the strings the table learns, up to
// 4096 codes, written from 9 to 12 bits wide.
constexpr int lzw_min_code_size = 8;
constexpr unsigned lzw_clear = 1u << lzw_min_code_size;
constexpr unsigned lzw_end = lzw_clear + 1;
constexpr unsigned lzw_first_string = lzw_clear + 2;
constexpr unsigned lzw_codes = 4096;
constexpr int lzw_max_width = 12;
static_assert(lzw_codes == 1u << lzw_max_width, "the widest code numbers every code");

// Codes packed low bit first into bytes, the bytes into data sub-blocks of
// at most 255, each after its length.
class code_packer {
public:
    explicit code_packer(std::vector<std::uint8_t>& out) : out_(out), length_at_(out.size()) {
        out_.push_back(0);
    }
    void put(unsigned code, int width) {
        bits_ |= std::uint32_t{code} << count_;
        count_ += width;
        for (; count_ >= 8; count_ -= 8) {
            put_byte(static_cast<std::uint8_t>(bits_ & 0xFF));
            bits_ >>= 8;
        }
    }
    // The last bits, padded with zeros, and the empty block that ends the data.
    void finish() {
        if (count_ > 0) put_byte(static_cast<std::uint8_t>(bits_));
        bits_ = 0;
        count_ = 0;
        out_.push_back(0);
    }

private:
    void put_byte(std::uint8_t byte) {
        if (out_[length_at_] == 255) {
            length_at_ = out_.size();
            out_.push_back(0);
        }
        out_.push_back(byte);
        ++out_[length_at_];
    }

    std::vector<std::uint8_t>& out_;
    std::size_t length_at_;  // the length byte of the block being filled
    std::uint32_t bits_ = 0;
    int count_ = 0;
};

// The image data of `indices`: the minimum code size, then the codes.
// `table` is the LZW table, 4096 x 256 codes, all 0, and is left so.
void put_lzw(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> indices,
             std::vector<std::uint16_t>& table) {
    table.resize(std::size_t{lzw_codes} * 256);
    // Where in `table` each learnt code sits, to empty it again.
    std::array<std::uint32_t, lzw_codes> learnt_at;
    unsigned next = lzw_first_string;
    int width = lzw_min_code_size + 1;
    const auto forget = [&] {
        for (unsigned code = lzw_first_string; code < next; ++code) table[learnt_at[code]] = 0;
        next = lzw_first_string;
        width = lzw_min_code_size + 1;
    };

    out.push_back(lzw_min_code_size);
    code_packer codes(out);
    codes.put(lzw_clear, width);
    unsigned string = indices[0];  // the code of the longest string known so far
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const std::uint32_t at = std::uint32_t{string} << 8 | indices[i];
        if (table[at] != 0) {
            string = table[at];
            continue;
        }
        codes.put(string, width);
        if (next < lzw_codes) {
            // The string and this pixel: a new code, which may need one bit more.
            table[at] = static_cast<std::uint16_t>(next);
            learnt_at[next] = at;
            if (next == 1u << width) ++width;
            ++next;
        } else {
            // The table is full: start again.
            codes.put(lzw_clear, width);
            forget();
        }
        string = indices[i];
    }
    codes.put(string, width);
    // A reader learns a code on reading that last one, as on any other, and
    // reads the end code as wide as that makes it.
    if (next < lzw_codes && next == 1u << width) ++width;
    codes.put(lzw_end, width);
    codes.finish();
    forget();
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
    try {
        gauge_files::require_replaceable(file_);
        temporary_ = std::make_unique<gauge_files::temporary_file>(file_);
    } catch (const gauge_files::file_error& error) {
        throw gif_error(file_.string() + ": cannot be written: " + error.what());
    }
    out_ = temporary_->stream();
}

gif_writer::~gif_writer() = default;  // an unfinished file is removed

void gif_writer::close() {
    temporary_.reset();
    out_ = nullptr;
}

bool gif_writer::put(const std::uint8_t* bytes, std::size_t size) {
    return std::fwrite(bytes, 1, size, out_) == size;
}

void gif_writer::fail(const std::string& what) {
    close();
    throw gif_error(file_.string() + ": " + what);
}

// The signature, the screen with the global palette, and the loop for ever.
void gif_writer::start(const std::vector<std::uint32_t>& first) {
    palette_ = palette_for(first, width_, height_);
    std::vector<std::uint8_t> bytes = {'G', 'I', 'F', '8', '9', 'a'};
    put_u16(bytes, static_cast<unsigned>(width_));
    put_u16(bytes, static_cast<unsigned>(height_));
    // A global colour table of 256, of 8 bits a channel; background entry 0,
    // square pixels.
    bytes.insert(bytes.end(), {0x80 | (8 - 1) << 4 | table_of_256, 0, 0});
    put_palette(bytes, palette_);
    // The application extension NETSCAPE2.0: sub-block 1, the number of
    // times the animation loops, 0 for ever.
    bytes.insert(bytes.end(),
                 {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    if (!put(bytes.data(), bytes.size()))
        fail(std::string("cannot write the screen: ") + std::strerror(errno));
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
    std::vector<std::uint32_t> local;
    if (worst > max_global_distance2) {
        // The changed colours as rows of the rectangle's width, the last
        // one filled out with its last colour.
        std::vector<std::uint32_t> rows = changed_colours;
        const std::size_t row_count = (rows.size() + width - 1) / width;
        rows.resize(row_count * width, rows.back());
        local = palette_for(rows, width, static_cast<int>(row_count));
        std::unordered_map<std::uint32_t, std::uint8_t> own_nearest;
        for (std::size_t i = 0; i < changed.size(); ++i) {
            const auto found = own_nearest.find(changed_colours[i]);
            const std::uint8_t index =
                found != own_nearest.end() ? found->second : nearest_in(local, changed_colours[i]);
            own_nearest.emplace(changed_colours[i], index);
            indices[changed[i]] = index;
        }
    }

    std::vector<std::uint8_t> bytes;
    // The graphic control extension: drawn over the frame before and left
    // there for the next one, shown for the delay, entry 0 transparent when
    // the frame has unchanged pixels.
    const bool transparent = changed.size() < indices.size();
    constexpr std::uint8_t do_not_dispose = 1 << 2;
    bytes.insert(bytes.end(),
                 {0x21, 0xF9, 4, static_cast<std::uint8_t>(do_not_dispose | (transparent ? 1 : 0))});
    put_u16(bytes, static_cast<unsigned>(delay_));
    bytes.insert(bytes.end(), {unchanged, 0});
    // The image descriptor, not interlaced, with its palette if it has one.
    bytes.push_back(0x2C);
    for (const int value : {left, top, width, height}) put_u16(bytes, static_cast<unsigned>(value));
    bytes.push_back(local.empty() ? 0 : 0x80 | table_of_256);
    if (!local.empty()) put_palette(bytes, local);
    put_lzw(bytes, indices, lzw_codes_);
    if (!put(bytes.data(), bytes.size()))
        fail("cannot write frame " + std::to_string(frames_ + 1) + ": " + std::strerror(errno));
}

void gif_writer::add_frame(const gauge_render::image& frame) {
    if (out_ == nullptr) throw gif_error(file_.string() + ": the animation is already finished");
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
    if (out_ == nullptr) throw gif_error(file_.string() + ": the animation is already finished");
    if (frames_ == 0) fail("an animation needs at least one frame");
    constexpr std::uint8_t trailer = 0x3B;
    const bool written = put(&trailer, 1);
    const int error = errno;
    const bool closed = temporary_->close_stream();
    out_ = nullptr;
    if (!written || !closed)
        fail(std::string("cannot be written: ") + std::strerror(written ? errno : error));
    try {
        temporary_->replace(file_);
    } catch (const gauge_files::file_error& failure) {
        fail(std::string("cannot be written: ") + failure.what());
    }
}

}  // namespace gauge_panel
