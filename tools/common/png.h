// PNG pictures in memory: written by our own encoder on zlib, read by
// stb_image's decoder. The same code in the Linux and the Windows build.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "host/render.h"

namespace gauge_png {

class png_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How hard zlib works: `fast` for the panel's frames (sent many times a
// second), `small` for files that are kept.
enum class packing { fast, small };

// Every row is written with the Sub filter. A picture whose pixels are all
// opaque is written as RGB, any other as RGBA.
std::string encode_png(const gauge_render::image& picture, packing how = packing::fast);

// Decodes a PNG of any colour type and depth to RGBA; throws png_error for
// anything else.
gauge_render::image decode_png(std::string_view bytes);

}  // namespace gauge_png
