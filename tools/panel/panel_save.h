// Writing a panel file back after its gauges and windows were arranged:
// only the numbers that changed and the lines added differ from the file
// as it was read. Every other byte stays: comments, the order of lines and
// sections, spacing, line ends, the byte-order mark, the encoding (UTF-8,
// UTF-16 either way round, Windows-1252), sections the bench does not show.
//
//     gauge00=VK_Example!VK_Example,  10, 176, 220, 220   // the oil gauge
//  moved to (12, 170) becomes
//     gauge00=VK_Example!VK_Example,  12, 170, 220, 220   // the oil gauge
//
// The edits name the lines the reader read (panel_file.h); a line is
// rewritten only when it still holds the key the edit names, so a line the
// reader could not use is never touched. Numbers that did not change keep
// their text ("+10" stays "+10"). Text is worked on in the file's own code
// units, so that nothing outside the edited fields is decoded and encoded
// again.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "panel_file.h"

namespace gauge_panel {

// An edit that cannot be made, or a file that cannot be written: one line.
class save_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A gauge line whose place or size changes. Width and height are written
// when given; a line without them keeps them out when they are not.
struct gauge_edit {
    int line = 0;     // of the gauge line
    std::string key;  // "gauge03", as the line has it (in any case)
    int x = 0, y = 0;
    std::optional<int> width, height;
};

// A key of a window's or surface's section given numbers ("size_mm",
// "window_pos", "window_size"): the line that holds it is edited, or,
// where the section has none, a line is added to the section.
struct window_key_edit {
    int section_line = 0;  // of the section's heading
    std::string key;
    std::vector<std::string> numbers;  // the fields, as text
};

// A gauge line added at the end of its section (after its last line that
// is not blank or a comment alone).
struct added_gauge_line {
    int section_line = 0;
    std::string key;  // "gauge07"
    std::string module, gauge;
    int x = 0, y = 0, width = 1, height = 1;
};

struct panel_edits {
    std::vector<gauge_edit> gauges;
    std::vector<window_key_edit> windows;
    std::vector<added_gauge_line> added;
    bool empty() const {
        return gauges.empty() && windows.empty() && added.empty();
    }
};

// The file's bytes with the edits made. Throws save_error naming the line
// when an edit does not fit the file (the line holds another key, a name
// cannot be written in the file's encoding).
std::string edit_panel_text(std::string_view bytes, const panel_edits& edits);

// A gauge line as it is written when added: "MODULE!GAUGE, x, y, w, h".
// Throws save_error for a name that does not belong in a gauge line (a
// comma, a comment, a line break, an empty name), or numbers out of range
// (x and y within -max_panel_extent..max_panel_extent, width and height
// from 1 to max_panel_extent).
std::string gauge_line_text(const added_gauge_line& added);

// Writes `bytes` as `file`, keeping what the file held before as FILE.bak:
// each through a temporary file in the same folder renamed into place, so
// that a failure (a read-only folder, a full disk) leaves the file whole.
// Throws save_error saying why.
void replace_keeping_backup(const std::filesystem::path& file, const std::string& old_bytes,
                            const std::string& bytes);

// The bytes of `file` as they are now, at most `at_most` + 1 of them (so
// that a file longer than `at_most` is seen to be, without reading it
// whole); none when it cannot be read.
std::optional<std::string> read_bytes(const std::filesystem::path& file,
                                      std::size_t at_most = std::string().max_size() - 1);

}  // namespace gauge_panel
