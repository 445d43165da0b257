// The players' colour-translated skins: each scoreboard slot's first-
// generation skin with the shirt and trouser ranges moved to the player's
// colours, resampled to a fixed size and uploaded into the slot's own handle.
#include "render/render.h"

#include "client/client.h"
#include "core/console.h"
#include "core/host.h"
#include "models/texman.h"

#include <cstring>

// First palette indices of the two ranges that get recoloured, each RANGE_LENGTH entries long;
// R_PlayerTranslation maps all other indices to themselves.
enum { SHIRT_FIRST = 16, TROUSERS_FIRST = 96, RANGE_LENGTH = 16 };

void R_PlayerTranslation(int colours, uint8_t table[256]) {
    for (int i = 0; i < 256; i++) table[i] = static_cast<uint8_t>(i);
    // The high nibble picks the shirt ramp and the low nibble the trousers, each scaled to the
    // first index of a 16-entry palette row. With colours 0x4C, top is 64, so entries 16..31
    // become 64..79; bottom is 192, so entries 96..111 become 207 down to 192.
    int top = colours & 0xF0, bottom = (colours & 0x0F) << 4;
    // Ramps from 128 on run light to dark, so they are laid in reversed.
    for (int i = 0; i < RANGE_LENGTH; i++) {
        table[SHIRT_FIRST + i] = static_cast<uint8_t>(top < 128 ? top + i : top + 15 - i);
        table[TROUSERS_FIRST + i] = static_cast<uint8_t>(bottom < 128 ? bottom + i : bottom + 15 - i);
    }
}

void R_PlayerSkinSize(int *width, int *height) {
    // The texture manager's rule: gl_max_size as a power of two of at least 2.
    *width = Tex_ScaledSize(PLAYER_SKIN_WIDTH);
    *height = Tex_ScaledSize(PLAYER_SKIN_HEIGHT);
}

void R_ResampleSkin(const uint8_t *source, int source_width, int source_height, const uint8_t *translation,
                    uint8_t *out, int width, int height) {
    // Steps are 16.16 fixed point, so source sizes must stay below 65536 and output sizes above
    // zero. Going from 296 to 256 gives a step of 75776, about 1.156 source texels.
    uint32_t xstep = (static_cast<uint32_t>(source_width) << 16) / static_cast<uint32_t>(width);
    uint32_t ystep = (static_cast<uint32_t>(source_height) << 16) / static_cast<uint32_t>(height);
    // Starting half a step in samples near the middle of each output texel. In the 296 to 256 case
    // the last index is 295, still inside the row.
    uint32_t yfrac = ystep >> 1;
    for (int y = 0; y < height; y++, yfrac += ystep) {
        const uint8_t *row = source + static_cast<size_t>(yfrac >> 16) * source_width;
        uint32_t xfrac = xstep >> 1;
        for (int x = 0; x < width; x++, xfrac += xstep) {
            uint32_t rgba = tex_rgba_palette[translation[row[xfrac >> 16]]];
            memcpy(out, &rgba, 4);
            out += 4;
        }
    }
}

// What each slot's translated skin was last built from.
struct built_skin {
    // Null means nothing has been built for the slot, which is the state R_ResetPlayerSkins
    // restores to force a mismatch.
    const model *m;
    int skin, colours;
};
static built_skin built[MAX_PLAYER_SKINS];

void R_ResetPlayerSkins() { memset(built, 0, sizeof built); }

// True only if the slot's model, skin number and colours all match the last build; a slot that is
// out of range or has no scores gives false.
bool R_PlayerSkinCurrent(int player) {
    if (player < 0 || player >= MAX_PLAYER_SKINS || player >= cl.maxclients || !cl.scores) return false;
    const entity &e = cl_entities[player + 1];
    const built_skin &b = built[player];
    return b.m && b.m == e.model && b.skin == e.skinnum && b.colours == cl.scores[player].colors;
}

void R_TranslateSkin(int player) {
    if (player < 0 || player >= MAX_PLAYER_SKINS || player >= cl.maxclients || !cl.scores) return;
    entity *e = &cl_entities[player + 1];
    model *m = e->model;
    // The type and generation are checked before the model data is read as an alias_header.
    // Leaving here keeps the slot's earlier record.
    if (!m || m->type != mod_alias || m->alias_generation != 1) return;
    const alias_header *h = static_cast<const alias_header *>(Mod_Extradata(m));

    int skin = e->skinnum;
    if (skin < 0 || skin >= h->skin_count) {
        Con_Write("(%d): Invalid player skin #%d\n", player, skin);
        skin = 0;
    }
    // Widened before multiplying so that large dimensions can't overflow int.
    int64_t count = static_cast<int64_t>(h->skin_width) * h->skin_height;
    if (count & 3) Host_Error("R_TranslateSkin: s&3");

    uint8_t table[256];
    R_PlayerTranslation(cl.scores[player].colors, table);
    int width, height;
    R_PlayerSkinSize(&width, &height);
    // Sized for the full constants, so R_PlayerSkinSize must not return anything larger.
    static uint8_t pixels[PLAYER_SKIN_WIDTH * PLAYER_SKIN_HEIGHT * 4];
    const uint8_t *source = reinterpret_cast<const uint8_t *>(h) + h->skin_pixels[skin];
    R_ResampleSkin(source, h->skin_width, h->skin_height, table, pixels, width, height);
    // Keeps the entity's raw skinnum, not the fallback 0; otherwise an invalid number would never
    // compare equal in R_PlayerSkinCurrent.
    built[player] = {m, e->skinnum, cl.scores[player].colors};

    if (!r_player_textures || !tex_gl.bind || !tex_gl.image) return;
    // Slot handles are consecutive, counted from r_player_textures.
    tex_gl.bind(r_player_textures + player);
    tex_gl.image(0, 3, width, height, pixels);
    if (tex_gl.filters) tex_gl.filters(TEX_LINEAR, TEX_LINEAR);
    GL_InvalidateBinds();
}
