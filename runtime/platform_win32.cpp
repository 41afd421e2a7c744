// Windows side of the platform seam: KERNEL32's library calls.
#include <windows.h>

#include "runtime/platform.h"

namespace platform {

library_handle load_library(const char* name) {
    return LoadLibraryA(name);
}

library_handle find_library(const char* name) {
    return GetModuleHandleA(name);
}

entry_point library_entry(library_handle library, const char* name) {
    return reinterpret_cast<entry_point>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void release_library(library_handle library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace platform
