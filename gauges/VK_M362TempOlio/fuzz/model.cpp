// The fuzz model of VK_M362TempOlio, written from what the gauge is to show,
// not from its code: token 561 in degrees Rankine shown in degrees Celsius,
// held to 0..140 by strict tests (the upper limit first), so that a NaN
// passes and -0.0 stays -0.0.
#include "../statement.h"
#include "models/gauge_models.h"

namespace {

class oil_temperature final : public gauge_model::gauge_model {
public:
    oil_temperature() : gauge_model(statement()) {}
    void load() override {}
    double value(std::size_t, double rankine) override {
        double t = rankine / 1.8 - 273.0;
        if (t > 140.0) t = 140.0;
        if (0.0 > t) t = 0.0;
        return t;
    }
};

}  // namespace

GAUGE_MODEL(VK_M362TempOlio, oil_temperature);
