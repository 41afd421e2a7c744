// Numbers as people write them on the tools' command lines and in their
// files: the whole text is one number or it is refused.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace gauge_text {

// Reads `text` as one number of `Number`'s type into `out`. A floating-point
// number may be nan, inf or -inf (in any case); a decimal beyond the type's
// range is refused rather than rounded to infinity or cut down, and so are
// an empty text, a leading '+' or space and anything after the number.
// `out` is written only when the text is read.
template <typename Number>
bool parse_number(std::string_view text, Number& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    Number value{};
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return false;
    out = value;
    return true;
}

// Writes `value` as parse_number reads it back: nan, inf, -inf, or the
// shortest of `digits` significant digits ("%g": 0.5, 1e+30, -0). 17 digits
// give back the same double; 10 are for people to read.
inline std::string format_number(double value, int digits = 17) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

}  // namespace gauge_text
