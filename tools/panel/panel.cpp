/*
 * Runs a panel on the bench: a parsed layout becomes windows and gauges, the gauges' modules are
 * loaded and called frame by frame, and their pictures are laid over the window backgrounds.
 * build() and load() fill windows_ and gauges_, frame() calls the modules on one thread and hands
 * drawing to workers_, and the edits asked for from outside change the same lists and repaint
 * through lay_out(). Windows refer to gauges by index, so a gauge is replaced in its slot or
 * flagged as removed. A gauge whose `stopped` is not empty is no longer called and stands as a
 * box.
 */
#include "panel.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "builtin_facts.h"
#include "host/bitmap/dib.h"
#include "host/module_probe.h"
#include "host/mouse_flags.h"
#include "host_answers.h"
#include "module_search.h"
#include "tools/common/number_text.h"

namespace gauge_panel {
namespace {

namespace fs = std::filesystem;

// The size of the box that stands for a gauge whose face is unknown and
// whose panel line gives no size.
constexpr int placeholder_size = 100;

// Whether a part of a name is one that Windows keeps for a device in every
// folder: NUL, CON, COM1.bmp and the like.
bool names_a_device(const std::string& part) {
    // The name is cut before its first dot, so "COM1.bmp" gives "com1" and "nul.tar.gz" gives
    // "nul"; without a dot find() gives npos and the whole part is taken.
    const std::string stem = lowered(part.substr(0, part.find('.')));
    static constexpr const char* devices[] = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
    for (const char* device : devices)
        if (stem == device) return true;
    // One digit must follow: "com1" is a device, "com10" and "comx" are not. The cast matters
    // because isdigit() is undefined for a negative char, which a UTF-8 byte may be.
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
           std::isdigit(static_cast<unsigned char>(stem[3]));
}

// Whether two frames gave a gauge the same values, which lets frame() skip drawing it. The bytes
// are compared, not the numbers: a NaN that stays put counts as unchanged, where == would have the
// gauge drawn at each frame, while 0.0 and -0.0 count as different.
bool same_values(const gauge_render::element_values& a, const gauge_render::element_values& b) {
    if (a.size() != b.size()) return false;
    // Both are walked in step, so equal contents must also come in the same order.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || std::memcmp(&i->second, &j->second, sizeof(double)) != 0) return false;
    return true;
}

// What the box of a gauge that does not run says.
std::string stopped_label(const placed_gauge& gauge) {
    // An htmlgauge line names a file, not a gauge.
    if (gauge.not_run)
        return (gauge.placement.html ? gauge.placement.module : gauge.placement.gauge) + ": " + gauge.stopped;
    // Stopped while it ran ("at PANEL_SERVICE_PRE_DRAW: ..."), or never ran.
    return gauge.placement.gauge + (gauge.module ? " stopped " : " stopped: ") + gauge.stopped;
}

// The box is made at the size of gauge.box, in the picture's pixels, so place() must have set that
// first. The text comes from gauge.stopped, which must be filled in before this is called.
gauge_render::image gauge_box(const placed_gauge& gauge) {
    return stopped_box(gauge.box.width, gauge.box.height, stopped_label(gauge),
                       gauge.not_run ? box_kind::not_run : box_kind::stopped);
}

// Where the panel line puts a gauge whose face is `face_width` x
// `face_height`: at the size the line gives, or the face's (a width alone
// keeps the face's proportions).
PIXBOX placed_box(const gauge_placement& placement, int face_width, int face_height) {
    // A width alone scales the height: a face of 200 x 100 with a width of 50 gives 100 * 50 / 200
    // = 25. A height alone leaves the face's width as it is. The scaled height is held to at least
    // 1, so that a very flat face does not vanish.
    const int width = placement.width.value_or(face_width);
    const int height = placement.height.value_or(
        placement.width ? std::max(1, static_cast<int>(
                                          std::lround(static_cast<double>(face_height) * width / face_width)))
                        : face_height);
    return {placement.x, placement.y, width, height};
}

// The text opens with the line's key and ": ", as the other problems of a gauge do; load_again()
// and over_budget() find a gauge's old problems by that beginning, so a change to it must be made
// there too.
std::string stop_problem_text(const placed_gauge& gauge) {
    return gauge.placement.key + ": gauge '" + gauge.placement.gauge + "' stopped " + gauge.stopped;
}

// Paths are compared as they are spelled, so two spellings of one file count as two files.
bool among(const std::vector<fs::path>& files, const fs::path& file) {
    return std::find(files.begin(), files.end(), file) != files.end();
}

// Whether a place, in its window's units, lies at least partly on the window.
bool on_window(const PIXBOX& b, const panel_window& window) {
    // The comparisons are strict, so a box that merely touches an edge is off the window: x = -50
    // with a width of 50 ends at 0 and shows nothing, and x equal to units_width starts just past
    // the right edge.
    return b.x + b.width > 0 && b.y + b.height > 0 && b.x < window.units_width && b.y < window.units_height;
}

std::string number_text(double value) {
    return gauge_text::format_number(value, 10);
}

// What drawing a loaded module's gauge takes: its face, and each bitmap its
// elements name.
gauge_face face_in(const gauge_host::gauge_module& module, const gauge_render::bitmap_store& bitmaps) {
    gauge_face face;
    // Several elements may share one bitmap; its pixels are counted once.
    std::set<ID32> seen;
    for (const ELEMENT_HEADER* element : module.elements()) {
        if (!seen.insert(element->resource_id).second) continue;
        try {
            const dib::bitmap& bitmap = bitmaps.get(element->resource_id);
            // The set holds one id only while the first element is looked at, so the face's size
            // is that of the first element's bitmap. When that element has none, the size stays as
            // gauge_face starts it, and later bitmaps add to the pixel count alone.
            if (seen.size() == 1) {
                face.width = bitmap.width;
                face.height = bitmap.height;
            }
            // Widened before the multiplication, so that the product is not worked out in int.
            face.bitmap_pixels += static_cast<std::uint64_t>(bitmap.width) * bitmap.height;
        } catch (const gauge_render::render_error&) {
            // An element without a bitmap of its own.
        }
    }
    return face;
}

// A box placed in a window's units, on its picture's pixels: the same for a
// window, pixel_size over size_mm for a surface. Each edge is rounded, so
// that gauges that meet in the file meet in the picture.
PIXBOX box_on_picture(const PIXBOX& p, int picture_width, int picture_height, int units_width,
                      int units_height) {
    // With 300 units on 1000 pixels, a gauge from 0 to 100 ends at pixel 333 and its neighbour
    // from 100 to 200 starts at 333 and ends at 667. Rounding the width by itself would give 333
    // rather than 334 and leave a column bare before the next gauge.
    auto edge = [](int at, int picture, int units) {
        return static_cast<int>(std::lround(static_cast<double>(at) * picture / units));
    };
    const int x0 = edge(p.x, picture_width, units_width),
              x1 = edge(p.x + p.width, picture_width, units_width);
    const int y0 = edge(p.y, picture_height, units_height),
              y1 = edge(p.y + p.height, picture_height, units_height);
    // The size is the distance between the rounded edges, and at least one pixel, since a thin
    // gauge on a coarse texture may have both edges on the same one.
    return {x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)};
}

std::string size_text(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

// The width and height a bitmap's header claims, read from its first 26 bytes without touching the
// pixels. Nothing comes back for a file that cannot be opened, is shorter than that or does not
// begin with "BM"; read_background() then leaves the verdict to the parser.
std::optional<std::pair<std::int64_t, std::int64_t>> bitmap_header_size(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char head[26] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || head[0] != 'B' || head[1] != 'M')
        return std::nullopt;
    auto s32 = [&head](int at) {
        // The bytes are put together lowest first, whatever the machine's own order: 0x80 0x02
        // 0x00 0x00 gives 640. The top byte is cast before its shift because 255 << 24 does not
        // fit an int.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(head[at]) | head[at + 1] << 8 |
                                         head[at + 2] << 16 | static_cast<std::uint32_t>(head[at + 3]) << 24);
    };
    // Held in 64 bits before the sign is dropped, since the lowest 32-bit number has no positive
    // twin in 32 bits. A negative height is legal in a bitmap: it means rows stored from the top
    // down.
    const std::int64_t width = s32(18), height = s32(22);
    return std::pair{width < 0 ? -width : width, height < 0 ? -height : height};
}

// The path of the background a panel names, held within the panel's folder. Each refusal is thrown
// as a runtime_error whose text is worded to follow "cannot use the window's background: " in the
// problem size_windows() writes.
fs::path background_file(const fs::path& folder, std::string name) {
    const auto parts = relative_parts(name);
    if (!parts) throw std::runtime_error("names a file outside the panel's folder");
    // The folders in the name are tested as well as the file, so "nul/back.bmp" is refused too.
    for (const std::string& part : *parts)
        if (names_a_device(part))
            throw std::runtime_error("names a device of Windows (" + part +
                                     "), not a file of the panel's folder");
    // On Linux a backslash is an ordinary character of a file name, so the separators are made
    // alike before a path is built from them.
    std::replace(name.begin(), name.end(), '\\', '/');
    // ".." is folded on the text alone, without looking at the disk: "a/../b.bmp" becomes "b.bmp"
    // and is accepted, while "a/../../b.bmp" becomes "../b.bmp" and is caught by the test on the
    // first part below.
    const fs::path relative = utf8_path(name).lexically_normal();
    if (relative.empty() || relative.has_root_name() || relative.has_root_directory() ||
        *relative.begin() == "..")
        throw std::runtime_error("names a file outside the panel's folder");
    // The last part alone goes through find_in_folder(); the folders before it are used as the
    // name spells them.
    const auto file = find_in_folder((folder / relative).parent_path(), utf8_text(relative.filename()));
    if (!file) throw std::runtime_error("no such file in " + utf8_text(folder));
    return *file;
}

// Reads a window's background into RGBA, or throws with the reason. The checks run from cheap to
// costly: the header's claim, the file's length, then the parsed picture. std::bad_alloc passes
// through as itself, and the callers treat it apart from a file that is no good.
gauge_render::image read_background(const fs::path& folder, const std::string& name, fs::path* found) {
    const fs::path file = background_file(folder, name);
    // Handed out before the file is opened, so a background that turns out unreadable is still
    // listed by files_read().
    if (found != nullptr) *found = file;
    // The size its header gives is checked before anything else is read or
    // made: a small file (a sparse one, or a compressed stream) may claim
    // pixels enough to fill the memory.
    const auto size = bitmap_header_size(file);
    if (size && (size->first > max_panel_extent || size->second > max_panel_extent))
        throw std::runtime_error("larger than a window can be (" + std::to_string(size->first) + " x " +
                                 std::to_string(size->second) + ", at most " +
                                 std::to_string(max_panel_extent) + " each way)");
    // The largest a window's bitmap can be: 32 bits a pixel, every way at most max_panel_extent.
    constexpr std::uintmax_t largest = std::uintmax_t{4} * max_panel_extent * max_panel_extent + 4096;
    std::error_code error;
    // On failure file_size() returns the largest number there is and sets `error`, so the error is
    // looked at after the call and the refusal is dropped; read_file() then meets the same file
    // and reports what is wrong.
    if (fs::file_size(file, error) > largest && !error)
        throw std::runtime_error("larger than the bitmap of any window can be");
    const dib::file_bytes bytes = dib::read_file(file);
    if (!bytes.error.empty()) throw std::runtime_error(bytes.error);
    const dib::picture_result parsed = dib::parse_picture(bytes.bytes);
    if (!parsed.ok()) throw std::runtime_error("not a readable bitmap: " + parsed.error);
    // Checked again on the parsed picture, because the first check passes over a file whose header
    // bitmap_header_size() could not read.
    if (parsed.image.width > max_panel_extent || parsed.image.height > max_panel_extent)
        throw std::runtime_error("larger than a window can be (" + std::to_string(parsed.image.width) +
                                 " x " + std::to_string(parsed.image.height) + ", at most " +
                                 std::to_string(max_panel_extent) + " each way)");
    // Pure black is see-through, as the simulator shows it: the outside view
    // behind the panel.
    gauge_render::image picture{parsed.image.width, parsed.image.height, {}};
    picture.pixels.reserve(parsed.image.pixels.size());
    // Alpha is either 0 or 255, and a single pixel below 255 is what later makes the window
    // see_through.
    for (const dib::rgb& c : parsed.image.pixels)
        picture.pixels.push_back(
            {c.r, c.g, c.b, static_cast<std::uint8_t>(c == dib::transparent_black ? 0 : 255)});
    return picture;
}

// The facts of the gauge's own module are asked first, so that its wording wins; failing that, the
// first built-in gauge that knows the event gives the meaning. The text is empty when none does.
std::string key_event_meaning(std::string_view module, ID32 event_id) {
    if (const gauge_facts::gauge* facts = gauge_facts::builtin_find(module))
        if (const gauge_facts::key_event* event = facts->find_event(event_id)) return event->meaning;
    for (const gauge_facts::gauge& facts : gauge_facts::builtin())
        if (const gauge_facts::key_event* event = facts.find_event(event_id)) return event->meaning;
    return "";
}

std::string cursor_name(SINT32 cursor) {
    switch (cursor) {
        case CURSOR_UPARROW: return "up arrow";
        case CURSOR_DOWNARROW: return "down arrow";
        case CURSOR_HAND: return "hand";
        case CURSOR_NONE: return "none";
        default: return "cursor " + std::to_string(cursor);
    }
}

// Builds the panel and runs its first frame, so that the windows have pictures once the
// constructor returns. The budget is set before build(), which measures the layout against it.
panel::panel(const panel_layout& layout, const std::vector<search_root>& roots, std::uint64_t memory_budget)
    : budget_(memory_budget) {
    // Every gauge's update asks for GaugeSound afresh; where it is absent,
    // the loader's answer is remembered until something it depends on
    // changes, so that the frame does not pay for a search of the loader's
    // folders per gauge (about a millisecond each under Wine).
    gauge_host::sound::remember_missing_libraries(true);
    // Filled in before build(): a module may trigger a key event while it starts, and answer()
    // changes the settings listed here but does not add one. The value is empty until an event
    // sets it.
    for (const std::string& setting : answered_settings()) state_.settings.emplace_back(setting, "");
    build(layout, roots, {}, {});
    frame(true);
}

// Makes windows_ and gauges_ from a layout, for a first start and for a reload alike. `old` holds
// the gauges that ran before; those that a line of the new layout still names are carried over
// with their state, the rest are ended. `fresh` lists module files whose gauges must not be
// carried over. Steps depend on each other: match, end the leavers, probe, load, then size the
// windows.
void panel::build(const panel_layout& given, const std::vector<search_root>& roots,
                  std::vector<placed_gauge> old, const std::vector<fs::path>& fresh) {
    // A face learnt from an earlier build of the file would give the budget the wrong sizes.
    for (const fs::path& file : fresh) faces_.erase(file);
    // What the layout would take, each module's face learnt (its module
    // tried in a process of its own first, where that is done), against
    // the budget: past it, the largest are left out of the layout.
    panel_layout layout = given;
    if (budget_ != no_memory_budget) {
        if (gauge_host::probing_modules()) {
            // Each file is gathered once and all are probed together, before face_of() loads any
            // of them into this process.
            std::vector<fs::path> files;
            for (const window_layout& window : layout.windows)
                for (const gauge_placement& placement : window.gauges)
                    if (!placement.html)
                        if (const module_lookup found = find_module(placement.module, roots);
                            found.file && found.kind != module_kind::xml_gauge && !among(files, *found.file))
                            files.push_back(*found.file);
            gauge_host::probe_modules(files);
        }
        // The copy is what gets trimmed, and the rest of build() works from it. A gauge without a
        // module file, or an XML one, has no face to report.
        apply_memory_budget(layout, budget_,
                            [&](const gauge_placement& placement) -> std::optional<gauge_face> {
                                const module_lookup found = find_module(placement.module, roots);
                                if (!found.file || found.kind == module_kind::xml_gauge) return std::nullopt;
                                return face_of(*found.file);
                            });
    }
    // Set before anything loads, because stop() stamps its problems with file_ and load() adds to
    // problems_.
    file_ = layout.file;
    problems_ = layout.problems;
    windows_.clear();
    gauges_.clear();
    // Which old gauge each gauge line keeps: one that still runs (or was
    // stopped by a fault), of the same module and gauge, whose module is
    // still found in the same file and is not to be loaded afresh.
    std::vector<std::optional<std::size_t>> kept;
    // One old gauge serves at most one line, so two lines naming the same gauge get two instances.
    std::vector<bool> taken(old.size(), false);
    for (const window_layout& window : layout.windows)
        for (const gauge_placement& placement : window.gauges) {
            std::optional<std::size_t> keeps;
            std::optional<module_lookup> found;
            for (std::size_t i = 0; i < old.size() && !keeps && !placement.html; ++i) {
                const placed_gauge& was = old[i];
                // A gauge stopped without a fault was ended, for lying off its window or being
                // taken away, and cannot run on, so its line loads it afresh. One stopped by a
                // fault is carried over still stopped, which keeps a layout reload from running
                // into the same fault again.
                if (taken[i] || !was.module || (!was.stopped.empty() && !was.faulted) ||
                    among(fresh, was.file) || lowered(was.placement.module) != lowered(placement.module) ||
                    lowered(was.placement.gauge) != lowered(placement.gauge))
                    continue;
                // Searched once for a line, and only when an old gauge of the right name turns up,
                // as the search goes to the disk.
                if (!found) found = find_module(placement.module, roots);
                // The roots may have changed, or a file of the same name may now stand in an
                // earlier one; then the old gauge belongs to another file.
                if (found->file != was.file) continue;
                taken[i] = true;
                keeps = i;
            }
            // One entry for each gauge line in layout order, HTML lines included. The two loops
            // below count through it in that same order.
            kept.push_back(keeps);
        }
    // Those that go are ended and unloaded before the new ones load, as the
    // host ends a panel before it starts the next.
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (taken[i] || !old[i].module) continue;
        // A gauge that is already stopped has either faulted or been ended, so its routines are
        // not called again.
        if (old[i].stopped.empty()) end_life(old[i]);
        old[i].module.reset();
    }
    // The modules to load, each tried once in a process of its own first
    // (when the program asks for that), side by side.
    if (gauge_host::probing_modules()) {
        std::vector<fs::path> files;
        std::size_t at = 0;
        // The test of kept[at++] stands first so that the count moves on for each line, HTML ones
        // included; placed later in the condition, it would fall out of step with the lines.
        for (const window_layout& window : layout.windows)
            for (const gauge_placement& placement : window.gauges)
                if (!kept[at++] && !placement.html)
                    if (const module_lookup found = find_module(placement.module, roots);
                        found.file && found.kind != module_kind::xml_gauge)
                        files.push_back(*found.file);
        gauge_host::probe_modules(files);
    }
    std::size_t line = 0;
    for (const window_layout& window : layout.windows) {
        // Surfaces are numbered from surface_numbers up, so that a window and a surface with the
        // same number in the file are told apart by click(), add_gauge() and the others that look
        // a window up by number.
        panel_window placed{
            .number = window.number + (window.kind == surface_kind::window ? 0 : surface_numbers),
            .title = window.title,
            .given = window};
        // The placements live on in the gauges; the window's own copy of them would go stale.
        placed.given.gauges.clear();
        windows_.push_back(std::move(placed));
        for (const gauge_placement& placement : window.gauges) {
            const std::optional<std::size_t> keeps = kept[line++];
            if (!keeps) {
                // load() adds one gauge at the end whether it runs or becomes a box, so gauges_
                // stays in the order of the lines.
                load(placement, windows_.size() - 1, roots, layout.file);
                continue;
            }
            placed_gauge& gauge = old[*keeps];
            gauge.placement = placement;
            gauge.window = windows_.size() - 1;
            // The place is worked out from the new line with the face already known. The box on
            // the picture, the scaler and the click zones still belong to the old place until
            // size_windows() calls place().
            gauge.placed = placed_box(placement, gauge.face_width, gauge.face_height);
            // An empty picture makes the next frame draw the gauge even when its values have not
            // changed.
            gauge.picture = {};
            // problems_ was replaced by the layout's own list, so the fault of a gauge carried
            // over is written down again.
            if (!gauge.stopped.empty())
                problems_.push_back({file_, placement.line, stop_problem_text(gauge)});
            gauges_.push_back(std::move(gauge));
        }
    }
    find_variables_again();
    // The indices are handed out once gauges_ is complete.
    for (std::size_t i = 0; i < gauges_.size(); ++i) windows_[gauges_[i].window].gauges.push_back(i);
    size_windows(layout);
    // The baseline that edits() compares with. A gauge without it counts as one added since the
    // file was read.
    for (placed_gauge& gauge : gauges_) gauge.placed_in_file = gauge.placed;
    for (panel_window& window : windows_) {
        window.window_pos_in_file = window.given.window_pos;
        window.window_size_in_file = window.given.window_size;
        window.width_in_file = window.given.width;
        window.height_in_file = window.given.height;
    }
    // A panel that shows nothing, or runs nothing, has checked nothing.
    if (windows_.empty())
        problems_.push_back({layout.file, 0, "no window and no surface that this bench can show"});
    else if (gauges_.empty())
        problems_.push_back({layout.file, 0, "no gauge line in any window or surface: nothing to run"});
    else if (std::none_of(gauges_.begin(), gauges_.end(),
                          [](const placed_gauge& g) { return g.module != nullptr; }))
        problems_.push_back({layout.file, 0,
                             "no gauge of this panel runs on this bench: every gauge line names a gauge it "
                             "cannot load"});
    std::stable_sort(problems_.begin(), problems_.end(),
                     [](const problem& a, const problem& b) { return a.line < b.line; });
    light_backgrounds();  // in the light the panel is drawn in
    // The bytes of the file are kept so that line_as_written() can show a line with its edit
    // applied.
    source_path_ = layout.path;
    source_bytes_ = layout.bytes;
    roots_ = roots;
    folder_ = layout.folder;
}

// Replaces the gauges of rebuilt module files in their slots, leaving the rest of the panel
// running. Each file is first weighed against the budget, then the old instances are ended and
// unloaded, then the new ones loaded.
void panel::reload_modules(const std::vector<fs::path>& modules, reload_note note) {
    // A new build that would take the panel past its budget is not loaded;
    // what ran of the module before runs on.
    std::vector<std::size_t> reloaded;
    std::string refused;
    for (const fs::path& file : modules) {
        std::vector<std::size_t> of_it;
        // Boxes whose module failed before are taken in as well: they keep the file found, so a
        // repaired build brings them to life.
        for (std::size_t i = 0; i < gauges_.size(); ++i)
            if (!gauges_[i].not_run && gauges_[i].file == file) of_it.push_back(i);
        // The last argument asks for all or nothing: one build cannot run beside another in the
        // same panel, so if the new build does not fit, none of the file's gauges is replaced.
        // over_budget() has already written the problems.
        if (!over_budget(file, of_it, true).empty()) {
            refused += (refused.empty() ? "" : ", ") + utf8_text(file.filename());
            continue;
        }
        reloaded.insert(reloaded.end(), of_it.begin(), of_it.end());
    }
    // Every gauge of those modules ended and unloaded before any loads again
    // (but for one whose loading started threads that still run, which stays
    // loaded under them).
    std::size_t kept = 0;
    for (const std::size_t i : reloaded) {
        placed_gauge& gauge = gauges_[i];
        if (gauge.module && gauge.stopped.empty()) end_life(gauge);
        // A nonzero answer from release() is counted and put into the note, since the build before
        // then stays loaded.
        if (gauge.module) kept += gauge.module->release() != 0;
        gauge.module.reset();
    }
    // Each loaded again in its place, the rest of the panel as it is (where
    // the page arranged it too).
    std::size_t boxed = 0;
    // load_again() tells whether the gauge runs, and those that do not are counted for the note.
    for (const std::size_t i : reloaded) boxed += !load_again(i);
    find_variables_again();
    ++generation_;
    if (boxed > 0)
        note.what += "; " + std::to_string(boxed) + (boxed == 1 ? " gauge" : " gauges") + " of it cannot run";
    if (kept > 0) note.what += "; the build before stays loaded: threads its loading started still run";
    if (!refused.empty())
        note.what += "; not loaded, past the panel's memory budget: the new build of " + refused;
    // The new gauges first run in the coming frame, so that is the frame the reload is dated with.
    note.frame = frame_number_ + 1;
    last_reload_ = std::move(note);
    redraw_next_ = true;
}

// Loads the gauge at `index` anew and puts it in the same slot, so that the indices held by the
// windows stay good. The caller must have ended the old instance, because the module is dropped
// here without calling its routines. Returns whether the new one runs. The caller also has to call
// find_variables_again().
bool panel::load_again(std::size_t index) {
    placed_gauge& was = gauges_[index];
    was.module.reset();
    const std::string key = was.placement.key + ": ";
    // The problems of the earlier attempt go, or the list would show them beside the new outcome.
    // The ": " in the key keeps "gauge1" from matching the problems of "gauge10".
    std::erase_if(problems_, [&](const problem& p) {
        return p.file == file_ && p.line == was.placement.line && p.message.starts_with(key);
    });
    const gauge_placement placement = was.placement;  // loading may move the gauges
    load(placement, was.window, roots_, file_);
    // load() put the new gauge at the end, which may have moved the whole list, so `was` is not
    // used from here on and the slot is looked up again by its index.
    placed_gauge fresh = std::move(gauges_.back());
    gauges_.pop_back();
    placed_gauge& now = gauges_[index];
    fresh.placed_in_file = now.placed_in_file;
    // A gauge stays where it was put, even by hand, as long as its face has the same size or it
    // has become a box. A new face of another size takes the place that the panel line gives.
    if (!fresh.module || (fresh.face_width == now.face_width && fresh.face_height == now.face_height))
        fresh.placed = now.placed;
    now = std::move(fresh);
    // Gives it a box on the picture, a scaler and click zones, none of which load() makes.
    place(now, windows_[now.window]);
    box_if_off_window(now);  // as a fresh start would box it
    return now.stopped.empty();
}

// Applies a new reading of the panel file. The running gauges are handed to build(), which keeps
// those it can.
void panel::reload_layout(const panel_layout& layout, const std::vector<search_root>& roots,
                          reload_note note) {
    build(layout, roots, std::move(gauges_), {});
    // build() has replaced problems_, so there is no earlier refusal left in it to take out later.
    refused_.clear();
    ++generation_;
    note.frame = frame_number_ + 1;
    last_reload_ = std::move(note);
    redraw_next_ = true;
}

// Lists the problems of a reading that was not applied, while the panel runs on. Calling it again
// replaces the list from the time before instead of adding to it; the pictures are not touched, so
// no redraw is asked for.
void panel::refuse_reading(const std::vector<problem>& found, reload_note note) {
    // The earlier ones are found by their text, as other problems may have been added or removed
    // around them since.
    std::erase_if(problems_, [this](const problem& p) {
        return std::any_of(refused_.begin(), refused_.end(),
                           [&](const problem& r) { return r.text() == p.text(); });
    });
    refused_.clear();
    std::vector<problem> shown{
        {note.file, 0,
         "not applied: the panel file as saved has lines that cannot be read (below); the "
         "panel runs on as it was read before"}};
    // Notes are left out, as they do not stand in the way of applying a file.
    for (const problem& p : found)
        if (!p.note) shown.push_back(p);
    refused_ = shown;
    problems_.insert(problems_.end(), shown.begin(), shown.end());
    note.frame = frame_number_ + 1;
    last_reload_ = std::move(note);
}

void panel::add_note(const problem& note) {
    problems_.push_back(note);
}

// Marks a module as being checked and returns the number of this check, which check_done() must be
// given back with the verdict. The numbers run on across all modules.
std::uint64_t panel::check_started(const fs::path& module, const std::string& when) {
    module_check_state& state = verdicts_[module];
    state.check = ++checks_;
    state.verdict = {.state = module_verdict::kind::checking,
                     .summary = "gau-check: checking",
                     .text = "gau-check is checking this build",
                     .when = when};
    return state.check;
}

void panel::check_done(const fs::path& module, std::uint64_t check, module_verdict verdict) {
    const auto found = verdicts_.find(module);
    // A verdict is taken only from the latest check of its module. If check 4 is still at work
    // when a new build starts check 5, the answer of 4 is dropped, and so is one for a module that
    // has no entry.
    if (found != verdicts_.end() && found->second.check == check) found->second.verdict = std::move(verdict);
}

// Points at the entry itself, so the next check of that module changes what the caller sees. Null
// when no check of it was started.
const module_verdict* panel::verdict(const fs::path& module) const {
    const auto found = verdicts_.find(module);
    return found == verdicts_.end() ? nullptr : &found->second.verdict;
}

// The files to watch for changes, each listed once. A gauge that failed to load counts, since its
// box keeps the file; HTML and XML gauges do not.
std::vector<fs::path> panel::files_read() const {
    std::vector<fs::path> files;
    for (const placed_gauge& gauge : gauges_)
        if (!gauge.file.empty() && !gauge.not_run && !among(files, gauge.file)) files.push_back(gauge.file);
    for (const panel_window& window : windows_)
        if (!window.background_file.empty() && !among(files, window.background_file))
            files.push_back(window.background_file);
    return files;
}

std::vector<fs::path> panel::missing_module_folders() const {
    std::vector<fs::path> folders;
    for (const placed_gauge& gauge : gauges_) {
        if (!gauge.module_missing || gauge.removed) continue;
        for (const fs::path& folder : module_folders(gauge.placement.module, roots_))
            if (!among(folders, folder)) folders.push_back(folder);
    }
    return folders;
}

bool panel::module_file(const fs::path& file) const {
    return std::any_of(gauges_.begin(), gauges_.end(),
                       [&](const placed_gauge& g) { return g.file == file && !g.not_run && !file.empty(); });
}

// Looks again for the modules that were missing and loads the gauges whose module has turned up.
// Returns how many gauges that concerns; at 0 the panel and its last reload note are left as they
// are.
std::size_t panel::load_arrived(reload_note note) {
    // Each module file found now, with the gauges that name it.
    std::vector<std::pair<fs::path, std::vector<std::size_t>>> arrived;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < gauges_.size(); ++i) {
        if (!gauges_[i].module_missing || gauges_[i].removed) continue;
        const module_lookup found = find_module(gauges_[i].placement.module, roots_);
        if (!found.file) continue;
        const auto same = std::find_if(arrived.begin(), arrived.end(),
                                       [&](const auto& a) { return a.first == *found.file; });
        if (same == arrived.end())
            arrived.push_back({*found.file, {i}});
        else
            same->second.push_back(i);
        // Named in the note as the lines spell them, each spelling once.
        if (std::find(names.begin(), names.end(), gauges_[i].placement.module) == names.end())
            names.push_back(gauges_[i].placement.module);
    }
    std::size_t found = 0, boxed = 0, left_out = 0;
    for (const auto& [file, of_it] : arrived) {
        found += of_it.size();
        // Unlike a rebuilt module, an arriving one may be loaded for some of its gauges: only
        // those that do not fit come back here, already boxed with the reason, and the others are
        // loaded.
        const std::vector<std::size_t> out = over_budget(file, of_it, false);
        left_out += out.size();
        for (const std::size_t i : of_it)
            if (std::find(out.begin(), out.end(), i) == out.end()) boxed += !load_again(i);
    }
    if (found == 0) return 0;
    // A note might read "the module clock found (2 gauges); 1 gauge of it cannot run".
    note.what = names.size() == 1 ? "the module " : "the modules ";
    for (std::size_t n = 0; n < names.size(); ++n) note.what += (n == 0 ? "" : ", ") + names[n];
    note.what += " found (" + std::to_string(found) + (found == 1 ? " gauge)" : " gauges)");
    find_variables_again();
    ++generation_;
    if (boxed > 0)
        note.what += "; " + std::to_string(boxed) + (boxed == 1 ? " gauge" : " gauges") + " of it cannot run";
    if (left_out > 0)
        note.what += "; " + std::to_string(left_out) + (left_out == 1 ? " gauge" : " gauges") +
                     " left out, past the panel's memory budget";
    note.frame = frame_number_ + 1;
    last_reload_ = std::move(note);
    redraw_next_ = true;
    return found;
}

// Gives each window its background, its size in units and its size in pixels, then places its
// gauges. windows_ and layout.windows must match one to one, as build() makes them. Trouble with a
// background becomes a problem and a plain window, so the panel still starts.
void panel::size_windows(const panel_layout& layout) {
    for (std::size_t w = 0; w < windows_.size(); ++w) {
        panel_window& window = windows_[w];
        const window_layout& given = layout.windows[w];
        auto fail = [&](int line, const std::string& message) {
            problems_.push_back({layout.file, line, message});
        };
        gauge_render::image background;
        if (!given.background.empty()) {
            std::string why;
            try {
                background = read_background(layout.folder, given.background, &window.background_file);
                // The size in the file, not the scaled one; memory_estimate() and check_room()
                // count with it.
                window.background_size =
                    std::pair<std::int64_t, std::int64_t>{background.width, background.height};
            } catch (const std::bad_alloc&) {
                // Caught ahead of std::exception, which it derives from, to give the reader a
                // reason in plain words.
                why = "out of memory while reading it";
            } catch (const std::exception& failure) {
                why = failure.what();
            }
            if (!why.empty())
                fail(given.background_line, given.background_key + "=" + quoted_text(given.background) +
                                                ": cannot use the window's background: " + why +
                                                "; the window is drawn plain");
        }
        // The gauges' extent, in the window's units.
        int width = 1, height = 1;
        // The extent starts at 1 x 1, so that a window without gauges still has a size, and it is
        // what remains when neither the file nor a background gives one.
        for (const std::size_t i : window.gauges) {
            width = std::max(width, gauges_[i].placed.x + gauges_[i].placed.width);
            height = std::max(height, gauges_[i].placed.y + gauges_[i].placed.height);
        }
        int picture_width = 0, picture_height = 0;
        // With a size_mm of 500 x 250 on a pixel_size of 1000 x 500, a gauge at x = 100 is drawn
        // at pixel 200.
        if (given.kind == surface_kind::virtual_cockpit) {
            // Placed in size_mm units, drawn on a texture of pixel_size.
            if (given.width && given.height) {
                width = *given.width;
                height = *given.height;
            } else if (given.pixel_width) {
                // The height is read on the strength of the width alone, so a layout must give
                // both parts of pixel_size or neither.
                width = *given.pixel_width;
                height = *given.pixel_height;
            } else {
                fail(given.line,
                     "[" + given.section + "]: neither size_mm nor pixel_size; its gauges' extent is used");
            }
            // Without a pixel_size one unit is one pixel.
            picture_width = given.pixel_width.value_or(width);
            picture_height = given.pixel_height.value_or(height);
        } else {
            // The size is taken from the first of these that is there: a full size_mm, its width
            // with the background's proportions, the background's own size, the gauges' extent.
            if (given.width && given.height) {
                width = *given.width;
                height = *given.height;
            } else if (given.width && !background.pixels.empty()) {
                // The height in the background's proportions.
                height = std::max(1, static_cast<int>(std::lround(static_cast<double>(*given.width) *
                                                                  background.height / background.width)));
                width = *given.width;
            } else if (given.width) {
                width = *given.width;
                fail(given.size_line,
                     "[" + given.section +
                         "]: size_mm gives a width alone and the window has no background to take its height "
                         "from; its gauges' extent is used");
            } else if (!background.pixels.empty()) {
                width = background.width;
                height = background.height;
            }
            // In a window units and pixels are the same, so a gauge's box on the picture equals
            // its place.
            picture_width = width;
            picture_height = height;
        }
        window.units_width = width;
        window.units_height = height;
        window.width = picture_width;
        window.height = picture_height;
        if (!background.pixels.empty()) {
            try {
                // A background that already has the right size is moved, which spares a copy in
                // memory.
                window.background = background.width == picture_width && background.height == picture_height
                                        ? std::move(background)
                                        : scaler(background.width, background.height, picture_width,
                                                 picture_height)(background);
            } catch (const std::bad_alloc&) {
                window.background = {};
                // With the bitmap gone, its size must not weigh on the memory estimate any longer.
                window.background_size.reset();
                fail(given.background_line, given.background_key + "=" + quoted_text(given.background) +
                                                ": cannot use the window's background: out of memory while "
                                                "scaling it to " +
                                                size_text(picture_width, picture_height) +
                                                "; the window is drawn plain");
            }
            // Lets lay_out() skip painting the backdrop under a background that covers it fully.
            window.see_through = std::any_of(window.background.pixels.begin(), window.background.pixels.end(),
                                             [](const gauge_render::rgba& c) { return c.a < 255; });
        }

        // The gauges are placed last, as place() and box_if_off_window() need the window's units
        // and pixels.
        for (const std::size_t i : window.gauges) {
            place(gauges_[i], window);
            box_if_off_window(gauges_[i]);
        }
    }
}

// Ends a running gauge that lies wholly outside its window and boxes it with the reason, so that
// it does not run unseen. A gauge already stopped keeps its own reason and just gets the further
// problem. The test is made in the window's units, on the place and not on the rounded box.
void panel::box_if_off_window(placed_gauge& gauge) {
    const panel_window& window = windows_[gauge.window];
    const PIXBOX& b = gauge.placed;
    if (on_window(b, window)) return;
    const std::string where =
        "at (" + std::to_string(b.x) + ", " + std::to_string(b.y) + "), " + std::to_string(b.width) + " x " +
        std::to_string(b.height) + ", it lies wholly off its " +
        (window.given.kind == surface_kind::window ? "window" : "surface") + " of " +
        std::to_string(window.units_width) + " x " + std::to_string(window.units_height);
    if (gauge.stopped.empty()) {
        end_life(gauge);
        gauge.stopped = where;
        // Tells arrange() that the place is what stopped it, so that it can be started again once
        // it is moved onto the window.
        gauge.off_window = true;
    }
    gauge.picture = gauge_box(gauge);
    problems_.push_back({file_, gauge.placement.line, gauge.placement.key + ": " + where});
}

// Works out all that follows from gauge.placed: the box on the picture, the picture of a stopped
// gauge, the scaler and the click zones. It must be called whenever the place or the window's size
// changes. A running gauge is not drawn again here; that is left to the caller or the next frame.
void panel::place(placed_gauge& gauge, const panel_window& window) {
    gauge.box =
        box_on_picture(gauge.placed, window.width, window.height, window.units_width, window.units_height);
    const int width = gauge.box.width, height = gauge.box.height;
    if (!gauge.stopped.empty()) gauge.picture = gauge_box(gauge);
    if (!gauge.module) return;
    // Built for one pair of sizes, face to box, so a new box needs a new one.
    gauge.scale = std::make_unique<scaler>(gauge.face_width, gauge.face_height, width, height);
    gauge.zones.clear();
    for (const MOUSERECT& rect : gauge.module->mouse_rects()) {
        // Only these rectangles become zones, and click() counts the same kind, so that a zone's
        // number means the same in both.
        if (rect.rect_type != MOUSE_RECT_CHILD) continue;
        // The face box in window pixels: every window pixel whose centre
        // falls inside it on the face.
        auto to_window = [](int face_start, int face_length, int offset, int drawn, int face) {
            const double ratio = static_cast<double>(drawn) / face;
            // A face of 100 drawn 50 wide has a ratio of 0.5: a zone from 10 to 15 gets ceil(4.5)
            // = 5 as its first pixel and ceil(7) = 7 as its end, so pixels 5 and 6, whose centres
            // fall at 11 and 13 on the face. A zone too thin to hold a centre comes out with no
            // width.
            const int first = static_cast<int>(std::ceil(face_start * ratio - 0.5));
            const int end = static_cast<int>(std::ceil((face_start + face_length) * ratio - 0.5));
            return std::pair{offset + first, end - first};
        };
        const auto [x, w] = to_window(rect.box.x, rect.box.width, gauge.box.x, width, gauge.face_width);
        const auto [y, h] = to_window(rect.box.y, rect.box.height, gauge.box.y, height, gauge.face_height);
        gauge.zones.push_back({.box = {x, y, w, h},
                               .cursor = rect.cursor,
                               .face_box = rect.box,
                               .mouse_flags = rect.mouse_flags});
    }
}

// Gauges that are stopped already are passed over, as their end has been dealt with.
panel::~panel() {
    for (placed_gauge& gauge : gauges_)
        if (gauge.stopped.empty()) end_life(gauge);
    gauges_.clear();  // unloads the modules, before the host goes
}

// Calls the module's closing routines: kill(), then module_deinit() where it has one. It neither
// unloads the module nor marks the gauge as stopped when all goes well, so the caller must do one
// of these, or the gauge would be run or ended again. The gauge must have a module.
void panel::end_life(placed_gauge& gauge) {
    try {
        gauge.module->kill();
        if (gauge.module->linkage().module_deinit != nullptr) gauge.module->module_deinit();
    } catch (const gauge_host::call_error& error) {
        // A fault in kill() skips module_deinit(). The gauge is then marked as stopped here, so
        // callers look at `stopped` again before writing their own reason.
        stop(gauge, std::string("at its end: ") + error.what());
    }
}

// Loads the module of one gauge line and starts it. Each way out adds one gauge at the end of
// gauges_, either running, or stopped by a fault, or a box with the reason; load_again() and
// add_gauge() pick it up from there. It is not yet placed on its window's picture.
void panel::load(const gauge_placement& placement, std::size_t window, const std::vector<search_root>& roots,
                 const std::string& panel_file) {
    // A gauge that cannot run stands as a box where it would be: a problem,
    // or a note when it is a kind of gauge this bench does not run. It keeps
    // the module file found, which is watched for the next build.
    fs::path found_file;
    auto box_in_place = [&](const std::string& message, bool note) {
        problems_.push_back({panel_file, placement.line, placement.key + ": " + message, note});
        placed_gauge box;
        box.placement = placement;
        box.window = window;
        // The face's size is unknown, so the line's stands in: neither given makes 100 x 100, a
        // width of 60 alone makes a square of 60, and a height of 40 alone makes 100 x 40.
        box.face_width = placement.width.value_or(placeholder_size);
        box.face_height = placement.height.value_or(placement.width ? box.face_width : placeholder_size);
        box.placed = {placement.x, placement.y, box.face_width, box.face_height};
        box.stopped = message;
        box.not_run = note;
        // Still empty when no file was found; filled in from the moment the search succeeds, as
        // the lambda sees found_file by reference.
        box.file = found_file;
        gauges_.push_back(std::move(box));
    };
    auto fail = [&](const std::string& message) { box_in_place(message, false); };
    if (placement.html) return box_in_place("an HTML gauge, not run by this bench", true);
    placed_gauge gauge;
    gauge.placement = placement;
    gauge.window = window;
    const module_lookup found = find_module(placement.module, roots);
    if (!found.file) {
        fail("unknown module '" + quoted_text(placement.module) + "': " + found.reason);
        // Has missing_module_folders() list where the file may turn up, and load_arrived() look
        // for it again.
        gauges_.back().module_missing = true;
        return;
    }
    // Both are set: the gauge needs the path if it runs, the lambda if it becomes a box after all.
    gauge.file = found_file = *found.file;
    if (found.kind == module_kind::xml_gauge)
        return box_in_place("an XML gauge, not run by this bench (" + utf8_text(gauge.file) + ")", true);
    try {
        gauge.module =
            std::make_unique<gauge_host::gauge_module>(gauge_host::gauge_module::load(host_, gauge.file));
    } catch (const gauge_host::module_error& failure) {
        return fail("module '" + quoted_text(placement.module) + "' fails to load: " + failure.what());
    } catch (const std::bad_alloc&) {
        return fail("out of memory while loading module '" + quoted_text(placement.module) + "'");
    }
    // Names are compared without regard to case, here and where build() matches old gauges to
    // lines.
    if (lowered(gauge.module->name()) != lowered(placement.gauge)) {
        // Copied while the module is still loaded, as the message is put together after it has
        // gone.
        const std::string held = gauge.module->name();
        // None of its start routines has run yet, so it is let go without end_life().
        gauge.module.reset();
        return fail("unknown gauge '" + quoted_text(placement.gauge) + "': module '" +
                    quoted_text(placement.module) + "' holds only the gauge '" + quoted_text(held) + "'");
    }
    gauge.bitmaps = gauge_render::bitmap_store::of(*gauge.module);
    // What it is like to draw it, before it joins the panel (drawing reads
    // its records and bitmaps and calls no routine of it).
    try {
        // A trial drawing with needles and icons at 0. It gives the face's size and shows that the
        // records and bitmaps can be drawn at all, so that a gauge that cannot is refused before
        // its first routine is called.
        const gauge_render::image face = gauge_render::draw(*gauge.module, gauge.bitmaps, [&] {
            gauge_render::element_values zero;
            for (ELEMENT_HEADER* element : gauge.module->elements())
                if (element->element_type == ELEMENT_TYPE_NEEDLE ||
                    element->element_type == ELEMENT_TYPE_ICON)
                    zero[element] = 0.0;
            return zero;
        }());
        gauge.face_width = face.width;
        gauge.face_height = face.height;
        // Remembered by file as well, so that face_of() need not load the module again to answer
        // for the budget.
        gauge.face = faces_[gauge.file] = face_in(*gauge.module, gauge.bitmaps);
    } catch (const std::bad_alloc&) {
        gauge.module.reset();
        return fail("out of memory while drawing the face of gauge '" + quoted_text(placement.gauge) + "'");
    } catch (const std::exception& failure) {
        gauge.module.reset();
        return fail("gauge '" + quoted_text(placement.gauge) + "' cannot be drawn: " + failure.what());
    }
    gauge.placed = placed_box(placement, gauge.face_width, gauge.face_height);
    if (const char* tooltip = gauge.module->tooltip()) gauge.tooltip = tooltip;
    // It joins the list before its routines run, because take_calls() below may search for
    // variables again, and that search goes through gauges_. `loaded` refers to it in its final
    // place, as `gauge` has been moved from.
    gauges_.push_back(std::move(gauge));
    placed_gauge& loaded = gauges_.back();
    // Calls left over from another gauge would otherwise be logged under this one's name.
    host_.clear_calls();
    // Names the routine being called, for the message if it fails.
    const char* stage = "at module_init";
    try {
        if (loaded.module->linkage().module_init != nullptr) loaded.module->module_init();
        stage = "at PANEL_SERVICE_PRE_INITIALIZE";
        loaded.module->initialize();
    } catch (const gauge_host::call_error& error) {
        stop(loaded, std::string(stage) + ": " + error.what());
    }
    // Done after a fault too, so that the log shows what the module had asked for up to then.
    take_calls(loaded);
}

// Marks a gauge as stopped by a fault, turns its picture into a box and reports the problem. The
// module stays loaded but is not called again by frame() or click(); `faulted` tells this apart
// from a gauge that was ended on purpose.
void panel::stop(placed_gauge& gauge, const std::string& what) {
    gauge.stopped = what;
    gauge.faulted = true;
    gauge.values.clear();
    try {
        // While a gauge is being loaded it has no box yet; place() then makes the picture later.
        if (gauge.box.width > 0) gauge.picture = gauge_box(gauge);
    } catch (const std::bad_alloc&) {
        gauge.picture = {};  // no box where there is no memory for one
    }
    // Made after gauge.stopped is set, as the text is taken from it.
    problem found{file_, gauge.placement.line, stop_problem_text(gauge)};
    problems_.push_back(found);
    if (problem_listener_) problem_listener_(found);
}

// Whether a gauge of the panel is known to use the token. set_variable() refuses other tokens, so
// that a mistyped one is noticed instead of being set without effect.
bool panel::reads(ID32 token) const {
    return std::any_of(variables_.begin(), variables_.end(),
                       [token](const host_variable& v) { return v.token == token; });
}

void panel::set_variable(ID32 token, double value) {
    if (!reads(token))
        throw request_error(404, "no gauge of this panel reads token " + std::to_string(token));
    host_.set(token, value);
}

namespace {

// The window's background in `light`, kept beside the one by day.
void light_background(panel_window& window, gauge_render::lighting light) {
    // Emptied first: by day and in a plain window it stays empty, and lay_out() takes an empty one
    // to mean that the daylight bitmap is to be used.
    window.background_lit = {};
    if (light == gauge_render::lighting::day || window.background.pixels.empty()) return;
    // Made from the daylight bitmap each time, so that changing from one light to another does not
    // darken what was dark already.
    window.background_lit = window.background;
    const gauge_render::light_factors factors = gauge_render::light_for(light, 0);
    for (gauge_render::rgba& c : window.background_lit.pixels) c = gauge_render::lit(c, factors);
}

// Refuses a place the panel could not hold, before anything is changed. Negative positions are
// allowed, as a gauge may hang over the left or top edge; a size of 0 is not.
void check_place(const PIXBOX& placed) {
    if (placed.x < -max_panel_extent || placed.x > max_panel_extent || placed.y < -max_panel_extent ||
        placed.y > max_panel_extent)
        throw request_error(400, "x and y are whole numbers from " + std::to_string(-max_panel_extent) +
                                     " to " + std::to_string(max_panel_extent));
    if (placed.width < 1 || placed.width > max_panel_extent || placed.height < 1 ||
        placed.height > max_panel_extent)
        throw request_error(
            400, "a width or height is a whole number from 1 to " + std::to_string(max_panel_extent));
}

}  // namespace

// What the panel is reckoned to take now: the windows with their backgrounds, and the gauges with
// their faces. A gauge without a module counts as a box at its size, and one taken away does not
// count.
std::uint64_t panel::memory_estimate() const {
    std::uint64_t total = 0;
    for (const panel_window& window : windows_)
        total += window_bytes(window.width, window.height, window.background_size);
    for (const placed_gauge& gauge : gauges_)
        if (!gauge.removed)
            total += gauge_bytes(gauge.module ? gauge.face : std::nullopt, gauge.box.width, gauge.box.height);
    return total;
}

// The face of a module, loaded once to learn it and unloaded again when `loaded` goes. The answer
// is remembered, also when it is "none", so that a module that fails is not tried again for each
// of its lines. build() and over_budget() forget it when the file is new.
std::optional<gauge_face> panel::face_of(const fs::path& module) {
    if (const auto known = faces_.find(module); known != faces_.end()) return known->second;
    std::optional<gauge_face> face;
    try {
        const gauge_host::gauge_module loaded = gauge_host::gauge_module::load(host_, module);
        face = face_in(loaded, gauge_render::bitmap_store::of(loaded));
    } catch (const std::bad_alloc&) {
        // Passed on and not remembered: running out of memory says nothing about the module.
        throw;
    } catch (const std::exception&) {
        // It does not load: its gauges will be boxes, which say why.
    }
    faces_[module] = face;
    return face;
}

// Weighs a new or changed module against the budget before it is loaded to run. Returns the gauges
// that must not be loaded, having written a problem for each; an empty list means go ahead. With
// `whole_module` they are refused all together, otherwise just as many as needed.
std::vector<std::size_t> panel::over_budget(const fs::path& module, const std::vector<std::size_t>& gauges,
                                            bool whole_module) {
    // Forgotten even without a budget, since the file has changed and a later question must not
    // get the old answer.
    faces_.erase(module);
    if (budget_ == no_memory_budget || gauges.empty()) return {};
    std::optional<gauge_face> face;
    try {
        // Probed in a process of its own, where that is done, before face_of() loads it into this
        // one.
        gauge_host::probe_modules({module});
        face = face_of(module);
    } catch (const std::bad_alloc&) {
        // Loading it to run says so.
    }
    if (!face) return {};  // it will be a box saying why
    // What one gauge takes now and would take with the new face, and the box it would have.
    struct need {
        std::size_t gauge;
        std::uint64_t before, after;
        PIXBOX box;
    };
    std::vector<need> needs;
    std::uint64_t total = memory_estimate();
    for (const std::size_t i : gauges) {
        const placed_gauge& gauge = gauges_[i];
        const panel_window& window = windows_[gauge.window];
        // Placed as load_again places it.
        const PIXBOX placed = face->width == gauge.face_width && face->height == gauge.face_height
                                  ? gauge.placed
                                  : placed_box(gauge.placement, face->width, face->height);
        const PIXBOX box =
            box_on_picture(placed, window.width, window.height, window.units_width, window.units_height);
        const std::uint64_t before =
            gauge_bytes(gauge.module ? gauge.face : std::nullopt, gauge.box.width, gauge.box.height);
        needs.push_back({i, before, gauge_bytes(face, box.width, box.height), box});
        // Keeps a running total of the panel as it would be with all the new faces. The old share
        // is taken off first, so the unsigned sum stays above zero.
        total = total - before + needs.back().after;
    }
    if (total <= budget_) return {};
    // The greatest growth comes first. It compares after - before of each, written as sums because
    // the numbers are unsigned: for a going from 10 to 30 and b from 50 to 40, 30 + 50 > 40 + 10
    // holds, while 40 - 50 would wrap round to a huge growth.
    std::stable_sort(needs.begin(), needs.end(),
                     [](const need& a, const need& b) { return a.after + b.before > b.after + a.before; });
    std::vector<std::size_t> out;
    const std::string budget = megabytes_text(budget_);
    for (const need& n : needs) {
        // Stops as soon as the rest fits, so no more gauges are left out than this order calls
        // for.
        if (!whole_module && total <= budget_) break;
        // Leaving out a gauge that would take no more than it does now frees nothing.
        if (!whole_module && n.after <= n.before) continue;
        total = total + n.before - n.after;
        out.push_back(n.gauge);
        placed_gauge& gauge = gauges_[n.gauge];
        // A gauge that runs keeps its present build; one that does not becomes or stays a box. The
        // wording and the clean-up below depend on this.
        const bool runs = gauge.module && gauge.stopped.empty();
        const std::string need_text = "its picture of " + size_text(n.box.width, n.box.height) +
                                      ", drawn from a face of " + size_text(face->width, face->height) +
                                      ", would take " + megabytes_text(n.after) +
                                      ", past the panel's memory budget of " + budget + " (--memory MB)";
        const std::string key = gauge.placement.key + ": ";
        // For a running gauge just the earlier budget problem is replaced, as its other problems
        // still hold. For a box all its old problems go, since this reason takes their place.
        std::erase_if(problems_, [&](const problem& p) {
            return p.file == file_ && p.line == gauge.placement.line && p.message.starts_with(key) &&
                   (!runs || p.message.find("past the panel's memory budget") != std::string::npos);
        });
        problems_.push_back(
            {file_, gauge.placement.line,
             key + need_text +
                 (runs ? "; the new build is not loaded, the build before runs on" : "; it is left out")});
        if (!runs) {
            // A box saying why, its module file watched for the next build.
            gauge.stopped = need_text;
            // The file is here now, so load_arrived() need not look for it; with gauge.file set,
            // reload_modules() takes the gauge up when a new build is written.
            gauge.module_missing = false;
            gauge.file = module;
            if (gauge.box.width > 0) gauge.picture = gauge_box(gauge);
        }
    }
    return out;
}

// Refuses a change that would take the panel past its budget. `before` is what the changed part
// takes now, `after` what it would take. A change that needs no more than now is let through, so a
// panel that is already over can still be made smaller.
void panel::check_room(std::uint64_t before, std::uint64_t after, const std::string& what) const {
    if (budget_ == no_memory_budget || after <= before) return;
    const std::uint64_t now = memory_estimate();
    // With a budget of 100, an estimate of 90, and a part going from 20 to 35, the rest is 70 and
    // 70 + 35 = 105 is refused. The test keeps the unsigned difference from wrapping round.
    const std::uint64_t rest = now > before ? now - before : 0;
    if (rest + after <= budget_) return;
    throw request_error(409, what + " would take " + megabytes_text(after) +
                                 ", past the panel's memory budget of " + megabytes_text(budget_) +
                                 " (--memory MB) with the " + megabytes_text(rest) +
                                 " the rest of the panel takes");
}

// Records that memory ran out and throws, so it does not return. A caller must have put things
// back first, as nothing after the call is run.
void panel::out_of_memory(int line, const std::string& making, const std::string& undone) {
    const problem found{file_, line, "out of memory while making " + making + "; " + undone};
    problems_.push_back(found);
    if (problem_listener_) problem_listener_(found);
    throw request_error(503, found.message);
}

// Gives up on a window whose picture cannot be made: its gauges are ended, their pictures and its
// bitmaps let go, and it stays in the list so that the numbers and indices of the others hold.
void panel::leave_out(panel_window& window, const std::string& why) {
    for (const std::size_t i : window.gauges) {
        placed_gauge& gauge = gauges_[i];
        if (gauge.module && gauge.stopped.empty()) end_life(gauge);
        // Asked again, because end_life() may have written a fault of its own.
        if (gauge.stopped.empty()) gauge.stopped = "its window is left out: " + why;
        gauge.picture = {};
        gauge.drawing = {};
    }
    // 1 and not 0, since box_on_picture() divides by the units.
    window.units_width = window.units_height = window.width = window.height = 1;
    window.background = window.background_lit = {};
    window.background_size.reset();
    window.picture = blank_window(1, 1);
    // Together with the step in version this marks the small picture as new.
    window.changed = {{0, 0, 1, 1}};
    ++window.version;
    const problem found{
        file_, window.given.line,
        "[" + window.given.section + "]: " + why + "; it is left out, empty, with its gauges"};
    problems_.push_back(found);
    if (problem_listener_) problem_listener_(found);
}

// Moves or resizes a gauge, `placed` being in its window's units. What is wrong with the request
// is thrown before anything changes: an unknown gauge, a place out of range, no room in the
// budget. If memory runs out later, the gauge goes back to its old place.
void panel::arrange(std::size_t index, PIXBOX placed) {
    if (index >= gauges_.size()) throw request_error(404, "no gauge " + std::to_string(index));
    check_place(placed);
    placed_gauge& gauge = gauges_[index];
    panel_window& window = windows_[gauge.window];
    // The old box shows whether the size on the picture changes, and the old place is needed to
    // undo the move.
    const PIXBOX before = gauge.box, was = gauge.placed;
    const PIXBOX box =
        box_on_picture(placed, window.width, window.height, window.units_width, window.units_height);
    const std::optional<gauge_face> face = gauge.module ? gauge.face : std::nullopt;
    const std::string what = gauge.placement.key + " at " + size_text(placed.width, placed.height) +
                             ": its picture of " + size_text(box.width, box.height);
    check_room(gauge_bytes(face, before.width, before.height), gauge_bytes(face, box.width, box.height),
               what);
    try {
        gauge.placed = placed;
        place(gauge, window);
        if (gauge.off_window && !gauge.faulted && on_window(placed, window)) {
            // On its window at last: started as a fresh start would start it,
            // drawn at the next frame.
            load_again(index);
            find_variables_again();
            lay_out(window, {{0, 0, window.width, window.height}});
            return;
        }
        if (gauge.module && gauge.stopped.empty() && !on_window(placed, window)) {
            // Wholly off its window (an undo takes a gauge brought onto it
            // back): boxed as a fresh start would box it, and started afresh
            // when it is brought back on.
            box_if_off_window(gauge);
            lay_out(window, {{0, 0, window.width, window.height}});
            return;
        }
        // A gauge scaled to another size is drawn again at its next frame.
        if (gauge.module && gauge.stopped.empty() &&
            (before.width != gauge.box.width || before.height != gauge.box.height))
            gauge.picture = (*gauge.scale)(
                gauge.drawing.draw(*gauge.module, gauge.bitmaps, gauge.values, nullptr, light_));
        // The whole window is handed over, since both the old and the new place may have changed.
        // lay_out() compares the pictures and marks nothing if they come out alike.
        lay_out(window, {{0, 0, window.width, window.height}});
    } catch (const std::bad_alloc&) {
        // Back where it was, drawn again at the next frame.
        placed_gauge& now = gauges_[index];
        // Let go first, so that there is memory for the scaler that place() makes.
        now.picture = {};
        now.placed = was;
        place(now, window);
        redraw_next_ = true;
        out_of_memory(now.placement.line, what, "not placed");
    }
}

// Adds a gauge to a window of the running panel, at its face's size, and returns its index. When
// it cannot be loaded or there is no memory, the lists are put back as they were and the reason is
// thrown. A module that loads but faults while starting is added all the same, stopped, as it
// would be from the file.
std::size_t panel::add_gauge(int window_number, const std::string& module, const std::string& name, int x,
                             int y) {
    const auto window = std::find_if(windows_.begin(), windows_.end(),
                                     [&](const panel_window& w) { return w.number == window_number; });
    if (window == windows_.end()) throw request_error(404, "no window " + std::to_string(window_number));
    // The position alone is checked; the size is not known before the face is.
    check_place({x, y, 1, 1});
    try {
        // Called for its refusal only: names that could not be written to a panel line are turned
        // away now and not when the file is saved.
        gauge_line_text({.module = module, .gauge = name, .x = x, .y = y});
    } catch (const save_error& error) {
        throw request_error(400, error.what());
    }
    // The next gaugeNN of the window.
    int next = 0;
    for (const std::size_t i : window->gauges) {
        const std::string& key = gauges_[i].placement.key;
        // At most four digits are read, which also keeps stoi() within an int. With gauge00,
        // gauge01 and gauge07 in the window the new one is gauge08; a gap is not filled.
        if (key.size() > 5 && lowered(key.substr(0, 5)) == "gauge" &&
            key.find_first_not_of("0123456789", 5) == std::string::npos && key.size() <= 9)
            next = std::max(next, std::stoi(key.substr(5)) + 1);
    }
    char key[16];
    std::snprintf(key, sizeof key, "gauge%02d", next);
    const std::string what = std::string(key) + "=" + module + "!" + name;
    // What it takes at its face's size, its module loaded once to learn it,
    // before it is loaded to run.
    if (const module_lookup found = find_module(module, roots_);
        budget_ != no_memory_budget && found.file && found.kind != module_kind::xml_gauge) {
        std::optional<gauge_face> face;
        try {
            face = face_of(*found.file);
        } catch (const std::bad_alloc&) {
            out_of_memory(0, what + "'s face", "not added");
        }
        // Without a face the module does not load, and load() below finds out why.
        if (face)
            check_room(0, gauge_bytes(face, face->width, face->height),
                       what + ": its picture of " + size_text(face->width, face->height));
    }
    const std::size_t w = static_cast<std::size_t>(window - windows_.begin());
    // load() may add problems for a gauge that is then refused; the list is cut back to this
    // length.
    const std::size_t problems_before = problems_.size();
    load({.key = key, .module = module, .gauge = name, .x = x, .y = y}, w, roots_, file_);
    placed_gauge& added = gauges_.back();
    if (!added.module) {
        // Not found, not loaded, not that gauge: as if never asked.
        const std::string why = added.stopped;
        problems_.resize(problems_before);
        gauges_.pop_back();
        // Told apart by the beginning of load()'s text: a lack of memory is reported as such,
        // anything else as not found.
        if (why.starts_with("out of memory")) out_of_memory(0, what, "not added");
        throw request_error(404, why);
    }
    const std::size_t index = gauges_.size() - 1;
    // placed_in_file is left empty, by which edits() knows that the gauge needs a new line in the
    // file.
    window->gauges.push_back(index);
    try {
        place(added, *window);
        lay_out(*window, {{0, 0, window->width, window->height}});
    } catch (const std::bad_alloc&) {
        // Undone in the reverse order: the gauge ended, its index taken from the window, then the
        // gauge itself dropped.
        if (added.stopped.empty()) end_life(added);
        window->gauges.pop_back();
        gauges_.pop_back();
        redraw_next_ = true;
        out_of_memory(0, what + "'s picture", "not added");
    }
    return index;
}

// Changes the size_mm of a window or surface, checking the budget first and going back to the old
// size if memory runs out.
void panel::resize_window(int window_number, int width, int height) {
    const auto window = std::find_if(windows_.begin(), windows_.end(),
                                     [&](const panel_window& w) { return w.number == window_number; });
    if (window == windows_.end()) throw request_error(404, "no window " + std::to_string(window_number));
    if (width < 1 || width > max_panel_extent || height < 1 || height > max_panel_extent)
        throw request_error(400,
                            "size_mm wants a width and height from 1 to " + std::to_string(max_panel_extent));
    // Its picture and its gauges' at the new size, against the budget: a
    // window's picture takes the size; a surface's gauges are placed in the
    // new units on the same texture.
    const bool surface = window->given.kind != surface_kind::window;
    const int picture_width = surface ? window->width : width,
              picture_height = surface ? window->height : height;
    std::uint64_t before = window_bytes(window->width, window->height, window->background_size);
    std::uint64_t after = window_bytes(picture_width, picture_height, window->background_size);
    // The boxes are worked out as size_window() will have them, from the same places on the new
    // units and picture.
    for (const std::size_t i : window->gauges) {
        const placed_gauge& gauge = gauges_[i];
        const std::optional<gauge_face> face = gauge.module ? gauge.face : std::nullopt;
        const PIXBOX box = box_on_picture(gauge.placed, picture_width, picture_height, width, height);
        before += gauge_bytes(face, gauge.box.width, gauge.box.height);
        after += gauge_bytes(face, box.width, box.height);
    }
    const std::string what = "[" + window->given.section + "] at size_mm=" + std::to_string(width) + "," +
                             std::to_string(height) + ": its picture of " +
                             size_text(picture_width, picture_height);
    check_room(before, after, what);
    // Kept apart from the units, because the file may give no size at all, and size_window()
    // writes one in even when it restores the old size.
    const std::optional<int> given_width = window->given.width, given_height = window->given.height;
    const int units_width = window->units_width, units_height = window->units_height;
    try {
        size_window(*window, width, height);
    } catch (const std::bad_alloc&) {
        // What it made let go, back at the size it had.
        window->picture = window->background_lit = {};
        try {
            size_window(*window, units_width, units_height);
        } catch (const std::bad_alloc&) {
            // The window is left without a picture; the next frame sees that and makes one.
            window->picture = {};
        }
        // Put back after the second call, which has set them to the units. Otherwise edits() would
        // report a size that nobody asked for.
        window->given.width = given_width;
        window->given.height = given_height;
        redraw_next_ = true;
        out_of_memory(window->given.line, what, "not resized");
    }
}

// Sets the new size and makes all that hangs on it: background, boxes, scalers, pictures. It may
// throw std::bad_alloc part of the way through, and resize_window() then calls it again with the
// old size.
void panel::size_window(panel_window& window, int width, int height) {
    const bool is_window = window.given.kind == surface_kind::window;
    // The background at the new size, read again (it was readable before),
    // made before anything changes.
    gauge_render::image background;
    bool plain = false;
    if (is_window && !window.background.pixels.empty()) {
        try {
            // Read from the file and not scaled from the bitmap in hand, which may have been
            // scaled already and would lose more with each change.
            const gauge_render::image read = read_background(folder_, window.given.background);
            background = scaler(read.width, read.height, width, height)(read);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // The file has gone or changed since it was first read, so the window is drawn plain.
            plain = true;
        }
    }
    window.given.width = width;
    window.given.height = height;
    window.units_width = width;
    window.units_height = height;
    // A surface keeps its texture and just gets other units, so its background and picture are
    // left at their size.
    if (is_window) {
        window.width = width;
        window.height = height;
        if (!window.background.pixels.empty()) {
            // Empty when the file could no longer be read, which is how a window is marked as
            // plain.
            window.background = std::move(background);
            if (plain) window.background_size.reset();
            window.see_through = std::any_of(window.background.pixels.begin(), window.background.pixels.end(),
                                             [](const gauge_render::rgba& c) { return c.a < 255; });
            light_background(window, light_);
        }
        window.picture = {};  // a new picture, of the new size
    }
    for (const std::size_t i : window.gauges) {
        placed_gauge& gauge = gauges_[i];
        const PIXBOX before = gauge.box;
        place(gauge, window);
        // Without values the gauge has not had a frame yet, and the first one draws it. In a
        // window a unit is a pixel, so boxes keep their size and this matters for surfaces alone.
        if (gauge.module && gauge.stopped.empty() && !gauge.values.empty() &&
            (before.width != gauge.box.width || before.height != gauge.box.height))
            gauge.picture = (*gauge.scale)(
                gauge.drawing.draw(*gauge.module, gauge.bitmaps, gauge.values, nullptr, light_));
    }
    lay_out(window, {{0, 0, window.width, window.height}});
}

// Sets where a window lies on the screen, as fractions of it. Both pairs are checked before either
// is stored, and nothing is drawn again, since the window's own picture does not depend on them.
void panel::place_window(int window_number, std::array<double, 2> pos, std::array<double, 2> size) {
    const auto window = std::find_if(windows_.begin(), windows_.end(),
                                     [&](const panel_window& w) { return w.number == window_number; });
    if (window == windows_.end()) throw request_error(404, "no window " + std::to_string(window_number));
    if (window->given.kind != surface_kind::window)
        throw request_error(409, "a virtual-cockpit surface has no place on the screen");
    for (const double p : pos)
        if (!(p >= -1.0 && p <= 2.0))
            throw request_error(400, "window_pos wants fractions of the screen from -1 to 2");
    for (const double s : size)
        if (!(s > 0.0 && s <= 4.0))
            throw request_error(400, "window_size wants fractions of the screen more than 0 and at most 4");
    window->given.window_pos = pos;
    window->given.window_size = size;
}

// Takes away a gauge that add_gauge() brought in. It is flagged and not erased, because windows
// and callers hold indices that would shift.
void panel::remove_added(std::size_t index) {
    if (index >= gauges_.size() || gauges_[index].placed_in_file || gauges_[index].removed)
        throw request_error(409, "only a gauge added since the file was read is taken away");
    placed_gauge& gauge = gauges_[index];
    panel_window& window = windows_[gauge.window];
    if (gauge.stopped.empty()) end_life(gauge);
    // A reason in `stopped` is what keeps frame() from running it.
    gauge.stopped = "taken away";
    gauge.removed = true;
    // Out of its window's list it is neither laid out nor clicked.
    window.gauges.erase(std::remove(window.gauges.begin(), window.gauges.end(), index), window.gauges.end());
    lay_out(window, {{0, 0, window.width, window.height}});
    find_variables_again();
}

// The modules that could be added, with the name and face size of each. Making the list loads
// every candidate once, so it is made at the first call and handed out again after that.
const std::vector<panel::module_entry>& panel::available_modules() {
    if (available_) return *available_;
    available_.emplace();
    std::set<std::string> seen;
    for (const search_root& root : roots_) {
        std::vector<fs::path> files;
        std::error_code error;
        // With an error code in place of exceptions, a root that is missing or cannot be read ends
        // this loop and the search goes on with the next. Folders inside a root are not entered.
        for (fs::directory_iterator entry(root.folder, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string extension = lowered(utf8_text(entry->path().extension()));
            const auto& kinds = module_extensions();
            if (std::find(kinds.begin(), kinds.end(), extension) != kinds.end() &&
                entry->is_regular_file(error))
                files.push_back(entry->path());
        }
        // A folder gives its entries in no set order; sorting makes the list the same each time.
        std::sort(files.begin(), files.end());
        gauge_host::probe_modules(files);
        for (const fs::path& file : files) {
            const std::string module = utf8_text(file.stem());
            // A module found earlier in the search stands for this one, as it does for a gauge line.
            if (!seen.insert(lowered(module)).second) continue;
            try {
                gauge_host::gauge_module loaded = gauge_host::gauge_module::load(host_, file);
                const gauge_render::bitmap_store bitmaps = gauge_render::bitmap_store::of(loaded);
                // The first element's bitmap gives the face's size, as in face_in().
                const dib::bitmap& face = bitmaps.get(loaded.elements().front()->resource_id);
                available_->push_back({module, loaded.name(), face.width, face.height});
            } catch (const std::exception&) {
                // Not a module this bench loads: not offered.
            }
        }
    }
    return *available_;
}

// What differs between the panel as it stands and the file as last read or saved: changed window
// settings, moved or resized gauges, and added ones. Taken-away gauges do not appear, as they had
// no line.
panel_edits panel::edits() const {
    panel_edits edits;
    // A fraction of the screen as the file is given it: at most four decimals.
    auto fractions = [](const std::array<double, 2>& pair) {
        // 0.5 is printed as "0.5000" and cut to "0.5", 1.0 is cut to "1." and then "1". The zeros
        // stop at the point, so those before it are left alone. A tiny negative number comes out
        // as "-0" and is written "0".
        std::vector<std::string> out;
        for (const double value : pair) {
            char text[32];
            std::snprintf(text, sizeof text, "%.4f", value);
            std::string number = text;
            while (number.back() == '0') number.pop_back();
            if (number.back() == '.') number.pop_back();
            out.push_back(number == "-0" ? "0" : number);
        }
        return out;
    };
    for (const panel_window& window : windows_) {
        // Both numbers are read here although one differing is enough; that holds because
        // size_window() sets width and height together.
        if (window.given.width != window.width_in_file || window.given.height != window.height_in_file)
            edits.windows.push_back(
                {window.given.line,
                 "size_mm",
                 {std::to_string(*window.given.width), std::to_string(*window.given.height)}});
        if (window.given.window_pos && window.given.window_pos != window.window_pos_in_file)
            edits.windows.push_back({window.given.line, "window_pos", fractions(*window.given.window_pos)});
        if (window.given.window_size && window.given.window_size != window.window_size_in_file)
            edits.windows.push_back({window.given.line, "window_size", fractions(*window.given.window_size)});
    }
    for (const placed_gauge& gauge : gauges_) {
        if (gauge.removed) continue;
        const PIXBOX& p = gauge.placed;
        // A new line gets its size in full, as there is none in the file to leave it out of.
        if (!gauge.placed_in_file) {
            edits.added.push_back({.section_line = windows_[gauge.window].given.line,
                                   .key = gauge.placement.key,
                                   .module = gauge.placement.module,
                                   .gauge = gauge.placement.gauge,
                                   .x = p.x,
                                   .y = p.y,
                                   .width = p.width,
                                   .height = p.height});
            continue;
        }
        const PIXBOX& was = *gauge.placed_in_file;
        if (p.x == was.x && p.y == was.y && p.width == was.width && p.height == was.height) continue;
        // A size the line leaves out stays out while it is the one the line gives.
        const bool resized = p.width != was.width || p.height != was.height;
        // For a line that gives a position alone, a gauge that was just moved yields no width and
        // height here; once it is resized both are written.
        edits.gauges.push_back(
            {.line = gauge.placement.line,
             .key = gauge.placement.key,
             .x = p.x,
             .y = p.y,
             .width = resized || gauge.placement.width ? std::optional(p.width) : std::nullopt,
             .height = resized || gauge.placement.height ? std::optional(p.height) : std::nullopt});
    }
    return edits;
}

// The panel line of a gauge as saving would write it now, for showing. An added gauge takes it
// from its edit, one without a source line has it put together, and the others have their edit
// applied to the file's bytes and the line cut out of the result.
std::string panel::line_as_written(std::size_t index) const {
    const placed_gauge& gauge = gauges_.at(index);
    panel_edits all = edits();
    if (!gauge.placed_in_file) {
        for (const added_gauge_line& added : all.added)
            if (added.key == gauge.placement.key && added.section_line == windows_[gauge.window].given.line)
                return added.key + "=" + gauge_line_text(added);
    }
    // Without the file's bytes or a line number there is nothing to edit, so the line is made from
    // the gauge and its parameter.
    if (source_bytes_.empty() || gauge.placement.line < 1) {
        const PIXBOX& p = gauge.placed;
        return gauge.placement.key + "=" +
               gauge_line_text({.module = gauge.placement.module,
                                .gauge = gauge.placement.gauge,
                                .x = p.x,
                                .y = p.y,
                                .width = p.width,
                                .height = p.height}) +
               (gauge.placement.parameter.empty() ? "" : ", " + gauge.placement.parameter);
    }
    // Only this gauge's edit goes in: with added lines among the edits the text would shift and
    // the line number would point elsewhere.
    panel_edits one;
    for (const gauge_edit& edit : all.gauges)
        if (edit.line == gauge.placement.line) one.gauges.push_back(edit);
    const std::string text = decode_text(edit_panel_text(source_bytes_, one)).text;
    std::size_t start = 0;
    for (int line = 1; line < gauge.placement.line && start != std::string::npos; ++line) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return "";
    // On a last line without a line end the length comes out huge, and substr() then takes what is
    // left.
    std::string line = text.substr(start, text.find('\n', start) - start);
    // Files with Windows line ends leave a carriage return before the cut.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Called with the bytes that were written: makes the panel as it stands the new baseline, after
// which edits() has nothing to report for the gauges and windows matched here.
void panel::saved(const std::string& bytes) {
    // The lines as they are now: an added gauge has its line, a line moved
    // down by one added above it its new number.
    const panel_layout now = parse_panel_text(bytes, file_);
    // Windows and gauges are paired by their position in the file, and the shorter list sets the
    // end.
    for (std::size_t w = 0; w < windows_.size() && w < now.windows.size(); ++w) {
        const auto& read = now.windows[w].gauges;
        const auto& held = windows_[w].gauges;
        for (std::size_t k = 0; k < held.size() && k < read.size(); ++k) {
            placed_gauge& gauge = gauges_[held[k]];
            // A pair whose keys differ is not the same gauge, so its line number and baseline are
            // left alone.
            if (lowered(read[k].key) != lowered(gauge.placement.key)) continue;
            gauge.placement.line = read[k].line;
            gauge.placement.width = read[k].width;
            gauge.placement.height = read[k].height;
            // For an added gauge this is the step that makes it one of the file's: from now on a
            // move is an edit of its line and not another new line.
            gauge.placed_in_file = gauge.placed;
        }
    }
    for (panel_window& window : windows_) {
        window.window_pos_in_file = window.given.window_pos;
        window.window_size_in_file = window.given.window_size;
        window.width_in_file = window.given.width;
        window.height_in_file = window.given.height;
    }
    // Must change along with the line numbers above, which count lines in these bytes.
    source_bytes_ = bytes;
}

void panel::light_backgrounds() {
    for (panel_window& window : windows_) light_background(window, light_);
}

// Changes the light and redraws at once, without waiting for a frame.
void panel::set_lighting(gauge_render::lighting light) {
    if (light == light_) return;
    light_ = light;
    light_backgrounds();
    // Every running gauge drawn again at the values it shows, no module called.
    workers_.run(gauges_.size(), [&](std::size_t i) {
        placed_gauge& gauge = gauges_[i];
        if (!gauge.stopped.empty() || gauge.picture.pixels.empty()) return;
        gauge.picture =
            (*gauge.scale)(gauge.drawing.draw(*gauge.module, gauge.bitmaps, gauge.values, nullptr, light_));
    });
    // A second round, because laying out a window reads the pictures of all its gauges.
    workers_.run(windows_.size(), [&](std::size_t w) {
        lay_out(windows_[w], {{0, 0, windows_[w].width, windows_[w].height}});
    });
}

// One step of the panel, in four stages: the modules are run, changed gauges are drawn, failures
// are dealt with, windows are laid out. `redraw` has all of it made anew, whether or not the
// values changed.
void panel::frame(bool redraw) {
    ++frame_number_;
    // The flag is taken on the left of the || so that it is cleared even when `redraw` is already
    // true; the other way round it would be skipped and cause a second full redraw.
    redraw = std::exchange(redraw_next_, false) || redraw;
    // The modules, one gauge at a time in panel order, on this thread alone:
    // each gauge's values, and which gauges must be drawn anew.
    std::vector<std::vector<PIXBOX>> changed(windows_.size());
    std::vector<std::size_t> to_draw;
    for (std::size_t i = 0; i < gauges_.size(); ++i) {
        placed_gauge& gauge = gauges_[i];
        if (!gauge.stopped.empty()) continue;
        host_.clear_calls();
        gauge_render::element_values values;
        try {
            values = gauge_render::run_frame(*gauge.module);
        } catch (const gauge_render::frame_fault& fault) {
            // The calls made before the fault are logged first, then the gauge is stopped, and its
            // box on the window counts as changed so that the stop shows.
            take_calls(gauge);
            stop(gauge, fault.what());
            add_box(changed[gauge.window], gauge.box);
            continue;
        }
        take_calls(gauge);
        // Nothing to draw: the same values as last time and a picture that is still there.
        if (!redraw && !gauge.picture.pixels.empty() && same_values(values, gauge.values)) continue;
        gauge.values = std::move(values);
        to_draw.push_back(i);
    }
    // Drawing reads a module's records and bitmaps and calls no routine of
    // it, and each gauge draws into its own pictures: the gauges are drawn
    // side by side, each giving the part of its window it changed.
    std::vector<PIXBOX> drawn(to_draw.size());
    // Not a vector<bool>, which packs several flags into one byte and could not be written from
    // several threads at once. It is long enough for the gauges here and for the windows further
    // down.
    std::vector<char> no_memory(std::max(to_draw.size(), windows_.size()), 0);
    auto draw_gauge = [&](std::size_t k) {
        placed_gauge& gauge = gauges_[to_draw[k]];
        PIXBOX part_of_face{};
        // Besides the face this gives the part of it that differs from the last drawing, which the
        // scaler uses to save work.
        const gauge_render::image& face =
            gauge.drawing.draw(*gauge.module, gauge.bitmaps, gauge.values, &part_of_face, light_);
        if (redraw || gauge.picture.pixels.empty()) {
            gauge.picture = (*gauge.scale)(face);
            drawn[k] = gauge.box;
        } else {
            // Only the part of the face that changed is scaled again.
            const PIXBOX part = gauge.scale->update(face, part_of_face, gauge.picture);
            // The part is counted from the gauge's corner and is moved to where the gauge lies in
            // its window.
            drawn[k] = {gauge.box.x + part.x, gauge.box.y + part.y, part.width, part.height};
        }
    };
    workers_.run(to_draw.size(), [&](std::size_t k) {
        try {
            draw_gauge(k);
        } catch (const std::bad_alloc&) {
            // Only noted here, as stopping a gauge changes the shared problem list and calls the
            // listener, which is left to the calling thread.
            no_memory[k] = 1;
        }
    });
    for (std::size_t k = 0; k < to_draw.size(); ++k) {
        if (!no_memory[k]) continue;
        placed_gauge& gauge = gauges_[to_draw[k]];
        // The gauge's pictures go before stop() is called, which leaves memory for the box it
        // makes.
        gauge.picture = {};
        gauge.drawing = {};
        stop(gauge,
             "when memory ran out drawing its picture of " + size_text(gauge.box.width, gauge.box.height));
        drawn[k] = gauge.box;
    }
    std::fill(no_memory.begin(), no_memory.end(), 0);
    // Joined on this thread, since gauges of one window add to the same list.
    for (std::size_t k = 0; k < to_draw.size(); ++k) add_box(changed[gauges_[to_draw[k]].window], drawn[k]);
    // Each window is laid out from its own gauges' pictures.
    workers_.run(windows_.size(), [&](std::size_t w) {
        panel_window& window = windows_[w];
        try {
            // A window without a picture is laid out in full, whatever its gauges did; one where
            // nothing changed is not touched.
            if (redraw || window.picture.pixels.empty())
                lay_out(window, {{0, 0, window.width, window.height}});
            else if (!changed[w].empty())
                lay_out(window, changed[w]);
        } catch (const std::bad_alloc&) {
            no_memory[w] = 1;
        }
    });
    for (std::size_t w = 0; w < windows_.size(); ++w)
        if (no_memory[w])
            leave_out(windows_[w], "out of memory while making its picture of " +
                                       size_text(windows_[w].width, windows_[w].height));
}

// Paints the given regions of a window from the bottom up: colour or background, then the gauges.
// Each region is compared with what was there, and only those that really differ are passed on in
// window.changed. Safe to run side by side for different windows, as it writes to its own window
// and reads that window's gauges.
void panel::lay_out(panel_window& window, const std::vector<PIXBOX>& regions) {
    const bool first = window.picture.pixels.empty();
    if (first) window.picture = blank_window(window.width, window.height);
    std::vector<PIXBOX> changed;
    // A picture just made holds nothing yet, so the regions asked for are replaced by the whole
    // window.
    for (PIXBOX region : first ? std::vector<PIXBOX>{{0, 0, window.width, window.height}} : regions) {
        region = clip_box(region, window.width, window.height);
        // Clipping leaves no width when the region lies outside the window.
        if (region.width == 0) continue;
        // Kept for the comparison below, as the painting overwrites it.
        const gauge_render::image before = crop(window.picture, region);
        // The background colour, or the bitmap over the backdrop where it is see-through.
        // A background is darkened at night as an element without IMAGE_USE_BRIGHT is.
        if (window.background.pixels.empty()) {
            const auto& c = window.given.background_colour;
            fill_box(window.picture, region,
                     gauge_render::lit(c ? gauge_render::rgba{c->r, c->g, c->b, 255} : panel_background,
                                       gauge_render::light_for(light_, 0)));
        } else {
            if (window.see_through) fill_backdrop(window.picture, region);
            lay_over(window.picture,
                     window.background_lit.pixels.empty() ? window.background : window.background_lit, 0, 0,
                     &region);
        }
        // The order of the list is the order of stacking: a later gauge covers an earlier one, and
        // click() goes through the list backwards for that reason.
        for (const std::size_t i : window.gauges)
            lay_over(window.picture, gauges_[i].picture, gauges_[i].box.x, gauges_[i].box.y, &region);
        if (first || !(crop(window.picture, region) == before)) add_box(changed, region);
    }
    // With no pixel changed, the version and the last changed regions stay as they were.
    if (changed.empty()) return;
    window.changed = std::move(changed);
    ++window.version;
}

// Sends a click at a pixel of the window's picture to the gauge on top there, and tells which
// gauge, zone and log entries came of it. Without `mouse_flags` the choice of button is left to
// the module's zone. What the click changes on the gauge shows at the next frame; only a fault is
// laid out at once.
click_outcome panel::click(int window_number, int x, int y, std::optional<FLAGS32> mouse_flags) {
    const auto window = std::find_if(windows_.begin(), windows_.end(),
                                     [&](const panel_window& w) { return w.number == window_number; });
    if (window == windows_.end()) throw request_error(404, "no window " + std::to_string(window_number));
    const std::string where = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    if (x < 0 || y < 0 || x >= window->width || y >= window->height)
        throw request_error(400, where + " lies outside the window");
    // The gauge drawn last is on top.
    for (auto i = window->gauges.rbegin(); i != window->gauges.rend(); ++i) {
        placed_gauge& gauge = gauges_[*i];
        const PIXBOX& box = gauge.box;
        // The right and bottom edges belong to the neighbour, so two gauges that meet do not both
        // claim a pixel.
        if (x < box.x || y < box.y || x >= box.x + box.width || y >= box.y + box.height) continue;
        click_outcome outcome;
        outcome.gauge = *i;
        // From pixels of the drawn box back to the face, which is what the module's rectangles are
        // given in.
        outcome.face = {face_coordinate(x - box.x, box.width, gauge.face_width),
                        face_coordinate(y - box.y, box.height, gauge.face_height)};
        log_entry click{.frame = frame_number_, .gauge = gauge.placement.gauge, .call = "click"};
        click.note = "at " + where + ", face (" + std::to_string(outcome.face.x) + ", " +
                     std::to_string(outcome.face.y) + "): ";
        // A stopped gauge still takes the click, so it does not fall through to a gauge beneath.
        if (!gauge.stopped.empty()) {
            click.note += "the gauge is stopped";
            outcome.entries.push_back(add_entry(std::move(click)));
            return outcome;
        }
        if (mouse_flags) click.note += "with " + gauge_host::mouse_flags_text(*mouse_flags) + ", ";
        // Asked ahead of the click itself, so that the zone can be named in the log and in the
        // message if the routine faults.
        const MOUSERECT* rect = gauge.module->child_at(outcome.face.x, outcome.face.y, mouse_flags);
        if (rect == nullptr) {
            click.note += mouse_flags ? "no click zone there takes it" : "no click zone there";
            outcome.entries.push_back(add_entry(std::move(click)));
            return outcome;
        }
        const auto rects = gauge.module->mouse_rects();
        std::size_t zone = 0;
        // Finds the rectangle by its address and counts the child rectangles before it, which
        // gives its index in gauge.zones as place() filled it.
        for (const MOUSERECT& r : rects) {
            if (&r == rect) break;
            if (r.rect_type == MOUSE_RECT_CHILD) ++zone;
        }
        outcome.zone = zone;
        // People read zones counted from 1, as the reference lists them.
        const std::string zone_name = "zone " + std::to_string(zone + 1);
        click.note += zone_name + ", cursor " + cursor_name(rect->cursor) + ", takes " +
                      gauge_host::mouse_flags_text(rect->mouse_flags);
        // Logged before the routine runs, so that the click stands ahead of the calls it causes.
        outcome.entries.push_back(add_entry(std::move(click)));
        host_.clear_calls();
        try {
            if (const auto routed = gauge.module->click(outcome.face.x, outcome.face.y, mouse_flags))
                outcome.result = routed->result;
        } catch (const gauge_host::call_error& error) {
            // What the routine asked for before it failed is logged and returned as well.
            for (log_entry& entry : take_calls(gauge)) outcome.entries.push_back(std::move(entry));
            stop(gauge, "in the click routine of " + zone_name + ": " + error.what());
            lay_out(*window, {gauge.box});
            return outcome;
        }
        for (log_entry& entry : take_calls(gauge)) outcome.entries.push_back(std::move(entry));
        return outcome;
    }
    throw request_error(404, where + " in window " + std::to_string(window_number) + " is on no gauge");
}

// Turns the calls the host collected while a routine of `gauge` ran into log entries, answers the
// key events among them, and empties the collection. Callers clear it before a routine and call
// this right after, or the calls would go under another gauge's name.
std::vector<log_entry> panel::take_calls(placed_gauge& gauge) {
    std::vector<log_entry> taken;
    bool new_token = false;
    for (const gauge_host::host_call& call : host_.calls()) {
        log_entry entry{.frame = frame_number_, .gauge = gauge.placement.gauge};
        if (const auto* event = std::get_if<gauge_host::key_event>(&call)) {
            entry.call = "trigger_key_event";
            entry.id = event->event_id;
            entry.value = event->value;
            entry.note = key_event_meaning(gauge.placement.module, event->event_id);
            answer(*event, entry);
        } else {
            const auto& lookup = std::get<gauge_host::var_lookup>(call);
            entry.call = "lookup_var";
            entry.id = lookup.token;
            // The value the host holds now, as the entry is made after the routine has come back.
            entry.value = host_.get(lookup.token);
            if (std::find(gauge.looked_up.begin(), gauge.looked_up.end(), lookup.token) ==
                gauge.looked_up.end()) {
                // Each token is kept once; one that is new means the panel reads more than was
                // known before.
                gauge.looked_up.push_back(lookup.token);
                new_token = true;
            }
        }
        taken.push_back(add_entry(std::move(entry)));
    }
    host_.clear_calls();
    // Searched once after the loop, however many new tokens there were.
    if (new_token) find_variables_again();
    return taken;
}

// Does what the bench does for a key event: moves a variable to its next detent, or sets a named
// setting, or nothing. What was done is added to the entry's note after the event's meaning,
// parted by "; ".
void panel::answer(const gauge_host::key_event& event, log_entry& entry) {
    ++state_.key_events;
    auto note = [&entry](const std::string& text) {
        entry.note += (entry.note.empty() ? "" : "; ") + std::string("bench host: ") + text;
    };
    const host_answer* answer = answer_to(event.event_id);
    if (answer == nullptr) {
        note("no answer");
    } else if (answer->setting == nullptr) {
        const double from = host_.get(answer->token);
        // The step starts from the host's present value, so a variable that was set from outside
        // in between is taken into account.
        const double to = next_detent(answer->detents, from, answer->toward_last);
        host_.set(answer->token, to);
        note(std::to_string(answer->token) + " " + number_text(from) + " -> " + number_text(to));
    } else {
        // Changes the setting of that name where it is listed; the constructor lists them all
        // beforehand from answered_settings().
        for (auto& [name, value] : state_.settings)
            if (name == answer->setting) value = answer->value;
        note(std::string(answer->setting) + " " + answer->value);
    }
}

// Numbers an entry and puts it at the end of the log, dropping the oldest past log_capacity. The
// numbers start at 1 and are not used again, so a reader can tell from a jump that entries have
// been dropped.
log_entry& panel::add_entry(log_entry entry) {
    entry.sequence = ++sequence_;
    log_.push_back(std::move(entry));
    while (log_.size() > log_capacity) log_.pop_front();
    return log_.back();
}

// The entries after a sequence number, for a reader that passes the last one it has seen. 0 gives
// all that the log still holds.
std::vector<log_entry> panel::log_since(std::uint64_t after) const {
    std::vector<log_entry> entries;
    for (const log_entry& entry : log_)
        if (entry.sequence > after) entries.push_back(entry);
    return entries;
}

// Makes variables_ anew from the loaded modules and from the tokens they were seen to look up
// while running. It has to follow any loading or unloading; a gauge stopped by a fault still
// counts, as it keeps its module.
void panel::find_variables_again() {
    std::vector<gauge_reads> reads;
    for (const placed_gauge& gauge : gauges_)
        if (gauge.module) reads.push_back({gauge.placement.gauge, gauge.module.get(), gauge.looked_up});
    variables_ = find_variables(reads);
}

// One picture of all windows, stacked from the top at the left edge: 800 x 600 and 400 x 300 give
// 800 x 900. A panel without windows gives 1 x 1, so that there is a picture in any case.
gauge_render::image panel::whole_panel() const {
    int width = 1, height = 0;
    for (const panel_window& window : windows_) {
        width = std::max(width, window.width);
        height += window.height;
    }
    gauge_render::image whole = blank_window(width, std::max(height, 1));
    int y = 0;
    for (const panel_window& window : windows_) {
        lay_over(whole, window.picture, 0, y);
        y += window.height;
    }
    return whole;
}

// Where the windows lie on a screen of the given size, those to be drawn first at the front.
// Surfaces are left out, as they belong to the cockpit and not to the screen.
std::vector<screen_place> place_on_screen(const std::vector<panel_window>& windows, int width, int height) {
    std::vector<screen_place> places;
    // Sizes in panel pixels are scaled as the main window's (the first):
    // to its window_size where it has one, else to span the screen's width.
    double scale = 1.0;
    for (const panel_window& window : windows)
        if (window.given.kind == surface_kind::window) {
            // On a screen 1920 wide, a main window of 960 without a window_size gives a scale of
            // 2, and a second window of 300 x 200 without one is shown at 600 x 400.
            const double across = window.given.window_size ? (*window.given.window_size)[0] : 1.0;
            scale = across * width / window.width;
            break;
        }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const window_layout& given = windows[i].given;
        if (given.kind != surface_kind::window) continue;
        const double w = given.window_size ? (*given.window_size)[0] * width : windows[i].width * scale;
        const double h = given.window_size ? (*given.window_size)[1] * height : windows[i].height * scale;
        double x = 0, y = 0;
        if (given.window_pos) {
            x = (*given.window_pos)[0] * width;
            y = (*given.window_pos)[1] * height;
        } else {
            // 0 1 2 along the top, 3 4 5 across the middle, 6 7 8 along the bottom.
            const int at = given.position.value_or(0);
            // Position 5 is column 2 and row 1: x = (width - w) * 2 / 2 puts it at the right edge,
            // y = (height - h) * 1 / 2 in the middle.
            x = (width - w) * (at % 3) / 2.0;
            y = (height - h) * (at / 3) / 2.0;
        }
        // The window's index in `windows`, not its number from the file. A size that rounds to
        // nothing is held at one pixel.
        places.push_back({.window = i,
                          .box = {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                                  std::max(1, static_cast<int>(std::lround(w))),
                                  std::max(1, static_cast<int>(std::lround(h)))},
                          .zorder = given.zorder,
                          .visible = given.visible});
    }
    // Windows with the same zorder stay in the order they were given in.
    std::stable_sort(places.begin(), places.end(),
                     [](const screen_place& a, const screen_place& b) { return a.zorder < b.zorder; });
    return places;
}

}  // namespace gauge_panel
