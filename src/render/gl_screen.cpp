// The per-frame screen update: the view layout, the 3D view, then the 2D
// overlays in their fixed order (crosshair, icons, centre print, status bar,
// screen pictures, console, menus), the frame-rate counter, the loading
// plaque, screenshots and the screen commands.
#include "render/screen.h"

#include "render/gl_local.h"
#include "render/vid.h"

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "host/host.h"
#include "models/model.h"
#include "ui/keys.h"
#include "ui/view.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

cvar scr_fov = CVAR_INIT(fov, "90", 0, 0);
cvar scr_viewsize = CVAR_INIT(viewsize, "100", 1, 0);
// Virtual screen units per second the console slides. At 900, a console opening to half of a
// 480-line screen (240 units) takes a little over a quarter of a second.
cvar scr_conspeed = CVAR_INIT(scr_conspeed, "900", 0, 0);
cvar scr_showram = CVAR_INIT(showram, "1", 0, 0);
cvar scr_showturtle = CVAR_INIT(showturtle, "0", 0, 0);
cvar scr_showpause = CVAR_INIT(showpause, "1", 0, 0);
cvar gl_triplebuffer = CVAR_INIT(gl_triplebuffer, "1", 1, 0);
cvar brightness = CVAR_INIT(brightness, "1.0", 1, 0);
cvar dbrightness = CVAR_INIT(dbrightness, "0", 0, 0);
// Seconds a centre print stays up; SCR_CenterPrint copies it into scr_centertime_off, so a change
// affects the next message, not the one showing.
cvar scr_centertime = CVAR_INIT(scr_centertime, "2", 0, 0);
// Characters per second for texts that type themselves out.
cvar scr_printspeed = CVAR_INIT(scr_printspeed, "8", 0, 0);

// The 3D view's rectangle in virtual screen units, measured from the top left corner. Code that
// hands it to GL directly must scale it to frame pixels and turn y round, as R_RenderView does
// below.
vrect scr_vrect;
// Size of the virtual screen in which all 2D drawing is laid out; the real pixel size is held
// apart in scr_frame_width and scr_frame_height, which the screenshots read back.
int scr_width = 640, scr_height = 480;
int scr_frame_width = 640, scr_frame_height = 480;
int sb_lines;
float scr_fov_x = 90, scr_fov_y;
// Height of the console now showing, in virtual units; it moves towards scr_conlines a step each
// frame.
float scr_con_current;
bool scr_initialized;
bool scr_disabled_for_loading;
int scr_pending_shot;

char scr_centerstring[CENTER_PRINT_SIZE];
// Seconds left for the centre print, counted down by frame_time, while scr_centertime_start is a
// moment on the cl.time clock and drives the typing and the fade.
float scr_centertime_off;
static double scr_centertime_start;
static int scr_center_lines;

crosshair_def crosshairs[MAX_CROSSHAIRS];
bool crosshair_script_loaded;

static double scr_disabled_time;
static bool scr_drawloading;
static bool scr_skip_update;
static int scr_copyeverything, scr_fullupdate, scr_pages;
static float scr_conlines;
// Values the current layout was made from. -1 lies outside the clamped range of both settings, so
// storing it makes the next frame compute the layout again.
static float old_fov = -1, old_viewsize = -1;
static bool old_intermission;
static pic *scr_net, *scr_turtle, *scr_ram;
static pic *mapshot_picture, *mapshot_name;
static bool scr_gl;

// Reads a setting by name on each call, for those this code holds no variable for; the fallback
// covers a name that is not registered.
static float CvarNumber(const char *name, float fallback) {
    cvar *v = Cvar_Find(name);
    return v ? v->value : fallback;
}

// --- layout ---------------------------------------------------------------------------------

float SCR_CalcFov(float fov_x, float width, float height) {
    // Negated on purpose: a value that is not a number fails both comparisons and so ends here
    // too, instead of passing into tan.
    if (!(fov_x >= 1 && fov_x <= 179)) Sys_FatalError("Bad fov: %f", fov_x);
    // Dividing by 360 rather than 180 gives half the angle in radians. For fov 90 on 640x480 the
    // tangent is 1, x is 640, and the vertical angle is twice atan(480 / 640), about 73.7 degrees.
    double x = width / tan(fov_x / 360.0 * M_PI);
    return static_cast<float>(atan(height / x) * 360.0 / M_PI);
}

void SCR_CalcLayout(int width, int height, bool intermission) {
    // Written so that a value that is not a number (a server can stuff "fov nan") clamps too.
    if (!(scr_viewsize.value >= 30)) Cvar_Set("viewsize", "30");
    if (scr_viewsize.value > 120) Cvar_Set("viewsize", "120");
    if (!(scr_fov.value >= 10)) Cvar_Set("fov", "10");
    if (scr_fov.value > 170) Cvar_Set("fov", "170");

    float size;
    bool full = false;
    if (intermission) {
        sb_lines = 0;
        size = 100;
        full = true;
    } else {
        // Above 100 the view is already full size, and the setting only takes away status bar
        // lines: 48 below 110, 24 from 110, none from 120.
        if (scr_viewsize.value >= 120) sb_lines = 0;
        else if (scr_viewsize.value >= 110) sb_lines = 24;
        else sb_lines = 48;
        size = scr_viewsize.value < 100 ? scr_viewsize.value : 100;
        if (scr_viewsize.value >= 100) full = sb_lines == 0;
    }
    float fraction = size / 100.0f;
    // Viewsize 80 on a 640x480 screen gives a 512x384 view at (64, 48). The status bar's lines are
    // not taken off the height, so the bar is drawn over the bottom of a large view.
    scr_vrect.width = static_cast<int>(width * fraction);
    if (scr_vrect.width < 96) scr_vrect.width = 96;
    scr_vrect.height = static_cast<int>(height * fraction);
    if (scr_vrect.height > height) scr_vrect.height = height;
    scr_vrect.x = (width - scr_vrect.width) / 2;
    scr_vrect.y = full ? 0 : (height - scr_vrect.height) / 2;
    scr_fov_x = scr_fov.value;
    scr_fov_y = SCR_CalcFov(scr_fov_x, static_cast<float>(scr_vrect.width), static_cast<float>(scr_vrect.height));
    // Stored after the clamping above, so the comparison in SCR_UpdateScreen finds them equal next
    // frame. A setting that stayed not-a-number would differ from itself and redo the layout every
    // frame.
    old_fov = scr_fov.value;
    old_viewsize = scr_viewsize.value;
    old_intermission = intermission;
}

// No limit is checked here: the changed value makes the next drawn frame run SCR_CalcLayout, which
// clamps it. Stepping up from 120 gives 130 and falls back to 120.
static void SCR_SizeUp_f() { Cvar_SetNumber("viewsize", scr_viewsize.value + 10); }
static void SCR_SizeDown_f() { Cvar_SetNumber("viewsize", scr_viewsize.value - 10); }

// --- centre print -----------------------------------------------------------------------------

void SCR_CenterPrint(const char *text) {
    if (!text) text = "";
    Str_Copy(scr_centerstring, text, sizeof scr_centerstring);
    scr_centertime_off = scr_centertime.value;
    scr_centertime_start = cl.time;
    if (CvarNumber("print_center_to_console", 0)) Con_Write("%s\n", scr_centerstring);
    // Counted in the stored copy, so text cut off by the buffer is not counted. It starts at 1
    // because a text without a line break is still one line.
    scr_center_lines = 1;
    for (const char *s = scr_centerstring; *s; s++)
        if (*s == '\n') scr_center_lines++;
}

// Turns the stored text into at most max placed characters and returns how many; nothing is drawn
// here. A leading slash and one of the known letters choose the placement and are not shown
// themselves.
int SCR_LayoutCenterPrint(center_glyph *out, int max, int width, int height, double now, bool intermission) {
    const char *text = scr_centerstring;
    char mode = text[0] == '/' && text[1] ? text[1] : 0;
    // With an unknown letter the text is ordinary, and its slash and letter are printed like the
    // rest.
    if (mode && !strchr("TYDAHNO", mode)) mode = 0;
    const char *start = text + (mode ? (mode == 'N' ? 4 : 2) : 0);
    // The N form carries two more characters after its letter. Without them start would point past
    // the end of the text, so this has to come before start is read.
    if (mode == 'N' && (!text[2] || !text[3])) return 0;
    int remaining = 99999;
    // Intermission texts and "/T" texts type themselves out.
    if (intermission || mode == 'T') {
        // At 8 characters a second, 1.5 seconds after the print 12 characters show. The range is
        // checked before the conversion because a double too large for an int has no defined
        // result; a clock behind the start time shows nothing.
        double typed = scr_printspeed.value * (now - scr_centertime_start);
        remaining = typed > 0 ? (typed < 99999 ? static_cast<int>(typed) : 99999) : 0;
    }
    // Texts of more than four lines start near the top, to leave them room; shorter ones start
    // about a third of the way down.
    int y = scr_center_lines > 4 ? 48 : static_cast<int>(height * 0.35);
    bool alt = mode == 'A' && CvarNumber("gl_fontalt", 0) != 0;
    int limit = mode == 'O' ? 4090 : 40;
    int count = 0, line_index = 0;
    for (;;) {
        int length = 0;
        while (length < limit && start[length] && start[length] != '\n') length++;
        for (int col = 0; col < length && count < max; col++) {
            // The budget runs across all lines of the text, and line breaks cost nothing. Leaving
            // here also ends the lines after this one.
            if (remaining-- <= 0) return count;
            center_glyph g{0, 0, static_cast<unsigned char>(start[col]), alt};
            switch (mode) {
            case 'Y':
                // Text running down the screen: the column moves y, and the running line position
                // becomes x, so each further line lies 8 units to the right.
                g.x = y;
                g.y = (width - 8 * length) / 2 + 8 * col;
                break;
            case 'D':
                g.x = 20 + 16 * col;
                g.y = y + static_cast<int>(0.4 * height);
                break;
            case 'A':
            case 'H':
                // Left aligned. A and H share this placement; they differ only in that A can ask
                // for the alternate font.
                g.x = 20 + 8 * col;
                g.y = y + static_cast<int>(0.4 * height);
                break;
            case 'N':
                // The two characters are tenths of the screen: "/N53" on 640x480 starts at x 320,
                // y 144, and further lines go down from there.
                g.x = 8 * col + width * (text[2] - '0') / 10;
                g.y = height * (text[3] - '0') / 10 + 8 * line_index;
                break;
            case 'O': {
                // This form folds long lines itself. At width 640 a row holds 80 - 16 = 64
                // characters, so column 70 lands in the second row at x 4 + 8 * 6 = 52, 12 units
                // lower. The minimum of 1 keeps a narrow screen from dividing by zero.
                int wrap = width / 8 - 16;
                if (wrap < 1) wrap = 1;
                g.x = 4 + 8 * (col % wrap);
                g.y = static_cast<int>(0.4 * height) + 12 * (col / wrap);
                break;
            }
            default:
                g.x = (width - 8 * length) / 2 + 8 * col;
                g.y = y;
                break;
            }
            out[count++] = g;
        }
        y += 8;
        line_index++;
        // Characters past the line's limit are dropped, not wrapped.
        while (*start && *start != '\n') start++;
        if (!*start) break;
        start++;
    }
    return count;
}

static void SCR_DrawCenterPrint() {
    static center_glyph glyphs[4096];
    int n = SCR_LayoutCenterPrint(glyphs, 4096, scr_width, scr_height, cl.time, cl.intermission != 0);
    float alpha = 1;
    if (!cl.intermission && CvarNumber("centerfade", 0)) {
        // Fades in over the first second and out over the next: alpha is 0.5 at half a second, 1
        // at one second, 0.5 at one and a half, and 0 from two seconds on, whatever time
        // scr_centertime still leaves.
        double t = cl.time - scr_centertime_start;
        alpha = static_cast<float>(t < 1 ? t : 2 - t);
        if (alpha < 0) alpha = 0;
        if (alpha > 1) alpha = 1;
    }
    Draw_SetModulate(true);
    Draw_SetColour(1, 1, 1, alpha);
    for (int i = 0; i < n; i++) {
        if (glyphs[i].alt) Draw_CharacterAlt(glyphs[i].x, glyphs[i].y, glyphs[i].ch);
        else Draw_Character(glyphs[i].x, glyphs[i].y, glyphs[i].ch);
    }
    // Colour and modulation are shared drawing state; left faded, they would tint the overlays
    // drawn after the text.
    Draw_SetColour(1, 1, 1, 1);
    Draw_SetModulate(false);
}

static void SCR_CheckDrawCenterPrint() {
    // Counted down before the test of key_dest, so a message also runs out while a menu or the
    // console has the keys. An intermission text is shown however little time is left.
    scr_centertime_off -= static_cast<float>(frame_time);
    if (scr_centertime_off <= 0 && !cl.intermission) return;
    if (key_dest != key_game) return;
    SCR_DrawCenterPrint();
}

// --- crosshair and icons --------------------------------------------------------------------------

void R_MakeBuiltinCrosshair() {
    static uint8_t image[CROSSHAIR_SIZE * CROSSHAIR_SIZE * 4];
    for (int y = 0; y < CROSSHAIR_SIZE; y++)
        for (int x = 0; x < CROSSHAIR_SIZE; x++) {
            uint8_t *p = image + (y * CROSSHAIR_SIZE + x) * 4;
            // Two crossing bars, each 2 texels thick and 10 long (11 to 20). The other texels are
            // white as well and differ only in their zero alpha.
            bool plus = ((x == 15 || x == 16) && y >= 11 && y <= 20) || ((y == 15 || y == 16) && x >= 11 && x <= 20);
            p[0] = p[1] = p[2] = 255;
            p[3] = plus ? 214 : 0;
        }
    // The built-in picture lives in slot 1, which SCR_DrawCrosshair uses for whatever number is
    // set while no script is loaded. SCR_ResetState clears the slot with the rest of the table.
    crosshairs[1].texture = GL_LoadTexture("crosshair1", CROSSHAIR_SIZE, CROSSHAIR_SIZE, image, 1, 1, 4);
}

void SCR_DrawCrosshair() {
    cvar *v = Cvar_Find("crosshair");
    // Also leaves when the setting is not a number, before it is converted to an index below.
    if (!v || !(v->value > 0)) return;
    if (v->value > 10) {
        Cvar_Set("crosshair", "0");
        return;
    }
    // A fraction below 1 picks the first entry rather than the one before the table.
    int entry = static_cast<int>(v->value) - 1;
    if (entry < 0) entry = 0;
    int x = scr_width / 2 - 16 + static_cast<int>(CvarNumber("cl_crossx", 0));
    int y = scr_height / 2 - 8 + static_cast<int>(CvarNumber("cl_crossy", 0));
    pic p{CROSSHAIR_SIZE, CROSSHAIR_SIZE, crosshairs[1].texture, 0, 0, 1, 1};
    if (!crosshair_script_loaded) {
        Draw_Pic(x, y, &p);
        return;
    }
    // With a script loaded, the entry replaces texture, size and colour; 1 selects entry 0 and 10
    // selects entry 9.
    const crosshair_def &c = crosshairs[entry];
    p.texnum = c.texture;
    p.width = static_cast<int>(c.xsize);
    p.height = static_cast<int>(c.ysize);
    Draw_ColouredPic(x, y, &p, c.red, c.green, c.blue, c.alpha);
}

static void SCR_DrawNet() {
    if (cls.state != ca_connected || cls.demoplayback) return;
    // Shows the icon once the server has been silent for 0.3 seconds. Demo playback was ruled out
    // above, as it has no live connection to watch.
    if (real_time - cl.last_received_message < 0.3) return;
    Draw_Pic(scr_vrect.x + 64, scr_vrect.y, scr_net);
}

static void SCR_DrawTurtle() {
    static int count;
    if (!scr_showturtle.value) return;
    // One frame faster than 10 a second starts the count again, so the icon needs three slow
    // frames in a row and does not flash on a single hitch.
    if (frame_time < 0.1) {
        count = 0;
        return;
    }
    if (++count < 3) return;
    Draw_Pic(scr_vrect.x, scr_vrect.y, scr_turtle);
}

static void SCR_DrawPause() {
    if (!scr_showpause.value || !cl.paused) return;
    pic *p = Draw_CachePic("gfx/pause.lmp");
    // Centred in the part of the screen above the lowest 48 units, whether or not the status bar
    // is showing.
    if (p) Draw_Pic((scr_width - p->width) / 2, (scr_height - 48 - p->height) / 2, p);
}

static void SCR_DrawFPS() {
    static double last_real, last_update;
    static char text[32];
    // Time since the previous call, taken on every call so that it spans one frame. The text
    // changes at most about ten times a second and shows that single frame's rate, not an average:
    // 0.02 seconds gives 50.
    double elapsed = real_time - last_real;
    last_real = real_time;
    // The second test covers a client clock that went back; without it the number would stand
    // still until the clock passed the old mark again.
    if (cl.time - last_update >= 0.1 || cl.time < last_update) {
        last_update = cl.time;
        int rate = elapsed > 0 ? static_cast<int>(1 / elapsed + 0.5) : 0;
        Com_sprintf(text, sizeof text, "%3i FPS", rate);
        float croak = CvarNumber("fpscroak", 0);
        if (rate < croak) Con_Write(" %d FPS, %.0f Croak\n", rate, croak);
    }
    if (show_fps.value) Draw_String(scr_width - 64, 0, text);
}

// --- screen pictures -------------------------------------------------------------------------

enum { MAX_ONE_FRAME_PICS = 32 };
struct one_frame_pic {
    char path[SCREEN_PIC_PATH_SIZE];
    int x, y;
    float alpha;
};
static one_frame_pic one_frame[MAX_ONE_FRAME_PICS];
static int one_frame_count;

void SCR_OneFramePic(const char *path, int x, int y, float alpha) {
    // Requests beyond the table's 32 are dropped. The table is emptied when SCR_DrawScreenPics has
    // drawn it.
    if (!path || one_frame_count == MAX_ONE_FRAME_PICS) return;
    one_frame_pic &p = one_frame[one_frame_count++];
    Str_Copy(p.path, path, sizeof p.path);
    p.x = x;
    p.y = y;
    p.alpha = alpha;
}

// A picture named by the server: refused when its path could leave the game
// directories; a missing one prints (in Draw_CachePic) and draws nothing.
enum { MAX_FAILED_PICS = 64 };
static char failed_pics[MAX_FAILED_PICS][SCREEN_PIC_PATH_SIZE];
static int failed_pic_count, failed_pic_next;

static pic *ServerPic(const char *path) {
    // An empty name is no error and is not remembered as a failed one.
    if (!path[0]) return nullptr;
    // Refused or missing names are remembered so the message is printed once, not every frame.
    for (int i = 0; i < failed_pic_count; i++)
        if (!strcmp(failed_pics[i], path)) return nullptr;
    pic *p = FS_IsSafePath(path, "screen picture") ? Draw_CachePic(path) : nullptr;
    if (!p) {
        // The table is a ring: with 64 names stored, the next failure overwrites the oldest, and
        // that name is looked up and reported afresh if it comes again. A name stays refused even
        // if its file appears later, until it is overwritten or SCR_ResetState clears the table.
        Str_Copy(failed_pics[failed_pic_next], path, sizeof failed_pics[0]);
        failed_pic_next = (failed_pic_next + 1) % MAX_FAILED_PICS;
        if (failed_pic_count < MAX_FAILED_PICS) failed_pic_count++;
    }
    return p;
}

void SCR_DrawScreenPics() {
    for (screen_pic &s : cl_screen_pics) {
        if (!s.used) continue;
        if (s.mode == 2) {
            // For this kind the path field holds text to print, so it must not reach the picture
            // lookup below.
            Draw_String(s.x, s.y, s.path);
            continue;
        }
        pic *p = ServerPic(s.path);
        if (!p) continue;
        switch (s.mode) {
        case 1: {
            // The count is a number of copies here, each one step further on. The limit bounds the
            // drawing a single entry can cause in a frame.
            int count = s.count < 0 ? 0 : s.count > 1024 ? 1024 : s.count;
            for (int i = 0; i < count; i++) Draw_Pic(s.x + i * s.step_x, s.y + i * s.step_y, p);
            break;
        }
        case 3:
            Draw_AlphaPic(s.x, s.y, p, s.count * 0.01f);
            break;
        case 4: {
            // A picture for this frame only: the count carries its alpha in percent, as for kind 3.
            float alpha = s.count < 0 ? 0 : s.count > 100 ? 1 : s.count * 0.01f;
            Draw_AlphaPic(s.x, s.y, p, alpha);
            // Clearing the whole entry also clears its used flag, which frees the slot and keeps
            // the picture from showing again next frame.
            memset(&s, 0, sizeof s);
            break;
        }
        default:
            Draw_Pic(s.x, s.y, p);
            break;
        }
    }
    for (int i = 0; i < one_frame_count; i++)
        if (pic *p = ServerPic(one_frame[i].path)) Draw_AlphaPic(one_frame[i].x, one_frame[i].y, p, one_frame[i].alpha);
    one_frame_count = 0;
}

// --- loading plaque and map pictures -----------------------------------------------------------

static bool GameFileExists(const char *path) {
    FILE *stream = nullptr;
    int length = FS_OpenStream(path, &stream);
    if (stream) fclose(stream);
    return length >= 0;
}

// A level picture "gfx/mapshots/<name>": any replacement image the texture
// manager finds under that name (TGA, JPEG, PCX, PNG), else a ".lmp" of it.
static pic *LoadMapShot(const char *name, pic *slot) {
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof path, "gfx/mapshots/%s", name);
    // The size comes from globals left behind by the load, so they must be read before another
    // image is loaded.
    if (int texnum = Img_LoadTexture(path, 0, 0)) {
        *slot = pic{last_image_width, last_image_height, texnum, 0, 0, 1, 1};
        return slot;
    }
    Com_sprintf(path, sizeof path, "gfx/mapshots/%s.lmp", name);
    // Looked for first because Draw_CachePic prints a message for a missing picture, and most
    // levels may well have none.
    return GameFileExists(path) ? Draw_CachePic(path) : nullptr;
}

void SCR_LoadMapShots(const char *mapname) {
    // Static because mapshot_picture and mapshot_name go on pointing at these after the call; each
    // has its own slot so that loading the name does not overwrite the picture.
    static pic picture_slot, name_slot;
    mapshot_picture = mapshot_name = nullptr;
    // A dedicated server has no loading screen to fill.
    if (is_dedicated) return;
    char name[MAX_QPATH];
    if (mapname && mapname[0] && FS_IsSafePath(mapname, "map name")) {
        mapshot_picture = LoadMapShot(mapname, &picture_slot);
        // The title is a second image: for "e1m1" it is sought as "gfx/mapshots/e1m1name". Either
        // image falls back to its blank one separately, and stays null if that is missing too.
        Com_sprintf(name, sizeof name, "%sname", mapname);
        mapshot_name = LoadMapShot(name, &name_slot);
    }
    if (!mapshot_picture) mapshot_picture = LoadMapShot("blankpic", &picture_slot);
    if (!mapshot_name) mapshot_name = LoadMapShot("blankname", &name_slot);
}

static void SCR_DrawLoadingScreen() {
    Draw_FillRGBA(0, 0, scr_width, scr_height, 0, 0, 0, 1);
    // The level picture fills the screen; its name goes on top of it, in the
    // box above the centre (drawn the other way round the picture would hide it).
    if (mapshot_picture) Draw_StretchPic(0, 0, scr_width, scr_height, mapshot_picture, 1);
    if (mapshot_name) Draw_StretchPic(scr_width / 2 - 128, scr_height / 2 - 192, 256, 128, mapshot_name, 1);
}

void SCR_ShowLoadingPlaque() {
    S_StopEverySound(true);
    // Sounds are stopped in any case, but the screen is frozen only when a running game is being
    // left.
    if (cls.state != ca_connected || cls.signon != SIGNON_PLAYING) return;
    scr_centertime_off = 0;
    scr_con_current = 0;
    Con_ResetNotify();
    scr_drawloading = true;
    scr_fullupdate = 0;
    // The plaque has to be drawn before scr_disabled_for_loading is set, since the update returns
    // at once while that flag is on. The picture then stays until SCR_EndLoadingPlaque or the 60
    // second limit.
    SCR_UpdateScreen();
    scr_drawloading = false;
    scr_disabled_for_loading = true;
    scr_disabled_time = real_time;
}

void SCR_EndLoadingPlaque() {
    scr_disabled_for_loading = false;
    scr_fullupdate = 0;
}

void SCR_DisableForLoading(bool disabled) {
    // Only the change from enabled to disabled sets the time, so repeated calls do not push the 60
    // second limit further away.
    if (disabled && !scr_disabled_for_loading) scr_disabled_time = real_time;
    scr_disabled_for_loading = disabled;
}

// Merely holds the flag for callers: SCR_UpdateScreen does not look at it.
void SCR_SetSkipUpdate(bool skip) { scr_skip_update = skip; }
bool SCR_IsSkipUpdate() { return scr_skip_update; }

// True until the sign-on is complete. The console then takes the whole screen, as there is no
// world to show yet.
bool SCR_ConsoleForcedUp() { return cls.state != ca_connected || cls.signon != SIGNON_PLAYING; }

// --- modal message ------------------------------------------------------------------------------

static const char *scr_notify_text;

static void SCR_DrawNotifyString() {
    const char *start = scr_notify_text;
    int y = static_cast<int>(scr_height * 0.35);
    for (;;) {
        int length = 0;
        while (length < 40 && start[length] && start[length] != '\n') length++;
        int x = (scr_width - 8 * length) / 2;
        for (int j = 0; j < length; j++) Draw_Character(x + 8 * j, y, static_cast<unsigned char>(start[j]));
        y += 8;
        while (*start && *start != '\n') start++;
        if (!*start) break;
        start++;
    }
}

bool SCR_ModalMessage(const char *text) {
    // Nobody can press a key on a dedicated server, so the question counts as answered yes.
    if (cls.state == ca_dedicated) return true;
    // Only the pointer is kept, so the text must last until this function returns; it is set back
    // to null below so that later frames do not draw it.
    scr_notify_text = text;
    scr_fullupdate = 0;
    SCR_UpdateScreen();
    // The answer comes from the next key press; a window without keys (closed
    // or headless) answers no instead of waiting forever.
    key_count = -2;
    int answer = 0;
    // Counts the sleeps, 10 ms each, and gives up after about ten minutes; an answer still at 0
    // then counts as no. The question is drawn once, before the loop, not on each turn.
    for (int waited = 0; waited < 600000 && !answer; waited += 10) {
        Sys_PumpMessages();
        if (key_count >= 0) {
            if (key_lastpress == 'y' || key_lastpress == 'Y') answer = 1;
            else if (key_lastpress == 'n' || key_lastpress == 'N' || key_lastpress == K_ESCAPE) answer = -1;
            else key_count = -2;
        }
        if (!answer) {
            if (!sys_display_open) {
                answer = -1;
                key_count = 0;   // no key was caught: the next press is not swallowed
            } else {
                Sys_SleepMilliseconds(10);
            }
        }
    }
    scr_notify_text = nullptr;
    scr_fullupdate = 0;
    return answer == 1;
}

// --- screenshots ----------------------------------------------------------------------------------

bool SCR_ScreenshotName(const char *extension, char *out, size_t size) {
    for (int i = 0; i <= 999; i++) {
        char path[MAX_OSPATH];
        Com_sprintf(path, sizeof path, "%s/shots/kestrune_%03i.%s", com_gamedir, i, extension);
        // A negative result means no such file, so the first free number from 000 to 999 is taken.
        // With all of them in use the function fails rather than overwrite a picture.
        if (Sys_FileExists(path) < 0) {
            Str_Copy(out, path, size);
            return true;
        }
    }
    return false;
}

// Only a request: the pixels are read in SCR_UpdateScreen, once the frame is fully drawn and
// before it is swapped.
static void SCR_ScreenShot_f() { scr_pending_shot = 1; }
static void SCR_ScreenShotTGA_f() { scr_pending_shot = 2; }

struct png_failure {
    jmp_buf jump;
};

static void PngError(png_structp png, png_const_charp message) {
    Con_Write("PNG write error: %s\n", message);
    // libpng requires that its error handler does not return, so control jumps back to the setjmp
    // in WritePNG, which frees everything there.
    longjmp(static_cast<png_failure *>(png_get_error_ptr(png))->jump, 1);
}
static void PngWarning(png_structp, png_const_charp) {}

// Writes 8-bit RGB rows (bottom row first, as read back) as a PNG file.
static bool WritePNG(FILE *file, const uint8_t *rgb, int width, int height) {
    png_failure failure;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Allocated before the setjmp and not assigned after it: a local changed in between would have
    // no reliable value once an error jumps back, and could not be freed.
    png_bytep *rows = static_cast<png_bytep *>(malloc(sizeof(png_bytep) * height));
    if (!rows || setjmp(failure.jump)) {
        png_destroy_write_struct(&png, &info);
        free(rows);
        return false;
    }
    // PNG wants the top row first while GL delivers the bottom one first. Pointing row 0 at the
    // last row read (479 of 480) turns the picture over without copying pixels.
    for (int y = 0; y < height; y++)
        rows[y] = const_cast<png_bytep>(rgb + static_cast<size_t>(height - 1 - y) * width * 3);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    free(rows);
    return true;
}

// Reads the frame's pixels back (bottom row first) into a buffer with room for
// an 18-byte TGA header in front; null when the frame has no size or memory.
static uint8_t *SCR_ReadFramePixels(int *width, int *height) {
    *width = scr_frame_width;
    *height = scr_frame_height;
    if (*width < 1 || *height < 1) return nullptr;
    // Widened before multiplying, so a large frame does not overflow an int.
    size_t bytes = static_cast<size_t>(*width) * *height * 3;
    auto *buffer = static_cast<uint8_t *>(malloc(18 + bytes));
    if (!buffer) {
        Con_Write("Not enough memory for a screenshot\n");
        return nullptr;
    }
    // Supplies the header bytes the TGA writer leaves at zero, and makes a black picture when
    // there is no GL to read from.
    memset(buffer, 0, 18 + bytes);
    if (scr_gl) {
        // The default alignment of 4 pads rows: at width 641 a row is 1923 bytes but would take
        // 1924, which shears the picture and runs past the buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, *width, *height, GL_RGB, GL_UNSIGNED_BYTE, buffer + 18);
    }
    return buffer;
}

// Writes the frame as a PNG at a full path; prints "Wrote <shown>" on success.
static bool SCR_WritePNGShot(const char *path, const char *shown) {
    int width, height;
    uint8_t *buffer = SCR_ReadFramePixels(&width, &height);
    if (!buffer) return false;
    bool ok = false;
    char tmp[MAX_OSPATH];
    // The data goes to a temporary file first, and FS_FinishSafeWrite is reached only after a
    // complete write; a failed one is aborted instead.
    FILE *file = FS_BeginSafeWrite(path, tmp, sizeof tmp);
    if (!file) {
        Con_Write("Error opening %s\n", path);
    } else if (!WritePNG(file, buffer + 18, width, height)) {
        FS_AbortSafeWrite(file, tmp);
        Con_Write("Error writing %s\n", path);
    } else if (FS_FinishSafeWrite(file, tmp, path)) {
        Con_Write("Wrote %s\n", shown);
        ok = true;
    }
    free(buffer);
    return ok;
}

void SCR_CaptureScreenshot() {
    int kind = scr_pending_shot;
    // Cleared before anything can fail, so a failed screenshot is not tried again every frame.
    scr_pending_shot = 0;
    if (!kind) return;
    const char *extension = kind == 2 ? "tga" : "png";
    char path[MAX_OSPATH];
    if (!SCR_ScreenshotName(extension, path, sizeof path)) {
        if (kind == 2) Con_Write("SCR_ScreenShot_f: Couldn't create a TGA file\n");
        else Con_Write("SCR_ScreenShotPNG_f: Couldn't create a PNG file\n");
        return;
    }
    const char *name = COM_PathTail(path);
    if (kind != 2) {
        SCR_WritePNGShot(path, name);
        return;
    }
    int width, height;
    uint8_t *buffer = SCR_ReadFramePixels(&width, &height);
    if (!buffer) return;
    size_t bytes = static_cast<size_t>(width) * height * 3;
    uint8_t *pixels = buffer + 18;
    // Uncompressed true colour. Sizes are stored low byte first: 640 becomes 128 and 2. A zero
    // descriptor byte means bottom row first, which is how the pixels were read, so no turning
    // over is needed.
    buffer[2] = 2;
    buffer[12] = static_cast<uint8_t>(width);
    buffer[13] = static_cast<uint8_t>(width >> 8);
    buffer[14] = static_cast<uint8_t>(height);
    buffer[15] = static_cast<uint8_t>(height >> 8);
    buffer[16] = 24;
    // TGA stores blue first, so red and blue change places in each pixel.
    for (size_t i = 0; i < bytes; i += 3) {
        uint8_t t = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = t;
    }
    char game_path[MAX_OSPATH];
    Com_sprintf(game_path, sizeof game_path, "shots/%s", name);
    if (COM_WriteFile(game_path, buffer, static_cast<int>(18 + bytes))) Con_Write("Wrote %s\n", name);
    free(buffer);
}

// --- the test switch: -shotframe N [-shotfile PATH] ----------------------------------------------
// After the Nth rendered frame the screen is written (to PATH, else under the
// next screenshot name) and the engine quits, so a script or a test can take
// a picture of a session without a key press or a clock.

int scr_shot_frame;
char scr_shot_file[MAX_OSPATH];
int scr_rendered_frames;

void SCR_ReadShotSwitches() {
    scr_shot_frame = 0;
    scr_shot_file[0] = 0;
    int i = COM_FindArg("-shotframe");
    // The switch counts only when a value follows it on the command line; as the last argument it
    // is ignored.
    if (i && i + 1 < com_argc) {
        scr_shot_frame = COM_ParseInt(com_argv[i + 1]);
        if (scr_shot_frame < 1) {
            Con_Write("-shotframe needs a frame number of 1 or more\n");
            scr_shot_frame = 0;
        }
    }
    i = COM_FindArg("-shotfile");
    if (i && i + 1 < com_argc) Str_Copy(scr_shot_file, com_argv[i + 1], sizeof scr_shot_file);
}

// Called with the frame complete but not yet shown; true when the engine is to quit after the swap.
static bool SCR_TakeTestShot() {
    scr_rendered_frames++;
    // Compared for equality, so the picture is taken once. Updates that return early, such as
    // those during loading, do not reach this count.
    if (!scr_shot_frame || scr_rendered_frames != scr_shot_frame) return false;
    if (scr_shot_file[0]) {
        SCR_WritePNGShot(scr_shot_file, scr_shot_file);
    } else {
        scr_pending_shot = 1;
        // Called directly, because SCR_UpdateScreen has already passed its own check for a pending
        // screenshot in this frame.
        SCR_CaptureScreenshot();
    }
    return true;
}

// --- commands ---------------------------------------------------------------------------------------

static void SCR_LoadSky_f() {
    // The count includes the command's own name, so 1 means no argument: print the current sky
    // instead of setting one.
    if (Cmd_ArgCount() == 1) {
        if (sky_box_name[0]) Con_Write("Current sky: %s\n", sky_box_name);
        else Con_Write("Error: No skybox has been set\n");
        return;
    }
    if (Cmd_ArgCount() != 2) {
        Con_Write("Usage: loadsky skyname\n");
        return;
    }
    R_SetSkyBox(Cmd_Arg(1));   // which refuses names that could reach outside the sky folder
}

void SCR_Init() {
    Cvar_RegisterVariable(&scr_fov);
    Cvar_RegisterVariable(&scr_viewsize);
    Cvar_RegisterVariable(&scr_conspeed);
    Cvar_RegisterVariable(&scr_showram);
    Cvar_RegisterVariable(&scr_showturtle);
    Cvar_RegisterVariable(&scr_showpause);
    Cvar_RegisterVariable(&gl_triplebuffer);
    Cvar_RegisterVariable(&brightness);
    Cvar_RegisterVariable(&dbrightness);
    Cvar_RegisterVariable(&scr_centertime);
    Cvar_RegisterVariable(&scr_printspeed);
    Cmd_AddCommand("screenshot", SCR_ScreenShot_f);
    Cmd_AddCommand("screenshot_png", SCR_ScreenShot_f);
    Cmd_AddCommand("screenshot_tga", SCR_ScreenShotTGA_f);
    Cmd_AddCommand("sizeup", SCR_SizeUp_f);
    Cmd_AddCommand("sizedown", SCR_SizeDown_f);
    Cmd_AddCommand("loadsky", SCR_LoadSky_f);
    scr_gl = gl_available;
    scr_net = Draw_PicFromWad("net");
    scr_turtle = Draw_PicFromWad("turtle");
    scr_ram = Draw_PicFromWad("ram");
    // Forces a layout on the first frame, even when fov and viewsize are at their defaults.
    old_fov = old_viewsize = -1;
    scr_rendered_frames = 0;
    SCR_ReadShotSwitches();
    scr_initialized = true;
}

// Puts the module's state back to its start; settings and commands stay registered. With
// scr_initialized off, SCR_UpdateScreen draws nothing until SCR_Init runs again.
void SCR_ResetState() {
    scr_initialized = false;
    scr_disabled_for_loading = false;
    scr_pending_shot = 0;
    scr_con_current = 0;
    scr_centerstring[0] = 0;
    scr_centertime_off = 0;
    scr_notify_text = nullptr;
    one_frame_count = 0;
    failed_pic_count = failed_pic_next = 0;
    mapshot_picture = mapshot_name = nullptr;
    old_fov = old_viewsize = -1;
    scr_shot_frame = 0;
    scr_shot_file[0] = 0;
    scr_rendered_frames = 0;
    memset(crosshairs, 0, sizeof crosshairs);
    crosshair_script_loaded = false;
}

// --- the frame ----------------------------------------------------------------------------------------

static void SCR_SetUpToDrawConsole() {
    if (SCR_ConsoleForcedUp() && !scr_drawloading) {
        scr_conlines = static_cast<float>(scr_height);
        // Without a finished sign-on the console is at full height at once instead of sliding
        // there.
        scr_con_current = scr_conlines;
    } else if (key_dest == key_console) {
        scr_conlines = scr_height / 2.0f;
    } else {
        scr_conlines = 0;
    }
    // At speed 900 and a 0.02 second frame the console moves 18 units. Both directions stop at the
    // target, since overshooting would make it swing around that line.
    float step = static_cast<float>(scr_conspeed.value * frame_time);
    if (scr_conlines < scr_con_current) {
        scr_con_current -= step;
        if (scr_conlines > scr_con_current) scr_con_current = scr_conlines;
    } else if (scr_conlines > scr_con_current) {
        scr_con_current += step;
        if (scr_conlines < scr_con_current) scr_con_current = scr_conlines;
    }
}

static void SCR_DrawConsole() {
    if (scr_con_current > 0) {
        Con_DrawScrollback(static_cast<int>(scr_con_current), true);
    } else if (key_dest == key_game || key_dest == key_message || key_dest == key_cmdmessage) {
        Con_DrawNotifyLines();
    }
}

static void SCR_TileClear() {
    // A console over the full height hides the border, so none is drawn.
    if (scr_con_current >= scr_height) return;
    const vrect &r = scr_vrect;
    int bottom = scr_height - sb_lines;
    if (r.x > 0) {
        // The side strips run from the top down to the status bar; the strips above and below are
        // only as wide as the view, so the four do not overlap.
        Draw_TileClear(0, 0, r.x, bottom);
        Draw_TileClear(r.x + r.width, 0, scr_width - r.x - r.width, bottom);
    }
    if (r.y > 0) Draw_TileClear(r.x, 0, r.width, r.y);
    if (r.y + r.height < bottom) Draw_TileClear(r.x, r.y + r.height, r.width, bottom - r.y - r.height);
}

// Draws the 3D view: the world renderer replaces this; until then the view is cleared.
__attribute__((weak)) void R_RenderView() {
    if (!scr_gl || scr_width < 1 || scr_height < 1) return;
    // Factors from virtual units to frame pixels: a 640 wide layout in a 1280 wide frame gives 2.
    // The scissor box needs them, and it counts y from the bottom, hence the subtraction from
    // scr_height.
    float sx = static_cast<float>(scr_frame_width) / scr_width, sy = static_cast<float>(scr_frame_height) / scr_height;
    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<int>(scr_vrect.x * sx), static_cast<int>((scr_height - scr_vrect.y - scr_vrect.height) * sy),
              static_cast<int>(scr_vrect.width * sx), static_cast<int>(scr_vrect.height * sy));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    // The colour shifts still show: damage, pick-ups and liquids tint the view.
    if (v_blend[3] > 0) {
        GL_Set2D();
        Draw_FillRGBA(scr_vrect.x, scr_vrect.y, scr_vrect.width, scr_vrect.height, v_blend[0], v_blend[1], v_blend[2],
                      v_blend[3]);
    }
}

void M_Draw();
void M_DrawCustomMenu();

void SCR_UpdateScreen() {
    scr_pages = 2 + static_cast<int>(gl_triplebuffer.value);
    scr_copyeverything = 0;
    scr_fullupdate = 0;
    (void)scr_copyeverything;
    (void)scr_pages;

    if (scr_disabled_for_loading) {
        // A load that has not ended after 60 seconds is taken as failed, and drawing starts again
        // so the user is not left with a frozen picture.
        if (real_time - scr_disabled_time <= 60) return;
        scr_disabled_for_loading = false;
        Con_Write("load failed.\n");
    }
    if (!scr_initialized || !console_initialized) return;

    int vx, vy, vw, vh;
    GL_StartFrame(&vx, &vy, &vw, &vh);
    // An empty size, as a window may report while hidden, leaves the last good one in place.
    if (vw > 0 && vh > 0) {
        scr_frame_width = vw;
        scr_frame_height = vh;
    }
    // The 2D layout is in the virtual screen's units, stretched over the window.
    int sw = 0, sh = 0;
    VID_GetScreenSize(&sw, &sh);
    scr_width = sw > 0 ? sw : scr_frame_width;
    scr_height = sh > 0 ? sh : scr_frame_height;
    bool intermission = cl.intermission != 0;
    if (scr_fov.value != old_fov || scr_viewsize.value != old_viewsize || intermission != old_intermission)
        SCR_CalcLayout(scr_width, scr_height, intermission);

    SCR_SetUpToDrawConsole();
    // The 3D view comes first; GL_Set2D then switches to the virtual screen's units, on which
    // every overlay below relies.
    V_RenderView();
    GL_Set2D();
    SCR_TileClear();

    // The second case covers the frames of a local server's sign-on, before the world can be
    // shown. These branches exclude one another, and an earlier one wins: the loading screen
    // before a question, a question before the intermission.
    if (scr_drawloading || (SCR_ConsoleForcedUp() && SV_IsActive() && cls.state == ca_connected)) {
        if (CvarNumber("mapshots", 0)) {
            SCR_DrawLoadingScreen();
        } else if (!scr_drawloading) {
            // Without level pictures the sign-on frames show the console over
            // the whole screen: no view was drawn, so the back buffer holds
            // nothing of this frame until it is cleared.
            Draw_FillRGBA(0, 0, scr_width, scr_height, 0, 0, 0, 1);
            SCR_DrawConsole();
        }
    } else if (scr_notify_text) {
        Sbar_Draw();
        Draw_FadeScreen();
        SCR_DrawNotifyString();
    } else if (cl.intermission == 1 && key_dest == key_game) {
        Sbar_IntermissionOverlay();
    } else if (cl.intermission == 2 && key_dest == key_game) {
        Sbar_FinaleOverlay();
        SCR_CheckDrawCenterPrint();
    } else {
        // Later drawings cover earlier ones, so the console hides the status bar and pictures, and
        // the menu lies over everything here.
        SCR_DrawCrosshair();
        SCR_DrawNet();
        SCR_DrawTurtle();
        SCR_DrawPause();
        SCR_CheckDrawCenterPrint();
        Sbar_Draw();
        SCR_DrawScreenPics();
        M_DrawCustomMenu();
        SCR_DrawConsole();
        M_Draw();
    }
    if (show_fps.value || CvarNumber("fpscroak", 0)) SCR_DrawFPS();

    V_UpdatePalette();
    // Read back before the swap: the back buffer is undefined afterwards.
    if (scr_pending_shot) SCR_CaptureScreenshot();
    bool quit = SCR_TakeTestShot();
    // The swap comes before quitting so that the frame just saved is also finished and shown.
    GL_FinishFrame();
    if (quit) Host_Quit();
}
