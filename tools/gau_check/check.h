// The checks of gau-check and what they share.
//
// A check is a named function with one line on what it proves. It looks at one
// module (a module_under_check) and reports findings through its report: no
// finding is a pass; any fail() makes the check fail; warn() alone makes it a
// warning. Each finding says what was found and where (record, field, byte
// position, element index), in a line of its own.
//
// Checks come in groups, and one table (check_table.cpp) lists the groups in
// the order they run. A group lives in source files of its own and offers its
// checks as an array:
//
//     // my_checks.cpp
//     namespace gau_check {
//     namespace {
//     void tidy(module_under_check& module, report& out) { ... out.fail("..."); }
//     constexpr check my_checks[] = {
//         {"mine.tidy", "the module is tidy", tidy},
//     };
//     }  // namespace
//     std::span<const check> mine_group() { return my_checks; }
//     }  // namespace gau_check
//
// then declares `std::span<const check> mine_group();` below and adds it to
// the table, and lists its source files in tools/gau_check/CMakeLists.txt.
// Names are `group.name`; the runner, --list and the README all read the table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "pe_image.h"

namespace gau_check {

enum class verdict { pass, warn, fail };

struct finding {
    verdict level;
    std::string detail;
};

class report {
public:
    void fail(std::string detail) {
        findings_.push_back({verdict::fail, std::move(detail)});
    }
    void warn(std::string detail) {
        findings_.push_back({verdict::warn, std::move(detail)});
    }
    // A check that cannot run safely on this module says why, as a warning
    // "not run: <why>".
    void not_run(const std::string& why) {
        warn("not run: " + why);
    }

    const std::vector<finding>& findings() const {
        return findings_;
    }
    verdict outcome() const;

private:
    std::vector<finding> findings_;
};

// What the records group learnt about the loaded module, kept for the groups
// after it (the module itself is unloaded again when the records group ends).
struct records_state {
    bool read = false;            // the records group ran on this module
    bool sound = false;           // every records check passed: the module may be run
    std::string unsound_because;  // the first thing found wrong, for "not run: ..."
};

// One module file, as the checks see it. The runner reads the file and parses
// its PE headers once; the records group loads it as the host does.
struct module_under_check {
    std::filesystem::path path;
    std::string name;  // the file name, as reports show it
    std::vector<std::uint8_t> bytes;
    std::string unreadable;  // why the checker could not read the file whole; empty when it could
    pe::parse_result pe;

    records_state records;

    // Checks whose run ended an earlier process checking this module (each
    // module is checked in a process of its own, and another one goes on
    // after such a check): they are not run again, and count as failed.
    std::set<std::string> ended;

    // The checks run on this module so far, with their outcomes.
    std::vector<std::pair<const struct check*, verdict>> ran;

    // Whatever a group keeps between its checks (the records group: the
    // loaded module). The runner drops it when the next group begins, and
    // after the module's last check.
    struct group_state {
        virtual ~group_state() = default;
    };
    std::unique_ptr<group_state> scratch;
};

using check_fn = void (*)(module_under_check& module, report& out);

struct check {
    const char* name;     // group.name
    const char* purpose;  // one line: what a pass proves
    check_fn run;
};

// The groups, in the order they run.
std::span<const check> file_group();
std::span<const check> records_group();
std::span<const check> lifecycle_group();

// Why the host would not take the file as a gauge module at all (not a PE32
// i386 DLL, or without the ImportTable or Linkage export); empty when it would.
// Groups after the file group run nothing on such a file.
std::string not_a_gauge_module(const module_under_check& module);

// The records group's verdict on the module, reading the records now (all
// records checks, silently) unless they were read already. A group that runs
// the module's code asks for it before it runs anything, and runs only what
// `sound` allows.
const records_state& records_verdict(module_under_check& module);

// Every check of every group, in running order.
const std::vector<check>& all_checks();
// A check's place in that order, or all_checks().size() for no check of that name.
std::size_t check_index(const std::string& name);
// "records" for "records.load".
std::string group_of(const char* name);
// Whether `only` (check and group names; empty: every check) names this check.
bool selected(const check& c, const std::vector<std::string>& only);

// "0x1A2B", for byte positions and values in findings.
std::string hex(std::uint32_t value);

}  // namespace gau_check
