// What the demo game's rules make heard, in a whole host started in this
// process with the simulated sound output (mixed into a buffer nobody
// plays): each thing a player does starts its sound on the local client's
// channels, on the entity it belongs to. Splashes going into the water and
// out again, jumping and landing, the pick-up, the wand and its bolt's
// burst, the door and the lift moving and arriving, the crawler's pain and
// death; and the player's own footsteps in the first-person view, where its
// figure with the run frames that make them is not drawn.
#include "demo_host.h"

#include "core/cmd.h"
#include "core/cvar.h"
#include "net/protocol.h"
#include "server/world.h"
#include "sound/sound.h"

#include <cstring>
#include <functional>
#include <string>

namespace {

using gamefix::Frames;

struct DemoHeard : demo::Host {
    DemoHeard() { switches = {"-nolan", "-simsound", "-nocdaudio"}; }
    void SetUp() override {
        demo::Host::SetUp();
        ASSERT_TRUE(sound_started) << output;
    }

    // The channel playing `name`, if one does.
    static const channel_t *Playing(const char *name) {
        for (int i = 0; i < total_channels; i++)
            if (snd_channels[i].sfx && !strcmp(snd_channels[i].sfx->name, name)) return &snd_channels[i];
        return nullptr;
    }

    // Frames until a channel plays `name`, at most `limit` of them; the
    // entity it plays on (-1 for a sound of no entity), or kUnheard.
    static constexpr int kUnheard = -1000;
    static int HeardWithin(const char *name, int limit) {
        const channel_t *ch = Playing(name);
        for (int i = 0; i < limit && !ch; i++) {
            Frames(1);
            ch = Playing(name);
        }
        return ch ? ch->entnum : kUnheard;
    }
};

TEST_F(DemoHeard, EachThingAPlayerDoesIsHeardOnTheEntityItBelongsTo) {
    Enter("map start");
    edict *player = Player();
    const int door = NUM_FOR_EDICT(FindClass("func_door"));
    edict *crawler = FindClass("monster_crawler");
    ASSERT_NE(crawler, nullptr);
    const int crawler_number = NUM_FOR_EDICT(crawler);
    auto fire = [] {
        cl.viewangles[0] = 0;
        cl.viewangles[1] = 0;
        Cmd_RunLine("+attack", 1);
        Frames(1);
        Cmd_RunLine("-attack", 1);
    };

    // Each step starts from silence, does its part, and names the sound it
    // should start within a few frames and the entity that plays it (-1:
    // a temporary effect's sound, which belongs to no entity).
    struct Step {
        const char *what;
        std::function<void()> act;
        const char *sound;
        int entity;
    } steps[] = {
        {"jump", [] { Cmd_RunLine("+jump", 1); }, "demo/jump.wav", 1},
        {"landing from high up",
         [&] {
             Cmd_RunLine("-jump", 1);
             Place(player, -100, 0, 200);
         },
         "demo/land.wav", 1},
        {"into the pool", [&] { Place(player, 160, -160, -20); }, "misc/h2ohit1.wav", 1},
        {"out of the pool", [&] { Place(player, -192, 0, 24); }, "misc/h2ohit1.wav", 1},
        {"the crystal ahead picked up", [] { Cmd_RunLine("+forward", 1); }, "demo/pickup.wav", 1},
        {"the wand",
         [] {
             Cmd_RunLine("-forward", 1);
             cl.viewangles[1] = 180;
             Cmd_RunLine("+attack", 1);
         },
         "demo/wand.wav", 1},
        {"its bolt bursting on the west wall", [] { Cmd_RunLine("-attack", 1); }, "weapons/r_exp3.wav", -1},
        {"the door opening",
         [&] {
             Place(player, -144, -236, 24);
             cl.viewangles[1] = 0;
             Cmd_RunLine("+moveright", 1);
         },
         "demo/door_move.wav", door},
        {"the door arriving", [] { Cmd_RunLine("-moveright", 1); }, "demo/door_stop.wav", door},
        {"the crawler on the ledge hurt by a bolt",
         [&] {
             Place(player, crawler->v.origin[0] - 140, crawler->v.origin[1], 96 + 25);
             Frames(15);   // it turns to watch
             fire();
         },
         "demo/crawler_pain.wav", crawler_number},
        {"and killed by the next",
         [&] {
             Frames(6);
             fire();
         },
         "demo/crawler_death.wav", crawler_number},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        S_StopEverySound(false);
        s.act();
        int on = HeardWithin(s.sound, 30);
        ASSERT_NE(on, kUnheard) << s.sound << " was not started";
        EXPECT_EQ(on, s.entity);
    }

    // The vaults' lift: it rumbles while it climbs and clanks at the top.
    Enter("changelevel vaults");
    edict *lift = FindClass("func_lift");
    ASSERT_NE(lift, nullptr);
    const int lift_number = NUM_FOR_EDICT(lift);
    player = Player();
    S_StopEverySound(false);
    Place(player, 224, 0, 8 + 24 + 1);
    EXPECT_EQ(HeardWithin("demo/lift_move.wav", 20), lift_number);
    EXPECT_EQ(HeardWithin("demo/lift_stop.wav", 60), lift_number);
}

TEST_F(DemoHeard, ThePlayersOwnStepsAreHeardInTheFirstPersonView) {
    Enter("map start");
    ASSERT_EQ(Cvar_GetNumber("chase_active"), 0);
    S_StopEverySound(false);
    Place(Player(), -192, 0, 24);
    cl.viewangles[1] = 90;
    Cmd_RunLine("+forward", 1);
    EXPECT_EQ(HeardWithin("autofoot.wav", 60), cl.viewentity);
    Cmd_RunLine("-forward", 1);
}

} // namespace
