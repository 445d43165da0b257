// TGA, PCX, PNG and JPEG: the writers' bytes checked by hand where the format
// is simple (TGA and PCX headers, pixel order, run-length packets, palette
// position), the libraries' formats by their signature and header fields and
// by reading back.
#include "fmt_bytes.h"
#include "kit/draw.h"
#include "kit/image.h"
#include "kit/lit.h"
#include "kit/lmp.h"
#include "kit/palette.h"

#include <gtest/gtest.h>

using namespace fmt_test;

namespace {

// Pixels are stored top row first with channels interleaved, and each byte is x*40 + y*90 + c*17
// cut to eight bits. In a 3x2 image, (2,1) channel 2 is 80 + 90 + 34 = 204; in larger images sums
// wrap, so 600 is stored as 88. The uneven steps make a swapped row, column or channel show up in
// a comparison.
kit::ImageRGB Gradient(int w, int h, int channels) {
    kit::ImageRGB img;
    img.width = w;
    img.height = h;
    img.channels = channels;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < channels; c++) img.pixels.push_back(uint8_t(x * 40 + y * 90 + c * 17));
    return img;
}

TEST(FmtImage, TgaHeaderAndBottomUpPixels) {
    auto img = Gradient(3, 2, 3);
    auto b = kit::BuildTGA(img);
    // Rows have no padding: 18 header bytes and 18 pixel bytes make 36. The assertion must stop
    // the test on a short buffer, because the lines below index into it.
    ASSERT_EQ(b.size(), 18u + 3 * 2 * 3);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 2);
    EXPECT_EQ(U16(b, 12), 3u);
    EXPECT_EQ(U16(b, 14), 2u);
    EXPECT_EQ(b[16], 24);
    EXPECT_EQ(b[17] & 0x20, 0) << "bottom-left origin";
    // The first stored pixel is the bottom-left one, as blue, green, red.
    const uint8_t *bl = img.at(0, 1);
    // Gradient gives this pixel red 90, green 107 and blue 124, so the file must store 124, 107,
    // 90.
    EXPECT_EQ(b[18], bl[2]);
    EXPECT_EQ(b[19], bl[1]);
    EXPECT_EQ(b[20], bl[0]);
    kit::ImageRGB back;
    std::string err;
    ASSERT_TRUE(kit::ReadTGA(b, back, &err)) << err;
    // Equality here needs the reader to undo both the bottom-up row order and the blue-first byte
    // order.
    EXPECT_EQ(back.pixels, img.pixels);
    auto rgba = Gradient(2, 2, 4);
    auto b32 = kit::BuildTGA(rgba);
    EXPECT_EQ(b32[16], 32);
    EXPECT_EQ(b32[17] & 15, 8) << "eight alpha bits";
    // The image from the 24-bit read is reused, so the reader has to replace its old pixels and
    // not append to them.
    ASSERT_TRUE(kit::ReadTGA(b32, back));
    EXPECT_EQ(back.pixels, rgba.pixels);
}

TEST(FmtImage, TgaRunLengthPackets) {
    kit::ImageRGB flat;
    flat.width = 2;
    flat.height = 2;
    flat.pixels = {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30};
    auto b = kit::BuildTGA(flat, true);
    // The run passes the end of the two-pixel row: all four pixels fit in one packet byte and one
    // three-byte colour.
    ASSERT_EQ(b.size(), 18u + 4);
    EXPECT_EQ(b[2], 10);
    // The top bit marks a run and the low seven bits hold its length less one, so 0x80 | 3 means
    // four pixels.
    EXPECT_EQ(b[18], 0x83) << "one run of four";
    EXPECT_EQ(b[19], 30);
    EXPECT_EQ(b[21], 10);
    // A mixed image round-trips, runs crossing row ends included.
    auto img = Gradient(5, 3, 3);
    for (int i = 0; i < 9; i++) img.pixels[size_t(12 + i)] = 7;
    kit::ImageRGB back;
    ASSERT_TRUE(kit::ReadTGA(kit::BuildTGA(img, true), back));
    EXPECT_EQ(back.pixels, img.pixels);
}

TEST(FmtImage, TgaReaderHonoursTopDownAndRefusesBadFiles) {
    std::vector<uint8_t> td = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 24, 0x20, 1, 2, 3, 4, 5, 6};
    kit::ImageRGB out;
    // The file is one pixel wide and two high, and descriptor bit 0x20 says its rows run
    // downwards. Stored bytes 1 2 3 become red 3, green 2, blue 1, and stay in the top row.
    ASSERT_TRUE(kit::ReadTGA(td, out));
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4})) << "first stored row is the top";
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
    } cases[] = {{"colour-mapped", 1, 1}, {"type 1", 2, 1}, {"16 bits", 16, 16}, {"no width", 12, 0}};
    for (const auto &c : cases) {
        // A fresh copy with one changed byte ties each refusal to that one header field.
        auto bad = td;
        bad[c.at] = c.value;
        EXPECT_FALSE(kit::ReadTGA(bad, out)) << c.what;
    }
    // Five of the six pixel bytes are left, and the reader must refuse this instead of returning a
    // partial image.
    std::vector<uint8_t> cut(td.begin(), td.end() - 1);
    EXPECT_FALSE(kit::ReadTGA(cut, out));
    // A run-length packet longer than the pixels left is cut, not overrun.
    std::vector<uint8_t> rle = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 0xFF, 9, 9, 9};
    // Packet byte 0xFF asks for 128 pixels but the image has room for one, so one pixel of three
    // bytes is kept and the read still succeeds.
    ASSERT_TRUE(kit::ReadTGA(rle, out));
    EXPECT_EQ(out.pixels.size(), 3u);
}

TEST(FmtImage, PcxHeaderRunsAndPalette) {
    kit::Image8 img = kit::NewImage("p", 5, 2, 0x30);
    img.pixels[5] = 0xC5; // a value with both top bits set needs a run of one
    auto b = kit::BuildPCX(img);
    EXPECT_EQ(b[0], 10);
    EXPECT_EQ(b[1], 5);
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(b[3], 8);
    EXPECT_EQ(U16(b, 4), 0u);
    EXPECT_EQ(U16(b, 8), 4u) << "maximum x";
    EXPECT_EQ(U16(b, 10), 1u) << "maximum y";
    EXPECT_EQ(b[65], 1) << "planes";
    EXPECT_EQ(U16(b, 66), 6u) << "bytes per line, even";
    // Row 0: five 0x30 and one pad 0 -> C5 30 00; row 1: C1 C5 then C4 30, 00.
    std::vector<uint8_t> rows = {0xC5, 0x30, 0x00, 0xC1, 0xC5, 0xC4, 0x30, 0x00};
    // Counts are written as 0xC0 plus the length, so 0xC5 is a run of five. The same byte as a
    // pixel value would read as a count, hence C1 C5. The pad byte is coded apart from the row's
    // last run.
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), b.begin() + 128));
    // The tail is a marker byte and 256 three-byte colours, 769 bytes, found by counting back from
    // the end of the file.
    ASSERT_EQ(b.size(), 128 + rows.size() + 769);
    EXPECT_EQ(b[b.size() - 769], 0x0C);
    auto pal = kit::PaletteBytes();
    EXPECT_TRUE(std::equal(pal.begin(), pal.end(), b.end() - 768));
    kit::ImageRGB back;
    std::string err;
    ASSERT_TRUE(kit::ReadPCX(b, back, &err)) << err;
    // The reader returns colours, not indices: pixel 5 begins row 1, and its index 0xC5 picks the
    // red byte at 591 in the palette.
    EXPECT_EQ(back.at(0, 1)[0], pal[3 * 0xC5]);
}

TEST(FmtImage, PngAndJpegRoundTrip) {
    for (int channels : {1, 3, 4}) {
        auto img = Gradient(7, 5, channels);
        std::vector<uint8_t> png;
        std::string err;
        ASSERT_TRUE(kit::BuildPNG(img, png, &err)) << err;
        EXPECT_EQ(png[0], 0x89);
        EXPECT_EQ(Str(png, 1, 3), "PNG");
        EXPECT_EQ(Str(png, 12, 4), "IHDR");
        // After the 8-byte signature come a 4-byte chunk length and the chunk type at 12, so width
        // fills bytes 16 to 19 and height 20 to 23. Small sizes show in the last byte of each.
        EXPECT_EQ(png[19], 7) << "width, big-endian";
        EXPECT_EQ(png[23], 5);
        EXPECT_EQ(png[24], 8) << "bit depth";
        kit::ImageRGB back;
        ASSERT_TRUE(kit::ReadPNG(png, back, &err)) << err;
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.pixels, img.pixels);
    }
    kit::ImageRGB flat;
    flat.width = 16;
    flat.height = 16;
    flat.pixels.assign(16 * 16 * 3, 0);
    for (size_t i = 0; i < flat.pixels.size(); i += 3) flat.pixels[i] = 200;
    std::vector<uint8_t> jpg;
    ASSERT_TRUE(kit::BuildJPEG(flat, 95, jpg));
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
    kit::ImageRGB back;
    ASSERT_TRUE(kit::ReadJPEG(jpg, back));
    // JPEG is lossy, so the centre pixel of this plain red square is compared within 4 levels and
    // not for equality.
    EXPECT_NEAR(back.at(8, 8)[0], 200, 4);
    EXPECT_NEAR(back.at(8, 8)[1], 0, 4);
}

TEST(FmtImage, DamagedPngAndJpegFailCleanly) {
    auto img = Gradient(9, 9, 3);
    std::vector<uint8_t> png, jpg;
    ASSERT_TRUE(kit::BuildPNG(img, png));
    ASSERT_TRUE(kit::BuildJPEG(img, 80, jpg));
    kit::ImageRGB out;
    std::string err;
    // Eight bytes leave just the signature, twenty end inside the header chunk, and the last cut
    // drops one byte of the closing chunk. A file that lacks only its end must be refused too.
    for (size_t n : {size_t(8), size_t(20), png.size() / 2, png.size() - 1}) {
        std::vector<uint8_t> cut(png.begin(), png.begin() + n);
        EXPECT_FALSE(kit::ReadPNG(cut, out, &err)) << "PNG cut at " << n;
    }
    auto flipped = png;
    flipped[40] ^= 0xFF; // breaks the image data's checksum
    EXPECT_FALSE(kit::ReadPNG(flipped, out));
    std::vector<uint8_t> cut(jpg.begin(), jpg.begin() + 30);
    EXPECT_FALSE(kit::ReadJPEG(cut, out, &err));
    EXPECT_FALSE(err.empty());
}

TEST(FmtImage, ScreenshotReadsBackAsRgb) {
    std::string dir = kit::MakeTempDir("kitshot");
    auto img = Gradient(4, 3, 4);
    // The test makes no shots directory, so WriteImage has to create it.
    ASSERT_TRUE(kit::WriteImage(dir + "/shots/a.png", img));
    ASSERT_TRUE(kit::WriteImage(dir + "/shots/a.tga", Gradient(4, 3, 3)));
    kit::ImageRGB a, b;
    ASSERT_TRUE(kit::ReadScreenshot(dir + "/shots/a.png", a));
    ASSERT_TRUE(kit::ReadScreenshot(dir + "/shots/a.tga", b));
    EXPECT_EQ(a.channels, 3);
    // Gradient's colour bytes do not depend on the channel count, so the four-channel image equals
    // the three-channel one once its alpha is dropped.
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_FALSE(kit::WriteImage(dir + "/a.bmp", img));
    kit::RemoveTree(dir);
}

TEST(FmtImage, LmpAndLit) {
    kit::Image8 pic = kit::NewImage("p", 3, 2, 4);
    auto b = kit::BuildLmp(pic);
    ASSERT_EQ(b.size(), 8u + 6);
    EXPECT_EQ(U32(b, 0), 3u);
    EXPECT_EQ(U32(b, 4), 2u);
    EXPECT_EQ(b[8], 4);
    kit::Image8 back;
    ASSERT_TRUE(kit::ReadLmp(b, back));
    b.push_back(0);
    EXPECT_FALSE(kit::ReadLmp(b, back)) << "size must match the header";

    // Each light sample becomes three bytes, scaled by the tint. The middle sample is 255, so
    // bytes 3 to 5 are the tint itself.
    auto rgb = kit::TintLighting({0, 255, 128}, 255, 128, 0);
    ASSERT_EQ(rgb.size(), 9u);
    EXPECT_EQ(rgb[3], 255);
    EXPECT_EQ(rgb[4], 128);
    EXPECT_EQ(rgb[5], 0);
    auto lit = kit::BuildLit(rgb);
    EXPECT_EQ(Str(lit, 0, 4), "ZLIT");
    EXPECT_EQ(U32(lit, 4), 1u);
    EXPECT_EQ(lit.size(), 8u + 9u);
    std::vector<uint8_t> out;
    ASSERT_TRUE(kit::ReadLit(lit, out));
    EXPECT_EQ(out, rgb);
    lit[4] = 2;
    EXPECT_FALSE(kit::ReadLit(lit, out));
}

} // namespace
