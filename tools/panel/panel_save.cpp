/*
 * Rewrites chosen numbers in a panel file and adds lines to its sections, while the units of lines
 * that are not edited go back out as they came in. The bytes are widened to code units, cut into
 * line spans, and each edit is worked out against those spans; the results wait in two maps keyed
 * by line index and are merged in one last pass, which is then narrowed to bytes. Since the spans
 * are never shifted by an edit, line numbers in every edit mean lines of the bytes passed in.
 * Edits that do not fit the text throw save_error before a result exists. Reading from disk and
 * replacing the file are separate steps, the second keeping a copy of the old bytes first.
 */
#include "panel_save.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <sstream>

#include "tools/common/temporary_file.h"

namespace gauge_panel {
namespace {

// The file as code units: bytes for UTF-8 and Windows-1252, 16-bit units
// for UTF-16; the byte-order mark and an odd last byte of UTF-16 kept
// apart, as they were.
struct unit_text {
    text_encoding encoding = text_encoding::utf8;
    std::string prefix;  // the byte-order mark
    std::u16string units;
    std::string tail;  // a UTF-16 file's odd last byte
};

bool utf16(text_encoding e) {
    return e == text_encoding::utf16le || e == text_encoding::utf16be;
}

// For UTF-8 and Windows-1252 a unit is one byte, so a two-byte UTF-8 letter is two units. That is
// enough here, because the characters searched for (brackets, commas, '=') are ASCII, and ASCII
// bytes do not occur inside a longer UTF-8 sequence.
unit_text to_units(std::string_view bytes) {
    unit_text text;
    text.encoding = decode_text(bytes).encoding;
    if (utf16(text.encoding)) {
        text.prefix = std::string(bytes.substr(0, 2));
        const bool little = text.encoding == text_encoding::utf16le;
        // Starts past the two-byte mark and takes whole pairs. Bytes 41 00 in little-endian order
        // and 00 41 in big-endian order both give 0x0041; when one byte remains, i stops on it and
        // it becomes the tail.
        std::size_t i = 2;
        for (; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
            text.units.push_back(static_cast<char16_t>(little ? a | b << 8 : b | a << 8));
        }
        text.tail = std::string(bytes.substr(i));
        return text;
    }
    const std::size_t skip = text.encoding == text_encoding::utf8_bom ? 3 : 0;
    text.prefix = std::string(bytes.substr(0, skip));
    for (const char c : bytes.substr(skip)) text.units.push_back(static_cast<unsigned char>(c));
    return text;
}

// The inverse of to_units(): prefix, units, tail, in that order. For byte encodings each unit is
// cut back to its low byte.
std::string from_units(const unit_text& text) {
    std::string out = text.prefix;
    const bool little = text.encoding == text_encoding::utf16le;
    for (const char16_t u : text.units) {
        if (!utf16(text.encoding)) {
            out += static_cast<char>(u);
        } else if (little) {
            out += static_cast<char>(u & 0xff);
            out += static_cast<char>(u >> 8);
        } else {
            out += static_cast<char>(u >> 8);
            out += static_cast<char>(u & 0xff);
        }
    }
    return out + text.tail;
}

// UTF-8 text as units of the file's encoding.
std::u16string encoded(std::string_view utf8, text_encoding encoding) {
    std::u16string out;
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; });
    // Refused before anything is built, since the UTF-8 bytes of such a letter would read as
    // several other letters in a Windows-1252 file.
    if (encoding == text_encoding::cp1252 && !ascii)
        throw save_error(
            "'" + quoted_text(utf8) +
            "' holds letters outside ASCII, which a Windows-1252 panel file is not written with here");
    if (!utf16(encoding)) {
        for (const char c : utf8) out += static_cast<unsigned char>(c);
        return out;
    }
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells how many bytes the letter takes, and the mask on the next line keeps
        // its payload bits: 0x1f, 0x0f or 0x07 for two, three or four bytes. For C3 A9 this gives
        // 3, then 3 << 6 | 0x29 = 0xE9.
        const std::size_t length = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
        char32_t code = length == 1 ? b : b & (0x3f >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
        i += length;
        // Letters past 0xFFFF need a surrogate pair in UTF-16: 0x1F600 less 0x10000 is 0xF600,
        // which splits into 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xd800 + (code >> 10));
            out += static_cast<char16_t>(0xdc00 + (code & 0x3ff));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

// Widens char by char with no decoding, so the text must be ASCII; text that may hold other
// letters goes through encoded() instead.
std::u16string ascii_units(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

bool space(char16_t u) {
    return u == ' ' || u == '\t' || u == '\v' || u == '\f' || u == '\r';
}

// Offsets into the units, valid while those stay unchanged. The range from end to next is the line
// end itself: "a\r\n" at the start of a file gives start 0, end 1, next 3.
struct line_span {
    std::size_t start = 0, end = 0;  // the line without its line end
    std::size_t next = 0;            // where the next line starts (after the '\n')
    bool has_end = false;
};

// A last line without '\n' still counts as a line, but a final '\n' does not open an empty one
// after it. An empty file has no lines, so line_at() refuses every number for it.
std::vector<line_span> lines_of(const std::u16string& units) {
    std::vector<line_span> lines;
    std::size_t start = 0;
    while (start < units.size()) {
        const std::size_t newline = units.find(u'\n', start);
        line_span line{start, newline == std::u16string::npos ? units.size() : newline, 0,
                       newline != std::u16string::npos};
        line.next = line.has_end ? newline + 1 : units.size();
        // The '\r' stays between end and next, so it is copied with the line end and not taken for
        // part of the last field.
        if (line.end > line.start && units[line.end - 1] == '\r') --line.end;
        lines.push_back(line);
        start = line.next;
    }
    return lines;
}

// Where a line's text ends before its comment ("//" or ';').
std::size_t content_end(const std::u16string& units, const line_span& line) {
    for (std::size_t i = line.start; i < line.end; ++i) {
        if (units[i] == ';') return i;
        if (units[i] == '/' && i + 1 < line.end && units[i + 1] == '/') return i;
    }
    return line.end;
}

// Units outside ASCII become '?', which keeps them away from std::tolower, whose argument must fit
// an unsigned char.
std::string lowered_ascii(const std::u16string& units, std::size_t from, std::size_t to) {
    while (from < to && space(units[from])) ++from;
    while (to > from && space(units[to - 1])) --to;
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        out += units[i] < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(units[i]))) : '?';
    return out;
}

// A line's key, lowered: what stands before '=', "" when there is no '='.
std::string key_of(const std::u16string& units, const line_span& line) {
    const std::size_t end = content_end(units, line);
    // The search is not bounded by the line, so an '=' in the comment or on a later line may be
    // found; the test against end turns both into "no key".
    const std::size_t equals = units.find(u'=', line.start);
    if (equals == std::u16string::npos || equals >= end) return "";
    return lowered_ascii(units, line.start, equals);
}

// A section heading's name, lowered ("window00"), or none.
std::optional<std::string> heading_of(const std::u16string& units, const line_span& line) {
    const std::string text = lowered_ascii(units, line.start, content_end(units, line));
    if (text.empty() || text.front() != '[') return std::nullopt;
    // Text after the bracket is dropped, and without a closing bracket the rest of the line is the
    // name. "[]" is a heading with an empty name, which is not the same as none.
    const std::size_t close = text.find(']');
    std::string name = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    return trimmed(name);
}

// The value's fields of a KEY=VALUE line: each the span of its text
// without the spaces around it.
struct field_span {
    std::size_t start, end;
};

// The line must hold an '=' before its comment, which callers establish through key_of(). The
// result has at least one field, an empty one when nothing follows '=', so with_fields() may take
// fields.back().
std::vector<field_span> fields_of(const std::u16string& units, const line_span& line) {
    const std::size_t end = content_end(units, line);
    std::size_t from = units.find(u'=', line.start) + 1;
    std::vector<field_span> fields;
    while (true) {
        std::size_t comma = from;
        while (comma < end && units[comma] != ',') ++comma;
        std::size_t a = from, b = comma;
        while (a < b && space(units[a])) ++a;
        while (b > a && space(units[b - 1])) --b;
        fields.push_back({a, b});
        if (comma >= end) break;
        from = comma + 1;
    }
    return fields;
}

// What separates fields in this line: ", " where its first comma has a
// space after it, else ",".
std::u16string separator(const std::u16string& units, const line_span& line) {
    const std::size_t equals = units.find(u'=', line.start);
    const std::size_t comma = units.find(u',', equals);
    // A line without commas may turn up one on a later line; it fails the test against line.end
    // and the answer is ",".
    return comma != std::u16string::npos && comma + 1 < line.end && units[comma + 1] == ' ' ? u", " : u",";
}

// The line with field i given `numbers[i]` where that is not empty; fields
// past the line's last are appended after it. A field whose number is the
// one it holds keeps its text.
std::u16string with_fields(const std::u16string& units, const line_span& line, std::size_t first,
                           const std::vector<std::string>& numbers) {
    // Worked example with first = 1 and numbers 12, 176, 200 and "" on "M!G, 10, 176": three
    // fields are present and four needed, so ", 200" is appended; then 176 is kept and 10 becomes
    // 12, giving "M!G, 12, 176, 200".
    const std::vector<field_span> fields = fields_of(units, line);
    std::u16string out(units, line.start, line.end - line.start);
    // Appended fields go after the last field's text.
    std::u16string appended;
    std::size_t needed = fields.size();
    for (std::size_t i = 0; i < numbers.size(); ++i)
        if (!numbers[i].empty()) needed = std::max(needed, first + i + 1);
    // A field with no number that lies before one to be appended is written empty, so that the
    // later number lands in its own place.
    for (std::size_t f = fields.size(); f < needed; ++f) {
        const std::size_t i = f - first;
        appended += separator(units, line) + ascii_units(f >= first && i < numbers.size() ? numbers[i] : "");
    }
    // The end of the last field's text lies before any comment, so appended fields stay ahead of
    // it, along with the spaces that precede it.
    const std::size_t after_last = fields.back().end - line.start;
    out.insert(after_last, appended);
    // From the right, so that the spans before stay where they are.
    for (std::size_t f = std::min(fields.size(), first + numbers.size()); f-- > first;) {
        const std::string& number = numbers[f - first];
        if (number.empty()) continue;
        const std::u16string now(units, fields[f].start, fields[f].end - fields[f].start);
        // "+10" and "010" are 10 as the reader reads them: left as written.
        std::u16string held = now;
        // Drops one '+' and then leading zeros from a copy: "+010" compares as "10". The last
        // digit is kept, so "00" becomes "0", and a zero before a point stays, so "0.5" is not
        // turned into ".5".
        if (!held.empty() && held.front() == '+') held.erase(0, 1);
        while (held.size() > 1 && held.front() == '0' && held[1] != '.') held.erase(0, 1);
        if (held == ascii_units(number)) continue;
        out.replace(fields[f].start - line.start, fields[f].end - fields[f].start, ascii_units(number));
    }
    return out;
}

// Refuses names that would end their field early, start a comment or break the line, and names
// that are blank or have spaces at their ends. Letters outside ASCII pass here; whether they can
// be written depends on the encoding, which encoded() checks.
bool fits_in_a_line(std::string_view name) {
    for (const char c : name)
        if (c == ',' || c == ';' || c == '\n' || c == '\r' || c == '=' ||
            static_cast<unsigned char>(c) < 0x20)
            return false;
    return name.find("//") == std::string_view::npos && !trimmed(name).empty() && trimmed(name) == name;
}

void check_place(int x, int y, int width, int height) {
    if (x < -max_panel_extent || x > max_panel_extent || y < -max_panel_extent || y > max_panel_extent)
        throw save_error("a gauge's x and y are whole numbers from " + std::to_string(-max_panel_extent) +
                         " to " + std::to_string(max_panel_extent));
    if (width < 1 || width > max_panel_extent || height < 1 || height > max_panel_extent)
        throw save_error("a gauge's width and height are whole numbers from 1 to " +
                         std::to_string(max_panel_extent));
}

}  // namespace

std::string gauge_line_text(const added_gauge_line& added) {
    // With no '!' in the module, the first '!' of the written value is the one that divides module
    // from gauge.
    if (!fits_in_a_line(added.module) || !fits_in_a_line(added.gauge) ||
        added.module.find('!') != std::string::npos)
        throw save_error("'" + quoted_text(added.module + "!" + added.gauge) +
                         "' cannot stand in a gauge line (MODULE!GAUGE without ',', ';', '//' or '=')");
    check_place(added.x, added.y, added.width, added.height);
    return added.module + "!" + added.gauge + ", " + std::to_string(added.x) + ", " +
           std::to_string(added.y) + ", " + std::to_string(added.width) + ", " + std::to_string(added.height);
}

std::string edit_panel_text(std::string_view bytes, const panel_edits& edits) {
    unit_text text = to_units(bytes);
    const std::u16string& units = text.units;
    const std::vector<line_span> lines = lines_of(units);
    // Turns a 1-based line number into its span and guards the index. The reference stays good
    // throughout, as lines is const.
    auto line_at = [&](int number, const std::string& what) -> const line_span& {
        if (number < 1 || static_cast<std::size_t>(number) > lines.size())
            throw save_error(what + ": the file has no line " + std::to_string(number));
        return lines[number - 1];
    };
    // The section each line is in: the index of its heading's line, or none.
    std::vector<std::optional<std::string>> section(lines.size());
    {
        std::optional<std::string> current;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // What is carried forward is the heading's lowered name, so lines of two sections with
            // the same name compare equal below. Lines before the first heading have none.
            if (const auto heading = heading_of(units, lines[i])) current = heading;
            section[i] = current;
        }
    }
    std::map<std::size_t, std::u16string> replaced;            // line index -> its new text
    std::map<std::size_t, std::vector<std::u16string>> added;  // lines added after a line index
    auto replace = [&](std::size_t index, std::u16string line, const std::string& what) {
        // Each new line is made from the original text, so a second edit of the same line could
        // not include the first; it is refused instead of one being lost.
        if (!replaced.emplace(index, std::move(line)).second)
            throw save_error(what + ": line " + std::to_string(index + 1) + " is edited twice");
    };
    // The last line of a section that is not blank or a comment alone.
    auto last_of_section = [&](int heading_line, const std::string& what) {
        const line_span& heading = line_at(heading_line, what);
        const auto name = heading_of(units, heading);
        if (!name)
            throw save_error(what + ": line " + std::to_string(heading_line) + " is no section heading");
        std::size_t last = heading_line - 1;
        for (std::size_t i = heading_line; i < lines.size() && !heading_of(units, lines[i]); ++i)
            if (content_end(units, lines[i]) > lines[i].start &&
                !lowered_ascii(units, lines[i].start, content_end(units, lines[i])).empty())
                last = i;
        return last;
    };

    for (const gauge_edit& edit : edits.gauges) {
        const std::string what = edit.key;
        const line_span& line = line_at(edit.line, what);
        // The key has to agree with the line number, so an edit made for different text does not
        // change some other line.
        if (key_of(units, line) != lowered(edit.key))
            throw save_error(what + ": line " + std::to_string(edit.line) + " holds no " + edit.key +
                             " line");
        // An absent width or height is checked as 1, which passes, and becomes an empty number
        // below, which leaves that field alone.
        check_place(edit.x, edit.y, edit.width.value_or(1), edit.height.value_or(1));
        std::vector<std::string> numbers{std::to_string(edit.x), std::to_string(edit.y),
                                         edit.width ? std::to_string(*edit.width) : "",
                                         edit.height ? std::to_string(*edit.height) : ""};
        // Field 0 is MODULE!GAUGE, so the numbers start at field 1.
        replace(edit.line - 1, with_fields(units, line, 1, numbers), what);
    }
    for (const window_key_edit& edit : edits.windows) {
        const std::string what = edit.key;
        const line_span& heading = line_at(edit.section_line, what);
        const auto name = heading_of(units, heading);
        if (!name)
            throw save_error(what + ": line " + std::to_string(edit.section_line) + " is no section heading");
        // The key's line that the reader takes: the last one in the section
        // (or in a second section of the same name, whose lines join it).
        std::optional<std::size_t> holder;
        // edit.key is compared as given with a lowered key, so it must be in lower case to find
        // its line.
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (section[i] == name && !heading_of(units, lines[i]) && key_of(units, lines[i]) == edit.key)
                holder = i;
        if (holder) {
            replace(*holder, with_fields(units, lines[*holder], 0, edit.numbers), what);
            continue;
        }
        std::string line = edit.key + "=";
        for (std::size_t i = 0; i < edit.numbers.size(); ++i) line += (i ? "," : "") + edit.numbers[i];
        // Window keys are queued before the gauges below, so after the same line they come first,
        // and added gauges follow in the order they were asked for.
        added[last_of_section(edit.section_line, what)].push_back(ascii_units(line));
    }
    for (const added_gauge_line& gauge : edits.added) {
        const std::string line = gauge.key + "=" + gauge_line_text(gauge);
        added[last_of_section(gauge.section_line, gauge.key)].push_back(encoded(line, text.encoding));
    }

    // The file's own line end for lines added after its last line.
    std::u16string file_end = u"\r\n";
    // The first line that has an end decides; a file with no line end at all gets "\r\n".
    for (const line_span& line : lines)
        if (line.has_end) {
            file_end = line.end < units.size() && units[line.end] == '\r' ? u"\r\n" : u"\n";
            break;
        }
    std::u16string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const line_span& line = lines[i];
        const auto edited = replaced.find(i);
        out += edited != replaced.end() ? edited->second : units.substr(line.start, line.end - line.start);
        const std::u16string end = units.substr(line.end, line.next - line.end);
        out += end;
        const auto more = added.find(i);
        if (more == added.end()) continue;
        // After a line that has an end, the new line takes that same end. After a last line
        // without one, the end goes in front: adding c to "a\nb" gives "a\nb\nc", still with no
        // end at the close.
        for (const std::u16string& extra : more->second)
            out += (line.has_end ? u"" : file_end) + extra + (line.has_end ? end : u"");
    }
    // units refers to text.units, so the result is built apart and moved in after the last read
    // from it.
    text.units = std::move(out);
    return from_units(text);
}

// Returns up to at_most + 1 bytes, so a result longer than at_most tells the caller that the file
// is too large without reading the rest. With a limit of 10, a 50-byte file gives 11 bytes. A file
// that cannot be opened and a failed read both give nothing.
std::optional<std::string> read_bytes(const std::filesystem::path& file, std::size_t at_most) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    std::array<char, 64 * 1024> piece;
    while (bytes.size() <= at_most) {
        const std::size_t wanted = std::min(piece.size(), at_most + 1 - bytes.size());
        in.read(piece.data(), static_cast<std::streamsize>(wanted));
        // Appended before the stream is tested, because the last, short read sets the fail state
        // and still delivers bytes.
        bytes.append(piece.data(), static_cast<std::size_t>(in.gcount()));
        if (!in) break;
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The backup is completed before the file is touched, so a failure there leaves the file as it
// was. It holds old_bytes as the caller passes them, not what is on disk at this moment.
void replace_keeping_backup(const std::filesystem::path& file, const std::string& old_bytes,
                            const std::string& bytes) {
    namespace fs = std::filesystem;
    auto write = [](const fs::path& target, const std::string& content, const fs::path& like) {
        gauge_files::temporary_file temporary(target);
        const bool written =
            std::fwrite(content.data(), 1, content.size(), temporary.stream()) == content.size();
        // The stream is closed even after a short write, and the result of closing counts too,
        // since buffered bytes may fail to reach the disk only then.
        if (!temporary.close_stream() || !written)
            throw gauge_files::file_error("cannot write all of it (is the disk full?)");
        // The permissions of the file it stands for.
        std::error_code error;
        const fs::perms perms = fs::status(like, error).permissions();
        // Carrying the permissions over is tried but not required: an error here does not stop the
        // save.
        if (!error) fs::permissions(temporary.path(), perms, error);
        temporary.replace(target);
    };
    fs::path backup = file;
    // Appends to the whole name, so panel.cfg gives panel.cfg.bak.
    backup += ".bak";
    try {
        write(backup, old_bytes, file);
    } catch (const gauge_files::file_error& error) {
        throw save_error("cannot keep the file before as " + utf8_text(backup.filename()) + ": " +
                         error.what() + "; " + utf8_text(file.filename()) + " is as it was");
    }
    try {
        write(file, bytes, file);
    } catch (const gauge_files::file_error& error) {
        throw save_error("cannot write " + utf8_text(file.filename()) + ": " + error.what() +
                         "; it is as it was");
    }
}

}  // namespace gauge_panel
