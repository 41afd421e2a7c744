// What the tools and the reference know about a gauge beyond its records:
// the facts file of its folder, gauges/<module>/facts.txt.
//
//     # One fact a line: a keyword, then its fields, parted by '|'.
//     summary   The oil temperature gauge: one needle over a scale in degrees Celsius.
//     variable  561 | oil temperature | degrees Rankine | 466.2 | 768.6
//     event     65758 | flaps up one detent
//     reading   80 °C | --set 561=635.4
//     panel     220 220 at 10 180
//     flight    0  561=518.4
//     flight    60 561=671.4
//     word      TEMP. OLIO | oil temperature
//     note      The needle holds at 0 and at 140 degrees Celsius.
//     company   VK Aircraft Works
//     product   VK cockpit gauges
//     version   1.0.0.0
//     copyright Copyright (C) VK Aircraft Works
//
//   summary   what the gauge is, in one line; exactly once.
//   variable  TOKEN | MEANING | UNIT | LOW | HIGH: a host variable the gauge
//             reads, what it means, its unit ("" for none) and the range a
//             slider sets it over (LOW below HIGH, both finite); one line per
//             token.
//   event     EVENT | MEANING: a key event the gauge sends, and what it asks
//             of the simulator.
//   reading   CAPTION | OPTIONS: a tile of the contact sheet, OPTIONS being
//             gauge-preview's reading options (--set, --click, --updates).
//   panel     WIDTH HEIGHT [at X Y]: the gauge's size on the default panel
//             and, with "at", its place there; exactly once. A gauge without
//             a place is laid out below the placed ones.
//   flight    TIME TOKEN=VALUE ...: points of the shipped flight, as a line
//             of a scenario file (tools/common/scenario.h); in time order.
//   word      WORD | TRANSLATION: a word on the face, in English.
//   note      a behaviour note for the reference; one line each.
//   company, product, version, copyright
//             what the module's version resource (the .gau's file
//             properties) names as its maker, its product, its version
//             and its copyright; each at most once, each optional: one a
//             file leaves out is the project's (project_version_info). The
//             version is four whole numbers from 0 to 65535 parted by
//             '.' (1.2.3.4); the others are text.
//
// Blank lines and lines whose first character other than a space is '#'
// are read past. A fault is one line naming the file and line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gauge_facts {

// "FILE:LINE: what is wrong", or "FILE: what is wrong".
class facts_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct variable {
    std::uint32_t token = 0;
    std::string meaning;
    std::string unit;  // "" where the variable has none
    double low = 0, high = 0;
    int line = 0;
};

struct key_event {
    std::uint32_t id = 0;
    std::string meaning;
    int line = 0;
};

struct reading {
    std::string caption;
    std::string options;  // gauge-preview's reading options, as written
    int line = 0;
};

struct panel_place {
    int width = 0, height = 0;
    std::optional<int> x, y;  // both or neither
    int line = 0;
};

struct flight_point {
    double time = 0;
    std::string time_text;  // as written
    std::uint32_t token = 0;
    std::string value;  // as written: the flight is written out again
    int line = 0;
};

struct word {
    std::string text;
    std::string translation;
};

// What a module's version resource says of it.
struct version_info {
    std::string company;
    std::string product;
    std::string version;  // "A.B.C.D"
    std::string copyright;
};

// What our own modules' version resources say, and what a facts file's
// company, product, version and copyright lines stand in for. The release
// is named after its version.
version_info project_version_info();

struct gauge {
    std::string module;  // the folder's name
    std::string file;    // the facts file, as named in messages
    std::string summary;
    std::vector<variable> variables;  // in file order
    std::vector<key_event> events;
    std::vector<reading> readings;
    panel_place panel;
    std::vector<flight_point> flight;  // in file order
    std::vector<word> words;
    std::vector<std::string> notes;
    // The company, product, version and copyright lines, where given.
    std::optional<std::string> company, product, version, copyright;

    // What the module's version resource says: the lines given, the
    // project's values for those left out.
    version_info version_resource() const;
    // The variable line of `token`, or nullptr.
    const variable* find(std::uint32_t token) const;
    // The event line of key event `id`, or nullptr.
    const key_event* find_event(std::uint32_t id) const;
};

// Reads the facts of gauge `module` from `text`; `file` names it in
// messages. Throws facts_error on the first fault.
gauge parse(std::string_view text, const std::string& module, const std::string& file);
// Reads a facts file; the gauge is named after the folder that holds it.
gauge read(const std::filesystem::path& file);

// The panel gauge-panel shows when none is given, as panel file text: one
// window holding every gauge, in the order given, each at its size and
// place; those without a place in rows below the placed ones. Throws
// facts_error when two placed gauges overlap.
std::string default_panel(const std::vector<gauge>& gauges);

// The version resource's values of `g` for the module's resource script
// (runtime/gauge_module.rc.in includes it): GAUGE_VERSION_NUMBERS (A,B,C,D),
// GAUGE_VERSION, GAUGE_COMPANY, GAUGE_PRODUCT and GAUGE_COPYRIGHT as quoted
// resource strings, in UTF-8.
std::string version_resource_header(const version_info& info);

// gauge-preview's table of readings for the contact sheet: every gauge's
// readings, in the order given.
std::string readings_table(const std::vector<gauge>& gauges);

// The shipped flight, as a scenario file: every gauge's points, in time
// order. A token that two gauges fly must have the same points in both (it
// is written once); otherwise throws facts_error naming both files.
std::string flight(const std::vector<gauge>& gauges);

}  // namespace gauge_facts
