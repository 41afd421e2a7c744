// Modules loaded from private copies: the maker's file stays free while the
// module runs, the copy goes with the module, and folders of copies that
// ended processes left are cleared while those of live ones stay.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "host/host_platform.h"
#include "host/module_copies.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Modules loaded from copies for the test's length.
class ModuleCopies : public testing::Test {
protected:
    void SetUp() override {
        gauge_host::load_modules_from_copies();
        place_ = fs::temp_directory_path() /
                 ("module-copies-test-" + std::to_string(gauge_host::platform::process_id()));
        fs::remove_all(place_);
        fs::create_directories(place_);
    }
    void TearDown() override {
        gauge_host::load_modules_from_copies(false);
        std::error_code error;
        fs::remove_all(place_, error);
    }

    // A module of the build, copied into the test's folder with its
    // bitmaps (Linux) as a maker's build would stand.
    fs::path maker_file(const std::string& name) {
        const fs::path built = gauge_test::module_path(name);
        const fs::path file = place_ / built.filename();
        fs::copy_file(built, file, fs::copy_options::overwrite_existing);
        fs::path bitmaps = built;
        bitmaps.replace_extension(".bitmaps");
        if (fs::is_directory(bitmaps)) {
            fs::path to = file;
            fs::copy(bitmaps, to.replace_extension(".bitmaps"), fs::copy_options::recursive);
        }
        return file;
    }

    fs::path place_;
};

TEST_F(ModuleCopies, TheMakersFileCanBeWrittenOverAndDeletedWhileTheModuleRuns) {
    const fs::path file = maker_file("VK_M362TempOlio");
    gauge_host::panel_host host;
    fs::path copy;
    {
        auto gauge = gauge_host::gauge_module::load(host, file);
        copy = gauge.loaded_file();
        EXPECT_EQ(gauge.file(), file);
        EXPECT_NE(copy, file);
        EXPECT_EQ(copy.filename(), file.filename());  // the loader sees the module's own name
        EXPECT_EQ(copy.parent_path().parent_path(), gauge_host::module_copies::folder());
        gauge.initialize();

        // The next build written over the file, then the file deleted: the
        // loader holds neither.
        fs::copy_file(gauge_test::module_path("VK_M362_Fuel"), file, fs::copy_options::overwrite_existing);
        EXPECT_TRUE(fs::remove(file));
        fs::remove_all(fs::path(file).replace_extension(".bitmaps"));

        // The module runs on from its copy, its bitmaps with it.
        host.set(561, 600.0);
        gauge.update();
        gauge.draw();
        EXPECT_EQ(gauge.name(), "VK_M362TempOlio");
        const ID32 face = (*gauge.gauge().elements_list)->resource_id;
        EXPECT_FALSE(gauge.bitmap(face).empty());
        gauge.kill();
        EXPECT_TRUE(fs::exists(copy));
    }
    EXPECT_FALSE(fs::exists(copy.parent_path()));  // unloaded: its copy is gone
}

TEST_F(ModuleCopies, AFileThatIsNoModuleIsRefusedNamingTheMakersFileAndLeavesNoCopy) {
    const fs::path built = gauge_test::module_path("VK_M362TempOlio");
    const fs::path file = place_ / ("half" + built.extension().string());
    gauge_host::panel_host host;
    // A build cut short as a linker leaves it midway: within the headers,
    // and halfway through.
    for (const std::uintmax_t length : {std::uintmax_t{600}, fs::file_size(built) / 2}) {
        {
            std::ifstream in(built, std::ios::binary);
            std::string start(length, '\0');
            in.read(start.data(), static_cast<std::streamsize>(start.size()));
            std::ofstream(file, std::ios::binary).write(start.data(), in.gcount());
        }
        try {
            gauge_host::gauge_module::load(host, file);
            ADD_FAILURE() << "a module cut short at " << length << " bytes loaded";
        } catch (const gauge_host::module_error& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(file.string()), std::string::npos) << what;
            EXPECT_EQ(what.find(gauge_host::module_copies::folder().string()), std::string::npos) << what;
        }
    }
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(gauge_host::module_copies::folder()))
        left += entry.path().filename() != ".lock";
    EXPECT_EQ(left, 0u);
}

// A file that cannot be copied says why in the system's words (on Windows
// with the error number), never "Success", and leaves no copy behind.
TEST_F(ModuleCopies, ACopyThatFailsSaysWhyAndLeavesNothing) {
    const std::string extension = gauge_test::module_path("VK_M362TempOlio").extension().string();
    const fs::path folder = place_ / ("folder" + extension);
    fs::create_directory(folder);
    struct copy_case {
        fs::path file;
        const char* linux_reason;
    };
    for (const copy_case& c : {copy_case{place_ / ("missing" + extension), "No such file or directory"},
                               copy_case{folder, "Is a directory"}}) {
        SCOPED_TRACE(c.file.string());
        try {
            gauge_host::module_copies::make(c.file);
            ADD_FAILURE() << "copied";
        } catch (const gauge_host::module_error& error) {
            const std::string what = error.what();
            const std::string said = c.file.string() + ": cannot copy it to load: ";
            ASSERT_EQ(what.rfind(said, 0), 0u) << what;
            const std::string reason = what.substr(said.size());
            EXPECT_EQ(reason.find("Success"), std::string::npos) << what;
#ifdef _WIN32
            EXPECT_NE(reason.find(" (error "), std::string::npos) << what;
            EXPECT_GT(reason.find(" (error "), 0u) << "the system's words come first: " << what;
#else
            EXPECT_EQ(reason, c.linux_reason);
#endif
        }
    }
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(gauge_host::module_copies::folder()))
        left += entry.path().filename() != ".lock";
    EXPECT_EQ(left, 0u);
}

TEST_F(ModuleCopies, FoldersLeftByEndedProcessesGoAndThoseOfLiveOnesStay) {
    const fs::path temp = fs::temp_directory_path();
    const std::string tag = std::to_string(gauge_host::platform::process_id());
    const fs::path ended = temp / ("gauge-copies-ended-" + tag), held = temp / ("gauge-copies-held-" + tag),
                   making = temp / ("gauge-copies-making-" + tag);
    for (const fs::path& folder : {ended, held, making}) {
        fs::create_directories(folder / "1");
        std::ofstream(folder / "1" / "VK_Left.gau") << "left";
    }
    // The ended process's lock is free; the live one's held (by another
    // handle: the system tells the two apart as it would two processes);
    // the folder being made has no lock yet.
    gauge_host::platform::release_lock(gauge_host::platform::hold_lock(ended / ".lock"));
    void* lock = gauge_host::platform::hold_lock(held / ".lock");
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(gauge_host::platform::lock_is_held(held / ".lock"));
    EXPECT_FALSE(gauge_host::platform::lock_is_held(ended / ".lock"));

    const fs::path own = gauge_host::module_copies::make(maker_file("VK_M362TempOlio"));
    gauge_host::module_copies::remove_stale();
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(held / "1" / "VK_Left.gau"));
    EXPECT_TRUE(fs::exists(making / "1" / "VK_Left.gau"));
    EXPECT_TRUE(fs::exists(own));  // its own stays
    gauge_host::module_copies::discard(own);

    gauge_host::platform::release_lock(lock);
    gauge_host::module_copies::remove_stale();
    EXPECT_FALSE(fs::exists(held));
    fs::remove_all(making);
}

// A sweep asks of a folder's lock file whether it is held: one being taken
// must never be seen there free, or the folder of a process starting would
// be taken for one that an ended process left.
TEST_F(ModuleCopies, ALockBeingTakenIsNeverSeenFree) {
    const auto lock_file = [&](int i) { return place_ / (std::to_string(i) + ".lock"); };
    std::atomic<int> taking{-1};
    std::atomic<bool> done{false};
    int seen_free = 0;
    std::thread sweeper([&] {
        while (!done) {
            const int i = taking;
            if (i < 0) continue;
            const bool free = fs::exists(lock_file(i)) && !gauge_host::platform::lock_is_held(lock_file(i));
            // Still the one being taken (the one before is let go only after
            // the next is taken): a free lock seen was one being taken.
            if (free && taking == i) ++seen_free;
        }
    });
    void* before = nullptr;
    for (int i = 0; i < 2000; ++i) {
        taking = i;
        void* lock = gauge_host::platform::hold_lock(lock_file(i));
        EXPECT_NE(lock, nullptr) << i;
        gauge_host::platform::release_lock(std::exchange(before, lock));
    }
    done = true;
    sweeper.join();
    gauge_host::platform::release_lock(before);
    EXPECT_EQ(seen_free, 0);
}

// Programs that start at once each sweep the folder: one's asking whether a
// lock is held must not look to the other like a holder.
TEST_F(ModuleCopies, TwoProgramsAskingAtOnceDoNotTakeEachOtherForAHolder) {
    const fs::path free_lock = place_ / ".lock";
    gauge_host::platform::release_lock(gauge_host::platform::hold_lock(free_lock));
    std::atomic<int> seen_held{0};
    const auto ask = [&] {
        for (int i = 0; i < 2000; ++i) seen_held += gauge_host::platform::lock_is_held(free_lock) ? 1 : 0;
    };
    std::thread other(ask);
    ask();
    other.join();
    EXPECT_EQ(seen_held.load(), 0);
}

}  // namespace
