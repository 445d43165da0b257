// The UDP LAN driver on BSD sockets: non-blocking IPv4 datagram sockets, the
// control, accept and broadcast sockets, address text and partial addresses,
// and name lookups run on a helper thread that is abandoned after 2 seconds.
#include "net/net_lan.h"

#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Moves LAN datagrams over IPv4, keeping each peer as a net_address record that holds a raw
// sockaddr_in. UDP_Init resets the shared state, settles the bind address and opens the control
// socket, so it has to come before listening or sending. The accept and broadcast sockets are set
// up on first need, and both steps first try to learn the local address. Sends and receives return
// at once, with 0 when the call would have to wait. A name lookup runs on a detached thread and
// hands its answer back through a shared, mutex-guarded record.
static_assert(sizeof(sockaddr_in) == sizeof(net_address), "a socket address fills the 16-byte record");

namespace {

uint32_t myAddr;            // network order; 0 until known
bool ipGiven;               // -ip named the address: bind to it
// Set on the first attempt even if it finds nothing, so a slow lookup is not repeated.
bool addressDiscovered;
int controlSocket = -1;
int acceptSocket = -1;
// Not a socket of its own: it remembers which already open descriptor was given SO_BROADCAST.
int broadcastSocket = -1;

constexpr double LOOKUP_SECONDS = 2.0;

// Copying the bytes instead of casting the pointer avoids alignment and aliasing trouble; the size
// check above makes the copy exact.
sockaddr_in ToSockaddr(const net_address *a) {
    sockaddr_in s;
    memcpy(&s, a->data, sizeof s);
    return s;
}

void FromSockaddr(const sockaddr_in &s, net_address *a) {
    *a = net_address{};
    memcpy(a->data, &s, sizeof s);
}

// ECONNREFUSED can be a late ICMP answer to an earlier datagram. It tells of one peer, not of the
// socket, so reading takes it as no data.
bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ECONNREFUSED; }

// A blocking resolver call run on a helper thread. The caller waits at most
// LOOKUP_SECONDS; a late answer is dropped with the shared state.
struct Lookup {
    std::mutex lock;
    std::condition_variable done_signal;
    // Guarded by lock, like the results; once it is true the worker writes nothing more here.
    bool done = false;
    bool ok = false;
    uint32_t address = 0;    // forward lookups, network order: the first found
    std::vector<uint32_t> addresses;   // and all of them, in the resolver's order
    std::string name;        // reverse lookups
};

// True only if the work finished in time and succeeded. The caller may then read the results
// without the lock. The argument is copied, since the thread can outlive the caller.
bool RunBounded(const std::shared_ptr<Lookup> &state, void (*work)(Lookup &, const std::string &), std::string arg) {
    try {
        // The captured shared_ptr keeps the state alive for a worker that finishes after the
        // caller has given up.
        std::thread([state, work, arg]() {
            // The slow call fills a private record with no lock held. Holding the lock here would
            // keep the caller from waking at its time limit.
            Lookup scratch;
            work(scratch, arg);
            std::lock_guard<std::mutex> g(state->lock);
            state->ok = scratch.ok;
            state->address = scratch.address;
            state->addresses = scratch.addresses;
            state->name = scratch.name;
            state->done = true;
            state->done_signal.notify_all();
        }).detach();
    } catch (const std::exception &) {
        return false;   // no thread to be had: treat as a failed lookup
    }
    std::unique_lock<std::mutex> g(state->lock);
    // The predicate covers spurious wake-ups and a worker that finished before the wait began.
    state->done_signal.wait_for(g, std::chrono::duration<double>(LOOKUP_SECONDS), [&] { return state->done; });
    return state->done && state->ok;
}

void ForwardWork(Lookup &out, const std::string &name) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return;
    for (addrinfo *r = res; r; r = r->ai_next)
        if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
            uint32_t a = reinterpret_cast<sockaddr_in *>(r->ai_addr)->sin_addr.s_addr;
            // Until the first hit ok is false, so with answers A and B address stays A while the
            // list gets both.
            if (!out.ok) out.address = a;
            out.addresses.push_back(a);
            out.ok = true;
        }
    freeaddrinfo(res);
}

// The string is only a carrier for the raw bytes of a sockaddr_in, hence the size check before the
// copy.
void ReverseWork(Lookup &out, const std::string &packed) {
    sockaddr_in s{};
    if (packed.size() != sizeof s) return;
    memcpy(&s, packed.data(), sizeof s);
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes a nameless address fail instead of coming back as digits, so the caller
    // can use its own text form.
    if (getnameinfo(reinterpret_cast<sockaddr *>(&s), sizeof s, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return;
    out.name = host;
    out.ok = true;
}

bool LookupName(const char *name, uint32_t *address) {
    auto state = std::make_shared<Lookup>();
    if (!RunBounded(state, ForwardWork, name)) return false;
    *address = state->address;
    return true;
}

// Network order puts the first octet at the lowest address, so the bytes print in reading order on
// any host.
void FormatAddress(uint32_t a, char *out, size_t size) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&a);
    snprintf(out, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

// The IPv4 addresses of the interfaces that are up and not loopback ones, in
// the system's order.
std::vector<uint32_t> InterfaceAddresses() {
    std::vector<uint32_t> found;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        found.push_back(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
    }
    freeifaddrs(list);
    return found;
}

// Once, before listening or broadcasting: this machine's own address, so that
// server-info replies and `status` tell others where to connect. Many systems
// resolve their own name to 127.0.x.x; an interface's address is taken then.
void DiscoverLocalAddress() {
    if (myAddr || addressDiscovered) return;
    addressDiscovered = true;
    std::vector<uint32_t> resolved;
    char machine[256] = {};
    if (gethostname(machine, sizeof machine - 1) == 0) {
        auto state = std::make_shared<Lookup>();
        // A failed or late lookup leaves the list empty, and the interfaces decide alone.
        if (RunBounded(state, ForwardWork, machine)) resolved = state->addresses;
    }
    std::vector<uint32_t> interfaces = InterfaceAddresses();
    uint32_t a = UDP_ChooseLocalAddress(resolved.data(), static_cast<int>(resolved.size()), interfaces.data(),
                                        static_cast<int>(interfaces.size()));
    // With nothing found, myAddr stays 0 and the text set by UDP_Init stays in place.
    if (!a) return;
    myAddr = a;
    FormatAddress(myAddr, my_tcpip_address, sizeof my_tcpip_address);
}

} // namespace

uint32_t UDP_LocalAddress() { return myAddr; }

uint32_t UDP_ChooseLocalAddress(const uint32_t *resolved, int resolved_count, const uint32_t *interfaces,
                                int interface_count) {
    auto loopback = [](uint32_t a) { return (ntohl(a) >> 24) == 127; };
    for (int i = 0; i < resolved_count; i++)
        if (resolved[i] && !loopback(resolved[i])) return resolved[i];
    for (int i = 0; i < interface_count; i++)
        if (interfaces[i] && !loopback(interfaces[i])) return interfaces[i];
    for (int i = 0; i < resolved_count; i++)
        if (resolved[i]) return resolved[i];
    return 0;
}

int UDP_Init() {
    if (COM_FindArg("-noudp")) return -1;
    myAddr = 0;
    ipGiven = false;
    addressDiscovered = false;
    controlSocket = acceptSocket = broadcastSocket = -1;

    char machine[256] = {};
    // The zeroed buffer and the length one short keep the name terminated even if it is cut.
    if (gethostname(machine, sizeof machine - 1) != 0) {
        Con_DevWrite("Winsock TCP/IP Initialization failed.\n");
        return -1;
    }
    LAN_SetHostnameFromMachine(machine);

    int i = COM_FindArg("-ip");
    if (i) {
        // Catches -ip as the last argument: with com_argc 3 and -ip at 2, there is no com_argv[3]
        // to read.
        if (i >= com_argc - 1) Sys_FatalError("NET_Init: you must specify an IP address after -ip");
        in_addr a{};
        if (inet_pton(AF_INET, com_argv[i + 1], &a) != 1) Sys_FatalError("%s is not a valid IP address", com_argv[i + 1]);
        myAddr = a.s_addr;
        ipGiven = true;
        Str_Copy(my_tcpip_address, com_argv[i + 1], sizeof my_tcpip_address);
    } else {
        Str_Copy(my_tcpip_address, "INADDR_ANY", sizeof my_tcpip_address);
    }

    // Port 0 lets the system pick a free one. The -ip handling must come first, because opening
    // binds to that address.
    controlSocket = UDP_OpenSocket(0);
    if (controlSocket == -1) {
        Con_Write("WINS_Init: Unable to open control socket\n");
        return -1;
    }
    Con_Write("Winsock TCP/IP Initialized\n");
    return controlSocket;
}

void UDP_Shutdown() {
    UDP_Listen(false);
    if (controlSocket != -1) UDP_CloseSocket(controlSocket);
    controlSocket = -1;
}

// Repeating a call with the same state changes nothing.
void UDP_Listen(bool state) {
    if (state) {
        if (acceptSocket != -1) return;
        DiscoverLocalAddress();
        acceptSocket = UDP_OpenSocket(net_hostport);
        if (acceptSocket == -1) Sys_FatalError("WINS_Listen: Unable to open accept socket\n");
        return;
    }
    if (acceptSocket == -1) return;
    UDP_CloseSocket(acceptSocket);
    acceptSocket = -1;
}

// Bound to any address unless -ip named one, so that the server answers on
// every interface; a bind failure is reported and answered with -1 (the
// caller decides whether that is fatal).
int UDP_OpenSocket(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) return -1;
    // The present flags are read first so that adding O_NONBLOCK keeps them.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        close(fd);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ipGiven ? myAddr : htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        char text[LAN_NAMELEN];
        FormatAddress(a.sin_addr.s_addr, text, sizeof text);
        Con_Write("Unable to bind to %s:%d\n", text, port);
        close(fd);
        return -1;
    }
    return fd;
}

int UDP_CloseSocket(int socket) {
    if (socket < 0) return -1;
    // Descriptor numbers are reused: a stale value would make a new socket pass for
    // broadcast-enabled, or make the next broadcast fatal.
    if (socket == broadcastSocket) broadcastSocket = -1;
    return close(socket);
}

int UDP_Connect(int, net_address *) { return 0; }

// A zero-length datagram counts as waiting too, so that it is read away and
// cannot stall the accept socket.
int UDP_CheckNewConnections() {
    if (acceptSocket == -1) return -1;
    uint8_t buf[4096];
    // Peeking leaves the datagram queued, so the following UDP_Read still gets it along with its
    // sender.
    ssize_t n = recv(acceptSocket, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0) return acceptSocket;
    return -1;
}

// Returns the byte count, 0 or -1. When nothing waits, addr is untouched; an empty datagram also
// gives 0 but fills addr.
int UDP_Read(int socket, uint8_t *buf, int len, net_address *addr) {
    sockaddr_in from{};
    socklen_t fromlen = sizeof from;
    // A negative length becomes 0; cast directly, it would turn into a huge size_t.
    ssize_t n = recvfrom(socket, buf, static_cast<size_t>(len < 0 ? 0 : len), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr *>(&from), &fromlen);
    if (n < 0) return WouldBlock(errno) ? 0 : -1;
    FromSockaddr(from, addr);
    return static_cast<int>(n);
}

int UDP_Write(int socket, const uint8_t *buf, int len, const net_address *addr) {
    sockaddr_in to = ToSockaddr(addr);
    ssize_t n = sendto(socket, buf, static_cast<size_t>(len < 0 ? 0 : len), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr *>(&to), sizeof to);
    // A full send buffer gives 0 and the datagram is not sent; there is no retry here.
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return static_cast<int>(n);
}

int UDP_Broadcast(int socket, const uint8_t *buf, int len) {
    // The first broadcast enables the socket and later ones skip this. A second socket is fatal
    // until the first is closed through UDP_CloseSocket.
    if (socket != broadcastSocket) {
        if (broadcastSocket != -1) Sys_FatalError("Attempted to use multiple broadcasts sockets\n");
        DiscoverLocalAddress();
        int on = 1;
        if (setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
            Con_Write("Unable to make socket broadcast capable\n");
            return -1;
        }
        broadcastSocket = socket;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    // Goes to net_hostport, the port UDP_Listen opens its accept socket on.
    a.sin_port = htons(static_cast<uint16_t>(net_hostport));
    net_address q;
    FromSockaddr(a, &q);
    return UDP_Write(socket, buf, len, &q);
}

const char *UDP_AddrToString(const net_address *addr) {
    // Overwritten by the next call, so a caller that keeps the text must copy it.
    static char text[LAN_NAMELEN];
    sockaddr_in s = ToSockaddr(addr);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&s.sin_addr.s_addr);
    snprintf(text, sizeof text, "%d.%d.%d.%d:%d", b[0], b[1], b[2], b[3], ntohs(s.sin_port));
    return text;
}

int UDP_StringToAddr(const char *string, net_address *addr) {
    int b[4], port;
    char tail;
    if (sscanf(string, "%d.%d.%d.%d:%d%c", &b[0], &b[1], &b[2], &b[3], &port, &tail) != 5) return -1;
    for (int v : b)
        if (v < 0 || v > 255) return -1;
    if (port < 0 || port > 65535) return -1;
    sockaddr_in s{};
    s.sin_family = AF_INET;
    uint8_t *p = reinterpret_cast<uint8_t *>(&s.sin_addr.s_addr);
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(b[i]);
    s.sin_port = htons(static_cast<uint16_t>(port));
    FromSockaddr(s, addr);
    return 0;
}

int UDP_GetSocketAddr(int socket, net_address *addr) {
    sockaddr_in s{};
    socklen_t len = sizeof s;
    *addr = net_address{};
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&s), &len) != 0) return -1;
    if (s.sin_addr.s_addr == 0 || s.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) s.sin_addr.s_addr = myAddr;
    FromSockaddr(s, addr);
    return 0;
}

// Always returns 0: without a name in time, the numeric address and port are given. The name
// buffer must hold LAN_NAMELEN bytes.
int UDP_GetNameFromAddr(const net_address *addr, char *name) {
    auto state = std::make_shared<Lookup>();
    // Built with an explicit length because the record contains zero bytes.
    std::string packed(reinterpret_cast<const char *>(addr->data), sizeof(sockaddr_in));
    if (RunBounded(state, ReverseWork, packed)) {
        Str_Copy(name, state->name.c_str(), LAN_NAMELEN);
        return 0;
    }
    Str_Copy(name, UDP_AddrToString(addr), LAN_NAMELEN);
    return 0;
}

int UDP_PartialAddress(const char *text, uint32_t local, net_address *addr) {
    const char *b = text;
    if (*b == '.') b++;
    uint32_t value = 0, mask = 0xffffffffu;
    int numbers = 0;
    for (;;) {
        int num = 0, run = 0;
        while (*b >= '0' && *b <= '9') {
            num = num * 10 + (*b++ - '0');
            // At most three digits a number, which also keeps num from overflowing.
            if (++run > 3) return -1;
        }
        if (*b != '.' && *b != ':' && *b != 0) return -1;
        if (num > 255) return -1;
        if (++numbers > 4) return -1;
        mask = numbers == 4 ? 0 : mask << 8;
        value = (value << 8) + static_cast<uint32_t>(num);
        if (*b != '.') break;
        b++;
    }
    int port = net_hostport;
    if (*b == ':') {
        b++;
        if (!*b) return -1;
        port = 0;
        for (; *b; b++) {
            if (*b < '0' || *b > '9') return -1;
            port = port * 10 + (*b - '0');
            // Checked after each digit, so a long run of digits cannot overflow port.
            if (port > 65535) return -1;
        }
    }
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(static_cast<uint16_t>(port));
    // mask and value were built in host order and are converted to match local.
    s.sin_addr.s_addr = (local & htonl(mask)) | htonl(value);
    FromSockaddr(s, addr);
    return 0;
}

int UDP_GetAddrFromName(const char *name, net_address *addr) {
    // A leading digit means an address, parsed without the resolver; missing octets come from
    // myAddr, or are 0 while that is unknown.
    if (name[0] >= '0' && name[0] <= '9') return UDP_PartialAddress(name, myAddr, addr);
    uint32_t a;
    if (!LookupName(name, &a)) return -1;
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(static_cast<uint16_t>(net_hostport));
    s.sin_addr.s_addr = a;
    FromSockaddr(s, addr);
    return 0;
}

int UDP_AddrCompare(const net_address *a, const net_address *b) {
    sockaddr_in x = ToSockaddr(a), y = ToSockaddr(b);
    if (x.sin_family != y.sin_family) return -1;
    if (x.sin_addr.s_addr != y.sin_addr.s_addr) return -1;
    if (x.sin_port != y.sin_port) return 1;
    return 0;
}

int UDP_GetSocketPort(const net_address *addr) { return ntohs(ToSockaddr(addr).sin_port); }

// Only the port changes; it is given in host order and stored in network order.
int UDP_SetSocketPort(net_address *addr, int port) {
    sockaddr_in s = ToSockaddr(addr);
    s.sin_port = htons(static_cast<uint16_t>(port));
    FromSockaddr(s, addr);
    return 0;
}
