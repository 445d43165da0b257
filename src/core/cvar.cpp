// Console variables: registration of static records, lookup, the change
// operations with the server announcement and the deathmatch/coop exclusion,
// run-time creation, config.cfg output, completion helpers and `cvarlist`.
// The scripting commands built on these live in cvar_script.cpp.
#include "core/cvar.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/host.h"
#include "core/zone.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Print to every active client of the local server (the host's text-to-all
// helper).
void SV_BroadcastPrintf(const char *fmt, ...) KR_PRINTF(1, 2);

cvar *cvar_vars = nullptr;

// Double to float without the undefined conversion of out-of-range values.
static float Cvar_ToFloat(double number) {
    if (std::isnan(number)) return static_cast<float>(number);
    if (number > 3.4028234663852886e38) return HUGE_VALF;
    if (number < -3.4028234663852886e38) return -HUGE_VALF;
    return static_cast<float>(number);
}

int Cvar_Truncate(double number) {
    if (std::isnan(number)) return 0;
    if (number >= 2147483647.0) return 2147483647;
    if (number <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(number);
}

bool Cvar_IsInfoValue(const char *text) {
    return !strpbrk(text, "\\\";");
}

float Cvar_PlainNumber(const char *text) {
    const char *s = text;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
    // Copy only the characters of the plain form so the library reader never
    // sees a hexadecimal, infinity or NaN spelling.
    std::string number;
    if (*s == '+' || *s == '-') number += *s++;
    bool digits = false;
    while (*s >= '0' && *s <= '9') { number += *s++; digits = true; }
    if (*s == '.') {
        number += *s++;
        while (*s >= '0' && *s <= '9') { number += *s++; digits = true; }
    }
    if (!digits) return 0;
    if (*s == 'e' || *s == 'E') {
        const char *e = s + 1;
        if (*e == '+' || *e == '-') e++;
        if (*e >= '0' && *e <= '9') {
            while (s < e) number += *s++;
            while (*s >= '0' && *s <= '9') number += *s++;
        }
    }
    return Cvar_ToFloat(strtod(number.c_str(), nullptr));
}

cvar *Cvar_Find(const char *name) {
    if (!name) return nullptr;
    for (cvar *v = cvar_vars; v; v = v->next)
        if (!strcmp(v->name, name)) return v;
    return nullptr;
}

float Cvar_GetNumber(const char *name) {
    cvar *v = Cvar_Find(name);
    return v ? Cvar_ToFloat(COM_ParseNumber(v->string)) : 0;
}

const char *Cvar_GetString(const char *name) {
    cvar *v = Cvar_Find(name);
    return v ? v->string : "";
}

void Cvar_RegisterVariable(cvar *variable) {
    if (Cvar_Find(variable->name)) {
        Con_Write("Can't register variable %s, allready defined\n", variable->name);
        return;
    }
    if (Cmd_IsCommand(variable->name)) {
        Con_Write("Cvar_RegisterVariable: %s is a command\n", variable->name);
        return;
    }
    // The declared default, not `string`: after Cvar_ResetList a static record
    // may still point at a copy in a zone that has been set up afresh.
    if (!variable->default_string) variable->default_string = variable->string ? variable->string : "";
    const char *def = variable->default_string;
    variable->string = Z_CopyString(def);
    variable->value = Cvar_ToFloat(COM_ParseNumber(variable->string));
    variable->next = cvar_vars;
    cvar_vars = variable;
}

// Replaces the record's text. The new copy is made before the old one is
// freed, so a caller may pass the variable's own text.
static void Cvar_ReplaceText(cvar *v, const char *text) {
    char *copy = Z_CopyString(text);
    Z_Free(const_cast<char *>(v->string));
    v->string = copy;
}

void Cvar_Set(const char *name, const char *text) {
    cvar *v = Cvar_Find(name);
    if (!v) {
        Con_Write("Cvar_Set: variable %s not found\n", name ? name : "");
        return;
    }
    if (!text) text = "";
    bool changed = strcmp(v->string, text) != 0;
    Cvar_ReplaceText(v, text);
    v->value = Cvar_ToFloat(COM_ParseNumber(v->string));

    if (v->server && changed && SV_IsActive())
        SV_BroadcastPrintf("\"%s\" changed to \"%s\"\n", v->name, v->string);

    if (!strcmp(v->name, "deathmatch") && v->value != 0)
        Cvar_Set("coop", "0");
    else if (!strcmp(v->name, "coop") && v->value != 0)
        Cvar_Set("deathmatch", "0");
}

void Cvar_SetNumber(const char *name, float number) {
    char text[128];
    snprintf(text, sizeof text, "%f", number);
    Cvar_Set(name, text);
}

bool Cvar_HandleCommandLine() {
    cvar *v = Cvar_Find(Cmd_Arg(0));
    if (!v) return false;
    if (Cmd_ArgCount() == 1) {
        Con_Write("\"%s\" is \"%s\"\n", v->name, v->string);
        return true;
    }
    Cvar_Set(v->name, Cmd_Arg(1));
    return true;
}

// config.cfg is run back through the command buffer: a `"` would end the
// quoted value and let the rest start a new command, and a newline or other
// control character would end the line. Quotes become `'`, controls go.
static std::string Cvar_ConfigText(const char *text) {
    std::string out;
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(text); *s; s++) {
        if (*s == '"') out += '\'';
        else if (*s >= 32 && *s != 127) out += static_cast<char>(*s);
    }
    return out;
}

// A run-time name (from `set` or a game program) is written bare when it reads
// back as the same single word, else quoted in the same safe form.
static std::string Cvar_ConfigName(const char *name) {
    bool bare = *name != 0 && !strstr(name, "//");
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(name); *s && bare; s++)
        if (*s <= 32 || *s >= 127 || strchr("\";{}()':", *s)) bare = false;
    if (bare) return name;
    return "\"" + Cvar_ConfigText(name) + "\"";
}

void Cvar_WriteArchived(FILE *file) {
    for (cvar *v = cvar_vars; v; v = v->next) {
        std::string name = Cvar_ConfigName(v->name);
        std::string text = Cvar_ConfigText(v->string);
        // A variable made at run time does not exist at the next start until
        // the file makes it again: a bare assignment would be an unknown
        // command, so an archived one is written as the `set` that creates it
        // archived, and only that line.
        if (v->created && v->archive) {
            fprintf(file, "set %s \"%s\" a\n", name.c_str(), text.c_str());
            continue;
        }
        if (v->archive) fprintf(file, "%s \"%s\"\n", name.c_str(), text.c_str());
        if (v->user) fprintf(file, "set %s \"%s\"\n", name.c_str(), text.c_str());
    }
}

static void Cvar_AddFlags(cvar *v, int flags) {
    if (flags & CVAR_FLAG_ARCHIVE) v->archive = 1;
    if (flags & CVAR_FLAG_SERVER) v->server = 1;
    if (flags & CVAR_FLAG_USER) v->user = 1;
}

cvar *Cvar_Create(const char *name, const char *text, int flags) {
    if (!name) return nullptr;
    if (cvar *v = Cvar_Find(name)) {
        Cvar_AddFlags(v, flags & ~CVAR_FLAG_USER);
        return v;
    }
    if (!text) return nullptr;
    if ((flags & (CVAR_FLAG_INFO | CVAR_FLAG_SERVER)) && !Cvar_IsInfoValue(text)) {
        Con_Write("invalid info cvar value\n");
        return nullptr;
    }
    // Text a server stuffs can create variables without end; a full zone
    // would end the program, so creation stops while a reserve remains.
    int64_t needed = static_cast<int64_t>(sizeof(cvar)) + strlen(name) + 2 * strlen(text) +
                     4 * (ZONE_HEADER_SIZE + ZONE_TRAILER_SIZE + 16);
    if (Z_FreeBytes() - needed < Z_ZoneSize() / 8) {
        Con_Write("Cvar_Create: zone memory low, %s not created\n", name);
        return nullptr;
    }
    cvar *v = new (Z_Malloc(sizeof(cvar))) cvar{};
    v->name = Z_CopyString(name);
    v->string = Z_CopyString(text);
    v->default_string = Z_CopyString(text);
    v->value = Cvar_PlainNumber(text);
    v->created = true;
    Cvar_AddFlags(v, flags);
    v->next = cvar_vars;
    cvar_vars = v;
    return v;
}

cvar *Cvar_SetWithFlags(const char *name, const char *text, int flags) {
    cvar *v = Cvar_Find(name);
    if (!v) return Cvar_Create(name, text, flags);
    Cvar_AddFlags(v, flags);
    if (text) {
        Cvar_ReplaceText(v, text);
        v->value = Cvar_PlainNumber(v->string);
    }
    return v;
}

cvar *Cvar_SetUser(const char *name, const char *text) {
    cvar *v = Cvar_Find(name);
    if (!v) return Cvar_Create(name, text, CVAR_FLAG_USER);
    if (!text) return v;
    if ((v->archive || v->server) && !Cvar_IsInfoValue(text)) {
        Con_Write("invalid info cvar value\n");
        return v;
    }
    if (strcmp(v->string, text)) {
        Cvar_ReplaceText(v, text);
        v->value = Cvar_PlainNumber(v->string);
    }
    return v;
}

// --- completion helpers for the console line editor ---------------------------

static bool Cvar_HasPrefix(const cvar *v, const char *prefix, size_t length) {
    return !strncmp(v->name, prefix, length);
}

const char *Cvar_CompleteVariable(const char *prefix) {
    size_t length = prefix ? strlen(prefix) : 0;
    if (!length) return nullptr;
    for (cvar *v = cvar_vars; v; v = v->next)
        if (Cvar_HasPrefix(v, prefix, length)) return v->name;
    return nullptr;
}

int Cvar_CountVariables(const char *prefix) {
    size_t length = prefix ? strlen(prefix) : 0;
    if (!length) return 0;
    int count = 0;
    for (cvar *v = cvar_vars; v; v = v->next)
        if (Cvar_HasPrefix(v, prefix, length)) count++;
    return count;
}

void Cvar_ListVariables(const char *prefix) {
    size_t length = prefix ? strlen(prefix) : 0;
    if (!length) return;
    std::vector<const char *> names;
    for (cvar *v = cvar_vars; v; v = v->next)
        if (Cvar_HasPrefix(v, prefix, length)) names.push_back(v->name);
    Cmd_PrintColumns(names.data(), static_cast<int>(names.size()));
}

static void Cvar_List_f() {
    int count = 0;
    for (cvar *v = cvar_vars; v; v = v->next, count++)
        Con_Write("%c%c%c %s \"%s\"\n", v->archive ? '*' : ' ', v->server ? 'S' : ' ',
                  v->user ? 'U' : ' ', v->name, v->string);
    Con_Write("%i cvars\n", count);
}

void Cvar_ResetList() {
    cvar_vars = nullptr;
}

void Cvar_Init() {
    Cmd_AddCommand("cvarlist", Cvar_List_f);
}
