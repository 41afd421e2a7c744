#define _CRT_RAND_S
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "host/child_process_win32.h"
#include "host/module_call.h"
#include "host/module_probe.h"

namespace gauge_host {
namespace {

constexpr const char* probe_flag = "--probe-load";
constexpr std::size_t secret_size = 32;
constexpr unsigned probes_at_once = 8;

std::atomic<bool> probing{false};

// A file as it was probed: a file written anew is probed again.
struct file_state {
    std::filesystem::path file;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    bool operator<(const file_state& other) const {
        return std::tie(file, size, written) < std::tie(other.file, other.size, other.written);
    }
};

std::mutex verdicts_lock;
std::map<file_state, std::optional<std::string>> verdicts;

file_state state_of(const std::filesystem::path& file) {
    std::error_code error;
    file_state state{std::filesystem::absolute(file, error), 0, {}};
    if (error) state.file = file;
    state.size = std::filesystem::file_size(file, error);
    state.written = std::filesystem::last_write_time(file, error);
    return state;
}

std::string limit_text() {
    return std::to_string(probe_limit_ms / 1000) + " s";
}

// Loads `file` in a child process of this program. The child reads a secret
// on its standard input before it loads the module, and says how the load
// went on its standard output with the secret; anything else there is the
// module's.
std::optional<std::string> probe_in_child(const std::filesystem::path& file) {
    const std::string secret = draw_secret();
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    owned_handle in_read, in_write, out_read, out_write;
    if (secret.empty() || !CreatePipe(in_read.out(), in_write.out(), &inherited, 0) ||
        !CreatePipe(out_read.out(), out_write.out(), &inherited, 0))
        return "cannot be loaded in a process of its own first (error " + std::to_string(GetLastError()) +
               "), so it is not loaded into this one";
    SetHandleInformation(in_write.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    owned_handle nul;
    *nul.out() = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             OPEN_EXISTING, 0, nullptr);
    const std::wstring exe = own_program_path<wchar_t>();
    std::wstring command = quoted_argument(exe) + L" " +
                           std::wstring(probe_flag, probe_flag + std::strlen(probe_flag)) + L" " +
                           quoted_argument(file.wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = nul.get();
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    const BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
    const DWORD start_error = GetLastError();
    in_read.close();
    out_write.close();
    nul.close();
    if (!started)
        return "cannot be loaded in a process of its own first (error " + std::to_string(start_error) +
               "), so it is not loaded into this one";
    CloseHandle(process.hThread);
    owned_handle child;
    *child.out() = process.hProcess;
    const std::string given = secret + "\n";
    DWORD wrote = 0;
    WriteFile(in_write.get(), given.data(), static_cast<DWORD>(given.size()), &wrote, nullptr);
    in_write.close();

    std::string said;
    const auto drain = [&] {
        drain_pipe(out_read.get(), [&](const char* bytes, DWORD count) {
            said.append(bytes, count);
            // Only the child's last line matters; the module's writing is kept short.
            if (said.size() > 65536) said.erase(0, said.size() - 256);
        });
    };
    const ULONGLONG deadline = GetTickCount64() + probe_limit_ms;
    bool hung = false;
    for (;;) {
        const DWORD waited = WaitForSingleObject(child.get(), 10);
        drain();
        if (waited == WAIT_OBJECT_0) break;
        if (said.find(secret + " ") != std::string::npos && said.back() == '\n') break;
        if (GetTickCount64() >= deadline) {
            hung = true;
            break;
        }
    }
    TerminateProcess(child.get(), 1);
    WaitForSingleObject(child.get(), 5000);
    drain();
    DWORD exit_code = 0;
    GetExitCodeProcess(child.get(), &exit_code);
    if (said.find(secret + " loaded\n") != std::string::npos ||
        said.find(secret + " refused\n") != std::string::npos)
        return std::nullopt;  // a module the loader refuses is refused again, with the loader's word
    if (hung)
        return "loading it did not return within " + limit_text() +
               " in a process of its own (an entry point or TLS callback that does not return?), so it is "
               "not "
               "loaded into this one";
    if ((exit_code & 0xF0000000u) == 0xC0000000u)
        return "loading it ended a process of its own on " + describe_exception(exit_code, nullptr, 0) +
               ", so it is not loaded into this one";
    return "loading it ended a process of its own with exit code " + std::to_string(exit_code) +
           " (ExitProcess or TerminateProcess from an entry point or TLS callback), so it is not loaded into "
           "this one";
}

LONG WINAPI end_on_fault(EXCEPTION_POINTERS* fault) {
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void probe_modules_before_loading(bool on) {
    probing = on;
}

bool probing_modules() {
    return probing;
}

void probe_modules(const std::vector<std::filesystem::path>& files) {
    if (!probing) return;
    std::vector<file_state> wanted;
    {
        const std::lock_guard<std::mutex> hold(verdicts_lock);
        for (const std::filesystem::path& file : files) {
            const file_state state = state_of(file);
            if (verdicts.count(state) == 0 &&
                std::none_of(wanted.begin(), wanted.end(),
                             [&](const file_state& w) { return !(w < state) && !(state < w); }))
                wanted.push_back(state);
        }
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < wanted.size();) {
            std::optional<std::string> verdict = probe_in_child(wanted[i].file);
            const std::lock_guard<std::mutex> hold(verdicts_lock);
            verdicts[wanted[i]] = std::move(verdict);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < std::min<std::size_t>(probes_at_once, wanted.size()); ++i)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();
}

std::optional<std::string> probe_refusal(const std::filesystem::path& file) {
    if (!probing) return std::nullopt;
    probe_modules({file});
    const std::lock_guard<std::mutex> hold(verdicts_lock);
    const auto found = verdicts.find(state_of(file));
    return found == verdicts.end() ? std::nullopt : found->second;
}

std::optional<int> run_probe_if_asked(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], probe_flag) != 0) return std::nullopt;
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count != 3) return 2;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_on_fault);
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char secret[secret_size + 1] = {};
    DWORD got = 0, total = 0;
    while (total < secret_size && ReadFile(in, secret + total, secret_size - total, &got, nullptr) && got > 0)
        total += got;
    CloseHandle(in);
    SetStdHandle(STD_INPUT_HANDLE, nullptr);
    if (total != secret_size) return 2;
    // The module's code runs from here on: the secret is kept here alone,
    // and the pipe it came on is closed.
    std::string said(secret, secret_size);
    SecureZeroMemory(secret, sizeof secret);
    const HMODULE module = LoadLibraryW(args[2]);
    said += module != nullptr ? " loaded\n" : " refused\n";
    DWORD wrote = 0;
    WriteFile(out, said.data(), static_cast<DWORD>(said.size()), &wrote, nullptr);
    FlushFileBuffers(out);
    // Neither the module's detach routine nor its threads run on.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

}  // namespace gauge_host
