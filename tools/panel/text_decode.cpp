/*
 * Decides how a file's bytes are encoded and rewrites them as UTF-8. decode_text tests the
 * byte-order marks first, then checks the whole text with valid_utf8, and falls back to the
 * single-byte table, which has an answer for every byte and so cannot refuse one. Both converters
 * send their code points through append_utf8, which checks nothing itself, so they have to keep
 * surrogates out. No state is kept between calls.
 */
#include "text_decode.h"

#include <cstdint>

namespace gauge_panel {
namespace {

// Expects a code point that is no surrogate and not past 0x10FFFF. U+20AC, for one, takes the
// third branch and comes out as E2 82 AC.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr std::uint32_t replacement = 0xFFFD;

std::string from_utf16(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? (b << 8 | a) : (a << 8 | b);
    };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t k = 0; k < units; ++k) {
        const std::uint32_t u = unit(2 * k);
        if (u >= 0xD800 && u < 0xDC00 && k + 1 < units) {
            const std::uint32_t low = unit(2 * (k + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half carries ten bits above its base: D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = U+1F600. The extra step of k skips the low half, which would otherwise
                // be written again as a lone surrogate.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++k;
                continue;
            }
        }
        append_utf8(out, u >= 0xD800 && u < 0xE000 ? replacement : u);
    }
    if (bytes.size() % 2 != 0) append_utf8(out, replacement);  // a byte left over
    return out;
}

// Windows-1252's 0x80-0x9F; the unassigned ones as the C1 control of the same number.
constexpr std::uint16_t cp1252_high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string from_cp1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        append_utf8(out, byte >= 0x80 && byte < 0xA0 ? cp1252_high[byte - 0x80] : byte);
    }
    return out;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        // Stray continuation bytes (80 to BF) end here, as do C0 and C1, which could only begin
        // overlong forms, and leads past F4.
        if (byte < 0xC2 || byte > 0xF4) return false;
        const std::size_t length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        // A sequence cut off by the end of the text is invalid; the check also keeps the reads
        // below in bounds.
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        const auto next = static_cast<unsigned char>(bytes[i + 1]);
        // Four leads narrow their second byte: E0 and F0 to shut out overlong forms, ED
        // surrogates, F4 anything past U+10FFFF. ED A0 80 would be U+D800 and is refused.
        if ((byte == 0xE0 && next < 0xA0) || (byte == 0xED && next >= 0xA0) ||
            (byte == 0xF0 && next < 0x90) || (byte == 0xF4 && next >= 0x90))
            return false;
        i += length;
    }
    return true;
}

decoded_text decode_text(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) return {from_utf16(bytes.substr(2), true), text_encoding::utf16le};
    if (bytes.starts_with("\xFE\xFF")) return {from_utf16(bytes.substr(2), false), text_encoding::utf16be};
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        const std::string_view rest = bytes.substr(3);
        // A mark before text that is not UTF-8 after all: the bytes decide.
        if (valid_utf8(rest)) return {std::string(rest), text_encoding::utf8_bom};
        return {from_cp1252(rest), text_encoding::cp1252};
    }
    if (valid_utf8(bytes)) return {std::string(bytes), text_encoding::utf8};
    return {from_cp1252(bytes), text_encoding::cp1252};
}

const char* encoding_name(text_encoding encoding) {
    switch (encoding) {
        case text_encoding::utf8:
        case text_encoding::utf8_bom: return "UTF-8";
        case text_encoding::utf16le:
        case text_encoding::utf16be: return "UTF-16";
        case text_encoding::cp1252: return "Windows-1252";
    }
    return "";
}

}  // namespace gauge_panel
