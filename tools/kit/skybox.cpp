// The sky box painter: for each face pixel the direction it stands for (the
// engine's corner layout of each face), then a colour from that direction
// alone: a gradient by height above the horizon, value-noise clouds on the
// sphere, the sun's disc and glow, and a hazy ground below the horizon.
#include "kit/skybox.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kit {

namespace {

// Each face's corners as the engine draws it: the direction at (s, t) =
// (0, 0), (1, 0) and (0, 1), on the cube of side 2.
struct FaceCorners {
    const char *suffix;
    float p00[3], p10[3], p01[3];
};
constexpr FaceCorners kFaces[6] = {
    {"rt", {-1, 1, 1}, {1, 1, 1}, {-1, 1, -1}},    {"bk", {-1, -1, 1}, {-1, 1, 1}, {-1, -1, -1}},
    {"lf", {1, -1, 1}, {-1, -1, 1}, {1, -1, -1}},  {"ft", {1, 1, 1}, {1, -1, 1}, {1, 1, -1}},
    {"up", {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}},   {"dn", {-1, 1, -1}, {1, 1, -1}, {-1, -1, -1}},
};

uint32_t Hash(int x, int y, int z, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B1u ^ uint32_t(x) * 0x85EBCA77u ^ uint32_t(y) * 0xC2B2AE3Du ^ uint32_t(z) * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Smooth value noise in 0..1 on the integer lattice.
double Noise(double x, double y, double z, uint32_t seed) {
    int ix = int(std::floor(x)), iy = int(std::floor(y)), iz = int(std::floor(z));
    double fx = x - ix, fy = y - iy, fz = z - iz;
    auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    double u = smooth(fx), v = smooth(fy), w = smooth(fz);
    double c[2][2][2];
    for (int a = 0; a < 2; a++)
        for (int b = 0; b < 2; b++)
            for (int d = 0; d < 2; d++) c[a][b][d] = (Hash(ix + a, iy + b, iz + d, seed) & 0xFFFF) / 65535.0;
    auto lerp = [](double p, double q, double t) { return p + (q - p) * t; };
    double x00 = lerp(c[0][0][0], c[1][0][0], u), x10 = lerp(c[0][1][0], c[1][1][0], u);
    double x01 = lerp(c[0][0][1], c[1][0][1], u), x11 = lerp(c[0][1][1], c[1][1][1], u);
    return lerp(lerp(x00, x10, v), lerp(x01, x11, v), w);
}

double Clouds(const double d[3], uint32_t seed) {
    double sum = 0, amp = 0.5, f = 3;
    for (int octave = 0; octave < 4; octave++, amp *= 0.5, f *= 2)
        sum += amp * Noise(d[0] * f, d[1] * f, d[2] * f * 2.5, seed + uint32_t(octave) * 101);
    return sum / 0.9375;
}

void Colour(const SkyBoxOptions &o, double d[3], uint8_t out[3]) {
    double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; k++) d[k] /= len;
    const double elevation = d[2];
    const double zenith[3] = {o.dusk ? 40.0 : 40.0, o.dusk ? 40.0 : 90.0, o.dusk ? 110.0 : 200.0};
    const double horizon[3] = {o.dusk ? 240.0 : 170.0, o.dusk ? 140.0 : 200.0, o.dusk ? 90.0 : 235.0};
    const double ground[3] = {o.dusk ? 50.0 : 70.0, o.dusk ? 40.0 : 75.0, o.dusk ? 40.0 : 65.0};
    double c[3];
    if (elevation >= 0) {
        double t = std::pow(elevation, 0.6);
        for (int k = 0; k < 3; k++) c[k] = horizon[k] + (zenith[k] - horizon[k]) * t;
        // Clouds, thinning toward the horizon where they would be squashed.
        double cover = Clouds(d, o.seed);
        double edge = 1 - o.clouds;
        double amount = std::clamp((cover - edge) * 4, 0.0, 1.0) * std::min(1.0, elevation * 6);
        const double white[3] = {o.dusk ? 250.0 : 245.0, o.dusk ? 190.0 : 245.0, o.dusk ? 160.0 : 250.0};
        double shade = 0.8 + 0.2 * cover;
        for (int k = 0; k < 3; k++) c[k] = c[k] * (1 - amount) + white[k] * shade * amount;
    } else {
        double t = std::min(1.0, -elevation * 4);
        for (int k = 0; k < 3; k++) c[k] = horizon[k] * (1 - t) + ground[k] * t;
    }
    // The sun: a bright disc with a glow around it.
    const double y = o.sun_yaw * M_PI / 180, e = o.sun_elevation * M_PI / 180;
    const double sun[3] = {std::cos(e) * std::cos(y), std::cos(e) * std::sin(y), std::sin(e)};
    double cosine = d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2];
    if (cosine > 0) {
        double glow = std::pow(cosine, 64) * 0.6 + (cosine > 0.9992 ? 1.0 : 0.0);
        const double light[3] = {255, o.dusk ? 200.0 : 250.0, o.dusk ? 140.0 : 220.0};
        for (int k = 0; k < 3; k++) c[k] += (light[k] - c[k]) * std::min(1.0, glow);
    }
    for (int k = 0; k < 3; k++) out[k] = uint8_t(std::clamp(std::lround(c[k]), 0L, 255L));
}

} // namespace

void SkyBoxDirection(const std::string &suffix, float s, float t, float dir[3]) {
    for (const auto &f : kFaces)
        if (suffix == f.suffix) {
            for (int k = 0; k < 3; k++) dir[k] = f.p00[k] + s * (f.p10[k] - f.p00[k]) + t * (f.p01[k] - f.p00[k]);
            return;
        }
    dir[0] = dir[1] = dir[2] = 0;
}

std::vector<SkyBoxFace> MakeSkyBox(const SkyBoxOptions &o) {
    const int n = std::clamp(o.size, 16, 512);
    std::vector<SkyBoxFace> out;
    for (const auto &f : kFaces) {
        SkyBoxFace face;
        face.suffix = f.suffix;
        face.image.width = face.image.height = n;
        face.image.channels = 3;
        face.image.pixels.resize(size_t(n) * n * 3);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                float dir[3];
                SkyBoxDirection(f.suffix, (x + 0.5f) / n, (y + 0.5f) / n, dir);
                double d[3] = {dir[0], dir[1], dir[2]};
                Colour(o, d, face.image.pixels.data() + (size_t(y) * n + x) * 3);
            }
        out.push_back(std::move(face));
    }
    return out;
}

} // namespace kit
