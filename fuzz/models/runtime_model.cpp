/*
 * Predicts what a module does at each service call, value callback and click. The module's handle
 * and image flags are kept here, while the gauge's own state moves through the gauge model it
 * points to. The sound library is passed in by the caller, so its reference count and log carry on
 * when load() resets the module. Expected host calls are appended to the caller's list in the
 * order they should occur.
 */
#include "models/runtime_model.h"

namespace gauge_model {

bool sound_library::load() {
    if (form_ == sound_form::absent) return false;
    // Only the step from 0 to 1 is logged, so two loads followed by two releases log one load and
    // one unload.
    if (references_++ == 0) log_.emplace_back("load");
    return true;
}

void sound_library::release() {
    if (references_ > 0 && --references_ == 0) log_.emplace_back("unload");
}

module_model::module_model(gauge_model& gauge) : gauge_(&gauge) {
    load();
}

void module_model::load() {
    // A handle held until now is forgotten without a release, so its reference stays counted in
    // the library.
    handle_ = terminate_ = first_draw_done_ = false;
    image_flags_.assign(gauge_->decl().chain.size(), ELEMENT_IMAGE_FLAGS);
    gauge_->load();
}

// A recorded handle names the library while it is loaded; once its last
// reference is gone the handle is stale and resolves nothing. (Only this
// module loads the library while it holds a stale handle, and every load
// it makes records the new handle, so a loaded library is always the one
// the handle names.)
void module_model::bind_again(sound_library& sound) {
    // Looking first matters: a library that is already loaded gains no reference here.
    handle_ = sound.find() || sound.load();
    terminate_ = handle_ && sound.has_terminate();
}

void module_model::service(SERVICE_ID service, sound_library& sound, const std::vector<double>& module_vars,
                           std::vector<expected_call>& calls) {
    switch (service) {
        case PANEL_SERVICE_PRE_INITIALIZE:
            if (!handle_) handle_ = sound.load();
            terminate_ = handle_ && sound.has_terminate();
            return;
        case PANEL_SERVICE_PRE_UPDATE: {
            bind_again(sound);
            const std::vector<ID32>& tokens = gauge_->decl().module_vars;
            for (std::size_t i = 0; i < tokens.size(); ++i) {
                calls.push_back({expected_call::lookup, tokens[i]});
                gauge_->module_var(i, module_vars.at(i));
            }
            return;
        }
        case PANEL_SERVICE_PRE_DRAW:
            if (first_draw_done_) return;
            first_draw_done_ = true;
            gauge_->first_draw();
            return;
        case PANEL_SERVICE_PRE_KILL:
            // With a full library that is not loaded, this binds, terminates and releases, logging
            // load, TerminateSounds and unload. The release comes last because it may unload the
            // library.
            bind_again(sound);
            if (terminate_) sound.terminate_sounds();
            if (handle_) sound.release();
            return;
        default: return;
    }
}

double module_model::value(std::size_t index, double source) {
    image_flags_.at(index) |= IMAGE_USE_BRIGHT;
    return gauge_->value(index, source);
}

int module_model::route_click(SINT32 x, SINT32 y, FLAGS32 mouse_flags) const {
    const std::vector<click_zone>& zones = gauge_->decl().zones;
    for (std::size_t z = 0; z < zones.size(); ++z) {
        if ((zones[z].mouse_flags & mouse_flags) == 0) continue;
        const PIXBOX& box = zones[z].box;
        // The 64-bit differences cannot overflow at the ends of the 32-bit range. The far edges
        // are excluded: x 10 with width 5 takes 10 to 14.
        const std::int64_t dx = std::int64_t{x} - box.x;
        const std::int64_t dy = std::int64_t{y} - box.y;
        if (dx >= 0 && dx < box.width && dy >= 0 && dy < box.height) return static_cast<int>(z);
    }
    return -1;
}

void module_model::click(std::size_t zone, std::vector<expected_call>& calls) {
    gauge_->click(zone);  // the state first, then the event
    calls.push_back({expected_call::key_event, gauge_->decl().zones.at(zone).key_event});
}

std::int64_t module_model::element_at(std::int64_t start, UINT32 n, std::size_t chain_length) {
    if (start < 0) return -1;
    // The sum cannot wrap in 64 unsigned bits. From element 1, two steps in a chain of three give
    // 3, hence -1.
    const std::uint64_t found = static_cast<std::uint64_t>(start) + n;
    return found < chain_length ? static_cast<std::int64_t>(found) : -1;
}

void module_model::set_flags(std::int64_t start, UINT32 n, FLAGS32 flags) {
    const std::int64_t found = element_at(start, n, image_flags_.size());
    if (found >= 0) image_flags_[static_cast<std::size_t>(found)] |= flags;
}

void module_model::clear_flags(std::int64_t start, UINT32 n, FLAGS32 flags) {
    const std::int64_t found = element_at(start, n, image_flags_.size());
    if (found >= 0) image_flags_[static_cast<std::size_t>(found)] &= ~flags;
}

}  // namespace gauge_model
