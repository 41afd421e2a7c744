// The rest of a sound gauge around a fixture's own records: its face, the
// element list, the gauge header and Linkage. Included once, at the end of a
// fixture's source, after it has declared
//
//     constexpr ELEMENT_HEADER** fixture_face_children = ...;  // or nullptr
//     constexpr MOUSERECT* fixture_mouse_list = ...;  // e.g. fixture_plain_mouse_rects
//
// and, for a service handler of its own, #define FIXTURE_SERVICE_HANDLER to it.
//
// The gauge is named after the fixture's folder (FIXTURE_NAME, set by the
// build), as its module file is.
#pragma once

#include "fixture_parts/fixture_gauge.h"

constinit char fixture_name[] = FIXTURE_NAME;
constinit FAILURE_RECORD fixture_face_failures[] = {{}};
constinit ELEMENT_STATIC_IMAGE fixture_face = {
    .header = fixture_header(ELEMENT_TYPE_STATIC_IMAGE, fixture_face_bitmap, &fixture_gauge,
                             fixture_face_children, fixture_face_failures)};
constinit ELEMENT_HEADER* fixture_elements = &fixture_face.header;
#if defined(FIXTURE_SERVICE_HANDLER)
consteval GAUGEHDR fixture_gauge_with_handler(GAUGEHDR gauge, gauge_service_fn handler) {
    gauge.gauge_callback = handler;
    return gauge;
}
constinit GAUGEHDR fixture_gauge = fixture_gauge_with_handler(
    fixture_gauge_header(fixture_name, &fixture_elements, fixture_mouse_list), FIXTURE_SERVICE_HANDLER);
#else
constinit GAUGEHDR fixture_gauge = fixture_gauge_header(fixture_name, &fixture_elements, fixture_mouse_list);
#endif

extern "C" {
GAUGE_EXPORT constinit GAUGESLINKAGE Linkage = module_linkage(fixture_gauge);
}
