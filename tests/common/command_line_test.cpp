// The tools' command-line library: the parser and --help from one option
// table, the refusals a tool prints as its one line, and the number text
// the tools write.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/number_text.h"

namespace {

using gauge_cli::usage_error;

// A tool with a value option, a switch and operands, and what it was given.
struct given {
    // Values and operands pile up in the order the parser hands them over, so a test can check
    // order as well as content.
    std::vector<std::string> outputs, operands;
    int verbose = 0;
};

// The handlers keep a reference to g, so g has to outlive the command returned.
gauge_cli::command example(given& g) {
    gauge_cli::command cli{.head = "Usage:\n  tool [-o FILE] INPUT...\n\n", .tail = "Exit status: 0 or 2.\n"};
    // An empty second field makes a switch, whose handler gets a string it ignores. The line break
    // in the first help text is there to show how the help indents a continued line.
    cli.options = {
        {"-o, --output", "FILE", "the file to write;\none line more.",
         [&g](const std::string& v) { g.outputs.push_back(v); }},
        {"--verbose", "", "says more.", [&g](const std::string&) { ++g.verbose; }},
    };
    cli.operand = [&g](const std::string& v) { g.operands.push_back(v); };
    return cli;
}

// Runs the command on args as a main would get them. False means help was asked for, and a refusal
// comes out as usage_error.
bool parse(const gauge_cli::command& cli, std::vector<std::string> args) {
    // The name goes in before the pointers are gathered, as an insertion may move the strings and
    // leave earlier pointers dangling.
    args.insert(args.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return cli.parse(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, HelpListsTheTableBetweenHeadAndTail) {
    given g;
    // Help texts start at column 19. "--verbose" with its indent takes 11 and is padded by 8,
    // while "-o, --output FILE" fills all 19, so its text moves to the next line. The -h row is
    // not in example's table; the library adds it.
    EXPECT_EQ(example(g).help(),
              "Usage:\n  tool [-o FILE] INPUT...\n\n"
              "Options:\n"
              "  -o, --output FILE\n"
              "                   the file to write;\n"
              "                   one line more.\n"
              "  --verbose        says more.\n"
              "  -h, --help       this text.\n"
              "\nExit status: 0 or 2.\n");
}

TEST(CommandLine, TakesOptionsSwitchesAndOperandsInOrder) {
    given g;
    EXPECT_TRUE(parse(example(g), {"a", "-o", "x", "--verbose", "--output", "-y", "b"}));
    EXPECT_EQ(g.outputs, (std::vector<std::string>{"x", "-y"}));  // a value may begin with '-'
    EXPECT_EQ(g.operands, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(g.verbose, 1);
}

TEST(CommandLine, HelpAnywhereTakesNothingElse) {
    for (const char* help : {"-h", "--help"}) {
        given g;
        // Both "--bogus" and the closing "-o" without a value would be refused in a plain parse,
        // so help has to win before either is judged and before "a" reaches its handler.
        EXPECT_FALSE(parse(example(g), {"--bogus", "a", help, "-o"})) << help;
        EXPECT_TRUE(g.operands.empty());
    }
}

TEST(CommandLine, RefusesWithOneLine) {
    struct refusal {
        std::vector<std::string> args;
        const char* line;
    };
    for (const refusal& r : {refusal{{"--bogus"}, "unknown option '--bogus' (see --help)"},
                             refusal{{"a", "-o"}, "-o needs an argument (see --help)"},
                             refusal{{"--output"}, "--output needs an argument (see --help)"},
                             refusal{{"-x", "a"}, "unknown option '-x' (see --help)"}}) {
        given g;
        try {
            parse(example(g), r.args);
            // Reached only if parse did not throw. ADD_FAILURE lets the remaining cases run.
            ADD_FAILURE() << r.line << ": taken";
        } catch (const usage_error& error) {
            EXPECT_STREQ(error.what(), r.line);
        }
    }
    // No operand handler is set, and that alone makes the tool refuse operands.
    gauge_cli::command options_alone{.head = ""};
    try {
        parse(options_alone, {"stray"});
        ADD_FAILURE() << "an operand taken by a tool that takes none";
    } catch (const usage_error& error) {
        EXPECT_STREQ(error.what(), "'stray': this tool takes options alone (see --help)");
    }
}

TEST(CommandLine, WholeNumbersAreDigitsInTheirRange) {
    EXPECT_EQ(gauge_cli::whole_number("--n", "0", 0, 10, "0 to 10"), 0);
    EXPECT_EQ(gauge_cli::whole_number("--n", "10", 0, 10, "0 to 10"), 10);
    // Only bare digits pass: no sign, space, point or hex prefix. "11" is one past the range, and
    // the long run of nines overflows 64 bits, so it must be refused and not wrapped.
    for (const char* bad : {"", "11", "-1", "+1", "1.5", " 1", "1 ", "0x5", "99999999999999999999999"}) {
        try {
            gauge_cli::whole_number("--n", bad, 0, 10, "a number from 0 to 10");
            ADD_FAILURE() << "'" << bad << "' taken";
        } catch (const usage_error& error) {
            EXPECT_EQ(error.what(), "--n wants a number from 0 to 10, got '" + std::string(bad) + "'");
        }
    }
}

TEST(NumberText, WritesWhatParseNumberReadsBack) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(gauge_text::format_number(std::nan("")), "nan");
    EXPECT_EQ(gauge_text::format_number(inf), "inf");
    EXPECT_EQ(gauge_text::format_number(-inf), "-inf");
    EXPECT_EQ(gauge_text::format_number(0.5), "0.5");
    EXPECT_EQ(gauge_text::format_number(-0.0), "-0");
    EXPECT_EQ(gauge_text::format_number(1e30), "1e+30");
    // The sum is 0.30000000000000004 as a double; asking for 10 digits rounds that away.
    EXPECT_EQ(gauge_text::format_number(0.1 + 0.2, 10), "0.3");
    for (const double value :
         {0.1 + 0.2, 1.0 / 3.0, 518.67, -4.9e-324, 1.7976931348623157e308, -0.0, inf, -inf}) {
        double back = 0;
        ASSERT_TRUE(gauge_text::parse_number(gauge_text::format_number(value), back)) << value;
        EXPECT_EQ(back, value);
        // -0.0 equals 0.0, so the comparison above would miss a lost sign.
        EXPECT_EQ(std::signbit(back), std::signbit(value));
    }
    // NaN equals nothing, itself included, so it is checked apart from the loop.
    double back = 0;
    ASSERT_TRUE(gauge_text::parse_number(gauge_text::format_number(std::nan("")), back));
    EXPECT_TRUE(std::isnan(back));
}

}  // namespace
