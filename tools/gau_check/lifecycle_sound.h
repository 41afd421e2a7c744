// What the checker's GaugeSound library counts, shared between the library
// (lifecycle_sound.cpp) and the checker that loads modules beside it.
#pragma once

#include <windows.h>

namespace gau_check::lifecycle {

struct sound_counts {
    volatile LONG loads;      // DLL_PROCESS_ATTACH
    volatile LONG unloads;    // DLL_PROCESS_DETACH
    volatile LONG play;       // GaugePlaySound
    volatile LONG stop;       // GaugeStopSound
    volatile LONG terminate;  // TerminateSounds
};

// The environment variable that carries the address of the counts.
inline constexpr char sound_counts_variable[] = "GAU_CHECK_SOUND_COUNTS";

// Resource identifiers (RCDATA) of the two library files in the checker.
inline constexpr int sound_present_resource = 201;
inline constexpr int sound_partial_resource = 202;

}  // namespace gau_check::lifecycle
