// The lightning crackle: a broken line of flickering segments between two
// points, used by beams, lasting emitters, the lightning curve and the sky.
#include "client/client.h"

#include "core/common.h"
#include "core/vecmath.h"
#include "render/r_fx.h"
#include "render/r_part.h"

void CL_LightningCrackle(const float *from, const float *to) {
    float dir[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    float remaining = VectorNormalize(dir);
    if (remaining > CL_LIGHTNING_MAX_LENGTH) remaining = CL_LIGHTNING_MAX_LENGTH;
    float walk[3] = {from[0], from[1], from[2]}, corner[3] = {from[0], from[1], from[2]};
    while (remaining > 0 && r_free_particles) {
        // A step of 2..159 units, a uniform fraction of 157.99999 truncated.
        int step = 2 + static_cast<int>(COM_Rand() * (1.0f / 32767) * 157.99999f);
        for (int k = 0; k < 3; k++) walk[k] += step * dir[k];
        if (COM_Rand() % 100 < 10) {
            R_FxLightningSegment(walk, corner);
            for (int k = 0; k < 3; k++) corner[k] = walk[k];
        }
        remaining -= static_cast<float>(step);
    }
    R_FxLightningSegment(walk, corner);
}
