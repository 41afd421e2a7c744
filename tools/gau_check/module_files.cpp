/*
 * Turns one command-line argument into the files to check, each with the reason it cannot be read,
 * or an empty one. A folder is treated as the pattern *.gau inside it, a pattern is listed through
 * matching and name_matches, and anything else is one file. The result is never empty: an argument
 * that stands for no file comes back as an entry with a reason, so the caller can report it and go
 * on with the others.
 */
#include "module_files.h"

#include "child.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace gau_check {
namespace {

std::string lower(std::string text) {
    // Follows the system's rules for the ANSI code page, so accented letters fold too, which
    // tolower in the "C" locale would leave.
    if (!text.empty()) CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

bool separator(char c) {
    return c == '\\' || c == '/';
}

// Where the last part of a path begins: after its last separator, or after a
// drive ("C:*.gau").
std::size_t last_part(const std::string& path) {
    const std::size_t at = path.find_last_of("\\/");
    if (at != std::string::npos) return at + 1;
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

bool is_folder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Why a file cannot be read, or nothing.
std::string unreadable(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return "cannot read the file: there is no such file";
    const std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    if (size > largest_module_bytes) return too_large(size);
    // Attributes can be had for a file that cannot be opened, for example one another program
    // holds exclusively, so opening it is tried too.
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read the file: it cannot be opened";
    return {};
}

// The files (not folders) in `folder` (a path ending in a separator or a
// drive, or empty for the current folder) whose names match `pattern`,
// sorted whatever the case, then by case.
std::vector<std::string> matching(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    // Lists everything and leaves the choice to name_matches: the system's own matching also looks
    // at short 8.3 names, by which *.gau can find a file ending in .gauge.
    const HANDLE search =
        FindFirstFileExA((folder + "*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            name_matches(pattern, found.cFileName))
            names.emplace_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = lower(a), lb = lower(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

}  // namespace

std::string too_large(std::uint64_t size) {
    return "the file is " + std::to_string(size >> 20) +
           " MB, larger than any gauge module can be: gau-check "
           "reads modules of at most " +
           std::to_string(largest_module_bytes >> 20) + " MB, and did not check it";
}

bool name_matches(const std::string& pattern_given, const std::string& name_given) {
    const std::string pattern = lower(pattern_given), name = lower(name_given);
    std::size_t p = 0, n = 0;
    std::size_t star = std::string::npos, resume = 0;  // the last `*` seen, and where its run ends now
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            // Lets the last star take one more character and tries again. For "*ab" on "aab", "a"
            // matches but "b" fails on the second "a"; resume becomes 1 and "ab" then matches.
            // Earlier stars need no retry.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<module_file> module_files(const std::string& argument) {
    std::string folder, pattern;
    const char* why_none = nullptr;
    if (is_folder(argument)) {
        folder = argument;
        // A bare drive such as "C:" gets no separator: it means the current folder of that drive,
        // and "C:\" would be its root.
        if (!folder.empty() && !separator(folder.back()) && !(folder.size() == 2 && folder[1] == ':')) {
            const std::size_t at = folder.find_last_of("\\/");
            const char* setting = std::getenv("GAU_CHECK_PATH_SEPARATOR");
            // Follows the last separator in the argument, so "a/b" gives "a/b/". With none, a
            // backslash is used unless the variable begins with a slash.
            folder += at != std::string::npos                 ? folder[at]
                      : setting != nullptr && *setting == '/' ? '/'
                                                              : '\\';
        }
        pattern = "*.gau";
        why_none = "the folder holds no .gau file";
    } else {
        // Wildcards count only in the last part: "g*\x.gau" is taken as one file of that very
        // name.
        const std::size_t part = last_part(argument);
        if (argument.find_first_of("*?", part) == std::string::npos)
            return {{argument, unreadable(argument)}};
        folder = argument.substr(0, part);
        pattern = argument.substr(part);
        why_none = "no file matches this pattern";
    }
    std::vector<module_file> files;
    for (const std::string& name : matching(folder, pattern)) {
        const std::string path = folder + name;
        files.push_back({path, unreadable(path)});
    }
    if (files.empty()) files.push_back({argument, why_none});
    return files;
}

}  // namespace gau_check
