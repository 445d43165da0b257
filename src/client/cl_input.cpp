// Movement buttons and the move command: the +/- button commands that key
// bindings and the console run, the keyboard's turn and move speeds, and
// CL_SendMove, which packs the command with the buttons and the impulse.
// The mouse and the joystick (in_*.cpp) add to the same command.
#include "client/client.h"
#include "client/input.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "net/net.h"
#include "server/server.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Each button remembers up to two holding keys in down, where 0 is a free slot and -1 stands for
// the console. In state, bit 1 means held, bit 2 pressed since the last read, and bit 4 released
// since then.
kbutton in_mlook_button, in_klook, in_left, in_right, in_forward, in_back, in_lookup, in_lookdown;
kbutton in_moveleft, in_moveright, in_strafe, in_speed, in_use, in_jump, in_attack, in_up, in_down;
// Holds one pending impulse. CL_SendMove puts it in the next command and clears it, so a later
// impulse before that replaces it.
int in_impulse;

cvar m_filter = CVAR_INIT(m_filter, "1", 0, 0);
cvar cl_viewangles_down = CVAR_INIT(cl_viewangles_down, "80", 1, 0);
cvar cl_viewangles_up = CVAR_INIT(cl_viewangles_up, "70", 1, 0);

// --- buttons ---------------------------------------------------------------------------------

static void KeyDown(kbutton *b) {
    const char *c = Cmd_Arg(1);
    int k = c[0] ? atoi(c) : -1;   // typed at the console
    // A repeated press of a key that already holds the button changes nothing. Because 0 marks a
    // free slot, key number 0 is also dropped here while a slot is free.
    if (k == b->down[0] || k == b->down[1]) return;
    if (!b->down[0]) b->down[0] = k;
    else if (!b->down[1]) b->down[1] = k;
    else {
        Con_Write("Three keys down for a button!\n");
        return;
    }
    // A second key only takes its slot; the press bit is set just on the change from up to held.
    if (b->state & 1) return;
    b->state |= 1 + 2;
}

static void KeyUp(kbutton *b) {
    const char *c = Cmd_Arg(1);
    if (!c[0]) {
        // Typed at the console: releases whatever keys held it.
        b->down[0] = b->down[1] = 0;
        // Assigning 4 drops the held and press bits together, so a press and release both typed
        // before the next read count as no movement.
        b->state = 4;
        return;
    }
    int k = atoi(c);
    // A release from a key that is in neither slot is ignored, for example when its press was
    // never passed to this button.
    if (b->down[0] == k) b->down[0] = 0;
    else if (b->down[1] == k) b->down[1] = 0;
    else return;
    // The button stays held while the other key is down: with keys 10 and 20 pressed, releasing 10
    // empties one slot and leaves state alone.
    if (b->down[0] || b->down[1]) return;
    if (!(b->state & 1)) return;
    b->state &= ~1;
    b->state |= 4;
}

// Command handlers take no arguments, so each button needs its own pair, and the key number comes
// from Cmd_Arg. The last word of a generated name is the action: IN_UpDown presses in_up, and
// IN_DownUp releases in_down.
#define BUTTON_COMMANDS(name, button)                     \
    static void IN_##name##Down() { KeyDown(&button); }   \
    static void IN_##name##Up() { KeyUp(&button); }

BUTTON_COMMANDS(Up, in_up)
BUTTON_COMMANDS(Down, in_down)
BUTTON_COMMANDS(Left, in_left)
BUTTON_COMMANDS(Right, in_right)
BUTTON_COMMANDS(Forward, in_forward)
BUTTON_COMMANDS(Back, in_back)
BUTTON_COMMANDS(LookUp, in_lookup)
BUTTON_COMMANDS(LookDown, in_lookdown)
BUTTON_COMMANDS(MoveLeft, in_moveleft)
BUTTON_COMMANDS(MoveRight, in_moveright)
BUTTON_COMMANDS(Speed, in_speed)
BUTTON_COMMANDS(Strafe, in_strafe)
BUTTON_COMMANDS(Attack, in_attack)
BUTTON_COMMANDS(Use, in_use)
BUTTON_COMMANDS(Jump, in_jump)
BUTTON_COMMANDS(KLook, in_klook)

// Mouse look is the in_mlook variable; the pair only keeps old bindings working.
static void IN_MLookDown() { KeyDown(&in_mlook_button); }
static void IN_MLookUp() { KeyUp(&in_mlook_button); }

static void IN_Impulse() { in_impulse = Cvar_Truncate(COM_ParseNumber(Cmd_Arg(1))); }
static void IN_ForceCenterView() { cl.viewangles[0] = 0; }

// Estimates the share of the frame the button was held: 1 when held throughout, 0.5 when newly
// pressed, 0.25 when pressed and released, 0.75 when released and pressed again, otherwise 0.
float CL_KeyState(kbutton *key) {
    bool impulsedown = (key->state & 2) != 0;
    bool impulseup = (key->state & 4) != 0;
    bool down = (key->state & 1) != 0;
    float val = 0;
    if (impulsedown && !impulseup) val = down ? 0.5f : 0.0f;
    if (impulseup && !impulsedown) val = 0;
    if (!impulsedown && !impulseup) val = down ? 1.0f : 0.0f;
    if (impulsedown && impulseup) val = down ? 0.75f : 0.25f;
    // Reading uses up the press and release bits, so each button should be read once per frame. A
    // second read of a new press would give 1 instead of 0.5.
    key->state &= 1;
    return val;
}

// --- the keyboard's part of the move --------------------------------------------------------

static float AngleMod(float a) {
    // Wraps an angle into 0 up to 360 in steps of 1/65536 of a turn. The mask handles negative
    // angles as well: -90 becomes -16384, then 49152, which is 270.
    return static_cast<float>((360.0 / 65536) * (static_cast<int>(a * (65536 / 360.0)) & 65535));
}

static void ClampPitch() {
    // Positive pitch looks down, so the upper limit is compared negated. With the default values
    // the pitch stays between -70 and 80.
    if (cl.viewangles[0] > cl_viewangles_down.value) cl.viewangles[0] = cl_viewangles_down.value;
    if (cl.viewangles[0] < -cl_viewangles_up.value) cl.viewangles[0] = -cl_viewangles_up.value;
}

void CL_AdjustAngles() {
    // The frame time in seconds scales the turn speeds, so that turning does not depend on the
    // frame rate.
    float speed = static_cast<float>(frame_time);
    if (in_speed.state & 1) speed *= cl_anglespeedkey.value;

    // While strafing, left and right are not read here, because CL_BaseMove needs their press bits
    // for the side move.
    if (!(in_strafe.state & 1)) {
        cl.viewangles[1] -= speed * cl_yawspeed.value * CL_KeyState(&in_right);
        cl.viewangles[1] += speed * cl_yawspeed.value * CL_KeyState(&in_left);
        cl.viewangles[1] = AngleMod(cl.viewangles[1]);
    }
    // Keyboard look takes over forward and back in the same way, and CL_BaseMove skips them under
    // the same condition.
    if (in_klook.state & 1) {
        V_StopPitchDrift();
        cl.viewangles[0] -= speed * cl_pitchspeed.value * CL_KeyState(&in_forward);
        cl.viewangles[0] += speed * cl_pitchspeed.value * CL_KeyState(&in_back);
    }
    // The results are kept because they are used twice; asking CL_KeyState again would find the
    // press bits gone.
    float up = CL_KeyState(&in_lookup);
    float down = CL_KeyState(&in_lookdown);
    cl.viewangles[0] -= speed * cl_pitchspeed.value * up;
    cl.viewangles[0] += speed * cl_pitchspeed.value * down;
    if (up || down) V_StopPitchDrift();

    ClampPitch();
    if (cl.viewangles[2] > 50) cl.viewangles[2] = 50;
    if (cl.viewangles[2] < -50) cl.viewangles[2] = -50;
}

void CL_BaseMove(usercmd *cmd) {
    // Clearing comes before the sign-on check, so a caller that is not yet playing still gets an
    // empty command.
    memset(cmd, 0, sizeof *cmd);
    if (cls.signon != SIGNON_PLAYING) return;
    CL_AdjustAngles();

    if (in_strafe.state & 1) {
        cmd->sidemove += cl_sidespeed.value * CL_KeyState(&in_right);
        cmd->sidemove -= cl_sidespeed.value * CL_KeyState(&in_left);
    }
    cmd->sidemove += cl_sidespeed.value * CL_KeyState(&in_moveright);
    cmd->sidemove -= cl_sidespeed.value * CL_KeyState(&in_moveleft);
    cmd->upmove += cl_upspeed.value * CL_KeyState(&in_up);
    cmd->upmove -= cl_upspeed.value * CL_KeyState(&in_down);
    if (!(in_klook.state & 1)) {
        cmd->forwardmove += cl_forwardspeed.value * CL_KeyState(&in_forward);
        cmd->forwardmove -= cl_backspeed.value * CL_KeyState(&in_back);
    }
    // The speed key scales the keyboard's share only; it must stay ahead of IN_Move for that.
    if (in_speed.state & 1) {
        cmd->forwardmove *= cl_movespeedkey.value;
        cmd->sidemove *= cl_movespeedkey.value;
        cmd->upmove *= cl_movespeedkey.value;
    }
    IN_Move(cmd);   // the mouse and the joystick add theirs
    // The angles are copied last, so turns made by the keyboard or in IN_Move are part of the
    // command.
    for (int i = 0; i < 3; i++) cmd->viewangles[i] = cl.viewangles[i];
}

// A move speed as the 16-bit integer the protocol carries.
static int MoveShort(float v) {
    // NaN is the one value unequal to itself. It and the out-of-range values are caught first
    // because converting them to an integer is undefined; the rest lose their fraction, so 200.9
    // gives 200.
    if (!(v == v)) return 0;
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int>(v);
}

void CL_SendMove(const usercmd *cmd) {
    cl.cmd = *cmd;

    uint8_t data[CL_MOVE_SIZE];
    sizebuf buf;
    buf.allow_overflow = false;
    buf.overflowed = false;
    buf.data = data;
    // The buffer must hold the longer form, with angles as floats: 1 + 4 + 12 + 6 + 1 + 1 = 25
    // bytes. A new field has to fit in CL_MOVE_SIZE as well.
    buf.maxsize = CL_MOVE_SIZE;
    buf.cursize = 0;

    MSG_PutByte(&buf, clc_move);
    MSG_PutFloat(&buf, static_cast<float>(cl.mtime[0]));
    for (int i = 0; i < 3; i++) {
        // A non-zero impaim sends full float angles instead of the protocol's packed ones; both
        // ends must agree on the form.
        if (impaim.value) MSG_PutFloat(&buf, cl.viewangles[i]);
        else MSG_PutAngle(&buf, cl.viewangles[i]);
    }
    MSG_PutShort(&buf, MoveShort(cmd->forwardmove));
    MSG_PutShort(&buf, MoveShort(cmd->sidemove));
    MSG_PutShort(&buf, MoveShort(cmd->upmove));

    int bits = 0;
    // Testing held and pressed together catches a tap that was over before this call: state 6
    // still gives the attack bit. Only the press bit is then cleared, so a held button goes on
    // firing.
    if (in_attack.state & 3) bits |= 1;
    in_attack.state &= ~2;
    if (in_jump.state & 3) bits |= 2;
    in_jump.state &= ~2;
    MSG_PutByte(&buf, bits);
    // One byte is sent, so an impulse of 260 arrives as 4.
    MSG_PutByte(&buf, in_impulse & 255);
    in_impulse = 0;

    // The exit comes after the buttons and the impulse were consumed, so input made during a demo
    // does not pile up for the next game.
    if (cls.demoplayback) return;

    // The first moves after a level start would arrive before the server has
    // the player in the game.
    if (++cl.movemessages <= 2) return;

    if (NET_SendUnreliableMessage(cls.netcon, &buf) == -1) {
        Con_Write("CL_SendMove: lost server connection\n");
        CL_Disconnect();
    }
}

void CL_InitInput() {
    memset(&in_mlook_button, 0, sizeof(kbutton));
    for (kbutton *b : {&in_klook, &in_left, &in_right, &in_forward, &in_back, &in_lookup, &in_lookdown,
                       &in_moveleft, &in_moveright, &in_strafe, &in_speed, &in_use, &in_jump, &in_attack, &in_up,
                       &in_down})
        memset(b, 0, sizeof *b);
    in_impulse = 0;

    struct {
        const char *name;
        cmd_handler fn;
    } const commands[] = {
        {"+moveup", IN_UpDown}, {"-moveup", IN_UpUp}, {"+movedown", IN_DownDown}, {"-movedown", IN_DownUp},
        {"+left", IN_LeftDown}, {"-left", IN_LeftUp}, {"+right", IN_RightDown}, {"-right", IN_RightUp},
        {"+forward", IN_ForwardDown}, {"-forward", IN_ForwardUp}, {"+back", IN_BackDown}, {"-back", IN_BackUp},
        {"+lookup", IN_LookUpDown}, {"-lookup", IN_LookUpUp}, {"+lookdown", IN_LookDownDown},
        {"-lookdown", IN_LookDownUp}, {"+strafe", IN_StrafeDown}, {"-strafe", IN_StrafeUp},
        {"+moveleft", IN_MoveLeftDown}, {"-moveleft", IN_MoveLeftUp}, {"+moveright", IN_MoveRightDown},
        {"-moveright", IN_MoveRightUp}, {"+speed", IN_SpeedDown}, {"-speed", IN_SpeedUp},
        {"+attack", IN_AttackDown}, {"-attack", IN_AttackUp}, {"+use", IN_UseDown}, {"-use", IN_UseUp},
        {"+jump", IN_JumpDown}, {"-jump", IN_JumpUp}, {"impulse", IN_Impulse}, {"i", IN_Impulse},
        {"+klook", IN_KLookDown}, {"-klook", IN_KLookUp}, {"+mlook", IN_MLookDown}, {"-mlook", IN_MLookUp},
        {"force_centerview", IN_ForceCenterView},
    };
    for (const auto &c : commands) Cmd_AddCommand(c.name, c.fn);

    // The lookup leaves a name that is already registered alone, so calling this again does not
    // register the variables twice.
    for (cvar *v : {&m_filter, &cl_viewangles_down, &cl_viewangles_up})
        if (!Cvar_Find(v->name)) Cvar_RegisterVariable(v);
}
