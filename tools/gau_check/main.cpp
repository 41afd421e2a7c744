// gau-check: runs a named list of checks on each gauge module (.gau), each
// module in a process of its own, and prints one line per result. See
// options() and docs/gau-check.md.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "child.h"
#include "host/module_copies.h"
#include "lifecycle.h"
#include "module_files.h"
#include "output.h"
#include "supervisor.h"
#include "tools/common/command_line.h"
#include "tools/common/file_watch.h"
#include "tools/common/process.h"

namespace {

using namespace gau_check;
using gauge_cli::usage_error;

// The @...@ marks are filled in by options() from the constants that set the limits, so the help
// cannot drift from them. Each mark must stay in the text exactly once.
constexpr const char* help_tail =
    "Each module is checked in a process of its own: a module that crashes it, hangs it or\n"
    "ends it fails the check that was running, and the checks go on. Each routine of the\n"
    "module must return within @CALL@ s and the loader within @LOADER@ s.\n"
    "\n"
    "Each result is a line: PASS, FAIL or WARN, the module as given, the check and, for\n"
    "anything but a pass, what was found and where; a check prints a line for each thing\n"
    "it finds. The last line counts the checks, and the FAIL and WARN lines apart:\n"
    "M modules, N checks: P passed, F failed (L FAIL lines), W warned (K WARN lines).\n"
    "A file that cannot be read or is larger than @LARGEST@ MB, or a pattern or folder that\n"
    "names no file, is one FAIL line of file.pe32_dll, and the other files are still\n"
    "checked. A check gives its first @SHOWN@ FAIL and WARN lines of each and counts the rest\n"
    "in one.\n"
    "Exit status: 0 when no check failed, 1 when one did, 2 for a usage error;\n"
    "1 when stopped (Ctrl-C, SIGTERM) before the checks were done, with one\n"
    "line and no report; --watch ends 0 when stopped.\n";

// Replaces the first `mark` only, and the mark has to be there: replace() throws std::out_of_range
// when find() returns npos. "at most @N@ s" with "@N@" and 5 becomes "at most 5 s".
std::string with_number(std::string text, const char* mark, unsigned number) {
    text.replace(text.find(mark), std::string_view(mark).size(), std::to_string(number));
    return text;
}

// Filled in by the handlers that options() sets up; an option not given leaves its default. `only`
// and `files` keep the order of the command line.
struct command_line {
    bool json = false;
    bool list = false;
    bool watch = false;
    bool help = false;
    std::string junit;
    unsigned time_limit_s = default_time_limit_s;
    std::vector<std::string> only;
    std::vector<std::string> files;
};

// The handlers hold `line` by reference, so it must outlive the returned command, and its values
// count only once parse() has run.
gauge_cli::command options(command_line& line) {
    gauge_cli::command cli{
        .head =
            "usage: gau-check [--json] [--junit FILE] [--only CHECK]... [--time-limit SECONDS] [--list] "
            "FILE.gau|FOLDER...\n"
            "Checks that each gauge module keeps the panel host's contract: the file, the records the\n"
            "host reads, and the module's code run through the host's life of a gauge.\n"
            "A FOLDER stands for every .gau file in it; in the last part of a path, * stands for any\n"
            "characters and ? for any one, whatever their case (gauges\\*.gau). The files a folder\n"
            "or a pattern stands for are checked in the order of their names.\n"
            "\n",
        .tail = with_number(
            with_number(with_number(with_number(help_tail, "@CALL@", lifecycle::call_time_limit_ms / 1000),
                                    "@LOADER@", loading_limit_ms / 1000),
                        "@LARGEST@", static_cast<unsigned>(largest_module_bytes >> 20)),
            "@SHOWN@", static_cast<unsigned>(findings_shown)),
        .help_column = 23,
    };
    cli.options = {
        {"--json", "", "write the results as one JSON document instead of lines",
         [&line](const std::string&) { line.json = true; }},
        {"--junit", "FILE", "also write them to FILE as JUnit XML, for CI",
         [&line](const std::string& value) { line.junit = value; }},
        {"--only", "CHECK",
         "run only this check, or every check of this group (file, records,\n"
         "lifecycle), and what it needs; may be given more than once",
         [&line](const std::string& value) { line.only.push_back(value); }},
        {"--time-limit", "SECONDS",
         with_number("the most the checks of one module may take (default @LIMIT@); a module\n"
                     "that takes longer fails the check that was running",
                     "@LIMIT@", default_time_limit_s),
         [&line](const std::string& value) {
             line.time_limit_s = static_cast<unsigned>(gauge_cli::whole_number(
                 "--time-limit", value, 1, 3600, "a whole number of seconds from 1 to 3600"));
         }},
        {"--list", "", "print every check with what it proves, and stop",
         [&line](const std::string&) { line.list = true; }},
        {"--watch", "",
         "check the files, then again each time one of them has been\n"
         "written and left as it is for 200 ms, printing one line a run: the\n"
         "time, the closing count and the files checked; stop with Ctrl-C",
         [&line](const std::string&) { line.watch = true; }},
    };
    // Kept as given; run() later expands folders and patterns through module_files().
    cli.operand = [&line](const std::string& value) { line.files.push_back(value); };
    return cli;
}

// --watch: a line a run, the first of every file, each after of the files
// that changed; until the process is stopped.
template <typename Check>
int watch(const std::vector<module_file>& named, const Check& check_files) {
    // The set of files is fixed here: a .gau file added to a watched folder later is not taken up
    // until the next start.
    std::vector<std::filesystem::path> paths;
    for (const module_file& file : named) paths.push_back(file.path);
    gauge_files::file_watch watched(std::chrono::milliseconds(200));
    watched.watch(paths);
    if (!watched.polling_reason().empty())
        std::fprintf(stderr, "gau-check: the files are polled for changes: %s\n",
                     watched.polling_reason().c_str());
    // Each run has an output of its own, so its closing count covers just the files of that run
    // and does not add up over the watch.
    auto run_on = [&](const std::vector<module_file>& which) {
        output out(false, false);
        check_files(out, which);
        SYSTEMTIME now;
        GetLocalTime(&now);
        std::string names;
        for (const module_file& file : which) names += (names.empty() ? "" : ", ") + file.path;
        std::printf("%02u:%02u:%02u %s: %s\n", now.wHour, now.wMinute, now.wSecond,
                    out.closing_line().c_str(), names.c_str());
        // When stdout is a pipe or a file it is buffered, and a reader would otherwise not see the
        // line until much later.
        std::fflush(stdout);
        gauge_host::module_copies::remove_stale();
    };
    // Until a stop is asked for (Ctrl-C, a console's close): its normal end.
    try {
        run_on(named);
        while (!gauge_process::stop_was_requested()) {
            // An empty result goes back to the loop's condition, which is how a stop request is
            // noticed while no file changes.
            const std::vector<std::filesystem::path> changed = watched.wait(std::chrono::milliseconds(250));
            if (changed.empty()) continue;
            std::vector<module_file> which;
            // Goes through `named`, not `changed`, so the files are checked in the order they were
            // given. module_files() is asked again because the reason kept in `file.unreadable`
            // dates from the start: a file that was missing then may be there now, and one that
            // could be read may have grown past the limit.
            for (const module_file& file : named)
                if (std::find(changed.begin(), changed.end(), std::filesystem::path(file.path)) !=
                    changed.end())
                    for (const module_file& now : module_files(file.path)) which.push_back(now);
            run_on(which);
        }
    } catch (const checks_stopped&) {
        // The run under way is not counted: no line for it.
    }
    // Needed besides the call in run_on: checks_stopped leaves run_on before it gets that far.
    gauge_host::module_copies::remove_stale();
    std::fputs("gau-check: stopped watching\n", stderr);
    return 0;
}

int run(int argc, char** argv) {
    // Child mode is recognised only as the first argument, and before anything else: the child
    // takes the remaining arguments as they are, and neither the stop handling nor the option
    // parsing below applies to it.
    if (argc >= 2 && std::string_view(argv[1]) == "--child")
        return child::main(std::vector<std::string>(argv + 2, argv + argc));
    // A stop asked for ends the module's child being checked (its copies
    // removed as after a time limit) and then gau-check.
    gauge_process::catch_stop_requests();

    command_line line;
    const gauge_cli::command cli = options(line);
    // A false return means help was asked for, which is a success and checks nothing.
    if (!cli.parse(argc, argv)) {
        std::fputs(cli.help().c_str(), stdout);
        return 0;
    }
    const bool json = line.json;
    const bool list = line.list;
    const std::string& junit = line.junit;
    const unsigned time_limit_s = line.time_limit_s;
    const std::vector<std::string>& only = line.only;
    const std::vector<std::string>& files = line.files;
    // Names are tested before any file is touched, so a mistyped one is a usage error and not a
    // run with nothing to show. Either a full name such as file.pe32_dll or a group such as file
    // will do.
    for (const std::string& wanted : only) {
        bool known = false;
        for (const check& c : all_checks()) known = known || wanted == c.name || wanted == group_of(c.name);
        if (!known) throw usage_error("no check or group named " + wanted + " (--list shows them)");
    }

    // Comes before the test for files, since --list needs none; --only narrows the list as it does
    // a run.
    if (list) {
        for (const check& c : all_checks())
            if (selected(c, only)) std::printf("%-28s %s\n", c.name, c.purpose);
        return 0;
    }
    if (files.empty()) throw usage_error("no module file given (see --help)");
    if (line.watch && (json || !junit.empty()))
        throw usage_error("--watch prints one line a run: not with --json or --junit");
    // Not inherited ("N"): the modules' checker processes hold no handle
    // of the report, which can then be removed when the checks are stopped.
    std::FILE* junit_file = nullptr;
    // Opened before the checks, so that a path that cannot be written is known at once and not
    // after a long run. Without --junit the pointer stays null, and the later steps go by that.
    if (!junit.empty() && (junit_file = std::fopen(junit.c_str(), "wbN")) == nullptr)
        throw usage_error("cannot write " + junit);

    // The checks run up to the last one asked for; the earlier ones are what it may need.
    supervision how{all_checks().back().name, time_limit_s};
    // There is no break: the last match in the order of all_checks() wins, whatever the order on
    // the command line. With --only lifecycle --only file.pe32_dll, the run still goes on to the
    // last lifecycle check.
    if (!only.empty())
        for (const check& c : all_checks())
            if (selected(c, only)) how.last = c.name;
    // Set before the first child is started, because a process inherits this mode unless created
    // with CREATE_DEFAULT_ERROR_MODE. Without it a crashing module or a missing library could put
    // up a system dialog and wait for someone to close it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    keep_standard_handles_from_children();

    // A file that cannot be checked at all is one FAIL line of the first
    // check, as a file that is no module is, and the others are still checked.
    auto check_files = [&](output& out, const std::vector<module_file>& which) {
        for (const module_file& file : which) {
            checked_module module;
            if (file.unreadable.empty())
                module = check_in_child(file.path, how);
            else
                module = {file.path, {{all_checks().front().name, {{verdict::fail, file.unreadable}}}}};
            // `module` may hold results of earlier checks that ran only on the way to how.last, so
            // `only` is applied again here to what is reported.
            out.add(module, shown_checks(module, only));
        }
    };
    // Duplicates are kept: a file named both by itself and through its folder is checked twice.
    std::vector<module_file> named;
    for (const std::string& argument : files)
        for (const module_file& file : module_files(argument)) named.push_back(file);
    if (line.watch) return watch(named, check_files);
    output out(json);
    try {
        check_files(out, named);
    } catch (const checks_stopped& stopped) {
        // No verdict: 0 would say every check passed, 1 alone that one failed.
        gauge_host::module_copies::remove_stale();
        // Opening the file has already created or emptied it, so leaving it would pass for a
        // report. It is closed first because Windows does not remove a file that the C runtime
        // still holds open.
        if (junit_file != nullptr) {
            std::fclose(junit_file);
            std::remove(junit.c_str());
        }
        std::fprintf(stderr, "gau-check: %s: the checks are not done, nothing is reported\n", stopped.what());
        return 1;
    }
    out.finish();
    // What children that were ended left of their module copies.
    gauge_host::module_copies::remove_stale();
    if (junit_file != nullptr) {
        // The result of writing is kept and fclose() comes first in the condition, so the file is
        // closed even after a failed write. Buffered data may reach the disk only at the close, so
        // its failure counts too.
        const bool written = out.write_junit(junit_file);
        if (std::fclose(junit_file) != 0 || !written) {
            throw usage_error("cannot write " + junit);
        }
    }
    // Only failures count: a run with nothing worse than warnings ends with 0.
    return out.counts().failed == 0 ? 0 : 1;
}

}  // namespace

// run() throws usage_error for wrong arguments and does not catch it; it is left to main_wrapper.
int main(int argc, char** argv) {
    return gauge_cli::main_wrapper("gau-check", argc, argv, run);
}
