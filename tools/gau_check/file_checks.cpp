// The file group: what the PE headers of a module promise the host, read from
// the file's bytes with the PE reader; nothing is loaded.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "check.h"

namespace gau_check {
namespace {

// Judges a module from headers that were parsed before the group started: every check reads the
// module_under_check, changes nothing in it and writes only to its own report, so the checks share
// no state. pe32_dll decides whether the headers can be used at all, and the checks after it go
// through headers_read first, since any of them may be the first to run when a child starts from a
// later check. A defect the host cannot live with is a fail, and one that only narrows where the
// module loads is a warning. The array near the end fixes the names and the order, and
// not_a_gauge_module condenses the same facts into one reason for the groups that follow.
constexpr std::uint16_t file_relocs_stripped = 0x0001;  // IMAGE_FILE_RELOCS_STRIPPED

std::string lower(std::string text) {
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char holds for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool starts_with(const std::string& text, const char* prefix) {
    // With a start position of 0, rfind can match only at index 0, so it does not search the rest
    // of the text.
    return text.rfind(prefix, 0) == 0;
}

const pe::export_entry* find_export(const pe::image& m, const char* name) {
    // The comparison is exact, case included, and the first match wins. An export known only by
    // its ordinal has an empty name and so matches neither name asked for here. The pointer leads
    // into m.exports and lasts only as long as that vector is left alone.
    for (const pe::export_entry& e : m.exports)
        if (e.name == name) return &e;
    return nullptr;
}

// Checks that need the headers say so once when the file could not be read as
// a PE32 i386 module; file.pe32_dll reports what is wrong with it.
bool headers_read(const module_under_check& module, report& out) {
    // The DLL flag is not asked for here, so an i386 image without it still gets the remaining
    // file checks; only pe32_dll and not_a_gauge_module look at that flag.
    if (module.pe.ok() && module.pe.module.machine == pe::machine_i386) return true;
    out.not_run("the file is not a PE32 i386 module (file.pe32_dll)");
    return false;
}

void pe32_dll(module_under_check& module, report& out) {
    // This has to come before the test for an empty file: when reading fails or the file is too
    // large, the bytes are cleared, and the module would otherwise be reported as empty instead of
    // with the real reason.
    if (!module.unreadable.empty()) return out.fail(module.unreadable);
    if (module.bytes.empty()) return out.fail("the file is empty");
    if (!module.pe.ok()) {
        const pe::image& m = module.pe.module;
        // The parse has failed, yet the magic it left in the image is still consulted, so that a
        // 64-bit build gets a plain explanation rather than the parser's general error.
        if (m.magic == 0x020B)
            return out.fail("a 64-bit module (optional header magic 0x20B, machine " + hex(m.machine) +
                            "); the host loads 32-bit modules only");
        return out.fail("not a module the host can read: " + module.pe.error + " (file of " +
                        std::to_string(module.bytes.size()) + " bytes)");
    }
    const pe::image& m = module.pe.module;
    // From here on the findings add up instead of returning: a wrong machine and a missing DLL
    // flag are separate mistakes, and both are reported in one run.
    if (m.machine != pe::machine_i386)
        out.fail("machine " + hex(m.machine) + " in the file header; i386 (0x14C) expected");
    if ((m.characteristics & pe::file_dll) == 0)
        out.fail("file header characteristics " + hex(m.characteristics) + " lack IMAGE_FILE_DLL (0x2000)");
}

void exports(module_under_check& module, report& out) {
    if (!headers_read(module, out)) return;
    const pe::image& m = module.pe.module;
    // Each name is judged by itself: a problem that makes the later tests pointless moves on to
    // the other name, so one run reports on both.
    for (const char* name : {"ImportTable", "Linkage"}) {
        const pe::export_entry* e = find_export(m, name);
        if (e == nullptr) {
            // The first few names, and how many more.
            constexpr std::size_t named = 10;
            std::string exported;
            // The list is cut so that a module with a huge export table still gives one readable
            // line. With 13 exports it shows ten and then "and 3 more"; an export without a name
            // appears as its ordinal.
            for (std::size_t i = 0; i < m.exports.size() && i < named; ++i) {
                const pe::export_entry& other = m.exports[i];
                exported += (exported.empty() ? "" : ", ") +
                            (other.name.empty() ? "ordinal " + std::to_string(other.ordinal) : other.name);
            }
            if (m.exports.size() > named)
                exported += " and " + std::to_string(m.exports.size() - named) + " more";
            out.fail(std::string("no export named ") + name + " (the module exports " +
                     (exported.empty() ? "nothing" : exported) + "); the host finds the gauge through it");
            continue;
        }
        const std::string where =
            std::string(name) + " (ordinal " + std::to_string(e->ordinal) + ", rva " + hex(e->rva) + ")";
        // The address of a forwarded export leads to the text naming its target, not to a record,
        // so the section tests below would say nothing useful about it.
        if (e->forwarded) {
            out.fail(where + " is forwarded to another module; it must be a record of the module's own");
            continue;
        }
        const pe::section* s = m.section_at(e->rva);
        if (s == nullptr) {
            out.fail(where + " lies in no section of the module");
            continue;
        }
        // There is no continue after this finding, so an ImportTable in a section that is
        // executable and not writable gets two fails, one for each property.
        if ((s->characteristics & pe::section_execute) != 0)
            out.fail(where + " lies in the executable section " + s->name + "; it must be data");
        // Only ImportTable has to be writable, because the host stores a pointer in it; Linkage
        // may lie in read-only data.
        if (std::string(name) == "ImportTable" && (s->characteristics & pe::section_write) == 0)
            out.fail(where + " lies in the read-only section " + s->name +
                     "; the host stores its PANELS pointer there");
    }
    for (const pe::export_entry& e : m.exports) {
        if (e.name == "ImportTable" || e.name == "Linkage") continue;
        const pe::section* s = m.section_at(e.rva);
        const bool code = s != nullptr && (s->characteristics & pe::section_execute) != 0;
        out.warn("also exports " + (e.name.empty() ? "ordinal " + std::to_string(e.ordinal) : e.name) +
                 (code ? ", a routine" : "") + " at rva " + hex(e.rva) +
                 "; the host uses only ImportTable and Linkage");
    }
}

// The Windows versions the table below tells apart, oldest first.
constexpr const char* windows_versions[] = {"Windows XP", "Windows Vista", "Windows 7",
                                            "Windows 8",  "Windows 8.1",   "Windows 10"};
// The values serve as indexes into windows_versions and are compared with std::max, so both lists
// must keep the same order, oldest first. A new version has to be added to both at the same place.
enum windows : unsigned char { xp, vista, win7, win8, win8_1, win10 };

struct system_library {
    const char* name;  // lower case
    windows since;     // the first Windows that has it (xp: XP and, mostly, long before)
};

// Libraries that are part of Windows, with the first version that has each.
// A module whose imports are all there in Windows XP loads on any Windows from
// XP on; one that imports a later library does not load on a Windows before
// that library's, which file.imports says in a warning.
// clang-format off
constexpr system_library system_libraries[] = {
    {"kernel32.dll", xp}, {"user32.dll", xp}, {"gdi32.dll", xp}, {"advapi32.dll", xp}, {"ntdll.dll", xp},
    {"rpcrt4.dll", xp}, {"ole32.dll", xp}, {"oleaut32.dll", xp}, {"shell32.dll", xp}, {"shlwapi.dll", xp},
    {"comctl32.dll", xp}, {"comdlg32.dll", xp}, {"version.dll", xp}, {"winmm.dll", xp}, {"winspool.drv", xp},
    {"imm32.dll", xp}, {"opengl32.dll", xp}, {"glu32.dll", xp}, {"msvcrt.dll", xp}, {"ws2_32.dll", xp},
    {"wsock32.dll", xp}, {"msimg32.dll", xp}, {"dsound.dll", xp}, {"ddraw.dll", xp}, {"dinput.dll", xp},
    {"dinput8.dll", xp}, {"d3d8.dll", xp}, {"d3d9.dll", xp}, {"mpr.dll", xp}, {"setupapi.dll", xp},
    {"wininet.dll", xp}, {"winhttp.dll", xp}, {"urlmon.dll", xp}, {"crypt32.dll", xp}, {"wintrust.dll", xp},
    {"secur32.dll", xp}, {"psapi.dll", xp}, {"dbghelp.dll", xp}, {"imagehlp.dll", xp}, {"uxtheme.dll", xp},
    {"gdiplus.dll", xp}, {"iphlpapi.dll", xp}, {"userenv.dll", xp}, {"netapi32.dll", xp}, {"shfolder.dll", xp},
    {"hid.dll", xp}, {"powrprof.dll", xp}, {"oleacc.dll", xp}, {"msacm32.dll", xp}, {"avifil32.dll", xp},
    {"msvfw32.dll", xp},
    {"dwmapi.dll", vista}, {"dxgi.dll", vista}, {"d3d10.dll", vista}, {"d3d10_1.dll", vista},
    {"bcrypt.dll", vista}, {"ncrypt.dll", vista}, {"propsys.dll", vista}, {"mfplat.dll", vista},
    {"avrt.dll", vista}, {"dxva2.dll", vista}, {"xinput9_1_0.dll", vista}, {"windowscodecs.dll", vista},
    {"kernelbase.dll", win7}, {"d3d11.dll", win7}, {"d2d1.dll", win7}, {"dwrite.dll", win7},
    {"combase.dll", win8}, {"dcomp.dll", win8}, {"xinput1_4.dll", win8},
    {"shcore.dll", win8_1},
    {"d3d12.dll", win10},
};
// clang-format on

const system_library* part_of_windows(const std::string& name) {
    // The match is exact, so the caller must pass a name already in lower case. Null means only
    // that the table does not list the library, not that Windows lacks it.
    for (const system_library& library : system_libraries)
        if (name == library.name) return &library;
    return nullptr;
}

// C and C++ runtimes that come with a compiler rather than with Windows.
bool compiler_runtime(const std::string& name) {
    // Prefixes are used because these names carry versions, as in msvcr120.dll. The prefix "msvcr"
    // also matches msvcrt.dll, which is part of Windows, so a caller must ask part_of_windows
    // first, as imports does.
    for (const char* prefix : {"msvcr", "msvcp", "vcruntime", "ucrtbase", "api-ms-win-crt-", "libgcc",
                               "libstdc++", "libwinpthread", "libc++", "concrt", "vcomp"})
        if (starts_with(name, prefix)) return true;
    return false;
}

void imports(module_under_check& module, report& out) {
    if (!headers_read(module, out)) return;
    // Holds the newest version that any import asks for. With d3d11.dll and then dwmapi.dll it
    // becomes win7 and stays there, since Vista is older.
    windows needed = xp;
    std::string later;  // the libraries that need a Windows after XP, with the version of each
    for (const pe::imported_module& imported : module.pe.module.imports) {
        const std::string name = lower(imported.name);
        const system_library* system = part_of_windows(name);
        // Tested before the tables and the only import that fails; the others at most warn. The
        // name counts with or without its extension.
        if (name == "gaugesound.dll" || name == "gaugesound") {
            out.fail("imports " + imported.name +
                     " at load time: where the simulator has no GaugeSound the module does not load; "
                     "it must be bound at run time with LoadLibraryA");
        } else if (system != nullptr) {
            if (system->since == xp) continue;
            needed = std::max(needed, system->since);
            // Both tests of later.empty() see the text as it was before this append, so only the
            // first library gets the full wording: "d3d11.dll is part of Windows since Windows 7,
            // dwmapi.dll since Windows Vista".
            later += (later.empty() ? "" : ", ") + imported.name +
                     (later.empty() ? " is part of Windows" : "") + " since " +
                     windows_versions[system->since];
        } else if (compiler_runtime(name)) {
            out.warn(
                "imports the C runtime " + imported.name +
                ", which the simulator's machine may not have; link the runtime statically or not at all");
        } else {
            out.warn("imports " + imported.name +
                     ", which is no library of Windows that gau-check knows; unless it is one, it must be "
                     "installed where the simulator finds it");
        }
    }
    if (needed != xp)
        out.warn(std::string("the module's imports need ") + windows_versions[needed] +
                 " or later, and it does not load on an older Windows: " + later);
}

void relocations(module_under_check& module, report& out) {
    if (!headers_read(module, out)) return;
    const pe::image& m = module.pe.module;
    // The two findings exclude each other: a stripped module would normally lack the directory
    // too, and one warning is enough. Either an address or a size of zero counts as having no
    // relocations.
    if ((m.characteristics & file_relocs_stripped) != 0)
        out.warn("file header characteristics " + hex(m.characteristics) +
                 " have IMAGE_FILE_RELOCS_STRIPPED: the module loads only at its preferred base " +
                 hex(m.image_base));
    else if (m.directories[pe::base_relocation_directory].rva == 0 ||
             m.directories[pe::base_relocation_directory].size == 0)
        out.warn("no base relocations: the module loads only at its preferred base " + hex(m.image_base) +
                 ", and not at all where another module sits there");
}

void dynamic_base(module_under_check& module, report& out) {
    if (!headers_read(module, out)) return;
    const std::uint16_t flags = module.pe.module.dll_characteristics;
    // DYNAMICBASE lets the loader pick a base of its own, which it can do only with the
    // relocations checked above. Flags of 0x140 hold both this bit and the NXCOMPAT bit tested in
    // the next check.
    if ((flags & pe::dll_dynamic_base) == 0)
        out.warn("DLL characteristics " + hex(flags) + " lack DYNAMICBASE (0x40)");
}

void nx_compat(module_under_check& module, report& out) {
    if (!headers_read(module, out)) return;
    const std::uint16_t flags = module.pe.module.dll_characteristics;
    if ((flags & pe::dll_nx_compat) == 0)
        out.warn("DLL characteristics " + hex(flags) + " lack NXCOMPAT (0x100)");
}

void tls_callbacks(module_under_check& module, report& out) {
    if (!headers_read(module, out)) return;
    const pe::image& m = module.pe.module;
    const pe::data_directory dir = m.directories[pe::tls_directory];
    if (dir.rva == 0) return;
    // The 32-bit TLS directory opens with three four-byte fields, so the address of the callback
    // list is at offset 12.
    const auto callbacks_va = m.word_at(dir.rva + 12);  // AddressOfCallBacks
    if (!callbacks_va) return out.fail("the TLS directory at rva " + hex(dir.rva) + " lies outside the file");
    if (*callbacks_va == 0) return;
    // The directory stores a virtual address, while word_at is given offsets from the image base.
    // With a base of 0x10000000 and a list at 0x10003020 this gives 0x3020, and the entries are
    // read at 0x3020, 0x3024 and so on.
    const std::uint32_t list = *callbacks_va - m.image_base;
    constexpr std::uint32_t most = 64;
    std::string found;
    std::uint32_t i = 0;
    // A zero entry ends the list, and the cap bounds the walk when there is none. The counter is
    // declared outside the loop because its value afterwards tells the two cases apart: reaching
    // 64 means no zero was met, so the longest list accepted is 63 callbacks and their closing
    // zero.
    for (; i < most; ++i) {
        const auto callback = m.word_at(list + 4 * i);
        if (!callback)
            return out.fail("the TLS callback list at " + hex(*callbacks_va) +
                            " runs outside the file (entry " + std::to_string(i) + ")");
        if (*callback == 0) break;
        found += (found.empty() ? "TLS callback " : ", ") + std::to_string(i) + " at " + hex(*callback);
    }
    if (i == most)
        return out.fail("the TLS callback list at " + hex(*callbacks_va) + " is not closed within " +
                        std::to_string(most) + " entries");
    // A list whose first entry is zero is present but runs nothing, so the check passes.
    if (found.empty()) return;
    out.fail(found +
             ": the loader runs TLS callbacks, holding the loader lock, as soon as the module loads, before "
             "the host has called anything in it, and again on every thread the process starts or ends, in "
             "any process that loads it with LoadLibrary, whether that process means to run its gauges or "
             "not. mingw's C runtime "
             "start-up code brings them: link with -nostartfiles (or -nostdlib, as our modules do) and an "
             "entry point of the module's own, -Wl,--entry=_DllMainCRTStartup@12");
}

// The order here is the running order, and file.pe32_dll must stay first: the child books the
// header parsing under the first check of the whole table and stops checking the module when that
// one fails. The part of each name before the dot is what group_of and the selection by group go
// by.
constexpr check file_checks[] = {
    {"file.pe32_dll", "the file is a PE32 DLL for i386 whose headers and tables read within the file",
     pe32_dll},
    {"file.exports", "ImportTable and Linkage are exported by name as data; ImportTable is writable",
     exports},
    {"file.imports",
     "every imported library is part of Windows XP (or a warning names the Windows needed); no GaugeSound",
     imports},
    {"file.relocations", "the module carries base relocations, so it loads at any base (warning)",
     relocations},
    {"file.dynamic_base", "the DLL characteristics have DYNAMICBASE (warning)", dynamic_base},
    {"file.nx_compat", "the DLL characteristics have NXCOMPAT (warning)", nx_compat},
    {"file.tls_callbacks", "no TLS callbacks: no code runs outside the host's calls", tls_callbacks},
};

}  // namespace

std::span<const check> file_group() {
    // The span refers to an array with static storage, so it stays valid for the whole run.
    return file_checks;
}

std::string not_a_gauge_module(const module_under_check& module) {
    if (!module.pe.ok()) return "the file is not a PE32 module (file.pe32_dll)";
    const pe::image& m = module.pe.module;
    if (m.machine != pe::machine_i386 || (m.characteristics & pe::file_dll) == 0)
        return "the file is not an i386 DLL (file.pe32_dll)";
    // This is looser than file.exports: it asks only that both names exist and are not forwarded.
    // A module whose ImportTable is read-only fails that check but is still accepted here. The
    // first obstacle found is the one returned.
    for (const char* name : {"ImportTable", "Linkage"}) {
        const pe::export_entry* e = find_export(m, name);
        if (e == nullptr || e->forwarded)
            return std::string("the module does not export ") + name + " (file.exports)";
    }
    return {};
}

}  // namespace gau_check
