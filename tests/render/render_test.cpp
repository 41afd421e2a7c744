// The renderer: where needles point, which frame icons show, and what shows
// through a needle's transparent surround. The module checks run on every
// module that is built, driven by its own tables and frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "host/render.h"
#include "render/render_support.h"
#include "support/test_support.h"

namespace {

using gauge_host::gauge_module;
using gauge_host::panel_host;
using gauge_render::bitmap_store;
using gauge_render::canvas;
using gauge_render::image;

// Checks the renderer from its parts up to whole pictures. The first tests give hand-made tables
// and bitmaps to the direction, lookup, blending and lighting functions, where the exact answer is
// known. Later ones load the built modules, measure the drawn pixels and compare them with the
// modules' own tables and frames. Where callbacks matter, initialize() comes first, run_frame()
// then yields the element values, and draw() turns those into a picture. The last test draws a
// series of frames with one kept drawing object and requires the pixels of a fresh draw each time.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Directions and table lookup, on tables of our own.

struct direction_case {
    // Picture coordinates, with y growing downwards, so {10, 10} to {10, 0} points straight up.
    PIXPOINT from, to;
    double degrees;
};

void PrintTo(const direction_case& c, std::ostream* os) {
    *os << "(" << c.from.x << ", " << c.from.y << ") to (" << c.to.x << ", " << c.to.y << ")";
}

class Direction : public testing::TestWithParam<direction_case> {};

// The tolerance makes room for expected angles rounded to a decimal or two: from (150, 186) to
// (43, 123) is 107 left and 63 up, about -59.51 degrees, listed as -59.5.
TEST_P(Direction, IsMeasuredClockwiseFromStraightUp) {
    EXPECT_NEAR(gauge_render::direction(GetParam().from, GetParam().to), GetParam().degrees, 0.05);
}

// The first five cases fix the zero, the sense of rotation and the sign on each side. The others
// are angles worked out from their offsets: (73, 74) to (91, 113) is 18 right and 39 down, which
// is 180 - 24.8 = 155.2.
INSTANTIATE_TEST_SUITE_P(
    Points, Direction,
    testing::Values(direction_case{{10, 10}, {10, 0}, 0.0}, direction_case{{10, 10}, {20, 10}, 90.0},
                    direction_case{{10, 10}, {10, 20}, 180.0},  // straight down is +180, not -180
                    direction_case{{10, 10}, {0, 10}, -90.0}, direction_case{{10, 10}, {20, 0}, 45.0},
                    // Points the gauges' tables name, seen from their pivots.
                    direction_case{{150, 186}, {43, 123}, -59.5},
                    direction_case{{150, 152}, {95, 244}, -149.1},
                    direction_case{{150, 152}, {206, 244}, 148.7}, direction_case{{73, 74}, {91, 113}, 155.2},
                    direction_case{{77, 77}, {83, 27}, 6.84}));

struct lookup_case {
    const char* what;
    std::vector<NONLINEARITY> table;  // pivot at (0, 0)
    double value;
    double degrees;
};

void PrintTo(const lookup_case& c, std::ostream* os) {
    *os << c.what;
}

class NeedleDirection : public testing::TestWithParam<lookup_case> {};

// Fills in only what the lookup needs. The braces zero the rest, so the pivot is (0, 0) and a
// table point's coordinates are its offset from it. The needle holds just a pointer to the table,
// so the local copy has to outlive the call.
TEST_P(NeedleDirection, FollowsTheTable) {
    std::vector<NONLINEARITY> table = GetParam().table;
    ELEMENT_NEEDLE needle{};
    needle.header.element_type = ELEMENT_TYPE_NEEDLE;
    needle.nonlinearity = table.data();
    needle.nonlinearity_points = static_cast<UINT32>(table.size());
    EXPECT_NEAR(gauge_render::needle_direction(needle, GetParam().value), GetParam().degrees, 1e-9)
        << GetParam().what;
}

// The last member is simply set to 0.0; the expected angles follow from the position and the
// value.
NONLINEARITY point(SINT32 x, SINT32 y, double value) {
    return {{x, y}, value, 0.0};
}

const std::vector<NONLINEARITY> rising = {point(0, -10, 0.0), point(10, 0, 100.0)};     // 0 to 90 degrees
const std::vector<NONLINEARITY> falling = {point(10, 0, 30.0), point(0, 10, 0.0)};      // 90 to 180 degrees
// Interpolating has to pass through 0 at the top, not through 180 at the bottom: a quarter of the
// way, at 14.5, is -135 + 0.25 * 270 = -67.5.
const std::vector<NONLINEARITY> over_top = {point(-10, 10, 0.0), point(10, 10, 58.0)};  // -135 to 135
// The directions are -90, 0 and 90 degrees, but the segments span 10 and 30 in value, so a lookup
// that took the segments as equally wide would be caught.
const std::vector<NONLINEARITY> three = {point(-10, 0, 0.0), point(0, -10, 10.0), point(10, 0, 40.0)};

// Between points the angle goes in proportion to the value. In the falling table 27 is a tenth of
// the way from 30 to 0, so 90 + 0.1 * 90 = 99. In the three-point table 20 is a third of the way
// from 10 to 40, so 30. Past an end the end angle holds, and NaN takes the first point, whichever
// way the table runs.
INSTANTIATE_TEST_SUITE_P(
    Tables, NeedleDirection,
    testing::Values(lookup_case{"rising, first point", rising, 0.0, 0.0},
                    lookup_case{"rising, last point", rising, 100.0, 90.0},
                    lookup_case{"rising, a quarter", rising, 25.0, 22.5},
                    lookup_case{"rising, below", rising, -5.0, 0.0},
                    lookup_case{"rising, above", rising, 150.0, 90.0},
                    lookup_case{"rising, -inf", rising, -inf, 0.0},
                    lookup_case{"rising, +inf", rising, inf, 90.0},
                    lookup_case{"rising, NaN holds at the first point", rising, nan, 0.0},
                    lookup_case{"falling, first point", falling, 30.0, 90.0},
                    lookup_case{"falling, last point", falling, 0.0, 180.0},
                    lookup_case{"falling, middle", falling, 15.0, 135.0},
                    lookup_case{"falling, near the top", falling, 27.0, 99.0},
                    lookup_case{"falling, above the first value", falling, 40.0, 90.0},
                    lookup_case{"falling, below the last value", falling, -1.0, 180.0},
                    lookup_case{"falling, NaN holds at the first point", falling, nan, 90.0},
                    lookup_case{"over the top, middle is straight up", over_top, 29.0, 0.0},
                    lookup_case{"over the top, a quarter", over_top, 14.5, -67.5},
                    lookup_case{"three points, first segment", three, 5.0, -45.0},
                    lookup_case{"three points, the middle point", three, 10.0, 0.0},
                    lookup_case{"three points, second segment", three, 20.0, 30.0},
                    lookup_case{"three points, past the end", three, 41.0, 90.0}));

// No points means 90 degrees, pointing right, which draw_turned() treats as unturned. The value 12
// has no effect.
TEST(NeedleDirection, WithoutATableStaysAsTheBitmapIsDrawn) {
    ELEMENT_NEEDLE needle{};
    EXPECT_EQ(gauge_render::needle_direction(needle, 12.0), 90.0);
}

struct frame_case {
    double value;
    UINT32 frame_count;
    UINT32 frame;
};

void PrintTo(const frame_case& c, std::ostream* os) {
    *os << c.value << " of " << c.frame_count << " frames";
}

class IconFrame : public testing::TestWithParam<frame_case> {};

// The fraction is dropped, not rounded, and the result held between 0 and frame_count - 1: of 4
// frames, 2.999 gives 2 and 4.0 gives 3.
TEST_P(IconFrame, IsTheValueOrItsIntegerPartClamped) {
    EXPECT_EQ(gauge_render::icon_frame(GetParam().value, GetParam().frame_count), GetParam().frame)
        << "value " << GetParam().value << " of " << GetParam().frame_count << " frames";
}

// 1e300, the infinities and NaN do not fit an integer, and converting them directly would be
// undefined, so the function has to deal with them before it converts. NaN and anything below zero
// give frame 0.
INSTANTIATE_TEST_SUITE_P(Values, IconFrame,
                         testing::Values(frame_case{0.0, 4, 0}, frame_case{1.0, 4, 1}, frame_case{2.0, 4, 2},
                                         frame_case{3.0, 4, 3}, frame_case{2.0, 3, 2}, frame_case{0.7, 4, 0},
                                         frame_case{2.7, 4, 2}, frame_case{2.999, 4, 2},
                                         frame_case{3.5, 4, 3}, frame_case{4.0, 4, 3},
                                         frame_case{3000.0, 4, 3},  // a handle between detents
                                         frame_case{-0.5, 4, 0}, frame_case{-2.0, 4, 0},
                                         frame_case{1e300, 4, 3}, frame_case{inf, 4, 3},
                                         frame_case{-inf, 4, 0}, frame_case{nan, 4, 0},
                                         frame_case{1.0, 1, 0}));

// ---------------------------------------------------------------------------
// Transparency and blending, on bitmaps of our own.

dib::bitmap filled(int width, int height, dib::rgb colour) {
    // Index 0 is the transparent black and index 1 the given colour. The pixels all start at 1, so
    // a test makes a hole by setting one to 0.
    dib::bitmap b{width, height, {dib::transparent_black, colour}, {}};
    b.pixels.assign(static_cast<std::size_t>(width) * height, 1);
    return b;
}

// Three different channel values, so that mixed-up channels would show in the comparisons.
constexpr dib::rgb face_grey{100, 110, 120};
constexpr dib::rgb white{255, 255, 255};

// A 9 x 3 needle: a white bar along row 1 from column 2, black around it,
// the pivot at (1, 1) in the black.
dib::bitmap bar_needle() {
    dib::bitmap b{9, 3, {dib::transparent_black, white}, std::vector<std::uint8_t>(27, 0)};
    // Row 1 starts at index 9, so this sets indices 11 to 17, which are columns 2 to 8 of the
    // middle row.
    for (int x = 2; x < 9; ++x) b.pixels[9 + x] = 1;
    return b;
}

// Wants full opacity too, so a pixel that was left undrawn never passes for black.
bool is(gauge_render::rgba p, dib::rgb c) {
    return p.r == c.r && p.g == c.g && p.b == c.b && p.a == 255;
}

// Checks all 400 pixels: those under the bitmap's black must keep the face's grey just like those
// the bitmap does not reach.
TEST(Transparency, ShowsTheFaceUnderANeedlesBlackSurround) {
    const dib::bitmap needle = bar_needle();
    canvas picture(20, 20);
    picture.draw_image(filled(20, 20, face_grey), {0, 0}, ELEMENT_IMAGE_FLAGS);
    picture.draw_turned(needle, {5, 10}, {1, 1}, 90.0, ELEMENT_IMAGE_FLAGS);  // unturned
    const image out = picture.finish();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // Unturned, the pivot (1, 1) lands on (5, 10), so bitmap column x lands on x + 4: the
            // bar's columns 2 to 8 cover 6 to 12, and its row 1 is row 10.
            const bool on_bar = y == 10 && x >= 6 && x <= 12;
            EXPECT_TRUE(is(out.at(x, y), on_bar ? white : face_grey)) << "pixel " << x << "," << y;
        }
}

// The bitmap covers columns 4 to 12 and rows 9 to 11. So (4, 9) is its black corner, (8, 10) lies
// on the bar, and (14, 10) is past its right edge, where the face must remain.
TEST(Transparency, WithoutTheFlagBlackIsDrawn) {
    canvas picture(20, 20);
    picture.draw_image(filled(20, 20, face_grey), {0, 0}, ELEMENT_IMAGE_FLAGS);
    picture.draw_turned(bar_needle(), {5, 10}, {1, 1}, 90.0, ELEMENT_IMAGE_FLAGS & ~IMAGE_USE_TRANSPARENCY);
    const image out = picture.finish();
    EXPECT_TRUE(is(out.at(4, 9), {0, 0, 0}));  // the surround, opaque black
    EXPECT_TRUE(is(out.at(8, 10), white));
    EXPECT_TRUE(is(out.at(14, 10), face_grey));  // beyond the bitmap
}

// A hole in the face leaves alpha 0, which is not the same as black that was drawn, with alpha
// 255.
TEST(Transparency, PureBlackOfTheFaceIsNotDrawn) {
    dib::bitmap face = filled(4, 1, face_grey);
    face.pixels[2] = 0;
    canvas picture(4, 1);
    picture.draw_image(face, {0, 0}, ELEMENT_IMAGE_FLAGS);
    const image out = picture.finish();
    EXPECT_EQ(out.at(2, 0).a, 0);
    EXPECT_TRUE(is(out.at(1, 0), face_grey));
}

// If the surround's black were mixed into the samples along the bar's edge, channels there would
// fall below the face's grey; the lower bounds catch that. The count at the end proves that soft
// edges were drawn at all, since a needle with hard edges would meet the bounds too.
TEST(Bilinear, TurnedEdgesBlendWithTheFaceWithoutADarkFringe) {
    canvas picture(24, 24);
    picture.draw_image(filled(24, 24, face_grey), {0, 0}, ELEMENT_IMAGE_FLAGS);
    picture.draw_turned(bar_needle(), {6, 17}, {1, 1}, 37.0, ELEMENT_IMAGE_FLAGS);
    const image out = picture.finish();
    int blended = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const gauge_render::rgba p = out.at(x, y);
            ASSERT_EQ(p.a, 255);
            // Every pixel lies between the face and the white bar, channel by channel.
            EXPECT_GE(p.r, face_grey.r) << x << "," << y;
            EXPECT_GE(p.g, face_grey.g) << x << "," << y;
            EXPECT_GE(p.b, face_grey.b) << x << "," << y;
            // Red alone is enough to spot a blend, because all three channels rise together on the
            // way from the grey to white.
            const bool partial = p.r > face_grey.r && p.r < 255;
            blended += partial ? 1 : 0;
        }
    EXPECT_GT(blended, 10) << "a turned bar has soft edges";
}

// Each pixel is then taken from a single bitmap pixel, so the face's grey and the bar's white are
// the only colours allowed; a third one would mean that blending still took place.
TEST(Bilinear, WithoutTheFlagSamplesTheNearestPixel) {
    canvas picture(24, 24);
    picture.draw_image(filled(24, 24, face_grey), {0, 0}, ELEMENT_IMAGE_FLAGS);
    picture.draw_turned(bar_needle(), {6, 17}, {1, 1}, 37.0, ELEMENT_IMAGE_FLAGS & ~IMAGE_BILINEAR_COLOR);
    const image out = picture.finish();
    for (const gauge_render::rgba& p : out.pixels) EXPECT_TRUE(is(p, face_grey) || is(p, white));
}

// ---------------------------------------------------------------------------
// Light: by night what is not made bright is darker, what is bright is as by day.

struct light_case {
    gauge_render::lighting light;
    gauge_render::light_factors dark;  // what an element without IMAGE_USE_BRIGHT is drawn at
};

class Lighting : public testing::TestWithParam<light_case> {};

// The same needle is drawn twice on one canvas, bright in row 5 and plain in row 15, so both are
// seen under one light. Column 8 lies on either bar, and (15, 10) is bare face.
TEST_P(Lighting, DarkensWhatIsNotBrightAndLeavesWhatIs) {
    const light_case c = GetParam();
    // The face plain, the needle bright; beside it the same needle not bright.
    canvas picture(20, 20, c.light);
    picture.draw_image(filled(20, 20, face_grey), {0, 0}, ELEMENT_IMAGE_FLAGS);
    picture.draw_turned(bar_needle(), {5, 5}, {1, 1}, 90.0, ELEMENT_IMAGE_FLAGS | IMAGE_USE_BRIGHT);
    picture.draw_turned(bar_needle(), {5, 15}, {1, 1}, 90.0, ELEMENT_IMAGE_FLAGS);
    const image out = picture.finish();
    // Scales each channel by its own factor and rounds with the renderer's own round_channel(),
    // which has a separate test against std::lround further down.
    auto times = [](dib::rgb colour, gauge_render::light_factors f) {
        return gauge_render::rgba{gauge_render::round_channel(colour.r * f.r),
                                  gauge_render::round_channel(colour.g * f.g),
                                  gauge_render::round_channel(colour.b * f.b), 255};
    };
    EXPECT_EQ(out.at(8, 5), (gauge_render::rgba{255, 255, 255, 255})) << "the bright needle, as by day";
    EXPECT_EQ(out.at(8, 15), times(white, c.dark)) << "the needle without the flag";
    EXPECT_EQ(out.at(15, 10), times(face_grey, c.dark)) << "the face";
    // lit() gives a background the same as a drawn element.
    EXPECT_EQ(gauge_render::lit({100, 110, 120, 255}, gauge_render::light_for(c.light, ELEMENT_IMAGE_FLAGS)),
              times(face_grey, c.dark));
    // By day the factors are 1, so the bound is for the two night lights only. At two thirds a
    // channel of 120 comes out at 80.
    if (c.light != gauge_render::lighting::day) {
        for (const float f : {c.dark.r, c.dark.g, c.dark.b}) EXPECT_LE(f, 2.0f / 3.0f) << "clearly darker";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lights, Lighting,
    testing::Values(light_case{gauge_render::lighting::day, {1.0f, 1.0f, 1.0f}},
                    light_case{gauge_render::lighting::night, gauge_render::night_factor},
                    light_case{gauge_render::lighting::night_lit, gauge_render::lamp_factor}),
    [](const auto& info) {
        // The name goes by the position in the list above, so a light added there or moved needs a
        // change here too.
        return std::string(info.index == 0 ? "Day" : info.index == 1 ? "Night" : "NightLit");
    });

// Each light's name must read back as that light. The refused texts show that the match is exact:
// a capital, a trailing space or an underscore in place of the hyphen is enough to be turned away.
TEST(Lighting, NamesAreReadBackAndNothingElse) {
    for (const auto light :
         {gauge_render::lighting::day, gauge_render::lighting::night, gauge_render::lighting::night_lit})
        EXPECT_EQ(gauge_render::parse_lighting(gauge_render::lighting_name(light)), light);
    for (const char* text : {"", "Night", "dusk", "night-lit ", "night_lit"})
        EXPECT_FALSE(gauge_render::parse_lighting(text).has_value()) << text;
}

// ---------------------------------------------------------------------------
// Every built module.

std::string module_name(const testing::TestParamInfo<std::string>& info) {
    // Used unchanged as the test's name, so a module's name may hold only letters, digits and
    // underscores.
    return info.param;
}

class EachModule : public testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Built, EachModule, testing::ValuesIn(gauge_test::built_modules()), module_name);

class IconGauge : public testing::TestWithParam<std::string> {};
// This list is made before the tests run, by loading the built modules and looking through their
// elements.
INSTANTIATE_TEST_SUITE_P(Built, IconGauge, testing::ValuesIn(render_test::modules_with(ELEMENT_TYPE_ICON)),
                         module_name);
// With no icon gauge built the list is empty, and GoogleTest would report that as a failure
// without this line.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(IconGauge);

// A needle of the module with what the checks need of it.
struct needle_view {
    // Points into the module's own element, so it is good only while the module stays loaded.
    const ELEMENT_NEEDLE* needle;
    std::vector<NONLINEARITY> table;
    std::string name;
};

// The index counts elements of every type, so the name gives the needle's place in
// module.elements(), not its rank among the needles.
std::vector<needle_view> needles_of(const gauge_module& module) {
    std::vector<needle_view> found;
    int index = 0;
    for (const ELEMENT_HEADER* element : module.elements()) {
        if (element->element_type == ELEMENT_TYPE_NEEDLE) {
            // The cast rests on the type check above: only an element of this type is the header
            // of an ELEMENT_NEEDLE.
            const auto* needle = reinterpret_cast<const ELEMENT_NEEDLE*>(element);
            const NONLINEARITY* points = needle->nonlinearity;
            found.push_back({needle, std::vector<NONLINEARITY>(points, points + needle->nonlinearity_points),
                             "needle at element " + std::to_string(index)});
        }
        ++index;
    }
    return found;
}

// A needle gauge loaded with its bitmaps, its needles and its face.
class NeedleGauge : public testing::TestWithParam<std::string> {
protected:
    // The needles and the face element point into the module, and the face's bitmap is reached by
    // a pointer into the store, so neither may be replaced while a test runs. Element 0 is the
    // face; its bitmap sets the size of the canvases.
    void SetUp() override {
        module.emplace(gauge_test::load(host, GetParam()));
        bitmaps.emplace(bitmap_store::beside(gauge_test::module_path(GetParam())));
        needles = needles_of(*module);
        ASSERT_FALSE(needles.empty());
        face_element = module->element(0);
        face = &bitmaps->get(face_element->resource_id);
    }

    // Declared before the module so that it is destroyed after it, as the module is loaded against
    // this host.
    panel_host host;
    std::optional<gauge_module> module;
    std::optional<bitmap_store> bitmaps;
    std::vector<needle_view> needles;
    const ELEMENT_HEADER* face_element = nullptr;
    const dib::bitmap* face = nullptr;
};
INSTANTIATE_TEST_SUITE_P(Built, NeedleGauge,
                         testing::ValuesIn(render_test::modules_with(ELEMENT_TYPE_NEEDLE)), module_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NeedleGauge);

// Nothing else is on the canvas, so any pixel with alpha belongs to the needle, and two results
// can be compared as whole pictures.
image needle_alone(const ELEMENT_NEEDLE& needle, double value, const bitmap_store& bitmaps, int width,
                   int height) {
    canvas picture(width, height);
    picture.draw_element(needle.header, value, bitmaps);
    return picture.finish();
}

// Where the needle's bright pixels lie, as a direction from the pivot: the
// centre of the pixels beyond `min_radius` that are light, weighted by their
// coverage and lightness. The hub, near the pivot, is left out.
std::optional<double> bright_direction(const image& picture, PIXPOINT pivot, double min_radius) {
    double sx = 0, sy = 0, total = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const gauge_render::rgba p = picture.at(x, y);
            const double dx = x - pivot.x, dy = y - pivot.y;
            // The mean of the three channels. Weights count from the threshold of 160, so a pixel
            // just at it weighs nothing and an opaque white one 95, which keeps dim edge pixels
            // from pulling the centre.
            const double lightness = (p.r + p.g + p.b) / 3.0;
            if (p.a == 0 || lightness < 160 || std::hypot(dx, dy) < min_radius) continue;
            const double weight = p.a / 255.0 * (lightness - 160);
            sx += weight * dx;
            sy += weight * dy;
            total += weight;
        }
    // Without this, atan2 of two zeros would still return an angle, and a needle that was not
    // drawn would seem to point somewhere.
    if (total == 0) return std::nullopt;
    // With y growing downwards, these arguments give degrees clockwise from straight up: a centre
    // to the right, (1, 0), gives 90 and one below, (0, 1), gives 180. The sums need no division
    // by the total, since only their ratio counts.
    return std::atan2(sx, -sy) * 180.0 / std::numbers::pi;
}

// The same measure on the needle bitmap itself, as drawn (pointing right):
// how far off its +x axis the bright pixels lie, and how far they reach.
struct bitmap_blade {
    double offset;  // degrees, clockwise from the +x axis
    double reach;   // pixels from the pivot to the farthest opaque pixel
};

// Finds the reach first, because the part left out round the hub is 0.4 of it. The copy gives pure
// black alpha 0, so bright_direction() treats the bitmap like a drawn picture. A blade exactly
// along the +x axis measures 90, hence the subtraction; with no pixel bright enough the offset is
// 0.
bitmap_blade blade_of(const dib::bitmap& bitmap, PIXPOINT pivot) {
    double reach = 0;
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
            if (bitmap.colour_at(x, y) != dib::transparent_black)
                reach = std::max(reach, std::hypot(x - pivot.x, y - pivot.y));
    image copy{bitmap.width, bitmap.height, {}};
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) {
            const dib::rgb c = bitmap.colour_at(x, y);
            copy.pixels.push_back(
                {c.r, c.g, c.b, static_cast<std::uint8_t>(c == dib::transparent_black ? 0 : 255)});
        }
    const std::optional<double> along = bright_direction(copy, pivot, 0.4 * reach);
    return {along ? *along - 90.0 : 0.0, reach};
}

// Folds the difference into -180 to 180 before taking its size: 179 and -179 differ by 358, which
// becomes -2 and so 2 degrees.
double angle_between(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return std::abs(d);
}

// The needle drawn at the value of a table point points along that point's
// direction; drawn halfway in value between two neighbouring points, halfway
// between their directions (a falling table included).
TEST_P(NeedleGauge, NeedlesPointWhereTheirTablesSay) {
    for (const needle_view& view : needles) {
        SCOPED_TRACE(view.name);
        const ELEMENT_HEADER& header = view.needle->header;
        // The bright pixels need not lie exactly on the bitmap's axis. Their offset, measured on
        // the unturned bitmap, is added to the table's direction, so the 0.25 degrees allowed
        // below are left for the drawing itself.
        const bitmap_blade blade = blade_of(bitmaps->get(header.resource_id), header.bitmap_pivot);
        ASSERT_GE(view.table.size(), 2u);

        auto check = [&](double value, double expected, const std::string& what) {
            // Goes through draw_element() and measures pixels, so the lookup, the turn and the
            // placing of the pivot are tested together.
            const image picture = needle_alone(*view.needle, value, *bitmaps, face->width, face->height);
            const std::optional<double> seen = bright_direction(picture, header.position, 0.4 * blade.reach);
            ASSERT_TRUE(seen) << what << ": no bright pixels drawn";
            EXPECT_LT(angle_between(*seen, expected + blade.offset), 0.25)
                << what << " (value " << value << "): points at " << *seen << " degrees, table says "
                << expected;
        };
        for (std::size_t i = 0; i < view.table.size(); ++i) {
            const NONLINEARITY& p = view.table[i];
            check(p.value, gauge_render::direction(header.position, p.pt), "point " + std::to_string(i + 1));
        }
        for (std::size_t i = 0; i + 1 < view.table.size(); ++i) {
            const NONLINEARITY& a = view.table[i];
            const NONLINEARITY& b = view.table[i + 1];
            // A plain mean of the two signed directions, in line with how the lookup interpolates:
            // for -135 and 135 it is 0, straight up, not 180.
            const double middle = (gauge_render::direction(header.position, a.pt) +
                                   gauge_render::direction(header.position, b.pt)) /
                                  2;
            check((a.value + b.value) / 2, middle,
                  "between points " + std::to_string(i + 1) + " and " + std::to_string(i + 2));
        }
    }
}

// Past either end of its table a needle holds at the end point on that
// side; a NaN holds at the first point.
TEST_P(NeedleGauge, NeedlesHoldAtTheEndsOfTheirTables) {
    for (const needle_view& view : needles) {
        SCOPED_TRACE(view.name);
        const NONLINEARITY& first = view.table.front();
        const NONLINEARITY& last = view.table.back();
        // A table may fall, so the ends are told apart by value, not by place: with 30 listed
        // first and 0 last, the high end is the first point. NaN goes by place instead, so it is
        // compared with the first point.
        const NONLINEARITY& high = first.value > last.value ? first : last;
        const NONLINEARITY& low = first.value > last.value ? last : first;
        auto draw = [&](double value) {
            return needle_alone(*view.needle, value, *bitmaps, face->width, face->height);
        };

        const image at_high = draw(high.value);
        const image at_low = draw(low.value);
        // If both ends looked the same, a needle that never moved would pass the checks that
        // follow.
        ASSERT_NE(at_high, at_low);
        const double span = high.value - low.value;
        // Tried just past the end and far past it, since a lookup that ran on would turn the
        // needle a little in one case and a lot in the other. Whole pictures are compared, with no
        // tolerance.
        EXPECT_EQ(draw(high.value + span / 100), at_high) << "just past the high end";
        EXPECT_EQ(draw(high.value + 10 * span), at_high) << "far past the high end";
        EXPECT_EQ(draw(inf), at_high);
        EXPECT_EQ(draw(low.value - span / 100), at_low) << "just past the low end";
        EXPECT_EQ(draw(low.value - 10 * span), at_low) << "far past the low end";
        EXPECT_EQ(draw(-inf), at_low);
        EXPECT_EQ(draw(nan), draw(first.value)) << "NaN";
    }
}

// At night each needle, made bright by its value callback, keeps its day
// pixels where it covers the face wholly; where nothing that moves is drawn
// the face is darker, at most two thirds of its day brightness and a little.
TEST_P(NeedleGauge, AtNightBrightNeedlesKeepTheirDayPixelsOverADarkerFace) {
    // A frame has to run before the flags are looked at, because the value callbacks are what make
    // the needles bright.
    module->initialize();
    const gauge_render::element_values values = gauge_render::run_frame(*module);
    for (const needle_view& view : needles)
        ASSERT_NE(view.needle->header.image_flags & IMAGE_USE_BRIGHT, 0u) << view.name << " is made bright";
    const image day = gauge_render::draw(*module, *bitmaps, values);
    // What the needles and icons cover, drawn alone.
    canvas moving(face->width, face->height);
    // Uses the same values as the day and night pictures, so the alpha here sorts their pixels:
    // 255 is wholly covered, 0 is untouched, and anything between is a soft edge where face and
    // needle mix. Neither check below applies to those edges.
    for (const ELEMENT_HEADER* element : module->elements())
        if (element->element_type == ELEMENT_TYPE_NEEDLE || element->element_type == ELEMENT_TYPE_ICON)
            moving.draw_element(*element, values.at(element), *bitmaps);
    const image covered = moving.finish();
    for (const auto light : {gauge_render::lighting::night, gauge_render::lighting::night_lit}) {
        SCOPED_TRACE(gauge_render::lighting_name(light));
        const image night = gauge_render::draw(*module, *bitmaps, values, light);
        int kept = 0, darker = 0;
        for (int y = 0; y < day.height; ++y)
            for (int x = 0; x < day.width; ++x) {
                const gauge_render::rgba d = day.at(x, y), n = night.at(x, y);
                if (covered.at(x, y).a == 255) {
                    ASSERT_EQ(n, d) << x << "," << y << " under a needle";
                    // Black is the same under any light, so only pixels that have some colour
                    // count as kept.
                    kept += d.r + d.g + d.b > 0 ? 1 : 0;
                } else if (covered.at(x, y).a == 0) {
                    // Integer arithmetic with one to spare for rounding: a day channel of 120 may
                    // be at most 81 by night.
                    for (const auto& [dc, nc] :
                         {std::pair{d.r, n.r}, std::pair{d.g, n.g}, std::pair{d.b, n.b}})
                        ASSERT_LE(nc, dc * 2 / 3 + 1) << x << "," << y << " on the face";
                    darker += d.r + d.g + d.b > n.r + n.g + n.b ? 1 : 0;
                }
            }
        // The assertions in the loops hold just as well when no pixel reaches them, so both counts
        // need a floor; for the face it is a quarter of the picture.
        EXPECT_GT(kept, 20) << "needle pixels kept as by day";
        EXPECT_GT(darker, day.width * day.height / 4) << "face pixels darkened";
    }
}

// Where the needle's bitmap is pure black the face shows through unchanged:
// only pixels close to the needle's drawn (non-black) pixels differ from the
// face alone.
TEST_P(NeedleGauge, NeedlesLeaveTheFaceVisibleAroundThem) {
    canvas face_only(face->width, face->height);
    face_only.draw_element(*face_element, 0.0, *bitmaps);
    const image without = face_only.finish();

    for (const needle_view& view : needles) {
        SCOPED_TRACE(view.name);
        const ELEMENT_HEADER& header = view.needle->header;
        const dib::bitmap& bitmap = bitmaps->get(header.resource_id);
        // The first table point gives both the value to draw and the direction to expect, so the
        // turn below is worked out without the lookup.
        const NONLINEARITY& p = view.table.front();

        canvas with_needle(face->width, face->height);
        with_needle.draw_element(*face_element, 0.0, *bitmaps);
        with_needle.draw_element(header, p.value, *bitmaps);
        const image with = with_needle.finish();

        // Where each of the bitmap's pixels lands once turned.
        const double turn =
            (gauge_render::direction(header.position, p.pt) - 90.0) * std::numbers::pi / 180.0;
        // Marks the picture pixels the needle may change; under_bitmap marks those where a black
        // bitmap pixel lands, and these should show the face.
        std::vector<char> near_drawn(with.pixels.size(), 0);
        std::vector<char> under_bitmap(with.pixels.size(), 0);
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x) {
                // The offset from the bitmap's pivot is turned and then added to the needle's
                // position. As y grows downwards, a positive turn is clockwise: (10, 0) turned by
                // 90 degrees becomes (0, 10), straight below the pivot.
                const double u = x - header.bitmap_pivot.x, v = y - header.bitmap_pivot.y;
                const double cx = header.position.x + u * std::cos(turn) - v * std::sin(turn);
                const double cy = header.position.y + u * std::sin(turn) + v * std::cos(turn);
                const bool drawn = bitmap.colour_at(x, y) != dib::transparent_black;
                // Rounding moves the centre by at most half a pixel, so two pixels each way are
                // enough to find every pixel within 1.5 of the exact landing point.
                for (int oy = -2; oy <= 2; ++oy)
                    for (int ox = -2; ox <= 2; ++ox) {
                        const int px = static_cast<int>(std::lround(cx)) + ox;
                        const int py = static_cast<int>(std::lround(cy)) + oy;
                        if (px < 0 || py < 0 || px >= with.width || py >= with.height) continue;
                        const std::size_t at = static_cast<std::size_t>(py) * with.width + px;
                        if (drawn && std::hypot(px - cx, py - cy) <= 1.5) near_drawn[at] = 1;
                        if (!drawn && ox == 0 && oy == 0) under_bitmap[at] = 1;
                    }
            }
        int surround = 0, changed = 0;
        std::string first_changed;
        for (std::size_t i = 0; i < with.pixels.size(); ++i) {
            // Comes before the surround is counted, so black pixels beside the blade, which
            // blending may touch, do not add to it.
            if (near_drawn[i]) continue;
            surround += under_bitmap[i];
            if (with.pixels[i] == without.pixels[i]) continue;
            // The old count is tested, so only the first difference is noted. The index splits
            // back into column and row: 205 at a width of 100 is 5,2.
            if (changed++ == 0)
                first_changed = std::to_string(i % with.width) + "," + std::to_string(i / with.width);
        }
        EXPECT_EQ(changed, 0) << "pixels changed away from the needle, the first at " << first_changed;
        EXPECT_GT(surround, 20) << "the check must cover the needle's black surround";
    }
}

// An icon at frame k draws frame k's bitmap at its position, pixel for
// pixel, with pure black left undrawn.
TEST_P(IconGauge, IconsDrawTheFrameTheirValueNames) {
    panel_host host;
    gauge_module module = gauge_test::load(host, GetParam());
    const bitmap_store bitmaps = bitmap_store::beside(gauge_test::module_path(GetParam()));
    const dib::bitmap& face = bitmaps.get(module.element(0)->resource_id);
    for (const ELEMENT_HEADER* element : module.elements()) {
        if (element->element_type != ELEMENT_TYPE_ICON) continue;
        const auto* icon = reinterpret_cast<const ELEMENT_ICON*>(element);
        const UINT32 frames = icon->frame_count;
        // The loop at the end compares neighbouring frames, which takes at least two.
        ASSERT_GE(frames, 2u);
        std::vector<image> drawn;
        for (UINT32 k = 0; k < frames; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            canvas picture(face.width, face.height);
            // The frame number is handed over as the element's value, and a whole number within
            // the range names its own frame.
            picture.draw_element(*element, k, bitmaps);
            drawn.push_back(picture.finish());
            // Frame k is the bitmap numbered resource_id + k, so an icon's frames must be numbered
            // without gaps.
            const render_test::frame_match match = render_test::compare_with_frame(
                drawn.back(), bitmaps.get(element->resource_id + k), element->position);
            EXPECT_EQ(match.wrong, 0) << "frame pixels drawn in another colour";
            EXPECT_EQ(match.drawn_over_black, 0) << "pure black frame pixels drawn";
            EXPECT_GT(match.compared, 0);
        }
        // Two neighbouring frames that looked alike would hide an icon showing the wrong one of
        // them.
        for (UINT32 k = 1; k < frames; ++k)
            EXPECT_NE(drawn[k], drawn[k - 1]) << "frames " << k - 1 << " and " << k;
    }
}

// The whole tree: the face first, each child over its parent.
TEST_P(EachModule, DrawsTheFaceAndThenEachChildOverIt) {
    panel_host host;
    gauge_module module = gauge_test::load(host, GetParam());
    const bitmap_store bitmaps = bitmap_store::beside(gauge_test::module_path(GetParam()));
    module.initialize();
    // The values come from the gauge's own callbacks, so the tree is checked in a state the gauge
    // itself produces.
    const gauge_render::element_values values = gauge_render::run_frame(module);
    const image whole = gauge_render::draw(module, bitmaps, values);

    const std::vector<ELEMENT_HEADER*> elements = module.elements();
    const dib::bitmap& face = bitmaps.get(elements.front()->resource_id);
    ASSERT_EQ(whole.width, face.width);
    ASSERT_EQ(whole.height, face.height);
    // Draws the elements one by one in the order of module.elements(), on a canvas the size of the
    // face. Equality with draw() fixes that order, and with it which element covers which.
    canvas by_hand(face.width, face.height);
    for (const ELEMENT_HEADER* element : elements) {
        // An element with no entry is drawn at 0.0, since only needles and icons need a value.
        const auto found = values.find(element);
        by_hand.draw_element(*element, found == values.end() ? 0.0 : found->second, bitmaps);
    }
    EXPECT_EQ(whole, by_hand.finish());
    // Holds only for a module with at least one needle or icon; with neither, an empty map would
    // lack nothing.
    EXPECT_THROW(gauge_render::draw(module, bitmaps, {}), std::invalid_argument)
        << "every needle and icon needs a value";
    module.kill();
}

// ---------------------------------------------------------------------------
// Gauges with something of their own.

// The fuel gauge's right needle runs on a falling table: its E end holds 0
// and is listed last.
TEST(FuelQuantity, RightNeedleFallsFromFToE) {
    if (!render_test::is_built("VK_M362_Fuel")) GTEST_SKIP() << "VK_M362_Fuel is not built";
    panel_host host;
    gauge_module module = gauge_test::load(host, "VK_M362_Fuel");
    // The needle is picked by its place in the tree, so the type is checked before the table is
    // read through the cast pointer.
    const auto* right = reinterpret_cast<const ELEMENT_NEEDLE*>(module.element(2));
    ASSERT_EQ(right->header.element_type, ELEMENT_TYPE_NEEDLE);
    const NONLINEARITY* table = right->nonlinearity;
    ASSERT_EQ(right->nonlinearity_points, 2u);
    // Guards the test's purpose: with a rising table the results below would no longer say
    // anything about falling ones.
    ASSERT_GT(table[0].value, table[1].value) << "the right table falls";
    const double f = gauge_render::direction(right->header.position, table[0].pt);
    const double e = gauge_render::direction(right->header.position, table[1].pt);
    EXPECT_NEAR(gauge_render::needle_direction(*right, 30.0), f, 1e-9);
    EXPECT_NEAR(gauge_render::needle_direction(*right, 0.0), e, 1e-9);
    // The share is counted from the first point, F at 30: (30 - 7.5) / 30 = 0.75 of the way to E.
    EXPECT_NEAR(gauge_render::needle_direction(*right, 7.5), f + 0.75 * (e - f), 1e-9);
    // Over-full and negative readings hold at the nearer end, and on a falling table the high
    // values belong to the first point.
    EXPECT_NEAR(gauge_render::needle_direction(*right, 40.0), f, 1e-9);
    EXPECT_NEAR(gauge_render::needle_direction(*right, -5.0), e, 1e-9);
}

// The lever's handle position, through its value callback, shows the frame
// of each detent.
TEST(FlapLever, ShowsTheFrameOfEachDetent) {
    if (!render_test::is_built("VK_M362_FlapLvr")) GTEST_SKIP() << "VK_M362_FlapLvr is not built";
    struct detent {
        double handle;
        UINT32 frame;
    };
    // The handle runs from 0 to 16384, and the two middle detents are a third and two thirds of
    // that with the fraction dropped: 5461 and 10922.
    for (const detent d : {detent{0, 0}, detent{5461, 1}, detent{10922, 2}, detent{16384, 3}}) {
        SCOPED_TRACE("handle " + std::to_string(d.handle));
        // A new host and module for each detent, so that no state is carried over from one handle
        // position to the next.
        panel_host host;
        gauge_module module = gauge_test::load(host, "VK_M362_FlapLvr");
        const bitmap_store bitmaps = bitmap_store::beside(gauge_test::module_path("VK_M362_FlapLvr"));
        // The handle is set before initialize(), so the first frame already shows this detent.
        host.set(328, d.handle);
        module.initialize();
        const image picture = gauge_render::draw(module, bitmaps, gauge_render::run_frame(module));
        const ELEMENT_HEADER& icon = *module.element(1);
        const render_test::frame_match match =
            render_test::compare_with_frame(picture, bitmaps.get(icon.resource_id + d.frame), icon.position);
        EXPECT_EQ(match.wrong, 0);
        EXPECT_GT(match.compared, 0);
    }
}

TEST(Bitmaps, AMissingBitmapIsNamed) {
    // Stands outside the try block: making a store for a folder that does not exist must succeed,
    // and the error may come only when a bitmap is asked for.
    const bitmap_store empty(std::filesystem::temp_directory_path() / "no_such_gauge.bitmaps");
    try {
        empty.get(4608);
        FAIL() << "no error";
    } catch (const gauge_render::render_error& error) {
        // Only the file name is looked for, so the rest of the message may change.
        EXPECT_NE(std::string(error.what()).find("4608.bmp"), std::string::npos) << error.what();
    }
}

}  // namespace

// Channel rounding is std::lround's, halves away from zero, at every float
// where it could differ: each half-way point and its neighbours, and NaN.
TEST(RoundChannel, IsLroundOverTheChannelRange) {
    // For each whole number and each half it tries the value, two floats below it and one above.
    // The float just below 0.5 shows why: adding 0.5 in float arithmetic gives exactly 1, so
    // rounding by adding and truncating would return 1 where lround returns 0.
    for (int whole = 0; whole <= 255; ++whole)
        for (const float centre : {static_cast<float>(whole), whole + 0.5f})
            for (float v = centre, step = 0; step < 3; ++step, v = std::nextafter(v, 0.0f))
                for (const float x : {v, std::nextafter(centre, 256.0f)}) {
                    // The value above 255, and 255.5 with its neighbours, lie outside the
                    // channel's range, where a cast to eight bits would wrap.
                    if (x > 255.0f) continue;
                    EXPECT_EQ(gauge_render::round_channel(x), static_cast<std::uint8_t>(std::lround(x))) << x;
                }
    EXPECT_EQ(gauge_render::round_channel(0.0f), 0);
    EXPECT_EQ(gauge_render::round_channel(-0.0f), 0);
    // Tested apart from the loop, because what lround returns for NaN is unspecified and cannot
    // serve as the reference.
    EXPECT_EQ(gauge_render::round_channel(std::numeric_limits<float>::quiet_NaN()), 0);
}

// A gauge drawn frame after frame keeps its face and draws again only what
// moves, to the very pixels a drawing from nothing gives; outside the box it
// names, the picture is as it was the frame before.
class GaugeDrawing : public testing::TestWithParam<std::string> {};

TEST_P(GaugeDrawing, GivesWhatDrawingFromNothingGives) {
    panel_host host;
    const gauge_module module = gauge_test::load(host, GetParam());
    const bitmap_store bitmaps = bitmap_store::of(module);
    // One object serves all the steps, since what it keeps between frames is under test; the free
    // function draw(), which starts afresh, is the reference.
    gauge_render::gauge_drawing drawing;
    // Empty until the first step is done, and so the box is not checked on that step.
    image before;
    // Every needle and icon at values across and beyond their ranges, NaN
    // too; the light changing between frames, and the face's first element
    // made bright and plain again, which its kept picture must follow.
    using gauge_render::lighting;
    struct step {
        double value;
        lighting light;
        bool face_bright;
    };
    // Points at the module's own element, so a change to its flags reaches both ways of drawing.
    ELEMENT_HEADER* const face = module.elements().front();
    const FLAGS32 face_flags = face->image_flags;
    // The first two steps are equal and so are the last two, which covers a frame where nothing
    // has moved, once at the start and once after many changes.
    for (const step s :
         {step{0.0, lighting::day, false}, step{0.0, lighting::day, false}, step{1.0, lighting::night, false},
          step{3.0, lighting::night, false}, step{40.0, lighting::night_lit, false},
          step{41.0, lighting::night_lit, true}, step{-5.0, lighting::night_lit, true},
          step{250.0, lighting::night, false}, step{700.0, lighting::day, false},
          step{std::numeric_limits<double>::quiet_NaN(), lighting::day, false},
          step{1e9, lighting::day, false}, step{2.0, lighting::night, false},
          step{2.0, lighting::night, false}}) {
        const double value = s.value;
        // Built from the saved flags each time, so the bright flag can also be taken off again, as
        // in the step at 250.
        face->image_flags = s.face_bright ? face_flags | IMAGE_USE_BRIGHT : face_flags;
        gauge_render::element_values values;
        for (ELEMENT_HEADER* element : module.elements())
            if (element->element_type == ELEMENT_TYPE_NEEDLE || element->element_type == ELEMENT_TYPE_ICON)
                values[element] = value;
        // Starts out as an empty box; draw() is given its address to say which part of the picture
        // it changed.
        PIXBOX changed{};
        const image& picture = drawing.draw(module, bitmaps, values, &changed, s.light);
        ASSERT_EQ(picture, gauge_render::draw(module, bitmaps, values, s.light))
            << "at " << value << " in " << gauge_render::lighting_name(s.light);
        if (!before.pixels.empty())
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x) {
                    // The right and bottom edges are exclusive: x = 10 with width 5 covers 10 to
                    // 14. A box of zero size contains nothing, so the whole picture then has to
                    // equal the previous one.
                    const bool inside = x >= changed.x && y >= changed.y && x < changed.x + changed.width &&
                                        y < changed.y + changed.height;
                    if (!inside) {
                        ASSERT_EQ(picture.at(x, y), before.at(x, y)) << x << "," << y << " at " << value;
                    }
                }
        // A copy, not a reference, so that the next draw() cannot alter the picture it will be
        // compared with.
        before = picture;
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltModules, GaugeDrawing, testing::ValuesIn(gauge_test::built_modules()),
                         [](const auto& info) { return info.param; });
