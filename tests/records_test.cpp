// Every module's declared records, one table row per gauge: the gauge
// header, the first-child chain of elements, the calibration tables, the
// icons and the mouse rectangle list, as the host reads them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;
using gauge_test::packed;

struct scale_point {
    SINT32 x, y;
    double value;
};

struct expected_element {
    UINT32 type;
    ID32 resource_id;
    PIXPOINT position;
    PIXPOINT bitmap_pivot = {0, 0};
    ID32 token = 0;                  // needles and icons
    std::vector<scale_point> scale;  // needles
    UINT32 frames = 0;               // icons
};

struct expected_zone {
    PIXBOX box;
    SINT32 cursor;
};

struct expected_gauge {
    std::string name;
    PIXPOINT size;                        // of the face, for the click grid
    std::vector<expected_element> chain;  // face, its child, that child's child
    const char* tooltip;                  // or nullptr
    std::vector<expected_zone> zones;     // in list order
};

std::ostream& operator<<(std::ostream& out, const expected_gauge& gauge) {
    return out << gauge.name;
}

expected_element face(ID32 resource_id) {
    return {.type = ELEMENT_TYPE_STATIC_IMAGE, .resource_id = resource_id, .position = {0, 0}};
}

expected_element needle(ID32 resource_id, PIXPOINT pivot, PIXPOINT bitmap_pivot, ID32 token,
                        std::vector<scale_point> scale) {
    return {.type = ELEMENT_TYPE_NEEDLE,
            .resource_id = resource_id,
            .position = pivot,
            .bitmap_pivot = bitmap_pivot,
            .token = token,
            .scale = std::move(scale)};
}

expected_element icon(ID32 first_frame, PIXPOINT position, ID32 token, UINT32 frames) {
    return {.type = ELEMENT_TYPE_ICON,
            .resource_id = first_frame,
            .position = position,
            .token = token,
            .frames = frames};
}

const expected_gauge gauges[] = {
    {"VK_Vestrel_GMeter",
     {158, 156},
     {face(4608), needle(4352, {77, 77}, {6, 6}, 351, {{83, 27, 0.0}, {109, 30, 641.093}, {123, 41, 644.0}})},
     nullptr,
     {}},
    {"VK_Vestrel_CHT",
     {143, 143},
     {face(256), needle(4352, {74, 76}, {6, 6}, 415,
                        {{25, 73, 0.0}, {34, 56, 100.0}, {75, 34, 200.0}, {105, 42, 260.0}})},
     nullptr,
     {}},
    {"VK_M362TempOlio",
     {300, 300},
     {face(4608),
      needle(5120, {150, 186}, {66, 11}, 561,
             {{43, 123, 0.0}, {86, 94, 20.0}, {150, 88, 80.0}, {214, 94, 100.0}, {260, 118, 140.0}})},
     "Oil Temperature",
     {}},
    {"VK_M362_FuelPress",
     {302, 302},
     {face(6144), needle(4608, {150, 152}, {13, 10}, 425, {{95, 244, 0.0}, {206, 244, 58.0}})},
     "Fuel Pressure",
     {}},
    {"VK_M362_Fuel",
     {143, 143},
     {face(256), needle(4352, {73, 74}, {6, 6}, 304, {{56, 113, 0.0}, {59, 30, 30.0}}),
      needle(4608, {73, 74}, {6, 6}, 303, {{89, 30, 30.0}, {91, 113, 0.0}})},  // falling
     "Fuel Quantity Indicators",
     {}},
    {"VK_M362_FlapLvr",
     {85, 266},
     {face(256), icon(4608, {0, 0}, 328, 4)},
     "Flap Lever",
     {{{6, 186, 75, 77}, CURSOR_UPARROW}, {{2, 21, 79, 116}, CURSOR_DOWNARROW}}},
    {"VK_M362_FuelSel",
     {256, 301},
     {face(256), icon(4352, {-5, 28}, 0, 3)},
     "Fuel Tanks Selector",
     {{{40, 83, 54, 35}, CURSOR_HAND}, {{101, 52, 50, 35}, CURSOR_HAND}, {{160, 79, 51, 39}, CURSOR_HAND}}},
};

class GaugeRecords : public testing::TestWithParam<expected_gauge> {};

TEST_P(GaugeRecords, HeaderNamesTheGaugeAndItsOneTopElement) {
    const expected_gauge& expected = GetParam();
    panel_host host;
    gauge_module gauge = gauge_test::load(host, expected.name);
    const GAUGEHDR& header = gauge.gauge();
    EXPECT_EQ(header.header_version, 800u);
    EXPECT_EQ(gauge.name(), expected.name);
    EXPECT_EQ(header.size_mm, 100u);
    ASSERT_NE(packed(header.elements_list), nullptr);
    EXPECT_EQ(*header.elements_list, gauge.element(0));
    EXPECT_EQ(packed(gauge.linkage().gauge_header_list[0]), &gauge.gauge());
}

TEST_P(GaugeRecords, ElementsFormTheDeclaredChain) {
    const expected_gauge& expected = GetParam();
    panel_host host;
    gauge_module gauge = gauge_test::load(host, expected.name);

    // Every child list holds exactly one element: the tree is the chain.
    ASSERT_EQ(gauge.elements().size(), expected.chain.size());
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
        const bool last = i + 1 == expected.chain.size();
        if (last) {
            EXPECT_EQ(packed(element->child_list), nullptr);
        } else {
            ASSERT_NE(packed(element->child_list), nullptr);
            EXPECT_EQ(element->child_list[1], nullptr);
        }
        const FAILURE_RECORD* failures = packed(element->failure_list);
        ASSERT_NE(failures, nullptr);
        EXPECT_EQ(failures[0].failure_key | failures[0].failure_action, 0u);
        failure_lists.push_back(failures);

        if (want.type == ELEMENT_TYPE_NEEDLE) {
            const auto* needle = reinterpret_cast<const ELEMENT_NEEDLE*>(element);
            EXPECT_EQ(needle->source_var.id, want.token);
            EXPECT_EQ(packed(needle->max_degrees_per_tick), 0.0);
            EXPECT_NE(packed(needle->callback), nullptr);
            ASSERT_EQ(needle->nonlinearity_points, want.scale.size());
            for (std::size_t p = 0; p < want.scale.size(); ++p) {
                SCOPED_TRACE("point " + std::to_string(p + 1));
                EXPECT_EQ(needle->nonlinearity[p].pt.x, want.scale[p].x);
                EXPECT_EQ(needle->nonlinearity[p].pt.y, want.scale[p].y);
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
    ASSERT_EQ(rects.size(), 3 + tooltips + expected.zones.size());

    std::vector<UINT32> order{MOUSE_RECT_PARENT};
    if (tooltips) order.push_back(MOUSE_RECT_USER);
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
            const expected_zone& zone = expected.zones[i - 1 - tooltips];
            EXPECT_EQ(rect.box.x, zone.box.x);
            EXPECT_EQ(rect.box.y, zone.box.y);
            EXPECT_EQ(rect.box.width, zone.box.width);
            EXPECT_EQ(rect.box.height, zone.box.height);
            EXPECT_EQ(rect.cursor, zone.cursor);
            EXPECT_EQ(rect.mouse_flags, MOUSE_LEFTSINGLE);
            EXPECT_NE(packed(rect.routine.click), nullptr);
            EXPECT_EQ(packed(rect.tooltip_args), nullptr);
            continue;
        }
        EXPECT_EQ(rect.box.x | rect.box.y | rect.box.width | rect.box.height, 0);
        EXPECT_EQ(rect.cursor, CURSOR_NONE);
        EXPECT_EQ(rect.mouse_flags, 0u);
        if (rect.rect_type == MOUSE_RECT_USER) {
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

// A gauge without click zones answers no click anywhere on its face (the
// controls' zones have scenarios of their own).
class GaugeWithoutZones : public GaugeRecords {};

TEST_P(GaugeWithoutZones, AnswersNoClick) {
    const expected_gauge& expected = GetParam();
    panel_host host;
    gauge_module gauge = gauge_test::load(host, expected.name);
    gauge.initialize();
    for (SINT32 y = -1; y <= expected.size.y; y += 7)
        for (SINT32 x = -1; x <= expected.size.x; x += 7) EXPECT_FALSE(gauge.click(x, y).has_value());
    gauge.kill();
    EXPECT_TRUE(host.calls().empty());
}

std::string gauge_name(const testing::TestParamInfo<expected_gauge>& info) {
    return info.param.name;
}

std::vector<expected_gauge> without_zones() {
    std::vector<expected_gauge> found;
    for (const expected_gauge& gauge : gauges)
        if (gauge.zones.empty()) found.push_back(gauge);
    return found;
}

INSTANTIATE_TEST_SUITE_P(EveryGauge, GaugeRecords, testing::ValuesIn(gauges), gauge_name);
INSTANTIATE_TEST_SUITE_P(EveryGauge, GaugeWithoutZones, testing::ValuesIn(without_zones()), gauge_name);

}  // namespace
