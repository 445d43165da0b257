// Empty hooks for subsystems that have not been built yet. Each line goes away
// when its subsystem lands with the real function. Declarations of the host's
// hooks are in core/host.h.
#include "core/cvar.h"
#include "core/host.h"
#include "ui/keys.h"
#include "platform/sys.h"

// server and collision hooks the VM calls
struct edict;

// render scripts, as a dedicated server runs them: no scripts
int R_FindTextureScript(const char *) { return 0; }    // render scripts: texture script index
struct model;
int R_ApplyModelScript(const char *, model *) { return 0; }  // render scripts: model script index

// screen: the render scripts it calls
void R_LoadTextureScripts() {}                         // render scripts: "scripts/textures.txt"
void R_LoadModelScripts() {}                           // render scripts: "scripts/models.txt"
void R_LoadCrosshairScript() {}                        // render scripts: "scripts/crosshair.txt"
// renderer: the parts the world frame calls that are drawn by later code
struct msurface;
struct texture;
bool R_DrawScriptedSurface(msurface *, texture *, float) { return false; }  // render scripts: a scripted surface
