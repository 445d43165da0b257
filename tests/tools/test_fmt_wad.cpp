// WAD2/WAD3 archives, miptex records and procedural textures, read back by
// hand from the byte layout (header 12 bytes, 32-byte directory entries,
// 40-byte miptex header, palette after the four levels).
#include "fmt_bytes.h"
#include "kit/wad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace fmt_test;

namespace {

// Makes a w by h image with one palette index in every pixel. The size_t cast makes the product a
// size_t, as assign expects.
kit::Image8 Filled(const std::string &name, int w, int h, uint8_t c) {
    kit::Image8 img;
    img.name = name;
    img.width = w;
    img.height = h;
    img.pixels.assign(size_t(w) * h, c);
    return img;
}

// Checks the archive's bytes first and then passes the same bytes to ReadWad, so a mistake shared
// by the kit's writer and reader would still show up.
TEST(FmtWad, Wad2HeaderDirectoryAndPicture) {
    kit::Image8 pic = Filled("num_0", 3, 2, 7);
    pic.pixels[5] = 9;
    std::vector<kit::WadLump> lumps = {kit::PictureLump(pic), {"sixteen_chars_xx", kit::kLumpRaw, {1, 2, 3}}};
    std::string err;
    auto w = kit::BuildWad(lumps, "WAD2", &err);
    ASSERT_FALSE(w.empty()) << err;
    EXPECT_EQ(Str(w, 0, 4), "WAD2");
    EXPECT_EQ(U32(w, 4), 2u);
    uint32_t dir = U32(w, 8);
    // The directory closes the file: two entries of 32 bytes make the 64. This has to be an
    // ASSERT, because the reads below index from dir.
    ASSERT_EQ(dir + 64, w.size());
    // First entry: the picture, 8 + 6 bytes.
    uint32_t pos0 = U32(w, dir);
    // Both size fields of the entry hold 14, since the lump is stored uncompressed. The lump
    // itself starts with width 3 and height 2, each four bytes, and the six pixels follow.
    for (At32 c : {At32{dir + 4, 14}, At32{dir + 8, 14}, At32{pos0, 3}, At32{pos0 + 4, 2}})
        EXPECT_EQ(U32(w, c.offset), c.value) << "offset " << c.offset;
    EXPECT_EQ(w[dir + 12], 'B');
    // The byte after the type is the compression field; 0 goes with the two equal sizes above.
    EXPECT_EQ(w[dir + 13], 0);
    EXPECT_EQ(Str(w, dir + 16, 16), "num_0");
    EXPECT_EQ(w[pos0 + 8], 7);
    // Pixel 5 is column 2 of row 1 (1 * 3 + 2), so finding 9 here shows that rows follow each
    // other with no padding between them.
    EXPECT_EQ(w[pos0 + 8 + 5], 9);
    // Second entry: a 16-character name fills its field without a NUL.
    EXPECT_EQ(Str(w, dir + 32 + 16, 16), "sixteen_chars_xx");
    // The entry states the real length, 3, and leaves out any alignment padding.
    EXPECT_EQ(U32(w, dir + 32 + 4), 3u);
    // The 14 bytes of the picture do not fill whole groups of four, so two aligned lumps in a row
    // need padding between them.
    EXPECT_EQ(U32(w, dir + 32) % 4, 0u) << "lump data is 4-aligned";

    kit::WadListing list;
    ASSERT_TRUE(kit::ReadWad(w, list, &err)) << err;
    ASSERT_EQ(list.entries.size(), 2u);
    // With no NUL in the field, the reader has to stop at 16 characters by itself; running on
    // would pull bytes of whatever follows into the name.
    EXPECT_EQ(list.entries[1].name, "sixteen_chars_xx");
}

// The builders report failure by returning an empty vector and putting the reason in err. Each
// call here breaks one rule, so an empty result can be traced to that rule.
TEST(FmtWad, RefusesBadNamesAndSizes) {
    std::string err;
    EXPECT_TRUE(kit::BuildWad({{"seventeen_chars_x", kit::kLumpRaw, {1}}}, "WAD2", &err).empty());
    EXPECT_NE(err.find("16"), std::string::npos);
    EXPECT_TRUE(kit::BuildWad({{"a", kit::kLumpRaw, {1}}}, "WAD9", &err).empty());
    // The height of 16 is allowed and the width of 24 is not, so a single bad dimension is enough
    // for a refusal.
    EXPECT_TRUE(kit::BuildMiptex(Filled("odd", 24, 16, 1), kit::BasePalette(), false, &err).empty());
    EXPECT_NE(err.find("multiples of 16"), std::string::npos);
    // This name has exactly 16 characters. A directory entry takes that length, as the test above
    // shows, but a miptex name must leave room for its NUL and so ends at 15.
    EXPECT_TRUE(kit::BuildMiptex(Filled("name_of_16_chars", 16, 16, 1), kit::BasePalette(), false, &err).empty());
}

// Builds the same 32x16 texture without and with its own palette. The first 40 + 680 bytes follow
// the same layout in both; the palette block is added behind them.
TEST(FmtWad, MiptexOffsetsLevelsAndPalette) {
    const int w = 32, h = 16;
    kit::Image8 img = Filled("brick1", w, h, uint8_t(kit::RampColour(kit::kRust, 8)));
    for (int own : {0, 1}) {
        auto m = kit::BuildMiptex(img, kit::BasePalette(), own != 0);
        uint32_t n = w * h;
        // Each level has a quarter of the pixels of the one before, so the sum is n * (1 + 1/4 +
        // 1/16 + 1/64) = n * 85/64. Here that is 512 + 128 + 32 + 8 = 680, with no remainder
        // because n is a multiple of 64.
        uint32_t levels = n * 85 / 64;
        // The palette block is a two-byte colour count, 768 bytes of colours and two closing
        // bytes: 720 bytes without it, 1492 with it.
        ASSERT_EQ(m.size(), 40 + levels + (own ? 2 + 768 + 2 : 0));
        EXPECT_EQ(Str(m, 0, 16), "brick1");
        // With n = 512 the four level offsets are 40, 552, 680 and 712, counted from the start of
        // the miptex.
        for (At32 c : {At32{16, w}, At32{20, h}, At32{24, 40}, At32{28, 40 + n}, At32{32, 40 + n + n / 4},
                       At32{36, 40 + n + n / 4 + n / 16}})
            EXPECT_EQ(U32(m, c.offset), c.value) << "offset " << c.offset;
        // A one-colour image keeps that colour at every level.
        for (uint32_t i = 40; i < 40 + levels; i++) ASSERT_EQ(m[i], img.pixels[0]) << "byte " << i;
        if (own) {
            size_t pal = 40 + levels + 2; // the engine's rule: offset0 + w*h*85/64 + 2
            // The count sits right after the last level, at byte 720, which puts the first colour
            // at 722.
            EXPECT_EQ(U16(m, 40 + levels), 256u);
            auto bytes = kit::PaletteBytes();
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), m.begin() + pal));
        }
    }
}

// Two properties of the mip filter: it averages colours rather than index numbers, and it treats
// index 255 in a "{" texture as a hole and not as a colour to blend.
TEST(FmtWad, BoxFilterAveragesThroughPaletteAndKeepsHoles) {
    const auto &p = kit::BasePalette();
    // A 2x2 checker of black and white filters to a mid grey at level 1.
    kit::Image8 img = Filled("chk", 16, 16, 0);
    int white = kit::RampColour(kit::kGrey, 15);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            if ((x + y) & 1) img.pixels[y * 16 + x] = uint8_t(white);
    // Level 1 halves both sides, so 16x16 gives 8x8 = 64 pixels, each made from a 2x2 block
    // holding two black and two white pixels.
    auto l1 = kit::MipLevel(img, 1);
    ASSERT_EQ(l1.size(), 64u);
    int c = l1[0];
    // The result has to be an entry of the palette, which need not contain the exact average; the
    // 12 allows for the distance to the entry chosen.
    EXPECT_NEAR(p.r(c), p.r(white) / 2, 12);
    // Every 2x2 block of the checker has the same mix, so a second value in the output would mean
    // that the blocks are sampled out of step.
    EXPECT_EQ(std::set<uint8_t>(l1.begin(), l1.end()).size(), 1u);
    // Transparent holes over the left half stay holes at every level.
    kit::Image8 holes = Filled("{fence", 16, 16, 40);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 8; x++) holes.pixels[y * 16 + x] = 255;
    for (int level = 1; level <= 3; level++) {
        auto l = kit::MipLevel(holes, level);
        // The level is 8, 4 and then 2 pixels wide. The edge of the holes at x = 8 moves to 4, 2
        // and 1, so it falls between two pixels each time and no block mixes hole and colour.
        int lw = 16 >> level;
        EXPECT_EQ(l[0], 255) << "level " << level;
        EXPECT_EQ(l[lw - 1], 40) << "level " << level;
    }
}

// Follows a generated texture through TextureLump and BuildWad, finds it by way of the directory,
// and then compares it with what ReadMiptex returns.
TEST(FmtWad, Wad3TextureEntryReadsBack) {
    auto tex = kit::MakeTexture("{grate", 64, 32, kit::TextureStyle::Checker);
    auto wad = kit::BuildWad({kit::TextureLump(tex)}, "WAD3");
    EXPECT_EQ(Str(wad, 0, 4), "WAD3");
    uint32_t dir = U32(wad, 8);
    uint32_t pos = U32(wad, dir);
    EXPECT_EQ(Str(wad, dir + 16, 16), "{grate");
    // The lump is copied out because the offsets in a miptex count from its own start, not from
    // the start of the archive.
    std::vector<uint8_t> lump(wad.begin() + pos, wad.begin() + pos + U32(wad, dir + 4));
    EXPECT_EQ(U32(lump, 16), 64u);
    EXPECT_EQ(U32(lump, 20), 32u);
    uint32_t off0 = U32(lump, 24);
    // The levels take 64 * 32 * 85 / 64 = 2720 bytes, so the palette starts 2722 bytes after the
    // first level.
    size_t pal = off0 + 64 * 32 * 85 / 64 + 2;
    ASSERT_LE(pal + 768, lump.size());
    // Green of the last colour is byte 3 * 255 + 1 = 766 of 768. A palette shifted or cut short
    // would show here first.
    EXPECT_EQ(lump[pal + 3 * 255 + 1], kit::BasePalette().g(255));
    kit::MiptexInfo info;
    std::string err;
    ASSERT_TRUE(kit::ReadMiptex(lump.data(), lump.size(), info, &err)) << err;
    EXPECT_EQ(info.pixels, tex.pixels);
}

// Starts from a valid archive and overwrites one 32-bit field per case, so that each refusal has a
// single cause.
TEST(FmtWad, ReaderRefusesDamagedArchives) {
    auto good = kit::BuildWad({{"a", kit::kLumpRaw, {1, 2, 3, 4}}}, "WAD2");
    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"directory past the end", 8, 0xFFFFFF00u},
        {"huge lump count", 4, 0x40000000u},
        {"lump past the end", 12 + 4 + 4, 1000},
    };
    for (const auto &c : cases) {
        auto bad = good;
        // Writes the value low byte first, the byte order of the format.
        for (int i = 0; i < 4; i++) bad[c.at + i] = uint8_t(c.value >> (8 * i));
        kit::WadListing l;
        EXPECT_FALSE(kit::ReadWad(bad, l)) << c.what;
    }
    // Three bytes are less than the 12-byte header, so the reader must check the length before it
    // reads any field.
    std::vector<uint8_t> tiny = {'W', 'A', 'D'};
    kit::WadListing l;
    EXPECT_FALSE(kit::ReadWad(tiny, l));
}

TEST(FmtWad, ProceduralTexturesAreDeterministicAndPlain) {
    for (auto style : {kit::TextureStyle::Bricks, kit::TextureStyle::Checker, kit::TextureStyle::Noise,
                       kit::TextureStyle::Stripes, kit::TextureStyle::Solid, kit::TextureStyle::Sky,
                       kit::TextureStyle::Water}) {
        SCOPED_TRACE(kit::TextureStyleName(style));
        auto a = kit::MakeTexture("t", 50, 20, style);
        auto b = kit::MakeTexture("t", 50, 20, style);
        // The sizes asked for, 50 and 20, are not multiples of 16, which a miptex needs; the
        // generator rounds them up to 64 and 32.
        EXPECT_EQ(a.width, 64);
        EXPECT_EQ(a.height, 32);
        EXPECT_EQ(a.pixels, b.pixels);
        std::set<uint8_t> used(a.pixels.begin(), a.pixels.end());
        EXPECT_EQ(used.count(255), 0u) << "no transparent pixels";
        // The set is sorted, so its last element is the highest index used. One comparison
        // therefore covers all pixels.
        EXPECT_LT(*used.rbegin(), 224) << "no fullbright pixels";
        if (style != kit::TextureStyle::Solid) {
            EXPECT_GT(used.size(), 1u);
        }
        kit::TextureStyle parsed;
        // Name and parser must be inverses of each other. The ASSERT stops the test before parsed
        // is read without having been set.
        ASSERT_TRUE(kit::ParseTextureStyle(kit::TextureStyleName(style), parsed));
        EXPECT_EQ(parsed, style);
    }
    // The sky's cloud layer (left half) has clear index-0 pixels; the right half none.
    auto sky = kit::MakeTexture("sky1", 256, 128, kit::TextureStyle::Sky);
    // Counts index 0 separately on each side of x = 128, the middle of the 256-pixel sky.
    int left0 = 0, right0 = 0;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 256; x++)
            if (sky.pixels[y * 256 + x] == 0) {
                (x < 128 ? left0 : right0)++;
            }
    EXPECT_GT(left0, 0);
    EXPECT_EQ(right0, 0);
    EXPECT_EQ(kit::MakeTexture("s", 16, 16, kit::TextureStyle::Solid, 77).pixels[0], 77);
    // Transparent ("{") textures get holes, and keep them down the mip levels.
    for (auto style : {kit::TextureStyle::Bricks, kit::TextureStyle::Checker, kit::TextureStyle::Noise}) {
        auto t = kit::MakeTexture("{fence", 32, 32, style);
        // The count must lie strictly between none and all: a "{" texture with no holes or nothing
        // but holes fails.
        size_t holes = std::count(t.pixels.begin(), t.pixels.end(), 255);
        EXPECT_GT(holes, 0u) << kit::TextureStyleName(style);
        EXPECT_LT(holes, t.pixels.size()) << kit::TextureStyleName(style);
    }
    // Pixel 0 of level 1 comes from the 2x2 block in the top left corner, so that corner of the
    // grate has to be a hole.
    auto grate = kit::MipLevel(kit::MakeTexture("{grate", 32, 32, kit::TextureStyle::Checker), 1);
    EXPECT_EQ(grate[0], 255);
}

} // namespace
