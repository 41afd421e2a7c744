// What this bench answers when a gauge sends a key event: the part of the
// simulator it stands in for, stated once, here. An answer names the event
// it takes and what it moves, either a host variable one detent along a
// travel (the gauges that read the variable then show it) or a setting of
// the bench's own that the page shows. What an event or a variable means
// is the gauges' facts' to say; an event no answer names gets none.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "runtime/host_records.h"

namespace gauge_panel {

struct host_answer {
    ID32 event;
    // A host variable moved to the next of `detents` (rising), toward the
    // last one when `toward_last`, else toward the first.
    ID32 token = 0;
    std::span<const double> detents;
    bool toward_last = false;
    // Or a setting of the bench's own, set to `value`.
    const char* setting = nullptr;
    const char* value = nullptr;
};

// Every answer, in the order the page lists them.
std::span<const host_answer> host_answers();

// The answer to `event`, or nullptr.
const host_answer* answer_to(ID32 event);

// The position one detent on from `position` along `detents` (rising),
// toward the last one or the first; the same position at the end of the
// travel or for NaN.
double next_detent(std::span<const double> detents, double position, bool toward_last);

// What an answer does, for people: "moves 328 one detent toward 16384
// (0, 5461, 10922, 16384)", "sets the selected tank to left".
std::string answer_text(const host_answer& answer);

// The host variables and the settings the answers move, each once, in the
// order of the answers.
std::vector<ID32> answered_tokens();
std::vector<std::string> answered_settings();

}  // namespace gauge_panel
