// Writing JSON text for the page: strings escaped, numbers that JSON cannot
// hold (NaN, infinities) written as the strings "nan", "inf" and "-inf".
#pragma once

#include <cmath>
#include <concepts>
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/common/number_text.h"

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
    // A JSON number has no NaN or infinity: those go as strings.
    if (!std::isfinite(value)) return string(out, gauge_text::format_number(value));
    out += gauge_text::format_number(value);
}

// Writes one JSON document into a string, one value at a time: the commas
// between the members of an object and the items of an array are its own.
//
//     json::writer json(out);
//     json.begin_object().field("frame", 12).key("zones").begin_array();
//     for (const zone& z : zones) json.value(z.name);
//     json.end_array().end_object();    // {"frame":12,"zones":["a","b"]}
class writer {
public:
    explicit writer(std::string& out) : out_(out) {}

    writer& begin_object() {
        return open('{');
    }
    writer& end_object() {
        return close('}');
    }
    writer& begin_array() {
        return open('[');
    }
    writer& end_array() {
        return close(']');
    }
    // A member's name; its value comes next.
    writer& key(std::string_view name) {
        separate();
        string(out_, name);
        out_ += ':';
        after_key_ = true;
        return *this;
    }

    writer& value(std::string_view text) {
        separate();
        string(out_, text);
        return *this;
    }
    writer& value(const char* text) {
        return value(std::string_view(text));
    }
    writer& value(double number) {
        separate();
        json::number(out_, number);
        return *this;
    }
    template <std::integral Whole>
    requires(!std::same_as<Whole, bool>) writer& value(Whole number) {
        separate();
        out_ += std::to_string(number);
        return *this;
    }
    writer& value(bool truth) {
        separate();
        out_ += truth ? "true" : "false";
        return *this;
    }
    writer& null() {
        separate();
        out_ += "null";
        return *this;
    }
    // JSON text made elsewhere, as one value.
    writer& raw(std::string_view json_text) {
        separate();
        out_ += json_text;
        return *this;
    }

    template <typename Value>
    writer& field(std::string_view name, const Value& v) {
        key(name);
        return value(v);
    }

private:
    writer& open(char bracket) {
        separate();
        out_ += bracket;
        first_ = true;
        return *this;
    }
    writer& close(char bracket) {
        out_ += bracket;
        first_ = false;
        return *this;
    }
    void separate() {
        if (after_key_) {
            after_key_ = false;
        } else if (!first_) {
            out_ += ',';
        }
        first_ = false;
    }

    std::string& out_;
    bool first_ = true;       // nothing yet in the open object or array
    bool after_key_ = false;  // a member's name written, its value not yet
};

}  // namespace gauge_panel::json
