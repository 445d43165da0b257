// The generated palette and colour map: layout rules the engine relies on
// (black at 0, ramp directions for player colours, fullbright top range,
// colour map rows by light level).
#include "kit/palette.h"

#include <gtest/gtest.h>

namespace {

int Luma(const std::vector<uint8_t> &pal, int i) { return 3 * pal[3 * i] + 4 * pal[3 * i + 1] + 2 * pal[3 * i + 2]; }

TEST(FmtPalette, LayoutAndRampDirections) {
    auto pal = kit::PaletteBytes();
    ASSERT_EQ(pal.size(), 768u);
    EXPECT_EQ(pal[0] + pal[1] + pal[2], 0) << "index 0 is black";
    for (int ramp = 0; ramp < 14; ramp++) {
        int first = Luma(pal, ramp * 16), last = Luma(pal, ramp * 16 + 15);
        if (ramp < 8)
            EXPECT_LT(first, last) << "ramp " << ramp << " runs dark to light";
        else
            EXPECT_GT(first, last) << "ramp " << ramp << " runs light to dark";
    }
    // RampColour hides the direction: shade 15 is always the lightest.
    for (int ramp : {kit::kBrown, kit::kGold, kit::kPurple, kit::kBlue})
        EXPECT_GT(Luma(pal, kit::RampColour(ramp, 15)), Luma(pal, kit::RampColour(ramp, 0)));
}

TEST(FmtPalette, MatcherKeepsOutOfFullbrightAndTransparent) {
    const auto &p = kit::BasePalette();
    // The fire colours are matched only when the fullbright range is asked for.
    int fire = kit::kFire + 12;
    int plain = kit::NearestColour(p, p.r(fire), p.g(fire), p.b(fire));
    EXPECT_LT(plain, kit::kFullbrightFirst);
    EXPECT_EQ(kit::NearestColour(p, p.r(fire), p.g(fire), p.b(fire), 224, 254), fire);
    // Index 255's own colour never matches 255.
    EXPECT_NE(kit::NearestColour(p, p.r(255), p.g(255), p.b(255), 0, 255), 255);
    for (int i : {0, 17, 100, 200})
        EXPECT_EQ(kit::NearestColour(p, p.r(i), p.g(i), p.b(i)), i) << "exact colours match themselves";
}

TEST(FmtPalette, ColormapRowsByLightLevel) {
    auto map = kit::MakeColormap();
    auto pal = kit::PaletteBytes();
    ASSERT_EQ(map.size(), 64u * 256u);
    for (int i = 0; i < 256; i++) EXPECT_EQ(map[32 * 256 + i], i) << "row 32 is unchanged light";
    for (int row = 0; row < 64; row++)
        for (int i = 224; i < 256; i++) ASSERT_EQ(map[row * 256 + i], i) << "fullbright " << i << " row " << row;
    // A mid grey gets darker row by row, brighter than itself at row 0.
    int grey = 8;
    EXPECT_GT(Luma(pal, map[grey]), Luma(pal, grey));
    for (int row = 8; row < 64; row += 8)
        EXPECT_LE(Luma(pal, map[row * 256 + grey]), Luma(pal, map[(row - 8) * 256 + grey]));
    EXPECT_LT(Luma(pal, map[63 * 256 + grey]), Luma(pal, grey) / 4);
    for (int row = 0; row < 64; row++)
        for (int i = 0; i < 224; i++) ASSERT_LT(map[row * 256 + i], 224) << "lit colours never become fullbright";
}

} // namespace
