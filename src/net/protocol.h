// The game protocol between servers and clients: message numbers, the bit
// masks of entity and player-state updates, temporary-entity numbers and the
// sign-on stages. Both the server's writers and the client's parser use these.
#pragma once

enum { PROTOCOL_VERSION = 15 };

// --- entity update mask (first byte has U_SIGNAL set) ------------------------------
enum : unsigned {
    U_MOREBITS = 1u << 0,    // a second mask byte follows
    U_ORIGIN1 = 1u << 1,
    U_ORIGIN2 = 1u << 2,
    U_ORIGIN3 = 1u << 3,
    U_ANGLE2 = 1u << 4,
    U_NOLERP = 1u << 5,      // do not interpolate this update
    U_FRAME = 1u << 6,
    U_SIGNAL = 1u << 7,      // marks the byte as an entity update
    U_ANGLE1 = 1u << 8,
    U_ANGLE3 = 1u << 9,
    U_MODEL = 1u << 10,
    U_COLORMAP = 1u << 11,
    U_SKIN = 1u << 12,
    U_EFFECTS = 1u << 13,
    U_LONGENTITY = 1u << 14,
    U_EXTEND1 = 1u << 15,    // a third mask byte follows
    U_SCALE = 1u << 16,
    U_ALPHA = 1u << 17,
    U_GLOW_SIZE = 1u << 18,
    U_GLOW_RED = 1u << 19,
    U_GLOW_GREEN = 1u << 20,
    U_GLOW_BLUE = 1u << 21,
    U_FRAME2 = 1u << 22,     // high byte of the frame
    U_EXTEND2 = 1u << 23,    // a fourth mask byte follows
    U_EFFECTS2 = 1u << 24,
    U_EFFECTS3 = 1u << 25,
};

// --- player-state record (svc_clientdata) ------------------------------------------
enum : unsigned {
    SU_VIEWHEIGHT = 1u << 0,
    SU_IDEALPITCH = 1u << 1,
    SU_PUNCH1 = 1u << 2,
    SU_PUNCH2 = 1u << 3,
    SU_PUNCH3 = 1u << 4,
    SU_VELOCITY1 = 1u << 5,
    SU_VELOCITY2 = 1u << 6,
    SU_VELOCITY3 = 1u << 7,
    SU_ITEMS = 1u << 9,      // always set: the items word follows
    SU_ONGROUND = 1u << 10,
    SU_INWATER = 1u << 11,
    SU_WEAPONFRAME = 1u << 12,
    SU_ARMOR = 1u << 13,
    SU_WEAPON = 1u << 14,
};

enum { DEFAULT_VIEWHEIGHT = 22 };

// --- sound packet field mask --------------------------------------------------------
enum { SND_VOLUME = 1, SND_ATTENUATION = 2, DEFAULT_SOUND_PACKET_VOLUME = 255 };
#define DEFAULT_SOUND_PACKET_ATTENUATION 1.0f

// The largest server time, in seconds, a message or a saved game may carry:
// about thirty years, far past any level's run. A larger or non-finite time is
// damage, and would overflow the whole numbers the client makes of its clock.
inline constexpr double MAX_SERVER_TIME = 1e9;

// --- server to client ---------------------------------------------------------------
enum {
    svc_bad = 0,
    svc_nop = 1,
    svc_disconnect = 2,
    svc_updatestat = 3,
    svc_version = 4,
    svc_setview = 5,
    svc_sound = 6,
    svc_time = 7,
    svc_print = 8,
    svc_stufftext = 9,
    svc_setangle = 10,
    svc_serverinfo = 11,
    svc_lightstyle = 12,
    svc_updatename = 13,
    svc_updatefrags = 14,
    svc_clientdata = 15,
    svc_stopsound = 16,
    svc_updatecolors = 17,
    svc_particle = 18,
    svc_damage = 19,
    svc_spawnstatic = 20,
    svc_spawnbinary = 21,    // obsolete, never valid
    svc_spawnbaseline = 22,
    svc_temp_entity = 23,
    svc_setpause = 24,
    svc_signonnum = 25,
    svc_centerprint = 26,
    svc_killedmonster = 27,
    svc_foundsecret = 28,
    svc_spawnstaticsound = 29,
    svc_intermission = 30,
    svc_finale = 31,
    svc_cdtrack = 32,
    svc_sellscreen = 33,
    svc_cutscene = 34,
    svc_showlmp = 35,
    svc_hidelmp = 36,
    svc_skybox = 37,
    svc_changefov = 38,
    svc_rexec = 39,
    svc_showlmp2 = 41,
    svc_showlmp3 = 42,
    svc_movelmp = 43,
    svc_updatelmp = 44,
    svc_spawnstatic2 = 45,
};

// --- client to server ---------------------------------------------------------------
enum {
    clc_bad = 0,
    clc_nop = 1,
    clc_disconnect = 2,
    clc_move = 3,
    clc_stringcmd = 4,
};

// --- temporary entities -------------------------------------------------------------
enum {
    TE_SPIKE = 0,
    TE_SUPERSPIKE = 1,
    TE_GUNSHOT = 2,
    TE_EXPLOSION = 3,
    TE_TAREXPLOSION = 4,
    TE_LIGHTNING1 = 5,
    TE_LIGHTNING2 = 6,
    TE_WIZSPIKE = 7,
    TE_KNIGHTSPIKE = 8,
    TE_LIGHTNING3 = 9,
    TE_LAVASPLASH = 10,
    TE_TELEPORT = 11,
    TE_EXPLOSION2 = 12,
    TE_BEAM = 13,
    TE_SNOW = 14,
    TE_RAIN = 15,
    TE_WIZHIT = 16,
    TE_CURVE = 17,
    TE_CUSTOMPARTICLES = 18,
    TE_EXPLOSIONSMALL1 = 19,
    TE_EXPLOSIONSMALL2 = 20,
    TE_EXPLOSIONSHORT = 21,
    TE_EXPLOSIONSMALL3 = 22,
    TE_FIRSTINVALID = 23,    // 23..45 are invalid
    TE_FLAMEJET = 46,
    TE_STARBEAM = 47,
    TE_MODELBEAM = 48,
    TE_STATICFX = 49,
    TE_IMPLOSION = 50,
    TE_STEAM = 51,
    TE_COLOREDCLOUD = 52,
    TE_LAST = 52,
};
enum { TE_STATICFX_VERSION = 1 };

// --- sign-on stages ------------------------------------------------------------------
enum {
    SIGNON_NONE = 0,
    SIGNON_SERVERINFO = 1,   // after svc_serverinfo: the client sends "prespawn"
    SIGNON_PRESPAWN = 2,     // the client sends name, color and spawn
    SIGNON_SPAWNED = 3,      // the client sends "begin"
    SIGNON_PLAYING = 4,      // the first entity update arrived
    SIGNON_STAGES = 4,
};

// --- limits the protocol carries -------------------------------------------------------
enum {
    MAX_CL_STATS = 32,
    MAX_STATIC_ENTITIES = 8192,
    MAX_PROTOCOL_EDICTS = 4096,
    MAX_SOUND_CHANNEL = 7,
};

// Statistics slots.
enum {
    STAT_HEALTH = 0,
    STAT_WEAPON = 2,
    STAT_AMMO = 3,
    STAT_ARMOR = 4,
    STAT_WEAPONFRAME = 5,
    STAT_SHELLS = 6,
    STAT_NAILS = 7,
    STAT_ROCKETS = 8,
    STAT_CELLS = 9,
    STAT_ACTIVEWEAPON = 10,
    STAT_TOTALSECRETS = 11,
    STAT_TOTALMONSTERS = 12,
    STAT_SECRETS = 13,
    STAT_MONSTERS = 14,
};
