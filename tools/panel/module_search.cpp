/*
 * Finds the file or folder that a gauge's module name stands for, under an ordered list of search
 * roots. A name is split into parts, its ".." are resolved on the parts alone before the disk is
 * read, and the rest is walked down from the root's bound one entry at a time, without regard to
 * case. find_module() returns the first hit or a reason for having none, and module_folders() the
 * deepest existing folder on the name's way in each root. Nothing is kept between calls.
 */
#include "module_search.h"

#include <algorithm>

#include "panel_file.h"

namespace gauge_panel {
namespace {

namespace fs = std::filesystem;

// The entry of `dir` called `name`, or one whose name matches it without
// regard to case; a folder or a file as `folder` asks.
std::optional<fs::path> entry_in(const fs::path& dir, const std::string& name, bool folder) {
    std::error_code error;
    auto fits = [&](const fs::path& p) {
        return folder ? fs::is_directory(p, error) : fs::is_regular_file(p, error);
    };
    // The exact spelling wins, and spares the scan, where names that differ only in case lie side
    // by side. A match from the scan is returned as it is spelled on disk. A folder that cannot be
    // read counts as having no such entry.
    const fs::path exact = in_folder(dir, name);
    if (fits(exact)) return exact;
    const std::string wanted = lowered(name);
    for (fs::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error)) {
        const std::string found = utf8_text(entry->path().filename());
        if (lowered(found) == wanted && fits(entry->path())) return in_folder(dir, found);
    }
    return std::nullopt;
}

// The parts left after "..", or nothing when they climb above the start.
std::optional<std::vector<std::string>> resolved(std::vector<std::string> parts,
                                                 const std::vector<std::string>& more) {
    for (const std::string& part : more) {
        if (part != "..") {
            parts.push_back(part);
        } else if (parts.empty()) {
            return std::nullopt;
        } else {
            parts.pop_back();
        }
    }
    return parts;
}

// The dot is included: "PFD.GAU" gives ".gau", and a name without a dot gives an empty string.
std::string lowered_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : lowered(name.substr(dot));
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "/") + part;
    return out;
}

}  // namespace

const std::vector<std::string>& module_extensions() {
#ifdef _WIN32
    static const std::vector<std::string> extensions{".gau", ".dll"};
#else
    static const std::vector<std::string> extensions{".so"};
#endif
    return extensions;
}

// Both slashes separate parts on every platform. Empty parts and "." are dropped, while ".." is
// kept for resolved() to judge: "a\.\..//b" gives "a", "..", "b". A returned list is never empty,
// which callers rely on when they use back() or pop_back().
std::optional<std::vector<std::string>> relative_parts(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find(':') != std::string::npos)
        return std::nullopt;
    std::vector<std::string> parts;
    std::string part;
    // The added slash closes the last part inside the loop.
    for (const char c : name + "/") {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (c != '/' && c != '\\') {
            part += c;
            continue;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

// `climbs_out` is set only when the ".." lead above the bound or back to the bound itself; a
// refused name or a missing entry leaves it false. `start` is where the name begins below the
// bound: from "Gauges", "../Panels/x" becomes "Panels/x", while "../../x" climbs out.
std::optional<fs::path> find_path_under(const fs::path& bound, const std::vector<std::string>& start,
                                        const std::string& name, bool* climbs_out, bool want_folder) {
    if (climbs_out) *climbs_out = false;
    const auto given = relative_parts(name);
    if (!given) return std::nullopt;
    const auto parts = resolved(start, *given);
    if (!parts || parts->empty()) {
        if (climbs_out) *climbs_out = true;
        return std::nullopt;
    }
    fs::path at = bound;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const auto folder = entry_in(at, (*parts)[i], true);
        if (!folder) return std::nullopt;
        at = *folder;
    }
    return entry_in(at, parts->back(), want_folder);
}

// The order is the precedence: the panel's own folder, the given gauge folders, then the
// simulator's Gauges folder. The first two are their own bounds; the last is bounded by the
// simulator's folder, so a name may step from Gauges to a folder beside it.
std::vector<search_root> module_roots(const std::optional<fs::path>& panel_folder,
                                      const std::vector<fs::path>& gauge_dirs,
                                      const std::optional<fs::path>& sim) {
    std::vector<search_root> roots;
    if (panel_folder) roots.push_back({*panel_folder, *panel_folder});
    for (const fs::path& dir : gauge_dirs) roots.push_back({dir, dir});
    if (sim)
        if (const auto gauges = entry_in(*sim, "Gauges", true)) roots.push_back({*gauges, *sim});
    return roots;
}

// A root is searched through before the next: each extension in turn, then a cabinet, then a
// folder, so an XML gauge in an earlier root wins over a module in a later one. `extensions` must
// not be empty, as the reason for a miss names its first entry.
module_lookup find_module(const std::string& name, const std::vector<search_root>& roots,
                          const std::vector<std::string>& extensions) {
    module_lookup lookup;
    auto parts = relative_parts(name);
    if (!parts) {
        lookup.reason =
            "not a module name: a name relative to the gauges folder expected, not a rooted path or "
            "one with a drive";
        return lookup;
    }
    // "pfd.gau" names the module pfd; the extension is this build's.
    std::string& last = parts->back();
    // With ".so" as the extension, "sub/pfd.gau" is looked up as "sub/pfd.so". Other extensions
    // are left as part of the name.
    const std::string given_extension = lowered_extension(last);
    if (given_extension == ".gau" || given_extension == ".dll")
        last.erase(last.size() - given_extension.size());
    // Stays true only if every lookup in every root climbs out; one that merely finds nothing
    // clears it, and the reason is then the plain miss.
    bool climbed_out_of_all = !roots.empty();
    for (const search_root& root : roots) {
        // The root's place under its bound: "Gauges" for the --sim folder's.
        std::vector<std::string> start;
        if (root.bound != root.folder) start.push_back(utf8_text(root.folder.filename()));
        auto under = [&](const std::string& file, bool folder) {
            bool climbs = false;
            std::vector<std::string> with = *parts;
            with.back() = file;
            auto found = find_path_under(root.bound, start, joined(with), &climbs, folder);
            climbed_out_of_all = climbed_out_of_all && climbs;
            return found;
        };
        for (const std::string& extension : extensions)
            if (auto found = under(parts->back() + extension, false)) {
                lookup.file = std::move(found);
                return lookup;
            }
        // An XML gauge: a cabinet, or a folder of XML files.
        if (auto found = under(parts->back() + ".cab", false);
            found || (found = under(parts->back(), true))) {
            lookup.file = std::move(found);
            lookup.kind = module_kind::xml_gauge;
            return lookup;
        }
    }
    std::string searched;
    for (const search_root& root : roots) searched += (searched.empty() ? "" : ", ") + utf8_text(root.folder);
    if (roots.empty()) searched = "no folder";
    if (climbed_out_of_all) {
        lookup.reason = "its name climbs out of every folder searched (" + searched + ")";
        return lookup;
    }
    lookup.reason = "no " + quoted_text(joined(*parts) + extensions.front()) + " in " + searched;
    return lookup;
}

std::vector<fs::path> module_folders(const std::string& name, const std::vector<search_root>& roots) {
    std::vector<fs::path> folders;
    auto parts = relative_parts(name);
    if (!parts) return folders;
    parts->pop_back();  // the module file's own name
    for (const search_root& root : roots) {
        std::vector<std::string> start;
        if (root.bound != root.folder) start.push_back(utf8_text(root.folder.filename()));
        fs::path deepest = root.folder;
        // Tries the longest way first: for "a/b/pfd.gau" it is "a/b", then "a", and failing both
        // the root's folder itself.
        for (std::size_t n = parts->size(); n > 0; --n) {
            const std::vector<std::string> way(parts->begin(),
                                               parts->begin() + static_cast<std::ptrdiff_t>(n));
            if (auto found = find_path_under(root.bound, start, joined(way), nullptr, true)) {
                deepest = std::move(*found);
                break;
            }
        }
        // Several roots can lead to the same folder; it is listed once, at its first place.
        if (std::find(folders.begin(), folders.end(), deepest) == folders.end()) folders.push_back(deepest);
    }
    return folders;
}

}  // namespace gauge_panel
