// Rerouting a loaded module's imports of system calls through the caller's
// own functions, by rewriting its import address table in place. Windows only.
#pragma once

#include <windows.h>

#include <span>

namespace gauge_host::platform {

struct import_route {
    const char* name;   // the call as kernel32 exports it: "LoadLibraryA"
    void* replacement;  // a function of the same type and calling convention
};

// Rewrites each import of `module` that names a routed call, or that holds
// the loader's own address of one (a module that imports by ordinal), to the
// route's replacement. Returns the number of entries rewritten.
int reroute_imports(HMODULE module, std::span<const import_route> routes);

// What open_module does to each module it opens: routes its library lookups
// through the memory of missing libraries while that is on.
void route_library_lookups(HMODULE module);

}  // namespace gauge_host::platform
