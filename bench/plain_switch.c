/* The benchmarks' baseline for the gauge service handler: the same handler
 * as a plain C module writes it, one switch over the service identifier with
 * each service's work in its case, the first-draw test inline. It keeps the
 * same state and binds the sound library the same way, so the compiler sees
 * a switch of the same shape as the runtime's; a first draw resets a filter
 * state, as the accelerometer's does. Built with the modules' own flags, as
 * a library of its own, so that a call into it costs what a call into a
 * module costs. */
#include <stddef.h>

#if defined(_WIN32)
#include <windows.h>
#define PLAIN_CALL __stdcall
#define PLAIN_EXPORT __declspec(dllexport)
typedef HMODULE library_handle;
static library_handle load_library(const char* name) {
    return LoadLibraryA(name);
}
static library_handle find_library(const char* name) {
    return GetModuleHandleA(name);
}
static void* library_entry(library_handle library, const char* name) {
    return (void*)GetProcAddress(library, name);
}
static void release_library(library_handle library) {
    FreeLibrary(library);
}
/* No C runtime: the module's entry point is its own. */
BOOL WINAPI DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
#else
#include <dlfcn.h>
#define PLAIN_CALL
#define PLAIN_EXPORT __attribute__((visibility("default")))
typedef void* library_handle;
static library_handle load_library(const char* name) {
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}
static library_handle find_library(const char* name) {
    return dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}
static void* library_entry(library_handle library, const char* name) {
    return dlsym(library, name);
}
static void release_library(library_handle library) {
    dlclose(library);
}
#endif

/* The leading fields of the host's gauge header. */
struct plain_gauge_header {
    unsigned header_version;
    char* gauge_name;
    void** elements_list;
};

typedef void(PLAIN_CALL* sound_entry)(void);

static library_handle sound_library;
static sound_entry play_sound_fn, stop_sound_fn, terminate_sounds_fn;
static void* first_element;
static int first_draw_done;
static int filter_state;

static void resolve_entry_points(void) {
    if (sound_library == NULL) {
        play_sound_fn = stop_sound_fn = terminate_sounds_fn = NULL;
        return;
    }
    play_sound_fn = (sound_entry)library_entry(sound_library, "GaugePlaySound");
    stop_sound_fn = (sound_entry)library_entry(sound_library, "GaugeStopSound");
    terminate_sounds_fn = (sound_entry)library_entry(sound_library, "TerminateSounds");
}

static void bind_again(void) {
    sound_library = find_library("GaugeSound");
    if (sound_library == NULL) sound_library = load_library("GaugeSound");
    resolve_entry_points();
}

PLAIN_EXPORT void PLAIN_CALL plain_service_handler(struct plain_gauge_header* gauge, unsigned service,
                                                   unsigned extra_data) {
    (void)extra_data;
    switch (service) {
        case 4:
            if (sound_library == NULL) sound_library = load_library("GaugeSound");
            first_element = *gauge->elements_list;
            resolve_entry_points();
            return;
        case 6: bind_again(); return;
        case 10:
            if (first_draw_done != 0) return;
            first_draw_done = 1;
            filter_state = 0;
            return;
        case 12:
            bind_again();
            if (terminate_sounds_fn != NULL) terminate_sounds_fn();
            if (sound_library != NULL) release_library(sound_library);
            return;
        default: return;
    }
}

/* Keeps the filter state from being optimised away. */
PLAIN_EXPORT int PLAIN_CALL plain_filter_state(void) {
    return filter_state;
}
