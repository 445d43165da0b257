// Sky boxes drawn by the kit: the six pictures "gfx/env/NAME" + rt, bk, lf,
// ft, up, dn that the engine wraps around the view. Each pixel is coloured
// from the direction it looks in (a sky from the horizon up to the zenith,
// clouds, a sun, the ground below), so the faces meet without seams.
#pragma once

#include "kit/image.h"

#include <string>
#include <vector>

namespace kit {

struct SkyBoxOptions {
    int size = 128;               // pixels per side, 16-512
    float sun_yaw = 45;           // degrees from +x toward +y
    float sun_elevation = 30;     // degrees above the horizon, -90..90
    float clouds = 0.5f;          // 0 (clear) to 1 (overcast)
    bool dusk = false;            // warm, low light instead of a day sky
    uint32_t seed = 1;            // the cloud pattern
};

struct SkyBoxFace {
    std::string suffix;           // "rt", "bk", "lf", "ft", "up", "dn"
    ImageRGB image;               // top row first
};

// The six faces in the order the engine loads them.
std::vector<SkyBoxFace> MakeSkyBox(const SkyBoxOptions &o);

// The direction (not of unit length) a face's texture point (s, t), each
// 0..1 with t = 0 at the picture's top, looks toward from the box's middle.
void SkyBoxDirection(const std::string &suffix, float s, float t, float dir[3]);

} // namespace kit
