// Reading, checking and writing the 8-bit palettised bitmaps that every gauge carries.
//
// A gauge bitmap is a device-independent bitmap with a 40-byte information header,
// 8 bits per pixel, no compression, bottom-up rows and a 256-entry palette whose entry 0
// is pure black. Pure black is the transparent colour: no other entry may be pure black.
//
// As a file it starts with the 14-byte file header ("BM"); as a resource inside a module
// the file header is gone and the body starts with the information header. parse_dib()
// reads both. Nothing here throws on malformed input: every length is checked and faults
// come back as values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace dib {

struct rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const rgb&, const rgb&) = default;
};

inline constexpr rgb transparent_black{0, 0, 0};
inline constexpr std::size_t palette_size = 256;
inline constexpr std::size_t file_header_size = 14;
inline constexpr std::size_t info_header_size = 40;
inline constexpr std::size_t palette_bytes = palette_size * 4;
inline constexpr std::size_t pixel_offset = file_header_size + info_header_size + palette_bytes;

// Largest width or height accepted anywhere; keeps all size arithmetic far from overflow.
inline constexpr std::int32_t max_dimension = 1 << 14;

// Bytes in one stored row: 8 bits per pixel, padded to a multiple of 4.
constexpr std::size_t row_stride(std::size_t width) {
    return (width + 3) & ~std::size_t{3};
}

// A decoded bitmap: palette indices top-down (row 0 is the top row), width * height of them.
struct bitmap {
    int width = 0;
    int height = 0;
    std::vector<rgb> palette;          // as many entries as the bitmap declares (1..256)
    std::vector<std::uint8_t> pixels;  // pixels[y * width + x]

    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * width + x];
    }
    rgb colour_at(int x, int y) const {
        return palette[at(x, y)];
    }
};

struct parse_result {
    bitmap image;
    std::string error;  // empty when image is valid
    bool ok() const {
        return error.empty();
    }
};

// Decodes an 8-bit uncompressed palettised bitmap, from a file image (starting with "BM")
// or from a resource body (starting with the information header). Accepts bottom-up and
// top-down rows, information headers of 40 bytes or longer, and palettes of fewer than
// 256 entries; refuses pixel indices beyond the palette. This reads what is there; use
// check_gauge_bitmap() to hold a file to the gauge format.
parse_result parse_dib(std::span<const std::uint8_t> bytes);

// A panel window's background, which has no transparent colour, as plain
// colours, top-down. Reads a bitmap file (starting with "BM") of
//   - 1, 4 or 8 bits per pixel through its palette, uncompressed, rows
//     bottom-up or top-down (8 bits reads the same pixels parse_dib() does);
//   - 8 bits RLE8-compressed or 4 bits RLE4-compressed, rows bottom-up only:
//     end of line, end of bitmap, delta, absolute and encoded runs. Pixels the
//     stream never writes take palette index 0, as the common Windows decoders
//     leave them;
//   - 24 or 32 bits uncompressed, 32 bits also with the usual BI_BITFIELDS
//     masks. The alpha byte of a 32-bit bitmap is not read.
// Refuses, with one line naming the fault, anything else: a palette longer
// than the bit depth allows, an index beyond the palette, a run or delta
// leaving its row or the picture, a stream without its end-of-bitmap marker,
// and every truncation.
struct picture {
    int width = 0;
    int height = 0;
    std::vector<rgb> pixels;  // pixels[y * width + x]
};
struct picture_result {
    picture image;
    std::string error;  // empty when image is valid
    bool ok() const {
        return error.empty();
    }
};
picture_result parse_picture(std::span<const std::uint8_t> bytes);

// Holds a bitmap file (with its file header) to the exact gauge format at the given size.
// Returns an empty string when it conforms, else one line naming the first fault.
std::string check_gauge_bitmap(std::span<const std::uint8_t> file, int width, int height);

// Encodes a bitmap as a gauge bitmap file. The palette is written as 256 entries; entries
// the image does not supply are filled with filler_colour. The caller keeps pure black out
// of every entry but 0 (check_gauge_bitmap() says so if it did not).
inline constexpr rgb filler_colour{8, 8, 8};
std::vector<std::uint8_t> encode_gauge_bitmap(const bitmap& image);

// Whole-file reading for the tools; error empty on success.
struct file_bytes {
    std::vector<std::uint8_t> bytes;
    std::string error;
};
// A path, so that a name of any characters opens on Windows too.
file_bytes read_file(const std::filesystem::path& path);

}  // namespace dib
