// The fuzz model of VK_M362_FuelSel, written from what the gauge is to show,
// not from its code: its own position, 0 at load, 1 from the first draw, set
// by each click before its key event goes out.
#include <cstdint>

#include "../statement.h"
#include "models/gauge_models.h"

namespace {

class selector final : public gauge_model::gauge_model {
public:
    selector() : gauge_model(statement()) {}
    void load() override {
        state_ = 0;
    }
    void first_draw() override {
        state_ = 1;
    }
    double value(std::size_t, double) override {
        return state_;
    }
    void click(std::size_t zone) override {
        state_ = static_cast<std::int32_t>(zone);  // off 0, left 1, right 2
    }

private:
    std::int32_t state_ = 0;
};

}  // namespace

GAUGE_MODEL(VK_M362_FuelSel, selector);
