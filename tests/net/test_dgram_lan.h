// An in-memory LAN driver for the datagram protocol's tests and fuzz target:
// numbered sockets with bounded packet queues on one pretend host, addresses
// in the UDP layout, and a way to inject packets from any address.
#pragma once

#include "net/net_lan.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace memlan {

// Stands in for a network with arrays in memory: a write looks up the destination port among the
// open sockets and appends the packet to that socket's queue, and a read takes the oldest packet
// out. Driver packs the functions into the table the engine calls through, and Install puts it in
// place after clearing all state, so a test calls Install first and Restore last. Packets with no
// listener on the pretend host collect in a separate pair of lists. The builders at the end make
// packet bytes for tests to inject or compare.
constexpr int MAX_SOCKETS = 64;
constexpr size_t MAX_QUEUE = 256;    // packets beyond this are lost, as on a real network
constexpr uint8_t HOST[4] = {10, 0, 0, 1};

struct Packet {
    net_address from;
    std::vector<uint8_t> bytes;
};

struct Socket {
    bool open = false;
    int port = 0;
    std::deque<Packet> queue;
};

inline Socket sockets[MAX_SOCKETS];
inline int acceptSocket = -1;
// Given to the next socket opened with port 0. It only grows until Reset, so a closed socket's
// automatic port is not handed out again.
inline int nextPort = 40000;
inline int lastOpened = -1;   // the socket OpenSocket gave out last
inline int writes = 0;   // packets written by the engine (delivered or not)
// Every packet written to an address no socket listens on (the peers the
// tests play themselves); bounded like a queue.
inline std::deque<Packet> outside;
// Entry i is the destination of outside[i]. Write pushes to both lists together, so code that pops
// one must pop the other.
inline std::deque<net_address> outsideTo;

// The port goes high byte first: 40000 is 0x9C40, so data[2] is 0x9C and data[3] is 0x40.
// AddrCompare also checks the fixed byte 0.
inline net_address Addr(const uint8_t host[4], int port) {
    net_address a{};
    a.data[0] = 2;
    a.data[2] = static_cast<uint8_t>(port >> 8);
    a.data[3] = static_cast<uint8_t>(port);
    memcpy(a.data + 4, host, 4);
    return a;
}
inline int PortOf(const net_address *a) { return a->data[2] << 8 | a->data[3]; }
inline bool IsLocal(const net_address *a) { return memcmp(a->data + 4, HOST, 4) == 0; }

inline void Reset() {
    for (Socket &s : sockets) s = Socket{};
    acceptSocket = -1;
    nextPort = 40000;
    lastOpened = -1;
    writes = 0;
    outside.clear();
    outsideTo.clear();
}

// Drops the packet without a word when the socket is closed or its queue is full, so the sender
// cannot tell. The bytes are copied, and `from` may be any address, which is how a test plays a
// remote peer.
inline void Deliver(int socket, const net_address &from, const uint8_t *buf, int len) {
    if (socket < 0 || socket >= MAX_SOCKETS || !sockets[socket].open) return;
    if (sockets[socket].queue.size() >= MAX_QUEUE) return;
    sockets[socket].queue.push_back(Packet{from, std::vector<uint8_t>(buf, buf + len)});
}

inline int FindPort(int port) {
    for (int i = 0; i < MAX_SOCKETS; i++)
        if (sockets[i].open && sockets[i].port == port) return i;
    return -1;
}

inline void Shutdown() {}
inline int OpenSocket(int port) {
    // Slot 0 is never given out; Read, Write and CloseSocket refuse it too.
    for (int i = 1; i < MAX_SOCKETS; i++)
        if (!sockets[i].open) {
            if (port == 0) port = nextPort++;
            if (FindPort(port) >= 0) return -1;
            sockets[i] = Socket{};
            sockets[i].open = true;
            sockets[i].port = port;
            lastOpened = i;
            return i;
        }
    return -1;
}
inline int Init() { return OpenSocket(0); }   // the control socket
inline int CloseSocket(int socket) {
    if (socket > 0 && socket < MAX_SOCKETS) sockets[socket] = Socket{};
    // Without this, CheckNewConnections would go on looking at a closed slot and Listen(true)
    // would never open a new one.
    if (socket == acceptSocket) acceptSocket = -1;
    return 0;
}
inline void Listen(bool on) {
    if (on && acceptSocket == -1) acceptSocket = OpenSocket(net_hostport);
    if (!on && acceptSocket != -1) CloseSocket(acceptSocket);
}
inline int Connect(int, net_address *) { return 0; }
// Only tells that a packet is waiting. It stays queued until Read takes it, so repeated calls
// return the same socket.
inline int CheckNewConnections() {
    if (acceptSocket == -1 || sockets[acceptSocket].queue.empty()) return -1;
    return acceptSocket;
}
inline int Read(int socket, uint8_t *buf, int len, net_address *addr) {
    if (socket <= 0 || socket >= MAX_SOCKETS || !sockets[socket].open) return -1;
    auto &q = sockets[socket].queue;
    if (q.empty()) return 0;
    Packet p = std::move(q.front());
    q.pop_front();
    // A packet longer than the buffer is cut and its tail lost, as with a UDP receive: 20 bytes
    // read with len 8 give 8, and the next Read starts at the next packet.
    int n = static_cast<int>(p.bytes.size()) < len ? static_cast<int>(p.bytes.size()) : len;
    if (n) memcpy(buf, p.bytes.data(), static_cast<size_t>(n));
    *addr = p.from;
    return n;
}
inline int Write(int socket, const uint8_t *buf, int len, const net_address *addr) {
    if (socket <= 0 || socket >= MAX_SOCKETS || !sockets[socket].open) return -1;
    writes++;
    net_address from = Addr(HOST, sockets[socket].port);
    // -1 covers both a foreign host and a local port nobody has open; either way the packet goes
    // to the outside lists.
    int to = IsLocal(addr) ? FindPort(PortOf(addr)) : -1;
    if (to >= 0) Deliver(to, from, buf, len);
    else if (outside.size() < MAX_QUEUE) {
        outside.push_back(Packet{from, std::vector<uint8_t>(buf, buf + len)});
        outsideTo.push_back(*addr);
    }
    return len;
}
inline int Broadcast(int socket, const uint8_t *buf, int len) {
    // With one host, a broadcast is a single packet to net_hostport. It reaches this process's own
    // listening socket if one has that port.
    net_address to = Addr(HOST, net_hostport);
    return Write(socket, buf, len, &to);
}
inline const char *AddrToString(const net_address *a) {
    // Shared by all calls: the next one overwrites the text, so copy it before formatting a second
    // address.
    static char text[64];
    snprintf(text, sizeof text, "%d.%d.%d.%d:%d", a->data[4], a->data[5], a->data[6], a->data[7], PortOf(a));
    return text;
}
inline int StringToAddr(const char *s, net_address *a) {
    int b[4], port;
    if (sscanf(s, "%d.%d.%d.%d:%d", &b[0], &b[1], &b[2], &b[3], &port) != 5) return -1;
    uint8_t h[4];
    for (int i = 0; i < 4; i++) h[i] = static_cast<uint8_t>(b[i]);
    *a = Addr(h, port);
    return 0;
}
inline int GetSocketAddr(int socket, net_address *a) {
    *a = Addr(HOST, socket > 0 && socket < MAX_SOCKETS ? sockets[socket].port : 0);
    return 0;
}
inline int GetNameFromAddr(const net_address *a, char *name) {
    snprintf(name, LAN_NAMELEN, "%s", AddrToString(a));
    return 0;
}
inline int GetAddrFromName(const char *name, net_address *a) {
    if (StringToAddr(name, a) == 0) return 0;
    int b[4];
    char tail;
    if (sscanf(name, "%d.%d.%d.%d%c", &b[0], &b[1], &b[2], &b[3], &tail) != 4) return -1;
    uint8_t h[4];
    for (int i = 0; i < 4; i++) h[i] = static_cast<uint8_t>(b[i]);
    *a = Addr(h, net_hostport);
    return 0;
}
// 0 means the same address, 1 the same host with another port, -1 another host or family.
inline int AddrCompare(const net_address *a, const net_address *b) {
    if (memcmp(a->data + 4, b->data + 4, 4) != 0 || a->data[0] != b->data[0]) return -1;
    return PortOf(a) == PortOf(b) ? 0 : 1;
}
inline int GetSocketPort(const net_address *a) { return PortOf(a); }
inline int SetSocketPort(net_address *a, int port) {
    a->data[2] = static_cast<uint8_t>(port >> 8);
    a->data[3] = static_cast<uint8_t>(port);
    return 0;
}

inline net_landriver Driver() {
    return net_landriver{"Memory", false, 0, Init, Shutdown, Listen, OpenSocket, CloseSocket, Connect,
                         CheckNewConnections, Read, Write, Broadcast, AddrToString, StringToAddr,
                         GetSocketAddr, GetNameFromAddr, GetAddrFromName, AddrCompare, GetSocketPort,
                         SetSocketPort};
}

// Puts the memory driver in LAN slot 0 as the only LAN driver; Restore puts
// the real table back.
inline net_landriver saved[MAX_NET_LANDRIVERS];
inline int savedCount;
inline void Install() {
    Reset();
    for (int i = 0; i < MAX_NET_LANDRIVERS; i++) saved[i] = net_landrivers[i];
    savedCount = net_numlandrivers;
    net_landrivers[0] = Driver();
    net_numlandrivers = 1;
}
// Needs an Install before it, one for one: a second Install in between would save the memory
// driver as the real table.
inline void Restore() {
    for (int i = 0; i < MAX_NET_LANDRIVERS; i++) net_landrivers[i] = saved[i];
    net_numlandrivers = savedCount;
}

// --- packet builders ---------------------------------------------------------------
inline void PutBE(std::vector<uint8_t> &v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
inline std::vector<uint8_t> DataPacket(uint32_t flags, uint32_t seq, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> v;
    // The length shares a word with the flags and counts the 8 header bytes. Two payload bytes
    // with flags 0x00090000 give 0x0009000A.
    PutBE(v, flags | static_cast<uint32_t>(payload.size() + 8));
    PutBE(v, seq);
    v.insert(v.end(), payload.begin(), payload.end());
    return v;
}
// Code byte then payload; the header word is filled with the real length.
inline std::vector<uint8_t> Control(uint8_t code, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> v;
    PutBE(v, 0);
    v.push_back(code);
    v.insert(v.end(), payload.begin(), payload.end());
    // The length includes the header word and the code byte, so an empty payload gives 80 00 00 05
    // and then the code.
    uint32_t w = 0x80000000u | static_cast<uint32_t>(v.size());
    for (int i = 0; i < 4; i++) v[static_cast<size_t>(i)] = static_cast<uint8_t>(w >> (24 - 8 * i));
    return v;
}
inline void Str(std::vector<uint8_t> &v, const char *s) { v.insert(v.end(), s, s + strlen(s) + 1); }
// A server's answer to the search: the address it claims, its name and level,
// its user counts and the protocol version.
inline std::vector<uint8_t> ServerInfoReply(const char *claimed, const char *name, const char *map, int users,
                                            int max, uint8_t version) {
    std::vector<uint8_t> body;
    Str(body, claimed);
    Str(body, name);
    Str(body, map);
    body.push_back(static_cast<uint8_t>(users));
    body.push_back(static_cast<uint8_t>(max));
    body.push_back(version);
    return Control(0x83, body);
}

}  // namespace memlan
