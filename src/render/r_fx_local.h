// What the spawner files of the effect catalogue share: the random ranges they
// draw from, the dry or wet look of a point, the particle with the fields
// every spawner sets, and the rate limit of entity-driven effects.
#pragma once

#include "client/client.h"
#include "core/common.h"
#include "models/model.h"
#include "render/r_fx.h"
#include "render/r_part.h"

namespace fx {

// 0..n (0 when n is not positive).
inline int RandTo(int n) { return n > 0 ? COM_Rand() % (n + 1) : 0; }
// lo..hi, whole numbers (lo when the range is empty).
inline int RandRange(int lo, int hi) { return hi > lo ? lo + COM_Rand() % (hi - lo + 1) : lo; }
// 0..1.
inline float Unit() { return static_cast<float>(COM_Rand()) * (1.0f / 32767); }
inline float RandReal(float lo, float hi) { return lo + (hi - lo) * Unit(); }
inline bool Percent(int p) { return COM_Rand() % 100 < p; }
inline bool Coin() { return (COM_Rand() & 1) != 0; }

// Open air and solid look dry; water, slime and lava wet.
inline bool Wet(int contents) { return contents != CONTENTS_EMPTY && contents != CONTENTS_SOLID; }
inline bool WetAt(const float *point) { return Wet(R_PointContents(point)); }

// A particle at `origin` with the fields every spawner sets and everything
// else at rest (no velocity, no bounce, no colour mode); null when the pool
// is empty, which ends the spawner.
particle *New(int texture, const float *origin, float size, float alpha, float life, int kind, int r, int g, int b,
              bool additive);
// The same at origin + offset.
particle *NewOffset(int texture, const float *origin, const float *offset, float size, float alpha, float life,
                    int kind, int r, int g, int b, bool additive);

// The wet look of a spark: a rising bubble drawn with normal blending.
void MakeBubble(particle *p);

// The entity's trail time allows another particle now (and moves it on):
// at most one every 0.01 s; a time more than 1 s ahead is pulled back.
bool TrailDue(entity *e);

// Up to `limit` points every `step` units from `from` to `to` (from itself
// excluded); answers how many were written.
int TrailPoints(const float *from, const float *to, float step, float (*points)[3], int limit);

inline void Set3(float *v, float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

} // namespace fx
