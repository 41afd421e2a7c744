// The records group: the records the host reads, read from the module loaded
// as the host loads it (LoadLibrary, its PANELS pointer stored in ImportTable,
// then Linkage). No routine of the module is called; every pointer found in a
// record is checked against the loaded image before it is followed.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <utility>

#include "check.h"
#include "child.h"
#include "host/host_platform.h"
#include "host/module_call.h"
#include "loaded_image.h"
#include "runtime/host_records.h"

namespace gau_check {
namespace {

// Bounds that no sound module comes near; they keep every walk short.
constexpr std::uint32_t most_gauges = 16;
constexpr std::size_t most_elements = 256;
// The top element has depth 0 and depth 16 is still accepted, so a tree may have 17 levels.
constexpr int deepest_tree = 16;
// The closing NULL is looked for before the limit is tested, so 64 children followed by NULL pass
// and a 65th child does not. The failure list and the tooltip arguments are counted in the same
// way.
constexpr std::uint32_t most_children = 64;
constexpr std::uint32_t most_failures = 64;
// How long threads left running by a module the loader refused are waited for.
constexpr unsigned unmapped_threads_wait_ms = 1000;
// Unlike the child limit, this one counts the closing entry too: the walk stops at index 256
// before reading it, so the end of the list must stand at index 255 or earlier.
constexpr std::uint32_t most_mouse_entries = 256;
constexpr std::uint32_t most_tooltip_args = 32;
constexpr std::uint32_t most_frames = 1024;
constexpr std::uint32_t fewest_points = 2;
constexpr std::uint32_t most_points = 256;
// The size runs to the end of the gauge_callback field, so one readability test of this many bytes
// covers the header fields that load() and the checks take without a test of their own.
constexpr std::uint32_t gauge_header_read = offsetof(GAUGEHDR, gauge_callback) + 4;  // the fields read here

// Gives 0 for an unknown type. The callers use that as their test for a known type, so a new
// element type must be added here before its records are checked at all.
std::uint32_t element_size(std::uint32_t type) {
    switch (type) {
        case ELEMENT_TYPE_STATIC_IMAGE: return sizeof(ELEMENT_STATIC_IMAGE);
        case ELEMENT_TYPE_NEEDLE: return sizeof(ELEMENT_NEEDLE);
        case ELEMENT_TYPE_ICON: return sizeof(ELEMENT_ICON);
        default: return 0;
    }
}

const char* element_kind(std::uint32_t type) {
    switch (type) {
        case ELEMENT_TYPE_STATIC_IMAGE: return "static image";
        case ELEMENT_TYPE_NEEDLE: return "needle";
        case ELEMENT_TYPE_ICON: return "icon";
        default: return "element of unknown type";
    }
}

struct element_info {
    std::uint32_t address;
    std::uint32_t type;
    std::uint32_t resource_id;
    bool complete;  // a known type, and the whole record inside the image
};

// One entry of a mouse rectangle list, copied out of the image by walk_mouse so that the checks
// need not read it again.
struct mouse_entry {
    std::uint32_t address;
    std::uint32_t type;
    PIXBOX box;
    // What this address leads to depends on the type: a click routine in a child entry, the
    // tooltip text in a user entry.
    std::uint32_t routine;
    std::uint32_t args;
};

// What load() and the two walks learn about one gauge. The addresses are as the module holds them,
// not yet checked, and stay 0 while `readable` is false. `walked` and `mouse_walked` let several
// checks share one walk, so that its problems are collected once.
struct gauge_info {
    std::uint32_t number;  // its place in Linkage's gauge header list
    std::uint32_t header;
    bool readable = false;
    std::uint32_t name = 0, elements_list = 0, mouse_rect = 0, callback = 0;

    bool walked = false;
    std::vector<element_info> elements;  // drawing order, each reached once
    std::vector<std::string> tree_problems;

    bool mouse_walked = false;
    std::vector<mouse_entry> mouse;
    std::vector<std::string> mouse_problems;  // the list's structure
    // Set only when the walk reached an end-of-list entry with its parents closed. The entries
    // collected before a fault stay in `mouse`, so this must be tested before they are used.
    bool mouse_closed = false;

    std::string label() const {
        return "gauge header " + std::to_string(number);
    }
};

struct bitmap_info {
    std::string problem;  // empty when the host can use it
    std::int32_t width = 0, height = 0;
};

// The module loaded for the records group, unloaded when the group ends.
struct records : module_under_check::group_state {
    HMODULE library = nullptr;
    // Once this is set, the image and the addresses below may be unset, so use() hands out no
    // records.
    std::string not_loaded;    // why the records cannot be read: the group's checks say "not run"
    std::string load_failure;  // the loader refused a file that looks like a gauge module
    std::string left_running;  // threads its entry point started run on after the refusal
    std::vector<std::string> unbound_imports;  // imports the loaded libraries do not export
    loaded_image image;
    std::uint32_t import_table = 0;
    std::uint32_t linkage = 0;
    // Stays false when the table lies in memory that cannot be written. The import_table check
    // turns that into a failure.
    bool panels_stored = false;
    std::vector<std::string> linkage_problems;
    std::vector<gauge_info> gauges;
    std::vector<gauge_host::platform::thread_mark> loading_threads;  // those the loading started

    ~records() override {
        // A module stays loaded, until the child ends, under the threads its
        // loading started that still run in its code (lifecycle.load, which
        // loads it as the host does, says so).
        if (library != nullptr && gauge_host::platform::still_running(loading_threads) == 0)
            FreeLibrary(library);
    }
};

// The host's table of services, as the records group stores it: no routine of
// the module runs while the records are read, so the table is never called.
PANELS records_panels{};

// Addresses are kept as 32-bit numbers, the width of the pointers in the module's records. The
// cast drops nothing as long as the checker itself runs as a 32-bit process.
std::uint32_t address_of(const void* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// The loader's lock, held from before a load until the threads that it
// started are known: no thread the module starts can run a line of the
// module until it is let go (a thread begins under the loader's lock).
class loader_lock {
public:
    loader_lock() {
        // A missing ntdll routine or a status other than 0 leaves the cookie at 0, which let_go()
        // takes to mean that no lock is held. Loading then goes on without the lock.
        if (lock_ != nullptr && lock_(0, nullptr, &cookie_) != 0) cookie_ = 0;
    }
    ~loader_lock() {
        let_go();
    }
    loader_lock(const loader_lock&) = delete;
    loader_lock& operator=(const loader_lock&) = delete;
    void let_go() {
        // The cookie is cleared as it is handed over, so the destructor does nothing after an
        // early let_go(). The lock is counted per thread, and a second unlock with the same cookie
        // would be an error.
        if (cookie_ != 0 && unlock_ != nullptr) unlock_(0, std::exchange(cookie_, 0));
    }

private:
    using lock_fn = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
    using unlock_fn = LONG(NTAPI*)(ULONG, ULONG_PTR);
    inline static const auto lock_ = reinterpret_cast<lock_fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
    inline static const auto unlock_ = reinterpret_cast<unlock_fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrUnlockLoaderLock")));
    ULONG_PTR cookie_ = 0;
};

// Threads that the entry point of a module the loader refused started run
// on in code no longer mapped: they are waited for here, so that what they
// do (a fault, as a rule) is found by this check and not by the one that
// happens to run then. The loader's word is sent first, to stand if the
// process ends.
void wait_for_unmapped_threads(records& r, const std::vector<gauge_host::platform::thread_mark>& before,
                               loader_lock& held) {
    // The list is taken while the loader's lock is still held: a thread just started has not run
    // yet, so it cannot have ended and dropped out of the comparison.
    r.loading_threads = gauge_host::platform::threads_since(before, gauge_host::platform::threads_now());
    if (r.loading_threads.empty()) return;
    child::partial("records.load", true, r.load_failure);
    const std::size_t count = r.loading_threads.size();
    const std::string threads = std::to_string(count) + (count == 1 ? " thread" : " threads");
    const char* after = "after the loader refused the module and unmapped it";
    child::now("records.load", "records.load",
               "waiting on the " + threads + " that the module's entry point started, running on " + after);
    // From here the threads can run and may fault at once, so both messages to the parent have to
    // be sent before this line. Keeping the lock would also make the wait below run out, since
    // threads that cannot begin cannot end.
    held.let_go();
    // A thread that has gone by now cannot be opened and is left out. The handles ask only for the
    // right to wait, and are closed again below.
    std::vector<HANDLE> handles;
    for (const gauge_host::platform::thread_mark& thread : r.loading_threads)
        if (const HANDLE handle = OpenThread(SYNCHRONIZE, FALSE, thread.id)) handles.push_back(handle);
    // WaitForMultipleObjects fails for a count of 0 or one above MAXIMUM_WAIT_OBJECTS, which is
    // 64. Of 70 threads the first 64 are waited for, all of them within the one time limit, and
    // the count after the wait then looks at all 70.
    if (!handles.empty())
        WaitForMultipleObjects(
            static_cast<DWORD>(std::min<std::size_t>(handles.size(), MAXIMUM_WAIT_OBJECTS)), handles.data(),
            TRUE, unmapped_threads_wait_ms);
    for (const HANDLE handle : handles) CloseHandle(handle);
    // With two threads left the text reads "2 threads that its entry point started still run 1 s
    // after the loader refused the module and unmapped it". load_check reports it as a second
    // failure.
    if (const std::size_t running = gauge_host::platform::still_running(r.loading_threads); running != 0)
        r.left_running = std::to_string(running) + (running == 1 ? " thread" : " threads") +
                         " that its entry point started still " + (running == 1 ? "runs " : "run ") +
                         std::to_string(unmapped_threads_wait_ms / 1000) + " s " + after;
}

// Fills the records in the order the host works: load, resolve the exports, store the PANELS
// pointer, read Linkage. Each early return sets not_loaded first, and use() relies on that to keep
// the checks away from half-filled records. Faults in the gauge list do not stop it; they are
// collected for the linkage check.
void load(module_under_check& module, records& r) {
    r.not_loaded = not_a_gauge_module(module);
    if (!r.not_loaded.empty()) return;
    // A load that has already ended a process is not tried again, since it could take this one
    // down as well, and with it the checks that follow.
    if (module.ended.count("records.load") != 0) {
        r.not_loaded = "loading or releasing the module ended the checker's process (records.load)";
        return;
    }
    // A bare file name would make LoadLibrary search its list of folders and perhaps find another
    // file of that name. A full path names this one.
    const std::wstring path = std::filesystem::absolute(module.path).wstring();
    child::now("records.load", "records.load",
               "loading the module (LoadLibrary: the loader maps it and runs its TLS callbacks and DLL "
               "entry point)");
    // This snapshot must come before the load, as the threads the module starts are found by
    // comparing a later list with it.
    const std::vector<gauge_host::platform::thread_mark> before = gauge_host::platform::threads_now();
    loader_lock threads_wait;
    {
        // The inner braces end the life of this object right after the LoadLibrary call, so it
        // does not cover the import checks further down.
        const child::loading held;
        r.library = LoadLibraryW(path.c_str());
    }
    if (r.library == nullptr) {
        r.load_failure =
            "the loader refused the module (" + gauge_host::describe_loader_error(GetLastError()) + ")";
        // A refusal sets both texts: load_failure makes records.load fail, while not_loaded makes
        // the other checks of the group "not run".
        r.not_loaded = "the module does not load (records.load)";
        wait_for_unmapped_threads(r, before, threads_wait);
        return;
    }
    r.loading_threads = gauge_host::platform::threads_since(before, gauge_host::platform::threads_now());
    // The module's threads may run from here on, beside the rest of this function. The list of
    // them has to be complete before that.
    threads_wait.let_go();
    // Every import resolved for real. A loader may bind an import that its
    // library lacks to a stub that ends the process when called (Wine does, for
    // its own builds of system libraries); such a module must not be run.
    for (const pe::imported_module& imported : module.pe.module.imports) {
        // GetModuleHandle finds only what is loaded already and adds no reference, so the test
        // neither loads a library nor keeps one loaded.
        const HMODULE library = GetModuleHandleA(imported.name.c_str());
        auto missing = [&](const std::string& what) {
            r.unbound_imports.push_back(imported.name + " exports no " + what +
                                        ", which the module imports; on Windows the module would not load");
        };
        if (library == nullptr) {
            missing("module handle: the library is not loaded beside the module");
            continue;
        }
        for (const std::string& name : imported.by_name)
            if (GetProcAddress(library, name.c_str()) == nullptr) missing(name);
        // GetProcAddress takes an ordinal in place of a name when only the low 16 bits of the
        // pointer are used, which is what MAKEINTRESOURCEA builds.
        for (const std::uint32_t ordinal : imported.by_ordinal)
            if (GetProcAddress(library, MAKEINTRESOURCEA(ordinal)) == nullptr)
                missing("ordinal " + std::to_string(ordinal));
    }

    // The loaded image's extent, from its own headers.
    const std::uint32_t base = address_of(r.library);
    // A module handle is the address at which the image is mapped, and the image opens with its
    // DOS header. e_lfanew there gives the offset of the NT headers, which hold the size of the
    // image in memory.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(r.library);
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const char*>(r.library) + dos->e_lfanew);
    r.image = loaded_image(base, nt->OptionalHeader.SizeOfImage, module.pe.module.sections);

    // Both exports are data, not routines. GetProcAddress gives the address of whatever carries
    // the name, so the result is kept as a plain address and is not called.
    r.import_table = address_of(reinterpret_cast<const void*>(GetProcAddress(r.library, "ImportTable")));
    r.linkage = address_of(reinterpret_cast<const void*>(GetProcAddress(r.library, "Linkage")));
    if (r.import_table == 0 || r.linkage == 0) {
        r.load_failure = "GetProcAddress finds no ImportTable or no Linkage in the loaded module";
        r.not_loaded = "the exports do not resolve (records.load)";
        return;
    }
    // The host stores its PANELS pointer before it reads anything else.
    const std::uint32_t slot = r.import_table + offsetof(GAUGESIMPORT_ENTRY, panels);
    // Writing to a read-only page would fault and end the process, so the whole table is tested
    // first. If it cannot be written, the walk of Linkage below goes on without the pointer.
    if (r.image.writable(r.import_table, sizeof(GAUGESIMPORT))) {
        const std::uint32_t panels = address_of(&records_panels);
        std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(slot)), &panels, 4);
        r.panels_stored = true;
    }

    // Linkage's gauge header list, closed by NULL.
    const std::uint32_t list = r.linkage + offsetof(GAUGESLINKAGE, gauge_header_list);
    // The list ends in one of three ways: at NULL, at the edge of the image, or at the limit. Two
    // headers followed by NULL give gauges 0 and 1 and stop at index 2. The limit is tested before
    // the entry is read, so NULL must stand at index 15 or earlier.
    for (std::uint32_t i = 0;; ++i) {
        const std::uint32_t entry = list + 4 * i;
        if (i == most_gauges) {
            r.linkage_problems.push_back("the gauge header list at " + r.image.where(list) +
                                         " is not closed by NULL within " + std::to_string(most_gauges) +
                                         " entries");
            break;
        }
        const auto header = r.image.word(entry);
        if (!header) {
            r.linkage_problems.push_back("the gauge header list runs out of the image at entry " +
                                         std::to_string(i) + " (" + r.image.where(entry) + ")");
            break;
        }
        if (*header == 0) {
            if (i == 0)
                r.linkage_problems.push_back("the gauge header list at " + r.image.where(list) + " is empty");
            break;
        }
        // A gauge whose header does not fit in the image is kept too, with `readable` false. That
        // way the size of `gauges` still tells how many the module lists, which the names check
        // relies on.
        gauge_info g{.number = i, .header = *header};
        g.readable = r.image.readable(*header, gauge_header_read);
        if (!g.readable) {
            r.linkage_problems.push_back("gauge header list entry " + std::to_string(i) + " (byte " +
                                         std::to_string(offsetof(GAUGESLINKAGE, gauge_header_list) + 4 * i) +
                                         ") points to " + r.image.where(*header) + ", where no " +
                                         std::to_string(gauge_header_read) +
                                         "-byte gauge header fits in the image " + r.image.extent());
        } else {
            // word() can be dereferenced without a test here because the readability test above
            // covered the header up to the end of the callback field.
            g.name = *r.image.word(*header + offsetof(GAUGEHDR, gauge_name));
            g.elements_list = *r.image.word(*header + offsetof(GAUGEHDR, elements_list));
            g.mouse_rect = *r.image.word(*header + offsetof(GAUGEHDR, mouse_rect));
            g.callback = *r.image.word(*header + offsetof(GAUGEHDR, gauge_callback));
        }
        r.gauges.push_back(g);
    }
}

// Gives the records, loading the module on the first call and keeping them in module.scratch for
// the later checks of the group. A null result means that "not run" has been reported already, so
// the caller just returns.
records* use(module_under_check& module, report& out) {
    // The cast gives null both when scratch is empty and when it holds the state of another group.
    // In either case fresh records take its place, and the old state is destroyed.
    auto* r = dynamic_cast<records*>(module.scratch.get());
    if (r == nullptr) {
        auto fresh = std::make_unique<records>();
        load(module, *fresh);
        // Moving the unique_ptr does not move the object it owns, so this pointer stays valid once
        // scratch holds the records.
        r = fresh.get();
        module.scratch = std::move(fresh);
    }
    if (!r->not_loaded.empty()) {
        out.not_run(r->not_loaded);
        return nullptr;
    }
    return r;
}

// The gauges whose headers could be read; the others are reported once, by
// records.linkage.
template <typename Visit>
void each_gauge(records& r, report& out, Visit visit) {
    // Without this flag a module with no readable header would give a check nothing to visit, and
    // a check without findings counts as passed.
    bool any = false;
    for (gauge_info& g : r.gauges) {
        if (!g.readable) continue;
        any = true;
        visit(g);
    }
    if (!any) out.not_run("no gauge header could be read (records.linkage)");
}

// ---- the element tree ---------------------------------------------------

// Walks the element tree once, depth first, each element before its
// children: drawing order, which is what element indices count.
void walk(const records& r, gauge_info& g) {
    // Several checks ask for the walk, in whatever order they are run. The first call does the
    // work; a second one would add the elements and problems again.
    if (g.walked) return;
    g.walked = true;
    const loaded_image& image = r.image;
    const std::string header = g.label();
    auto problem = [&g](std::string text) { g.tree_problems.push_back(std::move(text)); };

    // The header points to a slot that in turn holds the address of the top element, so there are
    // two pointers to follow, and each may be bad by itself.
    const auto top = image.word(g.elements_list);
    if (!top) {
        problem(header + ": its element list (byte " + std::to_string(offsetof(GAUGEHDR, elements_list)) +
                ") points to " + image.where(g.elements_list) + ", outside the image " + image.extent());
        return;
    }
    if (*top == 0) return problem(header + ": its element list holds NULL, no top element");

    std::set<std::uint32_t> seen;
    struct pending {
        std::uint32_t address;
        int depth;
        std::string from;  // who lists it, for findings
    };
    // An explicit stack takes the place of recursion, so a broken tree cannot exhaust the
    // checker's own stack.
    std::vector<pending> stack{{*top, 0, header + "'s element list"}};
    while (!stack.empty()) {
        const pending next = stack.back();
        stack.pop_back();
        // The element gets this number only if it is accepted below. Refused ones take no number,
        // so the numbers match positions in g.elements.
        const std::string index = header + " element " + std::to_string(g.elements.size());
        if (seen.count(next.address) != 0) {
            // The search needs no end test: an address enters `seen` only on the way to being
            // added to g.elements, with no exit in between. An element listed by two parents ends
            // up here as well, even where there is no loop in the strict sense.
            std::size_t earlier = 0;
            while (g.elements[earlier].address != next.address) ++earlier;
            problem(next.from + " leads back to element " + std::to_string(earlier) + " at " +
                    image.where(next.address) + ", already drawn: the element tree has a cycle");
            continue;
        }
        // Only this branch is given up and the others on the stack are still walked. The element
        // limit below ends the whole walk instead.
        if (next.depth > deepest_tree) {
            problem(next.from + " leads deeper than " + std::to_string(deepest_tree) + " levels");
            continue;
        }
        if (g.elements.size() == most_elements) {
            problem("the element tree holds more than " + std::to_string(most_elements) + " elements");
            break;
        }
        // Only the common header is required here, so an element of unknown type, or one cut off
        // at the end of the image, is still listed and its children are still followed.
        if (!image.readable(next.address, sizeof(ELEMENT_HEADER))) {
            problem(next.from + " points to " + image.where(next.address) + ", where no " +
                    std::to_string(sizeof(ELEMENT_HEADER)) + "-byte element header fits in the image " +
                    image.extent());
            continue;
        }
        seen.insert(next.address);
        element_info e{.address = next.address,
                       .type = *image.word(next.address + offsetof(ELEMENT_HEADER, element_type)),
                       .resource_id = *image.word(next.address + offsetof(ELEMENT_HEADER, resource_id)),
                       .complete = false};
        const std::string what = index + " (" + element_kind(e.type) + " at " + image.where(e.address) + ")";
        const std::uint32_t size = element_size(e.type);
        // The checks that read beyond the common header test this flag first. Unknown types have
        // size 0 and are therefore not complete.
        e.complete = size != 0 && image.readable(e.address, size);
        if (size != 0 && !e.complete)
            problem(what + " runs past the end of the image: a " + element_kind(e.type) + " takes " +
                    std::to_string(size) + " bytes");
        // The list is empty only while the top element is handled. If the top element is refused,
        // the stack is empty and no other element can come to this test.
        if (g.elements.empty() && e.type != ELEMENT_TYPE_STATIC_IMAGE)
            problem(what + " is the top element; the top element is the face, a static image");

        const std::uint32_t owner = *image.word(e.address + offsetof(ELEMENT_HEADER, gauge_header));
        if (owner != g.header)
            problem(what + ": its gauge header field (byte " +
                    std::to_string(offsetof(ELEMENT_HEADER, gauge_header)) + ") holds " + hex(owner) +
                    ", not its gauge header " + hex(g.header));

        const std::uint32_t failures = *image.word(e.address + offsetof(ELEMENT_HEADER, failure_list));
        const std::string failure_field =
            "its failure list (byte " + std::to_string(offsetof(ELEMENT_HEADER, failure_list)) + ")";
        if (failures == 0) {
            problem(what + ": " + failure_field + " is NULL; the host reads the list");
        } else {
            for (std::uint32_t i = 0;; ++i) {
                const std::uint32_t entry = failures + i * sizeof(FAILURE_RECORD);
                const auto key = image.word(entry);
                // The whole record must fit, including the closing one, although only its first
                // word decides whether the list ends.
                if (!key || !image.readable(entry, sizeof(FAILURE_RECORD))) {
                    problem(what + ": " + failure_field + " runs out of the image at entry " +
                            std::to_string(i) + " (" + image.where(entry) + ") before its closing entry");
                    break;
                }
                if (*key == 0) break;
                if (i == most_failures) {
                    problem(what + ": " + failure_field + " is not closed within " +
                            std::to_string(most_failures) + " entries");
                    break;
                }
            }
        }
        // The element is added before its children are read, so a parent's number is lower than
        // those of the elements below it.
        g.elements.push_back(e);

        const std::uint32_t children = *image.word(e.address + offsetof(ELEMENT_HEADER, child_list));
        if (children == 0) continue;
        // The children are gathered first and then pushed in reverse. For a face with children A
        // and B, where A has a child A1, B and A are pushed, A is popped, A1 is pushed and popped,
        // and B comes last: the order is face, A, A1, B. When a child list breaks off, the
        // children read before that are still walked.
        std::vector<pending> listed;
        for (std::uint32_t i = 0;; ++i) {
            const auto child = image.word(children + 4 * i);
            if (!child) {
                problem(what + ": its child list (byte " +
                        std::to_string(offsetof(ELEMENT_HEADER, child_list)) +
                        ") runs out of the image at entry " + std::to_string(i) + " (" +
                        image.where(children + 4 * i) + ") before its NULL");
                break;
            }
            if (*child == 0) break;
            if (i == most_children) {
                problem(what + ": its child list is not closed by NULL within " +
                        std::to_string(most_children) + " entries");
                break;
            }
            listed.push_back({*child, next.depth + 1, what + "'s child list entry " + std::to_string(i)});
        }
        // The first child is drawn first.
        stack.insert(stack.end(), listed.rbegin(), listed.rend());
    }
}

template <typename Visit>
void each_element(records& r, report& out, Visit visit) {
    // Visits elements of unknown type and incomplete ones as well, so a visitor must test the type
    // or `complete` before it reads beyond the header. Problems met while walking are not reported
    // here, but by records.element_tree.
    each_gauge(r, out, [&](gauge_info& g) {
        walk(r, g);
        for (std::size_t i = 0; i < g.elements.size(); ++i)
            visit(g, i, g.elements[i],
                  g.label() + " element " + std::to_string(i) + " (" + element_kind(g.elements[i].type) +
                      " at " + r.image.where(g.elements[i].address) + ")");
    });
}

// ---- bitmaps --------------------------------------------------------------

bitmap_info bitmap(const module_under_check& module, std::uint32_t id) {
    const pe::resource* found = nullptr;
    // Resources with a type or an identifier given as a name are passed over, as the element
    // records hold a plain number. The first match is used.
    for (const pe::resource& res : module.pe.module.resources)
        if (res.type == pe::rt_bitmap && res.type_name.empty() && res.id_name.empty() && res.id == id) {
            found = &res;
            break;
        }
    bitmap_info info;
    if (found == nullptr) {
        info.problem = "no bitmap resource " + std::to_string(id) + " in the module";
        return info;
    }
    const std::span<const std::uint8_t> d = found->data;
    // Neither helper tests the size of the data, so they may be called only after the test for 40
    // bytes below. The last field read is the four bytes at 32. The bytes are put together one by
    // one, low byte first, which works at any alignment.
    auto u16 = [&d](std::size_t at) { return static_cast<std::uint32_t>(d[at] | d[at + 1] << 8); };
    auto u32 = [&d](std::size_t at) {
        return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
               static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
    };
    const std::string name = "bitmap resource " + std::to_string(id);
    if (d.size() < 40) {
        info.problem = name + " holds " + std::to_string(d.size()) + " bytes, less than a bitmap header";
        return info;
    }
    const std::uint32_t header = u32(0);
    const auto width = static_cast<std::int32_t>(u32(4));
    const auto height = static_cast<std::int32_t>(u32(8));
    const std::uint32_t planes = u16(12), bits = u16(14), compression = u32(16), colours = u32(32);
    // The tests form a chain, so only the first fault is told. The limits on width and height also
    // keep the sums below small. A negative height is allowed: it marks an image whose rows are
    // stored from the top down.
    if (header != 40)
        info.problem = name + " has a " + std::to_string(header) + "-byte header (byte 0); 40 expected";
    else if (width <= 0 || width > 32768 || height == 0 || height < -32768 || height > 32768)
        info.problem =
            name + " is " + std::to_string(width) + " x " + std::to_string(height) + " pixels (bytes 4, 8)";
    else if (planes != 1 || bits != 8)
        info.problem = name + " has " + std::to_string(planes) + " plane(s) of " + std::to_string(bits) +
                       " bits (bytes 12, 14); one plane of 8 bits, palettised, expected";
    else if (compression != 0)
        info.problem = name + " is compressed (compression " + std::to_string(compression) + ", byte 16)";
    else if (colours > 256)
        info.problem =
            name + " declares " + std::to_string(colours) + " palette entries (byte 32); at most 256";
    if (!info.problem.empty()) return info;
    // A palette entry takes four bytes, and a count of 0 stands for the full 256 entries of an
    // 8-bit image, that is 1024 bytes.
    const std::uint64_t palette = 4ull * (colours == 0 ? 256 : colours);
    // Rows are padded to a multiple of four bytes: a width of 101 gives 104, and a width of 100
    // stays 100.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) + 3) & ~std::uint64_t{3};
    const std::uint64_t rows =
        static_cast<std::uint64_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
    // For 101 x 50 pixels with a colour count of 0 this is 40 + 1024 + 104 * 50 = 6264 bytes. More
    // data than that is accepted; less is a problem.
    const std::uint64_t needed = 40 + palette + stride * rows;
    if (needed > d.size()) {
        info.problem = name + " holds " + std::to_string(d.size()) +
                       " bytes; its header and palette call for " + std::to_string(needed);
        return info;
    }
    info.width = width;
    // The height goes out without its sign, so that an image stored top down and one stored bottom
    // up count as the same size when icon frames or click zones are compared.
    info.height = static_cast<std::int32_t>(rows);
    return info;
}

// ---- the checks -----------------------------------------------------------

void load_check(module_under_check& module, report& out) {
    // Does not go through use() with its own report, because that would turn a refused load into
    // "not run" where this check has to fail.
    auto* r = dynamic_cast<records*>(module.scratch.get());
    if (r == nullptr) {
        report ignored;
        use(module, ignored);
        // The plain cast is enough, as use() leaves scratch holding records even when the load
        // went wrong.
        r = static_cast<records*>(module.scratch.get());
    }
    // This must be tested before not_loaded: a refused module has both texts set, and here the
    // refusal counts as a failure.
    if (!r->load_failure.empty()) {
        out.fail(r->load_failure);
        if (!r->left_running.empty()) out.fail(r->left_running);
        return;
    }
    for (const std::string& unbound : r->unbound_imports) out.fail(unbound);
    // Only cases that are not this check's to judge are left: the file is no gauge module, or an
    // earlier attempt ended the process.
    if (!r->not_loaded.empty()) return out.not_run(r->not_loaded);
}

void import_table(module_under_check& module, report& out) {
    records* r = use(module, out);
    if (r == nullptr) return;
    const loaded_image& image = r->image;
    const std::string where = "ImportTable at " + image.where(r->import_table);
    // The fields below are read without a test of their own, so a table that does not fit ends the
    // check here.
    if (!image.readable(r->import_table, sizeof(GAUGESIMPORT)))
        return out.fail(where + ": its " + std::to_string(sizeof(GAUGESIMPORT)) +
                        " bytes do not fit in the image " + image.extent());
    if (!r->panels_stored)
        out.fail(where +
                 " is not writable in the loaded module; the host stores its PANELS pointer at byte 4");
    // By now load() has stored the checker's own pointer in entry 1, so only the identifier of
    // that entry still comes from the module. Both words of entry 2 are the module's own.
    const std::uint32_t first = *image.word(r->import_table + offsetof(GAUGESIMPORT, panels_entry));
    const std::uint32_t closing = *image.word(r->import_table + offsetof(GAUGESIMPORT, closing_entry));
    const std::uint32_t closing_pointer = *image.word(
        r->import_table + offsetof(GAUGESIMPORT, closing_entry) + offsetof(GAUGESIMPORT_ENTRY, panels));
    if (first != IMPORT_ID_PANELS)
        out.fail(where + ": entry 1's identifier (byte 0) is " + hex(first) + "; " + hex(IMPORT_ID_PANELS) +
                 " (PANELS) expected");
    if (closing != 0 || closing_pointer != 0)
        out.fail(where + ": entry 2 (bytes 8 and 12) holds " + hex(closing) + ", " + hex(closing_pointer) +
                 "; the closing entry 0, NULL expected");
}

void linkage(module_under_check& module, report& out) {
    records* r = use(module, out);
    if (r == nullptr) return;
    const loaded_image& image = r->image;
    const std::string where = "Linkage at " + image.where(r->linkage);
    // Only the fixed fields before the gauge list are tested here. The list has no fixed length
    // and was walked entry by entry in load().
    if (!image.readable(r->linkage, offsetof(GAUGESLINKAGE, gauge_header_list)))
        return out.fail(where + ": its fields do not fit in the image " + image.extent());
    const std::uint32_t id = *image.word(r->linkage + offsetof(GAUGESLINKAGE, module_id));
    const std::uint32_t version = *image.word(r->linkage + offsetof(GAUGESLINKAGE, version));
    if (id != LINKAGE_MODULE_ID)
        out.fail(where + ": module identifier (byte 0) is " + hex(id) + "; " + hex(LINKAGE_MODULE_ID) +
                 " expected");
    if (version != LINKAGE_VERSION)
        out.fail(where + ": version (byte " + std::to_string(offsetof(GAUGESLINKAGE, version)) + ") is " +
                 hex(version) + "; " + hex(LINKAGE_VERSION) + " expected");
    // These problems were found while the module was being loaded, and this is the one check that
    // reports them.
    for (const std::string& problem : r->linkage_problems) out.fail(where + ": " + problem);
}

void gauge_header(module_under_check& module, report& out) {
    records* r = use(module, out);
    if (r == nullptr) return;
    const loaded_image& image = r->image;
    each_gauge(*r, out, [&](gauge_info& g) {
        const std::string where = g.label() + " at " + image.where(g.header);
        const std::uint32_t version = *image.word(g.header + offsetof(GAUGEHDR, header_version));
        if (version != GAUGE_HEADER_VERSION)
            out.fail(where + ": header version (byte 0) is " + std::to_string(version) + "; " +
                     std::to_string(GAUGE_HEADER_VERSION) + " expected");
        // Only asks whether the pointers can be read, without following them. What they lead to is
        // left to the element tree and mouse list checks, so a bad pointer may show up in both
        // places.
        if (!image.readable(g.elements_list, 4))
            out.fail(where + ": element list (byte " + std::to_string(offsetof(GAUGEHDR, elements_list)) +
                     ") is " + image.where(g.elements_list) +
                     "; it must point to the top element's pointer in the image");
        if (g.mouse_rect == 0)
            out.fail(
                where + ": mouse rectangle list (byte " + std::to_string(offsetof(GAUGEHDR, mouse_rect)) +
                ") is NULL; a gauge without click zones still has parent, end of parent and end of list");
        else if (!image.readable(g.mouse_rect, sizeof(MOUSERECT)))
            out.fail(where + ": mouse rectangle list (byte " +
                     std::to_string(offsetof(GAUGEHDR, mouse_rect)) + ") points to " +
                     image.where(g.mouse_rect) + ", outside the image " + image.extent());
        if (g.callback == 0)
            out.fail(where + ": gauge callback (byte " + std::to_string(offsetof(GAUGEHDR, gauge_callback)) +
                     ") is NULL; the host sends every service through it");
    });
}

void names(module_under_check& module, report& out) {
    records* r = use(module, out);
    if (r == nullptr) return;
    const loaded_image& image = r->image;
    each_gauge(*r, out, [&](gauge_info& g) {
        const std::string where =
            g.label() + ": gauge name (byte " + std::to_string(offsetof(GAUGEHDR, gauge_name)) + ")";
        const auto name = image.string(g.name);
        if (!name)
            return out.fail(where + " at " + image.where(g.name) +
                            " is no NUL-terminated string in the image");
        if (name->empty()) return out.fail(where + " is empty");
        // Both bounds are needed whichever sign plain char has: byte 0xE9 is negative and below
        // 0x21 where char is signed, and above 0x7E where it is not. A space, 0x20, is refused as
        // well.
        if (std::any_of(name->begin(), name->end(), [](char c) { return c < 0x21 || c > 0x7E; }))
            return out.fail(where + " \"" + *name +
                            "\" holds a space or a character outside printable ASCII");
        const std::string stem = module.path.stem().string();
        // Only a module with a single gauge is expected to carry the file's name, and a difference
        // is just a warning. The comparison minds the case of letters: a gauge "fuel" in Fuel.gau
        // is warned about.
        if (r->gauges.size() == 1 && *name != stem)
            out.warn(where + " is \"" + *name + "\", the file is " + module.name +
                     ": panels name a gauge as " + stem + "!" + *name);
    });
}

void element_tree(module_under_check& module, report& out) {
    records* r = use(module, out);
    if (r == nullptr) return;
    each_gauge(*r, out, [&](gauge_info& g) {
        walk(*r, g);
        for (const std::string& problem : g.tree_problems) out.fail(problem);
    });
}

void element_types(module_under_check& module, report& out) {
    records* r = use(module, out);
    if (r == nullptr) return;
    each_element(*r, out, [&](gauge_info&, std::size_t, const element_info& e, const std::string& what) {
        if (element_size(e.type) == 0)
            out.fail(what + ": element type (byte 0) " + std::to_string(e.type) +
                     " is none of static image (0), needle (1) or icon (4)");
    });
}

void bitmaps(module_under_check& module, report& out) {
    records* r = use(module, out);
    if (r == nullptr) return;
    each_element(*r, out, [&](gauge_info&, std::size_t, const element_info& e, const std::string& what) {
        // An unknown type is already reported by records.element_types. An element that runs past
        // the image is still checked, as its resource identifier lies in the common header that
        // was read.
        if (element_size(e.type) == 0) return;
        const bitmap_info b = bitmap(module, e.resource_id);
        if (!b.problem.empty())
            out.fail(what + ": resource identifier (byte " +
                     std::to_string(offsetof(ELEMENT_HEADER, resource_id)) + ") " +
                     std::to_string(e.resource_id) + ": " + b.problem);
    });
}

void icon_frames(module_under_check& module, report& out) {
    records* r = use(module, out);
    if (r == nullptr) return;
    each_element(*r, out, [&](gauge_info&, std::size_t, const element_info& e, const std::string& what) {
        if (e.type != ELEMENT_TYPE_ICON || !e.complete) return;
        const std::uint32_t frames = *r->image.word(e.address + offsetof(ELEMENT_ICON, frame_count));
        const std::string field =
            "frame count (byte " + std::to_string(offsetof(ELEMENT_ICON, frame_count)) + ")";
        // Zero has to be ruled out before the next test, where frames - 1 would wrap around.
        if (frames == 0) return out.fail(what + ": " + field + " is 0");
        // Resource identifiers have 16 bits, so the last frame's may not pass 65535. With 10
        // frames the first can be 65526 at most, as 65526 + 9 = 65535. The frame limit is tested
        // first and keeps the subtraction from wrapping.
        if (frames > most_frames || e.resource_id > 0xFFFFu - (frames - 1))
            return out.fail(what + ": " + field + " " + std::to_string(frames) + " from resource " +
                            std::to_string(e.resource_id) + " is not a plausible run of resources");
        const bitmap_info first = bitmap(module, e.resource_id);
        if (!first.problem.empty()) return;  // records.bitmaps reports the first frame
        // The frames are resources with consecutive numbers: an icon with resource 100 and three
        // frames uses 100, 101 and 102. Frame 0 is the one the others are measured against.
        for (std::uint32_t k = 1; k < frames; ++k) {
            const std::uint32_t id = e.resource_id + k;
            const bitmap_info b = bitmap(module, id);
            if (!b.problem.empty())
                out.fail(what + ": frame " + std::to_string(k) + " of " + std::to_string(frames) + ": " +
                         b.problem);
            else if (b.width != first.width || b.height != first.height)
                out.fail(what + ": frame " + std::to_string(k) + " (resource " + std::to_string(id) +
                         ") is " + std::to_string(b.width) + " x " + std::to_string(b.height) +
                         ", the icon " + std::to_string(first.width) + " x " + std::to_string(first.height));
        }
    });
}

void nonlinearity(module_under_check& module, report& out) {
    records* r = use(module, out);
    if (r == nullptr) return;
    const loaded_image& image = r->image;
    each_element(*r, out, [&](gauge_info&, std::size_t, const element_info& e, const std::string& what) {
        if (e.type != ELEMENT_TYPE_NEEDLE || !e.complete) return;
        const std::uint32_t table = *image.word(e.address + offsetof(ELEMENT_NEEDLE, nonlinearity));
        const std::uint32_t points = *image.word(e.address + offsetof(ELEMENT_NEEDLE, nonlinearity_points));
        const std::string field =
            "nonlinearity table (byte " + std::to_string(offsetof(ELEMENT_NEEDLE, nonlinearity)) + ")";
        // Bounding the count first keeps the product of points and record size in the next range
        // test from overflowing, and keeps the loop short.
        if (points < fewest_points || points > most_points)
            return out.fail(what + ": point count (byte " +
                            std::to_string(offsetof(ELEMENT_NEEDLE, nonlinearity_points)) + ") " +
                            std::to_string(points) + " is not a plausible count (" +
                            std::to_string(fewest_points) + " to " + std::to_string(most_points) + ")");
        if (table == 0) return out.fail(what + ": " + field + " is NULL");
        if (!image.readable(table, points * sizeof(NONLINEARITY)))
            return out.fail(what + ": " + field + " at " + image.where(table) + " with " +
                            std::to_string(points) + " points of " + std::to_string(sizeof(NONLINEARITY)) +
                            " bytes runs past the image " + image.extent());
        for (std::uint32_t i = 0; i < points; ++i) {
            // The value can be taken without a test because the whole table was found readable
            // above. The loop goes on after a bad point, so each one is reported.
            const auto value =
                image.read<double>(table + i * sizeof(NONLINEARITY) + offsetof(NONLINEARITY, value));
            if (!std::isfinite(*value))
                out.fail(what + ": point " + std::to_string(i) + " of its " + field +
                         " has a value that is not a finite number");
        }
    });
}

// Walks a gauge's mouse rectangle list once, up to its end-of-list entry.
void walk_mouse(const records& r, gauge_info& g) {
    if (g.mouse_walked) return;
    g.mouse_walked = true;
    const loaded_image& image = r.image;
    const std::string list = g.label() + "'s mouse rectangle list at " + image.where(g.mouse_rect);
    auto problem = [&g](std::string text) { g.mouse_problems.push_back(std::move(text)); };
    if (g.mouse_rect == 0) return problem(list + " is NULL");
    // Counts the parents still open. Parent, child, end of parent, end of list takes it from 0 to
    // 1 and back to 0, and the list is accepted.
    int depth = 0;
    for (std::uint32_t i = 0;; ++i) {
        const std::uint32_t address = g.mouse_rect + i * sizeof(MOUSERECT);
        const std::string entry =
            "entry " + std::to_string(i) + " (byte " + std::to_string(i * sizeof(MOUSERECT)) + ")";
        if (i == most_mouse_entries)
            return problem(list + " has no end-of-list entry within " + std::to_string(most_mouse_entries) +
                           " entries");
        if (!image.readable(address, sizeof(MOUSERECT)))
            return problem(list + " runs out of the image at " + entry + " without an end-of-list entry");
        mouse_entry m{.address = address,
                      .type = *image.word(address + offsetof(MOUSERECT, rect_type)),
                      .box = *image.read<PIXBOX>(address + offsetof(MOUSERECT, box)),
                      .routine = *image.word(address + offsetof(MOUSERECT, routine)),
                      .args = *image.word(address + offsetof(MOUSERECT, tooltip_args))};
        // The entry is kept before it is judged, so that the end-of-list case can look back at the
        // one before it.
        g.mouse.push_back(m);
        if (i == 0 && m.type != MOUSE_RECT_PARENT)
            return problem(list + ": " + entry + " has type " + std::to_string(m.type) +
                           "; the list opens with a parent entry (1)");
        switch (m.type) {
            case MOUSE_RECT_PARENT: ++depth; break;
            case MOUSE_RECT_END_PARENT:
                // Parent, end of parent, end of parent takes the depth to -1 and stops here,
                // although a later parent could bring the sum back to 0.
                if (--depth < 0) return problem(list + ": " + entry + " ends a parent that was never opened");
                break;
            case MOUSE_RECT_CHILD:
            case MOUSE_RECT_USER: break;
            case MOUSE_RECT_EOL: {
                // Index i - 1 exists, because a list that opens with anything but a parent was
                // refused at entry 0.
                const std::uint32_t before = g.mouse[i - 1].type;
                if (before != MOUSE_RECT_END_PARENT)
                    return problem(list + ": " + entry + " ends the list after an entry of type " +
                                   std::to_string(before) + "; end of parent (3) must come just before it");
                // Catches what the test above lets through: after parent, parent, end of parent
                // the entry before is right, but one parent is still open.
                if (depth != 0)
                    return problem(list + ": " + entry + " ends the list with " + std::to_string(depth) +
                                   " parent(s) still open");
                g.mouse_closed = true;
                return;
            }
            default:
                return problem(list + ": " + entry + " has type " + hex(m.type) +
                               ", no mouse rectangle type (0 to 4)");
        }
    }
}

// The entries of each gauge's mouse list, where the list is sound; an
// unsound list is reported by records.mouse_list and read no further.
template <typename Visit>
void each_mouse_entry(records& r, report& out, Visit visit) {
    each_gauge(r, out, [&](gauge_info& g) {
        walk_mouse(r, g);
        // Only this gauge is given up. Those with a sound list are still visited, so a check may
        // report findings and "not run" together.
        if (!g.mouse_closed)
            return out.not_run(g.label() + "'s mouse rectangle list has no sound end (records.mouse_list)");
        for (std::size_t i = 0; i < g.mouse.size(); ++i)
            visit(g, g.mouse[i],
                  g.label() + " mouse rectangle entry " + std::to_string(i) + " (at " +
                      r.image.where(g.mouse[i].address) + ")");
    });
}

void mouse_list(module_under_check& module, report& out) {
    records* r = use(module, out);
    if (r == nullptr) return;
    each_gauge(*r, out, [&](gauge_info& g) {
        walk_mouse(*r, g);
        for (const std::string& problem : g.mouse_problems) out.fail(problem);
        // Without a sound end the entries after the fault are unknown, so the boxes of such a list
        // are not judged.
        if (!g.mouse_closed) return;
        // Click zones inside the face, whose size is its bitmap's.
        walk(*r, g);
        // Stays empty when the top element is no static image or its bitmap cannot be used. The
        // boxes are then tested only for being empty, and the cause is left to the checks that own
        // it.
        std::optional<bitmap_info> face;
        if (!g.elements.empty() && g.elements[0].type == ELEMENT_TYPE_STATIC_IMAGE) {
            const bitmap_info b = bitmap(module, g.elements[0].resource_id);
            if (b.problem.empty()) face = b;
        }
        for (std::size_t i = 0; i < g.mouse.size(); ++i) {
            const mouse_entry& m = g.mouse[i];
            if (m.type != MOUSE_RECT_CHILD) continue;
            const PIXBOX& b = m.box;
            const std::string what = g.label() + " mouse rectangle entry " + std::to_string(i) +
                                     " (child, box " + std::to_string(b.x) + ", " + std::to_string(b.y) +
                                     ", " + std::to_string(b.width) + " x " + std::to_string(b.height) + ")";
            // On a face 100 pixels wide, a box at x 80 with width 20 ends at 100 and passes, while
            // one at 90 ends at 110 and fails. The sums are made in 64 bits, so that large values
            // from the module cannot overflow. The box is taken as it stands, with no offset of a
            // parent added.
            if (b.width <= 0 || b.height <= 0) {
                out.fail(what + " is empty: no click can land in it");
            } else if (face && (b.x < 0 || b.y < 0 || std::int64_t{b.x} + b.width > face->width ||
                                std::int64_t{b.y} + b.height > face->height)) {
                out.fail(what + " reaches outside the face, " + std::to_string(face->width) + " x " +
                         std::to_string(face->height));
            }
        }
    });
}

void tooltips(module_under_check& module, report& out) {
    records* r = use(module, out);
    if (r == nullptr) return;
    const loaded_image& image = r->image;
    each_mouse_entry(*r, out, [&](gauge_info&, const mouse_entry& m, const std::string& what) {
        if (m.type != MOUSE_RECT_USER) return;
        const std::string slot =
            "its tooltip text (byte " + std::to_string(offsetof(MOUSERECT, routine)) + ")";
        // Does not return on failure, so a bad text and a bad argument list in the same entry are
        // both reported.
        if (!image.string(m.routine))
            out.fail(what + ": " + slot + " at " + image.where(m.routine) +
                     " is no NUL-terminated string inside the image " + image.extent());
        const std::string args =
            "its tooltip argument list (byte " + std::to_string(offsetof(MOUSERECT, tooltip_args)) + ")";
        if (m.args == 0)
            return out.fail(what + ": " + args + " is NULL; an empty list holds its closing entry");
        for (std::uint32_t i = 0;; ++i) {
            const std::uint32_t entry = m.args + i * sizeof(MOUSE_TOOLTIP_ARG);
            if (!image.readable(entry, sizeof(MOUSE_TOOLTIP_ARG)))
                return out.fail(what + ": " + args + " runs out of the image at entry " + std::to_string(i) +
                                " (" + image.where(entry) + ") before its closing entry");
            // A first word of 0 closes the list, but the whole record has to fit before it is
            // looked at. An empty list is thus one closing record and not a NULL pointer.
            if (*image.word(entry) == 0) return;
            if (i == most_tooltip_args)
                return out.fail(what + ": " + args + " is not closed within " +
                                std::to_string(most_tooltip_args) + " entries");
        }
    });
}

void code_pointers(module_under_check& module, report& out) {
    records* r = use(module, out);
    if (r == nullptr) return;
    const loaded_image& image = r->image;
    // Tests where an address lies and does not call it. A NULL gets a message of its own and is
    // not tested further.
    auto routine = [&](std::uint32_t address, const std::string& what) {
        if (address == 0) return out.fail(what + " is NULL; the host calls it");
        if (!image.executable(address))
            out.fail(what + " is " + image.where(address) +
                     ", not inside an executable section of the module");
    };
    // When the fields of Linkage do not fit in the image, this part is left out without a word, as
    // records.linkage reports it.
    if (image.readable(r->linkage, offsetof(GAUGESLINKAGE, gauge_header_list))) {
        routine(*image.word(r->linkage + offsetof(GAUGESLINKAGE, module_init)),
                "Linkage module_init (byte 4)");
        routine(*image.word(r->linkage + offsetof(GAUGESLINKAGE, module_deinit)),
                "Linkage module_deinit (byte 8)");
    }
    each_gauge(*r, out, [&](gauge_info& g) {
        routine(g.callback, g.label() + " gauge callback (byte " +
                                std::to_string(offsetof(GAUGEHDR, gauge_callback)) + ")");
    });
    each_element(*r, out, [&](gauge_info&, std::size_t, const element_info& e, const std::string& what) {
        // The callback fields lie in the part that belongs to the type, beyond the common header,
        // so a record that is cut off cannot be read for them.
        if (!e.complete) return;
        if (e.type == ELEMENT_TYPE_NEEDLE)
            routine(
                *image.word(e.address + offsetof(ELEMENT_NEEDLE, callback)),
                what + " value callback (byte " + std::to_string(offsetof(ELEMENT_NEEDLE, callback)) + ")");
        if (e.type == ELEMENT_TYPE_ICON)
            routine(*image.word(e.address + offsetof(ELEMENT_ICON, callback)),
                    what + " value callback (byte " + std::to_string(offsetof(ELEMENT_ICON, callback)) + ")");
    });
    each_mouse_entry(*r, out, [&](gauge_info&, const mouse_entry& m, const std::string& what) {
        // User entries are left out because the same field holds the address of their text there,
        // which has no reason to lie in an executable section.
        if (m.type == MOUSE_RECT_CHILD)
            routine(m.routine,
                    what + " click routine (byte " + std::to_string(offsetof(MOUSERECT, routine)) + ")");
    });
}

// The checks can run in any order, as use() loads the module for whichever comes first. The order
// still matters to records_verdict, which gives the first failure in this table as its reason.
constexpr check records_checks[] = {
    {"records.load", "LoadLibrary takes the module, every import resolves, ImportTable and Linkage are found",
     load_check},
    {"records.import_table", "ImportTable is writable, entry 1 is PANELS (0x0F), entry 2 closes it",
     import_table},
    {"records.linkage", "Linkage has module identifier 0x13, version 0x0800 and a NULL-closed gauge list",
     linkage},
    {"records.gauge_header", "each gauge header has version 800, an element list, a mouse list, a callback",
     gauge_header},
    {"records.names", "each gauge name is a NUL-terminated string inside the image", names},
    {"records.element_tree", "the element tree is a tree inside the image: no cycle, no runaway depth",
     element_tree},
    {"records.element_types", "every element is a static image, a needle or an icon", element_types},
    {"records.bitmaps", "every element's resource is an 8-bit uncompressed bitmap the host can use", bitmaps},
    {"records.icon_frames", "each icon's N frames exist as bitmaps of the first frame's size", icon_frames},
    {"records.nonlinearity", "each needle's table has a plausible point count and lies inside the image",
     nonlinearity},
    {"records.mouse_list",
     "each mouse list opens with a parent, closes with end of parent and end of list, "
     "child boxes lie inside the face",
     mouse_list},
    {"records.tooltips", "tooltip texts and their argument lists lie inside the image", tooltips},
    {"records.code_pointers", "every routine and callback pointer lies in an executable section",
     code_pointers},
};

}  // namespace

std::span<const check> records_group() {
    return records_checks;
}

const records_state& records_verdict(module_under_check& module) {
    records_state& state = module.records;
    // The verdict is worked out once for each module and kept in module.records, to which the
    // returned reference leads.
    if (state.read) return state;
    // Outcomes of the records checks already run; the others run now, silently.
    auto saved = std::move(module.scratch);
    // The other group's state has just been set aside, leaving scratch empty, so the first check
    // run below loads the module afresh and the later ones share that load.
    state.sound = true;
    for (const check& c : records_checks) {
        std::optional<verdict> outcome;
        // A check that has already run is recognised by its function and is not repeated. Only its
        // outcome is known here, not its findings.
        for (const auto& [ran, v] : module.ran)
            if (ran->run == c.run) outcome = v;
        // Stays empty for a check that ran earlier, and the reason then reads, for instance,
        // "records.linkage failed". For a check run here, its first failure is added after a
        // colon.
        std::string first;
        if (!outcome) {
            report quiet;
            c.run(module, quiet);
            outcome = quiet.outcome();
            for (const finding& f : quiet.findings())
                if (f.level == verdict::fail && first.empty()) first = f.detail;
        }
        // For the load check only a pass will do, because its "not run" is a mere warning and yet
        // means that no record was read. Warnings of the other checks, such as a gauge name unlike
        // the file name, leave the records sound.
        const bool loaded = c.run != load_check || *outcome == verdict::pass;
        if ((*outcome == verdict::fail || !loaded) && state.sound) {
            state.sound = false;
            state.unsound_because = c.name + (first.empty() ? std::string(" failed") : ": " + first);
        }
    }
    // Putting the old state back destroys the records made in the loop, and their destructor
    // releases the module if none of its threads still runs.
    module.scratch = std::move(saved);
    state.read = true;
    return state;
}

}  // namespace gau_check
