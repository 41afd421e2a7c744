// PNG files through libpng's simplified interface.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "preview.h"

namespace gauge_preview {
namespace {

std::string system_error() {
    return std::strerror(errno);
}

bool same_contents(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error_a, error_b;
    if (!std::filesystem::is_regular_file(b, error_b)) return false;
    const auto size_a = std::filesystem::file_size(a, error_a);
    const auto size_b = std::filesystem::file_size(b, error_b);
    if (error_a || error_b || size_a != size_b) return false;
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    if (!first || !second) return false;
    try {
        return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                          std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return false;  // then the file is replaced
    }
}

// A temporary file that is removed unless it was renamed into place.
class temporary_file {
public:
    explicit temporary_file(const std::filesystem::path& beside) {
        const std::filesystem::path dir = beside.has_parent_path() ? beside.parent_path() : ".";
        std::string name = (dir / ("." + beside.filename().string() + ".XXXXXX")).string();
        const int fd = mkstemp(name.data());
        if (fd < 0) throw preview_error("cannot write " + beside.string() + ": " + system_error());
        path_ = name;
        // mkstemp makes the file private; give it the mode a new file gets.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        stream_ = fdopen(fd, "wb");
        if (stream_ == nullptr) {
            close(fd);
            std::remove(path_.c_str());
            throw preview_error("cannot write " + beside.string() + ": " + system_error());
        }
    }
    ~temporary_file() {
        if (stream_ != nullptr) std::fclose(stream_);
        if (!path_.empty()) std::remove(path_.c_str());
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    FILE* stream() {
        return stream_;
    }
    const std::filesystem::path& path() const {
        return path_;
    }
    // Closes the file; false when the data did not all reach it.
    bool close_stream() {
        const bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
        const bool closed = std::fclose(stream_) == 0;
        stream_ = nullptr;
        return ok && closed;
    }
    void keep() {
        path_.clear();
    }

private:
    std::filesystem::path path_;
    FILE* stream_ = nullptr;
};

}  // namespace

void write_png(const gauge_render::image& picture, const std::filesystem::path& file) {
    temporary_file temporary(file);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(picture.width);
    png.height = static_cast<png_uint_32>(picture.height);
    png.format = PNG_FORMAT_RGBA;
    static_assert(sizeof(gauge_render::rgba) == 4);
    const int ok = png_image_write_to_stdio(&png, temporary.stream(), 0, picture.pixels.data(),
                                            picture.width * 4, nullptr);
    if (ok == 0) {
        const std::string reason = png.message;
        png_image_free(&png);
        throw preview_error("cannot write " + file.string() + ": " + reason);
    }
    if (!temporary.close_stream())
        throw preview_error("cannot write " + file.string() + ": " + system_error());
    if (same_contents(temporary.path(), file)) return;  // leaves the file as it was
    if (std::rename(temporary.path().c_str(), file.c_str()) != 0)
        throw preview_error("cannot write " + file.string() + ": " + system_error());
    temporary.keep();
}

gauge_render::image read_png(const std::filesystem::path& file) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, file.c_str()) == 0) {
        const std::string reason = png.message;
        png_image_free(&png);
        throw preview_error(file.string() + ": cannot read PNG: " + reason);
    }
    png.format = PNG_FORMAT_RGBA;
    gauge_render::image picture{static_cast<int>(png.width), static_cast<int>(png.height), {}};
    picture.pixels.resize(static_cast<std::size_t>(png.width) * png.height);
    if (png_image_finish_read(&png, nullptr, picture.pixels.data(), picture.width * 4, nullptr) == 0) {
        const std::string reason = png.message;
        png_image_free(&png);
        throw preview_error(file.string() + ": cannot read PNG: " + reason);
    }
    return picture;
}

}  // namespace gauge_preview
