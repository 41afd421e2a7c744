// Modules loaded from private copies: once a program has called
// load_modules_from_copies(), gauge_module::load copies each module file
// (and a Linux module's NAME.bitmaps/ beside it) into a folder of this
// process's own under the system's folder for temporary files, and loads the
// copy. The file a maker builds is then never held by the loader: a linker
// may write the next build over it while the module runs, and a module
// deleted meanwhile runs on from its copy.
//
// The folder is "gauge-copies-PID-N", locked by this process while it
// lives. A copy goes when its module is unloaded, the folder when the
// program ends. Folders left by processes that ended without removing them
// (killed, or stopped by a signal they do not catch) are removed by the
// next program that calls load_modules_from_copies(), and again when it
// ends: a folder is left alone while its lock is held.
#pragma once

#include <filesystem>

namespace gauge_host {

// From now on, modules are loaded from copies (or, with `on` false, from
// their files again). The first call removes the folders of copies that
// ended processes left.
void load_modules_from_copies(bool on = true);
bool loading_from_copies();

namespace module_copies {

// The folder of this process's copies; empty before the first copy.
std::filesystem::path folder();
// A copy of `file` (and of its NAME.bitmaps/ folder, if there is one) in a
// folder of its own within folder(), under the same name. Throws
// module_error saying why when it cannot be made.
std::filesystem::path make(const std::filesystem::path& file);
// Removes a copy that make() gave, once nothing holds it.
void discard(const std::filesystem::path& copy);
// Removes this process's folder of copies now, for a program that ends
// without running its static destructors (copies of modules still loaded
// may stay, for the next program to clear).
void finish();
// Removes every folder of copies that no live process holds but this
// process's own; returns how many it removed.
int remove_stale();

}  // namespace module_copies
}  // namespace gauge_host
