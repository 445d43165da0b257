// The input devices on SDL: relative mouse motion and the cursor's place on
// the desktop for the mouse code, and the first SDL joystick polled as the
// six-axis, button-word and hat reading the joystick maths expect.
#include "client/input.h"
#include "render/vid.h"

#ifdef KESTRUNE_HAVE_SDL
#include <SDL.h>

namespace {

// --- mouse ------------------------------------------------------------------------------

bool SdlRelative(bool on) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

// The server's own idea of the pointer, not SDL's last event: right after a
// warp the two differ until the warp's motion event has been read.
bool SdlCursor(int *x, int *y) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    SDL_GetGlobalMouseState(x, y);
    return true;
}

const in_mouse_driver sdl_mouse = {"sdl", SdlRelative, SdlCursor};

// --- joystick --------------------------------------------------------------------------------

SDL_Joystick *sdl_joystick;
bool sdl_joystick_started;

int SdlJoyStart() {
    if (!sdl_joystick_started) {
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return -1;
        sdl_joystick_started = true;
        // Polled each frame: the event queue stays for the window's events.
        SDL_JoystickEventState(SDL_IGNORE);
    }
    return SDL_NumJoysticks();
}

bool SdlJoyOpen(int device, int *error) {
    if (sdl_joystick) SDL_JoystickClose(sdl_joystick);
    sdl_joystick = SDL_JoystickOpen(device);
    // The code the multimedia interface gives a device that does not answer.
    if (!sdl_joystick) *error = 167;
    return sdl_joystick != nullptr;
}

bool SdlJoyCaps(in_joy_caps *caps, int *error) {
    if (!sdl_joystick) return false;
    int buttons = SDL_JoystickNumButtons(sdl_joystick);
    int hats = SDL_JoystickNumHats(sdl_joystick);
    if (buttons < 0 || hats < 0 || SDL_JoystickNumAxes(sdl_joystick) < 0) {
        *error = 165;   // the interface's "bad parameters"
        return false;
    }
    caps->buttons = buttons;
    caps->has_pov = hats > 0;
    return true;
}

// A hat as the angle the multimedia interface reports, in hundredths of a degree.
uint32_t PovAngle(Uint8 hat) {
    switch (hat) {
    case SDL_HAT_UP: return IN_JOY_POV_UP;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return IN_JOY_POV_RIGHT;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return IN_JOY_POV_DOWN;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return IN_JOY_POV_LEFT;
    case SDL_HAT_LEFTUP: return 31500;
    default: return IN_JOY_POV_CENTERED;
    }
}

bool SdlJoyRead(in_joy_reading *r) {
    if (!sdl_joystick) return false;
    SDL_JoystickUpdate();
    if (!SDL_JoystickGetAttached(sdl_joystick)) return false;
    const int axes = SDL_JoystickNumAxes(sdl_joystick);
    for (int i = 0; i < IN_JOY_AXES; i++)
        r->axis[i] = i < axes ? static_cast<uint32_t>(SDL_JoystickGetAxis(sdl_joystick, i) + 32768) : 32768u;
    const int buttons = SDL_JoystickNumButtons(sdl_joystick);
    r->buttons = 0;
    for (int i = 0; i < buttons && i < IN_JOY_MAX_BUTTONS; i++)
        if (SDL_JoystickGetButton(sdl_joystick, i)) r->buttons |= 1u << i;
    r->pov = SDL_JoystickNumHats(sdl_joystick) > 0 ? PovAngle(SDL_JoystickGetHat(sdl_joystick, 0))
                                                   : static_cast<uint32_t>(IN_JOY_POV_CENTERED);
    return true;
}

void SdlJoyStop() {
    if (sdl_joystick) SDL_JoystickClose(sdl_joystick);
    sdl_joystick = nullptr;
    if (sdl_joystick_started) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    sdl_joystick_started = false;
}

const in_joystick_driver sdl_joystick_driver = {"sdl", SdlJoyStart, SdlJoyOpen, SdlJoyCaps, SdlJoyRead, SdlJoyStop};

} // namespace

const in_mouse_driver *IN_SDLMouseDriver() { return &sdl_mouse; }
const in_joystick_driver *IN_SDLJoystickDriver() { return &sdl_joystick_driver; }
#else
const in_mouse_driver *IN_SDLMouseDriver() { return nullptr; }
const in_joystick_driver *IN_SDLJoystickDriver() { return nullptr; }
#endif
