// The host commands: running and changing levels, connecting, the server
// report, chat, player cheats and controls, kicking, the model viewer, file
// listings and the local cheats. Host_InitCommands registers them (and the
// save and configuration commands of host_save.cpp) at start-up.
#include "host/host_cmd.h"
#include "server/server.h"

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
#include "net/protocol.h"
#include "platform/sys.h"
#include "render/screen.h"
#include "server/world.h"
#include "ui/keys.h"
#include "vm/progs.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The three variables hold one saved landing point. All zero means that no point is saved, so
// Host_Telecheat_f stores the player's position then, and moves the player there once any of them
// is non-zero.
cvar telecheat_x = CVAR_INIT(telecheat_x, "0", 0, 0);
cvar telecheat_y = CVAR_INIT(telecheat_y, "0", 0, 0);
cvar telecheat_z = CVAR_INIT(telecheat_z, "0", 0, 0);

static constexpr float HOST_VERSION = 1.09f;
// CHAT_LIMIT counts the characters of a chat line before its newline. The buffer in Say adds 2 to
// it, for the newline and the closing zero.
enum { CHAT_LIMIT = 62, PLAYER_NAME_LIMIT = 15 };
constexpr int FL_GODMODE_FLAG = 64;

// --- helpers --------------------------------------------------------------------------------

// A player command typed locally goes to the server and does nothing here.
static bool ForwardedFromConsole() {
    // An origin of 0 marks a command that a client sent, which runs here on the server. With any
    // other origin the line was typed locally: it is passed on, and true tells the caller to stop.
    if (cmd_origin == 0) return false;
    Cmd_SendToServer();
    return true;
}

// The player of the client whose command is running, when there is one.
static edict *Player() {
    // Null covers three cases: no running server, no current client, or a slot that is not active.
    // Callers need only the one test before they touch the entity.
    if (!sv.active || !host_client || !host_client->active) return nullptr;
    return host_client->ent;
}

// With no program loaded this is false, so callers that must have a player test Player() or
// Host_LocalClient() as well.
static bool InDeathmatch() { return pr_system && pr_system->deathmatch != 0; }

// To the local console or, for a command a client sent, to that client.
static void Reply(const char *fmt, ...) KR_PRINTF(1, 2);
static void Reply(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    // Longer text is cut to 1023 characters. The result is then printed through "%s", so a percent
    // sign in a player or host name is not read as a format.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (cmd_origin != 0) Con_Write("%s", text);
    else SV_ClientPrintf("%s", text);
}

// Finds the player who sits at the host itself: the first active slot whose connection is a
// loopback one. The result is null when no server runs or nobody plays locally, and callers must
// expect that.
client *Host_LocalClient() {
    if (!sv.active || !svs.clients) return nullptr;
    for (int i = 0; i < maxclients; i++) {
        client *c = &svs.clients[i];
        if (c->active && c->netconnection && IsLoopbackSocket(c->netconnection)) return c;
    }
    return nullptr;
}

// The text of all arguments with one pair of surrounding double quotes removed.
static std::string ArgsUnquoted() {
    const char *rest = Cmd_ArgsRest();
    std::string text = rest ? rest : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Only the outermost pair goes, so quotes inside the text stay. A lone opening quote is
    // dropped too: "hi there with no closing quote becomes hi there.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    else if (!text.empty() && text.front() == '"') text = text.substr(1);
    return text;
}

// --- the server report --------------------------------------------------------------------

static void Host_Status_f() {
    // Typed with no local server, the command is forwarded to the server this host plays on. With
    // a local server it is answered here, and Reply picks the console or the asking client.
    if (cmd_origin != 0 && !sv.active) {
        Cmd_SendToServer();
        return;
    }
    if (!sv.active) return;
    Reply("host:    %s\n", hostname.string);
    Reply("version: %4.2f\n", HOST_VERSION);
    if (*my_tcpip_address) Reply("tcp/ip:  %s\n", my_tcpip_address);
    if (*my_ipx_address) Reply("ipx:     %s\n", my_ipx_address);
    Reply("map:     %s\n", sv.name);
    Reply("players: %i active (%i max)\n\n", SV_ActiveClientCount(), maxclients);
    for (int i = 0; i < maxclients; i++) {
        client *c = &svs.clients[i];
        if (!c->active) continue;
        // Connection time is split into hours, minutes and seconds. For 3725 seconds, minutes is
        // first 62 and hours 1; the remainders then leave 5 seconds and 2 minutes, printed as
        // 1:02:05.
        int seconds = c->netconnection ? static_cast<int>(net_time - c->netconnection->connecttime) : 0;
        // A connect time later than net_time would otherwise print negative parts.
        if (seconds < 0) seconds = 0;
        int minutes = seconds / 60, hours = minutes / 60;
        seconds %= 60;
        minutes %= 60;
        int frags = c->ent ? Cvar_Truncate(c->ent->v.frags) : 0;
        // Slots are shown counting from 1, the same number that "kick # <number>" takes and turns
        // back into an index.
        Reply("#%-2u %-16.16s  %3i  %2i:%02i:%02i\n", static_cast<unsigned>(i + 1), c->name, frags, hours, minutes,
              seconds);
        Reply("   %s\n", c->netconnection ? c->netconnection->address : "");
    }
}

// --- player flags and movement ------------------------------------------------------------

static void ToggleFlag(int flag, const char *on, const char *off) {
    if (ForwardedFromConsole()) return;
    edict *e = Player();
    if (!e || InDeathmatch()) return;
    // The program keeps its flags in a float, so they are made an integer, flipped and stored
    // back. With flags 8, the god flag 64 gives 72 and the "on" text; a second call gives 8 again
    // and the "off" text.
    int flags = Cvar_Truncate(e->v.flags) ^ flag;
    e->v.flags = static_cast<float>(flags);
    SV_ClientPrintf("%s", (flags & flag) ? on : off);
}

static void Host_God_f() { ToggleFlag(FL_GODMODE_FLAG, "godmode ON\n", "godmode OFF\n"); }
static void Host_Notarget_f() { ToggleFlag(FL_NOTARGET, "notarget ON\n", "notarget OFF\n"); }

static void ToggleMovetype(int movetype, const char *on, const char *off) {
    if (ForwardedFromConsole()) return;
    edict *e = Player();
    if (!e || InDeathmatch()) return;
    // Any other movement type switches to the wanted one, so noclip while flying goes straight to
    // noclip. Switching off leads to walking, not to the type held before.
    if (static_cast<int>(e->v.movetype) != movetype) {
        e->v.movetype = static_cast<float>(movetype);
        SV_ClientPrintf("%s", on);
    } else {
        e->v.movetype = static_cast<float>(MOVETYPE_WALK);
        SV_ClientPrintf("%s", off);
    }
}

static void Host_Noclip_f() { ToggleMovetype(MOVETYPE_NOCLIP, "noclip ON\n", "noclip OFF\n"); }
static void Host_Fly_f() { ToggleMovetype(MOVETYPE_FLY, "flymode ON\n", "flymode OFF\n"); }

static void Host_Kill_f() {
    if (ForwardedFromConsole()) return;
    edict *e = Player();
    if (!e) return;
    if (e->v.health <= 0) {
        SV_ClientPrintf("Can't suicide -- allready dead!\n");
        return;
    }
    // Program code finds its time and its acting entity in these globals, so both must be set
    // before the function is run.
    pr_system->time = static_cast<float>(sv.time);
    pr_system->self = EDICT_TO_PROG(e);
    PR_ExecuteProgram(pr_system->client_kill_function);
}

static void Host_Pause_f() {
    if (ForwardedFromConsole()) return;
    edict *e = Player();
    if (!e) return;
    if (pausable.value == 0) {
        SV_ClientPrintf("Pause not allowed.\n");
        return;
    }
    // Every client must hear of the change: without room for it, it waits.
    if (!SV_BroadcastRoom(2)) return;
    sv.paused = !sv.paused;
    // These are the two bytes for which room was checked above. The paused state flips only after
    // that check, so a refused pause leaves server and clients agreeing.
    MSG_PutByte(&sv.reliable_datagram, svc_setpause);
    MSG_PutByte(&sv.reliable_datagram, sv.paused ? 1 : 0);
    SV_BroadcastPrintf(sv.paused ? "%s paused the game\n" : "%s unpaused the game\n", PR_GetString(e->v.netname));
}

static void Host_Ping_f() {
    if (ForwardedFromConsole()) return;
    if (!Player()) return;
    SV_ClientPrintf("Client ping times:\n");
    for (int i = 0; i < maxclients; i++) {
        client *c = &svs.clients[i];
        if (!c->active) continue;
        float total = 0;
        for (float t : c->ping_times) total += t;
        // The samples are averaged over NUM_PING_TIMES and turned from seconds into whole
        // milliseconds: an average of 0.125 prints as 125.
        SV_ClientPrintf("%4i %s\n", static_cast<int>(total / static_cast<float>(NUM_PING_TIMES) * 1000), c->name);
    }
}

// --- chat ----------------------------------------------------------------------------------

static void Say(bool team_only) {
    bool from_server = false;
    // On a dedicated server the console speaks under the host name. Elsewhere a typed line goes to
    // the server first and comes back through here as a client's command, with host_client as the
    // sender.
    if (cmd_origin != 0) {
        if (!is_dedicated) {
            Cmd_SendToServer();
            return;
        }
        from_server = true;
    }
    if (Cmd_ArgCount() < 2 || !sv.active) return;
    client *sender = from_server ? nullptr : host_client;
    if (!from_server && (!sender || !sender->active)) return;

    char text[CHAT_LIMIT + 2];
    if (from_server) snprintf(text, sizeof text, "\001<%s> ", hostname.string);
    else snprintf(text, sizeof text, "\001%s: ", sender->name);
    std::string body = ArgsUnquoted();
    size_t used = strlen(text);
    // The prefix and body share CHAT_LIMIT characters. For a player named ann the prefix takes 6
    // (the lead byte, the name, a colon and a space), which leaves 56 for the body. The newline
    // then lands at index 62 and the zero at 63, the last byte of the buffer.
    if (used > CHAT_LIMIT) used = CHAT_LIMIT;
    text[used] = 0;
    size_t room = CHAT_LIMIT - used;
    if (body.size() > room) body.resize(room);
    Str_Append(text, body.c_str(), sizeof text);
    Str_Append(text, "\n", sizeof text);

    for (int i = 0; i < maxclients; i++) {
        client *c = &svs.clients[i];
        if (!c->active || !c->spawned) continue;
        // The team filter works only with teamplay on and a player as sender. Without either,
        // say_team reaches every spawned client just as say does.
        if (team_only && teamplay.value != 0 && sender && c->ent && sender->ent && c->ent->v.team != sender->ent->v.team)
            continue;
        SV_OfferText(c, text);
    }
    // The leading \001 byte is part of the message to clients and is skipped in the host's own
    // print.
    Sys_Print("%s", text + 1);
}

static void Host_Say_f() { Say(false); }
static void Host_SayTeam_f() { Say(true); }

static void Host_Tell_f() {
    if (ForwardedFromConsole()) return;
    if (Cmd_ArgCount() < 3 || !Player()) return;
    std::string text = std::string(host_client->name) + ": " + ArgsUnquoted();
    // The cut comes before the newline is added, so even an overlong message still ends its line.
    if (text.size() > CHAT_LIMIT) text.resize(CHAT_LIMIT);
    text += "\n";
    for (int i = 0; i < maxclients; i++) {
        client *c = &svs.clients[i];
        if (!c->active || !c->spawned) continue;
        // Names are compared without regard to case, and the loop ends at the first match: of two
        // spawned players with the same name, only the one in the lower slot gets the message.
        if (Str_CaseCmp(c->name, Cmd_Arg(1))) continue;
        SV_OfferText(c, text.c_str());
        break;
    }
}

// --- kick ------------------------------------------------------------------------------------

static void Host_Kick_f() {
    // The player who gives the order, kept so that nobody can kick himself. It stays null for the
    // console of a dedicated server, which has no player of its own.
    client *self = nullptr;
    if (cmd_origin == 0) {
        if (InDeathmatch()) return;
        // A remote player may not throw others off; only the host's own player may.
        if (!host_client || !host_client->active || !host_client->netconnection ||
            !IsLoopbackSocket(host_client->netconnection))
            return;
        self = host_client;
    } else {
        if (!sv.active) {
            Cmd_SendToServer();
            return;
        }
        if (!is_dedicated) self = Host_LocalClient();
    }
    if (!sv.active || Cmd_ArgCount() < 2) return;

    client *target = nullptr;
    // The # must be an argument of its own: "kick # 3" means slot index 2, while "kick bob" looks
    // for a name.
    bool by_number = Cmd_ArgCount() > 2 && !Str_Cmp(Cmd_Arg(1), "#");
    if (by_number) {
        int slot = COM_ParseInt(Cmd_Arg(2)) - 1;
        // The number is typed by a user, so it is checked against the slot range before it indexes
        // the client array.
        if (slot < 0 || slot >= maxclients) return;
        target = &svs.clients[slot];
        if (!target->active) return;
    } else {
        for (int i = 0; i < maxclients && !target; i++)
            if (svs.clients[i].active && !Str_CaseCmp(svs.clients[i].name, Cmd_Arg(1))) target = &svs.clients[i];
    }
    if (!target || target == self) return;

    char kicker[64];
    // The name is copied now because host_client is switched to the target further down. A typed
    // command has no sending client, so the name comes from the console or from _cl_name.
    if (cmd_origin != 0) Str_Copy(kicker, is_dedicated ? "Console" : Cvar_GetString("_cl_name"), sizeof kicker);
    else Str_Copy(kicker, host_client->name, sizeof kicker);

    const char *reason = Cmd_ArgsRest();
    // Skips the arguments that named the target, and what is left is the reason. In "kick # 3 bad
    // manners" two tokens are passed over, leaving "bad manners"; after a plain name it is one.
    for (int skip = by_number ? 2 : 1; reason && skip > 0; skip--) reason = COM_ParseToken(reason);
    while (reason && (*reason == ' ' || *reason == '\t')) reason++;
    std::string why = reason ? reason : "";
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();

    client *saved = host_client;
    // SV_ClientPrintf and SV_RemoveClient act on host_client, so the target takes that place for
    // both calls. The old value must be put back, or whatever runs next for the sender would act
    // on the removed client.
    host_client = target;
    if (!why.empty()) SV_ClientPrintf("Kicked by %s: %s\n", kicker, why.c_str());
    else SV_ClientPrintf("Kicked by %s\n", kicker);
    SV_RemoveClient(false);
    host_client = saved;
}

// --- give ------------------------------------------------------------------------------------

static void SetOptionalField(edict *e, int offset, float value) {
    // An offset of 0 or less means there is no such field to write, so the value is dropped
    // instead of landing in another field.
    if (offset > 0) ED_FieldAt(e, offset)->f = value;
}

static void Host_Give_f() {
    if (ForwardedFromConsole()) return;
    edict *e = Player();
    if (!e || InDeathmatch() || Cmd_ArgCount() < 2) return;
    const char *item = Cmd_Arg(1);
    float value = static_cast<float>(COM_ParseInt(Cmd_Arg(2)));
    int items = Cvar_Truncate(e->v.items);
    // With mission_mirel, nails, rockets and cells each have a second kind of ammunition. The
    // ordinary ammo field follows the weapon in hand: weapons up to 64 take the first kind, higher
    // ones the second. The fields behind SetOptionalField are set either way.
    bool low_weapon = e->v.weapon <= 64;

    // Only the first letter counts, so "h" and "health" do the same. The one exception is the
    // second letter of "6a".
    switch (item[0]) {
    case '0':
        if (mission_sorvanti) e->v.items = static_cast<float>(items | 128);
        break;
    case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        // Digits map to successive bits: 2 gives 1, 5 gives 8 and 9 gives 128. With
        // mission_sorvanti, 128 is reached through 0 instead, 9 gives 8388608, and 6a gives 65536
        // while a plain 6 keeps 16.
        int bit = 1 << (item[0] - '2');
        if (mission_sorvanti) {
            if (item[0] == '6') bit = item[1] == 'a' ? 65536 : 16;
            else if (item[0] == '9') bit = 8388608;
        }
        e->v.items = static_cast<float>(items | bit);
        break;
    }
    case 'h': e->v.health = value; break;
    case 's':
        // Shells have no second kind, so the ordinary field is set whatever weapon is held.
        if (mission_mirel) SetOptionalField(e, eval_ammo_shells1, value);
        e->v.ammo_shells = value;
        break;
    case 'n':
        if (mission_mirel) {
            SetOptionalField(e, eval_ammo_nails1, value);
            if (low_weapon) e->v.ammo_nails = value;
        } else {
            e->v.ammo_nails = value;
        }
        break;
    case 'r':
        if (mission_mirel) {
            SetOptionalField(e, eval_ammo_rockets1, value);
            if (low_weapon) e->v.ammo_rockets = value;
        } else {
            e->v.ammo_rockets = value;
        }
        break;
    case 'c':
        if (mission_mirel) {
            SetOptionalField(e, eval_ammo_cells1, value);
            if (low_weapon) e->v.ammo_cells = value;
        } else {
            e->v.ammo_cells = value;
        }
        break;
    case 'l':
        if (mission_mirel) {
            // The second kinds exist only with mission_mirel; otherwise l, m and p change nothing.
            SetOptionalField(e, eval_ammo_lava_nails, value);
            if (!low_weapon) e->v.ammo_nails = value;
        }
        break;
    case 'm':
        if (mission_mirel) {
            SetOptionalField(e, eval_ammo_multi_rockets, value);
            if (!low_weapon) e->v.ammo_rockets = value;
        }
        break;
    case 'p':
        if (mission_mirel) {
            SetOptionalField(e, eval_ammo_plasma, value);
            if (!low_weapon) e->v.ammo_cells = value;
        }
        break;
    default: break;
    }
}

// --- running a program function ------------------------------------------------------------

static void Host_Qcexec_f() {
    if (ForwardedFromConsole()) return;
    edict *e = Player();
    if (!e || developer.value == 0 || Cmd_ArgCount() < 2) return;
    // Any function of the program is reachable this way: only the host's own player.
    if (!host_client->netconnection || !IsLoopbackSocket(host_client->netconnection)) return;
    program_function *f = PR_FindFunction(Cmd_Arg(1));
    if (!f) {
        SV_ClientPrintf("bad function\n");
        return;
    }
    pr_system->time = static_cast<float>(sv.time);
    pr_system->self = EDICT_TO_PROG(e);
    // A function is known to the program by its index in pr_functions, which the pointer
    // difference gives.
    PR_ExecuteProgram(static_cast<pr_func>(f - pr_functions));
}

// --- levels ----------------------------------------------------------------------------------

static void Host_Map_f() {
    if (cmd_origin == 0) return;
    if (Cmd_ArgCount() < 2) return;
    // The old game is taken down in full, first the demo loop and the client's connection, then
    // the server, before a new level is spawned.
    CL_StopDemoLoop();
    CL_Disconnect();
    Host_ShutdownServer(false);
    key_dest = key_game;
    SCR_ShowLoadingPlaque();

    cls.mapstring[0] = 0;
    // Rebuilds the whole command line, command name included: "map start 1" is stored as "map
    // start 1" and a newline.
    for (int i = 0; i < Cmd_ArgCount(); i++) {
        if (i) Str_Append(cls.mapstring, " ", sizeof cls.mapstring);
        Str_Append(cls.mapstring, Cmd_Arg(i), sizeof cls.mapstring);
    }
    Str_Append(cls.mapstring, "\n", sizeof cls.mapstring);

    // A new game begins without the flags gathered in the last one. Host_Changelevel_f leaves them
    // alone, since it continues the same game.
    svs.serverflags = 0;
    char name[64];
    Str_Copy(name, Cmd_Arg(1), sizeof name);
    SV_SpawnServer(name);
    // The spawn can fail, which leaves sv.active false and nothing to join. A dedicated server has
    // no local player to connect.
    if (!sv.active || is_dedicated) return;

    // Arguments after the level name are kept for the connecting player, each followed by a space.
    cls.spawnparms[0] = 0;
    for (int i = 2; i < Cmd_ArgCount(); i++) {
        Str_Append(cls.spawnparms, Cmd_Arg(i), sizeof cls.spawnparms);
        Str_Append(cls.spawnparms, " ", sizeof cls.spawnparms);
    }
    Cmd_RunLine("connect local", 1);
}

static void Host_Restart_f() {
    if (cmd_origin == 0) return;
    if (!sv.active || cls.demoplayback) return;
    char name[64];
    // The name is copied out of sv first, because SV_SpawnServer sets up that same state anew.
    Str_Copy(name, sv.name, sizeof name);
    SV_SpawnServer(name);
}

static void Host_Changelevel_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Write("changelevel <levelname> : continue game on a new level\n");
        return;
    }
    if (!sv.active || cls.demoplayback) {
        Con_Write("Only the server may changelevel\n");
        return;
    }
    char name[64];
    Str_Copy(name, Cmd_Arg(1), sizeof name);
    // Must come before the spawn: what players carry over is gathered from the level that is about
    // to be replaced. Host_Restart_f does not do this step.
    SV_CollectSpawnParms();
    SV_SpawnServer(name);
}

static void Host_Connect_f() {
    if (cmd_origin == 0) return;
    CL_Connect_f();
}

static void Host_Reconnect_f() {
    if (cmd_origin == 0) return;
    CL_Reconnect_f();
}

static void Host_Version_f() {
    Con_Write("Version %4.2f\n", HOST_VERSION);
    Con_Write("Exe: 23:25:48 Sep  9 2002\n");
}

static void Host_Maps_f() {
    for (int i = 0; i < host_map_count; i++) {
        if (i % 3 == 0) Con_Write("\n %-18s ", host_map_names[i]);
        else Con_Write("%-18s", host_map_names[i]);
    }
    Con_Write("\nFound %i extra maps\n", host_map_count);
}

static void Host_Startdemos_f() {
    if (is_dedicated) {
        // The command is only queued here and runs when the command buffer is next worked through.
        // A server that is already running is left as it is.
        if (!sv.active) Cbuf_AddText("map start\n");
        return;
    }
    CL_Startdemos_f();
}

// --- model viewer ----------------------------------------------------------------------------

static edict *FindViewthing() {
    // Returns the first entity in use whose class is viewthing. The message for a failed search is
    // printed here, so callers simply return on null.
    if (sv.active) {
        for (int i = 0; i < sv.num_edicts; i++) {
            edict *e = EDICT_NUM(i);
            if (!e->free && !Str_Cmp(PR_GetString(e->v.classname), "viewthing")) return e;
        }
    }
    Con_Write("No viewthing on map\n");
    return nullptr;
}

// The model the client shows for the viewthing's slot, or null.
static model **ViewthingSlot(edict *e) {
    int index = Cvar_Truncate(e->v.modelindex);
    // Index 0 stands for no model, and the upper bound keeps a bad value from the program inside
    // the table. The address of the slot is returned so that Host_Viewmodel_f can replace its
    // content.
    if (index <= 0 || index >= MAX_MODELS) return nullptr;
    return &cl.model_precache[index];
}

static void Host_Viewmodel_f() {
    if (Cmd_ArgCount() < 2) return;
    edict *e = FindViewthing();
    if (!e) return;
    if (!FS_IsSafePath(Cmd_Arg(1), "viewmodel")) return;
    model *m = Mod_ForName(Cmd_Arg(1), false);
    if (!m) {
        Con_Write("Can't load %s\n", Cmd_Arg(1));
        return;
    }
    // The new model may have fewer frames than the old one, so the view starts again at 0.
    e->v.frame = 0;
    // Only the client's table changes, not the entity's model index. Anything else drawn through
    // the same index shows the new model too.
    if (model **slot = ViewthingSlot(e)) *slot = m;
}

static model *ViewthingModel(edict *e) {
    model **slot = ViewthingSlot(e);
    return slot ? *slot : nullptr;
}

static void PrintFrameName(model *m, int frame) {
    if (!m) return;
    // One byte more than the 16 copied from a frame name, and filled with zeros, so the name is
    // terminated even when it uses all 16. Models other than alias models print an empty name.
    char name[17] = "";
    if (m->type == mod_alias) {
        const alias_header *h = static_cast<const alias_header *>(Mod_Extradata(m));
        if (h && frame >= 0 && frame < h->frame_count) memcpy(name, Alias_Frames(h)[frame].name, 16);
    }
    Con_Write("frame %i: %s\n", frame, name);
}

static void Host_Viewframe_f() {
    if (Cmd_ArgCount() < 2) return;
    edict *e = FindViewthing();
    if (!e) return;
    model *m = ViewthingModel(e);
    // Without a model, or with one that has no frames, the only frame allowed is 0. With 10
    // frames, a request for 25 becomes 9 and one for -5 becomes 0.
    int last = m && m->frame_count > 0 ? m->frame_count - 1 : 0;
    int f = COM_ParseInt(Cmd_Arg(1));
    if (f > last) f = last;
    if (f < 0) f = 0;
    e->v.frame = static_cast<float>(f);
}

static void StepFrame(int step) {
    edict *e = FindViewthing();
    if (!e) return;
    model *m = ViewthingModel(e);
    int count = m && m->frame_count > 0 ? m->frame_count : 1;
    int f = Cvar_Truncate(e->v.frame) + step;
    // Stepping stops at either end and does not wrap round.
    if (f >= count) f = count - 1;
    if (f < 0) f = 0;
    e->v.frame = static_cast<float>(f);
    PrintFrameName(m, f);
}

static void Host_Viewnext_f() { StepFrame(1); }
static void Host_Viewprev_f() { StepFrame(-1); }

// --- file listings ---------------------------------------------------------------------------

static void Bar(int middle) {
    std::string bar = "\x1d";
    // The two end characters come on top of the given width, so Bar(26) prints 28 characters.
    bar.append(static_cast<size_t>(middle), '\x1e');
    bar += "\x1f";
    Con_Write("%s", bar.c_str());
}

static void Host_Hr_f() {
    Bar(26);
    Con_Write("\n");
}

// What List wants and how far it has got, handed through Sys_ListDirectory to ListEntry for each
// name. When no_extension is set, the ending is not used.
struct listing {
    std::string ending;
    bool no_extension;
    int count;
};

static void ListEntry(const char *name, void *ctx) {
    listing *l = static_cast<listing *>(ctx);
    size_t len = strlen(name);
    if (!strcmp(name, ".") || !strcmp(name, "..")) return;
    if (l->no_extension) {
        // Names with a dot are left out. The test looks at the name alone, which is how the list
        // of game directories is told from files with an extension.
        if (strchr(name, '.')) return;
    } else {
        // The length is tested first, since a name shorter than the ending would put the
        // comparison before its start. For start.bsp the last 4 of 9 characters are compared,
        // without regard to case.
        if (len < l->ending.size() || Str_CaseCmp(name + len - l->ending.size(), l->ending.c_str())) return;
    }
    // Three names to a row: the third, sixth and so on end the line, the others are padded to a
    // column.
    if (l->count % 3 == 2) Con_Write("%s\n", name);
    else Con_Write("%-16s", name);
    l->count++;
}

static void List(const char *heading, int bar, const char *dir, const char *ending) {
    Con_Write("%s", heading);
    Bar(bar);
    Con_Write("\n\n");
    // An empty ending asks for names without an extension.
    listing l{ending, !*ending, 0};
    Sys_ListDirectory(dir, ListEntry, &l);
    Con_Write("\n");
}

// The directory the game directories live in: the process's own directory
// unless -basedir names another, so the listings show what the engine reads.
static std::string BaseDirectory() {
    int i = COM_FindArg("-basedir");
    // COM_FindArg gives 0 when the option is absent. The second test makes sure that a value
    // follows it, so a trailing -basedir falls back to the start-up directory and then to the
    // current one.
    if (i && i < com_argc - 1) return com_argv[i + 1];
    return host_parms.basedir && *host_parms.basedir ? host_parms.basedir : ".";
}

// The temporary string lives until the whole call to List has returned, so its c_str() may be
// passed directly.
static void Host_Modlist_f() { List("\n\nDirectories ", 25, BaseDirectory().c_str(), ""); }
static void Host_Cfglist_f() { List("\n\nCfg ", 25, BaseDirectory().c_str(), ".cfg"); }
static void Host_Maplist_f() {
    std::string dir = std::string(com_gamedir) + "/maps";
    List("\n\nMap List ", 26, dir.c_str(), ".bsp");
}
static void Host_Demlist_f() { List("\n\nDem List ", 26, com_gamedir, ".dem"); }

// --- local cheats ----------------------------------------------------------------------------

// The cheats act on the host's own player, and only while its server runs.
static edict *CheatTarget() {
    if (cmd_origin == 0 || InDeathmatch()) return nullptr;
    client *c = Host_LocalClient();
    // A dedicated server, or a host that has not joined its own game, has no such player, and the
    // cheats then do nothing.
    return c ? c->ent : nullptr;
}

static const char *const cheat_names[2] = {"lister", "gremlin"};

static void Host_Cheatme_f() {
    edict *e = CheatTarget();
    if (!e) return;
    const char *name = PR_GetString(e->v.netname);
    Con_Write("Cheater! %s\n", name);
    // The names must match exactly, case included. The first sets health to -300 and the second to
    // 1; any other player gains one point per call.
    if (!Str_Cmp(name, cheat_names[0])) e->v.health = -300;
    else if (!Str_Cmp(name, cheat_names[1])) e->v.health = 1;
    else e->v.health += 1;
}

static void Host_CheatJump_f() {
    edict *e = CheatTarget();
    if (!e) return;
    Con_Write("Cheater! %s\n", PR_GetString(e->v.netname));
    e->v.velocity[2] = 500;
}

static void Host_Telecheat_f() {
    edict *e = CheatTarget();
    if (!e) return;
    const char *name = PR_GetString(e->v.netname);
    float x = telecheat_x.value, y = telecheat_y.value, z = telecheat_z.value;
    // One command does both jobs: the first call saves the spot and later calls return to it,
    // until Host_Teleclear_f zeroes the variables. A spot at exactly 0 0 0 cannot be told from
    // none.
    if (x != 0 || y != 0 || z != 0) {
        e->v.origin[0] = x;
        e->v.origin[1] = y;
        e->v.origin[2] = z;
        // Writing the origin alone does not tell the world that the entity has moved; it must be
        // linked again to be found at its new place.
        SV_Link(e, false);
        Con_Write("[%s] Teleported! %f %f %f\n", name, x, y, z);
    } else {
        Con_Write("[%s] Drop teleport landing!\n", name);
        Cvar_SetNumber("telecheat_x", e->v.origin[0]);
        Cvar_SetNumber("telecheat_y", e->v.origin[1]);
        Cvar_SetNumber("telecheat_z", e->v.origin[2]);
    }
}

static void Host_Teleclear_f() {
    // The same guards as in CheatTarget, but without the need for a running server, since only the
    // variables change.
    if (cmd_origin == 0 || InDeathmatch()) return;
    Cvar_SetNumber("telecheat_x", 0);
    Cvar_SetNumber("telecheat_y", 0);
    Cvar_SetNumber("telecheat_z", 0);
}

// --- registration ----------------------------------------------------------------------------

void Host_InitCommands() {
    static const struct {
        const char *name;
        cmd_handler fn;
    } commands[] = {
        {"status", Host_Status_f},       {"god", Host_God_f},
        {"notarget", Host_Notarget_f},   {"noclip", Host_Noclip_f},
        {"fly", Host_Fly_f},             {"map", Host_Map_f},
        {"maps", Host_Maps_f},           {"restart", Host_Restart_f},
        {"changelevel", Host_Changelevel_f}, {"connect", Host_Connect_f},
        {"reconnect", Host_Reconnect_f}, {"version", Host_Version_f},
        {"say", Host_Say_f},             {"say_team", Host_SayTeam_f},
        {"tell", Host_Tell_f},           {"kill", Host_Kill_f},
        {"pause", Host_Pause_f},         {"kick", Host_Kick_f},
        {"ping", Host_Ping_f},           {"give", Host_Give_f},
        {"startdemos", Host_Startdemos_f}, {"demos", CL_Demos_f},
        {"stopdemo", CL_Stopdemo_f},     {"viewmodel", Host_Viewmodel_f},
        {"viewframe", Host_Viewframe_f}, {"viewnext", Host_Viewnext_f},
        {"viewprev", Host_Viewprev_f},   {"qcexec", Host_Qcexec_f},
        {"maplist", Host_Maplist_f},     {"modlist", Host_Modlist_f},
        {"cfglist", Host_Cfglist_f},     {"demlist", Host_Demlist_f},
        {"hr", Host_Hr_f},               {"cheatme", Host_Cheatme_f},
        {"cheat_jump", Host_CheatJump_f}, {"telecheat", Host_Telecheat_f},
        {"teleclear", Host_Teleclear_f},
    };
    // The table is the single list of commands registered here, so a new handler needs only its
    // own row.
    for (const auto &c : commands) Cmd_AddCommand(c.name, c.fn);
    Cvar_RegisterVariable(&telecheat_x);
    Cvar_RegisterVariable(&telecheat_y);
    Cvar_RegisterVariable(&telecheat_z);
    Host_InitSaveCommands();
}
