// Monster movement on the kit-compiled room (ground test, steps off ledges,
// flying and swimming steps, turning, chasing, reach) and the server's sound
// start with its precache lookup and datagram encoding.
#include "server_fixture.h"

#include <cmath>

using namespace svtest;

namespace {

struct MoveTest : ServerTest {
    edict *Monster(float x, float y, float z) {
        edict *e = Box(x, y, z, 16, -24, 32, SOLID_SLIDEBOX, MOVETYPE_STEP);
        e->v.flags = FL_MONSTER | FL_ONGROUND;
        e->v.yaw_speed = 360;
        return e;
    }
};

TEST_F(MoveTest, GroundTestAndLedges) {
    edict *m = Monster(0, 0, 24);
    EXPECT_TRUE(SV_CheckBottom(m));
    // Half over the pool's opening: the floor under the middle is too far down.
    Set3(m->v.origin, -384, -320, 24);
    EXPECT_FALSE(SV_CheckBottom(m));

    // On the 88-unit ledge, a step of 48 would leave it over the drop.
    const float move[3] = {48, 0, 0};
    Set3(m->v.origin, 236, -192, 88 + 24);
    SV_Link(m, false);
    EXPECT_FALSE(SV_MonsterStep(m, move, true));
    EXPECT_FLOAT_EQ(m->v.origin[0], 236);
    m->v.flags = FL_MONSTER | FL_ONGROUND | FL_PARTIALGROUND;
    EXPECT_TRUE(SV_MonsterStep(m, move, true));
    EXPECT_FLOAT_EQ(m->v.origin[0], 284);
    EXPECT_FALSE(static_cast<int>(m->v.flags) & FL_ONGROUND);

    // An ordinary step on the floor moves it and names the ground.
    m->v.flags = FL_MONSTER | FL_ONGROUND;
    Set3(m->v.origin, 0, 100, 24);
    SV_Link(m, false);
    const float fwd[3] = {8, 0, 0};
    EXPECT_TRUE(SV_MonsterStep(m, fwd, true));
    EXPECT_NEAR(m->v.origin[0], 8, 1e-3);
    EXPECT_NEAR(m->v.origin[2], 24, 0.05);
    EXPECT_EQ(m->v.ground_entity, 0);
}

TEST_F(MoveTest, FlyersKeepHeightOverTheirEnemyAndSwimmersStayInWater) {
    edict *enemy = Box(0, 300, 24, 16, -24, 32);
    edict *flyer = Box(0, 200, 150, 8, -8, 8, SOLID_SLIDEBOX, MOVETYPE_STEP);
    flyer->v.flags = FL_FLY;
    flyer->v.enemy = EDICT_TO_PROG(enemy);
    const float move[3] = {10, 0, 0};
    EXPECT_TRUE(SV_MonsterStep(flyer, move, true));
    EXPECT_FLOAT_EQ(flyer->v.origin[0], 10);
    EXPECT_FLOAT_EQ(flyer->v.origin[2], 142);  // more than 40 above: down by 8

    edict *fish = Box(-320, -320, -20, 8, -8, 8, SOLID_SLIDEBOX, MOVETYPE_STEP);
    fish->v.flags = FL_SWIM;
    const float up[3] = {0, 0, 30};
    EXPECT_FALSE(SV_MonsterStep(fish, up, true));
    EXPECT_FLOAT_EQ(fish->v.origin[2], -20);
    const float down[3] = {0, 0, -30};
    EXPECT_TRUE(SV_MonsterStep(fish, down, true));
    EXPECT_FLOAT_EQ(fish->v.origin[2], -50);
}

TEST_F(MoveTest, AngleReductionAndTurning) {
    EXPECT_FLOAT_EQ(SV_AngleMod(-90), 270);
    EXPECT_FLOAT_EQ(SV_AngleMod(450), 90);
    EXPECT_FLOAT_EQ(SV_AngleMod(NAN), 0);
    edict *m = Monster(0, 0, 24);
    struct Case {
        float yaw, ideal, speed, result;
    } cases[] = {{350, 10, 20, 10}, {10, 350, 5, 5}, {0, 90, 30, 30}, {90, 90, 10, 90}, {180, 0, 200, 0}};
    for (const Case &c : cases) {
        m->v.angles[1] = c.yaw;
        m->v.ideal_yaw = c.ideal;
        m->v.yaw_speed = c.speed;
        SV_ChangeYaw(m);
        // Angles are kept in 65536 steps of a turn.
        EXPECT_NEAR(m->v.angles[1], c.result, 0.01) << c.yaw << " -> " << c.ideal;
    }
}

TEST_F(MoveTest, StepDirectionAndChase) {
    edict *m = Monster(0, 0, 24);
    EXPECT_TRUE(SV_StepDirection(m, 90, 10));
    EXPECT_NEAR(m->v.origin[1], 10, 1e-3);
    EXPECT_FLOAT_EQ(m->v.angles[1], 90);
    // A slow turner still facing well past the new way is put back (the step counts).
    m->v.yaw_speed = 10;
    m->v.angles[1] = 270;
    EXPECT_TRUE(SV_StepDirection(m, 180, 10));
    EXPECT_NEAR(m->v.angles[1], 260, 0.01);
    EXPECT_NEAR(m->v.origin[0], 0, 1e-3);
    EXPECT_NEAR(m->v.origin[1], 10, 1e-3);
    m->v.angles[1] = 90;

    // Chasing a goal straight ahead in +x.
    m->v.yaw_speed = 360;
    edict *goal = Box(200, 10, 24, 16, -24, 32);
    m->v.ideal_yaw = 0;
    SV_NewChaseDir(m, goal, 10);
    EXPECT_FLOAT_EQ(m->v.ideal_yaw, 0);
    EXPECT_NEAR(m->v.origin[0], 10, 1e-3);

}

TEST_F(MoveTest, ReachAndMoveToGoal) {
    edict *m = Monster(0, 0, 24);
    edict *goal = Box(34, 0, 24, 16, -24, 32);  // 2 units between the boxes
    EXPECT_TRUE(SV_WithinReach(m, goal, 8));
    Set3(goal->v.origin, 60, 0, 24);
    SV_Link(goal, false);
    EXPECT_FALSE(SV_WithinReach(m, goal, 8));
    Set3(goal->v.origin, 34, 0, 24);
    SV_Link(goal, false);

    m->v.goal_entity = EDICT_TO_PROG(goal);
    m->v.enemy = EDICT_TO_PROG(goal);
    pr_system->self = EDICT_TO_PROG(m);
    SV_MoveToGoal(8);
    EXPECT_FLOAT_EQ(m->v.origin[0], 0);  // close enough: no move

    m->v.enemy = 0;
    m->v.ideal_yaw = 180;
    SV_MoveToGoal(8);
    EXPECT_NE(m->v.origin[0], 0);

    // Not on the ground: nothing moves and the result is 0.
    m->v.flags = FL_MONSTER;
    float x = m->v.origin[0];
    G_FLOAT(OFS_RETURN) = 5;
    SV_MoveToGoal(8);
    EXPECT_EQ(G_FLOAT(OFS_RETURN), 0);
    EXPECT_EQ(m->v.origin[0], x);
}

TEST_F(MoveTest, HardMonsterLandingSounds) {
    sv.sound_precache[1] = "misc/h2ohit1.wav";
    sv.sound_precache[2] = "demon/dland2.wav";
    edict *m = Box(100, 0, 200, 16, -24, 32, SOLID_SLIDEBOX, MOVETYPE_STEP);
    m->v.flags = FL_MONSTER;
    RunFrames(20);
    EXPECT_TRUE(static_cast<int>(m->v.flags) & FL_ONGROUND);
    EXPECT_NEAR(m->v.origin[2], 24, 0.05);
    ASSERT_GE(sv.datagram.cursize, 5);
    EXPECT_EQ(sv.datagram.data[0], svc_sound);
    EXPECT_EQ(sv.datagram.data[4], 2);
}

TEST_F(MoveTest, StartSoundEncodesTheMessage) {
    sv.sound_precache[1] = "a.wav";
    sv.sound_precache[2] = "weapons/b.wav";
    edict *e = Box(8, -16, 24, 16, -24, 32);
    int n = NUM_FOR_EDICT(e);
    SV_StartSound(e, 3, "weapons/b.wav", 200, 0.5f);
    const uint8_t expect[] = {svc_sound, 3, 200, 32, uint8_t((n * 8 + 3) & 255), uint8_t((n * 8 + 3) >> 8), 2,
                              64, 0, 128, 255, 224, 0};  // centre (8, -16, 28) in eighths
    ASSERT_EQ(sv.datagram.cursize, int(sizeof expect));
    for (size_t i = 0; i < sizeof expect; i++) EXPECT_EQ(sv.datagram.data[i], expect[i]) << i;

    SZ_Reset(&sv.datagram);
    SV_StartSound(e, 0, "a.wav", 255, 1);
    EXPECT_EQ(sv.datagram.cursize, 11);
    EXPECT_EQ(sv.datagram.data[1], 0);

    SZ_Reset(&sv.datagram);
    SV_StartSound(e, 0, "missing.wav", 255, 1);
    EXPECT_EQ(sv.datagram.cursize, 0);
    EXPECT_NE(Captured().find("SV_StartSound: missing.wav not precacheed\n"), std::string::npos);

    // Nothing is added once the buffer is nearly full.
    sv.datagram.cursize = MAX_DATAGRAM - 15;
    SV_StartSound(e, 0, "a.wav", 255, 1);
    EXPECT_EQ(sv.datagram.cursize, MAX_DATAGRAM - 15);
    SZ_Reset(&sv.datagram);

    EXPECT_EQ(HostErrorOf([&] { SV_StartSound(e, 0, "a.wav", 256, 1); }), "SV_StartSound: volume = 256");
    EXPECT_EQ(HostErrorOf([&] { SV_StartSound(e, 0, "a.wav", 255, NAN); }), "SV_StartSound: attenuation = nan");
    EXPECT_EQ(HostErrorOf([&] { SV_StartSound(e, 8, "a.wav", 255, 1); }), "SV_StartSound: channel = 8");
    EXPECT_EQ(SV_SoundIndex("a.wav"), 1);
    EXPECT_EQ(SV_SoundIndex(""), 0);
}

} // namespace
