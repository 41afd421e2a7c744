/*
 * Parses a tool's arguments against its option table, builds the help text from that same table,
 * and turns exceptions into one error line and exit status 2. parse hands each value to the
 * option's own callback, and what a callback throws passes through parse unhandled, up to
 * main_wrapper if the tool runs under it.
 */
#include "command_line.h"

#include <exception>
#include <iostream>
#include <new>

#include "number_text.h"
#include "process.h"

namespace gauge_cli {

namespace {

bool is_help(std::string_view arg) {
    return arg == "-h" || arg == "--help";
}

// Whether `arg` is one of the comma-separated spellings in `names`.
bool spelled(std::string_view names, std::string_view arg) {
    while (!names.empty()) {
        const std::size_t comma = names.find(", ");
        // With names "-o, --output", the first pass compares "-o", then removes four characters
        // and compares "--output". With no comma left, substr takes the whole rest.
        if (names.substr(0, comma) == arg) return true;
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 2);
    }
    return false;
}

}  // namespace

bool command::parse(int argc, char** argv) const {
    // A separate pass, so that help wins before any callback has run, even where -h stands as
    // another option's value.
    for (int i = 1; i < argc; ++i)
        if (is_help(argv[i])) return false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const option* found = nullptr;
        // The search does not stop at a match, so the last of two options sharing a spelling is
        // used.
        for (const option& o : options)
            if (spelled(o.names, arg)) found = &o;
        if (found == nullptr) {
            // A lone "-" is passed on as an operand.
            if (arg.size() > 1 && arg[0] == '-')
                throw usage_error("unknown option '" + arg + "' (see --help)");
            if (!operand) throw usage_error("'" + arg + "': this tool takes options alone (see --help)");
            operand(arg);
            continue;
        }
        if (found->value_name.empty()) {
            found->take("");
            continue;
        }
        if (i + 1 >= argc) throw usage_error(arg + " needs an argument (see --help)");
        // The next argument is taken whatever it looks like: "-o -x" gives the value "-x".
        found->take(argv[++i]);
    }
    return true;
}

std::string command::help() const {
    std::string text = head + "Options:\n";
    const std::string indent(help_column, ' ');
    auto add = [&](const std::string& spelling, const std::string& lines) {
        std::string first = "  " + spelling;
        // At least two spaces must separate spelling and help. With column 19, "-o, --output FILE"
        // is 19 characters with its indent, so its help starts on the next line.
        if (first.size() + 2 > help_column) {
            text += first + "\n" + indent;
        } else {
            text += first + std::string(help_column - first.size(), ' ');
        }
        for (const char c : lines) {
            text += c;
            if (c == '\n') text += indent;
        }
        text += '\n';
    };
    for (const option& o : options)
        add(o.value_name.empty() ? o.names : o.names + " " + o.value_name, o.help);
    add("-h, --help", "this text.");
    return text + (tail.empty() ? "" : "\n" + tail);
}

usage_error refused(std::string_view option, std::string_view what, std::string_view text) {
    return usage_error(std::string(option) + " wants " + std::string(what) + ", got '" + std::string(text) +
                       "'");
}

long long whole_number(std::string_view option, std::string_view text, long long low, long long high,
                       std::string_view what) {
    long long value = 0;
    // The digit test comes first, so "+5" and " 5" are refused whatever parse_number would accept.
    if (text.find_first_not_of("0123456789") != std::string_view::npos ||
        !gauge_text::parse_number(text, value) || value < low || value > high)
        throw refused(option, what, text);
    return value;
}

int main_wrapper(const char* program, int argc, char** argv, int (*run)(int, char**)) {
    gauge_process::plain_line_ends();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << program << ": out of memory: this process could not be given what it asked for\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << program << ": " << error.what() << '\n';
        return 2;
    }
}

}  // namespace gauge_cli
