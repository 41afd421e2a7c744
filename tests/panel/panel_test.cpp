// The panel model on the built modules: loading what a panel file places,
// frames, scaling, clicks routed through the gauges' own rectangles, the
// bench host's answers, the variables found from the records, and the
// reports of lines and modules that cannot be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <tuple>

#include "builtin_facts.h"
#include "compose.h"
#include "host/bitmap/dib.h"
#include "host_answers.h"
#include "panel.h"
#include "panel_file.h"
#include "panel_support.h"
#include "support/test_support.h"
#include "tools/common/png.h"
#include "window_pictures.h"

namespace {

namespace fs = std::filesystem;
using gauge_panel::panel;
using gauge_panel::parse_panel_text;

TEST(PanelModel, LoadsEveryGaugeOfTheDefaultPanelAtItsPlace) {
    panel model(gauge_panel::read_panel_file(gauge_panel_test::default_panel_file()),
                gauge_panel_test::module_dir());
    EXPECT_TRUE(model.problems().empty()) << model.problems().front().text();
    ASSERT_EQ(model.gauges().size(), gauge_test::built_modules().size());
    ASSERT_EQ(model.windows().size(), 1u);
    std::vector<std::string> names;
    for (const auto& gauge : model.gauges()) {
        names.push_back(gauge.placement.gauge);
        // Every picture has the size the panel file gives it.
        EXPECT_EQ(gauge.picture.width, gauge.box.width) << gauge.placement.gauge;
        EXPECT_EQ(gauge.picture.height, gauge.box.height) << gauge.placement.gauge;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, gauge_test::built_modules());
    const auto& window = model.windows()[0];
    EXPECT_EQ(window.picture.width, window.width);
    EXPECT_EQ(window.picture.height, window.height);
}

TEST(PanelModel, BadLinesAndUnloadableModulesAreReportedAndTheOtherGaugesRun) {
    const fs::path dir = gauge_panel_test::scratch_dir("unloadable");
    // A module folder holding one real module and one file that is no library.
    fs::copy_file(gauge_test::module_path("VK_M362TempOlio"), dir / "VK_M362TempOlio.so");
    fs::copy(gauge_test::module_path("VK_M362TempOlio").replace_extension(".bitmaps"),
             dir / "VK_M362TempOlio.bitmaps");
    std::ofstream(dir / "Broken.so") << "not a library";
    const auto layout = parse_panel_text(R"([Window00]
gauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0
gauge01=VK_Nothing!VK_Nothing, 0, 0
gauge02=VK_M362TempOlio!VK_Other, 0, 0
gauge03=Broken!Broken, 0, 0
gauge04=VK_M362TempOlio!VK_M362TempOlio, 0, zero
)",
                                         "bench.cfg");
    panel model(layout, dir);
    // The one that runs, and a box for each that cannot where it would stand.
    ASSERT_EQ(model.gauges().size(), 4u);
    EXPECT_EQ(model.gauges()[0].placement.line, 2);
    EXPECT_TRUE(model.gauges()[0].stopped.empty());
    for (std::size_t i = 1; i < 4; ++i) {
        const auto& placeholder = model.gauges()[i];
        EXPECT_EQ(placeholder.placement.line, static_cast<int>(i) + 2);
        EXPECT_EQ(placeholder.module, nullptr);
        EXPECT_EQ(model.problems()[i - 1].message, placeholder.placement.key + ": " + placeholder.stopped);
        EXPECT_EQ(placeholder.picture,
                  gauge_panel::stopped_box(placeholder.box.width, placeholder.box.height,
                                           placeholder.placement.gauge + " stopped: " + placeholder.stopped));
    }
    ASSERT_EQ(model.problems().size(), 4u);
    const std::vector<std::pair<int, std::string>> expected = {
        {3, "gauge01: unknown module 'VK_Nothing': no VK_Nothing.so in " + dir.string()},
        {4,
         "gauge02: unknown gauge 'VK_Other': module 'VK_M362TempOlio' holds only the gauge "
         "'VK_M362TempOlio'"},
        {5, "gauge03: module 'Broken' fails to load: "},
        {6, "gauge04: y 'zero' is not a whole number"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(model.problems()[i].file, "bench.cfg");
        EXPECT_EQ(model.problems()[i].line, expected[i].first);
        EXPECT_EQ(model.problems()[i].message.rfind(expected[i].second, 0), 0u)
            << model.problems()[i].message;
    }
    fs::remove_all(dir);
}

// A folder's backgrounds: found without regard to case, in its own folder
// only; one that cannot be had is a problem and leaves its window plain.
TEST(PanelModel, WindowsTakeTheirBackgroundsFromThePanelFolder) {
    const fs::path dir = gauge_panel_test::scratch_dir("backgrounds");
    dib::bitmap field{.width = 4, .height = 2, .palette = {{0, 0, 0}, {10, 120, 30}}, .pixels = {}};
    field.pixels.assign(8, 1);
    const std::vector<std::uint8_t> file = dib::encode_gauge_bitmap(field);
    std::ofstream(dir / "Field.BMP", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), file.size());
    std::ofstream(dir / "broken.bmp") << "BM but nothing after it";
    std::ofstream(dir / "panel.cfg") << R"([Window00]
file=field.bmp
size_mm=40
[Window01]
file=sub\..\..\field.bmp
size_mm=30,20
[Window02]
file=broken.bmp
[Window03]
file=missing.bmp
size_mm=25
)";
    panel model(gauge_panel::read_panel_file(dir / "panel.cfg"), gauge_panel_test::module_dir());
    const auto& windows = model.windows();
    ASSERT_EQ(windows.size(), 4u);
    // A width alone: the height in the background's proportions, 4 x 2.
    EXPECT_EQ(std::pair(windows[0].width, windows[0].height), std::pair(40, 20));
    EXPECT_EQ(windows[0].picture.at(39, 19), (gauge_render::rgba{10, 120, 30, 255}));
    for (std::size_t w = 1; w < 4; ++w) {
        EXPECT_TRUE(windows[w].background.pixels.empty()) << w;
        EXPECT_EQ(windows[w].picture.at(0, 0), gauge_panel::panel_background) << w;
    }
    std::vector<std::string> problems;
    for (const auto& problem : model.problems())
        problems.push_back(std::to_string(problem.line) + ": " + problem.message);
    const std::string plain = "; the window is drawn plain";
    EXPECT_EQ(problems,
              (std::vector<std::string>{
                  "0: no gauge line in any window or surface: nothing to run",
                  "5: file=sub\\..\\..\\field.bmp: cannot use the window's background: names a file "
                  "outside the panel's folder" +
                      plain,
                  "8: file=broken.bmp: cannot use the window's background: not a readable bitmap: "
                  "truncated headers" +
                      plain,
                  "10: file=missing.bmp: cannot use the window's background: no such file in " +
                      dir.string() + plain,
                  "11: [Window03]: size_mm gives a width alone and the window has no background to take "
                  "its height from; its gauges' extent is used"}));
    fs::remove_all(dir);
}

// At night the backgrounds, a bitmap or a colour, darken as an element
// without IMAGE_USE_BRIGHT does, at once and in every frame after; a gauge's
// bright needle keeps its day pixels. Back in daylight all is as before.
TEST(PanelModel, AtNightBackgroundsDarkenAndBrightNeedlesDoNot) {
    const fs::path dir = gauge_panel_test::scratch_dir("night");
    dib::bitmap field{.width = 4, .height = 2, .palette = {{0, 0, 0}, {10, 120, 30}}, .pixels = {}};
    field.pixels.assign(8, 1);
    const std::vector<std::uint8_t> file = dib::encode_gauge_bitmap(field);
    std::ofstream(dir / "field.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), file.size());
    std::ofstream(dir / "panel.cfg") << R"([Window00]
file=field.bmp
size_mm=400
gauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0
[Window01]
background_color=200,100,50
size_mm=400,400
gauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0
)";
    panel model(gauge_panel::read_panel_file(dir / "panel.cfg"), gauge_panel_test::module_dir());
    ASSERT_EQ(model.windows().size(), 2u);
    const gauge_render::image day_field = model.windows()[0].picture, day_plain = model.windows()[1].picture;
    const PIXPOINT corner{399, 199};  // beyond the gauge: the background alone
    EXPECT_EQ(day_field.at(corner.x, corner.y), (gauge_render::rgba{10, 120, 30, 255}));
    for (const auto light : {gauge_render::lighting::night, gauge_render::lighting::night_lit}) {
        SCOPED_TRACE(gauge_render::lighting_name(light));
        model.set_lighting(light);
        const gauge_render::light_factors f = gauge_render::light_for(light, 0);
        for (int frame = 0; frame < 2; ++frame) {
            EXPECT_EQ(model.windows()[0].picture.at(corner.x, corner.y),
                      gauge_render::lit({10, 120, 30, 255}, f));
            EXPECT_EQ(model.windows()[1].picture.at(399, 399), gauge_render::lit({200, 100, 50, 255}, f));
            model.frame();
        }
        // The needle's pixels (as by day) and the face's (darker) on both windows.
        for (const gauge_render::image* day : {&day_field, &day_plain}) {
            const gauge_render::image& night = model.windows()[day == &day_field ? 0 : 1].picture;
            int kept = 0, darker = 0;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 300; ++x) {
                    const gauge_render::rgba d = day->at(x, y), n = night.at(x, y);
                    kept += n == d && d.r > 200 && d.g > 200 && d.b > 200 ? 1 : 0;  // the white needle
                    darker += n.r + n.g + n.b < d.r + d.g + d.b ? 1 : 0;
                }
            EXPECT_GT(kept, 20);
            EXPECT_GT(darker, 300 * 200 / 2);
        }
    }
    model.set_lighting(gauge_render::lighting::day);
    EXPECT_EQ(model.windows()[0].picture, day_field);
    EXPECT_EQ(model.windows()[1].picture, day_plain);
    fs::remove_all(dir);
}

// A background named with a drive, a root, a UNC or device prefix, a stream
// or a device is refused as one that climbs out with "..", on every build,
// though the file it would reach is there.
TEST(PanelModel, BackgroundsOutsideTheFolderAreRefusedInEveryForm) {
    const fs::path dir = gauge_panel_test::scratch_dir("background_paths");
    dib::bitmap field{.width = 4, .height = 2, .palette = {{0, 0, 0}, {10, 120, 30}}, .pixels = {}};
    field.pixels.assign(8, 1);
    const std::vector<std::uint8_t> file = dib::encode_gauge_bitmap(field);
    fs::create_directories(dir / "panel");
    for (const fs::path& at : {dir / "secret.bmp", dir / "panel" / "field.bmp"})
        std::ofstream(at, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    const std::string secret = (dir / "secret.bmp").string();
    const std::vector<std::pair<std::string, std::string>> names = {
        {"..\\secret.bmp", "outside"},
        {"Z:secret.bmp", "outside"},
        {"Z:" + secret, "outside"},
        {"C:\\secret.bmp", "outside"},
        {"\\secret.bmp", "outside"},
        {secret, "outside"},
        {"\\\\server\\share\\secret.bmp", "outside"},
        {"\\\\?\\" + secret, "outside"},
        {"\\\\.\\" + secret, "outside"},
        {"field.bmp:stream", "outside"},
        {"NUL", "a device of Windows (NUL)"},
        {"sub\\com1.bmp", "a device of Windows (com1.bmp)"},
        {"Con.Bmp", "a device of Windows (Con.Bmp)"},
    };
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += "[Window" + std::to_string(i + 10) + "]\nfile=" + names[i].first + "\nsize_mm=40,20\n";
    text += "[Window99]\nfile=.\\field.bmp\nsize_mm=40,20\n";
    std::ofstream(dir / "panel" / "panel.cfg") << text;
    panel model(gauge_panel::read_panel_file(dir / "panel" / "panel.cfg"), gauge_panel_test::module_dir());
    ASSERT_EQ(model.windows().size(), names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(model.windows()[i].background.pixels.empty()) << names[i].first;
        const std::string expected = "file=" + names[i].first +
                                     ": cannot use the window's background: names " +
                                     (names[i].second == std::string("outside")
                                          ? std::string("a file outside the panel's folder")
                                          : names[i].second + ", not a file of the panel's folder");
        const auto said =
            std::find_if(model.problems().begin(), model.problems().end(),
                         [&](const auto& problem) { return problem.message.starts_with(expected); });
        EXPECT_NE(said, model.problems().end()) << expected;
    }
    EXPECT_FALSE(model.windows().back().background.pixels.empty()) << "a name inside the folder is taken";
    fs::remove_all(dir);
}

TEST(PanelModel, TheSelectorShowsClosedInTheFirstFrameAndLeftFromTheSecond) {
    // Its first draw sets its state to the left tank, after the first
    // frame's values were taken.
    panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
    const auto& selector = gauge_panel_test::gauge_named(model, "VK_M362_FuelSel");
    ASSERT_EQ(selector.values.size(), 1u);
    EXPECT_EQ(selector.values.begin()->second, 0.0);
    const gauge_render::image first = model.windows()[0].picture;
    std::vector<gauge_render::element_values> first_values;
    for (const auto& gauge : model.gauges()) first_values.push_back(gauge.values);
    model.frame();
    EXPECT_EQ(selector.values.begin()->second, 1.0);
    // Its picture changes, and only those of gauges whose values changed too
    // (none other, but for a copy of it).
    std::vector<std::string> moved;
    for (std::size_t i = 0; i < model.gauges().size(); ++i)
        if (model.gauges()[i].values != first_values[i]) moved.push_back(model.gauges()[i].placement.gauge);
    EXPECT_NE(std::find(moved.begin(), moved.end(), "VK_M362_FuelSel"), moved.end());
    EXPECT_EQ(gauge_panel_test::changed_boxes(model, first, model.windows()[0].picture), moved);
}

TEST(PanelModel, AVariableChangeShowsInTheNextFrame) {
    panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
    model.frame();  // past the selector's first draw
    const auto readers = gauge_panel_test::gauges_reading(model, 561);
    const gauge_render::image before = model.windows()[0].picture;
    const auto version = model.windows()[0].version;
    model.set_variable(561, 671.4);  // 100 degrees Celsius
    model.frame();
    EXPECT_EQ(model.variable(561), 671.4);
    EXPECT_GT(model.windows()[0].version, version);
    const auto changed = gauge_panel_test::changed_boxes(model, before, model.windows()[0].picture);
    EXPECT_EQ(changed, gauge_panel_test::names_of(readers));
    EXPECT_FALSE(changed.empty());
}

std::tuple<int, int, int, int> fields(const PIXBOX& box) {
    return {box.x, box.y, box.width, box.height};
}

std::string fields_text(const PIXBOX& box) {
    return std::to_string(box.x) + ", " + std::to_string(box.y) + ", " + std::to_string(box.width) + ", " +
           std::to_string(box.height);
}

std::string from_base64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0, count = 0;
    for (const char c : text) {
        if (c == '=') break;
        bits = bits << 6 | static_cast<unsigned>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return bytes;
}

// What the page is sent: the first version whole; then, frame by frame, only
// the part that changed, which drawn over the picture before gives the new one.
TEST(PanelModel, EachNewVersionIsSentAsThePatchOverTheOneBefore) {
    panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
    model.frame();
    gauge_panel::encoded_window sent;
    sent.update(model.windows()[0]);
    EXPECT_EQ(sent.patch, nullptr);
    EXPECT_EQ(gauge_png::decode_png(sent.whole->png()), model.windows()[0].picture);

    // Every part lies in the box of a gauge that reads the variable.
    const auto readers = gauge_panel_test::gauges_reading(model, 561);
    ASSERT_FALSE(readers.empty());
    auto in_a_reader = [&](const PIXBOX& box) {
        return std::any_of(readers.begin(), readers.end(), [&](const gauge_panel::placed_gauge* g) {
            return box.x >= g->box.x && box.y >= g->box.y && box.x + box.width <= g->box.x + g->box.width &&
                   box.y + box.height <= g->box.y + g->box.height;
        });
    };
    gauge_render::image shown = model.windows()[0].picture;
    for (const double reading : {671.4, 700.0, 700.0, 520.0}) {
        const auto before = sent.version;
        model.set_variable(561, reading);
        model.frame();
        sent.update(model.windows()[0]);
        if (sent.version == before) {  // nothing moved: nothing to send
            EXPECT_EQ(shown, model.windows()[0].picture);
            continue;
        }
        ASSERT_NE(sent.patch, nullptr);
        EXPECT_EQ(sent.patch->from_version, before);
        ASSERT_FALSE(sent.patch->parts.empty());
        for (const auto& part : sent.patch->parts) {
            const PIXBOX& box = part.box;
            EXPECT_TRUE(in_a_reader(box)) << fields_text(box);
            gauge_panel::lay_over(shown, gauge_png::decode_png(from_base64(part.png_base64)), box.x, box.y);
        }
        EXPECT_EQ(shown, model.windows()[0].picture) << "reading " << reading;
    }

    // Another variable too, read by other gauges: a part for each gauge,
    // which together bring the picture up to date.
    const auto other = std::find_if(model.variables().begin(), model.variables().end(), [&](const auto& v) {
        const auto its = gauge_panel_test::gauges_reading(model, v.token);
        return !its.empty() && std::none_of(its.begin(), its.end(), [&](const auto* g) {
            return std::find(readers.begin(), readers.end(), g) != readers.end();
        }) && std::any_of(v.readers.begin(), v.readers.end(), [](const std::string& r) {
            return r.ends_with(" needle");
        });
    });
    ASSERT_NE(other, model.variables().end());
    model.set_variable(561, 540.0);
    model.set_variable(other->token, (other->low + other->high) / 2);
    model.frame();
    sent.update(model.windows()[0]);
    ASSERT_NE(sent.patch, nullptr);
    EXPECT_EQ(sent.patch->parts.size(),
              readers.size() + gauge_panel_test::gauges_reading(model, other->token).size());
    for (const auto& part : sent.patch->parts)
        gauge_panel::lay_over(shown, gauge_png::decode_png(from_base64(part.png_base64)), part.box.x,
                              part.box.y);
    EXPECT_EQ(shown, model.windows()[0].picture);

    // Two versions on (a click between frames), the patch covers both changes.
    const gauge_render::image two_before = model.windows()[0].picture;
    model.set_variable(561, 600.0);
    model.frame();
    model.set_variable(561, 650.0);
    model.frame();
    sent.update(model.windows()[0]);
    ASSERT_NE(sent.patch, nullptr);
    ASSERT_EQ(sent.patch->parts.size(), 1u);
    EXPECT_EQ(fields(sent.patch->parts[0].box),
              fields(gauge_panel::difference_box(two_before, model.windows()[0].picture)));
}

// A stopped gauge's box says why in its picture too (the GIF and a page's
// frames), inside its border, as much as fits.
TEST(Compose, AStoppedBoxCarriesItsLabelInsideItsBorder) {
    using gauge_panel::stopped_box;
    const auto plain = stopped_box(120, 60);
    const auto labelled =
        stopped_box(120, 60, "VK_Clock stopped: unknown module 'VK_Clock': no VK_Clock.so in a, b");
    ASSERT_EQ(labelled.width, 120);
    EXPECT_NE(labelled, plain);
    int changed_at_edge = 0, changed = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) {
            if (labelled.at(x, y) == plain.at(x, y)) continue;
            ++changed;
            if (x < 4 || y < 4 || x >= 116 || y >= 56) ++changed_at_edge;
        }
    EXPECT_GT(changed, 200);
    EXPECT_EQ(changed_at_edge, 0);
    // Nothing to write, or no room for one glyph: the plain box.
    EXPECT_EQ(stopped_box(120, 60, ""), plain);
    EXPECT_EQ(stopped_box(15, 21, "stopped"), stopped_box(15, 21));
    // A character outside printable ASCII is written as '?'.
    EXPECT_EQ(stopped_box(120, 60, "gauge \xC3\xBC"), stopped_box(120, 60, "gauge ??"));
    // However long, the label stays in the box.
    const auto long_label = stopped_box(40, 30, std::string(5000, 'x') + " " + std::string(300, 'y'));
    EXPECT_EQ(long_label.pixels.size(), 40u * 30u);
}

// A box's label breaks between words, within a word only where the word is
// longer than a line, and ends in "..." where not all of it fits.
TEST(Compose, AStoppedBoxsLabelBreaksBetweenWords) {
    using gauge_panel::label_glyph_height;
    using gauge_panel::label_glyph_width;
    struct label_case {
        int columns, rows;  // the box holds this many glyph cells inside its margin
        const char* label;
        std::vector<std::string> lines;
    };
    const label_case cases[] = {
        {20, 3, "VK_Missing stopped", {"VK_Missing stopped"}},
        {10, 3, "VK_Missing stopped: unknown module", {"VK_Missing", "stopped:", "unknown..."}},
        {12, 2, "VK_Missing   stopped", {"VK_Missing", "stopped"}},
        // A word longer than a line is the one broken within.
        {9, 3, "VK_Missing stopped", {"VK_Missin", "g stopped"}},
        {4, 3, "a VK_Missing", {"a", "VK_M", "i..."}},
        // Shortened after a whole word where the last line has room for one.
        {10, 1, "ab cdefgh ijk", {"ab..."}},
        {10, 1, "abcdefghij klm", {"abcdefg..."}},
        {2, 1, "abc def", {".."}},
        {0, 3, "VK_Missing stopped", {}},
    };
    for (const label_case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " in " + std::to_string(c.columns) + " x " +
                     std::to_string(c.rows));
        const int width = 8 + c.columns * label_glyph_width + label_glyph_width / 2;
        const int height = 8 + c.rows * label_glyph_height + label_glyph_height / 2;
        const std::vector<std::string> lines = gauge_panel::label_lines(c.label, width, height);
        EXPECT_EQ(lines, c.lines);
        // The picture writes those lines: a glyph in each of their cells, the
        // box's plain pattern in every other cell.
        const auto plain = gauge_panel::stopped_box(width, height);
        const auto labelled = gauge_panel::stopped_box(width, height, c.label);
        for (int row = 0; row < c.rows; ++row)
            for (int column = 0; column < c.columns; ++column) {
                bool differs = false;
                for (int y = 0; y < label_glyph_height; ++y)
                    for (int x = 0; x < label_glyph_width; ++x) {
                        const int px = 4 + column * label_glyph_width + x,
                                  py = 4 + row * label_glyph_height + y;
                        differs = differs || labelled.at(px, py) != plain.at(px, py);
                    }
                const bool written = static_cast<std::size_t>(row) < lines.size() &&
                                     static_cast<std::size_t>(column) < lines[row].size();
                EXPECT_EQ(differs, written) << "cell " << column << ", " << row;
            }
    }
}

TEST(Compose, AddedBoxesStayApart) {
    std::vector<PIXBOX> boxes;
    gauge_panel::add_box(boxes, {0, 0, 0, 5});  // empty: nothing
    EXPECT_TRUE(boxes.empty());
    gauge_panel::add_box(boxes, {0, 0, 10, 10});
    gauge_panel::add_box(boxes, {20, 0, 10, 10});
    gauge_panel::add_box(boxes, {10, 0, 10, 10});  // touches both, overlaps neither
    EXPECT_EQ(boxes.size(), 3u);
    gauge_panel::add_box(boxes, {5, 5, 20, 2});  // overlaps all three: one box
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(fields(boxes[0]), std::tuple(0, 0, 30, 10));
}

TEST(Compose, DifferenceBoxHoldsEveryChangedPixel) {
    const gauge_render::image blank = gauge_panel::blank_window(6, 4);
    EXPECT_EQ(fields(gauge_panel::difference_box(blank, blank)), std::tuple(0, 0, 0, 0));
    gauge_render::image changed = blank;
    changed.pixels[1 * 6 + 4] = {1, 2, 3, 255};
    EXPECT_EQ(fields(gauge_panel::difference_box(blank, changed)), std::tuple(4, 1, 1, 1));
    changed.pixels[3 * 6 + 0] = {1, 2, 3, 255};
    EXPECT_EQ(fields(gauge_panel::difference_box(blank, changed)), std::tuple(0, 1, 5, 3));
}

TEST(PanelModel, AnUnchangedFrameLeavesThePictureAsItWas) {
    panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
    model.frame();
    const auto version = model.windows()[0].version;
    model.frame();
    model.frame();
    EXPECT_EQ(model.windows()[0].version, version);
}

TEST(PanelModel, RefusesTokensNoGaugeReads) {
    panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
    try {
        model.set_variable(999, 1.0);
        FAIL() << "no refusal";
    } catch (const gauge_panel::request_error& error) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_STREQ(error.what(), "no gauge of this panel reads token 999");
    }
    EXPECT_EQ(model.variable(999), 0.0);
}

TEST(PanelModel, ListsTheVariablesFromTheRecordsWithTheirMeaningAndRange) {
    panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
    // The variables are those the records read: each needle's and icon's
    // source variable, and the module variables a gauge looks up.
    std::map<ID32, std::vector<std::string>> readers;
    for (const auto& gauge : model.gauges()) {
        const std::string& name = gauge.placement.gauge;
        for (ELEMENT_HEADER* element : gauge.module->elements()) {
            if (element->element_type == ELEMENT_TYPE_NEEDLE) {
                const ID32 token = reinterpret_cast<const ELEMENT_NEEDLE*>(element)->source_var.id;
                if (token != 0) readers[token].push_back(name + " needle");
            } else if (element->element_type == ELEMENT_TYPE_ICON) {
                const ID32 token = reinterpret_cast<const ELEMENT_ICON*>(element)->source_var.id;
                if (token != 0) readers[token].push_back(name + " icon");
            }
        }
        for (const ID32 token : gauge.looked_up) readers[token].push_back(name + " module variable");
    }
    ASSERT_EQ(model.variables().size(), readers.size());
    for (const auto& variable : model.variables()) {
        SCOPED_TRACE("token " + std::to_string(variable.token));
        ASSERT_TRUE(readers.count(variable.token));
        EXPECT_EQ(variable.readers, readers[variable.token]);
        const bool looked_up =
            std::any_of(variable.readers.begin(), variable.readers.end(),
                        [](const std::string& r) { return r.ends_with(" module variable"); });
        EXPECT_EQ(variable.module_variable, looked_up);
        // Meaning, unit and range are the facts' of the gauge that reads it.
        const std::string first = variable.readers.front().substr(0, variable.readers.front().find(' '));
        const gauge_facts::gauge* facts = gauge_facts::builtin_find(first);
        ASSERT_NE(facts, nullptr) << first;
        const gauge_facts::variable* described = facts->find(variable.token);
        ASSERT_NE(described, nullptr) << facts->file;
        EXPECT_EQ(variable.meaning, described->meaning);
        EXPECT_EQ(variable.unit, described->unit);
        EXPECT_EQ(variable.low, described->low);
        EXPECT_EQ(variable.high, described->high);
    }
}

// A module this build has no facts of (here a built one under another file
// name) gets, for the variable a needle shows, a slider over the needle's
// dial and a tenth more at each end.
TEST(PanelModel, AVariableWithoutFactsTakesItsRangeFromTheDial) {
    gauge_host::panel_host host;
    for (const std::string& name : gauge_test::built_modules()) {
        const fs::path dir = gauge_panel_test::scratch_dir("no_facts");
        fs::copy_file(gauge_test::module_path(name), dir / "Unknown_Module.so");
        gauge_host::gauge_module module = gauge_host::gauge_module::load(host, dir / "Unknown_Module.so");
        const ELEMENT_NEEDLE* needle = nullptr;
        for (ELEMENT_HEADER* element : module.elements())
            if (element->element_type == ELEMENT_TYPE_NEEDLE &&
                reinterpret_cast<const ELEMENT_NEEDLE*>(element)->source_var.id != 0)
                needle = reinterpret_cast<const ELEMENT_NEEDLE*>(element);
        if (needle == nullptr || needle->nonlinearity_points < 2) continue;
        double low = needle->nonlinearity[0].value, high = low;
        for (UINT32 p = 1; p < needle->nonlinearity_points; ++p) {
            low = std::min(low, double(needle->nonlinearity[p].value));
            high = std::max(high, double(needle->nonlinearity[p].value));
        }
        for (const auto& variable : gauge_panel::find_variables({{"Unknown_Module", &module, {}}})) {
            if (variable.token != needle->source_var.id) continue;
            EXPECT_EQ(variable.meaning, "");
            EXPECT_DOUBLE_EQ(variable.low, low - (high - low) / 10);
            EXPECT_DOUBLE_EQ(variable.high, high + (high - low) / 10);
            return;
        }
        ADD_FAILURE() << "the needle's token " << needle->source_var.id << " is not listed";
        return;
    }
    GTEST_SKIP() << "no built module has a needle on a variable";
}

// A gauge placed more than once reads its variables once, with a count.
TEST(PanelModel, AGaugePlacedTwiceIsOneReaderWithACount) {
    ID32 token = 0;  // the oil needle's
    {
        gauge_host::panel_host host;
        const gauge_host::gauge_module oil = gauge_test::load(host, "VK_M362TempOlio");
        for (ELEMENT_HEADER* element : oil.elements())
            if (element->element_type == ELEMENT_TYPE_NEEDLE)
                token = reinterpret_cast<const ELEMENT_NEEDLE*>(element)->source_var.id;
        ASSERT_NE(token, 0u);
        constexpr ID32 looked_up = 99999;  // a module variable, as the panel's calls would list it
        struct placing {
            std::vector<gauge_panel::gauge_reads> placements;
            std::vector<std::string> needle_readers, module_readers;
        };
        const std::vector<placing> cases = {
            {{{"A", &oil, {}}}, {"A needle"}, {}},
            {{{"A", &oil, {}}, {"A", &oil, {}}}, {"A needle (2 placed)"}, {}},
            {{{"A", &oil, {looked_up}}, {"B", &oil, {}}, {"A", &oil, {looked_up}}, {"A", &oil, {}}},
             {"A needle (3 placed)", "B needle"},
             {"A module variable (2 placed)"}},
            {{{"B", &oil, {looked_up, looked_up}}, {"A", &oil, {looked_up}}},
             {"B needle", "A needle"},
             {"B module variable", "A module variable"}},
        };
        for (const placing& c : cases) {
            SCOPED_TRACE(std::to_string(c.placements.size()) + " placements, first " +
                         c.needle_readers.front());
            std::map<ID32, std::vector<std::string>> readers;
            for (const auto& variable : gauge_panel::find_variables(c.placements))
                readers[variable.token] = variable.readers;
            EXPECT_EQ(readers[token], c.needle_readers);
            if (c.module_readers.empty())
                EXPECT_FALSE(readers.contains(looked_up));
            else
                EXPECT_EQ(readers[looked_up], c.module_readers);
        }
    }
    // As the panel lists them for the page.
    const panel model(parse_panel_text("[Window00]\nsize_mm=600,300\n"
                                       "gauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0\n"
                                       "gauge01=VK_M362TempOlio!VK_M362TempOlio, 300, 0\n",
                                       "twice.cfg"),
                      gauge_panel_test::module_dir());
    ASSERT_EQ(model.gauges().size(), 2u);
    const auto variable = std::find_if(model.variables().begin(), model.variables().end(),
                                       [&](const auto& v) { return v.token == token; });
    ASSERT_NE(variable, model.variables().end());
    EXPECT_EQ(variable->readers, std::vector<std::string>{"VK_M362TempOlio needle (2 placed)"});
}

TEST(PanelModel, DetentsStepOneAtATimeAndStayPutAtTheEnds) {
    using gauge_panel::next_detent;
    constexpr double detents[] = {0, 5461, 10922, 16384};
    struct step {
        double from;
        bool toward_last;
        double to;
    };
    for (const step s :
         {step{0, true, 5461}, step{5461, true, 10922}, step{10922, true, 16384}, step{16384, true, 16384},
          step{16384, false, 10922}, step{5461, false, 0}, step{0, false, 0}, step{3000, true, 5461},
          step{3000, false, 0}, step{20000, false, 16384}, step{20000, true, 20000}, step{-5, true, 0}}) {
        EXPECT_EQ(next_detent(detents, s.from, s.toward_last), s.to)
            << s.from << (s.toward_last ? " up" : " down");
    }
    EXPECT_TRUE(std::isnan(next_detent(detents, std::nan(""), true)));
}

// Every answer of the bench stands for one event, moves a variable along a
// rising travel or sets a setting, and its event means something in the
// facts of the gauges that send it.
TEST(PanelModel, EachHostAnswerIsWholeAndItsEventIsDescribed) {
    std::vector<ID32> events;
    for (const gauge_panel::host_answer& answer : gauge_panel::host_answers()) {
        SCOPED_TRACE(answer.event);
        EXPECT_EQ(std::count(events.begin(), events.end(), answer.event), 0) << "answered twice";
        events.push_back(answer.event);
        EXPECT_NE(gauge_panel::key_event_meaning("", answer.event), "");
        if (answer.setting != nullptr) {
            EXPECT_NE(answer.value, nullptr);
            EXPECT_TRUE(answer.detents.empty());
        } else {
            EXPECT_NE(answer.token, 0u);
            EXPECT_GE(answer.detents.size(), 2u);
            EXPECT_TRUE(std::is_sorted(answer.detents.begin(), answer.detents.end()));
        }
    }
}

TEST(PanelModel, TheFlapLeverClickedMovesTheHandleThroughTheBenchHost) {
    panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
    const auto& lever = gauge_panel_test::gauge_named(model, "VK_M362_FlapLvr");
    // The upper zone (down-arrow cursor) sends 65759: one detent toward 16384.
    const PIXPOINT upper = gauge_panel_test::window_point(lever, {40, 80});
    const PIXPOINT lower = gauge_panel_test::window_point(lever, {40, 220});
    for (const double expected : {5461.0, 10922.0, 16384.0, 16384.0}) {
        const auto outcome = model.click(0, upper.x, upper.y);
        ASSERT_TRUE(outcome.zone);
        EXPECT_EQ(lever.zones[*outcome.zone].cursor, CURSOR_DOWNARROW);
        ASSERT_EQ(outcome.entries.size(), 2u);
        EXPECT_EQ(outcome.entries[0].call, "click");
        EXPECT_EQ(outcome.entries[1].call, "trigger_key_event");
        EXPECT_EQ(outcome.entries[1].id, 65759u);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(model.variable(328), expected);
    }
    const auto lever_values = lever.values;
    const auto outcome = model.click(0, lower.x, lower.y);
    EXPECT_EQ(lever.zones[*outcome.zone].cursor, CURSOR_UPARROW);
    EXPECT_EQ(outcome.entries.back().id, 65758u);
    EXPECT_EQ(model.variable(328), 10922.0);
    model.frame();
    EXPECT_NE(lever.values, lever_values);  // the icon follows the handle
    EXPECT_EQ(model.host().key_events, 5u);
}

// The reference's row for zone `number` of a module: "| 1 | 6, 186, 75, 77 | ...".
std::string reference_zone_box(const std::string& module, std::size_t number) {
    std::ifstream page(fs::path(GAUGE_SOURCE_DIR) / "gauges" / module / "reference.md");
    const std::string start = "| " + std::to_string(number) + " | ";
    bool in_zones = false;
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with("## ")) in_zones = line.starts_with("## Click zones");
        if (in_zones && line.starts_with(start)) {
            const std::string rest = line.substr(start.size());
            return rest.substr(0, rest.find(" |"));
        }
    }
    return "(no zone " + std::to_string(number) + " in " + module + "'s reference)";
}

TEST(PanelModel, TheLogCountsZonesFromOneAsTheReferenceDoes) {
    panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
    std::size_t clicked = 0;
    for (std::size_t g = 0; g < model.gauges().size(); ++g) {
        const auto& gauge = model.gauges()[g];
        if (!gauge.module || !gauge.stopped.empty()) continue;
        for (std::size_t i = 0; i < gauge.zones.size(); ++i) {
            const PIXBOX& face = gauge.zones[i].face_box;
            const PIXPOINT at =
                gauge_panel_test::window_point(gauge, {face.x + face.width / 2, face.y + face.height / 2});
            const auto outcome = model.click(model.windows()[gauge.window].number, at.x, at.y);
            if (outcome.gauge != g || outcome.zone != i) continue;  // under another gauge or an earlier zone
            SCOPED_TRACE(gauge.placement.gauge + " zone index " + std::to_string(i));
            ++clicked;
            ASSERT_FALSE(outcome.entries.empty());
            const std::string name = "zone " + std::to_string(i + 1) + ", cursor ";
            EXPECT_NE(outcome.entries[0].note.find(name), std::string::npos) << outcome.entries[0].note;
            const std::string box = std::to_string(face.x) + ", " + std::to_string(face.y) + ", " +
                                    std::to_string(face.width) + ", " + std::to_string(face.height);
            EXPECT_EQ(reference_zone_box(gauge.file.stem().string(), i + 1), box);
        }
    }
    EXPECT_GE(clicked, 2u) << "zones of the default panel clicked";
}

TEST(PanelModel, AClickOnAScaledGaugeIsTakenBackToFacePixels) {
    panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
    const auto& selector = gauge_panel_test::gauge_named(model, "VK_M362_FuelSel");
    ASSERT_NE(selector.box.width, selector.face_width);  // drawn at four fifths
    struct zone_click {
        PIXPOINT face;
        ID32 event;
        const char* tank;
    };
    // The middles of the "D", "CHIUSO" and "S" zones on the face.
    for (const zone_click c : {zone_click{{185, 98}, 65958, "right"}, zone_click{{67, 100}, 65955, "off"},
                               zone_click{{126, 69}, 65957, "left"}}) {
        const PIXPOINT at = gauge_panel_test::window_point(selector, c.face);
        const auto outcome = model.click(0, at.x, at.y);
        EXPECT_LE(std::abs(outcome.face.x - c.face.x), 1);
        EXPECT_LE(std::abs(outcome.face.y - c.face.y), 1);
        ASSERT_TRUE(outcome.zone) << c.tank;
        EXPECT_EQ(outcome.entries.back().id, c.event);
        EXPECT_EQ(model.host().setting("selected tank"), c.tank);
    }
    // The zones as the page sees them cover the face boxes scaled.
    for (const auto& zone : selector.zones) {
        const double ratio = static_cast<double>(selector.box.width) / selector.face_width;
        EXPECT_NEAR(zone.box.x, selector.box.x + zone.face_box.x * ratio, 1.0);
        EXPECT_NEAR(zone.box.width, zone.face_box.width * ratio, 1.0);
    }
}

TEST(PanelModel, ClicksOffEveryZoneOrGaugeChangeNothing) {
    panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
    const auto& lever = gauge_panel_test::gauge_named(model, "VK_M362_FlapLvr");
    // Between the lever's two zones: the gauge is there but no zone.
    const PIXPOINT between = gauge_panel_test::window_point(lever, {40, 160});
    const auto outcome = model.click(0, between.x, between.y);
    EXPECT_FALSE(outcome.zone);
    EXPECT_FALSE(outcome.result);
    ASSERT_EQ(outcome.entries.size(), 1u);
    EXPECT_NE(outcome.entries[0].note.find("no click zone there"), std::string::npos);
    struct refused {
        int window, x, y, status;
    };
    const auto& window = model.windows()[0];
    for (const refused r : {refused{0, window.width - 2, window.height - 2, 404}, refused{0, -1, 5, 400},
                            refused{0, 5, window.height, 400}, refused{3, 10, 10, 404}}) {
        try {
            model.click(r.window, r.x, r.y);
            ADD_FAILURE() << r.x << "," << r.y;
        } catch (const gauge_panel::request_error& error) {
            EXPECT_EQ(error.status(), r.status) << error.what();
        }
    }
    EXPECT_EQ(model.host().key_events, 0u);
    EXPECT_EQ(model.variable(328), 0.0);
}

TEST(PanelModel, LogsEveryLookupAndKeyEventWithItsGauge) {
    panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
    const auto start = model.last_sequence();
    model.frame();
    const auto entries = model.log_since(start);
    // One frame: every gauge's module variables, in panel order and each
    // gauge's own order, one after another.
    std::vector<std::pair<std::string, ID32>> expected;
    for (const auto& gauge : model.gauges())
        for (const ID32 token : gauge.looked_up) expected.emplace_back(gauge.placement.gauge, token);
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].gauge, expected[i].first);
        EXPECT_EQ(entries[i].call, "lookup_var");
        EXPECT_EQ(entries[i].id, expected[i].second);
        if (i > 0) {
            EXPECT_EQ(entries[i].sequence, entries[i - 1].sequence + 1);
        }
    }
}

TEST(PanelModel, StoppingKillsEveryGaugeAndUnloadsItsModule) {
    gauge_test::sound_fixture sound(gauge_test::sound_variant::full);
    {
        panel model(gauge_panel_test::default_layout(), gauge_panel_test::module_dir());
        model.frame();
        EXPECT_TRUE(gauge_host::sound::library_loaded());
        EXPECT_EQ(sound.count("TerminateSounds"), 0);
    }
    // PANEL_SERVICE_PRE_KILL in each gauge: TerminateSounds, and the sound
    // library released with the last module.
    EXPECT_EQ(sound.count("TerminateSounds"), static_cast<int>(gauge_test::built_modules().size()));
    EXPECT_FALSE(gauge_host::sound::library_loaded());
}

TEST(Compose, ScalingKeepsSizeColourAndCoverage) {
    gauge_render::image square{4, 4, std::vector<gauge_render::rgba>(16, {200, 100, 50, 255})};
    square.pixels[0] = {0, 0, 0, 0};  // one transparent corner
    const gauge_panel::scaler half(4, 4, 2, 2);
    const auto small = half(square);
    ASSERT_EQ(small.width, 2);
    ASSERT_EQ(small.height, 2);
    EXPECT_EQ(small.at(1, 1), (gauge_render::rgba{200, 100, 50, 255}));
    // A quarter of the first output pixel's area is transparent; the colour
    // stays that of the opaque part.
    EXPECT_EQ(small.at(0, 0), (gauge_render::rgba{200, 100, 50, 191}));
    const gauge_panel::scaler same(4, 4, 4, 4);
    EXPECT_TRUE(same.identity());
    EXPECT_EQ(same(square), square);
    const gauge_panel::scaler twice(4, 4, 8, 8);
    const auto large = twice(square);
    EXPECT_EQ(large.at(0, 0).a, 0);
    EXPECT_EQ(large.at(7, 7), (gauge_render::rgba{200, 100, 50, 255}));
}

// A picture of every colour and coverage, some of it transparent.
gauge_render::image picture_of(int width, int height, int seed) {
    gauge_render::image picture{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        picture.pixels.push_back({static_cast<std::uint8_t>(i * 7 + seed), static_cast<std::uint8_t>(i * 13),
                                  static_cast<std::uint8_t>(i * 3 + seed * 5),
                                  static_cast<std::uint8_t>((i + seed) % 5 == 0 ? 0 : 255 - i % 90)});
    return picture;
}

// Scaling again only where a picture changed gives what scaling all of it
// gives, smaller, larger and at the same size, for changes anywhere.
TEST(Compose, ScalingAChangedPartAgainEqualsScalingTheWhole) {
    for (const auto& [to_width, to_height] : {std::pair{23, 17}, {61, 45}, {30, 30}, {1, 1}}) {
        const gauge_panel::scaler scale(30, 30, to_width, to_height);
        const gauge_render::image before = picture_of(30, 30, 0);
        for (const PIXBOX changed :
             {PIXBOX{0, 0, 1, 1}, PIXBOX{29, 29, 1, 1}, PIXBOX{7, 11, 9, 4}, PIXBOX{0, 0, 30, 30}}) {
            gauge_render::image after = before;
            const gauge_render::image other = picture_of(30, 30, 3);
            for (int y = changed.y; y < changed.y + changed.height; ++y)
                for (int x = changed.x; x < changed.x + changed.width; ++x)
                    after.pixels[y * 30 + x] = other.pixels[y * 30 + x];
            gauge_render::image scaled = scale(before);
            const gauge_render::image expected = scale(after);
            const PIXBOX filled = scale.update(after, changed, scaled);
            EXPECT_EQ(scaled, expected)
                << to_width << "x" << to_height << " changed at " << changed.x << "," << changed.y;
            const PIXBOX differs = gauge_panel::difference_box(scale(before), expected);
            if (differs.width == 0) continue;
            EXPECT_LE(filled.x, differs.x);
            EXPECT_LE(filled.y, differs.y);
            EXPECT_GE(filled.x + filled.width, differs.x + differs.width);
            EXPECT_GE(filled.y + filled.height, differs.y + differs.height);
        }
    }
}

// A face scaled to a box far taller than it is wide takes more rows than
// one buffer the pools keep holds: made in bands, it is what the same face
// scaled a few rows at a time gives.
TEST(Compose, ScalingPastOneBufferOfRowsEqualsScalingAFewRowsAtATime) {
    for (const auto& [to_width, to_height] : {std::pair{1, 8192}, {3, 1500}, {700, 600}}) {
        SCOPED_TRACE(testing::Message() << "300x300 to " << to_width << "x" << to_height);
        const gauge_panel::scaler scale(300, 300, to_width, to_height);
        const gauge_render::image face = picture_of(300, 300, 1);
        const gauge_render::image whole = scale(face);
        gauge_render::image strips{to_width, to_height, std::vector<gauge_render::rgba>(whole.pixels.size())};
        for (int y = 0; y < 300; y += 10) scale.update(face, PIXBOX{0, y, 300, 10}, strips);
        EXPECT_EQ(whole, strips);
    }
}

TEST(PngCodec, EncodesWhatItDecodesOpaqueOrNot) {
    gauge_render::image picture{5, 3, {}};
    for (int i = 0; i < 15; ++i)
        picture.pixels.push_back({static_cast<std::uint8_t>(i * 17), static_cast<std::uint8_t>(255 - i * 3),
                                  static_cast<std::uint8_t>(i % 2 ? 0 : 200), 255});
    const std::string opaque = gauge_png::encode_png(picture);
    EXPECT_EQ(opaque.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(opaque[25], '\x02');  // colour type RGB: no alpha channel for an opaque picture
    EXPECT_EQ(gauge_png::decode_png(opaque), picture);
    picture.pixels[7].a = 0;
    picture.pixels[7] = {1, 2, 3, 0};
    picture.pixels[8].a = 128;
    const std::string translucent = gauge_png::encode_png(picture);
    EXPECT_EQ(translucent[25], '\x06');  // RGBA
    EXPECT_EQ(gauge_png::decode_png(translucent), picture);
    EXPECT_THROW(gauge_png::decode_png("not a PNG"), gauge_png::png_error);
}

TEST(Compose, FaceCoordinatesOfPanelPixels) {
    using gauge_panel::face_coordinate;
    EXPECT_EQ(face_coordinate(0, 100, 100), 0);
    EXPECT_EQ(face_coordinate(99, 100, 100), 99);
    EXPECT_EQ(face_coordinate(0, 205, 256), 0);
    EXPECT_EQ(face_coordinate(204, 205, 256), 255);
    EXPECT_EQ(face_coordinate(100, 200, 300), 150);
    EXPECT_EQ(face_coordinate(1, 300, 150), 0);  // drawn twice the face: two pixels to one
    EXPECT_EQ(face_coordinate(2, 300, 150), 1);
}

}  // namespace
