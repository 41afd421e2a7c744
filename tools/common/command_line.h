// The tools' command lines, read one way: each tool states its options in
// one table, from which both the parser and the "Options:" part of --help
// come; a bad command line is one line on standard error and exit status 2,
// through the same main wrapper in every tool.
//
//     gauge_cli::command cli{.head = "Usage:\n  tool [-o FILE] INPUT\n\n"};
//     cli.options = {{"-o, --output", "FILE", "the file to write.", [&](const std::string& v) { out = v; }}};
//     cli.operand = [&](const std::string& v) { inputs.push_back(v); };
//     if (!cli.parse(argc, argv)) { std::cout << cli.help(); return 0; }
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gauge_cli {

// A command line that the tool refuses: the one line it prints.
class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct option {
    // The spellings, shortest first, separated by ", ": "-o, --output".
    std::string names;
    // What the option's value stands for ("FILE"); empty for a switch, which
    // takes no value.
    std::string value_name;
    // Its lines of --help, '\n' between lines, without indent.
    std::string help;
    // Takes the value (a switch: an empty text); throws usage_error to refuse it.
    std::function<void(const std::string&)> take;
};

struct command {
    // --help's text before the options: the usage lines and what the tool does.
    std::string head;
    std::vector<option> options;
    // --help's text after the options.
    std::string tail;
    // The column at which the options' help begins.
    std::size_t help_column = 19;
    // Takes each argument that is no option; null: none is taken.
    std::function<void(const std::string&)> operand;

    // Reads argv[1...]: false when -h or --help is among them (nothing else
    // is then read), true when every argument was taken. Throws usage_error
    // for an unknown option or one whose value is missing or refused.
    bool parse(int argc, char** argv) const;
    // head, "Options:" and each option with its help, -h, --help, then tail.
    std::string help() const;
};

// The one line of a refused value: "OPTION wants WHAT, got 'TEXT'".
usage_error refused(std::string_view option, std::string_view what, std::string_view text);

// Reads `text` as a whole number from `low` to `high`, digits alone (no
// sign, no space); `option` and `what` name it in the refusal.
long long whole_number(std::string_view option, std::string_view text, long long low, long long high,
                       std::string_view what);

// A tool's main: lines end in "\n" alone on both systems, and whatever
// `run` throws is one line "PROGRAM: WHAT" on standard error and exit
// status 2.
int main_wrapper(const char* program, int argc, char** argv, int (*run)(int, char**));

}  // namespace gauge_cli
