// A panel file the size of a real aircraft's, for the benchmarks: many gauge
// lines over several windows and virtual-cockpit surfaces, made of copies of
// every gauge of the build, taken in turn. An aircraft's panel.cfg holds
// well over a hundred gauge lines where our default panel holds one line per
// gauge of the build; this is the panel the frame benchmark and the page's
// latency are measured on to see what such a panel costs.
//
// The windows ([WindowNN], each with its title in [Window Titles]) are
// `window_width` x `window_height` panel pixels; the surfaces ([VCockpitNN])
// are placed in size_mm units of half their texture's pixels, filled with a
// background colour and named by texture=$VCNN. Each section's gauges lie
// in a grid of equal cells, each gauge as large as its cell allows with the
// proportions of its default panel size, so that none overlaps another and
// none leaves its section. Every gauge line is "MODULE!MODULE, x, y, w, h",
// as the default panel writes them.
#pragma once

#include <string>
#include <vector>

#include "gauge_facts.h"

namespace gauge_bench {

struct large_panel_shape {
    int gauges = 150;         // gauge lines in all
    int windows = 6;          // [Window00] ...
    int surfaces = 3;         // [VCockpit01] ...
    int surface_gauges = 10;  // of the lines, on each surface; the windows share the rest
    int window_width = 1024, window_height = 768;
    int surface_width = 512, surface_height = 512;  // size_mm; the texture has twice as many pixels
};

// The panel file's text: copies of `gauges` in their order, over and over,
// laid out as `shape` says. Throws std::invalid_argument when there is no
// gauge to copy or the shape holds no section or too many lines for one.
std::string large_panel_text(const std::vector<gauge_facts::gauge>& gauges,
                             const large_panel_shape& shape = {});

}  // namespace gauge_bench
