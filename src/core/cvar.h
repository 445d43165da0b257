// Console variables: named settings with a text value and the number it
// reads as, plus the scripting vocabulary built on them (set, inc, doif, ...).
// Static records are declared by their subsystems with CVAR_INIT and registered
// at start-up; run-time variables live in the zone and are never destroyed.
#pragma once

#include <cstdio>

struct cvar {
    const char *name;
    const char *string;   // default text where declared; a zone copy once registered
    int archive;
    int server;
    int user;
    float value;
    cvar *next;
    const char *default_string;  // kept for printing and reset
    bool created = false;        // made at run time (set, a game program): no subsystem registers it
};

// The engine's number reader (leading blanks, sign, "0x" hexadecimal, 'c'
// character codes, digits with the last "." as the decimal point, no exponent),
// usable in constant expressions so that a static record reads as its default
// before its owner registers it, whatever the order of static initialisation.
constexpr double Cvar_DefaultValue(const char *text) {
    if (!text) return 0;
    const char *s = text;
    while (*s && static_cast<signed char>(*s) < 33) s++;
    double sign = 1;
    if (*s == '-') {
        sign = -1;
        s++;
    }
    double total = 0;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        for (s += 2;; s++) {
            int d;
            if (*s >= '0' && *s <= '9') d = *s - '0';
            else if (*s >= 'a' && *s <= 'f') d = *s - 'a' + 10;
            else if (*s >= 'A' && *s <= 'F') d = *s - 'A' + 10;
            else break;
            total = total * 16 + d;
        }
        return total * sign;
    }
    if (*s == '\'') return sign * static_cast<unsigned char>(s[1]);
    int digits = 0, decimal = -1;
    for (;; s++) {
        if (*s == '.') decimal = digits;
        else if (*s >= '0' && *s <= '9') {
            total = total * 10 + (*s - '0');
            digits++;
        } else
            break;
    }
    if (decimal >= 0)
        for (int i = decimal; i < digits; i++) total /= 10;
    return total * sign;
}

// Declare a static variable whose value reads as its default even before it is
// registered (constant-initialised, so no static-initialisation order issue):
//   cvar show_fps = CVAR_INIT(show_fps, "0", 1, 0);
#define CVAR_INIT(name, def, archive, server) \
    cvar { #name, def, archive, server, 0, static_cast<float>(Cvar_DefaultValue(def)), nullptr, def }

// Flag bits for run-time creation and change (2 marks an info value only).
enum { CVAR_FLAG_ARCHIVE = 1, CVAR_FLAG_INFO = 2, CVAR_FLAG_SERVER = 4, CVAR_FLAG_USER = 16 };

extern cvar *cvar_vars;

void  Cvar_RegisterVariable(cvar *variable);
cvar *Cvar_Find(const char *name);
float Cvar_GetNumber(const char *name);
const char *Cvar_GetString(const char *name);
void  Cvar_Set(const char *name, const char *text);
void  Cvar_SetNumber(const char *name, float number);
bool  Cvar_HandleCommandLine();
void  Cvar_WriteArchived(FILE *file);
cvar *Cvar_Create(const char *name, const char *text, int flags);
cvar *Cvar_SetWithFlags(const char *name, const char *text, int flags);
cvar *Cvar_SetUser(const char *name, const char *text);

// True when the text may be stored in an info variable (no \ " or ;).
bool  Cvar_IsInfoValue(const char *text);
// The plain decimal conversion used for run-time variables: leading blanks,
// sign, digits, decimal point and exponent; no hexadecimal or character forms.
float Cvar_PlainNumber(const char *text);
// A float truncated toward zero to a 32-bit integer; NaN gives 0 and values
// outside the range are clamped first.
int   Cvar_Truncate(double number);

const char *Cvar_CompleteVariable(const char *prefix);
int  Cvar_CountVariables(const char *prefix);
void Cvar_ListVariables(const char *prefix);

void Cvar_Init();                // cvarlist
// Forgets every variable: called when the zone they live in is set up afresh.
// Static records read their declared default again when registered next.
void Cvar_ResetList();
void Cvar_RegisterScriptCommands();  // set, inc, dec, ... (client start-up)

// Map-entity triggers for `trigger` and `triggerlist`, provided by the VM; they
// do nothing until a program defining `targetname` is loaded.
void ED_FireTrigger(const char *name);
void ED_ListTriggers();
