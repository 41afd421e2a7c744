// The gauge bitmap library: encoding, strict checking, and reading files and resource bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/bitmap/dib.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// 5 x 3, so every stored row carries 3 bytes of padding; no two rows alike, so a flip shows.
dib::bitmap sample() {
    // Four palette colours for 15 pixels. Entry 0 is black because check_gauge_bitmap accepts
    // nothing else there, and the later tests count on this picture passing that check.
    dib::bitmap b;
    b.width = 5;
    b.height = 3;
    b.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {10, 20, 30}};
    // Indices run row by row from the top, so pixel (x, y) sits at y * 5 + x. The middle row is 1
    // 1 1 1 1 and the last row 3 2 0 0 2, which makes pixel 14, the bottom right corner, index 2.
    b.pixels = {0, 1, 2, 3, 0,                  // top
                1, 1, 1, 1, 1, 3, 2, 0, 0, 2};  // bottom
    return b;
}

// Writes v least significant byte first, the byte order of bitmap headers, over four bytes that
// must already exist in b. A height of -3, cast to 0xFFFFFFFD, is stored as FD FF FF FF.
void put32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const bytes& b, std::size_t at) {
    // The top byte is widened to unsigned before its shift: a uint8_t promotes to int, and a value
    // of 0x80 or more shifted by 24 would land in the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Compares a picture that went through encode_gauge_bitmap with its source. The encoder writes a
// full palette, so the entries past those of `want` must come back as filler_colour.
void expect_same(const dib::bitmap& got, const dib::bitmap& want) {
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.pixels, want.pixels);
    // A fatal check, since the loop below indexes the palette up to palette_size. It leaves only
    // this helper; the calling test goes on.
    ASSERT_EQ(got.palette.size(), dib::palette_size);
    for (std::size_t i = 0; i < dib::palette_size; ++i)
        EXPECT_EQ(got.palette[i], i < want.palette.size() ? want.palette[i] : dib::filler_colour) << i;
}

// Pins the encoder's byte layout directly, without the reader, so that a mistake made alike in
// writing and reading can't cancel out.
TEST(GaugeBitmapFile, StoresRowsBottomUpPaddedToFourBytes) {
    const bytes file = dib::encode_gauge_bitmap(sample());
    // A row of 5 one-byte pixels is padded to 8 bytes, the next multiple of 4, and there are 3
    // rows: 24 bytes of pixel data after pixel_offset.
    ASSERT_EQ(file.size(), dib::pixel_offset + 8 * 3);
    EXPECT_EQ(get32(file, 2), file.size());
    EXPECT_EQ(get32(file, 34), 8u * 3);  // image size
    const bytes stored(file.begin() + dib::pixel_offset, file.end());
    // The bottom row 3 2 0 0 2 comes first and the top row 0 1 2 3 0 last, each followed by three
    // zero bytes.
    EXPECT_EQ(stored, (bytes{3, 2, 0, 0, 2, 0, 0, 0,  //
                             1, 1, 1, 1, 1, 0, 0, 0,  //
                             0, 1, 2, 3, 0, 0, 0, 0}));
    // Palette entries are blue, green, red, 0.
    EXPECT_EQ(bytes(file.begin() + 54 + 12, file.begin() + 54 + 16), (bytes{30, 20, 10, 0}));
    // An empty string means that no fault was found; 5 and 3 are the width and height the caller
    // demands of the file.
    EXPECT_EQ(dib::check_gauge_bitmap(file, 5, 3), "");
}

// parse_dib takes both forms, with and without the file header, and must yield the same picture
// from either. expect_same goes by the decoded pixels, so the bottom-up storage has to be undone
// on the way.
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
    // Offsets count from the information header here, 14 less than in a whole file: the width is
    // at 4 instead of 18, the bit depth at 14 instead of 28. Bytes not set stay zero from the
    // vector's construction, compression among them.
    put32(body, 0, 40);
    put32(body, 4, 5);
    // A negative height marks rows stored from the top down; the picture is still 3 rows high.
    put32(body, 8, static_cast<std::uint32_t>(-3));
    body[12] = 1;
    body[14] = 8;
    // The number of palette entries present. The reader must look for the pixels right after these
    // 4 entries, at 40 + 16 = 56, and not after a full palette.
    put32(body, 32, 4);
    const auto s = sample();
    for (std::size_t i = 0; i < 4; ++i) {
        // Palette entries are stored blue, green, red; the fourth byte of each is left at zero.
        body[40 + i * 4] = s.palette[i].b;
        body[40 + i * 4 + 1] = s.palette[i].g;
        body[40 + i * 4 + 2] = s.palette[i].r;
    }
    // Rows are appended from y = 0 downwards to match the negative height, 5 pixels and 3 padding
    // bytes each, so body grows from 56 to 80 bytes.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) body.push_back(s.at(x, y));
        body.insert(body.end(), 3, 0);
    }
    const dib::parse_result r = dib::parse_dib(body);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.image.pixels, s.pixels);
    // The palette keeps its 4 entries, with no filler added by the reader, so it is compared whole
    // and not through expect_same.
    EXPECT_EQ(r.image.palette, s.palette);

    body[40 + 4 * 4] = 4;  // top-left pixel now beyond the 4-entry palette
    EXPECT_FALSE(dib::parse_dib(body).ok());
}

TEST(GaugeBitmapFile, RefusesEveryTruncationWithoutReadingPastTheEnd) {
    const bytes file = dib::encode_gauge_bitmap(sample());
    const bytes body(file.begin() + dib::file_header_size, file.end());
    for (const bytes* whole : {&file, &body}) {
        // n stops one short of the full size, so even the loss of a single last padding byte has
        // to be refused. The empty input, n = 0, is covered as well.
        for (std::size_t n = 0; n < whole->size(); ++n) {
            // A copy of exactly n bytes, so a memory checker sees any overread.
            const bytes prefix(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_FALSE(dib::parse_dib(prefix).ok()) << n << " of " << whole->size() << " bytes";
        }
    }
}

// Spoils one header field at a time in a file that is otherwise valid. Several values are chosen
// for the arithmetic they upset: 0x80000000 has no positive counterpart as a 32-bit height, and a
// pixel offset of 0xFFFFFFFF plus 24 bytes of rows would wrap to 23 in 32 bits.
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
        // Encoded afresh for each case, so the faults don't add up.
        bytes file = dib::encode_gauge_bitmap(sample());
        // The bit depth is a two-byte field with the compression field right behind it at 30. A
        // put32 at 28 would write into both, so only the low byte is set.
        if (c.at == 28)
            file[28] = static_cast<std::uint8_t>(c.value);
        else
            put32(file, c.at, c.value);
        EXPECT_FALSE(dib::parse_dib(file).ok()) << c.name;
    }
}

// check_gauge_bitmap is stricter than parse_dib: it wants the exact layout the encoder writes, and
// its message has to say what differs. A top-down file, for instance, is readable but is a fault
// here.
TEST(GaugeBitmapCheck, NamesTheFault) {
    // Width and height are what the check is asked to expect. The two size cases leave the file as
    // it is and ask for another size instead. Palette entry 7 lies past the sample's 4 colours and
    // no pixel uses it, so the check has to cover unused entries too.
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
        {"stray bytes",
         [](bytes& f) {
             // The size field is raised along with the file, so that the stray bytes are the fault
             // reported and not a size field that disagrees.
             f.resize(f.size() + 4);
             put32(f, 2, f.size());
         },
         5, 3, "4 stray bytes"},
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
        // Only a part of the message is compared, so its wording around that part may change
        // freely.
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": got \"" << fault << "\"";
        // The fault must fit on one line.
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
    // With bit fields, three 4-byte masks stand between the headers and the pixels, which then
    // start at 66 instead of 54.
    const std::size_t masks = bitfields ? 12 : 0;
    // Row bytes rounded up to a multiple of 4: 9 becomes 12 at 24 bits, and 12 stays 12 at 32
    // bits. Both depths therefore share one file size unless masks are added.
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
    // Compression 3 is BI_BITFIELDS and 0 is BI_RGB.
    put32(file, 30, bitfields ? 3 : 0);
    if (bitfields) {
        // Red, green and blue masks in that order. Read as a little-endian word, they describe the
        // same blue, green, red byte order that the pixel loop below writes, so one loop serves
        // all the forms.
        put32(file, 54, 0x00ff0000);
        put32(file, 58, 0x0000ff00);
        put32(file, 62, 0x000000ff);
    }
    for (int stored = 0; stored < 2; ++stored) {
        // The two conditions act as an exclusive or: the first stored row is the bottom one when
        // bottom-up and the top one when top-down, and the second stored row is the other.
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

// parse_picture gives colours, not palette indices, with the top row first however the file stores
// its rows. One expected list therefore serves all four true-colour forms.
TEST(PanelBackground, ReadsTrueColourAndPalettisedBitmapsTopDown) {
    const std::vector<dib::rgb> expected = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                            {1, 2, 3},   {0, 0, 0},   {250, 251, 252}};
    for (const auto& [what, file] :
         {std::pair{"24-bit", true_colour(24)}, std::pair{"32-bit", true_colour(32)},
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
    // Pixel 14 is the bottom right corner, index 2, which is green. Together with pixels 0 and 3
    // of the top row it would show a flipped picture.
    EXPECT_EQ(eight.image.pixels[14], (dib::rgb{0, 255, 0}));
}

TEST(PanelBackground, RefusesWhatItCannotReadWithoutReadingPastTheFile) {
    // Takes the file by value, changes that copy and returns it, so a case can be written as a
    // single expression inside the table.
    auto with = [](bytes file, const std::function<void(bytes&)>& change) {
        change(file);
        return file;
    };
    // Here too, error is a part of the expected message. The offset 0xfffffff0 plus the 24 bytes
    // of rows would wrap to 8 in 32 bits and look as if it fitted, so the bounds check must not
    // add in that width.
    const struct {
        const char* what;
        bytes file;
        const char* error;
    } cases[] = {
        {"16 bits", with(true_colour(24), [](bytes& f) { f[28] = 16; }),
         "16 bits per pixel; 1, 4, 8, 24 or 32 expected"},
        {"run-length", with(true_colour(24), [](bytes& f) { put32(f, 30, 1); }), "compressed pixel data"},
        {"other masks", with(true_colour(32, true), [](bytes& f) { put32(f, 54, 0xff000000); }),
         "colour masks"},
        {"cut short", with(true_colour(24), [](bytes& f) { f.resize(f.size() - 1); }),
         "truncated pixel data"},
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

namespace {

// Palette entry i of the palettised backgrounds below: no two alike.
dib::rgb colour(std::size_t i) {
    // The casts keep the low 8 bits, so indices up to 255 work although 10 * i + 1 outgrows a byte
    // at 26. The colours stay distinct because 200 - i alone differs for each of the 256 indices.
    // Index 10 gives (101, 190, 30).
    return {static_cast<std::uint8_t>(10 * i + 1), static_cast<std::uint8_t>(200 - i),
            static_cast<std::uint8_t>(3 * i)};
}
// Turns expected indices into the pixels parse_picture should return, using the same palette that
// palettised writes.
std::vector<dib::rgb> colours(const std::vector<std::uint8_t>& indices) {
    std::vector<dib::rgb> out;
    for (const std::uint8_t i : indices) out.push_back(colour(i));
    return out;
}

// A bitmap file of `bits` per pixel with an `entries`-entry palette and the
// given pixel data (stored rows or a run-length stream) straight after it.
// A negative height stores rows top-down.
bytes palettised(unsigned bits, std::uint32_t compression, int width, int height, std::size_t entries,
                 const bytes& data) {
    // Pixel data follows the palette directly: 10 entries put it at 54 + 40 = 94. Nothing here
    // checks entries or data against bits, which lets the refusal tests build files that
    // contradict themselves.
    const std::size_t off = 54 + 4 * entries;
    bytes file(off, 0);
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 2, static_cast<std::uint32_t>(off + data.size()));
    put32(file, 10, static_cast<std::uint32_t>(off));
    put32(file, 14, 40);
    put32(file, 18, static_cast<std::uint32_t>(width));
    put32(file, 22, static_cast<std::uint32_t>(height));
    file[26] = 1;
    file[28] = static_cast<std::uint8_t>(bits);
    put32(file, 30, compression);
    // An uncompressed bitmap may leave its image size at 0, as its size follows from the
    // dimensions. A run-length stream needs the true length, because the decoder takes it as the
    // end of the stream.
    put32(file, 34, compression == 0 ? 0 : static_cast<std::uint32_t>(data.size()));
    put32(file, 46, static_cast<std::uint32_t>(entries));
    for (std::size_t i = 0; i < entries; ++i) {
        file[54 + 4 * i] = colour(i).b;
        file[54 + 4 * i + 1] = colour(i).g;
        file[54 + 4 * i + 2] = colour(i).r;
    }
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// Top-down indices stored as uncompressed rows of `bits` per pixel, leftmost
// pixel in the high bits, each row padded to 4 bytes; bottom-up unless `top_down`.
bytes stored_rows(unsigned bits, int width, const std::vector<std::uint8_t>& indices, bool top_down = false) {
    // Bits per row rounded up to whole 32-bit words, in bytes. A width of 10 gives 4 bytes at 1
    // bit, 8 at 4 bits and 12 at 8 bits.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    // The number of indices must be a multiple of width; the division would silently drop an
    // incomplete last row.
    const int rows = static_cast<int>(indices.size()) / width;
    bytes out;
    for (int stored = 0; stored < rows; ++stored) {
        const int y = top_down ? stored : rows - 1 - stored;
        bytes row(stride, 0);
        for (int x = 0; x < width; ++x) {
            const std::size_t bit = static_cast<std::size_t>(x) * bits;
            // Distance from the pixel to the low end of its byte. At 4 bits, x = 0 shifts by 4 and
            // x = 1 by 0; at 1 bit, x = 9 falls in byte 1 and shifts by 6.
            const int shift = 8 - static_cast<int>(bits) - static_cast<int>(bit % 8);
            // Neighbouring pixels share a byte below 8 bits, so each is merged into the zeroed row
            // and not assigned. An index wider than `bits` would spill into its neighbour.
            row[bit / 8] |= static_cast<std::uint8_t>(indices[y * width + x] << shift);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Writes a run-length stream command by command: RLE8 when bits is 8, RLE4 when 4.
struct rle {
    explicit rle(unsigned b) : bits(b) {}
    // Affects absolute() only; the other commands have the same bytes in RLE8 and RLE4. The
    // commands return *this so that a stream can be written as one chain.
    unsigned bits;
    bytes data;

    // Bytes as they are, for streams no well-formed writer makes.
    rle& raw(std::initializer_list<std::uint8_t> b) {
        data.insert(data.end(), b);
        return *this;
    }

    // `count` pixels of `value`: one index in RLE8, two alternating nibbles in RLE4.
    rle& run(std::uint8_t count, std::uint8_t value) {
        data.insert(data.end(), {count, value});
        return *this;
    }
    // Indices stored as they are (packed two to a byte in RLE4), padded to a 16-bit boundary.
    rle& absolute(const std::vector<std::uint8_t>& indices) {
        // After a zero byte, the values 0, 1 and 2 mean end of line, end of bitmap and delta, so a
        // shorter absolute run would be read as one of those commands.
        if (indices.size() < 3) ADD_FAILURE() << "an absolute run holds 3 indices or more";
        // The second byte counts pixels, not bytes, also in RLE4.
        data.insert(data.end(), {0, static_cast<std::uint8_t>(indices.size())});
        const std::size_t start = data.size();
        for (std::size_t i = 0; i < indices.size(); ++i) {
            // In RLE4 an even position opens a new byte with its high nibble and an odd one fills
            // the low nibble: 4 3 2 1 5 becomes 43 21 50.
            if (bits == 8)
                data.push_back(indices[i]);
            else if (i % 2 == 0)
                data.push_back(static_cast<std::uint8_t>(indices[i] << 4));
            else
                data.back() |= indices[i];
        }
        // Padding goes by the bytes of this run, not by the length of the whole stream. Five RLE4
        // indices take 3 bytes and get one more; three take 2 bytes and get none.
        if ((data.size() - start) % 2 != 0) data.push_back(0);
        return *this;
    }
    // Moves to the start of the next stored row, which is the one above in the picture. Pixels not
    // yet written in the current row keep index 0.
    rle& end_of_line() {
        data.insert(data.end(), {0, 0});
        return *this;
    }
    // Ends the picture, which may come early: whatever has not been written by then reads as index
    // 0.
    rle& end_of_bitmap() {
        data.insert(data.end(), {0, 1});
        return *this;
    }
    // Moves dx pixels right and dy rows up without writing, so the pixels passed over read as
    // index 0. From x = 2 in the middle row of three, delta(3, 1) leads to x = 5 in the top row.
    rle& delta(std::uint8_t dx, std::uint8_t dy) {
        data.insert(data.end(), {0, 2, dx, dy});
        return *this;
    }
};

TEST(PanelBackground, ReadsUncompressedOneFourAndEightBitRowsThroughThePalette) {
    // 10 pixels a row: a 1-bit row spills into a second byte, a 4-bit row into
    // a second 32-bit word, an 8-bit row needs 2 bytes of padding.
    const std::vector<std::uint8_t> one = {1, 0, 1, 1, 0, 0, 0, 1, 1, 0,  //
                                           0, 1, 0, 0, 1, 1, 1, 0, 0, 1};
    const std::vector<std::uint8_t> four = {15, 0,  1,  2,  3,  4,  5,  6, 7, 8,  //
                                            9,  10, 11, 12, 13, 14, 15, 0, 1, 2};
    const std::vector<std::uint8_t> eight = {255, 0,  17, 128, 3,  4,  5,  6, 7,   8,  //
                                             9,   10, 11, 12,  13, 14, 15, 0, 200, 2};
    // Each depth comes with its full palette, and the rows above use both its first and its last
    // index.
    const struct {
        unsigned bits;
        const std::vector<std::uint8_t>& indices;
        std::size_t entries;
    } cases[] = {{1, one, 2}, {4, four, 16}, {8, eight, 256}};
    for (const auto& c : cases) {
        for (const bool top_down : {false, true}) {
            // The sign of the height and the order of the stored rows change together, so both
            // files describe the same picture and share one expected result.
            const bytes file = palettised(c.bits, 0, 10, top_down ? -2 : 2, c.entries,
                                          stored_rows(c.bits, 10, c.indices, top_down));
            const dib::picture_result read = dib::parse_picture(file);
            ASSERT_TRUE(read.ok()) << c.bits << " bits: " << read.error;
            EXPECT_EQ(read.image.width, 10);
            EXPECT_EQ(read.image.height, 2);
            EXPECT_EQ(read.image.pixels, colours(c.indices)) << c.bits << " bits, top-down " << top_down;
        }
    }
}

// Reads one file with both readers: looking up parse_dib's indices in its own palette must give
// exactly the colours parse_picture returns.
TEST(PanelBackground, ReadsEightBitsUncompressedAsTheGaugeReaderDoes) {
    const bytes file = dib::encode_gauge_bitmap(sample());
    const dib::parse_result gauge = dib::parse_dib(file);
    ASSERT_TRUE(gauge.ok()) << gauge.error;
    const dib::picture_result read = dib::parse_picture(file);
    ASSERT_TRUE(read.ok()) << read.error;
    // Fatal, because the loop indexes both pixel lists by the length of the first.
    ASSERT_EQ(read.image.pixels.size(), gauge.image.pixels.size());
    for (std::size_t i = 0; i < read.image.pixels.size(); ++i)
        EXPECT_EQ(read.image.pixels[i], gauge.image.palette[gauge.image.pixels[i]]) << i;
}

TEST(PanelBackground, DecodesRunLengthStreamsAsTheSamePictureStoredUncompressed) {
    // Streams start at the bottom row while the expected grids start at the top, so the first
    // command of a stream describes the last line of its grid.
    const struct {
        const char* what;
        unsigned bits;
        int width, height;
        bytes stream;
        std::vector<std::uint8_t> expected;  // top-down
    } cases[] = {
        // One command chain a line, the expected indices as a grid.
        // clang-format off
        {"RLE8: padded absolute run, delta, early end", 8, 7, 3,
         rle(8).absolute({4, 3, 2}).run(4, 1).end_of_line().run(2, 3).delta(3, 1).run(1, 4).end_of_bitmap().data,
         {0, 0, 0, 0, 0, 4, 0,  //
          3, 3, 0, 0, 0, 0, 0,  //
          4, 3, 2, 1, 1, 1, 1}},
        {"RLE8: even absolute run, every row ended", 8, 4, 2,
         rle(8).absolute({1, 2, 3, 4}).end_of_line().run(4, 5).end_of_line().end_of_bitmap().data,
         {5, 5, 5, 5,  //
          1, 2, 3, 4}},
        {"RLE8: a row skipped by end of line, a delta across rows", 8, 5, 4,
         rle(8).run(5, 6).end_of_line().end_of_line().run(1, 2).delta(1, 1).absolute({7, 8, 9}).end_of_bitmap().data,
         {0, 0, 7, 8, 9,  //
          2, 0, 0, 0, 0,  //
          0, 0, 0, 0, 0,  //
          6, 6, 6, 6, 6}},
        {"RLE4: odd absolute run padded, alternating runs, delta", 4, 7, 3,
         rle(4).absolute({4, 3, 2, 1, 5}).run(2, 0x66).end_of_line().run(3, 0x12).delta(2, 1).run(1, 0x70)
             .end_of_bitmap().data,
         {0, 0, 0, 0, 0, 7, 0,  //
          1, 2, 1, 0, 0, 0, 0,  //
          4, 3, 2, 1, 5, 6, 6}},
        {"RLE4: unpadded absolute run, whole rows", 4, 6, 2,
         rle(4).absolute({1, 2, 3}).run(3, 0x45).end_of_line().run(6, 0x89).end_of_line().end_of_bitmap().data,
         {8, 9, 8, 9, 8, 9,  //
          1, 2, 3, 4, 5, 4}},
        // clang-format on
    };
    for (const auto& c : cases) {
        // Compression 1 is RLE8 and 2 is RLE4. The palette has 10 entries, so the streams may use
        // indices 0 to 9.
        const bytes compressed = palettised(c.bits, c.bits == 8 ? 1 : 2, c.width, c.height, 10, c.stream);
        const bytes plain =
            palettised(c.bits, 0, c.width, c.height, 10, stored_rows(c.bits, c.width, c.expected));
        const dib::picture_result from_runs = dib::parse_picture(compressed);
        const dib::picture_result from_rows = dib::parse_picture(plain);
        ASSERT_TRUE(from_runs.ok()) << c.what << ": " << from_runs.error;
        ASSERT_TRUE(from_rows.ok()) << c.what << ": " << from_rows.error;
        EXPECT_EQ(from_runs.image.width, c.width) << c.what;
        EXPECT_EQ(from_runs.image.height, c.height) << c.what;
        EXPECT_EQ(from_runs.image.pixels, from_rows.image.pixels) << c.what;
        // The comparison with the uncompressed file would miss a mistake shared by both paths;
        // this one checks against colours worked out without the reader.
        EXPECT_EQ(from_runs.image.pixels, colours(c.expected)) << c.what;

        // Every shorter copy loses at least the end-of-bitmap marker.
        for (std::size_t n = 0; n < compressed.size(); ++n) {
            // The header fields are left unchanged, so the copy is also shorter than its own image
            // size field claims.
            const bytes prefix(compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_FALSE(dib::parse_picture(prefix).ok()) << c.what << ": " << n << " bytes";
        }
    }
}

TEST(PanelBackground, RefusesHostileRunLengthStreamsAndPalettes) {
    auto with = [](bytes file, const std::function<void(bytes&)>& change) {
        change(file);
        return file;
    };
    // A 4 x 2 picture with a 10-entry palette.
    auto rle8 = [](const rle& stream) { return palettised(8, 1, 4, 2, 10, stream.data); };
    auto rle4 = [](const rle& stream) { return palettised(4, 2, 4, 2, 10, stream.data); };
    // The stream is 8 bytes long, four commands of 2 bytes. Cases below lower its size field to 6,
    // which cuts off the end marker, or raise it to 9, one byte past the end of the file.
    const bytes good = rle8(rle(8).run(4, 1).end_of_line().run(4, 2).end_of_bitmap());
    // Positions in the messages are (x, y) with y counted from the top, so the first stored row of
    // this 2-row picture is y = 1. After a run of 3, another 2 pixels at (3, 1) would reach x = 5
    // in a row of 4; a delta of 2 rows from y = 1 would go above row 0.
    const struct {
        const char* what;
        bytes file;
        const char* error;
    } cases[] = {
        {"no end-of-bitmap marker", rle8(rle(8).run(4, 1).end_of_line().run(4, 2)),
         "run-length data ends without an end-of-bitmap marker"},
        {"a lone byte at the end", rle8(rle(8).run(4, 1).raw({0})), "runs past the end of the pixel data"},
        {"delta cut short", rle8(rle(8).run(1, 1).raw({0, 2, 1})), "runs past the end of the pixel data"},
        {"absolute run cut short", rle8(rle(8).raw({0, 5, 1, 2})), "runs past the end of the pixel data"},
        {"absolute run without its padding", rle8(rle(8).raw({0, 3, 1, 2, 3})),
         "runs past the end of the pixel data"},
        {"RLE4 absolute run without its padding", rle4(rle(4).raw({0, 5, 0x12, 0x34, 0x50})),
         "runs past the end of the pixel data"},
        {"stream longer than the image size field",
         with(good, [](bytes& f) { put32(f, 34, get32(f, 34) - 2); }),
         "ends without an end-of-bitmap marker"},
        {"image size field past the end", with(good, [](bytes& f) { put32(f, 34, get32(f, 34) + 1); }),
         "truncated pixel data"},
        {"encoded run past the row end", rle8(rle(8).run(3, 1).run(2, 1).end_of_bitmap()),
         "run of 2 pixels at (3, 1) runs past the end of the row"},
        {"absolute run past the row end", rle8(rle(8).run(2, 1).absolute({1, 2, 3}).end_of_bitmap()),
         "run of 3 pixels at (2, 1) runs past the end of the row"},
        {"RLE4 run past the row end", rle4(rle(4).run(5, 0x12).end_of_bitmap()),
         "run of 5 pixels at (0, 1) runs past the end of the row"},
        {"run past the last row", rle8(rle(8).end_of_line().end_of_line().run(1, 1).end_of_bitmap()),
         "runs past the last row"},
        {"end of line past the last row",
         rle8(rle(8).end_of_line().end_of_line().end_of_line().end_of_bitmap()), "runs past the last row"},
        {"delta beyond the right edge", rle8(rle(8).run(1, 1).delta(4, 0).end_of_bitmap()),
         "delta (4, 0) from (1, 1) moves beyond the 4x2 picture"},
        {"delta beyond the top", rle8(rle(8).delta(0, 2).end_of_bitmap()),
         "delta (0, 2) from (0, 1) moves beyond the 4x2 picture"},
        {"delta after the last row", rle8(rle(8).end_of_line().end_of_line().delta(0, 0).end_of_bitmap()),
         "delta (0, 0) after the last row moves beyond the 4x2 picture"},
        {"RLE8 index beyond the palette", rle8(rle(8).run(2, 1).run(1, 10).end_of_bitmap()),
         "pixel (2, 1) uses index 10 beyond the 10-entry palette"},
        {"RLE4 absolute index beyond the palette", rle4(rle(4).absolute({1, 2, 12}).end_of_bitmap()),
         "pixel (2, 1) uses index 12 beyond the 10-entry palette"},
        {"uncompressed 4-bit index beyond the palette",
         palettised(4, 0, 4, 2, 10, stored_rows(4, 4, {1, 2, 3, 4, 5, 6, 7, 11})),
         "pixel (3, 1) uses index 11 beyond the 10-entry palette"},
        {"1-bit palette over 2",
         with(palettised(1, 0, 4, 2, 2, stored_rows(1, 4, {0, 1, 0, 1, 1, 0, 1, 0})),
              [](bytes& f) { put32(f, 46, 3); }),
         "palette of 3 entries; a 1-bit bitmap has at most 2"},
        {"4-bit palette over 16", with(rle4(rle(4).end_of_bitmap()), [](bytes& f) { put32(f, 46, 17); }),
         "palette of 17 entries; a 4-bit bitmap has at most 16"},
        {"8-bit palette over 256", with(good, [](bytes& f) { put32(f, 46, 257); }),
         "palette of 257 entries; an 8-bit bitmap has at most 256"},
        {"palette cut short", with(good, [](bytes& f) { f.resize(60); }), "truncated palette"},
        {"pixel offset inside the palette", with(good, [](bytes& f) { put32(f, 10, 60); }),
         "pixel data offset overlaps the palette"},
        {"pixel offset past the end", with(good, [](bytes& f) { put32(f, 10, 0xfffffff0u); }),
         "truncated pixel data"},
        {"uncompressed 1-bit rows cut short",
         with(palettised(1, 0, 4, 2, 2, stored_rows(1, 4, {0, 1, 0, 1, 1, 0, 1, 0})),
              [](bytes& f) { f.pop_back(); }),
         "truncated pixel data"},
        {"compressed top-down", with(good, [](bytes& f) { put32(f, 22, static_cast<std::uint32_t>(-2)); }),
         "run-length compressed rows stored top-down"},
        {"RLE4 in an 8-bit bitmap", with(good, [](bytes& f) { put32(f, 30, 2); }),
         "RLE4 (compression 2) needs 4 bits per pixel, not 8"},
        {"RLE8 in a 4-bit bitmap", with(rle4(rle(4).end_of_bitmap()), [](bytes& f) { put32(f, 30, 1); }),
         "RLE8 (compression 1) needs 8 bits per pixel, not 4"},
        {"bit fields in an 8-bit bitmap", with(good, [](bytes& f) { put32(f, 30, 3); }),
         "compressed pixel data (compression 3) with 8 bits per pixel"},
        {"short information header", with(good, [](bytes& f) { put32(f, 14, 12); }),
         "information header of 12 bytes; at least 40 expected"},
    };
    // Many cases are this file with one change, so it must be readable itself; otherwise their
    // refusal would prove nothing.
    ASSERT_TRUE(dib::parse_picture(good).ok()) << dib::parse_picture(good).error;
    for (const auto& c : cases) {
        const dib::picture_result read = dib::parse_picture(c.file);
        EXPECT_FALSE(read.ok()) << c.what;
        // The wording shows which check refused the file. A palette count raised to 257 also makes
        // the palette overlap the pixel offset, yet the message has to name the count.
        EXPECT_NE(read.error.find(c.error), std::string::npos) << c.what << ": " << read.error;
        EXPECT_EQ(read.error.find('\n'), std::string::npos) << c.what;
        // A refused file leaves no partial picture, even where the fault shows only at the end:
        // the stream without an end marker has already described all 8 pixels.
        EXPECT_TRUE(read.image.pixels.empty()) << c.what;
    }
}

}  // namespace
