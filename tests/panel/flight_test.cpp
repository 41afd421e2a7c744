// The shipped flight, as the build makes it from the gauges' facts, played
// on the built modules frame by frame at the panel's rate: it holds every
// gauge's points, and every needle and icon whose variable it moves moves.
// What each gauge is meant to show over it is that gauge's own test
// (gauges/<module>/test.cpp, through support/flight.h).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "builtin_facts.h"
#include "support/flight.h"
#include "support/test_support.h"
#include "tools/common/scenario.h"

namespace {

TEST(ShippedFlight, HoldsEveryGaugesPoints) {
    const gauge_scenario::scenario flight = gauge_scenario::read_scenario(GAUGE_FLIGHT);
    for (const gauge_facts::gauge& facts : gauge_facts::builtin()) {
        if (facts.flight.empty()) continue;
        const gauge_scenario::scenario own =
            gauge_scenario::parse_scenario(gauge_facts::flight({facts}), facts.file);
        for (const std::uint32_t token : own.tokens()) {
            const auto& mine = own.points(token);
            const auto& shipped = flight.points(token);
            ASSERT_EQ(shipped.size(), mine.size()) << facts.file << ", token " << token;
            for (std::size_t i = 0; i < mine.size(); ++i) {
                EXPECT_EQ(shipped[i].time, mine[i].time) << facts.file << ", token " << token;
                EXPECT_TRUE(gauge_test::same_value(shipped[i].value, mine[i].value))
                    << facts.file << ", token " << token;
            }
        }
    }
}

TEST(ShippedFlight, EveryNeedleAndIconWhoseVariableItMovesMoves) {
    const gauge_scenario::scenario flight = gauge_scenario::read_scenario(GAUGE_FLIGHT);
    // The tokens whose value the flight changes.
    std::set<std::uint32_t> moved;
    for (const std::uint32_t token : flight.tokens()) {
        std::set<double> values;
        for (const auto& point : flight.points(token)) values.insert(point.value);
        if (values.size() > 1) moved.insert(token);
    }
    for (const std::string& name : gauge_test::built_modules()) {
        std::vector<ID32> tokens;  // of its needles and icons, in drawing order
        {
            gauge_host::panel_host host;
            gauge_host::gauge_module module = gauge_test::load(host, name);
            for (ELEMENT_HEADER* element : module.elements()) {
                if (element->element_type == ELEMENT_TYPE_NEEDLE)
                    tokens.push_back(reinterpret_cast<ELEMENT_NEEDLE*>(element)->source_var.id);
                if (element->element_type == ELEMENT_TYPE_ICON)
                    tokens.push_back(reinterpret_cast<ELEMENT_ICON*>(element)->source_var.id);
            }
        }
        const auto shown = gauge_test::fly(name, flight);
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            if (!moved.count(tokens[i])) continue;
            const auto& steps = shown.at(static_cast<int>(i + 1)).steps;
            EXPECT_GT(steps.size(), 1u) << name << "'s element " << i + 1 << " on token " << tokens[i]
                                        << " shows one value over the whole flight";
        }
    }
}

}  // namespace
