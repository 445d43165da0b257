// The particle textures: each name takes a replacement image "particle/NAME"
// when the game has one, else a built-in 32 x 32 white mask of its own shape;
// the fire animation's frames; the optional grass model and detail textures
// the particle start-up loads; and palette colours for the effects.
#include "render/r_part.h"
#include "render/r_script.h"
#include "render/render.h"

#include "core/common.h"
#include "core/console.h"
#include "core/host.h"
#include "models/model.h"
#include "models/texman.h"

#include <cmath>
#include <cstring>

int flareglow_texture;
int particle_tex[PT_COUNT];
int r_fire_frames[MAX_FIRE_FRAMES];
int r_fire_frame_count;
model *r_grass_model;
int r_detail_texture;
int r_geodetail_texture;

namespace {

enum mask_shape { MASK_DOT, MASK_GLOW, MASK_SOFT, MASK_RING };

struct particle_texture {
    const char *name;
    const char *fallback;       // a second replacement name, or null
    mask_shape shape;
    bool builtin_only;
};

// In the order of particle_texture_id.
constexpr particle_texture particle_textures[PT_COUNT] = {
    {"particle", nullptr, MASK_DOT, false},   {"bparticle", nullptr, MASK_DOT, true},
    {"fglow", "flareglow", MASK_GLOW, false}, {"smoke1", nullptr, MASK_SOFT, false},
    {"smoke2", nullptr, MASK_SOFT, false},    {"smoke3", nullptr, MASK_SOFT, false},
    {"smoke4", nullptr, MASK_SOFT, false},    {"b_smoke1", nullptr, MASK_SOFT, true},
    {"b_smoke2", nullptr, MASK_SOFT, true},   {"b_smoke3", nullptr, MASK_SOFT, true},
    {"b_smoke4", nullptr, MASK_SOFT, true},   {"blood", nullptr, MASK_SOFT, false},
    {"bubble", nullptr, MASK_RING, false},    {"snow", nullptr, MASK_DOT, false},
    {"snow1", nullptr, MASK_DOT, false},      {"snow2", nullptr, MASK_DOT, false},
    {"rain_tex", "rain", MASK_DOT, false},    {"fire", "flama", MASK_GLOW, false},
    {"flare", nullptr, MASK_GLOW, false},     {"bolt", nullptr, MASK_GLOW, false},
    {"money", nullptr, MASK_DOT, false},      {"flama", nullptr, MASK_GLOW, false},
    {"circle", nullptr, MASK_RING, false},    {"focus", nullptr, MASK_GLOW, false},
    {"zing1", nullptr, MASK_GLOW, false},     {"zing2", nullptr, MASK_GLOW, false},
    {"zing3", nullptr, MASK_GLOW, false},     {"zing4", nullptr, MASK_GLOW, false},
};

int Upload(const char *id_format, const char *name, const uint8_t *rgba) {
    char id[64];
    Com_sprintf(id, sizeof id, id_format, name);
    return GL_LoadTexture(id, 32, 32, rgba, 1, 1, 4);
}

void Put(uint8_t *rgba, int x, int y, double a) {
    uint8_t *o = &rgba[(y * 32 + x) * 4];
    o[0] = o[1] = o[2] = 255;
    o[3] = static_cast<uint8_t>(std::fmax(0.0, std::fmin(1.0, a)) * 255 + 0.5);
}

// Built-in masks of one shape are the same image. Particles keep the texture
// they were given (the rules tell kinds apart by it), but are drawn with the
// first mask of their shape, so particles that differ only in that name share
// one texture and a run of them in list order is one draw.
struct same_image {
    int texnum, drawn;
};
same_image same_images[PT_COUNT];
int same_image_count;
int shape_texture[MASK_RING + 1];
int last_texnum = -1, last_drawn = -1;   // the last lookup's answer

void NoteSameImage(int texnum, mask_shape shape) {
    if (!shape_texture[shape]) shape_texture[shape] = texnum;
    if (same_image_count < PT_COUNT) same_images[same_image_count++] = {texnum, shape_texture[shape]};
}

int BuiltinMask(const char *name, mask_shape shape) {
    uint8_t rgba[32 * 32 * 4];
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            double dx = (x - 15.5) / 16, dy = (y - 15.5) / 16, r = std::sqrt(dx * dx + dy * dy);
            double a = 0;
            switch (shape) {
            case MASK_DOT: a = r < 0.5 ? 1 : r < 1 ? (1 - r) * 2 : 0; break;
            case MASK_GLOW: a = r < 1 ? (1 - r) * (1 - r) : 0; break;
            case MASK_SOFT: a = r < 1 ? 0.5 * (1 - r) : 0; break;
            case MASK_RING: a = r < 1 ? std::fmax(0.0, 1 - std::fabs(r - 0.75) * 6) : 0; break;
            }
            Put(rgba, x, y, a);
        }
    return Upload("particle_%s", name, rgba);
}

// A flame tongue whose tip sways a little further with each frame, so the
// frames played in turn flicker.
int BuiltinFireFrame(int frame) {
    uint8_t rgba[32 * 32 * 4];
    double phase = frame * (2 * M_PI / double(MAX_FIRE_FRAMES));
    for (int y = 0; y < 32; y++) {
        double t = (y + 0.5) / 32;   // 0 at the tip, 1 at the base
        double half = 0.08 + 0.62 * std::sin(M_PI * std::pow(t, 0.7)) * (0.9 + 0.1 * std::sin(phase + 3 * t));
        double sway = 0.18 * (1 - t) * std::sin(phase + 5 * t);
        for (int x = 0; x < 32; x++) {
            double nx = (x - 15.5) / 16;
            double across = std::fabs(nx - sway) / half;
            double a = across < 1 ? (1 - across * across) * std::fmin(1.0, 1.4 * t + 0.1) : 0;
            Put(rgba, x, y, a);
        }
    }
    char name[16];
    Com_sprintf(name, sizeof name, "fcycle%d", frame);
    return Upload("particle_%s", name, rgba);
}

int LoadReplacement(const char *name) {
    char path[64];
    Com_sprintf(path, sizeof path, "particle/%s", name);
    return Img_LoadTexture(path, 0, 1);
}

void LoadFireAnimation() {
    r_fire_frame_count = 0;
    int still = LoadReplacement("fire");
    if (!still) still = LoadReplacement("flama");
    if (still) {
        r_fire_frames[r_fire_frame_count++] = still;
        return;
    }
    // Frames count from 0, or from 1 when a game numbers them so.
    for (int n = 0; r_fire_frame_count < MAX_FIRE_FRAMES; n++) {
        char name[16];
        Com_sprintf(name, sizeof name, "fcycle%d", n);
        int t = LoadReplacement(name);
        if (!t && !(n == 0 && r_fire_frame_count == 0)) break;
        if (t) r_fire_frames[r_fire_frame_count++] = t;
    }
    if (r_fire_frame_count) return;
    for (int i = 0; i < MAX_FIRE_FRAMES; i++) r_fire_frames[r_fire_frame_count++] = BuiltinFireFrame(i);
}

} // namespace

void R_InitParticleTextures() {
    same_image_count = 0;
    last_texnum = last_drawn = -1;
    memset(shape_texture, 0, sizeof shape_texture);
    LoadFireAnimation();
    for (int i = 0; i < PT_COUNT; i++) {
        const particle_texture &t = particle_textures[i];
        int texnum = 0;
        if (i == PT_FIRE) {
            texnum = r_fire_frames[0];
        } else if (!t.builtin_only) {
            texnum = LoadReplacement(t.name);
            if (!texnum && t.fallback) texnum = LoadReplacement(t.fallback);
        }
        if (!texnum) {
            texnum = BuiltinMask(t.name, t.shape);
            NoteSameImage(texnum, t.shape);
        }
        particle_tex[i] = texnum;
    }
    flareglow_texture = particle_tex[PT_FGLOW];
    R_LoadParticleExtras();
}

int R_ParticleDrawTexture(int texnum) {
    if (texnum == last_texnum) return last_drawn;
    int drawn = texnum;
    for (int i = 0; i < same_image_count; i++)
        if (same_images[i].texnum == texnum) {
            drawn = same_images[i].drawn;
            break;
        }
    last_texnum = texnum;
    last_drawn = drawn;
    return drawn;
}

int R_ParticleTexture(const char *name) {
    for (int i = 0; i < PT_COUNT; i++)
        if (!strcmp(particle_textures[i].name, name)) return particle_tex[i];
    return 0;
}

int R_RandomFireTexture() {
    if (r_fire_frame_count <= 0) return particle_tex[PT_FIRE];
    return r_fire_frames[COM_Rand() % r_fire_frame_count];
}

int R_RandomSmokeTexture() { return particle_tex[PT_SMOKE1 + (COM_Rand() & 3)]; }
int R_RandomSnowTexture() { return particle_tex[PT_SNOW + COM_Rand() % 3]; }
int R_RandomSparkTexture() { return particle_tex[PT_ZING1 + (COM_Rand() & 3)]; }

int R_FireFrameIndex(int texture) {
    for (int i = 0; i < r_fire_frame_count; i++)
        if (r_fire_frames[i] == texture) return i;
    return -1;
}

void R_PaletteColour(int index, uint8_t *rgb) {
    int i = index < 0 ? 0 : index > 255 ? 255 : index;
    for (int k = 0; k < 3; k++) rgb[k] = host_basepal ? host_basepal[i * 3 + k] : static_cast<uint8_t>(i);
}

// --- what the particle start-up loads besides --------------------------------------------------

void R_LoadParticleExtras() {
    // A damaged grass model must not stop the start-up: it only costs the grass.
    model *grass = nullptr;
    bool damaged = false;
    try {
        grass = Mod_ForName("textures/grass.mdl", false);
    } catch (const HostAbort &) {
        damaged = true;
    }
    if (grass && grass->type != mod_alias) damaged = true;
    if (damaged) Con_Write("textures/grass.mdl could not be loaded: no grass\n");
    r_grass_model = damaged ? nullptr : grass;
    if (r_grass_model) r_grass_model->effect_type = 24;
    r_detail_texture = Img_LoadTexture("textures/detail", 0, 1);
    r_geodetail_texture = Img_LoadTexture("textures/geodetail", 0, 1);
    R_LoadScriptExtras();
}
