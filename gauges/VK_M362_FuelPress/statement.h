// VK_M362_FuelPress as its tests state it, apart from gauge.cpp: what the records
// checks (test.cpp) and the fuzz model (fuzz/model.cpp) both hold the
// module to (tests/support/gauge_statement.h).
#pragma once

#include "tests/support/gauge_statement.h"

namespace {

inline gauge_statement::gauge statement() {
    using namespace gauge_statement;
    return {
        .name = "VK_M362_FuelPress",
        .size = {302, 302},
        .chain = {face(6144), needle(4608, {150, 152}, {13, 10}, 425, {{95, 244, 0.0}, {206, 244, 58.0}})},
        .tooltip = "Fuel Pressure"};
}

}  // namespace
