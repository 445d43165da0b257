// Built-ins of text: number and vector formatting, zone copies that outlive
// the level, length, concatenation, substrings, parsing, prefixes, vertical
// text and the numbered-global setter. Every string the program gets back is
// an engine string (a table offset), never a host pointer.
#include "vm/pr_cmds.h"
#include "core/console.h"
#include "core/zone.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

// The copies PF_ZoneString made and has not freed: only these may be freed.
std::unordered_set<char *> zone_strings;
char concat_buffer[PR_TEMP_STRING_SIZE];

// Zone memory kept free for the engine's own use: a program that leaks zone
// strings gets a program error instead of starving the engine.
constexpr int kZoneReserve = 64 * 1024;

// 26
void PF_FloatToString() {
    float f = G_FLOAT(OFS_PARM0);
    char text[64];
    if (f == std::trunc(f)) {
        snprintf(text, sizeof text, "%d", PF_Int(f));
    } else {
        snprintf(text, sizeof text, "%1f", f);
        if (strchr(text, '.')) {
            size_t n = strlen(text);
            while (n > 0 && text[n - 1] == '0' && text[n - 2] != '.')
                text[--n] = 0;
        }
    }
    G_INT(OFS_RETURN) = PF_TempString(text);
}

// 27
void PF_VectorToString() {
    const float *v = G_VECTOR(OFS_PARM0);
    char text[PR_TEMP_STRING_SIZE];
    snprintf(text, sizeof text, "'%5.1f %5.1f %5.1f'", v[0], v[1], v[2]);
    G_INT(OFS_RETURN) = PF_TempString(text);
}

// 79
void PF_ZoneString() {
    const char *s = G_STRING(OFS_PARM0);
    size_t len = strlen(s);
    if (len > 0x100000 || Z_FreeBytes() < static_cast<int>(len) + 1 + kZoneReserve)
        PR_RaiseError("PF_ZoneString: out of zone memory");
    char *copy = static_cast<char *>(Z_Malloc(static_cast<int>(len) + 1));
    memcpy(copy, s, len + 1);
    zone_strings.insert(copy);
    PF_ReturnString(copy);
}

// 80
void PF_ZoneFree() {
    char *s = const_cast<char *>(G_STRING(OFS_PARM0));
    auto found = zone_strings.find(s);
    if (found == zone_strings.end()) {
        Con_DevWrite("PF_ZoneFree: not a zone string\n");
        return;
    }
    zone_strings.erase(found);
    PR_ForgetEngineString(s);
    Z_Free(s);
}

// 81
void PF_StringLength() { PF_ReturnFloat(static_cast<float>(strlen(G_STRING(OFS_PARM0)))); }

// 82
void PF_StringConcat() {
    // Both pieces are read before the buffer is written: either may be a
    // previous result in the very same buffer.
    char joined[PR_TEMP_STRING_SIZE + PR_TEXT_ARGS_SIZE];
    Str_Copy(joined, G_STRING(OFS_PARM0), sizeof joined);
    Str_Append(joined, PF_TextArgs(1), sizeof joined);
    memset(concat_buffer, 0, sizeof concat_buffer);
    Str_Copy(concat_buffer, joined, sizeof concat_buffer);
    PF_ReturnString(concat_buffer);
}

// 83
void PF_Substring() {
    const char *s = G_STRING(OFS_PARM0);
    int len = static_cast<int>(strlen(s));
    int start = PF_Int(G_FLOAT(OFS_PARM1));
    int count = PF_Int(G_FLOAT(OFS_PARM2));
    if (start > len)
        start = len - 1;
    if (start < 0)
        start = 0;
    if (count < 0)
        count = 0;
    int n = len - start < count ? len - start : count;
    if (n > PR_TEMP_STRING_SIZE - 1)
        n = PR_TEMP_STRING_SIZE - 1;
    char text[PR_TEMP_STRING_SIZE];
    memcpy(text, s + start, static_cast<size_t>(n));
    text[n] = 0;
    G_INT(OFS_RETURN) = PF_TempString(text);
}

// 84
void PF_StringToFloat() { PF_ReturnFloat(static_cast<float>(atof(G_STRING(OFS_PARM0)))); }

// 85
void PF_StringToVector() {
    const char *p = G_STRING(OFS_PARM0);
    float out[3] = {0, 0, 0};
    for (float &c : out) {
        while (*p == ' ' || *p == '\'')
            p++;
        char *end;
        c = static_cast<float>(strtod(p, &end));
        if (end == p)
            break;
        p = end;
    }
    PF_ReturnVector(out);
}

// 92
void PF_StringPrefix() {
    const char *text = G_STRING(OFS_PARM0);
    const char *prefix = G_STRING(OFS_PARM1);
    while (*text == ' ' || *text == '\t')
        text++;
    PF_ReturnFloat(strncmp(text, prefix, strlen(prefix)) == 0 ? 1 : 0);
}

// 93: kept for programs that call it; it has never parsed anything.
void PF_ScanString() {
    const float zero[3] = {0, 0, 0};
    PF_ReturnVector(zero);
}

// 94
void PF_VerticalText() {
    const char *s = G_STRING(OFS_PARM0);
    char text[PR_TEMP_STRING_SIZE];
    size_t n = 0;
    for (; *s && n + 2 < sizeof text; s++) {
        text[n++] = *s;
        text[n++] = '\n';
    }
    text[n] = 0;
    G_INT(OFS_RETURN) = PF_TempString(text);
}

// A string global that the numbered setter wrote in this level: one copy in
// the level memory per global, rewritten by every later call, so a program
// that sets one each frame does not take new memory each frame.
struct numbered_copy {
    int ofs;
    char *text;
    pr_string ref;
};
std::vector<numbered_copy> numbered_copies;
int numbered_copies_level = -1;

pr_string NumberedCopy(int ofs, const char *value) {
    if (numbered_copies_level != pr_load_count) {
        numbered_copies.clear();
        numbered_copies_level = pr_load_count;
    }
    for (const numbered_copy &c : numbered_copies)
        if (c.ofs == ofs) {
            ED_Unescape(value, c.text);
            return c.ref;
        }
    char *text = static_cast<char *>(Hunk_AllocName(PR_TEXT_ARGS_SIZE, "numglobal"));
    ED_Unescape(value, text);
    numbered_copies.push_back({ofs, text, PR_SetEngineString(text)});
    return numbered_copies.back().ref;
}

// 95
void PF_SetNumberedGlobal() {
    // Both texts are copied first: either may be the temporary string the
    // name is built in.
    char base[PR_TEMP_STRING_SIZE], value[PR_TEXT_ARGS_SIZE];
    Str_Copy(base, G_STRING(OFS_PARM0), sizeof base - 2);
    Str_Copy(value, G_STRING(OFS_PARM2), sizeof value);
    int n = PF_Int(static_cast<float>(std::floor(static_cast<double>(G_FLOAT(OFS_PARM1)))));
    // A non-negative remainder, so a negative number still names two digits.
    int last = ((n % 100) + 100) % 100;
    char *name = PF_TempBuffer();
    size_t len = strlen(base);
    memcpy(name, base, len);
    name[len] = static_cast<char>('0' + last / 10);
    name[len + 1] = static_cast<char>('0' + last % 10);
    name[len + 2] = 0;
    PF_TempString(name);
    program_def *def = PR_FindGlobal(name);
    if (!def) {
        PF_ReturnFloat(0);
        return;
    }
    if ((def->type & ~DEF_SAVEGLOBAL) == ev_string)
        pr_globals[def->ofs].i = NumberedCopy(def->ofs, value);
    else
        ED_StoreValue(pr_globals, def, value);
    PF_ReturnFloat(1);
}

} // namespace

void PF_ResetStrings() {
    // The zone these lived in is gone when the engine starts afresh.
    zone_strings.clear();
}

void PF_InstallStringBuiltins(builtin_fn *t) {
    t[26] = PF_FloatToString;
    t[27] = PF_VectorToString;
    t[79] = PF_ZoneString;
    t[80] = PF_ZoneFree;
    t[81] = PF_StringLength;
    t[82] = PF_StringConcat;
    t[83] = PF_Substring;
    t[84] = PF_StringToFloat;
    t[85] = PF_StringToVector;
    t[92] = PF_StringPrefix;
    t[93] = PF_ScanString;
    t[94] = PF_VerticalText;
    t[95] = PF_SetNumberedGlobal;
}
