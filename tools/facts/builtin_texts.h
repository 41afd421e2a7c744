// The texts of the build's facts files, as embed_facts.cmake compiles them in.
#pragma once

#include <span>
#include <string_view>

namespace gauge_facts {

struct embedded_text {
    const char* module;
    const char* file;  // gauges/<module>/facts.txt
    std::string_view text;
};

std::span<const embedded_text> builtin_texts();

}  // namespace gauge_facts
