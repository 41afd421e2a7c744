#include "runtime/gauge_service.h"

#include "runtime/gauge_state.h"
#include "runtime/host_services.h"
#include "runtime/platform.h"

constinit platform::library_handle sound_library = nullptr;
constinit sound_entry_fn play_sound_fn = nullptr;
constinit sound_entry_fn stop_sound_fn = nullptr;
constinit sound_entry_fn terminate_sounds_fn = nullptr;
constinit ELEMENT_HEADER* first_element = nullptr;
constinit SINT32 first_draw_done = 0;

namespace {

constexpr char sound_library_name[] = "GaugeSound";

sound_entry_fn sound_entry(const char* name) {
    return reinterpret_cast<sound_entry_fn>(platform::library_entry(sound_library, name));
}

// Each result is stored, NULL included; without a library nothing is asked.
void resolve_entry_points() {
    if (sound_library == nullptr) {
        play_sound_fn = nullptr;
        stop_sound_fn = nullptr;
        terminate_sounds_fn = nullptr;
        return;
    }
    play_sound_fn = sound_entry("GaugePlaySound");
    stop_sound_fn = sound_entry("GaugeStopSound");
    terminate_sounds_fn = sound_entry("TerminateSounds");
}

}  // namespace

// Obtains the handle afresh: the loaded library if there is one (no new
// reference), otherwise a new load (one more reference, if it is found).
void gauge_bind_again() {
    sound_library = platform::find_library(sound_library_name);
    if (sound_library == nullptr) sound_library = platform::load_library(sound_library_name);
    resolve_entry_points();
}

void gauge_pre_initialize(GAUGEHDR* gauge) {
    if (sound_library == nullptr) sound_library = platform::load_library(sound_library_name);
    first_element = *gauge->elements_list;
    resolve_entry_points();
}

// The recorded handle and the entry points keep their values: a gauge
// created again in this module resolves on that handle at its initialise.
void gauge_pre_kill() {
    gauge_bind_again();
    if (terminate_sounds_fn != nullptr) terminate_sounds_fn();
    if (sound_library != nullptr) platform::release_library(sound_library);
}
