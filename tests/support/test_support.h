// What the scenarios share: where the modules and fixtures are, and the
// GaugeSound fixture in its three forms.
#pragma once

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/panel_host.h"

namespace gauge_test {

// The module file of gauge `name`: $GAUGE_MODULE_DIR (or the build's
// module folder) / name + ".so" or ".gau".
std::filesystem::path module_path(std::string_view name);

// The folder of the modules: $GAUGE_MODULE_DIR, or the build's module folder.
std::filesystem::path module_dir();

// The names of every gauge module this build made, in name order.
std::vector<std::string> built_modules();

// Loads gauge `name` into `host`.
gauge_host::gauge_module load(gauge_host::panel_host& host, std::string_view name);

enum class sound_variant { full, without_terminate, absent };
// The folder that holds one variant's GaugeSound (the absent one's is empty).
std::filesystem::path fixture_dir(sound_variant variant);

// Puts the GaugeSound fixture of one variant where the modules look for it
// and gives it a fresh log, for the life of the object.
class sound_fixture {
public:
    explicit sound_fixture(sound_variant variant = sound_variant::absent);
    ~sound_fixture();
    sound_fixture(const sound_fixture&) = delete;
    sound_fixture& operator=(const sound_fixture&) = delete;

    // The fixture's log lines so far: "load", "TerminateSounds", "unload", ...
    std::vector<std::string> log() const;
    int count(std::string_view line) const;

private:
    std::filesystem::path log_;
};

// A copy of a field of a host record. The records keep 4-byte packing, so
// on 64-bit Linux a pointer field may sit off its natural alignment: the
// test macros, which bind references, must be handed a copy.
template <typename T>
constexpr T packed(T field) {
    return field;
}

// Exact comparison of FLOAT64 results: the same bits, NaN included.
inline bool same_value(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

}  // namespace gauge_test
