// The checks of tests/records_test.cpp that every gauge's records go
// through, against the gauge's statement (its folder's statement.h, which
// its fuzz model reads too): each gauge's test.cpp instantiates
// GaugeRecords with it,
//
//     #include "statement.h"
//     GAUGE_RECORDS(VK_Example, (statement()));
//
// and every module the build makes must have one.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/gauge_statement.h"

namespace gauge_records {

using scale_point = gauge_statement::scale_point;
using expected_element = gauge_statement::element;
using expected_zone = gauge_statement::zone;
using expected_gauge = gauge_statement::gauge;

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
