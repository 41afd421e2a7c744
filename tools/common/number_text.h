// Numbers as people write them on the tools' command lines and in their
// files: the whole text is one number or it is refused.
#pragma once

#include <charconv>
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

}  // namespace gauge_text
