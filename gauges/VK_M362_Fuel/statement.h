// VK_M362_Fuel as its tests state it, apart from gauge.cpp: what the records
// checks (test.cpp) and the fuzz model (fuzz/model.cpp) both hold the
// module to (tests/support/gauge_statement.h).
#pragma once

#include "tests/support/gauge_statement.h"

namespace {

inline gauge_statement::gauge statement() {
    using namespace gauge_statement;
    return {.name = "VK_M362_Fuel",
            .size = {143, 143},
            .chain = {face(256), needle(4352, {73, 74}, {6, 6}, 304, {{56, 113, 0.0}, {59, 30, 30.0}}),
                      needle(4608, {73, 74}, {6, 6}, 303, {{89, 30, 30.0}, {91, 113, 0.0}})},  // falling
            .tooltip = "Fuel Quantity Indicators"};
}

}  // namespace
