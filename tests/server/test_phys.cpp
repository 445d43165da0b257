// Physics scenarios on the kit-compiled room, run for fixed frame counts at
// 0.1 seconds a frame: stairs and ledges, sliding, falling, water, bouncing,
// a lift that carries, squeezes and flattens, missiles, thinking, the client
// sequence and the errors for movement types that are not allowed.
#include "server_fixture.h"

#include <cmath>

using namespace svtest;

namespace {

struct PhysTest : ServerTest {
    // A player-sized walker standing on the floor, moving along x.
    edict *Walker(float x, float y, float z, float vx, float vy = 0) {
        edict *e = Player(x, y, z);
        e->v.flags = FL_ONGROUND;
        e->v.velocity[0] = vx;
        e->v.velocity[1] = vy;
        return e;
    }
};

TEST_F(PhysTest, WalkerClimbsTheStairsAndStopsAtTheLedge) {
    edict *e = Walker(-40, -192, 24, 200);
    RunFrames(30);
    EXPECT_NEAR(e->v.origin[2], 64 + 24, 0.1);   // on the top step
    EXPECT_NEAR(e->v.origin[0], 128 - 16, 0.1);  // against the 24-unit ledge
    EXPECT_NEAR(e->v.origin[1], -192, 0.01);
}

TEST_F(PhysTest, StepHeightLimitAndNoStep) {
    struct Case {
        const char *what;
        bool nostep;
        float y;
        float x, z;  // where the walker ends
    } cases[] = {
        {"18 units climbed", false, 130, -200, 18 + 24},
        {"19 units refused", false, 230, -316, 24},
        {"no stepping at all", true, 130, -316, 24},
    };
    for (const Case &c : cases) {
        Cvar_Set("sv_nostep", c.nostep ? "1" : "0");
        edict *e = Walker(-380, c.y, 24, 200);
        RunFrames(8);
        EXPECT_NEAR(e->v.origin[2], c.z, 0.1) << c.what;
        if (c.x == -200) EXPECT_GT(e->v.origin[0], -300) << c.what;
        else EXPECT_NEAR(e->v.origin[0], c.x, 0.1) << c.what;
        ED_Release(e);
    }
}

TEST_F(PhysTest, WalkerSlidesAlongAWallMetAtAnAngle) {
    edict *e = Walker(400, -100, 24, 300, 300);
    RunFrames(5);
    EXPECT_NEAR(e->v.origin[0], 512 - 16, 0.1);
    EXPECT_GT(e->v.origin[1], -100 + 60);        // kept going along the wall
    EXPECT_EQ(e->v.velocity[0], 0);
    EXPECT_GT(e->v.velocity[1], 0);
    EXPECT_NEAR(e->v.origin[2], 24, 0.1);
}

TEST_F(PhysTest, GravityFallAndLanding) {
    edict *e = Player(200, 0, 200);
    RunFrames(1);
    EXPECT_FLOAT_EQ(e->v.velocity[2], -80);
    EXPECT_FALSE(static_cast<int>(e->v.flags) & FL_ONGROUND);
    RunFrames(20);
    EXPECT_NEAR(e->v.origin[2], 24, 0.05);
    EXPECT_TRUE(static_cast<int>(e->v.flags) & FL_ONGROUND);
    EXPECT_EQ(e->v.ground_entity, 0);

    // The optional gravity field scales the pull.
    edict *half = Player(-100, 0, 200);
    ED_FieldAt(half, eval_gravity)->f = 0.5f;
    ASSERT_NE(eval_gravity, 0);
    RunFrames(1);
    EXPECT_FLOAT_EQ(half->v.velocity[2], -40);
}

TEST_F(PhysTest, VelocityIsLimitedAndNaNsAreCleared) {
    edict *e = Box(0, 0, 100, 4, -4, 4, SOLID_BBOX, MOVETYPE_FLY_NOGRAVITY);
    Set3(e->v.velocity, 3000 / std::sqrt(2.0f), 3000 / std::sqrt(2.0f), 0);
    SV_ClampVelocity(e);
    EXPECT_NEAR(e->v.velocity[0], 2000 / std::sqrt(2.0f), 0.01);
    EXPECT_NEAR(e->v.velocity[1], 2000 / std::sqrt(2.0f), 0.01);
    e->v.velocity[2] = NAN;
    e->v.origin[1] = INFINITY;
    SV_ClampVelocity(e);
    EXPECT_EQ(e->v.velocity[2], 0);
    EXPECT_EQ(e->v.origin[1], 0);
    EXPECT_NE(Captured().find("Got a NaN velocity on"), std::string::npos);
    EXPECT_NE(Captured().find("Got a NaN origin on"), std::string::npos);
}

TEST_F(PhysTest, WalkerEntersWaterAndSwims) {
    edict *e = Player(-320, -320, 60);
    RunFrames(25);
    EXPECT_EQ(e->v.water_level, 3);
    EXPECT_EQ(e->v.water_type, CONTENTS_WATER);
    EXPECT_GE(e->v.origin[2], -128 + 24 - 0.1);
    // Deep in water there is no gravity: a swimmer keeps its course.
    Set3(e->v.origin, -320, -340, -60);
    Set3(e->v.velocity, 0, 100, 10);
    SV_Link(e, false);
    RunFrames(3);
    EXPECT_NEAR(e->v.origin[1], -310, 0.1);
    EXPECT_NEAR(e->v.origin[2], -57, 0.1);
    EXPECT_FLOAT_EQ(e->v.velocity[2], 10);
}

TEST_F(PhysTest, FallingIntoWaterStartsTheSplashSound) {
    sv.sound_precache[1] = "misc/h2ohit1.wav";
    edict *e = Box(-320, -320, 100, 4, -4, 4, SOLID_BBOX, MOVETYPE_TOSS);
    e->v.water_type = CONTENTS_EMPTY;  // it was in the air
    int n = NUM_FOR_EDICT(e);
    RunFrames(20);
    EXPECT_EQ(e->v.water_type, CONTENTS_WATER);
    EXPECT_EQ(e->v.water_level, 1);
    ASSERT_GE(sv.datagram.cursize, 11);
    const uint8_t *d = sv.datagram.data;
    EXPECT_EQ(d[0], svc_sound);
    EXPECT_EQ(d[1], 0);                       // full volume, attenuation 1
    EXPECT_EQ(d[2] | d[3] << 8, n * 8 + 0);
    EXPECT_EQ(d[4], 1);
    EXPECT_NEAR(int16_t(d[9] | d[10] << 8) / 8.0, e->v.origin[2], 0.2) << "z of the box centre";
}

TEST_F(PhysTest, BounceEntityBouncesThenComesToRest) {
    edict *e = Box(-100, -400, 100, 4, -4, 4, SOLID_BBOX, MOVETYPE_BOUNCE);
    bool bounced = false;
    for (int i = 0; i < 80 && !(static_cast<int>(e->v.flags) & FL_ONGROUND); i++) {
        RunFrames(1);
        if (e->v.velocity[2] > 60) bounced = true;
    }
    EXPECT_TRUE(bounced);
    EXPECT_TRUE(static_cast<int>(e->v.flags) & FL_ONGROUND);
    EXPECT_EQ(e->v.velocity[2], 0);
    EXPECT_NEAR(e->v.origin[2], 4, 0.1);
    float z = e->v.origin[2];
    RunFrames(5);
    EXPECT_EQ(e->v.origin[2], z);

    // Plain toss objects stop at the first floor they meet.
    edict *t = Box(100, -400, 100, 4, -4, 4, SOLID_BBOX, MOVETYPE_TOSS);
    RunFrames(15);
    EXPECT_TRUE(static_cast<int>(t->v.flags) & FL_ONGROUND);
    EXPECT_NEAR(t->v.origin[2], 4, 0.1);
}

TEST_F(PhysTest, LiftCarriesARiderAndCallsBlockedWhenSqueezing) {
    edict *plat = Brush(1);
    Set3(plat->v.velocity, 0, 0, 100);
    plat->v.next_think = 1000;
    plat->v.blocked_function = Fn("door_blocked");
    edict *rider = Walker(320, 320, 8 + 24, 0);
    rider->v.ground_entity = EDICT_TO_PROG(plat);

    RunFrames(10);
    EXPECT_NEAR(plat->v.origin[2], 100, 0.01);
    EXPECT_NEAR(rider->v.origin[2], 100 + 32, 0.1);
    EXPECT_EQ(GF("blocks"), 0);

    // The ceiling is at 256: the rider's head reaches it when the plate is at 192.
    RunFrames(15);
    EXPECT_GE(GF("blocks"), 1);
    EXPECT_EQ(GE("last_other"), rider);
    EXPECT_LE(plat->v.origin[2], 200.01);
    EXPECT_LE(rider->v.origin[2] + rider->v.maxs[2], 256.01);
    EXPECT_EQ(SV_PositionBlocked(rider), nullptr);  // put back where it was free
}

TEST_F(PhysTest, LiftFlattensACorpseInsteadOfStopping) {
    edict *plat = Brush(1);
    Set3(plat->v.origin, 0, 0, 190);  // its top at 198
    SV_Link(plat, false);
    Set3(plat->v.velocity, 0, 0, 100);
    plat->v.next_think = 1000;
    plat->v.blocked_function = Fn("door_blocked");
    // Standing on the plate, 2 units below the ceiling: pushing it 10 cannot work.
    edict *corpse = Box(320, 320, 222, 16, -24, 32, SOLID_NOT, MOVETYPE_STEP);
    corpse->v.flags = FL_FLY;  // no physics of its own
    RunFrames(1);
    EXPECT_EQ(GF("blocks"), 0);
    EXPECT_NEAR(plat->v.origin[2], 200, 0.01);
    EXPECT_EQ(corpse->v.mins[0], 0);
    EXPECT_EQ(corpse->v.mins[1], 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(corpse->v.maxs[i], corpse->v.mins[i]);
}

TEST_F(PhysTest, PusherThinksWhenItsTimeComesDuringTheMove) {
    edict *plat = Brush(1);
    Set3(plat->v.velocity, 0, 0, 100);
    plat->v.local_time = 0;
    plat->v.next_think = 0.25f;
    plat->v.think_function = Fn("count_think");
    RunFrames(2);
    EXPECT_EQ(GF("thinks"), 0);
    RunFrames(1);  // moves only the 0.05 s left, then thinks
    EXPECT_EQ(GF("thinks"), 1);
    EXPECT_NEAR(plat->v.origin[2], 25, 0.01);
    EXPECT_NEAR(plat->v.local_time, 0.25, 1e-5);
    RunFrames(3);  // next_think 0: no more moving
    EXPECT_NEAR(plat->v.origin[2], 25, 0.01);
}

TEST_F(PhysTest, MissileStopsAtTheWallAndTouchesIt) {
    edict *m = Box(0, 400, 100, 0, 0, 0, SOLID_BBOX, MOVETYPE_FLYMISSILE);
    Set3(m->v.velocity, 1000, 0, 0);
    m->v.touch_function = Fn("missile_touch");
    RunFrames(10);
    EXPECT_EQ(GF("impacts"), 1);
    EXPECT_EQ(GE("last_other"), sv.edicts);
    EXPECT_NEAR(m->v.origin[0], 512 - 0.03125f, 1e-3);
    EXPECT_NEAR(m->v.origin[2], 100, 1e-3);  // no gravity
}

TEST_F(PhysTest, ThinkInThePastRunsAtTheCurrentTime) {
    edict *e = Box(0, 0, 100, 4, -4, 4, SOLID_NOT, MOVETYPE_NONE);
    e->v.next_think = static_cast<float>(sv.time - 0.5);
    e->v.think_function = Fn("count_think");
    double now = sv.time;
    RunFrames(1);
    EXPECT_EQ(GF("thinks"), 1);
    EXPECT_EQ(GE("last_self"), e);
    EXPECT_FLOAT_EQ(pr_system->time, static_cast<float>(now));
    EXPECT_EQ(e->v.next_think, 0);
    EXPECT_NEAR(sv.time, now + 0.1, 1e-9);
    // A think due after this frame waits.
    e->v.next_think = static_cast<float>(sv.time + 0.15);
    RunFrames(1);
    EXPECT_EQ(GF("thinks"), 1);
    RunFrames(1);
    EXPECT_EQ(GF("thinks"), 2);
}

TEST_F(PhysTest, ClientSequenceAndMovementTypesNotAllowed) {
    clients[0].active = true;
    edict *player = EDICT_NUM(1);
    Set3(player->v.origin, 200, 0, 24);
    Set3(player->v.mins, -16, -16, -24);
    Set3(player->v.maxs, 16, 16, 32);
    player->v.solid = SOLID_SLIDEBOX;
    player->v.movetype = MOVETYPE_WALK;
    player->v.flags = FL_ONGROUND;
    player->v.velocity[0] = 100;
    SV_Link(player, false);
    RunFrames(2);
    EXPECT_EQ(GF("pre_thinks"), 2);
    EXPECT_EQ(GF("post_thinks"), 2);
    EXPECT_NEAR(player->v.origin[0], 220, 0.01);
    EXPECT_NEAR(player->v.abs_min[0], 204, 0.01);  // re-linked by the sequence

    player->v.movetype = MOVETYPE_STEP;
    EXPECT_EQ(HostErrorOf([&] { RunFrames(1); }), "SV_Physics_client: bad movetype 4");
    player->v.movetype = MOVETYPE_WALK;
    edict *e = Box(0, 0, 100, 4, -4, 4, SOLID_NOT, MOVETYPE_WALLWALK);
    EXPECT_EQ(HostErrorOf([&] { RunFrames(1); }), "SV_Physics: bad movetype 16");
    e->v.movetype = 2;
    EXPECT_EQ(HostErrorOf([&] { RunFrames(1); }), "SV_Physics: bad movetype 2");
}

TEST_F(PhysTest, AttachedEntitiesFollowTheirTarget) {
    edict *target = Box(100, 0, 100, 4, -4, 4, SOLID_NOT, MOVETYPE_NONE);
    edict *follower = Box(0, 0, 0, 2, -2, 2, SOLID_NOT, MOVETYPE_ATTACH);
    follower->v.aim_entity = EDICT_TO_PROG(target);
    Set3(follower->v.view_offset, 0, 10, 20);
    edict *turner = Box(0, 0, 0, 2, -2, 2, SOLID_NOT, MOVETYPE_ATTACH_ROTATE);
    turner->v.aim_entity = EDICT_TO_PROG(target);
    Set3(turner->v.view_offset, 10, 0, 0);
    RunFrames(1);
    EXPECT_FLOAT_EQ(follower->v.origin[0], 100);
    EXPECT_FLOAT_EQ(follower->v.origin[1], 10);
    EXPECT_FLOAT_EQ(follower->v.origin[2], 120);
    EXPECT_FLOAT_EQ(turner->v.origin[0], 110);  // target not turned from the reference
    // The target turns a quarter: the offset turns with it.
    target->v.angles[1] = 90;
    RunFrames(1);
    EXPECT_NEAR(turner->v.origin[0], 100, 1e-3);
    EXPECT_NEAR(std::fabs(turner->v.origin[1]), 10, 1e-3);
    EXPECT_FLOAT_EQ(turner->v.angles[1], 90);
    // A target reference that is no entity is a program error, not a stray read.
    follower->v.aim_entity = 7;
    EXPECT_EQ(HostErrorOf([&] { RunFrames(1); }), "Program error");
}

TEST_F(PhysTest, RetouchLinksEveryEntityWithTriggers) {
    edict *trigger = Box(0, 0, 100, 16, -16, 16, SOLID_TRIGGER);
    trigger->v.touch_function = Fn("count_touch");
    Box(10, 0, 100, 4, -4, 4, SOLID_BBOX, MOVETYPE_NONE);
    RunFrames(1);
    EXPECT_EQ(GF("touches"), 0);
    pr_system->retouch_count = 2;
    RunFrames(1);
    EXPECT_EQ(GF("touches"), 1);
    EXPECT_EQ(pr_system->retouch_count, 1);
}

} // namespace
