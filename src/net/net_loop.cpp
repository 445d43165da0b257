// The loopback driver: a local client and the local server in one process,
// each end queueing messages straight into the other's receive buffer. A
// reliable message counts as acknowledged once the receiver has read it.
#include "net/net.h"

#include "core/common.h"
#include "core/console.h"
#include "core/host.h"
#include "server/server.h"

#include <cstring>

// Links a client and a server socket from the shared pool by pointing each one's driverdata at the
// other. Sending appends a framed entry to the peer's receiveMessage; reading takes the oldest
// entry off the front of the socket's own. Loop_Connect builds the pair and raises
// loop_connect_pending, and Loop_CheckNewConnections lowers it and hands out the server end.
// canSend paces reliable messages: sending one clears it, and the peer's read sets it again.
qsocket *loop_client;
qsocket *loop_server;
static bool loop_connect_pending;

enum { LOOP_ENTRY_HEADER = 4 };

// Header plus data, rounded up to a multiple of 4: 5 data bytes take 12, and an empty message
// takes 4.
static int EntrySize(int length) { return (LOOP_ENTRY_HEADER + length + 3) & ~3; }

void Loop_ResetState() {
    loop_client = loop_server = nullptr;
    loop_connect_pending = false;
}

int Loop_Init() {
    // The -1 makes NET_Init leave this driver uninitialized, so searches, connects and accepts
    // skip it.
    if (is_dedicated) return -1;
    return 0;
}

void Loop_Shutdown() {}
void Loop_Listen(bool) {}

void Loop_SearchForHosts(bool) {
    if (!sv.active) return;
    hostCacheCount = 1;
    // Entry 0 is rewritten on every pass, so polling again refreshes it instead of adding a
    // duplicate.
    hostcache_entry &h = hostcache[0];
    memset(&h, 0, sizeof h);
    if (!Str_Cmp(hostname.string, "UNNAMED")) Str_Copy(h.name, "local", sizeof h.name);
    else Str_Copy(h.name, hostname.string, sizeof h.name);
    Str_Copy(h.map, sv.name, sizeof h.map);
    h.users = net_activeconnections;
    h.maxusers = maxclients;
    h.driver = net_driverlevel;
    // NET_Connect passes cname on to the drivers, so it has to be the exact word Loop_Connect
    // accepts.
    Str_Copy(h.cname, "local", sizeof h.cname);
}

static void ResetEnd(qsocket *s) {
    s->receiveMessageLength = 0;
    s->sendMessageLength = 0;
    s->canSend = true;
}

// Ends left from an earlier connect are reused and emptied, not allocated again.
qsocket *Loop_Connect(const char *host) {
    if (Str_Cmp(host, "local") != 0) return nullptr;
    loop_connect_pending = true;

    if (!loop_client) {
        loop_client = NET_AllocSocket();
        if (!loop_client) {
            Con_Write("Loop_Connect: no qsocket available\n");
            return nullptr;
        }
        Str_Copy(loop_client->address, "localhost", sizeof loop_client->address);
    }
    ResetEnd(loop_client);

    if (!loop_server) {
        loop_server = NET_AllocSocket();
        if (!loop_server) {
            Con_Write("Loop_Connect: no qsocket available\n");
            return nullptr;
        }
        Str_Copy(loop_server->address, "LOCAL", sizeof loop_server->address);
    }
    ResetEnd(loop_server);

    loop_client->driverdata = loop_server;
    loop_server->driverdata = loop_client;
    return loop_client;
}

qsocket *Loop_CheckNewConnections() {
    if (!loop_connect_pending || !loop_server || !loop_client) return nullptr;
    loop_connect_pending = false;
    // Emptying both ends again drops anything queued between the connect and this accept.
    ResetEnd(loop_server);
    ResetEnd(loop_client);
    return loop_server;
}

// Answers 0 for an empty queue, -1 for a bad entry, 1 for a reliable message and 2 for an
// unreliable one.
int Loop_GetMessage(qsocket *sock) {
    if (sock->receiveMessageLength == 0) return 0;
    // The buffer holds entries this driver wrote; still, never trust a length
    // that would read past what is queued.
    int type = sock->receiveMessage[0];
    int length = sock->receiveMessage[1] | (sock->receiveMessage[2] << 8);
    int entry = EntrySize(length);
    if (entry > sock->receiveMessageLength || length > net_message.maxsize) {
        // Without a usable length the next entry cannot be found, so the whole queue goes.
        sock->receiveMessageLength = 0;
        return -1;
    }
    SZ_Reset(&net_message);
    SZ_Append(&net_message, sock->receiveMessage + LOOP_ENTRY_HEADER, length);

    sock->receiveMessageLength -= entry;
    if (sock->receiveMessageLength)
        memmove(sock->receiveMessage, sock->receiveMessage + entry, static_cast<size_t>(sock->receiveMessageLength));

    qsocket *peer = static_cast<qsocket *>(sock->driverdata);
    // The peer is null once the other end has closed, though messages it queued can still be read.
    if (peer && type == 1) peer->canSend = true;
    return type;
}

static void Append(qsocket *peer, int type, const sizebuf *data) {
    uint8_t *p = peer->receiveMessage + peer->receiveMessageLength;
    p[0] = static_cast<uint8_t>(type);
    // The length is stored low byte first: 300 becomes 44, 1.
    p[1] = static_cast<uint8_t>(data->cursize & 0xff);
    p[2] = static_cast<uint8_t>(data->cursize >> 8);
    p[3] = 0;
    memcpy(p + LOOP_ENTRY_HEADER, data->data, static_cast<size_t>(data->cursize));
    peer->receiveMessageLength += EntrySize(data->cursize);
}

int Loop_SendMessage(qsocket *sock, sizebuf *data) {
    qsocket *peer = static_cast<qsocket *>(sock->driverdata);
    if (!peer) return -1;
    // Its own reader cannot take more; a local peer overflowing is a level
    // error, never the end of the program.
    if (static_cast<int64_t>(peer->receiveMessageLength) + data->cursize + LOOP_ENTRY_HEADER > MAX_MSGLEN)
        Host_Error("Loop_SendMessage: overflow\n");
    Append(peer, 1, data);
    sock->canSend = false;
    return 1;
}

int Loop_SendUnreliableMessage(qsocket *sock, sizebuf *data) {
    qsocket *peer = static_cast<qsocket *>(sock->driverdata);
    if (!peer) return -1;
    // A full peer loses an unreliable message quietly, where a reliable one raises an error.
    if (static_cast<int64_t>(peer->receiveMessageLength) + EntrySize(data->cursize) > MAX_MSGLEN) return 0;
    Append(peer, 2, data);
    return 1;
}

bool Loop_CanSendMessage(qsocket *sock) {
    if (!sock->driverdata) return false;
    return sock->canSend;
}

bool Loop_CanSendUnreliableMessage(qsocket *) { return true; }

// The largest message Loop_SendMessage takes without its overflow error; it subtracts the same
// unrounded header size as that check.
int Loop_ReliableRoom(qsocket *sock) {
    qsocket *peer = static_cast<qsocket *>(sock->driverdata);
    if (!peer) return 0;
    int room = MAX_MSGLEN - peer->receiveMessageLength - LOOP_ENTRY_HEADER;
    return room < 0 ? 0 : room;
}

void Loop_Close(qsocket *sock) {
    // The other end stays allocated, but from here its sends answer -1 and it cannot send
    // reliably.
    if (sock->driverdata) static_cast<qsocket *>(sock->driverdata)->driverdata = nullptr;
    sock->receiveMessageLength = 0;
    sock->sendMessageLength = 0;
    sock->canSend = true;
    sock->driverdata = nullptr;
    if (sock == loop_client) loop_client = nullptr;
    else loop_server = nullptr;
}
