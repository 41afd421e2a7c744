// The running panel following the files it was made from: every module
// file, the panel file (and those its aliases led to) and every background
// is watched (tools/common/file_watch.h), and each change, once the file
// has settled, is applied between two frames:
//   - a module file written anew: the gauges of that module are killed,
//     unloaded and loaded again from the new build, and the host
//     variables, the scenario's time and the other gauges carry on;
//   - a module file deleted: its gauges run on from their copies, and a
//     note says so;
//   - a file in a module's NAME.bitmaps/ folder (a Linux module's
//     pictures): the module is loaded again, as for a new build;
//   - a file in a folder where a module found nowhere would be found (in
//     any folder searched): the gauges of each module found there now are
//     loaded and started in their places;
//   - the panel file or a background: the layout is read again; new gauges
//     start, removed ones are killed, moved ones keep their state. A panel
//     file saved with lines that cannot be read (when the running one had
//     none) is not applied: the panel runs on and shows the problems until
//     the next save.
// The page follows over the event stream (server.h). The page's "Read it
// again" (read_panel_again) reads the panel file anew the same way, whether
// the files are watched or not (--no-reload). With a checker
// (check_on_reload), each module reloaded is checked by gau-check in a
// child process while the frames go on, and its verdict is shown beside
// its gauges and on standard error.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "module_check.h"
#include "panel.h"
#include "server.h"
#include "tools/common/file_watch.h"

namespace gauge_panel {

// The panel as the command line opens it, read again.
struct panel_reading {
    panel_layout layout;
    std::vector<search_root> roots;
    std::vector<std::filesystem::path> panel_files;  // the panel file and those its aliases led to
};

// How long a file must stay as it is before its change is applied: a
// linker writes a module in several steps.
inline constexpr std::chrono::milliseconds reload_settle{200};

class panel_follower {
public:
    // `read_again` reads the panel as the command line opened it; it throws
    // std::exception with one line when it cannot. `poll`: watch by polling.
    panel_follower(panel& model, panel_server& server, std::vector<std::filesystem::path> panel_files,
                   std::function<panel_reading()> read_again, bool poll = false,
                   std::chrono::milliseconds settle = reload_settle);
    ~panel_follower();  // stops
    panel_follower(const panel_follower&) = delete;
    panel_follower& operator=(const panel_follower&) = delete;

    // Why the files are polled, "" while the system tells of changes.
    const std::string& polling_reason() const {
        return watch_.polling_reason();
    }
    // Checks each module reloaded from now on with `checker` (gau-check.exe).
    void check_on_reload(const std::filesystem::path& checker);
    // Begins watching the files the panel was made from (polling_reason()
    // is known from then on); start() follows their changes.
    void watch_files();
    // Follows the changes from a thread of its own until stop().
    void start();
    void stop();
    // Applies the changes of `files` between frames, as the watch does; a
    // line for each on standard error.
    void apply(const std::vector<std::filesystem::path>& files);
    // Reads the panel file again as a change of it would (any thread but
    // the frame loop's); what the page's note says of it, nothing when the
    // panel was not read from a panel file.
    std::optional<std::string> read_panel_again();

private:
    // What to watch: the files read, each module's NAME.bitmaps/ folder,
    // and the folders where a module found nowhere would be; on the frame
    // loop.
    std::vector<std::filesystem::path> watched();

    panel& model_;
    panel_server& server_;
    std::vector<std::filesystem::path> panel_files_;
    std::function<panel_reading()> read_again_;
    bool clean_reading_;  // the running layout's panel file had no line that could not be read
    std::vector<std::filesystem::path> bitmaps_;  // the modules' NAME.bitmaps/ watched; frame loop only
    std::vector<std::filesystem::path>
        search_folders_;  // where missing modules would arrive; frame loop only
    gauge_files::file_watch watch_;
    std::unique_ptr<module_checker> checker_;
    bool watching_ = false;
    // What to watch after a change applied, taken up by the watching thread
    // alone (apply runs on others too).
    std::mutex next_mutex_;
    std::optional<std::vector<std::filesystem::path>> watch_next_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace gauge_panel
