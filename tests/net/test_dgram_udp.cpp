// The datagram driver over real UDP on 127.0.0.1: a raw socket of the test's
// own queries the control port and checks the replies byte for byte, and an
// engine client end talks to the engine server end through a relay that drops
// and reorders packets. Also the start-up messages and the time-out.
#include "test_dgram_fixture.h"
#include "test_dgram_lan.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using namespace dgramtest;

namespace {

// A plain UDP socket on 127.0.0.1, not the engine's code.
struct RawSocket {
    int fd = -1;
    int port = 0;
    RawSocket() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still 0, so the kernel picks a free port; getsockname below reads back which
        // one.
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) ADD_FAILURE() << "bind";
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawSocket() { close(fd); }
    void SendTo(int to, const std::vector<uint8_t> &p) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(to));
        // An empty vector still sends a datagram, one of zero length, which the malformed-request
        // checks use.
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // One datagram if any is waiting; the sender's port in *from.
    bool TryRecv(std::vector<uint8_t> &out, int *from = nullptr) const {
        uint8_t buf[20000];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // MSG_DONTWAIT matters because the engine runs on this same thread: a blocking receive
        // would stop the code that has to send the reply.
        ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&a), &len);
        // Zero is a received empty datagram; only a negative count means that nothing was read.
        if (n < 0) return false;
        out.assign(buf, buf + n);
        if (from) *from = ntohs(a.sin_port);
        return true;
    }
    // Waits (running `pump` meanwhile) up to a generous limit.
    std::vector<uint8_t> Recv(const std::function<void()> &pump, double seconds = 5.0) const {
        std::vector<uint8_t> out;
        double start = Sys_Seconds();
        while (Sys_Seconds() - start < seconds) {
            // Pumping comes before the look at the socket, so a request sent just before the call
            // can be answered in the first round.
            pump();
            if (TryRecv(out)) return out;
            Sys_SleepMilliseconds(1);
        }
        // Empty means that the time ran out, which is what a test of silence expects.
        return {};
    }
};

// The probe closes as the function returns, so the engine can bind the same number. The port is
// free at that moment, not reserved.
int FreePort() {
    RawSocket probe;
    return probe.port;
}

// Twelve bytes in all: 4 of header, the code, "ZARNO" with its zero, and the version. The header
// is therefore 80 00 00 0C.
std::vector<uint8_t> ConnectRequest(int version) {
    std::vector<uint8_t> p;
    memlan::Str(p, "ZARNO");
    p.push_back(static_cast<uint8_t>(version));
    return memlan::Control(0x01, p);
}

// Throws away the record of an accepted connection, so it suits only requests that should not
// connect. The accept step below uses a pump that keeps the pointer.
void Pump() { NET_CheckNewConnections(); }

net_address Loopback(int port) {
    net_address a{};
    UDP_StringToAddr(("127.0.0.1:" + std::to_string(port)).c_str(), &a);
    return a;
}

struct UdpDgramTest : ::testing::Test {
    FatalCatcher fatal;
    int port = 0;
    std::string port_text;
    void SetUp() override {
        port = FreePort();
        port_text = std::to_string(port);
        // -ip fixes the address the server puts in its replies, which the byte-for-byte comparison
        // depends on.
        StartEngine({"-listen", "-port", port_text.c_str(), "-ip", "127.0.0.1", "-noipx"});
        ASSERT_TRUE(net_landrivers[0].initialized);
        ASSERT_TRUE(net_drivers[1].initialized);
        Cvar_Set("hostname", "udpbox");
    }
    // googletest runs this even when an assertion in SetUp failed, so a half-started engine is
    // stopped as well.
    void TearDown() override { StopEngine(); }
};

TEST_F(UdpDgramTest, ControlQueriesAreAnsweredByteForByte) {
    RawSocket raw;
    std::vector<uint8_t> q;
    memlan::Str(q, "ZARNO");
    q.push_back(3);
    raw.SendTo(port, memlan::Control(0x02, q));
    std::vector<uint8_t> info;
    memlan::Str(info, ("127.0.0.1:" + port_text).c_str());
    memlan::Str(info, "udpbox");
    memlan::Str(info, "e1m1");
    // No users, four slots, protocol version 3: the same order as in memlan::ServerInfoReply.
    info.insert(info.end(), {0, 4, 3});
    EXPECT_EQ(raw.Recv(Pump), memlan::Control(0x83, info));

    // A hand-made record on the stack, not one from the pool. Slot 3 must be emptied before this
    // goes out of scope, or the client would keep a dangling pointer.
    qsocket rec{};
    Str_Copy(rec.address, "127.0.0.1:4000", sizeof rec.address);
    rec.connecttime = Sys_Seconds() - 3.2;
    clients[3].active = true;
    clients[3].netconnection = &rec;
    clients[3].colors = 0x3a;
    Str_Copy(clients[3].name, "Wren", sizeof clients[3].name);
    // The connection's age is taken before the query and again after the reply. The age the server
    // reports must lie between the two, so the check does not hang on exact timing.
    double age_at_query = Sys_Seconds() - rec.connecttime;
    // The number counts active clients, not slots: 0 finds the player in slot 3.
    raw.SendTo(port, memlan::Control(0x03, {0}));
    std::vector<uint8_t> player = raw.Recv(Pump);
    EXPECT_TRUE(dgramtest::PlayerReplyMatches(player, 0, "Wren", 0x3a, age_at_query, Sys_Seconds() - rec.connecttime,
                                              "127.0.0.1:4000"));
    clients[3] = client{};

    // The expected rule is the first variable in the list with the server flag. Looking it up
    // keeps the test independent of the order in which variables are registered.
    cvar *first = cvar_vars;
    while (first && !first->server) first = first->next;
    ASSERT_NE(first, nullptr);
    raw.SendTo(port, memlan::Control(0x04, {0}));
    std::vector<uint8_t> rule;
    memlan::Str(rule, first->name);
    memlan::Str(rule, first->string);
    EXPECT_EQ(raw.Recv(Pump), memlan::Control(0x85, rule));

    std::vector<uint8_t> reason;
    memlan::Str(reason, "Incompatible version.\n");
    raw.SendTo(port, ConnectRequest(2));
    EXPECT_EQ(raw.Recv(Pump), memlan::Control(0x82, reason));

    // Fakes a full server by the count alone. It goes back to 0 below, because the later connect
    // request has to be accepted.
    net_activeconnections = maxclients;
    reason.clear();
    memlan::Str(reason, "Server is full.\n");
    raw.SendTo(port, ConnectRequest(3));
    EXPECT_EQ(raw.Recv(Pump), memlan::Control(0x82, reason));
    net_activeconnections = 0;

    // Malformed requests get no answer at all.
    auto bad = ConnectRequest(3);
    // Changes the low byte of the length from 12 to 13, so the header no longer agrees with the
    // datagram's size.
    bad[3] ^= 1;
    raw.SendTo(port, bad);
    // This and the next datagram are shorter than the 4-byte header, so there is no length to
    // read.
    raw.SendTo(port, {});
    raw.SendTo(port, {0x80});
    // Silence can only be shown by waiting the whole time, hence the short limit in place of the
    // usual five seconds.
    EXPECT_TRUE(raw.Recv(Pump, 0.3).empty());

    // An accepted connection's port is a live socket of its own.
    static qsocket *accepted;
    // The static is reset because it keeps its value if the test runs again in the same process.
    accepted = nullptr;
    raw.SendTo(port, ConnectRequest(3));
    std::vector<uint8_t> reply = raw.Recv([] {
        // Asks only until a connection comes: a later call returning null would overwrite the
        // pointer.
        if (!accepted) accepted = NET_CheckNewConnections();
    });
    // Four bytes of header, one of code and four for the port.
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_EQ(reply[4], 0x81);
    // The port is low byte first, unlike the header: 40 9C is 40000. A port fits in two bytes, so
    // the other two are not read.
    int client_port = reply[5] | reply[6] << 8;
    ASSERT_NE(accepted, nullptr);
    EXPECT_STREQ(accepted->address, ("127.0.0.1:" + std::to_string(raw.port)).c_str());
    // A whole reliable message in one packet with sequence 0; the acknowledgement checked below
    // must carry the same number.
    raw.SendTo(client_port, memlan::DataPacket(0x00010000 | 0x00080000, 0, {'h', 'i'}));
    double start = Sys_Seconds();
    int r = 0;
    while (r == 0 && Sys_Seconds() - start < 5) r = NET_GetMessage(accepted);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(Received(), "hi");
    std::vector<uint8_t> ack;
    // No pumping is needed: the acknowledgement was sent while NET_GetMessage took the packet.
    ASSERT_TRUE(raw.TryRecv(ack));
    EXPECT_EQ(ack, memlan::DataPacket(0x00020000, 0, {}));
}

TEST_F(UdpDgramTest, ABindFailureIsReportedNotFatal) {
    // Stays open for the whole test, so its port is taken when the engine tries to bind it.
    RawSocket holder;
    output.clear();
    EXPECT_EQ(UDP_OpenSocket(holder.port), -1);
    EXPECT_EQ(output, "Unable to bind to 127.0.0.1:" + std::to_string(holder.port) + "\n");
}

// Connects an engine client end to the engine server end in this process.
struct Ends {
    qsocket *client_end = nullptr, *server_end = nullptr;
};
Ends ConnectEnds(int port) {
    static qsocket *server_end;
    server_end = nullptr;
    // Datagram_Connect waits for an answer that must come from the server in this same thread. The
    // hook runs during that wait and lets the server accept; without it nothing would reply.
    dgrm_connect_wait_hook = [] {
        if (!server_end) server_end = Datagram_CheckNewConnections();
    };
    // The driver is called directly rather than through NET_Connect, so its level is set by hand.
    net_driverlevel = 1;
    Ends e;
    e.client_end = Datagram_Connect(("127.0.0.1:" + std::to_string(port)).c_str());
    e.server_end = server_end;
    dgrm_connect_wait_hook = nullptr;
    if (e.server_end) net_activeconnections++;
    return e;
}

TEST_F(UdpDgramTest, ReliableMessagesSurviveALossyReorderingRelay) {
    Ends e = ConnectEnds(port);
    ASSERT_NE(e.client_end, nullptr);
    ASSERT_NE(e.server_end, nullptr);
    EXPECT_NE(output.find("Connection accepted\n"), std::string::npos);

    // Put the relay between the ends: each side now talks to one relay socket.
    RawSocket toClient, toServer;
    // Both real ports must be read before the lines below overwrite the addresses with the
    // relay's.
    int server_data_port = UDP_GetSocketPort(&e.client_end->addr);
    int client_data_port = UDP_GetSocketPort(&e.server_end->addr);
    e.client_end->addr = Loopback(toClient.port);
    e.server_end->addr = Loopback(toServer.port);

    // A fixed seed gives the same draws on every run, though which packets they fall on still
    // depends on timing.
    unsigned rng = 12345;
    auto chance = [&](unsigned percent) {
        rng = rng * 1103515245u + 12345u;
        // Takes the bits from 16 up, because the low bits of a generator like this repeat after a
        // short cycle.
        return (rng >> 16) % 100 < percent;
    };
    // At most one packet is held back in each direction.
    std::vector<uint8_t> heldForServer, heldForClient;
    int dropped = 0, reordered = 0;
    auto relay = [&] {
        std::vector<uint8_t> p;
        while (toClient.TryRecv(p)) {   // from the client, on to the server
            if (chance(12)) {
                dropped++;
                continue;
            }
            // A held packet goes out right after the next one forwarded, so 1, 2 arrive as 2, 1.
            // If nothing follows, it stays held until a resend or a new message pushes it out.
            if (heldForServer.empty() && chance(15)) {
                heldForServer = p;
                reordered++;
                continue;
            }
            toServer.SendTo(server_data_port, p);
            if (!heldForServer.empty()) {
                toServer.SendTo(server_data_port, heldForServer);
                heldForServer.clear();
            }
        }
        // The same treatment the other way. Sending through toClient makes the packets come from
        // the address the client now has for its peer.
        while (toServer.TryRecv(p)) {   // from the server, back to the client
            if (chance(12)) {
                dropped++;
                continue;
            }
            if (heldForClient.empty() && chance(15)) {
                heldForClient = p;
                reordered++;
                continue;
            }
            toClient.SendTo(client_data_port, p);
            if (!heldForClient.empty()) {
                toClient.SendTo(client_data_port, heldForClient);
                heldForClient.clear();
            }
        }
    };

    const int count = 20;
    std::vector<std::string> gotOnServer, gotOnClient;
    std::vector<int> unreliableSeen;
    int sentByClient = 0, sentByServer = 0, unreliableSent = 0;
    double start = Sys_Seconds();
    while ((static_cast<int>(gotOnServer.size()) < count || static_cast<int>(gotOnClient.size()) < count) &&
           Sys_Seconds() - start < 90) {
        // The next reliable message may go only once the previous one is acknowledged, so each
        // loss holds up the sender until a resend gets through.
        if (sentByClient < count && NET_CanSendMessage(e.client_end)) {
            ASSERT_EQ(Send(e.client_end, "up " + std::to_string(sentByClient++), true), 1);
        }
        if (sentByServer < count && NET_CanSendMessage(e.server_end)) {
            ASSERT_EQ(Send(e.server_end, "down " + std::to_string(sentByServer++), true), 1);
        }
        // Numbered in sending order, so the receiver's list shows at once whether an old one
        // slipped in.
        if (unreliableSent < 2000) {
            ASSERT_EQ(Send(e.server_end, std::to_string(unreliableSent++), false), 1);
        }
        relay();
        // Empties the queue: 0 means nothing more and -1 a closed connection, and both end the
        // loop.
        for (int r; (r = NET_GetMessage(e.server_end)) > 0;)
            if (r == 1) gotOnServer.push_back(Received());
        for (int r; (r = NET_GetMessage(e.client_end)) > 0;) {
            if (r == 1) gotOnClient.push_back(Received());
            else unreliableSeen.push_back(std::stoi(Received()));
        }
        Sys_SleepMilliseconds(2);
    }
    // These must be ASSERTs, since the loop below indexes both lists up to count.
    ASSERT_EQ(static_cast<int>(gotOnServer.size()), count);
    ASSERT_EQ(static_cast<int>(gotOnClient.size()), count);
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(gotOnServer[static_cast<size_t>(i)], "up " + std::to_string(i));
        EXPECT_EQ(gotOnClient[static_cast<size_t>(i)], "down " + std::to_string(i));
    }
    // Shows that the relay did interfere and the engine did resend; without that, correct delivery
    // would prove little.
    EXPECT_GT(dropped, 0);
    EXPECT_GT(reordered, 0);
    EXPECT_GT(packetsReSent, 0);
    // Unreliable messages may be lost but never arrive older than one seen.
    ASSERT_FALSE(unreliableSeen.empty());
    // Strictly rising, so a duplicate fails too: 3, 7 is fine with 4 to 6 lost, but 5, 5 is not.
    for (size_t i = 1; i < unreliableSeen.size(); i++) EXPECT_LT(unreliableSeen[i - 1], unreliableSeen[i]);
}

TEST_F(UdpDgramTest, SilentConnectionTimesOut) {
    Ends e = ConnectEnds(port);
    ASSERT_NE(e.server_end, nullptr);
    NET_Close(e.client_end);   // the client goes quiet
    // Lowered after the connection is made, so only the wait for the silent peer is shortened.
    Cvar_Set("net_messagetimeout", "0.3");
    int r = 0;
    double start = Sys_Seconds();
    while (r == 0 && Sys_Seconds() - start < 10) {
        r = NET_GetMessage(e.server_end);
        Sys_SleepMilliseconds(5);
    }
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(e.server_end->disconnected);
}

// Whether this machine has an IPv4 interface that is up and not a loopback one.
bool HasOutsideInterface() {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    // ifa_addr may be null for an interface without an address, so it is tested before the family
    // is read.
    for (ifaddrs *i = list; i && !found; i = i->ifa_next)
        found = i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) &&
                !(i->ifa_flags & IFF_LOOPBACK);
    freeifaddrs(list);
    return found;
}

TEST(UdpDgramStart, LocalAddressSkipsLoopbackAddresses) {
    auto ip = [](const char *text) {
        // Results are in network byte order, the order inet_ntop expects when the chosen address
        // is turned back into text.
        in_addr a{};
        inet_pton(AF_INET, text, &a);
        return a.s_addr;
    };
    struct Case {
        std::vector<uint32_t> resolved, interfaces;
        const char *want;
    } cases[] = {
        {{ip("10.1.1.20")}, {ip("192.0.2.2")}, "10.1.1.20"},                     // the name's own address first
        {{ip("127.0.1.1"), ip("10.1.1.20")}, {}, "10.1.1.20"},                   // past the loopback ones
        {{ip("127.0.0.1")}, {ip("192.0.2.2"), ip("198.51.100.3")}, "192.0.2.2"}, // the name says loopback
        {{}, {ip("192.0.2.2")}, "192.0.2.2"},                                    // the name did not resolve
        {{ip("127.0.0.1")}, {ip("127.0.0.2")}, "127.0.0.1"},                     // nothing else: loopback
        {{}, {}, "0.0.0.0"},
    };
    for (const Case &c : cases) {
        uint32_t got = UDP_ChooseLocalAddress(c.resolved.data(), int(c.resolved.size()), c.interfaces.data(),
                                              int(c.interfaces.size()));
        char text[INET_ADDRSTRLEN];
        in_addr a{};
        a.s_addr = got;
        inet_ntop(AF_INET, &a, text, sizeof text);
        EXPECT_STREQ(text, c.want);
    }
}

TEST(UdpDgramStart, BindsAnyAddressAndReportsTheDiscoveredOne) {
    FatalCatcher fatal;
    int port = FreePort();
    std::string port_text = std::to_string(port);
    StartEngine({"-listen", "-port", port_text.c_str()});
    EXPECT_NE(output.find("Winsock TCP/IP Initialized\n"), std::string::npos);
    EXPECT_NE(output.find("WIPX_Init: Unable to open control socket\n"), std::string::npos);
    EXPECT_FALSE(net_landrivers[1].initialized);
    ASSERT_TRUE(net_landrivers[0].initialized);

    // Bound to any address, so 127.0.0.1 reaches it; the reply names the
    // machine's own address (discovered by name), not the loopback one.
    RawSocket raw;
    std::vector<uint8_t> q;
    memlan::Str(q, "ZARNO");
    q.push_back(3);
    raw.SendTo(port, memlan::Control(0x02, q));
    std::vector<uint8_t> reply = raw.Recv(Pump);
    // Guards the read below: the claimed address starts at byte 5, after the header word and the
    // code, and ends at its own zero.
    ASSERT_GT(reply.size(), 5u);
    std::string claimed(reinterpret_cast<const char *>(reply.data() + 5));
    // A machine with an outside interface reports that, never 127.x.x.x (what
    // its own name often resolves to).
    if (HasOutsideInterface()) {
        ASSERT_NE(UDP_LocalAddress(), 0u);
        EXPECT_NE(ntohl(UDP_LocalAddress()) >> 24, 127u) << my_tcpip_address;
    }
    if (UDP_LocalAddress()) {
        EXPECT_EQ(claimed, std::string(my_tcpip_address) + ":" + port_text);
    } else {
        EXPECT_EQ(claimed, "0.0.0.0:" + port_text);
    }
    StopEngine();

    // -noudp and -nolan leave the datagram driver without a LAN driver.
    StartEngine({"-noudp", "-noipx"});
    EXPECT_FALSE(net_landrivers[0].initialized);
    EXPECT_TRUE(net_drivers[1].initialized);
    StopEngine();
    StartEngine({"-nolan"});
    EXPECT_FALSE(net_drivers[1].initialized);
    StopEngine();
}

TEST(UdpDgramStart, IpSwitchNeedsAValidAddress) {
    FatalCatcher fatal;
    struct Case {
        std::vector<const char *> args;
        const char *message;
    } cases[] = {
        {{"-ip", "300.1.1.1"}, "300.1.1.1 is not a valid IP address"},
        {{"-ip"}, "NET_Init: you must specify an IP address after -ip"},
    };
    for (const Case &c : cases) {
        try {
            StartEngine(c.args);
            // ADD_FAILURE rather than FAIL, which would return from the test and skip StopEngine
            // and the remaining case.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const FatalError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The error leaves the engine partly started, so it is stopped before the next case starts
        // it again.
        StopEngine();
    }
}

}  // namespace
