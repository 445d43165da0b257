// Video: the display-mode list and the choice of a mode, the game window and
// its OpenGL context, the console size, gamma and the RGBA palette, window
// messages and activation, and the frame bracket. The platform side (SDL, or a
// null backend without a display) sits behind the vid_backend table.
#pragma once

#include "core/cvar.h"
#include "ui/keys.h"
#include <cstdint>

enum {
    MAX_VIDEO_MODES = 30,
    VID_MODE_DESC_SIZE = 20,       // 19 characters and the NUL
    VID_MAX_MODE_SIZE = 10000,     // display settings wider or taller are not listed
    VID_KIND_WINDOWED = 0,
    VID_KIND_FULLSCREEN = 2,
    VID_MIN_CONSOLE_WIDTH = 320,
    VID_MIN_CONSOLE_HEIGHT = 200,
};

struct vmode {
    int kind;                      // VID_KIND_WINDOWED or VID_KIND_FULLSCREEN
    int width, height;
    int mode_number;               // 0
    int dib;                       // 1
    int fullscreen;                // 0 or 1
    int bpp;                       // 0 for the windowed mode
    int half_width;                // the display is twice this width
    char description[VID_MODE_DESC_SIZE];
};

extern vmode video_modes[MAX_VIDEO_MODES];
extern int video_mode_count;
extern int current_mode;           // -1 before the first mode set
extern int window_kind;            // VID_KIND_*, read by the mouse code
extern bool keep_desktop_mode;     // -current: the display mode is left alone
extern bool vid_windowed;          // the choice was the windowed mode 0
extern bool vid_initialized;

// The virtual screen the 2D drawing and the console lay out on.
struct viddef {
    int width, height;             // min(console size, window size)
    int console_width, console_height;   // as chosen at start-up
    bool recalc_refdef;            // the renderer recomputes its view size
};
extern viddef vid;

// The RGBA palette: red in the low byte, alpha 255; entry 255 is all zero.
extern uint32_t d_8to24table[256];

// The window's client rectangle on the desktop, its centre and clip
// rectangle (the mouse code centres and clips the cursor there).
struct vid_rect {
    int left, top, right, bottom;
};
extern int window_x, window_y, window_width, window_height;
extern int window_center_x, window_center_y;
extern vid_rect window_rect;

extern cvar vid_mode, vid_wait, vid_nopageflip, _vid_wait_override, _vid_default_mode, _vid_default_mode_win;
extern cvar vid_config_x, vid_config_y, vid_stretch_by_2, _windowed_mouse;

// --- the start-up and the frame ------------------------------------------------

void VID_Init(uint8_t *palette);   // the host's name for VID_Start
void VID_Start(uint8_t *palette);
void VID_Shutdown();               // the host's name for VID_Stop
void VID_Stop();
int  VID_SetMode(int index, const uint8_t *palette);
void VID_LoadPalette(const uint8_t *palette);
void VID_ApplyGamma(uint8_t *palette);
void VID_Activate(bool active, bool minimised);
bool VID_IsActive();
bool VID_IsMinimized();
void VID_ResetInputs();            // every key released, input states cleared

struct vid_frame {
    int x, y, width, height;
};
vid_frame GL_StartFrame();
void GL_StartFrame(int *x, int *y, int *width, int *height);
// The virtual screen's size (640 x 480 before the video starts; the height
// is 0 then for the console's scroll limit).
void VID_GetScreenSize(int *width, int *height);
int  VID_ScreenHeight();
void GL_FinishFrame();
void GL_Setup();

// --- the mode choice, in steps that can be run without a window ------------------

// The saved choice: "scripts/startup.txt" read as two decimal integers.
struct vid_startup {
    bool found;
    int width, bits;
};
// False (nothing found) when the text is empty or does not start with two
// numbers in range (width 1..10000, bits 0..32).
bool VID_ParseStartupFile(const char *text, int length, vid_startup *out);
void VID_ReadStartupFile(vid_startup *out);    // through the search paths
void VID_InitWindowedMode(const vid_startup &startup);   // mode 0 from -width/-height
void VID_ListModes();
// The start-up's mode choice: the mode index to set (fatal, with its error
// message, when none fits); sets vid_windowed and keep_desktop_mode.
int  VID_ChooseMode(const vid_startup &startup);
// The console size from -conwidth/-conheight, else from `width`.
void VID_ChooseConsoleSize(int width);
// The mode list empty again (before VID_InitWindowedMode).
void VID_ResetModes();

// Mode descriptions: the short text, and the long one the commands print.
// Null for an index out of range.
const char *VID_ModeDescription(int index, bool desktop_text);
const char *VID_LongModeDescription(int index, bool desktop_text);

// Answers the key number of a key message's parameter (scan code in bits
// 16..23, the extended-key bit 24 not consulted).
int VID_ScanToKey(int32_t param);
// The key message parameter the platform makes for a key of the USB HID
// keyboard page (the numbering SDL's scan codes follow): the PC keyboard's
// set-1 scan code in bits 16..23 and the extended-key bit 24.
int VID_KeyMessageParam(int usb_usage);

// --- window messages -------------------------------------------------------------

enum vid_message_kind {
    VIDMSG_ACTIVATE,   // active, minimised
    VIDMSG_MOVE,       // x, y: the client area's position
    VIDMSG_CLOSE,      // the window's close button
    VIDMSG_KEYDOWN,    // param: scan code << 16, bit 24 for extended keys
    VIDMSG_KEYUP,
    VIDMSG_MOUSE,      // buttons: bit 0 left, bit 1 right, bit 2 middle
    VIDMSG_WHEEL,      // delta: above 0 away from the user
};
struct vid_message {
    vid_message_kind kind;
    int active, minimised;
    int x, y;
    int32_t param;
    int buttons;
    int delta;
};
void VID_WindowProc(const vid_message &message);

// Where the translated key events go (Key_Dispatch) and what a confirmed
// close does (Sys_Exit); tests replace them.
extern void (*vid_key_event)(int key, bool down);
extern void (*vid_exit)();

// --- the platform backend ------------------------------------------------------------

struct vid_display_mode {
    int width, height, bits;
};

struct vid_backend {
    const char *name;
    bool has_gl;                   // a real OpenGL context can be made
    bool per_display_modes;        // modes come per monitor: never halve wide ones
    bool (*start)();               // false: the backend cannot run here
    void (*stop)();
    int  (*mode_count)();
    bool (*get_mode)(int index, vid_display_mode *mode);
    bool (*test_mode)(int width, int height, int bits);   // would a full-screen change work
    void (*desktop)(vid_display_mode *mode);
    bool (*desktop_palettized)();
    // Opens the window: windowed at (x, y) with the client size, or full
    // screen at the given display mode (unless keep_desktop). `result` is
    // 0 on success, 1 when the display mode could not be set, 2 when the
    // window could not be created.
    int  (*open_window)(int width, int height, bool fullscreen, int display_width, int bits, bool keep_desktop,
                        int x, int y, const char *title);
    void (*close_window)();
    bool (*create_context)();
    bool (*make_current)();
    void (*delete_context)();
    void *(*get_proc_address)(const char *name);
    void (*swap)();
    void (*restore_desktop)();     // leave the full-screen display mode
    void (*restore_mode)();        // take it again after a task switch
    void (*show)();
    void (*move)(int x, int y, int width, int height);
    void (*raise)();
    void (*client_position)(int *x, int *y);
    void (*process_messages)();    // everything waiting goes to VID_WindowProc
    bool (*confirm)(const char *caption, const char *text);   // yes/no
    void (*grab_mouse)(bool grab);
    void (*show_cursor)(bool show);
    void (*warp_mouse)(int x, int y);   // client coordinates
    void (*relative_mouse)(bool on);
};

extern const vid_backend *vid_backend_in_use;
// Tests set this before VID_Start to use a backend of their own.
extern const vid_backend *vid_backend_override;
const vid_backend *VID_SDLBackend();    // null when built without SDL
const vid_backend *VID_NullBackend();
// The SDL backend when it starts here, else the null one (no display).
const vid_backend *VID_PickBackend();

// Mouse services for the input code (no-ops without a window).
void VID_GrabMouse(bool grab);
void VID_ShowCursor(bool show);
void VID_WarpMouse(int x, int y);
void VID_RelativeMouse(bool on);
bool VID_MouseCaptured();

// Processor details for GL_Setup (platform code: cpuid and the clock).
struct sys_cpu_info {
    int family;
    char vendor[13];
    int memory_kb;
    bool mmx, mmx_ext, amd3dnow, amd3dnow_ext;
    bool has_tsc;
    int mhz;                       // 0 when it could not be measured
};
void Sys_DetectCPU(sys_cpu_info *info);

// --- hooks of other subsystems the video layer calls -----------------------------------
void IN_ClearStates();                   // input: accumulated mouse state cleared
void IN_ActivateMouse();                 // input: capture the mouse for the game
void IN_DeactivateMouse();
void IN_HideMouse();
void IN_ShowMouse();
void IN_MouseEvent(int buttons);         // input: button state (bit 0 left, 1 right, 2 middle)
void IN_MouseMotion(int dx, int dy);     // input: relative motion from the window
void S_BlockSound();
void S_UnblockSound();
void SCR_DisableForLoading(bool disabled);
bool SCR_IsSkipUpdate();                 // screen: the skip-screen-update flag
