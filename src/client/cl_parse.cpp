// The server message parser: applies each command of one received block to
// the client state (level start and precaches, baselines and entity updates,
// player state, sounds, light styles, scoreboard, screen pictures). Every
// payload is consumed exactly, even where a later module draws the effect.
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
#include "vm/progs.h"

#include <cmath>
#include <cstring>

void SCR_CenterPrint(const char *text);
void R_SetSkyBox(const char *name);
void VID_GetScreenSize(int *width, int *height);

// Indexed by the command byte itself, so the order must follow the svc_ numbers, retired ones
// included. The assert below catches a missing or extra name but not two names swapped. The names
// serve only the trace output.
static const char *const svc_strings[] = {
    "svc_bad", "svc_nop", "svc_disconnect", "svc_updatestat", "svc_version", "svc_setview", "svc_sound",
    "svc_time", "svc_print", "svc_stufftext", "svc_setangle", "svc_serverinfo", "svc_lightstyle",
    "svc_updatename", "svc_updatefrags", "svc_clientdata", "svc_stopsound", "svc_updatecolors", "svc_particle",
    "svc_damage", "svc_spawnstatic", "OBSOLETE svc_spawnbinary", "svc_spawnbaseline", "svc_temp_entity",
    "svc_setpause", "svc_signonnum", "svc_centerprint", "svc_killedmonster", "svc_foundsecret",
    "svc_spawnstaticsound", "svc_intermission", "svc_finale", "svc_cdtrack", "svc_sellscreen", "svc_cutscene",
    "svc_showlmp", "svc_hidelmp", "svc_skybox", "svc_changefov", "svc_rexec", "(unused 40)", "svc_showlmp2",
    "svc_showlmp3", "svc_movelmp", "svc_updatelmp", "svc_spawnstatic2",
};
static_assert(sizeof svc_strings / sizeof svc_strings[0] == svc_spawnstatic2 + 1, "one name per command");

// Traces one command at cl_shownet 2. The caller has already consumed the command byte, so
// msg_readcount - 1 is the offset where that byte sits in the block.
static void ShowNet(const char *what) {
    if (cl_shownet.value == 2) Con_Write("%3i:%s\n", msg_readcount - 1, what);
}

// Reads x, y, z in wire order without testing for the end of the message. Callers test
// msg_badread, or leave that to the block loop, once their whole payload is read.
static void ReadVector(float *v) {
    for (int i = 0; i < 3; i++) v[i] = MSG_GetCoord();
}

static float Rand01() { return static_cast<float>(COM_Rand()) / 32767.0f; }

// --- level start ----------------------------------------------------------------------------------

static void CL_ParseServerInfo() {
    Con_DevWrite("Serverinfo packet received.\n");
    if (!SV_IsActive()) Host_ReleaseLevelMemory();
    // The old state goes before anything is read, because everything below fills cl from empty.
    // The screen pictures live in an array outside cl and get their own clear.
    CL_ClearState();
    memset(cl_screen_pics, 0, sizeof cl_screen_pics);

    int version = MSG_GetLong();
    if (version != PROTOCOL_VERSION) {
        Con_Write("Server returned version %i, not %i\n", version, PROTOCOL_VERSION);
        return;
    }
    // Read as a byte, so "below 1" is the only low case.
    unsigned slots = static_cast<unsigned>(MSG_GetByte());
    // An exhausted message yields -1, which the cast turns into 4294967295, so the upper test
    // refuses it together with real values that are too large.
    if (slots < 1 || slots > MAX_SCOREBOARD) {
        Con_Write("Bad maxclients (%u) from server\n", slots);
        return;
    }
    cl.maxclients = static_cast<int>(slots);
    // Sized by maxclients, which is why every later slot number is checked against cl.maxclients
    // and not against MAX_SCOREBOARD before it indexes this array.
    cl.scores = static_cast<scoreboard *>(Hunk_AllocName(cl.maxclients * static_cast<int>(sizeof(scoreboard)), "scores"));
    cl.gametype = MSG_GetByte();
    Str_Copy(cl.levelname, MSG_GetString(), sizeof cl.levelname);

    // The rule is one left end, 35 middle characters and one right end: 37 characters plus the
    // terminator, which fits the 40 bytes.
    char rule[40];
    rule[0] = 0x1D;
    memset(rule + 1, 0x1E, 35);
    rule[36] = 0x1F;
    rule[37] = 0;
    Con_Write("\n\n%s\n\n", rule);
    Con_Write("%c%s\n", 2, cl.levelname);

    int nummodels;
    // Names start at slot 1, so slot 0 is never filled here and index 0 can stand for no model. An
    // empty string ends the list. The limit is tested after that end marker, so a list that
    // exactly fills slots 1 to MAX_MODELS - 1 still passes.
    for (nummodels = 1;; nummodels++) {
        const char *name = MSG_GetString();
        if (!name[0]) break;
        if (nummodels == MAX_MODELS) {
            Con_Write("Server sent too many model precaches\n");
            return;
        }
        Str_Copy(cl.model_name[nummodels], name, CL_PRECACHE_NAME_SIZE);
        Mod_KeepCached(cl.model_name[nummodels]);
    }
    int numsounds;
    // Same layout as the model list: slot 0 stays unused and an empty string ends the names. Both
    // lists are read completely before the first file is loaded, so the loading passes below need
    // nothing more from the message.
    for (numsounds = 1;; numsounds++) {
        const char *name = MSG_GetString();
        if (!name[0]) break;
        if (numsounds == MAX_SOUNDS) {
            Con_Write("Server sent too many sound precaches\n");
            return;
        }
        Str_Copy(cl.sound_name[numsounds], name, CL_PRECACHE_NAME_SIZE);
        S_KeepSoundCached(cl.sound_name[numsounds]);
    }

    for (int i = 1; i < nummodels; i++) {
        const char *name = cl.model_name[i];
        // Inline brush models ("*1") are not files; every other name is a path
        // a remote server chose.
        if (name[0] != '*' && !FS_IsSafePath(name, "model")) return;
        cl.model_precache[i] = Mod_ForName(name, false);
        if (!cl.model_precache[i]) {
            Con_Write("Model %s not found\n", name);
            return;
        }
        // Loading can take long enough for the connection to look dead, so a keepalive is offered
        // after each file rather than once at the end.
        CL_KeepaliveMessage();
    }
    for (int i = 1; i < numsounds; i++) {
        if (!FS_IsSafePath(cl.sound_name[i], "sound")) return;
        cl.sound_precache[i] = S_PreloadSound(cl.sound_name[i]);
        CL_KeepaliveMessage();
    }

    // The first model name sent is the world, and entity 0 is the entity that carries it. Both are
    // set before R_NewMapSetup prepares the renderer for the new map.
    cl.worldmodel = cl.model_precache[1];
    cl_entities[0].model = cl.worldmodel;
    R_NewMapSetup();
    Hunk_Check();
}

// --- entities --------------------------------------------------------------------------------------

static void CL_ParseBaseline(entity_state *b) {
    // Shared by svc_spawnbaseline and both static entity commands. The masks keep each value
    // within 0 to 255, even when a read past the end gives -1.
    b->modelindex = MSG_GetByte() & 255;
    b->frame = MSG_GetByte() & 255;
    b->colormap = MSG_GetByte() & 255;
    b->skin = MSG_GetByte() & 255;
    // Position and angle alternate per axis on the wire: origin 0, angle 0, origin 1, angle 1 and
    // so on. Splitting this into two loops would mix up the values.
    for (int i = 0; i < 3; i++) {
        b->origin[i] = MSG_GetCoord();
        b->angles[i] = MSG_GetAngle();
    }
    // These three are not part of the payload. They are zeroed so that an entity slot given a
    // second baseline keeps nothing from the first.
    b->effects = 0;
    b->effects2 = 0;
    b->effects3 = 0;
}

// Entities 1 to maxclients are the players, and entity n uses scoreboard slot n - 1. The world and
// all higher entities have no player skin, so they are ignored.
static void RetranslatePlayer(int num) {
    if (num > 0 && num <= cl.maxclients) R_TranslateSkin(num - 1);
}

// Reads one fast update. The bits say which fields follow, and the order of the reads below is the
// wire order, so no read may be moved past another. A field that is not sent takes its baseline or
// a fixed default, never the value from the previous update, which makes each update complete by
// itself.
static void CL_ParseUpdate(unsigned bits) {
    // The first entity update completes the sign-on. The stage is raised before the call because
    // CL_SignonReply takes no argument and has to find it in cls.
    if (cls.signon == SIGNON_PLAYING - 1) {
        cls.signon = SIGNON_PLAYING;
        CL_SignonReply();
    }

    // Up to three more flag bytes extend the first one. Each test looks at the bits gathered so
    // far, so a flag carried in one extra byte can announce the next. A second byte of 0x12 adds
    // 0x1200.
    if (bits & U_MOREBITS) bits |= static_cast<unsigned>(MSG_GetByte() & 255) << 8;
    if (bits & U_EXTEND1) bits |= static_cast<unsigned>(MSG_GetByte() & 255) << 16;
    if (bits & U_EXTEND2) bits |= static_cast<unsigned>(MSG_GetByte() & 255) << 24;

    // The mask reads the short as unsigned: entity 40000 arrives as -25536 and becomes 40000
    // again.
    int num = (bits & U_LONGENTITY) ? (MSG_GetShort() & 0xFFFF) : (MSG_GetByte() & 255);
    entity *ent = CL_EntityNum(num);

    // Server time starts at 1, so a message time of 0 means the entity was never
    // updated in this level: it must not slide in from the world origin.
    bool forcelink = ent->msgtime != cl.mtime[1] || ent->msgtime == 0;
    // True when the entity was absent from the previous message, so there is no recent position to
    // move from. With messages at 10.0 and 10.1, an entity last stamped 9.9 does not match
    // mtime[1] = 10.0 and is placed directly. This relies on svc_time having shifted the two times
    // before the updates arrive.
    if (forcelink) {
        ent->trail_strength = 9;
        ent->effect_time = 0;
    }
    ent->msgtime = cl.mtime[0];

    const entity_state &base = ent->baseline;
    int modnum = (bits & U_MODEL) ? (MSG_GetByte() & 255) : base.modelindex;
    if (modnum < 0 || modnum >= MAX_MODELS) modnum = 0;
    model *mdl = cl.model_precache[modnum];
    // Models of sync type 1 get a random time offset so that several copies do not animate in
    // step. When the model disappears the entity is relinked. A player's translated skin depends
    // on the model, so it is rebuilt as well.
    if (mdl != ent->model) {
        ent->model = mdl;
        if (mdl) ent->syncbase = mdl->sync_type == 1 ? Rand01() : 0.0f;
        else forcelink = true;
        RetranslatePlayer(num);
    }

    int frame = (bits & U_FRAME) ? (MSG_GetByte() & 255) : (base.frame & 255);

    int cmap = (bits & U_COLORMAP) ? (MSG_GetByte() & 255) : base.colormap;
    // Zero selects the shared colormap, and n selects the translation table of scoreboard slot n -
    // 1. The range test must come before the lookup because the number can come straight from the
    // message.
    if (!cmap) {
        ent->colormap = host_colormap;
    } else {
        if (cmap > cl.maxclients || !cl.scores) Host_Error("i >= cl.maxclients");
        ent->colormap = cl.scores[cmap - 1].translations;
    }
    ent->colormap_index = cmap;

    int skin = (bits & U_SKIN) ? (MSG_GetByte() & 255) : base.skin;
    if (skin != ent->skinnum) {
        ent->skinnum = skin;
        RetranslatePlayer(num);
    }
    ent->effects = (bits & U_EFFECTS) ? (MSG_GetByte() & 255) : base.effects;

    // Index 0 holds the newest position and index 1 the one before it. The shift has to happen
    // before the new values are read, or the previous position would be lost.
    for (int i = 0; i < 3; i++) {
        ent->msg_origins[1][i] = ent->msg_origins[0][i];
        ent->msg_angles[1][i] = ent->msg_angles[0][i];
    }
    static const unsigned origin_bits[3] = {U_ORIGIN1, U_ORIGIN2, U_ORIGIN3};
    static const unsigned angle_bits[3] = {U_ANGLE1, U_ANGLE2, U_ANGLE3};
    // Origin and angle alternate per axis here too, and each has its own flag. An axis that is not
    // sent returns to the baseline, not to the last position.
    for (int i = 0; i < 3; i++) {
        ent->msg_origins[0][i] = (bits & origin_bits[i]) ? MSG_GetCoord() : base.origin[i];
        ent->msg_angles[0][i] = (bits & angle_bits[i]) ? MSG_GetAngle() : base.angles[i];
    }

    // These six have no baseline, so leaving one out means opaque, normal size or no glow. A
    // server that wants an entity to stay translucent has to send the alpha in every update.
    ent->alpha = (bits & U_ALPHA) ? MSG_GetFloat() : 1.0f;
    ent->scale = (bits & U_SCALE) ? MSG_GetFloat() : 1.0f;
    ent->glow_size = (bits & U_GLOW_SIZE) ? MSG_GetFloat() : 0.0f;
    ent->glow_red = (bits & U_GLOW_RED) ? MSG_GetFloat() : 0.0f;
    ent->glow_green = (bits & U_GLOW_GREEN) ? MSG_GetFloat() : 0.0f;
    ent->glow_blue = (bits & U_GLOW_BLUE) ? MSG_GetFloat() : 0.0f;
    // With old_progsdat set, the baseline's extra effects are ignored, but bytes that are flagged
    // are still read, which keeps the rest of the update aligned.
    bool standard = old_progsdat.value != 0;
    ent->effects2 = (bits & U_EFFECTS2) ? (MSG_GetByte() & 255) : (standard ? 0 : base.effects2);
    ent->effects3 = (bits & U_EFFECTS3) ? (MSG_GetByte() & 255) : (standard ? 0 : base.effects3);
    // The high byte of the frame comes much later on the wire than the low one, so the two are
    // joined only here. A low byte of 5 and a high byte of 1 give frame 261.
    int high = (bits & U_FRAME2) ? ((MSG_GetByte() & 255) << 8) : (base.frame & 0xFF00);
    ent->frame = frame | high;

    // This flag alone only marks the entity. The positions are overwritten below only when the
    // local forcelink is set.
    if (bits & U_NOLERP) ent->forcelink = true;
    // Old, current and new positions are made equal, which leaves no distance to interpolate
    // across.
    if (forcelink) {
        for (int i = 0; i < 3; i++) {
            ent->msg_origins[1][i] = ent->origin[i] = ent->msg_origins[0][i];
            ent->msg_angles[1][i] = ent->angles[i] = ent->msg_angles[0][i];
        }
        ent->forcelink = true;
    }
}

// Adds an entity that gets no later updates. It is built in the first unused slot and counted only
// after its payload has been read completely, so a cut message leaves the count unchanged and the
// slot free.
static void CL_ParseStatic(bool with_alpha) {
    if (cl.num_statics >= MAX_STATIC_ENTITIES) Host_Error("Too many static entities");
    entity *ent = &cl_static_entities[cl.num_statics];
    memset(ent, 0, sizeof *ent);
    CL_ParseBaseline(&ent->baseline);
    int alpha_byte = with_alpha ? (MSG_GetByte() & 255) : 0;
    if (msg_badread) return;   // the loop reports it; nothing half-read is kept
    cl.num_statics++;

    const entity_state &b = ent->baseline;
    ent->model = cl.model_precache[b.modelindex & 255];
    ent->frame = b.frame;
    ent->colormap = host_colormap;
    ent->skinnum = b.skin;
    ent->effects = b.effects;
    bool standard = old_progsdat.value != 0;
    ent->effects2 = standard ? 0 : b.effects2;
    ent->effects3 = standard ? 0 : b.effects3;
    ent->scale = 1.0f;
    ent->alpha = 1.0f;
    // Both history entries and the current values are equal from the start, since no second
    // position will ever arrive to move towards.
    for (int i = 0; i < 3; i++) {
        ent->origin[i] = ent->msg_origins[0][i] = ent->msg_origins[1][i] = b.origin[i];
        ent->angles[i] = ent->msg_angles[0][i] = ent->msg_angles[1][i] = b.angles[i];
    }
    // Only the form without alpha replaces the sent yaw for this effect type, with a random whole
    // number of degrees up to 100.
    if (!with_alpha && ent->model && ent->model->effect_type == 24)
        ent->angles[1] = static_cast<float>(COM_Rand() % 101);
    // An alpha byte of 0 means opaque, not invisible. Other values scale by 255, so 128 gives
    // about 0.5.
    if (with_alpha) ent->alpha = alpha_byte ? alpha_byte / 255.0f : 1.0f;
    // Comes last because linking the entity into the world depends on the model and origin set
    // above.
    R_AddEfrags(ent);
}

// --- player state and scoreboard ------------------------------------------------------------------

static void CL_ParseClientdata(unsigned bits) {
    // A field whose bit is clear falls back to its default and does not keep the previous value.
    // This holds for the other optional fields below as well.
    cl.viewheight = (bits & SU_VIEWHEIGHT) ? static_cast<float>(MSG_GetChar()) : static_cast<float>(DEFAULT_VIEWHEIGHT);
    cl.idealpitch = (bits & SU_IDEALPITCH) ? static_cast<float>(MSG_GetChar()) : 0.0f;

    for (int i = 0; i < 3; i++) cl.mvelocity[1][i] = cl.mvelocity[0][i];
    // Punch and velocity alternate per axis, and shifting the first flag by i requires the three
    // flags of each kind to be adjacent bits. Velocity travels as a signed char in steps of 16, so
    // -3 means -48 and the range is -128 * 16 to 127 * 16.
    for (int i = 0; i < 3; i++) {
        cl.punchangle[i] = (bits & (SU_PUNCH1 << i)) ? static_cast<float>(MSG_GetChar()) : 0.0f;
        cl.mvelocity[0][i] = (bits & (SU_VELOCITY1 << i)) ? static_cast<float>(MSG_GetChar() * 16) : 0.0f;
    }

    int items = MSG_GetLong();
    // Only bits that were clear and are now set get a pickup time. Going from 0101 to 0110 stamps
    // bit 1 alone: bit 2 was already held and bit 0 was lost. The unsigned shift keeps bit 31 well
    // defined.
    if (cl.items != items) {
        for (int j = 0; j < 32; j++) {
            unsigned bit = 1u << j;
            if ((static_cast<unsigned>(items) & bit) && !(static_cast<unsigned>(cl.items) & bit))
                cl.item_gettime[j] = static_cast<float>(cl.time);
        }
        cl.items = items;
    }
    cl.onground = (bits & SU_ONGROUND) != 0;
    cl.inwater = (bits & SU_INWATER) != 0;

    cl.stats[STAT_WEAPONFRAME] = (bits & SU_WEAPONFRAME) ? MSG_GetByte() : 0;
    cl.stats[STAT_ARMOR] = (bits & SU_ARMOR) ? MSG_GetByte() : 0;
    cl.stats[STAT_WEAPON] = (bits & SU_WEAPON) ? MSG_GetByte() : 0;
    // Health is the one stat here sent as a short, so values below zero or above 255 survive.
    cl.stats[STAT_HEALTH] = MSG_GetShort();
    cl.stats[STAT_AMMO] = MSG_GetByte();
    // Relies on STAT_SHELLS and the three stats after it having consecutive numbers in wire order.
    for (int i = 0; i < 4; i++) cl.stats[STAT_SHELLS + i] = MSG_GetByte();
    int weapon = MSG_GetByte();
    // In the standard game the byte is the stat value itself. Otherwise it is a bit number: 5
    // becomes 32, while -1 or anything from 32 up becomes 0, because such a shift would be
    // undefined.
    if (standard_game) cl.stats[STAT_ACTIVEWEAPON] = weapon;
    else cl.stats[STAT_ACTIVEWEAPON] = (weapon >= 0 && weapon < 32) ? static_cast<int>(1u << weapon) : 0;
}

// Rebuilds a player's colour table, one row of 256 entries per light level. The high four bits of
// colors choose the top range and the low four the bottom range. It must run after each change of
// colors.
void CL_NewTranslation(int slot) {
    if (slot < 0 || slot >= cl.maxclients || !cl.scores) Host_Error("CL_NewTranslation: slot > cl.maxclients");
    uint8_t *dest = cl.scores[slot].translations;
    int top = cl.scores[slot].colors & 0xF0;
    int bottom = (cl.scores[slot].colors & 0x0F) << 4;
    for (int row = 0; row < CL_TRANSLATION_ROWS; row++, dest += 256) {
        uint8_t source[256];
        // Without a colormap the row maps each colour to itself, so the replacement below still
        // works.
        if (host_colormap) memcpy(source, host_colormap + row * 256, 256);
        else
            for (int k = 0; k < 256; k++) source[k] = static_cast<uint8_t>(k);
        memcpy(dest, source, 256);
        // Entries 16 to 31 take the top colour and 96 to 111 the bottom one. Ranges from 128 up
        // run the other way, so they are copied in reverse. For colors 0x4C, entry 16 takes source
        // 64 and entry 96 takes source 207. Reading from source rather than dest matters when a
        // chosen range is one already overwritten.
        for (int k = 0; k < 16; k++) {
            dest[16 + k] = top < 128 ? source[top + k] : source[top + 15 - k];
            dest[96 + k] = bottom < 128 ? source[bottom + k] : source[bottom + 15 - k];
        }
    }
    R_TranslateSkin(slot);
}

// Reads and checks the slot that starts each scoreboard command, so callers can index cl.scores at
// once. The -1 of an exhausted message is refused too.
static int ScoreSlot(const char *what) {
    int slot = MSG_GetByte();
    if (slot < 0 || slot >= cl.maxclients || !cl.scores)
        Host_Error("CL_ParseServerMessage: %s > MAX_SCOREBOARD", what);
    return slot;
}

// --- sounds ------------------------------------------------------------------------------------------

static void CL_ParseStartSoundPacket() {
    int mask = MSG_GetByte();
    int volume = (mask & SND_VOLUME) ? MSG_GetByte() : DEFAULT_SOUND_PACKET_VOLUME;
    // Attenuation is sent in 64ths: 64 means 1.0 and the largest byte, 255, almost 4.0.
    float attenuation = (mask & SND_ATTENUATION) ? MSG_GetByte() / 64.0f : DEFAULT_SOUND_PACKET_ATTENUATION;
    // One unsigned short packs the entity above the lowest three bits and the channel within them.
    // A value of 291 is entity 36, channel 3.
    int channel = MSG_GetShort() & 0xFFFF;
    int sound_num = MSG_GetByte() & 255;
    int ent = channel >> 3;
    channel &= 7;
    if (ent >= MAX_CL_EDICTS) Host_Error("CL_ParseStartSoundPacket: ent = %i", ent);
    float pos[3];
    ReadVector(pos);
    // Tested after the last read so that no sound starts from half-read values. The block loop
    // then raises the error.
    if (msg_badread) return;
    S_StartSound(ent, channel, cl.sound_precache[sound_num], pos, volume / 255.0f, attenuation);
}

// --- screen pictures -------------------------------------------------------------------------------

void CL_AlignPosition(int mode, int x, int y, int *out_x, int *out_y) {
    // Turns a sent position into screen pixels. Modes 1 to 3 measure from the right edge, the
    // bottom edge or both. Modes 4 to 8 centre at least one axis, with 8000 as the zero point so
    // that offsets can go either way. At 640 by 480, mode 4 with x 8010 and y 7990 gives 330, 230.
    // Other modes keep the position as sent.
    int w = 640, h = 480;
    VID_GetScreenSize(&w, &h);
    int hw = w / 2, hh = h / 2;
    switch (mode) {
    case 1: x = w - x; break;
    case 2: y = h - y; break;
    case 3: x = w - x; y = h - y; break;
    case 4: x = hw + (x - 8000); y = hh + (y - 8000); break;
    case 5: x = hw + (x - 8000); break;
    case 6: x = hw + (x - 8000); y = h - y; break;
    case 7: y = hh + (y - 8000); break;
    case 8: x = w - x; y = hh + (y - 8000); break;
    default: break;
    }
    *out_x = x;
    *out_y = y;
}

// Labels are unique among used entries because ShowScreenPic reuses an entry with the same label,
// so the first match is the only one. Returns null when there is none.
screen_pic *CL_FindScreenPic(const char *label) {
    for (screen_pic &p : cl_screen_pics)
        if (p.used && !strcmp(p.label, label)) return &p;
    return nullptr;
}

// Reads the part shared by the three show commands. All of it is consumed before a slot is sought,
// so a full table drops the picture without losing the place in the message. Returns null for a
// short message or a full table.
static screen_pic *ShowScreenPic(int mode) {
    char label[SCREEN_PIC_LABEL_SIZE], path[SCREEN_PIC_PATH_SIZE];
    Str_Copy(label, MSG_GetString(), sizeof label);
    Str_Copy(path, MSG_GetString(), sizeof path);
    int x = MSG_GetShort(), y = MSG_GetShort();
    if (msg_badread) return nullptr;

    screen_pic *p = CL_FindScreenPic(label);
    if (!p)
        for (screen_pic &q : cl_screen_pics)
            if (!q.used) {
                p = &q;
                break;
            }
    if (!p) {
        Con_Write("Too many screen pictures: \"%s\" not shown\n", label);
        return nullptr;
    }
    // Showing a label again replaces the old picture completely, including the mode, count and
    // steps that only svc_showlmp3 sets.
    memset(p, 0, sizeof *p);
    p->used = true;
    Str_Copy(p->label, label, sizeof p->label);
    Str_Copy(p->path, path, sizeof p->path);
    CL_AlignPosition(mode, x, y, &p->x, &p->y);
    return p;
}

// --- temporary entities ----------------------------------------------------------------------------

void CL_ParseTEnt() {
    // Each case reads exactly the layout of its type into a zeroed record, so fields a type does
    // not use are 0. The effect is applied only after a complete read. A new type needs its own
    // case here, since its length cannot be guessed from the message.
    temp_entity_msg te;
    memset(&te, 0, sizeof te);
    te.type = MSG_GetByte();
    switch (te.type) {
    case TE_SPIKE: case TE_SUPERSPIKE: case TE_GUNSHOT: case TE_EXPLOSION: case TE_TAREXPLOSION:
    case TE_WIZSPIKE: case TE_KNIGHTSPIKE: case TE_LAVASPLASH: case TE_TELEPORT: case TE_WIZHIT:
    case TE_EXPLOSIONSMALL1: case TE_EXPLOSIONSMALL2: case TE_EXPLOSIONSHORT: case TE_EXPLOSIONSMALL3:
    case TE_IMPLOSION: case TE_STEAM:
        ReadVector(te.pos);
        break;
    case TE_LIGHTNING1: case TE_LIGHTNING2: case TE_LIGHTNING3: case TE_BEAM: case TE_STARBEAM:
        te.entity = MSG_GetShort() & 0xFFFF;
        ReadVector(te.pos);
        ReadVector(te.pos2);
        break;
    case TE_EXPLOSION2:
        ReadVector(te.pos);
        te.bytes[0] = MSG_GetByte();
        te.bytes[1] = MSG_GetByte();
        break;
    case TE_SNOW: case TE_RAIN:
        ReadVector(te.pos);
        ReadVector(te.pos2);
        te.count = MSG_GetShort();
        break;
    case TE_CURVE: case TE_FLAMEJET:
        ReadVector(te.pos);
        ReadVector(te.pos2);
        ReadVector(te.pos3);
        break;
    case TE_CUSTOMPARTICLES:
        ReadVector(te.pos);
        ReadVector(te.pos2);
        ReadVector(te.pos3);
        for (int i = 0; i < 6; i++) te.bytes[i] = MSG_GetByte();
        break;
    case TE_MODELBEAM:
        te.entity = MSG_GetShort() & 0xFFFF;
        ReadVector(te.pos);
        ReadVector(te.pos2);
        te.bytes[0] = MSG_GetByte();
        {
            // The name is loaded as a file path: refused unless it stays in the game directories.
            const char *name = MSG_GetString();
            // The length is tested before the copy because a shortened name would be a different
            // path from the one checked.
            if (strlen(name) >= sizeof te.model) Host_Error("CL_ParseTEnt: model name too long");
            if (!FS_IsSafePath(name, "CL_ParseTEnt")) Host_Error("CL_ParseTEnt: refused model name");
            Str_Copy(te.model, name, sizeof te.model);
        }
        break;
    case TE_STATICFX: {
        int version = MSG_GetByte();
        // The version comes first and is checked at once, since it decides how the bytes after it
        // are laid out.
        if (version != TE_STATICFX_VERSION) Host_Error("StaticFX proto unsuported version %d \n", version);
        ReadVector(te.pos);
        ReadVector(te.pos2);
        for (int i = 0; i < 5; i++) te.bytes[i] = MSG_GetByte();
        break;
    }
    case TE_COLOREDCLOUD:
        ReadVector(te.pos);
        ReadVector(te.pos2);
        ReadVector(te.pos3);
        te.bytes[0] = MSG_GetByte();
        te.bytes[1] = MSG_GetByte();
        break;
    default:
        Host_Error("CL_ParseTEnt: bad type");
    }
    if (msg_badread) return;
    CL_ApplyTempEntity(&te);
}

// --- the block loop -----------------------------------------------------------------------------------

void CL_ParseServerMessage() {
    if (cl_shownet.value == 1) Con_Write("%i ", net_message.cursize);
    else if (cl_shownet.value == 2) Con_Write("------------------\n");

    // Cleared for every block, so the player counts as on the ground only if this block's client
    // data says so.
    cl.onground = false;
    MSG_StartReading();

    for (;;) {
        // The single place where a short read becomes an error. Handlers can therefore just break
        // or return on msg_badread, and the next turn of the loop ends the parse.
        if (msg_badread) Host_Error("CL_ParseServerMessage: Bad server message");
        int cmd = MSG_GetByte();
        // Running out exactly where a command would start is the normal end, because the bad read
        // test was made before this byte was fetched.
        if (cmd == -1) {
            ShowNet("END OF MESSAGE");
            return;
        }
        // A byte with this bit set is not a command but the first flag byte of an entity update.
        // Its low seven bits are passed on: 0x81 starts an update with bits 1.
        if (cmd & U_SIGNAL) {
            ShowNet("fast update");
            CL_ParseUpdate(static_cast<unsigned>(cmd & 127));
            continue;
        }
        if (cmd <= svc_spawnstatic2) ShowNet(svc_strings[cmd]);

        switch (cmd) {
        case svc_nop:
            break;
        case svc_time: {
            float time = MSG_GetFloat();
            // Checked before it is stored, because later comparisons and interpolation all depend
            // on it. A NaN would pass a plain magnitude test, hence the separate finite test.
            if (!std::isfinite(time) || std::fabs(time) > MAX_SERVER_TIME)
                Host_Error("CL_ParseServerMessage: bad server time\n");
            cl.mtime[1] = cl.mtime[0];
            cl.mtime[0] = time;
            break;
        }
        case svc_clientdata:
            CL_ParseClientdata(static_cast<unsigned>(MSG_GetShort() & 0xFFFF));
            break;
        case svc_version: {
            int v = MSG_GetLong();
            if (v != PROTOCOL_VERSION)
                Host_Error("CL_ParseServerMessage: Server is protocol %i instead of %i\n", v, PROTOCOL_VERSION);
            break;
        }
        case svc_disconnect:
            Host_EndGame("Server disconnected\n");
        case svc_print:
            Con_Write("%s", MSG_GetString());
            break;
        case svc_centerprint:
            SCR_CenterPrint(MSG_GetString());
            break;
        case svc_stufftext:
            Cbuf_AddText(MSG_GetString());
            break;
        case svc_damage: {
            int armor = MSG_GetByte();
            int blood = MSG_GetByte();
            float from[3];
            ReadVector(from);
            if (msg_badread) break;
            cl.damage_armor = armor;
            cl.damage_blood = blood;
            for (int i = 0; i < 3; i++) cl.damage_from[i] = from[i];
            cl.damage_time = cl.time;
            V_ParseDamage(armor, blood, from);
            break;
        }
        case svc_serverinfo:
            CL_ParseServerInfo();
            break;
        case svc_setangle:
            for (int i = 0; i < 3; i++) cl.viewangles[i] = MSG_GetAngle();
            break;
        case svc_setview: {
            int num = MSG_GetShort() & 0xFFFF;
            if (msg_badread) break;
            if (num >= MAX_CL_EDICTS) Host_Error("CL_EntityNum: %i is an invalid number", num);
            cl.viewentity = num;
            break;
        }
        case svc_lightstyle: {
            int i = MSG_GetByte();
            const char *pattern = MSG_GetString();
            if (msg_badread) break;
            if (i < 0 || i >= MAX_LIGHTSTYLES) Host_Error("svc_lightstyle > MAX_LIGHTSTYLES");
            Str_Copy(cl_lightstyle[i].map, pattern, MAX_STYLESTRING);
            // Measured on the stored copy, which may be shorter than the pattern that was sent.
            cl_lightstyle[i].length = Str_Len(cl_lightstyle[i].map);
            break;
        }
        case svc_sound:
            CL_ParseStartSoundPacket();
            break;
        case svc_stopsound: {
            // Packed as in the sound packet: entity above the lowest three bits, channel in them.
            int i = MSG_GetShort() & 0xFFFF;
            if (msg_badread) break;
            S_StopChannel(i >> 3, i & 7);
            break;
        }
        case svc_updatename: {
            int slot = ScoreSlot("svc_updatename");
            Str_Copy(cl.scores[slot].name, MSG_GetString(), sizeof cl.scores[slot].name);
            break;
        }
        case svc_updatefrags: {
            int slot = ScoreSlot("svc_updatefrags");
            cl.scores[slot].frags = MSG_GetShort();
            break;
        }
        case svc_updatecolors: {
            int slot = ScoreSlot("svc_updatecolors");
            cl.scores[slot].colors = MSG_GetByte() & 255;
            CL_NewTranslation(slot);
            break;
        }
        case svc_particle: R_FxParticleMessage(); break;
        case svc_spawnbaseline: {
            int num = MSG_GetShort() & 0xFFFF;
            // Tested before the lookup, because the mask would turn a failed read into a false
            // entity number.
            if (msg_badread) break;
            CL_ParseBaseline(&CL_EntityNum(num)->baseline);
            break;
        }
        case svc_spawnstatic:
            CL_ParseStatic(false);
            break;
        case svc_spawnstatic2:
            CL_ParseStatic(true);
            break;
        case svc_temp_entity:
            CL_ParseTEnt();
            break;
        case svc_setpause:
            cl.paused = MSG_GetByte() > 0;
            break;
        case svc_signonnum: {
            int i = MSG_GetByte();
            // The stage may only rise. A repeated or earlier number is an error, so no sign-on
            // reply is triggered twice by this command.
            if (i <= cls.signon) Host_Error("Received signon %i when at %i", i, cls.signon);
            cls.signon = i;
            CL_SignonReply();
            break;
        }
        case svc_killedmonster:
            // This and the secret counter step by one, while svc_updatestat can set any stat to an
            // absolute value.
            cl.stats[STAT_MONSTERS]++;
            break;
        case svc_foundsecret:
            cl.stats[STAT_SECRETS]++;
            break;
        case svc_updatestat: {
            int i = MSG_GetByte();
            int value = MSG_GetLong();
            if (msg_badread) break;
            if (i < 0 || i >= MAX_CL_STATS) Host_Error("svc_updatestat: %i is invalid", i);
            cl.stats[i] = value;
            break;
        }
        case svc_spawnstaticsound: {
            float org[3];
            ReadVector(org);
            int sound_num = MSG_GetByte() & 255;
            int vol = MSG_GetByte();
            int atten = MSG_GetByte();
            if (msg_badread) break;
            // The volume is passed as the plain byte value here, whereas svc_sound scales its
            // volume to 0 to 1.
            S_AddStaticSound(cl.sound_precache[sound_num], org, static_cast<float>(vol), atten / 64.0f);
            break;
        }
        case svc_cdtrack:
            cl.cdtrack = MSG_GetByte();
            cl.looptrack = MSG_GetByte();
            // While a demo plays or records, a forced track replaces the server's choice, with -1
            // meaning none is forced. The sent numbers are stored in either case.
            if ((cls.demoplayback || cls.demorecording) && cls.forcetrack != -1) CDAudio_Play(cls.forcetrack, true);
            else CDAudio_Play(cl.cdtrack, true);
            break;
        case svc_intermission:
            cl.intermission = 1;
            cl.completed_time = static_cast<int>(cl.time);
            break;
        case svc_finale:
        case svc_cutscene:
            // The value tells the kinds of ending apart: 1 for the plain intermission, 2 for the
            // finale, 3 for a cutscene. The completion time is cut to whole seconds.
            cl.intermission = cmd == svc_finale ? 2 : 3;
            cl.completed_time = static_cast<int>(cl.time);
            SCR_CenterPrint(MSG_GetString());
            break;
        case svc_sellscreen:
            CL_QueueCommand("help", 1);
            break;
        case svc_showlmp:
            ShowScreenPic(0);
            break;
        case svc_showlmp2: {
            int mode = MSG_GetByte();
            ShowScreenPic(mode);
            break;
        }
        case svc_showlmp3: {
            int mode = MSG_GetByte();
            screen_pic *p = ShowScreenPic(mode);
            // These fields are read even when no picture slot was available, so the next command
            // still starts at the right byte.
            int draw = MSG_GetByte();
            int count = MSG_GetShort(), sx = MSG_GetShort(), sy = MSG_GetShort();
            if (!p || msg_badread) break;
            p->mode = draw;
            p->count = count;
            p->step_x = sx;
            p->step_y = sy;
            Con_Write(" x: %d, y: %d \n", p->x, p->y);
            break;
        }
        case svc_hidelmp: {
            screen_pic *p = CL_FindScreenPic(MSG_GetString());
            // Zeroing also clears the used flag, which gives the slot back for another label.
            if (p) memset(p, 0, sizeof *p);
            break;
        }
        case svc_movelmp: {
            char label[SCREEN_PIC_LABEL_SIZE];
            Str_Copy(label, MSG_GetString(), sizeof label);
            int mode = MSG_GetByte();
            int x = MSG_GetShort(), y = MSG_GetShort();
            if (msg_badread) break;
            // An unknown label is ignored, but only after the whole payload has been read.
            if (screen_pic *p = CL_FindScreenPic(label)) CL_AlignPosition(mode, x, y, &p->x, &p->y);
            break;
        }
        case svc_updatelmp: {
            char label[SCREEN_PIC_LABEL_SIZE];
            // Copied out before the path is read, so the label does not depend on the first
            // returned string surviving the second call.
            Str_Copy(label, MSG_GetString(), sizeof label);
            const char *path = MSG_GetString();
            if (msg_badread) break;
            if (screen_pic *p = CL_FindScreenPic(label)) Str_Copy(p->path, path, sizeof p->path);
            break;
        }
        case svc_skybox: {
            const char *name = MSG_GetString();
            if (!msg_badread) R_SetSkyBox(name);   // checks the name before any file is opened
            break;
        }
        case svc_changefov: {
            int fov = MSG_GetByte();
            if (msg_badread) break;
            cl.fov = static_cast<float>(fov);
            if (cvar *v = Cvar_Find("fov")) v->value = static_cast<float>(fov);
            break;
        }
        case svc_rexec:
            CL_QueueCommand(MSG_GetString(), 1);
            break;
        default:
            // An unknown command cannot be skipped, since its payload length is unknown and
            // everything after it would be misread.
            Host_Error("CL_ParseServerMessage: Illegible server message\n");
        }
    }
}
