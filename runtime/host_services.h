// The module's side of the host's panel services: ImportTable, which the
// host fills at load, and the two services this system calls through it.
#pragma once

#include "runtime/host_records.h"

extern "C" {
// Entry 1 holds the host's PANELS table pointer, stored by the host when it
// loads the module; the module only reads it, afresh at every call.
extern GAUGE_EXPORT GAUGESIMPORT ImportTable;
}

// Sends a key event to the simulator; the host's result is not used.
inline void trigger_key_event(ID32 event_id, UINT32 value) {
    ImportTable.panels_entry.panels->trigger_key_event(event_id, value);
}

// Asks the host to refresh `module_var`'s value from its token.
inline void lookup_var(MODULE_VAR* module_var) {
    ImportTable.panels_entry.panels->lookup_var(module_var);
}
