// The model table shared by client and server: finding a slot by name,
// loading its file on demand and handing it to the loader its first four
// bytes (or its "pics/" name) choose, alias-model cache residency, and the
// level-change reset.
#include "models/model.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"

#include <cstring>

model mod_known[MAX_MOD_KNOWN];
int mod_numknown;
model *loadmodel;
char loadname[32];
cvar gl_subdivide_size = CVAR_INIT(gl_subdivide_size, "128", 1, 0);

static const uint32_t MAGIC_ALIAS1 = 'K' | 'X' << 8 | 'P' << 16 | 'O' << 24;
static const uint32_t MAGIC_ALIAS2 = 'K' | 'X' << 8 | 'P' << 16 | '2' << 24;
static const uint32_t MAGIC_SPRITE = 'K' | 'X' << 8 | 'S' << 16 | 'P' << 24;

void Mod_Startup() {
    Cvar_RegisterVariable(&gl_subdivide_size);
    Cmd_AddCommand("mcache", Mod_Print);
    Mod_InitNoTexture();
}

model *Mod_FindSlot(const char *name) {
    if (!name || !name[0]) return nullptr;
    if (strlen(name) >= sizeof mod_known[0].name) {
        Con_Write("Mod_FindSlot: model name too long: %.64s...\n", name);
        return nullptr;
    }
    for (int i = 0; i < mod_numknown; i++)
        if (!strcmp(mod_known[i].name, name)) return &mod_known[i];
    // The table only grows, and a server can name any number of models over
    // its maps, so a full table ends the level rather than the program.
    if (mod_numknown == MAX_MOD_KNOWN) Host_Error("mod_numknown == MAX_MOD_KNOWN");
    model *mod = &mod_known[mod_numknown++];
    memset(mod, 0, sizeof *mod);
    Str_Copy(mod->name, name, sizeof mod->name);
    mod->needs_load = 1;
    return mod;
}

// Base name for hunk and cache blocks: after the last "/", before the last ".".
static void Mod_SetLoadName(const char *path) {
    const char *tail = strrchr(path, '/');
    tail = tail ? tail + 1 : path;
    size_t n = 0;
    const char *dot = strrchr(tail, '.');
    size_t len = dot ? static_cast<size_t>(dot - tail) : strlen(tail);
    for (; n < len && n < sizeof loadname - 1; n++) loadname[n] = tail[n];
    loadname[n] = 0;
    if (!n) Str_Copy(loadname, "?model?", sizeof loadname);
}

// Puts a slot back to "not loaded" after a failed load, so nothing keeps
// pointing into memory the failure gave back.
static void Mod_ForgetSlot(model *mod) {
    char name[sizeof mod->name];
    Str_Copy(name, mod->name, sizeof name);
    if (mod->type == mod_alias && mod->cache.data) Cache_Free(&mod->cache);
    memset(mod, 0, sizeof *mod);
    Str_Copy(mod->name, name, sizeof mod->name);
    mod->needs_load = 1;
}

static void Mod_Dispatch(model *mod, const uint8_t *buffer, int length) {
    Mod_SetLoadName(mod->name);
    loadmodel = mod;
    mod->needs_load = 0;
    if (!strncmp(mod->name, "pics/", 5)) {
        Mod_LoadPictureModel(mod);
        return;
    }
    uint32_t magic = 0;
    if (length >= 4) memcpy(&magic, buffer, 4);
    if (magic == MAGIC_ALIAS2)
        Mod_LoadZ2AliasModel(mod, buffer, length);
    else if (magic == MAGIC_ALIAS1)
        Mod_LoadAliasModel(mod, buffer, length);
    else if (magic == MAGIC_SPRITE)
        Mod_LoadSpriteModel(mod, buffer, length);
    else
        Mod_LoadBrushModel(mod, buffer, length);
}

void Mod_LoadFromMemory(model *mod, const uint8_t *buffer, int length) {
    int mark = Hunk_GetLowMark();
    int known = mod_numknown;
    try {
        Mod_Dispatch(mod, buffer, length);
    } catch (...) {
        // Submodel slots made by this load share its arrays: forget them too.
        for (int i = known; i < mod_numknown; i++) Mod_ForgetSlot(&mod_known[i]);
        for (int i = 0; i < known; i++)
            if (mod_known[i].name[0] == '*' && mod_known[i].node_list == mod->node_list && mod->node_list &&
                &mod_known[i] != mod)
                Mod_ForgetSlot(&mod_known[i]);
        Mod_ForgetSlot(mod);
        Hunk_FreeToLowMark(mark);
        throw;
    }
}

model *Mod_NumForName(model *mod, bool crash) {
    if (!mod) return nullptr;
    if (!mod->needs_load) {
        if (mod->type != mod_alias) return mod;
        if (Cache_Lookup(&mod->cache)) return mod;
    }

    char path[MAX_OSPATH];
    if (mod->name[0] == '*') {
        const cvar *folder = Cvar_Find("gl_decalfolder");
        Com_sprintf(path, sizeof path, "%s/%s", folder && folder->string ? folder->string : "mapmodel", mod->name + 1);
    } else {
        Str_Copy(path, mod->name, sizeof path);
    }

    if (!strncmp(mod->name, "progs/fx_", 9)) {
        int length = 0;
        const uint8_t *image = Mod_BuiltinEffectImage(&length);
        Mod_LoadFromMemory(mod, image, length);
        mod->builtin_effect = 1;
        return mod;
    }

    if (!FS_IsSafePath(path, "model")) {
        if (crash) Host_Error("Mod_NumForName: %s not found", mod->name);
        return nullptr;
    }
    uint8_t stackbuf[1024];
    const uint8_t *buffer = FS_LoadToBuffer(path, stackbuf, sizeof stackbuf);
    if (!buffer) {
        // A missing model named by a server or a game program must not end the program.
        if (crash) Host_Error("Mod_NumForName: %s not found", mod->name);
        return nullptr;
    }
    Mod_LoadFromMemory(mod, buffer, com_filesize);
    mod->builtin_effect = 0;
    return mod;
}

model *Mod_LoadByName(const char *name, bool crash) {
    return Mod_NumForName(Mod_FindSlot(name), crash);
}

void *Mod_Extradata(model *mod) {
    if (mod->type != mod_alias) return mod->extradata;
    if (void *data = Cache_Lookup(&mod->cache)) return data;
    Mod_NumForName(mod, true);
    void *data = Cache_Lookup(&mod->cache);
    if (!data) Host_Error("Mod_Extradata: caching failed");
    return data;
}

void Mod_ResetTable() {
    for (int i = 0; i < mod_numknown; i++)
        if (mod_known[i].type != mod_alias) mod_known[i].needs_load = 1;
}

// The host's name for the level-change reset.
void Mod_ClearAll() { Mod_ResetTable(); }

void Mod_KeepCached(const char *name) {
    model *mod = Mod_FindSlot(name);
    if (mod && !mod->needs_load && mod->type == mod_alias) Cache_Lookup(&mod->cache);
}

void Mod_ClearTable() {
    memset(mod_known, 0, sizeof mod_known);
    mod_numknown = 0;
    loadmodel = nullptr;
}

void Mod_Print() {
    Con_Write("Cached models:\n");
    for (int i = 0; i < mod_numknown; i++) Con_Write("%8p : %s\n", mod_known[i].cache.data, mod_known[i].name);
}
