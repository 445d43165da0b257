// The datagram driver, slot 1 ("Datagram") of the network driver table:
// reliable and unreliable messages over a LAN driver's packets, and the
// connectionless control protocol (connect, server, player and rule info).
#pragma once

#include "net/net.h"

#include <cstdint>

enum {
    NET_HEADERSIZE = 8,                       // flags|length word, sequence word
    MAX_DATAGRAM_DATA = 16384,                // data bytes in one fragment
    NET_MAXPACKET = MAX_DATAGRAM_DATA + NET_HEADERSIZE,
    NET_PROTOCOL_VERSION = 3,
};

// Flag bits of the first header word (its low 16 bits hold the length).
constexpr uint32_t NETFLAG_LENGTH_MASK = 0x0000ffffu;
constexpr uint32_t NETFLAG_DATA = 0x00010000u;
constexpr uint32_t NETFLAG_ACK = 0x00020000u;
constexpr uint32_t NETFLAG_EOM = 0x00080000u;
constexpr uint32_t NETFLAG_UNRELIABLE = 0x00100000u;
constexpr uint32_t NETFLAG_CTL = 0x80000000u;

// Control packet codes.
enum {
    CCREQ_CONNECT = 0x01,
    CCREQ_SERVER_INFO = 0x02,
    CCREQ_PLAYER_INFO = 0x03,
    CCREQ_RULE_INFO = 0x04,
    CCREP_ACCEPT = 0x81,
    CCREP_REJECT = 0x82,
    CCREP_SERVER_INFO = 0x83,
    CCREP_PLAYER_INFO = 0x84,
    CCREP_RULE_INFO = 0x85,
};

#define NET_GAMENAME "ZARNO"

// Process-wide packet counters shown by net_stats.
extern int packetsSent, packetsReSent, packetsReceived, receivedDuplicateCount, shortPacketCount, droppedDatagrams;

// The reason the last connect attempt failed, kept for the menus (31 characters).
extern char m_return_reason[32];
// Set by the menus before they connect: a failure then takes the player back
// to the menu screen the attempt came from (M_ReturnAfterConnectFailure).
extern bool m_return_onerror;
void M_ReturnAfterConnectFailure();

// Called while a client waits for the answer to a connect request, between
// reads. Null in the game; a test that runs both ends in one thread serves the
// request from here.
extern void (*dgrm_connect_wait_hook)();

int  Datagram_Init();
void Datagram_Listen(bool state);
void Datagram_SearchForHosts(bool xmit);
qsocket *Datagram_Connect(const char *host);
qsocket *Datagram_CheckNewConnections();
int  Datagram_GetMessage(qsocket *sock);
int  Datagram_SendMessage(qsocket *sock, sizebuf *data);
int  Datagram_SendUnreliableMessage(qsocket *sock, sizebuf *data);
bool Datagram_CanSendMessage(qsocket *sock);
bool Datagram_CanSendUnreliableMessage(qsocket *sock);
void Datagram_Close(qsocket *sock);
void Datagram_Shutdown();

// Forgets the driver's own state (counters, test queries) for a fresh start.
void Datagram_ResetState();
