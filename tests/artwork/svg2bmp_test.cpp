// svg2bmp as the build runs it: SVG in, verified gauge bitmap out, or one line and status 2.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/bitmap/dib.h"

namespace {

namespace fs = std::filesystem;

// Drives the converter through the shell as a separate process and judges it by its exit status,
// its stderr text and the files it leaves. The fixture gives each test its own temporary
// directory: SVG text is written there, run() starts the program, and convert() decodes the bitmap
// back into palette and indices for pixel checks. Failure tests call run() directly and look for a
// fragment of the message. The last test stands apart from the fixture and inspects a bitmap that
// must already exist when it starts.
struct run_result {
    // Exit statuses lie between 0 and 255, so -1 can't be mistaken for one the program returned.
    int status = -1;
    std::string stderr_text;
};

// A file that can't be opened yields an empty string, not an error, so comparing two missing files
// would succeed.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class Svg2Bmp : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "svg2bmp-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's writable buffer;
        // dir is set only once the directory exists.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        fs::remove_all(dir);
    }

    fs::path write_svg(const std::string& name, const std::string& text) {
        const fs::path p = dir / name;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the converter is started.
        std::ofstream(p) << text;
        return p;
    }

    run_result run(const std::vector<std::string>& args) {
        std::string command = quoted(SVG2BMP_PATH);
        for (const auto& a : args) command += " " + quoted(a);
        const fs::path err = dir / "stderr.txt";
        // Stdout is dropped and stderr goes to a file, as std::system hands back only a status.
        command += " >/dev/null 2>" + quoted(err.string());
        const int raw = std::system(command.c_str());
        run_result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.stderr_text = slurp(err);
        // Removed so that a test counting the directory's entries sees only its own files and the
        // program's.
        fs::remove(err);
        return r;
    }

    // Converts and reads the result back; fails the test if either step fails.
    dib::bitmap convert(const fs::path& svg, int w, int h) {
        // Named after the SVG's stem, so two inputs with the same stem in one test would share an
        // output.
        const fs::path out = dir / (svg.stem().string() + ".bmp");
        const run_result r = run({"--width", std::to_string(w), "--height", std::to_string(h), svg, out});
        // EXPECT rather than ASSERT, because fatal assertions return without a value and can't be
        // used in a function returning a bitmap. The later steps therefore still run after a
        // failure.
        EXPECT_EQ(r.status, 0) << r.stderr_text;
        const dib::file_bytes file = dib::read_file(out);
        EXPECT_EQ(file.error, "");
        EXPECT_EQ(dib::check_gauge_bitmap(file.bytes, w, h), "");
        const dib::parse_result parsed = dib::parse_dib(file.bytes);
        EXPECT_TRUE(parsed.ok()) << parsed.error;
        return parsed.image;
    }

    fs::path dir;
};

// The extra text lands inside the opening tag right after the height, so it must begin with a
// space.
std::string svg(int w, int h, const std::string& body, const std::string& extra = "") {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" +
           std::to_string(h) + "\"" + extra + ">" + body + "</svg>\n";
}

bool is_one_line(const std::string& s) {
    // The first newline must also be the last character. The empty test is needed: for an empty
    // string size() - 1 wraps round to npos, which is also what find returns, and the comparison
    // would hold.
    return !s.empty() && s.find('\n') == s.size() - 1;
}

TEST_F(Svg2Bmp, TransparencyIsEntryZeroAndBlackArtworkStaysOpaque) {
    // Left half clear; right half black above red. Rows come out top-down.
    const dib::bitmap b =
        convert(write_svg("halves.svg", svg(6, 4,
                                            "<rect x='3' y='0' width='3' height='2' fill='#000000'/>"
                                            "<rect x='3' y='2' width='3' height='2' fill='#ff0000'/>")),
                6, 4);
    ASSERT_EQ(b.pixels.size(), 24u);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(b.at(x, y), 0) << x << "," << y;
        for (int x = 3; x < 6; ++x) {
            ASSERT_NE(b.at(x, y), 0) << x << "," << y;
            const dib::rgb c = b.colour_at(x, y);
            if (y < 2) {
                EXPECT_NE(c, dib::transparent_black);
                // Leaves room for black to be stored as a slightly lighter colour, since pure
                // black is what entry zero holds.
                EXPECT_LE(std::max({c.r, c.g, c.b}), 16) << "black artwork must stay near-black";
            } else {
                EXPECT_EQ(c, (dib::rgb{255, 0, 0}));
            }
        }
    }
}

TEST_F(Svg2Bmp, AntialiasedEdgeLeavesNoDarkFringe) {
    // Must match the radius written in the SVG text below.
    constexpr double r = 13.4;
    const dib::bitmap b = convert(
        write_svg("disc.svg", svg(40, 40, "<circle cx='20' cy='20' r='13.4' fill='#ffffff'/>")), 40, 40);
    int kept = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            if (b.at(x, y) == 0) continue;
            ++kept;
            const dib::rgb c = b.colour_at(x, y);
            // White at half coverage is about 128 per channel while premultiplied; only dividing
            // by alpha brings it back to 255.
            EXPECT_GE(std::min({c.r, c.g, c.b}), 250) << "fringe pixel at " << x << "," << y;
        }
    // Cut at half coverage, the disc keeps its area; keeping every touched pixel would add
    // about 2 pi r pixels more.
    const double area = std::numbers::pi * r * r;
    // The area is about 564 pixels, so the tolerance is about 17, far below the 84 or so that a
    // full rim would add.
    EXPECT_NEAR(kept, area, 0.03 * area);
}

TEST_F(Svg2Bmp, UpTo255ColoursComeThroughExactly) {
    // 17 x 15 = 255 pixels, each its own colour, some of them near-black.
    std::string body;
    std::vector<dib::rgb> want;
    for (int i = 0; i < 255; ++i) {
        // Red equals i, which alone makes every swatch different. Swatch 20 is (20, 235, 140);
        // below 16 green follows i too, which gives the dark ones.
        const dib::rgb c{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i < 16 ? i : 255 - i),
                         static_cast<std::uint8_t>(i * 7 % 256)};
        // Colours this dark are expected as {8, 8, 8}. That covers swatches 0 and 1, (0, 0, 0) and
        // (1, 1, 7); swatch 2 has blue 14 and stays as it is.
        want.push_back(c.r < 8 && c.g < 4 && c.b < 8 ? dib::rgb{8, 8, 8} : c);
        // Exactly a hash sign, six hex digits and the terminator.
        char fill[8];
        std::snprintf(fill, sizeof fill, "#%02x%02x%02x", c.r, c.g, c.b);
        body += "<rect x='" + std::to_string(i % 17) + "' y='" + std::to_string(i / 17) +
                "' width='1' height='1' fill='" + fill + "'/>";
    }
    const std::set<std::uint32_t> distinct = [&] {
        std::set<std::uint32_t> s;
        for (auto c : want) s.insert(c.r << 16 | c.g << 8 | c.b);
        return s;
    }();
    const dib::bitmap b =
        convert(write_svg("swatches.svg", svg(17, 15, body, " shape-rendering='crispEdges'")), 17, 15);
    for (int i = 0; i < 255; ++i) EXPECT_EQ(b.colour_at(i % 17, i / 17), want[i]) << "swatch " << i;
    std::set<std::uint8_t> used(b.pixels.begin(), b.pixels.end());
    // Two swatches merge into {8, 8, 8}, so 254 indices are expected from 255 pixels.
    EXPECT_EQ(used.size(), distinct.size());
    EXPECT_EQ(used.count(0), 0u);
}

TEST_F(Svg2Bmp, ManyColoursGiveTheSameBytesEveryTime) {
    const fs::path in = write_svg(
        "gradient.svg", svg(64, 48,
                            "<defs><linearGradient id='g' x2='1' y2='1'>"
                            "<stop offset='0' stop-color='#000'/><stop offset='0.5' stop-color='#e0a020'/>"
                            "<stop offset='1' stop-color='#2040ff'/></linearGradient></defs>"
                            "<circle cx='32' cy='24' r='23' fill='url(#g)'/>"));
    const fs::path a = dir / "a.bmp", b = dir / "b.bmp";
    for (const auto& out : {a, b}) ASSERT_EQ(run({"--width", "64", "--height", "48", in, out}).status, 0);
    const std::string first = slurp(a);
    // Checking the first file also keeps the comparison below from passing on two empty reads.
    EXPECT_EQ(
        dib::check_gauge_bitmap({reinterpret_cast<const std::uint8_t*>(first.data()), first.size()}, 64, 48),
        "");
    EXPECT_EQ(first, slurp(b));
}

TEST_F(Svg2Bmp, RefusesArtworkOfAnotherSizeAndKeepsTheOldBitmap) {
    const struct {
        const char* name;
        std::string text;
        // A fragment of the expected message. For millimetres, 10 mm at 96 pixels per inch is
        // 37.795 pixels, and the fragment stops before the digits that depend on rounding.
        const char* fault;
    } cases[] = {
        {"one pixel short", svg(10, 7, ""), "drawn at 10x7 pixels, but the bitmap is 10x8"},
        {"one pixel wide", svg(11, 8, ""), "drawn at 11x8"},
        {"no width and height", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 8'/>",
         "no width and height"},
        {"millimetres", "<svg xmlns='http://www.w3.org/2000/svg' width='10mm' height='8mm'/>",
         "drawn at 37.7"},
        {"not SVG", "this is not a picture", "cannot read SVG"},
    };
    for (const auto& c : cases) {
        const fs::path in = write_svg("in.svg", c.text);
        const fs::path out = dir / "out.bmp";
        // Stands in for an earlier result; a refused run must leave these bytes untouched.
        std::ofstream(out) << "previous";
        const run_result r = run({"--width", "10", "--height", "8", in, out});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_TRUE(is_one_line(r.stderr_text)) << c.name << ": " << r.stderr_text;
        EXPECT_NE(r.stderr_text.find(c.fault), std::string::npos) << c.name << ": " << r.stderr_text;
        EXPECT_EQ(slurp(out), "previous") << c.name;
        // The two entries are in.svg and out.bmp, which each case overwrites under the same names.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
            << "left a temporary file";
    }
}

TEST_F(Svg2Bmp, CheckAcceptsAGoodBitmapAndNamesTheFaultOfABadOne) {
    dib::bitmap image;
    image.width = 3;
    image.height = 2;
    image.palette = {dib::transparent_black, {200, 10, 10}};
    // Indices row by row, three to a row, using both palette entries.
    image.pixels = {0, 1, 0, 1, 1, 1};
    const std::vector<std::uint8_t> good = dib::encode_gauge_bitmap(image);
    // Returns the path so that it can be used directly as an argument; the files for the table
    // below are written while the table is built.
    auto save = [&](const char* name, std::vector<std::uint8_t> bytes) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    };
    std::vector<std::uint8_t> four_bit = good;
    // Byte 28 is the low byte of the bit count: 14 bytes of file header, then 14 into the info
    // header.
    four_bit[28] = 4;

    EXPECT_EQ(run({"--check", "--width", "3", "--height", "2", save("good.bmp", good)}).status, 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* fault;
    } cases[] = {
        {"wrong bitcount",
         {"--check", "--width", "3", "--height", "2", save("4bit.bmp", four_bit)},
         "4 bits per pixel"},
        {"wrong size",
         {"--check", "--width", "3", "--height", "3", save("good.bmp", good)},
         "3x2; 3x3 expected"},
        {"missing file",
         {"--check", "--width", "3", "--height", "2", (dir / "none.bmp").string()},
         "cannot open"},
        {"no size given", {"--check", save("good.bmp", good)}, "--width and --height"},
    };
    for (const auto& c : cases) {
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_TRUE(is_one_line(r.stderr_text)) << c.name << ": " << r.stderr_text;
        EXPECT_NE(r.stderr_text.find(c.fault), std::string::npos) << c.name << ": " << r.stderr_text;
    }
}

TEST(AddGaugeBitmap, DrawsTheBitmapAtBuildTime) {
    const dib::file_bytes file = dib::read_file(GLUE_BITMAP_PATH);
    ASSERT_EQ(file.error, "");
    EXPECT_EQ(fs::path(GLUE_BITMAP_PATH).filename(), "4352.bmp");
    EXPECT_EQ(dib::check_gauge_bitmap(file.bytes, 16, 8), "");
    const dib::parse_result parsed = dib::parse_dib(file.bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.image.at(0, 0), 0);
    // The corner opposite the clear pixel, at width - 1 and height - 1, so a flipped or shifted
    // picture would show up.
    EXPECT_EQ(parsed.image.colour_at(15, 7), (dib::rgb{0x20, 0x20, 0x20}));
}

}  // namespace
