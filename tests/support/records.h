// The records a gauge declares, as its own test states them, and the checks
// of tests/records_test.cpp that every gauge's statement goes through: each
// gauge's test.cpp instantiates GaugeRecords with its one row,
//
//     GAUGE_RECORDS(VK_Example, {.name = "VK_Example", .size = {143, 143},
//                                .chain = {gauge_records::face(256), gauge_records::needle(...)}});
//
// and every module the build makes must have one.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "runtime/host_records.h"

namespace gauge_records {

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
    FLAGS32 mouse_flags = MOUSE_LEFTSINGLE;  // the clicks it takes
};

struct expected_gauge {
    std::string name;
    PIXPOINT size;                        // of the face, for the click grid
    std::vector<expected_element> chain;  // face, its child, that child's child
    const char* tooltip = nullptr;        // or none
    std::vector<expected_zone> zones;     // in list order
};

inline std::ostream& operator<<(std::ostream& out, const expected_gauge& gauge) {
    return out << gauge.name;
}

inline expected_element face(ID32 resource_id) {
    return {.type = ELEMENT_TYPE_STATIC_IMAGE, .resource_id = resource_id, .position = {0, 0}};
}

inline expected_element needle(ID32 resource_id, PIXPOINT pivot, PIXPOINT bitmap_pivot, ID32 token,
                               std::vector<scale_point> scale) {
    return {.type = ELEMENT_TYPE_NEEDLE,
            .resource_id = resource_id,
            .position = pivot,
            .bitmap_pivot = bitmap_pivot,
            .token = token,
            .scale = std::move(scale)};
}

inline expected_element icon(ID32 first_frame, PIXPOINT position, ID32 token, UINT32 frames) {
    return {.type = ELEMENT_TYPE_ICON,
            .resource_id = first_frame,
            .position = position,
            .token = token,
            .frames = frames};
}

class GaugeRecords : public testing::TestWithParam<expected_gauge> {};

// The name of a row's tests: its gauge's.
std::string gauge_name(const testing::TestParamInfo<expected_gauge>& info);

}  // namespace gauge_records

// Instantiates the records checks for `module` with its row.
#define GAUGE_RECORDS(module, ...)                                                       \
    using gauge_records::GaugeRecords;                                                   \
    INSTANTIATE_TEST_SUITE_P(module, GaugeRecords,                                       \
                             testing::Values(gauge_records::expected_gauge __VA_ARGS__), \
                             gauge_records::gauge_name)
