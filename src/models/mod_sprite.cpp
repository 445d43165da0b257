// Sprites ("KXSP" version 1: camera-facing or oriented images with optional
// frame groups) and picture models (any "pics/" name, shown as a 2D picture).
// Sprite frames are registered with the texture manager; the records live on
// the hunk with the level.
#include "models/model.h"

#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "models/texman.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the bytes of a sprite file into hunk records and later picks the frame to draw from them.
// One SpriteReader is shared by the whole load and moves forward with each field, so the reads
// must stay in file order. Mod_LoadSpriteModel reads the header, then hands the reader to a helper
// for each frame or group. Pixels go on to the texture manager and the records keep just a texture
// number, so they hold no pointer into the file buffer. The helpers use loadmodel and loadname,
// which must be set first.
struct SpriteReader {
    const uint8_t *data;
    int64_t size;
    int64_t pos = 0;
    const char *name;

    // The test subtracts instead of adding to pos, so a huge n cannot wrap around. The returned
    // pointer aims into the caller's buffer and is valid only as long as that is.
    const uint8_t *Take(int64_t n) {
        if (n < 0 || n > size - pos) Host_Error("Mod_LoadSpriteModel: %s is truncated", name);
        const uint8_t *p = data + pos;
        pos += n;
        return p;
    }
    // Copied with memcpy because pos need not be aligned: a 3 x 3 frame moves it on by 9 pixel
    // bytes.
    int32_t I32() { int32_t v; memcpy(&v, Take(4), 4); return LE32(v); }
    float F32() { float v; memcpy(&v, Take(4), 4); return LEFloat(v); }
};

}  // namespace

static void *Spr_Alloc(int64_t size) {
    // Hunk_AllocName takes an int, so larger sizes are refused before the cast. The request must
    // also leave 64 bytes spare: with 1000 bytes free, 936 is the largest size accepted.
    if (size < 0 || size > INT_MAX - 64 || size + 64 > Hunk_FreeSpace())
        Host_Error("Mod_LoadSpriteModel: %s does not fit in memory", loadmodel->name);
    return Hunk_AllocName(static_cast<int>(size), loadname);
}

static sprite_frame *Mod_LoadSpriteFrame(SpriteReader &r, int frame_number) {
    int32_t ox = r.I32(), oy = r.I32();
    int32_t width = r.I32(), height = r.I32();
    if (width < 1 || height < 1 || width > MAX_SPRITE_SIZE || height > MAX_SPRITE_SIZE)
        Host_Error("Mod_LoadSpriteModel: frame %i of %s has a bad size %i x %i", frame_number, loadmodel->name, width,
                   height);
    const uint8_t *pixels = r.Take(static_cast<int64_t>(width) * height);

    sprite_frame *f = static_cast<sprite_frame *>(Spr_Alloc(sizeof(sprite_frame)));
    f->width = width;
    f->height = height;
    // Edges are relative to the sprite's origin, with up positive. An origin of (-16, 16) and a
    // size of 32 x 32 give left -16, right 16, up 16 and down -16. The sums are 64-bit because the
    // origin is not range-checked.
    f->up = static_cast<float>(oy);
    f->down = static_cast<float>(static_cast<int64_t>(oy) - height);
    f->left = static_cast<float>(ox);
    f->right = static_cast<float>(static_cast<int64_t>(ox) + width);

    char base[256], tname[300];
    Str_Copy(base, loadmodel->name, sizeof base);
    char *slash = strrchr(base, '/');
    char *dot = strrchr(base, '.');
    // A dot in a folder name is not an extension, so only one after the last slash is cut. Frame 2
    // of "progs/fire.spr" looks for an image named "progs/fire_2".
    if (dot && (!slash || dot > slash)) *dot = 0;
    Com_sprintf(tname, sizeof tname, "%s_%i", base, frame_number);
    if (uint8_t *rgba = Img_Load(tname, 0)) {
        int64_t count = static_cast<int64_t>(last_image_width) * last_image_height;
        int alpha = 0;
        for (int64_t i = 0; i < count; i++)
            if (rgba[4 * i + 3] != 255) { alpha = 1; break; }
        // The record keeps the width, height and edges from the sprite file, so a replacement of
        // higher resolution is drawn at the same size in the world.
        f->texture_handle = GL_LoadTexture(tname, last_image_width, last_image_height, rgba, 1, alpha, 4);
        free(rgba);
        return f;
    }
    Com_sprintf(tname, sizeof tname, "%s_%i", loadmodel->name, frame_number);
    f->texture_handle = GL_LoadTexture(tname, width, height, pixels, 1, 1, 1);
    return f;
}

static sprite_group *Mod_LoadSpriteGroup(SpriteReader &r, int frame_number) {
    int32_t count = r.I32();
    if (count < 1) Host_Error("Mod_LoadSpriteGroup: %s has an empty frame group", loadmodel->name);
    // Each sub-frame needs at least its 16-byte header in the file.
    if (static_cast<int64_t>(count) * 20 > r.size - r.pos) Host_Error("Mod_LoadSpriteModel: %s is truncated", loadmodel->name);
    sprite_group *g = static_cast<sprite_group *>(Spr_Alloc(sizeof(sprite_group)));
    g->count = count;
    g->intervals = static_cast<float *>(Spr_Alloc(static_cast<int64_t>(count) * sizeof(float)));
    g->frames = static_cast<sprite_frame **>(Spr_Alloc(static_cast<int64_t>(count) * sizeof(sprite_frame *)));
    // The file stores all the intervals first and then all the sub-frames, hence two loops.
    for (int i = 0; i < count; i++) {
        float interval = r.F32();
        // Written as a negated test so that NaN is refused too.
        if (!(interval > 0)) Host_Error("Mod_LoadSpriteGroup: interval<=0");
        g->intervals[i] = interval;
    }
    // Sub-frame 3 of group 2 becomes frame number 203 in texture names and error messages.
    for (int i = 0; i < count; i++) g->frames[i] = Mod_LoadSpriteFrame(r, frame_number * 100 + i);
    return g;
}

void Mod_LoadSpriteModel(model *mod, const uint8_t *buffer, int length) {
    loadmodel = mod;
    SpriteReader r{buffer, length, 0, mod->name};
    // Skips the four magic bytes, which Mod_Dispatch has already compared.
    r.Take(4);
    int32_t version = r.I32();
    if (version != 1) Host_Error("%s has wrong version number (%i should be %i)", mod->name, version, 1);

    sprite_model *s = static_cast<sprite_model *>(Spr_Alloc(sizeof(sprite_model)));
    s->orientation = r.I32();
    r.F32();  // bounding radius, unused
    s->max_width = r.I32();
    s->max_height = r.I32();
    s->frame_count = r.I32();
    s->beam_length = r.F32();
    mod->sync_type = r.I32();

    // The halves are integer divisions, so a width of 33 gives -16 to 16.
    mod->mins[0] = mod->mins[1] = static_cast<float>(-(s->max_width / 2));
    mod->maxs[0] = mod->maxs[1] = static_cast<float>(s->max_width / 2);
    mod->mins[2] = static_cast<float>(-(s->max_height / 2));
    mod->maxs[2] = static_cast<float>(s->max_height / 2);

    if (s->frame_count < 1) Host_Error("Mod_LoadSpriteModel: Invalid # of frames: %d\n", s->frame_count);
    // A frame takes at least 20 bytes, 4 for its type and 16 for its header, so a false count
    // fails here before the frame array is allocated.
    if (static_cast<int64_t>(s->frame_count) * 20 > r.size - r.pos) Host_Error("Mod_LoadSpriteModel: %s is truncated", mod->name);
    mod->frame_count = s->frame_count;
    s->frames = static_cast<sprite_frame_desc *>(Spr_Alloc(static_cast<int64_t>(s->frame_count) * sizeof(sprite_frame_desc)));
    for (int i = 0; i < s->frame_count; i++) {
        int32_t type = r.I32();
        s->frames[i].type = type;
        if (type == SPR_SINGLE)
            s->frames[i].frame = Mod_LoadSpriteFrame(r, i);
        else
            s->frames[i].group = Mod_LoadSpriteGroup(r, i);
    }

    mod->type = mod_sprite;
    mod->extradata = s;
    // Mod_ResetTable only raises needs_load, so a reloaded slot still has its old values and these
    // must be written on each load.
    mod->effect_type = 0;
    mod->corona_size = 0;
    mod->draw_polygons = 1;
    if (!strcmp(mod->name, "progs/fire.spr")) {
        mod->effect_type = 10;
        mod->corona_size = 10;
    }
}

// Frame numbers wrap around: 7 shows frame 1 of a sprite with 3, and negative ones show frame 0.
const sprite_frame *Mod_GetSpriteFrame(const sprite_model *s, int frame, double time) {
    if (frame < 0) frame = 0;
    int n = frame % s->frame_count;
    const sprite_frame_desc &d = s->frames[n];
    if (d.type == SPR_SINGLE) return d.frame;
    const sprite_group *g = d.group;
    // The last interval is the length of the whole cycle. With ends at 0.1, 0.2 and 0.3, time 0.75
    // leaves about 0.15 and selects sub-frame 1. The loop stops before the last entry, which is
    // the answer when no earlier end lies beyond t.
    double cycle = g->intervals[g->count - 1];
    double t = std::fmod(time, cycle);
    int j = 0;
    for (; j < g->count - 1; j++)
        if (g->intervals[j] > t) break;
    return g->frames[j];
}

// The picture belongs to the picture cache. If it is refused or fails to load, the slot still
// counts as a loaded picture model, with a null picture, so users must check for that.
void Mod_LoadPictureModel(model *mod) {
    mod->type = mod_picture;
    mod->picture = FS_IsSafePath(mod->name, "picture model") ? Draw_CachePic(mod->name) : nullptr;
}
