// The gauge-preview tool, run as a program: what it writes, and how it
// refuses bad input (exit status 2, one line on stderr, no output file).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "host/render.h"
#include "preview.h"
#include "render/render_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the gauge-preview program through the shell and checks its exit status, both output streams
// and the files it leaves. Each test gets a scratch folder from the fixture. run() captures the
// streams into that folder, reads them back and deletes them, so a later files() listing holds
// only what the program or the test wrote. Good runs are compared with pictures drawn in this
// process or with the gauge's own frame bitmaps. Bad arguments share one parameterised check:
// status 2, one line on stderr and an unchanged folder listing.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
// just as an empty file does, so a test that must tell the two apart checks for existence as well.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces earlier content. The temporary stream is closed at the end of the statement, so a
// program started by the next one sees the whole text.
void write_text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

struct run_result {
    // Stays -1 unless the command exited normally; no real exit status can be -1, as they run from
    // 0 to 255.
    int status = -1;
    std::string out, err;
};

// A scratch folder for one test, removed afterwards.
class PreviewTool : public testing::Test {
protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test->name();
        // A parameterised test's name holds a slash, which would split the path:
        // StopsWithOneLineAndNoOutputFile/missing_module gets an underscore there instead. The
        // cast is needed because isalnum is undefined for negative char values.
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
            '_');
        dir_ = fs::temp_directory_path() / ("gauge_preview_" + std::to_string(getpid()) + "_" + name);
        // A process with the same id may have left a folder of this name, and the listings must
        // start from an empty one.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error_code a failed removal does not throw, so cleaning up cannot fail a test
        // whose checks have passed.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Each argument is quoted by itself, so spaces and quotes reach the program as given. The call
    // returns once the program has ended, with both capture files removed again.
    run_result run(const std::vector<std::string>& args) const {
        std::string command = shell_quoted(GAUGE_PREVIEW_PATH);
        for (const std::string& arg : args) command += " " + shell_quoted(arg);
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        command += " >" + shell_quoted(out.string()) + " 2>" + shell_quoted(err.string());
        const int raw = std::system(command.c_str());
        run_result result;
        // system() returns a wait status, from which the exit code has to be unpacked: on Linux an
        // exit with 2 arrives as 512, and WEXITSTATUS makes it 2 again.
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = read_text(out);
        result.err = read_text(err);
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    // Every file in the scratch folder, to see that nothing is left behind.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            names.push_back(fs::relative(entry.path(), dir_).string());
        // A directory walk has no fixed order, so the names are sorted to make two listings
        // comparable. Folders are listed too: "lonely" and the module inside it are two entries.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// Tests use this gauge without an is_built check, so it has to be built for them to pass; the
// other gauges are optional.
std::string oil_module() {
    return gauge_test::module_path("VK_M362TempOlio").string();
}

// Draws the gauge once by the program and once here, and compares decoded pictures rather than
// file bytes, so the PNG's encoding may change. The program runs three updates and this side a
// single run_frame(), so the check relies on a steady input giving the same picture after either.
TEST_F(PreviewTool, WritesThePictureTheRendererDraws) {
    const fs::path out = dir_ / "oil.png";
    const run_result result = run({oil_module(), "--set", "561=671.4", "--updates", "3", "-o", out.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    gauge_host::panel_host host;
    gauge_host::gauge_module module = gauge_test::load(host, "VK_M362TempOlio");
    const auto bitmaps = gauge_render::bitmap_store::beside(gauge_test::module_path("VK_M362TempOlio"));
    // Set before initialize() and run_frame(), so a read in either call sees the same 671.4 that
    // --set gave the program.
    host.set(561, 671.4);
    module.initialize();
    const gauge_render::image expected = gauge_render::draw(module, bitmaps, gauge_render::run_frame(module));
    EXPECT_EQ(gauge_preview::read_png(out), expected);
    EXPECT_EQ(files(), std::vector<std::string>{"oil.png"}) << "no temporary file is left";
}

TEST_F(PreviewTool, RoutesClicksThroughTheMouseRectangles) {
    if (!render_test::is_built("VK_M362_FuelSel")) GTEST_SKIP() << "VK_M362_FuelSel is not built";
    // The flags 0x20000000 and 536870912 are one number written in hex and in decimal, so both
    // must turn the selector to frame 2.
    struct zone {
        const char* click;
        UINT32 frame;
    };
    // The first draw turns the selector to S, a click to the clicked zone's
    // position: with the flags the zone declares, or given ones it takes; a
    // click with flags no zone there takes leaves it at S.
    for (const zone z : {zone{"67,100", 0}, zone{"185,98", 2}, zone{"126,69", 1},
                         zone{"185,98,0x20000000", 2}, zone{"185,98,536870912", 2}, zone{"185,98,4", 1}}) {
        SCOPED_TRACE(z.click);
        // The cases share one path, so the runs after the first also have to replace an existing
        // picture.
        const fs::path out = dir_ / "selector.png";
        const run_result result = run(
            {gauge_test::module_path("VK_M362_FuelSel").string(), "--click", z.click, "-o", out.string()});
        ASSERT_EQ(result.status, 0) << result.err;
        const auto bitmaps = gauge_render::bitmap_store::beside(gauge_test::module_path("VK_M362_FuelSel"));
        // Frame n is bitmap 4352 + n, so frame 2 is 4354. It is placed with its corner at (-5,
        // 28), and its first five columns, left of the picture, are skipped.
        const render_test::frame_match match = render_test::compare_with_frame(
            gauge_preview::read_png(out), bitmaps.get(4352 + z.frame), {-5, 28});
        // A frame wholly outside the picture or wholly black would have no wrong pixels either, so
        // something must have been compared.
        EXPECT_GT(match.compared, 0);
        EXPECT_EQ(match.wrong, 0) << "the handle shows frame " << z.frame;
    }
}

// A click that hits nothing is only reported: the status stays 0 and the picture is written. The
// second run clicks inside a zone with flags it does not take, and expects them printed as eight
// hex digits, 4 as 0x00000004.
TEST_F(PreviewTool, SaysWhenAClickMeetsNoZoneAndStillDraws) {
    const fs::path out = dir_ / "oil.png";
    const run_result result = run({oil_module(), "--click", "5,5", "-o", out.string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.err.find("5,5"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::exists(out));
    // Returns instead of skipping, so that the half already checked is reported as passed.
    if (!render_test::is_built("VK_M362_FuelSel")) return;
    const run_result refused =
        run({gauge_test::module_path("VK_M362_FuelSel").string(), "--click", "185,98,4", "-o", out.string()});
    EXPECT_EQ(refused.status, 0);
    EXPECT_NE(
        refused.err.find("the click at 185,98 with 0x00000004 on VK_M362_FuelSel meets no click zone that "
                         "takes it"),
        std::string::npos)
        << refused.err;
}

// A --set of a token the gauge never reads is named on stderr, once a
// token, and set all the same: the run and its exit status are as without.
TEST_F(PreviewTool, NamesATokenTheGaugeDoesNotRead) {
    // A token the CHT gauge looks up as it runs, which is read as well as a source variable.
    std::string looked_up;
    // The looked-up tokens are known only once a frame has run, so the gauge is first run here. If
    // it is not built, looked_up stays empty and the last case falls back to the oil gauge and
    // token 561.
    if (render_test::is_built("VK_Vestrel_CHT")) {
        gauge_host::panel_host host;
        gauge_host::gauge_module module = gauge_test::load(host, "VK_Vestrel_CHT");
        module.initialize();
        gauge_render::run_frame(module);
        ASSERT_FALSE(host.lookups().empty());
        looked_up = std::to_string(host.lookups().front());
        module.kill();
    }
    struct set_case {
        std::string module;
        std::vector<std::string> settings;
        std::vector<std::string> named;  // the tokens stderr names, one line each
    };
    // The third case sets 99999 twice but expects it named once; with 7, four settings give two
    // lines.
    const std::vector<set_case> cases = {
        {oil_module(), {"561=600"}, {}},
        {oil_module(), {"99999=1"}, {"99999"}},
        {oil_module(), {"99999=1", "561=600", "99999=2", "7=0"}, {"99999", "7"}},
        {looked_up.empty() ? oil_module() : gauge_test::module_path("VK_Vestrel_CHT").string(),
         {(looked_up.empty() ? "561" : looked_up) + "=1"},
         {}},
    };
    for (const set_case& c : cases) {
        SCOPED_TRACE(c.module + " --set " + c.settings.front());
        const fs::path out = dir_ / "out.png";
        std::vector<std::string> args{c.module};
        for (const std::string& setting : c.settings) args.insert(args.end(), {"--set", setting});
        args.insert(args.end(), {"-o", out.string()});
        const run_result result = run(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(fs::exists(out));
        // The searches below would still succeed if a token were named twice or an extra one were
        // named; the count of newlines rules that out.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'),
                  static_cast<std::ptrdiff_t>(c.named.size()))
            << result.err;
        for (const std::string& token : c.named)
            EXPECT_NE(result.err.find("gauge-preview: note: token " + token + " is read by no gauge (" +
                                      fs::path(c.module).stem().string() + " reads "),
                      std::string::npos)
                << result.err;
        // Otherwise this picture would satisfy the next case's exists() check even if that run
        // wrote nothing.
        fs::remove(out);
    }
}

// Help has to work with no module and no output given, and goes to stdout. The words are only
// searched for, so the text around them may be reworded.
TEST_F(PreviewTool, HelpNamesEveryOptionWithAnExample) {
    const run_result result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    for (const char* option : {"--set", "--click", "--updates", "-o", "--sheet", "Example"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
}

// Calls the sheet functions directly, to look at the tiles themselves. Two table lines for one
// gauge must give one entry with two tiles, a module that is not built must give a note instead of
// an entry, and built modules the table leaves out must still get a tile.
TEST_F(PreviewTool, ASheetHasATileForEveryBuiltModule) {
    const fs::path table = dir_ / "readings.txt";
    write_text(table,
               "# two readings of one gauge\nVK_M362TempOlio | cold | --set 561=0\n"
               "VK_M362TempOlio | hot | --set 561=800\nVK_Not_Built | never | --set 1=2\n");
    std::vector<std::string> notes;
    // module_path("any") is wanted only for its parent folder; no module of that name is needed.
    const auto gauges = gauge_preview::render_sheet(gauge_preview::read_sheet_table(table),
                                                    gauge_test::module_path("any").parent_path(), notes);
    const std::vector<std::string> built = gauge_test::built_modules();
    ASSERT_EQ(gauges.size(), built.size());
    EXPECT_EQ(gauges.front().name, "VK_M362TempOlio") << "the table's gauges come first";
    ASSERT_EQ(gauges.front().tiles.size(), 2u);
    EXPECT_EQ(gauges.front().tiles[1].caption, "hot");
    // The captions could be right with both tiles drawn at one reading, so 0 and 800 must also
    // look different.
    EXPECT_NE(gauges.front().tiles[0].picture, gauges.front().tiles[1].picture);
    for (const auto& gauge : gauges) EXPECT_FALSE(gauge.tiles.empty()) << gauge.name;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("VK_Not_Built"), std::string::npos);
}

// --- Bad input ------------------------------------------------------------

struct bad_case {
    // Also becomes the test's name, so two cases must still differ once their punctuation is
    // turned into underscores.
    const char* what;
    std::vector<std::string> args;  // "@DIR" stands for the scratch folder, "@OIL" for the oil module
    const char* says;               // a word the one line must hold
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const bad_case& c, std::ostream* os) {
    *os << c.what;
}

// PreviewTool is already a testing::Test, so the parameter comes in through WithParamInterface;
// each case gets its own scratch folder.
class BadInput : public PreviewTool, public testing::WithParamInterface<bad_case> {};

// Fills the folder with the targets the cases name, lists it, runs the program once and lists it
// again. A stray output, a leftover temporary file and a deleted target would all change the
// listing.
TEST_P(BadInput, StopsWithOneLineAndNoOutputFile) {
    // Things the cases point at.
    write_text(dir_ / "notes.so", "not a module\n");
    write_text(dir_ / "VK_Example.gau", "MZ, but no Linux module\n");
    fs::create_directories(dir_ / "lonely");
    fs::copy_file(oil_module(), dir_ / "lonely" / "VK_M362TempOlio.so");  // without its bitmaps
    write_text(dir_ / "bad_table.txt", "VK_M362TempOlio | caption only\n");
    // Targets that are no regular file: never replaced, never written to.
    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    // bind() creates the entry in the folder. No listen() follows, as the case needs only a path
    // whose type is a socket.
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed in full, because string::copy below adds no terminator and the path must still end in
    // a null.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir_ / "socket").string();
    // Strictly less leaves room for that null: with the 108 bytes Linux gives sun_path, the
    // longest path accepted has 107 characters.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Must come after the last target is made, or the final comparison would see the targets
    // themselves as new files.
    const std::vector<std::string> before = files();

    std::vector<std::string> args;
    for (std::string arg : GetParam().args) {
        // Only a leading @DIR is replaced: "@DIR/out.png" keeps "/out.png" after the folder, and a
        // bare "@DIR" becomes the folder itself. @OIL has to be the whole argument.
        if (arg.starts_with("@DIR")) arg = dir_.string() + arg.substr(4);
        if (arg == "@OIL") arg = oil_module();
        args.push_back(arg);
    }
    const run_result result = run(args);
    EXPECT_EQ(result.status, 2) << GetParam().what;
    EXPECT_TRUE(result.err.starts_with("gauge-preview: ")) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "one line: " << result.err;
    EXPECT_TRUE(result.err.ends_with("\n"));
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(files(), before) << "nothing written, nothing left behind";
    // The listing holds names only, so a pipe replaced by a regular file of the same name would
    // pass without these type checks.
    EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));
    EXPECT_TRUE(fs::is_socket(dir_ / "socket"));
    EXPECT_TRUE(fs::is_directory(dir_ / "lonely"));
    close(listening);
}

// Each case looks for a word tied to its own mistake, so that a refusal for another reason tends
// to fail. The numbers that are too large lie just past the limit: 4294967296 and 0x100000000 are
// both 2 to the 32nd, one more than 32 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    testing::Values(
        bad_case{"missing module", {"@DIR/absent.so", "-o", "@DIR/out.png"}, "absent.so"},
        bad_case{"a folder as module", {"@DIR/lonely", "-o", "@DIR/out.png"}, "lonely"},
        bad_case{"not a shared library", {"@DIR/notes.so", "-o", "@DIR/out.png"}, "notes.so"},
        bad_case{"a Windows module", {"@DIR/VK_Example.gau", "-o", "@DIR/out.png"}, "modules/VK_Example.so"},
        bad_case{"a library that is no gauge module",
                 {GAUGE_SOUND_FIXTURE, "-o", "@DIR/out.png"},
                 "not a gauge module"},
        bad_case{
            "a module without its bitmaps", {"@DIR/lonely/VK_M362TempOlio.so", "-o", "@DIR/out.png"}, ".bmp"},
        bad_case{"--set without =", {"@OIL", "--set", "561", "-o", "@DIR/out.png"}, "561"},
        bad_case{"--set, token not a number", {"@OIL", "--set", "oil=5", "-o", "@DIR/out.png"}, "oil=5"},
        bad_case{"--set, negative token", {"@OIL", "--set", "-1=5", "-o", "@DIR/out.png"}, "token"},
        bad_case{"--set, token too large", {"@OIL", "--set", "4294967296=5", "-o", "@DIR/out.png"}, "token"},
        bad_case{"--set, no value", {"@OIL", "--set", "561=", "-o", "@DIR/out.png"}, "value"},
        bad_case{
            "--set, value with trailing text", {"@OIL", "--set", "561=12x", "-o", "@DIR/out.png"}, "value"},
        bad_case{"--set with nothing after it", {"@OIL", "-o", "@DIR/out.png", "--set"}, "--set"},
        bad_case{"--click with one number", {"@OIL", "--click", "10", "-o", "@DIR/out.png"}, "--click"},
        bad_case{
            "--click with a trailing comma", {"@OIL", "--click", "10,", "-o", "@DIR/out.png"}, "--click"},
        bad_case{
            "--click with four numbers", {"@OIL", "--click", "1,2,3,4", "-o", "@DIR/out.png"}, "1,2,3,4"},
        bad_case{"--click with no flags", {"@OIL", "--click", "1,2,0", "-o", "@DIR/out.png"}, "1,2,0"},
        bad_case{
            "--click with flags in words", {"@OIL", "--click", "1,2,left", "-o", "@DIR/out.png"}, "1,2,left"},
        bad_case{"--click with flags too wide",
                 {"@OIL", "--click", "1,2,0x100000000", "-o", "@DIR/out.png"},
                 "0x100000000"},
        bad_case{"--click with words", {"@OIL", "--click", "a,b", "-o", "@DIR/out.png"}, "a,b"},
        bad_case{"--updates 0", {"@OIL", "--updates", "0", "-o", "@DIR/out.png"}, "--updates"},
        bad_case{"--updates not a number", {"@OIL", "--updates", "many", "-o", "@DIR/out.png"}, "many"},
        bad_case{"--light not a light", {"@OIL", "--light", "dusk", "-o", "@DIR/out.png"}, "dusk"},
        bad_case{"--light with the sheet",
                 {"--sheet", "@DIR/none.txt", "@DIR", "--light", "night", "-o", "@DIR/out.png"},
                 "--light"},
        bad_case{"no output", {"@OIL", "--set", "561=600"}, "-o"},
        bad_case{"no module", {"-o", "@DIR/out.png"}, "module"},
        bad_case{"two modules", {"@OIL", "@OIL", "-o", "@DIR/out.png"}, "one module"},
        bad_case{"unknown option", {"@OIL", "--colour", "red", "-o", "@DIR/out.png"}, "--colour"},
        bad_case{"output in a missing folder", {"@OIL", "-o", "@DIR/missing/out.png"}, "missing/out.png"},
        bad_case{"output is a folder", {"@OIL", "-o", "@DIR/lonely"}, "lonely: a folder, not a regular file"},
        bad_case{"output is a FIFO", {"@OIL", "-o", "@DIR/pipe"}, "pipe: a FIFO, not a regular file"},
        bad_case{"output is a socket", {"@OIL", "-o", "@DIR/socket"}, "socket: a socket, not a regular file"},
        bad_case{"a malformed table line",
                 {"--sheet", "@DIR/bad_table.txt", "@DIR", "-o", "@DIR/out.png"},
                 "bad_table.txt:1"},
        bad_case{"a missing table", {"--sheet", "@DIR/none.txt", "@DIR", "-o", "@DIR/out.png"}, "none.txt"}),
    [](const testing::TestParamInfo<bad_case>& info) {
        // GoogleTest wants names of letters, digits and underscores: "--updates 0" becomes
        // "__updates_0".
        std::string name;
        for (const char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// One run fails on its options and the other on its module. The old text must survive both, so the
// output may not be truncated before the program knows it can draw.
TEST_F(PreviewTool, AFailedRunLeavesAnEarlierPictureAsItWas) {
    const fs::path out = dir_ / "oil.png";
    write_text(out, "an earlier picture");
    const run_result result = run({oil_module(), "--set", "561=nonsense", "-o", out.string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(read_text(out), "an earlier picture");
    const run_result module_missing = run({(dir_ / "absent.so").string(), "-o", out.string()});
    EXPECT_EQ(module_missing.status, 2);
    EXPECT_EQ(read_text(out), "an earlier picture");
    EXPECT_EQ(files(), std::vector<std::string>{"oil.png"});
}

// A module whose constructors end, hang or fault the process that loads
// them is loaded in a process of its own first, and refused: one line,
// exit status 2, nothing written.
TEST_F(PreviewTool, AModuleWhoseLoadingEndsOrHangsTheProgramIsOneLine) {
    // The messages are put together from shared parts and compared whole, so rewording one in the
    // program means changing it here as well.
    const std::string not_here = ", so it is not loaded into this one";
    const std::string ended = "loading it ended a process of its own ";
    // The 5 s is part of the compared text, and each of the two cases that expect it waits that
    // long.
    const std::string not_returning =
        "loading it did not return within 5 s in a process of its own (a constructor that does not return?)" +
        not_here;
    // The two exit cases use different codes, 7 and 9, so a fixed number in the message could not
    // satisfy both.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"constructor_ends_process",
         ended + "with exit code 7 (exit or _exit from a constructor)" + not_here},
        {"constructor_exits_at_once",
         ended + "with exit code 9 (exit or _exit from a constructor)" + not_here},
        {"constructor_kills_itself", ended + "on signal SIGKILL (killed)" + not_here},
        {"constructor_raises_sigterm", ended + "on signal SIGTERM (terminated)" + not_here},
        {"constructor_never_returns", not_returning},
        {"constructor_waits_on_itself", not_returning},
        {"constructor_faults", ended + "on signal SIGSEGV (segmentation fault)" + not_here},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        const std::string module = (fs::path(GAUGE_CONSTRUCTOR_FIXTURES) / (name + ".so")).string();
        const run_result result = run({module, "-o", (dir_ / "out.png").string()});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "gauge-preview: " + module + ": " + reason + "\n");
    }
    // One listing after the loop is enough, since a file left by an earlier run would still be
    // there.
    EXPECT_EQ(files(), std::vector<std::string>{}) << "nothing written, nothing left behind";
}

}  // namespace
