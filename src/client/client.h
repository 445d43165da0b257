// The client: connection state (`cls`), level state (`cl`), client entities,
// dynamic lights, the movement buttons, the server message parser and demos.
// The host calls CL_Init, CL_WriteToServer and CL_ReadFromServer; the renderer
// and sound read the records declared here.
#pragma once

#include "core/common.h"
#include "core/cvar.h"
#include "net/protocol.h"
#include "server/server.h"   // usercmd, MAX_MODELS, MAX_SOUNDS, MAX_LIGHTSTYLES

#include <cstdint>
#include <cstdio>

struct model;
struct mleaf;
struct qsocket;
struct sfx_t;

enum {
    MAX_CL_EDICTS = MAX_PROTOCOL_EDICTS,   // client entities indexed by server number
    MAX_TEMP_ENTITIES = 1024,
    MAX_VISEDICTS = 1024,
    MAX_DLIGHTS = 256,
    MAX_EFRAGS = 640,
    MAX_STYLESTRING = 64,
    CL_MESSAGE_SIZE = 1024,                // the outgoing reliable buffer
    CL_MOVE_SIZE = 128,
    MAX_DEMOS = 8,
    MAX_DEMONAME = 16,                     // 15 characters and the NUL
    CL_LEVELNAME_SIZE = 40,
    CL_PRECACHE_NAME_SIZE = 255,           // 254 characters and the NUL
    MAX_SCREEN_PICS = 256,
    SCREEN_PIC_LABEL_SIZE = 64,
    SCREEN_PIC_PATH_SIZE = 128,            // a picture path, or the text a text picture shows
    CL_TRANSLATION_ROWS = 64,
    MAX_BEAMS = 240,
    MAX_LASTING_EMITTERS = 340,
    CL_TENT_MODEL_NAME_SIZE = CL_PRECACHE_NAME_SIZE,
};

enum conn_state { ca_dedicated = 0, ca_disconnected = 1, ca_connected = 2 };

// The baseline record (entity_state) is the server's, from vm/progs.h.

struct entity;

// A link of an entity into a world leaf for drawing (owned by the renderer).
struct efrag {
    mleaf *leaf;
    efrag *leafnext;
    entity *owner;
    efrag *entnext;
};

// The renderer's blending state of an entity, kept with it so drawing allocates
// nothing: movement and rotation blending, the pose (or second-generation
// frame) blending and the light of the last frame.
struct entity_lerp {
    model *frame_model;        // the model the poses below belong to
    double frame_start;
    int pose_previous, pose_current;
    double move_start;
    float origin_previous[3], origin_current[3];
    double turn_start;
    float angles_previous[3], angles_current[3];
    float light[3];            // the smoothed light colour
};

struct entity {
    bool forcelink;
    entity_state baseline;
    double msgtime;
    float msg_origins[2][3];   // newest first
    float origin[3];
    float msg_angles[2][3];
    float angles[3];
    float previous_origin[3];
    struct model *model;
    int frame;
    float syncbase;
    uint8_t *colormap;         // the shared colour map or a slot's translation table
    int colormap_index;        // 0 shared, n slot n - 1
    int effects;
    int effects2;
    int effects3;
    int skinnum;
    float alpha, scale;
    float glow_size, glow_red, glow_green, glow_blue;
    int light_offset[3];
    double effect_time;        // next time a rate-limited effect may emit
    float trail_strength;
    int footstep_frame;        // the animation frame of the last footstep sound
    // renderer state
    int lerp_reset;            // set when the frame and movement blending must start over
    entity_lerp lerp;
    efrag *efrags;
    int visframe;
    int dlightframe;
    uint32_t dlightbits;
};

struct dlight {
    int key;
    float origin[3];
    float radius;
    double die;
    float decay;
    float minlight;
    float color[3];
};

struct lightstyle {
    int length;
    char map[MAX_STYLESTRING];
};

struct scoreboard {
    char name[32];
    double entertime;
    int frags;
    int colors;                // top * 16 + bottom
    uint8_t translations[CL_TRANSLATION_ROWS * 256];
};

// A picture the server put on the screen (svc_showlmp and its kin).
struct screen_pic {
    bool used;
    char label[SCREEN_PIC_LABEL_SIZE];
    char path[SCREEN_PIC_PATH_SIZE];
    int x, y;                  // aligned position
    int mode;                  // draw mode (svc_showlmp3), 0 otherwise
    int count, step_x, step_y;
};

struct client_static {
    int state;                 // conn_state
    int signon;
    qsocket *netcon;
    sizebuf message;
    uint8_t message_buf[CL_MESSAGE_SIZE];
    char spawnparms[2048];     // "spawn" arguments a saved game set
    char mapstring[2048];      // the last `map` command line, for the client

    // demos
    bool demorecording;
    bool demoplayback;
    bool timedemo;
    FILE *demofile;
    long long demo_remaining;  // bytes left of the demo being played (its own length)
    int forcetrack;
    char demos[MAX_DEMOS][MAX_DEMONAME];
    int demonum;
    int td_lastframe;
    int td_startframe;
    double td_starttime;

    double last_keepalive;
};

struct client_state {
    int stats[MAX_CL_STATS];
    int items;
    float item_gettime[32];
    float viewangles[3];
    float mviewangles[2][3];   // demo samples, newest first
    float mvelocity[2][3];     // server samples, newest first
    float velocity[3];
    float punchangle[3];
    float idealpitch;
    float viewheight;
    bool paused;
    bool onground;
    bool inwater;
    int intermission;
    int completed_time;
    double mtime[2];           // server time stamps, newest first
    double time;
    double oldtime;
    double last_received_message;
    model *model_precache[MAX_MODELS];
    sfx_t *sound_precache[MAX_SOUNDS];
    char model_name[MAX_MODELS][CL_PRECACHE_NAME_SIZE];
    char sound_name[MAX_SOUNDS][CL_PRECACHE_NAME_SIZE];
    char levelname[CL_LEVELNAME_SIZE];
    int viewentity;
    int maxclients;
    int gametype;
    model *worldmodel;
    scoreboard *scores;
    int cdtrack, looptrack;
    int num_entities;
    int num_statics;
    int movemessages;
    usercmd cmd;               // the last move sent
    // damage feedback kept for the view
    int damage_armor, damage_blood;
    float damage_from[3];
    double damage_time;
    float fov;                 // the last svc_changefov value
};

extern client_static cls;
extern client_state cl;

extern entity cl_entities[MAX_CL_EDICTS];
extern entity cl_static_entities[MAX_STATIC_ENTITIES];
extern entity cl_temp_entities[MAX_TEMP_ENTITIES];
extern int cl_num_temp_entities;
extern entity *cl_visedicts[MAX_VISEDICTS];
extern int cl_numvisedicts;
extern dlight cl_dlights[MAX_DLIGHTS];
extern lightstyle cl_lightstyle[MAX_LIGHTSTYLES];
extern efrag cl_efrags[MAX_EFRAGS];
extern efrag *cl_free_efrags;
extern screen_pic cl_screen_pics[MAX_SCREEN_PICS];

extern cvar cl_name, cl_color, cl_upspeed, cl_forwardspeed, cl_backspeed, cl_sidespeed, cl_movespeedkey;
extern cvar cl_yawspeed, cl_pitchspeed, cl_anglespeedkey, cl_shownet, cl_nolerp, cl_grenclassic;
extern cvar lookspring, lookstrafe, sensitivity, in_mlook, m_pitch, m_yaw, m_forward, m_side;
extern cvar mod_predator, mod_extendedparticle, r_autofluor;
extern cvar m_filter, cl_viewangles_down, cl_viewangles_up;

// --- client main (cl_main.cpp) -----------------------------------------------------
void CL_Init();
void CL_ResetState();                  // forgets everything (tests start afresh)
void CL_EstablishConnection(const char *host);
void CL_Disconnect();
void CL_Disconnect_f();
// The bodies of the host's `connect` and `reconnect` commands; the client
// registers `reconnect` when the host command set has not.
void CL_Connect_f();
void CL_Reconnect_f();
void CL_SignonReply();
void CL_ClearState();
// What the host asks of the client and tells it.
int  CL_SignOnStage();
void CL_SetSignOnStage(int stage);
void CL_SetDedicatedState(bool dedicated);   // "dedicated" or "disconnected"
bool CL_IsTimeDemo();
bool CL_IsPaused();
bool CL_DemoLoopRunning();
void CL_StopDemoLoop();
void CL_NextDemo();
void CL_WriteToServer();
void CL_ReadFromServer();
int  CL_GetMessage();
void CL_KeepaliveMessage();
entity *CL_EntityNum(int num);
dlight *CL_GetDlight(int key);
void CL_FadeDlights();
void CL_DecayLights();
entity *CL_AddTempEntity();
float CL_LerpPoint();
void CL_RelinkEntities();
// Appends a string command to the reliable message; a command that does not
// fit is dropped with a message. Answers whether it was appended.
bool CL_PutStringCmd(const char *text);
// Command lines the parser must not run in the middle of a message (they can
// disconnect or free what it reads): queued, then run once it returns.
void CL_QueueCommand(const char *text, int origin);
void CL_RunQueuedCommands();
// Tests watch the client state here: called after each parsed message block
// (before its queued commands run). Null in the game.
extern void (*cl_parsed_hook)();
int  CL_QueuedCommandCount();

// --- parser (cl_parse.cpp) ------------------------------------------------------------
void CL_ParseServerMessage();
void CL_NewTranslation(int slot);
// The screen position of a received picture position under an alignment mode.
void CL_AlignPosition(int mode, int x, int y, int *out_x, int *out_y);
screen_pic *CL_FindScreenPic(const char *label);
// Every field of a temporary-entity message, read in full so the stream stays
// in step; the effects themselves come with the temporary-entity module.
struct temp_entity_msg {
    int type;
    int entity;
    float pos[3], pos2[3], pos3[3];
    int bytes[8];
    int count;
    char model[CL_TENT_MODEL_NAME_SIZE];
};
void CL_ParseTEnt();

// --- temporary entities, beams and lasting emitters (cl_tent.cpp) ---------------------------
// Style bits of a beam.
enum { BEAM_JITTER = 1, BEAM_SHORT_STEPS = 2, BEAM_NO_ROLL = 4 };

// A beam lives 0.2 s after its last message; each frame it is drawn as a chain
// of model segments from start to end.
struct beam {
    int entity;                // the server entity it belongs to
    struct model *model;       // null: a free slot
    double endtime;
    float start[3], end[3];
    int style;
};

// A lasting emitter makes its kind's particles every frame until its life mode ends it.
struct lasting_emitter {
    int kind;
    int life_mode;             // 2 until the time, 3 and 4 fading strength, 5 one frame, others for ever
    float strength;
    double time;               // added time + duration: the end, or the reference of the fade
    float origin[3];
    float second[3];
    bool active;
    int extra;
};

// The sounds the effects start, loaded at client start-up (null when sound is off).
enum tent_sound {
    TS_WIZARD_HIT, TS_KNIGHT_HIT, TS_TINK, TS_RIC1, TS_RIC2, TS_RIC3, TS_EXPLOSION, TS_LIGHTNING_HIT,
    TS_LIGHTNING_START, TS_THUNDER, TS_LANDING, TS_FOOTSTEP, NUM_TENT_SOUNDS
};

extern beam cl_beams[MAX_BEAMS];
extern lasting_emitter cl_emitters[MAX_LASTING_EMITTERS];
extern sfx_t *cl_tent_sounds[NUM_TENT_SOUNDS];
extern cvar r_staticfx, gl_xrayblast;

// Loads the beam models (fatal when missing: they are base data) and the
// effects' sounds, and registers the effect switches.
void CL_InitTEnts();
void CL_ApplyTempEntity(const temp_entity_msg *te);
// Each frame after relinking: the beams into temporary entity slots, then the lasting emitters.
void CL_UpdateTEnts();
void CL_ClearTEnts();                  // empties the beam and emitter lists
// Takes the first free emitter slot ("OVERFLOW: PRJ flood" when there is none).
void CL_AddLastingEmitter(const float *origin, const float *second, int kind, int life_mode, float duration,
                          float strength, int extra);
// A rough direction away from the surfaces around an impact point, not
// normalised; the zero vector in open space and during demo playback.
void CL_ImpactNormal(const float *point, float *dir);

// --- lightning (cl_lightning.cpp) --------------------------------------------------------
// A random broken line of lightning segments from `from` to `to` (walked at
// most CL_LIGHTNING_MAX_LENGTH units).
constexpr float CL_LIGHTNING_MAX_LENGTH = 65536;
void CL_LightningCrackle(const float *from, const float *to);

// --- movement buttons and the move command (cl_input.cpp) -------------------------------
struct kbutton {
    int down[2];               // keys holding it (0 none, -1 typed at the console)
    int state;                 // 1 down, 2 pressed since the last read, 4 released
};
extern kbutton in_mlook_button, in_klook, in_left, in_right, in_forward, in_back, in_lookup, in_lookdown;
extern kbutton in_moveleft, in_moveright, in_strafe, in_speed, in_use, in_jump, in_attack, in_up, in_down;
extern int in_impulse;
void CL_InitInput();
float CL_KeyState(kbutton *key);
void CL_AdjustAngles();
void CL_BaseMove(usercmd *cmd);
void CL_SendMove(const usercmd *cmd);

// --- demos (cl_demo.cpp) ----------------------------------------------------------------
void CL_InitDemos();
void CL_WriteDemoMessage();
int  CL_ReadDemoMessage();
void CL_StopPlayback();
// Plays a demo from an open stream holding `length` bytes of it (from the
// header line on); the stream is the demo's own and is closed at the end.
void CL_BeginPlayback(FILE *f, long long length);
inline void CL_EndPlayback() { CL_StopPlayback(); }
void CL_PlayNextDemo();
void CL_Record_f();
void CL_Stop_f();
void CL_StopRecording();   // stop without the command's origin check
void CL_PlayDemo_f();
void CL_TimeDemo_f();
void CL_Startdemos_f();
void CL_Demos_f();
void CL_Stopdemo_f();

// --- what the client asks of sound and music (sound/sound.h, sound/cd_audio.h) -------------
void S_StopEverySound(bool clear);
sfx_t *S_PreloadSound(const char *name);
void S_StartSound(int entnum, int channel, sfx_t *sfx, const float *origin, float volume, float attenuation);
void S_StopChannel(int entnum, int entchannel);
// `attenuation` is the received byte already divided by 64.
void S_AddStaticSound(sfx_t *sfx, const float *origin, float vol, float attenuation);
void S_KeepSoundCached(const char *name);
void CDAudio_Play(int track, bool looping);

// --- calls into the renderer, the screen and the view ------------------------------------
void R_NewMapSetup();
void R_TranslateSkin(int player);
void R_AddEfrags(entity *e);
void R_RemoveEfrags(entity *e);
void R_AddCorona(const float *origin, float size, int mode, float alpha);
void SCR_ShowLoadingPlaque();
void V_StopPitchDrift();
void V_ParseDamage(int armor, int blood, const float *from);
