/*
 * Decides whether a module file may be loaded into this process by letting a child process load it
 * first, and remembers the verdicts. probe_refusal() hands its file to probe_modules(), which
 * picks files without a verdict and shares them among threads; probe_in_child() turns what became
 * of a child into a reason or nothing. verdicts_lock guards the shared map and is not held while a
 * child runs. The child is this same program, so its main has to call run_probe_if_asked().
 */
#include "host/module_probe.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "host/module_probe_platform.h"

namespace gauge_host {
namespace {

constexpr const char* probe_flag = "--probe-load";
constexpr unsigned probes_at_once = 8;

std::atomic<bool> probing{false};

// A file as it was probed: a file written anew is probed again.
struct file_state {
    std::filesystem::path file;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    bool operator<(const file_state& other) const {
        return std::tie(file, size, written) < std::tie(other.file, other.size, other.written);
    }
};

std::mutex verdicts_lock;
// A missing key means not probed yet; a key with no string means that the probe found no reason to
// refuse. Entries are not removed, so a rewritten file adds another.
std::map<file_state, std::optional<std::string>> verdicts;

// A file that cannot be read still gets a key: given an error code, file_size() returns the
// largest uintmax_t and last_write_time() the earliest time instead of throwing.
file_state state_of(const std::filesystem::path& file) {
    std::error_code error;
    file_state state{std::filesystem::absolute(file, error), 0, {}};
    if (error) state.file = file;
    state.size = std::filesystem::file_size(file, error);
    state.written = std::filesystem::last_write_time(file, error);
    return state;
}

std::string limit_text() {
    return std::to_string(probe_limit_ms / 1000) + " s";
}

// Loads `file` in a child process of this program. The child reads a secret
// on its standard input before it loads the module, and says how the load
// went on its standard output with the secret; anything else there is the
// module's.
std::optional<std::string> probe_in_child(const std::filesystem::path& file) {
    const std::string not_here = ", so it is not loaded into this one";
    const std::string secret = probe_platform::draw_secret();
    if (secret.empty())
        return "cannot be loaded in a process of its own first (the system gave no random secret)" + not_here;
    const probe_platform::child_end end =
        probe_platform::load_in_child(probe_flag, file, secret, probe_limit_ms);
    if (!end.not_started.empty())
        return "cannot be loaded in a process of its own first (" + end.not_started + ")" + not_here;
    // The answer comes before the ways of ending: a child that has answered is then ended on
    // purpose, so its exit code or signal says nothing about the module.
    if (end.said.find(secret + " loaded\n") != std::string::npos) return std::nullopt;
    const std::string refused = secret + " refused";
    const std::size_t at = end.said.find(refused);
    const std::size_t line_end = at == std::string::npos ? at : end.said.find('\n', at);
    if (line_end != std::string::npos) {
        // With "S refused 126\n", S being the secret, this cuts out " 126" and the next line
        // leaves "126"; a bare "S refused\n" gives an empty word.
        std::string word = end.said.substr(at + refused.size(), line_end - at - refused.size());
        if (!word.empty() && word[0] == ' ') word.erase(0, 1);
        return probe_platform::refused_in_child(word);
    }
    if (end.hung)
        return "loading it did not return within " + limit_text() + " in a process of its own (" +
               probe_platform::not_returning + ")" + not_here;
    if (!end.fault.empty()) return "loading it ended a process of its own on " + end.fault + not_here;
    return "loading it ended a process of its own with exit code " + std::to_string(end.exit_code) + " (" +
           probe_platform::own_ending + ")" + not_here;
}

}  // namespace

void probe_modules_before_loading(bool on) {
    probing = on;
}

bool probing_modules() {
    return probing;
}

void probe_modules(const std::vector<std::filesystem::path>& files) {
    if (!probing) return;
    std::vector<file_state> wanted;
    {
        const std::lock_guard<std::mutex> hold(verdicts_lock);
        for (const std::filesystem::path& file : files) {
            const file_state state = state_of(file);
            // A file listed twice is taken once: two states are the same when neither is less than
            // the other.
            if (verdicts.count(state) == 0 &&
                std::none_of(wanted.begin(), wanted.end(),
                             [&](const file_state& w) { return !(w < state) && !(state < w); }))
                wanted.push_back(state);
        }
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // next++ gives each index to one thread alone, and wanted is only read while the threads
        // run.
        for (std::size_t i; (i = next++) < wanted.size();) {
            std::optional<std::string> verdict = probe_in_child(wanted[i].file);
            const std::lock_guard<std::mutex> hold(verdicts_lock);
            verdicts[wanted[i]] = std::move(verdict);
        }
    };
    std::vector<std::thread> workers;
    // Counts from 1 because the calling thread works too: 20 files start 7 threads, a single file
    // none.
    for (unsigned i = 1; i < std::min<std::size_t>(probes_at_once, wanted.size()); ++i)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();
}

std::optional<std::string> probe_refusal(const std::filesystem::path& file) {
    if (!probing) return std::nullopt;
    probe_modules({file});
    const std::lock_guard<std::mutex> hold(verdicts_lock);
    const auto found = verdicts.find(state_of(file));
    return found == verdicts.end() ? std::nullopt : found->second;
}

std::optional<int> run_probe_if_asked(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], probe_flag) != 0) return std::nullopt;
    return probe_platform::answer_as_child(argc, argv);
}

}  // namespace gauge_host
