// The fuzz model of VK_M362_FlapLvr, written from what the gauge is to show,
// not from its code: the handle position of token 328 replaced by a
// detent's frame number inside the detent windows, tested in this order on
// the running value; the lower zone sends 65758, the upper 65759.
#include "../statement.h"
#include "models/gauge_models.h"

namespace {

class flap_lever final : public gauge_model::gauge_model {
public:
    flap_lever() : gauge_model(statement()) {}
    void load() override {}
    double value(std::size_t, double position) override {
        double v = position;
        if (v == 16384.0) v = 3.0;
        if (v > 10920.0 && v < 10925.0) v = 2.0;
        if (v > 5460.0 && v < 5462.0) v = 1.0;
        return v;
    }
};

}  // namespace

GAUGE_MODEL(VK_M362_FlapLvr, flap_lever);
