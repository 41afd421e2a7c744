/*
 * Keeps a table from module name to a model factory and a baseline, filled by registration objects
 * as they are constructed and searched by name afterwards; an unknown name gives null.
 */
#include "models/gauge_models.h"

#include <map>

namespace gauge_model {
namespace {

struct entry {
    std::unique_ptr<gauge_model> (*make)();
    register_baseline_fn baseline;
};

// The table is built on the first call, so a registration running during another source file's
// static initialisation finds it ready.
std::map<std::string, entry, std::less<>>& registry() {
    static std::map<std::string, entry, std::less<>> models;
    return models;
}

}  // namespace

model_registration::model_registration(const char* module, std::unique_ptr<gauge_model> (*make)(),
                                       register_baseline_fn baseline) {
    registry()[module] = {make, baseline};
}

std::unique_ptr<gauge_model> make_model(std::string_view name) {
    const auto found = registry().find(name);
    return found == registry().end() ? nullptr : found->second.make();
}

std::vector<std::string> model_names() {
    std::vector<std::string> names;
    for (const auto& [name, model] : registry()) names.push_back(name);
    return names;
}

register_baseline_fn baseline_of(std::string_view name) {
    const auto found = registry().find(name);
    return found == registry().end() ? nullptr : found->second.baseline;
}

}  // namespace gauge_model
