// The table of built-in functions the game program calls by number. The
// interpreter dispatches through it; the built-ins themselves fill it.
#pragma once

#include "vm/progs.h"

typedef void (*builtin_fn)();

// Slot n holds built-in number n; an empty slot raises "unimplemented builtin".
extern builtin_fn pr_builtins[PR_NUM_BUILTINS];

// Fills pr_builtins; called once by PR_Init.
void PR_InstallBuiltins();
// Told by the interpreter when a run the engine started ends (`completed`
// false: an error abandoned it). What the raw message writers wrote in the
// run is whole then, so the buffers they wrote get a message start there.
void PR_BuiltinsRunEnded(bool completed);
// Closes every file the program opened through its file built-ins. Files stay
// open across level changes (a program may carry a handle in a spawn
// parameter); this is for shutdown and tests.
void PR_CloseProgramFiles();
