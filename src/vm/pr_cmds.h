// What the built-in function files share: argument and result helpers, the
// temporary strings handed to the program, client checks, the single-player
// routing rule and the message-buffer room check. Only src/vm/pr_cmds*.cpp use it.
#pragma once

#include "vm/pr_builtins.h"
#include "vm/progs.h"
#include "server/server.h"

enum {
    PR_TEMP_STRING_SIZE = 128,   // the shared temporary string
    PR_TEXT_ARGS_SIZE = 256,     // text joined from several arguments
    PR_BROADCAST_HEADROOM = MAX_DATAGRAM - 16,   // effects wait while the datagram holds more
};

// Each family fills its slots of the table.
void PF_InstallEntityBuiltins(builtin_fn *table);
void PF_InstallMathBuiltins(builtin_fn *table);
void PF_InstallStringBuiltins(builtin_fn *table);
void PF_InstallFileBuiltins(builtin_fn *table);
void PF_InstallMessageBuiltins(builtin_fn *table);

// Forget what belongs to a previous engine start (zone strings, open files).
void PF_ResetStrings();
void PF_ResetFiles();

// --- arguments and results ---------------------------------------------------------
// A float argument truncated toward zero; NaN is 0 and values outside the
// 32-bit range are held at its limits.
int PF_Int(float f);
// The strings of parameters `first` up to the last argument of the call, joined
// and cut to fit 256 bytes.
const char *PF_TextArgs(int first);
// The shared 128-byte temporary string: copies text into it (cut to fit) and
// answers its program offset. Each call overwrites the previous result.
pr_string PF_TempString(const char *text);
char *PF_TempBuffer();
void PF_ReturnString(const char *text_registered);   // word 1 = engine string offset
inline void PF_ReturnFloat(float f) { G_FLOAT(OFS_RETURN) = f; }
inline void PF_ReturnVector(const float *v) {
    float x = v[0], y = v[1], z = v[2];
    G_FLOAT(OFS_RETURN) = x;
    G_FLOAT(OFS_RETURN + 1) = y;
    G_FLOAT(OFS_RETURN + 2) = z;
}
edict *PF_Self();   // the entity in the global `self`

// --- clients --------------------------------------------------------------------------
// The client record of a client entity (numbers 1..maxclients), or null.
client *PF_ClientOf(const edict *e);

// True when an effect may take the single-player shortcut straight into the
// local client: not deathmatch or coop, not a dedicated server, one client.
bool PF_LocalShortcut();

// A console variable's value, or `fallback` while no such variable exists
// (its owner has not registered it yet).
float PF_CvarOr(const char *name, float fallback);

// --- messages -------------------------------------------------------------------------
// The buffer a write built-in's destination number names (see PF_WriteDest).
sizebuf *PF_WriteDest(float dest);
// Makes sure `length` more bytes fit in `sb` before anything is appended, so a
// message is never cut in the middle. The unreliable datagram simply drops
// what does not fit (false); a client's reliable message is marked overflowed
// (the client is dropped) and emptied (false); the reliable broadcast and
// signon buffers cannot lose a message silently: a server error.
bool PF_Reserve(sizebuf *sb, int length);
int PF_StringBytes(const char *s);   // bytes of a string as written, NUL included
// Records that a whole message begins here in a client's reliable message or
// the signon buffer, so that more than one network message's worth is sent
// in pieces cut at such points. Built-ins that write one whole message call
// it first; the raw writers cannot (a program's message spans several calls).
void PF_MarkMessageStart(sizebuf *sb);

// --- calls into the client, the screen and CD audio --------------------------------------
// The local client starts the sound of its own precache entry `sound_index`.
void CL_StartLocalSound(int entnum, int channel, int sound_index, const float *origin, float volume,
                        float attenuation);
void SCR_CenterPrint(const char *text);                    // local centre print
