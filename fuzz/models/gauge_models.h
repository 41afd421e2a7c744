// Executable models of the gauges: what each declares (element chain,
// tokens, tooltip, click zones, module variables) and what its routines do
// to the values and to its own state. The fuzzer compares every module with
// its model, step by step.
//
// Each gauge's model lives in its folder, gauges/<module>/fuzz/model.cpp,
// written apart from the gauge's code; what the gauge declares it takes
// from the gauge's statement (../statement.h, which the records checks read
// too), and it registers itself:
//
//     class example_model final : public gauge_model::gauge_model {
//     public:
//         example_model() : gauge_model(statement()) {}
//         ...
//     };
//     GAUGE_MODEL(VK_Example, example_model);
//
// The model class is default-constructible and final. Each fuzzer is built
// with its module's model alone; the benchmarks take every model's value()
// as the inline baseline of the module's callbacks.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/host_records.h"
#include "tests/support/gauge_statement.h"

namespace gauge_model {

enum class element_kind { face, needle, icon };

struct element_decl {
    element_kind kind;
    ID32 token;  // the source variable's token; 0 = none
};

// The face that every chain begins with.
inline constexpr element_decl face{element_kind::face, 0};

struct click_zone {
    PIXBOX box;                              // on the face
    std::size_t rect_index;                  // its entry in the mouse rectangle list
    ID32 key_event;                          // sent with the value 0
    FLAGS32 mouse_flags = MOUSE_LEFTSINGLE;  // the clicks it takes
};

struct gauge_decl {
    std::string name;
    std::vector<element_decl> chain;   // the first-child chain: face, its child, ...
    const char* tooltip = nullptr;     // none when null
    std::size_t mouse_rect_count = 0;  // entries, the closing one included
    std::vector<click_zone> zones;     // in list order
    std::vector<ID32> module_vars;     // tokens, in declaration order
    std::vector<ID32> tokens;          // every host variable the gauge reads
};

// What a gauge's statement says it declares, as the harness compares it:
// the zones' entries follow the parent and the tooltip, and the list closes
// with the end of the parent and the end of the list.
inline gauge_decl declared(const gauge_statement::gauge& statement) {
    gauge_decl decl{
        .name = statement.name, .tooltip = statement.tooltip, .module_vars = statement.module_vars};
    for (const gauge_statement::element& e : statement.chain)
        decl.chain.push_back({e.type == ELEMENT_TYPE_NEEDLE ? element_kind::needle
                              : e.type == ELEMENT_TYPE_ICON ? element_kind::icon
                                                            : element_kind::face,
                              e.token});
    const std::size_t first_zone = 1 + (statement.tooltip != nullptr ? 1 : 0);
    for (std::size_t i = 0; i < statement.zones.size(); ++i) {
        const gauge_statement::zone& z = statement.zones[i];
        decl.zones.push_back({z.box, first_zone + i, z.key_event, z.mouse_flags});
    }
    decl.mouse_rect_count = first_zone + statement.zones.size() + 2;
    decl.tokens = gauge_statement::tokens_read(statement);
    return decl;
}

class gauge_model {
public:
    explicit gauge_model(gauge_decl decl) : decl_(std::move(decl)) {}
    // The model of what `statement` says the gauge declares.
    explicit gauge_model(const gauge_statement::gauge& statement) : decl_(declared(statement)) {}
    virtual ~gauge_model() = default;

    const gauge_decl& decl() const {
        return decl_;
    }

    // The module was loaded: every piece of gauge state takes its load value.
    virtual void load() = 0;
    // The first-draw actions.
    virtual void first_draw() {}
    // The value callback of chain element `index`, its source variable
    // holding `source`; may move the gauge's state.
    virtual double value(std::size_t index, double source) = 0;
    // Module variable `index` was refreshed by lookup_var to `value`.
    virtual void module_var(std::size_t /*index*/, double /*value*/) {}
    // The click routine of zone `zone` ran (its key event is in the zone).
    virtual void click(std::size_t /*zone*/) {}

private:
    gauge_decl decl_;
};

// The model of module `name`; null for a name no model knows.
std::unique_ptr<gauge_model> make_model(std::string_view name);

// Every module name a model exists for.
std::vector<std::string> model_names();

// A benchmark of a model's value() inline, as the baseline of the callback
// of element `index` (bench/model_baseline.h): named `name`, writing the
// element's source variable and image flags as the host does, with every
// module variable reading `module_var_value`.
struct baseline_request {
    std::string name;
    ELEMENT_HEADER* element;
    std::size_t index;
    double module_var_value;
};
using register_baseline_fn = void (*)(const baseline_request&);

// The benchmarks' baseline of module `name`'s model; null where there is
// none (the fuzzers are built without them).
register_baseline_fn baseline_of(std::string_view name);

template <typename Model>
std::unique_ptr<gauge_model> make() {
    return std::make_unique<Model>();
}

// What GAUGE_MODEL makes: the model entered under its module's name.
struct model_registration {
    model_registration(const char* module, std::unique_ptr<gauge_model> (*make)(),
                       register_baseline_fn baseline);
};

}  // namespace gauge_model

#if defined(GAUGE_MODEL_BASELINES)
#include "model_baseline.h"
#define GAUGE_MODEL_BASELINE(type) &gauge_bench::register_model_baseline<type>
#else
#define GAUGE_MODEL_BASELINE(type) nullptr
#endif

// Enters model class `type` as the model of module `module`.
#define GAUGE_MODEL(module, type)                                             \
    static const gauge_model::model_registration module##_model_registration( \
        #module, &gauge_model::make<type>, GAUGE_MODEL_BASELINE(type))
