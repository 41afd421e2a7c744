// The substitute host's own library calls: loading gauge modules and
// steering the modules' search for GaugeSound.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gauge_host::platform {

// NULL with `error` set when the file cannot be loaded.
void* open_module(const std::filesystem::path& file, std::string& error);
void* module_symbol(void* module, const char* name);
void close_module(void* module);
// Keeps `module` loaded until the program ends, whatever releases it.
void keep_module(void* module);

// The bitmap `id` of a module loaded from `file`, as the host takes it: a
// Windows module's bitmap resource (the bitmap without its file header);
// for a Linux module, which has no resources, the bitmap file <id>.bmp that
// the build puts in NAME.bitmaps/ beside NAME.so. Nothing, with `error`
// set, when there is none.
std::optional<std::vector<std::uint8_t>> module_bitmap(void* module, const std::filesystem::path& file,
                                                       std::uint32_t id, std::string& error);

void set_library_dir(const std::filesystem::path& dir);
bool library_loaded(const char* name);

// Copies the file `from` to `to`, a new file (one standing there is not
// replaced); false with `error` set to the system's reason when it cannot
// (on Windows with the error number), the part of `to` written removed.
bool copy_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

// A lock on `file`, created if need be, held by this process until
// release_lock (or its end, however it ends); nullptr when it cannot be had.
void* hold_lock(const std::filesystem::path& file);
void release_lock(void* lock);
// Whether a live process holds the lock on `file` now (false when there is
// no such file).
bool lock_is_held(const std::filesystem::path& file);
unsigned long process_id();

// A thread of this process: its id, and when it started, so that an id the
// system hands out again is another thread.
struct thread_mark {
    unsigned long id = 0;
    std::uint64_t started = 0;
    friend bool operator==(const thread_mark&, const thread_mark&) = default;
};
// The threads of this process now.
std::vector<thread_mark> threads_now();
// Those of `now` that are not in `before`.
inline std::vector<thread_mark> threads_since(const std::vector<thread_mark>& before,
                                              const std::vector<thread_mark>& now) {
    std::vector<thread_mark> since;
    for (const thread_mark& thread : now)
        if (std::find(before.begin(), before.end(), thread) == before.end()) since.push_back(thread);
    return since;
}
// How many of `threads` still run.
inline std::size_t still_running(const std::vector<thread_mark>& threads) {
    if (threads.empty()) return 0;
    const std::vector<thread_mark> now = threads_now();
    return static_cast<std::size_t>(std::count_if(
        threads.begin(), threads.end(),
        [&](const thread_mark& thread) { return std::find(now.begin(), now.end(), thread) != now.end(); }));
}

// Whether modules opened from now on have the lookups of a library by name
// that the loader did not find remembered until something they depend on
// changes (missing_libraries_win32.cpp says what), and how many lookups were
// answered so. Windows only: elsewhere the loader's failed search is cheap,
// and nothing is remembered.
void remember_missing_libraries(bool on);
std::uint64_t missing_library_answers();

// Sets the environment variable `name` to `value`; an empty value removes it.
void set_environment(const char* name, const std::string& value);

}  // namespace gauge_host::platform
