// Alias models in both generations: "KXPO" version 6 (skins, skin groups,
// frames and frame groups quantised to bytes) and "KXP2" version 8 (named
// skins, per-frame scale, a strip/fan command list). Also the box-built models
// the base game needs: beam bolts, a player figure and a grass tuft.
#pragma once

#include "kit/kit.h"
#include "kit/wad.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kit {

using Vec3 = std::array<float, 3>;

struct MdlSkinVertex {
    int s = 0, t = 0;     // pixel position on the skin
    bool on_seam = false; // back-facing triangles add half the skin width
};
struct MdlTriangle {
    int v[3] = {0, 0, 0}; // clockwise seen from the side it faces
    bool faces_front = true;
};
struct MdlPose {
    std::string name;           // at most 16 characters
    std::vector<Vec3> vertices; // one per model vertex, model units
};
// One frame entry: a single pose, or a group of poses played by `intervals`
// (each the end time of its pose within one cycle, increasing, > 0).
struct MdlFrame {
    std::vector<MdlPose> poses;
    std::vector<float> intervals;
};
// One skin entry: a single image, or a group animated by `intervals`.
struct MdlSkin {
    std::vector<Image8> images;
    std::vector<float> intervals;
};

struct AliasModel {
    int skin_width = 0, skin_height = 0;
    std::vector<MdlSkin> skins;
    std::vector<MdlSkinVertex> skin_vertices; // one per model vertex
    std::vector<MdlTriangle> triangles;
    std::vector<MdlFrame> frames;
    Vec3 eye = {0, 0, 24};
    int sync_type = 0;
    int flags = 0;
    // Second generation: skin file names (64 characters each); the first
    // generation stores the images instead.
    std::vector<std::string> skin_names;
};

constexpr int kMdlHeaderSize = 84;
constexpr int kZ2HeaderSize = 68;
constexpr int kAliasNormals = 162;

// The 162 unit directions that vertex normal indices refer to: the vertices
// of an icosahedron subdivided twice, in the order the subdivision makes them.
const std::array<Vec3, kAliasNormals> &AliasNormals();
int NearestNormal(const Vec3 &n);

// First generation. Scale and origin are fitted to the bounds of every pose
// so each coordinate uses the full byte range; normals come from the faces
// around each vertex. Empty, with the reason, when the model breaks a limit
// the engine checks (skins 1-1024, vertices, triangles, frames 1-2047, indices,
// skin sizes, group intervals).
std::vector<uint8_t> BuildMdl(const AliasModel &m, std::string *error = nullptr);
// Second generation: skins by name, every pose a frame of its own, each
// triangle a strip of three in the command list.
std::vector<uint8_t> BuildZ2(const AliasModel &m, std::string *error = nullptr);
bool WriteMdl(const std::string &path, const AliasModel &m, std::string *error = nullptr);
bool WriteZ2(const std::string &path, const AliasModel &m, std::string *error = nullptr);

// Adds an axis-aligned box (24 vertices, 12 triangles) to every pose of every
// frame, mapping each face onto the skin rectangle (sx, sy, sw, sh). Frames
// must already exist; `transform`, when given, places each corner in each pose
// (poses numbered in the order frames and their group members appear).
using PoseTransform = std::function<Vec3(const Vec3 &corner, int pose)>;
void AddBox(AliasModel &m, const Vec3 &mins, const Vec3 &maxs, int sx, int sy, int sw, int sh,
            const PoseTransform &transform = nullptr);
// A model of `frame_count` single frames named `base` + number, no geometry yet.
AliasModel EmptyModel(int skin_width, int skin_height, int frame_count, const std::string &base = "frame");

// A box model. `frames` single frames, frame k the box moved by k x `step`
// (with `pulse`, each frame also grows or shrinks it by up to 5 %); then, when
// `group_poses` is above 0, one more frame: a group of that many poses
// `group_interval` seconds apart, each moved on by `step`. Skins: `skins`
// single skins, or (with `skin_group` above 1) one skin group of that many
// images; every image is a `style` texture in `colour` (a palette index or
// ramp start, -1 for the style's own), image j with the colour 32 x j further
// on (two ramps) so the images tell apart. `fullbright` draws a band of fire colours (224 up,
// never lit) across the middle of every image.
struct BoxModelOptions {
    Vec3 mins{-16, -16, -16}, maxs{16, 16, 16};
    int frames = 1;
    Vec3 step{0, 0, 0};
    bool pulse = false;
    int group_poses = 0;
    float group_interval = 0.1f;
    int skins = 1;
    int skin_group = 0;
    int skin_size = 32;
    TextureStyle style = TextureStyle::Checker;
    int colour = -1;
    bool fullbright = false;
};
AliasModel MakeBoxModel(const BoxModelOptions &o);

// A beam segment 30 units long along +x, a zig-zag of glowing boxes, with a
// fullbright skin from ramp `ramp` (kFire or kGlow), two flicker frames.
AliasModel MakeBoltModel(int ramp, uint32_t seed);
// A box figure standing in the player hull (-16 -16 -24, 16 16 32): legs,
// body, arms and head; shirt on the ramp 16-31 and trousers on 96-111 so the
// player colours translate; frames "stand", "run1".."run6", "shot1".."shot2",
// "pain1".."pain2", "death1".."death4".
AliasModel MakePlayerModel();
// The base game's grass tuft ("textures/grass.mdl"): five thin blades up to
// 12 units high on a green skin, bending together over 8 frames ("sway1".."sway8").
AliasModel MakeGrassModel();

// Reading back for the listing command and tests (header fields and counts,
// every count checked against the file).
struct AliasInfo {
    int generation = 0;
    int version = 0;
    Vec3 scale{}, origin{};
    int skins = 0, skin_width = 0, skin_height = 0, vertices = 0, triangles = 0, frames = 0;
    int sync_type = 0, flags = 0;
    std::vector<std::string> frame_names; // group members as "name (group k)"
    std::vector<std::string> skin_names;  // second generation
};
bool ReadAliasModel(const std::vector<uint8_t> &file, AliasInfo &out, std::string *error = nullptr);

} // namespace kit
