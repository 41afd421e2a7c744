// Modules loaded once in a child process first: once a program has called
// probe_modules_before_loading(), gauge_module::load first loads each
// module file in a child process of the same program (run with
// --probe-load, which run_probe_if_asked() answers in main), under the
// loader's time limit. A module whose loading ends that child (ExitProcess
// or TerminateProcess from a DLL's entry point or TLS callback, exit or a
// signal from a shared object's constructor), faults it or does not return
// (a loop, a wait on itself) is refused with the reason, and never loaded
// into the program. Each file is probed once while it stays the same (its
// size and time of writing). What this asks of the system is in
// module_probe_platform.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gauge_host {

inline constexpr unsigned probe_limit_ms = 5000;

void probe_modules_before_loading(bool on = true);
bool probing_modules();

// Probes those of `files` not probed yet, side by side.
void probe_modules(const std::vector<std::filesystem::path>& files);
// Why loading `file` into this process is refused (probing it first, if it
// has not been); nothing when it may be loaded, or when probing is off.
std::optional<std::string> probe_refusal(const std::filesystem::path& file);

// In a program's main, before anything else: the exit status of the child
// when the command line is the probe's, nothing otherwise.
std::optional<int> run_probe_if_asked(int argc, char** argv);

}  // namespace gauge_host
