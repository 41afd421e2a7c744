/*
 * Parses the embedded texts once into a static vector that is not changed afterwards, so pointers
 * from builtin_find stay valid; if a text fails to parse, the next call starts over.
 */
#include "builtin_facts.h"

#include "builtin_texts.h"

namespace gauge_facts {

const std::vector<gauge>& builtin() {
    static const std::vector<gauge> gauges = [] {
        std::vector<gauge> read;
        for (const embedded_text& entry : builtin_texts())
            read.push_back(parse(entry.text, entry.module, entry.file));
        return read;
    }();
    return gauges;
}

const gauge* builtin_find(std::string_view module) {
    for (const gauge& g : builtin())
        if (g.module == module) return &g;
    return nullptr;
}

}  // namespace gauge_facts
