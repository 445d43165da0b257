// Model effects: what a drawn model with an effect type (set by the model
// loaders) or a model-script effect flag does each frame it is drawn, from
// trails and flames to grass fading with distance, the laser beam and
// footsteps.
#include "render/r_fx_local.h"

#include "core/vecmath.h"
#include "render/render.h"
#include "server/server.h"

#include <cmath>

using namespace fx;

namespace {

const float kDown[3] = {0, 0, -10};
const float kUp[3] = {0, 0, 10};

void Corona(const float *origin, float size, float alpha) { R_AddCorona(origin, size, 0, alpha); }

// Opacity follows distance from the viewer: whole up to 800 units, gone at 1200. At 1000 units 3 -
// 1000 / 400 gives 0.5. Past 1200 the entity is marked by effects3 = 54 instead.
void Grass(entity *e) {
    float d[3] = {e->origin[0] - r_origin[0], e->origin[1] - r_origin[1], e->origin[2] - r_origin[2]};
    float alpha = 3 - VectorLength(d) / 400;
    if (alpha < 0) {
        e->alpha = 0.1f;
        e->effects3 = 54;
        return;
    }
    // The test for 54 leaves other effects3 values alone, such as the 48 that R_FxGrenadeTrail
    // looks for.
    if (e->effects3 == 54) e->effects3 = 0;   // near again: drawn whole
    e->alpha = alpha > 1 ? 1 : alpha;
}

// The beam runs along the entity's facing to the first world surface. R_TraceWorld fills `hit`
// with the far point when nothing is struck, so it is usable either way.
void LaserBeam(entity *e) {
    float forward[3];
    AngleVectors(e->angles, forward, nullptr, nullptr);
    float far[3], hit[3];
    for (int k = 0; k < 3; k++) far[k] = e->origin[k] + 9096 * forward[k];
    R_TraceWorld(e->origin, far, hit, nullptr);
    static const float red[3] = {0.7f, 0, 0};
    R_FxStreaks(e->origin, hit, red);
    // The beam particle lives 0.01 s because a new one is made on each call. The streaks come
    // first and so do not depend on a particle being left for the beam.
    particle *p = New(particle_tex[PT_PARTICLE], e->origin, 2, 255, 0.01f, PK_FADING, 178, 0, 0, false);
    if (!p) return;
    p->beam = 1;
    for (int k = 0; k < 3; k++) p->end[k] = hit[k];
    p->end[2] += RandReal(-1, 1);
}

// Frames 1, 4, 7 and 10 make a step. footstep_frame remembers the last one handled, so a frame
// held over several draws sounds once.
void Footstep(entity *e) {
    int f = e->frame;
    if ((f != 1 && f != 4 && f != 7 && f != 10) || f == e->footstep_frame) return;
    // Stored before the ground test, so a step frame met in the air is used up and stays silent on
    // landing.
    e->footstep_frame = f;
    float below[3] = {e->origin[0], e->origin[1], e->origin[2] - 33}, stop[3];
    // A fraction of 1 means no floor within 33 units below the origin.
    if (R_TraceWorld(e->origin, below, stop, nullptr) >= 1) return;
    // An entity outside the cl_entities array has no index to give the sound, so it passes -1.
    int num = e >= cl_entities && e < cl_entities + MAX_CL_EDICTS ? static_cast<int>(e - cl_entities) : -1;
    S_StartSound(num, 3, S_PreloadSound("autofoot.wav"), e->origin, 1, 1);
}

} // namespace

// The tests are independent, so one model can run several effects in the same frame.
void R_ModelEffects(entity *e) {
    const model *m = e->model;
    if (!m) return;
    auto on = [m](int k) { return m->effect_type == k || (k < 32 && m->script_effects[k]); };
    const float *o = e->origin;

    if (on(1)) {
        if (extra_fx.value > 1) R_FxSmokeTrail(e);
        if (extra_fx.value > 2) R_FxSparkShower(o, kDown);
    }
    if (on(2)) {
        R_FxFireTrail(e);
        // Rolled per call: 4 in 250 is 1.6%, so higher frame rates give more puffs.
        if (COM_Rand() % 250 < 4) {
            float above[3] = {o[0], o[1], o[2] + 16};
            R_FxSmokePuff(above);
        }
        if (COM_Rand() % 400 < 4) R_FxSparkShower(o, kUp);
        Corona(o, 28, 60);
        Corona(o, 90, 20);
    }
    if (on(3)) R_FxFireTrail(e);
    if (on(4)) {
        R_FxFireTrail(e);
        float a[3] = {o[0] + RandRange(-9, 9), o[1] + RandRange(-9, 9), o[2] + RandRange(-10, 13)};
        R_FxBlob(a, 4, static_cast<float>(RandRange(3, 6)));
        float b[3] = {o[0] + RandRange(-6, 6), o[1] + RandRange(-6, 6), o[2] + RandRange(-6, 6)};
        R_FxBlob(b, 4, static_cast<float>(RandRange(3, 6)));
        Corona(o, 40, 10);
        float above[3] = {o[0], o[1], o[2] + 4};
        Corona(above, 60, 80);
    }
    if (on(6)) R_FxBlueFlame(e, 0);
    if (on(7) && Coin()) R_FxBlueFlame(e, 0);
    if (on(8)) R_FxFlamesAlt(e);
    if (on(9)) R_FxFlames(e);
    if (on(10)) R_FxBigFlame(e);
    if (on(11)) {
        if (Coin()) R_FxFogPuffs(o);
        R_FxSparkShower(o, kUp);
    }
    if (on(12)) R_FxFogPuffsLight(o);
    if (on(13)) R_FxWaterfall(e);
    if (on(14)) R_FxSparkShower(o, kDown);
    if (on(16)) R_FxSparkle(o);
    if (on(17)) R_FxAlienDrip(o);
    if (on(18)) R_FxFocusFlash(o);
    if (on(19)) {
        Corona(o, 20, 100);
        Corona(o, 60, 30);
        R_FxFocusGlint(o);
        R_FxBeamSparks(o);
    }
    if (on(20)) R_FxSpikeGlow(e);
    if (on(21) && r_autofluor.value > 0) {
        // A lamp sheds sparks now and then, its glow every frame.
        if (COM_Rand() % 25 == 0) R_FxSparkShower(o, kDown);
        // The value is cut to whole glows, at most 4: 2.7 gives two, of sizes 40 and 80. Testing
        // for 4 first keeps a huge value out of the cast.
        int level = r_autofluor.value >= 4 ? 4 : static_cast<int>(r_autofluor.value);
        for (int i = 0; i < level; i++) Corona(o, 40.0f * (i + 1), 20);
    }
    if (on(23)) R_FxBloodDrip(o);
    if (on(24)) Grass(e);
    if (on(25)) Corona(o, 40, static_cast<float>(RandTo(40)));
    if (on(26)) LaserBeam(e);
    if (on(27)) Footstep(e);
}

// Footsteps are the one effect kept here. They share footstep_frame with R_ModelEffects, so an
// entity passed to both still sounds once per step frame.
void R_UndrawnModelEffects(entity *e) {
    const model *m = e->model;
    if (m && (m->effect_type == 27 || m->script_effects[27])) Footstep(e);
}
