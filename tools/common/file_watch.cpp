#include "file_watch.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace gauge_files {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

file_watch::state state_of(const fs::path& file) {
    std::error_code error;
    file_watch::state now;
    const fs::file_status status = fs::status(file, error);
    if (error || !fs::exists(status)) return now;
    now.exists = true;
    now.size = fs::is_regular_file(status) ? fs::file_size(file, error) : 0;
    if (error) now.size = 0;
    now.written = fs::last_write_time(file, error);
    if (!fs::is_directory(status)) return now;
    // A folder: what is directly in it, each entry's name, and each file's
    // size and time of last writing (the folder's own time changes with
    // its names only; a folder within it is a name).
    std::uintmax_t sum = 0;
    for (fs::directory_iterator entry(file, error), end; !error && entry != end; entry.increment(error)) {
        sum = sum * 31 + std::hash<std::string>{}(entry->path().filename().string());
        std::error_code each;
        if (!entry->is_regular_file(each)) continue;
        sum += entry->file_size(each);
        const fs::file_time_type written = entry->last_write_time(each);
        if (!each) now.written = std::max(now.written, written);
    }
    now.size = sum;
    return now;
}

// The folder a file lies in, as the system is asked to watch it.
fs::path folder_of(const fs::path& file) {
    const fs::path folder = file.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

#ifdef _WIN32

// One ReadDirectoryChangesW a folder, each with an event; what changed is
// not read from the records, only that something did.
struct file_watch::notifier {
    struct folder {
        HANDLE handle = INVALID_HANDLE_VALUE;
        OVERLAPPED overlapped{};
        alignas(DWORD) char records[8192];
    };
    std::vector<std::unique_ptr<folder>> folders;
    std::vector<fs::path> dirs;  // of each folder, as asked
    std::vector<HANDLE> events;

    static constexpr DWORD wanted = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                    FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                    FILE_NOTIFY_CHANGE_CREATION;

    ~notifier() {
        for (auto& f : folders) {
            if (f->handle == INVALID_HANDLE_VALUE) continue;
            // The request may be another thread's (the one that watched
            // first): CancelIo would cancel only this thread's. Under Wine
            // a request another thread made does not always end even so:
            // closing the handle is the second way to end it, and one that
            // has still not ended keeps its records and event for good (the
            // system may yet write into them) rather than the stop waiting.
            CancelIoEx(f->handle, &f->overlapped);
            const bool ended = request_ended(*f);
            CloseHandle(f->handle);
            f->handle = INVALID_HANDLE_VALUE;
            if (!ended && !request_ended(*f)) {
                std::erase(events, f->overlapped.hEvent);
                (void)f.release();
            }
        }
        for (HANDLE event : events) CloseHandle(event);
    }

    // Whether the folder's request has ended, given a moment to.
    static bool request_ended(folder& f) {
        for (int i = 0; i < 20 && !HasOverlappedIoCompleted(&f.overlapped); ++i)
            WaitForSingleObject(f.overlapped.hEvent, 25);
        return HasOverlappedIoCompleted(&f.overlapped);
    }

    static bool ask(folder& f) {
        return ReadDirectoryChangesW(f.handle, f.records, sizeof f.records, FALSE, wanted, nullptr,
                                     &f.overlapped, nullptr) != 0;
    }

    static std::unique_ptr<notifier> make(const std::set<fs::path>& dirs, std::string& reason) {
        auto made = std::make_unique<notifier>();
        if (dirs.size() > MAXIMUM_WAIT_OBJECTS) {
            reason = "more than " + std::to_string(MAXIMUM_WAIT_OBJECTS) + " folders to watch";
            return nullptr;
        }
        for (const fs::path& dir : dirs) {
            auto f = std::make_unique<folder>();
            f->handle = CreateFileW(
                dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
            if (f->handle == INVALID_HANDLE_VALUE) {
                reason = "cannot watch " + dir.string() + " (error " + std::to_string(GetLastError()) + ")";
                return nullptr;
            }
            f->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            made->events.push_back(f->overlapped.hEvent);
            made->folders.push_back(std::move(f));
            made->dirs.push_back(dir);
            if (!ask(*made->folders.back())) {
                reason = dir.string() + " sends no notifications of changes (error " +
                         std::to_string(GetLastError()) + ")";
                return nullptr;
            }
        }
        return made;
    }

    // Waits for a folder to tell of changes; adds the files it names to
    // `touched` (a folder whose records overflowed, its own path).
    void wait(std::chrono::milliseconds timeout, std::vector<fs::path>& touched) {
        if (events.empty()) {
            std::this_thread::sleep_for(timeout);
            return;
        }
        const DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
                                                    static_cast<DWORD>(timeout.count()));
        if (waited == WAIT_TIMEOUT || waited == WAIT_FAILED) return;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            folder& f = *folders[i];
            DWORD bytes = 0;
            if (!GetOverlappedResult(f.handle, &f.overlapped, &bytes, FALSE) &&
                GetLastError() == ERROR_IO_INCOMPLETE)
                continue;
            if (bytes == 0) touched.push_back(dirs[i]);
            for (DWORD at = 0; bytes != 0 && at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
                const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(f.records + at);
                touched.push_back(dirs[i] /
                                  std::wstring(record->FileName, record->FileNameLength / sizeof(WCHAR)));
                if (record->NextEntryOffset == 0) break;
                at += record->NextEntryOffset;
            }
            ResetEvent(f.overlapped.hEvent);
            ask(f);
        }
    }
};

#else

// One inotify descriptor, a watch on each folder; the events are read
// only to be drained.
struct file_watch::notifier {
    int fd = -1;
    std::map<int, fs::path> dirs;  // by watch descriptor

    ~notifier() {
        if (fd >= 0) close(fd);
    }

    static std::unique_ptr<notifier> make(const std::set<fs::path>& dirs, std::string& reason) {
        auto made = std::make_unique<notifier>();
        made->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (made->fd < 0) {
            reason = std::string("inotify: ") + strerror(errno);
            return nullptr;
        }
        constexpr std::uint32_t wanted = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
        for (const fs::path& dir : dirs) {
            const int wd = inotify_add_watch(made->fd, dir.c_str(), wanted);
            if (wd < 0) {
                reason = "cannot watch " + dir.string() + ": " + strerror(errno);
                return nullptr;
            }
            made->dirs[wd] = dir;
        }
        return made;
    }

    // Waits for the system to tell of changes; adds the files it names to
    // `touched` (a folder whose events overflowed, its own path).
    void wait(std::chrono::milliseconds timeout, std::vector<fs::path>& touched) {
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return;
        alignas(inotify_event) char events[8192];
        for (ssize_t got; (got = read(fd, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                const auto dir = dirs.find(event->wd);
                if (event->mask & IN_Q_OVERFLOW)
                    for (const auto& [wd, each] : dirs) touched.push_back(each);
                else if (dir != dirs.end())
                    touched.push_back(event->len > 0 ? dir->second / event->name : dir->second);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
    }
};

#endif

file_watch::file_watch(std::chrono::milliseconds settle, bool poll) : settle_(settle), poll_(poll) {
    if (poll_) polling_reason_ = "polling was asked for";
}

file_watch::~file_watch() = default;

void file_watch::watch(const std::vector<fs::path>& files) {
    std::vector<watched> before = std::move(files_);
    files_.clear();
    std::set<fs::path> dirs;
    for (const fs::path& file : files) {
        if (std::any_of(files_.begin(), files_.end(), [&](const watched& w) { return w.file == file; }))
            continue;
        // A file watched before keeps what was told of it: a change meanwhile is still to tell.
        const auto was =
            std::find_if(before.begin(), before.end(), [&](const watched& w) { return w.file == file; });
        files_.push_back(was != before.end() ? *was : watched{.file = file, .told = state_of(file)});
        dirs.insert(folder_of(file));
        // A folder: what happens in it too.
        std::error_code error;
        if (fs::is_directory(file, error)) dirs.insert(file);
    }
    if (poll_) return;
    notifier_.reset();
    polling_reason_.clear();
    notifier_ = notifier::make(dirs, polling_reason_);
}

std::vector<fs::path> file_watch::wait(std::chrono::milliseconds timeout) {
    const auto deadline = clock_type::now() + timeout;
    std::vector<fs::path> touched;
    for (;;) {
        const auto now = clock_type::now();
        std::vector<fs::path> settled;
        auto next_look = deadline;
        for (watched& w : files_) {
            const state seen = state_of(w.file);
            const fs::path spelt = folder_of(w.file) / w.file.filename();
            const bool told_of = std::any_of(touched.begin(), touched.end(), [&](const fs::path& t) {
                return t == spelt || t == folder_of(w.file) || t == w.file || folder_of(t) == w.file;
            });
            if (told_of) {
                w.touched = true;
                w.pending = seen;
                w.since = now;
            }
            if (seen == w.told && !w.touched) {
                w.pending.reset();
                continue;
            }
            if (!w.pending || !(*w.pending == seen)) {
                w.pending = seen;
                w.since = now;
            } else if (now - w.since >= settle_) {
                w.told = seen;
                w.pending.reset();
                w.touched = false;
                settled.push_back(w.file);
                continue;
            }
            next_look = std::min(next_look, w.since + settle_);
        }
        touched.clear();
        if (!settled.empty()) return settled;
        if (now >= deadline) return {};
        // A pending change is looked at again at the end of its settle time,
        // and a little more often meanwhile, to see whether it goes on.
        auto step = std::chrono::duration_cast<std::chrono::milliseconds>(next_look - now);
        const bool pending = next_look != deadline;
        if (pending) step = std::min(step, std::chrono::milliseconds(settle_ / 4));
        if (!notifier_) step = std::min(step, poll_interval);
        step = std::max(step, std::chrono::milliseconds(1));
        if (notifier_)
            notifier_->wait(step, touched);
        else
            std::this_thread::sleep_for(step);
    }
}

}  // namespace gauge_files
