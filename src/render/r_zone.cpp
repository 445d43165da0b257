// Fog zones: target fog settings (colour, start, end) and a speed, which the
// fog moves toward a step per scene until every value has arrived; the zone
// files "zones/NAME.cfg" that set them (plain command files run through the
// command buffer), and the commands that load, save and show them. Also the
// renderer start-up's registration of this and the other surroundings code.
#include "render/render.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

cvar zone_fogred = CVAR_INIT(zone_fogred, "0", 1, 0);
cvar zone_foggreen = CVAR_INIT(zone_foggreen, "0", 1, 0);
cvar zone_fogblue = CVAR_INIT(zone_fogblue, "0", 1, 0);
cvar zone_speed = CVAR_INIT(zone_speed, "0", 1, 0);
cvar zone_start = CVAR_INIT(zone_start, "1", 1, 0);
cvar zone_end = CVAR_INIT(zone_end, "2048", 1, 0);

// --- the transition ---------------------------------------------------------------------------

// Moves `current` a step toward `target` (down when the target is not above
// it); within `snap` of the target afterwards it is put there and has arrived.
static bool FogTowards(float *current, float target, float step, float snap) {
    float v = target <= *current ? *current - step : *current + step;
    if (std::fabs(v - target) < snap) {
        *current = target;
        return true;
    }
    *current = v;
    return false;
}

void R_ZoneFogStep() {
    float speed = zone_speed.value;
    float end = gl_fogend.value, start = gl_fogstart.value;
    float red = gl_fogred.value, green = gl_foggreen.value, blue = gl_fogblue.value;
    int arrived = 0;
    arrived += FogTowards(&red, zone_fogred.value, speed * 0.01f, speed * 0.05f);
    arrived += FogTowards(&green, zone_foggreen.value, speed * 0.01f, speed * 0.05f);
    arrived += FogTowards(&blue, zone_fogblue.value, speed * 0.01f, speed * 0.05f);
    arrived += FogTowards(&start, zone_start.value, speed, 2 * speed);
    arrived += FogTowards(&end, zone_end.value, speed, 2 * speed);
    // Stored as text too, so the fog settings read back as they now are.
    Cvar_SetNumber("gl_fogend", end);
    Cvar_SetNumber("gl_fogstart", start);
    Cvar_SetNumber("gl_fogred", red);
    Cvar_SetNumber("gl_foggreen", green);
    Cvar_SetNumber("gl_fogblue", blue);
    // Only the number ends the transition: the text that a zone file set stays.
    if (arrived == 5) zone_enable.value = 0;
}

// --- zone files and commands ----------------------------------------------------------------------

// The zone file a command's one argument names, as "PREFIXzones/NAME.cfg":
// false, having said why, for a wrong argument count, a name that could leave
// "zones/" (no directories, no way out) or a path too long for `size`.
static bool ZonePath(const char *command, const char *usage, const char *prefix, char *path, size_t size) {
    if (Cmd_ArgCount() != 2) {
        Con_Write("%s", usage);
        return false;
    }
    const char *name = Cmd_Arg(1);
    if (strchr(name, '/')) {
        Con_Write("%s: refused unsafe name \"%s\" (\"/\" in a zone name)\n", command, name);
        return false;
    }
    if (!FS_IsSafePath(name, command)) return false;
    if (snprintf(path, size, "%szones/%s.cfg", prefix, name) >= static_cast<int>(size)) {
        Con_Write("%s: the zone file's path is too long\n", command);
        return false;
    }
    return true;
}

static void R_LoadZone_f() {
    char path[512];
    if (!ZonePath("loadzone", "loadzone <zone> : load a zone definition file\n", "", path, sizeof path)) return;
    int mark = Hunk_GetLowMark();
    uint8_t *text = FS_LoadToHunk(path);
    if (!text) {
        Con_Write("couldn load zonefile %s\n", path);
        return;
    }
    Con_DevWrite("execing %s\n", Cmd_Arg(1));
    if (Cbuf_CountExpansion()) Cbuf_InsertFront(reinterpret_cast<const char *>(text));
    Hunk_FreeToLowMark(mark);
}

static std::string ZoneLine(const char *name, float value) {
    char line[96];
    snprintf(line, sizeof line, "%s\t\t%f\n", name, value);
    return line;
}

static void R_SaveZone_f() {
    char path[128];
    std::string prefix = std::string(com_gamedir) + "/";
    if (!ZonePath("savezone", "savezone <zone> : save a zone definition file\n", prefix.c_str(), path, sizeof path))
        return;
    if (!SV_IsActive()) {
        Con_Write("No map loaded.\n");
        return;
    }
    Con_Write("%s--\n", path);
    std::string text = "// Zone Def File\n";
    text += ZoneLine("zone_fogred", zone_fogred.value);
    text += ZoneLine("zone_foggreen", zone_foggreen.value);
    text += ZoneLine("zone_fogblue", zone_fogblue.value);
    text += ZoneLine("zone_speed", zone_speed.value);
    text += "zone_enable\t\t1\n";
    text += ZoneLine("zone_start", zone_start.value);
    text += ZoneLine("zone_end", zone_end.value);
    // Written beside the old file and renamed over it: a failed write leaves the old zone.
    if (FS_WriteFileSafely(path, text.data(), text.size())) Con_Write("\nSaved zonefile settings.\n");
    else Con_Write("\nCouldn't save zonefile settings.\n");
}

static void R_Zone_f() {
    Con_Write("// Zone Def \n");
    Con_Write("zone_fogred\t\t%f\n", zone_fogred.value);
    Con_Write("zone_foggreen\t\t%f\n", zone_foggreen.value);
    Con_Write("zone_fogblue\t\t%f\n", zone_fogblue.value);
    Con_Write("zone_speed\t\t%f\n", zone_speed.value);
    Con_Write("zone_enable\t\t%f\n", zone_enable.value);
    Con_Write("zone_start\t\t%f\n", zone_start.value);
    Con_Write("zone_end\t\t\t%f\n", zone_end.value);
}

// The fog now on screen as the zone's targets (numbers only: the texts, and
// so what the configuration keeps, stay as they were).
static void R_Auto2Zone_f() {
    zone_fogred.value = gl_fogred.value;
    zone_foggreen.value = gl_foggreen.value;
    zone_fogblue.value = gl_fogblue.value;
    zone_start.value = gl_fogstart.value;
    zone_end.value = gl_fogend.value;
    R_Zone_f();
}

// --- start-up ------------------------------------------------------------------------------------

void R_InitSurroundings() {
    cvar *own[] = {&r_wave,     &mod_zwater, &gl_detailscale, &zone_fogred, &zone_foggreen,
                   &zone_fogblue, &zone_speed, &zone_start,    &zone_end};
    for (cvar *v : own)
        if (!Cvar_Find(v->name)) Cvar_RegisterVariable(v);
    const struct {
        const char *name;
        cmd_handler handler;
    } commands[] = {{"loadzone", R_LoadZone_f}, {"savezone", R_SaveZone_f}, {"zone", R_Zone_f},
                    {"auto2zone", R_Auto2Zone_f}};
    for (const auto &c : commands)
        if (!Cmd_IsCommand(c.name)) Cmd_AddCommand(c.name, c.handler);
}
