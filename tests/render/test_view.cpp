// The view maths against values worked out by hand from the formulas: bob,
// roll, damage kicks and their colour shift, step smoothing, the combined
// colour-shift blend, the palette ramps and the gamma table, and the
// three-way view mode.
#include "client/client.h"
#include "client/input.h"
#include "core/cmd.h"
#include "models/model.h"
#include "render/screen.h"
#include "render_fixture.h"
#include "ui/view.h"

#include <cstring>

namespace {

struct ViewTest : rtest::RenderTest {
    void SetUp() override {
        RenderTest::SetUp();
        V_Init();
        Chase_Init();
        memset(&cl, 0, sizeof cl);
        memset(cl_entities, 0, sizeof(entity) * 4);
        frame_time = 0;
    }
};

TEST_F(ViewTest, BobFollowsTheCycleAndIsClamped) {
    struct Case {
        const char *bob, *cycle, *up;
        double time;
        float vx, vy;
        float want;
    } cases[] = {
        // speed 500, base 10: 3 + 7 sin(angle), clamped to -7..4
        {"0.02", "0.6", "0.5", 0.0, 300, 400, 3.0f},
        {"0.02", "0.6", "0.5", 0.15, 300, 400, 4.0f},     // 10 clamped to 4
        {"0.02", "0.6", "0.5", 0.45, 300, 400, -4.0f},    // angle 1.5 pi
        {"0.02", "0.6", "0.5", 0.75, 300, 400, 4.0f},     // the cycle repeats: 0.15 again
        // speed 100, base 2
        {"0.02", "0.6", "0.5", 0.15, 60, 80, 2.0f},
        {"0.02", "0.6", "0.5", 0.45, 60, 80, -0.8f},
        {"0.02", "0.6", "0.5", 0.45, 600, 800, -7.0f},    // -8 clamped to -7
        // up 0.25: cycle 0.125 is angle pi/2
        {"0.02", "0.8", "0.25", 0.1, 60, 80, 2.0f},
        // up 0: the whole cycle is the second half, angle pi + pi x 0.25
        {"0.02", "0.6", "0", 0.15, 300, 400, 3.0f - 7.0f * 0.70710678f},
        // off, or settings that would divide by zero
        {"0", "0.6", "0.5", 0.15, 300, 400, 0.0f},
        {"0.02", "0", "0.5", 0.15, 300, 400, 0.0f},
        {"0.02", "-1", "0.5", 0.15, 300, 400, 0.0f},
        {"0.02", "0.6", "1", 0.15, 300, 400, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bob << " " << c.cycle << " " << c.up << " t=" << c.time);
        Cvar_Set("cl_bob", c.bob);
        Cvar_Set("cl_bobcycle", c.cycle);
        Cvar_Set("cl_bobup", c.up);
        float v[3] = {c.vx, c.vy, 0};
        EXPECT_NEAR(V_CalcBob(c.time, v), c.want, 1e-4);
    }
}

TEST_F(ViewTest, RollLeansIntoTheStrafe) {
    struct Case {
        float yaw;
        float v[3];
        float want;
    } cases[] = {
        {0, {0, -100, 0}, 1.0f},     // half of cl_rollspeed: half of cl_rollangle 2
        {0, {0, -300, 0}, 2.0f},     // past the speed: the full angle
        {0, {0, 50, 0}, -0.5f},      // the other side
        {0, {500, 0, 0}, 0.0f},      // straight ahead
        {90, {100, 0, 0}, 1.0f},     // right vector (1, 0, 0) at yaw 90
    };
    for (const Case &c : cases) {
        float angles[3] = {0, c.yaw, 0};
        EXPECT_NEAR(V_CalcRoll(angles, c.v), c.want, 1e-4) << "yaw " << c.yaw;
    }
}

TEST_F(ViewTest, DamageKicksAndTintsByArmourAndBlood) {
    struct Case {
        int armor, blood;
        float from[3];
        float roll, pitch;
        int percent, r, g, b;
    } cases[] = {
        // count 20 from straight ahead: pitch 20 x 1 x 0.6
        {0, 40, {100, 0, 0}, 0, 12, 60, 255, 0, 0},
        // count 20 from the right (right vector (0, -1, 0)): more armour than blood
        {30, 10, {0, -50, 0}, 12, 0, 60, 200, 100, 100},
        // count at least 10; from above: no kick
        {4, 6, {0, 0, 100}, 0, 0, 30, 220, 50, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.armor << "/" << c.blood);
        V_ResetState();
        cl.time = 5;
        V_ParseDamage(c.armor, c.blood, c.from);
        EXPECT_NEAR(v_dmg_roll, c.roll, 1e-4);
        EXPECT_NEAR(v_dmg_pitch, c.pitch, 1e-4);
        EXPECT_FLOAT_EQ(v_dmg_time, 0.5f);
        EXPECT_DOUBLE_EQ(v_faceanimtime, 5.2);
        const cshift &d = v_cshifts[CSHIFT_DAMAGE];
        EXPECT_EQ(d.percent, c.percent);
        EXPECT_EQ(d.destcolor[0], c.r);
        EXPECT_EQ(d.destcolor[1], c.g);
        EXPECT_EQ(d.destcolor[2], c.b);
    }
    // Hits add up to at most 150.
    V_ResetState();
    float from[3] = {1, 0, 0};
    for (int i = 0; i < 3; i++) V_ParseDamage(0, 40, from);
    EXPECT_EQ(v_cshifts[CSHIFT_DAMAGE].percent, 150);
}

TEST_F(ViewTest, KickFadesOverTheKickTime) {
    float from[3] = {100, 0, 0};
    cl.stats[STAT_HEALTH] = 100;
    V_ParseDamage(0, 40, from);          // pitch kick 12, kick time 0.5
    frame_time = 0.25;
    V_CalcRefdef();
    EXPECT_NEAR(v_view.angles[0], 12, 1e-3);   // 0.5 / 0.5 x 12
    V_CalcRefdef();
    EXPECT_NEAR(v_view.angles[0], 6, 1e-3);    // 0.25 / 0.5 x 12
    V_CalcRefdef();
    EXPECT_NEAR(v_view.angles[0], 0, 1e-3);
    cl.stats[STAT_HEALTH] = 0;
    V_CalcRefdef();
    EXPECT_FLOAT_EQ(v_view.angles[2], 80);     // the dead lie on their side
}

TEST_F(ViewTest, StepSmoothingRisesAtEightyUnitsASecondAndCutsBigSteps) {
    struct Step {
        float z;
        double dt;
        bool onground;
        float lower;
        bool stepped;
    } steps[] = {
        {0, 0.1, true, 0, false},
        {16, 0.1, true, 8, false},     // followed height 8
        {16, 0.1, true, 0, false},     // 16: caught up
        {46, 0.1, true, 12, true},     // 24 would be 22 below: cut to 12 below
        {46, 0.05, true, 8, false},    // 34 + 4 = 38
        {46, 0.05, false, 0, false},   // in the air the eye follows at once
        {30, 0.1, true, 0, false},     // going down follows at once
    };
    for (const Step &s : steps) {
        bool stepped = true;
        EXPECT_NEAR(V_SmoothStep(s.z, s.dt, s.onground, &stepped), s.lower, 1e-4) << "z " << s.z;
        EXPECT_EQ(stepped, s.stepped) << "z " << s.z;
    }
}

TEST_F(ViewTest, ShiftsCombineIntoTheBlend) {
    struct Case {
        cshift contents, damage, bonus;
        const char *percent;
        float r, g, b, a;
    } cases[] = {
        {{{0, 0, 0}, 0}, {{255, 0, 0}, 150}, {{0, 0, 0}, 0}, "100", 1, 0, 0, 150 / 255.0f},
        {{{0, 0, 0}, 0}, {{255, 0, 0}, 150}, {{0, 0, 0}, 0}, "50", 1, 0, 0, 75 / 255.0f},
        {{{0, 0, 0}, 0}, {{255, 0, 0}, 150}, {{0, 0, 0}, 0}, "0", 0, 0, 0, 0},
        // water then a bonus flash: a = 0.25098 + 0.196078 x (1 - 0.25098) = 0.397846,
        // the colour moves 0.492848 of the way from (130, 80, 50) to (215, 186, 69)
        {{{130, 80, 50}, 64}, {{0, 0, 0}, 0}, {{215, 186, 69}, 50}, "100", 0.674087f, 0.518597f, 0.232800f, 0.397846f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        V_ResetState();
        Cvar_Set("gl_cshiftpercent", c.percent);
        v_cshifts[CSHIFT_CONTENTS] = c.contents;
        v_cshifts[CSHIFT_DAMAGE] = c.damage;
        v_cshifts[CSHIFT_BONUS] = c.bonus;
        V_CalcBlend();
        EXPECT_NEAR(v_blend[0], c.r, 1e-4);
        EXPECT_NEAR(v_blend[1], c.g, 1e-4);
        EXPECT_NEAR(v_blend[2], c.b, 1e-4);
        EXPECT_NEAR(v_blend[3], c.a, 1e-4);
    }
}

TEST_F(ViewTest, ContentsAndPowerupShifts) {
    struct Case {
        int contents;
        int r, g, b, percent;
    } cases[] = {{-1, 130, 80, 50, 0}, {-2, 130, 80, 50, 0}, {-3, 130, 80, 50, 64},
                 {-4, 0, 25, 5, 150},  {-5, 255, 80, 0, 150}, {-6, 130, 80, 50, 64}};
    for (const Case &c : cases) {
        V_SetContentsColor(c.contents);
        const cshift &s = v_cshifts[CSHIFT_CONTENTS];
        EXPECT_EQ(s.destcolor[0], c.r) << c.contents;
        EXPECT_EQ(s.destcolor[1], c.g) << c.contents;
        EXPECT_EQ(s.destcolor[2], c.b) << c.contents;
        EXPECT_EQ(s.percent, c.percent) << c.contents;
    }
    Cmd_RunLine("v_cshift 10 20 30 40", 1);
    V_SetContentsColor(-1);
    EXPECT_EQ(v_cshifts[CSHIFT_CONTENTS].destcolor[2], 30);
    EXPECT_EQ(v_cshifts[CSHIFT_CONTENTS].percent, 40);

    struct Power {
        int items, b, percent;
    } powers[] = {{IT_QUAD | IT_SUIT, 255, 30}, {IT_SUIT, 0, 20}, {IT_INVISIBILITY, 100, 100},
                  {IT_INVULNERABILITY, 0, 30}, {0, 0, 0}};
    for (const Power &p : powers) {
        V_SetPowerupShift(p.items);
        EXPECT_EQ(v_cshifts[CSHIFT_POWERUP].percent, p.percent) << p.items;
        if (p.percent) {
            EXPECT_EQ(v_cshifts[CSHIFT_POWERUP].destcolor[2], p.b) << p.items;
        }
    }
}

TEST_F(ViewTest, GammaTableAndRamps) {
    struct Case {
        float gamma;
        int index, want;
    } cases[] = {
        {1, 0, 0},     {1, 77, 77},    {1, 255, 255},
        {2, 0, 0},     {2, 64, 16},    {2, 128, 65},  {2, 255, 255},   // 255 x ((i + 0.5) / 255.5)^2 + 0.5
        {0.5f, 1, 20}, {0.5f, 64, 128}, {0.5f, 255, 255},
    };
    for (const Case &c : cases) {
        V_BuildGammaTable(c.gamma);
        EXPECT_EQ(v_gammatable[c.index], c.want) << "gamma " << c.gamma << " index " << c.index;
    }
    // Half red: red ramp i / 2 + 127.5, the others i / 2.
    V_BuildGammaTable(1);
    v_blend[0] = 1;
    v_blend[1] = v_blend[2] = 0;
    v_blend[3] = 0.5f;
    uint8_t base[768];
    for (int i = 0; i < 768; i++) base[i] = static_cast<uint8_t>(i / 3);
    V_BuildRamps(base);
    EXPECT_EQ(v_ramps[0][0], 127);
    EXPECT_EQ(v_ramps[0][255], 255);
    EXPECT_EQ(v_ramps[1][255], 127);
    EXPECT_EQ(v_ramps[2][100], 50);
    EXPECT_EQ(v_palette[3 * 200], 227);   // red of entry 200: 100 + 127.5
    EXPECT_EQ(v_palette[3 * 200 + 1], 100);
}

TEST_F(ViewTest, PaletteUpdateDecaysFlashesAndRebuildsOnlyOnChange) {
    frame_time = 0.1;
    V_UpdatePalette();
    EXPECT_FALSE(V_UpdatePalette());     // nothing changed
    v_cshifts[CSHIFT_DAMAGE] = {{255, 0, 0}, 60};
    v_cshifts[CSHIFT_BONUS] = {{215, 186, 69}, 50};
    EXPECT_TRUE(V_UpdatePalette());
    EXPECT_EQ(v_cshifts[CSHIFT_DAMAGE].percent, 45);   // 60 - 150 x 0.1
    EXPECT_EQ(v_cshifts[CSHIFT_BONUS].percent, 40);    // 50 - 100 x 0.1
    EXPECT_GT(v_blend[3], 0);
    frame_time = 1;
    V_UpdatePalette();
    EXPECT_EQ(v_cshifts[CSHIFT_DAMAGE].percent, 0);
    EXPECT_EQ(v_cshifts[CSHIFT_BONUS].percent, 0);
    Cmd_RunLine("bf", 1);
    EXPECT_EQ(v_cshifts[CSHIFT_BONUS].percent, 50);
    Cvar_Set("v_gamma", "2");
    EXPECT_TRUE(V_UpdatePalette());
    EXPECT_EQ(v_gammatable[64], 16);
}

TEST_F(ViewTest, BobOffStopsTheWeaponSway) {
    Cvar_Set("cl_bob", "0");
    Cvar_Set("cl_bobz2", "2");
    cl.stats[STAT_HEALTH] = 100;
    cl.velocity[0] = 300;
    frame_time = 0.01;
    for (int i = 0; i < 5; i++) V_CalcRefdef();
    EXPECT_FLOAT_EQ(v_view.weapon_angles[2], v_view.angles[2]);
    EXPECT_FLOAT_EQ(v_view.weapon_angles[1], v_view.angles[1]);
    Cvar_Set("cl_bob", "0.02");
    V_CalcRefdef();
    EXPECT_NE(v_view.weapon_angles[1], v_view.angles[1]);
}

TEST_F(ViewTest, ToggleViewModeCyclesNormalFirstPersonChase) {
    static cvar drawviewmodel = CVAR_INIT(r_drawviewmodel, "1", 0, 0);
    Cvar_RegisterVariable(&drawviewmodel);
    Cmd_RunLine("toggleviewmode", 1);
    EXPECT_EQ(firstperson.value, 1);
    EXPECT_EQ(scr_ofsx.value, 9);
    EXPECT_EQ(drawviewmodel.value, 0);
    Cmd_RunLine("toggleviewmode", 1);
    EXPECT_EQ(firstperson.value, 0);
    EXPECT_EQ(scr_ofsx.value, 0);
    EXPECT_EQ(chase_active.value, 1);
    EXPECT_EQ(drawviewmodel.value, 1);
    Cmd_RunLine("toggleviewmode", 1);
    EXPECT_EQ(chase_active.value, 0);
    EXPECT_EQ(firstperson.value, 0);
}

TEST_F(ViewTest, EyeSitsAboveTheEntityWithinItsBox) {
    cl.stats[STAT_HEALTH] = 100;
    cl.viewheight = 22;
    cl_entities[0].origin[2] = 100;
    Cvar_Set("cl_bob", "0");
    V_CalcRefdef();
    EXPECT_NEAR(v_view.origin[2], 122 + 1.0f / 32, 1e-4);
    Cvar_Set("scr_ofsz", "50");         // pushed up, but kept 30 above the origin at most
    V_CalcRefdef();
    EXPECT_NEAR(v_view.origin[2], 130, 1e-4);
    Cvar_Set("scr_ofsz", "0");
    Cvar_Set("scr_ofsx", "100");        // forward, kept within 14
    V_CalcRefdef();
    EXPECT_NEAR(v_view.origin[0], 14, 1e-4);
}

TEST_F(ViewTest, PitchDriftCentresTheViewOnlyOnTheGroundWithoutTheAngleHack) {
    struct Case {
        const char *what;
        bool hack, onground, demo;
        float first, second;   // the pitch after one frame, and after a second one on the ground
    } cases[] = {
        // 0.01 s at 500 degrees a second, then at 505 (the speed grows by 500 a second)
        {"on the ground", false, true, false, 25, 19.95f},
        // the speed is zeroed: the next frame on the ground starts from no speed
        {"no-clip angle hack", true, true, false, 30, 30},
        {"in the air", false, false, false, 30, 30},
        {"playing a demo", false, true, true, 30, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        V_ResetState();
        cl.time = 1;
        frame_time = 0.01;
        cl.idealpitch = 0;
        cl.viewangles[0] = 30;
        cl.onground = true;
        cls.demoplayback = false;
        V_StartPitchDrift();
        noclip_anglehack = c.hack;
        cl.onground = c.onground;
        cls.demoplayback = c.demo;
        V_DriftPitch();
        EXPECT_FLOAT_EQ(cl.viewangles[0], c.first);
        noclip_anglehack = false;
        cl.onground = true;
        cls.demoplayback = false;
        V_DriftPitch();
        EXPECT_NEAR(cl.viewangles[0], c.second, 1e-4);
    }
    noclip_anglehack = false;
}

TEST_F(ViewTest, ChaseCameraDoesNotTraceAHullWithoutPlanes) {
    // A world whose hull 0 has clip nodes but no planes: nothing is traced, so
    // the camera goes to its chase point as with no world at all.
    static mclipnode nodes[1] = {{0, {CONTENTS_EMPTY, CONTENTS_SOLID}}};
    static model world;
    world = model{};
    world.type = mod_brush;
    world.hull_list[0].clip_array = nodes;
    world.hull_list[0].plane_array = nullptr;
    cl.worldmodel = &world;
    Cvar_Set("chase_back", "100");
    Cvar_Set("chase_up", "16");
    Cvar_Set("chase_right", "0");
    memset(&v_view, 0, sizeof v_view);
    Chase_Update();
    cl.worldmodel = nullptr;
    EXPECT_NEAR(v_view.origin[0], -100, 1e-3);
    EXPECT_NEAR(v_view.origin[2], 16, 1e-3);
}

} // namespace
