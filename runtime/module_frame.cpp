#include "runtime/module_frame.h"

#include "runtime/gauge.h"

extern "C" {
constinit GAUGESIMPORT ImportTable = {
    .panels_entry = {.identifier = IMPORT_ID_PANELS, .panels = nullptr},
    .closing_entry = {.identifier = 0, .panels = nullptr},
};
}

constinit const MOUSE_TOOLTIP_ARG no_tooltip_args[1] = {{}};

void GAUGE_CALL module_init() {}
void GAUGE_CALL module_deinit() {}

#if defined(_WIN32)
// The module carries no C runtime: this is its whole DLL entry point.
extern "C" int GAUGE_CALL DllMainCRTStartup(void*, unsigned long, void*) {
    return 1;
}
#endif
