// The sky: the six-sided box loaded by name (a map's worldspawn, the server or
// the loadsky command) and drawn around the view, and the map's sky surfaces
// with the two scrolling layers of their texture. Walking the sky surfaces
// also brings the weather (rain, snow, daylight haze, lightning), even while a
// box hides them.
#include "render/render.h"

#include "client/client.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "models/texman.h"
#include "render/gl_local.h"
#include "render/r_fx.h"
#include "render/r_fx_local.h"
#include "server/server.h"

#include <cmath>
#include <cstring>

char sky_box_name[256];
int sky_box_textures[SKY_BOX_SIDES];

static const char *const sky_sides[SKY_BOX_SIDES] = {"rt", "bk", "lf", "ft", "up", "dn"};
static const char *const fallback_box = "pelvosky";

// --- the box -----------------------------------------------------------------------------------

// The name becomes six paths under "gfx/env/" and a line of the map
// configuration: it must fit the path, stay a plain file name and not break
// the line it is written into.
static bool SkyBoxNameAllowed(const char *name) {
    if (Str_Len(name) > MAX_SKY_BOX_NAME) return false;
    for (const char *p = name; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c >= 127 || c == '/' || c == '"' || c == ';') return false;
    }
    return FS_IsSafePath(name, "sky box");
}

void R_SetSkyBox(const char *name) {
    if (!name) return;
    if (!name[0]) {
        sky_box_name[0] = 0;
        memset(sky_box_textures, 0, sizeof sky_box_textures);
        return;
    }
    if (!SkyBoxNameAllowed(name)) {
        char shown[MAX_SKY_BOX_NAME + 12];
        size_t n = 0;
        for (const char *p = name; *p && n < sizeof shown - 1; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            shown[n++] = c < 32 || c >= 127 ? '?' : static_cast<char>(c);
        }
        shown[n] = 0;
        Con_Write("Bad sky box name: %s\n", shown);
        return;
    }
    Str_Copy(sky_box_name, name, sizeof sky_box_name);
    if (is_dedicated) return;   // nothing is drawn: the name is kept for the map configuration
    for (int i = 0; i < SKY_BOX_SIDES; i++) {
        char path[64];
        Com_sprintf(path, sizeof path, "gfx/env/%s%s", name, sky_sides[i]);
        int texnum = Img_LoadTexture(path, 0, 1);
        if (!texnum) {
            Com_sprintf(path, sizeof path, "gfx/env/%s%s", fallback_box, sky_sides[i]);
            texnum = Img_LoadTexture(path, 1, 1);
        }
        sky_box_textures[i] = texnum;
    }
}

namespace {

enum { SIDE_RT, SIDE_BK, SIDE_LF, SIDE_FT, SIDE_UP, SIDE_DN };

// Each face's corners as signs of the offsets from the view, in drawing order;
// every face takes the texture corners (b, a), (b, b), (a, b), (a, a).
struct box_face {
    int side;
    signed char corner[4][3];
};
constexpr box_face box_faces[SKY_BOX_SIDES] = {
    {SIDE_FT, {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}}},
    {SIDE_BK, {{-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}}},
    {SIDE_RT, {{1, 1, 1}, {1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}}},
    {SIDE_LF, {{-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}}},
    {SIDE_UP, {{1, -1, 1}, {1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}}},
    {SIDE_DN, {{1, 1, -1}, {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}}},
};
// Half a texel of a 256-texel side in from each edge, so linear filtering
// never reaches across to the opposite edge.
constexpr float edge_a = 1.0f / 512, edge_b = 1 - 1.0f / 512;
constexpr float corner_st[4][2] = {{edge_b, edge_a}, {edge_b, edge_b}, {edge_a, edge_b}, {edge_a, edge_a}};

} // namespace

void R_DrawSkyBox() {
    if (!gl_available) return;
    GL_DisableMultitexture();
    for (const box_face &f : box_faces) {
        int texnum = sky_box_textures[f.side];
        if (!texnum) continue;   // neither the box's image nor the base game's
        GL_Bind(texnum);
        R_Begin(GL_QUADS);
        for (int c = 0; c < 4; c++) {
            glTexCoord2f(corner_st[c][0], corner_st[c][1]);
            glVertex3f(r_origin[0] + f.corner[c][0] * float(SKY_BOX_DISTANCE),
                       r_origin[1] + f.corner[c][1] * float(SKY_BOX_DISTANCE),
                       r_origin[2] + f.corner[c][2] * float(SKY_BOX_DISTANCE));
        }
        R_End();
    }
}

// --- sky effects -------------------------------------------------------------------------------

// A bolt from the sky: a flash at the sky, three crackles down toward a point
// that wanders 1000 units below, and the thunder when its sounds are there.
static void SkyLightning(const float *p) {
    float q[3] = {p[0], p[1], p[2] - 5};
    R_AddCorona(q, 600, 0, 90);
    q[2] -= 1000;
    for (int i = 0; i < 3; i++) {
        q[0] += static_cast<float>(fx::RandRange(-100, 100));
        q[1] += static_cast<float>(fx::RandRange(-100, 100));
        CL_LightningCrackle(p, q);
    }
    sfx_t *hit = S_PreloadSound("weapons/lhit.wav"), *start = S_PreloadSound("weapons/lstart.wav");
    sfx_t *thunder = S_PreloadSound("ambience/thunder1.wav");
    if (!hit || !start || !thunder) return;
    float at[3] = {p[0], p[1], p[2] - 128};
    if (fx::Coin()) S_StartSound(-1, 0, hit, at, 1, 1);
    if (fx::Coin()) S_StartSound(-1, 1, start, at, 1, 1);
    S_StartSound(-1, 2, thunder, at, 1, 1);
}

static void SkyEffects(const float *p, const texture *t) {
    bool rain = t && t->sky_rain, snow = t && t->sky_snow, haze = t && t->sky_light;
    if ((r_autorain.value || rain) && fx::Unit() * 100 < r_autorain.value + 9) R_FxSkyRain(p);
    if (r_autozing.value && fx::Unit() * 2200 < r_autozing.value && fx::Unit() * 220000 < r_autozing.value)
        SkyLightning(p);
    if ((r_autosnow.value || snow) && fx::Unit() * 100 < r_autosnow.value + 1) R_FxSkySnow(p);
    if ((r_autolightday.value || haze) && fx::Unit() * 100 < r_autolightday.value + 2) R_FxMistWhite(p);
}

// --- the layered sky -----------------------------------------------------------------------------

// The layer's offset now, kept below 128 (one texture width) so the
// coordinates stay small however long the game runs.
static float SkyScroll(float speed) {
    double v = speed * real_time * 0.1;
    if (!std::isfinite(v)) return 0;
    long long whole = v > -9e18 && v < 9e18 ? static_cast<long long>(v) : 0;
    return static_cast<float>(v - static_cast<double>(whole & ~127LL));
}

// One pass over the surface's polygons: texture coordinates from the
// direction to each vertex, squashed vertically by `squash`, plus `scroll`.
// With `gather` the polygons go to the vertex arrays instead, for one draw.
static void SkyLayer(const msurface *surf, const texture *t, float scroll, float squash, bool effects, bool drawing,
                     bool gather = false) {
    for (const glpoly *p = surf->polys; p; p = p->next) {
        float *out = nullptr;
        if (drawing && gather) out = RB_AddPolygon(p);
        else if (drawing) R_Begin(GL_POLYGON);
        for (int i = 0; i < p->numverts; i++) {
            const float *v = p->verts[i];
            float d[3] = {v[0] - r_origin[0], v[1] - r_origin[1], (v[2] - r_origin[2]) * squash};
            float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            float k = length > 0 ? 378 / length : 0;
            if (effects) SkyEffects(v, t);
            if (out) {
                out[static_cast<ptrdiff_t>(i) * VERTEXSIZE + 3] = (scroll + d[0] * k) / 128;
                out[static_cast<ptrdiff_t>(i) * VERTEXSIZE + 4] = (scroll + d[1] * k) / 128;
            } else if (drawing) {
                glTexCoord2f((scroll + d[0] * k) / 128, (scroll + d[1] * k) / 128);
                glVertex3fv(v);
            }
        }
        if (drawing && !out) R_End();
    }
}

void R_DrawSkySurface(msurface *surf) {
    const texture *t = surf->texinfo ? surf->texinfo->tex : nullptr;
    bool drawing = !sky_box_name[0] && gl_available;
    // A sky texture of another size than 256 x 128 is an ordinary image: it
    // scrolls as the solid layer and has no alpha layer over it.
    bool layered = !t || !t->texture_handle;
    int solid = layered ? sky_solid_texture : t->texture_handle;
    if (drawing) {
        GL_DisableMultitexture();
        glDisable(GL_BLEND);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        GL_Bind(solid);
    }
    SkyLayer(surf, t, SkyScroll(sv_skyvalue.value), sv_skydim.value, true, drawing);
    if (!drawing || !layered || !sky_alpha_texture) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    GL_Bind(sky_alpha_texture);
    SkyLayer(surf, t, SkyScroll(sv_skyspeedscale.value), sv_skyflattern.value, false, true);
    glDisable(GL_BLEND);
}

// The layered sky with vertex arrays: each run of surfaces with the same image
// is one draw of its solid layer and one of its alpha layer over it. Sky
// surfaces never cover each other, so the layers of a run may go in turn.
static void DrawSkyRuns() {
    for (msurface *s = r_sky_chain; s;) {
        const texture *t = s->texinfo ? s->texinfo->tex : nullptr;
        bool layered = !t || !t->texture_handle;
        int solid = layered ? sky_solid_texture : t->texture_handle;
        msurface *end = s->texture_chain;
        while (end) {
            const texture *u = end->texinfo ? end->texinfo->tex : nullptr;
            if ((!u || !u->texture_handle) != layered || (!layered && u->texture_handle != solid)) break;
            end = end->texture_chain;
        }
        GL_DisableMultitexture();
        glDisable(GL_BLEND);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        GL_Bind(solid);
        RB_Clear();
        for (msurface *r = s; r != end; r = r->texture_chain)
            SkyLayer(r, r->texinfo ? r->texinfo->tex : nullptr, SkyScroll(sv_skyvalue.value), sv_skydim.value, true,
                     true, true);
        RB_Draw(RB_TEXTURE, false);
        if (layered && sky_alpha_texture) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            GL_Bind(sky_alpha_texture);
            RB_Clear();
            for (msurface *r = s; r != end; r = r->texture_chain)
                SkyLayer(r, nullptr, SkyScroll(sv_skyspeedscale.value), sv_skyflattern.value, false, true, true);
            RB_Draw(RB_TEXTURE, false);
            glDisable(GL_BLEND);
        }
        s = end;
    }
}

void R_DrawSkyChain() {
    if (sky_box_name[0]) R_DrawSkyBox();
    if (r_dosky.value) {
        if (R_Batching() && !sky_box_name[0]) DrawSkyRuns();
        else
            for (msurface *s = r_sky_chain; s; s = s->texture_chain) R_DrawSkySurface(s);
    }
    r_sky_chain = nullptr;
}
