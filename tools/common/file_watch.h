// Files watched for changes, each change told once the file has stayed as
// it is for a settle time (a linker or an editor writes a file in several
// steps: a change is told when the writing has stopped).
//
//     gauge_files::file_watch watch(std::chrono::milliseconds(150));
//     watch.watch({"modules/VK_Clock.so", "panel/panel.cfg"});
//     if (!watch.polling_reason().empty()) ...          // say so
//     for (;;)
//         for (const auto& file : watch.wait(std::chrono::seconds(1))) ...
//
// What the system tells of the files' folders wakes the watch: inotify on
// Linux, ReadDirectoryChangesW on Windows. A folder that cannot be watched
// so (too many watches, a network share that sends no notifications) makes
// the watch look at the files every poll_interval instead, and
// polling_reason() says why. A file's state is its existence, size and time
// of last writing: a file made, written, replaced by a rename or deleted
// is a change; and so is a write the system tells of that leaves the state
// as it was (the same size, within the time stamp's tick). A folder is
// watched with the files directly in it: a file made, written, renamed or
// deleted in it is a change of the folder. Linux and Windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gauge_files {

class file_watch {
public:
    static constexpr std::chrono::milliseconds poll_interval{100};

    // `poll`: look at the files every poll_interval, whatever the system
    // could tell.
    explicit file_watch(std::chrono::milliseconds settle, bool poll = false);
    ~file_watch();
    file_watch(const file_watch&) = delete;
    file_watch& operator=(const file_watch&) = delete;

    // The files to watch from now on, in place of those before: each that
    // was not watched before is unchanged as it is now (a file watched
    // before keeps its state, changes not yet told included). A file that
    // does not exist is watched for its making.
    void watch(const std::vector<std::filesystem::path>& files);
    // Waits up to `timeout` and returns the files whose change has settled
    // since the last call, each once, in the order watch() was given them;
    // none when the time ran out. A file that changes again is told again.
    std::vector<std::filesystem::path> wait(std::chrono::milliseconds timeout);
    // Why the files are polled, "" while the system tells of changes.
    const std::string& polling_reason() const {
        return polling_reason_;
    }

    struct state {
        bool exists = false;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type written{};
        friend bool operator==(const state&, const state&) = default;
    };

private:
    struct notifier;
    struct watched {
        std::filesystem::path file;
        state told;                                     // as it was when last told (or watched)
        std::optional<state> pending;                   // a change not yet settled, as it was last seen
        std::chrono::steady_clock::time_point since{};  // when it was last seen to change
        // The system told of a write that left its state as it was (the
        // same size within the file system's tick of time).
        bool touched = false;
    };

    const std::chrono::milliseconds settle_;
    const bool poll_;
    std::vector<watched> files_;
    std::unique_ptr<notifier> notifier_;
    std::string polling_reason_;
};

}  // namespace gauge_files
