// Alias, sprite and picture-model drawing rules without a display: the
// blending of origin, angles and poses (with slowmo and pause), the player
// colour translation and skin resampling, the smoothed light, the shading
// tables picked by yaw, the fallbacks for bad frames and skins, frame groups
// by time, what stops an entity early, the chase view's see-through player,
// sprite frames with their sync base, pictures on the overlay list, and the
// client's teleport rule.
#include "client/client.h"
#include "core/cmd.h"
#include "kit/draw.h"
#include "kit/mdl.h"
#include "kit/palette.h"
#include "kit/spr.h"
#include "models/model.h"
#include "models/texman.h"
#include "render/gl_local.h"
#include "render/render.h"
#include "render/screen.h"
#include "render_fixture.h"
#include "core/vecmath.h"
#include "ui/view.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using rtest::Captured;

// Each test calls renderer functions directly on hand-built entities and compares the results, the
// entity's lerp state, counters or captured console text with values worked out beforehand. The
// fixture starts the renderer and the chase view, puts the console variables back to their
// defaults and gives the client one player with an empty scoreboard. Model files are generated,
// written under the test's game folder and then loaded by name, so the loaders take part too. Much
// of the input is global state (client time, view vectors, player entities), which a test must set
// before the call that reads it.
struct AliasUnits : rtest::RendererUnits {
    void SetUp() override {
        RendererUnits::SetUp();
        R_Init();
        Chase_Init();
        // These two are registered only when a lookup by name finds nothing, so a set-up that runs
        // again in the same process does not register a record twice.
        for (cvar *v : {&gl_max_size, &cl_nolerp})
            if (!Cvar_Find(v->name)) Cvar_RegisterVariable(v);
        // Records an earlier test's window changed start from their defaults.
        for (cvar *v : {&slowmo, &r_shadows, &chase_active, &chase_trans, &gl_max_size, &cl_nolerp})
            Cvar_Set(v->name, v->default_string);
        // With one client, player slot 0 is the only valid one; later tests use slots 1, 3 and -1
        // as slots outside the players.
        cl.maxclients = 1;
        // Static because cl.scores still points here after SetUp returns. The contents therefore
        // survive from test to test and are cleared each time, or colours set by one test would
        // show in the next.
        static scoreboard scores[MAX_PLAYER_SKINS];
        memset(scores, 0, sizeof scores);
        cl.scores = scores;
    }

    // The name is relative to the kx1 game folder, and the file must be on disk before Mod_ForName
    // looks for it. The checks are EXPECT because ASSERT returns without a value, which does not
    // compile in a function that returns a pointer.
    model *Model(const std::string &name, const std::vector<uint8_t> &bytes) {
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_TRUE(kit::WriteFile(base + "/kx1/" + name, bytes));
        return Mod_ForName(name.c_str(), true);
    }
    // The same box can be written in either format. Generation 2 gets a skin name added before it
    // is built; any other number gives a plain MDL.
    model *Box(const std::string &name, const kit::BoxModelOptions &o = {}, int generation = 1) {
        kit::AliasModel m = kit::MakeBoxModel(o);
        if (generation == 2) {
            m.skin_names.push_back("progs/missing.pcx");
            return Model(name, kit::BuildZ2(m));
        }
        return Model(name, kit::BuildMdl(m));
    }
};

// The empty initialiser zeroes the lerp state, which the tests rely on as "never drawn before".
// Alpha and scale are then set to 1, as zero would not stand for an ordinary solid entity of
// normal size.
entity Still(model *m, float x = 0, float y = 0, float z = 0) {
    entity e{};
    e.model = m;
    e.origin[0] = x, e.origin[1] = y, e.origin[2] = z;
    e.alpha = e.scale = 1;
    return e;
}

// The blend is elapsed x slowmo / 0.1, held at 1. At slowmo 0.5, 0.1 s gives 0.5; at slowmo 2,
// 0.02 s gives 0.4.
TEST_F(AliasUnits, MovesEaseInATenthOfASecondScaledBySlowmo) {
    struct Case {
        float slowmo;
        double elapsed;
        float want;
    } cases[] = {
        {1, 0.0, 0},    {1, 0.02, 0.2f},  {1, 0.05, 0.5f},   {1, 0.1, 1}, {1, 0.3, 1},
        {0.5, 0.1, 0.5f}, {0.5, 0.2, 1}, {2, 0.02, 0.4f}, {2, 0.05, 1},
    };
    for (const Case &c : cases) {
        Cvar_SetNumber("slowmo", c.slowmo);
        entity e = Still(nullptr, 0, 0, 0);
        float out[3];
        R_BlendOrigin(&e, 5.0, out);   // first sight: nothing to blend from
        // The origin changes between two calls at the same time, so the second call records 5.0 as
        // the start of the move. The third call then measures its elapsed time from exactly there.
        e.origin[0] = 40;
        EXPECT_EQ(R_BlendOrigin(&e, 5.0, out), 0) << "a move starts at the old place";
        EXPECT_EQ(out[0], 0);
        float blend = R_BlendOrigin(&e, 5.0 + c.elapsed, out);
        EXPECT_NEAR(blend, c.want, 1e-4) << "slowmo " << c.slowmo << " after " << c.elapsed;
        EXPECT_NEAR(out[0], 40 * c.want, 1e-3);
    }
}

TEST_F(AliasUnits, StandingStillKeepsBlendOnePausedSnapsAndOldStartsAreForgotten) {
    entity e = Still(nullptr, 10, 20, 30);
    float out[3];
    R_BlendOrigin(&e, 5.0, out);
    EXPECT_EQ(R_BlendOrigin(&e, 5.1, out), 1);
    EXPECT_EQ(R_BlendOrigin(&e, 5.9, out), 1) << "still after 0.1 s";
    R_BlendOrigin(&e, 7.5, out);   // a second on, the blending starts over where it stands
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(R_BlendOrigin(&e, 7.6, out), 1);

    // The last start was at 7.5, only half a second earlier, so this counts as a new move and not
    // as a restart. Without the pause, 0.01 s later the blend would be only 0.1.
    e.origin[0] = 50;
    R_BlendOrigin(&e, 8.0, out);
    cl.paused = true;
    EXPECT_EQ(R_BlendOrigin(&e, 8.01, out), 1) << "paused: drawn where it is";
    EXPECT_EQ(out[0], 50);
    cl.paused = false;

    // A start more than a second old, or one after `now` (the clock went back), starts over here.
    e.origin[0] = 90;
    // This call starts a move at 8.02. The next one comes 1.48 s later, past the one-second limit,
    // so the entity is taken as standing at 90.
    R_BlendOrigin(&e, 8.02, out);
    R_BlendOrigin(&e, 9.5, out);
    EXPECT_EQ(out[0], 90);
    // The move to 120 starts at 9.6 and is then asked for at 1.0. That elapsed time is negative,
    // so the state starts over at 120 and no blend is worked out from it.
    e.origin[0] = 120;
    R_BlendOrigin(&e, 9.6, out);
    R_BlendOrigin(&e, 1.0, out);
    EXPECT_EQ(out[0], 120);
}

TEST_F(AliasUnits, AnglesBlendTheShortWayRound) {
    entity e = Still(nullptr);
    e.angles[1] = 350;
    float out[3];
    R_BlendAngles(&e, 2.0, out);
    // From 350 to 10 is -340 degrees, taken as +20. Half of the 0.1 s gives 350 + 10 = 360; the
    // result is not brought back below 360, so the check expects 360 and not 0.
    e.angles[1] = 10;
    R_BlendAngles(&e, 2.0, out);
    EXPECT_NEAR(R_BlendAngles(&e, 2.05, out), 0.5f, 1e-4);
    EXPECT_NEAR(out[1], 360, 1e-3) << "through 0, not back through 180";
}

// The blend is elapsed x slowmo / interval, held at 1. With slowmo 0.5 and interval 0.1, 0.05 s
// gives 0.25, and the full blend takes 0.2 s.
TEST_F(AliasUnits, PoseBlendingTakesTheIntervalAndTwiceAsLongAtHalfSlowmo) {
    struct Case {
        float slowmo, interval;
        double elapsed;
        float want;
    } cases[] = {
        {1, 0.1f, 0.05, 0.5f}, {0.5f, 0.1f, 0.05, 0.25f}, {1, 0.1f, 0.1, 1}, {0.5f, 0.1f, 0.1, 0.5f},
        {0.5f, 0.1f, 0.2, 1},  {1, 0.4f, 0.1, 0.25f},     {0.5f, 0.4f, 0.4, 0.5f},
    };
    for (const Case &c : cases) {
        Cvar_SetNumber("slowmo", c.slowmo);
        entity e = Still(nullptr);
        // Pose 3 stands for what was last shown. Asking for pose 4 moves 3 into pose_previous and
        // starts the clock at 20.0, which the later call measures from.
        e.lerp.pose_current = 3;
        EXPECT_EQ(R_BlendPose(&e, 4, c.interval, 20.0), 0) << "a new pose starts from the old one";
        EXPECT_EQ(e.lerp.pose_previous, 3);
        EXPECT_NEAR(R_BlendPose(&e, 4, c.interval, 20.0 + c.elapsed), c.want, 1e-4)
            << "slowmo " << c.slowmo << " interval " << c.interval << " after " << c.elapsed;
    }
}

// The high four bits choose the shirt's row of 16 colours and the low four the trousers'. For
// 0x4D, 4 x 16 = 64 and 13 x 16 = 208. In these cases rows 0, 4 and 7 are used rising, rows 13 and
// 15 falling, so row 15 runs from 255 down to 240.
TEST_F(AliasUnits, PlayerColoursMoveTheShirtAndTrouserRanges) {
    struct Case {
        int colours;
        int shirt_first, shirt_step, trousers_first, trousers_step;
    } cases[] = {
        {0x4D, 64, 1, 223, -1},   // top 64 rising 64..79, bottom 208 falling 223..208
        {0xD4, 223, -1, 64, 1},
        {0x00, 0, 1, 0, 1},
        {0x7F, 112, 1, 255, -1},
    };
    for (const Case &c : cases) {
        uint8_t t[256];
        R_PlayerTranslation(c.colours, t);
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(t[16 + i], c.shirt_first + c.shirt_step * i) << std::hex << c.colours << " shirt " << i;
            EXPECT_EQ(t[96 + i], c.trousers_first + c.trousers_step * i) << std::hex << c.colours << " trousers " << i;
        }
        // 15, 32, 95 and 112 are the neighbours of the two translated ranges, 16 to 31 and 96 to
        // 111, so a range one entry too long would show here.
        for (int i : {0, 15, 32, 95, 112, 224, 255}) EXPECT_EQ(t[i], i) << "index " << i << " is not a player colour";
    }
}

TEST_F(AliasUnits, TranslatedSkinsAreResampledThroughThePalette) {
    // Two rows of four: a shirt texel, a trouser texel, then two plain ones.
    const uint8_t source[8] = {16, 97, 5, 6, 20, 100, 7, 8};
    // The palette must be set first: the resampler writes its colours and the checks below read
    // theirs from the same tex_rgba_palette.
    Tex_SetPalette(kit::PaletteBytes().data());
    uint8_t table[256];
    R_PlayerTranslation(0x4D, table);
    uint8_t out[8 * 4 * 4];
    // With this table 16 becomes 64, 97 becomes 223 - 1 = 222, 100 becomes 223 - 4 = 219, and the
    // plain texels 5 to 8 keep their index.
    R_ResampleSkin(source, 4, 2, table, out, 8, 4);
    auto texel = [&](int x, int y) {
        uint32_t v;
        // The output is a plain byte array, so the four bytes are copied into an integer; reading
        // them through a cast pointer could break alignment and aliasing rules.
        memcpy(&v, out + (y * 8 + x) * 4, 4);
        return v;
    };
    // Doubling: each source texel covers 2 x 2 output texels.
    EXPECT_EQ(texel(0, 0), tex_rgba_palette[64]);
    EXPECT_EQ(texel(1, 1), tex_rgba_palette[64]);
    EXPECT_EQ(texel(2, 0), tex_rgba_palette[222]);
    EXPECT_EQ(texel(5, 3), tex_rgba_palette[7]);
    EXPECT_EQ(texel(2, 2), tex_rgba_palette[219]);
    // Halving starts half a step in: texels 1 and 3 of row 1.
    uint8_t half[2 * 4];
    // The step is 2 in both directions and sampling starts at 1. The single output row thus reads
    // 100 and 8 from {20, 100, 7, 8}; starting at 0 would read 16 and 5 from the first row.
    R_ResampleSkin(source, 4, 2, table, half, 2, 1);
    uint32_t a, b;
    memcpy(&a, half, 4);
    memcpy(&b, half + 4, 4);
    EXPECT_EQ(a, tex_rgba_palette[219]) << "trousers 100";
    EXPECT_EQ(b, tex_rgba_palette[8]);

    // The size starts from 512 x 256, and each side is limited on its own to the largest power of
    // two within gl_max_size: 300 gives 256. A limit of 0 still leaves 2 x 2, never an empty
    // texture.
    struct Size {
        const char *max;
        int w, h;
    } sizes[] = {{"1024", 512, 256}, {"256", 256, 256}, {"300", 256, 256}, {"64", 64, 64}, {"0", 2, 2}};
    for (const Size &s : sizes) {
        Cvar_Set("gl_max_size", s.max);
        int w, h;
        R_PlayerSkinSize(&w, &h);
        EXPECT_EQ(w, s.w) << "gl_max_size " << s.max;
        EXPECT_EQ(h, s.h) << "gl_max_size " << s.max;
    }
}

TEST_F(AliasUnits, BlackLightStaysBlackOtherLightIsAveraged) {
    entity e = Still(nullptr);
    // An earlier light of 0.8 would average with black to 0.4, so a result of 0 shows that black
    // skips the averaging.
    e.lerp.light[0] = e.lerp.light[1] = e.lerp.light[2] = 0.8f;
    float black[3] = {0, 0, 0};
    R_SmoothLight(&e, black);
    EXPECT_EQ(black[0], 0);
    EXPECT_EQ(e.lerp.light[0], 0) << "black is kept as the light of this frame";
    float grey[3] = {0.6f, 0.4f, 0.2f};
    R_SmoothLight(&e, grey);
    EXPECT_FLOAT_EQ(grey[0], 0.3f);
    // The stored value is the averaged one, not the sample: (0.6 + 0) / 2 = 0.3, then (0.6 + 0.3)
    // / 2 = 0.45. Blue goes 0.2 to 0.1 to 0.15 in the same way.
    float again[3] = {0.6f, 0.4f, 0.2f};
    R_SmoothLight(&e, again);
    EXPECT_FLOAT_EQ(again[0], 0.45f);
    EXPECT_FLOAT_EQ(e.lerp.light[2], 0.15f);

    // Without a world the sample is full (255); dynamic lights add their
    // reach left at the origin; the light offset can darken to black.
    model *m = Box("progs/lit.mdl");
    entity lit = Still(m);
    float c[3];
    R_AliasLight(&lit, m, c);
    // The full sample is 255 x 0.005 = 1.275; averaged with zero it is 0.6375.
    EXPECT_NEAR(c[0], 255 * 0.005f / 2, 1e-4) << "averaged with the black of no earlier frame";
    cl.time = 3;
    // Radius 200 at distance 50 leaves 150, multiplied by the light's colour: 150 red, 75 green,
    // no blue. The light dies at 4, so it still counts at time 3.
    cl_dlights[7].radius = 200;
    cl_dlights[7].die = 4;
    cl_dlights[7].origin[0] = 50;
    cl_dlights[7].color[0] = 1, cl_dlights[7].color[1] = 0.5f, cl_dlights[7].color[2] = 0;
    entity fresh = Still(m);
    // The earlier light is set to the expected result, so averaging changes nothing and the sum
    // can be checked directly.
    fresh.lerp.light[0] = (255 + 150) * 0.005f, fresh.lerp.light[1] = (255 + 75) * 0.005f;
    fresh.lerp.light[2] = 255 * 0.005f;
    R_AliasLight(&fresh, m, c);
    EXPECT_NEAR(c[0], (255 + 150) * 0.005f, 1e-3);
    EXPECT_NEAR(c[1], (255 + 75) * 0.005f, 1e-3);
    EXPECT_NEAR(c[2], 255 * 0.005f, 1e-3);
    entity dark = Still(m);
    // The offset of -405 takes red, 255 + 150, to exactly 0 and blue, 255 alone, to -150, which is
    // held at 0. The earlier red of 1 would leave 0.5 if this black were averaged.
    dark.light_offset[0] = dark.light_offset[1] = dark.light_offset[2] = -255 - 150;
    dark.lerp.light[0] = 1;
    R_AliasLight(&dark, m, c);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[2], 0);
    // An unlit model takes neither the sample nor the offset: the entity that just came out black
    // now gets 1.
    m->unlit = 1;
    R_AliasLight(&dark, m, c);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], 1);
}

// Yaw is divided into 16 steps of 22.5 degrees. The first table is the step at or above the yaw,
// the second the one at or below, and the fraction is how far the yaw falls short of the first.
// For -10 that is -0.444 steps: tables 0 and 15 (-1 wrapped), fraction 0.444. An exact step gives
// the same table twice, and a yaw that is not a number gives table 0.
TEST_F(AliasUnits, YawPicksTwoShadingTablesAlsoWhenNegative) {
    struct Case {
        float yaw;
        int first, second;
        float fraction;
    } cases[] = {
        {0, 0, 0, 0},        {11.25f, 1, 0, 0.5f},  {22.5f, 1, 1, 0},     {-10, 0, 15, 10 / 22.5f},
        {-22.5f, 15, 15, 0}, {-350, 1, 0, 0.5556f}, {370, 1, 0, 0.5556f}, {359, 0, 15, 1 / 22.5f},
        {-720, 0, 0, 0},     {NAN, 0, 0, 0},
    };
    for (const Case &c : cases) {
        int a, b;
        float f;
        R_YawShading(c.yaw, &a, &b, &f);
        EXPECT_EQ(a, c.first) << "yaw " << c.yaw;
        EXPECT_EQ(b, c.second) << "yaw " << c.yaw;
        EXPECT_NEAR(f, c.fraction, 1e-3) << "yaw " << c.yaw;
    }
}

TEST_F(AliasUnits, ShadingTablesAreSmoothInRangeAndShareTheModelFilesNormals) {
    // The order of the normals must agree as well as their values, because indices found in the
    // kit's list are used below to look up the renderer's tables.
    const auto &kit_normals = kit::AliasNormals();
    for (int n = 0; n < ALIAS_NORMALS; n++)
        for (int k = 0; k < 3; k++) ASSERT_NEAR(R_AliasNormal(n)[k], kit_normals[n][k], 1e-5) << "normal " << n;
    for (int t = 0; t < ALIAS_SHADE_TABLES; t++)
        for (int n = 0; n < ALIAS_SHADE_ENTRIES; n++) {
            float v = R_ShadeValue(t, n);
            ASSERT_GE(v, 0.7f) << t << "/" << n;
            ASSERT_LE(v, 1.99f) << t << "/" << n;
            // Entries past the last real normal are neutral and leave the light unchanged.
            if (n >= ALIAS_NORMALS) {
                ASSERT_EQ(v, 1.0f);
            }
        }
    // The normal facing the light most gets the most in each table, and a
    // quarter turn of yaw moves the bright side round.
    int up = kit::NearestNormal({0, 0, 1}), east = kit::NearestNormal({1, 0, 0}), north = kit::NearestNormal({0, 1, 0});
    EXPECT_GT(R_ShadeValue(0, up), 1.5f);
    EXPECT_GT(R_ShadeValue(0, east), R_ShadeValue(0, north) + 0.3f);
    int south = kit::NearestNormal({0, -1, 0});
    // Table 4 is 4 x 22.5 = 90 degrees. Normals are in the model's own space, so a light that
    // stays to the east in the world lies to the south of a model turned 90 degrees to the left.
    EXPECT_GT(R_ShadeValue(4, south), R_ShadeValue(4, east) + 0.3f) << "turned 90 degrees, the light is on its right";
}

TEST_F(AliasUnits, OutOfRangeFramesAndSkinsFallBackWithTheirMessages) {
    Cvar_Set("developer", "1");
    kit::BoxModelOptions two;
    two.frames = 2;
    two.step = {0, 0, 4};
    model *m = Box("progs/two.mdl", two);
    entity e = Still(m);
    e.frame = 7;
    cl.time = 1;
    R_DrawAliasEntity(&e, false);
    EXPECT_TRUE(Printed("GL_DrawAliasBlendedFrame: no such frame 7\n")) << Captured();
    EXPECT_EQ(e.lerp.pose_current, 0);
    // Pose 0 is also what a fresh entity holds, so a valid frame is drawn next to show that
    // pose_current really follows the frame, and that the fallback does not stick.
    e.frame = 1;
    R_DrawAliasEntity(&e, false);
    EXPECT_EQ(e.lerp.pose_current, 1);

    model *z2 = Box("progs/z2.mdl", two, 2);
    entity f = Still(z2);
    f.frame = -1;
    R_DrawAliasEntity(&f, false);
    EXPECT_TRUE(Printed("R_SetupZ2AliasFrame: no such frame -1\n")) << Captured();
    EXPECT_EQ(f.lerp.pose_current, 0);

    // The player's skin number past the model's skins translates skin 0.
    entity &player = cl_entities[1];
    // Player slot 0 is entity 1, as entity 0 is the world.
    player = Still(m);
    player.skinnum = 3;
    // The captured text is emptied so that only output of the next call can satisfy the check.
    Captured().clear();
    R_TranslateSkin(0);
    EXPECT_TRUE(Printed("(0): Invalid player skin #3\n")) << Captured();
}

TEST_F(AliasUnits, ATranslatedSkinIsRebuiltWhenItsColoursSkinOrModelChange) {
    kit::BoxModelOptions two;
    two.skins = 2;
    model *m = Box("progs/two.mdl", two), *other = Box("progs/other.mdl");
    entity &player = cl_entities[1];
    player = Still(m);
    // Building a skin records the colours, skin number and model it was made from, and the check
    // compares that record with the present ones. Rebuilding after each of the first changes
    // leaves one cause at a time for the next check.
    EXPECT_FALSE(R_PlayerSkinCurrent(0));
    R_TranslateSkin(0);
    EXPECT_TRUE(R_PlayerSkinCurrent(0));
    cl.scores[0].colors = 0x4D;
    EXPECT_FALSE(R_PlayerSkinCurrent(0)) << "new colours";
    R_TranslateSkin(0);
    player.skinnum = 1;
    EXPECT_FALSE(R_PlayerSkinCurrent(0)) << "another skin";
    R_TranslateSkin(0);
    player.model = other;
    EXPECT_FALSE(R_PlayerSkinCurrent(0)) << "another model";
    // Drawing a player whose translation went stale builds it again.
    player.colormap = cl.scores[0].translations;
    cl.time = 1;
    R_DrawAliasEntity(&player, false);
    EXPECT_TRUE(R_PlayerSkinCurrent(0));
    R_ResetPlayerSkins();
    EXPECT_FALSE(R_PlayerSkinCurrent(0)) << "new handles: nothing built in them";
    EXPECT_FALSE(R_PlayerSkinCurrent(3)) << "past the players";
}

TEST_F(AliasUnits, AnOddSizedPlayerSkinIsAHostError) {
    // 5 x 5 is 25 bytes, and 25 & 3 is 1: the skin's size is not a multiple of four, which the
    // translation refuses.
    kit::AliasModel odd = kit::EmptyModel(5, 5, 1);
    kit::AddBox(odd, {-8, -8, 0}, {8, 8, 16}, 0, 0, 5, 5);
    odd.skins.push_back({{kit::NewImage("odd", 5, 5, 20)}, {}});
    model *m = Model("progs/odd.mdl", kit::BuildMdl(odd));
    cl_entities[1] = Still(m);
    std::string error;
    try {
        R_TranslateSkin(0);
    } catch (const HostAbort &e) {
        error = e.what();
    }
    EXPECT_EQ(error, "R_TranslateSkin: s&3");
    // Second-generation models and slots past the players are left alone.
    cl_entities[1] = Still(Box("progs/z2.mdl", {}, 2));
    // These three calls stand outside the try block, so a host error from one of them would fail
    // the test.
    R_TranslateSkin(0);
    R_TranslateSkin(1);
    R_TranslateSkin(-1);
}

TEST_F(AliasUnits, FrameGroupsShowTheirPoseByClientTime) {
    kit::BoxModelOptions o;
    o.group_poses = 3;
    model *m = Box("progs/group.mdl", o);
    // At 10.05 there are 100 whole tenths, 100 mod 3 = 1, and pose 1 + 1 = 2. The times lie in the
    // middle of a tenth, so rounding cannot tip one into the next pose.
    struct Case {
        double time;
        int pose;
    } cases[] = {{10.05, 2}, {10.15, 3}, {10.25, 1}, {10.35, 2}, {0.01, 1}};   // 1 + tenths mod 3
    entity e = Still(m);
    e.frame = 1;   // frame 0 is the single frame (pose 0), frame 1 the group (poses 1..3)
    for (const Case &c : cases) {
        cl.time = c.time;
        R_DrawAliasEntity(&e, false);
        EXPECT_EQ(e.lerp.pose_current, c.pose) << "at " << c.time;
    }
    e.frame = 0;
    R_DrawAliasEntity(&e, false);
    EXPECT_EQ(e.lerp.pose_current, 0);
}

TEST_F(AliasUnits, WhatStopsAnEntityBeforeItsPolygons) {
    model *box = Box("progs/box.mdl");
    model *fx = Mod_ForName("progs/fx_glow.mdl", true);
    ASSERT_TRUE(fx && fx->builtin_effect);
    // Six sides of two triangles each.
    const int tris = 12;
    r_origin[0] = r_origin[1] = r_origin[2] = 0;
    vpn[0] = 1, vpn[1] = vpn[2] = 0;
    vright[1] = -1, vright[0] = vright[2] = 0;
    vup[2] = 1, vup[0] = vup[1] = 0;
    // The frustum is worked out from the view vectors, so it has to be set again after they
    // change, as happens below for the view to the west.
    R_SetFrustum(90, 73.74f);
    struct Case {
        const char *what;
        model *m;
        float x;
        int effects3;
        bool cull;
        int polys;
    } cases[] = {
        {"in view", box, 100, 0, true, tris},
        {"behind the view", box, -100, 0, true, 0},
        {"behind, as the view model", box, -100, 0, false, tris},
        {"glow only (54)", box, 100, 54, true, 0},
        {"a built-in effect model", fx, 100, 0, true, 0},
    };
    for (const Case &c : cases) {
        // The counter adds up over draws, so it is cleared before each case.
        r_stats.alias_polys = 0;
        entity e = Still(c.m, c.x, 0, 0);
        e.effects3 = c.effects3;
        R_DrawAliasEntity(&e, c.cull);
        EXPECT_EQ(r_stats.alias_polys, c.polys) << c.what;
    }
    // Looking west: a beam 300 long whose origin is behind the view reaches
    // into it when turned round; its unturned bounds alone would be culled.
    vpn[0] = -1, vpn[1] = vpn[2] = 0;
    vright[0] = 0, vright[1] = 1, vright[2] = 0;
    R_SetFrustum(90, 73.74f);
    kit::BoxModelOptions beam;
    beam.mins = {0, -1, -1};
    beam.maxs = {300, 1, 1};
    model *long_model = Box("progs/long.mdl", beam);
    // The beam starts at x = 100, behind a viewer at 0 who looks towards negative x. Turned by 180
    // degrees it reaches to -200, through the view; unturned it runs from 100 to 400 and stays
    // behind.
    for (float yaw : {180.0f, 0.0f}) {
        entity e = Still(long_model, 100, 0, 0);
        e.angles[1] = yaw;
        r_stats.alias_polys = 0;
        R_DrawAliasEntity(&e, true);
        EXPECT_EQ(r_stats.alias_polys, yaw ? tris : 0) << "yaw " << yaw;
    }
}

TEST_F(AliasUnits, TheViewModelBlendsOnlyWhenItsEffectAsks) {
    model *m = Box("progs/v_box.mdl");
    // A time other than zero lets a recorded move start be told from one that was never written.
    cl.time = 4;
    entity plain = Still(m, 10, 0, 0);
    R_DrawAliasEntity(&plain, false);
    EXPECT_EQ(plain.lerp.move_start, 0) << "the plain transform keeps no movement state";
    entity asked = plain;
    asked.effects3 = 51;
    R_DrawAliasEntity(&asked, false);
    EXPECT_EQ(asked.lerp.move_start, 4);
    entity sorted = Still(m, 10, 0, 0);
    R_DrawAliasEntity(&sorted, false);
    EXPECT_EQ(sorted.lerp.move_start, 0);
}

TEST_F(AliasUnits, ChaseTransMakesOnlyTheOwnPlayerSeeThrough) {
    cl.viewentity = 1;
    entity &own = cl_entities[1];
    own = Still(nullptr);
    own.alpha = 0.9f;
    entity other = Still(nullptr);
    other.alpha = 0.8f;
    EXPECT_FLOAT_EQ(R_AliasAlpha(&own), 0.9f);
    Cvar_Set("chase_trans", "0.3");
    EXPECT_FLOAT_EQ(R_AliasAlpha(&own), 0.9f) << "only in the chase view";
    Cvar_Set("chase_active", "1");
    EXPECT_FLOAT_EQ(R_AliasAlpha(&own), 0.3f);
    EXPECT_FLOAT_EQ(R_AliasAlpha(&other), 0.8f);
    // Zero switches the override off and the entity's own alpha returns; it does not make the
    // player invisible.
    Cvar_Set("chase_trans", "0");
    EXPECT_FLOAT_EQ(R_AliasAlpha(&own), 0.9f);
    EXPECT_STREQ(chase_trans.default_string, "0");
    other.effects3 = 25;
    // No single value is expected for this effect, so 50 calls are held to a range and to whole
    // hundredths.
    for (int i = 0; i < 50; i++) {
        float a = R_AliasAlpha(&other);
        ASSERT_GE(a, 0);
        ASSERT_LE(a, 0.99f);
        ASSERT_NEAR(a * 100, std::round(a * 100), 1e-3);
    }
}

TEST_F(AliasUnits, SpriteFramesFollowClientTimeAndTheSyncBase) {
    kit::Sprite s;
    kit::SpriteFrame single;
    single.images.push_back({kit::NewImage("a", 8, 8, 5)});
    kit::SpriteFrame group;
    group.kind = kit::SpriteFrame::Group;
    for (int i = 0; i < 3; i++) group.images.push_back({kit::NewImage("g", 8, 8, 10 + i)});
    // These are the times at which each frame ends, not how long it lasts: the frames cover 0 to
    // 0.1, 0.1 to 0.2 and 0.2 to 0.4, and the last value is the length of the cycle.
    group.intervals = {0.1f, 0.2f, 0.4f};
    s.frames = {single, group, single};
    model *m = Model("progs/anim.spr", kit::BuildSprite(s));
    // The expected values are pointers into the loaded model, which tell frames apart even where
    // their pictures are alike.
    const sprite_model *sm = static_cast<const sprite_model *>(m->extradata);
    // Numbers past the end wrap, 5 mod 3 = 2, but a negative number gives frame 0 and is not
    // wrapped from the end.
    struct Case {
        int frame;
        double time;
        float syncbase;
        const sprite_frame *want;
    } cases[] = {
        {1, 0.45, 0, sm->frames[1].group->frames[0]},    // 0.45 mod 0.4 = 0.05
        {1, 0.45, 0.1f, sm->frames[1].group->frames[1]}, // 0.55 mod 0.4 = 0.15
        {1, 0.35, 0, sm->frames[1].group->frames[2]},
        {4, 0.35, 0, sm->frames[1].group->frames[2]},    // 4 mod 3 = 1
        {5, 0, 0, sm->frames[2].frame},
        {-2, 0, 0, sm->frames[0].frame},
    };
    for (const Case &c : cases) {
        entity e = Still(m);
        e.frame = c.frame;
        e.syncbase = c.syncbase;
        cl.time = c.time;
        EXPECT_EQ(R_GetSpriteFrame(&e), c.want) << "frame " << c.frame << " at " << c.time << " + " << c.syncbase;
    }
    // 54 and every other number draw the sprite without trouble headless.
    entity e = Still(m);
    for (int fx : {0, 32, 52, 54}) {
        e.effects3 = fx;
        R_DrawSpriteEntity(&e);
    }
}

TEST_F(AliasUnits, PicturesGoOnTheOverlayListWhereTheEntityShows) {
    model *pic = Mod_FindSlot("pics/badge.lmp");
    pic->type = mod_picture;
    r_origin[0] = r_origin[1] = r_origin[2] = 0;
    vpn[0] = 0, vpn[1] = 1, vpn[2] = 0;     // looking north
    vright[0] = 1, vright[1] = vright[2] = 0;
    vup[0] = vup[1] = 0, vup[2] = 1;
    scr_vrect = {0, 0, 320, 240};
    scr_fov_y = 90;
    r_scene_frame = 5;

    int x, y;
    const float ahead[3] = {0, 100, 0}, right_up[3] = {50, 100, 25}, behind[3] = {0, -100, 0};
    ASSERT_TRUE(R_ProjectToScreen(ahead, &x, &y));
    EXPECT_EQ(x, 160);
    EXPECT_EQ(y, 120);
    // At distance 100 and 90 degrees high, the view reaches 100 up and 133.3 to the side. So 25 up
    // is 0.25 x 120 = 30 pixels, subtracted as y grows downwards, and 50 to the right is 0.375 x
    // 160 = 60.
    ASSERT_TRUE(R_ProjectToScreen(right_up, &x, &y));
    EXPECT_EQ(x, 160 + 60) << "half of the right half (aspect 4:3 at 90 degrees high)";
    EXPECT_EQ(y, 120 - 30);
    EXPECT_FALSE(R_ProjectToScreen(behind, &x, &y));

    entity e = Still(pic, 0, 100, 0);
    e.alpha = 0.5f;
    R_DrawPictureEntity(&e);
    const screen_pic &p = cl_screen_pics[0];
    EXPECT_TRUE(p.used);
    EXPECT_STREQ(p.path, "pics/badge.lmp");
    EXPECT_EQ(p.mode, 4);
    // The entity's alpha of 0.5 is passed on in hundredths.
    EXPECT_EQ(p.count, 50);
    EXPECT_EQ(p.x, 160);
    EXPECT_EQ(p.y, 120);
    entity back = Still(pic, 0, -100, 0);
    R_DrawPictureEntity(&back);
    EXPECT_FALSE(cl_screen_pics[1].used) << "behind the viewer: no picture";

    // A full list takes nothing; a picture never drawn is given back at the
    // next scene, so a picture a frame cannot pile up.
    for (int i = 1; i < MAX_SCREEN_PICS; i++) cl_screen_pics[i].used = true;
    // The scene number is still 5, so slot 0 is not given back yet and there is no free slot. Only
    // the change to 6 below releases it.
    R_DrawPictureEntity(&e);
    r_scene_frame = 6;
    R_DrawPictureEntity(&e);
    EXPECT_TRUE(cl_screen_pics[0].used) << "the slot given back and taken again";
    for (int i = 1; i < MAX_SCREEN_PICS; i++) ASSERT_TRUE(cl_screen_pics[i].used) << "other pictures stay";
    // All slots are emptied so that slot 0 would be free to take the next picture; if it stays
    // unused, the picture was refused.
    for (int i = 0; i < MAX_SCREEN_PICS; i++) cl_screen_pics[i].used = false;
    // With the folder and the ending the name is 9 characters longer than the whole path field.
    std::string long_name = "pics/" + std::string(SCREEN_PIC_PATH_SIZE, 'a') + ".lmp";
    model *wide = Mod_FindSlot(long_name.c_str());
    wide->type = mod_picture;
    entity far = Still(wide, 0, 100, 0);
    R_DrawPictureEntity(&far);
    EXPECT_FALSE(cl_screen_pics[0].used) << "a name the overlay cannot hold is not cut short";
}

TEST_F(AliasUnits, ATeleportSnapsWithoutInterpolationAndAShortMoveEases) {
    model *m = Box("progs/box.mdl");
    // The client's factor is 1 with cl_nolerp, as with a local server.
    Cvar_Set("cl_nolerp", "1");
    // From 300 units south, jumps of up to 200 to either side stay in view. A culled entity would
    // not reach the blending, and its lerp state would tell nothing.
    r_origin[0] = 0, r_origin[1] = -300, r_origin[2] = 0;
    vpn[0] = 0, vpn[1] = 1, vpn[2] = 0;
    vright[0] = 1, vright[1] = vright[2] = 0;
    vup[0] = vup[1] = 0, vup[2] = 1;
    R_SetFrustum(90, 73.74f);
    cl.num_entities = 3;
    cl.mtime[0] = 10;
    cl.mtime[1] = 9.9;
    // A jump of 100 still eases, while 150 to either side snaps. For a snap the previous origin is
    // the new one, so there is nothing to blend from.
    struct Case {
        float jump;
        float drawn;
    } cases[] = {{200, 200}, {-150, -150}, {50, 0}, {100, 0}};
    for (const Case &c : cases) {
        entity &e = cl_entities[2];
        e = Still(m);
        // This marks the entity as part of the newest server message. It has to follow the
        // assignment from Still, which zeroes it.
        e.msgtime = cl.mtime[0];
        CL_RelinkEntities();
        cl.time = 9.5;
        R_DrawAliasEntity(&e, true);   // seen standing at 0
        // Index 0 holds the newest position received; with a factor of 1 the relink puts it into
        // the origin unchanged.
        e.msg_origins[0][0] = c.jump;
        CL_RelinkEntities();
        ASSERT_EQ(e.origin[0], c.jump);
        R_DrawAliasEntity(&e, true);
        // Drawn at previous + blend x (current - previous), blend 0 on the first frame of a move.
        EXPECT_EQ(e.lerp.origin_previous[0], c.drawn) << "a move of " << c.jump << " on its first frame";
        EXPECT_EQ(e.lerp.origin_current[0], c.jump);
    }
    Cvar_Set("cl_nolerp", "0");
}

} // namespace
