// Executable model of what every module carries: the gauge service handler
// with its two hooks, the binding to GaugeSound and the references it holds,
// and the element routines; and of the process around it: how many
// references GaugeSound has, and the fixture's log of loads, unloads and
// TerminateSounds calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/gauge_models.h"
#include "runtime/host_records.h"

namespace gauge_model {

enum class sound_form { full, without_terminate, absent };

// GaugeSound in the process: the form on offer, its reference count (every
// module instance's references, including those of instances unloaded
// without a kill) and the log the fixture writes.
class sound_library {
public:
    explicit sound_library(sound_form form) : form_(form) {}

    sound_form form() const {
        return form_;
    }
    bool loaded() const {
        return references_ > 0;
    }
    int references() const {
        return references_;
    }
    const std::vector<std::string>& log() const {
        return log_;
    }

    // LoadLibraryA: whether a handle comes back; one more reference if so.
    bool load();
    // GetModuleHandleA: a handle only while loaded, no reference.
    bool find() const {
        return loaded();
    }
    // GetProcAddress of TerminateSounds on a handle to the loaded library.
    bool has_terminate() const {
        return loaded() && form_ == sound_form::full;
    }
    // FreeLibrary: one reference fewer; the last one unloads.
    void release();
    // TerminateSounds ran.
    void terminate_sounds() {
        log_.emplace_back("TerminateSounds");
    }

private:
    sound_form form_;
    int references_ = 0;
    std::vector<std::string> log_;
};

// A service call the module is expected to make, in order.
struct expected_call {
    enum { key_event, lookup } kind;
    ID32 id;  // the event, or the variable's token
    friend bool operator==(const expected_call&, const expected_call&) = default;
};

// One loaded module: the runtime's state and the gauge's, and the element
// image flags along the chain.
class module_model {
public:
    explicit module_model(gauge_model& gauge);

    // A fresh load: every piece of state at its load value.
    void load();

    // The gauge service handler with service identifier `service`.
    // `module_vars` holds the host's current value of each module variable's
    // token, in declaration order.
    void service(SERVICE_ID service, sound_library& sound, const std::vector<double>& module_vars,
                 std::vector<expected_call>& calls);

    // A value callback of chain element `index`, its source variable holding
    // `source`: the result, with IMAGE_USE_BRIGHT set on the element.
    double value(std::size_t index, double source);

    // A click at (x, y) with `mouse_flags`, routed as the host routes it: the
    // zone whose routine runs, or -1 when none does.
    int route_click(SINT32 x, SINT32 y, FLAGS32 mouse_flags) const;
    // Zone `zone`'s routine ran.
    void click(std::size_t zone, std::vector<expected_call>& calls);

    // element_at from chain element `start` (-1: a null start): the chain
    // index found, or -1 for null.
    static std::int64_t element_at(std::int64_t start, UINT32 n, std::size_t chain_length);
    void set_flags(std::int64_t start, UINT32 n, FLAGS32 flags);
    void clear_flags(std::int64_t start, UINT32 n, FLAGS32 flags);

    const std::vector<FLAGS32>& image_flags() const {
        return image_flags_;
    }
    bool first_draw_done() const {
        return first_draw_done_;
    }

private:
    void bind_again(sound_library& sound);

    gauge_model* gauge_;
    bool handle_ = false;     // sound_library holds a handle
    bool terminate_ = false;  // terminate_sounds_fn resolved
    bool first_draw_done_ = false;
    std::vector<FLAGS32> image_flags_;
};

}  // namespace gauge_model
