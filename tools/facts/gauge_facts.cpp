/*
 * Turns the text of a gauge's facts into a gauge value, and lists of gauges into generated texts.
 * parse() feeds numbered lines to a reader, which sends each to a handler by its first word,
 * collects the results in one gauge and checks the whole in finish(). read() does the same from a
 * file. From the finished gauges come the default panel, the readings table, the merged flight and
 * the header of version values. A fault in the facts ends the work with a facts_error that names
 * the file and, where one line is to blame, its number.
 */
#include "gauge_facts.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "tools/common/number_text.h"
#include "tools/common/scenario.h"

namespace gauge_facts {
namespace {

using gauge_text::parse_number;

// The largest size or coordinate on a panel, in pixels (as panel files take it).
constexpr int max_extent = 8192;
constexpr int margin = 10;  // around and between gauges on the default panel

// Carriage returns count as blanks here, so lines that end in CR LF read like those that end in LF
// alone. Text of nothing but blanks gives an empty string.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

std::string in_quotes(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// There is always one field more than there are bars, and empty fields are kept: "5 | | x" gives
// "5", "" and "x". The handlers rely on this to check the field count and then name the field that
// is missing.
std::vector<std::string> fields_of(std::string_view text) {
    std::vector<std::string> fields;
    while (true) {
        const auto bar = text.find('|');
        fields.push_back(trimmed(text.substr(0, bar)));
        if (bar == std::string_view::npos) return fields;
        text = text.substr(bar + 1);
    }
}

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Holds the state of one parse: the gauge being filled, the lines of facts that may come once, and
// the flight lines gathered for the scenario reader. For each line of the text, read_line() is
// called and then line_done(), and finish() comes once at the end.
class reader {
public:
    reader(const std::string& module, const std::string& file) : file_(file) {
        gauge_.module = module;
        gauge_.file = file;
    }

    [[noreturn]] void fail(int line, const std::string& message) const {
        throw facts_error(file_ + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message);
    }

    void read_line(int line, std::string_view text) {
        const std::string content = trimmed(text);
        // '#' makes a comment only at the start of a line. Further along it stays part of the
        // text, except on flight lines, which are cut at it.
        if (content.empty() || content.front() == '#') return;
        const auto space = content.find_first_of(" \t");
        const std::string keyword = content.substr(0, space);
        // A keyword standing alone gives an empty rest, which is left to its handler to accept or
        // refuse.
        const std::string rest = space == std::string::npos ? std::string() : trimmed(content.substr(space));
        if (keyword == "summary") return summary(line, rest);
        if (keyword == "variable") return variable_line(line, rest);
        if (keyword == "reading") return reading_line(line, rest);
        if (keyword == "panel") return panel_line(line, rest);
        if (keyword == "flight") return flight_line(line, rest);
        if (keyword == "event") return event_line(line, rest);
        if (keyword == "word") return word_line(line, rest);
        if (keyword == "note") return note_line(line, rest);
        if (keyword == "company") return version_text(line, keyword, rest, gauge_.company, company_line_);
        if (keyword == "product") return version_text(line, keyword, rest, gauge_.product, product_line_);
        if (keyword == "copyright")
            return version_text(line, keyword, rest, gauge_.copyright, copyright_line_);
        if (keyword == "version") return version_line(line, rest);
        fail(line, "unknown fact " + in_quotes(keyword) +
                       " (summary, variable, event, reading, panel, flight, word, note, company, product, "
                       "version, copyright)");
    }

    void line_done() {
        scenario_text_ += '\n';
    }

    // Checks what can only be known after the last line, then moves the gauge out, so the reader
    // is of no use afterwards.
    gauge finish() {
        if (gauge_.summary.empty()) fail(0, "no summary line (summary TEXT: what the gauge is)");
        if (gauge_.panel.line == 0)
            fail(0, "no panel line (panel WIDTH HEIGHT [at X Y]: its size on the default panel)");
        if (flies_) check_flight();
        return std::move(gauge_);
    }

private:
    void summary(int line, const std::string& rest) {
        if (gauge_.summary.size() > 0) fail(line, "a second summary line; the gauge has one");
        if (rest.empty()) fail(line, "the summary is empty");
        gauge_.summary = rest;
    }

    void variable_line(int line, const std::string& rest) {
        const std::vector<std::string> f = fields_of(rest);
        if (f.size() != 5) fail(line, "a variable line wants TOKEN | MEANING | UNIT | LOW | HIGH");
        variable v;
        v.line = line;
        if (!parse_number(f[0], v.token) || v.token == 0)
            fail(line, "the token " + in_quotes(f[0]) + " is not a whole number from 1 to 4294967295");
        // Tokens are unique within a gauge, which lets find() stop at the first match.
        if (gauge_.find(v.token) != nullptr)
            fail(line, "token " + f[0] + " is described twice (first on line " +
                           std::to_string(gauge_.find(v.token)->line) + ")");
        if (f[1].empty()) fail(line, "token " + f[0] + " has no meaning");
        v.meaning = f[1];
        v.unit = f[2];
        if (!parse_number(f[3], v.low) || !std::isfinite(v.low))
            fail(line,
                 "the low end " + in_quotes(f[3]) + " of token " + f[0] + "'s range is not a finite number");
        if (!parse_number(f[4], v.high) || !std::isfinite(v.high))
            fail(line,
                 "the high end " + in_quotes(f[4]) + " of token " + f[0] + "'s range is not a finite number");
        // Equal ends are refused as well, so the range of a stored variable is never empty.
        if (!(v.low < v.high))
            fail(line, "token " + f[0] + "'s range runs from " + f[3] + " to " + f[4] +
                           "; the low end comes first");
        gauge_.variables.push_back(std::move(v));
    }

    void event_line(int line, const std::string& rest) {
        const std::vector<std::string> f = fields_of(rest);
        if (f.size() != 2) fail(line, "an event line wants EVENT | MEANING");
        key_event e;
        if (!parse_number(f[0], e.id) || e.id == 0)
            fail(line, "the key event " + in_quotes(f[0]) + " is not a whole number from 1 to 4294967295");
        if (gauge_.find_event(e.id) != nullptr) fail(line, "key event " + f[0] + " is described twice");
        if (f[1].empty()) fail(line, "key event " + f[0] + " has no meaning");
        e.meaning = f[1];
        e.line = line;
        gauge_.events.push_back(std::move(e));
    }

    void reading_line(int line, const std::string& rest) {
        const std::vector<std::string> f = fields_of(rest);
        if (f.size() != 2 || f[0].empty()) fail(line, "a reading line wants CAPTION | OPTIONS");
        gauge_.readings.push_back({f[0], f[1], line});
    }

    void panel_line(int line, const std::string& rest) {
        if (gauge_.panel.line != 0)
            fail(line, "a second panel line (the first is line " + std::to_string(gauge_.panel.line) + ")");
        const std::vector<std::string> w = words_of(rest);
        if (!(w.size() == 2 || (w.size() == 5 && w[2] == "at")))
            fail(line, "a panel line wants WIDTH HEIGHT [at X Y]");
        // Reads one number of the panel line and fails with the word and its allowed range. The
        // least value is 1 for a size and 0 for a coordinate, as a gauge may touch the panel's
        // edge but not be without extent.
        auto number = [&](const std::string& word, int least, const char* what) {
            int value = 0;
            if (!parse_number(word, value) || value < least || value > max_extent)
                fail(line, std::string("the ") + what + " " + in_quotes(word) +
                               " is not a whole number from " + std::to_string(least) + " to " +
                               std::to_string(max_extent));
            return value;
        };
        panel_place& place = gauge_.panel;
        // A line number other than 0 also marks the panel as given: a second panel line and
        // finish() both test it.
        place.line = line;
        place.width = number(w[0], 1, "width");
        place.height = number(w[1], 1, "height");
        if (w.size() == 5) {
            place.x = number(w[3], 0, "x");
            place.y = number(w[4], 0, "y");
            // Each number may be in range and the gauge still reach too far: x 8000 with width 200
            // ends at 8200, past 8192. Both terms are at most 8192 here, so the sum cannot
            // overflow.
            if (*place.x + place.width > max_extent || *place.y + place.height > max_extent)
                fail(line, "the gauge reaches past " + std::to_string(max_extent) + " pixels");
        }
    }

    void flight_line(int line, const std::string& rest) {
        // What the scenario reader reads of the line: up to a '#'.
        const std::string points = rest.substr(0, rest.find('#'));
        if (trimmed(points).empty()) fail(line, "a flight line wants TIME TOKEN=VALUE ...");
        const std::vector<std::string> w = words_of(points);
        // The scenario reader checks the line as a whole (check_flight); here
        // only its points are taken apart.
        double time = 0;
        // Text of odd white space such as a form feed passes the test above and still gives no
        // words. The loop below does not run then either, so w[0] is read only where it exists.
        if (!w.empty()) parse_number(w[0], time);
        for (std::size_t i = 1; i < w.size(); ++i) {
            const auto equals = w[i].find('=');
            std::uint32_t token = 0;
            // Whether this parse succeeds is not looked at. A malformed pair is still stored, but
            // finish() runs check_flight() before it hands the gauge out, and the scenario reader
            // refuses the line there.
            if (equals != std::string::npos) parse_number(std::string_view(w[i]).substr(0, equals), token);
            // The time and the value are kept as written, so that flight() can write them out
            // again without rounding or reformatting.
            gauge_.flight.push_back({time, w[0], token,
                                     equals == std::string::npos ? std::string() : w[i].substr(equals + 1),
                                     line});
        }
        flies_ = true;
        // No line end is added here; line_done() does that for every line.
        scenario_text_ += points;
    }

    void word_line(int line, const std::string& rest) {
        const std::vector<std::string> f = fields_of(rest);
        if (f.size() != 2 || f[0].empty() || f[1].empty()) fail(line, "a word line wants WORD | TRANSLATION");
        gauge_.words.push_back({f[0], f[1]});
    }

    void note_line(int line, const std::string& rest) {
        if (rest.empty()) fail(line, "the note is empty");
        gauge_.notes.push_back(rest);
    }

    // A company, product or copyright line: text, once.
    void version_text(int line, const std::string& keyword, const std::string& rest,
                      std::optional<std::string>& into, int& first) {
        // first refers to the reader's line member for this keyword. Lines count from 1, so 0
        // means that none has been met.
        if (first != 0)
            fail(line, "a second " + keyword + " line (the first is line " + std::to_string(first) + ")");
        if (rest.empty()) fail(line, "the " + keyword + " is empty (leave the line out for the project's)");
        first = line;
        // A value that is never set stays without content, which makes version_resource() take the
        // project's.
        into = rest;
    }

    void version_line(int line, const std::string& rest) {
        if (version_line_ != 0)
            fail(line, "a second version line (the first is line " + std::to_string(version_line_) + ")");
        std::vector<std::string> parts;
        for (std::string_view text = rest;;) {
            const auto dot = text.find('.');
            // Empty parts are kept, so "1..2.3" has four parts and is refused below for the empty
            // one, not for the count.
            parts.emplace_back(text.substr(0, dot));
            if (dot == std::string_view::npos) break;
            text = text.substr(dot + 1);
        }
        bool good = parts.size() == 4;
        for (const std::string& part : parts) {
            unsigned value = 0;
            // The length and digit tests come before the conversion, so signs, blanks and long
            // runs of digits do not reach it. 70000 has five digits and passes those tests, but
            // fails the comparison with 65535.
            good = good && !part.empty() && part.size() <= 5 &&
                   part.find_first_not_of("0123456789") == std::string::npos && parse_number(part, value) &&
                   value <= 65535;
        }
        if (!good)
            fail(line, "the version " + in_quotes(rest) +
                           " is not four whole numbers from 0 to 65535 parted by '.' (1.2.3.4)");
        version_line_ = line;
        gauge_.version = rest;
    }

    // The flight lines, each on its own line number, read as a scenario.
    void check_flight() {
        try {
            gauge_scenario::parse_scenario(scenario_text_, file_);
        } catch (const gauge_scenario::scenario_error& error) {
            // The message already begins with file and line, so it is passed on as it stands;
            // callers then have one type of error to catch.
            throw facts_error(error.what());
        }
    }

    // A reference to the caller's string, which has to outlive the reader; parse() keeps both
    // within one call.
    const std::string& file_;
    gauge gauge_;
    bool flies_ = false;
    int company_line_ = 0, product_line_ = 0, version_line_ = 0, copyright_line_ = 0;
    std::string scenario_text_;  // the flight lines' points, each on its own line, the rest blank
};

// A gauge's rectangle on the panel, in pixels. Rectangles that only share an edge do not overlap:
// one at x 0 with width 100 and one at x 100 fail the test 100 < 0 + 100.
struct box {
    int x, y, width, height;
    bool overlaps(const box& other) const {
        return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
               other.y < y + height;
    }
};

// Rounds up to a multiple of step, for values of 0 or more: 811 by 10 gives 820 / 10 * 10 = 820,
// while 810 gives 819 / 10 * 10 = 810.
int round_up(int value, int step) {
    return (value + step - 1) / step * step;
}

std::string where(const gauge& g, int line) {
    return g.file + ":" + std::to_string(line);
}

}  // namespace

// The pointer leads into the variables vector, so it holds only until that vector is changed or
// its gauge goes. find_event() is alike.
const variable* gauge::find(std::uint32_t token) const {
    for (const variable& v : variables)
        if (v.token == token) return &v;
    return nullptr;
}

const key_event* gauge::find_event(std::uint32_t id) const {
    for (const key_event& e : events)
        if (e.id == id) return &e;
    return nullptr;
}

version_info project_version_info() {
    return {.company = "VK Aircraft Works",
            .product = "VK cockpit gauges",
            .version = "1.0.0.0",
            .copyright = "Copyright (C) VK Aircraft Works"};
}

// Starts from the project's values and replaces, field by field, those the facts give, so a gauge
// may set its product and keep the project's company.
version_info gauge::version_resource() const {
    version_info info = project_version_info();
    if (company) info.company = *company;
    if (product) info.product = *product;
    if (version) info.version = *version;
    if (copyright) info.copyright = *copyright;
    return info;
}

namespace {

// `text` as a resource script's string: in quotes, a quote doubled, a
// backslash escaped.
std::string resource_string(std::string_view text) {
    // For example, the text a"b\c becomes "a""b\\c", quotes around it included.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += "\"\"";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out + "\"";
}

}  // namespace

std::string version_resource_header(const version_info& info) {
    std::string numbers = info.version;
    std::replace(numbers.begin(), numbers.end(), '.', ',');
    std::ostringstream out;
    out << "// The version resource's values of one module, written by gauge-facts from\n"
           "// its facts (the project's where they give none).\n"
        << "#define GAUGE_VERSION_NUMBERS " << numbers << "\n"
        << "#define GAUGE_VERSION " << resource_string(info.version) << "\n"
        << "#define GAUGE_COMPANY " << resource_string(info.company) << "\n"
        << "#define GAUGE_PRODUCT " << resource_string(info.product) << "\n"
        << "#define GAUGE_COPYRIGHT " << resource_string(info.copyright) << "\n";
    return out.str();
}

// Splits at line feeds and keeps blank lines in the count, so that messages name the true line. A
// last line without a line feed is still read, and a line feed at the very end adds no further
// line.
gauge parse(std::string_view text, const std::string& module, const std::string& file) {
    reader read(module, file);
    int line = 0;
    while (!text.empty()) {
        ++line;
        const auto newline = text.find('\n');
        read.read_line(line, text.substr(0, newline));
        read.line_done();
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    }
    return read.finish();
}

gauge read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw facts_error(file.string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    // The module's name is that of the folder that holds the file: gauges/abc/facts.txt gives abc.
    return parse(text.str(), file.parent_path().filename().string(), file.string());
}

// Works in two passes: gauges with a place of their own are set first and checked against each
// other, then the others fill rows below them. boxes runs parallel to gauges throughout, so the
// output keeps the order of the list whichever pass placed a gauge.
std::string default_panel(const std::vector<gauge>& gauges) {
    std::vector<box> boxes(gauges.size());
    int right = 0, bottom = 0;
    for (std::size_t i = 0; i < gauges.size(); ++i) {
        const panel_place& place = gauges[i].panel;
        // The reader sets x and y together, so x alone tells whether a place was given.
        if (!place.x) continue;
        boxes[i] = {*place.x, *place.y, place.width, place.height};
        // Comparing with the earlier gauges is enough to meet each pair once. Those without a
        // place are passed over, as their boxes are not filled yet.
        for (std::size_t j = 0; j < i; ++j)
            if (gauges[j].panel.x && boxes[i].overlaps(boxes[j]))
                throw facts_error(where(gauges[i], place.line) +
                                  ": its place on the default panel overlaps " + gauges[j].module + "'s (" +
                                  where(gauges[j], gauges[j].panel.line) + ")");
        right = std::max(right, boxes[i].x + boxes[i].width);
        bottom = std::max(bottom, boxes[i].y + boxes[i].height);
    }
    // The others in rows under the placed gauges, as wide as those.
    const int row_width = std::max(right, 800);
    // Rows start below the lowest placed gauge, so the gauges of this pass cannot run into the
    // placed ones.
    int x = margin, y = bottom + margin, row_height = 0;
    for (std::size_t i = 0; i < gauges.size(); ++i) {
        const panel_place& place = gauges[i].panel;
        if (place.x) continue;
        // With a row width of 800, three gauges 300 wide go to x 10 and 320, and the third, which
        // would end at 630 + 300 = 930, starts a new row. The test x > margin lets a gauge wider
        // than the row stand at its start instead of leaving an empty row above it.
        if (x > margin && x + place.width > row_width) {
            x = margin;
            y += row_height + margin;
            row_height = 0;
        }
        boxes[i] = {x, y, place.width, place.height};
        x += place.width + margin;
        row_height = std::max(row_height, place.height);
        // A gauge wider than the row widens the whole panel here, while row_width keeps the value
        // it had before the loop.
        right = std::max(right, boxes[i].x + boxes[i].width);
        bottom = std::max(bottom, boxes[i].y + boxes[i].height);
    }

    std::ostringstream out;
    out << "// The panel gauge-panel shows when no --panel is given: every gauge of the\n"
           "// build, as an aircraft's panel.cfg names them, each at the size and place\n"
           "// that the panel line of its facts gives (gauges/<module>/facts.txt).\n\n"
           "[Window Titles]\nwindow00=Gauges\n\n[Window00]\n"
        << "size_mm=" << round_up(right + margin, 10) << "," << round_up(bottom + margin, 10) << "\n";
    for (std::size_t i = 0; i < gauges.size(); ++i) {
        char key[32];
        // Two digits are the least, not the limit: gauge00, gauge01, and gauge100 after gauge99.
        std::snprintf(key, sizeof key, "gauge%02zu", i);
        out << key << "=" << gauges[i].module << "!" << gauges[i].module << ", " << boxes[i].x << ", "
            << boxes[i].y << ", " << boxes[i].width << ", " << boxes[i].height << "\n";
    }
    return out.str();
}

std::string readings_table(const std::vector<gauge>& gauges) {
    std::ostringstream out;
    out << "# The contact sheet's readings: one tile per line, in the order drawn, from\n"
           "# the reading lines of gauges/<module>/facts.txt.\n"
           "#   MODULE | CAPTION | options of gauge-preview (--set TOKEN=VALUE, --click X,Y, --updates N)\n";
    for (const gauge& g : gauges) {
        // A blank line sets off each module's tiles; a module without readings leaves no gap.
        if (!g.readings.empty()) out << "\n";
        for (const reading& r : g.readings)
            out << g.module << " | " << r.caption << " | " << r.options << "\n";
    }
    return out.str();
}

// Merges the flights of all gauges into one scenario. It first gathers one track per token and
// refuses gauges that disagree about a shared one, then writes a legend and the points by time.
// The tracks hold pointers into the gauges, which must stay unchanged meanwhile. The points have
// to be in time order, as the reader's check of each flight ensures.
std::string flight(const std::vector<gauge>& gauges) {
    struct track {
        const gauge* owner;
        std::vector<const flight_point*> points;
    };
    std::vector<std::uint32_t> order;  // tokens as first met
    std::map<std::uint32_t, track> tracks;
    for (const gauge& g : gauges) {
        std::map<std::uint32_t, std::vector<const flight_point*>> own;
        // The gauge's points are grouped by token first, because a shared track can only be
        // compared as a whole.
        for (const flight_point& p : g.flight) own[p.token].push_back(&p);
        for (const flight_point& p : g.flight) {
            auto& points = own[p.token];
            // The first point of a token deals with its whole track and empties the group, so its
            // later points end here. Going through the flight again, not through the map, keeps
            // the tokens in the order the file names them.
            if (points.empty()) continue;  // taken already
            const auto found = tracks.find(p.token);
            if (found == tracks.end()) {
                order.push_back(p.token);
                tracks[p.token] = {&g, points};
            } else {
                const auto& first = found->second.points;
                // Lengths are compared first, so that std::equal does not run past the shorter
                // track. Times are compared as numbers and values as text: 30 and 30.0 are the
                // same time, but 600 and 600.0 count as different values. As text, nan also equals
                // nan.
                const bool same = first.size() == points.size() &&
                                  std::equal(first.begin(), first.end(), points.begin(), [](auto a, auto b) {
                                      return a->time == b->time && a->value == b->value;
                                  });
                if (!same)
                    throw facts_error(where(g, p.line) + ": token " + std::to_string(p.token) +
                                      " flies otherwise in " + found->second.owner->file +
                                      "; a token the gauges share flies one way");
            }
            // The track made above has its own copy of the pointers, so emptying the group does
            // not touch it.
            points.clear();
        }
    }

    std::ostringstream out;
    out << "# The shipped flight, from the flight lines of gauges/<module>/facts.txt.\n"
           "# Lines: TIME TOKEN=VALUE ..., time in seconds; between its points a token's\n"
           "# value runs linearly, and two points of a token at one time make a jump.\n#\n";
    for (const std::uint32_t token : order) {
        const gauge& owner = *tracks[token].owner;
        // Reading the facts does not require a variable line for a token that flies, so there may
        // be no description.
        const variable* v = owner.find(token);
        out << "#   " << token << "  " << (v != nullptr ? v->meaning : std::string("(not described)"));
        if (v != nullptr && !v->unit.empty()) out << ", " << v->unit;
        out << " (" << owner.module << ")\n";
    }
    std::vector<double> times;
    std::map<double, std::string> time_text;  // as the first point at that time writes it
    for (const auto& [token, t] : tracks)
        for (const flight_point* p : t.points) {
            times.push_back(p->time);
            // emplace keeps the entry that is already there. Tracks are visited by ascending
            // token, so when one gauge writes 30 and another 30.0, the spelling of the lowest
            // token is used.
            time_text.emplace(p->time, p->time_text);
        }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::map<std::uint32_t, std::size_t> next;  // each track's first point not yet written
    for (const double time : times) {
        // A token's second point at one time goes on a line after its first.
        for (int pass = 0; pass < 2; ++pass) {
            std::string line;
            for (const std::uint32_t token : order) {
                const auto& points = tracks[token].points;
                std::size_t& at = next[token];
                // Looking at the next unwritten point is enough, because each track runs in time
                // order and times holds every time that occurs. The exact comparison works as both
                // sides come from the same stored numbers.
                if (at < points.size() && points[at]->time == time) {
                    line += " " + std::to_string(token) + "=" + points[at]->value;
                    ++at;
                }
            }
            // A first pass always writes something, as each time comes from some point; it is the
            // second that mostly finds nothing left.
            if (line.empty()) break;
            out << time_text[time] << line << "\n";
        }
    }
    return out.str();
}

}  // namespace gauge_facts
