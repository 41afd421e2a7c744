/*
 * Creates a file beside its target, hands out a stream to fill it, and moves it over the target by
 * a rename. The order is constructor, writes through stream(), close_stream(), then replace(). Two
 * members carry the state: a non-null stream_ is still to be closed and a non-empty path_ is still
 * to be removed, and the destructor acts on both. The constructor, replace() and the destructor
 * exist once for Windows and once for POSIX; the rest is shared.
 */
#include "temporary_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>

namespace gauge_files {
namespace {

// A bare name such as out.png has no parent path, so "." stands in. The temporary file thus lands
// in the target's own folder, which keeps the later rename within one file system.
std::filesystem::path folder_of(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

[[noreturn]] void fail_with_errno(int error) {
    throw file_error(std::strerror(error));
}

#ifdef _WIN32
[[noreturn]] void fail_with_last_error() {
    // Read before anything else, since a later system call may overwrite the last error.
    const DWORD error = GetLastError();
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                  0, text, sizeof text, nullptr);
    // System messages usually end in a full stop and a line break; both go, so that the caller can
    // put the text inside a line of its own.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.'))
        text[--length] = '\0';
    throw file_error(length > 0 ? std::string(text) : "system error " + std::to_string(error));
}
#endif

}  // namespace

void require_replaceable(const std::filesystem::path& target) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(target, error);
    // The type is looked at before the error code, because a missing target may set the code too
    // and still has to pass.
    if (status.type() == std::filesystem::file_type::not_found ||
        status.type() == std::filesystem::file_type::regular)
        return;
    if (error) throw file_error(error.message());
    const char* kind = "not a regular file";
    switch (status.type()) {
        case std::filesystem::file_type::directory: kind = "a folder"; break;
        case std::filesystem::file_type::character:
        case std::filesystem::file_type::block: kind = "a device"; break;
        case std::filesystem::file_type::fifo: kind = "a FIFO"; break;
        case std::filesystem::file_type::socket: kind = "a socket"; break;
        default: break;
    }
    throw file_error(std::string(kind) + ", not a regular file: only a regular file is replaced");
}

#ifdef _WIN32

// The C runtime has no mkstemp: names are tried until one is new.
temporary_file::temporary_file(const std::filesystem::path& beside) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    unsigned long long seed = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                              static_cast<unsigned long long>(now.QuadPart);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        wchar_t suffix[7];
        for (int i = 0; i < 6; ++i) {
            static constexpr wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
            suffix[i] = letters[(seed >> (16 + 5 * i)) % 36];
        }
        suffix[6] = L'\0';
        std::filesystem::path name =
            folder_of(beside) / (L"." + beside.filename().wstring() + L"." + std::wstring(suffix));
        // _O_EXCL with _O_CREAT makes the open fail when the name exists, so a file that is
        // already there is never opened or truncated. Only that failure leads to another name.
        const int fd = _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                              _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            fail_with_errno(errno);
        }
        stream_ = _wfdopen(fd, L"wb");
        if (stream_ == nullptr) {
            // errno is saved first because the cleanup calls may change it. The cleanup is done
            // here since the destructor does not run for an object whose constructor throws.
            const int error = errno;
            _close(fd);
            _wremove(name.c_str());
            fail_with_errno(error);
        }
        path_ = std::move(name);
        return;
    }
    fail_with_errno(EEXIST);
}

void temporary_file::replace(const std::filesystem::path& target) {
    require_replaceable(target);
    if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) fail_with_last_error();
    // The name now belongs to the target; an empty path_ keeps the destructor from removing
    // anything.
    path_.clear();
}

temporary_file::~temporary_file() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (!path_.empty()) _wremove(path_.c_str());
}

#else

temporary_file::temporary_file(const std::filesystem::path& beside) {
    // mkstemp wants the six X at the end and overwrites them in place, so the name is built as a
    // writable string.
    std::string name = (folder_of(beside) / ("." + beside.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(name.data());
    if (fd < 0) fail_with_errno(errno);
    // mkstemp makes the file private; give it the mode a new file gets.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so this call puts it back. With a mask of 022 the
    // file gets 0666 & ~022 = 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int error = errno;
        close(fd);
        std::remove(name.c_str());
        fail_with_errno(error);
    }
    path_ = std::move(name);
}

void temporary_file::replace(const std::filesystem::path& target) {
    require_replaceable(target);
    if (std::rename(path_.c_str(), target.c_str()) != 0) fail_with_errno(errno);
    path_.clear();
}

temporary_file::~temporary_file() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (!path_.empty()) std::remove(path_.c_str());
}

#endif

bool temporary_file::close_stream() {
    // The error flag also catches a write that failed earlier. The result is kept aside so that
    // the stream is closed even when the flush fails, and stream_ is then cleared so that the
    // destructor does not close it again.
    const bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    return ok && closed;
}

}  // namespace gauge_files
