// The host variables a panel's gauges read, found from their records: the
// source variable of every needle and icon, and the module variables each
// gauge refreshes through lookup_var. What the variables mean and in what
// unit comes from a small table keyed by token; the slider range comes from
// the nonlinearity tables of the needles that show the variable.
#pragma once

#include <string>
#include <vector>

#include "host/panel_host.h"

namespace gauge_panel {

// How a gauge reads a variable, as its documentation gives it.
struct variable_description {
    ID32 token;
    const char* meaning;
    const char* unit;  // "" where none is documented
    // The needle shows variable * scale + offset on its dial (before its
    // limits); a range to use where no table shows the variable.
    double scale = 1.0;
    double offset = 0.0;
    bool fixed_range = false;
    double low = 0.0, high = 0.0;
};

// The entry for `token`, or nullptr.
const variable_description* describe(ID32 token);

struct host_variable {
    ID32 token = 0;
    std::string meaning;  // "" when the table does not know the token
    std::string unit;
    std::vector<std::string> readers;  // "VK_M362TempOlio needle", "VK_Vestrel_CHT module variable"
    bool module_variable = false;      // read through lookup_var, not as a source variable
    double low = 0.0, high = 1.0;      // the slider's range: the gauge's whole travel and a little more
};

// What one loaded gauge reads.
struct gauge_reads {
    std::string gauge;
    const gauge_host::gauge_module* module;
    std::vector<ID32> looked_up;  // tokens of its lookup_var calls, in order
};

// Every variable the gauges read, in token order, with its range: for a
// variable a needle shows, the extent of the needle's nonlinearity table
// taken back through the conversion the table above gives, widened by a
// tenth at each end so that the limits can be seen; for a module variable
// the tables of the gauge that looks it up; where the table gives a fixed
// range (a gate, a handle position), that.
std::vector<host_variable> find_variables(const std::vector<gauge_reads>& gauges);

}  // namespace gauge_panel
