// View effects: the camera built from the player's state each frame. For now
// the roll when strafing, which the server's player movement uses as well.
#pragma once

#include "core/cvar.h"

extern cvar cl_rollspeed;
extern cvar cl_rollangle;

// Registers the roll variables (every process, dedicated included).
void V_InitRoll();
// The roll in degrees for a view with these angles moving with this velocity.
float V_CalcRoll(const float *angles, const float *velocity);
