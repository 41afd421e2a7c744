// The panel file: what an aircraft's panel.cfg holds, read into windows of
// placed gauges over their background pictures.
//
//     [Window Titles]
//     window00=Main panel
//
//     [Window00]
//     file=panel_background.bmp
//     size_mm=851,406
//     gauge00=VK_Example!VK_Example, 10, 176, 220, 220
//     gauge01=Other!Clock, 300, 20, 100, 100, some parameter
//
// A gauge line is "gaugeNN=MODULE!GAUGE, x, y[, width[, height]][, parameter]":
// a missing width is the face's own, a missing height keeps the face's
// proportions, and the sixth field, when there is one, is the parameter the
// simulator hands the gauge, kept to be shown. A window's background is
// the BMP its file= key names (keys for other screen sizes, file_1024= and
// the like, stand in when there is no file=). size_mm gives the window's size
// in panel pixels, WIDTH,HEIGHT or WIDTH alone, the height then following the
// background's proportions; without it the window takes its background's
// size, or its gauges' extent. Other keys of a window section (position,
// visible, ident, window_size_ratio, ...) belong to the simulator's window
// handling and are read past, as are keys in any case and spaces around "=".
// Sections the bench does not show (virtual-cockpit panels, views, colours,
// anything else) are each noted once. Comments run from "//" or ";" to the
// end of the line; a UTF-8 byte-order mark is read past.
//
// A line that cannot be used gives one problem naming the file and line and
// what was expected, and the rest of the file is still read. Text from the
// file is quoted in messages with anything that is not printable UTF-8
// written as \xNN, and cut short when long.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gauge_panel {

// One thing wrong with the panel, where it was found.
struct problem {
    std::string file;
    int line = 0;  // 0: not tied to a line
    std::string message;
    // A note rather than a fault: something the bench does not show (a
    // virtual-cockpit section, say), which is no error of the panel.
    bool note = false;
    // "FILE:LINE: MESSAGE", or "FILE: MESSAGE" without a line.
    std::string text() const;
};

struct gauge_placement {
    int line = 0;        // in the panel file
    std::string key;     // "gauge00"
    std::string module;  // the module's file name without extension
    std::string gauge;   // the gauge's name inside the module
    int x = 0;
    int y = 0;
    std::optional<int> width;
    std::optional<int> height;
    std::string parameter;  // the sixth field, "" when there is none
};

struct window_layout {
    int number = 0;                       // NN of [WindowNN]
    std::string title;                    // from [Window Titles], or "Window NN"
    std::optional<int> width, height;     // size_mm; a width alone leaves the height to the background
    int size_line = 0;
    std::string background;               // the file= bitmap as written, "" for none
    std::string background_key;           // "file", or "file_1024" and the like standing in
    int background_line = 0;
    std::vector<gauge_placement> gauges;  // in file order, later ones drawn over earlier ones
};

struct panel_layout {
    std::string file;                    // as given, for messages
    std::filesystem::path folder;        // where its backgrounds are: the file's folder
    std::vector<window_layout> windows;  // in file order
    std::vector<problem> problems;
};

// Text from a file, fit to quote in a message: printable UTF-8 as it is,
// any other byte as \xNN, and at most `limit` characters of it.
std::string quoted_text(std::string_view text, std::size_t limit = 80);

// The file `name` in the folder `dir`, joined with the separator `dir` is
// written with: on Windows a folder given as "panels/a" gives "panels/a/x",
// not "panels/a\\x", so that messages name files as the user writes them.
std::filesystem::path in_folder(const std::filesystem::path& dir, const std::string& name);

// The file called `name` in `dir` (named as in_folder() names it), or the
// one whose name matches it without regard to case, as Windows finds it;
// nothing when there is neither.
std::optional<std::filesystem::path> find_in_folder(const std::filesystem::path& dir, const std::string& name);

// `text` with its ASCII letters in lower case.
std::string lowered(std::string text);

// The largest coordinate or size a panel file may give, in pixels.
inline constexpr int max_panel_extent = 8192;

// Whether `name` can be a module's file name: letters, digits, '_', '-',
// '.', not starting with '.'; nothing that names another folder.
bool valid_module_name(const std::string& name);

// Reads the panel file; a file that cannot be read at all is one problem
// and no windows.
panel_layout read_panel_file(const std::filesystem::path& file);
// The same from text, `file` naming it in messages.
panel_layout parse_panel_text(const std::string& text, const std::string& file);

// The panel shown when none is given: every gauge of the build, at the size
// and place of its facts (gauges/<module>/facts.txt, compiled in).
std::string_view default_panel_text();

}  // namespace gauge_panel
