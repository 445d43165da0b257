// The datagram driver: reliable messages (sequence numbers, acknowledgements,
// re-sends after a second), unreliable messages, and the control protocol on
// each LAN driver's control and accept sockets (connect, server browser,
// player and rule queries, the test commands). Written against the LAN table.
#include "net/net_dgrm.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "net/net_lan.h"
#include "render/screen.h"
#include "server/server.h"
#include "vm/progs.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

// Carries game messages between connection records and LAN sockets, and runs the control protocol
// that creates those records. A reliable send copies the message into its record and blocks
// further ones through canSend until Datagram_GetMessage reads the acknowledgement; the same
// function re-sends when that is overdue. Control requests go from Datagram_CheckNewConnections to
// the Answer functions, and an accepted connect gets a socket of its own. All reads share
// packetBuffer, so a packet must be used up before the next read. Datagram_Init has to mark a LAN
// driver initialized before the loops here will use it.
net_landriver net_landrivers[MAX_NET_LANDRIVERS] = {
    {"Winsock TCPIP", false, 0, UDP_Init, UDP_Shutdown, UDP_Listen, UDP_OpenSocket, UDP_CloseSocket, UDP_Connect,
     UDP_CheckNewConnections, UDP_Read, UDP_Write, UDP_Broadcast, UDP_AddrToString, UDP_StringToAddr,
     UDP_GetSocketAddr, UDP_GetNameFromAddr, UDP_GetAddrFromName, UDP_AddrCompare, UDP_GetSocketPort,
     UDP_SetSocketPort},
    {"Winsock IPX", false, 0, IPX_Init, IPX_Shutdown, IPX_Listen, IPX_OpenSocket, IPX_CloseSocket, IPX_Connect,
     IPX_CheckNewConnections, IPX_Read, IPX_Write, IPX_Broadcast, IPX_AddrToString, IPX_StringToAddr,
     IPX_GetSocketAddr, IPX_GetNameFromAddr, IPX_GetAddrFromName, IPX_AddrCompare, IPX_GetSocketPort,
     IPX_SetSocketPort},
};
int net_numlandrivers = MAX_NET_LANDRIVERS;

int packetsSent, packetsReSent, packetsReceived, receivedDuplicateCount, shortPacketCount, droppedDatagrams;

// The text of the latest connect failure, cut to 31 characters.
char m_return_reason[32];
// Asks for one call of M_ReturnAfterConnectFailure when a connect fails; ConnectWith clears it on
// failure and on success.
bool m_return_onerror;
// Called in place of the one-millisecond sleep while ConnectWith waits for an answer.
void (*dgrm_connect_wait_hook)();

static_assert(static_cast<int>(MAX_MSGLEN) <= static_cast<int>(MAX_DATAGRAM_DATA), "a reliable message always travels as one fragment");

namespace {

// The driver table slot this driver was installed in (records carry it).
int dgrm_driver_index = 1;

// Bounds on the work one call does, so that a flood of packets cannot keep
// the frame from finishing: packets read per get-message call, control
// packets answered per check for new connections.
constexpr int MAX_READS_PER_CALL = 1024;
constexpr int MAX_CONTROL_PER_CALL = 32;

uint8_t packetBuffer[NET_MAXPACKET];
// Holds data packets only. Control packets are built inside a ControlWriter, so a reply can be put
// together while its request is still being read from packetBuffer.
uint8_t sendBuffer[NET_MAXPACKET];

// Header and sequence words travel high byte first, unlike the Long values in control payloads,
// which go low byte first.
uint32_t GetBE32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

void PutBE32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

net_landriver &LanOf(const qsocket *sock) {
    int i = sock->landriver;
    // A record with an index outside the table falls back to the first LAN driver, so the
    // reference is valid in any case.
    if (i < 0 || i >= net_numlandrivers) i = 0;
    return net_landrivers[i];
}

// --- control packets -----------------------------------------------------------------

// Builds one control packet: header word, code, payload. Strings that do not
// fit are cut; the header gets the final length.
struct ControlWriter {
    uint8_t data[MAX_MSGLEN];
    // Starts past the header word, whose length is known only at Finish. The code therefore lands
    // at byte 4, where the receiving side looks for it.
    int len = 4;
    explicit ControlWriter(int code) { Byte(code); }
    void Byte(int v) {
        // Bytes past the end are dropped, so len cannot outgrow the buffer.
        if (len < static_cast<int>(sizeof data)) data[len++] = static_cast<uint8_t>(v);
    }
    void Long(int32_t v) {
        uint32_t u = static_cast<uint32_t>(v);
        // Low byte first: 26000 is 0x6590 and goes out as 90 65 00 00.
        for (int i = 0; i < 4; i++) Byte(static_cast<int>(u >> (8 * i)) & 0xff);
    }
    void String(const char *s, size_t max = MAX_MSGLEN) {
        if (!s) s = "";
        // The scan stops at max, so a fixed array that has no NUL can be passed with its size.
        size_t n = strnlen(s, max);
        size_t room = sizeof data - static_cast<size_t>(len);
        // With no room left, room - 1 below would wrap to a huge value and the copy would overrun
        // the buffer.
        if (room == 0) return;
        if (n > room - 1) n = room - 1;
        memcpy(data + len, s, n);
        len += static_cast<int>(n);
        data[len++] = 0;
    }
    const uint8_t *Finish() {
        // The length counts the header too. An accept is 4 bytes of header, 1 of code and 4 of
        // port, so 9.
        PutBE32(data, NETFLAG_CTL | (static_cast<uint32_t>(len) & NETFLAG_LENGTH_MASK));
        return data;
    }
};

// Reads a control packet's payload; every read is bounded by the packet and a
// read past its end marks the packet bad.
struct ControlReader {
    const uint8_t *p;
    int len, pos = 0;
    bool bad = false;
    ControlReader(const uint8_t *data, int length) : p(data), len(length) {}
    int Byte() {
        if (pos >= len) {
            // The mark stays set and later reads give 0, so a caller can read several fields and
            // test bad once at the end.
            bad = true;
            return 0;
        }
        return p[pos++];
    }
    int32_t Long() {
        uint32_t u = 0;
        // The shifts are done unsigned, because moving a byte of 128 or more into the top of a
        // signed int would overflow.
        for (int i = 0; i < 4; i++) u |= static_cast<uint32_t>(Byte()) << (8 * i);
        return static_cast<int32_t>(u);
    }
    // Copies at most size - 1 characters; the rest of a longer string is
    // skipped. A string without its NUL inside the packet is bad.
    void String(char *out, size_t size) {
        size_t n = 0;
        for (;;) {
            if (pos >= len) {
                bad = true;
                break;
            }
            uint8_t c = p[pos++];
            if (!c) break;
            // Leaves the last place for the NUL: a size of 16 keeps 15 characters. Reading goes on
            // to the string's end either way, so the next field starts at the right byte.
            if (n + 1 < size) out[n++] = static_cast<char>(c);
        }
        out[n] = 0;
    }
};

// A control packet: at least the header word, the top flag alone among the
// flags, and a length that is exactly the bytes received.
bool IsControlPacket(const uint8_t *buf, int length) {
    if (length < 4) return false;
    uint32_t word = GetBE32(buf);
    // The flags must equal the control flag exactly, so a packet that also carries a data or
    // acknowledgement flag is refused.
    return (word & ~NETFLAG_LENGTH_MASK) == NETFLAG_CTL && static_cast<int>(word & NETFLAG_LENGTH_MASK) == length;
}

void SendControl(net_landriver &lan, int socket, ControlWriter &w, const net_address *to) {
    const uint8_t *p = w.Finish();
    // The result of the write is not passed on; a client whose accept gets lost asks again and is
    // answered again.
    lan.Write(socket, p, w.len, to);
}

void SendReject(net_landriver &lan, int socket, const char *reason, const net_address *to) {
    ControlWriter w(CCREP_REJECT);
    w.String(reason);
    SendControl(lan, socket, w, to);
}

// --- reliable and unreliable packets ------------------------------------------------------

int WriteDataPacket(qsocket *sock, uint32_t flags, uint32_t sequence, const uint8_t *data, int dataLen) {
    int packetLen = NET_HEADERSIZE + dataLen;
    PutBE32(sendBuffer, flags | static_cast<uint32_t>(packetLen));
    PutBE32(sendBuffer + 4, sequence);
    if (dataLen) memcpy(sendBuffer + NET_HEADERSIZE, data, static_cast<size_t>(dataLen));
    return LanOf(sock).Write(sock->socket, sendBuffer, packetLen, &sock->addr);
}

// The fragment at the front of the send buffer: the whole rest with the end
// flag when it fits one packet, else one packet's worth without it.
int SendFragment(qsocket *sock, uint32_t sequence) {
    int dataLen = sock->sendMessageLength;
    uint32_t eom = NETFLAG_EOM;
    if (dataLen > MAX_DATAGRAM_DATA) {
        dataLen = MAX_DATAGRAM_DATA;
        eom = 0;
    }
    // Cleared before the write, so the message counts as outstanding even if the write fails. The
    // buffer and its length are left alone, because a re-send takes the same bytes again.
    sock->canSend = false;
    return WriteDataPacket(sock, NETFLAG_DATA | eom, sequence, sock->sendMessage, dataLen);
}

int SendMessageNext(qsocket *sock) {
    sock->sendNext = false;
    // The number is used up even when the write fails. From here on sendSequence - 1 names the
    // outstanding packet, which both the re-send and the acknowledgement check rely on: sending
    // number 5 leaves sendSequence at 6.
    if (SendFragment(sock, sock->sendSequence++) == -1) return -1;
    // Starts the one-second wait after which Datagram_GetMessage re-sends.
    sock->lastSendTime = net_time;
    packetsSent++;
    return 1;
}

int ReSendMessage(qsocket *sock) {
    sock->sendNext = false;
    // The old number is used again, so a peer that already has the packet recognises the
    // duplicate, drops it and only repeats its acknowledgement. After a failed write lastSendTime
    // stays old, so the next Datagram_GetMessage call tries again at once.
    if (SendFragment(sock, sock->sendSequence - 1) == -1) return -1;
    sock->lastSendTime = net_time;
    packetsReSent++;
    return 1;
}

// A message has to fit both the record's receive buffer and net_message, so the smaller of the two
// sets the limit.
int MessageRoom() { return net_message.maxsize < MAX_MSGLEN ? net_message.maxsize : MAX_MSGLEN; }

// Only prints the notice; the connection ends because the caller returns -1 afterwards.
void RefuseConnection(qsocket *sock, const char *what) {
    Con_Write("%s from %s: connection closed\n", what, sock->address);
}

} // namespace

// --- the host name from the machine's name ------------------------------------------------------

void LAN_SetHostnameFromMachine(const char *machine) {
    // Acts only while the name is still the default, so a name set by the user is kept.
    if (Str_Cmp(hostname.string, "UNNAMED") != 0 || !machine || !*machine) return;
    char name[256];
    Str_Copy(name, machine, sizeof name);
    bool numeric = true;
    for (const char *p = name; *p; p++)
        if ((*p < '0' || *p > '9') && *p != '.') numeric = false;
    if (!numeric) {
        if (char *dot = strchr(name, '.')) *dot = 0;
        name[15] = 0;
    }
    Cvar_Set("hostname", name);
}

// --- the driver's message operations -----------------------------------------------------------

int Datagram_SendMessage(qsocket *sock, sizebuf *data) {
    // The record's buffer holds one whole message; anything longer cannot be
    // carried, and the caller treats -1 as a lost connection.
    if (data->cursize < 0 || data->cursize > MAX_MSGLEN) {
        Con_Write("Datagram_SendMessage: message too long (%i bytes)\n", data->cursize);
        return -1;
    }
    // The record needs its own copy because a re-send may happen long after the caller has reused
    // its buffer. Call this only when Datagram_CanSendMessage says so; otherwise a message still
    // waiting for its acknowledgement is overwritten.
    memcpy(sock->sendMessage, data->data, static_cast<size_t>(data->cursize));
    sock->sendMessageLength = data->cursize;
    return SendMessageNext(sock);
}

int Datagram_SendUnreliableMessage(qsocket *sock, sizebuf *data) {
    // A peer takes at most one receive buffer of unreliable data (and ends the
    // connection on more), so a longer one is dropped here instead.
    if (data->cursize < 0 || data->cursize > MAX_MSGLEN) {
        Con_DevWrite("Datagram_SendUnreliableMessage: dropped %i bytes\n", data->cursize);
        return 0;
    }
    // Unreliable packets have their own sequence. The number advances even when the write fails,
    // and the peer then counts a dropped datagram.
    if (WriteDataPacket(sock, NETFLAG_UNRELIABLE, sock->unreliableSendSequence++, data->data, data->cursize) == -1)
        return -1;
    packetsSent++;
    return 1;
}

bool Datagram_CanSendMessage(qsocket *sock) {
    // A send that was held back goes out first. It clears canSend, so the answer already takes it
    // into account.
    if (sock->sendNext) SendMessageNext(sock);
    return sock->canSend;
}

// Nothing waits for an acknowledgement here, so there is no state that could forbid a send.
bool Datagram_CanSendUnreliableMessage(qsocket *) { return true; }

// Reads packets until one completes a message, which is left in net_message. Gives 1 for a
// reliable message, 2 for an unreliable one, 0 for none and -1 when the connection must end.
// Acknowledgements and re-sends are handled only in here, so a connection has to be polled even
// when no message is expected.
int Datagram_GetMessage(qsocket *sock) {
    net_landriver &lan = LanOf(sock);
    int ret = 0;

    // Only an unacknowledged message is sent again: one sent at 10.0 goes out again on the first
    // call after 11.0, and then at most once a second while writes succeed.
    if (!sock->canSend && net_time - sock->lastSendTime > 1.0) ReSendMessage(sock);

    for (int reads = 0; reads < MAX_READS_PER_CALL; reads++) {
        net_address from{};
        int length = lan.Read(sock->socket, packetBuffer, NET_MAXPACKET, &from);
        if (length == 0) break;
        if (length < 0) {
            Con_Write("Read error\n");
            return -1;
        }
        if (length > NET_MAXPACKET) length = NET_MAXPACKET;   // a driver never reports more than it was given
        // Anything but 0 means another address or port than the peer's, so the packet is skipped
        // without touching the record.
        if (lan.AddrCompare(&from, &sock->addr) != 0) continue;
        if (length < NET_HEADERSIZE) {
            shortPacketCount++;
            continue;
        }

        uint32_t word = GetBE32(packetBuffer);
        uint32_t flags = word & ~NETFLAG_LENGTH_MASK;
        int packetLen = static_cast<int>(word & NETFLAG_LENGTH_MASK);
        if (flags & NETFLAG_CTL) continue;
        // The header's length must be the bytes that arrived: anything else is
        // a damaged or forged packet.
        if (packetLen != length) continue;
        uint32_t sequence = GetBE32(packetBuffer + 4);
        int dataLen = packetLen - NET_HEADERSIZE;
        const uint8_t *payload = packetBuffer + NET_HEADERSIZE;
        packetsReceived++;

        if (flags & NETFLAG_UNRELIABLE) {
            // Sequences up to the last one taken are old or repeated. The call then ends with no
            // message, and packets still waiting are read by the next call.
            if (sequence < sock->unreliableReceiveSequence) {
                Con_DevWrite("Got a stale datagram\n");
                ret = 0;
                break;
            }
            if (dataLen > MessageRoom()) {
                RefuseConnection(sock, "Unreliable message too long");
                return -1;
            }
            // Numbers skipped over are packets lost or overtaken. Expecting 10 and getting 13
            // counts 3 as dropped, and 14 is expected next, so a late 11 is stale.
            if (sequence != sock->unreliableReceiveSequence) {
                uint32_t count = sequence - sock->unreliableReceiveSequence;
                // A peer may jump its sequence by any amount: the statistic
                // stops at its largest value instead of wrapping.
                droppedDatagrams = static_cast<int>(std::min<int64_t>(int64_t{droppedDatagrams} + count, INT_MAX));
                Con_DevWrite("Dropped %u datagram(s)\n", count);
            }
            sock->unreliableReceiveSequence = sequence + 1;
            SZ_Reset(&net_message);
            SZ_Append(&net_message, payload, dataLen);
            ret = 2;
            break;
        }

        if (flags & NETFLAG_ACK) {
            // Only one reliable packet is outstanding at a time, so an acknowledgement counts only
            // for the newest number sent.
            if (sequence != sock->sendSequence - 1) {
                Con_DevWrite("Stale ACK received\n");
                continue;
            }
            // ackSequence is the next acknowledgement expected. With sendSequence 6 and
            // ackSequence 5, the first acknowledgement of 5 raises it to 6 and opens sending
            // again. A second one passes the stale test above but no longer matches here, so it
            // cannot release a later message.
            if (sequence == sock->ackSequence) {
                sock->ackSequence++;
                if (sock->ackSequence != sock->sendSequence) Con_DevWrite("ack sequencing error\n");
                // The send buffer never holds more than one fragment (see the
                // static_assert above), so an acknowledgement frees it whole.
                sock->sendMessageLength = 0;
                sock->canSend = true;
            } else {
                Con_DevWrite("Duplicate ACK received\n");
            }
            continue;
        }

        if (flags & NETFLAG_DATA) {
            // The acknowledgement goes out before the duplicate check. If an earlier one was lost,
            // the peer keeps re-sending the old packet, and without an answer to that duplicate it
            // could not send anything new.
            uint8_t ack[NET_HEADERSIZE];
            PutBE32(ack, NETFLAG_ACK | NET_HEADERSIZE);
            PutBE32(ack + 4, sequence);
            lan.Write(sock->socket, ack, NET_HEADERSIZE, &from);

            // Sending waits for each acknowledgement, so any number but the expected one is taken
            // as a repeat and its payload is ignored.
            if (sequence != sock->receiveSequence) {
                receivedDuplicateCount++;
                continue;
            }
            // Fragments are gathered in the record's receive buffer; a message
            // that would not fit it (or the reader's buffer) ends the connection.
            if (static_cast<int64_t>(sock->receiveMessageLength) + dataLen > MessageRoom()) {
                RefuseConnection(sock, "Reliable message too long");
                return -1;
            }
            sock->receiveSequence++;
            // The last fragment goes straight into net_message behind the gathered ones. For a
            // message of one packet the gathered part is empty.
            if (flags & NETFLAG_EOM) {
                SZ_Reset(&net_message);
                SZ_Append(&net_message, sock->receiveMessage, sock->receiveMessageLength);
                SZ_Append(&net_message, payload, dataLen);
                sock->receiveMessageLength = 0;
                ret = 1;
                break;
            }
            memcpy(sock->receiveMessage + sock->receiveMessageLength, payload, static_cast<size_t>(dataLen));
            sock->receiveMessageLength += dataLen;
            continue;
        }
    }

    // Reached on the normal ways out of the loop but not after an error return, so nothing is sent
    // on a connection about to end.
    if (sock->sendNext) SendMessageNext(sock);
    return ret;
}

// Closes the LAN socket only; the record itself is not released here.
void Datagram_Close(qsocket *sock) { LanOf(sock).CloseSocket(sock->socket); }

// --- accepting connections and answering queries ------------------------------------------------

namespace {

void AnswerServerInfo(net_landriver &lan, int acceptsock, ControlReader &r, const net_address *from) {
    char game[16];
    r.String(game, sizeof game);
    // A damaged request, or one for another game, gets no answer at all.
    if (r.bad || Str_Cmp(game, NET_GAMENAME) != 0) return;
    net_address self{};
    lan.GetSocketAddr(acceptsock, &self);
    ControlWriter w(CCREP_SERVER_INFO);
    w.String(lan.AddrToString(&self));
    w.String(hostname.string);
    w.String(sv.name, sizeof sv.name);
    w.Byte(net_activeconnections);
    w.Byte(maxclients);
    w.Byte(NET_PROTOCOL_VERSION);
    SendControl(lan, acceptsock, w, from);
}

// Answers with one player, chosen by position among the active clients and not by slot: with slots
// 0, 2 and 5 active, number 1 is the client in slot 2. A number past the last active client gets
// no answer.
void AnswerPlayerInfo(net_landriver &lan, int acceptsock, ControlReader &r, const net_address *from) {
    int wanted = r.Byte();
    if (r.bad || !svs.clients) return;
    // The loop indexes svs.clients, so its bound is the smallest of the three limits.
    int slots = maxclients < maxclients_limit ? maxclients : maxclients_limit;
    if (slots > MAX_SCOREBOARD) slots = MAX_SCOREBOARD;
    client *found = nullptr;
    for (int i = 0, n = 0; i < slots; i++) {
        if (!svs.clients[i].active) continue;
        if (n == wanted) {
            found = &svs.clients[i];
            break;
        }
        n++;
    }
    if (!found) return;
    ControlWriter w(CCREP_PLAYER_INFO);
    w.Byte(wanted);
    w.String(found->name, sizeof found->name);
    w.Long(found->colors);
    w.Long(found->ent ? Cvar_Truncate(found->ent->v.frags) : 0);
    // Whole seconds since the connection was made. A client without an entity or a network
    // connection sends zeros and an empty address, so the reply keeps the same fields.
    w.Long(found->netconnection ? Cvar_Truncate(net_time - found->netconnection->connecttime) : 0);
    w.String(found->netconnection ? found->netconnection->address : "", NET_NAMELEN);
    SendControl(lan, acceptsock, w, from);
}

// Lets a client walk the server variables without any state kept here: it sends the last name it
// got, and the next variable flagged for servers after it is returned. A name that is not known
// gets no answer.
void AnswerRuleInfo(net_landriver &lan, int acceptsock, ControlReader &r, const net_address *from) {
    char previous[MSG_STRING_SIZE];
    r.String(previous, sizeof previous);
    if (r.bad) return;
    cvar *var;
    if (previous[0]) {
        var = Cvar_Find(previous);
        if (!var) return;
        var = var->next;
    } else {
        var = cvar_vars;
    }
    while (var && !var->server) var = var->next;
    ControlWriter w(CCREP_RULE_INFO);
    // After the last variable the reply carries only its code. The asking side then reads an empty
    // name, which ends its walk in Test2_Poll.
    if (var) {
        w.String(var->name);
        w.String(var->string);
    }
    SendControl(lan, acceptsock, w, from);
}

int SocketPortOf(net_landriver &lan, int socket) {
    net_address a{};
    lan.GetSocketAddr(socket, &a);
    // The sockets for new players are opened with port 0, so their real port has to be read back
    // from the socket.
    return lan.GetSocketPort(&a);
}

void SendAccept(net_landriver &lan, int acceptsock, int port, const net_address *to) {
    ControlWriter w(CCREP_ACCEPT);
    // The port is that of the player's own socket, where the client must send from now on; the
    // accept socket stays free for further requests.
    w.Long(port);
    SendControl(lan, acceptsock, w, to);
}

// Connections this LAN driver holds from the host of `from` (any port).
int ConnectionsFrom(int landriver, const net_address *from) {
    net_landriver &lan = net_landrivers[landriver];
    int n = 0;
    for (qsocket *s = net_activeSockets; s; s = s->next)
        if (s->driver == dgrm_driver_index && s->landriver == landriver && lan.AddrCompare(from, &s->addr) >= 0) n++;
    return n;
}

// The console hears of refused connections at most this often, so a flood
// of requests cannot flood it too.
constexpr double REFUSAL_NOTICE_SECONDS = 5;
// The net_time from which the next notice may be printed; at 0 the first refusal prints at once.
double refusal_notice_due;

// Returns a record only for a new connection. Repeated, refused and failed requests all give null,
// with any reply already sent.
qsocket *AnswerConnect(int landriver, int acceptsock, ControlReader &r, const net_address *from) {
    net_landriver &lan = net_landrivers[landriver];
    char game[16];
    r.String(game, sizeof game);
    if (r.bad || Str_Cmp(game, NET_GAMENAME) != 0) return nullptr;
    int version = r.Byte();
    // Unlike a wrong game name, a wrong version is answered, so the player learns why the connect
    // failed.
    if (r.bad || version != NET_PROTOCOL_VERSION) {
        SendReject(lan, acceptsock, "Incompatible version.\n", from);
        return nullptr;
    }

    // A client that repeats its request soon after gets the same answer and
    // no second connection. So does one whose accept was lost: it asks again
    // only after 2.5 seconds, and until its first packet arrives on the new
    // socket the connection is still that same attempt, not a second player
    // (a new record would sit in a slot until the message timeout).
    for (qsocket *s = net_activeSockets; s; s = s->next) {
        if (s->driver != dgrm_driver_index || s->landriver != landriver) continue;
        if (lan.AddrCompare(from, &s->addr) != 0) continue;
        // No packet has been taken from this peer yet. If the record was made at 100.0, a repeat
        // at 101.5 gets the same port again in any case, but one at 110.0 only while this holds.
        bool unused = s->receiveSequence == 0 && s->unreliableReceiveSequence == 0 && s->receiveMessageLength == 0;
        if (net_time - s->connecttime < 2.0 || unused) {
            SendAccept(lan, acceptsock, SocketPortOf(lan, s->socket), from);
            return nullptr;
        }
    }

    // One host must not take every slot through many source ports.
    int limit = Cvar_Truncate(net_maxperaddress.value);
    if (limit > 0 && ConnectionsFrom(landriver, from) >= limit) {
        // Only the console notice is held back; the reject below goes out for each refused
        // request.
        if (net_time >= refusal_notice_due) {
            refusal_notice_due = net_time + REFUSAL_NOTICE_SECONDS;
            Con_Write("Refused a connection from %s: it holds %i already (net_maxperaddress)\n", lan.AddrToString(from),
                      limit);
        }
        SendReject(lan, acceptsock, "Too many connections from you.\n", from);
        return nullptr;
    }

    // Has to be set before NET_AllocSocket, which copies it into the new record. ConnectionsFrom
    // and the repeat check above find the record by that driver number.
    net_driverlevel = dgrm_driver_index;
    qsocket *sock = NET_AllocSocket();
    if (!sock) {
        SendReject(lan, acceptsock, "Server is full.\n", from);
        return nullptr;
    }
    int newsock = lan.OpenSocket(0);
    if (newsock == -1) {
        // From here on a failure must give back what was taken, or the slot stays occupied. No
        // reject is sent in these cases, so the client simply asks again.
        NET_FreeQSocket(sock);
        return nullptr;
    }
    net_address peer = *from;
    if (lan.Connect(newsock, &peer) == -1) {
        lan.CloseSocket(newsock);
        NET_FreeQSocket(sock);
        return nullptr;
    }
    sock->socket = newsock;
    sock->landriver = landriver;
    sock->addr = *from;
    Str_Copy(sock->address, lan.AddrToString(from), sizeof sock->address);
    SendAccept(lan, acceptsock, SocketPortOf(lan, newsock), from);
    return sock;
}

// Answers waiting control packets until one yields a connection. The rest stay queued for the next
// call, and each packet read counts towards the limit, malformed ones included.
qsocket *CheckNewConnectionsOn(int landriver) {
    net_landriver &lan = net_landrivers[landriver];
    for (int n = 0; n < MAX_CONTROL_PER_CALL; n++) {
        int acceptsock = lan.CheckNewConnections();
        if (acceptsock == -1) return nullptr;
        net_address from{};
        int length = lan.Read(acceptsock, packetBuffer, NET_MAXPACKET, &from);
        if (length > NET_MAXPACKET) length = NET_MAXPACKET;
        if (length < 0) return nullptr;
        // Five bytes are the header word and the code; a shorter packet has no code to switch on.
        if (!IsControlPacket(packetBuffer, length) || length < 5) continue;
        ControlReader r(packetBuffer + 5, length - 5);
        switch (packetBuffer[4]) {
        case CCREQ_SERVER_INFO: AnswerServerInfo(lan, acceptsock, r, &from); break;
        case CCREQ_PLAYER_INFO: AnswerPlayerInfo(lan, acceptsock, r, &from); break;
        case CCREQ_RULE_INFO: AnswerRuleInfo(lan, acceptsock, r, &from); break;
        case CCREQ_CONNECT:
            if (qsocket *s = AnswerConnect(landriver, acceptsock, r, &from)) return s;
            break;
        default: break;
        }
    }
    return nullptr;
}

} // namespace

qsocket *Datagram_CheckNewConnections() {
    for (int i = 0; i < net_numlandrivers; i++)
        if (net_landrivers[i].initialized)
            if (qsocket *s = CheckNewConnectionsOn(i)) return s;
    return nullptr;
}

// --- connecting to a server ----------------------------------------------------------------------

namespace {

// The console gets the full reason, while m_return_reason keeps it for later use.
void ConnectFailed(const char *reason) {
    Con_Write("%s\n", reason);
    Str_Copy(m_return_reason, reason, sizeof m_return_reason);
}

// Runs the whole connect exchange and blocks meanwhile: three requests with a wait of 2.5 seconds
// each make up to 7.5 seconds. Later failures go through fail, which frees the record and closes
// the socket.
qsocket *ConnectWith(int landriver, const char *host) {
    net_landriver &lan = net_landrivers[landriver];
    net_address sendaddr{};
    if (lan.GetAddrFromName(host, &sendaddr) == -1) return nullptr;
    int newsock = lan.OpenSocket(0);
    if (newsock == -1) return nullptr;
    qsocket *sock = NET_AllocSocket();
    if (!sock) {
        // The fail helper below needs a record to free, so here only the socket is closed.
        lan.CloseSocket(newsock);
        return nullptr;
    }
    sock->socket = newsock;
    sock->landriver = landriver;

    auto fail = [&]() -> qsocket * {
        NET_FreeQSocket(sock);
        lan.CloseSocket(newsock);
        if (m_return_onerror) {
            // Cleared before the call, so the next LAN driver that Datagram_Connect tries does not
            // trigger the return a second time.
            m_return_onerror = false;
            M_ReturnAfterConnectFailure();
        }
        return nullptr;
    };

    if (lan.Connect(newsock, &sendaddr) == -1) return fail();
    Con_Write("trying...\n");
    SCR_UpdateScreen();

    int ret = 0;
    for (int reps = 0; reps < 3; reps++) {
        ControlWriter w(CCREQ_CONNECT);
        w.String(NET_GAMENAME);
        w.Byte(NET_PROTOCOL_VERSION);
        SendControl(lan, newsock, w, &sendaddr);

        // The clock is read anew here and in the loop condition; net_time alone would stand still
        // during the wait and the loop would not end.
        double start = NET_SetTime();
        do {
            net_address readaddr{};
            ret = lan.Read(newsock, packetBuffer, NET_MAXPACKET, &readaddr);
            if (ret > NET_MAXPACKET) ret = NET_MAXPACKET;
            if (ret > 0) {
                // A packet from another address, or one that is no control packet, is treated as
                // nothing received, so a stray packet neither ends the wait nor counts as the
                // answer.
                if (lan.AddrCompare(&readaddr, &sendaddr) != 0 || !IsControlPacket(packetBuffer, ret) || ret < 5)
                    ret = 0;
            }
            if (ret == 0) {
                if (dgrm_connect_wait_hook) dgrm_connect_wait_hook();
                else Sys_SleepMilliseconds(1);
            }
        } while (ret == 0 && NET_SetTime() - start < 2.5);
        // Leaves on an answer and on a read error alike; the two are told apart by sign below.
        if (ret) break;
        Con_Write("still trying...\n");
        SCR_UpdateScreen();
    }

    if (ret == 0) {
        ConnectFailed("No Response");
        return fail();
    }
    if (ret < 0) {
        ConnectFailed("Network Error");
        return fail();
    }

    // packetBuffer still holds the answer, since nothing has been read after it. The payload
    // begins behind the header word and the code.
    ControlReader r(packetBuffer + 5, ret - 5);
    int code = packetBuffer[4];
    if (code == CCREP_REJECT) {
        char reason[MSG_STRING_SIZE];
        r.String(reason, sizeof reason);
        Con_Write("%s", reason);
        Str_Copy(m_return_reason, reason, sizeof m_return_reason);
        return fail();
    }
    // An answer with another code skips the read and leaves port 0, which the check below refuses.
    int port = code == CCREP_ACCEPT ? r.Long() : 0;
    // A port outside the valid range cannot be connected to: as bad as any
    // other unexpected answer.
    if (code != CCREP_ACCEPT || r.bad || port < 1 || port > 65535) {
        ConnectFailed("Bad Response");
        return fail();
    }
    // The game goes on at the same host but on the port from the accept, so only the port is
    // replaced.
    sock->addr = sendaddr;
    lan.SetSocketPort(&sock->addr, port);
    lan.GetNameFromAddr(&sendaddr, sock->address);
    sock->address[sizeof sock->address - 1] = 0;
    Con_Write("Connection accepted\n");
    sock->lastMessageTime = NET_SetTime();
    // The second Connect points the socket from the server's control port to the player's own
    // port.
    if (lan.Connect(newsock, &sock->addr) == -1) {
        ConnectFailed("Connect to Game failed");
        return fail();
    }
    m_return_onerror = false;
    return sock;
}

} // namespace

// Tries the LAN drivers in table order. One that cannot resolve the host returns at once, so only
// a driver that found an address waits for an answer.
qsocket *Datagram_Connect(const char *host) {
    if (!host) return nullptr;
    for (int i = 0; i < net_numlandrivers; i++)
        if (net_landrivers[i].initialized)
            if (qsocket *s = ConnectWith(i, host)) return s;
    return nullptr;
}

// --- the server browser ------------------------------------------------------------------------------

namespace {

// Another entry with the same name (ignoring case) makes this one change: a
// '0' appended while there is room and the last character is '9' or above,
// else the last character increased; then the check starts over.
void MakeNameUnique(int index) {
    char *name = hostcache[index].name;
    for (int guard = 0; guard < 4096; guard++) {
        int clash = -1;
        for (int i = 0; i < hostCacheCount; i++)
            if (i != index && !Str_CaseCmp(name, hostcache[i].name)) {
                clash = i;
                break;
            }
        if (clash < 0) return;
        int len = Str_Len(name);
        // Two hosts called arena give arena and arena0. A third arena first becomes arena0,
        // clashes again and ends as arena1; arena9 would grow to arena90. At 15 characters nothing
        // more fits, so the last character is raised instead. The test for an empty name comes
        // first, because there is no last character to look at.
        if (len == 0 || (len < 15 && static_cast<unsigned char>(name[len - 1]) >= '9')) {
            name[len] = '0';
            name[len + 1] = 0;
        } else {
            name[len - 1] = static_cast<char>(static_cast<unsigned char>(name[len - 1]) + 1);
        }
    }
}

// Broadcasts a request if asked to, then takes in the replies that have already arrived. It does
// not wait, so later replies need further calls with xmit false.
void SearchOn(int landriver, bool xmit) {
    net_landriver &lan = net_landrivers[landriver];
    net_address myaddr{};
    lan.GetSocketAddr(lan.controlSock, &myaddr);

    if (xmit) {
        ControlWriter w(CCREQ_SERVER_INFO);
        w.String(NET_GAMENAME);
        w.Byte(NET_PROTOCOL_VERSION);
        const uint8_t *p = w.Finish();
        lan.Broadcast(lan.controlSock, p, w.len);
    }

    for (int reads = 0; reads < MAX_READS_PER_CALL; reads++) {
        net_address readaddr{};
        int ret = lan.Read(lan.controlSock, packetBuffer, NET_MAXPACKET, &readaddr);
        if (ret <= 0) break;
        if (ret > NET_MAXPACKET) ret = NET_MAXPACKET;
        if (ret < 4) continue;
        if (lan.AddrCompare(&readaddr, &myaddr) >= 0) continue;   // our own machine, any port
        // With the cache full the loop reads on without storing, which empties the socket of
        // replies that have no place.
        if (hostCacheCount >= HOSTCACHESIZE) continue;
        if (!IsControlPacket(packetBuffer, ret) || ret < 5 || packetBuffer[4] != CCREP_SERVER_INFO) continue;

        ControlReader r(packetBuffer + 5, ret - 5);
        char addrtext[NET_NAMELEN], name[16], map[16];
        r.String(addrtext, sizeof addrtext);   // the reply's own claim; the packet's source is used
        r.String(name, sizeof name);
        r.String(map, sizeof map);
        // The fields are read in the order AnswerServerInfo writes them. They must all be taken
        // before bad is tested, since a packet may end at any of them.
        int users = r.Byte();
        int maxusers = r.Byte();
        int version = r.Byte();
        if (r.bad) continue;

        // A server answers each broadcast, so the same address and port may turn up several times
        // in one search.
        bool known = false;
        for (int n = 0; n < hostCacheCount; n++)
            if (lan.AddrCompare(&readaddr, &hostcache[n].addr) == 0) known = true;
        if (known) continue;

        int n = hostCacheCount++;
        hostcache_entry &h = hostcache[n];
        h = hostcache_entry{};
        if (version != NET_PROTOCOL_VERSION) {
            // The star marks a server whose protocol version differs. It takes one character, so
            // 14 of the name and the NUL fill the 16 bytes.
            h.name[0] = '*';
            Str_NCopy(h.name + 1, name, 14);
            h.name[15] = 0;
        } else {
            Str_Copy(h.name, name, sizeof h.name);
        }
        Str_Copy(h.map, map, sizeof h.map);
        h.users = users;
        h.maxusers = maxusers;
        h.addr = readaddr;
        h.driver = dgrm_driver_index;
        h.ldriver = landriver;
        Str_Copy(h.cname, lan.AddrToString(&readaddr), sizeof h.cname);
        // Comes last, since the entry has to hold its final name and already be counted; the
        // comparison skips its own index.
        MakeNameUnique(n);
    }
}

} // namespace

void Datagram_SearchForHosts(bool xmit) {
    for (int i = 0; i < net_numlandrivers; i++) {
        if (hostCacheCount >= HOSTCACHESIZE) break;
        if (net_landrivers[i].initialized) SearchOn(i, xmit);
    }
}

// --- net_stats, test and test2 ----------------------------------------------------------------------------

namespace {

void PrintStats(const qsocket *s) {
    Con_Write("canSend = %4u   \n", static_cast<unsigned>(s->canSend));
    Con_Write("sendSeq = %4u   ", s->sendSequence);
    Con_Write("recvSeq = %4u   \n", s->receiveSequence);
    Con_Write("\n");
}

// A host or record address as typed: the tokenizer splits "host:port" at the
// colon, so it is the first word of the rest of the line (or the quoted one).
bool QueryHostArg(char *out, size_t size) {
    const char *rest = Cmd_ArgsRest();
    if (Cmd_ArgCount() < 2 || !rest) return false;
    if (*rest == '"') {
        Str_Copy(out, Cmd_Arg(1), size);
        return out[0] != 0;
    }
    size_t n = 0;
    while (rest[n] && static_cast<unsigned char>(rest[n]) > ' ') n++;
    // An unquoted address that is too long is refused and not cut, as a shortened one could name
    // another host.
    if (n == 0 || n >= size) return false;
    memcpy(out, rest, n);
    out[n] = 0;
    return true;
}

void NET_Stats_f() {
    if (Cmd_ArgCount() == 1) {
        Con_Write("unreliable messages sent   = %i\n", unreliableMessagesSent);
        Con_Write("unreliable messages recv   = %i\n", unreliableMessagesReceived);
        Con_Write("reliable messages sent     = %i\n", messagesSent);
        Con_Write("reliable messages received = %i\n", messagesReceived);
        Con_Write("packetsSent                = %i\n", packetsSent);
        Con_Write("packetsReSent              = %i\n", packetsReSent);
        Con_Write("packetsReceived            = %i\n", packetsReceived);
        Con_Write("receivedDuplicateCount     = %i\n", receivedDuplicateCount);
        Con_Write("shortPacketCount           = %i\n", shortPacketCount);
        Con_Write("droppedDatagrams           = %i\n", droppedDatagrams);
        return;
    }
    if (!Str_Cmp(Cmd_Arg(1), "*")) {
        for (qsocket *s = net_activeSockets; s; s = s->next) PrintStats(s);
        // Free records are listed as well, so the last numbers of a closed connection can still be
        // seen.
        for (qsocket *s = net_freeSockets; s; s = s->next) PrintStats(s);
        return;
    }
    char address[NET_NAMELEN];
    if (!QueryHostArg(address, sizeof address)) return;
    // Active records are searched first, because a free one may still carry the same address from
    // an earlier connection.
    for (qsocket *s = net_activeSockets; s; s = s->next)
        if (!Str_CaseCmp(address, s->address)) return PrintStats(s);
    for (qsocket *s = net_freeSockets; s; s = s->next)
        if (!Str_CaseCmp(address, s->address)) return PrintStats(s);
}

// The query target: a host-cache entry of this driver by name, else the first
// LAN driver that resolves the text. False when neither works.
bool FindQueryTarget(const char *host, int *landriver, net_address *addr, int *maxusers) {
    for (int n = 0; n < hostCacheCount; n++) {
        if (Str_CaseCmp(host, hostcache[n].name) != 0) continue;
        // A cached name that belongs to another driver ends the search; the text is not tried as
        // an address after that.
        if (hostcache[n].driver != dgrm_driver_index) return false;
        if (hostcache[n].ldriver < 0 || hostcache[n].ldriver >= net_numlandrivers) return false;
        *landriver = hostcache[n].ldriver;
        *maxusers = hostcache[n].maxusers;
        *addr = hostcache[n].addr;
        return true;
    }
    for (int i = 0; i < net_numlandrivers; i++) {
        if (!net_landrivers[i].initialized) continue;
        // No player limit is known for an address typed by hand, so 16 is assumed, and Test_f then
        // asks for 16 players.
        if (net_landrivers[i].GetAddrFromName(host, addr) != -1) {
            *landriver = i;
            *maxusers = 16;
            return true;
        }
    }
    return false;
}

bool testInProgress;
// Polls left, counted down by Test_Poll.
int testPollCount;
int testDriver;
// Open only while testInProgress is set; EndTest closes it.
int testSocket;
// Kept outside Test_f because the poll list still uses it after the command has returned.
PollProcedure testPollProcedure;

bool test2InProgress;
int test2Driver;
int test2Socket;
int test2Silence;   // polls in a row without a reply
int test2Rules;     // replies taken so far
net_address test2Addr;
PollProcedure test2PollProcedure;

constexpr int TEST2_MAX_SILENT_POLLS = 100;   // five seconds without an answer
// Ends the walk even if a server keeps sending rule names without coming to an end.
constexpr int TEST2_MAX_RULES = 4096;

void EndTest() {
    net_landrivers[testDriver].CloseSocket(testSocket);
    testInProgress = false;
}

// Prints the player replies that have arrived and schedules itself again. Test_f asks for 20
// polls, 0.1 seconds apart, so the test lasts about two seconds however many players answer.
void Test_Poll(void *) {
    net_landriver &lan = net_landrivers[testDriver];
    for (int reads = 0; reads < MAX_READS_PER_CALL; reads++) {
        net_address from{};
        int len = lan.Read(testSocket, packetBuffer, NET_MAXPACKET, &from);
        if (len > NET_MAXPACKET) len = NET_MAXPACKET;
        // Covers an empty socket and a read error as well as a short packet; the test carries on
        // with the next poll.
        if (len < 4) break;
        if (!IsControlPacket(packetBuffer, len)) break;
        // The reader starts at the code here, not behind it, so the first Byte is the code.
        ControlReader r(packetBuffer + 4, len - 4);
        if (r.Byte() != CCREP_PLAYER_INFO) {
            // A stranger's answer is no reason to stop the program: end the test.
            Con_Write("Unexpected repsonse to Player Info request\n");
            EndTest();
            return;
        }
        char name[MSG_STRING_SIZE], address[MSG_STRING_SIZE];
        r.Byte();   // player number
        r.String(name, sizeof name);
        int colors = r.Long();
        int frags = r.Long();
        int connectTime = r.Long();
        r.String(address, sizeof address);
        // Both colours share one number: 0x4D prints as 4 and 13. The time arrives in seconds and
        // is shown in whole minutes.
        Con_Write("%s\n  frags:%3i  colors:%u %u  time:%u\n  %s\n", name, frags,
                  static_cast<unsigned>(colors) >> 4, static_cast<unsigned>(colors) & 0x0f,
                  static_cast<unsigned>(connectTime) / 60, address);
    }
    if (--testPollCount > 0) {
        SchedulePollProcedure(&testPollProcedure, 0.1);
        return;
    }
    EndTest();
}

void Test_f() {
    char host[NET_NAMELEN];
    if (testInProgress || !QueryHostArg(host, sizeof host)) return;
    int landriver, maxusers;
    net_address sendaddr{};
    if (!FindQueryTarget(host, &landriver, &sendaddr, &maxusers)) return;
    net_landriver &lan = net_landrivers[landriver];
    testSocket = lan.OpenSocket(0);
    if (testSocket == -1) return;
    testInProgress = true;
    testPollCount = 20;
    testDriver = landriver;
    // All requests go out at once, one per player number. Numbers without a player get no answer,
    // so the polls do not count replies.
    for (int n = 0; n < maxusers; n++) {
        ControlWriter w(CCREQ_PLAYER_INFO);
        w.Byte(n);
        SendControl(lan, testSocket, w, &sendaddr);
    }
    testPollProcedure.procedure = Test_Poll;
    SchedulePollProcedure(&testPollProcedure, 0.1);
}

void EndTest2() {
    net_landrivers[test2Driver].CloseSocket(test2Socket);
    test2InProgress = false;
}

void SendRuleRequest(const char *previous) {
    ControlWriter w(CCREQ_RULE_INFO);
    w.String(previous);
    SendControl(net_landrivers[test2Driver], test2Socket, w, &test2Addr);
}

// Takes one reply per poll, prints it and asks for the rule after it. A lost request or reply is
// not repeated; the silence limit then ends the walk.
void Test2_Poll(void *) {
    net_landriver &lan = net_landrivers[test2Driver];
    net_address from{};
    int len = lan.Read(test2Socket, packetBuffer, NET_MAXPACKET, &from);
    if (len > NET_MAXPACKET) len = NET_MAXPACKET;
    if (len < 4) {
        // A server that stops answering ends the walk instead of keeping the
        // socket and the query open for ever.
        if (++test2Silence >= TEST2_MAX_SILENT_POLLS) return EndTest2();
        SchedulePollProcedure(&test2PollProcedure, 0.05);
        return;
    }
    // Any packet of at least 4 bytes restarts the silence count, so the limit applies to polls in
    // a row.
    test2Silence = 0;
    ControlReader r(packetBuffer + 4, len - 4);
    if (!IsControlPacket(packetBuffer, len) || r.Byte() != CCREP_RULE_INFO) {
        Con_Write("Unexpected repsonse to Rule Info request\n");
        return EndTest2();
    }
    char name[MSG_STRING_SIZE], value[MSG_STRING_SIZE];
    r.String(name, sizeof name);
    // The reply without strings that closes the list leaves the name empty and marks the reader
    // bad, so the normal end of the walk comes through here too.
    if (!name[0] || r.bad) return EndTest2();
    r.String(value, sizeof value);
    Con_Write("%-16.16s  %-16.16s\n", name, value);
    if (++test2Rules >= TEST2_MAX_RULES) return EndTest2();
    SendRuleRequest(name);
    SchedulePollProcedure(&test2PollProcedure, 0.05);
}

void Test2_f() {
    char host[NET_NAMELEN];
    if (test2InProgress || !QueryHostArg(host, sizeof host)) return;
    int landriver, maxusers;
    net_address sendaddr{};
    if (!FindQueryTarget(host, &landriver, &sendaddr, &maxusers)) return;
    net_landriver &lan = net_landrivers[landriver];
    test2Socket = lan.OpenSocket(0);
    if (test2Socket == -1) return;
    test2InProgress = true;
    test2Driver = landriver;
    // Kept because each further request is sent from Test2_Poll, when the local address is gone.
    test2Addr = sendaddr;
    test2Silence = test2Rules = 0;
    SendRuleRequest("");
    test2PollProcedure.procedure = Test2_Poll;
    SchedulePollProcedure(&test2PollProcedure, 0.05);
}

} // namespace

// --- start-up, listening and shutdown ----------------------------------------------------------------------

int Datagram_Init() {
    // Registered before the -nolan check, so the statistics can be shown without a network; the
    // two query commands need a LAN driver and come later.
    Cmd_AddCommand("net_stats", NET_Stats_f);
    for (int i = 0; i < net_numlandrivers; i++) net_landrivers[i].initialized = false;
    if (COM_FindArg("-nolan")) return -1;

    for (int i = 0; i < net_numlandrivers; i++) {
        int csock = net_landrivers[i].Init();
        // A LAN driver that fails to start stays uninitialized and is passed over everywhere else.
        // The result is 0 even if none of them started.
        if (csock == -1) continue;
        net_landrivers[i].initialized = true;
        net_landrivers[i].controlSock = csock;
    }
    Cmd_AddCommand("test", Test_f);
    Cmd_AddCommand("test2", Test2_f);
    return 0;
}

void Datagram_Listen(bool state) {
    for (int i = 0; i < net_numlandrivers; i++)
        if (net_landrivers[i].initialized) net_landrivers[i].Listen(state);
}

void Datagram_Shutdown() {
    for (int i = 0; i < net_numlandrivers; i++)
        if (net_landrivers[i].initialized) {
            net_landrivers[i].Shutdown();
            // Cleared so that a second shutdown, or any later call into this driver, passes over
            // it.
            net_landrivers[i].initialized = false;
        }
}

void Datagram_ResetState() {
    packetsSent = packetsReSent = packetsReceived = receivedDuplicateCount = shortPacketCount = droppedDatagrams = 0;
    testInProgress = test2InProgress = false;
    refusal_notice_due = 0;
    m_return_reason[0] = 0;
    m_return_onerror = false;
}

void NET_InstallDatagramDriver(net_driver *slot) {
    // The slot must point into net_drivers, since its distance from the start is the index stored
    // in records and host cache entries; the second slot gives 1.
    dgrm_driver_index = static_cast<int>(slot - net_drivers);
    Datagram_ResetState();
    // Only the name and the operations are filled in; initialized and controlSock are left as they
    // are.
    slot->name = "Datagram";
    slot->Init = Datagram_Init;
    slot->Listen = Datagram_Listen;
    slot->SearchForHosts = Datagram_SearchForHosts;
    slot->Connect = Datagram_Connect;
    slot->CheckNewConnections = Datagram_CheckNewConnections;
    slot->GetMessage = Datagram_GetMessage;
    slot->SendMessage = Datagram_SendMessage;
    slot->SendUnreliableMessage = Datagram_SendUnreliableMessage;
    slot->CanSendMessage = Datagram_CanSendMessage;
    slot->CanSendUnreliableMessage = Datagram_CanSendUnreliableMessage;
    slot->Close = Datagram_Close;
    slot->Shutdown = Datagram_Shutdown;
}
