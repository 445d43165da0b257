// The pieces every spawner of the effect catalogue builds on: a particle with
// its common fields filled, the wet look of sparks, the trail-rate limit of
// entity-driven effects and the points of a trail.
#include "render/r_fx_local.h"

#include "core/vecmath.h"

#include <cmath>

namespace fx {

particle *New(int texture, const float *origin, float size, float alpha, float life, int kind, int r, int g, int b,
              bool additive) {
    particle *p = R_NewParticle();
    if (!p) return nullptr;
    p->texture = texture;
    for (int k = 0; k < 3; k++) {
        p->origin[k] = p->end[k] = origin[k];
        p->velocity[k] = p->end_velocity[k] = 0;
    }
    p->contents = R_PointContents(origin);
    p->size = size;
    p->alpha = alpha;
    p->die = cl.time + life;
    p->think = cl.time;
    p->kind = kind;
    p->bounce = 0;
    p->colour[0] = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    p->colour[1] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
    p->colour[2] = static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
    p->additive = additive ? 1 : 0;
    return p;
}

particle *NewOffset(int texture, const float *origin, const float *offset, float size, float alpha, float life,
                    int kind, int r, int g, int b, bool additive) {
    float at[3] = {origin[0] + offset[0], origin[1] + offset[1], origin[2] + offset[2]};
    return New(texture, at, size, alpha, life, kind, r, g, b, additive);
}

void MakeBubble(particle *p) {
    p->texture = particle_tex[PT_BUBBLE];
    p->bounce = 0;
    p->colour[0] = p->colour[1] = 127;
    p->colour[2] = 255;
    p->kind = PK_BUBBLE;
    p->additive = 0;
}

bool TrailDue(entity *e) {
    double now = cl.time;
    if (e->effect_time > now + 1) e->effect_time = now + 0.01;
    if (now < e->effect_time) return false;
    e->effect_time = now + 0.01;
    return true;
}

int TrailPoints(const float *from, const float *to, float step, float (*points)[3], int limit) {
    float d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    float length = VectorNormalize(d);
    if (!(length > 0) || !(step > 0)) return 0;
    int n = 0;
    for (float along = step; along <= length && n < limit; along += step, n++)
        for (int k = 0; k < 3; k++) points[n][k] = from[k] + along * d[k];
    if (n == 0 && limit > 0) {   // a short move still leaves one at its end
        for (int k = 0; k < 3; k++) points[0][k] = to[k];
        n = 1;
    }
    return n;
}

} // namespace fx
