// The network layer between the game and its transports: the pool of
// connection records, the driver table (loopback, datagram), timed poll
// procedures, the server-list search with its host cache, connect and accept.
#pragma once

#include "core/common.h"
#include "core/cvar.h"
#include <cstdint>

enum {
    MAX_MSGLEN = 8192,           // largest message in either direction
    NET_NAMELEN = 64,
    HOSTCACHESIZE = 8,
    NET_MAXDRIVERS = 2,
    DEFAULT_NET_PORT = 26000,
};

struct net_address {
    uint8_t data[16];
};

struct qsocket {
    qsocket *next;
    double connecttime;
    double lastMessageTime;
    double lastSendTime;

    bool disconnected;
    bool canSend;
    bool sendNext;

    int driver;
    int landriver;
    int socket;
    void *driverdata;            // loopback: the peer record

    uint32_t ackSequence;
    uint32_t sendSequence;
    uint32_t unreliableSendSequence;
    int sendMessageLength;
    uint8_t sendMessage[MAX_MSGLEN];

    uint32_t receiveSequence;
    uint32_t unreliableReceiveSequence;
    int receiveMessageLength;
    uint8_t receiveMessage[MAX_MSGLEN];

    net_address addr;
    char address[NET_NAMELEN];
};

// One entry of the driver table; the operations in table order.
struct net_driver {
    const char *name;
    bool initialized;
    int controlSock;
    int (*Init)();
    void (*Listen)(bool state);
    void (*SearchForHosts)(bool xmit);
    qsocket *(*Connect)(const char *host);
    qsocket *(*CheckNewConnections)();
    int (*GetMessage)(qsocket *sock);
    int (*SendMessage)(qsocket *sock, sizebuf *data);
    int (*SendUnreliableMessage)(qsocket *sock, sizebuf *data);
    bool (*CanSendMessage)(qsocket *sock);
    bool (*CanSendUnreliableMessage)(qsocket *sock);
    void (*Close)(qsocket *sock);
    void (*Shutdown)();
};

struct hostcache_entry {
    char name[16];
    char map[16];
    char cname[32];
    int users;
    int maxusers;
    int driver;
    int ldriver;
    net_address addr;
};

struct PollProcedure {
    PollProcedure *next;
    double nextTime;
    void (*procedure)(void *arg);
    void *arg;
};

extern net_driver net_drivers[NET_MAXDRIVERS];
extern int net_numdrivers;
extern int net_driverlevel;      // the driver NET_AllocSocket assigns

extern qsocket *net_activeSockets;
extern qsocket *net_freeSockets;
extern int net_numsockets;

extern double net_time;
extern int net_hostport;
extern int DEFAULTnet_hostport;
extern bool net_listening;
extern int net_activeconnections;

extern int hostCacheCount;
extern hostcache_entry hostcache[HOSTCACHESIZE];
extern bool slistInProgress;
extern bool slistSilent;
extern bool slistLocal;

extern int messagesSent, messagesReceived, unreliableMessagesSent, unreliableMessagesReceived;

extern char my_ipx_address[NET_NAMELEN];
extern char my_tcpip_address[NET_NAMELEN];

extern cvar net_messagetimeout;
extern cvar net_maxperaddress;   // connections one address may hold; below 1 no limit
extern cvar hostname;

// Datagram driver hook: it plugs into table slot 1 when it lands. Until then
// the slot's operations are stand-ins that report "not available".
void NET_InstallDatagramDriver(net_driver *slot);

void NET_Init();
void NET_Shutdown();
// Drops the pool and every driver's state (tests start afresh).
void NET_ResetState();
double NET_SetTime();
qsocket *NET_Connect(const char *host);
qsocket *NET_CheckNewConnections();
inline qsocket *NET_AcceptConnections() { return NET_CheckNewConnections(); }
int NET_GetMessage(qsocket *sock);
int NET_SendMessage(qsocket *sock, sizebuf *data);
int NET_SendUnreliableMessage(qsocket *sock, sizebuf *data);
bool NET_CanSendMessage(qsocket *sock);
void NET_Close(qsocket *sock);
int NET_SendToAll(sizebuf *data, double blocktime);
// The longest reliable message the connection can take right now: MAX_MSGLEN,
// less for a loopback end whose peer still holds queued messages.
int NET_ReliableRoom(qsocket *sock);
void NET_Poll();
void SchedulePollProcedure(PollProcedure *proc, double timeOffset);
void NET_Slist_f();

qsocket *NET_AllocSocket();
void NET_FreeQSocket(qsocket *sock);
bool IsLoopbackSocket(const qsocket *sock);

// Loopback driver (net_loop.cpp).
int Loop_Init();
void Loop_Shutdown();
void Loop_Listen(bool state);
void Loop_SearchForHosts(bool xmit);
qsocket *Loop_Connect(const char *host);
qsocket *Loop_CheckNewConnections();
int Loop_GetMessage(qsocket *sock);
int Loop_SendMessage(qsocket *sock, sizebuf *data);
int Loop_SendUnreliableMessage(qsocket *sock, sizebuf *data);
bool Loop_CanSendMessage(qsocket *sock);
bool Loop_CanSendUnreliableMessage(qsocket *sock);
void Loop_Close(qsocket *sock);
void Loop_ResetState();
int Loop_ReliableRoom(qsocket *sock);
extern qsocket *loop_client;     // the client end ("localhost")
extern qsocket *loop_server;     // the server end ("LOCAL")
