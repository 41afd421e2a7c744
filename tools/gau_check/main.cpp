// gau-check: loads gauge modules (.gau) and runs a named list of checks on
// each, one line per result. See usage() and the README.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"

namespace {

using namespace gau_check;

constexpr const char* usage_line = "usage: gau-check [--json] [--only CHECK]... [--list] FILE.gau...";

void usage(FILE* out) {
    std::fprintf(out,
                 "%s\n"
                 "Checks that each gauge module keeps the panel host's contract: the file, the records the\n"
                 "host reads, and the module's code run through the host's life of a gauge.\n"
                 "\n"
                 "  --json        write the results as one JSON document instead of lines\n"
                 "  --only CHECK  run only this check, or every check of this group (file, records,\n"
                 "                lifecycle); may be given more than once\n"
                 "  --list        print every check with what it proves, and stop\n"
                 "  --help        print this and stop\n"
                 "\n"
                 "Each result is a line: PASS, FAIL or WARN, the module, the check and, for anything\n"
                 "but a pass, what was found and where. The last line counts them:\n"
                 "N passed, M failed, K warnings. Exit status: 0 when no check failed, 1 when one\n"
                 "did, 2 for a usage error or a file that cannot be read.\n",
                 usage_line);
}

int usage_error(const std::string& why) {
    std::fprintf(stderr, "gau-check: %s (gau-check --help tells more)\n", why.c_str());
    return 2;
}

std::string group_of(const char* name) {
    const std::string_view text(name);
    return std::string(text.substr(0, text.find('.')));
}

const char* label(verdict v) {
    switch (v) {
        case verdict::pass: return "PASS";
        case verdict::warn: return "WARN";
        case verdict::fail: return "FAIL";
    }
    return "?";
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One printed line: a check's pass, or one of its findings.
struct line {
    verdict level;
    std::string module;
    std::string check;
    std::string detail;
};

struct totals {
    int passed = 0;
    int failed = 0;
    int warnings = 0;
};

class output {
public:
    explicit output(bool json) : json_(json) {}

    void add(line l) {
        if (!json_) {
            std::printf("%s %s %s%s%s\n", label(l.level), l.module.c_str(), l.check.c_str(),
                        l.detail.empty() ? "" : ": ", l.detail.c_str());
            std::fflush(stdout);
        }
        lines_.push_back(std::move(l));
    }

    void finish(const totals& t) {
        if (!json_) {
            std::printf("%d passed, %d failed, %d warnings\n", t.passed, t.failed, t.warnings);
            return;
        }
        std::printf("{\n  \"results\": [");
        const char* separator = "\n";
        for (const line& l : lines_) {
            std::printf("%s    {\"status\": \"%s\", \"module\": %s, \"check\": %s, \"detail\": %s}",
                        separator, label(l.level), json_string(l.module).c_str(),
                        json_string(l.check).c_str(), json_string(l.detail).c_str());
            separator = ",\n";
        }
        std::printf("\n  ],\n  \"passed\": %d,\n  \"failed\": %d,\n  \"warnings\": %d\n}\n", t.passed,
                    t.failed, t.warnings);
    }

private:
    bool json_;
    std::vector<line> lines_;
};

bool selected(const check& c, const std::vector<std::string>& only) {
    if (only.empty()) return true;
    for (const std::string& wanted : only)
        if (wanted == c.name || wanted == group_of(c.name)) return true;
    return false;
}

void run_checks(module_under_check& module, const std::vector<std::string>& only, output& out, totals& t) {
    std::string group;
    for (const check& c : all_checks()) {
        if (!selected(c, only)) continue;
        if (group_of(c.name) != group) {
            module.scratch.reset();
            group = group_of(c.name);
        }
        report result;
        try {
            c.run(module, result);
        } catch (const std::exception& error) {
            result.fail(std::string("the check itself stopped: ") + error.what());
        }
        module.ran.emplace_back(&c, result.outcome());
        switch (result.outcome()) {
            case verdict::pass: ++t.passed; break;
            case verdict::warn: ++t.warnings; break;
            case verdict::fail: ++t.failed; break;
        }
        if (result.findings().empty()) out.add({verdict::pass, module.name, c.name, {}});
        for (const finding& f : result.findings()) out.add({f.level, module.name, c.name, f.detail});
    }
    module.scratch.reset();
}

}  // namespace

int main(int argc, char** argv) {
    // Lines end in \n alone, on a console and in a pipe alike.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    bool json = false;
    bool list = false;
    std::vector<std::string> only;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--only") {
            if (i + 1 == argc) return usage_error("--only needs a check name");
            only.push_back(argv[++i]);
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

    std::vector<module_under_check> modules;
    for (const std::string& file : files) {
        module_under_check module;
        module.path = file;
        module.name = module.path.filename().string();
        std::error_code error;
        if (!std::filesystem::is_regular_file(module.path, error)) {
            const bool exists = std::filesystem::exists(module.path, error);
            std::fprintf(stderr, "gau-check: cannot read %s: %s\n", file.c_str(),
                         exists ? "not a file" : "no such file");
            return 2;
        }
        std::ifstream in(module.path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "gau-check: cannot read %s\n", file.c_str());
            return 2;
        }
        module.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        modules.push_back(std::move(module));
    }

    output out(json);
    totals t;
    for (module_under_check& module : modules) {
        module.pe = pe::parse(module.bytes);
        run_checks(module, only, out, t);
    }
    out.finish(t);
    return t.failed == 0 ? 0 : 1;
}
