// The fuzz model of VK_M362_Fuel, written from what the gauge is to show,
// not from its code: each needle its own tank, US gallons in litres, held to
// 0..30 by strict tests (the upper limit first).
#include "../statement.h"
#include "models/gauge_models.h"

namespace {

class fuel_quantity final : public gauge_model::gauge_model {
public:
    fuel_quantity() : gauge_model(statement()) {}
    void load() override {}
    double value(std::size_t, double gallons) override {
        double t = gallons * 3.785;
        if (t > 30.0) t = 30.0;
        if (0.0 > t) t = 0.0;
        return t;
    }
};

}  // namespace

GAUGE_MODEL(VK_M362_Fuel, fuel_quantity);
