// A memory of the libraries a module asked for by name and the loader did
// not find, so that asking again, as the modules do at every update while
// GaugeSound is absent, costs a comparison instead of a search of the
// loader's folders (under Wine, a read of every folder on the search path,
// whose names it compares without regard to case: about a millisecond a
// lookup).
//
// The module's imports of GetModuleHandleA and LoadLibraryA are routed here.
// A name with no folder in it that the loader did not find is answered
// "not found" (NULL, ERROR_MOD_NOT_FOUND) without asking the loader again
// for as long as nothing the answer depends on has changed:
//   - no library was loaded into the process since (the loader's own
//     notification of each load);
//   - for LoadLibraryA, the search is the same (the program's folder, the
//     folder SetDllDirectory named, the current folder, PATH) and no folder
//     on it, nor the nearest existing parent of one that is missing, has had
//     a file or folder added, removed, renamed or written (change
//     notifications, waited on by a thread of this file's own).
// Any other name, and any other failure, goes to the loader every time.
// Where the notifications cannot be had, nothing is remembered.
#include <windows.h>

#include <atomic>
#include <cwctype>
#include <string>
#include <vector>

#include "host/host_platform.h"
#include "host/import_routes_win32.h"

namespace gauge_host::platform {
namespace {

// Bumped at each library load and at each change in a watched folder; a
// remembered answer holds while it stands where it stood.
std::atomic<unsigned long> changes{0};
std::atomic<unsigned long long> answered{0};
std::atomic<bool> remembering{false};

// Guards the remembered names and the watched folders; taken by the module's
// thread and, to swap folders, by the watching thread.
CRITICAL_SECTION lock;
INIT_ONCE lock_ready = INIT_ONCE_STATIC_INIT;
BOOL CALLBACK make_lock(PINIT_ONCE, PVOID, PVOID*) {
    InitializeCriticalSection(&lock);
    return TRUE;
}
struct held {
    held() {
        InitOnceExecuteOnce(&lock_ready, make_lock, nullptr, nullptr);
        EnterCriticalSection(&lock);
    }
    ~held() {
        LeaveCriticalSection(&lock);
    }
    held(const held&) = delete;
    held& operator=(const held&) = delete;
};

// What a LoadLibraryA of a plain name searches.
struct search_setting {
    std::wstring dll_directory, current_directory, path;
    bool operator==(const search_setting&) const = default;
};

std::wstring from_call(DWORD (*get)(DWORD, wchar_t*)) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = get(static_cast<DWORD>(text.size()), text.data());
        if (n < text.size()) {
            text.resize(n);
            return text;
        }
        text.resize(n + 1);
    }
}

search_setting current_setting() {
    search_setting setting;
    setting.dll_directory = from_call([](DWORD n, wchar_t* b) { return GetDllDirectoryW(n, b); });
    setting.current_directory = from_call([](DWORD n, wchar_t* b) { return GetCurrentDirectoryW(n, b); });
    setting.path = from_call([](DWORD n, wchar_t* b) { return GetEnvironmentVariableW(L"PATH", b, n); });
    return setting;
}

std::wstring program_folder() {
    std::wstring file(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, file.data(), static_cast<DWORD>(file.size()));
        if (n == 0) return {};
        if (n < file.size()) {
            file.resize(n);
            break;
        }
        file.resize(file.size() * 2);
    }
    return file.substr(0, file.find_last_of(L"\\/"));
}

// The folders the standard search order visits for a plain name, in order.
std::vector<std::wstring> search_folders(const search_setting& setting) {
    std::vector<std::wstring> folders{program_folder()};
    if (!setting.dll_directory.empty()) folders.push_back(setting.dll_directory);
    wchar_t system[MAX_PATH], windows[MAX_PATH];
    if (GetSystemDirectoryW(system, MAX_PATH) != 0) folders.emplace_back(system);
    if (GetWindowsDirectoryW(windows, MAX_PATH) != 0) {
        folders.push_back(std::wstring(windows) + L"\\System");
        folders.emplace_back(windows);
    }
    if (setting.dll_directory.empty()) folders.push_back(setting.current_directory);
    for (std::size_t from = 0; from <= setting.path.size();) {
        std::size_t to = setting.path.find(L';', from);
        if (to == std::wstring::npos) to = setting.path.size();
        std::wstring entry = setting.path.substr(from, to - from);
        if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"')
            entry = entry.substr(1, entry.size() - 2);
        if (!entry.empty()) folders.push_back(entry);
        from = to + 1;
    }
    return folders;
}

// A change notification on `folder`, or on its nearest existing parent
// where it does not exist yet (whose new child folder then shows);
// INVALID_HANDLE_VALUE when there is none.
HANDLE watch_folder(std::wstring folder) {
    constexpr DWORD what =
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
    for (;;) {
        HANDLE handle = FindFirstChangeNotificationW(folder.c_str(), FALSE, what);
        if (handle != INVALID_HANDLE_VALUE) return handle;
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) return INVALID_HANDLE_VALUE;  // there, but not watchable
        while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
        const std::size_t cut = folder.find_last_of(L"\\/");
        if (cut == std::wstring::npos || cut + 1 >= folder.size()) return INVALID_HANDLE_VALUE;
        folder.resize(cut + 1);  // keeps the separator, so that "C:" stays "C:\"
    }
}

// The watching thread and the folders it waits on. The thread owns the
// handles it waits on; a new set is handed over through `offered`.
struct folder_watch {
    HANDLE wake = nullptr;  // tells the thread to take the offered set
    HANDLE thread = nullptr;
    std::vector<HANDLE> offered;
    bool has_offer = false;
    search_setting setting;  // what the folders were found for
    bool watching = false;   // every folder of `setting` is watched
} watch;

DWORD WINAPI watch_folders(LPVOID) {
    std::vector<HANDLE> handles;
    for (;;) {
        std::vector<HANDLE> waited{watch.wake};
        waited.insert(waited.end(), handles.begin(), handles.end());
        const DWORD result =
            WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), FALSE, INFINITE);
        if (result == WAIT_OBJECT_0) {
            held guard;
            if (watch.has_offer) {
                for (HANDLE handle : handles) FindCloseChangeNotification(handle);
                handles = std::move(watch.offered);
                watch.offered.clear();
                watch.has_offer = false;
            }
            continue;
        }
        if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + waited.size()) {
            changes.fetch_add(1);
            if (!FindNextChangeNotification(waited[result - WAIT_OBJECT_0])) Sleep(10);
            continue;
        }
        Sleep(10);  // a handle went bad: the next offer replaces the set
    }
}

// Watches the folders of `setting`, under the lock; false when one of them
// cannot be watched or there are more than one wait can take.
bool watch_setting(const search_setting& setting) {
    if (watch.watching && watch.setting == setting) return true;
    watch.setting = setting;
    watch.watching = false;
    if (watch.wake == nullptr) {
        watch.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (watch.wake == nullptr) return false;
        watch.thread = CreateThread(nullptr, 0, watch_folders, nullptr, 0, nullptr);
        if (watch.thread == nullptr) return false;
    }
    std::vector<HANDLE> handles;
    bool whole = true;
    for (const std::wstring& folder : search_folders(setting)) {
        HANDLE handle =
            handles.size() < MAXIMUM_WAIT_OBJECTS - 1 ? watch_folder(folder) : INVALID_HANDLE_VALUE;
        if (handle == INVALID_HANDLE_VALUE) {
            whole = false;
            break;
        }
        handles.push_back(handle);
    }
    for (HANDLE handle : watch.offered) FindCloseChangeNotification(handle);
    watch.offered = std::move(handles);
    watch.has_offer = true;
    SetEvent(watch.wake);
    changes.fetch_add(1);
    watch.watching = whole;
    return whole;
}

// Library loads, from the loader's notification.
using notification_function = void(CALLBACK*)(ULONG reason, const void* data, void* context);
using register_function = LONG(NTAPI*)(ULONG flags, notification_function, void* context, void** cookie);
void CALLBACK library_event(ULONG reason, const void*, void*) {
    if (reason == 1) changes.fetch_add(1);  // LDR_DLL_NOTIFICATION_REASON_LOADED
}
bool loads_noticed() {
    static const bool registered = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        auto add = ntdll != nullptr ? reinterpret_cast<register_function>(reinterpret_cast<void*>(
                                          GetProcAddress(ntdll, "LdrRegisterDllNotification")))
                                    : nullptr;
        void* cookie = nullptr;
        return add != nullptr && add(0, library_event, nullptr, &cookie) == 0;
    }();
    return registered;
}

// A name the loader searches for, as it compares it: no folder in it; in
// lower case, with ".dll" added where it has no extension. Empty for a name
// that names a folder or is not plain ASCII.
std::string plain_name(const char* name) {
    if (name == nullptr || name[0] == '\0') return {};
    std::string key;
    bool extension = false;
    for (const char* c = name; *c != '\0'; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        if (b == '\\' || b == '/' || b == ':' || b >= 0x80) return {};
        extension = b == '.' ? true : extension;
        key += static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
    }
    if (!extension) key += ".dll";
    if (key.back() == '.') key.pop_back();  // "NAME." is NAME with no extension
    return key;
}

enum class lookup { handle, load };
struct missing {
    lookup kind;
    std::string name;
    unsigned long stamp;
    search_setting setting;  // for a load
};
std::vector<missing> remembered;

bool known_missing(lookup kind, const std::string& name, const search_setting* setting) {
    held guard;
    for (const missing& m : remembered)
        if (m.kind == kind && m.name == name && m.stamp == changes.load() &&
            (setting == nullptr || m.setting == *setting))
            return true;
    return false;
}

void remember(lookup kind, const std::string& name, unsigned long stamp, const search_setting* setting) {
    held guard;
    if (setting != nullptr && !watch_setting(*setting)) return;
    if (stamp != changes.load()) return;  // something changed while the loader searched
    for (missing& m : remembered)
        if (m.kind == kind && m.name == name) {
            m.stamp = stamp;
            if (setting != nullptr) m.setting = *setting;
            return;
        }
    remembered.push_back({kind, name, stamp, setting != nullptr ? *setting : search_setting{}});
}

HMODULE not_found() {
    answered.fetch_add(1);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE WINAPI remembered_GetModuleHandleA(LPCSTR name) {
    const std::string key = plain_name(name);
    if (key.empty() || !loads_noticed()) return GetModuleHandleA(name);
    if (known_missing(lookup::handle, key, nullptr)) return not_found();
    const unsigned long stamp = changes.load();
    HMODULE found = GetModuleHandleA(name);
    if (found == nullptr && GetLastError() == ERROR_MOD_NOT_FOUND) {
        remember(lookup::handle, key, stamp, nullptr);
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return found;
}

HMODULE WINAPI remembered_LoadLibraryA(LPCSTR name) {
    const std::string key = plain_name(name);
    if (key.empty() || !loads_noticed()) return LoadLibraryA(name);
    const search_setting setting = current_setting();
    if (known_missing(lookup::load, key, &setting)) return not_found();
    // Watched before the search, so that a change during it is seen.
    {
        held guard;
        if (!watch_setting(setting)) return LoadLibraryA(name);
    }
    const unsigned long stamp = changes.load();
    HMODULE found = LoadLibraryA(name);
    if (found == nullptr && GetLastError() == ERROR_MOD_NOT_FOUND) {
        remember(lookup::load, key, stamp, &setting);
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return found;
}

const import_route routes[] = {
    {"GetModuleHandleA", reinterpret_cast<void*>(&remembered_GetModuleHandleA)},
    {"LoadLibraryA", reinterpret_cast<void*>(&remembered_LoadLibraryA)},
};

}  // namespace

void remember_missing_libraries(bool on) {
    remembering = on;
}

void route_library_lookups(HMODULE module) {
    if (remembering) reroute_imports(module, routes);
}

std::uint64_t missing_library_answers() {
    return answered.load();
}

}  // namespace gauge_host::platform
