// The host variables a panel's gauges read, found from their records: the
// source variable of every needle and icon, and the module variables each
// gauge refreshes through lookup_var. What a variable means, its unit and
// its slider's range come from the facts of the gauges that read it
// (gauges/<module>/facts.txt, compiled in); for a gauge this build has no
// facts of, the range comes from the nonlinearity tables of the needles
// that show the variable.
#pragma once

#include <string>
#include <vector>

#include "host/panel_host.h"

namespace gauge_panel {

struct host_variable {
    ID32 token = 0;
    std::string meaning;  // "" when the table does not know the token
    std::string unit;
    // Each gauge that reads it, once a way it reads it, with how many times
    // it is placed where that is more than once: "VK_Example needle",
    // "VK_Other module variable", "VK_Third icon (2 placed)".
    std::vector<std::string> readers;
    bool module_variable = false;  // read through lookup_var, not as a source variable
    double low = 0.0, high = 1.0;  // the slider's range: the gauge's whole travel and a little more
};

// What one placement of a loaded gauge reads (a gauge placed twice comes twice).
struct gauge_reads {
    std::string gauge;
    const gauge_host::gauge_module* module;
    std::vector<ID32> looked_up;  // tokens of its lookup_var calls, in order
};

// Every variable the gauges read, in token order, with its meaning, unit
// and range from the facts of the first gauge that reads it and has them.
// Without facts: for a variable a needle shows, the extent of the needle's
// nonlinearity table, widened by a tenth at each end so that the limits can
// be seen; for a module variable the tables of the gauge that looks it up;
// for an icon's, its frames.
std::vector<host_variable> find_variables(const std::vector<gauge_reads>& gauges);

}  // namespace gauge_panel
