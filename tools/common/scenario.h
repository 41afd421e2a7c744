// A scenario: host variable values over time, read from a plain-text file,
// for playing a short flight on the panel.
//
//     # engine start: oil temperature (561) and fuel pressure (425) come up
//     0     561=518.67  425=0
//     20    561=600     425=2800
//     30    328=16384
//     30    328=10922            # the same token at the same time again: a jump
//
// Each line is a time in seconds (0 or more, finite) followed by one or more
// TOKEN=VALUE pairs, each a point of that host variable's track: TOKEN a
// whole number from 1 to 4294967295, VALUE any number, nan and inf (and
// -inf) included. Lines come in time order. A token may have two points at
// one time (on two lines): its value jumps there, the later point holding
// from that time on; a third point at that time is an error. '#'
// starts a comment that runs to the end of the line; blank lines are read
// past.
//
// Between two points of a token its value is interpolated linearly in time,
// (1 - f) * a + f * b in double arithmetic: a NaN at either end gives NaN in
// between, an infinity at one end gives that infinity in between, and
// infinities of opposite signs give NaN. Before a token's first point it
// holds the first point's value, after its last point the last one's. At a
// point's own time the value is the point's value exactly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gauge_scenario {

// One line naming the file and line: "FILE:LINE: what is wrong".
class scenario_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct scenario_point {
    double time = 0;  // seconds
    double value = 0;
};

struct token_value {
    std::uint32_t token = 0;
    double value = 0;
};

class scenario {
public:
    // Tokens that have points, in ascending order.
    const std::vector<std::uint32_t>& tokens() const {
        return tokens_;
    }
    // The time of the last point, in seconds.
    double duration() const {
        return duration_;
    }
    // The token's value at time t (seconds). A NaN time reads as the start;
    // -inf and inf read as before the first and after the last point.
    // Throws std::out_of_range for a token without points.
    double value(std::uint32_t token, double t) const;
    // Every token's value at time t, in the order of tokens().
    std::vector<token_value> values_at(double t) const;
    // A token's points, in time order. Throws std::out_of_range for a token
    // without points.
    const std::vector<scenario_point>& points(std::uint32_t token) const;

private:
    friend scenario parse_scenario(std::string_view text, const std::string& file);
    std::vector<std::uint32_t> tokens_;
    std::vector<std::vector<scenario_point>> tracks_;  // tracks_[i] belongs to tokens_[i]
    double duration_ = 0;
};

// Reads a scenario from text; `file` names it in messages. Throws
// scenario_error on the first fault.
scenario parse_scenario(std::string_view text, const std::string& file);
// The largest scenario file read: a flight of hours at many points a second.
inline constexpr std::uintmax_t largest_scenario_bytes = std::uintmax_t{64} << 20;

// Reads a scenario file. Throws scenario_error on the first fault, or when
// the file cannot be read, is no regular file (a device, a FIFO) or is
// larger than largest_scenario_bytes.
scenario read_scenario(const std::filesystem::path& file);

}  // namespace gauge_scenario
