// Drawing through texture scripts: a scripted world or brush surface as its
// chain of stages (each with its own image, animation, scroll, wobble and
// lightmap, then its extra passes: grass, caustics, detail, flames), the
// scripted 2D picture of the console background, and the animation frame of
// an entry. The stage logic also runs without a display (tufts and flames
// are placed; nothing is drawn).
#include "render/r_script.h"

#include "client/client.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host.h"
#include "render/gl_local.h"
#include "render/r_fx.h"
#include "render/render.h"
#include "render/screen.h"
#include "server/server.h"

#include <cmath>

namespace {

bool ValidEntry(int index) {
    return index > 0 && index <= texture_script_count && index < MAX_TEXTURE_SCRIPTS && texture_scripts[index].name[0];
}

// A non-negative remainder, for keys and frames of any sign.
long long Modulo(long long a, long long n) {
    long long r = a % n;
    return r < 0 ? r + n : r;
}

long long WholePart(double v, double limit) {
    if (!(v == v)) return 0;
    if (v > limit) v = limit;
    if (v < -limit) v = -limit;
    return static_cast<long long>(v);
}

bool EnvmapOn() {
    static cvar *envmap;
    if (!envmap) envmap = Cvar_Find("gl_envmap");
    return envmap && envmap->value;
}

// The environment pass: the caustics image laid by the direction from the
// eye to each vertex, multiplied over the stage.
void EnvironmentPass(const msurface *surf, const texture_script &s, double time) {
    GL_DisableMultitexture();
    GL_Bind(r_caustics_texture);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    bool blend_was_on = glIsEnabled(GL_BLEND);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ZERO, GL_SRC_COLOR);
    const float *m = r_world_matrix;
    for (const glpoly *p = surf->polys; p; p = p->next) {
        R_Begin(GL_POLYGON);
        for (int i = 0; i < p->numverts; i++) {
            float xyz[3], st[2];
            R_ScriptVertex(&s, p->verts[i], time, xyz, st);
            double e[3];
            for (int k = 0; k < 3; k++) e[k] = m[k] * xyz[0] + m[4 + k] * xyz[1] + m[8 + k] * xyz[2] + m[12 + k];
            double length = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
            if (length > 0) glTexCoord2f(static_cast<float>(e[0] / length), static_cast<float>(e[1] / length));
            else glTexCoord2f(0, 0);
            glVertex3fv(xyz);
        }
        R_End();
    }
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (!blend_was_on) glDisable(GL_BLEND);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1, 1, 1, 1);
}

// The state a stage draws with: its image on unit 0 in the given alpha, the
// surface's lightmap block on unit 1 when it has one (answered).
bool BeginStage(const msurface *surf, const texture *t, int index, float alpha, bool envmap) {
    bool lit = surf->lightmap_block >= 0 && surf->lightmap_block < MAX_LIGHTMAP_BLOCKS;
    GL_DisableMultitexture();
    GL_Bind(R_ScriptStageTexture(index, t->texture_handle));
    if (envmap) glDepthMask(GL_FALSE);
    glColor4f(1, 1, 1, alpha);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (lit) {
        GL_EnableMultitexture();
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        R_BindLightmapBlock(surf->lightmap_block);
    }
    return lit;
}

// Back to one unit after a stage, and its environment pass over each surface.
void EndStage(msurface *const *surfs, int count, const texture_script &s, bool lit, bool envmap, double time) {
    if (lit) GL_DisableMultitexture();
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    if (envmap) {
        glDepthMask(GL_TRUE);
        if (s.envmap && r_caustics_texture)
            for (int n = 0; n < count; n++) EnvironmentPass(surfs[n], s, time);
    }
}

// One stage's polygon: its image on unit 0, the surface's lightmap on unit 1.
void DrawStage(msurface *surf, const texture *t, int index, float alpha, bool envmap, double time) {
    const texture_script &s = texture_scripts[index];
    bool lit = BeginStage(surf, t, index, alpha, envmap);
    for (const glpoly *p = surf->polys; p; p = p->next) {
        R_Begin(GL_POLYGON);
        for (int i = 0; i < p->numverts; i++) {
            float xyz[3], st[2];
            R_ScriptVertex(&s, p->verts[i], time, xyz, st);
            if (lit) {
                qglMTexCoord2f(gl_texture0, st[0], st[1]);
                qglMTexCoord2f(gl_texture1, p->verts[i][5], p->verts[i][6]);
            } else {
                glTexCoord2f(st[0], st[1]);
            }
            glVertex3fv(xyz);
        }
        R_End();
    }
    EndStage(&surf, 1, s, lit, envmap, time);
}

// One stage over a run of surfaces sharing texture and lightmap block, from
// the vertex arrays in one draw: the same coordinates DrawStage gives each
// vertex, the lightmap's pair on unit 1.
void DrawStageRun(msurface *const *surfs, int count, const texture *t, int index, float alpha, bool envmap,
                  double time) {
    const texture_script &s = texture_scripts[index];
    bool lit = BeginStage(surfs[0], t, index, alpha, envmap);
    RB_Clear();
    for (int n = 0; n < count; n++)
        for (const glpoly *p = surfs[n]->polys; p; p = p->next) {
            float *out = RB_AddPolygon(p);
            for (int i = 0; i < p->numverts; i++, out += VERTEXSIZE) R_ScriptVertex(&s, p->verts[i], time, out, out + 3);
        }
    RB_Draw(RB_TEXTURE, lit);
    EndStage(surfs, count, s, lit, envmap, time);
}

} // namespace

// --- stages and their vertices ------------------------------------------------------------------

int R_ScriptStages(int index, int *out) {
    bool seen[MAX_TEXTURE_SCRIPTS] = {};
    int n = 0;
    while (ValidEntry(index) && !seen[index]) {
        seen[index] = true;
        out[n++] = index;
        index = texture_scripts[index].next_stage;
    }
    return n;
}

int R_ScriptAnimTexture(int index) {
    if (!ValidEntry(index)) return 0;
    texture_script &s = texture_scripts[index];
    if (s.anim_count <= 0 || s.anim_count > MAX_SCRIPT_ANIM) return s.map_texture;
    double h = host_clock;
    if (s.anim_last_time > h) s.anim_last_time = 0;   // the clock was reset
    double elapsed = h - s.anim_last_time;
    float step = s.anim_time > 0 ? s.anim_time : 1;
    if (elapsed > step) {
        double frame = std::floor(s.anim_frame + elapsed / step);
        frame = std::isfinite(frame) ? std::fmod(frame, static_cast<double>(s.anim_count)) : 0;
        s.anim_frame = COM_ClampToInt(frame, 0, s.anim_count - 1);
        s.anim_last_time += step;   // once, however many frames were skipped
    }
    if (s.anim_frame < 0 || s.anim_frame >= s.anim_count) s.anim_frame = 0;
    return s.anim_textures[s.anim_frame];
}

int R_ScriptStageTexture(int index, int own) {
    if (!ValidEntry(index)) return own;
    const texture_script &s = texture_scripts[index];
    if (!s.has_map) return own;
    if (s.anim && s.anim_count > 0) return R_ScriptAnimTexture(index);
    return s.map_texture;
}

void R_ScriptVertex(const texture_script *stage, const float *in, double time, float xyz[3], float st[2]) {
    double x = in[0], y = in[1], z = in[2], s = in[3], t = in[4];
    double out_x = x, out_y = y, out_s = s, out_t = t;
    if (stage->turbvert) {
        double a = stage->turbvert_amplitude;
        out_x = x + std::sin(y * 0.1 + time) * std::sin(z * 0.1 + time) * a;
        out_y = y + std::sin(x * 0.1 + time) * std::sin(z * 0.1 + time) * a;
    }
    if (stage->turb) {
        double k = stage->turb_frequency * 0.05, d = stage->turb_divisor;
        out_s = s + std::sin((s * 0.1 + time) * k) * std::sin(t * 0.1 + time) / d;
        out_t = t + std::sin((t * 0.1 + time) * k) * std::sin(s * 0.1 + time) / d;
    }
    if (stage->scroll) {
        // Textures repeat, so only the fraction of the offset shows; keeping
        // just that holds the coordinates precise however long the game runs.
        out_s += std::fmod(stage->scroll_s * time, 1.0);
        out_t += std::fmod(stage->scroll_t * time, 1.0);
    }
    xyz[0] = static_cast<float>(out_x);
    xyz[1] = static_cast<float>(out_y);
    xyz[2] = static_cast<float>(z);
    st[0] = static_cast<float>(out_s);
    st[1] = static_cast<float>(out_t);
}

float R_ScriptPicCoord(const texture_script *stage, float c, double time, float scroll) {
    double v = c;
    if (stage->turb) {
        double a = c * 0.1 + time;
        v = c + std::sin(a) * std::sin(a * stage->turb_frequency * 0.05) / stage->turb_divisor;
    }
    if (stage->scroll) v += scroll * time;
    return static_cast<float>(v * stage->texscale);
}

// --- extra passes ----------------------------------------------------------------------------------

void R_PlaceScriptGrass(msurface *surf, model *mod, float density) {
    if (!r_autograss.value || !mod || !surf) return;
    int frames = mod->frame_count;
    if (frames < 1) return;
    // A key constant of the model's own, far larger than any coordinate sum.
    long long slot = mod >= mod_known && mod < mod_known + MAX_MOD_KNOWN ? mod - mod_known : 0;
    long long c = 65536LL * (slot + 1);
    for (const glpoly *p = surf->polys; p; p = p->next)
        for (int i = 0; i < p->numverts; i++) {
            const float *v = p->verts[i];
            long long key = c + WholePart(double(v[0]) + v[1] + v[2], 2147483647.0) * c;
            if (!(std::sin(static_cast<double>(key)) >= density)) continue;
            entity *e = CL_AddTempEntity();
            if (!e) return;
            e->origin[0] = v[0] + 1;
            e->origin[1] = v[1] + 1;
            e->origin[2] = v[2] + 2;
            e->model = mod;
            e->angles[1] = static_cast<float>(std::sin(2.0 * static_cast<double>(key)) * 360);
            double phase = r_grasspeed.value * cl.time + static_cast<double>(Modulo(key, frames));
            e->frame = static_cast<int>(Modulo(WholePart(phase, 9e18), frames));
        }
}

void R_ScriptSmokeFire(msurface *surf, const texture_script *stage) {
    if (!surf || !stage) return;
    for (const glpoly *p = surf->polys; p; p = p->next)
        for (int i = 0; i < p->numverts; i++) {
            float point[3] = {p->verts[i][0], p->verts[i][1], p->verts[i][2]};
            point[2] += stage->smoke_rise * (COM_Rand() / 32767.0f);
            if (!(stage->smoke_rate * 32 * (COM_Rand() / 32767.0f) < 2)) continue;
            R_FxSurfaceFlame(point, static_cast<float>((COM_Rand() + 1) & 7));
            if (COM_Rand() / 32767.0f * 64 < 2) R_FxMistWarm(point);
        }
}

// --- the scripted surface ------------------------------------------------------------------------

bool R_DrawScriptedSurface(msurface *surf, texture *t, float alpha) {
    if (!surf || !t) return false;
    int stages[MAX_TEXTURE_SCRIPTS];
    int count = R_ScriptStages(t->script_index, stages);
    if (!count) return false;
    bool envmap = gl_available && EnvmapOn();
    double time = real_time;
    for (int i = 0; i < count; i++) {
        const texture_script &s = texture_scripts[stages[i]];
        if (gl_available) DrawStage(surf, t, stages[i], alpha, envmap, time);
        if (s.grass) R_PlaceScriptGrass(surf, s.grass_model, s.grass_density);
        if (s.grass2) R_PlaceScriptGrass(surf, s.grass2_model, s.grass2_density);
        if (s.water) R_DrawCaustics(surf);
        if (s.detail) R_DrawDetailPass(surf, s.detail_texture, Cvar_Truncate(s.detail_scale));
        if (s.smokefire) R_ScriptSmokeFire(surf, &s);
    }
    if (gl_available) {
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glColor4f(1, 1, 1, alpha);
    }
    return true;
}

int R_ScriptRunStages(int index) {
    // Under gl_envmap the stages write no depth, so what is drawn after them shows in front: order matters.
    if (EnvmapOn()) return -1;
    int stages[MAX_TEXTURE_SCRIPTS];
    int count = R_ScriptStages(index, stages);
    for (int i = 0; i < count; i++)
        if (texture_scripts[stages[i]].smokefire) return -1;
    return count;
}

void R_DrawScriptedRun(msurface *const *surfs, int count, texture *t) {
    int stages[MAX_TEXTURE_SCRIPTS];
    int n = count > 0 && t ? R_ScriptStages(t->script_index, stages) : 0;
    if (!n) return;
    bool envmap = gl_available && EnvmapOn();
    double time = real_time;
    for (int i = 0; i < n; i++) {
        const texture_script &s = texture_scripts[stages[i]];
        if (gl_available) DrawStageRun(surfs, count, t, stages[i], 1, envmap, time);
        for (int k = 0; k < count; k++) {
            if (s.grass) R_PlaceScriptGrass(surfs[k], s.grass_model, s.grass_density);
            if (s.grass2) R_PlaceScriptGrass(surfs[k], s.grass2_model, s.grass2_density);
            if (s.water) R_DrawCaustics(surfs[k]);
            if (s.detail) R_DrawDetailPass(surfs[k], s.detail_texture, Cvar_Truncate(s.detail_scale));
        }
    }
    if (gl_available) {
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glColor4f(1, 1, 1, 1);
    }
}

// --- the scripted 2D picture -----------------------------------------------------------------------

void R_DrawScriptedPic(int x, int y, const pic *p) {
    if (!p) return;
    float colour[4];
    Draw_GetColour(colour);
    int stages[MAX_TEXTURE_SCRIPTS];
    int count = R_ScriptStages(p->script_index, stages);
    if (!count || !gl_available) {
        Draw_ColouredPic(x, y, p, colour[0], colour[1], colour[2], colour[3]);
        return;
    }
    double time = real_time;
    float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
    float x1 = x0 + static_cast<float>(p->width), y1 = y0 + static_cast<float>(p->height);
    glEnable(GL_TEXTURE_2D);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    for (int i = 0; i < count; i++) {
        const texture_script &s = texture_scripts[stages[i]];
        if (s.blendfunc) glColor4f(1, 1, 1, s.alpha);
        else glColor4f(colour[0], colour[1], colour[2], colour[3]);
        int texture = s.anim && s.anim_count > 0 ? R_ScriptAnimTexture(stages[i]) : s.map_texture ? s.map_texture : p->texnum;
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        float s1 = R_ScriptPicCoord(&s, p->s1, time, s.scroll_s), s2 = R_ScriptPicCoord(&s, p->s2, time, s.scroll_s);
        float t1 = R_ScriptPicCoord(&s, p->t1, time, s.scroll_t), t2 = R_ScriptPicCoord(&s, p->t2, time, s.scroll_t);
        draw_counts.quads++;
        glBegin(GL_QUADS);
        glTexCoord2f(s1, t1);
        glVertex2f(x0, y0);
        glTexCoord2f(s2, t1);
        glVertex2f(x1, y0);
        glTexCoord2f(s2, t2);
        glVertex2f(x1, y1);
        glTexCoord2f(s1, t2);
        glVertex2f(x0, y1);
        glEnd();
    }
    // The 2D drawing's own state: white, modulating (its colour codes rely on it).
    glColor4f(1, 1, 1, 1);
}
