// The substitute panel host: loads a gauge module as the simulator's panel
// system would, drives it with service identifiers, host variable values,
// value callbacks and clicks, and records every service the module calls.
// Every call into the module goes through host/module_call.h, which on 32-bit
// Windows holds the module to the standard calling convention.
//
//     gauge_host::panel_host host;
//     auto gauge = gauge_host::gauge_module::load(host, "modules/VK_Example.so");
//     gauge.initialize();
//     host.set(1000, 42.0);                        // the needle's token
//     gauge.update();
//     double shown = gauge.value(gauge.element(1));  // what the needle shows
//
// One panel_host exists at a time: the services it hands to modules are
// plain routines that reach it through a process-wide pointer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "host/host_platform.h"
#include "runtime/host_records.h"

namespace gauge_host {

struct key_event {
    ID32 event_id;
    UINT32 value;
    friend bool operator==(const key_event&, const key_event&) = default;
};

struct var_lookup {
    ID32 token;
    friend bool operator==(const var_lookup&, const var_lookup&) = default;
};

// A service call a module made, in the order made.
using host_call = std::variant<key_event, var_lookup>;

// A module that cannot be loaded or is not a gauge module.
class module_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class panel_host {
public:
    panel_host();
    ~panel_host();
    panel_host(const panel_host&) = delete;
    panel_host& operator=(const panel_host&) = delete;

    // Host variable values by token; a token never set reads 0.0, or the
    // value given to set_every.
    void set(ID32 token, FLOAT64 value);
    FLOAT64 get(ID32 token) const;
    // Every token reads `value` from now on, until set otherwise.
    void set_every(FLOAT64 value);

    const std::vector<host_call>& calls() const {
        return calls_;
    }
    std::vector<key_event> key_events() const;
    std::vector<ID32> lookups() const;
    void clear_calls() {
        calls_.clear();
    }

    // The table this host stores into each module's ImportTable.
    PANELS* panels() {
        return &panels_;
    }

private:
    static UINT32 GAUGE_CALL trigger_key_event(ID32 event_id, UINT32 value);
    static void GAUGE_CALL lookup_var(MODULE_VAR* module_var);

    PANELS panels_{};
    std::map<ID32, FLOAT64> variables_;
    FLOAT64 every_value_ = 0.0;
    std::vector<host_call> calls_;
};

// Result of a click routed through the mouse rectangle list.
struct click_result {
    const MOUSERECT* rect;  // the child rectangle whose routine ran
    SINT32 result;          // what the routine returned
};

class gauge_module {
public:
    // Loads the module file, stores the host's PANELS pointer in its
    // ImportTable before anything else and finds its gauge through Linkage.
    static gauge_module load(panel_host& host, const std::filesystem::path& file);

    gauge_module(gauge_module&& other) noexcept;
    gauge_module& operator=(gauge_module&&) = delete;
    gauge_module(const gauge_module&) = delete;
    ~gauge_module();  // release()

    // Unloads the module and removes its copy, unless threads that its
    // loading started (its entry point's or constructors') still run: its
    // code stays mapped under them, and its copy stays, until the program
    // ends. Returns how many such threads kept it (0: unloaded). Nothing of
    // the module may be used after.
    std::size_t release();

    GAUGESLINKAGE& linkage() {
        return *linkage_;
    }
    GAUGESIMPORT& import_table() {
        return *import_table_;
    }
    GAUGEHDR& gauge() {
        return *gauge_;
    }
    std::string name() const {
        return gauge_->gauge_name;
    }

    // The module's load and unload routines, through Linkage.
    void module_init();
    void module_deinit();

    // Service calls, as the host makes them.
    void service(SERVICE_ID service);
    void initialize() {
        service(PANEL_SERVICE_PRE_INITIALIZE);
    }
    void update() {
        service(PANEL_SERVICE_PRE_UPDATE);
    }
    void draw() {
        service(PANEL_SERVICE_PRE_DRAW);
    }
    void kill() {
        service(PANEL_SERVICE_PRE_KILL);
    }

    // The element tree in drawing order: the top element, then each child
    // list in order, every element before its children.
    std::vector<ELEMENT_HEADER*> elements() const;
    // The element n steps down the first-child chain (0 = the face).
    ELEMENT_HEADER* element(std::size_t n) const;

    // What the host does to draw a needle or icon: refresh the source
    // variable from its token (unless the token is 0), then call the value
    // callback. The element must be a needle or an icon.
    FLOAT64 value(ELEMENT_HEADER* element);

    std::span<MOUSERECT> mouse_rects() const;
    // The first child rectangle whose box holds the face point and whose
    // mouse flags take `mouse_flags` (share a bit with them), as the host
    // routes a click. Without `mouse_flags`: the first whose box holds the
    // point and that takes any click, as a person clicks a zone the way it
    // asks to be clicked.
    const MOUSERECT* child_at(SINT32 x, SINT32 y, std::optional<FLAGS32> mouse_flags = std::nullopt) const;
    // Routes a click; nothing when no child rectangle takes it. Without
    // `mouse_flags` the zone is clicked with the flags it declares.
    std::optional<click_result> click(SINT32 x, SINT32 y, std::optional<FLAGS32> mouse_flags = std::nullopt);
    // The tooltip text, if the list has a tooltip entry.
    const char* tooltip() const;

    // The module file it was loaded from, as given.
    const std::filesystem::path& file() const {
        return file_;
    }
    // What the loader holds: a private copy of file() when modules are
    // loaded from copies (host/module_copies.h), else file() itself.
    const std::filesystem::path& loaded_file() const {
        return loaded_;
    }
    // Its bitmap `id`, as the host takes it (host_platform.h says where
    // from); throws module_error naming the bitmap when there is none.
    std::vector<std::uint8_t> bitmap(ID32 id) const;

private:
    gauge_module(panel_host& host, void* library, std::filesystem::path file, std::filesystem::path loaded,
                 std::vector<platform::thread_mark> loading_threads);

    panel_host* host_;
    void* library_;
    std::filesystem::path file_;
    std::filesystem::path loaded_;
    GAUGESLINKAGE* linkage_ = nullptr;
    GAUGESIMPORT* import_table_ = nullptr;
    GAUGEHDR* gauge_ = nullptr;
    std::vector<platform::thread_mark> loading_threads_;  // those its loading started
};

// Library search and the sound-library fixture's record, for tests and
// tools that run modules with or without GaugeSound.
namespace sound {
// Makes the modules' library search look in `dir` (empty: the default).
void set_library_dir(const std::filesystem::path& dir);
// Where the tests' GaugeSound fixture writes its log ($GAUGE_SOUND_LOG;
// empty: nowhere).
void set_fixture_log(const std::filesystem::path& file);
// Whether GaugeSound is loaded in this process now.
bool library_loaded();
// Whether modules loaded from now on have their lookups of a library that
// the loader did not find answered from memory while nothing the answer
// depends on changed (a library loaded, a folder of the search changed, the
// search itself changed), and how many were answered so. The modules still
// ask at every update; the answer stays the loader's. Windows only (under
// Wine a failed lookup reads every folder of the search); elsewhere nothing
// is remembered and the count stays 0.
void remember_missing_libraries(bool on);
std::uint64_t missing_library_answers();
}  // namespace sound

}  // namespace gauge_host
