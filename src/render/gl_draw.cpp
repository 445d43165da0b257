// The 2D drawing services: the glyph sheets, WAD and cached pictures, console
// characters with inline colour codes, tiles, fills and fades, all as
// textured quads in a pixel-unit orthographic projection. Draw_Init also
// connects the texture manager's uploads to the graphics library.
#include "render/screen.h"

#include "render/gl_local.h"
#include "render/render.h"
#include "render/vid.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "models/wad.h"


#include <cstdlib>
#include <cstring>

int char_texture, char_texture_alt;
// Both stay null when Draw_PicFromWad finds no such picture, so users must check them;
// Draw_TileClear does.
pic *draw_disc, *draw_backtile;
int conback_script_index;
// Counted before the graphics-context test, so the totals also move when nothing reaches the
// screen.
draw_stats draw_counts;
// The value is clamped to 0..1 where it is used, and a full-height console ignores it.
cvar con_alpha = CVAR_INIT(con_alpha, "0.5", 1, 0);

static pic *conback;
static bool draw_gl;              // a graphics context is current
static bool draw_modulate;        // colour codes tint the glyphs (console drawing)
// Read by Glyph only while draw_modulate is set; otherwise glyphs are drawn white and opaque.
static float draw_colour[4] = {1, 1, 1, 1};
// One texture shared by every translated picture: it gets its number on first use and its image is
// replaced on each call.
static int translate_texture;

// --- graphics glue -------------------------------------------------------------------

static void GlBind(int texnum) { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texnum)); }

// components chooses only the internal format, with or without alpha; the source must be four
// bytes per pixel in either case.
static void GlImage(int level, int components, int width, int height, const uint8_t *rgba) {
    glTexImage2D(GL_TEXTURE_2D, level, components == 4 ? GL_RGBA : GL_RGB, width, height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, rgba);
}

static void GlFilters(int min_filter, int mag_filter) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
}

// Puts the origin at the top left with y growing downwards. The viewport is in frame pixels and
// the projection in scr_width by scr_height units, so a 1280-wide frame with scr_width 640 shows
// each unit as two pixels. The depth, cull and alpha tests stay off afterwards, so code that needs
// them must enable them again.
void GL_Set2D() {
    if (!draw_gl) return;
    glViewport(0, 0, scr_frame_width, scr_frame_height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, scr_width, scr_height, 0, -99999, 99999);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    // Modulation multiplies the texture by glColor, which is how tints and alpha reach the quads.
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);
}

// Numbers come from a shared counter rather than from the graphics library, so this works without
// a context; the texture object comes into being when the number is first bound.
int Draw_NewTextureNumber() { return next_texture_number++; }

void Draw_SetModulate(bool on) { draw_modulate = on; }

void Draw_GetColour(float out[4]) { memcpy(out, draw_colour, sizeof draw_colour); }

void Draw_SetColour(float r, float g, float b, float a) {
    draw_colour[0] = r;
    draw_colour[1] = g;
    draw_colour[2] = b;
    draw_colour[3] = a;
}

// colour must point to four floats. The current colour is put back to white at the end so that the
// tint does not leak into whatever is drawn next.
static void TexturedQuad(int texnum, float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                         const float *colour) {
    draw_counts.quads++;
    if (!draw_gl) return;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texnum));
    glColor4f(colour[0], colour[1], colour[2], colour[3]);
    glBegin(GL_QUADS);
    glTexCoord2f(s1, t1);
    glVertex2f(x, y);
    glTexCoord2f(s2, t1);
    glVertex2f(x + w, y);
    glTexCoord2f(s2, t2);
    glVertex2f(x + w, y + h);
    glTexCoord2f(s1, t2);
    glVertex2f(x, y + h);
    glEnd();
    glColor4f(1, 1, 1, 1);
}

// --- pictures ------------------------------------------------------------------------

enum { MAX_WAD_PICS = 512 };
// Callers keep pointers into this fixed array, so entries are never moved or dropped singly; only
// Draw_ResetState clears them, after which old pointers refer to blank pictures.
static pic wad_pics[MAX_WAD_PICS];
static char wad_pic_names[MAX_WAD_PICS][WAD_NAME_LENGTH + 1];
static int wad_pic_count;

// The lump of that name, or null: a picture a mission pack or an icon names
// may be absent from gfx.wad without ending the program.
static const lumpinfo *FindLump(const char *name) {
    char clean[WAD_NAME_LENGTH];
    // The cleaned name fills the buffer with no room for a terminator, which is why the comparison
    // is a memcmp over the full length.
    W_CleanName(name, clean);
    for (int i = 0; i < wad_numlumps; i++)
        if (!memcmp(clean, wad_lumps[i].name, WAD_NAME_LENGTH)) return &wad_lumps[i];
    return nullptr;
}

// Returns the cached entry when the same spelling was asked for before. Otherwise it prefers an
// image file under gfx/wad and falls back to the lump's own pixels. Null means a full table or a
// picture found in neither place; failures are not cached, so asking again repeats the search and
// the message.
pic *Draw_PicFromWad(const char *name) {
    for (int i = 0; i < wad_pic_count; i++)
        if (!strcmp(wad_pic_names[i], name)) return &wad_pics[i];
    if (wad_pic_count == MAX_WAD_PICS) {
        Con_Write("Draw_PicFromWad: too many pictures, %s not loaded\n", name);
        return nullptr;
    }
    int width = 0, height = 0;
    const uint8_t *pixels = nullptr;
    if (const lumpinfo *info = FindLump(name)) {
        // A lump of another type counts as absent, leaving pixels null.
        if (info->type == TYP_PICTURE) pixels = W_GetPicture(name, &width, &height);
    }
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof path, "gfx/wad/%s", name);
    int texnum = Img_LoadTexture(path, 0, 0);
    if (texnum) {
        // With a lump present its size is kept, so a 96 x 96 replacement for a 24 x 24 lump still
        // covers 24 x 24 units. The file's own size is used only when there is no lump.
        if (!pixels) {
            width = last_image_width;
            height = last_image_height;
        }
    } else {
        if (!pixels) {
            Con_Write("Draw_PicFromWad: %s not found\n", name);
            return nullptr;
        }
        texnum = GL_LoadTexture(path, width, height, pixels, 0, 1, 1);
    }
    // The slot is claimed only after a texture exists, so failed loads use up no room.
    int i = wad_pic_count++;
    Str_Copy(wad_pic_names[i], name, sizeof wad_pic_names[i]);
    wad_pics[i] = pic{width, height, texnum, 0, 0, 1, 1};
    return &wad_pics[i];
}

// A null picture is ignored, so the result of a failed lookup can be passed straight in.
void Draw_ColouredPic(int x, int y, const pic *p, float r, float g, float b, float a) {
    if (!p) return;
    float colour[4] = {r, g, b, a};
    TexturedQuad(p->texnum, static_cast<float>(x), static_cast<float>(y), static_cast<float>(p->width),
                 static_cast<float>(p->height), p->s1, p->t1, p->s2, p->t2, colour);
}

void Draw_Pic(int x, int y, const pic *p) { Draw_ColouredPic(x, y, p, 1, 1, 1, 1); }
void Draw_AlphaPic(int x, int y, const pic *p, float alpha) { Draw_ColouredPic(x, y, p, 1, 1, 1, alpha); }

void Draw_StretchPic(int x, int y, int w, int h, const pic *p, float alpha) {
    if (!p) return;
    float colour[4] = {1, 1, 1, alpha};
    TexturedQuad(p->texnum, static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                 static_cast<float>(h), p->s1, p->t1, p->s2, p->t2, colour);
}

// Recolours the pixels at draw_menuplyr_pixels through the translation table into a 64 x 64
// texture, then draws it at p's size. p supplies only the width and height; its own texture is not
// used.
void Draw_TransPicTranslate(int x, int y, const pic *p, const uint8_t *translation) {
    if (!p || !translation) return;
    if (draw_gl && draw_menuplyr_pixels && draw_menuplyr_width > 0 && draw_menuplyr_height > 0) {
        static uint32_t trans[64 * 64];
        for (int v = 0; v < 64; v++) {
            // Nearest-row sampling in integers: the product is formed first, then divided by 64.
            // For a height of 56, v = 32 gives row 28 and v = 63 gives row 55, the last one, so
            // the index stays inside the picture.
            const uint8_t *src = draw_menuplyr_pixels + (v * draw_menuplyr_height >> 6) * draw_menuplyr_width;
            for (int u = 0; u < 64; u++) {
                uint8_t index = src[u * draw_menuplyr_width >> 6];
                // Index 255 is tested before translation, so transparent pixels stay transparent
                // whatever the table holds.
                trans[v * 64 + u] = index == 255 ? 0 : tex_rgba_palette[translation[index]];
            }
        }
        if (!translate_texture) translate_texture = Draw_NewTextureNumber();
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(translate_texture));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, trans);
        GlFilters(GL_LINEAR, GL_LINEAR);
    }
    float white[4] = {1, 1, 1, 1};
    TexturedQuad(translate_texture, static_cast<float>(x), static_cast<float>(y), static_cast<float>(p->width),
                 static_cast<float>(p->height), 0, 0, 1, 1, white);
}


// --- characters ------------------------------------------------------------------------

static void Glyph(int texture, float x, float y, int num, float size) {
    num &= 255;
    // Only characters wholly above the screen are skipped; a partly visible row is drawn.
    if (num == 32 || y <= -size) return;
    draw_counts.characters++;
    float s = (num & 15) / 16.0f, t = (num >> 4) / 16.0f;
    const float *colour = draw_modulate ? draw_colour : nullptr;
    static const float white[4] = {1, 1, 1, 1};
    TexturedQuad(texture, x, y, size, size, s, t, s + 1 / 16.0f, t + 1 / 16.0f, colour ? colour : white);
    draw_counts.quads--;   // counted as a character, not a picture
}

void Draw_Character(int x, int y, int num) {
    Glyph(char_texture, static_cast<float>(x), static_cast<float>(y), num, 8);
}

void Draw_CharacterAlt(int x, int y, int num) {
    // Without an alternate sheet the normal one is used, so the text still appears.
    Glyph(char_texture_alt ? char_texture_alt : char_texture, static_cast<float>(x), static_cast<float>(y), num, 8);
}

void Draw_ScaledCharacter(int x, int y, int num, float scale) {
    Glyph(char_texture, static_cast<float>(x), static_cast<float>(y), num, 8 * scale);
}

// Walks text with the colour codes: calls `put` for every drawn character
// with its cell. A code cut off by the end of the text ends the walk.
template <typename Put> static void WalkColoured(const char *text, int count, Put put) {
    // A negative count means the whole string; a larger count than the text still stops at the
    // terminator.
    int n = count < 0 ? Str_Len(text) : count;
    int length = 0;
    while (length < n && text[length]) length++;
    float colour[3] = {1, 1, 1};
    int cell = 0;
    for (int i = 0; i < length;) {
        bool digits = true;
        // Positions past the end do not clear the flag, so a code cut short, such as "&f9" at the
        // end, is still recognised and swallowed instead of being printed.
        for (int k = 2; k <= 4; k++)
            if (i + k < length && (text[i + k] < '0' || text[i + k] > '9')) digits = false;
        if (text[i] == '&' && i + 1 < length && text[i + 1] == 'f' && digits) {
            // The code takes seven characters: "&f", three digits for red, green and blue, and two
            // more that are skipped unread. "&f900" plus two characters gives pure red, and the
            // next character takes the current cell, since codes do not advance it.
            if (i + 7 > length) return;
            colour[0] = (text[i + 2] - '0') / 9.0f;
            colour[1] = (text[i + 3] - '0') / 9.0f;
            colour[2] = (text[i + 4] - '0') / 9.0f;
            i += 7;
            continue;
        }
        // The reset code takes three characters, the third skipped unread, and returns to white.
        if (text[i] == '&' && i + 1 < length && text[i + 1] == 'r') {
            if (i + 3 > length) return;
            colour[0] = colour[1] = colour[2] = 1;
            i += 3;
            continue;
        }
        put(cell++, static_cast<unsigned char>(text[i]), colour);
        i++;
    }
}

// Colour codes replace only red, green and blue; alpha comes from the colour set before the call.
// Both the colour and the modulate flag are restored, so a code in one string cannot tint the
// next.
void Draw_String(int x, int y, const char *text, int count) {
    if (!text) return;
    float saved[4];
    memcpy(saved, draw_colour, sizeof saved);
    bool saved_modulate = draw_modulate;
    draw_modulate = true;
    WalkColoured(text, count, [&](int cell, unsigned char ch, const float *colour) {
        Draw_SetColour(colour[0], colour[1], colour[2], saved[3]);
        Draw_Character(x + 8 * cell, y, ch);
    });
    memcpy(draw_colour, saved, sizeof saved);
    draw_modulate = saved_modulate;
}

// Setting bit 7 selects the lower half of the sheet: 'A' (65) becomes 193, row 12. Colour codes
// are not interpreted here, and a space becomes 160, which Glyph does not skip.
void Draw_StringHigh(int x, int y, const char *text) {
    for (int i = 0; text && text[i]; i++) Draw_Character(x + 8 * i, y, static_cast<unsigned char>(text[i]) | 128);
}

void Draw_ScaledString(int x, int y, const char *text, float scale) {
    for (int i = 0; text && text[i]; i++)
        Draw_ScaledCharacter(x + static_cast<int>(8 * scale * i), y, static_cast<unsigned char>(text[i]), scale);
}

// --- fills, tiles and fades ---------------------------------------------------------------

void Draw_FillRGBA(int x, int y, int w, int h, float r, float g, float b, float a) {
    draw_counts.quads++;
    if (!draw_gl) return;
    // Texturing is switched off so that the bound texture does not affect the fill, and back on
    // because the 2D state expects it.
    glDisable(GL_TEXTURE_2D);
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    glVertex2f(static_cast<float>(x), static_cast<float>(y));
    glVertex2f(static_cast<float>(x + w), static_cast<float>(y));
    glVertex2f(static_cast<float>(x + w), static_cast<float>(y + h));
    glVertex2f(static_cast<float>(x), static_cast<float>(y + h));
    glEnd();
    glColor4f(1, 1, 1, 1);
    glEnable(GL_TEXTURE_2D);
}

void Draw_Fill(int x, int y, int w, int h, int colour) {
    // Red is in the lowest byte, then green, then blue. The palette's alpha byte is ignored, so
    // the fill is opaque for every index.
    uint32_t c = tex_rgba_palette[colour & 255];
    Draw_FillRGBA(x, y, w, h, (c & 255) / 255.0f, (c >> 8 & 255) / 255.0f, (c >> 16 & 255) / 255.0f, 1);
}

void Draw_TileClear(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    if (!draw_backtile) {
        Draw_FillRGBA(x, y, w, h, 0, 0, 0, 1);
        return;
    }
    float white[4] = {1, 1, 1, 1};
    // Texture coordinates follow the screen position, one repeat per 64 units, so neighbouring
    // cleared areas join without a seam. x = 32 and w = 64 run from 0.5 to 1.5, which relies on
    // the repeat wrapping set in Draw_Init.
    TexturedQuad(draw_backtile->texnum, static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                 static_cast<float>(h), x / 64.0f, y / 64.0f, (x + w) / 64.0f, (y + h) / 64.0f, white);
}

void Draw_FadeScreen() { Draw_FillRGBA(0, 0, scr_width, scr_height, 0, 0, 0, 0.8f); }

void Draw_ConsoleBackground(int lines) {
    if (lines <= 0) return;
    float alpha = lines < scr_height ? con_alpha.value : 1.0f;
    if (alpha > 1) alpha = 1;
    if (alpha < 0) alpha = 0;
    if (conback) {
        // The background is pushed up with the console rather than squeezed.
        pic p = *conback;
        p.width = scr_width;
        p.height = scr_height;
        // The call below takes no alpha, so it is handed over through the shared draw colour,
        // which is left white and opaque afterwards.
        Draw_SetColour(1, 1, 1, alpha);
        // With scr_height 480 and 200 lines the picture starts at y = -280, so its bottom 200
        // units show.
        R_DrawScriptedPic(0, lines - scr_height, &p);
        Draw_SetColour(1, 1, 1, 1);
    } else {
        Draw_FillRGBA(0, 0, scr_width, lines, 0, 0, 0, alpha);
    }
    char banner[64];
    Com_sprintf(banner, sizeof banner, "MoxZ %s", __DATE__ " " __TIME__);
    // Right-aligned at eight units per character, ending eight units short of the edge and moving
    // with the console's bottom edge.
    Draw_String(scr_width - 8 - 8 * Str_Len(banner), lines - 16, banner);
}

// Forgets texture numbers and pictures without deleting textures from the graphics library.
// Pointers into wad_pics are cleared along with the table, and drawing only counts until Draw_Init
// runs again.
void Draw_ResetState() {
    wad_pic_count = 0;
    for (pic &p : wad_pics) p = pic{};
    char_texture = char_texture_alt = 0;
    draw_disc = draw_backtile = conback = nullptr;
    translate_texture = 0;
    draw_gl = false;
    tex_gl = tex_gl_ops{};
    tex_upload_hook = nullptr;
    draw_counts = draw_stats{};
}

// --- start-up ------------------------------------------------------------------------------

// The "conchars" lump: 128 x 128 indices, 0 (the background) made transparent.
static int LoadGlyphSheet() {
    int texnum = Img_LoadTexture("gfx/wad/conchars", 0, 0);
    if (texnum) return texnum;
    const lumpinfo *info = FindLump("conchars");
    const uint8_t *data = info ? static_cast<const uint8_t *>(W_GetLumpData("conchars")) : nullptr;
    // The size is checked because the loop below reads all 16384 bytes.
    if (!info || !data || info->size < 128 * 128) {
        Con_Write("Draw_Init: no console font\n");
        return 0;
    }
    static uint8_t sheet[128 * 128];
    // Index 255 is the transparent one, so background zeros are turned into it in a separate
    // buffer, leaving the lump data unchanged.
    for (int i = 0; i < 128 * 128; i++) sheet[i] = data[i] ? data[i] : 255;
    return GL_LoadTexture("charset", 128, 128, sheet, 0, 1, 1);
}

// The order matters: the upload functions and the palette must be in place before the first
// texture is loaded, and the scripts before the console background is looked up.
void Draw_Init() {
    draw_gl = gl_available;
    Cvar_RegisterVariable(&gl_max_size);
    Cvar_RegisterVariable(&con_alpha);
    Cmd_AddCommand("gl_texturemode", Tex_TextureMode_f);
    Cmd_AddCommand("resetTextures", Tex_ResetTextures_f);
    if (draw_gl) {
        GLint max = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
        Cvar_SetNumber("gl_max_size", static_cast<float>(max));
        // Rows are read as tightly packed, whatever their width.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        tex_gl.bind = GlBind;
        tex_gl.image = GlImage;
        tex_gl.filters = GlFilters;
        tex_upload_hook = Tex_UploadEntry;
    }
    if (host_basepal) Tex_SetPalette(host_basepal);
    // The video layer's table has the start-up gamma applied already.
    if (vid_initialized) memcpy(tex_rgba_palette, d_8to24table, sizeof tex_rgba_palette);

    char_texture = LoadGlyphSheet();
    char_texture_alt = Img_LoadTexture("gfx/wad/concharsalt", 0, 0);
    if (!char_texture_alt) char_texture_alt = char_texture;

    // The scripts first: the console background looks its own up.
    Con_Write("Loading Scripts\n");
    R_LoadTextureScripts();
    R_LoadModelScripts();

    conback = Draw_CachePic("gfx/conback.lmp");
    // The lines below dereference conback, so this call must not return.
    if (!conback) Sys_FatalError("Couldn't load gfx/conback.lmp");
    conback_script_index = R_FindTextureScript("conback");
    conback->script_index = conback_script_index;

    r_caustics_texture = Img_LoadTexture("textures/shiny", 0, 1);   // optional: without it no caustics pass
    draw_disc = Draw_PicFromWad("disc");
    draw_backtile = Draw_PicFromWad("backtile");
    // Wrapping is a property of the bound texture, so the tile has to be bound before it is set.
    if (draw_backtile && draw_gl) {
        // The tile repeats across the cleared border.
        GlBind(draw_backtile->texnum);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }

    R_MakeBuiltinCrosshair();
    R_LoadCrosshairScript();
}
