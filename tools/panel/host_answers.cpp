/*
 * Keeps one constant table of answers and derives everything else from it: the lookup by event,
 * the text for people, and the lists of variables and settings moved. A non-null setting marks an
 * entry as a setting; otherwise its token and detents count. Nothing here changes state:
 * next_detent() only computes a position for its caller.
 */
#include "host_answers.h"

#include <algorithm>
#include <iterator>

#include "tools/common/number_text.h"

namespace gauge_panel {

namespace {

// The flap handle's travel, variable 328, in its detents.
constexpr double detents_328[] = {0.0, 5461.0, 10922.0, 16384.0};

// Lookup takes the first match, so a second entry for the same event would never be found.
constexpr host_answer answers[] = {
    {.event = 65758, .token = 328, .detents = detents_328, .toward_last = false},
    {.event = 65759, .token = 328, .detents = detents_328, .toward_last = true},
    {.event = 65955, .setting = "selected tank", .value = "off"},
    {.event = 65957, .setting = "selected tank", .value = "left"},
    {.event = 65958, .setting = "selected tank", .value = "right"},
};

}  // namespace

std::span<const host_answer> host_answers() {
    return answers;
}

const host_answer* answer_to(ID32 event) {
    const auto found = std::find_if(std::begin(answers), std::end(answers),
                                    [event](const host_answer& a) { return a.event == event; });
    return found == std::end(answers) ? nullptr : &*found;
}

double next_detent(std::span<const double> detents, double position, bool toward_last) {
    if (toward_last) {
        // The comparison is strict, so a position on a detent moves on: 5461 gives 10922, as does
        // 6000 between two.
        for (const double detent : detents)
            if (detent > position) return detent;
    } else {
        // Searched from the top, so the nearest lower detent wins: 6000 gives 5461, and 17000,
        // beyond the travel, gives 16384.
        for (auto detent = detents.rbegin(); detent != detents.rend(); ++detent)
            if (*detent < position) return *detent;
    }
    return position;  // at the end of the travel, or NaN
}

std::string answer_text(const host_answer& answer) {
    // A setting's entry needs a value too, since a null one cannot be appended.
    if (answer.setting != nullptr) return "sets the " + std::string(answer.setting) + " to " + answer.value;
    std::string travel;
    for (const double detent : answer.detents)
        travel += (travel.empty() ? "" : ", ") + gauge_text::format_number(detent, 10);
    // front() and back() are undefined on an empty span, hence the 0.0.
    const double end = answer.detents.empty() ? 0.0
                       : answer.toward_last   ? answer.detents.back()
                                              : answer.detents.front();
    return "moves " + std::to_string(answer.token) + " one detent toward " +
           gauge_text::format_number(end, 10) + " (" + travel + ")";
}

std::vector<ID32> answered_tokens() {
    std::vector<ID32> tokens;
    for (const host_answer& a : answers)
        if (a.setting == nullptr && std::find(tokens.begin(), tokens.end(), a.token) == tokens.end())
            tokens.push_back(a.token);
    return tokens;
}

std::vector<std::string> answered_settings() {
    std::vector<std::string> settings;
    // find() compares text, not pointers, so the three "selected tank" entries give one name.
    for (const host_answer& a : answers)
        if (a.setting != nullptr && std::find(settings.begin(), settings.end(), a.setting) == settings.end())
            settings.push_back(a.setting);
    return settings;
}

}  // namespace gauge_panel
