// The runtime's module state, one set per module, zero at load.
#pragma once

#include "runtime/host_records.h"
#include "runtime/platform.h"

// Entry points of the sound library; only TerminateSounds is ever called.
using sound_entry_fn = void(GAUGE_CALL*)();

extern platform::library_handle sound_library;  // GaugeSound as last obtained
extern sound_entry_fn play_sound_fn;            // GaugePlaySound as last resolved
extern sound_entry_fn stop_sound_fn;            // GaugeStopSound as last resolved
extern sound_entry_fn terminate_sounds_fn;      // TerminateSounds as last resolved
extern ELEMENT_HEADER* first_element;           // top element, set at every initialise
extern SINT32 first_draw_done;                  // 1 from the first draw until unload
