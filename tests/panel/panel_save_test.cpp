// Writing a panel file back: only the numbers that changed and the lines
// added differ; every other byte is the file's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "panel_file.h"
#include "panel_save.h"
#include "panel_support.h"

namespace {

namespace fs = std::filesystem;
using gauge_panel::added_gauge_line;
using gauge_panel::gauge_edit;
using gauge_panel::panel_edits;
using gauge_panel::window_key_edit;

// One row of the table below. The text in before goes through edit_panel_text with edits, and the
// result must equal after byte for byte. The words in what also become the test's name, so no two
// rows may turn into the same name once punctuation is replaced.
struct edit_case {
    const char* what;
    std::string before;
    panel_edits edits;
    std::string after;
};

// Spells text as the bytes of a UTF-16 little-endian file, with the byte order mark FF FE in
// front. It works code unit by code unit and is independent of the byte order of the machine
// running the test.
std::string utf16le(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (const char16_t u : text) {
        out += static_cast<char>(u & 0xff);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// Holds no state, since a row carries all it needs. The plain TEST further down that is also
// called PanelSave does not use this class; it runs on testing::Test.
class PanelSave : public testing::TestWithParam<edit_case> {};

// Comparing the whole text, not just the edited numbers, is what catches a changed space, comment
// or line end anywhere else.
TEST_P(PanelSave, ChangesOnlyTheNumbersAndAddsOnlyTheLines) {
    const edit_case& c = GetParam();
    EXPECT_EQ(gauge_panel::edit_panel_text(c.before, c.edits), c.after);
}

const std::string aircraft =
    "\xEF\xBB\xBF// My plane, by hand\r\n"
    "[Window Titles]\r\n"
    "window00=Main panel\r\n"
    "\r\n"
    "[Window00]\r\n"
    "file=main.bmp\r\n"
    "size_mm=851, 406\r\n"
    "gauge00=VK_Oil!VK_Oil,  10, 176, 220, 220   // the oil gauge\r\n"
    "gauge01 = Radios!Nav Comm 1,+300,20\r\n"
    "gauge02=Clock!Clock, 5, 6, , , 24h\r\n"
    "; the end of the main panel\r\n"
    "\r\n"
    "[Views]\r\n"
    "eyepoint=1, 2, 3\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelSave,
    testing::Values(
        edit_case{"a move keeps the spacing, the comment, the mark and the line ends",
                  aircraft,
                  {.gauges = {{.line = 8, .key = "gauge00", .x = 12, .y = 170, .width = 220, .height = 220}}},
                  [] {
                      // The expected text is a copy of the input with one piece replaced, so every
                      // other byte is the same by construction. The 7 is the length of "10, 176";
                      // the size stays 220 by 220 and so is not touched.
                      std::string s = aircraft;
                      s.replace(s.find("10, 176"), 7, "12, 170");
                      return s;
                  }()},
        edit_case{"a number unchanged keeps its text; a line without a size stays without one",
                  aircraft,
                  {.gauges = {{.line = 9, .key = "gauge01", .x = 300, .y = 25}}},
                  [] {
                      std::string s = aircraft;
                      // The edit asks for x 300, which "+300" already says, so the plus sign stays
                      // and only 20 becomes 25. The edit gives no width or height, so nothing is
                      // appended.
                      s.replace(s.find("+300,20"), 7, "+300,25");
                      return s;
                  }()},
        edit_case{"a size given to a line without one is appended in the line's own separator",
                  aircraft,
                  {.gauges = {{.line = 9, .key = "GAUGE01", .x = 300, .y = 20, .width = 80, .height = 60}}},
                  [] {
                      std::string s = aircraft;
                      // This line separates its fields with a bare comma, so the size arrives as
                      // ",80,60" without spaces. The edit says GAUGE01 where the file says
                      // gauge01: keys match without regard to case, and the file's spelling stays.
                      s.replace(s.find("+300,20"), 7, "+300,20,80,60");
                      return s;
                  }()},
        edit_case{"empty fields before a parameter are filled",
                  aircraft,
                  {.gauges = {{.line = 10, .key = "gauge02", .x = 5, .y = 6, .width = 30, .height = 40}}},
                  [] {
                      std::string s = aircraft;
                      // The two empty fields are the places of width and height, and 24h is the
                      // parameter after them. Appending the size at the end instead would leave it
                      // behind 24h, where it would no longer be read as a size.
                      s.replace(s.find("5, 6, , , 24h"), 13, "5, 6, 30, 40, 24h");
                      return s;
                  }()},
        edit_case{"size_mm's numbers, and a line added after the section's last key line",
                  aircraft,
                  {.windows = {{.section_line = 5, .key = "size_mm", .numbers = {"900", "406"}},
                               {.section_line = 5, .key = "window_pos", .numbers = {"0.25", "0.5"}}},
                   .added = {{.section_line = 5,
                              .key = "gauge03",
                              .module = "VK_Fuel",
                              .gauge = "VK_Fuel",
                              .x = 400,
                              .y = 10,
                              .width = 158,
                              .height = 156}}},
                  [] {
                      std::string s = aircraft;
                      s.replace(s.find("851, 406"), 8, "900, 406");
                      // The last key line of [Window00] is gauge02, so the new lines go in ahead
                      // of the closing comment, not after it. The file has no window_pos, so that
                      // key edit becomes a line of its own, ahead of the added gauge. Both lines
                      // end in \r\n like the rest.
                      s.insert(s.find("; the end"),
                               "window_pos=0.25,0.5\r\ngauge03=VK_Fuel!VK_Fuel, 400, 10, 158, 156\r\n");
                      return s;
                  }()},
        edit_case{"a width alone takes the height after it",
                  "[Window00]\nsize_mm=400\n",
                  {.windows = {{.section_line = 1, .key = "size_mm", .numbers = {"400", "300"}}}},
                  "[Window00]\nsize_mm=400,300\n"},
        edit_case{"a last line without its line end keeps none",
                  "[Window00]\ngauge00=A!A, 1, 2",
                  {.added = {{.section_line = 1,
                              .key = "gauge01",
                              .module = "B",
                              .gauge = "B",
                              .x = 3,
                              .y = 4,
                              .width = 5,
                              .height = 6}}},
                  "[Window00]\ngauge00=A!A, 1, 2\ngauge01=B!B, 3, 4, 5, 6"},
        edit_case{
            "UTF-16 stays UTF-16, its other letters untouched",
            utf16le(
                u"[Window Titles]\r\nwindow00=Planche de bord \u00e9\r\n[Window00]\r\ngauge00=A!A, 1, 2\r\n"),
            {.gauges = {{.line = 4, .key = "gauge00", .x = 7, .y = 2}},
             .added = {{.section_line = 3,
                        .key = "gauge01",
                        .module = "Jauge\xC3\xA9",
                        .gauge = "J",
                        .x = 0,
                        .y = 0,
                        .width = 9,
                        .height = 9}}},
            utf16le(
                u"[Window Titles]\r\nwindow00=Planche de bord \u00e9\r\n[Window00]\r\ngauge00=A!A, 7, 2\r\n"
                u"gauge01=Jauge\u00e9!J, 0, 0, 9, 9\r\n")},
        edit_case{"Windows-1252 bytes are left as they are",
                  "[Window Titles]\nwindow00=Tableau \xE9t\xE9\n[Window00]\ngauge00=A!A,1,2\n",
                  {.gauges = {{.line = 4, .key = "gauge00", .x = 1, .y = -3}}},
                  "[Window Titles]\nwindow00=Tableau \xE9t\xE9\n[Window00]\ngauge00=A!A,1,-3\n"},
        edit_case{"the key the reader takes is the last, in a section given twice",
                  "[Window00]\nsize_mm=10,10\n[Window01]\n[WINDOW00]\nsize_mm=20,20\n",
                  {.windows = {{.section_line = 1, .key = "size_mm", .numbers = {"30", "20"}}}},
                  "[Window00]\nsize_mm=10,10\n[Window01]\n[WINDOW00]\nsize_mm=30,20\n"}),
    [](const testing::TestParamInfo<edit_case>& info) {
        // GoogleTest takes only letters, digits and underscores in a parameter's name, so "UTF-16
        // stays" becomes "UTF_16_stays".
        std::string name;
        for (const char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// An edit that does not fit the file changes nothing: it is refused.
TEST(PanelSaveRefuses, EditsThatDoNotFitTheFile) {
    // Four lines: the heading, one proper gauge line, one that only looks like a gauge by its key,
    // and a gauge line inside a comment.
    const std::string text =
        "[Window00]\ngauge00=A!A, 1, 2\ngauge01=not a gauge line\n// gauge02=A!A, 1, 2\n";
    // Here message is a fragment that the error's text must contain, which ties each refusal to
    // its own cause and not merely to some failure.
    struct refused {
        const char* what;
        panel_edits edits;
        const char* message;
    };
    // Each row has one thing wrong and is otherwise acceptable, such as a width of 0 beside a
    // height of 5, so that the refusal can only come from the rule the row names.
    const refused cases[] = {
        {"another key on the line",
         {.gauges = {{.line = 2, .key = "gauge05", .x = 1, .y = 1}}},
         "holds no gauge05"},
        {"a comment", {.gauges = {{.line = 4, .key = "gauge02", .x = 1, .y = 1}}}, "holds no gauge02"},
        {"no such line", {.gauges = {{.line = 40, .key = "gauge00", .x = 1, .y = 1}}}, "has no line 40"},
        {"a width of 0",
         {.gauges = {{.line = 2, .key = "gauge00", .x = 1, .y = 1, .width = 0, .height = 5}}},
         "width and height"},
        {"x out of range", {.gauges = {{.line = 2, .key = "gauge00", .x = 9000, .y = 1}}}, "x and y"},
        {"a name with a comma",
         {.added = {{.section_line = 1,
                     .key = "gauge09",
                     .module = "A,B",
                     .gauge = "C",
                     .width = 5,
                     .height = 5}}},
         "cannot stand in a gauge line"},
        {"a name with a comment",
         {.added = {{.section_line = 1,
                     .key = "gauge09",
                     .module = "A",
                     .gauge = "C//x",
                     .width = 5,
                     .height = 5}}},
         "cannot stand in a gauge line"},
        {"a heading that is none",
         {.windows = {{.section_line = 2, .key = "size_mm", .numbers = {"5", "5"}}}},
         "no section heading"},
    };
    for (const refused& c : cases) {
        // A try block instead of EXPECT_THROW, because the message is checked too. ADD_FAILURE
        // does not end the test, so the remaining rows still run.
        try {
            gauge_panel::edit_panel_text(text, c.edits);
            ADD_FAILURE() << c.what << ": not refused";
        } catch (const gauge_panel::save_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
    // A name outside ASCII in a Windows-1252 file.
    EXPECT_THROW(gauge_panel::edit_panel_text("[Window00]\ntitle=\xE9\n", {.added = {{.section_line = 1,
                                                                                      .key = "gauge00",
                                                                                      .module = "\xC3\xA9",
                                                                                      .gauge = "G",
                                                                                      .width = 1,
                                                                                      .height = 1}}}),
                 gauge_panel::save_error);
}

// What is written reads back as the edit meant it.
TEST(PanelSave, WhatIsWrittenReadsBackAsMeant) {
    const std::string written = gauge_panel::edit_panel_text(
        aircraft, {.gauges = {{.line = 8, .key = "gauge00", .x = -4, .y = 9, .width = 100, .height = 90}},
                   .added = {{.section_line = 5,
                              .key = "gauge03",
                              .module = "VK_Fuel",
                              .gauge = "VK_Fuel",
                              .x = 1,
                              .y = 2,
                              .width = 3,
                              .height = 4}}});
    const gauge_panel::panel_layout layout = gauge_panel::parse_panel_text(written, "panel.cfg");
    // [Window Titles] and [Views] do not count as windows. The check is an ASSERT because
    // windows[0] is used next.
    ASSERT_EQ(layout.windows.size(), 1u);
    const auto& gauges = layout.windows[0].gauges;
    // Three gauges from the file and one added; the added one comes last, at index 3.
    ASSERT_EQ(gauges.size(), 4u);
    // The parentheses around each tuple keep the macro from splitting its arguments at the commas
    // inside the braces.
    EXPECT_EQ((std::tuple{gauges[0].x, gauges[0].y, *gauges[0].width, *gauges[0].height}),
              (std::tuple{-4, 9, 100, 90}));
    EXPECT_EQ((std::tuple{gauges[3].key, gauges[3].module, gauges[3].x, *gauges[3].height}),
              (std::tuple{std::string("gauge03"), std::string("VK_Fuel"), 1, 4}));
    // The mark at the start of the file must survive the edit for the reader to report this
    // encoding.
    EXPECT_EQ(layout.encoding, gauge_panel::text_encoding::utf8_bom);
}

TEST(PanelSaveFile, KeepsThePreviousFileAsBak) {
    const fs::path dir = gauge_panel_test::scratch_dir("save");
    const fs::path file = dir / "panel.cfg";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next call opens it.
    std::ofstream(file, std::ios::binary) << "old";
    // The second argument is the content the file is expected to hold, here exactly what was just
    // written; the third is what replaces it.
    gauge_panel::replace_keeping_backup(file, "old", "new");
    EXPECT_EQ(gauge_panel::read_bytes(file), "new");
    EXPECT_EQ(gauge_panel::read_bytes(dir / "panel.cfg.bak"), "old");
    // Nothing else is left in the folder.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
    // The two are panel.cfg and panel.cfg.bak. A temporary file left behind would make three.
    EXPECT_EQ(files, 2u);
    fs::remove_all(dir);
}

// Reading a file to compare it with what was read before stops one byte
// past that: a file grown large is seen to differ without being read whole.
TEST(PanelSaveFile, ReadsAtMostOneBytePastWhatItIsAskedFor) {
    const fs::path dir = gauge_panel_test::scratch_dir("read_bytes");
    const fs::path file = dir / "panel.cfg";
    const std::string bytes(200000, 'x');
    std::ofstream(file, std::ios::binary) << bytes;
    // The limits 0, 65536 and 199999 must give 1, 65537 and 200000 bytes. The last of these is the
    // whole file, reached only through the one extra byte.
    for (const std::size_t at_most : {std::size_t{0}, std::size_t{65536}, std::size_t{199999}})
        EXPECT_EQ(gauge_panel::read_bytes(file, at_most), bytes.substr(0, at_most + 1)) << at_most;
    // With a limit equal to the file's size or above it there is no extra byte to read, so the
    // result has exactly the limit's length or less. That is how a caller tells an unchanged
    // length from a grown file.
    for (const std::size_t at_most : {std::size_t{200000}, std::size_t{300000}})
        EXPECT_EQ(gauge_panel::read_bytes(file, at_most), bytes) << at_most;
    EXPECT_EQ(gauge_panel::read_bytes(file), bytes);
    // A file that is not there gives no value at all, which is distinct from the empty string of
    // an empty file.
    EXPECT_EQ(gauge_panel::read_bytes(dir / "absent.cfg"), std::nullopt);
    fs::remove_all(dir);
}

// A save that cannot be made leaves the file whole and says why.
TEST(PanelSaveFile, AFailedSaveLeavesTheFileWhole) {
    const fs::path dir = gauge_panel_test::scratch_dir("save_fails");
    const fs::path file = dir / "panel.cfg";
    std::ofstream(file, std::ios::binary) << "old";
    fs::create_directory(dir / "panel.cfg.bak");  // where the backup would go: not a file
    try {
        gauge_panel::replace_keeping_backup(file, "old", "new");
        ADD_FAILURE() << "saved";
    } catch (const gauge_panel::save_error& error) {
        EXPECT_NE(std::string(error.what()).find("panel.cfg is as it was"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(gauge_panel::read_bytes(file), "old");
    // The directory in the backup's place has to go first, so that the next failure comes from the
    // folder's permissions alone.
    fs::remove(dir / "panel.cfg.bak");
    if (geteuid() != 0) {  // the superuser writes into a read-only folder all the same
        // With read and execute only, the files inside can still be opened, but none can be
        // created, renamed or removed in the folder.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(gauge_panel::replace_keeping_backup(file, "old", "new"), gauge_panel::save_error);
        // Write permission comes back before the cleanup, since remove_all could not delete the
        // folder's entries without it.
        fs::permissions(dir, fs::perms::owner_all);
        EXPECT_EQ(gauge_panel::read_bytes(file), "old");
    }
    fs::remove_all(dir);
}

}  // namespace
