// The demo game's rules in a whole host started in this process (null video,
// loopback client): jumping, sinking, swimming and climbing out of the pool,
// the door, kill, the vaults' lift with the exit trigger on its ledge, the
// wand and its bolts, the crawler that watches, wanders and dies, and the
// vaults' sky box and the murk of their pool.
#include "demo_host.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "net/protocol.h"
#include "render/render.h"
#include "server/world.h"

#include <algorithm>
#include <cmath>

#include <cstring>
#include <string>

namespace {

constexpr int FL_ONGROUND = 512;

using gamefix::Frames;

struct DemoRules : demo::Host {
    static bool OnGround() { return (static_cast<int>(Player()->v.flags) & FL_ONGROUND) != 0; }

    static float Distance(const float *a, const float *b) {
        float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
        return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }

    // Fires one bolt from where the player stands, looking along `yaw`.
    void Fire(float yaw) {
        cl.viewangles[0] = 0;
        cl.viewangles[1] = yaw;
        Cmd_RunLine("+attack", 1);
        Frames(1);
        Cmd_RunLine("-attack", 1);
    }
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

TEST_F(DemoRules, TheWandFiresABoltThatFliesAndBurstsWhileTheViewModelKicks) {
    Enter("map start");
    Fire(0);
    edict *bolt = FindClass("bolt");
    ASSERT_NE(bolt, nullptr) << output;
    EXPECT_NEAR(bolt->v.velocity[0], 800, 1) << "down the hall, east";
    EXPECT_NEAR(bolt->v.velocity[1], 0, 1);
    EXPECT_NEAR(bolt->v.angles[1], 0, 1) << "the bolt points the way it flies";
    EXPECT_EQ(Player()->v.weapon_frame, 1);
    EXPECT_EQ(Player()->v.frame, 8) << "the body holds the wand up";
    // The view model's shot: frames 1-5, then it rests; the client shows it.
    int highest = 1;
    bool shown = false;
    for (int i = 0; i < 8; i++) {
        Frames(1);
        highest = std::max(highest, static_cast<int>(Player()->v.weapon_frame));
        shown |= cl.stats[STAT_WEAPONFRAME] > 0;
    }
    EXPECT_EQ(highest, 5);
    EXPECT_EQ(Player()->v.weapon_frame, 0);
    EXPECT_TRUE(shown);
    EXPECT_NE(cl.stats[STAT_WEAPON], 0) << "the wand is the view model";
    // Out through the hall's doorway and across the corridor to its east wall.
    for (int i = 0; i < 30 && FindClass("bolt"); i++) Frames(1);
    EXPECT_EQ(FindClass("bolt"), nullptr) << "the bolt burst on the far wall";

    // Held down, the wand fires every half second: four shots in two seconds.
    Cmd_RunLine("+attack", 1);
    int shots = 0;
    for (int i = 0; i < 20; i++) {
        Frames(1);
        shots += Player()->v.weapon_frame == 1;
    }
    Cmd_RunLine("-attack", 1);
    EXPECT_EQ(shots, 4);
}

TEST_F(DemoRules, TheCrawlerTurnsToWatchThePlayerAndTwoBoltsKillIt) {
    Enter("map start");
    edict *crawler = FindClass("monster_crawler");
    ASSERT_NE(crawler, nullptr);
    Frames(3);   // it settles on the ledge
    const float home[3] = {crawler->v.origin[0], crawler->v.origin[1], crawler->v.origin[2]};
    EXPECT_NEAR(home[2], 96 + 24, 0.5) << "standing on the ledge";
    EXPECT_EQ(crawler->v.health, 60);

    // On the ledge, west of it: it turns to face the player.
    Place(Player(), crawler->v.origin[0] - 140, crawler->v.origin[1], 96 + 25);
    for (int i = 0; i < 15; i++) Frames(1);
    EXPECT_NEAR(crawler->v.angles[1], 180, 1) << "facing west, at the player";

    // A bolt hurts it (it shows its pain frame), the second kills it.
    Fire(0);
    bool hurt_pose = false;
    for (int i = 0; i < 6; i++) {
        Frames(1);
        hurt_pose |= crawler->v.frame == 9;
    }
    EXPECT_GT(crawler->v.health, 0);
    EXPECT_LT(crawler->v.health, 60);
    EXPECT_TRUE(hurt_pose);
    for (int i = 0; i < 6; i++) Frames(1);
    Fire(0);
    for (int i = 0; i < 4; i++) Frames(1);
    EXPECT_LE(crawler->v.health, 0);
    EXPECT_EQ(crawler->v.solid, 0) << "a dead crawler blocks nothing";
    EXPECT_GE(crawler->v.frame, 10);
    // It rolls over through its death frames and then dissolves in a flash.
    int last_frame = 0;
    for (int i = 0; i < 30 && !crawler->free; i++) {
        last_frame = std::max(last_frame, static_cast<int>(crawler->v.frame));
        Frames(1);
    }
    EXPECT_EQ(last_frame, 14);
    EXPECT_TRUE(crawler->free) << "removed once it dissolved";
    EXPECT_EQ(FindClass("monster_crawler"), nullptr);
}

TEST_F(DemoRules, UnwatchedTheCrawlerWandersButStaysNearHome) {
    Enter("map start");
    edict *crawler = FindClass("monster_crawler");
    ASSERT_NE(crawler, nullptr);
    // Behind the side chamber's closed door the player is out of its sight.
    Place(Player(), -144, -400, 25);
    Frames(3);
    const float home[3] = {crawler->v.origin[0], crawler->v.origin[1], crawler->v.origin[2]};
    float farthest = 0;
    int walking = 0;
    for (int i = 0; i < 100; i++) {
        Frames(1);
        farthest = std::max(farthest, Distance(crawler->v.origin, home));
        walking += crawler->v.frame >= 1 && crawler->v.frame <= 8;
        ASSERT_NEAR(crawler->v.origin[2], home[2], 0.5) << "it never steps off the ledge";
    }
    EXPECT_GT(farthest, 24) << "it wandered";
    EXPECT_LT(farthest, 200) << "but not far from where it was put";
    EXPECT_GT(walking, 20) << "stepping through its walk frames as it goes";
}

TEST_F(DemoRules, TheVaultsShowTheirSkyBoxAndThePoolsDepthsAreMurky) {
    Enter("map start");
    EXPECT_STREQ(sky_box_name, "") << "the Gatehouse has the scrolling sky";
    Enter("changelevel vaults");
    EXPECT_STREQ(sky_box_name, "vaultsky");
    EXPECT_EQ(Cvar_GetNumber("gl_fogenable"), 0) << "clear air on the floor";

    // Down in the pool the murk closes in: the fog comes on and moves toward
    // the zone's near range.
    Place(Player(), 60, 0, -90);
    for (int i = 0; i < 10 && Cvar_GetNumber("zone_end") != 260; i++) Frames(1);
    EXPECT_EQ(Cvar_GetNumber("gl_fogenable"), 1);
    EXPECT_EQ(Cvar_GetNumber("zone_end"), 260);
    EXPECT_EQ(Cvar_GetNumber("zone_enable"), 1);
    // Back on the floor it clears, drawing back out of sight.
    Place(Player(), -300, 0, 25);
    for (int i = 0; i < 10 && Cvar_GetNumber("zone_end") != 4000; i++) Frames(1);
    EXPECT_EQ(Cvar_GetNumber("zone_end"), 4000);
    EXPECT_EQ(Cvar_GetNumber("zone_start"), 3000);

    // The Gatehouse has no mist, whatever was brought there.
    Enter("changelevel start");
    EXPECT_EQ(Cvar_GetNumber("gl_fogenable"), 0);
    EXPECT_EQ(Cvar_GetNumber("zone_enable"), 0);
}

} // namespace
