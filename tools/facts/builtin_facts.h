// The facts of every gauge of the build, compiled into the program that
// links this (gauges/<module>/facts.txt, embedded by embed_facts.cmake), so
// that the tools know them on both targets without the source tree.
#pragma once

#include <string_view>
#include <vector>

#include "gauge_facts.h"

namespace gauge_facts {

// Every gauge's facts, in module name order, read at the first call. Throws
// facts_error when one does not read (the build checks them first).
const std::vector<gauge>& builtin();

// The facts of `module`, or nullptr for a module this build has none of.
const gauge* builtin_find(std::string_view module);

}  // namespace gauge_facts
