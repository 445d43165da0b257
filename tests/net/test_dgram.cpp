// The datagram protocol over an in-memory LAN driver: connect requests and
// their answers, a client and a server end exchanging messages, receiver and
// sender sequencing, refused oversize data, malformed packets, the server
// browser's host cache, the queries and the address text tables.
#include "test_dgram_fixture.h"
#include "test_dgram_lan.h"

#include <climits>
#include <string>
#include <vector>

using namespace dgramtest;

namespace {

// A machine other than the pretend host, which is 10.0.0.1. Packets the engine sends to it are
// kept in memlan::outside, where the tests pick them up.
const uint8_t kPeer[4] = {10, 0, 0, 2};

// No terminator is added: the packet length alone ends a message.
std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The body is the game name with its closing zero and then one version byte, sent under request
// code 0x01. Changing either argument gives a request that the server must turn down or ignore.
std::vector<uint8_t> ConnectRequest(const char *game, int version) {
    std::vector<uint8_t> p;
    memlan::Str(p, game);
    p.push_back(static_cast<uint8_t>(version));
    return memlan::Control(0x01, p);
}

struct MemDgramTest : ::testing::Test {
    FatalCatcher fatal;
    void SetUp() override {
        // The in-memory driver must be in place before the engine starts, since starting is what
        // opens its sockets. The listen option makes it open the accept socket as well.
        memlan::Install();
        StartEngine({"-listen"});
        ASSERT_TRUE(net_landrivers[0].initialized);
        ASSERT_NE(memlan::acceptSocket, -1);
    }
    // The engine stops first, while the driver it still has sockets open on is in place.
    void TearDown() override {
        StopEngine();
        memlan::Restore();
    }
    // The source port stands for a separate client program on the peer, so giving another one
    // makes another client on the same machine.
    static void ToAccept(const std::vector<uint8_t> &p, int port = 5000) {
        memlan::Deliver(memlan::acceptSocket, memlan::Addr(kPeer, port), p.data(), static_cast<int>(p.size()));
    }
    // For an established connection, which has a socket of its own; the accept socket takes
    // requests and queries.
    static void ToSocket(int socket, const std::vector<uint8_t> &p, int port = 5000) {
        memlan::Deliver(socket, memlan::Addr(kPeer, port), p.data(), static_cast<int>(p.size()));
    }
    // The next packet the engine sent to a peer outside the pretend host.
    static std::vector<uint8_t> Outgoing() {
        // No packet gives an empty vector, so comparing with an empty answer means that the engine
        // stayed silent.
        if (memlan::outside.empty()) return {};
        std::vector<uint8_t> v = memlan::outside.front().bytes;
        memlan::outside.pop_front();
        // Packets and their destinations sit in two queues that must be popped together to stay in
        // step.
        memlan::outsideTo.pop_front();
        return v;
    }
    // The accept reply is thrown away, so the next Outgoing gives what the test itself caused. The
    // result may be null, and net_activeconnections is left for the caller to raise.
    static qsocket *Accept(int port = 5000) {
        ToAccept(ConnectRequest("ZARNO", 3), port);
        qsocket *s = NET_CheckNewConnections();
        Outgoing();
        return s;
    }
};

std::vector<uint8_t> Reject(const char *reason) {
    std::vector<uint8_t> p;
    memlan::Str(p, reason);
    return memlan::Control(0x82, p);
}

TEST_F(MemDgramTest, ConnectRequestsAndTheirAnswers) {
    qsocket *s = NET_CheckNewConnections();
    EXPECT_EQ(s, nullptr);

    ToAccept(ConnectRequest("ZARNO", 3));
    s = NET_CheckNewConnections();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->driver, 1);
    EXPECT_STREQ(s->address, "10.0.0.2:5000");
    // The client is told to go on at the port of the connection's own new socket, not at the one
    // it first wrote to.
    int port = memlan::sockets[s->socket].port;
    // The port travels as four bytes, lowest first: 26001, which is 0x6591, becomes 0x91, 0x65, 0,
    // 0. The leading 0x81 is skipped below, because Control adds the code itself.
    std::vector<uint8_t> accept = {0x81, static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8), 0, 0};
    EXPECT_EQ(Outgoing(), memlan::Control(0x81, {accept.begin() + 1, accept.end()}));

    // The same request again within two seconds: the same port, no new record.
    ToAccept(ConnectRequest("ZARNO", 3));
    // Null although an answer goes out: the client may have missed the first reply, but the caller
    // must not be handed a second connection for it.
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);
    EXPECT_EQ(Outgoing(), memlan::Control(0x81, {accept.begin() + 1, accept.end()}));
    int active = 0;
    for (qsocket *a = net_activeSockets; a; a = a->next) active++;
    EXPECT_EQ(active, 1);

    // The first four bytes are one word with the highest byte first, flags on top and the length
    // below. Changing p[3] therefore falsifies the length by one, and p[1] = 1 adds the data flag
    // 0x00010000. An empty answer means that the packet is ignored without a word.
    struct Case {
        const char *what;
        std::vector<uint8_t> packet;
        std::vector<uint8_t> answer;
    } cases[] = {
        {"other version", ConnectRequest("ZARNO", 2), Reject("Incompatible version.\n")},
        {"other game", ConnectRequest("OTHER", 3), {}},
        {"no version byte", memlan::Control(0x01, {'Z', 'A', 'R', 'N', 'O', 0}), Reject("Incompatible version.\n")},
        {"short", {0x80, 0, 0}, {}},
        {"length too big", [] { auto p = ConnectRequest("ZARNO", 3); p[3]++; return p; }(), {}},
        {"length too small", [] { auto p = ConnectRequest("ZARNO", 3); p[3]--; return p; }(), {}},
        {"data flag too", [] { auto p = ConnectRequest("ZARNO", 3); p[1] = 1; return p; }(), {}},
        {"unknown code", memlan::Control(0x7f, {}), {}},
        {"empty", {}, {}},
    };
    for (const Case &c : cases) {
        // Another source port than the connection above, so none of these can be taken for a
        // repeat of its request.
        ToAccept(c.packet, 6000);
        EXPECT_EQ(NET_CheckNewConnections(), nullptr) << c.what;
        EXPECT_EQ(Outgoing(), c.answer) << c.what;
    }
}

TEST_F(MemDgramTest, AFullServerRejectsAndTheFloodStopsAtThePool) {
    Cvar_Set("net_maxperaddress", "0");   // the pool alone limits one address
    int accepted = 0;
    for (int port = 7000; port < 7100; port++) {
        ToAccept(ConnectRequest("ZARNO", 3), port);
        if (qsocket *s = NET_CheckNewConnections()) {
            accepted++;
            // Taking a connection does not raise this count by itself. Left alone, the server
            // would never look full.
            net_activeconnections++;   // the server puts it in a client slot
            (void)s;
        }
    }
    EXPECT_EQ(accepted, maxclients);
    int rejects = 0;
    std::vector<uint8_t> full = Reject("Server is full.\n");
    // The queue also holds the acceptances, which differ from the refusal and so are not counted.
    while (!memlan::outside.empty())
        if (Outgoing() == full) rejects++;
    // Each of the hundred requests is answered one way or the other, so what was not accepted must
    // have been refused.
    EXPECT_EQ(rejects, 100 - maxclients);
}

// Connections per address: the source port does not make another host, the
// limit follows the setting, and a closed connection makes room again.
TEST_F(MemDgramTest, OneAddressHoldsAtMostTheLimit) {
    const uint8_t other[4] = {10, 0, 0, 3};
    std::vector<uint8_t> too_many = Reject("Too many connections from you.\n");
    std::vector<qsocket *> mine;
    // Four ports of one machine: 7000 and 7001 reach the limit of two, 7002 and 7003 are turned
    // away.
    for (int port = 7000; port < 7004; port++) {
        ToAccept(ConnectRequest("ZARNO", 3), port);
        qsocket *s = NET_CheckNewConnections();
        std::vector<uint8_t> answer = Outgoing();
        if (port < 7002) {
            ASSERT_NE(s, nullptr) << port;
            // The code follows the four-byte word at the front, so it is byte 4.
            EXPECT_EQ(answer[4], 0x81) << port;
            net_activeconnections++;
            mine.push_back(s);
        } else {
            EXPECT_EQ(s, nullptr) << port;
            EXPECT_EQ(answer, too_many) << port;
        }
    }
    // One line for the admin, not one per refused request.
    EXPECT_NE(output.find("Refused a connection from 10.0.0.2:7002: it holds 2 already (net_maxperaddress)\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("10.0.0.2:7003"), std::string::npos) << output;

    // Another host is not counted with the first.
    memlan::Deliver(memlan::acceptSocket, memlan::Addr(other, 7000), ConnectRequest("ZARNO", 3).data(),
                    static_cast<int>(ConnectRequest("ZARNO", 3).size()));
    qsocket *s = NET_CheckNewConnections();
    // The pool still has room at this point, so an acceptance shows that the limit is kept per
    // address and not overall.
    ASSERT_NE(s, nullptr);
    Outgoing();
    net_activeconnections++;

    NET_Close(mine[0]);
    // Closing leaves this count alone just as accepting does, so the test keeps it in step by
    // hand: three in use, two after this close, three again after the next accept.
    net_activeconnections--;
    EXPECT_NE(Accept(7010), nullptr);
    net_activeconnections++;

    // The first address holds two once more, from ports 7001 and 7010, so a limit of three lets in
    // exactly one more.
    Cvar_Set("net_maxperaddress", "3");
    EXPECT_NE(Accept(7011), nullptr);
    net_activeconnections++;
    // The pool (four slots) is full now: that answer stays "Server is full.".
    Cvar_Set("net_maxperaddress", "0");
    ToAccept(ConnectRequest("ZARNO", 3), 7012);
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);
    EXPECT_EQ(Outgoing(), Reject("Server is full.\n"));
}

TEST_F(MemDgramTest, NoSocketForTheClientFreesTheRecord) {
    std::vector<int> taken;
    // Opens sockets until the driver has none left, so the server finds a free record but no
    // socket to go with it.
    for (int s; (s = memlan::OpenSocket(0)) != -1;) taken.push_back(s);
    ToAccept(ConnectRequest("ZARNO", 3));
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);
    // The record taken for the request has to go back, or each failed attempt would use up a place
    // in the pool.
    EXPECT_EQ(net_activeSockets, nullptr);
    EXPECT_TRUE(Outgoing().empty());
    for (int s : taken) memlan::CloseSocket(s);
    // With the sockets returned the same request succeeds, so the failure left nothing behind that
    // blocks it.
    EXPECT_NE(Accept(), nullptr);
}

TEST_F(MemDgramTest, ClientAndServerEndsExchangeMessages) {
    // Static because the hook captures nothing, and cleared by hand because a static keeps its
    // value if the test is run again.
    static qsocket *server_end;
    server_end = nullptr;
    // Datagram_Connect does not return until it has an answer or gives up. The hook runs during
    // that wait and gives the server end, in the same thread, its chance to reply. After the first
    // success it leaves the server alone.
    dgrm_connect_wait_hook = [] {
        if (!server_end) server_end = Datagram_CheckNewConnections();
    };
    // The driver function is called directly, so the test has to select the datagram driver
    // itself.
    net_driverlevel = 1;
    qsocket *client_end = Datagram_Connect("10.0.0.1:26000");
    ASSERT_NE(client_end, nullptr);
    ASSERT_NE(server_end, nullptr);
    EXPECT_NE(output.find("trying...\nConnection accepted\n"), std::string::npos);
    // The client has turned from the accept port to the one named in the reply.
    EXPECT_EQ(memlan::PortOf(&client_end->addr), memlan::sockets[server_end->socket].port);

    // Reliable messages one after the other, each acknowledged before the next.
    for (int i = 0; i < 5; i++) {
        std::string text = "reliable " + std::to_string(i);
        ASSERT_TRUE(NET_CanSendMessage(client_end));
        ASSERT_EQ(Send(client_end, text, true), 1);
        // One reliable message may be under way at a time, so the sender is held back until the
        // other end has read this one.
        EXPECT_FALSE(NET_CanSendMessage(client_end));
        ASSERT_EQ(NET_GetMessage(server_end), 1);
        EXPECT_EQ(Received(), text);
        // An acknowledgement is no message, hence the 0, but it is handled inside this call. A
        // sender that never reads would stay blocked.
        EXPECT_EQ(NET_GetMessage(client_end), 0);   // takes the acknowledgement
        EXPECT_TRUE(NET_CanSendMessage(client_end));
    }
    // Unreliable both ways; a full-size reliable message in one packet.
    EXPECT_EQ(Send(server_end, "update", false), 1);
    // The result tells the kinds apart: 1 for a reliable message, 2 for an unreliable one.
    EXPECT_EQ(NET_GetMessage(client_end), 2);
    EXPECT_EQ(Received(), "update");
    // Exactly the largest length allowed; one byte more is refused below.
    std::string big(MAX_MSGLEN, 'b');
    EXPECT_EQ(Send(server_end, big, true), 1);
    EXPECT_EQ(NET_GetMessage(client_end), 1);
    EXPECT_EQ(Received(), big);

    // Too long for the send buffer: refused, nothing overflows.
    std::string huge(MAX_MSGLEN + 1, 'h');
    // The two kinds fail differently: an oversize reliable message is an error, -1, while an
    // unreliable one is just not sent, 0.
    EXPECT_EQ(Send(server_end, huge, true), -1);
    EXPECT_EQ(Send(server_end, huge, false), 0);
}

TEST_F(MemDgramTest, RejectedConnectKeepsTheReason) {
    // The client's own record fits; the server end, answering from the hook,
    // sees every slot taken.
    maxclients = 2;
    dgrm_connect_wait_hook = [] {
        int saved = net_activeconnections;
        // Both ends share this one counter, so it is raised just around the server's turn and put
        // back before the client goes on.
        net_activeconnections = maxclients;
        Datagram_CheckNewConnections();
        net_activeconnections = saved;
    };
    net_driverlevel = 1;
    EXPECT_EQ(Datagram_Connect("10.0.0.1:26000"), nullptr);
    // The server's text is kept apart from the console output, so it can still be shown after the
    // attempt has ended.
    EXPECT_STREQ(m_return_reason, "Server is full.\n");
    EXPECT_NE(output.find("trying...\nServer is full.\n"), std::string::npos);
    EXPECT_EQ(net_activeSockets, nullptr);   // the client's record went back
    EXPECT_EQ(Datagram_Connect("no address"), nullptr);
}

// Starts each test with one accepted connection from port 5000. It is new, so both directions
// begin at sequence number 0.
struct Receiver : MemDgramTest {
    qsocket *conn = nullptr;
    void SetUp() override {
        MemDgramTest::SetUp();
        conn = Accept();
        ASSERT_NE(conn, nullptr);
    }
    // The port can be changed to pretend that somebody else writes to the connection's socket.
    void Feed(const std::vector<uint8_t> &p, int port = 5000) { ToSocket(conn->socket, p, port); }
};

TEST_F(Receiver, ReliableDataIsAcknowledgedAndDeliveredOnce) {
    // The flags fill the upper half of the first header word, and the packet length goes in the
    // lower. A second word carries the sequence number.
    const uint32_t DATA = 0x00010000, EOM = 0x00080000, ACK = 0x00020000;
    Feed(memlan::DataPacket(DATA | EOM, 0, Bytes("one")));
    EXPECT_EQ(NET_GetMessage(conn), 1);
    EXPECT_EQ(Received(), "one");
    // The acknowledgement repeats the number of the packet it confirms and has no data.
    EXPECT_EQ(Outgoing(), memlan::DataPacket(ACK, 0, {}));

    // A repeat (its acknowledgement was lost) is acknowledged again, not delivered.
    Feed(memlan::DataPacket(DATA | EOM, 0, Bytes("one")));
    // Staying silent here would make the other side repeat the packet for ever, while delivering
    // it would hand the message out twice.
    EXPECT_EQ(NET_GetMessage(conn), 0);
    EXPECT_EQ(Outgoing(), memlan::DataPacket(ACK, 0, {}));
    EXPECT_EQ(receivedDuplicateCount, 1);

    // Fragments without the end flag are gathered until the one with it.
    Feed(memlan::DataPacket(DATA, 1, Bytes("two ")));
    Feed(memlan::DataPacket(DATA, 2, Bytes("three ")));
    Feed(memlan::DataPacket(DATA | EOM, 3, Bytes("four")));
    // One call works through all three waiting packets and returns when the end flag completes the
    // message.
    EXPECT_EQ(NET_GetMessage(conn), 1);
    EXPECT_EQ(Received(), "two three four");
    // Each fragment is confirmed on its own, as the sender waits for that before it sends the
    // next.
    for (uint32_t seq = 1; seq <= 3; seq++) EXPECT_EQ(Outgoing(), memlan::DataPacket(ACK, seq, {}));
}

// The limit of 8192 holds for a single packet and for the sum of fragments: 8000 + 192 fits
// exactly, 8000 + 193 is one too many, and 6000 + 6000 is over before any end flag arrives.
TEST_F(Receiver, OversizeDataEndsTheConnection) {
    const uint32_t DATA = 0x00010000, EOM = 0x00080000, UNREL = 0x00100000;
    struct Case {
        const char *what;
        std::vector<std::vector<uint8_t>> packets;
        int result;
    } cases[] = {
        {"unreliable of 8192", {memlan::DataPacket(UNREL, 0, std::vector<uint8_t>(MAX_MSGLEN, 1))}, 2},
        {"unreliable of 8193", {memlan::DataPacket(UNREL, 0, std::vector<uint8_t>(MAX_MSGLEN + 1, 1))}, -1},
        {"reliable of 8193", {memlan::DataPacket(DATA | EOM, 0, std::vector<uint8_t>(MAX_MSGLEN + 1, 1))}, -1},
        {"fragments overfilling",
         {memlan::DataPacket(DATA, 0, std::vector<uint8_t>(6000, 1)),
          memlan::DataPacket(DATA, 1, std::vector<uint8_t>(6000, 1))},
         -1},
        {"fragments ending past the buffer",
         {memlan::DataPacket(DATA, 0, std::vector<uint8_t>(8000, 1)),
          memlan::DataPacket(DATA | EOM, 1, std::vector<uint8_t>(193, 1))},
         -1},
        {"fragments filling it exactly",
         {memlan::DataPacket(DATA, 0, std::vector<uint8_t>(8000, 1)),
          memlan::DataPacket(DATA | EOM, 1, std::vector<uint8_t>(192, 1))},
         1},
    };
    for (const Case &c : cases) {
        // The first case uses the connection from SetUp. Later ones connect from 5000 plus their
        // index, so a request is never taken for a repeat of an earlier one.
        if (!conn || conn->disconnected) conn = Accept(static_cast<int>(5000 + (&c - cases)));
        ASSERT_NE(conn, nullptr) << c.what;
        int port = memlan::PortOf(&conn->addr);
        // All packets are queued before the first read, so a single NET_GetMessage meets the whole
        // sequence.
        for (const auto &p : c.packets) Feed(p, port);
        int r = NET_GetMessage(conn);
        EXPECT_EQ(r, c.result) << c.what;
        if (r == 1 || r == 2) { EXPECT_EQ(net_message.cursize, MAX_MSGLEN) << c.what; }
        // Checked after a refusal too: the gathered length must not have grown past the buffer. It
        // is read before the close, while the record is still this connection's own.
        EXPECT_LE(conn->receiveMessageLength, MAX_MSGLEN) << c.what;
        NET_Close(conn);
        // The record has gone back to the pool, so the pointer is cleared and the next round asks
        // for a new connection.
        conn = nullptr;
    }
}

TEST_F(Receiver, UnreliableOrderStaleAndGaps) {
    const uint32_t UNREL = 0x00100000;
    Feed(memlan::DataPacket(UNREL, 0, Bytes("a")));
    EXPECT_EQ(NET_GetMessage(conn), 2);
    EXPECT_EQ(Received(), "a");
    Feed(memlan::DataPacket(UNREL, 3, Bytes("d")));
    EXPECT_EQ(NET_GetMessage(conn), 2);
    EXPECT_EQ(Received(), "d");
    // Number 1 was expected and 3 arrived, so 1 and 2 count as lost. The newer packet is delivered
    // all the same, without waiting for them.
    EXPECT_EQ(droppedDatagrams, 2);
    // A stale one makes this call answer 0 although a newer one waits.
    Feed(memlan::DataPacket(UNREL, 2, Bytes("c")));
    Feed(memlan::DataPacket(UNREL, 4, Bytes("e")));
    // After 3 the next number is 4, so 2 is too late. The call ends there and leaves 4 in the
    // queue for the next one.
    EXPECT_EQ(NET_GetMessage(conn), 0);
    EXPECT_EQ(NET_GetMessage(conn), 2);
    EXPECT_EQ(Received(), "e");
}

TEST_F(Receiver, HugeSequenceJumpsSaturateTheDropCount) {
    // Two jumps of almost 2^31 each: the count stops at its largest value.
    const uint32_t UNREL = 0x00100000;
    // The first jump skips 0 to 0x7ffffffe, which is 2147483647 packets and already the largest
    // int. The second goes from 0x80000000 to 0xfffffffe and would add 2147483646 more.
    for (uint32_t sequence : {0x7fffffffu, 0xfffffffeu}) {
        Feed(memlan::DataPacket(UNREL, sequence, Bytes("x")));
        EXPECT_EQ(NET_GetMessage(conn), 2);
    }
    EXPECT_EQ(droppedDatagrams, INT_MAX);
}

TEST_F(Receiver, MalformedPacketsAreDropped) {
    const uint32_t DATA = 0x00010000, EOM = 0x00080000;
    // The base for several cases: it would be delivered as it stands, so each refusal comes from
    // the one change made to it. Byte 3 is again the low byte of the length.
    auto good = memlan::DataPacket(DATA | EOM, 0, Bytes("ok"));
    struct Case {
        const char *what;
        std::vector<uint8_t> packet;
        int port;
    } cases[] = {
        {"fewer than 8 bytes", {0, 1, 0, 7, 0, 0, 0}, 5000},
        {"length above bytes", [&] { auto p = good; p[3]++; return p; }(), 5000},
        {"length below bytes", [&] { auto p = good; p[3]--; return p; }(), 5000},
        {"length below header", [&] { auto p = good; p[3] = 4; return p; }(), 5000},
        {"control packet", memlan::Control(0x01, {0, 0, 0, 0}), 5000},
        {"no flags", memlan::DataPacket(0, 0, Bytes("x")), 5000},
        {"another port", good, 5001},
        {"empty", {}, 5000},
    };
    // The seven-byte packet gives its own length correctly, so only the check against the 8-byte
    // header can stop it. The good packet from port 5001 fails because a connection listens to its
    // own peer alone.
    for (const Case &c : cases) {
        Feed(c.packet, c.port);
        EXPECT_EQ(NET_GetMessage(conn), 0) << c.what;
        // A dropped packet must not move the expected number on, or the real packet 0 would later
        // pass for a repeat.
        EXPECT_EQ(conn->receiveSequence, 0u) << c.what;
        // Nor may it be acknowledged, as the sender would then take its data for delivered.
        EXPECT_TRUE(memlan::outside.empty()) << c.what;
    }
    // Only the seven-byte packet counts as short; the empty one does not.
    EXPECT_EQ(shortPacketCount, 1);
    Feed(good);
    // The connection has survived all of the above and still accepts packet 0.
    EXPECT_EQ(NET_GetMessage(conn), 1);
    EXPECT_EQ(Received(), "ok");
}

TEST_F(Receiver, SenderResendsAndTakesAcknowledgements) {
    const uint32_t DATA = 0x00010000, EOM = 0x00080000, ACK = 0x00020000;
    ASSERT_EQ(Send(conn, "msg", true), 1);
    EXPECT_EQ(Outgoing(), memlan::DataPacket(DATA | EOM, 0, Bytes("msg")));
    EXPECT_FALSE(NET_CanSendMessage(conn));

    // A second without an acknowledgement: the same packet again.
    conn->lastSendTime -= 1.5;
    // Resending happens inside the read call, so a connection is kept going by being polled, even
    // when nothing arrives.
    EXPECT_EQ(NET_GetMessage(conn), 0);
    EXPECT_EQ(Outgoing(), memlan::DataPacket(DATA | EOM, 0, Bytes("msg")));
    EXPECT_EQ(packetsReSent, 1);

    Feed(memlan::DataPacket(ACK, 5, {}));   // stale
    // Number 5 was not sent yet. Taking it as the answer to packet 0 would release the sender
    // while the message might still be lost.
    EXPECT_EQ(NET_GetMessage(conn), 0);
    EXPECT_FALSE(NET_CanSendMessage(conn));
    Feed(memlan::DataPacket(ACK, 0, {}));
    Feed(memlan::DataPacket(ACK, 0, {}));   // duplicate
    EXPECT_EQ(NET_GetMessage(conn), 0);
    EXPECT_TRUE(NET_CanSendMessage(conn));
    // The second copy changes nothing: the count stands at 1, not 2, so the next message goes out
    // under number 1.
    EXPECT_EQ(conn->ackSequence, 1u);
    ASSERT_EQ(Send(conn, "next", true), 1);
    EXPECT_EQ(Outgoing(), memlan::DataPacket(DATA | EOM, 1, Bytes("next")));
}

TEST_F(MemDgramTest, MessageTimeoutClosesTheConnection) {
    qsocket *conn = Accept();
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(NET_GetMessage(conn), 0);
    // Moves the last sign of life one second beyond the limit, which saves the test from waiting
    // for it.
    conn->lastMessageTime -= net_messagetimeout.value + 1;
    // The same call that gave 0 a moment ago now reports a lost connection, and closes it without
    // being asked.
    EXPECT_EQ(NET_GetMessage(conn), -1);
    EXPECT_TRUE(conn->disconnected);
}

// --- queries --------------------------------------------------------------------------

TEST_F(MemDgramTest, QueriesAreAnsweredFromTheAcceptSocket) {
    Cvar_Set("hostname", "box");
    std::vector<uint8_t> p;
    memlan::Str(p, "ZARNO");
    p.push_back(3);
    ToAccept(memlan::Control(0x02, p));
    // A query is answered on the spot and opens no connection, so there is nothing to return.
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);
    std::vector<uint8_t> info;
    memlan::Str(info, "10.0.0.1:26000");
    memlan::Str(info, "box");
    memlan::Str(info, "e1m1");
    // No players, room for four, protocol version 3.
    info.insert(info.end(), {0, 4, 3});
    EXPECT_EQ(Outgoing(), memlan::Control(0x83, info));

    // Player numbers count active players only.
    qsocket rec{};
    Str_Copy(rec.address, "10.9.9.9:1", sizeof rec.address);
    rec.connecttime = Sys_Seconds() - 125.5;
    // Slot 2 is the only active one, so it answers as player 0.
    clients[2].active = true;
    clients[2].netconnection = &rec;
    clients[2].colors = 0x4d;
    Str_Copy(clients[2].name, "Ranger", sizeof clients[2].name);
    // The reply carries the connection's age, which grows while the test runs. Ages taken before
    // and after the query give the range the answer has to fall in.
    double age_at_query = Sys_Seconds() - rec.connecttime;
    ToAccept(memlan::Control(0x03, {0}));
    NET_CheckNewConnections();
    EXPECT_TRUE(dgramtest::PlayerReplyMatches(Outgoing(), 0, "Ranger", 0x4d, age_at_query,
                                              Sys_Seconds() - rec.connecttime, "10.9.9.9:1"));
    ToAccept(memlan::Control(0x03, {1}));
    NET_CheckNewConnections();
    // There is no second player, and the server says nothing rather than sending an empty reply.
    EXPECT_TRUE(Outgoing().empty());
    // The client points at a record on this test's stack, so it is cleared before that record goes
    // away.
    clients[2] = client{};

    // The rule walk gives the server variables in list order, then a bare code.
    std::vector<std::pair<std::string, std::string>> expected;
    for (cvar *v = cvar_vars; v; v = v->next)
        if (v->server) expected.emplace_back(v->name, v->string);
    ASSERT_FALSE(expected.empty());
    std::string previous;
    // One round more than there are variables: the request naming the last one must get the bare
    // code that ends the walk.
    for (size_t i = 0; i <= expected.size(); i++) {
        std::vector<uint8_t> q;
        // Each request names the variable before the one wanted, and an empty name asks for the
        // first. The server therefore has to remember nothing between requests.
        memlan::Str(q, previous.c_str());
        ToAccept(memlan::Control(0x04, q));
        NET_CheckNewConnections();
        std::vector<uint8_t> want;
        if (i < expected.size()) {
            memlan::Str(want, expected[i].first.c_str());
            memlan::Str(want, expected[i].second.c_str());
            previous = expected[i].first;
        }
        EXPECT_EQ(Outgoing(), memlan::Control(0x85, want)) << i;
    }
    std::vector<uint8_t> q;
    memlan::Str(q, "no_such_variable");
    ToAccept(memlan::Control(0x04, q));
    NET_CheckNewConnections();
    // An unknown name gets silence. The bare code would tell the asker that the list had ended.
    EXPECT_TRUE(Outgoing().empty());
}

// --- the server browser ----------------------------------------------------------------

std::vector<uint8_t> ServerInfo(const char *name, const char *map, int users, int max, int version) {
    // The claimed address is not used: the source is.
    return memlan::ServerInfoReply("1.2.3.4:26000", name, map, users, max, static_cast<uint8_t>(version));
}

TEST_F(MemDgramTest, ServerListRepliesFillTheHostCache) {
    // Replies to a search arrive at the control socket, not at the accept socket.
    int control = net_landrivers[0].controlSock;
    auto from = [](int host, int port) {
        const uint8_t h[4] = {10, 0, 0, static_cast<uint8_t>(host)};
        return memlan::Addr(h, port);
    };
    auto reply = [&](int host, const std::vector<uint8_t> &p, int port = 26000) {
        memlan::Deliver(control, from(host, port), p.data(), static_cast<int>(p.size()));
    };
    reply(2, ServerInfo("arena", "dm1", 1, 8, 3));
    reply(3, ServerInfo("ARENA", "dm2", 2, 8, 3));
    reply(4, ServerInfo("arena", "dm3", 3, 8, 3));
    reply(5, ServerInfo("box9", "e1m1", 0, 4, 3));
    reply(6, ServerInfo("box9", "e1m1", 0, 4, 3));
    reply(7, ServerInfo("fifteen_chars_x", "e1m2", 0, 4, 3));
    reply(8, ServerInfo("fifteen_chars_x", "a_very_long_map_name", 0, 4, 2));
    // The port differs from the server's 26000, so this machine has to be recognised by its
    // address alone.
    reply(1, ServerInfo("myself", "e1m1", 0, 4, 3), 40123);   // this machine: never listed
    reply(2, ServerInfo("again", "dm1", 1, 8, 3));             // an address already listed
    reply(9, {0x80, 0, 0, 5, 0x83});                           // truncated
    reply(9, memlan::Control(0x81, {0, 0, 0, 0}));             // not a server-info reply
    // False means that no request is sent; the replies already waiting are read, all in this one
    // call.
    Datagram_SearchForHosts(false);

    // Names must be unique whatever their case. "ARENA" meets "arena" and becomes "ARENA0"; the
    // next "arena" would become "arena0", which is now taken, and so ends as "arena1". A server of
    // another version gets a "*" in front, and names and maps are cut to 15 characters.
    struct Want {
        const char *name, *map, *cname;
        int users, max;
    } want[] = {
        {"arena", "dm1", "10.0.0.2:26000", 1, 8},       {"ARENA0", "dm2", "10.0.0.3:26000", 2, 8},
        {"arena1", "dm3", "10.0.0.4:26000", 3, 8},      {"box9", "e1m1", "10.0.0.5:26000", 0, 4},
        {"box90", "e1m1", "10.0.0.6:26000", 0, 4},      {"fifteen_chars_x", "e1m2", "10.0.0.7:26000", 0, 4},
        {"*fifteen_chars_", "a_very_long_map", "10.0.0.8:26000", 0, 4},
    };
    // Of the eleven replies four are left out: this machine, the repeated address, the truncated
    // packet and the one with another code.
    ASSERT_EQ(hostCacheCount, 7);
    for (int i = 0; i < 7; i++) {
        EXPECT_STREQ(hostcache[i].name, want[i].name) << i;
        EXPECT_STREQ(hostcache[i].map, want[i].map) << i;
        EXPECT_STREQ(hostcache[i].cname, want[i].cname) << i;
        EXPECT_EQ(hostcache[i].users, want[i].users) << i;
        EXPECT_EQ(hostcache[i].maxusers, want[i].max) << i;
        EXPECT_EQ(hostcache[i].driver, 1) << i;
    }

    // A 15-character name that clashes has its last character increased.
    reply(10, ServerInfo("fifteen_chars_x", "e1m3", 0, 4, 3));
    reply(11, ServerInfo("late", "e1m1", 0, 4, 3));   // the cache is full after the first
    Datagram_SearchForHosts(false);
    ASSERT_EQ(hostCacheCount, HOSTCACHESIZE);
    // There is no room to add a digit to 15 characters, so x becomes y instead.
    EXPECT_STREQ(hostcache[7].name, "fifteen_chars_y");
    // The reply that found no room is read and dropped; left in the queue it would turn up in a
    // later search.
    EXPECT_TRUE(memlan::sockets[control].queue.empty());
}

TEST_F(MemDgramTest, SearchBroadcastsAServerInfoRequest) {
    std::vector<uint8_t> p;
    memlan::Str(p, "ZARNO");
    p.push_back(3);
    // True sends the request to the whole network before looking for replies.
    Datagram_SearchForHosts(true);
    // The broadcast reaches our own accept socket; the server end answers it
    // and the browser skips the answer as its own machine's.
    ASSERT_EQ(memlan::sockets[memlan::acceptSocket].queue.size(), 1u);
    EXPECT_EQ(memlan::sockets[memlan::acceptSocket].queue.front().bytes, memlan::Control(0x02, p));
    // Puts the server's answer in the control queue, so the search that follows really has
    // something to skip.
    NET_CheckNewConnections();
    Datagram_SearchForHosts(false);
    EXPECT_EQ(hostCacheCount, 0);
}

TEST_F(MemDgramTest, SlistListsTheServersThatAnswer) {
    // Removes what starting the engine printed, as the whole output is compared below.
    output.clear();
    Cmd_RunLine("slist", 1);
    const uint8_t other[4] = {10, 0, 0, 2};
    auto reply = ServerInfo("arena", "dm1", 1, 8, 3);
    memlan::Deliver(net_landrivers[0].controlSock, memlan::Addr(other, 26000), reply.data(),
                    static_cast<int>(reply.size()));
    double start = Sys_Seconds();
    // The command only starts the search. The later steps run from NET_Poll as time passes, and
    // the ten-second limit keeps a search that never ends from hanging the test.
    while (slistInProgress && Sys_Seconds() - start < 10) {
        NET_CheckNewConnections();   // our own server answers too, and is skipped
        NET_Poll();
        Sys_SleepMilliseconds(1);
    }
    EXPECT_EQ(output,
              "Looking for Zarno servers...\n"
              "Server          Map             Users\n"
              "--------------- --------------- -----\n"
              "arena           dm1              1/ 8\n"
              "== end list ==\n\n");
    ASSERT_EQ(hostCacheCount, 1);
    EXPECT_STREQ(hostcache[0].cname, "10.0.0.2:26000");
}

// --- net_stats, test and test2 ---------------------------------------------------------------

TEST_F(MemDgramTest, TestCommandsQueryAServer) {
    qsocket rec{};
    Str_Copy(rec.address, "10.9.9.9:1", sizeof rec.address);
    // 61 seconds are shown as one whole minute, "time:1". The colours 0x12 are printed as their
    // two halves, 1 and 2.
    rec.connecttime = Sys_Seconds() - 61;
    clients[0].active = true;
    clients[0].netconnection = &rec;
    clients[0].colors = 0x12;
    Str_Copy(clients[0].name, "Ranger", sizeof clients[0].name);
    output.clear();
    // The test queries its own server, so the loop below has to serve both sides: one call
    // answers, the other takes in the answer and prints it.
    Cmd_RunLine("test 10.0.0.1", 1);
    double start = Sys_Seconds();
    while (output.find("Ranger") == std::string::npos && Sys_Seconds() - start < 10) {
        NET_CheckNewConnections();
        NET_Poll();
        Sys_SleepMilliseconds(1);
    }
    EXPECT_EQ(output, "Ranger\n  frags:  0  colors:1 2  time:1\n  10.9.9.9:1\n");
    // Ends the client's link to the local record before the next command runs.
    clients[0] = client{};

    output.clear();
    Cmd_RunLine("test2 10.0.0.1", 1);
    std::string first;
    for (cvar *v = cvar_vars; v; v = v->next)
        if (v->server) {
            char line[64];
            // Name and value are each padded or cut to 16 characters, which makes a line of 35
            // with the gap and the line end, well within the buffer.
            snprintf(line, sizeof line, "%-16.16s  %-16.16s\n", v->name, v->string);
            first += line;
        }
    start = Sys_Seconds();
    // Every variable takes its own request and reply, so this waits until the output is as long as
    // expected. A line that never comes ends the wait after twenty seconds and fails the
    // comparison.
    while (output.size() < first.size() && Sys_Seconds() - start < 20) {
        NET_CheckNewConnections();
        NET_Poll();
        Sys_SleepMilliseconds(1);
    }
    EXPECT_EQ(output, first);

    output.clear();
    Cmd_RunLine("net_stats", 1);
    EXPECT_NE(output.find("packetsSent                = "), std::string::npos);
    EXPECT_NE(output.find("droppedDatagrams           = 0\n"), std::string::npos);
}

// --- address text ---------------------------------------------------------------------------

TEST(DgramAddress, IpxAddressText) {
    // The text is eight hexadecimal digits of network, twelve of node and a decimal socket number.
    // Capitals are accepted but written back small. A null canonical text marks input that must be
    // refused.
    struct Case {
        const char *text;
        int ok;
        const char *canonical;
    } cases[] = {
        {"0000000a:00a0c9123456:26000", 0, "0000000a:00a0c9123456:26000"},
        {"DEADBEEF:FFFFFFFFFFFF:1", 0, "deadbeef:ffffffffffff:1"},
        {"00000000:00a0c912345g:26000", -1, nullptr},   // not a hexadecimal digit
        {"0000000a:00a0c9123456:", -1, nullptr},        // no socket number
        {"0000000a:00a0c9123456:70000", -1, nullptr},   // above 65535
        {"0000000a:00a0c9", -1, nullptr},
        {"", -1, nullptr},
    };
    for (const Case &c : cases) {
        net_address a{};
        EXPECT_EQ(IPX_StringToAddr(c.text, &a), c.ok) << c.text;
        if (c.canonical) { EXPECT_STREQ(IPX_AddrToString(&a), c.canonical) << c.text; }
    }

    // The port filled in when a name gives none.
    net_hostport = 26000;
    struct Name {
        const char *name;
        int ok;
        const char *text;
    } names[] = {
        {"00a0c9123456", 0, "00000000:00a0c9123456:26000"},          // node only: network 0, host port
        {"0000000b:00a0c9123456", 0, "0000000b:00a0c9123456:26000"}, // network and node
        {"0000000b:00a0c9123456:5", 0, "0000000b:00a0c9123456:5"},
        {"00a0c912345", -1, nullptr},
        {"0000000b:00a0c9123456:123456", -1, nullptr},
    };
    for (const Name &n : names) {
        net_address a{};
        EXPECT_EQ(IPX_GetAddrFromName(n.name, &a), n.ok) << n.name;
        if (n.text) { EXPECT_STREQ(IPX_AddrToString(&a), n.text) << n.name; }
    }

    // Network numbers count only when both start with a non-zero byte.
    struct Compare {
        // The result is 0 for the same address, 1 when only the socket differs and -1 for another
        // host. Networks 0000000c and 0000000a both start with a zero byte, so their difference is
        // passed over; 0c000000 and 0a000000 are compared and do not match.
        const char *a, *b;
        int result;
    } compares[] = {
        {"0a000000:00a0c9123456:26000", "0a000000:00a0c9123456:26000", 0},
        {"00000000:00a0c9123456:26000", "0a000000:00a0c9123456:26000", 0},
        {"0000000c:00a0c9123456:26000", "0000000a:00a0c9123456:26000", 0},
        {"0c000000:00a0c9123456:26000", "0a000000:00a0c9123456:26000", -1},
        {"0a000000:00a0c9123456:26001", "0a000000:00a0c9123456:26000", 1},
        {"0a000000:00a0c9123457:26000", "0a000000:00a0c9123456:26000", -1},
    };
    for (const Compare &c : compares) {
        net_address a{}, b{};
        ASSERT_EQ(IPX_StringToAddr(c.a, &a), 0);
        ASSERT_EQ(IPX_StringToAddr(c.b, &b), 0);
        EXPECT_EQ(IPX_AddrCompare(&a, &b), c.result) << c.a << " " << c.b;
    }
    net_address b{};
    IPX_StringToAddr("0a000000:00a0c9123456:26000", &b);
    EXPECT_EQ(IPX_GetSocketPort(&b), 26000);
    // 513 is 0x0201. Its two bytes differ, so swapping them would give 258 and show up.
    IPX_SetSocketPort(&b, 513);
    EXPECT_STREQ(IPX_AddrToString(&b), "0a000000:00a0c9123456:513");
}

TEST(DgramAddress, PartialUdpAddresses) {
    net_hostport = 26000;
    const uint32_t local = 10u | 1u << 8 | 1u << 16 | 20u << 24;   // 10.1.1.20 in network order
    // The numbers given replace the last ones of the local address: "5" changes one of them,
    // "2.1.5" three, and four numbers leave nothing of it. Without a port the host port is used.
    struct Case {
        const char *text;
        int ok;
        const char *address;
    } cases[] = {
        {"5", 0, "10.1.1.5:26000"},
        {"1.5:26001", 0, "10.1.1.5:26001"},
        {"2.1.5", 0, "10.2.1.5:26000"},
        {"192.168.0.9", 0, "192.168.0.9:26000"},
        {"192.168.0.9:7", 0, "192.168.0.9:7"},
        {"1005", -1, nullptr},          // four digits
        {"1.256", -1, nullptr},         // above 255
        {"1.2.3.4.5", -1, nullptr},     // five numbers
        {"1.5x", -1, nullptr},
        {"1.5:", -1, nullptr},
        {"1.5:99999", -1, nullptr},
    };
    for (const Case &c : cases) {
        net_address a{};
        EXPECT_EQ(UDP_PartialAddress(c.text, local, &a), c.ok) << c.text;
        if (c.address) { EXPECT_STREQ(UDP_AddrToString(&a), c.address) << c.text; }
    }
    net_address a{}, b{};
    EXPECT_EQ(UDP_StringToAddr("127.0.0.1:26000", &a), 0);
    EXPECT_EQ(UDP_StringToAddr("127.0.0.1:26001", &b), 0);
    // 1 means the same host at another port, so a caller can tell that from a different machine,
    // which gives -1.
    EXPECT_EQ(UDP_AddrCompare(&a, &b), 1);
    EXPECT_EQ(UDP_StringToAddr("127.0.0.2:26000", &b), 0);
    EXPECT_EQ(UDP_AddrCompare(&a, &b), -1);
    EXPECT_EQ(UDP_StringToAddr("127.0.0.1:26000", &b), 0);
    EXPECT_EQ(UDP_AddrCompare(&a, &b), 0);
    EXPECT_EQ(UDP_StringToAddr("300.0.0.1:26000", &b), -1);
    // The full form needs its port; unlike the partial form above it takes no default.
    EXPECT_EQ(UDP_StringToAddr("127.0.0.1", &b), -1);
}

TEST_F(MemDgramTest, HostnameFromTheMachineName) {
    struct Case {
        const char *machine, *hostname;
    } cases[] = {
        {"gamebox.example.org", "gamebox"},
        {"averyveryverylongmachinename", "averyveryverylo"},
        {"192.168.100.200", "192.168.100.200"},
    };
    for (const Case &c : cases) {
        // The machine name is taken only while the setting still has this default, so it is put
        // back before each case.
        Cvar_Set("hostname", "UNNAMED");
        LAN_SetHostnameFromMachine(c.machine);
        EXPECT_STREQ(hostname.string, c.hostname) << c.machine;
    }
    Cvar_Set("hostname", "mine");
    LAN_SetHostnameFromMachine("other");
    EXPECT_STREQ(hostname.string, "mine");   // a name the user set stays
}

}  // namespace
