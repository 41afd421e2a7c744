// The panel file: what each kind of line gives, and one problem naming the
// file and line for each line that cannot be used.
#include <gtest/gtest.h>

#include "panel_file.h"

namespace {

using gauge_panel::parse_panel_text;

TEST(PanelFile, ReadsWindowsTitlesSizesAndGaugeLines) {
    const auto layout = parse_panel_text(R"([Window Titles]
window00=Engine
window01 = Controls

// a comment line
[Window00]
size_mm=400,300
position=0        ; the simulator's own key, read past
gauge00=VK_M362TempOlio!VK_M362TempOlio, 10, 20, 220, 210
gauge01=VK_Vestrel_CHT!VK_Vestrel_CHT,-5,+6   // face size
[VIEWS]
VIEW_FORWARD_WINDOWS=00
[Window01]
Gauge03 = VK_M362_FlapLvr!VK_M362_FlapLvr, 1, 2, 40
)",
                                         "p.cfg");
    // The views section is noted as not shown, and is no fault.
    ASSERT_EQ(layout.problems.size(), 1u);
    EXPECT_TRUE(layout.problems[0].note);
    EXPECT_EQ(layout.problems[0].text(), "p.cfg:11: [VIEWS]: the simulator's views, not shown by this bench");
    ASSERT_EQ(layout.windows.size(), 2u);
    const auto& engine = layout.windows[0];
    EXPECT_EQ(engine.number, 0);
    EXPECT_EQ(engine.title, "Engine");
    EXPECT_EQ(engine.width, 400);
    EXPECT_EQ(engine.height, 300);
    ASSERT_EQ(engine.gauges.size(), 2u);
    EXPECT_EQ(engine.gauges[0].module, "VK_M362TempOlio");
    EXPECT_EQ(engine.gauges[0].gauge, "VK_M362TempOlio");
    EXPECT_EQ(engine.gauges[0].line, 9);
    EXPECT_EQ(engine.gauges[0].x, 10);
    EXPECT_EQ(engine.gauges[0].y, 20);
    EXPECT_EQ(engine.gauges[0].width, 220);
    EXPECT_EQ(engine.gauges[0].height, 210);
    // The gauge01 line carries both signs and a trailing // comment. A minus gives a negative
    // position, a plus is accepted, and the comment must be cut off before the number is read, or
    // "+6   // face size" would not be a whole number.
    EXPECT_EQ(engine.gauges[1].x, -5);
    EXPECT_EQ(engine.gauges[1].y, 6);
    // Left-out sizes stay empty instead of becoming 0, so a caller has to test for them before
    // use.
    EXPECT_FALSE(engine.gauges[1].width);
    EXPECT_FALSE(engine.gauges[1].height);
    const auto& controls = layout.windows[1];
    EXPECT_EQ(controls.title, "Controls");
    EXPECT_FALSE(controls.width);
    ASSERT_EQ(controls.gauges.size(), 1u);
    // The key is written "Gauge03 " in the text: it comes back in lower case with the blank before
    // the equals sign trimmed.
    EXPECT_EQ(controls.gauges[0].key, "gauge03");
    EXPECT_EQ(controls.gauges[0].width, 40);
    EXPECT_FALSE(controls.gauges[0].height);
}

// Covers a leading UTF-8 mark, CRLF line ends, section names and keys in mixed case, and extra
// fields after a gauge's position. If the mark or a carriage return were left in the text, it
// would cling to the first line or to the values compared below.
TEST(PanelFile, ReadsAPanelFileAsAircraftWriteIt) {
    const auto layout = parse_panel_text(
        "\xEF\xBB\xBF// exported by a panel editor\r\n"
        "[WINDOW TITLES]\r\n"
        "Window00 = Main panel\r\n"
        "[Window00]\r\n"
        "FILE_1024 = panel_1024.bmp\r\n"
        "File = Panel.bmp\r\n"
        "file_1280=panel_1280.bmp\r\n"
        "SIZE_MM = 640\r\n"
        "position=7\r\n"
        "visible=1\r\n"
        "ident=MAIN_PANEL\r\n"
        "window_size_ratio=1.000\r\n"
        "gauge00=vk_m362_fuel!VK_M362_Fuel, 10, 20, 100, 90, left tank\r\n"
        "gauge01=A!A, 1, 2, , , 3.5\r\n"
        "[Views]\r\n"
        "VIEW_FORWARD_WINDOWS=MAIN_PANEL\r\n"
        "[Colors]\r\n"
        "[VIEWS]\r\n"
        "[Window01]\r\n"
        "file_1024=small.bmp\r\n",
        "panel.cfg");
    ASSERT_EQ(layout.windows.size(), 2u);
    const auto& main = layout.windows[0];
    EXPECT_EQ(main.title, "Main panel");
    EXPECT_EQ(main.background, "Panel.bmp");
    EXPECT_EQ(main.background_line, 6);
    // A single number in size_mm is a width alone, so the height stays empty.
    EXPECT_EQ(main.width, 640);
    EXPECT_FALSE(main.height);
    ASSERT_EQ(main.gauges.size(), 2u);
    EXPECT_EQ(main.gauges[0].module, "vk_m362_fuel");
    EXPECT_EQ(main.gauges[0].height, 90);
    // The fields after the gauge name are x, y, width, height and parameter, so the fifth one,
    // "left tank", is the text parameter and may hold blanks.
    EXPECT_EQ(main.gauges[0].parameter, "left tank");
    EXPECT_FALSE(main.gauges[1].width);  // left empty before a parameter
    EXPECT_FALSE(main.gauges[1].height);
    EXPECT_EQ(main.gauges[1].parameter, "3.5");
    EXPECT_EQ(layout.windows[1].background, "small.bmp");  // a size's bitmap stands in for file=
    // Each section the bench does not show, once; none of them a fault.
    std::vector<std::string> notes;
    // Notes share the list with real problems and are told apart by their flag, so a caller that
    // counts faults has to skip them.
    for (const auto& problem : layout.problems) {
        EXPECT_TRUE(problem.note) << problem.text();
        notes.push_back(problem.text());
    }
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "panel.cfg:15: [Views]: the simulator's views, not shown by this bench",
                         "panel.cfg:17: [Colors]: the panel's colours, not shown by this bench"}));
}

TEST(PanelFile, BinaryDataIsOneProblemThatQuotesNoRawBytes) {
    std::string text = "[Window00]\ngauge00=A!A, 1, 2\n";
    // The lengths are given because the bytes include zeros: built from the bare literal, the
    // string would end at the first one.
    text += std::string("\x00\x01\xff\xfe garbage\n", 14) + std::string("MZ\x90\x00\x03\n", 6);
    text += "gauge01=B!B, x, 4\x7f\ngauge02=C!C, 5, 6\n";
    const auto layout = parse_panel_text(text, "p.cfg");
    ASSERT_EQ(layout.problems.size(), 1u);
    EXPECT_EQ(layout.problems[0].text(),
              "p.cfg:3: binary data, not text: this line is left out, and so is every other such line (3 "
              "lines in all)");
    // The range check works whether char is signed or not: a byte from 0x80 up is either negative,
    // and so below 0x20, or not less than 0x7F.
    for (const auto& problem : layout.problems)
        for (const char c : problem.text()) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << problem.text();
    ASSERT_EQ(layout.windows[0].gauges.size(), 2u);
    EXPECT_EQ(layout.windows[0].gauges[1].module, "C");
}

TEST(PanelFile, QuotedTextKeepsPrintableUtf8AndEscapesTheRest) {
    using gauge_panel::quoted_text;
    EXPECT_EQ(quoted_text("Fahrwerk \xC3\xBC\xE2\x82\xAC"), "Fahrwerk \xC3\xBC\xE2\x82\xAC");  // ü €
    // Control characters become a backslash, an x and two upper-case hex digits, so a tab gives
    // \x09.
    EXPECT_EQ(quoted_text("a\tb\x7f"), "a\\x09b\\x7F");
    // Each byte of a bad sequence is escaped by itself. C0 AF is a two-byte form of the slash, ED
    // A0 80 would be U+D800, F4 90 80 80 would be U+110000, just past the last code point, and E2
    // 82 is a euro sign without its final byte.
    EXPECT_EQ(
        quoted_text("\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82"),  // overlong, surrogate, too high, cut
        "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80 \\xE2\\x82");
    // The limit counts the text kept; the three dots come on top of it, giving 13 characters here.
    EXPECT_EQ(quoted_text(std::string(100, 'x'), 10), "xxxxxxxxxx...");
    // What a terminal would act on: CSI (U+009B), right-to-left override
    // (U+202E) and isolate (U+2067); the letters beside them stay.
    EXPECT_EQ(quoted_text("a\xC2\x9B"
                          "2J \xE2\x80\xAE"
                          "gau.exe \xE2\x81\xA7x \xC2\xA0\xE2\x80\xAF"),
              "a\\xC2\\x9B2J \\xE2\\x80\\xAEgau.exe \\xE2\\x81\\xA7x \xC2\xA0\xE2\x80\xAF");
}

// The number in the made-up title keeps two digits, 07 and not 7.
TEST(PanelFile, AWindowWithoutATitleIsNamedByItsNumber) {
    const auto layout = parse_panel_text("[Window07]\ngauge00=A!A, 0, 0\n", "p.cfg");
    ASSERT_EQ(layout.windows.size(), 1u);
    EXPECT_EQ(layout.windows[0].title, "Window 07");
}

// One row for the parameterised test below. The message is matched as a substring, so a row may
// quote just the part that tells its fault from the others.
struct bad_line {
    const char* text;     // the line, in a [Window00] section after one good gauge line
    const char* message;  // what the problem says, in part
};

class PanelFileBadLine : public testing::TestWithParam<bad_line> {};

TEST_P(PanelFileBadLine, GivesOneProblemNamingFileAndLineAndKeepsTheRest) {
    const std::string text =
        std::string("[Window00]\ngauge00=A!A, 1, 2\n") + GetParam().text + "\ngauge09=B!B, 3, 4\n";
    const auto layout = parse_panel_text(text, "panels/p.cfg");
    ASSERT_EQ(layout.problems.size(), 1u);
    EXPECT_EQ(layout.problems[0].line, 3);
    const std::string shown = layout.problems[0].text();
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // check.
    EXPECT_EQ(shown.rfind("panels/p.cfg:3: ", 0), 0u) << shown;
    EXPECT_NE(shown.find(GetParam().message), std::string::npos) << shown;
    ASSERT_EQ(layout.windows.size(), 1u);
    // At least two, not exactly two: the test leaves open whether a line with a fault still gives
    // a gauge of its own. What it fixes is that A stays first and B last, which for the repeated
    // gauge00 also means the first one is kept.
    ASSERT_GE(layout.windows[0].gauges.size(), 2u);
    EXPECT_EQ(layout.windows[0].gauges.front().module, "A");
    EXPECT_EQ(layout.windows[0].gauges.back().module, "B");
}

// Some rows sit just past a limit: colour 256, position 9, width 0 and a five-digit gauge number.
// In "1, 2, 3, 4, 5, 6" the 5 would be the parameter, which leaves the 6 as one field too many. In
// "1, 2, , 4, p" the width is empty but the height is not, unlike the accepted form where both are
// empty.
INSTANTIATE_TEST_SUITE_P(
    Lines, PanelFileBadLine,
    testing::Values(
        bad_line{"gauge01=C!C, x, 2", "x 'x' is not a whole number"},
        bad_line{"gauge01=C!C, 1, 2, 0", "width '0' is not a whole number from 1"},
        bad_line{"gauge01=C!C, 1, 2, 3, 4.5", "height '4.5'"}, bad_line{"gauge01=C!C, 1, 99999", "y '99999'"},
        bad_line{"gauge01=C!C, 1", "MODULE!GAUGE, x, y"},
        bad_line{"gauge01=C!C, 1, 2, 3, 4, 5, 6", "MODULE!GAUGE, x, y[, width[, height]][, parameter]"},
        bad_line{"gauge01=C!C, 1, 2, , 4, p", "a height without a width"},
        bad_line{"gauge01=C, 1, 2", "names no gauge"}, bad_line{"gauge01=C!, 1, 2", "names no gauge"},
        bad_line{"gauge01=!C, 1, 2", "names no module"},
        bad_line{"htmlgauge01=a.html, 1", "FILE, x, y[, width[, height]] expected"},
        bad_line{"background_color=1,2", "R,G,B expected"},
        bad_line{"background_color=1,2,256", "R,G,B expected"}, bad_line{"visible=yes", "0 or 1 expected"},
        bad_line{"position=9", "0 to 8 expected"},
        bad_line{"window_size=0,0.5", "fractions of the screen more than 0"},
        bad_line{"window_pos=0.5", "X,Y expected"}, bad_line{"zorder=top", "a whole number expected"},
        bad_line{"gauge00=C!C, 1, 2", "given a second time in this window (first on line 2)"},
        bad_line{"gauge12345=C!C, 1, 2", "gauge12345: a gauge number of at most 4 digits expected"},
        bad_line{"htmlgauge00001=a.html, 1, 2", "htmlgauge00 to htmlgauge9999); this line is left out"},
        bad_line{"size_mm=10,20,30", "WIDTH,HEIGHT or WIDTH expected, in panel pixels"},
        bad_line{"size_mm=wide", "size_mm 'wide'"}, bad_line{"file=", "file= names no bitmap"},
        bad_line{"just words", "is not a KEY=VALUE line"}));

// A header without its bracket opens no section, so the gauge line after it is a problem too
// instead of landing in some window. That gives three problems from three lines and no window at
// all.
TEST(PanelFile, LinesOutsideASectionAndBrokenSectionsAreProblems) {
    const auto layout = parse_panel_text("gauge00=A!A, 1, 2\n[Window00\ngauge00=A!A, 1, 2\n", "p.cfg");
    ASSERT_EQ(layout.problems.size(), 3u);
    EXPECT_EQ(layout.problems[0].text(), "p.cfg:1: a line outside any [section]");
    EXPECT_EQ(layout.problems[1].line, 2);
    EXPECT_NE(layout.problems[1].message.find("no closing ']'"), std::string::npos);
    EXPECT_EQ(layout.problems[2].line, 3);
    EXPECT_TRUE(layout.windows.empty());
}

TEST(PanelFile, AFileThatCannotBeReadIsOneProblem) {
    const auto layout = gauge_panel::read_panel_file("/nonexistent/panel.cfg");
    ASSERT_EQ(layout.problems.size(), 1u);
    // The failure concerns the whole file, so the text has no line number between the path and the
    // message.
    EXPECT_EQ(layout.problems[0].text(), "/nonexistent/panel.cfg: cannot read the panel file");
    EXPECT_TRUE(layout.windows.empty());
}

// Every line here must pass without even a note, so a new check that is too strict shows up as a
// failure.
TEST(PanelFile, ReadsWhatRealPanelFilesHold) {
    const auto layout = parse_panel_text(R"([Window Titles]
window00=Main
window01=GPS
editor_version=2.1          ; a panel editor's key, read past

[Window00]
background_color=10,20,30
position=7
zorder=2
ident=MAIN_PANEL
type=SPECIAL
nomenu=1
gauge00=Radios!Nav Comm 1, 0, 29, 156, 59
gauge01=Avionics\Glass\pfd!PFD (v2.0), 200, 0
gauge02=shared/clock!Clock, 10, 10
htmlgauge00=WasmInstrument/pfd.html?Index=1, 0, 0, 100, 80

[Window01]
visible=0
window_pos=0.25,0.1
window_size=0.5,0.4

[VCockpit01]
size_mm=512,256
pixel_size=1024,512
texture=$VC_Panel 1
background_color=0,0,0
gauge00=VK_M362_Fuel!VK_M362_Fuel, 256, 0, 256, 256

[fltsim]
alias=Other Plane\panel
)",
                                         "p.cfg");
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(layout.problems.empty()) << layout.problems.front().text();
    // Windows and virtual cockpit surfaces share one list in file order; [fltsim] adds no entry
    // and gives only the alias.
    ASSERT_EQ(layout.windows.size(), 3u);
    const auto& main = layout.windows[0];
    EXPECT_EQ((main.title + "|" + main.section + "|" + main.ident), "Main|Window00|MAIN_PANEL");
    EXPECT_EQ(main.background_colour, (gauge_panel::colour{10, 20, 30}));
    EXPECT_EQ(main.position, 7);
    EXPECT_EQ(main.zorder, 2);
    // This window has no visible= line, so shown is the default; the second window turns it off
    // with 0.
    EXPECT_TRUE(main.visible);
    ASSERT_EQ(main.gauges.size(), 4u);
    std::vector<std::string> named;
    // An HTML gauge keeps its whole path and query in module and leaves gauge empty, hence the "!"
    // with nothing after it. Its value holds an equals sign of its own, so only the first one on
    // the line parts key from value.
    for (const auto& g : main.gauges) named.push_back(g.module + "!" + g.gauge + (g.html ? " (html)" : ""));
    EXPECT_EQ(named,
              (std::vector<std::string>{"Radios!Nav Comm 1", "Avionics\\Glass\\pfd!PFD (v2.0)",
                                        "shared/clock!Clock", "WasmInstrument/pfd.html?Index=1! (html)"}));
    const auto& gps = layout.windows[1];
    EXPECT_FALSE(gps.visible);
    EXPECT_EQ(gps.window_pos, (std::array<double, 2>{0.25, 0.1}));
    EXPECT_EQ(gps.window_size, (std::array<double, 2>{0.5, 0.4}));
    const auto& vc = layout.windows[2];
    EXPECT_EQ(vc.kind, gauge_panel::surface_kind::virtual_cockpit);
    // With no title given, the surface is named by its texture without the dollar sign.
    EXPECT_EQ((vc.title + "|" + vc.section), "VC_Panel 1|VCockpit01");
    EXPECT_EQ(std::tuple(*vc.width, *vc.height, *vc.pixel_width, *vc.pixel_height),
              std::tuple(512, 256, 1024, 512));
    EXPECT_EQ(vc.background_colour, (gauge_panel::colour{0, 0, 0}));
    EXPECT_EQ(layout.alias, "Other Plane\\panel");
    EXPECT_EQ(layout.alias_line, 31);
}

TEST(PanelFile, ASurfaceGivesItsSizesAndTextureWellOrItIsAProblem) {
    struct bad {
        const char* line;
        const char* message;
    };
    for (const bad& b : {bad{"pixel_size=0,0", "pixel_size '0,0': WIDTH,HEIGHT expected"},
                         bad{"pixel_size=100000,100000", "pixel_size '100000,100000'"},
                         bad{"pixel_size=512.5,512", "pixel_size '512.5,512'"},
                         bad{"size_mm=0,0", "size_mm '0,0': WIDTH,HEIGHT expected, the units"},
                         bad{"size_mm=512", "size_mm '512': WIDTH,HEIGHT expected"},
                         bad{"texture=$../../etc", "texture '$../../etc': $NAME expected"},
                         bad{"texture=$a<script>", "texture '$a<script>'"}}) {
        const auto layout =
            parse_panel_text(std::string("[VCockpit03]\n") + b.line + "\ngauge00=A!A, 1, 2\n", "p.cfg");
        ASSERT_EQ(layout.problems.size(), 1u) << b.line;
        EXPECT_EQ(layout.problems[0].line, 2);
        EXPECT_NE(layout.problems[0].message.find(b.message), std::string::npos)
            << layout.problems[0].message;
        ASSERT_EQ(layout.windows.size(), 1u);
        EXPECT_EQ(layout.windows[0].gauges.size(), 1u) << "the rest of the surface is read";
        // No texture was accepted in any of these cases, so the title falls back to the section's
        // kind and two-digit number. A refused texture name must not leak into it.
        EXPECT_EQ(layout.windows[0].title, "VCockpit 03");
    }
}

TEST(PanelFile, TextIsDecodedAsWindowsWritesIt) {
    // "Cockpit à droite" in Windows-1252, as UTF-8 with and without a mark,
    // and as UTF-16 of either order with its mark.
    const std::string title = "Cockpit \xC3\xA0 droite", ascii = "[Window Titles]\r\nwindow00=Cockpit ";
    // Widens each character to two bytes with a zero high byte, after the byte order mark. This is
    // right only for ASCII input, so the accented letter goes in as a question mark and is patched
    // afterwards.
    auto utf16 = [](const std::string& text, bool little) {
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char c : text) {
            const char unit[2] = {little ? c : '\0', little ? '\0' : c};
            out.append(unit, 2);
        }
        return out;
    };
    std::string plain16 = ascii + "? droite\r\n[Window00]\r\n";
    std::string le = utf16(plain16, true), be = utf16(plain16, false);
    // The offset skips the two-byte mark and two bytes for each earlier character: with 34 of
    // them, 2 + 68 = 70. Little-endian order has the low byte there; in big-endian order it is the
    // next one, 71.
    le[2 + 2 * (ascii.size())] = '\xE0';  // the '?' made U+00E0
    be[2 + 2 * (ascii.size()) + 1] = '\xE0';
    struct sample {
        std::string bytes;
        gauge_panel::text_encoding encoding;
    };
    using enum gauge_panel::text_encoding;
    // The first two samples have no mark, so the bytes must decide: E0 followed by a blank is not
    // valid UTF-8 and is taken as Windows-1252, while C3 A0 is valid and is taken as UTF-8.
    for (const sample& s : {sample{ascii + "\xE0 droite\r\n[Window00]\r\n", cp1252},
                            sample{ascii + "\xC3\xA0 droite\r\n[Window00]\r\n", utf8},
                            sample{"\xEF\xBB\xBF" + ascii + "\xC3\xA0 droite\r\n[Window00]\r\n", utf8_bom},
                            sample{le, utf16le}, sample{be, utf16be}}) {
        const auto layout = parse_panel_text(s.bytes, "p.cfg");
        EXPECT_EQ(layout.encoding, s.encoding);
        ASSERT_EQ(layout.windows.size(), 1u);
        EXPECT_EQ(layout.windows[0].title, title);
    }
    // Every byte of Windows-1252 becomes valid UTF-8; the undefined ones their C1 controls.
    std::string every;
    // The run starts with 0x80, which cannot begin a UTF-8 character, so the whole string is read
    // as Windows-1252.
    for (int b = 0x80; b < 0x100; ++b) every += static_cast<char>(b);
    const auto decoded = gauge_panel::decode_text(every);
    EXPECT_TRUE(gauge_panel::valid_utf8(decoded.text));
    EXPECT_EQ(decoded.text.substr(0, 3), "\xE2\x82\xAC");  // 0x80, the euro sign
    EXPECT_EQ(decoded.text.substr(3, 2), "\xC2\x81");      // 0x81, unassigned
    // After the little-endian mark come the units D800 and 0020. The first is half a pair with no
    // second half, so it becomes U+FFFD and the blank after it survives. The length is given
    // because the bytes include zeros.
    EXPECT_EQ(gauge_panel::decode_text(std::string("\xFF\xFE\x00\xD8 \x00", 6)).text,
              "\xEF\xBF\xBD ");  // a lone surrogate
}

}  // namespace
