// Real aircraft folders as the simulator reads them: where module names
// lead (folders, either separator, "..", case), XML gauges, aircraft.cfg
// variants and aliases; surfaces scaled to their textures, see-through
// backgrounds, colour-only windows, and the windows placed on a screen.
#include <gtest/gtest.h>

#include <fstream>

#include "aircraft.h"
#include "compose.h"
#include "host/bitmap/dib.h"
#include "module_search.h"
#include "panel.h"
#include "panel_file.h"
#include "panel_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using gauge_panel::panel;
using gauge_panel::parse_panel_text;

// Missing parent folders are made first, so a test can name a deeply nested file in one call. The
// content is a lone "x", enough for lookups that go by name, but not a module that could be
// loaded.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

TEST(ModuleSearch, FindsNamesAsTheSimulatorResolvesThemAndNeverOutsideTheRoots) {
    const fs::path dir = gauge_panel_test::scratch_dir("module_search");
    const fs::path sim = dir / "Sim", panel_folder = sim / "SimObjects" / "Plane" / "panel",
                   extra = dir / "extra";
    touch(panel_folder / "Local.so");
    touch(sim / "gauges" / "Avionics" / "Glass" / "PFD.so");  // "Gauges" found in another case
    touch(sim / "gauges" / "Shared.so");
    touch(sim / "gauges" / "Clocks.cab");
    fs::create_directories(sim / "gauges" / "XmlPanel");
    touch(sim / "SimObjects" / "Plane" / "panel" / "Deep.so");
    touch(extra / "Both.so");
    touch(sim / "gauges" / "Both.so");
    touch(dir / "Secret.so");  // beside the simulator's folder: never reached
    // One root each for the panel's folder, the extra folder and the simulator's gauges folder.
    // Their order matters: Both.so lies in the last two, and the row for it expects the one in
    // extra.
    const auto roots = gauge_panel::module_roots(panel_folder, {extra}, sim);
    ASSERT_EQ(roots.size(), 3u);
    struct row {
        const char* name;
        // An empty path also selects the branch below: such a row expects no file and checks
        // reason, while the others check found and kind.
        fs::path found;  // relative to dir; empty: none
        gauge_panel::module_kind kind = gauge_panel::module_kind::module;
        const char* reason = "";
    };
    using gauge_panel::module_kind;
    // Rows that leave out kind and reason take the defaults of the struct, so a plain module needs
    // only its name and the file it leads to.
    for (const row& r : {
             row{"local", "Sim/SimObjects/Plane/panel/Local.so"},
             row{"Avionics\\Glass\\pfd", "Sim/gauges/Avionics/Glass/PFD.so"},
             row{"avionics/GLASS/Pfd.gau", "Sim/gauges/Avionics/Glass/PFD.so"},
             row{"Avionics\\\\Glass\\.\\pfd", "Sim/gauges/Avionics/Glass/PFD.so"},
             row{"Both", "extra/Both.so"},  // the earlier root first
             row{"Avionics\\..\\Shared", "Sim/gauges/Shared.so"},
             row{"..\\SimObjects\\Plane\\panel\\Deep", "Sim/SimObjects/Plane/panel/Deep.so"},
             row{"Clocks", "Sim/gauges/Clocks.cab", module_kind::xml_gauge},
             row{"xmlpanel", "Sim/gauges/XmlPanel", module_kind::xml_gauge},
             row{"..\\..\\Secret", "", module_kind::module, "its name climbs out of every folder searched ("},
             row{"Missing\\Radio", "", module_kind::module, "no Missing/Radio.so in "},
             row{"Gone\xE2\x80\xAE", "", module_kind::module, "no Gone\\xE2\\x80\\xAE.so in "},
             row{"/etc/passwd", "", module_kind::module, "not a module name"},
             row{"\\Windows\\x", "", module_kind::module, "not a module name"},
             row{"C:x", "", module_kind::module, "not a module name"},
             row{"a\tb", "", module_kind::module, "not a module name"},
         }) {
        // Only ".so" is accepted here, yet the row "avionics/GLASS/Pfd.gau" must find PFD.so: the
        // extension written in a panel gives way to the one looked for.
        const auto lookup = gauge_panel::find_module(r.name, roots, {".so"});
        if (r.found.empty()) {
            // The streamed message is evaluated only when the expectation fails, that is when a
            // file was found. Dereferencing lookup.file there is therefore valid, although it is
            // empty on the passing path.
            EXPECT_FALSE(lookup.file) << r.name << " -> " << lookup.file->string();
            // rfind with position 0 tests for a prefix. The rows give only the start of the reason
            // because the rest can name folders, which depend on where the scratch folder is.
            EXPECT_EQ(lookup.reason.rfind(r.reason, 0), 0u) << r.name << ": " << lookup.reason;
            continue;
        }
        // An assertion rather than an expectation, because the next line dereferences the
        // optional. A failure ends the whole test, so later rows are not tried.
        ASSERT_TRUE(lookup.file) << r.name << ": " << lookup.reason;
        // fs::relative resolves ".." steps before comparing, so "Avionics\..\Shared" compares
        // equal to Sim/gauges/Shared.so. The expected names carry the case of the files on disk,
        // not the case asked for.
        EXPECT_EQ(fs::relative(*lookup.file, dir), r.found) << r.name;
        EXPECT_EQ(lookup.kind, r.kind) << r.name;
    }
    // Every root is named where a module is missing.
    const std::string reason = gauge_panel::find_module("Radio", roots, {".so"}).reason;
    for (const auto& root : roots) EXPECT_NE(reason.find(root.folder.string()), std::string::npos) << reason;
}

// Writes `text` as dir/panel.cfg.
fs::path panel_cfg(const fs::path& dir, const std::string& text) {
    // The folder is made on demand, so callers can lay out whole aircraft trees with one call for
    // each panel. An existing panel.cfg is overwritten.
    fs::create_directories(dir);
    std::ofstream(dir / "panel.cfg", std::ios::binary) << text;
    return dir / "panel.cfg";
}

TEST(AircraftFolder, VariantsAndAliasesLeadToThePanelShown) {
    const fs::path dir = gauge_panel_test::scratch_dir("aircraft");
    const fs::path planes = dir / "Sim" / "SimObjects" / "Airplanes";
    fs::create_directories(planes / "Trainer");
    // Variant 0 has an empty panel= and must lead to the plain panel folder. Variant 1 must drop
    // the text after the semicolon and match "IFR" to panel.ifr. Variant 2 names a panel folder
    // that is never made.
    std::ofstream(planes / "Trainer" / "Aircraft.CFG")
        << "[fltsim.0]\ntitle=Trainer\npanel=\n[fltsim.1]\ntitle=Trainer IFR\npanel=IFR ; the IFR panel\n"
           "[fltsim.2]\npanel=gone\n";
    panel_cfg(planes / "Trainer" / "Panel", "[Window00]\nsize_mm=10,10\n");
    panel_cfg(planes / "Trainer" / "panel.ifr", "[Window00]\nsize_mm=20,20\n");
    EXPECT_EQ(fs::relative(gauge_panel::aircraft_panel(planes / "Trainer", 0).panel_folder, planes),
              "Trainer/Panel");
    const auto ifr = gauge_panel::aircraft_panel(planes / "Trainer", 1);
    EXPECT_EQ(fs::relative(ifr.panel_folder, planes), "Trainer/panel.ifr");
    EXPECT_EQ(ifr.title, "Trainer IFR");
    // Caught by hand instead of with EXPECT_THROW because the message is checked too: it has to
    // list the variants that do exist. ADD_FAILURE is reached only if nothing was thrown.
    try {
        gauge_panel::aircraft_panel(planes / "Trainer", 7);
        ADD_FAILURE() << "no [fltsim.7]";
    } catch (const gauge_panel::open_error& error) {
        EXPECT_NE(std::string(error.what()).find("no [fltsim.7] (its variants: 0, 1, 2)"), std::string::npos)
            << error.what();
    }
    // Here the section exists but its folder does not, which is an error as well: the plain panel
    // folder is not shown in its place.
    EXPECT_THROW(gauge_panel::aircraft_panel(planes / "Trainer", 2), gauge_panel::open_error);

    // Aliases: beside the aircraft, under --sim, a loop, one that climbs out, one not found.
    panel_cfg(planes / "Float" / "panel", "[fltsim]\nalias=trainer\\PANEL\n");
    // A chain of two: Amphibian leads to Float, and Float to Trainer. Its row therefore expects
    // two messages, in the order the aliases are followed.
    panel_cfg(planes / "Amphibian" / "panel", "[fltsim]\nalias=Float/panel\n");
    panel_cfg(planes / "LoopA" / "panel", "[fltsim]\nalias=LoopB\\panel\n");
    panel_cfg(planes / "LoopB" / "panel", "[fltsim]\nalias=LoopA\\panel\n");
    // Counted from Airplanes, where the aliases above find their aircraft, the four steps up pass
    // SimObjects, Sim and the scratch folder and end above it.
    panel_cfg(planes / "Climber" / "panel", "[fltsim]\nalias=..\\..\\..\\..\\etc\n");
    panel_cfg(planes / "Lost" / "panel", "[fltsim]\nalias=Nowhere\\panel\n");
    // This aircraft lies outside Sim and its alias is written from the simulator's root, so it
    // resolves only because its row passes sim.
    panel_cfg(dir / "Other" / "panel", "[fltsim]\nalias=SimObjects\\Airplanes\\Trainer\\panel\n");
    const fs::path sim = dir / "Sim";
    struct row {
        fs::path aircraft;
        fs::path shown;  // relative to dir
        std::vector<std::string> messages;
        // Rows that leave this out open the folder without a simulator root, so their aliases have
        // to resolve beside the aircraft alone.
        std::optional<fs::path> sim;
    };
    for (const row& r : {
             row{planes / "Amphibian",
                 "Sim/SimObjects/Airplanes/Trainer/Panel",
                 {"alias=Float/panel: the panel of ", "alias=trainer\\PANEL: the panel of "}},
             row{planes / "LoopA",
                 "Sim/SimObjects/Airplanes/LoopB/panel",
                 {"alias=LoopB\\panel: the panel of ", "alias=LoopA\\panel: a loop of aliases: "}},
             row{planes / "Climber",
                 "Sim/SimObjects/Airplanes/Climber/panel",
                 {"alias=..\\..\\..\\..\\etc: climbs out of the folders it may name"}},
             row{planes / "Lost",
                 "Sim/SimObjects/Airplanes/Lost/panel",
                 {"alias=Nowhere\\panel: no such folder beside the aircraft or under --sim"},
                 sim},
             row{dir / "Other",
                 "Sim/SimObjects/Airplanes/Trainer/Panel",
                 {"alias=SimObjects\\Airplanes\\Trainer\\panel: the panel of "},
                 sim},
         }) {
        const fs::path folder = r.aircraft / "panel";
        const auto opened = gauge_panel::open_panel_folder(folder, folder / "panel.cfg", r.sim);
        // An alias that fails still shows a panel, the last one reached. For LoopA that is
        // LoopB's: the first alias is followed, and the second would return to the start.
        EXPECT_EQ(fs::relative(opened.folder, dir), r.shown) << r.aircraft;
        // The counts must match before the loop, which indexes problems by the position of each
        // expected message.
        ASSERT_EQ(opened.layout.problems.size(), r.messages.size()) << r.aircraft;
        for (std::size_t i = 0; i < r.messages.size(); ++i) {
            const auto& p = opened.layout.problems[i];
            EXPECT_NE(p.message.find(r.messages[i]), std::string::npos) << p.text();
            // Following an alias is a note; one that leads nowhere a problem.
            EXPECT_EQ(p.note, p.message.find("is shown") != std::string::npos &&
                                  p.message.find("this panel.cfg is shown") == std::string::npos)
                << p.text();
        }
    }
}

TEST(AircraftFolder, NearNamesOfAMisspeltPanelFile) {
    const fs::path dir = gauge_panel_test::scratch_dir("near_names");
    for (const char* name : {"panel.cfg.txt", "Panel.cfg.bak", "panel.cf", "notes.txt", "panels"})
        touch(dir / name);
    auto near = gauge_panel::near_names(dir, "panel.cfg");
    // Sorting makes the comparison independent of the order in which the names were found. The
    // sort is by byte, so the capital P of Panel.cfg.bak puts it first.
    std::sort(near.begin(), near.end());
    EXPECT_EQ(near, (std::vector<std::string>{"Panel.cfg.bak", "panel.cf", "panel.cfg.txt"}));
}

// Every built module on one surface whose size_mm is twice its pixel_size.
TEST(Surfaces, GaugesArePlacedInSizeMmUnitsAndScaledToTheTexture) {
    // Side by side, 300 units apart, on a surface as wide as they need.
    const auto& modules = gauge_test::built_modules();
    // Two modules, for example, give 800 units, with gauges at 0 and 300. The sum is always even,
    // so units / 2 is exact and the scale is one half both ways.
    const int units = 300 * static_cast<int>(modules.size()) + 200;
    std::string text = "[VCockpit02]\nsize_mm=" + std::to_string(units) +
                       ",2048\npixel_size=" + std::to_string(units / 2) +
                       ",1024\ntexture=$Panel\nbackground_color=10,20,30\n";
    int x = 0, n = 0;
    for (const std::string& module : modules) {
        text += "gauge" + std::to_string(n++) + "=" + module + "!" + module + ", " + std::to_string(x) +
                ", 100\n";
        x += 300;
    }
    panel model(parse_panel_text(text, "p.cfg"), gauge_panel_test::module_dir());
    EXPECT_TRUE(model.problems().empty()) << model.problems().front().text();
    ASSERT_EQ(model.windows().size(), 1u);
    const auto& surface = model.windows()[0];
    // Surfaces are numbered from surface_numbers upwards, so [VCockpit02] is not taken for
    // [Window02]. The title checked next is the texture's name without its "$".
    EXPECT_EQ(surface.number, gauge_panel::surface_numbers + 2);
    EXPECT_EQ(surface.title, "Panel");
    EXPECT_EQ(std::tuple(surface.width, surface.height, surface.units_width),
              std::tuple(units / 2, 1024, units));
    // The bottom right pixel. The last gauge starts 500 units before the right edge and 100 units
    // from the top, so the plain background is expected here.
    EXPECT_EQ(surface.picture.at(units / 2 - 1, 1023), (gauge_render::rgba{10, 20, 30, 255}));
    bool clicked = false;
    for (const auto& gauge : model.gauges()) {
        // Half the face each way, at half the place.
        EXPECT_EQ(gauge.box.x * 2, gauge.placed.x) << gauge.placement.gauge;
        EXPECT_EQ(gauge.box.y, 50);
        // Halving rounds up: a face 101 wide gets a box of 51 pixels, one 100 wide a box of 50.
        EXPECT_EQ(gauge.box.width, (gauge.face_width + 1) / 2) << gauge.placement.gauge;
        EXPECT_EQ(gauge.picture.width, gauge.box.width);
        for (std::size_t z = 0; z < gauge.zones.size(); ++z) {
            // The centre of the zone is taken in the face's own coordinates and mapped to the
            // window, so the click passes through the same scaling as the drawing.
            const PIXPOINT at = gauge_panel_test::window_point(
                gauge, {gauge.zones[z].face_box.x + gauge.zones[z].face_box.width / 2,
                        gauge.zones[z].face_box.y + gauge.zones[z].face_box.height / 2});
            const auto outcome = model.click(surface.number, at.x, at.y);
            // Compared by address: the click must reach this very gauge, not merely one of the
            // same name.
            EXPECT_EQ(&model.gauges()[outcome.gauge], &gauge);
            clicked = clicked || outcome.zone.has_value();
        }
    }
    // Without this check the test would pass with no click tried at all, since the inner loop does
    // nothing for gauges without zones.
    EXPECT_TRUE(clicked) << "no built gauge has a click zone to try on the surface";
}

TEST(Windows, ABackgroundsPureBlackIsSeeThroughAndAColourFillsAWindowWithoutOne) {
    const fs::path dir = gauge_panel_test::scratch_dir("see_through");
    // 4 x 2: pure black, near black, and two colours.
    dib::bitmap holes{
        .width = 4, .height = 2, .palette = {{0, 0, 0}, {1, 1, 1}, {200, 10, 10}}, .pixels = {}};
    // Palette indices, row by row from the top: black, black, near black, red, then black, black,
    // red, red. Window00 is 40 by 20, so each of these becomes a block of 10 by 10 pixels.
    holes.pixels = {0, 0, 1, 2, 0, 0, 2, 2};
    const auto file = dib::encode_gauge_bitmap(holes);
    // The stream is a temporary, closed at the end of this statement, so the bitmap is complete on
    // disk before the panel reads it.
    std::ofstream(dir / "holes.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), file.size());
    panel_cfg(dir,
              "[Window00]\nfile=holes.bmp\nsize_mm=40,20\n[Window01]\nbackground_color=1,2,3\nsize_mm=10,10\n"
              "gauge00=Missing!Missing, 0, 0, 5, 5\n[Window02]\nsize_mm=5,5\n");
    panel model(gauge_panel::read_panel_file(dir / "panel.cfg"), gauge_panel_test::module_dir());
    const auto& holed = model.windows()[0];
    EXPECT_TRUE(holed.see_through);
    // The hole shows the backdrop's chequer, squares of both shades.
    EXPECT_EQ(holed.picture.at(1, 1), gauge_panel::backdrop_light);
    EXPECT_EQ(holed.picture.at(9, 1), gauge_panel::backdrop_dark);
    EXPECT_EQ(holed.picture.at(1, 9), gauge_panel::backdrop_dark);
    EXPECT_EQ(holed.picture.at(25, 5), (gauge_render::rgba{1, 1, 1, 255}));  // near black is artwork
    EXPECT_EQ(holed.picture.at(35, 5), (gauge_render::rgba{200, 10, 10, 255}));
    // The point is outside the 5 by 5 box of the missing gauge in the corner, so it shows the
    // window's own fill.
    EXPECT_EQ(model.windows()[1].picture.at(9, 9), (gauge_render::rgba{1, 2, 3, 255}));
    EXPECT_EQ(model.windows()[2].picture.at(0, 0), gauge_panel::panel_background);
    // A panel none of whose gauges runs has checked nothing: a problem.
    ASSERT_FALSE(model.problems().empty());
    EXPECT_EQ(
        model.problems().front().text(),
        (dir / "panel.cfg").string() +
            ": no gauge of this panel runs on this bench: every gauge line names a gauge it cannot load");
}

TEST(Windows, XmlAndHtmlGaugesAreNotesBoxedWhereTheyStandAndAnEmptyPanelIsAProblem) {
    const fs::path dir = gauge_panel_test::scratch_dir("xml_gauges");
    touch(dir / "Cessna" / "Clock.xml");
    const std::string module = gauge_test::built_modules().front();
    panel_cfg(dir,
              "[Window00]\nsize_mm=300,300\ngauge00=cessna!Clock, 10, 10, 50, 50\n"
              "htmlgauge00=Instruments/pfd.html, 100, 10, 80, 60\ngauge01=" +
                  module + "!" + module + ", 0, 100\n");
    {
        // Both folders are needed: dir holds Cessna, which the line names in lower case, and the
        // module folder holds the built gauge.
        panel model(gauge_panel::read_panel_file(dir / "panel.cfg"),
                    std::vector<fs::path>{dir, gauge_panel_test::module_dir()});
        // Severity and message are joined into one string, so a single comparison checks kind,
        // wording, order and that nothing else was reported.
        std::vector<std::string> problems;
        for (const auto& p : model.problems())
            problems.push_back((p.note ? "note " : "problem ") + p.message);
        EXPECT_EQ(problems,
                  (std::vector<std::string>{
                      "note gauge00: an XML gauge, not run by this bench (" + (dir / "Cessna").string() + ")",
                      "note htmlgauge00: an HTML gauge, not run by this bench"}));
        // Gauges that are not run still take a place in the list, in the order of their lines: the
        // HTML gauge is index 1, between gauge00 and gauge01.
        ASSERT_EQ(model.gauges().size(), 3u);
        for (std::size_t i : {0, 1}) {
            const auto& boxed = model.gauges()[i];
            EXPECT_TRUE(boxed.not_run);
            EXPECT_EQ(boxed.picture.width, boxed.placement.width);
            EXPECT_EQ(model.windows()[0].picture.at(boxed.box.x, boxed.box.y), gauge_panel::not_run_border);
        }
        EXPECT_FALSE(model.gauges()[2].not_run);
        EXPECT_TRUE(model.gauges()[2].stopped.empty());
    }

    panel empty(parse_panel_text("// nothing\n[Views]\n", "empty.cfg"), gauge_panel_test::module_dir());
    ASSERT_FALSE(empty.problems().empty());
    EXPECT_EQ(empty.problems().front().text(),
              "empty.cfg: no window and no surface that this bench can show");
}

TEST(Screen, WindowsStandWhereTheSimulatorPutsThem) {
    const auto layout = parse_panel_text(R"([Window00]
size_mm=1000,250
position=7
[Window01]
size_mm=200,100
position=4
zorder=5
[Window02]
window_pos=0.1,0.2
window_size=0.5,0.25
visible=0
[VCockpit01]
size_mm=64,64
[Window03]
size_mm=100,100
position=2
zorder=-1
[Window04]
size_mm=100,100
)",
                                         "p.cfg");
    panel model(layout, gauge_panel_test::module_dir());
    // The screen is 2000 wide and the main window 1000, a scale of 2. Window01 becomes 400 by 200,
    // centred at (2000 - 400) / 2 = 800 and (1000 - 200) / 2 = 400. Window02 is given in fractions
    // of the screen instead: 0.1 of 2000 is 200, 0.25 of 1000 is 250.
    const auto places = gauge_panel::place_on_screen(model.windows(), 2000, 1000);
    // The main window spans the width: every size in panel pixels twice.
    struct expected {
        int number, x, y, width, height;
        bool visible;
    };
    // Whole lists are compared, so the order counts too: by zorder, with equal ones in file order.
    // The surface [VCockpit01] must not appear, and a hidden window keeps its place with visible
    // false.
    std::vector<std::tuple<int, int, int, int, int, bool>> got, want;
    // p.window is an index into the model's windows, not the number in the section name, so the
    // number is looked up through it.
    for (const auto& p : places)
        got.emplace_back(model.windows()[p.window].number, p.box.x, p.box.y, p.box.width, p.box.height,
                         p.visible);
    for (const expected& e : {expected{3, 1800, 0, 200, 200, true},  // zorder -1: first, top right
                              expected{0, 0, 500, 2000, 500, true},  // bottom centre
                              expected{2, 200, 200, 1000, 250, false},
                              expected{4, 0, 0, 200, 200, true},       // no position: top left
                              expected{1, 800, 400, 400, 200, true}})  // zorder 5: last, the centre
        want.emplace_back(e.number, e.x, e.y, e.width, e.height, e.visible);
    EXPECT_EQ(got, want);
}

TEST(Screen, AMainWindowOfHalfTheScreensWidthHalvesTheOthersToo) {
    panel half(
        parse_panel_text("[Window00]\nsize_mm=1000,250\nwindow_size=0.5,0.25\n[Window01]\nsize_mm=200,100\n",
                         "p.cfg"),
        gauge_panel_test::module_dir());
    const auto halved = gauge_panel::place_on_screen(half.windows(), 2000, 1000);
    ASSERT_EQ(halved.size(), 2u);
    // The main window takes 0.5 of 2000, which is 1000 pixels for its 1000 units. The scale is 1,
    // and Window01 keeps 200 by 100 instead of growing to 400 by 200.
    EXPECT_EQ(std::pair(halved[1].box.width, halved[1].box.height), std::pair(200, 100));
}

TEST(AircraftFolder, APanelFileOrAircraftCfgPastTheLargestIsNotRead) {
    // Sparse files: their size alone must refuse them, before a byte is read
    // (a 2 GB one read whole took 10 GB).
    const fs::path dir = gauge_panel_test::scratch_dir("too-large");
    const std::uintmax_t largest = gauge_panel::largest_panel_file_bytes;
    const fs::path panel_file = panel_cfg(dir / "panel", "[Window00]\nsize_mm=10,10\n");
    // The text at the start is a valid panel, so only the size can be the cause of refusal. One
    // byte over 16 MB is reported as 17 MB, because the size is rounded up.
    fs::resize_file(panel_file, largest + 1);
    const auto layout = gauge_panel::read_panel_file(panel_file);
    ASSERT_EQ(layout.problems.size(), 1u);
    EXPECT_EQ(layout.problems[0].text(),
              panel_file.string() +
                  ": is 17 MB, larger than a panel file may be (at most 16 MB); it is "
                  "not read");
    EXPECT_TRUE(layout.windows.empty());
    fs::resize_file(panel_file, largest);  // the largest is read: its zeros are no text
    const auto read = gauge_panel::read_panel_file(panel_file);
    ASSERT_FALSE(read.windows.empty());
    // The bytes kept are those of the whole file, the padding of zeros included, not just the text
    // that was parsed.
    EXPECT_EQ(read.bytes.size(), largest);

    std::ofstream(dir / "aircraft.cfg") << "[fltsim.0]\ntitle=Big\n";
    // The operand is widened before the shift, since 2 << 30 does not fit a 32-bit int.
    fs::resize_file(dir / "aircraft.cfg", std::uintmax_t{2} << 30);
    try {
        gauge_panel::aircraft_panel(dir, 0);
        ADD_FAILURE() << "an aircraft.cfg of 2 GB read";
    } catch (const gauge_panel::open_error& error) {
        // An oversized aircraft.cfg is thrown as an error, whereas an oversized panel file above
        // comes back as a layout without windows and with one problem.
        EXPECT_EQ(std::string(error.what()),
                  (dir / "aircraft.cfg").string() +
                      ": is 2048 MB, larger than an aircraft.cfg may be (at most 16 MB); "
                      "it is not read");
    }
}

}  // namespace
