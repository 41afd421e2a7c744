// The shipped flight played on the built modules, frame by frame at the
// panel's rate, as the host runs a frame: every needle and icon shows the
// travel the flight is meant to show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "host/render.h"
#include "scenario.h"
#include "support/test_support.h"

namespace {

constexpr double frames_per_second = 18;

// What one needle or icon showed over the flight.
struct shown {
    double first = 0, last = 0, least = 0, most = 0;
    std::vector<double> steps;  // each value that differs from the one before
    double at(double seconds) const {
        return by_frame.at(static_cast<std::size_t>(seconds * frames_per_second));
    }
    std::vector<double> by_frame;
};

// Plays the flight on every gauge named, returning what each element (by
// "MODULE/elementN", N counted in drawing order from 1) showed.
std::map<std::string, shown> play(const gauge_panel::scenario& flight,
                                  const std::vector<std::string>& names) {
    gauge_host::panel_host host;
    std::vector<gauge_host::gauge_module> modules;
    for (const std::string& name : names) {
        modules.push_back(gauge_test::load(host, name));
        modules.back().initialize();
    }
    std::map<std::string, shown> result;
    const int frames = static_cast<int>(flight.duration() * frames_per_second);
    for (int frame = 0; frame <= frames; ++frame) {
        for (const gauge_panel::token_value& v : flight.values_at(frame / frames_per_second))
            host.set(v.token, v.value);
        for (gauge_host::gauge_module& module : modules) {
            const gauge_render::element_values values = gauge_render::run_frame(module);
            int n = 0;
            for (ELEMENT_HEADER* element : module.elements()) {
                const auto value = values.find(element);
                if (value == values.end()) continue;
                shown& s = result[module.name() + "/element" + std::to_string(++n)];
                const double v = value->second;
                if (frame == 0) s.first = s.least = s.most = v;
                if (s.steps.empty() || s.steps.back() != v) s.steps.push_back(v);
                s.least = std::min(s.least, v);
                s.most = std::max(s.most, v);
                s.last = v;
                s.by_frame.push_back(v);
            }
        }
    }
    for (gauge_host::gauge_module& module : modules) module.kill();
    return result;
}

TEST(ShippedFlight, EveryGaugeShowsItsTravel) {
    const gauge_panel::scenario flight = gauge_panel::read_scenario(GAUGE_PANEL_SCENARIO_DIR "/flight.txt");
    const auto shown = play(flight, {"VK_M362TempOlio", "VK_M362_FuelPress", "VK_Vestrel_GMeter",
                                     "VK_Vestrel_CHT", "VK_M362_Fuel", "VK_M362_FlapLvr"});

    // Oil from a cold 15 °C to 100 °C.
    const auto& oil = shown.at("VK_M362TempOlio/element1");
    EXPECT_NEAR(oil.first, 15.0, 1e-9);
    EXPECT_NEAR(oil.last, 100.0, 1e-9);

    // Fuel pressure from nothing, past 45 at full power.
    const auto& pressure = shown.at("VK_M362_FuelPress/element1");
    EXPECT_EQ(pressure.first, 0.0);
    EXPECT_GE(pressure.most, 45.0);

    // The accelerometer settles at one g on the ground, reaches the 2 mark
    // in the pull and comes back.
    const auto& accel = shown.at("VK_Vestrel_GMeter/element1");
    EXPECT_LT(accel.first, 10.0);  // its filter starts from 0 (again at the first draw)
    EXPECT_NEAR(accel.at(30), 321, 1);
    EXPECT_EQ(accel.most, 644.0);
    EXPECT_NEAR(accel.last, 321, 1);

    // Cylinder heads: the fall-back (20 °C) while the engine is off, then
    // the converted reading, up to 230 °C.
    const auto& cht = shown.at("VK_Vestrel_CHT/element1");
    EXPECT_EQ(cht.first, 20.0);
    EXPECT_EQ(cht.at(4.9), 20.0);
    EXPECT_NEAR(cht.at(5), 15.0, 1e-9);
    EXPECT_NEAR(cht.last, 230.0, 1e-9);

    // The left tank drains, the right one does not.
    const auto& left = shown.at("VK_M362_Fuel/element1");
    const auto& right = shown.at("VK_M362_Fuel/element2");
    EXPECT_NEAR(left.first, 7.5 * 3.785, 1e-9);
    EXPECT_NEAR(left.last, 4.5 * 3.785, 1e-9);
    EXPECT_EQ(right.least, right.most);

    // The flap lever shows every detent, from down to up.
    EXPECT_EQ(shown.at("VK_M362_FlapLvr/element1").steps, (std::vector<double>{3, 2, 1, 0}));
}

}  // namespace
