// Sine, cosine and arc tangent for the drawing path, the same to the last bit
// in the Linux and the 32-bit Windows builds.
//
// The C libraries of the two builds give different last bits for std::sin,
// std::cos and std::atan2, and a last bit is enough to move a needle's edge
// pixel to another shade. These are computed with nothing but IEEE double
// +, -, *, / and comparisons, each rounded to nearest, and exact operations
// (integer arithmetic, bit copies, negation, truncation of a double in int
// range), so every build that evaluates double as double without contracting
// a * b + c into one fused operation gets the same bits: on 32-bit x86 that
// takes SSE2 arithmetic (-msse2 -mfpmath=sse, checked below), and both builds
// are compiled with -ffp-contract=off.
//
// Accuracy: within 1 ulp of the exact result for every double (the tests
// measure about 0.55 ulp), with the special values of C's Annex F: sin and
// cos of an infinity or a NaN are NaN, sin(-0) is -0, and atan2 follows the
// table of signed zeros and infinities (a NaN in gives a NaN out).
//
// Method. Sums and products are carried as unevaluated pairs hi + lo (the
// classic error-free transformations: Knuth's two-sum, Dekker's product with
// Veltkamp's split) wherever a rounding would otherwise cost more than a
// fraction of an ulp.
//   - sin, cos: x = n * pi/2 + r with |r| <= pi/4, r as a pair. For |x| below
//     2^19 the reduction is Cody and Waite's: pi/2 = P1 + P2 + P3, P1 and P2
//     with 33 significant bits so that n * P1 and n * P2 are exact, P3 the
//     next 53 bits (together within 2^-122 of pi/2). When x lies so close to a
//     multiple of pi/2 that r cancels below 2^-30, and for larger x, the
//     reduction is Payne and Hanek's: x * 2/pi in integer arithmetic with 256
//     bits of 2/pi from just above x's binary point, exact for every double.
//     Then sin(r) and cos(r), by minimax polynomials on [0, pi/4] (relative
//     error 2^-57.9 for sin, 2^-64 for cos, from a Remez exchange), picked and
//     signed by n mod 4.
//   - atan2(y, x): a = atan(min/max) of |y| and |x| (max/min swapped in as
//     pi/2 - atan), the quotient t = min/max as a pair. t in [0, 1] is reduced
//     by the breakpoints 1/2 and 1: atan(t) = atan(c) + atan((t - c) / (1 + c*t))
//     for t >= 7/16 and >= 11/16, which leaves |u| <= 7/16 for a minimax
//     polynomial (relative error 2^-57.7). The quadrant from the signs of x
//     and y: a, pi - a, and the sign of y.
#pragma once

#include <bit>
#include <cfloat>
#include <cstdint>

static_assert(FLT_EVAL_METHOD == 0,
              "draw_math needs double arithmetic in double precision (on 32-bit x86: -msse2 -mfpmath=sse)");

namespace draw_math {
namespace detail {

// An unevaluated sum hi + lo, |lo| at most half an ulp of hi.
struct pair {
    double hi, lo;
};

// a + b exactly, as a pair (Knuth).
inline pair two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b exactly, as a pair, for |a| >= |b| or a == 0 (Dekker).
inline pair fast_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a * b exactly, as a pair (Dekker, with Veltkamp's split into 26-bit halves);
// for |a|, |b| well inside the exponent range.
inline pair two_product(double a, double b) {
    auto split = [](double v) -> pair {
        const double c = 134217729.0 * v;  // 2^27 + 1
        const double high = c - (c - v);
        return {high, v - high};
    };
    const pair as = split(a);
    const pair bs = split(b);
    const double p = a * b;
    return {p, ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo};
}

// 2^k for -1022 <= k <= 1023.
inline double power_of_two(int k) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
}

inline bool sign_of(double v) {
    return (std::bit_cast<std::uint64_t>(v) >> 63) != 0;
}

inline double magnitude(double v) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) & ~(std::uint64_t{1} << 63));
}

// The unbiased exponent of a normal double.
inline int exponent_of(double v) {
    return static_cast<int>((std::bit_cast<std::uint64_t>(v) >> 52) & 0x7ff) - 1023;
}

// pi/2 in three parts for Cody-Waite (P1, P2 with 33 significant bits).
inline constexpr double pio2_1 = 0x1.921fb544p+0;
inline constexpr double pio2_2 = 0x1.0b4611a6p-34;
inline constexpr double pio2_3 = 0x1.3198a2e037073p-69;
inline constexpr double two_over_pi = 0x1.45f306dc9c883p-1;

inline constexpr pair pio4 = {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55};
inline constexpr pair pio2 = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
inline constexpr pair pi = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};
inline constexpr pair atan_half = {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56};

// The bits of 2/pi after the binary point, 32 to a word, most significant
// first: enough for the largest double's 2^971 and 256 bits below its point.
inline constexpr std::uint32_t two_over_pi_bits[] = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041, 0xfe5163ab, 0xdebbc561,
    0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c, 0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484,
    0xe99c7026, 0xb45f7e41, 0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
    0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d, 0x7527bac7, 0xebe5f17b,
    0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08, 0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d,
};
inline constexpr int two_over_pi_words = sizeof(two_over_pi_bits) / sizeof(two_over_pi_bits[0]);

// Bits i .. i + 31 of 2/pi, where bit i weighs 2^-i; bits at i <= 0 are 0.
inline std::uint32_t two_over_pi_at(int i) {
    auto word = [](int k) -> std::uint64_t {
        return k >= 0 && k < two_over_pi_words ? two_over_pi_bits[k] : 0;
    };
    const int j = i - 1;                               // from the top of word 0
    const int k = j >= 0 ? j / 32 : -((31 - j) / 32);  // rounded down
    const int shift = j - 32 * k;                      // 0 .. 31
    const std::uint64_t both = (word(k) << 32) | word(k + 1);
    return static_cast<std::uint32_t>(both >> (32 - shift));
}

// x = n * pi/2 + (hi + lo), |hi + lo| <= pi/4 (and a hair), quadrant = n mod 4.
struct reduced {
    int quadrant;
    double hi, lo;
};

// Payne-Hanek, for any finite x >= pi/4. x = m * 2^e with m a 53-bit whole
// number. Bit i of 2/pi adds m * 2^(e-i) to x * 2/pi, a multiple of 4 for
// i <= e - 2, which drops out of n mod 4; the 256 bits from bit e - 1 on (W)
// give x * 2/pi mod 4 = (m * W mod 2^256) / 2^254 to within 2^-201, against
// the 2^-62 or so that the fraction of x * 2/pi keeps for every double. Its
// top two bits are n, the rest the fraction, taken to the nearest whole n so
// that the fraction f lies in [-1/2, 1/2); then r = f * pi/2.
inline reduced reduce_exactly(double x) {
    constexpr int limbs = 8;  // of 32 bits, least significant first below
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int e = static_cast<int>(bits >> 52) - 1075;

    std::uint64_t window[limbs];  // W, least significant limb first
    for (int k = 0; k < limbs; ++k) window[limbs - 1 - k] = two_over_pi_at(e - 1 + 32 * k);

    // q = m * W mod 2^256.
    const std::uint64_t m_low = m & 0xffffffff, m_high = m >> 32;
    std::uint64_t sum[limbs + 2] = {};
    for (int k = 0; k < limbs; ++k) {
        const std::uint64_t low = m_low * window[k], high = m_high * window[k];
        sum[k] += low & 0xffffffff;
        sum[k + 1] += (low >> 32) + (high & 0xffffffff);
        sum[k + 2] += high >> 32;
    }
    std::uint32_t q[limbs];
    std::uint64_t carry = 0;
    for (int k = 0; k < limbs; ++k) {
        const std::uint64_t v = sum[k] + carry;
        q[k] = static_cast<std::uint32_t>(v);
        carry = v >> 32;
    }

    // To the nearest whole n: add 1/2 (bit 253; a carry out of the top is a
    // multiple of 4), take n from bits 255 and 254.
    q[limbs - 1] += std::uint32_t{1} << 29;
    const int quadrant = static_cast<int>(q[limbs - 1] >> 30);
    q[limbs - 1] &= 0x3fffffff;
    // Now q = f + 1/2 in units of 2^-254, f in [-1/2, 1/2): |f| as a whole number.
    const bool negative = (q[limbs - 1] & 0x20000000) == 0;
    if (negative) {
        // 2^253 - q = ((2^253 - 1) - q) + 1
        for (int k = 0; k < limbs; ++k) q[k] = ~q[k];
        q[limbs - 1] &= 0x1fffffff;
        for (int k = 0; k < limbs && ++q[k] == 0; ++k) {
        }
    } else {
        q[limbs - 1] &= 0x1fffffff;
    }

    auto bit = [&](int i) -> std::uint64_t { return i >= 0 ? (q[i / 32] >> (i % 32)) & 1 : 0; };
    int top = 32 * limbs - 1;
    while (top >= 0 && bit(top) == 0) --top;
    if (top < 0) return {quadrant, 0.0, 0.0};
    // |f| = (high * 2^53 + low) * 2^(top - 105 - 254) + less than 2^-105 of it.
    std::uint64_t high = 0, low = 0;
    for (int i = top; i > top - 53; --i) high = (high << 1) | bit(i);
    for (int i = top - 53; i > top - 106; --i) low = (low << 1) | bit(i);
    const double f_high = static_cast<double>(static_cast<std::int64_t>(high)) * power_of_two(top - 52 - 254);
    const double f_low = static_cast<double>(static_cast<std::int64_t>(low)) * power_of_two(top - 105 - 254);

    // r = f * pi/2
    const pair p = two_product(f_high, pio2.hi);
    const pair r = fast_two_sum(p.hi, p.lo + (f_high * pio2.lo + f_low * pio2.hi));
    return negative ? reduced{quadrant, -r.hi, -r.lo} : reduced{quadrant, r.hi, r.lo};
}

// For finite x >= 0.
inline reduced reduce(double x) {
    if (x <= pio4.hi) return {0, x, 0.0};
    if (x < 0x1p19) {
        const int whole = static_cast<int>(x * two_over_pi + 0.5);  // n >= 1, below 2^19
        const double n = whole;
        const double r1 = x - n * pio2_1;  // exact: x is within a factor 2 of n * P1
        const pair r2 = two_sum(r1, -(n * pio2_2));
        const pair p3 = two_product(n, pio2_3);
        const pair r3 = two_sum(r2.hi, -p3.hi);
        if (magnitude(r3.hi) > 0x1p-30) {
            const pair r = fast_two_sum(r3.hi, (r2.lo + r3.lo) - p3.lo);
            return {whole & 3, r.hi, r.lo};
        }
    }
    return reduce_exactly(x);
}

// sin(x + y) for |x + y| <= pi/4, |y| tiny against x:
// x + x^3 * S(x^2) + y * (1 - x^2/2).
inline double sin_kernel(double x, double y) {
    constexpr double s1 = -0x1.5555555555548p-3, s2 = 0x1.111111110f7d0p-7, s3 = -0x1.a01a019bfdeb0p-13,
                     s4 = 0x1.71de3567cfea4p-19, s5 = -0x1.ae5e5a8ed79abp-26, s6 = 0x1.5d8fd0e0c2b2fp-33;
    const double z = x * x;
    const double v = z * x;
    const double s = s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)));
    return x + (v * (s1 + z * s) + y * (1.0 - 0.5 * z));
}

// cos(x + y) for |x + y| <= pi/4: 1 - x^2/2 + x^4 * C(x^2) - x * y, with
// x^2 and 1 - x^2/2 taken as pairs (w and its rounding error).
inline double cos_kernel(double x, double y) {
    constexpr double c1 = 0x1.555555555554bp-5, c2 = -0x1.6c16c16c14f91p-10, c3 = 0x1.a01a019c844aep-16,
                     c4 = -0x1.27e4f7eac16fap-22, c5 = 0x1.1ee9d7b2976fep-29, c6 = -0x1.8fa498d08079ep-37;
    const pair square = two_product(x, x);
    const double z = square.hi;
    const double c = z * z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6)))));
    const double half = 0.5 * z;
    const double w = 1.0 - half;
    return w + (((1.0 - w) - half) + (c - (0.5 * square.lo + x * y)));
}

// atan(u + v) - u for |u + v| <= 7/16, |v| tiny against u:
// u^3 * A(u^2) + v / (1 + u^2).
inline double atan_kernel_tail(double u, double v) {
    constexpr double a[] = {
        -0x1.555555555550bp-2, 0x1.999999998e7d0p-3, -0x1.2492491ff2fd8p-3, 0x1.c71c6fdb0e4afp-4,
        -0x1.745cdba3cb2fbp-4, 0x1.3b0f205706e73p-4, -0x1.10d6017d18ac3p-4, 0x1.ddddadf2ef997p-5,
        -0x1.97a089c9a6612p-5, 0x1.2b17be1f3b63fp-5, -0x1.0a7ed459e17c3p-6,
    };
    const double z = u * u;
    double p = a[10];
    for (int i = 9; i >= 0; --i) p = a[i] + z * p;
    return u * z * p + v / (1.0 + z);
}

// atan(a / b) for finite 0 < a <= b, as a pair.
inline pair atan_ratio(double a, double b) {
    if (b < 0x1p-500) {  // exact: both grow by a power of two
        a *= 0x1p600;
        b *= 0x1p600;
    }
    if (a < b * 0x1p-60) return {a / b, 0.0};               // atan(t) = t (1 - t^2/3 + ...)
    const double scale = power_of_two(1 - exponent_of(b));  // b to [2, 4), exact as a >= b * 2^-60
    a *= scale;
    b *= scale;

    // t = a / b as a pair.
    const double t = a / b;
    const pair tb = two_product(t, b);
    const double t_low = ((a - tb.hi) - tb.lo) / b;

    // atan(t) = c + atan(u), u = (t - c) / (1 + c * t); t - c is exact.
    pair c = {0.0, 0.0};
    pair u = {t, t_low};
    if (t >= 7.0 / 16.0) {
        const double k = t >= 11.0 / 16.0 ? 1.0 : 0.5;
        c = k == 1.0 ? pio4 : atan_half;
        const pair num = two_sum(t - k, t_low);
        pair den = two_sum(1.0, k * t);
        den.lo += k * t_low;
        const double q = num.hi / den.hi;
        const pair qd = two_product(q, den.hi);
        u = {q, (((num.hi - qd.hi) - qd.lo) + num.lo - q * den.lo) / den.hi};
    }
    const pair s = two_sum(c.hi, u.hi);
    return fast_two_sum(s.hi, s.lo + (atan_kernel_tail(u.hi, u.lo) + c.lo));
}

}  // namespace detail

inline double sin(double x) {
    const double ax = detail::magnitude(x);
    if (!(ax <= DBL_MAX)) return x - x;  // NaN for an infinity or a NaN
    const detail::reduced r = detail::reduce(ax);
    double v = 0.0;
    switch (r.quadrant) {
        case 0: v = detail::sin_kernel(r.hi, r.lo); break;
        case 1: v = detail::cos_kernel(r.hi, r.lo); break;
        case 2: v = -detail::sin_kernel(r.hi, r.lo); break;
        default: v = -detail::cos_kernel(r.hi, r.lo); break;
    }
    return detail::sign_of(x) ? -v : v;
}

inline double cos(double x) {
    const double ax = detail::magnitude(x);
    if (!(ax <= DBL_MAX)) return x - x;
    const detail::reduced r = detail::reduce(ax);
    switch (r.quadrant) {
        case 0: return detail::cos_kernel(r.hi, r.lo);
        case 1: return -detail::sin_kernel(r.hi, r.lo);
        case 2: return -detail::cos_kernel(r.hi, r.lo);
        default: return detail::sin_kernel(r.hi, r.lo);
    }
}

// The angle of (x, y) from the +x axis, in [-pi, pi].
inline double atan2(double y, double x) {
    if (x != x || y != y) return x + y;  // a NaN
    const double ay = detail::magnitude(y), ax = detail::magnitude(x);
    // a = atan2(|y|, |x|) in [0, pi/2].
    detail::pair a = {0.0, 0.0};
    if (ay == 0.0) {
        a = {0.0, 0.0};
    } else if (ax == 0.0) {
        a = detail::pio2;
    } else if (ay > DBL_MAX) {
        a = ax > DBL_MAX ? detail::pio4 : detail::pio2;
    } else if (ax > DBL_MAX) {
        a = {0.0, 0.0};
    } else if (ay <= ax) {
        a = detail::atan_ratio(ay, ax);
    } else {  // pi/2 - atan(|x| / |y|)
        const detail::pair b = detail::atan_ratio(ax, ay);
        const detail::pair s = detail::two_sum(detail::pio2.hi, -b.hi);
        a = detail::fast_two_sum(s.hi, s.lo + (detail::pio2.lo - b.lo));
    }
    double angle = 0.0;
    if (!detail::sign_of(x)) {
        angle = a.hi + a.lo;
    } else {  // pi - a
        const detail::pair s = detail::two_sum(detail::pi.hi, -a.hi);
        angle = s.hi + ((s.lo + detail::pi.lo) - a.lo);
    }
    return detail::sign_of(y) ? -angle : angle;
}

}  // namespace draw_math
