// The gauge service handler every module carries, with its two per-gauge
// hooks.
//
// A gauge names the handler in its gauge header with its own hooks, fixed at
// build time (constexpr), so that the handler is compiled for them:
//
//     constinit MODULE_VAR* const cht_module_vars[] = {&cht_gate_var, &cht_fallback_var};
//     constexpr gauge_hooks cht_hooks = {.module_vars = cht_module_vars};
//     ... .gauge_callback = gauge_service_handler<cht_hooks>, ...
//
// or gauge_service_handler<no_gauge_hooks> when it has none.
//
// The handler is one switch. PANEL_SERVICE_PRE_DRAW, which the host sends
// every gauge in every frame, is decided in it: after the first draw it is a
// test of first_draw_done and a return, the first-draw actions compiled in.
// The services that bind the sound library call into the runtime.
#pragma once

#include <span>

#include "runtime/gauge_state.h"
#include "runtime/host_records.h"
#include "runtime/host_services.h"

struct gauge_hooks {
    // Refreshed with lookup_var, in this order, at every PANEL_SERVICE_PRE_UPDATE.
    std::span<MODULE_VAR* const> module_vars;
    // Run once, at the first PANEL_SERVICE_PRE_DRAW after the module is loaded.
    void (*first_draw)();
};

inline constexpr gauge_hooks no_gauge_hooks{};

// The services' work apart from the hooks.
void gauge_pre_initialize(GAUGEHDR* gauge);  // first binding and top element
void gauge_bind_again();                     // PANEL_SERVICE_PRE_UPDATE's binding
void gauge_pre_kill();                       // binding again, end sounds, release

// The handler as the host calls it. Every identifier but the four
// PANEL_SERVICE_* below returns at once; the extra data is never read.
template <const gauge_hooks& hooks>
void GAUGE_CALL gauge_service_handler(GAUGEHDR* gauge, SERVICE_ID service, UINT32 /*extra_data*/) {
    switch (service) {
        case PANEL_SERVICE_PRE_INITIALIZE: gauge_pre_initialize(gauge); return;
        case PANEL_SERVICE_PRE_UPDATE:
            gauge_bind_again();
            for (MODULE_VAR* module_var : hooks.module_vars) lookup_var(module_var);
            return;
        case PANEL_SERVICE_PRE_DRAW:
            if (first_draw_done != 0) return;
            first_draw_done = 1;
            if constexpr (hooks.first_draw != nullptr) hooks.first_draw();
            return;
        case PANEL_SERVICE_PRE_KILL: gauge_pre_kill(); return;
        default: return;
    }
}
