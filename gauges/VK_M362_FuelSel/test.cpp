// VK_M362_FuelSel, the fuel tank selector.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "statement.h"
#include "support/records.h"
#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::key_event;
using gauge_host::panel_host;
using events = std::vector<key_event>;

constexpr const char* fuel_selector = "VK_M362_FuelSel";
constexpr ID32 tanks_off = 65955;   // 0x101A3
constexpr ID32 left_tank = 65957;   // 0x101A5
constexpr ID32 right_tank = 65958;  // 0x101A6

// A face point inside each zone.
struct point {
    int x, y;
};
constexpr point chiuso{66, 100};
constexpr point s_zone{126, 70};
constexpr point d_zone{185, 98};

double shown(gauge_module& gauge) {
    return gauge.value(gauge.element(1));
}

void click(gauge_module& gauge, point p) {
    const auto clicked = gauge.click(p.x, p.y);
    ASSERT_TRUE(clicked.has_value()) << "no zone at " << p.x << ", " << p.y;
    EXPECT_EQ(clicked->result, 0);
}

TEST(VK_M362_FuelSel_FuelSelectorGauge, ShowsClosedUntilTheFirstDrawAndTheLeftTankAfterIt) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_selector);
    EXPECT_EQ(shown(gauge), 0.0);
    gauge.initialize();
    gauge.update();
    EXPECT_EQ(shown(gauge), 0.0);
    EXPECT_EQ(gauge.element(1)->image_flags, 0x87u);
    gauge.draw();
    EXPECT_EQ(shown(gauge), 1.0);
    gauge.draw();
    gauge.update();
    EXPECT_EQ(shown(gauge), 1.0);
    // Turning the handle at the first draw tells the simulator nothing.
    EXPECT_TRUE(host.calls().empty());
    gauge.kill();
}

// A click anywhere on the placard, after the first draw: the position it
// leaves the handle in and what it sends.
struct click_case {
    const char* where;
    int x, y;
    double shown;  // the icon's value after the click
    events sent;   // empty: the point takes no click
};

void PrintTo(const click_case& c, std::ostream* os) {
    *os << c.where << " (" << c.x << ", " << c.y << ")";
}

class VK_M362_FuelSel_FuelSelectorClicks : public testing::TestWithParam<click_case> {};

TEST_P(VK_M362_FuelSel_FuelSelectorClicks, SetsThePositionThenSendsItsEventOrDoesNothing) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_selector);
    gauge.initialize();
    gauge.draw();  // the handle now shows "S"
    const click_case& c = GetParam();
    const auto clicked = gauge.click(c.x, c.y);
    EXPECT_EQ(clicked.has_value(), !c.sent.empty()) << c.where;
    if (clicked) {
        EXPECT_EQ(clicked->result, 0);
    }
    EXPECT_EQ(host.key_events(), c.sent) << c.where;
    EXPECT_EQ(shown(gauge), c.shown) << c.where;
    gauge.kill();
}

const events off{{tanks_off, 0}};
const events left{{left_tank, 0}};
const events right{{right_tank, 0}};
const events nothing{};

INSTANTIATE_TEST_SUITE_P(
    FacePoints, VK_M362_FuelSel_FuelSelectorClicks,
    testing::Values(
        // "CHIUSO": columns 40 to 93, rows 83 to 117.
        click_case{"CHIUSO, top left", 40, 83, 0.0, off},
        click_case{"CHIUSO, bottom right", 93, 117, 0.0, off},
        click_case{"left of CHIUSO", 39, 100, 1.0, nothing}, click_case{"above CHIUSO", 66, 82, 1.0, nothing},
        click_case{"below CHIUSO", 66, 118, 1.0, nothing},
        // Gap, columns 94 to 100.
        click_case{"gap after CHIUSO, first column", 94, 100, 1.0, nothing},
        click_case{"gap after CHIUSO, last column", 100, 84, 1.0, nothing},
        // "S": columns 101 to 150, rows 52 to 86.
        click_case{"S, top left", 101, 52, 1.0, left}, click_case{"S, bottom right", 150, 86, 1.0, left},
        click_case{"above S", 126, 51, 1.0, nothing}, click_case{"below S", 126, 87, 1.0, nothing},
        // Gap, columns 151 to 159.
        click_case{"gap after S, first column", 151, 80, 1.0, nothing},
        click_case{"gap after S, last column", 159, 85, 1.0, nothing},
        // "D": columns 160 to 210, rows 79 to 117.
        click_case{"D, top left", 160, 79, 2.0, right}, click_case{"D, bottom right", 210, 117, 2.0, right},
        click_case{"right of D", 211, 100, 1.0, nothing}, click_case{"above D", 185, 78, 1.0, nothing},
        click_case{"below D", 185, 118, 1.0, nothing},
        // The title, the lower half of the dial, the grip and the corners.
        click_case{"BENZINA, first letter", 98, 37, 1.0, nothing},
        click_case{"BENZINA, middle", 125, 42, 1.0, nothing},
        click_case{"BENZINA, last letter", 152, 47, 1.0, nothing},
        click_case{"hub on the boss", 127, 145, 1.0, nothing},
        click_case{"lower rim", 127, 185, 1.0, nothing},
        click_case{"lower left of the dial", 60, 160, 1.0, nothing},
        click_case{"lower right of the dial", 190, 160, 1.0, nothing},
        click_case{"grip below the dial", 127, 270, 1.0, nothing},
        click_case{"top left screw", 42, 23, 1.0, nothing},
        click_case{"bottom right corner", 255, 300, 1.0, nothing}));

TEST(VK_M362_FuelSel_FuelSelectorGauge, EachClickSetsItsPositionAndSendsOneEvent) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_selector);
    gauge.initialize();
    gauge.draw();
    const struct {
        point where;
        double shown;
        key_event sent;
    } steps[] = {
        {d_zone, 2.0, {right_tank, 0}}, {d_zone, 2.0, {right_tank, 0}},  // the same zone again sends again
        {chiuso, 0.0, {tanks_off, 0}},  {s_zone, 1.0, {left_tank, 0}},  {s_zone, 1.0, {left_tank, 0}},
        {chiuso, 0.0, {tanks_off, 0}},  {chiuso, 0.0, {tanks_off, 0}},  {d_zone, 2.0, {right_tank, 0}},
        {s_zone, 1.0, {left_tank, 0}},
    };
    events sent;
    for (const auto& step : steps) {
        click(gauge, step.where);
        sent.push_back(step.sent);
        EXPECT_EQ(host.key_events(), sent);
        EXPECT_EQ(shown(gauge), step.shown);
        gauge.update();
        gauge.draw();  // later draws leave the clicked position alone
        EXPECT_EQ(shown(gauge), step.shown);
    }
    gauge.kill();
}

// The position is stored before the event goes out: a host that asks for
// the icon's value while handling the event already sees the new position.
gauge_module* selector_under_click = nullptr;
std::vector<double> shown_during_event;

UINT32 GAUGE_CALL look_at_the_icon(ID32 /*event_id*/, UINT32 /*value*/) {
    shown_during_event.push_back(shown(*selector_under_click));
    return 0;
}

TEST(VK_M362_FuelSel_FuelSelectorGauge, TheClickedPositionIsStoredBeforeTheEventIsSent) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_selector);
    gauge.initialize();
    gauge.draw();

    PANELS watching{};
    watching.trigger_key_event = look_at_the_icon;
    selector_under_click = &gauge;
    shown_during_event.clear();
    gauge.import_table().panels_entry.panels = &watching;
    click(gauge, d_zone);
    click(gauge, chiuso);
    click(gauge, s_zone);
    // The routines read the table afresh: back on the host's, the host records again.
    gauge.import_table().panels_entry.panels = host.panels();
    click(gauge, d_zone);

    EXPECT_EQ(shown_during_event, (std::vector<double>{2.0, 0.0, 1.0}));
    EXPECT_EQ(host.key_events(), (events{{right_tank, 0}}));
    gauge.kill();
}

TEST(VK_M362_FuelSel_FuelSelectorGauge, AClickBeforeTheFirstDrawIsOverwrittenByIt) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_selector);
    gauge.initialize();
    click(gauge, d_zone);
    EXPECT_EQ(shown(gauge), 2.0);
    gauge.draw();
    EXPECT_EQ(shown(gauge), 1.0);
    EXPECT_EQ(host.key_events(), (events{{right_tank, 0}}));
    gauge.kill();
}

TEST(VK_M362_FuelSel_FuelSelectorGauge, TheSimulatorsOwnVariablesNeverMoveTheHandle) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_selector);
    gauge.initialize();
    gauge.draw();
    click(gauge, chiuso);
    // Whatever the host holds under any token, including the one an icon
    // without a source variable names, the handle keeps the clicked position.
    for (const ID32 token : {0u, 1u, 328u, 65955u, 65957u}) {
        for (const double value : {0.0, 1.0, 2.0, -1.0, 1e9}) {
            host.set(token, value);
            gauge.update();
            EXPECT_EQ(shown(gauge), 0.0) << "token " << token << " = " << value;
        }
    }
    EXPECT_TRUE(host.lookups().empty());
    gauge.kill();
}

TEST(VK_M362_FuelSel_FuelSelectorGauge, AKillAndANewInitialisationKeepThePosition) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_selector);
    gauge.initialize();
    gauge.draw();
    click(gauge, d_zone);
    gauge.kill();
    EXPECT_EQ(shown(gauge), 2.0);

    gauge.initialize();  // the same module, created again
    EXPECT_EQ(shown(gauge), 2.0);
    gauge.update();
    gauge.draw();  // not a first draw: the handle stays at "D"
    EXPECT_EQ(shown(gauge), 2.0);
    click(gauge, chiuso);
    gauge.kill();
    gauge.initialize();
    gauge.draw();
    EXPECT_EQ(shown(gauge), 0.0);
    EXPECT_EQ(host.key_events(), (events{{right_tank, 0}, {tanks_off, 0}}));
    gauge.kill();
}

TEST(VK_M362_FuelSel_FuelSelectorGauge, AFreshLoadStartsClosedAndTurnsAtItsFirstDraw) {
    panel_host host;
    {
        gauge_module gauge = gauge_test::load(host, fuel_selector);
        gauge.initialize();
        gauge.draw();
        click(gauge, d_zone);
        gauge.kill();
    }  // unloaded
    gauge_module gauge = gauge_test::load(host, fuel_selector);
    EXPECT_EQ(gauge.element(1)->image_flags, 0x83u);
    gauge.initialize();
    EXPECT_EQ(shown(gauge), 0.0);
    gauge.draw();
    EXPECT_EQ(shown(gauge), 1.0);
    EXPECT_EQ(host.key_events(), (events{{right_tank, 0}}));
    gauge.kill();
}

TEST(VK_M362_FuelSel_FuelSelectorGauge, TheZonesTakeOnlySingleLeftClicks) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_selector);
    gauge.initialize();
    gauge.draw();
    for (const point p : {chiuso, s_zone, d_zone}) {
        EXPECT_FALSE(gauge.click(p.x, p.y, 0x80000000).has_value());
        EXPECT_FALSE(gauge.click(p.x, p.y, 0x10000000).has_value());
    }
    EXPECT_TRUE(host.key_events().empty());
    EXPECT_EQ(shown(gauge), 1.0);
    gauge.kill();
}

// The records as the host reads them, checked by tests/records_test.cpp
// against the statement.
GAUGE_RECORDS(VK_M362_FuelSel, (statement()));

}  // namespace
