// The scripting vocabulary over console variables: set, integer arithmetic and
// bit operations, toggle, doif (which feeds the command buffer's conditional
// stack), map-entity triggers, decho and the "#" comment. Registered by the
// client's start-up, so a dedicated server does not have them.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"

#include <cstring>

// Writes an integer result back without announcement or deathmatch/coop rule.
static void Script_Store(const char *name, int number) {
    // Sixteen bytes are enough for the longest int, "-2147483648", which takes twelve with its
    // NUL.
    char text[16];
    snprintf(text, sizeof text, "%d", number);
    Cvar_SetWithFlags(name, text, 0);
}

// A bit word must be a whole decimal integer; anything else would leave the
// bit number undefined, so the command is refused.
static bool Script_ReadBit(const char *word, int *bit) {
    const char *s = word;
    bool negative = false;
    // One leading sign is consumed here. An empty word or a sign on its own then has no digit left
    // and is refused by the next test.
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    if (!*s) return false;
    long long number = 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return false;
        // Taking the remainder after each digit keeps the number below 320, so a word of any
        // length cannot overflow. "100" runs through 1, 10 and 4, which is 100 modulo 32.
        number = (number * 10 + (*s - '0')) % 32;
    }
    int b = static_cast<int>(number);
    // A negative number counts back from 32: "-1" gives 31, and so does "-33". The outer remainder
    // keeps "-32" at 0 instead of 32, which would be an invalid shift.
    if (negative) b = (32 - b) % 32;
    *bit = b;
    return true;
}

// A name and a value go through Cvar_SetUser; a further word selects one flag for
// Cvar_SetWithFlags. An unknown flag returns before anything is written.
static void Script_Set_f() {
    int argc = Cmd_ArgCount();
    if (argc == 3) {
        Cvar_SetUser(Cmd_Arg(1), Cmd_Arg(2));
        return;
    }
    if (argc == 4) {
        const char *flag = Cmd_Arg(3);
        int flags;
        if (!strcmp(flag, "a")) flags = CVAR_FLAG_ARCHIVE;
        else if (!strcmp(flag, "s")) flags = CVAR_FLAG_SERVER;
        else {
            Con_Write("flags can only be 'a' or 's'\n");
            return;
        }
        Cvar_SetWithFlags(Cmd_Arg(1), Cmd_Arg(2), flags);
        return;
    }
    Con_Write("usage: set <variable> <value> [u / s]\n");
}

static void Script_Inc_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Write("usage: inc <variable>\n");
        return;
    }
    cvar *v = Cvar_Find(Cmd_Arg(1));
    if (!v) {
        Con_Write("'%s' not found\n", Cmd_Arg(1));
        return;
    }
    // The sum is made in double because float arithmetic would round 16777216 + 1 back to 16777216
    // before the text is written.
    Script_Store(v->name, Cvar_Truncate(static_cast<double>(v->value) + 1));
}

static void Script_Dec_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Write("usage: dec <variable>\n");
        return;
    }
    cvar *v = Cvar_Find(Cmd_Arg(1));
    if (!v) {
        Con_Write("'%s' not found\n", Cmd_Arg(1));
        return;
    }
    // Zero stays at zero, so a countdown stops there: 2, 1, 0, 0. A value that is already negative
    // still goes down, from -1 to -2.
    Script_Store(v->name, v->value != 0 ? Cvar_Truncate(static_cast<double>(v->value) - 1) : 0);
}

static void Script_Mov_f() {
    if (Cmd_ArgCount() != 3) {
        Con_Write("usage: mov <dst> <src>\n");
        return;
    }
    cvar *dst = Cvar_Find(Cmd_Arg(1));
    if (!dst) {
        Con_Write("'%s' or not found\n", Cmd_Arg(1));
        return;
    }
    cvar *src = Cvar_Find(Cmd_Arg(2));
    if (!src) {
        Con_Write("'%s' or not found\n", Cmd_Arg(2));
        return;
    }
    // The number is copied, not the string, so a fraction in the source does not reach the
    // destination. Both variables were found first, so a failed mov changes nothing.
    Script_Store(dst->name, Cvar_Truncate(src->value));
}

// accum and reset share their checks: "<dst> <bit>" with a variable that
// exists and a whole-number bit. Returns the variable, or null after the message.
static cvar *Script_BitCommand(const char *usage, int *bit) {
    if (Cmd_ArgCount() != 3) {
        Con_Write("%s", usage);
        return nullptr;
    }
    cvar *dst = Cvar_Find(Cmd_Arg(1));
    if (!dst) {
        Con_Write("'%s' or not found\n", Cmd_Arg(1));
        return nullptr;
    }
    if (!Script_ReadBit(Cmd_Arg(2), bit)) {
        Con_Write("%s", usage);
        return nullptr;
    }
    return dst;
}

static void Script_Accum_f() {
    int bit;
    cvar *dst = Script_BitCommand("usage: accum <dst> <bit>\n", &bit);
    if (!dst) return;
    // The work is done unsigned so that bit 31 can be shifted and set. A value of 5 with bit 3
    // becomes 5 | 8 = 13; setting bit 31 in 0 is stored as -2147483648.
    uint32_t word = static_cast<uint32_t>(Cvar_Truncate(dst->value)) | (1u << bit);
    Script_Store(dst->name, static_cast<int>(word));
}

static void Script_Reset_f() {
    int bit;
    cvar *dst = Script_BitCommand("usage: reset <dst> <bit>\n", &bit);
    if (!dst) return;
    // The inverted mask clears one bit and keeps the other 31: 13 with bit 3 becomes 5. Clearing a
    // bit that is already 0 leaves the word as it was.
    uint32_t word = static_cast<uint32_t>(Cvar_Truncate(dst->value)) & ~(1u << bit);
    Script_Store(dst->name, static_cast<int>(word));
}

static void Script_Toggle_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Write("toggle <cvar> : toggle cvar\n");
        return;
    }
    // Any nonzero number counts as on, so 5 toggles to 0 and the next toggle gives 1, not 5.
    Cvar_Set(Cmd_Arg(1), Cvar_GetNumber(Cmd_Arg(1)) != 0 ? "0" : "1");
}

static void Script_Doif_f() {
    if (Cmd_ArgCount() != 4) {
        Con_Write("doif val1 <|>|=|<=|>= val2 : your typical if statement\n");
        return;
    }
    const char *left = Cmd_Arg(1), *op = Cmd_Arg(2), *right = Cmd_Arg(3);
    float a = static_cast<float>(COM_ParseNumber(left));
    float b = static_cast<float>(COM_ParseNumber(right));
    bool result;
    // A single "=" compares the words as text, while "==" compares numbers: 1 and 1.0 differ under
    // the first and match under the second.
    if (!strcmp(op, "=")) result = !strcmp(left, right);
    else if (!strcmp(op, "==")) result = a == b;
    else if (!strcmp(op, "<")) result = a < b;
    else if (!strcmp(op, ">")) result = a > b;
    else if (!strcmp(op, "<=")) result = a <= b;
    else if (!strcmp(op, ">=")) result = a >= b;
    else {
        Con_Write("doif val1 <|>|=|<=|>=|== val2 : your typical if statement\n");
        return;
    }
    // A true test pushes 1 and a false one -1. The usage errors above return without pushing, so
    // they leave the conditional stack as it was.
    Cmd_CondPush(result ? 1 : -1);
}

static void Script_Trigger_f() {
    if (Cmd_ArgCount() != 2) {
        Con_Write("usage: trigger <trig> \n");
        return;
    }
    ED_FireTrigger(Cmd_Arg(1));
}

static void Script_TriggerList_f() {
    ED_ListTriggers();
}

static void Script_Decho_f() {
    // The test comes first, so with developer at 0 not even the newline is printed.
    if (Cvar_GetNumber("developer") == 0) return;
    for (int i = 1; i < Cmd_ArgCount(); i++) Con_Write("%s ", Cmd_Arg(i));
    Con_Write("\n");
}

// The empty handler makes "#" a known command whose arguments are ignored.
static void Script_Comment_f() {}

void Cvar_RegisterScriptCommands() {
    Cmd_AddCommand("set", Script_Set_f);
    Cmd_AddCommand("inc", Script_Inc_f);
    Cmd_AddCommand("dec", Script_Dec_f);
    Cmd_AddCommand("mov", Script_Mov_f);
    Cmd_AddCommand("accum", Script_Accum_f);
    Cmd_AddCommand("reset", Script_Reset_f);
    Cmd_AddCommand("toggle", Script_Toggle_f);
    Cmd_AddCommand("doif", Script_Doif_f);
    Cmd_AddCommand("trigger", Script_Trigger_f);
    Cmd_AddCommand("triggerlist", Script_TriggerList_f);
    Cmd_AddCommand("decho", Script_Decho_f);
    Cmd_AddCommand("#", Script_Comment_f);
}
