// The GaugeSound library that gau-check carries and writes out for the
// lifecycle checks: a 32-bit DLL with the three entry points (the partial
// form lacks TerminateSounds, GAU_CHECK_SOUND_PARTIAL), built without a C
// runtime. It counts what happens to it into the checker's own memory, whose
// address the checker puts in the environment as GAU_CHECK_SOUND_COUNTS
// (hexadecimal), so that the counts outlive every unload.
#include <windows.h>

#include "lifecycle_sound.h"

namespace {

gau_check::lifecycle::sound_counts* counts = nullptr;

void bump(volatile LONG gau_check::lifecycle::sound_counts::*field) {
    if (counts != nullptr) InterlockedIncrement(&(counts->*field));
}

gau_check::lifecycle::sound_counts* shared_counts() {
    char text[16];
    const DWORD length =
        GetEnvironmentVariableA(gau_check::lifecycle::sound_counts_variable, text, sizeof text);
    if (length == 0 || length >= sizeof text) return nullptr;
    DWORD address = 0;
    for (DWORD i = 0; i < length; ++i) {
        const char c = text[i];
        const DWORD digit = c >= '0' && c <= '9'   ? DWORD(c - '0')
                            : c >= 'A' && c <= 'F' ? DWORD(c - 'A' + 10)
                            : c >= 'a' && c <= 'f' ? DWORD(c - 'a' + 10)
                                                   : 16;
        if (digit == 16) return nullptr;
        address = address * 16 + digit;
    }
    return reinterpret_cast<gau_check::lifecycle::sound_counts*>(address);
}

}  // namespace

extern "C" __declspec(dllexport) void __stdcall GaugePlaySound() {
    bump(&gau_check::lifecycle::sound_counts::play);
}

extern "C" __declspec(dllexport) void __stdcall GaugeStopSound() {
    bump(&gau_check::lifecycle::sound_counts::stop);
}

#if !defined(GAU_CHECK_SOUND_PARTIAL)
extern "C" __declspec(dllexport) void __stdcall TerminateSounds() {
    bump(&gau_check::lifecycle::sound_counts::terminate);
}
#endif

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        counts = shared_counts();
        bump(&gau_check::lifecycle::sound_counts::loads);
    }
    if (reason == DLL_PROCESS_DETACH) bump(&gau_check::lifecycle::sound_counts::unloads);
    return TRUE;
}
