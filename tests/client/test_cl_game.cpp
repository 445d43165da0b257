// The client in a whole local game: a kit-built base game, map and program, a
// real host start-up with the null video, the loopback connection through
// every sign-on stage, movement buttons moving the player on the server, and
// a demo recorded during the game played back (and timed) through the parser.
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/demo.h"
#include "kit/kit.h"
#include "models/model.h"
#include "net/net.h"
#include "server/server.h"
#include "game_fixture.h"
#include "testutil.h"
#include "ui/keys.h"
#include "vm/pr_builtins.h"
#include "vm/progs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string &output = gamefix::Output();
using gamefix::Frames;

std::string Program() {
    return gamefix::ProgramSource({
        .put_client = gamefix::kPutClientWithModel,
        .tail = gamefix::kPlayerModelSpawns +
                "void misc_box() { precache_model(\"progs/bolt.mdl\"); SetModel(self, \"progs/bolt.mdl\"); }\n",
    });
}

const char *kMap = R"(
worldspawn "message" "Client Room"
room -512 -512 0 512 512 192 wall
entity info_player_start 0 0 24
entity misc_box 100 -60 32
entity misc_box -80 120 40
)";

// A digest of what the parser built, so recording and playback can be compared
// block by block. Times and memory addresses are left out: they differ.
uint64_t Digest() {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void *p, size_t n) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
    };
    mix(&cls.signon, sizeof cls.signon);
    mix(cl.stats, sizeof cl.stats);
    mix(&cl.items, sizeof cl.items);
    mix(&cl.viewentity, sizeof cl.viewentity);
    mix(&cl.maxclients, sizeof cl.maxclients);
    mix(&cl.num_entities, sizeof cl.num_entities);
    mix(&cl.num_statics, sizeof cl.num_statics);
    mix(cl.levelname, sizeof cl.levelname);
    mix(cl.mvelocity, sizeof cl.mvelocity);
    for (int i = 0; i < cl.num_entities; i++) {
        const entity &e = cl_entities[i];
        mix(e.msg_origins[0], sizeof e.msg_origins[0]);
        mix(e.msg_angles[0], sizeof e.msg_angles[0]);
        mix(&e.frame, sizeof e.frame);
        mix(&e.effects, sizeof e.effects);
        const char *name = e.model ? e.model->name : "";
        mix(name, strlen(name));
    }
    for (int i = 0; i < MAX_LIGHTSTYLES; i++) mix(cl_lightstyle[i].map, sizeof cl_lightstyle[i].map);
    return h;
}

std::vector<uint64_t> digests;

struct ClientGameTest : ::testing::Test {
    FatalCatcher fatal;
    std::string dir;

    void SetUp() override {
        dir = kit::MakeTempDir("kestrune-cl-game");
        std::string error;
        ASSERT_TRUE(gamefix::WriteGame(dir, {.program = Program(), .maps = {{"clroom", kMap}}}, error)) << error;
        gamefix::Boot(dir);
        digests.clear();
    }

    void TearDown() override {
        cl_parsed_hook = nullptr;
        gamefix::StopGame();
        gamefix::ResetHost();
        kit::RemoveTree(dir);
    }

    // Starts the level and connects the client to it; runs frames until in play.
    void StartGame() {
        Cmd_RunLine("map clroom", 1);   // starts the level and connects to it
        ASSERT_TRUE(sv.active) << output;
        gamefix::FramesUntil(gamefix::Playing, 20);
        ASSERT_EQ(cls.signon, SIGNON_PLAYING) << output;
    }
};

TEST_F(ClientGameTest, ReachesPlayWithTheLevelsEntitiesAndMovesThePlayer) {
    Cvar_Set("_cl_name", "Quote\"Name");
    Cvar_Set("_cl_color", "35");
    StartGame();
    EXPECT_STREQ(svs.clients[0].name, "Quote'Name");   // the quote cannot end the argument
    EXPECT_EQ(svs.clients[0].colors, 2 * 16 + 3);
    EXPECT_STREQ(cl.levelname, "Client Room");
    EXPECT_EQ(cl.maxclients, 1);
    EXPECT_EQ(cl.viewentity, 1);
    ASSERT_NE(cl.worldmodel, nullptr);
    EXPECT_STREQ(cl.worldmodel->name, "maps/clroom.bsp");
    Frames(2);

    // Every entity the server has with a model is in the client's list at the
    // server's origin (a local game does not interpolate).
    int boxes = 0;
    for (int i = 1; i < sv.num_edicts; i++) {
        edict *e = EDICT_NUM(i);
        if (e->free || !e->v.modelindex) continue;
        ASSERT_LT(i, cl.num_entities);
        const entity &c = cl_entities[i];
        ASSERT_NE(c.model, nullptr) << i;
        EXPECT_STREQ(c.model->name, sv.model_precache[static_cast<int>(e->v.modelindex)]);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(c.origin[k], e->v.origin[k], 0.125f) << i << " axis " << k;
        if (!strcmp(c.model->name, "progs/bolt.mdl")) boxes++;
    }
    EXPECT_EQ(boxes, 2);
    int listed = 0;
    for (int i = 0; i < cl_numvisedicts; i++)
        listed += cl_visedicts[i]->model && !strcmp(cl_visedicts[i]->model->name, "progs/bolt.mdl");
    EXPECT_EQ(listed, 2);
    for (int i = 0; i < cl_numvisedicts; i++) EXPECT_NE(cl_visedicts[i], &cl_entities[1]) << "the view entity";

    // Forward along yaw 0 through the button command; the server moves the player.
    float start = sv.edicts[1].v.origin[0];
    Cmd_RunLine("+forward", 1);
    Cmd_RunLine("+attack", 1);
    Frames(6);
    EXPECT_EQ(sv.edicts[1].v.button0, 1);
    Cmd_RunLine("-forward", 1);
    Cmd_RunLine("-attack", 1);
    Frames(1);
    float moved = sv.edicts[1].v.origin[0];
    EXPECT_GT(moved, start + 40) << output;
    EXPECT_NEAR(sv.edicts[1].v.origin[1], 0, 0.5);
    EXPECT_NEAR(cl_entities[1].origin[0], moved, 0.125f);
    EXPECT_EQ(svs.clients[0].cmd.forwardmove, 0);   // released

    // A command the client forwards reaches the server through the reliable message.
    Cmd_RunLine("cmd color 4 5", 1);
    Frames(2);
    EXPECT_EQ(svs.clients[0].colors, 4 * 16 + 5);

    output.clear();
    Cmd_RunLine("mapname", 1);
    Cmd_RunLine("entities", 1);
    EXPECT_NE(output.find("\"mapname\" is \"clroom\"\n"), std::string::npos);
    EXPECT_NE(output.find("  1:progs/player.mdl: 0  ("), std::string::npos) << output;

    CL_Disconnect_f();
    EXPECT_FALSE(sv.active);
    EXPECT_EQ(cls.state, ca_disconnected);
}

TEST_F(ClientGameTest, RecordWithAMapStartsItAndForcesTheTrack) {
    Cmd_RunLine("record withmap clroom 7", 1);
    EXPECT_TRUE(sv.active);
    EXPECT_TRUE(cls.demorecording);
    EXPECT_NE(output.find("Forcing CD track to 7\n"), std::string::npos);
    gamefix::FramesUntil(gamefix::Playing, 20);
    ASSERT_EQ(cls.signon, SIGNON_PLAYING);
    CL_Disconnect_f();   // stops the recording too
    EXPECT_FALSE(cls.demorecording);

    std::vector<uint8_t> file;
    ASSERT_TRUE(kit::ReadFile(std::string(com_gamedir) + "/withmap.dem", file));
    kit::Demo demo;
    std::string error;
    ASSERT_TRUE(kit::ReadDemo(file, demo, &error)) << error;
    EXPECT_EQ(demo.track, 7);
    ASSERT_FALSE(demo.records.empty());
    // The first record is the level's first message: the version print and the server info.
    const std::vector<uint8_t> &first = demo.records[0].message;
    ASSERT_GT(first.size(), 2u);
    EXPECT_EQ(first[0], svc_print);
    EXPECT_NE(std::find(first.begin(), first.end(), static_cast<uint8_t>(svc_serverinfo)), first.end());
}

TEST_F(ClientGameTest, DemoPlaysBackLikeTheGameAndTimes) {
    Cmd_RunLine("record first", 1);
    EXPECT_NE(output.find("recording to " + std::string(com_gamedir) + "/first.dem.\n"), std::string::npos);
    cl_parsed_hook = [] { digests.push_back(Digest()); };
    StartGame();
    Cmd_RunLine("+forward", 1);
    Frames(8);
    Cmd_RunLine("-forward", 1);
    Frames(2);
    std::vector<uint64_t> recorded = digests;
    ASSERT_GT(recorded.size(), 10u);

    // Recording refuses a second start while connected without a map.
    output.clear();
    Cmd_RunLine("stop", 1);
    EXPECT_NE(output.find("Completed demo\n"), std::string::npos);
    output.clear();
    Cmd_RunLine("record second", 1);
    EXPECT_NE(output.find("Can not record - already connected to server\nClient demo recording must be started "
                          "before connecting\n"),
              std::string::npos);
    CL_Disconnect_f();
    ASSERT_FALSE(sv.active);

    std::vector<uint8_t> file;
    ASSERT_TRUE(kit::ReadFile(std::string(com_gamedir) + "/first.dem", file));
    kit::Demo demo;
    std::string error;
    ASSERT_TRUE(kit::ReadDemo(file, demo, &error)) << error;
    EXPECT_EQ(demo.track, -1);
    ASSERT_EQ(demo.records.size(), recorded.size() + 1);
    EXPECT_EQ(demo.records.back().message, std::vector<uint8_t>{svc_disconnect});

    // Playback at half the recorded frame time: every other frame falls
    // between two time stamps and the moving player is placed between them.
    digests.clear();
    output.clear();
    Cmd_RunLine("playdemo first", 1);
    EXPECT_NE(output.find("Playing demo from first.dem.\n"), std::string::npos);
    ASSERT_TRUE(cls.demoplayback);
    bool between = false;
    for (int i = 0; i < 200 && cls.demoplayback; i++) {
        Host_FrameBody(0.05f);
        if (!cls.demoplayback || cls.signon != SIGNON_PLAYING) continue;
        const entity &p = cl_entities[1];
        float a = p.msg_origins[1][0], b = p.msg_origins[0][0];
        if (b > a + 1 && p.origin[0] > a + 0.1f && p.origin[0] < b - 0.1f) between = true;
    }
    EXPECT_FALSE(cls.demoplayback);
    EXPECT_EQ(cls.state, ca_disconnected);
    EXPECT_TRUE(between) << "no frame was interpolated";
    EXPECT_EQ(digests, recorded);

    // A time demo reads one record per frame and reports frames excluding the first.
    output.clear();
    cl_parsed_hook = nullptr;
    Cmd_RunLine("timedemo first", 1);
    ASSERT_TRUE(cls.timedemo);
    int frames = 0;
    while (cls.demoplayback && frames < 500) {
        Host_FrameBody(0.02f);
        frames++;
    }
    size_t end = output.find(" fps\n");
    ASSERT_NE(end, std::string::npos) << output;
    size_t start = output.rfind('\n', end);
    std::string line = output.substr(start == std::string::npos ? 0 : start + 1, end + 4 - (start + 1));
    int reported = 0;
    char seconds[32], fps[32];
    ASSERT_EQ(sscanf(line.c_str(), "%d frames %31s seconds %31s fps", &reported, seconds, fps), 3) << line;
    for (const char *number : {seconds, fps}) {
        const char *dot = strchr(number, '.');
        ASSERT_NE(dot, nullptr) << line;
        EXPECT_EQ(strlen(dot + 1), 7u) << line;   // "%5.7f"
    }
    EXPECT_GT(reported, static_cast<int>(recorded.size()) - 8);
    EXPECT_LE(reported, frames);
    EXPECT_FALSE(cls.timedemo);
}

TEST_F(ClientGameTest, DemoFilesFromOutside) {
    auto write = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        ASSERT_TRUE(kit::WriteFile(dir + "/kx1/" + name, bytes));
    };
    auto text = [](const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); };

    struct HeaderCase {
        const char *header;
        int track;
    } headers[] = {{"-1\n", -1}, {"12\n", 12}, {"12345678901234567890", 2147483647}, {"", 0}};
    for (const HeaderCase &c : headers) {
        write("h.dem", text(c.header));
        Cmd_RunLine("playdemo h", 1);
        EXPECT_EQ(cls.forcetrack, c.track) << c.header;
        CL_Disconnect();
    }

    // A record longer than the receive buffer, or negative, ends playback with a message.
    for (int32_t length : {8193, -5}) {
        std::vector<uint8_t> bytes = text("-1\n");
        uint8_t rec[16] = {};
        memcpy(rec, &length, 4);
        bytes.insert(bytes.end(), rec, rec + 16);
        bytes.resize(bytes.size() + 64, 1);
        write("big.dem", bytes);
        output.clear();
        Cmd_RunLine("playdemo big", 1);
        ASSERT_TRUE(cls.demoplayback);
        Host_FrameBody(0.1f);
        EXPECT_FALSE(cls.demoplayback);
        EXPECT_NE(output.find(length > 0 ? "Demo message > MAX_MSGLEN" : "negative length"), std::string::npos)
            << output;
    }

    // A truncated record ends playback quietly at the last complete one.
    kit::Demo demo;
    demo.records.push_back({{0, 90, 0}, {svc_nop, svc_setpause, 1}});
    std::vector<uint8_t> bytes = kit::BuildDemo(demo);
    bytes.resize(bytes.size() + 10, 0);
    write("cut.dem", bytes);
    output.clear();
    Cmd_RunLine("playdemo cut", 1);
    Host_FrameBody(0.1f);
    EXPECT_TRUE(cl.paused);
    EXPECT_FLOAT_EQ(cl.mviewangles[0][1], 90);
    Host_FrameBody(0.1f);
    EXPECT_FALSE(cls.demoplayback);
    EXPECT_EQ(output.find("Host_Error"), std::string::npos) << output;

    // Names stay inside the game directory.
    output.clear();
    Cmd_RunLine("playdemo ../outside", 1);
    EXPECT_NE(output.find("ERROR: couldn't open.\n"), std::string::npos);
    EXPECT_FALSE(cls.demoplayback);
    Cmd_RunLine("record ../outside", 1);
    EXPECT_NE(output.find("Relative pathnames are not allowed.\n"), std::string::npos);
    EXPECT_FALSE(cls.demorecording);
    // A server cannot start or stop demos.
    Cmd_RunLine("playdemo cut", 0);
    EXPECT_FALSE(cls.demoplayback);
}

TEST_F(ClientGameTest, DemoLoop) {
    output.clear();
    Cmd_RunLine("startdemos", 1);
    EXPECT_NE(output.find("\n0 demo(s) in loop\n"), std::string::npos);
    EXPECT_NE(output.find("No demos listed with startdemos\n"), std::string::npos);
    EXPECT_EQ(cls.demonum, -1);

    output.clear();
    Cmd_RunLine("startdemos a b c d e f g h i j", 1);
    EXPECT_NE(output.find("Max 8 demos in demoloop\n"), std::string::npos);
    EXPECT_NE(output.find("\n8 demo(s) in loop\n"), std::string::npos);
    EXPECT_STREQ(cls.demos[7], "h");
    EXPECT_EQ(cls.demonum, -1);   // the loop was off: it stays off

    // `demos` switches the loop on at demo 1 and queues it; a missing file ends the loop.
    output.clear();
    Cmd_RunLine("demos", 1);
    EXPECT_EQ(cls.demonum, 2);
    Cbuf_RunPending();
    EXPECT_NE(output.find("Playing demo from b.dem.\n"), std::string::npos);
    EXPECT_NE(output.find("ERROR: couldn't open.\n"), std::string::npos);
    EXPECT_EQ(cls.demonum, -1);

    // A name that would end the queued command line is refused.
    output.clear();
    Cmd_RunLine("startdemos \"x;quit\" ok", 1);
    EXPECT_NE(output.find("is not a usable demo name"), std::string::npos);
    EXPECT_STREQ(cls.demos[0], "ok");
}

} // namespace

namespace {

// The server name is one word of the rest of the line, so "host:port" (which
// the tokenizer splits at the colon) stays whole; two words are refused.
TEST_F(ClientGameTest, ConnectTakesOneServerName) {
    const char *usage = "connect <server> : connect to a multiplayer game\n";
    for (const char *line : {"connect", "connect 127.0.0.1:26001 extra", "connect \"a\" b"}) {
        output.clear();
        Cmd_RunLine(line, 1);
        EXPECT_EQ(output, usage) << line;
    }
    // One word (what `map` runs as "connect local") connects.
    StartGame();
}

}  // namespace

namespace {

// A game of a test's own program and map: booted, the level started and the
// local client brought in; everything is undone afterwards.
struct OwnGameTest : ::testing::Test {
    FatalCatcher fatal;
    std::string dir;

    // False (with the failure reported) when the game cannot be written or
    // the level does not start; `play` also waits for the client to be in play.
    bool Start(gamefix::Game game, const std::string &map, bool play = true) {
        dir = kit::MakeTempDir("kestrune-cl-own");
        game.maps = {{"own", map}};
        std::string error;
        if (!gamefix::WriteGame(dir, game, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        gamefix::Boot(dir);
        Cmd_RunLine("map own", 1);
        if (!sv.active) {
            ADD_FAILURE() << output;
            return false;
        }
        if (play && !gamefix::FramesUntil(gamefix::Playing, 40)) {
            ADD_FAILURE() << "not in play\n" << output;
            return false;
        }
        return true;
    }
    void TearDown() override {
        gamefix::StopGame();
        gamefix::ResetHost();
        if (!dir.empty()) kit::RemoveTree(dir);
    }
    static int EntityOfClass(const char *classname) {
        for (int i = 1; i < sv.num_edicts; i++)
            if (!EDICT_NUM(i)->free && !strcmp(PR_GetString(EDICT_NUM(i)->v.classname), classname)) return i;
        return 0;
    }
};

// Values a level sets at spawn that the baseline message cannot carry (the
// second and third effect bytes, a frame past 255, a skin past 255) still
// reach the client with the first updates.
TEST_F(OwnGameTest, SpawnValuesTheBaselineCannotCarryReachTheClient) {
    gamefix::Game game{.program = gamefix::ProgramSource({
                           .tail = "void worldspawn() { precache_model(\"progs/bolt.mdl\"); }\n"
                                   "void info_player_start() {}\n"
                                   "void misc_box() { SetModel(self, \"progs/bolt.mdl\"); self.effects2 = 5;\n"
                                   "    self.effects3 = 3; self.frame = 300; self.skin = 257; }\n"
                                   "void misc_low() { SetModel(self, \"progs/bolt.mdl\"); self.frame = 44; self.skin = 1; }\n",
                       })};
    game.program_options.system_crc = kit::kProgCrcEnhanced;
    ASSERT_TRUE(Start(game, "room -256 -256 0 256 256 192 wall\nentity info_player_start 0 0 24\n"
                            "entity misc_box 64 0 32\nentity misc_low -64 0 32\n"));
    Frames(3);

    struct Expect {
        const char *classname;
        int effects2, effects3, frame, skin;
    } expects[] = {{"misc_box", 5, 3, 300, 257 & 255}, {"misc_low", 0, 0, 44, 1}};
    for (const Expect &x : expects) {
        int num = EntityOfClass(x.classname);
        ASSERT_GT(num, 0) << x.classname;
        const entity &e = cl_entities[num];
        EXPECT_EQ(e.effects2, x.effects2) << x.classname;
        EXPECT_EQ(e.effects3, x.effects3) << x.classname;
        EXPECT_EQ(e.frame, x.frame) << x.classname;
        EXPECT_EQ(e.skinnum, x.skin) << x.classname;
    }
}

// A level whose sign-on data is far beyond one network message, made both by
// static models the level text names and by spawn functions that write
// static entities with the raw writers: the client still signs on.
const char *kStaticsProgram = R"(void worldspawn() { precache_model("progs/bolt.mdl"); }
void info_player_start() {}
void WriteStatic() {
    WriteByte(3, 20);
    WriteByte(3, self.modelindex);
    WriteByte(3, 0); WriteByte(3, 0); WriteByte(3, 0);
    WriteCoord(3, self.origin.x); WriteAngle(3, 0);
    WriteCoord(3, self.origin.y); WriteAngle(3, 0);
    WriteCoord(3, self.origin.z); WriteAngle(3, 0);
}
void misc_raw() { SetModel(self, "progs/bolt.mdl"); WriteStatic(); Remove(self); }
void misc_rawmany() {
    SetModel(self, "progs/bolt.mdl");
    for (float i = 0; i < 700; i++) WriteStatic();
    Remove(self);
}
)";

std::string StaticsMap(int models, int raws, const char *raw_class) {
    std::string map = "room -1024 -1024 0 1024 1024 192 wall\nentity info_player_start 0 0 24\n";
    for (int i = 0; i < models + raws; i++) {
        std::string at = std::to_string(-960 + 40 * (i % 48)) + " " + std::to_string(-960 + 40 * (i / 48)) + " 64";
        map += i < models ? "entity misc_model " + at + " model progs/bolt.mdl\n"
                          : std::string("entity ") + raw_class + " " + at + "\n";
    }
    return map;
}

TEST_F(OwnGameTest, ASignOnBeyondOneMessageIsCutBetweenWholeMessages) {
    // 14 bytes a static entity: either kind alone passes 8192 bytes.
    ASSERT_TRUE(Start({.program = gamefix::ProgramSource({.tail = kStaticsProgram})},
                      StaticsMap(650, 650, "misc_raw")));
    EXPECT_GT(sv.signon.cursize, 2 * 650 * 14);
    EXPECT_EQ(cl.num_statics, 1300);
    EXPECT_EQ(output.find("cannot be cut"), std::string::npos) << output;
}

// One spawn function writing 9800 bytes in one go leaves no place to cut:
// the server says so when the level starts and when it drops the client.
TEST_F(OwnGameTest, SignOnDataThatCannotBeCutIsReported) {
    ASSERT_TRUE(Start({.program = gamefix::ProgramSource({.tail = kStaticsProgram})},
                      StaticsMap(0, 1, "misc_rawmany"), false));
    EXPECT_NE(output.find("SpawnServer: 9800 bytes of signon data hold no message start"), std::string::npos)
        << output;
    EXPECT_FALSE(gamefix::FramesUntil(gamefix::Playing, 40));
    EXPECT_NE(output.find("reliable message cannot be cut"), std::string::npos) << output;
}

}  // namespace
