// Scenario files: the parser's faults, one line each naming the file and
// line, and the values between, at and beyond the points.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "tools/common/scenario.h"

namespace {

using gauge_scenario::parse_scenario;
using gauge_scenario::scenario;
using gauge_scenario::scenario_error;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Hands back the parser's message, or an empty string when the text parses. No expected message in
// the table is empty, so a faulty text that is wrongly accepted fails the comparison. Only
// scenario_error is caught; another exception type leaves the function and fails the test. The
// text is parsed directly, and "flight.txt" is just the label that messages start with.
std::string parse_fault(const std::string& text) {
    try {
        parse_scenario(text, "flight.txt");
    } catch (const scenario_error& e) {
        return e.what();
    }
    return "";
}

TEST(Scenario, EveryFaultIsOneLineNamingTheFileAndLine) {
    struct fault_case {
        const char* text;
        const char* message;  // the whole message
    };
    const fault_case cases[] = {
        {"", "flight.txt:1: the scenario has no points (lines TIME TOKEN=VALUE ...)"},
        {"# only a comment\n\n", "flight.txt:2: the scenario has no points (lines TIME TOKEN=VALUE ...)"},
        {"soon 561=500", "flight.txt:1: the time 'soon' is not a number of seconds"},
        {"0 561=500\n\nnan 561=500", "flight.txt:3: the time must be a finite number of seconds, not nan"},
        {"inf 561=500", "flight.txt:1: the time must be a finite number of seconds, not inf"},
        {"-inf 561=500", "flight.txt:1: the time must be a finite number of seconds, not -inf"},
        {"-1 561=500", "flight.txt:1: the time must be 0 or more, not -1"},
        {"1,5 561=500", "flight.txt:1: the time '1,5' is not a number of seconds"},
        {"10 561=500\n5 561=600",
         "flight.txt:2: the time 5 comes before the previous line's 10; lines go in time order"},
        {"0 561=500\n3", "flight.txt:2: the time 3 has no TOKEN=VALUE after it"},
        {"3 # 561=500", "flight.txt:1: the time 3 has no TOKEN=VALUE after it"},
        {"0 561 500", "flight.txt:1: expected TOKEN=VALUE, got '561'"},
        {"0 561=", "flight.txt:1: the value in '561=' is not a number (nan and inf are numbers here)"},
        {"0 561=hot", "flight.txt:1: the value in '561=hot' is not a number (nan and inf are numbers here)"},
        {"0 561=5e", "flight.txt:1: the value in '561=5e' is not a number (nan and inf are numbers here)"},
        {"0 =500", "flight.txt:1: the token in '=500' is not a whole number from 1 to 4294967295"},
        {"0 0=500", "flight.txt:1: the token in '0=500' is not a whole number from 1 to 4294967295"},
        {"0 -5=500", "flight.txt:1: the token in '-5=500' is not a whole number from 1 to 4294967295"},
        {"0 4294967296=1",
         "flight.txt:1: the token in '4294967296=1' is not a whole number from 1 to 4294967295"},
        {"0 56.1=1", "flight.txt:1: the token in '56.1=1' is not a whole number from 1 to 4294967295"},
        {"0 561=1 561=2", "flight.txt:1: token 561 is given twice on one line"},
        {"0 328=0\n2 328=1\n2 328=2\n2 328=3",
         "flight.txt:4: token 328 has a third point at 2 s; two points at one time make a jump, more cannot "
         "be "
         "told apart"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the text printed with it tells
    // which case failed.
    for (const fault_case& c : cases) {
        const std::string message = parse_fault(c.text);
        EXPECT_EQ(message, c.message) << "for the text \"" << c.text << "\"";
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(Scenario, ReadsPastCommentsBlankLinesAndCarriageReturns) {
    // The text mixes both line endings, a tab, leading and doubled spaces, and a comment after
    // values. Its last line has no newline and must still count: the duration of 30 comes from
    // that line alone.
    const scenario s = parse_scenario(
        "# warm-up\r\n"
        "\r\n"
        "  0\t561=518.67  425=0   # cold\r\n"
        "20 561=600\r\n"
        "   \n"
        "30 425=2800",
        "flight.txt");
    // Tokens come back in ascending order, although 561 stands first in the text.
    EXPECT_EQ(s.tokens(), (std::vector<std::uint32_t>{425, 561}));
    EXPECT_EQ(s.duration(), 30.0);
    // An ASSERT, because the lines below index into the points. Each token keeps its own list: 561
    // has points at 0 and 20, and 425 at 0 and 30.
    ASSERT_EQ(s.points(561).size(), 2u);
    EXPECT_EQ(s.points(561)[0].value, 518.67);
    EXPECT_EQ(s.points(425)[1].time, 30.0);
    // A token the scenario does not name throws; it does not read as 0 or as an empty list.
    EXPECT_THROW(s.points(415), std::out_of_range);
    EXPECT_THROW(s.value(415, 0), std::out_of_range);
}

TEST(Scenario, InterpolatesLinearlyBetweenPointsAndHoldsOutside) {
    const scenario s = parse_scenario("2 561=500\n6 561=600\n10 561=400\n", "flight.txt");
    struct at_case {
        double t;
        double value;
    };
    // Between points the value is a + (b - a) * (t - t0) / (t1 - t0): at 3 s that is 500 + 100 *
    // 1/4 = 525, and at 9 s it is 600 - 200 * 3/4 = 450. Before 2 s the first value holds and
    // after 10 s the last, even at infinite times, where the formula itself would give no usable
    // number.
    const at_case cases[] = {
        {-inf, 500}, {0, 500}, {1.999, 500}, {2, 500},  {3, 525},  {4, 550},   {5.5, 587.5},
        {6, 600},    {8, 500}, {9, 450},     {10, 400}, {11, 400}, {1e9, 400}, {inf, 400},
    };
    // Interpolated values may differ by rounding in the last bits, so the comparison allows a few
    // units there. The exact check at a point's own time follows separately.
    for (const at_case& c : cases) EXPECT_DOUBLE_EQ(s.value(561, c.t), c.value) << "at " << c.t << " s";
    // At a point's own time the value is exactly the point's.
    EXPECT_EQ(s.value(561, 6), 600.0);
    // A NaN time reads as the start.
    EXPECT_EQ(s.value(561, nan), 500.0);
}

TEST(Scenario, TwoPointsAtOneTimeMakeAJump) {
    // Flaps up through their detents, each held until the next jump.
    const scenario s = parse_scenario(
        "0 328=16384\n"
        "10 328=16384\n"
        "10 328=10922\n"
        "20 328=10922\n"
        "20 328=5461\n",
        "flight.txt");
    // Just before the jump the value is still 16384, because both ends of the stretch from 0 to 10
    // s are equal. At the shared time itself the later line wins, so 10 s reads 10922. Without the
    // first of the two points at 10 s, the value would slope down from 0 s on.
    EXPECT_EQ(s.value(328, 9.999), 16384.0);
    EXPECT_EQ(s.value(328, 10), 10922.0);
    EXPECT_EQ(s.value(328, 15), 10922.0);
    EXPECT_EQ(s.value(328, 20), 5461.0);
    EXPECT_EQ(s.value(328, 25), 5461.0);
}

TEST(Scenario, NotANumberAndInfinitiesAsValues) {
    const scenario s = parse_scenario(
        "0 1=nan 2=inf 3=-inf 4=5\n"
        "10 1=5 2=5 3=inf 4=nan\n",
        "flight.txt");
    EXPECT_TRUE(std::isnan(s.value(1, 0)));
    EXPECT_TRUE(std::isnan(s.value(1, 5)));  // a NaN end gives NaN between
    // At a point's own time the value is the point's, without blending in the neighbour; any
    // arithmetic with the NaN at 0 s would spoil this 5.
    EXPECT_EQ(s.value(1, 10), 5.0);
    EXPECT_EQ(s.value(2, 0), inf);
    // Computing a + (b - a) * f would give inf + (-inf), which is NaN, so this check rules out
    // that form for infinite ends.
    EXPECT_EQ(s.value(2, 5), inf);  // an infinite end gives that infinity between
    EXPECT_EQ(s.value(2, 10), 5.0);
    EXPECT_EQ(s.value(3, 0), -inf);
    EXPECT_TRUE(std::isnan(s.value(3, 5)));  // opposite infinities give NaN
    EXPECT_EQ(s.value(3, 10), inf);
    EXPECT_EQ(s.value(4, 0), 5.0);
    // The smallest step off the point at 0 s already mixes in the NaN end, and after 10 s that NaN
    // is the value held.
    EXPECT_TRUE(std::isnan(s.value(4, 0.001)));
    EXPECT_TRUE(std::isnan(s.value(4, 20)));
}

TEST(Scenario, ValuesOfEveryTokenAtOneTime) {
    const scenario s = parse_scenario("0 561=500 304=20\n10 561=600\n20 304=10\n", "flight.txt");
    // Token 304 has no point at 10 s, so it is interpolated between its own points at 0 and 20 s:
    // 20 - 10 * 10/20 = 15. Token 561 is at its last point. The values come in ascending token
    // order, and the duration is the latest point of any token.
    const auto values = s.values_at(10);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].token, 304u);
    EXPECT_DOUBLE_EQ(values[0].value, 15.0);
    EXPECT_EQ(values[1].token, 561u);
    EXPECT_EQ(values[1].value, 600.0);
    EXPECT_EQ(s.duration(), 20.0);
}

TEST(Scenario, FileThatCannotBeReadIsOneLine) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "scenario_test";
    std::filesystem::create_directories(dir);
    const std::filesystem::path missing = dir / "missing.txt";
    // Clears a file left from an earlier run; remove does not mind if there is none.
    std::filesystem::remove(missing);
    try {
        gauge_scenario::read_scenario(missing);
        // ADD_FAILURE records the failure and goes on, so the later kinds of file are still tried.
        ADD_FAILURE() << "a missing file was read";
    } catch (const scenario_error& e) {
        EXPECT_EQ(std::string(e.what()), missing.string() + ": cannot be read");
    }
    try {
        gauge_scenario::read_scenario(dir);
        ADD_FAILURE() << "a folder was read";
    } catch (const scenario_error& e) {
        EXPECT_EQ(std::string(e.what()), dir.string() + ": is a folder, not a scenario file");
    }
    // A device would be read for ever (it is only read from, never written).
    try {
        gauge_scenario::read_scenario("/dev/zero");
        ADD_FAILURE() << "a device was read";
    } catch (const scenario_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "/dev/zero: is not a regular file (a device, a FIFO or a socket), not a scenario file");
    }
    const std::filesystem::path huge = dir / "huge.txt";
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before its size is changed.
    std::ofstream(huge) << "0 561=500\n";
    // One byte past the limit is the smallest size that must be refused.
    std::filesystem::resize_file(huge, gauge_scenario::largest_scenario_bytes + 1);  // sparse
    try {
        gauge_scenario::read_scenario(huge);
        ADD_FAILURE() << "a file past the limit was read";
    } catch (const scenario_error& e) {
        EXPECT_EQ(std::string(e.what()), huge.string() + ": is larger than a scenario may be (64 MB)");
    }
    std::filesystem::remove(huge);
    const std::filesystem::path bad = dir / "bad.txt";
    // The fault is on the second line. A parse fault in a file read from disk starts with the path
    // as it was given, followed by the line number.
    std::ofstream(bad) << "0 561=500\n1 561=x\n";
    try {
        gauge_scenario::read_scenario(bad);
        ADD_FAILURE() << "a bad file was read";
    } catch (const scenario_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  bad.string() + ":2: the value in '561=x' is not a number (nan and inf are numbers here)");
    }
}

// The scenario the build ships, made from the gauges' facts, reads without
// fault and lasts as long as its last point.
TEST(Scenario, TheShippedFlightReads) {
    // A fault in the file throws and so fails the test with its message. A duration above 0 needs
    // at least one point later than the start.
    const scenario s = gauge_scenario::read_scenario(GAUGE_FLIGHT);
    EXPECT_GT(s.duration(), 0.0);
    EXPECT_FALSE(s.tokens().empty());
}

}  // namespace
