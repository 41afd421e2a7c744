// A panel window's pictures as the page is sent them: the whole picture
// at its latest version, encoded as a PNG once a client asks for it, and the
// patch that brings the version before to it (the parts that changed, each
// a PNG of its own), encoded once for every client. A frame in which one
// needle moves sends that needle's gauge, not the window.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "panel.h"

namespace gauge_panel {

std::string base64(const std::string& bytes);

// Pixel buffers of whole pictures that nobody holds any more, kept for the
// versions after them (window_pictures.cpp).
class spare_pixels;

// One window's picture at one version; its PNG made on first use. Made with
// `spare`, it gives its pixel buffer back there when the last holder lets go.
class whole_picture {
public:
    explicit whole_picture(gauge_render::image picture, std::shared_ptr<spare_pixels> spare = nullptr)
        : picture_(std::move(picture)), spare_(std::move(spare)) {}
    ~whole_picture();
    whole_picture(const whole_picture&) = delete;
    whole_picture& operator=(const whole_picture&) = delete;
    const gauge_render::image& picture() const {
        return picture_;
    }
    const std::string& png() const;
    const std::string& png_base64() const;

private:
    void encode() const;
    gauge_render::image picture_;
    std::shared_ptr<spare_pixels> spare_;
    mutable std::once_flag encoded_;
    mutable std::string png_, base64_;
};

// What changed in a window from one version to another: each changed part
// as a picture of its own, to be drawn at (box.x, box.y) over the version
// `from_version`.
struct window_patch {
    struct part {
        PIXBOX box{};
        std::string png_base64;
    };
    std::uint64_t from_version = 0;
    std::vector<part> parts;
};

// One window's latest pictures, shared by every client.
struct encoded_window {
    int number = 0;
    std::uint64_t version = 0;
    std::shared_ptr<const whole_picture> whole;  // none before the first update
    std::shared_ptr<const window_patch> patch;   // none for the first version

    // Takes the window's picture when it is a new version: the patch from the
    // version held before (what the panel says changed, when it is the next
    // version; else the box of the pixels that differ).
    void update(const panel_window& window);

private:
    // Each version's picture is a copy of the window's, into the buffer of
    // a version before where there is one: a buffer that large is otherwise
    // fresh memory from the system every time (on Windows above 508 KiB),
    // each page of it faulted in on first touch.
    std::shared_ptr<spare_pixels> spare_;
};

// Every window's latest pictures taken (encoded_window::update), the
// windows side by side on `workers`; `encoded` gets one entry a window.
void update_all(std::vector<encoded_window>& encoded, const std::vector<panel_window>& windows,
                worker_pool& workers);

}  // namespace gauge_panel
