// The command buffer, the line runner with its doif/else/endif nesting,
// registered commands and aliases. Every typed, bound, scripted or
// server-sent command line passes through here.
#pragma once

typedef void (*cmd_handler)();

enum {
    MAX_ARGS = 80,
    CMD_LINE_SIZE = 1024,
    CBUF_SIZE = 32768,
    MAX_ALIAS_NAME = 32,
    // Alias expansions and exec insertions allowed in one run of the buffer;
    // past this a self-expanding alias is stopped instead of running forever.
    MAX_CBUF_EXPANSIONS = 8192,
    MAX_COND_DEPTH = 100,
};

void Cbuf_Init();
void Cbuf_AddText(const char *text);
void Cbuf_InsertFront(const char *text);
void Cbuf_RunPending();
int  Cbuf_PendingSize();     // bytes of text waiting in the buffer
// Counts one alias expansion or file insertion (exec, a zone file) in the
// current run of the buffer: false, with a message, once the run has had
// MAX_CBUF_EXPANSIONS, and the rest of the run is dropped.
bool Cbuf_CountExpansion();

void Cmd_Init();
// Drops the command and alias lists, the pending text and the argument state:
// called when the memory pools they live in are set up afresh.
void Cmd_ResetLists();
void Cmd_AddCommand(const char *name, cmd_handler handler);
bool Cmd_IsCommand(const char *name);
void Cmd_SplitArgs(const char *text);
int  Cmd_ArgCount();
const char *Cmd_Arg(int i);
const char *Cmd_ArgsRest();     // null when the line has one argument
int  Cmd_CheckParm(const char *name);
void Cmd_RunLine(const char *text, int origin);
void Cmd_SendToServer();
const char *Cmd_AliasValue(const char *name);  // exact name; null when there is none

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

// The column layout of the completion listings: names padded to 20
// characters on lines of (screen width in pixels / 8 - 3) characters.
void Cmd_PrintColumns(const char *const *names, int count);
