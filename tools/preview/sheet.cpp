// The contact sheet: each gauge's tiles side by side under its name, each
// tile with its caption, the gauges packed into rows. Text is set with cairo.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "preview.h"

namespace gauge_preview {
namespace {

// These sizes are in pixels of the finished sheet. The margin runs round the whole sheet and is
// not counted in row_width.
constexpr int margin = 20;
constexpr int tile_gap = 12;   // between the tiles of one gauge
constexpr int gauge_gap = 40;  // between gauges in a row
constexpr int row_gap = 28;    // between rows
constexpr int heading_height = 26;
constexpr int caption_height = 24;
constexpr int row_width = 1000;  // a row takes gauges until the next would pass this
constexpr double heading_size = 15;
constexpr double caption_size = 12.5;
constexpr const char* font = "DejaVu Sans";

// Components run from 0 to 1, as cairo takes them, hence the divisions by 255.0 below.
struct colour {
    double r, g, b;
};
constexpr colour backdrop{60 / 255.0, 64 / 255.0, 70 / 255.0};
constexpr colour tile_backdrop{47 / 255.0, 50 / 255.0, 55 / 255.0};  // the canvas of each gauge
constexpr colour heading_colour{235 / 255.0, 235 / 255.0, 235 / 255.0};
constexpr colour caption_colour{200 / 255.0, 204 / 255.0, 210 / 255.0};

using surface_ptr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using context_ptr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// The font is part of the context's state, so text_width and show_text both set it anew; a text is
// then measured in the same font it is drawn in, whatever was set before.
void set_font(cairo_t* cr, bool heading) {
    cairo_select_font_face(cr, font, CAIRO_FONT_SLANT_NORMAL,
                           heading ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, heading ? heading_size : caption_size);
}

// Takes the advance, the distance the pen moves, and not the width of the ink, so blanks at the
// ends count as well.
double text_width(cairo_t* cr, const std::string& text, bool heading) {
    set_font(cr, heading);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

void show_text(cairo_t* cr, const std::string& text, double x, double baseline, bool heading, colour c) {
    set_font(cr, heading);
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    // Cairo places text by its baseline, not its top. Rounding x starts the text on a whole pixel,
    // as centring can give a fraction.
    cairo_move_to(cr, std::round(x), baseline);
    cairo_show_text(cr, text.c_str());
}

// A picture as a cairo surface: native-endian ARGB with premultiplied alpha.
surface_ptr to_surface(const gauge_render::image& picture) {
    surface_ptr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height),
                        cairo_surface_destroy);
    // Cairo asks for a flush before its pixels are touched directly and for mark_dirty afterwards,
    // so that it does not go on using what it held before.
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < picture.height; ++y) {
        // The stride is in bytes and may be more than four times the width, so the row is found
        // from the byte pointer and only then cast to pixels.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < picture.width; ++x) {
            const gauge_render::rgba p = picture.at(x, y);
            // Adding 127 rounds to the nearest value: 201 at alpha 128 gives 25855 / 255 = 101,
            // where plain division would give 100. Alpha 255 leaves the colour unchanged and alpha
            // 0 makes it 0.
            auto premultiply = [&](std::uint8_t c) -> std::uint32_t { return (c * p.a + 127) / 255; };
            row[x] =
                std::uint32_t{p.a} << 24 | premultiply(p.r) << 16 | premultiply(p.g) << 8 | premultiply(p.b);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// The sheet is opaque, so its pixels need no unpremultiplying.
gauge_render::image from_surface(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    gauge_render::image out{width, height,
                            std::vector<gauge_render::rgba>(static_cast<std::size_t>(width) * height)};
    for (int y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = row[x];
            // Undoes the packing of to_surface: the casts keep the low byte after each shift.
            // Alpha is set to 255 outright, which is right because compose_sheet paints the whole
            // surface with an opaque colour first.
            out.pixels[static_cast<std::size_t>(y) * width + x] = {static_cast<std::uint8_t>(p >> 16),
                                                                   static_cast<std::uint8_t>(p >> 8),
                                                                   static_cast<std::uint8_t>(p), 255};
        }
    }
    return out;
}

// A gauge's place on the sheet. It points into the list given to compose_sheet, which must outlive
// it. Widths and tile height come from the measuring pass; x and y, margin included, are set when
// the rows are laid out.
struct placed_gauge {
    const sheet_gauge* gauge;
    std::vector<int> slot_widths;  // one per tile: the tile or its caption, whichever is wider
    int width = 0;
    int tile_height = 0;
    int x = 0, y = 0;
};

}  // namespace

// The extern declaration in preview.h gives this constant external linkage; without it a const at
// namespace scope would be private to its source file and main.cpp could not link to it.
const bool contact_sheet_built = true;

// Measures, lays out, then draws. The sheet's size is known only after the first two passes, so
// text is measured on a 1 by 1 surface before the real one is created.
gauge_render::image compose_sheet(const std::vector<sheet_gauge>& gauges) {
    // Measure with a scratch context.
    surface_ptr scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1), cairo_surface_destroy);
    context_ptr measure(cairo_create(scratch.get()), cairo_destroy);

    std::vector<placed_gauge> placed;
    for (const sheet_gauge& gauge : gauges) {
        placed_gauge p{&gauge, {}, 0, 0};
        for (const sheet_tile& tile : gauge.tiles) {
            const int caption = static_cast<int>(std::ceil(text_width(measure.get(), tile.caption, false)));
            p.slot_widths.push_back(std::max(tile.picture.width, caption));
            p.tile_height = std::max(p.tile_height, tile.picture.height);
        }
        for (const int w : p.slot_widths) p.width += w;
        // One gap fewer than there are tiles: slots of 100, 150 and 80 make 330 + 24 = 354. The
        // maximum with 1 keeps the unsigned subtraction from wrapping for a gauge without tiles.
        p.width += tile_gap * static_cast<int>(std::max<std::size_t>(p.slot_widths.size(), 1) - 1);
        p.width = std::max(p.width, static_cast<int>(std::ceil(text_width(measure.get(), gauge.name, true))));
        placed.push_back(std::move(p));
    }

    // Rows, left to right, top to bottom.
    int sheet_width = 0;
    int x = 0, y = 0, row_height = 0;
    for (placed_gauge& p : placed) {
        // x already includes the gap after the previous gauge. Widths 400, 500 and 300: the second
        // ends at 440 + 500 = 940 and stays, the third would end at 980 + 300 and starts a new
        // row. The test for x > 0 lets a gauge wider than row_width have a row to itself.
        if (x > 0 && x + p.width > row_width) {
            y += row_height + row_gap;
            x = 0;
            row_height = 0;
        }
        p.x = margin + x;
        p.y = margin + y;
        x += p.width + gauge_gap;
        // Takes off the gap behind the row's last gauge. The widest row decides the sheet's width,
        // which may exceed row_width when a single gauge does.
        sheet_width = std::max(sheet_width, x - gauge_gap);
        row_height = std::max(row_height, heading_height + p.tile_height + caption_height);
    }
    const int width = sheet_width + 2 * margin;
    // y is the top of the last row, whose height is added only here. With no gauges the sheet is
    // just its margins, 40 by 40.
    const int height = y + row_height + 2 * margin;

    surface_ptr sheet(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
    context_ptr cr(cairo_create(sheet.get()), cairo_destroy);
    cairo_set_source_rgb(cr.get(), backdrop.r, backdrop.g, backdrop.b);
    cairo_paint(cr.get());

    for (const placed_gauge& p : placed) {
        show_text(cr.get(), p.gauge->name, p.x, p.y + heading_size, true, heading_colour);
        int slot_x = p.x;
        for (std::size_t i = 0; i < p.gauge->tiles.size(); ++i) {
            const sheet_tile& tile = p.gauge->tiles[i];
            const int slot = p.slot_widths[i];
            // Centres the tile in its slot. The slot is at least as wide as the picture, so the
            // offset is not negative: a picture of 100 in a slot of 150 starts 25 in.
            const int tile_x = slot_x + (slot - tile.picture.width) / 2;
            const int tile_y = p.y + heading_height;
            cairo_set_source_rgb(cr.get(), tile_backdrop.r, tile_backdrop.g, tile_backdrop.b);
            // Filled first, so that the picture's transparent pixels show the tile's backdrop and
            // not the sheet's.
            cairo_rectangle(cr.get(), tile_x, tile_y, tile.picture.width, tile.picture.height);
            cairo_fill(cr.get());
            const surface_ptr picture = to_surface(tile.picture);
            cairo_set_source_surface(cr.get(), picture.get(), tile_x, tile_y);
            cairo_paint(cr.get());

            const double caption = text_width(cr.get(), tile.caption, false);
            // Placed below the gauge's tallest tile, not below this one, so the captions of one
            // gauge share a baseline. The slot is as wide as the caption rounded up, so
            // neighbouring captions do not meet.
            show_text(cr.get(), tile.caption, slot_x + (slot - caption) / 2, tile_y + p.tile_height + 17,
                      false, caption_colour);
            slot_x += slot + tile_gap;
        }
    }
    // A cairo context keeps its first error and ignores later drawing, so one look at the end
    // covers the drawing calls above.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        throw preview_error(std::string("cannot draw the contact sheet: ") +
                            cairo_status_to_string(cairo_status(cr.get())));
    return from_surface(sheet.get());
}

}  // namespace gauge_preview
