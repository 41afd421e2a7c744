/*
 * Implements the host's platform layer on Win32: modules are loaded, queried, pinned and unloaded,
 * files copied, a lock file held and the process's threads listed. A module's library lookups are
 * routed before open_module hands back its handle, which the other module functions then take.
 * Failures show as null, false or an empty result, with words in `error` where a function takes
 * one. The lock is nothing more than an open file handle, so hold_lock, lock_is_held and
 * release_lock depend on one another's access and sharing modes.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include "host/host_platform.h"
#include "host/import_routes_win32.h"
#include "host/module_call.h"

namespace gauge_host::platform {
namespace {

// The system's words for an error, and its number: "Access is denied
// (error 5)".
std::string system_message(DWORD code) {
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  0, text, sizeof text, nullptr);
    // System messages end in a full stop and a line break, which go so that the number can follow.
    // If no text was found, length is 0 and the result is just "error 5".
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.'))
        text[--length] = '\0';
    const std::string number = "error " + std::to_string(code);
    return length > 0 ? std::string(text, length) + " (" + number + ")" : number;
}

}  // namespace

void* open_module(const std::filesystem::path& file, std::string& error) {
    HMODULE module = LoadLibraryW(file.c_str());
    // On a first load the module's entry point has already run here, so lookups made in it were
    // not routed.
    if (module == nullptr)
        error = "the loader refused it (" + describe_loader_error(GetLastError()) + ")";
    else
        route_library_lookups(module);
    return module;
}

void* module_symbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void close_module(void* module) {
    FreeLibrary(static_cast<HMODULE>(module));
}

void keep_module(void* module) {
    // A module handle is its load address, hence the lookup by address. Pinned, the module stays
    // until the process ends, however often close_module is called.
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       static_cast<LPCWSTR>(module), &pinned);
}

std::optional<std::vector<std::uint8_t>> module_bitmap(void* module, const std::filesystem::path&,
                                                       std::uint32_t id, std::string& error) {
    const auto handle = static_cast<HMODULE>(module);
    // MAKEINTRESOURCEW keeps only the low 16 bits: without the range check, id 65636 (0x10064)
    // would find bitmap 100.
    HRSRC found = id <= 0xFFFF ? FindResourceW(handle, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2)) : nullptr;
    if (found == nullptr) {
        error = "no bitmap resource " + std::to_string(id);
        return std::nullopt;
    }
    const DWORD size = SizeofResource(handle, found);
    HGLOBAL loaded = LoadResource(handle, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) {
        error = "bitmap resource " + std::to_string(id) + " cannot be loaded";
        return std::nullopt;
    }
    // The resource lies inside the module's image, so it is copied out to outlive close_module.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

// The loader searches the folder named here after the program's own.
void set_library_dir(const std::filesystem::path& dir) {
    // Null restores the default search order, whereas an empty string would take the current
    // folder out of it.
    SetDllDirectoryW(dir.empty() ? nullptr : dir.c_str());
}

bool library_loaded(const char* name) {
    return GetModuleHandleA(name) != nullptr;
}

// A file kept open for writing, sharing only reading: nobody else may open
// it without sharing writing, as lock_is_held opens it.
bool copy_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    if (CopyFileW(from.c_str(), to.c_str(), TRUE)) return true;
    // Read before DeleteFileW, which can set an error of its own.
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS) DeleteFileW(to.c_str());
    error = system_message(code);
    return false;
}

void* hold_lock(const std::filesystem::path& file) {
    // A probe of another program's (lock_is_held) lasts a moment: it is waited out.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Asking to write while sharing only reading keeps a second holder out. The file is
        // created if it is missing.
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return handle;
        // Only a sharing violation can pass by waiting. At 100 tries of 2 ms each, a lock held
        // elsewhere gives null after 200 ms or more.
        if (GetLastError() != ERROR_SHARING_VIOLATION) return nullptr;
        Sleep(2);
    }
    return nullptr;
}

void release_lock(void* lock) {
    if (lock != nullptr) CloseHandle(static_cast<HANDLE>(lock));
}

bool lock_is_held(const std::filesystem::path& file) {
    // Reading, sharing reading: only a handle that writes, the holder's,
    // refuses it; two programs asking at once do not each take the other's
    // probe for a holder.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    // A missing file means no holder; releasing the lock leaves the file in place, so its
    // existence proves nothing.
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

unsigned long process_id() {
    return GetCurrentProcessId();
}

std::vector<thread_mark> threads_now() {
    std::vector<thread_mark> threads;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return threads;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // A thread snapshot covers the whole system whatever process id it is given.
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        // The start time stays 0 when the thread cannot be opened or queried, for instance because
        // it has just ended.
        thread_mark mark{entry.th32ThreadID, 0};
        if (const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID)) {
            // The creation time comes in two halves: high 1 and low 5 make 4294967301, in units of
            // 100 ns.
            FILETIME created{}, ended{}, kernel{}, user{};
            if (GetThreadTimes(thread, &created, &ended, &kernel, &user))
                mark.started = (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
            CloseHandle(thread);
        }
        threads.push_back(mark);
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return threads;
}

void set_environment(const char* name, const std::string& value) {
    // Sets the C runtime's copy of the environment as well as the process's, so getenv sees it; an
    // empty value removes the variable.
    _putenv_s(name, value.c_str());
}

}  // namespace gauge_host::platform
