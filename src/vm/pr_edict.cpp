// Entities: the entity array and its number and reference conversions,
// allocation with the make-room rules of a full array, release, the entity
// text of level files and save games, the level entity loader with its
// spawn-flag filter and special classes, and the entity console commands.
#include "vm/progs.h"
#include "vm/pr_builtins.h"
#include "server/server.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/host.h"
#include "core/zone.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

// --- the array ---------------------------------------------------------------------

static edict *allocated_array;   // the array ED_AllocEdictArray made last
static int array_mark;           // hunk low mark just above it

// A size outside 1 to MAX_EDICTS is replaced by MAX_EDICTS, so 0 can be passed to get the largest
// array.
void ED_AllocEdictArray(int max_edicts) {
    if (max_edicts < 1 || max_edicts > MAX_EDICTS)
        max_edicts = MAX_EDICTS;
    int64_t bytes = int64_t(max_edicts) * pr_edict_size;
    sv.edicts = static_cast<edict *>(Hunk_AllocName(static_cast<int>(bytes), "edicts"));
    memset(sv.edicts, 0, static_cast<size_t>(bytes));
    sv.max_edicts = max_edicts;
    // Entity 0 is the world and 1 to maxclients belong to the clients, so these slots count as in
    // use from the start. With 4 clients num_edicts starts at 5, and ED_Alloc hands out numbers
    // from 5 up.
    sv.num_edicts = maxclients + 1 < max_edicts ? maxclients + 1 : max_edicts;
    allocated_array = sv.edicts;
    // Must be read after the allocation: a later low mark under this value means the hunk was cut
    // back into or below the array.
    array_mark = Hunk_GetLowMark();
}

// An array allocated elsewhere is accepted on its pointer alone. For the one made by
// ED_AllocEdictArray the hunk must still reach its end, because sv.edicts itself stays non-null
// after the level memory is released.
bool ED_ArrayValid() {
    if (!sv.edicts)
        return false;
    return sv.edicts != allocated_array || Hunk_GetLowMark() >= array_mark;
}

// The limit is max_edicts, not num_edicts, because ED_Alloc asks for the slot at num_edicts before
// it raises the count. Callers that need an entity in use must check against num_edicts
// themselves.
edict *EDICT_NUM(int n) {
    if (n < 0 || n >= sv.max_edicts || !sv.edicts)
        Host_Error("EDICT_NUM: bad number %i", n);
    // Records lie pr_edict_size bytes apart, a size held in a variable rather than in the type, so
    // the address is worked out in bytes. With a size of 600, entity 3 starts at byte 1800;
    // indexing an edict pointer would use the wrong stride.
    return reinterpret_cast<edict *>(reinterpret_cast<uint8_t *>(sv.edicts) + int64_t(n) * pr_edict_size);
}

// The reverse of EDICT_NUM, but stricter: the number must be below num_edicts, and the remainder
// test refuses a pointer into the middle of a record.
int NUM_FOR_EDICT(const edict *e) {
    int64_t b = reinterpret_cast<const uint8_t *>(e) - reinterpret_cast<const uint8_t *>(sv.edicts);
    if (!sv.edicts || b < 0 || b % pr_edict_size != 0 || b / pr_edict_size >= sv.num_edicts)
        Host_Error("NUM_FOR_EDICT: bad pointer");
    return static_cast<int>(b / pr_edict_size);
}

// A reference held by the program is the byte offset of the record from the start of the array,
// not its number. A bad one comes from program data, so it raises a program error and not a host
// error.
edict *PROG_TO_EDICT(entref_t ref) {
    if (!PR_IsEntityRef(ref))
        PR_RaiseError("bad entity reference %i", ref);
    return reinterpret_cast<edict *>(reinterpret_cast<uint8_t *>(sv.edicts) + ref);
}

// Does no checking, so the pointer must belong to the current array. The world gives 0, which is
// why a zeroed entity field refers to the world.
entref_t EDICT_TO_PROG(const edict *e) {
    return static_cast<entref_t>(reinterpret_cast<const uint8_t *>(e) - reinterpret_cast<const uint8_t *>(sv.edicts));
}

// Does not test for the end of the array; the caller has to stop at num_edicts.
edict *NEXT_EDICT(edict *e) {
    return reinterpret_cast<edict *>(reinterpret_cast<uint8_t *>(e) + pr_edict_size);
}

// --- allocation ----------------------------------------------------------------------

void ED_ClearEdict(edict *e) {
    // entity_fields counts 4-byte words. Only the program's fields are zeroed; what the record
    // holds outside them, such as free_time, keeps its value.
    memset(&e->v, 0, static_cast<size_t>(progs.entity_fields) * 4);
    e->free = 0;
}

// Converting a NaN or a value outside the int range is undefined in C++, so those give 0 before
// the cast. Thus 24.9 gives 24, and 3000000000 gives 0.
static int TruncatedBits(float f) {
    if (!(f == f) || f >= 2147483648.0f || f <= -2147483648.0f)
        return 0;
    return static_cast<int>(f);
}

// Returns a cleared entity and never the world or a client slot, as each pass starts at first. The
// passes go from harmless to drastic: a slot free for long enough, a new slot at the end, a
// recently freed slot, then entities that may still be in use. Their order matters, since a live
// entity may be given up only when nothing else is left.
edict *ED_Alloc() {
    const int first = maxclients + 1;
    const float now = static_cast<float>(sv.time);
    // A slot freed at time 10.0 is refused until after 10.5. One freed before time 2 can be reused
    // at once, so the many removals while a level starts do not use up the array.
    for (int i = first; i < sv.num_edicts; i++) {
        edict *e = EDICT_NUM(i);
        // Old enough that clients will not mistake a new entity for the removed one.
        if (e->free && (e->free_time < 2 || now - e->free_time > 0.5f)) {
            ED_ClearEdict(e);
            return e;
        }
    }
    if (sv.num_edicts < sv.max_edicts) {
        edict *e = EDICT_NUM(sv.num_edicts);
        // Raised only after EDICT_NUM has accepted the slot; from here on loops over the array and
        // NUM_FOR_EDICT include it.
        sv.num_edicts++;
        ED_ClearEdict(e);
        return e;
    }

    // The array is full: make room.
    for (int i = first; i < sv.num_edicts; i++) {
        edict *e = EDICT_NUM(i);
        // The same test with looser limits: a slot freed at 40.0 is refused by the first pass at
        // 40.1 but taken here, as 0.1 is over 0.05. Anything freed before time 32 is taken without
        // waiting.
        if (e->free && (e->free_time < 32 || now - e->free_time > 0.05f)) {
            ED_ClearEdict(e);
            return e;
        }
    }
    for (int i = first; i < sv.num_edicts; i++) {
        edict *e = EDICT_NUM(i);
        // Bit 16 of effects marks an entity that may be taken over even while in use. References
        // the program still holds to it will then mean the new entity.
        if (TruncatedBits(e->v.effects) & 16) {
            ED_ClearEdict(e);
            return e;
        }
    }
    for (int i = first; i < sv.num_edicts; i++) {
        edict *e = EDICT_NUM(i);
        // The last resort picks by movetype, and bit 8 of effects exempts an entity from it. If
        // this pass finds nothing either, the allocation ends in a host error.
        int movetype = TruncatedBits(e->v.movetype);
        if (!(TruncatedBits(e->v.effects) & 8) &&
            (movetype == 5 || movetype == 9 || movetype == 10 || movetype == 11)) {
            Con_DevWrite("Fly entity removed by engine, MAX_EDICTS error\n");
            ED_ClearEdict(e);
            return e;
        }
    }
    Host_Error("ED_Alloc: no free edicts");
}

// The record stays in the array and num_edicts does not shrink; the slot is only marked for
// ED_Alloc to reuse. Fields not reset here, such as classname and targetname, keep their old
// values until then, so code that walks the array has to test free first.
void ED_Release(edict *e) {
    SV_Unlink(e);
    e->free = 1;
    e->v.model = 0;
    e->v.take_damage = 0;
    e->v.modelindex = 0;
    e->v.colormap = 0;
    e->v.skin = 0;
    e->v.frame = 0;
    e->v.solid = 0;
    for (int i = 0; i < 3; i++) {
        e->v.origin[i] = 0;
        e->v.angles[i] = 0;
    }
    e->v.next_think = -1;
    // Starts the waiting time that ED_Alloc checks before it reuses the slot.
    e->free_time = static_cast<float>(sv.time);
}

// --- printing ---------------------------------------------------------------------------

// The dump and the save form skip vector component names ("origin_x") and
// values whose words are all zero.
static bool SkipField(const program_def *d, const eval *v, const char **name_out) {
    // The name is handed back only when the suffix test lets the field through, so callers may use
    // it only after a false result.
    const char *name = PR_GetString(d->name);
    size_t len = strlen(name);
    if (len >= 2 && name[len - 2] == '_')
        return true;
    // A vector fills three words and each other type one. The test looks at the raw bits, so a
    // float of -0.0 counts as set.
    int width = (d->type & ~DEF_SAVEGLOBAL) == ev_vector ? 3 : 1;
    bool zero = true;
    for (int j = 0; j < width; j++)
        if (v[j].i)
            zero = false;
    *name_out = name;
    // Leaving zero fields out of a save loses nothing, because ED_ParseEdict zeroes the fields of
    // every entity but the world before it reads them.
    return zero;
}

void ED_Dump(edict *e) {
    if (e->free) {
        Con_Write("FREE\n");
        return;
    }
    Con_Write("\nEDICT %i:\n", NUM_FOR_EDICT(e));
    for (int i = 1; i < progs.fielddefs_count; i++) {
        const program_def *d = &pr_fielddefs[i];
        const eval *v = ED_Fields(e) + d->ofs;
        const char *name;
        if (SkipField(d, v, &name))
            continue;
        std::string line = name;
        // Pads the name to 15 columns so that the values line up: "health" gets 9 blanks.
        while (line.size() < 15)
            line += ' ';
        line += PR_ValueString(d->type, v);
        Con_Write("%s\n", line.c_str());
    }
}

// The records the commands may look at: none once the level memory is gone.
static int LiveRecords() {
    return ED_ArrayValid() && PR_IsLoaded() ? sv.num_edicts : 0;
}

void ED_DumpAll() {
    int count = LiveRecords();
    Con_Write("%i entities\n", count);
    for (int i = 0; i < count; i++)
        ED_Dump(EDICT_NUM(i));
}

void ED_PrintEdict_f() {
    int n = COM_ParseInt(Cmd_Arg(1));
    // Checked here because EDICT_NUM answers a bad number with a host error, while a mistyped
    // command should only print a message. With no level in memory the count is 0 and every number
    // is refused.
    if (n < 0 || n >= LiveRecords()) {
        Con_Write("Bad edict number\n");
        return;
    }
    ED_Dump(EDICT_NUM(n));
}

void ED_Count() {
    int count = LiveRecords();
    int active = 0, models = 0, solid = 0, step = 0;
    for (int i = 0; i < count; i++) {
        edict *e = EDICT_NUM(i);
        if (e->free)
            continue;
        active++;
        if (e->v.solid) solid++;
        if (e->v.model) models++;
        if (e->v.movetype == 4) step++;
    }
    // This total includes free slots; the lines below count only entities in use.
    Con_Write("num_edicts:%3i\n", count);
    Con_Write("active    :%3i\n", active);
    Con_Write("view      :%3i\n", models);
    Con_Write("touch     :%3i\n", solid);
    Con_Write("step      :%3i\n", step);
}

// --- entity text --------------------------------------------------------------------------

// A string value in a save file: a double quote would end the quoted token
// early, so it becomes a single quote; a backslash is doubled so that reading
// the value back (ED_CopyString) gives the same text.
static std::string SaveFormString(const char *text) {
    std::string out;
    for (const char *p = text; *p; p++) {
        // The text a\b is written as a\\b, which ED_Unescape turns back into a\b. The quote is the
        // one change that reading does not undo.
        if (*p == '"') out += '\'';
        else if (*p == '\\') out += "\\\\";
        else out += *p;
    }
    return out;
}

static std::string SaveFormValue(int type, const eval *v) {
    if ((type & ~DEF_SAVEGLOBAL) == ev_string)
        return SaveFormString(PR_GetString(v->i));
    return PR_UglyValueString(type, v);
}

void ED_SaveEntity(FILE *f, edict *e) {
    fprintf(f, "{\n");
    // A free slot is still written, as an empty pair of braces, so the position of a block in the
    // file matches the entity number. ED_ParseEdict marks an entity free when its block is empty.
    if (e->free) {
        fprintf(f, "}\n");
        return;
    }
    for (int i = 1; i < progs.fielddefs_count; i++) {
        const program_def *d = &pr_fielddefs[i];
        const eval *v = ED_Fields(e) + d->ofs;
        const char *name;
        if (SkipField(d, v, &name))
            continue;
        fprintf(f, "\"%s\" ", name);
        fprintf(f, "\"%s\"\n", SaveFormValue(d->type, v).c_str());
    }
    fprintf(f, "}\n");
}

// Writes only globals that carry the save flag and are strings, floats or entities. Zero values
// are written too, unlike in ED_SaveEntity: ED_ParseGlobals clears nothing first, so a missing
// zero would leave the old value in place.
void ED_SaveGlobals(FILE *f) {
    fprintf(f, "{\n");
    for (int i = 0; i < progs.globaldefs_count; i++) {
        const program_def *d = &pr_globaldefs[i];
        if (!(d->type & DEF_SAVEGLOBAL))
            continue;
        int type = d->type & ~DEF_SAVEGLOBAL;
        if (type != ev_string && type != ev_float && type != ev_entity)
            continue;
        fprintf(f, "\"%s\" ", PR_GetString(d->name));
        fprintf(f, "\"%s\"\n", SaveFormValue(type, &pr_globals[d->ofs]).c_str());
    }
    fprintf(f, "}\n");
}

// Backslash and n become a line break, a backslash with any other character becomes one backslash,
// and a lone backslash at the end is kept. The result is never longer than the input, so a buffer
// of strlen(text) + 1 bytes is enough.
void ED_Unescape(const char *text, char *out) {
    size_t len = strlen(text);
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\\' && i + 1 < len) {
            i++;
            *out++ = text[i] == 'n' ? '\n' : '\\';
        } else {
            *out++ = text[i];
        }
    }
    *out = 0;
}

pr_string ED_CopyString(const char *text) {
    size_t len = strlen(text);
    // Keeps len + 1 within the int that the hunk allocator takes.
    if (len > 0x7ffffff0u)
        Host_Error("ED_CopyString: string too long");
    // The text needs memory of its own because callers pass com_token, which the next parsed token
    // overwrites. Each call takes new hunk memory, sized by the text before unescaping.
    char *copy = static_cast<char *>(Hunk_AllocName(static_cast<int>(len + 1), "edstring"));
    ED_Unescape(text, copy);
    return PR_SetEngineString(copy);
}

static program_def *FindDefByName(program_def *defs, int count, const char *name) {
    for (int i = 0; i < count; i++)
        if (!strcmp(PR_GetString(defs[i].name), name))
            return &defs[i];
    return nullptr;
}

// base is either the globals or the fields of one entity, and the key's offset counts in words
// from there. An unknown field or function name returns false and leaves the word unchanged; both
// parsers turn that into a host error.
bool ED_StoreValue(eval *base, const program_def *key, const char *value) {
    eval *d = base + key->ofs;
    switch (key->type & ~DEF_SAVEGLOBAL) {
    case ev_string:
        d->i = ED_CopyString(value);
        break;
    case ev_float:
        d->f = static_cast<float>(atof(value));
        break;
    case ev_vector: {
        // Split at single blanks, as level files have always been read;
        // missing components read as 0.
        char text[128];
        Str_Copy(text, value, sizeof text);
        char *p = text;
        for (int i = 0; i < 3; i++) {
            char *word = p;
            while (*p && *p != ' ')
                p++;
            // Must be read before the blank is overwritten with the terminator. At the end of the
            // text p stays on the terminator, so the remaining words are empty and read as 0: "5"
            // gives 5 0 0, and "1  2" with two blanks gives 1 0 2.
            bool end = !*p;
            *p = 0;
            d[i].f = static_cast<float>(atof(word));
            if (!end)
                p++;
        }
        break;
    }
    case ev_entity:
        // The text holds an entity number and the word a byte offset, so it is converted through
        // the record. As EDICT_NUM allows numbers up to max_edicts, a value may name an entity
        // that is not in use yet.
        d->i = EDICT_TO_PROG(EDICT_NUM(atoi(value)));
        break;
    case ev_field: {
        program_def *def = FindDefByName(pr_fielddefs, progs.fielddefs_count, value);
        if (!def) {
            Con_Write("Can't find field %s\n", value);
            return false;
        }
        // The field's index: that is what a field-typed word holds, and what
        // the save form's field name reads back as.
        d->i = def->ofs;
        break;
    }
    case ev_function: {
        program_function *func = PR_FindFunction(value);
        if (!func) {
            Con_Write("Can't find function %s\n", value);
            return false;
        }
        // A function is stored as its index in the function table, the form PR_ExecuteProgram
        // takes.
        d->i = static_cast<int32_t>(func - pr_functions);
        break;
    }
    // Other types are left alone and still count as success, so such a key does not stop the load.
    default:
        break;
    }
    return true;
}

// The caller has already read the opening brace; the result points just past the closing one,
// ready for the next block.
const char *ED_ParseGlobals(const char *data) {
    for (;;) {
        data = COM_ParseToken(data);
        if (com_token[0] == '}')
            break;
        if (!data)
            Host_Error("ED_ParseEntity: EOF without closing brace");
        // Copied because reading the value overwrites com_token.
        std::string key = com_token;
        data = COM_ParseToken(data);
        if (!data)
            Host_Error("ED_ParseEntity: EOF without closing brace");
        if (com_token[0] == '}')
            Host_Error("ED_ParseEntity: closing brace without data");
        program_def *def = PR_FindGlobal(key.c_str());
        // The value has been read by now, so skipping an unknown name leaves the parser at the
        // next key.
        if (!def) {
            Con_Write("'%s' is not a global\n", key.c_str());
            continue;
        }
        if (!ED_StoreValue(pr_globals, def, com_token))
            Host_Error("ED_ParseGlobals: parse error");
    }
    return data;
}

// Expects the opening brace to be read already and returns the position after the closing one.
// Keys the program has no field for are skipped, while a value that cannot be stored is a host
// error.
const char *ED_ParseEdict(const char *data, edict *e) {
    bool has_data = false;
    bool has_classname = false;
    // The world is not cleared, so fields set on it before the parse survive unless the text
    // replaces them.
    if (e != sv.edicts)
        memset(&e->v, 0, static_cast<size_t>(progs.entity_fields) * 4);

    for (;;) {
        data = COM_ParseToken(data);
        if (com_token[0] == '}')
            break;
        if (!data)
            Host_Error("ED_ParseEntity: EOF without closing brace");

        bool angle_hack = false;
        std::string key;
        // "angle" gives only a yaw, so it is stored in the angles vector: "90" becomes "0 90 0"
        // further down.
        if (!strcmp(com_token, "angle")) {
            key = "angles";
            angle_hack = true;
        } else if (!strcmp(com_token, "light")) {
            key = "light_lev";
        } else {
            key = com_token;
        }
        // Blanks at the end of a key would make the name comparison fail. A key of blanks alone
        // becomes empty and is then skipped as an unknown field.
        while (!key.empty() && key.back() == ' ')
            key.pop_back();

        data = COM_ParseToken(data);
        if (!data)
            Host_Error("ED_ParseEntity: EOF without closing brace");
        if (com_token[0] == '}')
            Host_Error("ED_ParseEntity: closing brace without data");
        // Set before any key is skipped, so a block holding nothing but ignored keys is not taken
        // for a free entity.
        has_data = true;

        // Keys with a leading underscore are dropped without a message, after their value has been
        // read.
        if (key[0] == '_')
            continue;
        if (key == "classname") {
            if (has_classname) {
                // The first classname wins; later ones are read and ignored.
                Con_Write("Double classname!\n");
                continue;
            }
            has_classname = true;
        }
        program_def *def = FindDefByName(pr_fielddefs, progs.fielddefs_count, key.c_str());
        if (!def) {
            Con_DevWrite("'%s' is not a field\n", key.c_str());
            continue;
        }
        char value[64];
        const char *text = com_token;
        if (angle_hack) {
            char yaw[32];
            // Cutting the text to 31 characters ensures that the full "0 yaw 0" form fits in
            // value.
            Str_Copy(yaw, com_token, sizeof yaw);
            snprintf(value, sizeof value, "0 %s 0", yaw);
            text = value;
        }
        if (!ED_StoreValue(ED_Fields(e), def, text))
            Host_Error("ED_ParseEdict: parse error");
    }
    if (!has_data)
        e->free = 1;
    return data;
}

// --- level loading -------------------------------------------------------------------------

static float CvarNumber(const char *name) {
    return Cvar_GetNumber(name);
}

// Keeps the low 8 bits for a one-byte message field: 257 is sent as 1 and -1 as 255.
static int ByteOf(float f) {
    int v = TruncatedBits(f);
    return v & 255;
}

// A model placed as a static entity: precached and sent to clients in the
// signon data.
static void SpawnStaticModel(edict *e, pr_string model, bool transparent) {
    const char *name = PR_GetString(model);
    // The precache built-in when it is installed, else the server's own
    // precache path that the built-in uses.
    if (builtin_fn precache = pr_builtins[20]) {
        // Calls the built-in the way a program would, with the name in the first parameter global
        // and an argument count of 1. This overwrites whatever that global held.
        G_INT(OFS_PARM0) = model;
        pr_argc = 1;
        precache();
    } else {
        SV_PrecacheModel(name);
    }

    sizebuf *sb = &sv.signon;
    SV_MarkSignonStart();
    MSG_PutByte(sb, transparent ? svc_spawnstatic2 : svc_spawnstatic);
    // The index is looked up by name, so the precaching above has to come first. The order of the
    // writes from here on is the message format that clients read.
    MSG_PutByte(sb, SV_ModelIndex(name));
    MSG_PutByte(sb, ByteOf(e->v.frame));
    MSG_PutByte(sb, ByteOf(e->v.colormap));
    MSG_PutByte(sb, ByteOf(e->v.skin));
    // Origin and angle components alternate on the wire: first origin, first angle, second origin
    // and so on.
    for (int i = 0; i < 3; i++) {
        MSG_PutCoord(sb, e->v.origin[i]);
        MSG_PutAngle(sb, e->v.angles[i]);
    }
    if (transparent) {
        // Stays 255 when the program has no alpha field. Otherwise the field is scaled and
        // clamped: 0.5 gives 127.5 and is sent as 127, anything from 1 up as 255, and an unset
        // field as 0.
        int alpha = 255;
        if (eval_alpha) {
            float a = ED_FieldAt(e, eval_alpha)->f * 255;
            alpha = a >= 255 ? 255 : a > 0 ? static_cast<int>(a) : 0;
        }
        MSG_PutByte(sb, alpha);
    }
}

// The callers pass string literals, whose storage lasts for the whole run, so no copy is made.
static pr_string ConstString(const char *text) {
    return PR_SetEngineString(text);
}

static void RunSpawn(edict *e, int func) {
    pr_system->self = EDICT_TO_PROG(e);
    PR_ExecuteProgram(func);
}

// In deathmatch only bit 2048 counts and the skill bits are ignored. Otherwise the bit of the
// current skill decides: flags of 768, which is 256 + 512, keep an entity out at skills 0 and 1
// but let it in at 2 and above.
static bool Inhibited(int spawnflags) {
    if (CvarNumber("deathmatch") != 0)
        return (spawnflags & 2048) != 0;
    return (current_skill == 0 && (spawnflags & 256)) || (current_skill == 1 && (spawnflags & 512)) ||
           (current_skill >= 2 && (spawnflags & 1024));
}

// Each block is parsed into an entity, filtered by its spawn flags, and then given to the
// program's spawn function or to one of the engine's special classes. Entities that none of these
// want are released.
void ED_LoadFromFile(const char *data) {
    edict *ent = nullptr;
    int inhibited = 0;
    pr_system->time = static_cast<float>(sv.time);

    for (;;) {
        data = COM_ParseToken(data);
        if (!data)
            break;
        if (com_token[0] != '{')
            Host_Error("ED_LoadFromFile: found %s when expecting {", com_token);
        // The first block is the world and goes into entity 0; each later one takes a slot from
        // ED_Alloc.
        ent = ent ? ED_Alloc() : EDICT_NUM(0);
        data = ED_ParseEdict(data, ent);

        if (Inhibited(TruncatedBits(ent->v.spawn_flags))) {
            ED_Release(ent);
            inhibited++;
            continue;
        }
        if (!ent->v.classname) {
            Con_DevWrite("No classname for:\n");
            if (CvarNumber("developer") != 0)
                ED_Dump(ent);
            ED_Release(ent);
            continue;
        }

        // A copy, because the tests below still need the name after a spawn function may have
        // changed the field.
        std::string classname = PR_GetString(ent->v.classname);
        int func = PR_FunctionIndex(classname.c_str());

        if (CvarNumber("mod_showlight") != 0 && classname == "light")
            SpawnStaticModel(ent, ConstString("progs/fx_lux.mdl"), false);

        if (CvarNumber("mod_cityofangels") != 0 && classname == "light") {
            int n = TruncatedBits(CvarNumber("mod_cityofangels"));
            if (n == 666)
                n = static_cast<int>(COM_Rand() * 7.0 / 32767) + 1;
            std::string monster;
            switch (n) {
            case 1: monster = "monster_wizard"; break;
            case 2: monster = "monster_demon1"; break;
            case 3: monster = "monster_army"; break;
            case 4: monster = "monster_hell_knight"; break;
            case 5: monster = "monster_enforcer"; break;
            case 6: monster = "monster_shambler"; break;
            case 7: monster = "monster_dog"; break;
            case 8: monster = Cvar_GetString("temp1"); break;
            default: monster = "monster_wizard"; break;
            }
            func = PR_FunctionIndex(monster.c_str());
            if (func)
                RunSpawn(ent, func);
        }

        if (classname == "light_fluoro")
            SpawnStaticModel(ent, ConstString("progs/fx_lux.mdl"), false);

        // The program's own function comes before the engine's handling below, which serves only
        // classes the program does not define.
        if (func) {
            RunSpawn(ent, func);
            continue;
        }

        if (classname == "misc_model" || classname == "func_water") {
            // The release has to follow the message, because ED_Release clears the model, origin
            // and angles that are sent. Once in the signon data, the model needs no entity.
            SpawnStaticModel(ent, ent->v.model, false);
            ED_Release(ent);
        } else if (classname == "item_mdl") {
            // This class names its model in the message field.
            SpawnStaticModel(ent, ent->v.message, false);
            ED_Release(ent);
        } else if (classname == "light_environment") {
            SpawnStaticModel(ent, ConstString("progs/fx_lux.mdl"), false);
            ED_Release(ent);
        } else if (classname == "env_glow") {
            SpawnStaticModel(ent, ConstString("progs/fx_glow.mdl"), false);
            ED_Release(ent);
        } else if (classname == "func_illusionary" || classname == "func_wall") {
            SpawnStaticModel(ent, ent->v.model, true);
            ED_Release(ent);
        } else if (classname == "hostage_entity") {
            // The lowest bit of the random number picks one of two monsters. If the program lacks
            // the chosen one, the entity stays as parsed.
            int hostage = PR_FunctionIndex((COM_Rand() & 1) ? "monster_army" : "monster_enforcer");
            if (hostage) {
                ent->v.skin = 0;
                RunSpawn(ent, hostage);
            }
        } else if (classname == "env_sound") {
            // stays as parsed
        } else {
            if (CvarNumber("developer") != 0) {
                Con_Write("No spawn function for:\n");
                ED_Dump(ent);
            }
            ED_Release(ent);
        }
    }
    Con_DevWrite("%i entities inhibited\n", inhibited);
}

// --- the entity-trigger console commands ---------------------------------------------------

void ED_FireTrigger(const char *name) {
    if (!PR_IsLoaded() || !eval_targetname || !sv.active || !ED_ArrayValid())
        return;
    // num_edicts is read again on every turn and free is tested on arrival, so entities that a
    // touch function adds or removes during the loop are handled.
    for (int i = maxclients + 1; i < sv.num_edicts; i++) {
        edict *e = EDICT_NUM(i);
        if (e->free)
            continue;
        // A copy, since the name is printed after the touch function has run and may have changed
        // the field.
        std::string target = PR_GetString(ED_FieldAt(e, eval_targetname)->i);
        if (target != name)
            continue;
        // Set again for each match, because the function run before may have changed it. Without a
        // player it is 0, the world.
        pr_system->self = sv_player ? EDICT_TO_PROG(sv_player) : 0;
        if (e->v.touch_function) {
            PR_ExecuteProgram(e->v.touch_function);
            Con_Write("%d:%s Touch!\n", i, target.c_str());
        } else {
            Con_Write("%d:%s\n", i, target.c_str());
        }
    }
}

void ED_ListTriggers() {
    if (!PR_IsLoaded() || !eval_targetname || !sv.active || !ED_ArrayValid())
        return;
    for (int i = maxclients + 1; i < sv.num_edicts; i++) {
        edict *e = EDICT_NUM(i);
        if (e->free)
            continue;
        const char *target = PR_GetString(ED_FieldAt(e, eval_targetname)->i);
        if (*target)
            Con_Write("%d:%s\n", i, target);
    }
}
