// The LAN driver table: raw packet services (UDP, IPX) that the datagram
// protocol is written against. The drivers live in src/platform/ (they alone
// touch sockets); the IPX address text code is pure and lives in src/net/.
#pragma once

#include "net/net.h"

#include <cstdint>

enum {
    MAX_NET_LANDRIVERS = 2,
    LAN_NAMELEN = NET_NAMELEN,   // room for address and host name texts
};

// One LAN driver; the operations in table order. Sockets are the driver's own
// handles. Read answers the byte count, 0 when nothing is waiting, -1 on an
// error; Write answers the byte count, 0 when it would block, -1 on an error.
// AddrCompare answers 0 for equal, 1 for the same host on another port and -1
// for another host.
struct net_landriver {
    const char *name;
    bool initialized;
    int controlSock;
    int (*Init)();
    void (*Shutdown)();
    void (*Listen)(bool state);
    int (*OpenSocket)(int port);
    int (*CloseSocket)(int socket);
    int (*Connect)(int socket, net_address *addr);
    int (*CheckNewConnections)();
    int (*Read)(int socket, uint8_t *buf, int len, net_address *addr);
    int (*Write)(int socket, const uint8_t *buf, int len, const net_address *addr);
    int (*Broadcast)(int socket, const uint8_t *buf, int len);
    const char *(*AddrToString)(const net_address *addr);
    int (*StringToAddr)(const char *string, net_address *addr);
    int (*GetSocketAddr)(int socket, net_address *addr);
    int (*GetNameFromAddr)(const net_address *addr, char *name);   // name holds LAN_NAMELEN bytes
    int (*GetAddrFromName)(const char *name, net_address *addr);
    int (*AddrCompare)(const net_address *a, const net_address *b);
    int (*GetSocketPort)(const net_address *addr);
    int (*SetSocketPort)(net_address *addr, int port);
};

// "Winsock TCPIP" then "Winsock IPX". Tests may put an in-memory driver in a
// slot (and set net_numlandrivers) to run the protocol without sockets.
extern net_landriver net_landrivers[MAX_NET_LANDRIVERS];
extern int net_numlandrivers;

// Sets `hostname` from the machine's name while it is still "UNNAMED": a name
// that is not all digits and dots is cut at its first '.', then to 15
// characters. Both drivers call it at start-up.
void LAN_SetHostnameFromMachine(const char *machine);

// --- UDP over IPv4 (src/platform/net_udp.cpp) ----------------------------------
int  UDP_Init();
void UDP_Shutdown();
void UDP_Listen(bool state);
int  UDP_OpenSocket(int port);
int  UDP_CloseSocket(int socket);
int  UDP_Connect(int socket, net_address *addr);
int  UDP_CheckNewConnections();
int  UDP_Read(int socket, uint8_t *buf, int len, net_address *addr);
int  UDP_Write(int socket, const uint8_t *buf, int len, const net_address *addr);
int  UDP_Broadcast(int socket, const uint8_t *buf, int len);
const char *UDP_AddrToString(const net_address *addr);
int  UDP_StringToAddr(const char *string, net_address *addr);
int  UDP_GetSocketAddr(int socket, net_address *addr);
int  UDP_GetNameFromAddr(const net_address *addr, char *name);
int  UDP_GetAddrFromName(const char *name, net_address *addr);
int  UDP_AddrCompare(const net_address *a, const net_address *b);
int  UDP_GetSocketPort(const net_address *addr);
int  UDP_SetSocketPort(net_address *addr, int port);
// The partial-address rule on its own: the numbers given replace the low bytes
// of `local` (network order), the port defaults to the host port. Pure.
int  UDP_PartialAddress(const char *text, uint32_t local, net_address *addr);
// This machine's IPv4 address in network order (0 until known).
uint32_t UDP_LocalAddress();
// The address to report as this machine's, from those its name resolves to and
// those of its interfaces (all in network order): the first outside 127/8,
// the resolved ones first; a loopback address only when there is no other; 0
// when there is none at all. Pure.
uint32_t UDP_ChooseLocalAddress(const uint32_t *resolved, int resolved_count, const uint32_t *interfaces,
                                int interface_count);

// --- IPX (src/platform/net_ipx.cpp; the address code in net_ipx_addr.cpp) ------
int  IPX_Init();
void IPX_Shutdown();
void IPX_Listen(bool state);
int  IPX_OpenSocket(int port);
int  IPX_CloseSocket(int socket);
int  IPX_Connect(int socket, net_address *addr);
int  IPX_CheckNewConnections();
int  IPX_Read(int socket, uint8_t *buf, int len, net_address *addr);
int  IPX_Write(int socket, const uint8_t *buf, int len, const net_address *addr);
int  IPX_Broadcast(int socket, const uint8_t *buf, int len);
int  IPX_GetSocketAddr(int socket, net_address *addr);
const char *IPX_AddrToString(const net_address *addr);
int  IPX_StringToAddr(const char *string, net_address *addr);
int  IPX_GetNameFromAddr(const net_address *addr, char *name);
int  IPX_GetAddrFromName(const char *name, net_address *addr);
int  IPX_AddrCompare(const net_address *a, const net_address *b);
int  IPX_GetSocketPort(const net_address *addr);
int  IPX_SetSocketPort(net_address *addr, int port);

// IPX socket addresses inside the 16 bytes: family 6 (little-endian 16-bit) at
// 0, network number at 2, node number at 6, socket number (network order) at 12.
enum { IPX_FAMILY = 6, IPX_NET_OFS = 2, IPX_NODE_OFS = 6, IPX_SOCKET_OFS = 12 };
