// Putting a panel window together: each gauge's picture scaled to the size
// the panel file gives it, laid over the window's background in order.
#pragma once

#include <cstdint>
#include <vector>

#include "host/render.h"

namespace gauge_panel {

// Scales pictures of one size to another, as the host stretches a gauge to
// its place: each output pixel is the average of the face area it covers
// (straight alpha, weighted by coverage and by alpha), so that a gauge drawn
// smaller keeps its fine marks as shades rather than dropping them.
class scaler {
public:
    scaler(int from_width, int from_height, int to_width, int to_height);
    int to_width() const {
        return to_width_;
    }
    int to_height() const {
        return to_height_;
    }
    bool identity() const {
        return identity_;
    }
    gauge_render::image operator()(const gauge_render::image& picture) const;

private:
    struct tap {
        int from;
        float weight;
    };
    struct span {
        std::size_t first, count;  // into taps_
    };
    static void build(int from, int to, std::vector<span>& spans, std::vector<tap>& taps);

    int from_width_, from_height_, to_width_, to_height_;
    bool identity_;
    std::vector<span> columns_, rows_;
    std::vector<tap> column_taps_, row_taps_;
};

// The point of a face `face_size` pixels long that a panel pixel `offset`
// pixels into a gauge drawn `drawn_size` long shows, rounded down.
int face_coordinate(int offset, int drawn_size, int face_size);

inline constexpr gauge_render::rgba panel_background{58, 61, 64, 255};

// Lays `picture` over `window` with its top-left corner at (x, y); parts
// outside the window are cut off.
void lay_over(gauge_render::image& window, const gauge_render::image& picture, int x, int y);

// An opaque window of the panel's background colour.
gauge_render::image blank_window(int width, int height);

// What stands in the place of a gauge that cannot run: an opaque dark box,
// hatched, with a red border.
gauge_render::image stopped_box(int width, int height);

}  // namespace gauge_panel
