/*
 * Keeps each window's latest picture and the patch leading to it, encoded for sending.
 * encoded_window::update compares versions, builds the patch against the whole picture it still
 * holds, and only then replaces that picture with a copy of the new one. Patches are encoded at
 * once, whole pictures on first request. Pixel buffers circulate: a whole_picture's destructor
 * hands its buffer to spare_pixels, and a later update takes it up again.
 */
#include "window_pictures.h"

#include <algorithm>

#include "compose.h"
#include "tools/common/png.h"

namespace gauge_panel {

std::string base64(const std::string& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        // One or two bytes are left; the missing ones count as zero bits and show as '='. The
        // single byte 4D gives TQ==.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += two ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

class spare_pixels {
public:
    // A buffer given back, or none.
    std::vector<gauge_render::rgba> take() {
        std::lock_guard lock(mutex_);
        if (buffers_.empty()) return {};
        std::vector<gauge_render::rgba> buffer = std::move(buffers_.back());
        buffers_.pop_back();
        return buffer;
    }
    // Called by the last holder of a picture, on whichever thread that is.
    void give(std::vector<gauge_render::rgba>&& buffer) {
        std::lock_guard lock(mutex_);
        // Past the limit the buffer is not moved from, and is freed with the picture that owned
        // it.
        if (buffers_.size() < kept) buffers_.push_back(std::move(buffer));
    }

private:
    // The frame loop's version, the one published before it, and one that a
    // slow client may still hold.
    static constexpr std::size_t kept = 3;
    std::mutex mutex_;
    std::vector<std::vector<gauge_render::rgba>> buffers_;
};

whole_picture::~whole_picture() {
    if (spare_) spare_->give(std::move(picture_.pixels));
}

const std::string& whole_picture::png() const {
    encode();
    return png_;
}

const std::string& whole_picture::png_base64() const {
    encode();
    return base64_;
}

void whole_picture::encode() const {
    // Several threads may ask at once: one encodes, the others wait. Should encoding throw, the
    // flag stays unset and the next request tries again.
    std::call_once(encoded_, [this] {
        png_ = gauge_png::encode_png(picture_);
        base64_ = base64(png_);
    });
}

void encoded_window::update(const panel_window& window) {
    if (whole && version == window.version) return;
    number = window.number;
    // A change of size leaves no patch, since parts of the new picture would not fit over the old
    // one.
    patch.reset();
    if (whole && whole->picture().width == window.picture.width &&
        whole->picture().height == window.picture.height) {
        // The panel's list covers only the step from the version before. Holding 7 and given 9,
        // the changes of 8 would be lost, so the pixels are compared instead.
        const std::vector<PIXBOX> boxes =
            window.version == version + 1
                ? window.changed
                : std::vector<PIXBOX>{difference_box(whole->picture(), window.picture)};
        auto next = std::make_shared<window_patch>();
        next->from_version = version;
        for (const PIXBOX& box : boxes)
            if (box.width > 0 && box.height > 0)
                next->parts.push_back({box, base64(gauge_png::encode_png(crop(window.picture, box)))});
        patch = std::move(next);
    }
    if (!spare_) spare_ = std::make_shared<spare_pixels>();
    gauge_render::image copy{window.picture.width, window.picture.height, spare_->take()};
    copy.pixels.assign(window.picture.pixels.begin(), window.picture.pixels.end());
    whole = std::make_shared<const whole_picture>(std::move(copy), spare_);
    version = window.version;  // only once the picture is whole
}

void update_all(std::vector<encoded_window>& encoded, const std::vector<panel_window>& windows,
                worker_pool& workers) {
    encoded.resize(windows.size());
    // Each job touches only its own entry, and the vector has its final size before they start, so
    // the entries need no lock.
    workers.run(windows.size(), [&](std::size_t w) { encoded[w].update(windows[w]); });
}

}  // namespace gauge_panel
