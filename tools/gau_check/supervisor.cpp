/*
 * Runs a module's checks in child processes of the same program, so that a crash, hang or early
 * exit in the module costs one child and not the whole run. check_in_child starts one child after
 * another through run_child, which polls the child, feeds what its two pipes deliver into a
 * child_output, and returns an ending that says how it stopped. Lines on the verdict pipe that
 * open with the child's secret become findings; other bytes are counted as the module's own
 * writing. When a child ends early, the check held responsible gets a failure and a new child
 * takes up the remaining checks, until the checks are done, the module's one deadline passes or no
 * further check can be blamed.
 */
#define _CRT_RAND_S
#include "supervisor.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "child.h"
#include "host/child_process_win32.h"
#include "host/module_call.h"
#include "tools/common/process.h"

namespace gau_check {
namespace {

using gauge_host::owned_handle;

// What the module wrote where the checker's process let it, by check: the
// first bytes, and how many in all.
struct written {
    std::string head;
    std::uint64_t total = 0;
};
// The cap holds twice: for what one child's output keeps, and again when the heads of several
// children are joined for the same check.
constexpr std::size_t written_head_bytes = 160;

// What one child sent on its verdict pipe, read line by line (only the
// lines that open with the child's secret are the child's), and what the
// module wrote on its standard output and error, between the child's marks
// of each check's start.
struct child_output {
    // The first check's name is needed up front, because the module can write before the child has
    // set its first mark, and those bytes need a check to belong to.
    explicit child_output(std::string secret_, std::string first_check)
        : secret(std::move(secret_)), output_check(std::move(first_check)) {}

    std::string secret;
    std::string pending;  // an unfinished line
    std::string current;  // the check begun and not done
    std::vector<finding> current_findings;
    std::map<std::string, std::vector<finding>> done;
    // Findings sent ahead of their check's "done" line. They matter only when the child ends
    // early; a check that is done has its full list in done.
    std::map<std::string, std::vector<finding>> partials;
    // Set by the child's "end" line, so it says that the checks were finished, not that the
    // process has gone.
    bool ended = false;

    std::string output_pending;  // module output that may hold the start of a mark
    std::string output_check;    // the check the module's output now belongs to
    std::map<std::string, written> output;

    // Takes bytes in whatever pieces the pipe gives them: only whole lines are judged, and a tail
    // without a newline waits in pending for the next call.
    void feed(const char* data, std::size_t size) {
        pending.append(data, size);
        for (std::size_t newline; (newline = pending.find('\n')) != std::string::npos;) {
            const std::string text = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            // The size test comes first so that the character after the secret exists when it is
            // compared.
            if (text.size() > secret.size() && text.compare(0, secret.size(), secret) == 0 &&
                text[secret.size()] == ' ')
                line(text.substr(secret.size() + 1));
            else if (!text.empty())
                module_wrote(current.empty() ? output_check : current, text + '\n');
        }
        // A line that never ends is the module's too, kept only in part.
        if (pending.size() > 65536) {
            // Without this limit a module that writes no newline would make pending grow for as
            // long as the child runs. The bytes go to the running check, or between checks to the
            // one the output belongs to.
            module_wrote(current.empty() ? output_check : current, pending);
            pending.clear();
        }
    }

    // Keeps the first bytes and counts them all. Two writes of 100 bytes leave a head of 160, the
    // second giving only 60, and a total of 200.
    void module_wrote(const std::string& check, const std::string& bytes) {
        if (bytes.empty()) return;
        written& w = output[check];
        if (w.head.size() < written_head_bytes) w.head += bytes.substr(0, written_head_bytes - w.head.size());
        w.total += bytes.size();
    }

    // Splits the module's stream at the child's marks, each a newline, the secret, a space, the
    // check's name and a newline. With S as the secret, "ab\nS exports\ncd" gives "ab" to the
    // earlier check, makes "exports" the current one and leaves "cd" pending. The mark itself,
    // with its leading newline, is not counted as output.
    void feed_output(const char* data, std::size_t size) {
        output_pending.append(data, size);
        const std::string mark = "\n" + secret + " ";
        for (;;) {
            const std::size_t at = output_pending.find(mark);
            const std::size_t end =
                at == std::string::npos ? at : output_pending.find('\n', at + mark.size());
            // No mark, or one whose name has not fully arrived: both wait for more bytes.
            if (end == std::string::npos) break;
            module_wrote(output_check, output_pending.substr(0, at));
            output_check = output_pending.substr(at + mark.size(), end - at - mark.size());
            output_pending.erase(0, end + 1);
        }
        // What cannot be the start of a mark is the module's now.
        const std::size_t keep = std::min(output_pending.size(), mark.size() + 64);
        // The tail held back is as long as a mark plus 64 characters for the name, so a mark split
        // between two reads is still found whole. The order matters: bytes are handed over before
        // they are erased.
        module_wrote(output_check, output_pending.substr(0, output_pending.size() - keep));
        output_pending.erase(0, output_pending.size() - keep);
    }

    // To be called once the last bytes were read. feed_output holds back a tail each time, and
    // without this call the end of the module's output would be lost.
    void finish_output() {
        module_wrote(output_check, output_pending);
        output_pending.clear();
    }

    // Anything that does not start with F counts as a warning, and text of two characters or fewer
    // gives an empty detail.
    static finding parse_finding(const std::string& text) {
        // "F detail" or "W detail"
        return {text.rfind("F", 0) == 0 ? verdict::fail : verdict::warn,
                text.size() > 2 ? text.substr(2) : ""};
    }

    // Handles one line with the secret already taken off. A "begin" opens a check and drops
    // findings left from one that was never done; "done" files them under its name, and is ignored
    // when no check is open. Unknown lines are ignored.
    void line(const std::string& text) {
        if (text.rfind("begin ", 0) == 0) {
            current = text.substr(6);
            current_findings.clear();
        } else if (text.rfind("finding ", 0) == 0) {
            current_findings.push_back(parse_finding(text.substr(8)));
        } else if (text == "done" && !current.empty()) {
            done[current] = std::move(current_findings);
            current_findings.clear();
            current.clear();
        } else if (text.rfind("partial ", 0) == 0) {
            // For "partial exports F bad" the search from position 8 finds the space at 15, so the
            // name is "exports" and "F bad" is parsed as the finding. A line without that space is
            // dropped.
            const std::size_t space = text.find(' ', 8);
            if (space != std::string::npos)
                partials[text.substr(8, space - 8)].push_back(parse_finding(text.substr(space + 1)));
        } else if (text == "end") {
            ended = true;
        }
    }
};

// What the module wrote, as a warning of the check it wrote in.
std::string written_finding(const written& w) {
    // Control bytes and those from 0x7F up are shown as '?', so the finding stays on one line of
    // plain ASCII. Bytes are read as unsigned, or those above 0x7F would be negative where char is
    // signed.
    std::string shown;
    for (const unsigned char c : w.head) {
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c < 0x20 || c >= 0x7F)
            shown += '?';
        else
            shown += static_cast<char>(c);
    }
    return "the module wrote " + std::to_string(w.total) + (w.total == 1 ? " byte" : " bytes") +
           " to the standard output or error of the checker's process (a gauge has no console; this is not "
           "the checker's verdict): \"" +
           shown + (w.total > w.head.size() ? "...\"" : "\"");
}

using gauge_host::draw_secret;

// The side decides the parser: the output pipe is cut at marks, the verdict pipe at lines that
// carry the secret.
void drain(HANDLE pipe, child_output& output, bool module_side) {
    gauge_host::drain_pipe(pipe, [&](const char* bytes, DWORD count) {
        if (module_side)
            output.feed_output(bytes, count);
        else
            output.feed(bytes, count);
    });
}

// How a child ended.
struct ending {
    // The polling loop sets loader_hang, time_limit and stopped itself when it kills the child.
    // fault, exited and gave_up are worked out afterwards from the record and the exit code.
    enum kind {
        finished,
        not_started,
        fault,
        exited,
        gave_up,
        loader_hang,
        time_limit,
        stopped
    } how = finished;
    DWORD exit_code = 0;
    // The Windows error, filled in only for not_started.
    DWORD start_error = 0;
    child_record record{};
};

// Runs one child from check number `from`, which must be a valid index, to the check named `last`,
// and returns once it has ended. The deadline is a GetTickCount64 time, not a duration. What the
// child sent is left in output, which must be new for each child since it holds that child's
// secret.
ending run_child(const std::string& path, std::size_t from, const std::string& last,
                 const std::set<std::string>& ended, ULONGLONG deadline, child_output& output) {
    ending result;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // An unnamed mapping: the child can reach it only by inheriting the handle, whose value it
    // gets on its command line.
    owned_handle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0,
                                            sizeof(child_record), nullptr));
    auto* record = mapping.get() == nullptr
                       ? nullptr
                       : static_cast<child_record*>(
                             MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(child_record)));
    owned_handle verdict_read, verdict_write, output_read, output_write;
    // Without a secret the child's lines could not be told from the module's, so no child is
    // started.
    if (record == nullptr || output.secret.empty() ||
        !CreatePipe(verdict_read.out(), verdict_write.out(), &inherited, 0) ||
        !CreatePipe(output_read.out(), output_write.out(), &inherited, 0)) {
        result.how = ending::not_started;
        result.start_error = GetLastError();
        if (record != nullptr) UnmapViewOfFile(record);
        return result;
    }
    // Zeroes mean "not set": the tests below read an empty last_words and a zero fault_code as
    // nothing reported.
    std::memset(record, 0, sizeof *record);
    record->magic = child_record::tag;
    // Windows handles carry only 32 significant bits, so the value survives the narrowing. The
    // child inherits the handle under the same value.
    record->verdict_pipe = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(verdict_write.get()));
    // One byte less than the field is copied at most, so the zeroed record keeps the secret
    // terminated.
    std::memcpy(record->secret, output.secret.data(),
                std::min(output.secret.size(), sizeof record->secret - 1));
    // The pipes were created with both ends inheritable. The read ends belong to this side alone
    // and are taken out before the child starts.
    SetHandleInformation(verdict_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_read.get(), HANDLE_FLAG_INHERIT, 0);
    owned_handle nul(CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr));

    const std::string exe = gauge_host::own_program_path<char>();
    std::string command =
        gauge_host::quoted_argument(exe) + " --child " +
        std::to_string(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(mapping.get())));
    command += " --from " + std::string(all_checks()[from].name) + " --last " + last;
    // Names the checks that already brought a child down, so that the new child knows of them.
    for (const std::string& name : ended) command += " --ended " + name;
    command += " -- " + gauge_host::quoted_argument(path);

    // Its standard output and error are the module's; the verdict has a pipe of its own.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.get();
    startup.hStdOutput = output_write.get();
    startup.hStdError = output_write.get();
    PROCESS_INFORMATION process{};
    // CreateProcessA takes the command line as a writable buffer, hence the copy with its own
    // terminator.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    // Handle inheritance has to be on, or the handle values given for the mapping and the pipes
    // would mean nothing in the child.
    const BOOL started = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
    // Read at once, since closing the handles below may change the last error.
    const DWORD start_error = GetLastError();
    // The child has its own copies now. Keeping these write ends open would keep the pipes from
    // ever reporting their end.
    verdict_write.close();
    output_write.close();
    nul.close();
    if (!started) {
        result.how = ending::not_started;
        result.start_error = start_error;
        UnmapViewOfFile(record);
        return result;
    }
    CloseHandle(process.hThread);
    owned_handle child(process.hProcess);

    const auto drain_both = [&] {
        drain(output_read.get(), output, true);
        drain(verdict_read.get(), output, false);
    };
    std::uint32_t loading_count = 0;
    ULONGLONG loading_seen = GetTickCount64();
    for (;;) {
        // The short wait paces the loop. The pipes are emptied on each turn because a child that
        // fills one would block in its write and look like a hang.
        const DWORD waited = WaitForSingleObject(child.get(), 10);
        drain_both();
        if (waited == WAIT_OBJECT_0) break;
        if (output.ended) {
            // It ends itself right after its last line.
            if (WaitForSingleObject(child.get(), 2000) != WAIT_OBJECT_0) TerminateProcess(child.get(), 1);
            break;
        }
        // The loader's time is counted here, from when this side first saw
        // it begin: the module can write the record as well as the child.
        const bool loading = std::atomic_ref(record->loading).load() != 0;
        const std::uint32_t count = std::atomic_ref(record->loading_count).load();
        // A changed count means a new load began, even if loading was set at both looks, so the
        // clock starts again. Two loads that each stay under the limit are thus not added up into
        // one hang.
        if (!loading || count != loading_count) {
            loading_count = count;
            loading_seen = GetTickCount64();
        }
        if (loading && GetTickCount64() - loading_seen > loading_limit_ms) {
            result.how = ending::loader_hang;
            TerminateProcess(child.get(), 1);
            break;
        }
        if (GetTickCount64() >= deadline) {
            result.how = ending::time_limit;
            TerminateProcess(child.get(), 1);
            break;
        }
        // Ended as at a time limit: its copies are removed below.
        if (gauge_process::stop_was_requested()) {
            result.how = ending::stopped;
            TerminateProcess(child.get(), 1);
            break;
        }
    }
    // TerminateProcess returns before the process is gone; the exit code and the last pipe bytes
    // are settled only after this wait.
    WaitForSingleObject(child.get(), 5000);
    // Bytes written since the last turn are still in the pipes. They must be read before
    // finish_output gives up the held tail, and before output.ended is judged below.
    drain_both();
    output.finish_output();
    GetExitCodeProcess(child.get(), &result.exit_code);
    // Copied because the view is unmapped next; the cleaning below works on the copy.
    result.record = *record;
    UnmapViewOfFile(record);
    // The module could write the record as well as the child: what it
    // holds describes, and keeps to its line.
    child_record& r = result.record;
    for (const auto& [field, size] : {std::pair{r.doing, sizeof r.doing},
                                      {r.check, sizeof r.check},
                                      {r.hang_check, sizeof r.hang_check},
                                      {r.fault_where, sizeof r.fault_where},
                                      {r.last_words, sizeof r.last_words},
                                      {r.temp_folder, sizeof r.temp_folder}}) {
        // The terminator is forced first, so that the walk over the text cannot leave the field.
        // Control characters become spaces, which keeps line breaks out of the findings.
        field[size - 1] = '\0';
        for (char* c = field; *c != '\0'; ++c)
            if (static_cast<unsigned char>(*c) < 0x20) *c = ' ';
    }
    if (result.record.temp_folder[0] != '\0') {
        std::error_code error;
        std::filesystem::remove_all(result.record.temp_folder, error);
    }
    // The order ranks the evidence. An "end" line wins even over a kill by this side, since the
    // checks were complete; then comes the reason the loop set; then the child's last words; then
    // a recorded fault, which counts only if the exit code matches it. A fault that was handled,
    // followed by a plain exit, is therefore reported as exited.
    if (output.ended)
        result.how = ending::finished;
    else if (result.how != ending::finished) {
    } else if (result.record.last_words[0] != '\0')
        result.how = ending::gave_up;
    else if (result.record.fault_code != 0 && result.record.fault_code == result.exit_code)
        result.how = ending::fault;  // the child's last handler ends it with the exception's code
    else
        result.how = ending::exited;
    return result;
}

// The finding for a child that ended before its checks did.
std::string what_happened(const ending& e, unsigned time_limit_s) {
    // Turns an ending into the text of a failure. Most endings open with what the child said it
    // was doing, or with "before it ran a check" if it had said nothing.
    const child_record& r = e.record;
    const std::string doing = r.doing[0] != '\0' ? r.doing : "before it ran a check";
    switch (e.how) {
        case ending::fault:
            return doing + ": the checker's process ended on " +
                   gauge_host::describe_exception(r.fault_code, r.fault_info, r.fault_info_count) + " at " +
                   (r.fault_where[0] != '\0' ? std::string(r.fault_where) : hex(r.fault_address)) +
                   ", which nothing handled";
        case ending::exited:
            // Status codes of error severity start with 0xC: 0xC0000005, an access violation,
            // masks to 0xC0000000 and is described as an exception, while an exit code of 1 is
            // reported as a deliberate exit.
            if ((e.exit_code & 0xF0000000u) == 0xC0000000u)
                return doing + ": the checker's process ended on " +
                       gauge_host::describe_exception(e.exit_code, nullptr, 0) + ", which nothing handled";
            return doing + ": the checker's process was ended from inside, not by a fault, with exit code " +
                   std::to_string(e.exit_code) + " (ExitProcess or TerminateProcess)";
        case ending::gave_up: return std::string(r.last_words) + "; the checker's process was ended";
        case ending::loader_hang:
            return doing + ": the loader did not return within " + std::to_string(loading_limit_ms / 1000) +
                   " s (an entry point or TLS callback that does not return?); the checker's process was "
                   "ended";
        case ending::time_limit:
            return doing + ": the module's checks did not finish within its time limit of " +
                   std::to_string(time_limit_s) + " s (--time-limit); the checker's process was ended";
        case ending::not_started:
            return "the checker could not start a process to check the module in (error " +
                   std::to_string(e.start_error) + ")";
        case ending::stopped: return doing + ": stopped from outside";
        case ending::finished: break;
    }
    return doing;
}

}  // namespace

// To be called before the first child is started. Children are created with handle inheritance on,
// so this process's own console or redirected files would otherwise be passed along, into the
// process where the module runs.
void keep_standard_handles_from_children() {
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE h = GetStdHandle(which);
        if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
}

// Gives the findings for one module, by check name. Throws checks_stopped when a stop was
// requested, and the results gathered so far are then dropped.
checked_module check_in_child(const std::string& path, const supervision& how) {
    checked_module out{path, {}};
    const std::vector<check>& table = all_checks();
    // A name that is not in the table means all checks to the end.
    const std::size_t last = check_index(how.last) < table.size() ? check_index(how.last) : table.size() - 1;
    // One deadline for the whole module, shared by its children: a restart does not buy more time.
    const ULONGLONG deadline = GetTickCount64() + 1000ull * how.time_limit_s;
    std::map<std::string, std::vector<finding>> carried;  // partial findings of children that ended
    std::set<std::string> ended;                          // checks whose run ended a child
    std::map<std::string, written> module_output;         // what the module wrote, by check
    std::size_t from = 0;
    std::string stopped;  // why the checks from `from` on are not run
    // Each turn that goes on adds a new name to ended, so there are at most as many children as
    // checks in the table, even when `from` does not move.
    while (from <= last) {
        if (GetTickCount64() >= deadline) {
            stopped = "the module's time limit of " + std::to_string(how.time_limit_s) + " s was spent";
            break;
        }
        // Each child gets a new secret and a new parser, so nothing from an earlier child can be
        // taken for its verdict.
        child_output output(draw_secret(), table[from].name);
        const ending e = run_child(path, from, table[last].name, ended, deadline, output);
        if (e.how == ending::stopped) throw checks_stopped("stopped while " + path + " was checked");
        for (const auto& [name, w] : output.output) {
            // The name was read from the module's own output stream, so one that is not in the
            // table is booked on the check this child began with.
            written& all = module_output[check_index(name) < table.size() ? name : table[from].name];
            // The inner min keeps the subtraction from going below zero. With 100 bytes already
            // held, at most 60 more are added.
            all.head += w.head.substr(0, written_head_bytes - std::min(written_head_bytes, all.head.size()));
            all.total += w.total;
        }
        for (auto& [name, findings] : output.done) {
            std::vector<finding>& result = out.results[name];
            // Findings carried over from earlier children come first, then this child's. Erasing
            // them afterwards keeps them from being used twice.
            result = carried[name];
            result.insert(result.end(), findings.begin(), findings.end());
            carried.erase(name);
        }
        if (e.how == ending::finished) break;

        // The child ended early: what it found in a shared run is kept, the
        // check it was running fails, and the next child goes on after it.
        for (auto& [name, findings] : output.partials)
            if (output.done.count(name) == 0)
                carried[name].insert(carried[name].end(), findings.begin(), findings.end());
        // Where the next child starts: at the check that was open, or else just past the furthest
        // one done. With checks 0, 1 and 2 done and none open, that is 3. The map is sorted by
        // name, not by table order, so the largest index is sought.
        std::size_t unfinished = from;
        if (!output.current.empty()) {
            unfinished = check_index(output.current);
        } else {
            for (const auto& [name, findings] : output.done)
                if (check_index(name) + 1 > unfinished) unfinished = check_index(name) + 1;
        }
        const bool hang =
            e.how == ending::gave_up || e.how == ending::loader_hang || e.how == ending::time_limit;
        // The record names the check to blame, in one field for hangs and another for other
        // endings. If that name is unknown or was blamed before, the blame falls on the unfinished
        // check.
        std::string failed = hang ? e.record.hang_check : e.record.check;
        if (check_index(failed) >= table.size() || ended.count(failed) != 0)
            failed = unfinished <= last ? table[unfinished].name : "";
        // No check is left to blame, or the same one would be blamed twice. Going on could repeat
        // the same ending without end.
        if (failed.empty() || ended.count(failed) != 0) {
            stopped = "the checker's process for the module ended again before this check";
            break;
        }
        // A check that was already done keeps its findings and gets the failure on top; otherwise
        // it starts from what was carried.
        if (out.results.count(failed) == 0) out.results[failed] = carried[failed];
        carried.erase(failed);
        out.results[failed].push_back({verdict::fail, what_happened(e, how.time_limit_s)});
        ended.insert(failed);
        // After a time limit the next turn finds the deadline passed and stops there, so the
        // blamed check has its failure and the rest are marked as not run.
        from = unfinished;
    }
    // Checks without a result get a warning with the reason, after any findings carried for them,
    // so that none is left out silently.
    if (!stopped.empty())
        for (std::size_t i = from; i <= last; ++i)
            if (out.results.count(table[i].name) == 0) {
                std::vector<finding>& result = out.results[table[i].name];
                result = carried[table[i].name];
                result.push_back({verdict::warn, "not run: " + stopped});
            }
    // Comes last on purpose: the [] creates missing entries, and an entry made earlier would hide
    // a check from the "not run" pass above.
    for (const auto& [name, w] : module_output)
        out.results[name].push_back({verdict::warn, written_finding(w)});
    return out;
}

}  // namespace gau_check
