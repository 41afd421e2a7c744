// What the tools need of the process they run in, on Linux and on Windows:
// where the program lies, and a stop asked for from outside.
#pragma once

#include <filesystem>

namespace gauge_process {

// The folder of the running program ("." if it cannot be found).
std::filesystem::path program_dir();

// A stop asked for from outside: SIGINT (Ctrl-C) or SIGTERM; on Windows a
// console's Ctrl-C, Ctrl-Break or close. Call catch_stop_requests() before
// any thread is started (on Linux the signals are then blocked in every
// thread but the one that waits), then wait_for_stop_request() returns once
// one has come.
void catch_stop_requests();
void wait_for_stop_request();
// Whether one has come, without waiting: for work that runs in steps on
// the thread that called catch_stop_requests().
bool stop_was_requested();

// Lines on standard output and standard error end in "\n" alone, in a pipe
// as on a console (the Windows C runtime would write "\r\n"), so that a
// script reads the same lines from the Linux and the Windows build. Call it
// before anything is written.
void plain_line_ends();

}  // namespace gauge_process
