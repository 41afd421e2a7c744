// The gauge bitmap library: encoding, strict checking, and reading files and resource bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "host/bitmap/dib.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// 5 x 3, so every stored row carries 3 bytes of padding; no two rows alike, so a flip shows.
dib::bitmap sample() {
    dib::bitmap b;
    b.width = 5;
    b.height = 3;
    b.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {10, 20, 30}};
    b.pixels = {0, 1, 2, 3, 0,   // top
                1, 1, 1, 1, 1,
                3, 2, 0, 0, 2};  // bottom
    return b;
}

void put32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void expect_same(const dib::bitmap& got, const dib::bitmap& want) {
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.pixels, want.pixels);
    ASSERT_EQ(got.palette.size(), dib::palette_size);
    for (std::size_t i = 0; i < dib::palette_size; ++i)
        EXPECT_EQ(got.palette[i], i < want.palette.size() ? want.palette[i] : dib::filler_colour) << i;
}

TEST(GaugeBitmapFile, StoresRowsBottomUpPaddedToFourBytes) {
    const bytes file = dib::encode_gauge_bitmap(sample());
    ASSERT_EQ(file.size(), dib::pixel_offset + 8 * 3);
    EXPECT_EQ(get32(file, 2), file.size());
    EXPECT_EQ(get32(file, 34), 8u * 3);  // image size
    const bytes stored(file.begin() + dib::pixel_offset, file.end());
    EXPECT_EQ(stored, (bytes{3, 2, 0, 0, 2, 0, 0, 0,  //
                             1, 1, 1, 1, 1, 0, 0, 0,  //
                             0, 1, 2, 3, 0, 0, 0, 0}));
    // Palette entries are blue, green, red, 0.
    EXPECT_EQ(bytes(file.begin() + 54 + 12, file.begin() + 54 + 16), (bytes{30, 20, 10, 0}));
    EXPECT_EQ(dib::check_gauge_bitmap(file, 5, 3), "");
}

TEST(GaugeBitmapFile, ReadsBackFromFileAndFromResourceBody) {
    const bytes file = dib::encode_gauge_bitmap(sample());
    const dib::parse_result from_file = dib::parse_dib(file);
    ASSERT_TRUE(from_file.ok()) << from_file.error;
    expect_same(from_file.image, sample());

    // A bitmap resource is the file without its 14-byte file header.
    const bytes body(file.begin() + dib::file_header_size, file.end());
    const dib::parse_result from_body = dib::parse_dib(body);
    ASSERT_TRUE(from_body.ok()) << from_body.error;
    expect_same(from_body.image, sample());
}

TEST(GaugeBitmapFile, ReadsTopDownRowsAndShortPalettes) {
    // A resource body with 4 palette entries and rows stored top-down.
    bytes body(40 + 4 * 4);
    put32(body, 0, 40);
    put32(body, 4, 5);
    put32(body, 8, static_cast<std::uint32_t>(-3));
    body[12] = 1;
    body[14] = 8;
    put32(body, 32, 4);
    const auto s = sample();
    for (std::size_t i = 0; i < 4; ++i) {
        body[40 + i * 4] = s.palette[i].b;
        body[40 + i * 4 + 1] = s.palette[i].g;
        body[40 + i * 4 + 2] = s.palette[i].r;
    }
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) body.push_back(s.at(x, y));
        body.insert(body.end(), 3, 0);
    }
    const dib::parse_result r = dib::parse_dib(body);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.image.pixels, s.pixels);
    EXPECT_EQ(r.image.palette, s.palette);

    body[40 + 4 * 4] = 4;  // top-left pixel now beyond the 4-entry palette
    EXPECT_FALSE(dib::parse_dib(body).ok());
}

TEST(GaugeBitmapFile, RefusesEveryTruncationWithoutReadingPastTheEnd) {
    const bytes file = dib::encode_gauge_bitmap(sample());
    const bytes body(file.begin() + dib::file_header_size, file.end());
    for (const bytes* whole : {&file, &body}) {
        for (std::size_t n = 0; n < whole->size(); ++n) {
            // A copy of exactly n bytes, so a memory checker sees any overread.
            const bytes prefix(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_FALSE(dib::parse_dib(prefix).ok()) << n << " of " << whole->size() << " bytes";
        }
    }
}

TEST(GaugeBitmapFile, RefusesHostileHeaderFields) {
    const struct {
        const char* name;
        std::size_t at;  // offset in the file
        std::uint32_t value;
    } cases[] = {
        {"huge header size", 14, 0xFFFFFFF0u},
        {"short header size", 14, 12},
        {"huge width", 18, 0x7FFFFFFFu},
        {"zero height", 22, 0},
        {"most negative height", 22, 0x80000000u},
        {"palette over 256", 46, 257},
        {"pixel offset past the end", 10, 0xFFFFFFFFu},
        {"pixel offset inside the palette", 10, 60},
        {"4 bits per pixel", 28, 4},
        {"run-length compressed", 30, 1},
    };
    for (const auto& c : cases) {
        bytes file = dib::encode_gauge_bitmap(sample());
        if (c.at == 28)
            file[28] = static_cast<std::uint8_t>(c.value);
        else
            put32(file, c.at, c.value);
        EXPECT_FALSE(dib::parse_dib(file).ok()) << c.name;
    }
}

TEST(GaugeBitmapCheck, NamesTheFault) {
    const struct {
        const char* name;
        std::function<void(bytes&)> spoil;
        int width, height;
        const char* fault;  // expected within the message
    } cases[] = {
        {"16 bits per pixel", [](bytes& f) { f[28] = 16; }, 5, 3, "16 bits per pixel"},
        {"palette entry 0 not black", [](bytes& f) { f[54 + 1] = 1; }, 5, 3, "palette entry 0 is (0, 1, 0)"},
        {"another entry black", [](bytes& f) { f[54 + 4 * 7] = f[54 + 4 * 7 + 1] = f[54 + 4 * 7 + 2] = 0; },
         5, 3, "palette entry 7 is pure black"},
        {"last byte missing", [](bytes& f) { f.pop_back(); }, 5, 3, "truncated"},
        {"ends in the information header", [](bytes& f) { f.resize(30); }, 5, 3, "truncated"},
        {"ends in the file header", [](bytes& f) { f.resize(9); }, 5, 3, "truncated"},
        {"stray bytes", [](bytes& f) { f.resize(f.size() + 4); put32(f, 2, f.size()); }, 5, 3, "4 stray bytes"},
        {"file size field", [](bytes& f) { put32(f, 2, f.size() + 1); }, 5, 3, "file header gives size"},
        {"top-down", [](bytes& f) { put32(f, 22, static_cast<std::uint32_t>(-3)); }, 5, 3, "top-down"},
        {"other width", [](bytes&) {}, 6, 3, "5x3; 6x3 expected"},
        {"other height", [](bytes&) {}, 5, 2, "5x3; 5x2 expected"},
        {"larger information header", [](bytes& f) { put32(f, 14, 108); }, 5, 3, "information header is 108"},
        {"compressed", [](bytes& f) { put32(f, 30, 1); }, 5, 3, "compression 1"},
        {"16-colour palette", [](bytes& f) { put32(f, 46, 16); }, 5, 3, "palette of 16"},
        {"pixel offset", [](bytes& f) { put32(f, 10, 1082); }, 5, 3, "offset 1082"},
        {"no signature", [](bytes& f) { f[0] = 'X'; }, 5, 3, "\"BM\""},
        {"resource body, not a file", [](bytes& f) { f.erase(f.begin(), f.begin() + 14); }, 5, 3, "\"BM\""},
    };
    for (const auto& c : cases) {
        bytes file = dib::encode_gauge_bitmap(sample());
        c.spoil(file);
        const std::string fault = dib::check_gauge_bitmap(file, c.width, c.height);
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": got \"" << fault << "\"";
        EXPECT_EQ(fault.find('\n'), std::string::npos) << c.name;
    }
}

}  // namespace

namespace {

// A true-colour bitmap file of 3 x 2 pixels: 24 bits (rows padded to 12
// bytes) or 32 bits (BI_RGB, or BI_BITFIELDS with its three masks), rows
// bottom-up unless `top_down`.
bytes true_colour(int bits, bool bitfields = false, bool top_down = false) {
    const std::vector<dib::rgb> top = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const std::vector<dib::rgb> bottom = {{1, 2, 3}, {0, 0, 0}, {250, 251, 252}};
    const std::size_t masks = bitfields ? 12 : 0;
    const std::size_t stride = (3 * (bits / 8) + 3) & ~std::size_t{3};
    bytes file(54 + masks + 2 * stride, 0);
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 2, static_cast<std::uint32_t>(file.size()));
    put32(file, 10, static_cast<std::uint32_t>(54 + masks));
    put32(file, 14, 40);
    put32(file, 18, 3);
    put32(file, 22, top_down ? static_cast<std::uint32_t>(-2) : 2);
    file[26] = 1;
    file[28] = static_cast<std::uint8_t>(bits);
    put32(file, 30, bitfields ? 3 : 0);
    if (bitfields) {
        put32(file, 54, 0x00ff0000);
        put32(file, 58, 0x0000ff00);
        put32(file, 62, 0x000000ff);
    }
    for (int stored = 0; stored < 2; ++stored) {
        const auto& row = (stored == 0) != top_down ? bottom : top;
        for (int x = 0; x < 3; ++x) {
            const std::size_t at = 54 + masks + stored * stride + x * (bits / 8);
            file[at] = row[x].b;
            file[at + 1] = row[x].g;
            file[at + 2] = row[x].r;
            if (bits == 32) file[at + 3] = 0x7f;  // alpha, not read
        }
    }
    return file;
}

TEST(PanelBackground, ReadsTrueColourAndPalettisedBitmapsTopDown) {
    const std::vector<dib::rgb> expected = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                            {1, 2, 3},   {0, 0, 0},   {250, 251, 252}};
    for (const auto& [what, file] : {std::pair{"24-bit", true_colour(24)}, std::pair{"32-bit", true_colour(32)},
                                     std::pair{"32-bit bitfields", true_colour(32, true)},
                                     std::pair{"top-down", true_colour(24, false, true)}}) {
        const dib::picture_result read = dib::parse_picture(file);
        ASSERT_TRUE(read.ok()) << what << ": " << read.error;
        EXPECT_EQ(read.image.width, 3) << what;
        EXPECT_EQ(read.image.height, 2) << what;
        EXPECT_EQ(read.image.pixels, expected) << what;
    }
    // An 8-bit gauge bitmap reads through its palette; black is a colour here.
    const dib::picture_result eight = dib::parse_picture(dib::encode_gauge_bitmap(sample()));
    ASSERT_TRUE(eight.ok()) << eight.error;
    EXPECT_EQ(eight.image.pixels[0], (dib::rgb{0, 0, 0}));
    EXPECT_EQ(eight.image.pixels[3], (dib::rgb{10, 20, 30}));
    EXPECT_EQ(eight.image.pixels[14], (dib::rgb{0, 255, 0}));
}

TEST(PanelBackground, RefusesWhatItCannotReadWithoutReadingPastTheFile) {
    auto with = [](bytes file, const std::function<void(bytes&)>& change) {
        change(file);
        return file;
    };
    const struct {
        const char* what;
        bytes file;
        const char* error;
    } cases[] = {
        {"16 bits", with(true_colour(24), [](bytes& f) { f[28] = 16; }), "16 bits per pixel; 8, 24 or 32 expected"},
        {"run-length", with(true_colour(24), [](bytes& f) { put32(f, 30, 1); }), "compressed pixel data"},
        {"other masks", with(true_colour(32, true), [](bytes& f) { put32(f, 54, 0xff000000); }), "colour masks"},
        {"cut short", with(true_colour(24), [](bytes& f) { f.resize(f.size() - 1); }), "truncated pixel data"},
        {"offset past the end", with(true_colour(24), [](bytes& f) { put32(f, 10, 0xfffffff0); }),
         "truncated pixel data"},
        {"huge", with(true_colour(24), [](bytes& f) { put32(f, 18, 0x7fffffff); }), "unsupported size"},
        {"no signature", with(true_colour(24), [](bytes& f) { f[0] = 'X'; }), "not a bitmap file"},
        {"headers only", bytes{'B', 'M', 0, 0}, "truncated headers"},
    };
    for (const auto& c : cases) {
        const dib::picture_result read = dib::parse_picture(c.file);
        EXPECT_FALSE(read.ok()) << c.what;
        EXPECT_NE(read.error.find(c.error), std::string::npos) << c.what << ": " << read.error;
    }
}

}  // namespace
