/*
 * Runs the panel at a fixed rate and serves it to browsers over HTTP. One frame thread steps the
 * model, encodes the pictures that changed and publishes a finished frame; each event stream waits
 * for a newer one and sends what its client lacks. Some requests use the model under the mutex on
 * their own thread, while those known to call into modules are queued as tasks that the frame
 * thread runs between frames. So a thread must not wait for such a task while it holds that mutex.
 * Stopping drops the tasks still queued and wakes the waiting clients.
 */
#include "server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "host/mouse_flags.h"
#include "host_answers.h"
#include "http_server.h"
#include "json.h"
#include "tools/common/number_text.h"
#include "tools/common/png.h"
#include "web_assets.h"
#include "window_pictures.h"

namespace gauge_panel {
namespace {

using clock_type = std::chrono::steady_clock;

// None stands for text that is no whole number as well as for a number outside low..high, both
// ends included, so callers need one test. With 320 and 16384, "320" passes while "319" and "wide"
// do not.
std::optional<long long> parse_whole(std::string_view text, long long low, long long high) {
    long long value = 0;
    if (!gauge_text::parse_number(text, value) || value < low || value > high) return std::nullopt;
    return value;
}

// One frame as the clients see it, not changed once published: latest is pointed at a new one
// instead, so a slow client can go on reading an old frame without holding a lock. Layout, windows
// and state are put together under one hold of the mutex and belong to the same reading.
struct published_frame {
    std::uint64_t frame = 0;
    std::uint64_t generation = 0;  // the panel's reading the frame shows
    std::string layout;            // JSON, as /api/panel gives it, of that reading
    std::vector<encoded_window> windows;
    std::string state;  // JSON
};

// The one form of a log entry, shared by the event stream and the answer to a click, so that the
// page can read both alike.
void write_log_entry(json::writer& json, const log_entry& entry) {
    json.begin_object()
        .field("seq", entry.sequence)
        .field("frame", entry.frame)
        .field("gauge", entry.gauge)
        .field("call", entry.call)
        .field("id", entry.id)
        .field("value", entry.value)
        .field("note", entry.note)
        .end_object();
}

// Why a gauge was stopped, null while it runs.
void write_stopped(json::writer& json, const placed_gauge& gauge) {
    // Writes its own key, so the caller must be inside an open object; write_verdict and
    // write_zones do the same. write_box and write_problems write a bare value instead and need
    // the key written before them.
    json.key("stopped");
    if (gauge.stopped.empty())
        json.null();
    else
        json.value(gauge.stopped);
}

// What gau-check said of the gauge's module since it was reloaded; null
// when it was not checked.
void write_verdict(json::writer& json, const panel& model, const placed_gauge& gauge) {
    json.key("verdict");
    // A gauge with no file has no module to look a verdict up by.
    const module_verdict* verdict = gauge.file.empty() ? nullptr : model.verdict(gauge.file);
    if (verdict)
        json.begin_object()
            .field("state", verdict_name(verdict->state))
            .field("summary", verdict->summary)
            .field("text", verdict->text)
            .field("when", verdict->when)
            .end_object();
    else
        json.null();
}

void write_box(json::writer& json, const PIXBOX& box) {
    json.begin_object()
        .field("x", box.x)
        .field("y", box.y)
        .field("width", box.width)
        .field("height", box.height)
        .end_object();
}

// A gauge's click zones, in window pixels and in face pixels.
void write_zones(json::writer& json, const placed_gauge& gauge) {
    json.key("zones").begin_array();
    for (const zone& z : gauge.zones) {
        json.begin_object().key("box");
        write_box(json, z.box);
        json.key("face_box");
        write_box(json, z.face_box);
        json.field("cursor", cursor_name(z.cursor)).field("mouse_flags", z.mouse_flags);
        // Each flag it takes, alone, by the host's name where the bench
        // knows it, as a number otherwise.
        json.key("takes").begin_array();
        // One entry for each flag in the mask: a zone that takes two flags gives two entries, each
        // with its own number and name.
        for (const FLAGS32 flag : gauge_host::mouse_flag_bits(z.mouse_flags))
            json.begin_object()
                .field("flags", flag)
                .field("name", gauge_host::mouse_flags_text(flag))
                .end_object();
        json.end_array().end_object();
    }
    json.end_array();
}

// The panel's problems, or its notes, as text.
void write_problems(json::writer& json, const std::vector<problem>& problems, bool notes) {
    // The model keeps both kinds in one list; notes picks which of them is written.
    json.begin_array();
    for (const problem& p : problems)
        if (p.note == notes) json.value(p.text());
    json.end_array();
}

http::response refuse(int status, const std::string& reason) {
    return http::response::text(status, reason);
}

// no_store is for answers that can differ from one request to the next, which a browser must not
// repeat from its cache.
http::response json_answer(std::string body, bool no_store = false) {
    http::response answer{.content_type = "application/json", .body = std::move(body)};
    if (no_store) answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
}

// A request the frame loop answers: it runs there, between frames, the only
// thread that calls into the modules.
struct frame_task {
    std::function<http::response()> work;
    std::mutex mutex;
    std::condition_variable finished;
    // queued goes to running or to dropped, and running goes to done; the last two are final. The
    // moves are made under the task's mutex, so the loop and a request that gives up cannot both
    // claim the task.
    enum class stage { queued, running, done, dropped } at = stage::queued;
    // Written before the stage becomes done, and read by the request only after that.
    http::response outcome;
};

// How long a request waits for the frame loop to take it up.
constexpr auto frame_task_wait = std::chrono::seconds(20);

}  // namespace

std::optional<double> parse_number(std::string_view text) {
    // The page's boxes take one leading '+' as well.
    if (text.starts_with('+')) text.remove_prefix(1);
    // nan and inf can pass here. A caller that cannot use them has to test for them itself, as
    // /api/window-place does with isfinite.
    double value = 0;
    if (!gauge_text::parse_number(text, value)) return std::nullopt;
    return value;
}

// Three locks besides those of the tasks: mutex for the model and the playback, frame_mutex for
// latest, work_mutex for the queue. publish_locked takes frame_mutex while mutex is held, so mutex
// must not be taken under frame_mutex, or two threads could block each other. Methods ending in
// _locked expect mutex to be held already; it is not recursive, so they cannot take it themselves.
struct panel_server::impl {
    // playing is set from the member, as the parameter of the same name has been moved from by
    // then. This needs scenario to be declared before playing.
    impl(panel& model, double rate, std::optional<playback> scenario)
        : model(model), rate(rate), scenario(std::move(scenario)), playing(this->scenario.has_value()) {
        routes();
        std::lock_guard lock(mutex);
        // A first frame is published before the server can be started, so latest is not null when
        // a request comes; /api/frame.png uses it without a test.
        publish_locked();
    }

    panel& model;
    // Frames a second, and so also the step of the scenario's clock. It is divided by and must be
    // above zero.
    const double rate;
    const std::optional<playback> scenario;

    // Guards the panel and the playback state.
    mutable std::mutex mutex;
    bool read_only = false;
    // Reads the panel file again (the page's "Read it again"); set before start().
    std::function<std::optional<std::string>()> read_again;
    bool playing;
    double scenario_seconds = 0;

    // The latest frame, for every client.
    std::mutex frame_mutex;
    std::condition_variable frame_ready;
    std::shared_ptr<const published_frame> latest;
    std::vector<encoded_window> encoded;   // frame loop only
    std::uint64_t encoded_generation = 0;  // the reading `encoded` shows; frame loop only
    std::string layout_now;                // its layout JSON; frame loop only
    worker_pool encoders;                  // the windows' pictures encoded side by side

    // Requests for the frame loop; under `work_mutex`.
    std::mutex work_mutex;
    std::condition_variable work_ready;
    std::deque<std::shared_ptr<frame_task>> tasks;
    // Set under work_mutex once the loop has made its last frame, so that a later request is
    // refused at once and not queued for a loop that will not look again.
    bool loop_ended = false;

    std::atomic<bool> stopping{false};
    bool short_of_memory = false;  // the last frame could not be made; on the frame loop
    http::server web;
    std::thread frame_thread;

    // Scenario values for this frame, then the frame; under `mutex`.
    void step_locked() {
        // The values for the current time are set before the clock moves on. At rate 2 with a
        // duration of 1 second the frames show 0, 0.5 and 1.0: min holds the clock at 1.0, and the
        // third frame, finding it at the end, clears playing.
        if (scenario && playing) {
            for (const auto& [token, value] : scenario->values_at(scenario_seconds))
                model.set_scenario_value(token, value);
            // The frame at the scenario's end shows its last values, then it stops.
            if (scenario_seconds >= scenario->duration)
                playing = false;
            else
                scenario_seconds = std::min(scenario_seconds + 1.0 / rate, scenario->duration);
        }
        model.frame();
    }

    // Sent with each published frame, and also the answer to /api/state, /api/scenario and
    // /api/light, so a page that changes something sees the result without waiting for the next
    // event.
    std::string state_locked() const {
        std::string out;
        json::writer json(out);
        json.begin_object()
            .field("frame", model.frame_number())
            .field("light", gauge_render::lighting_name(model.lighting()))
            .key("variables")
            .begin_object();
        // Keyed by the token written as text, since a JSON key is a string.
        for (const host_variable& variable : model.variables())
            json.field(std::to_string(variable.token), model.variable(variable.token));
        json.end_object().key("host").begin_object().key("variables").begin_object();
        for (const ID32 token : answered_tokens()) json.field(std::to_string(token), model.variable(token));
        json.end_object().key("settings").begin_object();
        for (const auto& [name, value] : model.host().settings) json.field(name, value);
        json.end_object().field("key_events", model.host().key_events).end_object().key("scenario");
        if (scenario)
            json.begin_object()
                .field("playing", playing)
                .field("time", scenario_seconds)
                .field("duration", scenario->duration)
                .end_object();
        else
            json.null();
        // What has gone wrong so far, and each gauge as it is now: a gauge
        // stops while the panel runs.
        json.key("problems");
        // Faults only; the notes go with the layout.
        write_problems(json, model.problems(), false);
        json.key("gauges").begin_array();
        for (std::size_t index = 0; index < model.gauges().size(); ++index) {
            json.begin_object().field("index", index);
            write_stopped(json, model.gauges()[index]);
            write_verdict(json, model, model.gauges()[index]);
            json.end_object();
        }
        json.end_array().key("generation").value(model.generation()).key("reload");
        // What was read again last, for the page's note.
        if (const auto& note = model.last_reload())
            json.begin_object()
                .field("frame", note->frame)
                .field("file", note->file)
                .field("what", note->what)
                .field("when", note->when)
                .end_object();
        else
            json.null();
        json.end_object();
        return out;
    }

    // Encodes the windows whose pictures changed and hands the frame to the
    // clients; under `mutex`.
    void publish_locked() {
        auto frame = std::make_shared<published_frame>();
        frame->frame = model.frame_number();
        frame->state = state_locked();
        // A new reading of the panel starts its windows' pictures afresh.
        if (layout_now.empty() || encoded_generation != model.generation()) {
            // Pictures of the old reading must not serve as the base for patches, as a place in
            // the list may now belong to another window. event_for makes the same break for each
            // client by comparing generations.
            encoded.clear();
            encoded_generation = model.generation();
            layout_now = layout_json_locked();
        }
        frame->generation = encoded_generation;
        frame->layout = layout_now;
        update_all(encoded, model.windows(), encoders);
        // A copy, so that the next update can change encoded while clients are still reading this
        // frame.
        frame->windows = encoded;
        {
            std::lock_guard lock(frame_mutex);
            latest = std::move(frame);
        }
        // Told after frame_mutex is released, so that a woken client does not find it still held.
        frame_ready.notify_all();
    }

    // The frames, and between them the requests that call into the
    // modules, each as soon as it comes.
    void frame_loop(const std::function<void()>& on_frame_thread) {
        // Runs once, on this thread, ahead of the loop's first task or frame, for whatever has to
        // be done on the thread itself.
        if (on_frame_thread) on_frame_thread();
        const auto period =
            std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(1.0 / rate));
        auto next = clock_type::now();
        std::deque<std::shared_ptr<frame_task>> taken;
        for (;;) {
            {
                std::unique_lock lock(work_mutex);
                // Sleeps until the next frame is due, or less when a task comes or the server
                // stops. next starts as the present time, so the first frame is made without a
                // wait. The test in the predicate sends a wake-up with nothing to do back to
                // sleep.
                work_ready.wait_until(lock, next, [this] { return stopping || !tasks.empty(); });
                if (stopping) break;
                // The whole queue is taken in one go and run without work_mutex, so that requests
                // can still be queued while module code runs.
                taken.swap(tasks);
            }
            for (const auto& task : taken) run(*task);
            taken.clear();
            // Woken early by a task: back to waiting for the same next, so that requests do not
            // add frames or shift them.
            if (clock_type::now() < next) continue;
            {
                std::lock_guard lock(mutex);
                try {
                    step_locked();
                    publish_locked();
                    // Only a frame made and published whole clears this, after which a new
                    // shortage is reported again.
                    short_of_memory = false;
                } catch (const std::bad_alloc&) {
                    // The frame is not sent; the next is tried. Said once
                    // for each run of frames that could not be made.
                    if (!short_of_memory) {
                        const problem said{
                            model.source_path().empty() ? "gauge-panel" : utf8_text(model.source_path()), 0,
                            "out of memory while making frame " + std::to_string(model.frame_number()) +
                                " and its pictures for the page; the page is sent the next frame that can be "
                                "made"};
                        model.add_note(said);
                        std::cerr << "gauge-panel: " << said.text() << std::endl;
                    }
                    short_of_memory = true;
                }
            }
            // The due times keep their spacing unless the loop falls behind. With a period of 50
            // ms, a frame due at 100 and finished at 220 would leave next at 150; it becomes 220,
            // so one frame follows at once and the later ones are counted from there.
            next += period;
            const auto now = clock_type::now();
            if (next < now) next = now;  // late: no catching up in a burst
        }
        {
            // From here on_frame_thread refuses new work, so what is swapped out is the last there
            // will be. Those requests are told now and need not wait out frame_task_wait.
            std::lock_guard lock(work_mutex);
            loop_ended = true;
            taken.swap(tasks);
        }
        for (const auto& task : taken) {
            {
                std::lock_guard lock(task->mutex);
                if (task->at == frame_task::stage::queued) task->at = frame_task::stage::dropped;
            }
            task->finished.notify_all();
        }
    }

    // Takes the task's mutex twice, briefly, and not while the work runs, so that a request whose
    // time runs out meanwhile can look at the stage and see that the work has begun.
    void run(frame_task& task) {
        {
            std::lock_guard lock(task.mutex);
            if (task.at != frame_task::stage::queued) return;  // its request gave up
            task.at = frame_task::stage::running;
        }
        http::response outcome;
        try {
            std::lock_guard lock(mutex);
            outcome = task.work();
        } catch (const std::exception& failure) {
            // An exception that left the thread would end the program, so one derived from
            // std::exception becomes the request's answer; between_frames turns that into false.
            outcome = refuse(500, std::string("internal error: ") + failure.what());
        }
        {
            std::lock_guard lock(task.mutex);
            task.outcome = std::move(outcome);
            task.at = frame_task::stage::done;
        }
        task.finished.notify_all();
    }

    // Runs `work` on the frame loop, under `mutex`, and gives its answer;
    // 503 when the loop has stopped or does not take it up in time.
    http::response on_frame_thread(std::function<http::response()> work) {
        // Shared, since the queue can still hold the task after its request has given up. This
        // must not be called from the frame loop, nor with mutex held: the work needs both, and
        // the call would be waiting for itself.
        auto task = std::make_shared<frame_task>();
        task->work = std::move(work);
        {
            std::lock_guard lock(work_mutex);
            // Tested under work_mutex, which stop and the end of the loop also hold when they set
            // these, so a task is either refused here or still found in the queue by the loop.
            if (stopping || loop_ended) return refuse(503, "the panel has stopped");
            tasks.push_back(task);
        }
        work_ready.notify_all();
        using stage = frame_task::stage;
        std::unique_lock lock(task->mutex);
        if (!task->finished.wait_for(lock, frame_task_wait,
                                     [&] { return task->at == stage::done || task->at == stage::dropped; })) {
            // Not begun yet: marking it dropped under its mutex makes run skip it, so the work is
            // not called after its caller has gone.
            if (task->at == stage::queued) {
                task->at = stage::dropped;
                return refuse(503, "the panel's frame loop did not take the request in time");
            }
            // No time limit here: the work may already have changed the model, and an answer
            // saying that it was not taken up would be untrue. Waiting also keeps alive what the
            // work refers to in its caller.
            task->finished.wait(lock, [&] { return task->at == stage::done; });  // it has begun
        }
        if (task->at == stage::dropped) return refuse(503, "the panel has stopped");
        return std::move(task->outcome);
    }

    std::shared_ptr<const published_frame> wait_for_frame(std::uint64_t after) {
        std::unique_lock lock(frame_mutex);
        // Gives the newest frame and not the one right after the number given, so a slow client
        // skips frames. After a second without news it returns whatever there is, and the caller
        // has to compare the frame number itself.
        frame_ready.wait_for(lock, std::chrono::seconds(1),
                             [&] { return stopping.load() || (latest && latest->frame > after); });
        return latest;
    }

    std::string layout_json() const {
        std::lock_guard lock(mutex);
        return layout_json_locked();
    }

    // The description of the whole panel for the page. layout_json takes the mutex for /api/panel;
    // publish_locked calls this with the mutex already held.
    std::string layout_json_locked() const {
        std::string out;
        json::writer json(out);
        json.begin_object()
            .field("rate", rate)
            .field("file", utf8_text(model.source_path()))
            .field("saving", !read_only && !model.source_path().empty())
            .field("light", gauge_render::lighting_name(model.lighting()))
            .field("generation", model.generation())
            .key("windows")
            .begin_array();
        for (const panel_window& window : model.windows()) {
            const window_layout& given = window.given;
            json.begin_object()
                .field("number", window.number)
                .field("kind", given.kind == surface_kind::window ? "window" : "surface")
                .field("section", given.section)
                .field("title", window.title)
                .field("width", window.width)
                .field("height", window.height)
                .field("units_width", window.units_width)
                .field("units_height", window.units_height)
                .field("visible", given.visible)
                .field("zorder", given.zorder)
                .field("texture", given.texture)
                .field("ident", given.ident)
                .field("see_through", window.see_through)
                .key("background_color");
            if (given.background_colour)
                json.begin_array()
                    .value(given.background_colour->r)
                    .value(given.background_colour->g)
                    .value(given.background_colour->b)
                    .end_array();
            else
                json.null();
            json.key("gauges").begin_array();
            // Each index is a gauge's place in model.gauges(), the number that /api/arrange and
            // /api/remove-gauge take as their gauge parameter.
            for (const std::size_t index : window.gauges) {
                const placed_gauge& gauge = model.gauges()[index];
                json.begin_object()
                    .field("index", index)
                    .field("key", gauge.placement.key)
                    .field("line", gauge.placement.line)
                    .field("module", gauge.placement.module)
                    .field("gauge", gauge.placement.gauge)
                    .field("parameter", gauge.placement.parameter)
                    .key("box");
                write_box(json, gauge.box);
                json.key("placed");
                write_box(json, gauge.placed);
                json.field("face_width", gauge.face_width)
                    .field("face_height", gauge.face_height)
                    .field("tooltip", gauge.tooltip);
                write_stopped(json, gauge);
                json.field("not_run", gauge.not_run).field("line", line_of(index));
                write_zones(json, gauge);
                json.end_object();
            }
            json.end_array().end_object();
        }
        json.end_array().key("problems");
        write_problems(json, model.problems(), false);
        json.key("notes");
        write_problems(json, model.problems(), true);
        json.key("variables").begin_array();
        for (const host_variable& variable : model.variables()) {
            json.begin_object()
                .field("token", variable.token)
                .field("meaning", variable.meaning)
                .field("unit", variable.unit)
                .key("readers")
                .begin_array();
            for (const std::string& reader : variable.readers) json.value(reader);
            json.end_array()
                .field("module_variable", variable.module_variable)
                .field("low", variable.low)
                .field("high", variable.high)
                .end_object();
        }
        // What the bench answers to key events (host_answers.h), each event
        // by its facts' meaning.
        json.end_array().key("host_answers").begin_array();
        for (const host_answer& answer : host_answers()) {
            json.begin_object()
                .field("event", answer.event)
                .field("meaning", key_event_meaning("", answer.event))
                .field("answer", answer_text(answer));
            // An answer concerns either a named setting or a variable; which of the two keys is
            // present tells the page which it is.
            if (answer.setting != nullptr)
                json.field("setting", answer.setting);
            else
                json.field("token", answer.token);
            json.end_object();
        }
        json.end_array().key("scenario");
        if (scenario)
            json.begin_object()
                .field("name", scenario->name)
                .field("duration", scenario->duration)
                .end_object();
        else
            json.null();
        json.end_object();
        return out;
    }

    // What the next event for one client holds: the windows it has not
    // seen at their latest version, the state, the log entries since its
    // last.
    struct client {
        std::uint64_t frame = 0;
        std::uint64_t generation = 0;
        // By place in the frame's window list, not by window number; filled with 0 for windows not
        // sent yet.
        std::vector<std::uint64_t> versions;
        std::uint64_t log_sequence = 0;
        bool first = true;
    };

    std::string event_for(client& c, const published_frame& frame) {
        // The form of server-sent events: an event line, a data line, and a blank line that ends
        // the event. The JSON must hold no raw line break, or the data would be cut off there.
        std::string out = "event: frame\ndata: ";
        json::writer json(out);
        json.begin_object().field("frame", frame.frame).field("generation", frame.generation);
        // The layout of a new reading of the panel comes first, then its
        // windows' whole pictures (and with the first event: a page may have
        // asked for /api/panel before the reading changed).
        const bool new_reading = c.first || c.generation != frame.generation;
        if (new_reading) {
            // Put in as it is: the frame's layout and state are finished JSON already, and writing
            // them as values would turn them into quoted strings.
            json.key("layout").raw(frame.layout);
            c.versions.clear();
            c.generation = frame.generation;
        }
        json.key("windows").begin_array();
        c.versions.resize(frame.windows.size(), 0);
        for (std::size_t w = 0; w < frame.windows.size(); ++w) {
            const encoded_window& e = frame.windows[w];
            if (!new_reading && c.versions[w] == e.version) continue;
            // The patch when the client holds the version it applies to;
            // otherwise the whole picture.
            json.begin_object().field("number", e.number).key("parts").begin_array();
            auto part = [&json](int x, int y, const std::string& png) {
                json.begin_object().field("x", x).field("y", y).field("png", png).end_object();
            };
            // A patch fits one version only. With a window at version 5 and a patch from 4, a
            // client at 4 gets the parts, one at 3, having skipped a frame, gets the whole
            // picture, and one at 5 was passed over above. After a new reading the stored versions
            // are all 0 and say nothing about what the client holds, hence the test of
            // new_reading.
            const bool patched = !new_reading && e.patch && c.versions[w] == e.patch->from_version;
            if (patched)
                for (const window_patch::part& p : e.patch->parts) part(p.box.x, p.box.y, p.png_base64);
            else
                part(0, 0, e.whole->png_base64());
            // The whole picture, whose size may be new (a window resized).
            json.end_array().field("whole", !patched).end_object();
            c.versions[w] = e.version;
        }
        json.end_array().key("state").raw(frame.state).key("log").begin_array();
        std::vector<log_entry> entries;
        {
            std::lock_guard lock(mutex);
            // Taken from the model now and not from the frame, so it can hold entries made after
            // this frame; log_sequence keeps them from being sent again with the next one.
            entries = model.log_since(c.log_sequence);
        }
        // A client that comes late sees the latest part of the log.
        constexpr std::size_t first_event_entries = 400;
        // With 1000 entries waiting at the first event, 600 are skipped and the latest 400 sent;
        // later events send all they find. log_sequence moves to the last entry either way, so
        // those skipped do not follow later.
        const std::size_t skip =
            c.first && entries.size() > first_event_entries ? entries.size() - first_event_entries : 0;
        for (std::size_t i = skip; i < entries.size(); ++i) write_log_entry(json, entries[i]);
        if (!entries.empty()) c.log_sequence = entries.back().sequence;
        json.end_array().end_object();
        out += "\n\n";
        c.frame = frame.frame;
        c.first = false;
        return out;
    }

    void routes() {
        for (const web_asset& asset : web_assets()) {
            // The handler keeps this pointer for as long as the route exists, so the assets that
            // web_assets() gives must outlive the server.
            const web_asset* a = &asset;
            web.route("GET", a->path, [a](const http::request&) {
                return http::response{.content_type = a->content_type,
                                      .body = std::string(reinterpret_cast<const char*>(a->data), a->size),
                                      .headers = {{"Cache-Control", "no-store"}}};
            });
        }
        web.route("GET", "/api/panel",
                  [this](const http::request&) { return json_answer(layout_json(), true); });
        web.route("GET", "/api/state", [this](const http::request&) {
            std::lock_guard lock(mutex);
            return json_answer(state_locked(), true);
        });
        web.route("GET", "/api/screen", [this](const http::request& req) {
            const auto width = parse_whole(req.param("width"), 320, 16384);
            const auto height = parse_whole(req.param("height"), 200, 16384);
            if (!width || !height)
                return refuse(400,
                              "a screen wants width from 320 to 16384 and height from 200 to 16384 pixels");
            std::string out;
            json::writer json(out);
            json.begin_object().field("width", *width).field("height", *height).key("windows").begin_array();
            {
                std::lock_guard lock(mutex);
                for (const screen_place& place :
                     place_on_screen(model.windows(), static_cast<int>(*width), static_cast<int>(*height))) {
                    // place.window is an index into the window list, while the page is given the
                    // window's own number.
                    json.begin_object().field("number", model.windows()[place.window].number).key("box");
                    write_box(json, place.box);
                    json.field("zorder", place.zorder).field("visible", place.visible).end_object();
                }
            }
            json.end_array().end_object();
            return json_answer(out, true);
        });
        web.route("GET", "/api/frame.png", [this](const http::request& req) {
            const auto number = parse_whole(req.param("window"), 0, 2 * surface_numbers - 1);
            if (!number) return refuse(400, "window wants a window number");
            std::shared_ptr<const published_frame> frame;
            {
                // Held just long enough to take a share in the frame. The PNG bytes are fetched
                // without the lock, so the frame loop can publish meanwhile.
                std::lock_guard lock(frame_mutex);
                frame = latest;
            }
            for (const encoded_window& e : frame->windows)
                if (e.number == *number)
                    return http::response{.content_type = "image/png",
                                          .body = e.whole->png(),
                                          .headers = {{"Cache-Control", "no-store"},
                                                      {"X-Frame-Number", std::to_string(frame->frame)}}};
            return refuse(404, "no window " + std::to_string(*number));
        });
        web.stream("/api/events", [this](const http::request&) {
            // Lives as long as the stream's next function and records what this one page has been
            // sent, so each page gets its own differences.
            auto c = std::make_shared<client>();
            http::stream_response events{
                .head = {.content_type = "text/event-stream", .headers = {{"Cache-Control", "no-store"}}}};
            events.next = [this, c]() -> std::optional<std::string> {
                const auto frame = wait_for_frame(c->frame);
                if (stopping) return std::nullopt;
                // Without a newer frame a line beginning with a colon is sent, which event streams
                // treat as a comment. It keeps the connection in use, so that a client that has
                // gone can be noticed when writing fails.
                return frame && frame->frame > c->frame ? event_for(*c, *frame) : ": waiting\n\n";
            };
            return events;
        });
        web.route("POST", "/api/variable", [this](const http::request& req) {
            const auto token = parse_whole(req.param("token"), 1, 0xFFFFFFFFLL);
            if (!token) return refuse(400, "token wants a whole number from 1 to 4294967295");
            const std::string& text = req.param("value");
            const auto value = parse_number(text);
            if (!value)
                return refuse(400, "value '" + text.substr(0, 40) + "' is not a number (nan and inf are)");
            std::lock_guard lock(mutex);
            try {
                model.set_variable(static_cast<ID32>(*token), *value);
            } catch (const request_error& error) {
                // Caught here so that the status the model chose is sent. The handlers on the
                // frame loop do the same themselves, as run knows only 500.
                return refuse(error.status(), error.what());
            }
            // The frame the panel was at when the value was set; pictures made with it come with a
            // later frame.
            return json_answer("{\"frame\":" + std::to_string(model.frame_number()) + "}");
        });
        web.route("POST", "/api/click", [this](const http::request& req) {
            const auto window = parse_whole(req.param("window"), 0, 2 * surface_numbers - 1);
            const auto x = parse_whole(req.param("x"), -100000, 100000);
            const auto y = parse_whole(req.param("y"), -100000, 100000);
            if (!window || !x || !y) return refuse(400, "a click wants window, x and y as whole numbers");
            // Without flags the zone is clicked with those it declares.
            std::optional<FLAGS32> flags;
            if (!req.param("flags").empty()) {
                FLAGS32 given = 0;
                if (!gauge_host::parse_mouse_flags(req.param("flags"), given))
                    return refuse(400, "flags wants mouse flags, a whole number from 1 to 0xFFFFFFFF");
                flags = given;
            }
            // The parameters are checked before this, on the request's own thread, so that a bad
            // request takes no time from the frame loop. The lambda holds copies, not references
            // to the request.
            return on_frame_thread([this, w = static_cast<int>(*window), x = static_cast<int>(*x),
                                    y = static_cast<int>(*y), flags] { return click(w, x, y, flags); });
        });
        web.route("POST", "/api/scenario", [this](const http::request& req) {
            const std::string& action = req.param("action");
            if (action != "play" && action != "pause" && action != "restart")
                return refuse(400, "action wants play, pause or restart");
            std::lock_guard lock(mutex);
            if (!scenario) return refuse(409, "no scenario is loaded (start with --scenario FILE)");
            // Both restart and play leave it running. Play at the end, 30 of 30 seconds, begins
            // again at 0, while play after a pause at 12 goes on from 12; pause leaves the clock
            // where it is.
            if (action == "restart") scenario_seconds = 0;
            if (action == "play" && scenario_seconds >= scenario->duration) scenario_seconds = 0;
            playing = action != "pause";
            return json_answer(state_locked());
        });
        web.route("POST", "/api/arrange", [this](const http::request& req) {
            const auto index = parse_whole(req.param("gauge"), 0, 1000000);
            const auto x = parse_whole(req.param("x"), -max_panel_extent, max_panel_extent);
            const auto y = parse_whole(req.param("y"), -max_panel_extent, max_panel_extent);
            const auto width = parse_whole(req.param("width"), 1, max_panel_extent);
            const auto height = parse_whole(req.param("height"), 1, max_panel_extent);
            if (!index || !x || !y || !width || !height)
                return refuse(400, "a place wants gauge, x and y (whole numbers from " +
                                       std::to_string(-max_panel_extent) + " to " +
                                       std::to_string(max_panel_extent) + "), width and height (from 1 to " +
                                       std::to_string(max_panel_extent) + ")");
            // A gauge placed onto its window or wholly off it is started or
            // ended, which calls into its module: on the frame loop.
            return on_frame_thread([=, this] {
                try {
                    model.arrange(static_cast<std::size_t>(*index),
                                  {static_cast<int>(*x), static_cast<int>(*y), static_cast<int>(*width),
                                   static_cast<int>(*height)});
                } catch (const request_error& error) {
                    return refuse(error.status(), error.what());
                }
                return json_answer(gauge_json(static_cast<std::size_t>(*index)));
            });
        });
        web.route("POST", "/api/add-gauge", [this](const http::request& req) {
            const auto window = parse_whole(req.param("window"), 0, 2 * surface_numbers - 1);
            const auto x = parse_whole(req.param("x"), -max_panel_extent, max_panel_extent);
            const auto y = parse_whole(req.param("y"), -max_panel_extent, max_panel_extent);
            const std::string& module = req.param("module");
            const std::string& gauge = req.param("gauge");
            if (!window || !x || !y || module.empty() || gauge.empty() || module.size() > 260 ||
                gauge.size() > 260)
                return refuse(400, "a gauge added wants window, module, gauge, x and y");
            // Loading and starting it calls into its module: on the frame loop.
            return on_frame_thread([=, this] {
                try {
                    const std::size_t index = model.add_gauge(static_cast<int>(*window), module, gauge,
                                                              static_cast<int>(*x), static_cast<int>(*y));
                    return json_answer(gauge_json(index));
                } catch (const request_error& error) {
                    return refuse(error.status(), error.what());
                }
            });
        });
        web.route("POST", "/api/window-size", [this](const http::request& req) {
            const auto window = parse_whole(req.param("window"), 0, 2 * surface_numbers - 1);
            const auto width = parse_whole(req.param("width"), 1, max_panel_extent);
            const auto height = parse_whole(req.param("height"), 1, max_panel_extent);
            if (!window || !width || !height)
                return refuse(400,
                              "a window's size_mm wants window, width and height (whole numbers from 1 to " +
                                  std::to_string(max_panel_extent) + ")");
            std::lock_guard lock(mutex);
            try {
                model.resize_window(static_cast<int>(*window), static_cast<int>(*width),
                                    static_cast<int>(*height));
            } catch (const request_error& error) {
                return refuse(error.status(), error.what());
            }
            // The sizes are read back from the model after the change, not repeated from the
            // request, and the window's gauges go with them, so the page can redraw the window
            // without asking for a new layout.
            const auto found = std::find_if(model.windows().begin(), model.windows().end(),
                                            [&](const panel_window& w) { return w.number == *window; });
            std::string out;
            json::writer json(out);
            json.begin_object()
                .field("window", found->number)
                .field("width", found->width)
                .field("height", found->height)
                .field("units_width", found->units_width)
                .field("units_height", found->units_height)
                .key("gauges")
                .begin_array();
            for (const std::size_t index : found->gauges) json.raw(gauge_json(index));
            json.end_array().end_object();
            return json_answer(out);
        });
        web.route("POST", "/api/window-place", [this](const http::request& req) {
            const auto window = parse_whole(req.param("window"), 0, 2 * surface_numbers - 1);
            std::array<double, 4> numbers{};
            const char* names[] = {"x", "y", "width", "height"};
            for (std::size_t i = 0; i < 4; ++i) {
                const auto value = parse_number(req.param(names[i]));
                // parse_number can let nan and inf through, so they are turned away here before
                // they become part of a window's place.
                if (!value || !std::isfinite(*value))
                    return refuse(400,
                                  "a window's place wants window, and x, y, width and height as fractions of "
                                  "the screen");
                numbers[i] = *value;
            }
            if (!window)
                return refuse(400,
                              "a window's place wants window, and x, y, width and height as fractions of the "
                              "screen");
            std::lock_guard lock(mutex);
            try {
                model.place_window(static_cast<int>(*window), {numbers[0], numbers[1]},
                                   {numbers[2], numbers[3]});
            } catch (const request_error& error) {
                return refuse(error.status(), error.what());
            }
            return json_answer("{\"window\":" + std::to_string(*window) + "}");
        });
        web.route("POST", "/api/remove-gauge", [this](const http::request& req) {
            const auto index = parse_whole(req.param("gauge"), 0, 1000000);
            if (!index) return refuse(400, "gauge wants a gauge's index");
            // Its end calls into its module: on the frame loop.
            return on_frame_thread([this, index = static_cast<std::size_t>(*index)] {
                try {
                    model.remove_added(index);
                } catch (const request_error& error) {
                    return refuse(error.status(), error.what());
                }
                return json_answer("{\"removed\":" + std::to_string(index) + "}");
            });
        });
        web.route("GET", "/api/modules", [this](const http::request&) {
            // Loading each module to learn its gauge: on the frame loop.
            return on_frame_thread([this] {
                std::string out;
                json::writer json(out);
                json.begin_array();
                for (const panel::module_entry& entry : model.available_modules())
                    json.begin_object()
                        .field("module", entry.module)
                        .field("gauge", entry.gauge)
                        .field("face_width", entry.face_width)
                        .field("face_height", entry.face_height)
                        .end_object();
                json.end_array();
                return json_answer(out, true);
            });
        });
        web.route("POST", "/api/save", [this](const http::request& req) {
            // Held to the end, so that no edit can come between comparing the file, collecting the
            // edits and telling the model what was saved. The frames wait for the disk meanwhile.
            std::lock_guard lock(mutex);
            if (read_only) return refuse(403, "saving is off: the panel was started with --read-only");
            const std::filesystem::path& file = model.source_path();
            if (file.empty())
                return refuse(409, "this panel was not read from a panel file: there is none to save");
            // The page has to name the file, and it must be this one; the path that is written
            // comes from the model, not from the request.
            if (req.param("file") != utf8_text(file))
                return refuse(403, "only the panel file this panel read (" + utf8_text(file) + ") is saved");
            // A file grown past what was read has changed: it is not read whole.
            const std::optional<std::string> now = read_bytes(file, model.source_bytes().size());
            if (!now) return refuse(409, utf8_text(file) + " cannot be read any more: nothing was saved");
            if (*now != model.source_bytes())
                return refuse(409,
                              utf8_text(file) +
                                  " changed on disk since it was read: it is not overwritten; read it again");
            const panel_edits edits = model.edits();
            if (edits.empty()) return json_answer("{\"saved\":false}");
            try {
                const std::string bytes = edit_panel_text(*now, edits);
                replace_keeping_backup(file, *now, bytes);
                // Told only once the new file is in place: when making the text or replacing the
                // file throws, the model has not been told of a save, and it can be tried again.
                model.saved(bytes);
            } catch (const save_error& error) {
                return refuse(500, error.what());
            }
            return json_answer("{\"saved\":true}");
        });
        web.route("POST", "/api/read-again", [this](const http::request& req) {
            std::string file;
            {
                // Let go before read_again is called: the follower applies the reading through
                // between_frames, whose work needs this mutex on the frame loop and would not get
                // it.
                std::lock_guard lock(mutex);
                file = utf8_text(model.source_path());
            }
            if (file.empty() || !read_again)
                return refuse(409, "this panel was not read from a panel file: there is none to read again");
            if (req.param("file") != file)
                return refuse(403, "only the panel file this panel read (" + file + ") is read again");
            // The reading is applied between frames, as a change of the file is.
            const std::optional<std::string> what = read_again();
            if (!what) return refuse(503, "the panel has stopped");
            std::string out;
            json::writer json(out);
            json.begin_object().field("what", *what).end_object();
            return json_answer(out);
        });
        web.route("POST", "/api/light", [this](const http::request& req) {
            const auto light = gauge_render::parse_lighting(req.param("light"));
            if (!light) return refuse(400, "light wants day, night or night-lit");
            std::lock_guard lock(mutex);
            model.set_lighting(*light);
            return json_answer(state_locked());
        });
    }

    // A gauge as arranging shows it; under `mutex`.
    std::string gauge_json(std::size_t index) const {
        // The index must be valid; callers pass one that the model has just accepted, returned or
        // listed for a window.
        const placed_gauge& gauge = model.gauges()[index];
        std::string out;
        json::writer json(out);
        json.begin_object()
            .field("index", index)
            .field("window", model.windows()[gauge.window].number)
            .field("key", gauge.placement.key)
            .field("module", gauge.placement.module)
            .field("gauge", gauge.placement.gauge)
            .field("face_width", gauge.face_width)
            .field("face_height", gauge.face_height)
            .key("box");
        write_box(json, gauge.box);
        json.key("placed");
        write_box(json, gauge.placed);
        json.field("line", line_of(index));
        write_zones(json, gauge);
        json.end_object();
        return out;
    }

    // The gauge's line as saving would write it; under `mutex`.
    std::string line_of(std::size_t index) const {
        try {
            return model.line_as_written(index);
        } catch (const save_error& error) {
            // The reason stands in place of the line, so that one gauge whose line cannot be
            // written does not cost the page the rest of the answer.
            return error.what();
        }
    }

    // A click, on the frame loop under `mutex`.
    http::response click(int window, int x, int y, std::optional<FLAGS32> flags) {
        click_outcome outcome;
        try {
            outcome = model.click(window, x, y, flags);
        } catch (const request_error& error) {
            return refuse(error.status(), error.what());
        }
        // Looked up after the click, so that the stopped field below also shows a gauge that this
        // very click stopped.
        const placed_gauge& gauge = model.gauges()[outcome.gauge];
        std::string out;
        json::writer json(out);
        json.begin_object()
            .field("gauge", gauge.placement.gauge)
            .key("face")
            .begin_object()
            .field("x", outcome.face.x)
            .field("y", outcome.face.y)
            .end_object()
            .key("zone");
        // Zone and result are each null when the click had none, which keeps that apart from a
        // zone or a result of 0.
        if (outcome.zone)
            json.value(*outcome.zone);
        else
            json.null();
        json.key("result");
        if (outcome.result)
            json.value(*outcome.result);
        else
            json.null();
        write_stopped(json, gauge);
        json.key("entries").begin_array();
        for (const log_entry& entry : outcome.entries) write_log_entry(json, entry);
        json.end_array().end_object();
        return json_answer(out);
    }
};

panel_server::panel_server(panel& model, double rate, std::optional<playback> scenario)
    : impl_(std::make_unique<impl>(model, rate, std::move(scenario))) {}

panel_server::~panel_server() {
    stop();
}

int panel_server::bind(const std::string& address, int port) {
    try {
        // The web server's own error type is turned into server_error, so that callers need not
        // know of http::bind_error.
        return impl_->web.bind(address, port);
    } catch (const http::bind_error& error) {
        // The system's reason: an address that is no address of this
        // machine, a port in use, no free port.
        throw server_error("cannot listen on " + address + ":" + std::to_string(port) + ": " + error.what());
    }
}

// True turns saving off: /api/save then answers 403 before it looks at the file.
void panel_server::read_only(bool off) {
    std::lock_guard lock(impl_->mutex);
    impl_->read_only = off;
}

void panel_server::on_read_again(std::function<std::optional<std::string>()> read_again) {
    // No lock is taken here, and /api/read-again reads the function without one, so it has to be
    // set before requests are served.
    impl_->read_again = std::move(read_again);
}

void panel_server::allow_host(const std::string& name) {
    impl_->web.allow_host(name);
}

void panel_server::start(std::function<void()> on_frame_thread) {
    // A second call does nothing, and neither does one after stop: stopping is not cleared again,
    // so a stopped server stays stopped.
    if (impl_->frame_thread.joinable() || impl_->stopping) return;
    impl_->frame_thread = std::thread([this, hook = std::move(on_frame_thread)] { impl_->frame_loop(hook); });
    // Comes after the frame thread, so that requests find a loop there to take up their tasks.
    impl_->web.start();
}

void panel_server::stop() {
    {
        std::lock_guard lock(impl_->work_mutex);
        // Set under work_mutex because the frame loop tests it under that lock; otherwise the
        // change could fall between the loop's test and its sleep, and the wake-up below would be
        // missed. The exchange makes a second call return without joining again.
        if (impl_->stopping.exchange(true)) return;
    }
    impl_->work_ready.notify_all();
    { std::lock_guard lock(impl_->frame_mutex); }
    // Taking and releasing frame_mutex just before serves the same end: a client that tested
    // stopping before it was set is asleep by now and hears this call.
    impl_->frame_ready.notify_all();
    // The frame loop is joined after the web server has stopped. It leaves by itself on seeing
    // stopping and drops the tasks still queued, so requests waiting for them are answered without
    // the full frame_task_wait. For the same reason stop must not be called on the frame thread,
    // which would be joining itself.
    impl_->web.stop();
    if (impl_->frame_thread.joinable()) impl_->frame_thread.join();
}

bool panel_server::between_frames(std::function<void()> work) {
    // The work is held by reference, which holds good because on_frame_thread returns only when it
    // is done or when its task is dropped and will not run. True means that it ran to its end;
    // false, that the loop had stopped or did not take it up in time, or that the work threw.
    const http::response done = impl_->on_frame_thread([&work] {
        work();
        return http::response{};
    });
    return done.status == 200;
}

double panel_server::scenario_time() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->scenario_seconds;
}

}  // namespace gauge_panel
