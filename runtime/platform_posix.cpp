// Linux side of the platform seam: Windows' library reference semantics
// over dlopen, dlsym and dlclose.
#include <dlfcn.h>
#include <limits.h>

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

}  // namespace

library_handle load_library(const char* name) {
    char path[PATH_MAX];
    if (!library_file(name, path)) return nullptr;
    return remember(dlopen(path, RTLD_NOW | RTLD_LOCAL), path);
}

library_handle find_library(const char* name) {
    char path[PATH_MAX];
    if (!library_file(name, path)) return nullptr;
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
