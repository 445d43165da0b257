// Liquid surfaces: the pieces cut at map load drawn with their texture warped
// by the sine table and their vertices waving, between the two sorted entity
// passes; and the effects they emit as they are drawn: lava flames and mist,
// teleporter glows, water mist, bubbles, and the hidden emitters (liquids
// named "*lu?..." that are never drawn and only make weather).
#include "render/render.h"

#include "client/client.h"
#include "core/common.h"
#include "core/host.h"
#include "render/gl_local.h"
#include "render/r_fx.h"
#include "render/r_fx_local.h"
#include "render/r_warp.h"
#include "server/server.h"

#include <cmath>
#include <cstring>

cvar r_wave = CVAR_INIT(r_wave, "8", 1, 0);
cvar mod_zwater = CVAR_INIT(mod_zwater, "0", 1, 0);

namespace {

// What a liquid's texture name and flags make of it.
struct liquid_kind {
    bool lava, teleporter, hidden;
    bool drawn;
    bool water_fx;
    bool tinted;
    char code;                         // a hidden emitter's effect
};

liquid_kind Classify(const texture *t) {
    liquid_kind k{};
    const char *n = t->name;
    size_t length = strnlen(n, sizeof t->name);
    k.teleporter = length >= 3 && n[0] == '*' && n[1] == 't' && n[2] == 'e';
    k.lava = length >= 3 && n[0] == '*' && n[1] == 'l' && n[2] == 'a';
    k.hidden = length >= 3 && n[0] == '*' && n[1] == 'l' && n[2] == 'u';
    k.code = k.hidden && length >= 4 ? n[3] : 0;
    k.drawn = !t->no_draw && !k.hidden;
    k.water_fx = t->water_fx || t->no_draw;
    k.tinted = (k.water_fx || t->lava_fx || t->tele_fx || !k.drawn) && length > 8 && n[8] >= '0' && n[8] <= '9';
    return k;
}

void Jitter(float *e, int lo, int hi) {
    for (int k = 0; k < 3; k++) e[k] += static_cast<float>(fx::RandRange(lo, hi));
}

// The hidden emitter effects; each may move the point.
void HiddenEmitter(char code, float *e) {
    switch (code) {
    case 'd':
        if (COM_Rand() % 32000 > 62) return;
        [[fallthrough]];
    case 'r':
        Jitter(e, -16, 15);
        R_FxSkyRain(e);
        return;
    case 's':
        Jitter(e, -16, 15);
        R_FxSkySnow(e);
        return;
    case 'l': R_FxMistPale(e, 0); return;
    case 'p': {
        Jitter(e, -32, 31);
        float velocity[3];
        for (float &v : velocity) v = static_cast<float>(fx::RandRange(-8, 7));
        static const uint8_t blue[3] = {55, 55, 255};
        R_FxColourCloudTimed(e, velocity, 1, blue, 16, static_cast<float>(fx::RandTo(7)));
        return;
    }
    default: return;
    }
}

void LiquidEffects(const texture *t, const liquid_kind &k, float *e) {
    if (k.hidden && fx::Unit() * 1000 < 2) HiddenEmitter(k.code, e);
    if (k.lava) {
        if ((r_autolava.value || t->lava_fx) && fx::Unit() * 16 < 2) {
            int level = Cvar_Truncate(r_autolava.value);
            if (r_autolava.value == 2 && fx::Unit() * 64 < 2) {
                if (k.tinted) R_FxMistTinted(e, t->fx_colour, level);
                else R_FxMistWarm(e);
            }
            int n = t->lava_fx ? 7 : level;
            R_FxSurfaceFlame(e, static_cast<float>((COM_Rand() + 1) & n));
        }
    } else if (k.teleporter) {
        if ((r_autotele.value || t->tele_fx) && fx::Unit() * 128 < 2) {
            if (r_autotele.value == 1) R_FxImplode(e);
            else R_FxFocusConverge(e);
        }
    } else if ((r_autofogwater.value || k.water_fx) && fx::Unit() * 512 < 2) {
        if (k.tinted) R_FxMistTinted(e, t->fx_colour, Cvar_Truncate(r_autofogwater.value));
        else R_FxMistGrey(e);
    }
    if (r_autobubbleglobal.value) {
        float u = fx::Unit();
        if (u * 500 < 10) {
            e[2] -= u * 2400;   // stays lowered: the next bubbles of the piece rise from deeper
            R_FxBubble(e);
        }
    }
}

} // namespace

// The surface's pieces rippled and waved at the real time, drawn now or (with
// `gather`) added to the vertex arrays for the chain to draw.
static void LiquidSurface(msurface *surf, bool gather) {
    const texture *t = surf->texinfo ? surf->texinfo->tex : nullptr;
    if (!t) return;
    liquid_kind kind = Classify(t);
    bool drawing = kind.drawn && gl_available;
    double now = real_time;
    float wave = r_wave.value, lift = mod_zwater.value;
    for (const glpoly *p = surf->polys; p; p = p->next) {
        float *out = nullptr;
        if (drawing && gather) out = RB_AddPolygon(p);
        else if (drawing) R_Begin(GL_POLYGON);
        // The effect point wanders inside the piece: it starts at the first
        // vertex and moves half-way toward each next one on a random set of axes.
        float e[3] = {0, 0, 0};
        for (int i = 0; i < p->numverts; i++) {
            const float *v = p->verts[i];
            if (i == 0) {
                memcpy(e, v, sizeof e);
            } else {
                for (int k = 0; k < 3; k++)
                    if (fx::Coin()) e[k] = (e[k] + v[k]) * 0.5f;
            }
            LiquidEffects(t, kind, e);
            if (!drawing) continue;
            float s = (v[3] + R_Warp(v[4] * 0.125 + now)) * 0.015f;
            float tc = (v[4] + R_Warp(v[3] * 0.125 + now)) * 0.015f;
            float z = v[2];
            if (wave)
                z += static_cast<float>(wave * std::sin(v[0] * 0.02 + now) * std::sin(v[1] * 0.02 + now) *
                                        std::sin(v[2] * 0.02 + now));
            if (lift) z += lift;
            if (out) {
                float *o = out + static_cast<ptrdiff_t>(i) * VERTEXSIZE;
                o[2] = z;
                o[3] = s;
                o[4] = tc;
            } else {
                glTexCoord2f(s, tc);
                glVertex3f(v[0], v[1], z);
            }
        }
        if (drawing && !out) R_End();
    }
}

void R_DrawLiquidSurface(msurface *surf) { LiquidSurface(surf, false); }

void R_DrawLiquidChain() {
    if (!r_liquid_chain) return;
    float alpha = r_wateralpha.value;
    if (!(alpha > 0)) alpha = 0;
    if (alpha > 1) alpha = 1;
    if (gl_available) {
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(r_world_matrix);
        GL_DisableMultitexture();
        if (alpha < 1) {
            // Seen through: what lies behind was drawn first, and the surface
            // leaves no depth so particles beyond it still show.
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            glColor4f(1, 1, 1, alpha);
            glDepthMask(GL_FALSE);
        } else {
            glDisable(GL_BLEND);
            glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        }
    }
    // Batched, consecutive surfaces of one texture are one draw, in the chain's order.
    bool gather = R_Batching();
    int run_texture = -1;
    RB_Clear();
    for (msurface *s = r_liquid_chain; s; s = s->texture_chain) {
        const texture *t = s->texinfo ? s->texinfo->tex : nullptr;
        if (!t) continue;
        if (gather && t->texture_handle != run_texture) {
            RB_Draw(RB_TEXTURE, false);
            RB_Clear();
            run_texture = t->texture_handle;
        }
        if (gl_available) GL_Bind(t->texture_handle);
        LiquidSurface(s, gather);
    }
    if (gather) RB_Draw(RB_TEXTURE, false);
    r_liquid_chain = nullptr;
    if (!gl_available) return;
    if (alpha < 1) {
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glColor4f(1, 1, 1, 1);
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    }
}
