// Every module's declared records, as each gauge's test.cpp states them in
// its row (GAUGE_RECORDS, support/records.h): the gauge header, the
// first-child chain of elements, the calibration tables, the icons and the
// mouse rectangle list, as the host reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/mouse_flags.h"
#include "support/records.h"
#include "support/test_support.h"

namespace gauge_records {

// Stands outside the unnamed namespace, so other source files can link to it. The name becomes
// part of the test name, so it may hold only letters, digits and underscores.
std::string gauge_name(const testing::TestParamInfo<expected_gauge>& info) {
    return info.param.name;
}

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;
using gauge_test::packed;

TEST_P(GaugeRecords, HeaderNamesTheGaugeAndItsOneTopElement) {
    const expected_gauge& expected = GetParam();
    // The host is declared before the module here and in the tests below, so the module is
    // destroyed first, while its host still exists.
    panel_host host;
    gauge_module gauge = gauge_test::load(host, expected.name);
    const GAUGEHDR& header = gauge.gauge();
    EXPECT_EQ(header.header_version, 800u);
    EXPECT_EQ(gauge.name(), expected.name);
    EXPECT_EQ(header.size_mm, 100u);
    ASSERT_NE(packed(header.elements_list), nullptr);
    // Compares addresses: the list in the header must lead to the very record that the host side
    // counts as element 0.
    EXPECT_EQ(*header.elements_list, gauge.element(0));
    // Closes the circle: the linkage's header list must point back to the same header that was
    // checked above.
    EXPECT_EQ(packed(gauge.linkage().gauge_header_list[0]), &gauge.gauge());
}

TEST_P(GaugeRecords, ElementsFormTheDeclaredChain) {
    const expected_gauge& expected = GetParam();
    panel_host host;
    gauge_module gauge = gauge_test::load(host, expected.name);

    // Every child list holds exactly one element: the tree is the chain.
    ASSERT_EQ(gauge.elements().size(), expected.chain.size());
    // Gathers the address of each element's failure list, so that they can be compared pairwise
    // after the loop.
    std::vector<const FAILURE_RECORD*> failure_lists;
    for (std::size_t i = 0; i < expected.chain.size(); ++i) {
        SCOPED_TRACE("element " + std::to_string(i));
        const expected_element& want = expected.chain[i];
        const ELEMENT_HEADER* element = gauge.element(i);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->element_type, want.type);
        EXPECT_EQ(element->resource_id, want.resource_id);
        EXPECT_EQ(element->position.x, want.position.x);
        EXPECT_EQ(element->position.y, want.position.y);
        EXPECT_EQ(element->bitmap_pivot.x, want.bitmap_pivot.x);
        EXPECT_EQ(element->bitmap_pivot.y, want.bitmap_pivot.y);
        EXPECT_EQ(element->image_flags, 0x83u);
        EXPECT_EQ(packed(element->gauge_header), &gauge.gauge());
        // The end of the chain is told by position, as it decides which form the child list must
        // have: none for the last element, and one entry for those before it.
        const bool last = i + 1 == expected.chain.size();
        if (last) {
            EXPECT_EQ(packed(element->child_list), nullptr);
        } else {
            ASSERT_NE(packed(element->child_list), nullptr);
            // A null entry ends the child list, so a null in second place means exactly one child.
            EXPECT_EQ(element->child_list[1], nullptr);
        }
        const FAILURE_RECORD* failures = packed(element->failure_list);
        ASSERT_NE(failures, nullptr);
        // The OR is zero only when both fields are, so the first record is already the end of the
        // list and no failure is declared.
        EXPECT_EQ(failures[0].failure_key | failures[0].failure_action, 0u);
        failure_lists.push_back(failures);

        if (want.type == ELEMENT_TYPE_NEEDLE) {
            const auto* needle = reinterpret_cast<const ELEMENT_NEEDLE*>(element);
            EXPECT_EQ(needle->source_var.id, want.token);
            EXPECT_EQ(packed(needle->max_degrees_per_tick), 0.0);
            EXPECT_NE(packed(needle->callback), nullptr);
            // Stops the test when the counts differ, so the loop below cannot index past the table
            // of the module.
            ASSERT_EQ(needle->nonlinearity_points, want.scale.size());
            for (std::size_t p = 0; p < want.scale.size(); ++p) {
                SCOPED_TRACE("point " + std::to_string(p + 1));
                EXPECT_EQ(needle->nonlinearity[p].pt.x, want.scale[p].x);
                EXPECT_EQ(needle->nonlinearity[p].pt.y, want.scale[p].y);
                // Compared exactly, without a tolerance, so the module has to hold the same
                // floating-point number as the row.
                EXPECT_EQ(packed(needle->nonlinearity[p].value), want.scale[p].value);
                EXPECT_EQ(packed(needle->nonlinearity[p].degrees), 0.0);
            }
        }
        if (want.type == ELEMENT_TYPE_ICON) {
            const auto* icon = reinterpret_cast<const ELEMENT_ICON*>(element);
            EXPECT_EQ(icon->source_var.id, want.token);
            EXPECT_EQ(icon->switch_type, 3u);
            EXPECT_EQ(icon->frame_count, want.frames);
            EXPECT_NE(packed(icon->callback), nullptr);
        }
    }
    // Each element has a failure list of its own.
    for (std::size_t a = 0; a < failure_lists.size(); ++a)
        for (std::size_t b = a + 1; b < failure_lists.size(); ++b)
            EXPECT_NE(failure_lists[a], failure_lists[b]);
}

TEST_P(GaugeRecords, MouseRectanglesStandInTheFixedOrder) {
    const expected_gauge& expected = GetParam();
    panel_host host;
    gauge_module gauge = gauge_test::load(host, expected.name);
    const auto rects = gauge.mouse_rects();
    const std::size_t tooltips = expected.tooltip != nullptr ? 1 : 0;
    // The 3 are the opening parent entry, its end and the end of the list. A gauge with a tooltip
    // and two zones thus has 3 + 1 + 2 = 6 entries. The equality also keeps order[i] below in
    // range.
    ASSERT_EQ(rects.size(), 3 + tooltips + expected.zones.size());

    std::vector<UINT32> order{MOUSE_RECT_PARENT};
    if (tooltips) order.push_back(MOUSE_RECT_USER);
    // Inserts one child entry per zone, and none when the gauge has no zones.
    order.insert(order.end(), expected.zones.size(), MOUSE_RECT_CHILD);
    order.push_back(MOUSE_RECT_END_PARENT);
    order.push_back(MOUSE_RECT_EOL);

    for (std::size_t i = 0; i < rects.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i + 1));
        const MOUSERECT& rect = rects[i];
        EXPECT_EQ(rect.rect_type, order[i]);
        EXPECT_EQ(rect.help_id, 0u);
        EXPECT_EQ(rect.event_id, 0u);
        if (rect.rect_type == MOUSE_RECT_CHILD) {
            // Takes off the parent entry and, if there is one, the tooltip entry: with a tooltip
            // the first zone is at i = 2, without one at i = 1.
            const expected_zone& zone = expected.zones[i - 1 - tooltips];
            EXPECT_EQ(rect.box.x, zone.box.x);
            EXPECT_EQ(rect.box.y, zone.box.y);
            EXPECT_EQ(rect.box.width, zone.box.width);
            EXPECT_EQ(rect.box.height, zone.box.height);
            EXPECT_EQ(rect.cursor, zone.cursor);
            EXPECT_EQ(rect.mouse_flags, zone.mouse_flags);
            EXPECT_NE(packed(rect.routine.click), nullptr);
            EXPECT_EQ(packed(rect.tooltip_args), nullptr);
            continue;
        }
        // One check for four fields: the OR is zero only if each of them is zero, so the entries
        // that are not zones have an empty box.
        EXPECT_EQ(rect.box.x | rect.box.y | rect.box.width | rect.box.height, 0);
        EXPECT_EQ(rect.cursor, CURSOR_NONE);
        EXPECT_EQ(rect.mouse_flags, 0u);
        if (rect.rect_type == MOUSE_RECT_USER) {
            // Compares the text and not the pointers, since the module and the test each have
            // their own copy of the string.
            EXPECT_STREQ(rect.routine.tooltip, expected.tooltip);
            const MOUSE_TOOLTIP_ARG* args = packed(rect.tooltip_args);
            ASSERT_NE(args, nullptr);
            EXPECT_EQ(args[0].id, 0u);  // the empty argument list
        } else {
            EXPECT_EQ(packed(rect.routine.click), nullptr);
            EXPECT_EQ(packed(rect.tooltip_args), nullptr);
        }
    }
    if (!tooltips) {
        EXPECT_EQ(gauge.tooltip(), nullptr);
    }
}

// A click anywhere on the face (and just beside it) runs a routine exactly
// where a declared zone holds it; the zones' own scenarios say what each
// routine sends.
TEST_P(GaugeRecords, AnswersClicksOnlyInItsZones) {
    const expected_gauge& expected = GetParam();
    panel_host host;
    gauge_module gauge = gauge_test::load(host, expected.name);
    // The gauge is initialised before the first click and killed after the last one; the key
    // events are counted at the end, so they cover that whole span.
    gauge.initialize();
    std::size_t hits = 0;
    // Starts one pixel outside and moves in steps of 7 (-1, 6, 13 and so on), which keeps the
    // number of clicks low. A zone narrower than a step can fall between the points; the next test
    // clicks each zone at its centre.
    for (SINT32 y = -1; y <= expected.size.y; y += 7)
        for (SINT32 x = -1; x <= expected.size.x; x += 7) {
            const bool inside =
                std::any_of(expected.zones.begin(), expected.zones.end(), [&](const expected_zone& z) {
                    // The left and top edges belong to the zone, the right and bottom ones do not:
                    // x = 10 with width 20 covers 10 to 29.
                    return x >= z.box.x && x < z.box.x + z.box.width && y >= z.box.y &&
                           y < z.box.y + z.box.height;
                });
            hits += inside ? 1 : 0;
            EXPECT_EQ(gauge.click(x, y).has_value(), inside) << "at " << x << ", " << y;
        }
    gauge.kill();
    // Holds only if each click inside a zone sends exactly one key event, and if neither the
    // clicks outside nor starting and stopping the gauge send any. A routine that sends two events
    // would fail here.
    EXPECT_EQ(host.key_events().size(), hits);
}

// Each zone takes every mouse flag it declares, one at a time, and no click
// that carries none of them.
TEST_P(GaugeRecords, EachZoneTakesTheMouseFlagsItDeclares) {
    const expected_gauge& expected = GetParam();
    panel_host host;
    gauge_module gauge = gauge_test::load(host, expected.name);
    gauge.initialize();
    const auto rects = gauge.mouse_rects();
    for (std::size_t z = 0; z < expected.zones.size(); ++z) {
        const expected_zone& zone = expected.zones[z];
        SCOPED_TRACE("zone " + std::to_string(z + 1));
        // Skips the parent entry and the tooltip entry, if present, to reach the record of this
        // zone. It is compared by address below, so rects must refer to the same records that
        // click() reports.
        const MOUSERECT* own = &rects[1 + (expected.tooltip != nullptr ? 1 : 0) + z];
        // The middle of the zone, rounded down: a box at 10 with width 20 is clicked at 20.
        const SINT32 x = zone.box.x + zone.box.width / 2, y = zone.box.y + zone.box.height / 2;
        for (const FLAGS32 flag : gauge_host::mouse_flag_bits(zone.mouse_flags)) {
            const auto clicked = gauge.click(x, y, flag);
            ASSERT_TRUE(clicked.has_value()) << gauge_host::mouse_flags_text(flag);
            EXPECT_EQ(clicked->rect, own) << gauge_host::mouse_flags_text(flag);
        }
        // The complement sets each flag the zone does not declare and none that it does. Another
        // entry may still take such a click, so only this zone's own record is ruled out.
        const auto other = gauge.click(x, y, ~zone.mouse_flags);
        EXPECT_TRUE(!other.has_value() || other->rect != own);
    }
    gauge.kill();
}

}  // namespace

// Every module the build makes states its records.
TEST(GaugeRecordsTable, EveryBuiltModuleHasItsRow) {
    // Collects the modules that have a row from GoogleTest's own list of suites, as an
    // instantiated suite is called "PREFIX/GaugeRecords".
    std::vector<std::string> rows;
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    for (int i = 0; i < tests.total_test_suite_count(); ++i) {
        const std::string suite = tests.GetTestSuite(i)->name();
        const std::string tail = "/GaugeRecords";
        // The longer-than check demands a non-empty prefix and keeps the subtraction in the next
        // line above zero.
        if (suite.size() > tail.size() && suite.ends_with(tail))
            rows.push_back(suite.substr(0, suite.size() - tail.size()));
    }
    // Checks one direction only: each built module needs a row, while a row without a built module
    // is not reported here.
    for (const std::string& module : gauge_test::built_modules())
        EXPECT_NE(std::find(rows.begin(), rows.end(), module), rows.end())
            << "gauges/" << module << "/test.cpp has no GAUGE_RECORDS row";
}

}  // namespace gauge_records
