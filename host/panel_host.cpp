/*
 * Plays the simulator's part for a gauge module, and loads and drives that module. panel_host
 * fills a table of service routines; gauge_module::load() opens the file, and the constructor puts
 * the table's address into the module's import table, so that the module's calls land here. Those
 * calls name no host, so the routines reach variables_ and calls_ through current_host. The host
 * has to be made first and outlive its modules, which keep a pointer to it.
 */
#include "host/panel_host.h"

#include <cstddef>
#include <utility>

#include "host/host_platform.h"
#include "host/module_call.h"
#include "host/module_copies.h"
#include "host/module_probe.h"

namespace gauge_host {
namespace {

panel_host* current_host = nullptr;

template <typename Record>
Record* module_record(void* library, const char* name) {
    return static_cast<Record*>(platform::module_symbol(library, name));
}

// Every service of the table that this host does not offer: one routine
// per slot, so that a module's call says which slot it took, by its byte
// position in the 32-bit table (where each slot is 4 bytes, whatever the
// pointer size of this build).
template <std::size_t slot_index>
UINT32 GAUGE_CALL unoffered_service() {
    return refuse_host_service(slot_index * 4, __builtin_return_address(0));
}

// slot counts from 0 within this run, and first_slot moves it to its place in the whole table;
// each slot gets an instantiation of its own.
template <std::size_t first_slot, std::size_t count, std::size_t... slot>
void fill_unoffered(void* (&slots)[count], std::index_sequence<slot...>) {
    ((slots[slot] = reinterpret_cast<void*>(&unoffered_service<first_slot + slot>)), ...);
}

// The slots of one run of the table, which starts `first_byte` bytes in.
template <std::size_t first_byte, std::size_t count>
void fill_unoffered(void* (&slots)[count]) {
    // first_byte is an offset in this build, hence the division by its pointer size: with 8-byte
    // pointers byte 40 is slot 5, which unoffered_service() reports as byte 20.
    fill_unoffered<first_byte / sizeof(void*)>(slots, std::make_index_sequence<count>());
}

}  // namespace

panel_host::panel_host() {
    // Thrown before current_host is touched, and a constructor that throws runs no destructor, so
    // the first host stays current.
    if (current_host != nullptr) throw std::logic_error("only one panel_host may exist at a time");
    fill_unoffered<offsetof(PANELS, host_services_a)>(panels_.host_services_a);
    fill_unoffered<offsetof(PANELS, host_services_b)>(panels_.host_services_b);
    fill_unoffered<offsetof(PANELS, host_services_c)>(panels_.host_services_c);
    panels_.trigger_key_event = &panel_host::trigger_key_event;
    panels_.lookup_var = &panel_host::lookup_var;
    current_host = this;
}

panel_host::~panel_host() {
    current_host = nullptr;
}

void panel_host::set(ID32 token, FLOAT64 value) {
    variables_[token] = value;
}

FLOAT64 panel_host::get(ID32 token) const {
    const auto found = variables_.find(token);
    return found == variables_.end() ? every_value_ : found->second;
}

// Forgets the values set one by one: after set(7, 1.5) and set_every(0), get(7) gives 0.
// Exceptions have to be set afterwards.
void panel_host::set_every(FLOAT64 value) {
    variables_.clear();
    every_value_ = value;
}

std::vector<key_event> panel_host::key_events() const {
    std::vector<key_event> events;
    for (const host_call& call : calls_)
        if (const auto* event = std::get_if<key_event>(&call)) events.push_back(*event);
    return events;
}

std::vector<ID32> panel_host::lookups() const {
    std::vector<ID32> tokens;
    for (const host_call& call : calls_)
        if (const auto* lookup = std::get_if<var_lookup>(&call)) tokens.push_back(lookup->token);
    return tokens;
}

UINT32 GAUGE_CALL panel_host::trigger_key_event(ID32 event_id, UINT32 value) {
    current_host->calls_.emplace_back(key_event{event_id, value});
    return 0;
}

// Answers by writing into the module's own record; an id that was not set gets every_value_.
void GAUGE_CALL panel_host::lookup_var(MODULE_VAR* module_var) {
    current_host->calls_.emplace_back(var_lookup{module_var->id});
    module_var->var_value = current_host->get(module_var->id);
}

gauge_module gauge_module::load(panel_host& host, const std::filesystem::path& file) {
    std::error_code error_code;
    if (!std::filesystem::is_regular_file(file, error_code))
        throw module_error(file.string() + ": no such module file");
    // Opening a module runs its code, so a refusal has to come before open_module(). The file
    // itself is probed, not the copy made next.
    if (const std::optional<std::string> refused = probe_refusal(file))
        throw module_error(file.string() + ": " + *refused);
    const std::filesystem::path loaded = loading_from_copies() ? module_copies::make(file) : file;
    std::string error;
    const std::vector<platform::thread_mark> before = platform::threads_now();
    void* library = platform::open_module(loaded, error);
    if (library == nullptr) {
        // Differing paths mean that a copy was made; it is discarded here because no gauge_module
        // exists to do it later.
        if (loaded != file) {
            module_copies::discard(loaded);
            // The loader names what it was given: the maker knows the file.
            for (std::size_t at; (at = error.find(loaded.string())) != std::string::npos;)
                error.replace(at, loaded.string().size(), file.string());
        }
        throw module_error(file.string() + ": cannot load: " + error);
    }
    return gauge_module(host, library, file, loaded,
                        platform::threads_since(before, platform::threads_now()));
}

namespace {

// What a module refused after its loading started threads says of them.
std::string kept_for(std::size_t threads) {
    if (threads == 0) return "";
    return "; kept loaded: its loading started " + std::to_string(threads) +
           (threads == 1 ? " thread that still runs" : " threads that still run");
}

}  // namespace

// Takes over library from load(). A constructor that throws runs no destructor, so each refusal
// calls release() itself and puts the count of threads it returns into the message.
gauge_module::gauge_module(panel_host& host, void* library, std::filesystem::path file,
                           std::filesystem::path loaded, std::vector<platform::thread_mark> loading_threads)
    : host_(&host),
      library_(library),
      file_(std::move(file)),
      loaded_(std::move(loaded)),
      loading_threads_(std::move(loading_threads)) {
    import_table_ = module_record<GAUGESIMPORT>(library_, "ImportTable");
    linkage_ = module_record<GAUGESLINKAGE>(library_, "Linkage");
    if (import_table_ == nullptr || linkage_ == nullptr)
        throw module_error("not a gauge module: it lacks the ImportTable or Linkage export" +
                           kept_for(release()));
    // The PANELS pointer goes in before the module sees any call.
    import_table_->panels_entry.panels = host.panels();
    // Only the first gauge of the list is used. The checks below let the other methods follow
    // elements_list and gauge_callback without testing them again.
    gauge_ = linkage_->gauge_header_list[0];
    if (gauge_ == nullptr || gauge_->elements_list == nullptr || gauge_->gauge_callback == nullptr)
        throw module_error("not a gauge module: its Linkage leads to no usable gauge header" +
                           kept_for(release()));
}

// The source is left without a library, so its destructor releases nothing.
gauge_module::gauge_module(gauge_module&& other) noexcept
    : host_(other.host_),
      library_(std::exchange(other.library_, nullptr)),
      file_(std::move(other.file_)),
      loaded_(std::move(other.loaded_)),
      linkage_(other.linkage_),
      import_table_(other.import_table_),
      gauge_(other.gauge_),
      loading_threads_(std::move(other.loading_threads_)) {}

gauge_module::~gauge_module() {
    release();
}

// Returns how many threads kept the module loaded, or 0 when it was unloaded or had been given up
// before. library_ is emptied first, so a second call does nothing.
std::size_t gauge_module::release() {
    if (library_ == nullptr) return 0;
    void* const library = std::exchange(library_, nullptr);
    // Unloading would unmap the code that threads the loading started run.
    // (A thread started later, from a call into the module, is the module's
    // to end by the time it is unloaded, as a simulator unloads it.)
    if (const std::size_t running = platform::still_running(loading_threads_); running != 0) {
        platform::keep_module(library);
        return running;
    }
    platform::close_module(library);
    // Comes after the close, as Windows does not delete a file still mapped as a module. A module
    // kept for its threads keeps its copy too.
    if (loaded_ != file_) module_copies::discard(loaded_);
    return 0;
}

void gauge_module::service(SERVICE_ID service) {
    call_service_handler(gauge_->gauge_callback, gauge_, service, 0);
}

// Left to the caller, as is module_deinit(): neither load() nor the destructor runs them.
void gauge_module::module_init() {
    call_module_routine(linkage_->module_init);
}

void gauge_module::module_deinit() {
    call_module_routine(linkage_->module_deinit);
}

std::vector<ELEMENT_HEADER*> gauge_module::elements() const {
    std::vector<ELEMENT_HEADER*> order;
    // Depth first, each element before its children.
    auto visit = [&order](auto& self, ELEMENT_HEADER* element) -> void {
        order.push_back(element);
        if (element->child_list == nullptr) return;
        for (ELEMENT_HEADER** child = element->child_list; *child != nullptr; ++child) self(self, *child);
    };
    visit(visit, *gauge_->elements_list);
    return order;
}

// Goes down first children only, so n is a depth, not an index into elements(). With a root over A
// and B, and C under A, elements() gives root, A, C, B, while element(2) is C and element(3) is
// null.
ELEMENT_HEADER* gauge_module::element(std::size_t n) const {
    ELEMENT_HEADER* element = *gauge_->elements_list;
    for (std::size_t step = 0; step < n && element != nullptr; ++step)
        element = element->child_list == nullptr ? nullptr : element->child_list[0];
    return element;
}

FLOAT64 gauge_module::value(ELEMENT_HEADER* element) {
    switch (element->element_type) {
        case ELEMENT_TYPE_NEEDLE: {
            auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(element);
            // Filled in straight from the host before the callback runs, so it does not show in
            // lookups(). An id of 0 leaves var_value as it was.
            if (needle->source_var.id != 0) needle->source_var.var_value = host_->get(needle->source_var.id);
            return call_value_callback(needle->callback, needle);
        }
        case ELEMENT_TYPE_ICON: {
            auto* icon = reinterpret_cast<ELEMENT_ICON*>(element);
            if (icon->source_var.id != 0) icon->source_var.var_value = host_->get(icon->source_var.id);
            return call_value_callback(icon->callback, icon);
        }
        default: throw std::invalid_argument("only needles and icons have a value callback");
    }
}

std::span<MOUSERECT> gauge_module::mouse_rects() const {
    MOUSERECT* first = gauge_->mouse_rect;
    if (first == nullptr) return {};
    std::size_t count = 0;
    while (first[count].rect_type != MOUSE_RECT_EOL) ++count;
    // The end marker is part of the span: two rects give three entries, so callers have to look at
    // rect_type.
    return {first, count + 1};
}

// The first match in table order wins. One shared flag is enough; without mouse_flags any flag
// will do, and a rect with no flag set is not found.
const MOUSERECT* gauge_module::child_at(SINT32 x, SINT32 y, std::optional<FLAGS32> mouse_flags) const {
    for (const MOUSERECT& rect : mouse_rects()) {
        if (rect.rect_type != MOUSE_RECT_CHILD || (rect.mouse_flags & mouse_flags.value_or(~FLAGS32{0})) == 0)
            continue;
        const PIXBOX& box = rect.box;
        // The right and bottom edges lie outside: x 10 with width 20 covers 10 to 29.
        if (x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height) return &rect;
    }
    return nullptr;
}

// Gives nothing both when no rect matches and when the rect has no click routine. Without
// mouse_flags the routine gets all of the rect's own flags; the point is passed as given, not
// relative to the box.
std::optional<click_result> gauge_module::click(SINT32 x, SINT32 y, std::optional<FLAGS32> mouse_flags) {
    const MOUSERECT* rect = child_at(x, y, mouse_flags);
    if (rect == nullptr || rect->routine.click == nullptr) return std::nullopt;
    PIXPOINT point{x, y};
    return click_result{
        rect, call_click_routine(rect->routine.click, &point, mouse_flags.value_or(rect->mouse_flags))};
}

std::vector<std::uint8_t> gauge_module::bitmap(ID32 id) const {
    std::string error;
    auto bytes = platform::module_bitmap(library_, loaded_, id, error);
    if (!bytes) throw module_error(file_.filename().string() + ": " + error);
    return std::move(*bytes);
}

// The first MOUSE_RECT_USER entry decides, even if its pointer is null. The text is the module's
// own, not a copy.
const char* gauge_module::tooltip() const {
    for (const MOUSERECT& rect : mouse_rects())
        if (rect.rect_type == MOUSE_RECT_USER) return rect.routine.tooltip;
    return nullptr;
}

namespace sound {

void set_library_dir(const std::filesystem::path& dir) {
    platform::set_library_dir(dir);
}

void set_fixture_log(const std::filesystem::path& file) {
    platform::set_environment("GAUGE_SOUND_LOG", file.string());
}

bool library_loaded() {
    return platform::library_loaded("GaugeSound");
}

void remember_missing_libraries(bool on) {
    platform::remember_missing_libraries(on);
}

std::uint64_t missing_library_answers() {
    return platform::missing_library_answers();
}

}  // namespace sound
}  // namespace gauge_host
