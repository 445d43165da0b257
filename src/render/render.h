// The world renderer's public face: frame set-up and the 3D view, world and
// brush surfaces, lightmaps and light styles, dynamic lights, efrags for static
// entities, coronas and the sky layers. The screen calls R_RenderView; the
// client calls R_NewMapSetup, the efrag and corona calls; models sample light.
#pragma once

#include "core/cvar.h"
#include "models/model.h"

#include <cstdint>

struct entity;
struct efrag;

enum {
    MAX_LIGHTMAP_BLOCKS = 512,
    BLOCK_WIDTH = 128,
    BLOCK_HEIGHT = 128,
    MAX_LIGHTMAP_SAMPLES = 256,        // per side: (4095 / 16) + 1
    MAX_LIGHT_STYLE_VALUES = 256,
    MAX_CORONAS = 255,                 // slots 1..254 are used
    LIGHT_STYLE_NORMAL = 256,
    LIGHT_STYLE_NEWMAP = 264,
};

// --- per-frame view state ---------------------------------------------------------------
extern float r_origin[3], vpn[3], vright[3], vup[3];
extern mplane r_frustum[4];
extern int r_scene_frame;              // stamps surfaces' visit_frame and the dynamic-light frame
extern int r_vis_frame;                // stamps visible nodes and leafs
extern mleaf *r_viewleaf, *r_oldviewleaf;
extern entity r_worldentity;
extern entity *r_currententity;
extern bool r_in_reflect_pass;

// What one frame cost: counted so the benchmark (and tests) can see batching.
struct render_stats {
    int texture_binds;                 // glBindTexture calls that changed a unit's texture
    int batches;                       // glBegin/glEnd pairs
    int brush_polys;
    int alias_polys;
    int lightmap_uploads;              // blocks uploaded (changed rows)
    int lightmaps_rebuilt;
};
extern render_stats r_stats;
// The view's model-view matrix as the frame's GL set-up left it (passes drawn
// after entities with their own transforms load it again).
extern float r_world_matrix[16];

extern cvar r_norefresh, r_drawviewmodel, r_shadows, r_wateralpha, r_dynamic, r_mirroralpha, r_novis, r_speeds;
extern cvar gl_finish, gl_clear, gl_nocolors, gl_keeptjunctions, gl_fogenable, gl_fogstart, gl_fogend, gl_fogred,
    gl_foggreen, gl_fogblue, gl_showpolys, gl_wireframe, gl_wireonly, gl_particles, r_dosky, gl_cull, gl_sun_x,
    gl_sun_y, gl_sun_z, gl_sun, r_ambient, r_ambient2, gl_fbr, gl_dither, gl_caustics, gl_geocaustics, gl_detail,
    zone_enable, slowmo, gl_glows, gl_batch;

// --- start-up and frames (gl_rmain.cpp) ---------------------------------------------------
void R_Init();
void R_RenderView();
void R_NewMapSetup();
// The scene without the view model and blend (the reflect pass runs it again).
void R_DrawScene();
// True when the box lies entirely behind one of the four frustum planes.
bool R_CullBox(const float *mins, const float *maxs);
// The frustum planes for an origin, the view vectors and the two fields of view.
void R_SetFrustum(float fov_x, float fov_y);
// The visible list made ready for the frame: leaf contents, alpha and scale
// clamps, drawn marks cleared. Then, one at a time, the farthest entity not yet
// drawn on one side of the liquid surfaces (its list index), or -1; an entity
// at the view origin is never chosen.
void R_PrepareEntities();
int  R_NextSortedEntity(bool inside_liquid);
// Forgets the renderer's level and frame state (tests start afresh).
void R_ResetState();

// Coronas: the highest free slot from 254 down; none free: nothing happens.
// Modes other than 1 last one frame; mode 2 ignores walls.
void R_AddCorona(const float *origin, float size, int mode, float alpha, const uint8_t *colour, int texture);
void R_AddCorona(const float *origin, float size, int mode, float alpha);
struct corona {
    bool used;
    float origin[3];
    int size, mode, alpha;
    uint8_t colour[3];
    int texture;
};
extern corona r_coronas[MAX_CORONAS];
void R_DrawCoronas();

// Texture binding through the renderer, so unchanged binds are skipped and counted.
void GL_Bind(int texnum);
void GL_SelectTexture(int unit);       // 0 or 1 (the multitexture units)
void GL_EnableMultitexture();
void GL_DisableMultitexture();
void GL_InvalidateBinds();             // something else bound textures behind our back
void R_Begin(unsigned mode);           // glBegin, counted
void R_End();

// --- vertex arrays of the batched passes (r_batch.cpp) ----------------------------------------
// True while passes gather their polygons into the arrays (`gl_batch` on, a context).
bool R_Batching();
void RB_Clear();
// Appends a polygon as a fan of triangles; returns its vertices in the arrays
// (VERTEXSIZE floats each, copied from the polygon) for a pass to rewrite.
float *RB_AddPolygon(const glpoly *p);
bool RB_Empty();
// Draws what the arrays hold in one call: the texture coordinates of the
// first unit from the vertex's texture (3, 4) or lightmap (5, 6) pair; with
// `lightmap_unit` the second unit gets the lightmap pair.
enum rb_coords { RB_TEXTURE = 3, RB_LIGHTMAP = 5 };
void RB_Draw(rb_coords first_unit, bool lightmap_unit);

// --- world and brush surfaces (gl_rsurf.cpp) -------------------------------------------------
void R_MarkLeaves();
void R_DrawWorld();
void R_DrawBrushModel(entity *e);
texture *R_TextureAnimation(texture *base);
// Builds the drawable polygon of a surface of `mod` (not sky or liquid).
void R_BuildSurfacePolygon(model *mod, msurface *surf);
extern int r_removed_vertices;         // collinear vertices dropped with gl_keeptjunctions 0
void R_DrawReflections();
extern msurface *r_sky_chain, *r_liquid_chain, *r_reflect_chain;
extern bool r_reflect_seen;

// --- lightmaps, styles, dynamic lights (gl_light.cpp) --------------------------------------
extern int d_lightstylevalue[MAX_LIGHT_STYLE_VALUES];
extern int lightmap_texture_base;      // first of the 512 consecutive block handles, 0 before the first map
struct lightmap_block {
    int skyline[BLOCK_WIDTH];
    bool modified;
    int changed_left, changed_top, changed_width, changed_height;
    glpoly *chain;
    int width, height;                 // 128 x 128, or larger for a lightmap that needs a block of its own
    uint8_t *data;                     // width * height RGBA texels
    bool oversized;
};
extern lightmap_block lightmap_blocks[MAX_LIGHTMAP_BLOCKS];
extern int lightmap_blocks_used;

void R_AnimateLightStyles();
// The style value a style string gives at client time `time`.
int  R_LightStyleValue(const char *map, int length, double time);
void R_BuildAllLightmaps();
// A place for a width × height lightmap: the block number and its x, y.
int  R_AllocBlock(int width, int height, int *x, int *y);
void R_ClearLightmapBlocks();
void R_MarkDynamicLights();
// Marks the surfaces of a brush submodel lit by the live lights, walking from
// the submodel's root; the lights are taken into the frame of the entity that
// R_SetLightModel named.
void R_MarkSubmodelLights(model *mod);
// The model whose light data the next builds and refreshes use (the world, or
// a brush entity's own map), and the entity that places it (null for the
// world): dynamic lights are moved and turned into that entity's frame.
void R_SetLightModel(const model *mod, const entity *placed = nullptr);
void R_RefreshSurfaceLightmap(msurface *surf);
void R_UploadBlock(int block);
void R_BindLightmapBlock(int block);   // binds, uploading the changed rows first
// Builds the lightmap of a surface into its block (at its position).
void R_BuildSurfaceLightmap(msurface *surf);
bool R_DlightLive(int i);

// The light below a point, 0..255 per channel (r_ambient base); the probe's hit
// point and plane are kept for shadows.
void R_SampleLight(const float *point, float out[3]);
extern float r_light_spot[3];
extern mplane *r_light_plane;

// --- efrags (gl_efrag.cpp) ------------------------------------------------------------------
void R_LinkStaticEntity(entity *e);
void R_UnlinkStaticEntity(entity *e);
void R_StoreEfrags(efrag **list);
void R_AddEfrags(entity *e);
void R_RemoveEfrags(entity *e);
// Adds an entity to the visible list once per frame (false when the list is full).
bool R_AddVisibleEntity(entity *e);

// --- alias models (gl_alias.cpp) --------------------------------------------------------------
enum {
    ALIAS_SHADE_TABLES = 16,           // by the entity's yaw in steps of 22.5 degrees
    ALIAS_SHADE_ENTRIES = 256,         // by vertex normal index (162 normals, the rest 1.0)
    ALIAS_NORMALS = 162,
    SHADOW_PROBE_DEPTH = 4096,
};
// Draws an alias entity of the sorted pass (`cull` true: skipped when its box
// is outside the frustum) or the view model (`cull` false).
void R_DrawAliasEntity(entity *e, bool cull);
void GL_DrawAliasBlendedFrame(int frame, const alias_header *h, entity *e);
void R_SetupZ2AliasFrame(int frame, const z2_header *h, entity *e);
// The steps of drawing, open for tests: the blended origin and angles (each
// answers its blend factor), the pose blend of a frame, the shading tables an
// entity's yaw picks, the shade of one normal, the entity's smoothed light.
float R_BlendOrigin(entity *e, double now, float out[3]);
float R_BlendAngles(entity *e, double now, float out[3]);
float R_BlendPose(entity *e, int pose, float interval, double now);
void  R_YawShading(float yaw, int *first, int *second, float *fraction);
float R_ShadeValue(int table, int normal);
const float *R_AliasNormal(int index);          // the unit direction of a normal index
void  R_SmoothLight(entity *e, float colour[3]);
// The light an alias entity is drawn with: the sample below its origin, the
// dynamic lights and its light offset, scaled and smoothed; (1, 1, 1) unlit.
void  R_AliasLight(entity *e, const model *m, float out[3]);
// Whether the player's own entity is drawn see-through in the chase view.
float R_AliasAlpha(const entity *e);

// --- player skins (gl_skin.cpp) ---------------------------------------------------------------
enum { MAX_PLAYER_SKINS = 16, PLAYER_SKIN_WIDTH = 512, PLAYER_SKIN_HEIGHT = 256 };
extern int r_player_textures;          // the first of the 16 handles kept for the players' skins
// The palette translation of a player's colours (top * 16 + bottom): the
// identity except the shirt (16..31) and trouser (96..111) ranges.
void R_PlayerTranslation(int colours, uint8_t table[256]);
// The translated skin of scoreboard slot `player`, uploaded into its handle.
void R_TranslateSkin(int player);
// Whether a slot's translated skin was built from its player's model, skin and colours as they are now.
bool R_PlayerSkinCurrent(int player);
void R_ResetPlayerSkins();             // the handles are new (a new context): nothing is built
// The size R_TranslateSkin uploads at: min(gl_max_size, 512) x min(gl_max_size, 256).
void R_PlayerSkinSize(int *width, int *height);
// The RGBA pixels of a translated skin: `width` x `height` resampled from the
// 8-bit source through the translation and the palette.
void R_ResampleSkin(const uint8_t *source, int source_width, int source_height, const uint8_t *translation,
                    uint8_t *out, int width, int height);

// --- sprites and picture models (gl_sprite.cpp) --------------------------------------------------
const sprite_frame *R_GetSpriteFrame(const entity *e);
void R_DrawSpriteEntity(entity *e);
void R_DrawPictureEntity(entity *e);
// Where a point shows on the virtual screen; false behind the viewer.
bool R_ProjectToScreen(const float *point, int *x, int *y);

// --- sky layers and particle textures (r_sky_init.cpp, r_ptex.cpp) ----------------------------
extern int sky_solid_texture, sky_alpha_texture;
void R_InitSky(const uint8_t *pixels, int bytes_per_pixel);
// The particle textures: a replacement image "particle/NAME" or a built-in mask.
void R_InitParticleTextures();
int  R_ParticleTexture(const char *name);   // 0 for an unknown name
// The texture a particle given `texnum` is drawn with: one of the same image.
int  R_ParticleDrawTexture(int texnum);
extern int flareglow_texture;               // "fglow", the default corona texture

// --- sky, liquids, surface extras and fog zones (r_sky.cpp, r_water.cpp, r_surfx.cpp, r_zone.cpp) --
enum {
    SKY_BOX_SIDES = 6,
    SKY_BOX_DISTANCE = 3072,           // half the edge of the box around the view
    MAX_SKY_BOX_NAME = 53,             // "gfx/env/" + name + side fits a 64-byte path
};
// The sky box in use ("" for none) and its sides' textures in the order rt,
// bk, lf, ft, up, dn (0 where no image was found).
extern char sky_box_name[256];
extern int sky_box_textures[SKY_BOX_SIDES];
// Loads the named box, each side falling back to the base game's box; a name
// that is too long or could reach outside "gfx/env/" is refused with a message
// and the current box kept. An empty name turns the box off.
void R_SetSkyBox(const char *name);
void R_DrawSkyBox();
// The sky box (when one is set), then the sky surfaces of the frame
// (with r_dosky): drawn when no box hides them; their weather comes either way.
void R_DrawSkyChain();
void R_DrawSkySurface(msurface *surf);
// The liquid surfaces of the frame, warped and waving, with their effects.
void R_DrawLiquidChain();
void R_DrawLiquidSurface(msurface *surf);
// Passes over a surface already drawn with its texture and lightmap: each
// doubles or halves what is there by a grey texture ("textures/shiny",
// "textures/geodetail", "textures/detail") and is skipped when its texture is
// missing. Grass puts tufts of the grass model on the surface's vertices.
void R_DrawCaustics(msurface *surf);
void R_DrawGeoCaustics(msurface *surf);
// The same passes multiply what is drawn, so their order does not matter: a
// walk queues the geometric caustics of its surfaces and draws them all under
// one set-up once its surfaces are drawn (before anything else covers them).
// R_BeginGeoCaustics starts a walk's queue afresh (a walk an error ended
// leaves surfaces behind that may be gone).
void R_BeginGeoCaustics();
void R_QueueGeoCaustics(msurface *surf);
void R_FlushGeoCaustics();
void R_DrawDetail(msurface *surf);
// The detail pass with another image repeated `repeat` times per texture repeat (texture scripts).
void R_DrawDetailPass(msurface *surf, int texture, int repeat);
void R_PlaceGrass(msurface *surf);
extern int r_caustics_texture;          // "textures/shiny", loaded by the 2D drawing start-up
// One step of the fog toward the zone targets (while zone_enable is on).
void R_ZoneFogStep();
// The variables and commands of the above (the renderer start-up calls it).
void R_InitSurroundings();
extern cvar r_wave, mod_zwater, gl_detailscale, zone_fogred, zone_foggreen, zone_fogblue, zone_speed, zone_start,
    zone_end;

// --- calls into parts drawn elsewhere (empty until they land) ----------------------------------
// A surface whose texture has a render script, drawn by the script (false:
// no script drew it, the ordinary passes follow).
bool R_DrawScriptedSurface(msurface *surf, texture *t, float alpha);
// How many stages the script chain at `index` has, or -1 when drawing it in
// runs would change the picture: a stage draws on random numbers per vertex
// (flames), or gl_envmap is on (the stages then leave no depth, so the order
// of surfaces shows).
int  R_ScriptRunStages(int index);
// Opaque surfaces of texture `t` sharing one lightmap block drawn stage by
// stage as R_DrawScriptedSurface draws one, each stage one draw for them all.
void R_DrawScriptedRun(msurface *const *surfs, int count, texture *t);
void S_MixAhead();
