// VK_M362_Fuel, the dual fuel quantity gauge: two needles chained under one
// face, each converting its own tank's reading.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/elements.h"
#include "statement.h"
#include "support/flight.h"
#include "support/records.h"
#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;

constexpr const char* fuel_qty_gauge = "VK_M362_Fuel";
// Token 304 drives chain element 1 and token 303 element 2, so the token numbers run against the
// chain order.
constexpr ID32 left_token = 304;
constexpr ID32 right_token = 303;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One needle as the parameterised test sees it, with the other needle's place and token beside its
// own, so a single test body checks both directions without branching. Element 0 of the chain is
// the face, so the indexes are 1 and 2.
struct needle_side {
    const char* name;
    std::size_t index;  // along the first-child chain
    ID32 token;
    std::size_t other_index;
    ID32 other_token;
};

constexpr needle_side left_needle{"Left", 1, left_token, 2, right_token};
constexpr needle_side right_needle{"Right", 2, right_token, 1, left_token};

struct quantity_case {
    double reading;   // US gallons
    double expected;  // litres, exactly
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// needle_side; without it a failing case would print the struct as raw bytes.
void PrintTo(const needle_side& side, std::ostream* out) {
    *out << side.name << " needle";
}

void PrintTo(const quantity_case& c, std::ostream* out) {
    *out << "reading " << c.reading;
}

class VK_M362_Fuel_FuelQuantity : public testing::TestWithParam<std::tuple<needle_side, quantity_case>> {};

// The other tank reads 7 US gallons (26.495 litres) throughout: whatever one
// needle's reading, the other shows its own.
TEST_P(VK_M362_Fuel_FuelQuantity, ConvertsAndHoldsItsOwnReading) {
    const auto& [side, c] = GetParam();
    // The host is declared before the gauge loaded against it, so C++ destroys the gauge first and
    // the host outlives it. The other tests keep the same order.
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_qty_gauge);
    gauge.initialize();
    host.set(side.token, c.reading);
    host.set(side.other_token, 7.0);
    gauge.update();
    const double shown = gauge.value(gauge.element(side.index));
    // A plain EXPECT_EQ would fail for the NaN case, since NaN equals nothing, and would accept
    // 0.0 where -0.0 is expected.
    EXPECT_TRUE(gauge_test::same_value(shown, c.expected)) << "reading " << c.reading << " gave " << shown;
    EXPECT_EQ(gauge.element(side.index)->image_flags, 0x87u);
    // This must come before the other needle's value is asked for below: that call runs its
    // callback and would turn 0x83 into 0x87.
    EXPECT_EQ(gauge.element(side.other_index)->image_flags, 0x83u);
    EXPECT_EQ(gauge.element(0)->image_flags, 0x83u);
    EXPECT_EQ(gauge.value(gauge.element(side.other_index)), 26.495);
    gauge.kill();
}

// The cases close in on both limits. 7.92 converts to 29.9772 and passes, while 7.93 is the first
// one over 30 and is held. NaN fails every comparison and -0.0 compares equal to 0.0, so neither
// is held and both come out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Readings, VK_M362_Fuel_FuelQuantity,
    testing::Combine(
        testing::Values(left_needle, right_needle),
        testing::Values(quantity_case{0.0, 0.0}, quantity_case{-0.0, -0.0} /* passes both tests */,
                        quantity_case{-1.0, 0.0}, quantity_case{-1e308, 0.0}, quantity_case{5.0, 18.925},
                        quantity_case{7.0, 26.495}, quantity_case{7.92, 29.9772},
                        quantity_case{7.93, 30.0},  // 30.01505 converted
                        quantity_case{8.0, 30.0}, quantity_case{26.0, 30.0}, quantity_case{1e308, 30.0},
                        quantity_case{inf, 30.0}, quantity_case{-inf, 0.0}, quantity_case{nan, nan})),
    [](const testing::TestParamInfo<VK_M362_Fuel_FuelQuantity::ParamType>& info) {
        // The index runs over the whole combination, which keeps the names unique although each
        // side's name repeats: the 14 left cases are Left0 to Left13, the right ones Right14 to
        // Right27.
        return std::string(std::get<0>(info.param).name) + std::to_string(info.index);
    });

TEST(VK_M362_Fuel_FuelQuantityGauge, FullLeftAndEmptyRightMirrorWhenSwapped) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_qty_gauge);
    gauge.initialize();
    host.set(left_token, 8.0);
    host.set(right_token, 0.0);
    gauge.update();
    EXPECT_EQ(gauge.value(gauge.element(1)), 30.0);  // left F end
    EXPECT_EQ(gauge.value(gauge.element(2)), 0.0);   // right E end
    // The same module takes the swapped readings without a reload, so a needle that kept its
    // earlier value, or took the other's, would fail here.
    host.set(left_token, 0.0);
    host.set(right_token, 8.0);
    gauge.update();
    EXPECT_EQ(gauge.value(gauge.element(1)), 0.0);
    EXPECT_EQ(gauge.value(gauge.element(2)), 30.0);
    gauge.kill();
}

TEST(VK_M362_Fuel_FuelQuantityGauge, TheNeedlesNeverReadEachOther) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_qty_gauge);
    // The cast relies on the header being the first member of the needle record. It holds for
    // elements 1 and 2 only; element 0 is the face and has no source variable.
    auto* left = reinterpret_cast<ELEMENT_NEEDLE*>(gauge.element(1));
    auto* right = reinterpret_cast<ELEMENT_NEEDLE*>(gauge.element(2));
    gauge.initialize();
    gauge.update();
    gauge.draw();

    // Only the left token is set: the right needle shows its own, unset 0.
    host.set(left_token, 5.0);
    // No update() stands between the new reading and this call, so the needle has to show a
    // changed token without one.
    EXPECT_EQ(gauge.value(&left->header), 18.925);
    EXPECT_TRUE(gauge_test::same_value(gauge.value(&right->header), 0.0));

    // NaN makes a good marker: it survives arithmetic, so if the right needle used the left one's
    // variable its value could not come out as a clean 0.0 here or 26.495 below.
    host.set(left_token, nan);
    EXPECT_TRUE(gauge_test::same_value(gauge.value(&left->header), nan));
    EXPECT_TRUE(gauge_test::same_value(gauge.value(&right->header), 0.0));

    // And the other way round; neither call touches the other's source variable.
    host.set(right_token, 7.0);
    EXPECT_EQ(gauge.value(&right->header), 26.495);
    // The left variable must still hold its NaN after the right needle has been asked, and only
    // then is the left needle asked again.
    EXPECT_TRUE(gauge_test::same_value(left->source_var.var_value, nan));
    EXPECT_TRUE(gauge_test::same_value(gauge.value(&left->header), nan));
    EXPECT_EQ(gauge_test::packed(right->source_var.var_value), 7.0);
    EXPECT_EQ(left->source_var.id, left_token);
    EXPECT_EQ(right->source_var.id, right_token);
    gauge.kill();
    EXPECT_TRUE(host.calls().empty());
}

TEST(VK_M362_Fuel_FuelQuantityGauge, EachNeedleTurnsBrightOnlyAtItsOwnCallback) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_qty_gauge);
    ELEMENT_HEADER* face = gauge.element(0);
    ELEMENT_HEADER* left = gauge.element(1);
    ELEMENT_HEADER* right = gauge.element(2);
    gauge.initialize();
    gauge.update();
    gauge.draw();
    // Neither update() nor draw() brightens a needle; the 0x04 bit that makes 0x87 appears only
    // once value() has run the callback.
    EXPECT_EQ(left->image_flags, 0x83u);
    EXPECT_EQ(right->image_flags, 0x83u);

    gauge.value(left);
    EXPECT_EQ(left->image_flags, 0x87u);
    EXPECT_EQ(right->image_flags, 0x83u);
    // Asking the left needle twice rules out a callback that reaches its child on a later call.
    gauge.value(left);
    EXPECT_EQ(right->image_flags, 0x83u);

    // Index 1 counted from the face is the left needle, so its flags drop from 0x87 to 0x83.
    // Without this reset the check below could not tell whether the right callback had also
    // brightened its parent.
    element_clear_flags(face, 1, IMAGE_USE_BRIGHT);  // the left needle dark again
    gauge.value(right);
    EXPECT_EQ(right->image_flags, 0x87u);
    EXPECT_EQ(left->image_flags, 0x83u);
    gauge.value(left);
    EXPECT_EQ(left->image_flags, 0x87u);
    EXPECT_EQ(face->image_flags, 0x83u);
    gauge.kill();
}

TEST(VK_M362_Fuel_FuelQuantityGauge, TheElementsFormTheChainFaceLeftRight) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_qty_gauge);
    // The chain is taken from the gauge header itself and read as loaded, with no initialize() and
    // so no kill(). The ASSERTs stop the test before a null element is dereferenced.
    ELEMENT_HEADER* face = *gauge.gauge().elements_list;
    ASSERT_NE(face, nullptr);
    ELEMENT_HEADER* left = element_at(face, 1);
    ELEMENT_HEADER* right = element_at(face, 2);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(element_at(face, 0), face);
    EXPECT_EQ(reinterpret_cast<ELEMENT_NEEDLE*>(left)->source_var.id, left_token);
    EXPECT_EQ(reinterpret_cast<ELEMENT_NEEDLE*>(right)->source_var.id, right_token);
    EXPECT_EQ(element_at(face, 3), nullptr);
    EXPECT_EQ(element_at(face, 4), nullptr);
    // The largest unsigned index has to run off the end of the chain like 3 and 4, not act as -1.
    EXPECT_EQ(element_at(face, 0xFFFFFFFFu), nullptr);
    // Indexes count from the element passed in, so the right needle is 2 from the face, 1 from the
    // left needle and 0 from itself.
    EXPECT_EQ(element_at(left, 1), right);
    EXPECT_EQ(element_at(left, 2), nullptr);
    EXPECT_EQ(element_at(right, 0), right);
    EXPECT_EQ(element_at(right, 1), nullptr);

    // Each child list holds one element and its closing NULL; the host draws
    // face, left, right, each over the one before.
    ASSERT_NE(gauge_test::packed(face->child_list), nullptr);
    EXPECT_EQ(gauge_test::packed(face->child_list[1]), nullptr);
    ASSERT_NE(gauge_test::packed(left->child_list), nullptr);
    EXPECT_EQ(gauge_test::packed(left->child_list[1]), nullptr);
    EXPECT_EQ(gauge_test::packed(right->child_list), nullptr);
    EXPECT_EQ(gauge.elements(), (std::vector<ELEMENT_HEADER*>{face, left, right}));

    // The element routines reach the right needle at index 2, and nothing beyond.
    element_set_flags(face, 3, 0x40);
    element_set_flags(face, 0xFFFFFFFFu, 0x40);
    // Clearing 0xFF would wipe all of 0x83, so a routine that stopped at the last element instead
    // of ignoring index 3 would show at once.
    element_clear_flags(face, 3, 0xFF);
    for (ELEMENT_HEADER* element : {face, left, right}) EXPECT_EQ(element->image_flags, 0x83u);
    element_set_flags(face, 2, 0x40);
    // 0x83 with 0x40 added is 0xC3; clearing the same bit through the left needle, at index 1,
    // brings back 0x83.
    EXPECT_EQ(right->image_flags, 0xC3u);
    EXPECT_EQ(left->image_flags, 0x83u);
    EXPECT_EQ(face->image_flags, 0x83u);
    element_clear_flags(left, 1, 0x40);
    EXPECT_EQ(right->image_flags, 0x83u);
}

TEST(VK_M362_Fuel_FuelQuantityGauge, TheFirstDrawChangesNothingVisible) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, fuel_qty_gauge);
    gauge.initialize();
    host.set(left_token, 5.0);
    host.set(right_token, 7.0);
    gauge.update();
    gauge.draw();
    // Drawing twice covers both the first draw and a later one. The flags are checked before any
    // value is asked for, because value() would brighten the needles.
    gauge.draw();
    for (ELEMENT_HEADER* element : gauge.elements()) EXPECT_EQ(element->image_flags, 0x83u);
    EXPECT_EQ(gauge.value(gauge.element(1)), 18.925);
    EXPECT_EQ(gauge.value(gauge.element(2)), 26.495);
    gauge.kill();
    EXPECT_TRUE(host.calls().empty());
}

// In the shipped flight the left tank drains and the right one does not.
TEST(VK_M362_Fuel_Flight, TheLeftTankDrains) {
    const auto shown = gauge_test::fly("VK_M362_Fuel");
    // Both ends lie inside the 0..30 range, 28.3875 and 17.0325 litres, so the limits do not hide
    // the drain. The tolerance allows for rounding in the products.
    EXPECT_NEAR(shown.at(1).first, 7.5 * 3.785, 1e-9);
    EXPECT_NEAR(shown.at(1).last, 4.5 * 3.785, 1e-9);
    // Equal extremes mean the right needle never moved during the flight; the value it stood at is
    // not checked.
    EXPECT_EQ(shown.at(2).least, shown.at(2).most);
}

// The records as the host reads them, checked by tests/records_test.cpp
// against the statement.
GAUGE_RECORDS(VK_M362_Fuel, (statement()));

}  // namespace
