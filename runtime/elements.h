// Element routines offered to gauge routines: they walk the first-child
// chain of an element tree (face, its first child, that child's first child).
#pragma once

#include "runtime/host_records.h"

// The element n steps down the first-child chain from `start`: n = 0 is
// `start` itself. NULL when `start` is NULL or the chain ends first.
ELEMENT_HEADER* element_at(ELEMENT_HEADER* start, UINT32 n);
// image flags |= flags on element_at(start, n), if there is one.
void element_set_flags(ELEMENT_HEADER* start, UINT32 n, FLAGS32 flags);
// image flags &= ~flags on element_at(start, n), if there is one.
void element_clear_flags(ELEMENT_HEADER* start, UINT32 n, FLAGS32 flags);
