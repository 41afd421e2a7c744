/*
 * Reduces the findings of each check to one outcome, the worst among them, and reports it as text
 * lines, as one JSON document or as JUnit XML. The checks picked by shown_checks go with their
 * module to output::add, which counts them, prints the text lines at once and keeps a copy of the
 * findings. finish and write_junit work from those counts and copies, so they come after the last
 * add. A kept result points to its check, so the check table must outlive the output object.
 */
#include "output.h"

#include <set>
#include <string_view>

namespace gau_check {
namespace {

const char* label(verdict v) {
    switch (v) {
        case verdict::pass: return "PASS";
        case verdict::warn: return "WARN";
        case verdict::fail: return "FAIL";
    }
    return "?";
}

// The leading words "not run" are the only mark that tells a skipped check from a warning, so any
// other warning whose text begins with them would be counted as skipped too.
bool not_run(const finding& f) {
    return f.level == verdict::warn && f.detail.rfind("not run", 0) == 0;
}

// Text as JSON: bytes outside ASCII are taken as Latin-1, as in the XML.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // The cast matters where plain char is signed: byte 0xE9 would otherwise be negative, and
        // would be printed with its sign bits as FFFFFFE9 instead of 00E9.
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

// Text as an XML attribute or element: control characters XML cannot carry
// become U+FFFD.
std::string xml(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (byte >= 0x7F || (byte < 0x20 && c != '\n' && c != '\t')) {
                    // The longest reference is &#xFFFD; with eight characters and a NUL. Newline
                    // and tab pass through as they are, while a carriage return becomes U+FFFD
                    // like the other control characters.
                    char escaped[12];
                    std::snprintf(escaped, sizeof escaped, "&#x%X;", byte < 0x20 ? 0xFFFD : byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string lines(int count, const char* kind) {
    return std::to_string(count) + " " + kind + (count == 1 ? " line" : " lines");
}

}  // namespace

verdict outcome_of(const std::vector<finding>& findings) {
    // A check without findings keeps this start value and so passes. The comparison below needs
    // the verdicts to rise from pass through warn to fail.
    verdict worst = verdict::pass;
    for (const finding& f : findings)
        if (f.level > worst) worst = f.level;
    return worst;
}

std::vector<const check*> shown_checks(const checked_module& module, const std::vector<std::string>& only) {
    const std::vector<check>& table = all_checks();
    // The first row of the table has to be the check that tells whether the file is a module. When
    // it failed and is the module's only result, it is shown whatever `only` names.
    const auto first = module.results.find(table.front().name);
    if (first != module.results.end() && outcome_of(first->second) == verdict::fail &&
        module.results.size() == 1)
        return {&table.front()};

    std::set<std::string> wanted;
    for (const check& c : table)
        if (module.results.count(c.name) != 0 && selected(c, only)) wanted.insert(c.name);
    // What stopped a wanted check, and what stopped that, is shown with it.
    for (bool more = true; more;) {
        // A check added in this pass may itself be "not run" and name another one, so the passes
        // repeat until one adds nothing. If A names B and B names C, wanting A brings in all
        // three. Each repeat needs a new name from the table, so the loop ends.
        more = false;
        for (const check& c : table) {
            if (wanted.count(c.name) == 0) continue;
            for (const finding& f : module.results.at(c.name)) {
                if (!not_run(f)) continue;
                for (const check& needed : table) {
                    const auto found = module.results.find(needed.name);
                    if (wanted.count(needed.name) != 0 || found == module.results.end() ||
                        outcome_of(found->second) == verdict::pass ||
                        f.detail.find(needed.name) == std::string::npos)
                        continue;
                    wanted.insert(needed.name);
                    more = true;
                }
            }
        }
    }
    // The set is sorted by name, so the table is walked again to give the checks back in its own
    // order. The pointers lead into the table itself.
    std::vector<const check*> shown;
    for (const check& c : table)
        if (wanted.count(c.name) != 0) shown.push_back(&c);
    return shown;
}

void output::add(const checked_module& module, const std::vector<const check*>& checks) {
    ++totals_.modules;
    for (const check* c : checks) {
        // at() throws for a check that has no result in this module, so `checks` should come from
        // shown_checks for the same module.
        const std::vector<finding>& findings = module.results.at(c->name);
        ++totals_.checks;
        switch (outcome_of(findings)) {
            case verdict::pass: ++totals_.passed; break;
            case verdict::warn: ++totals_.warned; break;
            case verdict::fail: ++totals_.failed; break;
        }
        // Checks and lines are counted apart: a check with one failure and two warnings adds one
        // failed check, one FAIL line and two WARN lines.
        for (const finding& f : findings)
            ++(f.level == verdict::fail ? totals_.fail_lines : totals_.warn_lines);
        if (!json_ && lines_) {
            if (findings.empty()) std::printf("PASS %s %s\n", module.path.c_str(), c->name);
            for (const finding& f : findings)
                std::printf("%s %s %s: %s\n", label(f.level), module.path.c_str(), c->name, f.detail.c_str());
        }
        results_.push_back({module.path, c, findings});
    }
    std::fflush(stdout);
}

std::string output::closing_line() const {
    const totals& t = totals_;
    char text[256];
    std::snprintf(text, sizeof text, "%d %s, %d %s: %d passed, %d failed (%s), %d warned (%s)", t.modules,
                  t.modules == 1 ? "module" : "modules", t.checks, t.checks == 1 ? "check" : "checks",
                  t.passed, t.failed, lines(t.fail_lines, "FAIL").c_str(), t.warned,
                  lines(t.warn_lines, "WARN").c_str());
    return text;
}

void output::finish() const {
    const totals& t = totals_;
    if (!json_) {
        std::printf("%s\n", closing_line().c_str());
        return;
    }
    std::printf("{\n  \"results\": [");
    // The separator goes before each item, so no comma trails the last one, and an empty list
    // still closes properly.
    const char* separator = "\n";
    for (const result& r : results_) {
        auto item = [&](verdict level, const std::string& detail) {
            std::printf("%s    {\"status\": \"%s\", \"module\": %s, \"check\": %s, \"detail\": %s}",
                        separator, label(level), json_string(r.module).c_str(),
                        json_string(r.c->name).c_str(), json_string(detail).c_str());
            separator = ",\n";
        };
        // A passed check has no finding to print, so it gets one item of its own with an empty
        // detail.
        if (r.findings.empty()) item(verdict::pass, {});
        for (const finding& f : r.findings) item(f.level, f.detail);
    }
    std::printf(
        "\n  ],\n  \"modules\": %d,\n  \"checks\": %d,\n  \"passed\": %d,\n  \"failed\": %d,\n  \"warned\": "
        "%d,\n"
        "  \"fail_lines\": %d,\n  \"warn_lines\": %d\n}\n",
        t.modules, t.checks, t.passed, t.failed, t.warned, t.fail_lines, t.warn_lines);
}

// One test suite per module, one test case per check: a failed check is a
// failure holding its FAIL lines, a check that was not run is skipped, and
// the warnings of a check that ran are its output.
bool output::write_junit(std::FILE* file) const {
    int skipped = 0;
    // The total is needed before the suites are written, because it stands in the opening tag of
    // the root element.
    for (const result& r : results_)
        if (!r.findings.empty() && outcome_of(r.findings) == verdict::warn && not_run(r.findings.front()))
            ++skipped;
    std::fprintf(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    std::fprintf(file,
                 "<testsuites name=\"gau-check\" tests=\"%d\" failures=\"%d\" errors=\"0\" skipped=\"%d\">\n",
                 totals_.checks, totals_.failed, skipped);
    for (std::size_t begin = 0; begin < results_.size();) {
        // A suite is a run of neighbouring results with the same path, so a module's results must
        // be added together. The entry at `begin` matches itself, so each suite holds at least
        // one.
        std::size_t end = begin;
        int failures = 0, skips = 0;
        for (; end < results_.size() && results_[end].module == results_[begin].module; ++end) {
            const verdict v = outcome_of(results_[end].findings);
            failures += v == verdict::fail;
            skips += v == verdict::warn && not_run(results_[end].findings.front());
        }
        const std::string module = xml(results_[begin].module);
        std::fprintf(file,
                     "  <testsuite name=\"%s\" tests=\"%zu\" failures=\"%d\" errors=\"0\" skipped=\"%d\">\n",
                     module.c_str(), end - begin, failures, skips);
        for (std::size_t i = begin; i < end; ++i) {
            const result& r = results_[i];
            const verdict v = outcome_of(r.findings);
            std::fprintf(file, "    <testcase classname=\"%s\" name=\"%s\"", module.c_str(), r.c->name);
            if (v == verdict::pass) {
                std::fprintf(file, "/>\n");
                continue;
            }
            std::fprintf(file, ">\n");
            std::string text;
            const finding* first = nullptr;
            for (const finding& f : r.findings) {
                // The message is the first finding at the level of the outcome: a warning listed
                // before the first failure is passed over.
                if (first == nullptr && f.level == v) first = &f;
                text += std::string(label(f.level)) + " " + f.detail + "\n";
            }
            if (v == verdict::fail)
                std::fprintf(file, "      <failure message=\"%s\">%s</failure>\n", xml(first->detail).c_str(),
                             xml(text).c_str());
            else if (not_run(r.findings.front()))
                std::fprintf(file, "      <skipped message=\"%s\"/>\n", xml(first->detail).c_str());
            else
                std::fprintf(file, "      <system-out>%s</system-out>\n", xml(text).c_str());
            std::fprintf(file, "    </testcase>\n");
        }
        std::fprintf(file, "  </testsuite>\n");
        begin = end;
    }
    std::fprintf(file, "</testsuites>\n");
    // Flushing first brings out a write error still hidden in the buffer; ferror then also covers
    // the earlier writes.
    return std::fflush(file) == 0 && !std::ferror(file);
}

}  // namespace gau_check
