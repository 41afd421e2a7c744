// The fuzz model of VK_M362_FuelPress, written from what the gauge is to
// show, not from its code: a hundredth of token 425, held to 0..58 by
// strict tests (the upper limit first).
#include "../statement.h"
#include "models/gauge_models.h"

namespace {

class fuel_pressure final : public gauge_model::gauge_model {
public:
    fuel_pressure() : gauge_model(statement()) {}
    void load() override {}
    double value(std::size_t, double reading) override {
        double t = reading / 100.0;
        if (t > 58.0) t = 58.0;
        if (0.0 > t) t = 0.0;
        return t;
    }
};

}  // namespace

GAUGE_MODEL(VK_M362_FuelPress, fuel_pressure);
