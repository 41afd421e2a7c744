// A thread that runs in the fixture module's own code for ever, for the
// fixtures whose loading starts one: a short sleep, round and round, that
// returns into the module each millisecond or so. Unmapped under it, the
// thread faults then. It writes nothing: gau-check compares the module's
// state between runs.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

#if defined(_WIN32)
inline DWORD WINAPI fixture_beat(void*) {
    for (;;) Sleep(1);
}

inline void start_fixture_thread() {
    const HANDLE thread = CreateThread(nullptr, 0, fixture_beat, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
}
#else
inline void* fixture_beat(void*) {
    const timespec millisecond{0, 1000000};
    for (;;) nanosleep(&millisecond, nullptr);
}

inline void start_fixture_thread() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, fixture_beat, nullptr) == 0) pthread_detach(thread);
}
#endif

// The DLL entry point (fixture.cmake makes it so) or, on Linux, a
// constructor, that starts the thread and answers the loader `answer`.
#if defined(_WIN32)
#define FIXTURE_ENTRY_STARTS_THREAD(answer)                                       \
    extern "C" int GAUGE_CALL fixture_entry(void*, unsigned long reason, void*) { \
        if (reason != DLL_PROCESS_ATTACH) return 1;                               \
        start_fixture_thread();                                                   \
        return answer;                                                            \
    }
#else
#define FIXTURE_ENTRY_STARTS_THREAD(answer)             \
    __attribute__((constructor)) void fixture_entry() { \
        start_fixture_thread();                         \
    }
#endif
