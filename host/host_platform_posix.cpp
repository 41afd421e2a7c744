#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/host_platform.h"

namespace gauge_host::platform {
namespace {
std::filesystem::path library_dir;

// The loader maps what a library's program headers name without asking
// whether the file holds it: a file cut short (a build still being
// written) would fault at the first touch of the missing part. Why the
// file cannot be a whole library, "" when it may be.
template <typename Header, typename Segment>
std::string cut_short(std::ifstream& in, std::uintmax_t size) {
    Header header{};
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return "shorter than its ELF header";
    if (header.e_phentsize != sizeof(Segment)) return "";  // not ours to judge: the loader refuses it
    std::uintmax_t needed = std::uintmax_t{header.e_phoff} + std::uintmax_t{header.e_phnum} * sizeof(Segment);
    if (needed > size) return "cut short within its program headers";
    in.seekg(static_cast<std::streamoff>(header.e_phoff));
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Segment segment{};
        if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment))
            return "cannot read its program headers";
        if (segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC)
            needed = std::max<std::uintmax_t>(needed, std::uintmax_t{segment.p_offset} + segment.p_filesz);
    }
    // The section headers come last: a file that holds them is whole.
    if (header.e_shnum != 0)
        needed = std::max<std::uintmax_t>(
            needed, std::uintmax_t{header.e_shoff} + std::uintmax_t{header.e_shnum} * header.e_shentsize);
    if (needed > size)
        return "the file is cut short: " + std::to_string(size) + " bytes, where its headers ask for " +
               std::to_string(needed);
    return "";
}

std::string whole_library(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    if (error || !in) return "";  // the loader says why
    unsigned char ident[EI_NIDENT] = {};
    if (!in.read(reinterpret_cast<char*>(ident), sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return "";
    if (ident[EI_CLASS] == ELFCLASS64) return cut_short<Elf64_Ehdr, Elf64_Phdr>(in, size);
    if (ident[EI_CLASS] == ELFCLASS32) return cut_short<Elf32_Ehdr, Elf32_Phdr>(in, size);
    return "";
}
}  // namespace

void* open_module(const std::filesystem::path& file, std::string& error) {
    // A path without a slash would send dlopen searching the library path.
    const std::filesystem::path path = file.has_parent_path() ? file : std::filesystem::path(".") / file;
    if (const std::string why = whole_library(path); !why.empty()) {
        error = why;
        return nullptr;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) error = dlerror();
    return module;
}

void* module_symbol(void* module, const char* name) {
    return dlsym(module, name);
}

void close_module(void* module) {
    dlclose(module);
}

// The handle is never closed: nothing else unloads it.
void keep_module(void*) {}

std::optional<std::vector<std::uint8_t>> module_bitmap(void*, const std::filesystem::path& file,
                                                       std::uint32_t id, std::string& error) {
    std::filesystem::path bitmap = file;
    bitmap.replace_extension(".bitmaps");
    bitmap /= std::to_string(id) + ".bmp";
    std::ifstream in(bitmap, std::ios::binary);
    if (!in) {
        error = "no bitmap " + bitmap.string();
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + bitmap.string();
        return std::nullopt;
    }
    return bytes;
}

// The modules look for NAME.so in $GAUGE_LIBRARY_DIR.
void set_library_dir(const std::filesystem::path& dir) {
    library_dir = dir;
    set_environment("GAUGE_LIBRARY_DIR", dir.string());
}

void set_environment(const char* name, const std::string& value) {
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

// An flock() lock, which the system gives back when its holder ends.
bool copy_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat status {};
    int out = -1;
    int failed = 0;
    if (fstat(in, &status) != 0)
        failed = errno;
    else if (!S_ISREG(status.st_mode))
        failed = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    else if ((out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 0777)) < 0)
        failed = errno;
    char buffer[65536];
    while (failed == 0) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) failed = errno;
            break;
        }
        for (ssize_t put = 0; put < got && failed == 0;) {
            const ssize_t wrote = write(out, buffer + put, static_cast<std::size_t>(got - put));
            if (wrote >= 0)
                put += wrote;
            else if (errno != EINTR)
                failed = errno;
        }
    }
    close(in);
    if (out >= 0) {
        if (close(out) != 0 && failed == 0) failed = errno;
        if (failed != 0) unlink(to.c_str());
    }
    if (failed != 0) error = failed == EINVAL ? "not a regular file" : std::strerror(failed);
    return failed == 0;
}

namespace {

// A new lock file, made under a name of its own, locked, and then linked
// under its name: there it is held from the first, and never seen free by a
// program asking (lock_is_held) whether its holder has ended. -1 when it
// cannot be made so (the file is there already, or the file system links
// no files).
int new_held_lock(const std::filesystem::path& file) {
    static std::atomic<unsigned long> made{0};
    const std::string making =
        file.string() + ".making-" + std::to_string(getpid()) + "-" + std::to_string(++made);
    const int fd = open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const bool linked = flock(fd, LOCK_EX) == 0 && link(making.c_str(), file.c_str()) == 0;
    unlink(making.c_str());
    if (linked) return fd;
    close(fd);
    return -1;
}

}  // namespace

void* hold_lock(const std::filesystem::path& file) {
    const int made = new_held_lock(file);
    if (made >= 0) return reinterpret_cast<void*>(static_cast<std::intptr_t>(made) + 1);
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // Waits out a probe of another program's (lock_is_held), which lasts a moment.
    if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1);
}

void release_lock(void* lock) {
    if (lock != nullptr) close(static_cast<int>(reinterpret_cast<std::intptr_t>(lock) - 1));
}

bool lock_is_held(const std::filesystem::path& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared probe: only a holder's exclusive lock refuses it, so that two
    // programs asking at once do not each take the other's probe for a holder.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

unsigned long process_id() {
    return static_cast<unsigned long>(getpid());
}

std::vector<thread_mark> threads_now() {
    std::vector<thread_mark> threads;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc/self/task", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        char* rest = nullptr;
        const unsigned long id = std::strtoul(name.c_str(), &rest, 10);
        if (name.empty() || *rest != '\0') continue;
        thread_mark mark{id, 0};
        // Its start time, the 22nd field of its stat line; the name (the
        // 2nd, in parentheses) may hold spaces and parentheses of its own.
        std::ifstream in(entry->path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (const std::size_t close = stat.rfind(')'); close != std::string::npos) {
            std::istringstream fields(stat.substr(close + 1));
            std::string field;
            for (int n = 3; n <= 22 && fields >> field; ++n)
                if (n == 22) mark.started = std::strtoull(field.c_str(), nullptr, 10);
        }
        threads.push_back(mark);
    }
    return threads;
}

bool library_loaded(const char* name) {
    const std::string file = std::string(name) + ".so";
    const std::string path = library_dir.empty() ? file : (library_dir / file).string();
    void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return false;
    dlclose(library);
    return true;
}

// The Linux loader's failed search costs little: nothing is remembered.
void remember_missing_libraries(bool) {}
std::uint64_t missing_library_answers() {
    return 0;
}

}  // namespace gauge_host::platform
