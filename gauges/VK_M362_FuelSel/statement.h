// VK_M362_FuelSel as its tests state it, apart from gauge.cpp: what the records
// checks (test.cpp) and the fuzz model (fuzz/model.cpp) both hold the
// module to (tests/support/gauge_statement.h).
#pragma once

#include "tests/support/gauge_statement.h"

namespace {

inline gauge_statement::gauge statement() {
    using namespace gauge_statement;
    return {.name = "VK_M362_FuelSel",
            .size = {256, 301},
            .chain = {face(256), icon(4352, {-5, 28}, 0, 3)},
            .tooltip = "Fuel Tanks Selector",
            .zones = {{.box = {40, 83, 54, 35}, .cursor = CURSOR_HAND, .key_event = 65955},
                      {.box = {101, 52, 50, 35}, .cursor = CURSOR_HAND, .key_event = 65957},
                      {.box = {160, 79, 51, 39}, .cursor = CURSOR_HAND, .key_event = 65958}}};
}

}  // namespace
