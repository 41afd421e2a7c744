// A gauge's part of the shipped flight (the flight lines of its facts)
// played on its module, as the panel plays it: 18 frames a second, each the
// host's frame (update, every needle's and icon's value, draw).
#pragma once

#include <cstddef>
#include <map>
#include <string_view>
#include <vector>

namespace gauge_scenario {
class scenario;
}

namespace gauge_test {

inline constexpr double flight_frames_per_second = 18;

// What one needle or icon showed over the flight.
struct shown {
    double first = 0, last = 0, least = 0, most = 0;
    std::vector<double> steps;     // each value that differs from the one before
    std::vector<double> by_frame;  // every frame's
    double at(double seconds) const {
        return by_frame.at(static_cast<std::size_t>(seconds * flight_frames_per_second));
    }
};

// Plays `flight` on `module`; what each of its needles and icons showed, by
// N, counted from 1 in drawing order.
std::map<int, shown> fly(std::string_view module, const gauge_scenario::scenario& flight);
// The same with the flight of the module's own facts.
std::map<int, shown> fly(std::string_view module);

}  // namespace gauge_test
