// Frame rendering: the renderer's start-up and variables, the view and frustum
// of each frame, the GL set-up, the visible-entity preparation and back-to-
// front sort, coronas, the sun flare, the reflect pass, the view model, the
// full-screen blend and fog, and the level set-up at a new map.
#include "render/render.h"

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "models/texman.h"
#include "render/gl_local.h"
#include "render/r_part.h"
#include "render/screen.h"
#include "render/vid.h"
#include "server/world.h"
#include "ui/view.h"

#include <cmath>
#include <cstring>

// Draws each frame of the 3D view and prepares the renderer for a run or a new level. R_RenderView
// checks the world, clears the buffers and calls R_DrawScene, which turns v_view into the eye,
// axes, frustum and GL matrices before drawing. Reflections follow, and R_SetupReflection runs
// R_DrawScene again from a mirrored eye; the view model and the colour blend come last. The passes
// share these globals, so a nested scene must put back the view, the entity count and the depth
// range. R_Init has to come before all this, and R_NewMapSetup before a new level is drawn.
float r_origin[3], vpn[3], vright[3], vup[3];
// The normals point into the view, so a point is outside as soon as it lies behind one of the four
// planes.
mplane r_frustum[4];
// Goes up once for each scene, not each frame, so a frame with a reflect pass raises it more than
// once.
int r_scene_frame;
int r_vis_frame;
// These point into the current world's leaves, so R_NewMapSetup and R_ResetState null them before
// leaves of another level could be compared with them.
mleaf *r_viewleaf, *r_oldviewleaf;
entity r_worldentity;
entity *r_currententity;
bool r_in_reflect_pass;
render_stats r_stats;
// Slot 0 stays unused: both the search for a free slot and the drawing loop stop at or start from
// 1.
corona r_coronas[MAX_CORONAS];

// --- variables ------------------------------------------------------------------------------

cvar r_norefresh = CVAR_INIT(r_norefresh, "0", 0, 0);
cvar r_drawviewmodel = CVAR_INIT(r_drawviewmodel, "1", 0, 0);
cvar r_shadows = CVAR_INIT(r_shadows, "1", 1, 0);
cvar r_wateralpha = CVAR_INIT(r_wateralpha, "1", 1, 0);
cvar r_dynamic = CVAR_INIT(r_dynamic, "1", 0, 0);
// R_RenderView forces this into 0 to 1. Any value below 1 also confines the main view to the near
// half of the depth range, leaving the far half to the reflect pass.
cvar r_mirroralpha = CVAR_INIT(r_mirroralpha, "1", 1, 0);
cvar r_novis = CVAR_INIT(r_novis, "0", 0, 0);
// Costs speed itself, as R_DrawScene then waits for the driver with glFinish before and after the
// scene.
cvar r_speeds = CVAR_INIT(r_speeds, "0", 0, 0);
cvar gl_finish = CVAR_INIT(gl_finish, "0", 1, 0);
cvar gl_clear = CVAR_INIT(gl_clear, "1", 1, 0);
cvar gl_nocolors = CVAR_INIT(gl_nocolors, "0", 0, 0);
cvar gl_keeptjunctions = CVAR_INIT(gl_keeptjunctions, "1", 0, 0);
cvar gl_fogenable = CVAR_INIT(gl_fogenable, "0", 1, 0);
cvar gl_fogstart = CVAR_INIT(gl_fogstart, "50.0", 1, 0);
cvar gl_fogend = CVAR_INIT(gl_fogend, "800.0", 1, 0);
cvar gl_fogred = CVAR_INIT(gl_fogred, "0.6", 1, 0);
cvar gl_fogblue = CVAR_INIT(gl_fogblue, "0.4", 1, 0);
cvar gl_foggreen = CVAR_INIT(gl_foggreen, "0.5", 1, 0);
cvar gl_showpolys = CVAR_INIT(gl_showpolys, "0", 0, 0);
cvar gl_wireframe = CVAR_INIT(gl_wireframe, "0", 0, 0);
cvar gl_wireonly = CVAR_INIT(gl_wireonly, "0", 0, 0);
cvar gl_particles = CVAR_INIT(gl_particles, "1", 1, 0);
cvar r_dosky = CVAR_INIT(r_dosky, "1", 0, 0);
cvar gl_cull = CVAR_INIT(gl_cull, "0", 1, 0);
cvar gl_sun_x = CVAR_INIT(gl_sun_x, "140", 1, 0);
cvar gl_sun_y = CVAR_INIT(gl_sun_y, "200", 1, 0);
cvar gl_sun_z = CVAR_INIT(gl_sun_z, "4000", 1, 0);
// 0 turns the flare off, any other value draws it, and exactly 2 also lets DrawSun shift
// dbrightness while the sun is in sight.
cvar gl_sun = CVAR_INIT(gl_sun, "2", 1, 0);
cvar r_ambient = CVAR_INIT(r_ambient, "2", 1, 0);
cvar r_ambient2 = CVAR_INIT(r_ambient2, "3", 1, 0);
cvar gl_fbr = CVAR_INIT(gl_fbr, "1", 1, 0);
cvar gl_dither = CVAR_INIT(gl_dither, "1", 1, 0);
cvar gl_caustics = CVAR_INIT(gl_caustics, "1", 1, 0);
cvar gl_geocaustics = CVAR_INIT(gl_geocaustics, "1", 1, 0);
cvar gl_detail = CVAR_INIT(gl_detail, "0", 1, 0);
cvar zone_enable = CVAR_INIT(zone_enable, "0", 1, 0);
cvar slowmo = CVAR_INIT(slowmo, "1.0", 0, 0);
cvar gl_glows = CVAR_INIT(gl_glows, "1", 1, 0);
// Surfaces, caustics and the like gathered into vertex arrays and drawn in few
// calls; 0 draws every polygon on its own (the pictures are the same).
cvar gl_batch = CVAR_INIT(gl_batch, "1", 0, 0);

// Registered here for the parts that read them by name; nothing in this file reads them.
static cvar other_vars[] = {
    CVAR_INIT(gl_doubleeys, "1", 0, 0),
    CVAR_INIT(centerfade, "0", 1, 0),          CVAR_INIT(sbar_alpha, "0", 1, 0),
    CVAR_INIT(sbar_weaponsalpha, "0.5", 1, 0),
    CVAR_INIT(r_bobbing, "1", 1, 0),           CVAR_INIT(gl_envmap, "0", 1, 0),
    CVAR_INIT(skybox_spin, "0", 1, 0),         CVAR_INIT(mapshots, "0", 1, 0),
    CVAR_INIT(print_center_to_console, "0", 1, 0), CVAR_INIT(gl_particle_fire, "1", 1, 0),
    CVAR_INIT(gl_particledumb, "0", 1, 0),
    CVAR_INIT(watermap, "0", 0, 0),            CVAR_INIT(fpscroak, "0", 0, 0),
    CVAR_INIT(gl_emulatesoftwaremode, "0", 0, 0),
    CVAR_INIT(gl_smallparticles, "1", 0, 0),   CVAR_INIT(gl_themefolder, "textures", 0, 0),
    CVAR_INIT(gl_decalfolder, "mapmodel", 0, 0), CVAR_INIT(gl_fontalt, "0", 0, 0),
};

// Offset from the eye, not a place in the map: DrawSun adds it to r_origin, so the sun keeps its
// direction however far the player walks.
static float sun_offset[3];
// The main or mirrored view's modelview matrix, read back from GL at the end of each SetupGL.
float r_world_matrix[16];
// Borrowed from the caller of R_SetupReflection and held until R_EndReflection. SetupGL heeds it
// only while r_in_reflect_pass is set as well.
static const mplane *mirror_plane;
int r_player_textures;

// The visible entities' leaf contents and drawn marks for this frame, by list position.
static int ent_contents[MAX_VISEDICTS];
// Runs parallel to cl_visedicts, as does ent_contents. Both hold good only until the list changes,
// so R_PrepareEntities refills them for each scene.
static bool ent_drawn[MAX_VISEDICTS];


// --- texture binding and batches ----------------------------------------------------------------

static int bound_texture[2] = {-1, -1};
static int current_unit;
static bool unit1_enabled;

// Forgets the cached state without touching GL. Unit 0 is merely assumed here, so the caller has
// to make it the active one, as R_RenderView does right after.
void GL_InvalidateBinds() {
    bound_texture[0] = bound_texture[1] = -1;
    current_unit = 0;
    unit1_enabled = false;
}

// Skips a bind that would change nothing on the current unit. A texture bound behind this
// function's back leaves the cache stale, and a later GL_Bind may then be skipped wrongly unless
// GL_InvalidateBinds is called.
void GL_Bind(int texnum) {
    if (bound_texture[current_unit] == texnum) return;
    bound_texture[current_unit] = texnum;
    // Counts real changes only, and counts them even without a GL context.
    r_stats.texture_binds++;
    if (gl_available) glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texnum));
}

void GL_SelectTexture(int unit) {
    // Without multitexture the unit stays 0, so GL_Bind keeps using the first cache entry.
    if (!gl_mtexable || unit == current_unit) return;
    qglSelectTexture(unit ? gl_texture1 : gl_texture0);
    current_unit = unit;
}

// Leaves unit 1 selected, so binds that follow go to the second texture until
// GL_DisableMultitexture is called.
void GL_EnableMultitexture() {
    if (!gl_mtexable) return;
    GL_SelectTexture(1);
    if (!unit1_enabled) glEnable(GL_TEXTURE_2D);
    unit1_enabled = true;
}

void GL_DisableMultitexture() {
    if (!gl_mtexable) return;
    if (unit1_enabled) {
        // glDisable acts on the active unit, so unit 1 must be selected first; otherwise texturing
        // would go off on unit 0.
        GL_SelectTexture(1);
        glDisable(GL_TEXTURE_2D);
        unit1_enabled = false;
    }
    // Unit 0 is selected even if unit 1 was already off, so callers can rely on it afterwards.
    GL_SelectTexture(0);
}

// Pairs with R_End. Going through here rather than glBegin keeps the batch count right.
void R_Begin(unsigned mode) {
    r_stats.batches++;
    glBegin(mode);
}

void R_End() { glEnd(); }

// --- frustum ----------------------------------------------------------------------------------

static void RotateAround(float *out, const float *axis, const float *v, float degrees) {
    // Rotates v about a unit-length axis by adding its cosine part, the cross product with the
    // axis and the part along the axis. For axis (0,0,1), v (1,0,0) and 90 degrees the cross
    // product is (0,1,0), and so is the result: a positive angle about up turns left.
    double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    double cross[3] = {double(axis[1]) * v[2] - double(axis[2]) * v[1], double(axis[2]) * v[0] - double(axis[0]) * v[2],
                       double(axis[0]) * v[1] - double(axis[1]) * v[0]};
    double along = Dot(axis, v);
    for (int k = 0; k < 3; k++) out[k] = static_cast<float>(v[k] * c + cross[k] * s + axis[k] * along * (1 - c));
}

void R_SetFrustum(float fov_x, float fov_y) {
    // For 90 degrees the rotation would be 45 degrees, and adding two perpendicular unit axes
    // gives that direction without trigonometry. The normals then have length 1.41 rather than 1,
    // which does no harm to side tests because dist is computed from the same normal.
    if (fov_x == 90) {
        for (int k = 0; k < 3; k++) {
            r_frustum[0].normal[k] = vpn[k] + vright[k];
            r_frustum[1].normal[k] = vpn[k] - vright[k];
            r_frustum[2].normal[k] = vpn[k] + vup[k];
            r_frustum[3].normal[k] = vpn[k] - vup[k];
        }
    } else {
        // Turns the forward axis until it stands square to the edge of the view and points inward.
        // With fov_x 100 the angle is 90 - 50 = 40: forward swung 40 degrees to the right is the
        // normal of the left plane, and 40 degrees to the left that of the right plane.
        RotateAround(r_frustum[0].normal, vup, vpn, -(90 - fov_x / 2));
        RotateAround(r_frustum[1].normal, vup, vpn, 90 - fov_x / 2);
        RotateAround(r_frustum[2].normal, vright, vpn, 90 - fov_y / 2);
        RotateAround(r_frustum[3].normal, vright, vpn, -(90 - fov_y / 2));
    }
    for (mplane &p : r_frustum) {
        p.type = 5;
        // All four planes pass through the eye, so r_origin and the axes must be those of this
        // scene before the call.
        p.dist = Dot(r_origin, p.normal);
        // Bit k is set when component k is negative: a normal of (0.7, -0.7, 0) gives 2.
        p.signbits = 0;
        for (int k = 0; k < 3; k++)
            if (p.normal[k] < 0) p.signbits |= 1 << k;
    }
}

// Tests for each plane the box corner that reaches furthest along its normal; if even that lies
// behind, the whole box does. With normal (1,0,0) and dist 100, a box from x 50 to x 90 gives 90 <
// 100 and is culled. False does not prove the box visible, since a box near a corner of the
// frustum may be outside without lying wholly behind one plane.
bool R_CullBox(const float *mins, const float *maxs) {
    for (const mplane &p : r_frustum) {
        float far[3];
        for (int k = 0; k < 3; k++) far[k] = p.normal[k] >= 0 ? maxs[k] : mins[k];
        if (Dot(far, p.normal) < p.dist) return true;
    }
    return false;
}

// --- traces through the client's world --------------------------------------------------------

static hull *WorldHull() {
    model *world = cl.worldmodel;
    if (!world) return nullptr;
    hull *h = &world->hull_list[0];
    // A hull without its node or plane array cannot be walked, so callers get null for it and must
    // check.
    if (!h->clip_array || !h->plane_array) return nullptr;
    return h;
}

// A line through the world's hull 0; answers the fraction reached and the end point.
static float TraceLine(const float *start, const float *end, float *stop) {
    return R_TraceWorld(start, end, stop, nullptr);
}

// --- coronas ----------------------------------------------------------------------------------

void R_AddCorona(const float *origin, float size, int mode, float alpha, const uint8_t *colour, int texture) {
    // Takes the highest free slot. When all are in use the corona is dropped without a message.
    for (int i = MAX_CORONAS - 1; i >= 1; i--) {
        corona &c = r_coronas[i];
        if (c.used) continue;
        c.used = true;
        for (int k = 0; k < 3; k++) c.origin[k] = origin[k];
        // Converting a NaN or an out-of-range float to int is undefined, hence the test and the
        // clamp first. The fraction is cut off: 300.7 is stored as 300.
        c.size = std::isfinite(size) ? static_cast<int>(std::fmax(-1e6f, std::fmin(1e6f, size))) : 0;
        c.mode = mode;
        float a = std::isfinite(alpha) ? alpha : 0;
        // Kept within 0 to 255 because R_DrawCoronas narrows it to a byte, where 300 would
        // otherwise wrap to 44.
        c.alpha = static_cast<int>(a < 0 ? 0 : a > 255 ? 255 : a);
        for (int k = 0; k < 3; k++) c.colour[k] = colour ? colour[k] : 255;
        c.texture = texture;
        return;
    }
}

void R_AddCorona(const float *origin, float size, int mode, float alpha) {
    static const uint8_t white[3] = {255, 255, 255};
    R_AddCorona(origin, size, mode, alpha, white, flareglow_texture);
}

void R_DrawCoronas() {
    // Fog would mix its colour into the fragments, and additive blending would then add that
    // colour over the quad. The earlier state is remembered so that it can be put back at the end.
    bool fog = gl_available && glIsEnabled(GL_FOG);
    if (fog) glDisable(GL_FOG);
    GL_DisableMultitexture();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    // The glows write no depth, so nothing drawn later is hidden behind them.
    glDepthMask(GL_FALSE);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    for (int i = 1; i < MAX_CORONAS; i++) {
        corona &c = r_coronas[i];
        if (!c.used) continue;
        // Mode 2 skips the trace; DrawSun uses it because it has tested the line of sight itself.
        bool visible = c.mode == 2;
        if (!visible) {
            float stop[3];
            // Only a line that gets all the way from the eye to the corona, fraction 1, counts as
            // visible.
            visible = TraceLine(r_origin, c.origin, stop) == 1;
        }
        if (!visible) continue;
        // A size of exactly 666 leaves hiding to the depth buffer. The others are drawn over
        // whatever is there, the trace having decided whether they show at all.
        if (c.size == 666) glEnable(GL_DEPTH_TEST);
        else glDisable(GL_DEPTH_TEST);
        GL_Bind(c.texture);
        glColor4ub(c.colour[0], c.colour[1], c.colour[2], static_cast<GLubyte>(c.alpha));
        float s = static_cast<float>(c.size);
        float corner[4][3];
        for (int k = 0; k < 3; k++) {
            // The corners are spread along the view's own up and right axes, so the quad faces the
            // viewer. Each edge is 1.5 times the size: a corona of size 80 covers 120 units.
            corner[0][k] = c.origin[k] + 0.75f * s * (-vup[k] - vright[k]);
            corner[1][k] = c.origin[k] + 0.75f * s * (vup[k] - vright[k]);
            corner[2][k] = c.origin[k] + 0.75f * s * (vup[k] + vright[k]);
            corner[3][k] = c.origin[k] + 0.75f * s * (-vup[k] + vright[k]);
        }
        R_Begin(GL_QUADS);
        glTexCoord2f(0, 1);
        glVertex3fv(corner[0]);
        glTexCoord2f(0, 0);
        glVertex3fv(corner[1]);
        glTexCoord2f(1, 0);
        glVertex3fv(corner[2]);
        glTexCoord2f(1, 1);
        glVertex3fv(corner[3]);
        R_End();
    }
    // Mode 1 coronas keep their slot for later frames. The rest are freed after one pass, seen or
    // not, and have to be added again to stay.
    for (int i = 1; i < MAX_CORONAS; i++)
        if (r_coronas[i].mode != 1) r_coronas[i].used = false;
    // Puts back the state that the drawing after this expects: opaque white, depth test and depth
    // writes on, no blending and textures replacing the colour.
    glColor4f(1, 1, 1, 1);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    if (fog) glEnable(GL_FOG);
}

// --- the frame ----------------------------------------------------------------------------------

static void SetupFrame() {
    R_AnimateLightStyles();
    r_scene_frame++;
    for (int k = 0; k < 3; k++) r_origin[k] = v_view.origin[k];
    AngleVectors(v_view.angles, vpn, vright, vup);
    // The mirrored eye of the reflect pass draws the main view's visible set;
    // the view leaf, the contents tint and the blend stay the main view's.
    if (!r_in_reflect_pass) {
        // The previous leaf must be saved before it is overwritten by the new one.
        r_oldviewleaf = r_viewleaf;
        r_viewleaf = Mod_PointInLeaf(r_origin, cl.worldmodel);
        V_SetContentsColor(r_viewleaf->contents);
        V_CalcBlend();
    }
    // Starts again for each scene, so the r_speeds line counts one scene, while binds and batches
    // add up over the whole R_RenderView.
    r_stats.brush_polys = r_stats.alias_polys = 0;
}

static void SetupGL() {
    // Falls back to the window size while the virtual screen size is unset, which makes the scale
    // below 1. With no usable size at all the function leaves GL as it was.
    int sw = scr_width > 0 ? scr_width : scr_frame_width, sh = scr_height > 0 ? scr_height : scr_frame_height;
    if (sw < 1 || sh < 1) return;
    // Factor from virtual screen units to window pixels. A 640-wide screen in a 1280-wide window
    // gives 2, so a view at x 40 and 560 wide covers pixels 80 to 1200, widened below to 79 and
    // 1201.
    float sx = static_cast<float>(scr_frame_width) / sw, sy = static_cast<float>(scr_frame_height) / sh;
    // Window pixels, rows counted from the top, widened by one where the window has room.
    int x = static_cast<int>(std::floor(scr_vrect.x * sx));
    int x2 = static_cast<int>(std::ceil((scr_vrect.x + scr_vrect.width) * sx));
    int top = static_cast<int>(std::floor(scr_vrect.y * sy));
    int bottom = static_cast<int>(std::ceil((scr_vrect.y + scr_vrect.height) * sy));
    if (x > 0) x--;
    if (x2 < scr_frame_width) x2++;
    if (top > 0) top--;
    if (bottom < scr_frame_height) bottom++;
    // GL counts rows from the bottom of the window, so the lower edge is taken from the frame
    // height: 960 rows with bottom at 801 start the viewport at row 159.
    glViewport(x, scr_frame_height - bottom, x2 - x, bottom - top);

    float aspect = scr_vrect.height > 0 ? static_cast<float>(scr_vrect.width) / scr_vrect.height : 1.0f;
    // An unusable angle is replaced by 73.74 degrees. In a 4:3 view this gives ymax 4 * 0.75 = 3
    // and xmax 4, which is 90 degrees across.
    double fov_y = scr_fov_y > 0 && scr_fov_y < 180 ? scr_fov_y : 73.74;
    double ymax = 4 * std::tan(fov_y * M_PI / 360.0), xmax = ymax * aspect;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-xmax, xmax, -ymax, ymax, 4, 8193);
    // A mirrored eye alone does not reverse the picture, so the projection is flipped too: top to
    // bottom for a plane whose normal has a vertical part, left to right for an upright one. The
    // flip reverses the winding of every polygon, so the culled side is swapped with it.
    if (r_in_reflect_pass && mirror_plane) {
        if (mirror_plane->normal[2]) glScalef(1, -1, 1);
        else glScalef(-1, 1, 1);
        glCullFace(GL_BACK);
    } else {
        glCullFace(GL_FRONT);
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The first two rotations turn the world's axes, x forward and z up, into GL's, where the view
    // looks along -z with y up. GL applies the last call first: points are moved relative to the
    // eye, then turned by yaw, pitch and roll.
    glRotatef(-90, 1, 0, 0);
    glRotatef(90, 0, 0, 1);
    glRotatef(-v_view.angles[2], 1, 0, 0);
    glRotatef(-v_view.angles[0], 0, 1, 0);
    glRotatef(-v_view.angles[1], 0, 0, 1);
    glTranslatef(-r_origin[0], -r_origin[1], -r_origin[2]);
    // Must be read after the whole chain above; R_SetupReflection loads this copy again when the
    // main view resumes.
    glGetFloatv(GL_MODELVIEW_MATRIX, r_world_matrix);
    if (gl_cull.value) glEnable(GL_CULL_FACE);
    else glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_DEPTH_TEST);
}

// The player's own pitch as the client set it, held while a view is drawn:
// the model is tilted by 0.3 of it, and a scene drawn again within the view
// (the reflect pass) or a view drawn again without a new client frame
// (timerefresh) starts from the same pitch, not from 0.3 of 0.3 of it.
static entity *pitched_player;
static float player_pitch;

// Writes the held pitch back and lets go of the entity, so a second call does nothing.
static void RestorePlayerPitch() {
    if (pitched_player) pitched_player->angles[0] = player_pitch;
    pitched_player = nullptr;
}

// Readies the list for R_NextSortedEntity and has to run again in each scene, since the reflect
// pass draws a longer list and needs fresh marks.
void R_PrepareEntities() {
    model *world = cl.worldmodel;
    entity *player = cl.viewentity > 0 && cl.viewentity < MAX_CL_EDICTS ? &cl_entities[cl.viewentity] : nullptr;
    for (int i = 0; i < cl_numvisedicts; i++) {
        entity *e = cl_visedicts[i];
        ent_contents[i] = Mod_PointInLeaf(e->origin, world)->contents;
        if (e == player && e->model && e->model->type == mod_alias) {
            // The pitch is taken only on the first visit in a view. With a client pitch of 20 the
            // model gets 6, and a second scene computes 6 again from the held 20.
            if (pitched_player != e) {
                RestorePlayerPitch();
                pitched_player = e;
                player_pitch = e->angles[0];
            }
            e->angles[0] = player_pitch * 0.3f;
        }
        // Written as a negated range test so that NaN fails it too. The corrected values are
        // stored in the entity itself, and 0 becomes 1, fully opaque.
        if (!(e->alpha > 0 && e->alpha <= 1)) e->alpha = 1;
        if (!(e->scale > 0 && e->scale <= 4)) e->scale = 1;
        ent_drawn[i] = false;
    }
}

static void DrawEntity(entity *e) {
    if (!e->model) return;
    // Set for the draw functions called below and pointed back at the world entity afterwards, so
    // that world drawing never sees a leftover entity.
    r_currententity = e;
    switch (e->model->type) {
    case mod_brush:
        R_DrawBrushModel(e);
        if (gl_wireframe.value) {
            void R_DrawBrushModelOutlines(entity *);
            R_DrawBrushModelOutlines(e);
        }
        break;
    case mod_sprite: R_DrawSpriteEntity(e); break;
    case mod_alias: R_DrawAliasEntity(e, true); break;
    case mod_picture: R_DrawPictureEntity(e); break;
    default: break;
    }
    r_currententity = &r_worldentity;
}

// Picks the farthest entity not yet taken on the given side and marks it at once, so repeated
// calls walk the list back to front and end with -1. For distances 100, 300 and 200 the answers
// are 1, 2, 0, -1. Needs the marks and contents of R_PrepareEntities for this very list.
int R_NextSortedEntity(bool inside_liquid) {
    int best = -1;
    float best_dist = 0;
    for (int i = 0; i < cl_numvisedicts; i++) {
        if (ent_drawn[i] || (ent_contents[i] != CONTENTS_EMPTY) != inside_liquid) continue;
        const entity *e = cl_visedicts[i];
        float d[3] = {e->origin[0] - r_origin[0], e->origin[1] - r_origin[1], e->origin[2] - r_origin[2]};
        // The squared distance orders the entities just as the distance would and saves a square
        // root.
        float dist = Dot(d, d);
        // As best_dist starts at 0, an entity placed exactly at the eye is not picked.
        if (dist > best_dist) {   // strictly greater: the earliest listed wins a tie
            best_dist = dist;
            best = i;
        }
    }
    if (best >= 0) ent_drawn[best] = true;
    return best;
}

// Back to front among the entities on one side of the liquid surfaces.
static void DrawSortedEntities(bool inside_liquid) {
    for (int i; (i = R_NextSortedEntity(inside_liquid)) >= 0;) DrawEntity(cl_visedicts[i]);
}

static void DrawSun() {
    // The flare is shown only in a connected game, not while a demo plays.
    if (!gl_sun.value || cls.state != ca_connected || cls.demoplayback) return;
    hull *h = WorldHull();
    if (!h) return;
    float sun[3], stop[3];
    for (int k = 0; k < 3; k++) sun[k] = r_origin[k] + sun_offset[k];
    TraceLine(r_origin, sun, stop);
    // The trace stops at the surface it met, so the point is lifted 3 units to sample the contents
    // beyond it. Sky there means that nothing solid stands between the eye and the sun.
    stop[2] += 3;
    bool visible = SV_HullPointContents(h, h->root, stop) == CONTENTS_SKY;
    bool dims = gl_sun.value == 2;
    if (visible) {
        // Three additive quads of different size and strength make up the flare. Mode 2 keeps
        // R_DrawCoronas from tracing to a point that may lie outside the map.
        R_AddCorona(sun, 1800, 2, 40);
        R_AddCorona(sun, 400, 2, 80);
        R_AddCorona(sun, 2000, 2, 10);
        // Moves 0.001 a scene, so about 200 scenes lead from 0 to -0.2, and the branch below
        // climbs back to 0 once the sun is hidden. DrawBlend adds this to brightness, where a
        // lower sum gives a brighter picture, so looking at the sun slowly adds glare.
        if (dims && dbrightness.value > -0.2f) Cvar_SetNumber("dbrightness", dbrightness.value - 0.001f);
    } else if (dims && dbrightness.value < 0) {
        Cvar_SetNumber("dbrightness", dbrightness.value + 0.001f);
    }
}

static void DrawLaserSight() {
    float forward[3], right[3], up[3];
    AngleVectors(cl.viewangles, forward, right, up);
    float from[3], to[3];
    for (int k = 0; k < 3; k++) {
        // Starting 16 units ahead keeps the line from beginning in the eye itself.
        from[k] = r_origin[k] + 16 * forward[k];
        to[k] = r_origin[k] + 4096 * forward[k];
    }
    // With texturing left on, the line would be coloured by whatever texture is bound. Both the
    // colour and the texturing are put back below.
    glDisable(GL_TEXTURE_2D);
    glColor3f(0.7f, 0, 0);
    R_Begin(GL_LINES);
    glVertex3fv(from);
    glVertex3fv(to);
    R_End();
    glColor3f(1, 1, 1);
    glEnable(GL_TEXTURE_2D);
    R_AddCorona(to, 80, 2, 155);
}

static void PlaceFocusLight() {
    float forward[3], right[3], up[3];
    AngleVectors(cl.viewangles, forward, right, up);
    float to[3], stop[3];
    for (int k = 0; k < 3; k++) to[k] = r_origin[k] + 4096 * forward[k];
    float fraction = TraceLine(r_origin, to, stop);
    dlight *dl = CL_GetDlight(0);
    for (int k = 0; k < 3; k++) dl->origin[k] = stop[k];
    // Grows with the distance to the wall: a hit halfway, at 2048 units, gives 100 + 400 * 0.5 =
    // 300, and a trace that meets nothing gives 500.
    dl->radius = 100 + 400 * fraction;
    // The light lasts a tenth of a second past the current time, so it has to be placed again each
    // scene to stay lit.
    dl->die = cl.time + 0.1;
    dl->decay = 200;
}

static void ApplyFog() {
    // Called at the end of R_DrawScene, so a changed fog variable first shows in what is drawn
    // after that scene. Fog goes off first, which also covers the early return.
    glDisable(GL_FOG);
    if (!gl_fogenable.value) return;
    // GL wants red, green, blue, alpha, whereas the variables above are declared with blue before
    // green.
    float colour[4] = {gl_fogred.value, gl_foggreen.value, gl_fogblue.value, 1};
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogfv(GL_FOG_COLOR, colour);
    glFogf(GL_FOG_START, gl_fogstart.value);
    glFogf(GL_FOG_END, gl_fogend.value);
    glEnable(GL_FOG);
}

void R_DrawScene() {
    // Copied before the r_norefresh test, so changes to the variables are taken over even while
    // nothing is drawn.
    if (gl_sun.value) {
        sun_offset[0] = gl_sun_x.value;
        sun_offset[1] = gl_sun_y.value;
        sun_offset[2] = gl_sun_z.value;
    }
    if (zone_enable.value) R_ZoneFogStep();
    if (r_norefresh.value) return;
    double start = 0;
    if (r_speeds.value) {
        // Waits for commands already queued, so that their time is not counted in this scene.
        glFinish();
        start = Sys_Seconds();
    }

    // The order matters: SetupFrame yields the eye and axes from which R_SetFrustum builds the
    // planes, and SetupGL loads the same view into GL before anything is drawn.
    SetupFrame();
    R_MarkDynamicLights();
    R_SetFrustum(scr_fov_x, scr_fov_y);
    SetupGL();
    R_MarkLeaves();
    R_DrawWorld();
    R_DrawSkyChain();
    if (Cvar_GetNumber("mod_lsig")) DrawLaserSight();
    if (Cvar_GetNumber("mod_focus")) PlaceFocusLight();
    S_MixAhead();
    R_PrepareEntities();
    // Particles move once a frame, in the main scene; the reflect pass would otherwise advance
    // them a second time.
    if (!r_in_reflect_pass) R_UpdateParticles();
    DrawSun();

    bool underwater = v_cshifts[CSHIFT_CONTENTS].percent != 0;
    // The value is passed on as inside_liquid. With the eye in air it is true, so submerged
    // entities and particles come first, the liquid surface is drawn over them, and those in air
    // follow. With the eye under water the two sides change places.
    bool first_side = !underwater;   // the side away from the viewer is drawn first
    DrawSortedEntities(first_side);
    if (gl_particles.value) R_DrawParticles(first_side);
    R_DrawLiquidChain();
    // Drawn before the near side, so entities there can still cover glows that ignore the depth
    // buffer.
    R_DrawCoronas();
    DrawSortedEntities(!first_side);
    if (gl_particles.value) R_DrawParticles(!first_side);
    R_UpdateAndDrawBlobs();

    if (r_speeds.value) {
        glFinish();
        double ms = (Sys_Seconds() - start) * 1000;
        Con_Write("%3i ms  %4i wpoly %4i epoly\n", static_cast<int>(ms), r_stats.brush_polys, r_stats.alias_polys);
    }
    ApplyFog();
}

// --- the reflect pass ---------------------------------------------------------------------------

static float saved_origin[3], saved_angles[3];

// Draws the scene as seen in the plane, then brings the main view back. Expects r_origin and vpn
// to be those of the main view, so it can only run after that scene has been set up.
void R_SetupReflection(const mplane *plane) {
    for (int k = 0; k < 3; k++) {
        saved_origin[k] = v_view.origin[k];
        saved_angles[k] = v_view.angles[k];
    }
    int listed = cl_numvisedicts;
    // Adds the player to the list for this pass, so that the viewer appears in the reflection; the
    // saved count takes the entry off again.
    if (cl.viewentity > 0 && cl.viewentity < MAX_CL_EDICTS) R_AddVisibleEntity(&cl_entities[cl.viewentity]);
    float d = Dot(r_origin, plane->normal) - plane->dist;
    float forward[3];
    // Moves the eye by twice its distance to the other side of the plane. For a floor with normal
    // (0,0,1) and dist 64, an eye at height 100 has d = 36 and lands at 100 - 72 = 28.
    for (int k = 0; k < 3; k++) v_view.origin[k] = r_origin[k] - 2 * d * plane->normal[k];
    float along = Dot(vpn, plane->normal);
    for (int k = 0; k < 3; k++) forward[k] = vpn[k] - 2 * along * plane->normal[k];
    // Rounding can push the value slightly past 1, and asin would then return NaN.
    float fz = forward[2] < -1 ? -1 : forward[2] > 1 ? 1 : forward[2];
    v_view.angles[0] = static_cast<float>(-std::asin(fz) * 180 / M_PI);
    v_view.angles[1] = static_cast<float>(std::atan2(forward[1], forward[0]) * 180 / M_PI);
    v_view.angles[2] = -v_view.angles[2];

    mirror_plane = plane;
    r_in_reflect_pass = true;
    // The far half of the depth range puts the reflected scene behind the main view, which
    // R_RenderView keeps within 0 to 0.5 while r_mirroralpha is below 1.
    glDepthRange(0.5, 1);
    R_DrawScene();
    // Must be cleared before the SetupGL below: mirror_plane is still set, and the two together
    // would flip the main projection.
    r_in_reflect_pass = false;
    cl_numvisedicts = listed;
    glDepthRange(0, 0.5);

    for (int k = 0; k < 3; k++) {
        v_view.origin[k] = saved_origin[k];
        v_view.angles[k] = saved_angles[k];
        r_origin[k] = saved_origin[k];
    }
    // Eye, axes, frustum and matrices were all overwritten by the nested scene and are rebuilt
    // from the restored v_view.
    AngleVectors(v_view.angles, vpn, vright, vup);
    R_SetFrustum(scr_fov_x, scr_fov_y);
    SetupGL();
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(r_world_matrix);
}

// Drops the borrowed plane; call it when the reflecting surfaces are done.
void R_EndReflection() { mirror_plane = nullptr; }

// --- the view model and the blend -------------------------------------------------------------------

static entity r_viewent;

static void DrawViewModel() {
    // No weapon is shown from the chase camera, while invisible or when dead.
    if (!r_drawviewmodel.value || chase_active.value || (cl.items & IT_INVISIBILITY) || cl.stats[STAT_HEALTH] <= 0)
        return;
    int weapon = cl.stats[STAT_WEAPON];
    // The index comes from the player's stats, so it is checked against the table before use; 0
    // means no weapon.
    model *m = weapon > 0 && weapon < MAX_MODELS ? cl.model_precache[weapon] : nullptr;
    if (!m || m->type != mod_alias) return;
    r_viewent.model = m;
    r_viewent.frame = cl.stats[STAT_WEAPONFRAME];
    for (int k = 0; k < 3; k++) {
        r_viewent.origin[k] = v_view.weapon_origin[k];
        r_viewent.angles[k] = v_view.weapon_angles[k];
    }
    entity *player = cl.viewentity > 0 && cl.viewentity < MAX_CL_EDICTS ? &cl_entities[cl.viewentity] : nullptr;
    float alpha = player ? player->alpha : 1, scale = player ? player->scale : 1;
    // Checked here again because R_PrepareEntities corrects only entities in the visible list, and
    // the player need not be in it.
    r_viewent.alpha = alpha > 0 && alpha <= 1 ? alpha : 1;
    r_viewent.scale = scale > 0 && scale <= 4 ? scale : 1;
    r_viewent.colormap = host_colormap;
    // The player's special effect reaches the weapon (51 asks for it to be blended like other entities).
    r_viewent.effects3 = player ? player->effects3 : 0;
    // Squeezes the weapon into the nearest part of the depth range, so it does not disappear into
    // a wall the player stands against. The range set afterwards must match the one R_RenderView
    // chose.
    glDepthRange(0, 0.3);
    R_DrawAliasEntity(&r_viewent, false);
    glDepthRange(0, r_mirroralpha.value < 1 ? 0.5 : 1);
}

// The corners run from 0 to 1 and fill the view only under the glOrtho projection that DrawBlend
// loads.
static void FullScreenQuad(float r, float g, float b, float a) {
    R_Begin(GL_QUADS);
    glColor4f(r, g, b, a);
    glVertex2f(0, 0);
    glVertex2f(1, 0);
    glVertex2f(1, 1);
    glVertex2f(0, 1);
    R_End();
}

// Lays the view's tint over the picture and then brightens it. Does nothing when there is no tint
// and brightness is 1.
static void DrawBlend() {
    bool blend = v_blend[3] > 0;
    bool bright = brightness.value != 1.0f;
    if (!blend && !bright) return;
    GL_DisableMultitexture();
    // Both matrices are pushed here and popped in reverse below. Leaving one unpopped would fill
    // GL's small matrix stack after a few frames.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, 1, 1, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_FOG);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (blend) FullScreenQuad(v_blend[0], v_blend[1], v_blend[2], v_blend[3]);
    if (bright) {
        if (brightness.value < 0.2f) Cvar_SetNumber("brightness", 0.2f);
        if (brightness.value < 1.0f) {
            float a = brightness.value + dbrightness.value;
            // With a white quad this blend multiplies the picture by 2 - a. Two quads at
            // brightness 0.5 and dbrightness 0 give 1.5 * 1.5 = 2.25 times the light, so a lower
            // value makes a brighter picture and 1 changes nothing.
            glBlendFunc(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA);
            FullScreenQuad(1, 1, 1, a);
            FullScreenQuad(1, 1, 1, a);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        } else {
            // These quads can only brighten, so a value above 1 is brought back to 1.
            Cvar_Set("brightness", "1.0");
        }
    }
    glColor4f(1, 1, 1, 1);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    if (gl_fogenable.value) glEnable(GL_FOG);
}

void R_RenderView() {
    if (!r_worldentity.model && !cl.worldmodel) Host_Error("R_RenderView: NULL worldmodel");
    if (!cl.worldmodel || !gl_available) return;
    model *world = cl.worldmodel;
    // The root must index a real node, or walking the tree would leave the array; such a world is
    // not drawn.
    if (!world->node_list || world->hull_list[0].root < 0 || world->hull_list[0].root >= world->node_count) return;

    // The second test is negated so that NaN also ends up as 0.
    if (r_mirroralpha.value > 1) Cvar_SetNumber("r_mirroralpha", 1);
    else if (!(r_mirroralpha.value >= 0)) Cvar_SetNumber("r_mirroralpha", 0);
    r_reflect_seen = false;
    r_reflect_chain = nullptr;
    if (gl_finish.value) glFinish();
    r_stats = render_stats{};
    // Drawing between frames may have bound textures on its own, so the cache starts empty.
    GL_InvalidateBinds();
    // Calls the driver directly: GL_SelectTexture would return at once, because the cache already
    // claims unit 0.
    if (gl_mtexable) qglSelectTexture(gl_texture0);

    bool full_depth = r_mirroralpha.value == 1;
    // With gl_clear off the old colours stay and are painted over. Depth is cleared in either
    // case, or the last frame's surfaces would hide the new ones.
    if (gl_clear.value || (full_depth && gl_wireonly.value)) glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    else glClear(GL_DEPTH_BUFFER_BIT);
    glDepthRange(0, full_depth ? 1 : 0.5);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);

    // What this frame adds to the list (static entities, the player) is taken
    // off again at its end, so drawing again without a relink adds no copies.
    int listed = cl_numvisedicts, temps = cl_num_temp_entities;
    pitched_player = nullptr;   // the client's pitch of this frame is the one to hold
    if (firstperson.value && cl.viewentity > 0 && cl.viewentity < MAX_CL_EDICTS && cl_numvisedicts < MAX_VISEDICTS)
        cl_visedicts[cl_numvisedicts++] = &cl_entities[cl.viewentity];

    R_DrawScene();
    R_DrawReflections();
    DrawViewModel();
    DrawBlend();

    cl_numvisedicts = listed;
    cl_num_temp_entities = temps;   // the grass tufts of this view
    // Comes after the reflections, which still need the tilted pitch computed from the held one.
    RestorePlayerPitch();

    // Leave the state the 2D drawing expects.
    GL_DisableMultitexture();
    glDepthRange(0, 1);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);
}

// --- a new level --------------------------------------------------------------------------------------

// The map configuration's name: a plain file name only, or no file is run.
static bool MapConfigName(const char *map, char *out, size_t size) {
    // "maps/start.bsp" becomes "start": the directories go first, then the ending. A name that is
    // nothing but ".bsp" keeps it, as n must exceed 4.
    const char *base = map;
    for (const char *p = map; *p; p++)
        if (*p == '/') base = p + 1;
    size_t n = strlen(base);
    if (n > 4 && !Str_NCaseCmp(base + n - 4, ".bsp", 4)) n -= 4;
    // One byte is kept for the closing zero, so a 64-byte buffer takes names of up to 63
    // characters.
    if (!n || n + 1 > size) return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(base[i]);
        // The name is pasted into an "exec" console line, where a quote, a semicolon or a line
        // break would end the command early and start another.
        if (c < 32 || c == 127 || c == '"' || c == ';' || c == '\\' || c == ':' || c == '/') return false;
    }
    memcpy(out, base, n);
    out[n] = 0;
    return true;
}

void R_NewMapSetup() {
    model *world = cl.worldmodel;
    char name[64];
    if (world && MapConfigName(world->name, name, sizeof name)) {
        char path[128];
        Com_sprintf(path, sizeof path, "maps/cfgs/%s.cfg", name);
        if (FS_IsSafePath(path, "map configuration")) {
            char line[160];
            Com_sprintf(line, sizeof line, "exec %s\n", path);
            // Run once the server message that started the level has been read.
            CL_QueueCommand(line, 1);
        }
    } else if (world) {
        Con_Write("R_NewMapSetup: no map configuration for the map name \"%s\"\n", world->name);
    }
    // Set before R_BuildAllLightmaps at the end of this function, which must not find the last
    // level's values.
    for (int &v : d_lightstylevalue) v = LIGHT_STYLE_NEWMAP;
    memset(&r_worldentity, 0, sizeof r_worldentity);
    r_worldentity.model = world;
    // The memset leaves both at 0, so the world is made opaque and full size here.
    r_worldentity.alpha = r_worldentity.scale = 1;
    if (world && world->leaf_list)
        for (int i = 0; i < world->leaf_array_count; i++) world->leaf_list[i].efrags = nullptr;
    // The old pointers belong to the previous world and must not survive into this one.
    r_viewleaf = r_oldviewleaf = nullptr;
    R_ResetParticles();
    R_ResetBlobs();
    memset(r_coronas, 0, sizeof r_coronas);
    r_sky_chain = r_liquid_chain = r_reflect_chain = nullptr;
    for (int j = 1; j < MAX_MODELS; j++) {
        model *m = cl.model_precache[j];
        // The model table is filled without gaps from index 1, so the first empty slot ends it.
        if (!m) break;
        if (m->name[0] == '*' || m->type != mod_brush) continue;
        for (int i = 0; i < m->surface_count; i++) {
            msurface &s = m->surface_list[i];
            // Stamps from an earlier use of the model could match a current frame number and make
            // a surface look already handled.
            s.visit_frame = s.dlight_frame = s.light_check = 0;
            s.dlight_bits = 0;
            s.cached_dlight = 0;
        }
    }
    R_BuildAllLightmaps();
}

// Returns the shared state to that of a fresh start. Pointers into the old world are dropped
// without being followed, and the held pitch is not written back.
void R_ResetState() {
    r_viewleaf = r_oldviewleaf = nullptr;
    pitched_player = nullptr;
    memset(&r_worldentity, 0, sizeof r_worldentity);
    memset(r_coronas, 0, sizeof r_coronas);
    r_sky_chain = r_liquid_chain = r_reflect_chain = nullptr;
    r_reflect_seen = false;
    r_in_reflect_pass = false;
    mirror_plane = nullptr;
    r_scene_frame = 0;
    r_stats = render_stats{};
    R_ClearLightmapBlocks();
    lightmap_texture_base = 0;
    sky_solid_texture = sky_alpha_texture = 0;
    R_ResetPlayerSkins();
    for (int &v : d_lightstylevalue) v = LIGHT_STYLE_NORMAL;
    GL_InvalidateBinds();
}

// --- start-up ----------------------------------------------------------------------------------------

static void R_TimeRefresh_f() {
    if (!gl_available || !cl.worldmodel) return;
    glFinish();
    double start = Sys_Seconds();
    float yaw = v_view.angles[1];
    for (int i = 0; i < 128; i++) {
        v_view.angles[1] = i / 128.0f * 360.0f;
        R_RenderView();
    }
    // Waits until the driver has really drawn the views, or the time would cover little more than
    // queueing them.
    glFinish();
    double time = Sys_Seconds() - start;
    v_view.angles[1] = yaw;
    Con_Write("%f seconds (%f fps)\n", time, time > 0 ? 128 / time : 0.0);
    // Runs after the clock has been read, so finishing the frame is not part of the figure.
    GL_FinishFrame();
}

// Lets R_Init run more than once: a variable that is already known keeps its registration.
static void RegisterOnce(cvar *v) {
    if (!Cvar_Find(v->name)) Cvar_RegisterVariable(v);
}

void R_Init() {
    // Texture numbers taken once per run: a new start-up takes them afresh.
    R_ResetState();
    cvar *own[] = {&r_norefresh, &r_drawviewmodel, &r_shadows, &r_wateralpha, &r_dynamic, &r_mirroralpha, &r_novis,
                   &r_speeds, &gl_finish, &gl_clear, &gl_nocolors, &gl_keeptjunctions, &gl_fogenable, &gl_fogstart,
                   &gl_fogend, &gl_fogred, &gl_fogblue, &gl_foggreen, &gl_showpolys, &gl_wireframe, &gl_wireonly,
                   &gl_particles, &r_dosky, &gl_cull, &gl_sun_x, &gl_sun_y, &gl_sun_z, &gl_sun, &r_ambient,
                   &r_ambient2, &gl_fbr, &gl_dither, &gl_caustics, &gl_geocaustics, &gl_detail, &zone_enable,
                   &slowmo, &gl_glows, &gl_batch};
    for (cvar *v : own) RegisterOnce(v);
    for (cvar &v : other_vars) RegisterOnce(&v);
    R_InitSurroundings();
    if (!Cmd_IsCommand("timerefresh")) Cmd_AddCommand("timerefresh", R_TimeRefresh_f);
    R_StartParticles();
    R_StartBlobs();
    R_InitParticleTextures();
    Mod_InitNoTexture();
    // Reserves a run of MAX_PLAYER_SKINS texture numbers. The counter has to move past them, or
    // textures created later would share numbers with the skins.
    r_player_textures = next_texture_number;
    next_texture_number += MAX_PLAYER_SKINS;
    for (int &v : d_lightstylevalue) v = LIGHT_STYLE_NORMAL;
}
