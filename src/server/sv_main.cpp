// The server main: spawning a level (map, precaches, baselines, signon data),
// accepting clients and sending them the level, and every frame each client's
// datagram (its own status and the entities it can see) and reliable data.
#include "server/server.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "client/client.h"
#include "host/host.h"
#include "models/model.h"
#include "net/net.h"
#include "net/protocol.h"
#include "render/screen.h"
#include "server/world.h"
#include "vm/progs.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The client that the current step acts on. SV_ClientPrintf, Host_ClientCommands and RemoveClient
// take no client argument and work on this one, so a loop over the clients has to set it before
// calling them.
client *host_client;

cvar sv_maxspeed = CVAR_INIT(sv_maxspeed, "320", 1, 1);
cvar sv_accelerate = CVAR_INIT(sv_accelerate, "10", 0, 0);
cvar sv_idealpitchscale = CVAR_INIT(sv_idealpitchscale, "0.8", 0, 0);
cvar sv_aim = CVAR_INIT(sv_aim, "1000", 0, 0);
cvar sv_dismin = CVAR_INIT(sv_dismin, "0.1", 0, 0);
cvar sv_skyvalue = CVAR_INIT(sv_skyvalue, "1", 0, 0);
cvar sv_skydim = CVAR_INIT(sv_skydim, "32", 0, 0);
cvar sv_skyspeedscale = CVAR_INIT(sv_skyspeedscale, "2", 0, 0);
cvar sv_skyflattern = CVAR_INIT(sv_skyflattern, "16", 0, 0);
// Seconds a remote client may take from the server info to `begin`; 0 or
// less waits for ever (until the connection's message time-out).
cvar sv_signontimeout = CVAR_INIT(sv_signontimeout, "15", 0, 0);
// Command strings per second a client may send, and those of them that reach
// every other player (chat, names, colours, pause, spawn); 0 or less: no limit.
cvar sv_cmdrate = CVAR_INIT(sv_cmdrate, "16", 0, 0);
cvar sv_chatrate = CVAR_INIT(sv_chatrate, "4", 0, 0);
cvar r_autolava = CVAR_INIT(r_autolava, "2", 0, 0);
cvar r_autotele = CVAR_INIT(r_autotele, "1", 0, 0);
cvar r_autosnow = CVAR_INIT(r_autosnow, "0", 0, 0);
cvar r_autorain = CVAR_INIT(r_autorain, "0", 0, 0);
cvar r_autofogwater = CVAR_INIT(r_autofogwater, "1", 0, 0);
cvar r_autobubbleglobal = CVAR_INIT(r_autobubbleglobal, "1", 0, 0);
cvar r_autolightday = CVAR_INIT(r_autolightday, "0", 0, 0);
cvar r_autozing = CVAR_INIT(r_autozing, "0", 0, 0);
cvar r_autobubbles = CVAR_INIT(r_autobubbles, "40", 0, 0);
cvar r_autograss = CVAR_INIT(r_autograss, "1", 0, 0);
cvar r_grassdensity = CVAR_INIT(r_grassdensity, "0.8", 0, 0);
cvar r_grasspeed = CVAR_INIT(r_grasspeed, "10", 0, 0);

// Holds the inline model names "*0", "*1" and so on, filled by SV_Init. sv.model_precache points
// straight into this array, so the names have to outlive any single level.
char localmodels[MAX_MODELS][8];

enum {
    ENTITY_UPDATE_MAX = 48,    // the longest entity update, all extension fields included
    BROADCAST_HEADROOM = 16,   // sounds and particles leave this much of the broadcast buffer
    MAX_MAP_LEAFS_BYTES = 65536 / 8,   // leaf numbers are 16-bit
};

static const double SERVER_VERSION = 1.09;

// --- small helpers ----------------------------------------------------------------------

// Float fields sent as bytes: truncated (NaN and out-of-range values clamped
// first), then the low 8 bits as the protocol has always sent them.
static int FieldInt(float f) { return Cvar_Truncate(f); }
// The mask wraps rather than clamps: 300 goes out as 44 and -1 as 255.
static int FieldByte(float f) { return FieldInt(f) & 255; }
// Saturates where FieldByte wraps, so a value too large keeps its sign and direction: 200 becomes
// 127 and not -56. NaN, the one value unequal to itself, becomes 0, because converting it to an
// integer would be undefined.
static int ClampChar(float f) {
    if (!(f == f)) return 0;
    if (f > 127) return 127;
    if (f < -128) return -128;
    return static_cast<int>(f);
}

// Points a sizebuf at storage the caller owns; nothing is allocated or cleared. The buffers set up
// here with overflow allowed are the ones whose overflowed flag this code tests before using their
// contents.
static void SetupBuffer(sizebuf *b, uint8_t *data, int size, bool overflow) {
    b->data = data;
    b->maxsize = size;
    b->cursize = 0;
    b->allow_overflow = overflow;
    b->overflowed = false;
}

// Records pos as a place where a buffer may be cut. Marking the same position twice leaves one
// entry. With a piece limit of 1000, the marks 0, 600, 900, 1300 shrink to 0, 900, 1300: 900 is
// reachable from 0 and replaces 600, while 1300 is not and is added. This thinning keeps a long
// run of short messages from filling the array.
static void AddStart(int *starts, int *count, int pos) {
    if (*count > 0 && starts[*count - 1] >= pos) {
        // A message start at or before the last one recorded: the buffer was
        // emptied or rewound; keep only starts below this one.
        while (*count > 0 && starts[*count - 1] >= pos) (*count)--;
    }
    // Only the starts needed to cut pieces of at most MAX_RELIABLE_PIECE are
    // kept: a start that the one before it can reach in one piece replaces
    // the previous one.
    if (*count >= 2 && pos - starts[*count - 2] <= MAX_RELIABLE_PIECE) {
        starts[*count - 1] = pos;
        return;
    }
    if (*count < MAX_MESSAGE_STARTS) starts[(*count)++] = pos;
    else starts[*count - 1] = pos;
}

void SV_MarkMessageStart(client *c) { AddStart(c->msg_starts, &c->msg_start_count, c->message.cursize); }
void SV_MarkSignonStart() { AddStart(sv.signon_starts, &sv.signon_start_count, sv.signon.cursize); }
void SV_MarkBroadcastStart() {
    AddStart(sv.reliable_starts, &sv.reliable_start_count, sv.reliable_datagram.cursize);
}

// Call this before writing a reliable broadcast of the given length, and write only when it
// returns true. It also marks the message start, so the writer need not. The test matters because
// UpdateToReliableMessages raises Host_Error when this buffer has overflowed. Before a level has
// set the buffer up, data is null and the answer is false.
bool SV_BroadcastRoom(int length) {
    if (!sv.reliable_datagram.data || sv.reliable_datagram.overflowed) return false;
    if (static_cast<int64_t>(sv.reliable_datagram.cursize) + length > sv.reliable_datagram.maxsize) return false;
    SV_MarkBroadcastStart();
    return true;
}

// The starts are dropped together with the bytes; old positions would otherwise be taken for cuts
// in whatever is written next.
void SV_ClearClientMessage(client *c) {
    SZ_Reset(&c->message);
    c->message.overflowed = false;
    c->msg_start_count = 0;
}

// Appends a block of whole messages (with its own message starts) to a client.
void SV_AppendMessages(client *c, const sizebuf *from, const int *starts, int count) {
    int base = c->message.cursize;
    // The block goes in whole or not at all, since a partial copy would end in a cut message. The
    // flag set here makes SV_FlushClients drop the client on its next pass.
    if (base + from->cursize > c->message.maxsize) {
        c->message.overflowed = true;
        return;
    }
    // Marks the join in front of the block, which is why the loop below skips a start at 0. The
    // mark after the loop does the same for whatever follows the block.
    SV_MarkMessageStart(c);
    SZ_Append(&c->message, from->data, from->cursize);
    for (int i = 0; i < count; i++)
        if (starts[i] > 0 && starts[i] < from->cursize) AddStart(c->msg_starts, &c->msg_start_count, base + starts[i]);
    SV_MarkMessageStart(c);
}

static_assert(MAX_RELIABLE_PIECE + 16 == MAX_MSGLEN, "a reliable piece leaves room for the loopback's header");

// The longest stretch of a buffer with no message start inside it: what
// has to go out in one network message.
static int LongestUncut(const int *starts, int count, int size) {
    int longest = 0, from = 0;
    for (int i = 0; i < count && starts[i] <= size; i++) {
        if (starts[i] - from > longest) longest = starts[i] - from;
        from = starts[i];
    }
    return size - from > longest ? size - from : longest;
}

// The end of the longest leading run of whole messages that fits `room`
// bytes; 0 when the first message alone is longer.
static int PieceLength(const client *c, int room) {
    int size = c->message.cursize;
    if (size <= room) return size;
    int best = 0;
    for (int i = 0; i < c->msg_start_count; i++) {
        int s = c->msg_starts[i];
        if (s > size) break;
        if (s <= room && s > best) best = s;
    }
    return best;
}

enum { PIECE_SENT = 1, PIECE_WAITS = 0, PIECE_SEND_FAILED = -1, PIECE_UNCUTTABLE = -2 };

// Sends what of the reliable message fits one network message: PIECE_SENT
// (also when nothing was waiting), PIECE_WAITS while the connection cannot
// take the next piece yet, PIECE_SEND_FAILED when the connection failed, and
// PIECE_UNCUTTABLE (with a line saying so) when the data holds no message
// start within the longest piece any connection takes, so it could never go.
static int SendReliablePiece(client *c) {
    if (!c->message.cursize) return PIECE_SENT;
    int room = NET_ReliableRoom(c->netconnection);
    if (room > MAX_RELIABLE_PIECE) room = MAX_RELIABLE_PIECE;
    int length = PieceLength(c, room);
    if (length <= 0) {
        // Judged against the longest piece, not the room left now: a local
        // client's connection always holds this frame's update by the time
        // its reliable data goes, so the room alone would wait for ever.
        if (PieceLength(c, MAX_RELIABLE_PIECE) > 0) return PIECE_WAITS;
        Con_Write("%s's reliable message cannot be cut: its first message runs past %i bytes\n", c->name,
                  MAX_RELIABLE_PIECE);
        return PIECE_UNCUTTABLE;
    }

    sizebuf piece;
    // The piece borrows the client's own buffer instead of copying it, so the bytes behind it may
    // be moved only after the send has returned.
    SetupBuffer(&piece, c->message.data, c->message.maxsize, false);
    piece.cursize = length;
    if (NET_SendMessage(c->netconnection, &piece) == -1) return PIECE_SEND_FAILED;

    // Moves the unsent rest to the front and shifts its starts by the same amount. After 900 of
    // 1500 bytes are sent, the start at 1300 becomes 400; the one at 900 would become 0 and is
    // dropped as useless for cutting.
    int rest = c->message.cursize - length;
    if (rest > 0) memmove(c->message.data, c->message.data + length, static_cast<size_t>(rest));
    c->message.cursize = rest;
    int kept = 0;
    for (int i = 0; i < c->msg_start_count; i++)
        if (c->msg_starts[i] > length && c->msg_starts[i] - length < rest) c->msg_starts[kept++] = c->msg_starts[i] - length;
    c->msg_start_count = kept;
    return PIECE_SENT;
}


// --- start-up ------------------------------------------------------------------------------

void SV_Init() {
    for (cvar *v : {&sv_maxspeed, &sv_accelerate, &sv_idealpitchscale, &sv_aim, &sv_dismin, &sv_skyvalue, &sv_skydim,
                    &sv_skyspeedscale, &sv_skyflattern, &r_autolava, &r_autotele, &r_autosnow, &r_autorain,
                    &r_autofogwater, &r_autobubbleglobal, &r_autolightday, &r_autozing, &r_autobubbles,
                    &r_autograss, &r_grassdensity, &r_grasspeed, &impaim, &sv_signontimeout, &sv_cmdrate, &sv_chatrate})
        Cvar_RegisterVariable(v);
    SV_RegisterPhysicsVariables();
    // SV_SpawnServer hands these names out as precache entries, so they have to be ready before
    // the first level is spawned.
    for (int i = 0; i < MAX_MODELS; i++) Com_sprintf(localmodels[i], sizeof localmodels[i], "*%i", i);
    SV_InitSignonCommands();
}

// --- host hooks ------------------------------------------------------------------------------

bool SV_IsActive() { return sv.active; }
bool SV_IsPaused() { return sv.paused; }
void SV_ClearDatagram() { SV_ResetBroadcast(); }
void SV_ResetBroadcast() {
    SZ_Reset(&sv.datagram);
    sv.datagram.overflowed = false;
}
void SV_RunClients() { SV_ProcessClients(); }
void SV_SendClientMessages() { SV_FlushClients(); }

int SV_ActiveClientCount() {
    // Counts connected clients, including those still signing on. With no client array yet the
    // answer is 0.
    int n = 0;
    if (svs.clients)
        for (int i = 0; i < maxclients; i++)
            if (svs.clients[i].active) n++;
    return n;
}

void SV_MarkInactive() { sv.active = false; }

// Pushes out what is still queued for the clients, one piece per client and round, until nothing
// is pending or the given time has passed. The time is tested at the end of a round, so even a
// limit of 0 gives each client one attempt.
void SV_FlushClientMessages(double seconds) {
    if (!svs.clients) return;
    double start = Sys_Seconds();
    for (;;) {
        int pending = 0;
        for (int i = 0; i < maxclients; i++) {
            client *c = &svs.clients[i];
            if (!c->active || !c->message.cursize) continue;
            if (NET_CanSendMessage(c->netconnection)) {
                // Anything but a sent piece means that waiting here will not help this client. Its
                // data is thrown away so that it does not hold the loop until the time runs out.
                if (SendReliablePiece(c) != PIECE_SENT) SV_ClearClientMessage(c);
                if (c->message.cursize) pending++;
            } else if (IsLoopbackSocket(c->netconnection)) {
                // Only the local client reads a loopback connection, and it
                // has been disconnected (or reads no more until this returns):
                // waiting for it would stall the shutdown for the full time.
                SV_ClearClientMessage(c);
            } else {
                // The result is ignored. The call is there to let the connection take in what has
                // arrived, so that it can become ready for the next piece in a later round.
                NET_GetMessage(c->netconnection);
                pending++;
            }
        }
        if (!pending || Sys_Seconds() - start > seconds) break;
        Sys_SleepMilliseconds(1);
    }
}

int SV_SendDisconnectToAll(double seconds) {
    uint8_t data[4];
    sizebuf buf;
    SetupBuffer(&buf, data, sizeof data, false);
    MSG_PutByte(&buf, svc_disconnect);
    return NET_SendToAll(&buf, seconds);
}

void SV_RemoveAllClients(bool crash) {
    if (!svs.clients) return;
    for (int i = 0; i < maxclients; i++) {
        // SV_RemoveClient works on host_client, so it is set for each slot in turn.
        host_client = &svs.clients[i];
        if (host_client->active) SV_RemoveClient(crash);
    }
    host_client = nullptr;
    // Clears the records up to maxclients_limit, not just the maxclients in use. It has to follow
    // the removals, which still need the connections and names held in those records.
    memset(svs.clients, 0, static_cast<size_t>(maxclients_limit) * sizeof(client));
}

void SV_ClearState() {
    // This also nulls the data pointers of the level's buffers, which is what SV_BroadcastRoom
    // tests to refuse writes while no level is set up. sv_player is cleared with it, so that no
    // player pointer outlives the level.
    memset(&sv, 0, sizeof sv);
    sv_player = nullptr;
}

// --- text to clients -------------------------------------------------------------------------

static void WriteText(client *c, int command, const char *text) {
    // A client record that was zeroed and not yet accepted has no buffer; text for it is silently
    // dropped.
    if (!c || !c->message.data) return;
    SV_MarkMessageStart(c);
    MSG_PutByte(&c->message, command);
    MSG_PutString(&c->message, text);
}

// Declares the named buffer in the calling function and formats into it. The caller must be
// variadic with a last named parameter called fmt. Text longer than 1023 characters is cut, and
// the result is terminated either way.
#define FORMAT_TEXT(text)                          \
    char text[1024];                               \
    do {                                           \
        va_list args;                              \
        va_start(args, fmt);                       \
        vsnprintf(text, sizeof text, fmt, args);   \
        va_end(args);                              \
    } while (0)

// Writes to host_client without the TEXT_RESERVE check that SV_OfferText makes, so a long run of
// prints can fill the client's reliable message.
void SV_ClientPrintf(const char *fmt, ...) {
    FORMAT_TEXT(text);
    WriteText(host_client, svc_print, text);
}

// Limits how often a notice is given. The caller keeps one time stamp per kind of notice; a stamp
// of zero lets the first one through, and each notice granted moves the stamp on by
// FLOOD_NOTICE_SECONDS.
bool SV_NoticeDue(double *due) {
    if (real_time < *due) return false;
    *due = real_time + FLOOD_NOTICE_SECONDS;
    return true;
}

bool SV_OfferText(client *c, const char *text) {
    if (!c || !c->message.data) return false;
    // The 2 stands for the command byte and the string's closing zero: a text of 6 characters
    // needs 8 bytes.
    int64_t need = 2 + static_cast<int64_t>(strlen(text));
    // Text stops short of the buffer's end by TEXT_RESERVE, leaving that space to messages the
    // client cannot do without. Losing a line of text is cheaper than an overflow, for which
    // SV_FlushClients drops the client.
    if (c->message.cursize + need > c->message.maxsize - TEXT_RESERVE) {
        if (SV_NoticeDue(&c->text_notice_due))
            Con_Write("Text for %s dropped: its reliable message is nearly full\n", c->name);
        return false;
    }
    WriteText(c, svc_print, text);
    return true;
}

void SV_BroadcastPrintf(const char *fmt, ...) {
    FORMAT_TEXT(text);
    // Clients that are still signing on are passed over, so their reliable message does not grow
    // with text while they load.
    if (!svs.clients) return;
    for (int i = 0; i < maxclients; i++)
        if (svs.clients[i].active && svs.clients[i].spawned) SV_OfferText(&svs.clients[i], text);
}

void Host_ClientCommands(const char *fmt, ...) {
    FORMAT_TEXT(text);
    WriteText(host_client, svc_stufftext, text);
}

void Host_ClientRexec(const char *fmt, ...) {
    FORMAT_TEXT(text);
    WriteText(host_client, svc_rexec, text);
}

// --- precaches -------------------------------------------------------------------------------

static const char *LevelCopy(const char *name) {
    // The copy lies in hunk memory, so a precache entry does not depend on how long the caller's
    // string lasts.
    size_t n = strlen(name) + 1;
    char *copy = static_cast<char *>(Hunk_AllocName(static_cast<int>(n), "precache"));
    memcpy(copy, name, n);
    return copy;
}

// Returns the index of a name, adding it to the first empty slot when it is new. The table has no
// gaps, so the first empty slot also ends the search. Slot 0 holds the empty name, which leaves
// index 0 to mean "no model".
int SV_PrecacheModel(const char *name) {
    if (!name || !*name) return 0;
    SV_MarkSignonStart();
    for (int i = 0; i < MAX_MODELS; i++) {
        if (!sv.model_precache[i]) {
            if (strlen(name) >= MAX_QPATH) Host_Error("SV_PrecacheModel: name too long: %s", name);
            sv.model_precache[i] = LevelCopy(name);
            // A missing model leaves its slot empty (entities using it get the
            // zero box); the level goes on.
            sv.models[i] = Mod_LoadByName(name, false);
            if (!sv.models[i]) Con_DevWrite("SV_PrecacheModel: %s not found\n", name);
            return i;
        }
        if (!Str_Cmp(sv.model_precache[i], name)) return i;
    }
    // Reached only when every slot is taken by another name. Host_Error does not return, so there
    // is no value to give back.
    Host_Error("PF_precache_model: overflow");
}

// Works like SV_PrecacheModel, except that the server records only the name and loads no sound
// data.
int SV_PrecacheSound(const char *name) {
    if (!name || !*name) return 0;
    for (int i = 0; i < MAX_SOUNDS; i++) {
        if (!sv.sound_precache[i]) {
            if (strlen(name) >= MAX_QPATH) Host_Error("SV_PrecacheSound: name too long: %s", name);
            sv.sound_precache[i] = LevelCopy(name);
            return i;
        }
        if (!Str_Cmp(sv.sound_precache[i], name)) return i;
    }
    Host_Error("PF_precache_sound: overflow");
}

// Searches without adding, and returns -1 for an unknown name so that the caller can choose
// between an error and a precache.
static int FindModel(const char *name) {
    for (int i = 0; i < MAX_MODELS && sv.model_precache[i]; i++)
        if (!Str_Cmp(sv.model_precache[i], name)) return i;
    return -1;
}

// An empty name gives 0. A name whose file was missing still has its slot and so still has an
// index; only a name that was never precached raises the error.
int SV_ModelIndex(const char *name) {
    if (!name || !*name) return 0;
    int i = FindModel(name);
    // Game data names the model: a missing precache ends the level, not the program.
    if (i < 0) Host_Error("SV_ModelIndex: model %s not precached", name);
    return i;
}

// --- particles -------------------------------------------------------------------------------

void SV_QueueParticles(const float *origin, const float *dir, int color, int count) {
    // Particles are decoration, so when the broadcast buffer is nearly full they are dropped
    // rather than allowed to overflow it, which would cost the clients the whole broadcast for
    // that frame.
    if (sv.datagram.cursize > static_cast<int>(MAX_DATAGRAM) - static_cast<int>(BROADCAST_HEADROOM)) return;
    MSG_PutByte(&sv.datagram, svc_particle);
    for (int i = 0; i < 3; i++) MSG_PutCoord(&sv.datagram, origin[i]);
    // The direction travels in sixteenths: 0.5 is sent as 8, and a component of 8 or more
    // saturates at 127.
    for (int i = 0; i < 3; i++) MSG_PutChar(&sv.datagram, ClampChar(dir[i] * 16));
    MSG_PutByte(&sv.datagram, count & 255);
    MSG_PutByte(&sv.datagram, color & 255);
}

// --- connecting ------------------------------------------------------------------------------

void SV_SendLevelInfo(client *c) {
    char text[128];
    Com_sprintf(text, sizeof text, "%c\nVERSION %4.2f SERVER (%i CRC)\n", 2, SERVER_VERSION, progs_crc);
    WriteText(c, svc_print, text);

    // The serverinfo message, both name lists included, has no start inside it. It therefore has
    // to fit in one reliable piece, or SendReliablePiece reports it as uncuttable and the client
    // is dropped.
    SV_MarkMessageStart(c);
    sizebuf *m = &c->message;
    MSG_PutByte(m, svc_serverinfo);
    MSG_PutLong(m, PROTOCOL_VERSION);
    MSG_PutByte(m, maxclients);
    // Co-op wins when both variables are set, as it does when SV_SpawnServer fills in the
    // program's globals.
    MSG_PutByte(m, (deathmatch.value && !coop.value) ? 1 : 0);
    MSG_PutString(m, sv.edicts ? PR_GetString(sv.edicts->v.message) : "");
    // Starts at 1 because slot 0 is the empty name. The zero byte after the loop reads as an empty
    // string, and that is what ends the list for the client.
    for (int i = 1; i < MAX_MODELS && sv.model_precache[i]; i++) MSG_PutString(m, sv.model_precache[i]);
    MSG_PutByte(m, 0);
    for (int i = 1; i < MAX_SOUNDS && sv.sound_precache[i]; i++) MSG_PutString(m, sv.sound_precache[i]);
    MSG_PutByte(m, 0);

    SV_MarkMessageStart(c);
    int track = sv.edicts ? FieldByte(sv.edicts->v.sounds) : 0;
    MSG_PutByte(m, svc_cdtrack);
    MSG_PutByte(m, track);
    MSG_PutByte(m, track);

    SV_MarkMessageStart(c);
    MSG_PutByte(m, svc_setview);
    MSG_PutShort(m, NUM_FOR_EDICT(c->ent));

    SV_MarkMessageStart(c);
    MSG_PutByte(m, svc_signonnum);
    MSG_PutByte(m, SIGNON_SERVERINFO);
    SV_MarkMessageStart(c);

    // sendsignon lets SV_FlushClients send reliable data to a client that has not spawned; it is
    // turned off once the whole message has gone. Clearing spawned stops entity updates, and the
    // new signon_time restarts the timeout, also for a client carried over to a new level.
    c->sendsignon = true;
    c->spawned = false;
    c->signon_time = real_time;
}

void SV_AcceptClient(int slot) {
    client *c = &svs.clients[slot];
    qsocket *conn = c->netconnection;
    Con_DevWrite("Client %s connected\n", conn ? conn->address : "");

    float parms[NUM_SPAWN_PARMS];
    // With a loaded game the spawn parameters are already in the record, so they are set aside
    // before the memset below wipes it.
    if (svs.loadgame) memcpy(parms, c->spawn_parms, sizeof parms);

    memset(c, 0, sizeof *c);
    c->netconnection = conn;
    Str_Copy(c->name, "unconnected", sizeof c->name);
    c->active = true;
    c->spawned = false;
    // Entity 0 is the world, so the client in slot 0 owns entity 1.
    c->ent = EDICT_NUM(slot + 1);
    SetupBuffer(&c->message, c->message_buf, MAX_CLIENT_MESSAGE, true);
    // Both allowances start full, worth BUDGET_SECONDS of commands at the configured rates, so a
    // burst of commands while signing on is not held back.
    c->cmd_tokens = sv_cmdrate.value * BUDGET_SECONDS;
    c->chat_tokens = sv_chatrate.value * BUDGET_SECONDS;
    c->tokens_time = real_time;

    if (svs.loadgame) {
        memcpy(c->spawn_parms, parms, sizeof parms);
    } else {
        // A new player gets the values that the game program writes to its spawn_parm globals;
        // they are copied out at once, because the next client's call overwrites them.
        PR_ExecuteProgram(pr_system->new_parms_function);
        memcpy(c->spawn_parms, pr_system->spawn_parm, sizeof c->spawn_parms);
    }
    SV_SendLevelInfo(c);
}

void Host_CheckForNewClients() {
    for (;;) {
        qsocket *conn = NET_CheckNewConnections();
        if (!conn) return;
        int i = 0;
        while (i < maxclients && svs.clients[i].active) i++;
        // A connection that was accepted without a free slot is fatal: the code relies on the net
        // layer taking no more clients than there are slots.
        if (i == maxclients) Sys_FatalError("Host_CheckForNewClients: no free clients");
        svs.clients[i].netconnection = conn;
        SV_AcceptClient(i);
        // Paired with the decrement in RemoveClient; both have to happen exactly once per client.
        net_activeconnections++;
    }
}

// Removes the current client; with a reason the server console first says
// who goes and why. An orderly removal then says "removed" as always.
static void RemoveClient(bool crash, const char *reason) {
    client *c = host_client;
    if (!c) return;
    if (reason)
        Con_Write("Client %s (%s) dropped: %s\n", c->name[0] ? c->name : "unconnected",
                  c->netconnection ? c->netconnection->address : "no connection", reason);
    if (!crash) {
        // The disconnect goes after what is still queued for the client (a
        // kick's reason, a last print), so the player learns why. While an
        // earlier reliable message waits for its acknowledgement, the last
        // words go unreliably: the record is closed below and could not
        // re-send them anyway.
        static uint8_t data[MAX_MSGLEN];
        sizebuf buf;
        SetupBuffer(&buf, data, sizeof data, false);
        int room = NET_ReliableRoom(c->netconnection);
        if (room > MAX_MSGLEN) room = MAX_MSGLEN;
        // The queued text goes in whole or not at all, and the strict comparison leaves one byte
        // for the disconnect. With a room of 1000, 999 queued bytes are sent along, while 1000 are
        // left out and the disconnect goes alone.
        if (!c->message.overflowed && c->message.cursize > 0 && c->message.cursize < room)
            SZ_Append(&buf, c->message.data, c->message.cursize);
        if (buf.cursize < room) MSG_PutByte(&buf, svc_disconnect);
        if (buf.cursize > 0) {
            if (NET_CanSendMessage(c->netconnection)) NET_SendMessage(c->netconnection, &buf);
            else if (c->netconnection && !c->netconnection->disconnected && !IsLoopbackSocket(c->netconnection))
                NET_SendUnreliableMessage(c->netconnection, &buf);
        }
        // The program hears of a departure only if the client had entered the game. self is
        // restored afterwards, because a removal can come while the program is working on another
        // entity.
        if (sv.active && c->ent && c->spawned && pr_system) {
            entref_t saved = pr_system->self;
            pr_system->self = EDICT_TO_PROG(c->ent);
            PR_ExecuteProgram(pr_system->client_disconnect_function);
            pr_system->self = saved;
        }
        Sys_Print("Client %s removed\n", c->name);
    }

    NET_Close(c->netconnection);
    c->netconnection = nullptr;
    // From here on the slot is free for Host_CheckForNewClients, and the loop below passes over it
    // because it is no longer active.
    c->active = false;
    c->spawned = false;
    c->name[0] = 0;
    // A value that real frag counts do not take, so UpdateToReliableMessages sees a change and
    // sends this slot's frags again.
    c->old_frags = -999999;
    net_activeconnections--;

    int slot = static_cast<int>(c - svs.clients);
    for (int i = 0; i < maxclients; i++) {
        client *other = &svs.clients[i];
        if (!other->active) continue;
        // One start covers the three updates, so they reach each remaining client together. The
        // empty name, zero frags and zero colours blank the slot on its scoreboard.
        SV_MarkMessageStart(other);
        MSG_PutByte(&other->message, svc_updatename);
        MSG_PutByte(&other->message, slot);
        MSG_PutString(&other->message, "");
        MSG_PutByte(&other->message, svc_updatefrags);
        MSG_PutByte(&other->message, slot);
        MSG_PutShort(&other->message, 0);
        MSG_PutByte(&other->message, svc_updatecolors);
        MSG_PutByte(&other->message, slot);
        MSG_PutByte(&other->message, 0);
    }
}

// Like SV_DropClient, this acts on host_client. With crash true nothing is sent to the client and
// the program's disconnect function is not run; the connection is just closed and the others are
// told.
void SV_RemoveClient(bool crash) { RemoveClient(crash, nullptr); }

void SV_DropClient(bool crash, const char *fmt, ...) {
    FORMAT_TEXT(text);
    RemoveClient(crash, text);
}

void SV_CheckSignonTimeouts() {
    if (!svs.clients || sv_signontimeout.value <= 0) return;
    // The drop below works on host_client, so the caller's value is kept and put back afterwards.
    client *saved = host_client;
    for (int i = 0; i < maxclients; i++) {
        client *c = &svs.clients[i];
        if (!c->active || c->spawned || IsLoopbackSocket(c->netconnection)) continue;
        if (real_time - c->signon_time <= sv_signontimeout.value) continue;
        host_client = c;
        SV_DropClient(false, "it did not finish signing on within %g seconds", sv_signontimeout.value);
    }
    host_client = saved;
}

// --- visibility ------------------------------------------------------------------------------

static uint8_t fat_pvs[MAX_MAP_LEAFS_BYTES];
static int fat_bytes;

// Walks down the tree from a node and merges the visibility rows of the leafs reached. Where the
// point is within 8 units of a dividing plane, both sides are followed, one by recursion and one
// by the loop. A viewer close to a boundary thus gets what either side can see, and entities do
// not blink as it crosses. fat_bytes must be set beforehand.
static void AddToFatPVS(const float *org, mnodebase *node) {
    for (;;) {
        if (node->contents < 0) {
            if (node->contents != CONTENTS_SOLID) {
                const uint8_t *row = Mod_LeafVisRow(static_cast<mleaf *>(node), sv.worldmodel);
                for (int i = 0; i < fat_bytes; i++) fat_pvs[i] |= row[i];
            }
            return;
        }
        mnode *n = static_cast<mnode *>(node);
        const mplane *plane = n->plane;
        float d = org[0] * plane->normal[0] + org[1] * plane->normal[1] + org[2] * plane->normal[2] - plane->dist;
        if (d > 8) node = n->children[0];
        else if (d < -8) node = n->children[1];
        else {
            AddToFatPVS(org, n->children[0]);
            node = n->children[1];
        }
    }
}

uint8_t *SV_VisibleSet(const float *point) {
    int leafs = sv.worldmodel ? sv.worldmodel->leaf_count : 0;
    // The count comes from the map, so it is held to the leafs that really exist; below it is also
    // held to the size of fat_pvs.
    if (sv.worldmodel && sv.worldmodel->leaf_array_count > 0 && leafs > sv.worldmodel->leaf_array_count - 1)
        leafs = sv.worldmodel->leaf_array_count - 1;
    if (leafs < 0) leafs = 0;
    // Rounds up to whole bytes: 9 leafs need 2. Without a world model this is 0, and the set
    // returned shows nothing.
    fat_bytes = (leafs + 7) >> 3;
    if (fat_bytes > MAX_MAP_LEAFS_BYTES) fat_bytes = MAX_MAP_LEAFS_BYTES;
    memset(fat_pvs, 0, sizeof fat_pvs);
    if (sv.worldmodel && sv.worldmodel->node_list) AddToFatPVS(point, sv.worldmodel->node_list);
    return fat_pvs;
}

// --- per-client data ---------------------------------------------------------------------------

static edict *ProgEdict(entref_t ref) {
    // A reference that is not valid falls back to the world entity, so callers get an entity they
    // can read in either case.
    return PR_IsEntityRef(ref) ? PROG_TO_EDICT(ref) : sv.edicts;
}

// Writes the player's own state and consumes what it reports: the damage counts and fix_angle are
// zeroed once written. Calling it for data that is not sent would lose them.
void SV_WriteClientStatus(edict *ent, sizebuf *msg) {
    if (ent->v.damage_taken || ent->v.damage_saved) {
        edict *other = ProgEdict(ent->v.damage_inflictor);
        MSG_PutByte(msg, svc_damage);
        MSG_PutByte(msg, FieldByte(ent->v.damage_saved));
        MSG_PutByte(msg, FieldByte(ent->v.damage_taken));
        // Sends the middle of the inflictor's box. A brush entity may have its origin at 0 with a
        // box from 100 to 200, and then 150 is the place the damage came from.
        for (int i = 0; i < 3; i++)
            MSG_PutCoord(msg, other->v.origin[i] + 0.5f * (other->v.mins[i] + other->v.maxs[i]));
        ent->v.damage_taken = 0;
        ent->v.damage_saved = 0;
    }

    // SV_ComputeIdealPitch works on sv_player, so that is switched for the call. It has to run
    // before ideal_pitch is tested for the SU_IDEALPITCH bit.
    edict *saved_player = sv_player;
    sv_player = ent;
    SV_ComputeIdealPitch();
    sv_player = saved_player;

    if (ent->v.fix_angle) {
        MSG_PutByte(msg, svc_setangle);
        for (int i = 0; i < 3; i++) MSG_PutAngle(msg, ent->v.angles[i]);
        ent->v.fix_angle = 0;
    }

    // Each bit announces an optional field in the message. Fields at their usual value are left
    // out, and the client fills them in from the missing bit.
    unsigned bits = 0;
    if (ent->v.view_offset[2] != static_cast<float>(DEFAULT_VIEWHEIGHT)) bits |= SU_VIEWHEIGHT;
    if (ent->v.ideal_pitch) bits |= SU_IDEALPITCH;

    int items;
    // The spare high bits of the items word carry a second value: items2 from bit 23 up when the
    // program has that field, otherwise the server flags from bit 28 up. An items2 of 1 arrives as
    // bit 23.
    if (eval_items2)
        items = FieldInt(ent->v.items) | (FieldInt(ED_FieldAt(ent, eval_items2)->f) << 23);
    else
        items = FieldInt(ent->v.items) | (FieldInt(pr_system->server_flags) << 28);
    bits |= SU_ITEMS;

    if (FieldInt(ent->v.flags) & FL_ONGROUND) bits |= SU_ONGROUND;
    if (ent->v.water_level >= 2) bits |= SU_INWATER;
    for (int i = 0; i < 3; i++) {
        if (ent->v.punch_angles[i]) bits |= SU_PUNCH1 << i;
        if (ent->v.velocity[i]) bits |= SU_VELOCITY1 << i;
    }
    if (ent->v.weapon_frame) bits |= SU_WEAPONFRAME;
    if (ent->v.armor_value) bits |= SU_ARMOR;
    bits |= SU_WEAPON;

    MSG_PutByte(msg, svc_clientdata);
    MSG_PutShort(msg, static_cast<int>(bits));
    if (bits & SU_VIEWHEIGHT) MSG_PutChar(msg, ClampChar(ent->v.view_offset[2]));
    if (bits & SU_IDEALPITCH) MSG_PutChar(msg, ClampChar(ent->v.ideal_pitch));
    // Punch and velocity alternate axis by axis. The client reads by the bits alone, so the order
    // of writes here is part of the protocol.
    for (int i = 0; i < 3; i++) {
        if (bits & (SU_PUNCH1 << i)) MSG_PutChar(msg, ClampChar(ent->v.punch_angles[i]));
        // Velocity is sent in steps of 16: 330 becomes 20, which stands for 320, and anything from
        // 2032 up is sent as 127.
        if (bits & (SU_VELOCITY1 << i)) MSG_PutChar(msg, ClampChar(ent->v.velocity[i] / 16));
    }
    MSG_PutLong(msg, items);
    if (bits & SU_WEAPONFRAME) MSG_PutByte(msg, FieldByte(ent->v.weapon_frame));
    if (bits & SU_ARMOR) MSG_PutByte(msg, FieldByte(ent->v.armor_value));
    MSG_PutByte(msg, SV_ModelIndex(PR_GetString(ent->v.weapon_model)));
    // Health has a full short, so values above 255 survive; the ammunition counts below keep just
    // their low 8 bits.
    MSG_PutShort(msg, FieldInt(ent->v.health));
    MSG_PutByte(msg, FieldByte(ent->v.current_ammo));
    MSG_PutByte(msg, FieldByte(ent->v.ammo_shells));
    MSG_PutByte(msg, FieldByte(ent->v.ammo_nails));
    MSG_PutByte(msg, FieldByte(ent->v.ammo_rockets));
    MSG_PutByte(msg, FieldByte(ent->v.ammo_cells));

    if (standard_game) {
        MSG_PutByte(msg, FieldByte(ent->v.weapon));
    } else {
        // A bit number; a weapon without any bit set is sent as bit 0, so the
        // client always finds its byte.
        unsigned weapon = static_cast<unsigned>(FieldInt(ent->v.weapon));
        // The lowest set bit is used: a weapon value of 32 is sent as 5, and 48 as 4.
        int bit = 0;
        for (int i = 0; i < 32; i++)
            if (weapon & (1u << i)) {
                bit = i;
                break;
            }
        MSG_PutByte(msg, bit);
    }
}

// An offset of 0 means that the loaded program does not declare the field, and the default is used
// instead.
static float OptionalFloat(edict *e, int ofs, float def) { return ofs ? ED_FieldAt(e, ofs)->f : def; }

// Writes an update for each entity the client may see, as differences from its baseline and not
// from the previous frame. A lost datagram therefore does no lasting harm, since the next one
// again holds everything that differs.
void SV_WriteVisibleEntities(edict *clent, sizebuf *msg) {
    float org[3];
    for (int i = 0; i < 3; i++) org[i] = clent->v.origin[i] + clent->v.view_offset[i];
    const uint8_t *pvs = SV_VisibleSet(org);
    const bool enhanced = !old_progsdat.value;
    const entref_t clref = EDICT_TO_PROG(clent);

    for (int e = 1; e < sv.num_edicts; e++) {
        edict *ent = EDICT_NUM(e);
        if (ent->free) continue;
        bool pics = false;
        // The client's own entity skips every test here and is sent even without a model. For the
        // others, "pics/" models are exempt from the visibility test but not from the
        // draw-to-client fields.
        if (ent != clent) {
            const char *model = PR_GetString(ent->v.model);
            pics = !strncmp(model, "pics/", 5);
            if (!pics && !*model) continue;
            if (!ent->v.modelindex) continue;
            if (eval_nodrawtoclient && ED_FieldAt(ent, eval_nodrawtoclient)->i == clref) continue;
            if (eval_drawonlytoclient) {
                entref_t only = ED_FieldAt(ent, eval_drawonlytoclient)->i;
                if (only && only != clref) continue;
            }
            if (enhanced && ED_ExtVars(ent)->effects3 == 22) continue;
            if (!pics) {
                int i = 0;
                int count = ent->leaf_count < MAX_LEAF_NUMBERS ? ent->leaf_count : MAX_LEAF_NUMBERS;
                // An entity is sent if any leaf it touches is visible. Leaf 13 is bit 5 of byte 1.
                // An entity linked into no leaf has a count of 0 and is skipped.
                for (; i < count; i++) {
                    int leaf = ent->leaf_numbers[i];
                    if ((leaf >> 3) < fat_bytes && (pvs[leaf >> 3] & (1 << (leaf & 7)))) break;
                }
                if (i == count) continue;
            }
        }

        // Tested against the longest possible update before any byte is written, so an update is
        // never cut in the middle. Entities are written in number order, so those with the highest
        // numbers go without an update this frame.
        if (msg->maxsize - msg->cursize < ENTITY_UPDATE_MAX) {
            Con_Write("packet overflow\n");
            return;
        }

        const entity_state &base = ent->baseline;
        unsigned bits = 0;
        for (int i = 0; i < 3; i++) {
            // Moves within sv_dismin of the baseline are not sent. As the distance is taken from
            // the baseline and not from the last position sent, small steps cannot add up
            // unnoticed.
            float miss = ent->v.origin[i] - base.origin[i];
            if (miss < -sv_dismin.value || miss > sv_dismin.value) bits |= U_ORIGIN1 << i;
        }
        if (ent->v.angles[0] != base.angles[0]) bits |= U_ANGLE1;
        if (ent->v.angles[1] != base.angles[1]) bits |= U_ANGLE2;
        if (ent->v.angles[2] != base.angles[2]) bits |= U_ANGLE3;
        if (ent->v.movetype == MOVETYPE_STEP) bits |= U_NOLERP;
        if (enhanced && ED_ExtVars(ent)->effects3 == 31) bits |= U_NOLERP;

        int colormap = FieldInt(ent->v.colormap), skin = FieldInt(ent->v.skin), frame = FieldInt(ent->v.frame);
        int effects = FieldInt(ent->v.effects), modelindex = FieldInt(ent->v.modelindex);
        if (base.colormap != colormap) bits |= U_COLORMAP;
        if (base.skin != skin) bits |= U_SKIN;
        if (base.frame != frame) bits |= U_FRAME;
        if (base.effects != effects) bits |= U_EFFECTS;
        if (base.modelindex != modelindex) bits |= U_MODEL;
        int effects2 = 0, effects3 = 0;
        if (enhanced) {
            effects2 = FieldInt(ED_ExtVars(ent)->effects2);
            effects3 = FieldInt(ED_ExtVars(ent)->effects3);
            if (base.effects2 != effects2) bits |= U_EFFECTS2;
            if (base.effects3 != effects3) bits |= U_EFFECTS3;
        }
        // Frame numbers above 255 take two bytes. Frame 300 over a baseline of 0 sends 44 with
        // U_FRAME and 1 with U_FRAME2.
        if (((frame >> 8) & 255) != ((base.frame >> 8) & 255)) bits |= U_FRAME2;

        float alpha = OptionalFloat(ent, eval_alpha, 1);
        // A render amount other than 0 overrides the alpha field and is scaled from 0..255 to
        // 0..1, so 51 gives 0.2.
        if (eval_renderamt && ED_FieldAt(ent, eval_renderamt)->f != 0) alpha = ED_FieldAt(ent, eval_renderamt)->f / 255;
        float scale = OptionalFloat(ent, eval_scale, 1);
        if (scale > 4) scale = 4;
        float glow_size = OptionalFloat(ent, eval_glow_size, 0);
        if (glow_size > 1024) glow_size = 1024;
        float glow_red = OptionalFloat(ent, eval_glow_red, 0);
        float glow_green = OptionalFloat(ent, eval_glow_green, 0);
        float glow_blue = OptionalFloat(ent, eval_glow_blue, 0);
        // Clients take an absent alpha or scale as 1: only a value that
        // changes the look is worth the four bytes.
        if (alpha > 0 && alpha < 1) bits |= U_ALPHA;
        if (scale > 0 && scale != 1) bits |= U_SCALE;
        // The three colours go out only together with a size, since a glow of no size shows no
        // colour.
        if (glow_size > 0) bits |= U_GLOW_SIZE | U_GLOW_RED | U_GLOW_GREEN | U_GLOW_BLUE;

        if (e > 255) bits |= U_LONGENTITY;
        // Adds the bits that announce further flag bytes. A value above 0xFFFFFF passes the two
        // lower tests as well, so a fourth byte is never sent without the second and third.
        if (bits > 0xFFFFFF) bits |= U_EXTEND2;
        if (bits > 0xFFFF) bits |= U_EXTEND1;
        if (bits > 0xFF) bits |= U_MOREBITS;

        // U_SIGNAL in the first byte is how the client tells an entity update from an ordinary
        // server command.
        MSG_PutByte(msg, static_cast<int>((bits & 0xff) | U_SIGNAL));
        if (bits & U_MOREBITS) MSG_PutByte(msg, static_cast<int>((bits >> 8) & 0xff));
        if (bits & U_EXTEND1) MSG_PutByte(msg, static_cast<int>((bits >> 16) & 0xff));
        if (bits & U_EXTEND2) MSG_PutByte(msg, static_cast<int>((bits >> 24) & 0xff));
        if (bits & U_LONGENTITY) MSG_PutShort(msg, e);
        else MSG_PutByte(msg, e);

        // The fields carry no tags, so the client finds them by testing the same bits in the same
        // order. A new field needs its own bit and the same place on both sides, and
        // ENTITY_UPDATE_MAX has to cover it.
        if (bits & U_MODEL) MSG_PutByte(msg, modelindex & 255);
        if (bits & U_FRAME) MSG_PutByte(msg, frame & 255);
        if (bits & U_COLORMAP) MSG_PutByte(msg, colormap & 255);
        if (bits & U_SKIN) MSG_PutByte(msg, skin & 255);
        if (bits & U_EFFECTS) MSG_PutByte(msg, effects & 255);
        if (bits & U_ORIGIN1) MSG_PutCoord(msg, ent->v.origin[0]);
        if (bits & U_ANGLE1) MSG_PutAngle(msg, ent->v.angles[0]);
        if (bits & U_ORIGIN2) MSG_PutCoord(msg, ent->v.origin[1]);
        if (bits & U_ANGLE2) MSG_PutAngle(msg, ent->v.angles[1]);
        if (bits & U_ORIGIN3) MSG_PutCoord(msg, ent->v.origin[2]);
        if (bits & U_ANGLE3) MSG_PutAngle(msg, ent->v.angles[2]);
        if (bits & U_ALPHA) MSG_PutFloat(msg, alpha);
        if (bits & U_SCALE) MSG_PutFloat(msg, scale);
        if (bits & U_GLOW_SIZE) MSG_PutFloat(msg, glow_size);
        if (bits & U_GLOW_RED) MSG_PutFloat(msg, glow_red);
        if (bits & U_GLOW_GREEN) MSG_PutFloat(msg, glow_green);
        if (bits & U_GLOW_BLUE) MSG_PutFloat(msg, glow_blue);
        if (bits & U_EFFECTS2) MSG_PutByte(msg, effects2 & 255);
        if (bits & U_EFFECTS3) MSG_PutByte(msg, effects3 & 255);
        if (bits & U_FRAME2) MSG_PutByte(msg, (frame >> 8) & 255);
    }
}

// Changes the entities after a frame's updates have gone out, so it has to run once per send and
// after the last client; run earlier, some clients would miss what it clears.
void SV_CleanupEntities() {
    const bool enhanced = !old_progsdat.value;
    for (int e = 1; e < sv.num_edicts; e++) {
        edict *ent = EDICT_NUM(e);
        if (ent->free) continue;
        // Clears one effect bit that lasts a single frame: effects of 6 become 4.
        ent->v.effects = static_cast<float>(FieldInt(ent->v.effects) & ~2);
        if (enhanced && eval_alpha && ED_ExtVars(ent)->effects3 == 23) {
            float &alpha = ED_FieldAt(ent, eval_alpha)->f;
            // An alpha of 0 means it was never set, so the fade begins at 1. It then loses 0.01
            // per call and the entity is released at about 0.02, roughly a hundred calls later.
            if (alpha == 0) alpha = 1;
            else if (alpha > 0.02f) alpha -= 0.01f;
            else {
                ED_Release(ent);
                // The entity has just been released, so the animation step below must not touch
                // it.
                continue;
            }
        }
        if (eval_autoanimagic) {
            float magic = ED_FieldAt(ent, eval_autoanimagic)->f;
            if (magic != 0) {
                float low = eval_autoanimagic_lowframe ? ED_FieldAt(ent, eval_autoanimagic_lowframe)->f : 0;
                // Counts the frame down to the low frame and then starts over: with 5 and a low
                // frame of 2 it runs 5, 4, 3, 2, 5.
                if (ent->v.frame <= low) ent->v.frame = magic;
                else ent->v.frame -= 1;
            }
        }
    }
}

// --- per-frame sending --------------------------------------------------------------------------

static bool SendClientDatagram(client *c) {
    static uint8_t data[MAX_DATAGRAM];
    sizebuf msg;
    // Clients take at most one network message.
    SetupBuffer(&msg, data, MAX_MSGLEN, false);

    MSG_PutByte(&msg, svc_time);
    MSG_PutFloat(&msg, static_cast<float>(sv.time));
    // The order sets who gives way when space runs short: the player's own status is written
    // first, then entities while they fit, and the broadcast is added only if it fits whole.
    SV_WriteClientStatus(c->ent, &msg);
    SV_WriteVisibleEntities(c->ent, &msg);
    // An overflowed broadcast buffer holds a cut message: it is dropped whole.
    if (!sv.datagram.overflowed && msg.cursize + sv.datagram.cursize < msg.maxsize)
        SZ_Append(&msg, sv.datagram.data, sv.datagram.cursize);

    if (NET_SendUnreliableMessage(c->netconnection, &msg) == -1) {
        // SV_DropClient acts on host_client. The crash flag is set because a goodbye over a failed
        // connection is pointless; the false result tells SV_FlushClients to leave this client
        // alone.
        host_client = c;
        SV_DropClient(true, "its connection failed while sending an update");
        return false;
    }
    return true;
}

static void SendNop(client *c) {
    uint8_t data[4];
    sizebuf msg;
    SetupBuffer(&msg, data, sizeof data, false);
    MSG_PutChar(&msg, svc_nop);
    if (NET_SendUnreliableMessage(c->netconnection, &msg) == -1) {
        host_client = c;
        SV_DropClient(true, "its connection failed while sending a keep-alive");
    }
    // Restarts the wait, so the next keep-alive comes after another 5 seconds and not on the next
    // frame.
    c->last_message = real_time;
}

// Gathers the frame's shared reliable data into each client's own message: first the changed frag
// counts, then the reliable broadcast. The broadcast buffer and its starts are then emptied
// together, so that no start from this frame is taken for a cut in the next.
static void UpdateToReliableMessages() {
    if (sv.reliable_datagram.overflowed) Host_Error("SV_SendClientMessages: reliable broadcast overflowed");
    for (int i = 0; i < maxclients; i++) {
        client *c = &svs.clients[i];
        // Tests the entity rather than active, so a slot whose client has just left is still
        // compared and its frags are sent to the others.
        if (!c->ent) continue;
        if (c->old_frags != c->ent->v.frags) {
            for (int j = 0; j < maxclients; j++) {
                client *to = &svs.clients[j];
                if (!to->active) continue;
                SV_MarkMessageStart(to);
                MSG_PutByte(&to->message, svc_updatefrags);
                MSG_PutByte(&to->message, i);
                MSG_PutShort(&to->message, FieldInt(c->ent->v.frags));
            }
            c->old_frags = c->ent->v.frags;
        }
    }
    for (int j = 0; j < maxclients; j++) {
        client *to = &svs.clients[j];
        if (!to->active) continue;
        SV_AppendMessages(to, &sv.reliable_datagram, sv.reliable_starts, sv.reliable_start_count);
    }
    SZ_Reset(&sv.reliable_datagram);
    sv.reliable_start_count = 0;
}

// Sends one frame to the clients. Shared reliable data is gathered first; then a spawned client
// gets its datagram, and any client allowed reliable data gets at most one piece. Whatever does
// not go now stays queued for a later frame.
void SV_FlushClients() {
    if (!svs.clients) return;
    UpdateToReliableMessages();

    for (int i = 0; i < maxclients; i++) {
        client *c = &svs.clients[i];
        host_client = c;
        if (!c->active) continue;
        SV_MarkMessageStart(c);

        if (c->spawned) {
            if (!SendClientDatagram(c)) continue;
        } else if (!c->sendsignon) {
            // Between sign-on stages the client is loading what the last stage
            // named; a reliable message now (another player's name, a
            // broadcast) would stop it with an error, so what has gathered
            // waits for its next request. It only hears that the server lives.
            if (real_time - c->last_message > 5) SendNop(c);
            continue;
        }

        if (c->message.overflowed) {
            SV_DropClient(true, "its reliable message overflowed");
            c->message.overflowed = false;
            continue;
        }

        if (c->message.cursize || c->dropasap) {
            // A client asked to leave is also kept until its connection can send, so that the
            // reason queued for it and the disconnect can go out reliably.
            if (!NET_CanSendMessage(c->netconnection)) continue;
            if (c->dropasap) {
                SV_DropClient(false, "the server asked it to leave");
                continue;
            }
            int r = SendReliablePiece(c);
            if (r == PIECE_SEND_FAILED) {
                SV_DropClient(true, "its connection failed while sending reliable data");
                continue;
            }
            if (r == PIECE_UNCUTTABLE) {
                SV_DropClient(true, "its reliable data cannot be cut into network messages");
                continue;
            }
            if (r == PIECE_WAITS) continue;
            c->last_message = real_time;
            // Signon data may take several frames. Only when the last piece has gone does the
            // client fall back to waiting, until its next request turns sendsignon on again.
            if (!c->message.cursize) {
                c->sendsignon = false;
                c->msg_start_count = 0;
            }
        }
    }
    host_client = nullptr;
    SV_CleanupEntities();
}

// --- level spawn -----------------------------------------------------------------------------------

// The baseline the server deltas against is exactly what the client reads
// from svc_spawnbaseline: byte-sized model, frame, colormap and skin, and no
// effect bytes (the message has none). Anything set at spawn beyond that
// (the effect bytes, a frame's high byte) then differs from the baseline and
// goes out with the entity's updates.
static void CreateBaselines() {
    for (int e = 0; e < sv.num_edicts; e++) {
        edict *ent = EDICT_NUM(e);
        if (ent->free) continue;
        // Client slots get a baseline even without a model, because players can join long after
        // this data was written.
        if (e > maxclients && !ent->v.modelindex) continue;

        entity_state &b = ent->baseline;
        for (int i = 0; i < 3; i++) {
            b.origin[i] = ent->v.origin[i];
            b.angles[i] = ent->v.angles[i];
        }
        b.frame = FieldInt(ent->v.frame) & 255;
        b.skin = FieldInt(ent->v.skin) & 255;
        b.effects = b.effects2 = b.effects3 = 0;
        if (e > 0 && e <= maxclients) {
            b.colormap = e;
            // A program that never precached the player model still gets
            // player baselines: the model is precached here.
            int index = FindModel("progs/player.mdl");
            b.modelindex = index >= 0 ? index : SV_PrecacheModel("progs/player.mdl");
        } else {
            b.colormap = 0;
            // This branch also takes the world, whose model name was precached in slot 1. A model
            // that was set without a precache ends the level here.
            b.modelindex = SV_ModelIndex(PR_GetString(ent->v.model));
        }
        b.modelindex &= 255;
        b.colormap &= 255;

        // A start per entity lets the signon data be cut between any two baselines; the mark after
        // the loop closes the last one.
        SV_MarkSignonStart();
        MSG_PutByte(&sv.signon, svc_spawnbaseline);
        MSG_PutShort(&sv.signon, e);
        MSG_PutByte(&sv.signon, b.modelindex);
        MSG_PutByte(&sv.signon, b.frame);
        MSG_PutByte(&sv.signon, b.colormap);
        MSG_PutByte(&sv.signon, b.skin);
        for (int i = 0; i < 3; i++) {
            MSG_PutCoord(&sv.signon, b.origin[i]);
            MSG_PutAngle(&sv.signon, b.angles[i]);
        }
    }
    SV_MarkSignonStart();
}

static void SendReconnect() {
    uint8_t data[128];
    sizebuf msg;
    SetupBuffer(&msg, data, sizeof data, false);
    MSG_PutChar(&msg, svc_stufftext);
    MSG_PutString(&msg, "reconnect\n");
    NET_SendToAll(&msg, 5);
    // A server with a local player also runs the command on its own console, provided that the
    // command exists.
    if (!is_dedicated && Cmd_IsCommand("reconnect")) Cmd_RunLine("reconnect\n", 1);
}

// A map name is used in a file path and sent to clients: keep it to plain
// relative names that fit the level record.
static bool MapNameUsable(const char *name) {
    if (!name || !*name) return false;
    // Stricter than the copy into sv.name needs, so a name that passes is never cut there.
    if (strlen(name) >= sizeof sv.name - 1) {
        Con_Write("SpawnServer: map name too long: %s\n", name);
        return false;
    }
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof path, "maps/%s.bsp", name);
    return FS_IsSafePath(path, "map");
}

// Tries the folders in order and takes the first map that loads. path is left holding the name
// that succeeded, which SV_SpawnServer keeps as the world's model name.
static model *FindMap(const char *name, char *path, size_t path_size) {
    static const char *const searches[] = {"maps/%s.bsp", "maps/cs/%s.bsp", "maps/tfc/%s.bsp", "maps/hl/%s.bsp"};
    for (const char *form : searches) {
        snprintf(path, path_size, form, name);
        model *m = Mod_LoadByName(path, false);
        if (m) return m;
    }
    return nullptr;
}

void SV_SpawnServer(const char *mapname) {
    if (!MapNameUsable(mapname)) {
        Con_Write("Couldn't spawn server %s.bsp\n", mapname ? mapname : "");
        return;
    }
    char name[64];
    // The copy keeps the name usable after sv is cleared and the level memory released below, even
    // if the caller's string lay in either.
    Str_Copy(name, mapname, sizeof name);

    // However long the start-up took, a level on the fixed test clock draws
    // the same random numbers.
    if (Host_FixedClock()) COM_SeedRand(1);
    SCR_LoadMapShots(name);
    if (!*hostname.string) Cvar_Set("hostname", "UNNAMED");
    Con_DevWrite("SpawnServer: %s\n", name);
    sv.changelevel_issued = false;
    svs.loadgame = false;   // a level spawns fresh unless the loader marks it again afterwards

    // Has to come before sv is cleared, while sv.active still tells whether a level was running
    // with clients to warn.
    if (sv.active) SendReconnect();

    if (coop.value) Cvar_SetNumber("deathmatch", 0);
    // Rounds to the nearest level and then holds it to 0..3, so 1.6 becomes 2. The result is
    // written back so that the variable shows the skill in effect.
    current_skill = static_cast<int>(skill.value + 0.5f);
    if (current_skill < 0) current_skill = 0;
    if (current_skill > 3) current_skill = 3;
    Cvar_SetNumber("skill", static_cast<float>(current_skill));

    // The old level's pointers in sv lead into the memory released here, so the record is wiped
    // right after it and before anything new is stored.
    Host_ReleaseLevelMemory();
    memset(&sv, 0, sizeof sv);
    Str_Copy(sv.name, name, sizeof sv.name);
    CL_ClearTEnts();

    // The program comes before the entities because its field count decides how large an entity
    // is.
    PR_LoadProgs();
    ED_AllocEdictArray(MAX_EDICTS);
    SetupBuffer(&sv.datagram, sv.datagram_buf, MAX_DATAGRAM, true);
    SetupBuffer(&sv.reliable_datagram, sv.reliable_datagram_buf, MAX_DATAGRAM, true);
    SetupBuffer(&sv.signon, sv.signon_buf, MAX_SIGNON, true);
    // The world and one entity per client slot are reserved from the start, connected or not. The
    // client records outlive a level, so their entity pointers are aimed at the new array.
    sv.num_edicts = maxclients + 1;
    for (int i = 0; i < maxclients; i++) svs.clients[i].ent = EDICT_NUM(i + 1);

    sv.state = ss_loading;
    sv.paused = false;
    sv.time = 1.0;

    char path[MAX_QPATH];
    model *world = FindMap(sv.name, path, sizeof path);
    // From here on a failure leaves no level at all: the old one is already gone, so the server is
    // marked inactive.
    if (!world || world->type != mod_brush) {
        Con_Write("Couldn't spawn server %s.bsp\n", sv.name);
        sv.active = false;
        return;
    }
    if (world->vertex_count == -1) {
        Con_Write("Couldn't spawn server %s\n", path);
        sv.active = false;
        return;
    }
    Str_Copy(sv.modelname, path, sizeof sv.modelname);
    sv.worldmodel = world;

    SV_ResetWorld();

    sv.sound_precache[0] = "";
    sv.model_precache[0] = "";
    sv.model_precache[1] = sv.modelname;
    sv.models[1] = world;
    // Submodel i goes to slot 1 + i, after the empty name and the world. A map with 3 submodels,
    // the world counted as the first, fills slots 2 and 3, and the highest slot used equals the
    // count.
    if (world->submodel_count > MAX_MODELS - 1) Host_Error("SpawnServer: %s has too many submodels", path);
    for (int i = 1; i < world->submodel_count; i++) {
        sv.model_precache[1 + i] = localmodels[i];
        sv.models[1 + i] = Mod_LoadByName(localmodels[i], false);
    }

    edict *ent = EDICT_NUM(0);
    // The world was not set up by the usual entity allocation, so its fields are zeroed by hand, 4
    // bytes for each field the program declares.
    memset(&ent->v, 0, static_cast<size_t>(progs.entity_fields) * 4);
    ent->free = 0;
    ent->v.model = PR_SetEngineString(sv.modelname);
    ent->v.modelindex = 1;
    ent->v.solid = SOLID_BSP;
    ent->v.movetype = MOVETYPE_PUSH;

    if (coop.value) pr_system->coop = coop.value;
    else pr_system->deathmatch = deathmatch.value;
    pr_system->mapname = PR_SetEngineString(sv.name);
    pr_system->server_flags = svs.serverflags;

    // Runs the map's entity text through the program, which precaches models and sounds as it
    // spawns things. The precache slots and globals set above have to be in place by then.
    ED_LoadFromFile(world->entity_text ? world->entity_text : "");
    // Done after loading, so that the world stays unturned whatever angles its entity text gave
    // it.
    for (int i = 0; i < 3; i++) ent->v.angles[i] = 0;

    sv.active = true;
    sv.state = ss_active;

    double saved_frame_time = frame_time;
    // Two steps of a tenth of a second let entities drop and settle, so the baselines made next
    // record resting places and fewer updates are needed later. The real frame time is put back
    // afterwards.
    frame_time = 0.1;
    SV_Physics();
    SV_Physics();
    frame_time = saved_frame_time;

    CreateBaselines();
    if (sv.signon.overflowed) Host_Error("SpawnServer: signon buffer overflowed");
    int uncut = LongestUncut(sv.signon_starts, sv.signon_start_count, sv.signon.cursize);
    if (uncut > MAX_RELIABLE_PIECE)
        Con_Write("SpawnServer: %i bytes of signon data hold no message start; no client can sign on\n", uncut);

    // Clients carried over from the previous level sign on again from the first stage. This comes
    // last because the message lists the precaches, which spawning and the baselines may still
    // extend.
    for (int i = 0; i < maxclients; i++)
        if (svs.clients[i].active) SV_SendLevelInfo(&svs.clients[i]);

    Con_DevWrite("Server spawned.\n");
}

// Saves what players carry to the next level. It has to run while the old program and entities
// still exist. The results go to svs, which SV_SpawnServer does not clear: it gives the flags back
// to the new program.
void SV_CollectSpawnParms() {
    svs.serverflags = pr_system->server_flags;
    for (int i = 0; i < maxclients; i++) {
        client *c = &svs.clients[i];
        if (!c->active) continue;
        // The program's function reads the player from self and leaves its answer in the shared
        // spawn_parm globals, so each client's values are copied out before the next call.
        pr_system->self = EDICT_TO_PROG(c->ent);
        PR_ExecuteProgram(pr_system->change_parms_function);
        memcpy(c->spawn_parms, pr_system->spawn_parm, sizeof c->spawn_parms);
    }
}
