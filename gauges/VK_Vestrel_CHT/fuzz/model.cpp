// The fuzz model of VK_Vestrel_CHT, written from what the gauge is to show,
// not from its code: token 415 in degrees Rankine shown in degrees Celsius,
// capped at 250 with no lower limit, or the module variable of token 341 as
// it stands while that of token 390 reads below 10.
#include "../statement.h"
#include "models/gauge_models.h"

namespace {

class cylinder_head final : public gauge_model::gauge_model {
public:
    cylinder_head() : gauge_model(statement()) {}
    void load() override {
        gate_ = fallback_ = 0.0;
    }
    double value(std::size_t, double rankine) override {
        if (gate_ < 10.0) return fallback_;
        const double c = rankine / 1.8 - 273.0;
        return c > 250.0 ? 250.0 : c;
    }
    void module_var(std::size_t index, double value) override {
        (index == 0 ? gate_ : fallback_) = value;
    }

private:
    double gate_ = 0.0;
    double fallback_ = 0.0;
};

}  // namespace

GAUGE_MODEL(VK_Vestrel_CHT, cylinder_head);
