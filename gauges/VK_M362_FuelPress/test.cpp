// VK_M362_FuelPress, the fuel pressure gauge.
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <ostream>

#include "statement.h"
#include "support/flight.h"
#include "support/records.h"
#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;

constexpr const char* fuel_press_gauge = "VK_M362_FuelPress";
constexpr ID32 pressure_token = 425;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A reading is divided by 100 and then held to 0..58, so the upper limit is reached at 5800.
struct pressure_case {
    double reading;   // token 425
    double expected;  // exactly
};

// It must share the namespace of pressure_case for GoogleTest to find it when it names a failing
// case.
void PrintTo(const pressure_case& c, std::ostream* out) {
    *out << "reading " << c.reading;
}

class VK_M362_FuelPress_FuelPressure : public testing::TestWithParam<pressure_case> {};

TEST_P(VK_M362_FuelPress_FuelPressure, DividesByAHundredAndHoldsTheReading) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_press_gauge);
    gauge.initialize();
    host.set(pressure_token, GetParam().reading);
    gauge.update();
    const double shown = gauge.value(gauge.element(1));
    // The NaN case could never pass a plain EXPECT_EQ, and -0.0 would pass as 0.0.
    EXPECT_TRUE(gauge_test::same_value(shown, GetParam().expected))
        << "reading " << GetParam().reading << " gave " << shown;
    // Asking for the value runs the needle's callback, which adds the bright bit to that element
    // alone; the face keeps 0x83.
    EXPECT_EQ(gauge.element(1)->image_flags, 0x87u);
    EXPECT_EQ(gauge.element(0)->image_flags, 0x83u);
    gauge.kill();
}

// The upper limit is tried from both sides: 5799 gives 57.99 and passes, 5800 gives exactly 58,
// and 5801 would give 58.01 and is held. At the lower end -50 becomes -0.5 and is held to 0. NaN
// fails both comparisons, so it comes back unchanged.
INSTANTIATE_TEST_SUITE_P(Readings, VK_M362_FuelPress_FuelPressure,
                         testing::Values(pressure_case{0.0, 0.0},
                                         pressure_case{-0.0, -0.0} /* passes both tests */,
                                         pressure_case{-50.0, 0.0}, pressure_case{-1e308, 0.0},
                                         pressure_case{1.0, 0.01}, pressure_case{2500.0, 25.0},
                                         pressure_case{2900.0, 29.0},  // midway between the table points
                                         pressure_case{5799.0, 57.99}, pressure_case{5800.0, 58.0},
                                         pressure_case{5801.0, 58.0}, pressure_case{10000.0, 58.0},
                                         pressure_case{1e308, 58.0}, pressure_case{inf, 58.0},
                                         pressure_case{-inf, 0.0}, pressure_case{nan, nan}));

TEST(VK_M362_FuelPress_FuelPressureGauge, TheFirstDrawChangesNothingVisible) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_press_gauge);
    gauge.initialize();
    host.set(pressure_token, 2500.0);
    gauge.update();
    gauge.draw();
    gauge.draw();
    // The flags are read before value() is called, since that call would turn the needle's 0x83
    // into 0x87.
    EXPECT_EQ(gauge.element(0)->image_flags, 0x83u);
    EXPECT_EQ(gauge.element(1)->image_flags, 0x83u);
    EXPECT_EQ(gauge.value(gauge.element(1)), 25.0);
    gauge.kill();
    // Loading, drawing, reading and killing the gauge must leave no call recorded on the host.
    EXPECT_TRUE(host.calls().empty());
}

// The shipped flight brings the pressure up from nothing, past 45 at full power.
TEST(VK_M362_FuelPress_Flight, BringsThePressureUpPast45) {
    const auto shown = gauge_test::fly("VK_M362_FuelPress");
    // Element 1 is the needle. Its value is taken after the limits, so a first reading below zero
    // would also show as 0.0.
    EXPECT_EQ(shown.at(1).first, 0.0);
    // 45 on the needle means token 425 reached at least 4500, still below the 5800 where the value
    // is held.
    EXPECT_GE(shown.at(1).most, 45.0);
}

// The records as the host reads them, checked by tests/records_test.cpp
// against the statement.
GAUGE_RECORDS(VK_M362_FuelPress, (statement()));

}  // namespace
