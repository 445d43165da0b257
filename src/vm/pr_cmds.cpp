// The built-in function table and what its families share: argument and
// temporary-string helpers, client checks, the write destinations and the
// room check of message buffers, plus the small console and debugging built-ins.
// The families live in pr_cmds_entity/math/string/file/msg.cpp.
#include "vm/pr_cmds.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/host.h"

#include <cmath>
#include <cstring>


namespace {

// Fills the table of numbered built-ins, implements the small ones for errors, tracing, console
// variables and level changes, and supplies the helpers the other families call. A built-in takes
// no C++ parameters: it reads its arguments from the OFS_PARM globals and leaves a result at
// OFS_RETURN. Text goes through two static buffers, one for a temporary string result and one for
// joined arguments, and the next use of a buffer overwrites it. For messages, the destination
// lookup, the room check and the start mark are separate steps; the room check comes before the
// mark, because a refusal may empty the buffer.
char temp_string[PR_TEMP_STRING_SIZE];
char text_args[PR_TEXT_ARGS_SIZE];

// Slots that no built-in takes keep this, so the message names the fault.
void PF_Unimplemented() { PR_RaiseError("unimplemented builtin"); }

// 6: nothing to hand over to: a build without an attached debugger goes on.
void PF_Break() { Con_Write("break statement\n"); }

const char *CurrentFunctionName() {
    return pr_xfunction ? PR_GetString(pr_xfunction->name) : "";
}

// Dumps self when it names a record of the array (it may be garbage).
edict *DumpableSelf() {
    entref_t self = pr_system->self;
    // References are byte offsets, so the division gives the record number: with 500-byte records,
    // offset 1500 is record 3 and needs num_edicts to be at least 4.
    if (!PR_IsEntityRef(self) || self / pr_edict_size >= sv.num_edicts)
        return nullptr;
    return PROG_TO_EDICT(self);
}

// 10
void PF_Error() {
    const char *text = PF_TextArgs(0);
    Con_Write("======SERVER ERROR in %s:\n%s\n", CurrentFunctionName(), text);
    if (edict *e = DumpableSelf())
        ED_Dump(e);
    // Host_Error does not come back, so the text and the dump have to go out before it.
    Host_Error("Program error");
}

// 11
void PF_ObjectError() {
    const char *text = PF_TextArgs(0);
    Con_Write("======OBJECT ERROR in %s:\n%s\n", CurrentFunctionName(), text);
    if (edict *e = DumpableSelf()) {
        ED_Dump(e);
        // Released after the dump, which still reads the record's fields.
        ED_Release(e);
    }
    Host_Error("Program error");
}

// 25
void PF_DevPrint() { Con_DevWrite("%s", PF_TextArgs(0)); }

// 28 .. 31
void PF_DumpAll() { ED_DumpAll(); }
void PF_TraceOn() { pr_trace = true; }
void PF_TraceOff() { pr_trace = false; }
void PF_DumpEntity() { ED_Dump(G_EDICT(OFS_PARM0)); }

// 45
void PF_CvarValue() {
    cvar *v = Cvar_Find(G_STRING(OFS_PARM0));
    // An unknown variable reads as 0, so the program cannot tell it from one that is set to 0.
    PF_ReturnFloat(v ? v->value : 0);
}

// 46: the program drives the local console by design.
void PF_LocalCommand() { Cbuf_AddText(G_STRING(OFS_PARM0)); }

// 68, 77
void PF_PrecacheFile() { G_INT(OFS_RETURN) = G_INT(OFS_PARM0); }

// A map name that could not end or extend the command line it is put in.
bool IsPlainMapName(const char *name) {
    if (!*name)
        return false;
    for (const char *p = name; *p; p++) {
        // Without the unsigned cast, bytes above 127 could be negative and would be refused by the
        // test for 32 and below, which is meant for spaces, tabs and line ends.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 32 || c == 127 || c == '"' || c == ';')
            return false;
    }
    return true;
}

// 70
void PF_ChangeLevel() {
    // The first accepted request wins. The flag is set only after the name has passed, so a
    // refused name leaves room for another try.
    if (sv.changelevel_issued)
        return;
    const char *name = G_STRING(OFS_PARM0);
    if (!IsPlainMapName(name) || strlen(name) > 60) {
        Con_Write("ChangeLevel: refused map name \"%.60s\"\n", name);
        return;
    }
    sv.changelevel_issued = true;
    char line[80];
    // The 60 character limit makes this fit uncut: 12 for the command and its space, 60 for the
    // name, then newline and NUL, 74 of 80 bytes.
    snprintf(line, sizeof line, "changelevel %s\n", name);
    Cbuf_AddText(line);
}

// 72
void PF_CvarSet() { Cvar_Set(G_STRING(OFS_PARM0), G_STRING(OFS_PARM1)); }

// 97
void PF_CvarString() {
    cvar *v = Cvar_Find(G_STRING(OFS_PARM0));
    G_INT(OFS_RETURN) = PF_TempString(v && v->string ? v->string : "");
}

// 99
void PF_CheckExtension() { PF_ReturnFloat(static_cast<float>(PR_FindExtension(G_STRING(OFS_PARM0)))); }

} // namespace

// --- shared helpers ---------------------------------------------------------------------

int PF_Int(float f) {
    // Only NaN differs from itself.
    if (!(f == f))
        return 0;
    // The float 2147483648 is exactly 2^31, one past INT32_MAX. Both limits are tested before the
    // cast, since converting a float outside the int range is undefined.
    if (f >= 2147483648.0f)
        return INT32_MAX;
    if (f <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int>(f);
}

const char *PF_TextArgs(int first) {
    size_t used = 0;
    text_args[0] = 0;
    for (int i = first; i < pr_argc && i < PR_MAX_PARMS; i++) {
        // Each parameter occupies three words, enough for a vector, so parameter 2 starts at
        // OFS_PARM0 + 6.
        const char *s = G_STRING(OFS_PARM0 + 3 * i);
        size_t n = strlen(s);
        // `used` stays at 255 or below, so the subtraction cannot wrap. With 250 bytes used, a
        // string of 10 is cut to 5 and later ones add nothing.
        if (used + n > sizeof text_args - 1)
            n = sizeof text_args - 1 - used;
        memcpy(text_args + used, s, n);
        used += n;
    }
    text_args[used] = 0;
    return text_args;
}

char *PF_TempBuffer() { return temp_string; }

pr_string PF_TempString(const char *text) {
    // Text built in place through PF_TempBuffer arrives as the same pointer and must not be copied
    // onto itself.
    if (text != temp_string)
        Str_Copy(temp_string, text, sizeof temp_string);
    return PR_SetEngineString(temp_string);
}

void PF_ReturnString(const char *text) { G_INT(OFS_RETURN) = PR_SetEngineString(text); }

edict *PF_Self() { return PROG_TO_EDICT(pr_system->self); }

client *PF_ClientOf(const edict *e) {
    if (!svs.clients || !sv.edicts)
        return nullptr;
    // Measured in bytes so that a pointer into the middle of a record is refused as well. Record 0
    // is the world, hence the shift by one: with maxclients 4, record 4 gives clients[3] and
    // record 5 gives null.
    int64_t b = reinterpret_cast<const uint8_t *>(e) - reinterpret_cast<const uint8_t *>(sv.edicts);
    if (b < 0 || b % pr_edict_size != 0)
        return nullptr;
    int64_t n = b / pr_edict_size;
    if (n < 1 || n > maxclients)
        return nullptr;
    return &svs.clients[n - 1];
}

bool PF_LocalShortcut() {
    return PF_CvarOr("deathmatch", 0) == 0 && PF_CvarOr("coop", 0) == 0 && !is_dedicated && maxclients == 1;
}

float PF_CvarOr(const char *name, float fallback) {
    cvar *v = Cvar_Find(name);
    return v ? v->value : fallback;
}

sizebuf *PF_WriteDest(float dest) {
    switch (PF_Int(dest)) {
    case 0:
        return &sv.datagram;
    case 1: {
        entref_t ref = pr_system->message_target;
        // The program sets message_target, so the reference is checked before it is turned into a
        // pointer.
        client *cl = PR_IsEntityRef(ref) ? PF_ClientOf(PROG_TO_EDICT(ref)) : nullptr;
        if (!cl)
            PR_RaiseError("WriteDest: not a client");
        return &cl->message;
    }
    case 2:
        return &sv.reliable_datagram;
    case 3:
        return &sv.signon;
    default:
        PR_RaiseError("WriteDest: bad destination");
    }
}

bool PF_Reserve(sizebuf *sb, int length) {
    // Added in 64 bits, because PF_StringBytes can answer a length close to the int limit.
    if (int64_t(sb->cursize) + length <= sb->maxsize)
        return true;
    // Tested ahead of allow_overflow, so the datagram keeps what it already holds and is not
    // marked overflowed here.
    if (sb == &sv.datagram)
        return false;
    if (sb->allow_overflow) {
        if (!sb->overflowed)
            Con_Write("SZ_GetSpace: overflow");
        sb->overflowed = true;
        SZ_Reset(sb);
        return false;
    }
    Host_Error("%s overflow", sb == &sv.signon ? "signon buffer" : sb == &sv.reliable_datagram ? "reliable broadcast buffer" : "message buffer");
}

void PF_MarkMessageStart(sizebuf *sb) {
    if (sb == &sv.signon) {
        SV_MarkSignonStart();
        return;
    }
    if (sb == &sv.reliable_datagram) {
        SV_MarkBroadcastStart();
        return;
    }
    if (!svs.clients)
        return;
    // A buffer that belongs to no client, such as the datagram, falls through and gets no mark.
    for (int i = 0; i < maxclients; i++)
        if (sb == &svs.clients[i].message) {
            SV_MarkMessageStart(&svs.clients[i]);
            return;
        }
}

int PF_StringBytes(const char *s) {
    size_t n = strlen(s);
    return n < 0x7ffffff0u ? static_cast<int>(n) + 1 : 0x7ffffff0;
}

// --- the table ----------------------------------------------------------------------------

void PR_InstallBuiltins() {
    // Has to run before the families install theirs, or it would wipe their slots. A number nobody
    // claims then raises an error instead of calling through a null pointer.
    for (builtin_fn &b : pr_builtins)
        b = PF_Unimplemented;
    builtin_fn *t = pr_builtins;
    t[6] = PF_Break;
    t[10] = PF_Error;
    t[11] = PF_ObjectError;
    t[25] = PF_DevPrint;
    t[28] = PF_DumpAll;
    t[29] = PF_TraceOn;
    t[30] = PF_TraceOff;
    t[31] = PF_DumpEntity;
    t[45] = PF_CvarValue;
    t[46] = PF_LocalCommand;
    t[68] = PF_PrecacheFile;
    t[70] = PF_ChangeLevel;
    t[72] = PF_CvarSet;
    t[77] = PF_PrecacheFile;
    t[97] = PF_CvarString;
    t[99] = PF_CheckExtension;
    PF_InstallEntityBuiltins(t);
    PF_InstallMathBuiltins(t);
    PF_InstallStringBuiltins(t);
    PF_InstallFileBuiltins(t);
    PF_InstallMessageBuiltins(t);
    PF_ResetStrings();
    PF_ResetFiles();
}
