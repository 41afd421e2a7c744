// The module files a command line names. cmd and PowerShell pass `*` and `?`
// on to the program as they are, so gau-check expands them itself, in the
// last part of a path, whatever the case of the letters, as Windows matches
// names; a folder stands for every .gau file in it. Under a Linux shell the
// shell has expanded them already, and this changes nothing. What a name
// stands for is sorted, so that the results come in the same order on every
// run, whatever order the file system lists them in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gau_check {

struct module_file {
    std::string path;        // as given, or as the pattern or folder given and the name found
    std::string unreadable;  // why the module cannot be checked at all; empty when it can
};

// What one argument stands for: the file itself; each file a pattern
// matches; each .gau file of a folder. A pattern that matches nothing, or a
// folder without a .gau file, is one unreadable entry under its own name.
// A name found in a folder given without a separator at its end is joined to
// it with '\', or with '/' when GAU_CHECK_PATH_SEPARATOR says so (under Wine,
// tools/gau-check does, so that paths print as on Linux).
std::vector<module_file> module_files(const std::string& argument);

// Why a file of `size` bytes, past largest_module_bytes (child.h), is not
// checked: a limit of the checker's, not a fault of the module.
std::string too_large(std::uint64_t size);

// Whether `name` matches `pattern` (`*` any run of characters, `?` any one),
// whatever the case of the letters.
bool name_matches(const std::string& pattern, const std::string& name);

}  // namespace gau_check
