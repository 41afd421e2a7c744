/*
 * Finds the panel an aircraft variant shows, starting from plain text files. aircraft_panel reads
 * aircraft.cfg into a map of sections and turns a variant number into a panel folder, or throws
 * open_error with one line of explanation. open_panel_folder then follows alias= from one
 * panel.cfg to the next; trouble with an alias becomes an entry in the layout's problems, and the
 * last panel read stays in use. near_names stands apart and only gathers file names for a message.
 */
#include "aircraft.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "module_search.h"

namespace gauge_panel {
namespace {

namespace fs = std::filesystem;

// An aircraft file's sections: lowered section name -> lowered key -> value.
using ini = std::map<std::string, std::map<std::string, std::string>>;

// Section and key names are lowered, so lookups must use lower case. When a key is repeated in a
// section the first value stays, because emplace leaves an existing entry alone; a section that
// appears twice is merged into one.
ini read_ini(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (const auto why = error ? std::nullopt : too_large_to_read(size, "an aircraft.cfg"))
        throw open_error(utf8_text(file) + ": " + *why);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::istringstream lines(decode_text(bytes.str()).text);
    ini sections;
    std::string line, section;
    while (std::getline(lines, line)) {
        const std::string text = trimmed(without_comment(line));
        if (text.empty()) continue;
        if (text.front() == '[') {
            // A header without its closing bracket sets the section to "", so the keys below it
            // are dropped instead of being added to the section before.
            section =
                text.back() == ']' ? lowered(trimmed(std::string_view(text).substr(1, text.size() - 2))) : "";
            continue;
        }
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos || section.empty()) continue;
        sections[section].emplace(lowered(trimmed(std::string_view(text).substr(0, equals))),
                                  trimmed(std::string_view(text).substr(equals + 1)));
    }
    return sections;
}

// The names come in the map's text order, so variant 10 is listed before variant 2.
std::string variants_listed(const ini& sections) {
    std::string out;
    for (const auto& [name, keys] : sections)
        if (name.starts_with("fltsim.")) out += (out.empty() ? "" : ", ") + name.substr(7);
    return out.empty() ? "none" : out;
}

}  // namespace

aircraft_variant aircraft_panel(const fs::path& aircraft, int variant) {
    const auto cfg = find_in_folder(aircraft, "aircraft.cfg");
    if (!cfg) throw open_error(utf8_text(aircraft) + ": no aircraft.cfg in it");
    const ini sections = read_ini(*cfg);
    const auto entry = sections.find("fltsim." + std::to_string(variant));
    if (entry == sections.end())
        throw open_error(utf8_text(*cfg) + ": no [fltsim." + std::to_string(variant) +
                         "] (its variants: " + variants_listed(sections) + ")");
    const auto panel = entry->second.find("panel");
    // A missing panel= and an empty one both mean the folder "panel"; panel=2d gives "panel.2d".
    const std::string name =
        panel == entry->second.end() || panel->second.empty() ? "panel" : "panel." + panel->second;
    const auto title = entry->second.find("title");
    const auto folder = find_path_under(aircraft, {}, name, nullptr, true);
    // A separator in the name is refused even when a folder was found, so that panel= can name
    // only a folder directly inside the aircraft's.
    if (!folder || name.find_first_of("/\\") != std::string::npos)
        throw open_error(utf8_text(*cfg) + ": [fltsim." + std::to_string(variant) + "] has its panel in " +
                         quoted_text(name) + ", and " + utf8_text(aircraft) + " has no such folder");
    return {*folder, title == entry->second.end() ? "" : title->second};
}

opened_panel open_panel_folder(const fs::path& folder, const fs::path& panel_file,
                               const std::optional<fs::path>& sim) {
    opened_panel opened{read_panel_file(panel_file), folder, {panel_file}};
    // Kept apart from opened.layout, which is replaced at each alias followed and would take the
    // earlier messages with it.
    std::vector<problem> carried;
    std::error_code error;
    // The starting folder counts as visited. With A naming B and B naming A, the second step fails
    // to insert A and B's panel stays.
    std::set<fs::path> seen{fs::weakly_canonical(folder, error)};
    while (!opened.layout.alias.empty()) {
        const panel_layout& aliasing = opened.layout;
        const std::string alias = aliasing.alias;
        auto said = [&](const std::string& message, bool note) {
            carried.push_back({aliasing.file, aliasing.alias_line,
                               "[fltsim] alias=" + quoted_text(alias) + ": " + message, note});
        };
        // Beside the aircraft: the folder that holds the aircraft's folder,
        // named as the panel folder was given.
        std::string given = utf8_text(opened.folder);
        while (given.size() > 1 && (given.back() == '/' || given.back() == '\\')) given.pop_back();
        // Two parents up from Aircraft/B/panel is Aircraft. Trailing separators had to go first,
        // since the parent of "panel/" is "panel" itself.
        fs::path beside = utf8_path(given).parent_path().parent_path();
        // A short relative path such as B/panel runs out of parents, so it is made absolute and
        // climbed again.
        if (beside.empty()) beside = fs::absolute(given, error).parent_path().parent_path();
        std::vector<std::pair<fs::path, std::vector<std::string>>> places{{beside, {}}};
        if (sim)
            for (const std::vector<std::string>& start :
                 {std::vector<std::string>{}, {"Aircraft"}, {"SimObjects", "Airplanes"}})
                places.push_back({*sim, start});
        std::optional<fs::path> found;
        // Stays true only if every place tried reported a climb. The folder beside the aircraft
        // has no start folders to miss, so at least one place is tried.
        bool climbs_everywhere = true;
        for (const auto& [bound, start] : places) {
            // The start's folders as they are spelt on disk.
            std::vector<std::string> spelt;
            fs::path at = bound;
            bool there = true;
            for (const std::string& part : start) {
                const auto next = find_path_under(at, {}, part, nullptr, true);
                if (!next) {
                    there = false;
                    break;
                }
                at = *next;
                spelt.push_back(utf8_text(next->filename()));
            }
            if (!there) continue;
            bool climbs = false;
            found = find_path_under(bound, spelt, alias, &climbs, true);
            climbs_everywhere = climbs_everywhere && climbs;
            if (found) break;
        }
        if (!found) {
            said(climbs_everywhere
                     ? "climbs out of the folders it may name (the aircraft's neighbours" +
                           std::string(sim ? " and --sim" : "") + ")"
                     : "no such folder beside the aircraft" + std::string(sim ? " or under --sim" : "") +
                           "; this panel.cfg is shown",
                 false);
            break;
        }
        if (!seen.insert(fs::weakly_canonical(*found, error)).second) {
            said("a loop of aliases: " + utf8_text(*found) + " is reached again; this panel.cfg is shown",
                 false);
            break;
        }
        const auto cfg = find_in_folder(*found, "panel.cfg");
        if (!cfg) {
            said(utf8_text(*found) + " holds no panel.cfg; this panel.cfg is shown", false);
            break;
        }
        // Must come before the layout is replaced: said reads the file and line through aliasing,
        // which refers to opened.layout.
        said("the panel of " + utf8_text(*found) + " is shown", true);
        opened.files.push_back(*cfg);
        opened.layout = read_panel_file(*cfg);
        // The next alias is resolved beside this folder's aircraft, not the first one's.
        opened.folder = *found;
    }
    // The alias messages go ahead of the shown panel's own problems, in the order they were met.
    opened.layout.problems.insert(opened.layout.problems.begin(), carried.begin(), carried.end());
    return opened;
}

// For "panel.cfg" the stem is "panel": "panel.cfg.txt" matches by its start, "panel.cf" by the
// stem and a length of at most 14. The wanted name itself is left out in any case of letters. A
// folder that cannot be listed gives an empty result, not an exception.
std::vector<std::string> near_names(const fs::path& folder, const std::string& wanted) {
    std::vector<std::string> near;
    const std::string want = lowered(wanted);
    const std::string stem = want.substr(0, want.rfind('.'));
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = utf8_text(entry->path().filename());
        const std::string low = lowered(name);
        if (low != want &&
            (low.starts_with(want) || (low.starts_with(stem + ".") && low.size() <= want.size() + 5)))
            near.push_back(name);
    }
    return near;
}

}  // namespace gauge_panel
