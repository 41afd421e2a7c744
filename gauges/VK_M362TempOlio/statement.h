// VK_M362TempOlio as its tests state it, apart from gauge.cpp: what the records
// checks (test.cpp) and the fuzz model (fuzz/model.cpp) both hold the
// module to (tests/support/gauge_statement.h).
#pragma once

#include "tests/support/gauge_statement.h"

namespace {

inline gauge_statement::gauge statement() {
    using namespace gauge_statement;
    return {
        .name = "VK_M362TempOlio",
        .size = {300, 300},
        .chain =
            {face(4608),
             needle(5120, {150, 186}, {66, 11}, 561,
                    {{43, 123, 0.0}, {86, 94, 20.0}, {150, 88, 80.0}, {214, 94, 100.0}, {260, 118, 140.0}})},
        .tooltip = "Oil Temperature"};
}

}  // namespace
