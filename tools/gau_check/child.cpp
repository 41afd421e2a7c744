// The child process of gau-check: runs the checks on one module and writes
// their results for the parent (child.h).
#include "child.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "check.h"
#include "host/module_copies.h"
#include "module_files.h"

namespace gau_check {
namespace {

child_record* shared = nullptr;

// The verdict pipe, its secret, and the standard output the module is given,
// as they were before any code of the module ran.
HANDLE verdict_pipe = nullptr;
std::string secret;
HANDLE module_output = nullptr;

template <std::size_t size>
void put(char (&field)[size], const std::string& text) {
    const std::size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

void write_all(HANDLE to, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        DWORD wrote = 0;
        if (!WriteFile(to, text.data() + at, static_cast<DWORD>(text.size() - at), &wrote, nullptr) ||
            wrote == 0)
            return;
        at += wrote;
    }
}

// One line of the protocol, on the verdict pipe, after the secret; a detail
// keeps to its line. It opens with a line end of its own, so that what a
// module wrote there without one does not run into it.
void send(const std::string& line) {
    std::string text = line;
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    write_all(verdict_pipe, "\n" + secret + " " + text + "\n");
}

// The start of a check, on the module's output, so that the parent can tell
// which check the module wrote in.
void mark_output(const char* check) {
    if (module_output != nullptr) write_all(module_output, "\n" + secret + " " + check + "\n");
}

// A count as people read it: 65,530.
std::string counted(std::size_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// A check's findings, the first few of each level as they are and the rest
// of that level summed up in one more: a module with 65,536 exports gets a
// handful of lines, not one for each.
void send_findings(const std::vector<finding>& findings) {
    std::size_t fails = 0, warns = 0;
    for (const finding& f : findings) {
        const bool fail = f.level == verdict::fail;
        if (++(fail ? fails : warns) <= findings_shown) send((fail ? "finding F " : "finding W ") + f.detail);
    }
    if (fails > findings_shown)
        send("finding F and " + counted(fails - findings_shown) +
             " more failures of this check like those above");
    if (warns > findings_shown)
        send("finding W and " + counted(warns - findings_shown) +
             " more warnings of this check like those above");
}

// The last handler there is, after the module's own and after the guard's
// (which takes the faults of the routines it calls): the fault is kept for
// the parent and the process ends, before any debugger could be started.
// It runs on whatever stack is left, so it writes the record first and asks
// the system about the address only when the stack did not overflow.
LONG WINAPI keep_fault(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    if (shared != nullptr) {
        shared->fault_address = reinterpret_cast<std::uint32_t>(record.ExceptionAddress);
        shared->fault_info_count = record.NumberParameters >= 2 ? 2 : 0;
        if (record.NumberParameters >= 2) {
            shared->fault_info[0] = static_cast<std::uint32_t>(record.ExceptionInformation[0]);
            shared->fault_info[1] = static_cast<std::uint32_t>(record.ExceptionInformation[1]);
        }
        shared->fault_code = record.ExceptionCode;
        HMODULE image = nullptr;
        char path[MAX_PATH];
        if (record.ExceptionCode != EXCEPTION_STACK_OVERFLOW &&
            GetModuleHandleExA(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                static_cast<LPCSTR>(record.ExceptionAddress), &image) &&
            GetModuleFileNameA(image, path, sizeof path) != 0) {
            const char* name = path;
            for (const char* c = path; *c != '\0'; ++c)
                if (*c == '\\' || *c == '/') name = c + 1;
            std::snprintf(shared->fault_where, sizeof shared->fault_where, "%s+0x%lX", name,
                          static_cast<unsigned long>(shared->fault_address - reinterpret_cast<DWORD>(image)));
        }
    }
    TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A group's state goes when the next group begins. The records group's
// holds the module loaded: its release runs the module's entry point again.
void end_group(module_under_check& module, const std::string& group) {
    if (module.scratch == nullptr) return;
    if (group == "records") {
        child::now("records.load", "records.load",
                   "releasing the module after its records were read (FreeLibrary: its TLS callbacks "
                   "and DLL entry point at process detach)");
        const child::loading held;
        module.scratch.reset();
        return;
    }
    module.scratch.reset();
}

// The module's bytes, read in full up to largest_module_bytes; why not, when
// the file cannot be read whole (a limit of the checker's, not the module's).
std::string read_module_file(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read the file: it cannot be opened";
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (bytes.size() + got > largest_module_bytes) {
            in.seekg(0, std::ios::end);
            const auto size = static_cast<std::uint64_t>(in.tellg());
            bytes.clear();
            return too_large(size > largest_module_bytes ? size : largest_module_bytes + 1);
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    if (in.bad()) {
        const std::size_t read = bytes.size();
        bytes.clear();
        return "cannot read the file: reading it failed after " + std::to_string(read) + " bytes";
    }
    return {};
}

int usage() {
    std::fprintf(stderr, "gau-check: --child is gau-check's own, for the process that checks one module\n");
    return 2;
}

}  // namespace

namespace child {

void now(const char* check, const char* hang_check, const std::string& doing) {
    if (shared == nullptr) return;
    put(shared->check, check);
    put(shared->hang_check, hang_check);
    put(shared->doing, doing);
}

loading::loading() {
    if (shared == nullptr) return;
    std::atomic_ref(shared->loading_count).fetch_add(1);
    std::atomic_ref(shared->loading).store(1);
}

loading::~loading() {
    if (shared != nullptr) std::atomic_ref(shared->loading).store(0);
}

void partial(const char* check, bool fail, const std::string& detail) {
    if (shared != nullptr) send(std::string("partial ") + check + (fail ? " F " : " W ") + detail);
}

void own_folder(const std::string& folder) {
    if (shared != nullptr) put(shared->temp_folder, folder);
}

void give_up(const std::string& why) {
    std::fflush(stdout);
    if (shared != nullptr) {
        put(shared->last_words, why);
    } else {
        std::fprintf(stderr, "gau-check: %s; gau-check cannot go on\n", why.c_str());
        std::fflush(stderr);
    }
    TerminateProcess(GetCurrentProcess(), 1);
    for (;;) Sleep(INFINITE);
}

// --child MAPPING [--from CHECK] [--last CHECK] [--ended CHECK]... -- FILE
int main(const std::vector<std::string>& args) {
    if (args.empty()) return usage();
    const std::string& mapping = args[0];
    std::string from, last, file;
    std::set<std::string> ended;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            if (i + 2 != args.size()) return usage();
            file = args[i + 1];
            break;
        }
        if (i + 1 == args.size()) return usage();
        if (arg == "--from")
            from = args[++i];
        else if (arg == "--last")
            last = args[++i];
        else if (arg == "--ended")
            ended.insert(args[++i]);
        else
            return usage();
    }
    char* rest = nullptr;
    const unsigned long handle = std::strtoul(mapping.c_str(), &rest, 10);
    if (file.empty() || mapping.empty() || *rest != '\0') return usage();
    shared = static_cast<child_record*>(
        MapViewOfFile(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)), FILE_MAP_WRITE, 0, 0,
                      sizeof(child_record)));
    if (shared == nullptr || shared->magic != child_record::tag) {
        shared = nullptr;
        return usage();
    }
    verdict_pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(shared->verdict_pipe));
    secret.assign(shared->secret, strnlen(shared->secret, sizeof shared->secret));
    SecureZeroMemory(shared->secret, sizeof shared->secret);
    shared->verdict_pipe = 0;
    module_output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (secret.size() < 16) {
        shared = nullptr;
        return usage();
    }

    // No error dialog, and no debugger: a fault nothing handles ends the process.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(keep_fault);
    // The module file is loaded from a copy of the child's own: the maker's
    // file is not held while the checks run.
    gauge_host::load_modules_from_copies();

    module_under_check module;
    module.path = file;
    module.name = module.path.filename().string();
    module.ended = ended;
    module.unreadable = read_module_file(module.path, module.bytes);
    const char* first_check = all_checks().front().name;
    if (ended.count(first_check) != 0) {
        module.pe.error =
            "reading its headers ended the checker's process (" + std::string(first_check) + ")";
    } else {
        now(first_check, first_check, "reading the module's PE headers");
        module.pe = pe::parse(module.bytes);
    }

    const std::vector<check>& table = all_checks();
    const std::size_t begin = check_index(from) < table.size() ? check_index(from) : 0;
    const std::size_t end = check_index(last) < table.size() ? check_index(last) + 1 : table.size();
    std::string group;
    for (std::size_t i = begin; i < end; ++i) {
        const check& c = table[i];
        if (group_of(c.name) != group) {
            end_group(module, group);
            group = group_of(c.name);
        }
        if (ended.count(c.name) != 0) {
            module.ran.emplace_back(&c, verdict::fail);
            if (i == 0) break;
            continue;
        }
        now(c.name, c.name, std::string("running ") + c.name);
        send(std::string("begin ") + c.name);
        mark_output(c.name);
        report result;
        try {
            c.run(module, result);
        } catch (const std::exception& error) {
            result.fail(std::string("the check itself stopped: ") + error.what());
        }
        module.ran.emplace_back(&c, result.outcome());
        send_findings(result.findings());
        send("done");
        // A file that is not a module at all (the first check reads the
        // headers) has nothing more to check.
        if (i == 0 && result.outcome() == verdict::fail) break;
    }
    end_group(module, group);
    send("end");
    // Nothing of a module that may still be loaded runs at the process's exit.
    gauge_host::module_copies::finish();
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

}  // namespace child

}  // namespace gau_check
