// Empty hooks for subsystems that have not been built yet. Each line goes away
// when its subsystem lands with the real function.
#include "platform/sys.h"
void SV_BroadcastPrintf(const char *, ...) {}          // server: print to every active client
void S_LocalSound(const char *) {}                     // sound: a local interface sound

// server and collision hooks the VM calls
struct edict;
void SV_Unlink(edict *) {}                             // collision: leave the area tree
int SV_ModelIndex(const char *) { return 0; }          // server: precache index of a model
void PR_InstallBuiltins() {}                           // built-ins: fill pr_builtins
