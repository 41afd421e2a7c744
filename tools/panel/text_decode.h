// Text as Windows programs write it, turned into UTF-8: the one decoder of
// every aircraft file the panel reads (panel.cfg, aircraft.cfg), so that
// nothing downstream sees another encoding.
//
//   - a UTF-16 byte-order mark (FF FE, FE FF): UTF-16, little- or big-endian,
//     as Notepad saves "Unicode"; a lone surrogate becomes U+FFFD;
//   - a UTF-8 byte-order mark, or text that is valid UTF-8 as it stands: UTF-8;
//   - anything else: Windows-1252, the ANSI code page of western Windows
//     (its five unassigned bytes become the C1 controls of the same number,
//     as Windows maps them).
// The byte-order mark is dropped; the result is always valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace gauge_panel {

enum class text_encoding { utf8, utf8_bom, utf16le, utf16be, cp1252 };

struct decoded_text {
    std::string text;  // UTF-8, without a byte-order mark
    text_encoding encoding = text_encoding::utf8;
};

decoded_text decode_text(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool valid_utf8(std::string_view bytes);

// "UTF-8", "UTF-16", "Windows-1252": for messages.
const char* encoding_name(text_encoding encoding);

}  // namespace gauge_panel
