/*
 * Gives the lifecycle run its GaugeSound libraries and keeps the count of library references a
 * module takes and gives back. The first half unpacks library files from the checker's own
 * resources into a temporary folder and points the DLL search at the subfolder for the wanted
 * form. The second half reroutes a module's loading and freeing imports to wrappers, which do the
 * real call and then report to the current reference_ledger through one file-wide pointer. The
 * ledger has to exist and watch() has to run before the module's calls can be counted.
 */
#include "lifecycle_library.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "child.h"
#include "host/import_routes_win32.h"

namespace gau_check::lifecycle {

const char* form_name(sound_form form) {
    switch (form) {
        case sound_form::absent: return "GaugeSound absent";
        case sound_form::partial: return "GaugeSound without TerminateSounds";
        case sound_form::present: return "GaugeSound present";
    }
    return "";
}

namespace {

// These names must match the "partial" and "present" paths that create() spells out when it writes
// the libraries.
const char* form_folder(sound_form form) {
    switch (form) {
        case sound_form::absent: return "absent";
        case sound_form::partial: return "partial";
        case sound_form::present: return "present";
    }
    return "";
}

// The null module handle means the resource comes from the checker's executable. A missing or
// empty resource returns false before the file is opened.
bool write_resource(int id, const std::filesystem::path& file) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (found == nullptr) return false;
    HGLOBAL loaded = LoadResource(nullptr, found);
    const DWORD size = SizeofResource(nullptr, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr || size == 0) return false;
    std::ofstream out(file, std::ios::binary);
    out.write(static_cast<const char*>(bytes), size);
    return static_cast<bool>(out);
}

}  // namespace

// Returns an empty string on success, otherwise the reason for the failure. The absent subfolder
// is made too but stays empty, so use() can treat the three forms alike.
std::string sound_library_folder::create() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // When the buffer is too small, GetTempPathW returns the size it needs, so a length above
    // MAX_PATH means that temp was not filled.
    if (length == 0 || length > MAX_PATH) return "no folder for temporary files";
    std::error_code error;
    for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
        const auto candidate =
            std::filesystem::path(temp) /
            ("gau-check-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt));
        // create_directory is also false for a folder that already exists, so root_ is set just
        // for a folder made here, which the destructor may then delete whole. If process 1234
        // finds "gau-check-1234-0" taken, it tries "gau-check-1234-1", up to 100 names.
        if (std::filesystem::create_directory(candidate, error)) root_ = candidate;
    }
    if (root_.empty()) return "cannot make a private folder under " + std::filesystem::path(temp).string();
    child::own_folder(root_.string());
    for (sound_form form : {sound_form::absent, sound_form::partial, sound_form::present})
        if (!std::filesystem::create_directory(root_ / form_folder(form), error))
            return "cannot make " + (root_ / form_folder(form)).string();
    if (!write_resource(sound_partial_resource, root_ / "partial" / "GaugeSound.dll") ||
        !write_resource(sound_present_resource, root_ / "present" / "GaugeSound.dll"))
        return "cannot write the GaugeSound library into " + root_.string();

    // The address of counts_ is published as hexadecimal text, so this object must stay where it
    // is until the destructor removes the variable.
    char address[16];
    std::snprintf(address, sizeof address, "%lX",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&counts_)));
    SetEnvironmentVariableA(sound_counts_variable, address);
    return {};
}

// Affects later loads by bare name; a GaugeSound.dll that is still loaded would be found again
// whatever the folder, so it must be unloaded before the form is changed.
void sound_library_folder::use(sound_form form) {
    SetDllDirectoryW((root_ / form_folder(form)).c_str());
}

sound_library_folder::~sound_library_folder() {
    SetDllDirectoryW(nullptr);
    SetEnvironmentVariableA(sound_counts_variable, nullptr);
    if (root_.empty()) return;
    std::error_code error;
    // Windows does not delete a DLL that is still loaded, and the error is dropped here, so the
    // libraries must be unloaded first or the folder stays behind.
    std::filesystem::remove_all(root_, error);
}

std::string library_name(HMODULE library) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(library, path, sizeof path);
    // A length equal to the buffer size means a truncated path, so the handle's value serves as
    // the name instead.
    if (length == 0 || length >= sizeof path) {
        char text[24];
        std::snprintf(text, sizeof text, "library 0x%08lX",
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(library)));
        return text;
    }
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c)
        if (*c == '\\' || *c == '/') name = c + 1;
    return name;
}

namespace {

// The wrappers have the fixed signatures of the Windows functions and no room for a context
// argument, so they find the ledger here. Null means that calls pass through unrecorded.
reference_ledger* watching = nullptr;

std::string quoted(const char* name) {
    return name == nullptr ? "NULL" : "\"" + std::string(name) + "\"";
}
std::string quoted(const wchar_t* name) {
    if (name == nullptr) return "NULL";
    std::string text;
    for (const wchar_t* c = name; *c != 0; ++c) text += *c < 128 ? static_cast<char>(*c) : '?';
    return "\"" + text + "\"";
}

// A failed load gives a null handle and took no reference, so it is not recorded.
void note(int change, HMODULE library, std::string call) {
    if (watching != nullptr && library != nullptr) watching->record(change, library, std::move(call));
}

HMODULE WINAPI watched_LoadLibraryA(LPCSTR name) {
    HMODULE library = LoadLibraryA(name);
    note(+1, library, "LoadLibraryA(" + quoted(name) + ")");
    return library;
}
HMODULE WINAPI watched_LoadLibraryW(LPCWSTR name) {
    HMODULE library = LoadLibraryW(name);
    note(+1, library, "LoadLibraryW(" + quoted(name) + ")");
    return library;
}
HMODULE WINAPI watched_LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
    HMODULE library = LoadLibraryExA(name, file, flags);
    note(+1, library, "LoadLibraryExA(" + quoted(name) + ")");
    return library;
}
HMODULE WINAPI watched_LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
    HMODULE library = LoadLibraryExW(name, file, flags);
    note(+1, library, "LoadLibraryExW(" + quoted(name) + ")");
    return library;
}
BOOL WINAPI watched_GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* library) {
    const BOOL found = GetModuleHandleExA(flags, name, library);
    // With the unchanged-refcount flag the caller gets a handle but no reference, and counting it
    // would show a leak that does not exist.
    if (found && (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0 && library != nullptr)
        note(+1, *library, "GetModuleHandleExA");
    return found;
}
BOOL WINAPI watched_GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* library) {
    const BOOL found = GetModuleHandleExW(flags, name, library);
    if (found && (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0 && library != nullptr)
        note(+1, *library, "GetModuleHandleExW");
    return found;
}
// Whether `library` is the handle of a library loaded now.
bool loaded(HMODULE library) {
    // The lookup takes the handle as an address, and any address inside a library finds that
    // library. Comparing the result rejects these: 0x10001234 within a library based at 0x10000000
    // finds 0x10000000, which differs. The unchanged-refcount flag keeps the question itself from
    // adding a reference.
    HMODULE found = nullptr;
    return library != nullptr &&
           GetModuleHandleExA(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
               reinterpret_cast<LPCSTR>(library), &found) &&
           found == library;
}

BOOL WINAPI watched_FreeLibrary(HMODULE library) {
    // A release of a reference the module does not hold: noted, and for a
    // loaded library not passed on, as the reference it would drop is the
    // host's (or the checker's) own. Any other handle fails as it would.
    if (watching != nullptr && !watching->holds(library)) {
        watching->stray(
            library, library == nullptr ? "FreeLibrary(NULL)" : "FreeLibrary(" + library_name(library) + ")");
        return loaded(library) ? TRUE : FreeLibrary(library);
    }
    // The name is read before the release, since a library that this call unloads has no path to
    // ask for afterwards.
    const std::string name = library_name(library);
    const BOOL released = FreeLibrary(library);
    if (released) note(-1, library, "FreeLibrary(" + name + ")");
    return released;
}

const gauge_host::platform::import_route reroutes[] = {
    {"LoadLibraryA", reinterpret_cast<void*>(&watched_LoadLibraryA)},
    {"LoadLibraryW", reinterpret_cast<void*>(&watched_LoadLibraryW)},
    {"LoadLibraryExA", reinterpret_cast<void*>(&watched_LoadLibraryExA)},
    {"LoadLibraryExW", reinterpret_cast<void*>(&watched_LoadLibraryExW)},
    {"GetModuleHandleExA", reinterpret_cast<void*>(&watched_GetModuleHandleExA)},
    {"GetModuleHandleExW", reinterpret_cast<void*>(&watched_GetModuleHandleExW)},
    {"FreeLibrary", reinterpret_cast<void*>(&watched_FreeLibrary)},
};

}  // namespace

reference_ledger::reference_ledger() {
    watching = this;
}

reference_ledger::~reference_ledger() {
    // If a newer ledger has taken over, destroying this one must not stop the newer one's
    // recording.
    if (watching == this) watching = nullptr;
}

void reference_ledger::record(int change, HMODULE library, std::string call) {
    changes_.push_back({change, library, library_name(library), std::move(call), step_});
}

// Sums the whole history, not one step: two loads and one release give 1 + 1 - 1 = 1, so one more
// release is accepted and the next one after it is a stray.
bool reference_ledger::holds(HMODULE library) const {
    int held = 0;
    for (const reference_change& c : changes_)
        if (c.library == library) held += c.change;
    return library != nullptr && held > 0;
}

// Strays are kept apart from changes_, so they do not lower the balance of a library.
void reference_ledger::stray(HMODULE library, std::string call) {
    strays_.push_back({library, std::move(call), step_});
}

// `from` is an index into changes_, so a caller can judge one stretch of the run. Loads of +1, +1
// and a release of -1 leave 1 for that library, while +1 and -1 cancel out and the entry is
// dropped. A count goes negative when a reference taken before `from` is released after it.
std::map<HMODULE, int> reference_ledger::balance_since(std::size_t from) const {
    std::map<HMODULE, int> held;
    for (std::size_t i = from; i < changes_.size(); ++i) held[changes_[i].library] += changes_[i].change;
    for (auto it = held.begin(); it != held.end();) it = it->second == 0 ? held.erase(it) : std::next(it);
    return held;
}

// References the module took before this call are unknown to the ledger, and releasing one later
// would be noted as a stray.
int reference_ledger::watch(HMODULE module) {
    return gauge_host::platform::reroute_imports(module, reroutes);
}

}  // namespace gau_check::lifecycle
