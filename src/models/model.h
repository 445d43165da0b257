// The model table shared by client and server, and the in-memory records of
// every model kind: brush models (maps and their submodels), alias models of
// both generations, sprites and picture models. Loaders live in mod_*.cpp.
#pragma once

#include "core/cvar.h"
#include "core/zone.h"
#include <cstdint>

typedef float vec3[3];

enum {
    MAX_MOD_KNOWN = 512,
    MAX_MAP_HULLS = 4,
    MAX_LIGHTMAPS_STYLES = 4,
    MAX_SURFACE_EXTENT = 4096,     // tex_extents + 1 must not exceed this
    MAX_ALIAS_SKINS = 1024,        // first generation
    MAX_ALIAS_VERTS = 4096,
    MAX_ALIAS_TRIS = 8192,
    MAX_ALIAS_FRAMES = 2048,
    MAX_ALIAS_POSES = 8192,
    MAX_ALIAS_SKIN_HEIGHT = 1024,
    MAX_ALIAS_SKIN_WIDTH = 4096,
    MAX_Z2_SKINS = 32,            // second generation
    MAX_Z2_TRIS = 4096,
    MAX_Z2_VERTS = 2048,
    MAX_Z2_FRAMES = 1024,
    MAX_Z2_BLOCK = 4300800,
    MAX_SPRITE_SIZE = 4096,        // a sprite frame's width or height
    VERTEXSIZE = 7,                // x, y, z, s, t, lightmap s, lightmap t
};

enum modtype { mod_brush = 0, mod_sprite = 1, mod_alias = 2, mod_picture = 3 };

// Leaf contents codes.
enum {
    CONTENTS_EMPTY = -1, CONTENTS_SOLID = -2, CONTENTS_WATER = -3,
    CONTENTS_SLIME = -4, CONTENTS_LAVA = -5, CONTENTS_SKY = -6,
};

// Surface flags.
enum {
    SURF_PLANEBACK = 0x2, SURF_BACKSIDE = 0x2,
    SURF_SKY = 0x4,
    SURF_LIQUID = 0x10,
    SURF_TILED = 0x20,
    SURF_INLIQUID = 0x80,
    SURF_GRASS = 0x100,
    SURF_REFLECT = 0x8000,
};

// Texture-mapping flag: a special texture (sky, liquid) skips the extents check.
enum { TEX_SPECIAL = 1 };

// --- brush model records -------------------------------------------------------
struct mplane {
    vec3 normal;
    float dist;
    uint8_t type;      // 0..2 axial along x, y, z; larger for any other plane
    uint8_t signbits;  // bit k set when normal[k] < 0
    uint8_t pad[2];
};

struct mvertex {
    vec3 position;
};

struct medge {
    uint16_t v[2];
    uint32_t cached_edge_offset;
};

struct texture;

struct mtexinfo {
    float vecs[2][4];   // s and t axes with their offsets
    float mip_adjust;
    texture *tex;
    int flags;          // TEX_SPECIAL
};

// A drawable polygon of a surface (the renderer builds the plain ones; sky and
// liquid surfaces get theirs from R_SubdivideSurface at load).
struct glpoly {
    glpoly *next;       // next polygon of the same surface
    glpoly *chain;      // per-lightmap chain of the renderer
    int numverts;
    int flags;
    float (*verts)[VERTEXSIZE];  // numverts entries, stored right after the record
};

struct msurface {
    int visit_frame;
    mplane *plane;
    int flags;
    int first_edge_ref;
    int edge_ref_count;
    int16_t tex_mins[2];
    int16_t tex_extents[2];
    // renderer: lightmap placement, polygons and chains
    int light_s, light_t;
    int lightmap_block;
    glpoly *polys;
    msurface *texture_chain;
    uint32_t walk_stamp;   // the world walk that last handed the surface on
    mtexinfo *texinfo;
    // renderer: dynamic lights
    int dlight_frame;
    uint32_t dlight_bits;
    int light_check;
    uint8_t styles[MAX_LIGHTMAPS_STYLES];   // 255 = no style
    int cached_light[MAX_LIGHTMAPS_STYLES];
    int cached_dlight;
    uint8_t *samples;   // into light_data, RGB; null for none
};

struct mnode;

// The fields nodes and leafs share; contents 0 marks a node, a negative value
// a leaf. Children of a node point at either kind.
struct mnodebase {
    int contents;
    int visit_frame;
    float minmaxs[6];   // mins then maxs
    mnode *parent;
};

struct mnode : mnodebase {
    mplane *plane;
    mnodebase *children[2];
    uint16_t first_face;
    uint16_t face_count;
};

struct efrag;

struct mleaf : mnodebase {
    uint8_t *vis_row;           // compressed visibility, null for none
    efrag *efrags;
    msurface **first_marksurface;
    int marksurface_count;
    int draw_key;
    uint8_t ambient_levels[4];
};

struct mclipnode {
    int planenum;
    int16_t children[2];        // negative values are contents codes
};

// A clip node with its plane's distance data copied in, so that a walk
// reads one record per step: the same node numbers as clip_array, built at
// load (32 bytes, two to a cache line).
struct mhullnode {
    vec3 normal;
    float dist;
    int16_t children[2];
    int32_t type;               // as the plane's: 0..2 axial
    int32_t planenum;
    int32_t pad;
};
static_assert(sizeof(mhullnode) == 32, "two hull nodes to a cache line");

struct hull {
    mclipnode *clip_array;
    mplane *plane_array;
    int root;
    int last;
    vec3 box_mins;
    vec3 box_maxs;
    mhullnode *node_array;      // null: walks read clip_array and plane_array
};

struct submodel {
    vec3 mins, maxs;          // widened by 1 unit on every side
    vec3 origin;
    int head_nodes[MAX_MAP_HULLS];
    int vis_leaf_count;
    int first_face, face_count;
};

struct texture {
    char name[16];
    int width, height;
    int texture_handle;
    int anim_span, anim_from, anim_to;
    texture *anim_following;
    texture *anim_alternate;
    int offsets[4];
    int fullbright_handle;      // -1: no fullbright mask
    int has_alpha;
    int script_index;
    int is_map_texture;
    int water_fx, lava_fx, tele_fx, sky_light, sky_rain, sky_snow, no_draw;
    int fx_colour[3];
    msurface *texture_chain;    // renderer, per frame
};

struct pic;

struct model {
    char name[256];
    int needs_load;
    int type;                   // modtype
    int alias_generation;       // 1 or 2 for alias models
    int frame_count;
    int sync_type;
    int flags;
    vec3 mins, maxs;
    float radius;

    // Effect and model-script fields (alias models, sprites, effect models).
    int builtin_effect;         // a "progs/fx_" model: no polygons of its own
    int effect_type;
    int corona_size;
    int no_shadow;
    int unlit;
    int draw_polygons;
    float glow_radius;
    float glow_colour[3];
    int script_index;
    int script_effects[32];

    pic *picture;               // picture models

    int first_face, face_count;

    int submodel_count;
    submodel *submodel_list;
    int plane_count;
    mplane *plane_list;
    int leaf_count;             // visible leafs of this (sub)model
    int leaf_array_count;       // size of leaf_list (shared by the submodels)
    mleaf *leaf_list;
    int vertex_count;           // -1 marks a map of the wrong version
    mvertex *vertex_list;
    int edge_count;
    medge *edge_list;
    int node_count;
    mnode *node_list;
    int texmap_count;
    mtexinfo *texmap_list;
    int surface_count;
    msurface *surface_list;
    int edge_ref_count;
    int *edge_ref_list;
    int clip_count;
    mclipnode *clip_list;
    int marksurface_count;
    msurface **marksurface_list;
    hull hull_list[MAX_MAP_HULLS];

    int numtextures;
    texture **texture_list;

    uint8_t *vis_data;
    int vis_size;
    uint8_t *light_data;        // RGB, 3 bytes per sample
    int light_size;
    char *entity_text;

    cache_user cache;           // alias models: the block in the cache
    void *extradata;            // sprites: the block on the hunk
};

// --- first-generation alias model block ----------------------------------------
struct trivertx {
    uint8_t v[3];
    uint8_t normal_index;
};

struct alias_framedesc {
    int first_pose;
    int pose_count;
    float interval;
    trivertx bbox_min;
    trivertx bbox_max;
    char name[16];
};

// One contiguous block (moved into the cache, so every reference inside is an
// offset from the start of the header).
struct alias_header {
    int replacement_skin;
    vec3 scale;
    vec3 scale_origin;
    float bounding_radius;
    vec3 eye_position;
    int skin_count;
    int skin_width;
    int skin_height;
    int vertex_count;
    int triangle_count;
    int frame_count;
    float size;
    int pose_count;
    int pose_verts;             // entries of the vertex order, per pose
    int posedata;               // offset of pose_count * pose_verts trivertx
    int commands;               // offset of the strip and fan commands
    int skin_textures[MAX_ALIAS_SKINS][4];
    int fullbright_textures[MAX_ALIAS_SKINS][4];  // 0 = none
    int skin_pixels[MAX_ALIAS_SKINS];             // offsets of the 8-bit skins
    int frames;                 // offset of frame_count alias_framedesc
};

inline const alias_framedesc *Alias_Frames(const alias_header *h) {
    return reinterpret_cast<const alias_framedesc *>(reinterpret_cast<const uint8_t *>(h) + h->frames);
}
inline const trivertx *Alias_Poses(const alias_header *h) {
    return reinterpret_cast<const trivertx *>(reinterpret_cast<const uint8_t *>(h) + h->posedata);
}
// The skin an entity's skin number selects; numbers out of range show skin 0.
inline int Alias_SkinIndex(const alias_header *h, int skin) { return skin >= 0 && skin < h->skin_count ? skin : 0; }
// Command list: count (positive strip, negative fan, 0 ends), then per vertex
// s and t as floats; the vertices themselves come from the vertex order of
// the pose data.
inline const int *Alias_Commands(const alias_header *h) {
    return reinterpret_cast<const int *>(reinterpret_cast<const uint8_t *>(h) + h->commands);
}

// --- second-generation alias model block ---------------------------------------
struct z2_triangle {
    uint16_t vertex[3];
    uint16_t st[3];
};

// A frame: scale, translate, 16-byte name, then frame_size - 40 bytes of
// trivertx, one per vertex.
struct z2_frame {
    float scale[3];
    float translate[3];
    char name[16];
    trivertx verts[1];
};

struct z2_header {
    int ident, version;
    int skin_width, skin_height;
    int frame_size;
    int skin_count, vertex_count, st_count, triangle_count, command_count, frame_count;
    // Offsets from the start of this header (rewritten at load).
    int ofs_skins, ofs_st, ofs_tris, ofs_frames, ofs_commands, ofs_end;
    int skin_textures[MAX_Z2_SKINS];
};

inline const z2_triangle *Z2_Triangles(const z2_header *h) {
    return reinterpret_cast<const z2_triangle *>(reinterpret_cast<const uint8_t *>(h) + h->ofs_tris);
}
inline const z2_frame *Z2_Frame(const z2_header *h, int i) {
    return reinterpret_cast<const z2_frame *>(reinterpret_cast<const uint8_t *>(h) + h->ofs_frames +
                                               i * h->frame_size);
}
// Command list: count (positive strip, negative fan, 0 ends), then per vertex
// s (float), t (float), vertex index (int).
inline const int *Z2_Commands(const z2_header *h) {
    return reinterpret_cast<const int *>(reinterpret_cast<const uint8_t *>(h) + h->ofs_commands);
}

// --- sprites ---------------------------------------------------------------------
enum { SPR_VP_PARALLEL_UPRIGHT = 0, SPR_FACING_UPRIGHT = 1, SPR_VP_PARALLEL = 2, SPR_ORIENTED = 3 };
enum { SPR_SINGLE = 0, SPR_GROUP = 1 };

struct sprite_frame {
    int width, height;
    float up, down, left, right;
    int texture_handle;
};

struct sprite_group {
    int count;
    float *intervals;           // end time of each sub-frame within one cycle
    sprite_frame **frames;
};

struct sprite_frame_desc {
    int type;                   // SPR_SINGLE or a group
    sprite_frame *frame;        // single frames
    sprite_group *group;        // groups
};

struct sprite_model {
    int orientation;
    int max_width, max_height;
    int frame_count;
    float beam_length;
    sprite_frame_desc *frames;
};

// --- the table and its operations -------------------------------------------------
extern model mod_known[MAX_MOD_KNOWN];
extern int mod_numknown;
extern model *loadmodel;
extern char loadname[32];
extern bool mod_version30;      // the map loaded last is version 30
extern cvar gl_subdivide_size;

void   Mod_Startup();           // variables, the mcache command, the all-visible row
inline void Mod_Init() { Mod_Startup(); }
model *Mod_FindSlot(const char *name);
model *Mod_NumForName(model *mod, bool crash);
model *Mod_LoadByName(const char *name, bool crash);
inline model *Mod_ForName(const char *name, bool crash) { return Mod_LoadByName(name, crash); }
void  *Mod_Extradata(model *mod);
void   Mod_ResetTable();
void   Mod_ClearAll();          // Mod_ResetTable, under the name the host calls
void   Mod_KeepCached(const char *name);
void   Mod_Print();             // the "mcache" command
void   Mod_ClearTable();        // forgets every slot (tests and fuzz targets only)

// Loads a model from bytes already in memory, dispatching by name and magic
// exactly as Mod_NumForName does after reading the file. The slot's name is
// the model's name. Used by Mod_NumForName and by tests and fuzz targets.
void Mod_LoadFromMemory(model *mod, const uint8_t *buffer, int length);

// Brush models (mod_brush.cpp).
void    Mod_LoadBrushModel(model *mod, const uint8_t *buffer, int length);
mleaf  *Mod_PointInLeaf(const float *point, model *mod);
uint8_t *Mod_LeafVisRow(mleaf *leaf, model *mod);
// The built-in checker texture for faces without one (created at start-up;
// also on first use if start-up has not made it yet).
void     Mod_InitNoTexture();
texture *Mod_NoTexture();
extern texture *r_notexture_mip;

// Alias models (mod_alias.cpp).
void Mod_LoadAliasModel(model *mod, const uint8_t *buffer, int length);
void Mod_LoadZ2AliasModel(model *mod, const uint8_t *buffer, int length);
const uint8_t *Mod_BuiltinEffectImage(int *length);

// Sprites and picture models (mod_sprite.cpp).
void Mod_LoadSpriteModel(model *mod, const uint8_t *buffer, int length);
void Mod_LoadPictureModel(model *mod);
// The frame a sprite shows for an entity frame number at a time (client time
// plus the entity's sync base).
const sprite_frame *Mod_GetSpriteFrame(const sprite_model *sprite, int frame, double time);

// --- calls into the renderer ---------------------------------------------------------
// The sky set-up of a map, and the render scripts: a map texture's texture
// script and an alias model's model script (both tables are empty on a
// dedicated server, which reads no scripts).
extern char sky_box_name[256];
void R_SetSkyBox(const char *name);
void R_InitSky(const uint8_t *pixels, int bytes_per_pixel);
int  R_FindTextureScript(const char *name);
int  R_ApplyModelScript(const char *name, model *mod);
