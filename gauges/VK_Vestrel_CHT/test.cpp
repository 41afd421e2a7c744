// VK_Vestrel_CHT, the cylinder-head temperature gauge: the converted
// reading, the gate and its fall-back, the module variables' refresh and
// the records.
#include <gtest/gtest.h>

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
using tokens = std::vector<ID32>;

constexpr const char* cht_gauge = "VK_Vestrel_CHT";
constexpr ID32 source_token = 415;    // needle, degrees Rankine
constexpr ID32 gate_token = 390;      // module variable
constexpr ID32 fallback_token = 341;  // module variable
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct cht_case {
    double gate;
    double source;    // token 415
    double fallback;  // token 341
    double expected;  // exactly
};

void PrintTo(const cht_case& c, std::ostream* out) {
    *out << std::setprecision(17) << "gate " << c.gate << ", source " << c.source << ", fall-back "
         << c.fallback;
}

class VK_Vestrel_CHT_CylinderHeadTemperature : public testing::TestWithParam<cht_case> {};

TEST_P(VK_Vestrel_CHT_CylinderHeadTemperature, ShowsTheConvertedReadingOrTheFallBack) {
    const cht_case& c = GetParam();
    panel_host host;
    gauge_module gauge = gauge_test::load(host, cht_gauge);
    gauge.initialize();
    host.set(gate_token, c.gate);
    host.set(source_token, c.source);
    host.set(fallback_token, c.fallback);
    gauge.update();
    gauge.draw();
    const double shown = gauge.value(gauge.element(1));
    EXPECT_TRUE(gauge_test::same_value(shown, c.expected))
        << "gate " << c.gate << ", source " << c.source << ", fall-back " << c.fallback << " gave " << shown;
    EXPECT_EQ(gauge.element(1)->image_flags, 0x87u);
    EXPECT_EQ(gauge.element(0)->image_flags, 0x83u);
    gauge.kill();
}

// Two readings set apart from the others in every case: the source 851.4
// converts to 200, the fall-back is 77.
INSTANTIATE_TEST_SUITE_P(Gate, VK_Vestrel_CHT_CylinderHeadTemperature,
                         testing::Values(cht_case{10.0, 851.4, 77.0, 200.0},  // 10 is not below 10
                                         cht_case{std::nextafter(10.0, 0.0), 851.4, 77.0, 77.0},
                                         cht_case{9.999, 851.4, 77.0, 77.0}, cht_case{0.0, 851.4, 77.0, 77.0},
                                         cht_case{-0.0, 851.4, 77.0, 77.0}, cht_case{-5.0, 851.4, 77.0, 77.0},
                                         cht_case{-inf, 851.4, 77.0, 77.0},
                                         cht_case{nan, 671.4, 77.0, 100.0},  // NaN is not below 10
                                         cht_case{inf, 851.4, 77.0, 200.0},
                                         cht_case{1e9, 851.4, 77.0, 200.0}));

// The fall-back is shown as it is: neither converted, nor capped, nor held
// above anything.
INSTANTIATE_TEST_SUITE_P(FallBack, VK_Vestrel_CHT_CylinderHeadTemperature,
                         testing::Values(cht_case{9.999, 851.4, 300.0, 300.0},
                                         cht_case{9.999, 851.4, -40.0, -40.0},
                                         cht_case{9.999, 851.4, 491.4, 491.4},
                                         cht_case{9.999, 851.4, -0.0, -0.0}, cht_case{9.999, 851.4, inf, inf},
                                         cht_case{9.999, 851.4, -inf, -inf}, cht_case{9.999, 851.4, nan, nan},
                                         cht_case{9.999, nan, 0.0, 0.0}));

// Degrees Rankine to degrees Celsius (less 273, not 273.15), capped at 250
// with no lower limit; NaN passes the cap.
INSTANTIATE_TEST_SUITE_P(Converted, VK_Vestrel_CHT_CylinderHeadTemperature,
                         testing::Values(cht_case{10.0, 491.4, 77.0, 0.0}, cht_case{10.0, 671.4, 77.0, 100.0},
                                         cht_case{10.0, 941.4, 77.0, 250.0},   // 250 itself
                                         cht_case{10.0, 959.4, 77.0, 250.0},   // 260 converted
                                         cht_case{10.0, 1000.0, 77.0, 250.0},  //
                                         cht_case{10.0, 0.0, 77.0, -273.0},
                                         cht_case{10.0, -0.0, 77.0, -273.0},
                                         cht_case{10.0, -180.0, 77.0, -373.0},
                                         cht_case{10.0, inf, 77.0, 250.0}, cht_case{10.0, -inf, 77.0, -inf},
                                         cht_case{10.0, std::numeric_limits<double>::max(), 77.0, 250.0},
                                         cht_case{10.0, nan, 77.0, nan}));

TEST(VK_Vestrel_CHT_CylinderHeadTemperatureGauge, BeforeTheFirstUpdateEveryCallShowsTheFallBacksInitialZero) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, cht_gauge);
    host.set(gate_token, 50.0);
    host.set(source_token, 851.4);
    host.set(fallback_token, 77.0);
    gauge.initialize();
    gauge.draw();
    for (int call = 0; call < 3; ++call)
        EXPECT_TRUE(gauge_test::same_value(gauge.value(gauge.element(1)), 0.0));
    EXPECT_EQ(gauge.element(1)->image_flags, 0x87u);
    gauge.update();
    EXPECT_EQ(gauge.value(gauge.element(1)), 200.0);
    gauge.kill();
}

TEST(VK_Vestrel_CHT_CylinderHeadTemperatureGauge, TheModuleVariablesChangeOnlyAtAnUpdate) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, cht_gauge);
    gauge.initialize();
    host.set(gate_token, 50.0);
    host.set(source_token, 851.4);
    host.set(fallback_token, 77.0);
    gauge.update();
    EXPECT_EQ(gauge.value(gauge.element(1)), 200.0);

    // The gate falls and the fall-back changes; the needle's own reading
    // follows the host at every call, the module variables wait.
    host.set(gate_token, 0.0);
    host.set(fallback_token, 88.0);
    host.set(source_token, 671.4);
    gauge.draw();
    gauge.service(11);
    EXPECT_EQ(gauge.value(gauge.element(1)), 100.0);
    gauge.update();
    EXPECT_EQ(gauge.value(gauge.element(1)), 88.0);

    host.set(fallback_token, 99.0);
    EXPECT_EQ(gauge.value(gauge.element(1)), 88.0);
    gauge.kill();  // the kill does not refresh them either
    gauge.initialize();
    EXPECT_EQ(gauge.value(gauge.element(1)), 88.0);
    gauge.update();
    EXPECT_EQ(gauge.value(gauge.element(1)), 99.0);
    gauge.kill();
}

TEST(VK_Vestrel_CHT_CylinderHeadTemperatureGauge,
     EveryUpdateLooksUpTheGateThenTheFallBackAndNothingElseLooksAnythingUp) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, cht_gauge);
    gauge.initialize();
    gauge.draw();
    gauge.value(gauge.element(1));
    for (SERVICE_ID service : {0u, 5u, 7u, 11u, 13u, 0xFFFFFFFFu}) gauge.service(service);
    EXPECT_TRUE(host.calls().empty());

    gauge.update();
    EXPECT_EQ(host.lookups(), (tokens{gate_token, fallback_token}));
    gauge.value(gauge.element(1));
    gauge.draw();
    gauge.update();
    gauge.update();
    gauge.kill();
    EXPECT_EQ(host.lookups(),
              (tokens{gate_token, fallback_token, gate_token, fallback_token, gate_token, fallback_token}));
    EXPECT_TRUE(host.key_events().empty());
}

// In the shipped flight the needle shows the fall-back (20 °C) while the
// engine is off, then the converted reading, up to 230 °C.
TEST(VK_Vestrel_CHT_Flight, ShowsTheFallBackUntilTheEngineRunsThenWarmsTo230) {
    const auto shown = gauge_test::fly("VK_Vestrel_CHT");
    const auto& needle = shown.at(1);
    EXPECT_EQ(needle.first, 20.0);
    EXPECT_EQ(needle.at(4.9), 20.0);
    EXPECT_NEAR(needle.at(5), 15.0, 1e-9);
    EXPECT_NEAR(needle.last, 230.0, 1e-9);
}

// The records as the host reads them, checked by tests/records_test.cpp
// against the statement.
GAUGE_RECORDS(VK_Vestrel_CHT, (statement()));

}  // namespace
