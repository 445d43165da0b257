// View effects: the camera built from the player's state each frame (bob,
// roll, kicks, sway, step smoothing, the weapon model, colour shifts, gamma,
// the chase camera). The roll is shared with the server's player movement.
#pragma once

#include "core/cvar.h"

#include <cstdint>

extern cvar cl_rollspeed;
extern cvar cl_rollangle;

// Registers the roll variables (every process, dedicated included).
void V_InitRoll();
// The roll in degrees for a view with these angles moving with this velocity.
float V_CalcRoll(const float *angles, const float *velocity);

// --- the view of each rendered frame ------------------------------------------------------
// The camera the renderer draws from, and the weapon model's place in it.
struct view_state {
    float origin[3];            // the eye
    float angles[3];            // pitch, yaw, roll in degrees
    float weapon_origin[3];
    float weapon_angles[3];
    float bob;
};
extern view_state v_view;

// A colour shift: destination colour 0..255 and its strength.
struct cshift {
    int destcolor[3];
    int percent;
};
enum { CSHIFT_CONTENTS, CSHIFT_DAMAGE, CSHIFT_BONUS, CSHIFT_POWERUP, NUM_CSHIFTS };
extern cshift v_cshifts[NUM_CSHIFTS];
extern float v_blend[4];            // red, green, blue, alpha 0..1 of the full-screen blend
extern uint8_t v_gammatable[256];
extern uint8_t v_ramps[3][256];
extern uint8_t v_palette[768];      // the base palette through the ramps
extern double v_faceanimtime;       // the pain face shows until this client time
extern float v_dmg_time, v_dmg_roll, v_dmg_pitch;
extern float v_oldz;                // step smoothing: the eye height followed

extern cvar v_centermove, v_centerspeed, v_iyaw_cycle, v_iroll_cycle, v_ipitch_cycle, v_iyaw_level,
    v_iroll_level, v_ipitch_level, v_idlescale, crosshair, cl_crossx, cl_crossy, gl_cshiftpercent, scr_ofsx,
    scr_ofsy, scr_ofsz, cl_bob, cl_bobz2, cl_stepsound, cl_bobcycle, cl_bobup, v_kicktime, v_kickroll,
    v_kickpitch, v_gamma, chase_back, chase_up, chase_right, chase_active, chase_trans, firstperson;

void V_Init();
void Chase_Init();
// The bob height at client time `time` for this velocity (0 when the bob is
// off or its cycle settings are unusable).
float V_CalcBob(double time, const float *velocity);
// The idle sway of one axis at client time `time`.
float V_IdleSway(double time, float cycle, float level);
// Step smoothing: follows the entity height `z`, rising at most 80 units per
// second and never more than 12 below it while on the ground. Answers how far
// the eye is to be lowered (entity height - followed height); *stepped is set
// when a step of more than 12 units was cut.
float V_SmoothStep(float z, double dt, bool onground, bool *stepped);
void V_ParseDamage(int armor, int blood, const float *from);
// The bonus shift takes this colour and grows by `more_percent` (an explosion's flash);
// it fades like the pick-up flash.
void V_ColouredFlash(int red, int green, int blue, int more_percent);
void V_SetContentsColor(int contents);
void V_SetPowerupShift(int items);
// Combines the four shifts into v_blend (alpha clamped 0..1).
void V_CalcBlend();
void V_BuildGammaTable(float gamma);
// Builds v_ramps and v_palette from v_blend, the gamma table and the base palette.
void V_BuildRamps(const uint8_t *basepal);
// Per frame: decay, change detection, blend and palette when something changed.
// Answers whether the palette was rebuilt.
bool V_UpdatePalette();
void V_StartPitchDrift();
void V_StopPitchDrift();
void V_DriftPitch();
void V_CalcRefdef();
void V_RenderView();
void V_GetViewVectors(float origin[3], float forward[3], float right[3], float up[3]);
void Chase_Update();
void V_ToggleViewMode_f();
// Forward, right and up vectors of pitch, yaw, roll angles in degrees.
// Puts the view state back to its start (tests).
void V_ResetState();
