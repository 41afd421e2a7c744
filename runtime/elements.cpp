/*
 * Both flag routines reach their element through element_at and change nothing when it returns
 * NULL.
 */
#include "runtime/elements.h"

ELEMENT_HEADER* element_at(ELEMENT_HEADER* start, UINT32 n) {
    if (start == nullptr) return nullptr;
    ELEMENT_HEADER* element = start;
    for (UINT32 step = 0; step < n; ++step) {
        // An element without children may have a NULL list, so this is tested before entry 0 is
        // read.
        if (element->child_list == nullptr) return nullptr;
        element = element->child_list[0];
        if (element == nullptr) return nullptr;
    }
    return element;
}

void element_set_flags(ELEMENT_HEADER* start, UINT32 n, FLAGS32 flags) {
    if (ELEMENT_HEADER* element = element_at(start, n)) element->image_flags = element->image_flags | flags;
}

void element_clear_flags(ELEMENT_HEADER* start, UINT32 n, FLAGS32 flags) {
    // The other bits stay: 0x87 with flags 0x4 becomes 0x83.
    if (ELEMENT_HEADER* element = element_at(start, n)) element->image_flags = element->image_flags & ~flags;
}
