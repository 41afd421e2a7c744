// Threads that encode pictures and then end. What a thread keeps for its
// next picture (zlib's state, the rows) must not be destroyed from storage
// that the thread's end has already freed: with mingw's emulated thread
// storage, a thread_local object's memory goes before its destructor runs,
// which then reads and writes memory that may already be another thread's
// (under load, the Windows panel faulted as it stopped). The suite's Wine
// prefix fills freed heap memory (tools/run-windows-tests.sh), so such a
// destructor faults here at once, however quiet the machine.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tools/common/png.h"

namespace {

// The process's NtGlobalFlag: 0x20 fills freed heap memory.
constexpr ULONG heap_free_check = 0x20;
ULONG global_flags() {
    using query_fn = ULONG(WINAPI*)();
    const auto query =
        reinterpret_cast<query_fn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetNtGlobalFlags"));
    return query != nullptr ? query() : 0;
}

gauge_render::image test_picture(int width, int height, std::uint8_t alpha) {
    gauge_render::image picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.pixels[static_cast<std::size_t>(y) * width + x] = {
                static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5),
                static_cast<std::uint8_t>(x ^ y), alpha};
    return picture;
}

TEST(ThreadsThatEnd, EncodePicturesAndLeaveTheHeapWhole) {
    ASSERT_NE(global_flags() & heap_free_check, 0u)
        << "this test needs freed heap memory filled: the suite's Wine prefix sets the Session Manager's "
           "GlobalFlag (tools/run-windows-tests.sh)";
    const gauge_render::image opaque = test_picture(96, 64, 255);
    const gauge_render::image translucent = test_picture(40, 30, 128);
    const std::string expected_fast = gauge_png::encode_png(opaque, gauge_png::packing::fast);
    const std::string expected_small = gauge_png::encode_png(translucent, gauge_png::packing::small);
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> fast(4), small(4);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < fast.size(); ++i)
            threads.emplace_back([&, i] {
                fast[i] = gauge_png::encode_png(opaque, gauge_png::packing::fast);
                small[i] = gauge_png::encode_png(translucent, gauge_png::packing::small);
            });
        for (std::thread& thread : threads) thread.join();  // each thread has ended
        for (std::size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i], expected_fast) << "round " << round << ", thread " << i;
            EXPECT_EQ(small[i], expected_small) << "round " << round << ", thread " << i;
        }
    }
    const gauge_render::image back = gauge_png::decode_png(expected_small);
    EXPECT_EQ(back.width, translucent.width);
    EXPECT_EQ(back.pixels.size(), translucent.pixels.size());
    EXPECT_NE(HeapValidate(GetProcessHeap(), 0, nullptr), FALSE);
}

}  // namespace
