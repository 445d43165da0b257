// The mouse: activation with the window, its buttons as key events, and its
// motion turned into turning, looking and moving. Two paths read the motion:
// the buffered one sums the relative motion the window reports, the cursor one
// measures how far the cursor left the window's centre and puts it back.
#include "client/input.h"

#include "client/client.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "render/vid.h"
#include "ui/keys.h"

#include <cmath>

const in_mouse_driver *in_mouse_override;
bool in_force_cursor;
bool in_cursor_known;
int in_cursor_x, in_cursor_y;
bool noclip_anglehack;

// Motion beyond this many pixels in one frame is a bogus report; capping it
// keeps the sums and the filter's average far from integer overflow.
static constexpr int kMaxMotion = 1 << 20;

namespace {
bool mouse_initialized;
bool mouse_active;
bool mouse_activate_requested;   // the window wants the mouse, whether or not it is there yet
bool mouse_buffered;             // relative motion
bool mouse_cursor_shown = true;
int mouse_old_buttons;
int mouse_accum[2];              // cursor path: motion gathered between frames
int mouse_buffer[2];             // buffered path: relative motion since the last move
int mouse_old[2];                // the previous frame's raw motion, for m_filter
const in_mouse_driver *mouse_driver;

int Cap(long long v) {
    if (v > kMaxMotion) return kMaxMotion;
    if (v < -kMaxMotion) return -kMaxMotion;
    return static_cast<int>(v);
}

// The cursor's distance from the window's centre, on the desktop.
bool CursorOffset(int *dx, int *dy) {
    int x, y;
    if (!mouse_driver || !mouse_driver->cursor || !mouse_driver->cursor(&x, &y)) return false;
    in_cursor_known = true;
    in_cursor_x = x;
    in_cursor_y = y;
    *dx = Cap(static_cast<long long>(x) - window_center_x);
    *dy = Cap(static_cast<long long>(y) - window_center_y);
    return true;
}

void Recentre() { VID_WarpMouse(window_width / 2, window_height / 2); }

void ClampPitch() {
    if (cl.viewangles[0] > cl_viewangles_down.value) cl.viewangles[0] = cl_viewangles_down.value;
    if (cl.viewangles[0] < -cl_viewangles_up.value) cl.viewangles[0] = -cl_viewangles_up.value;
}
} // namespace

bool IN_MouseInitialized() { return mouse_initialized; }
bool IN_MouseActive() { return mouse_active; }
bool IN_MouseBuffered() { return mouse_buffered; }

// --- start-up and activation ------------------------------------------------------------

void IN_StartupMouse(const in_mouse_driver *driver) {
    mouse_initialized = mouse_active = mouse_buffered = false;
    mouse_old_buttons = 0;
    mouse_accum[0] = mouse_accum[1] = mouse_buffer[0] = mouse_buffer[1] = 0;
    mouse_old[0] = mouse_old[1] = 0;
    mouse_driver = driver;
    if (!driver || COM_FindArg("-nomouse")) return;
    mouse_initialized = true;

    // Relative motion is tried once here and switched on again at activation.
    bool relative = !in_force_cursor && driver->relative && driver->relative(true);
    if (relative) driver->relative(false);
    if (COM_FindArg("-dinput")) Con_Write(relative ? "DirectInput initialized\n" : "DirectInput not initialized\n");
    mouse_buffered = relative;

    if (mouse_activate_requested) IN_ActivateMouse();
}

void IN_ShutdownMouse() {
    IN_DeactivateMouse();
    IN_ShowMouse();
    mouse_initialized = false;
    mouse_driver = nullptr;
}

void IN_ActivateMouse() {
    mouse_activate_requested = true;
    if (!mouse_initialized) return;
    if (mouse_buffered && !mouse_active) {
        mouse_buffer[0] = mouse_buffer[1] = 0;
        if (!mouse_driver->relative(true)) mouse_buffered = false;   // refused now: use the cursor
    }
    if (!mouse_buffered) {
        if (key_dest == key_game) Recentre();
        VID_GrabMouse(true);
    }
    mouse_active = true;
}

void IN_DeactivateMouse() {
    mouse_activate_requested = false;
    if (!mouse_initialized) return;
    if (mouse_active) {
        if (mouse_buffered) mouse_driver->relative(false);
        else VID_GrabMouse(false);
    }
    mouse_active = false;
}

void IN_RestoreOriginalMouseState() {
    if (mouse_activate_requested) {
        IN_DeactivateMouse();
        mouse_activate_requested = true;
    }
    // A show and its undo make the system draw the cursor afresh.
    VID_ShowCursor(true);
    VID_ShowCursor(mouse_cursor_shown);
}

void IN_ShowMouse() {
    if (mouse_cursor_shown) return;
    VID_ShowCursor(true);
    mouse_cursor_shown = true;
}

void IN_HideMouse() {
    if (!mouse_cursor_shown) return;
    VID_ShowCursor(false);
    mouse_cursor_shown = false;
}

void IN_ClearStates() {
    if (!mouse_active) return;
    mouse_accum[0] = mouse_accum[1] = 0;
    mouse_old_buttons = 0;
}

// --- events from the window ----------------------------------------------------------------

// The window reports button changes as they happen on both paths, so a click
// shorter than a frame still reaches the keys as a press and a release.
void IN_MouseEvent(int buttons) {
    if (!mouse_active) return;
    for (int i = 0; i < IN_MOUSE_BUTTONS; i++) {
        const int bit = 1 << i;
        if ((buttons & bit) && !(mouse_old_buttons & bit)) Key_Dispatch(K_MOUSE1 + i, true);
        if (!(buttons & bit) && (mouse_old_buttons & bit)) Key_Dispatch(K_MOUSE1 + i, false);
    }
    mouse_old_buttons = buttons & 7;
}

void IN_MouseMotion(int dx, int dy) {
    if (!mouse_active || !mouse_buffered) return;
    mouse_buffer[0] = Cap(static_cast<long long>(mouse_buffer[0]) + dx);
    mouse_buffer[1] = Cap(static_cast<long long>(mouse_buffer[1]) + dy);
}

void IN_Accumulate() {
    if (!mouse_active || mouse_buffered) return;
    if (key_dest != key_game) {
        mouse_accum[0] = mouse_accum[1] = 0;
        return;
    }
    int dx, dy;
    if (CursorOffset(&dx, &dy)) {
        mouse_accum[0] = Cap(static_cast<long long>(mouse_accum[0]) + dx);
        mouse_accum[1] = Cap(static_cast<long long>(mouse_accum[1]) + dy);
    }
    Recentre();
}

// --- the move ----------------------------------------------------------------------------------

void IN_ApplyMouse(int mx, int my, int old[2], usercmd *cmd) {
    mx = Cap(mx);
    my = Cap(my);
    int mouse_x = mx, mouse_y = my;
    if (m_filter.value != 0) {
        mouse_x = Cvar_Truncate((static_cast<double>(mx) + old[0]) * 0.5);
        mouse_y = Cvar_Truncate((static_cast<double>(my) + old[1]) * 0.5);
    }
    old[0] = mx;
    old[1] = my;
    mouse_x = Cvar_Truncate(mouse_x * static_cast<double>(sensitivity.value));
    mouse_y = Cvar_Truncate(mouse_y * static_cast<double>(sensitivity.value));

    const bool strafe = (in_strafe.state & 1) != 0;
    const bool mlook = in_mlook.value != 0;
    if (strafe || (lookstrafe.value != 0 && mlook)) cmd->sidemove += m_side.value * mouse_x;
    else cl.viewangles[1] -= m_yaw.value * mouse_x;

    if (mlook) V_StopPitchDrift();

    if (mlook && !strafe) {
        cl.viewangles[0] += m_pitch.value * mouse_y;
        ClampPitch();
    } else if (strafe && noclip_anglehack) {
        cmd->upmove -= m_forward.value * mouse_y;
    } else {
        cmd->forwardmove -= m_forward.value * mouse_y;
    }
}

void IN_MouseMove(usercmd *cmd) {
    if (!mouse_active) return;
    int mx = 0, my = 0;
    if (mouse_buffered) {
        mx = mouse_buffer[0];
        my = mouse_buffer[1];
        mouse_buffer[0] = mouse_buffer[1] = 0;
    } else {
        int dx, dy;
        if (key_dest == key_game && CursorOffset(&dx, &dy)) {
            mx = Cap(static_cast<long long>(dx) + mouse_accum[0]);
            my = Cap(static_cast<long long>(dy) + mouse_accum[1]);
        }
        mouse_accum[0] = mouse_accum[1] = 0;
    }
    IN_ApplyMouse(mx, my, mouse_old, cmd);
    if (!mouse_buffered && (mx || my) && key_dest == key_game) Recentre();
}
