#include <windows.h>

#include "host/host_platform.h"

namespace gauge_host::platform {

void* open_module(const std::filesystem::path& file, std::string& error) {
    HMODULE module = LoadLibraryW(file.c_str());
    if (module == nullptr) error = "the loader refused it (error " + std::to_string(GetLastError()) + ")";
    return module;
}

void* module_symbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void close_module(void* module) {
    FreeLibrary(static_cast<HMODULE>(module));
}

// The loader searches the folder named here after the program's own.
void set_library_dir(const std::filesystem::path& dir) {
    SetDllDirectoryW(dir.empty() ? nullptr : dir.c_str());
}

bool library_loaded(const char* name) {
    return GetModuleHandleA(name) != nullptr;
}

}  // namespace gauge_host::platform
