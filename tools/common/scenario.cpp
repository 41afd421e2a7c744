/*
 * Turns lines of a time and TOKEN=VALUE words into one track of points per token, and gives a
 * token's value at any time by straight lines between its points. read_scenario() vets the file
 * and passes its text to parse_scenario(), which feeds a reader line by line. The reader gathers
 * tracks in a map, whose order makes tokens_ ascending with tracks_ beside it, index for index.
 * The lookups rest on that order and on the time order within each track, both searched by
 * halving.
 */
#include "scenario.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "tools/common/number_text.h"

namespace gauge_scenario {
namespace {

using gauge_text::parse_number;

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// A number as the file would write it: 12.5, 16384, nan, inf.
std::string shown(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The words of a line before its comment.
std::vector<std::string_view> words_of(std::string_view line) {
    // A '#' cuts the line even inside a word: "1 5=2#x" leaves "1" and "5=2". '\r' counts as a
    // blank below, so files with Windows line ends read the same.
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string_view::npos) break;
        std::size_t stop = line.find_first_of(" \t\r", at);
        if (stop == std::string_view::npos) stop = line.size();
        words.push_back(line.substr(at, stop - at));
        at = stop;
    }
    return words;
}

class reader {
public:
    // Keeps a reference to the name, so the string must outlive the reader.
    explicit reader(const std::string& file) : file_(file) {}

    [[noreturn]] void fail(int line, const std::string& message) const {
        throw scenario_error(file_ + ":" + std::to_string(line) + ": " + message);
    }

    void read_line(int line, std::string_view text) {
        const std::vector<std::string_view> words = words_of(text);
        if (words.empty()) return;
        double time = 0;
        if (!parse_number(words[0], time))
            fail(line, "the time " + quoted(words[0]) + " is not a number of seconds");
        // parse_number lets nan and inf through. A NaN would pass both comparisons below, which
        // are false for it, and spoil the time order the lookups need.
        if (!std::isfinite(time))
            fail(line, "the time must be a finite number of seconds, not " + shown(time));
        if (time < 0) fail(line, "the time must be 0 or more, not " + shown(time));
        // An equal time is allowed: a second line at the same time is how a jump is written.
        if (time < last_time_)
            fail(line, "the time " + shown(time) + " comes before the previous line's " + shown(last_time_) +
                           "; lines go in time order");
        if (words.size() < 2) fail(line, "the time " + shown(time) + " has no TOKEN=VALUE after it");
        std::vector<std::uint32_t> on_line;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string_view word = words[i];
            const auto equals = word.find('=');
            if (equals == std::string_view::npos) fail(line, "expected TOKEN=VALUE, got " + quoted(word));
            std::uint32_t token = 0;
            // Reading into an unsigned 32-bit number already refuses a minus sign and 4294967296;
            // only 0 needs its own test.
            if (!parse_number(word.substr(0, equals), token) || token == 0)
                fail(line, "the token in " + quoted(word) + " is not a whole number from 1 to 4294967295");
            double value = 0;
            if (!parse_number(word.substr(equals + 1), value))
                fail(line,
                     "the value in " + quoted(word) + " is not a number (nan and inf are numbers here)");
            if (std::find(on_line.begin(), on_line.end(), token) != on_line.end())
                fail(line, "token " + std::to_string(token) + " is given twice on one line");
            on_line.push_back(token);
            std::vector<scenario_point>& track = tracks_[token];
            // Lines go in time order, so points at this time are the track's last.
            const std::size_t n = track.size();
            // With "5 7=1" and then "5 7=2", token 7 jumps from 1 to 2 at 5 s; a further "5 7=3"
            // finds the last but one point at 5 too and is refused.
            if (n >= 2 && track[n - 2].time == time)
                fail(line, "token " + std::to_string(token) + " has a third point at " + shown(time) +
                               " s; two points at one time make a jump, more cannot be told apart");
            track.push_back({time, value});
        }
        last_time_ = time;
    }

    // Tracks by token, each in time order.
    std::map<std::uint32_t, std::vector<scenario_point>>& tracks() {
        return tracks_;
    }
    double last_time() const {
        return last_time_;
    }

private:
    const std::string& file_;
    double last_time_ = 0;
    std::map<std::uint32_t, std::vector<scenario_point>> tracks_;
};

// The index found in `tokens` serves for the track as well. `tokens` must be ascending; a token
// without points throws.
std::size_t index_of(const std::vector<std::uint32_t>& tokens, std::uint32_t token) {
    const auto it = std::lower_bound(tokens.begin(), tokens.end(), token);
    if (it == tokens.end() || *it != token)
        throw std::out_of_range("the scenario has no points for token " + std::to_string(token));
    return static_cast<std::size_t>(it - tokens.begin());
}

// The track must hold at least one point; its first value holds before it and its last value after
// it. For points (0, 10) and (4, 20), t = 1 gives f = 0.25 and 0.75 * 10 + 0.25 * 20 = 12.5. At a
// jump's own time the search passes both points, so the later value counts.
double value_on(const std::vector<scenario_point>& track, double t) {
    // A NaN compares false with every point, so the search would otherwise run to the end and give
    // the last value.
    if (std::isnan(t)) return track.front().value;
    // The first point after t; the one before it is at or before t.
    const auto next = std::upper_bound(track.begin(), track.end(), t,
                                       [](double time, const scenario_point& p) { return time < p.time; });
    if (next == track.begin()) return track.front().value;
    const scenario_point& before = *(next - 1);
    if (next == track.end() || before.time == t) return before.value;
    // before.time < t < next->time, so f lies in (0, 1) and no end is
    // weighted by 0 (which would turn an infinite end into NaN).
    const double f = (t - before.time) / (next->time - before.time);
    return (1 - f) * before.value + f * next->value;
}

}  // namespace

double scenario::value(std::uint32_t token, double t) const {
    return value_on(tracks_[index_of(tokens_, token)], t);
}

std::vector<token_value> scenario::values_at(double t) const {
    std::vector<token_value> values;
    values.reserve(tokens_.size());
    // Values come in ascending order of token.
    for (std::size_t i = 0; i < tokens_.size(); ++i) values.push_back({tokens_[i], value_on(tracks_[i], t)});
    return values;
}

const std::vector<scenario_point>& scenario::points(std::uint32_t token) const {
    return tracks_[index_of(tokens_, token)];
}

scenario parse_scenario(std::string_view text, const std::string& file) {
    reader read(file);
    int line = 0;
    while (!text.empty()) {
        // Blank and comment lines count too, so that messages name the line as an editor shows it.
        ++line;
        const auto newline = text.find('\n');
        read.read_line(line, text.substr(0, newline));
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    }
    if (read.tracks().empty())
        read.fail(std::max(line, 1), "the scenario has no points (lines TIME TOKEN=VALUE ...)");
    scenario result;
    for (auto& [token, track] : read.tracks()) {
        result.tokens_.push_back(token);
        result.tracks_.push_back(std::move(track));
    }
    result.duration_ = read.last_time();
    return result;
}

scenario read_scenario(const std::filesystem::path& file) {
    // Only a regular file is read: a device or a FIFO could be read for ever.
    std::error_code error;
    // status() follows symbolic links, so a link to a regular file is accepted.
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::directory)
        throw scenario_error(file.string() + ": is a folder, not a scenario file");
    if (status.type() == std::filesystem::file_type::not_found || error)
        throw scenario_error(file.string() + ": cannot be read");
    if (status.type() != std::filesystem::file_type::regular)
        throw scenario_error(file.string() +
                             ": is not a regular file (a device, a FIFO or a socket), not a "
                             "scenario file");
    // On failure file_size returns the largest number there is, which would pass for a huge file;
    // hence the test of `error`. Such a file is left to the opening below.
    if (std::filesystem::file_size(file, error) > largest_scenario_bytes && !error)
        throw scenario_error(file.string() + ": is larger than a scenario may be (" +
                             std::to_string(largest_scenario_bytes >> 20) + " MB)");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw scenario_error(file.string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets the fail state of `text`, not the bad state of `in`, so it goes on to
    // parse_scenario(), which reports that there are no points.
    if (in.bad()) throw scenario_error(file.string() + ": cannot be read");
    return parse_scenario(text.str(), file.string());
}

}  // namespace gauge_scenario
