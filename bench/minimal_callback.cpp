// The least a value callback can do by the callback convention (set
// IMAGE_USE_BRIGHT, hand the source variable back), in a library of its own
// as every module's callbacks are: what any call into a module costs.
#include "runtime/host_records.h"

extern "C" __attribute__((visibility("default"))) FLOAT64 GAUGE_CALL
minimal_callback(ELEMENT_NEEDLE* needle) {
    needle->header.image_flags |= IMAGE_USE_BRIGHT;
    return needle->source_var.var_value;
}
