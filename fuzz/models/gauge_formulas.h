// What each gauge's value callback works out, written as plain arithmetic:
// the fuzz models predict the modules' results with these, and the
// benchmarks run them inline as the baseline of each callback.
//
// Every limit is a strict test in the order the gauge states it (upper limit
// first, then 0.0), so a NaN passes through unchanged and -0.0 stays -0.0.
#pragma once

#include <cstdint>

namespace gauge_model {

// Oil temperature: degrees Rankine to degrees Celsius, held to 0..140.
inline double oil_temperature(double rankine) {
    double t = rankine / 1.8 - 273.0;
    if (t > 140.0) t = 140.0;
    if (0.0 > t) t = 0.0;
    return t;
}

// Fuel pressure: a hundredth of the reading, held to 0..58.
inline double fuel_pressure(double reading) {
    double t = reading / 100.0;
    if (t > 58.0) t = 58.0;
    if (0.0 > t) t = 0.0;
    return t;
}

// Fuel quantity: US gallons to litres, held to 0..30 (each needle alike).
inline double fuel_quantity(double gallons) {
    double t = gallons * 3.785;
    if (t > 30.0) t = 30.0;
    if (0.0 > t) t = 0.0;
    return t;
}

// Cylinder-head temperature: the fall-back reading, unconverted, while the
// gate reads below 10; otherwise degrees Rankine to Celsius, capped at 250
// with no lower limit.
inline double cylinder_head_temperature(double gate, double fallback, double rankine) {
    if (gate < 10.0) return fallback;
    const double c = rankine / 1.8 - 273.0;
    return c > 250.0 ? 250.0 : c;
}

// Accelerometer filter step: one fiftieth of the way from the state towards
// the reading, cut toward zero to a signed 32-bit integer. A sum that is not
// a number, or whose integer part does not fit, gives INT32_MIN.
inline std::int32_t accelerometer_filter(std::int32_t state, double reading) {
    const double s = state;
    const double sum = s + (reading - s) / 50.0;
    // The integer part fits exactly when -2^31 - 1 < sum < 2^31.
    if (!(sum > -2147483649.0 && sum < 2147483648.0)) return INT32_MIN;
    return static_cast<std::int32_t>(sum);
}

// What the accelerometer hands to the host: the new state held to 0..644.
inline double accelerometer_shown(std::int32_t state) {
    const double shown = state;
    if (shown > 644.0) return 644.0;
    if (shown < 0.0) return 0.0;
    return shown;
}

// Flap lever: the handle position replaced by a detent's frame number inside
// the detent windows, tested in this order on the running value.
inline double flap_frame(double position) {
    double v = position;
    if (v == 16384.0) v = 3.0;
    if (v > 10920.0 && v < 10925.0) v = 2.0;
    if (v > 5460.0 && v < 5462.0) v = 1.0;
    return v;
}

}  // namespace gauge_model
