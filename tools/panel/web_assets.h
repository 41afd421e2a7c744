// The page's files, compiled into the tool from tools/panel/web/.
#pragma once

#include <cstddef>
#include <span>

namespace gauge_panel {

struct web_asset {
    const char* path;  // "/", "/panel.js", ...
    const char* content_type;
    const unsigned char* data;
    std::size_t size;
};

std::span<const web_asset> web_assets();

}  // namespace gauge_panel
