// The lifecycle group: the module's code run through the life the host gives
// a gauge (lifecycle.h). One run serves every check of the group: the first
// check that runs makes it, and each check reports its own findings from it.
// A module whose records are not sound is not run at all.
#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include "check.h"
#include "lifecycle.h"

namespace gau_check {
namespace {

struct lifecycle_state : module_under_check::group_state {
    lifecycle::outcome outcome;
};

template <std::size_t index>
void lifecycle_check(module_under_check& module, report& out) {
    auto* state = dynamic_cast<lifecycle_state*>(module.scratch.get());
    if (state == nullptr) {
        for (const lifecycle::check_info& c : lifecycle::checks)
            if (module.ended.count(c.name) != 0)
                return out.not_run(std::string("the lifecycle run ended the checker's process (") + c.name +
                                   ")");
        if (const std::string why = not_a_gauge_module(module); !why.empty()) return out.not_run(why);
        const records_state& records = records_verdict(module);
        if (!records.sound) return out.not_run("the records are not sound: " + records.unsound_because);
        auto fresh = std::make_unique<lifecycle_state>();
        fresh->outcome = lifecycle::run(module.path);
        state = fresh.get();
        module.scratch = std::move(fresh);
    }
    const auto found = state->outcome.findings.find(lifecycle::checks[index].name);
    if (found == state->outcome.findings.end()) return;
    for (const lifecycle::finding& f : found->second) f.fail ? out.fail(f.detail) : out.warn(f.detail);
}

template <std::size_t... index>
constexpr auto make_table(std::index_sequence<index...>) {
    return std::array<check, sizeof...(index)>{
        check{lifecycle::checks[index].name, lifecycle::checks[index].purpose, lifecycle_check<index>}...};
}

constexpr auto lifecycle_checks = make_table(std::make_index_sequence<std::size(lifecycle::checks)>{});

}  // namespace

std::span<const check> lifecycle_group() {
    return lifecycle_checks;
}

}  // namespace gau_check
