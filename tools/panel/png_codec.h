// PNG pictures in memory, for the page's frames and for reading them back.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "host/render.h"

namespace gauge_panel {

class png_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Encodes for speed over size (a frame is sent many times a second): the
// Sub filter on every row and zlib's fastest level. A picture whose pixels
// are all opaque is written as RGB.
std::string encode_png(const gauge_render::image& picture);

// Decodes a PNG of any colour type to RGBA.
gauge_render::image decode_png(std::string_view bytes);

}  // namespace gauge_panel
