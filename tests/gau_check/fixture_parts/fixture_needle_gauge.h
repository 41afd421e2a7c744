// A sound one-needle gauge around a fixture's own routine: the needle over
// the fixture face, then the frame (fixture_frame.h). Included once, at the
// end of a fixture's source, after it has defined
//
//     #define FIXTURE_NEEDLE_VALUE its_value_callback     // or the fixture's own
//     #define FIXTURE_SERVICE_HANDLER its_service_handler  // or the runtime's
//
// as the fixture breaks one or the other.
#pragma once

#include "fixture_parts/fixture_gauge.h"

#if !defined(FIXTURE_NEEDLE_VALUE)
#define FIXTURE_NEEDLE_VALUE fixture_needle_value
#endif

constinit FAILURE_RECORD fixture_needle_failures[] = {{}};
constinit ELEMENT_NEEDLE fixture_needle_element =
    fixture_needle_with(FIXTURE_NEEDLE_VALUE, fixture_needle_failures);
constinit ELEMENT_HEADER* fixture_needle_children[] = {&fixture_needle_element.header, nullptr};

constexpr ELEMENT_HEADER** fixture_face_children = fixture_needle_children;
constexpr MOUSERECT* fixture_mouse_list = fixture_plain_mouse_rects;
#include "fixture_parts/fixture_frame.h"
