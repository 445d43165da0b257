// TEMPORARY placeholder (owned by the command-buffer work).
#include "core/cmd.h"
int cmd_origin = 1;
void Cbuf_Init() {}
void Cbuf_AddText(const char *) {}
void Cbuf_InsertFront(const char *) {}
void Cbuf_RunPending() {}
void Cmd_Init() {}
void Cmd_AddCommand(const char *, xcommand_t) {}
bool Cmd_IsCommand(const char *) { return false; }
void Cmd_SplitArgs(const char *) {}
int Cmd_ArgCount() { return 0; }
const char *Cmd_Arg(int) { return ""; }
const char *Cmd_ArgsRest() { return nullptr; }
int Cmd_CheckParm(const char *) { return 0; }
void Cmd_RunLine(const char *, int) {}
void Cmd_SendToServer() {}
void Cmd_CondPush(int) {}
void Cmd_CondPop() {}
int Cmd_CondTop() { return 0; }
void Cmd_CondFlip() {}
int Cmd_CondDepth() { return 0; }
const char *Cmd_CompleteCommand(const char *) { return nullptr; }
int Cmd_CountCommands(const char *) { return 0; }
void Cmd_ListCommands(const char *) {}
const char *Cmd_CompleteAlias(const char *) { return nullptr; }
int Cmd_CountAliases(const char *) { return 0; }
void Cmd_ListAliases(const char *) {}
