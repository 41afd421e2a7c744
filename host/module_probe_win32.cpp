#define _CRT_RAND_S
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "host/child_process_win32.h"
#include "host/module_call.h"
#include "host/module_probe_platform.h"

namespace gauge_host::probe_platform {
namespace {

// The child's answer line, once the load has returned, and whether it is
// written: a thread the module started may fault while the child writes it.
HANDLE answer_out = nullptr;  // taken before the module's code runs
std::string answer_line;
std::atomic<bool> load_returned{false};
std::atomic<bool> answer_written{false};

void answer_and_end() {
    if (!answer_written.exchange(true)) {
        DWORD wrote = 0;
        WriteFile(answer_out, answer_line.data(), static_cast<DWORD>(answer_line.size()), &wrote, nullptr);
        FlushFileBuffers(answer_out);
    }
    // Neither the module's detach routine nor its threads run on.
    TerminateProcess(GetCurrentProcess(), 0);
}

LONG WINAPI end_on_fault(EXCEPTION_POINTERS* fault) {
    // A fault once the loader has returned is in a thread the module
    // started (one left running in a module the loader refused and
    // unmapped, say): the answer stands.
    if (load_returned) answer_and_end();
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

const char* const own_ending = "ExitProcess or TerminateProcess from an entry point or TLS callback";
const char* const not_returning = "an entry point or TLS callback that does not return?";

std::string draw_secret() {
    return gauge_host::draw_secret();
}

child_end load_in_child(const char* flag, const std::filesystem::path& file, const std::string& secret,
                        unsigned limit_ms) {
    child_end end;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    owned_handle in_read, in_write, out_read, out_write;
    if (!CreatePipe(in_read.out(), in_write.out(), &inherited, 0) ||
        !CreatePipe(out_read.out(), out_write.out(), &inherited, 0)) {
        end.not_started = "error " + std::to_string(GetLastError());
        return end;
    }
    SetHandleInformation(in_write.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    owned_handle nul;
    *nul.out() = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             OPEN_EXISTING, 0, nullptr);
    const std::wstring exe = own_program_path<wchar_t>();
    std::wstring command = quoted_argument(exe) + L" " + std::wstring(flag, flag + std::strlen(flag)) + L" " +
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
    if (!started) {
        end.not_started = "error " + std::to_string(start_error);
        return end;
    }
    CloseHandle(process.hThread);
    owned_handle child;
    *child.out() = process.hProcess;
    const std::string given = secret + "\n";
    DWORD wrote = 0;
    WriteFile(in_write.get(), given.data(), static_cast<DWORD>(given.size()), &wrote, nullptr);
    in_write.close();

    const auto drain = [&] {
        drain_pipe(out_read.get(), [&](const char* bytes, DWORD count) {
            end.said.append(bytes, count);
            keep_short(end.said);
        });
    };
    const ULONGLONG deadline = GetTickCount64() + limit_ms;
    for (;;) {
        const DWORD waited = WaitForSingleObject(child.get(), 10);
        drain();
        if (waited == WAIT_OBJECT_0 || answered(end.said, secret)) break;
        if (GetTickCount64() >= deadline) {
            end.hung = true;
            break;
        }
    }
    TerminateProcess(child.get(), 1);
    WaitForSingleObject(child.get(), 5000);
    drain();
    DWORD exit_code = 0;
    GetExitCodeProcess(child.get(), &exit_code);
    if ((exit_code & 0xF0000000u) == 0xC0000000u)
        end.fault = describe_exception(exit_code, nullptr, 0);
    else
        end.exit_code = exit_code;
    return end;
}

int answer_as_child(int, char**) {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count != 3) return 2;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_on_fault);
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    answer_out = GetStdHandle(STD_OUTPUT_HANDLE);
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
    said.reserve(said.size() + 32);
    const HMODULE module = LoadLibraryW(args[2]);
    said +=
        module != nullptr ? std::string(" loaded\n") : " refused " + std::to_string(GetLastError()) + "\n";
    answer_line = std::move(said);
    load_returned = true;
    answer_and_end();
    return 0;
}

// The loader's word, from the child's error code: the module is not
// loaded here again, where what its entry point started would run on in it
// unmapped.
std::optional<std::string> refused_in_child(const std::string& word) {
    if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return "cannot load: the loader refused it (" +
           describe_loader_error(static_cast<std::uint32_t>(std::stoull(word))) + ")";
}

}  // namespace gauge_host::probe_platform
