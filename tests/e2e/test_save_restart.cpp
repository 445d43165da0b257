// End-to-end: a single-player game in a client process (null video, commands
// typed on standard input) is played, changed through the program and saved;
// a second process loads the save and must have the same game: the saved
// file written again, every entity's fields, the saved globals, the player's
// spawn parameters, the server flags and the light styles.

// The engine headers come before process.h: its system headers declare a
// function named link, which would hide the engine's link record.
#include "game_fixture.h"
#include "process.h"

#include "kit/kit.h"
#include "kit/save.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::Process;

// The game: the player walks with the movement keys; impulse 7 and the
// function `tweak` (run with qcexec) change server flags, globals, entity
// fields and light styles; a ticker counts its thinks; `report` prints what
// the test compares by name. Every print carries something unique (a map
// name, a counter) so that the test can wait for it. FloatToString answers
// in one shared buffer, so each print takes at most one. Every entity is
// linked when it spawns, as the loader links every entity it restores.
std::string Program() {
    return gamefix::ProgramSource({
        .head = R"(float placements;
float marker;
string note = "fresh";
float walked;
.float counter;
.string tag;
)",
        .pre_think = R"(
    if (self.impulse == 7) {
        self.impulse = 0;
        server_flags = server_flags | 8;
        self.items = self.items | 4096;
        self.velocity = '0 0 0';
        LightStyle(3, "azaz");
        DevPrint("impulse seven on ", mapname, "\n");
    }
)",
        .post_think = R"(
    if (!walked && self.origin.x > 64) {
        walked = 1;
        DevPrint("walked on ", mapname, "\n");
    }
)",
        .client_connect = R"(
    DevPrint("parms ", FloatToString(spawn_parm1));
    DevPrint(" ", FloatToString(spawn_parm2));
    DevPrint(" ", FloatToString(spawn_parm3));
    DevPrint(" ", FloatToString(spawn_parm16));
    DevPrint(" flags ", FloatToString(server_flags), "\n");
)",
        .put_client = R"(
    entity spot = Find(world, .classname, "info_player_start");
    self.classname = "player";
    self.movetype = 3;
    self.solid = 3;
    self.health = 100;
    self.view_offset = '0 0 22';
    SetOrigin(self, spot.origin);
    SetSize(self, '-16 -16 -24', '16 16 32');
    placements = placements + 1;
    DevPrint("placed #", FloatToString(placements), " on ", mapname, "\n");
)",
        .new_parms = " spawn_parm1 = 11; spawn_parm2 = 22; spawn_parm3 = 0.5; spawn_parm16 = -16; ",
        .change_parms = R"(
    spawn_parm1 = self.frags + 1000;
    spawn_parm2 = server_flags;
    spawn_parm3 = self.health / 4;
    spawn_parm16 = 160;
)",
        .tail = R"(void tweak() {
    entity t = Find(world, .classname, "func_ticker");
    marker = 99;
    note = "tweaked";
    t.tag = "retagged";
    self.frags = 3;
    server_flags = server_flags | 1;
    LightStyle(5, "zyxw");
    DevPrint("tweaked on ", mapname, "\n");
}
void report() {
    entity t = Find(world, .classname, "func_ticker");
    DevPrint("report marker ", FloatToString(marker), " note ", note);
    DevPrint(" flags ", FloatToString(server_flags), " tag ", t.tag);
    DevPrint(" items ", FloatToString(self.items));
    DevPrint(" frags ", FloatToString(self.frags), " end of report\n");
}
void ticker_think() {
    self.counter = self.counter + 1;
    self.next_think = time + 0.2;
    DevPrint("tick ", FloatToString(self.counter), "\n");
}
void worldspawn() { LightStyle(0, "m"); LightStyle(1, "mmnnoopp"); }
void info_player_start() { SetOrigin(self, self.origin); }
void func_ticker() {
    SetOrigin(self, self.origin);
    self.tag = "ticking";
    self.think_function = ticker_think;
    self.next_think = time + 0.2;
}
)",
    });
}

const char *kMapOne = R"(
worldspawn "message" "First Hall"
room -512 -512 0 512 512 192 wall
entity info_player_start 0 0 24
entity func_ticker 64 64 64
)";

const char *kMapTwo = R"(
worldspawn "message" "Second Hall"
room -768 -512 0 768 512 256 wall
entity info_player_start -128 0 24
entity func_ticker 0 128 96
)";

using e2e::ReadText;

// The text between two marker lines the test echoed around a command.
std::string Between(const std::string &output, const std::string &from, const std::string &to) {
    size_t a = output.find(from);
    if (a == std::string::npos) return {};
    a += from.size();
    size_t b = output.find(to, a);
    return b == std::string::npos ? std::string() : output.substr(a, b - a);
}

// The rest of the output line that starts with `prefix` (after `after`, when given).
std::string LineAfter(const std::string &output, const std::string &prefix, size_t after = 0) {
    size_t a = output.find(prefix, after);
    if (a == std::string::npos) return {};
    size_t b = output.find('\n', a);
    return output.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

struct SaveRestartTest : ::testing::Test {
    std::string dir, game;

    void SetUp() override {
        dir = kit::MakeTempDir("kestrune-save-restart");
        game = dir + "/kx1";
        std::string error;
        // The base game's start-up script runs, as in a player's installation.
        ASSERT_TRUE(gamefix::WriteGame(dir,
                                       {.program = Program(),
                                        .program_options = gamefix::RillOptions("restart.rill"),
                                        .maps = {{"stone_one", kMapOne}, {"stone_two", kMapTwo}},
                                        .startup_script = true},
                                       error))
            << error;
    }
    void TearDown() override { kit::RemoveTree(dir); }

    // A client with the null video; developer mode for the program's prints
    // and for qcexec.
    std::vector<std::string> Args() { return {"-nolan", "-nosound", "-basedir", dir, "+developer", "1"}; }
    static std::vector<std::string> Env() { return {"KESTRUNE_VIDEO=null"}; }
};

TEST_F(SaveRestartTest, ALoadedGameInANewProcessIsTheGameThatWasSaved) {
    const std::string s0 = game + "/s0.sav", s1 = game + "/s1.sav";
    std::string report_before, dump_before;

    // --- first process: play, change, save, quit -----------------------------------------
    {
        Process p(Args(), Env());
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.WaitFor(e2e::kInitialized)) << p.output();
        p.Send("map stone_one\n");
        ASSERT_TRUE(p.WaitFor("placed #1 on stone_one\n")) << p.output();
        EXPECT_NE(p.output().find("parms 11 22 0.5 -16 flags 0\n"), std::string::npos) << p.output();
        p.Send("qcexec tweak\n");
        ASSERT_TRUE(p.WaitFor("tweaked on stone_one\n")) << p.output();

        // The level change hands the program's flags and the parameters it
        // chose for the player to the next level.
        p.Send("changelevel stone_two\n");
        ASSERT_TRUE(p.WaitFor("placed #1 on stone_two\n")) << p.output();
        EXPECT_NE(p.output().find("parms 1003 1 25 160 flags 1\n"), std::string::npos) << p.output();
        p.Send("qcexec tweak\n");
        ASSERT_TRUE(p.WaitFor("tweaked on stone_two\n")) << p.output();
        p.Send("+forward\n");
        ASSERT_TRUE(p.WaitFor("walked on stone_two\n")) << p.output();
        p.Send("-forward\nimpulse 7\n");
        ASSERT_TRUE(p.WaitFor("impulse seven on stone_two\n")) << p.output();

        // The state by name, then the save, with no frame in between.
        p.Send("qcexec report\n");
        ASSERT_TRUE(p.WaitFor(" end of report\n")) << p.output();
        report_before = LineAfter(p.output(), "report marker");
        p.Send("echo ==dump==\nedicts\necho ==end==\nsave s0\n");
        ASSERT_TRUE(p.WaitFor("Saving game to " + s0 + "...\ndone.\n")) << p.output();
        dump_before = Between(p.output(), "==dump==", "==end==");
        EXPECT_EQ(e2e::Quit(p), 0) << p.output();
    }
    EXPECT_EQ(report_before, "report marker 99 note tweaked flags 9 tag retagged items 4096 frags 3 end of report");
    ASSERT_NE(dump_before.find("EDICT 1:"), std::string::npos) << dump_before;

    const std::string saved = ReadText(s0);
    kit::SaveGame save;
    std::string error;
    ASSERT_TRUE(kit::ReadSave(saved, save, &error)) << error << "\n" << saved;
    EXPECT_EQ(save.map, "stone_two");
    EXPECT_EQ(save.comment, "Second_Hall___________kills:__0/__0____");
    EXPECT_EQ(save.parms[0], 1003);
    EXPECT_EQ(save.parms[1], 1);
    EXPECT_EQ(save.parms[2], 25);
    EXPECT_EQ(save.parms[15], 160);
    ASSERT_EQ(save.lightstyles.size(), 64u);
    EXPECT_EQ(save.lightstyles[1], "mmnnoopp");
    EXPECT_EQ(save.lightstyles[3], "azaz");
    EXPECT_EQ(save.lightstyles[5], "zyxw");
    ASSERT_NE(save.globals.Find("server_flags"), nullptr);
    EXPECT_EQ(*save.globals.Find("server_flags"), "9.000000");
    ASSERT_GT(save.entities.size(), 2u);
    const std::string *x = save.entities[1].Find("origin");
    ASSERT_NE(x, nullptr);
    EXPECT_GT(std::stod(*x), 64.0) << *x;   // the player walked there from x = -128
    // The ticker: its count at the save, which the second process goes on from.
    int ticks = -1;
    for (const kit::SaveBlock &b : save.entities) {
        const std::string *cls = b.Find("classname");
        if (cls && *cls == "func_ticker" && b.Find("counter")) ticks = static_cast<int>(std::stod(*b.Find("counter")));
    }
    ASSERT_GT(ticks, 0) << saved;

    // --- second process: load, compare, play on -------------------------------------------
    Process p(Args(), Env());
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.WaitFor(e2e::kInitialized)) << p.output();
    // Load, look and save again before a single frame of the loaded game runs.
    p.Send("load s0\necho ==dump==\nedicts\necho ==end==\nsave s1\n");
    ASSERT_TRUE(p.WaitFor("Saving game to " + s1 + "...\ndone.\n")) << p.output();
    EXPECT_NE(p.output().find("Loading game from " + s0 + "...\n"), std::string::npos) << p.output();
    EXPECT_EQ(Between(p.output(), "==dump==", "==end=="), dump_before);
    EXPECT_EQ(ReadText(s1), saved);

    // The same globals and player by name once the client is in the game.
    p.Send("qcexec report\n");
    ASSERT_TRUE(p.WaitFor(" end of report\n")) << p.output();
    EXPECT_EQ(LineAfter(p.output(), "report marker"), report_before);
    // The ticker goes on counting from where the save left it.
    size_t loaded_at = p.output().find("Loading game from");
    ASSERT_TRUE(p.WaitFor("CL_SignonReply: 4")) << p.output();
    ASSERT_TRUE(p.WaitFor("tick " + std::to_string(ticks + 1) + "\n")) << p.output();
    EXPECT_GT(p.output().find("tick " + std::to_string(ticks + 1) + "\n"), loaded_at);

    // A restart of the loaded level hands the player the saved parameters
    // and the program the saved flags.
    p.Send("restart\n");
    ASSERT_TRUE(p.WaitFor("placed #1 on stone_two\n")) << p.output();
    EXPECT_NE(p.output().find("parms 1003 1 25 160 flags 9\n", loaded_at), std::string::npos) << p.output();
    EXPECT_EQ(e2e::Quit(p), 0) << p.output();
}

} // namespace
