// stb_image's PNG decoder behind a small interface, so that its
// implementation is compiled once, in stb_image_decode.cpp, with its own
// warnings.
#pragma once

#include <memory>

namespace gauge_png {

struct stb_free {
    void operator()(unsigned char* pixels) const;
};
using stb_pixels = std::unique_ptr<unsigned char, stb_free>;

// Four bytes a pixel, RGBA; null when the bytes are no PNG stb can read
// (stb_failure_reason says why).
stb_pixels stb_decode_png_rgba(const char* bytes, int size, int& width, int& height, int& channels);
const char* stb_failure_reason();

}  // namespace gauge_png
