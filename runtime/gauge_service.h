// The gauge service handler every module carries, with its two per-gauge
// hooks.
//
// A gauge names the handler in its gauge header with its own hooks:
//
//     constinit MODULE_VAR* const cht_module_vars[] = {&cht_gate_var, &cht_fallback_var};
//     constinit gauge_hooks cht_hooks = {.module_vars = cht_module_vars};
//     ... .gauge_callback = gauge_service_handler<cht_hooks>, ...
//
// or gauge_service_handler<no_gauge_hooks> when it has none.
#pragma once

#include <span>

#include "runtime/host_records.h"

struct gauge_hooks {
    // Refreshed with lookup_var, in this order, at every PANEL_SERVICE_PRE_UPDATE.
    std::span<MODULE_VAR* const> module_vars;
    // Run once, at the first PANEL_SERVICE_PRE_DRAW after the module is loaded.
    void (*first_draw)();
};

inline constexpr gauge_hooks no_gauge_hooks{};

// What the handler does for `service`; every identifier but the four
// PANEL_SERVICE_* above returns at once.
void gauge_service(const gauge_hooks& hooks, GAUGEHDR* gauge, SERVICE_ID service);

// The handler as the host calls it. The extra data is never read.
template <const gauge_hooks& hooks>
void GAUGE_CALL gauge_service_handler(GAUGEHDR* gauge, SERVICE_ID service, UINT32 /*extra_data*/) {
    gauge_service(hooks, gauge, service);
}
