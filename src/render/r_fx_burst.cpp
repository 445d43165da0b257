// The catalogue's bursts: explosions, impacts, sprays, splashes and showers,
// each a stage or two of particles around a point, in the dry look (open air
// or solid) or the wet look (water, slime, lava) where the effect has both;
// and the server's particle message.
#include "render/r_fx_local.h"

#include "core/common.h"
#include "core/vecmath.h"

#include <cmath>

using namespace fx;

namespace {

// Explosion smoke: random smoke, tinted from the first 8 entries of the fire ramp.
constexpr int kSmokeRamp = 224;

// Null means no particle was free; the callers take it as the signal to stop.
particle *SmokePuff(const float *origin, float life) {
    float off[3] = {static_cast<float>(RandTo(31) - 16), static_cast<float>(RandTo(31) - 16),
                    static_cast<float>(RandTo(31) - 16)};
    uint8_t c[3];
    R_PaletteColour(kSmokeRamp + RandTo(7), c);
    particle *p = NewOffset(R_RandomSmokeTexture(), origin, off, 1, 240, life, PK_SLOWFALL, c[0], c[1], c[2], true);
    if (!p) return nullptr;
    for (int k = 0; k < 3; k++) p->velocity[k] = static_cast<float>(RandRange(-2, 1));
    return p;
}

// False tells the caller that the particles ran out, so that it can skip its next stage. A count
// of zero succeeds.
bool SmokeStage(const float *origin, int count, float life) {
    for (int i = 0; i < count; i++)
        if (!SmokePuff(origin, life)) return false;
    return true;
}

// A spark flung from the point: position ±16, velocity ±`speed` per axis.
particle *Spark(const float *origin, bool wet, int speed, float size, float life, int r, int g, int b) {
    float off[3];
    for (float &o : off) o = static_cast<float>(RandTo(31) - 16);
    int tex = Coin() ? particle_tex[PT_FLARE] : particle_tex[PT_PARTICLE];
    particle *p = NewOffset(tex, origin, off, size, 250, life, PK_GROWSHRINK, r, g, b, true);
    if (!p) return nullptr;
    p->bounce = 1.5f;
    // Has to follow the bounce, because MakeBubble resets it to 0. It also replaces texture,
    // colour and kind, so the values passed in for those show only in the dry look; size, life and
    // alpha are kept.
    if (wet) MakeBubble(p);
    for (int k = 0; k < 3; k++) p->velocity[k] = static_cast<float>(RandTo(2 * speed - 1) - speed);
    return p;
}

// A cloud of the debris smoke, then a black piece of flying debris.
particle *DebrisCloud(const float *origin, int r, int g, int b) {
    // x and y are centred on the point, but z is not shifted down, so the cloud does not start
    // below it. The velocity further down follows the same pattern.
    float off[3] = {static_cast<float>(RandTo(31) - 16), static_cast<float>(RandTo(31) - 16),
                    static_cast<float>(RandTo(15))};
    particle *p = NewOffset(R_RandomSmokeTexture(), origin, off, 20, 200, 16, PK_SNOW, r, g, b, false);
    if (!p) return nullptr;
    p->bounce = 1;
    p->velocity[0] = static_cast<float>(RandTo(63) - 32);
    p->velocity[1] = static_cast<float>(RandTo(63) - 32);
    p->velocity[2] = static_cast<float>(RandTo(32));
    return p;
}

// Starts exactly on the point and is thrown up at 100 to 400, with up to about 300 sideways on
// each axis. Black needs the non-additive blend to show.
particle *Debris(const float *origin) {
    particle *p = New(particle_tex[PT_PARTICLE], origin, 3, 255, 16, PK_GROWSHRINK, 0, 0, 0, false);
    if (!p) return nullptr;
    p->colour_mode = 11;
    p->bounce = 1;
    p->velocity[0] = static_cast<float>(RandTo(599) - 300);
    p->velocity[1] = static_cast<float>(RandTo(599) - 300);
    p->velocity[2] = static_cast<float>(RandRange(100, 400));
    return p;
}

// Clouds come first, so when particles are short the flying pieces are what goes missing.
void DebrisBurst(const float *origin, int r, int g, int b) {
    for (int i = 0; i < 14; i++)
        if (!DebrisCloud(origin, r, g, b)) return;
    for (int i = 0; i < 8; i++)
        if (!Debris(origin)) return;
}

} // namespace

void R_FxExplosion(const float *origin) {
    // Sampled once at the centre, so the sparks of one explosion are all bubbles or all dry, even
    // where it straddles a water surface. The smoke is the same in both looks.
    bool wet = WetAt(origin);
    if (!SmokeStage(origin, 64, 5)) return;
    for (int i = 0; i < 256; i++) {
        if (!Spark(origin, wet, 256, 2, 2, 255, 200, 100)) return;
    }
}

// Does not look at the contents of the point: the sparks are dry even under water. Setting
// colour_mode afterwards is therefore fine without a check.
void R_FxExplosionSmall(const float *origin) {
    if (!SmokeStage(origin, 64, 5)) return;
    for (int i = 0; i < 16; i++) {
        particle *p = Spark(origin, false, 256, 2, 1, 255, 200, 200);
        if (!p) return;
        p->colour_mode = 5;
    }
}

void R_FxBigSparks(const float *origin) {
    bool wet = WetAt(origin);
    for (int i = 0; i < 232; i++) {
        particle *p = Spark(origin, wet, 384, 3, 3, 255, 200, 100);
        if (!p) return;
        // Only dry sparks get the colour mode; bubbles keep the plain blue from MakeBubble.
        if (!wet) p->colour_mode = 9;
    }
}

// The reverse of R_FxExplosion: sparks first and smoke last, so a shortage costs the smoke.
// Nothing follows the smoke, so its result is not needed.
void R_FxImpactBurst(const float *origin) {
    bool wet = WetAt(origin);
    for (int i = 0; i < 256; i++)
        if (!Spark(origin, wet, 256, 2, 3, 255, 243, 255)) return;
    SmokeStage(origin, 64, 3);
}

void R_FxDebrisSmoke(const float *origin) { DebrisBurst(origin, 40, 20, 10); }

void R_FxDebrisChunk(const float *origin) {
    // Nothing is spawned when the point lies in a liquid or in solid.
    if (R_PointContents(origin) == CONTENTS_EMPTY) Debris(origin);
}

// Looks the same as R_FxDebrisSmoke, but R_FxImpactSpray also ends with it, so a change here shows
// up in extended sprays too.
void R_FxSplashBurst(const float *origin) { DebrisBurst(origin, 40, 20, 10); }

void R_FxBloodBurst(const float *origin) {
    bool wet = WetAt(origin);
    for (int i = 0; i < 64; i++) {
        float off[3];
        for (float &o : off) o = static_cast<float>(RandTo(15) - 8);
        particle *p = NewOffset(particle_tex[PT_BLOOD], origin, off, 3, 200, RandReal(13, 16), 1, 33, 33, 33, false);
        if (!p) return;
        // Size, alpha and the life of 13 to 16 seconds carry over to the bubbles, and the velocity
        // is set below for both looks.
        if (wet) MakeBubble(p);
        for (int k = 0; k < 3; k++) p->velocity[k] = static_cast<float>(RandTo(255) - 128);
    }
    for (int i = 0; i < 8; i++)
        if (!DebrisCloud(origin, 33, 33, 33)) return;
}

void R_FxColouredBurst(const float *origin, int colour_start, int colour_count) {
    bool wet = WetAt(origin);
    for (int i = 0; i < 384; i++) {
        // Walks the colour range in turn: start 64 and count 16 use entries 64 to 79, 24 sparks
        // each. A count of zero or less would break the modulo, so it means the single colour
        // `colour_start`.
        int index = colour_count > 0 ? colour_start + i % colour_count : colour_start;
        uint8_t c[3];
        R_PaletteColour(index, c);
        particle *p = Spark(origin, wet, 256, 2, 5, c[0], c[1], c[2]);
        if (!p) return;
        // Overrides the random flare or particle texture chosen by Spark. Bubbles are left out, or
        // they would lose their bubble texture.
        if (!wet) p->texture = particle_tex[PT_PARTICLE];
    }
}

void R_FxImpactSpray(const float *origin, const float *direction, int colour, int count) {
    // A count of exactly 128 selects a different effect, a round burst that ignores both
    // `direction` and `colour`. A count of 127 or 129 gives the normal spray.
    if (count == 128) {
        bool wet = WetAt(origin);
        for (int i = 0; i < 128; i++) {
            particle *p = Spark(origin, wet, 128, 2, 3, 255, 243, 147);
            if (!p) return;
            if (!wet) p->texture = particle_tex[PT_PARTICLE];
        }
        return;
    }
    // Clamps to the palette and rounds down to a group of eight: 75 becomes 72, and 300 becomes
    // 255 and then 248. Adding 0 to 7 later can then never pass 255.
    int base = (colour < 0 ? 0 : colour > 255 ? 255 : colour) & ~7;
    for (int i = 0; i < count; i++) {
        uint8_t c[3];
        R_PaletteColour(base + (COM_Rand() & 7), c);
        float off[3];
        for (float &o : off) o = static_cast<float>((COM_Rand() & 15) - 8);
        particle *p = NewOffset(particle_tex[PT_BLOOD], origin, off, 2, 200, RandReal(1, 1.5f), 0x10, c[0], c[1],
                                c[2], false);
        if (!p) return;
        for (int k = 0; k < 3; k++) p->velocity[k] = direction[k] * 30 + static_cast<float>(RandTo(63) - 32);
    }
    // The part below does not depend on `count`, so with the setting on, even a spray of zero
    // particles gets its streams and splash.
    if (!mod_extendedparticle.value) return;
    // Streams that leave drops behind them, and a splash where they start.
    for (int i = 0; i < 8; i++) {
        uint8_t c[3];
        R_PaletteColour(base + (COM_Rand() & 7), c);
        particle *p = New(particle_tex[PT_BLOOD], origin, 2, 200, 1, 0x10, c[0], c[1], c[2], false);
        if (!p) return;
        // Odd and even streams alternate, four of each mode.
        p->colour_mode = i & 1 ? 7 : 6;
        for (int k = 0; k < 3; k++) p->velocity[k] = direction[k] * 60 + static_cast<float>(RandTo(95) - 48);
        p->velocity[2] += 48;
    }
    R_FxSplashBurst(origin);
}

// The reads must follow the order of the message: three coordinates, three signed bytes, count,
// colour. The flag is checked after the last read, so it covers them all and a cut-off message
// draws nothing.
void R_FxParticleMessage() {
    float origin[3], direction[3];
    for (float &o : origin) o = MSG_GetCoord();
    // Signed sixteenths: a byte of 16 is 1.0, and the range is -8 to 7.9375.
    for (float &d : direction) d = MSG_GetChar() * (1.0f / 16);
    int count = MSG_GetByte();
    int colour = MSG_GetByte();
    if (msg_badread) return;
    R_FxImpactSpray(origin, direction, colour, count);
}

// --- showers and sprays ---------------------------------------------------------------------

namespace {

// The grey puff a dry shower starts with.
bool ShowerPuff(const float *origin) {
    particle *p = New(R_RandomSmokeTexture(), origin, 4, 100, 5, 0x80, 187, 187, 187, false);
    if (!p) return false;
    p->velocity[2] = static_cast<float>(RandTo(8));
    return true;
}

// A shower spark moving at `base` ± 64 per axis.
particle *ShowerSpark(const float *origin, bool wet, const float *base) {
    int r = 255, g = 200, b = 100;
    // About half of the sparks are grey instead of orange.
    if (Coin()) r = g = b = 99;
    particle *p = New(particle_tex[PT_PARTICLE], origin, static_cast<float>(RandRange(1, 2)), 250, 15, PK_GROWSHRINK,
                      r, g, b, true);
    if (!p) return nullptr;
    p->bounce = 1.5f;
    // After the bounce for the same reason as in Spark: MakeBubble clears it.
    if (wet) MakeBubble(p);
    for (int k = 0; k < 3; k++) p->velocity[k] = base[k] + static_cast<float>(RandTo(127) - 64);
    return p;
}

// `base` is a velocity, not just a direction. Under water there is no puff; in the dry look a puff
// that cannot be made ends the shower, since no sparks could follow.
void Shower(const float *origin, const float *base, int sparks) {
    bool wet = WetAt(origin);
    if (!wet && !ShowerPuff(origin)) return;
    for (int i = 0; i < sparks; i++)
        if (!ShowerSpark(origin, wet, base)) return;
}

} // namespace

// Passes the vector on unchanged, so its length sets how fast the sparks travel.
void R_FxSparkShower(const float *origin, const float *direction) { Shower(origin, direction, 10); }

// Here only the way the vector points matters: it is rescaled to 128 units a second before use.
// The scaling is done on a copy, as the caller's vector is const.
void R_FxSparkSpray(const float *origin, const float *direction) {
    float base[3] = {direction[0], direction[1], direction[2]};
    VectorNormalize(base);
    for (float &b : base) b *= 128;
    Shower(origin, base, 123);
}

// There is no wet look here. The puff takes the first particle, and without it the spray is
// skipped.
void R_FxFireSpray(const float *origin, const float *direction) {
    particle *puff = New(R_RandomSmokeTexture(), origin, 6, 160, 2, 0x80, 0, 0, 0, false);
    if (!puff) return;
    puff->velocity[2] = static_cast<float>(RandTo(16));
    for (int i = 0; i < 23; i++) {
        uint8_t c[3];
        R_PaletteColour(kSmokeRamp + RandTo(15), c);
        particle *p = New(particle_tex[PT_PARTICLE], origin, 2, 200, 1, PK_SLOWFALL, c[0], c[1], c[2], true);
        if (!p) return;
        for (int k = 0; k < 3; k++) p->velocity[k] = direction[k] + static_cast<float>(RandTo(95) - 48);
        // Added on top of the spread above, which tilts the whole spray upward.
        p->velocity[2] += static_cast<float>(RandTo(64));
    }
}

// --- splashes ---------------------------------------------------------------------------------

void R_FxLavaSplash(const float *origin) {
    // 32 by 32 particles, 1024 in all, cover a square about 256 units wide. Cells are 8 units
    // apart with 0 to 7 added, so the grid does not show but stays evenly filled.
    for (int i = -16; i < 16; i++)
        for (int j = -16; j < 16; j++) {
            float off[3] = {static_cast<float>(i * 8 + (COM_Rand() & 7)), static_cast<float>(j * 8 + (COM_Rand() & 7)),
                            static_cast<float>(COM_Rand() & 63)};
            particle *p = NewOffset(particle_tex[PT_PARTICLE], origin, off, 3, 255, 5, 0x200, 163, 39, 11, true);
            if (!p) return;
            // The axes are swapped, which gives a swirl instead of a plain outward push. The fixed
            // 256 upward outweighs the sideways part, at most about 181 in a corner, and keeps the
            // vector from being zero.
            float dir[3] = {static_cast<float>(j * 8 + (COM_Rand() & 7)), static_cast<float>(i * 8 + (COM_Rand() & 7)),
                            256};
            VectorNormalize(dir);
            float speed = static_cast<float>(50 + (COM_Rand() & 63));
            for (int k = 0; k < 3; k++) p->velocity[k] = dir[k] * speed;
        }
}

void R_FxTeleport(const float *origin) {
    // Eight steps per axis make 512 particles in a cube 32 units wide. The jitter of 0 to 3 stays
    // within the step of 4.
    for (int i = -16; i < 16; i += 4)
        for (int j = -16; j < 16; j += 4)
            for (int k = -16; k < 16; k += 4) {
                float off[3] = {static_cast<float>(i + (COM_Rand() & 3)), static_cast<float>(j + (COM_Rand() & 3)),
                                static_cast<float>(k + (COM_Rand() & 3))};
                particle *p = NewOffset(particle_tex[PT_FLARE], origin, off, 2, 255, 1, 0x100, 255, 255, 255, true);
                if (!p) return;
                // The factor 8 has no effect on the direction once the vector is normalised; x and
                // y are swapped as in the lava splash.
                float dir[3] = {static_cast<float>(j * 8), static_cast<float>(i * 8), static_cast<float>(k * 8)};
                VectorNormalize(dir);
                float speed = static_cast<float>(50 + (COM_Rand() & 63));
                for (int n = 0; n < 3; n++) p->velocity[n] = dir[n] * speed;
            }
}

void R_FxImplode(const float *origin) {
    for (int i = 0; i < 16; i++) {
        float off[3] = {static_cast<float>(RandTo(127) - 64), static_cast<float>(RandTo(127) - 64),
                        static_cast<float>(RandTo(127) - 64)};
        particle *p = NewOffset(particle_tex[PT_FGLOW], origin, off, 4, 200, 5, PK_HOMING, 255, 255, 255, true);
        if (!p) return;
        // Home in over two seconds; the end point stays on the target.
        for (int k = 0; k < 3; k++) {
            // New left `end` at the particle's own start, so the target has to be written here.
            p->end[k] = origin[k];
            p->velocity[k] = -off[k] * 0.5f;
        }
    }
}

void R_FxRainSplash(const float *origin) {
    for (int i = 0; i < 8; i++) {
        particle *p = New(particle_tex[PT_PARTICLE], origin, 1, 150, 16, PK_SNOW, 200, 200, 255, false);
        if (!p) return;
        p->bounce = 1;
        p->velocity[0] = static_cast<float>(RandTo(63) - 32);
        p->velocity[1] = static_cast<float>(RandTo(63) - 32);
        p->velocity[2] = static_cast<float>(RandRange(16, 64));
    }
}

// Makes one particle per call, 4 units above the point; `spread` is the greatest speed on each
// axis.
void R_FxBlob(const float *point, float spread, float size) {
    float up[3] = {0, 0, 4};
    particle *p = NewOffset(particle_tex[PT_PARTICLE], point, up, size, 128, 5, PK_SLOWFALL, 227, 151, 79, true);
    if (!p) return;
    for (int k = 0; k < 3; k++) p->velocity[k] = RandReal(-spread, spread);
}

void R_FxSteam(const float *origin) {
    for (int i = 0; i < 6; i++) {
        particle *p = New(R_RandomSmokeTexture(), origin, 6, 80, 3, PK_FADING, 255, 255, 255, false);
        if (!p) return;
        p->velocity[0] = static_cast<float>(RandTo(15) - 8);
        p->velocity[1] = static_cast<float>(RandTo(15) - 8);
        p->velocity[2] = static_cast<float>(RandRange(16, 48));
    }
}

void R_FxColourCloudTimed(const float *origin, const float *velocity, int count, const uint8_t *colour, int spread,
                          float life) {
    for (int i = 0; i < count; i++) {
        float off[3] = {0, 0, 0};
        // With a spread of zero the range would run from 0 to -1, so zero or less keeps all
        // particles on the origin.
        if (spread > 0)
            for (float &o : off) o = static_cast<float>(RandRange(-spread, spread - 1));
        particle *p = NewOffset(particle_tex[PT_PARTICLE], origin, off, 1, 200, life, PK_FADING, colour[0], colour[1],
                                colour[2], true);
        if (!p) return;
        for (int k = 0; k < 3; k++) {
            // Each axis gets its own stretch, so the particles differ in shape, while the shared
            // velocity keeps the cloud together as it moves.
            p->stretch[k] = static_cast<float>(RandRange(1, 32));
            p->velocity[k] = velocity[k];
        }
    }
}

// Colour comes before count here, but after it in R_FxColourCloudTimed; mind the order when
// switching between the two. The life is fixed at 2 seconds.
void R_FxColourCloud(const float *origin, const float *velocity, const uint8_t *colour, int count, int spread) {
    R_FxColourCloudTimed(origin, velocity, count, colour, spread, 2);
}

void R_FxBeamParticles(const float *origin, const uint8_t *colour, const float *velocity, int count, int texture,
                       float bounce, float size, float life, int kind) {
    for (int i = 0; i < count; i++) {
        particle *p = New(texture, origin, size, 200, life, kind, colour[0], colour[1], colour[2], true);
        if (!p) return;
        // Must come after New, which sets the bounce to 0.
        p->bounce = bounce;
        // A little spread, so a burst of many is not one dot.
        for (int k = 0; k < 3; k++) p->velocity[k] = velocity[k] + static_cast<float>(RandTo(15) - 8);
    }
}
