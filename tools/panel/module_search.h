// Where a panel's modules are found, as the simulator resolves the module
// names of its gauge lines: a list of search roots in order (the panel
// folder, each --gauges folder, the Gauges folder of a --sim folder), and a
// module name that may carry folders with either separator
// ("Avionics\Glass\pfd", "shared/clock"), looked up under each root with
// every part matched without regard to case, as Windows matches it.
//
// ".." in a name is resolved within the root's bound and never leaves it:
// a root's bound is the root itself, but for the --sim folder's Gauges,
// whose names may climb into the rest of the simulator's folder
// ("..\SimObjects\...\panel\x"), as the simulator resolves them. A name
// that climbs out of every root's bound is refused with that reason.
//
// A name found as a .cab file or as a folder (in place of a module file)
// is an XML gauge, which the simulator draws itself; the bench says so.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gauge_panel {

struct search_root {
    std::filesystem::path folder;  // as given, for messages and lookups
    // Where ".." may lead from the folder: the folder itself, or a parent
    // of it (the --sim folder for its Gauges).
    std::filesystem::path bound;
};

// The roots for a panel: `panel_folder` (none for the built-in panel), each
// of `gauge_dirs`, and the Gauges folder of `sim` (found without regard to
// case; left out when `sim` has none).
std::vector<search_root> module_roots(const std::optional<std::filesystem::path>& panel_folder,
                                      const std::vector<std::filesystem::path>& gauge_dirs,
                                      const std::optional<std::filesystem::path>& sim);

enum class module_kind { module, xml_gauge };

struct module_lookup {
    std::optional<std::filesystem::path> file;  // the module file, .cab or folder found
    module_kind kind = module_kind::module;
    std::string reason;  // why there is none: "no pfd.so in A, B", "its name climbs out of ..."
};

// The module file names this build loads: MODULE.so on Linux; MODULE.gau,
// then MODULE.dll, on Windows.
const std::vector<std::string>& module_extensions();

// Finds the module `name` (as a gauge line writes it, without extension,
// or with .gau or .dll) under `roots`, in order; `extensions` the file
// endings tried for a module, in order.
module_lookup find_module(const std::string& name, const std::vector<search_root>& roots,
                          const std::vector<std::string>& extensions = module_extensions());

// Where the module `name` would be found when it is not (the folders to
// watch for its arrival): under each of `roots` in order, the folder its
// name leads to, or the deepest folder on the way there that exists; each
// once. None for a name that is no module name.
std::vector<std::filesystem::path> module_folders(const std::string& name,
                                                  const std::vector<search_root>& roots);

// The path `name` names under `bound`, each part matched without regard to
// case; `name` is relative, '/' or '\\' between its parts, and ".." in it
// may not climb above `bound`. `start`: the parts from `bound` to the folder
// `name` is relative to. Nothing when the path does not exist or climbs out
// (then `climbs_out` is set).
std::optional<std::filesystem::path> find_path_under(const std::filesystem::path& bound,
                                                     const std::vector<std::string>& start,
                                                     const std::string& name, bool* climbs_out = nullptr,
                                                     bool want_folder = false);

// The parts of a relative name, split at '/' and '\\', empty parts and "."
// dropped; nothing for a rooted name, one with a drive ("C:"), or one
// holding control characters.
std::optional<std::vector<std::string>> relative_parts(const std::string& name);

}  // namespace gauge_panel
