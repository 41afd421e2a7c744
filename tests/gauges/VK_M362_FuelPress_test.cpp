// VK_M362_FuelPress, the fuel pressure gauge.
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <ostream>

#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;

constexpr const char* fuel_press_gauge = "VK_M362_FuelPress";
// The tests use this one constant both to set the reading and to check the needle's source
// variable, so the two cannot drift apart.
constexpr ID32 pressure_token = 425;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The expected value is the reading divided by 100 and held to 0 through 58: 5799.0 gives 57.99,
// while 5801.0 would give 58.01 and is held to 58.
struct pressure_case {
    double reading;   // token 425
    double expected;  // exactly
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// pressure_case. Without it a failing row would be printed as raw bytes.
void PrintTo(const pressure_case& c, std::ostream* out) {
    *out << "reading " << c.reading;
}

class FuelPressure : public testing::TestWithParam<pressure_case> {};

// Each row builds its own host and loads the module through it. The host is declared first and so
// is destroyed last, after the module that was loaded with it.
TEST_P(FuelPressure, DividesByAHundredAndHoldsTheReading) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_press_gauge);
    gauge.initialize();
    host.set(pressure_token, GetParam().reading);
    gauge.update();
    const double shown = gauge.value(gauge.element(1));
    // The comparison has to accept NaN against NaN for the last row, which EXPECT_EQ would reject.
    EXPECT_TRUE(gauge_test::same_value(shown, GetParam().expected))
        << "reading " << GetParam().reading << " gave " << shown;
    // The needle has been updated but not drawn, so bit 0x04 is still set; the draw test below
    // expects it gone.
    EXPECT_EQ(gauge.element(1)->image_flags, 0x87u);
    // The face takes no reading, and its flags lack bit 0x04 even before the first draw.
    EXPECT_EQ(gauge.element(0)->image_flags, 0x83u);
    gauge.kill();
}

// Negative zero is not less than zero, so the lower limit does not replace it and -0.0 / 100 stays
// -0.0. A reading of -50.0 would give -0.5 and is held to 0.
INSTANTIATE_TEST_SUITE_P(Readings, FuelPressure,
                         testing::Values(pressure_case{0.0, 0.0},
                                         pressure_case{-0.0, -0.0} /* passes both tests */,
                                         pressure_case{-50.0, 0.0}, pressure_case{-1e308, 0.0},
                                         pressure_case{1.0, 0.01}, pressure_case{2500.0, 25.0},
                                         pressure_case{2900.0, 29.0},  // midway between the table points
                                         pressure_case{5799.0, 57.99}, pressure_case{5800.0, 58.0},
                                         pressure_case{5801.0, 58.0}, pressure_case{10000.0, 58.0},
                                         pressure_case{1e308, 58.0}, pressure_case{inf, 58.0},
                                         pressure_case{-inf, 0.0}, pressure_case{nan, nan}));

// Neither initialize() nor update() runs here, so the checks see the gauge as the module declares
// it.
TEST(FuelPressureGauge, DeclaresItsFaceNeedleAndScale) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_press_gauge);
    EXPECT_EQ(gauge.name(), fuel_press_gauge);
    EXPECT_EQ(gauge.gauge().size_mm, 100u);

    // Stops the test unless both elements are there, because the checks below read element 0 as
    // the face and element 1 as the needle.
    ASSERT_EQ(gauge.elements().size(), 2u);
    const ELEMENT_HEADER* face = gauge.element(0);
    EXPECT_EQ(face->element_type, ELEMENT_TYPE_STATIC_IMAGE);
    EXPECT_EQ(face->resource_id, 6144u);
    EXPECT_EQ(face->position.x, 0);
    EXPECT_EQ(face->position.y, 0);
    EXPECT_EQ(gauge_test::packed(face->gauge_header), &gauge.gauge());
    ASSERT_NE(gauge_test::packed(face->failure_list), nullptr);
    // A key of 0 in the first entry means that the list ends at once: the face declares no
    // failures.
    EXPECT_EQ(face->failure_list[0].failure_key, 0u);

    // Valid only because the header is the first thing in ELEMENT_NEEDLE; the type check that
    // follows tells whether element 1 is one.
    const auto* needle = reinterpret_cast<const ELEMENT_NEEDLE*>(gauge.element(1));
    EXPECT_EQ(needle->header.element_type, ELEMENT_TYPE_NEEDLE);
    EXPECT_EQ(needle->header.resource_id, 4608u);
    EXPECT_EQ(needle->header.position.x, 150);
    EXPECT_EQ(needle->header.position.y, 152);
    EXPECT_EQ(needle->header.bitmap_pivot.x, 13);
    EXPECT_EQ(needle->header.bitmap_pivot.y, 10);
    EXPECT_EQ(gauge_test::packed(needle->header.gauge_header), &gauge.gauge());
    EXPECT_EQ(gauge_test::packed(needle->header.child_list), nullptr);
    ASSERT_NE(gauge_test::packed(needle->header.failure_list), nullptr);
    EXPECT_NE(gauge_test::packed(needle->header.failure_list), gauge_test::packed(face->failure_list));
    EXPECT_EQ(needle->header.failure_list[0].failure_key, 0u);
    EXPECT_EQ(needle->source_var.id, pressure_token);
    EXPECT_EQ(gauge_test::packed(needle->max_degrees_per_tick), 0.0);

    // The 0 and 6 ticks; the second point's value is the callback's upper limit.
    const struct {
        int x, y;
        double value;
    } scale[] = {{95, 244, 0.0}, {206, 244, 58.0}};
    // Guards the loop below, which would otherwise read past the module's points if it declared
    // fewer than two.
    ASSERT_EQ(needle->nonlinearity_points, std::size(scale));
    for (std::size_t i = 0; i < std::size(scale); ++i) {
        EXPECT_EQ(needle->nonlinearity[i].pt.x, scale[i].x) << "point " << i + 1;
        EXPECT_EQ(needle->nonlinearity[i].pt.y, scale[i].y) << "point " << i + 1;
        EXPECT_EQ(gauge_test::packed(needle->nonlinearity[i].value), scale[i].value) << "point " << i + 1;
        EXPECT_EQ(gauge_test::packed(needle->nonlinearity[i].degrees), 0.0) << "point " << i + 1;
    }
}

TEST(FuelPressureGauge, HasOnlyItsTooltipAmongTheMouseRectangles) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_press_gauge);
    const auto rects = gauge.mouse_rects();
    // The count includes the closing MOUSE_RECT_EOL entry, so one user rectangle inside a parent
    // pair makes four.
    ASSERT_EQ(rects.size(), 4u);
    const UINT32 order[] = {MOUSE_RECT_PARENT, MOUSE_RECT_USER, MOUSE_RECT_END_PARENT, MOUSE_RECT_EOL};
    for (std::size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(rects[i].rect_type, order[i]);
        EXPECT_EQ(rects[i].box.x | rects[i].box.y | rects[i].box.width | rects[i].box.height, 0);
        EXPECT_EQ(rects[i].cursor, CURSOR_NONE);
        // ORing the three fields gives zero only if all three are zero; a failure here does not
        // say which one was set.
        EXPECT_EQ(rects[i].help_id | rects[i].mouse_flags | rects[i].event_id, 0u);
    }
    EXPECT_STREQ(gauge.tooltip(), "Fuel Pressure");
    ASSERT_NE(gauge_test::packed(rects[1].tooltip_args), nullptr);
    EXPECT_EQ(rects[1].tooltip_args[0].id, 0u);  // empty argument list
    // Steps of 25 below 302 run from 0 to 300, so 13 by 13 points are clicked, 169 in all, and
    // each must find no click zone.
    for (int y = 0; y < 302; y += 25)
        for (int x = 0; x < 302; x += 25) EXPECT_FALSE(gauge.click(x, y).has_value());
    EXPECT_TRUE(host.calls().empty());
}

// The reading reaches the needle through update() first, so the two draws are expected to leave
// the value at 25.0 and change only the flags.
TEST(FuelPressureGauge, TheFirstDrawChangesNothingVisible) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_press_gauge);
    gauge.initialize();
    host.set(pressure_token, 2500.0);
    gauge.update();
    gauge.draw();
    gauge.draw();
    EXPECT_EQ(gauge.element(0)->image_flags, 0x83u);
    // The needle had 0x87 after an update alone; drawing clears bit 0x04 and leaves it with the
    // same flags as the face.
    EXPECT_EQ(gauge.element(1)->image_flags, 0x83u);
    EXPECT_EQ(gauge.value(gauge.element(1)), 25.0);
    gauge.kill();
    // Checked after kill(), so it covers the gauge's whole run from loading to closing: the host
    // must have recorded no call in any of it.
    EXPECT_TRUE(host.calls().empty());
}

}  // namespace
