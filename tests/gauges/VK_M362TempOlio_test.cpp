// VK_M362TempOlio, the oil temperature gauge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;

// Both infinities order normally against finite numbers, so inf and -inf are expected at the
// limits, 140 and 0, just as 1e308 and -1e308 are.
constexpr double inf = std::numeric_limits<double>::infinity();
// NaN is unequal to itself and every ordered comparison with it is false, so a hold to limits made
// of comparisons lets it through; the last row expects NaN to come out as NaN.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The expected values follow (reading - 491.4) * 5 / 9, held to 0 through 140. For 540.0 that is
// 48.6 * 5 / 9 = 27.
struct oil_case {
    double reading;   // token 561, degrees Rankine
    double expected;  // degrees Celsius, exactly
};

class OilTemperature : public testing::TestWithParam<oil_case> {};

// The reading is set after initialize() and before update(), so the update is what must bring it
// to the needle. Nothing is drawn here, which matters for the flags checked below.
TEST_P(OilTemperature, ConvertsAndHoldsTheReading) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, "VK_M362TempOlio");
    gauge.initialize();
    host.set(561, GetParam().reading);
    gauge.update();
    const double shown = gauge.value(gauge.element(1));
    // EXPECT_EQ could not pass the NaN row, since NaN never equals itself, so the comparison goes
    // through same_value.
    EXPECT_TRUE(gauge_test::same_value(shown, GetParam().expected))
        << "reading " << GetParam().reading << " gave " << shown;
    // An updated needle that has not been drawn yet carries bit 0x04; after drawing, the flags are
    // expected to be 0x83, the same value without that bit.
    EXPECT_EQ(gauge.element(1)->image_flags, 0x87u);
    gauge.kill();
}

// Rows lie on both sides of each limit: 491.0 converts to about -0.22 and is held to 0, while
// 756.0 converts to 147 and is held to 140.
INSTANTIATE_TEST_SUITE_P(Readings, OilTemperature,
                         testing::Values(oil_case{0.0, 0.0},  // -273 converted
                                         oil_case{-0.0, 0.0}, oil_case{-500.0, 0.0}, oil_case{491.0, 0.0},
                                         oil_case{491.4, 0.0},  // exactly 0 converted
                                         oil_case{540.0, 27.0}, oil_case{671.4, 100.0},  // on point 4
                                         oil_case{707.4, 120.0},  // halfway between points 4 and 5
                                         oil_case{743.4, 140.0},  // 140 itself passes
                                         oil_case{756.0, 140.0}, oil_case{1000.0, 140.0},
                                         oil_case{1e308, 140.0}, oil_case{-1e308, 0.0}, oil_case{inf, 140.0},
                                         oil_case{-inf, 0.0}, oil_case{nan, nan}));

// The module is loaded but not initialized, so these are the values it declares, before any update
// or draw could change them.
TEST(OilTemperatureGauge, DeclaresItsFaceNeedleAndScale) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, "VK_M362TempOlio");

    // This has to be an ASSERT: the checks below index elements 0 and 1.
    ASSERT_EQ(gauge.elements().size(), 2u);
    const ELEMENT_HEADER* face = gauge.element(0);
    EXPECT_EQ(face->element_type, ELEMENT_TYPE_STATIC_IMAGE);
    EXPECT_EQ(face->resource_id, 4608u);
    EXPECT_EQ(face->position.x, 0);
    EXPECT_EQ(face->position.y, 0);
    EXPECT_EQ(gauge_test::packed(face->gauge_header), &gauge.gauge());
    ASSERT_NE(gauge_test::packed(face->child_list), nullptr);
    // The list holds one child, the needle, and then its null terminator.
    EXPECT_EQ(gauge_test::packed(face->child_list[1]), nullptr);
    ASSERT_NE(gauge_test::packed(face->failure_list), nullptr);
    EXPECT_EQ(face->failure_list[0].failure_key, 0u);

    // The cast relies on the header standing at the start of ELEMENT_NEEDLE, and holds only if the
    // element really is a needle, which the next check confirms.
    const auto* needle = reinterpret_cast<const ELEMENT_NEEDLE*>(gauge.element(1));
    EXPECT_EQ(needle->header.element_type, ELEMENT_TYPE_NEEDLE);
    EXPECT_EQ(needle->header.resource_id, 5120u);
    EXPECT_EQ(needle->header.position.x, 150);
    EXPECT_EQ(needle->header.position.y, 186);
    EXPECT_EQ(needle->header.bitmap_pivot.x, 66);
    EXPECT_EQ(needle->header.bitmap_pivot.y, 11);
    EXPECT_EQ(gauge_test::packed(needle->header.gauge_header), &gauge.gauge());
    EXPECT_EQ(gauge_test::packed(needle->header.child_list), nullptr);
    ASSERT_NE(gauge_test::packed(needle->header.failure_list), nullptr);
    // Face and needle must each have a failure list of their own, not one array shared between
    // them.
    EXPECT_NE(gauge_test::packed(needle->header.failure_list), gauge_test::packed(face->failure_list));
    EXPECT_EQ(needle->source_var.id, 561u);
    EXPECT_EQ(needle->max_degrees_per_tick, 0.0);

    const struct {
        int x, y;
        double value;
    } scale[] = {{43, 123, 0.0}, {86, 94, 20.0}, {150, 88, 80.0}, {214, 94, 100.0}, {260, 118, 140.0}};
    // The loop below takes its bound from the expected table, so a differing count has to stop the
    // test before it indexes the module's points.
    ASSERT_EQ(needle->nonlinearity_points, std::size(scale));
    for (std::size_t i = 0; i < std::size(scale); ++i) {
        EXPECT_EQ(needle->nonlinearity[i].pt.x, scale[i].x) << "point " << i + 1;
        EXPECT_EQ(needle->nonlinearity[i].pt.y, scale[i].y) << "point " << i + 1;
        EXPECT_EQ(needle->nonlinearity[i].value, scale[i].value) << "point " << i + 1;
        EXPECT_EQ(needle->nonlinearity[i].degrees, 0.0) << "point " << i + 1;
    }
}

TEST(OilTemperatureGauge, HasOnlyItsTooltipAmongTheMouseRectangles) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, "VK_M362TempOlio");
    const auto rects = gauge.mouse_rects();
    ASSERT_EQ(rects.size(), 4u);
    const UINT32 order[] = {MOUSE_RECT_PARENT, MOUSE_RECT_USER, MOUSE_RECT_END_PARENT, MOUSE_RECT_EOL};
    for (std::size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(rects[i].rect_type, order[i]);
        // The OR of the four numbers is zero only when each of them is zero, so one check covers
        // the whole box.
        EXPECT_EQ(rects[i].box.x | rects[i].box.y | rects[i].box.width | rects[i].box.height, 0);
        EXPECT_EQ(rects[i].cursor, CURSOR_NONE);
        EXPECT_EQ(rects[i].help_id, 0u);
        EXPECT_EQ(rects[i].mouse_flags, 0u);
        EXPECT_EQ(rects[i].event_id, 0u);
    }
    EXPECT_STREQ(gauge.tooltip(), "Oil Temperature");
    ASSERT_NE(gauge_test::packed(rects[1].tooltip_args), nullptr);
    EXPECT_EQ(rects[1].tooltip_args[0].id, 0u);  // empty argument list
    EXPECT_EQ(gauge_test::packed(rects[0].routine.click), nullptr);
    EXPECT_EQ(gauge_test::packed(rects[0].tooltip_args), nullptr);

    // No click zones: a click anywhere calls nothing.
    for (int y = 0; y < 300; y += 25)
        for (int x = 0; x < 300; x += 25) EXPECT_FALSE(gauge.click(x, y).has_value());
    // The clicks cover a 12 by 12 grid, 0 to 275 on each axis, and none of the 144 may have left a
    // key event with the host.
    EXPECT_TRUE(host.key_events().empty());
}

TEST(OilTemperatureGauge, TheFirstDrawChangesNothingVisible) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, "VK_M362TempOlio");
    gauge.initialize();
    host.set(561, 540.0);
    // There is no update() before this, so the draws themselves must bring the reading of 540.0 to
    // the needle as 27.0.
    gauge.draw();
    gauge.draw();
    EXPECT_EQ(gauge.element(1)->image_flags, 0x83u);
    EXPECT_EQ(gauge.value(gauge.element(1)), 27.0);
    EXPECT_TRUE(host.calls().empty());
    gauge.kill();
}

}  // namespace
