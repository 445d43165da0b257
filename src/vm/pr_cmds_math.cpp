// Built-ins of arithmetic and vectors: direction vectors, random numbers,
// lengths and angles, rounding, angle reduction and turning. Pure functions of
// their arguments apart from the shared random generator and self's yaw.
#include "vm/pr_cmds.h"
#include "server/world.h"
#include "core/vecmath.h"

#include <cmath>

namespace {

float RandomUnit() { return static_cast<float>(COM_Rand()) / 32767.0f; }

// 1
void PF_AngleVectors() {
    AngleVectors(G_VECTOR(OFS_PARM0), pr_system->vec_forward, pr_system->vec_right,
                    pr_system->vec_up);
}

// 7
void PF_Random() { PF_ReturnFloat(RandomUnit()); }

// 9
void PF_Normalize() {
    const float *v = G_VECTOR(OFS_PARM0);
    double len = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    float out[3] = {0, 0, 0};
    if (len != 0) {
        double inv = 1 / len;
        for (int i = 0; i < 3; i++)
            out[i] = static_cast<float>(v[i] * inv);
    }
    PF_ReturnVector(out);
}

// 12
void PF_VectorLength() {
    const float *v = G_VECTOR(OFS_PARM0);
    PF_ReturnFloat(static_cast<float>(std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2])));
}

// Whole degrees of atan2, turned into 0..360.
float YawOf(double y, double x) {
    double yaw = std::trunc(std::atan2(y, x) * 180 / M_PI);
    if (yaw < 0)
        yaw += 360;
    return static_cast<float>(yaw);
}

// 13
void PF_VectorToYaw() {
    const float *v = G_VECTOR(OFS_PARM0);
    PF_ReturnFloat(v[0] == 0 && v[1] == 0 ? 0 : YawOf(v[1], v[0]));
}

// 36
void PF_NearestInt() {
    float f = G_FLOAT(OFS_PARM0);
    PF_ReturnFloat(f > 0 ? std::trunc(f + 0.5f) : std::trunc(f - 0.5f));
}

// 37, 38, 43
void PF_Floor() { PF_ReturnFloat(std::floor(G_FLOAT(OFS_PARM0))); }
void PF_Ceil() { PF_ReturnFloat(std::ceil(G_FLOAT(OFS_PARM0))); }
void PF_Abs() { PF_ReturnFloat(std::fabs(G_FLOAT(OFS_PARM0))); }

// 51
void PF_VectorToAngles() {
    const float *v = G_VECTOR(OFS_PARM0);
    float out[3] = {0, 0, 0};
    if (v[0] == 0 && v[1] == 0) {
        out[0] = v[2] > 0 ? 90 : 270;
    } else {
        out[1] = YawOf(v[1], v[0]);
        double forward = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1]);
        out[0] = YawOf(v[2], forward);
    }
    PF_ReturnVector(out);
}

// 90: drawn in x, y, z order so a seeded generator gives the same vector.
void PF_RandomVector() {
    float out[3];
    for (float &c : out)
        c = RandomUnit() * 2 - 1;
    PF_ReturnVector(out);
}

// 102
void PF_AngleMod() { PF_ReturnFloat(SV_AngleMod(G_FLOAT(OFS_PARM0))); }

// 49: the same turn monster steps make.
void PF_ChangeYaw() { SV_ChangeYaw(PF_Self()); }

} // namespace

void PF_InstallMathBuiltins(builtin_fn *t) {
    t[1] = PF_AngleVectors;
    t[7] = PF_Random;
    t[9] = PF_Normalize;
    t[12] = PF_VectorLength;
    t[13] = PF_VectorToYaw;
    t[36] = PF_NearestInt;
    t[37] = PF_Floor;
    t[38] = PF_Ceil;
    t[43] = PF_Abs;
    t[49] = PF_ChangeYaw;
    t[51] = PF_VectorToAngles;
    t[90] = PF_RandomVector;
    t[102] = PF_AngleMod;
}
