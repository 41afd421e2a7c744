// Linux side of the platform seam: Windows' library reference semantics
// over dlopen, dlsym and dlclose.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>

#include <cstdlib>
#include <cstring>

#include "runtime/platform.h"

namespace platform {
namespace {

// The modules of this system bind one library by name. The seam remembers
// the file of the last library it handed out, so that library_entry can tell
// whether a handle still names a loaded library: dlsym on a handle whose
// library was unloaded is undefined, where Windows answers NULL.
char known_path[PATH_MAX];
library_handle known_library = nullptr;

// NAME.so in $GAUGE_LIBRARY_DIR, or NAME.so for the loader's own search.
// False when the name does not fit.
bool library_file(const char* name, char (&path)[PATH_MAX]) {
    const char* dir = std::getenv("GAUGE_LIBRARY_DIR");
    const bool in_dir = dir != nullptr && dir[0] != '\0';
    const std::size_t dir_length = in_dir ? std::strlen(dir) + 1 : 0;
    const std::size_t name_length = std::strlen(name);
    if (dir_length + name_length + sizeof ".so" > sizeof path) return false;
    char* end = path;
    if (in_dir) {
        std::memcpy(end, dir, dir_length - 1);
        end += dir_length - 1;
        *end++ = '/';
    }
    std::memcpy(end, name, name_length);
    std::memcpy(end + name_length, ".so", sizeof ".so");
    return true;
}

library_handle remember(library_handle library, const char (&path)[PATH_MAX]) {
    if (library != nullptr) {
        std::memcpy(known_path, path, sizeof known_path);
        known_library = library;
    }
    return library;
}

// Whether `library` is the handle of a library that is loaded now.
bool is_loaded(library_handle library) {
    if (library == nullptr || library != known_library) return false;
    void* current = dlopen(known_path, RTLD_LAZY | RTLD_NOLOAD);
    if (current == nullptr) return false;
    dlclose(current);  // the look-up above took a reference: give it back
    return current == library;
}

// Whether an object whose file is called as `path` ends (after its last
// slash) is among the loaded ones: the loader's list, read in memory. A
// look-up with RTLD_NOLOAD alone would not do for an absent library: for a
// name the loaded objects do not answer, the loader searches the disk as
// for a load (for a plain name the whole search path), and a module binds
// again at every update.
bool file_name_loaded(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* file = slash != nullptr ? slash + 1 : path;
    return dl_iterate_phdr(
               [](dl_phdr_info* info, std::size_t, void* wanted) {
                   const char* name = info->dlpi_name;
                   if (name == nullptr) return 0;
                   const char* last_slash = std::strrchr(name, '/');
                   const char* loaded = last_slash != nullptr ? last_slash + 1 : name;
                   return std::strcmp(loaded, static_cast<const char*>(wanted)) == 0 ? 1 : 0;
               },
               const_cast<char*>(file)) != 0;
}

}  // namespace

library_handle load_library(const char* name) {
    char path[PATH_MAX];
    if (!library_file(name, path)) return nullptr;
    return remember(dlopen(path, RTLD_NOW | RTLD_LOCAL), path);
}

library_handle find_library(const char* name) {
    char path[PATH_MAX];
    if (!library_file(name, path) || !file_name_loaded(path)) return nullptr;
    void* library = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    dlclose(library);  // finding a loaded library adds no reference
    return remember(library, path);
}

entry_point library_entry(library_handle library, const char* name) {
    if (!is_loaded(library)) return nullptr;
    return reinterpret_cast<entry_point>(dlsym(library, name));
}

void release_library(library_handle library) {
    if (is_loaded(library)) dlclose(library);
}

}  // namespace platform
