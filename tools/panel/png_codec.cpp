/*
 * Turns pictures into PNG bytes and back, all in memory. Encoding is written out by hand over
 * zlib: the rows are filtered into one buffer, compressed in one go, and wrapped as chunks by the
 * helpers here. Decoding is left to libpng's simplified API. Both directions report failure by
 * throwing png_error and keep no state between calls.
 */
#include "png_codec.h"

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace gauge_panel {
namespace {

// Most significant byte first, as PNG stores its numbers: 320 (0x140) goes out as 00 00 01 40.
void put_u32(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length before them, so it starts here.
    // For the empty IEND it covers just the four letters.
    const std::size_t start = out.size();
    out += type;
    out += data;
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
    put_u32(out, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

}  // namespace

std::string encode_png(const gauge_render::image& picture) {
    bool opaque = true;
    for (const gauge_render::rgba& p : picture.pixels)
        if (p.a != 255) {
            opaque = false;
            break;
        }
    const std::size_t channels = opaque ? 3 : 4;
    const std::size_t stride = picture.width * channels;
    // Each row: the Sub filter (type 1), each byte less the one a pixel
    // before it, which leaves the flat areas of a panel as runs of zeros.
    std::string rows(picture.height * (stride + 1), '\0');
    for (int y = 0; y < picture.height; ++y) {
        auto* out = reinterpret_cast<unsigned char*>(&rows[y * (stride + 1)]);
        *out++ = 1;
        // Zero again for each row, so a row's first pixel is stored as it is. Differences wrap
        // modulo 256: 10 after 250 is stored as 16, and 250 + 16 gives 10 again when read.
        unsigned char before[4] = {0, 0, 0, 0};
        for (int x = 0; x < picture.width; ++x) {
            const gauge_render::rgba& p = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
            const unsigned char pixel[4] = {p.r, p.g, p.b, p.a};
            for (std::size_t c = 0; c < channels; ++c) {
                *out++ = static_cast<unsigned char>(pixel[c] - before[c]);
                before[c] = pixel[c];
            }
        }
    }
    // The largest size the compressed rows can take, so the buffer cannot be too small; compress2
    // then puts the true size in packed_size and the rest is cut off.
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                  Z_BEST_SPEED) != Z_OK)
        throw png_error("cannot encode PNG: the compression failed");
    packed.resize(packed_size);

    std::string header;
    put_u32(header, static_cast<std::uint32_t>(picture.width));
    put_u32(header, static_cast<std::uint32_t>(picture.height));
    header += '\x08';                    // bits per channel
    header += opaque ? '\x02' : '\x06';  // RGB, RGBA
    header += std::string(3, '\0');      // deflate, adaptive filtering, no interlace
    std::string out = "\x89PNG\r\n\x1a\n";
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", "");
    return out;
}

gauge_render::image decode_png(std::string_view bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
        const std::string reason = png.message;
        png_image_free(&png);
        throw png_error("not a readable PNG: " + reason);
    }
    png.format = PNG_FORMAT_RGBA;
    gauge_render::image picture{static_cast<int>(png.width), static_cast<int>(png.height), {}};
    picture.pixels.resize(static_cast<std::size_t>(png.width) * png.height);
    // Rows are width * 4 bytes apart, so this relies on rgba being exactly four bytes in the order
    // r, g, b, a.
    if (png_image_finish_read(&png, nullptr, picture.pixels.data(), picture.width * 4, nullptr) == 0) {
        const std::string reason = png.message;
        png_image_free(&png);
        throw png_error("not a readable PNG: " + reason);
    }
    return picture;
}

}  // namespace gauge_panel
