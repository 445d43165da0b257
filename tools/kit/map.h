// The content kit's box-brush map compiler: a small text description of
// axis-aligned boxes and entities becomes a version-29 or version-30 map file
// (BSP, clipping hulls, lightmaps, visibility), plus its .lit and WAD3 files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kit {

// Leaf contents codes of the map format.
constexpr int kContentsEmpty = -1;
constexpr int kContentsSolid = -2;
constexpr int kContentsWater = -3;
constexpr int kContentsSlime = -4;
constexpr int kContentsLava = -5;
constexpr int kContentsSky = -6;
// Not a leaf contents: a box that blocks players and monsters (the clipping
// hulls) but neither sight nor light (hull 0 does not see it).
constexpr int kContentsPlayerClip = -100;

// Limits the description parser enforces. Coordinates stay inside the range the
// game protocol can send (a coord is value x 8 in 16 bits).
constexpr double kMapCoordLimit = 4096.0;
constexpr int kMapMaxBoxes = 16384;
constexpr int kMapMaxEntities = 4096;
constexpr int kMapMaxKeys = 64;        // per entity
constexpr int kMapMaxStairSteps = 64;
constexpr int kMapMaxTextSize = 4 << 20;
constexpr int kMapMaxTextureName = 15; // 16-byte field with a terminator
constexpr int kMapMaxTextureSize = 1024;
constexpr int kMapMaxKeyLength = 63;
constexpr int kMapMaxValueLength = 1023;

// Format limits the writer checks.
constexpr int kMapHeaderSize = 124;
constexpr int kMapLumpCount = 15;
constexpr int kMapMaxSurfaceExtent = 4080;  // tex_extents + 1 must stay <= 4096
constexpr int kMapLightmapBlock = 128;      // the engine's lightmap block edge
constexpr int kMapLightmapBlocks = 512;

enum MapLump {
    kLumpEntities = 0, kLumpPlanes, kLumpTextures, kLumpVertexes, kLumpVisibility, kLumpNodes,
    kLumpTexinfo, kLumpFaces, kLumpLighting, kLumpClipnodes, kLumpLeafs, kLumpMarksurfaces,
    kLumpEdges, kLumpSurfedges, kLumpModels,
};

// Box sides, in the order a box's per-side textures are stored.
enum MapSide { kSideEast = 0, kSideWest, kSideNorth, kSideSouth, kSideTop, kSideBottom }; // +x -x +y -y +z -z

struct MapBox {
    double mins[3] = {0, 0, 0};
    double maxs[3] = {0, 0, 0};
    int contents = kContentsSolid; // solid, water, slime, lava, sky, player clip, or empty (carves)
    std::string textures[6];       // by MapSide; empty for a carving box
    int line = 0;                  // description line, for messages
};

struct MapEntity {
    std::vector<std::pair<std::string, std::string>> keys; // in order; "classname" first
    std::vector<MapBox> boxes;                              // brush entity (or the world) when not empty
    bool has_origin = false;
    double origin[3] = {0, 0, 0};
    int line = 0;

    const std::string *Find(const std::string &key) const;
    void Set(const std::string &key, const std::string &value); // replaces or appends
};

struct MapTextureDecl {
    int width = 64;
    int height = 64;
    std::string style; // a style word of MakeTexture, empty: chosen from the name
};

// A parsed description. entities[0] is worldspawn and holds the world's boxes.
struct MapDescription {
    std::vector<MapEntity> entities;
    std::map<std::string, MapTextureDecl> textures; // declared with "texture"
    int box_count = 0;
};

// Reads the description language of tools/docs/map.md. On failure returns
// false with "line N: reason" in `error`.
bool ParseMapDescription(const std::string &text, MapDescription &out, std::string &error);

struct MapOptions {
    int version = 29;                   // 29 (embedded textures) or 30 (WAD3 textures)
    std::string wad_name = "kestrune.wad"; // version 30: the WAD3 file named by worldspawn's "wad"
    bool light = true;                  // compute lightmaps; false leaves the lighting lump empty (full bright)
    bool vis = true;                    // write the all-visible rows; false leaves the visibility lump empty
    bool always_lit = false;            // version 29: write a .lit even when every light is white
    bool fill_outside = true;           // open space no entity can reach becomes solid
    int subdivide = 240;                // largest face extent in units (16..4080)
};

struct MapStats {
    int planes = 0, nodes = 0, leafs = 0, faces = 0, clipnodes = 0, vertexes = 0, edges = 0,
        surfedges = 0, marksurfaces = 0, texinfo = 0, textures = 0, models = 0;
    int world_boxes = 0, entities = 0, lights = 0;
    int lightmap_samples = 0, lightmap_blocks = 0;
    int visleafs = 0;
    bool leaked = false;
};

struct MapResult {
    std::vector<uint8_t> bsp;
    std::vector<uint8_t> lit;  // version 29 with coloured light (or always_lit); else empty
    std::vector<uint8_t> wad;  // version 30: the WAD3 with every texture the map names
    std::string entity_text;
    MapStats stats;
    std::vector<std::string> warnings;
};

// Compiles a description (text or parsed). Returns false with a reason when the
// description is bad or the map would break a limit of the format.
bool CompileMap(const std::string &description, const MapOptions &options, MapResult &result, std::string &error);
bool CompileMapDescription(const MapDescription &desc, const MapOptions &options, MapResult &result,
                           std::string &error);

// Player hull boxes of a map version (hull 1..3); hull 0 is a point.
void MapHullSize(int version, int hull, double mins[3], double maxs[3]);

// A generated test and benchmark map: a grid of rooms joined by corridors, with
// pillars, steps, pools and lights. The defaults give well over 200 boxes. The
// grid spans rooms x (room_size + 160) units per axis and must stay within the
// coordinate limit (the compile says so when it does not).
struct MapGenParams {
    int rooms_x = 4;
    int rooms_y = 4;
    int room_size = 384;     // interior edge
    int pillars = 3;         // per room edge: pillars x pillars per room
    bool pools = true;       // every other room has a water pool
    bool lights = true;
    bool sky = false;        // the rooms open to the sky instead of a ceiling
    std::string sky_box;     // worldspawn "sky": the sky box shown instead of the sky texture
};
std::string GenerateMapDescription(const MapGenParams &params = MapGenParams());

} // namespace kit
