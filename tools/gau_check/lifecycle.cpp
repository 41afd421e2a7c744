#include "lifecycle.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "child.h"
#include "host/host_platform.h"
#include "host/module_call.h"
#include "host/mouse_flags.h"
#include "host/panel_host.h"
#include "lifecycle_library.h"
#include "tools/common/number_text.h"

namespace gau_check::lifecycle {
namespace {

using gauge_host::call_fault;

constexpr const char* load_check = "lifecycle.load";
constexpr const char* crash_check = "lifecycle.no_crash";
constexpr const char* hang_check = "lifecycle.no_hang";
constexpr const char* stack_check = "lifecycle.stack_balance";
constexpr const char* saved_check = "lifecycle.callee_saved";
constexpr const char* x87_stack_check = "lifecycle.x87_stack";
constexpr const char* precision_check = "lifecycle.x87_precision";
constexpr const char* ignored_check = "lifecycle.ignored_services";
constexpr const char* references_check = "lifecycle.library_references";
constexpr const char* writes_check = "lifecycle.record_writes";

const char* check_for(call_fault fault) {
    switch (fault) {
        case call_fault::stack_balance: return stack_check;
        case call_fault::callee_saved: return saved_check;
        case call_fault::x87_stack: return x87_stack_check;
        case call_fault::crash: return crash_check;
        case call_fault::hang: return hang_check;
        case call_fault::host_service: return crash_check;
    }
    return crash_check;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string number(double value) {
    return gauge_text::format_number(value);
}

std::string bits(double value) {
    std::uint64_t word;
    std::memcpy(&word, &value, sizeof word);
    char text[48];
    std::snprintf(text, sizeof text, "%s (0x%016llX)", number(value).c_str(),
                  static_cast<unsigned long long>(word));
    return text;
}

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// The host variable values of the frames, each with the frames it gets when
// GaugeSound is there (without it, every PRE_UPDATE costs a failed library
// load, so those lives get one frame per value).
const double frame_values[] = {
    0.0,
    1.0,
    42.5,
    100.0,
    671.4,
    16384.0,
    -12.25,
    -0.0,
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    1e300,
    -1e300,
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::denorm_min(),
};
constexpr int frames_with_sound = 2;
constexpr int frames_without_sound = 1;

const SERVICE_ID ignored_services[] = {0, 5, 11, 13, 0xFFFFFFFF};

// A named field of a record, for findings.
struct field {
    std::uint32_t offset;
    std::uint32_t size;
    const char* name;
};

const field import_fields[] = {{0, 4, "entry 1 identifier"},
                               {4, 4, "entry 1 pointer (the host's PANELS)"},
                               {8, 4, "entry 2 identifier"},
                               {12, 4, "entry 2 pointer"}};
const field linkage_fields[] = {{0, 4, "module identifier"},     {4, 4, "module_init"},
                                {8, 4, "module_deinit"},         {12, 4, "flags"},
                                {16, 4, "module status"},        {20, 4, "version"},
                                {24, 4, "gauge header list[0]"}, {28, 4, "gauge header list[1]"}};
const field gauge_fields[] = {{0, 4, "header version"},        {4, 4, "gauge name"},
                              {8, 4, "element list"},          {44, 4, "size in millimetres"},
                              {80, 4, "mouse rectangle list"}, {84, 4, "gauge callback"}};
const field element_fields[] = {
    {0, 4, "element type"},  {4, 4, "resource identifier"}, {8, 4, "position x"},
    {12, 4, "position y"},   {24, 4, "bitmap pivot x"},     {28, 4, "bitmap pivot y"},
    {32, 4, "gauge header"}, {40, 4, "child list"},         {44, 4, "failure list"},
    {48, 4, "image flags"},  {60, 28, "source variable"},
};
const field needle_fields[] = {{112, 4, "nonlinearity table"},
                               {116, 4, "point count"},
                               {120, 8, "maximum needle rate"},
                               {224, 4, "value callback"}};
const field icon_fields[] = {{92, 4, "switch type"}, {112, 4, "frame count"}, {132, 4, "value callback"}};
const field mouse_fields[] = {{0, 4, "type"},
                              {4, 4, "box x"},
                              {8, 4, "box y"},
                              {12, 4, "box width"},
                              {16, 4, "box height"},
                              {20, 4, "cursor"},
                              {24, 4, "help identifier"},
                              {28, 4, "mouse flags"},
                              {32, 4, "key event identifier"},
                              {36, 4, "routine slot"},
                              {40, 4, "argument slot"}};
const field point_fields[] = {{0, 4, "x"}, {4, 4, "y"}, {8, 8, "value"}, {16, 8, "degrees"}};

// One record (or list of records) whose bytes the module must leave alone,
// but for the bits `allowed` lets change.
struct region {
    std::string name;  // "GAUGEHDR", "element 1 (needle)", "mouse rectangle list", ...
    std::uint8_t* at;  // in the loaded module
    std::uint32_t size;
    std::uint32_t entry;  // the size of one entry of a list, else 0
    std::vector<field> fields;
    std::vector<std::uint8_t> allowed;  // per byte, the bits that may change
    std::vector<std::uint8_t> baseline;
    std::vector<bool> reported;  // per field (or per byte without a field)
};

// "image flags (byte 48)", "entry 2 box x (byte 92)", "byte 17".
std::string field_name(const region& r, std::uint32_t offset, std::size_t* index = nullptr) {
    const std::uint32_t in_entry = r.entry != 0 ? offset % r.entry : offset;
    const std::string entry = r.entry != 0 ? "entry " + std::to_string(offset / r.entry) + " " : "";
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
        const field& f = r.fields[i];
        if (in_entry >= f.offset && in_entry < f.offset + f.size) {
            if (index != nullptr) *index = (r.entry != 0 ? offset / r.entry * r.fields.size() : 0) + i;
            return entry + f.name + " (byte " + std::to_string(offset - in_entry + f.offset) + ")";
        }
    }
    if (index != nullptr) *index = std::numeric_limits<std::size_t>::max();
    return "byte " + std::to_string(offset);
}

// The writable memory of a loaded module: its sections marked writable.
struct writable_memory {
    struct part {
        std::string name;
        std::uint8_t* at;
        std::uint32_t size;
    };
    std::vector<part> parts;
    std::size_t total = 0;

    std::vector<std::uint8_t> take() const {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(total);
        for (const part& p : parts) bytes.insert(bytes.end(), p.at, p.at + p.size);
        return bytes;
    }
    void put(const std::vector<std::uint8_t>& bytes) const {
        std::size_t at = 0;
        for (const part& p : parts) {
            std::memcpy(p.at, bytes.data() + at, p.size);
            at += p.size;
        }
    }
    // Where byte `index` of a snapshot lies: ".data+0x10".
    std::string where(std::size_t index) const {
        for (const part& p : parts) {
            if (index < p.size) return p.name + "+" + hex(static_cast<std::uint32_t>(index));
            index -= p.size;
        }
        return "?";
    }
    std::uint8_t* address(std::size_t index) const {
        for (const part& p : parts) {
            if (index < p.size) return p.at + index;
            index -= p.size;
        }
        return nullptr;
    }
};

constexpr std::size_t largest_snapshot = 16u << 20;

writable_memory writable_sections(HMODULE module) {
    writable_memory memory;
    auto* base = reinterpret_cast<std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if ((section->Characteristics & IMAGE_SCN_MEM_WRITE) == 0) continue;
        const std::uint32_t size =
            section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
        if (size == 0 || section->VirtualAddress + size > nt->OptionalHeader.SizeOfImage) continue;
        char name[9] = {};
        std::memcpy(name, section->Name, 8);
        memory.parts.push_back({name, base + section->VirtualAddress, size});
        memory.total += size;
    }
    return memory;
}

std::string describe_element(const ELEMENT_HEADER* element, std::size_t index) {
    const char* kind = element->element_type == ELEMENT_TYPE_NEEDLE         ? "needle"
                       : element->element_type == ELEMENT_TYPE_ICON         ? "icon"
                       : element->element_type == ELEMENT_TYPE_STATIC_IMAGE ? "static image"
                                                                            : "element";
    return "element " + std::to_string(index) + " (" + kind + ")";
}

// A routine the host calls, as findings name it.
struct routine {
    const void* address;
    std::string what;  // "value callback of element 1 (needle)"
};

// What happened to one routine that faulted.
struct fault_note {
    std::string what;  // the routine
    std::string check;
    std::size_t finding;  // its finding in that check
    int skipped = 0;      // calls not made since
};

// How far one value callback got in the precision comparison.
struct precision_note {
    std::string what;
    int compared = 0;
    int differing = 0;
    std::size_t finding = 0;
    bool state_differs = false;
};

class lifecycle_run {
public:
    lifecycle_run(const std::filesystem::path& file, const settings& s)
        : file_(std::filesystem::absolute(file)), settings_(s) {}

    outcome run();
    std::string where() const {
        return context();
    }

private:
    // Findings.
    std::size_t add(const std::string& check, bool fail, std::string detail) {
        child::partial(check.c_str(), fail, detail);
        auto& list = out_.findings[check];
        list.push_back({fail, std::move(detail)});
        return list.size() - 1;
    }
    std::string context() const {
        return step_ + ", " + form_name(form_);
    }

    // Loading and unloading.
    bool load_module(const std::string& which);
    void unload_module(const std::string& which);
    void collect_regions();
    void check_records();

    // One guarded call into the module: false when it was not made or
    // faulted (the fault is reported once, and the routine not called again).
    bool call(const routine& r, const std::function<void()>& make);
    std::uint32_t rva(const void* address) const {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - base_);
    }
    bool handler_faulted() {
        return faulted_.count(rva(reinterpret_cast<const void*>(gauge_->gauge().gauge_callback))) != 0;
    }

    bool service(SERVICE_ID id, const char* name);
    void frame(double value, const std::string& what, bool first = false);
    void value_callbacks();
    void value_pair(ELEMENT_HEADER* element, std::size_t index);
    void clicks();
    void ignored(const char* stage);
    void report_stray_releases();
    void kill_and_count(std::size_t mark, const std::string& life);
    void life(bool full);
    void release_leftovers();

    std::filesystem::path file_;
    settings settings_;
    outcome out_;

    gauge_host::panel_host host_;
    sound_library_folder sounds_;
    reference_ledger ledger_;
    std::optional<gauge_host::gauge_module> gauge_;
    HMODULE module_ = nullptr;
    std::uintptr_t base_ = 0;
    std::vector<gauge_host::platform::thread_mark> before_load_;  // the threads there were then
    writable_memory writable_;
    std::vector<region> regions_;

    sound_form form_ = sound_form::absent;
    std::string step_;
    std::map<std::uint32_t, fault_note> faulted_;
    std::map<std::uint32_t, precision_note> precision_;
    // Per identifier: its finding, and the later sends that changed something too.
    std::map<SERVICE_ID, std::pair<std::size_t, int>> ignored_reported_;
    std::size_t strays_seen_ = 0;
    std::map<std::string, bool> references_reported_;
    std::map<std::string, bool> fields_reported_;
    std::vector<std::string> not_run_ignored_;
    std::vector<std::string> not_run_references_;
    bool state_too_large_reported_ = false;
    bool load_failed_ = false;
};

bool lifecycle_run::load_module(const std::string& which) {
    step_ = which;
    try {
        child::now(load_check, load_check,
                   "loading the module for " + context() +
                       " (LoadLibrary: the loader maps it and runs its TLS callbacks and DLL entry point)");
        const child::loading held;
        before_load_ = gauge_host::platform::threads_now();
        gauge_.emplace(gauge_host::gauge_module::load(host_, file_));
    } catch (const gauge_host::module_error& error) {
        add(load_check, true, std::string(error.what()) + " (" + context() + ")");
        load_failed_ = true;
        return false;
    }
    module_ = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&gauge_->linkage()), &module_);
    base_ = reinterpret_cast<std::uintptr_t>(module_);
    ledger_.watch(module_);
    writable_ = writable_sections(module_);
    collect_regions();
    return true;
}

// The records the host reads, as the records group found them sound.
void lifecycle_run::collect_regions() {
    regions_.clear();
    auto image_holds = [this](const void* at, std::uint32_t size) {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base_);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base_ + dos->e_lfanew);
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(at);
        return address >= base_ && address + size <= base_ + nt->OptionalHeader.SizeOfImage &&
               address + size >= address;
    };
    auto add_region = [&](std::string name, const void* at, std::uint32_t size, std::uint32_t entry,
                          std::vector<field> fields) -> region* {
        if (at == nullptr || size == 0 || !image_holds(at, size)) return nullptr;
        auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(at));
        regions_.push_back({std::move(name),
                            bytes,
                            size,
                            entry,
                            std::move(fields),
                            std::vector<std::uint8_t>(size, 0),
                            std::vector<std::uint8_t>(bytes, bytes + size),
                            {}});
        return &regions_.back();
    };
    auto strings = [&](const char* name, const char* text) {
        if (text != nullptr && image_holds(text, 1))
            add_region(name, text, static_cast<std::uint32_t>(std::strlen(text) + 1), 0, {});
    };

    GAUGEHDR& gauge = gauge_->gauge();
    add_region("ImportTable", &gauge_->import_table(), sizeof(GAUGESIMPORT), 0,
               {std::begin(import_fields), std::end(import_fields)});
    add_region("Linkage", &gauge_->linkage(), 32, 0, {std::begin(linkage_fields), std::end(linkage_fields)});
    add_region("GAUGEHDR", &gauge, 88, 0, {std::begin(gauge_fields), std::end(gauge_fields)});
    add_region("element list", gauge.elements_list, 4, 0, {{0, 4, "top element"}});
    strings("gauge name", gauge.gauge_name);

    const std::vector<ELEMENT_HEADER*> elements = gauge_->elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        ELEMENT_HEADER* e = elements[i];
        std::vector<field> fields(std::begin(element_fields), std::end(element_fields));
        std::uint32_t size = sizeof(ELEMENT_HEADER);
        if (e->element_type == ELEMENT_TYPE_STATIC_IMAGE) size = sizeof(ELEMENT_STATIC_IMAGE);
        if (e->element_type == ELEMENT_TYPE_NEEDLE) {
            size = sizeof(ELEMENT_NEEDLE);
            fields.insert(fields.end(), std::begin(needle_fields), std::end(needle_fields));
        }
        if (e->element_type == ELEMENT_TYPE_ICON) {
            size = sizeof(ELEMENT_ICON);
            fields.insert(fields.end(), std::begin(icon_fields), std::end(icon_fields));
        }
        const std::string name = describe_element(e, i);
        if (region* r = add_region(name, e, size, 0, fields)) {
            r->allowed[offsetof(ELEMENT_HEADER, image_flags)] = IMAGE_USE_BRIGHT;
            if (e->element_type == ELEMENT_TYPE_NEEDLE || e->element_type == ELEMENT_TYPE_ICON)
                for (std::uint32_t b = 60; b < 60 + sizeof(MODULE_VAR); ++b) r->allowed[b] = 0xFF;
        }
        if (e->child_list != nullptr) {
            std::uint32_t count = 0;
            while (count < 64 && image_holds(e->child_list + count, 4) && e->child_list[count] != nullptr)
                ++count;
            add_region(name + " child list", e->child_list, 4 * (count + 1), 4, {{0, 4, "pointer"}});
        }
        if (e->failure_list != nullptr) {
            std::uint32_t count = 0;
            while (count < 64 && image_holds(e->failure_list + count, sizeof(FAILURE_RECORD)) &&
                   (e->failure_list[count].failure_key != 0 || e->failure_list[count].failure_action != 0))
                ++count;
            add_region(name + " failure list", e->failure_list, sizeof(FAILURE_RECORD) * (count + 1),
                       sizeof(FAILURE_RECORD), {{0, 4, "failure key"}, {4, 4, "failure action"}});
        }
        if (e->element_type == ELEMENT_TYPE_NEEDLE) {
            auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(e);
            if (needle->nonlinearity_points <= 1024)
                add_region(name + " nonlinearity table", needle->nonlinearity,
                           sizeof(NONLINEARITY) * needle->nonlinearity_points, sizeof(NONLINEARITY),
                           {std::begin(point_fields), std::end(point_fields)});
        }
    }

    const std::span<MOUSERECT> rects = gauge_->mouse_rects();
    if (!rects.empty())
        add_region("mouse rectangle list", rects.data(), static_cast<std::uint32_t>(rects.size_bytes()),
                   sizeof(MOUSERECT), {std::begin(mouse_fields), std::end(mouse_fields)});
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (rects[i].rect_type != MOUSE_RECT_USER) continue;
        strings("tooltip text", rects[i].routine.tooltip);
        if (rects[i].tooltip_args != nullptr)
            add_region("tooltip argument list", rects[i].tooltip_args, sizeof(MOUSE_TOOLTIP_ARG), 0,
                       {{0, 4, "identifier"}});
    }
    for (region& r : regions_)
        r.reported.assign(r.fields.size() * (r.entry != 0 ? r.size / r.entry + 1 : 1) + r.size, false);
}

// After every call: a record byte that changed where it may not is reported
// once per field, with what the module wrote, and put back, so that later
// steps see the records as built.
void lifecycle_run::check_records() {
    for (region& r : regions_) {
        for (std::uint32_t b = 0; b < r.size; ++b) {
            const std::uint8_t changed = static_cast<std::uint8_t>((r.at[b] ^ r.baseline[b]) & ~r.allowed[b]);
            if (changed == 0) continue;
            std::size_t index = 0;
            std::string name = field_name(r, b, &index);
            if (index == std::numeric_limits<std::size_t>::max()) index = r.reported.size() - r.size + b;
            std::uint32_t start = b, length = 1;
            for (const field& f : r.fields) {
                const std::uint32_t in_entry = r.entry != 0 ? b % r.entry : b;
                if (in_entry >= f.offset && in_entry < f.offset + f.size) {
                    start = b - in_entry + f.offset;
                    length = f.size;
                }
            }
            if (start + length > r.size) length = r.size - start;
            const std::string key = r.name + " " + name;
            if (index < r.reported.size() && !r.reported[index] && !fields_reported_[key]) {
                r.reported[index] = true;
                fields_reported_[key] = true;
                auto bytes = [&](const std::uint8_t* from) {
                    std::string text = "0x";
                    char digits[4];
                    for (std::uint32_t i = length; i-- > 0;) {
                        std::snprintf(digits, sizeof digits, "%02X", from[start + i]);
                        text += digits;
                    }
                    return text;
                };
                std::string detail =
                    r.name + " " + name + " at " +
                    hex(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(r.at) + start - base_)) +
                    " in the image: " + bytes(r.baseline.data()) + " became " + bytes(r.at);
                if (r.allowed[b] == IMAGE_USE_BRIGHT) detail += " (only IMAGE_USE_BRIGHT may change there)";
                add(writes_check, true, detail + ", " + context() + "; put back");
            }
            for (std::uint32_t i = start; i < start + length; ++i)
                r.at[i] =
                    static_cast<std::uint8_t>((r.at[i] & r.allowed[i]) | (r.baseline[i] & ~r.allowed[i]));
        }
    }
}

bool lifecycle_run::call(const routine& r, const std::function<void()>& make) {
    const std::uint32_t key = rva(r.address);
    if (auto found = faulted_.find(key); found != faulted_.end()) {
        ++found->second.skipped;
        return false;
    }
    ledger_.set_step(step_);
    child::now(crash_check, hang_check, r.what + ", " + context());
    try {
        make();
        report_stray_releases();
    } catch (const gauge_host::call_error& error) {
        report_stray_releases();
        const char* check = check_for(error.fault());
        std::string what = error.what();
        for (const char* kind :
             {"value callback ", "gauge service handler ", "click routine ", "module routine "})
            if (what.rfind(kind, 0) == 0) what.erase(0, std::strlen(kind));
        faulted_[key] = {r.what, check, add(check, true, r.what + " " + what + ", " + context()), 0};
        check_records();
        return false;
    }
    check_records();
    return true;
}

bool lifecycle_run::service(SERVICE_ID id, const char* name) {
    GAUGEHDR* gauge = &gauge_->gauge();
    const gauge_service_fn handler = gauge->gauge_callback;
    return call({reinterpret_cast<const void*>(handler), std::string("gauge service handler at ") + name},
                [&] { gauge_host::call_service_handler(handler, gauge, id, 0); });
}

// The host refreshes a source variable from its token before the callback;
// the callback runs at 53-bit precision, then, on the module's writable
// memory as it was before, at 24-bit: both results and both states must be
// the same.
void lifecycle_run::value_pair(ELEMENT_HEADER* element, std::size_t index) {
    const bool needle = element->element_type == ELEMENT_TYPE_NEEDLE;
    auto* as_needle = reinterpret_cast<ELEMENT_NEEDLE*>(element);
    auto* as_icon = reinterpret_cast<ELEMENT_ICON*>(element);
    MODULE_VAR& source = needle ? as_needle->source_var : as_icon->source_var;
    const void* callback = needle ? reinterpret_cast<const void*>(as_needle->callback)
                                  : reinterpret_cast<const void*>(as_icon->callback);
    if (callback == nullptr) return;
    if (source.id != 0) source.var_value = host_.get(source.id);

    const routine r{callback, "value callback of " + describe_element(element, index)};
    auto value_at = [&](gauge_host::x87_precision precision) {
        return needle ? gauge_host::call_value_callback(as_needle->callback, as_needle, precision)
                      : gauge_host::call_value_callback(as_icon->callback, as_icon, precision);
    };
    const bool keep_state = writable_.total <= largest_snapshot;
    if (!keep_state && !state_too_large_reported_) {
        state_too_large_reported_ = true;
        add(precision_check, false,
            "the module's writable memory (" + std::to_string(writable_.total) +
                " bytes) is too large to compare: results only, each later call sees the state of the one "
                "before");
    }
    const std::vector<std::uint8_t> before = keep_state ? writable_.take() : std::vector<std::uint8_t>{};
    double at_53 = 0.0, at_24 = 0.0;
    if (!call(r, [&] { at_53 = value_at(gauge_host::x87_precision::double_53); })) return;
    const std::vector<std::uint8_t> after_53 = keep_state ? writable_.take() : std::vector<std::uint8_t>{};
    if (keep_state) writable_.put(before);
    if (!call(r, [&] { at_24 = value_at(gauge_host::x87_precision::single_24); })) return;

    precision_note& note = precision_[rva(callback)];
    note.what = r.what;
    ++note.compared;
    const bool result_differs = !same_bits(at_53, at_24);
    if (result_differs && note.differing++ == 0)
        note.finding =
            add(precision_check, true,
                r.what + " returned " + bits(at_53) + " at 53-bit precision and " + bits(at_24) +
                    " at 24-bit, with its source variable at " + number(source.var_value) + ", " + context() +
                    ": it computes on the x87 unit at whatever precision the host left");
    if (!result_differs && keep_state && !note.state_differs) {
        const std::vector<std::uint8_t> after_24 = writable_.take();
        for (std::size_t i = 0; i < after_24.size(); ++i) {
            if (after_24[i] == after_53[i]) continue;
            note.state_differs = true;
            add(precision_check, true,
                r.what + " left other module state at 24-bit precision than at 53-bit (first at " +
                    writable_.where(i) + "), with its source variable at " + number(source.var_value) + ", " +
                    context());
            break;
        }
    }
}

void lifecycle_run::value_callbacks() {
    const std::vector<ELEMENT_HEADER*> elements = gauge_->elements();
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i]->element_type == ELEMENT_TYPE_NEEDLE ||
            elements[i]->element_type == ELEMENT_TYPE_ICON)
            value_pair(elements[i], i);
}

// A frame: PRE_UPDATE, every value callback, PRE_DRAW. In a gauge's first
// frame the identifiers no module acts on are also sent between the update
// and its draw, and after the draw.
void lifecycle_run::frame(double value, const std::string& what, bool first) {
    host_.set_every(value);
    const std::string step = what + " (host variables at " + number(value) + ")";
    step_ = step;
    service(PANEL_SERVICE_PRE_UPDATE, "PRE_UPDATE");
    value_callbacks();
    if (first) ignored("between an update and its draw");
    step_ = step;
    service(PANEL_SERVICE_PRE_DRAW, "PRE_DRAW");
    if (first) ignored("after the first draw");
}

// A click at the middle of every child rectangle with each mouse flag it
// declares, one at a time, then at points that no child rectangle holds
// (the host calls nothing there).
void lifecycle_run::clicks() {
    host_.set_every(1.0);
    const std::span<MOUSERECT> rects = gauge_->mouse_rects();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const MOUSERECT& rect = rects[i];
        if (rect.rect_type != MOUSE_RECT_CHILD || rect.routine.click == nullptr) continue;
        for (const FLAGS32 flag : gauge_host::mouse_flag_bits(rect.mouse_flags)) {
            PIXPOINT point{rect.box.x + rect.box.width / 2, rect.box.y + rect.box.height / 2};
            step_ = "a click at (" + std::to_string(point.x) + ", " + std::to_string(point.y) + ") with " +
                    gauge_host::mouse_flags_text(flag);
            const mouse_click_fn routine = rect.routine.click;
            call({reinterpret_cast<const void*>(routine),
                  "click routine of mouse rectangle " + std::to_string(i)},
                 [&] { gauge_host::call_click_routine(routine, &point, flag); });
        }
    }
    for (const PIXPOINT outside : {PIXPOINT{-1, -1}, PIXPOINT{100000, 100000}}) {
        const MOUSERECT* rect = gauge_->child_at(outside.x, outside.y);
        if (rect == nullptr || rect->routine.click == nullptr) continue;
        PIXPOINT point = outside;
        step_ = "a click at (" + std::to_string(point.x) + ", " + std::to_string(point.y) + ")";
        const mouse_click_fn routine = rect->routine.click;
        call({reinterpret_cast<const void*>(routine), "click routine at a point outside the face"},
             [&] { gauge_host::call_click_routine(routine, &point, rect->mouse_flags); });
    }
}

// Each identifier no module acts on, sent at one stage of a gauge's life:
// the module's writable memory (the records aside: lifecycle.record_writes
// reads those), the host calls, the library references and the GaugeSound
// entry points must stay as they were.
void lifecycle_run::ignored(const char* stage) {
    for (SERVICE_ID id : ignored_services) {
        step_ =
            "service " + (id == 0xFFFFFFFF ? std::string("0xFFFFFFFF") : std::to_string(id)) + " " + stage;
        if (handler_faulted()) {
            if (not_run_ignored_.empty() || not_run_ignored_.back() != form_name(form_))
                not_run_ignored_.push_back(form_name(form_));
            return;
        }
        const std::vector<std::uint8_t> memory = writable_.take();
        const std::size_t host_calls = host_.calls().size();
        const std::size_t changes = ledger_.mark();
        const sound_counts sound = sounds_.counts();
        if (!service(id, step_.c_str())) continue;

        std::vector<std::string> changed;
        const std::vector<std::uint8_t> now = writable_.take();
        std::size_t first = now.size(), count = 0;
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i] == memory[i]) continue;
            const std::uint8_t* at = writable_.address(i);
            bool in_record = false;
            for (const region& r : regions_) in_record = in_record || (at >= r.at && at < r.at + r.size);
            if (in_record) continue;
            if (first == now.size()) first = i;
            ++count;
        }
        if (count != 0)
            changed.push_back(std::to_string(count) + (count == 1 ? " byte" : " bytes") +
                              " of its data (first at " + writable_.where(first) + ")");
        for (std::size_t i = host_calls; i < host_.calls().size(); ++i) {
            if (const auto* event = std::get_if<gauge_host::key_event>(&host_.calls()[i]))
                changed.push_back("trigger_key_event(" + std::to_string(event->event_id) + ")");
            if (const auto* lookup = std::get_if<gauge_host::var_lookup>(&host_.calls()[i]))
                changed.push_back("lookup_var(token " + std::to_string(lookup->token) + ")");
        }
        for (std::size_t i = changes; i < ledger_.changes().size(); ++i)
            changed.push_back(ledger_.changes()[i].call);
        if (sounds_.counts().terminate != sound.terminate) changed.push_back("TerminateSounds");
        if (sounds_.counts().play != sound.play) changed.push_back("GaugePlaySound");
        if (sounds_.counts().stop != sound.stop) changed.push_back("GaugeStopSound");
        if (changed.empty()) continue;
        // What the service wrote goes back, so that later steps start from the module's own state.
        writable_.put(memory);
        if (const auto known = ignored_reported_.find(id); known != ignored_reported_.end()) {
            ++known->second.second;
            continue;
        }
        std::string list;
        for (const std::string& c : changed) list += (list.empty() ? "" : ", ") + c;
        ignored_reported_[id] = {
            add(ignored_check, true, step_ + " changed " + list + " (" + form_name(form_) + ")"), 0};
    }
}

// Each release of a library handle the module holds no reference to (NULL
// included), once per call.
void lifecycle_run::report_stray_releases() {
    const std::vector<stray_release>& strays = ledger_.strays();
    for (; strays_seen_ < strays.size(); ++strays_seen_) {
        const stray_release& stray = strays[strays_seen_];
        if (references_reported_["stray " + stray.call]) continue;
        references_reported_["stray " + stray.call] = true;
        add(references_check, true,
            stray.call + " at " + stray.step + " (" + form_name(form_) + ") releases " +
                (stray.library == nullptr
                     ? std::string("a handle the module never obtained: no library is loaded there")
                     : "a reference to " + library_name(stray.library) +
                           " that the module never took (a handle found without LoadLibrary holds none); "
                           "the checker did not pass it on"));
    }
}

// After a PRE_KILL, every reference taken since the gauge's PRE_INITIALIZE
// must have been given back.
void lifecycle_run::kill_and_count(std::size_t mark, const std::string& life) {
    step_ = "PRE_KILL of the " + life;
    const bool killed = service(PANEL_SERVICE_PRE_KILL, "PRE_KILL");
    if (!killed || handler_faulted()) {
        not_run_references_.push_back(life + ", " + form_name(form_));
        return;
    }
    for (const auto& [library, held] : ledger_.balance_since(mark)) {
        const std::string name = library_name(library);
        std::string taken;
        for (std::size_t i = mark; i < ledger_.changes().size(); ++i)
            if (ledger_.changes()[i].library == library && ledger_.changes()[i].change * held > 0) {
                taken = ledger_.changes()[i].call + " at " + ledger_.changes()[i].step;
                break;
            }
        const std::string key = name + (held > 0 ? "+" : "-");
        if (references_reported_[key]) continue;
        references_reported_[key] = true;
        if (held > 0)
            add(references_check, true,
                "the " + life + " still holds " + std::to_string(held) + " reference" +
                    (held == 1 ? "" : "s") + " to " + name + " after its PRE_KILL (" + form_name(form_) +
                    "); taken by " + taken);
        else
            add(references_check, true,
                "the " + life + " gave back " + std::to_string(-held) + " reference" +
                    (held == -1 ? "" : "s") + " to " + name + " more than it took (" + form_name(form_) +
                    "), by " + taken);
    }
}

// Whatever a module left behind is released by the checker, so that the
// next life starts with GaugeSound as its form says.
void lifecycle_run::release_leftovers() {
    for (const auto& [library, held] : ledger_.balance_since(0))
        for (int i = 0; i < held; ++i) FreeLibrary(library);
    ledger_.clear();
    for (int i = 0; i < 64 && GetModuleHandleA("GaugeSound") != nullptr; ++i) {
        if (i == 0 && !references_reported_["unseen"]) {
            references_reported_["unseen"] = true;
            add(references_check, true,
                "GaugeSound stays loaded after the module is unloaded (" + std::string(form_name(form_)) +
                    "): a reference taken where the checker could not see it");
        }
        FreeLibrary(GetModuleHandleA("GaugeSound"));
    }
}

void lifecycle_run::unload_module(const std::string& which) {
    step_ = which;
    const std::uintptr_t base = base_;
    const std::size_t mark = 0;
    const auto held = ledger_.balance_since(mark);
    for (const auto& [library, count] : held) {
        const std::string name = library_name(library);
        if (references_reported_[name + (count > 0 ? "+" : "-")]) continue;
        references_reported_[name + (count > 0 ? "+" : "-")] = true;
        add(references_check, true,
            "the module holds " + std::to_string(count) + " reference" + (count == 1 ? "" : "s") + " to " +
                name + " when the host unloads it (" + form_name(form_) + ")");
    }
    child::now(load_check, load_check,
               context() + " (FreeLibrary: the loader runs the module's TLS callbacks and DLL entry point)");
    // Threads the module started while it was loaded (from a routine of its
    // own, after the loading) that still run keep it loaded here: unloaded,
    // they would fault this process, and the checks after would be blamed.
    const std::size_t started =
        gauge_host::platform::threads_since(before_load_, gauge_host::platform::threads_now()).size();
    if (started != 0) gauge_host::platform::keep_module(module_);
    std::size_t kept = 0;
    {
        const child::loading held;
        kept = gauge_->release();
        gauge_.reset();
    }
    report_stray_releases();
    HMODULE still = nullptr;
    const auto threads = [](std::size_t n, const char* by) {
        return std::to_string(n) + (n == 1 ? " thread that " : " threads that ") + by +
               (n == 1 ? " still runs" : " still run");
    };
    if (kept != 0) {
        // The host keeps it loaded: unloaded, it would fault under them.
        add(load_check, true,
            "the module stays loaded after the host released it: " + threads(kept, "its loading started") +
                ", whose code a host that unloads it unmaps (" + context() + ")");
    } else if (started != 0) {
        add(load_check, true,
            "when the host releases the module, " + threads(started, "it started while loaded") +
                " (after module_deinit and PRE_KILL), whose code the host unmaps; the checker keeps it "
                "loaded (" +
                context() + ")");
    } else if (GetModuleHandleExA(
                   GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                   reinterpret_cast<LPCSTR>(base), &still) &&
               reinterpret_cast<std::uintptr_t>(still) == base) {
        add(load_check, true, "the module stays loaded after the host released it, " + context());
        for (int i = 0; i < 64 && FreeLibrary(still); ++i) {
        }
    }
    release_leftovers();
    module_ = nullptr;
}

void lifecycle_run::life(bool full) {
    const char* load_name = full ? "the first load" : "the fresh load";
    if (!load_module(load_name)) return;
    const routine init{reinterpret_cast<const void*>(gauge_->linkage().module_init), "module_init"};
    const routine deinit{reinterpret_cast<const void*>(gauge_->linkage().module_deinit), "module_deinit"};
    step_ = "module_init after " + std::string(load_name);
    if (init.address != nullptr) call(init, [&] { gauge_->module_init(); });

    const std::size_t first_mark = ledger_.mark();
    step_ = "PRE_INITIALIZE";
    host_.set_every(0.0);
    service(PANEL_SERVICE_PRE_INITIALIZE, "PRE_INITIALIZE");
    const int frames = form_ == sound_form::absent ? frames_without_sound : frames_with_sound;
    if (full) {
        ignored("after PRE_INITIALIZE, before the first update");
        int n = 0;
        for (double value : frame_values)
            for (int f = 0; f < frames; ++f, ++n) frame(value, "frame " + std::to_string(n + 1), n == 0);
        clicks();
        ignored("before PRE_KILL");
    } else {
        frame(1.0, "the frame after a fresh load");
    }
    kill_and_count(first_mark, full ? "first gauge" : "gauge of the fresh load");

    if (full) {
        const std::size_t second_mark = ledger_.mark();
        step_ = "PRE_INITIALIZE of a second gauge in the same load";
        service(PANEL_SERVICE_PRE_INITIALIZE, "PRE_INITIALIZE");
        frame(1.0, "the second gauge's frame");
        kill_and_count(second_mark, "second gauge");
    }
    step_ = "module_deinit";
    if (deinit.address != nullptr) call(deinit, [&] { gauge_->module_deinit(); });
    unload_module(full ? "the unload" : "the unload after the fresh load");
}

// The checker's own GaugeSound, found where the form puts it, with the entry
// points the form says, and gone again when released: else that form's
// lives would prove nothing. Empty when it is so.
std::string sound_form_unusable(sound_form form) {
    if (form == sound_form::absent) return {};
    HMODULE own = LoadLibraryA("GaugeSound");
    if (own == nullptr) return "the checker's GaugeSound library does not load";
    const bool entries = GetProcAddress(own, "GaugePlaySound") != nullptr &&
                         GetProcAddress(own, "GaugeStopSound") != nullptr &&
                         (GetProcAddress(own, "TerminateSounds") != nullptr) == (form == sound_form::present);
    FreeLibrary(own);
    if (!entries) return "the GaugeSound library found (" + library_name(own) + ") is not the checker's";
    if (GetModuleHandleA("GaugeSound") != nullptr)
        return "GaugeSound stays loaded after the checker released it";
    return {};
}

// A routine that hangs inside a system wait cannot be taken back: the run
// ends with what was found, on the error stream, and exit status 1.
lifecycle_run* running = nullptr;

void last_words(const std::string& what) {
    child::give_up(running != nullptr ? what + ", " + running->where() : what);
}

outcome lifecycle_run::run() {
    if (const std::string error = sounds_.create(); !error.empty()) {
        for (const check_info& c : checks) add(c.name, false, "not run: " + error);
        return out_;
    }
    running = this;
    gauge_host::on_unstoppable_call(last_words);
    gauge_host::catch_faults(settings_.time_limit_ms);
    for (sound_form form : {sound_form::absent, sound_form::partial, sound_form::present}) {
        form_ = form;
        sounds_.use(form);
        if (const std::string unusable = sound_form_unusable(form); !unusable.empty()) {
            add(load_check, false,
                std::string("the lives with ") + form_name(form) + " were not run: " + unusable);
            continue;
        }
        if (form == sound_form::absent) {
            if (HMODULE found = LoadLibraryA("GaugeSound")) {
                add(load_check, false,
                    "the lives with GaugeSound absent were not run: the library search finds " +
                        library_name(found) + " outside the checker's folder");
                FreeLibrary(found);
                continue;
            }
        }
        life(true);
        if (!load_failed_) life(false);
        if (load_failed_) {
            for (const check_info& c : checks)
                if (c.name != std::string(load_check))
                    add(c.name, false, std::string("not run: the module did not load (") + load_check + ")");
            break;
        }
    }
    gauge_host::catch_faults(0);
    gauge_host::on_unstoppable_call(nullptr);
    running = nullptr;

    for (const auto& [key, note] : faulted_)
        if (note.skipped > 0)
            out_.findings[note.check][note.finding].detail += "; not called again (" +
                                                              std::to_string(note.skipped) + " later call" +
                                                              (note.skipped == 1 ? "" : "s") + " skipped)";
    for (const auto& [id, note] : ignored_reported_)
        if (note.second > 0)
            out_.findings[ignored_check][note.first].detail += "; so did " + std::to_string(note.second) +
                                                               " later send" + (note.second == 1 ? "" : "s") +
                                                               " of it";
    for (const auto& [key, note] : precision_)
        if (note.differing > 1)
            out_.findings[precision_check][note.finding].detail += " (results differ in " +
                                                                   std::to_string(note.differing) + " of " +
                                                                   std::to_string(note.compared) + " calls)";
    // Value callbacks that never got as far as a comparison.
    for (const auto& [key, note] : faulted_) {
        if (precision_.count(key) != 0) continue;
        if (note.what.rfind("value callback", 0) == 0)
            add(precision_check, false, "not run for the " + note.what + ": it faulted (" + note.check + ")");
    }
    auto not_run = [this](const char* check, const std::vector<std::string>& where, const char* why) {
        if (where.empty()) return;
        add(check, false,
            std::string("not run: ") + why + " (" + where.front() +
                (where.size() > 1 ? " and " + std::to_string(where.size() - 1) + " more" : "") + ")");
    };
    not_run(ignored_check, not_run_ignored_, "the gauge service handler had faulted");
    not_run(references_check, not_run_references_, "the gauge service handler faulted before or at PRE_KILL");
    return out_;
}

}  // namespace

outcome run(const std::filesystem::path& module, const settings& settings) {
    auto runner = std::make_unique<lifecycle_run>(module, settings);
    return runner->run();
}

}  // namespace gau_check::lifecycle
