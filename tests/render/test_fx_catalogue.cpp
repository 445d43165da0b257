// The effect catalogue by family, without a display: each spawner run at a
// fixed seed and client time from an empty pool makes the stated particles
// (count, kind, texture, colour, velocity and lifetime ranges, stage by stage),
// from a pool with three free records makes the first three and stops; the
// dry and wet looks, the trail rules and rate limit, the model effects and the
// client's entity effects.
#include "particle_fixture.h"

#include "core/vecmath.h"

#include <algorithm>
#include <functional>

namespace {

using namespace ptest;

// Expected look of a run of count consecutive particles. The defaults accept nearly anything, so a
// case states just the properties it cares about, and the bounds are inclusive at both ends.
struct Look {
    int count;
    // Unlike textures, an empty list here matches nothing, because Matches searches it without an
    // empty check.
    std::vector<int> kinds;          // any of these
    std::vector<int> textures;       // any of these (empty: any)
    int lo[3] = {0, 0, 0}, hi[3] = {255, 255, 255};
    float vlo[3] = {-1e9f, -1e9f, -1e9f}, vhi[3] = {1e9f, 1e9f, 1e9f};
    float life_lo = 0, life_hi = 1e9f;
    int additive = -1;               // -1 either
    // As with additive, -1 leaves the colour mode and the beam unchecked; 0 is a real value that
    // Matches compares.
    int colour_mode = -1;
    int beam = -1;
};

// Lets a case table write a Look as one chained expression. Each setter changes the held Look and
// returns the builder, and the conversion at the end copies it into the stage list.
struct LookBuilder {
    Look l;
    LookBuilder(int count, std::vector<int> kinds, std::vector<int> textures = {}) {
        l.count = count;
        l.kinds = std::move(kinds);
        l.textures = std::move(textures);
    }
    LookBuilder &Colour(int r, int g, int b) { return Colours(r, g, b, r, g, b); }
    // Bounds each channel on its own, first colour low and second high, so the lows must not
    // exceed the highs. Colours(99, 99, 99, 255, 200, 100) lets red run from 99 to 255 but blue
    // from 99 to 100.
    LookBuilder &Colours(int r0, int g0, int b0, int r1, int g1, int b1) {
        int a[6] = {r0, g0, b0, r1, g1, b1};
        for (int k = 0; k < 3; k++) l.lo[k] = a[k], l.hi[k] = a[k + 3];
        return *this;
    }
    LookBuilder &Vel(float lo, float hi) { return Vel3(lo, hi, lo, hi, lo, hi); }
    LookBuilder &Vel3(float x0, float x1, float y0, float y1, float z0, float z1) {
        // The bounds arrive in pairs per axis, so axis k takes elements 2k and 2k + 1; z is read
        // from 4 and 5. The colour array above is laid out differently, with all lows before all
        // highs.
        float a[6] = {x0, x1, y0, y1, z0, z1};
        for (int k = 0; k < 3; k++) l.vlo[k] = a[2 * k], l.vhi[k] = a[2 * k + 1];
        return *this;
    }
    LookBuilder &Life(float lo, float hi) { l.life_lo = lo, l.life_hi = hi; return *this; }
    LookBuilder &Life(float t) { return Life(t, t); }
    // The bool becomes 0 or 1, which replaces the -1 and so turns the blending check on.
    // Additive(false) demands plain blending and is not the same as leaving the call out.
    LookBuilder &Additive(bool a) { l.additive = a; return *this; }
    LookBuilder &Mode(int m) { l.colour_mode = m; return *this; }
    LookBuilder &Beam(int b) { l.beam = b; return *this; }
    operator Look() const { return l; }
};

// One spawner call and the stages it must make, in spawn order. RunFamily calls spawn twice, so it
// must give the same result again once the pool and the state restored by reset are back. An empty
// stage list means that nothing may be made.
struct Case {
    const char *name;
    std::function<void()> spawn;
    std::vector<Look> stages;
};

std::string Describe(const particle *p) {
    // snprintf cuts the text at the buffer's size, so a particle with huge values gives a
    // shortened message and no overrun.
    char text[256];
    snprintf(text, sizeof text, "kind %#x tex %d rgb (%d %d %d) vel (%g %g %g) life %g add %d mode %d beam %d", p->kind,
             p->texture, p->colour[0], p->colour[1], p->colour[2], p->velocity[0], p->velocity[1], p->velocity[2],
             p->die - kNow, p->additive, p->colour_mode, p->beam);
    return text;
}

::testing::AssertionResult Matches(const particle *p, const Look &l) {
    // Builds a failure that names the first property that differs and prints the whole particle,
    // so the other values can be read from the same message.
    auto fail = [&](const char *what) { return ::testing::AssertionFailure() << what << ": " << Describe(p); };
    if (std::find(l.kinds.begin(), l.kinds.end(), p->kind) == l.kinds.end()) return fail("kind");
    if (!l.textures.empty() && std::find(l.textures.begin(), l.textures.end(), p->texture) == l.textures.end())
        return fail("texture");
    for (int k = 0; k < 3; k++) {
        if (p->colour[k] < l.lo[k] || p->colour[k] > l.hi[k]) return fail("colour");
        // The small margin absorbs float rounding, so a velocity expected to be exactly 16 may be
        // off by a thousandth. Colours are compared without one.
        if (p->velocity[k] < l.vlo[k] - 1e-3f || p->velocity[k] > l.vhi[k] + 1e-3f) return fail("velocity");
    }
    // The lifetime is measured from kNow and not from the current client time, so it is right just
    // for particles spawned while the clock stands at kNow.
    double life = p->die - kNow;
    if (life < l.life_lo - 1e-4 || life > l.life_hi + 1e-4) return fail("lifetime");
    if (l.additive >= 0 && p->additive != l.additive) return fail("blending");
    if (l.colour_mode >= 0 && p->colour_mode != l.colour_mode) return fail("colour mode");
    if (l.beam >= 0 && p->beam != l.beam) return fail("beam");
    return ::testing::AssertionSuccess();
}

// Runs every case from an empty pool and from one with three free records;
// `reset` puts back what a case may change outside the pool.
void RunFamily(const std::vector<Case> &cases, const std::function<void()> &reset = [] {}) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Flattens the stages into one expectation per particle, so position i in the pool's order
        // selects its Look. With stages of 64 and 256, entries 0 to 63 point to the first and 64
        // to 319 to the second. The pointers refer into c.stages, which outlives them.
        std::vector<const Look *> want;
        for (const Look &l : c.stages)
            for (int i = 0; i < l.count; i++) want.push_back(&l);

        ParticleTest::Restart();
        reset();
        c.spawn();
        std::vector<particle *> got = Spawned();
        // This has to be a fatal check: the loop below indexes want by the size of got. A failure
        // returns from RunFamily, so the remaining cases of the family are not run.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++) {
            ASSERT_TRUE(Matches(got[i], *want[i])) << "particle " << i;
        }

        ParticleTest::Restart();
        reset();
        // The second run starves the spawner part-way. It must fill the three records with what it
        // would have made first and then stop, without skipping on to a later stage.
        LeaveFree(3);
        c.spawn();
        got = Spawned();
        // A case that makes fewer than three particles is not cut short by the small pool, so all
        // of its particles are expected; a case with no stages expects none here too.
        size_t n = std::min<size_t>(3, want.size());
        ASSERT_EQ(got.size(), n) << "from three free records";
        for (size_t i = 0; i < n; i++) {
            ASSERT_TRUE(Matches(got[i], *want[i])) << "particle " << i << " of three";
        }
        // Only a case that wants three or more uses up the pool. After a smaller one a record is
        // still free, and R_NewParticle would rightly return one.
        if (want.size() >= 3) {
            EXPECT_EQ(R_NewParticle(), nullptr);
        }
    }
}

using L = LookBuilder;
constexpr int kSmokePuffKind = PK_SLOWFALL;

struct Catalogue : ParticleTest {
    // The entity handed to the spawners that take one. It belongs to the fixture, so the lambdas
    // in the case tables reach it through this.
    entity ent{};
    void SetUp() override {
        // The base set-up comes first, then the world, and the entity last, so that each test
        // starts from the standing entity below.
        ParticleTest::SetUp();
        LoadWorld();
        ResetEntity();
    }
    void ResetEntity() {
        // The model pointer is carried over the wipe because a derived fixture aims it at its own
        // model. Everything else returns to its default, including effect_time; otherwise a
        // rate-limited trail would be silent in the second run of its case.
        model *m = ent.model;
        ent = entity{};
        ent.model = m;
        Set(ent.origin, 10, 20, 128);
        // Both origins are equal, so by default the entity stands still and a trail has no
        // distance to cover. Tests that need steps move previous_origin.
        Set(ent.previous_origin, 10, 20, 128);
        // Grenade smoke needs a strength above zero, and the soot trail's alpha is worked out from
        // this value.
        ent.trail_strength = 9;
    }
    // The returned function holds this, so it may be used only while the fixture is alive, as it
    // is when handed to RunFamily inside a test body.
    std::function<void()> Reset() {
        return [this] { ResetEntity(); };
    }
    static void Set(float *v, float x, float y, float z) { v[0] = x, v[1] = y, v[2] = z; }
};

// What every explosion starts with.
Look ExplosionSmoke(float life = 5) {
    // Shared first stage of the explosions: 64 additive smoke puffs. The impact burst asks for a
    // life of 3 and lists this stage second, after its sparks.
    return L(64, {kSmokePuffKind}, Smokes()).Colours(224, 224, 224, 231, 231, 231).Vel(-2, 1).Life(life).Additive(true);
}

TEST_F(Catalogue, BurstsMakeTheirStagesInOrderDryOrWet) {
    // The same spawner is given a point in air and one under water where its look depends on the
    // surroundings; the wet versions swap sparks for bubbles, or make nothing in the case of the
    // debris chunk.
    const float *D = kDry, *W = kWet;
    // The directions show up in the velocity ranges. The spark shower adds up's 10 to a spread of
    // -64 to 63, giving -54 to 73 on z. The blood spray multiplies x_dir by 30 and adds -32 to 31,
    // giving -2 to 61 on x.
    static const float up[3] = {0, 0, 10}, x_dir[3] = {1, 0, 0};
    std::vector<Case> cases = {
        {"explosion in air", [=] { R_FxExplosion(D); },
         {ExplosionSmoke(), L(256, {PK_GROWSHRINK}, Tex({PT_FLARE, PT_PARTICLE})).Colour(255, 200, 100).Vel(-256, 255)
                                .Life(2).Additive(true)}},
        {"explosion under water", [=] { R_FxExplosion(W); },
         {ExplosionSmoke(), L(256, {PK_BUBBLE}, Tex({PT_BUBBLE})).Colour(127, 127, 255).Vel(-256, 255).Life(2)
                                .Additive(false)}},
        {"small explosion", [=] { R_FxExplosionSmall(D); },
         {ExplosionSmoke(), L(16, {PK_GROWSHRINK}).Colour(255, 200, 200).Mode(5).Additive(true)}},
        {"big sparks", [=] { R_FxBigSparks(D); }, {L(232, {PK_GROWSHRINK}).Colour(255, 200, 100).Mode(9).Life(3)}},
        {"big sparks under water", [=] { R_FxBigSparks(W); }, {L(232, {PK_BUBBLE}, Tex({PT_BUBBLE})).Mode(0)}},
        {"impact burst", [=] { R_FxImpactBurst(D); },
         {L(256, {PK_GROWSHRINK}).Colour(255, 243, 255).Life(3).Additive(true), ExplosionSmoke(3)}},
        {"debris smoke", [=] { R_FxDebrisSmoke(D); },
         {L(14, {PK_SNOW}, Smokes()).Colour(40, 20, 10).Life(16).Additive(false),
          L(8, {PK_GROWSHRINK}, Tex({PT_PARTICLE})).Colour(0, 0, 0).Mode(11).Life(16)}},
        {"splash burst", [=] { R_FxSplashBurst(D); }, {L(14, {PK_SNOW}, Smokes()), L(8, {PK_GROWSHRINK}).Mode(11)}},
        {"debris chunk in air", [=] { R_FxDebrisChunk(D); }, {L(1, {PK_GROWSHRINK}).Colour(0, 0, 0).Mode(11).Life(16)}},
        {"no debris chunk under water", [=] { R_FxDebrisChunk(W); }, {}},
        {"blood burst", [=] { R_FxBloodBurst(D); },
         {L(64, {1}, Tex({PT_BLOOD})).Colour(33, 33, 33).Life(13, 16).Vel(-128, 127), L(8, {PK_SNOW}).Colour(33, 33, 33)}},
        {"blood burst under water", [=] { R_FxBloodBurst(W); },
         {L(64, {PK_BUBBLE}, Tex({PT_BUBBLE})).Life(13, 16), L(8, {PK_SNOW})}},
        {"coloured burst", [=] { R_FxColouredBurst(D, 100, 8); },
         {L(384, {PK_GROWSHRINK}, Tex({PT_PARTICLE})).Colours(100, 100, 100, 107, 107, 107).Life(5).Additive(true)}},
        {"coloured burst of no colours", [=] { R_FxColouredBurst(D, 100, 0); },
         {L(384, {PK_GROWSHRINK}).Colour(100, 100, 100)}},
        {"coloured burst past the palette", [=] { R_FxColouredBurst(D, 300, 4); },
         {L(384, {PK_GROWSHRINK}).Colour(255, 255, 255)}},
        {"coloured burst under water", [=] { R_FxColouredBurst(W, 100, 8); }, {L(384, {PK_BUBBLE}).Colour(127, 127, 255)}},
        {"impact spray of 128", [=] { R_FxImpactSpray(D, x_dir, 73, 128); },
         {L(128, {PK_GROWSHRINK}, Tex({PT_PARTICLE})).Colour(255, 243, 147).Vel(-128, 127).Life(3).Additive(true)}},
        {"blood spray", [=] { R_FxImpactSpray(D, x_dir, 73, 20); },
         {L(20, {0x10}, Tex({PT_BLOOD})).Colours(72, 72, 72, 79, 79, 79).Vel3(-2, 61, -32, 31, -32, 31).Life(1, 1.5f)
              .Additive(false),
          L(8, {0x10}, Tex({PT_BLOOD})).Colours(72, 72, 72, 79, 79, 79).Life(1), L(14, {PK_SNOW}),
          L(8, {PK_GROWSHRINK}).Mode(11)}},
        {"spark shower", [=] { R_FxSparkShower(D, up); },
         {L(1, {0x80}, Smokes()).Colour(187, 187, 187).Life(5).Additive(false),
          L(10, {PK_GROWSHRINK}, Tex({PT_PARTICLE})).Colours(99, 99, 99, 255, 200, 100).Vel3(-64, 63, -64, 63, -54, 73)
              .Life(15).Additive(true)}},
        {"spark shower under water", [=] { R_FxSparkShower(W, up); }, {L(10, {PK_BUBBLE}, Tex({PT_BUBBLE}))}},
        {"spark spray", [=] { R_FxSparkSpray(D, up); },
         {L(1, {0x80}), L(123, {PK_GROWSHRINK}).Vel3(-64, 63, -64, 63, 64, 191)}},
        {"fire spray", [=] { R_FxFireSpray(D, x_dir); },
         {L(1, {0x80}).Colour(0, 0, 0), L(23, {PK_SLOWFALL}, Tex({PT_PARTICLE})).Colours(224, 224, 224, 239, 239, 239)
                                            .Life(1).Additive(true)}},
        {"lava splash", [=] { R_FxLavaSplash(D); }, {L(1024, {0x200}).Colour(163, 39, 11).Life(5).Additive(true)}},
        {"teleport", [=] { R_FxTeleport(D); }, {L(512, {0x100}, Tex({PT_FLARE})).Colour(255, 255, 255).Life(1)}},
        {"implosion", [=] { R_FxImplode(D); }, {L(16, {PK_HOMING}, Tex({PT_FGLOW})).Colour(255, 255, 255).Life(5)}},
        {"rain splash", [=] { R_FxRainSplash(D); }, {L(8, {PK_SNOW}).Life(16).Vel3(-32, 31, -32, 31, 16, 64)}},
        {"blob", [=] { R_FxBlob(D, 10, 4); },
         {L(1, {PK_SLOWFALL}, Tex({PT_PARTICLE})).Colour(227, 151, 79).Vel(-10, 10).Life(5).Additive(true)}},
        {"steam", [=] { R_FxSteam(D); }, {L(6, {PK_FADING}, Smokes()).Colour(255, 255, 255).Vel3(-8, 7, -8, 7, 16, 48)}},
        {"colour cloud", [=] {
             // This velocity must reach the particles without any spread, which is why the
             // expected range on z is exactly 16 to 16 and the other axes are zero.
             static const float v[3] = {0, 0, 16};
             static const uint8_t c[3] = {10, 20, 30};
             R_FxColourCloud(D, v, c, 5, 0);
         },
         {L(5, {PK_FADING}, Tex({PT_PARTICLE})).Colour(10, 20, 30).Vel3(0, 0, 0, 0, 16, 16).Life(2)}},
        {"beam particles", [=] {
             // Here the velocity gets a spread of -8 to 7 on each axis, so 100 on z becomes 92 to
             // 107. The arguments 7, 42, 4 and 18 come back as the count, texture, lifetime and
             // kind.
             static const float v[3] = {0, 0, 100};
             static const uint8_t c[3] = {1, 2, 3};
             R_FxBeamParticles(D, c, v, 7, 42, 1, 3, 4, 18);
         },
         {L(7, {18}, {42}).Colour(1, 2, 3).Vel3(-8, 7, -8, 7, 92, 107).Life(4).Additive(true)}},
    };
    RunFamily(cases, Reset());
}

TEST_F(Catalogue, ColouredBurstSparksRunThroughTheRangeAndCloudsSpreadBelowTheirSpread) {
    // A range of 3 starting at 100 gives successive sparks 100, 101 and 102. The family case
    // checks only that colours stay within the range, so the stepping is checked here.
    R_FxColouredBurst(kDry, 100, 3);
    std::vector<particle *> got = Spawned();
    // Guards the three indexed reads below, which would run off the end of a shorter list.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0]->colour[0], 100);
    EXPECT_EQ(got[1]->colour[0], 101);
    EXPECT_EQ(got[2]->colour[0], 102);

    Restart();
    static const float v[3] = {0, 0, 0};
    static const uint8_t c[3] = {9, 9, 9};
    R_FxColourCloud(kDry, v, c, 200, 4);
    for (const particle *p : Spawned())
        for (int k = 0; k < 3; k++) {
            // A spread of 4 gives offsets from -4 up to 3, so the upper end is one short of the
            // spread, like the -128 to 127 velocities elsewhere.
            EXPECT_GE(p->origin[k] - kDry[k], -4);
            EXPECT_LE(p->origin[k] - kDry[k], 3);
            EXPECT_GE(p->stretch[k], 1);
            EXPECT_LE(p->stretch[k], 32);
        }
}

TEST_F(Catalogue, ThePoolOfAHundredGivesAnExplosionAllItsSmokeAndThirtySixSparks) {
    // Rebuilds the pools with 100 records, so the explosion runs out inside its second stage: 64
    // go to the smoke and the remaining 100 - 64 = 36 to the sparks, out of the 256 it would make.
    StartPools({"-particles", "100"});
    R_FxExplosion(kDry);
    std::vector<particle *> got = Spawned();
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](particle *p) { return p->kind == PK_SLOWFALL; }), 64);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](particle *p) { return p->kind == PK_GROWSHRINK; }), 36);
    EXPECT_EQ(R_NewParticle(), nullptr);
}

TEST_F(Catalogue, FieldsBeamsAndLightning) {
    const float *D = kDry;
    // The jet's 40 on x comes out as a velocity of 80. The first colour component sets all three
    // channels, hence the expected 100 100 100 although the other two components are zero.
    static const float jet[3] = {40, 0, 0}, jet_colour[3] = {100, 0, 0};
    std::vector<Case> cases = {
        {"bright field", [this] { R_FxBrightField(&ent); },
         {L(128, {PK_FADING}, Tex({PT_PARTICLE})).Colour(255, 243, 27).Life(0.01f).Additive(true)}},
        {"dark field", [this] { R_FxDarkField(&ent); },
         {L(128, {PK_FADING}).Colour(0, 0, 0).Life(0.1f).Additive(false)}},
        {"bubble ring", [this] { R_FxBubbleRing(&ent); },
         {L(64, {0x200}, Tex({PT_BUBBLE})).Colours(150, 150, 150, 155, 155, 155).Vel(-113, 113).Life(0.2f, 0.34f)
              .Additive(false)}},
        {"beam sparks", [=] { R_FxBeamSparks(D); },
         {L(4, {PK_FADING}, Sparks()).Colour(200, 200, 255).Life(0.01f).Beam(1).Additive(true)}},
        {"focus beams", [=] { R_FxFocusBeams(D); },
         {L(32, {PK_HOMING}, Tex({PT_FOCUS})).Colour(255, 255, 255).Mode(12).Beam(1).Life(5)}},
        {"focus converge", [=] { R_FxFocusConverge(D); },
         {L(16, {PK_GROWSHRINK}, Tex({PT_FOCUS})).Mode(12).Beam(3).Life(5)}},
        {"focus flash", [=] { R_FxFocusFlash(D); },
         {L(16, {PK_FADING}, Tex({PT_FOCUS})).Vel(-32, 31).Life(0.5f).Additive(true)}},
        {"focus burst", [=] { R_FxFocusBurst(D); }, {L(16, {PK_FADING}, Tex({PT_FOCUS})).Vel(-32, 32).Life(0.5f)}},
        {"focus glint", [=] { R_FxFocusGlint(D); }, {L(32, {PK_FADING}, Tex({PT_FOCUS})).Life(0.005f)}},
        {"lightning segment", [=] {
             // The target differs from the start point, so that the beam has a length; the same
             // end point is used again below to check where the beams finish.
             static const float to[3] = {0, 100, 128};
             R_FxLightningSegment(D, to);
         },
         {L(3, {PK_FADING}, Sparks()).Colours(79, 151, 227, 255, 255, 255).Mode(17).Beam(1).Life(0.01f)}},
        {"flame jet", [=] { R_FxFlameJet(D, jet, jet_colour); },
         {L(10, {0x400}, Tex({PT_FLAMA})).Colour(100, 100, 100).Vel3(80, 80, 0, 0, 0, 0).Life(55).Additive(true)}},
        {"spike glow", [this] { R_FxSpikeGlow(&ent); },
         {L(3, {PK_FADING}, Tex({PT_BPARTICLE})).Life(0.1f).Additive(true)}},
    };
    RunFamily(cases, Reset());

    // The field lies on a sphere of 64 units with a 16-unit wobble around the entity.
    Restart();
    // The entity is still where the last reset put it, so distances can be taken from ent.origin
    // directly.
    R_FxBrightField(&ent);
    for (const particle *p : Spawned()) {
        float d[3] = {p->origin[0] - ent.origin[0], p->origin[1] - ent.origin[1], p->origin[2] - ent.origin[2]};
        // With the wobble the distance lies between 64 - 16 = 48 and 64 + 16 = 80; the extra
        // hundredth allows for rounding in the square root and the sums.
        EXPECT_GE(VectorLength(d), 64 - 16 - 0.01f);
        EXPECT_LE(VectorLength(d), 64 + 16 + 0.01f);
    }
    // Lightning beams join the two points.
    Restart();
    static const float to[3] = {0, 100, 128};
    R_FxLightningSegment(kDry, to);
    for (const particle *p : Spawned())
        for (int k = 0; k < 3; k++) {
            // Exact equality is intended: all three beams of a segment run between the very points
            // passed in, with no jitter at either end.
            EXPECT_EQ(p->origin[k], kDry[k]);
            EXPECT_EQ(p->end[k], to[k]);
        }
}

TEST_F(Catalogue, CrackleWalksPastTheEndAndTheCurveTurnsItsRoll) {
    // The points lie 400 units apart along x and share y and z, so any sideways movement of the
    // crackle would show up in the y and z checks below.
    static const float from[3] = {-200, 0, 128}, to[3] = {200, 0, 128};
    CL_LightningCrackle(from, to);
    std::vector<particle *> got = Spawned();
    ASSERT_GE(got.size(), 3u);
    // Each segment is drawn as three beams, so a whole number of segments gives a multiple of
    // three.
    EXPECT_EQ(got.size() % 3, 0u);
    float farthest = -1e9f;
    for (const particle *p : got) {
        EXPECT_EQ(p->beam, 1);
        // Both ends of each beam are checked, since the far end of the last segment is the only
        // place where the overshoot can be seen.
        for (const float *q : {p->origin, p->end}) {
            EXPECT_FLOAT_EQ(q[1], 0);
            EXPECT_FLOAT_EQ(q[2], 128);
            EXPECT_GE(q[0], -200);
            farthest = std::max(farthest, q[0]);
        }
    }
    // The last segment ends where the walk stopped: at the end or up to one step beyond it.
    EXPECT_GE(farthest, 200);
    // The walk tests for the end before a step and not within it, so the last step can carry it
    // past 200, to at most 359.
    EXPECT_LE(farthest, 200 + 159);

    Restart();
    float angles[3] = {0, 0, 0};
    // This is 80 units from the start, a whole number of 8-unit steps, so the number of points is
    // exact and the roll can be predicted.
    static const float end[3] = {-200 + 80, 0, 128};
    R_FxLightningCurve(from, end, angles);
    // The curve changes the caller's angles in place: each of the 11 points adds 6 to the roll,
    // and 11 * 6 = 66.
    EXPECT_FLOAT_EQ(angles[2], 66);   // 11 points from 0 to 80 units, 8 apart
    EXPECT_FALSE(Spawned().empty());
}

TEST_F(Catalogue, WeatherMistsAndLiquids) {
    static const float a[3] = {-64, -64, 0}, b[3] = {64, 64, 200};
    // The last component is above what a colour byte holds. It must be clamped to 255 and not
    // wrapped to 44, while 10 and 200 pass through unchanged.
    static const int tint[3] = {10, 200, 300};
    std::vector<Case> cases = {
        {"rain box", [] { R_FxRainBox(a, b, 5); },
         {L(5, {PK_DRIFTER}, Tex({PT_PARTICLE})).Colour(255, 255, 255).Vel3(0, 0, 0, 0, -50, -50).Life(10, 30)}},
        {"snow box", [] { R_FxSnowBox(a, b, 5); }, {L(5, {PK_DRIFTER}, Snows()).Colour(255, 255, 255).Life(10, 30)}},
        {"soft snow box", [] { R_FxSnowBoxSoft(a, b, 5); }, {L(5, {PK_DRIFTER}, Smokes()).Colour(227, 151, 79)}},
        {"light snow box", [] { R_FxSnowBoxLight(a, b, 5); }, {L(5, {PK_DRIFTER}, Snows()).Colour(200, 200, 200)}},
        {"dark rain box", [] { R_FxRainBoxDark(a, b, 5); },
         {L(5, {PK_DRIFTER}).Colour(0, 0, 0).Vel3(0, 0, 0, 0, -200, -200).Additive(false)}},
        {"rain drops", [] { R_FxRainDrops(a, b, 4); },
         {L(4, {PK_RAINDROP}, Tex({PT_PARTICLE})).Colour(255, 255, 255).Vel3(0, 0, 0, 0, -400, -400).Life(10)}},
        {"light fog puffs", [] { R_FxFogPuffsLight(kDry); }, {L(16, {0x100}, Tex({PT_SMOKE3})).Life(35)}},
        {"fog puffs", [] { R_FxFogPuffs(kDry); }, {L(16, {1}, Tex({PT_SMOKE3}))}},
        {"grey mist", [] { R_FxMistGrey(kDry); }, {L(1, {PK_GLOWIN}, Smokes()).Colour(64, 64, 64).Additive(true)}},
        {"warm mist", [] { R_FxMistWarm(kDry); }, {L(1, {PK_GLOWIN}, Smokes()).Colour(250, 100, 100)}},
        {"white mist", [] { R_FxMistWhite(kDry); }, {L(1, {PK_GLOWIN}, Smokes()).Colour(255, 255, 255)}},
        {"pale mist", [] { R_FxMistPale(kDry, 0); }, {L(1, {PK_GLOWIN}, Smokes()).Colour(255, 255, 255)}},
        {"tinted mist", [] { R_FxMistTinted(kDry, tint, 3); }, {L(1, {PK_GLOWINSLOW}, Smokes()).Colour(10, 200, 255)}},
        {"surface flame", [] { R_FxSurfaceFlame(kDry, 1); },
         {L(1, {PK_FALL, PK_SLOWFALL, PK_BUBBLE}).Vel3(-7, 7, -7, 7, 92, 100).Life(20).Additive(true)}},
        {"sky snow", [] { R_FxSkySnow(kDry); },
         {L(1, {PK_DRIFTER}, Snows()).Colour(255, 255, 255).Vel3(0, 0, 0, 0, -63, 0).Life(15)}},
        {"sky rain", [] { R_FxSkyRain(kDry); },
         {L(1, {PK_RAINDROP}, Tex({PT_PARTICLE})).Vel3(0, 0, 0, 0, -511, 0).Life(2)}},
        {"bubble in water", [] { R_FxBubble(kWet); },
         {L(1, {PK_BUBBLE}, Tex({PT_BUBBLE})).Colour(227, 251, 251).Vel3(-1, 1, -1, 1, 0, 4).Life(5).Additive(true)}},
        {"no bubble in air", [] { R_FxBubble(kDry); }, {}},
    };
    RunFamily(cases, Reset());

    Restart();
    R_FxRainBox(a, b, 20);
    for (const particle *p : Spawned()) {
        // The height is fixed at the upper corner's z and only the horizontal position varies, so
        // the drops start at the top and fall through the box.
        EXPECT_FLOAT_EQ(p->origin[2], 200);   // the top of the box
        EXPECT_GE(p->origin[0], -64);
        EXPECT_LE(p->origin[0], 64);
    }
    // A surface flame is a flame or a bubble, rising at one of its two speeds.
    Restart();
    // Each call makes a single particle and picks its look at random, so a loop is needed to see
    // more than one of the choices.
    for (int i = 0; i < 40; i++) R_FxSurfaceFlame(kDry, 2);
    for (const particle *p : Spawned()) {
        EXPECT_TRUE(p->velocity[2] == 92 || p->velocity[2] == 100);
        if (p->kind == PK_BUBBLE) {
            EXPECT_EQ(p->texture, particle_tex[PT_BUBBLE]);
        } else {
            // An index of zero or more means the texture is one of the fire frames, whichever
            // frame was picked.
            EXPECT_GE(R_FireFrameIndex(p->texture), 0);
        }
    }
}

TEST_F(Catalogue, TrailsFromTheEntitysPreviousOrigin) {
    // The entity stands still in these cases, so the counts are what a trail makes without any
    // distance to walk. The values passed to the two tracers, 236 and 63, come back as a grey
    // level on all three channels.
    std::vector<Case> cases = {
        {"rocket trail standing still", [this] { R_FxRocketTrail(&ent); },
         {L(1, {1}, Smokes()).Colour(187, 187, 187).Vel3(-8, 8, -8, 8, 0, 20).Life(10),
          L(1, {PK_SLOWFALL}).Colour(187, 187, 187).Life(0.1f).Additive(true)}},
        {"grenade trail", [this] { R_FxGrenadeTrail(ent.previous_origin, ent.origin, &ent); },
         {L(3, {1}, Smokes()).Colour(0, 0, 0).Vel3(-8, 8, -8, 8, -7, 24).Life(10).Additive(false)}},
        {"blood trail", [this] { R_FxBloodTrail(&ent); },
         {L(1, {0x10}, Tex({PT_BLOOD})).Colours(68, 68, 68, 71, 71, 71).Mode(6).Life(10)}},
        {"big tracer", [this] { R_FxTracerBig(&ent, 236); }, {L(1, {PK_FADING}).Colour(236, 236, 236).Mode(9).Life(0.3f)}},
        {"tracer spark", [this] { R_FxTracerSpark(&ent, 63); },
         {L(1, {PK_FADING}, Tex({PT_PARTICLE})).Colour(63, 63, 63).Life(0.3f)}},
        {"magic trail", [this] { R_FxMagicTrail(ent.previous_origin, ent.origin, &ent); },
         {L(1, {0x100}).Colour(187, 115, 159).Vel(-16, 16).Life(2).Additive(true)}},
        {"fire trail", [this] { R_FxFireTrail(&ent); },
         {L(1, {PK_SLOWFALL}, Tex({PT_PARTICLE})).Colour(227, 151, 79).Vel3(-2, 1, -2, 1, 0, 0).Life(5).Additive(true)}},
        {"smoke puff", [] { R_FxSmokePuff(kDry); }, {L(1, {PK_DRIFTER}, Smokes()).Colour(0, 0, 0).Mode(4)}},
        {"trail smoke", [] { R_FxTrailSmoke(kDry, nullptr); }, {L(1, {PK_FADING}, Smokes())}},
        {"trail fire", [] {
             // A colour that is passed in must arrive on the particle unchanged. The trail cases
             // that pass null instead leave the colour unchecked.
             static const uint8_t c[3] = {1, 2, 3};
             R_FxTrailFire(kDry, c);
         },
         {L(1, {PK_FALL}).Colour(1, 2, 3)}},
        {"trail spark", [] {
             static const uint8_t c[3] = {1, 2, 3};
             R_FxTrailSpark(kDry, c);
         },
         {L(1, {PK_EXPIRING}, Sparks()).Colour(1, 2, 3)}},
        {"trail flare", [] {
             static const uint8_t c[3] = {1, 2, 3};
             R_FxTrailFlare(kDry, c);
         },
         {L(1, {PK_FADING}, Tex({PT_FLARE})).Colour(1, 2, 3)}},
        {"trail slow", [] { R_FxTrailSlow(kDry, nullptr); }, {L(1, {PK_SLOWFALL})}},
        {"trail fall", [] { R_FxTrailFall(kDry, nullptr); }, {L(1, {PK_FALL})}},
    };
    RunFamily(cases, Reset());
}

TEST_F(Catalogue, RocketsPuffOnceOrFourTimesAndAlwaysCarryACorona) {
    // The number of puffs depends on how the two origins differ and not just on the distance.
    // Moving on all three axes gives four puffs, while sharing an axis gives one.
    struct Row {
        float origin[3], previous[3];
        int puffs;
    } rows[] = {
        {{10, 20, 128}, {10, 20, 128}, 1},   // standing still
        {{10, 20, 128}, {10, 40, 140}, 1},   // shares x
        {{10, 20, 128}, {30, 40, 140}, 4},   // diagonal
        {{3, 20, 128}, {0, 24, 130}, 4},     // x of 0 but near: kept
        {{10, 20, 128}, {0, 300, 140}, 1},   // x of 0 and far: taken up to the origin
    };
    for (const Row &r : rows) {
        // The sum of the previous x and y is different for every row (30, 50, 70, 24 and 300), so
        // it is enough to tell which row failed.
        SCOPED_TRACE(r.previous[0] + r.previous[1]);
        Restart();
        // Coronas are kept apart from the particles, so they are cleared for each row; the count
        // below must come from this call alone.
        memset(r_coronas, 0, sizeof r_coronas);
        memcpy(ent.origin, r.origin, sizeof ent.origin);
        memcpy(ent.previous_origin, r.previous, sizeof ent.previous_origin);
        R_FxRocketTrail(&ent);
        EXPECT_EQ(static_cast<int>(Spawned().size()), 2 * r.puffs);   // smoke and glint per puff
        // There is one corona for each call however many puffs are made, so the four-puff rows
        // must not give four.
        EXPECT_EQ(CoronasUsed(), 1);
    }
    // Under water the puffs are bubbles; in lava nothing.
    Restart();
    Set(ent.origin, 0, 0, -64);
    memcpy(ent.previous_origin, ent.origin, sizeof ent.origin);
    R_FxRocketTrail(&ent);
    // There is one particle and not two: the wet puff has no glint beside it. The check is fatal
    // because the next lines read the first element.
    ASSERT_EQ(Spawned().size(), 1u);
    EXPECT_EQ(Spawned()[0]->kind, PK_BUBBLE);
    EXPECT_EQ(Spawned()[0]->velocity[2], 20);
}

TEST_F(Catalogue, RateLimitedTrailsEmitOncePerHundredthAndWalkedTrailsPerStep) {
    // Both calls happen at the same client time, so the second falls inside the hundredth opened
    // by the first and adds nothing.
    R_FxBloodTrail(&ent);
    R_FxBloodTrail(&ent);
    EXPECT_EQ(Spawned().size(), 1u);
    // Just over a hundredth of a second, so that rounding in the clock cannot leave the next call
    // inside the old interval.
    cl.time += 0.011;
    R_FxBloodTrail(&ent);
    EXPECT_EQ(Spawned().size(), 2u);
    // A trail time far ahead (a level change) is pulled back instead of silencing the trail.
    ent.effect_time = cl.time + 50;
    // Of this call and the one after the clock moves, exactly one adds a particle, taking the
    // total from 2 to 3. Were the time left 50 seconds ahead, neither would.
    R_FxBloodTrail(&ent);
    cl.time += 0.011;
    R_FxBloodTrail(&ent);
    EXPECT_EQ(Spawned().size(), 3u);

    Restart();
    // Puts the previous origin 32 units behind on y. The trails below all walk this same distance,
    // as none of them moves previous_origin up.
    Set(ent.previous_origin, 10, 20 - 32, 128);
    R_FxSmokeTrail(&ent);
    EXPECT_EQ(Spawned().size(), 10u);   // two steps of 16 units, five puffs each
    Restart();
    R_FxSootTrail(&ent, 0);
    ASSERT_EQ(Spawned().size(), 4u);   // steps of 8
    EXPECT_EQ(Spawned()[0]->kind, 0x100);
    EXPECT_EQ(Spawned()[0]->colour_mode, 3);
    // The alpha is the trail strength set by ResetEntity times 28, so 9 gives 252, just below a
    // full 255.
    EXPECT_FLOAT_EQ(Spawned()[0]->alpha, 9 * 28);
    Restart();
    // The second argument selects the kind of the soot: 0 gave 0x100 above and 1 gives a drifter.
    R_FxSootTrail(&ent, 1);
    EXPECT_EQ(Spawned()[0]->kind, PK_DRIFTER);
    Restart();
    R_FxRingTrail(&ent);
    // The ring trail also steps by 8 units, so the 32-unit path gives four circles.
    ASSERT_EQ(Spawned().size(), 4u);
    EXPECT_EQ(Spawned()[0]->texture, particle_tex[PT_CIRCLE]);
    EXPECT_EQ(Spawned()[0]->kind, PK_FADING);
    // No strength, no grenade smoke.
    Restart();
    // The entity still has 32 units to cover here, so it is the missing strength and not a lack of
    // movement that must keep the pool empty.
    ent.trail_strength = 0;
    R_FxGrenadeTrail(ent.previous_origin, ent.origin, &ent);
    EXPECT_TRUE(Spawned().empty());
}

TEST_F(Catalogue, FlamesSmokeAndLastingEmitters) {
    std::vector<Case> cases = {
        {"engine smoke", [this] { R_FxEngineSmoke(&ent); },
         {L(1, {PK_FLAME}, Smokes()).Colour(127, 127, 127).Life(10)}},
        {"wide engine smoke", [this] { R_FxEngineSmokeWide(&ent); }, {L(1, {PK_FLAME}).Colour(127, 127, 127)}},
        {"tall engine smoke", [this] { R_FxEngineSmokeTall(&ent); }, {L(1, {PK_FLAME}).Colour(127, 127, 127)}},
        {"torch flame", [this] { R_FxTorchFlame(&ent); },
         {L(1, {PK_SLOWFALL, PK_FALL}, Fires()).Colour(227, 151, 79).Life(1, 2)}},
        {"big flame", [this] { R_FxBigFlame(&ent); }, {L(1, {PK_SLOWFALL}, Fires()).Colour(227, 151, 79).Life(10)}},
        {"flames", [this] { R_FxFlames(&ent); }, {L(1, {PK_SLOWFALL}, Fires()).Colour(227, 151, 79).Life(5)}},
        {"brown flames", [this] { R_FxFlamesAlt(&ent); }, {L(1, {PK_FALL}, Fires()).Colour(177, 105, 29)}},
        {"falling flames", [this] { R_FxFlamesRain(&ent); }, {L(1, {PK_FALL}, Fires()).Vel3(-8, 8, -8, 8, -128, -64)}},
        {"blue flames", [this] { R_FxFlamesBlue(&ent); }, {L(1, {PK_SLOWFALL}).Colour(79, 151, 227)}},
        {"waterfall", [this] { R_FxWaterfall(&ent); }, {L(1, {PK_FALL}).Colour(79, 151, 227).Life(80)}},
        {"blue flame", [this] { R_FxBlueFlame(&ent, 0); }, {L(1, {PK_SLOWFALL}).Colour(79, 151, 227)}},
        {"burning man", [this] { R_FxBurningMan(&ent); }, {L(1, {PK_SLOWFALL}, Fires()).Colour(227, 151, 79)}},
        {"static fire", [] { R_FxStaticFire(kDry, 1); }, {L(6, {PK_SLOWFALL}, Fires()).Mode(2)}},
        {"static flames", [] { R_FxStaticFlames(kDry, 1); }, {L(6, {PK_FALL}, Fires()).Mode(0)}},
        {"static smoke", [] { R_FxStaticSmoke(kDry, 1); }, {L(3, {PK_SMOKE}, Smokes()).Additive(false)}},
        {"sparkle", [] { R_FxSparkle(kDry); }, {L(1, {PK_FADING}).Mode(7)}},
        {"alien drip", [] { R_FxAlienDrip(kDry); }, {L(1, {PK_FADING}).Mode(8)}},
        {"blood drip", [] { R_FxBloodDrip(kDry); }, {L(1, {0x10}, Tex({PT_BLOOD}))}},
    };
    RunFamily(cases, Reset());

    // Rings come now and then, never more than six a frame, each an expanding circle.
    Restart();
    int most = 0;
    for (int frame = 0; frame < 200; frame++) {
        // The clock does not move in this loop, so nothing expires between the two counts and
        // their difference is what this one call made.
        int before = ActiveCount();
        R_FxStaticRingWide(kDry, 1);
        most = std::max(most, ActiveCount() - before);
    }
    // A single call may make no ring, so the test asks only that some appear over 200 calls.
    EXPECT_GT(ActiveCount(), 0);
    EXPECT_LE(most, 6);
    for (const particle *p : Spawned()) {
        EXPECT_EQ(p->kind, PK_EXPANDER);
        EXPECT_EQ(p->texture, particle_tex[PT_CIRCLE]);
    }
    // Rate-limited flames: a second call in the same hundredth makes nothing.
    Restart();
    // Clears the entity's effect time, so the first call is sure to emit and the single particle
    // expected below can be traced to it.
    ResetEntity();
    R_FxFlames(&ent);
    R_FxFlames(&ent);
    // The blue flame reads the same time from the entity as the others, so a different effect is
    // held back as well.
    R_FxBlueFlame(&ent, 1);
    EXPECT_EQ(Spawned().size(), 1u);
}

// --- model effects ------------------------------------------------------------------------

struct ModelEffects : Catalogue {
    // A cleared model, so an effect runs only if the test sets its type, script flag or flags.
    model fake{};
    void SetUp() override {
        Catalogue::SetUp();
        fake = model{};
        // The entity keeps this pointer through later resets, because ResetEntity saves the model
        // before it wipes the rest.
        ent.model = &fake;
    }
};

TEST_F(ModelEffects, EachEffectTypeRunsItsMembers) {
    // Each row is told apart by its first particle and its corona count. The first kind is enough
    // where an effect runs several spawners, since they run in a fixed order.
    struct Row {
        int type;
        int kind;        // the kind of the first particle made (-1: none made)
        int coronas;
    } rows[] = {
        {2, PK_SLOWFALL, 2},   // fire trail, two coronas
        {3, PK_SLOWFALL, 0},
        {4, PK_SLOWFALL, 2},   // fire trail, two blobs, two coronas
        {6, PK_SLOWFALL, 0},   // blue flames
        {9, PK_SLOWFALL, 0},
        {12, 0x100, 0},        // light fog
        {13, PK_FALL, 0},      // waterfall
        {14, 0x80, 0},         // a spark shower starts with its puff
        {16, PK_FADING, 0},
        {19, PK_FADING, 2},
        {23, 0x10, 0},
        {25, -1, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        Restart();
        memset(r_coronas, 0, sizeof r_coronas);
        // The entity is not reset between rows, so without this the emission of one row would
        // leave the rate-limited effect of the next silent.
        ent.effect_time = 0;
        fake.effect_type = r.type;
        R_ModelEffects(&ent);
        std::vector<particle *> got = Spawned();
        if (r.kind < 0) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got[0]->kind, r.kind);
        }
        EXPECT_EQ(CoronasUsed(), r.coronas);
    }
    // A model-script flag runs the same effect as the type.
    Restart();
    fake.effect_type = 0;
    // The script flags are indexed by the same numbers as the effect types, so entry 16 must give
    // the single particle of type 16 with the type itself at 0.
    fake.script_effects[16] = 1;
    R_ModelEffects(&ent);
    EXPECT_EQ(Spawned().size(), 1u);
}

TEST_F(ModelEffects, MissileEffectsFollowExtraFx) {
    fake.effect_type = 1;
    // The distance of 16 units is one step of the smoke trail, which makes five puffs.
    Set(ent.previous_origin, 10, 20 - 16, 128);
    // The setting is global, so its value is kept and put back at the end. The checks in between
    // are non-fatal, so a failure still reaches the restoring line.
    float saved = extra_fx.value;
    extra_fx.value = 1;
    R_ModelEffects(&ent);
    // Since nothing is made at 1, the pool is still empty for the next call and needs no restart.
    EXPECT_TRUE(Spawned().empty());
    extra_fx.value = 2;
    R_ModelEffects(&ent);
    EXPECT_EQ(Spawned().size(), 5u);   // one step of smoke
    Restart();
    extra_fx.value = 3;
    R_ModelEffects(&ent);
    // The spark shower makes one puff and ten sparks, so with the five puffs of smoke the total is
    // 16.
    EXPECT_EQ(Spawned().size(), 5u + 11u);   // and a spark shower
    extra_fx.value = saved;
}

TEST_F(ModelEffects, GrassFadesWithDistanceAndShowsOnlyItsGlowFarAway) {
    fake.effect_type = 24;
    struct Row {
        float distance, alpha;
        int effects3;
    } rows[] = {{200, 1, 0}, {1000, 0.5f, 0}, {1300, 0.1f, 54}, {400, 1, 0}};
    // The rows share one entity without a reset, and their order matters: the last comes back near
    // after the far one, so alpha must return to 1 and the 54 in effects3 must be cleared again.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.distance);
        // The view point is moved along x only, so its distance from the entity is exactly the
        // row's value.
        r_origin[0] = ent.origin[0] + r.distance;
        r_origin[1] = ent.origin[1];
        r_origin[2] = ent.origin[2];
        R_ModelEffects(&ent);
        EXPECT_NEAR(ent.alpha, r.alpha, 1e-4);
        EXPECT_EQ(ent.effects3, r.effects3);
    }
}

TEST_F(ModelEffects, LaserBeamReachesTheWallAndFootstepsFollowTheFrames) {
    fake.effect_type = 26;
    Set(ent.origin, 0, 0, 128);
    ent.angles[0] = ent.angles[1] = ent.angles[2] = 0;   // aims along +x at the wall at 256
    R_ModelEffects(&ent);
    std::vector<particle *> got = Spawned();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->beam, 1);
    // The beam's end is found by a trace against the world, so a small tolerance is allowed around
    // the wall's position.
    EXPECT_NEAR(got[0]->end[0], 256, 0.1);
    EXPECT_GT(BlobCount(BLOB_STREAKS), 0);

    fake.effect_type = 27;
    Set(ent.origin, 0, 0, 24);
    ent.footstep_frame = 0;
    // Frame 1 comes twice and 3 is left out, so the stored frame has to cope with a repeat and a
    // jump and still end on the last frame shown, 4.
    for (int f : {0, 1, 1, 2, 4}) {
        ent.frame = f;
        R_ModelEffects(&ent);
    }
    EXPECT_EQ(ent.footstep_frame, 4);
}

// --- the client's entity effects ----------------------------------------------------------

struct EntityEffects : Catalogue {
    model fake{};
    void SetUp() override {
        Catalogue::SetUp();
        // Effects here are driven through cl_entities and not through ent, so this fixture gives
        // its model to the client's entity 1.
        fake = model{};
        fake.type = mod_alias;
        cl.num_entities = 2;
        // The two message times are equal and the entity's msgtime matches them, so it counts as
        // updated by the latest message and is not passed over by the relink.
        cl.mtime[0] = cl.mtime[1] = kNow;
        entity &e = cl_entities[1];
        e = entity{};
        e.model = &fake;
        e.msgtime = kNow;
        e.alpha = e.scale = 1;
        e.trail_strength = 9;
        // Both message origins are the same point, so whatever fraction is used to interpolate,
        // the entity stands still and the trails give their standing counts.
        Set(e.msg_origins[0], 10, 20, 128);
        Set(e.msg_origins[1], 10, 20, 128);
        Set(e.origin, 10, 20, 128);
    }
};

TEST_F(EntityEffects, RelinkRunsTheEffectBitsNumbersAndModelFlags) {
    // The counts repeat those of the direct cases: 11 for the spark shower is one puff and ten
    // sparks, and 2 for the rocket flag is one smoke and one glint.
    struct Row {
        const char *name;
        int effects, effects2, effects3, flags;
        int particles;   // made by one relink
    } rows[] = {
        {"bright field", 0x01, 0, 0, 0, 128},
        {"fire trail bit", 0x40, 0, 0, 0, 1},
        {"spark shower bit", 0, 0x20, 0, 0, 11},
        {"bubble ring bit", 0, 0x40, 0, 0, 64},
        {"fog puffs bit", 0, 0x04, 0, 0, 16},
        {"dark field", 0, 0, 10, 0, 128},
        {"rain box", 0, 0, 6, 0, 1},
        {"engine smoke", 0, 0, 28, 0, 1},
        {"rocket flag", 0, 0, 0, 0x01, 2},
        {"grenade flag", 0, 0, 0, 0x02, 3},
        {"blood flag", 0, 0, 0, 0x20, 1},
        {"tracer flag", 0, 0, 0, 0x10, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Restart();
        entity &e = cl_entities[1];
        // All the inputs are written for each row, zeros included, so that bits from an earlier
        // row cannot add their particles to this one.
        e.effects = r.effects;
        e.effects2 = r.effects2;
        e.effects3 = r.effects3;
        e.effect_time = 0;
        // These flags belong to the model, while the effect numbers above belong to the entity;
        // the relink has to look at both.
        fake.flags = r.flags;
        CL_RelinkEntities();
        EXPECT_EQ(static_cast<int>(Spawned().size()), r.particles);
    }
}

TEST_F(EntityEffects, TheServersParticleMessageSprays) {
    static uint8_t buffer[64];
    sizebuf b{};
    b.data = buffer;
    b.maxsize = sizeof buffer;
    // The order of the writes is the message format: three coordinates, three direction chars, the
    // count and the colour. The reader takes them in the same order, so a change here must match
    // it.
    MSG_PutCoord(&b, 0);
    MSG_PutCoord(&b, 0);
    MSG_PutCoord(&b, 128);
    // Direction components travel in sixteenths, so 16 is read back as 1 on each axis.
    for (int i = 0; i < 3; i++) MSG_PutChar(&b, 16);
    MSG_PutByte(&b, 12);
    MSG_PutByte(&b, 73);
    sizebuf saved = net_message;
    // The reader takes its bytes from the global message, so the test's buffer is put in its
    // place. It must be set before reading starts, which returns the read position to the
    // beginning.
    net_message = b;
    MSG_StartReading();
    R_FxParticleMessage();
    // Put back before the first fatal check, so that a failed one cannot leave later tests reading
    // from this buffer.
    net_message = saved;
    std::vector<particle *> got = Spawned();
    // The message asks for 12, but a blood spray adds extra drops and smoke after the main ones,
    // so this is only a lower bound.
    ASSERT_GE(got.size(), 12u);
    EXPECT_EQ(got[0]->texture, particle_tex[PT_BLOOD]);
    EXPECT_GE(got[0]->velocity[0], 30 - 32);   // direction 1 on each axis, times 30, spread ±32
}

} // namespace
