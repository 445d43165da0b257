// Console variables: named settings with a text value and the number it
// reads as, plus the scripting vocabulary built on them.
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
};

// Declare a static variable whose value reads as its default even before it is
// registered:
//   cvar show_fps = CVAR_INIT(show_fps, "0", 1, 0);
#define CVAR_INIT(name, def, archive, server) \
    cvar { #name, def, archive, server, 0, static_cast<float>(Cvar_DefaultValue(def)), nullptr, def }

double Cvar_DefaultValue(const char *text);

enum { CVAR_FLAG_ARCHIVE = 1, CVAR_FLAG_SERVER = 4, CVAR_FLAG_USER = 16 };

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

const char *Cvar_CompleteVariable(const char *prefix);
int  Cvar_CountVariables(const char *prefix);
void Cvar_ListVariables(const char *prefix);

void Cvar_Init();                // cvarlist and the core commands
void Cvar_RegisterScriptCommands();  // set, inc, dec, ... (client start-up)
