// Model-checked fuzzing of one gauge module.
//
// Each input is a sequence of host actions on the module: service calls
// (the four identifiers and any other 32-bit value), host variable values
// of any FLOAT64 bit pattern, value callbacks as the host makes them or
// with the source variable written directly, clicks at any point with any
// mouse flags, kills and re-initialisations, unloads and fresh loads,
// switches of the GaugeSound fixture between its three forms (only while
// the library is not loaded; absent in any of the ways a module can miss it),
// the element routines, and bursts of frames.
// After every action the module is compared with its model (models/): each
// value, bit for bit (any NaN matches any NaN), each key event and
// lookup_var call in order, every element's image flags, every record
// byte the module may not write, whether GaugeSound is loaded, and the
// fixture's log. Any difference aborts with a description of the step.
//
// Input format: byte 0 picks the fixture's first form (modulo 3; for the
// absent form, the byte divided by 3 picks the way it is absent); then each
// action is an opcode byte (taken modulo the number of actions) followed by
// the bytes of its operands. Bytes past the end read as 0.
//
// Every input starts from the module in its fresh-load state. Loading is
// dear (the loader, the sanitizers' registration of the module's globals),
// so the module stays mapped between inputs and is brought back to that
// state in place: its writable sections are written back from a copy taken
// right after its first load (module_image.h). Unloads and loads within an
// input are real in one case of 32 (the input's choice) and otherwise
// done the same way: an unloaded module is left alone until it is loaded
// again by a restore. Every real load is compared with the copy byte for
// byte, so the copy keeps being shown to be what a fresh load makes.
//
// Coverage counters of an instrumented library live in its own pages, so
// the module must come back at the same address at every load.
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/gauge_models.h"
#include "models/runtime_model.h"
#include "module_image.h"
#include "runtime/elements.h"
#include "runtime/platform.h"
#include "support/test_support.h"

// The module this binary fuzzes; defined by each fuzzer's own source.
extern const char* const fuzzed_module;

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;
using gauge_model::element_kind;
using gauge_model::expected_call;
using gauge_model::sound_form;

// Sequential reader of the input; bytes past the end read as 0.
class input {
public:
    input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const {
        return at_ >= size_;
    }
    std::uint8_t byte() {
        return at_ < size_ ? data_[at_++] : 0;
    }
    std::uint16_t u16() {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t{byte()} << (8 * i);
        return value;
    }
    std::uint64_t u64() {
        const std::uint64_t low = u32();
        return low | (std::uint64_t{u32()} << 32);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Values worth meeting often: the gauges' limits, windows and cases, the
// limits of FLOAT64 and of a signed 32-bit integer, and the non-numbers.
const double interesting_values[] = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.0,
                                     0.5,
                                     5.0,
                                     7.0,
                                     7.92,
                                     7.93,
                                     8.0,
                                     9.999,
                                     10.0,
                                     26.0,
                                     30.0,
                                     30.0 / 3.785,
                                     49.9,
                                     50.0,
                                     58.0,
                                     99.5,
                                     100.0,
                                     -100.0,
                                     -40.0,
                                     -50.0,
                                     140.0,
                                     149.9,
                                     150.0,
                                     250.0,
                                     300.0,
                                     491.0,
                                     491.4,
                                     540.0,
                                     644.0,
                                     644.5,
                                     645.0,
                                     671.4,
                                     693.0,
                                     700.0,
                                     707.4,
                                     743.4,
                                     756.0,
                                     851.4,
                                     941.4,
                                     959.4,
                                     1000.0,
                                     2500.0,
                                     2900.0,
                                     3000.0,
                                     5460.0,
                                     5461.0,
                                     5461.5,
                                     5462.0,
                                     5800.0,
                                     5801.0,
                                     10000.0,
                                     10920.0,
                                     10921.0,
                                     10922.0,
                                     10924.0,
                                     10925.0,
                                     16383.0,
                                     16384.0,
                                     16385.0,
                                     2147483647.0,
                                     2147483648.0,
                                     -2147483648.0,
                                     -2147483649.0,
                                     107374182350.0,
                                     107374182400.0,
                                     -107374182450.0,
                                     1e300,
                                     -1e300,
                                     std::numeric_limits<double>::max(),
                                     -std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::min(),
                                     std::numeric_limits<double>::denorm_min(),
                                     -std::numeric_limits<double>::denorm_min(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN(),
                                     -std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::signaling_NaN()};

double read_value(input& in) {
    switch (in.byte() % 4) {
        case 0: return interesting_values[in.byte() % std::size(interesting_values)];
        case 1: {
            const std::uint64_t bits = in.u64();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        case 2: return static_cast<std::int16_t>(in.u16()) / static_cast<double>(1 + in.byte() % 10);
        default: {
            // One step up or down from a value worth meeting.
            const double base = interesting_values[in.byte() % std::size(interesting_values)];
            return std::nextafter(base, in.byte() % 2 ? std::numeric_limits<double>::infinity()
                                                      : -std::numeric_limits<double>::infinity());
        }
    }
}

// Frames in a burst, by its operand: mostly one to four; one burst in 128 is
// long (256 or 1024 frames), enough for the filtered needles to settle. The
// long ones sit mid-range, away from the 0x00 and 0xff that the mutations
// write in runs, and are looked up rather than compared, which would teach
// the fuzzer their operands.
constexpr std::array<std::uint16_t, 256> burst_frames = [] {
    std::array<std::uint16_t, 256> frames{};
    for (std::size_t operand = 0; operand < frames.size(); ++operand)
        frames[operand] = static_cast<std::uint16_t>(1 + operand % 4);
    frames[0x80] = 256;
    frames[0x81] = 1024;
    return frames;
}();

// The ways GaugeSound can be absent, by where the modules are told to look
// for it (GAUGE_LIBRARY_DIR, runtime/platform.h): a folder without it; no
// folder, the variable unset or empty (the loader's own search, which finds
// no GaugeSound.so); the longest folder whose GaugeSound.so path still fits
// in PATH_MAX, a folder that does not exist; and one byte longer, a path
// the module does not even try.
enum class absence { empty_folder, unset, empty_value, longest_folder, too_long };
constexpr unsigned absences = 5;

// The way an input's byte picks, for the absent form: the byte divided by 3
// (the form is the byte modulo 3), so that the byte 2 is the empty folder.
absence absence_of(std::uint8_t choice) {
    return static_cast<absence>(choice / 3 % absences);
}

const char* absence_name(absence way) {
    switch (way) {
        case absence::empty_folder: break;
        case absence::unset: return "absent, GAUGE_LIBRARY_DIR unset";
        case absence::empty_value: return "absent, GAUGE_LIBRARY_DIR empty";
        case absence::longest_folder: return "absent, the longest GAUGE_LIBRARY_DIR that fits";
        case absence::too_long: return "absent, GAUGE_LIBRARY_DIR too long";
    }
    return "absent";
}

// A folder name of `length` characters under the empty folder, none of it there.
std::string folder_of_length(std::size_t length) {
    std::string folder = GAUGE_FUZZ_SOUND_ABSENT;
    while (folder.size() < length) folder += (folder.size() % 200 == 0 ? '/' : 'x');
    folder.resize(length);
    if (folder.back() == '/') folder.back() = 'x';
    return folder;
}

// The GaugeSound fixture in its three forms, where the modules look for it,
// and the log it writes. The log keeps one file for the whole run (a fresh
// path per input would leave one more environment string behind each time),
// held open here; the fixture opens it, appends a line and closes it at every
// load and unload of the library, so it lives in memory (/dev/shm) where the
// machine has that. Each input's log starts where the last one ended, and is
// read on from where the last look stopped.
class sound_fixture {
public:
    sound_fixture()
        : log_(log_dir() / ("gauge_fuzz_" + std::to_string(getpid()) + ".log")),
          fd_(open(log_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
        if (fd_ < 0) {
            std::perror(log_.c_str());
            std::abort();
        }
        setenv("GAUGE_SOUND_LOG", log_.c_str(), 1);
    }
    ~sound_fixture() {
        close(fd_);
        std::error_code ignored;
        std::filesystem::remove(log_, ignored);
    }
    sound_fixture(const sound_fixture&) = delete;
    sound_fixture& operator=(const sound_fixture&) = delete;

    // Offers `form` from now on (absent in the way `way`), with an empty log.
    void offer(sound_form form, absence way = absence::empty_folder) {
        // Emptied only now and then: truncating a file costs more than all
        // else an input does with the log.
        log();
        if (read_ > (1 << 20)) {
            if (ftruncate(fd_, 0) != 0) {
                std::perror(log_.c_str());
                std::abort();
            }
            read_ = 0;
        }
        lines_.clear();
        partial_.clear();
        switch (form) {
            case sound_form::full: return gauge_host::sound::set_library_dir(GAUGE_FUZZ_SOUND_FULL);
            case sound_form::without_terminate:
                return gauge_host::sound::set_library_dir(GAUGE_FUZZ_SOUND_WITHOUT_TERMINATE);
            case sound_form::absent: break;
        }
        switch (way) {
            case absence::empty_folder: return gauge_host::sound::set_library_dir(GAUGE_FUZZ_SOUND_ABSENT);
            case absence::unset: return gauge_host::sound::set_library_dir({});
            case absence::empty_value:
                // The host unsets an empty folder: set the empty value itself.
                gauge_host::sound::set_library_dir({});
                setenv("GAUGE_LIBRARY_DIR", "", 1);
                return;
            case absence::longest_folder: return gauge_host::sound::set_library_dir(longest_folder_);
            case absence::too_long: return gauge_host::sound::set_library_dir(too_long_folder_);
        }
    }

    const std::vector<std::string>& log() {
        char chunk[256];
        for (ssize_t got; (got = pread(fd_, chunk, sizeof chunk, read_)) > 0;) {
            read_ += got;
            for (ssize_t i = 0; i < got; ++i) {
                if (chunk[i] != '\n') {
                    partial_ += chunk[i];
                } else {
                    lines_.push_back(partial_);
                    partial_.clear();
                }
            }
        }
        return lines_;
    }

private:
    static std::filesystem::path log_dir() {
        std::error_code error;
        if (std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0)
            return "/dev/shm";
        return std::filesystem::temp_directory_path();
    }

    std::filesystem::path log_;
    int fd_;
    // GaugeSound.so in the folder: the folder, a slash and the file name with
    // its terminating zero, in at most PATH_MAX bytes.
    const std::string longest_folder_ = folder_of_length(PATH_MAX - 1 - sizeof "GaugeSound.so");
    const std::string too_long_folder_ = folder_of_length(PATH_MAX - sizeof "GaugeSound.so");
    off_t read_ = 0;
    std::vector<std::string> lines_;
    std::string partial_;
};

// Whether a GaugeSound.so is loaded in the process, from the loader's list of
// loaded objects: asking the loader by name (dlopen without loading) opens
// the file whenever the library is not loaded, at every step.
bool sound_library_loaded() {
    return dl_iterate_phdr(
               [](dl_phdr_info* info, std::size_t, void*) {
                   const std::string_view name = info->dlpi_name;
                   constexpr std::string_view file = "/GaugeSound.so";
                   return name.size() >= file.size() && name.substr(name.size() - file.size()) == file ? 1
                                                                                                       : 0;
               },
               nullptr) != 0;
}

sound_form form_of(std::uint8_t choice) {
    return static_cast<sound_form>(choice % 3);
}

const char* form_name(sound_form form, absence way) {
    switch (form) {
        case sound_form::full: return "full";
        case sound_form::without_terminate: return "without TerminateSounds";
        case sound_form::absent: break;
    }
    return absence_name(way);
}

std::string bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%016llx)", value, static_cast<unsigned long long>(bits));
    return text;
}

std::string describe(const std::vector<expected_call>& calls) {
    std::string text = "[";
    for (const expected_call& call : calls)
        text += (call.kind == expected_call::key_event ? " key_event " : " lookup_var ") +
                std::to_string(call.id);
    return text + " ]";
}

std::string describe(const std::vector<std::string>& lines) {
    std::string text = "[";
    for (const std::string& line : lines) text += " " + line;
    return text + " ]";
}

// Bytes of a record that the module may not write: the byte ranges of it
// that are compared, which leave out what the host writes or the model
// follows on its own (image flags, source variables).
struct record_bytes {
    const unsigned char* at;
    std::vector<unsigned char> saved;
    std::vector<std::pair<std::size_t, std::size_t>> compared;  // offset, length
    std::string what;
};

class session {
public:
    session() : model_(gauge_model::make_model(fuzzed_module)) {
        module_model_.emplace(*model_);
    }

    // What the inputs did, once the run is over: where the time goes.
    ~session() {
        std::fprintf(stderr,
                     "harness: %llu inputs, %llu actions, %llu frames, %llu real loads, %llu real unloads, "
                     "%llu restores in place\n",
                     counts_.inputs, counts_.actions, counts_.frames, counts_.loads, counts_.unloads,
                     counts_.restores);
    }

    void run(const std::uint8_t* data, std::size_t size) {
        input in(data, size);
        ++counts_.inputs;
        // A fresh host for every input, made again in the same place: the
        // module kept loaded holds its address (in its ImportTable too).
        host_.reset();
        host_.emplace();
        offer(in.byte());
        step_ = 0;
        action_ = "load";
        load(false);
        check();

        while (!in.done()) {
            ++step_;
            ++counts_.actions;
            sound_may_change_ = false;
            act(in);
            check();
        }
        sound_may_change_ = true;

        // Drop what instances unloaded without a kill still hold, so the next
        // input starts with GaugeSound unloaded.
        ++step_;
        action_ = "release leftover references";
        while (sound_->loaded()) {
            platform::library_handle library = platform::find_library("GaugeSound");
            if (library == nullptr)
                fail("GaugeSound should be loaded with %d references", sound_->references());
            platform::release_library(library);
            sound_->release();
        }
        check();
        if (!module_) load(true);  // keep the module's pages (and counters) mapped
    }

private:
    [[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        std::fprintf(stderr, "\n%s: step %zu (%s), GaugeSound %s: ", fuzzed_module, step_, action_.c_str(),
                     form_name(sound_->form(), absence_));
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fprintf(stderr, "\n");
        std::abort();
    }

    // The fixture's form and, when absent, the way, by an input's byte; the
    // model sees the one absent form whatever the way.
    void offer(std::uint8_t choice) {
        const sound_form form = form_of(choice);
        absence_ = absence_of(choice);
        fixture_.offer(form, absence_);
        sound_.emplace(form);
    }

    const gauge_model::gauge_decl& decl() const {
        return model_->decl();
    }

    // A load: a real one when `real` or when the module is not mapped,
    // otherwise a restore in place.
    void load(bool real) {
        if (module_ && real) unload(true);
        if (module_) return restore();
        sound_may_change_ = true;
        module_.emplace(gauge_module::load(*host_, module_file_));
        loaded_ = true;
        ++counts_.loads;
        module_model_->load();
        const void* linkage = &module_->linkage();
        if (first_linkage_ == nullptr) first_linkage_ = linkage;
        if (linkage != first_linkage_)
            fail("the module came back at another address; its coverage counters would dangle");
        if (!image_) {
            image_.emplace(module_file_, linkage);
            fresh_ = image_->read();
        } else if (const std::string at = image_->first_difference(image_->read(), fresh_); !at.empty()) {
            fail("a fresh load differs from the first load at %s, so a restored module is no fresh load",
                 at.c_str());
        }
        check_declaration();
        save_records();
    }

    // An unload: a real one when `real`, otherwise the module is only left
    // alone (still mapped) until the next load restores it.
    void unload(bool real) {
        if (!module_) return;
        sound_may_change_ = true;
        loaded_ = false;
        if (!real) return;
        module_.reset();
        ++counts_.unloads;
        records_.clear();
    }

    // The module as a fresh load leaves it, without unloading it: its
    // writable sections as they were right after the first load, and the
    // host's PANELS pointer stored as a load stores it. The saved records
    // hold the same fresh bytes, so they stay.
    void restore() {
        sound_may_change_ = true;
        image_->write(fresh_);
        module_->import_table().panels_entry.panels = host_->panels();
        loaded_ = true;
        ++counts_.restores;
        module_model_->load();
    }

    // What the model declares against what the module's records hold.
    void check_declaration() {
        if (module_->name() != decl().name) fail("gauge name %s", module_->name().c_str());
        for (std::size_t i = 0; i < decl().chain.size(); ++i) {
            ELEMENT_HEADER* element = module_->element(i);
            if (element == nullptr) fail("the chain ends before element %zu", i);
            const gauge_model::element_decl& expected = decl().chain[i];
            const UINT32 type = expected.kind == element_kind::face     ? ELEMENT_TYPE_STATIC_IMAGE
                                : expected.kind == element_kind::needle ? ELEMENT_TYPE_NEEDLE
                                                                        : ELEMENT_TYPE_ICON;
            if (element->element_type != type) fail("element %zu has type %u", i, element->element_type);
            if (expected.kind != element_kind::face && source_var(i).id != expected.token)
                fail("element %zu reads token %u, not %u", i, source_var(i).id, expected.token);
        }
        if (module_->element(decl().chain.size()) != nullptr) fail("the chain is longer than the model's");
        if (module_->elements().size() != decl().chain.size()) fail("the tree holds more than the chain");

        const char* tooltip = module_->tooltip();
        if ((tooltip == nullptr) != (decl().tooltip == nullptr) ||
            (tooltip != nullptr && std::strcmp(tooltip, decl().tooltip) != 0))
            fail("tooltip \"%s\"", tooltip == nullptr ? "(none)" : tooltip);
        const auto rects = module_->mouse_rects();
        if (rects.size() != decl().mouse_rect_count) fail("%zu mouse rectangles", rects.size());
        for (const gauge_model::click_zone& zone : decl().zones) {
            const MOUSERECT& rect = rects[zone.rect_index];
            if (rect.rect_type != MOUSE_RECT_CHILD || rect.box.x != zone.box.x || rect.box.y != zone.box.y ||
                rect.box.width != zone.box.width || rect.box.height != zone.box.height ||
                rect.mouse_flags != zone.mouse_flags)
                fail("mouse rectangle %zu is not the model's click zone", zone.rect_index);
        }
        std::size_t children = 0;
        for (const MOUSERECT& rect : rects) children += rect.rect_type == MOUSE_RECT_CHILD ? 1 : 0;
        if (children != decl().zones.size()) fail("%zu child rectangles", children);
    }

    MODULE_VAR& source_var(std::size_t index) {
        ELEMENT_HEADER* element = module_->element(index);
        return element->element_type == ELEMENT_TYPE_NEEDLE
                   ? reinterpret_cast<ELEMENT_NEEDLE*>(element)->source_var
                   : reinterpret_cast<ELEMENT_ICON*>(element)->source_var;
    }

    // `masks` (offset, length, in rising order) are left out of the comparison.
    void save(const void* at, std::size_t size, std::string what,
              std::vector<std::pair<std::size_t, std::size_t>> masks = {}) {
        const auto* bytes = static_cast<const unsigned char*>(at);
        std::vector<std::pair<std::size_t, std::size_t>> compared;
        std::size_t from = 0;
        for (const auto& [offset, length] : masks) {
            if (offset > from) compared.emplace_back(from, offset - from);
            from = offset + length;
        }
        if (size > from) compared.emplace_back(from, size - from);
        records_.push_back(
            {bytes, std::vector<unsigned char>(bytes, bytes + size), std::move(compared), std::move(what)});
    }

    // Everything the module declares, as loaded: none of it may change
    // except the image flags (followed by the model) and the source
    // variables (the host's).
    void save_records() {
        records_.clear();
        save(&module_->linkage(), sizeof(GAUGESLINKAGE), "Linkage");
        save(&module_->import_table(), sizeof(GAUGESIMPORT), "ImportTable");
        GAUGEHDR& gauge = module_->gauge();
        save(&gauge, sizeof gauge, "the gauge header");
        save(gauge.gauge_name, std::strlen(gauge.gauge_name) + 1, "the gauge name");
        save(gauge.elements_list, sizeof(ELEMENT_HEADER*), "the element list");
        const std::pair<std::size_t, std::size_t> flags{offsetof(ELEMENT_HEADER, image_flags),
                                                        sizeof(FLAGS32)};
        for (std::size_t i = 0; i < decl().chain.size(); ++i) {
            ELEMENT_HEADER* element = module_->element(i);
            const std::string name = "element " + std::to_string(i);
            switch (element->element_type) {
                case ELEMENT_TYPE_NEEDLE: {
                    auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(element);
                    save(needle, sizeof *needle, name,
                         {flags, {offsetof(ELEMENT_NEEDLE, source_var), sizeof(MODULE_VAR)}});
                    NONLINEARITY* table = needle->nonlinearity;
                    if (table != nullptr)
                        save(table, needle->nonlinearity_points * sizeof(NONLINEARITY),
                             name + "'s nonlinearity table");
                    break;
                }
                case ELEMENT_TYPE_ICON:
                    save(element, sizeof(ELEMENT_ICON), name,
                         {flags, {offsetof(ELEMENT_ICON, source_var), sizeof(MODULE_VAR)}});
                    break;
                default: save(element, sizeof(ELEMENT_STATIC_IMAGE), name, {flags});
            }
            if (ELEMENT_HEADER** children = element->child_list; children != nullptr)
                save(children, 2 * sizeof(ELEMENT_HEADER*), name + "'s child list");
            if (FAILURE_RECORD* failures = element->failure_list; failures != nullptr)
                save(failures, sizeof(FAILURE_RECORD), name + "'s failure list");
        }
        const auto rects = module_->mouse_rects();
        save(rects.data(), rects.size_bytes(), "the mouse rectangle list");
        if (const char* tooltip = module_->tooltip(); tooltip != nullptr)
            save(tooltip, std::strlen(tooltip) + 1, "the tooltip text");
    }

    void check_records() {
        for (const record_bytes& record : records_) {
            for (const auto& [offset, length] : record.compared) {
                if (std::memcmp(record.at + offset, record.saved.data() + offset, length) == 0) continue;
                std::size_t at = offset;
                while (record.at[at] == record.saved[at]) ++at;
                fail("%s changed at byte %zu", record.what.c_str(), at);
            }
        }
    }

    void check() {
        std::vector<expected_call>& made = made_;
        made.clear();
        for (const gauge_host::host_call& call : host_->calls()) {
            if (const auto* event = std::get_if<gauge_host::key_event>(&call)) {
                if (event->value != 0)
                    fail("key event %u sent with the value %u", event->event_id, event->value);
                made.push_back({expected_call::key_event, event->event_id});
            } else {
                made.push_back({expected_call::lookup, std::get<gauge_host::var_lookup>(call).token});
            }
        }
        if (made != expected_calls_)
            fail("host calls %s, expected %s", describe(made).c_str(), describe(expected_calls_).c_str());
        host_->clear_calls();
        expected_calls_.clear();

        if (loaded_) {
            for (std::size_t i = 0; i < decl().chain.size(); ++i) {
                const FLAGS32 flags = module_->element(i)->image_flags;
                if (flags != module_model_->image_flags()[i])
                    fail("element %zu has image flags 0x%x, expected 0x%x", i, flags,
                         module_model_->image_flags()[i]);
            }
            check_records();
        }

        // Whether GaugeSound is loaded can change only with a service call, a
        // load or unload, or the end of an input (the log shows any other load).
        if (sound_may_change_ && sound_library_loaded() != sound_->loaded())
            fail("GaugeSound %s, expected %d references", sound_library_loaded() ? "loaded" : "not loaded",
                 sound_->references());
        const std::vector<std::string>& log = fixture_.log();
        if (log != sound_->log())
            fail("GaugeSound log %s, expected %s", describe(log).c_str(), describe(sound_->log()).c_str());
    }

    void service(SERVICE_ID id, UINT32 extra) {
        if (!loaded_) return;
        sound_may_change_ = true;
        module_vars_.clear();
        for (ID32 token : decl().module_vars) module_vars_.push_back(host_->get(token));
        module_model_->service(id, *sound_, module_vars_, expected_calls_);
        module_->gauge().gauge_callback(&module_->gauge(), id, extra);
    }

    // Whether an unload or a fresh load is a real one: one in 32. Looked
    // up, not compared: the fuzzer would learn a compared value and make
    // nearly every one real.
    static bool real_choice(input& in) {
        static constexpr std::uint32_t real = 1u << 1;  // the operands 1, 33, 65, ...
        return (real >> (in.byte() % 32)) & 1u;
    }

    std::size_t pick_element(input& in) const {
        // Chain elements with a value callback: all but the face.
        return 1 + in.byte() % (decl().chain.size() - 1);
    }

    void compare_value(std::size_t index, double source, double shown) {
        const double expected = module_model_->value(index, source);
        if (!gauge_test::same_value(shown, expected))
            fail("element %zu on %s shows %s, expected %s", index, bits_of(source).c_str(),
                 bits_of(shown).c_str(), bits_of(expected).c_str());
    }

    // The source variable is the host's: a callback reads it and leaves it.
    void check_source_kept(std::size_t index, double source) {
        const double now = source_var(index).var_value;
        if (std::memcmp(&now, &source, sizeof now) != 0)
            fail("the callback of element %zu wrote %s into its source variable", index,
                 bits_of(now).c_str());
    }

    // As the host draws: refresh the source variable from its token (when it
    // has one), then ask the callback.
    void host_value(std::size_t index) {
        const MODULE_VAR& var = source_var(index);
        const double source = var.id != 0 ? host_->get(var.id) : var.var_value;
        const double shown = module_->value(module_->element(index));
        check_source_kept(index, source);
        compare_value(index, source, shown);
    }

    double call_callback(std::size_t index) {
        ELEMENT_HEADER* element = module_->element(index);
        if (element->element_type == ELEMENT_TYPE_NEEDLE) {
            auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(element);
            return needle->callback(needle);
        }
        auto* icon = reinterpret_cast<ELEMENT_ICON*>(element);
        return icon->callback(icon);
    }

    void click(SINT32 x, SINT32 y, FLAGS32 flags) {
        if (!loaded_) return;
        const int zone = module_model_->route_click(x, y, flags);
        if (zone >= 0) module_model_->click(static_cast<std::size_t>(zone), expected_calls_);
        const std::optional<gauge_host::click_result> result = module_->click(x, y, flags);
        if (result.has_value() != (zone >= 0))
            fail("a click at (%d, %d) flags 0x%x %s", x, y, flags,
                 result ? "ran a routine" : "ran no routine");
        if (!result) return;
        const std::size_t rect = static_cast<std::size_t>(result->rect - module_->mouse_rects().data());
        if (rect != decl().zones[static_cast<std::size_t>(zone)].rect_index)
            fail("a click at (%d, %d) ran the routine of rectangle %zu", x, y, rect);
        if (result->result != 0) fail("a click routine returned %d", result->result);
    }

    // The mouse flags of the model's first zone that holds (x, y); beside
    // every zone, those of the first zone (MOUSE_LEFTSINGLE without zones).
    FLAGS32 declared_flags_at(SINT32 x, SINT32 y) const {
        const std::vector<gauge_model::click_zone>& zones = decl().zones;
        for (const gauge_model::click_zone& zone : zones) {
            const std::int64_t dx = std::int64_t{x} - zone.box.x, dy = std::int64_t{y} - zone.box.y;
            if (dx >= 0 && dx < zone.box.width && dy >= 0 && dy < zone.box.height) return zone.mouse_flags;
        }
        return zones.empty() ? MOUSE_LEFTSINGLE : zones.front().mouse_flags;
    }

    void click_action(input& in) {
        const std::uint8_t mode = in.byte();
        SINT32 x, y;
        if (mode % 4 != 3 && !decl().zones.empty()) {
            // At or just beside a zone, its edges included.
            const PIXBOX& box = decl().zones[in.byte() % decl().zones.size()].box;
            x = box.x - 1 + in.byte() % (box.width + 2);
            y = box.y - 1 + in.byte() % (box.height + 2);
        } else if (mode % 4 != 3) {
            x = in.u16() % 320;
            y = in.u16() % 320;
        } else {
            x = static_cast<SINT32>(in.u32());
            y = static_cast<SINT32>(in.u32());
        }
        // Mostly the flags the zone at the point declares, as a person
        // clicks it; sometimes any.
        const FLAGS32 flags = in.byte() < 224 ? declared_flags_at(x, y) : in.u32();
        click(x, y, flags);
    }

    void element_routine(input& in) {
        if (!loaded_) return;
        const std::uint8_t which = in.byte() % 3;
        const std::int64_t start = static_cast<std::int64_t>(in.byte() % (decl().chain.size() + 1)) - 1;
        const std::uint8_t reach = in.byte();
        const UINT32 n = reach < 200 ? reach % 4 : in.u32();
        ELEMENT_HEADER* from = start < 0 ? nullptr : module_->element(static_cast<std::size_t>(start));
        switch (which) {
            case 0: {
                const std::int64_t expected = module_model_->element_at(start, n, decl().chain.size());
                ELEMENT_HEADER* found = element_at(from, n);
                ELEMENT_HEADER* wanted =
                    expected < 0 ? nullptr : module_->element(static_cast<std::size_t>(expected));
                if (found != wanted)
                    fail("element_at(%lld, %u) found the wrong element", (long long)start, n);
                break;
            }
            case 1: {
                const FLAGS32 flags = in.u32();
                module_model_->set_flags(start, n, flags);
                element_set_flags(from, n, flags);
                break;
            }
            default: {
                const FLAGS32 flags = in.byte() < 128 ? IMAGE_USE_BRIGHT : in.u32();
                module_model_->clear_flags(start, n, flags);
                element_clear_flags(from, n, flags);
            }
        }
    }

    // One pass as the host makes it: update, every value, draw.
    void frame() {
        service(PANEL_SERVICE_PRE_UPDATE, 0);
        for (std::size_t i = 1; i < decl().chain.size(); ++i) host_value(i);
        service(PANEL_SERVICE_PRE_DRAW, 0);
    }

    void act(input& in) {
        switch (in.byte() % 16) {
            case 0: action_ = "initialise"; return service(PANEL_SERVICE_PRE_INITIALIZE, 0);
            case 1: action_ = "update"; return service(PANEL_SERVICE_PRE_UPDATE, 0);
            case 2: action_ = "draw"; return service(PANEL_SERVICE_PRE_DRAW, 0);
            case 3: action_ = "kill"; return service(PANEL_SERVICE_PRE_KILL, 0);
            case 4: {
                const SERVICE_ID id = in.u32();
                action_ = "service " + std::to_string(id);
                return service(id, in.u32());
            }
            case 5: {
                const std::uint8_t choice = in.byte();
                const std::vector<ID32>& tokens = decl().tokens;
                const ID32 token =
                    choice < 224 && !tokens.empty() ? tokens[choice % tokens.size()] : in.u32();
                const double value = read_value(in);
                action_ = "set variable " + std::to_string(token) + " to " + bits_of(value);
                host_->set(token, value);
                return;
            }
            case 6: {
                if (!loaded_) return;
                const std::size_t index = pick_element(in);
                action_ = "host value of element " + std::to_string(index);
                return host_value(index);
            }
            case 7: {
                if (!loaded_) return;
                const std::size_t index = pick_element(in);
                const double source = read_value(in);
                action_ = "callback of element " + std::to_string(index) + " on " + bits_of(source);
                source_var(index).var_value = source;
                const double shown = call_callback(index);
                check_source_kept(index, source);
                return compare_value(index, source, shown);
            }
            case 8: action_ = "click"; return click_action(in);
            case 9: {
                const bool real = real_choice(in);
                action_ = real ? "fresh load" : "fresh load in place";
                unload(real);
                return load(real);
            }
            case 10: {
                const bool real = real_choice(in);
                action_ = real ? "unload" : "unload in place";
                return unload(real);
            }
            case 11:
                action_ = "load";
                if (!loaded_) load(false);
                return;
            case 12: {
                const std::uint8_t choice = in.byte();
                action_ =
                    std::string("switch GaugeSound to ") + form_name(form_of(choice), absence_of(choice));
                if (sound_->loaded()) return;  // only while it is not loaded
                return offer(choice);
            }
            case 13: action_ = "element routine"; return element_routine(in);
            case 14:
                action_ = "module_init and module_deinit";
                if (!loaded_) return;
                module_->linkage().module_init();
                module_->linkage().module_deinit();
                return;
            default: {
                const int frames = burst_frames[in.byte()];
                action_ = std::to_string(frames) + " frames";
                if (!loaded_) return;
                counts_.frames += static_cast<unsigned long long>(frames);
                for (int i = 0; i < frames; ++i) frame();
            }
        }
    }

    const std::filesystem::path module_file_ = gauge_test::module_path(fuzzed_module);
    std::unique_ptr<gauge_model::gauge_model> model_;
    std::optional<gauge_model::module_model> module_model_;
    std::optional<panel_host> host_;
    std::optional<gauge_module> module_;  // the module mapped
    bool loaded_ = false;                 // and loaded, as the host sees it
    sound_fixture fixture_;
    std::optional<gauge_model::sound_library> sound_;
    absence absence_ = absence::empty_folder;  // the way it is absent, when it is
    std::vector<expected_call> expected_calls_;
    std::vector<expected_call> made_;  // the calls the module made, kept for its storage
    std::vector<double> module_vars_;  // the host's values of the module variables' tokens
    std::vector<record_bytes> records_;
    std::optional<gauge_fuzz::module_image> image_;  // the module's writable sections
    std::vector<unsigned char> fresh_;               // their bytes right after the first load
    struct {
        unsigned long long inputs = 0, actions = 0, frames = 0, loads = 0, unloads = 0, restores = 0;
    } counts_;
    const void* first_linkage_ = nullptr;
    std::size_t step_ = 0;
    std::string action_;
    bool sound_may_change_ = true;
};

}  // namespace

// Before any input: a fuzzer built without its module's model, or whose
// model is another module's, stops with one line saying so.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (gauge_model::make_model(fuzzed_module) == nullptr) {
        std::string found;
        for (const std::string& name : gauge_model::model_names())
            found += (found.empty() ? "" : ", ") + name;
        std::fprintf(
            stderr,
            "fuzz_%s: gauges/%s/fuzz/model.cpp enters no model for %s (GAUGE_MODEL(%s, ...)); models: %s\n",
            fuzzed_module, fuzzed_module, fuzzed_module, fuzzed_module,
            found.empty() ? "none" : found.c_str());
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static session fuzzing;
    fuzzing.run(data, size);
    return 0;
}
