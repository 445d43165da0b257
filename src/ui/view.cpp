// The view of each rendered frame: eye position and angles from the client's
// player state with bob, roll, damage kicks, idle sway and step smoothing; the
// weapon model's place and sway; the four colour shifts combined into the
// full-screen blend and the gamma-corrected palette; pitch drift; the chase
// camera and the three-way view mode.
#include "ui/view.h"

#include "client/client.h"
#include "client/input.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "models/model.h"
#include "render/screen.h"
#include "server/world.h"

#include <cmath>
#include <cstring>

// Computes where the eye and the weapon model are on each frame, and the colour tint laid over the
// picture. V_RenderView picks the intermission or the normal calculation, which fills v_view step
// by step, hands it to the chase camera if that is on, and then the scene is drawn. Damage,
// contents, powerups and flashes write slots of v_cshifts, and V_UpdatePalette fades them and
// rebuilds the blend, ramps and palette on a change. Smoothing, sway and pitch drift carry static
// state from frame to frame, which V_ResetState clears.
cvar v_centermove = CVAR_INIT(v_centermove, "0.15", 0, 0);
cvar v_centerspeed = CVAR_INIT(v_centerspeed, "500", 0, 0);
// The three cycles multiply the time inside a sine, so they are radians per second: 2 repeats
// about every 3.14 seconds. The levels below scale the swing in degrees.
cvar v_iyaw_cycle = CVAR_INIT(v_iyaw_cycle, "2", 0, 0);
cvar v_iroll_cycle = CVAR_INIT(v_iroll_cycle, "0.5", 0, 0);
cvar v_ipitch_cycle = CVAR_INIT(v_ipitch_cycle, "1", 0, 0);
cvar v_iyaw_level = CVAR_INIT(v_iyaw_level, "0.3", 0, 0);
cvar v_iroll_level = CVAR_INIT(v_iroll_level, "0.1", 0, 0);
cvar v_ipitch_level = CVAR_INIT(v_ipitch_level, "0.3", 0, 0);
// Multiplies all three idle sways, so 0 turns them off; the intermission camera puts 1 here for
// the length of its own calculation.
cvar v_idlescale = CVAR_INIT(v_idlescale, "0", 0, 0);
cvar crosshair = CVAR_INIT(crosshair, "0", 1, 0);
cvar cl_crossx = CVAR_INIT(cl_crossx, "0", 0, 0);
cvar cl_crossy = CVAR_INIT(cl_crossy, "0", 0, 0);
cvar gl_cshiftpercent = CVAR_INIT(gl_cshiftpercent, "100", 0, 0);
// Eye offsets along the view's forward, right and up directions, limited by BoundOffsets. The y
// offset is also moved by weapon sway style 2.
cvar scr_ofsx = CVAR_INIT(scr_ofsx, "0", 0, 0);
cvar scr_ofsy = CVAR_INIT(scr_ofsy, "0", 0, 0);
cvar scr_ofsz = CVAR_INIT(scr_ofsz, "0", 0, 0);
cvar cl_bob = CVAR_INIT(cl_bob, "0.02", 0, 0);
// Weapon sway style: 0 turns the extra sway off, 2 also shifts the eye sideways through scr_ofsy,
// and 3 and 4 replace the yaw and roll of the view itself.
cvar cl_bobz2 = CVAR_INIT(cl_bobz2, "2", 0, 0);
cvar cl_stepsound = CVAR_INIT(cl_stepsound, "0", 0, 0);
cvar cl_bobcycle = CVAR_INIT(cl_bobcycle, "0.6", 0, 0);
cvar cl_bobup = CVAR_INIT(cl_bobup, "0.5", 0, 0);
cvar v_kicktime = CVAR_INIT(v_kicktime, "0.5", 0, 0);
cvar v_kickroll = CVAR_INIT(v_kickroll, "0.6", 0, 0);
cvar v_kickpitch = CVAR_INIT(v_kickpitch, "0.6", 0, 0);
cvar v_gamma = CVAR_INIT(v_gamma, "1", 1, 0);
cvar chase_back = CVAR_INIT(chase_back, "100", 0, 0);
cvar chase_up = CVAR_INIT(chase_up, "16", 0, 0);
cvar chase_right = CVAR_INIT(chase_right, "0", 0, 0);
cvar chase_active = CVAR_INIT(chase_active, "0", 0, 0);
cvar chase_trans = CVAR_INIT(chase_trans, "0", 0, 0);
cvar firstperson = CVAR_INIT(firstperson, "0", 0, 0);

view_state v_view;
cshift v_cshifts[NUM_CSHIFTS];
// The shifts as V_UpdatePalette last saw them, kept to tell whether the tint has to be rebuilt.
static cshift v_prev_cshifts[NUM_CSHIFTS];
// The tint used for contents -1 and -2. Its percent of 0 means no tint until the v_cshift command
// changes it.
static cshift cshift_empty = {{130, 80, 50}, 0};
float v_blend[4];
uint8_t v_gammatable[256];
// The gamma v_gammatable was last built for; V_UpdatePalette compares it with the variable to
// notice a change.
static float v_gamma_built = -1;
uint8_t v_ramps[3][256];
uint8_t v_palette[768];
double v_faceanimtime;
float v_dmg_time, v_dmg_roll, v_dmg_pitch;
// The smoothed height that trails the view entity's height while it climbs steps.
float v_oldz;

static float sway_phase, sway_weight = 1;
static float weapon_old_yaw, weapon_old_pitch, view_old_yaw, view_old_pitch;
static bool drift_stopped = true;
static float drift_move, pitch_speed;
// Starts at -1 so that a drift asked for at time 0 is not mistaken for one stopped in the same
// frame.
static double drift_last_stop = -1;

static const double DEG = M_PI / 180.0;



// --- bob, sway and steps ------------------------------------------------------------------------

float V_CalcBob(double time, const float *velocity) {
    if (cl_bob.value == 0) return 0;
    double cycle_length = cl_bobcycle.value, up = cl_bobup.value;
    // Both settings divide: a cycle of 0 or an up fraction of 1 or more has no bob.
    if (!(cycle_length > 0) || !(up < 1)) return 0;
    double cycle = fmod(time, cycle_length);
    // fmod keeps the sign of the time, so a negative time is moved back into the cycle.
    if (cycle < 0) cycle += cycle_length;
    cycle /= cycle_length;
    // The up part of the cycle covers the first half of the sine and the rest the second half.
    // With a 0.6 second cycle and up at 0.5, time 0.15 is a quarter of the cycle and gives the
    // peak at half of pi.
    double angle = cycle < up ? M_PI * cycle / up : M_PI + M_PI * (cycle - up) / (1.0 - up);
    double bob = sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1]) * cl_bob.value;
    bob = bob * 0.3 + bob * 0.7 * sin(angle);
    if (bob > 4) bob = 4;
    else if (bob < -7) bob = -7;
    return static_cast<float>(bob);
}

float V_IdleSway(double time, float cycle, float level) {
    return static_cast<float>(v_idlescale.value * sin(time * cycle) * level);
}

// Returns how far the view must be lowered so that a climb looks gradual. The smoothed height
// rises 80 units a second and trails by at most 12, so a 16 unit step in a 0.01 second frame first
// lags 15.2, is cut to 12, and is then made up in about 0.15 seconds. That cut is what reports a
// step.
float V_SmoothStep(float z, double dt, bool onground, bool *stepped) {
    if (stepped) *stepped = false;
    if (onground && z - v_oldz > 0) {
        v_oldz += static_cast<float>(dt * 80);
        if (v_oldz > z) v_oldz = z;
        if (z - v_oldz > 12) {
            v_oldz = z - 12;
            if (stepped) *stepped = true;
        }
        return z - v_oldz;
    }
    // In the air, on level ground or going down there is no lag, so falls and lifts moving down
    // are followed at once.
    v_oldz = z;
    return 0;
}

// --- damage and colour shifts -----------------------------------------------------------------------

static entity *ViewEntity() {
    // An index outside the entity array falls back to entity 0, so callers need no check of their
    // own.
    int n = cl.viewentity;
    if (n < 0 || n >= MAX_CL_EDICTS) n = 0;
    return &cl_entities[n];
}

void V_ParseDamage(int armor, int blood, const float *from) {
    float count = blood * 0.5f + armor * 0.5f;
    // Even a slight hit counts as 10, which adds 30 to the red tint and gives a visible kick.
    if (count < 10) count = 10;
    v_faceanimtime = cl.time + 0.2;

    cshift &d = v_cshifts[CSHIFT_DAMAGE];
    // Adds to what is left of earlier hits, so quick hits build up to the cap of 150. Blood 40
    // without armour gives a count of 20 and adds 60.
    d.percent += static_cast<int>(3 * count);
    if (d.percent < 0) d.percent = 0;
    if (d.percent > 150) d.percent = 150;
    if (armor > blood) d.destcolor[0] = 200, d.destcolor[1] = 100, d.destcolor[2] = 100;
    else if (armor) d.destcolor[0] = 220, d.destcolor[1] = 50, d.destcolor[2] = 50;
    else d.destcolor[0] = 255, d.destcolor[1] = 0, d.destcolor[2] = 0;

    entity *ent = ViewEntity();
    float dir[3] = {from[0] - ent->origin[0], from[1] - ent->origin[1], from[2] - ent->origin[2]};
    float length = sqrtf(Dot(dir, dir));
    // A source exactly at the view entity has no direction; the vector stays zero, so there is a
    // tint but no kick.
    if (length > 0)
        for (float &c : dir) c /= length;
    float forward[3], right[3], up[3];
    AngleVectors(ent->angles, forward, right, up);
    // The share of the hit from the side becomes roll and the share from the front becomes pitch.
    // A count of 20 straight from the right gives 20 * 1 * 0.6 = 12 degrees of roll, which
    // V_CalcRefdef fades out over v_kicktime.
    v_dmg_roll = count * Dot(dir, right) * v_kickroll.value;
    v_dmg_pitch = count * Dot(dir, forward) * v_kickpitch.value;
    v_dmg_time = v_kicktime.value;
}

void V_SetContentsColor(int contents) {
    static const cshift slime = {{0, 25, 5}, 150}, lava = {{255, 80, 0}, 150}, water = {{130, 80, 50}, 64};
    switch (contents) {
    case -1:
    case -2: v_cshifts[CSHIFT_CONTENTS] = cshift_empty; break;
    case -4: v_cshifts[CSHIFT_CONTENTS] = slime; break;
    case -5: v_cshifts[CSHIFT_CONTENTS] = lava; break;
    // Every code without a case of its own gets the water tint. The shift stays until the next
    // call, as V_UpdatePalette fades the damage and bonus slots but not this one.
    default: v_cshifts[CSHIFT_CONTENTS] = water; break;
    }
}

void V_SetPowerupShift(int items) {
    cshift &p = v_cshifts[CSHIFT_POWERUP];
    auto set = [&](int r, int g, int b, int percent) {
        p.destcolor[0] = r;
        p.destcolor[1] = g;
        p.destcolor[2] = b;
        p.percent = percent;
    };
    // One tint at a time, the first match winning: with quad and suit both held, the blue of the
    // quad shows.
    if (items & IT_QUAD) set(0, 0, 255, 30);
    else if (items & IT_SUIT) set(0, 255, 0, 20);
    else if (items & IT_INVISIBILITY) set(100, 100, 100, 100);
    else if (items & IT_INVULNERABILITY) set(255, 255, 0, 30);
    else p.percent = 0;
}

// Lays the shifts over one another in slot order, each covering part of what is below. Two shifts
// of percent 51 have alpha 0.2 each: the total is 0.2 + 0.2 * 0.8 = 0.36, and the second supplies
// 0.2 / 0.36, about 56 percent, of the colour.
void V_CalcBlend() {
    float r = 0, g = 0, b = 0, a = 0;
    for (const cshift &s : v_cshifts) {
        if (s.percent <= 0 || gl_cshiftpercent.value <= 0) continue;
        // The percent is measured against 255 and not 100, so 150 comes out as an alpha of about
        // 0.59 at the full setting.
        float a2 = s.percent * gl_cshiftpercent.value / 100.0f / 255.0f;
        a = a + a2 * (1 - a);
        if (a <= 0) continue;
        float f = a2 / a;
        r = r * (1 - f) + s.destcolor[0] * f;
        g = g * (1 - f) + s.destcolor[1] * f;
        b = b * (1 - f) + s.destcolor[2] * f;
    }
    v_blend[0] = r / 255.0f;
    v_blend[1] = g / 255.0f;
    v_blend[2] = b / 255.0f;
    v_blend[3] = a < 0 ? 0 : a > 1 ? 1 : a;
}

void V_BuildGammaTable(float gamma) {
    v_gamma_built = gamma;
    for (int i = 0; i < 256; i++) {
        if (gamma == 1) {
            v_gammatable[i] = static_cast<uint8_t>(i);
            continue;
        }
        // The half offsets keep the base above 0 for entry 0, so pow has no zero to raise. A gamma
        // below 1 brightens: at 0.5 entry 64 becomes 128.
        int v = static_cast<int>(255 * pow((i + 0.5) / 255.5, gamma) + 0.5);
        v_gammatable[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

void V_BuildRamps(const uint8_t *basepal) {
    float a = v_blend[3];
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 256; i++) {
            int v = static_cast<int>(i * (1 - a) + a * 255 * v_blend[c]);
            if (v > 255) v = 255;
            if (v < 0) v = 0;
            v_ramps[c][i] = v_gammatable[v];
        }
    // The palette is 256 colours of three bytes each, so i % 3 picks the ramp for the channel.
    // Without a base palette the ramps are still built.
    if (basepal)
        for (int i = 0; i < 768; i++) v_palette[i] = v_ramps[i % 3][basepal[i]];
}

// Returns true when the blend, ramps and palette were rebuilt, and false when they still hold.
// Runs once a frame, since each call also fades the damage and bonus tints.
bool V_UpdatePalette() {
    V_SetPowerupShift(cl.items);
    bool changed = false;
    for (int i = 0; i < NUM_CSHIFTS; i++) {
        // Compared before the fade below, so this frame's fade is noticed as a change on the next
        // call and the tint keeps being rebuilt until it has reached 0.
        if (memcmp(&v_cshifts[i], &v_prev_cshifts[i], sizeof(cshift))) changed = true;
        v_prev_cshifts[i] = v_cshifts[i];
    }
    cshift &d = v_cshifts[CSHIFT_DAMAGE], &b = v_cshifts[CSHIFT_BONUS];
    // The result is cut to a whole number: 60 after a 0.01 second frame is 58.5 and is stored as
    // 58.
    d.percent = static_cast<int>(d.percent - frame_time * 150);
    if (d.percent < 0) d.percent = 0;
    b.percent = static_cast<int>(b.percent - frame_time * 100);
    if (b.percent < 0) b.percent = 0;
    if (v_gamma.value != v_gamma_built) {
        V_BuildGammaTable(v_gamma.value);
        changed = true;
    }
    if (!changed) return false;
    // The blend must come before the ramps, which read it.
    V_CalcBlend();
    V_BuildRamps(host_basepal);
    return true;
}

// --- commands -----------------------------------------------------------------------------------------

static void V_cshift_f() {
    // Changes the template alone; the current contents tint follows when V_SetContentsColor next
    // copies it.
    cshift_empty.destcolor[0] = COM_ParseInt(Cmd_Arg(1));
    cshift_empty.destcolor[1] = COM_ParseInt(Cmd_Arg(2));
    cshift_empty.destcolor[2] = COM_ParseInt(Cmd_Arg(3));
    cshift_empty.percent = COM_ParseInt(Cmd_Arg(4));
}

static void V_BonusFlash_f() {
    cshift &b = v_cshifts[CSHIFT_BONUS];
    b.destcolor[0] = 215;
    b.destcolor[1] = 186;
    b.destcolor[2] = 69;
    // Set and not added, so repeated flashes do not pile up; at 100 a second it is gone in about
    // half a second.
    b.percent = 50;
}

void V_ColouredFlash(int red, int green, int blue, int more_percent) {
    cshift &b = v_cshifts[CSHIFT_BONUS];
    b.destcolor[0] = red;
    b.destcolor[1] = green;
    b.destcolor[2] = blue;
    // Takes over the colour but adds to the strength, so flashes in quick succession grow. There
    // is no cap here; V_CalcBlend limits the final alpha to 1.
    b.percent += more_percent;
}

// Steps through three modes: from the plain view to the one with the eye moved 9 forward and no
// weapon model, then to the chase camera, then back to plain. firstperson is tested first, so it
// decides if both variables are set.
void V_ToggleViewMode_f() {
    if (firstperson.value) {
        Cvar_Set("firstperson", "0");
        Cvar_Set("scr_ofsx", "0");
        Cvar_Set("r_drawviewmodel", "1");
        Cvar_Set("chase_active", "1");
    } else if (chase_active.value) {
        Cvar_Set("r_drawviewmodel", "1");
        Cvar_Set("chase_active", "0");
    } else {
        Cvar_Set("firstperson", "1");
        Cvar_Set("scr_ofsx", "9");
        Cvar_Set("r_drawviewmodel", "0");
    }
}

// --- pitch drift -------------------------------------------------------------------------------------------

void V_StartPitchDrift() {
    if (drift_last_stop == cl.time) return;   // a stop in this same frame wins
    // A drift already under way keeps the speed it has gained; asking again does not restart it.
    if (drift_stopped || !pitch_speed) {
        pitch_speed = v_centerspeed.value;
        drift_stopped = false;
        drift_move = 0;
    }
}

void V_StopPitchDrift() {
    drift_last_stop = cl.time;
    drift_stopped = true;
    pitch_speed = 0;
}

// Turns the pitch towards cl.idealpitch, gaining speed as it goes. It writes cl.viewangles, so
// V_CalcRefdef calls it before reading those angles.
void V_DriftPitch() {
    // Flying with the no-clip angle hack, the pitch is the player's own.
    if (noclip_anglehack || !cl.onground || cls.demoplayback) {
        drift_move = 0;
        pitch_speed = 0;
        return;
    }
    if (drift_stopped) {
        // Forward or backward movement must stay at full speed for longer than v_centermove
        // seconds before a drift starts; a slower frame sets the count back to 0.
        if (fabsf(cl.cmd.forwardmove) < cl_forwardspeed.value) drift_move = 0;
        else drift_move += static_cast<float>(frame_time);
        if (drift_move > v_centermove.value) V_StartPitchDrift();
        return;
    }
    float delta = cl.idealpitch - cl.viewangles[0];
    if (!delta) {
        pitch_speed = 0;
        return;
    }
    // The step uses the speed from before this frame's gain. At 500 and 0.01 second frames, a gap
    // of 12 degrees closes by 5, then 5.05, then the remaining 1.95.
    float move = static_cast<float>(frame_time * pitch_speed);
    pitch_speed += static_cast<float>(frame_time * v_centerspeed.value);
    if (delta > 0) {
        // Cutting the step to the gap stops the pitch from swinging past the target. The speed is
        // zeroed after the gain above, so a later change of the target starts from rest.
        if (move > delta) {
            pitch_speed = 0;
            move = delta;
        }
        cl.viewangles[0] += move;
    } else {
        if (move > -delta) {
            pitch_speed = 0;
            move = -delta;
        }
        cl.viewangles[0] -= move;
    }
}

// --- the refresh definition ---------------------------------------------------------------------------------

static float AngleDelta(float a) {
    a = fmodf(a, 360);
    if (a > 180) a -= 360;
    if (a < -180) a += 360;
    return a;
}

static float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Sets the weapon's angles from the view's: a lag behind turns, the idle sway and then the bob
// style. A 10 degree turn in one frame asks for a lag of 4, and a 30 degree turn asks for 12 and
// gets the limit of 10. Styles 3 and 4 also write back into the view angles.
static void CalcWeaponAngles(float bob) {
    float yaw = Clamp(AngleDelta(v_view.angles[1] - view_old_yaw) * 0.4f, -10, 10);
    float pitch = Clamp(AngleDelta(v_view.angles[0] - view_old_pitch) * 0.4f, -10, 10);
    // Stored before styles 3 and 4 alter the view, so the next frame's turn is measured against
    // the unaltered angles.
    view_old_yaw = v_view.angles[1];
    view_old_pitch = v_view.angles[0];
    // The weapon trails a turn, but catches up at no more than 20 degrees a second.
    float move = static_cast<float>(frame_time * 20);
    if (yaw > weapon_old_yaw) {
        if (weapon_old_yaw + move < yaw) yaw = weapon_old_yaw + move;
    } else if (weapon_old_yaw - move > yaw) {
        yaw = weapon_old_yaw - move;
    }
    if (pitch > weapon_old_pitch) {
        if (weapon_old_pitch + move < pitch) pitch = weapon_old_pitch + move;
    } else if (weapon_old_pitch - move > pitch) {
        pitch = weapon_old_pitch - move;
    }
    weapon_old_yaw = yaw;
    weapon_old_pitch = pitch;
    v_view.weapon_angles[1] = v_view.angles[1] - yaw;
    // The weapon model's pitch has the opposite sign to the view's, as with the entity's pitch in
    // V_CalcRefdef.
    v_view.weapon_angles[0] = -(v_view.angles[0] - pitch);
    v_view.weapon_angles[2] = v_view.angles[2];
    double t = cl.time;
    v_view.weapon_angles[2] -= V_IdleSway(t, v_iroll_cycle.value, v_iroll_level.value);
    v_view.weapon_angles[0] -= V_IdleSway(t, v_ipitch_cycle.value, v_ipitch_level.value);
    v_view.weapon_angles[1] -= V_IdleSway(t, v_iyaw_cycle.value, v_iyaw_level.value);

    if (cl_bob.value == 0 || cl_bobz2.value == 0) return;
    // Steps by a fixed amount per call, so p takes 2 / 0.0125 = 160 calls for a full swing.
    sway_phase += 0.0125f;
    float p = sinf(static_cast<float>(sway_phase * M_PI));
    v_view.weapon_angles[2] += p * 5 * bob * 0.5f * sway_weight;
    v_view.weapon_angles[1] += cosf(sway_phase) * p * 5 * sway_weight;
    v_view.weapon_angles[0] -= sinf(sway_phase) * p * 0.5f * sway_weight;
    bool style2 = cl_bobz2.value == 2;
    if (bob != 0) {
        // The sway fades out while there is bob and returns when there is none, by 0.01 a call, so
        // a full change takes about 100 calls.
        sway_weight = sway_weight > 0.01f ? sway_weight - 0.01f : 0;
        // The eye was already placed this frame, so the new sideways offset shows from the next
        // one on.
        if (style2 && scr_ofsy.value > -1) Cvar_SetNumber("scr_ofsy", scr_ofsy.value - 0.01f < -1 ? -1 : scr_ofsy.value - 0.01f);
    } else {
        sway_weight = sway_weight < 0.99f ? sway_weight + 0.01f : 1;
        if (style2 && scr_ofsy.value < 0) Cvar_SetNumber("scr_ofsy", scr_ofsy.value * 0.99f);
    }
    if (cl_bobz2.value == 3) {
        v_view.angles[1] = v_view.weapon_angles[1];
        v_view.angles[2] = v_view.weapon_angles[2];
    } else if (cl_bobz2.value == 4) {
        entity *ent = ViewEntity();
        v_view.angles[1] = ent->angles[1];
        v_view.angles[2] = ent->angles[2];
    }
}

// Keeps the eye within 14 units sideways and from 22 below to 30 above the entity's origin,
// whatever the offsets say: an scr_ofsx of 100 looking level along an axis ends at 14.
static void BoundOffsets(const entity *ent) {
    for (int i = 0; i < 2; i++) v_view.origin[i] = Clamp(v_view.origin[i], ent->origin[i] - 14, ent->origin[i] + 14);
    v_view.origin[2] = Clamp(v_view.origin[2], ent->origin[2] - 22, ent->origin[2] + 30);
}

// Builds the normal view in a fixed order, as later steps read what earlier ones wrote. The weapon
// is placed after the offsets and before the punch angle, and the chase camera comes last because
// it starts from the finished eye position.
void V_CalcRefdef() {
    V_DriftPitch();
    entity *ent = ViewEntity();
    ent->angles[1] = cl.viewangles[1];
    ent->angles[0] = -cl.viewangles[0];

    float bob = V_CalcBob(cl.time, cl.velocity);
    v_view.bob = bob;
    // The small shift moves the eye off planes at whole coordinates when the entity itself stands
    // on one.
    for (int i = 0; i < 3; i++) v_view.origin[i] = ent->origin[i] + 1.0f / 32;
    v_view.origin[2] += cl.viewheight + bob;

    for (int i = 0; i < 3; i++) v_view.angles[i] = cl.viewangles[i];
    v_view.angles[2] += V_CalcRoll(ent->angles, cl.velocity);
    // The kick fades in a straight line: with 0.25 of 0.5 seconds left, half of it is applied.
    // Testing v_kicktime as well avoids dividing by 0 if it is changed during a kick.
    if (v_dmg_time > 0 && v_kicktime.value > 0) {
        v_view.angles[2] += v_dmg_time / v_kicktime.value * v_dmg_roll;
        v_view.angles[0] += v_dmg_time / v_kicktime.value * v_dmg_pitch;
        v_dmg_time -= static_cast<float>(frame_time);
    }
    // Replaces the roll from movement and damage; idle sway and punch are still added on top.
    if (cl.stats[STAT_HEALTH] <= 0) v_view.angles[2] = 80;

    double t = cl.time;
    v_view.angles[2] += V_IdleSway(t, v_iroll_cycle.value, v_iroll_level.value);
    v_view.angles[0] += V_IdleSway(t, v_ipitch_cycle.value, v_ipitch_level.value);
    v_view.angles[1] += V_IdleSway(t, v_iyaw_cycle.value, v_iyaw_level.value);

    float forward[3], right[3], up[3];
    // Uses the player's own angles, so kicks and sway tilt the picture without moving the offset
    // eye around.
    AngleVectors(cl.viewangles, forward, right, up);
    for (int i = 0; i < 3; i++)
        v_view.origin[i] += scr_ofsx.value * forward[i] + scr_ofsy.value * right[i] + scr_ofsz.value * up[i];
    BoundOffsets(ent);

    for (int i = 0; i < 3; i++) v_view.weapon_origin[i] = v_view.origin[i] + forward[i] * bob * 0.4f;
    v_view.weapon_origin[2] += bob;
    CalcWeaponAngles(bob);

    bool stepped = false;
    float lower = V_SmoothStep(ent->origin[2], cl.time - cl.oldtime, cl.onground, &stepped);
    // The step is the landing sound the client registered at start-up: no
    // lookup by name in the frame, and nothing at all when it is missing.
    if (stepped && cl_stepsound.value)
        S_StartSound(-1, 0, cl_tent_sounds[TS_LANDING], ent->origin, 1.0f / (8 + COM_Rand() * 0.000519f), 1);
    // Eye and weapon drop by the same amount, so the weapon does not jump on screen when climbing.
    v_view.origin[2] -= lower;
    v_view.weapon_origin[2] -= lower;

    // Added after the weapon's angles were set, so the punch moves the view and not the weapon
    // angles.
    for (int i = 0; i < 3; i++) v_view.angles[i] += cl.punchangle[i];
    if (chase_active.value) Chase_Update();
}

// The intermission camera: the view entity's place and angles with the idle sway at scale 1.
static void V_CalcIntermissionRefdef() {
    entity *ent = ViewEntity();
    for (int i = 0; i < 3; i++) {
        v_view.origin[i] = ent->origin[i];
        v_view.angles[i] = ent->angles[i];
    }
    float saved = v_idlescale.value;
    // V_IdleSway reads the variable itself, so the value is swapped for these three calls and put
    // back; no change notice is sent as the field is written directly.
    v_idlescale.value = 1;
    double t = cl.time;
    v_view.angles[2] += V_IdleSway(t, v_iroll_cycle.value, v_iroll_level.value);
    v_view.angles[0] += V_IdleSway(t, v_ipitch_cycle.value, v_ipitch_level.value);
    v_view.angles[1] += V_IdleSway(t, v_iyaw_cycle.value, v_iyaw_level.value);
    v_idlescale.value = saved;
}

// --- chase camera ----------------------------------------------------------------------------------------

// Where a line from `start` towards `end` first meets the world (the end when nothing is hit).
static void TraceWorld(const float *start, const float *end, float *stop) {
    // The far end is the answer unless the trace shortens it, so the early returns below leave a
    // usable point.
    for (int i = 0; i < 3; i++) stop[i] = end[i];
    model *world = cl.worldmodel;
    if (!world) return;
    trace t;
    memset(&t, 0, sizeof t);
    // The trace starts out as a full-length miss, and the hull check alters it when something is
    // in the way.
    t.fraction = 1;
    t.all_solid = true;
    for (int i = 0; i < 3; i++) t.end_pos[i] = end[i];
    hull *h = &world->hull_list[0];
    if (!h->clip_array || !h->plane_array) return;
    SV_RecursiveHullCheck(h, h->root, 0, 1, start, end, &t);
    for (int i = 0; i < 3; i++) stop[i] = t.end_pos[i];
}

// Moves the finished eye back to the chase position and tilts it towards what the player aims at.
// It reads v_view.origin as the eye and overwrites it, so it must run once per calculated view.
void Chase_Update() {
    float forward[3], right[3], up[3];
    AngleVectors(cl.viewangles, forward, right, up);
    float dest[3];
    for (int i = 0; i < 3; i++) dest[i] = v_view.origin[i] - forward[i] * chase_back.value - right[i] * chase_right.value;
    // Replaces the height from the loop, so looking up or down does not raise or sink the camera:
    // it stays chase_up above the eye.
    dest[2] = v_view.origin[2] + chase_up.value;

    float far_point[3], aim[3];
    for (int i = 0; i < 3; i++) far_point[i] = v_view.origin[i] + forward[i] * 4096;
    TraceWorld(v_view.origin, far_point, aim);
    float d[3] = {aim[0] - dest[0], aim[1] - dest[1], aim[2] - dest[2]};
    float dist = sqrtf(d[0] * d[0] + d[1] * d[1]);
    // Avoids a division by 0 when the aim point is straight above or below the camera.
    if (dist < 1) dist = 1;
    // From 16 above the eye and 100 behind it, with a wall 200 ahead, the drop is 16 over 300 and
    // the camera looks down by about 3 degrees.
    v_view.angles[0] = static_cast<float>(-atan(d[2] / dist) / DEG);

    float stop[3];
    // Traced from the eye outwards, so a wall behind the player stops the camera in front of it.
    TraceWorld(v_view.origin, dest, stop);
    for (int i = 0; i < 3; i++) v_view.origin[i] = stop[i];
}

// These five are not in V_Init's list, so both functions have to run for all the view variables to
// be registered.
void Chase_Init() {
    Cvar_RegisterVariable(&chase_back);
    Cvar_RegisterVariable(&chase_up);
    Cvar_RegisterVariable(&chase_right);
    Cvar_RegisterVariable(&chase_active);
    Cvar_RegisterVariable(&chase_trans);
}

// --- per frame and start-up --------------------------------------------------------------------------------

void V_RenderView() {
    // With the console forced up neither the view nor the scene is touched. While paused, the last
    // calculated view is drawn again, so bob, kicks and smoothing stand still.
    if (SCR_ConsoleForcedUp()) return;
    if (cl.intermission) V_CalcIntermissionRefdef();
    else if (!cl.paused) V_CalcRefdef();
    R_RenderView();
}

// Hands out the view as it was drawn, with kicks, sway and any chase camera included, which can
// differ from the player's own aim.
void V_GetViewVectors(float origin[3], float forward[3], float right[3], float up[3]) {
    for (int i = 0; i < 3; i++) origin[i] = v_view.origin[i];
    AngleVectors(v_view.angles, forward, right, up);
}

static void V_CenterView_f() { V_StartPitchDrift(); }

void V_ResetState() {
    memset(&v_view, 0, sizeof v_view);
    memset(v_cshifts, 0, sizeof v_cshifts);
    // Cleared together with the current shifts, so the next comparison does not measure against
    // old tints.
    memset(v_prev_cshifts, 0, sizeof v_prev_cshifts);
    cshift_empty = {{130, 80, 50}, 0};
    memset(v_blend, 0, sizeof v_blend);
    v_dmg_time = v_dmg_roll = v_dmg_pitch = 0;
    v_oldz = 0;
    v_faceanimtime = 0;
    sway_phase = 0;
    sway_weight = 1;
    weapon_old_yaw = weapon_old_pitch = view_old_yaw = view_old_pitch = 0;
    drift_stopped = true;
    drift_move = pitch_speed = 0;
    drift_last_stop = -1;
    // Also records gamma 1 as built, so the next V_UpdatePalette rebuilds the table if the
    // variable holds something else.
    V_BuildGammaTable(1);
}

void V_Init() {
    V_InitRoll();
    Cmd_AddCommand("centerview", V_CenterView_f);
    Cmd_AddCommand("v_cshift", V_cshift_f);
    Cmd_AddCommand("bf", V_BonusFlash_f);
    Cmd_AddCommand("toggleviewmode", V_ToggleViewMode_f);
    cvar *vars[] = {&v_centermove,   &v_centerspeed, &v_iyaw_cycle,  &v_iroll_cycle, &v_ipitch_cycle,
                    &v_iyaw_level,   &v_iroll_level, &v_ipitch_level, &v_idlescale,  &crosshair,
                    &cl_crossx,      &cl_crossy,     &gl_cshiftpercent, &scr_ofsx,   &scr_ofsy,
                    &scr_ofsz,       &cl_bob,        &cl_bobz2,      &cl_stepsound,  &cl_bobcycle,
                    &cl_bobup,       &v_kicktime,    &v_kickroll,    &v_kickpitch,   &v_gamma,
                    &firstperson};
    for (cvar *v : vars) Cvar_RegisterVariable(v);
    // Fills the gamma table, which is all zeros until then and would turn every ramp black.
    V_ResetState();
}
