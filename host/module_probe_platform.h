// What the module probe (module_probe.cpp) asks of the system: a secret, a
// child process of this program that loads one module file under a time
// limit, and that child's own side. module_probe_win32.cpp and
// module_probe_posix.cpp give them; the cache, the probes side by side and
// the reading of the child's answer are the probe's, on every system.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace gauge_host::probe_platform {

inline constexpr std::size_t secret_size = 32;

// How a child that was to load a module ended.
struct child_end {
    std::string said;             // the end of what it wrote on its standard output
    std::string not_started;      // why it could not be started; empty when it was
    bool hung = false;            // still loading at the limit, and ended then
    std::string fault;            // the fault or signal that ended it, in words; empty when none did
    unsigned long exit_code = 0;  // otherwise, the code it ended with
};

// What a child that ends itself, and one that does not return, are put
// down to on this system: "exit or _exit from a constructor".
extern const char* const own_ending;
extern const char* const not_returning;

// secret_size hexadecimal digits from the system's random number
// generator, or none when it cannot give them.
std::string draw_secret();

// Starts this program again with the arguments `flag` and `file`, `secret`
// and a newline on its standard input and its standard error pointed
// away, and reads its standard output until it has written its answer
// (answered() says when), it ends, or `limit_ms` has passed. Then ends it,
// and what it started, if it still runs.
child_end load_in_child(const char* flag, const std::filesystem::path& file, const std::string& secret,
                        unsigned limit_ms);

// Whether `said` holds the child's answer line for `secret`.
inline bool answered(const std::string& said, const std::string& secret) {
    return !said.empty() && said.back() == '\n' && said.find(secret + " ") != std::string::npos;
}

// Keeps what a child wrote short: only its last line matters, and the
// module may write without end.
inline void keep_short(std::string& said) {
    if (said.size() > 65536) said.erase(0, said.size() - 256);
}

// In the child, run with `flag` and a module file (argv[2]): reads the
// secret on its standard input, loads the file, writes "SECRET loaded" or
// "SECRET refused", then what the loader said if the system has a word of
// it, and a newline on its standard output, and ends the process at once,
// before anything of the module runs on. Returns an exit status only when
// it cannot (its input was not the secret).
int answer_as_child(int argc, char** argv);

// Why a module that the loader refused in the child, which wrote `word`
// after "refused", is refused here; nothing when this program's own load
// is to give the loader's word (nothing of the module has run then).
std::optional<std::string> refused_in_child(const std::string& word);

}  // namespace gauge_host::probe_platform
