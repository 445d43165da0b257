// The two layers of a map's "sky" texture: the right half of the 256 x 128
// picture becomes the opaque solid layer, the left half the alpha layer whose
// index-0 pixels are see-through. Both are 128 x 128 RGBA textures whose
// numbers are taken once and reused by every later map.
#include "render/render.h"

#include "models/texman.h"
#include "render/gl_local.h"
#include "render/vid.h"

#include <cstring>

int sky_solid_texture, sky_alpha_texture;

static void UploadLayer(int texnum, int components, const uint32_t *pixels) {
    if (!gl_available) return;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texnum));
    glTexImage2D(GL_TEXTURE_2D, 0, components, 128, 128, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    GL_InvalidateBinds();
}

void R_InitSky(const uint8_t *pixels, int bytes_per_pixel) {
    if (!pixels || (bytes_per_pixel != 1 && bytes_per_pixel != 4)) return;
    static uint32_t layer[128 * 128];
    uint32_t average = 0;

    if (bytes_per_pixel == 1) {
        unsigned r = 0, g = 0, b = 0;
        for (int i = 0; i < 128; i++)
            for (int j = 0; j < 128; j++) {
                uint32_t c = d_8to24table[pixels[i * 256 + j + 128]];
                layer[i * 128 + j] = c;
                r += c & 0xff;
                g += (c >> 8) & 0xff;
                b += (c >> 16) & 0xff;
            }
        average = (r >> 14) | (g >> 14) << 8 | (b >> 14) << 16;   // alpha 0
    } else {
        for (int i = 0; i < 128; i++) memcpy(&layer[i * 128], pixels + 4 * (i * 256 + 128), 128 * 4);
    }
    if (!sky_solid_texture) sky_solid_texture = next_texture_number++;
    UploadLayer(sky_solid_texture, 3, layer);

    if (bytes_per_pixel == 1) {
        for (int i = 0; i < 128; i++)
            for (int j = 0; j < 128; j++) {
                int p = pixels[i * 256 + j];
                layer[i * 128 + j] = p == 0 ? average : d_8to24table[p];
            }
    } else {
        for (int i = 0; i < 128; i++) memcpy(&layer[i * 128], pixels + 4 * (i * 256), 128 * 4);
    }
    if (!sky_alpha_texture) sky_alpha_texture = next_texture_number++;
    UploadLayer(sky_alpha_texture, 4, layer);
}
