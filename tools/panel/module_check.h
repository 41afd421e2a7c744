// gau-check on each module the panel reloads (--check-on-reload, Windows
// build): the checker runs as a child process, one module at a time, on a
// thread of its own, so that the frames go on while it works; its verdict
// is handed back to be shown beside the module's gauges.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace gauge_panel {

// What gau-check said of a module.
struct module_verdict {
    enum class kind { checking, passed, failed, unchecked };
    kind state = kind::checking;
    std::string summary;  // one line, for the tag beside the gauge
    std::string text;     // the whole verdict: its first FAIL lines and the closing line
    std::string when;     // the time of day it was given, "14:03:27"
};

const char* verdict_name(module_verdict::kind state);  // "checking", "passed", "failed", "unchecked"

// The verdict of gau-check's run on `module` (as it was named to the
// checker) from its exit status and what it wrote: 0 passed, 1 failed (its
// FAIL lines, the first few kept), anything else not checked.
module_verdict verdict_of(int exit_status, const std::string& output, const std::string& module);

class module_checker {
public:
    using on_verdict = std::function<void(const std::filesystem::path& module, std::uint64_t serial,
                                          const module_verdict& verdict)>;
    module_checker(std::filesystem::path checker, on_verdict done);
    ~module_checker();  // stops
    module_checker(const module_checker&) = delete;
    module_checker& operator=(const module_checker&) = delete;

    // Checks `module` once the checks asked for before it are done (a check
    // of the same module still waiting is replaced); `done` is called from
    // the checker's thread with `serial` and the verdict.
    void check(const std::filesystem::path& module, std::uint64_t serial);
    // Ends a check that runs (its process is ended) and those waiting.
    void stop();

private:
    struct request {
        std::filesystem::path module;
        std::uint64_t serial;
    };
    void run();
    module_verdict run_checker(const std::filesystem::path& module);

    std::filesystem::path checker_;
    on_verdict done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<request> waiting_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace gauge_panel
