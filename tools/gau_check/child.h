// Each module is checked in a process of its own: gau-check starts itself
// again with the hidden option --child for each module, and whatever the
// module does to that process (a fault in the loader, an entry point or a
// routine that never returns, a stack overflow, a wait in the system that
// cannot be stopped, ExitProcess) ends only that child. The parent
// (supervisor.h) reads the results from a pipe of their own, the verdict
// pipe, whose handle the child finds in the record the two share (not on its
// command line, and not among its standard handles), one line each, every
// line opening with a secret the parent drew for this child alone (and that
// the child takes out of the record before any code of the module runs):
//
//     begin CHECK              a check starts
//     finding F|W DETAIL       one of its findings, a fail or a warning
//     done                     it ended; a check without findings passed
//     partial CHECK F|W DETAIL a finding of a run that several checks share
//                              (the lifecycle run), sent when it is found;
//                              the check's own findings replace it
//     end                      every check asked for has run
//
// and, when the child ends any other way, reads what it was doing in a
// record the two share (child_record), to report a FAIL on the check that
// was running. A child that ends without its "end" has not finished,
// whatever its exit code. The child's standard output and error are another
// pipe, the module's: what the module writes there (or on the verdict pipe
// without the secret) is shown as the module's output, by check, the child
// marking there the start of each check with a line of the secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gau_check {

// The record a child shares with its parent: an inheritable file mapping,
// whose handle the child gets on its command line. The child writes it; the
// parent reads it once the child has ended, but for the two loading fields,
// which it watches while the child runs.
struct child_record {
    static constexpr std::uint32_t tag = 0x6B636367;  // "gcck"
    std::uint32_t magic;

    // What the child is doing, written before each step.
    char check[40];               // the check that fails if the process crashes or ends now
    char hang_check[40];          // the check that fails if it stops making progress now
    char doing[768];              // the step, for that finding: "loading the module (...)"
    std::uint32_t loading;        // nonzero while the loader holds the module (atomic)
    std::uint32_t loading_count;  // how many times the loader began holding it (atomic)

    // How the child ended, when it ended itself: a processor exception that
    // nothing handled, or its last words on a routine it cannot stop.
    std::uint32_t fault_code;
    std::uint32_t fault_address;
    std::uint32_t fault_info[2];  // an access violation's kind and address
    std::uint32_t fault_info_count;
    char fault_where[320];  // the address as "module+0x1234", when the child could tell
    char last_words[1024];

    char temp_folder[520];  // a folder of the child's, removed by the parent if still there

    // The verdict pipe's handle and the secret that opens each of its lines,
    // which the child clears from here once it has read them.
    std::uint32_t verdict_pipe;
    char secret[33];
};

// The loader may take this long over a module (its TLS callbacks and entry
// point included) before the parent ends the child.
inline constexpr unsigned loading_limit_ms = 5000;

// The findings of one level a check reports one by one; the rest are summed
// up in one more ("and 65,530 more warnings of this check like those above").
inline constexpr std::size_t findings_shown = 10;

// The largest file gau-check reads as a module: far more than any gauge
// module needs, and less than the checking process can hold.
inline constexpr std::uint64_t largest_module_bytes = 256ull << 20;

// A module's time limit: all its checks, whatever number of processes they take.
inline constexpr unsigned default_time_limit_s = 30;

// The child's side. Outside a child (no record mapped) each call does nothing
// but give_up, which still ends the process.
namespace child {

// The check that a crash or an end of the process now fails, the one that a
// hang now fails, and what the checker is doing, as a finding says it.
void now(const char* check, const char* hang_check, const std::string& doing);

// While one lives, the loader holds the module: the parent ends a child
// whose loader does not return within loading_limit_ms.
class loading {
public:
    loading();
    ~loading();
    loading(const loading&) = delete;
    loading& operator=(const loading&) = delete;
};

// A finding of a shared run, sent to the parent as soon as it is found.
void partial(const char* check, bool fail, const std::string& detail);

// A folder of the child's own, for the parent to remove if the child ends
// before it could.
void own_folder(const std::string& folder);

// Last words on a routine that cannot be stopped: kept for the parent, and
// the process ends.
[[noreturn]] void give_up(const std::string& why);

// The child's program: `args` are the arguments after --child.
int main(const std::vector<std::string>& args);

}  // namespace child

}  // namespace gau_check
