// The host commands in a whole local game: a kit-built base game, two maps and
// a program, a real host start-up with the null video and the local client
// connected over loopback. Player commands run as the local client sends them
// (or as a second, remote slot would), so the tests read what each client is told.
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/kit.h"
#include "kit/program.h"
#include "models/model.h"
#include "net/net.h"
#include "net/protocol.h"
#include "platform/sys.h"
#include "platform/sys_file.h"
#include "host/host_cmd.h"
#include "server/server.h"
#include "game_fixture.h"
#include "testutil.h"
#include "ui/keys.h"
#include "vm/pr_builtins.h"
#include "vm/progs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string &output = gamefix::Output();
using gamefix::Frames;

// The program and the first map ("hall") are gamefix::CommandHallProgram and
// gamefix::kCommandHall, which the save fuzz target loads saves into.
const char *kMapTwo = R"(
worldspawn "message" "Second Hall"
room -256 -256 0 256 256 128 wall
entity info_player_start 0 0 24
)";

struct HostCmdTest : ::testing::Test {
    FatalCatcher fatal;
    std::string dir, game;
    kit::AsmSymbols syms;

    void SetUp() override {
        dir = kit::MakeTempDir("kestrune-host-cmd");
        game = dir + "/kx1";
        std::string error;
        ASSERT_TRUE(gamefix::WriteGame(dir,
                                       {.program = gamefix::CommandHallProgram(),
                                        .maps = {{"hall", gamefix::kCommandHall}, {"second", kMapTwo}},
                                        .symbols = &syms},
                                       error))
            << error;
        gamefix::Boot(dir, {"-nolan"});
    }

    void TearDown() override {
        // What the tests put in the slots' messages is not waiting to be sent,
        // and the stand-in remote slot has no connection to close.
        if (svs.clients) {
            for (int i = 0; i < maxclients_limit; i++) SV_ClearClientMessage(&svs.clients[i]);
            for (int i = 1; i < maxclients_limit; i++) svs.clients[i].active = false;
        }
        maxclients = 1;
        mission_mirel = mission_sorvanti = false;
        gamefix::StopGame();
        gamefix::ResetHost();
        kit::RemoveTree(dir);
    }

    // The level runs and the local client is in play.
    void StartGame(const char *map = "hall") {
        Cmd_RunLine((std::string("map ") + map).c_str(), 1);
        ASSERT_TRUE(sv.active) << output;
        gamefix::FramesUntil(gamefix::Playing, 20);
        ASSERT_EQ(cls.signon, SIGNON_PLAYING) << output;
        Frames(1);
    }

    // A slot standing for a remote player (no connection of its own).
    client *AddRemoteSlot(const char *name, int slot = 1) {
        client *c = &svs.clients[slot];
        c->active = c->spawned = true;
        c->netconnection = nullptr;
        Str_Copy(c->name, name, sizeof c->name);
        c->ent = EDICT_NUM(slot + 1);
        c->message.data = c->message_buf;
        c->message.maxsize = sizeof c->message_buf;
        SV_ClearClientMessage(c);
        return c;
    }

    // Runs a command line as the client in `slot` sent it; answers what that
    // client was printed.
    static std::vector<std::string> AsClient(int slot, const std::string &line) {
        client *c = &svs.clients[slot];
        SV_ClearClientMessage(c);
        host_client = c;
        sv_player = c->ent;
        Cmd_RunLine(line.c_str(), 0);
        return PrintsTo(c);
    }

    static std::vector<std::string> PrintsTo(client *c) {
        std::vector<std::string> prints;
        const uint8_t *p = c->message.data, *end = p + c->message.cursize;
        while (p < end && *p == svc_print) {
            const uint8_t *s = ++p;
            while (p < end && *p) p++;
            prints.emplace_back(reinterpret_cast<const char *>(s), static_cast<size_t>(p - s));
            if (p < end) p++;
        }
        return prints;
    }

    float &Global(const char *name) {
        auto it = syms.globals.find(name);
        EXPECT_NE(it, syms.globals.end()) << name;
        return pr_globals[it == syms.globals.end() ? 0 : it->second].f;
    }

    edict *Me() { return svs.clients[0].ent; }
    bool Has(const std::string &text) const { return output.find(text) != std::string::npos; }
};

// --- the report, versions, listings ---------------------------------------------------------

TEST_F(HostCmdTest, VersionHrAndStatusReport) {
    Cmd_RunLine("version", 1);
    EXPECT_TRUE(Has("Version 1.09\nExe: 23:25:48 Sep  9 2002\n")) << output;
    output.clear();
    Cmd_RunLine("hr", 1);
    EXPECT_EQ(output, "\x1d" + std::string(26, '\x1e') + "\x1f\n");

    // Without a level, a local status goes to the server (and there is none).
    output.clear();
    Cmd_RunLine("status", 1);
    EXPECT_TRUE(Has("Can't \"status\", not connected\n")) << output;

    Cvar_Set("hostname", "Testbox");
    StartGame();
    output.clear();
    Cmd_RunLine("status", 1);
    EXPECT_TRUE(Has("host:    Testbox\nversion: 1.09\n")) << output;
    EXPECT_TRUE(Has("map:     hall\nplayers: 1 active (1 max)\n\n")) << output;
    EXPECT_TRUE(Has("#1  player              0   0:00:0")) << output;
    EXPECT_TRUE(Has("   LOCAL\n")) << output;

    // Sent by a client, the report goes to that client.
    std::vector<std::string> prints = AsClient(0, "status");
    ASSERT_GE(prints.size(), 5u);
    EXPECT_EQ(prints[0], "host:    Testbox\n");
    EXPECT_EQ(prints[3], "players: 1 active (1 max)\n\n");
}

TEST_F(HostCmdTest, MapsAndFileListings) {
    Cmd_RunLine("maps", 1);
    EXPECT_TRUE(Has("\nFound ")) << output;
    ASSERT_TRUE(kit::WriteTextFile(game + "/one.dem", "x"));
    ASSERT_TRUE(kit::WriteTextFile(game + "/two.dem", "x"));
    ASSERT_TRUE(kit::WriteTextFile(game + "/three.dem", "x"));
    ASSERT_TRUE(kit::WriteTextFile(game + "/four.dem", "x"));
    ASSERT_TRUE(kit::WriteTextFile(game + "/notes.txt", "x"));
    output.clear();
    Cmd_RunLine("demlist", 1);
    std::string bar = "\x1d" + std::string(26, '\x1e') + "\x1f";
    EXPECT_EQ(output, "\n\nDem List " + bar + "\n\n" + "four.dem        one.dem         three.dem\ntwo.dem         \n");
    output.clear();
    Cmd_RunLine("maplist", 1);
    EXPECT_EQ(output, "\n\nMap List " + bar + "\n\n" + "hall.bsp        second.bsp      \n");

    // The game directories and scripts of the base directory (-basedir here).
    ASSERT_TRUE(kit::MakeDirs(dir + "/mymod"));
    ASSERT_TRUE(kit::WriteTextFile(dir + "/autoexec.cfg", "x"));
    ASSERT_TRUE(kit::WriteTextFile(dir + "/notes.txt", "x"));
    ASSERT_TRUE(kit::WriteTextFile(dir + "/Server.CFG", "x"));
    std::string short_bar = "\x1d" + std::string(25, '\x1e') + "\x1f";
    output.clear();
    Cmd_RunLine("modlist", 1);
    EXPECT_EQ(output, "\n\nDirectories " + short_bar + "\n\n" + "kx1             mymod           \n");
    output.clear();
    Cmd_RunLine("cfglist", 1);
    EXPECT_EQ(output, "\n\nCfg " + short_bar + "\n\n" + "Server.CFG      autoexec.cfg    \n");
}

// The report names the addresses of the drivers that run, and only those.
TEST_F(HostCmdTest, StatusReportsTheDriverAddresses) {
    StartGame();
    Str_Copy(my_tcpip_address, "192.0.2.7:26000", sizeof my_tcpip_address);
    my_ipx_address[0] = 0;
    output.clear();
    Cmd_RunLine("status", 1);
    EXPECT_TRUE(Has("version: 1.09\ntcp/ip:  192.0.2.7:26000\nmap:     hall\n")) << output;
    EXPECT_FALSE(Has("ipx:")) << output;
    Str_Copy(my_ipx_address, "00000000:000000000001:26000", sizeof my_ipx_address);
    output.clear();
    Cmd_RunLine("status", 1);
    EXPECT_TRUE(Has("tcp/ip:  192.0.2.7:26000\nipx:     00000000:000000000001:26000\nmap:")) << output;
    my_tcpip_address[0] = my_ipx_address[0] = 0;
}

// --- player commands -------------------------------------------------------------------------

TEST_F(HostCmdTest, TogglesReachThePlayerAndStopInDeathmatch) {
    StartGame();
    using probe = bool (*)(const edict *);
    struct {
        const char *command, *on, *off;
        probe is_on;
    } cases[] = {
        {"god", "godmode ON\n", "godmode OFF\n", [](const edict *e) { return (Cvar_Truncate(e->v.flags) & 64) != 0; }},
        {"notarget", "notarget ON\n", "notarget OFF\n",
         [](const edict *e) { return (Cvar_Truncate(e->v.flags) & 128) != 0; }},
        {"noclip", "noclip ON\n", "noclip OFF\n", [](const edict *e) { return e->v.movetype == 8; }},
        {"fly", "flymode ON\n", "flymode OFF\n", [](const edict *e) { return e->v.movetype == 5; }},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AsClient(0, c.command), std::vector<std::string>{c.on}) << c.command;
        EXPECT_TRUE(c.is_on(Me())) << c.command;
        EXPECT_EQ(AsClient(0, c.command), std::vector<std::string>{c.off}) << c.command;
        EXPECT_FALSE(c.is_on(Me())) << c.command;
    }
    EXPECT_EQ(Me()->v.movetype, 3);
    EXPECT_EQ(Cvar_Truncate(Me()->v.flags) & (64 | 128), 0);

    // Typed locally, the command travels to the server through the connection.
    output.clear();
    Cmd_RunLine("god", 1);
    Frames(2);
    EXPECT_EQ(Cvar_Truncate(Me()->v.flags) & 64, 64);
    EXPECT_TRUE(Has("godmode ON\n")) << output;

    pr_system->deathmatch = 1;
    for (const char *command : {"god", "notarget", "noclip", "fly", "give h 5"})
        EXPECT_TRUE(AsClient(0, command).empty()) << command;
    EXPECT_EQ(Cvar_Truncate(Me()->v.flags) & 64, 64);
    EXPECT_EQ(Me()->v.movetype, 3);
    EXPECT_EQ(Me()->v.health, 100);
}

TEST_F(HostCmdTest, KillPausePingAndGive) {
    StartGame();
    AsClient(0, "kill");
    EXPECT_EQ(Global("kills_run"), 1);
    Me()->v.health = 0;
    EXPECT_EQ(AsClient(0, "kill"), std::vector<std::string>{"Can't suicide -- allready dead!\n"});
    EXPECT_EQ(Global("kills_run"), 1);
    Me()->v.health = 100;

    Cvar_Set("pausable", "0");
    EXPECT_EQ(AsClient(0, "pause"), std::vector<std::string>{"Pause not allowed.\n"});
    EXPECT_FALSE(sv.paused);
    Cvar_Set("pausable", "1");
    SZ_Reset(&sv.reliable_datagram);
    EXPECT_EQ(AsClient(0, "pause"), std::vector<std::string>{"player paused the game\n"});
    EXPECT_TRUE(sv.paused);
    ASSERT_EQ(sv.reliable_datagram.cursize, 2);
    EXPECT_EQ(sv.reliable_datagram.data[0], svc_setpause);
    EXPECT_EQ(sv.reliable_datagram.data[1], 1);
    EXPECT_EQ(AsClient(0, "pause"), std::vector<std::string>{"player unpaused the game\n"});
    EXPECT_FALSE(sv.paused);

    for (float &t : svs.clients[0].ping_times) t = 0.05f;
    EXPECT_EQ(AsClient(0, "ping"), (std::vector<std::string>{"Client ping times:\n", "  50 player\n"}));

    Me()->v.items = 0;
    AsClient(0, "give h 55");
    EXPECT_EQ(Me()->v.health, 55);
    AsClient(0, "give s 20");
    AsClient(0, "give n 30");
    AsClient(0, "give r 4");
    AsClient(0, "give c 9");
    EXPECT_EQ(Me()->v.ammo_shells, 20);
    EXPECT_EQ(Me()->v.ammo_nails, 30);
    EXPECT_EQ(Me()->v.ammo_rockets, 4);
    EXPECT_EQ(Me()->v.ammo_cells, 9);
    AsClient(0, "give 2");
    AsClient(0, "give 9");
    AsClient(0, "give 0");   // nothing in the standard game
    AsClient(0, "give l 3"); // nor the mission pack's ammunition
    EXPECT_EQ(Cvar_Truncate(Me()->v.items), 1 | 128);
    EXPECT_EQ(Me()->v.ammo_nails, 30);
}

TEST_F(HostCmdTest, GiveUnderTheMissionPackSwitches) {
    StartGame();
    struct {
        const char *line;
        int items;
    } sorvanti[] = {{"give 6a", 65536}, {"give 6", 16}, {"give 9", 8388608}, {"give 0", 128}, {"give 3", 2}};
    mission_sorvanti = true;
    for (const auto &c : sorvanti) {
        Me()->v.items = 0;
        AsClient(0, c.line);
        EXPECT_EQ(Cvar_Truncate(Me()->v.items), c.items) << c.line;
    }
    mission_sorvanti = false;

    // The first pack's weapons above 64 take the second set of ammunition.
    mission_mirel = true;
    Me()->v.ammo_nails = 1;
    Me()->v.weapon = 128;
    AsClient(0, "give n 5");
    EXPECT_EQ(Me()->v.ammo_nails, 1);
    AsClient(0, "give l 7");
    EXPECT_EQ(Me()->v.ammo_nails, 7);
    Me()->v.weapon = 1;
    AsClient(0, "give l 9");
    EXPECT_EQ(Me()->v.ammo_nails, 7);
    AsClient(0, "give n 5");
    EXPECT_EQ(Me()->v.ammo_nails, 5);
    mission_mirel = false;
}

TEST_F(HostCmdTest, ChatIsCutToTheLineAndTellFindsItsTarget) {
    maxclients = 2;
    StartGame();
    client *bot = AddRemoteSlot("Bot");
    std::string text(80, 'x');
    AsClient(0, "say " + text);
    std::vector<std::string> heard = PrintsTo(bot);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], "\001player: " + std::string(62 - 9, 'x') + "\n");
    EXPECT_EQ(heard[0].size(), 63u);

    // Quotes around the whole text are dropped; with teamplay say_team stays in the team.
    SV_ClearClientMessage(bot);
    AsClient(0, "say \"hello there\"");
    EXPECT_EQ(PrintsTo(bot), std::vector<std::string>{"\001player: hello there\n"});
    Cvar_Set("teamplay", "1");
    Me()->v.team = 1;
    bot->ent->v.team = 2;
    SV_ClearClientMessage(bot);
    EXPECT_EQ(AsClient(0, "say_team secret"), std::vector<std::string>{"\001player: secret\n"});
    EXPECT_TRUE(PrintsTo(bot).empty());

    SV_ClearClientMessage(bot);
    EXPECT_TRUE(AsClient(0, "tell bot psst").empty());
    EXPECT_EQ(PrintsTo(bot), std::vector<std::string>{"player: bot psst\n"});
    SV_ClearClientMessage(bot);
    AsClient(0, "tell nobody psst");
    EXPECT_TRUE(PrintsTo(bot).empty());
}

// `tell` and `kick` find players by name: a name another player has
// (ignoring case) gets the first free suffix, cut to fit 15 characters.
TEST_F(HostCmdTest, NamesStayUniqueOnTheServer) {
    maxclients = 4;
    StartGame();
    AddRemoteSlot("Bot", 1);
    AddRemoteSlot("Bot_2", 2);
    AddRemoteSlot("abcdefghijklmno", 3);
    struct Case {
        const char *line, *name;
    } cases[] = {
        {"name bot", "bot_3"},
        {"name Bot_3", "Bot_3"},   // its own name is no copy
        {"name ABCDEFGHIJKLMNO", "ABCDEFGHIJKLM_2"},
        {"name \"bot\x1b_2\"", "bot _2"},   // cleaned first, then compared
        {"name unique", "unique"},
    };
    for (const Case &c : cases) {
        AsClient(0, c.line);
        EXPECT_STREQ(svs.clients[0].name, c.name) << c.line;
        EXPECT_STREQ(PR_GetString(Me()->v.netname), c.name) << c.line;
    }
    // The others kept theirs.
    EXPECT_STREQ(svs.clients[1].name, "Bot");
    EXPECT_STREQ(svs.clients[2].name, "Bot_2");
}

// Chat and broadcast prints for a receiver whose reliable message is nearly
// full are dropped for that receiver only: it is not overflowed (which would
// drop it), the speaker and the others still hear, and a pause still reaches
// it through the reliable broadcast.
TEST_F(HostCmdTest, TextForAFullReceiverIsDroppedNotTheReceiver) {
    maxclients = 3;
    StartGame();
    client *full = AddRemoteSlot("Full", 1);
    client *other = AddRemoteSlot("Other", 2);
    full->message.cursize = full->message.maxsize - TEXT_RESERVE - 10;
    const int before = full->message.cursize;

    EXPECT_EQ(AsClient(0, "say hello"), std::vector<std::string>{"\001player: hello\n"});
    EXPECT_EQ(PrintsTo(other), std::vector<std::string>{"\001player: hello\n"});
    EXPECT_EQ(full->message.cursize, before);
    EXPECT_FALSE(full->message.overflowed);
    EXPECT_TRUE(Has("Text for Full dropped: its reliable message is nearly full\n")) << output;

    AsClient(0, "tell full psst");
    SV_BroadcastPrintf("from the program\n");
    EXPECT_EQ(full->message.cursize, before);

    SZ_Reset(&sv.reliable_datagram);
    sv.reliable_start_count = 0;
    AsClient(0, "pause");
    EXPECT_TRUE(sv.paused);
    EXPECT_EQ(full->message.cursize, before);
    ASSERT_EQ(sv.reliable_datagram.cursize, 2);
    EXPECT_EQ(sv.reliable_datagram.data[0], svc_setpause);
    AsClient(0, "pause");

    SV_ClearClientMessage(full);
    AsClient(0, "say again");
    EXPECT_EQ(PrintsTo(full), std::vector<std::string>{"\001player: again\n"});
    EXPECT_TRUE(full->active);
}

// A remote connection that never finishes its sign-on loses its slot after
// `sv_signontimeout` seconds; players in the game, the local client and a
// time-out of 0 keep theirs.
TEST_F(HostCmdTest, ASignOnThatNeverEndsFreesItsSlot) {
    maxclients = 2;
    StartGame();
    struct Case {
        const char *timeout;
        double elapsed;
        bool spawned, dropped;
    } cases[] = {
        {"15", 14, false, false},
        {"15", 16, false, true},
        {"5", 6, false, true},
        {"15", 1000, true, false},
        {"0", 1000, false, false},
    };
    for (const Case &c : cases) {
        client *bot = AddRemoteSlot("Bot");
        bot->spawned = c.spawned;
        bot->signon_time = real_time - c.elapsed;
        // The local client, still signing on for as long, is never timed out.
        svs.clients[0].spawned = false;
        svs.clients[0].signon_time = real_time - 1000;
        Cvar_Set("sv_signontimeout", c.timeout);
        output.clear();
        SV_CheckSignonTimeouts();
        EXPECT_EQ(!bot->active, c.dropped) << c.timeout << " " << c.elapsed;
        EXPECT_TRUE(svs.clients[0].active);
        svs.clients[0].spawned = true;
        if (c.dropped) {
            EXPECT_TRUE(Has(std::string("Client Bot (no connection) dropped: it did not finish signing on within ") +
                            c.timeout + " seconds\n"))
                << output;
        }
    }
}

TEST_F(HostCmdTest, TheDedicatedConsoleSpeaksAndKicksAsTheServer) {
    StartGame();
    Cvar_Set("hostname", "Testbox");
    is_dedicated = true;   // the console of a server without a local player
    SV_ClearClientMessage(&svs.clients[0]);
    Cmd_RunLine("say hello all", 1);
    EXPECT_EQ(PrintsTo(&svs.clients[0]), std::vector<std::string>{"\001<Testbox> hello all\n"});
    SV_ClearClientMessage(&svs.clients[0]);
    Cmd_RunLine("kick player enough", 1);
    EXPECT_FALSE(svs.clients[0].active);
    EXPECT_EQ(PrintsTo(&svs.clients[0]), std::vector<std::string>{"Kicked by Console: enough\n"});
    is_dedicated = false;
}

TEST_F(HostCmdTest, KickByNameOrSlotOnlyFromTheHost) {
    maxclients = 2;
    StartGame();
    client *bot = AddRemoteSlot("Bot");

    // A remote player cannot throw anyone off.
    AsClient(1, "kick player");
    EXPECT_TRUE(svs.clients[0].active);
    EXPECT_TRUE(PrintsTo(&svs.clients[0]).empty());

    // Kicking oneself does nothing; a slot out of range or empty does nothing.
    for (const char *line : {"kick player", "kick # 9", "kick # 0", "kick nobody"}) {
        Cmd_RunLine(line, 1);
        EXPECT_TRUE(svs.clients[0].active) << line;
        EXPECT_TRUE(bot->active) << line;
    }

    Cmd_RunLine("kick # 2   being rude", 1);
    EXPECT_FALSE(bot->active);
    EXPECT_EQ(PrintsTo(bot), std::vector<std::string>{"Kicked by player: being rude\n"});

    bot = AddRemoteSlot("Bot");
    AsClient(0, "kick BOT");
    EXPECT_FALSE(bot->active);
    EXPECT_EQ(PrintsTo(bot), std::vector<std::string>{"Kicked by player\n"});
}

TEST_F(HostCmdTest, QcexecNeedsDeveloperAndTheHostsOwnPlayer) {
    maxclients = 2;
    StartGame();
    AddRemoteSlot("Bot");
    AsClient(0, "qcexec bump");
    EXPECT_EQ(Global("bumps"), 0);
    Cvar_Set("developer", "1");
    AsClient(0, "qcexec bump");
    EXPECT_EQ(Global("bumps"), 1);
    EXPECT_EQ(Me()->v.frags, 10);
    EXPECT_EQ(AsClient(0, "qcexec nosuch"), std::vector<std::string>{"bad function\n"});
    AsClient(1, "qcexec bump");
    EXPECT_EQ(Global("bumps"), 1);
}

// --- levels ----------------------------------------------------------------------------------

TEST_F(HostCmdTest, ChangelevelRestartAndReconnect) {
    Cmd_RunLine("changelevel second", 1);
    EXPECT_TRUE(Has("Only the server may changelevel\n"));
    StartGame();
    output.clear();
    Cmd_RunLine("changelevel", 1);
    EXPECT_TRUE(Has("changelevel <levelname> : continue game on a new level\n"));

    Cmd_RunLine("changelevel second", 1);
    ASSERT_TRUE(sv.active);
    EXPECT_STREQ(sv.name, "second");
    EXPECT_EQ(svs.clients[0].spawn_parms[1], 42);   // collected before the level changed
    gamefix::FramesUntil(gamefix::Playing, 20);
    EXPECT_EQ(cls.signon, SIGNON_PLAYING);
    EXPECT_STREQ(cl.levelname, "Second Hall");

    Cmd_RunLine("restart", 0);   // not from a client
    EXPECT_EQ(cls.signon, SIGNON_PLAYING);
    Cmd_RunLine("restart", 1);
    EXPECT_STREQ(sv.name, "second");
    gamefix::FramesUntil(gamefix::Playing, 20);
    EXPECT_EQ(cls.signon, SIGNON_PLAYING);

    Cmd_RunLine("reconnect", 1);
    EXPECT_EQ(cls.signon, 0);
}

TEST_F(HostCmdTest, MapRemembersSpawnParametersAndConnects) {
    Cmd_RunLine("map hall alpha beta", 1);
    ASSERT_TRUE(sv.active);
    EXPECT_STREQ(cls.spawnparms, "alpha beta ");
    EXPECT_STREQ(cls.mapstring, "map hall alpha beta\n");
    EXPECT_EQ(cls.state, ca_connected);
    Cmd_RunLine("connect", 1);
    EXPECT_TRUE(Has("connect <server> : connect to a multiplayer game\n"));
}

// The program's flags and the player's parameters travel with a level change;
// a restart starts the level again as it was entered; a new game clears both.
TEST_F(HostCmdTest, LevelChangesCarryServerFlagsAndSpawnParameters) {
    StartGame();
    EXPECT_EQ(svs.clients[0].spawn_parms[0], 7);   // SetNewParms on the first connection
    pr_system->server_flags = 5;
    Cmd_RunLine("changelevel second", 1);
    ASSERT_STREQ(sv.name, "second");
    EXPECT_EQ(svs.serverflags, 5);
    EXPECT_EQ(pr_system->server_flags, 5);         // the new level's program starts with them
    gamefix::FramesUntil(gamefix::Playing, 20);
    ASSERT_EQ(cls.signon, SIGNON_PLAYING);
    EXPECT_EQ(pr_system->spawn_parm[1], 42);       // SetChangeParms, handed to the spawn

    pr_system->server_flags = 9;
    svs.clients[0].spawn_parms[2] = 3;
    Cmd_RunLine("restart", 1);
    EXPECT_STREQ(sv.name, "second");
    EXPECT_EQ(pr_system->server_flags, 5);
    gamefix::FramesUntil(gamefix::Playing, 20);
    ASSERT_EQ(cls.signon, SIGNON_PLAYING);
    EXPECT_EQ(pr_system->spawn_parm[1], 42);
    EXPECT_EQ(pr_system->spawn_parm[2], 3);        // not collected again

    Cmd_RunLine("map hall", 1);
    EXPECT_EQ(svs.serverflags, 0);
    EXPECT_EQ(pr_system->server_flags, 0);
    gamefix::FramesUntil(gamefix::Playing, 20);
    ASSERT_EQ(cls.signon, SIGNON_PLAYING);
    EXPECT_EQ(svs.clients[0].spawn_parms[0], 7);
    EXPECT_EQ(svs.clients[0].spawn_parms[1], 0);
}

// --- local cheats ----------------------------------------------------------------------------

TEST_F(HostCmdTest, CheatsActOnTheLocalPlayer) {
    Cmd_RunLine("telecheat", 1);   // no server: nothing, and no crash
    StartGame();
    Cvar_Set("telecheat_z", "100");
    output.clear();
    Cmd_RunLine("telecheat", 1);
    EXPECT_EQ(Me()->v.origin[2], 100);
    EXPECT_EQ(Me()->v.origin[0], 0);
    EXPECT_TRUE(Has("[player] Teleported! 0.000000 0.000000 100.000000\n")) << output;

    Cmd_RunLine("teleclear", 1);
    EXPECT_EQ(telecheat_z.value, 0);
    Me()->v.origin[0] = 12;
    output.clear();
    Cmd_RunLine("telecheat", 1);
    EXPECT_TRUE(Has("[player] Drop teleport landing!\n"));
    EXPECT_EQ(telecheat_x.value, 12);
    EXPECT_EQ(telecheat_z.value, 100);

    Cmd_RunLine("cheat_jump", 1);
    EXPECT_EQ(Me()->v.velocity[2], 500);
    float health = Me()->v.health;
    Cmd_RunLine("cheatme", 1);
    EXPECT_EQ(Me()->v.health, health + 1);
    EXPECT_TRUE(Has("Cheater! player\n"));

    // From a client the cheats are not commands it may run at all; here they do nothing.
    AsClient(0, "cheat_jump");
    Me()->v.velocity[2] = 0;
    AsClient(0, "cheat_jump");
    EXPECT_EQ(Me()->v.velocity[2], 0);
    pr_system->deathmatch = 1;
    Cmd_RunLine("cheat_jump", 1);
    EXPECT_EQ(Me()->v.velocity[2], 0);
}

TEST_F(HostCmdTest, ModelViewerStepsTheViewthingsFrames) {
    Cmd_RunLine("viewnext", 1);
    EXPECT_TRUE(Has("No viewthing on map\n"));
    StartGame();
    edict *thing = nullptr;
    for (int i = 0; i < sv.num_edicts && !thing; i++)
        if (!strcmp(PR_GetString(EDICT_NUM(i)->v.classname), "viewthing")) thing = EDICT_NUM(i);
    ASSERT_NE(thing, nullptr);
    model *m = cl.model_precache[Cvar_Truncate(thing->v.modelindex)];
    ASSERT_NE(m, nullptr);
    output.clear();
    Cmd_RunLine("viewframe 1000", 1);
    EXPECT_EQ(thing->v.frame, m->frame_count - 1);
    Cmd_RunLine("viewnext", 1);
    EXPECT_EQ(thing->v.frame, m->frame_count - 1);
    EXPECT_TRUE(Has("frame ")) << output;
    Cmd_RunLine("viewframe 0", 1);
    Cmd_RunLine("viewprev", 1);
    EXPECT_EQ(thing->v.frame, 0);
    output.clear();
    Cmd_RunLine("viewmodel progs/none.mdl", 1);
    EXPECT_TRUE(Has("Can't load progs/none.mdl\n")) << output;
}

// --- saved games -----------------------------------------------------------------------------


std::string ReadFileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

TEST_F(HostCmdTest, SaveWritesVersionFiveAndLoadRestoresTheGame) {
    StartGame();
    static const char note[] = "brace } and \"quote\"";
    Me()->v.message = PR_SetEngineString(note);
    pr_system->server_flags = 6;
    Frames(2);
    output.clear();
    Cmd_RunLine("save slot1", 1);
    std::string path = game + "/slot1.sav";
    EXPECT_EQ(output, "Saving game to " + path + "...\ndone.\n");

    std::vector<std::string> lines = Lines(ReadFileText(path));
    ASSERT_GT(lines.size(), 85u);
    EXPECT_EQ(lines[0], "5");
    EXPECT_EQ(lines[1].size(), 39u);
    EXPECT_EQ(lines[1].find(' '), std::string::npos);
    EXPECT_EQ(lines[1].substr(0, 12), "Command_Hall");
    EXPECT_EQ(lines[1].substr(22), "kills:__0/__0____");
    EXPECT_EQ(lines[2], "7.000000");   // spawn_parm1 from SetNewParms
    EXPECT_EQ(lines[18], "1");
    EXPECT_EQ(lines[19], "hall");
    EXPECT_NEAR(std::stod(lines[20]), sv.time, 1e-6);
    EXPECT_EQ(lines[21], "m");
    int blocks = 0;
    for (size_t i = 85; i < lines.size(); i++) blocks += lines[i] == "{";
    EXPECT_EQ(blocks, sv.num_edicts + 1);   // the globals, then every record
    EXPECT_NE(ReadFileText(path).find("\"brace } and 'quote'\""), std::string::npos);

    const int saved_edicts = sv.num_edicts;
    const double saved_time = std::stod(lines[20]);
    Frames(3);
    Me()->v.health = 50;
    output.clear();
    Cmd_RunLine("load slot1", 1);
    EXPECT_TRUE(Has("Loading game from " + path + "...\n")) << output;
    ASSERT_TRUE(sv.active) << output;
    EXPECT_EQ(sv.num_edicts, saved_edicts);
    EXPECT_NEAR(sv.time, saved_time, 1e-6);
    EXPECT_TRUE(sv.paused);
    EXPECT_EQ(svs.clients[0].spawn_parms[0], 7);
    EXPECT_EQ(pr_system->server_flags, 6);
    EXPECT_EQ(svs.serverflags, 6);   // what a restart of the loaded level starts from
    gamefix::FramesUntil(gamefix::Playing, 20);
    ASSERT_EQ(cls.signon, SIGNON_PLAYING) << output;
    EXPECT_FALSE(sv.paused);
    EXPECT_EQ(Me()->v.health, 100);
    EXPECT_STREQ(PR_GetString(Me()->v.message), "brace } and 'quote'");

    // A new game after the load spawns its player afresh.
    Cmd_RunLine("map hall", 1);
    gamefix::FramesUntil(gamefix::Playing, 20);
    EXPECT_FALSE(svs.loadgame);
    EXPECT_EQ(Me()->v.health, 100);
    EXPECT_EQ(Me()->v.message, 0);

    // Saving again replaces the file.
    Cmd_RunLine("save slot1.sav", 1);
    EXPECT_EQ(Lines(ReadFileText(path))[0], "5");

    // Saved again right after a load, before the client has caught up, the
    // description still names the level of the game and not the one before.
    StartGame("second");
    Cmd_RunLine("load slot1", 1);
    Cmd_RunLine("save quick", 1);
    std::vector<std::string> quick = Lines(ReadFileText(game + "/quick.sav"));
    ASSERT_GT(quick.size(), 1u) << output;
    EXPECT_EQ(quick[1], "Command_Hall__________kills:__0/__0____");
}

TEST_F(HostCmdTest, SaveRefusesWithoutWritingAFile) {
    output.clear();
    Cmd_RunLine("save early", 1);
    EXPECT_EQ(output, "Not playing a local game.\n");
    StartGame();
    struct {
        const char *line, *message;
    } cases[] = {
        {"save", "save <savename> : save a game\n"},
        {"save a b", "save <savename> : save a game\n"},
        {"save ../outside", "Relative pathnames are not allowed.\n"},
        {"save a..b", "Relative pathnames are not allowed.\n"},
        {"save sub/name", "not a plain file name"},
        {"save /tmp/abs", "not a plain file name"},
    };
    for (const auto &c : cases) {
        output.clear();
        Cmd_RunLine(c.line, 1);
        EXPECT_TRUE(Has(c.message)) << c.line << ": " << output;
        EXPECT_FALSE(Has("Saving game")) << c.line;
    }
    output.clear();
    Me()->v.health = 0;
    Cmd_RunLine("save dead", 1);
    EXPECT_EQ(output, "Can't savegame with a dead player\n");
    Me()->v.health = 100;
    cl.intermission = 1;
    output.clear();
    Cmd_RunLine("save late", 1);
    EXPECT_EQ(output, "Can't save in intermission.\n");
    cl.intermission = 0;
    maxclients = 2;
    output.clear();
    Cmd_RunLine("save many", 1);
    EXPECT_EQ(output, "Can't save multiplayer games.\n");
    maxclients = 1;
    output.clear();
    Cmd_RunLine("save remote", 0);   // not from a client
    EXPECT_EQ(output, "");
    // A save that cannot be put in place is reported and leaves what was there.
    ASSERT_TRUE(kit::MakeDirs(game + "/blocked.sav"));
    output.clear();
    Cmd_RunLine("save blocked", 1);
    EXPECT_TRUE(Has("Saving game to ")) << output;
    EXPECT_FALSE(Has("done.\n")) << output;
    EXPECT_TRUE(sv.active);
    for (const char *name : {"dead", "late", "many", "remote", "outside", "a..b"})
        EXPECT_FALSE(std::ifstream(game + "/" + name + ".sav").good()) << name;
}

// A limit on the file size makes the write of the new save fail after its
// first kilobyte, as a full disk would: the save there before is untouched,
// no temporary is left beside it, and the game goes on.
TEST_F(HostCmdTest, AWriteThatFailsPartWayLeavesThePreviousSave) {
    StartGame();
    Cmd_RunLine("save keep", 1);
    const std::string path = game + "/keep.sav", before = ReadFileText(path);
    ASSERT_GT(before.size(), 2048u);
    Me()->v.health = 77;

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1024;
    auto *old_handler = signal(SIGXFSZ, SIG_IGN);   // the write fails instead of ending the process
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    output.clear();
    Cmd_RunLine("save keep", 1);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    EXPECT_TRUE(Has("Saving game to " + path + "...\nCouldn't write " + path)) << output;
    EXPECT_FALSE(Has("done.\n")) << output;
    EXPECT_EQ(ReadFileText(path), before);
    std::vector<std::string> names;
    Sys_ListDirectory(game.c_str(), [](const char *name, void *ctx) {
        if (!strncmp(name, "keep", 4)) static_cast<std::vector<std::string> *>(ctx)->push_back(name);
    }, &names);
    EXPECT_EQ(names, std::vector<std::string>{"keep.sav"});

    Frames(2);
    ASSERT_TRUE(sv.active);
    EXPECT_EQ(cls.signon, SIGNON_PLAYING);
    output.clear();
    Cmd_RunLine("save keep", 1);
    EXPECT_TRUE(Has("done.\n")) << output;
    EXPECT_NE(ReadFileText(path).find("\"health\" \"77.000000\""), std::string::npos);
}

TEST_F(HostCmdTest, DamagedSavesAreServerErrorsAndTheProgramGoesOn) {
    StartGame();
    Cmd_RunLine("save good", 1);
    const std::string good = ReadFileText(game + "/good.sav");
    ASSERT_FALSE(good.empty());
    size_t globals = good.find("{\n");
    ASSERT_NE(globals, std::string::npos);

    output.clear();
    Cmd_RunLine("load", 1);
    EXPECT_EQ(output, "load <savename> : load a game\n");
    output.clear();
    Cmd_RunLine("load missing", 1);
    EXPECT_TRUE(Has("ERROR: couldn't open.\n"));
    // Only regular files: reading a pipe would wait for a writer for ever.
    // An empty file holds no save (and no text to scan).
    ASSERT_EQ(mkfifo((game + "/pipe.sav").c_str(), 0600), 0);
    ASSERT_TRUE(kit::MakeDirs(game + "/folder.sav"));
    ASSERT_TRUE(kit::WriteFile(game + "/empty.sav", {}));
    for (const char *line : {"load pipe", "load folder", "load empty"}) {
        output.clear();
        Cmd_RunLine(line, 1);
        EXPECT_TRUE(Has("ERROR: couldn't open.\n")) << line << ": " << output;
    }
    Cmd_RunLine("load ../good", 1);
    EXPECT_TRUE(Has("Relative pathnames are not allowed.\n"));

    // A save of another version is refused before the game is touched.
    ASSERT_TRUE(kit::WriteTextFile(game + "/old.sav", "4" + good.substr(1)));
    output.clear();
    Cmd_RunLine("load old", 1);
    EXPECT_TRUE(Has("Savegame is version 4, not 5\n")) << output;
    EXPECT_TRUE(sv.active);
    EXPECT_EQ(cls.signon, SIGNON_PLAYING);

    std::string unbraced = good;
    unbraced[globals] = 'x';
    std::string huge = good.substr(0, globals) + "{\n\"message\" \"" + std::string(40000, 'a') + "\"\n}\n";
    struct {
        const char *name;
        std::string text;
        const char *error;
    } cases[] = {
        {"unbraced", unbraced, "First token isn't a brace"},
        {"cut", good.substr(0, good.size() - 3), "EOF without closing brace"},
        {"header", good.substr(0, good.find("\n", good.find("\n") + 1) + 1), "ends before its entities"},
        {"huge", huge, "Loadgame buffer overflow"},
        {"openquote", good.substr(0, globals) + "{\n\"message\" \"}\n", "EOF without closing brace"},
        {"nodata", good.substr(0, globals) + "{\n\"message\" }\n", "closing brace without data"},
        {"empty", good.substr(0, globals), "no globals block"},
        {"badtime", [&] {
             std::vector<std::string> l = Lines(good);
             l[20] = std::string(400, '9');   // beyond any double
             std::string t;
             for (const auto &x : l) t += x + "\n";
             return t;
         }(), "server time is not a time"},
        {"hugetime", [&] {
             std::vector<std::string> l = Lines(good);
             l[20] = std::string(57, '9');   // a double, but infinite as the float a client is sent
             std::string t;
             for (const auto &x : l) t += x + "\n";
             return t;
         }(), "server time is not a time"},
        {"farentity", [&] {
             std::string t = good;
             t.replace(t.find("\"self\" \"1\""), 10, "\"self\" \"99999\"");
             return t;
         }(), "entity number outside the level"},
        {"nofunction", [&] {
             std::string t = good;
             t.insert(globals + 2, "\"main_function\" \"nosuch\"\n");
             return t;
         }(), "function the program does not have"},
        {"noplayer", good.substr(0, globals) + "{\n}\n{\n\"classname\" \"worldspawn\"\n}\n", "no record for the world and every player"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(kit::WriteTextFile(game + "/" + c.name + ".sav", c.text));
        std::string error = HostErrorOf([&] { Cmd_RunLine((std::string("load ") + c.name).c_str(), 1); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // The host starts a game again after the error.
        Cmd_RunLine("map hall", 1);
        ASSERT_TRUE(sv.active) << c.name;
        gamefix::FramesUntil(gamefix::Playing, 20);
        EXPECT_EQ(cls.signon, SIGNON_PLAYING) << c.name;
    }
}

// A save the loader accepts can still hold a value the game stops on (here a
// movement type the physics does not know): the level ends with a server
// error once the loaded game runs, without waiting on the local client's
// connection, and a new game starts.
TEST_F(HostCmdTest, ALoadedGameThatFailsWhileRunningEndsTheLevel) {
    StartGame();
    Cmd_RunLine("save good", 1);
    std::string text = ReadFileText(game + "/good.sav");
    size_t player = text.find("\"movetype\" \"3.000000\"");
    ASSERT_NE(player, std::string::npos);
    text.replace(player, 22, "\"movetype\" \"77.000000\"");
    ASSERT_TRUE(kit::WriteTextFile(game + "/badmove.sav", text));
    Cmd_RunLine("load badmove", 1);
    ASSERT_TRUE(sv.active) << output;
    for (int i = 0; i < 20 && sv.active; i++) Frames(1);   // the frame catches the error
    EXPECT_FALSE(sv.active);
    EXPECT_TRUE(Has("Host_Error: SV_Physics_client: bad movetype 77\n")) << output;
    StartGame();
}

TEST_F(HostCmdTest, ADedicatedServerPrintsSaveDamageAndLives) {
    StartGame();
    Cmd_RunLine("save good", 1);
    std::string good = ReadFileText(game + "/good.sav");
    std::string unbraced = good, far = good;
    unbraced[good.find("{\n")] = 'x';
    far.replace(far.find("\"self\" \"1\""), 10, "\"self\" \"99999\"");
    ASSERT_TRUE(kit::WriteTextFile(game + "/unbraced.sav", unbraced));
    ASSERT_TRUE(kit::WriteTextFile(game + "/far.sav", far));
    // Cut off within its light styles.
    ASSERT_TRUE(kit::WriteTextFile(game + "/header.sav", good.substr(0, good.find("\nm\n") + 3)));
    is_dedicated = true;
    output.clear();
    EXPECT_EQ(HostErrorOf([] { Cmd_RunLine("load unbraced", 1); }), "<no error>");
    EXPECT_TRUE(Has("Host_Error: First token isn't a brace\n")) << output;
    EXPECT_TRUE(sv.active);   // found before the running game was given up
    EXPECT_EQ(HostErrorOf([] { Cmd_RunLine("load header", 1); }), "<no error>");
    EXPECT_TRUE(Has("Host_Error: Loadgame: the save ends before its entities\n")) << output;
    EXPECT_TRUE(sv.active);
    // Found with the saved level's program: the level ends, and the next
    // frame starts the level the server was serving.
    EXPECT_NE(HostErrorOf([] { Cmd_RunLine("load far", 1); }).find("entity number outside the level"),
              std::string::npos);
    EXPECT_FALSE(sv.active);
    Frames(1);
    EXPECT_TRUE(sv.active) << output;
    EXPECT_STREQ(sv.name, "hall");
    is_dedicated = false;
}

TEST_F(HostCmdTest, ASaveWhoseStringsExceedTheLevelMemoryIsRefused) {
    StartGame();
    Cmd_RunLine("save good", 1);
    std::string text = ReadFileText(game + "/good.sav");
    // Strings are read up to the token size, so many short ones fill memory.
    std::string block = "{\n";
    for (int i = 0; i < 2200; i++) block += "\"message\" \"a\"\n";
    block += "}\n";
    const int blocks = Hunk_FreeSpace() / (2200 * 32) + 16;
    ASSERT_LT(blocks, 4000);
    for (int i = 0; i < blocks; i++) text += block;
    ASSERT_TRUE(kit::WriteTextFile(game + "/big.sav", text));
    std::string error = HostErrorOf([] { Cmd_RunLine("load big", 1); });
    EXPECT_NE(error.find("do not fit in memory"), std::string::npos) << error;
    Cmd_RunLine("map hall", 1);
    EXPECT_TRUE(sv.active);

    // So is one light style line longer than the level memory.
    std::vector<std::string> lines = Lines(ReadFileText(game + "/good.sav"));
    lines[21] = std::string(static_cast<size_t>(Hunk_FreeSpace()) + 4096, 'a');
    std::string styled;
    for (const std::string &l : lines) styled += l + "\n";
    ASSERT_TRUE(kit::WriteTextFile(game + "/style.sav", styled));
    error = HostErrorOf([] { Cmd_RunLine("load style", 1); });
    EXPECT_NE(error.find("do not fit in memory"), std::string::npos) << error;
    Cmd_RunLine("map hall", 1);
    EXPECT_TRUE(sv.active);
}

TEST_F(HostCmdTest, MapAndMenuConfigurationFiles) {
    output.clear();
    Cmd_RunLine("savemapcfg", 1);
    EXPECT_EQ(output, "No map loaded.\n");

    output.clear();
    Cmd_RunLine("savemenucfg", 1);
    EXPECT_EQ(output, game + "/.txt--\n\nSaved menu settings.\n");
    std::string menu = ReadFileText(game + "/.txt");
    EXPECT_EQ(menu.rfind("// Autogenerated\n\n menu_mode 1\n menu_clear\nmenu_0\t\"\"\nxmenu_0\t\"\"\nmenu_1\t", 0), 0u) << menu;
    EXPECT_NE(menu.find("xmenu_9\t\"\"\nmenu_items\t\"0\"\nmenu_select\t\"0\"\nmenu_image\t\"gfx/menu.tga\"\n"), std::string::npos);

    StartGame();
    Cvar_Set("sv_skyvalue", "1\"; quit");
    output.clear();
    Cmd_RunLine("savemapcfg", 1);
    std::string path = game + "/maps/cfgs/hall.cfg";
    EXPECT_EQ(output, path + "--\n\nSaved map settings.\n");
    std::string cfg = ReadFileText(path);
    EXPECT_EQ(cfg.substr(0, 17), "// Autogenerated\n");
    // A quote in a value cannot end it and start another command.
    EXPECT_NE(cfg.find("\nsv_skyvalue\t\t\"1'; quit\"\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("\nr_autobubbles  \""), std::string::npos) << cfg;
    std::vector<std::string> lines = Lines(cfg);
    ASSERT_EQ(lines.size(), 27u) << cfg;
    EXPECT_EQ(lines.back(), "exec  \"hall.user.cfg\"");
}

// The game directory may hold symbolic links (a mod unpacked from an archive):
// a file written on a name from the console, a server or the game goes nowhere
// outside it. A directory on the way that leads out is refused, with no
// directory made out there either; a link as the file itself is replaced by
// the new file, or refused where the file is written in place; a link that
// stays inside is followed.
TEST_F(HostCmdTest, WrittenFilesStayInsideTheGameDirectory) {
    std::string outside = dir + "/outside";
    ASSERT_TRUE(kit::MakeDirs(outside));
    ASSERT_TRUE(kit::MakeDirs(game + "/real"));
    ASSERT_TRUE(kit::MakeDirs(game + "/maps"));
    for (const char *name : {"s1.sav", "condump.txt", "d2.dem"}) ASSERT_TRUE(kit::WriteTextFile(outside + "/" + name, "keep"));
    ASSERT_EQ(symlink(outside.c_str(), (game + "/out").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (game + "/maps/cfgs").c_str()), 0);
    ASSERT_EQ(symlink((game + "/real").c_str(), (game + "/inside").c_str()), 0);
    for (const char *name : {"s1.sav", "condump.txt", "d2.dem"})
        ASSERT_EQ(symlink((outside + "/" + name).c_str(), (game + "/" + name).c_str()), 0);

    struct Case {
        const char *command;
        bool before_the_game;   // `record` starts before a connection
        const char *inside;     // the file written, or null when refused
    } cases[] = {
        {"record out/d1", true, nullptr},
        {"record out/deeper/d1", true, nullptr},
        {"record d2", true, nullptr},
        {"record inside/d3", true, "real/d3.dem"},
        {"savemapcfg", false, nullptr},
        {"save s1", false, "s1.sav"},
        {"condump", false, "condump.txt"},
    };
    for (const Case &c : cases) {
        if (c.before_the_game == sv.active) {
            if (cls.demorecording) Cmd_RunLine("stop", 1);
            c.before_the_game ? Cmd_RunLine("disconnect", 1) : StartGame();
        }
        output.clear();
        Cmd_RunLine(c.command, 1);
        if (c.inside) {
            struct stat st;
            ASSERT_EQ(lstat((game + "/" + c.inside).c_str(), &st), 0) << c.command << ": " << output;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.command;
        } else {
            EXPECT_TRUE(Has("symbolic link")) << c.command << ": " << output;
        }
    }
    if (cls.demorecording) Cmd_RunLine("stop", 1);

    // Outside, nothing new and nothing changed.
    std::vector<std::string> names;
    Sys_ListDirectory(outside.c_str(), [](const char *name, void *v) { static_cast<std::vector<std::string> *>(v)->push_back(name); },
                      &names);
    EXPECT_EQ(names, (std::vector<std::string>{"condump.txt", "d2.dem", "s1.sav"}));
    for (const std::string &name : names) EXPECT_EQ(ReadFileText(outside + "/" + name), "keep") << name;
}

} // namespace
