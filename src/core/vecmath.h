// Vector maths on float[3], written once for the whole engine: products,
// lengths, normalising, scaled adds, the forward/right/up vectors of a set of
// angles, and which side of a plane a box lies on.
#pragma once

#include "core/host.h"

#include <cmath>

inline float Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void Cross(const float *a, const float *b, float *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

inline float VectorLength(const float *v) { return std::sqrt(Dot(v, v)); }

// Scales v to unit length in place and answers the old length; a zero vector stays zero.
inline float VectorNormalize(float *v) {
    float len = VectorLength(v);
    if (len) {
        float inv = 1 / len;
        for (int k = 0; k < 3; k++) v[k] *= inv;
    }
    return len;
}

// out = a + scale * b
inline void VectorMA(const float *a, float scale, const float *b, float *out) {
    for (int k = 0; k < 3; k++) out[k] = a[k] + scale * b[k];
}

// The view axes of pitch, yaw and roll in degrees; any output may be null. The
// sines and cosines are taken in double so that server and client agree to the bit.
inline void AngleVectors(const float *angles, float *forward, float *right, float *up) {
    const double d2r = M_PI / 180.0;
    double sy = std::sin(angles[1] * d2r), cy = std::cos(angles[1] * d2r);
    double sp = std::sin(angles[0] * d2r), cp = std::cos(angles[0] * d2r);
    double sr = std::sin(angles[2] * d2r), cr = std::cos(angles[2] * d2r);
    if (forward) {
        forward[0] = static_cast<float>(cp * cy);
        forward[1] = static_cast<float>(cp * sy);
        forward[2] = static_cast<float>(-sp);
    }
    if (right) {
        right[0] = static_cast<float>(-sr * sp * cy + cr * sy);
        right[1] = static_cast<float>(-sr * sp * sy - cr * cy);
        right[2] = static_cast<float>(-sr * cp);
    }
    if (up) {
        up[0] = static_cast<float>(cr * sp * cy + sr * sy);
        up[1] = static_cast<float>(cr * sp * sy - sr * cy);
        up[2] = static_cast<float>(cr * cp);
    }
}

// Which side of a plane a box lies on: 1 in front, 2 behind, 3 across. Works on
// any plane record with `normal`, `dist` and `signbits` (bit k set when
// normal[k] < 0), which pick the two box corners nearest and farthest along
// the normal.
template <typename Plane>
int BoxOnPlaneSide(const float *mins, const float *maxs, const Plane *p) {
    if (p->signbits > 7) Host_Error("BoxOnPlaneSide:  Bad signbits");  // the loader sets them: a damaged record
    const float *n = p->normal;
    float dist1 = 0, dist2 = 0;
    for (int k = 0; k < 3; k++) {
        bool negative = p->signbits & (1 << k);
        dist1 += n[k] * (negative ? mins[k] : maxs[k]);
        dist2 += n[k] * (negative ? maxs[k] : mins[k]);
    }
    int sides = 0;
    if (dist1 >= p->dist) sides = 1;
    if (dist2 < p->dist) sides |= 2;
    return sides;
}
