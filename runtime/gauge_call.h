// Calling convention of every routine that crosses between the panel host and
// a gauge module.
//
// The host calls module routines (module_init, module_deinit, the gauge
// service handler, value callbacks, click routines) and the module calls host
// services (trigger_key_event, lookup_var) with the Windows standard calling
// convention, in which the called routine removes its arguments. On 32-bit
// Windows that is __stdcall; everywhere else there is one convention and the
// macro means nothing.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define GAUGE_CALL __stdcall
#else
#define GAUGE_CALL
#endif

// Visibility of the two records a module exports. On Windows the module
// definition (.def) file names the exports, so nothing is needed here; on
// Linux everything else is hidden and these two stay visible.
#if defined(_WIN32)
#define GAUGE_EXPORT
#else
#define GAUGE_EXPORT __attribute__((visibility("default")))
#endif
