// The kit's generated 256-colour palette ("gfx/palette.lmp") and the 64-level
// colour map built from it ("gfx/colormap.lmp"). Every 8-bit picture, skin and
// texture the kit writes is indexed into this palette.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kit {

// Layout: 16 ramps of 16 colours. Ramps 0-7 run dark to light, ramps 8-13 light
// to dark (the player-colour translation reverses ramps from 128 on). Indices
// 224-254 are fullbright (drawn unlit); 255 is the transparent index of the
// engine's RGBA palette and is never chosen by the colour matcher.
constexpr int kPaletteColours = 256;
constexpr int kFullbrightFirst = 224;
constexpr int kTransparentIndex = 255;
constexpr int kColormapLevels = 64;
constexpr int kColormapIdentityRow = 32;
constexpr int kColormapSize = kColormapLevels * 256;

// Ramp starts, by colour name, for pictures and textures drawn by the kit.
enum Ramp : int {
    kGrey = 0, kBrown = 16, kSteel = 32, kGreen = 48, kRed = 64, kRust = 80,
    kGold = 96, kSkin = 112, kPurple = 128, kPink = 144, kTan = 160, kOlive = 176,
    kYellow = 192, kBlue = 208, kFire = 224, kGlow = 240,
};

struct Palette {
    std::array<uint8_t, 768> rgb{};
    uint8_t r(int i) const { return rgb[3 * (i & 255)]; }
    uint8_t g(int i) const { return rgb[3 * (i & 255) + 1]; }
    uint8_t b(int i) const { return rgb[3 * (i & 255) + 2]; }
};

// The kit's own palette (built once, deterministic).
const Palette &BasePalette();

// The 768 bytes of "gfx/palette.lmp".
std::vector<uint8_t> PaletteBytes(const Palette &pal = BasePalette());

// A colour on ramp `ramp` (a multiple of 16) at `shade` 0..15, 15 the lightest,
// whichever direction the ramp runs in.
int RampColour(int ramp, int shade);

// The palette index nearest to (r, g, b) in the range [first, last] (inclusive);
// the transparent index is skipped unless it is the only candidate.
int NearestColour(const Palette &pal, int r, int g, int b, int first = 0, int last = kFullbrightFirst - 1);

// "gfx/colormap.lmp": 64 rows of 256 indices. Row k maps every colour to its
// look at light factor (64 - k) / 32: row 0 twice as bright, row 32 unchanged,
// row 63 nearly black. Fullbright colours and index 255 map to themselves in
// every row.
std::vector<uint8_t> MakeColormap(const Palette &pal = BasePalette());

} // namespace kit
