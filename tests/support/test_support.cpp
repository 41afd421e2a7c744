/*
 * Finds the gauge modules and sound fixtures on disk, with environment variables overriding the
 * build's defaults, and loads modules by name. The sound fixture object points the host's
 * process-wide sound settings at one variant's folder and a log file of its own, reads that log
 * back on request, and clears the settings when destroyed.
 */
#include "support/test_support.h"

#include <atomic>
#include <cstdlib>
#include <fstream>

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace gauge_test {
namespace {

// A variable set to an empty string counts as unset.
std::filesystem::path from_environment(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

}  // namespace

std::filesystem::path fixture_dir(sound_variant variant) {
    const std::filesystem::path root = from_environment("GAUGE_FIXTURE_DIR", GAUGE_FIXTURE_DIR_DEFAULT);
    switch (variant) {
        case sound_variant::full: return root / "sound_full";
        case sound_variant::without_terminate: return root / "sound_without_terminate";
        case sound_variant::absent: break;
    }
    return root / "sound_absent";
}

std::filesystem::path module_dir() {
    return from_environment("GAUGE_MODULE_DIR", GAUGE_MODULE_DIR_DEFAULT);
}

std::filesystem::path module_path(std::string_view name) {
#if defined(_WIN32)
    constexpr const char* extension = ".gau";
#else
    constexpr const char* extension = ".so";
#endif
    return module_dir() / (std::string(name) + extension);
}

std::vector<std::string> built_modules() {
    std::vector<std::string> names;
    // Splits at commas and drops empty names: "A,,B" gives A and B. With no comma left, the rest
    // is the last name and the list becomes empty, which ends the loop.
    std::string_view list = GAUGE_BUILT_MODULES;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (comma != 0) names.emplace_back(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return names;
}

gauge_host::gauge_module load(gauge_host::panel_host& host, std::string_view name) {
    return gauge_host::gauge_module::load(host, module_path(name));
}

sound_fixture::sound_fixture(sound_variant variant) {
    // The process id separates test processes running at once, the serial separates fixtures
    // within one process, so no two share a log.
    static std::atomic<int> serial{0};
    log_ = std::filesystem::temp_directory_path() /
           ("gauge_sound_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".log");
    // Process ids get reused, so a file left by an earlier run could otherwise add its lines to
    // this log.
    std::filesystem::remove(log_);
    gauge_host::sound::set_fixture_log(log_);
    gauge_host::sound::set_library_dir(fixture_dir(variant));
}

sound_fixture::~sound_fixture() {
    gauge_host::sound::set_library_dir({});
    gauge_host::sound::set_fixture_log({});
    // The overload taking an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
}

std::vector<std::string> sound_fixture::log() const {
    std::vector<std::string> lines;
    // Reopened on each call, so the result holds the lines written so far; a log that does not
    // exist yet gives an empty list.
    std::ifstream file(log_);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

int sound_fixture::count(std::string_view line) const {
    int n = 0;
    for (const std::string& entry : log()) n += entry == line ? 1 : 0;
    return n;
}

}  // namespace gauge_test
