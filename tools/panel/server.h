// The panel served to a browser: a steady frame loop that runs the panel,
// and an HTTP server on one address for the page, its frames (Server-Sent
// Events carrying each changed window as a PNG), the host variables, clicks
// and scenario playback.
//
//   GET  /                     the page (and /panel.js, /panel.css)
//   GET  /api/panel            layout, gauges, zones, variables, problems (JSON)
//   GET  /api/state            frame number, variable values, host state,
//                              problems, each gauge stopped or not (JSON)
//   GET  /api/events           Server-Sent Events: one "frame" event per frame
//   GET  /api/frame.png?window=NN   the latest picture of a window
//   POST /api/variable  token=T&value=V    V a number, nan or inf
//   POST /api/click     window=NN&x=X&y=Y  window pixels
//   POST /api/scenario  action=play|pause|restart
//   POST /api/light     light=day|night|night-lit  drawn so from the next frame
//   POST /api/arrange   gauge=I&x=X&y=Y&width=W&height=H  a gauge placed anew
//                       (window units), its line as it would be saved
//   POST /api/add-gauge window=NN&module=M&gauge=G&x=X&y=Y  a gauge added
//   POST /api/remove-gauge gauge=I   an added gauge taken away (undo)
//   POST /api/window-size window=NN&width=W&height=H  size_mm
//   POST /api/window-place window=NN&x&y&width&height  window_pos and
//                       window_size, fractions of the screen
//   GET  /api/modules   every module of the folders searched, with its gauge
//   POST /api/save      file=PATH  the panel file written back with what
//                       arranging changed; PATH must be the panel file's
//                       own (as /api/panel names it), else 403
//   POST /api/read-again file=PATH  the panel file read again, as a
//                       change of it is followed (also with --no-reload):
//                       what the page's note says of it
//
// A bad request gets a 4xx answer whose body is one line saying why; it
// changes nothing. The page's files are compiled in: no request reads a
// file. The server acts only for its own page (see http_server.h): a
// request naming another host, and a POST or event stream from another
// site's page, get 403.
//
// Only the frame loop's thread calls into the modules: the frames, and the
// clicks, places, gauges added and removed, which it runs as they come,
// between frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "panel.h"

namespace gauge_panel {

class server_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A scenario to play: the values it gives at a time, and how long it runs.
struct playback {
    std::string name;
    double duration = 0;
    std::function<std::vector<std::pair<ID32, double>>(double seconds)> values_at;
};

// A number as the page and the command line give it: decimal, or nan, inf,
// -inf (any case); nothing else, no space around it.
std::optional<double> parse_number(std::string_view text);

class panel_server {
public:
    // `rate`: frames per second. With a scenario, playback starts at once.
    panel_server(panel& model, double rate, std::optional<playback> scenario);
    ~panel_server();  // stops
    panel_server(const panel_server&) = delete;
    panel_server& operator=(const panel_server&) = delete;

    // Binds to `address`, port `port` (0: a free one); returns the port.
    // Throws server_error with one line when it cannot.
    int bind(const std::string& address, int port);
    // One more name the page may be reached by (NAME or NAME:PORT), beyond
    // 127.0.0.1, localhost, [::1] and the bound address; before start().
    void allow_host(const std::string& name);
    // Saving the panel file off (--read-only): /api/save is refused.
    void read_only(bool off);
    // What /api/read-again calls, before start(): reads the panel file
    // again and says what was read; nothing when the panel has stopped.
    void on_read_again(std::function<std::optional<std::string>()> read_again);

    // Starts the frame loop and answers requests, each connection on a
    // thread of its own. `on_frame_thread`, when given, runs on the frame
    // loop's thread before its first frame (it must not throw).
    void start(std::function<void()> on_frame_thread = {});
    // Stops answering and ends the frame loop; returns when both are done.
    void stop();

    // Runs `work` on the frame loop between two frames, with the panel to
    // itself (a reload of modules or of the layout); returns once it has
    // run, false when the loop has stopped or did not take it up.
    bool between_frames(std::function<void()> work);

    // The scenario time and whether it plays (for tests and recording).
    double scenario_time() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace gauge_panel
