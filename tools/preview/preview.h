// The preview's work, apart from its command line: what to show, drawing it,
// and the contact sheet of every module.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/render.h"

namespace gauge_preview {

// A bad request, a table that cannot be read, an output that cannot be
// written: one line saying what is wrong.
class preview_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stop asked for from outside (Ctrl-C) while drawing: the gauge drawn was
// killed and its module unloaded.
class preview_stopped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Asked between frames and between modules: whether to stop there.
using stop_check = std::function<bool()>;

struct variable_setting {
    ID32 token;
    FLOAT64 value;
};

// A click at a face pixel: with the mouse flags given, routed as the host
// routes them; without, the zone there is clicked with the flags it
// declares.
struct click {
    PIXPOINT point;
    std::optional<FLAGS32> mouse_flags;
};

// What to show: the host variable values, the clicks and the number of frames.
struct reading {
    std::vector<variable_setting> settings;                      // in the order given; a later one wins
    std::vector<click> clicks;                                   // in the order given
    int updates = 1;                                             // frames run before the clicks
    gauge_render::lighting light = gauge_render::lighting::day;  // the light it is drawn in
};

inline constexpr int max_updates = 1'000'000;

// Parses one option of a reading ("--set", "--click", "--updates", "--light") with its
// argument into `into`. Throws preview_error naming the fault.
void parse_reading_option(std::string_view option, std::string_view argument, reading& into);
bool is_reading_option(std::string_view option);
// Parses the reading options of a line of the table of readings, "--set
// 1000=42 --updates 5". Throws preview_error naming the fault.
reading parse_reading_options(std::string_view options);

// Loads the module, runs PANEL_SERVICE_PRE_INITIALIZE and `updates` frames
// (update, every needle's and icon's value, draw) with the variables set,
// then routes each click through the mouse rectangles and runs one more
// frame if there were any, and draws the last frame's values. The bitmaps
// are the module's own, as the host takes them: a Windows module's
// resources, a Linux module's NAME.bitmaps/ beside it. A click that meets no
// click zone adds a note to `notes`, and so does a setting of a token the
// gauge did not read (as a needle's or icon's source variable, or by
// looking it up).
// With `stop`, a stop it asks for ends the drawing with preview_stopped.
gauge_render::image render_module(const std::filesystem::path& module_file, const reading& what,
                                  std::vector<std::string>& notes, const stop_check& stop = {});

// One tile of the contact sheet.
struct sheet_row {
    std::string module;   // module name, the file name without extension
    std::string caption;  // what the tile shows
    reading what;
    int line = 0;  // in the table, for messages
};

// Reads the table of readings: one tile per line, "MODULE | CAPTION | OPTIONS",
// where OPTIONS are the reading options of the command line; blank lines and
// lines starting with '#' are skipped.
std::vector<sheet_row> read_sheet_table(const std::filesystem::path& table);

// A titled group of tiles, one per gauge.
struct sheet_tile {
    std::string caption;
    gauge_render::image picture;
};
struct sheet_gauge {
    std::string name;
    std::vector<sheet_tile> tiles;
};

// Every module of this build's kind (NAME.so on Linux, NAME.gau on Windows)
// in `module_dir`: those in the table at the table's readings,
// in the table's order, then any the table does not name, once each as
// loaded. Rows for modules that are not built are left out, with a note.
std::vector<sheet_gauge> render_sheet(const std::vector<sheet_row>& rows,
                                      const std::filesystem::path& module_dir,
                                      std::vector<std::string>& notes, const stop_check& stop = {});

// Lays the gauges out in rows with their names and captions. Builds without
// cairo (the Windows build) have no contact sheet: contact_sheet_built is
// false there and compose_sheet throws preview_error.
extern const bool contact_sheet_built;
gauge_render::image compose_sheet(const std::vector<sheet_gauge>& gauges);

// Writes a PNG through a temporary file beside `file`, renamed into place,
// so a failure leaves no partial file; a file that already holds the same
// bytes is left untouched.
void write_png(const gauge_render::image& picture, const std::filesystem::path& file);
// Reads a PNG as RGBA.
gauge_render::image read_png(const std::filesystem::path& file);

}  // namespace gauge_preview
