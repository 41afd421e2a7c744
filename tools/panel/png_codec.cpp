#include "png_codec.h"

#include <png.h>

#include <vector>

namespace gauge_panel {
std::string encode_png(const gauge_render::image& picture) {
    bool opaque = true;
    for (const gauge_render::rgba& p : picture.pixels)
        if (p.a != 255) {
            opaque = false;
            break;
        }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(picture.width);
    png.height = static_cast<png_uint_32>(picture.height);
    png.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    png.flags = PNG_IMAGE_FLAG_FAST;
    std::vector<png_byte> rgb;
    const void* buffer = picture.pixels.data();
    if (opaque) {
        rgb.resize(picture.pixels.size() * 3);
        for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
            rgb[i * 3] = picture.pixels[i].r;
            rgb[i * 3 + 1] = picture.pixels[i].g;
            rgb[i * 3 + 2] = picture.pixels[i].b;
        }
        buffer = rgb.data();
    }
    static_assert(sizeof(gauge_render::rgba) == 4);
    std::string out(PNG_IMAGE_PNG_SIZE_MAX(png), '\0');
    png_alloc_size_t size = out.size();
    if (png_image_write_to_memory(&png, out.data(), &size, 0, buffer, 0, nullptr) == 0) {
        const std::string reason = png.message;
        png_image_free(&png);
        throw png_error("cannot encode PNG: " + reason);
    }
    out.resize(size);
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
    if (png_image_finish_read(&png, nullptr, picture.pixels.data(), picture.width * 4, nullptr) == 0) {
        const std::string reason = png.message;
        png_image_free(&png);
        throw png_error("not a readable PNG: " + reason);
    }
    return picture;
}

}  // namespace gauge_panel
