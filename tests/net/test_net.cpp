// The network layer over its loopback driver: the record pool, connect and
// accept, reliable delivery that waits for the reader, unreliable drops, the
// overflow that ends only the level, and the maxplayers and port commands.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "host/host.h"
#include "net/net.h"
#include "server/server.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs both ends of a loopback connection in one thread: a test connects, accepts, then sends on
// one record and reads at once from the other, with no waiting. The fixture builds the engine's
// state afresh for each test, with -nolan on the command line, and takes it down afterwards. Its
// console hook appends printed text to this string, so a test clears it just before the step whose
// message it compares. Several tests set engine globals by hand to reach a state and put them back
// at the end.
std::string output;

struct NetTest : ::testing::Test {
    FatalCatcher fatal;
    void SetUp() override {
        const int size = 16 << 20;
        // Allocated once and handed to Memory_Init again for each test. The size, 16 << 20, is a
        // multiple of the alignment, as aligned_alloc requires.
        static void *block = aligned_alloc(64, size);
        static const char *args[] = {"", "-nolan"};
        COM_SetArgs(2, args);
        Host_ResetState();
        Cvar_ResetList();
        Con_ResetState();
        Memory_Init(block, size);
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        is_dedicated = false;
        Host_InitVariables();
        memset(&sv, 0, sizeof sv);
        NET_Init();
        // Clearing and hooking come after NET_Init, so start-up messages never reach the text a
        // test compares.
        output.clear();
        con_output_hook = [](const char *text) { output += text; };
    }
    void TearDown() override {
        con_output_hook = nullptr;
        NET_Shutdown();
        NET_ResetState();
        memset(&sv, 0, sizeof sv);
        Host_ResetState();
    }
    // Passes on the net layer's result: 1 for sent, 0 for an unreliable message dropped for lack
    // of room, -1 for a closed connection.
    static int Send(qsocket *s, const std::string &text, bool reliable) {
        std::vector<uint8_t> data(text.begin(), text.end());
        sizebuf b{false, false, data.data(), static_cast<int>(data.size()), static_cast<int>(data.size())};
        return reliable ? NET_SendMessage(s, &b) : NET_SendUnreliableMessage(s, &b);
    }
    static std::string Received() {
        // Copies the text, because the next NET_GetMessage reuses net_message.
        return std::string(reinterpret_cast<char *>(net_message.data), static_cast<size_t>(net_message.cursize));
    }
};

TEST_F(NetTest, LoopbackConnectAcceptAndDelivery) {
    EXPECT_EQ(NET_Connect("LOCAL"), nullptr);   // only "local" exactly connects
    qsocket *client_end = NET_Connect("local");
    ASSERT_NE(client_end, nullptr);
    EXPECT_STREQ(client_end->address, "localhost");
    qsocket *server_end = NET_CheckNewConnections();
    ASSERT_NE(server_end, nullptr);
    EXPECT_STREQ(server_end->address, "LOCAL");
    // A waiting connection is handed out once; the second call finds none.
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);

    // A reliable message waits for the reader before the next may go.
    EXPECT_EQ(Send(client_end, "first", true), 1);
    EXPECT_FALSE(NET_CanSendMessage(client_end));
    // The block is on reliable messages only: this one queues behind "first" and is read after it.
    EXPECT_EQ(Send(client_end, "quick", false), 1);
    EXPECT_EQ(NET_GetMessage(server_end), 1);
    EXPECT_EQ(Received(), "first");
    EXPECT_TRUE(NET_CanSendMessage(client_end));
    EXPECT_EQ(NET_GetMessage(server_end), 2);
    EXPECT_EQ(Received(), "quick");
    EXPECT_EQ(NET_GetMessage(server_end), 0);

    // An unreliable message that does not fit is dropped; a reliable one is a
    // level error, never the end of the program.
    std::string big(MAX_MSGLEN - 8, 'x');
    // Leaves so little of the queue that not even four more bytes fit.
    EXPECT_EQ(Send(server_end, big, false), 1);
    EXPECT_EQ(Send(server_end, "more", false), 0);
    try {
        Send(server_end, "reliable", true);
        FAIL() << "no error";
    } catch (const HostAbort &e) {
        EXPECT_STREQ(e.what(), "Loop_SendMessage: overflow\n");
    }
    // The two sends that failed left the queue as it was: the large message comes out whole.
    EXPECT_EQ(NET_GetMessage(client_end), 2);
    EXPECT_EQ(static_cast<int>(Received().size()), MAX_MSGLEN - 8);

    // Connecting again reuses both records and empties their queues.
    EXPECT_EQ(Send(server_end, "stale", false), 1);
    EXPECT_EQ(NET_Connect("local"), client_end);
    EXPECT_EQ(NET_CheckNewConnections(), server_end);
    EXPECT_EQ(NET_GetMessage(client_end), 0);

    // Closing one end detaches the other.
    NET_Close(server_end);
    EXPECT_TRUE(server_end->disconnected);
    EXPECT_FALSE(NET_CanSendMessage(client_end));
    EXPECT_EQ(Send(client_end, "gone", false), -1);
    output.clear();
    EXPECT_EQ(NET_GetMessage(server_end), -1);
    EXPECT_EQ(output, "NET_GetMessage: disconnected socket\n");
    NET_Close(client_end);
}

TEST_F(NetTest, SendToAllReachesLocalClientsWithoutOverfilling) {
    qsocket *client_end = NET_Connect("local");
    qsocket *server_end = NET_CheckNewConnections();
    ASSERT_NE(server_end, nullptr);
    svs.clients[0].active = true;
    svs.clients[0].netconnection = server_end;
    EXPECT_EQ(Send(server_end, "x", false), 1);
    uint8_t byte = 2;
    sizebuf one{false, false, &byte, 1, 1};
    // Returns how many clients were not reached. The byte goes as a reliable message behind the
    // waiting "x", so the client reads kind 2 and then kind 1.
    EXPECT_EQ(NET_SendToAll(&one, 1.0), 0);
    EXPECT_EQ(NET_GetMessage(client_end), 2);
    EXPECT_EQ(NET_GetMessage(client_end), 1);
    EXPECT_EQ(Received(), "\x02");

    // A peer whose queue is full is counted as not reached, never overfilled.
    EXPECT_EQ(Send(server_end, std::string(MAX_MSGLEN - 4, 'y'), false), 1);
    EXPECT_EQ(NET_SendToAll(&one, 1.0), 1);
    // The slot is emptied before its record is closed, so no active client points at a closed
    // connection.
    svs.clients[0] = client{};
    NET_Close(server_end);
    NET_Close(client_end);
}

TEST_F(NetTest, PoolStopsAtTheClientSlotCount) {
    maxclients = 2;
    std::vector<qsocket *> taken;
    while (qsocket *s = NET_AllocSocket()) {
        taken.push_back(s);
        // NET_AllocSocket does not count for itself. Raising the number here is what makes it
        // return null at the third call, with maxclients at 2.
        net_activeconnections++;
    }
    EXPECT_EQ(taken.size(), 2u);
    net_activeconnections = 0;
    for (qsocket *s : taken) NET_FreeQSocket(s);
    // The loop above has already freed this record, and freeing it twice is a fatal error.
    EXPECT_THROW(NET_FreeQSocket(taken[0]), FatalError);   // not active any more
}

TEST_F(NetTest, MaxplayersAndPortCommands) {
    struct Case {
        const char *line;
        int maxclients;
        const char *printed;
    } cases[] = {
        {"maxplayers 0", 1, ""},
        {"maxplayers 99", 8, "\"maxplayers\" set to \"8\"\n"},
        {"maxplayers 4", 4, ""},
        {"maxplayers", 4, "\"maxplayers\" is \"4\"\n"},
    };
    // The cases share state and must run in this order: the bare command prints the 4 set just
    // before it. Out-of-range values are clamped, 0 to 1 and 99 to 8, and only the upper clamp
    // prints a message.
    for (const Case &c : cases) {
        output.clear();
        Cmd_RunLine(c.line, 1);
        EXPECT_EQ(maxclients, c.maxclients) << c.line;
        EXPECT_EQ(output, c.printed) << c.line;
    }
    EXPECT_EQ(deathmatch.value, 1);
    // Stands for a running server without starting a level; it is cleared again below so that
    // TearDown does not find one active.
    sv.active = true;
    output.clear();
    Cmd_RunLine("maxplayers 2", 1);
    EXPECT_EQ(output, "maxplayers can not be changed while a server is running.\n");
    sv.active = false;

    output.clear();
    Cmd_RunLine("port 70000", 1);
    EXPECT_EQ(output, "Bad value, must be between 1 and 65534\n");
    Cmd_RunLine("port 27001", 1);
    EXPECT_EQ(net_hostport, 27001);
    output.clear();
    Cmd_RunLine("port", 1);
    EXPECT_EQ(output, "\"port\" is \"27001\"\n");
}

}  // namespace
