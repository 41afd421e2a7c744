#include "host/module_copies.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/host_platform.h"
#include "host/panel_host.h"

namespace gauge_host {
namespace {

namespace fs = std::filesystem;

constexpr const char* folder_prefix = "gauge-copies-";
// A stale folder is first renamed to this prefix by the one program that
// removes it, so that two sweeps at once do not each remove half of it.
constexpr const char* removing_prefix = "gauge-copies-gone-";
constexpr const char* lock_name = ".lock";
// A folder without its lock yet may be one that a process is making now.
constexpr auto unlocked_grace = std::chrono::minutes(1);

std::atomic<bool> copies_on{false};

class store {
public:
    ~store() {
        finish();
        sweep(fs::path());
    }

    void finish() {
        std::lock_guard hold(mutex_);
        if (lock_ == nullptr) return;
        platform::release_lock(std::exchange(lock_, nullptr));
        std::error_code error;
        fs::remove_all(folder_, error);
        folder_.clear();
    }

    fs::path folder() {
        std::lock_guard hold(mutex_);
        return folder_;
    }

    fs::path make(const fs::path& file) {
        std::lock_guard hold(mutex_);
        if (lock_ == nullptr) open_folder();
        std::error_code error;
        fs::path place;
        do place = folder_ / std::to_string(++count_);
        while (!fs::create_directory(place, error) && !error);
        if (error) throw module_error(file.string() + ": cannot make a copy to load: " + error.message());
        const fs::path copy = place / file.filename();
        if (std::string why; !platform::copy_file(file, copy, why)) {
            fs::remove_all(place, error);
            throw module_error(file.string() + ": cannot copy it to load: " + why);
        }
        fs::path bitmaps = file;
        bitmaps.replace_extension(".bitmaps");
        if (fs::is_directory(bitmaps, error)) {
            fs::path copied = copy;
            copied.replace_extension(".bitmaps");
            fs::copy(bitmaps, copied, fs::copy_options::recursive, error);
            if (error) {
                fs::remove_all(place, error);
                throw module_error(bitmaps.string() + ": cannot copy it to load: " + error.message());
            }
        }
        return copy;
    }

    int sweep(const fs::path& own) {
        std::error_code error;
        const fs::path temp = fs::temp_directory_path(error);
        if (error) return 0;
        // The names first: others remove folders while this one looks.
        std::vector<fs::path> found;
        for (fs::directory_iterator entry(temp, error), end; !error && entry != end; entry.increment(error))
            if (entry->path().filename().string().rfind(folder_prefix, 0) == 0 && entry->path() != own)
                found.push_back(entry->path());
        int removed = 0;
        for (const fs::path& folder : found) {
            std::error_code ignored;
            const fs::path lock = folder / lock_name;
            const bool removing = folder.filename().string().rfind(removing_prefix, 0) == 0;
            // Whether the lock is there is asked first: one that a process
            // makes after the question whether it is held would otherwise
            // look free. A lock file is held from its making
            // (platform::hold_lock), so one there and free is an ended
            // process's.
            const bool locked = !removing && fs::exists(lock, ignored);
            if (!fs::is_directory(folder, ignored) || (locked && platform::lock_is_held(lock))) continue;
            // A folder without a lock may be being made, or being removed by
            // another program: left for a while.
            if (!locked) {
                const auto written = fs::last_write_time(folder, ignored);
                if (ignored || fs::file_time_type::clock::now() - written < unlocked_grace) continue;
            }
            const fs::path claimed = temp / (removing_prefix + std::to_string(platform::process_id()) + "-" +
                                             std::to_string(++claims_));
            fs::rename(folder, claimed, ignored);
            if (ignored) continue;  // another program took it first
            fs::remove_all(claimed, ignored);
            removed += !ignored;
        }
        return removed;
    }

private:
    void open_folder() {
        std::error_code error;
        const fs::path temp = fs::temp_directory_path(error);
        if (error)
            throw module_error("no folder for temporary files to load modules from: " + error.message());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate = temp / (folder_prefix + std::to_string(platform::process_id()) + "-" +
                                               std::to_string(attempt));
            if (!fs::create_directory(candidate, error)) continue;
            fs::permissions(candidate, fs::perms::owner_all, error);
            void* lock = platform::hold_lock(candidate / lock_name);
            // Another program's sweep may have taken the folder for a stale
            // one between its making and its lock.
            if (lock != nullptr && fs::exists(candidate / lock_name, error)) {
                folder_ = candidate;
                lock_ = lock;
                return;
            }
            platform::release_lock(lock);
        }
        throw module_error("cannot make a folder under " + temp.string() + " to load modules from");
    }

    std::mutex mutex_;
    fs::path folder_;
    void* lock_ = nullptr;
    unsigned long count_ = 0;
    unsigned long claims_ = 0;
};

store& the_store() {
    static store copies;
    return copies;
}

}  // namespace

void load_modules_from_copies(bool on) {
    store& copies = the_store();
    static std::atomic<bool> swept{false};
    copies_on = on;
    if (on && !swept.exchange(true)) copies.sweep(copies.folder());
}

bool loading_from_copies() {
    return copies_on;
}

namespace module_copies {

fs::path folder() {
    return the_store().folder();
}

fs::path make(const fs::path& file) {
    return the_store().make(file);
}

void discard(const fs::path& copy) {
    std::error_code error;
    fs::remove_all(copy.parent_path(), error);
}

void finish() {
    the_store().finish();
}

int remove_stale() {
    store& copies = the_store();
    return copies.sweep(copies.folder());
}

}  // namespace module_copies
}  // namespace gauge_host
