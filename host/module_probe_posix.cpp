#include "host/module_probe.h"

namespace gauge_host {

// A shared object's constructors run in the program itself.
void probe_modules_before_loading(bool) {}
bool probing_modules() {
    return false;
}
void probe_modules(const std::vector<std::filesystem::path>&) {}
std::optional<std::string> probe_refusal(const std::filesystem::path&) {
    return std::nullopt;
}
std::optional<int> run_probe_if_asked(int, char**) {
    return std::nullopt;
}

}  // namespace gauge_host
