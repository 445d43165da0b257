// Builds the kit's palette from 16 ramp colours and derives the colour map
// from it by nearest-colour matching, so both files always agree.
#include "kit/palette.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

struct RampDef {
    uint8_t r, g, b;
    bool light_first; // stored light to dark
};

// The lightest colour of each ramp; shades run down towards black.
constexpr RampDef kRamps[14] = {
    {235, 235, 235, false}, // grey
    {176, 124, 72, false},  // brown
    {150, 162, 194, false}, // steel
    {100, 204, 80, false},  // green
    {232, 62, 50, false},   // red
    {222, 132, 62, false},  // rust
    {250, 212, 92, false},  // gold
    {242, 182, 142, false}, // skin
    {192, 112, 222, true},  // purple
    {242, 132, 192, true},  // pink
    {222, 192, 142, true},  // tan
    {172, 172, 92, true},   // olive
    {255, 242, 112, true},  // yellow
    {92, 132, 255, true},   // blue
};

Palette Build() {
    Palette p;
    auto put = [&](int i, double r, double g, double b) {
        p.rgb[3 * i] = uint8_t(std::clamp(std::lround(r), 0L, 255L));
        p.rgb[3 * i + 1] = uint8_t(std::clamp(std::lround(g), 0L, 255L));
        p.rgb[3 * i + 2] = uint8_t(std::clamp(std::lround(b), 0L, 255L));
    };
    for (int ramp = 0; ramp < 14; ramp++) {
        const RampDef &d = kRamps[ramp];
        for (int shade = 0; shade < 16; shade++) {
            // Grey reaches true black so index 0 is black; colour ramps keep a
            // little of their hue at the dark end so they stay distinguishable.
            double f = ramp == 0 ? shade / 15.0 : 0.08 + 0.92 * shade / 15.0;
            int slot = d.light_first ? 15 - shade : shade;
            put(ramp * 16 + slot, d.r * f, d.g * f, d.b * f);
        }
    }
    // Fullbright fire: dark red through orange to yellow-white.
    for (int s = 0; s < 16; s++) {
        double t = s / 15.0;
        put(kFire + s, 140 + 115 * t, 20 + 220 * t * t, 10 + 150 * t * t * t);
    }
    // Fullbright glows: a blue ramp, then red to yellow, then white.
    for (int s = 0; s < 8; s++) {
        double t = s / 7.0;
        put(kGlow + s, 60 + 140 * t, 90 + 150 * t, 200 + 55 * t);
    }
    for (int s = 0; s < 5; s++) {
        double t = s / 4.0;
        put(kGlow + 8 + s, 255, 60 + 180 * t, 40 + 60 * t);
    }
    put(253, 255, 255, 230);
    put(254, 255, 255, 255);
    // The transparent index gets a colour that stands out wherever a tool
    // shows it opaque by mistake.
    put(255, 255, 0, 255);
    return p;
}

} // namespace

const Palette &BasePalette() {
    static const Palette pal = Build();
    return pal;
}

std::vector<uint8_t> PaletteBytes(const Palette &pal) {
    return std::vector<uint8_t>(pal.rgb.begin(), pal.rgb.end());
}

int RampColour(int ramp, int shade) {
    ramp &= 0xF0;
    shade = std::clamp(shade, 0, 15);
    if (ramp >= kFullbrightFirst) {
        int i = ramp + shade;
        return i >= kTransparentIndex ? kTransparentIndex - 1 : i;
    }
    bool light_first = kRamps[ramp / 16].light_first;
    return ramp + (light_first ? 15 - shade : shade);
}

int NearestColour(const Palette &pal, int r, int g, int b, int first, int last) {
    first = std::clamp(first, 0, 255);
    last = std::clamp(last, first, 255);
    int best = first;
    long best_d = -1;
    for (int i = first; i <= last; i++) {
        if (i == kTransparentIndex && !(first == last)) continue;
        long dr = r - pal.r(i), dg = g - pal.g(i), db = b - pal.b(i);
        // Weighted by the eye's sensitivity so greens and greys match well.
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

std::vector<uint8_t> MakeColormap(const Palette &pal) {
    std::vector<uint8_t> map(kColormapSize);
    for (int row = 0; row < kColormapLevels; row++) {
        double f = (64 - row) / 32.0;
        for (int i = 0; i < 256; i++) {
            uint8_t out;
            if (i >= kFullbrightFirst || row == kColormapIdentityRow)
                out = uint8_t(i);
            else
                out = uint8_t(NearestColour(pal, int(pal.r(i) * f), int(pal.g(i) * f), int(pal.b(i) * f)));
            map[row * 256 + i] = out;
        }
    }
    return map;
}

} // namespace kit
