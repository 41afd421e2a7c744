// The gauge runtime every module carries, seen through the oil temperature
// module (a gauge without hooks): the module frame, the service handler,
// the sound-library binding and the element routines.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include "runtime/elements.h"
#include "runtime/platform.h"
#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;
using gauge_test::sound_fixture;
using gauge_test::sound_variant;
using lines = std::vector<std::string>;

constexpr const char* plain_gauge = "VK_M362TempOlio";

TEST(ModuleFrame, ImportTableAndLinkageHoldTheFixedValues) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, plain_gauge);

    // The table is a list ended by an entry whose identifier and pointer are both zero. Only the
    // first entry asks for something, and its pointer is filled in while loading, so it can be
    // compared with the host's own panels.
    const GAUGESIMPORT& imports = gauge.import_table();
    EXPECT_EQ(imports.panels_entry.identifier, 0x0Fu);
    EXPECT_EQ(gauge_test::packed(imports.panels_entry.panels), host.panels());  // stored by the host at load
    EXPECT_EQ(imports.closing_entry.identifier, 0u);
    EXPECT_EQ(gauge_test::packed(imports.closing_entry.panels), nullptr);

    const GAUGESLINKAGE& linkage = gauge.linkage();
    EXPECT_EQ(linkage.module_id, 0x13u);
    EXPECT_EQ(linkage.flags, 0u);
    EXPECT_EQ(linkage.module_status, 0u);
    EXPECT_EQ(linkage.version, 0x0800u);
    // The header list ends at the first null, so a header in slot 0 and null in slot 1 mean the
    // module exports exactly one gauge.
    EXPECT_NE(gauge_test::packed(linkage.gauge_header_list[0]), nullptr);
    EXPECT_EQ(gauge_test::packed(linkage.gauge_header_list[1]), nullptr);
    // These two checks are fatal because both pointers are called just below, and calling a null
    // one would crash the test program.
    ASSERT_NE(gauge_test::packed(linkage.module_init), nullptr);
    ASSERT_NE(gauge_test::packed(linkage.module_deinit), nullptr);
    linkage.module_init();
    linkage.module_deinit();

    const GAUGEHDR& header = gauge.gauge();
    // This version is decimal 800, while the linkage above holds hexadecimal 0x0800, which is
    // 2048. The two are not interchangeable.
    EXPECT_EQ(header.header_version, 800u);
    EXPECT_EQ(header.size_mm, 100u);
    EXPECT_EQ(gauge.name(), plain_gauge);
    EXPECT_NE(header.gauge_callback, nullptr);
}

TEST(ModuleFrame, EveryElementStartsAt0x83AndOnlyCallbacksMakeThemBright) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, plain_gauge);
    for (ELEMENT_HEADER* element : gauge.elements()) EXPECT_EQ(element->image_flags, 0x83u);

    // A whole frame without an element callback has to leave both elements at 0x83, which shows
    // that neither update nor draw sets the bright bit.
    gauge.initialize();
    gauge.update();
    gauge.draw();
    EXPECT_EQ(gauge.element(0)->image_flags, 0x83u);
    EXPECT_EQ(gauge.element(1)->image_flags, 0x83u);

    // Running the needle's callback adds bit 0x04, so 0x83 becomes 0x87. The face keeps 0x83
    // because the change reaches only the element whose callback ran.
    gauge.value(gauge.element(1));
    EXPECT_EQ(gauge.element(0)->image_flags, 0x83u);
    EXPECT_EQ(gauge.element(1)->image_flags, 0x87u);
    gauge.kill();
}

TEST(ModuleFrame, AFreshLoadStartsFromFreshModuleState) {
    // Declared before the host and the gauge, the fixture is destroyed after them, so it is still
    // there while the module is being torn down.
    sound_fixture sound(sound_variant::full);
    panel_host host;
    {
        // The inner scope destroys the first module before the second load. Its needle callback
        // raises the flags to 0x87, so finding 0x83 afterwards proves the record was really reset.
        gauge_module gauge = gauge_test::load(host, plain_gauge);
        gauge.initialize();
        gauge.value(gauge.element(1));
        gauge.draw();
        gauge.kill();
    }
    gauge_module gauge = gauge_test::load(host, plain_gauge);
    // Records are back at their build-time values ...
    EXPECT_EQ(gauge.element(1)->image_flags, 0x83u);
    EXPECT_EQ(gauge_test::packed(gauge.import_table().panels_entry.panels), host.panels());
    // ... and the runtime holds no library handle: initialising loads again.
    gauge.initialize();
    // The fourth entry is the proof. A handle surviving from the first module would make this
    // initialisation resolve on it and load nothing, leaving the log at three entries.
    EXPECT_EQ(sound.log(), (lines{"load", "TerminateSounds", "unload", "load"}));
    gauge.kill();
    EXPECT_FALSE(gauge_host::sound::library_loaded());
}

TEST(SoundBinding, OrdinaryLifeTakesOneReferenceAndEndsSoundsOnceAtTheKill) {
    sound_fixture sound(sound_variant::full);
    panel_host host;
    gauge_module gauge = gauge_test::load(host, plain_gauge);

    gauge.initialize();
    EXPECT_TRUE(gauge_host::sound::library_loaded());
    // Three full frames run between initialisation and kill, so a reference taken, or sounds
    // ended, once per frame would show up in the log.
    for (int frame = 0; frame < 3; ++frame) {
        gauge.update();
        gauge.value(gauge.element(1));
        gauge.draw();
    }
    EXPECT_EQ(sound.log(), (lines{"load"}));
    gauge.kill();
    EXPECT_EQ(sound.log(), (lines{"load", "TerminateSounds", "unload"}));
    EXPECT_FALSE(gauge_host::sound::library_loaded());
    EXPECT_TRUE(host.calls().empty());
}

TEST(SoundBinding, TwoInitialisationsLoadTheLibraryOnce) {
    sound_fixture sound(sound_variant::full);
    panel_host host;
    gauge_module gauge = gauge_test::load(host, plain_gauge);
    // The second call finds the handle recorded by the first and takes no further reference. With
    // two references, the single kill would release only one and "unload" would be missing from
    // the log.
    gauge.initialize();
    gauge.initialize();
    gauge.kill();  // one kill drops the one reference
    EXPECT_EQ(sound.log(), (lines{"load", "TerminateSounds", "unload"}));
    EXPECT_FALSE(gauge_host::sound::library_loaded());
}

TEST(SoundBinding, WithoutTheLibraryEverythingRunsSilently) {
    sound_fixture sound(sound_variant::absent);
    panel_host host;
    gauge_module gauge = gauge_test::load(host, plain_gauge);
    gauge.initialize();
    // Updating on both sides of a draw repeats the failed search for the library, so a missing
    // library has to be harmless each time and not just at initialisation.
    gauge.update();
    gauge.draw();
    gauge.update();
    gauge.kill();
    EXPECT_TRUE(sound.log().empty());
    EXPECT_FALSE(gauge_host::sound::library_loaded());
    EXPECT_TRUE(host.calls().empty());
}

TEST(SoundBinding, WithoutTerminateSoundsTheKillOnlyReleases) {
    // This library loads but lacks the entry point, so the kill has to skip the call and still
    // give back its reference.
    sound_fixture sound(sound_variant::without_terminate);
    panel_host host;
    gauge_module gauge = gauge_test::load(host, plain_gauge);
    gauge.initialize();
    gauge.update();
    gauge.kill();
    EXPECT_EQ(sound.log(), (lines{"load", "unload"}));
    EXPECT_FALSE(gauge_host::sound::library_loaded());
}

// After a kill the runtime keeps the handle it released; a gauge created
// again resolves on that handle, finds nothing, and binds afresh at its
// next update or kill.
TEST(SoundBinding, AGaugeCreatedAgainRebindsAfterItsKillReleasedTheLibrary) {
    sound_fixture sound(sound_variant::full);
    panel_host host;
    gauge_module gauge = gauge_test::load(host, plain_gauge);

    gauge.initialize();
    gauge.kill();
    gauge.initialize();  // recorded handle: nothing is loaded
    // The log is unchanged since the first kill, so the second initialisation neither loaded the
    // library nor called into it.
    EXPECT_EQ(sound.log(), (lines{"load", "TerminateSounds", "unload"}));
    gauge.kill();  // binds again: loads, ends sounds, releases
    EXPECT_EQ(sound.log(), (lines{"load", "TerminateSounds", "unload", "load", "TerminateSounds", "unload"}));

    gauge.initialize();
    gauge.update();  // finds the library unloaded, loads it
    EXPECT_TRUE(gauge_host::sound::library_loaded());
    gauge.kill();
    // One call for each of the three kills. In the last round the update had already bound the
    // library, so the kill uses that binding and does not load again.
    EXPECT_EQ(sound.count("TerminateSounds"), 3);
    EXPECT_FALSE(gauge_host::sound::library_loaded());
}

TEST(SoundBinding, ALookUpInAReleasedLibraryAnswersNull) {
    sound_fixture sound(sound_variant::full);
    platform::library_handle library = platform::load_library("GaugeSound");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(platform::library_entry(library, "TerminateSounds"), nullptr);
    EXPECT_EQ(platform::find_library("GaugeSound"), library);
    platform::release_library(library);  // the only reference: unloads
    EXPECT_EQ(sound.log(), (lines{"load", "unload"}));
    EXPECT_EQ(platform::find_library("GaugeSound"), nullptr);
    // The handle is stale by now but not null, so a null test alone would not catch it. A gauge
    // created again after a kill relies on this answer, because it resolves on the handle it
    // released.
    EXPECT_EQ(platform::library_entry(library, "TerminateSounds"), nullptr);
    EXPECT_EQ(platform::library_entry(nullptr, "TerminateSounds"), nullptr);
}

TEST(SoundBinding, FindingALoadedLibraryAddsNoReference) {
    sound_fixture sound(sound_variant::full);
    platform::library_handle library = platform::load_library("GaugeSound");
    ASSERT_NE(library, nullptr);
    // If finding took a reference, the count would be 1 + 3 = 4 and the single release below would
    // leave the library loaded.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(platform::find_library("GaugeSound"), library);
    platform::release_library(library);
    EXPECT_FALSE(gauge_host::sound::library_loaded());
    EXPECT_EQ(platform::load_library("NoSuchLibrary"), nullptr);
}

#ifndef _WIN32
// Every update of a gauge asks for the library afresh. Until the library is
// loaded, the asking is answered from the loader's list: the library's file
// where the modules look is not opened (a look-up that went to the disk
// would open it to compare it with the loaded ones), and once loaded it is
// found without opening it either. The file sits in a folder of this test's
// own, which no other test opens.
TEST(SoundBinding, FindingReadsTheLoadedListNotTheDisk) {
    sound_fixture sound(sound_variant::full);
    // The process id keeps test processes running at the same time out of each other's folder.
    // Removing the folder first clears whatever an earlier process with the same id left behind.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("gauge_find_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(gauge_test::fixture_dir(sound_variant::full) / "GaugeSound.so",
                               folder / "GaugeSound.so");
    gauge_host::sound::set_library_dir(folder);

    // The watch starts after the copy, so the copy's own opening of the file is not counted.
    // Without IN_NONBLOCK, the read that finds the queue empty would block forever instead of
    // ending the loop below.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0);
    // Reading drains the queue, so each call reports only the opens since the previous call.
    auto opened = [&] {
        alignas(inotify_event) char events[4096];
        bool any = false;
        while (read(watch, events, sizeof events) > 0) any = true;
        return any;
    };

    for (int i = 0; i < 3; ++i) EXPECT_EQ(platform::find_library("GaugeSound"), nullptr);
    EXPECT_FALSE(opened()) << "finding an unloaded library opened its file";
    platform::library_handle library = platform::load_library("GaugeSound");
    ASSERT_NE(library, nullptr);
    // This is the control: it proves the watch does notice an open, without which the two negative
    // checks would mean nothing. It also empties the queue for the next one.
    EXPECT_TRUE(opened()) << "the load, which must open the file, was not seen";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(platform::find_library("GaugeSound"), library);
    EXPECT_FALSE(opened()) << "finding the loaded library opened its file";
    platform::release_library(library);
    EXPECT_EQ(platform::find_library("GaugeSound"), nullptr);
    EXPECT_EQ(sound.log(), (lines{"load", "unload"}));

    close(watch);
    std::filesystem::remove_all(folder);
}
#endif

TEST(ServiceHandler, UnknownServicesChangeNothing) {
    sound_fixture sound(sound_variant::full);
    panel_host host;
    gauge_module gauge = gauge_test::load(host, plain_gauge);
    // No initialisation comes first, so a load in the log could only come from one of these
    // identifiers. The list leaves out 4, 6, 10 and 12, and its last two values would turn
    // negative if the handler treated them as signed.
    for (SERVICE_ID service :
         {0u, 1u, 2u, 3u, 5u, 7u, 8u, 9u, 11u, 13u, 100u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
        gauge.service(service);
    EXPECT_TRUE(sound.log().empty());
    EXPECT_FALSE(gauge_host::sound::library_loaded());
    EXPECT_TRUE(host.calls().empty());
    for (ELEMENT_HEADER* element : gauge.elements()) EXPECT_EQ(element->image_flags, 0x83u);
}

TEST(ServiceHandler, AGaugeWithoutModuleVariablesLooksNothingUp) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, plain_gauge);
    gauge.initialize();
    // Several updates run because a look-up could also be made in a later frame, not only at
    // initialisation.
    for (int frame = 0; frame < 5; ++frame) gauge.update();
    gauge.kill();
    EXPECT_TRUE(host.lookups().empty());
}

TEST(ElementRoutines, WalkTheFirstChildChain) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, plain_gauge);
    ELEMENT_HEADER* face = gauge.element(0);
    ELEMENT_HEADER* needle = gauge.element(1);
    // With a null needle, the check of position 0 from the needle would compare null with null and
    // pass without testing anything.
    ASSERT_NE(needle, nullptr);
    EXPECT_EQ(element_at(nullptr, 0), nullptr);
    EXPECT_EQ(element_at(nullptr, 1), nullptr);
    // Positions count from the element passed in, and 0 is that element itself. The needle is
    // therefore 1 from the face but 0 from itself.
    EXPECT_EQ(element_at(face, 0), face);
    EXPECT_EQ(element_at(face, 1), needle);
    EXPECT_EQ(element_at(face, 2), nullptr);
    // The walk has to stop where the chain ends, whatever count remains. Read as signed, this
    // position would be -1.
    EXPECT_EQ(element_at(face, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(element_at(needle, 0), needle);
    EXPECT_EQ(element_at(needle, 1), nullptr);
}

TEST(ElementRoutines, SetAndClearFlagsOnlyWhereAnElementIsFound) {
    panel_host host;
    gauge_module gauge = gauge_test::load(host, plain_gauge);
    ELEMENT_HEADER* face = gauge.element(0);
    ELEMENT_HEADER* needle = gauge.element(1);

    // The chain holds two elements, so positions 2 and 5 lie past its end, and a null start has no
    // elements at all. The 0xFF mask would wipe every flag of an element hit by mistake.
    element_set_flags(face, 2, 0x40);
    element_set_flags(nullptr, 0, 0x40);
    element_clear_flags(face, 5, 0xFF);
    EXPECT_EQ(face->image_flags, 0x83u);
    EXPECT_EQ(needle->image_flags, 0x83u);

    // 0x83 with 0x40 added is 0xC3, and clearing the same bit gives 0x83 again, so the other bits
    // survive both operations.
    element_set_flags(face, 0, 0x40);
    EXPECT_EQ(face->image_flags, 0xC3u);
    element_clear_flags(face, 0, 0x40);
    EXPECT_EQ(face->image_flags, 0x83u);

    gauge.value(needle);
    EXPECT_EQ(needle->image_flags, 0x87u);
    // Starting at the face, position 1 reaches the needle, and clearing the bright flag takes it
    // from 0x87 back to 0x83.
    element_clear_flags(face, 1, IMAGE_USE_BRIGHT);
    EXPECT_EQ(needle->image_flags, 0x83u);
    gauge.value(needle);  // the next callback sets it again
    EXPECT_EQ(needle->image_flags, 0x87u);
}

}  // namespace
