// Sprite entities (a textured quad facing the view or turned by the entity's
// angles, its frame chosen by client time) and picture models (a 2D picture
// placed on the screen where the entity's origin shows).
#include "render/render.h"

#include "client/client.h"
#include "core/common.h"
#include "core/vecmath.h"
#include "render/gl_local.h"
#include "render/r_fx.h"
#include "render/r_part.h"
#include "render/screen.h"

#include <cmath>
#include <cstring>

// Draws sprite entities as one blended quad in the 3D view and turns picture entities into entries
// of the overlay table cl_screen_pics. The sprite path runs model effects, picks the frame,
// chooses the quad's axes and puts back the GL state it changed. The picture path projects the
// origin to a pixel and claims a free overlay slot, which picture_slots remembers until the first
// picture of another scene. The frame lookup here expects a checked model with extradata; syncbase
// shifts an entity's place in the animation.
const sprite_frame *R_GetSpriteFrame(const entity *e) {
    const sprite_model *s = static_cast<const sprite_model *>(e->model->extradata);
    return Mod_GetSpriteFrame(s, e->frame, cl.time + e->syncbase);
}

void R_DrawSpriteEntity(entity *e) {
    model *m = e->model;
    if (!m || m->type != mod_sprite || !m->extradata) return;
    // Effects run before the effects3 test, so an entity with value 54 still gets them although
    // its quad is not drawn.
    if (m->effect_type) R_ModelEffects(e);
    if (e->effects3 == 54) return;

    const sprite_model *s = static_cast<const sprite_model *>(m->extradata);
    const sprite_frame *f = R_GetSpriteFrame(e);
    float forward[3], right[3], up[3];
    const float *r = vright, *u = vup;
    if (s->orientation == SPR_ORIENTED) {
        AngleVectors(e->angles, forward, right, up);
        r = right;
        u = up;
    }
    bool through_walls = e->effects3 == 32;
    // Value 52 drops the depth test only when the line from the origin to the eye is clear: walls
    // close by then cannot cut into the quad, while a blocked origin stays hidden.
    if (e->effects3 == 52) {
        float stop[3];
        through_walls = R_TraceWorld(e->origin, r_origin, stop, nullptr) > 0.9999f;
    }

    GL_DisableMultitexture();
    glDepthMask(GL_FALSE);
    if (through_walls) glDisable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    GL_Bind(f->texture_handle);
    glColor4f(1, 1, 1, e->alpha);

    float scale = e->scale;
    float down = f->down * scale, top = f->up * scale, left = f->left * scale, rt = f->right * scale;
    auto corner = [&](float along_up, float along_right) {
        glVertex3f(e->origin[0] + along_up * u[0] + along_right * r[0], e->origin[1] + along_up * u[1] + along_right * r[1],
                   e->origin[2] + along_up * u[2] + along_right * r[2]);
    };
    R_Begin(GL_QUADS);
    glTexCoord2f(0, 1);
    corner(down, left);
    glTexCoord2f(0, 0);
    corner(top, left);
    glTexCoord2f(1, 0);
    corner(top, rt);
    glTexCoord2f(1, 1);
    corner(down, rt);
    R_End();

    glColor4f(1, 1, 1, 1);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glDisable(GL_BLEND);
    if (through_walls) glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
}

// --- picture models ---------------------------------------------------------------------------------

bool R_ProjectToScreen(const float *point, int *x, int *y) {
    float d[3] = {point[0] - r_origin[0], point[1] - r_origin[1], point[2] - r_origin[2]};
    // Depth is measured along the view direction. The negated test below also turns away NaN, and
    // on failure x and y stay unwritten.
    float depth = Dot(d, vpn);
    if (!(depth > 0) || scr_vrect.width < 1 || scr_vrect.height < 1) return false;
    // The projection of the 3D view: the vertical field and the view's aspect.
    double fov_y = scr_fov_y > 0 && scr_fov_y < 180 ? scr_fov_y : 73.74;
    // Dividing by 360 halves the angle as well as converting it. With 90 degrees and a 640 by 480
    // view, ymax is 1 and xmax 1.333, so a point 100 ahead and 100 right gets sx 0.75 and lands
    // 560 pixels from the view's left edge.
    double ymax = std::tan(fov_y * M_PI / 360.0);
    double xmax = ymax * scr_vrect.width / scr_vrect.height;
    double sx = Dot(d, vright) / depth / xmax, sy = Dot(d, vup) / depth / ymax;
    double px = scr_vrect.x + scr_vrect.width * 0.5 * (1 + sx);
    double py = scr_vrect.y + scr_vrect.height * 0.5 * (1 - sy);
    // Points outside the view still succeed; the limit keeps the casts to int in range.
    if (!(std::fabs(px) < 1e6 && std::fabs(py) < 1e6)) return false;
    *x = static_cast<int>(std::floor(px));
    *y = static_cast<int>(std::floor(py));
    return true;
}

// The overlay slots pictures took in the current scene. A slot whose picture
// was never drawn (the screen showed no overlays that frame) is given back at
// the next scene, so entity pictures never crowd out the server's.
static int picture_slots[MAX_SCREEN_PICS];
static int picture_slot_count;
static int picture_scene = -1;

void R_DrawPictureEntity(entity *e) {
    if (r_in_reflect_pass || !e->model) return;
    if (picture_scene != r_scene_frame) {
        for (int i = 0; i < picture_slot_count; i++) {
            screen_pic &old = cl_screen_pics[picture_slots[i]];
            // The slot may have been emptied and refilled since, so it is cleared only while it
            // still has the marks of an entity picture.
            if (old.used && old.mode == 4 && !old.label[0]) memset(&old, 0, sizeof old);
        }
        picture_slot_count = 0;
        picture_scene = r_scene_frame;
    }
    const char *name = e->model->name;
    if (strlen(name) >= SCREEN_PIC_PATH_SIZE) return;
    int x, y;
    if (!R_ProjectToScreen(e->origin, &x, &y)) return;
    // The first free slot wins; with none free the picture is dropped.
    for (int i = 0; i < MAX_SCREEN_PICS; i++) {
        screen_pic &p = cl_screen_pics[i];
        if (p.used) continue;
        memset(&p, 0, sizeof p);
        p.used = true;
        Str_Copy(p.path, name, sizeof p.path);
        p.x = x;
        p.y = y;
        p.mode = 4;
        // Opacity is clamped to 0..1 and stored as a percentage: 0.25 becomes 25.
        float alpha = e->alpha > 0 ? (e->alpha < 1 ? e->alpha : 1) : 0;
        p.count = static_cast<int>(std::lround(alpha * 100));
        if (picture_slot_count < MAX_SCREEN_PICS) picture_slots[picture_slot_count++] = i;
        return;
    }
}
