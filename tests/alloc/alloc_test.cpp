// Zero allocation: a full life of each Linux module, counting every heap
// allocation and release made while control is inside a module routine.
//
// This program replaces malloc, calloc, realloc, free, the aligned
// allocators and operator new and delete. The count runs only during calls
// into the module (module_init and module_deinit, the gauge service handler,
// value callbacks, click routines) and pauses while the module is in a
// service of its host (trigger_key_event, lookup_var, reached through a
// PANELS table of this program) or in the system's library loader (dlopen,
// dlsym, dlclose: the Linux side of LoadLibraryA and its kin, which
// allocate inside the system on Windows too). Loading and unloading the
// module are not counted either.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "support/test_support.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

struct heap_calls {
    long allocations = 0;
    long releases = 0;
};

bool counting = false;  // control is inside a module routine, not in a service it called
heap_calls counted;

void note_allocation() {
    if (counting) ++counted.allocations;
}
void note_release(void* block) {
    if (counting && block != nullptr) ++counted.releases;
}

// Pauses the count for as long as it lives: the module is in its host or
// in the library loader.
class paused {
public:
    paused() : was_(counting) {
        counting = false;
    }
    ~paused() {
        counting = was_;
    }
    paused(const paused&) = delete;
    paused& operator=(const paused&) = delete;

private:
    bool was_;
};

// Runs `routine` as a call into the module, counted.
template <typename Routine>
auto in_module(Routine routine) {
    struct counting_scope {
        counting_scope() {
            counting = true;
        }
        ~counting_scope() {
            counting = false;
        }
    } scope;
    return routine();
}

template <typename Function>
Function real(const char* name) {
    // dlvsym is not replaced here, so it reaches the C library's own entries.
    return reinterpret_cast<Function>(dlvsym(RTLD_NEXT, name, "GLIBC_2.34"));
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    note_allocation();
    return __libc_realloc(block, size);
}
void free(void* block) {
    note_release(block);
    __libc_free(block);
}
void* memalign(std::size_t alignment, std::size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    note_allocation();
    *block = __libc_memalign(alignment, size);
    return *block == nullptr ? 12 /* ENOMEM */ : 0;
}
void* valloc(std::size_t size) {
    note_allocation();
    return __libc_memalign(4096, size);
}

// The library loader, as the module's sound binding reaches it.
void* dlopen(const char* file, int mode) {
    paused loader;
    static const auto open = real<void* (*)(const char*, int)>("dlopen");
    return open(file, mode);
}
void* dlsym(void* library, const char* name) {
    paused loader;
    static const auto look_up = real<void* (*)(void*, const char*)>("dlsym");
    return look_up(library, name);
}
int dlclose(void* library) {
    paused loader;
    static const auto close = real<int (*)(void*)>("dlclose");
    return close(library);
}
char* dlerror() {
    paused loader;
    static const auto error = real<char* (*)()>("dlerror");
    return error();
}

}  // extern "C"

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    note_allocation();
    if (void* block = __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;
using gauge_test::sound_fixture;
using gauge_test::sound_variant;

// The host's services as the module reaches them, with the count paused
// while the host records the call.
PANELS* host_panels = nullptr;
UINT32 GAUGE_CALL counted_trigger_key_event(ID32 event_id, UINT32 value) {
    paused host;
    return host_panels->trigger_key_event(event_id, value);
}
void GAUGE_CALL counted_lookup_var(MODULE_VAR* module_var) {
    paused host;
    host_panels->lookup_var(module_var);
}

const double readings[] = {0.0,
                           -0.0,
                           1.0,
                           491.4,
                           671.4,
                           5461.0,
                           10922.0,
                           16384.0,
                           644.0,
                           -1e300,
                           1e300,
                           2e11,
                           -2e11,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};

// A full life of gauge `name` with GaugeSound in form `variant`: what the
// module's own routines allocate and release, all of them counted.
heap_calls full_life(const std::string& name, sound_variant variant) {
    sound_fixture sound(variant);
    // The fixture would log through stdio, which allocates inside
    // TerminateSounds: the library is the system's, not the module's.
    setenv("GAUGE_SOUND_LOG", "", 1);
    panel_host host;
    gauge_module gauge = gauge_test::load(host, name);
    PANELS panels = *host.panels();
    host_panels = host.panels();
    panels.trigger_key_event = counted_trigger_key_event;
    panels.lookup_var = counted_lookup_var;
    gauge.import_table().panels_entry.panels = &panels;

    std::vector<ELEMENT_HEADER*> drawn;
    for (ELEMENT_HEADER* element : gauge.elements())
        if (element->element_type == ELEMENT_TYPE_NEEDLE || element->element_type == ELEMENT_TYPE_ICON)
            drawn.push_back(element);
    std::vector<const MOUSERECT*> zones;
    for (const MOUSERECT& rect : gauge.mouse_rects())
        if (rect.rect_type == MOUSE_RECT_CHILD && rect.routine.click != nullptr) zones.push_back(&rect);

    GAUGEHDR* header = &gauge.gauge();
    const auto service = [&](SERVICE_ID id) { in_module([&] { header->gauge_callback(header, id, 0); }); };
    const auto values = [&](double reading) {
        for (ELEMENT_HEADER* element : drawn) {
            if (element->element_type == ELEMENT_TYPE_NEEDLE) {
                auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(element);
                needle->source_var.var_value = reading;
                in_module([&] { return needle->callback(needle); });
            } else {
                auto* icon = reinterpret_cast<ELEMENT_ICON*>(element);
                icon->source_var.var_value = reading;
                in_module([&] { return icon->callback(icon); });
            }
        }
    };

    counted = {};
    in_module([&] { gauge.linkage().module_init(); });
    for (SERVICE_ID unknown : {0u, 5u, 11u, 13u, 0xFFFFFFFFu}) service(unknown);
    for (int life = 0; life < 3; ++life) {
        service(PANEL_SERVICE_PRE_INITIALIZE);
        for (double reading : readings) {
            host.set(390, reading);
            host.set(341, -reading);
            service(PANEL_SERVICE_PRE_UPDATE);
            values(reading);
            service(PANEL_SERVICE_PRE_DRAW);
        }
        for (const MOUSERECT* zone : zones) {
            PIXPOINT point{zone->box.x, zone->box.y};
            in_module([&] { return zone->routine.click(&point, zone->mouse_flags); });
        }
        service(PANEL_SERVICE_PRE_KILL);
    }
    service(PANEL_SERVICE_PRE_INITIALIZE);  // killed by nothing: the module is unloaded as it is
    in_module([&] { gauge.linkage().module_deinit(); });
    const heap_calls made = counted;
    gauge.import_table().panels_entry.panels = host.panels();
    return made;
}

// Where a block goes so that no compiler may leave its allocation out.
void* volatile sink = nullptr;

// The count itself: what it sees, inside this program and inside a loaded
// library alike, and what it lets pass.
TEST(AllocationCount, CountsTheHeapInsideAModuleCallOnly) {
    counted = {};
    sink = new int(1);  // outside: not counted
    delete static_cast<int*>(sink);
    EXPECT_EQ(counted.allocations, 0);
    EXPECT_EQ(counted.releases, 0);

    in_module([] {
        sink = new int(2);
        delete static_cast<int*>(sink);
        sink = std::calloc(1, 8);
        sink = std::realloc(sink, 16);
        std::free(sink);
        void* aligned = nullptr;
        if (posix_memalign(&aligned, 64, 64) == 0) sink = aligned;
        std::free(sink);
    });
    EXPECT_EQ(counted.allocations, 4);
    EXPECT_EQ(counted.releases, 3);
}

TEST(AllocationCount, SeesWhatALoadedLibraryAllocates) {
    void* probe = dlopen(GAUGE_ALLOC_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
    const auto allocate = reinterpret_cast<void* (*)()>(dlsym(probe, "probe_allocate"));
    const auto release = reinterpret_cast<void (*)(void*)>(dlsym(probe, "probe_release"));
    const auto duplicate = reinterpret_cast<char* (*)(const char*)>(dlsym(probe, "probe_duplicate"));
    ASSERT_TRUE(allocate && release && duplicate);
    counted = {};
    in_module([&] {
        release(allocate());                 // operator new and delete, from the library
        std::free(duplicate("GaugeSound"));  // malloc from inside the C library
    });
    EXPECT_EQ(counted.allocations, 2);
    EXPECT_EQ(counted.releases, 2);
    dlclose(probe);
}

TEST(AllocationCount, PausesInTheHostAndInTheLibraryLoader) {
    sound_fixture sound(sound_variant::full);
    panel_host host;
    host_panels = host.panels();
    MODULE_VAR variable{.id = 390};
    const std::string file = std::string(std::getenv("GAUGE_LIBRARY_DIR")) + "/GaugeSound.so";
    counted = {};
    in_module([&] {
        counted_trigger_key_event(65957, 0);  // the host records it on its heap
        counted_lookup_var(&variable);
        void* library = dlopen(file.c_str(), RTLD_NOW);
        if (library != nullptr) {
            dlsym(library, "TerminateSounds");
            dlclose(library);
        }
        return library;
    });
    EXPECT_EQ(counted.allocations, 0);
    EXPECT_EQ(counted.releases, 0);
    EXPECT_EQ(host.calls().size(), 2u);
    EXPECT_EQ(sound.log(), (std::vector<std::string>{"load", "unload"}));
}

struct life_case {
    std::string module;
    sound_variant sound;
};

class ZeroAllocation : public testing::TestWithParam<life_case> {};

TEST_P(ZeroAllocation, AFullLifeAllocatesNothing) {
    const heap_calls made = full_life(GetParam().module, GetParam().sound);
    EXPECT_EQ(made.allocations, 0);
    EXPECT_EQ(made.releases, 0);
}

std::vector<life_case> life_cases() {
    std::vector<life_case> cases;
    for (const std::string& module : gauge_test::built_modules())
        for (sound_variant sound :
             {sound_variant::full, sound_variant::without_terminate, sound_variant::absent})
            cases.push_back({module, sound});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Modules, ZeroAllocation, testing::ValuesIn(life_cases()),
                         [](const testing::TestParamInfo<life_case>& info) {
                             const char* sound = info.param.sound == sound_variant::full ? "WithSound"
                                                 : info.param.sound == sound_variant::absent
                                                     ? "WithoutSound"
                                                     : "WithoutTerminateSounds";
                             return info.param.module + "_" + sound;
                         });

}  // namespace
