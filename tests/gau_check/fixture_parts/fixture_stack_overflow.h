// A recursion without end, for the fixtures that overflow their thread's
// stack: each level keeps a frame of its own, until the stack runs out.
#pragma once

#include "runtime/gauge.h"

inline constinit volatile SINT32 fixture_deeper_still = 1;

inline SINT32 GAUGE_CALL fixture_descend(SINT32 depth) {
    volatile SINT32 frame[64];
    frame[depth & 63] = depth;
    if (fixture_deeper_still != 0) return fixture_descend(depth + 1) + frame[depth & 63];
    return frame[0];
}
