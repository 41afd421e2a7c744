// VK_Vestrel_GMeter, the accelerometer: its smoothing filter, the limits of
// what the needle shows, the first-draw reset and its records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <iterator>
#include <limits>
#include <ostream>
#include <vector>

#include "statement.h"
#include "support/flight.h"
#include "support/records.h"
#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;

constexpr const char* accel_gauge = "VK_Vestrel_GMeter";
constexpr ID32 accel_token = 351;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double huge = std::numeric_limits<double>::max();
constexpr SINT32 state_max = INT32_MAX;
constexpr SINT32 state_min = INT32_MIN;

// One load of the accelerometer, initialised and drawn once, so that its
// filter state is 0; killed at the end.
//
// The state is hidden in the module, and the needle shows it only between 0
// and 644. Two things reach it through the needle alone, from the rule that
// one call moves a state s to trunc(s + (v - s) / 50) for the reading v:
//   - start_at(s) brings the state 0 to s in one call: toward 50 s the sum
//     is exactly s, since every such reading is a whole number below 2^53;
//   - state_is(s) asks, with one call, whether the state is s: toward
//     15025 - 49 s a state s' goes to trunc(300.5 + 0.98 (s' - s)), which is
//     300 for s' = s and at least 301 or at most 299 (or off the scale) for
//     every other state. The call moves the state, so it ends a scenario.
class accel_run {
public:
    accel_run() : gauge_(gauge_test::load(host_, accel_gauge)) {
        gauge_.initialize();
        gauge_.update();
        gauge_.draw();
    }
    ~accel_run() {
        gauge_.kill();
    }

    double call(double reading) {
        host_.set(accel_token, reading);
        return gauge_.value(gauge_.element(1));
    }
    double start_at(SINT32 state) {
        return call(50.0 * state);
    }
    bool state_is(SINT32 state) {
        return call(15025.0 - 49.0 * state) == 300.0;
    }

private:
    panel_host host_;
    gauge_module gauge_;
};

TEST(VK_Vestrel_GMeter_AccelerometerProbe, StartAtReachesTheStateAndStateIsTellsItFromItsNeighbours) {
    for (SINT32 state : {0, 1, 100, 644, 645, 651, 700, -1, -51, state_max, state_min + 1, state_min}) {
        for (std::int64_t step : {-1, 0, 1}) {
            const std::int64_t wanted = std::int64_t{state} + step;
            if (wanted < state_min || wanted > state_max) continue;
            const auto asked = static_cast<SINT32>(wanted);
            accel_run run;
            run.start_at(state);
            EXPECT_EQ(run.state_is(asked), asked == state) << "state " << state << ", asked " << asked;
        }
    }
}

// The filter's resting points: from a start state, calls toward one target
// until the state stops moving.
struct filter_case {
    const char* name;
    SINT32 start;   // reached from 0 by start_at
    double target;  // the reading of every call
    int calls;      // the call at which the state reaches its rest; 0: it never moves
    SINT32 rest;    // the state from that call on
    double result;  // what every call from then on shows
    double first;   // what the first call shows
};

void PrintTo(const filter_case& c, std::ostream* out) {
    *out << "from " << c.start << " toward " << c.target;
}

class VK_Vestrel_GMeter_AccelerometerFilter : public testing::TestWithParam<filter_case> {};

TEST_P(VK_Vestrel_GMeter_AccelerometerFilter, ComesToRestWhereTheCutTowardZeroStopsIt) {
    const filter_case& c = GetParam();
    {
        accel_run run;
        if (c.start != 0) run.start_at(c.start);
        const int total = c.calls + 60;  // well past the rest: nothing moves any more
        std::vector<double> results;
        for (int i = 0; i < total; ++i) results.push_back(run.call(c.target));

        EXPECT_EQ(results.front(), c.first);
        for (std::size_t i = 0; i < results.size(); ++i) {
            const double r = results[i];
            // Always a whole number on the scale, and never moving away from the target.
            EXPECT_TRUE(r >= 0.0 && r <= 644.0 && std::trunc(r) == r) << "call " << i + 1 << " gave " << r;
            if (i > 0 && c.target >= c.start) {
                EXPECT_GE(r, results[i - 1]) << "call " << i + 1;
            }
            if (i > 0 && c.target <= c.start) {
                EXPECT_LE(r, results[i - 1]) << "call " << i + 1;
            }
            if (static_cast<int>(i) + 1 >= c.calls) {
                EXPECT_EQ(r, c.result) << "call " << i + 1;
            }
        }
        EXPECT_TRUE(run.state_is(c.rest)) << "after " << total << " calls";
    }
    if (c.calls > 0) {
        // One call short of the count, the state is not at rest yet.
        accel_run run;
        if (c.start != 0) run.start_at(c.start);
        for (int i = 0; i < c.calls - 1; ++i) run.call(c.target);
        EXPECT_FALSE(run.state_is(c.rest)) << "already at rest after " << c.calls - 1 << " calls";
    }
}

INSTANTIATE_TEST_SUITE_P(
    RestingPoints, VK_Vestrel_GMeter_AccelerometerFilter,
    testing::Values(
        // Rising toward a target above: it stops in the last 50 units below it.
        filter_case{"From0Toward644", 0, 644.0, 154, 595, 595.0, 12.0},
        filter_case{"From0Toward100", 0, 100.0, 50, 51, 51.0, 2.0},
        filter_case{"From0Toward49_9", 0, 49.9, 0, 0, 0.0, 0.0},
        filter_case{"From0Toward50", 0, 50.0, 1, 1, 1.0, 1.0},
        filter_case{"From100Toward149_9", 100, 149.9, 0, 100, 100.0, 100.0},
        filter_case{"From100Toward150", 100, 150.0, 1, 101, 101.0, 101.0},
        filter_case{"From0Toward693", 0, 693.0, 158, 644, 644.0, 13.0},
        filter_case{"From0Toward700", 0, 700.0, 158, 651, 644.0, 14.0},
        // Falling toward a target below: it stops at the target's integer part.
        filter_case{"From100Toward99_5", 100, 99.5, 1, 99, 99.0, 99.0},
        filter_case{"From700Toward0", 700, 0.0, 162, 0, 0.0, 644.0},
        filter_case{"From700Toward644_5", 700, 644.5, 53, 644, 644.0, 644.0},
        // Below zero the same, mirrored; the needle stays at 0.
        filter_case{"From0Toward-0_1", 0, -0.1, 0, 0, 0.0, 0.0},
        filter_case{"From0Toward-49_9", 0, -49.9, 0, 0, 0.0, 0.0},
        filter_case{"From0Toward-100", 0, -100.0, 50, -51, 0.0, 0.0},
        filter_case{"From-100Toward-149_9", -100, -149.9, 0, -100, 0.0, 0.0},
        filter_case{"From-100Toward-150", -100, -150.0, 1, -101, 0.0, 0.0},
        filter_case{"From-100Toward-50_5", -100, -50.5, 50, -50, 0.0, 0.0},
        // From -2147483648, where a NaN or infinite reading leaves it, the state climbs back.
        filter_case{"FromTheBottomToward100", state_min, 100.0, 875, 51, 51.0, 0.0}),
    [](const testing::TestParamInfo<filter_case>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-') ch = 'm';
        return name;
    });

// The cut toward zero: a sum whose integer part fits stores that integer, any
// other sum (NaN, infinite, outside the signed 32-bit range) -2147483648.
struct cut_case {
    SINT32 start;    // reached from 0 by start_at
    double reading;  // one call
    double sum;      // start + (reading - start) / 50, as the filter computes it
    SINT32 stored;
    double result;
};

void PrintTo(const cut_case& c, std::ostream* out) {
    *out << "from " << c.start << " toward " << std::setprecision(17) << c.reading;
}

class VK_Vestrel_GMeter_AccelerometerCut : public testing::TestWithParam<cut_case> {};

TEST_P(VK_Vestrel_GMeter_AccelerometerCut, StoresTheIntegerPartOnlyWhereItFits) {
    const cut_case& c = GetParam();
    // The table's own arithmetic: the sum is the one named.
    ASSERT_TRUE(gauge_test::same_value(c.start + (c.reading - c.start) / 50.0, c.sum));
    accel_run run;
    if (c.start != 0) run.start_at(c.start);
    const double r = run.call(c.reading);
    EXPECT_TRUE(gauge_test::same_value(r, c.result)) << "reading " << c.reading << " gave " << r;
    EXPECT_TRUE(run.state_is(c.stored));
}

constexpr double below_2_31 = 2147483648.0 - 0x1p-22;       // the largest double below 2^31
constexpr double above_m2_31_m1 = -2147483649.0 + 0x1p-21;  // the nearest double above -2^31 - 1

INSTANTIATE_TEST_SUITE_P(Sums, VK_Vestrel_GMeter_AccelerometerCut,
                         testing::Values(
                             // Readings that are no place to move toward.
                             cut_case{0, nan, nan, state_min, 0.0}, cut_case{700, nan, nan, state_min, 0.0},
                             cut_case{state_min, nan, nan, state_min, 0.0},
                             cut_case{0, inf, inf, state_min, 0.0}, cut_case{0, -inf, -inf, state_min, 0.0},
                             cut_case{700, -inf, -inf, state_min, 0.0},
                             cut_case{0, huge, huge / 50.0, state_min, 0.0},
                             cut_case{0, -huge, -huge / 50.0, state_min, 0.0},
                             // -0.0 moves nothing and shows +0.0.
                             cut_case{0, -0.0, 0.0, 0, 0.0},
                             // The top end.
                             cut_case{0, 107374182375.0, 2147483647.5, state_max, 644.0},
                             cut_case{0, 50.0 * below_2_31, below_2_31, state_max, 644.0},
                             cut_case{0, 107374182400.0, 2147483648.0, state_min, 0.0},
                             cut_case{state_max, 2147483647.0 + 49.0, 2147483647.98, state_max, 644.0},
                             cut_case{state_max, 2147483647.0 + 50.0, 2147483648.0, state_min, 0.0},
                             // The bottom end: every sum above -2^31 - 1 has an integer part that fits.
                             cut_case{0, -107374182375.0, -2147483647.5, state_min + 1, 0.0},
                             cut_case{0, -107374182400.0, -2147483648.0, state_min, 0.0},
                             cut_case{0, 50.0 * above_m2_31_m1, above_m2_31_m1, state_min, 0.0},
                             cut_case{0, -107374182450.0, -2147483649.0, state_min, 0.0},
                             cut_case{state_min, -2147483648.0 - 49.0, -2147483648.98, state_min, 0.0},
                             cut_case{state_min, -2147483648.0 - 50.0, -2147483649.0, state_min, 0.0},
                             cut_case{0, -1e12, -2e10, state_min, 0.0}));

// The limits of what the needle shows, whatever the state.
struct limit_case {
    SINT32 state;  // reached from 0 by start_at
    double shown;
};

void PrintTo(const limit_case& c, std::ostream* out) {
    *out << "state " << c.state;
}

class VK_Vestrel_GMeter_AccelerometerLimits : public testing::TestWithParam<limit_case> {};

TEST_P(VK_Vestrel_GMeter_AccelerometerLimits, ShowTheStateHeldBetween0And644) {
    accel_run run;
    const double r = run.start_at(GetParam().state);
    EXPECT_TRUE(gauge_test::same_value(r, GetParam().shown)) << "gave " << r;
}

INSTANTIATE_TEST_SUITE_P(States, VK_Vestrel_GMeter_AccelerometerLimits,
                         testing::Values(limit_case{0, 0.0}, limit_case{1, 1.0}, limit_case{100, 100.0},
                                         limit_case{641, 641.0}, limit_case{643, 643.0},
                                         limit_case{644, 644.0}, limit_case{645, 644.0},
                                         limit_case{700, 644.0}, limit_case{state_max, 644.0},
                                         limit_case{-1, 0.0}, limit_case{-51, 0.0},
                                         limit_case{state_min, 0.0}));

TEST(VK_Vestrel_GMeter_AccelerometerGauge, CallsBeforeTheFirstDrawMoveTheStateAndOnlyTheFirstDrawResetsIt) {
    panel_host host;
    {
        gauge_module gauge = gauge_test::load(host, accel_gauge);
        gauge.initialize();
        host.set(accel_token, 644.0);
        EXPECT_EQ(gauge.value(gauge.element(1)), 12.0);  // a fresh load starts from 0
        EXPECT_EQ(gauge.element(1)->image_flags, 0x87u);
        EXPECT_EQ(gauge.element(0)->image_flags, 0x83u);
        EXPECT_EQ(gauge.value(gauge.element(1)), 24.0);
        gauge.kill();
    }
    gauge_module gauge = gauge_test::load(host, accel_gauge);
    gauge.initialize();
    host.set(accel_token, 644.0);
    EXPECT_EQ(gauge.value(gauge.element(1)), 12.0);  // the unload took the state with it
    EXPECT_EQ(gauge.value(gauge.element(1)), 24.0);
    gauge.update();
    EXPECT_EQ(gauge.value(gauge.element(1)), 36.0);

    gauge.draw();  // back to 0
    EXPECT_EQ(gauge.value(gauge.element(1)), 12.0);
    gauge.draw();
    gauge.update();
    EXPECT_EQ(gauge.value(gauge.element(1)), 24.0);

    // A gauge created again in the same module keeps the state and is not reset.
    gauge.kill();
    gauge.initialize();
    gauge.update();
    gauge.draw();
    EXPECT_EQ(gauge.value(gauge.element(1)), 36.0);
    gauge.kill();

    EXPECT_EQ(gauge.element(0)->image_flags, 0x83u);
    EXPECT_TRUE(host.calls().empty());
}

// In the shipped flight the needle settles at one g on the ground, reaches
// the 2 mark in the pull and comes back.
TEST(VK_Vestrel_GMeter_Flight, SettlesAtOneGAndReachesTheTwoMarkInThePull) {
    const auto shown = gauge_test::fly("VK_Vestrel_GMeter");
    const auto& needle = shown.at(1);
    EXPECT_LT(needle.first, 10.0);  // its filter starts from 0 (again at the first draw)
    EXPECT_NEAR(needle.at(30), 321, 1);
    EXPECT_EQ(needle.most, 644.0);
    EXPECT_NEAR(needle.last, 321, 1);
}

// The records as the host reads them, checked by tests/records_test.cpp
// against the statement.
GAUGE_RECORDS(VK_Vestrel_GMeter, (statement()));

}  // namespace
