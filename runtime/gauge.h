// Everything a gauge's definition needs: the host records, the module frame,
// the gauge service handler and the builders of the fixed mouse rectangle
// entries.
#pragma once

#include "runtime/elements.h"
#include "runtime/gauge_service.h"
#include "runtime/host_records.h"
#include "runtime/host_services.h"
#include "runtime/module_frame.h"

// The closing entry that ends every tooltip's argument list.
extern const MOUSE_TOOLTIP_ARG no_tooltip_args[1];

// The fixed entries of a mouse rectangle list, in list order: parent,
// tooltip (optional), children (controls), end of parent, end of list.
consteval MOUSERECT mouse_parent() {
    return {.rect_type = MOUSE_RECT_PARENT, .box = {}, .cursor = CURSOR_NONE};
}

consteval MOUSERECT mouse_tooltip(const char* text) {
    return {.rect_type = MOUSE_RECT_USER,
            .box = {},
            .cursor = CURSOR_NONE,
            .routine = {.tooltip = text},
            .tooltip_args = no_tooltip_args};
}

// A click zone; box in pixels of the face. It takes the clicks whose mouse
// flags share a bit with `mouse_flags`: single left clicks unless the gauge
// declares others.
consteval MOUSERECT mouse_child(PIXBOX box, SINT32 cursor, mouse_click_fn routine,
                                FLAGS32 mouse_flags = MOUSE_LEFTSINGLE) {
    return {.rect_type = MOUSE_RECT_CHILD,
            .box = box,
            .cursor = cursor,
            .mouse_flags = mouse_flags,
            .routine = {.click = routine}};
}

consteval MOUSERECT mouse_end_parent() {
    return {.rect_type = MOUSE_RECT_END_PARENT, .box = {}, .cursor = CURSOR_NONE};
}

consteval MOUSERECT mouse_end_list() {
    return {.rect_type = MOUSE_RECT_EOL, .box = {}, .cursor = CURSOR_NONE};
}

// The convention every value callback opens with.
template <typename Element>
inline void make_bright(Element* element) {
    element->header.image_flags = element->header.image_flags | IMAGE_USE_BRIGHT;
}
