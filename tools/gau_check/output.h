// What gau-check prints: a line per result (or one JSON document), the
// counts, and the same results as JUnit XML for CI.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "check.h"
#include "supervisor.h"

namespace gau_check {

// The checks of a module that are shown: those asked for (all, or those
// --only names) and every check whose failure stopped one of them, which a
// "not run" finding names. A file that is not a module at all shows only
// the check that says so.
std::vector<const check*> shown_checks(const checked_module& module, const std::vector<std::string>& only);

// The outcome of a check from its findings.
verdict outcome_of(const std::vector<finding>& findings);

struct totals {
    int modules = 0;
    int checks = 0;
    int passed = 0;
    int failed = 0;
    int warned = 0;
    int fail_lines = 0;
    int warn_lines = 0;
};

class output {
public:
    // `lines`: a line for each result (else the closing line alone, as
    // --watch prints it).
    explicit output(bool json, bool lines = true) : json_(json), lines_(lines) {}

    // One module's results, the checks in table order.
    void add(const checked_module& module, const std::vector<const check*>& checks);
    // The closing line, or the JSON document.
    void finish() const;
    // The closing line's text, without its line end.
    std::string closing_line() const;
    // The results as JUnit XML; false if the file could not be written.
    bool write_junit(std::FILE* file) const;

    const totals& counts() const {
        return totals_;
    }

private:
    struct result {
        std::string module;
        const check* c;
        std::vector<finding> findings;
    };
    bool json_;
    bool lines_;
    totals totals_;
    std::vector<result> results_;
};

}  // namespace gau_check
