// A click zone's mouse flags as the tools show and send them: each flag
// on its own, by the host's name where the bench knows one, as a number
// otherwise.
#pragma once

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/host_records.h"

namespace gauge_host {

// The flags set in `flags`, each alone, lowest bit first.
inline std::vector<FLAGS32> mouse_flag_bits(FLAGS32 flags) {
    std::vector<FLAGS32> bits;
    for (int bit = 0; bit < 32; ++bit)
        if ((flags >> bit) & 1u) bits.push_back(FLAGS32{1} << bit);
    return bits;
}

// The host's name of one mouse flag ("MOUSE_LEFTSINGLE"), or its number in
// hexadecimal ("0x00000004") for a flag the bench has no name for; a set of
// several flags is their names joined by " | ".
inline std::string mouse_flags_text(FLAGS32 flags) {
    if (flags == 0) return "0";
    std::string text;
    for (const FLAGS32 bit : mouse_flag_bits(flags)) {
        if (!text.empty()) text += " | ";
        if (bit == MOUSE_LEFTSINGLE) {
            text += "MOUSE_LEFTSINGLE";
        } else {
            char number[16];
            std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(bit));
            text += number;
        }
    }
    return text;
}

// Mouse flags as a person writes them: decimal, or hexadecimal after 0x;
// 0 is no click and refused.
inline bool parse_mouse_flags(std::string_view text, FLAGS32& flags) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty() || text.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") !=
                            std::string_view::npos)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), flags, base);
    return error == std::errc() && end == text.data() + text.size() && flags != 0;
}

}  // namespace gauge_host
