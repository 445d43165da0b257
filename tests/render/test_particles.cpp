// The two particle pools without a display: their sizes and the command-line
// switch, the update rules of each kind and colour mode worked by hand, deaths
// by contents, bounces, the blob lists' emission, flight and expiry, and the
// point file.
#include "particle_fixture.h"

#include "core/console.h"
#include "core/zone.h"
#include "kit/mdl.h"

#include <cmath>
#include <string>

namespace {

using namespace ptest;
using rtest::Captured;

// Steps the particle and blob pools by a fixed 0.1 s and compares the outcome with numbers worked
// out beforehand. A test makes or emits records, overwrites whatever would be random, then moves
// cl.time on before calling the update, which takes its elapsed time from that clock. Particles
// pass between a free and an active list; blobs hang in one list per kind and share the live count
// r_live_blobs. Tables call Restart between rows, because the counts they check cover the whole
// pool.
constexpr float kFt = 0.1f;

struct Particles : ParticleTest {
    void SetUp() override {
        ParticleTest::SetUp();
        // The level has to be in place before a test body runs: Make asks for the contents at a
        // point, and the bounce and splash tests need a floor to hit.
        LoadWorld();
    }
    // A particle with nothing random about it, at rest in open air.
    static particle *Make(int kind, float alpha = 100, float size = 2, const float *at = kDry) {
        // The result is used without a null check, so call Make only while a record is free.
        particle *p = R_NewParticle();
        p->texture = particle_tex[PT_PARTICLE];
        for (int k = 0; k < 3; k++) {
            // The end point starts at the particle's own position. A test of a kind that heads for
            // its end point has to move it away, as the table of kinds does.
            p->origin[k] = p->end[k] = at[k];
            p->velocity[k] = p->end_velocity[k] = 0;
        }
        // Contents must agree with the position from the start, because some kinds live or die by
        // them.
        p->contents = R_PointContents(at);
        p->alpha = alpha;
        p->size = size;
        p->kind = kind;
        p->bounce = 0;
        p->additive = 1;
        // Both times lie 100 s ahead, far beyond the few frames a test runs, so neither expiry nor
        // a timed action interferes. A test that wants one of them brings die or think back to
        // about kNow.
        p->die = kNow + 100;
        p->think = kNow + 100;
        p->colour[0] = p->colour[1] = p->colour[2] = 100;
        return p;
    }
    static void Frames(int n) {
        for (int i = 0; i < n; i++) {
            // The clock moves first. With the update called at an unchanged time, no time would
            // have passed and nothing would move.
            cl.time += kFt;
            R_UpdateParticles();
        }
    }
    static void BlobFrames(int n) {
        for (int i = 0; i < n; i++) {
            cl.time += kFt;
            R_UpdateBlobs();
        }
    }
};

// One switch sizes both pools, but each has its own minimum: 100 is accepted for particles, while
// the blob pool is raised to MIN_BLOBS.
TEST_F(Particles, PoolsTakeTheirSizesFromTheCommandLine) {
    EXPECT_EQ(r_particle_count, DEFAULT_PARTICLES);
    EXPECT_EQ(r_blob_count, DEFAULT_BLOBS);
    EXPECT_EQ(FreeCount(), DEFAULT_PARTICLES);
    EXPECT_FALSE(Printed("Can't set custom amount of particles."));

    struct Row {
        const char *value;
        // Low, negative and non-numeric values all end at the minimum, and 20000 is taken as it is
        // for both pools.
        int particles, blobs;
    } rows[] = {{"100", 100, MIN_BLOBS}, {"5", MIN_PARTICLES, MIN_BLOBS}, {"-3", MIN_PARTICLES, MIN_BLOBS},
                {"20000", 20000, 20000}, {"junk", MIN_PARTICLES, MIN_BLOBS}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value);
        // Cleared for each row, or the message of an earlier row would satisfy the check at the
        // end.
        Captured().clear();
        StartPools({"-particles", r.value});
        EXPECT_EQ(r_particle_count, r.particles);
        EXPECT_EQ(FreeCount(), r.particles);
        EXPECT_EQ(r_blob_count, r.blobs);
        EXPECT_TRUE(Printed("Can't set custom amount of particles.\n"));
    }
}

TEST_F(Particles, AHundredRecordsMakeAHundredParticlesAndNoMore) {
    StartPools({"-particles", "100"});
    for (int i = 0; i < 100; i++) ASSERT_NE(R_NewParticle(), nullptr) << i;
    // An exhausted pool answers with nullptr instead of reusing a live particle, so callers have
    // to test for it.
    EXPECT_EQ(R_NewParticle(), nullptr);
    // An effect started with no free record must cope with that: the active count stays at 100.
    R_FxExplosion(kDry);
    EXPECT_EQ(ActiveCount(), 100);
    R_ResetParticles();
    EXPECT_EQ(FreeCount(), 100);
    EXPECT_EQ(r_active_particles, nullptr);
}

// R_FreeParticle is a request whose outcome depends on the kind: a fading particle goes back to
// the free list, a permanent one stays active, and smoke stays active but turns into a fading one.
TEST_F(Particles, NewRecordsAreResetAndFreeingFollowsTheKind) {
    particle *p = R_NewParticle();
    // Dirty values, to show that a reused record is reset when it is handed out again. Note that
    // stretch returns to 1, not 0.
    p->stretch[0] = 5, p->colour_mode = 9, p->beam = 2;
    p->kind = PK_FADING;
    EXPECT_EQ(R_FreeParticle(p), nullptr);
    particle *q = R_NewParticle();
    EXPECT_EQ(q, p);   // the head of the free list again
    EXPECT_EQ(q->stretch[0], 1);
    EXPECT_EQ(q->colour_mode, 0);
    EXPECT_EQ(q->beam, 0);

    q->kind = PK_PERMANENT;
    R_FreeParticle(q);
    EXPECT_EQ(ActiveCount(), 1);
    // The same record serves again, since the permanent kind kept it active.
    q->kind = PK_SMOKE;
    R_FreeParticle(q);
    EXPECT_EQ(ActiveCount(), 1);
    EXPECT_EQ(q->kind, PK_FADING);
}

// Each row: a particle of a kind and colour mode, some frames of 0.1 s with
// gravity 800 (so g = 80 a frame), and what it is then.
TEST_F(Particles, KindsAndColourModesWorkedByHand) {
    // Rates can be read off a row. "fading" runs two frames: alpha 100 - 2 x 12.8 = 74.4 and size
    // 2 + 2 x 0.4 = 2.8. Gravity acts by a share of g = 80: bit 0x10 takes half, giving -40, while
    // "fall" gains 80 x 0.05 = 4 upwards. "expiring" multiplies instead: 200 x 0.4 x 0.4 = 32.
    struct Row {
        const char *name;
        int kind, mode, frames;
        float alpha, size, vz;
        // Starting colours lie at the ends of the byte range on purpose. Mode 3 adds 2, so 10
        // becomes 12 but 254 stops at 255; mode 1 subtracts 1, so 255 becomes 254 but 0 stays 0.
        // Without the clamp a byte would wrap round.
        uint8_t rgb[3];
        float want_alpha, want_size, want_vz;
        uint8_t want_rgb[3];
        // Counts over all the frames of the row: mode 6 runs two frames and leaves two.
        int made;   // particles left behind
    } rows[] = {
        {"fading", PK_FADING, 0, 2, 100, 2, 0, {100, 100, 100}, 74.4f, 2.8f, 0, {100, 100, 100}, 0},
        {"fall", PK_FALL, 0, 1, 200, 10, 0, {1, 2, 3}, 193.6f, 9.6f, 4, {1, 2, 3}, 0},
        {"slow-fall", PK_SLOWFALL, 0, 1, 200, 10, 0, {1, 2, 3}, 193.6f, 9.8f, 1.6f, {1, 2, 3}, 0},
        {"grow-shrink", PK_GROWSHRINK, 0, 2, 250, 2, 0, {1, 2, 3}, 224.4f, 1.6f, -80, {1, 2, 3}, 0},
        {"bit 0x10", 0x10, 0, 1, 250, 2, 0, {1, 2, 3}, 237.2f, 2, -40, {1, 2, 3}, 0},
        {"bit 0x1", 1, 0, 1, 200, 2, 0, {1, 2, 3}, 174.4f, 3.6f, 0, {1, 2, 3}, 0},
        {"bit 0x80", 0x80, 0, 1, 200, 2, 0, {1, 2, 3}, 174.4f, 3.6f, 0, {1, 2, 3}, 0},
        {"bit 0x100", 0x100, 0, 1, 200, 2, 0, {1, 2, 3}, 161.6f, 2, -4, {1, 2, 3}, 0},
        {"bit 0x200", 0x200, 0, 1, 200, 2, 0, {1, 2, 3}, 187.2f, 2, -4, {1, 2, 3}, 0},
        {"bit 0x400", 0x400, 0, 1, 200, 2, 0, {1, 2, 3}, 174.4f, 2, 0, {1, 2, 3}, 0},
        {"bit 0x8", 0x8, 0, 1, 200, 2, 0, {1, 2, 3}, 187.2f, 2, -4, {1, 2, 3}, 0},
        {"expiring", PK_EXPIRING, 0, 2, 200, 2, 0, {1, 2, 3}, 32, 2, 0, {1, 2, 3}, 0},
        {"expander", PK_EXPANDER, 0, 1, 200, 2, 0, {1, 2, 3}, 193.6f, 14.8f, 0, {1, 2, 3}, 0},
        {"glow-in", PK_GLOWIN, 0, 1, 10, 2, 0, {1, 2, 3}, 10.2f, 2.4f, 0, {1, 2, 3}, 0},
        {"homing", PK_HOMING, 0, 1, 100, 2, 0, {1, 2, 3}, 98.4f, 2, 0, {1, 2, 3}, 0},
        {"permanent", PK_PERMANENT, 0, 3, 50, 1, 0, {1, 2, 3}, 50, 1, 0, {1, 2, 3}, 0},
        {"smoke", PK_SMOKE, 0, 1, 100, 2, 0, {1, 2, 3}, 96.8f, 3.6f, 0, {1, 2, 3}, 0},
        {"mode 1", 0, 1, 1, 100, 2, 0, {10, 0, 255}, 100, 2, 0, {9, 0, 254}, 0},
        {"mode 3", 0, 3, 1, 100, 2, 0, {10, 254, 255}, 84, 3, 0, {12, 255, 255}, 0},
        {"mode 4", 0, 4, 1, 100, 2, 0, {10, 254, 255}, 87.2f, 2.2f, 0, {11, 255, 255}, 0},
        {"mode 5", 0, 5, 1, 100, 2, 0, {1, 2, 3}, 87.2f, 2.2f, 0, {1, 2, 3}, 1},
        {"mode 6", 0, 6, 2, 100, 2, 0, {1, 2, 3}, 100, 2, 0, {1, 2, 3}, 2},
        {"mode 7", 0, 7, 1, 100, 2, 0, {1, 2, 3}, 100, 2, 0, {1, 2, 3}, 1},
        {"mode 8", 0, 8, 1, 100, 2, 0, {1, 2, 3}, 100, 2, 0, {1, 2, 3}, 1},
        {"mode 9", 0, 9, 1, 100, 2, 0, {200, 1, 0}, 100, 2, 0, {199, 0, 0}, 0},
        {"mode 11", 0, 11, 1, 100, 2, 0, {1, 2, 3}, 99.2f, 2.8f, 0, {1, 2, 3}, 1},
        {"mode 16", 0, 16, 1, 100, 2, 0, {1, 2, 3}, 96.8f, 2.2f, 0, {1, 2, 3}, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Needs an empty pool, as the active count below must be the particle itself plus what it
        // left behind.
        Restart();
        particle *p = Make(r.kind, r.alpha, r.size);
        p->colour_mode = static_cast<uint8_t>(r.mode);
        p->velocity[2] = r.vz;
        for (int k = 0; k < 3; k++) p->colour[k] = r.rgb[k];
        p->end[0] = kDry[0] + 100;   // a homing particle far from its end point
        Frames(r.frames);
        ASSERT_EQ(ActiveCount(), 1 + r.made);
        EXPECT_NEAR(p->alpha, r.want_alpha, 1e-3);
        EXPECT_NEAR(p->size, r.want_size, 1e-4);
        EXPECT_NEAR(p->velocity[2], r.want_vz, 1e-4);
        for (int k = 0; k < 3; k++) EXPECT_EQ(p->colour[k], r.want_rgb[k]) << k;
        if (r.kind == PK_PERMANENT) {
            // A permanent particle has its think time pushed to 3 s after the current frame,
            // although Make had set it much later.
            EXPECT_DOUBLE_EQ(p->think, cl.time + 3);
        }
    }
}

// Exact values can't be foreseen here, so the checks are the bounds of each random draw, with
// exact checks for the parts that are not random.
TEST_F(Particles, KindsThatDrawRandomNumbersStayInTheirRanges) {
    particle *bubble = Make(PK_BUBBLE, 100, 2, kWet);
    particle *drifter = Make(PK_DRIFTER);
    // Due at once. With the think time from Make, the drifter would not act within the one frame
    // run here, and the same goes for the jolt below.
    drifter->think = kNow;
    drifter->velocity[2] = -50;
    particle *rain = Make(PK_RAINDROP);
    rain->velocity[0] = rain->velocity[1] = 5;
    rain->velocity[2] = -20;
    particle *jolt = Make(0);
    jolt->colour_mode = 10;
    jolt->think = kNow;
    particle *zap = Make(0);
    zap->colour_mode = 17;
    Frames(1);
    EXPECT_GE(bubble->velocity[0], -8);
    EXPECT_LE(bubble->velocity[0], 7);
    EXPECT_GE(bubble->velocity[2], 64);
    EXPECT_LE(bubble->velocity[2], 95);
    EXPECT_GE(drifter->velocity[0], -16);
    EXPECT_LE(drifter->velocity[0], 15);
    EXPECT_EQ(drifter->velocity[2], -50);   // a drifter keeps its fall
    EXPECT_LE(drifter->think, cl.time + 0.3 + 1e-9);
    // Rain loses its sideways speed and falls faster, from -20 to -30 in one frame.
    EXPECT_EQ(rain->velocity[0], 0);
    EXPECT_EQ(rain->velocity[2], -30);
    EXPECT_NEAR(jolt->alpha, 100 - 25.6f, 1e-3);
    for (int k = 0; k < 3; k++) {
        EXPECT_GE(jolt->velocity[k], -25);
        EXPECT_LE(jolt->velocity[k], 35);
    }
    EXPECT_GE(R_FireFrameIndex(zap->texture), -1);
    EXPECT_NE(std::find(Sparks().begin(), Sparks().end(), zap->texture), Sparks().end());
}

// The frame ends at kNow + 0.1, past the die time of kNow + 0.05. The particle is not removed
// then: it changes kind and gets 0.3 s more.
TEST_F(Particles, ThePassingOfDieMakesAParticleExpireAndSwapsItsSmoke) {
    particle *p = Make(PK_FADING, 200);
    p->texture = particle_tex[PT_SMOKE1];
    p->die = kNow + 0.05;
    Frames(1);
    EXPECT_EQ(p->kind, PK_EXPIRING);
    EXPECT_DOUBLE_EQ(p->die, cl.time + 0.3);
    EXPECT_EQ(p->texture, particle_tex[PT_BSMOKE1]);
    // Both rules act in the same frame: the fade takes 0.8 first, then expiry multiplies by 0.4,
    // so 199.2 x 0.4 = 79.68. At alpha 200 the fade is much slower than the 12.8 seen from alpha
    // 100 in the table of kinds.
    EXPECT_NEAR(p->alpha, (200 - 0.8f) * 0.4f, 1e-3);
    // Expiring a second time swaps the picture back, so the exchange works in both directions.
    p->die = cl.time;
    Frames(1);
    EXPECT_EQ(p->texture, particle_tex[PT_SMOKE1]);
}

// Smoke loses 3.2 alpha in a frame, so a start of 2 runs out at once. Alpha is held at 0 rather
// than going negative, and the record needs a second frame, now as a fading particle, before it is
// gone.
TEST_F(Particles, SmokeThatFadesOutLingersAsAFadingParticle) {
    particle *p = Make(PK_SMOKE, 2);
    Frames(1);
    EXPECT_EQ(ActiveCount(), 1);
    EXPECT_EQ(p->kind, PK_FADING);
    EXPECT_EQ(p->alpha, 0);
    Frames(1);
    EXPECT_EQ(ActiveCount(), 0);
}

TEST_F(Particles, ContentsDecideWhoLives) {
    struct Row {
        const char *name;
        int kind;
        // Velocities carry a particle across a boundary within one frame. At -100 it drops 10
        // units, so from z 4 it ends below the floor; at 100 it rises from 250 to 260. The rows at
        // rest test the contents of the starting point alone.
        float at[3], velocity[3];
        int alive;
    } rows[] = {
        {"bubble that reaches the surface", PK_BUBBLE, {0, 0, -17}, {0, 0, 80}, 0},
        {"bubble under water", PK_BUBBLE, {0, 0, -60}, {0, 0, 80}, 1},
        {"grow-shrink in water", PK_GROWSHRINK, {0, 0, -60}, {0, 0, 0}, 0},
        {"bit 0x80 in water", 0x80, {0, 0, -60}, {0, 0, 0}, 0},
        {"fading in water", PK_FADING, {0, 0, -60}, {0, 0, 0}, 1},
        {"into the sky", PK_FADING, {0, 0, 250}, {0, 0, 100}, 0},
        {"into a wall", PK_FADING, {0, 200, 4}, {0, 0, -100}, 0},
        {"permanent in a wall", PK_PERMANENT, {0, 200, 4}, {0, 0, -100}, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Restart();
        particle *p = Make(r.kind, 200, 2, r.at);
        for (int k = 0; k < 3; k++) p->velocity[k] = r.velocity[k];
        Frames(1);
        EXPECT_EQ(ActiveCount(), r.alive);
    }
    // The pass a particle is drawn in follows its leaf.
    Restart();
    particle *p = Make(PK_FADING, 200, 2, kWet);
    // A deliberately wrong value for a point under water; the update has to replace it even though
    // the particle doesn't move.
    p->contents = CONTENTS_EMPTY;
    Frames(1);
    EXPECT_EQ(p->contents, CONTENTS_WATER);
}

// The drop starts 3 units above the floor and falls at 100 or more, which takes it through within
// the frame. It is gone afterwards, with eight snow particles in its place.
TEST_F(Particles, ARaindropSplashesWhereItMeetsTheFloor) {
    static const float at[3] = {0, 200, 3};
    particle *p = Make(PK_RAINDROP, 200, 1, at);
    p->velocity[2] = -100;
    Frames(1);
    std::vector<particle *> left = Spawned();
    ASSERT_EQ(left.size(), 8u);
    for (const particle *q : left) {
        EXPECT_EQ(q->kind, PK_SNOW);
        EXPECT_FLOAT_EQ(q->origin[2], 3);   // where the drop last was, above the floor
    }
}

// The bounce factor scales how much of the speed into the surface is taken away. With -50 into the
// floor, 1 gives -50 + 50 = 0, a slide, and 1.5 gives -50 + 75 = 25, a rebound at half speed.
// Speed along the floor is untouched.
TEST_F(Particles, BouncesSlideAlongTheFloorOrReflect) {
    static const float at[3] = {0, 200, 1};
    particle *slide = Make(PK_PERMANENT, 200, 2, at);
    slide->bounce = 1;
    slide->velocity[0] = 100;
    slide->velocity[2] = -50;
    particle *jump = Make(PK_PERMANENT, 200, 2, at);
    jump->bounce = 1.5f;
    jump->velocity[2] = -50;
    float x0 = 0;
    Frames(1);
    EXPECT_FLOAT_EQ(slide->velocity[0], 100);
    EXPECT_NEAR(slide->velocity[2], 0, 1e-4);
    EXPECT_GE(slide->origin[2], 0);
    EXPECT_LT(slide->origin[2], 0.1f);
    EXPECT_NEAR(jump->velocity[2], 25, 1e-4);
    // Taken after the frame of the impact, so the distance checked next, 3 x 0.1 x 100 = 30,
    // covers plain sliding alone.
    x0 = slide->origin[0];
    Frames(3);
    EXPECT_FLOAT_EQ(slide->velocity[0], 100);
    EXPECT_NEAR(slide->origin[0], x0 + 30, 1e-3);
    EXPECT_LT(slide->origin[2], 0.1f);
    EXPECT_EQ(slide->bounce, 1);

    // Too slow to go on: it stops and no longer bounces.
    Restart();
    particle *rest = Make(PK_PERMANENT, 200, 2, at);
    rest->bounce = 1;
    // Once the floor has taken the downward speed, 0.1 is all that is left, too little to slide
    // on, unlike the 100 of the sliding particle above.
    rest->velocity[0] = 0.1f;
    rest->velocity[2] = -50;
    Frames(1);
    EXPECT_EQ(rest->bounce, 0);
    EXPECT_EQ(rest->velocity[0], 0);
}

TEST_F(Particles, NothingMovesWithoutTimePassing) {
    particle *p = Make(PK_FADING, 100);
    p->velocity[0] = 10;
    R_UpdateParticles();   // the same client time as the reset
    EXPECT_EQ(p->alpha, 100);
    EXPECT_EQ(p->origin[0], kDry[0]);
    cl.time -= 1;          // a clock that went back moves nothing either
    R_UpdateParticles();
    EXPECT_EQ(p->alpha, 100);
}

// Each load here is optional: when one fails, its feature stays off and start-up goes on. The
// grass model is tried damaged, cut short and whole under one file name, so a failure must leave
// nothing that spoils a later attempt.
TEST_F(Particles, OptionalStartUpLoadsTurnOnlyTheirFeatureOffWhenMissingOrDamaged) {
    EXPECT_EQ(r_grass_model, nullptr);
    EXPECT_EQ(r_detail_texture, 0);
    EXPECT_EQ(r_geodetail_texture, 0);
    EXPECT_EQ(r_fire_frame_count, MAX_FIRE_FRAMES);   // the built-in flames
    EXPECT_EQ(particle_tex[PT_FIRE], r_fire_frames[0]);

    std::string junk = "KXPO this is not a model";
    ASSERT_TRUE(kit::WriteTextFile(base + "/kx1/textures/grass.mdl", junk));
    R_LoadParticleExtras();
    EXPECT_EQ(r_grass_model, nullptr);
    EXPECT_TRUE(Printed("textures/grass.mdl could not be loaded: no grass\n")) << Captured();

    // A real model cut short makes its loader fail with an error: still only the grass goes.
    std::vector<uint8_t> mdl = kit::BuildMdl(kit::MakeBoltModel(1, 7));
    // Guards the copy of the first 120 bytes below, which would run past the end of a shorter
    // file.
    ASSERT_GT(mdl.size(), 120u);
    // Drops what is held under this model name, so the next load reads the new file rather than
    // reusing an earlier result.
    Cache_FlushAll();
    Mod_ClearTable();
    Captured().clear();
    ASSERT_TRUE(kit::WriteFile(base + "/kx1/textures/grass.mdl", std::vector<uint8_t>(mdl.begin(), mdl.begin() + 120)));
    R_LoadParticleExtras();
    EXPECT_EQ(r_grass_model, nullptr);
    // The loader's error is reported but doesn't escape R_LoadParticleExtras, or the test would
    // not get this far.
    EXPECT_TRUE(Printed("Host_Error: ")) << Captured();
    EXPECT_TRUE(Printed("textures/grass.mdl could not be loaded: no grass\n"));

    Cache_FlushAll();
    Mod_ClearTable();
    ASSERT_TRUE(kit::WriteFile(base + "/kx1/textures/grass.mdl", mdl));
    R_LoadParticleExtras();
    ASSERT_NE(r_grass_model, nullptr);
    EXPECT_EQ(r_grass_model->effect_type, 24);
}

// --- blobs ----------------------------------------------------------------------------------

TEST_F(Particles, BlobsComeOutByKindAndWaitWhileTheConsoleHasTheKeys) {
    key_dest = key_console;
    R_EmitBlobs(kDry, 10, 100, 1, BLOB_SPARKS);
    key_dest = key_menu;
    R_EmitBlobs(kDry, 10, 100, 1, BLOB_SPARKS);
    static const float v[3] = {0, 0, 0}, c[3] = {1, 1, 1};
    EXPECT_FALSE(R_EmitStreak(kDry, kDry, v, c, 1, 1, false));
    EXPECT_EQ(r_live_blobs, 0);
    // Emission works again from here; with the keys at the console or the menu, the calls above
    // added nothing.
    key_dest = key_game;

    struct Row {
        int kind;
        // The meaning depends on the kind. Sparks take it as a spread of speed, 100 giving -50 to
        // 49 with a fixed size of 1. The others take it as a size varied from half to one and a
        // half times, so 10 gives 5 to 15.
        float size;
        float size_lo, size_hi, vlo[3], vhi[3];
    } rows[] = {
        {BLOB_SPARKS, 100, 1, 1, {-50, -50, -50}, {49, 49, 49}},
        {BLOB_SMOKE, 10, 5, 15, {-3, -3, -3}, {3, 3, 3}},
        {BLOB_FIRE, 25, 12.5f, 37.5f, {-20, -20, -20}, {19, 19, 19}},
        {BLOB_BLOOD, 10, 5, 15, {-20, -20, -20}, {19, 19, 19}},
        {BLOB_DEBRIS, 10, 5, 15, {-10, -10, -15}, {9, 9, 4}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        Restart();
        R_EmitBlobs(kDry, 40, r.size, 2, r.kind);
        EXPECT_EQ(BlobCount(r.kind), 40);
        EXPECT_EQ(r_live_blobs, 40);
        for (blob *b = r_blob_lists[r.kind]; b; b = b->next) {
            EXPECT_GE(b->size, r.size_lo);
            EXPECT_LE(b->size, r.size_hi);
            for (int k = 0; k < 3; k++) {
                EXPECT_GE(b->velocity[k], r.vlo[k]);
                EXPECT_LE(b->velocity[k], r.vhi[k]);
            }
            EXPECT_GE(b->die - kNow, 2);
            // Lifetime is the requested 2 s plus a random number of 25ths, 24 at most, so 2.96 s
            // is the longest.
            EXPECT_LE(b->die - kNow, 2 + 24 / 25.0 + 1e-9);
            switch (r.kind) {
            case BLOB_SPARKS: EXPECT_EQ(b->colour[1], 0.5f); break;
            case BLOB_FIRE: EXPECT_EQ(b->colour[1], 0.55f); break;
            case BLOB_BLOOD: EXPECT_LE(b->colour[0], 63 / 256.0f); EXPECT_EQ(b->colour[1], 0); break;
            default: EXPECT_EQ(b->colour[0], b->colour[2]); break;
            }
        }
    }
    static const float blue[3] = {0.4f, 0.4f, 0.9f};
    Restart();
    R_EmitBlobsColoured(kDry, 3, 50, 2, BLOB_SPARKS, blue);
    EXPECT_EQ(r_blob_lists[BLOB_SPARKS]->colour[2], 0.9f);
}

TEST_F(Particles, BlobFlightWorkedByHand) {
    // dt = 0.15, G = 1.47 for a frame of 0.1 s.
    struct Row {
        // Speed changes before position: a spark gains -8 x 1.47 = -11.76 and then moves 0.15 x
        // -11.76, ending at z 126.236. Blood feels a quarter of 1.47, fire none.
        int kind;
        float vz, want_x, want_z, want_vz, want_brightness;
    } rows[] = {
        {BLOB_SPARKS, 0, 1.5f, 128 - 0.15f * 11.76f, -11.76f, 0.9f},
        {BLOB_DEBRIS, 0, 1.5f, 128 - 0.15f * 11.76f, -11.76f, 0.9f},
        {BLOB_BLOOD, 0, 1.5f, 128 - 0.15f * 0.3675f, -0.3675f, 0.9f},
        {BLOB_FIRE, 0, 1.5f, 128, 0, 0.92f},
    };
    static const float at[3] = {0, 200, 128};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        Restart();
        R_EmitBlobs(at, 1, 10, 1, r.kind);
        blob *b = r_blob_lists[r.kind];
        // Replaces what emission chose, since a worked result needs a known start.
        for (int k = 0; k < 3; k++) b->origin[k] = at[k];
        b->origin[0] = 0;
        b->velocity[0] = 10, b->velocity[1] = 0, b->velocity[2] = r.vz;
        b->birth = kNow;
        // A life of exactly 1 s makes brightness easy to follow: after 0.1 s a spark is at 0.9.
        // Age counts in real time, not in the longer flight step of 0.15.
        b->die = kNow + 1;
        BlobFrames(1);
        EXPECT_NEAR(b->origin[0], r.want_x, 1e-4);
        EXPECT_NEAR(b->origin[2], r.want_z, 1e-3);
        EXPECT_NEAR(b->velocity[2], r.want_vz, 1e-3);
        EXPECT_NEAR(b->brightness, r.want_brightness, 1e-4);
    }
}

// At -100 a flight step covers 15 units, far more than the 2 above the floor, so both blobs must
// meet it. The spark bounces; the smoke is marked dead by a die time of 0.
TEST_F(Particles, BlobsMeetWallsUnlessTheyAreDumb) {
    static const float at[3] = {0, 200, 2};
    R_EmitBlobs(at, 1, 10, 1, BLOB_SPARKS);
    blob *spark = r_blob_lists[BLOB_SPARKS];
    memcpy(spark->origin, at, sizeof at);
    spark->velocity[0] = spark->velocity[1] = 0;
    spark->velocity[2] = -100;
    R_EmitBlobs(at, 1, 10, 1, BLOB_SMOKE);
    blob *smoke = r_blob_lists[BLOB_SMOKE];
    memcpy(smoke->origin, at, sizeof at);
    smoke->velocity[0] = smoke->velocity[1] = 0;
    smoke->velocity[2] = -100;
    BlobFrames(1);
    EXPECT_GE(spark->origin[2], 0);
    EXPECT_GT(spark->velocity[2], 0);   // turned back up at half its speed and more
    EXPECT_EQ(smoke->die, 0);           // smoke ends at the wall

    Restart();
    // With this set the same spark is not stopped and ends below the floor.
    Cvar_Set("gl_particledumb", "1");
    R_EmitBlobs(at, 1, 10, 1, BLOB_SPARKS);
    spark = r_blob_lists[BLOB_SPARKS];
    memcpy(spark->origin, at, sizeof at);
    spark->velocity[0] = spark->velocity[1] = 0;
    spark->velocity[2] = -100;
    BlobFrames(1);
    EXPECT_LT(spark->origin[2], 0);
    Cvar_Set("gl_particledumb", "0");
}

// A dead blob at the head of its list stays linked until a newer one is put in front of it. Code
// that walks a list can therefore meet a blob whose time has passed.
TEST_F(Particles, DeadBlobsLeaveBehindTheNewestAndFireLeavesItsSmokeOnce) {
    R_EmitBlobs(kDry, 1, 10, 0.01f, BLOB_FIRE);
    blob *old = r_blob_lists[BLOB_FIRE];
    // Set by hand, because the random extra on the requested lifetime could keep the fire alive
    // past this frame.
    old->die = kNow + 0.05;
    BlobFrames(1);
    EXPECT_EQ(BlobCount(BLOB_FIRE), 1);      // the newest stays in its list, dead
    EXPECT_EQ(BlobCount(BLOB_SMOKE), 1);     // its smoke, once
    BlobFrames(2);
    EXPECT_EQ(BlobCount(BLOB_SMOKE), 1);
    R_EmitBlobs(kDry, 1, 10, 5, BLOB_FIRE);   // in front of it
    BlobFrames(1);
    EXPECT_EQ(BlobCount(BLOB_FIRE), 1);
    EXPECT_NE(r_blob_lists[BLOB_FIRE], old);
    // The new fire and the smoke; the old fire has been taken out of both the list and the count.
    EXPECT_EQ(r_live_blobs, 2);

    // Blood that meets the floor slowly comes to rest and stays where it stopped.
    Restart();
    static const float at[3] = {0, 200, 0.01f};
    R_EmitBlobs(at, 1, 10, 5, BLOB_BLOOD);
    blob *drop = r_blob_lists[BLOB_BLOOD];
    memcpy(drop->origin, at, sizeof at);
    drop->velocity[0] = drop->velocity[1] = 0;
    // Gravity takes 0.3675, leaving about -0.17, and 0.15 x -0.17 is a drop of 0.025, enough to
    // cross the 0.01 to the floor. So slow a hit ends in rest, and gravity no longer moves the
    // blob.
    drop->velocity[2] = 0.2f;   // gravity turns it down into the floor at 0.17
    BlobFrames(1);
    EXPECT_EQ(drop->resting, 1);
    float z = drop->origin[2];
    BlobFrames(3);
    EXPECT_EQ(drop->origin[2], z);
}

// Both ends get the same displacement, 0.15 x 10 = 1.5, so the streak keeps its length of 6 along
// x.
TEST_F(Particles, StreaksFlyWithBothEnds) {
    static const float head[3] = {0, 0, 128}, tail[3] = {-6, 0, 128}, v[3] = {10, 0, 0}, red[3] = {0.7f, 0, 0};
    ASSERT_TRUE(R_EmitStreak(head, tail, v, red, 1, 1, true));
    blob *s = r_blob_lists[BLOB_STREAKS];
    BlobFrames(1);
    EXPECT_NEAR(s->origin[0], 1.5f, 1e-4);
    EXPECT_NEAR(s->tail[0], -4.5f, 1e-4);
    EXPECT_LT(s->velocity[2], 0);   // heavy
    static const float from[3] = {0, 0, 128}, to[3] = {200, 0, 128};
    R_FxStreaks(from, to, red);
    EXPECT_EQ(BlobCount(BLOB_STREAKS), 1 + 6);
}

// --- the point file ---------------------------------------------------------------------------------

TEST_F(Particles, PointFileShowsWhatThePoolHoldsAndReportsIt) {
    Cmd_RunLine("pointfile", 1);
    EXPECT_TRUE(Printed("couldn't open maps/fx.pts\n"));

    std::string text;
    // More lines than can be shown: the count reported is that of the particles made, 4096, not of
    // the lines in the file.
    for (int i = 0; i < 5000; i++) text += std::to_string(i) + " 0 128\n";
    ASSERT_TRUE(kit::WriteTextFile(base + "/kx1/maps/fx.pts", text));
    Captured().clear();
    Cmd_RunLine("pointfile", 1);
    EXPECT_TRUE(Printed("Reading maps/fx.pts...\n"));
    EXPECT_TRUE(Printed("4096 points read\n"));
    EXPECT_EQ(ActiveCount(), 4096);
    std::vector<particle *> points = Spawned();
    EXPECT_EQ(points[0]->colour[0], 15);   // (-1) & 15 of a grey palette
    EXPECT_EQ(points[1]->colour[0], 14);
    // The colour index counts down and wraps every 16 points: (-17) & 15 is 15 again.
    EXPECT_EQ(points[16]->colour[0], 15);
    EXPECT_EQ(points[0]->kind, PK_PERMANENT);
    EXPECT_EQ(points[0]->additive, 1);
    EXPECT_EQ(points[0]->alpha, 200);
    Frames(5);
    EXPECT_EQ(ActiveCount(), 4096);   // they stay

    Restart();
    // Reading ends at the first line that is not a point, so the valid line after it is not
    // counted.
    ASSERT_TRUE(kit::WriteTextFile(base + "/kx1/maps/fx.pts", "1 2 3\n4 5 6\nnot a point\n7 8 9\n"));
    Captured().clear();
    Cmd_RunLine("pointfile", 1);
    EXPECT_TRUE(Printed("2 points read\n"));
    EXPECT_EQ(ActiveCount(), 2);
}

} // namespace
