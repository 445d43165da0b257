// Particles drawn in a whole local game under a display, each scene made at a
// fixed seed and client time: an explosion in air and one under water, a
// rocket trail, rain, sparks and blobs against the reference pictures; the
// near limit, texture binds only on changes, and an unknown beam kind.
#include "world_fixture.h"
#include "reference.h"

#include "render/r_fx.h"
#include "render/r_part.h"

namespace {

using wtest::DifferingShare;
using wtest::MeanLevel;
using wtest::WorldGame;

struct ParticleView : wtest::EffectScene {
    ParticleView() : EffectScene(2027) {}
};

// A replacement particle image "particle/NAME.png" in the game directory.
bool WriteParticleImage(const std::string &dir, const std::string &name) {
    kit::ImageRGB image;
    image.width = image.height = 32;
    image.channels = 4;
    image.pixels.assign(32 * 32 * 4, 200);
    kit::MakeDirs(dir + "/kx1/particle");
    return kit::WriteImage(dir + "/kx1/particle/" + name + ".png", image);
}

// The game's own fire frames replace the built-in animation; a still fire image replaces both.
TEST_F(WorldGame, FireFramesComeFromTheGameWhenItHasThem) {
    WriteMap();
    for (int i = 1; i <= 3; i++)
        ASSERT_TRUE(WriteParticleImage(dir, "fcycle" + std::to_string(i)));
    Start();
    EXPECT_EQ(r_fire_frame_count, 3);
    EXPECT_EQ(R_ParticleTexture("fire"), r_fire_frames[0]);
    EXPECT_NE(r_fire_frames[0], r_fire_frames[1]);
    // A particle of the fire animation steps through the game's frames.
    EXPECT_EQ(R_FireFrameIndex(r_fire_frames[2]), 2);
}

TEST_F(WorldGame, AStillFireImageIsTheWholeFireAnimation) {
    WriteMap();
    ASSERT_TRUE(WriteParticleImage(dir, "flama"));
    ASSERT_TRUE(WriteParticleImage(dir, "fcycle0"));
    Start();
    EXPECT_EQ(r_fire_frame_count, 1);
    EXPECT_EQ(R_ParticleTexture("fire"), r_fire_frames[0]);
    EXPECT_EQ(R_RandomFireTexture(), r_fire_frames[0]);
}

TEST_F(ParticleView, ReferenceExplosionInAir) {
    kit::ImageRGB empty = Shot(kEye, kNorth, kStart + 0.15);
    const float at[3] = {0, 0, 96};
    R_FxExplosion(at);
    kit::ImageRGB shot = Shot(kEye, kNorth, kStart + 0.15);
    EXPECT_TRUE(ref::MatchesReference("particles_explosion_air", shot));
    // What the explosion adds is warm: sparks, not bubbles.
    int warm = 0, changed = 0;
    wtest::ForChangedPixels(shot, empty, 60, [&](int, int, const uint8_t *a) {
        changed++;
        warm += a[0] > a[2];
    });
    EXPECT_GT(changed, 100);
    EXPECT_GT(warm, changed * 3 / 4);
}

TEST_F(ParticleView, ReferenceExplosionUnderWater) {
    const float at[3] = {150, 0, -30};
    R_FxExplosion(at);
    const float eye[3] = {150, -100, -28}, look[3] = {0, 90, 0};
    kit::ImageRGB shot = Shot(eye, look, kStart + 0.15);
    EXPECT_TRUE(ref::MatchesReference("particles_explosion_water", shot));
    // Bubbles, not sparks: no warm glow, the blue channel leads.
    double red = 0, blue = 0;
    for (int y = 80; y < 160; y++)
        for (int x = 110; x < 210; x++) {
            red += shot.at(x, y)[0];
            blue += shot.at(x, y)[2];
        }
    EXPECT_GT(blue, red);
}

TEST_F(ParticleView, ReferenceRocketTrail) {
    entity rocket{};
    rocket.origin[0] = -160, rocket.origin[1] = 40, rocket.origin[2] = 80;
    memcpy(rocket.previous_origin, rocket.origin, sizeof rocket.origin);
    for (int step = 0; step < 12; step++) {
        cl.time += 0.05;
        memcpy(rocket.previous_origin, rocket.origin, sizeof rocket.origin);
        rocket.origin[0] += 24;
        rocket.origin[1] += 2;
        rocket.origin[2] += 3;
        memset(r_coronas, 0, sizeof r_coronas);   // a frame draws the corona of its own call only
        R_FxRocketTrail(&rocket);
        R_UpdateParticles();
    }
    kit::ImageRGB shot = Shot(kEye, kNorth, cl.time + 0.02);
    EXPECT_TRUE(ref::MatchesReference("particles_rocket_trail", shot));
}

TEST_F(ParticleView, ReferenceRain) {
    const float a[3] = {-200, -80, 0}, b[3] = {200, 200, 190};
    R_FxRainDrops(a, b, 300);
    R_FxRainBox(a, b, 200);
    kit::ImageRGB shot = Shot(kEye, kNorth, kStart + 0.1);
    EXPECT_TRUE(ref::MatchesReference("particles_rain", shot));
}

TEST_F(ParticleView, ReferenceSparks) {
    const float left[3] = {-70, 0, 40}, right[3] = {70, 0, 96}, up[3] = {0, 0, 80}, middle[3] = {0, 60, 120};
    R_FxSparkShower(left, up);
    R_FxBigSparks(right);
    R_FxImpactSpray(middle, up, 0, 128);
    kit::ImageRGB shot = Shot(kEye, kNorth, kStart + 0.1);
    EXPECT_TRUE(ref::MatchesReference("particles_sparks", shot));
}

TEST_F(ParticleView, ReferenceBlobs) {
    const float sparks[3] = {-90, 0, 100}, fire[3] = {0, 0, 60}, smoke[3] = {90, 0, 100}, blood[3] = {-40, -60, 40},
                debris[3] = {40, -60, 40};
    R_EmitBlobs(sparks, 64, 300, 2, BLOB_SPARKS);
    R_EmitBlobs(fire, 30, 25, 2, BLOB_FIRE);
    R_EmitBlobs(smoke, 30, 12, 2, BLOB_SMOKE);
    R_EmitBlobs(blood, 30, 4, 2, BLOB_BLOOD);
    R_EmitBlobs(debris, 30, 4, 2, BLOB_DEBRIS);
    ASSERT_EQ(r_live_blobs, 184);
    kit::ImageRGB shot = Shot(kEye, kNorth, kStart + 0.05);
    EXPECT_TRUE(ref::MatchesReference("particles_blobs", shot));
}

TEST_F(ParticleView, ParticlesSwitchedOffOrTooNearAreNotDrawn) {
    kit::ImageRGB empty = Shot(kEye, kNorth, kStart);
    // A large dot just in front of the eye: nearer than five times its size.
    const float near[3] = {0, -190, 64};
    particle *p = R_NewParticle();
    p->texture = particle_tex[PT_PARTICLE];
    memcpy(p->origin, near, sizeof near);
    memset(p->velocity, 0, sizeof p->velocity);
    p->size = 4;
    p->alpha = 255;
    p->kind = PK_PERMANENT;
    p->additive = 0;
    p->die = kStart + 100;
    p->colour[0] = 255, p->colour[1] = p->colour[2] = 0;
    p->contents = CONTENTS_EMPTY;
    kit::ImageRGB limited = Shot(kEye, kNorth, kStart);
    EXPECT_LT(DifferingShare(empty, limited), 0.001);
    Cvar_Set("gl_particle_limiter", "0");
    kit::ImageRGB unlimited = Shot(kEye, kNorth, kStart);
    EXPECT_GT(DifferingShare(empty, unlimited), 0.05);
    EXPECT_GT(MeanLevel(unlimited, 150, 110, 170, 130), MeanLevel(empty, 150, 110, 170, 130) + 30);
    Cvar_Set("gl_particles", "0");
    kit::ImageRGB off = Shot(kEye, kNorth, kStart);
    EXPECT_LT(DifferingShare(empty, off), 0.001);
    Cvar_Set("gl_particles", "1");
    Cvar_Set("gl_particle_limiter", "5");
}

TEST_F(ParticleView, ManyParticlesOfOneTextureBindItOnceAndAnUnknownBeamIsReported) {
    // The pool's mist and bubbles would add particles of their own between the shots.
    Cvar_Set("r_autofogwater", "0");
    Cvar_Set("r_autobubbleglobal", "0");
    Shot(kEye, kNorth, kStart);
    int binds_without = r_stats.texture_binds, batches_without = r_stats.batches;
    const float a[3] = {-200, -80, 0}, b[3] = {200, 200, 190};
    R_FxRainBox(a, b, 2000);   // one texture, one blend
    Shot(kEye, kNorth, kStart);
    EXPECT_LE(r_stats.texture_binds, binds_without + 1);
    EXPECT_LE(r_stats.batches, batches_without + 2);   // 2000 quads in two vertex-array draws

    r_active_particles->beam = 4;
    wtest::Output().clear();
    Shot(kEye, kNorth, kStart);
    EXPECT_NE(wtest::Output().find("Unknom haze particle\n"), std::string::npos);
}

TEST_F(ParticleView, TheParticleBuiltinSpraysStraightIntoTheLocalClient) {
    ASSERT_TRUE(sv.active);
    float *origin = G_VECTOR(OFS_PARM0), *direction = G_VECTOR(OFS_PARM1);
    origin[0] = 0, origin[1] = 0, origin[2] = 96;
    direction[0] = direction[1] = 0, direction[2] = 1;
    G_FLOAT(OFS_PARM2) = 73;
    G_FLOAT(OFS_PARM3) = 20;
    pr_builtins[48]();
    int drops = 0;
    for (const particle *p = r_active_particles; p; p = p->next) drops += p->texture == particle_tex[PT_BLOOD];
    EXPECT_EQ(drops, 20 + 8);   // the drops and, with extended particles, the streams
}

} // namespace
