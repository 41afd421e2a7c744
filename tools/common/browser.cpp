#include "browser.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include <cstring>

namespace gauge_process {

#ifdef _WIN32

bool open_in_browser(const std::string& url, std::string& error) {
    const std::wstring wide(url.begin(), url.end());  // the address is ASCII
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return true;
    error = "the system could not open a browser (ShellExecute error " + std::to_string(result) + ")";
    return false;
}

bool started_on_own_console() {
    // A console whose only process is this one was made for it; its output
    // a character device, not a file or pipe that a script reads.
    DWORD processes[2];
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return GetConsoleProcessList(processes, 2) == 1 && out != INVALID_HANDLE_VALUE && out != nullptr &&
           GetFileType(out) == FILE_TYPE_CHAR;
}

#else

bool open_in_browser(const std::string& url, std::string& error) {
    // xdg-open with the address as its one argument, no shell between.
    std::string program = "xdg-open", address = url;
    char* arguments[] = {program.data(), address.data(), nullptr};
    pid_t child = 0;
    const int failed = posix_spawnp(&child, "xdg-open", nullptr, nullptr, arguments, environ);
    if (failed != 0) {
        error = std::string("cannot start xdg-open: ") + std::strerror(failed);
        return false;
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "xdg-open could not open a browser";
        return false;
    }
    return true;
}

bool started_on_own_console() {
    return false;
}

#endif

}  // namespace gauge_process
