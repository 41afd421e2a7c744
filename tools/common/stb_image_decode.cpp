/*
 * Wraps stb_image, built here for PNG data in memory only, so that decoded pixels are owned by a
 * pointer that releases them with stb's own function.
 */
#include "stb_image_decode.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include "stb_image.h"

namespace gauge_png {

void stb_free::operator()(unsigned char* pixels) const {
    stbi_image_free(pixels);
}

stb_pixels stb_decode_png_rgba(const char* bytes, int size, int& width, int& height, int& channels) {
    // The pixels come as four bytes each, while channels receives the number the image itself
    // holds.
    return stb_pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes), size, &width, &height, &channels, 4));
}

const char* stb_failure_reason() {
    const char* reason = stbi_failure_reason();
    return reason != nullptr ? reason : "unknown reason";
}

}  // namespace gauge_png
