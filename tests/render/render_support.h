// What the renderer's and the preview's tests share: which modules are
// built, and how a drawn picture compares with an icon frame.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/render.h"
#include "support/test_support.h"

namespace render_test {

// The built modules whose element tree holds an element of the type.
inline std::vector<std::string> modules_with(UINT32 element_type) {
    std::vector<std::string> names;
    for (const std::string& name : gauge_test::built_modules()) {
        gauge_host::panel_host host;
        try {
            const gauge_host::gauge_module module = gauge_test::load(host, name);
            const auto elements = module.elements();
            if (std::any_of(elements.begin(), elements.end(),
                            [&](const ELEMENT_HEADER* e) { return e->element_type == element_type; }))
                names.push_back(name);
        } catch (const gauge_host::module_error&) {
            // Left to the checks of every module, which report it.
        }
    }
    return names;
}

inline bool is_built(const std::string& name) {
    std::error_code error;
    return std::filesystem::is_regular_file(gauge_test::module_path(name), error);
}

struct frame_match {
    int compared = 0;          // frame pixels that are drawn (not pure black) and on the picture
    int wrong = 0;             // of those, how many the picture shows in another colour
    int drawn_over_black = 0;  // pure black frame pixels where the picture has anything
};

// Compares the picture with a frame placed with its top-left corner at `at`.
inline frame_match compare_with_frame(const gauge_render::image& picture, const dib::bitmap& frame,
                                      PIXPOINT at) {
    frame_match match;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const int px = at.x + x, py = at.y + y;
            if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) continue;
            const gauge_render::rgba seen = picture.at(px, py);
            const dib::rgb c = frame.colour_at(x, y);
            if (c == dib::transparent_black) {
                match.drawn_over_black += seen.a != 0 ? 1 : 0;
                continue;
            }
            ++match.compared;
            match.wrong += seen == gauge_render::rgba{c.r, c.g, c.b, 255} ? 0 : 1;
        }
    return match;
}

}  // namespace render_test
