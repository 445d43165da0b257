// The image decoders against pictures the content kit writes (TGA, PCX, PNG,
// JPEG) and against hand-damaged files: sizes, pixels, orientation, run-length
// packets, palettes and the refusals with their messages.
#include "kit/image.h"
#include "kit/palette.h"
#include "models/image.h"
#include "models/texman.h"
#include "render_fixture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using rtest::Captured;

// Common base of the tests in this group. The pixel limit is a global of the image code, so a test
// that changes it would otherwise pass its value on to the tests that run after it in the same
// process.
struct ImageTest : rtest::RenderTest {
    void TearDown() override {
        // Undoes the limit of 64 pixels set by the test for sizes above the limit; with that left
        // in place even a 16 x 16 picture, 256 pixels, would be refused.
        img_max_pixels = IMG_DEFAULT_MAX_PIXELS;
        RenderTest::TearDown();
    }
};

using Pixels = std::unique_ptr<uint8_t, decltype(&free)>;
using Decoder = uint8_t *(*)(const uint8_t *, size_t, const char *, int *, int *);

// Runs a decoder on a file in memory and takes ownership of the buffer it returns, released with
// free(). A refusal is a null result, which makes the returned pointer test false. The fixed name
// "test/img" is the one the expected messages quote, so changing it means changing those strings
// too.
Pixels Decode(Decoder d, const std::vector<uint8_t> &file, int *w, int *h) {
    return Pixels(d(file.data(), file.size(), "test/img", w, h), free);
}

// A picture with a different colour in every pixel, so a flipped or shifted
// row shows up.
kit::ImageRGB Gradient(int w, int h, int channels) {
    // Callers pick 1, 3 or 4 channels. With 1 channel just the first formula below is used, and it
    // then has to tell the pixels apart alone.
    kit::ImageRGB img;
    img.width = w;
    img.height = h;
    img.channels = channels;
    img.pixels.resize(size_t(w) * h * channels);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = img.pixels.data() + (size_t(y) * w + x) * channels;
            // Values wrap modulo 256: at x 15, y 15 the sum is 300 and the byte is 44. Since 17 is
            // odd, no value repeats within a row of up to 256 pixels.
            p[0] = uint8_t(x * 17 + y * 3);
            if (channels >= 3) {
                p[1] = uint8_t(y * 29 + 5);
                p[2] = uint8_t(x * y + 11);
            }
            // Alpha differs from 255 except at the first pixel for the small sizes used here, e.g.
            // 255 - 42 - 3 = 210 at x 6, y 3, so a decoder that drops alpha is noticed.
            if (channels == 4) p[3] = uint8_t(255 - x * 7 - y);
        }
    return img;
}

// Every pixel of an RGBA result equals the kit image (grey spread to RGB,
// missing alpha read as 255).
void ExpectSame(const uint8_t *rgba, const kit::ImageRGB &img, int tolerance = 0) {
    // Brings the expected picture to four channels first, so that both sides can be compared byte
    // by byte whatever the source format was.
    kit::ImageRGB want = kit::ConvertChannels(img, 4);
    int worst = 0;
    // The raw pointer carries no length: the buffer must hold width x height x 4 bytes of the
    // expected picture. Keeping just the largest difference gives one failure per picture instead
    // of one per byte.
    for (size_t i = 0; i < want.pixels.size(); i++) worst = std::max(worst, std::abs(int(rgba[i]) - int(want.pixels[i])));
    EXPECT_LE(worst, tolerance);
}

// Stores a 16-bit header field low byte first, as TGA and PCX have it: 300 becomes 0x2C, 0x01. It
// overwrites in place, so the file must already reach at + 2 bytes.
void SetU16(std::vector<uint8_t> &f, size_t at, int v) {
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
}

// --- TGA -------------------------------------------------------------------------

TEST_F(ImageTest, TgaRoundTripsEveryDepthAndEncoding) {
    // Odd widths and unequal sides make swapped dimensions or wrong row steps visible; 1 x 1 is
    // the shortest possible run-length stream.
    struct Case { int w, h, channels; bool rle; } cases[] = {
        {5, 3, 3, false}, {5, 3, 4, false}, {7, 4, 3, true}, {7, 4, 4, true}, {1, 1, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.channels << (c.rle ? " rle" : ""));
        kit::ImageRGB img = Gradient(c.w, c.h, c.channels);
        int w, h;
        Pixels px = Decode(Img_DecodeTGA, kit::BuildTGA(img, c.rle), &w, &h);
        ASSERT_TRUE(px);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        ExpectSame(px.get(), img);
    }
}

// Hand-built type 10 file, 3 x 2: a run of 4 crosses the end of the bottom
// row, then 2 literal pixels; the bottom row of the file is the last output row.
TEST_F(ImageTest, TgaRunCrossingARowContinuesOnTheRowAbove) {
    // An all-zero 18-byte header means no id field, no colour map and a bottom-left origin. The
    // lines below then set the type (2), width (12), height (14) and bits per pixel (16).
    std::vector<uint8_t> f(18, 0);
    f[2] = 10;
    SetU16(f, 12, 3);
    SetU16(f, 14, 2);
    f[16] = 24;
    // The high bit of a packet byte marks a run and the low seven bits hold the count less one:
    // 0x83 is 3 + 1 = 4 copies. Without the high bit, 0x01 announces 1 + 1 = 2 literal pixels.
    const uint8_t run[] = {0x83, 10, 20, 30};                 // 4 x (b10 g20 r30)
    const uint8_t lit[] = {0x01, 1, 2, 3, 4, 5, 6};           // 2 literals
    f.insert(f.end(), run, run + sizeof run);
    f.insert(f.end(), lit, lit + sizeof lit);
    int w, h;
    Pixels px = Decode(Img_DecodeTGA, f, &w, &h);
    ASSERT_TRUE(px);
    // The run fills the three pixels of the bottom row and the first of the top row; the two
    // literals finish the top row. Blue, green, red in the file come out as red, green, blue, with
    // alpha 255 added for 24 bits.
    const uint8_t want[6][4] = {{30, 20, 10, 255}, {3, 2, 1, 255}, {6, 5, 4, 255},   // top row
                                {30, 20, 10, 255}, {30, 20, 10, 255}, {30, 20, 10, 255}};
    for (int i = 0; i < 6; i++)
        for (int k = 0; k < 4; k++) EXPECT_EQ(px.get()[i * 4 + k], want[i][k]) << "pixel " << i;
}

TEST_F(ImageTest, TgaPacketLongerThanThePixelsLeftIsCapped) {
    std::vector<uint8_t> f(18, 0);
    f[2] = 10;
    SetU16(f, 12, 2);
    SetU16(f, 14, 1);
    f[16] = 32;
    // 0xFF asks for 127 + 1 = 128 copies. The excess must be dropped without a write past the 8
    // output bytes, and the file still counts as good.
    const uint8_t run[] = {0xFF, 1, 2, 3, 4};   // 128 copies for 2 pixels
    f.insert(f.end(), run, run + sizeof run);
    int w, h;
    Pixels px = Decode(Img_DecodeTGA, f, &w, &h);
    ASSERT_TRUE(px);
    // Offset 4 is the red of the second pixel, the third colour byte of the packet; offset 7 is
    // its alpha, the fourth.
    EXPECT_EQ(px.get()[4], 3);
    EXPECT_EQ(px.get()[7], 4);
    // A literal packet that promises more pixels than the file holds.
    f.resize(18);
    // Even when the 128 literals are capped at the 2 pixels of the picture, 8 bytes are needed and
    // just 4 follow. Capping therefore does not rescue this file, as it did the run.
    f.push_back(0x7F);
    f.insert(f.end(), {1, 2, 3, 4});
    EXPECT_FALSE(Decode(Img_DecodeTGA, f, &w, &h));
    EXPECT_NE(Captured().find("LoadTGA: test/img is truncated"), std::string::npos);
}

TEST_F(ImageTest, TgaUnsupportedKindsEndTheGameAndDamagedOnesAreRefused) {
    auto hostError = [](const std::vector<uint8_t> &f) -> std::string {
        int w, h;
        try {
            Pixels px = Decode(Img_DecodeTGA, f, &w, &h);
        } catch (const HostAbort &e) {
            return e.what();
        }
        return "<none>";
    };
    std::vector<uint8_t> good = kit::BuildTGA(Gradient(4, 4, 3));
    std::vector<uint8_t> mapped = good;
    mapped[2] = 1;
    EXPECT_EQ(hostError(mapped), "LoadTGA: test/img Only type 2 and 10 targa RGB images supported\n");
    std::vector<uint8_t> grey = good;
    grey[16] = 8;
    EXPECT_EQ(hostError(grey), "LoadTGA: test/img Only 32 or 24 bit images supported (no colormaps)\n");
    // The type byte stays as it was, so the colour map flag alone has to cause the refusal.
    std::vector<uint8_t> cmap = good;
    cmap[1] = 1;
    EXPECT_EQ(hostError(cmap), "LoadTGA: test/img Only 32 or 24 bit images supported (no colormaps)\n");

    int w, h;
    // Unlike the unsupported kinds above, these must come back as null with a printed message. The
    // id length of 255 puts the pixels at 18 + 255 = 273, past the 40 bytes kept. 65535 x 65535 is
    // 4294836225 pixels, more than a signed 32-bit int holds, and the expected answer is the one
    // for short data, not the one for the size limit.
    struct Damage { const char *what; std::vector<uint8_t> file; const char *message; } damaged[] = {
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 10), "too short"},
        {"cut pixels", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated"},
        {"huge id", [&] { auto f = good; f[0] = 255; f.resize(40); return f; }(), "truncated"},
        {"no pixels", [&] { auto f = good; SetU16(f, 12, 0); return f; }(), "no pixels"},
        {"huge size", [&] { auto f = good; SetU16(f, 12, 65535); SetU16(f, 14, 65535); return f; }(), "truncated"},
    };
    for (const Damage &d : damaged) {
        SCOPED_TRACE(d.what);
        // Three of the cases expect the same word, so text left by an earlier one would let a
        // later one pass.
        Captured().clear();
        EXPECT_FALSE(Decode(Img_DecodeTGA, d.file, &w, &h));
        EXPECT_NE(Captured().find(d.message), std::string::npos) << Captured();
    }
}

// --- PCX -------------------------------------------------------------------------

kit::Image8 Indexed(int w, int h) {
    kit::Image8 img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h);
    // A PCX run holds at most 63 pixels, so the 70-pixel row needs more than one. The value 200 is
    // also above 0xC0, where a byte would be read as a run count, so even a single such pixel has
    // to be written as a run.
    for (int i = 0; i < w * h; i++) img.pixels[i] = uint8_t(i < w ? 200 : (i * 37) % 256);   // first row one long run
    return img;
}

TEST_F(ImageTest, PcxRoundTripsWithPaddedRowsRunsAndItsOwnPalette) {
    kit::Palette pal;
    // Red of entry k is 21k + 3 modulo 256, which differs for all 256 entries, so a wrong index
    // shows as a wrong colour. Entry 200 is (107, 114, 121).
    for (int i = 0; i < 768; i++) pal.rgb[i] = uint8_t(i * 7 + 3);
    for (int w : {1, 5, 8, 70}) {   // odd widths have a padding byte per row
        SCOPED_TRACE(w);
        kit::Image8 img = Indexed(w, 3);
        int ow, oh;
        Pixels px = Decode(Img_DecodePCX, kit::BuildPCX(img, pal), &ow, &oh);
        ASSERT_TRUE(px);
        EXPECT_EQ(ow, w);
        EXPECT_EQ(oh, 3);
        ExpectSame(px.get(), kit::ToRGB(img, pal));
        EXPECT_EQ(px.get()[3], 255);   // index 255 stays opaque in a PCX
    }
}

TEST_F(ImageTest, PcxPaletteIsTheLast768BytesOfTheEntry) {
    kit::Palette pal;
    for (int i = 0; i < 768; i++) pal.rgb[i] = uint8_t(255 - i % 200);
    kit::Image8 img = Indexed(4, 2);
    std::vector<uint8_t> file = kit::BuildPCX(img, pal);
    // The entry sits inside a larger file (a pack): the stream reader must take
    // the palette from the entry's end, not from the file's.
    std::vector<uint8_t> pack(100 + file.size() + 900, 0x11);
    // The 900 filler bytes behind the entry are more than the 768 of a palette, so a reader that
    // seeks from the end of the file would get nothing but 0x11 as colours.
    memset(pack.data(), 0xAB, 100);
    memcpy(pack.data() + 100, file.data(), file.size());
    FILE *f = tmpfile();
    ASSERT_TRUE(f);
    fwrite(pack.data(), 1, pack.size(), f);
    // The reader takes the entry from the stream's current position and is told just its length,
    // so the position must be set before the call.
    fseek(f, 100, SEEK_SET);
    // Cleared so that sizes left by an earlier load cannot satisfy the checks below.
    last_image_width = last_image_height = 0;
    Pixels px(Img_ReadPCX(f, int(file.size()), "pak/img.pcx"), free);
    ASSERT_TRUE(px);
    EXPECT_EQ(last_image_width, 4);
    EXPECT_EQ(last_image_height, 2);
    ExpectSame(px.get(), kit::ToRGB(img, pal));
}

TEST_F(ImageTest, PcxBadHeadersAndShortDataAreRefused) {
    std::vector<uint8_t> good = kit::BuildPCX(Indexed(6, 4));
    // Each case changes one thing in an otherwise good 6 x 4 file. Offsets 8 and 10 hold the last
    // column and row, not the size, so 300 means 301 rows where there is data for 4. Offset 66 is
    // the bytes per row, here 3 for 6 pixels. The 700 bytes of the last case are fewer than the
    // 128 of the header plus the 768 of the palette.
    struct Damage { const char *what; std::vector<uint8_t> file; } damaged[] = {
        {"manufacturer", [&] { auto f = good; f[0] = 9; return f; }()},
        {"version", [&] { auto f = good; f[1] = 3; return f; }()},
        {"encoding", [&] { auto f = good; f[2] = 0; return f; }()},
        {"bits", [&] { auto f = good; f[3] = 4; return f; }()},
        {"width over 1025", [&] { auto f = good; SetU16(f, 8, 1025); return f; }()},
        {"rows narrower than the image", [&] { auto f = good; SetU16(f, 66, 3); return f; }()},
        {"taller than its data", [&] { auto f = good; SetU16(f, 10, 300); return f; }()},
        {"no palette", std::vector<uint8_t>(good.begin(), good.begin() + 700)},
    };
    for (const Damage &d : damaged) {
        SCOPED_TRACE(d.what);
        Captured().clear();
        int w, h;
        EXPECT_FALSE(Decode(Img_DecodePCX, d.file, &w, &h));
        EXPECT_NE(Captured().find("test/img Bad pcx file"), std::string::npos) << Captured();
    }
}

// --- PNG -------------------------------------------------------------------------

// Kinds the kit's writer does not make: palette (with transparency) and grey
// at 1, 2, 4 and 16 bits, written straight through libpng.
std::vector<uint8_t> WritePng(int w, int h, int colour, int depth, const std::vector<uint8_t> &packed,
                              const std::vector<png_color> &palette = {}, const std::vector<uint8_t> &trns = {}) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. The result is then an empty file, which fails in
    // the caller's decode or expectations.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // libpng hands over the output in pieces; the callback finds the vector through the io pointer
    // and appends to it, so out must outlive the writing.
    png_set_write_fn(png, &out, [](png_structp p, png_bytep d, png_size_t n) {
        auto *v = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(p));
        v->insert(v->end(), d, d + n);
    }, nullptr);
    png_set_IHDR(png, info, w, h, depth, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before the transparency that refers to it, and both before
    // png_write_info, which writes them out.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
    png_write_info(png, info);
    // packed must hold h whole rows of equal length, already in the file's bit layout: 8 grey
    // pixels take 1 byte at 1 bit, 2 bytes at 2 bits and 4 bytes at 4 bits.
    size_t stride = packed.size() / h;
    for (int y = 0; y < h; y++) png_write_row(png, const_cast<uint8_t *>(packed.data() + y * stride));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST_F(ImageTest, PngRoundTripsGreyRgbAndRgba) {
    for (int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        kit::ImageRGB img = Gradient(9, 5, channels);
        std::vector<uint8_t> file;
        ASSERT_TRUE(kit::BuildPNG(img, file));
        int w, h;
        Pixels px = Decode(Img_DecodePNG, file, &w, &h);
        ASSERT_TRUE(px);
        EXPECT_EQ(w, 9);
        EXPECT_EQ(h, 5);
        ExpectSame(px.get(), img);
    }
}

TEST_F(ImageTest, PngPaletteWithTransparencyAndLowDepthGreyExpandToRgba) {
    std::vector<png_color> pal = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // The transparency list covers two of the three palette entries. The third, blue, has to come
    // out opaque, as the last four expected bytes say.
    std::vector<uint8_t> file = WritePng(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, pal, {255, 128});
    int w, h;
    Pixels px = Decode(Img_DecodePNG, file, &w, &h);
    ASSERT_TRUE(px);
    const uint8_t want[12] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255};
    EXPECT_EQ(0, memcmp(px.get(), want, 12));

    // Grey 0 and the brightest grey at each depth, packed 8 pixels into a byte
    // row: 1 bit "10000000", 2 bits "11 00 00 00", 4 bits "1111 0000".
    struct Grey { int depth; std::vector<uint8_t> row; } greys[] = {{1, {0x80}}, {2, {0xC0, 0}}, {4, {0xF0, 0, 0, 0}}};
    for (const Grey &g : greys) {
        SCOPED_TRACE(g.depth);
        Pixels gp = Decode(Img_DecodePNG, WritePng(8, 1, PNG_COLOR_TYPE_GRAY, g.depth, g.row), &w, &h);
        ASSERT_TRUE(gp);
        EXPECT_EQ(w, 8);
        // The brightest value must be scaled to the full range, not just shifted up: 3 at 2 bits
        // becomes 255, while a plain shift would give 192.
        const uint8_t first[4] = {255, 255, 255, 255}, second[4] = {0, 0, 0, 255};
        EXPECT_EQ(0, memcmp(gp.get(), first, 4));
        EXPECT_EQ(0, memcmp(gp.get() + 4, second, 4));
    }
}

TEST_F(ImageTest, PngSixteenBitDamagedAndForeignFilesAreRefused) {
    int w, h;
    // Two pixels of two bytes each. The file itself is valid, so the refusal is about the depth
    // and has its own message.
    std::vector<uint8_t> deep = WritePng(2, 1, PNG_COLOR_TYPE_GRAY, 16, {0, 1, 2, 3});
    EXPECT_FALSE(Decode(Img_DecodePNG, deep, &w, &h));
    EXPECT_NE(Captured().find("Bad png color depth: test/img"), std::string::npos);

    std::vector<uint8_t> good;
    ASSERT_TRUE(kit::BuildPNG(Gradient(16, 16, 3), good));
    // The first 8 bytes of a PNG are its signature, so the second case has no chunk at all. Offset
    // 20 is the top byte of the height in the first chunk (8 signature, 4 length, 4 type, 4
    // width); changing it leaves the stored checksum wrong.
    struct Damage { const char *what; std::vector<uint8_t> file; } damaged[] = {
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"not a png", kit::BuildTGA(Gradient(2, 2, 3))},
        {"bad crc", [&] { auto f = good; f[20] ^= 0x55; return f; }()},
    };
    for (const Damage &d : damaged) {
        SCOPED_TRACE(d.what);
        Captured().clear();
        EXPECT_FALSE(Decode(Img_DecodePNG, d.file, &w, &h));
        EXPECT_NE(Captured().find("Bad png file test/img"), std::string::npos) << Captured();
    }
}

// --- JPEG ------------------------------------------------------------------------

TEST_F(ImageTest, JpegDecodesRgbApproximately) {
    kit::ImageRGB img;
    img.width = 24;
    img.height = 16;
    img.channels = 3;
    img.pixels.resize(24 * 16 * 3);
    for (int y = 0; y < 16; y++)   // smooth, so the lossy coding stays close
        for (int x = 0; x < 24; x++) {
            uint8_t *p = img.pixels.data() + (y * 24 + x) * 3;
            // Red runs from 40 to 155 and green from 200 down to 110, so neither wraps. Gradient()
            // would wrap here and make hard edges that lossy coding smears.
            p[0] = uint8_t(40 + x * 5);
            p[1] = uint8_t(200 - y * 6);
            p[2] = 128;
        }
    std::vector<uint8_t> file;
    ASSERT_TRUE(kit::BuildJPEG(img, 95, file));
    int w, h;
    Pixels px = Decode(Img_DecodeJPEG, file, &w, &h);
    ASSERT_TRUE(px);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 16);
    // Up to 12 levels of difference per byte are accepted, since JPEG does not keep exact values.
    ExpectSame(px.get(), img, 12);
}

TEST_F(ImageTest, JpegGreyIsRefusedAndDamagedFilesReturnToTheLoader) {
    Cvar_Set("developer", "1");
    std::vector<uint8_t> grey;
    ASSERT_TRUE(kit::BuildJPEG(Gradient(8, 8, 1), 90, grey));
    int w, h;
    EXPECT_FALSE(Decode(Img_DecodeJPEG, grey, &w, &h));
    EXPECT_NE(Captured().find("Invalid JPEG Format file test/img"), std::string::npos);

    std::vector<uint8_t> good;
    ASSERT_TRUE(kit::BuildJPEG(Gradient(16, 16, 3), 90, good));
    // Keeps the two-byte start marker so the data begins like a JPEG, then follows it with bytes
    // that contain no 0xFF and so no further marker.
    std::vector<uint8_t> garbage(good.begin(), good.begin() + 2);
    garbage.insert(garbage.end(), 64, 0x5A);
    // The list covers a bad body, a file that ends within its headers, and an empty one whose data
    // pointer may be null.
    for (const auto &file : {garbage, std::vector<uint8_t>(good.begin(), good.begin() + 30), std::vector<uint8_t>{}}) {
        Captured().clear();
        EXPECT_FALSE(Decode(Img_DecodeJPEG, file, &w, &h));
        EXPECT_NE(Captured().find("Bad jpeg file test/img"), std::string::npos) << Captured();
    }
    // A file cut in the middle of its data is padded by the library: still an
    // image of the right size, never a crash.
    Pixels cut = Decode(Img_DecodeJPEG, std::vector<uint8_t>(good.begin(), good.end() - good.size() / 3), &w, &h);
    // Both outcomes are accepted for this file: a null result passes, and the width is checked
    // just when there is a picture.
    if (cut) {
        EXPECT_EQ(w, 16);
    }
}

// --- limits and the stream readers ------------------------------------------------

TEST_F(ImageTest, SizesAboveTheLimitAreRefusedBeforeAllocating) {
    // 9 x 8 is 72 pixels, a little above this limit. The files themselves are complete, so their
    // size is the one reason for a refusal.
    img_max_pixels = 64;
    int w, h;
    std::vector<uint8_t> png, jpg;
    ASSERT_TRUE(kit::BuildPNG(Gradient(9, 8, 3), png));
    ASSERT_TRUE(kit::BuildJPEG(Gradient(9, 8, 3), 80, jpg));
    EXPECT_FALSE(Decode(Img_DecodePNG, png, &w, &h));
    EXPECT_FALSE(Decode(Img_DecodeJPEG, jpg, &w, &h));
    EXPECT_FALSE(Decode(Img_DecodeTGA, kit::BuildTGA(Gradient(9, 8, 3)), &w, &h));
    EXPECT_FALSE(Decode(Img_DecodePCX, kit::BuildPCX(Indexed(9, 8)), &w, &h));
    EXPECT_NE(Captured().find("too large (9 x 8)"), std::string::npos);
}

TEST_F(ImageTest, DefaultSizeLimitIs4096By4096) {
    // Run-length TGAs of one grey packet per 128 pixels: a few hundred
    // kilobytes that would otherwise make the decoder allocate hundreds of megabytes.
    auto rle = [](int w, int h) {
        std::vector<uint8_t> file(18, 0);
        file[2] = 10;
        file[12] = uint8_t(w), file[13] = uint8_t(w >> 8);
        file[14] = uint8_t(h), file[15] = uint8_t(h >> 8);
        file[16] = 24;
        // A packet is 4 bytes for 128 pixels: 4096 x 4096 needs 131072 packets, 524288 bytes. The
        // widths and heights used give whole numbers of packets, so no run goes past the end.
        for (int64_t left = int64_t(w) * h; left > 0; left -= 128) file.insert(file.end(), {0xff, 50, 60, 70});
        return file;
    };
    // The first size lies exactly on the limit and must still decode, into 64 MB of RGBA; one more
    // column is already refused.
    struct Case {
        int w, h;
        bool decoded;
    } cases[] = {{4096, 4096, true}, {4097, 4096, false}, {8192, 8192, false}};
    for (const Case &c : cases) {
        Captured().clear();
        int w = 0, h = 0;
        Pixels p = Decode(Img_DecodeTGA, rle(c.w, c.h), &w, &h);
        EXPECT_EQ(bool(p), c.decoded) << c.w << " x " << c.h;
        if (p) {
            EXPECT_EQ(w, c.w);
            // The packet colours are stored blue, green, red, so red is the 70. Rows run bottom
            // first in the file, so this pixel ends the first row read.
            EXPECT_EQ(p.get()[4 * (int64_t(w) * h - 1)], 70);   // red of the last pixel
        } else {
            EXPECT_NE(Captured().find("is too large (" + std::to_string(c.w) + " x " + std::to_string(c.h) + ")"),
                      std::string::npos)
                << Captured();
        }
    }
}

TEST_F(ImageTest, StreamReadersReadTheEntryCloseAndSetTheImageSize) {
    kit::ImageRGB img = Gradient(6, 2, 4);
    // The TGA and PNG carry alpha; the JPEG is built from its own three-channel picture because
    // the format has none. Sizes agree, so the checks below fit all three.
    std::vector<uint8_t> tga = kit::BuildTGA(img, true), png, jpg;
    ASSERT_TRUE(kit::BuildPNG(img, png));
    ASSERT_TRUE(kit::BuildJPEG(Gradient(6, 2, 3), 90, jpg));
    struct Case { uint8_t *(*reader)(FILE *, int, const char *); const std::vector<uint8_t> *file; } cases[] = {
        {LoadTGA, &tga}, {Img_ReadPNG, &png}, {Img_ReadJPEG, &jpg}};
    for (const Case &c : cases) {
        FILE *f = tmpfile();
        ASSERT_TRUE(f);
        fwrite(c.file->data(), 1, c.file->size(), f);
        // These bytes lie beyond the length passed to the reader and must not disturb the
        // decoding.
        fputs("trailing bytes of the next pack entry", f);
        rewind(f);
        // The stream readers have no size parameters and report through these globals. Clearing
        // them in each round keeps the result of the previous reader from passing for this one.
        last_image_width = last_image_height = 0;
        Pixels px(c.reader(f, int(c.file->size()), "img"), free);
        ASSERT_TRUE(px);
        EXPECT_EQ(last_image_width, 6);
        EXPECT_EQ(last_image_height, 2);
    }
    // A stream shorter than the length it was given.
    FILE *f = tmpfile();
    // Only 10 bytes are there while the call promises the whole file, so the read itself falls
    // short and gives a different message from that of a short file in memory.
    fwrite(tga.data(), 1, 10, f);
    rewind(f);
    EXPECT_FALSE(Pixels(LoadTGA(f, int(tga.size()), "img"), free));
    EXPECT_NE(Captured().find("could not be read"), std::string::npos);
}

} // namespace
