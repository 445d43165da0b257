// TEMPORARY placeholder (owned by the console-variable work).
#include "core/cvar.h"
#include <cstdlib>
#include <cstring>
cvar *cvar_vars = nullptr;
double Cvar_DefaultValue(const char *t) { return atof(t); }
void Cvar_RegisterVariable(cvar *v) { v->next = cvar_vars; cvar_vars = v; }
cvar *Cvar_Find(const char *n) { for (cvar *v = cvar_vars; v; v = v->next) if (!strcmp(v->name, n)) return v; return nullptr; }
float Cvar_GetNumber(const char *n) { cvar *v = Cvar_Find(n); return v ? v->value : 0; }
const char *Cvar_GetString(const char *n) { cvar *v = Cvar_Find(n); return v ? v->string : ""; }
void Cvar_Set(const char *n, const char *t) { if (cvar *v = Cvar_Find(n)) { v->string = strdup(t); v->value = (float)atof(t); } }
void Cvar_SetNumber(const char *n, float f) { char b[64]; snprintf(b, sizeof b, "%f", f); Cvar_Set(n, b); }
bool Cvar_HandleCommandLine() { return false; }
void Cvar_WriteArchived(FILE *) {}
cvar *Cvar_Create(const char *, const char *, int) { return nullptr; }
cvar *Cvar_SetWithFlags(const char *, const char *, int) { return nullptr; }
cvar *Cvar_SetUser(const char *, const char *) { return nullptr; }
const char *Cvar_CompleteVariable(const char *) { return nullptr; }
int Cvar_CountVariables(const char *) { return 0; }
void Cvar_ListVariables(const char *) {}
void Cvar_Init() {}
void Cvar_RegisterScriptCommands() {}
