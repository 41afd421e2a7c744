// The one seam between the runtime and the operating system: the four
// library calls of the sound-library binding.
//
// Windows: LoadLibraryA, GetModuleHandleA, GetProcAddress, FreeLibrary.
// Linux: the same reference semantics over dlopen, dlsym and dlclose:
//   - load_library loads the library if needed and adds one reference;
//   - find_library answers the library only if it is already loaded, and
//     adds no reference; while no object of the file name NAME.so is
//     loaded it answers NULL from the loader's list, without the disk;
//   - library_entry looks a name up in the library; a handle whose library
//     is no longer loaded answers NULL, as on Windows;
//   - release_library drops one reference; the last one unloads it.
// On Linux the library asked for as NAME is the file NAME.so in the folder
// named by the environment variable GAUGE_LIBRARY_DIR, or, when that is
// unset or empty, NAME.so found by the dynamic loader's own search.
#pragma once

namespace platform {

using library_handle = void*;
using entry_point = void (*)();

library_handle load_library(const char* name);
library_handle find_library(const char* name);
entry_point library_entry(library_handle library, const char* name);
void release_library(library_handle library);

}  // namespace platform
