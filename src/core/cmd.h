// The command buffer, the line runner with its doif/else/endif nesting,
// registered commands and aliases.
#pragma once

typedef void (*xcommand_t)();

enum { MAX_ARGS = 80, CMD_LINE_SIZE = 1024, CBUF_SIZE = 32768 };

void Cbuf_Init();
void Cbuf_AddText(const char *text);
void Cbuf_InsertFront(const char *text);
void Cbuf_RunPending();

void Cmd_Init();
void Cmd_AddCommand(const char *name, xcommand_t handler);
bool Cmd_IsCommand(const char *name);
void Cmd_SplitArgs(const char *text);
int  Cmd_ArgCount();
const char *Cmd_Arg(int i);
const char *Cmd_ArgsRest();     // null when the line has one argument
int  Cmd_CheckParm(const char *name);
void Cmd_RunLine(const char *text, int origin);
void Cmd_SendToServer();

extern int cmd_origin;          // 1 local, 0 from a connected client

// Conditional stack shared with the doif command.
void Cmd_CondPush(int value);
void Cmd_CondPop();
int  Cmd_CondTop();
void Cmd_CondFlip();
int  Cmd_CondDepth();

// Completion helpers for the console line editor.
const char *Cmd_CompleteCommand(const char *prefix);
int  Cmd_CountCommands(const char *prefix);
void Cmd_ListCommands(const char *prefix);
const char *Cmd_CompleteAlias(const char *prefix);
int  Cmd_CountAliases(const char *prefix);
void Cmd_ListAliases(const char *prefix);
