// The drawing's own sine, cosine and arc tangent: within an ulp of the exact
// result over the whole double range (long double's functions as the
// reference), and C's special values, signed zeros included.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/draw_math.h"

namespace {

// |got - exact| in units of the last place of exact, as a double.
double ulps(double got, long double exact) {
    const double rounded = static_cast<double>(exact);
    if (rounded == 0.0) return got == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    const int e = std::ilogb(rounded);
    const long double ulp =
        std::ldexp(1.0L, (e < DBL_MIN_EXP - 1 ? DBL_MIN_EXP - 1 : e) - (DBL_MANT_DIG - 1));
    return static_cast<double>(std::fabs(static_cast<long double>(got) - exact) / ulp);
}

bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (a != a && b != b);
}

// Inputs from each range where a different method does the work: the
// polynomials alone, Cody-Waite's reduction, just beside multiples of pi/2
// (where r cancels), Payne-Hanek's, and the whole exponent range.
std::vector<double> angles() {
    std::mt19937_64 random(20261225);
    std::vector<double> out;
    auto uniform = [&](double low, double high, int count) {
        std::uniform_real_distribution<double> d(low, high);
        for (int i = 0; i < count; ++i) out.push_back(d(random));
    };
    uniform(-0.8, 0.8, 20000);
    uniform(-1e3, 1e3, 20000);
    uniform(-6e5, 6e5, 5000);
    for (int k = 1; k < 4000; ++k) {  // n * pi/2 and its neighbours
        const double near = static_cast<double>(k * 1.5707963267948966192313216916397514L);
        for (double d = near, i = 0; i < 3; ++i, d = std::nextafter(d, 1e300)) out.push_back(d);
        out.push_back(std::nextafter(near, 0.0));
    }
    out.push_back(6381956970095103.0 * 0x1p797);  // the closest double to a multiple of pi/2
    std::uniform_int_distribution<std::uint64_t> bits(0, 0x7fefffffffffffffULL);
    for (int i = 0; i < 20000; ++i) out.push_back(std::bit_cast<double>(bits(random)));
    for (double& x : out)
        if (x > 0 && (random() & 1)) x = -x;
    return out;
}

TEST(DrawMath, SineAndCosineWithinAnUlpOfTheExactResult) {
    double worst_sin = 0, worst_cos = 0;
    double worst_sin_at = 0, worst_cos_at = 0;
    for (const double x : angles()) {
        const double s = ulps(draw_math::sin(x), sinl(static_cast<long double>(x)));
        const double c = ulps(draw_math::cos(x), cosl(static_cast<long double>(x)));
        if (s > worst_sin) worst_sin = s, worst_sin_at = x;
        if (c > worst_cos) worst_cos = c, worst_cos_at = x;
    }
    EXPECT_LT(worst_sin, 1.0) << "sin(" << std::hexfloat << worst_sin_at << ")";
    EXPECT_LT(worst_cos, 1.0) << "cos(" << std::hexfloat << worst_cos_at << ")";
}

TEST(DrawMath, ArcTangentWithinAnUlpOfTheExactResult) {
    std::mt19937_64 random(7);
    std::vector<double> values = angles();
    std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
    double worst = 0;
    double worst_y = 0, worst_x = 0;
    auto measure = [&](double y, double x) {
        const double u =
            ulps(draw_math::atan2(y, x), atan2l(static_cast<long double>(y), static_cast<long double>(x)));
        if (u > worst) worst = u, worst_y = y, worst_x = x;
    };
    for (int i = 0; i < 60000; ++i) measure(values[pick(random)], values[pick(random)]);
    // Pixel offsets as the needles give them, and ratios at the breakpoints.
    for (int dy = -300; dy <= 300; dy += 3)
        for (int dx = -300; dx <= 300; dx += 7) measure(dx, -dy);
    for (const double t : {7.0 / 16.0, 11.0 / 16.0, 0.5, 1.0})
        for (double v = t, i = 0; i < 4; ++i, v = std::nextafter(v, 0.0)) measure(v, 1.0), measure(-1.0, -v);
    EXPECT_LT(worst, 1.0) << "atan2(" << std::hexfloat << worst_y << ", " << worst_x << ")";
}

TEST(DrawMath, SpecialValuesAreCs) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double x : {0.0, -0.0, inf, -inf, nan, DBL_MIN, -DBL_TRUE_MIN, DBL_MAX, -DBL_MAX}) {
        EXPECT_TRUE(same_bits(draw_math::sin(x), std::sin(x))) << "sin(" << x << ")";
        EXPECT_TRUE(same_bits(draw_math::cos(x), std::cos(x))) << "cos(" << x << ")";
    }
    const double edges[] = {0.0, -0.0, 1.0, -1.0, DBL_TRUE_MIN, -DBL_MAX, inf, -inf, nan};
    for (const double y : edges)
        for (const double x : edges) {
            const double expected = std::atan2(y, x);
            const double got = draw_math::atan2(y, x);
            // Exact where the answer is a zero, a NaN or a multiple of pi/4;
            // within an ulp for the finite ratios.
            if (expected == 0.0 || expected != expected || !std::isfinite(y) || !std::isfinite(x) || y == 0 ||
                x == 0)
                EXPECT_TRUE(same_bits(got, expected)) << "atan2(" << y << ", " << x << ") = " << got;
            else
                EXPECT_LT(ulps(got, atan2l(y, x)), 1.0) << "atan2(" << y << ", " << x << ")";
        }
}

}  // namespace
