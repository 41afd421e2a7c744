#include "png.h"

#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "stb_image_decode.h"
#include "tools/common/reuse_pool.h"

namespace gauge_png {
namespace {

void put_u32(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

void put_chunk(std::string& out, const char* type, std::string_view data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out += type;
    out += data;
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
    put_u32(out, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

// What an encoding keeps for the next (tools/common/reuse_pool.h): the
// filtered rows and the compressed data of the picture before, unless they
// are past the pool's limit, and zlib's state at each level (about 256 KiB
// each, whatever the picture). The stream reset (deflateReset) writes the
// same bytes as one begun anew.
class deflater {
public:
    deflater() = default;
    deflater(const deflater&) = delete;
    deflater& operator=(const deflater&) = delete;
    ~deflater() {
        for (stream& s : streams_)
            if (s.ready) deflateEnd(&s.z);
    }

    std::string rows;

    // The stream is the rows' size and a little more (deflateBound), so
    // both go with the rows.
    void release_above(std::size_t limit) {
        if (rows.capacity() <= limit) return;
        std::string().swap(rows);
        std::string().swap(packed_);
    }

    // `input` compressed at `level`: valid until the next call.
    std::string_view compress(const std::string& input, int level) {
        stream& s = streams_[level == Z_BEST_SPEED ? 0 : 1];
        if (!s.ready) {
            if (deflateInit(&s.z, level) != Z_OK) throw png_error("cannot encode PNG: zlib cannot start");
            s.ready = true;
        } else if (deflateReset(&s.z) != Z_OK) {
            throw png_error("cannot encode PNG: zlib cannot start again");
        }
        gauge_common::size_for_overwrite(packed_, deflateBound(&s.z, static_cast<uLong>(input.size())));
        s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        s.z.avail_in = static_cast<uInt>(input.size());
        s.z.next_out = reinterpret_cast<Bytef*>(packed_.data());
        s.z.avail_out = static_cast<uInt>(packed_.size());
        if (deflate(&s.z, Z_FINISH) != Z_STREAM_END)
            throw png_error("cannot encode PNG: the compression failed");
        return std::string_view(packed_.data(), packed_.size() - s.z.avail_out);
    }

private:
    struct stream {
        z_stream z{};
        bool ready = false;
    };
    stream streams_[2];  // Z_BEST_SPEED, Z_BEST_COMPRESSION
    std::string packed_;
};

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
    const gauge_common::reuse_pool<deflater>::lease zlib(gauge_common::reuse_pool<deflater>::shared());
    std::string& rows = zlib->rows;
    gauge_common::size_for_overwrite(rows, picture.height * (stride + 1));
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
    const std::string_view packed =
        zlib->compress(rows, how == packing::fast ? Z_BEST_SPEED : Z_BEST_COMPRESSION);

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
    stb_pixels pixels =
        stb_decode_png_rgba(bytes.data(), static_cast<int>(bytes.size()), width, height, channels);
    if (!pixels) throw png_error(std::string("not a readable PNG: ") + stb_failure_reason());
    gauge_render::image picture{width, height, {}};
    picture.pixels.resize(static_cast<std::size_t>(width) * height);
    static_assert(sizeof(gauge_render::rgba) == 4);
    std::memcpy(picture.pixels.data(), pixels.get(), picture.pixels.size() * 4);
    return picture;
}

}  // namespace gauge_png
