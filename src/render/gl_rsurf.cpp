// World and brush-model surfaces: the polygons built at map start, the visible
// leaf marking, the front-to-back node walk, the texture, lightmap and
// fullbright passes (with and without multitexture; opaque surfaces gathered
// into runs of one texture and lightmap block drawn from vertex arrays),
// brush entities with their own transforms, texture animation, and the
// reflect chain; sky and liquid surfaces are gathered into chains drawn by
// the sky and water code.
#include "render/render.h"

#include "client/client.h"
#include "core/console.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "core/zone.h"
#include "render/gl_local.h"
#include "render/screen.h"
#include "ui/view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

int r_removed_vertices;
// Each chain is linked through the surface's own texture_chain field, so a surface can sit in only
// one of them at a time. HandleWorldSurface pushes onto the heads during the world walk, and the
// chain drawing functions below empty them afterwards.
msurface *r_sky_chain, *r_liquid_chain, *r_reflect_chain;
bool r_reflect_seen;

// R_DrawWorld and R_DrawBrushModel each set this before testing any plane; a value left over from
// the other would pick the wrong side of planes and drop visible faces.
static float modelorg[3];          // the view origin in the frame of what is being drawn
// While set, HandleWorldSurface and R_DrawBrushModel draw only polygon outlines, so the same walk
// and the same facing tests serve both the normal and the wireframe pass.
static bool outline_pass;


// --- polygons built at map start ---------------------------------------------------------------

void R_BuildSurfacePolygon(model *mod, msurface *surf) {
    int count = surf->edge_ref_count;
    if (count < 3) return;
    glpoly *poly = surf->polys;
    // A model kept from an earlier level keeps its polygon; only the vertex data is rewritten.
    if (!poly) {
        // The size is worked out in 64 bits, so a huge edge count fails the space check instead of
        // wrapping to a small allocation. Room is taken for the full edge count, before any vertex
        // is dropped, which lets a later rebuild of the same surface fit in the same memory.
        int64_t size = static_cast<int64_t>(sizeof(glpoly)) + static_cast<int64_t>(count) * VERTEXSIZE * sizeof(float);
        if (size + 64 > Hunk_FreeSpace()) Host_Error("R_BuildSurfacePolygon: out of memory for the polygons of %s", mod->name);
        poly = static_cast<glpoly *>(Hunk_AllocName(static_cast<int>(size), "polys"));
        // The vertex array lies directly behind the header in the same allocation.
        poly->verts = reinterpret_cast<float (*)[VERTEXSIZE]>(poly + 1);
        poly->next = nullptr;
        surf->polys = poly;
    }
    poly->chain = nullptr;
    poly->flags = surf->flags;
    const mtexinfo *tex = surf->texinfo;
    float tw = tex->tex && tex->tex->width > 0 ? static_cast<float>(tex->tex->width) : 1.0f;
    float th = tex->tex && tex->tex->height > 0 ? static_cast<float>(tex->tex->height) : 1.0f;
    // Block sizes are in texture units, 16 to each lightmap sample. A surface without a valid
    // block gets the default size, which only gives the division a usable divisor: DrawSurface
    // treats such a surface as unlit.
    float bw = static_cast<float>(BLOCK_WIDTH) * 16, bh = static_cast<float>(BLOCK_HEIGHT) * 16;
    if (surf->lightmap_block >= 0 && surf->lightmap_block < MAX_LIGHTMAP_BLOCKS) {
        bw = lightmap_blocks[surf->lightmap_block].width * 16.0f;
        bh = lightmap_blocks[surf->lightmap_block].height * 16.0f;
    }
    for (int i = 0; i < count; i++) {
        // The sign of an edge reference gives its direction: 5 takes the first vertex of edge 5,
        // -5 takes the second vertex of the same edge. Widening before the negation keeps the
        // lowest int value from overflowing.
        int e = mod->edge_ref_list[surf->first_edge_ref + i];
        const float *v = e >= 0 ? mod->vertex_list[mod->edge_list[e].v[0]].position
                                : mod->vertex_list[mod->edge_list[-static_cast<int64_t>(e)].v[1]].position;
        float *out = poly->verts[i];
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[2];
        float s = Dot(v, tex->vecs[0]) + tex->vecs[0][3];
        float t = Dot(v, tex->vecs[1]) + tex->vecs[1][3];
        out[3] = s / tw;
        out[4] = t / th;
        // The offset from the surface's texture minimum is moved to its place in the block, and
        // the 8 is half a sample, so that coordinates land on sample centres. With s 40, tex_mins
        // 32, light_s 4 and a block 128 wide this gives (40 - 32 + 64 + 8) / 2048, about 0.039.
        out[5] = (s - surf->tex_mins[0] + surf->light_s * 16 + 8) / bw;
        out[6] = (t - surf->tex_mins[1] + surf->light_t * 16 + 8) / bh;
    }
    // Drops vertices that lie on the straight line between their neighbours. Surfaces flagged
    // SURF_INLIQUID keep all their vertices, and the loop stops at three so that a polygon always
    // remains.
    if (!gl_keeptjunctions.value && !(surf->flags & SURF_INLIQUID)) {
        for (int i = 0; i < count && count > 3; i++) {
            const float *prev = poly->verts[(i + count - 1) % count];
            const float *self = poly->verts[i];
            const float *next = poly->verts[(i + 1) % count];
            float v1[3], v2[3];
            for (int k = 0; k < 3; k++) {
                v1[k] = self[k] - prev[k];
                v2[k] = next[k] - prev[k];
            }
            float l1 = std::sqrt(Dot(v1, v1)), l2 = std::sqrt(Dot(v2, v2));
            // A vertex that coincides with its predecessor has no direction to compare, so it is
            // kept.
            if (l1 <= 0 || l2 <= 0) continue;
            bool collinear = true;
            for (int k = 0; k < 3; k++)
                if (std::fabs(v1[k] / l1 - v2[k] / l2) > 0.001f) collinear = false;
            if (!collinear) continue;
            for (int j = i + 1; j < count; j++) memcpy(poly->verts[j - 1], poly->verts[j], sizeof poly->verts[0]);
            count--;
            r_removed_vertices++;
            i--;   // the next vertex now sits here: test it against the same predecessor
        }
    }
    poly->numverts = count;
}

// --- texture animation -------------------------------------------------------------------------

texture *R_TextureAnimation(texture *base) {
    if (!base) return base;
    if (r_currententity && r_currententity->frame && base->anim_alternate) base = base->anim_alternate;
    if (!base->anim_span) return base;
    double tenths = std::floor(cl.time * 10);
    if (!std::isfinite(tenths)) tenths = 0;
    // The remainder is taken while still in floating point, so a very large time can't overflow
    // the integer. At time 1.27 with a span of 10, tenths is 12 and r is 2, which selects the
    // member with anim_from <= 2 < anim_to.
    long long r = static_cast<long long>(std::fmod(tenths, static_cast<double>(base->anim_span)));
    // fmod keeps the sign of its first operand, so a negative time is shifted back into the range
    // 0 to span - 1, the only values the members can cover.
    if (r < 0) r += base->anim_span;
    int steps = 0;
    while (base->anim_from > r || base->anim_to <= r) {
        base = base->anim_following;
        // A map's texture chain is outside data: a broken one ends the level, not the program.
        if (!base) Host_Error("R_TextureAnimation: broken cycle");
        if (++steps > 100) Host_Error("R_TextureAnimation: infinite cycle");
    }
    return base;
}

// --- visible leafs ---------------------------------------------------------------------------

void R_MarkLeaves() {
    model *world = cl.worldmodel;
    if (r_in_reflect_pass) return;
    if (r_oldviewleaf == r_viewleaf && !r_novis.value) return;
    r_vis_frame++;
    r_oldviewleaf = r_viewleaf;
    const uint8_t *row;
    static uint8_t all[4096];
    int leafs = world->leaf_count;
    // The loop reads leaf_list[i + 1], so the count must stay one below the array size.
    if (leafs > world->leaf_array_count - 1) leafs = world->leaf_array_count - 1;
    if (r_novis.value || !r_viewleaf) {
        if (!all[0]) memset(all, 0xff, sizeof all);
        row = all;
        // The static row has 4096 bytes, one bit per leaf, so it can cover 32768 leafs at most.
        if (leafs > static_cast<int>(sizeof all) * 8) leafs = sizeof all * 8;
    } else {
        row = Mod_LeafVisRow(r_viewleaf, world);
    }
    for (int i = 0; i < leafs; i++) {
        // Bit i stands for leaf i + 1, since leaf 0 has no bit in the row. For example, i = 10
        // reads bit 2 of byte 1 and marks leaf 11.
        if (!(row[i >> 3] & (1 << (i & 7)))) continue;
        mnodebase *node = &world->leaf_list[i + 1];
        // Climbing stops at the first node already stamped in this frame, because whatever stamped
        // it also went on to stamp all its ancestors.
        while (node && node->visit_frame != r_vis_frame) {
            node->visit_frame = r_vis_frame;
            node = node->parent;
        }
    }
}

// --- drawing one surface -----------------------------------------------------------------------

static void EmitOutline(const glpoly *p) {
    glDisable(GL_TEXTURE_2D);
    R_Begin(GL_LINE_LOOP);
    for (int i = 0; i < p->numverts; i++) glVertex3fv(p->verts[i]);
    R_End();
    glEnable(GL_TEXTURE_2D);
}

static void DrawOutline(const msurface *surf) {
    for (const glpoly *p = surf->polys; p; p = p->next) EmitOutline(p);
}

static void EmitTextured(const glpoly *p) {
    R_Begin(GL_POLYGON);
    for (int i = 0; i < p->numverts; i++) {
        glTexCoord2f(p->verts[i][3], p->verts[i][4]);
        glVertex3fv(p->verts[i]);
    }
    R_End();
}

static void EmitLightmapped(const glpoly *p) {
    R_Begin(GL_POLYGON);
    for (int i = 0; i < p->numverts; i++) {
        glTexCoord2f(p->verts[i][5], p->verts[i][6]);
        glVertex3fv(p->verts[i]);
    }
    R_End();
}

static void EmitMultitextured(const glpoly *p) {
    R_Begin(GL_POLYGON);
    for (int i = 0; i < p->numverts; i++) {
        qglMTexCoord2f(gl_texture0, p->verts[i][3], p->verts[i][4]);
        qglMTexCoord2f(gl_texture1, p->verts[i][5], p->verts[i][6]);
        glVertex3fv(p->verts[i]);
    }
    R_End();
}

// Sky and liquid pieces of brush entities, drawn plainly: raw s and t scaled
// to the texture's texels (the world's go to the sky and liquid chains).
static void EmitWarped(const glpoly *p, float width, float height) {
    R_Begin(GL_POLYGON);
    for (int i = 0; i < p->numverts; i++) {
        glTexCoord2f(p->verts[i][3] / width, p->verts[i][4] / height);
        glVertex3fv(p->verts[i]);
    }
    R_End();
}

// Draws one sky surface at once, either with the texture's own image or as two palette layers.
// Multitexture and blending are switched off first because the surface may follow any other kind
// of drawing.
static void DrawPlainSky(const msurface *surf) {
    const texture *t = surf->texinfo->tex;
    GL_DisableMultitexture();
    glDisable(GL_BLEND);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    if (t && t->texture_handle) {
        GL_Bind(t->texture_handle);
        for (const glpoly *p = surf->polys; p; p = p->next)
            EmitWarped(p, t->width > 0 ? t->width : 1.0f, t->height > 0 ? t->height : 1.0f);
        return;
    }
    // The two layers of a palette sky: the solid one, the alpha one over it.
    if (sky_solid_texture) {
        GL_Bind(sky_solid_texture);
        for (const glpoly *p = surf->polys; p; p = p->next) EmitWarped(p, 128, 128);
    }
    if (sky_alpha_texture) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        GL_Bind(sky_alpha_texture);
        for (const glpoly *p = surf->polys; p; p = p->next) EmitWarped(p, 128, 128);
        glDisable(GL_BLEND);
    }
}

// Expects alpha already limited to 0 to 1 and leaves the colour white with blending off. The
// environment mode matters here: the alpha in glColor4f only reaches the result under GL_MODULATE,
// while GL_REPLACE ignores it.
static void DrawPlainLiquid(const msurface *surf, float alpha) {
    const texture *t = R_TextureAnimation(surf->texinfo->tex);
    if (!t) return;
    GL_DisableMultitexture();
    GL_Bind(t->texture_handle);
    float w = t->width > 0 ? t->width : 1.0f, h = t->height > 0 ? t->height : 1.0f;
    if (alpha < 1) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glColor4f(1, 1, 1, alpha);
    } else {
        glDisable(GL_BLEND);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    }
    for (const glpoly *p = surf->polys; p; p = p->next) EmitWarped(p, w, h);
    if (alpha < 1) {
        glColor4f(1, 1, 1, 1);
        glDisable(GL_BLEND);
    }
}

static void ExtraPasses(msurface *surf, bool fullbright) {
    if (gl_caustics.value && (surf->flags & SURF_INLIQUID)) R_DrawCaustics(surf);
    // Drawn with the rest of the walk's, except under a fullbright mask, whose glow goes over them.
    if (gl_geocaustics.value) {
        if (fullbright) R_DrawGeoCaustics(surf);
        else R_QueueGeoCaustics(surf);
    }
    if (surf->flags & SURF_GRASS) R_PlaceGrass(surf);
    if (gl_detail.value) R_DrawDetail(surf);
}

// --- batched surfaces ----------------------------------------------------------------------------

// Opaque surfaces of the walk (or of one brush entity) waiting to be drawn,
// gathered so that each texture and lightmap block is one draw call. Opaque
// and depth-tested, they give the same picture in any order; anything else
// (translucent, a script with flames, sky or liquid) first draws what waits, so the order
// it blends in stays that of the walk.
struct queued_surface {
    texture *tex;
    int block;                 // lightmap block, -1 when drawn at full light
    msurface *surf;
    bool refresh_after;        // its lightmap is rebuilt once it is drawn (the world's)
    int rank;                  // where its run first came in the walk
    bool scripted;             // drawn through its texture's script
};
static std::vector<queued_surface> surface_queue;
// The world walk rebuilds a surface's lightmap after drawing it, so the new
// light shows from the block's next use (the next frame, or the reflect pass);
// brush entities rebuild theirs before.
static bool refresh_after_drawing;

static void AddGroupPolygons(const queued_surface *first, const queued_surface *end) {
    RB_Clear();
    for (const queued_surface *q = first; q != end; q++)
        for (const glpoly *p = q->surf->polys; p; p = p->next) RB_AddPolygon(p);
}

// One run of surfaces sharing texture and lightmap block, pass by pass as
// DrawSurface draws one surface.
static void DrawGroup(const queued_surface *first, const queued_surface *end, bool one_pass) {
    texture *t = first->tex;
    if (first->scripted) {
        static std::vector<msurface *> run;
        run.clear();
        for (const queued_surface *q = first; q != end; q++) run.push_back(q->surf);
        R_DrawScriptedRun(run.data(), static_cast<int>(run.size()), t);
        return;
    }
    bool lit = first->block >= 0;
    bool fullbright = t->fullbright_handle > 0 && gl_fbr.value;
    AddGroupPolygons(first, end);
    GL_Bind(t->texture_handle);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    if (one_pass) {
        if (lit) {
            GL_EnableMultitexture();
            glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            R_BindLightmapBlock(first->block);
            RB_Draw(RB_TEXTURE, true);
            GL_DisableMultitexture();
        } else {
            RB_Draw(RB_TEXTURE, false);
        }
        for (const queued_surface *q = first; q != end; q++) ExtraPasses(q->surf, fullbright);
        if (fullbright) {
            AddGroupPolygons(first, end);   // the extra passes drew from the same arrays
            GL_Bind(t->fullbright_handle);
            glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            RB_Draw(RB_TEXTURE, false);
            glDisable(GL_BLEND);
        }
        return;
    }
    // Two passes: the texture, then the lightmap multiplied over it.
    RB_Draw(RB_TEXTURE, false);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ZERO, GL_SRC_COLOR);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (lit) {
        R_BindLightmapBlock(first->block);
        RB_Draw(RB_LIGHTMAP, false);
    }
    for (const queued_surface *q = first; q != end; q++) ExtraPasses(q->surf, fullbright);
    if (fullbright) {
        AddGroupPolygons(first, end);
        GL_Bind(t->fullbright_handle);
        glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
        RB_Draw(RB_TEXTURE, false);
    }
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
}

static void FlushSurfaceQueue() {
    if (surface_queue.empty()) return;
    // Runs in the order the walk first reached them: the walk goes front to
    // back, so nearer runs mostly go first and hide what is behind them
    // before it is shaded.
    static std::map<std::pair<const texture *, int>, int> first_seen;
    first_seen.clear();
    for (queued_surface &w : surface_queue)
        w.rank = first_seen.emplace(std::make_pair(w.tex, w.block), static_cast<int>(first_seen.size())).first->second;
    std::stable_sort(surface_queue.begin(), surface_queue.end(),
                     [](const queued_surface &a, const queued_surface &b) { return a.rank < b.rank; });
    // One pass needs the second unit's coordinates from an array too.
    bool one_pass = gl_mtexable && qglClientActiveTexture;
    glDisable(GL_BLEND);
    if (one_pass && gl_dither.value) glEnable(GL_DITHER);
    GL_DisableMultitexture();
    const queued_surface *q = surface_queue.data(), *end = q + surface_queue.size();
    while (q != end) {
        const queued_surface *run = q;
        while (run != end && run->tex == q->tex && run->block == q->block) run++;
        DrawGroup(q, run, one_pass);
        q = run;
    }
    for (const queued_surface &w : surface_queue)
        if (w.refresh_after) R_RefreshSurfaceLightmap(w.surf);
    surface_queue.clear();
}

// True when the surface waits in the queue instead of being drawn now.
static bool QueueSurface(msurface *surf, texture *t, float alpha) {
    if (!R_Batching() || gl_showpolys.value || alpha != 1 || t->has_alpha) return false;
    // A script's stages go in runs too, when the arrays can give both units their coordinates.
    bool scripted = false;
    if (gl_mtexable && t->script_index) {
        int stages = R_ScriptRunStages(t->script_index);
        if (stages < 0 || (stages > 0 && !qglClientActiveTexture)) return false;
        scripted = stages > 0;
    }
    bool lit = surf->lightmap_block >= 0 && surf->lightmap_block < MAX_LIGHTMAP_BLOCKS;
    surface_queue.push_back({t, lit ? surf->lightmap_block : -1, surf, refresh_after_drawing, 0, scripted});
    return true;
}

// The world surface drawing: one surface with its texture, lightmap and
// fullbright mask. True when it went to the queue instead.
static bool DrawSurface(msurface *surf, float alpha) {
    const glpoly *p = surf->polys;
    if (!p) return false;
    texture *t = nullptr;
    if (!(surf->flags & (SURF_SKY | SURF_LIQUID))) {
        t = R_TextureAnimation(surf->texinfo->tex);
        if (!t) return false;
        if (QueueSurface(surf, t, alpha)) return true;
    }
    FlushSurfaceQueue();
    if (surf->flags & SURF_SKY) {
        DrawPlainSky(surf);
        return false;
    }
    if (surf->flags & SURF_LIQUID) {
        DrawPlainLiquid(surf, alpha);
        return false;
    }
    bool translucent = alpha != 1 || t->has_alpha;
    bool lit = surf->lightmap_block >= 0 && surf->lightmap_block < MAX_LIGHTMAP_BLOCKS;   // else drawn at full light
    bool fullbright = !translucent && t->fullbright_handle > 0 && gl_fbr.value;
    if (translucent) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(1, 1, 1, alpha);
    } else {
        glDisable(GL_BLEND);
    }

    if (gl_mtexable && t->script_index && R_DrawScriptedSurface(surf, t, alpha)) {
        // The script's stages took the place of every pass below.
    } else if (gl_mtexable) {
        if (gl_dither.value) glEnable(GL_DITHER);
        bool alpha_test = translucent && mod_version30;
        if (alpha_test) glEnable(GL_ALPHA_TEST);
        GL_DisableMultitexture();
        GL_Bind(t->texture_handle);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, translucent ? GL_MODULATE : GL_REPLACE);
        if (lit) {
            GL_EnableMultitexture();
            glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            R_BindLightmapBlock(surf->lightmap_block);
            EmitMultitextured(p);
            GL_DisableMultitexture();
        } else {
            EmitTextured(p);
        }
        if (alpha_test) glDisable(GL_ALPHA_TEST);
        if (!translucent) ExtraPasses(surf, fullbright);
        if (fullbright) {
            GL_Bind(t->fullbright_handle);
            glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            EmitTextured(p);
            glDisable(GL_BLEND);
        }
    } else {
        GL_Bind(t->texture_handle);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, translucent ? GL_MODULATE : GL_REPLACE);
        EmitTextured(p);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ZERO, GL_SRC_COLOR);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        if (lit) {
            R_BindLightmapBlock(surf->lightmap_block);
            EmitLightmapped(p);
        }
        if (!translucent) ExtraPasses(surf, fullbright);
        if (fullbright) {
            GL_Bind(t->fullbright_handle);
            glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
            EmitTextured(p);
        }
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        if (!translucent) glDisable(GL_BLEND);
    }
    if (translucent) {
        glColor4f(1, 1, 1, 1);
        glDisable(GL_BLEND);
    }
    return false;
}

// --- the world walk ---------------------------------------------------------------------------

static uint32_t world_walks;   // counts the world walks, to stamp each surface once a walk

static void HandleWorldSurface(msurface *surf) {
    if (outline_pass || gl_wireonly.value) {
        DrawOutline(surf);
        return;
    }
    // A damaged map can reach one face from two nodes. It is drawn and chained
    // once a walk: linking it into a chain twice would close the chain on itself.
    if (surf->walk_stamp == world_walks) return;
    surf->walk_stamp = world_walks;
    if (surf->flags & SURF_SKY) {
        surf->texture_chain = r_sky_chain;
        r_sky_chain = surf;
    } else if (surf->flags & SURF_LIQUID) {
        surf->texture_chain = r_liquid_chain;
        r_liquid_chain = surf;
    } else if ((surf->flags & SURF_REFLECT) && r_mirroralpha.value < 1 && !r_in_reflect_pass) {
        r_reflect_seen = true;
        surf->texture_chain = r_reflect_chain;
        r_reflect_chain = surf;
        return;
    } else if (DrawSurface(surf, 1)) {
        return;   // queued: its lightmap is rebuilt once the queue is drawn
    }
    if (gl_showpolys.value) DrawOutline(surf);
    R_RefreshSurfaceLightmap(surf);
}

// Visits the near child, then the faces on this node's plane, then the far child. Leafs only stamp
// their surfaces with r_scene_frame; the drawing happens at the nodes, so a surface shared by
// several leafs is drawn once per walk.
static void RecursiveWorldNode(model *world, mnodebase *base) {
    while (base) {
        if (base->contents == CONTENTS_SOLID || base->visit_frame != r_vis_frame) return;
        if (R_CullBox(base->minmaxs, base->minmaxs + 3)) return;
        if (base->contents < 0) {
            mleaf *leaf = static_cast<mleaf *>(base);
            for (int i = 0; i < leaf->marksurface_count; i++) leaf->first_marksurface[i]->visit_frame = r_scene_frame;
            if (leaf->efrags) R_StoreEfrags(&leaf->efrags);
            return;
        }
        mnode *node = static_cast<mnode *>(base);
        const mplane *plane = node->plane;
        // Plane types 0 to 2 are axis-aligned and need only one coordinate. With type 2, dist 64
        // and a view height of 100, d is 36 and child 0 is the near side.
        float d = plane->type < 3 ? modelorg[plane->type] - plane->dist : Dot(modelorg, plane->normal) - plane->dist;
        int side = d >= 0 ? 0 : 1;
        // The near side has to come before the faces below, since its leafs give them the stamp
        // that the loop tests.
        RecursiveWorldNode(world, node->children[side]);
        int first = node->first_face, count = node->face_count;
        if (first + count <= world->surface_count) {
            bool behind = d < 0;
            for (int i = 0; i < count; i++) {
                msurface *surf = &world->surface_list[first + i];
                if (surf->visit_frame != r_scene_frame) continue;
                // A face shows only from the side it faces: SURF_BACKSIDE faces need the view
                // behind the plane, the others in front. SURF_INLIQUID faces are drawn from both
                // sides.
                if (!(surf->flags & SURF_INLIQUID) && behind != ((surf->flags & SURF_BACKSIDE) != 0)) continue;
                HandleWorldSurface(surf);
            }
        }
        base = node->children[!side];   // the far side, without another frame of recursion
    }
}

void R_DrawWorld() {
    model *world = cl.worldmodel;
    r_currententity = &r_worldentity;
    r_worldentity.frame = 0;
    for (int k = 0; k < 3; k++) modelorg[k] = r_origin[k];
    for (int i = 0; i < lightmap_blocks_used && i < MAX_LIGHTMAP_BLOCKS; i++) lightmap_blocks[i].chain = nullptr;
    R_SetLightModel(world);
    glColor4f(1, 1, 1, 1);
    mnodebase *root = &world->node_list[world->hull_list[0].root];
    outline_pass = false;
    if (++world_walks == 0) world_walks = 1;   // 0 is the stamp of a surface never walked
    R_BeginGeoCaustics();
    refresh_after_drawing = true;
    RecursiveWorldNode(world, root);
    FlushSurfaceQueue();
    refresh_after_drawing = false;
    R_FlushGeoCaustics();
    if (gl_wireframe.value) {
        glDisable(GL_DEPTH_TEST);
        outline_pass = true;
        RecursiveWorldNode(world, root);
        outline_pass = false;
        glEnable(GL_DEPTH_TEST);
    }
    GL_DisableMultitexture();
    glDisable(GL_BLEND);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}

// --- brush entities ---------------------------------------------------------------------------

void R_DrawBrushModel(entity *e) {
    model *mod = e->model;
    if (!mod || mod->type != mod_brush || !mod->surface_list) return;
    r_currententity = e;
    bool rotated = e->angles[0] || e->angles[1] || e->angles[2];
    float mins[3], maxs[3];
    for (int k = 0; k < 3; k++) {
        if (rotated) {
            mins[k] = e->origin[k] - mod->radius;
            maxs[k] = e->origin[k] + mod->radius;
        } else {
            mins[k] = e->origin[k] + mod->mins[k];
            maxs[k] = e->origin[k] + mod->maxs[k];
        }
    }
    if (R_CullBox(mins, maxs)) return;
    if (mod->first_face < 0 || mod->face_count < 0 ||
        static_cast<int64_t>(mod->first_face) + mod->face_count > mod->surface_count)
        return;

    for (int i = 0; i < lightmap_blocks_used && i < MAX_LIGHTMAP_BLOCKS; i++) lightmap_blocks[i].chain = nullptr;
    for (int k = 0; k < 3; k++) modelorg[k] = r_origin[k] - e->origin[k];
    if (rotated) {
        float temp[3] = {modelorg[0], modelorg[1], modelorg[2]}, forward[3], right[3], up[3];
        AngleVectors(e->angles, forward, right, up);
        modelorg[0] = Dot(temp, forward);
        modelorg[1] = -Dot(temp, right);
        modelorg[2] = Dot(temp, up);
    }
    R_SetLightModel(mod, e);
    if (mod->first_face) R_MarkSubmodelLights(mod);

    glPushMatrix();
    glTranslatef(e->origin[0], e->origin[1], e->origin[2]);
    glRotatef(e->angles[1], 0, 0, 1);
    glRotatef(e->angles[0], 0, 1, 0);
    glRotatef(e->angles[2], 1, 0, 0);

    float alpha = e->alpha > 0 && e->alpha <= 1 ? e->alpha : 1;
    R_BeginGeoCaustics();
    for (int i = 0; i < mod->face_count; i++) {
        msurface *surf = &mod->surface_list[mod->first_face + i];
        const mplane *plane = surf->plane;
        float d = Dot(modelorg, plane->normal) - plane->dist;
        bool back = (surf->flags & SURF_BACKSIDE) != 0;
        if (!((back && d < -0.01f) || (!back && d > 0.01f))) continue;
        if (outline_pass || gl_wireonly.value) {
            DrawOutline(surf);
            continue;
        }
        R_RefreshSurfaceLightmap(surf);
        DrawSurface(surf, alpha);
        if (gl_showpolys.value) DrawOutline(surf);
    }
    FlushSurfaceQueue();
    R_FlushGeoCaustics();
    GL_DisableMultitexture();
    glDisable(GL_BLEND);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glPopMatrix();
    R_SetLightModel(cl.worldmodel);
}

// Wraps the normal drawing instead of repeating it, so the flag and the depth test are restored
// even when R_DrawBrushModel returns early for a culled or invalid model.
void R_DrawBrushModelOutlines(entity *e) {
    outline_pass = true;
    glDisable(GL_DEPTH_TEST);
    R_DrawBrushModel(e);
    glEnable(GL_DEPTH_TEST);
    outline_pass = false;
}

// --- reflective surfaces ------------------------------------------------------------------------

void R_SetupReflection(const mplane *plane);
void R_EndReflection();

// Handles the mirrors collected by the world walk one by one, since each has its own plane: set up
// the reflection, blend the mirror's texture over it, end the reflection. The chain and flag are
// cleared at the end for the next walk.
void R_DrawReflections() {
    if (!r_reflect_seen) return;
    for (msurface *s = r_reflect_chain; s; s = s->texture_chain) {
        R_SetupReflection(s->plane);
        // The mirror itself over the reflected picture, in the near half of the depth range.
        texture *t = R_TextureAnimation(s->texinfo->tex);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        // The mirror's texture is blended at two thirds of the setting, so 0.6 gives an alpha of
        // 0.4. This relies on GL_MODULATE being set above.
        glColor4f(1, 1, 1, r_mirroralpha.value * 2.0f / 3.0f);
        if (t) GL_Bind(t->texture_handle);
        for (const glpoly *p = s->polys; p; p = p->next) EmitTextured(p);
        glColor4f(1, 1, 1, 1);
        glDisable(GL_BLEND);
        R_EndReflection();
    }
    r_reflect_chain = nullptr;
    r_reflect_seen = false;
}
