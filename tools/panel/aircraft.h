// An aircraft's folder as the simulator opens it: aircraft.cfg's
// [fltsim.N] entries name the panel folder of each variant ("panel=X" is
// the folder panel.X; none, the folder panel), and a panel.cfg whose
// [fltsim] section names alias=FOLDER is that other panel folder's panel.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "panel_file.h"

namespace gauge_panel {

// What the command line names cannot be opened; one line saying why.
class open_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct aircraft_variant {
    std::filesystem::path panel_folder;
    std::string title;  // the entry's title=, "" when it has none
};

// The panel folder of variant `variant` ([fltsim.N]) of the aircraft in
// `aircraft`, which holds aircraft.cfg. Throws open_error when there is no
// such entry or its panel folder is missing.
aircraft_variant aircraft_panel(const std::filesystem::path& aircraft, int variant);

// A panel folder's panel.cfg read, following its alias= (and theirs) to the
// panel that is shown: resolved beside the aircraft (in the folder that
// holds the aircraft's folder) and then under `sim` (itself, its Aircraft
// and its SimObjects/Airplanes folders), never outside them. Each alias
// followed is a note; an alias not found, climbing out, or a loop of
// aliases is one problem, and the panel read so far is shown.
struct opened_panel {
    panel_layout layout;           // the panel shown, with the notes and problems of the aliases
    std::filesystem::path folder;  // its folder: where its modules and backgrounds are
    // Every panel file read: the one given, then each an alias led to.
    std::vector<std::filesystem::path> files;
};
opened_panel open_panel_folder(const std::filesystem::path& folder, const std::filesystem::path& panel_file,
                               const std::optional<std::filesystem::path>& sim);

// Files in `folder` whose names look like a misspelt `wanted` ("panel.cfg.txt",
// "Panel.cfg.bak", "panel.cf"), for a message.
std::vector<std::string> near_names(const std::filesystem::path& folder, const std::string& wanted);

}  // namespace gauge_panel
