// IPX address text: "network:node:socket" in hexadecimal with a decimal socket
// number, the short forms a player may type, and address comparison. Pure code
// with no sockets, so it works (and is tested) where IPX itself is absent.
#include "net/net_lan.h"

#include <cstdio>
#include <cstring>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hexadecimal digits at text[at]; -1 when either is not one.
int HexByte(const char *text, size_t at) {
    int hi = HexDigit(text[at]), lo = HexDigit(text[at + 1]);
    if (hi < 0 || lo < 0) return -1;
    return hi << 4 | lo;
}

int SocketNumber(const net_address *addr) {
    return addr->data[IPX_SOCKET_OFS] << 8 | addr->data[IPX_SOCKET_OFS + 1];
}

} // namespace

const char *IPX_AddrToString(const net_address *addr) {
    static char text[LAN_NAMELEN];
    const uint8_t *n = addr->data + IPX_NET_OFS, *d = addr->data + IPX_NODE_OFS;
    snprintf(text, sizeof text, "%02x%02x%02x%02x:%02x%02x%02x%02x%02x%02x:%u", n[0], n[1], n[2], n[3], d[0], d[1],
             d[2], d[3], d[4], d[5], static_cast<unsigned>(SocketNumber(addr)));
    return text;
}

// Fixed positions: network 0-7, node 9-20, decimal socket number from 22.
int IPX_StringToAddr(const char *string, net_address *addr) {
    size_t len = strlen(string);
    if (len < 23) return -1;
    net_address a{};
    a.data[0] = IPX_FAMILY;
    for (int i = 0; i < 4; i++) {
        int b = HexByte(string, static_cast<size_t>(i) * 2);
        if (b < 0) return -1;
        a.data[IPX_NET_OFS + i] = static_cast<uint8_t>(b);
    }
    for (int i = 0; i < 6; i++) {
        int b = HexByte(string, 9 + static_cast<size_t>(i) * 2);
        if (b < 0) return -1;
        a.data[IPX_NODE_OFS + i] = static_cast<uint8_t>(b);
    }
    unsigned port = 0;
    for (const char *p = string + 22; *p; p++) {
        if (*p < '0' || *p > '9') return -1;
        port = port * 10 + static_cast<unsigned>(*p - '0');
        if (port > 65535) return -1;
    }
    a.data[IPX_SOCKET_OFS] = static_cast<uint8_t>(port >> 8);
    a.data[IPX_SOCKET_OFS + 1] = static_cast<uint8_t>(port);
    *addr = a;
    return 0;
}

int IPX_GetNameFromAddr(const net_address *addr, char *name) {
    snprintf(name, LAN_NAMELEN, "%s", IPX_AddrToString(addr));
    return 0;
}

// A node number alone (12 characters) or network:node (21) is completed with
// the host port; 22 to 27 characters are a whole address.
int IPX_GetAddrFromName(const char *name, net_address *addr) {
    char text[LAN_NAMELEN];
    size_t len = strlen(name);
    if (len == 12) snprintf(text, sizeof text, "00000000:%s:%u", name, static_cast<unsigned>(net_hostport));
    else if (len == 21) snprintf(text, sizeof text, "%s:%u", name, static_cast<unsigned>(net_hostport));
    else if (len >= 22 && len <= 27) snprintf(text, sizeof text, "%s", name);
    else return -1;
    return IPX_StringToAddr(text, addr);
}

// Network numbers count only when both are known (non-zero first byte): a
// station that does not know its network still matches.
int IPX_AddrCompare(const net_address *a, const net_address *b) {
    if (a->data[0] != b->data[0] || a->data[1] != b->data[1]) return -1;
    const uint8_t *na = a->data + IPX_NET_OFS, *nb = b->data + IPX_NET_OFS;
    if (na[0] && nb[0] && memcmp(na, nb, 4) != 0) return -1;
    if (memcmp(a->data + IPX_NODE_OFS, b->data + IPX_NODE_OFS, 6) != 0) return -1;
    if (SocketNumber(a) != SocketNumber(b)) return 1;
    return 0;
}

int IPX_GetSocketPort(const net_address *addr) { return SocketNumber(addr); }

int IPX_SetSocketPort(net_address *addr, int port) {
    addr->data[IPX_SOCKET_OFS] = static_cast<uint8_t>((port >> 8) & 0xff);
    addr->data[IPX_SOCKET_OFS + 1] = static_cast<uint8_t>(port & 0xff);
    return 0;
}
