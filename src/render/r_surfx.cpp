// The extra passes over an ordinary surface once its texture and lightmap are
// drawn: moving caustics under liquids, the still geometric caustics, the
// detail texture, and grass tufts on "grx_" surfaces. The three texture passes
// blend as 2 x texture x what is there, so their grey images leave the world's
// brightness as it is on average; each is skipped when its image is missing
// (bound to no texture the blend would double the picture). They work on one
// surface at a time so texture scripts can ask for them too; the world walk
// gathers the geometric caustics of its surfaces and draws them together.
#include "render/render.h"

#include "client/client.h"
#include "core/cvar.h"
#include "core/host.h"
#include "render/gl_local.h"
#include "render/r_part.h"
#include "render/r_warp.h"
#include "server/server.h"

#include <cmath>

cvar gl_detailscale = CVAR_INIT(gl_detailscale, "4", 1, 0);
int r_caustics_texture;

namespace {

// Under fog a pass's own colour fades to the fog colour, and doubling the
// fogged surface by it would brighten everything far away. While a pass is
// drawn the fog fades it to the neutral grey instead. The fog state is read
// once per scene (it changes only at a scene's end).
int fog_scene = -1;
bool fog_on;
float fog_colour[4];

void NeutralFog(bool on) {
    if (fog_scene != r_scene_frame) {
        fog_scene = r_scene_frame;
        fog_on = glIsEnabled(GL_FOG);
        if (fog_on) glGetFloatv(GL_FOG_COLOR, fog_colour);
    }
    if (!fog_on) return;
    static const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    glFogfv(GL_FOG_COLOR, on ? grey : fog_colour);
}

bool blend_was_on;

void BeginPass(int texture, GLenum mode, float r, float g, float b, float a) {
    GL_DisableMultitexture();
    GL_Bind(texture);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(mode));
    glColor4f(r, g, b, a);
    blend_was_on = glIsEnabled(GL_BLEND);
    glEnable(GL_BLEND);
    glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    NeutralFog(true);
}

void EndPass() {
    NeutralFog(false);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (!blend_was_on) glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
}

// The surfaces' polygons with their texture coordinates (in repeats of the
// surface's texture) rippled by the sine table at `time` and scaled to the
// caustics image, all under one set-up of the pass.
void CausticsPass(msurface *const *surfaces, int count, int texture, double time) {
    BeginPass(texture, GL_MODULATE, 1, 1, 1, 0.01f);
    if (R_Batching()) {
        // The same coordinates written over the copies' own, and one draw for all.
        RB_Clear();
        for (int i = 0; i < count; i++)
            for (const glpoly *p = surfaces[i]->polys; p; p = p->next) {
                float *v = RB_AddPolygon(p);
                for (int k = 0; k < p->numverts; k++, v += VERTEXSIZE) {
                    float s = (v[3] + R_Warp(v[4] * 0.5 + time * 0.5)) * -0.0234375f;
                    float t = (v[4] + R_Warp(v[3] * 0.5 + time * 0.5)) * -0.0234375f;
                    v[3] = s;
                    v[4] = t;
                }
            }
        RB_Draw(RB_TEXTURE, false);
        EndPass();
        return;
    }
    for (int i = 0; i < count; i++)
        for (const glpoly *p = surfaces[i]->polys; p; p = p->next) {
            R_Begin(GL_POLYGON);
            for (int k = 0; k < p->numverts; k++) {
                const float *v = p->verts[k];
                float s = (v[3] + R_Warp(v[4] * 0.5 + time * 0.5)) * -0.0234375f;
                float t = (v[4] + R_Warp(v[3] * 0.5 + time * 0.5)) * -0.0234375f;
                glTexCoord2f(s, t);
                glVertex3fv(v);
            }
            R_End();
        }
    EndPass();
}

// The geometric caustics stand still: their time is fixed.
constexpr double kGeoCausticsTime = 10;

// Surfaces of the walk in progress waiting for their geometric caustics.
msurface *geo_queue[4096];
int geo_queued;

// A non-negative remainder: grass keys and frame counts stay in range for
// any sign.
long long Modulo(long long a, long long n) {
    long long r = a % n;
    return r < 0 ? r + n : r;
}

// Added to every grass key so that keys of vertices anywhere in a map stay
// positive; fixed for the whole run.
constexpr double kGrassKeyConstant = 1 << 20;

} // namespace

void R_DrawCaustics(msurface *surf) {
    if (!r_caustics_texture || !gl_available) return;
    CausticsPass(&surf, 1, r_caustics_texture, real_time);
}

void R_DrawGeoCaustics(msurface *surf) {
    if (!r_geodetail_texture || !gl_available) return;
    CausticsPass(&surf, 1, r_geodetail_texture, kGeoCausticsTime);
}

void R_BeginGeoCaustics() { geo_queued = 0; }

void R_QueueGeoCaustics(msurface *surf) {
    if (!r_geodetail_texture || !gl_available) return;
    if (geo_queued == static_cast<int>(sizeof geo_queue / sizeof geo_queue[0])) R_FlushGeoCaustics();
    geo_queue[geo_queued++] = surf;
}

void R_FlushGeoCaustics() {
    if (!geo_queued) return;
    if (r_geodetail_texture && gl_available) CausticsPass(geo_queue, geo_queued, r_geodetail_texture, kGeoCausticsTime);
    geo_queued = 0;
}

void R_DrawDetail(msurface *surf) { R_DrawDetailPass(surf, r_detail_texture, Cvar_Truncate(gl_detailscale.value)); }

void R_DrawDetailPass(msurface *surf, int texture, int repeat) {
    if (!texture || !gl_available) return;
    float n = static_cast<float>(repeat);
    BeginPass(texture, GL_DECAL, 0, 0, 1, 0.1f);
    if (R_Batching()) {
        RB_Clear();
        for (const glpoly *p = surf->polys; p; p = p->next) {
            float *v = RB_AddPolygon(p);
            for (int i = 0; i < p->numverts; i++, v += VERTEXSIZE) {
                v[3] *= n;
                v[4] *= n;
            }
        }
        RB_Draw(RB_TEXTURE, false);
        EndPass();
        return;
    }
    for (const glpoly *p = surf->polys; p; p = p->next) {
        R_Begin(GL_POLYGON);
        for (int i = 0; i < p->numverts; i++) {
            glTexCoord2f(n * p->verts[i][3], n * p->verts[i][4]);
            glVertex3fv(p->verts[i]);
        }
        R_End();
    }
    EndPass();
}

void R_PlaceGrass(msurface *surf) {
    if (!r_autograss.value || !r_grass_model) return;
    int frames = r_grass_model->frame_count;
    if (frames < 1) return;
    for (const glpoly *p = surf->polys; p; p = p->next)
        for (int i = 0; i < p->numverts; i++) {
            const float *v = p->verts[i];
            double sum = double(v[0]) + v[1] + v[2] + kGrassKeyConstant;
            long long key = std::isfinite(sum) && std::fabs(sum) < 9e18 ? static_cast<long long>(sum) : 0;
            double sine = std::sin(static_cast<double>(key));
            if (!(sine >= r_grassdensity.value)) continue;
            entity *e = CL_AddTempEntity();
            if (!e) return;
            for (int k = 0; k < 3; k++) e->origin[k] = v[k] + 1;
            e->model = r_grass_model;
            e->angles[1] = static_cast<float>(sine * 360);
            double phase = r_grasspeed.value * cl.time + static_cast<double>(Modulo(key, frames));
            long long frame = std::isfinite(phase) && std::fabs(phase) < 9e18 ? static_cast<long long>(phase) : 0;
            e->frame = static_cast<int>(Modulo(frame, frames));
        }
}
