// A panel of gauges run as the simulator runs them: every gauge that a panel
// file places is loaded from the module folder, initialised, and driven
// frame by frame; the frame's pictures are scaled to their places and laid
// into their windows. Clicks are routed through each gauge's own mouse
// rectangles; the host's answers to the key events the gauges send are a
// bench model of our own (host_answers.h).
//
// All gauges share one substitute host, as all gauges of a panel share the
// simulator: one table of host variables, one PANELS table. What each gauge
// calls is told apart by the order of the calls, since the host calls one
// gauge at a time and takes each gauge's calls before it calls the next.
//
// Not thread-safe: one thread at a time, which is also what the modules ask.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "compose.h"
#include "host/panel_host.h"
#include "host/render.h"
#include "memory_budget.h"
#include "module_check.h"
#include "module_search.h"
#include "panel_file.h"
#include "panel_save.h"
#include "variables.h"
#include "worker_pool.h"

namespace gauge_panel {

// A request the panel refuses, with the HTTP status it answers with.
class request_error : public std::runtime_error {
public:
    request_error(int status, const std::string& reason) : std::runtime_error(reason), status_(status) {}
    int status() const {
        return status_;
    }

private:
    int status_;
};

// What a key event means, as the facts of `module` (the gauge that sent
// it) say, or else those of any gauge of the build; "" where no facts
// describe it.
std::string key_event_meaning(std::string_view module, ID32 event_id);
// "up arrow", "down arrow", "hand", "none", or "cursor N".
std::string cursor_name(SINT32 cursor);

// One service call a gauge made, a click, or the host's answer to an event.
struct log_entry {
    std::uint64_t sequence = 0;
    std::uint64_t frame = 0;
    std::string gauge;
    std::string call;  // "trigger_key_event", "lookup_var", "click"
    ID32 id = 0;       // key event or token
    double value = 0;  // the event's value, the variable's value handed back
    std::string note;  // the event's name and the host's answer; the click's zone
};

struct zone {
    PIXBOX box;  // in window pixels
    SINT32 cursor;
    PIXBOX face_box;          // as the gauge declares it, in face pixels
    FLAGS32 mouse_flags = 0;  // the clicks it takes, as it declares them
};

struct placed_gauge {
    gauge_placement placement;
    std::size_t window = 0;      // index into panel::windows()
    std::filesystem::path file;  // the module (or XML gauge) found, empty when none was
    std::unique_ptr<gauge_host::gauge_module> module;
    gauge_render::bitmap_store bitmaps;
    int face_width = 0, face_height = 0;
    PIXBOX placed{};  // where the panel file puts it, in its window's units (a surface's size_mm)
    PIXBOX box{};     // where it lies in its window's picture
    std::unique_ptr<scaler> scale;
    std::string tooltip;                  // "" when it has none
    std::vector<zone> zones;              // its child mouse rectangles, in list order
    std::vector<ID32> looked_up;          // tokens its lookup_var calls name
    gauge_render::element_values values;  // the last frame's
    gauge_render::gauge_drawing drawing;  // its face, and the last frame's picture as drawn
    gauge_render::image picture;          // the last frame's, scaled
    // Why the gauge was stopped, "" while it runs: a routine of its module
    // crashed, hung, broke the calling convention or called a host service
    // this host does not offer; or it never ran (its module was not found
    // or did not load, it is not in its module, it lies off its window), and
    // then it has no module. A stopped gauge is called no more and shows as
    // a box in its place.
    std::string stopped;
    // Stopped by what its module did while it ran (not for lying off its
    // window or never running): a reload of the panel keeps it so.
    bool faulted = false;
    // Its module was found in no folder searched: it is looked for again
    // when one of them changes (load_arrived).
    bool module_missing = false;
    // Stopped at loading for lying wholly off its window (it ran no frame):
    // arranged back onto it, it is loaded and started afresh.
    bool off_window = false;
    // Not run because this bench runs no such gauge (an XML gauge, an
    // htmlgauge line): `stopped` says so, and it is a note, not a problem.
    bool not_run = false;
    // Where the panel file, as last read or saved, puts it; none for a
    // gauge added since (placement.line is 0 then).
    std::optional<PIXBOX> placed_in_file;
    bool removed = false;  // added, then taken away again
    // What drawing it takes beyond its picture (memory_budget.h); none
    // while it has no module.
    std::optional<gauge_face> face;
};

// A window or a virtual-cockpit surface, as one kind of thing: a picture
// with gauges placed on it over a background. A surface's gauges are placed
// in its size_mm units and scaled to its picture (pixel_size); a window's
// units are its picture's pixels.
struct panel_window {
    // What names it to the page and in requests: NN of [WindowNN], and
    // surface_numbers + NN for [VCockpitNN], so that one number names each.
    int number = 0;
    std::string title;
    // What the panel file says of it (its gauges apart): kind, section,
    // visibility, place on the screen, background colour, texture.
    window_layout given;
    int width = 0, height = 0;              // of the picture
    int units_width = 0, units_height = 0;  // what its gauges are placed in
    // The background picture at the window's size; none (empty) when the
    // panel file names none or it cannot be read. Its pure black is
    // see-through (alpha 0), drawn over the backdrop.
    gauge_render::image background;
    gauge_render::image background_lit;     // the background in the panel's light; empty by day
    std::filesystem::path background_file;  // the file it was read from, empty for none
    // The background's bitmap's own size, as read; none without one.
    std::optional<std::pair<std::int64_t, std::int64_t>> background_size;
    bool see_through = false;         // the background has see-through pixels
    std::vector<std::size_t> gauges;  // indices into panel::gauges(), in drawing order
    gauge_render::image picture;
    // Its window_pos and window_size as the panel file holds them, to tell
    // what arranging changed.
    std::optional<std::array<double, 2>> window_pos_in_file, window_size_in_file;
    std::optional<int> width_in_file, height_in_file;  // its size_mm
    std::uint64_t version = 0;                         // counts changes of the picture
    // The parts of the picture that the latest version changed, apart from
    // each other: the whole window for the first one.
    std::vector<PIXBOX> changed;
};

// What a click did.
struct click_outcome {
    std::size_t gauge = 0;
    PIXPOINT face{};
    // Index into the gauge's zones, from 0; none: no zone there. The log's
    // note names the zone counted from 1 ("zone 1"), as the reference does.
    std::optional<std::size_t> zone;
    std::optional<SINT32> result;    // what the click routine returned
    std::vector<log_entry> entries;  // the click and what the gauge called
};

// The bench model's state of the host: each setting the host answers move
// (host_answers.h), in their order, with its value ("" until an event
// sets it).
struct host_state {
    std::vector<std::pair<std::string, std::string>> settings;
    std::uint64_t key_events = 0;

    // The value of setting `name`; "" for one not set yet or not known.
    std::string setting(std::string_view name) const {
        for (const auto& [n, value] : settings)
            if (n == name) return value;
        return "";
    }
};

inline constexpr int surface_numbers = 10000;

// What the panel read again while it ran, for the page's note.
struct reload_note {
    std::uint64_t frame = 0;  // the first frame after it
    std::string file;         // the file whose change it followed, as a path
    std::string what;         // "the module VK_Clock: 2 gauges", "the panel file", ...
    std::string when;         // the time of day it was read, "14:03:27"
};

// Where a window stands on a screen of a given size, in screen pixels.
struct screen_place {
    std::size_t window = 0;  // index into panel::windows()
    PIXBOX box{};
    int zorder = 0;
    bool visible = true;
};

// The windows (not the surfaces) placed on a screen of `width` x `height`
// as the simulator places them, in drawing order (zorder, then file order):
// window_pos and window_size as fractions of the screen where the file
// gives them; otherwise a size in panel pixels scaled as the main window
// (the first) is, to its window_size or else the screen's width, and a
// place by position (0 top left ... 8 bottom right; top left when there is
// none).
std::vector<screen_place> place_on_screen(const std::vector<panel_window>& windows, int width, int height);

// A window's background file, `name` as the panel file writes it, in
// `folder` only: not one with a drive or a stream (any ':'), a root (a
// leading '/' or '\\', so no UNC or device prefix either), one that climbs
// out with "..", or a name Windows keeps for a device (NUL, COM1.bmp).
// Throws std::runtime_error saying why it cannot be had.
std::filesystem::path background_file(const std::filesystem::path& folder, std::string name);
// The background itself, at its own size, its size checked from its
// header before its bytes are read; `found` is the file, when there is one.
// Throws std::runtime_error saying why it cannot be had.
gauge_render::image read_background(const std::filesystem::path& folder, const std::string& name,
                                    std::filesystem::path* found = nullptr);
// The width and height a bitmap file's header gives (the height without its
// sign, which says the order of the rows); nothing when it has no such header.
std::optional<std::pair<std::int64_t, std::int64_t>> bitmap_header_size(const std::filesystem::path& file);

class panel {
public:
    // Loads every gauge the layout places, its module (MODULE.so on Linux,
    // MODULE.gau on Windows) looked for in each of `module_dirs` in turn,
    // the name matched without regard to case as Windows matches it; sends
    // it PANEL_SERVICE_PRE_INITIALIZE and runs the first frame. Each window
    // gets the background its layout names, read from the layout's folder.
    // A gauge that cannot be loaded or drawn, or lies off its window, adds a
    // problem naming the panel file's line and stands as a stopped box in
    // its place; the others run.
    //
    // Nothing is made past `memory_budget` bytes (memory_budget.h): each
    // module's face is learnt first, the module loaded once for it, and
    // what the layout would take past the budget is left out, the largest
    // first, a problem each; arranging that would take the panel past it
    // is refused (request_error 409), and so is a reading of the layout
    // again. An allocation that fails all the same, after the panel is
    // made, is a problem naming what was being made: what was asked is not
    // done (request_error 503), or the window or gauge is left out.
    panel(const panel_layout& layout, const std::vector<search_root>& roots,
          std::uint64_t memory_budget = no_memory_budget);
    panel(const panel_layout& layout, const std::vector<std::filesystem::path>& module_dirs)
        : panel(layout, module_roots(std::nullopt, module_dirs, std::nullopt)) {}
    panel(const panel_layout& layout, const std::filesystem::path& module_dir)
        : panel(layout, std::vector<std::filesystem::path>{module_dir}) {}
    // Sends every gauge PANEL_SERVICE_PRE_KILL and unloads the modules.
    ~panel();

    // Reading again while the panel runs. The host variables, the bench
    // host's state, the log and the frame count carry on; each gauge that
    // runs (or was stopped by a fault) and is placed again from the same
    // module file keeps its module and its state, wherever it now stands;
    // the others are killed and unloaded (PANEL_SERVICE_PRE_KILL, the
    // module's deinitialisation) before the new ones are loaded and
    // initialised. The problems are those of the new reading. The next
    // frame draws every gauge and window anew.
    //
    // The gauges of each module file in `modules` are killed, unloaded and
    // loaded again from the file as it is now (its new build), each where
    // it stands; nothing else of the panel changes.
    void reload_modules(const std::vector<std::filesystem::path>& modules, reload_note note);
    // A new layout (its panel file or a background changed), its modules
    // looked for under `roots`.
    void reload_layout(const panel_layout& layout, const std::vector<search_root>& roots, reload_note note);
    // The new reading's problems are not told to the listener (nor those
    // of refuse_reading and add_note): the caller has them in problems().
    //
    // A new reading that is not applied, its panel file having lines that
    // cannot be read (a save midway through an edit): the panel runs on as
    // it was, and problems() shows what the new reading found, after one
    // that says so, until the next reading.
    void refuse_reading(const std::vector<problem>& found, reload_note note);
    // Counts the readings applied: 0 for the panel as made, one more each reload.
    std::uint64_t generation() const {
        return generation_;
    }
    const std::optional<reload_note>& last_reload() const {
        return last_reload_;
    }
    // Adds a note to problems().
    void add_note(const problem& note);
    // What gau-check said of a module file since it was last reloaded
    // (--check-on-reload): a check started returns its number, and only the
    // verdict of the latest check of the file is taken.
    std::uint64_t check_started(const std::filesystem::path& module, const std::string& when);
    void check_done(const std::filesystem::path& module, std::uint64_t check, module_verdict verdict);
    // None for a module file not checked.
    const module_verdict* verdict(const std::filesystem::path& module) const;
    std::uint64_t memory_budget() const {
        return budget_;
    }
    // What the panel's windows and gauges take as they are now, by the
    // budget's sums.
    std::uint64_t memory_estimate() const;
    // Every file read to make the panel as it is: the module files of the
    // gauges (those found, loaded or not) and the windows' backgrounds.
    std::vector<std::filesystem::path> files_read() const;
    // Whether `file` is the module file of a gauge (loaded or boxed).
    bool module_file(const std::filesystem::path& file) const;
    // Where the modules found nowhere would be found (module_folders).
    std::vector<std::filesystem::path> missing_module_folders() const;
    // Each gauge whose module was found nowhere, looked for again: one
    // found now is loaded and started in its place (or boxed with the
    // loader's reason, or for lying wholly off its window, its file then
    // watched as any module's). Returns how many were found; with any, a
    // new reading as reload_modules makes, whose note says which modules
    // were found.
    std::size_t load_arrived(reload_note note);
    panel(const panel&) = delete;
    panel& operator=(const panel&) = delete;

    // One frame of every gauge, in panel order: PANEL_SERVICE_PRE_UPDATE,
    // each needle's and icon's value (source variable refreshed, value
    // callback called), PANEL_SERVICE_PRE_DRAW; then the pictures of the
    // gauges whose values changed are drawn again and their windows laid
    // out anew. `redraw` draws and lays out every gauge whatever changed.
    void frame(bool redraw = false);
    std::uint64_t frame_number() const {
        return frame_number_;
    }

    // A click at window pixel (x, y): the topmost gauge there, the point
    // taken back to its face, routed through its mouse rectangles. With
    // `mouse_flags`, routed as the host routes a click with those flags;
    // without, the zone there is clicked with the flags it declares. Throws
    // request_error for an unknown window or a point outside every gauge;
    // then nothing has changed.
    click_outcome click(int window_number, int x, int y, std::optional<FLAGS32> mouse_flags = std::nullopt);

    // Sets a host variable the gauges read; the next frame sees it. Throws
    // request_error for a token no gauge reads.
    void set_variable(ID32 token, double value);
    // Sets any host variable, read by a gauge or not: a scenario's values.
    void set_scenario_value(ID32 token, double value) {
        host_.set(token, value);
    }
    double variable(ID32 token) const {
        return host_.get(token);
    }
    const std::vector<host_variable>& variables() const {
        return variables_;
    }
    bool reads(ID32 token) const;

    const std::vector<placed_gauge>& gauges() const {
        return gauges_;
    }
    const std::vector<panel_window>& windows() const {
        return windows_;
    }
    const std::vector<problem>& problems() const {
        return problems_;
    }
    const host_state& host() const {
        return state_;
    }
    // Called with every problem found after the panel was made (a gauge
    // stopped), as it is added to problems().
    void on_problem(std::function<void(const problem&)> listener) {
        problem_listener_ = std::move(listener);
    }

    // Log entries with a sequence number above `after`, oldest first; the
    // panel keeps the latest `log_capacity`.
    std::vector<log_entry> log_since(std::uint64_t after) const;
    std::uint64_t last_sequence() const {
        return sequence_;
    }
    static constexpr std::size_t log_capacity = 4000;

    // Every window stacked top to bottom in one picture, for recording.
    gauge_render::image whole_panel() const;

    // Arranging: the gauge placed at `placed`, in its window's units (a
    // surface's size_mm), drawn there from now on, running as before. A
    // gauge stopped for lying wholly off its window, placed on it, is loaded
    // from its module file and started as at a fresh start; a running one
    // placed wholly off it is stopped and boxed there, as at a fresh start.
    // Throws request_error for a place the panel file cannot hold (x and y
    // beyond max_panel_extent either way, a width or height below 1 or
    // above it).
    void arrange(std::size_t gauge, PIXBOX placed);
    // A gauge of `module` (as a panel file names it) added to the window
    // numbered `window_number` at (x, y), at its face's size, under the
    // next free gaugeNN key of the window; loaded and started as the others
    // were. Returns its index. Throws request_error when it cannot be
    // added (no such window, a place out of range, a module or gauge not
    // found): then nothing has changed.
    std::size_t add_gauge(int window_number, const std::string& module, const std::string& gauge, int x,
                          int y);
    // A window's or surface's size_mm made `width` x `height` (1 to
    // max_panel_extent each): a window's picture takes that size, its
    // background scaled to it anew; a surface's gauges are placed in the new
    // units on the same texture. Throws request_error for an unknown window
    // or a size out of range.
    void resize_window(int window_number, int width, int height);
    // Where a window (not a surface) stands on the screen: window_pos and
    // window_size, fractions of the screen as the panel file gives them.
    // Throws request_error for an unknown window, a surface, or fractions
    // the file cannot hold (a place from -1 to 2, a size more than 0 and at
    // most 4).
    void place_window(int window_number, std::array<double, 2> pos, std::array<double, 2> size);
    // A gauge added since the file was read taken away again (undoing its
    // adding): killed, and no longer in its window or the edits. Throws
    // request_error for any other gauge.
    void remove_added(std::size_t gauge);
    // Every module in the folders searched (each folder itself, not below
    // it) with the gauge it holds and its face's size, in folder order and
    // by name; a file that does not load as a module is left out. Loads
    // each module to learn its gauge; the list is made once.
    struct module_entry {
        std::string module;  // as a gauge line names it: the file's name without its extension
        std::string gauge;
        int face_width = 0, face_height = 0;
    };
    const std::vector<module_entry>& available_modules();
    // What arranging changed since the panel file was read or last saved,
    // as edits of the file.
    panel_edits edits() const;
    // The panel file the panel was read from ("" when none: the built-in
    // panel), and its bytes as read or last saved.
    const std::filesystem::path& source_path() const {
        return source_path_;
    }
    const std::string& source_bytes() const {
        return source_bytes_;
    }
    // The gauge's line as saving would write it now.
    std::string line_as_written(std::size_t gauge) const;
    // After `bytes` were saved as the panel file: its gauge lines are what
    // the edits are counted from.
    void saved(const std::string& bytes);

    // The light the panel is drawn in: every gauge and background is drawn
    // again in it at once, at the values the last frame gave (no module is
    // called), and so is every frame after.
    void set_lighting(gauge_render::lighting light);
    gauge_render::lighting lighting() const {
        return light_;
    }

private:
    // Makes the panel from `layout`, keeping those of `old` gauges that may
    // be kept (see reload_modules), those of module files in `fresh` not.
    void build(const panel_layout& layout, const std::vector<search_root>& roots,
               std::vector<placed_gauge> old, const std::vector<std::filesystem::path>& fresh);
    void load(const gauge_placement& placement, std::size_t window, const std::vector<search_root>& roots,
              const std::string& panel_file);
    // Gauge `index` unloaded and loaded again from its module file as it is
    // now, in its place (its face's size permitting) and with its window,
    // boxed as a fresh start would box it when that place lies wholly off
    // the window; whether it runs.
    bool load_again(std::size_t index);
    // Each window's background_lit, for the light the panel is drawn in.
    void light_backgrounds();
    // Sizes each window and gives it its background; places its gauges on
    // its picture; stops the gauges that lie wholly off their window.
    void size_windows(const panel_layout& layout);
    // A gauge placed wholly off its window is stopped (ended, if it was
    // started) and boxed there, with the problem that says where it lies.
    void box_if_off_window(placed_gauge& gauge);
    // The gauge's box, scaler and zones on its window's picture.
    void place(placed_gauge& gauge, const panel_window& window);
    // Takes the calls the gauge made since the last time: logs them and
    // gives the host's answers.
    std::vector<log_entry> take_calls(placed_gauge& gauge);
    log_entry& add_entry(log_entry entry);
    void answer(const gauge_host::key_event& event, log_entry& entry);
    void find_variables_again();
    // Lays the window's gauges out again within `regions` (the whole window
    // when its picture is new); a new version when a pixel changed.
    void lay_out(panel_window& window, const std::vector<PIXBOX>& regions);
    // Sends a running gauge PANEL_SERVICE_PRE_KILL and its module's
    // deinitialisation.
    void end_life(placed_gauge& gauge);
    // Stops a gauge whose module call failed `where` (what the module did
    // is in the error) and reports it.
    void stop(placed_gauge& gauge, const std::string& what);
    // The face of the gauge in a module file, the module loaded once to
    // learn it (and kept in faces_ while the file stays); none when it
    // does not load.
    std::optional<gauge_face> face_of(const std::filesystem::path& module);
    // Whether the gauges of `module` may be brought to life from the file as
    // it is now (a new build, or a module that has arrived) within the
    // budget, its face learnt afresh: those of `gauges` (of that module)
    // that it leaves out, each with a problem. A new build (`whole_module`)
    // comes to all of its gauges or to none, and a gauge left out that runs
    // runs on from the build before; otherwise the largest go first, and a
    // gauge left out stays a box saying why.
    std::vector<std::size_t> over_budget(const std::filesystem::path& module,
                                         const std::vector<std::size_t>& gauges, bool whole_module);
    // Refuses (request_error 409) what would take the panel from `before`
    // bytes to `after` past its budget; `what` names it.
    void check_room(std::uint64_t before, std::uint64_t after, const std::string& what) const;
    // After an allocation failed: a problem naming what was being made, and
    // request_error 503 saying it was not done.
    [[noreturn]] void out_of_memory(int line, const std::string& making, const std::string& undone);
    void size_window(panel_window& window, int width, int height);
    // A window whose picture could not be made: empty and of one pixel,
    // its gauges stopped, as the budget leaves a window out.
    void leave_out(panel_window& window, const std::string& why);

    std::string file_;  // the panel file, as its problems name it
    std::filesystem::path source_path_;
    std::string source_bytes_;
    std::vector<search_root> roots_;
    std::filesystem::path folder_;  // where the backgrounds are
    std::optional<std::vector<module_entry>> available_;
    std::uint64_t generation_ = 0;
    std::optional<reload_note> last_reload_;
    struct module_check_state {
        std::uint64_t check = 0;
        module_verdict verdict;
    };
    std::map<std::filesystem::path, module_check_state> verdicts_;
    std::uint64_t budget_ = no_memory_budget;
    std::map<std::filesystem::path, std::optional<gauge_face>> faces_;
    std::uint64_t checks_ = 0;
    std::vector<problem> refused_;  // what refuse_reading added, until a reading is applied
    bool redraw_next_ = false;
    std::function<void(const problem&)> problem_listener_;

    gauge_host::panel_host host_;
    std::vector<placed_gauge> gauges_;
    std::vector<panel_window> windows_;
    std::vector<problem> problems_;
    std::vector<host_variable> variables_;
    host_state state_;
    std::deque<log_entry> log_;
    std::uint64_t sequence_ = 0;
    std::uint64_t frame_number_ = 0;
    gauge_render::lighting light_ = gauge_render::lighting::day;
    worker_pool workers_;  // drawing, scaling and laying out, side by side
};

}  // namespace gauge_panel
