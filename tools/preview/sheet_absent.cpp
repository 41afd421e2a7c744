// The contact sheet in a build without cairo, which sets its captions: the
// Windows build draws single gauges only.
#include "preview.h"

namespace gauge_preview {

const bool contact_sheet_built = false;

gauge_render::image compose_sheet(const std::vector<sheet_gauge>&) {
    throw preview_error("the contact sheet is not in this build; use the Linux gauge-preview");
}

}  // namespace gauge_preview
