// FLOAT64 arithmetic under a host that leaves the x87 unit at 24-bit
// precision, as the Windows build of the substitute host does for every value
// callback (host/module_call.h). The modules compute in SSE2 and still give
// the exact FLOAT64 results; the same formula computed on the x87 unit gives
// other values, which shows the 24-bit setting is really in force.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "host/module_call.h"
#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;

std::uint16_t x87_control_word() {
    std::uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

constexpr std::uint16_t precision_bits = 0x0300;  // x87 precision control: 00 is 24-bit

// A value callback that reports the precision it runs under.
FLOAT64 GAUGE_CALL reported_precision(ELEMENT_NEEDLE*) {
    return x87_control_word() & precision_bits;
}

// The oil gauge's conversion, compiled for the x87 unit.
__attribute__((target("fpmath=387"))) FLOAT64 GAUGE_CALL x87_oil_value(ELEMENT_NEEDLE* needle) {
    const FLOAT64 v = needle->source_var.var_value;
    FLOAT64 t = v / 1.8 - 273.0;
    if (t > 140.0) t = 140.0;
    if (0.0 > t) t = 0.0;
    return t;
}

TEST(X87Precision, ValueCallbacksRunAt24BitsAndTheHostGetsItsControlWordBack) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, "VK_M362TempOlio");
    auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(gauge.element(1));
    needle->callback = reported_precision;

    const std::uint16_t before = x87_control_word();
    ASSERT_NE(before & precision_bits, 0) << "the test program itself runs at 24-bit precision";
    EXPECT_EQ(gauge.value(&needle->header), 0.0);
    EXPECT_EQ(x87_control_word(), before);
}

struct reading_case {
    double reading;         // token 561, degrees Rankine
    double exact;           // v / 1.8 - 273.0 in FLOAT64 arithmetic
    double single_rounded;  // the same with every step rounded to 24 bits
};

void PrintTo(const reading_case& c, std::ostream* out) {
    *out << "reading " << c.reading;
}

class OilAt24Bits : public testing::TestWithParam<reading_case> {};

TEST_P(OilAt24Bits, TheModuleGivesTheExactValueWhereX87CodeWouldNot) {
    const reading_case& c = GetParam();
    panel_host host;
    gauge_module gauge = gauge_test::load(host, "VK_M362TempOlio");
    host.set(561, c.reading);
    auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(gauge.element(1));

    const double shown = gauge.value(&needle->header);
    EXPECT_TRUE(gauge_test::same_value(shown, c.exact)) << std::hexfloat << "module gave " << shown;

    needle->callback = x87_oil_value;
    const double on_x87 = gauge.value(&needle->header);
    EXPECT_TRUE(gauge_test::same_value(on_x87, c.single_rounded))
        << std::hexfloat << "x87 code gave " << on_x87;
}

INSTANTIATE_TEST_SUITE_P(Readings, OilAt24Bits,
                         testing::Values(reading_case{540.0, 27.0, 27.0},    // both exact at any precision
                                         reading_case{671.4, 100.0, 100.0},  // on point 4 of the scale
                                         reading_case{600.0, 0x1.e2aaaaaaaaaa8p+5, 0x1.e2aabp+5},
                                         reading_case{500.0, 0x1.31c71c71c71cp+2, 0x1.31c7p+2},
                                         reading_case{600.3, 0x1.e3ffffffffff8p+5, 60.5},  // just below 60.5
                                         reading_case{700.0, 0x1.cf8e38e38e38cp+6, 0x1.cf8e38p+6}));

}  // namespace
