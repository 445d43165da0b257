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

#include <cstdio>
#include <cstring>
#include <vector>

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
    // A load can start another (a texture script naming a grass model), so
    // the globals of the outer load are put back afterwards.
    model *outer_model = loadmodel;
    char outer_name[sizeof loadname];
    memcpy(outer_name, loadname, sizeof loadname);
    auto restore = [&] {
        loadmodel = outer_model;
        memcpy(loadname, outer_name, sizeof loadname);
    };

    int mark = Hunk_GetLowMark();
    int known = mod_numknown;
    std::vector<bool> was_loaded(known);
    for (int i = 0; i < known; i++) was_loaded[i] = !mod_known[i].needs_load;
    try {
        Mod_Dispatch(mod, buffer, length);
    } catch (...) {
        // Everything this load put on the hunk is given back, so every slot
        // that came to point there is forgotten: the model, slots made or
        // loaded meanwhile, and submodel slots sharing its arrays.
        for (int i = 0; i < mod_numknown; i++) {
            model *m = &mod_known[i];
            bool loaded_meanwhile = !m->needs_load && (i >= known || !was_loaded[i]);
            bool shares_arrays = m->name[0] == '*' && mod->node_list && m->node_list == mod->node_list;
            if (m != mod && (loaded_meanwhile || shares_arrays)) Mod_ForgetSlot(m);
        }
        Mod_ForgetSlot(mod);
        Hunk_FreeToLowMark(mark);
        restore();
        throw;
    }
    restore();
}

// The whole file, read into memory of its own: a model load can start
// another one, and the hunk's single temporary block would then be taken
// from under the outer load's file.
static bool Mod_ReadFile(const char *path, std::vector<uint8_t> &out) {
    FILE *stream = nullptr;
    int length = FS_OpenStream(path, &stream);
    if (length < 0 || !stream) return false;
    out.resize(static_cast<size_t>(length));
    size_t got = length ? fread(out.data(), 1, out.size(), stream) : 0;
    fclose(stream);
    if (got != out.size()) {
        Con_Write("Mod_NumForName: could not read %s\n", path);
        return false;
    }
    com_filesize = length;
    return true;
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
    std::vector<uint8_t> file;
    if (!Mod_ReadFile(path, file)) {
        // A missing model named by a server or a game program must not end the program.
        if (crash) Host_Error("Mod_NumForName: %s not found", mod->name);
        return nullptr;
    }
    Mod_LoadFromMemory(mod, file.data(), static_cast<int>(file.size()));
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
