// Client main: connecting and the sign-on replies, reading the server's
// messages each frame, interpolating entities between the last two server
// time stamps with their light and trail effects, dynamic lights, sending
// the move and queued commands, and the client's variables and commands.
#include "client/client.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "host/host.h"
#include "models/model.h"
#include "net/net.h"
#include "render/r_fx.h"
#include "render/screen.h"
#include "server/server.h"
#include "ui/keys.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Owns the client's global state and drives its part of each frame. CL_ReadFromServer pulls
// messages through CL_GetMessage, from the network or a demo, hands them to the parser, runs the
// commands they queued, and then CL_RelinkEntities turns the received positions into the list of
// entities to draw. CL_WriteToServer closes the loop by sending the move and whatever has gathered
// in cls.message, including the sign-on replies. cls lasts across levels, while cl and most of the
// entity, light and effect tables are wiped by CL_ClearState. CL_Init has to run first, since it
// gives cls.message its buffer.
client_static cls;
client_state cl;

// Indexed by the server's entity number; only the first cl.num_entities slots are in use, and
// CL_EntityNum extends that range.
entity cl_entities[MAX_CL_EDICTS];
entity cl_static_entities[MAX_STATIC_ENTITIES];
entity cl_temp_entities[MAX_TEMP_ENTITIES];
int cl_num_temp_entities;
// Pointers to the entities to draw this frame. CL_RelinkEntities empties and refills the list, and
// CL_AddTempEntity appends to it afterwards.
entity *cl_visedicts[MAX_VISEDICTS];
int cl_numvisedicts;
dlight cl_dlights[MAX_DLIGHTS];
lightstyle cl_lightstyle[MAX_LIGHTSTYLES];
efrag cl_efrags[MAX_EFRAGS];
// Head of the chain of unused cl_efrags entries, linked through leafnext.
efrag *cl_free_efrags;
screen_pic cl_screen_pics[MAX_SCREEN_PICS];
// Optional callback, run after each parsed message and before the commands that message queued;
// null when unused.
void (*cl_parsed_hook)();

cvar cl_name = CVAR_INIT(_cl_name, "player", 1, 0);
cvar cl_color = CVAR_INIT(_cl_color, "0", 1, 0);
cvar cl_upspeed = CVAR_INIT(cl_upspeed, "200", 1, 0);
cvar cl_forwardspeed = CVAR_INIT(cl_forwardspeed, "200", 1, 0);
cvar cl_backspeed = CVAR_INIT(cl_backspeed, "200", 1, 0);
cvar cl_sidespeed = CVAR_INIT(cl_sidespeed, "350", 1, 0);
cvar cl_movespeedkey = CVAR_INIT(cl_movespeedkey, "2.0", 0, 0);
cvar cl_yawspeed = CVAR_INIT(cl_yawspeed, "140", 0, 0);
cvar cl_pitchspeed = CVAR_INIT(cl_pitchspeed, "150", 0, 0);
cvar cl_anglespeedkey = CVAR_INIT(cl_anglespeedkey, "1.5", 0, 0);
cvar cl_shownet = CVAR_INIT(cl_shownet, "0", 0, 0);
// Any nonzero value makes CL_LerpPoint return 1, so entities jump to each newly received position.
cvar cl_nolerp = CVAR_INIT(cl_nolerp, "0", 0, 0);
cvar cl_grenclassic = CVAR_INIT(cl_grenclassic, "0", 1, 0);
cvar lookspring = CVAR_INIT(lookspring, "0", 1, 0);
cvar lookstrafe = CVAR_INIT(lookstrafe, "0", 1, 0);
cvar sensitivity = CVAR_INIT(sensitivity, "3", 1, 0);
cvar in_mlook = CVAR_INIT(in_mlook, "1", 1, 0);
cvar m_pitch = CVAR_INIT(m_pitch, "0.022", 1, 0);
cvar m_yaw = CVAR_INIT(m_yaw, "0.022", 1, 0);
cvar m_forward = CVAR_INIT(m_forward, "1", 1, 0);
cvar m_side = CVAR_INIT(m_side, "0.8", 1, 0);
static cvar autofovmax = CVAR_INIT(autofovmax, "50", 1, 0);
cvar mod_predator = CVAR_INIT(mod_predator, "0", 0, 0);
static cvar mod_lsig = CVAR_INIT(mod_lsig, "0", 0, 0);
static cvar mod_focus = CVAR_INIT(mod_focus, "0", 0, 0);
cvar mod_extendedparticle = CVAR_INIT(mod_extendedparticle, "1", 1, 0);
static cvar mod_showlight = CVAR_INIT(mod_showlight, "0", 0, 0);
static cvar mod_cityofangels = CVAR_INIT(mod_cityofangels, "0", 0, 0);
cvar r_autofluor = CVAR_INIT(r_autofluor, "2", 0, 0);
static cvar mod_progs = CVAR_INIT(mod_progs, "game.dat", 0, 0);
static cvar gamedir_var = CVAR_INIT(gamedir, "kx1", 0, 0);

// --- queued command lines ----------------------------------------------------------------

namespace {
// The text is copied into the entry, so a caller's buffer need not outlive the call; the origin is
// handed to Cmd_RunLine with it.
struct queued_command {
    std::string text;
    int origin;
};
std::vector<queued_command> cl_queued;
constexpr size_t MAX_QUEUED_COMMANDS = 256;
} // namespace

// A line arriving when 256 are already waiting is dropped with a console message, which bounds
// what a stream of messages can pile up.
void CL_QueueCommand(const char *text, int origin) {
    if (cl_queued.size() >= MAX_QUEUED_COMMANDS) {
        Con_Write("CL_QueueCommand: too many commands queued, dropped \"%s\"\n", text);
        return;
    }
    cl_queued.push_back({text, origin});
}

int CL_QueuedCommandCount() { return static_cast<int>(cl_queued.size()); }

void CL_RunQueuedCommands() {
    // Taken out first: a command may disconnect, start a level or queue more.
    std::vector<queued_command> run;
    // The swap also leaves cl_queued empty, so commands queued while these run wait for the next
    // call and can't make this loop endless.
    run.swap(cl_queued);
    for (const queued_command &q : run) Cmd_RunLine(q.text.c_str(), q.origin);
}

// --- the outgoing message -------------------------------------------------------------------

bool CL_PutStringCmd(const char *text) {
    // The two extra bytes are the command byte and the string's closing zero: "prespawn" needs 8 +
    // 2 = 10. Checking the whole size first means a command is never half written. Before CL_Init
    // the buffer's maxsize is 0, so every command is refused.
    size_t need = strlen(text) + 2;
    if (static_cast<size_t>(cls.message.cursize) + need > static_cast<size_t>(cls.message.maxsize)) {
        Con_Write("The message to the server is full: \"%s\" dropped\n", text);
        return false;
    }
    MSG_PutByte(&cls.message, clc_stringcmd);
    MSG_PutString(&cls.message, text);
    return true;
}

// --- host hooks ------------------------------------------------------------------------------

bool CL_IsConnected() { return cls.state == ca_connected; }
int CL_SignOnStage() { return cls.signon; }
void CL_SetSignOnStage(int stage) { cls.signon = stage; }
void CL_SetDedicatedState(bool dedicated) {
    cls.state = dedicated ? ca_dedicated : ca_disconnected;
}
bool CL_IsTimeDemo() { return cls.timedemo; }
bool CL_IsPlayingDemo() { return cls.demoplayback; }
// A demonum of -1 means the loop is off; any other value is the slot to play next.
bool CL_DemoLoopRunning() { return cls.demonum != -1; }
void CL_StopDemoLoop() { cls.demonum = -1; }
void CL_NextDemo() { CL_PlayNextDemo(); }
bool CL_IsPaused() { return cl.paused; }
// Callers get null unless there is both a connection and a buffer behind the message.
sizebuf *CL_ReliableMessage() { return cls.state == ca_connected && cls.message.data ? &cls.message : nullptr; }
void CL_DecayLights() { CL_FadeDlights(); }

// --- connecting and disconnecting ------------------------------------------------------------

void CL_EstablishConnection(const char *host) {
    // A dedicated host never connects, and a playing demo has to be stopped by the caller first,
    // as CL_Connect_f does.
    if (cls.state == ca_dedicated) return;
    if (cls.demoplayback) return;
    CL_Disconnect();

    cls.netcon = NET_Connect(host);
    // The lines below rely on Host_Error not returning; they would otherwise mark a null
    // connection as live.
    if (!cls.netcon) Host_Error("CL_Connect: connect failed\n");
    Con_DevWrite("CL_EstablishConnection: connected to %s\n", host);

    cls.demonum = -1;
    cls.state = ca_connected;
    cls.signon = 0;
    // Drops anything left from an earlier session so that the new server doesn't receive it.
    if (cls.message.data) SZ_Reset(&cls.message);
}

// Ends whichever session is active and may be called when there is none. Playback is tested first
// because a playing demo also has the state ca_connected but has no connection to say goodbye on.
void CL_Disconnect() {
    S_StopEverySound(true);

    if (cls.demoplayback) {
        CL_StopPlayback();
    } else if (cls.state == ca_connected) {
        // Done while the session is still open, so the file gets its closing disconnect record.
        if (cls.demorecording) CL_StopRecording();

        Con_DevWrite("Sending clc_disconnect\n");
        if (cls.message.data) {
            // Pending commands are thrown away, so the goodbye holds the disconnect byte alone.
            // The second reset keeps that byte out of the next session.
            SZ_Reset(&cls.message);
            MSG_PutByte(&cls.message, clc_disconnect);
            NET_SendUnreliableMessage(cls.netcon, &cls.message);
            SZ_Reset(&cls.message);
        }
        NET_Close(cls.netcon);
        cls.netcon = nullptr;
        // The state changes before the local server is shut down, so a CL_Disconnect reached from
        // there would skip this branch.
        cls.state = ca_disconnected;
        if (SV_IsActive()) Host_ShutdownServer(false);
    }

    cls.demoplayback = cls.timedemo = false;
    cls.signon = 0;
    // Commands queued by the old server must not run in the next session.
    cl_queued.clear();
}

void CL_StartLocalSound(int entnum, int channel, int sound, const float *origin, float volume, float attenuation) {
    // The index is checked here because it is used directly on the precache table.
    if (sound < 0 || sound >= MAX_SOUNDS) return;
    S_StartSound(entnum, channel, cl.sound_precache[sound], origin, volume, attenuation);
}

void CL_Disconnect_f() {
    CL_Disconnect();
    // CL_Disconnect shuts the local server down only from a live connection; this covers a server
    // still running without one, for example behind a demo.
    if (SV_IsActive()) Host_ShutdownServer(false);
}

// The server's name as typed: the tokenizer splits "host:port" at the colon,
// so the address is taken from the rest of the line (one word, or one quoted
// argument) rather than from the first argument alone.
static bool CL_ConnectAddress(char *out, size_t size) {
    const char *rest = Cmd_ArgsRest();
    if (Cmd_ArgCount() < 2 || !rest) return false;
    // A quoted address must be the only argument. Its text comes from the tokenizer, already
    // without the quotes.
    if (*rest == '"') {
        if (Cmd_ArgCount() != 2) return false;
        Str_Copy(out, Cmd_Arg(1), size);
        return true;
    }
    size_t n = 0;
    while (rest[n] && static_cast<unsigned char>(rest[n]) > ' ') n++;
    // Trailing blanks are accepted, but a second word refuses the whole line.
    for (size_t i = n; rest[i]; i++)
        if (static_cast<unsigned char>(rest[i]) > ' ') return false;   // more than one word
    // An unquoted address that doesn't fit with its closing zero is refused rather than cut, since
    // a cut address could name another host.
    if (n == 0 || n >= size) return false;
    memcpy(out, rest, n);
    out[n] = 0;
    return true;
}

void CL_Connect_f() {
    char address[NET_NAMELEN];
    if (!CL_ConnectAddress(address, sizeof address)) {
        Con_Write("connect <server> : connect to a multiplayer game\n");
        return;
    }
    cls.demonum = -1;
    // CL_EstablishConnection returns at once while a demo plays, so the demo has to be ended here
    // first.
    if (cls.demoplayback) {
        CL_StopPlayback();
        CL_Disconnect();
    }
    CL_EstablishConnection(address);
    SCR_ShowLoadingPlaque();
    cls.signon = 0;
}

// Keeps the connection and only rewinds the sign-on to stage 0, so that the stages of the new
// level are answered from the start.
void CL_Reconnect_f() {
    SCR_ShowLoadingPlaque();
    cls.signon = 0;
}

// Answers the stage in cls.signon: 1 asks for the prespawn data, 2 sends the name, colours and
// spawn parameters, 3 says begin, and 4 only takes the loading plaque down. The replies are placed
// in cls.message and leave with CL_WriteToServer.
void CL_SignonReply() {
    Con_DevWrite("CL_SignonReply: %i\n", cls.signon);
    char text[2200];
    switch (cls.signon) {
    case 1:
        CL_PutStringCmd("prespawn");
        break;
    case 2: {
        // The name travels inside quotes on a command line: a quote or a control
        // character in it must not end the argument or the line.
        char name[64];
        int n = 0;
        // Control characters are skipped and a double quote becomes a single one, so Jo"e is sent
        // as Jo'e. At most 63 characters are kept.
        for (const char *p = cl_name.string; *p && n < static_cast<int>(sizeof name) - 1; p++) {
            unsigned char ch = static_cast<unsigned char>(*p);
            if (ch < 32 || ch == 127) continue;
            name[n++] = ch == '"' ? '\'' : static_cast<char>(ch);
        }
        name[n] = 0;
        Com_sprintf(text, sizeof text, "name \"%s\"\n", name);
        CL_PutStringCmd(text);
        // One variable packs two colours, the second in the low four bits: 77 is sent as "color 4
        // 13".
        int color = Cvar_Truncate(cl_color.value);
        Com_sprintf(text, sizeof text, "color %i %i\n", color >> 4, color & 15);
        CL_PutStringCmd(text);
        Com_sprintf(text, sizeof text, "spawn %s", cls.spawnparms);
        CL_PutStringCmd(text);
        break;
    }
    case 3:
        CL_PutStringCmd("begin");
        Cache_ReportSize();
        break;
    case 4:
        SCR_EndLoadingPlaque();
        break;
    default:
        break;
    }
}

// --- level state ------------------------------------------------------------------------------

// The level memory itself is the host's to release (Host_ReleaseLevelMemory,
// which calls this); the parser does that first when no local server runs.
void CL_ClearState() {
    memset(&cl, 0, sizeof cl);
    if (cls.message.data) SZ_Reset(&cls.message);

    memset(cl_efrags, 0, sizeof cl_efrags);
    // Chains every entry to the next. The last one keeps the null from the memset, which ends the
    // free list.
    for (int i = 0; i < MAX_EFRAGS - 1; i++) cl_efrags[i].leafnext = &cl_efrags[i + 1];
    cl_free_efrags = cl_efrags;

    memset(cl_entities, 0, sizeof cl_entities);
    memset(cl_dlights, 0, sizeof cl_dlights);
    memset(cl_lightstyle, 0, sizeof cl_lightstyle);
    memset(cl_temp_entities, 0, sizeof cl_temp_entities);
    cl_num_temp_entities = 0;
    cl_numvisedicts = 0;
    CL_ClearTEnts();
}

// Returns the slot for a number the server sent, bringing it into use if needed; a number outside
// the table is a Host_Error. Pointers stay valid because the table never moves.
entity *CL_EntityNum(int num) {
    if (num < 0 || num >= MAX_CL_EDICTS) Host_Error("CL_EntityNum: %i is an invalid number", num);
    if (num >= cl.num_entities) {
        // Skipped numbers are set up as well: with num_entities at 4, asking for 6 prepares 4, 5
        // and 6 and leaves the count at 7.
        while (cl.num_entities <= num) {
            cl_entities[cl.num_entities].colormap = host_colormap;
            cl.num_entities++;
        }
    }
    return &cl_entities[num];
}

// --- dynamic lights and temporary slots --------------------------------------------------------

dlight *CL_GetDlight(int key) {
    dlight *dl = nullptr;
    // A nonzero key gets its own light back, so an entity holds one slot however often it asks.
    // Key 0 never searches and takes any expired slot.
    if (key) {
        for (dlight &d : cl_dlights)
            if (d.key == key) {
                dl = &d;
                break;
            }
    }
    if (!dl)
        for (dlight &d : cl_dlights)
            if (d.die < cl.time) {
                dl = &d;
                break;
            }
    // With every slot still burning, the first one is overwritten, so callers never get null.
    if (!dl) dl = &cl_dlights[0];
    // The light comes back dark and already expired, with only its key and an orange default
    // colour set; the caller has to fill in origin, radius and die.
    memset(dl, 0, sizeof *dl);
    dl->key = key;
    dl->color[0] = 1.0f;
    dl->color[1] = 0.5f;
    dl->color[2] = 0.25f;
    return dl;
}

// Shrinks live lights by decay units per second over the last step of cl.time: radius 300 with
// decay 200 is 280 after 0.1 seconds. The radius stops at zero, and such a light is then skipped.
void CL_FadeDlights() {
    float time = static_cast<float>(cl.time - cl.oldtime);
    for (dlight &d : cl_dlights) {
        if (d.die < cl.time || !d.radius) continue;
        d.radius -= time * d.decay;
        if (d.radius < 0) d.radius = 0;
    }
}

entity *CL_AddTempEntity() {
    // Both tables are checked before either count moves, so a null return leaves no half-made
    // entry. Callers must expect null in a crowded scene.
    if (cl_numvisedicts >= MAX_VISEDICTS || cl_num_temp_entities >= MAX_TEMP_ENTITIES) return nullptr;
    entity *e = &cl_temp_entities[cl_num_temp_entities++];
    memset(e, 0, sizeof *e);
    e->colormap = host_colormap;
    e->alpha = e->scale = 1.0f;
    cl_visedicts[cl_numvisedicts++] = e;
    return e;
}

// --- interpolation and relinking ----------------------------------------------------------------

float CL_LerpPoint() {
    // mtime[0] is the newest server time stamp and mtime[1] the one before. The result says how
    // far cl.time has moved from the older to the newer, from 0 to 1.
    double f = cl.mtime[0] - cl.mtime[1];
    // With equal stamps there is nothing to divide by; in the other cases blending is unwanted.
    // The clock is set to the newest stamp and the newest positions are used as they are.
    if (!f || cl_nolerp.value || cls.timedemo || SV_IsActive()) {
        cl.time = cl.mtime[0];
        return 1;
    }
    // A long gap is blended over its last 0.1 seconds only. With stamps 4.5 and 5.0 the older one
    // becomes 4.9, so a cl.time of 4.95 gives 0.5.
    if (f > 0.1) {
        cl.mtime[1] = cl.mtime[0] - 0.1;
        f = 0.1;
    }
    double frac = (cl.time - cl.mtime[1]) / f;
    // The fraction is always clamped, but the clock is pulled back only when it is out by more
    // than a hundredth of the interval, 1 ms for a gap of 0.1 seconds. Small drift therefore
    // causes no jump in time.
    if (frac < 0) {
        if (frac < -0.01) cl.time = cl.mtime[1];
        frac = 0;
    } else if (frac > 1) {
        if (frac > 1.01) cl.time = cl.mtime[0];
        frac = 1;
    }
    return static_cast<float>(frac);
}

// Picks the shorter way round: from 170 to -170 the difference is -340, which becomes 20. Only one
// full turn is corrected.
static float WrapAngle(float d) {
    if (d > 180) d -= 360;
    else if (d < -180) d += 360;
    return d;
}

static void AngleVectorsForward(const float *angles, float *forward) {
    float yaw = angles[1] * static_cast<float>(M_PI * 2 / 360);
    float pitch = angles[0] * static_cast<float>(M_PI * 2 / 360);
    forward[0] = cosf(pitch) * cosf(yaw);
    forward[1] = cosf(pitch) * sinf(yaw);
    // A positive pitch looks down, hence the minus sign. Roll doesn't affect the forward
    // direction.
    forward[2] = -sinf(pitch);
}

static void EntityLight(entity *e, int key, const float *origin, float radius, float life, float r, float g,
                        float b) {
    // The entity number serves as the key, so several lights asked for by one entity in a frame
    // share a slot and the last call wins.
    dlight *dl = CL_GetDlight(key);
    for (int i = 0; i < 3; i++) dl->origin[i] = origin[i];
    dl->radius = radius;
    // Lifetimes of a few milliseconds or zero are meant to be renewed every frame. With a life of
    // 0 the light still counts as live until cl.time moves on.
    dl->die = cl.time + life;
    dl->color[0] = r;
    dl->color[1] = g;
    dl->color[2] = b;
    (void)e;
}

// Applies the effects of one entity after its position has been blended: effects and effects2 are
// bit masks whose bits combine, while effects3 is a number that selects one case. Changes to the
// origin don't add up over time, because CL_RelinkEntities computes it afresh from the received
// positions each frame.
static void RelinkEffects(entity *ent, int num, float rot, float bobphase) {
    static const float shower_up[3] = {0, 0, 10};
    int fx = ent->effects;
    if (fx & 0x01) R_FxBrightField(ent);
    if (fx & 0x02) {
        dlight *dl = CL_GetDlight(num);
        float fv[3];
        AngleVectorsForward(ent->angles, fv);
        for (int i = 0; i < 3; i++) dl->origin[i] = ent->origin[i] + 18 * fv[i];
        dl->origin[2] += 16;
        dl->radius = 130;
        dl->minlight = 1.0f;
        dl->die = cl.time + 0.01;
        R_AddCorona(ent->origin, 200, 0, 20);
    }
    if (fx & 0x04) {
        float o[3] = {ent->origin[0], ent->origin[1], ent->origin[2] + 16};
        EntityLight(ent, num, o, 300, 0.001f, 1, 1, 1);
        R_AddCorona(ent->origin, 150, 0, 20);
    }
    if (fx & 0x08) {
        EntityLight(ent, num, ent->origin, 230 + static_cast<float>(COM_Rand() & 31), 0.001f, 1, 1, 1);
        R_AddCorona(ent->origin, static_cast<float>(COM_Rand() & 31), 0, 20);
    }
    if (fx & 0x20) R_FxBlueFlame(ent, 1);
    if (fx & 0x40) R_FxFireTrail(ent);
    if (fx & 0x80) R_FxFlames(ent);

    int fx2 = ent->effects2;
    if (fx2 & 0x01) R_FxMagicTrail(ent->previous_origin, ent->origin, ent);
    if (fx2 & 0x02) R_FxBigFlame(ent);
    if (fx2 & 0x04) R_FxFogPuffs(ent->origin);
    if (fx2 & 0x08) R_FxWaterfall(ent);
    if (fx2 & 0x10) R_FxFogPuffsLight(ent->origin);
    if (fx2 & 0x20) R_FxSparkShower(ent->origin, shower_up);
    if (fx2 & 0x40) R_FxBubbleRing(ent);
    // The offset runs from 0 to 6 units, so the entity bobs above its received position and never
    // below it.
    if (fx2 & 0x80) ent->origin[2] += 3 * sinf(bobphase) + 3;

    switch (ent->effects3) {
    case 1: ent->angles[1] = rot; break;
    case 2: ent->angles[2] = rot; break;
    case 3: ent->angles[0] = rot; break;
    case 4: ent->angles[0] = ent->angles[1] = ent->angles[2] = rot; break;
    case 5: ent->origin[2] += 5 * sinf(bobphase) + 5; break;
    case 6: R_FxRainBox(ent->previous_origin, ent->origin, 1); break;
    case 7: R_FxSnowBox(ent->previous_origin, ent->origin, 1); break;
    case 8: R_FxSnowBoxSoft(ent->previous_origin, ent->origin, 1); break;
    case 9: R_FxSnowBoxLight(ent->previous_origin, ent->origin, 1); break;
    case 15: R_FxRainBoxDark(ent->previous_origin, ent->origin, 1); break;
    case 10: R_FxDarkField(ent); break;
    case 11: R_FxFlames(ent); break;
    // Mirror image of case 5: both stay between 0 and 10 units up, but one is at its top when the
    // other is at its bottom. Case 13 swings from -5 to 5 instead.
    case 12: ent->origin[2] += 10 - (5 * sinf(bobphase) + 5); break;
    case 13: ent->origin[2] += 5 - (5 * sinf(bobphase) + 5); break;
    case 14: R_FxFlamesRain(ent); break;
    case 18: R_FxFlamesAlt(ent); break;
    case 21: R_FxFlamesBlue(ent); break;
    case 37: R_FxBurningMan(ent); break;
    case 16: R_FxSootTrail(ent, 0); break;
    case 17: R_FxSootTrail(ent, 1); break;
    case 19: R_FxRingTrail(ent); break;
    case 27:
        // Lit on about half the frames, which gives a flicker.
        if (COM_Rand() & 1)
            EntityLight(ent, num, ent->origin, 250 + static_cast<float>(COM_Rand() & 31), 0.0f, 1, 1, 1);
        break;
    case 28: R_FxEngineSmoke(ent); break;
    case 33: R_FxEngineSmokeTall(ent); break;
    case 34: R_FxEngineSmokeWide(ent); break;
    case 29: ent->light_offset[0] = ent->light_offset[1] = ent->light_offset[2] = 255; break;
    case 30: ent->light_offset[0] = ent->light_offset[1] = ent->light_offset[2] = -255; break;
    case 36:
        R_FxEngineSmokeWide(ent);
        R_FxTorchFlame(ent);
        if (COM_Rand() & 1) R_FxTorchFlame(ent);
        EntityLight(ent, num, ent->origin, 150 + static_cast<float>(COM_Rand() & 7), 0.0f, 1, 1, 1);
        break;
    case 49: R_AddCorona(ent->origin, 200, 0, 20); break;
    case 50: R_AddCorona(ent->origin, 2000, 0, 100); break;
    case 53: R_FxTracerSpark(ent, 63); break;
    default: break;
    }

    if (mod_predator.value) R_AddCorona(ent->origin, 200, 0, 20);

    if (ent->model) {
        int flags = ent->model->flags;
        if (flags & 0x08) {
            // Overrides any yaw set by the effects above, so a model with this flag spins whatever
            // the server sent.
            ent->angles[1] = rot;
            if (Cvar_GetNumber("r_bobbing")) ent->origin[2] += 5 * sinf(bobphase) + 5;
        }
        // Only the first matching flag counts, so a model leaves one kind of trail even with
        // several of these bits set.
        if (flags & 0x01) {
            R_FxRocketTrail(ent);
            EntityLight(ent, num, ent->origin, 250, 0.01f, 1.0f, 0.5f, 0.25f);
        } else if (flags & 0x02) {
            R_FxGrenadeTrail(ent->previous_origin, ent->origin, ent);
        } else if (flags & (0x04 | 0x20)) {
            R_FxBloodTrail(ent);
        } else if (flags & 0x10) {
            R_FxTracerSpark(ent, 63);
            EntityLight(ent, num, ent->origin, 250, 0.01f, 0.42f, 0.42f, 0.06f);
        } else if (flags & 0x40) {
            R_FxTracerBig(ent, 236);
            EntityLight(ent, num, ent->origin, 250, 0.01f, 0.88f, 0.58f, 0.31f);
        } else if (flags & 0x80) {
            R_FxMagicTrail(ent->previous_origin, ent->origin, ent);
            EntityLight(ent, num, ent->origin, 250, 0.01f, 0.73f, 0.45f, 0.62f);
        }
    }

    // Comes last and uses the same key, so a glow replaces any light given to the entity above.
    if (ent->glow_size)
        EntityLight(ent, num, ent->origin, ent->glow_size, 0.01f, ent->glow_red, ent->glow_green, ent->glow_blue);
}

// Rebuilds the list of entities to draw from the last two updates. CL_UpdateTEnts has to run after
// it, since resetting the list here would drop any temporary entities added earlier.
void CL_RelinkEntities() {
    float frac = CL_LerpPoint();

    for (int i = 0; i < 3; i++)
        cl.velocity[i] = cl.mvelocity[1][i] + frac * (cl.mvelocity[0][i] - cl.mvelocity[1][i]);

    // In a demo the view follows the recorded angles, blended like entity angles, instead of the
    // player's input.
    if (cls.demoplayback) {
        for (int j = 0; j < 3; j++) {
            float d = WrapAngle(cl.mviewangles[0][j] - cl.mviewangles[1][j]);
            cl.viewangles[j] = cl.mviewangles[1][j] + frac * d;
        }
    }

    // A shared spin of 100 degrees per second in steps of 1/65536 turn. At time 4.5 it has turned
    // 450 degrees, or 81920 steps; the remainder is 16384, so rot is 90. Taking the remainder
    // before the cast keeps huge times within range, and the mask brings negative ones back to
    // 0..65535.
    double turns = std::floor(100.0 * cl.time * 65536.0 / 360.0);
    if (!std::isfinite(turns)) turns = 0;   // a server time that is not a number turns nothing
    float rot = static_cast<float>((360.0 / 65536.0) * (static_cast<long long>(std::fmod(turns, 65536.0)) & 65535));
    // 90 degrees of spin is half a bob cycle, so things bob twice per turn.
    float bobphase = static_cast<float>(rot / 90.0 * M_PI);

    cl_numvisedicts = 0;
    bool chase = Cvar_GetNumber("chase_active") != 0;
    for (int i = 1; i < cl.num_entities; i++) {
        entity *ent = &cl_entities[i];
        if (!ent->model) {
            if (ent->forcelink) R_RemoveEfrags(ent);
            continue;
        }
        // The newest message didn't mention this entity, so it disappears until an update gives it
        // a model again. The reset keeps the renderer from blending from the old place when it
        // returns.
        if (ent->msgtime != cl.mtime[0]) {
            ent->model = nullptr;
            ent->lerp_reset = 1;
            ent->light_offset[0] = ent->light_offset[1] = ent->light_offset[2] = 0;
            continue;
        }

        // Both positions are still those of earlier frames here, so this must come before
        // previous_origin is overwritten. A jump of 100 units or more on an axis draws no segment.
        if (ent->model->effect_type == 19) {
            float d = 0;
            for (int j = 0; j < 3; j++) d = fmaxf(d, fabsf(ent->origin[j] - ent->previous_origin[j]));
            if (d < 100) R_FxLightningSegment(ent->origin, ent->previous_origin);
        }
        for (int j = 0; j < 3; j++) ent->previous_origin[j] = ent->origin[j];

        // There is no usable older position to blend from, so the newest one is taken directly.
        if (ent->forcelink) {
            for (int j = 0; j < 3; j++) {
                ent->origin[j] = ent->msg_origins[0][j];
                ent->angles[j] = ent->msg_angles[0][j];
            }
        } else {
            float f = frac;
            float delta[3];
            bool teleported = false;
            for (int j = 0; j < 3; j++) {
                delta[j] = ent->msg_origins[0][j] - ent->msg_origins[1][j];
                // More than 100 units on a single axis between two updates counts as a teleport.
                if (delta[j] > 100 || delta[j] < -100) teleported = true;
            }
            // A teleport snaps, also without interpolation (a local server):
            // the renderer's own blending starts over at the new place.
            if (teleported) {
                f = 1;
                ent->lerp_reset = 1;
                ent->light_offset[0] = ent->light_offset[1] = ent->light_offset[2] = 0;
            }
            for (int j = 0; j < 3; j++) {
                ent->origin[j] = ent->msg_origins[1][j] + f * delta[j];
                float d = WrapAngle(ent->msg_angles[0][j] - ent->msg_angles[1][j]);
                ent->angles[j] = ent->msg_angles[1][j] + f * d;
            }
        }

        RelinkEffects(ent, i, rot, bobphase);
        // Cleared only after the effects, which can still see that the entity was newly linked.
        ent->forcelink = false;

        // The player's own model is left out in first person, though its effects have already run.
        if (i == cl.viewentity && !chase) {
            R_UndrawnModelEffects(ent);
            continue;
        }
        // This value hides the model, but its other effect bits and its trail have been handled
        // above.
        if (ent->effects3 == 20) continue;
        if (cl_numvisedicts < MAX_VISEDICTS) cl_visedicts[cl_numvisedicts++] = ent;
    }
}

// --- reading and writing ----------------------------------------------------------------------

int CL_GetMessage() {
    // Returns 0 when nothing is waiting, -1 when the connection is lost, and 1 or 2 with a message
    // in net_message; CL_KeepaliveMessage treats 2 as a datagram. A demo yields only 0 or 1.
    if (cls.demoplayback) return CL_ReadDemoMessage();

    int r;
    for (;;) {
        r = NET_GetMessage(cls.netcon);
        if (r != 1 && r != 2) return r;
        // A lone nop is consumed here, so it reaches neither the parser nor a recorded demo.
        if (net_message.cursize == 1 && net_message.data[0] == svc_nop) {
            Con_Write("<-- server to client keepalive\n");
            continue;
        }
        break;
    }
    if (cls.demorecording) CL_WriteDemoMessage();
    return r;
}

// Keeps the connection alive during long work in the middle of parsing a message. Reading the
// network overwrites net_message, so the contents, read position and error flag are saved first
// and put back before returning. The static buffer means calls must not nest.
void CL_KeepaliveMessage() {
    if (SV_IsActive() || cls.demoplayback) return;

    static uint8_t saved[MAX_MSGLEN];
    int saved_size = net_message.cursize;
    int saved_read = msg_readcount;
    bool saved_bad = msg_badread;
    if (saved_size > 0 && saved_size <= MAX_MSGLEN) memcpy(saved, net_message.data, static_cast<size_t>(saved_size));

    // Only an empty queue leaves this loop normally. Anything but a nop is an error, because a
    // real message can't be handled while another is half parsed.
    for (;;) {
        int ret = CL_GetMessage();
        if (ret == 0) break;
        if (ret == 1) Host_Error("CL_KeepaliveMessage: received a message");
        if (ret == 2) {
            if (net_message.cursize < 1 || net_message.data[0] != svc_nop)
                Host_Error("CL_KeepaliveMessage: datagram wasn't a nop");
            continue;
        }
        Host_Error("CL_KeepaliveMessage: CL_GetMessage failed");
    }

    net_message.cursize = saved_size;
    if (saved_size > 0 && saved_size <= MAX_MSGLEN) memcpy(net_message.data, saved, static_cast<size_t>(saved_size));
    msg_readcount = saved_read;
    msg_badread = saved_bad;

    double time = Sys_Seconds();
    // At most one keepalive goes out every five seconds, however often the caller asks.
    if (time - cls.last_keepalive < 5) return;
    cls.last_keepalive = time;
    Con_Write("--> client to server keepalive\n");
    // A full buffer skips this send. Otherwise the nop goes out together with any commands already
    // waiting.
    if (cls.message.cursize + 1 <= cls.message.maxsize) {
        MSG_PutByte(&cls.message, clc_nop);
        NET_SendMessage(cls.netcon, &cls.message);
        SZ_Reset(&cls.message);
    }
}

void CL_ReadFromServer() {
    // CL_FadeDlights measures the step from this value, so it has to be taken before the clock
    // advances.
    cl.oldtime = cl.time;
    cl.time += frame_time;

    for (;;) {
        int ret = CL_GetMessage();
        if (ret == -1) Host_Error("CL_ReadFromServer: lost server connection");
        if (ret == 0) break;
        cl.last_received_message = real_time;
        CL_ParseServerMessage();
        if (cl_parsed_hook) cl_parsed_hook();
        // Queued commands run between messages, after the parser is done with one and before the
        // next overwrites net_message.
        CL_RunQueuedCommands();
        // A message or command may have disconnected, leaving no connection to read from.
        if (cls.state != ca_connected) break;
    }

    if (cl_shownet.value) Con_Write("\n");

    // Runs even when no message came, so that movement goes on smoothly between server updates.
    CL_RelinkEntities();
    CL_UpdateTEnts();
}

void CL_WriteToServer() {
    if (cls.state != ca_connected) return;

    if (cls.signon == SIGNON_PLAYING) {
        usercmd cmd;
        CL_BaseMove(&cmd);
        CL_SendMove(&cmd);
        // Sending the move may itself have dropped the connection.
        if (cls.state != ca_connected) return;
    }

    // Nobody is listening during a demo, so replies are discarded before they fill the buffer.
    if (cls.demoplayback) {
        SZ_Reset(&cls.message);
        return;
    }
    if (!cls.message.cursize) return;
    // The message is kept and grows until the channel is free again, so reliable commands are
    // delayed rather than lost.
    if (!NET_CanSendMessage(cls.netcon)) {
        Con_DevWrite("CL_WriteToServer: can't send\n");
        return;
    }
    if (NET_SendMessage(cls.netcon, &cls.message) == -1) Host_Error("CL_WriteToServer: lost server connection");
    SZ_Reset(&cls.message);
}

// --- commands -----------------------------------------------------------------------------------

static void CL_PrintEntities_f() {
    for (int i = 0; i < cl.num_entities; i++) {
        entity *e = &cl_entities[i];
        Con_Write("%3i:", i);
        if (!e->model) {
            Con_Write("EMPTY\n");
            continue;
        }
        Con_Write("%s:%2i  (%5.1f,%5.1f,%5.1f) [%5.1f %5.1f %5.1f]\n", e->model->name, e->frame, e->origin[0],
                  e->origin[1], e->origin[2], e->angles[0], e->angles[1], e->angles[2]);
    }
}

static void CL_Fog_f() {
    if (Cmd_ArgCount() < 2) {
        Con_Write("\"fog\" is \"%f %f %f\"\n", Cvar_GetNumber("gl_fogred"), Cvar_GetNumber("gl_foggreen"),
                  Cvar_GetNumber("gl_fogblue"));
        return;
    }
    if (cvar *v = Cvar_Find("gl_fogenable")) v->value = 1;
    const char *names[3] = {"gl_fogred", "gl_foggreen", "gl_fogblue"};
    // Only the components given are changed: "fog 0.5 0.5" sets red and green and leaves blue
    // alone.
    for (int i = 0; i < 3 && i + 1 < Cmd_ArgCount(); i++)
        if (cvar *v = Cvar_Find(names[i])) v->value = static_cast<float>(COM_ParseNumber(Cmd_Arg(i + 1)));
}

static void CL_Viewpos_f() {
    // A view entity outside the table falls back to slot 0 instead of being used as an index.
    const float *o = (cl.viewentity >= 0 && cl.viewentity < MAX_CL_EDICTS) ? cl_entities[cl.viewentity].origin
                                                                            : cl_entities[0].origin;
    Con_Write("Viewpos: (%i %i %i) %i %i %i\n", Cvar_Truncate(o[0]), Cvar_Truncate(o[1]), Cvar_Truncate(o[2]),
              Cvar_Truncate(cl.viewangles[0]), Cvar_Truncate(cl.viewangles[1]), Cvar_Truncate(cl.viewangles[2]));
}

static void CL_Mapname_f() {
    char name[64] = "";
    // Drops the five characters of "maps/" and everything from the first dot, so "maps/hall.bsp"
    // prints as "hall". With no level loaded the name is empty.
    if (cl.worldmodel && strlen(cl.worldmodel->name) > 5) {
        Str_Copy(name, cl.worldmodel->name + 5, sizeof name);
        if (char *dot = strchr(name, '.')) *dot = 0;
    }
    Con_Write("\"mapname\" is \"%s\"\n", name);
}

static void CL_Tracepos_f() {}

static void RegisterOnce(cvar *v) {
    // A variable of that name that is already registered stays in place, and this one is left out.
    if (!Cvar_Find(v->name)) Cvar_RegisterVariable(v);
}

// Returns the whole client to its starting state, including what CL_ClearState keeps. The demo
// file must be closed before cls is wiped, or its handle would be lost. The wipe also removes the
// message buffer, which is why other code tests cls.message.data.
void CL_ResetState() {
    if (cls.demofile) fclose(cls.demofile);
    memset(&cls, 0, sizeof cls);
    cls.state = ca_disconnected;
    cls.demonum = 0;   // the loop may start until a connection switches it off
    cls.forcetrack = -1;
    memset(&cl, 0, sizeof cl);
    memset(cl_entities, 0, sizeof cl_entities);
    memset(cl_static_entities, 0, sizeof cl_static_entities);
    memset(cl_dlights, 0, sizeof cl_dlights);
    memset(cl_screen_pics, 0, sizeof cl_screen_pics);
    cl_numvisedicts = cl_num_temp_entities = 0;
    CL_ClearTEnts();
    cl_queued.clear();
}

void CL_Init() {
    // Has to come before the buffer is attached below, because it zeroes cls.message.
    CL_ResetState();
    cls.message.data = cls.message_buf;
    cls.message.maxsize = CL_MESSAGE_SIZE;
    cls.message.cursize = 0;
    cls.message.allow_overflow = false;
    cls.message.overflowed = false;

    CL_InitInput();
    CL_InitTEnts();

    for (cvar *v : {&cl_name, &cl_color, &cl_upspeed, &cl_forwardspeed, &cl_backspeed, &cl_sidespeed,
                    &cl_movespeedkey, &cl_yawspeed, &cl_pitchspeed, &cl_anglespeedkey, &cl_shownet, &cl_nolerp,
                    &cl_grenclassic, &lookspring, &lookstrafe, &sensitivity, &in_mlook, &m_pitch, &m_yaw,
                    &m_forward, &m_side, &autofovmax, &mod_predator, &mod_lsig, &mod_focus, &mod_extendedparticle,
                    &mod_showlight, &mod_cityofangels, &r_autofluor, &mod_progs, &gamedir_var})
        RegisterOnce(v);
    // The file system has already chosen the game directory.
    if (com_gamename[0]) Cvar_Set("gamedir", com_gamename);

    Cmd_AddCommand("entities", CL_PrintEntities_f);
    Cmd_AddCommand("disconnect", CL_Disconnect_f);
    CL_InitDemos();
    Cmd_AddCommand("fog", CL_Fog_f);
    Cmd_AddCommand("tracepos", CL_Tracepos_f);
    Cmd_AddCommand("viewpos", CL_Viewpos_f);
    Cmd_AddCommand("mapname", CL_Mapname_f);
    // A level change stuffs "reconnect": without it the client would meet the
    // new level's sign-on while still in play. The host command set may bring it.
    if (!Cmd_IsCommand("reconnect")) Cmd_AddCommand("reconnect", CL_Reconnect_f);

    Cvar_RegisterScriptCommands();
}
