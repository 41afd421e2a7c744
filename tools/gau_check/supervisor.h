// The parent's side of checking a module in a process of its own (child.h):
// starts the child, reads its results, and when the child ends any other way
// than by finishing, or outlasts the loader's limit or the module's time
// limit, ends it, reports a FAIL on the check that was running with what
// happened, and starts another child for the checks after it.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"

namespace gau_check {

struct supervision {
    std::string last;       // the last check to run, in table order
    unsigned time_limit_s;  // for all of one module's checks
};

struct checked_module {
    std::string path;  // as given
    // The findings of each check that reported, by name; no finding is a pass.
    std::map<std::string, std::vector<finding>> results;
};

// A stop asked for from outside (Ctrl-C, a console's close) while a module
// was checked: its child was ended and the copies it loaded removed.
class checks_stopped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every check up to `how.last`, on the module at `path`, in child processes.
// Throws checks_stopped when a stop is asked for meanwhile.
checked_module check_in_child(const std::string& path, const supervision& how);

// Whether the standard handles of this process are kept from its children:
// a child holds no handle of the user's terminal or pipe.
void keep_standard_handles_from_children();

}  // namespace gau_check
