/*
 * Finds the program's folder and turns a stop asked for from outside into something a thread can
 * wait for or look up. On Windows a console handler sets an event that the other functions wait
 * on; elsewhere the signals are blocked, so they stay pending until sigwait or sigtimedwait takes
 * them. Either way catch_stop_requests() must run first, as it makes the event or the signal set
 * used later.
 */
#include "process.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <string>

namespace gauge_process {

#ifdef _WIN32

namespace {
HANDLE stop_requested = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            SetEvent(stop_requested);
            // After a close the system ends the process once this returns:
            // give the program's stop its time first.
            if (event == CTRL_CLOSE_EVENT) Sleep(5000);
            return TRUE;
        default: return FALSE;
    }
}
}  // namespace

std::filesystem::path program_dir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit returns the buffer's size, so only a shorter length is a whole
        // path.
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return ".";
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

void catch_stop_requests() {
    // Manual reset: once set, the event stays set, so a wait and a later look see the same stop.
    stop_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_stop_request() {
    WaitForSingleObject(stop_requested, INFINITE);
}

bool stop_was_requested() {
    return stop_requested != nullptr && WaitForSingleObject(stop_requested, 0) == WAIT_OBJECT_0;
}

void plain_line_ends() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

#else

namespace {
sigset_t stop_signals;
}

std::filesystem::path program_dir() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : self.parent_path();
}

void catch_stop_requests() {
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
}

void wait_for_stop_request() {
    int signal = 0;
    sigwait(&stop_signals, &signal);
}

bool stop_was_requested() {
    static bool requested = false;
    const timespec now{0, 0};
    // Taking a signal removes it from the pending ones, so `requested` remembers it for the next
    // call.
    if (!requested) requested = sigtimedwait(&stop_signals, nullptr, &now) > 0;
    return requested;
}

void plain_line_ends() {}

#endif

}  // namespace gauge_process
