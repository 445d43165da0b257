// Input devices: the mouse (relative motion or a cursor kept at the window's
// centre) and the joystick, which add to the movement command each frame and
// report their buttons and hat as key events. The platform's side of both
// devices sits behind the two driver tables below (SDL in platform/in_sdl.cpp).
#pragma once

#include "core/cvar.h"
#include "server/server.h"   // usercmd

#include <cstdint>

enum {
    IN_MOUSE_BUTTONS = 3,
    IN_JOY_AXES = 6,              // X, Y, Z, R, U, V
    IN_JOY_MAX_BUTTONS = 32,      // the button word holds 32 bits
    IN_JOY_POV_CENTERED = 65535,  // the hat at rest; else hundredths of a degree
    IN_JOY_POV_UP = 0,
    IN_JOY_POV_RIGHT = 9000,
    IN_JOY_POV_DOWN = 18000,
    IN_JOY_POV_LEFT = 27000,
    IN_JOY_RELATIVE = 16,         // joyadvaxis bit: the axis reports motion, not position
};

// What a joystick axis does.
enum in_joy_action { JOY_AXIS_NONE = 0, JOY_AXIS_FORWARD = 1, JOY_AXIS_LOOK = 2, JOY_AXIS_SIDE = 3, JOY_AXIS_TURN = 4 };

extern cvar in_joystick, joy_name, joy_advanced;
extern cvar joy_advaxisx, joy_advaxisy, joy_advaxisz, joy_advaxisr, joy_advaxisu, joy_advaxisv;
extern cvar joy_forwardthreshold, joy_sidethreshold, joy_pitchthreshold, joy_yawthreshold;
extern cvar joy_forwardsensitivity, joy_sidesensitivity, joy_pitchsensitivity, joy_yawsensitivity;
extern cvar joy_wwhack1, joy_wwhack2;

// The no-clip angle hack: while it is on, strafing with the mouse's vertical
// motion moves up and down instead of forward.
extern bool noclip_anglehack;

// --- the engine's side --------------------------------------------------------------

void IN_Init();                  // registers the settings; opens the devices unless video is null
void IN_Shutdown();
void IN_Commands();              // joystick buttons and hat to key events (each frame)
// The devices' share of the move: mouse, then joystick; only while the window
// is active and not minimised. Called by the base move while in play.
void IN_Move(usercmd *cmd);
void IN_MouseMove(usercmd *cmd);
void IN_JoyMove(usercmd *cmd);
void IN_Accumulate();            // cursor motion between frames (long operations)
void IN_ClearStates();
void IN_ActivateMouse();
void IN_DeactivateMouse();
void IN_RestoreOriginalMouseState();   // deactivates but keeps the request
void IN_ShowMouse();
void IN_HideMouse();
void IN_MouseEvent(int buttons);       // bit 0 left, 1 right, 2 middle
void IN_MouseMotion(int dx, int dy);   // relative motion from the window

// --- the maths, without a device ---------------------------------------------------------

// The mouse's turn and move for one frame's raw motion, as the move applies
// it (filtering, sensitivity, look and strafe settings). `old` holds the
// previous frame's raw motion and is updated.
void IN_ApplyMouse(int mx, int my, int old[2], usercmd *cmd);

// The joystick's axis set-up: action and relative flag per axis.
struct in_joy_setup {
    int action[IN_JOY_AXES];
    bool relative[IN_JOY_AXES];
};
// From joyadvanced and the joyadvaxis settings (prints the joyname line).
void IN_JoySetup(in_joy_setup *setup);

struct in_joy_reading {
    uint32_t axis[IN_JOY_AXES];   // 0..65535, centred at 32768
    uint32_t buttons;             // bit i: button i + 1 held
    uint32_t pov;                 // IN_JOY_POV_*, or another angle for a diagonal
};
// One frame's joystick move from a reading (frame time from the host).
void IN_ApplyJoystick(const in_joy_setup &setup, const in_joy_reading &reading, usercmd *cmd);
// The axis value the move uses: reading - 32768, reshaped by joywwhack2 on a
// turn axis, over 32768.
float IN_JoyAxisValue(uint32_t reading, int action);
// The hat's direction bits (1 up, 2 right, 4 down, 8 left) from a reading.
int IN_JoyPovBits(uint32_t pov);
// Key events for the changes from the previous buttons and hat bits.
void IN_JoyKeyEvents(uint32_t old_buttons, uint32_t buttons, int button_count, int old_pov, int pov);
// The key a joystick button (0-based) reports.
int IN_JoyButtonKey(int button);

// --- the platform's side ----------------------------------------------------------------

struct in_joy_caps {
    int buttons;
    bool has_pov;
};

struct in_joystick_driver {
    const char *name;
    int  (*start)();                          // device count; -1: the driver is not present
    bool (*open)(int device, int *error);     // false: the device does not answer (error code)
    bool (*caps)(in_joy_caps *caps, int *error);   // of the open device; false when unreadable
    bool (*read)(in_joy_reading *reading);    // false: the read failed
    void (*stop)();
};

struct in_mouse_driver {
    const char *name;
    bool (*relative)(bool on);                // relative motion on or off; false when refused
    bool (*cursor)(int *x, int *y);           // the cursor on the desktop (window_center_x is too)
};

const in_joystick_driver *IN_SDLJoystickDriver();   // null when built without SDL
const in_mouse_driver *IN_SDLMouseDriver();
// Tests set these before IN_Init to use devices of their own.
extern const in_joystick_driver *in_joystick_override;
extern const in_mouse_driver *in_mouse_override;
// Tests set this to take the cursor path even where relative motion exists.
extern bool in_force_cursor;
// The last system cursor position the mouse code read (desktop pixels); the
// main menu draws its pointer there.
extern bool in_cursor_known;
extern int in_cursor_x, in_cursor_y;

// Start-up and shutdown of each device with a driver (null: the device is
// absent). IN_Init picks the drivers.
void IN_StartupMouse(const in_mouse_driver *driver);
void IN_ShutdownMouse();
void IN_StartupJoystick(const in_joystick_driver *driver);
void IN_ShutdownJoystick();
void IN_RegisterJoystick();

// State the tests read.
bool IN_MouseInitialized();
bool IN_MouseActive();
bool IN_MouseBuffered();         // relative motion (the buffered path)
bool IN_JoystickAvailable();
