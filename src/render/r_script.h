// Render scripts: the texture, model and crosshair scripts a game ships as
// plain text ("scripts/textures.txt", "scripts/models.txt",
// "scripts/crosshair.txt"), their tables, and the staged drawing of scripted
// world surfaces and 2D pictures.
#pragma once

#include "models/model.h"

#include <cstddef>

struct pic;

enum {
    MAX_TEXTURE_SCRIPTS = 512,          // entry 0 is never filled: index 0 means "no script"
    MAX_MODEL_SCRIPTS = 512,
    MAX_SCRIPT_ANIM = 20,               // animation images an entry keeps
    SCRIPT_NAME_SIZE = 56,              // names of entries, maps and animation images: 55 characters
    SCRIPT_STAGE_NAME_SIZE = 60,        // 59 characters
    SCRIPT_GRASS_NAME_SIZE = 255,       // 254 characters
    SCRIPT_DETAIL_NAME_SIZE = 256,      // 255 characters
    SCRIPT_WORD_SIZE = 256,             // a word read from a script; longer ones are cut
    MAX_SCRIPT_EFFECT = 32,             // effect numbers a model script can switch (model.h's script_effects)
};

struct texture_script {
    char name[SCRIPT_NAME_SIZE];
    char map_name[SCRIPT_NAME_SIZE];
    int map_texture;
    float texscale;
    bool has_map;
    bool turb, scroll, turbvert, anim, grass, grass2, detail, smokefire, water;
    char grass_model_name[SCRIPT_GRASS_NAME_SIZE];
    char grass2_model_name[SCRIPT_GRASS_NAME_SIZE];
    float grass_density, grass2_density;
    model *grass_model, *grass2_model;
    char detail_name[SCRIPT_DETAIL_NAME_SIZE];
    int detail_texture;
    float detail_scale;
    int smoke_rise;
    float smoke_rate;
    float turb_frequency, turb_divisor;
    float turbvert_amplitude;
    float scroll_s, scroll_t;
    float alpha;
    int blendfunc;
    int envmap;
    float anim_time;
    int anim_count;                     // 0..MAX_SCRIPT_ANIM; 0 shows no animation
    char anim_names[MAX_SCRIPT_ANIM][SCRIPT_NAME_SIZE];
    int anim_textures[MAX_SCRIPT_ANIM];
    int anim_frame;
    double anim_last_time;
    int next_stage;
    char stage_name[SCRIPT_STAGE_NAME_SIZE];
    // Accepted and kept, read by nothing.
    bool nodraw, fullbrights, istele, issky, islava, iswater, fsnow, frain, flight, ftele;
};

struct model_script {
    char name[SCRIPT_NAME_SIZE];
    model *applied_to;                  // the model it was last applied to
    bool has_corona;
    int corona_size;
    bool effects[MAX_SCRIPT_EFFECT];    // by effect number; "glow" is kept apart and also means 21
    bool glow;
    bool fullbright, noshadown;
    float glow_colour[3];
    int glow_radius;
    bool use_grass2, use_footsound;     // accepted, read by nothing
};

extern texture_script texture_scripts[MAX_TEXTURE_SCRIPTS];
extern int texture_script_count;        // entries filled, from 1
extern model_script model_scripts[MAX_MODEL_SCRIPTS];
extern int model_script_count;

// --- reading (r_script.cpp) ----------------------------------------------------------------
// Each loader empties its table, reads its file through the search paths and
// prints its success or failure line. The parsers read script text already in
// memory into the tables (the loaders and the fuzz target use them); `file`
// names the script in warnings.
void R_ParseTextureScripts(const char *text, size_t length, const char *file);
void R_ParseModelScripts(const char *text, size_t length, const char *file);
void R_ParseCrosshairScript(const char *text, size_t length, const char *file);
// Empties the three tables and the crosshair entries the script filled
// (tests; the game reads its scripts once).
void R_ResetScripts();

// The entry named `name` ignoring case (0 for none), set up on the way.
int  R_FindTextureScript(const char *name);
// Loads the images and models an entry and the stages after it name.
void R_SetupTextureScript(int index);
int  R_ApplyModelScript(const char *name, model *mod);
// The particle start-up's share: every entry's grass models (given effect 24)
// and detail image.
void R_LoadScriptExtras();

// --- drawing (r_script_draw.cpp) -------------------------------------------------------------
// The texture of an entry's current animation frame at `host_clock`.
int  R_ScriptAnimTexture(int index);
// The texture a stage binds on a world surface whose own texture is `own`.
int  R_ScriptStageTexture(int index, int own);
// A vertex of a stage at real time `time`: position x, y, z and texture s, t
// moved by the stage's turbvert, turb and scroll.
void R_ScriptVertex(const texture_script *stage, const float *in, double time, float xyz[3], float st[2]);
// One 2D coordinate through a stage's turb, scroll and texture scale.
float R_ScriptPicCoord(const texture_script *stage, float c, double time, float scroll);
// Grass tufts of `mod` on the surface's vertices whose key passes `density`.
void R_PlaceScriptGrass(msurface *surf, model *mod, float density);
// Flames and warm mist rising from the surface's vertices.
void R_ScriptSmokeFire(msurface *surf, const texture_script *stage);
// The stages of a chain in drawing order, each once: answers how many were
// written to `out` (at most MAX_TEXTURE_SCRIPTS).
int  R_ScriptStages(int index, int *out);
