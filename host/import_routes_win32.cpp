/*
 * Redirects system calls of a loaded module by overwriting slots of its import address table. The
 * routes' real addresses are looked up first, then each slot of each imported library is compared
 * with the routes. Calls through pointers the module got from GetProcAddress are not affected. The
 * structures are the 32-bit ones, so the module must be a 32-bit image.
 */
#include "host/import_routes_win32.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace gauge_host::platform {
namespace {

// The loader's address of `name`, as a module's import of it would hold it.
void* loader_address(const char* name) {
    for (const char* library : {"kernel32.dll", "kernelbase.dll"})
        if (HMODULE system = GetModuleHandleA(library))
            if (FARPROC entry = GetProcAddress(system, name)) return reinterpret_cast<void*>(entry);
    return nullptr;
}

}  // namespace

// Walks the module's import descriptors in its loaded image (which the
// loader has checked); an entry found by name where the module keeps names,
// by the loader's address otherwise.
int reroute_imports(HMODULE module, std::span<const import_route> routes) {
    // A module handle is the image's load address, to which the image's relative addresses are
    // added: 0x2000 in a module at 0x10000000 is 0x10002000.
    auto* base = reinterpret_cast<std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0 || directory.Size == 0) return 0;
    // Kept parallel to `routes`; a null entry turns off matching by address for that route.
    std::vector<void*> addresses;
    for (const import_route& route : routes) addresses.push_back(loader_address(route.name));

    int count = 0;
    for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         descriptor->Name != 0 && descriptor->FirstThunk != 0; ++descriptor) {
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + descriptor->FirstThunk);
        // The loader has overwritten the slots with addresses, so names survive only in this
        // second table, index for index.
        const auto* names =
            descriptor->OriginalFirstThunk != 0
                ? reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + descriptor->OriginalFirstThunk)
                : nullptr;
        for (std::size_t n = 0; slot[n].u1.Function != 0; ++n) {
            const char* name = nullptr;
            // The top bit marks an import by ordinal: 0x80000011 is ordinal 17 and has no name to
            // read.
            if (names != nullptr && (names[n].u1.Ordinal & IMAGE_ORDINAL_FLAG32) == 0)
                name = reinterpret_cast<const char*>(
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[n].u1.AddressOfData)->Name);
            for (std::size_t i = 0; i < routes.size(); ++i) {
                const bool by_name = name != nullptr && std::strcmp(name, routes[i].name) == 0;
                const bool by_address =
                    addresses[i] != nullptr && reinterpret_cast<void*>(slot[n].u1.Function) == addresses[i];
                if (!by_name && !by_address) continue;
                DWORD old_protection = 0;
                // The table may lie in read-only memory. If it cannot be made writable, the slot
                // keeps its address and is not counted.
                if (!VirtualProtect(&slot[n], sizeof slot[n], PAGE_READWRITE, &old_protection)) break;
                slot[n].u1.Function = reinterpret_cast<DWORD>(routes[i].replacement);
                VirtualProtect(&slot[n], sizeof slot[n], old_protection, &old_protection);
                ++count;
                // The first matching route wins.
                break;
            }
        }
    }
    return count;
}

}  // namespace gauge_host::platform
