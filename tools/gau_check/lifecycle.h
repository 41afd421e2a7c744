// The lifecycle checks: a module's code run through the life the panel host
// gives a gauge, once with GaugeSound absent, once with it lacking
// TerminateSounds and once with it present. Each life: load, module_init,
// PRE_INITIALIZE, frames of PRE_UPDATE, value callbacks and PRE_DRAW at host
// variables from 0 through NaN and the infinities, a click in every child
// zone and outside them, the service identifiers no module acts on,
// PRE_KILL, a second gauge (PRE_INITIALIZE, a frame, PRE_KILL),
// module_deinit, unload; then a fresh load and a short life again.
//
// Every call goes through the host's guard (host/module_call.h), which also
// catches a crash or a call that does not return. A routine that faulted is
// not called again: the steps that would call it are skipped, and checks
// that needed them say "not run". What one run found is kept per check.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace gau_check::lifecycle {

struct check_info {
    const char* name;
    const char* purpose;
};

inline constexpr check_info checks[] = {
    {"lifecycle.load",
     "the module loads, runs module_init and module_deinit, leaves when released, loads again"},
    {"lifecycle.no_crash", "no routine crashes in the life, with GaugeSound absent, partial or present"},
    {"lifecycle.no_hang", "every routine returns within 1 s"},
    {"lifecycle.stack_balance", "every routine removes exactly its own arguments (stdcall)"},
    {"lifecycle.callee_saved", "every routine keeps EBX, ESI, EDI and EBP"},
    {"lifecycle.x87_stack",
     "every routine leaves the x87 stack as it found it, but for a value callback's result"},
    {"lifecycle.x87_precision",
     "each value callback gives the same result and state at 24-bit x87 precision as at 53-bit"},
    {"lifecycle.ignored_services", "service identifiers 0, 5, 11, 13 and 0xFFFFFFFF change nothing"},
    {"lifecycle.library_references",
     "every library reference taken in a gauge's life is given back at PRE_KILL"},
    {"lifecycle.record_writes", "no record field is written but source variables and IMAGE_USE_BRIGHT"},
};

struct finding {
    bool fail;  // else a warning
    std::string detail;
};

// Each routine of the module must return within this.
inline constexpr unsigned call_time_limit_ms = 1000;

struct settings {
    unsigned time_limit_ms = call_time_limit_ms;
};

struct outcome {
    // By check name; a check without findings passed.
    std::map<std::string, std::vector<finding>> findings;
};

outcome run(const std::filesystem::path& module, const settings& settings = {});

}  // namespace gau_check::lifecycle
