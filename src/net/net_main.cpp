// The transport-independent network layer: the connection pool, the driver
// table with connect and accept, reliable and unreliable sends, the timed poll
// procedures, the server-list search and the net console commands.
#include "net/net.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "server/server.h"

#include <cstdio>
#include <cstring>

// Hands out connection objects from a fixed pool and passes each network operation to the driver
// in the socket's table slot: loopback in slot 0, datagram in slot 1. NET_Init must run first,
// since it builds the pool, registers the commands and starts the drivers. A connect request may
// first run a server search, whose send and poll steps are timed procedures run by NET_Poll. The
// global net_driverlevel is the loop index wherever the driver table is walked, so a driver can
// tell which slot it is being called through. NET_Shutdown closes the sockets before it stops the
// drivers.
qsocket *net_activeSockets;
qsocket *net_freeSockets;
int net_numsockets;

// The clock as last read by NET_SetTime. Entry points refresh it, and code further down compares
// against this one value.
double net_time;
int net_hostport = DEFAULT_NET_PORT;
int DEFAULTnet_hostport = DEFAULT_NET_PORT;
bool net_listening;
int net_activeconnections;
// Slot of the driver being called. NET_AllocSocket copies it into the new socket, so a driver must
// allocate while this still names its own slot.
int net_driverlevel;

int hostCacheCount;
hostcache_entry hostcache[HOSTCACHESIZE];
bool slistInProgress;
bool slistSilent;
// When false, the search skips the loopback driver. Slist_Poll sets it back to true when a search
// ends, so clearing it lasts for one search.
bool slistLocal = true;
static double slistStartTime;
// Index of the first cache entry not yet printed, so repeated calls to PrintSlist show only new
// servers.
static int slistLastShown;

int messagesSent, messagesReceived, unreliableMessagesSent, unreliableMessagesReceived;

char my_ipx_address[NET_NAMELEN];
char my_tcpip_address[NET_NAMELEN];

// Seconds without a message before NET_GetMessage closes a non-loopback socket.
cvar net_messagetimeout = CVAR_INIT(net_messagetimeout, "300", 0, 0);
// Several players behind one address (a LAN party) need this raised; one
// host taking every slot through many source ports needs it low.
cvar net_maxperaddress = CVAR_INIT(net_maxperaddress, "2", 0, 0);
cvar hostname = CVAR_INIT(hostname, "UNNAMED", 0, 0);
static cvar config_com_port = CVAR_INIT(_config_com_port, "0x3f8", 1, 0);
static cvar config_com_irq = CVAR_INIT(_config_com_irq, "4", 1, 0);
static cvar config_com_baud = CVAR_INIT(_config_com_baud, "57600", 1, 0);
static cvar config_com_modem = CVAR_INIT(_config_com_modem, "1", 1, 0);
static cvar config_modem_dialtype = CVAR_INIT(_config_modem_dialtype, "T", 1, 0);
static cvar config_modem_clear = CVAR_INIT(_config_modem_clear, "ATZ", 1, 0);
static cvar config_modem_init = CVAR_INIT(_config_modem_init, "", 1, 0);
static cvar config_modem_hangup = CVAR_INIT(_config_modem_hangup, "AT H", 1, 0);

// The slot number is what a socket stores in its driver field, and slot 0 is treated as loopback
// throughout. Slot 1 has no functions until NET_Init installs them, hence the null checks in the
// loops over this table.
net_driver net_drivers[NET_MAXDRIVERS] = {
    {"Loopback", false, 0, Loop_Init, Loop_Listen, Loop_SearchForHosts, Loop_Connect, Loop_CheckNewConnections,
     Loop_GetMessage, Loop_SendMessage, Loop_SendUnreliableMessage, Loop_CanSendMessage,
     Loop_CanSendUnreliableMessage, Loop_Close, Loop_Shutdown},
    {"Datagram", false, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr},
};
int net_numdrivers = NET_MAXDRIVERS;

// Sorted by nextTime, soonest first, so NET_Poll need only look at the head. The nodes are linked
// in place, not copied, and must outlive their time on the list.
static PollProcedure *pollProcedureList;
static PollProcedure slistSendProcedure;
static PollProcedure slistPollProcedure;

double NET_SetTime() {
    net_time = Sys_Seconds();
    return net_time;
}

bool IsLoopbackSocket(const qsocket *sock) { return sock && sock->driver == 0; }

// --- the pool ----------------------------------------------------------------------

qsocket *NET_AllocSocket() {
    qsocket *sock = net_freeSockets;
    if (!sock) return nullptr;
    if (net_activeconnections >= maxclients) return nullptr;

    net_freeSockets = sock->next;
    sock->next = net_activeSockets;
    net_activeSockets = sock;

    sock->disconnected = false;
    sock->connecttime = net_time;
    sock->lastMessageTime = net_time;
    Str_Copy(sock->address, "UNSET ADDRESS", sizeof sock->address);
    // Later calls on this socket are dispatched through this slot.
    sock->driver = net_driverlevel;
    sock->socket = 0;
    sock->driverdata = nullptr;
    sock->canSend = true;
    sock->sendNext = false;
    sock->ackSequence = 0;
    sock->sendSequence = 0;
    sock->unreliableSendSequence = 0;
    sock->sendMessageLength = 0;
    sock->receiveSequence = 0;
    sock->unreliableReceiveSequence = 0;
    sock->receiveMessageLength = 0;
    return sock;
}

// Returns a socket to the free list. It walks the links rather than the nodes, so the head needs
// no special case. A socket that is not on the active list is a fatal error, which also catches a
// double free.
void NET_FreeQSocket(qsocket *sock) {
    qsocket **link = &net_activeSockets;
    while (*link && *link != sock) link = &(*link)->next;
    if (!*link) Sys_FatalError("NET_FreeQSocket: not active\n");
    *link = sock->next;
    sock->next = net_freeSockets;
    net_freeSockets = sock;
    // Makes NET_Close and the message calls turn away a pointer still held to this socket, until
    // the pool hands it out again.
    sock->disconnected = true;
}

// --- poll procedures -------------------------------------------------------------------

void SchedulePollProcedure(PollProcedure *proc, double timeOffset) {
    // A procedure may reschedule itself; it must never appear twice.
    for (PollProcedure **p = &pollProcedureList; *p; p = &(*p)->next)
        if (*p == proc) {
            *p = proc->next;
            break;
        }
    // Reads the clock afresh because net_time may be older than this call. With equal times the
    // newcomer goes in front.
    proc->nextTime = Sys_Seconds() + timeOffset;
    PollProcedure **p = &pollProcedureList;
    while (*p && (*p)->nextTime < proc->nextTime) p = &(*p)->next;
    proc->next = *p;
    *p = proc;
}

// Runs each procedure that is due. The time is read once before the loop, so one that reschedules
// itself 0.1 seconds ahead normally waits for a later call.
void NET_Poll() {
    NET_SetTime();
    while (pollProcedureList && pollProcedureList->nextTime <= net_time) {
        PollProcedure *p = pollProcedureList;
        // Unlinked before the call, so the procedure can put itself back on the list.
        pollProcedureList = p->next;
        p->next = nullptr;
        p->procedure(p->arg);
    }
}

// --- server list ---------------------------------------------------------------------------

static void PrintSlistHeader() {
    Con_Write("Server          Map             Users\n");
    Con_Write("--------------- --------------- -----\n");
    slistLastShown = 0;
}

static void PrintSlist() {
    for (int n = slistLastShown; n < hostCacheCount; n++) {
        // An entry whose maxusers is zero is printed without the user column.
        if (hostcache[n].maxusers)
            Con_Write("%-15.15s %-15.15s %2u/%2u\n", hostcache[n].name, hostcache[n].map,
                      static_cast<unsigned>(hostcache[n].users), static_cast<unsigned>(hostcache[n].maxusers));
        else
            Con_Write("%-15.15s %-15.15s\n", hostcache[n].name, hostcache[n].map);
    }
    slistLastShown = hostCacheCount;
}

static void PrintSlistTrailer() {
    if (hostCacheCount) Con_Write("== end list ==\n\n");
    else Con_Write("No Zarno servers found.\n\n");
}

static bool SlistDriverWanted(int i) {
    if (!net_drivers[i].initialized) return false;
    return i != 0 || slistLocal;
}

// Asks the wanted drivers to send a query. The first run comes at about 0 seconds and, being under
// 0.5, books another for 0.75; that one is past the limit and books none, so a search normally
// sends twice.
static void Slist_Send(void *) {
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++)
        if (SlistDriverWanted(net_driverlevel) && net_drivers[net_driverlevel].SearchForHosts)
            net_drivers[net_driverlevel].SearchForHosts(true);
    if (Sys_Seconds() - slistStartTime < 0.5) SchedulePollProcedure(&slistSendProcedure, 0.75);
}

// Collects answers about every 0.1 seconds until 1.5 seconds have passed. The second query at
// about 0.75 thus still has roughly as long again for its replies.
static void Slist_Poll(void *) {
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++)
        if (SlistDriverWanted(net_driverlevel) && net_drivers[net_driverlevel].SearchForHosts)
            net_drivers[net_driverlevel].SearchForHosts(false);
    if (!slistSilent) PrintSlist();

    if (Sys_Seconds() - slistStartTime < 1.5) {
        SchedulePollProcedure(&slistPollProcedure, 0.1);
        return;
    }
    if (!slistSilent) PrintSlistTrailer();
    // NET_Connect waits on this flag. The two settings after it go back to their defaults, so a
    // silent search does not silence the next one.
    slistInProgress = false;
    slistSilent = false;
    slistLocal = true;
}

// Starts a search and returns at once; the work happens in later NET_Poll calls. While one is
// running, a further call changes nothing.
void NET_Slist_f() {
    if (slistInProgress) return;
    if (!slistSilent) {
        Con_Write("Looking for Zarno servers...\n");
        PrintSlistHeader();
    }
    slistInProgress = true;
    slistStartTime = Sys_Seconds();
    hostCacheCount = 0;
    // Repeated here because a silent search skips PrintSlistHeader, which otherwise resets it.
    slistLastShown = 0;
    slistSendProcedure.procedure = Slist_Send;
    slistPollProcedure.procedure = Slist_Poll;
    SchedulePollProcedure(&slistSendProcedure, 0.0);
    SchedulePollProcedure(&slistPollProcedure, 0.1);
}

// --- connect and accept -----------------------------------------------------------------------

static qsocket *TryDrivers(const char *host, int only) {
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        if (only >= 0 && net_driverlevel != only) continue;
        if (!net_drivers[net_driverlevel].initialized || !net_drivers[net_driverlevel].Connect) continue;
        if (qsocket *s = net_drivers[net_driverlevel].Connect(host)) return s;
    }
    return nullptr;
}

// Turns a host name into a connection, or returns null. "local" goes straight to loopback, and a
// name already in the cache is replaced by its cname. Otherwise it blocks for a search of about
// 1.5 seconds, then looks the name up again. With no name given, it connects only if the search
// found exactly one server.
qsocket *NET_Connect(const char *host) {
    NET_SetTime();
    if (host && !*host) host = nullptr;
    char name[64];

    if (host) {
        if (!Str_CaseCmp(host, "local")) return TryDrivers(host, 0);
        for (int n = 0; n < hostCacheCount; n++)
            if (!Str_CaseCmp(host, hostcache[n].name)) {
                Str_Copy(name, hostcache[n].cname, sizeof name);
                return TryDrivers(name, -1);
            }
        Str_Copy(name, host, sizeof name);
    }

    // A named host is searched for quietly; without a name the player sees the list as it grows.
    slistSilent = host != nullptr;
    NET_Slist_f();
    // The search ends by its own clock (1.5 seconds after it started).
    while (slistInProgress) {
        Sys_SleepMilliseconds(1);
        NET_Poll();
    }

    if (!host) {
        if (hostCacheCount != 1) return nullptr;
        Str_Copy(name, hostcache[0].cname, sizeof name);
        Con_Write("Connecting to...\n%s @ %s\n\n", hostcache[0].name, name);
    } else {
        // If nothing matches, name keeps the text as typed and the drivers get that, so an address
        // works too.
        for (int n = 0; n < hostCacheCount; n++)
            if (!Str_CaseCmp(name, hostcache[n].name)) {
                Str_Copy(name, hostcache[n].cname, sizeof name);
                break;
            }
    }

    if (qsocket *s = TryDrivers(name, -1)) return s;
    if (host) {
        // The search was silent, so the whole list is shown now; the header resets the print
        // position to its start.
        Con_Write("\n");
        PrintSlistHeader();
        PrintSlist();
        PrintSlistTrailer();
    }
    return nullptr;
}

// Returns at most one new connection per call, or null when no driver has one.
qsocket *NET_CheckNewConnections() {
    NET_SetTime();
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        if (!net_drivers[net_driverlevel].initialized || !net_drivers[net_driverlevel].CheckNewConnections) continue;
        // Loopback is asked even when not listening, so a local game needs no open port.
        if (net_driverlevel && !net_listening) continue;
        if (qsocket *s = net_drivers[net_driverlevel].CheckNewConnections()) return s;
    }
    return nullptr;
}

void NET_Close(qsocket *sock) {
    if (!sock || sock->disconnected) return;
    NET_SetTime();
    // The driver's Close runs while the socket is still active; only then does it go back to the
    // pool.
    net_drivers[sock->driver].Close(sock);
    NET_FreeQSocket(sock);
}

// --- messages -----------------------------------------------------------------------------------

int NET_GetMessage(qsocket *sock) {
    if (!sock) return -1;
    if (sock->disconnected) {
        Con_Write("NET_GetMessage: disconnected socket\n");
        return -1;
    }
    NET_SetTime();
    int ret = net_drivers[sock->driver].GetMessage(sock);

    // Loopback sockets neither time out nor count in the statistics.
    if (sock->driver) {
        if (ret == 0) {
            // With the default of 300, a socket last heard from at 1000 seconds survives a check
            // at 1300 and is closed at the first empty read after that.
            if (net_time - sock->lastMessageTime > net_messagetimeout.value) {
                NET_Close(sock);
                return -1;
            }
        } else if (ret > 0) {
            sock->lastMessageTime = net_time;
            if (ret == 1) messagesReceived++;
            else if (ret == 2) unreliableMessagesReceived++;
        }
    }
    return ret;
}

int NET_SendMessage(qsocket *sock, sizebuf *data) {
    if (!sock) return -1;
    if (sock->disconnected) {
        Con_Write("NET_SendMessage: disconnected socket\n");
        return -1;
    }
    NET_SetTime();
    int r = net_drivers[sock->driver].SendMessage(sock, data);
    if (r == 1 && sock->driver) messagesSent++;
    return r;
}

int NET_SendUnreliableMessage(qsocket *sock, sizebuf *data) {
    if (!sock) return -1;
    if (sock->disconnected) {
        Con_Write("NET_SendMessage: disconnected socket\n");
        return -1;
    }
    NET_SetTime();
    int r = net_drivers[sock->driver].SendUnreliableMessage(sock, data);
    if (r == 1 && sock->driver) unreliableMessagesSent++;
    return r;
}

bool NET_CanSendMessage(qsocket *sock) {
    if (!sock || sock->disconnected) return false;
    NET_SetTime();
    return net_drivers[sock->driver].CanSendMessage(sock);
}

// Bytes a reliable message may hold right now. Only loopback reports its actual room; other
// sockets get the fixed message limit, and whether they can send is asked through
// NET_CanSendMessage.
int NET_ReliableRoom(qsocket *sock) {
    if (IsLoopbackSocket(sock)) return Loop_ReliableRoom(sock);
    return MAX_MSGLEN;
}

// Sends one reliable message to the active clients and waits up to blocktime seconds for delivery.
// A remote client passes two stages: the message is sent once its socket can send, then it counts
// as delivered when the socket can send again. Returns the number still counted in the last pass
// plus full loopback peers. If one of two remote clients never acknowledges and the local peer is
// full, the result is 2.
int NET_SendToAll(sizebuf *data, double blocktime) {
    bool pending_send[MAX_SCOREBOARD] = {}, pending_ack[MAX_SCOREBOARD] = {};
    int unreached = 0;
    // Keeps the index inside the two pending arrays.
    int slots = maxclients < MAX_SCOREBOARD ? maxclients : MAX_SCOREBOARD;
    if (!svs.clients) return 0;

    for (int i = 0; i < slots; i++) {
        client *c = &svs.clients[i];
        if (!c->netconnection || !c->active) continue;
        if (IsLoopbackSocket(c->netconnection)) {
            // Never overfill the local peer (that is an error, and this runs
            // while a level shuts down); a full peer counts as not reached.
            if (NET_ReliableRoom(c->netconnection) >= data->cursize) NET_SendMessage(c->netconnection, data);
            else unreached++;
            continue;
        }
        pending_send[i] = pending_ack[i] = true;
    }

    double start = Sys_Seconds();
    int count;
    for (;;) {
        count = 0;
        for (int i = 0; i < slots; i++) {
            client *c = &svs.clients[i];
            if (pending_send[i]) {
                if (NET_CanSendMessage(c->netconnection)) {
                    pending_send[i] = false;
                    NET_SendMessage(c->netconnection, data);
                } else {
                    // Reading lets the driver take in acknowledgements, which is what frees the
                    // socket to send. A message received this way is not acted on.
                    NET_GetMessage(c->netconnection);
                }
                // Counted even if just sent, so the loop makes another pass for the
                // acknowledgement stage.
                count++;
                continue;
            }
            if (pending_ack[i]) {
                if (NET_CanSendMessage(c->netconnection)) pending_ack[i] = false;
                else NET_GetMessage(c->netconnection);
                count++;
            }
        }
        if (!count || Sys_Seconds() - start > blocktime) break;
        Sys_SleepMilliseconds(1);
    }
    return count + unreached;
}

// --- commands ------------------------------------------------------------------------------------

static void NET_Listen_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Write("\"listen\" is \"%u\"\n", net_listening ? 1u : 0u);
        return;
    }
    net_listening = COM_ParseInt(Cmd_Arg(1)) != 0;
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++)
        if (net_drivers[net_driverlevel].initialized && net_drivers[net_driverlevel].Listen)
            net_drivers[net_driverlevel].Listen(net_listening);
}

// Sets the player limit, refused while a server runs. With a limit of 16, "maxplayers 40" gives 16
// and says so, while "maxplayers 0" gives 1 silently. Listening and the game mode follow: one
// player turns both modes off, more turn on deathmatch unless coop is set.
static void MaxPlayers_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Write("\"maxplayers\" is \"%u\"\n", static_cast<unsigned>(maxclients));
        return;
    }
    if (sv.active) {
        Con_Write("maxplayers can not be changed while a server is running.\n");
        return;
    }
    int n = COM_ParseInt(Cmd_Arg(1));
    if (n < 1) n = 1;
    // The socket pool was sized from maxclients_limit, so maxclients must not go above it.
    if (n > maxclients_limit) {
        n = maxclients_limit;
        Con_Write("\"maxplayers\" set to \"%u\"\n", static_cast<unsigned>(n));
    }
    if (n == 1 && net_listening) Cbuf_AddText("listen 0\n");
    if (n > 1 && !net_listening) Cbuf_AddText("listen 1\n");
    maxclients = n;
    if (n == 1) {
        Cvar_Set("deathmatch", "0");
        Cvar_Set("coop", "0");
    } else if (coop.value) {
        Cvar_Set("deathmatch", "0");
    } else {
        Cvar_Set("deathmatch", "1");
    }
}

static void NET_Port_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Write("\"port\" is \"%u\"\n", static_cast<unsigned>(net_hostport));
        return;
    }
    int n = COM_ParseInt(Cmd_Arg(1));
    if (n < 1 || n > 65534) {
        Con_Write("Bad value, must be between 1 and 65534\n");
        return;
    }
    DEFAULTnet_hostport = n;
    net_hostport = n;
    // Listening is switched off and on again so the drivers' Listen functions are called with the
    // new port in place.
    if (net_listening) {
        Cbuf_AddText("listen 0\n");
        Cbuf_AddText("listen 1\n");
    }
}

// --- start-up and shutdown ------------------------------------------------------------------------

void NET_ResetState() {
    net_activeSockets = net_freeSockets = nullptr;
    net_numsockets = 0;
    net_activeconnections = 0;
    net_listening = false;
    net_hostport = DEFAULTnet_hostport = DEFAULT_NET_PORT;
    hostCacheCount = 0;
    slistInProgress = slistSilent = false;
    slistLocal = true;
    pollProcedureList = nullptr;
    my_ipx_address[0] = my_tcpip_address[0] = 0;
    messagesSent = messagesReceived = unreliableMessagesSent = unreliableMessagesReceived = 0;
    for (net_driver &d : net_drivers) d.initialized = false;
    Loop_ResetState();
}

// Brings the layer up. Port and listen options are read before the driver loop, because the
// drivers start with those values.
void NET_Init() {
    NET_ResetState();
    NET_InstallDatagramDriver(&net_drivers[1]);

    int i = COM_FindArg("-port");
    if (!i) i = COM_FindArg("-udpport");
    if (!i) i = COM_FindArg("-ipxport");
    if (i) {
        // The option needs an argument after it: with com_argc 3 it may stand at index 1, but at
        // index 2 there is nothing left to read.
        if (i >= com_argc - 1) Sys_FatalError("NET_Init: you must specify a number after -port");
        DEFAULTnet_hostport = COM_ParseInt(com_argv[i + 1]);
    }
    net_hostport = DEFAULTnet_hostport;

    if (COM_FindArg("-listen") || is_dedicated) net_listening = true;

    // A limit of 8 gives 9 sockets, or 8 on a dedicated server, which has no local player of its
    // own.
    net_numsockets = maxclients_limit + (is_dedicated ? 0 : 1);
    qsocket *pool = static_cast<qsocket *>(Hunk_AllocName(net_numsockets * static_cast<int>(sizeof(qsocket)), "qsocket"));
    for (i = 0; i < net_numsockets; i++) {
        pool[i].next = net_freeSockets;
        net_freeSockets = &pool[i];
        pool[i].disconnected = true;
    }

    SZ_Create(&net_message, MAX_MSGLEN);

    for (cvar *v : {&net_messagetimeout, &net_maxperaddress, &hostname, &config_com_port, &config_com_irq, &config_com_baud,
                    &config_com_modem, &config_modem_dialtype, &config_modem_clear, &config_modem_init,
                    &config_modem_hangup})
        Cvar_RegisterVariable(v);
    Cmd_AddCommand("slist", NET_Slist_f);
    Cmd_AddCommand("listen", NET_Listen_f);
    Cmd_AddCommand("maxplayers", MaxPlayers_f);
    Cmd_AddCommand("port", NET_Port_f);

    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        net_driver &d = net_drivers[net_driverlevel];
        if (!d.Init) continue;
        int control = d.Init();
        // The driver is unavailable. It stays uninitialized, and the loops over the table pass it
        // by.
        if (control == -1) continue;
        d.initialized = true;
        d.controlSock = control;
        if (net_listening && d.Listen) d.Listen(true);
    }

    if (*my_ipx_address) Con_DevWrite("IPX address %s\n", my_ipx_address);
    if (*my_tcpip_address) Con_DevWrite("TCP/IP address %s\n", my_tcpip_address);
}

// Closes the active sockets, then stops the drivers; the order matters because NET_Close calls
// into the driver.
void NET_Shutdown() {
    NET_SetTime();
    while (net_activeSockets) {
        // NET_Close returns early for a disconnected socket without unlinking it, which would keep
        // this loop running forever, so such a socket is freed directly.
        if (net_activeSockets->disconnected) NET_FreeQSocket(net_activeSockets);
        else NET_Close(net_activeSockets);
    }
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        net_driver &d = net_drivers[net_driverlevel];
        if (d.initialized) {
            if (d.Shutdown) d.Shutdown();
            d.initialized = false;
        }
    }
}
