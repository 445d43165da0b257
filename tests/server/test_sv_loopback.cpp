// A whole local game over the loopback driver: a kit-built base game, map and
// program, a real host start-up (no video), and a test client that takes the
// client end of the connection and speaks the game protocol itself through
// every sign-on stage, sends moves and watches its own entity move.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/kit.h"
#include "models/model.h"
#include "net/net.h"
#include "net/protocol.h"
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
#include <map>
#include <string>
#include <vector>

namespace {

std::string &output = gamefix::Output();

// The parameter callbacks leave marks the level change checks.
std::string Program() {
    return gamefix::ProgramSource({
        .put_client = gamefix::kPutClient + "    self.frags = 3;\n",
        .new_parms = " spawn_parm1 = 7; ",
        .change_parms = " spawn_parm2 = self.frags + 6; ",
        .tail = "void worldspawn() {}\nvoid info_player_start() {}\n",
    });
}

const char *kMap = R"(
worldspawn "message" "Loop Room"
room -256 -256 0 256 256 192 wall
entity info_player_start 0 0 24
entity misc_model 64 0 24 "model" "progs/bolt.mdl"
)";

// What the test client learnt from the server.
struct ClientView {
    int signon = 0;
    int protocol = 0;
    int maxclients_seen = 0;
    std::string title;
    std::vector<std::string> models, sounds, prints, stuffed;
    int view_entity = 0;
    int baselines = 0;
    int statics = 0;
    bool got_clientdata = false;
    int updates_of_self = 0;
    float self_origin[3] = {0, 0, 0};
    float base_origin[3] = {0, 0, 0};
    float time = 0;
    std::string error;
};

// Reads one server message block in net_message; false with view.error on
// anything it does not understand.
bool ParseServerMessage(ClientView &view) {
    MSG_StartReading();
    for (;;) {
        int cmd = MSG_GetByte();
        if (cmd == -1) return true;
        if (cmd & 0x80) {
            unsigned bits = static_cast<unsigned>(cmd) & 0x7f;
            if (bits & U_MOREBITS) bits |= static_cast<unsigned>(MSG_GetByte()) << 8;
            if (bits & U_EXTEND1) bits |= static_cast<unsigned>(MSG_GetByte()) << 16;
            if (bits & U_EXTEND2) bits |= static_cast<unsigned>(MSG_GetByte()) << 24;
            int num = (bits & U_LONGENTITY) ? MSG_GetShort() : MSG_GetByte();
            float origin[3] = {view.base_origin[0], view.base_origin[1], view.base_origin[2]};
            if (bits & U_MODEL) MSG_GetByte();
            if (bits & U_FRAME) MSG_GetByte();
            if (bits & U_COLORMAP) MSG_GetByte();
            if (bits & U_SKIN) MSG_GetByte();
            if (bits & U_EFFECTS) MSG_GetByte();
            if (bits & U_ORIGIN1) origin[0] = MSG_GetCoord();
            if (bits & U_ANGLE1) MSG_GetAngle();
            if (bits & U_ORIGIN2) origin[1] = MSG_GetCoord();
            if (bits & U_ANGLE2) MSG_GetAngle();
            if (bits & U_ORIGIN3) origin[2] = MSG_GetCoord();
            if (bits & U_ANGLE3) MSG_GetAngle();
            for (unsigned b : {U_ALPHA, U_SCALE, U_GLOW_SIZE, U_GLOW_RED, U_GLOW_GREEN, U_GLOW_BLUE})
                if (bits & b) MSG_GetFloat();
            if (bits & U_EFFECTS2) MSG_GetByte();
            if (bits & U_EFFECTS3) MSG_GetByte();
            if (bits & U_FRAME2) MSG_GetByte();
            if (num == view.view_entity) {
                view.updates_of_self++;
                memcpy(view.self_origin, origin, sizeof origin);
            }
            if (msg_badread) break;
            continue;
        }
        switch (cmd) {
        case svc_nop: break;
        case svc_print: view.prints.push_back(MSG_GetString()); break;
        case svc_stufftext: view.stuffed.push_back(MSG_GetString()); break;
        case svc_serverinfo: {
            view.protocol = MSG_GetLong();
            view.maxclients_seen = MSG_GetByte();
            MSG_GetByte();
            view.title = MSG_GetString();
            for (std::string s; !(s = MSG_GetString()).empty() && !msg_badread;) view.models.push_back(s);
            for (std::string s; !(s = MSG_GetString()).empty() && !msg_badread;) view.sounds.push_back(s);
            break;
        }
        case svc_cdtrack: MSG_GetByte(); MSG_GetByte(); break;
        case svc_setview: view.view_entity = MSG_GetShort(); break;
        case svc_signonnum: {
            int stage = MSG_GetByte();
            if (stage <= view.signon) {
                view.error = "Received signon " + std::to_string(stage) + " when at " + std::to_string(view.signon);
                return false;
            }
            view.signon = stage;
            break;
        }
        case svc_spawnbaseline: {
            int num = MSG_GetShort();
            for (int i = 0; i < 4; i++) MSG_GetByte();
            float o[3];
            for (int i = 0; i < 3; i++) {
                o[i] = MSG_GetCoord();
                MSG_GetAngle();
            }
            if (num == view.view_entity) memcpy(view.base_origin, o, sizeof o);
            view.baselines++;
            break;
        }
        case svc_spawnstatic:
            for (int i = 0; i < 4; i++) MSG_GetByte();
            for (int i = 0; i < 3; i++) {
                MSG_GetCoord();
                MSG_GetAngle();
            }
            view.statics++;
            break;
        case svc_time: view.time = MSG_GetFloat(); break;
        case svc_updatename: MSG_GetByte(); MSG_GetString(); break;
        case svc_updatefrags: MSG_GetByte(); MSG_GetShort(); break;
        case svc_updatecolors: MSG_GetByte(); MSG_GetByte(); break;
        case svc_lightstyle: MSG_GetByte(); MSG_GetString(); break;
        case svc_updatestat: MSG_GetByte(); MSG_GetLong(); break;
        case svc_setangle: for (int i = 0; i < 3; i++) MSG_GetAngle(); break;
        case svc_clientdata: {
            unsigned bits = static_cast<unsigned>(MSG_GetShort()) & 0xffff;
            if (bits & SU_VIEWHEIGHT) MSG_GetChar();
            if (bits & SU_IDEALPITCH) MSG_GetChar();
            for (int i = 0; i < 3; i++) {
                if (bits & (SU_PUNCH1 << i)) MSG_GetChar();
                if (bits & (SU_VELOCITY1 << i)) MSG_GetChar();
            }
            MSG_GetLong();
            if (bits & SU_WEAPONFRAME) MSG_GetByte();
            if (bits & SU_ARMOR) MSG_GetByte();
            MSG_GetByte();
            MSG_GetShort();
            for (int i = 0; i < 6; i++) MSG_GetByte();
            view.got_clientdata = true;
            break;
        }
        default:
            view.error = "unexpected server command " + std::to_string(cmd);
            return false;
        }
        if (msg_badread) break;
    }
    view.error = "bad server message";
    return false;
}

struct LoopbackTest : ::testing::Test {
    FatalCatcher fatal;
    std::string dir;

    void SetUp() override {
        dir = kit::MakeTempDir("kestrune-sv-loop");
        std::string error;
        ASSERT_TRUE(gamefix::WriteGame(dir, {.program = Program(), .maps = {{"looproom", kMap}}}, error)) << error;
        gamefix::Boot(dir, {"-nolan"});
    }

    void TearDown() override {
        gamefix::StopGame();
        gamefix::ResetHost();
        kit::RemoveTree(dir);
    }

    // One host frame, then everything that reached the client end.
    bool Frame(qsocket *sock, ClientView &view) {
        Host_FrameBody(0.1f);
        for (;;) {
            int r = NET_GetMessage(sock);
            if (r < 0) {
                view.error = "connection lost";
                return false;
            }
            if (r == 0) return true;
            if (!ParseServerMessage(view)) return false;
        }
    }

    static void SendCommand(qsocket *sock, const char *text) {
        uint8_t data[256];
        sizebuf b{false, false, data, sizeof data, 0};
        MSG_PutByte(&b, clc_stringcmd);
        MSG_PutString(&b, text);
        ASSERT_TRUE(NET_CanSendMessage(sock)) << text;
        ASSERT_EQ(NET_SendMessage(sock, &b), 1);
    }

    // Several command strings in one reliable message, as a client may pack them.
    static void SendCommands(qsocket *sock, const std::vector<std::string> &texts) {
        static uint8_t data[MAX_MSGLEN];
        sizebuf b{false, false, data, sizeof data, 0};
        for (const std::string &t : texts) {
            MSG_PutByte(&b, clc_stringcmd);
            MSG_PutString(&b, t.c_str());
        }
        ASSERT_TRUE(NET_CanSendMessage(sock));
        ASSERT_EQ(NET_SendMessage(sock, &b), 1);
    }

    // A level with the client connected and through every sign-on step as
    // `name`; its budgets full again afterwards.
    void SignOn(qsocket **sock, ClientView &view, const char *name) {
        SV_SpawnServer("looproom");
        ASSERT_TRUE(sv.active) << output;
        *sock = NET_Connect("local");
        ASSERT_NE(*sock, nullptr);
        ASSERT_TRUE(Frame(*sock, view)) << view.error;
        for (std::string step : {std::string("prespawn"), "name " + std::string(name), std::string("spawn "),
                                 std::string("begin")}) {
            SendCommand(*sock, step.c_str());
            ASSERT_TRUE(Frame(*sock, view)) << view.error;
        }
        ASSERT_TRUE(svs.clients[0].spawned);
        ASSERT_TRUE(Frame(*sock, view)) << view.error;
        real_time += 100;
        view.prints.clear();
        output.clear();
    }

    static int CountOf(const std::vector<std::string> &lines, const std::string &line) {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    static void SendMove(qsocket *sock, float yaw, int forward) { SendMoveStamped(sock, yaw, forward, static_cast<float>(sv.time)); }
    static void SendMoveStamped(qsocket *sock, float yaw, int forward, float stamp) {
        uint8_t data[64];
        sizebuf b{false, false, data, sizeof data, 0};
        MSG_PutByte(&b, clc_move);
        MSG_PutFloat(&b, stamp);
        MSG_PutAngle(&b, 0);
        MSG_PutAngle(&b, yaw);
        MSG_PutAngle(&b, 0);
        MSG_PutShort(&b, forward);
        MSG_PutShort(&b, 0);
        MSG_PutShort(&b, 0);
        MSG_PutByte(&b, 0);
        MSG_PutByte(&b, 0);
        ASSERT_EQ(NET_SendUnreliableMessage(sock, &b), 1);
    }
};

TEST_F(LoopbackTest, ClientSignsOnAndSeesItsEntityMove) {
    SV_SpawnServer("looproom");   // the map command would connect the local client
    ASSERT_TRUE(sv.active) << output;
    EXPECT_STREQ(sv.name, "looproom");
    EXPECT_STREQ(sv.modelname, "maps/looproom.bsp");
    EXPECT_DOUBLE_EQ(sv.time, 1.2);   // the two settling frames

    qsocket *sock = NET_Connect("local");
    ASSERT_NE(sock, nullptr);
    ClientView view;

    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_EQ(view.protocol, PROTOCOL_VERSION);
    EXPECT_EQ(view.maxclients_seen, 1);
    EXPECT_EQ(view.title, "Loop Room");
    ASSERT_GE(view.models.size(), 2u);
    EXPECT_EQ(view.models[0], "maps/looproom.bsp");
    EXPECT_EQ(view.models.back(), "progs/player.mdl");   // precached for the player baselines
    EXPECT_EQ(view.models[1], "progs/bolt.mdl");          // the static model the level made
    EXPECT_EQ(view.view_entity, 1);
    EXPECT_EQ(view.signon, SIGNON_SERVERINFO);
    ASSERT_FALSE(view.prints.empty());
    EXPECT_NE(view.prints[0].find("VERSION 1.09 SERVER"), std::string::npos);
    EXPECT_EQ(svs.clients[0].spawn_parms[0], 7);   // new_parms_function ran

    SendCommand(sock, "prespawn");
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_EQ(view.signon, SIGNON_PRESPAWN);
    EXPECT_GE(view.baselines, 2);   // world and the player
    EXPECT_EQ(view.statics, 1);     // the misc_model, freed as an entity

    SendCommand(sock, "name \"Tester With A Long Name\"");
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_STREQ(svs.clients[0].name, "Tester With A L");
    SendCommand(sock, "color 15 2");
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_EQ(svs.clients[0].colors, 13 * 16 + 2);
    SendCommand(sock, "spawn ");
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_EQ(view.signon, SIGNON_SPAWNED);
    EXPECT_TRUE(view.got_clientdata);
    ASSERT_FALSE(view.stuffed.empty());
    EXPECT_EQ(view.stuffed.back(), "set server_engine Kestrune\n");
    EXPECT_EQ(sv.edicts[1].v.team, 3);   // bottom colour + 1

    SendCommand(sock, "begin");
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_TRUE(svs.clients[0].spawned);
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    ASSERT_GT(view.updates_of_self, 0);
    EXPECT_FLOAT_EQ(view.self_origin[2], 24);
    float start_x = view.self_origin[0];

    for (int i = 0; i < 5; i++) {
        SendMove(sock, 0, 200);
        ASSERT_TRUE(Frame(sock, view)) << view.error;
    }
    // Free flight at 200 units per second for several 0.1 s frames along +x.
    EXPECT_GT(view.self_origin[0], start_x + 50) << view.self_origin[0];
    EXPECT_NEAR(view.self_origin[1], 0, 0.5);

    // A level change while the client is connected: the program gives new
    // spawn parameters and the server flags carry over; the client is told to
    // reconnect and gets the new level's server info.
    pr_system->server_flags = 5;
    SV_CollectSpawnParms();
    EXPECT_EQ(svs.clients[0].spawn_parms[1], 9);   // frags 3 + 6
    view.stuffed.clear();
    view.signon = 0;
    SV_SpawnServer("looproom");
    EXPECT_EQ(pr_system->server_flags, 5);
    ASSERT_TRUE(sv.active);
    EXPECT_TRUE(svs.clients[0].active);
    EXPECT_FALSE(svs.clients[0].spawned);
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    ASSERT_FALSE(view.stuffed.empty());
    EXPECT_EQ(view.stuffed[0], "reconnect\n");
    // The server info follows once the reconnect message was read.
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_EQ(view.signon, SIGNON_SERVERINFO);

    // Leaving: the server drops the slot and closes its end.
    uint8_t bye[4];
    sizebuf b{false, false, bye, sizeof bye, 0};
    MSG_PutByte(&b, clc_disconnect);
    ASSERT_EQ(NET_SendUnreliableMessage(sock, &b), 1);
    Host_FrameBody(0.1f);
    EXPECT_FALSE(svs.clients[0].active);
    EXPECT_STREQ(svs.clients[0].name, "");
    EXPECT_EQ(net_activeconnections, 0);
}

TEST_F(LoopbackTest, RefusedCommandsAndMissingMaps) {
    Cmd_RunLine("map nowhere", 1);
    EXPECT_FALSE(sv.active);
    EXPECT_NE(output.find("Couldn't spawn server nowhere.bsp\n"), std::string::npos);

    SV_SpawnServer("looproom");   // the map command would connect the local client
    ASSERT_TRUE(sv.active);
    qsocket *sock = NET_Connect("local");
    ASSERT_NE(sock, nullptr);
    ClientView view;
    ASSERT_TRUE(Frame(sock, view)) << view.error;

    Cvar_Set("developer", "1");
    output.clear();
    SendCommand(sock, "quit");
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_TRUE(svs.clients[0].active);
    EXPECT_NE(output.find("unconnected tried to quit\n"), std::string::npos) << output;

    // Only the whole first word counts: a longer word starting with an allowed
    // command is refused, and no alias or variable runs from a client.
    output.clear();
    SendCommand(sock, "godmode");
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_NE(output.find("tried to godmode"), std::string::npos);

    // A malformed message drops only the client.
    uint8_t bad[4];
    sizebuf b{false, false, bad, sizeof bad, 0};
    MSG_PutByte(&b, clc_move);
    MSG_PutByte(&b, 1);
    ASSERT_EQ(NET_SendUnreliableMessage(sock, &b), 1);
    Host_FrameBody(0.1f);
    EXPECT_FALSE(svs.clients[0].active);
    EXPECT_TRUE(sv.active);
}

TEST_F(LoopbackTest, IdleSignOnKeepAliveAndLongReliableData) {
    SV_SpawnServer("looproom");   // the map command would connect the local client
    ASSERT_TRUE(sv.active);
    qsocket *sock = NET_Connect("local");
    ASSERT_NE(sock, nullptr);
    ClientView view;
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    ASSERT_EQ(view.signon, SIGNON_SERVERINFO);
    client *c = &svs.clients[0];
    EXPECT_FALSE(c->sendsignon);   // the server info went out whole

    // A client that says nothing gets a keep-alive once 5 seconds passed.
    c->last_message = real_time;
    Host_FrameBody(0.1f);
    EXPECT_EQ(NET_GetMessage(sock), 0);
    real_time += 5.5;
    Host_FrameBody(0.1f);
    ASSERT_EQ(NET_GetMessage(sock), 2);
    ASSERT_EQ(net_message.cursize, 1);
    EXPECT_EQ(net_message.data[0], svc_nop);

    // Reliable data that gathers between sign-on stages waits for the
    // client's next request (it is loading what the last stage named); then,
    // longer than one network message, it goes out in pieces cut between
    // messages, each after the reader took the one before.
    host_client = c;
    std::string text(1500, 'a');   // readers keep 2047 characters of a string
    for (int i = 0; i < 14; i++) {
        SV_MarkMessageStart(c);
        MSG_PutByte(&c->message, svc_stufftext);
        MSG_PutString(&c->message, (text + std::to_string(i) + "\n").c_str());
    }
    host_client = nullptr;
    const int total = c->message.cursize;
    ASSERT_GT(total, 2 * MAX_MSGLEN);
    Host_FrameBody(0.1f);
    EXPECT_EQ(NET_GetMessage(sock), 0);
    EXPECT_EQ(c->message.cursize, total);
    c->sendsignon = true;   // what the client's next sign-on command does
    int pieces = 0, bytes = 0;
    std::vector<std::string> stuffed;
    for (int frame = 0; frame < 10 && bytes < total; frame++) {
        Host_FrameBody(0.1f);
        int r;
        while ((r = NET_GetMessage(sock)) > 0) {
            if (r != 1) continue;
            pieces++;
            bytes += net_message.cursize;
            EXPECT_LE(net_message.cursize, MAX_MSGLEN);
            ClientView piece;
            ASSERT_TRUE(ParseServerMessage(piece)) << piece.error;
            stuffed.insert(stuffed.end(), piece.stuffed.begin(), piece.stuffed.end());
        }
    }
    EXPECT_EQ(bytes, total);
    EXPECT_GE(pieces, 3);
    ASSERT_EQ(stuffed.size(), 14u);
    EXPECT_EQ(stuffed[13], text + "13\n");
    EXPECT_TRUE(c->active);
}

// A flood of commands in one message: the chat class stops at its budget of
// two seconds' worth, every command at the general one; the budgets refill
// with real time and a rate of 0 lifts them. The client stays connected, and
// the console and the client hear of it once.
TEST_F(LoopbackTest, CommandFloodsStopAtTheirBudgets) {
    qsocket *sock = nullptr;
    ClientView view;
    ASSERT_NO_FATAL_FAILURE(SignOn(&sock, view, "tester"));
    const std::string said = "\001tester: flood\n";

    SendCommands(sock, std::vector<std::string>(32, "say flood"));
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_EQ(CountOf(view.prints, said), 8);   // sv_chatrate 4 per second, two seconds' worth
    EXPECT_EQ(CountOf(view.prints, "Too many commands: some were dropped.\n"), 1);
    EXPECT_NE(output.find("tester (LOCAL) sends commands too fast; dropping some\n"), std::string::npos) << output;
    EXPECT_TRUE(svs.clients[0].active);

    // A second of real time brings four more; other commands were never short.
    real_time += 0.9;   // and the frame's 0.1
    view.prints.clear();
    output.clear();
    SendCommands(sock, std::vector<std::string>(6, "say flood"));
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_EQ(CountOf(view.prints, said), 4);
    // The notice waits its five seconds.
    EXPECT_EQ(output.find("too fast"), std::string::npos) << output;

    // With the chat budget spent, the chat-class commands are refused and
    // the others still run.
    sv.paused = false;
    int colors = svs.clients[0].colors;
    view.prints.clear();
    SendCommands(sock, {"PAUSE", "name other", "color 3", "tell tester psst", "spawn ", "god"});
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_FALSE(sv.paused);
    EXPECT_STREQ(svs.clients[0].name, "tester");
    EXPECT_EQ(svs.clients[0].colors, colors);
    EXPECT_TRUE(svs.clients[0].spawned);
    EXPECT_EQ(view.prints, std::vector<std::string>{"godmode ON\n"});

    // The general budget: 32 commands, then 16 a second.
    real_time += 100;
    view.prints.clear();
    SendCommands(sock, std::vector<std::string>(32, "god"));
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_EQ(CountOf(view.prints, "godmode ON\n") + CountOf(view.prints, "godmode OFF\n"), 32);
    view.prints.clear();
    SendCommands(sock, std::vector<std::string>(10, "god"));
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_EQ(CountOf(view.prints, "godmode ON\n") + CountOf(view.prints, "godmode OFF\n"), 1);   // 0.1 s: 1.6

    // No limit at 0.
    Cvar_Set("sv_chatrate", "0");
    Cvar_Set("sv_cmdrate", "0");
    view.prints.clear();
    SendCommands(sock, std::vector<std::string>(32, "say flood"));
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_EQ(CountOf(view.prints, said), 32);
    EXPECT_TRUE(svs.clients[0].active);
}

// Control characters from a client never reach the console or other
// players: names, chat and refused commands all arrive with blanks instead.
TEST_F(LoopbackTest, ControlCharactersFromAClientBecomeBlanks) {
    qsocket *sock = nullptr;
    ClientView view;
    ASSERT_NO_FATAL_FAILURE(SignOn(&sock, view, "tester"));
    Cvar_Set("developer", "1");

    SendCommands(sock, {"name \"ev\x1b[2Jil\x7f\"", "say hi\nfake: line\x07", "quit\x1b]0;owned\x07"});
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_STREQ(svs.clients[0].name, "ev [2Jil ");
    EXPECT_EQ(CountOf(view.prints, "\001ev [2Jil : hi fake: line \n"), 1) << ::testing::PrintToString(view.prints);
    EXPECT_NE(output.find("tester renamed to ev [2Jil \n"), std::string::npos) << output;
    EXPECT_NE(output.find("ev [2Jil  tried to quit ]0;owned \n"), std::string::npos) << output;
    for (char c : output)
        EXPECT_FALSE((static_cast<unsigned char>(c) < 32 && c != '\n') || c == 127) << static_cast<int>(c) << output;
}

TEST(ClientText, ControlCharactersBecomeBlanksAndTheLineEndGoes) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"say hi\n", "say hi"},
        {"say a\nb", "say a b"},
        {"say \x1b[2J\x07", "say  [2J "},
        {"x\x7f\x01\t", "x   "},
        {"\r\n\n", ""},
        {"caf\xe9 \x9b", "caf\xe9 \x9b"},   // the console font's upper half is left to the renderers
        {"", ""},
    };
    for (const Case &c : cases) {
        char text[64];
        Str_Copy(text, c.in, sizeof text);
        SV_CleanClientText(text);
        EXPECT_STREQ(text, c.out) << ::testing::PrintToString(std::string(c.in));
    }
}

// The time stamp of a move measures the ping only when it is a number near
// the server's clock; others leave the ping ring alone.
TEST_F(LoopbackTest, MoveStampsThatAreNoTimesAreIgnored) {
    qsocket *sock = nullptr;
    ClientView view;
    ASSERT_NO_FATAL_FAILURE(SignOn(&sock, view, "tester"));
    client *c = &svs.clients[0];
    const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, static_cast<float>(sv.time) + 100,
                         static_cast<float>(sv.time) - 1000};
    for (float stamp : bad) {
        int pings = c->num_pings;
        SendMoveStamped(sock, 0, 0, stamp);
        ASSERT_TRUE(Frame(sock, view)) << view.error;
        EXPECT_EQ(c->num_pings, pings) << stamp;
    }
    for (float t : c->ping_times) EXPECT_TRUE(t >= -1 && t <= 60) << t;
    int pings = c->num_pings;
    SendMoveStamped(sock, 0, 0, static_cast<float>(sv.time - 0.05));
    ASSERT_TRUE(Frame(sock, view)) << view.error;
    EXPECT_EQ(c->num_pings, pings + 1);
    EXPECT_NEAR(c->ping_times[pings % NUM_PING_TIMES], 0.05, 0.01);
    EXPECT_TRUE(c->active);
}

// More reliable broadcast than one network message in a single frame goes
// to the local client in pieces cut between messages; a message that no
// piece can hold is reported and drops the client instead of stalling it.
TEST_F(LoopbackTest, ALongReliableBroadcastIsCutOrReported) {
    qsocket *sock = nullptr;
    ClientView view;
    ASSERT_NO_FATAL_FAILURE(SignOn(&sock, view, "tester"));
    const std::string text(990, 'b');
    for (int i = 0; i < 10; i++) {
        ASSERT_TRUE(SV_BroadcastRoom(static_cast<int>(text.size()) + 4));
        MSG_PutByte(&sv.reliable_datagram, svc_print);
        MSG_PutString(&sv.reliable_datagram, (text + std::to_string(i) + "\n").c_str());
    }
    ASSERT_GT(sv.reliable_datagram.cursize, 9000);
    for (int frame = 0; frame < 10 && view.prints.size() < 10; frame++) ASSERT_TRUE(Frame(sock, view)) << view.error;
    ASSERT_EQ(view.prints.size(), 10u);
    EXPECT_EQ(view.prints[9], text + "9\n");
    EXPECT_TRUE(svs.clients[0].active);
    EXPECT_EQ(svs.clients[0].message.cursize, 0);

    // One message longer than any piece.
    ASSERT_TRUE(SV_BroadcastRoom(9005));
    MSG_PutByte(&sv.reliable_datagram, svc_print);
    MSG_PutString(&sv.reliable_datagram, std::string(9000, 'c').c_str());
    Host_FrameBody(0.1f);
    EXPECT_FALSE(svs.clients[0].active);
    EXPECT_NE(output.find("tester's reliable message cannot be cut: its first message runs past 8176 bytes\n"
                          "Client tester (LOCAL) dropped: its reliable data cannot be cut into network messages\n"),
              std::string::npos)
        << output;
    EXPECT_TRUE(sv.active);
}

TEST(ClientCommandFilter, WholeFirstWordIgnoringCase) {
    struct Case {
        const char *text;
        bool allowed;
    } cases[] = {
        {"noclip", true},   {"GOD", true},          {"  say hello", true}, {"say_team hi", true},
        {"quit", false},    {"godmode", false},     {"GODLIKE x", false},  {"", false},
        {"god;quit", false}, {"\"god\"", false},     {"prespawn", true},    {"kick #1", true},
    };
    for (const Case &c : cases) EXPECT_EQ(SV_ClientCommandAllowed(c.text), c.allowed) << c.text;
}

}  // namespace
