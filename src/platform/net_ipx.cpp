// The IPX LAN driver on Linux: the kernel no longer offers IPX sockets, so its
// control socket cannot be opened and initialise reports the driver missing;
// the datagram protocol then runs on UDP alone. The socket operations are
// inert stand-ins; the address text code is in src/net/net_ipx_addr.cpp.
#include "net/net_lan.h"

#include "core/common.h"
#include "core/console.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#ifndef AF_IPX
#define AF_IPX 4
#endif

namespace {
constexpr int NSPROTO_IPX = 1000;   // the IPX protocol number on the socket call
}

int IPX_Init() {
    if (COM_FindArg("-noipx")) return -1;

    char machine[256] = {};
    if (gethostname(machine, sizeof machine - 1) == 0) LAN_SetHostnameFromMachine(machine);

    // The control socket is the first thing IPX needs; without kernel support
    // (every current Linux) the family is refused here.
    int fd = socket(AF_IPX, SOCK_DGRAM, NSPROTO_IPX);
    if (fd < 0) fd = socket(AF_IPX, SOCK_DGRAM, 0);
    if (fd >= 0) close(fd);
    Con_Write("WIPX_Init: Unable to open control socket\n");
    return -1;
}

void IPX_Shutdown() {}
void IPX_Listen(bool) {}
int IPX_OpenSocket(int) { return -1; }
int IPX_CloseSocket(int) { return 0; }
int IPX_Connect(int, net_address *) { return 0; }
int IPX_CheckNewConnections() { return -1; }
int IPX_Read(int, uint8_t *, int, net_address *) { return -1; }
int IPX_Write(int, const uint8_t *, int, const net_address *) { return -1; }
int IPX_Broadcast(int, const uint8_t *, int) { return -1; }
int IPX_GetSocketAddr(int, net_address *addr) {
    *addr = net_address{};
    addr->data[0] = IPX_FAMILY;
    return 0;
}
