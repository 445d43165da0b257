// The multiplayer screens over the in-memory LAN driver of the network tests:
// the join-game list filled by the datagram search from replies we inject,
// one of them with text that tries to add commands, the connect from the list
// and the way back after a refusal, the address typed on the LAN screen, an
// empty search, the settings of a new game with the extra maps, and the serial
// and modem set-up that keeps its settings for a serial driver.
#include "menu_fixture.h"

#include "net/test_dgram_lan.h"
#include "net/net.h"
#include "net/net_dgrm.h"
#include "ui/menu_local.h"

#include <cstring>

namespace {

using gamefix::Output;

const uint8_t kServerA[4] = {10, 0, 0, 7};
const uint8_t kServerB[4] = {10, 0, 0, 8};

// Where the last connect request went, and what the pretend server answers.
net_address connect_to;
int connect_requests;
void RefuseConnects() {
    while (!memlan::outside.empty()) {
        memlan::Packet p = memlan::outside.front();
        net_address to = memlan::outsideTo.front();
        memlan::outside.pop_front();
        memlan::outsideTo.pop_front();
        if (p.bytes.size() < 5 || p.bytes[4] != CCREQ_CONNECT) continue;
        connect_to = to;
        connect_requests++;
        std::vector<uint8_t> reason;
        memlan::Str(reason, "Server is full.\n");
        auto reply = memlan::Control(CCREP_REJECT, reason);
        memlan::Deliver(memlan::lastOpened, to, reply.data(), static_cast<int>(reply.size()));
    }
}

struct MenuNetTest : menutest::MenuTest {
    std::vector<const char *> BootArgs() override { return {}; }
    void SetUp() override {
        memlan::Install();
        Sys_InitTimer();   // the search and the connect keep time by the system clock
        connect_requests = 0;
        MenuTest::SetUp();
        ASSERT_TRUE(net_landrivers[0].initialized);
        dgrm_connect_wait_hook = RefuseConnects;
    }
    void TearDown() override {
        dgrm_connect_wait_hook = nullptr;
        MenuTest::TearDown();
        memlan::Restore();
    }

    static void Reply(const uint8_t host[4], const char *claimed, const char *name, const char *map, int users,
                      int max) {
        auto packet = memlan::ServerInfoReply(claimed, name, map, users, max, NET_PROTOCOL_VERSION);
        net_address from = memlan::Addr(host, DEFAULT_NET_PORT);
        memlan::Deliver(net_landrivers[0].controlSock, from, packet.data(), static_cast<int>(packet.size()));
    }

    // Frames until the search (which keeps its own clock) is over and the menu moved on.
    static bool SearchUntil(menu_state state) {
        for (int i = 0; i < 500; i++) {
            Frames(1);
            if (!slistInProgress && InMenu(state)) return true;
            Sys_SleepMilliseconds(10);
        }
        return false;
    }

    void OpenLan(bool new_game) {
        Cmd_RunLine("menu_multiplayer", 1);
        m_cursors[m_multiplayer] = new_game ? 1 : 0;
        Press(K_ENTER);
        ASSERT_TRUE(InMenu(m_net));
        // IPX has no driver here, so the choice sits on TCP/IP.
        EXPECT_EQ(M_Cursor(m_net), 3);
        Press(K_UPARROW);
        EXPECT_EQ(M_Cursor(m_net), 3) << "unavailable transports are passed over";
        Press(K_ENTER);
        ASSERT_TRUE(InMenu(m_lanconfig));
    }
};

TEST_F(MenuNetTest, JoinListShowsRepliesAsTextAndConnectsToTheirSource) {
    OpenLan(false);
    Press(K_UPARROW);   // from the join field to the search
    ASSERT_EQ(M_Cursor(m_lanconfig), 1);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_search));
    ASSERT_TRUE(slistInProgress);
    // One reply claims another address and puts command text in its names.
    Reply(kServerA, "10.6.6.6:26000\";set pwned 1;\"", "\";set pwned 1", "x\";set pwned 2", 1, 8);
    Reply(kServerB, "10.0.0.8:26000", "alpha", "start", 0, 0);
    ASSERT_TRUE(SearchUntil(m_slist)) << Output();
    ASSERT_EQ(hostCacheCount, 2);

    // Sorted by name once it is drawn: '"' comes before 'a'.
    Frames(1);
    EXPECT_STREQ(M_ServerListLine(0), "\";set pwned 1   x\";set pwned 2   1/ 8");
    EXPECT_STREQ(M_ServerListLine(1), "alpha           start          ");
    EXPECT_EQ(M_ServerListLine(2), nullptr);

    Press(K_DOWNARROW, 2);   // wraps back to the first
    Press(K_ENTER);
    EXPECT_EQ(key_dest, key_game);
    Frames(3);
    // The request went to the address the reply came from, and the refusal
    // brought the player back to the list with its reason.
    ASSERT_EQ(connect_requests, 1) << Output();
    EXPECT_EQ(memcmp(connect_to.data + 4, kServerA, 4), 0);
    EXPECT_EQ(memlan::PortOf(&connect_to), DEFAULT_NET_PORT);
    EXPECT_TRUE(InMenu(m_slist));
    EXPECT_STREQ(m_return_reason, "Server is full.\n");
    EXPECT_EQ(Cvar_Find("pwned"), nullptr) << "no text from a reply ran as a command";
    EXPECT_EQ(cls.state, ca_disconnected);

    // Space searches again; with nobody answering it says so and, 3 s later,
    // goes back to the LAN screen.
    Press(K_SPACE);
    ASSERT_TRUE(InMenu(m_search));
    ASSERT_TRUE(SearchUntil(m_search));
    EXPECT_EQ(hostCacheCount, 0);
    Frames(30);
    EXPECT_TRUE(InMenu(m_search));
    Frames(40);
    EXPECT_TRUE(InMenu(m_lanconfig));
}

TEST_F(MenuNetTest, TypedAddressIsQuotedAndAFailedConnectComesBackToTheLanScreen) {
    OpenLan(false);
    ASSERT_EQ(M_Cursor(m_lanconfig), 2);   // the join field
    Type("10.0.0.9\"; ;");                // quotes, semicolons and blanks are not taken
    Press(K_ENTER);
    EXPECT_EQ(key_dest, key_game);
    Frames(3);
    ASSERT_EQ(connect_requests, 1) << Output();
    const uint8_t typed[4] = {10, 0, 0, 9};
    EXPECT_EQ(memcmp(connect_to.data + 4, typed, 4), 0);
    EXPECT_EQ(memlan::PortOf(&connect_to), DEFAULT_NET_PORT);
    EXPECT_TRUE(InMenu(m_lanconfig));
    EXPECT_STREQ(m_return_reason, "Server is full.\n");

    // The port field takes digits; a port out of range is put back.
    Press(K_UPARROW, 2);
    ASSERT_EQ(M_Cursor(m_lanconfig), 0);
    Press(K_BACKSPACE, 5);
    Type("9x9999");
    Press(K_DOWNARROW);   // 99999 is no port
    Press(K_UPARROW);
    Press(K_BACKSPACE, 5);
    Type("27001");
    Press(K_DOWNARROW);
    Press(K_ENTER);       // the search applies the port first
    Run();
    EXPECT_EQ(net_hostport, 27001);
}

TEST_F(MenuNetTest, NewGameSettingsStartTheChosenLevel) {
    // Two more map names as a directory could hold them; neither can stand on
    // a command line, so the extra maps offer only "start".
    Str_Copy(host_map_names[host_map_count++], "bad;name", MAP_NAME_SIZE);
    Str_Copy(host_map_names[host_map_count++], "with space", MAP_NAME_SIZE);
    OpenLan(true);
    ASSERT_EQ(M_Cursor(m_lanconfig), 1);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_gameoptions));

    const struct {
        int row, key, times;
        const char *var;
        float want;
    } steps[] = {
        {3, K_RIGHTARROW, 3, "teamplay", 0},   // 0..2 wraps
        {3, K_LEFTARROW, 1, "teamplay", 2},
        {4, K_LEFTARROW, 2, "skill", 3},       // 1, 0, then round to 3
        {5, K_RIGHTARROW, 1, "fraglimit", 10},
        {5, K_LEFTARROW, 2, "fraglimit", 100},
        {6, K_LEFTARROW, 1, "timelimit", 60},
        {2, K_ENTER, 1, "coop", 1},
        {2, K_RIGHTARROW, 1, "coop", 0},
    };
    for (const auto &s : steps) {
        m_cursors[m_gameoptions] = s.row;
        Press(s.key, s.times);
        EXPECT_EQ(Cvar_GetNumber(s.var), s.want) << "row " << s.row;
    }
    // A value far outside its range, as a script may set it, goes round too.
    Cvar_Set("fraglimit", "99999999999");
    Frames(1);
    m_cursors[m_gameoptions] = 5;
    Press(K_RIGHTARROW);
    EXPECT_EQ(Cvar_GetNumber("fraglimit"), 0);

    mission_mirel = true;   // the first mission pack has seven team modes
    m_cursors[m_gameoptions] = 3;
    Cvar_Set("teamplay", "5");
    Press(K_RIGHTARROW);
    EXPECT_EQ(Cvar_GetNumber("teamplay"), 6);
    Press(K_RIGHTARROW);
    EXPECT_EQ(Cvar_GetNumber("teamplay"), 0);
    mission_mirel = false;

    // Players: 2 up to the client limit; going past it shows the notice.
    m_cursors[m_gameoptions] = 1;
    Press(K_LEFTARROW, 20);
    Press(K_RIGHTARROW, 2);
    Frames(1);
    m_cursors[m_gameoptions] = 7;
    Press(K_LEFTARROW);   // the last episode: the extra maps
    m_cursors[m_gameoptions] = 8;
    Press(K_RIGHTARROW);  // one level only: stays on it
    m_cursors[m_gameoptions] = 0;
    Press(K_ENTER);
    EXPECT_EQ(key_dest, key_game);
    ASSERT_TRUE(gamefix::FramesUntil(gamefix::Playing, 60, 0.05f)) << Output();
    EXPECT_STREQ(sv.name, "start");
    EXPECT_EQ(maxclients, 4);
    EXPECT_EQ(Cvar_GetNumber("deathmatch"), 1);
    EXPECT_TRUE(net_listening);
}

TEST_F(MenuNetTest, SerialAndModemSetUpKeepTheirSettings) {
    Cmd_RunLine("menu_multiplayer", 1);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_net));
    EXPECT_NE(M_Cursor(m_net), 0) << "no serial driver: modem and direct connect are passed over";
    EXPECT_NE(M_Cursor(m_net), 1);

    M_Menu_SerialConfig(true);
    ASSERT_TRUE(InMenu(m_serialconfig));
    m_cursors[m_serialconfig] = 0;
    Press(K_RIGHTARROW);       // COM2, whose interrupt is 3
    Press(K_DOWNARROW, 2);
    Press(K_LEFTARROW);        // 38400 baud
    Press(K_DOWNARROW);
    Press(K_ENTER);            // modem set-up
    ASSERT_TRUE(InMenu(m_modemconfig));
    Press(K_RIGHTARROW);       // pulse dialling
    Press(K_DOWNARROW);
    Press(K_BACKSPACE, 10);
    Type("AT\"Z0");
    Press(K_DOWNARROW, 3);
    Press(K_ENTER);
    ASSERT_TRUE(InMenu(m_serialconfig));
    EXPECT_STREQ(Cvar_GetString("_config_modem_dialtype"), "P");
    EXPECT_STREQ(Cvar_GetString("_config_modem_clear"), "ATZ0");

    Press(K_DOWNARROW);
    Type("5551234");
    Press(K_DOWNARROW);
    Output().clear();
    Press(K_ENTER);
    EXPECT_TRUE(InMenu(m_net));
    EXPECT_STREQ(Cvar_GetString("_config_com_port"), "0x2f8");
    EXPECT_EQ(Cvar_GetNumber("_config_com_irq"), 3);
    EXPECT_EQ(Cvar_GetNumber("_config_com_baud"), 38400);
    EXPECT_EQ(Cvar_GetNumber("_config_com_modem"), 1);
    EXPECT_NE(Output().find("No serial driver"), std::string::npos) << Output();
}

} // namespace
