/*
 * Turns the bytes of a gauge panel's configuration file into a panel_layout: its windows and
 * virtual cockpit surfaces, the gauges placed in them and a list of problems. read_panel_file
 * loads the bytes and hands them to parse_panel_text, which decodes them and feeds one reader line
 * by line, numbered from 1; finish then completes the layout and gives it up, so it comes last.
 * The reader remembers the current section and window between lines, so the meaning of a line
 * depends on those before it. A faulty line becomes a problem with its line number and reading
 * goes on. The text and path helpers at the end quote untrusted text for messages, convert paths
 * to and from UTF-8 and look names up regardless of case.
 */
#include "panel_file.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tools/common/number_text.h"

namespace gauge_panel {
namespace {

// Empty text counts as no number. The cast matters because isdigit is undefined for the negative
// values a plain char can take.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The digits after `prefix` in "windowNN" or "gaugeNN", or nothing.
std::optional<std::string_view> key_digits(const std::string& key, std::string_view prefix) {
    // The key must be longer than the prefix, so a bare "gauge" has no number. The comparison is
    // case-sensitive, so callers pass keys already lowered.
    if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string_view digits = std::string_view(key).substr(prefix.size());
    if (!all_digits(digits)) return std::nullopt;
    return digits;
}

// "windowNN" or "gaugeNN" with a number of at most 4 digits after `prefix`;
// the number, or -1.
int numbered_key(const std::string& key, std::string_view prefix) {
    // Four digits cannot overflow an int, so the result of from_chars needs no check. Leading
    // zeros do not count: "window1" and "window01" both give 1.
    const std::optional<std::string_view> digits = key_digits(key, prefix);
    if (!digits || digits->size() > 4) return -1;
    int number = 0;
    std::from_chars(digits->data(), digits->data() + digits->size(), number);
    return number;
}

// A whole number in [low, high], or nothing.
std::optional<int> whole_number(std::string_view text, int low, int high) {
    // One leading '+' is taken off here, since from_chars-style parsing does not accept it while
    // panel files may write it.
    if (text.starts_with('+')) text.remove_prefix(1);
    int value = 0;
    if (!gauge_text::parse_number(text, value) || value < low || value > high) return std::nullopt;
    return value;
}

// Splits at commas and trims each field, keeping empty ones: "10, ,5" gives "10", "" and "5", and
// "10," gives "10" and "". Even empty text gives one field, which is why callers may read
// fields[0] unasked.
std::vector<std::string> split_fields(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // For the last field comma is npos; comma - start is then still at least as long as the
        // rest of the text, and substr cuts it to fit.
        fields.push_back(trimmed(std::string_view(text).substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return fields;
}

// Whether a line holds bytes no text file has: NUL and the other control
// characters but the tab.
bool binary_line(std::string_view line) {
    // Bytes from 0x80 up pass, so UTF-8 text is not taken for binary. A carriage return does count
    // as a control character, so the one that ends a line has to be removed before this test.
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return true;
    }
    return false;
}

// Quotes text from the file for a message; quoted_text escapes what could upset a terminal and
// shortens what is long.
std::string in_quotes(std::string_view text) {
    return "'" + quoted_text(text) + "'";
}

// What a section the bench does not show is, for its note.
std::string unshown_section(const std::string& lowered_name) {
    if (lowered_name == "views") return "the simulator's views";
    if (lowered_name.starts_with("color") || lowered_name.starts_with("colour")) return "the panel's colours";
    if (lowered_name == "default view") return "the simulator's default view";
    return "a section of the simulator's";
}

// A number of `count` decimals separated by commas, each in [low, high].
std::optional<std::vector<double>> numbers(const std::string& value, std::size_t count, double low,
                                           double high) {
    const std::vector<std::string> fields = split_fields(value);
    // The count must match exactly: "1,2," has three fields, the last one empty, and is refused
    // where two are wanted.
    if (fields.size() != count) return std::nullopt;
    std::vector<double> out;
    for (std::string_view field : fields) {
        if (field.starts_with('+')) field.remove_prefix(1);
        double number = 0;
        // Written as a negated "in range" so that a NaN, for which both comparisons are false, is
        // refused too.
        if (!gauge_text::parse_number(field, number) || !(number >= low && number <= high))
            return std::nullopt;
        out.push_back(number);
    }
    return out;
}

// A texture's name: letters, digits, '_', '-', '.' and spaces, at most 64.
bool valid_texture_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.' && c != ' ')
            return false;
    return true;
}

// Holds the layout while it is built. Windows are referred to by index and not by pointer, because
// adding another window can move the vector's elements.
class reader {
public:
    explicit reader(const std::string& file) {
        layout_.file = file;
    }

    // Takes one line without its line ending. The order of the tests decides what is reported:
    // binary data is looked for in the raw line, comments included, and lines of a skipped section
    // are dropped before they are checked for the KEY=VALUE form.
    void line(int number, std::string_view raw) {
        line_ = number;
        if (binary_line(raw)) {
            // Only the first binary line makes a problem, so a binary file does not flood the
            // list. Its index is kept for finish to add the total: three such lines give one
            // problem ending in "(3 lines in all)".
            if (binary_lines_++ == 0) {
                fail("binary data, not text: this line is left out, and so is every other such line");
                binary_problem_ = layout_.problems.size() - 1;
            }
            return;
        }
        const std::string text = trimmed(without_comment(raw));
        if (text.empty()) return;
        if (text.front() == '[') return section(text);
        const std::size_t equals = text.find('=');
        // This is also the state after a section line with no closing ']', so the lines under a
        // broken heading are reported and not added to the previous window.
        if (section_ == section_kind::none) return fail("a line outside any [section]");
        if (section_ == section_kind::other) return;
        if (equals == std::string::npos) return fail(in_quotes(text) + " is not a KEY=VALUE line");
        // Keys are lowered, so they match in any case; values keep the case they were written in.
        // Only the first '=' divides the line, so a value may contain more of them.
        const std::string key = lowered(trimmed(std::string_view(text).substr(0, equals)));
        const std::string value = trimmed(std::string_view(text).substr(equals + 1));
        if (section_ == section_kind::titles) return title(key, value);
        if (section_ == section_kind::fltsim) return fltsim(key, value);
        window_key(key, value);
    }

    // Call once, after the last line, since it moves the layout out of the reader.
    panel_layout finish() {
        if (binary_lines_ > 1)
            layout_.problems[binary_problem_].message +=
                " (" + std::to_string(binary_lines_) + " lines in all)";
        // Titles are given out only now because the titles section may stand before or after the
        // windows it names. They go by number to ordinary windows only: a virtual cockpit surface
        // with the same number takes its texture's name instead, or keeps its default title.
        for (window_layout& window : layout_.windows) {
            if (window.kind == surface_kind::virtual_cockpit) {
                if (!window.texture.empty()) window.title = window.texture;
                continue;
            }
            const auto title = titles_.find(window.number);
            if (title != titles_.end()) window.title = title->second;
        }
        return std::move(layout_);
    }

private:
    enum class section_kind { none, titles, window, fltsim, other };

    // Records a problem at the current line. It returns nothing, so void methods can write "return
    // fail(...)" to report and leave in one step.
    void fail(const std::string& message) {
        layout_.problems.push_back({layout_.file, line_, message});
    }

    // Makes the named section current and, for a window or surface, finds or creates its entry in
    // the layout.
    void section(const std::string& text) {
        if (text.back() != ']') {
            section_ = section_kind::none;
            return fail(in_quotes(text) + " opens a section but has no closing ']'");
        }
        // The text starts with '[' and ends with ']', so it has at least two characters and the
        // subtraction cannot wrap; "[]" gives an empty name.
        const std::string written = trimmed(std::string_view(text).substr(1, text.size() - 2));
        const std::string name = lowered(written);
        if (name == "window titles") {
            section_ = section_kind::titles;
            return;
        }
        if (name == "fltsim") {
            section_ = section_kind::fltsim;
            return;
        }
        surface_kind kind = surface_kind::window;
        // The number must follow the word directly and have at most four digits, so "window
        // titles" or "window12345" is no window. Window and virtual cockpit numbers are counted
        // apart: [Window01] and [VCockpit01] are two entries.
        int number = numbered_key(name, "window");
        if (number < 0) {
            number = numbered_key(name, "vcockpit");
            kind = surface_kind::virtual_cockpit;
        }
        if (number < 0) {
            // The simulator's other sections: views, colours, ...
            section_ = section_kind::other;
            // The set lets each section name be noted once, however often it comes back.
            if (noted_sections_.insert(name).second)
                layout_.problems.push_back(
                    {layout_.file, line_,
                     "[" + quoted_text(written) + "]: " + unshown_section(name) + ", not shown by this bench",
                     true});
            return;
        }
        section_ = section_kind::window;
        // [Window1] and [Window01] are the same window here, since numbers are compared and not
        // names. The section is already set to window, so the lines after the repeated heading go
        // to the first entry, where later values replace earlier ones.
        for (std::size_t i = 0; i < layout_.windows.size(); ++i)
            if (layout_.windows[i].number == number && layout_.windows[i].kind == kind) {
                window_ = i;
                return fail("[" + quoted_text(written) +
                            "] is given a second time; its lines join the first");
            }
        char default_title[32];
        // The number has at most four digits, so both texts fit their buffers with room to spare.
        std::snprintf(default_title, sizeof default_title, "%s %02d",
                      kind == surface_kind::window ? "Window" : "VCockpit", number);
        // The section name is rebuilt in one spelling, so [window1] is stored as "Window01"
        // whatever the file wrote.
        char section_name[32];
        std::snprintf(section_name, sizeof section_name, "%s%02d",
                      kind == surface_kind::window ? "Window" : "VCockpit", number);
        layout_.windows.push_back(
            {.kind = kind, .number = number, .section = section_name, .line = line_, .title = default_title});
        window_ = layout_.windows.size() - 1;
    }

    void title(const std::string& key, const std::string& value) {
        // Other keys of the section (a panel editor's, say) are read past.
        const int number = numbered_key(key, "window");
        // The last title for a number wins. One whose window has no section of its own stays in
        // the map and is not used.
        if (number >= 0) titles_[number] = value;
    }

    void fltsim(const std::string& key, const std::string& value) {
        // Other keys of this section are passed over without a problem. If alias is given more
        // than once, the last one that is not empty counts.
        if (key != "alias") return;
        if (value.empty()) return fail("alias= names no folder (alias=AIRCRAFT\\panel expected)");
        layout_.alias = value;
        layout_.alias_line = line_;
    }

    // Applies one line to the current window. Each branch checks the whole value before it stores
    // anything, so a faulty line leaves an earlier good value in place. Keys that no branch knows
    // run on to the gauge test at the end and are dropped there without a problem.
    void window_key(const std::string& key, const std::string& value) {
        window_layout& window = layout_.windows[window_];
        const bool surface = window.kind == surface_kind::virtual_cockpit;
        const std::string range = "whole numbers from 1 to " + std::to_string(max_panel_extent);
        if (key == "size_mm") {
            // A window may give its width alone: "640" sets width 640 and clears the height. A
            // surface needs both. "640," is refused in either case, because its second field is
            // there but empty, and three fields leave both numbers unset.
            const std::vector<std::string> fields = split_fields(value);
            const auto width =
                fields.size() <= 2 ? whole_number(fields[0], 1, max_panel_extent) : std::nullopt;
            const auto height =
                fields.size() == 2 ? whole_number(fields[1], 1, max_panel_extent) : std::nullopt;
            if (surface && (!width || !height))
                return fail("size_mm " + in_quotes(value) +
                            ": WIDTH,HEIGHT expected, the units its gauges are "
                            "placed in, " +
                            range);
            if (!width || (fields.size() == 2 && !height))
                return fail("size_mm " + in_quotes(value) +
                            ": WIDTH,HEIGHT or WIDTH expected, in panel pixels, " + range);
            window.width = width;
            window.height = height;
            window.size_line = line_;
            return;
        }
        if (key == "pixel_size" && surface) {
            // Read as decimals and then required to be whole, so 1024.5 is refused. The range
            // check has already kept the values within what an int can hold.
            const auto size = numbers(value, 2, 1, max_panel_extent);
            if (!size || (*size)[0] != std::floor((*size)[0]) || (*size)[1] != std::floor((*size)[1]))
                return fail("pixel_size " + in_quotes(value) +
                            ": WIDTH,HEIGHT expected, the texture's pixels, " + range);
            window.pixel_width = static_cast<int>((*size)[0]);
            window.pixel_height = static_cast<int>((*size)[1]);
            window.pixel_line = line_;
            return;
        }
        if (key == "texture" && surface) {
            // The leading '$' is a mark and not part of the stored name, so the name is checked
            // and kept without it.
            const std::string name = value.starts_with('$') ? value.substr(1) : value;
            if (!valid_texture_name(name))
                return fail("texture " + in_quotes(value) +
                            ": $NAME expected, of letters, digits, '_', '-', '.' "
                            "and spaces, at most 64");
            window.texture = name;
            return;
        }
        if (key == "background_color") {
            const auto rgb = numbers(value, 3, 0, 255);
            // Whole numbers from 0 to 255 are required before the casts below, which would
            // otherwise cut off a fraction or go beyond a byte.
            if (!rgb || (*rgb)[0] != std::floor((*rgb)[0]) || (*rgb)[1] != std::floor((*rgb)[1]) ||
                (*rgb)[2] != std::floor((*rgb)[2]))
                return fail("background_color " + in_quotes(value) +
                            ": R,G,B expected, whole numbers from 0 to 255");
            window.background_colour =
                colour{static_cast<std::uint8_t>((*rgb)[0]), static_cast<std::uint8_t>((*rgb)[1]),
                       static_cast<std::uint8_t>((*rgb)[2])};
            return;
        }
        if (key == "visible") {
            if (value != "0" && value != "1")
                return fail("visible " + in_quotes(value) + ": 0 or 1 expected");
            window.visible = value == "1";
            return;
        }
        if (key == "position") {
            const auto place = whole_number(value, 0, 8);
            if (!place)
                return fail("position " + in_quotes(value) +
                            ": 0 to 8 expected (0 top left, 4 the centre, "
                            "8 bottom right)");
            window.position = place;
            return;
        }
        if (key == "window_pos" || key == "window_size") {
            const bool size = key == "window_size";
            // A position may lie partly off the screen, from -1 to 2, while a size goes up to 4.
            // The limits include their ends, so a size of exactly 0 needs the extra test that
            // follows.
            const auto pair = numbers(value, 2, size ? 0.0 : -1.0, size ? 4.0 : 2.0);
            if (!pair || (size && !((*pair)[0] > 0.0 && (*pair)[1] > 0.0)))
                return fail(key + " " + in_quotes(value) + ": X,Y expected, fractions of the screen" +
                            (size ? " more than 0" : ""));
            (size ? window.window_size : window.window_pos) = std::array<double, 2>{(*pair)[0], (*pair)[1]};
            return;
        }
        if (key == "zorder") {
            const auto order = whole_number(value, -1000000, 1000000);
            if (!order) return fail("zorder " + in_quotes(value) + ": a whole number expected");
            window.zorder = *order;
            return;
        }
        if (key == "ident") {
            window.ident = value;
            return;
        }
        // The background: file=, or a bitmap for another screen size
        // (file_1024=, ...) when there is no file=.
        if (key == "file" || (key.starts_with("file_") && window.background_key != "file")) {
            if (value.empty()) return fail(key + "= names no bitmap (" + key + "=BITMAP.bmp expected)");
            // Among file_ keys the first one is kept, and file= replaces whatever is there. With
            // file_1024=a.bmp, file_1280=b.bmp and file=c.bmp in that order, the background is
            // a.bmp, stays a.bmp, then becomes c.bmp; a file_ key after that no longer enters this
            // branch.
            if (window.background.empty() || key == "file") {
                window.background = value;
                window.background_line = line_;
                window.background_key = key;
            }
            return;
        }
        // numbered_key gives -1 for five digits just as for an unrelated key, so without this test
        // a line such as gauge00001= would vanish without a problem.
        for (const std::string_view prefix : {"htmlgauge", "gauge"})
            if (const auto digits = key_digits(key, prefix); digits && digits->size() > 4)
                return fail(key + ": a gauge number of at most 4 digits expected (" + std::string(prefix) +
                            "00 to " + std::string(prefix) + "9999); this line is left out");
        const bool html = numbered_key(key, "htmlgauge") >= 0;
        const int gauge_number = html ? numbered_key(key, "htmlgauge") : numbered_key(key, "gauge");
        if (gauge_number < 0) return;  // the simulator's other window keys: type, nomenu, ...
        // The window's index is part of the key, so gauge00 may appear once in every window. A
        // section given a second time has the index of the first, so repeats across the two are
        // found as well.
        const std::string seen_key = std::to_string(window_) + "/" + key;
        const auto seen = gauge_keys_.find(seen_key);
        if (seen != gauge_keys_.end())
            return fail(key + " is given a second time in this " + (surface ? "surface" : "window") +
                        " (first on line " + std::to_string(seen->second) + "); this line is left out");
        gauge_placement placement;
        if (!gauge_line(key, value, html, placement)) return;
        // Recorded only once the line has been accepted, so a faulty gauge line does not block a
        // later, correct one with the same key.
        gauge_keys_[seen_key] = line_;
        window.gauges.push_back(std::move(placement));
    }

    // Fills placement from the value's comma-separated fields and returns true, or reports one
    // problem and returns false. On false the placement may be half filled and the caller must
    // drop it.
    bool gauge_line(const std::string& key, const std::string& value, bool html, gauge_placement& placement) {
        std::vector<std::string> fields = split_fields(value);
        const std::string expected = html ? ": FILE, x, y[, width[, height]] expected"
                                          : ": MODULE!GAUGE, x, y[, width[, height]][, parameter] expected";
        // An HTML gauge has no parameter, hence one field fewer. A parameter cannot contain a
        // comma, as that would make a seventh field.
        if (fields.size() < 3 || fields.size() > (html ? 5u : 6u)) {
            fail(key + "=" + quoted_text(value) + expected);
            return false;
        }
        placement.line = line_;
        placement.key = key;
        placement.html = html;
        if (html) {
            placement.module = fields[0];
            if (placement.module.empty()) {
                fail(key + ": names no file" + expected);
                return false;
            }
        } else {
            // Only the first '!' divides module from gauge; a later one stays in the gauge's name.
            const std::size_t bang = fields[0].find('!');
            if (bang == std::string::npos) {
                fail(key + ": " + in_quotes(fields[0]) + " names no gauge" + expected);
                return false;
            }
            placement.module = trimmed(std::string_view(fields[0]).substr(0, bang));
            placement.gauge = trimmed(std::string_view(fields[0]).substr(bang + 1));
            if (placement.module.empty()) {
                fail(key + ": " + in_quotes(fields[0]) + " names no module" + expected);
                return false;
            }
            if (placement.gauge.empty()) {
                fail(key + ": " + in_quotes(fields[0]) + " names no gauge" + expected);
                return false;
            }
        }
        // The parameter is known by being the sixth field, so width and height need their commas
        // even when left out. Taking it off leaves at most five fields, which keeps the index
        // below within the four numbers.
        if (fields.size() == 6) {
            placement.parameter = fields[5];
            fields.pop_back();
        }
        const char* names[] = {"x", "y", "width", "height"};
        std::optional<int> numbers[4];
        // For "M!G, 10, -20, , , p" the parameter p is already gone: x is 10, y is -20, and the
        // two empty fields leave width and height unset. Positions may be negative, sizes start at
        // 1.
        for (std::size_t i = 1; i < fields.size(); ++i) {
            const bool position = i <= 2;
            // A width or height left empty is left out: "x, y, , , parameter".
            if (!position && fields[i].empty()) continue;
            const int low = position ? -max_panel_extent : 1;
            numbers[i - 1] = whole_number(fields[i], low, max_panel_extent);
            if (!numbers[i - 1]) {
                fail(key + ": " + names[i - 1] + " " + in_quotes(fields[i]) + " is not a whole number from " +
                     std::to_string(low) + " to " + std::to_string(max_panel_extent) + expected);
                return false;
            }
        }
        // A width alone is accepted, but "0, 0, , 50" is not: it gives a height with the width
        // left empty.
        if (numbers[3] && !numbers[2]) {
            fail(key + ": a height without a width" + expected);
            return false;
        }
        // Both are certain to be set: at least three fields were required, and the loop returns on
        // an x or y it cannot read.
        placement.x = *numbers[0];
        placement.y = *numbers[1];
        placement.width = numbers[2];
        placement.height = numbers[3];
        return true;
    }

    // Everything found so far; finish moves it out.
    panel_layout layout_;
    section_kind section_ = section_kind::none;
    // Index into layout_.windows, meaningful only while section_ is window.
    std::size_t window_ = 0;
    std::map<std::string, int> gauge_keys_;  // "WINDOW_INDEX/key" -> line
    std::map<int, std::string> titles_;
    std::set<std::string> noted_sections_;
    int binary_lines_ = 0;
    // Index of the single binary-data problem, valid only when binary_lines_ is above 0.
    std::size_t binary_problem_ = 0;
    int line_ = 0;
};

}  // namespace

// Returns a copy, so the result may outlive the text it came from. Text of nothing but white space
// gives an empty string.
std::string trimmed(std::string_view text) {
    std::size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return std::string(text.substr(first, last - first));
}

// Cuts at whichever mark comes first, wherever it stands, in a value too. A mark that is not found
// gives npos, the largest value, so min picks the other, and with neither the whole line is kept.
std::string_view without_comment(std::string_view line) {
    const std::size_t slashes = line.find("//");
    const std::size_t semicolon = line.find(';');
    return line.substr(0, std::min(slashes, semicolon));
}

// Makes text from a file fit to print: printable ASCII and well-formed UTF-8 are copied, and each
// other byte becomes an escape like \x9B. The limit counts characters or escapes shown, not bytes,
// so no character is cut in half; "..." is added only when something is left over.
std::string quoted_text(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < text.size(); ++shown) {
        if (shown == limit) return out + "...";
        const auto byte = static_cast<unsigned char>(text[i]);
        // The length of a well-formed UTF-8 sequence starting here, 0 if none.
        std::size_t length = 0;
        if (byte >= 0x20 && byte < 0x7f) {
            length = 1;
        } else if (byte >= 0xc2 && byte <= 0xf4) {
            // The first byte tells the length. C0, C1 and anything above F4 cannot start a valid
            // sequence and are excluded above. A sequence running past the end is dropped before
            // its later bytes are read.
            length = byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
            if (i + length > text.size()) length = 0;
            for (std::size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) length = 0;
            // Overlong forms, surrogates and code points past U+10FFFF.
            const auto next = length ? static_cast<unsigned char>(text[i + 1]) : 0;
            if ((byte == 0xe0 && next < 0xa0) || (byte == 0xed && next >= 0xa0) ||
                (byte == 0xf0 && next < 0x90) || (byte == 0xf4 && next >= 0x90))
                length = 0;
            // Controls a terminal acts on: C1 (U+0080..U+009F, CSI among
            // them) and those that turn the direction of the rest of the
            // line (U+061C, U+200E..U+200F, U+202A..U+202E, U+2066..U+2069).
            char32_t point = length ? byte & (0xff >> (length + 1)) : 0;
            // Puts the code point together, six bits from each following byte. C3 A9 gives 3, then
            // 3 * 64 + 0x29 = 0xE9, and is copied. C2 9B gives 0x9B, a C1 control, and is refused.
            for (std::size_t k = 1; k < length; ++k)
                point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
            if ((point >= 0x80 && point <= 0x9f) || point == 0x61c || point == 0x200e || point == 0x200f ||
                (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069))
                length = 0;
        }
        // Only one byte is escaped and passed, and the next is judged afresh, so C2 9B comes out
        // as \xC2\x9B and valid text after a bad byte is still copied.
        if (length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

// Joins a name to a folder in the folder's own style of slash. On Windows, operator/ would turn
// "C:/sim/panel" and "a.bmp" into "C:/sim/panel\a.bmp"; a folder written only with forward slashes
// keeps them here.
std::filesystem::path in_folder(const std::filesystem::path& dir, const std::string& name) {
    const std::string folder = utf8_text(dir);
    const bool forward = folder.find('/') != std::string::npos && folder.find('\\') == std::string::npos;
    if (!forward || std::filesystem::path::preferred_separator == '/') return dir / utf8_path(name);
    return utf8_path(folder.ends_with('/') ? folder + name : folder + "/" + name);
}

// Goes through u8string because a path made from a plain char string is read in the system's
// narrow encoding, which on Windows need not be UTF-8.
std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Works byte by byte, so in the default C locale only A to Z change and the bytes of a UTF-8
// character are left as they are.
std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Looks for a file whose name may differ in case from the one given, as happens when names written
// on Windows are used on a case-sensitive file system. Only the folder itself is searched, not
// those below it.
std::optional<std::filesystem::path> find_in_folder(const std::filesystem::path& dir,
                                                    const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path exact = in_folder(dir, name);
    // The exact name goes first: it saves the scan and wins over other files that differ only in
    // case.
    if (fs::is_regular_file(exact, error)) return exact;
    const std::string wanted = lowered(name);
    // Creating the iterator sets error anew, so a failed test of the exact name does not stop the
    // scan. A folder that cannot be read ends the loop and gives nothing, without an exception. A
    // match is returned in the spelling found on disk.
    for (fs::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error))
        if (lowered(utf8_text(entry->path().filename())) == wanted && entry->is_regular_file(error))
            return in_folder(dir, utf8_text(entry->path().filename()));
    return std::nullopt;
}

std::string problem::text() const {
    return line > 0 ? file + ":" + std::to_string(line) + ": " + message : file + ": " + message;
}

// Works on bytes in memory and opens nothing; file is only the name used in messages.
panel_layout parse_panel_text(const std::string& bytes, const std::string& file) {
    const decoded_text decoded = decode_text(bytes);
    reader read(file);
    std::istringstream lines(decoded.text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Needed for files with CR LF line ends: getline removes only the LF, and a CR left behind
        // would make the reader take every line for binary data.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        read.line(++number, line);
    }
    panel_layout layout = read.finish();
    layout.encoding = decoded.encoding;
    return layout;
}

// Gives the reason a file of this size is refused, or nothing if it may be read; exactly the limit
// is still allowed. The text starts with "is" so that it can follow the file's name.
std::optional<std::string> too_large_to_read(std::uintmax_t bytes, std::string_view what) {
    if (bytes <= largest_panel_file_bytes) return std::nullopt;
    // Rounds up to whole megabytes, so a file one byte over the limit is not shown as having the
    // permitted size: 1048577 bytes count as 2 MB.
    return "is " + std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB, larger than " + std::string(what) +
           " may be (at most " + std::to_string(largest_panel_file_bytes >> 20) + " MB); it is not read";
}

// Does not report failure by a separate result: a file that cannot be read gives a layout with
// only its name and one problem. path, bytes and folder are filled in only after a successful
// read.
panel_layout read_panel_file(const std::filesystem::path& file) {
    std::error_code error;
    std::ifstream in;
    if (std::filesystem::is_regular_file(file, error)) {
        const std::uintmax_t bytes = std::filesystem::file_size(file, error);
        // The size is checked before opening because the whole file is read into memory. If the
        // size cannot be found, reading is tried anyway.
        if (const auto why = error ? std::nullopt : too_large_to_read(bytes, "a panel file")) {
            panel_layout layout;
            layout.file = utf8_text(file);
            layout.problems.push_back({layout.file, 0, *why});
            return layout;
        }
        // Binary mode keeps layout.bytes equal to what is on disk, with no line ends converted.
        in.open(file, std::ios::binary);
    }
    std::ostringstream text;
    if (in) text << in.rdbuf();
    // is_open has to be asked because a stream that was never opened is not in a failed state. An
    // empty file gets through: copying nothing sets the fail bit on text, not on in.
    if (!in.is_open() || in.bad()) {
        panel_layout layout;
        layout.file = utf8_text(file);
        layout.problems.push_back({layout.file, 0, "cannot read the panel file"});
        return layout;
    }
    panel_layout layout = parse_panel_text(text.str(), utf8_text(file));
    layout.path = file;
    layout.bytes = text.str();
    // A bare file name has no parent path, so the current folder is used and later joins still
    // have a folder to start from.
    layout.folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    return layout;
}

}  // namespace gauge_panel
