// gau-check: runs a named list of checks on each gauge module (.gau), each
// module in a process of its own, and prints one line per result. See
// usage() and docs/gau-check.md.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "child.h"
#include "lifecycle.h"
#include "module_files.h"
#include "output.h"
#include "supervisor.h"

namespace {

using namespace gau_check;

constexpr const char* usage_line =
    "usage: gau-check [--json] [--junit FILE] [--only CHECK]... [--time-limit SECONDS] [--list] "
    "FILE.gau|FOLDER...";

void usage(FILE* out) {
    std::fprintf(out,
                 "%s\n"
                 "Checks that each gauge module keeps the panel host's contract: the file, the records the\n"
                 "host reads, and the module's code run through the host's life of a gauge.\n"
                 "A FOLDER stands for every .gau file in it; in the last part of a path, * stands for any\n"
                 "characters and ? for any one, whatever their case (gauges\\*.gau). The files a folder\n"
                 "or a pattern stands for are checked in the order of their names.\n"
                 "\n"
                 "  --json               write the results as one JSON document instead of lines\n"
                 "  --junit FILE         also write them to FILE as JUnit XML, for CI\n"
                 "  --only CHECK         run only this check, or every check of this group (file, records,\n"
                 "                       lifecycle), and what it needs; may be given more than once\n"
                 "  --time-limit SECONDS the most the checks of one module may take (default %u); a module\n"
                 "                       that takes longer fails the check that was running\n"
                 "  --list               print every check with what it proves, and stop\n"
                 "  --help               print this and stop\n"
                 "\n"
                 "Each module is checked in a process of its own: a module that crashes it, hangs it or\n"
                 "ends it fails the check that was running, and the checks go on. Each routine of the\n"
                 "module must return within %u s and the loader within %u s.\n"
                 "\n"
                 "Each result is a line: PASS, FAIL or WARN, the module as given, the check and, for\n"
                 "anything but a pass, what was found and where; a check prints a line for each thing\n"
                 "it finds. The last line counts the checks, and the FAIL and WARN lines apart:\n"
                 "M modules, N checks: P passed, F failed (L FAIL lines), W warned (K WARN lines).\n"
                 "A file that cannot be read, or a pattern or folder that names no file, is one FAIL\n"
                 "line of file.pe32_dll, and the other files are still checked.\n"
                 "Exit status: 0 when no check failed, 1 when one did, 2 for a usage error.\n",
                 usage_line, default_time_limit_s, lifecycle::call_time_limit_ms / 1000,
                 loading_limit_ms / 1000);
}

int usage_error(const std::string& why) {
    std::fprintf(stderr, "gau-check: %s (gau-check --help tells more)\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Lines end in \n alone, on a console and in a pipe alike.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (argc >= 2 && std::string_view(argv[1]) == "--child")
        return child::main(std::vector<std::string>(argv + 2, argv + argc));

    bool json = false;
    bool list = false;
    std::string junit;
    unsigned time_limit_s = default_time_limit_s;
    std::vector<std::string> only;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--only") {
            if (!has_value) return usage_error("--only needs a check name");
            only.push_back(argv[++i]);
        } else if (arg == "--junit") {
            if (!has_value) return usage_error("--junit needs a file name");
            junit = argv[++i];
        } else if (arg == "--time-limit") {
            const std::string value = has_value ? argv[++i] : "";
            char* rest = nullptr;
            const unsigned long seconds = std::strtoul(value.c_str(), &rest, 10);
            if (value.empty() || *rest != '\0' || value[0] < '0' || value[0] > '9' || seconds < 1 ||
                seconds > 3600)
                return usage_error("--time-limit needs a whole number of seconds from 1 to 3600");
            time_limit_s = static_cast<unsigned>(seconds);
        } else if (arg.rfind("--", 0) == 0) {
            return usage_error("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    for (const std::string& wanted : only) {
        bool known = false;
        for (const check& c : all_checks()) known = known || wanted == c.name || wanted == group_of(c.name);
        if (!known) return usage_error("no check or group named " + wanted + " (--list shows them)");
    }

    if (list) {
        for (const check& c : all_checks())
            if (selected(c, only)) std::printf("%-28s %s\n", c.name, c.purpose);
        return 0;
    }
    if (files.empty()) return usage_error("no module file given");
    std::FILE* junit_file = nullptr;
    if (!junit.empty() && (junit_file = std::fopen(junit.c_str(), "wb")) == nullptr) {
        std::fprintf(stderr, "gau-check: cannot write %s\n", junit.c_str());
        return 2;
    }

    // The checks run up to the last one asked for; the earlier ones are what it may need.
    supervision how{all_checks().back().name, time_limit_s};
    if (!only.empty())
        for (const check& c : all_checks())
            if (selected(c, only)) how.last = c.name;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    keep_standard_handles_from_children();

    // A file that cannot be checked at all is one FAIL line of the first
    // check, as a file that is no module is, and the others are still checked.
    output out(json);
    for (const std::string& argument : files)
        for (const module_file& file : module_files(argument)) {
            checked_module module;
            if (file.unreadable.empty())
                module = check_in_child(file.path, how);
            else
                module = {file.path, {{all_checks().front().name, {{verdict::fail, file.unreadable}}}}};
            out.add(module, shown_checks(module, only));
        }
    out.finish();
    if (junit_file != nullptr) {
        const bool written = out.write_junit(junit_file);
        if (std::fclose(junit_file) != 0 || !written) {
            std::fprintf(stderr, "gau-check: cannot write %s\n", junit.c_str());
            return 2;
        }
    }
    return out.counts().failed == 0 ? 0 : 1;
}
