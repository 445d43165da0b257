// Empty hooks for subsystems that have not been built yet. Each line goes away
// when its subsystem lands with the real function.
#include "platform/sys.h"
void SV_BroadcastPrintf(const char *, ...) {}          // server: print to every active client
void ED_FireTrigger(const char *) {}                   // VM: `trigger`
void ED_ListTriggers() {}                              // VM: `triggerlist`
void S_LocalSound(const char *) {}                     // sound: a local interface sound
