// The catalogue's flames and smoke: engine smoke, torches, big and small
// flames on entities (at the entity's trail rate), the burning figure, the
// lasting emitters' fires, smoke columns and rings, and small drips.
#include "render/r_fx_local.h"

#include <cmath>

using namespace fx;

namespace {

// One flame of an entity: `rise` up to 16 more units a second upward.
particle *Flame(const float *origin, int spread, int r, int g, int b, int kind, float size, float rise, float life) {
    // Spreads evenly to both sides in x and y, but z is not shifted down, so flames do not start
    // below the origin. Null means no particle was free.
    float off[3] = {static_cast<float>(RandRange(-spread, spread)), static_cast<float>(RandRange(-spread, spread)),
                    static_cast<float>(RandTo(8))};
    particle *p = NewOffset(R_RandomFireTexture(), origin, off, size, 120, life, kind, r, g, b, true);
    if (!p) return nullptr;
    p->bounce = 1;
    p->velocity[0] = static_cast<float>(RandRange(-8, 8));
    p->velocity[1] = static_cast<float>(RandRange(-8, 8));
    p->velocity[2] = rise + static_cast<float>(RandTo(16));
    return p;
}

// One puff per call, with a random alpha so that the column looks uneven. `tall` goes into the
// vertical stretch only.
void EngineSmoke(const entity *e, int spread, float size, float tall) {
    float off[3] = {static_cast<float>(RandRange(-spread, spread)), static_cast<float>(RandRange(-spread, spread)), 0};
    particle *p = NewOffset(R_RandomSmokeTexture(), e->origin, off, size, static_cast<float>(RandTo(127)), 10,
                            PK_FLAME, 127, 127, 127, false);
    if (p) p->stretch[2] = tall;
}

// How many of up to six a lasting emitter makes this frame at `strength`.
int EmitterCount(float strength) {
    // Zero, negative and NaN strengths make nothing. Rounding up gives even a faint emitter one:
    // 0.1 makes 1, 0.5 makes 3, and 1 makes the full 6.
    if (!(strength > 0)) return 0;
    int n = static_cast<int>(std::ceil(strength * 6));
    return n > 6 ? 6 : n;
}

// Limits the strength to 0 to 4 before it scales sizes and alphas; NaN ends up as 0.
float StrengthScale(float strength) { return strength > 0 ? (strength < 4 ? strength : 4) : 0; }

} // namespace

void R_FxEngineSmoke(const entity *e) { EngineSmoke(e, 2, 4, 1); }
void R_FxEngineSmokeWide(const entity *e) { EngineSmoke(e, 16, 8, 1); }
// Same spread and size as R_FxEngineSmoke, but stretched to three times the height.
void R_FxEngineSmokeTall(const entity *e) { EngineSmoke(e, 2, 4, 3); }

// Not tied to TrailDue, so each call adds a flame and the caller sets the rate.
void R_FxTorchFlame(const entity *e) {
    float off[3] = {static_cast<float>(RandRange(-4, 4)), static_cast<float>(RandRange(-4, 4)),
                    static_cast<float>(RandTo(8))};
    particle *p = NewOffset(R_RandomFireTexture(), e->origin, off, static_cast<float>(RandRange(6, 10)),
                            static_cast<float>(RandRange(100, 200)), RandReal(1, 2), Coin() ? PK_SLOWFALL : PK_FALL, 227,
                            151, 79, true);
    if (!p) return;
    p->velocity[0] = static_cast<float>(RandRange(-8, 8));
    p->velocity[1] = static_cast<float>(RandRange(-8, 8));
    p->velocity[2] = static_cast<float>(RandRange(16, 48));
}

void R_FxBigFlame(entity *e) {
    // Lets through at most one call per 0.01 seconds of client time, and writes the entity's
    // effect_time, which is why the entity is not const. The timer is shared: of two such effects
    // on one entity at the same moment, only the first gets its particle.
    if (!TrailDue(e)) return;
    particle *p = New(R_RandomFireTexture(), e->origin, 90, 40, 10, PK_SLOWFALL, 227, 151, 79, true);
    if (p) p->velocity[2] = static_cast<float>(RandTo(16));
}

void R_FxFlames(entity *e) {
    if (TrailDue(e)) Flame(e->origin, 8, 227, 151, 79, PK_SLOWFALL, 8, 16, 5);
}

void R_FxFlamesAlt(entity *e) {
    if (TrailDue(e)) Flame(e->origin, 8, 177, 105, 29, PK_FALL, 8, 16, 5);
}

void R_FxFlamesRain(entity *e) {
    if (!TrailDue(e)) return;
    particle *p = Flame(e->origin, 16, 227, 151, 79, PK_FALL, 6, 0, 5);
    // Replaces the upward speed Flame has just set, turning the flame into one that falls at 64 to
    // 128.
    if (p) p->velocity[2] = -static_cast<float>(RandRange(64, 128));
}

void R_FxFlamesBlue(entity *e) {
    if (TrailDue(e)) Flame(e->origin, 8, 79, 151, 227, PK_SLOWFALL, 8, 16, 5);
}

// Smoke particles tinted blue and sent down. With a life of 80 seconds they can pile up in large
// numbers, so the rate limit matters here.
void R_FxWaterfall(entity *e) {
    if (!TrailDue(e)) return;
    float off[3] = {static_cast<float>(RandRange(-8, 8)), static_cast<float>(RandRange(-8, 8)), 0};
    particle *p = NewOffset(R_RandomSmokeTexture(), e->origin, off, 4, 150, 80, PK_FALL, 79, 151, 227, true);
    if (!p) return;
    p->bounce = 1;
    p->velocity[0] = static_cast<float>(RandRange(-16, 16));
    p->velocity[1] = static_cast<float>(RandRange(-16, 16));
    p->velocity[2] = -static_cast<float>(RandRange(64, 160));
}

void R_FxBlueFlame(entity *e, int flag) {
    // A flag of zero skips the limit, and because TrailDue is then not called, effect_time stays
    // as it was.
    if (flag && !TrailDue(e)) return;
    Flame(e->origin, 6, 79, 151, 227, PK_SLOWFALL, 6, 16, 5);
}

// One flame per call at a random height, from 24 below the origin to 32 above, so repeated calls
// cover the whole figure.
void R_FxBurningMan(const entity *e) {
    float off[3] = {static_cast<float>(RandRange(-12, 12)), static_cast<float>(RandRange(-12, 12)),
                    static_cast<float>(RandRange(-24, 32))};
    particle *p = NewOffset(R_RandomFireTexture(), e->origin, off, static_cast<float>(RandRange(7, 38)),
                            static_cast<float>(RandRange(60, 120)), 1, PK_SLOWFALL, 227, 151, 79, true);
    if (!p) return;
    p->stretch[2] = RandReal(1.5f, 2);
    p->velocity[2] = static_cast<float>(RandRange(16, 48));
}

// --- lasting emitters ------------------------------------------------------------------------

void R_FxStaticFire(const float *origin, float strength) {
    // Strength changes the spread and size but not the number of flames, which is six: 0.5 gives a
    // spread of 4 and a size of 5, while 4 gives 32 and 26.
    float s = StrengthScale(strength);
    for (int i = 0; i < 6; i++) {
        particle *p = Flame(origin, static_cast<int>(8 * s), 227, 151, 79, PK_SLOWFALL, 6 * s + 2, 16, 2);
        if (!p) return;
        p->colour_mode = 2;
    }
}

// Sized like R_FxStaticFire, but of the falling kind and without the colour mode.
void R_FxStaticFlames(const float *origin, float strength) {
    float s = StrengthScale(strength);
    for (int i = 0; i < 6; i++)
        if (!Flame(origin, static_cast<int>(8 * s), 227, 151, 79, PK_FALL, 6 * s + 2, 16, 2)) return;
}

void R_FxStaticSmoke(const float *origin, float strength) {
    // Integer division, so strength 0.5 gives 3 / 3 + 1 = 2 puffs and strength 1 gives 3. There is
    // at least one in any case, though at zero strength its alpha is 0.
    int n = EmitterCount(strength) / 3 + 1;
    for (int i = 0; i < n; i++) {
        float off[3] = {static_cast<float>(RandRange(-4, 4)), static_cast<float>(RandRange(-4, 4)), 0};
        particle *p = NewOffset(R_RandomSmokeTexture(), origin, off, 6, 60 * StrengthScale(strength), 6, PK_SMOKE, 80,
                                80, 80, false);
        if (!p) return;
        p->velocity[2] = static_cast<float>(RandRange(32, 64));
    }
}

namespace {

// At strength 1 there are six chances of 1 in 16 per call, so on average a ring appears about
// every third call.
void Rings(const float *origin, float strength, float size) {
    int n = EmitterCount(strength);
    for (int i = 0; i < n; i++) {
        if (COM_Rand() & 15) continue;   // rings are sparse: one in sixteen of the chances
        // The 50 is a floor that keeps the rings of weak emitters visible: strength 0.5 gives an
        // alpha of 100, strength 1 gives 150.
        particle *p = New(particle_tex[PT_CIRCLE], origin, size, 200 * StrengthScale(strength) / 2 + 50, 4,
                          PK_EXPANDER, 255, 255, 255, true);
        if (!p) return;
    }
}

} // namespace

void R_FxStaticRing(const float *origin, float strength) { Rings(origin, strength, 1); }
void R_FxStaticRingWide(const float *origin, float strength) { Rings(origin, strength, 8); }

// --- drips -----------------------------------------------------------------------------------

void R_FxSparkle(const float *point) {
    float off[3] = {static_cast<float>(RandRange(-8, 8)), static_cast<float>(RandRange(-8, 8)),
                    static_cast<float>(RandRange(-8, 8))};
    particle *p = NewOffset(particle_tex[PT_PARTICLE], point, off, 2, 200, 1, PK_FADING, 100, 204, 80, true);
    if (p) p->colour_mode = 7;
}

void R_FxAlienDrip(const float *point) {
    particle *p = New(particle_tex[PT_PARTICLE], point, 2, 200, 1, PK_FADING, 100, 204, 80, true);
    if (!p) return;
    p->colour_mode = 8;
    // New starts particles at rest, so only the downward speed has to be set.
    p->velocity[2] = -16;
}

void R_FxBloodDrip(const float *point) {
    uint8_t c[3];
    R_PaletteColour(68, c);
    // Nothing is changed after the spawn, so the result can be dropped; if no particle is free,
    // the drip is simply left out.
    New(particle_tex[PT_BLOOD], point, 2, 200, 2, 0x10, c[0], c[1], c[2], false);
}
