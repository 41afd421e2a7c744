/*
 * Runs gau-check on modules one at a time on a worker thread and turns its exit status and output
 * into a verdict. check() queues a request and wakes the thread; run() takes the oldest, has
 * run_checker() start the child process and collect what it writes, and hands the result of
 * verdict_of() to the callback. The queue and the stopping flag are shared between threads and
 * guarded by one mutex, which is released while the child runs and while the callback is called.
 * stop() sets the flag, which the worker looks at between polls of the child, and then joins the
 * thread.
 */
#ifdef _WIN32
#define _CRT_RAND_S  // before the first C library header, for host/child_process_win32.h
#endif
#include "module_check.h"

#include <chrono>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "host/child_process_win32.h"
#endif

namespace gauge_panel {
namespace {

namespace fs = std::filesystem;

// The FAIL lines a verdict keeps; the closing line counts them all.
constexpr std::size_t kept_fail_lines = 5;

// Splits at '\n', drops a trailing '\r' and skips empty lines: "a\r\n\r\nb" gives "a" and "b". A
// last line without a line break still counts, so the back of the list is the checker's closing
// line.
std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

#ifdef _WIN32
// How long one run of the checker may take before it is ended: gau-check
// bounds each module's routines itself, this the whole run.
constexpr ULONGLONG run_limit_ms = 300'000;

// The command line of an argument vector, for CreateProcessW: no shell reads it.
std::wstring command_line(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (const std::wstring& argument : arguments)
        line += (line.empty() ? L"" : L" ") + gauge_host::quoted_argument(argument);
    return line;
}

void drain(HANDLE pipe, std::string& output) {
    gauge_host::drain_pipe(pipe, [&](const char* bytes, DWORD count) { output.append(bytes, count); });
}
#endif

// The same words go to the tag and to the whole text, since there is no checker output to tell
// apart.
module_verdict not_checked(const std::string& why) {
    return {.state = module_verdict::kind::unchecked,
            .summary = "not checked: " + why,
            .text = "not checked: " + why};
}

}  // namespace

const char* verdict_name(module_verdict::kind state) {
    switch (state) {
        case module_verdict::kind::checking: return "checking";
        case module_verdict::kind::passed: return "passed";
        case module_verdict::kind::failed: return "failed";
        case module_verdict::kind::unchecked: return "unchecked";
    }
    return "unchecked";
}

// Only status 1 is read for FAIL lines. Any other nonzero status becomes an unchecked verdict that
// carries the status and the last line written, so a checker that broke down is not taken for a
// module that failed.
module_verdict verdict_of(int exit_status, const std::string& output, const std::string& module) {
    const std::vector<std::string> lines = lines_of(output);
    const std::string closing = lines.empty() ? "" : lines.back();
    if (exit_status == 0)
        return {.state = module_verdict::kind::passed,
                .summary = "gau-check passed",
                .text = closing.empty() ? "gau-check passed" : "gau-check passed: " + closing};
    if (exit_status != 1)
        return not_checked("gau-check ended with exit status " + std::to_string(exit_status) +
                           (closing.empty() ? "" : ": " + closing));
    // A FAIL line names the module as it was given: the tag needs it not.
    const std::string named = "FAIL " + module + " ";
    // With the module "pfd.gau", "FAIL pfd.gau zone 2" is shortened to "FAIL zone 2"; a FAIL line
    // that names something else is kept whole.
    std::vector<std::string> fails;
    for (const std::string& line : lines)
        if (line.rfind("FAIL ", 0) == 0)
            fails.push_back(line.rfind(named, 0) == 0 ? "FAIL " + line.substr(named.size()) : line);
    module_verdict verdict{.state = module_verdict::kind::failed,
                           .summary = fails.empty() ? "gau-check failed" : fails.front()};
    // Seven FAIL lines give the first five, then "and 2 FAIL lines more", then the closing line.
    for (std::size_t i = 0; i < fails.size() && i < kept_fail_lines; ++i) verdict.text += fails[i] + "\n";
    if (fails.size() > kept_fail_lines)
        verdict.text += "and " + std::to_string(fails.size() - kept_fail_lines) + " FAIL lines more\n";
    verdict.text += closing.empty() ? "gau-check failed" : closing;
    return verdict;
}

// The thread starts in the initializer list and uses the other members at once, so thread_ has to
// stay the last member declared.
module_checker::module_checker(fs::path checker, on_verdict done)
    : checker_(std::move(checker)), done_(std::move(done)), thread_([this] { run(); }) {}

module_checker::~module_checker() {
    stop();
}

void module_checker::check(const fs::path& module, std::uint64_t serial) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // The newer request goes to the back of the queue with its own serial. A check of the same
        // module that already runs is not touched and still reports under its old serial.
        std::erase_if(waiting_, [&](const request& r) { return r.module == module; });
        waiting_.push_back({module, serial});
    }
    wake_.notify_all();
}

// May be called again, as the destructor does after an explicit stop: the second call finds
// nothing to join. It must not be called from the verdict callback, which runs on the very thread
// that is joined here.
void module_checker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void module_checker::run() {
    for (;;) {
        request next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        const module_verdict verdict = run_checker(next.module);
        {
            // The flag is read again because a stop may have come during the run; that run's
            // verdict is dropped. A callback already under way is waited for by the join in
            // stop().
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        done_(next.module, next.serial, verdict);
    }
}

#ifdef _WIN32
module_verdict module_checker::run_checker(const fs::path& module) {
    const auto failed_to_start = [&](DWORD error) {
        return not_checked(checker_.filename().string() + " could not be started (system error " +
                           std::to_string(error) + ")");
    };
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output_read = nullptr, output_write = nullptr;
    if (!CreatePipe(&output_read, &output_write, &inherited, 0)) return failed_to_start(GetLastError());
    // The child inherits handles, but the reading end is the panel's alone.
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             OPEN_EXISTING, 0, nullptr);
    // The checker and the process it checks in go together when it is ended.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    std::wstring line = command_line({checker_.wstring(), module.wstring()});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = output_write;
    startup.hStdError = output_write;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(checker_.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    // Taken before the CloseHandle calls below, which could overwrite the thread's last error.
    const DWORD start_error = GetLastError();
    CloseHandle(output_write);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) {
        CloseHandle(output_read);
        if (job != nullptr) CloseHandle(job);
        return failed_to_start(start_error);
    }
    // The child is still suspended here, so it cannot start a process of its own outside the job.
    // If it cannot be assigned, the check goes on without a job and a forced end reaches the child
    // only.
    if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    std::string output;
    const ULONGLONG deadline = GetTickCount64() + run_limit_ms;
    std::optional<module_verdict> ended;
    // Each turn waits up to 50 ms and then empties the pipe: a child that filled it would block on
    // writing and never end. The same turn notices a stop or the deadline.
    for (;;) {
        const DWORD waited = WaitForSingleObject(process.hProcess, 50);
        drain(output_read, output);
        if (waited == WAIT_OBJECT_0) break;
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            stopping = stopping_;
        }
        if (stopping || GetTickCount64() >= deadline) {
            if (job != nullptr) TerminateJobObject(job, 1);
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, 5000);
            // After a stop this text is never shown, since run() drops the verdict.
            ended = not_checked("gau-check did not end within " + std::to_string(run_limit_ms / 1000) + " s");
            break;
        }
    }
    drain(output_read, output);
    // Stays 2 if the exit code cannot be read, which verdict_of() reports as not checked.
    DWORD status = 2;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(output_read);
    if (job != nullptr) CloseHandle(job);
    if (ended) return *ended;
    // When the path has no form in that code page, the name stays empty and the FAIL lines are
    // kept whole.
    std::string named;  // as the checker's FAIL lines name it, in the system's code page
    try {
        named = module.string();
    } catch (const std::exception&) {
    }
    return verdict_of(static_cast<int>(status), output, named);
}
#else
// The Linux panel runs Linux modules, which gau-check (a checker of Windows
// modules) cannot check: its command line refuses --check-on-reload.
module_verdict module_checker::run_checker(const fs::path&) {
    return not_checked("gau-check checks Windows modules (.gau)");
}
#endif

}  // namespace gauge_panel
