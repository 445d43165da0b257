// The particle textures: each name takes a replacement image "particle/NAME"
// when the game has one, else a built-in 32 x 32 white mask of its own shape.
// The corona drawing uses "fglow"; the particle systems look the rest up here.
#include "render/render.h"

#include "core/common.h"
#include "models/texman.h"

#include <cmath>
#include <cstring>

// Fills a fixed table with texture numbers when R_InitParticleTextures runs; after that
// R_ParticleTexture answers lookups by name from the table alone. A row for which no image loads
// gets pixels computed by BuiltinMask. The number found for "fglow" is also copied to
// flareglow_texture, so set-up has to run before either one is of use.
int flareglow_texture;

namespace {

enum mask_shape { MASK_DOT, MASK_GLOW, MASK_SOFT, MASK_RING };

struct particle_texture {
    const char *name;
    const char *fallback;       // a second replacement name, or null
    mask_shape shape;
    // When set, neither image name is tried and the row goes straight to its computed mask.
    bool builtin_only;
    int texnum;
};

particle_texture particle_textures[] = {
    {"particle", nullptr, MASK_DOT, false, 0},   {"bparticle", nullptr, MASK_DOT, true, 0},
    {"fglow", "flareglow", MASK_GLOW, false, 0}, {"smoke1", nullptr, MASK_SOFT, false, 0},
    {"smoke2", nullptr, MASK_SOFT, false, 0},    {"smoke3", nullptr, MASK_SOFT, false, 0},
    {"smoke4", nullptr, MASK_SOFT, false, 0},    {"b_smoke1", nullptr, MASK_SOFT, true, 0},
    {"b_smoke2", nullptr, MASK_SOFT, true, 0},   {"b_smoke3", nullptr, MASK_SOFT, true, 0},
    {"b_smoke4", nullptr, MASK_SOFT, true, 0},   {"blood", nullptr, MASK_SOFT, false, 0},
    {"bubble", nullptr, MASK_RING, false, 0},    {"snow", nullptr, MASK_DOT, false, 0},
    {"snow1", nullptr, MASK_DOT, false, 0},      {"snow2", nullptr, MASK_DOT, false, 0},
    {"rain_tex", "rain", MASK_DOT, false, 0},    {"fire", "flama", MASK_GLOW, false, 0},
    {"flare", nullptr, MASK_GLOW, false, 0},     {"bolt", nullptr, MASK_GLOW, false, 0},
    {"money", nullptr, MASK_DOT, false, 0},      {"flama", nullptr, MASK_GLOW, false, 0},
    {"circle", nullptr, MASK_RING, false, 0},    {"focus", nullptr, MASK_GLOW, false, 0},
    {"zing1", nullptr, MASK_GLOW, false, 0},     {"zing2", nullptr, MASK_GLOW, false, 0},
    {"zing3", nullptr, MASK_GLOW, false, 0},     {"zing4", nullptr, MASK_GLOW, false, 0},
};

int BuiltinMask(const char *name, mask_shape shape) {
    uint8_t rgba[32 * 32 * 4];
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            // Measuring from 15.5 puts the centre between the four middle pixels, so the mask is
            // symmetric. There r is about 0.04; in the corners it is about 1.37, where each shape
            // gives alpha 0.
            double dx = (x - 15.5) / 16, dy = (y - 15.5) / 16, r = std::sqrt(dx * dx + dy * dy);
            double a = 0;
            switch (shape) {
            case MASK_DOT: a = r < 0.5 ? 1 : r < 1 ? (1 - r) * 2 : 0; break;
            case MASK_GLOW: a = r < 1 ? (1 - r) * (1 - r) : 0; break;
            case MASK_SOFT: a = r < 1 ? 0.5 * (1 - r) : 0; break;
            // The ring peaks at r = 0.75 and fades out a sixth to either side, at about 0.58 and
            // 0.92. Without fmax the alpha would go negative elsewhere and not fit the unsigned
            // byte.
            case MASK_RING: a = r < 1 ? std::fmax(0.0, 1 - std::fabs(r - 0.75) * 6) : 0; break;
            }
            uint8_t *o = &rgba[(y * 32 + x) * 4];
            o[0] = o[1] = o[2] = 255;
            // Adding 0.5 rounds to the nearest step: a middle pixel of MASK_SOFT has a of about
            // 0.478, which gives 121.9 and is stored as 122.
            o[3] = static_cast<uint8_t>(a * 255 + 0.5);
        }
    char id[64];
    Com_sprintf(id, sizeof id, "particle_%s", name);
    return GL_LoadTexture(id, 32, 32, rgba, 1, 1, 4);
}

} // namespace

void R_InitParticleTextures() {
    for (particle_texture &t : particle_textures) {
        t.texnum = 0;
        if (!t.builtin_only) {
            char path[64];
            Com_sprintf(path, sizeof path, "particle/%s", t.name);
            t.texnum = Img_LoadTexture(path, 0, 1);
            // The second name is tried only after the first gave 0, so an image under the row's
            // own name wins.
            if (!t.texnum && t.fallback) {
                Com_sprintf(path, sizeof path, "particle/%s", t.fallback);
                t.texnum = Img_LoadTexture(path, 0, 1);
            }
        }
        if (!t.texnum) t.texnum = BuiltinMask(t.name, t.shape);
    }
    // This has to follow the loop, as the lookup returns the row's texnum as it stands at that
    // moment.
    flareglow_texture = R_ParticleTexture("fglow");
}

// Compares exactly, case included, and only with the row's own name: "rain_tex" is found, but its
// fallback "rain" gives 0.
int R_ParticleTexture(const char *name) {
    for (const particle_texture &t : particle_textures)
        if (!strcmp(t.name, name)) return t.texnum;
    return 0;
}
