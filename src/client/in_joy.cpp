// The joystick: start-up on the first device that answers, the axis set-up
// (two axes by default, six mapped ones with joyadvanced), dead zones and
// scales turned into moving and turning, and buttons and hat as key events.
// The maths take a reading as the device gives it, so tests need no device.
#include "client/input.h"

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "ui/keys.h"

#include <cmath>
#include <cstring>

// Turns a polled joystick into key events and movement. Start-up must run first: it resets the
// shared state, opens a device and sets joy_avail, which gates the rest. After that two separate
// paths each take their own reading. IN_Commands compares buttons and hat with the last state sent
// and dispatches the differences, while IN_JoyMove feeds the axes through a cached axis set-up
// into the command and the view angles. That set-up is built on the first move and rebuilt only by
// the joyadvancedupdate command, so a changed joyadvaxis setting waits for it.
cvar in_joystick = CVAR_INIT(joystick, "0", 1, 0);
cvar joy_name = CVAR_INIT(joyname, "joystick", 0, 0);
cvar joy_advanced = CVAR_INIT(joyadvanced, "0", 0, 0);
cvar joy_advaxisx = CVAR_INIT(joyadvaxisx, "0", 0, 0);
cvar joy_advaxisy = CVAR_INIT(joyadvaxisy, "0", 0, 0);
cvar joy_advaxisz = CVAR_INIT(joyadvaxisz, "0", 0, 0);
cvar joy_advaxisr = CVAR_INIT(joyadvaxisr, "0", 0, 0);
cvar joy_advaxisu = CVAR_INIT(joyadvaxisu, "0", 0, 0);
cvar joy_advaxisv = CVAR_INIT(joyadvaxisv, "0", 0, 0);
// Thresholds are fractions of full deflection, and an axis must exceed them to count. At 0.15,
// readings 27853 to 37683 do nothing. The value isn't rescaled past the edge, so output starts at
// about 0.15 rather than at 0.
cvar joy_forwardthreshold = CVAR_INIT(joyforwardthreshold, "0.15", 0, 0);
cvar joy_sidethreshold = CVAR_INIT(joysidethreshold, "0.15", 0, 0);
cvar joy_pitchthreshold = CVAR_INIT(joypitchthreshold, "0.15", 0, 0);
cvar joy_yawthreshold = CVAR_INIT(joyyawthreshold, "0.15", 0, 0);
// The sign sets the direction: a reading of 0 gives -1.0, which times -1.0 adds positive
// forwardmove.
cvar joy_forwardsensitivity = CVAR_INIT(joyforwardsensitivity, "-1.0", 0, 0);
cvar joy_sidesensitivity = CVAR_INIT(joysidesensitivity, "-1.0", 0, 0);
cvar joy_pitchsensitivity = CVAR_INIT(joypitchsensitivity, "1.0", 0, 0);
cvar joy_yawsensitivity = CVAR_INIT(joyyawsensitivity, "-1.0", 0, 0);
cvar joy_wwhack1 = CVAR_INIT(joywwhack1, "0.0", 0, 0);
cvar joy_wwhack2 = CVAR_INIT(joywwhack2, "0.0", 0, 0);

const in_joystick_driver *in_joystick_override;

namespace {
enum { AXIS_U = 4 };
constexpr int kPovKeyBase = 235;   // up, right, down, left: AUX29 .. AUX32

bool joy_avail;
bool joy_setup_done;
int joy_numbuttons;
bool joy_haspov;
// Buttons and hat bits as last sent to the key code. They must change together with the dispatch,
// or a key would be pressed twice or never released.
uint32_t joy_oldbuttons;
int joy_oldpov;
in_joy_setup joy_setup;
const in_joystick_driver *joy_driver;

bool ReadJoystick(in_joy_reading *r) {
    if (!joy_avail || !joy_driver || !joy_driver->read) return false;
    *r = in_joy_reading{};
    // A zeroed pov would mean "up", so a driver that leaves the hat alone must find it centred
    // here.
    r->pov = IN_JOY_POV_CENTERED;
    if (!joy_driver->read(r)) return false;
    if (joy_wwhack1.value != 0) r->axis[AXIS_U] += 100;   // a device that reports its U axis off centre
    return true;
}

// Positive pitch looks down, so the "down" setting is the upper limit and the negated "up" setting
// the lower one.
void ClampPitch() {
    if (cl.viewangles[0] > cl_viewangles_down.value) cl.viewangles[0] = cl_viewangles_down.value;
    if (cl.viewangles[0] < -cl_viewangles_up.value) cl.viewangles[0] = -cl_viewangles_up.value;
}

void Joy_AdvancedUpdate_f() {
    IN_JoySetup(&joy_setup);
    joy_setup_done = true;
}
} // namespace

bool IN_JoystickAvailable() { return joy_avail; }

// --- start-up ------------------------------------------------------------------------------

void IN_StartupJoystick(const in_joystick_driver *driver) {
    // Cleared before any early return, so a failed or refused start leaves no state from an
    // earlier device.
    joy_avail = false;
    joy_setup_done = false;
    joy_oldbuttons = 0;
    joy_oldpov = 0;
    joy_driver = driver;
    if (!driver || COM_FindArg("-nojoy")) return;

    int count = driver->start();
    // Covers both -1, no driver, and 0, a driver without devices.
    if (count <= 0) {
        Con_Write("\njoystick not found -- driver not present\n\n");
        driver->stop();
        return;
    }
    int error = 0;
    int device = -1;
    for (int i = 0; i < count && device < 0; i++)
        if (driver->open(i, &error)) device = i;
    if (device < 0) {
        Con_Write("\njoystick not found -- no valid joysticks (%x)\n\n", static_cast<unsigned>(error));
        driver->stop();
        return;
    }
    in_joy_caps caps{};
    if (!driver->caps(&caps, &error)) {
        Con_Write("\njoystick not found -- invalid joystick capabilities (%x)\n\n", static_cast<unsigned>(error));
        driver->stop();
        return;
    }
    // Kept within 0 to 32 because the count later drives shifts on a 32-bit word.
    joy_numbuttons = caps.buttons < 0 ? 0 : caps.buttons > IN_JOY_MAX_BUTTONS ? IN_JOY_MAX_BUTTONS : caps.buttons;
    joy_haspov = caps.has_pov;
    joy_avail = true;
    Con_Write("\njoystick detected\n\n");
}

void IN_ShutdownJoystick() {
    // Runs for any driver handed to start-up, even after -nojoy or a failed start that already
    // stopped it, so a driver's stop must accept both cases.
    if (joy_driver) joy_driver->stop();
    joy_avail = false;
    joy_driver = nullptr;
}

void IN_RegisterJoystick() {
    // The lookups make a repeated call harmless: names already registered are skipped.
    for (cvar *v : {&in_joystick, &joy_name, &joy_advanced, &joy_advaxisx, &joy_advaxisy, &joy_advaxisz,
                    &joy_advaxisr, &joy_advaxisu, &joy_advaxisv, &joy_forwardthreshold, &joy_sidethreshold,
                    &joy_pitchthreshold, &joy_yawthreshold, &joy_forwardsensitivity, &joy_sidesensitivity,
                    &joy_pitchsensitivity, &joy_yawsensitivity, &joy_wwhack1, &joy_wwhack2})
        if (!Cvar_Find(v->name)) Cvar_RegisterVariable(v);
    if (!Cmd_IsCommand("joyadvancedupdate")) Cmd_AddCommand("joyadvancedupdate", Joy_AdvancedUpdate_f);
}

void IN_JoySetup(in_joy_setup *setup) {
    for (int i = 0; i < IN_JOY_AXES; i++) {
        setup->action[i] = JOY_AXIS_NONE;
        setup->relative[i] = false;
    }
    if (joy_advanced.value == 0) {
        setup->action[0] = JOY_AXIS_TURN;
        setup->action[1] = JOY_AXIS_FORWARD;
        return;
    }
    if (strcmp(joy_name.string, "joystick") != 0) Con_Write("\n%s configured\n\n", joy_name.string);
    const cvar *axes[IN_JOY_AXES] = {&joy_advaxisx, &joy_advaxisy, &joy_advaxisz,
                                     &joy_advaxisr, &joy_advaxisu, &joy_advaxisv};
    for (int i = 0; i < IN_JOY_AXES; i++) {
        int v = Cvar_Truncate(axes[i]->value);
        // The low four bits pick the action and bit 16 marks relative motion: 20 is 16 + 4, a
        // relative turn axis. Actions 5 to 15 are stored but match no case in the move, so such an
        // axis does nothing.
        setup->action[i] = v & 15;
        setup->relative[i] = (v & IN_JOY_RELATIVE) != 0;
    }
}

// --- buttons and hat ---------------------------------------------------------------------------

int IN_JoyButtonKey(int button) { return button < 4 ? K_JOY1 + button : K_AUX1 + button; }

// Only the four exact angles count. Rolling from up (0) to a diagonal (4500) gives 0, which
// releases the up key.
int IN_JoyPovBits(uint32_t pov) {
    switch (pov) {
    case IN_JOY_POV_UP: return 1;
    case IN_JOY_POV_RIGHT: return 2;
    case IN_JOY_POV_DOWN: return 4;
    case IN_JOY_POV_LEFT: return 8;
    default: return 0;   // centred, or between two directions
    }
}

// Sends only changes: going from buttons 0101 to 0110 releases button 0, presses button 1 and
// leaves the held button 2 alone.
void IN_JoyKeyEvents(uint32_t old_buttons, uint32_t buttons, int button_count, int old_pov, int pov) {
    // A shift by 32 or more would be undefined.
    if (button_count > IN_JOY_MAX_BUTTONS) button_count = IN_JOY_MAX_BUTTONS;
    for (int i = 0; i < button_count; i++) {
        const uint32_t bit = 1u << i;
        if ((buttons & bit) && !(old_buttons & bit)) Key_Dispatch(IN_JoyButtonKey(i), true);
        if (!(buttons & bit) && (old_buttons & bit)) Key_Dispatch(IN_JoyButtonKey(i), false);
    }
    for (int i = 0; i < 4; i++) {
        const int bit = 1 << i;
        if ((pov & bit) && !(old_pov & bit)) Key_Dispatch(kPovKeyBase + i, true);
        if (!(pov & bit) && (old_pov & bit)) Key_Dispatch(kPovKeyBase + i, false);
    }
}

// Held buttons and hat directions let go, so that a joystick switched off or
// pulled out leaves no key (and no "+" command) held down.
void ReleaseJoystickKeys() {
    if (!joy_oldbuttons && !joy_oldpov) return;
    // An empty new state turns every held bit into a release.
    IN_JoyKeyEvents(joy_oldbuttons, 0, joy_numbuttons, joy_oldpov, 0);
    joy_oldbuttons = 0;
    joy_oldpov = 0;
}

void IN_Commands() {
    if (!joy_avail) return;
    in_joy_reading r;
    // A failed read counts as switched off, so held keys are let go at once.
    if (in_joystick.value == 0 || !ReadJoystick(&r)) {
        ReleaseJoystickKeys();
        return;
    }
    // 32 buttons need their own case, as 1u << 32 is undefined; 10 buttons give 0x3FF. Bits beyond
    // the count are dropped, so the saved state holds only buttons that can be released.
    const uint32_t mask = joy_numbuttons >= 32 ? 0xFFFFFFFFu : (1u << joy_numbuttons) - 1;
    const uint32_t buttons = r.buttons & mask;
    const int pov = joy_haspov ? IN_JoyPovBits(r.pov) : 0;
    IN_JoyKeyEvents(joy_oldbuttons, buttons, joy_numbuttons, joy_oldpov, pov);
    joy_oldbuttons = buttons;
    joy_oldpov = pov;
}

// --- the move -----------------------------------------------------------------------------------

float IN_JoyAxisValue(uint32_t reading, int action) {
    // Converted before subtracting, since unsigned arithmetic would wrap below the centre. The
    // result runs from -1.0 to just under 1.0.
    double v = static_cast<double>(reading) - 32768.0;
    if (joy_wwhack2.value != 0 && action == JOY_AXIS_TURN) {
        // Bends the response on the distance from centre, then restores the sign. An offset of 800
        // becomes 300, and from about 15380 on the cap of 14000 holds, so a full turn yields about
        // 0.43. The dead zone is tested on this reshaped value.
        double t = 300.0 * std::pow(std::fabs(v) / 800.0, 1.3);
        if (t > 14000.0) t = 14000.0;
        v = v > 0 ? t : -t;
    }
    return static_cast<float>(v / 32768.0);
}

void IN_ApplyJoystick(const in_joy_setup &setup, const in_joy_reading &reading, usercmd *cmd) {
    const float speed = (in_speed.state & 1) ? cl_movespeedkey.value : 1.0f;
    // View angles change by a rate times the frame time; forwardmove and sidemove are themselves
    // speeds and use plain speed.
    const float aspeed = speed * static_cast<float>(frame_time);
    const bool mlook = in_mlook.value != 0;

    for (int i = 0; i < IN_JOY_AXES; i++) {
        const int action = setup.action[i];
        const float v = IN_JoyAxisValue(reading.axis[i], action);
        const float mag = std::fabs(v);
        switch (action) {
        case JOY_AXIS_FORWARD:
            // With the default two axes, mouse look turns the forward axis into pitch, and a
            // negative m_pitch inverts it.
            if (joy_advanced.value == 0 && mlook) {
                if (mag > joy_pitchthreshold.value) {
                    float d = v * joy_pitchsensitivity.value * aspeed * cl_pitchspeed.value;
                    cl.viewangles[0] += m_pitch.value < 0 ? -d : d;
                    V_StopPitchDrift();
                } else if (lookspring.value == 0) {
                    // With lookspring off, a centred stick must still stop the drift, or the view
                    // would not stay where it was left.
                    V_StopPitchDrift();
                }
            } else if (mag > joy_forwardthreshold.value) {
                cmd->forwardmove += v * joy_forwardsensitivity.value * speed * cl_forwardspeed.value;
            }
            break;
        case JOY_AXIS_SIDE:
            if (mag > joy_sidethreshold.value)
                cmd->sidemove += v * joy_sidesensitivity.value * speed * cl_sidespeed.value;
            break;
        case JOY_AXIS_TURN:
            // While strafing, the turn axis moves sideways and uses the side threshold. It
            // subtracts where the side axis adds, so with the default -1.0 a high reading gives
            // positive sidemove.
            if ((in_strafe.state & 1) || (lookstrafe.value != 0 && mlook)) {
                if (mag > joy_sidethreshold.value)
                    cmd->sidemove -= v * joy_sidesensitivity.value * speed * cl_sidespeed.value;
            } else if (mag > joy_yawthreshold.value) {
                // A relative axis reports motion already made, so frame time is left out: 0.5 at
                // sensitivity -1.0 turns -90 degrees. As a position, 0.5 over a 0.05 s frame with
                // cl_yawspeed 140 turns -3.5.
                if (setup.relative[i]) cl.viewangles[1] += v * joy_yawsensitivity.value * speed * 180.0f;
                else cl.viewangles[1] += v * joy_yawsensitivity.value * aspeed * cl_yawspeed.value;
            }
            break;
        case JOY_AXIS_LOOK:
            if (!mlook) break;
            if (mag > joy_pitchthreshold.value) {
                if (setup.relative[i]) cl.viewangles[0] += v * joy_pitchsensitivity.value * speed * 180.0f;
                else cl.viewangles[0] += v * joy_pitchsensitivity.value * aspeed * cl_pitchspeed.value;
                V_StopPitchDrift();
            } else if (lookspring.value == 0) {
                V_StopPitchDrift();
            }
            break;
        default:
            break;
        }
    }
    // Done once after the loop, because several axes may add to the pitch.
    ClampPitch();
}

void IN_JoyMove(usercmd *cmd) {
    if (!joy_avail || in_joystick.value == 0) return;
    if (!joy_setup_done) {
        IN_JoySetup(&joy_setup);
        joy_setup_done = true;
    }
    in_joy_reading r;
    // A failed read leaves the command and angles untouched; releasing held keys is left to
    // IN_Commands.
    if (!ReadJoystick(&r)) return;
    IN_ApplyJoystick(joy_setup, r, cmd);
}
