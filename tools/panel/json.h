// Writing JSON text for the page: strings escaped, numbers that JSON cannot
// hold (NaN, infinities) written as the strings "nan", "inf" and "-inf".
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace gauge_panel::json {

inline void string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

inline void number(std::string& out, double value) {
    if (std::isnan(value)) return string(out, "nan");
    if (std::isinf(value)) return string(out, value > 0 ? "inf" : "-inf");
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    out += text;
}

inline void integer(std::string& out, long long value) {
    out += std::to_string(value);
}

// `"name":` before a value.
inline void key(std::string& out, std::string_view name) {
    string(out, name);
    out += ':';
}

}  // namespace gauge_panel::json
