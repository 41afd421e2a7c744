// What the panel's tests share: the built modules, the default panel file,
// and finding gauges and points on a panel.
#pragma once

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "panel.h"
#include "panel_file.h"
#include "support/test_support.h"

namespace gauge_panel_test {

inline std::filesystem::path module_dir() {
    return gauge_test::module_dir();
}

// The default panel as the build writes it from the gauges' facts.
inline std::filesystem::path default_panel_file() {
    return GAUGE_DEFAULT_PANEL;
}

inline gauge_panel::panel_layout default_layout() {
    return gauge_panel::read_panel_file(default_panel_file());
}

// A fresh, empty folder for one test.
inline std::filesystem::path scratch_dir(const std::string& name) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("gauge_panel_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline const gauge_panel::placed_gauge& gauge_named(const gauge_panel::panel& model,
                                                    const std::string& name) {
    for (const auto& gauge : model.gauges())
        if (gauge.placement.gauge == name) return gauge;
    throw std::runtime_error("no gauge " + name + " on the panel");
}

// The placed gauges that read `token`, in panel order.
inline std::vector<const gauge_panel::placed_gauge*> gauges_reading(const gauge_panel::panel& model,
                                                                    ID32 token) {
    std::vector<const gauge_panel::placed_gauge*> found;
    for (const auto& variable : model.variables()) {
        if (variable.token != token) continue;
        for (const auto& gauge : model.gauges())
            for (const std::string& reader : variable.readers)
                if (reader.substr(0, reader.find(' ')) == gauge.placement.gauge) {
                    found.push_back(&gauge);
                    break;
                }
    }
    return found;
}

// Their names.
inline std::vector<std::string> names_of(const std::vector<const gauge_panel::placed_gauge*>& gauges) {
    std::vector<std::string> names;
    for (const auto* gauge : gauges) names.push_back(gauge->placement.gauge);
    return names;
}

// The window pixel that shows face pixel `face` of a placed gauge.
inline PIXPOINT window_point(const gauge_panel::placed_gauge& gauge, PIXPOINT face) {
    auto along = [](int f, int drawn, int face_size, int offset) {
        return offset + static_cast<int>(std::floor((f + 0.5) * drawn / face_size));
    };
    return {along(face.x, gauge.box.width, gauge.face_width, gauge.box.x),
            along(face.y, gauge.box.height, gauge.face_height, gauge.box.y)};
}

// The gauges in whose boxes the two pictures of a window differ.
inline std::vector<std::string> changed_boxes(const gauge_panel::panel& model,
                                              const gauge_render::image& before,
                                              const gauge_render::image& after) {
    std::vector<std::string> changed;
    for (const auto& gauge : model.gauges()) {
        bool differs = false;
        for (int y = gauge.box.y; y < gauge.box.y + gauge.box.height && !differs; ++y)
            for (int x = gauge.box.x; x < gauge.box.x + gauge.box.width && !differs; ++x)
                differs = before.at(x, y) != after.at(x, y);
        if (differs) changed.push_back(gauge.placement.gauge);
    }
    return changed;
}

}  // namespace gauge_panel_test
