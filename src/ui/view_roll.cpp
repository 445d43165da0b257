// The view roll: leaning into a strafe. The client's view and the server's
// player movement (the player model's roll) both use it, so it is registered
// on a dedicated server too.
#include "ui/view.h"

#include <cmath>

cvar cl_rollspeed = CVAR_INIT(cl_rollspeed, "200", 0, 0);
cvar cl_rollangle = CVAR_INIT(cl_rollangle, "2.0", 0, 0);

void V_InitRoll() {
    Cvar_RegisterVariable(&cl_rollspeed);
    Cvar_RegisterVariable(&cl_rollangle);
}

float V_CalcRoll(const float *angles, const float *velocity) {
    // Only the right vector matters: yaw and roll decide it.
    const double to_rad = M_PI / 180.0;
    double sy = sin(angles[1] * to_rad), cy = cos(angles[1] * to_rad);
    double sp = sin(angles[0] * to_rad), cp = cos(angles[0] * to_rad);
    double sr = sin(angles[2] * to_rad), cr = cos(angles[2] * to_rad);
    double right[3] = {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp};

    double side = velocity[0] * right[0] + velocity[1] * right[1] + velocity[2] * right[2];
    double sign = side < 0 ? -1 : 1;
    side = fabs(side);
    double value = cl_rollangle.value;
    // A speed setting of 0 or less always gives the full angle (no division).
    if (side < cl_rollspeed.value) side = side * value / cl_rollspeed.value;
    else side = value;
    return static_cast<float>(side * sign);
}
