// The panel file: what an aircraft's panel.cfg holds, read into windows and
// virtual-cockpit surfaces of placed gauges.
//
//     [Window Titles]
//     window00=Main panel
//
//     [Window00]
//     file=panel_background.bmp
//     size_mm=851,406
//     position=7
//     gauge00=VK_Example!VK_Example, 10, 176, 220, 220
//     gauge01=Avionics\Radios!Nav Comm 1, 300, 20, 100, 100, some parameter
//
//     [VCockpit01]
//     size_mm=512,512
//     pixel_size=1024,1024
//     texture=$VC01
//     background_color=0,0,0
//     gauge00=VK_Example!VK_Example, 0, 0, 256, 256
//
// A gauge line is "gaugeNN=MODULE!GAUGE, x, y[, width[, height]][, parameter]":
// the module name may carry folders (either separator), the gauge name is
// whatever stands between "!" and the first comma, a missing width is the
// face's own, a missing height keeps the face's proportions, and the sixth
// field is the parameter the simulator hands the gauge, kept to be shown.
// "htmlgaugeNN=" lines (gauges of newer simulators, drawn by a browser) are
// kept as such, to be noted.
//
// A window ([WindowNN]) is a rectangle of panel pixels: its background the
// BMP that file= names (file_1024= and the like stand in when there is no
// file=) or the colour background_color= gives; size_mm its size in panel
// pixels, WIDTH,HEIGHT or WIDTH alone (the height then following the
// background's proportions). Where it stands on the screen: window_pos and
// window_size (fractions of the screen), or position (0-8: the corners,
// edges' middles and centre); zorder; visible=0 for a window the pilot opens
// from a menu or a key; ident, type, nomenu and the rest are read past.
//
// A virtual-cockpit surface ([VCockpitNN]) is drawn onto a texture of
// pixel_size pixels, named by texture=$NAME, filled with background_color,
// its gauges placed in size_mm units and scaled to the texture.
//
// [fltsim] alias= names another aircraft's panel folder whose panel this
// one is. Other sections (views, colours, anything else) are each noted
// once. Comments run from "//" or ";" to the end of the line. The file's
// bytes are decoded as Windows writes text (text_decode.h): UTF-8 with or
// without its byte-order mark, UTF-16 with its mark, else Windows-1252.
//
// A line that cannot be used gives one problem naming the file and line and
// what was expected, and the rest of the file is still read. Text from the
// file is quoted in messages with anything that is not printable UTF-8
// written as \xNN, and cut short when long.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_decode.h"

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
    std::string key;     // "gauge00", "htmlgauge00"
    std::string module;  // the module's name as written: folders, no extension; an htmlgauge's file
    std::string gauge;   // the gauge's name inside the module, as written; "" for an htmlgauge
    bool html = false;   // an htmlgaugeNN line, which this bench does not run
    int x = 0;
    int y = 0;
    std::optional<int> width;
    std::optional<int> height;
    std::string parameter;  // the sixth field, "" when there is none
};

struct colour {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const colour&, const colour&) = default;
};

enum class surface_kind { window, virtual_cockpit };

// A window or a virtual-cockpit surface: a rectangle with gauges placed on
// it, a background and a title.
struct window_layout {
    surface_kind kind = surface_kind::window;
    int number = 0;                    // NN of [WindowNN] or [VCockpitNN]
    std::string section;               // "Window00", "VCockpit01": as the panel's messages name it
    int line = 0;                      // of the section's heading
    std::string title;                 // from [Window Titles] or the texture, else "Window NN"
    std::optional<int> width, height;  // size_mm; a window's width alone leaves the height to the background
    int size_line = 0;
    std::optional<int> pixel_width, pixel_height;  // a surface's pixel_size
    int pixel_line = 0;
    std::string texture;         // a surface's texture=$NAME, without the "$"
    std::string background;      // the file= bitmap as written, "" for none
    std::string background_key;  // "file", or "file_1024" and the like standing in
    int background_line = 0;
    std::optional<colour> background_colour;                       // background_color=R,G,B
    bool visible = true;                                           // visible=0: opened by the pilot
    std::optional<int> position;                                   // position=0..8
    std::optional<std::array<double, 2>> window_pos, window_size;  // fractions of the screen
    int zorder = 0;
    std::string ident;
    std::vector<gauge_placement> gauges;  // in file order, later ones drawn over earlier ones
};

struct panel_layout {
    std::string file;                    // as given, for messages
    std::filesystem::path folder;        // where its backgrounds are: the file's folder
    std::vector<window_layout> windows;  // windows and surfaces, in file order
    std::vector<problem> problems;
    // [fltsim] alias=FOLDER: the panel is that of another aircraft's panel folder.
    std::string alias;
    int alias_line = 0;
    text_encoding encoding = text_encoding::utf8;  // of the file's bytes
    // The file read and its bytes as they were read (read_panel_file only):
    // what saving writes back to.
    std::filesystem::path path;
    std::string bytes;
};

// Text from a file, fit to quote in a message: printable UTF-8 as it is,
// any other byte as \xNN (a C1 control or one that turns the line's
// direction byte by byte too), and at most `limit` characters of it.
std::string quoted_text(std::string_view text, std::size_t limit = 80);

// The file `name` in the folder `dir`, joined with the separator `dir` is
// written with: on Windows a folder given as "panels/a" gives "panels/a/x",
// not "panels/a\\x", so that messages name files as the user writes them.
std::filesystem::path in_folder(const std::filesystem::path& dir, const std::string& name);

// The file called `name` in `dir` (named as in_folder() names it), or the
// one whose name matches it without regard to case, as Windows finds it;
// nothing when there is neither.
std::optional<std::filesystem::path> find_in_folder(const std::filesystem::path& dir,
                                                    const std::string& name);

// `text` without the spaces at its ends; a line without its comment (from
// "//" or ";" on), as aircraft files write them.
std::string trimmed(std::string_view text);
std::string_view without_comment(std::string_view line);

// Paths and the UTF-8 text of names in files and messages: on Windows a
// std::string path is in the ANSI code page, so names read from a panel
// file (UTF-8 by then) become paths, and paths become text, through these.
std::filesystem::path utf8_path(std::string_view text);
std::string utf8_text(const std::filesystem::path& path);

// `text` with its ASCII letters in lower case.
std::string lowered(std::string text);

// The largest coordinate or size a panel file may give, in pixels.
inline constexpr int max_panel_extent = 8192;

// The largest panel file or aircraft.cfg read: far past any panel's (one
// of 10,000 gauges is under 1 MB), and what reading it takes stays a small
// part of the panel's memory.
inline constexpr std::uintmax_t largest_panel_file_bytes = std::uintmax_t{16} << 20;

// Why a file of `bytes` is not read, when it is larger than
// largest_panel_file_bytes ("is 2048 MB, larger than ..."); nothing when
// it is not.
std::optional<std::string> too_large_to_read(std::uintmax_t bytes, std::string_view what);

// Reads the panel file; a file that cannot be read at all, or that is
// larger than largest_panel_file_bytes, is one problem and no windows.
panel_layout read_panel_file(const std::filesystem::path& file);
// The same from the file's bytes, `file` naming it in messages.
panel_layout parse_panel_text(const std::string& text, const std::string& file);

// The panel shown when none is given: every gauge of the build, at the size
// and place of its facts (gauges/<module>/facts.txt, compiled in).
std::string_view default_panel_text();

}  // namespace gauge_panel
