// gauge-preview: draws a gauge module as the panel host shows it, at given
// host variable values and after given clicks, into a PNG file; or the
// contact sheet of every module at a table of readings.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/module_copies.h"
#include "host/module_probe.h"
#include "host/panel_host.h"
#include "preview.h"
#include "tools/common/command_line.h"
#include "tools/common/process.h"
#include "tools/common/temporary_file.h"

namespace {

// The marks @MODULE@ here and @EXAMPLES@ in help_tail are filled in by with_parts with the text of
// the platform built for. A mark has to be spelled exactly as it is there, or the help prints the
// mark itself.
constexpr const char* help_head = R"(Usage:
  gauge-preview MODULE [--set TOKEN=VALUE]... [--click X,Y[,FLAGS]]... [--updates N] [--light L] -o OUT.png
  gauge-preview --sheet TABLE MODULE_DIR -o OUT.png

@MODULE@
The preview loads the module, sends PANEL_SERVICE_PRE_INITIALIZE and runs N
frames; a frame is PANEL_SERVICE_PRE_UPDATE, the value of every needle and
icon (source variable refreshed from the host variables, value callback
called), then PANEL_SERVICE_PRE_DRAW. Then it routes each click through the
gauge's mouse rectangles and, if there were clicks, runs one more frame. The
picture shows the values of the last frame.

)";

constexpr const char* help_tail =
    R"(How the host's drawing is taken: a needle turns about its bitmap pivot to the
direction its nonlinearity table gives the value (interpolated linearly in
value between neighbouring points, held at the end points outside the table,
NaN at the first point), sampled bilinearly with pure black as transparent.
An icon shows the frame its value names; other values show the frame of their
integer part, clamped to the frames there are (NaN: the first frame).

@EXAMPLES@
Exit status: 0 when the picture is written, 2 on bad input (one line on
stderr says what), with no output file left behind; 1 when stopped
(Ctrl-C, SIGTERM) before the picture was written, which is not written
then either: the gauge is killed and unloaded, its module's copy removed.
)";

#ifdef _WIN32
// What this text says of --sheet goes with contact_sheet_built being false in the Windows build,
// where parse refuses the option. Change the two together.
constexpr const char* module_help = R"(Draws a Windows gauge module (NAME.gau, as in dist/) as the simulator's
panel shows it: the face, then each child element over its parent. The
module is loaded into this program as the simulator loads it, and its
bitmaps are its own resources, as the simulator takes them. The contact
sheet (--sheet) is drawn by the Linux gauge-preview only.
)";
constexpr const char* examples_help = R"(Examples:
  gauge-preview.exe VK_Example.gau --set 1000=42 -o example.png
  gauge-preview.exe VK_Example.gau --click 120,80 -o clicked.png
)";
#else
constexpr const char* module_help =
    R"(Draws a Linux gauge module (build/linux/modules/NAME.so) as the simulator's
panel shows it: the face, then each child element over its parent. The
module's bitmaps are read from NAME.bitmaps/ beside it, the same bitmaps that
go into the Windows module.
)";
constexpr const char* examples_help = R"(Examples:
  gauge-preview build/linux/modules/VK_Example.so --set 1000=42 -o example.png
  gauge-preview build/linux/modules/VK_Example.so --click 120,80 -o clicked.png
  gauge-preview --sheet build/linux/tools/preview/readings.txt build/linux/modules -o gauges.png
)";
#endif

// Works on its own copy of the text and replaces the first occurrence of each mark. The head holds
// one mark and the tail the other, so in both uses one of the two searches finds nothing and
// leaves the text alone.
std::string with_parts(std::string text) {
    for (const auto& [mark, part] :
         {std::pair{"@MODULE@", module_help}, std::pair{"@EXAMPLES@", examples_help}}) {
        const std::size_t at = text.find(mark);
        // The mark is a plain character pointer here, so its length is taken through string_view:
        // 8 characters for @MODULE@, 10 for @EXAMPLES@. The part may be longer or shorter than the
        // mark.
        if (at != std::string::npos) text.replace(at, std::string_view(mark).size(), part);
    }
    return text;
}

// The command line as parse leaves it. Unless help is set, output has a value and there is either
// a module or a sheet_table with its sheet_dir, not both; run dereferences them without asking
// again. With help set, the other members may be empty.
struct command_line {
    std::optional<std::string> module;
    gauge_preview::reading what;
    std::optional<std::string> output;
    std::optional<std::string> sheet_table;
    std::optional<std::string> sheet_dir;
    bool help = false;
};

// Option handlers fill in the line while cli.parse runs, and operands are only gathered. They are
// judged afterwards because an operand is a module or a folder depending on --sheet, which may
// come after it. The help text is handed back through the parameter, for run to print.
command_line parse(int argc, char** argv, std::string& help) {
    using gauge_preview::preview_error;
    command_line line;
    std::vector<std::string> positional;
    // Makes the handler for one reading option. The name is captured by value, since it is a
    // parameter that is gone once this lambda returns; the line is captured by reference and
    // outlives the handlers' use in cli.parse. The same parser reads the lines of the sheet's
    // table, so both places accept the same arguments.
    auto reading_option = [&](const char* name) {
        return [&line, name](const std::string& value) {
            gauge_preview::parse_reading_option(name, value, line.what);
        };
    };
    gauge_cli::command cli{.head = with_parts(help_head), .tail = with_parts(help_tail)};
    cli.options = {
        {"--set", "TOKEN=VALUE",
         "host variable TOKEN (a whole number) reads VALUE (a number,\n"
         "also nan or inf); variables not set read 0. Repeatable.\n"
         "A token the gauge does not read is named on standard\n"
         "error, and set all the same.",
         reading_option("--set")},
        {"--click", "X,Y[,FLAGS]",
         "a click at face pixel X,Y on the child mouse rectangle\n"
         "that holds it, with the mouse flags that zone declares\n"
         "(single left clicks: MOUSE_LEFTSINGLE, 0x20000000); with\n"
         "FLAGS (decimal, or hexadecimal after 0x), a click with\n"
         "those flags, routed to the first zone there that takes\n"
         "one of them. Repeatable, in order.",
         reading_option("--click")},
        {"--updates", "N",
         "frames before the clicks, 1 to 1000000 (default 1); more\n"
         "let a smoothed needle settle.",
         reading_option("--updates")},
        {"--light", "L",
         "day (the default), night or night-lit: at night every\n"
         "element that is not made bright (IMAGE_USE_BRIGHT) is\n"
         "drawn at half its day brightness, with the panel lights\n"
         "on (night-lit) in a warm light, red, green and blue at\n"
         "0.65, 0.55 and 0.40 of their day values; bright elements\n"
         "as by day.",
         reading_option("--light")},
        {"-o, --output", "FILE",
         "the PNG to write; pixels where nothing is drawn stay\n"
         "transparent. Written whole or not at all.",
         [&](const std::string& value) { line.output = value; }},
        {"--sheet", "TABLE MODULE_DIR",
         "the contact sheet instead: every module in MODULE_DIR at\n"
         "the readings TABLE lists for it, one tile per line\n"
         "\"MODULE | CAPTION | OPTIONS\" (OPTIONS: --set, --click,\n"
         "--updates, --light); a module the table does not name gets one\n"
         "tile as loaded. The build writes the table of the\n"
         "gauges' own readings (the reading lines of their\n"
         "facts) as build/linux/tools/preview/readings.txt.",
         [&](const std::string& value) {
             // Refused as soon as the option is read, before the operands and the output file are
             // looked at, so the user learns first that this build cannot draw a sheet.
             if (!gauge_preview::contact_sheet_built)
                 throw preview_error(
                     "--sheet: the contact sheet is not in this build (it sets its captions with cairo); "
                     "use the Linux gauge-preview (build/linux/tools/preview/gauge-preview)");
             // Only TABLE arrives as the option's value. MODULE_DIR is an ordinary operand, taken
             // from positional further down.
             line.sheet_table = value;
         }},
    };
    cli.operand = [&](const std::string& arg) { positional.push_back(arg); };
    // Made before parsing, so that the text is ready when cli.parse returns false, and after the
    // options are listed.
    help = cli.help();
    // False means that help was wanted. Returning here skips the checks below, so asking for help
    // needs neither a module nor an output file.
    if (!cli.parse(argc, argv)) {
        line.help = true;
        return line;
    }
    if (positional.size() > 1)
        throw preview_error("one " + std::string(line.sheet_table ? "module folder" : "module") +
                            " at a time, got '" + positional[0] + "' and '" + positional[1] + "'");
    if (positional.empty())
        throw preview_error(line.sheet_table ? "--sheet needs the folder of the modules (see --help)"
                                             : "no module given (see --help)");
    if (line.sheet_table) {
        // The reading is compared with its defaults, not with what was typed, so an option that
        // repeats a default, such as --updates 1, is let through. A new member of reading needs
        // its own test here.
        if (!line.what.settings.empty() || !line.what.clicks.empty() || line.what.updates != 1 ||
            line.what.light != gauge_render::lighting::day)
            throw preview_error(
                "--sheet takes its readings from the table, not from --set, --click, --updates or --light");
        line.sheet_dir = positional[0];
    } else {
        line.module = positional[0];
    }
    if (!line.output) throw preview_error("no output file: give -o OUT.png");
    try {
        // Asked before any module is loaded, so an output that cannot be replaced is reported at
        // once and not after a long run of frames.
        gauge_files::require_replaceable(*line.output);
    } catch (const gauge_files::file_error& error) {
        throw preview_error("cannot write " + *line.output + ": " + error.what());
    }
    return line;
}

// Parses, draws, then writes, in that order, and returns the exit status. Only preview_stopped is
// caught here and turned into 1; other exceptions, such as preview_error, leave through
// main_wrapper.
int run(int argc, char** argv) {
    // A stop asked for (Ctrl-C, SIGTERM, a console's close) is taken
    // between frames and modules: the gauge is killed and unloaded, and its
    // module's copy goes with the program, as at any end.
    gauge_process::catch_stop_requests();
    std::string help;
    const command_line line = parse(argc, argv, help);
    if (line.help) {
        std::cout << help;
        return 0;
    }
    // Both calls come before the first module is loaded, which happens inside render_module,
    // whether for one picture or for the sheet.
    gauge_host::load_modules_from_copies();
    gauge_host::probe_modules_before_loading();
    // Every update of a gauge asks for GaugeSound afresh. Where it is absent
    // the loader's answer is remembered until something it depends on
    // changes, as in the panel: under Wine a failed search reads whole
    // folders, some 2 ms of every update (Windows only; elsewhere nothing).
    gauge_host::sound::remember_missing_libraries(true);
    // Filled while drawing and printed after the picture is written. A run that is stopped or
    // fails therefore ends with its one message and without notes.
    std::vector<std::string> notes;
    gauge_render::image picture;
    const gauge_preview::stop_check stop = [] { return gauge_process::stop_was_requested(); };
    try {
        if (line.sheet_table) {
            // The table is read to its end before the first module is loaded, so a mistake in its
            // last line costs no drawing.
            const auto rows = gauge_preview::read_sheet_table(*line.sheet_table);
            picture =
                gauge_preview::compose_sheet(gauge_preview::render_sheet(rows, *line.sheet_dir, notes, stop));
        } else {
            picture = gauge_preview::render_module(*line.module, line.what, notes, stop);
        }
        // Catches a stop that the drawing did not notice. With --updates 1, for example,
        // render_module does not ask at all, and compose_sheet has no stop check.
        if (stop()) throw gauge_preview::preview_stopped("stopped");
    } catch (const gauge_preview::preview_stopped& stopped) {
        // 0 would claim a picture, 2 a bad request.
        std::cerr << "gauge-preview: " << stopped.what() << ": " << *line.output << " is not written"
                  << std::endl;
        return 1;
    }
    // Past the last look at the stop request: from here on the picture is written even if a stop
    // arrives.
    gauge_preview::write_png(picture, *line.output);
    for (const std::string& note : notes) std::cerr << "gauge-preview: note: " << note << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come first. When the arguments ask for a probe, its result is the exit status, and
    // they must not reach parse, which would judge them as a user's command line.
    if (const std::optional<int> probed = gauge_host::run_probe_if_asked(argc, argv)) return *probed;
    return gauge_cli::main_wrapper("gauge-preview", argc, argv, run);
}
