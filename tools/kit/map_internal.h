// Records the map compiler's stages share: the axial BSP over boxes (map_bsp),
// the face and hull building (map_compile), lighting (map_light) and the file
// writer (map_write). Not part of the kit's public interface.
#pragma once

#include "kit/map.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kit::mapc {

// Regions of unbounded space use this as infinity; every map coordinate is far
// inside it, so a region side at +-kInf is never a real boundary.
constexpr double kInf = 1e6;

// Material indices that are not boxes' own.
constexpr int kNoMaterial = -1;   // empty space, or void filled in later
constexpr int kOutsideMaterial = -2; // the solid slabs around the world

struct BBox {
    double lo[3], hi[3];
};

// One box as the builder sees it: contents and the material (textures) that
// fill it. Later boxes paint over earlier ones.
struct BuildBox {
    double lo[3], hi[3];
    int contents;
    int material;
};

// A child code is a node index when >= 0, else leaf -1 - code.
struct TNode {
    int axis = 0;
    double dist = 0;
    int child[2] = {0, 0}; // 0: coordinate >= dist, 1: below
    BBox region{};
};

struct TLeaf {
    int contents = kContentsEmpty;
    int material = kNoMaterial;
    BBox region{};
    bool reached = false;
};

struct Tree {
    std::vector<TNode> nodes;
    std::vector<TLeaf> leaves;
    int root = -1;
};

// With `owners` the tree splits until every leaf holds one material (so faces
// know their textures); without, only until contents are uniform, every box
// being solid (the clipping hulls).
bool BuildTree(const std::vector<BuildBox> &boxes, bool owners, Tree &tree, std::string &error);

inline bool IsOpen(int contents) { return contents != kContentsSolid && contents != kContentsSky; }

// The leaf holding a point (a point on a plane goes to the front child).
int LeafAt(const Tree &tree, const double p[3]);

// A shared boundary of a leaf: `other` lies across side `axis` in direction
// `dir` (+1 or -1); the rectangle has lo[axis] == hi[axis].
struct Portal {
    int other;
    int axis;
    int dir;
    BBox rect{};
};
void LeafPortals(const Tree &tree, int leaf, std::vector<Portal> &out);

// The node where the paths to two points part: the node whose plane separates
// two adjacent leaves.
int SplittingNode(const Tree &tree, const double a[3], const double b[3]);

// True when the segment passes through solid or sky.
bool SegmentBlocked(const Tree &tree, const double a[3], const double b[3]);

// Collapses nodes whose children are both solid (or, with `all_contents`, both
// leaves of one contents) into one leaf. Leaves left unreferenced stay in the
// array; ReferencedLeaves lists the rest in depth-first order.
void CollapseTree(Tree &tree, bool all_contents);

// Merges boxes sharing a whole side, to feed fewer boxes to a hull build.
void MergeBoxes(std::vector<BBox> &boxes);

// A face of the compiled map before it gets edges.
struct Face {
    int model = 0;
    int node = 0;          // tree node (of the model's tree) whose plane holds it
    int axis = 0;
    double dist = 0;
    int side = 0;          // 1: the face looks toward -axis
    std::string texture;
    BBox rect{};          // rect.lo[axis] == rect.hi[axis] == dist
    std::vector<int> leaves; // tree leaves that see it
    std::vector<std::array<double, 3>> points; // clockwise seen from the front
    int texinfo = 0;
    int out_node = 0;
    // lighting
    int tex_mins[2] = {0, 0}, extents[2] = {0, 0};
    int styles[4] = {255, 255, 255, 255};
    int light_ofs = -1;
};

struct Light {
    double origin[3];
    double level;
    double colour[3];
    int style;
};

// Lightmaps of every face that takes one, in the lighting lump (one byte per
// sample for version 29, three for version 30) and the RGB form for a .lit.
struct LightOutput {
    std::vector<uint8_t> mono;
    std::vector<uint8_t> rgb;
    bool coloured = false;
    int samples = 0;
    int blocks = 0;
};
bool LightFaces(const Tree &world, std::vector<Face> &faces, const std::vector<Light> &lights, double minlight,
                LightOutput &out, std::vector<std::string> &warnings, std::string &error);

// Texture axes of an axial face: s and t as world axis and sign.
void TextureAxes(int normal_axis, int &s_axis, int &s_sign, int &t_axis, int &t_sign);
bool IsSpecialTexture(const std::string &name); // sky and liquids: no lightmap

// The output records, in file order, ready for the writer.
struct OutPlane { float normal[3]; float dist; int type; };
struct OutNode { int plane; int child[2]; int mins[3], maxs[3]; int first_face, face_count; };
struct OutLeaf { int contents; int vis_ofs; int mins[3], maxs[3]; int first_mark, mark_count; uint8_t ambient[4]; };
struct OutFace { int plane; int side; int first_edge, edge_count; int texinfo; uint8_t styles[4]; int light_ofs; };
struct OutClip { int plane; int child[2]; };
struct OutModel { float mins[3], maxs[3], origin[3]; int head[4]; int visleafs, first_face, face_count; };
struct OutTexinfo { float vecs[2][4]; int miptex; int flags; };

struct OutMap {
    int version = 29;
    std::string entities;
    std::vector<OutPlane> planes;
    std::vector<std::vector<uint8_t>> miptex; // each a whole miptex record (header only for WAD textures)
    std::vector<std::array<float, 3>> vertexes;
    std::vector<uint8_t> visibility;
    std::vector<OutNode> nodes;
    std::vector<OutTexinfo> texinfo;
    std::vector<OutFace> faces;
    std::vector<uint8_t> lighting;
    std::vector<OutClip> clipnodes;
    std::vector<OutLeaf> leafs;
    std::vector<int> marksurfaces;
    std::vector<std::array<int, 2>> edges;
    std::vector<int> surfedges;
    std::vector<OutModel> models;
};

// Checks every count against the format's field widths; false with the limit
// that was broken.
bool CheckLimits(const OutMap &m, std::string &error);
std::vector<uint8_t> WriteMap(const OutMap &m);

} // namespace kit::mapc
