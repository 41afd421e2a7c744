// The one table of checks: every group, in the order the runner runs them.
// --list prints it, and the README's list of checks is its output.
#include "check.h"

#include <cstdio>

namespace gau_check {

const std::vector<check>& all_checks() {
    static const std::vector<check> table = [] {
        std::vector<check> checks;
        for (auto group : {file_group, records_group, lifecycle_group})
            for (const check& c : group()) checks.push_back(c);
        return checks;
    }();
    return table;
}

verdict report::outcome() const {
    verdict worst = verdict::pass;
    for (const finding& f : findings_)
        if (f.level > worst) worst = f.level;
    return worst;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

}  // namespace gau_check
