// The two particle systems of the client: the pool of textured, camera-facing
// particles with their behaviour kinds and colour modes, and the pool of soft
// untextured blobs in five lists plus the streaks. Both are sized once at
// start-up (never on a dedicated server) and emptied at every new map.
#pragma once

#include <cstdint>
#include <cstdio>

enum {
    DEFAULT_PARTICLES = 4096,
    MIN_PARTICLES = 16,                // "-particles" below this is raised to it
    MAX_PARTICLES_LIMIT = 1 << 20,     // and above this lowered (the pool's size stays a sane int)
    DEFAULT_BLOBS = 8192,
    MIN_BLOBS = 1024,
    BLOB_LISTS = 6,                    // sparks, smoke, fire, blood, debris, streaks
    MAX_FIRE_FRAMES = 8,
};

// Behaviour kinds: some rules test the exact value, others groups of bits.
enum particle_kind : int {
    PK_PERMANENT = 0,
    PK_BUBBLE = 0x2,
    PK_GROWSHRINK = 0x4,
    PK_DRIFTER = 0x20,
    PK_RAINDROP = 0x40,
    PK_SLOWFALL = 0x4000,
    PK_FALL = 0x8000,
    PK_SNOW = 0x10000,
    PK_FADING = 0x20000,
    PK_EXPANDER = 0x40000,
    PK_FLAME = 0x80000,
    PK_SMOKE = 0x100000,
    PK_EXPIRING = 0x200000,
    PK_GLOWIN = 0x400000,
    PK_GLOWINSLOW = 0x800000,
    PK_HOMING = 0x1000000,
};

struct particle {
    int texture;               // texture number drawn
    int contents;              // of the leaf it is in, kept each frame (picks the drawing pass)
    double die;                // client time its fade-out starts
    double think;              // next time of a periodic change
    float alpha;               // 0..255 (may run past either end between frames)
    float size;
    float stretch[3];
    float bounce;              // 0 passes through walls
    uint8_t colour[3];
    uint8_t colour_mode;
    float origin[3];
    float velocity[3];
    float end[3];              // a beam's second point
    float end_velocity[3];
    int kind;
    int additive;
    particle *next, *prev;
    int beam;                  // 0 a quad; 1..3 a beam from origin to end
};

// Blob lists.
enum { BLOB_SPARKS, BLOB_SMOKE, BLOB_FIRE, BLOB_BLOOD, BLOB_DEBRIS, BLOB_STREAKS };

struct blob {
    float origin[3];
    float tail[3];             // a streak's second point
    float colour[3];           // 0..1
    blob *next;
    float velocity[3];
    float brightness;          // worked out each frame
    double die, birth;
    int resting;
    double rest_start;         // a resting smoke blob glows from this time until its birth
    float size;
    int heavy;                 // a heavy streak falls faster
    int expired;               // its end has been seen (a fire blob leaves its smoke once)
};

// --- the textured pool (r_part.cpp) ---------------------------------------------------------
extern particle *r_active_particles;   // newest first
extern particle *r_free_particles;
extern int r_particle_count;           // size of the pool (0 until it is made)

void R_StartParticles();               // the pool, once at start-up ("-particles")
// The fixed tables of the entity fields: 162 directions over a sphere and
// random angular speeds (made by the particle start-up).
void R_InitFieldTables();
void R_ResetParticles();               // every record back on the free list (a new map)
// A record from the free list at the head of the active list, with stretch
// (1, 1, 1), colour mode 0 and beam 0; null when the pool is empty.
particle *R_NewParticle();
// Ends a particle: a permanent one stays, a smoke one turns into a fading one,
// any other goes back to the free list. Answers the next particle to visit.
particle *R_FreeParticle(particle *p);
void R_UpdateParticles();              // once per scene, before drawing
void R_DrawParticles(bool inside_liquid);
// The contents of the client's world at a point (open air without a world).
int  R_PointContents(const float *point);
// The line p1..p2 through the world's point hull: the fraction reached, the end
// point and the normal of the plane hit (pointing back where it came from).
float R_TraceWorld(const float *p1, const float *p2, float *end, float *normal);
// The points of a point file ("x y z" lines) read from a stream holding
// `length` bytes of it, each a permanent dot until the next map; stops at the
// first line without three numbers or when the pool is empty.
void R_ReadPointFile(FILE *f, long long length);

// --- the blobs (r_blob.cpp) ----------------------------------------------------------------------
extern blob *r_blob_lists[BLOB_LISTS];
extern blob *r_free_blobs;
extern int r_blob_count;               // size of the pool
extern int r_live_blobs;

void R_StartBlobs();
void R_ResetBlobs();
// `count` blobs of a list at a point (nothing while the console, a menu or
// message input has the keys), with the list's preset colour or a given one.
void R_EmitBlobs(const float *origin, int count, float size, float time, int kind);
void R_EmitBlobsColoured(const float *origin, int count, float size, float time, int kind, const float *colour);
// A streak from `tail` to `head` moving with `velocity` (false when the pool is
// empty or, as for every blob, while the keys are not the game's).
bool R_EmitStreak(const float *head, const float *tail, const float *velocity, const float *colour, float size,
                  float time, bool heavy);
void R_UpdateBlobs();
void R_DrawBlobs();
void R_UpdateAndDrawBlobs();           // once per scene

// --- textures (r_ptex.cpp) ---------------------------------------------------------------------------
// The particle textures by role, filled by R_InitParticleTextures.
enum particle_texture_id {
    PT_PARTICLE, PT_BPARTICLE, PT_FGLOW, PT_SMOKE1, PT_SMOKE2, PT_SMOKE3, PT_SMOKE4, PT_BSMOKE1, PT_BSMOKE2,
    PT_BSMOKE3, PT_BSMOKE4, PT_BLOOD, PT_BUBBLE, PT_SNOW, PT_SNOW1, PT_SNOW2, PT_RAIN, PT_FIRE, PT_FLARE, PT_BOLT,
    PT_MONEY, PT_FLAMA, PT_CIRCLE, PT_FOCUS, PT_ZING1, PT_ZING2, PT_ZING3, PT_ZING4, PT_COUNT
};
extern int particle_tex[PT_COUNT];
// The fire animation: replacement frames "particle/fcycle0" (or from
// "fcycle1") on, in order, up to MAX_FIRE_FRAMES, else built-in frames; a
// replacement "fire" (or "flama") image is a still fire of one frame.
extern int r_fire_frames[MAX_FIRE_FRAMES];
extern int r_fire_frame_count;
int R_RandomFireTexture();
int R_RandomSmokeTexture();            // smoke1..smoke4
int R_RandomSnowTexture();             // snow, snow1, snow2
int R_RandomSparkTexture();            // zing1..zing4
int R_FireFrameIndex(int texture);     // -1 when not a frame of the animation

// What the particle start-up loads besides the particle textures; each may be
// missing (0 or null), which turns its feature off.
struct model;
extern model *r_grass_model;           // "textures/grass.mdl"
extern int r_detail_texture;           // "textures/detail"
extern int r_geodetail_texture;        // "textures/geodetail"
void R_LoadParticleExtras();

// The palette colour of an index (clamped to 0..255); grey levels without a palette.
void R_PaletteColour(int index, uint8_t *rgb);
