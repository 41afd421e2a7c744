// One gauge as its tests state it: what it is meant to declare, written
// apart from its gauge.cpp, once, in its folder's statement.h. The records
// checks (support/records.h) and the fuzz model (fuzz/models/gauge_models.h)
// both read it:
//
//     // gauges/VK_Example/statement.h
//     #include "tests/support/gauge_statement.h"
//     namespace {
//     inline gauge_statement::gauge statement() {
//         using namespace gauge_statement;
//         return {.name = "VK_Example", .size = {143, 143},
//                 .chain = {face(256), needle(4352, {73, 74}, {6, 6}, 1000, {{56, 113, 0.0}, {59,
//                 30, 30.0}})}, .tooltip = "Example", .zones = {{.box = {6, 186, 75, 77}, .cursor =
//                 CURSOR_HAND, .key_event = 65758}}};
//     }
//     }  // namespace
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/host_records.h"

namespace gauge_statement {

struct scale_point {
    SINT32 x, y;
    double value;
};

struct element {
    UINT32 type;
    ID32 resource_id;
    PIXPOINT position;
    PIXPOINT bitmap_pivot = {0, 0};
    ID32 token = 0;                  // needles and icons; 0 = none
    std::vector<scale_point> scale;  // needles
    UINT32 frames = 0;               // icons
};

struct zone {
    PIXBOX box;  // on the face
    SINT32 cursor;
    ID32 key_event = 0;                      // what its routine sends, with the value 0
    FLAGS32 mouse_flags = MOUSE_LEFTSINGLE;  // the clicks it takes
};

struct gauge {
    std::string name;
    PIXPOINT size;                  // of the face
    std::vector<element> chain;     // face, its child, that child's child
    const char* tooltip = nullptr;  // or none
    std::vector<zone> zones;        // in list order
    std::vector<ID32> module_vars;  // tokens, in declaration order
};

inline std::ostream& operator<<(std::ostream& out, const gauge& g) {
    return out << g.name;
}

inline element face(ID32 resource_id) {
    return {.type = ELEMENT_TYPE_STATIC_IMAGE, .resource_id = resource_id, .position = {0, 0}};
}

inline element needle(ID32 resource_id, PIXPOINT pivot, PIXPOINT bitmap_pivot, ID32 token,
                      std::vector<scale_point> scale) {
    return {.type = ELEMENT_TYPE_NEEDLE,
            .resource_id = resource_id,
            .position = pivot,
            .bitmap_pivot = bitmap_pivot,
            .token = token,
            .scale = std::move(scale)};
}

inline element icon(ID32 first_frame, PIXPOINT position, ID32 token, UINT32 frames) {
    return {.type = ELEMENT_TYPE_ICON,
            .resource_id = first_frame,
            .position = position,
            .token = token,
            .frames = frames};
}

// Every host variable the gauge reads: its elements' tokens, then its
// module variables, each once.
inline std::vector<ID32> tokens_read(const gauge& g) {
    std::vector<ID32> tokens;
    auto add = [&](ID32 token) {
        for (const ID32 t : tokens)
            if (t == token) return;
        tokens.push_back(token);
    };
    for (const element& e : g.chain)
        if (e.token != 0) add(e.token);
    for (const ID32 token : g.module_vars) add(token);
    return tokens;
}

}  // namespace gauge_statement
