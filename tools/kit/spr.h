// Sprites ("KXSP" version 1): single frames, timed frame groups and angled
// frames (eight views chosen by direction, stored as a group of type 2).
#pragma once

#include "kit/kit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

constexpr int kSpriteHeaderSize = 36;

// Orientation types: faces the view (0-2), or oriented by the entity's angles (3).
enum SpriteOrientation : int { kSpriteParallelUpright = 0, kSpriteFacingUpright = 1, kSpriteParallel = 2,
                               kSpriteOriented = 3 };

struct SpriteImage {
    Image8 image;
    // The image's left and top edges relative to the entity's origin; the
    // default (INT32_MIN) centres the image on the origin.
    int origin_x = INT32_MIN, origin_y = INT32_MIN;
};
struct SpriteFrame {
    enum Kind { Single = 0, Group = 1, Angled = 2 } kind = Single;
    std::vector<SpriteImage> images; // one (single), n (group) or 8 (angled)
    std::vector<float> intervals;    // group: end time of each image, increasing, > 0
};
struct Sprite {
    int orientation = kSpriteParallel;
    float beam_length = 0;
    int sync_type = 0;
    std::vector<SpriteFrame> frames;
};

// Header (magic, version 1, orientation, radius, maximum width and height,
// frame count, beam length, sync type), then per frame its type and images.
// Radius and maximum sizes are computed. Angled frames get intervals 1..8.
std::vector<uint8_t> BuildSprite(const Sprite &s, std::string *error = nullptr);
bool WriteSprite(const std::string &path, const Sprite &s, std::string *error = nullptr);

// A simple animated sprite: `frames` single frames of a glowing disc on ramp `ramp`.
Sprite MakeGlowSprite(int size, int frames, int ramp);

struct SpriteInfo {
    int version = 0, orientation = 0, max_width = 0, max_height = 0, frames = 0, sync_type = 0;
    float beam_length = 0;
    std::vector<std::string> frame_lines; // "single 16x16 at (-8, 8)" and the like
};
bool ReadSprite(const std::vector<uint8_t> &file, SpriteInfo &out, std::string *error = nullptr);

} // namespace kit
