// What the host finds in every module: ImportTable (host_services.h) and
// Linkage, which leads to the module's one gauge header.
//
// A gauge declares its Linkage from its gauge header:
//
//     extern "C" {
//     GAUGE_EXPORT constinit GAUGESLINKAGE Linkage = module_linkage(oil_gauge);
//     }
#pragma once

#include "runtime/host_records.h"
#include "runtime/host_services.h"

// The module's load and unload routines; both return at once.
void GAUGE_CALL module_init();
void GAUGE_CALL module_deinit();

consteval GAUGESLINKAGE module_linkage(GAUGEHDR& gauge) {
    return GAUGESLINKAGE{
        .module_id = LINKAGE_MODULE_ID,
        .module_init = module_init,
        .module_deinit = module_deinit,
        .flags = 0,
        .module_status = 0,
        .version = LINKAGE_VERSION,
        .gauge_header_list = {&gauge, nullptr},
    };
}
