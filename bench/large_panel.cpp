/*
 * Builds the text of a panel file by splitting a requested number of gauge lines between windows
 * and surfaces, then filling each section in turn. The shape is checked first, the lines are
 * divided up, and each section's heading is written just before its grid of gauges. One running
 * index passes through all the sections, so each continues the round of gauges where the previous
 * one stopped.
 */
#include "large_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace gauge_bench {

namespace {

constexpr int margin = 4;  // around each gauge in its cell

// Writes `count` gauge lines, copies of gauges[next], gauges[next + 1], ...
// (round and round), in a grid over a `width` x `height` section.
void write_gauges(std::ostringstream& out, const std::vector<gauge_facts::gauge>& gauges, std::size_t& next,
                  int count, int width, int height) {
    // A section's share is 0 when there are fewer lines than sections; rows would then be 0 and
    // the cell height a division by zero.
    if (count <= 0) return;
    // Picks a column count that makes the cells roughly square: 20 gauges on 1024 x 768 give
    // sqrt(26.7) = 5.2, so 6 columns, 4 rows and cells of 170 x 192.
    const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(double(count) * width / height))));
    const int rows = (count + columns - 1) / columns;
    const int cell_width = width / columns, cell_height = height / rows;
    // Past this check at least one pixel is left inside the margins, so the scale below stays
    // positive.
    if (cell_width <= 2 * margin || cell_height <= 2 * margin)
        throw std::invalid_argument("large panel: " + std::to_string(count) + " gauges do not fit a " +
                                    std::to_string(width) + " x " + std::to_string(height) + " section");
    for (int i = 0; i < count; ++i) {
        const gauge_facts::gauge& gauge = gauges[next++ % gauges.size()];
        const int face_width = std::max(1, gauge.panel.width), face_height = std::max(1, gauge.panel.height);
        // The smaller ratio fits both sides and keeps the proportions; it may exceed 1 and enlarge
        // a small face.
        const double scale = std::min(double(cell_width - 2 * margin) / face_width,
                                      double(cell_height - 2 * margin) / face_height);
        // Truncation keeps the size within the cell, and the floor of 1 stops a very thin face
        // from vanishing.
        const int w = std::max(1, static_cast<int>(face_width * scale));
        const int h = std::max(1, static_cast<int>(face_height * scale));
        const int x = (i % columns) * cell_width + (cell_width - w) / 2;
        const int y = (i / columns) * cell_height + (cell_height - h) / 2;
        char key[32];
        // Keys restart at gauge00 in each section.
        std::snprintf(key, sizeof key, "gauge%02d", i);
        out << key << "=" << gauge.module << "!" << gauge.module << ", " << x << ", " << y << ", " << w
            << ", " << h << "\n";
    }
}

}  // namespace

std::string large_panel_text(const std::vector<gauge_facts::gauge>& gauges, const large_panel_shape& shape) {
    if (gauges.empty()) throw std::invalid_argument("large panel: no gauge to copy");
    if (shape.gauges < 0 || shape.windows < 0 || shape.surfaces < 0 || shape.surface_gauges < 0 ||
        shape.windows + shape.surfaces == 0)
        throw std::invalid_argument("large panel: no window or surface to place the gauges on");
    // The surfaces take their share first; the windows share the rest, the
    // first ones one more where it does not divide evenly.
    const int on_surfaces =
        shape.windows == 0 ? shape.gauges : std::min(shape.gauges, shape.surfaces * shape.surface_gauges);
    const int on_windows = shape.gauges - on_surfaces;
    // 20 lines over 3 parts give 7, 7 and 6, which add up to the total again.
    auto share = [](int total, int parts, int index) {
        return total / parts + (index < total % parts ? 1 : 0);
    };

    std::ostringstream out;
    out << "// A generated panel of " << shape.gauges
        << " gauge lines (bench/large_panel.cpp): copies of every\n"
           "// gauge of the build in turn, over "
        << shape.windows << " windows and " << shape.surfaces << " virtual-cockpit surfaces.\n\n";
    // Declared outside both loops so that the surfaces carry on from the windows' last gauge.
    std::size_t next = 0;
    if (shape.windows > 0) {
        out << "[Window Titles]\n";
        for (int w = 0; w < shape.windows; ++w) {
            char line[64];
            if (w == 0)
                std::snprintf(line, sizeof line, "window00=Main panel\n");
            else
                std::snprintf(line, sizeof line, "window%02d=Panel %d\n", w, w);
            out << line;
        }
        for (int w = 0; w < shape.windows; ++w) {
            char heading[32];
            std::snprintf(heading, sizeof heading, "\n[Window%02d]\n", w);
            out << heading << "size_mm=" << shape.window_width << "," << shape.window_height << "\n";
            write_gauges(out, gauges, next, share(on_windows, shape.windows, w), shape.window_width,
                         shape.window_height);
        }
    }
    for (int s = 0; s < shape.surfaces; ++s) {
        char heading[64];
        std::snprintf(heading, sizeof heading, "\n[VCockpit%02d]\n", s + 1);
        out << heading << "size_mm=" << shape.surface_width << "," << shape.surface_height << "\n"
            << "pixel_size=" << 2 * shape.surface_width << "," << 2 * shape.surface_height << "\n";
        char texture[32];
        std::snprintf(texture, sizeof texture, "texture=$VC%02d\n", s + 1);
        out << texture << "background_color=" << 16 + 8 * s << "," << 16 + 8 * s << "," << 20 + 8 * s << "\n";
        write_gauges(out, gauges, next, share(on_surfaces, shape.surfaces, s), shape.surface_width,
                     shape.surface_height);
    }
    return out.str();
}

}  // namespace gauge_bench
