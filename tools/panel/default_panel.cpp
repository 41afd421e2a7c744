// The default panel: every gauge of the build, laid out from the panel
// lines of their facts (gauges/<module>/facts.txt, compiled in).
#include <string>

#include "builtin_facts.h"
#include "panel_file.h"

namespace gauge_panel {

std::string_view default_panel_text() {
    static const std::string text = gauge_facts::default_panel(gauge_facts::builtin());
    return text;
}

}  // namespace gauge_panel
