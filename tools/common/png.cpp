#include "png.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "stb_image_decode.h"

namespace gauge_png {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out += type;
    out += data;
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
    put_u32(out, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

}  // namespace

std::string encode_png(const gauge_render::image& picture, packing how) {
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
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                  how == packing::fast ? Z_BEST_SPEED : Z_BEST_COMPRESSION) != Z_OK)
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
    static constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    if (bytes.substr(0, signature.size()) != signature) throw png_error("not a PNG: no PNG signature");
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw png_error("not a readable PNG: too large");
    int width = 0, height = 0, channels = 0;
    stb_pixels pixels = stb_decode_png_rgba(bytes.data(), static_cast<int>(bytes.size()), width, height, channels);
    if (!pixels) throw png_error(std::string("not a readable PNG: ") + stb_failure_reason());
    gauge_render::image picture{width, height, {}};
    picture.pixels.resize(static_cast<std::size_t>(width) * height);
    static_assert(sizeof(gauge_render::rgba) == 4);
    std::memcpy(picture.pixels.data(), pixels.get(), picture.pixels.size() * 4);
    return picture;
}

}  // namespace gauge_png
