// The lifecycle checks' view of libraries: the GaugeSound library the checker
// writes out in its three forms, and the ledger of library references a
// module takes and gives back.
#pragma once

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lifecycle_sound.h"

namespace gau_check::lifecycle {

enum class sound_form { absent, partial, present };
const char* form_name(sound_form form);  // "GaugeSound absent", ...

// GaugeSound written from the checker's resources into a private folder, one
// sub-folder per form (the absent one empty), and the modules' library
// search pointed at one of them. The folder goes when the object does.
class sound_library_folder {
public:
    sound_library_folder() = default;
    ~sound_library_folder();
    sound_library_folder(const sound_library_folder&) = delete;
    sound_library_folder& operator=(const sound_library_folder&) = delete;

    // Empty on success, else why the folder could not be written.
    std::string create();
    void use(sound_form form);
    const sound_counts& counts() const {
        return counts_;
    }

private:
    std::filesystem::path root_;
    sound_counts counts_{};
};

// One library reference taken (+1) or given back (-1) by a module.
struct reference_change {
    int change;
    HMODULE library;
    std::string name;  // the library's file name
    std::string call;  // LoadLibraryA("GaugeSound"), FreeLibrary, ...
    std::string step;  // what the checker was doing
};

// A release of a library handle that the module held no reference to.
struct stray_release {
    HMODULE library;   // NULL, or what the module gave
    std::string call;  // FreeLibrary(NULL), FreeLibrary(KERNEL32.dll)
    std::string step;
};

// Counts the library references one module takes and gives back, by
// routing the module's imports of the loader's reference-counting calls
// (LoadLibrary*, GetModuleHandleEx* without UNCHANGED_REFCOUNT,
// FreeLibrary) through the ledger; a release of a reference the module does
// not hold is a stray one. One ledger watches at a time.
class reference_ledger {
public:
    reference_ledger();
    ~reference_ledger();
    reference_ledger(const reference_ledger&) = delete;
    reference_ledger& operator=(const reference_ledger&) = delete;

    // Reroutes `module`'s import address table; the number of entries rerouted.
    int watch(HMODULE module);
    // What the checker is doing now, for the changes that follow.
    void set_step(std::string step) {
        step_ = std::move(step);
    }
    void record(int change, HMODULE library, std::string call);
    // Whether the module holds a reference to `library` now (within this load).
    bool holds(HMODULE library) const;
    void stray(HMODULE library, std::string call);
    // Every stray release so far, across loads.
    const std::vector<stray_release>& strays() const {
        return strays_;
    }

    void clear() {
        changes_.clear();
    }
    std::size_t mark() const {
        return changes_.size();
    }
    // References held per library, counting the changes since `from`.
    std::map<HMODULE, int> balance_since(std::size_t from) const;
    const std::vector<reference_change>& changes() const {
        return changes_;
    }

private:
    std::vector<reference_change> changes_;
    std::vector<stray_release> strays_;
    std::string step_;
};

// The file name of a loaded library ("GaugeSound.dll"), or its handle.
std::string library_name(HMODULE library);

}  // namespace gau_check::lifecycle
