// The gauges' facts files: what a line may say and the one line a bad one
// gets, the default panel laid out from them, the contact sheet's readings
// and the shipped flight gathered from them; and that every built gauge's
// facts describe exactly what its module reads.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "builtin_facts.h"
#include "gauge_facts.h"
#include "panel_file.h"
#include "support/test_support.h"
#include "tools/common/scenario.h"

namespace {

using gauge_facts::facts_error;
using gauge_facts::gauge;
using gauge_facts::parse;

// The least a facts file holds, then `more`.
std::string facts(const std::string& more) {
    return "summary A gauge.\npanel 100 80\n" + more;
}

// Gives the message parse refuses the text with, or an empty string if it takes it. A bad text
// that gets through therefore shows up as a mismatch with the expected fault.
std::string fault_of(const std::string& text) {
    try {
        parse(text, "VK_Test", "gauges/VK_Test/facts.txt");
    } catch (const facts_error& error) {
        return error.what();
    }
    return "";
}

TEST(Facts, ReadEveryKindOfLine) {
    // The text also mixes in what the parser must skip: comments at the margin and indented, a
    // blank line, runs of spaces after the keyword and a comment behind flight points.
    const gauge g = parse(
        "# a comment\n"
        "  # an indented one\n\n"
        "summary   A gauge | with a bar.\n"
        "variable  561 | oil temperature | degrees Rankine | 466.2 | 768.6\n"
        "variable  390 | a gate |  | 0 | 20\n"
        "event     65758 | flaps up one detent\n"
        "reading   80 °C | --set 561=635.4 --updates 3\n"
        "panel     220 200 at 10 180\n"
        "flight    0 561=518.4 390=0   # cold\n"
        "flight    5 390=0\n"
        "flight    5 390=1000\n"
        "word      TEMP. OLIO | oil temperature\n"
        "note      The needle holds at 0 and at 140.\n",
        "VK_Test", "gauges/VK_Test/facts.txt");
    EXPECT_EQ(g.module, "VK_Test");
    // A summary is free text to the end of the line, so its bar stays, while the lines with
    // several fields are split at theirs.
    EXPECT_EQ(g.summary, "A gauge | with a bar.");
    ASSERT_EQ(g.variables.size(), 2u);
    EXPECT_EQ(g.variables[0].token, 561u);
    EXPECT_EQ(g.variables[0].meaning, "oil temperature");
    EXPECT_EQ(g.variables[0].unit, "degrees Rankine");
    EXPECT_EQ(g.variables[0].low, 466.2);
    EXPECT_EQ(g.variables[0].high, 768.6);
    // The unit may be left empty between its bars, unlike the meaning, whose absence is a fault.
    EXPECT_EQ(g.variables[1].unit, "");
    // The address is compared, not the content: find points into the gauge's own list, so the
    // pointer is good only as long as g and its variables stay as they are. An unknown token gives
    // null.
    EXPECT_EQ(g.find(390), &g.variables[1]);
    EXPECT_EQ(g.find(391), nullptr);
    ASSERT_NE(g.find_event(65758), nullptr);
    EXPECT_EQ(g.find_event(65758)->meaning, "flaps up one detent");
    ASSERT_EQ(g.readings.size(), 1u);
    EXPECT_EQ(g.readings[0].caption, "80 °C");
    EXPECT_EQ(g.readings[0].options, "--set 561=635.4 --updates 3");
    EXPECT_EQ(g.panel.width, 220);
    EXPECT_EQ(g.panel.height, 200);
    EXPECT_EQ(g.panel.x, 10);
    EXPECT_EQ(g.panel.y, 180);
    ASSERT_EQ(g.flight.size(), 4u);  // the comment is no point
    // One flight line can hold several points, kept in written order: 561=518.4 and 390=0 from the
    // first line, then 390=0 and 390=1000, both at time 5. Values stay as the text written, so "0"
    // is compared as a string.
    EXPECT_EQ(g.flight[1].token, 390u);
    EXPECT_EQ(g.flight[1].value, "0");
    EXPECT_EQ(g.flight[3].value, "1000");
    ASSERT_EQ(g.words.size(), 1u);
    EXPECT_EQ(g.words[0].translation, "oil temperature");
    EXPECT_EQ(g.notes, std::vector<std::string>{"The needle holds at 0 and at 140."});
}

// A whole facts file and the exact message it must be refused with, path and line number included.
struct bad_facts {
    std::string text;
    std::string fault;
};

class BadFacts : public testing::TestWithParam<bad_facts> {};

// Each case runs as a test of its own, so one wrong message does not hide the others.
TEST_P(BadFacts, StopWithOneLineNamingFileAndLine) {
    EXPECT_EQ(fault_of(GetParam().text), GetParam().fault);
}

// This has to match the path fault_of gives to parse, since every message expected below begins
// with it.
const std::string file = "gauges/VK_Test/facts.txt";

INSTANTIATE_TEST_SUITE_P(
    Lines, BadFacts,
    testing::Values(
        bad_facts{"panel 100 80\n", file + ": no summary line (summary TEXT: what the gauge is)"},
        bad_facts{"summary A.\n",
                  file + ": no panel line (panel WIDTH HEIGHT [at X Y]: its size on the default panel)"},
        bad_facts{
            facts("colour red\n"),
            file + ":3: unknown fact 'colour' (summary, variable, event, reading, panel, flight, word, note, "
                   "company, product, version, copyright)"},
        bad_facts{facts("summary B.\n"), file + ":3: a second summary line; the gauge has one"},
        bad_facts{facts("variable 561 | oil | R | 1\n"),
                  file + ":3: a variable line wants TOKEN | MEANING | UNIT | LOW | HIGH"},
        bad_facts{facts("variable 0 | oil | R | 1 | 2\n"),
                  file + ":3: the token '0' is not a whole number from 1 to 4294967295"},
        bad_facts{facts("variable 5x | oil | R | 1 | 2\n"),
                  file + ":3: the token '5x' is not a whole number from 1 to 4294967295"},
        bad_facts{facts("variable 561 | oil | R | 1 | 2\nvariable 561 | oil | R | 1 | 2\n"),
                  file + ":4: token 561 is described twice (first on line 3)"},
        bad_facts{facts("variable 561 |  | R | 1 | 2\n"), file + ":3: token 561 has no meaning"},
        bad_facts{facts("variable 561 | oil | R | nan | 2\n"),
                  file + ":3: the low end 'nan' of token 561's range is not a finite number"},
        bad_facts{facts("variable 561 | oil | R | 1 | inf\n"),
                  file + ":3: the high end 'inf' of token 561's range is not a finite number"},
        bad_facts{facts("variable 561 | oil | R | 2 | 2\n"),
                  file + ":3: token 561's range runs from 2 to 2; the low end comes first"},
        bad_facts{facts("event 65758\n"), file + ":3: an event line wants EVENT | MEANING"},
        bad_facts{facts("event 1 | a\nevent 1 | b\n"), file + ":4: key event 1 is described twice"},
        bad_facts{facts("reading cold\n"), file + ":3: a reading line wants CAPTION | OPTIONS"},
        bad_facts{facts("panel 100 80\n"), file + ":3: a second panel line (the first is line 2)"},
        bad_facts{"summary A.\npanel 100\n", file + ":2: a panel line wants WIDTH HEIGHT [at X Y]"},
        bad_facts{"summary A.\npanel 100 80 to 1 2\n", file + ":2: a panel line wants WIDTH HEIGHT [at X Y]"},
        bad_facts{"summary A.\npanel 0 80\n",
                  file + ":2: the width '0' is not a whole number from 1 to 8192"},
        bad_facts{"summary A.\npanel 100 80 at -1 0\n",
                  file + ":2: the x '-1' is not a whole number from 0 to 8192"},
        bad_facts{"summary A.\npanel 100 80 at 8100 0\n", file + ":2: the gauge reaches past 8192 pixels"},
        bad_facts{facts("flight\n"), file + ":3: a flight line wants TIME TOKEN=VALUE ..."},
        bad_facts{facts("flight 0 561=hot\n"),
                  file + ":3: the value in '561=hot' is not a number (nan and inf are numbers here)"},
        bad_facts{facts("flight 10 561=1\n\nflight 5 561=2\n"),
                  file + ":5: the time 5 comes before the previous line's 10; lines go in time order"},
        bad_facts{facts("word CHIUSO\n"), file + ":3: a word line wants WORD | TRANSLATION"},
        bad_facts{facts("note\n"), file + ":3: the note is empty"},
        bad_facts{
            facts("version 1.2.3\n"),
            file +
                ":3: the version '1.2.3' is not four whole numbers from 0 to 65535 parted by '.' (1.2.3.4)"},
        bad_facts{facts("version 1.2.3.65536\n"),
                  file + ":3: the version '1.2.3.65536' is not four whole numbers "
                         "from 0 to 65535 parted by '.' (1.2.3.4)"},
        bad_facts{
            facts("version 1..3.4\n"),
            file +
                ":3: the version '1..3.4' is not four whole numbers from 0 to 65535 parted by '.' (1.2.3.4)"},
        bad_facts{facts("version 1.2.3.+4\n"), file + ":3: the version '1.2.3.+4' is not four whole numbers "
                                                      "from 0 to 65535 parted by '.' (1.2.3.4)"},
        bad_facts{facts("version 1.0.0.0\n\nversion 2.0.0.0\n"),
                  file + ":5: a second version line (the first is line 3)"},
        bad_facts{facts("company\n"),
                  file + ":3: the company is empty (leave the line out for the project's)"},
        bad_facts{facts("copyright A\ncopyright B\n"),
                  file + ":4: a second copyright line (the first is line 3)"},
        bad_facts{facts("product A\nproduct B\n"),
                  file + ":4: a second product line (the first is line 3)"}));

// A gauge's version resource: what its lines give, the project's values for
// those it leaves out.
TEST(VersionResource, TakesTheLinesGivenAndTheProjectsValuesForTheRest) {
    const gauge_facts::version_info project = gauge_facts::project_version_info();
    // The company holds a quote and a backslash to try the escaping further down, and 65535 is the
    // highest number a version part may have.
    const gauge own = parse(facts("company   Maker \"Q\" \\ Co\nversion   2.3.4.65535\n"), "VK_Test", file);
    const gauge_facts::version_info info = own.version_resource();
    // The resource holds the plain text as written; escaping happens only when the header is made
    // from it.
    EXPECT_EQ(info.company, "Maker \"Q\" \\ Co");
    EXPECT_EQ(info.version, "2.3.4.65535");
    EXPECT_EQ(info.product, project.product);
    EXPECT_EQ(info.copyright, project.copyright);
    // If the project's own values were the same as those in the lines, the checks above would pass
    // even with the lines ignored. These two rule that out.
    EXPECT_NE(info.company, project.company);
    EXPECT_NE(info.version, project.version);

    // With none of the four lines given, each field falls back by itself to the project's value.
    const gauge none = parse(facts(""), "VK_Test", file);
    EXPECT_EQ(none.version_resource().company, project.company);
    EXPECT_EQ(none.version_resource().product, project.product);
    EXPECT_EQ(none.version_resource().version, project.version);
    EXPECT_EQ(none.version_resource().copyright, project.copyright);

    // The resource script's strings: a quote doubled, a backslash escaped.
    const std::string header = gauge_facts::version_resource_header(info);
    // The version is written in two forms, numbers parted by commas and a string with dots. The
    // line break in the searched text makes sure nothing follows on the line.
    EXPECT_NE(header.find("#define GAUGE_VERSION_NUMBERS 2,3,4,65535\n"), std::string::npos) << header;
    EXPECT_NE(header.find("#define GAUGE_VERSION \"2.3.4.65535\"\n"), std::string::npos) << header;
    EXPECT_NE(header.find("#define GAUGE_COMPANY \"Maker \"\"Q\"\" \\\\ Co\"\n"), std::string::npos)
        << header;
    // The product is searched for as it stands, which holds as long as the project's name has no
    // quote or backslash to escape.
    EXPECT_NE(header.find("#define GAUGE_PRODUCT \"" + project.product + "\"\n"), std::string::npos)
        << header;
}

gauge placed(const std::string& module, const std::string& panel) {
    return parse("summary A.\npanel " + panel + "\n", module, "gauges/" + module + "/facts.txt");
}

// The gauge lines of a default panel, parsed back as the panel reads them.
gauge_panel::panel_layout laid_out(const std::vector<gauge>& gauges) {
    // default_panel gives text, so the checks run on what the panel's own parser makes of it, not
    // on the numbers used to write it.
    const gauge_panel::panel_layout layout =
        gauge_panel::parse_panel_text(gauge_facts::default_panel(gauges), "p");
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(layout.problems.empty()) << layout.problems.front().text();
    return layout;
}

TEST(DefaultPanel, PlacedGaugesStayAndTheOthersFillRowsBelowThem) {
    // A and E name their places; B, C and D are left to the row filling, and their order in the
    // list decides who comes first.
    const auto layout =
        laid_out({placed("A", "100 80 at 10 12"), placed("B", "300 300"), placed("C", "400 50"),
                  placed("D", "200 40"), placed("E", "50 50 at 700 200")});
    ASSERT_EQ(layout.windows.size(), 1u);
    const auto& window = layout.windows[0];
    ASSERT_EQ(window.gauges.size(), 5u);
    struct where {
        std::string module;
        int x, y, width, height;
    };
    // E ends at 200 + 50 = 250, so the first row starts at 260. B ends at 310 and C, from 320, at
    // 720. D would run from 730 to 930, past 800, so it opens a row at 260 + 300 + 10 = 570. The
    // list keeps the order given, not the order on the panel.
    const where wanted[] = {
        {"A", 10, 12, 100, 80},
        {"B", 10, 260, 300, 300},  // below E, the lowest placed one, 10 apart
        {"C", 320, 260, 400, 50},  // beside B: the row reaches 800, or the placed ones' width
        {"D", 10, 570, 200, 40},   // a new row under the tallest of the last
        {"E", 700, 200, 50, 50}};
    for (std::size_t i = 0; i < window.gauges.size(); ++i) {
        const auto& g = window.gauges[i];
        EXPECT_EQ(g.module, wanted[i].module);
        // Both the module and the gauge in it are written with the same name.
        EXPECT_EQ(g.gauge, wanted[i].module);
        EXPECT_EQ(g.x, wanted[i].x) << g.module;
        EXPECT_EQ(g.y, wanted[i].y) << g.module;
        EXPECT_EQ(g.width, wanted[i].width) << g.module;
        EXPECT_EQ(g.height, wanted[i].height) << g.module;
    }
    // Whole tens round what the gauges reach, and a margin.
    EXPECT_EQ(window.width, 760);   // E's right edge 750, and 10
    EXPECT_EQ(window.height, 620);  // D's bottom 610, and 10
}

TEST(DefaultPanel, WithoutPlacedGaugesTheRowsStartAtTheTop) {
    const auto layout = laid_out({placed("A", "500 100"), placed("B", "500 100")});
    EXPECT_EQ(layout.windows[0].gauges[0].y, 10);
    EXPECT_EQ(layout.windows[0].gauges[1].x, 10);  // 10 + 500 + 10 + 500 passes 800: a row of its own
    // A starts at the margin of 10 and is 100 high, so the next row comes at 10 + 100 + 10 = 120.
    EXPECT_EQ(layout.windows[0].gauges[1].y, 120);
}

TEST(DefaultPanel, TwoPlacedGaugesMayNotOverlap) {
    try {
        // A covers 10 to 110 both ways and B starts at 100, so they share a 10 by 10 corner. The
        // refusal is put on the later gauge and names the earlier one with its file and line.
        gauge_facts::default_panel({placed("A", "100 100 at 10 10"), placed("B", "50 50 at 100 100")});
        FAIL() << "no refusal";
    } catch (const facts_error& error) {
        EXPECT_STREQ(
            error.what(),
            "gauges/B/facts.txt:2: its place on the default panel overlaps A's (gauges/A/facts.txt:2)");
    }
    // Touching is not overlapping.
    EXPECT_NO_THROW(
        gauge_facts::default_panel({placed("A", "100 100 at 10 10"), placed("B", "50 50 at 110 10")}));
}

TEST(ReadingsTable, HoldsEveryGaugesReadingsInOrder) {
    const gauge a = parse(facts("reading cold | --set 561=0\nreading hot | --set 561=800\n"), "A", "a");
    // A gauge without readings adds no row and leaves no gap between its neighbours.
    const gauge b = parse(facts(""), "B", "b");
    const gauge c = parse(facts("reading right | --click 185,98\n"), "C", "c");
    std::vector<std::string> rows;
    const std::string table = gauge_facts::readings_table({a, b, c});
    // Gathers the rows alone, leaving out comments and blank lines, so the table's wording around
    // them may change freely. Each step goes one past a newline, so the walk counts on the last
    // line ending in one too.
    for (std::size_t at = 0; at < table.size();) {
        const std::size_t end = table.find('\n', at);
        const std::string line = table.substr(at, end - at);
        if (!line.empty() && line[0] != '#') rows.push_back(line);
        at = end + 1;
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"A | cold | --set 561=0", "A | hot | --set 561=800",
                                              "C | right | --click 185,98"}));
}

TEST(ShippedFlightOfFacts, MergesTheGaugesPointsInTimeOrder) {
    // Only A describes its variable; the meaning and unit given here are what the flight's comment
    // is checked for at the end.
    const gauge a =
        parse(facts("variable 561 | oil | R | 0 | 1\nflight 0 561=518.4\nflight 60 561=671.4\n"), "A", "a");
    const gauge b = parse(facts("flight 0 328=16384\nflight 44 328=16384\nflight 44 328=10922\n"), "B", "b");
    // A copy of A flies its token the same way: written once.
    const gauge copy = parse(facts("flight 0 561=518.4\nflight 60 561=671.4\n"), "A_Copy", "copy");
    const std::string text = gauge_facts::flight({a, b, copy});
    // The text is read back by the scenario parser, so the merged flight must also be a valid
    // scenario with its times in order.
    const gauge_scenario::scenario s = gauge_scenario::parse_scenario(text, "flight.txt");
    // Tokens come out in rising order, although the gauge flying 561 is the first in the list.
    EXPECT_EQ(s.tokens(), (std::vector<std::uint32_t>{328, 561}));
    EXPECT_EQ(s.duration(), 60.0);
    // A and its copy give four points between them; two are left once the same flight is written a
    // single time.
    EXPECT_EQ(s.points(561).size(), 2u);
    // Time 30 is halfway between the points at 0 and 60, so a straight line between them gives the
    // mean, 594.9.
    EXPECT_EQ(s.value(561, 30), (518.4 + 671.4) / 2);
    // The jump at 44 s keeps its order: the later point holds from then on.
    ASSERT_EQ(s.points(328).size(), 3u);
    EXPECT_EQ(s.value(328, 44), 10922.0);
    EXPECT_NE(text.find("#   561  oil, R (A)"), std::string::npos) << text;
}

TEST(ShippedFlightOfFacts, ATokenTwoGaugesFlyOtherwiseIsRefused) {
    const gauge a = parse(facts("flight 0 561=518.4\nflight 60 561=671.4\n"), "A", "gauges/A/facts.txt");
    const gauge b = parse(facts("flight 0 561=518.4\nflight 30 561=671.4\n"), "B", "gauges/B/facts.txt");
    try {
        gauge_facts::flight({a, b});
        FAIL() << "no refusal";
    } catch (const facts_error& error) {
        EXPECT_STREQ(error.what(),
                     "gauges/B/facts.txt:3: token 561 flies otherwise in gauges/A/facts.txt; a "
                     "token the gauges share flies one way");
    }
}

// The facts compiled in are the build's gauges', one each, and describe
// exactly the host variables each module's records read.
TEST(BuiltinFacts, DescribeEveryBuiltModulesVariables) {
    std::vector<std::string> modules;
    for (const gauge& g : gauge_facts::builtin()) modules.push_back(g.module);
    // Vectors are compared, so the order and the number of entries count as well as the names: a
    // gauge built in twice or left out fails here.
    EXPECT_EQ(modules, gauge_test::built_modules());
    for (const std::string& name : gauge_test::built_modules()) {
        SCOPED_TRACE(name);
        const gauge* facts = gauge_facts::builtin_find(name);
        // Stops the test here, as the facts are dereferenced further down.
        ASSERT_NE(facts, nullptr);
        // Declared before the module, so it is destroyed after it.
        gauge_host::panel_host host;
        gauge_host::gauge_module module = gauge_test::load(host, name);
        // Filled from two sources, the variables named in the element records and those looked up
        // from the host while the module runs. A set, because several elements may read the same
        // variable.
        std::set<ID32> read;
        for (ELEMENT_HEADER* element : module.elements()) {
            ID32 token = 0;
            // The type has to be checked before the cast, as needle and icon records keep their
            // variable in structures of their own. Elements of other types leave the token at 0.
            if (element->element_type == ELEMENT_TYPE_NEEDLE)
                token = reinterpret_cast<ELEMENT_NEEDLE*>(element)->source_var.id;
            if (element->element_type == ELEMENT_TYPE_ICON)
                token = reinterpret_cast<ELEMENT_ICON*>(element)->source_var.id;
            // 0 stands for no variable here. Facts files accept tokens from 1 up, so a 0 in the
            // set could not be matched by any description.
            if (token != 0) read.insert(token);
        }
        // The module has to be started and updated before the lookups are read, since they are
        // made by its running code. One update is run, so a lookup must happen by then to be
        // counted.
        module.initialize();
        module.update();
        for (const ID32 token : host.lookups()) read.insert(token);
        module.kill();
        std::set<ID32> described;
        for (const auto& v : facts->variables) described.insert(v.token);
        // Equality works both ways: a variable read but not described fails, and so does one
        // described but not read. The facts file is printed as the place to mend.
        EXPECT_EQ(described, read) << facts->file;
    }
    // A module that is not built in gives null and no exception, which is what the null check in
    // the loop relies on.
    EXPECT_EQ(gauge_facts::builtin_find("VK_Not_Built"), nullptr);
}

}  // namespace
