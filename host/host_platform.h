// The substitute host's own library calls: loading gauge modules and
// steering the modules' search for GaugeSound.
#pragma once

#include <filesystem>
#include <string>

namespace gauge_host::platform {

// NULL with `error` set when the file cannot be loaded.
void* open_module(const std::filesystem::path& file, std::string& error);
void* module_symbol(void* module, const char* name);
void close_module(void* module);

void set_library_dir(const std::filesystem::path& dir);
bool library_loaded(const char* name);

}  // namespace gauge_host::platform
