// The catalogue's trails: what moving entities leave behind (rocket and
// grenade smoke, blood, tracers, magic, fire, smoke, soot and rings), walked
// from the entity's previous origin, and the single particles the colour
// modes of other particles leave.
#include "render/r_fx_local.h"

#include "core/vecmath.h"

#include <cmath>

using namespace fx;

namespace {

// Sizes the point arrays on the stack. At 16 units a step 64 points cover 1024 units, at 8 units
// 512.
constexpr int kMaxTrailSteps = 64;    // a long jump leaves a trail this long at most
// R_FxBloodTrail adds 0 to 3, so entries 68 to 71 are used.
constexpr int kBloodColour = 68;      // a dark red of the palette

float Distance(const float *a, const float *b) {
    float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return VectorLength(d);
}

// The points a rocket or fire trail puffs at this frame: one at the origin when
// the two origins share a coordinate, else four along the move. The previous
// origin is first taken up to the origin when it is unset (x = 0) or too far
// (`or_far`: either suffices; otherwise both are needed).
int MovePoints(entity *e, bool or_far, float (*points)[3]) {
    // Both answers are taken before previous_origin is changed below.
    bool unset = e->previous_origin[0] == 0, far = Distance(e->previous_origin, e->origin) > 10;
    // With or_far false, a rocket that moved 40 units from a set origin keeps its four points,
    // while an unset origin far away is snapped. With or_far true, a move above 10 units snaps
    // too, leaving one point.
    if (or_far ? (unset || far) : (unset && far))
        for (int k = 0; k < 3; k++) e->previous_origin[k] = e->origin[k];
    const float *o = e->origin, *q = e->previous_origin;
    for (int k = 0; k < 3; k++) points[0][k] = o[k];
    // A snapped origin shares its coordinates with the current one and ends here, as does a move
    // along a single axis.
    if (o[0] == q[0] || o[1] == q[1] || o[2] == q[2]) return 1;
    // Halves and quarters of the move: from 0 to 8 the points are 8, 4, 6 and 2. The previous
    // origin itself gets no puff.
    for (int k = 0; k < 3; k++) {
        float m = (o[k] + q[k]) / 2;
        points[1][k] = m;
        points[2][k] = (m + o[k]) / 2;
        points[3][k] = (m + q[k]) / 2;
    }
    return 4;
}

// Contents are looked up for each point, so one move can leave smoke in air and bubbles in water.
// Sky and lava get nothing.
void RocketPuff(const float *point) {
    int contents = R_PointContents(point);
    if (contents == CONTENTS_SKY || contents == CONTENTS_LAVA) return;
    if (Wet(contents)) {
        particle *p = New(particle_tex[PT_BUBBLE], point, static_cast<float>(RandRange(1, 4)), 200, 10, PK_BUBBLE, 127,
                          127, 255, false);
        // This speed serves the first move; after it KindRules gives a PK_BUBBLE a new rise of 64
        // to 95 on each update.
        if (p) p->velocity[2] = 20;
        return;
    }
    // Kind 1 matches two bit tests in KindRules: it loses at least 256 alpha a second and grows by
    // 16, so an alpha of 250 is spent in about one second, well before the life of 10.
    particle *p = New(R_RandomSmokeTexture(), point, 3, 250, 10, 1, 187, 187, 187, false);
    if (!p) return;
    p->velocity[0] = static_cast<float>(RandRange(-8, 8));
    p->velocity[1] = static_cast<float>(RandRange(-8, 8));
    p->velocity[2] = static_cast<float>(RandTo(20));
    // A larger, faint additive glow over the smoke. It needs no further fields, so the result can
    // be dropped even when it is null.
    New(particle_tex[PT_PARTICLE], point, 11, 100, 0.1f, PK_SLOWFALL, 187, 187, 187, true);
}

// A velocity at right angles to the entity's move, `speed` units a second.
void Sideways(const entity *e, float speed, float *out) {
    // The vertical part is left out, so the result lies flat. For a move along +x at speed 30 the
    // velocity is 30 along +y or -y, as the coin falls.
    float d[3] = {e->origin[0] - e->previous_origin[0], e->origin[1] - e->previous_origin[1], 0};
    VectorNormalize(d);
    float s = Coin() ? speed : -speed;
    out[0] = -d[1] * s;
    out[1] = d[0] * s;
    out[2] = 0;
}

} // namespace

// MovePoints may snap previous_origin but does not otherwise advance it, so the caller has to move
// it on between frames.
void R_FxRocketTrail(entity *e) {
    R_AddCorona(e->origin, 100, 0, 20);
    float points[4][3];
    int n = MovePoints(e, false, points);
    for (int i = 0; i < n; i++) RocketPuff(points[i]);
}

void R_FxFireTrail(entity *e) {
    float points[4][3];
    int n = MovePoints(e, true, points);
    for (int i = 0; i < n; i++) R_FxFirePuff(points[i]);
}

// Placed 4 units above the point. R_FxFireTrail calls this for one or four points of a move.
void R_FxFirePuff(const float *point) {
    float up[3] = {0, 0, 4};
    particle *p = NewOffset(particle_tex[PT_PARTICLE], point, up, 10, 128, 5, PK_SLOWFALL, 227, 151, 79, true);
    if (!p) return;
    p->velocity[0] = static_cast<float>(RandRange(-2, 1));
    p->velocity[1] = static_cast<float>(RandRange(-2, 1));
}

// `other` gives the direction only: the three puffs start at `point` and go on away from `other`.
// The contents of `point` decide the look of all three.
void R_FxGrenadeTrail(const float *point, const float *other, entity *e) {
    // Written as a negation so that a NaN strength also leaves no trail.
    if (!(e->trail_strength > 0)) return;
    int contents = R_PointContents(point);
    if (contents == CONTENTS_SKY || contents == CONTENTS_LAVA) return;
    float dir[3] = {point[0] - other[0], point[1] - other[1], point[2] - other[2]};
    VectorNormalize(dir);
    bool wet = Wet(contents);
    float grey = cl_grenclassic.value;
    // Clamped to a colour byte before use: -5 gives 0, 100.7 gives 100 and 300 gives 255. The
    // comparison comes before the cast, so the cast sees values below 255.
    int level = grey > 0 ? (grey < 255 ? static_cast<int>(grey) : 255) : 0;
    float at[3] = {point[0], point[1], point[2]};
    for (int i = 0; i < 3; i++) {
        float step = static_cast<float>(RandRange(1, 3));
        // Steps add up, 1 to 3 units at a time, so the third puff lies 3 to 9 units from the
        // point.
        for (int k = 0; k < 3; k++) at[k] += step * dir[k];
        if (wet) {
            if (!New(particle_tex[PT_BUBBLE], at, static_cast<float>(RandRange(1, 4)), 200, 10, PK_BUBBLE, 127, 127, 255,
                     false))
                return;
            continue;
        }
        particle *p = New(R_RandomSmokeTexture(), at, 8, 170, 10, 1, level, level, level, false);
        if (!p) return;
        // A bounce of 1 takes away the speed into a surface, so the smoke slides along it instead
        // of ending there.
        p->bounce = 1;
        p->velocity[0] = static_cast<float>(RandRange(-8, 8));
        p->velocity[1] = static_cast<float>(RandRange(-8, 8));
        p->velocity[2] = static_cast<float>(RandRange(-7, 24));
        // A streak of 60 times the size along a random world axis. PK_EXPIRING keeps 0.4 of the
        // alpha per update, so 170 drops to 68, then to about 27.
        if (e->effects3 == 48) {
            p->stretch[COM_Rand() % 3] = 60;
            p->kind = PK_EXPIRING;
        }
    }
}

// TrailDue limits this by time, not distance, so fast entities leave drops further apart.
void R_FxBloodTrail(entity *e) {
    if (!TrailDue(e)) return;
    uint8_t c[3];
    R_PaletteColour(kBloodColour + (COM_Rand() & 3), c);
    float off[3] = {static_cast<float>(RandRange(-2, 2)), static_cast<float>(RandRange(-2, 2)),
                    static_cast<float>(RandRange(-2, 2))};
    // Kind 0x10 falls by half of gravity and loses at least 128 alpha a second, so 200 lasts about
    // 1.6 s at most.
    particle *p = NewOffset(particle_tex[PT_BLOOD], e->origin, off, 2, 200, 10, 0x10, c[0], c[1], c[2], false);
    if (!p) return;
    // Mode 6 makes ColourMode leave a small R_FxTrailFire particle of the same colour on each
    // update.
    p->colour_mode = 6;
    for (int k = 0; k < 3; k++) p->velocity[k] = static_cast<float>(RandRange(-8, 8));
}

void R_FxTracerBig(entity *e, int colour) {
    if (!TrailDue(e)) return;
    uint8_t c[3];
    R_PaletteColour(colour, c);
    int tex = Coin() ? particle_tex[PT_FLARE] : R_RandomSparkTexture();
    particle *p = New(tex, e->origin, 6, 200, 0.3f, PK_FADING, c[0], c[1], c[2], true);
    if (!p) return;
    // Mode 9 darkens the colour a step per update, while Sideways sends successive particles to
    // one side or the other.
    p->colour_mode = 9;
    Sideways(e, 30, p->velocity);
}

void R_FxTracerSpark(entity *e, int colour) {
    if (!TrailDue(e)) return;
    uint8_t c[3];
    R_PaletteColour(colour, c);
    particle *p = New(particle_tex[PT_PARTICLE], e->origin, 2, 200, 0.3f, PK_FADING, c[0], c[1], c[2], true);
    if (!p) return;
    // Half of the particles get mode 7, which takes one more particle from the pool at each update
    // of their life.
    if (Coin()) p->colour_mode = 7;
    Sideways(e, 16, p->velocity);
}

// One particle at a random point between the two ends. The line fills in over successive calls
// rather than in one walk.
void R_FxMagicTrail(const float *from, const float *to, entity *e) {
    if (!TrailDue(e)) return;
    float u = Unit(), at[3];
    for (int k = 0; k < 3; k++) at[k] = from[k] + u * (to[k] - from[k]);
    particle *p = New(particle_tex[PT_PARTICLE], at, 2, 200, 2, 0x100, 187, 115, 159, true);
    if (!p) return;
    for (int k = 0; k < 3; k++) p->velocity[k] = static_cast<float>(RandRange(-16, 16));
}

// Five puffs at each point, so a full 64-point trail asks for 320 particles.
void R_FxSmokeTrail(entity *e) {
    float points[kMaxTrailSteps][3];
    int n = TrailPoints(e->previous_origin, e->origin, 16, points, kMaxTrailSteps);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < 5; j++) {
            // R_FxSmokePuff does not report an empty pool, so the free list is tested here to end
            // both loops.
            if (!r_free_particles) return;
            R_FxSmokePuff(points[i]);
        }
}

void R_FxSmokePuff(const float *point) {
    float off[3] = {static_cast<float>(RandRange(-2, 2)), static_cast<float>(RandRange(-2, 2)),
                    static_cast<float>(RandRange(-2, 2))};
    particle *p = NewOffset(R_RandomSmokeTexture(), point, off, 3, 200, 3, PK_DRIFTER, 0, 0, 0, false);
    // The puff starts black, and mode 4 raises each colour byte by one per update while the alpha
    // falls.
    if (p) p->colour_mode = 4;
}

void R_FxSootTrail(entity *e, int variant) {
    float points[kMaxTrailSteps][3];
    int n = TrailPoints(e->previous_origin, e->origin, 8, points, kMaxTrailSteps);
    // The trail strength sets the opacity: 3 gives 84. A strength of 0 gives particles that
    // PlaceRules ends at their first update.
    float alpha = e->trail_strength * 28;
    for (int i = 0; i < n; i++) {
        particle *p = New(R_RandomSmokeTexture(), points[i], 4, alpha, 3, variant ? PK_DRIFTER : 0x100, 0, 0, 0, false);
        if (!p) return;
        // Mode 3 runs on into mode 4 in ColourMode, so the soot loses 160 alpha a second from the
        // mode alone, and 84 is spent in about half a second.
        p->colour_mode = 3;
    }
}

void R_FxRingTrail(entity *e) {
    float points[kMaxTrailSteps][3];
    int n = TrailPoints(e->previous_origin, e->origin, 8, points, kMaxTrailSteps);
    float alpha = e->trail_strength * 28;
    for (int i = 0; i < n; i++) {
        particle *p;
        // Tested for each point, so a trail that crosses a surface changes from rings to bubbles
        // there. The bubbles ignore the trail strength.
        if (WetAt(points[i])) {
            p = New(particle_tex[PT_BUBBLE], points[i], static_cast<float>(RandRange(1, 3)), 200, 3, PK_BUBBLE, 127,
                    127, 255, false);
        } else {
            p = New(particle_tex[PT_CIRCLE], points[i], 4, alpha, 3, PK_FADING, 255, 255, 255, true);
        }
        if (!p) return;
    }
}

// --- what colour modes leave behind ---------------------------------------------------------

void R_FxTrailSmoke(const float *origin, const uint8_t *) {
    // ColourMode calls these functions while the update walks the list. New leaves the colour mode
    // off and they set none, so what is left behind leaves nothing further.
    New(R_RandomSmokeTexture(), origin, 2, 60, 1, PK_FADING, 64, 64, 64, false);
}

void R_FxTrailFire(const float *origin, const uint8_t *colour) {
    New(particle_tex[PT_PARTICLE], origin, 1, 150, 0.5f, PK_FALL, colour[0], colour[1], colour[2], true);
}

void R_FxTrailSpark(const float *origin, const uint8_t *colour) {
    New(R_RandomSparkTexture(), origin, 1, 200, 0.1f, PK_EXPIRING, colour[0], colour[1], colour[2], true);
}

void R_FxTrailFlare(const float *origin, const uint8_t *colour) {
    New(particle_tex[PT_FLARE], origin, 2, 100, 0.3f, PK_FADING, colour[0], colour[1], colour[2], true);
}

// Mode 11 picks between this dull smoke and the bright R_FxTrailFall at random on each update.
// Both ignore the parent's colour.
void R_FxTrailSlow(const float *origin, const uint8_t *) {
    New(particle_tex[PT_PARTICLE], origin, 2, 100, 1, PK_SLOWFALL, 60, 60, 60, false);
}

void R_FxTrailFall(const float *origin, const uint8_t *) {
    New(particle_tex[PT_FLARE], origin, 1, 150, 0.5f, PK_FALL, 255, 200, 100, true);
}
