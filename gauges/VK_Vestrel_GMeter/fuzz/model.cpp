// The fuzz model of VK_Vestrel_GMeter, written from what the gauge is to
// show, not from its code: a needle on token 351 through an integer filter,
// which the first draw sets back to 0.
#include <cstdint>

#include "../statement.h"
#include "models/gauge_models.h"

namespace {

class accelerometer final : public gauge_model::gauge_model {
public:
    accelerometer() : gauge_model(statement()) {}
    void load() override {
        filter_ = 0;
    }
    void first_draw() override {
        filter_ = 0;
    }
    // One fiftieth of the way from the state towards the reading, cut toward
    // zero to a signed 32-bit integer (INT32_MIN where the sum is not a
    // number or its integer part does not fit); shown held to 0..644.
    double value(std::size_t, double reading) override {
        const double s = filter_;
        const double sum = s + (reading - s) / 50.0;
        // The integer part fits exactly when -2^31 - 1 < sum < 2^31.
        filter_ = sum > -2147483649.0 && sum < 2147483648.0 ? static_cast<std::int32_t>(sum) : INT32_MIN;
        const double shown = filter_;
        if (shown > 644.0) return 644.0;
        if (shown < 0.0) return 0.0;
        return shown;
    }

private:
    std::int32_t filter_ = 0;
};

}  // namespace

GAUGE_MODEL(VK_Vestrel_GMeter, accelerometer);
