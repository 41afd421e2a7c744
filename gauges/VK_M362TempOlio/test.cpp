// VK_M362TempOlio, the oil temperature gauge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "statement.h"
#include "support/flight.h"
#include "support/records.h"
#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct oil_case {
    double reading;   // token 561, degrees Rankine
    double expected;  // degrees Celsius, exactly
};

class VK_M362TempOlio_OilTemperature : public testing::TestWithParam<oil_case> {};

// Each case loads its own host and module, so no reading carries over. The reading is set after
// initialize() and taken in by update() before value() converts it.
TEST_P(VK_M362TempOlio_OilTemperature, ConvertsAndHoldsTheReading) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, "VK_M362TempOlio");
    gauge.initialize();
    host.set(561, GetParam().reading);
    gauge.update();
    // The elements form a chain, face then needle, so index 1 is the needle.
    const double shown = gauge.value(gauge.element(1));
    // A plain equality check would fail the NaN case, because NaN never equals itself.
    EXPECT_TRUE(gauge_test::same_value(shown, GetParam().expected))
        << "reading " << GetParam().reading << " gave " << shown;
    EXPECT_EQ(gauge.element(1)->image_flags, 0x87u);
    gauge.kill();
}

// For example, 540 / 1.8 - 273 = 27 passes through, 756 gives 147 and is held to 140, and 491
// gives about -0.22 and is held to 0.
INSTANTIATE_TEST_SUITE_P(Readings, VK_M362TempOlio_OilTemperature,
                         testing::Values(oil_case{0.0, 0.0},  // -273 converted
                                         oil_case{-0.0, 0.0}, oil_case{-500.0, 0.0}, oil_case{491.0, 0.0},
                                         oil_case{491.4, 0.0},  // exactly 0 converted
                                         oil_case{540.0, 27.0}, oil_case{671.4, 100.0},  // on point 4
                                         oil_case{707.4, 120.0},  // halfway between points 4 and 5
                                         oil_case{743.4, 140.0},  // 140 itself passes
                                         oil_case{756.0, 140.0}, oil_case{1000.0, 140.0},
                                         oil_case{1e308, 140.0}, oil_case{-1e308, 0.0}, oil_case{inf, 140.0},
                                         oil_case{-inf, 0.0}, oil_case{nan, nan}));

TEST(VK_M362TempOlio_OilTemperatureGauge, TheFirstDrawChangesNothingVisible) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, "VK_M362TempOlio");
    gauge.initialize();
    host.set(561, 540.0);
    gauge.draw();
    gauge.draw();
    // Taken before value(), since the needle's callback calls make_bright on the element. The
    // parameterised test, which never draws, expects 0x87, so the two differ in bit 0x04.
    EXPECT_EQ(gauge.element(1)->image_flags, 0x83u);
    // No explicit update() comes before this, yet the reading of 540 must still show.
    EXPECT_EQ(gauge.value(gauge.element(1)), 27.0);
    EXPECT_TRUE(host.calls().empty());
    gauge.kill();
}

// The shipped flight warms the oil from a cold 15 °C to 100 °C.
TEST(VK_M362TempOlio_Flight, WarmsTheOilFrom15To100) {
    const auto shown = gauge_test::fly("VK_M362TempOlio");
    // By the needle's conversion 15 stands for 518.4 degrees Rankine and 100 for 671.4, both
    // inside the 0 to 140 limits.
    EXPECT_NEAR(shown.at(1).first, 15.0, 1e-9);
    EXPECT_NEAR(shown.at(1).last, 100.0, 1e-9);
}

// The records as the host reads them, checked by tests/records_test.cpp
// against the statement.
GAUGE_RECORDS(VK_M362TempOlio, (statement()));

}  // namespace
