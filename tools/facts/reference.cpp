/*
 * Builds a gauge's reference page by running its module in the substitute host and setting what it
 * is seen to do against its facts file. The page function first lets observe_sound run two
 * separate lives of the module if a sound folder is given, then loads it once more, initialises
 * it, gathers its variables, runs a frame and clicks its zones. Disagreement with the facts throws
 * facts_error before any text is made. The host keeps one shared record of calls, so each step
 * must read it before the next one clears it. The Markdown is written last, from the gathered
 * lists, the facts and the module's records.
 */
#include "reference.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "host/mouse_flags.h"
#include "host/panel_host.h"
#include "host/render.h"
#include "tools/common/number_text.h"
#include "tools/common/temporary_file.h"

namespace gauge_reference {
namespace {

using gauge_facts::facts_error;
using gauge_host::gauge_module;
using gauge_host::panel_host;

// Text inside a Markdown table cell.
std::string cell(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // A bare '|' would end the table cell early, so "A|B" becomes "A\|B".
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

std::string number(double value) {
    return gauge_text::format_number(value, 10);
}

// Gives the id in decimal and hexadecimal: 65758 becomes "65758 (0x100DE)". The longest 32-bit id
// needs 24 characters with the terminator, so the buffer has room to spare.
std::string event_text(ID32 id) {
    char text[48];
    std::snprintf(text, sizeof text, "%u (0x%X)", id, id);
    return text;
}

std::string cursor_text(SINT32 cursor) {
    switch (cursor) {
        case CURSOR_NONE: return "none";
        case CURSOR_UPARROW: return "up arrow";
        case CURSOR_DOWNARROW: return "down arrow";
        case CURSOR_HAND: return "hand";
        default: return "cursor " + std::to_string(cursor);
    }
}

const char* service_text(SERVICE_ID id) {
    switch (id) {
        case PANEL_SERVICE_PRE_INITIALIZE: return "PANEL_SERVICE_PRE_INITIALIZE";
        case PANEL_SERVICE_PRE_UPDATE: return "PANEL_SERVICE_PRE_UPDATE";
        case PANEL_SERVICE_PRE_DRAW: return "PANEL_SERVICE_PRE_DRAW";
        case PANEL_SERVICE_PRE_KILL: return "PANEL_SERVICE_PRE_KILL";
        default: return "a service call";
    }
}

// Finds the source variable inside an element's record, or nullptr for kinds that have none here.
// The header's element_type tells which record the pointer really leads to, so the cast must
// follow that test. The result points into the record itself and is not a copy.
MODULE_VAR* source_var(ELEMENT_HEADER* element) {
    switch (element->element_type) {
        case ELEMENT_TYPE_NEEDLE: return &reinterpret_cast<ELEMENT_NEEDLE*>(element)->source_var;
        case ELEMENT_TYPE_ICON: return &reinterpret_cast<ELEMENT_ICON*>(element)->source_var;
        default: return nullptr;
    }
}

// One frame as the host runs it.
void frame(gauge_module& module) {
    module.update();
    // The values are worked out between update and draw, and only for elements with a source
    // variable; the results are dropped, as the call is made for its effects.
    for (ELEMENT_HEADER* element : module.elements())
        if (source_var(element) != nullptr) module.value(element);
    module.draw();
}

// One token with every way the gauge was seen to read it, as text for the page and for error
// messages.
struct token_use {
    ID32 token;
    std::string how;  // "needle 1's source variable", "module variable (lookup_var)"
};

// Every host variable the module reads: the source variables of its needles
// and icons, then those it looks up in an update, in order.
std::vector<token_use> tokens_read(gauge_module& module, panel_host& host) {
    std::vector<token_use> uses;
    // Keeps one entry per token in order of first use. A token read by elements 1 and 2 gets both
    // descriptions in one entry, joined by "; ", and so one row in the table.
    auto add = [&](ID32 token, const std::string& how) {
        for (token_use& use : uses)
            if (use.token == token) {
                use.how += "; " + how;
                return;
            }
        uses.push_back({token, how});
    };
    const std::vector<ELEMENT_HEADER*> elements = module.elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const MODULE_VAR* var = source_var(elements[i]);
        // An id of 0 means that the element reads no host variable, so it must not turn up as
        // token 0.
        if (var == nullptr || var->id == 0) continue;
        add(var->id,
            std::string(elements[i]->element_type == ELEMENT_TYPE_NEEDLE ? "the source variable of needle "
                                                                         : "the source variable of icon ") +
                "element " + std::to_string(i));
    }
    // Empties the record first, so that the lookups read below come from this one update and not
    // from initialisation.
    host.clear_calls();
    module.update();
    for (const ID32 token : host.lookups()) add(token, "a module variable, looked up at every update");
    host.clear_calls();
    return uses;
}

// The outcome of one click, or of a zone that takes none; a zone with three mouse flags gives
// three of these with the same number. The rect is a pointer, not a copy, and page still reads it
// when it writes the table, after the module's kill.
struct zone {
    std::size_t number;  // from 1, in list order
    const MOUSERECT* rect;
    FLAGS32 flag;  // the one mouse flag clicked with; 0: the zone takes none
    std::vector<gauge_host::key_event> events;
    bool reached = true;  // its middle lies in no earlier zone that takes the flag
};

// Each click zone clicked in its middle once with each mouse flag it
// declares, one at a time, in list order.
std::vector<zone> click_zones(gauge_module& module, panel_host& host) {
    std::vector<zone> zones;
    std::size_t number = 0;
    for (const MOUSERECT& rect : module.mouse_rects()) {
        // Entries of other types are passed over before the count goes up, so the numbers run
        // without gaps over the zones alone.
        if (rect.rect_type != MOUSE_RECT_CHILD) continue;
        ++number;
        std::vector<FLAGS32> flags = gauge_host::mouse_flag_bits(rect.mouse_flags);
        // A zone without flags cannot be clicked but still gets its entry, and so its row and its
        // number on the page.
        if (flags.empty()) {
            zones.push_back({number, &rect, 0, {}, false});
            continue;
        }
        for (const FLAGS32 flag : flags) {
            zone z{number, &rect, flag, {}};
            // Without this the events of the previous click would be put down to this one as well.
            host.clear_calls();
            // Whole-number division rounds the middle down: a box at x 10 with width 25 is clicked
            // at 10 + 12 = 22.
            const auto result =
                module.click(rect.box.x + rect.box.width / 2, rect.box.y + rect.box.height / 2, flag);
            // Compares addresses, not boxes, so two zones with equal boxes are still told apart.
            // When an earlier zone lies over the middle and takes the flag, the result names that
            // zone and this one counts as not reached.
            z.reached = result.has_value() && result->rect == &rect;
            z.events = host.key_events();
            zones.push_back(std::move(z));
        }
    }
    host.clear_calls();
    return zones;
}

// What a zone takes, for a person: a left single click, or a mouse flag
// by the host's name or number.
std::string takes_text(FLAGS32 flag) {
    if (flag == MOUSE_LEFTSINGLE) return "a left single click";
    if (flag == 0) return "no click (mouse flags 0)";
    return "mouse flag " + gauge_host::mouse_flags_text(flag);
}

std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    // A file that cannot be opened gives no lines rather than an error, which suits a log that was
    // never written.
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One life of the gauge with the logging GaugeSound on offer: what was done
// to the library, at which service.
std::string observe_sound(const std::filesystem::path& module_file, const std::filesystem::path& sound_dir) {
    gauge_files::temporary_file log(std::filesystem::temp_directory_path() / "gauge_reference_sound.log");
    // Only the path is needed from here on; the lines are written by the sound library, not
    // through this stream.
    log.close_stream();
    gauge_host::sound::set_fixture_log(log.path());
    gauge_host::sound::set_library_dir(sound_dir);
    std::vector<std::pair<std::string, SERVICE_ID>> done;  // log line, service it came at
    // One life: initialise, a frame, kill; the values the frame showed.
    auto life = [&](bool logged) {
        std::vector<double> shown;
        // The host is declared before the module so that the module is destroyed first, while its
        // host still exists.
        panel_host host;
        gauge_module module = gauge_module::load(host, module_file);
        // Counts the log lines already dealt with. The log is read again in full after each
        // service, and the lines beyond this count are put down to that service: with two lines
        // after initialising and three after the update, the third belongs to the update. Lines
        // logged while the module loads fall to PANEL_SERVICE_PRE_INITIALIZE.
        std::size_t seen = 0;
        for (const SERVICE_ID id : {PANEL_SERVICE_PRE_INITIALIZE, PANEL_SERVICE_PRE_UPDATE,
                                    PANEL_SERVICE_PRE_DRAW, PANEL_SERVICE_PRE_KILL}) {
            module.service(id);
            // Values are taken after the update and before the draw, the same place as in frame.
            if (id == PANEL_SERVICE_PRE_UPDATE)
                for (ELEMENT_HEADER* element : module.elements())
                    if (source_var(element) != nullptr) shown.push_back(module.value(element));
            // The second life serves only to compare values, so its log is not read.
            if (!logged) continue;
            const std::vector<std::string> lines = read_lines(log.path());
            for (; seen < lines.size(); ++seen) done.emplace_back(lines[seen], id);
        }
        return shown;
    };
    const std::vector<double> with_it = life(true);
    // And where there is none: a folder without it.
    const std::filesystem::path empty = log.path().string() + ".none";
    // The library folder is pointed at a directory made for this purpose, so that the second life
    // finds no GaugeSound there. It is removed again once that life is over.
    std::filesystem::create_directories(empty);
    gauge_host::sound::set_library_dir(empty);
    const std::vector<double> without_it = life(false);
    std::filesystem::remove(empty);
    // Both settings outlive this function, so they are put back to empty before page loads the
    // module for its own observation.
    gauge_host::sound::set_library_dir({});
    gauge_host::sound::set_fixture_log({});
    // The sizes are compared first because std::equal takes its length from the first range and
    // would run past a shorter second one. Two NaN values count as the same, which a plain ==
    // would deny; a != a is true only for NaN.
    const bool same = with_it.size() == without_it.size() &&
                      std::equal(with_it.begin(), with_it.end(), without_it.begin(),
                                 [](double a, double b) { return a == b || (a != a && b != b); });

    // Maps each distinct log line to the services it was seen at, in order of first sight and
    // without repeats, so an entry logged five times in one draw is named once.
    std::map<std::string, std::vector<SERVICE_ID>> at;
    for (const auto& [line, id] : done)
        if (std::find(at[line].begin(), at[line].end(), id) == at[line].end()) at[line].push_back(id);
    if (at.empty()) return "not used: a GaugeSound on offer is never loaded";
    // Joins the services of one line with " and ". Looking up with [] adds a missing key, which
    // would upset the count tests below, so the optional lines are tested with count before they
    // are passed in.
    auto when = [&](const std::string& line) {
        std::string text;
        for (const SERVICE_ID id : at[line])
            text += (text.empty() ? "" : " and ") + std::string(service_text(id));
        return text;
    };
    std::string text = "bound when present: loaded at " + when("load");
    for (const char* entry : {"GaugePlaySound", "GaugeStopSound", "TerminateSounds"})
        if (at.count(entry)) text += std::string(", ") + entry + " called at " + when(entry);
    if (at.count("unload")) text += ", released at " + when("unload");
    std::string never;
    for (const char* entry : {"GaugePlaySound", "GaugeStopSound", "TerminateSounds"})
        if (!at.count(entry)) never += (never.empty() ? "" : ", ") + std::string(entry);
    if (!never.empty()) text += "; never calls " + never;
    return text +
           (same ? "; without it the gauge shows the same" : "; without it the gauge shows other values");
}

}  // namespace

// Returns the finished page as text and writes no file, so a facts_error thrown on the way leaves
// an existing page alone. Facts and module are checked against each other both ways: what the
// gauge reads or a click sends needs a line, and a line needs something the gauge was seen to do.
std::string page(const std::filesystem::path& module_file, const gauge_facts::gauge& facts,
                 const sound_probe& sound) {
    // A life of its own, before this one's host (one host at a time).
    const std::string sound_use =
        sound.sound_dir ? observe_sound(module_file, *sound.sound_dir) : std::string("not observed");
    panel_host host;
    gauge_module module = gauge_module::load(host, module_file);
    const gauge_render::bitmap_store bitmaps = gauge_render::bitmap_store::of(module);
    const std::vector<ELEMENT_HEADER*> elements = module.elements();
    // The first element's bitmap is taken as the face and gives the gauge its size in pixels, so
    // the module must have at least one element.
    const dib::bitmap& face = bitmaps.get(elements.front()->resource_id);

    module.initialize();
    // Every key event the module sends while it is observed: at its start,
    // in a frame, from each click zone with each flag it takes.
    std::vector<ID32> sent;
    // Copies the ids out, because the host's record is cleared between steps. Repeats do no harm,
    // as the list is only searched.
    auto note_sent = [&](const std::vector<gauge_host::key_event>& events) {
        for (const gauge_host::key_event& event : events) sent.push_back(event.event_id);
    };
    // Has to come before tokens_read, which clears the events sent at initialisation.
    note_sent(host.key_events());
    const std::vector<token_use> uses = tokens_read(module, host);
    // Once this loop has passed, each token in uses has its variable line, and the table below
    // relies on that when it dereferences the result of find.
    for (const token_use& use : uses)
        if (facts.find(use.token) == nullptr)
            throw facts_error(facts.file + ": no variable line for token " + std::to_string(use.token) +
                              ", which the gauge reads (" + use.how + ")");
    // The other direction: a variable line that no longer matches anything the gauge reads is
    // refused, so the facts cannot keep a stale token.
    for (const gauge_facts::variable& v : facts.variables)
        if (std::none_of(uses.begin(), uses.end(),
                         [&](const token_use& use) { return use.token == v.token; }))
            throw facts_error(facts.file + ":" + std::to_string(v.line) + ": token " +
                              std::to_string(v.token) + " is described, but the gauge reads it nowhere");
    host.clear_calls();
    frame(module);
    note_sent(host.key_events());
    const std::vector<zone> zones = click_zones(module, host);
    // Events from clicks must have a line, since the zone table dereferences find_event for their
    // meanings. An event sent only at the start or in a frame is not required to have one.
    for (const zone& z : zones) {
        note_sent(z.events);
        for (const gauge_host::key_event& event : z.events)
            if (facts.find_event(event.event_id) == nullptr)
                throw facts_error(facts.file + ": no event line for key event " +
                                  std::to_string(event.event_id) + ", which a click zone sends");
    }
    // Searches the events of the start and the frame as well as those of the clicks, so a line for
    // an event sent without a click is accepted too.
    for (const gauge_facts::key_event& e : facts.events)
        if (std::find(sent.begin(), sent.end(), e.id) == sent.end())
            throw facts_error(facts.file + ":" + std::to_string(e.line) + ": key event " +
                              std::to_string(e.id) +
                              " is described, but the gauge sends it nowhere (at its start, in a frame or "
                              "from a click zone)");
    // Ends the gauge's life once the observing is done. The module object stays loaded to the end
    // of the function, as the text below still reads its records.
    module.kill();

    std::ostringstream out;
    out << "# " << facts.module << "\n\n"
        << "<!-- Made by gauge-facts reference from " << facts.file
        << " and the module's records and routines; make writes it again. -->\n\n"
        << facts.summary << "\n\n"
        << "| | |\n|---|---|\n"
        << "| module | `" << facts.module << ".gau`, gauge `" << cell(module.name()) << "` |\n"
        << "| face | " << face.width << " x " << face.height << " pixels (bitmap "
        << elements.front()->resource_id << "), " << module.gauge().size_mm << " mm |\n"
        << "| tooltip | " << (module.tooltip() != nullptr ? "\"" + cell(module.tooltip()) + "\"" : "none")
        << " |\n"
        << "| GaugeSound | " << sound_use << " |\n"
        << "| in panel.cfg | `gaugeNN=" << facts.module << "!" << cell(module.name()) << ", x, y, "
        << face.width << ", " << face.height << "` |\n";

    out << "\n## Variables it reads\n\n";
    if (uses.empty()) {
        out << "None: what it shows is its own state.\n";
    } else {
        out << "| token | meaning | unit | read as | the panel's slider |\n|---:|---|---|---|---|\n";
        for (const token_use& use : uses) {
            const gauge_facts::variable& v = *facts.find(use.token);
            out << "| " << use.token << " | " << cell(v.meaning) << " | "
                << (v.unit.empty() ? "" : cell(v.unit)) << " | " << use.how << " | " << number(v.low)
                << " to " << number(v.high) << " |\n";
        }
    }

    out << "\n## Click zones and the key events they send\n\n";
    if (zones.empty()) {
        out << "None: the gauge takes no clicks.\n";
    } else {
        out << "Zones counted from 1 in the order the host tries them, as gauge-panel's page and event log "
               "number them, a row for each mouse flag a zone takes; boxes in face pixels (x, y, width, "
               "height); the key event is what one click in the middle of the zone with that flag sends.\n\n"
            << "| zone | box | cursor | takes | key event | asks the simulator "
               "|\n|---:|---|---|---|---|---|\n";
        for (std::size_t i = 0; i < zones.size(); ++i) {
            const MOUSERECT& r = *zones[i].rect;
            out << "| " << zones[i].number << " | " << r.box.x << ", " << r.box.y << ", " << r.box.width
                << ", " << r.box.height << " | " << cursor_text(r.cursor) << " | "
                << takes_text(zones[i].flag) << " | ";
            // Both lists follow the order of sending, so the second meaning belongs to the second
            // event: ids are parted by ", " and meanings by "; ", as a meaning may hold a comma.
            std::string events, meanings;
            for (const gauge_host::key_event& event : zones[i].events) {
                events += (events.empty() ? "" : ", ") + event_text(event.event_id);
                // The value is mentioned only when it is not 0, which keeps plain events short.
                if (event.value != 0) events += " with the value " + std::to_string(event.value);
                meanings += (meanings.empty() ? "" : "; ") + facts.find_event(event.event_id)->meaning;
            }
            // The events recorded for such a click are not this zone's doing, so a remark takes
            // the place of their ids. Zones with flag 0 are also marked as not reached but were
            // never clicked, so they are left out here and show "none".
            if (!zones[i].reached && zones[i].flag != 0) events = "(its middle lies in an earlier zone)";
            out << (events.empty() ? std::string("none") : events) << " | " << cell(meanings) << " |\n";
        }
    }

    out << "\n## Elements\n\nDrawn in this order, each over the one before.\n\n"
        << "| element | kind | bitmap | on the face | shows |\n|---:|---|---|---|---|\n";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        ELEMENT_HEADER* e = elements[i];
        out << "| " << i << " | ";
        if (e->element_type == ELEMENT_TYPE_NEEDLE) {
            const auto* needle = reinterpret_cast<const ELEMENT_NEEDLE*>(e);
            double low = 0, high = 0;
            // Finds the ends of the scale without assuming that the points ascend; the first point
            // seeds both, since starting from 0 would stretch a scale of 50 to 140 down to 0. A
            // needle without points gives 0 to 0.
            for (UINT32 p = 0; p < needle->nonlinearity_points; ++p) {
                const double value = needle->nonlinearity[p].value;
                low = p == 0 ? value : std::min(low, value);
                high = p == 0 ? value : std::max(high, value);
            }
            out << "needle | " << e->resource_id << " | turns about (" << e->position.x << ", "
                << e->position.y << ") | "
                << (needle->source_var.id != 0 ? "token " + std::to_string(needle->source_var.id)
                                               : "its own value")
                << " through its callback, on a scale of " << needle->nonlinearity_points << " points from "
                << number(low) << " to " << number(high) << " |\n";
        } else if (e->element_type == ELEMENT_TYPE_ICON) {
            const auto* icon = reinterpret_cast<const ELEMENT_ICON*>(e);
            // An icon's frames are listed as consecutive bitmaps from its resource id: id 10 with
            // 4 frames reads "10 to 13", and its frames run from 0 to 3.
            out << "icon | " << e->resource_id << " to " << e->resource_id + icon->frame_count - 1
                << " | at (" << e->position.x << ", " << e->position.y << ") | "
                << (icon->source_var.id != 0 ? "token " + std::to_string(icon->source_var.id)
                                             : std::string("the gauge's own state"))
                << " through its callback: frame 0 to " << icon->frame_count - 1 << " |\n";
        } else {
            // Any kind other than needle and icon ends up here as a picture, and the one at index
            // 0 is named as the face, in line with the size taken from the first element above.
            out << "picture | " << e->resource_id << " | at (" << e->position.x << ", " << e->position.y
                << ") | " << (i == 0 ? "the face" : "itself") << " |\n";
        }
    }

    // Words and notes are optional in the facts, so their headings are left out when there is
    // nothing to put under them.
    if (!facts.words.empty()) {
        out << "\n## Words on the face\n\n| word | in English |\n|---|---|\n";
        for (const gauge_facts::word& w : facts.words)
            out << "| " << cell(w.text) << " | " << cell(w.translation) << " |\n";
    }
    if (!facts.notes.empty()) {
        out << "\n## Behaviour\n\n";
        // Notes are list items and not table cells, so they go out as written, without the
        // escaping of '|'.
        for (const std::string& note : facts.notes) out << "- " << note << "\n";
    }
    return out.str();
}

}  // namespace gauge_reference
