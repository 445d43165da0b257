// Fuzz target: arbitrary datagrams reach the datagram driver through an
// in-memory LAN driver: the server's accept (control) socket, a connected
// client's data socket, and the browser's control socket. Nothing may crash,
// and bad input may end at most the one connection (which is made afresh).
//
// Input: one selector byte (0 control, 1 data, 2 server-list replies, 3
// answers to a client's connect request), then packets as a 16-bit
// little-endian length followed by that many bytes.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "host/host.h"
#include "net/net.h"
#include "net/net_dgrm.h"
#include "server/server.h"

#include "../tests/net/test_dgram_lan.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const uint8_t kPeerHost[4] = {10, 0, 0, 2};
const int kPeerPort = 5000;
qsocket *conn;
client clients_store[MIN_CLIENT_RECORDS];

void Connect() {
    std::vector<uint8_t> p;
    memlan::Str(p, "ZARNO");
    p.push_back(3);
    auto req = memlan::Control(0x01, p);
    memlan::Deliver(memlan::acceptSocket, memlan::Addr(kPeerHost, kPeerPort), req.data(),
                    static_cast<int>(req.size()));
    conn = NET_CheckNewConnections();
    if (!conn) abort();
    clients_store[0].active = true;
    clients_store[0].netconnection = conn;
    net_activeconnections = 1;
    memlan::outside.clear();
    memlan::outsideTo.clear();
}

void Setup() {
    sys_fatal_hook = [](const char *m) { throw Fatal(m); };
    static const char *args[] = {"", "-listen"};
    COM_SetArgs(2, args);
    con_output_hook = [](const char *) {};
    const int size = 16 << 20;
    static void *block = aligned_alloc(64, size);
    Sys_InitTimer();
    Host_ResetState();
    Cvar_ResetList();
    Con_ResetState();
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    is_dedicated = true;
    Host_InitVariables();
    memset(&sv, 0, sizeof sv);
    Str_Copy(sv.name, "fuzzmap", sizeof sv.name);
    maxclients = 4;
    memlan::Install();
    NET_Init();
    svs.clients = clients_store;
    Str_Copy(clients_store[0].name, "player", sizeof clients_store[0].name);
    Connect();
}

// Splits the rest of the input into packets.
template <typename F> void ForEachPacket(const uint8_t *data, size_t size, F f) {
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t len = static_cast<size_t>(data[pos]) | static_cast<size_t>(data[pos + 1]) << 8;
        pos += 2;
        if (len > size - pos) len = size - pos;
        f(data + pos, static_cast<int>(len));
        pos += len;
    }
}

// A client connects to a pretend server that answers with the input's
// packets, then with a reject so that the attempt ends at once.
const uint8_t *answers;
size_t answers_size;
void ConnectWithAnswers(const uint8_t *data, size_t size) {
    answers = data;
    answers_size = size;
    dgrm_connect_wait_hook = [] {
        if (!answers) return;
        int client_socket = memlan::lastOpened;
        net_address server = memlan::Addr(kPeerHost, 26000);
        ForEachPacket(answers, answers_size, [&](const uint8_t *p, int len) {
            memlan::Deliver(client_socket, server, p, len);
        });
        std::vector<uint8_t> reason;
        memlan::Str(reason, "done");
        auto reject = memlan::Control(0x82, reason);
        memlan::Deliver(client_socket, server, reject.data(), static_cast<int>(reject.size()));
        answers = nullptr;
    };
    net_driverlevel = 1;
    int saved = net_activeconnections;
    net_activeconnections = 0;   // room for the client's own record
    if (qsocket *s = Datagram_Connect("10.0.0.2:26000")) NET_Close(s);
    net_activeconnections = saved;
    dgrm_connect_wait_hook = nullptr;
    memlan::outside.clear();
    memlan::outsideTo.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 1) return 0;
    int mode = data[0] % 4;
    try {
        if (!conn || conn->disconnected) Connect();
        if (mode == 3) {
            ConnectWithAnswers(data + 1, size - 1);
            return 0;
        }
        ForEachPacket(data + 1, size - 1, [&](const uint8_t *p, int len) {
            if (mode == 0) {
                memlan::Deliver(memlan::acceptSocket, memlan::Addr(kPeerHost, kPeerPort + 1 + (len & 3)), p, len);
                // A new connection from the input is closed again at once, so
                // the pool is back where it was.
                while (qsocket *s = NET_CheckNewConnections()) NET_Close(s);
            } else if (mode == 1) {
                memlan::Deliver(conn->socket, memlan::Addr(kPeerHost, kPeerPort), p, len);
                if (NET_GetMessage(conn) == -1) {
                    NET_Close(conn);
                    Connect();
                }
            } else {
                hostCacheCount = len & 7;
                memlan::Deliver(net_landrivers[0].controlSock, memlan::Addr(kPeerHost, 26000 + (len & 1)), p, len);
                Datagram_SearchForHosts(false);
                if (hostCacheCount < 0 || hostCacheCount > HOSTCACHESIZE) abort();
                for (int i = 0; i < hostCacheCount; i++)
                    if (strnlen(hostcache[i].name, sizeof hostcache[i].name) > 15 ||
                        strnlen(hostcache[i].map, sizeof hostcache[i].map) > 15)
                        abort();
            }
        });
    } catch (const HostAbort &) {
        abort();   // a packet is never a reason to end the level
    } catch (const Fatal &) {
        abort();   // nor the program
    }
    memlan::outside.clear();
    memlan::outsideTo.clear();
    if (conn && !conn->disconnected && conn->receiveMessageLength > MAX_MSGLEN) abort();
    return 0;
}
