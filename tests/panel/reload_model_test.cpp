// Reading the panel again while it runs: the watch that tells of changed
// files once they settle, and the model's reloads, which keep every gauge
// they may keep (its module, its state) and carry the host on.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "host/module_copies.h"
#include "panel.h"
#include "panel_file.h"
#include "panel_support.h"
#include "support/test_support.h"
#include "tools/common/file_watch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Both ways of watching: the system's notifications, and polling.
class FileWatch : public testing::TestWithParam<bool> {};

TEST_P(FileWatch, TellsEachChangeOnceItHasSettledAndNothingElse) {
    const bool poll = GetParam();
    const fs::path dir = gauge_panel_test::scratch_dir(poll ? "watch_poll" : "watch_notify");
    const fs::path module = dir / "VK_A.so", cfg = dir / "panel.cfg", made = dir / "later.bmp";
    write(module, "first build");
    write(cfg, "[Window00]");
    write(dir / "other.txt", "not watched");
    gauge_files::file_watch watch(150ms, poll);
    watch.watch({module, cfg, made});
    EXPECT_EQ(watch.polling_reason().empty(), !poll) << watch.polling_reason();
    EXPECT_TRUE(watch.wait(300ms).empty());  // nothing changed

    // Written in steps closer together than the settle time: told once,
    // after the last.
    const auto start = std::chrono::steady_clock::now();
    for (int step = 0; step < 4; ++step) {
        write(module, "next build, part " + std::to_string(step) + std::string(step * 100, 'x'));
        std::this_thread::sleep_for(60ms);
    }
    write(dir / "other.txt", "changed, and not watched");
    EXPECT_EQ(watch.wait(2s), std::vector<fs::path>{module});
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * 60ms + 150ms);
    EXPECT_TRUE(watch.wait(400ms).empty());  // told once

    // Made, renamed over (as editors save), deleted: each a change.
    struct step {
        const char* what;
        std::function<void()> act;
        fs::path told;
    };
    const std::vector<step> steps = {
        {"a file made", [&] { write(made, "BM"); }, made},
        {"renamed over",
         [&] {
             write(dir / "panel.cfg.new", "[Window00]\nsize_mm=10,10");
             fs::rename(dir / "panel.cfg.new", cfg);
         },
         cfg},
        {"deleted", [&] { fs::remove(module); }, module},
        {"made again", [&] { write(module, "third build"); }, module},
    };
    for (const step& s : steps) {
        s.act();
        EXPECT_EQ(watch.wait(2s), std::vector<fs::path>{s.told}) << s.what;
    }

    // Written again in the same size within the time stamp's tick: the
    // system's word is what tells of it (polling cannot see it).
    if (!poll) {
        const auto written = fs::last_write_time(module);
        write(module, std::string(fs::file_size(module), 'y'));
        fs::last_write_time(module, written);
        EXPECT_EQ(watch.wait(2s), std::vector<fs::path>{module});
    }

    // Watched anew with one more file: what was watched keeps its state.
    write(cfg, "[Window00]\nsize_mm=20,20, changed before the watch is given again");
    watch.watch({module, cfg, made, dir / "other.txt"});
    EXPECT_EQ(watch.wait(2s), std::vector<fs::path>{cfg});
    fs::remove_all(dir);
}

// A folder watched with the files directly in it (a module's pictures, a
// folder a missing module may arrive in): a file made, written, renamed or
// deleted in it is a change of the folder; a change in a folder within it
// is not.
TEST_P(FileWatch, AFolderIsWatchedWithTheFilesInIt) {
    const bool poll = GetParam();
    const fs::path dir = gauge_panel_test::scratch_dir(poll ? "watch_folder_poll" : "watch_folder_notify");
    const fs::path folder = dir / "VK_A.bitmaps";
    fs::create_directories(folder / "deeper");
    write(folder / "256.bmp", "BM first");
    gauge_files::file_watch watch(100ms, poll);
    watch.watch({folder});
    EXPECT_TRUE(watch.wait(300ms).empty());
    struct step {
        const char* what;
        std::function<void()> act;
        bool told;
    };
    const std::vector<step> steps = {
        {"a file made", [&] { write(folder / "257.bmp", "BM"); }, true},
        {"a file written", [&] { write(folder / "256.bmp", "BM second, longer"); }, true},
        {"a file renamed", [&] { fs::rename(folder / "257.bmp", folder / "258.bmp"); }, true},
        {"a file deleted", [&] { fs::remove(folder / "258.bmp"); }, true},
        {"a file beside the folder", [&] { write(dir / "VK_A.so", "a build"); }, false},
        {"a file in a folder within it", [&] { write(folder / "deeper" / "1.bmp", "BM"); }, false},
    };
    for (const step& s : steps) {
        s.act();
        EXPECT_EQ(watch.wait(s.told ? 2s : 600ms),
                  s.told ? std::vector<fs::path>{folder} : std::vector<fs::path>{})
            << s.what;
    }
    fs::remove_all(dir);
}

// A folder the system cannot watch (here: one not made yet) is polled, and
// the watch says why.
TEST(FileWatchFallback, AFolderThatCannotBeWatchedIsPolledAndSaysSo) {
    const fs::path dir = gauge_panel_test::scratch_dir("watch_fallback");
    const fs::path file = dir / "later" / "panel.cfg";
    gauge_files::file_watch watch(100ms);
    watch.watch({file});
    EXPECT_NE(watch.polling_reason().find((dir / "later").string()), std::string::npos)
        << watch.polling_reason();
    fs::create_directory(dir / "later");
    write(file, "[Window00]");
    EXPECT_EQ(watch.wait(2s), std::vector<fs::path>{file});
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(NotifiedAndPolled, FileWatch, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Polled" : "Notified";
                         });

// A panel of the fixture "rebuilt" beside two of the build's gauges, in a
// folder of its own whose module files a test writes over.
class PanelReload : public testing::Test {
protected:
    void SetUp() override {
        // As the tools do: a module file written over is not the one loaded.
        gauge_host::load_modules_from_copies();
        dir_ = gauge_panel_test::scratch_dir("reload");
        for (const char* name : {"rebuilt", "VK_M362TempOlio", "VK_M362_FlapLvr"}) place(fixtures() / name);
        layout_ = gauge_panel::parse_panel_text(R"([Window00]
gauge00=rebuilt!rebuilt, 0, 0
gauge01=VK_M362TempOlio!VK_M362TempOlio, 70, 0
gauge02=VK_M362_FlapLvr!VK_M362_FlapLvr, 300, 0
)",
                                                (dir_ / "panel.cfg").string());
        layout_.folder = dir_;
    }
    void TearDown() override {
        gauge_host::load_modules_from_copies(false);
        fs::remove_all(dir_);
    }

    static fs::path fixtures() {
        return fs::path(GAUGE_PANEL_FIXTURE_MODULES);
    }
    // The module `from` (its .so, and its bitmaps) into the panel's folder.
    void place(const fs::path& from) {
        fs::copy_file(fs::path(from).replace_extension(".so"), dir_ / (from.filename().string() + ".so"),
                      fs::copy_options::overwrite_existing);
        const fs::path bitmaps = fs::path(from).replace_extension(".bitmaps");
        if (fs::is_directory(bitmaps) && !fs::exists(dir_ / bitmaps.filename()))
            fs::copy(bitmaps, dir_ / bitmaps.filename(), fs::copy_options::recursive);
    }
    std::vector<gauge_panel::search_root> roots() const {
        return {{dir_, dir_}};
    }
    double needle(const gauge_panel::placed_gauge& gauge) const {
        return gauge.values.begin()->second;
    }

    fs::path dir_;
    gauge_panel::panel_layout layout_;
};

TEST_F(PanelReload, ANewBuildReplacesItsGaugeAloneAndTheHostCarriesOn) {
    gauge_panel::panel model(layout_, roots());
    model.set_variable(561, 20.0);
    model.set_variable(328, 10922.0);
    model.frame();
    const auto* oil = gauge_panel_test::gauge_named(model, "VK_M362TempOlio").module.get();
    const auto* flaps = gauge_panel_test::gauge_named(model, "VK_M362_FlapLvr").module.get();
    const fs::path first_copy = gauge_panel_test::gauge_named(model, "rebuilt").module->loaded_file();
    EXPECT_EQ(needle(gauge_panel_test::gauge_named(model, "rebuilt")), 20.0);
    const auto frame = model.frame_number();

    place(fixtures().parent_path() / "next" / "rebuilt");
    model.reload_modules({dir_ / "rebuilt.so"}, {.file = "rebuilt.so", .what = "the module rebuilt.so"});
    model.frame();
    const auto& rebuilt = gauge_panel_test::gauge_named(model, "rebuilt");
    EXPECT_EQ(needle(rebuilt), 120.0);  // the next build's needle
    EXPECT_NE(rebuilt.module->loaded_file(), first_copy);
    EXPECT_FALSE(fs::exists(first_copy));  // the old build unloaded, its copy gone
    EXPECT_EQ(gauge_panel_test::gauge_named(model, "VK_M362TempOlio").module.get(), oil);
    EXPECT_EQ(gauge_panel_test::gauge_named(model, "VK_M362_FlapLvr").module.get(), flaps);
    EXPECT_EQ(model.variable(328), 10922.0);
    EXPECT_EQ(model.frame_number(), frame + 1);
    EXPECT_EQ(model.generation(), 1u);
    ASSERT_TRUE(model.last_reload());
    EXPECT_EQ(model.last_reload()->frame, frame + 1);
    EXPECT_TRUE(model.problems().empty()) << model.problems().front().text();
}

TEST_F(PanelReload, ALayoutReadAgainKeepsWhatStaysMovesItAndEndsWhatGoes) {
    gauge_panel::panel model(layout_, roots());
    const auto* oil = gauge_panel_test::gauge_named(model, "VK_M362TempOlio").module.get();
    const auto* rebuilt = gauge_panel_test::gauge_named(model, "rebuilt").module.get();
    auto edited = gauge_panel::parse_panel_text(R"([Window00]
gauge00=VK_M362TempOlio!VK_M362TempOlio, 200, 40, 90, 90
gauge01=rebuilt!rebuilt, 0, 0
gauge02=VK_M362TempOlio!VK_M362TempOlio, 0, 100
)",
                                                (dir_ / "panel.cfg").string());
    edited.folder = dir_;
    model.reload_layout(edited, roots(), {.file = "panel.cfg", .what = "the panel file"});
    model.frame();
    ASSERT_EQ(model.gauges().size(), 3u);
    // The first oil gauge line keeps the running one, moved and drawn at its new size.
    EXPECT_EQ(model.gauges()[0].module.get(), oil);
    EXPECT_EQ((std::tuple{model.gauges()[0].box.x, model.gauges()[0].box.y, model.gauges()[0].picture.width}),
              (std::tuple{200, 40, 90}));
    EXPECT_EQ(model.gauges()[1].module.get(), rebuilt);
    EXPECT_NE(model.gauges()[2].module.get(), oil);  // a second one, new
    EXPECT_TRUE(model.gauges()[2].stopped.empty());
    EXPECT_FALSE(model.reads(328));  // the flap lever is gone
    EXPECT_EQ(model.files_read().size(), 2u);

    // A reading that is refused shows its problems over the running layout,
    // also through a reload of a module, until one is applied.
    const auto broken =
        gauge_panel::parse_panel_text("[Window00]\ngauge00=rebuilt!rebuilt, x\n", "panel.cfg");
    model.refuse_reading(broken.problems, {.file = "panel.cfg", .what = "the panel file: not applied"});
    ASSERT_EQ(model.problems().size(), 2u);
    EXPECT_NE(model.problems()[0].message.find("not applied"), std::string::npos);
    model.reload_modules({dir_ / "rebuilt.so"}, {.file = "rebuilt.so", .what = "the module"});
    EXPECT_EQ(model.problems().size(), 2u);
    EXPECT_EQ(model.gauges().size(), 3u);
    model.reload_layout(edited, roots(), {.file = "panel.cfg", .what = "the panel file"});
    EXPECT_TRUE(model.problems().empty()) << model.problems().front().text();
}

// A sound gauge whose loading started a thread that runs on in its code:
// reloaded, the build before stays loaded under the thread (and its copy
// stays), the note says so, and the frames go on while the thread does.
TEST_F(PanelReload, ABuildWhoseLoadingStartedAThreadStaysLoadedUnderIt) {
    place(fs::path(GAUGE_PANEL_THREAD_FIXTURES) / "entry_point_leaves_thread");
    auto layout = gauge_panel::parse_panel_text(
        "[Window00]\ngauge00=entry_point_leaves_thread!entry_point_leaves_thread, 0, 0\n"
        "gauge01=VK_M362TempOlio!VK_M362TempOlio, 70, 0\n",
        (dir_ / "panel.cfg").string());
    layout.folder = dir_;
    gauge_panel::panel model(layout, roots());
    ASSERT_TRUE(model.problems().empty()) << model.problems().front().text();
    const fs::path first_copy = model.gauges()[0].module->loaded_file();
    model.reload_modules({dir_ / "entry_point_leaves_thread.so"},
                         {.file = "entry_point_leaves_thread.so", .what = "the module"});
    ASSERT_TRUE(model.last_reload());
    EXPECT_EQ(model.last_reload()->what,
              "the module; the build before stays loaded: threads its loading started still run");
    EXPECT_TRUE(fs::exists(first_copy));
    EXPECT_NE(model.gauges()[0].module->loaded_file(), first_copy);
    EXPECT_TRUE(model.gauges()[0].stopped.empty()) << model.gauges()[0].stopped;
    // The thread wakes every millisecond: unloaded under it, it would fault here.
    for (int i = 0; i < 20; ++i) {
        model.frame();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(model.problems().empty()) << model.problems().front().text();
}

// A gauge boxed at loading for lying wholly off its window, arranged back
// onto it: loaded and started as a fresh start would, drawn where it was
// put; arranged elsewhere off the window, it stays a box. Arranged back off
// it (as an undo does), it is the box it was, and brought on it again, it
// starts afresh again.
TEST_F(PanelReload, AGaugeOffItsWindowArrangedOntoItStartsAfresh) {
    auto layout = gauge_panel::parse_panel_text(R"([Window00]
size_mm=400,200
gauge00=rebuilt!rebuilt, 500, 0
gauge01=VK_M362TempOlio!VK_M362TempOlio, 70, 0
)",
                                                (dir_ / "panel.cfg").string());
    layout.folder = dir_;
    gauge_panel::panel model(layout, roots());
    auto rebuilt = [&]() -> const gauge_panel::placed_gauge& { return model.gauges()[0]; };
    ASSERT_NE(rebuilt().stopped.find("lies wholly off its window"), std::string::npos) << rebuilt().stopped;
    ASSERT_EQ(model.problems().size(), 1u);
    const std::string stopped = rebuilt().stopped, problem = model.problems().front().text();
    const std::vector<gauge_render::rgba> box = rebuilt().picture.pixels;
    const fs::path boxed_copy = rebuilt().module->loaded_file();
    const auto* oil = model.gauges()[1].module.get();
    const int width = rebuilt().placed.width, height = rebuilt().placed.height;

    model.arrange(0, {400, 10, width, height});  // its left edge on the window's right one: still off
    EXPECT_FALSE(rebuilt().stopped.empty());
    EXPECT_EQ(rebuilt().module->loaded_file(), boxed_copy);
    EXPECT_EQ(model.problems().size(), 1u);

    model.arrange(0, {10, 20, width, height});
    EXPECT_TRUE(rebuilt().stopped.empty()) << rebuilt().stopped;
    EXPECT_NE(rebuilt().module->loaded_file(), boxed_copy);  // loaded afresh
    EXPECT_FALSE(fs::exists(boxed_copy));
    EXPECT_TRUE(model.problems().empty()) << model.problems().front().text();
    EXPECT_EQ((std::tuple{rebuilt().box.x, rebuilt().box.y}), (std::tuple{10, 20}));
    model.set_variable(561, 30.0);
    model.frame();
    EXPECT_EQ(needle(rebuilt()), 30.0);
    EXPECT_EQ(rebuilt().picture.width, width);
    EXPECT_EQ(model.gauges()[1].module.get(), oil);

    model.arrange(0, {500, 0, width, height});
    model.frame();
    EXPECT_EQ(rebuilt().stopped, stopped);
    ASSERT_EQ(model.problems().size(), 1u);
    EXPECT_EQ(model.problems().front().text(), problem);
    EXPECT_TRUE(rebuilt().picture.pixels == box);
    const fs::path ran_copy = rebuilt().module->loaded_file();
    model.arrange(0, {10, 20, width, height});
    EXPECT_TRUE(rebuilt().stopped.empty()) << rebuilt().stopped;
    EXPECT_NE(rebuilt().module->loaded_file(), ran_copy);
    EXPECT_TRUE(model.problems().empty()) << model.problems().front().text();
    model.set_variable(561, 40.0);
    model.frame();
    EXPECT_EQ(needle(rebuilt()), 40.0);
    EXPECT_EQ(model.gauges()[1].module.get(), oil);
    EXPECT_EQ(model.generation(), 0u);  // the same reading: what is arranged stays to undo and save
}

// A module found nowhere: the folders it would be found in are those to
// watch (the deepest that exists on its name's way, in each folder
// searched); once it is there, its gauge is loaded and started in place.
TEST_F(PanelReload, AModuleFoundNowhereIsLoadedWhereItArrives) {
    const fs::path more = dir_ / "more";
    fs::create_directory(more);
    auto layout = gauge_panel::parse_panel_text(R"([Window00]
gauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0
gauge01=later/VK_M362_Fuel!VK_M362_Fuel, 200, 0
)",
                                                (dir_ / "panel.cfg").string());
    layout.folder = dir_;
    const std::vector<gauge_panel::search_root> roots{{dir_, dir_}, {more, more}};
    gauge_panel::panel model(layout, roots);
    const auto* oil = model.gauges()[0].module.get();
    ASSERT_TRUE(model.gauges()[1].module_missing);
    EXPECT_EQ(model.missing_module_folders(), (std::vector<fs::path>{dir_, more}));
    EXPECT_EQ(model.load_arrived({}), 0u);  // nothing new
    EXPECT_EQ(model.generation(), 0u);

    // Its folder made in the second folder searched: watched in place of that folder.
    fs::create_directory(more / "later");
    EXPECT_EQ(model.missing_module_folders(), (std::vector<fs::path>{dir_, more / "later"}));
    EXPECT_EQ(model.load_arrived({}), 0u);
    const fs::path from = fixtures() / "VK_M362_Fuel";
    fs::copy(fs::path(from).replace_extension(".bitmaps"), more / "later" / "VK_M362_Fuel.bitmaps",
             fs::copy_options::recursive);
    fs::copy_file(fs::path(from).replace_extension(".so"), more / "later" / "VK_M362_Fuel.so");
    EXPECT_EQ(model.load_arrived({.file = "more/later", .when = "12:00:00"}), 1u);
    const auto& fuel = model.gauges()[1];
    EXPECT_TRUE(fuel.stopped.empty()) << fuel.stopped;
    EXPECT_FALSE(fuel.module_missing);
    EXPECT_EQ(fuel.file, more / "later" / "VK_M362_Fuel.so");
    EXPECT_EQ((std::pair{fuel.box.x, fuel.box.y}), (std::pair{200, 0}));
    EXPECT_EQ(model.gauges()[0].module.get(), oil);
    EXPECT_TRUE(model.problems().empty()) << model.problems().front().text();
    EXPECT_TRUE(model.missing_module_folders().empty());
    EXPECT_EQ(model.generation(), 1u);
    ASSERT_TRUE(model.last_reload());
    EXPECT_EQ(model.last_reload()->what, "the module later/VK_M362_Fuel found (1 gauge)");
    model.frame();
    EXPECT_FALSE(model.gauges()[1].picture.pixels.empty());
}

// A gauge placed wholly off its window that gets its module while the panel
// runs (the module arriving where it was found nowhere, a new build of the
// module of one boxed there) is boxed as a fresh start of the panel as it
// now is would box it, with the same problem; arranged onto its window, it
// is started there.
TEST_F(PanelReload, AGaugeOffItsWindowGivenItsModuleIsBoxedAsAFreshStartBoxesIt) {
    struct case_ {
        const char* what;
        bool missing;                                          // its module found nowhere at the start
        std::function<std::size_t(gauge_panel::panel&)> give;  // how many gauges it loaded
    };
    const case_ cases[] = {
        {"the module arrives", true,
         [&](gauge_panel::panel& model) {
             fs::create_directory(dir_ / "later");
             fs::copy(fixtures() / "VK_M362_Fuel.bitmaps", dir_ / "later" / "VK_M362_Fuel.bitmaps",
                      fs::copy_options::recursive);
             fs::copy_file(fixtures() / "VK_M362_Fuel.so", dir_ / "later" / "VK_M362_Fuel.so");
             return model.load_arrived({.file = "later"});
         }},
        {"a new build of its module", false,
         [&](gauge_panel::panel& model) {
             place(fixtures() / "VK_M362_Fuel");
             model.reload_modules({dir_ / "VK_M362_Fuel.so"}, {.file = "VK_M362_Fuel.so"});
             return std::size_t{1};
         }},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string module = c.missing ? "later/VK_M362_Fuel" : "VK_M362_Fuel";
        fs::remove_all(dir_ / "later");
        fs::remove_all(dir_ / "VK_M362_Fuel.bitmaps");
        fs::remove(dir_ / "VK_M362_Fuel.so");
        if (!c.missing) place(fixtures() / "VK_M362_Fuel");
        auto layout = gauge_panel::parse_panel_text(
            "[Window00]\nsize_mm=400,200\n"
            "gauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0\n"
            "gauge01=" +
                module + "!VK_M362_Fuel, 450, 20\n",
            (dir_ / "panel.cfg").string());
        layout.folder = dir_;
        // What the panel says of the gauge: its state, its box, the problems.
        struct seen {
            std::string stopped;
            std::vector<std::string> problems;
            std::vector<gauge_render::rgba> box;
        };
        auto see = [](const gauge_panel::panel& p) {
            seen s{.stopped = p.gauges()[1].stopped, .problems = {}, .box = p.gauges()[1].picture.pixels};
            for (const auto& problem : p.problems()) s.problems.push_back(problem.text());
            return s;
        };
        seen given;
        {
            gauge_panel::panel model(layout, roots());
            auto fuel = [&]() -> const gauge_panel::placed_gauge& { return model.gauges()[1]; };
            ASSERT_FALSE(fuel().stopped.empty());
            ASSERT_EQ(fuel().module_missing, c.missing);
            const auto* oil = model.gauges()[0].module.get();
            ASSERT_EQ(c.give(model), 1u);
            model.frame();
            given = see(model);
            EXPECT_FALSE(fuel().module_missing);
            EXPECT_EQ(model.gauges()[0].module.get(), oil);
            ASSERT_TRUE(model.last_reload());
            EXPECT_NE(model.last_reload()->what.find("1 gauge of it cannot run"), std::string::npos)
                << model.last_reload()->what;

            const auto generation = model.generation();
            model.arrange(1, {100, 20, fuel().placed.width, fuel().placed.height});
            EXPECT_TRUE(fuel().stopped.empty()) << fuel().stopped;
            EXPECT_TRUE(model.problems().empty()) << model.problems().front().text();
            EXPECT_EQ(model.generation(), generation);
            model.frame();
            EXPECT_FALSE(fuel().picture.pixels.empty());
            EXPECT_TRUE(fuel().picture.pixels != given.box);  // its face drawn, not the box
        }
        const gauge_panel::panel fresh(layout, roots());
        const seen started = see(fresh);
        EXPECT_NE(started.stopped.find("lies wholly off its window"), std::string::npos) << started.stopped;
        EXPECT_EQ(given.stopped, started.stopped);
        EXPECT_EQ(given.problems, started.problems);
        EXPECT_TRUE(given.box == started.box);
    }
}

}  // namespace

namespace {

// gau-check's exit status and output read as the verdict beside a gauge.
TEST(ModuleVerdict, IsReadFromTheCheckersExitStatusAndLines) {
    using kind = gauge_panel::module_verdict::kind;
    const std::string module = "C:/panel/VK_A.gau";
    const std::string closing_failed =
        "1 module, 30 checks: 28 passed, 2 failed (2 FAIL lines), 0 warned (0 WARN lines)";
    std::string seven_fails;
    for (int i = 0; i < 7; ++i)
        seven_fails += "FAIL " + module + " records.c" + std::to_string(i) + ": bad\n";
    struct case_ {
        const char* what;
        int status;
        std::string output;
        kind state;
        std::string summary;
        std::string text;
    } cases[] = {
        {"passed, lines ending in CR LF", 0,
         "PASS " + module + " file.exports\r\n1 module, 30 checks: 30 passed, 0 failed (0 FAIL lines)\r\n",
         kind::passed, "gau-check passed",
         "gau-check passed: 1 module, 30 checks: 30 passed, 0 failed (0 FAIL lines)"},
        {"failed: the FAIL lines without the module's name, WARN and PASS lines left out", 1,
         "PASS " + module + " file.imports\nFAIL " + module +
             " file.exports: no export named ImportTable\nWARN " + module + " records.load: not run\nFAIL " +
             module + " lifecycle.no_crash: it crashed\n" + closing_failed + "\n",
         kind::failed, "FAIL file.exports: no export named ImportTable",
         "FAIL file.exports: no export named ImportTable\nFAIL lifecycle.no_crash: it crashed\n" +
             closing_failed},
        {"failed: a FAIL line naming the module otherwise kept whole", 1,
         "FAIL other.gau file.exports: x\nend\n", kind::failed, "FAIL other.gau file.exports: x",
         "FAIL other.gau file.exports: x\nend"},
        {"failed: only the first five FAIL lines", 1, seven_fails + "closing\n", kind::failed,
         "FAIL records.c0: bad",
         "FAIL records.c0: bad\nFAIL records.c1: bad\nFAIL records.c2: bad\nFAIL records.c3: bad\nFAIL "
         "records.c4: "
         "bad\nand 2 FAIL lines more\nclosing"},
        {"failed without a line", 1, "", kind::failed, "gau-check failed", "gau-check failed"},
        {"a usage error", 2, "gau-check: C:/panel/VK_A.gau: no such file\n", kind::unchecked,
         "not checked: gau-check ended with exit status 2: gau-check: C:/panel/VK_A.gau: no such file",
         "not checked: gau-check ended with exit status 2: gau-check: C:/panel/VK_A.gau: no such file"},
        {"ended by a crash, nothing written", -1073741819, "", kind::unchecked,
         "not checked: gau-check ended with exit status -1073741819",
         "not checked: gau-check ended with exit status -1073741819"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const gauge_panel::module_verdict verdict = gauge_panel::verdict_of(c.status, c.output, module);
        EXPECT_STREQ(gauge_panel::verdict_name(verdict.state), gauge_panel::verdict_name(c.state));
        EXPECT_EQ(verdict.summary, c.summary);
        EXPECT_EQ(verdict.text, c.text);
    }
}

// Only the verdict of a module file's latest check is taken: one of an
// earlier build that ends after the next build was reloaded is not.
TEST_F(PanelReload, TakesTheVerdictOfTheLatestCheckOfAModuleAlone) {
    gauge_panel::panel model(layout_, roots());
    const fs::path rebuilt = dir_ / "rebuilt.so";
    EXPECT_EQ(model.verdict(rebuilt), nullptr);
    const std::uint64_t first = model.check_started(rebuilt, "10:00:00");
    const std::uint64_t second = model.check_started(rebuilt, "10:00:01");
    ASSERT_NE(model.verdict(rebuilt), nullptr);
    EXPECT_EQ(model.verdict(rebuilt)->state, gauge_panel::module_verdict::kind::checking);
    model.check_done(rebuilt, first, {.state = gauge_panel::module_verdict::kind::failed, .summary = "old"});
    EXPECT_EQ(model.verdict(rebuilt)->state, gauge_panel::module_verdict::kind::checking);
    EXPECT_EQ(model.verdict(rebuilt)->when, "10:00:01");
    model.check_done(rebuilt, second, {.state = gauge_panel::module_verdict::kind::passed, .summary = "new"});
    EXPECT_EQ(model.verdict(rebuilt)->summary, "new");
    EXPECT_EQ(model.verdict(dir_ / "VK_M362TempOlio.so"), nullptr);  // another module, not checked
}

}  // namespace
