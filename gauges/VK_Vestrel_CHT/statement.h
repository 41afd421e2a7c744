// VK_Vestrel_CHT as its tests state it, apart from gauge.cpp: what the records
// checks (test.cpp) and the fuzz model (fuzz/model.cpp) both hold the
// module to (tests/support/gauge_statement.h).
#pragma once

#include "tests/support/gauge_statement.h"

namespace {

inline gauge_statement::gauge statement() {
    using namespace gauge_statement;
    return {.name = "VK_Vestrel_CHT",
            .size = {143, 143},
            .chain = {face(256), needle(4352, {74, 76}, {6, 6}, 415,
                                        {{25, 73, 0.0}, {34, 56, 100.0}, {75, 34, 200.0}, {105, 42, 260.0}})},
            .module_vars = {390, 341}};
}

}  // namespace
