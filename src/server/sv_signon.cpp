// The sign-on commands a client sends while it joins (prespawn, spawn, begin),
// the player settings it sends on the way (name, color), and the `map`
// command that starts a level from the console.
#include "server/server.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "net/net.h"
#include "net/protocol.h"
#include "render/screen.h"
#include "ui/keys.h"
#include "vm/progs.h"

#include <cstring>

// Handles both ends of the player-setting commands and the server's side of joining. When
// cmd_origin is nonzero, name and color store the setting in a cvar and forward the command to the
// server; when it is zero, they update host_client and broadcast the change through
// sv.reliable_datagram. The joining steps refuse a nonzero origin: prespawn queues the stored
// sign-on data, spawn sets up the player's entity and queues the current game state, and begin
// sets the spawned flag. Once that flag is set, prespawn and spawn are refused.
enum { MAX_PLAYER_NAME = 15 };

static void Forward() {
    if (CL_IsConnected()) Cmd_SendToServer();
}

// --- player settings ---------------------------------------------------------------------

static bool NameTaken(const char *name, const client *self) {
    // Inactive slots don't hold a name, and self is skipped so that a player who sends their
    // current name again doesn't clash with themselves.
    for (int i = 0; i < maxclients; i++) {
        const client *c = &svs.clients[i];
        if (c != self && c->active && !Str_CaseCmp(c->name, name)) return true;
    }
    return false;
}

// `tell` and `kick` find players by name, so no two share one: a name that
// another player has (ignoring case) gets the first free suffix "_2", "_3",
// ..., the name cut to leave room for it.
static void MakeNameUnique(char *name, size_t size, const client *self) {
    if (!NameTaken(name, self)) return;
    char base[MAX_PLAYER_NAME + 1];
    Str_Copy(base, name, sizeof base);
    // Tries MAX_SCOREBOARD suffixes, starting at 2. If every one is taken, name is left as it came
    // in.
    for (int n = 2; n < 2 + MAX_SCOREBOARD; n++) {
        char suffix[8];
        Com_sprintf(suffix, sizeof suffix, "_%i", n);
        // With "_2" keep is 13, so the 15-letter "abcdefghijklmno" becomes "abcdefghijklm_2". A
        // shorter base is kept whole: "Bob" becomes "Bob_2".
        size_t keep = MAX_PLAYER_NAME - strlen(suffix);
        if (strlen(base) < keep) keep = strlen(base);
        char candidate[MAX_PLAYER_NAME + 1];
        memcpy(candidate, base, keep);
        candidate[keep] = 0;
        Str_Append(candidate, suffix, sizeof candidate);
        if (!NameTaken(candidate, self)) {
            Str_Copy(name, candidate, size);
            return;
        }
    }
}

static void SV_Name_f() {
    if (Cmd_ArgCount() == 1) {
        Con_Write("\"name\" is \"%s\"\n", Cvar_GetString("_cl_name"));
        return;
    }
    char newname[MAX_PLAYER_NAME + 1];
    // A single argument arrives as one token; with more, the rest of the line is taken, so a name
    // with spaces needs no quotes.
    const char *text = Cmd_ArgCount() == 2 ? Cmd_Arg(1) : Cmd_ArgsRest();
    Str_Copy(newname, text ? text : "", sizeof newname);

    if (cmd_origin != 0) {
        // An unchanged name stops here, so it is neither stored nor forwarded again.
        if (!Str_Cmp(Cvar_GetString("_cl_name"), newname)) return;
        if (Cvar_Find("_cl_name")) Cvar_Set("_cl_name", newname);
        Forward();
        return;
    }
    if (!host_client || !host_client->ent) return;
    // Names reach every scoreboard, the console and `status`: no control
    // characters, whichever way the command came.
    SV_CleanClientText(newname);
    // This runs after the cleaning, which can change the text into a name already in use, and
    // before the room check, which must count any suffix added here.
    MakeNameUnique(newname, sizeof newname, host_client);
    // Every client must learn the new name: without room for it now, the
    // old one stays.
    if (!SV_BroadcastRoom(2 + static_cast<int>(strlen(newname)) + 1)) return;
    if (host_client->name[0] && Str_Cmp(host_client->name, "unconnected") && Str_Cmp(host_client->name, newname))
        Con_Write("%s renamed to %s\n", host_client->name, newname);
    Str_Copy(host_client->name, newname, sizeof host_client->name);
    // The entity's netname has to refer to the name just stored, so this follows the copy.
    host_client->ent->v.netname = PR_SetEngineString(host_client->name);

    MSG_PutByte(&sv.reliable_datagram, svc_updatename);
    MSG_PutByte(&sv.reliable_datagram, static_cast<int>(host_client - svs.clients));
    MSG_PutString(&sv.reliable_datagram, host_client->name);
}

// The mask brings the number into 0 to 15, then 14 and 15 become 13. So 14 gives 13, 16 wraps to
// 0, and -1 gives 13.
static int ColourArg(const char *text) {
    int c = COM_ParseInt(text) & 15;
    return c > 13 ? 13 : c;
}

static void SV_Color_f() {
    if (Cmd_ArgCount() == 1) {
        int value = Cvar_Truncate(Cvar_GetNumber("_cl_color"));
        Con_Write("\"color\" is \"%i %i\"\n", value >> 4, value & 15);
        Con_Write("color <0-13> [0-13]\n");
        return;
    }
    int top = ColourArg(Cmd_Arg(1));
    int bottom = Cmd_ArgCount() == 2 ? top : ColourArg(Cmd_Arg(2));
    // Top goes in the high four bits and bottom in the low four: "color 4 13" packs to 4 * 16 + 13
    // = 77, which the query above splits back into 4 and 13.
    int colour = top * 16 + bottom;

    if (cmd_origin != 0) {
        if (Cvar_Find("_cl_color")) Cvar_SetNumber("_cl_color", static_cast<float>(colour));
        Forward();
        return;
    }
    if (!host_client || !host_client->ent) return;
    if (!SV_BroadcastRoom(3)) return;
    host_client->colors = colour;
    // Team is the bottom colour plus one, so colour 0 is team 1. SV_Spawn_f derives it the same
    // way from the low four bits of colors.
    host_client->ent->v.team = static_cast<float>(bottom + 1);
    MSG_PutByte(&sv.reliable_datagram, svc_updatecolors);
    MSG_PutByte(&sv.reliable_datagram, static_cast<int>(host_client - svs.clients));
    MSG_PutByte(&sv.reliable_datagram, colour);
}

// --- sign-on steps ---------------------------------------------------------------------------

static void SV_PreSpawn_f() {
    if (cmd_origin != 0) {
        Con_Write("prespawn is not valid from the console\n");
        return;
    }
    if (!host_client || !sv.active) return;
    if (host_client->spawned) {
        Con_Write("prespawn not valid -- allready spawned\n");
        return;
    }
    sizebuf *m = &host_client->message;
    // The stored sign-on data goes in first, so the client reads all of it before the stage number
    // that follows.
    SV_AppendMessages(host_client, &sv.signon, sv.signon_starts, sv.signon_start_count);
    MSG_PutByte(m, svc_signonnum);
    MSG_PutByte(m, SIGNON_PRESPAWN);
    SV_MarkMessageStart(host_client);
    host_client->sendsignon = true;
}

static void SV_Spawn_f() {
    if (cmd_origin != 0) {
        Con_Write("spawn is not valid from the console\n");
        return;
    }
    if (!host_client || !sv.active) return;
    if (host_client->spawned) {
        Con_Write("Spawn not valid -- allready spawned\n");
        return;
    }
    SV_ClearClientMessage(host_client);
    edict *ent = host_client->ent;

    // With a loaded game the entity is neither cleared nor passed to the connect and put-client
    // programs, since that would overwrite its restored state.
    if (svs.loadgame) {
        sv.paused = false;
    } else {
        ED_ClearEdict(ent);
        // Clearing the entity wiped these fields, so they are filled again from the client slot
        // before any program reads them.
        ent->v.colormap = static_cast<float>(NUM_FOR_EDICT(ent));
        ent->v.team = static_cast<float>((host_client->colors & 15) + 1);
        ent->v.netname = PR_SetEngineString(host_client->name);
        // The programs read their inputs from these globals, so the spawn parms, time and self
        // must be set before the first call.
        memcpy(pr_system->spawn_parm, host_client->spawn_parms, sizeof pr_system->spawn_parm);
        pr_system->time = static_cast<float>(sv.time);
        pr_system->self = EDICT_TO_PROG(ent);
        PR_ExecuteProgram(pr_system->client_connect_function);
        if (!host_client->active) return;   // the program dropped it
        // True only if the client connected during this level. Connected 5 seconds ago with level
        // time 60, it is announced; connected 300 seconds ago with level time 2, it came over from
        // an earlier level and is not.
        if (host_client->netconnection && Sys_Seconds() - host_client->netconnection->connecttime <= sv.time)
            Sys_Print("%s entered the game\n", host_client->name);
        PR_ExecuteProgram(pr_system->put_client_function);
        if (!host_client->active) return;
    }

    sizebuf *m = &host_client->message;
    SV_MarkMessageStart(host_client);
    MSG_PutByte(m, svc_time);
    MSG_PutFloat(m, static_cast<float>(sv.time));

    // Every slot is sent, including inactive ones, so the client's whole scoreboard is
    // overwritten. A slot without an entity reports 0 frags.
    for (int i = 0; i < maxclients; i++) {
        client *c = &svs.clients[i];
        SV_MarkMessageStart(host_client);
        MSG_PutByte(m, svc_updatename);
        MSG_PutByte(m, i);
        MSG_PutString(m, c->name);
        MSG_PutByte(m, svc_updatefrags);
        MSG_PutByte(m, i);
        MSG_PutShort(m, c->ent ? Cvar_Truncate(c->ent->v.frags) : 0);
        MSG_PutByte(m, svc_updatecolors);
        MSG_PutByte(m, i);
        MSG_PutByte(m, c->colors & 255);
    }

    // Unset styles are sent as empty strings, so no index is left out.
    for (int i = 0; i < MAX_LIGHTSTYLES; i++) {
        SV_MarkMessageStart(host_client);
        MSG_PutByte(m, svc_lightstyle);
        MSG_PutByte(m, i);
        MSG_PutString(m, sv.lightstyles[i] ? sv.lightstyles[i] : "");
    }

    // The order matters: entry i is sent as STAT_TOTALSECRETS + i, so secrets_found goes out as
    // STAT_TOTALSECRETS + 2.
    const float stats[4] = {pr_system->secrets_total, pr_system->monsters_total,
                            pr_system->secrets_found, pr_system->monsters_killed};
    for (int i = 0; i < 4; i++) {
        SV_MarkMessageStart(host_client);
        MSG_PutByte(m, svc_updatestat);
        MSG_PutByte(m, STAT_TOTALSECRETS + i);
        MSG_PutLong(m, Cvar_Truncate(stats[i]));
    }

    SV_MarkMessageStart(host_client);
    MSG_PutByte(m, svc_setangle);
    MSG_PutAngle(m, ent->v.angles[0]);
    MSG_PutAngle(m, ent->v.angles[1]);
    // Roll is sent as 0 whatever the entity holds; only pitch and yaw are taken from it.
    MSG_PutAngle(m, 0);

    SV_MarkMessageStart(host_client);
    SV_WriteClientStatus(ent, m);

    SV_MarkMessageStart(host_client);
    // The stage number follows the state above, so the client has read names, styles, stats and
    // view angles by the time it sees it.
    MSG_PutByte(m, svc_signonnum);
    MSG_PutByte(m, SIGNON_SPAWNED);
    SV_MarkMessageStart(host_client);
    MSG_PutByte(m, svc_stufftext);
    MSG_PutString(m, "set server_engine Kestrune\n");
    SV_MarkMessageStart(host_client);
    host_client->sendsignon = true;
}

static void SV_Begin_f() {
    if (cmd_origin != 0) {
        Con_Write("begin is not valid from the console\n");
        return;
    }
    if (!host_client) return;
    host_client->spawned = true;
}

void SV_InitSignonCommands() {
    Cmd_AddCommand("prespawn", SV_PreSpawn_f);
    Cmd_AddCommand("spawn", SV_Spawn_f);
    Cmd_AddCommand("begin", SV_Begin_f);
    // These two are added only if the command doesn't exist yet, so a handler registered earlier
    // stays in place.
    if (!Cmd_IsCommand("name")) Cmd_AddCommand("name", SV_Name_f);
    if (!Cmd_IsCommand("color")) Cmd_AddCommand("color", SV_Color_f);
}
