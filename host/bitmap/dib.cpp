/*
 * Turns bitmap bytes into top-down pixel arrays, holds files to one strict layout, and writes that
 * layout back out. The two parsers follow the same path: check the headers, check that palette and
 * pixel data fit in the input, then copy rows while flipping bottom-up storage. parse_dib() keeps
 * indices and a palette, while parse_picture() resolves pixels to colours and hands depths of 1, 4
 * and 8 bits to a palette reader that can also unpack run-length data. The field readers do no
 * bounds checks, so the order of the length checks before them matters. Faults travel as text in
 * the result, and an empty text means success.
 */
#include "host/bitmap/dib.h"

#include <fstream>
#include <iterator>

namespace dib {
namespace {

// Little-endian field access; callers have checked that the bytes are there.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    // The shift binds tighter than the |, so the second byte becomes the high half: bytes 0x18
    // 0x00 give 24.
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::int32_t i32(std::span<const std::uint8_t> b, std::size_t at) {
    // The same 32 bits are read as two's complement, which is how a negative height arrives: four
    // 0xff bytes give -1.
    return static_cast<std::int32_t>(u32(b, at));
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // The lowest byte goes out first, so 40 is written as 0x28 0 0 0 and u32() reads it back
    // unchanged.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

bool has_file_signature(std::span<const std::uint8_t> b) {
    // The size test must stay first: it stops the evaluation before an empty or one-byte span is
    // indexed.
    return b.size() >= 2 && b[0] == 'B' && b[1] == 'M';
}

std::string describe(rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}
std::string size_text(std::int64_t w, std::int64_t h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

// Field offsets within the information header.
enum : std::size_t {
    // These count from the start of the information header, so they belong with a span that begins
    // there. In a file the width stands at 14 + 4 = 18.
    bi_size = 0,
    bi_width = 4,
    bi_height = 8,
    bi_planes = 12,
    bi_bit_count = 14,
    bi_compression = 16,
    bi_size_image = 20,
    bi_x_ppm = 24,
    bi_y_ppm = 28,
    bi_clr_used = 32,
    bi_clr_important = 36,
};
// Field offsets within the file header.
enum : std::size_t { bf_size = 2, bf_reserved1 = 6, bf_reserved2 = 8, bf_off_bits = 10 };

constexpr std::uint32_t bi_rgb = 0;

// The size an information header gives, checked: rows bottom-up when
// height is positive, top-down when negative.
struct frame_size {
    // 64 bits wide so that the lowest 32-bit height, -2147483648, can be negated, and so that
    // later products such as width * rows cannot overflow. `height` keeps its sign for the row
    // order; `rows` is its magnitude.
    std::int64_t width = 0, height = 0, rows = 0;
    std::string error;  // empty when the size is usable
};
// Reads up to the plane count without looking at the length, so callers first make sure that
// `body` holds a 40-byte header.
frame_size read_frame_size(std::span<const std::uint8_t> body) {
    frame_size size{.width = i32(body, bi_width), .height = i32(body, bi_height)};
    size.rows = size.height < 0 ? -size.height : size.height;
    // A negative width is refused but a negative height is not, since its sign carries the row
    // order. With both sides at most 16384, width * rows stays within 2^28.
    if (size.width <= 0 || size.width > max_dimension || size.rows == 0 || size.rows > max_dimension)
        size.error = "unsupported size " + size_text(size.width, size.height);
    else if (u16(body, bi_planes) != 1)
        size.error = "plane count is not 1";
    return size;
}
// 72 dots per inch divided by 0.0254 metres per inch is 2834.6, rounded up.
constexpr std::uint32_t pixels_per_metre = 2835;  // 72 dpi

}  // namespace

// Both input forms are reduced to `body`, which starts at the information header, so one set of
// field offsets serves for files and resources. All sizes are settled before the image is
// allocated; only the pixel indices are checked during the copy.
parse_result parse_dib(std::span<const std::uint8_t> bytes) {
    parse_result result;
    // Emptying the image matters for a fault found halfway through the pixel copy: the caller then
    // gets the message and no partly filled picture.
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        result.image = {};
        return result;
    };

    // The input form is told by its first two bytes. A resource body with a 40-byte header starts
    // with 0x28, not with 'B'.
    const bool with_file_header = has_file_signature(bytes);
    std::span<const std::uint8_t> body = bytes;
    std::uint64_t off_bits = 0;
    if (with_file_header) {
        if (bytes.size() < file_header_size) return fail("truncated file header");
        off_bits = u32(bytes, bf_off_bits);
        // This lower bound also keeps the later subtraction of file_header_size from wrapping
        // below zero.
        if (off_bits < file_header_size) return fail("pixel data offset lies inside the file header");
        body = bytes.subspan(file_header_size);
    }

    // Four bytes are enough to read the header's own length. The two tests on that length then
    // guarantee at least 40 readable bytes for the other fields.
    if (body.size() < 4) return fail("truncated information header");
    const std::uint32_t header_size = u32(body, bi_size);
    if (header_size < info_header_size)
        return fail("information header of " + std::to_string(header_size) + " bytes; at least 40 expected");
    if (header_size > body.size()) return fail("truncated information header");

    const frame_size size = read_frame_size(body);
    if (!size.error.empty()) return fail(size.error);
    const std::int64_t width = size.width, height = size.height, rows = size.rows;
    if (const auto bits = u16(body, bi_bit_count); bits != 8)
        return fail(std::to_string(bits) + " bits per pixel; 8 expected");
    if (u32(body, bi_compression) != bi_rgb) return fail("compressed pixel data");

    const std::uint32_t clr_used = u32(body, bi_clr_used);
    // A count of 0 stands for the full palette of 256 entries, so `entries` is at least 1 from
    // here on.
    const std::uint64_t entries = clr_used == 0 ? palette_size : clr_used;
    if (entries > palette_size)
        return fail("palette of " + std::to_string(clr_used) + " entries; at most 256 allowed");

    // The palette starts after the header's declared length, not after a fixed 40 bytes. A 40-byte
    // header with 256 four-byte entries ends at 40 + 1024 = 1064.
    const std::uint64_t palette_end = std::uint64_t{header_size} + entries * 4;
    if (palette_end > body.size()) return fail("truncated palette");

    // A resource body has no offset field, so its pixels follow the palette directly. In a file
    // the stored offset counts from the file's start and is rebased to `body`: 1078 becomes 1064.
    // A gap after the palette is allowed, an overlap is not.
    std::uint64_t pixels_at = palette_end;
    if (with_file_header) {
        pixels_at = off_bits - file_header_size;
        if (pixels_at < palette_end) return fail("pixel data offset overlaps the palette");
    }
    const std::uint64_t stride = row_stride(static_cast<std::size_t>(width));
    // The first test must come before the subtraction, which would otherwise wrap to a huge
    // unsigned number. The last row has to bring its padding too: a 5-pixel row needs 8 bytes.
    if (pixels_at > body.size() || body.size() - pixels_at < stride * rows)
        return fail("truncated pixel data");

    bitmap& image = result.image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(rows);
    image.palette.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = header_size + i * 4;
        // An entry is stored as blue, green, red and a fourth byte that is skipped.
        image.palette[i] = rgb{body[at + 2], body[at + 1], body[at]};
    }
    image.pixels.resize(static_cast<std::size_t>(width * rows));
    const bool bottom_up = height > 0;
    for (std::int64_t stored = 0; stored < rows; ++stored) {
        // For three bottom-up rows, stored row 0 lands in y = 2 and stored row 2 in y = 0.
        const std::int64_t y = bottom_up ? rows - 1 - stored : stored;
        const std::size_t row_at = pixels_at + stored * stride;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t index = body[row_at + x];
            // bitmap::colour_at() looks up the palette without a check, so an index past a short
            // palette must not get into the image. With 256 entries a byte cannot fail this test.
            if (index >= entries)
                return fail("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") uses index " +
                            std::to_string(index) + " beyond the " + std::to_string(entries) +
                            "-entry palette");
            image.pixels[y * width + x] = index;
        }
    }
    return result;
}

namespace {

constexpr std::uint32_t bi_rle8 = 1;
constexpr std::uint32_t bi_rle4 = 2;
constexpr std::uint32_t bi_bitfields = 3;

std::string point_text(std::int64_t x, std::int64_t y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// Decodes a run-length stream (RLE8 when bits is 8, RLE4 when 4) of a
// bottom-up bitmap into `indices`, which holds width * rows entries top-down
// and arrives all 0. Pixels the stream never writes (skipped by a delta or an
// end of line, or left when the bitmap ends early) keep index 0, as the
// common Windows decoders leave them. Every count is checked against the data
// left, the row and the picture; faults come back as one line, and positions
// in them are picture coordinates (row 0 at the top).
std::string decode_run_length(std::span<const std::uint8_t> data, unsigned bits, std::int64_t width,
                              std::int64_t rows, std::vector<std::uint8_t>& indices) {
    const std::string past_data = "run-length data runs past the end of the pixel data";
    // x may rest at `width` after a full row: runs do not wrap, and only an end of line or a delta
    // changes the row. y may likewise reach `rows` after a last end of line, where just the
    // end-of-bitmap marker is still accepted.
    std::int64_t x = 0;
    std::int64_t y = 0;  // stored row, counted from the bottom
    std::size_t at = 0;
    // The i-th pixel of a run whose indices are packed in `packed` (two to a byte in RLE4,
    // high nibble first).
    auto nibble_or_byte = [bits](std::uint8_t packed, std::int64_t i) -> std::uint8_t {
        // An RLE8 run repeats its byte. In RLE4 even positions take the high half and odd ones the
        // low half, so 0x12 with a count of 3 gives 1, 2, 1.
        if (bits == 8) return packed;
        return static_cast<std::uint8_t>(i % 2 == 0 ? packed >> 4 : packed & 0x0f);
    };
    // Must succeed before any put(), which writes without a bounds check. Testing the row first
    // also keeps the row number in the second message from going negative.
    auto room_for = [&](std::int64_t count) -> std::string {
        if (y >= rows) return "run-length data runs past the last row";
        if (count > width - x)
            return "run of " + std::to_string(count) + " pixels at " + point_text(x, rows - 1 - y) +
                   " runs past the end of the row";
        return {};
    };
    auto put = [&](std::uint8_t index) {
        // Turns the row counted from the bottom into the top-down layout of `indices`: with 4
        // rows, y = 0 writes picture row 3.
        indices[static_cast<std::size_t>((rows - 1 - y) * width + x)] = index;
        ++x;
    };

    // Each turn consumes at least two bytes, so the loop ends on any input. `at` also stays even,
    // because deltas take two bytes and absolute runs are padded.
    for (;;) {
        if (at == data.size()) return "run-length data ends without an end-of-bitmap marker";
        if (data.size() - at < 2) return past_data;
        const std::uint8_t count = data[at];
        const std::uint8_t value = data[at + 1];
        at += 2;

        // A count of 0 is no run but an escape, and `value` then selects the command.
        if (count != 0) {  // an encoded run: `count` pixels of one index (RLE4: two, alternating)
            if (std::string fault = room_for(count); !fault.empty()) return fault;
            for (std::int64_t i = 0; i < count; ++i) put(nibble_or_byte(value, i));
            continue;
        }
        switch (value) {
            case 0:  // end of line
                // Stepping from the last row to `rows` is allowed, so a stream may close its last
                // row before the end-of-bitmap marker; a second step is refused.
                if (y >= rows) return "run-length data runs past the last row";
                x = 0;
                ++y;
                break;
            case 1:  // end of bitmap
                // Bytes after the marker are ignored.
                return {};
            case 2: {  // delta: move right and up without writing
                if (data.size() - at < 2) return past_data;
                const std::int64_t dx = data[at];
                const std::int64_t dy = data[at + 1];
                at += 2;
                // dx may use up the whole rest of the row, leaving x at `width`, but dy must land
                // on a real row: with 4 rows and y = 1, dy may be at most 2.
                if (y >= rows || dx > width - x || dy >= rows - y)
                    return "delta " + point_text(dx, dy) +
                           (y >= rows ? " after the last row" : " from " + point_text(x, rows - 1 - y)) +
                           " moves beyond the " + size_text(width, rows) + " picture";
                x += dx;
                y += dy;
                break;
            }
            default: {  // an absolute run of `value` indices, padded to a 16-bit boundary
                // `value` is at least 3 here, as 0 to 2 are commands. Five RLE4 pixels occupy 3
                // bytes and are padded to 4; three RLE8 pixels likewise take 3 bytes and one of
                // padding.
                const std::size_t stored = bits == 8 ? value : (value + 1u) / 2;
                const std::size_t padded = (stored + 1) & ~std::size_t{1};
                // The padding byte has to be present as well, since `at` moves over it after the
                // run.
                if (data.size() - at < padded) return past_data;
                if (std::string fault = room_for(value); !fault.empty()) return fault;
                for (std::int64_t i = 0; i < value; ++i)
                    put(nibble_or_byte(data[at + static_cast<std::size_t>(bits == 8 ? i : i / 2)], i));
                at += padded;
                break;
            }
        }
    }
}

// The i-th index of an uncompressed row of 1, 4 or 8 bits per pixel
// (the leftmost pixel in the most significant bits).
std::uint8_t packed_index(std::span<const std::uint8_t> row, unsigned bits, std::size_t i) {
    switch (bits) {
        // For pixel 10 this takes byte 1 and shifts it right by 7 - 2 = 5, leaving that pixel's
        // bit lowest for the mask.
        case 1: return static_cast<std::uint8_t>(row[i / 8] >> (7 - i % 8) & 1);
        case 4: return static_cast<std::uint8_t>(i % 2 == 0 ? row[i / 2] >> 4 : row[i / 2] & 0x0f);
        default: return row[i];
    }
}

// A background of 1, 4 or 8 bits per pixel, uncompressed (rows either way up)
// or run-length compressed (RLE8 for 8 bits, RLE4 for 4; bottom-up only).
// For 8 bits uncompressed this reads exactly what parse_dib() reads.
picture_result parse_palettised_picture(std::span<const std::uint8_t> bytes, unsigned bits) {
    picture_result result;
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        result.image = {};
        return result;
    };
    // Relies on parse_picture() having checked for 54 bytes and the signature, and having read
    // `bits` from this same header. Without that, this subspan and the field reads after it could
    // leave the input.
    const auto body = bytes.subspan(file_header_size);
    const std::uint32_t header_size = u32(body, bi_size);
    if (header_size < info_header_size)
        return fail("information header of " + std::to_string(header_size) + " bytes; at least 40 expected");
    if (header_size > body.size()) return fail("truncated information header");
    const frame_size size = read_frame_size(body);
    if (!size.error.empty()) return fail(size.error);
    const std::int64_t width = size.width, height = size.height, rows = size.rows;

    const std::uint32_t compression = u32(body, bi_compression);
    const bool run_length = compression == bi_rle8 || compression == bi_rle4;
    if (run_length) {
        // The compression fixes the depth, and decode_run_length() picks its unpacking by `bits`
        // alone, so the two must agree before it is called.
        const unsigned needs = compression == bi_rle8 ? 8 : 4;
        if (bits != needs)
            return fail("compressed pixel data: " + std::string(needs == 8 ? "RLE8" : "RLE4") +
                        " (compression " + std::to_string(compression) + ") needs " + std::to_string(needs) +
                        " bits per pixel, not " + std::to_string(bits));
        // decode_run_length() places rows from the bottom up and has no other mode.
        if (height < 0)
            return fail(
                "run-length compressed rows stored top-down (negative height); only bottom-up rows "
                "can be compressed");
    } else if (compression != bi_rgb) {
        return fail("compressed pixel data (compression " + std::to_string(compression) + ") with " +
                    std::to_string(bits) + " bits per pixel");
    }

    // The depth limits the palette: 2, 16 or 256 entries for 1, 4 or 8 bits.
    const std::uint64_t most = std::uint64_t{1} << bits;
    const std::uint32_t clr_used = u32(body, bi_clr_used);
    const std::uint64_t entries = clr_used == 0 ? most : clr_used;
    if (entries > most)
        return fail("palette of " + std::to_string(clr_used) + " entries; " + (bits == 8 ? "an " : "a ") +
                    std::to_string(bits) + "-bit bitmap has at most " + std::to_string(most));
    const std::uint64_t palette_end = std::uint64_t{header_size} + entries * 4;
    if (palette_end > body.size()) return fail("truncated palette");
    const std::uint64_t off_bits = u32(bytes, bf_off_bits);
    // The first test protects the subtraction in the second from wrapping. A 40-byte header with
    // 16 entries ends at 104 in `body`, so the smallest offset accepted is 118.
    if (off_bits < file_header_size || off_bits - file_header_size < palette_end)
        return fail("pixel data offset overlaps the palette");
    // An offset equal to the file size passes and leaves `data` empty; the row size check or the
    // run-length decoder then reports it.
    if (off_bits > bytes.size()) return fail("truncated pixel data");
    std::span<const std::uint8_t> data = bytes.subspan(static_cast<std::size_t>(off_bits));

    // The row's bits are rounded up to whole 32-bit words: 10 pixels take 4 bytes at 1 bit, and 8
    // bytes at 4 bits (40 + 31 = 71, 71 / 32 = 2 words).
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    // Compressed data has no length that follows from the picture size, so it is bounded inside
    // the decoder instead.
    if (!run_length && data.size() < stride * rows) return fail("truncated pixel data");
    // The zeros are part of the result: pixels that a compressed stream skips keep index 0.
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width * rows), 0);
    // A size field of 0 gives no length, and the stream is then bounded only by the end of the
    // file.
    if (run_length) {
        // A compressed bitmap gives the length of its stream; the stream may not read beyond it.
        if (const std::uint32_t stream = u32(body, bi_size_image); stream != 0) {
            if (stream > data.size())
                return fail("truncated pixel data: image size field " + std::to_string(stream) + " but " +
                            std::to_string(data.size()) + " bytes follow the pixel data offset");
            data = data.first(stream);
        }
        if (std::string fault = decode_run_length(data, bits, width, rows, indices); !fault.empty())
            return fail(fault);
    } else {
        const bool bottom_up = height > 0;
        for (std::int64_t stored = 0; stored < rows; ++stored) {
            const std::int64_t y = bottom_up ? rows - 1 - stored : stored;
            const auto row =
                data.subspan(static_cast<std::size_t>(stored * stride), static_cast<std::size_t>(stride));
            for (std::int64_t x = 0; x < width; ++x)
                indices[static_cast<std::size_t>(y * width + x)] =
                    packed_index(row, bits, static_cast<std::size_t>(x));
        }
    }

    std::vector<rgb> palette(static_cast<std::size_t>(entries));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const std::size_t at = header_size + i * 4;
        palette[i] = rgb{body[at + 2], body[at + 1], body[at]};
    }
    picture& image = result.image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(rows);
    image.pixels.resize(indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // Checking after decoding covers packed and run-length pixels alike. Skipped pixels pass,
        // because the palette has at least one entry.
        if (indices[i] >= entries) {
            const auto w = static_cast<std::size_t>(width);
            // `indices` is top-down, so the position follows by division: with a width of 5, i =
            // 13 is pixel (3, 2).
            return fail("pixel " +
                        point_text(static_cast<std::int64_t>(i % w), static_cast<std::int64_t>(i / w)) +
                        " uses index " + std::to_string(indices[i]) + " beyond the " +
                        std::to_string(entries) + "-entry palette");
        }
        image.pixels[i] = palette[indices[i]];
    }
    return result;
}

}  // namespace

// Reads the bit depth first, since it decides the route: depths with a palette go to
// parse_palettised_picture(), which repeats the header checks for itself, and 24 and 32 bits are
// copied directly below.
picture_result parse_picture(std::span<const std::uint8_t> bytes) {
    picture_result result;
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        result.image = {};
        return result;
    };
    if (!has_file_signature(bytes)) return fail("not a bitmap file (no \"BM\" signature)");
    // 54 bytes make the fixed fields of a 40-byte header readable, so the bit count can be taken
    // before the header's declared length has been examined.
    if (bytes.size() < file_header_size + info_header_size) return fail("truncated headers");
    const auto body = bytes.subspan(file_header_size);
    const unsigned bits = u16(body, bi_bit_count);
    if (bits == 1 || bits == 4 || bits == 8) return parse_palettised_picture(bytes, bits);
    if (bits != 24 && bits != 32)
        return fail(std::to_string(bits) + " bits per pixel; 1, 4, 8, 24 or 32 expected");

    const std::uint32_t header_size = u32(body, bi_size);
    if (header_size < info_header_size || header_size > body.size())
        return fail("truncated information header");
    const frame_size size = read_frame_size(body);
    if (!size.error.empty()) return fail(size.error);
    const std::int64_t width = size.width, height = size.height, rows = size.rows;
    const std::uint32_t compression = u32(body, bi_compression);
    if (compression == bi_bitfields && bits == 32) {
        // The masks follow a 40-byte header, or stand inside a longer one.
        if (body.size() < info_header_size + 12) return fail("truncated colour masks");
        // These masks put blue in the lowest byte, which is stored first, then green, then red.
        // That is the byte order the copy loop reads, so the masks are only compared and not
        // applied.
        const std::uint32_t red = u32(body, 40), green = u32(body, 44), blue = u32(body, 48);
        if (red != 0x00ff0000 || green != 0x0000ff00 || blue != 0x000000ff)
            return fail("colour masks other than 8 bits each of red, green and blue");
    } else if (compression != bi_rgb) {
        // Bit masks with 24 bits per pixel end up here too, because they are accepted only with
        // 32.
        return fail("compressed pixel data");
    }
    const std::uint64_t off_bits = u32(bytes, bf_off_bits);
    if (off_bits < file_header_size + header_size) return fail("pixel data offset overlaps the headers");
    const std::uint64_t bytes_per_pixel = bits / 8;
    // At 24 bits, 5 pixels take 15 bytes and are padded to 16; at 32 bits a row is already a
    // multiple of 4.
    const std::uint64_t stride =
        (static_cast<std::uint64_t>(width) * bytes_per_pixel + 3) & ~std::uint64_t{3};
    if (off_bits > bytes.size() || bytes.size() - off_bits < stride * rows)
        return fail("truncated pixel data");

    picture& image = result.image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(rows);
    image.pixels.resize(static_cast<std::size_t>(width * rows));
    const bool bottom_up = height > 0;
    for (std::int64_t stored = 0; stored < rows; ++stored) {
        const std::int64_t y = bottom_up ? rows - 1 - stored : stored;
        // The stored offset counts from the file's start, so this indexes `bytes` and not `body`.
        const std::size_t row_at = off_bits + stored * stride;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::size_t at = row_at + x * bytes_per_pixel;
            image.pixels[y * width + x] = rgb{bytes[at + 2], bytes[at + 1], bytes[at]};
        }
    }
    return result;
}

// Stricter than parse_dib(): the header length, palette size, pixel offset and total length must
// match one layout exactly. The tests return at the first fault, so their order decides which
// message is seen, and the length tests come before the reads that depend on them.
std::string check_gauge_bitmap(std::span<const std::uint8_t> file, int width, int height) {
    const std::uint64_t size = file.size();
    if (size < file_header_size)
        return "truncated: " + std::to_string(size) + " bytes, shorter than the file header";
    // Placed before the full header length test, so a short file of another kind is reported as
    // not a bitmap rather than as truncated.
    if (!has_file_signature(file)) return "not a bitmap file (no \"BM\" signature)";
    if (size < file_header_size + info_header_size)
        return "truncated: the file ends inside the information header";

    const auto info = file.subspan(file_header_size);
    if (const auto n = u32(info, bi_size); n != info_header_size)
        return "information header is " + std::to_string(n) + " bytes; 40 expected";
    const std::int32_t w = i32(info, bi_width);
    const std::int32_t h = i32(info, bi_height);
    // Tested before the size comparison, so a top-down bitmap of the right dimensions gets this
    // message and not a puzzling mismatch such as 64x-64.
    if (h < 0) return "rows stored top-down (negative height); bottom-up expected";
    if (w != width || h != height)
        return "bitmap is " + size_text(w, h) + "; " + size_text(width, height) + " expected";
    if (const auto planes = u16(info, bi_planes); planes != 1)
        return "plane count " + std::to_string(planes) + "; 1 expected";
    if (const auto bits = u16(info, bi_bit_count); bits != 8)
        return std::to_string(bits) + " bits per pixel; 8 expected";
    if (const auto c = u32(info, bi_compression); c != bi_rgb)
        return "compression " + std::to_string(c) + "; uncompressed (0) expected";
    // 0 and 256 both mean a full palette, so either is accepted.
    if (const auto used = u32(info, bi_clr_used); used != 0 && used != palette_size)
        return "palette of " + std::to_string(used) + " colours; 256 expected";
    // pixel_offset is 14 + 40 + 1024 = 1078, which leaves no gap between palette and pixels.
    if (const auto off = u32(file, bf_off_bits); off != pixel_offset)
        return "pixel data at offset " + std::to_string(off) + "; " + std::to_string(pixel_offset) +
               " expected";

    // A 10x10 bitmap has rows of 12 bytes, so 120 bytes of pixels and 1198 bytes in all.
    const std::uint64_t image_bytes = row_stride(static_cast<std::size_t>(width)) * height;
    const std::uint64_t expected = pixel_offset + image_bytes;
    if (size < expected)
        return "truncated: " + std::to_string(size) + " bytes; a " + size_text(width, height) +
               " gauge bitmap has " + std::to_string(expected);
    if (size > expected) return std::to_string(size - expected) + " stray bytes after the pixel data";
    // By now the real length equals `expected`, so this catches a header that disagrees with its
    // own file.
    if (const auto declared = u32(file, bf_size); declared != size)
        return "file header gives size " + std::to_string(declared) + " but the file has " +
               std::to_string(size) + " bytes";
    if (u16(file, bf_reserved1) != 0 || u16(file, bf_reserved2) != 0)
        return "reserved file header fields are not 0";
    // An uncompressed bitmap may leave this field 0; any other value must be the padded pixel
    // size.
    if (const auto s = u32(info, bi_size_image); s != 0 && s != image_bytes)
        return "image size field " + std::to_string(s) + "; " + std::to_string(image_bytes) + " expected";

    // In range because the file length has already been matched exactly.
    const auto palette = file.subspan(file_header_size + info_header_size, palette_bytes);
    for (std::size_t i = 0; i < palette_size; ++i) {
        const rgb c{palette[i * 4 + 2], palette[i * 4 + 1], palette[i * 4]};
        // Both halves of the rule are needed: entry 0 supplies the transparent colour, and a
        // second pure black would be transparent as well.
        if (i == 0 && c != transparent_black)
            return "palette entry 0 is " + describe(c) + "; pure black expected";
        if (i != 0 && c == transparent_black)
            return "palette entry " + std::to_string(i) +
                   " is pure black, which is reserved for transparency";
    }
    // Pixel values are not examined: with 256 palette entries each byte is a valid index.
    return {};
}

std::vector<std::uint8_t> encode_gauge_bitmap(const bitmap& image) {
    // An image that cannot be encoded gives an empty vector, so callers must test for that before
    // writing a file. The dimensions are tested before the product, which therefore sees only
    // positive values.
    if (image.width <= 0 || image.width > max_dimension || image.height <= 0 ||
        image.height > max_dimension || image.palette.size() > palette_size ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height)
        return {};

    const std::size_t stride = row_stride(static_cast<std::size_t>(image.width));
    const std::size_t image_bytes = stride * image.height;
    std::vector<std::uint8_t> out;
    // The final length is known exactly, so the appends below do not reallocate.
    out.reserve(pixel_offset + image_bytes);

    out.push_back('B');
    out.push_back('M');
    // There are no offsets from here on: the order and width of the appends are the file layout,
    // so adding or moving one shifts all fields after it. This first value is the whole file size,
    // padding included.
    put32(out, static_cast<std::uint32_t>(pixel_offset + image_bytes));
    put16(out, 0);
    put16(out, 0);
    put32(out, static_cast<std::uint32_t>(pixel_offset));

    put32(out, info_header_size);
    put32(out, static_cast<std::uint32_t>(image.width));
    // A positive height declares bottom-up rows and must agree with the row loop at the end.
    put32(out, static_cast<std::uint32_t>(image.height));
    put16(out, 1);  // planes
    put16(out, 8);  // bits per pixel
    put32(out, bi_rgb);
    put32(out, static_cast<std::uint32_t>(image_bytes));
    put32(out, pixels_per_metre);
    put32(out, pixels_per_metre);
    put32(out, palette_size);  // colours used
    put32(out, 0);             // colours important: all

    for (std::size_t i = 0; i < palette_size; ++i) {
        // Missing entries are filled so that the pixel data still starts at pixel_offset. The
        // filler is not pure black, because that colour is reserved for entry 0.
        const rgb c = i < image.palette.size() ? image.palette[i] : filler_colour;
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }

    // `image` is top-down, so walking from the last row to the first stores the bottom row first.
    for (int y = image.height - 1; y >= 0; --y) {
        const auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width;
        out.insert(out.end(), row, row + image.width);
        // Adds 0 to 3 zero bytes: a row of 10 pixels gets 2 and one of 12 gets none.
        out.insert(out.end(), stride - image.width, 0);
    }
    return out;
}

file_bytes read_file(const std::filesystem::path& path) {
    file_bytes result;
    // Binary mode keeps Windows from translating line ends or stopping at a 0x1a byte within the
    // data.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.error = "cannot open " + path.string();
        return result;
    }
    // Stream buffer iterators take the bytes raw, without skipping whitespace as formatted input
    // would. An empty file gives empty `bytes` and no error, so callers leave it to the parsers to
    // refuse it.
    result.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        result.bytes.clear();
        result.error = "cannot read " + path.string();
    }
    return result;
}

}  // namespace dib
