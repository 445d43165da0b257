// Saved games (`save`, `load`: version 5 text files of the game directory) and
// the two configuration writers (`savemapcfg` for a level's renderer settings,
// `savemenucfg` for the scripted menu). Every file goes through a temporary
// that is renamed over the old one, so a failed write never loses it.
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
#include "platform/sys.h"
#include "server/world.h"
#include "vm/progs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

enum {
    SAVEGAME_VERSION = 5,
    SAVEGAME_COMMENT_LENGTH = 39,
    SAVEGAME_KILLS_POSITION = 22,
    LOADGAME_BLOCK_LIMIT = 32768,        // a block of 32767 bytes or more is damage
    SAVEGAME_FILE_LIMIT = 64 << 20,      // larger files are not saves of this engine
};

// --- names and paths -------------------------------------------------------------------------

// A save name from a command is a plain file name inside the game directory.
static bool SaveNameUsable(const char *name, const char *what) {
    if (strstr(name, "..")) {
        Con_Write("Relative pathnames are not allowed.\n");
        return false;
    }
    if (strchr(name, '/')) {
        Con_Write("%s: \"%s\" is not a plain file name\n", what, name);
        return false;
    }
    return FS_IsSafePath(name, what);
}

static std::string SavePath(const char *name) {
    char file[MAX_OSPATH];
    Str_Copy(file, name, sizeof file);
    COM_AddExtension(file, ".sav", sizeof file);
    return std::string(com_gamedir) + "/" + file;
}

// --- writing ---------------------------------------------------------------------------------

// The 39-character description the load menu shows: the level title and the
// kill counts the local client is shown. They are taken from the server's
// own records (world's message, the program's counters), which the client's
// copies follow, so a save made before the client has caught up (right
// after a load or a level change) still describes its own level.
static void SaveComment(char out[SAVEGAME_COMMENT_LENGTH + 1]) {
    memset(out, ' ', SAVEGAME_COMMENT_LENGTH);
    out[SAVEGAME_COMMENT_LENGTH] = 0;
    const char *title = sv.num_edicts > 0 ? PR_GetString(EDICT_NUM(0)->v.message) : "";
    if (!title) title = "";
    memcpy(out, title, strnlen(title, SAVEGAME_COMMENT_LENGTH));
    int killed = pr_system ? Cvar_Truncate(pr_system->monsters_killed) : 0;
    int total = pr_system ? Cvar_Truncate(pr_system->monsters_total) : 0;
    char kills[32];
    snprintf(kills, sizeof kills, "kills:%3i/%3i", killed, total);
    size_t n = strlen(kills);
    if (n > SAVEGAME_COMMENT_LENGTH - SAVEGAME_KILLS_POSITION) n = SAVEGAME_COMMENT_LENGTH - SAVEGAME_KILLS_POSITION;
    memcpy(out + SAVEGAME_KILLS_POSITION, kills, n);
    for (int i = 0; i < SAVEGAME_COMMENT_LENGTH; i++)
        if (out[i] == ' ' || out[i] == 0 || out[i] == '\n' || out[i] == '\r') out[i] = '_';
}

bool Host_WriteSaveGame(const char *path) {
    char tmp[MAX_OSPATH + 32];
    FILE *f = FS_BeginSafeWrite(path, tmp, sizeof tmp);
    if (!f) {
        Con_Write("ERROR: couldn't open.\n");
        return false;
    }
    char comment[SAVEGAME_COMMENT_LENGTH + 1];
    SaveComment(comment);
    fprintf(f, "%i\n", SAVEGAME_VERSION);
    fprintf(f, "%s\n", comment);
    for (float parm : svs.clients[0].spawn_parms) fprintf(f, "%f\n", parm);
    fprintf(f, "%d\n", current_skill);
    fprintf(f, "%s\n", sv.name);
    fprintf(f, "%f\n", sv.time);
    for (const char *style : sv.lightstyles) fprintf(f, "%s\n", style && *style ? style : "m");
    ED_SaveGlobals(f);
    for (int i = 0; i < sv.num_edicts; i++) ED_SaveEntity(f, EDICT_NUM(i));
    return FS_FinishSafeWrite(f, tmp, path);
}

static void Host_Savegame_f() {
    if (cmd_origin == 0) return;
    if (!sv.active) {
        Con_Write("Not playing a local game.\n");
        return;
    }
    if (cl.intermission) {
        Con_Write("Can't save in intermission.\n");
        return;
    }
    if (maxclients != 1) {
        Con_Write("Can't save multiplayer games.\n");
        return;
    }
    if (Cmd_ArgCount() != 2) {
        Con_Write("save <savename> : save a game\n");
        return;
    }
    if (!SaveNameUsable(Cmd_Arg(1), "save")) return;
    for (int i = 0; i < maxclients; i++) {
        const client *c = &svs.clients[i];
        if (c->active && c->ent && c->ent->v.health <= 0) {
            Con_Write("Can't savegame with a dead player\n");
            return;
        }
    }
    std::string path = SavePath(Cmd_Arg(1));
    Con_Write("Saving game to %s...\n", path.c_str());
    if (Host_WriteSaveGame(path.c_str())) Con_Write("done.\n");
}

// --- reading ---------------------------------------------------------------------------------

struct save_reader {
    const char *p, *end;
};

// The next line without its end; false at the end of the text.
static bool ReadLine(save_reader *r, std::string *line) {
    if (r->p >= r->end) return false;
    const char *start = r->p;
    while (r->p < r->end && *r->p != '\n') r->p++;
    line->assign(start, static_cast<size_t>(r->p - start));
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (r->p < r->end) r->p++;
    return true;
}

// The next header line; at the end of the text an empty one, and `cut` is set.
static std::string NeedLine(save_reader *r, bool *cut) {
    std::string line;
    if (!ReadLine(r, &line)) *cut = true;
    return line;
}

// Checks that a block is "{", key and value pairs, "}"; answers the damage.
static const char *BlockDamage(const std::string &block) {
    const char *p = COM_ParseToken(block.c_str());
    if (!p || strcmp(com_token, "{")) return "First token isn't a brace";
    for (;;) {
        p = COM_ParseToken(p);
        if (com_token[0] == '}') return nullptr;
        if (!p) return "ED_ParseEntity: EOF without closing brace";
        p = COM_ParseToken(p);
        if (!p) return "ED_ParseEntity: EOF without closing brace";
        if (com_token[0] == '}') return "ED_ParseEntity: closing brace without data";
    }
}

// Cuts the rest of the file into entity-text blocks, each up to and including
// its closing brace; a brace inside a quoted value does not end a block.
// Answers the damage found, or null.
static const char *SplitBlocks(const char *p, const char *end, std::vector<std::string> *blocks) {
    for (;;) {
        const char *start = p;
        bool quoted = false, closed = false, content = false;
        while (p < end) {
            char c = *p++;
            if (static_cast<unsigned char>(c) > ' ') content = true;
            if (c == '"') quoted = !quoted;
            else if (c == '}' && !quoted) {
                closed = true;
                break;
            }
            if (p - start >= LOADGAME_BLOCK_LIMIT - 1) return "Loadgame buffer overflow";
        }
        if (!closed) return content ? "ED_ParseEntity: EOF without closing brace" : nullptr;
        blocks->emplace_back(start, static_cast<size_t>(p - start));
        if (const char *damage = BlockDamage(blocks->back())) return damage;
    }
}

// Damage found before the running game is given up: a server error on a
// client, where it unwinds to the next frame; on a dedicated server the
// message is printed and the level it runs goes on.
static bool RefuseDamagedSave(const char *damage) {
    if (is_dedicated) {
        Con_Write("Host_Error: %s\n", damage);
        return false;
    }
    Host_Error("%s", damage);
}

// Goes through one checked block as the entity-text parser will, with the
// level's program loaded: adds the hunk bytes its string values take and
// answers the value the parser would fail on (a field or function the program
// lacks, an entity number outside the array), or null.
static const char *CheckValues(const std::string &block, bool globals, int64_t *room) {
    const char *p = COM_ParseToken(block.c_str());   // the opening brace
    for (;;) {
        p = COM_ParseToken(p);
        if (!p || com_token[0] == '}') return nullptr;
        std::string key = com_token;
        while (!key.empty() && key.back() == ' ') key.pop_back();
        p = COM_ParseToken(p);
        if (!p) return nullptr;
        if (!globals && (key == "angle" || key == "light" || key[0] == '_')) continue;
        const program_def *def = globals ? PR_FindGlobal(key.c_str()) : PR_FindField(key.c_str());
        if (!def) continue;
        switch (def->type & ~DEF_SAVEGLOBAL) {
        case ev_string: *room += 32 + static_cast<int64_t>(strlen(com_token)); break;
        case ev_field:
            if (!PR_FindField(com_token)) return "Loadgame: a value names a field the program does not have";
            break;
        case ev_function:
            if (!PR_FindFunction(com_token)) return "Loadgame: a value names a function the program does not have";
            break;
        case ev_entity: {
            double n = COM_ParseNumber(com_token);
            if (!(n >= 0 && n < sv.max_edicts)) return "Loadgame: an entity number outside the level";
            break;
        }
        default: break;
        }
    }
}

bool Host_LoadGameFromText(const char *data, size_t length) {
    if (!data) length = 0;
    save_reader r{data, data + length};
    // The text is read only up to a NUL, as any text file.
    const char *nul = length ? static_cast<const char *>(memchr(data, 0, length)) : nullptr;
    if (nul) r.end = nul;

    std::string line;
    if (!ReadLine(&r, &line)) {
        Con_Write("Savegame is version %i, not %i\n", 0, SAVEGAME_VERSION);
        return false;
    }
    int version = COM_ParseInt(line.c_str());
    if (version != SAVEGAME_VERSION) {
        Con_Write("Savegame is version %i, not %i\n", version, SAVEGAME_VERSION);
        return false;
    }
    bool cut = false;
    NeedLine(&r, &cut);   // the comment, for the menus
    float parms[NUM_SPAWN_PARMS];
    for (float &parm : parms) parm = static_cast<float>(COM_ParseNumber(NeedLine(&r, &cut).c_str()));
    float level_skill = static_cast<float>(COM_ParseNumber(NeedLine(&r, &cut).c_str()));
    char mapname[64];
    Str_Copy(mapname, NeedLine(&r, &cut).c_str(), sizeof mapname);
    double time = COM_ParseNumber(NeedLine(&r, &cut).c_str());
    std::string styles[MAX_LIGHTSTYLES];
    for (std::string &style : styles) style = NeedLine(&r, &cut);
    if (cut) return RefuseDamagedSave("Loadgame: the save ends before its entities");
    // Every block is checked before the running game is given up.
    std::vector<std::string> blocks;
    if (const char *damage = SplitBlocks(r.p, r.end, &blocks)) return RefuseDamagedSave(damage);
    if (blocks.empty()) return RefuseDamagedSave("Loadgame: the save has no globals block");
    // The world and every player's record come first; without them the
    // clients' entities would lie outside the array.
    if (blocks.size() - 1 < static_cast<size_t>(maxclients) + 1)
        return RefuseDamagedSave("Loadgame: the save has no record for the world and every player");
    if (blocks.size() - 1 > static_cast<size_t>(MAX_EDICTS))
        return RefuseDamagedSave("Loadgame: more entities than a level can hold");

    if (!std::isfinite(time) || time < 0 || time > MAX_SERVER_TIME)
        return RefuseDamagedSave("Loadgame: the server time is not a time");
    int skill_level = 0;
    if (level_skill >= 0 && level_skill <= 3) skill_level = static_cast<int>(level_skill + 0.1f);
    else if (level_skill > 3) skill_level = 3;
    current_skill = skill_level;
    Cvar_SetNumber("skill", static_cast<float>(skill_level));

    CL_Disconnect();
    if (sv.active) Host_ShutdownServer(false);
    SV_SpawnServer(mapname);
    if (!sv.active) {
        Con_Write("Couldn't load map\n");
        return false;
    }
    sv.paused = true;
    svs.loadgame = true;

    // Every string value and light style is copied onto the hunk; a save
    // holding more than the level memory left is refused here instead of
    // failing an allocation, and so is one the parser would stop on: the
    // saved level has replaced the running one, so the error ends it (a
    // dedicated server then starts the level it served before).
    int64_t needed = 0;
    for (const std::string &style : styles) needed += 32 + static_cast<int64_t>(style.size());
    const char *damage = nullptr;
    for (size_t b = 0; b < blocks.size() && !damage; b++) damage = CheckValues(blocks[b], b == 0, &needed);
    if (!damage && needed > Hunk_FreeSpace()) damage = "Loadgame: the save's strings do not fit in memory";
    if (damage) Host_Error("%s", damage);

    for (int i = 0; i < MAX_LIGHTSTYLES; i++) {
        size_t n = styles[i].size() + 1;
        char *copy = static_cast<char *>(Hunk_AllocName(static_cast<int>(n), "lightstyles"));
        memcpy(copy, styles[i].c_str(), n);
        sv.lightstyles[i] = copy;
    }

    const char *start = COM_ParseToken(blocks[0].c_str());
    ED_ParseGlobals(start);
    // The saved flags are the game's flags from here on: a restart of this
    // level, or the next spawn, starts from them and not from whatever game
    // the process ran before the load.
    svs.serverflags = pr_system->server_flags;

    int old_count = sv.num_edicts;
    int entnum = 0;
    for (size_t b = 1; b < blocks.size(); b++, entnum++) {
        if (entnum >= sv.max_edicts) Host_Error("Loadgame: more entities than a level can hold");
        edict *ent = EDICT_NUM(entnum);
        memset(&ent->v, 0, static_cast<size_t>(progs.entity_fields) * 4);
        ent->free = false;
        ED_ParseEdict(COM_ParseToken(blocks[b].c_str()), ent);
        if (ent->free) SV_Unlink(ent);
        else SV_Link(ent, false);
    }
    // Records the level spawned beyond the saved ones are not part of the game.
    for (int i = entnum; i < old_count && i < sv.max_edicts; i++) {
        edict *ent = EDICT_NUM(i);
        SV_Unlink(ent);
        ent->free = true;
    }
    sv.num_edicts = entnum;
    sv.time = time;
    memcpy(svs.clients[0].spawn_parms, parms, sizeof parms);

    if (!is_dedicated) {
        CL_EstablishConnection("local");
        CL_Reconnect_f();
    }
    return true;
}

bool Host_LoadGameFile(const char *path) {
    // Only a regular file: a pipe or device by the save's name would block
    // the game or never end.
    FILE *f = Sys_OpenRegularStream(path);
    if (!f) {
        Con_Write("ERROR: couldn't open.\n");
        return false;
    }
    std::vector<char> text;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.insert(text.end(), chunk, chunk + n);
        if (text.size() > SAVEGAME_FILE_LIMIT) break;
    }
    bool failed = ferror(f) != 0;
    fclose(f);
    // An empty file or one that cannot be read holds no save.
    if (failed || text.empty()) {
        Con_Write("ERROR: couldn't open.\n");
        return false;
    }
    if (text.size() > SAVEGAME_FILE_LIMIT) {
        Con_Write("ERROR: %s is too large for a saved game.\n", path);
        return false;
    }
    return Host_LoadGameFromText(text.data(), text.size());
}

static void Host_Loadgame_f() {
    if (cmd_origin == 0) return;
    if (Cmd_ArgCount() != 2) {
        Con_Write("load <savename> : load a game\n");
        return;
    }
    if (!SaveNameUsable(Cmd_Arg(1), "load")) return;
    CL_StopDemoLoop();
    std::string path = SavePath(Cmd_Arg(1));
    Con_Write("Loading game from %s...\n", path.c_str());
    Host_LoadGameFile(path.c_str());
}

// --- configuration files -----------------------------------------------------------------------

// A value written into a command script: a double quote would end the quoted
// value and start a new command, so it becomes a single quote; control
// characters (a newline among them) are dropped.
static std::string ScriptValue(const char *text) {
    std::string out;
    for (const char *p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') out += '\'';
        else if (c >= ' ') out += *p;
    }
    return out;
}

static bool WriteScript(const std::string &path, const std::string &text) {
    char tmp[MAX_OSPATH + 32];
    FILE *f = FS_BeginSafeWrite(path.c_str(), tmp, sizeof tmp);
    if (!f) return false;
    fwrite(text.data(), 1, text.size(), f);
    return FS_FinishSafeWrite(f, tmp, path.c_str());
}

static void Host_SaveMapCfg_f() {
    if (!sv.active || !sv.name[0]) {
        Con_Write("No map loaded.\n");
        return;
    }
    if (!FS_IsSafePath(sv.name, "savemapcfg")) return;
    std::string path = std::string(com_gamedir) + "/maps/cfgs/" + sv.name + ".cfg";
    Con_Write("%s--\n", path.c_str());

    static const char *const lines[][2] = {
        {"gl_fogenable", "\t\t"}, {"gl_fogred", "\t\t\t"}, {"gl_foggreen", "\t\t"}, {"gl_fogblue", "\t\t\t"},
        {"gl_fogstart", "\t\t"}, {"gl_fogend", "\t\t\t"}, {"r_wateralpha", "\t\t"}, {"sv_skyvalue", "\t\t"},
        {"sv_skydim", "\t\t\t"}, {"sv_skyspeedscale", "\t"}, {"sv_skyflattern", "\t\t"}, {"r_autolava", "\t\t"},
        {"r_autotele", "\t\t"}, {"r_autosnow", "\t\t"}, {"r_autorain", "\t\t"}, {"r_autofogwater", "\t"},
        {"r_autobubbleglobal", "\t"}, {"r_autolightday", "\t"}, {"r_autozing", "\t\t"}, {"r_autofluor", "\t"},
        {"r_autobubbles", "  "}, {"gl_sun", "\t\t\t"}, {"gl_sun_x", "\t\t"}, {"gl_sun_y", "\t\t"},
        {"gl_sun_z", "\t\t"},
    };
    std::string text = "// Autogenerated\n";
    for (const auto &l : lines)
        text += std::string(l[0]) + l[1] + "\"" + ScriptValue(Cvar_GetString(l[0])) + "\"\n";
    if (sky_box_name[0]) text += "loadsky \"" + ScriptValue(sky_box_name) + "\"\n";
    text += std::string("exec  \"") + ScriptValue(sv.name) + ".user.cfg\"\n";

    if (!WriteScript(path, text)) Con_Write("\nCouldn't save map settings.\n");
    else Con_Write("\nSaved map settings.\n");
}

static void Host_SaveMenuCfg_f() {
    if (sv.name[0] && !FS_IsSafePath(sv.name, "savemenucfg")) return;
    std::string path = std::string(com_gamedir) + "/" + sv.name + ".txt";
    Con_Write("%s--\n", path.c_str());

    std::string text = "// Autogenerated\n\n menu_mode 1\n menu_clear\n";
    for (int n = 0; n <= 9; n++) {
        std::string label = "menu_" + std::to_string(n), command = "xmenu_" + std::to_string(n);
        text += label + "\t\"" + ScriptValue(Cvar_GetString(label.c_str())) + "\"\n";
        text += command + "\t\"" + ScriptValue(Cvar_GetString(command.c_str())) + "\"\n";
    }
    for (const char *name : {"menu_items", "menu_select", "menu_image"})
        text += std::string(name) + "\t\"" + ScriptValue(Cvar_GetString(name)) + "\"\n";

    if (!WriteScript(path, text)) Con_Write("\nCouldn't save menu settings.\n");
    else Con_Write("\nSaved menu settings.\n");
}

void Host_InitSaveCommands() {
    Cmd_AddCommand("save", Host_Savegame_f);
    Cmd_AddCommand("load", Host_Loadgame_f);
    Cmd_AddCommand("savemapcfg", Host_SaveMapCfg_f);
    Cmd_AddCommand("savemenucfg", Host_SaveMenuCfg_f);
}
