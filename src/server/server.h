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
};

enum server_state_t { ss_loading = 0, ss_active = 1 };

struct model;
struct qsocket;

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
};

struct server {
    bool active;
    int state;             // server_state_t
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
extern int current_skill;  // 0..3, fixed at level spawn

// svc_ numbers the entity loader writes into the signon buffer.
enum { svc_spawnstatic = 20, svc_spawnstatic2 = 45 };

// Collision (world.cpp): removes the entity from its area list if it is in one.
void SV_Unlink(edict *e);
// Server main: the precache index of a model name; 0 for an empty name.
int SV_ModelIndex(const char *name);
