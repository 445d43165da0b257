// The server's records: the level (`sv`, cleared at each spawn), what survives
// levels (`svs`) and the client slots. The VM, collision, physics and the
// server main all work on these; the server main owns their life cycle.
#pragma once

#include "core/common.h"
#include "vm/progs.h"

enum {
    MAX_MODELS = 256,
    MAX_SOUNDS = 256,
    MAX_LIGHTSTYLES = 64,
    MAX_DATAGRAM = 16384,
    MAX_SIGNON = 32768,
    MAX_CLIENT_MESSAGE = 64000,
    NUM_SPAWN_PARMS = 16,
    // The most of a reliable message sent in one piece: what an empty
    // connection of every kind takes (the loopback keeps a small header with
    // each message in its 8192 bytes).
    MAX_RELIABLE_PIECE = 8192 - 16,
};

enum server_state { ss_loading = 0, ss_active = 1 };

struct model;
struct qsocket;

enum { NUM_PING_TIMES = 16, MAX_MESSAGE_STARTS = 32, MAX_STRINGCMDS_PER_FRAME = 32 };

// Command strings a client may send: every command draws on a budget that
// refills at `sv_cmdrate` per second and holds two seconds' worth; the
// commands whose effects reach every other player (chat, names, colours,
// pause, the spawn step that greets everyone) also draw on a tighter one,
// `sv_chatrate`. A command over budget is dropped; the client stays.
constexpr double BUDGET_SECONDS = 2;
// Text that other players' actions send to a client (chat, broadcast prints)
// is dropped for a receiver with less room than this left in its reliable
// message, so that it never overflows the receiver.
enum { TEXT_RESERVE = 8192 };
// The longest time a move's stamp may lie behind the server's clock (and the
// least it may lie ahead) for its ping to count; others are not real stamps.
constexpr double MAX_PING_SECONDS = 60, MIN_PING_SECONDS = -1;
// The least time between two console notices about one client's flooding.
constexpr double FLOOD_NOTICE_SECONDS = 5;

struct usercmd {
    float viewangles[3];
    float forwardmove, sidemove, upmove;
};

struct client {
    bool active;           // connected
    bool spawned;          // in the game
    bool sendsignon;       // sending sign-on data
    bool dropasap;
    double last_message;   // real time of the last message sent
    qsocket *netconnection;
    sizebuf message;       // reliable data, may overflow without failing
    uint8_t message_buf[MAX_CLIENT_MESSAGE];
    edict *ent;            // the client's entity (number slot + 1)
    char name[32];
    int colors;
    float old_frags;
    float spawn_parms[NUM_SPAWN_PARMS];
    usercmd cmd;           // the latest move command
    float ping_times[NUM_PING_TIMES];
    int num_pings;
    // Offsets in `message` where whole messages start, so that reliable data
    // longer than one network message goes out in pieces cut between messages.
    int msg_starts[MAX_MESSAGE_STARTS];
    int msg_start_count;
    int stringcmds_this_frame;
    // Command budgets (see BUDGET_SECONDS) and when they were last refilled.
    double cmd_tokens, chat_tokens;
    double tokens_time;
    // Real times from which the next console notice about this client's
    // flooding, or about text dropped because it was full, may be printed.
    double flood_notice_due, text_notice_due;
    double signon_time;          // real time its current sign-on began
};

struct server {
    bool active;
    int state;             // server_state
    bool paused;
    char name[64];         // level name
    char modelname[64];    // "maps/%s.bsp"
    model *worldmodel;
    const char *model_precache[MAX_MODELS];
    model *models[MAX_MODELS];
    const char *sound_precache[MAX_SOUNDS];
    const char *lightstyles[MAX_LIGHTSTYLES];
    // The entity array: max_edicts records of pr_edict_size bytes each.
    edict *edicts;
    int num_edicts;
    int max_edicts;
    double time;
    sizebuf datagram;
    uint8_t datagram_buf[MAX_DATAGRAM];
    sizebuf reliable_datagram;
    uint8_t reliable_datagram_buf[MAX_DATAGRAM];
    sizebuf signon;
    uint8_t signon_buf[MAX_SIGNON];
    int signon_starts[MAX_MESSAGE_STARTS];          // message starts in the signon buffer
    int signon_start_count;
    int reliable_starts[MAX_MESSAGE_STARTS];        // message starts in the reliable broadcast
    int reliable_start_count;
    int lastcheck;         // the client-finding built-in's last choice
    double lastchecktime;
    bool changelevel_issued;
};

// maxclients itself is the host's (core/host.h).
struct server_static {
    client *clients;
    float serverflags;     // persistent flags, copied to the program's server_flags
    bool loadgame;         // a saved game is being loaded
};

extern server sv;
extern server_static svs;
extern edict *sv_player;   // the entity of the client whose message is being read
extern client *host_client;  // the client whose message or command is being handled
extern int current_skill;  // 0..3, fixed at level spawn

// Message numbers and bit masks of the game protocol (svc_spawnstatic,
// svc_sound, ...).
#include "net/protocol.h"

// Collision (world.cpp, declared with the rest in server/world.h): removes the
// entity from its area list if it is in one.
void SV_Unlink(edict *e);

// --- physics (sv_phys.cpp) --------------------------------------------------------
struct trace;
extern cvar sv_gravity, sv_maxvelocity, sv_stepsize, sv_nostep, sv_friction, sv_stopspeed, edgefriction;
extern cvar extra_fx;   // registered once, here; the renderer reads the same record
void SV_RegisterPhysicsVariables();   // called by the server's start-up
void SV_Physics();
bool SV_RunEntityThink(edict *e);     // false when e was freed
trace SV_PushEntity(edict *e, const float *move);
int  SV_FlyMove(edict *e, float time, trace *step_trace);
int  SV_SlideVelocity(const float *in, const float *normal, float *out, float overbounce);
bool SV_UpdateWaterLevel(edict *e);   // true when the water level is above 1
void SV_ApplyGravity(edict *e);
void SV_ClampVelocity(edict *e);
void SV_FreeStuckEntity(edict *e);
void SV_WalkSlideMove(edict *e);
void SV_Impact(edict *e1, edict *e2);

// --- monster movement (sv_move.cpp) ---------------------------------------------------
float SV_AngleMod(float angle);       // reduction to 0..360 in 65536 steps
void SV_ChangeYaw(edict *e);          // the turning built-in's rule: yaw toward ideal_yaw
bool SV_CheckBottom(edict *e);
bool SV_MonsterStep(edict *e, const float *move, bool relink);
bool SV_StepDirection(edict *e, float yaw, float dist);
void SV_NewChaseDir(edict *e, edict *goal, float dist);
bool SV_WithinReach(edict *e, edict *goal, float dist);
void SV_MoveToGoal(float dist);       // on self; stores 0 in the return word when not on ground

// --- sounds (sv_sound.cpp) ----------------------------------------------------------------
int  SV_SoundIndex(const char *sample);   // 1..255 in the sound precache list, 0 when absent
void SV_StartSound(edict *entity, int channel, const char *sample, int volume, float attenuation);
// Server main: the precache index of a model name; 0 for an empty name.
int SV_ModelIndex(const char *name);

// --- server main (sv_main.cpp) ---------------------------------------------------------
extern cvar sv_maxspeed, sv_accelerate, sv_idealpitchscale, sv_aim, sv_dismin;
extern cvar sv_skyvalue, sv_skydim, sv_skyspeedscale, sv_skyflattern;
extern cvar r_autobubbles;   // a map setting the server registers; alias drawing reads it
// The automatic sky, liquid and grass effects, registered here and read by the renderer.
extern cvar r_autolava, r_autotele, r_autosnow, r_autorain, r_autofogwater, r_autobubbleglobal, r_autolightday,
    r_autozing, r_autograss, r_grassdensity, r_grasspeed;
extern char localmodels[MAX_MODELS][8];   // "*0" .. "*255"

void SV_Init();
void SV_SpawnServer(const char *mapname);
// The server's part of the host's frame and of its shutdown of a level.
bool SV_IsPaused();
void SV_ClearDatagram();
void Host_CheckForNewClients();
void SV_RunClients();
void SV_SendClientMessages();
int  SV_ActiveClientCount();
void SV_MarkInactive();
void SV_FlushClientMessages(double seconds);    // send or drain unsent reliable data
int  SV_SendDisconnectToAll(double seconds);    // answers how many sends failed
void SV_RemoveAllClients(bool crash);
void SV_ClearState();
inline void SpawnServer(const char *mapname) { SV_SpawnServer(mapname); }
void SV_AcceptClient(int slot);
void SV_SendLevelInfo(client *c);
// Stores a model in the precache list (loading it) while the level loads and
// answers its index; Host_Error when the list is full.
int  SV_PrecacheModel(const char *name);
int  SV_PrecacheSound(const char *name);
void SV_QueueParticles(const float *origin, const float *dir, int color, int count);
void SV_ResetBroadcast();
void SV_FlushClients();
void SV_CollectSpawnParms();
// The union of the visible-leaf rows around a point; valid until the next call.
uint8_t *SV_VisibleSet(const float *point);
void SV_WriteClientStatus(edict *ent, sizebuf *msg);
void SV_WriteVisibleEntities(edict *clent, sizebuf *msg);
void SV_CleanupEntities();
void SV_RemoveClient(bool crash);
// Removes the current client like SV_RemoveClient and says on the server
// console who went and why (printf-style reason).
void SV_DropClient(bool crash, const char *fmt, ...) KR_PRINTF(2, 3);
// Notes that `c->message` ends at a whole message now (see client::msg_starts).
void SV_MarkMessageStart(client *c);
void SV_MarkSignonStart();
void SV_MarkBroadcastStart();   // in the reliable broadcast buffer
// True when `length` more bytes fit the reliable broadcast buffer; then
// marks a message start there for the caller's message.
bool SV_BroadcastRoom(int length);
void SV_ClearClientMessage(client *c);
// Appends a block of whole messages with its own message starts (offsets in
// `from`); marks the client's message overflowed when it does not fit.
void SV_AppendMessages(client *c, const sizebuf *from, const int *starts, int count);

// Text to clients, printf-style (1024-byte buffer), into the reliable message.
void SV_ClientPrintf(const char *fmt, ...) KR_PRINTF(1, 2);       // the current client
void SV_BroadcastPrintf(const char *fmt, ...) KR_PRINTF(1, 2);    // every active, spawned client
// Text for a client that someone else's action sends (chat, a broadcast
// print): false, and nothing written, when the client's reliable message
// has too little room left for it (see TEXT_RESERVE).
bool SV_OfferText(client *c, const char *text);
// True when a notice whose next time is `*due` may be printed now; then the
// next one waits FLOOD_NOTICE_SECONDS.
bool SV_NoticeDue(double *due);
void Host_ClientCommands(const char *fmt, ...) KR_PRINTF(1, 2);   // svc_stufftext to the current client
void Host_ClientRexec(const char *fmt, ...) KR_PRINTF(1, 2);      // svc_rexec to the current client

// --- client messages (sv_user.cpp) -----------------------------------------------------
extern cvar impaim;
void SV_ProcessClients();
bool SV_ReadClientMessage();
void SV_ReadClientMove(usercmd *move);
void SV_ApplyClientMove();
void SV_ComputeIdealPitch();
// True when a client may run this command text (the whole first word is one
// of the allowed commands, ignoring case).
bool SV_ClientCommandAllowed(const char *text);
// Runs one command string the current client sent: its control characters
// replaced, counted against the client's budgets, then run when allowed.
void SV_ClientCommand(const char *text);
// Replaces the bytes below 32 and 127 in text from a client with blanks
// (a final line end is removed), so nothing it sends can move the server's
// terminal or start a line of its own.
void SV_CleanClientText(char *text);
// Drops every client that has spent longer than `sv_signontimeout` on its
// sign-on (the local client excepted): a connection that never finishes
// cannot hold a slot.
void SV_CheckSignonTimeouts();
extern cvar sv_signontimeout, sv_cmdrate, sv_chatrate;

// --- sign-on commands (sv_signon.cpp) ---------------------------------------------------
void SV_InitSignonCommands();
