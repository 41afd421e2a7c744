// VK_M362_FlapLvr, the flap lever.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "statement.h"
#include "support/flight.h"
#include "support/records.h"
#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::key_event;
using gauge_host::panel_host;

constexpr const char* flap_lever = "VK_M362_FlapLvr";
constexpr ID32 handle_token = 328;
constexpr ID32 flaps_up = 65758;    // 0x100DE
constexpr ID32 flaps_down = 65759;  // 0x100DF

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct detent_case {
    double handle;    // token 328
    double expected;  // the icon's value, exactly
};

void PrintTo(const detent_case& c, std::ostream* os) {
    *os << "handle " << c.handle;
}

class VK_M362_FlapLvr_FlapLeverDetents : public testing::TestWithParam<detent_case> {};

TEST_P(VK_M362_FlapLvr_FlapLeverDetents, MapsTheHandlePositionOntoTheFrames) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, flap_lever);
    gauge.initialize();
    host.set(handle_token, GetParam().handle);
    gauge.update();
    const double shown = gauge.value(gauge.element(1));
    EXPECT_TRUE(gauge_test::same_value(shown, GetParam().expected))
        << "handle " << GetParam().handle << " gave " << shown;
    EXPECT_EQ(gauge.element(1)->image_flags, 0x87u);
    EXPECT_TRUE(host.calls().empty());
    gauge.kill();
}

INSTANTIATE_TEST_SUITE_P(
    HandlePositions, VK_M362_FlapLvr_FlapLeverDetents,
    testing::Values(
        detent_case{0.0, 0.0},
        // Detent 1: only (5460, 5462).
        detent_case{5460.0, 5460.0}, detent_case{std::nextafter(5460.0, inf), 1.0}, detent_case{5461.0, 1.0},
        detent_case{5461.5, 1.0}, detent_case{std::nextafter(5462.0, 0.0), 1.0}, detent_case{5462.0, 5462.0},
        // Detent 2: only (10920, 10925).
        detent_case{10920.0, 10920.0}, detent_case{10921.0, 2.0}, detent_case{10922.0, 2.0},
        detent_case{10923.0, 2.0}, detent_case{10924.0, 2.0}, detent_case{std::nextafter(10920.0, inf), 2.0},
        detent_case{std::nextafter(10925.0, 0.0), 2.0}, detent_case{10925.0, 10925.0},
        // Detent 3: exactly 16384.
        detent_case{16383.0, 16383.0},
        detent_case{std::nextafter(16384.0, 0.0), std::nextafter(16384.0, 0.0)}, detent_case{16384.0, 3.0},
        detent_case{std::nextafter(16384.0, inf), std::nextafter(16384.0, inf)},
        // Between detents and outside the travel: the raw position.
        detent_case{3000.0, 3000.0}, detent_case{1.0, 1.0}, detent_case{2.0, 2.0}, detent_case{3.0, 3.0},
        detent_case{8000.5, 8000.5}, detent_case{-1.0, -1.0}, detent_case{-5461.0, -5461.0},
        detent_case{20000.0, 20000.0}, detent_case{1e308, 1e308}, detent_case{-1e308, -1e308},
        detent_case{-0.0, -0.0}, detent_case{inf, inf}, detent_case{-inf, -inf}, detent_case{nan, nan}));

TEST(VK_M362_FlapLvr_FlapLeverGauge, TheIconFollowsEachNewHandlePosition) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, flap_lever);
    gauge.initialize();
    const detent_case travel[] = {{0.0, 0.0},     {2730.0, 2730.0}, {5461.0, 1.0}, {8192.0, 8192.0},
                                  {10922.0, 2.0}, {16384.0, 3.0},   {5461.0, 1.0}, {0.0, 0.0}};
    for (const detent_case& step : travel) {
        host.set(handle_token, step.handle);
        gauge.update();
        EXPECT_EQ(gauge.value(gauge.element(1)), step.expected) << "handle " << step.handle;
        gauge.draw();
    }
    gauge.kill();
}

// Clicks at face points, routed through the mouse rectangle list as the
// host does: what each point sends.
struct click_case {
    const char* where;
    int x, y;
    std::vector<key_event> sent;  // empty: the point takes no click
};

void PrintTo(const click_case& c, std::ostream* os) {
    *os << c.where << " (" << c.x << ", " << c.y << ")";
}

class VK_M362_FlapLvr_FlapLeverClicks : public testing::TestWithParam<click_case> {};

TEST_P(VK_M362_FlapLvr_FlapLeverClicks, SendsTheZonesEventOrNothing) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, flap_lever);
    gauge.initialize();
    gauge.draw();
    const click_case& c = GetParam();
    const auto clicked = gauge.click(c.x, c.y);
    EXPECT_EQ(clicked.has_value(), !c.sent.empty()) << c.where;
    if (clicked) {
        EXPECT_EQ(clicked->result, 0);
    }
    EXPECT_EQ(host.key_events(), c.sent) << c.where;
    gauge.kill();
}

const std::vector<key_event> up{{flaps_up, 0}};
const std::vector<key_event> down{{flaps_down, 0}};
const std::vector<key_event> nothing{};

INSTANTIATE_TEST_SUITE_P(
    FacePoints, VK_M362_FlapLvr_FlapLeverClicks,
    testing::Values(
        // Upper zone, columns 2 to 80, rows 21 to 136: the grip.
        click_case{"upper zone, top left", 2, 21, down},
        click_case{"upper zone, bottom right", 80, 136, down},
        click_case{"upper zone, on the grip", 42, 80, down},
        click_case{"left of the upper zone", 1, 80, nothing},
        click_case{"right of the upper zone", 81, 80, nothing},
        click_case{"above the upper zone", 42, 20, nothing},
        // Between the zones, rows 137 to 185: the middle of the shaft.
        click_case{"first row below the upper zone", 42, 137, nothing},
        click_case{"middle of the shaft", 42, 160, nothing},
        click_case{"last row above the lower zone", 42, 185, nothing},
        click_case{"gap, left edge", 6, 150, nothing}, click_case{"gap, right edge", 80, 170, nothing},
        // Lower zone, columns 6 to 80, rows 186 to 262: foot of the shaft and bracket.
        click_case{"lower zone, top left", 6, 186, up}, click_case{"lower zone, bottom right", 80, 262, up},
        click_case{"lower zone, on the bracket", 42, 240, up},
        click_case{"left of the lower zone", 5, 200, nothing},
        click_case{"column 2, lower rows", 2, 200, nothing},
        click_case{"right of the lower zone", 81, 200, nothing},
        click_case{"below the lower zone", 42, 263, nothing},
        // The rest of the canvas.
        click_case{"top left corner", 0, 0, nothing}, click_case{"bottom right corner", 84, 265, nothing}));

TEST(VK_M362_FlapLvr_FlapLeverGauge, EveryClickSendsOneEventAlsoAtTheEndOfTheTravel) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, flap_lever);
    gauge.initialize();
    host.set(handle_token, 16384.0);  // fully down
    gauge.update();
    EXPECT_EQ(gauge.value(gauge.element(1)), 3.0);
    for (int i = 0; i < 3; ++i) gauge.click(40, 100);  // down again, three times
    gauge.click(40, 220);
    gauge.click(40, 220);
    EXPECT_EQ(host.key_events(),
              (std::vector<key_event>{
                  {flaps_down, 0}, {flaps_down, 0}, {flaps_down, 0}, {flaps_up, 0}, {flaps_up, 0}}));
    // The click moves nothing itself: the icon waits for the host's new position.
    EXPECT_EQ(gauge.value(gauge.element(1)), 3.0);
    gauge.kill();
}

TEST(VK_M362_FlapLvr_FlapLeverGauge, TheZonesTakeOnlySingleLeftClicks) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, flap_lever);
    gauge.initialize();
    // Any other button or kind of click finds no zone.
    EXPECT_FALSE(gauge.click(40, 100, 0x80000000).has_value());
    EXPECT_FALSE(gauge.click(40, 220, 0x10000000).has_value());
    EXPECT_TRUE(host.key_events().empty());
    gauge.kill();
}

// The click routines find the host's services through ImportTable at each
// click, not through a copy taken earlier.
std::vector<key_event> other_table_events;

UINT32 GAUGE_CALL record_on_other_table(ID32 event_id, UINT32 value) {
    other_table_events.push_back({event_id, value});
    return 0;
}

TEST(VK_M362_FlapLvr_FlapLeverGauge, EachClickReadsThePanelsTableAfresh) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, flap_lever);
    gauge.initialize();
    gauge.click(40, 100);  // through the host's table

    PANELS other{};
    other.trigger_key_event = record_on_other_table;
    other_table_events.clear();
    gauge.import_table().panels_entry.panels = &other;
    gauge.click(40, 220);
    gauge.import_table().panels_entry.panels = host.panels();
    gauge.click(40, 220);

    EXPECT_EQ(other_table_events, (std::vector<key_event>{{flaps_up, 0}}));
    EXPECT_EQ(host.key_events(), (std::vector<key_event>{{flaps_down, 0}, {flaps_up, 0}}));
    gauge.kill();
}

// In the shipped flight the lever shows every detent, from down to up.
TEST(VK_M362_FlapLvr_Flight, ShowsEveryDetentFromDownToUp) {
    EXPECT_EQ(gauge_test::fly("VK_M362_FlapLvr").at(1).steps, (std::vector<double>{3, 2, 1, 0}));
}

// The records as the host reads them, checked by tests/records_test.cpp
// against the statement.
GAUGE_RECORDS(VK_M362_FlapLvr, (statement()));

}  // namespace
