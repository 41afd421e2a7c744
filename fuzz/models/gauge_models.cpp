#include "models/gauge_models.h"

#include <cstdint>
#include <functional>
#include <map>

#include "models/gauge_formulas.h"

namespace gauge_model {
namespace {

constexpr element_decl face{element_kind::face, 0};

// The accelerometer: a needle on token 351 through the integer filter,
// which the first draw sets back to 0.
class accelerometer final : public gauge_model {
public:
    accelerometer()
        : gauge_model({.name = "VK_Vestrel_GMeter",
                       .chain = {face, {element_kind::needle, 351}},
                       .mouse_rect_count = 3,
                       .tokens = {351}}) {}
    void load() override {
        filter_ = 0;
    }
    void first_draw() override {
        filter_ = 0;
    }
    double value(std::size_t, double source) override {
        filter_ = accelerometer_filter(filter_, source);
        return accelerometer_shown(filter_);
    }

private:
    std::int32_t filter_ = 0;
};

// Cylinder-head temperature: token 415 converted, or the module variable of
// token 341 while that of token 390 reads below 10.
class cylinder_head final : public gauge_model {
public:
    cylinder_head()
        : gauge_model({.name = "VK_Vestrel_CHT",
                       .chain = {face, {element_kind::needle, 415}},
                       .mouse_rect_count = 3,
                       .module_vars = {390, 341},
                       .tokens = {415, 390, 341}}) {}
    void load() override {
        gate_ = fallback_ = 0.0;
    }
    double value(std::size_t, double source) override {
        return cylinder_head_temperature(gate_, fallback_, source);
    }
    void module_var(std::size_t index, double value) override {
        (index == 0 ? gate_ : fallback_) = value;
    }

private:
    double gate_ = 0.0;
    double fallback_ = 0.0;
};

// A gauge whose callbacks are plain functions of their reading.
class stateless final : public gauge_model {
public:
    stateless(gauge_decl decl, double (*convert)(double)) : gauge_model(std::move(decl)), convert_(convert) {}
    void load() override {}
    double value(std::size_t, double source) override {
        return convert_(source);
    }

private:
    double (*convert_)(double);
};

// The fuel tank selector: its own position, 0 at load, 1 from the first
// draw, set by each click before its key event goes out.
class selector final : public gauge_model {
public:
    selector()
        : gauge_model({.name = "VK_M362_FuelSel",
                       .chain = {face, {element_kind::icon, 0}},
                       .tooltip = "Fuel Tanks Selector",
                       .mouse_rect_count = 7,
                       .zones = {{{40, 83, 54, 35}, 2, 65955},
                                 {{101, 52, 50, 35}, 3, 65957},
                                 {{160, 79, 51, 39}, 4, 65958}}}) {}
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

const std::map<std::string, std::function<std::unique_ptr<gauge_model>()>, std::less<>>& registry() {
    static const std::map<std::string, std::function<std::unique_ptr<gauge_model>()>, std::less<>> models{
        {"VK_Vestrel_GMeter", [] { return std::make_unique<accelerometer>(); }},
        {"VK_Vestrel_CHT", [] { return std::make_unique<cylinder_head>(); }},
        {"VK_M362TempOlio",
         [] {
             return std::make_unique<stateless>(gauge_decl{.name = "VK_M362TempOlio",
                                                           .chain = {face, {element_kind::needle, 561}},
                                                           .tooltip = "Oil Temperature",
                                                           .mouse_rect_count = 4,
                                                           .tokens = {561}},
                                                oil_temperature);
         }},
        {"VK_M362_FuelPress",
         [] {
             return std::make_unique<stateless>(gauge_decl{.name = "VK_M362_FuelPress",
                                                           .chain = {face, {element_kind::needle, 425}},
                                                           .tooltip = "Fuel Pressure",
                                                           .mouse_rect_count = 4,
                                                           .tokens = {425}},
                                                fuel_pressure);
         }},
        {"VK_M362_Fuel",
         [] {
             return std::make_unique<stateless>(
                 gauge_decl{.name = "VK_M362_Fuel",
                            .chain = {face, {element_kind::needle, 304}, {element_kind::needle, 303}},
                            .tooltip = "Fuel Quantity Indicators",
                            .mouse_rect_count = 4,
                            .tokens = {304, 303}},
                 fuel_quantity);
         }},
        {"VK_M362_FlapLvr",
         [] {
             return std::make_unique<stateless>(
                 gauge_decl{.name = "VK_M362_FlapLvr",
                            .chain = {face, {element_kind::icon, 328}},
                            .tooltip = "Flap Lever",
                            .mouse_rect_count = 6,
                            .zones = {{{6, 186, 75, 77}, 2, 65758}, {{2, 21, 79, 116}, 3, 65759}},
                            .tokens = {328}},
                 flap_frame);
         }},
        {"VK_M362_FuelSel", [] { return std::make_unique<selector>(); }},
    };
    return models;
}

}  // namespace

std::unique_ptr<gauge_model> make_model(std::string_view name) {
    const auto found = registry().find(name);
    return found == registry().end() ? nullptr : found->second();
}

std::vector<std::string> model_names() {
    std::vector<std::string> names;
    for (const auto& [name, make] : registry()) names.push_back(name);
    return names;
}

}  // namespace gauge_model
