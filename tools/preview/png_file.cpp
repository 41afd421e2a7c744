// PNG files: the shared PNG code, written through a temporary file beside
// the target.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "preview.h"
#include "tools/common/png.h"
#include "tools/common/temporary_file.h"

namespace gauge_preview {
namespace {

// Says true only when the bytes are known to be equal. A missing file, a failed size query or an
// unreadable file gives false, which merely costs a rewrite.
bool same_contents(const std::string& bytes, const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size != bytes.size()) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    try {
        // The comparison is bounded by bytes alone, so a longer file with the same beginning would
        // pass; the size test above rules that out.
        return std::equal(bytes.begin(), bytes.end(), std::istreambuf_iterator<char>(in));
    } catch (const std::ios_base::failure&) {
        return false;  // then the file is replaced
    }
}

}  // namespace

void write_png(const gauge_render::image& picture, const std::filesystem::path& file) {
    const std::string bytes = gauge_png::encode_png(picture, gauge_png::packing::small);
    if (same_contents(bytes, file)) return;  // leaves the file as it was
    try {
        gauge_files::temporary_file temporary(file);
        // The stream is closed before the target is replaced, because buffered bytes may fail to
        // be written only at the close. A short write or a failed close throws while the old file
        // is still in place.
        if (std::fwrite(bytes.data(), 1, bytes.size(), temporary.stream()) != bytes.size() ||
            !temporary.close_stream())
            throw gauge_files::file_error(std::strerror(errno));
        temporary.replace(file);
    } catch (const gauge_files::file_error& error) {
        throw preview_error("cannot write " + file.string() + ": " + error.what());
    }
}

gauge_render::image read_png(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw preview_error(file.string() + ": cannot read PNG: " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Decoding errors become preview_error with the file's name in front, so callers have one type
    // to catch for both unreadable and malformed files.
    try {
        return gauge_png::decode_png(bytes.str());
    } catch (const gauge_png::png_error& error) {
        throw preview_error(file.string() + ": cannot read PNG: " + error.what());
    }
}

}  // namespace gauge_preview
