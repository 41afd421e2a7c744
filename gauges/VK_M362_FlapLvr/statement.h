// VK_M362_FlapLvr as its tests state it, apart from gauge.cpp: what the records
// checks (test.cpp) and the fuzz model (fuzz/model.cpp) both hold the
// module to (tests/support/gauge_statement.h).
#pragma once

#include "tests/support/gauge_statement.h"

namespace {

inline gauge_statement::gauge statement() {
    using namespace gauge_statement;
    return {.name = "VK_M362_FlapLvr",
            .size = {85, 266},
            .chain = {face(256), icon(4608, {0, 0}, 328, 4)},
            .tooltip = "Flap Lever",
            .zones = {{.box = {6, 186, 75, 77}, .cursor = CURSOR_UPARROW, .key_event = 65758},
                      {.box = {2, 21, 79, 116}, .cursor = CURSOR_DOWNARROW, .key_event = 65759}}};
}

}  // namespace
