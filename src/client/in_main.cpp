// The input devices as the host sees them: start-up picks the platform's
// drivers (none with the null video: a dedicated server or a test without a
// display has no mouse or joystick), and the move adds both to the command.
#include "client/input.h"

#include "core/host.h"
#include "platform/sys.h"
#include "render/vid.h"

void IN_Init() {
    IN_RegisterJoystick();
    // The devices belong to the game window; without one there are none.
    const bool window = vid_backend_in_use && vid_backend_in_use == VID_SDLBackend() && sys_display_open;
    const in_mouse_driver *mouse = in_mouse_override ? in_mouse_override : window ? IN_SDLMouseDriver() : nullptr;
    const in_joystick_driver *joy =
        in_joystick_override ? in_joystick_override : window ? IN_SDLJoystickDriver() : nullptr;
    IN_StartupMouse(mouse);
    IN_StartupJoystick(joy);
}

void IN_Shutdown() {
    IN_ShutdownMouse();
    IN_ShutdownJoystick();
}

void IN_Move(usercmd *cmd) {
    if (!VID_IsActive() || VID_IsMinimized()) return;
    IN_MouseMove(cmd);
    IN_JoyMove(cmd);
}
