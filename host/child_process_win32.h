// What a Windows program needs to start a child process of its own and
// hear from it: a handle closed when it goes, an argument quoted for the
// child's command line, the program's own path and a secret for the child's
// lines, and what a pipe from it holds.
#pragma once

// rand_s is declared only where _CRT_RAND_S comes before the first C
// library header: a file that includes this one defines it first of all.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace gauge_host {

// A handle closed when it goes.
class owned_handle {
public:
    owned_handle() = default;
    explicit owned_handle(HANDLE h) : handle_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~owned_handle() {
        close();
    }
    owned_handle(const owned_handle&) = delete;
    owned_handle& operator=(const owned_handle&) = delete;
    HANDLE get() const {
        return handle_;
    }
    HANDLE* out() {
        return &handle_;
    }
    void close() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// One argument as the C runtime's command-line parser reads it back.
template <class Char>
std::basic_string<Char> quoted_argument(const std::basic_string<Char>& arg) {
    std::basic_string<Char> out(1, Char('"'));
    std::size_t backslashes = 0;
    for (const Char c : arg) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        out.append(c == Char('"') ? 2 * backslashes + 1 : backslashes, Char('\\'));
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, Char('\\'));
    return out + Char('"');
}

// The path of this program's file.
template <class Char>
std::basic_string<Char> own_program_path() {
    std::vector<Char> path(MAX_PATH);
    for (;;) {
        DWORD length = 0;
        if constexpr (std::is_same_v<Char, wchar_t>)
            length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        else
            length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) return std::basic_string<Char>(path.data(), length);
        path.resize(path.size() * 2);
    }
}

// 32 hexadecimal digits from the system's random number generator, or
// none when it cannot give them.
inline std::string draw_secret() {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) return "";
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08X", value);
        out += digits;
    }
    return out;
}

// Hands `take(const char* bytes, DWORD count)` what `pipe` holds now, piece
// by piece, without waiting for more; stops when it is empty or broken.
template <class Take>
void drain_pipe(HANDLE pipe, Take take) {
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) ||
            got == 0)
            return;
        take(static_cast<const char*>(buffer), got);
    }
}

}  // namespace gauge_host
