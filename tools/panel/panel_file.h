// The panel file: the [WindowNN] sections and gaugeNN= lines that an
// aircraft's panel.cfg holds, read into windows of placed gauges.
//
//     [Window Titles]
//     window00=Main panel
//
//     [Window00]
//     size_mm=851,406
//     gauge00=VK_M362TempOlio!VK_M362TempOlio, 10, 176, 220, 220
//
// A gauge line is "gaugeNN=MODULE!GAUGE, x, y[, width[, height]]": a missing
// width is the face's own, a missing height keeps the face's proportions.
// size_mm gives a window's size in panel pixels; without it the window
// takes its gauges' extent. Other keys of a window section (position,
// visible, ident, ...) belong to the simulator's window handling and are
// read past. Comments run from "//" or ";" to the end of the line.
//
// A line that cannot be used gives one problem naming the file and line,
// and the rest of the file is still read.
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
};

struct window_layout {
    int number = 0;                       // NN of [WindowNN]
    std::string title;                    // from [Window Titles], or "Window NN"
    std::optional<int> width, height;     // size_mm
    std::vector<gauge_placement> gauges;  // in file order, later ones drawn over earlier ones
};

struct panel_layout {
    std::string file;                    // as given, for messages
    std::vector<window_layout> windows;  // in file order
    std::vector<problem> problems;
};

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

// The panel shown when none is given: tools/panel/panel.cfg, compiled into
// the program.
std::string_view default_panel_text();

}  // namespace gauge_panel
