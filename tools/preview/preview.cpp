/*
 * Turns reading options into variable values, clicks and a frame count, runs a gauge module with
 * them and returns its picture. Text enters through parse_reading_option, which serves the command
 * line directly and the table's lines by way of read_sheet_table and parse_reading_options.
 * render_module draws a single picture; render_sheet calls it for each tile and groups the results
 * by gauge. Bad input and stops end the work as exceptions, while oddities such as a click that
 * meets no zone are added to the caller's notes and the picture is drawn anyway.
 */
#include "preview.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "host/mouse_flags.h"
#include "tools/common/number_text.h"

namespace gauge_preview {
namespace {

using gauge_text::parse_number;

std::string in_quotes(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// The modules this build loads, and the other build's, which it points to
// the other program.
#ifdef _WIN32
constexpr const char* module_extension = ".gau";
constexpr const char* other_extension = ".so";
std::string other_kind_hint(const std::filesystem::path&) {
    return " (a Linux module: draw it with the Linux gauge-preview, build/linux/tools/preview/gauge-preview; "
           "this program draws the Windows modules, NAME.gau)";
}
#else
constexpr const char* module_extension = ".so";
constexpr const char* other_extension = ".gau";
std::string other_kind_hint(const std::filesystem::path& module_file) {
    return " (a Windows module: draw it with gauge-preview.exe, on Linux tools/gauge-preview-wine; "
           "this program draws the Linux build of the same gauge, build/linux/modules/" +
           module_file.stem().string() + ".so, with the same bitmaps)";
}
#endif

// Only the file's extension is put in lower case, so the one passed in must be lower case already
// and start with its dot: NAME.GAU matches ".gau".
bool has_extension(const std::filesystem::path& file, std::string_view extension) {
    std::string found = file.extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes outside ASCII.
    std::transform(found.begin(), found.end(), found.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return found == extension;
}

// Gives an empty string for text that is all blanks. The carriage return counts as blank, so a
// table with Windows line ends reads the same as one without.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// What the gauge read: the source variable of each needle and icon, and
// every token it looked up while it ran.
std::set<ID32> tokens_read(const gauge_host::gauge_module& module, const gauge_host::panel_host& host) {
    std::set<ID32> read;
    for (ELEMENT_HEADER* element : module.elements()) {
        // The type in the header says which structure the header begins, so it is tested before
        // the cast. A token of 0 is taken as no source variable and left out.
        if (element->element_type == ELEMENT_TYPE_NEEDLE) {
            if (const ID32 token = reinterpret_cast<const ELEMENT_NEEDLE*>(element)->source_var.id;
                token != 0)
                read.insert(token);
        } else if (element->element_type == ELEMENT_TYPE_ICON) {
            if (const ID32 token = reinterpret_cast<const ELEMENT_ICON*>(element)->source_var.id; token != 0)
                read.insert(token);
        }
    }
    // Adds the tokens that no element names as its source but that were looked up while the gauge
    // ran. The list is complete only after the last frame, so this is called at the end of
    // render_module.
    for (const ID32 token : host.lookups()) read.insert(token);
    return read;
}

// A --set the gauge never read is most likely a wrong token: named, and set
// all the same.
void note_unread_settings(const gauge_host::gauge_module& module, const gauge_host::panel_host& host,
                          const std::vector<variable_setting>& settings, std::vector<std::string>& notes) {
    const std::set<ID32> read = tokens_read(module, host);
    std::set<ID32> noted;
    for (const variable_setting& setting : settings) {
        // The insert fails for a token already noted, which keeps it to one note per token: --set
        // 7=1 --set 7=2 on a gauge that does not read 7 gives a single note.
        if (read.contains(setting.token) || !noted.insert(setting.token).second) continue;
        std::string reads;
        for (const ID32 token : read) reads += (reads.empty() ? "" : ", ") + std::to_string(token);
        notes.push_back("token " + std::to_string(setting.token) + " is read by no gauge (" + module.name() +
                        " reads " + (reads.empty() ? std::string("no token") : reads) +
                        "); it is set all the same");
    }
}

}  // namespace

// Has to name the same options as the branches of parse_reading_option. parse_reading_options asks
// here first, so that an unknown word is reported as such and not as an option lacking its
// argument.
bool is_reading_option(std::string_view option) {
    return option == "--set" || option == "--click" || option == "--updates" || option == "--light";
}

// Settings and clicks add up over repeated calls, while a later --updates or --light replaces the
// earlier one. Each branch parses into a local first, so a call that throws leaves the reading as
// it was.
void parse_reading_option(std::string_view option, std::string_view argument, reading& into) {
    if (option == "--set") {
        const auto equals = argument.find('=');
        if (equals == std::string_view::npos)
            throw preview_error("--set wants TOKEN=VALUE, got " + in_quotes(argument));
        variable_setting setting{};
        if (!parse_number(argument.substr(0, equals), setting.token))
            throw preview_error("--set " + std::string(argument) +
                                ": the token is not a whole number from 0 to 4294967295");
        if (!parse_number(argument.substr(equals + 1), setting.value))
            throw preview_error("--set " + std::string(argument) + ": the value is not a number");
        into.settings.push_back(setting);
    } else if (option == "--click") {
        const auto comma = argument.find(',');
        // Without a first comma the search for a second is skipped, since comma + 1 would wrap
        // round to 0. For "120,80,0x20" comma is 3 and second is 6, so y is the 2 characters from
        // 4, "80", and the flags are "0x20". Without a second comma y takes the rest of the text.
        const auto second = comma == std::string_view::npos ? comma : argument.find(',', comma + 1);
        click c{};
        // The missing comma is tested first: the later operands compute their offsets from it and
        // are not evaluated when it is absent.
        if (comma == std::string_view::npos || !parse_number(argument.substr(0, comma), c.point.x) ||
            !parse_number(
                argument.substr(comma + 1, second == std::string_view::npos ? second : second - comma - 1),
                c.point.y))
            throw preview_error("--click wants X,Y in whole face pixels, got " + in_quotes(argument));
        // With no second comma mouse_flags stays empty, which is not the same as a number: the
        // click then uses the flags its zone declares.
        if (second != std::string_view::npos) {
            FLAGS32 flags = 0;
            if (!gauge_host::parse_mouse_flags(argument.substr(second + 1), flags))
                throw preview_error(
                    "--click X,Y,FLAGS wants the mouse flags as a whole number from 1 to "
                    "0xFFFFFFFF (0x for hexadecimal), got " +
                    in_quotes(argument));
            c.mouse_flags = flags;
        }
        into.clicks.push_back(c);
    } else if (option == "--updates") {
        int updates = 0;
        if (!parse_number(argument, updates) || updates < 1 || updates > max_updates)
            throw preview_error("--updates wants a whole number from 1 to " + std::to_string(max_updates) +
                                ", got " + in_quotes(argument));
        into.updates = updates;
    } else if (option == "--light") {
        const auto light = gauge_render::parse_lighting(argument);
        if (!light) throw preview_error("--light wants day, night or night-lit, got " + in_quotes(argument));
        into.light = *light;
    } else {
        throw preview_error("unknown option " + in_quotes(option) + " (see --help)");
    }
}

gauge_render::image render_module(const std::filesystem::path& module_file, const reading& what,
                                  std::vector<std::string>& notes, const stop_check& stop) {
    // Declared before the module, which is loaded with a reference to it, so that on every way
    // out, exceptions included, the module is destroyed first and the host after it.
    gauge_host::panel_host host;
    // A lambda called on the spot lets the load sit in a try block while the module itself lives
    // on in the function. The error keeps its type and gains the file's name if it lacks it, and a
    // hint when the extension belongs to the other build's modules.
    gauge_host::gauge_module module = [&] {
        try {
            return gauge_host::gauge_module::load(host, module_file);
        } catch (const gauge_host::module_error& error) {
            std::string message = error.what();
            // Name the file where the host's message does not.
            if (message.find(module_file.string()) == std::string::npos)
                message = module_file.string() + ": " + message;
            if (has_extension(module_file, other_extension)) message += other_kind_hint(module_file);
            throw gauge_host::module_error(message);
        }
    }();
    // The module's own bitmaps, as the host takes them: a Windows module's
    // resources, a Linux module's NAME.bitmaps/ beside it.
    const gauge_render::bitmap_store bitmaps = gauge_render::bitmap_store::of(module);
    // Set before initialize, so the gauge finds these values from its first service call on. They
    // are applied in order, which makes the later of two settings of one token win.
    for (const variable_setting& setting : what.settings) host.set(setting.token, setting.value);

    module.initialize();
    gauge_render::element_values values;
    // Values are overwritten by each frame, and only the last ones are drawn. A run of fewer than
    // 1024 updates does not ask for a stop here; run asks after the drawing and render_sheet
    // before each module.
    for (int frame = 0; frame < what.updates; ++frame) {
        // Looked at every so many frames: asking costs more than a frame.
        if (stop && frame % 1024 == 1023 && stop()) {
            // The gauge has been initialized, so it is killed before the exception leaves; the
            // module's destructor follows as the stack unwinds.
            module.kill();
            throw preview_stopped("stopped after " + std::to_string(frame + 1) + " of " +
                                  std::to_string(what.updates) + " updates");
        }
        values = gauge_render::run_frame(module);
    }
    // Clicks are routed one after another with no frame between them, so the single frame that
    // follows shows their joint effect. A click that meets no zone is noted and the rest still go
    // through.
    for (const click& c : what.clicks)
        if (!module.click(c.point.x, c.point.y, c.mouse_flags))
            notes.push_back("the click at " + std::to_string(c.point.x) + "," + std::to_string(c.point.y) +
                            (c.mouse_flags ? " with " + gauge_host::mouse_flags_text(*c.mouse_flags) : "") +
                            " on " + module.name() + " meets no click zone" +
                            (c.mouse_flags ? " that takes it" : ""));
    if (!what.clicks.empty()) values = gauge_render::run_frame(module);
    // Drawn before the kill, while the gauge is still running, because draw is given the module as
    // well as the values.
    gauge_render::image picture = gauge_render::draw(module, bitmaps, values, what.light);
    module.kill();
    note_unread_settings(module, host, what.settings, notes);
    return picture;
}

// Words are split at white space and there is no quoting, so an argument cannot contain a blank.
// "--set 1000=42 --updates 5" gives one setting and five frames; text without words gives the
// default reading.
reading parse_reading_options(std::string_view options) {
    reading what;
    std::stringstream words{std::string(options)};
    for (std::string option; words >> option;) {
        if (!is_reading_option(option))
            throw preview_error("unknown option " + in_quotes(option) +
                                " (--set, --click, --updates, --light)");
        std::string argument;
        if (!(words >> argument)) throw preview_error(option + " needs an argument");
        parse_reading_option(option, argument, what);
    }
    return what;
}

std::vector<sheet_row> read_sheet_table(const std::filesystem::path& table) {
    std::ifstream file(table);
    if (!file) throw preview_error(table.string() + ": cannot read the table of readings");
    std::vector<sheet_row> rows;
    int line_number = 0;
    for (std::string line; std::getline(file, line);) {
        // Counted before blank lines and comments are skipped, so the number in a message is the
        // line's number in the file.
        ++line_number;
        const std::string content = trimmed(line);
        if (content.empty() || content.front() == '#') continue;
        const std::string where = table.string() + ":" + std::to_string(line_number) + ": ";

        std::vector<std::string> fields;
        std::stringstream split(content);
        for (std::string field; std::getline(split, field, '|');) fields.push_back(trimmed(field));
        // The caption may be empty but the module may not. A bar inside a caption makes a fourth
        // field, so such a line is refused too.
        if (fields.size() != 3 || fields[0].empty())
            throw preview_error(where + "wants MODULE | CAPTION | OPTIONS");

        sheet_row row{fields[0], fields[1], {}, line_number};
        // The option parser knows nothing of the table, so its message is thrown again with the
        // file and line in front.
        try {
            row.what = parse_reading_options(fields[2]);
        } catch (const preview_error& error) {
            throw preview_error(where + error.what());
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<sheet_gauge> render_sheet(const std::vector<sheet_row>& rows,
                                      const std::filesystem::path& module_dir,
                                      std::vector<std::string>& notes, const stop_check& stop) {
    // Called when no module is loaded, so there is no gauge to kill here. A stop during a module's
    // frames is handled by render_module itself.
    auto stop_here = [&] {
        if (stop && stop()) throw preview_stopped("stopped between two modules of the sheet");
    };
    std::error_code error;
    // A sorted set, so modules that the table does not name appear in the order of their names and
    // not in the order the folder happens to list them.
    std::set<std::string> built;
    // Given an error code, the iterator does not throw for a folder it cannot open but yields
    // nothing; the code is looked at after the loop.
    for (const auto& entry : std::filesystem::directory_iterator(module_dir, error))
        if (entry.path().extension() == module_extension && entry.is_regular_file())
            built.insert(entry.path().stem().string());
    if (error) throw preview_error(module_dir.string() + ": cannot list the modules: " + error.message());

    std::vector<sheet_gauge> gauges;
    // Maps a name to its position in gauges. Positions stay right when the vector grows and moves
    // its elements, where pointers would not.
    std::map<std::string, std::size_t> index;
    auto gauge_named = [&](const std::string& name) -> sheet_gauge& {
        // gauges.size() is the position a new gauge is about to take; for a known name it is
        // ignored and the stored one is used. Rows for A, B, A thus give A with two tiles, then B.
        // The reference returned holds only until the next gauge is added.
        const auto [at, added] = index.try_emplace(name, gauges.size());
        if (added) gauges.push_back({name, {}});
        return gauges[at->second];
    };
    auto file_of = [&](const std::string& name) { return module_dir / (name + module_extension); };

    std::set<std::string> missing;
    for (const sheet_row& row : rows) {
        // Checked before anything is loaded. The set of missing names keeps it to one note for a
        // module, however many rows it has.
        if (!built.contains(row.module)) {
            if (missing.insert(row.module).second)
                notes.push_back(row.module + " is not built; its readings are left out");
            continue;
        }
        stop_here();
        gauge_named(row.module)
            .tiles.push_back({row.caption, render_module(file_of(row.module), row.what, notes, stop)});
    }
    // A name is in the index once a table row has drawn it, so what remains here is modules
    // without a row. The empty reading means no settings, no clicks, one frame and daylight.
    for (const std::string& name : built)
        if (!index.contains(name)) {
            stop_here();
            gauge_named(name).tiles.push_back(
                {"as loaded, one frame", render_module(file_of(name), {}, notes, stop)});
        }
    return gauges;
}

}  // namespace gauge_preview
