// The catalogue's weather and liquid effects: rain and snow in a box, rain
// drops, fog puffs, the mists over liquids and in the sky, surface flames of
// lava, sky snow and rain, and single bubbles in water.
#include "render/r_fx_local.h"

#include <cmath>

using namespace fx;

namespace {

// A point of the top face of the box between two corners.
void TopPoint(const float *a, const float *b, float *out) {
    // The corners may come in either order. With (100, 0, 0) and (0, 50, 200), x falls in 0 to
    // 100, y in 0 to 50, and z is 200.
    for (int k = 0; k < 2; k++) {
        float lo = std::fmin(a[k], b[k]), hi = std::fmax(a[k], b[k]);
        out[k] = lo + Unit() * (hi - lo);
    }
    out[2] = std::fmax(a[2], b[2]);
}

// Common body of the rain and snow boxes. `fall` is a downward speed given as a positive number; a
// count of 0 or less spawns nothing. Texture kind 1 is snow, 2 is smoke and other values the plain
// dot.
void BoxDrifters(const float *a, const float *b, int count, int texture_kind, float size, int r, int g, int bl,
                 float fall, bool additive) {
    for (int i = 0; i < count; i++) {
        float at[3];
        TopPoint(a, b, at);
        int tex = texture_kind == 1 ? R_RandomSnowTexture() : texture_kind == 2 ? R_RandomSmokeTexture()
                                                                                : particle_tex[PT_PARTICLE];
        // Lives are spread over 10 to 30 so that a batch spawned together does not end together.
        // Drift changes only x and y, so it leaves the fall speed set below alone.
        particle *p = New(tex, at, size, 200, RandReal(10, 30), PK_DRIFTER, r, g, bl, additive);
        if (!p) return;
        p->velocity[2] = -fall;
    }
}

} // namespace

void R_FxRainBox(const float *a, const float *b, int count) { BoxDrifters(a, b, count, 0, 1, 255, 255, 255, 50, true); }
void R_FxSnowBox(const float *a, const float *b, int count) { BoxDrifters(a, b, count, 1, 2, 255, 255, 255, 25, true); }
void R_FxSnowBoxSoft(const float *a, const float *b, int count) {
    BoxDrifters(a, b, count, 2, 3, 227, 151, 79, 20, true);
}
void R_FxSnowBoxLight(const float *a, const float *b, int count) {
    BoxDrifters(a, b, count, 1, 2, 200, 200, 200, 25, true);
}
// Black must use normal blending: added to the picture, it would leave no mark.
void R_FxRainBoxDark(const float *a, const float *b, int count) { BoxDrifters(a, b, count, 0, 1, 0, 0, 0, 200, false); }

// Drops start anywhere in the box, not just on its top face. As PK_RAINDROP they fall straight,
// and PlaceRules makes a splash where they meet a wall or floor.
void R_FxRainDrops(const float *a, const float *b, int count) {
    for (int i = 0; i < count; i++) {
        float at[3];
        for (int k = 0; k < 3; k++) {
            float lo = std::fmin(a[k], b[k]), hi = std::fmax(a[k], b[k]);
            at[k] = lo + Unit() * (hi - lo);
        }
        particle *p = New(particle_tex[PT_PARTICLE], at, 1, 200, 10, PK_RAINDROP, 255, 255, 255, true);
        if (!p) return;
        p->stretch[2] = 100 / 1.5f;   // the quad spans 1.5 × size: this one stands 100 units high
        // KindRules adds 10 to the downward speed at each update, so this becomes -410, then -420.
        p->velocity[2] = -400;
    }
}

namespace {

// Sixteen puffs per call, -16 to 15 units off in x and y and 0 to 15 above the origin, rising at 4
// to 16 units a second.
void Fog(const float *origin, float size, int kind, float life) {
    for (int i = 0; i < 16; i++) {
        float off[3] = {static_cast<float>(RandTo(31) - 16), static_cast<float>(RandTo(31) - 16),
                        static_cast<float>(RandTo(15))};
        particle *p = NewOffset(particle_tex[PT_SMOKE3], origin, off, size, 60, life, kind, 160, 160, 160, false);
        if (!p) return;
        // Fog that meets a surface spreads along it instead of being removed.
        p->bounce = 1;
        p->velocity[0] = static_cast<float>(RandTo(7) - 4);
        p->velocity[1] = static_cast<float>(RandTo(7) - 4);
        p->velocity[2] = static_cast<float>(RandRange(4, 16));
    }
}

// A slowly brightening smoke over (or under) a surface point.
void Mist(const float *point, const float *offset, int r, int g, int b) {
    // Starts at alpha 1. The PK_GLOWIN rule adds 2 alpha and 4 size a second, then in the last 3
    // seconds of life turns it to PK_FADING at random. No other field is set, so an empty pool
    // needs no test.
    NewOffset(R_RandomSmokeTexture(), point, offset, 20, 1, 8, PK_GLOWIN, r, g, b, true);
}

} // namespace

// Kind 0x100 matches two bit tests in KindRules and loses at least 128 + 256 = 384 alpha a second,
// so these puffs thin out long before their life of 35.
void R_FxFogPuffsLight(const float *origin) { Fog(origin, 6, 0x100, 35); }
// Kind 1 loses at least 256 alpha a second and grows by 16, so an alpha of 60 lasts under a
// quarter of a second.
void R_FxFogPuffs(const float *origin) { Fog(origin, 45, 1, 120); }

// One unit above the point; the white and pale mists below use -1 and lie under it.
void R_FxMistGrey(const float *point) {
    float off[3] = {static_cast<float>(RandRange(-127, 128)), static_cast<float>(RandRange(-127, 128)), 1};
    Mist(point, off, 64, 64, 64);
}

void R_FxMistWarm(const float *point) {
    float off[3] = {static_cast<float>(RandRange(-127, 128)), static_cast<float>(RandRange(-127, 128)), 1};
    Mist(point, off, 250, 100, 100);
}

void R_FxMistWhite(const float *point) {
    // One coin serves both axes, so a mist is either close in x and y (-15 to 48) or spread in
    // both (-63 to 64).
    bool near = Coin();
    float off[3] = {static_cast<float>(near ? RandRange(-15, 48) : RandRange(-63, 64)),
                    static_cast<float>(near ? RandRange(-15, 48) : RandRange(-63, 64)), -1};
    Mist(point, off, 255, 255, 255);
}

// A spread of 0 puts the mist straight below the point.
void R_FxMistPale(const float *point, int spread) {
    float off[3] = {static_cast<float>(RandRange(-spread, spread)), static_cast<float>(RandRange(-spread, spread)), -1};
    Mist(point, off, 255, 255, 255);
}

// `tint` holds three colour values. A range of 0 or less gives an alpha of 1.
void R_FxMistTinted(const float *point, const int *tint, int range) {
    particle *p = New(R_RandomSmokeTexture(), point, 1, static_cast<float>(1 + RandTo(range)), 10, PK_GLOWINSLOW,
                      tint[0], tint[1], tint[2], true);
    if (!p) return;
    // With a size of 1 the stretch sets the extent along world x and y: 8 to 260 gives factors of
    // 12 to 390 units after the 1.5 of the quad.
    p->stretch[0] = static_cast<float>(RandRange(8, 260));
    p->stretch[1] = static_cast<float>(RandRange(8, 260));
}

void R_FxSurfaceFlame(const float *point, float scale) {
    // The limits keep a huge scale, or a NaN, which fails both comparisons, out of the integer
    // cast.
    int reach = scale > -1e6f && scale < 1e6f ? static_cast<int>(32 * scale) : 0;
    // The mask keeps the reach in 0 to 63 even when the sum is negative.
    int w = (reach + COM_Rand()) & 63;
    int side = scale > -1e6f && scale < 1e6f ? static_cast<int>(7 * scale) : 0;
    // RandRange needs its low end first: with a negative side it would answer one fixed value.
    // Scales of 2 and -2 both give 14.
    if (side < 0) side = -side;
    float off[3] = {static_cast<float>(RandRange(-w, w)), static_cast<float>(RandRange(-w, w)), 0};
    float rise = Coin() ? 92.0f : 100.0f;
    particle *p;
    if (Coin()) {
        int pick = COM_Rand() & 7;   // 4 in 8 warm, 3 in 8 brown, 1 in 8 blue
        int r = 227, g = 151, b = 79;
        if (pick >= 4 && pick < 7) r = 186, g = 105, b = 29;
        else if (pick == 7) r = 70, g = 151, b = 227;
        static const float sizes[3] = {7, 10, 15};
        float size = scale * sizes[COM_Rand() % 3];
        // At scale 1 the sizes 7, 10 and 15 become 12, 15 and 20. A size of 255 or more gets no
        // addition.
        if (size < 255) size += 5;
        p = NewOffset(R_RandomFireTexture(), point, off, size, static_cast<float>(RandTo(63)), 20,
                      Coin() ? PK_FALL : PK_SLOWFALL, r, g, b, true);
    } else {
        // The other half are very faint bubbles. Their velocity below serves one move, then
        // KindRules replaces it.
        p = NewOffset(particle_tex[PT_BUBBLE], point, off, 3, 3, 20, PK_BUBBLE, 255, 255, 255, true);
        if (p) p->bounce = 1;
    }
    if (!p) return;
    p->velocity[0] = static_cast<float>(RandRange(-side, side));
    p->velocity[1] = static_cast<float>(RandRange(-side, side));
    p->velocity[2] = rise;
}

void R_FxSkySnow(const float *point) {
    float off[3] = {static_cast<float>(RandRange(-63, 64)), static_cast<float>(RandRange(-63, 64)),
                    static_cast<float>(RandRange(-63, 64))};
    particle *p = NewOffset(R_RandomSnowTexture(), point, off, static_cast<float>(RandTo(3)), 80, 15, PK_DRIFTER, 255,
                            255, 255, true);
    // Falls at 0 to 63 units a second.
    if (p) p->velocity[2] = -static_cast<float>(RandTo(63));
}

void R_FxSkyRain(const float *point) {
    float off[3] = {static_cast<float>(RandRange(-63, 64)), static_cast<float>(RandRange(-63, 64)),
                    static_cast<float>(RandRange(-63, 64))};
    particle *p = NewOffset(particle_tex[PT_PARTICLE], point, off, static_cast<float>(RandTo(1)), 70, 2, PK_RAINDROP,
                            255, 255, 255, true);
    if (!p) return;
    p->stretch[2] = static_cast<float>(RandTo(63));
    // Even a drop that starts at speed 0 falls, because KindRules takes it to -10, then -20, on
    // successive updates.
    p->velocity[2] = -static_cast<float>(RandTo(511));
}

// Water only: slime and lava give no bubble. KindRules also calls this for 4% of PK_BUBBLE
// updates, so bubbles under water shed others.
void R_FxBubble(const float *point) {
    if (R_PointContents(point) != CONTENTS_WATER) return;
    float off[3] = {static_cast<float>(RandRange(-2, 2)), static_cast<float>(RandRange(-2, 2)),
                    static_cast<float>(RandTo(2))};
    particle *p = NewOffset(particle_tex[PT_BUBBLE], point, off, static_cast<float>(RandRange(1, 3)),
                            static_cast<float>(RandRange(100, 200)), 5, PK_BUBBLE, 227, 251, 251, true);
    if (!p) return;
    p->velocity[0] = static_cast<float>(RandRange(-1, 1));
    p->velocity[1] = static_cast<float>(RandRange(-1, 1));
    p->velocity[2] = static_cast<float>(RandTo(4));
}
