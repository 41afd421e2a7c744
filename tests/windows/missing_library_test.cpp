// The host's memory of libraries the loader did not find: a module that
// asks for GaugeSound at every update while it is absent is answered from
// memory, and finds it as soon as it is there to be found: put in a folder
// the search visits, made findable by a change of the search, or loaded
// into the process by someone else.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;
using gauge_test::sound_fixture;
using gauge_test::sound_variant;
using lines = std::vector<std::string>;
namespace sound = gauge_host::sound;

constexpr const char* plain_gauge = "VK_M362TempOlio";

// The memory on for the modules a test loads, and an empty folder of the
// test's own that the search visits (SetDllDirectory), gone afterwards.
class RememberedLookups : public ::testing::Test {
protected:
    RememberedLookups() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("gauge_missing_library_" + std::to_string(GetCurrentProcessId()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        sound::remember_missing_libraries(true);
    }
    ~RememberedLookups() override {
        sound::remember_missing_libraries(false);
        sound::set_library_dir({});
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Updates until GaugeSound is loaded, for at most five seconds: the
    // folders' change notifications arrive on a thread of the host's own.
    static bool updated_until_loaded(gauge_module& gauge) {
        for (int i = 0; i < 500; ++i) {
            gauge.update();
            if (sound::library_loaded()) return true;
            Sleep(10);
        }
        return false;
    }

    // The module's lookups are answered from memory: each update's two
    // (GetModuleHandleA, then LoadLibraryA) after the first search.
    static void expect_answered_from_memory(gauge_module& gauge) {
        gauge.update();
        const std::uint64_t before = sound::missing_library_answers();
        for (int i = 0; i < 5; ++i) gauge.update();
        EXPECT_EQ(sound::missing_library_answers() - before, 10u);
        EXPECT_FALSE(sound::library_loaded());
    }

    std::filesystem::path folder_;
};

TEST_F(RememberedLookups, ALibraryPutInASearchedFolderIsFoundAndBound) {
    sound_fixture log(sound_variant::full);
    sound::set_library_dir(folder_);
    panel_host host;
    gauge_module gauge = gauge_test::load(host, plain_gauge);
    gauge.initialize();
    expect_answered_from_memory(gauge);

    std::filesystem::copy_file(gauge_test::fixture_dir(sound_variant::full) / "GaugeSound.dll",
                               folder_ / "GaugeSound.dll");
    ASSERT_TRUE(updated_until_loaded(gauge));
    gauge.kill();
    EXPECT_EQ(log.log(), (lines{"load", "TerminateSounds", "unload"}));
}

// What changes at once, with no notification to wait for: the search
// itself, and the libraries loaded in the process.
TEST_F(RememberedLookups, AChangedSearchOrALibraryLoadedElsewhereIsSeenAtTheNextUpdate) {
    for (const bool by_search : {true, false}) {
        SCOPED_TRACE(by_search ? "the search changed" : "loaded by another");
        sound_fixture log(sound_variant::full);
        sound::set_library_dir(folder_);
        panel_host host;
        gauge_module gauge = gauge_test::load(host, plain_gauge);
        gauge.initialize();
        expect_answered_from_memory(gauge);

        const std::filesystem::path full = gauge_test::fixture_dir(sound_variant::full);
        if (by_search)
            sound::set_library_dir(full);
        else
            ASSERT_NE(LoadLibraryW((full / "GaugeSound.dll").c_str()), nullptr);
        gauge.update();
        EXPECT_TRUE(sound::library_loaded());
        // The kill releases the one reference there is: the module's own,
        // or the one this test took, which the module found.
        gauge.kill();
        EXPECT_EQ(log.log(), (lines{"load", "TerminateSounds", "unload"}));
        EXPECT_FALSE(sound::library_loaded());
    }
}

// Off, the module's every lookup goes to the loader.
TEST(MissingLibraries, NothingIsRememberedForModulesLoadedWithTheMemoryOff) {
    sound_fixture log(sound_variant::absent);
    panel_host host;
    gauge_module gauge = gauge_test::load(host, plain_gauge);
    gauge.initialize();
    const std::uint64_t before = sound::missing_library_answers();
    for (int i = 0; i < 3; ++i) gauge.update();
    EXPECT_EQ(sound::missing_library_answers(), before);
    gauge.kill();
    EXPECT_TRUE(log.log().empty());
}

}  // namespace
