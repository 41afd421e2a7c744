// gauge-facts: checks the gauges' facts files and makes from them what the
// tools and the documents take: the default panel, the contact sheet's
// readings, the shipped flight and each gauge's page of the reference.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gauge_facts.h"
#include "host/panel_host.h"
#include "preview.h"
#include "reference.h"
#include "tools/common/command_line.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* help_head = R"(Usage:
  gauge-facts check FACTS...
  gauge-facts panel FACTS... -o PANEL.cfg
  gauge-facts readings FACTS... -o READINGS.txt
  gauge-facts flight FACTS... -o FLIGHT.txt
  gauge-facts reference MODULE FACTS [--sound DIR] -o PAGE.md
  gauge-facts version-resource [FACTS] -o VERSION.h
  gauge-facts project-version

Each FACTS is a gauge's facts file, gauges/<module>/facts.txt (the format is
described in tools/facts/gauge_facts.h); the gauge is named after its folder.

  check      reads every facts file, each reading's options as gauge-preview
             takes them, and says nothing when all is well.
  panel      the default panel of gauge-panel: one window with every gauge
             at the size and place its facts give, in the order given.
  readings   gauge-preview's table of readings for the contact sheet.
  flight     the shipped flight, a scenario for gauge-panel --scenario.
  reference  the gauge's page of the reference for add-on makers, from its
             facts and its module (loaded through the substitute host): the
             variables it reads, its click zones and the key events they
             send, its tooltip, its face, and, with --sound DIR, what it does
             with a GaugeSound in DIR that logs its calls to the file named by
             GAUGE_SOUND_LOG (the tests' fixture).
  version-resource
             what the module's version resource says (company, product,
             version, copyright: the facts' lines, the project's values for
             those they leave out; all the project's without FACTS), as the
             header the module's resource script includes.
  project-version
             prints the version of the project's own modules, which names
             the release.

)";

constexpr const char* help_tail =
    R"(Exit status: 0 when all is well, 2 on bad input or a fault in a facts file
(one line on standard error says which file, which line and what).
)";

using gauge_cli::usage_error;

// What parse hands to run. When help is false, command is one of the seven known names and output
// is set for exactly the commands that write a file, which is why run dereferences output without
// a test.
struct command_line {
    std::string command;
    // The operands after the command, in the order given; for reference the first is the module
    // and the second its facts file.
    std::vector<fs::path> files;
    std::optional<fs::path> output;
    std::optional<fs::path> sound_dir;
    bool help = false;
};

// Fills the command line and then checks it as a whole, throwing usage_error on a bad combination,
// so that run meets only complete requests. The help text is handed back through the last
// parameter.
command_line parse(int argc, char** argv, std::string& help) {
    command_line line;
    gauge_cli::command cli{.head = help_head, .tail = help_tail};
    cli.options = {
        {"-o, --output", "FILE", "the file to write; one that already holds the same text\nis left as it is.",
         [&](const std::string& value) { line.output = value; }},
        {"--sound", "DIR", "with reference: the folder of the GaugeSound to observe.",
         [&](const std::string& value) { line.sound_dir = value; }},
    };
    // The first operand is the command and the later ones are files: "panel a b" gives the command
    // "panel" and the files a and b.
    cli.operand = [&](const std::string& arg) {
        if (line.command.empty())
            line.command = arg;
        else
            line.files.emplace_back(arg);
    };
    help = cli.help();
    // Leaves before the checks below, so that asking for help needs neither a command nor files.
    if (!cli.parse(argc, argv)) {
        line.help = true;
        return line;
    }
    const std::string& c = line.command;
    if (c.empty())
        throw usage_error(
            "no command (check, panel, readings, flight, reference, version-resource or project-version; see "
            "--help)");
    // The command names stand here, in both messages and in help_head; a new command has to be
    // added to each of them and to run.
    if (c != "check" && c != "panel" && c != "readings" && c != "flight" && c != "reference" &&
        c != "version-resource" && c != "project-version")
        throw usage_error(
            "unknown command '" + c +
            "' (check, panel, readings, flight, reference, version-resource or project-version)");
    if (c == "reference" && line.files.size() != 2) throw usage_error("reference wants MODULE FACTS");
    if (c == "version-resource" && line.files.size() > 1)
        throw usage_error("version-resource wants one facts file or none");
    if (c == "project-version" && !line.files.empty()) throw usage_error("project-version takes no file");
    if (c != "reference" && c != "version-resource" && c != "project-version" && line.files.empty())
        throw usage_error(c + " wants one facts file or more");
    const bool writes = c != "check" && c != "project-version";
    // Refuses a mismatch in both directions: panel without -o, and check with it.
    if (writes != line.output.has_value())
        throw usage_error(writes ? c + " wants -o FILE" : c + " writes nothing: no -o");
    if (line.sound_dir && c != "reference") throw usage_error("--sound goes with reference");
    return line;
}

// Every reading's options, as gauge-preview reads them in its table.
void check_readings(const gauge_facts::gauge& gauge) {
    for (const gauge_facts::reading& r : gauge.readings) {
        try {
            // The parsed options are dropped; what counts is whether parsing throws.
            gauge_preview::parse_reading_options(r.options);
        } catch (const gauge_preview::preview_error& error) {
            // Puts the facts file and the reading's line in front of the message, since the option
            // parser is given neither.
            throw gauge_facts::facts_error(gauge.file + ":" + std::to_string(r.line) + ": " + error.what());
        }
    }
}

// Leaves a file that already holds the text untouched, so that its modification time stays and a
// build that goes by file times does not redo what depends on it. Throws usage_error when the text
// cannot be written.
void write_if_changed(const fs::path& file, const std::string& text) {
    {
        // The inner block closes this stream before the same file is opened for writing. Binary
        // mode on both sides compares and writes the bytes as they are, without line-end
        // translation.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream old;
        old << in.rdbuf();
        // A file that does not exist leaves the stream failed, so it counts as different and is
        // created even for an empty text.
        if (in && old.str() == text) return;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so that a failure such as a full disk shows in the stream's
    // state before it is tested.
    out.close();
    if (!out) throw usage_error(file.string() + ": cannot be written");
}

int run(int argc, char** argv) {
    std::string help;
    const command_line line = parse(argc, argv, help);
    if (line.help) {
        std::cout << help;
        return 0;
    }
    if (line.command == "reference") {
        const gauge_facts::gauge facts = gauge_facts::read(line.files[1]);
        write_if_changed(*line.output, gauge_reference::page(line.files[0], facts, {line.sound_dir}));
        return 0;
    }
    if (line.command == "project-version") {
        std::cout << gauge_facts::project_version_info().version << '\n';
        return 0;
    }
    if (line.command == "version-resource") {
        const gauge_facts::version_info info = line.files.empty()
                                                   ? gauge_facts::project_version_info()
                                                   : gauge_facts::read(line.files[0]).version_resource();
        write_if_changed(*line.output, gauge_facts::version_resource_header(info));
        return 0;
    }
    // Here check, panel, readings and flight share one path: the files are all read and their
    // readings checked before anything is written, so a fault in the last one still leaves the
    // output file as it was. For check, none of the conditions below holds and the run ends in
    // silence.
    std::vector<gauge_facts::gauge> gauges;
    for (const fs::path& file : line.files) {
        gauges.push_back(gauge_facts::read(file));
        check_readings(gauges.back());
    }
    if (line.command == "panel") write_if_changed(*line.output, gauge_facts::default_panel(gauges));
    if (line.command == "readings") write_if_changed(*line.output, gauge_facts::readings_table(gauges));
    if (line.command == "flight") write_if_changed(*line.output, gauge_facts::flight(gauges));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return gauge_cli::main_wrapper("gauge-facts", argc, argv, run);
}
