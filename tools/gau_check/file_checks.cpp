// The file group: what the PE headers of a module promise the host, read from
// the file's bytes with the PE reader; nothing is loaded.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "check.h"

namespace gau_check {
namespace {

constexpr std::uint16_t file_relocs_stripped = 0x0001;  // IMAGE_FILE_RELOCS_STRIPPED

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

const pe::export_entry* find_export(const pe::image& m, const char* name) {
    for (const pe::export_entry& e : m.exports)
        if (e.name == name) return &e;
    return nullptr;
}

// Checks that need the headers say so once when the file could not be read as
// a PE32 i386 module; file.pe32_dll reports what is wrong with it.
bool headers_read(const module_under_check& module, report& out) {
    if (module.pe.ok() && module.pe.module.machine == pe::machine_i386) return true;
    out.not_run("the file is not a PE32 i386 module (file.pe32_dll)");
    return false;
}

void pe32_dll(module_under_check& module, report& out) {
    if (module.bytes.empty()) return out.fail("the file is empty");
    if (!module.pe.ok()) {
        const pe::image& m = module.pe.module;
        if (m.magic == 0x020B)
            return out.fail("a 64-bit module (optional header magic 0x20B, machine " + hex(m.machine) +
                            "); the host loads 32-bit modules only");
        return out.fail("not a module the host can read: " + module.pe.error + " (file of " +
                        std::to_string(module.bytes.size()) + " bytes)");
    }
    const pe::image& m = module.pe.module;
    if (m.machine != pe::machine_i386)
        out.fail("machine " + hex(m.machine) + " in the file header; i386 (0x14C) expected");
    if ((m.characteristics & pe::file_dll) == 0)
        out.fail("file header characteristics " + hex(m.characteristics) + " lack IMAGE_FILE_DLL (0x2000)");
}

void exports(module_under_check& module, report& out) {
    if (!headers_read(module, out)) return;
    const pe::image& m = module.pe.module;
    for (const char* name : {"ImportTable", "Linkage"}) {
        const pe::export_entry* e = find_export(m, name);
        if (e == nullptr) {
            std::string exported;
            for (const pe::export_entry& other : m.exports)
                exported += (exported.empty() ? "" : ", ") +
                            (other.name.empty() ? "ordinal " + std::to_string(other.ordinal) : other.name);
            out.fail(std::string("no export named ") + name + " (the module exports " +
                     (exported.empty() ? "nothing" : exported) + "); the host finds the gauge through it");
            continue;
        }
        const std::string where =
            std::string(name) + " (ordinal " + std::to_string(e->ordinal) + ", rva " + hex(e->rva) + ")";
        if (e->forwarded) {
            out.fail(where + " is forwarded to another module; it must be a record of the module's own");
            continue;
        }
        const pe::section* s = m.section_at(e->rva);
        if (s == nullptr) {
            out.fail(where + " lies in no section of the module");
            continue;
        }
        if ((s->characteristics & pe::section_execute) != 0)
            out.fail(where + " lies in the executable section " + s->name + "; it must be data");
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

// Libraries that every Windows the simulator runs on has.
constexpr const char* system_libraries[] = {
    "kernel32.dll", "user32.dll",  "gdi32.dll",    "advapi32.dll", "winmm.dll",    "ole32.dll",
    "oleaut32.dll", "shell32.dll", "shlwapi.dll",  "comctl32.dll", "comdlg32.dll", "version.dll",
    "ws2_32.dll",   "msimg32.dll", "imm32.dll",    "ntdll.dll",    "rpcrt4.dll",   "msvcrt.dll",
    "dsound.dll",   "ddraw.dll",   "opengl32.dll", "winspool.drv"};

// C and C++ runtimes that come with a compiler rather than with Windows.
bool compiler_runtime(const std::string& name) {
    for (const char* prefix : {"msvcr", "msvcp", "vcruntime", "ucrtbase", "api-ms-win-crt-", "libgcc",
                               "libstdc++", "libwinpthread", "libc++", "concrt", "vcomp"})
        if (starts_with(name, prefix)) return true;
    return false;
}

void imports(module_under_check& module, report& out) {
    if (!headers_read(module, out)) return;
    for (const pe::imported_module& imported : module.pe.module.imports) {
        const std::string name = lower(imported.name);
        if (name == "gaugesound.dll" || name == "gaugesound") {
            out.fail("imports " + imported.name +
                     " at load time: where the simulator has no GaugeSound the module does not load; "
                     "it must be bound at run time with LoadLibraryA");
        } else if (compiler_runtime(name)) {
            out.warn(
                "imports the C runtime " + imported.name +
                ", which the simulator's machine may not have; link the runtime statically or not at all");
        } else if (std::find_if(std::begin(system_libraries), std::end(system_libraries),
                                [&](const char* known) { return name == known; }) ==
                   std::end(system_libraries)) {
            out.warn("imports " + imported.name +
                     ", which is not part of Windows; it must be installed where the simulator finds it");
        }
    }
}

void relocations(module_under_check& module, report& out) {
    if (!headers_read(module, out)) return;
    const pe::image& m = module.pe.module;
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
    const auto callbacks_va = m.word_at(dir.rva + 12);  // AddressOfCallBacks
    if (!callbacks_va) return out.fail("the TLS directory at rva " + hex(dir.rva) + " lies outside the file");
    if (*callbacks_va == 0) return;
    const std::uint32_t list = *callbacks_va - m.image_base;
    constexpr std::uint32_t most = 64;
    for (std::uint32_t i = 0; i < most; ++i) {
        const auto callback = m.word_at(list + 4 * i);
        if (!callback)
            return out.fail("the TLS callback list at " + hex(*callbacks_va) +
                            " runs outside the file (entry " + std::to_string(i) + ")");
        if (*callback == 0) return;
        out.fail("TLS callback " + std::to_string(i) + " at " + hex(*callback) +
                 ": code that runs on every thread the simulator starts or ends, outside the host's calls");
    }
    out.fail("the TLS callback list at " + hex(*callbacks_va) + " is not closed within " +
             std::to_string(most) + " entries");
}

constexpr check file_checks[] = {
    {"file.pe32_dll", "the file is a PE32 DLL for i386 whose headers and tables read within the file",
     pe32_dll},
    {"file.exports", "ImportTable and Linkage are exported by name as data; ImportTable is writable",
     exports},
    {"file.imports", "every imported library is part of Windows; GaugeSound is not imported", imports},
    {"file.relocations", "the module carries base relocations, so it loads at any base (warning)",
     relocations},
    {"file.dynamic_base", "the DLL characteristics have DYNAMICBASE (warning)", dynamic_base},
    {"file.nx_compat", "the DLL characteristics have NXCOMPAT (warning)", nx_compat},
    {"file.tls_callbacks", "no TLS callbacks: no code runs outside the host's calls", tls_callbacks},
};

}  // namespace

std::span<const check> file_group() {
    return file_checks;
}

std::string not_a_gauge_module(const module_under_check& module) {
    if (!module.pe.ok()) return "the file is not a PE32 module (file.pe32_dll)";
    const pe::image& m = module.pe.module;
    if (m.machine != pe::machine_i386 || (m.characteristics & pe::file_dll) == 0)
        return "the file is not an i386 DLL (file.pe32_dll)";
    for (const char* name : {"ImportTable", "Linkage"}) {
        const pe::export_entry* e = find_export(m, name);
        if (e == nullptr || e->forwarded)
            return std::string("the module does not export ") + name + " (file.exports)";
    }
    return {};
}

}  // namespace gau_check
