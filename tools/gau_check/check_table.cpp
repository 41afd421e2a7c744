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

std::size_t check_index(const std::string& name) {
    const std::vector<check>& table = all_checks();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (name == table[i].name) return i;
    return table.size();
}

std::string group_of(const char* name) {
    const std::string text(name);
    return text.substr(0, text.find('.'));
}

bool selected(const check& c, const std::vector<std::string>& only) {
    if (only.empty()) return true;
    for (const std::string& wanted : only)
        if (wanted == c.name || wanted == group_of(c.name)) return true;
    return false;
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
