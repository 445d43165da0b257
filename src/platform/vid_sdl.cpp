// The video backends: SDL2 (display modes, the game window, a compatibility
// OpenGL context, entry points, and SDL events turned into the window messages
// of render/vid.h) and a null backend for runs without a display; the one in
// use is picked at run time. Also the processor probe GL_Setup prints.
#include "render/vid.h"
#include "platform/sys.h"

#include "core/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <sys/sysinfo.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#ifdef KESTRUNE_HAVE_SDL
#include <SDL.h>
#endif

// --- the null backend ---------------------------------------------------------------

namespace {
// Supplies two interchangeable tables of video functions, one over SDL and one that needs no
// display, and chooses between them from the environment and the build. SdlOpen creates the window
// and installs HandleEvent; from then on Sys_PumpMessages passes SDL's events to it, and it turns
// those it knows into a vid_message for VID_WindowProc. The window has to exist before
// SdlCreateContext, and both before SdlMakeCurrent, which share them through file-level pointers.
// A separate probe fills in processor data from CPUID and a timed loop.
const vid_display_mode null_modes[] = {{640, 480, 32}, {800, 600, 32}, {1024, 768, 32}};
// The last position asked for, so that NullPosition reports back what NullOpen or NullMove was
// given.
int null_x, null_y;

bool NullStart() { return true; }
void NullStop() {}
int NullModeCount() { return static_cast<int>(sizeof null_modes / sizeof null_modes[0]); }
bool NullGetMode(int i, vid_display_mode *m) {
    if (i < 0 || i >= NullModeCount()) return false;
    *m = null_modes[i];
    return true;
}
bool NullTestMode(int w, int h, int bits) {
    for (const auto &m : null_modes)
        if (m.width == w && m.height == h && m.bits == bits) return true;
    return false;
}
void NullDesktop(vid_display_mode *m) { *m = null_modes[2]; }
bool NullPalettized() { return false; }
// Result codes are shared with SdlOpen: 0 is open, 2 is no window. SdlOpen adds 1 for a display
// mode that could not be set.
int NullOpen(int w, int h, bool, int, int, bool, int x, int y, const char *) {
    if (w < 1 || h < 1) return 2;
    null_x = x;
    null_y = y;
    return 0;
}
void NullNothing() {}
// Fills the slots for creating a context and making it current, so this backend reports that it
// has no OpenGL.
bool NullFalse() { return false; }
void *NullProc(const char *) { return nullptr; }
void NullMove(int x, int y, int, int) {
    null_x = x;
    null_y = y;
}
void NullPosition(int *x, int *y) {
    *x = null_x;
    *y = null_y;
}
// Nobody can answer: the default is to keep running.
bool NullConfirm(const char *caption, const char *text) {
    fprintf(stderr, "%s: %s (no display: answered no)\n", caption, text);
    return false;
}
void NullFlag(bool) {}
void NullWarp(int, int) {}

// The entries are positional and must stay in step with vid_backend and with sdl_backend below; a
// shared do-nothing function in the wrong slot would still compile.
const vid_backend null_backend = {
    "null", false, false, NullStart, NullStop, NullModeCount, NullGetMode, NullTestMode, NullDesktop,
    NullPalettized, NullOpen, NullNothing, NullFalse, NullFalse, NullNothing, NullProc, NullNothing,
    NullNothing, NullNothing, NullNothing, NullMove, NullNothing, NullPosition, NullNothing, NullConfirm,
    NullFlag, NullFlag, NullWarp, NullFlag,
};
} // namespace

const vid_backend *VID_NullBackend() { return &null_backend; }

// --- the SDL backend ---------------------------------------------------------------------

#ifdef KESTRUNE_HAVE_SDL
namespace {
// Null whenever no window is open. Most functions below test it, so they may be called before
// SdlOpen and after SdlClose.
SDL_Window *sdl_window;
SDL_GLContext sdl_context;
bool sdl_fullscreen;

// Linux displays are 24 or 32-bit: they are listed as 32 bits so that the
// bit search of the mode choice (15, 16, 32, 24) finds them.
int ReportedBits(Uint32 format) {
    int bits = SDL_BITSPERPIXEL(format);
    // SDL describes RGB888 as 24 bits, which becomes 32 here; a 16-bit format stays 16.
    return bits >= 24 ? 32 : bits;
}

bool SdlStart() {
    // Without any display to talk to, SDL would only fail more slowly.
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY") && !getenv("SDL_VIDEODRIVER")) return false;
    // Otherwise closing the only window would also queue SDL_QUIT, which Sys_PumpMessages answers
    // with Sys_Exit at once. With the hint off only the window's close event arrives, and it
    // becomes VIDMSG_CLOSE.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");   // the close button asks first
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        Con_Write("SDL video: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

void SdlStop() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

int SdlModeCount() {
    int n = SDL_GetNumDisplayModes(0);
    // SDL reports an error as a negative number; callers then see an empty list.
    return n > 0 ? n : 0;
}

bool SdlGetMode(int i, vid_display_mode *m) {
    SDL_DisplayMode d;
    if (SDL_GetDisplayMode(0, i, &d) != 0) return false;
    *m = vid_display_mode{d.w, d.h, ReportedBits(d.format)};
    return true;
}

bool SdlTestMode(int w, int h, int bits) {
    for (int i = 0, n = SdlModeCount(); i < n; i++) {
        vid_display_mode m;
        if (SdlGetMode(i, &m) && m.width == w && m.height == h && m.bits == bits) return true;
    }
    return false;
}

void SdlDesktop(vid_display_mode *m) {
    SDL_DisplayMode d;
    // When SDL cannot tell the desktop mode, callers still get a usable size.
    if (SDL_GetDesktopDisplayMode(0, &d) != 0) {
        *m = vid_display_mode{640, 480, 32};
        return;
    }
    *m = vid_display_mode{d.w, d.h, ReportedBits(d.format)};
}

bool SdlPalettized() {
    SDL_DisplayMode d;
    return SDL_GetDesktopDisplayMode(0, &d) == 0 && SDL_ISPIXELFORMAT_INDEXED(d.format);
}

// Declared ahead because SdlOpen installs it, while its body needs the key and button conversions
// further down.
void HandleEvent(const void *event);

// The pixel format: RGB 8-8-8, no alpha, stencil or accumulation, double
// buffered, 32 depth bits when the display has them, else 24.
SDL_Window *CreateGLWindow(const char *title, int x, int y, int w, int h, Uint32 flags) {
    for (int depth : {32, 24}) {
        // The attributes are global to SDL and apply to windows created later, so each attempt
        // starts from the defaults and sets them all before SDL_CreateWindow.
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth);
        // The compatibility profile keeps the old fixed-function OpenGL calls available.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        if (SDL_Window *w2 = SDL_CreateWindow(title, x, y, w, h, flags | SDL_WINDOW_OPENGL)) return w2;
    }
    // Reached only when both depths failed; the text is that of the 24-bit attempt.
    Con_Write("SDL_CreateWindow: %s\n", SDL_GetError());
    return nullptr;
}

int SdlOpen(int w, int h, bool fullscreen, int display_width, int bits, bool keep_desktop, int x, int y,
            const char *title) {
    if (w < 1 || h < 1) return 2;
    if (sdl_window) {
        SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
    }
    sdl_fullscreen = fullscreen;
    if (!fullscreen) {
        sdl_window = CreateGLWindow(title, x, y, w, h, SDL_WINDOW_SHOWN);
        if (!sdl_window) return 2;
    } else {
        // Keeping the desktop mode needs only the flag. For a real mode change the window is first
        // created as an ordinary one and switched further down.
        Uint32 flags = keep_desktop ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
        sdl_window = CreateGLWindow(title, 0, 0, w, h, flags | SDL_WINDOW_SHOWN);
        if (!sdl_window) return 2;
        if (!keep_desktop) {
            SDL_DisplayMode want{}, got{};
            // The mode is searched by the display's width, which is passed separately from the
            // window's own width w.
            want.w = display_width;
            want.h = h;
            (void)bits;   // every listed mode has the display's own depth
            // The mode has to be attached to the window before it goes full screen, since that is
            // the mode SDL then switches to. The conditions run left to right, and got is used
            // only after the search has filled it.
            if (!SDL_GetClosestDisplayMode(0, &want, &got) || SDL_SetWindowDisplayMode(sdl_window, &got) != 0 ||
                SDL_SetWindowFullscreen(sdl_window, SDL_WINDOW_FULLSCREEN) != 0) {
                // Result 1 leaves no window behind, so the caller can open again from a clean
                // start.
                SDL_DestroyWindow(sdl_window);
                sdl_window = nullptr;
                return 1;
            }
        }
    }
    // Published only on success. From here Sys_PumpMessages polls SDL, Sys_WaitForMessage waits on
    // its queue and fatal errors try a message box.
    sys_display_open = true;
    sys_window_event_handler = HandleEvent;
    return 0;
}

void SdlClose() {
    // The handler and the flag go first, so that no event is delivered for a window that is being
    // destroyed.
    sys_window_event_handler = nullptr;
    sys_display_open = false;
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
}

bool SdlCreateContext() {
    if (!sdl_window) return false;
    sdl_context = SDL_GL_CreateContext(sdl_window);
    if (!sdl_context) Con_Write("SDL_GL_CreateContext: %s\n", SDL_GetError());
    return sdl_context != nullptr;
}

bool SdlMakeCurrent() { return sdl_window && sdl_context && SDL_GL_MakeCurrent(sdl_window, sdl_context) == 0; }

void SdlDeleteContext() {
    if (!sdl_context) return;
    // The context is released from the thread before it is deleted; clearing the pointer makes a
    // second call do nothing.
    SDL_GL_MakeCurrent(sdl_window, nullptr);
    SDL_GL_DeleteContext(sdl_context);
    sdl_context = nullptr;
}

void *SdlProc(const char *name) { return SDL_GL_GetProcAddress(name); }
void SdlSwap() { if (sdl_window) SDL_GL_SwapWindow(sdl_window); }
// SDL itself minimises a full-screen window on focus loss and gives the
// desktop its mode back (and takes the game's again on restore).
void SdlNothing() {}
void SdlShow() { if (sdl_window) SDL_ShowWindow(sdl_window); }
void SdlRaise() { if (sdl_window) SDL_RaiseWindow(sdl_window); }
void SdlMove(int x, int y, int w, int h) {
    if (!sdl_window) return;
    SDL_SetWindowPosition(sdl_window, x, y);
    SDL_SetWindowSize(sdl_window, w, h);
}
void SdlPosition(int *x, int *y) {
    *x = *y = 0;
    if (sdl_window) SDL_GetWindowPosition(sdl_window, x, y);
}
// Control passes to the platform layer and returns through sys_window_event_handler to
// HandleEvent. An SDL_QUIT in the queue ends the process inside this call.
void SdlProcess() { Sys_PumpMessages(); }

bool SdlConfirm(const char *caption, const char *text) {
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
    };
    SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, sdl_window, caption, text, 2, buttons, nullptr};
    // Only the Yes button yields 1. Escape gives 0 and closing the box gives -1, so both mean no.
    int answer = 0;
    // If the box cannot be shown, the question goes to stderr and the answer is no.
    if (SDL_ShowMessageBox(&box, &answer) != 0) return NullConfirm(caption, text);
    return answer == 1;
}

void SdlGrab(bool grab) { if (sdl_window) SDL_SetWindowGrab(sdl_window, grab ? SDL_TRUE : SDL_FALSE); }
void SdlCursor(bool show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }
void SdlWarp(int x, int y) { if (sdl_window) SDL_WarpMouseInWindow(sdl_window, x, y); }
void SdlRelative(bool on) { SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE); }

// Uses the same slot order as null_backend; the two SdlNothing entries are the steps SDL takes
// care of by itself.
const vid_backend sdl_backend = {
    "sdl", true, true, SdlStart, SdlStop, SdlModeCount, SdlGetMode, SdlTestMode, SdlDesktop, SdlPalettized,
    SdlOpen, SdlClose, SdlCreateContext, SdlMakeCurrent, SdlDeleteContext, SdlProc, SdlSwap, SdlNothing,
    SdlNothing, SdlShow, SdlMove, SdlRaise, SdlPosition, SdlProcess, SdlConfirm, SdlGrab, SdlCursor, SdlWarp,
    SdlRelative,
};

// SDL's scan codes as the PC keyboard's set-1 codes, the extended ones
// (the separate cursor block, right-hand modifiers, keypad Enter and /) with
// bit 8 set; 0 for keys the PC keyboard does not have.
int PcScanCode(SDL_Scancode s) {
    if (s < 0 || s >= SDL_NUM_SCANCODES) return 0;
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) {
        // Indexed by letter, while set-1 codes follow the keyboard's rows: A is 30, and Q, at
        // index 16, is 16.
        static const uint8_t letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                            49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
        return letters[s - SDL_SCANCODE_A];
    }
    // SDL places 0 after 9, as the keyboard does, so 1 gives 2 and 0 gives 11.
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_0) return 2 + (s - SDL_SCANCODE_1);
    // The run ends at F10 with 68; F11 and F12 have separate codes, handled in the switch.
    if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F10) return 59 + (s - SDL_SCANCODE_F1);
    // Marks an extended key that shares its low byte with another: Return is 28, keypad Enter is
    // 28 | 0x100 = 284.
    const int E = 0x100;
    switch (s) {
    case SDL_SCANCODE_ESCAPE: return 1;
    case SDL_SCANCODE_MINUS: return 12;
    case SDL_SCANCODE_EQUALS: return 13;
    case SDL_SCANCODE_BACKSPACE: return 14;
    case SDL_SCANCODE_TAB: return 15;
    case SDL_SCANCODE_LEFTBRACKET: return 26;
    case SDL_SCANCODE_RIGHTBRACKET: return 27;
    case SDL_SCANCODE_RETURN: return 28;
    case SDL_SCANCODE_LCTRL: return 29;
    case SDL_SCANCODE_SEMICOLON: return 39;
    case SDL_SCANCODE_APOSTROPHE: return 40;
    case SDL_SCANCODE_GRAVE: return 41;
    case SDL_SCANCODE_LSHIFT: return 42;
    case SDL_SCANCODE_BACKSLASH: return 43;
    case SDL_SCANCODE_NONUSHASH: return 43;
    case SDL_SCANCODE_COMMA: return 51;
    case SDL_SCANCODE_PERIOD: return 52;
    case SDL_SCANCODE_SLASH: return 53;
    case SDL_SCANCODE_RSHIFT: return 54;
    case SDL_SCANCODE_KP_MULTIPLY: return 55;
    case SDL_SCANCODE_LALT: return 56;
    case SDL_SCANCODE_SPACE: return 57;
    case SDL_SCANCODE_CAPSLOCK: return 58;
    // Num Lock and Pause share 69 and differ only in bit 8, so dropping the flag would merge them.
    case SDL_SCANCODE_NUMLOCKCLEAR: return 69 | E;
    case SDL_SCANCODE_PAUSE: return 69;
    case SDL_SCANCODE_SCROLLLOCK: return 70;
    // The keypad shares its codes with the cursor block: keypad 7 is 71, Home is 71 with bit 8
    // set.
    case SDL_SCANCODE_KP_7: return 71;
    case SDL_SCANCODE_KP_8: return 72;
    case SDL_SCANCODE_KP_9: return 73;
    case SDL_SCANCODE_KP_MINUS: return 74;
    case SDL_SCANCODE_KP_4: return 75;
    case SDL_SCANCODE_KP_5: return 76;
    case SDL_SCANCODE_KP_6: return 77;
    case SDL_SCANCODE_KP_PLUS: return 78;
    case SDL_SCANCODE_KP_1: return 79;
    case SDL_SCANCODE_KP_2: return 80;
    case SDL_SCANCODE_KP_3: return 81;
    case SDL_SCANCODE_KP_0: return 82;
    case SDL_SCANCODE_KP_PERIOD: return 83;
    case SDL_SCANCODE_NONUSBACKSLASH: return 86;
    case SDL_SCANCODE_F11: return 87;
    case SDL_SCANCODE_F12: return 88;
    case SDL_SCANCODE_KP_ENTER: return 28 | E;
    case SDL_SCANCODE_RCTRL: return 29 | E;
    case SDL_SCANCODE_KP_DIVIDE: return 53 | E;
    case SDL_SCANCODE_PRINTSCREEN: return 55 | E;
    case SDL_SCANCODE_RALT: return 56 | E;
    case SDL_SCANCODE_HOME: return 71 | E;
    case SDL_SCANCODE_UP: return 72 | E;
    case SDL_SCANCODE_PAGEUP: return 73 | E;
    case SDL_SCANCODE_LEFT: return 75 | E;
    case SDL_SCANCODE_RIGHT: return 77 | E;
    case SDL_SCANCODE_END: return 79 | E;
    case SDL_SCANCODE_DOWN: return 80 | E;
    case SDL_SCANCODE_PAGEDOWN: return 81 | E;
    case SDL_SCANCODE_INSERT: return 82 | E;
    case SDL_SCANCODE_DELETE: return 83 | E;
    case SDL_SCANCODE_LGUI: return 91 | E;
    case SDL_SCANCODE_RGUI: return 92 | E;
    case SDL_SCANCODE_APPLICATION: return 93 | E;
    default: return 0;
    }
}

// SDL's button mask (left 1, middle 2, right 4) as the window message's
// (left 1, right 2, middle 4).
int Buttons(Uint32 mask) {
    // Middle and right trade places: SDL's 4 for right becomes 2, and its 2 for middle becomes 4.
    // Further buttons are dropped, so a mask of 8 gives 0.
    return ((mask & SDL_BUTTON_LMASK) ? 1 : 0) | ((mask & SDL_BUTTON_RMASK) ? 2 : 0) |
           ((mask & SDL_BUTTON_MMASK) ? 4 : 0);
}

// A button event names one button, but the window message carries all that are held, so the set is
// kept between events.
Uint32 sdl_buttons_held;   // SDL's button mask as the events so far tell it

// Translates one event. Kinds without a counterpart return early; the others fill m and share the
// single VID_WindowProc call at the end.
void HandleEvent(const void *raw) {
    const SDL_Event &e = *static_cast<const SDL_Event *>(raw);
    vid_message m{};
    switch (e.type) {
    case SDL_WINDOWEVENT: {
        // These are the flags at the time of handling, which may be later than the event; without
        // a window they read as 0.
        Uint32 flags = sdl_window ? SDL_GetWindowFlags(sdl_window) : 0;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
            m.kind = VIDMSG_ACTIVATE;
            // The minimised and restored events settle the answer themselves; for focus changes
            // the window's flag decides.
            m.minimised = e.window.event == SDL_WINDOWEVENT_MINIMIZED ||
                          (e.window.event != SDL_WINDOWEVENT_RESTORED && (flags & SDL_WINDOW_MINIMIZED));
            // A restored window counts as active only if it also has the input focus. Losing focus
            // and minimising both give inactive.
            m.active = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
                       (e.window.event == SDL_WINDOWEVENT_RESTORED && (flags & SDL_WINDOW_INPUT_FOCUS));
            break;
        case SDL_WINDOWEVENT_MOVED:
            m.kind = VIDMSG_MOVE;
            m.x = e.window.data1;
            m.y = e.window.data2;
            break;
        case SDL_WINDOWEVENT_CLOSE:
            m.kind = VIDMSG_CLOSE;
            break;
        // Other window events, such as resizing or exposure, produce no message.
        default:
            return;
        }
        break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        m.kind = e.type == SDL_KEYDOWN ? VIDMSG_KEYDOWN : VIDMSG_KEYUP;
        // The scan code names the key's position and not its letter, so the result does not depend
        // on the keyboard layout. Repeats are passed on like first presses.
        m.param = VID_KeyMessageParam(e.key.keysym.scancode);
        break;
    }
    case SDL_MOUSEMOTION:
        // Movement goes straight to the input code as relative steps; the message that follows
        // carries only the buttons.
        IN_MouseMotion(e.motion.xrel, e.motion.yrel);
        // Motion events bring the whole mask, which corrects the tracked one if a press or release
        // was missed.
        sdl_buttons_held = e.motion.state;
        m.kind = VIDMSG_MOUSE;
        m.buttons = Buttons(e.motion.state);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // The event's own button, not SDL's state now: a click whose press and
        // release wait in the same queue would otherwise read as no change.
        if (e.button.button < 1 || e.button.button > 32) return;
        const Uint32 bit = SDL_BUTTON(e.button.button);
        if (e.type == SDL_MOUSEBUTTONDOWN) sdl_buttons_held |= bit;
        else sdl_buttons_held &= ~bit;
        m.kind = VIDMSG_MOUSE;
        // With left held and right pressed the mask is 1 | 4 = 5, and the message carries 3.
        m.buttons = Buttons(sdl_buttons_held);
        break;
    }
    case SDL_MOUSEWHEEL: {
        // With reversed scrolling SDL delivers the values negated; turning them back gives one
        // meaning to the sign.
        int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        if (y == 0) return;   // horizontal scrolling
        m.kind = VIDMSG_WHEEL;
        m.delta = y;
        break;
    }
    default:
        return;
    }
    VID_WindowProc(m);
}
} // namespace

const vid_backend *VID_SDLBackend() { return &sdl_backend; }

int VID_KeyMessageParam(int usb_usage) {
    int scan = PcScanCode(static_cast<SDL_Scancode>(usb_usage));
    // The layout is that of a Windows key message: scan code in bits 16 to 23, extended flag in
    // bit 24. Up is 72 with bit 8 set and gives 0x01480000; an unknown key gives 0.
    return static_cast<int32_t>((scan & 0xFF) << 16 | ((scan & 0x100) ? 1 << 24 : 0));
}
#else
int VID_KeyMessageParam(int) { return 0; }
// Null tells VID_PickBackend that this build has no SDL, so it takes the null backend.
const vid_backend *VID_SDLBackend() { return nullptr; }
#endif

const vid_backend *VID_PickBackend() {
    const char *forced = getenv("KESTRUNE_VIDEO");
    // Only the value "null" has an effect. main tests the same variable to turn on the text
    // console, so the two checks must agree.
    if (forced && !strcmp(forced, "null")) return VID_NullBackend();
    if (const vid_backend *sdl = VID_SDLBackend()) {
        // SDL refuses at start when there is no display; VID_Start then falls
        // back to the null backend.
        return sdl;
    }
    return VID_NullBackend();
}

// --- the processor --------------------------------------------------------------------------

void Sys_DetectCPU(sys_cpu_info *info) {
    *info = sys_cpu_info{};
    // Stays in place on other processors or when CPUID is not available; the remaining fields are
    // then 0 apart from the memory size.
    snprintf(info->vendor, sizeof info->vendor, "unknown");
    struct sysinfo si {};
    if (sysinfo(&si) == 0)
        info->memory_kb = static_cast<int>(static_cast<uint64_t>(si.totalram) * (si.mem_unit ? si.mem_unit : 1) / 1024);
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return;
    // CPUID leaf 0 spreads the twelve letters over EBX, EDX and ECX in that order, hence b, d, c.
    // No terminator comes with them.
    memcpy(info->vendor, &b, 4);
    memcpy(info->vendor + 4, &d, 4);
    memcpy(info->vendor + 8, &c, 4);
    info->vendor[12] = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        // Takes only the four-bit base family; the extended family field is not added.
        info->family = static_cast<int>((a >> 8) & 15);
        info->mmx = (d >> 23) & 1;
        info->has_tsc = (d >> 4) & 1;
    }
    if (info->has_tsc) {
        timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        uint64_t c0 = __rdtsc();
        // volatile keeps the compiler from removing a loop that has no other effect and would
        // leave nothing to time.
        volatile int countdown = 5000000;
        while (countdown > 0) countdown = countdown - 1;
        uint64_t c1 = __rdtsc();
        clock_gettime(CLOCK_MONOTONIC, &t1);
        double ns = (t1.tv_sec - t0.tv_sec) * 1e9 + (t1.tv_nsec - t0.tv_nsec);
        // Ticks per nanosecond scaled to MHz: 30,000,000 ticks in 10,000,000 ns give 3000. The
        // guard avoids dividing by zero if the clock did not move.
        if (ns > 0) info->mhz = static_cast<int>(static_cast<double>(c1 - c0) * 1e9 / ns / 1e6);
    }
    // The first call returns the highest extended leaf in a, which is checked before the second
    // call overwrites the registers with the feature bits.
    if (__get_cpuid(0x80000000, &a, &b, &c, &d) && a >= 0x80000001 && __get_cpuid(0x80000001, &a, &b, &c, &d)) {
        info->amd3dnow = (d >> 31) & 1;
        info->amd3dnow_ext = (d >> 30) & 1;
        info->mmx_ext = (d >> 22) & 1;
    }
#endif
}
