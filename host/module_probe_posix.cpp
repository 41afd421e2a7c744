#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "host/host_platform.h"
#include "host/module_probe_platform.h"

extern char** environ;

namespace gauge_host::probe_platform {
namespace {

// A file descriptor closed when it goes.
class owned_fd {
public:
    owned_fd() = default;
    ~owned_fd() {
        close();
    }
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    int get() const {
        return fd_;
    }
    int* out() {
        return &fd_;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool write_all(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// "signal SIGSEGV (segmentation fault)".
std::string signal_in_words(int number) {
    const char* name = sigabbrev_np(number);
    const char* description = sigdescr_np(number);
    if (name == nullptr) return "signal " + std::to_string(number);
    std::string words = "signal SIG" + std::string(name);
    if (description != nullptr && *description != '\0') {
        std::string said = description;
        said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
        words += " (" + said + ")";
    }
    return words;
}

// The arguments of posix_spawn, destroyed when they go.
struct spawn_arguments {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    spawn_arguments() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~spawn_arguments() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    spawn_arguments(const spawn_arguments&) = delete;
    spawn_arguments& operator=(const spawn_arguments&) = delete;
};

}  // namespace

const char* const own_ending = "exit or _exit from a constructor";
const char* const not_returning = "a constructor that does not return?";

std::string draw_secret() {
    unsigned char bytes[secret_size / 2];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t drawn = getrandom(bytes + got, sizeof bytes - got, 0);
        if (drawn < 0 && errno == EINTR) continue;
        if (drawn <= 0) return "";
        got += static_cast<std::size_t>(drawn);
    }
    std::string out;
    for (const unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        out += digits;
    }
    return out;
}

child_end load_in_child(const char* flag, const std::filesystem::path& file, const std::string& secret,
                        unsigned limit_ms) {
    child_end end;
    const auto not_started = [&](const char* what, int error) {
        const char* description = strerrordesc_np(error);
        end.not_started = std::string(what) + ": " +
                          (description != nullptr ? description : "error " + std::to_string(error));
        return end;
    };
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return not_started("no pipe", errno);
    owned_fd in_read, in_write;
    *in_read.out() = in[0];
    *in_write.out() = in[1];
    if (pipe2(out, O_CLOEXEC) != 0) return not_started("no pipe", errno);
    owned_fd out_read, out_write;
    *out_read.out() = out[0];
    *out_write.out() = out[1];
    // The secret waits in the pipe before the child starts: no write can
    // meet a child that has gone.
    if (!write_all(in_write.get(), secret + "\n")) return not_started("no pipe", errno);
    in_write.close();

    // The child's standard input is the secret, its output the answer, its
    // error nowhere, and it holds nothing else of this program's. It is a
    // process group of its own, which the end takes down whole, with the
    // signals as a new program has them (this program's threads block the
    // stop signals; a module must be able to end the child with one).
    spawn_arguments spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, in_read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&spawn.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    posix_spawnattr_setsigdefault(&spawn.attributes, &all);
    std::string program = "/proc/self/exe", flag_text = flag, file_text = file.string();
    char* arguments[] = {program.data(), flag_text.data(), file_text.data(), nullptr};
    pid_t child = -1;
    const int failed =
        posix_spawn(&child, program.c_str(), &spawn.actions, &spawn.attributes, arguments, environ);
    in_read.close();
    out_write.close();
    if (failed != 0) return not_started("cannot start /proc/self/exe", failed);
    fcntl(out_read.get(), F_SETFL, fcntl(out_read.get(), F_GETFL) | O_NONBLOCK);

    bool pipe_open = true;  // until the child and what it started have all closed it
    const auto drain = [&] {
        char buffer[4096];
        while (pipe_open) {
            const ssize_t got = read(out_read.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return;  // nothing more for now
            if (got == 0) pipe_open = false;
            end.said.append(buffer, static_cast<std::size_t>(got));
            keep_short(end.said);
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        // A pipe closed is no longer watched (poll would answer at once),
        // only waited beside.
        pollfd watched{pipe_open ? out_read.get() : -1, POLLIN, 0};
        poll(&watched, 1, 10);  // interrupted or not, the child is asked again below
        drain();
        if (answered(end.said, secret)) break;
        // Ended, and left unreaped until its group has been ended.
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == child)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            end.hung = true;
            break;
        }
    }
    kill(-child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    drain();
    if (WIFSIGNALED(status))
        end.fault = signal_in_words(WTERMSIG(status));
    else
        end.exit_code = static_cast<unsigned long>(WEXITSTATUS(status));
    return end;
}

int answer_as_child(int, char** argv) {
    // A module that faults leaves no core file behind, and ends by its
    // signal even where a sanitizer's handler would report it and exit.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) signal(fault, SIG_DFL);
    // Nor does a child outlive the program that started it.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) return 2;
    char secret[secret_size] = {};
    std::size_t total = 0;
    while (total < secret_size) {
        const ssize_t got = read(STDIN_FILENO, secret + total, secret_size - total);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    const int nowhere = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nowhere < 0 || dup2(nowhere, STDIN_FILENO) < 0) return 2;
    close(nowhere);
    if (total != secret_size) return 2;
    // The module's code runs from here on: the secret is kept here alone,
    // and the pipe it came on is closed.
    std::string said(secret, secret_size);
    explicit_bzero(secret, sizeof secret);
    std::string error;
    void* module = platform::open_module(argv[2], error);
    said += module != nullptr ? " loaded\n" : " refused\n";
    write_all(STDOUT_FILENO, said);
    // Neither the module's destructors nor its threads run on.
    _exit(0);
}

// A shared object the loader refuses has run no constructor: the program's
// own load gives the loader's word.
std::optional<std::string> refused_in_child(const std::string&) {
    return std::nullopt;
}

}  // namespace gauge_host::probe_platform
