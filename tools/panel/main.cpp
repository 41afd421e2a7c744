// gauge-panel: the panel of gauges live in a browser, driven by the real
// modules through the substitute host.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aircraft.h"
#include "gif_writer.h"
#include "host/module_call.h"
#include "host/module_copies.h"
#include "host/module_probe.h"
#include "host_answers.h"
#include "http_server.h"
#include "memory_budget.h"
#include "panel.h"
#include "panel_file.h"
#include "reload.h"
#include "server.h"
#include "tools/common/browser.h"
#include "tools/common/command_line.h"
#include "tools/common/process.h"
#include "tools/common/scenario.h"
#include "tools/common/temporary_file.h"

namespace {

namespace fs = std::filesystem;

// The help for --port spells out 8362 as text of its own, so a change here has to be made there
// too.
constexpr int default_port = 8362;

// Given to the command as its head, as it stands: unlike help_tail it has no marks to be filled
// in. The usage lines and the options described here are typed by hand, so an option added in
// options() has to be added to them as well.
constexpr const char* help_head = R"(Usage:
  gauge-panel [--port N] [--bind ADDR] [--allow-host NAME]... [--open] [--read-only] [--no-reload]
              [--check-on-reload] [--panel FILE] [--scenario FILE] [--rate HZ] [--light L] [--gauges DIR]...
              [--sim DIR] [--variant N] [AIRCRAFT_FOLDER | PANEL_FOLDER | MODULE_DIR]
  gauge-panel --record OUT.gif --seconds S [--panel FILE] [--scenario FILE] [--rate HZ] [--light L]
              [--gauges DIR]... [--sim DIR] [--variant N]
              [AIRCRAFT_FOLDER | PANEL_FOLDER | MODULE_DIR]
  gauge-panel --check [--panel FILE] [--gauges DIR]... [--sim DIR] [--variant N]
              [AIRCRAFT_FOLDER | PANEL_FOLDER | MODULE_DIR]

Runs a panel of gauge modules as the simulator's panel system would and
serves it as a web page: every gauge the panel file places is loaded, drawn
frame by frame over its window's background, and shown live in the browser,
where its host variables can be set, its click zones clicked and its
tooltip read.

Given an aircraft's panel folder (a folder that holds a panel.cfg), the
panel is that panel.cfg, its backgrounds are read from the folder, and each
module is looked for in the folder, then in each --gauges folder in turn,
then in the Gauges folder of --sim, its name (which may carry folders,
"Avionics\pfd") matched without regard to case as Windows matches it. A
panel.cfg whose [fltsim] section names alias=FOLDER shows that folder's
panel (found beside the aircraft or under --sim), and says so. Given an
aircraft's folder (one that holds aircraft.cfg), the panel is that of its
[fltsim.0] entry, or of --variant N. Given a folder of modules without a
panel.cfg, the panel is --panel FILE or the one built into this program,
which places every gauge it was built with. A folder with none of these is
refused, naming what was looked for.

Every gauge line of every [WindowNN] and [VCockpitNN] section is shown:
live, or as a box labelled with why not. Virtual-cockpit surfaces are drawn
as their textures (pixel_size, background_color, gauges placed in size_mm
units); pure black in a window's background is see-through, drawn as a
chequer. XML gauges (a .cab or a folder in place of a module) and
htmlgaugeNN lines are notes: this bench does not run them.

While it runs, the panel follows the files it was made from: each module
is loaded from a copy of its own, so its file may be built anew meanwhile;
when a module file, the panel file (or an alias's) or a background has been
written and then left as it is for 200 ms, the change is applied between
two frames and the page follows, noting which file and when. A new build of
a module: its gauges alone are killed, unloaded and loaded again, and the
host variables, the scenario's time and the other gauges carry on. A panel
file or a background: the layout is read again; new gauges start, removed
ones are killed, moved ones keep their state; a panel file saved with lines
that cannot be read is not applied, and the page lists its problems until
the next save. A module deleted runs on from its copy. The files are
watched by the system's notifications, or else polled (said on standard
error). --no-reload turns this off. --check-on-reload also has each
module reloaded checked by gau-check, and shows its verdict beside the
gauge.

The first line on standard output is the page's address. Stop with Ctrl-C
(SIGINT) or SIGTERM: every gauge gets PANEL_SERVICE_PRE_KILL and its module
is unloaded.

)";

// The two marks, @MODULE_DIR@ and @ANSWERS@, are replaced in options(), which does not check that
// it found them: with a mark gone, std::string::replace is given npos and throws
// std::out_of_range, so both must stay. PANEL_FOLDER shares a line with the first mark because the
// text put there ends with a newline.
constexpr const char* help_tail = R"(Arguments:
@MODULE_DIR@  PANEL_FOLDER   an aircraft's panel folder: a folder that holds a
                 panel.cfg (found without regard to case).
  AIRCRAFT_FOLDER
                 an aircraft's folder: one that holds aircraft.cfg.

A frame is, for each gauge in panel order: PANEL_SERVICE_PRE_UPDATE, the
value of each needle and icon (source variable refreshed from the host
variables, value callback called), PANEL_SERVICE_PRE_DRAW, and drawing.

A panel file line that cannot be read gives one message naming the file and
line and what was expected, here on standard error and on the page; the
rest of the file is still read. A gauge that cannot run (its module not
found or failing to load, the gauge not in its module, placed wholly off
its window) stands as a box labelled with the reason, named the same way;
the other gauges still run. So does a gauge that is stopped while it runs:
one that calls a host service this panel does not offer (it offers
trigger_key_event and lookup_var), or, in the Windows build, whose routine
faults or runs past 1 s. Its box is hatched in red and labelled with what
happened, and the message goes to standard error and the page's problems.

The host's answers to the gauges' key events are a bench model of our own
(tools/panel/host_answers.cpp); nothing else is simulated:
@ANSWERS@
Exit status: 0 after a clean stop, 2 on bad input or when the port cannot be
had (one line on standard error says what); with --check 0 or 1 as above.
)";

using gauge_cli::usage_error;

// What the options fill in. The callbacks made by options() write straight into one of these, and
// parse() then refuses the combinations that make no sense. A plain member holds the default for
// an option not given; an optional one tells "not given" from a value, which parse() and open()
// rely on.
struct command_line {
    int port = default_port;
    std::string bind = "127.0.0.1";
    std::vector<std::string> allowed_hosts;
    std::optional<fs::path> panel_file;
    double rate = 18.0;
    // In megabytes as typed; run() shifts it left by 20 to get the bytes the panel is given.
    std::uint64_t memory_mb = gauge_panel::default_memory_budget_mb;
    gauge_render::lighting light = gauge_render::lighting::day;
    std::optional<fs::path> scenario_file;
    std::optional<fs::path> record;
    // Set exactly when `record` is, once parse() has returned, so run() may dereference it on the
    // --record path without a test.
    std::optional<double> seconds;
    std::optional<fs::path> module_dir;
    std::vector<fs::path> gauge_dirs;
    std::optional<fs::path> sim;
    // Empty is not the same as 0: open() reads an empty one as entry 0 of an aircraft's folder,
    // but refuses any number given, 0 included, when the folder is not opened as an aircraft's.
    std::optional<int> variant;
    bool check = false;
    bool open = false;
    bool read_only = false;
    bool reload = true;
    // Filled by parse() only in the Windows build, and only after the file was found; run() turns
    // checking on by this member, not by the flag below.
    std::optional<fs::path> checker;  // gau-check.exe, for --check-on-reload
    bool check_on_reload = false;
    bool help = false;
    // Options that only the server takes, as given: --record and --check
    // refuse them.
    std::vector<std::string> server_options;
};

// How long one call into a module may take before its gauge is stopped.
constexpr unsigned routine_time_limit_ms = 1000;

// Whether `dir` holds modules of either build.
bool holds_modules(const fs::path& dir);

#ifdef _WIN32
// Put into help_tail word for word, so it carries its own indentation and must end with a newline:
// the PANEL_FOLDER entry follows on directly.
constexpr const char* module_dir_help =
    R"(  MODULE_DIR     the folder of the modules, MODULE.gau each, whose bitmaps
                 are its own resources, as the simulator takes them
                 (default: this program's folder, as in dist/, or else
                 ..\gauges beside it, as in the release).
)";
constexpr const char* check_on_reload_help =
    "checks each module reloaded with gau-check (gau-check.exe\n"
    "beside this program, as in dist/ and the release's tools\\\n"
    "folder), in a process of its own while the frames go on:\n"
    "its verdict (passed, or its first FAIL lines) is a tag\n"
    "beside the module's gauges on the page (the whole text when\n"
    "the pointer rests on it), in /api/state and on standard\n"
    "error. Without gau-check.exe beside it, it is refused.";
// Both kinds are compared with a lower-cased extension in has_extension(), so they must be written
// in lower case and with their dot.
constexpr const char* module_kind = ".gau";
constexpr const char* other_kind = ".so";
constexpr const char* other_program =
    "Linux modules (.so): run them with the Linux gauge-panel (build/linux/tools/panel/gauge-panel)";
// The program stands beside the modules in dist/, or in the release's
// tools\ folder beside its gauges\.
fs::path default_module_dir() {
    // The program's own folder wins when it holds modules. The "gauges" folder beside its parent
    // is taken only if it holds some; when neither does, the program's folder is returned, and
    // open() then refuses that one by name.
    const fs::path beside = gauge_process::program_dir();
    if (holds_modules(beside)) return beside;
    const fs::path release = beside.parent_path() / "gauges";
    // With an error_code, is_directory() answers false for a folder that is missing or cannot be
    // read, where the other overload could throw.
    std::error_code error;
    return fs::is_directory(release, error) && holds_modules(release) ? release : beside;
}
#else
constexpr const char* module_dir_help =
    R"(  MODULE_DIR     the folder of the Linux modules, MODULE.so each with its
                 bitmaps in MODULE.bitmaps/ (default: the build's modules,
                 ../../modules from this program).
)";
constexpr const char* check_on_reload_help =
    "the Windows build's option (gauge-panel.exe; on Linux,\n"
    "tools/gauge-panel-wine): gau-check checks Windows modules\n"
    "(.gau), not the Linux ones (.so) this build runs, and this\n"
    "build refuses it.";
constexpr const char* module_kind = ".so";
constexpr const char* other_kind = ".gau";
constexpr const char* other_program =
    "Windows modules (.gau): run them with gauge-panel.exe (on Linux, tools/gauge-panel-wine)";
// Nothing is looked up here: if the build's modules folder is missing, check_folder() in open()
// refuses it with this path in the message.
fs::path default_module_dir() {
    return gauge_process::program_dir() / ".." / ".." / "modules";
}
#endif

// A number from `text` in the limits `fits` allows, or the refusal.
double number_option(const std::string& option, const std::string& text, bool (*fits)(double),
                     const char* what) {
    // Text that is no number and a number outside the limits get the same refusal, which quotes
    // the text as typed. The limits are written as comparisons that must hold, such as v >= 0.1 &&
    // v <= 200.0, so a NaN fails them as well.
    const auto value = gauge_panel::parse_number(text);
    if (!value || !fits(*value)) throw gauge_cli::refused(option, what, text);
    return *value;
}

// Builds the table of options; nothing is read from the command line yet. The callbacks keep a
// reference to `line`, so it must outlive the command returned and stay where it is. The help is
// made from the same table, which is why run() calls this once more just to print it.
gauge_cli::command options(command_line& line) {
    gauge_cli::command cli{.head = help_head, .help_column = 17};
    // Options that only the server takes, as given: --record and --check
    // refuse them.
    auto server_option = [&line](const char* name, std::function<void(const std::string&)> take) {
        // Wraps an option's callback so that its name is noted as well. The name goes in after
        // `take` has returned, so a value that is refused by an exception leaves no entry. `name`
        // is kept as a pointer, which is good for the string literals passed here; `take` is
        // copied.
        return [&line, name, take](const std::string& value) {
            take(value);
            line.server_options.push_back(name);
        };
    };
    cli.options = {
        {"--port", "N", "the port to listen on (default 8362); 0 picks a free one.",
         server_option("--port",
                       [&line](const std::string& text) {
                           // Every value in the range fits an int, so the cast loses nothing. 0
                           // stays 0 here; the port really taken is what bind() returns in run().
                           line.port = static_cast<int>(gauge_cli::whole_number(
                               "--port", text, 0, 65535, "a whole number from 0 to 65535"));
                       })},
        {"--bind", "ADDR",
         "the address to listen on (default 127.0.0.1, this machine\n"
         "only). Anyone who can reach the address can drive the panel.",
         server_option("--bind",
                       [&line](const std::string& text) {
                           // Checked while the options are read, so a wrong address is refused
                           // before any module is loaded, and no name service is asked about it.
                           if (!gauge_panel::http::is_listen_address(text))
                               throw gauge_cli::refused(
                                   "--bind",
                                   "an IP address of this machine (such as 127.0.0.1, ::1 "
                                   "or 0.0.0.0) or localhost",
                                   text);
                           line.bind = text;
                       })},
        {"--open", "",
         "opens the page in the default browser once it is served.\n"
         "A double-click on gauge-panel.exe (a console of its own)\n"
         "does so by itself.",
         server_option("--open", [&line](const std::string&) { line.open = true; })},
        {"--read-only", "",
         "the page's Save is off: the panel file is never written.\n"
         "Without it, Save writes the panel file back with what was\n"
         "arranged on the page (only the numbers moved and the lines\n"
         "added differ), the file before kept as panel.cfg.bak, and\n"
         "never over a file changed on disk since it was read. The\n"
         "server writes no other file.",
         server_option("--read-only", [&line](const std::string&) { line.read_only = true; })},
        {"--no-reload", "",
         "does not follow the files the panel was made from: no\n"
         "module, panel file or background is read again while it\n"
         "runs.",
         server_option("--no-reload", [&line](const std::string&) { line.reload = false; })},
        {"--check-on-reload", "", check_on_reload_help,
         server_option("--check-on-reload", [&line](const std::string&) { line.check_on_reload = true; })},
        {"--allow-host", "NAME",
         "one more name the page may be reached by (NAME, or\n"
         "NAME:PORT), beside 127.0.0.1, localhost, [::1] and the\n"
         "--bind address: a name given to this machine in DNS or in\n"
         "/etc/hosts, say. A request naming any other host is\n"
         "refused, as a page of another site sends it when its name\n"
         "has been pointed here. NAME without a port stands with the\n"
         "port listened on. Give it once for each name.",
         server_option("--allow-host",
                       [&line](const std::string& name) {
                           // The HTTP server's allow_host() throws std::invalid_argument for such
                           // a name; the same test made here turns it into an ordinary refusal of
                           // the option, before the panel is loaded.
                           if (!gauge_panel::http::is_host_name(name))
                               throw gauge_cli::refused(
                                   "--allow-host", "a host name or address, with or without :PORT", name);
                           // Added to the list, not put in place of the last one, so the option
                           // may be given many times; run() hands over each name before the server
                           // binds.
                           line.allowed_hosts.push_back(name);
                       })},
        {"--panel", "FILE",
         "the panel file (default: the panel folder's panel.cfg, or\n"
         "the panel built into this program, which places every\n"
         "gauge it was built with where its facts put it). As an\n"
         "aircraft's panel.cfg: [Window Titles]; [WindowNN] sections\n"
         "with file=BACKGROUND.bmp (1, 4, 8, 24 or 32 bits, RLE8\n"
         "and RLE4 too, drawn under the gauges) or background_color,\n"
         "size_mm=WIDTH[,HEIGHT] (panel pixels; a width alone takes\n"
         "the height from the background's proportions), visible,\n"
         "position, window_pos, window_size, zorder; [VCockpitNN]\n"
         "sections with size_mm, pixel_size, texture and\n"
         "background_color; and in both, lines\n"
         "  gaugeNN=MODULE!GAUGE, x, y[, w[, h]][, parameter]\n"
         "A gauge drawn at another size than its face is scaled,\n"
         "and clicks on it are taken back to face pixels; the\n"
         "parameter is shown beside it. Sections the bench does not\n"
         "show (views, ...) are noted once.",
         [&line](const std::string& value) { line.panel_file = value; }},
        {"--gauges", "DIR",
         "one more folder to look for modules in, after the panel\n"
         "folder: the simulator's shared gauges folder, say. Give it\n"
         "once for each folder.",
         [&line](const std::string& value) { line.gauge_dirs.push_back(value); }},
        {"--sim", "DIR",
         "the simulator's folder: its Gauges folder is searched after\n"
         "the --gauges folders, and module names that climb with \"..\"\n"
         "are resolved from there as the simulator resolves them,\n"
         "never outside DIR; aliases are looked for under it too.",
         [&line](const std::string& value) { line.sim = value; }},
        {"--variant", "N",
         "with an AIRCRAFT_FOLDER: the panel of its [fltsim.N]\n"
         "entry (default 0).",
         [&line](const std::string& text) {
             // Only the number is taken here. Whether the folder is an aircraft's at all is known
             // later, in open(), as the folder may come after this option on the command line.
             line.variant = static_cast<int>(gauge_cli::whole_number(
                 "--variant", text, 0, 9999, "the N of an aircraft.cfg's [fltsim.N], from 0 to 9999"));
         }},
        {"--check", "",
         "no server: loads every gauge, runs 18 frames, prints one\n"
         "line per problem and note (FILE:LINE: ...) and a closing\n"
         "count of what was checked (\"2 windows, 1 surface, 31\n"
         "gauges: 3 problems, 2 notes\") on standard output, and exits\n"
         "0 when there is no problem, 1 when there is any (a note is\n"
         "no problem). A panel with no window or surface to show,\n"
         "with no gauge line, or none of whose gauges runs, is a\n"
         "problem.",
         [&line](const std::string&) { line.check = true; }},
        {"--scenario", "FILE",
         "a scenario to play from the start: timed host variable\n"
         "values, interpolated linearly between their points. Each\n"
         "line is  TIME TOKEN=VALUE ...  (TIME in seconds, the lines\n"
         "in time order; '#' starts a comment). The page plays,\n"
         "pauses and restarts it. A token no gauge of the panel\n"
         "reads is named on standard error, and set all the same.",
         [&line](const std::string& value) { line.scenario_file = value; }},
        {"--rate", "HZ", "frames per second, from 0.1 (a frame each 10 s) to 200\n(default 18).",
         [&line](const std::string& text) {
             // The lower limit also keeps record() right, which divides by the rate. The lambda
             // captures nothing, as it must to pass for the plain function pointer number_option()
             // takes.
             line.rate = number_option(
                 "--rate", text, [](double v) { return v >= 0.1 && v <= 200.0; },
                 "frames per second, from 0.1 to 200");
         }},
        {"--memory", "MB",
         "the most the panel's pictures may take, in megabytes, from 16\n"
         "to 1048576 (default " +
             std::to_string(gauge_panel::default_memory_budget_mb) +
             "): added up from the panel file before any is\n"
             "made; past it, the largest gauges, then windows, are left\n"
             "out, a problem each, and the rest run.",
         [&line](const std::string& text) {
             // The top of the range keeps the later shift to bytes far from overflow: 1048576 MB
             // is 2 to the 20th, and shifted by 20 it is 2 to the 40th, well inside 64 bits.
             line.memory_mb = static_cast<std::uint64_t>(gauge_cli::whole_number(
                 "--memory", text, 16, 1048576, "a whole number of megabytes from 16 to 1048576"));
         }},
        {"--light", "L",
         "the light the panel is seen in: day (the default), night\n"
         "(every element that is not made bright, IMAGE_USE_BRIGHT,\n"
         "and every background at half its day brightness; bright\n"
         "elements as by day) or night-lit (the panel lights on: what\n"
         "night darkens lit by a warm light instead, each channel of\n"
         "red, green and blue at 0.65, 0.55 and 0.40 of its day\n"
         "value). The page changes it too.",
         [&line](const std::string& text) {
             // Parsed by the renderer's own function; the words in the refusal are written out
             // here, so a new kind of light needs them changed too.
             const auto light = gauge_render::parse_lighting(text);
             if (!light) throw gauge_cli::refused("--light", "day, night or night-lit", text);
             line.light = *light;
         }},
        {"--record", "OUT.gif",
         "with --seconds S, no server: runs S seconds of frames at HZ\n"
         "(the scenario's clock advancing 1/HZ a frame) and writes\n"
         "the whole panel, its windows one under another, as an\n"
         "animated GIF. The GIF takes every frame up to 10 per\n"
         "second, and every Nth frame above that (N = HZ / 10,\n"
         "rounded up), each shown for as long as its frames last\n"
         "(rounded to hundredths of a second).",
         [&line](const std::string& value) { line.record = value; }},
        {"--seconds", "S", "how long --record records, more than 0 and at most 3600.",
         [&line](const std::string& text) {
             // 0 is refused but any time above it is taken, however short: record() still runs one
             // frame for it.
             line.seconds = number_option(
                 "--seconds", text, [](double v) { return v > 0.0 && v <= 3600.0; },
                 "a time in seconds, more than 0 and at most 3600");
         }},
    };
    // Called for an argument that belongs to no option. The first is the folder; a second is
    // refused, naming both, since further module folders have an option of their own.
    cli.operand = [&line](const std::string& arg) {
        if (line.module_dir)
            throw usage_error("one panel or module folder at a time, got '" + line.module_dir->string() +
                              "' and '" + arg + "' (more module folders go with --gauges DIR)");
        line.module_dir = arg;
    };
    cli.tail = help_tail;
    // The mark is looked up before the text is changed, and its length is taken from the same
    // literal, so the mark alone is cut out and the words around it stay.
    const std::size_t mark = cli.tail.find("@MODULE_DIR@");
    cli.tail.replace(mark, std::strlen("@MODULE_DIR@"), module_dir_help);
    // One line for each answer of the host model, taken from the table the panel itself uses, so
    // the help follows a change there without an edit here.
    std::string answers;
    for (const gauge_panel::host_answer& answer : gauge_panel::host_answers()) {
        // An event without a known meaning is listed by its number alone; the parentheses are left
        // out rather than printed empty.
        const std::string meaning = gauge_panel::key_event_meaning("", answer.event);
        answers += "  " + std::to_string(answer.event) + (meaning.empty() ? "" : " (" + meaning + ")") +
                   ": " + gauge_panel::answer_text(answer) + "\n";
    }
    // Looked up afresh in the text as it is now: the replacement above changed its length, so a
    // position found before it would be wrong.
    cli.tail.replace(cli.tail.find("@ANSWERS@"), std::strlen("@ANSWERS@"), answers);
    return cli;
}

// Reads the command line and then checks what no single option can see: pairs that need or exclude
// each other, and files that must be there. Each refusal is a usage_error. What it returns has
// passed every check, unless `help` is set, in which case none was made.
command_line parse(int argc, char** argv) {
    command_line line;
    // The command made here lives only for this call; what it read stays in `line`. A false answer
    // means the help was asked for, and the rest is then left unchecked, so that help is given
    // beside options that would be refused.
    if (!options(line).parse(argc, argv)) {
        line.help = true;
        return line;
    }
    // --record and --seconds are refused one without the other, so later code needs to look at
    // only one of them.
    if (line.record && !line.seconds) throw usage_error("--record needs --seconds S, how long to record");
    if (line.seconds && !line.record) throw usage_error("--seconds goes with --record OUT.gif");
    if (line.record && line.check)
        throw usage_error("--record and --check each run without a server: one at a time");
    if (line.record) {
        // Asked before anything is loaded: a recording may last up to an hour of frames, and an
        // output that cannot be written should be known before them and not after.
        try {
            gauge_files::require_replaceable(*line.record);
        } catch (const gauge_files::file_error& error) {
            throw usage_error(line.record->string() + ": cannot be written: " + error.what());
        }
    }
    // At most one of the two can be set, as the pair was refused above. Null means the server will
    // run, and its options are then welcome. Otherwise the message names the first server option
    // in the order given: "--port 80 --open --check" complains of --port.
    const char* serverless = line.record ? "--record" : line.check ? "--check" : nullptr;
    if (serverless && !line.server_options.empty())
        throw usage_error(line.server_options.front() + " goes with the server, not with " + serverless);
    // A server option too, so together with --record or --check it was already refused above, and
    // only the clash with --no-reload is left to test.
    if (line.check_on_reload) {
        if (!line.reload)
            throw usage_error("--check-on-reload checks the modules reloaded; --no-reload reloads none");
#ifdef _WIN32
        // Looked for in the program's own folder alone, not on the search path; the path is kept
        // in `line.checker` only once a regular file was found there.
        const fs::path checker = gauge_process::program_dir() / "gau-check.exe";
        std::error_code error;
        if (!fs::is_regular_file(checker, error))
            throw usage_error(
                "--check-on-reload: no gau-check.exe beside this program in " +
                gauge_process::program_dir().string() +
                " (it stands beside gauge-panel.exe in dist/ and in the release's tools\\ folder)");
        line.checker = checker;
#else
        throw usage_error(
            "--check-on-reload: gau-check checks Windows modules (.gau), not the Linux ones (.so) this panel "
            "runs; run the Windows panel with it (gauge-panel.exe; on Linux, tools/gauge-panel-wine)");
#endif
    }
    return line;
}

// The file's extension is lower-cased before it is compared, so "PFD.GAU" counts as ".gau".
// `extension` itself is taken as it is and must be in lower case, with the dot.
bool has_extension(const fs::path& file, const char* extension) {
    return gauge_panel::lowered(file.extension().string()) == extension;
}

// Folders of the other build's modules, and none of this one's, are a
// mistake of program rather than of panel.
void check_module_kind(const std::vector<fs::path>& dirs) {
    // Gathered over all the folders together: one module of this build in any of them is enough,
    // and modules of the other build beside it do no harm. `first_other` points into `dirs` and is
    // set together with `other`, so it is never null where it is used below.
    bool own = false, other = false;
    const fs::path* first_other = nullptr;
    for (const fs::path& dir : dirs) {
        std::error_code error;
        // Both opening and stepping report through `error` instead of throwing, which a
        // range-based for could not do. A folder that cannot be listed ends the loop and counts as
        // holding nothing more.
        for (fs::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error)) {
            own = own || has_extension(entry->path(), module_kind);
            if (has_extension(entry->path(), other_kind) && !other) {
                other = true;
                first_other = &dir;
            }
        }
    }
    if (other && !own) throw usage_error(first_other->string() + " holds " + other_program);
}

// A folder given on the command line, refused as it is wrong.
void check_folder(const fs::path& dir, const std::string& what) {
    // Tells apart the two ways a folder can be wrong, a file in its place and nothing there.
    // `what` names the operand or option the path came from, for the message.
    std::error_code error;
    if (fs::is_directory(dir, error)) return;
    if (fs::exists(dir, error))
        throw usage_error(dir.string() + ": a file, not a folder (" + what + " expected)");
    throw usage_error(dir.string() + ": no such folder (" + what + " expected)");
}

// --check: every problem and note a line, then what was checked and the
// count; 1 when there is a problem.
int report_check(const gauge_panel::panel& model) {
    // Notes are counted apart from problems, since they are printed and counted but leave the exit
    // status at 0. It all goes to standard output, being the result asked for, where the server's
    // messages go to standard error.
    std::size_t faults = 0, notes = 0;
    for (const gauge_panel::problem& problem : model.problems()) {
        std::cout << problem.text() << '\n';
        (problem.note ? notes : faults) += 1;
    }
    // The singular is for exactly 1, so 0 takes the plural: "0 windows", "1 window", "2 windows".
    auto count = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // Each entry of windows() counts once, under one heading or the other: whatever is not of the
    // window kind counts as a surface.
    std::size_t windows = 0, surfaces = 0;
    for (const gauge_panel::panel_window& window : model.windows())
        (window.given.kind == gauge_panel::surface_kind::window ? windows : surfaces) += 1;
    std::cout << count(windows, "window", "windows") << ", " << count(surfaces, "surface", "surfaces") << ", "
              << count(model.gauges().size(), "gauge", "gauges") << ": ";
    // No problems is said in words, while notes are left out when there are none. Two windows, one
    // surface and 31 gauges with 3 problems and 2 notes give "2 windows, 1 surface, 31 gauges: 3
    // problems, 2 notes".
    std::cout << (faults == 0 ? std::string("no problems") : count(faults, "problem", "problems"));
    if (notes > 0) std::cout << ", " << count(notes, "note", "notes");
    std::cout << std::endl;
    return faults == 0 ? 0 : 1;
}

// How many frames --check runs: a second at the default rate, long enough
// for a gauge that fails at its first updates or draws.
constexpr int check_frames = 18;

// A scenario as run() needs it: the playback that gives values for a time, and the list of its
// tokens, kept apart so that those no gauge reads can be named.
struct scenario_file {
    gauge_panel::playback playback;
    std::vector<std::uint32_t> tokens;
};

std::optional<scenario_file> read_scenario_file(const std::optional<fs::path>& file) {
    // No --scenario is no error; the caller gets nothing and runs without one.
    if (!file) return std::nullopt;
    // The lambda is called on the spot so that a scenario_error becomes a usage_error while the
    // scenario is still built straight into a shared object that is const from the start.
    auto scenario = std::make_shared<const gauge_scenario::scenario>([&] {
        try {
            return gauge_scenario::read_scenario(*file);
        } catch (const gauge_scenario::scenario_error& error) {
            throw usage_error(error.what());
        }
    }());
    gauge_panel::playback playback{.name = file->filename().string(), .duration = scenario->duration()};
    // The callback holds the shared pointer by value, so the scenario lives as long as any copy of
    // the playback, well after this function has returned. It keeps no position of its own: each
    // call works from the time it is given.
    playback.values_at = [scenario](double seconds) {
        std::vector<std::pair<ID32, double>> values;
        for (const gauge_scenario::token_value& v : scenario->values_at(seconds))
            values.emplace_back(v.token, v.value);
        return values;
    };
    return scenario_file{std::move(playback), scenario->tokens()};
}

// Runs the frames and writes them as an animated GIF; false when a stop was
// asked for first, and then no file is left.
bool record(gauge_panel::panel& model, const std::optional<gauge_panel::playback>& playback, double rate,
            double seconds, const fs::path& out) {
    // Taken before any frame has run, only for its size: the width and height of the whole file
    // are fixed from it.
    const gauge_render::image first = model.whole_panel();
    // A GIF viewer shows a frame for whole hundredths of a second, and few
    // keep up with more than some tens a second: the modules run at the
    // panel's rate, the picture takes every step-th frame.
    const long step = std::max(1L, static_cast<long>(std::ceil(rate / 10.0 - 1e-9)));
    // Hundredths of a second each picture is shown, following from the step. At 18 Hz the step is
    // ceil(1.8) = 2 and the delay 100 * 2 / 18 = 11.1, so 11; at 200 Hz they are 20 and 10. The
    // 1e-9 taken off above keeps a rate that divides evenly, such as 30, from being rounded up to
    // the next step by a tiny floating-point excess.
    const int delay = std::max(1, static_cast<int>(std::lround(100.0 * step / rate)));
    gauge_panel::gif_writer gif(out, first.width, first.height, delay, gauge_panel::panel_background);
    // Rounded to whole frames and never less than one: 2.5 s at 18 Hz is 45 frames, while 0.01 s
    // would round to 0 and is made 1. As frame 0 is always taken into the picture, the GIF has at
    // least one.
    const long frames = std::max(1L, std::lround(seconds * rate));
    for (long i = 0; i < frames; ++i) {
        // Asked before every frame, so a stop waits for one frame at most.
        if (gauge_process::stop_was_requested()) return false;  // the writer removes its file
        // The time comes from the frame's number and is not added up, so rounding errors do not
        // grow: frame 36 at 18 Hz is at 2.0 s. The values are set before the frame runs, so the
        // gauges read the ones of that same moment.
        if (playback)
            for (const auto& [token, value] : playback->values_at(i / rate))
                model.set_scenario_value(token, value);
        model.frame();
        // The modules run at every frame, whether it is kept or not, so their state moves as it
        // would live. With a step of 2, frames 0, 2, 4 and so on are drawn into the file.
        if (i % step == 0) gif.add_frame(model.whole_panel());
    }
    // Reached only when every frame has run; a return before it leaves no file behind.
    gif.finish();
    return true;
}

// A stop asked for before --check or --record was done: one line, and the
// gauges are killed and unloaded as the panel goes.
int stopped_before(const std::string& what) {
    // Returns the exit status for its caller to pass on: 1, so that a script does not take a check
    // or recording cut short for a finished one.
    std::cerr << "gauge-panel: stopped before " << what << std::endl;
    return 1;
}

// What the command line opens: the panel, where its modules are, and the
// panel files read.
using opened = gauge_panel::panel_reading;

// Modules of the other build count too. A folder holding only those is then accepted as a module
// folder and reaches check_module_kind(), which can say which program runs them, instead of being
// refused as empty.
bool holds_modules(const fs::path& dir) {
    std::error_code error;
    for (fs::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error))
        if (has_extension(entry->path(), module_kind) || has_extension(entry->path(), other_kind))
            return true;
    return false;
}

// Turns the command line into a layout, the folders to search for modules and the panel files
// read. run() calls it once and also hands it to the follower to read the panel again, so it works
// from `line` and the disk alone and keeps nothing between calls. What cannot be opened is refused
// with a usage_error.
opened open(const command_line& line) {
    const fs::path given = line.module_dir.value_or(default_module_dir());
    check_folder(given, "AIRCRAFT_FOLDER, PANEL_FOLDER or MODULE_DIR");
    for (const fs::path& dir : line.gauge_dirs) check_folder(dir, "--gauges DIR, a folder of modules");
    if (line.sim) check_folder(*line.sim, "--sim DIR, the simulator's folder");
    std::error_code error;
    if (line.panel_file && !fs::is_regular_file(*line.panel_file, error))
        throw usage_error(line.panel_file->string() + ": cannot read the panel file");
    // Starts as the folder given and moves to the variant's panel folder when that is an
    // aircraft's. `variant_said` is filled only in that case, and the code below uses it as the
    // sign of it.
    fs::path folder = given;
    std::string variant_said;
    // An aircraft's folder: the panel folder of its variant.
    if (!line.panel_file && !gauge_panel::find_in_folder(given, "panel.cfg") &&
        gauge_panel::find_in_folder(given, "aircraft.cfg")) {
        // Reached only without --panel and without a panel.cfg in the folder given: either of them
        // goes before an aircraft.cfg. With no --variant, entry 0 is taken.
        try {
            const gauge_panel::aircraft_variant variant =
                gauge_panel::aircraft_panel(given, line.variant.value_or(0));
            folder = variant.panel_folder;
            variant_said =
                "[fltsim." + std::to_string(line.variant.value_or(0)) + "]" +
                (variant.title.empty() ? "" : " (" + gauge_panel::quoted_text(variant.title) + ")") +
                ": its panel is " + gauge_panel::utf8_text(folder);
        } catch (const gauge_panel::open_error& error) {
            throw usage_error(error.what());
        }
    } else if (line.variant) {
        // A --variant that would have no effect is refused, not passed over in silence. That
        // includes a folder whose panel.cfg, or a --panel FILE, was taken first.
        throw usage_error("--variant goes with an aircraft's folder, one that holds aircraft.cfg; " +
                          given.string() + " holds none");
    }
    // The file from --panel goes first; otherwise panel.cfg is looked for in the folder settled
    // above. Empty leaves the panel built into the program as the last choice.
    const std::optional<fs::path> panel_cfg =
        line.panel_file ? line.panel_file : gauge_panel::find_in_folder(folder, "panel.cfg");
    opened result;
    if (!panel_cfg) {
        // The built-in panel is for a plain folder of modules. An aircraft's variant whose panel
        // folder lacks a panel.cfg is refused even if modules lie in it, since showing some other
        // panel in its place would mislead.
        if (!variant_said.empty() || !holds_modules(folder)) {
            std::string looked = gauge_panel::utf8_text(folder) + ": no panel.cfg in it";
            if (variant_said.empty())
                looked += ", no aircraft.cfg and no modules (" + std::string(module_kind) + ")";
            // A file with nearly the right name is offered as a hint; the first one found is
            // enough.
            const auto near = gauge_panel::near_names(folder, "panel.cfg");
            if (!near.empty()) looked += "; is " + near.front() + " meant to be panel.cfg?";
            throw usage_error(looked);
        }
        // A folder of modules: the built-in panel.
        result.layout = gauge_panel::parse_panel_text(std::string(gauge_panel::default_panel_text()),
                                                      "the default panel");
        // Here the folder comes after whatever roots module_roots() gives by itself; in the other
        // two cases it comes first. `panel_files` stays empty, as the built-in text has no file to
        // follow.
        result.roots = gauge_panel::module_roots(std::nullopt, {}, std::nullopt);
        result.roots.push_back({folder, folder});
    } else if (line.panel_file) {
        // A panel file of one's own: the folder given holds the modules.
        result.layout = gauge_panel::read_panel_file(*panel_cfg);
        // Modules are looked for in the folder given, not in the one the panel file lies in, which
        // may be somewhere else entirely.
        result.roots = {{folder, folder}};
        result.panel_files = {*panel_cfg};
    } else {
        // The folder is taken from the opened panel and not from `folder`, since an alias may have
        // led to another one; `files` then names every panel file that was read on the way.
        gauge_panel::opened_panel panel = gauge_panel::open_panel_folder(folder, *panel_cfg, line.sim);
        result.layout = std::move(panel.layout);
        result.roots = {{panel.folder, panel.folder}};
        result.panel_files = std::move(panel.files);
    }
    // Appended, so the --gauges folders and then the simulator's own come after the panel's
    // folder, and a module found in the panel's folder is the one used.
    const auto more = gauge_panel::module_roots(std::nullopt, line.gauge_dirs, line.sim);
    result.roots.insert(result.roots.end(), more.begin(), more.end());
    // The check is made on all the roots at once, after the last was added, because one folder
    // with modules of this build makes up for others without any.
    std::vector<fs::path> dirs;
    for (const gauge_panel::search_root& root : result.roots) dirs.push_back(root.folder);
    check_module_kind(dirs);
    if (!variant_said.empty())
        result.layout.problems.insert(result.layout.problems.begin(),
                                      {gauge_panel::utf8_text(given), 0, variant_said, true});
    return result;
}

std::string page_address(const std::string& bind, int port) {
    std::string host = bind;
    if (host == "0.0.0.0") host = "127.0.0.1";
    if (host == "::") host = "::1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port) + "/";
}

int run(int argc, char** argv) {
    // Stop requests are taken by this thread alone; every thread started
    // from here on leaves them to it. One that comes while the panel loads
    // stops --check and --record before their first frame.
    gauge_process::catch_stop_requests();
    // Const from here on: the follower's callback reads it again long after, and must find what
    // was typed.
    const command_line line = parse(argc, argv);
    if (line.help) {
        // options() needs something to bind its callbacks to, and `line` is const; this one is
        // never written to, as only the help text is asked for.
        command_line unused;
        std::cout << options(unused).help();
        return 0;
    }
    // The maker's module files stay free for the next build to be written over.
    gauge_host::load_modules_from_copies();
    // Nor does a module whose loading would end or hang the panel load into it.
    gauge_host::probe_modules_before_loading();
    // From here on `opened` names this variable and no longer the type. The two settings above
    // must come before any module is loaded, which happens when the panel is made below.
    opened opened = open(line);
    // A routine of a module that crashes or hangs stops its gauge, not the
    // panel (where calls are guarded): the modules are loaded here, then
    // driven by the frame loop's thread, which takes the guard over.
    gauge_host::catch_faults(routine_time_limit_ms);

    // Read before the panel is made, so a scenario that cannot be read is refused without loading
    // a single module.
    const std::optional<scenario_file> scenario = read_scenario_file(line.scenario_file);
    // An allocation that fails as the panel is made says what was being made.
    std::unique_ptr<gauge_panel::panel> made;
    // Only a failed allocation is turned into a refusal here; anything else thrown goes on to the
    // caller. The message gives the present --memory so the user knows which number to go below.
    try {
        // Nothing of the panel is made past its memory budget.
        made = std::make_unique<gauge_panel::panel>(opened.layout, opened.roots, line.memory_mb << 20);
    } catch (const std::bad_alloc&) {
        throw usage_error(
            "out of memory while loading the panel's gauges and making its pictures; --memory MB "
            "sets a budget below what this process can hold (" +
            std::to_string(line.memory_mb) + " MB now)");
    }
    // The server, the follower and the callbacks all work on this one panel. `made` is declared
    // before them and so is destroyed after them.
    gauge_panel::panel& model = *made;
    // Set before any frame and before the paths part, so --check and --record see the panel in
    // this light too.
    model.set_lighting(line.light);
    // This path leaves before the problems are printed to standard error below, so each is
    // reported once, on standard output.
    if (line.check) {
        for (int i = 0; i < check_frames; ++i) {
            if (gauge_process::stop_was_requested()) return stopped_before("the check was done");
            model.frame();
        }
        return report_check(model);
    }
    // The problems found while loading are already in the list and are printed here; the callback
    // set next reports the ones that come up later, while the gauges run.
    for (const gauge_panel::problem& problem : model.problems())
        std::cerr << "gauge-panel: " << problem.text() << '\n';
    model.on_problem([](const gauge_panel::problem& problem) {
        std::cerr << "gauge-panel: " << problem.text() << std::endl;
    });
    // Only a warning: a token misspelt in the scenario would otherwise do nothing that anyone
    // could see.
    if (scenario)
        for (const std::uint32_t token : scenario->tokens)
            if (!model.reads(token))
                std::cerr << "gauge-panel: " << line.scenario_file->string() << ": token " << token
                          << " is read by no gauge of this panel; it is set all the same\n";
    const std::optional<gauge_panel::playback> playback =
        scenario ? std::optional(scenario->playback) : std::nullopt;

    if (line.record) {
        // A GIF that cannot be written ends as a usage_error like the other refusals. A stop
        // during the recording is no error of that kind: it gives one line and status 1.
        try {
            if (!record(model, playback, line.rate, *line.seconds, *line.record))
                return stopped_before("the recording was whole: " + line.record->string() +
                                      " is not written");
        } catch (const gauge_panel::gif_error& error) {
            throw usage_error(error.what());
        }
        return 0;
    }

    // Names and the read-only setting are given to the server before it binds and starts, so no
    // request is answered without them.
    gauge_panel::panel_server server(model, line.rate, playback);
    for (const std::string& name : line.allowed_hosts) server.allow_host(name);
    server.read_only(line.read_only);
    int port = 0;
    try {
        // With --port 0 the system picks the port, so the address below is made from what is
        // returned here and not from `line.port`.
        port = server.bind(line.bind, line.port);
    } catch (const gauge_panel::server_error& failure) {
        throw usage_error(failure.what());
    }
    const std::string address = page_address(line.bind, port);
    // Flushed at once, so a program that reads the address through a pipe gets it while the server
    // runs on.
    std::cout << address << std::endl;
    server.start([] { gauge_host::catch_faults(routine_time_limit_ms); });
    // A double-click leaves nobody to read the address: the page opens itself.
    if (line.open || gauge_process::started_on_own_console()) {
        // `why` is filled when the browser cannot be opened. That does not stop the server: the
        // user is told the address and opens it by hand.
        std::string why;
        if (!gauge_process::open_in_browser(address, why))
            std::cerr << "gauge-panel: " << why << "; open " << address << " yourself" << std::endl;
    }

    // The files the panel was made from, followed as they change; the
    // page's "Read it again" reads the panel file anew, followed or not.
    gauge_panel::panel_follower follower(model, server, opened.panel_files, [&line] { return open(line); });
    // Holds the follower by reference, so the server must be done with its requests before the
    // follower goes; the stop at the end of this function comes while both still exist.
    server.on_read_again([&follower] { return follower.read_panel_again(); });
    // With --no-reload the follower is made but neither watches nor starts, and serves the page's
    // own request to read the panel again.
    if (line.reload) {
        follower.watch_files();
        // An empty reason means the system's notifications are in use, so nothing is said. It is
        // asked only after watch_files(), where that is settled.
        if (!follower.polling_reason().empty())
            std::cerr << "gauge-panel: the files are polled for changes every "
                      << gauge_files::file_watch::poll_interval.count()
                      << " ms: " << follower.polling_reason() << std::endl;
        // Set before start(), so the first module reloaded is checked like the later ones.
        if (line.checker) follower.check_on_reload(*line.checker);
        follower.start();
    }

    // The main thread does nothing more until a stop is asked for. The follower is then stopped
    // before the server it reports to, so no change to the panel is begun while the server is
    // closing.
    gauge_process::wait_for_stop_request();
    follower.stop();
    server.stop();
    // The gauges are killed and unloaded from this thread: the guard comes
    // back to it.
    gauge_host::catch_faults(routine_time_limit_ms);
    return 0;  // the panel's destructor kills and unloads every gauge
}

}  // namespace

int main(int argc, char** argv) {
    // Asked before anything else, ahead of the option table and the stop handling: when it gives a
    // value, this run was only a probe, and that value is the exit status.
    if (const std::optional<int> probed = gauge_host::run_probe_if_asked(argc, argv)) return *probed;
    // run() lets its refusals out as exceptions; giving them their line of text and exit status is
    // left to the wrapper, under the program's name.
    return gauge_cli::main_wrapper("gauge-panel", argc, argv, run);
}
