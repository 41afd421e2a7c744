// Arranging and saving through the panel's server: a gauge moved, resized
// and added on the page is written back into the panel file it was read
// from, byte for byte the file but for those numbers and that line; any
// other path, another site's page, a file changed on disk behind the page
// and --read-only are refused with one line and leave every file as it was;
// the file read again from the page (the files not followed) is saved.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>

#include "panel.h"
#include "panel_save.h"
#include "panel_support.h"
#include "reload.h"
#include "server.h"

namespace {

namespace fs = std::filesystem;

// Comments, an unshown section, spaces, CRLF line ends, a byte-order mark.
const std::string original =
    "\xEF\xBB\xBF// Made by hand\r\n"
    "[Window00]\r\n"
    "size_mm=700,400\r\n"
    "background_color=20,30,40\r\n"
    "gauge00=VK_M362TempOlio!VK_M362TempOlio,  10, 20, 220, 220  // oil\r\n"
    "gauge01=VK_Vestrel_CHT!VK_Vestrel_CHT,300,20\r\n"
    "\r\n"
    "[Views]\r\n"
    "eyepoint = 1, 2, 3\r\n";

// Fixture giving each test a fresh scratch directory with two identical panel files, a model read
// from one of them, and a server bound to that model. Binding and starting are separate steps, so
// a test can still set up the server, for example with read_only or on_read_again, before it calls
// start(). The tests then post as the page would, and compare the answer, the model and the bytes
// on disk.
class SaveServer : public testing::Test {
protected:
    // The file must be complete before the model reads it: the temporary stream closes at the end
    // of its statement, which flushes it. Binary mode keeps the CRLF line ends as given on every
    // platform, and the byte-for-byte comparisons depend on that.
    SaveServer() : dir_(gauge_panel_test::scratch_dir("save_server")), file_(dir_ / "panel.cfg") {
        std::ofstream(file_, std::ios::binary) << original;
        std::ofstream(dir_ / "other.cfg", std::ios::binary) << original;
        model_.emplace(gauge_panel::read_panel_file(file_), gauge_panel_test::module_dir());
        server_.emplace(*model_, 18.0, std::nullopt);
        // Port 0 lets the system pick a free port, so tests running side by side do not collide;
        // bind returns the port the client must use.
        port_ = server_->bind("127.0.0.1", 0);
    }
    // The server goes first because it works on the model, and both are gone before the directory
    // they were reading from is deleted.
    ~SaveServer() override {
        server_.reset();
        model_.reset();
        fs::remove_all(dir_);
    }
    void start() {
        server_->start();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        // Twenty seconds, zero microseconds: a server that hangs ends as a failed request instead
        // of blocking the test run.
        client_->set_read_timeout(20, 0);
    }

    // Sends the parameters as a form body. When no answer arrives the result is empty, so it has
    // to be tested before its status or body is read.
    httplib::Result post(const std::string& path, const httplib::Params& params,
                         const httplib::Headers& headers = {}) {
        return client_->Post(path, headers, params);
    }
    // The server names gauges by their position in the model, so tests look the number up by gauge
    // name. With duplicates the first one wins; an unknown name gives empty text, not an error
    // here.
    std::string index_of(const std::string& gauge) {
        for (std::size_t i = 0; i < model_->gauges().size(); ++i)
            if (model_->gauges()[i].placement.gauge == gauge) return std::to_string(i);
        return "";
    }
    std::string path_text() const {
        return gauge_panel::utf8_text(file_);
    }
    // A refusal: its status, and one line.
    void refused(const httplib::Result& res, int status, const std::string& start) {
        // This assert leaves just this helper, not the calling test, but it keeps the lines below
        // from reading an answer that never came.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, status) << res->body;
        // rfind with position 0 can match at the very beginning only, so this is a prefix check.
        EXPECT_EQ(res->body.rfind(start, 0), 0u) << res->body;
        // The first line break must be the last character, hence exactly one line. An empty body
        // would pass this, since both sides become npos, but it already fails the prefix check
        // above.
        EXPECT_EQ(res->body.find('\n'), res->body.size() - 1) << res->body;
    }

    // dir_ has to be declared before file_, as members are initialised in this order and file_ is
    // built from dir_.
    fs::path dir_, file_;
    std::optional<gauge_panel::panel> model_;
    std::optional<gauge_panel::panel_server> server_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

// Three edits of different kinds are gathered in the model and written by one save; then a second
// edit and save show that the first save became the new starting point.
TEST_F(SaveServer, SavesOnlyTheChangedNumbersAndTheAddedLine) {
    start();
    const auto moved = post("/api/arrange", {{"gauge", index_of("VK_M362TempOlio")},
                                             {"x", "12"},
                                             {"y", "30"},
                                             {"width", "220"},
                                             {"height", "220"}});
    ASSERT_EQ(moved->status, 200) << moved->body;
    // The line as it will be written, comment and spacing kept.
    EXPECT_NE(
        moved->body.find("\"line\":\"gauge00=VK_M362TempOlio!VK_M362TempOlio,  12, 30, 220, 220  // oil\""),
        std::string::npos)
        << moved->body;
    const auto resized = post("/api/arrange", {{"gauge", index_of("VK_Vestrel_CHT")},
                                               {"x", "300"},
                                               {"y", "20"},
                                               {"width", "150"},
                                               {"height", "150"}});
    ASSERT_EQ(resized->status, 200) << resized->body;
    const auto added = post(
        "/api/add-gauge",
        {{"window", "0"}, {"module", "VK_M362_Fuel"}, {"gauge", "VK_M362_Fuel"}, {"x", "480"}, {"y", "40"}});
    ASSERT_EQ(added->status, 200) << added->body;
    EXPECT_NE(added->body.find("\"key\":\"gauge02\""), std::string::npos) << added->body;
    // The added gauge is the last in the model. No width or height was posted for it, so the
    // expected line takes the size of the gauge's own face.
    const auto& fuel = model_->gauges().back();
    const std::string fuel_line = "gauge02=VK_M362_Fuel!VK_M362_Fuel, 480, 40, " +
                                  std::to_string(fuel.face_width) + ", " + std::to_string(fuel.face_height) +
                                  "\r\n";

    const auto saved = post("/api/save", {{"file", path_text()}});
    ASSERT_EQ(saved->status, 200) << saved->body;
    std::string expected = original;
    // The expected file is built by patching the original text, so any other byte that changed
    // would show: here the 11 characters "10, 20, 220" become "12, 30, 220".
    expected.replace(expected.find("10, 20, 220"), 11, "12, 30, 220");
    // This line held a position and no size. Resizing appends the two numbers, in the line's own
    // style without spaces: "300,20" becomes "300,20,150,150".
    expected.replace(expected.find("300,20"), 6, "300,20,150,150");
    // The +2 steps over the CRLF that ends the gauge01 line, so the new line lands at the end of
    // its section, before the blank line and [Views].
    expected.insert(expected.find("\r\n\r\n[Views]") + 2, fuel_line);
    EXPECT_EQ(gauge_panel::read_bytes(file_), expected);
    EXPECT_EQ(gauge_panel::read_bytes(dir_ / "panel.cfg.bak"), original);
    // Saved again: counted from what was saved; a move of the added gauge edits its line.
    ASSERT_EQ(post("/api/arrange", {{"gauge", std::to_string(model_->gauges().size() - 1)},
                                    {"x", "490"},
                                    {"y", "40"},
                                    {"width", std::to_string(fuel.face_width)},
                                    {"height", std::to_string(fuel.face_height)}})
                  ->status,
              200);
    ASSERT_EQ(post("/api/save", {{"file", path_text()}})->status, 200);
    std::string again = expected;
    again.replace(again.find("480, 40"), 7, "490, 40");
    EXPECT_EQ(gauge_panel::read_bytes(file_), again);
    // The backup now holds the result of the first save, no longer the original: it is replaced at
    // each save that writes.
    EXPECT_EQ(gauge_panel::read_bytes(dir_ / "panel.cfg.bak"), expected);
}

TEST_F(SaveServer, RefusesWhatItMustNotWriteAndLeavesTheFilesAsTheyWere) {
    start();
    // An edit is left waiting first, so that the saves refused below would have had something to
    // write. Without it, unchanged files would prove nothing.
    ASSERT_EQ(post("/api/arrange", {{"gauge", index_of("VK_M362TempOlio")},
                                    {"x", "12"},
                                    {"y", "30"},
                                    {"width", "220"},
                                    {"height", "220"}})
                  ->status,
              200);
    // other.cfg has the same bytes as the panel file, so the refusal can rest on the path alone.
    const std::string other = gauge_panel::utf8_text(dir_ / "other.cfg");
    refused(post("/api/save", {{"file", other}}), 403, "only the panel file this panel read");
    // Reduced as text, this path names the panel file itself, yet it is refused.
    refused(post("/api/save", {{"file", path_text() + "/../panel.cfg"}}), 403, "only the panel file");
    refused(post("/api/save", {}), 403, "only the panel file");
    // The path is right here; the foreign Origin header, which browsers send with a post from
    // another site's page, is enough for the refusal.
    refused(post("/api/save", {{"file", path_text()}}, {{"Origin", "http://evil.example"}}), 403, "origin");
    // Numbers the file cannot hold.
    for (const auto& [field, value] : {std::pair{"width", "0"}, std::pair{"x", "9000"},
                                       std::pair{"height", "1.5"}, std::pair{"y", "nan"}}) {
        // Starts from acceptable values and swaps in one bad one, so the refusal can be put down
        // to that field. Params is a multimap: without the erase, emplace would leave the old
        // value standing beside the new one.
        httplib::Params params{{"gauge", "0"}, {"x", "1"}, {"y", "1"}, {"width", "5"}, {"height", "5"}};
        params.erase(field);
        params.emplace(field, value);
        refused(post("/api/arrange", params), 400, "a place wants");
    }
    refused(post("/api/add-gauge",
                 {{"window", "0"}, {"module", "VK_Nothing"}, {"gauge", "X"}, {"x", "1"}, {"y", "1"}}),
            404, "unknown module");
    // A comma separates the parts of a gauge line, so a name containing one would be read back
    // differently. The answer is 400 and not the 404 of an unknown module.
    refused(
        post("/api/add-gauge", {{"window", "0"}, {"module", "A,B"}, {"gauge", "X"}, {"x", "1"}, {"y", "1"}}),
        400, "'A,B!X' cannot stand in a gauge line");
    // The failed additions left no half-added gauge in the model.
    EXPECT_EQ(model_->gauges().size(), 2u);
    EXPECT_EQ(gauge_panel::read_bytes(file_), original);
    EXPECT_EQ(gauge_panel::read_bytes(dir_ / "other.cfg"), original);
    EXPECT_FALSE(fs::exists(dir_ / "panel.cfg.bak"));

    // Changed on disk behind the page: not overwritten.
    const std::string theirs = original + "// a line of someone else's\r\n";
    std::ofstream(file_, std::ios::binary) << theirs;
    refused(post("/api/save", {{"file", path_text()}}), 409,
            path_text() + " changed on disk since it was read");
    EXPECT_EQ(gauge_panel::read_bytes(file_), theirs);
    // The refusal comes before a backup is made, so not even that file appears.
    EXPECT_FALSE(fs::exists(dir_ / "panel.cfg.bak"));
}

// A file changed behind the page, read again at the page's asking with the
// files not followed: the panel takes what the file holds now, and the next
// save is written over it.
TEST_F(SaveServer, AFileChangedOnDiskIsReadAgainAndThenSaved) {
    // The callback reads the file anew whenever it is called, so the follower gets what is on disk
    // at that moment, not a copy from the start of the test.
    gauge_panel::panel_follower follower(*model_, *server_, {file_}, [this] {
        return gauge_panel::panel_reading{
            .layout = gauge_panel::read_panel_file(file_),
            .roots = gauge_panel::module_roots(std::nullopt, {gauge_panel_test::module_dir()}, std::nullopt),
            .panel_files = {file_}};
    });
    // Set before start(), so the handler is in place when requests arrive. It holds follower by
    // reference, so read-again may be asked for only while this test's body is running.
    server_->on_read_again([&follower] { return follower.read_panel_again(); });
    start();
    std::string theirs = original + "// a line of someone else's\r\n";
    // Moves a gauge as well as adding a line, so that the new reading can be seen in the model and
    // not just in the file.
    theirs.replace(theirs.find("CHT,300,20"), 10, "CHT,320,24");
    std::ofstream(file_, std::ios::binary) << theirs;
    // Nothing has been edited on the page yet, and the save is still refused: the change on disk
    // counts before the question of whether there is anything to save.
    refused(post("/api/save", {{"file", path_text()}}), 409, path_text() + " changed on disk");
    refused(post("/api/read-again", {{"file", gauge_panel::utf8_text(dir_ / "other.cfg")}}), 403,
            "only the panel file this panel read");
    const auto read = post("/api/read-again", {{"file", path_text()}});
    ASSERT_TRUE(read);
    ASSERT_EQ(read->status, 200) << read->body;
    EXPECT_EQ(read->body, "{\"what\":\"the panel file read again\"}");
    // The gauge is looked up again by name because the reading may have rebuilt the list. Its
    // place must now be 320,24 from the changed file, not 300,20.
    const PIXBOX cht = model_->gauges()[std::stoul(index_of("VK_Vestrel_CHT"))].placed;
    EXPECT_EQ(std::pair(cht.x, cht.y), std::pair(320, 24));
    ASSERT_EQ(post("/api/arrange", {{"gauge", index_of("VK_M362TempOlio")},
                                    {"x", "12"},
                                    {"y", "20"},
                                    {"width", "220"},
                                    {"height", "220"}})
                  ->status,
              200);
    const auto saved = post("/api/save", {{"file", path_text()}});
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200) << saved->body;
    // Built on the changed text, so both the other party's edits and the page's move from 10 to 12
    // must be there.
    std::string expected = theirs;
    expected.replace(expected.find("  10, 20"), 8, "  12, 20");
    EXPECT_EQ(gauge_panel::read_bytes(file_), expected);
    EXPECT_EQ(gauge_panel::read_bytes(dir_ / "panel.cfg.bak"), theirs);
}

// The built-in panel has no file to read again.
TEST(SaveServerBuiltIn, HasNoFileToReadAgain) {
    // The layout is parsed from text under a plain label, so the server has a working panel
    // without a file behind it.
    gauge_panel::panel model(gauge_panel::parse_panel_text(original, "the default panel"),
                             gauge_panel_test::module_dir());
    gauge_panel::panel_server server(model, 18.0, std::nullopt);
    const int port = server.bind("127.0.0.1", 0);
    server.start();
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Post("/api/read-again", httplib::Headers{}, httplib::Params{{"file", ""}});
    ASSERT_TRUE(res);
    // 409, as for a file changed on disk: the request is well formed but does not fit the panel's
    // state.
    EXPECT_EQ(res->status, 409);
    EXPECT_EQ(res->body.rfind("this panel was not read from a panel file", 0), 0u) << res->body;
}

// A gauge added and taken away again (its adding undone) leaves nothing to
// save; a gauge of the file is not taken away. Every module of the folders
// is offered, with its gauge.
TEST_F(SaveServer, AnAddedGaugeTakenAwayLeavesTheFileAsItWas) {
    start();
    const auto modules = client_->Get("/api/modules");
    ASSERT_EQ(modules->status, 200) << modules->body;
    for (const std::string& name : gauge_test::built_modules())
        EXPECT_NE(modules->body.find("{\"module\":\"" + name + "\",\"gauge\":\"" + name + "\""),
                  std::string::npos)
            << name << " in " << modules->body;
    const auto added = post(
        "/api/add-gauge",
        {{"window", "0"}, {"module", "VK_M362_Fuel"}, {"gauge", "VK_M362_Fuel"}, {"x", "480"}, {"y", "40"}});
    ASSERT_EQ(added->status, 200) << added->body;
    // Gauges 0 and 1 come from the file and the added one is 2, so index 0 must be refused.
    refused(post("/api/remove-gauge", {{"gauge", "0"}}), 409, "only a gauge added since the file was read");
    ASSERT_EQ(post("/api/remove-gauge", {{"gauge", "2"}})->status, 200);
    // The same index again: the gauge is already gone, and the answer is a refusal, not a second
    // removal.
    refused(post("/api/remove-gauge", {{"gauge", "2"}}), 409, "only a gauge added");
    const auto saved = post("/api/save", {{"file", path_text()}});
    ASSERT_EQ(saved->status, 200);
    // With no edit left, the save succeeds without writing and says so in its answer.
    EXPECT_EQ(saved->body, "{\"saved\":false}");
    EXPECT_EQ(gauge_panel::read_bytes(file_), original);
    // The window keeps its own list of gauges, which must have dropped the added one too.
    EXPECT_EQ(model_->windows()[0].gauges.size(), 2u);
}

// A window's place on the screen: window_pos and window_size added to its
// section, in fractions of the screen; what the file cannot hold refused.
TEST_F(SaveServer, AWindowsPlaceOnTheScreenIsSavedAsFractions) {
    start();
    // A fraction outside the range is refused under the key it would be written to, window_size
    // here and window_pos for the x of 3 below, while "inf" is turned down with a message about
    // the place as a whole.
    refused(post("/api/window-place",
                 {{"window", "0"}, {"x", "0.1"}, {"y", "0.2"}, {"width", "0"}, {"height", "0.5"}}),
            400, "window_size wants fractions");
    refused(post("/api/window-place",
                 {{"window", "0"}, {"x", "3"}, {"y", "0.2"}, {"width", "1"}, {"height", "0.5"}}),
            400, "window_pos wants fractions");
    refused(post("/api/window-place",
                 {{"window", "0"}, {"x", "inf"}, {"y", "0"}, {"width", "1"}, {"height", "1"}}),
            400, "a window's place wants");
    refused(
        post("/api/window-place", {{"window", "7"}, {"x", "0"}, {"y", "0"}, {"width", "1"}, {"height", "1"}}),
        404, "no window 7");
    // "0.40000" is posted on purpose: the file gets 0.4, so the number is written afresh, not
    // copied as typed.
    ASSERT_EQ(post("/api/window-place",
                   {{"window", "0"}, {"x", "0.125"}, {"y", "0.5"}, {"width", "0.75"}, {"height", "0.40000"}})
                  ->status,
              200);
    ASSERT_EQ(post("/api/save", {{"file", path_text()}})->status, 200);
    std::string expected = original;
    // Neither key was in the section, so both are added at its end. The refused requests above
    // left no trace in them.
    expected.insert(expected.find("\r\n\r\n[Views]") + 2, "window_pos=0.125,0.5\r\nwindow_size=0.75,0.4\r\n");
    EXPECT_EQ(gauge_panel::read_bytes(file_), expected);
}

// A window's size_mm: its picture takes the size, its gauges stay where they are.
TEST_F(SaveServer, AWindowResizedIsDrawnAtItsSizeAndSaved) {
    start();
    refused(post("/api/window-size", {{"window", "0"}, {"width", "0"}, {"height", "300"}}), 400,
            "a window's size_mm wants");
    refused(post("/api/window-size", {{"window", "3"}, {"width", "10"}, {"height", "300"}}), 404,
            "no window 3");
    const auto res = post("/api/window-size", {{"window", "0"}, {"width", "640"}, {"height", "300"}});
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_NE(res->body.find("\"width\":640,\"height\":300"), std::string::npos) << res->body;
    // The picture is redrawn at once, before any save, with one pixel for each millimetre here:
    // 640 by 300.
    EXPECT_EQ((std::pair{model_->windows()[0].picture.width, model_->windows()[0].picture.height}),
              (std::pair{640, 300}));
    // The last pixel of the new picture, at width - 1 and height - 1, carries the file's
    // background_color, fully opaque.
    EXPECT_EQ(model_->windows()[0].picture.at(639, 299), (gauge_render::rgba{20, 30, 40, 255}));
    ASSERT_EQ(post("/api/save", {{"file", path_text()}})->status, 200);
    std::string expected = original;
    expected.replace(expected.find("700,400"), 7, "640,300");
    EXPECT_EQ(gauge_panel::read_bytes(file_), expected);
}

TEST_F(SaveServer, ReadOnlySavesNothing) {
    // Set before start(), so the page is told from its first request that saving is off.
    server_->read_only(true);
    start();
    EXPECT_NE(client_->Get("/api/panel")->body.find("\"saving\":false"), std::string::npos);
    // Arranging still works in the model; read-only stops the writing, not the editing.
    ASSERT_EQ(
        post("/api/arrange", {{"gauge", "0"}, {"x", "12"}, {"y", "30"}, {"width", "220"}, {"height", "220"}})
            ->status,
        200);
    refused(post("/api/save", {{"file", path_text()}}), 403, "saving is off");
    EXPECT_EQ(gauge_panel::read_bytes(file_), original);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files;
    // Just panel.cfg and other.cfg: counting the entries also catches a backup or temporary file
    // under any name.
    EXPECT_EQ(files, 2u);
}

}  // namespace
