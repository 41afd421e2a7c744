// VK_Vestrel_GMeter as its tests state it, apart from gauge.cpp: what the records
// checks (test.cpp) and the fuzz model (fuzz/model.cpp) both hold the
// module to (tests/support/gauge_statement.h).
#pragma once

#include "tests/support/gauge_statement.h"

namespace {

inline gauge_statement::gauge statement() {
    using namespace gauge_statement;
    return {.name = "VK_Vestrel_GMeter",
            .size = {158, 156},
            .chain = {face(4608), needle(4352, {77, 77}, {6, 6}, 351,
                                         {{83, 27, 0.0}, {109, 30, 641.093}, {123, 41, 644.0}})}};
}

}  // namespace
