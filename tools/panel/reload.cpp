/*
 * Applies changed files to the running panel without stopping it. A thread waits on the file watch
 * and hands each batch of changed paths to apply, which sorts them into layout files, modules,
 * module pictures and search folders and changes the model inside one between_frames call. That
 * same call works out what to watch next, and the watching thread takes the new list up
 * afterwards. Once the follower is built, the model and the lists of paths are used on the frame
 * loop, so the server's loop must be running before watching starts.
 */
#include "reload.h"

#include <algorithm>
#include <ctime>
#include <iostream>

namespace gauge_panel {
namespace {

namespace fs = std::filesystem;

// Paths are compared as they are written, not by the file they lead to: dir/oil.so and
// dir/../dir/oil.so count as two.
bool among(const std::vector<fs::path>& files, const fs::path& file) {
    return std::find(files.begin(), files.end(), file) != files.end();
}

// Notes do not count: a reading that has only notes is a clean one.
bool has_fault(const std::vector<problem>& problems) {
    return std::any_of(problems.begin(), problems.end(), [](const problem& p) { return !p.note; });
}

// The time of day, as the page's note gives it.
std::string time_of_day() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

panel_follower::panel_follower(panel& model, panel_server& server, std::vector<fs::path> panel_files,
                               std::function<panel_reading()> read_again, bool poll,
                               std::chrono::milliseconds settle)
    : model_(model),
      server_(server),
      panel_files_(std::move(panel_files)),
      read_again_(std::move(read_again)),
      clean_reading_(!has_fault(model.problems())),
      watch_(settle, poll) {}

panel_follower::~panel_follower() {
    stop();
}

// The folder of pictures a Linux module's build puts beside it, NAME.bitmaps/.
fs::path bitmaps_of(const fs::path& module) {
    // Works on a copy, since replace_extension changes the path it is called on: dir/oil.so gives
    // dir/oil.bitmaps.
    return fs::path(module).replace_extension(".bitmaps");
}

std::vector<fs::path> panel_follower::watched() {
    std::vector<fs::path> files = panel_files_;
    // Filled anew each time, because apply tells a pictures folder from other changed paths by
    // looking in this list.
    bitmaps_.clear();
    for (const fs::path& file : model_.files_read()) {
        if (!among(files, file)) files.push_back(file);
        std::error_code error;
        if (const fs::path bitmaps = bitmaps_of(file);
            model_.module_file(file) && fs::is_directory(bitmaps, error) && !among(files, bitmaps)) {
            files.push_back(bitmaps);
            bitmaps_.push_back(bitmaps);
        }
    }
    // Where a module found nowhere would arrive.
    search_folders_ = model_.missing_module_folders();
    for (const fs::path& folder : search_folders_)
        if (!among(files, folder)) files.push_back(folder);
    return files;
}

// The list is made on the frame loop but given to the watch here, before the following thread
// exists. A second call does nothing, so start works whether or not this was called first.
void panel_follower::watch_files() {
    if (watching_) return;
    std::vector<fs::path> files;
    server_.between_frames([&] { files = watched(); });
    watch_.watch(files);
    watching_ = true;
}

void panel_follower::start() {
    if (thread_.joinable()) return;
    watch_files();
    thread_ = std::thread([this] {
        while (!stopping_) {
            // The limit on the wait brings the loop back to look at stopping_ even when no file
            // changes.
            const std::vector<fs::path> changed = watch_.wait(std::chrono::milliseconds(250));
            if (!changed.empty() && !stopping_) apply(changed);
            std::optional<std::vector<fs::path>> next;
            {
                std::lock_guard lock(next_mutex_);
                next.swap(watch_next_);
            }
            // Once following has begun, only this thread calls watch_.watch. Another thread that
            // applied a change leaves its list in watch_next_, where a later list replaces one not
            // yet taken up.
            if (next) watch_.watch(*next);
        }
    });
}

std::optional<std::string> panel_follower::read_panel_again() {
    std::vector<fs::path> files;
    // apply replaces panel_files_ on the frame loop, so it is read there as well.
    server_.between_frames([&] {
        if (!panel_files_.empty()) files.push_back(panel_files_.front());
    });
    if (files.empty()) return std::nullopt;
    apply(files);
    std::string what;
    server_.between_frames([&] {
        if (const auto& note = model_.last_reload()) what = note->what;
    });
    return what;
}

void panel_follower::check_on_reload(const fs::path& checker) {
    checker_ = std::make_unique<module_checker>(
        checker, [this](const fs::path& module, std::uint64_t check, module_verdict verdict) {
            verdict.when = time_of_day();
            const std::string name = utf8_text(module.filename());
            std::string said = "gau-check " + name + ": ";
            if (verdict.state == module_verdict::kind::failed)
                for (std::size_t start = 0; start < verdict.text.size();) {
                    // Each line of a failed check gets its own prefix. The text "E1\nE2" for
                    // oil.so gives "gau-check oil.so: E1" and, on the next line, "gauge-panel:
                    // gau-check oil.so: E2"; the first "gauge-panel: " is added when the whole is
                    // printed. A line break at the end adds no empty line.
                    const std::size_t end = std::min(verdict.text.find('\n', start), verdict.text.size());
                    said += (start == 0 ? "" : "\ngauge-panel: gau-check " + name + ": ") +
                            verdict.text.substr(start, end - start);
                    start = end + 1;
                }
            else  // "passed: ...", "not checked: ..."
                said += verdict.text.rfind("gau-check ", 0) == 0 ? verdict.text.substr(10) : verdict.text;
            // The number is the one check_started gave for this reload, so that the model can tell
            // this verdict from one for an earlier build of the same file.
            server_.between_frames([&] { model_.check_done(module, check, verdict); });
            std::cerr << "gauge-panel: " << said << std::endl;
        });
}

void panel_follower::stop() {
    if (checker_) checker_->stop();
    // Never cleared again: a thread started after this would end at once. The join below may have
    // to wait for an apply in progress.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void panel_follower::apply(const std::vector<fs::path>& files) {
    std::vector<fs::path> watch_next;
    std::vector<std::string> said;
    std::vector<std::pair<fs::path, std::uint64_t>> to_check;
    server_.between_frames([&] {
        // The problems known before the change, so that at the end only the new ones are printed.
        std::vector<std::string> before;
        for (const problem& p : model_.problems()) before.push_back(p.text());
        std::vector<fs::path> modules, gone;
        std::vector<fs::path> layout_files;
        bool arrivals = false;
        fs::path cause;  // the first changed file that has a module loaded again
        // A module can come up twice in one batch, by its own file and by its pictures folder. It
        // is loaded again once, and the note names the change that came first.
        auto add_module = [&](const fs::path& file, const fs::path& changed) {
            if (cause.empty()) cause = changed;
            if (!among(modules, file)) modules.push_back(file);
        };
        for (const fs::path& file : files) {
            const bool module = model_.module_file(file);
            std::error_code error;
            if (among(bitmaps_, file)) {
                // A module's pictures: the module loaded again with them.
                for (const placed_gauge& g : model_.gauges())
                    if (bitmaps_of(g.file) == file && !g.not_run && fs::exists(g.file, error))
                        add_module(g.file, file);
            } else if (among(search_folders_, file)) {
                arrivals = true;
            } else if (!module)
                layout_files.push_back(file);
            else if (fs::exists(file, error))
                add_module(file, file);
            else
                gone.push_back(file);
        }
        const std::string when = time_of_day();
        for (const fs::path& file : gone)
            model_.add_note({utf8_text(file), 0,
                             "the module file was deleted; its gauges run on from the copy loaded before",
                             true});
        if (!layout_files.empty()) {
            // Several layout files changed together need just one reading, since read_again_ reads
            // the panel as a whole; the note names the first of them.
            const fs::path& file = layout_files.front();
            const bool panel_file = among(panel_files_, file);
            const std::string name =
                panel_file ? "the panel file" : "the background " + utf8_text(file.filename());
            reload_note note{.file = utf8_text(file), .what = name + " read again", .when = when};
            try {
                panel_reading reading = read_again_();
                // Faults refuse the reading only when the running layout had none. If it had some
                // already, a reading with faults is applied, so a panel opened with a bad line can
                // still be mended step by step.
                if (clean_reading_ && has_fault(reading.layout.problems)) {
                    note.what = name + ": not applied, it has lines that cannot be read";
                    model_.refuse_reading(reading.layout.problems, note);
                } else {
                    clean_reading_ = !has_fault(reading.layout.problems);
                    model_.reload_layout(reading.layout, reading.roots, note);
                    panel_files_ = std::move(reading.panel_files);
                }
            } catch (const std::exception& failure) {
                note.what = name + ": not applied, it cannot be read";
                model_.refuse_reading({{utf8_text(file), 0, failure.what()}}, note);
            }
            said.push_back(note.file + " changed: " + note.what);
        }
        if (!modules.empty()) {
            std::size_t gauges = 0;
            // Counts gauges, not files: one module placed three times gives "the module oil.so (3
            // gauges) reloaded".
            for (const placed_gauge& g : model_.gauges()) gauges += among(modules, g.file);
            std::string names;
            for (const fs::path& file : modules)
                names += (names.empty() ? "" : ", ") + utf8_text(file.filename());
            reload_note note{.file = utf8_text(cause),
                             .what = (modules.size() == 1 ? "the module " : "the modules ") + names + " (" +
                                     count_of(gauges, "gauge", "gauges") + ") reloaded",
                             .when = when};
            model_.reload_modules(modules, note);
            said.push_back(note.file + " changed: " + model_.last_reload()->what);
            if (checker_)
                for (const fs::path& file : modules)
                    to_check.emplace_back(file, model_.check_started(file, when));
        }
        if (arrivals && layout_files.empty()) {
            // A module found nowhere may be there now.
            reload_note note{.file = utf8_text(files.front()), .when = when};
            if (model_.load_arrived(note) > 0)
                said.push_back(note.file + " changed: " + model_.last_reload()->what);
        }
        // What the new reading found, on standard error as at the start.
        for (const problem& p : model_.problems())
            if (std::find(before.begin(), before.end(), p.text()) == before.end()) said.push_back(p.text());
        // Comes last, since a new layout or a module that has arrived can change which files and
        // folders matter.
        watch_next = watched();
    });
    for (const std::string& line : said) std::cerr << "gauge-panel: " << line << std::endl;
    // The checks were numbered on the frame loop but are handed over only here, after the frames
    // have been let go on.
    for (const auto& [file, check] : to_check) checker_->check(file, check);
    std::lock_guard lock(next_mutex_);
    watch_next_ = std::move(watch_next);
}

}  // namespace gauge_panel
