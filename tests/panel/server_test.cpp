// The panel's HTTP server on loopback, on a port the system picks: the page
// and its frames, a variable change seen in the next frame's pixels, clicks
// routed to the right routine and answered by the bench host, and bad
// requests refused with one line, changing nothing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "panel.h"
#include "panel_support.h"
#include "server.h"
#include "tools/common/png.h"
#include "tools/common/scenario.h"

namespace {

using namespace std::chrono_literals;

// Each test gets its own panel, running server and HTTP client. Requests go through the client as
// the page's would, while the tests also read model_ directly to learn the gauges' places, the
// frame number and the call log to compare with. The server goes on drawing frames during a test,
// so a test must wait for a frame after its change before it compares pixels.
class PanelServer : public testing::Test {
protected:
    // The server draws 18 frames a second and is given no scenario, which is why a request to play
    // one is refused in these tests.
    PanelServer()
        : model_(gauge_panel_test::default_layout(), gauge_panel_test::module_dir()),
          server_(model_, 18.0, std::nullopt) {
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // bind returns the port really taken, and the client needs that number.
        port_ = server_.bind("127.0.0.1", 0);
        server_.start();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(5, 0);
        frame_after(2);  // past the selector's first draw, which moves its handle
    }

    httplib::Result post(const std::string& path, const httplib::Params& params) {
        return client_->Post(path.c_str(), params);
    }

    // The window's latest picture and the frame it is from.
    std::pair<gauge_render::image, long> frame() {
        // The frame number comes in a header of the same answer as the picture, so the two belong
        // together. Asking for the number in a second request could return that of a later frame.
        const auto res = client_->Get("/api/frame.png?window=0");
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
        return {gauge_png::decode_png(res->body), std::stol(res->get_header_value("X-Frame-Number"))};
    }

    // The first picture of a frame after `frame_number`.
    std::pair<gauge_render::image, long> frame_after(long frame_number) {
        // The steady clock does not jump when the system time is set, so the limit holds. It is
        // long because a slow build may draw far below the wanted rate.
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < give_up) {
            auto latest = frame();
            // Strictly greater: the picture of frame_number itself may have been drawn before the
            // change under test. Frames can pass between two polls, so the result may be later
            // than the very next one.
            if (latest.second > frame_number) return latest;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "no frame after " << frame_number;
        // A picture must be returned even after the time limit; the test is already marked as
        // failed by then.
        return frame();
    }

    // The state without its frame number, to compare before and after.
    std::string steady_state() {
        const auto res = client_->Get("/api/state");
        EXPECT_TRUE(res);
        std::string body = res->body;
        // Cuts from the frame key up to the next comma, so {"frame":12,"a":1} becomes {,"a":1}.
        // The rest is good for comparing and searching as text, but is no longer valid JSON. The
        // key must be present: without it, erase throws std::out_of_range.
        const auto start = body.find("\"frame\":");
        const auto end = body.find(',', start);
        return body.erase(start, end - start);
    }

    // The order of these members matters. The server is built with the model, so the model is
    // declared first, and destruction runs backwards: client, server, then model.
    gauge_panel::panel model_;
    gauge_panel::panel_server server_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(PanelServer, ServesThePageItsFilesAndTheLayout) {
    const auto page = client_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<script src=\"/panel.js\""), std::string::npos);
    for (const char* file : {"/panel.js", "/panel.css"}) {
        const auto res = client_->Get(file);
        ASSERT_TRUE(res) << file;
        EXPECT_EQ(res->status, 200) << file;
        // A size floor tells the real script and style sheet from an empty or one-line answer
        // without tying the test to their content.
        EXPECT_GT(res->body.size(), 1000u) << file;
    }
    const auto layout = client_->Get("/api/panel");
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->get_header_value("Content-Type"), "application/json");
    // The parts are looked up as plain text, so they depend on the JSON having no spaces around
    // its colons.
    for (const char* part :
         {"\"gauge\":\"VK_M362_FlapLvr\"", "\"cursor\":\"up arrow\"", "\"cursor\":\"down arrow\"",
          "\"tooltip\":\"Fuel Tanks Selector\"", "\"token\":561", "\"unit\":\"degrees Rankine\"",
          "\"module_variable\":true", "\"problems\":[]"})
        EXPECT_NE(layout->body.find(part), std::string::npos) << part;
}

TEST_F(PanelServer, ServesFramesAsPicturesAndAsEvents) {
    const auto [picture, number] = frame();
    EXPECT_EQ(picture.width, model_.windows()[0].width);
    EXPECT_EQ(picture.height, model_.windows()[0].height);
    const auto [later, later_number] = frame_after(number);
    EXPECT_GT(later_number, number);

    // The event stream: the first event carries the picture, later ones
    // only what changed.
    std::string stream;
    // Data arrives in pieces cut at arbitrary places, so it is gathered before it is searched. The
    // search starts at 1 to pass over the first event at position 0. A blank line ends an event,
    // so the request stops only when a second event has begun and the text ends with one.
    const auto res = client_->Get("/api/events", [&](const char* data, std::size_t length) {
        stream.append(data, length);
        const auto second_event = stream.find("event: frame", 1);
        const bool two_whole_events = second_event != std::string::npos && stream.ends_with("\n\n");
        return !two_whole_events;  // false ends the request
    });
    const auto first = stream.find("event: frame\ndata: {\"frame\":");
    // The stream must open with a frame event; the search for the second one below starts from
    // this position.
    ASSERT_EQ(first, 0u) << stream.substr(0, 200);
    const auto second = stream.find("event: frame", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(stream.substr(0, second).find("\"png\":\"iVBORw0KGgo"), std::string::npos);  // a PNG, in base64
    EXPECT_NE(stream.substr(second).find("\"windows\":[]"), std::string::npos);            // nothing moved
    // The events also carry the calls the gauges make while drawing, such as their variable reads.
    EXPECT_NE(stream.find("\"call\":\"lookup_var\""), std::string::npos);
}

TEST_F(PanelServer, AVariableChangeIsSeenInTheNextFramesPixels) {
    const auto [before, number] = frame();
    // At 1.8 degrees Rankine to a degree Celsius, with 491.4 as 0 degrees Celsius, 671.4 is (671.4
    // - 491.4) / 1.8 = 100 degrees Celsius.
    const auto res = post("/api/variable", {{"token", "561"}, {"value", "671.4"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // The answer names the frame the change came in after.
    const long set_in = std::stol(res->body.substr(res->body.find(':') + 1));
    // Frames up to set_in may show the old value, so the picture compared must come from a later
    // one.
    const auto [after, after_number] = frame_after(set_in);
    EXPECT_GT(after_number, set_in);
    // Equality works both ways: a gauge that reads 561 and did not change fails the test, and so
    // does a changed gauge that does not read it.
    EXPECT_EQ(gauge_panel_test::changed_boxes(model_, before, after),
              gauge_panel_test::names_of(gauge_panel_test::gauges_reading(model_, 561)));
    // The state writes 671.4 with 17 significant digits, enough to give back exactly the same
    // double.
    EXPECT_NE(steady_state().find("\"561\":671.39999999999998"), std::string::npos);
}

// The light the page chooses is the next frame's, and the state says it.
TEST_F(PanelServer, TheLightChosenIsSeenInTheNextFramesPixels) {
    const auto [day, number] = frame();
    EXPECT_NE(steady_state().find("\"light\":\"day\""), std::string::npos);
    const auto res = post("/api/light", {{"light", "night"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_NE(res->body.find("\"light\":\"night\""), std::string::npos) << res->body;
    // Takes the text after the first colon, and stol stops at the first character that is not a
    // digit. This relies on the frame number being the first field of the answer.
    const long set_in = std::stol(res->body.substr(res->body.find(':') + 1));
    const auto [night, night_number] = frame_after(set_in);
    // Every gauge of the window is darker somewhere.
    std::vector<std::string> all;
    // The names are gathered in the model's gauge order, and the comparison below is of whole
    // lists, so order counts as well as content.
    for (const auto& gauge : model_.gauges()) all.push_back(gauge.placement.gauge);
    EXPECT_EQ(gauge_panel_test::changed_boxes(model_, day, night), all);
    const auto back = post("/api/light", {{"light", "day"}});
    ASSERT_EQ(back->status, 200);
    // Going back to day and waiting for a frame drawn after it shows that the light can be undone,
    // not just applied.
    const auto [again, again_number] = frame_after(std::stol(back->body.substr(back->body.find(':') + 1)));
    // The window's background, where no gauge is: darker at night, as it was by day again.
    const PIXPOINT bare{day.width - 1, day.height - 1};
    // Makes sure that the bottom right corner pixel lies in no gauge's box; otherwise the checks
    // below would not be about the background. A box covers x up to but not including x + width,
    // and likewise for y.
    for (const auto& gauge : model_.gauges())
        ASSERT_FALSE(bare.x >= gauge.box.x && bare.x < gauge.box.x + gauge.box.width &&
                     bare.y >= gauge.box.y && bare.y < gauge.box.y + gauge.box.height);
    // The night colour is computed from the day picture's own pixel, so the check does not depend
    // on what colour the background has.
    EXPECT_EQ(
        night.at(bare.x, bare.y),
        gauge_render::lit(day.at(bare.x, bare.y), gauge_render::light_for(gauge_render::lighting::night, 0)));
    EXPECT_EQ(again.at(bare.x, bare.y), day.at(bare.x, bare.y));
}

TEST_F(PanelServer, NanAndInfinityAreValues) {
    // Besides the special values in different cases, these are forms that a narrower number reader
    // might turn down: a leading plus, a negative zero and an exponent.
    for (const char* value : {"nan", "inf", "-inf", "NaN", "Infinity", "+5", "-0", "1e3"}) {
        const auto res = post("/api/variable", {{"token", "425"}, {"value", value}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << value << ": " << res->body;
    }
    // The loop ended on 1e3, so nan is set once more before the state is looked at.
    post("/api/variable", {{"token", "425"}, {"value", "nan"}});
    // JSON has no NaN number, so the state writes the value as a quoted string.
    EXPECT_NE(steady_state().find("\"425\":\"nan\""), std::string::npos);
}

TEST_F(PanelServer, AClickReachesTheRoutineOfTheZoneUnderIt) {
    const auto& lever = gauge_panel_test::gauge_named(model_, "VK_M362_FlapLvr");
    // The points are given on the gauge's own face and converted to window pixels, so the test
    // does not depend on where the layout puts the lever. One lies in each of the lever's two
    // zones.
    const PIXPOINT upper = gauge_panel_test::window_point(lever, {40, 80});
    const PIXPOINT lower = gauge_panel_test::window_point(lever, {40, 220});
    // Taken before any click, while the handle variable 328 is still 0.
    const auto [before, number] = frame();
    auto click = [&](PIXPOINT at) {
        const auto res =
            post("/api/click", {{"window", "0"}, {"x", std::to_string(at.x)}, {"y", std::to_string(at.y)}});
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        return res->body;
    };
    // The upper zone's routine sends 65759; the bench host moves 328 on.
    const std::string down = click(upper);
    // The answer to a click names the gauge, the zone, the routine's result and what followed: the
    // event sent and the change the host made to 328, here from 0 to 5461.
    EXPECT_NE(down.find("\"gauge\":\"VK_M362_FlapLvr\""), std::string::npos) << down;
    EXPECT_NE(down.find("\"zone\":1"), std::string::npos) << down;
    EXPECT_NE(down.find("\"result\":0"), std::string::npos) << down;
    EXPECT_NE(down.find("\"id\":65759"), std::string::npos) << down;
    EXPECT_NE(down.find("328 0 -> 5461"), std::string::npos) << down;
    EXPECT_NE(steady_state().find("\"host\":{\"variables\":{\"328\":5461}"), std::string::npos);
    // The lower zone sends a different event, which the host answers by moving 328 back to 0.
    const std::string up = click(lower);
    EXPECT_NE(up.find("\"zone\":0"), std::string::npos) << up;
    EXPECT_NE(up.find("\"id\":65758"), std::string::npos) << up;
    EXPECT_NE(steady_state().find("\"host\":{\"variables\":{\"328\":0}"), std::string::npos);
    // The two clicks above cancel out. This third one leaves the handle at 5461, so that the later
    // picture differs from the one taken before the first click.
    click(upper);
    // The lever's picture follows the handle in the next frame (and so does
    // every other gauge that shows the handle).
    const auto [after, after_number] = frame_after(model_.frame_number());
    EXPECT_EQ(gauge_panel_test::changed_boxes(model_, before, after),
              gauge_panel_test::names_of(gauge_panel_test::gauges_reading(model_, 328)));

    // The selector, drawn smaller than its face: its "D" zone.
    const auto& selector = gauge_panel_test::gauge_named(model_, "VK_M362_FuelSel");
    // The point is again given on the face, so the conversion has to take the smaller drawing size
    // into account to land in the right zone.
    const std::string right = click(gauge_panel_test::window_point(selector, {185, 98}));
    EXPECT_NE(right.find("\"id\":65958"), std::string::npos) << right;
    EXPECT_NE(steady_state().find("\"settings\":{\"selected tank\":\"right\"}"), std::string::npos);
}

// A click with mouse flags is routed by them: the zone's own flag reaches
// its routine, a flag no zone there takes reaches none.
TEST_F(PanelServer, AClickWithMouseFlagsIsRoutedByThem) {
    const auto& selector = gauge_panel_test::gauge_named(model_, "VK_M362_FuelSel");
    const PIXPOINT right = gauge_panel_test::window_point(selector, {185, 98});
    auto click = [&](const std::string& flags) {
        const auto res = post("/api/click", {{"window", "0"},
                                             {"x", std::to_string(right.x)},
                                             {"y", std::to_string(right.y)},
                                             {"flags", flags}});
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        return res ? res->body : std::string();
    };
    // The flag is sent in hexadecimal, and the log gives its name. The answer's zone field counts
    // from 0 while the log's text counts from 1, so zone 2 and zone 3 are the same zone.
    const std::string taken = click("0x20000000");
    EXPECT_NE(taken.find("\"zone\":2"), std::string::npos) << taken;
    EXPECT_NE(taken.find("\"id\":65958"), std::string::npos) << taken;
    EXPECT_NE(taken.find("with MOUSE_LEFTSINGLE, zone 3"), std::string::npos) << taken;
    // 4 is an acceptable flag value, so the request still succeeds with 200. With no zone taking
    // it, the zone is null and no key event is sent. The decimal 4 comes back as 0x00000004 in the
    // log.
    const std::string refused = click("4");
    EXPECT_NE(refused.find("\"zone\":null"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("trigger_key_event"), std::string::npos) << refused;
    EXPECT_NE(refused.find("with 0x00000004, no click zone there takes it"), std::string::npos) << refused;
}

// One row of the table below. A GET row carries its parameters in path and leaves body empty. The
// reason is only the beginning of the answer's text, so a row may leave out the rest.
struct bad_request {
    const char* method;
    const char* path;
    const char* body;  // form fields
    int status;
    const char* reason;
};

TEST_F(PanelServer, BadRequestsGetOneLineAndChangeNothing) {
    const std::string before = steady_state();
    // Marks the end of the call log, so that only calls made during the requests are looked at
    // afterwards.
    const auto log_before = model_.last_sequence();
    // The statuses follow a pattern: 400 for a malformed value, 404 for a well-formed one that
    // names nothing here, 405 for the wrong method, and 409 for a known action that cannot be done
    // now. Thus (-1, 5) outside the window gives 400, but (805, 405) inside it on no gauge gives
    // 404. 1e999 is too large for a double, and 0x100000000 is one past the largest 32-bit flags.
    // The last GET rows ask for files outside the page's own, with dots both plain and
    // percent-encoded.
    const bad_request requests[] = {
        {"POST", "/api/variable", "token=561&value=abc", 400,
         "value 'abc' is not a number (nan and inf are)"},
        {"POST", "/api/variable", "token=561&value=", 400, "value '' is not a number"},
        {"POST", "/api/variable", "token=561&value=1e999", 400, "value '1e999' is not a number"},
        {"POST", "/api/variable", "token=561&value=5%20", 400, "value '5 ' is not a number"},
        {"POST", "/api/variable", "token=561&value=0x10", 400, "value '0x10' is not a number"},
        {"POST", "/api/variable", "token=561", 400, "value '' is not a number"},
        {"POST", "/api/variable", "token=999&value=1", 404, "no gauge of this panel reads token 999"},
        {"POST", "/api/variable", "token=abc&value=1", 400, "token wants a whole number"},
        {"POST", "/api/variable", "token=-561&value=1", 400, "token wants a whole number"},
        {"POST", "/api/click", "window=0&x=805&y=405", 404, "(805, 405) in window 0 is on no gauge"},
        {"POST", "/api/click", "window=0&x=-1&y=5", 400, "(-1, 5) lies outside the window"},
        {"POST", "/api/click", "window=4&x=10&y=10", 404, "no window 4"},
        {"POST", "/api/click", "window=0&x=1.5&y=10", 400, "a click wants window, x and y as whole numbers"},
        {"POST", "/api/click", "window=0&x=10&y=10&flags=0", 400, "flags wants mouse flags"},
        {"POST", "/api/click", "window=0&x=10&y=10&flags=left", 400, "flags wants mouse flags"},
        {"POST", "/api/click", "window=0&x=10&y=10&flags=0x100000000", 400, "flags wants mouse flags"},
        {"POST", "/api/scenario", "action=play", 409, "no scenario is loaded"},
        {"POST", "/api/scenario", "action=jump", 400, "action wants play, pause or restart"},
        {"POST", "/api/light", "light=dusk", 400, "light wants day, night or night-lit"},
        {"POST", "/api/light", "light=Night", 400, "light wants day, night or night-lit"},
        {"POST", "/api/light", "", 400, "light wants day, night or night-lit"},
        {"GET", "/api/click", "", 405, "use POST"},
        {"GET", "/api/frame.png?window=x", "", 400, "window wants a window number"},
        {"GET", "/api/frame.png?window=9", "", 404, "no window 9"},
        {"GET", "/../../../etc/passwd", "", 404, "no such page"},
        {"GET", "/%2e%2e/%2e%2e/etc/passwd", "", 404, "no such page"},
        {"GET", "/panel.js/../../CMakeLists.txt", "", 404, "no such page"},
        {"GET", "/..%2f..%2fpanel.cfg", "", 404, "no such page"},
        {"GET", "/panel.cfg", "", 404, "no such page"},
        {"GET", "/VK_M362TempOlio.so", "", 404, "no such page"},
    };
    for (const bad_request& r : requests) {
        // The POST body is sent as raw text with its content type, so an encoded character such as
        // %20 reaches the server just as the table has it.
        const httplib::Result res = std::string(r.method) == "GET"
                                        ? client_->Get(r.path)
                                        : client_->Post(r.path, r.body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(res) << r.path;
        EXPECT_EQ(res->status, r.status) << r.method << " " << r.path << " " << r.body;
        const std::string& text = res->body;
        // rfind with position 0 can match only at the very start, so this asks whether the answer
        // begins with the reason.
        EXPECT_EQ(text.rfind(r.reason, 0), 0u) << r.path << " " << r.body << ": " << text;
        // The first newline must be the last character: one line, properly ended.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
    }
    EXPECT_EQ(steady_state(), before);
    // Frames are still drawn during the requests, and drawing reads variables, so lookup_var
    // entries are expected. Any other call would mean that a refused request had reached a gauge's
    // routine or the host.
    for (const auto& entry : model_.log_since(log_before)) EXPECT_EQ(entry.call, "lookup_var");
}

// The state's field `name` (a number or true/false), as text.
std::string field(const std::string& state, const std::string& name) {
    // The quotes and the colon are part of the search, so a name that is only the tail of a longer
    // one does not match. The first match in the text counts.
    const auto start = state.find("\"" + name + "\":");
    if (start == std::string::npos) return "";
    // The 3 stands for two quotes and a colon: "time": takes 4 + 3 = 7 characters. The value then
    // runs to the next comma or closing brace.
    const auto value = start + name.size() + 3;
    return state.substr(value, state.find_first_of(",}", value) - value);
}

TEST(PanelServerScenario, PlaysPausesAndRestartsFromThePage) {
    gauge_panel::panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
    // Oil from 0 to 140 degrees Celsius in ten frames, then held.
    const auto flight = std::make_shared<gauge_scenario::scenario>(
        gauge_scenario::parse_scenario("0 561=491.4\n0.2 561=743.4\n", "warm.txt"));
    gauge_panel::playback playback{.name = "warm.txt", .duration = flight->duration()};
    // The function holds the shared pointer by value, so the scenario lives as long as any copy of
    // the function does. Each call turns the scenario's values at time t into the pairs of token
    // and value that the panel takes.
    playback.values_at = [flight](double t) {
        std::vector<std::pair<ID32, double>> values;
        for (const auto& v : flight->values_at(t)) values.emplace_back(v.token, v.value);
        return values;
    };
    // At 50 frames a second the scenario's 0.2 seconds are the ten frames mentioned above.
    gauge_panel::panel_server server(model, 50.0, playback);
    const int port = server.bind("127.0.0.1", 0);
    server.start();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    auto state = [&] { return client.Get("/api/state")->body; };
    auto act = [&](const char* action) {
        const auto res = client.Post("/api/scenario", httplib::Params{{"action", action}});
        EXPECT_EQ(res->status, 200) << res->body;
        return res->body;
    };
    // However slow the frames (the sanitizers), each step only waits for them.
    auto wait_until = [&](auto done) {
        // When the limit passes, the condition is tested one last time and recorded as a failure,
        // so a server that stops making progress cannot hang the test.
        const auto give_up = std::chrono::steady_clock::now() + 120s;
        while (!done() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(done());
    };
    // A pause also makes playing false, so this means the end only while no pause is in force. A
    // missing field gives an empty string and does not count as ended.
    auto ended = [&] { return field(state(), "playing") == "false"; };
    EXPECT_NE(client.Get("/api/panel")->body.find("\"scenario\":{\"name\":\"warm.txt\""), std::string::npos);
    // It plays from the start, the oil reading rising, and stops at its end
    // with its last values.
    wait_until(ended);
    // Compared exactly: the time must stop on the duration itself, not on the first frame time
    // past it.
    EXPECT_EQ(std::stod(field(state(), "time")), 0.2);
    EXPECT_EQ(std::stod(field(state(), "561")), 743.4);
    // Restart: from 0 again, playing; paused at once, the time and the
    // values hold.
    const std::string restarted = act("restart");
    // The action's own answer already shows the new state, so no frame has to pass before it can
    // be checked.
    EXPECT_EQ(field(restarted, "playing"), "true");
    EXPECT_EQ(std::stod(field(restarted, "time")), 0.0);
    const std::string paused = act("pause");
    EXPECT_EQ(field(paused, "playing"), "false");
    const double held = std::stod(field(paused, "time"));
    // A time below 0.2 shows that the pause took hold before the scenario had run out.
    EXPECT_LT(held, 0.2);
    const std::string oil = field(state(), "561");
    const auto frame = std::stol(field(state(), "frame"));
    // Lets more than three further frames be drawn, so that the unchanged time and value below
    // show a real hold and not just that no frame has come since.
    wait_until([&] { return std::stol(field(state(), "frame")) > frame + 3; });
    EXPECT_EQ(std::stod(field(state(), "time")), held);
    EXPECT_EQ(field(state(), "561"), oil);
    // Play goes on from there to the end.
    EXPECT_EQ(field(act("play"), "playing"), "true");
    // The answer to play has just shown playing as true, so a false seen now comes from reaching
    // the end and not from the earlier pause.
    wait_until(ended);
    EXPECT_EQ(std::stod(field(state(), "time")), 0.2);
    server.stop();
}

TEST(PanelServerPort, APortInUseIsRefusedWithOneLine) {
    gauge_panel::panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
    gauge_panel::panel_server first(model, 18.0, std::nullopt);
    // Binding alone takes the port; the first server need not be started for the second to be
    // refused.
    const int port = first.bind("127.0.0.1", 0);
    gauge_panel::panel_server second(model, 18.0, std::nullopt);
    try {
        second.bind("127.0.0.1", port);
        // Reached only if the second bind succeeds. FAIL leaves the test at once.
        FAIL() << "bound twice";
    } catch (const gauge_panel::server_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot listen on 127.0.0.1:" + std::to_string(port) + ": the port is in use");
    }
}

TEST(PanelServerNumbers, ParsesWhatThePageSends) {
    using gauge_panel::parse_number;
    // The result is an optional, and comparing it with a plain number holds only when there is a
    // value, so a refused text fails here too.
    EXPECT_EQ(parse_number("671.4"), 671.4);
    EXPECT_EQ(parse_number("+2"), 2.0);
    EXPECT_EQ(parse_number("-1e3"), -1000.0);
    // NaN equals nothing, itself included, so the value has to be taken out and tested with isnan.
    EXPECT_TRUE(std::isnan(*parse_number("nan")));
    EXPECT_EQ(parse_number("inf"), HUGE_VAL);
    EXPECT_EQ(parse_number("-INF"), -HUGE_VAL);
    // The whole text must be one decimal number. The C library's strtod would skip the leading
    // space and read the hexadecimal form, so both are listed. 1e999 is refused for overflow and
    // not turned into infinity, although infinity may be written out as inf.
    for (const char* bad : {"", " 1", "1 ", "1,5", "++1", "+", "0x1p3", "1e999", "five", "nan nan"})
        EXPECT_FALSE(parse_number(bad)) << bad;
}

}  // namespace
