#include <dlfcn.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "host/host_platform.h"

namespace gauge_host::platform {
namespace {
std::filesystem::path library_dir;
}

void* open_module(const std::filesystem::path& file, std::string& error) {
    // A path without a slash would send dlopen searching the library path.
    const std::filesystem::path path = file.has_parent_path() ? file : std::filesystem::path(".") / file;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) error = dlerror();
    return module;
}

void* module_symbol(void* module, const char* name) {
    return dlsym(module, name);
}

void close_module(void* module) {
    dlclose(module);
}

std::optional<std::vector<std::uint8_t>> module_bitmap(void*, const std::filesystem::path& file,
                                                       std::uint32_t id, std::string& error) {
    std::filesystem::path bitmap = file;
    bitmap.replace_extension(".bitmaps");
    bitmap /= std::to_string(id) + ".bmp";
    std::ifstream in(bitmap, std::ios::binary);
    if (!in) {
        error = "no bitmap " + bitmap.string();
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + bitmap.string();
        return std::nullopt;
    }
    return bytes;
}

// The modules look for NAME.so in $GAUGE_LIBRARY_DIR.
void set_library_dir(const std::filesystem::path& dir) {
    library_dir = dir;
    set_environment("GAUGE_LIBRARY_DIR", dir.string());
}

void set_environment(const char* name, const std::string& value) {
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

bool library_loaded(const char* name) {
    const std::string file = std::string(name) + ".so";
    const std::string path = library_dir.empty() ? file : (library_dir / file).string();
    void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
}

}  // namespace gauge_host::platform
