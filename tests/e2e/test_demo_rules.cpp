// The demo game's rules in a whole host started in this process (null video,
// loopback client): jumping, sinking, swimming and climbing out of the pool,
// the door, kill, and the vaults' lift with the exit trigger on its ledge.
// The engine's headers come first: its `link` record would otherwise meet the
// POSIX function of that name from the process helpers.
#include "game_fixture.h"
#include "core/cmd.h"
#include "net/protocol.h"
#include "server/world.h"
#include "testutil.h"

#include "test_demo_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>

namespace {

constexpr int FL_ONGROUND = 512;

using gamefix::Frames;

struct DemoRules : ::testing::Test {
    FatalCatcher fatal;
    demo::Game game;

    const std::string &output = gamefix::Output();

    void SetUp() override {
        ASSERT_TRUE(game.ok) << game.error;
        gamefix::Boot(game.dir, {"-nolan", "-nosound"});
    }

    void TearDown() override {
        gamefix::StopGame();
        gamefix::ResetHost();
    }

    // Runs `line` (map or changelevel) and frames until the client is in the level.
    void Enter(const char *line) {
        Cmd_RunLine(line, 1);
        Frames(1);
        gamefix::FramesUntil([] { return sv.active && gamefix::Playing(); }, 40);
        ASSERT_TRUE(sv.active) << output;
        ASSERT_EQ(cls.signon, SIGNON_PLAYING) << output;
        Frames(3);   // the player settles on the floor
    }

    static edict *Player() { return EDICT_NUM(1); }

    static edict *FindClass(const char *name) {
        for (int i = 1; i < sv.num_edicts; i++) {
            edict *e = EDICT_NUM(i);
            if (!e->free && !strcmp(PR_GetString(e->v.classname), name)) return e;
        }
        return nullptr;
    }

    static void Place(edict *e, float x, float y, float z) {
        e->v.origin[0] = x, e->v.origin[1] = y, e->v.origin[2] = z;
        for (float &v : e->v.velocity) v = 0;
        SV_Link(e, true);
    }

    static bool OnGround() { return (static_cast<int>(Player()->v.flags) & FL_ONGROUND) != 0; }
};

TEST_F(DemoRules, JumpLeavesTheGroundOncePerPress) {
    Enter("map start");
    ASSERT_TRUE(OnGround()) << output;
    float floor_z = Player()->v.origin[2];

    // Held down for two seconds: one jump, then the player stays down.
    Cmd_RunLine("+jump", 1);
    int takeoffs = 0;
    float top = floor_z;
    bool was_on_ground = true;
    for (int i = 0; i < 20; i++) {
        Frames(1);
        top = std::max(top, Player()->v.origin[2]);
        if (was_on_ground && !OnGround()) takeoffs++;
        was_on_ground = OnGround();
    }
    EXPECT_EQ(takeoffs, 1);
    EXPECT_GT(top, floor_z + 30) << "a jump of 270 units per second rises about 45 units";
    EXPECT_LT(top, floor_z + 60);
    EXPECT_TRUE(OnGround());
    EXPECT_NEAR(Player()->v.origin[2], floor_z, 0.5);

    // Released and pressed again: a second jump.
    Cmd_RunLine("-jump", 1);
    Frames(1);
    Cmd_RunLine("+jump", 1);
    Frames(2);
    EXPECT_FALSE(OnGround());
    EXPECT_GT(Player()->v.origin[2], floor_z + 10);
    Cmd_RunLine("-jump", 1);
}

TEST_F(DemoRules, PlayerSinksToThePoolsCrystalAndSwimsUp) {
    Enter("map start");
    // In the pool, eyes under the surface, right above the crystal on its bottom.
    Place(Player(), 160, -160, -40);
    Frames(2);
    EXPECT_EQ(Player()->v.water_level, 3);
    for (int i = 0; i < 60 && output.find("You found a crystal (1)\n") == std::string::npos; i++) Frames(1);
    ASSERT_NE(output.find("You found a crystal (1)\n"), std::string::npos) << output;
    EXPECT_EQ(Player()->v.ammo_cells, 1);
    EXPECT_EQ(Player()->v.current_ammo, 1);
    // The count reaches the client's status bar: the big ammo number and the cells count.
    Frames(1);
    EXPECT_EQ(cl.stats[STAT_AMMO], 1);
    EXPECT_EQ(cl.stats[STAT_CELLS], 1);
    EXPECT_TRUE(cl.items & 2048) << "the cells icon";
    EXPECT_LT(Player()->v.origin[2], -44) << "sank from where it was put";

    // Jump swims up until the head is out of the water.
    float low = Player()->v.origin[2];
    Cmd_RunLine("+jump", 1);
    for (int i = 0; i < 40 && Player()->v.water_level == 3; i++) Frames(1);
    Cmd_RunLine("-jump", 1);
    EXPECT_LT(Player()->v.water_level, 3);
    EXPECT_GT(Player()->v.origin[2], low + 20);
}

TEST_F(DemoRules, SwimmingUpAtThePoolsEdgeClimbsOut) {
    Enter("map start");
    // Under water against the pool's east wall (x 256), facing it.
    Place(Player(), 238, -160, -36);
    Frames(1);
    EXPECT_EQ(Player()->v.water_level, 3);
    Cmd_RunLine("+jump", 1);
    Cmd_RunLine("+forward", 1);
    for (int i = 0; i < 40 && !(OnGround() && Player()->v.origin[0] > 256); i++) Frames(1);
    Cmd_RunLine("-forward", 1);
    Cmd_RunLine("-jump", 1);
    EXPECT_GT(Player()->v.origin[0], 256) << "out of the pool, on the hall's floor";
    EXPECT_NEAR(Player()->v.origin[2], 24, 1);
    EXPECT_EQ(Player()->v.water_level, 0);
}

TEST_F(DemoRules, DoorOpensWhenWalkedIntoAndClosesAfterItsWait) {
    Enter("map start");
    edict *door = FindClass("func_door");
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->v.origin[2], 0);
    // Just north of the door in the hall's south wall, facing east: strafing
    // right walks south into it.
    Place(Player(), -144, -236, 24);
    Frames(1);
    Cmd_RunLine("+moveright", 1);
    float highest = 0;
    for (int i = 0; i < 40 && Player()->v.origin[1] > -300; i++) {
        Frames(1);
        highest = std::max(highest, door->v.origin[2]);
    }
    Cmd_RunLine("-moveright", 1);
    for (int i = 0; i < 40 && door->v.velocity[2] > 0; i++) {
        Frames(1);
        highest = std::max(highest, door->v.origin[2]);
    }
    // Its height less its lip (the model's bounds carry a unit of margin on each side).
    EXPECT_NEAR(highest, 112 - 8, 2);
    EXPECT_LT(Player()->v.origin[1], -290) << "the player went through into the side chamber";

    // Three seconds open, then it comes down again.
    for (int i = 0; i < 80 && door->v.origin[2] > 0; i++) Frames(1);
    EXPECT_EQ(door->v.origin[2], 0);
    for (float v : door->v.velocity) EXPECT_EQ(v, 0);
}

TEST_F(DemoRules, KillRespawnsAtTheStartKeepingTheCrystals) {
    Enter("map start");
    Player()->v.ammo_cells = 3;
    Player()->v.health = 40;
    Place(Player(), 300, 100, 24);
    size_t from = output.size();
    Cmd_RunLine("kill", 1);
    Frames(3);
    EXPECT_NEAR(Player()->v.origin[0], -192, 0.5);
    EXPECT_NEAR(Player()->v.origin[1], 0, 0.5);
    EXPECT_EQ(Player()->v.health, 100);
    EXPECT_EQ(Player()->v.ammo_cells, 3);
    EXPECT_EQ(Player()->v.current_ammo, 3);
    EXPECT_NE(output.find("You carry 3 crystals (0 journeys).\n", from), std::string::npos) << output.substr(from);
}

TEST_F(DemoRules, LiftCarriesThePlayerToTheLedgeAndItsExitLeadsBack) {
    Enter("map start");
    Enter("changelevel vaults");
    ASSERT_STREQ(sv.name, "vaults");
    edict *lift = FindClass("func_lift");
    ASSERT_NE(lift, nullptr);
    // Standing on the lift (its top is 8 units over the floor).
    Place(Player(), 224, 0, 8 + 24 + 1);
    float top = 0;
    bool started = false;
    for (int i = 0; i < 60 && !(started && lift->v.velocity[2] == 0); i++) {
        Frames(1);
        started |= lift->v.velocity[2] > 0;
        top = std::max(top, lift->v.origin[2] + 8);
    }
    EXPECT_TRUE(started);
    EXPECT_NEAR(top, 192, 1) << "the lift stops level with the ledge";
    EXPECT_NEAR(Player()->v.origin[2], 192 + 24, 2) << "and the player rode up on it";

    // East onto the ledge and into the trigger back to the gatehouse.
    size_t from = output.size();
    Cmd_RunLine("+forward", 1);
    for (int i = 0; i < 40 && output.find("went on to start", from) == std::string::npos; i++) Frames(1);
    Cmd_RunLine("-forward", 1);
    EXPECT_NE(output.find("player went on to start\n", from), std::string::npos) << output.substr(from);
    for (int i = 0; i < 40 && strcmp(sv.name, "start"); i++) Frames(1);
    EXPECT_STREQ(sv.name, "start");
}

} // namespace
