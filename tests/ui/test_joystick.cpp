// The joystick without a device: the axis set-up, dead zones, thresholds and
// scales as tables of readings against moves worked out by hand, the keys of
// buttons and hat, and start-up, buttons and moves through a scripted driver.
#include "client/client.h"
#include "client/input.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "host/host.h"
#include "testutil.h"
#include "ui/keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

// Collects console text through the hook that SetUp installs, so tests can compare whole messages.
// It keeps growing until something clears it.
std::string printed;

// Rebuilds memory, commands, variables, console and keys for the joystick tests. The axis table
// test also calls SetUp itself before each row, so SetUp must work repeatedly without a TearDown
// in between.
struct JoyTest : ::testing::Test {
    FatalCatcher fatal;

    void SetUp() override {
        const int size = 8 << 20;
        // Allocated once and handed to Memory_Init again by every SetUp, so repeated calls don't
        // take another 8 MB. The size is a multiple of 64, as aligned_alloc expects.
        static void *block = aligned_alloc(64, size);
        static const char *argv[] = {""};
        COM_SetArgs(1, argv);
        Host_ResetState();
        Cvar_ResetList();
        Con_ResetState();
        Memory_Init(block, size);
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Con_Start();
        Key_Init();
        CL_InitInput();
        // Cvar_ResetList ran above, so the client variables that the moves depend on have to be
        // registered again each time.
        for (cvar *v : {&cl_forwardspeed, &cl_sidespeed, &cl_movespeedkey, &cl_yawspeed, &cl_pitchspeed, &lookspring,
                        &lookstrafe, &in_mlook, &m_pitch})
            Cvar_RegisterVariable(v);
        IN_RegisterJoystick();
        // With mouse look on, the Y axis pitches the view instead of moving, so rows that want
        // that switch it on themselves.
        Cvar_Set("in_mlook", "0");
        // A 0.1 s frame makes full deflection worth 140 * 0.1 = 14 degrees of yaw and 150 * 0.1 =
        // 15 degrees of pitch.
        frame_time = 0.1;
        cl.viewangles[0] = cl.viewangles[1] = cl.viewangles[2] = 0;
        con_output_hook = [](const char *text) { printed += text; };
        // Cleared last, because on a repeated SetUp the hook is already in place and may have
        // collected lines during the set-up above.
        printed.clear();
    }
    void TearDown() override {
        IN_ShutdownJoystick();
        in_joystick_override = nullptr;
        con_output_hook = nullptr;
        Cbuf_Init();
    }

    // A reading with nothing touched. A zeroed one would not do: axis value 0 is full deflection
    // to one side, and a hat value of 0 is a direction, not the centre.
    static in_joy_reading Centred() {
        in_joy_reading r{};
        for (uint32_t &a : r.axis) a = 32768;
        r.pov = IN_JOY_POV_CENTERED;
        return r;
    }
};

// One frame of 0.1 s with the default speeds (forward 200, side 350, yaw 140,
// pitch 150, speed key 2), dead zones 0.15 and scales -1 (pitch +1).
struct AxisCase {
    const char *what;
    // Variable names with their values. A name that starts with '+' is run as a command instead,
    // and its value is ignored.
    std::vector<std::pair<const char *, const char *>> settings;
    int axis;
    // Raw position from 0 to 65535; the deflection is (reading - 32768) / 32768, so 49152 is +0.5
    // and 16384 is -0.5.
    uint32_t reading;
    // Expected moves, and view angles in degrees, after one call that starts from zero.
    float forward, side, yaw, pitch;
};

TEST_F(JoyTest, AxisReadingsGiveTheMovesWorkedOutByHand) {
    // The dead zone ends at 0.15 * 32768 = 4915.2, so 4915 gives nothing and 4916 counts. The
    // deflection is not stretched afterwards: the first value past the edge already moves 0.15 *
    // 200, about 30.
    const float dz = 0.150024414f;   // 4916 / 32768, just past the dead zone
    // Worked example: X at 49152 is 0.5, times scale -1, times 14 degrees, which gives -7. An
    // advanced mapping is an action (1 forward, 2 look, 3 side, 4 turn) plus 16 for relative, so
    // 20 is a relative turn; half deflection then turns 90 degrees in the one frame. joywwhack2
    // reshapes the raw offset before the dead zone test: 8000 becomes 5985.787, and large offsets
    // stop at 14000.
    const AxisCase cases[] = {
        {"centred", {}, 1, 32768, 0, 0, 0, 0},
        {"Y half forward moves", {}, 1, 16384, 100, 0, 0, 0},
        {"Y half back", {}, 1, 49152, -100, 0, 0, 0},
        {"Y inside the dead zone", {}, 1, 32768 - 4915, 0, 0, 0, 0},
        {"Y just past the dead zone", {}, 1, 32768 - 4916, dz * 200, 0, 0, 0},
        {"Y with mouse look pitches", {{"in_mlook", "1"}}, 1, 16384, 0, 0, 0, -7.5f},
        {"Y with mouse look, m_pitch inverted", {{"in_mlook", "1"}, {"m_pitch", "-0.022"}}, 1, 16384, 0, 0, 0, 7.5f},
        {"X half right turns", {}, 0, 49152, 0, 0, -7, 0},
        {"X with the speed key turns twice as far", {{"+speed", ""}}, 0, 49152, 0, 0, -14, 0},
        {"X with strafe steps", {{"+strafe", ""}}, 0, 49152, 0, 175, 0, 0},
        {"X with lookstrafe and mouse look steps", {{"lookstrafe", "1"}, {"in_mlook", "1"}}, 0, 49152, 0, 175, 0, 0},
        {"X lookstrafe alone still turns", {{"lookstrafe", "1"}}, 0, 49152, 0, 0, -7, 0},
        {"X small deflection", {}, 0, 32768 + 6000, 0, 0, -6000.0f / 32768 * 14, 0},
        {"X reshaped by wwhack2 into the dead zone", {{"joywwhack2", "1"}}, 0, 32768 + 6000, 0, 0, 0, 0},
        {"X reshaped by wwhack2", {{"joywwhack2", "1"}}, 0, 32768 + 8000, 0, 0, -5985.787f / 32768 * 14, 0},
        {"X reshaped by wwhack2 is capped", {{"joywwhack2", "1"}}, 0, 65535, 0, 0, -14000.0f / 32768 * 14, 0},
        {"wwhack2 leaves a forward axis alone", {{"joywwhack2", "1"}}, 1, 16384, 100, 0, 0, 0},
        {"advanced: Z steps", {{"joyadvanced", "1"}, {"joyadvaxisz", "3"}}, 2, 0, 0, 350, 0, 0},
        {"advanced: R relative turn", {{"joyadvanced", "1"}, {"joyadvaxisr", "20"}}, 3, 49152, 0, 0, -90, 0},
        {"advanced: relative turn with the speed key",
         {{"joyadvanced", "1"}, {"joyadvaxisr", "20"}, {"+speed", ""}}, 3, 49152, 0, 0, -180, 0},
        {"advanced: U looks", {{"joyadvanced", "1"}, {"joyadvaxisu", "2"}, {"in_mlook", "1"}}, 4, 65535, 0, 0, 0,
         32767.0f / 32768 * 15},
        {"advanced: look needs mouse look", {{"joyadvanced", "1"}, {"joyadvaxisu", "2"}}, 4, 65535, 0, 0, 0, 0},
        {"advanced: relative look stops at 80 down",
         {{"joyadvanced", "1"}, {"joyadvaxisv", "18"}, {"in_mlook", "1"}}, 5, 65535, 0, 0, 0, 80},
        {"advanced: relative look stops at 70 up", {{"joyadvanced", "1"}, {"joyadvaxisv", "18"}, {"in_mlook", "1"}},
         5, 0, 0, 0, 0, -70},
        {"advanced: forward moves even with mouse look",
         {{"joyadvanced", "1"}, {"joyadvaxisy", "1"}, {"in_mlook", "1"}}, 1, 16384, 100, 0, 0, 0},
        {"advanced: X unmapped by default", {{"joyadvanced", "1"}}, 0, 65535, 0, 0, 0, 0},
        {"advanced: action 5 does nothing", {{"joyadvanced", "1"}, {"joyadvaxisx", "5"}}, 0, 65535, 0, 0, 0, 0},
        {"advanced: negative mapping does nothing", {{"joyadvanced", "1"}, {"joyadvaxisx", "-1"}}, 0, 65535, 0, 0, 0,
         0},
        {"a wider dead zone", {{"joyforwardthreshold", "0.6"}}, 1, 16384, 0, 0, 0, 0},
        {"a positive forward scale inverts", {{"joyforwardsensitivity", "1"}}, 1, 16384, -100, 0, 0, 0},
    };
    for (const AxisCase &c : cases) {
        // Each row needs default settings, released keys and zero angles. The last row, for
        // instance, expects -100, but the 0.6 threshold of the row before it would swallow its 0.5
        // deflection if it lingered.
        SetUp();
        for (const auto &[name, value] : c.settings) {
            if (name[0] == '+') Cmd_RunLine(name, 1);
            else Cvar_Set(name, value);
        }
        in_joy_setup setup;
        // Taken after the settings are applied, because the axis mapping is copied from the
        // variables here and later changes to them would not reach it.
        IN_JoySetup(&setup);
        in_joy_reading r = Centred();
        r.axis[c.axis] = c.reading;
        usercmd cmd{};
        IN_ApplyJoystick(setup, r, &cmd);
        // All four results are checked in every row, so an axis that also leaks into another move
        // or angle fails too.
        EXPECT_NEAR(cmd.forwardmove, c.forward, 1e-3) << c.what;
        EXPECT_NEAR(cmd.sidemove, c.side, 1e-3) << c.what;
        EXPECT_NEAR(cl.viewangles[1], c.yaw, 1e-3) << c.what;
        EXPECT_NEAR(cl.viewangles[0], c.pitch, 1e-3) << c.what;
    }
}

TEST_F(JoyTest, SetupMapsTwoAxesByDefaultAndSixWhenAdvanced) {
    in_joy_setup s;
    IN_JoySetup(&s);
    EXPECT_EQ(s.action[0], JOY_AXIS_TURN);
    EXPECT_EQ(s.action[1], JOY_AXIS_FORWARD);
    for (int i = 2; i < IN_JOY_AXES; i++) EXPECT_EQ(s.action[i], JOY_AXIS_NONE);
    for (bool rel : s.relative) EXPECT_FALSE(rel);
    EXPECT_EQ(printed, "");

    Cvar_Set("joyadvanced", "1");
    const char *values[] = {"1", "18", "3", "20", "36", "0"};
    const char *names[] = {"joyadvaxisx", "joyadvaxisy", "joyadvaxisz", "joyadvaxisr", "joyadvaxisu", "joyadvaxisv"};
    for (int i = 0; i < IN_JOY_AXES; i++) Cvar_Set(names[i], values[i]);
    IN_JoySetup(&s);
    // The low four bits choose the action and bit 16 makes it relative: 18 is 16 + 2, a relative
    // look, and 20 is 16 + 4, a relative turn.
    const int actions[] = {1, 2, 3, 4, 4, 0};
    const bool relative[] = {false, true, false, true, false, false};   // 36 is 32 + 4: bit 16 clear
    for (int i = 0; i < IN_JOY_AXES; i++) {
        EXPECT_EQ(s.action[i], actions[i]) << i;
        EXPECT_EQ(s.relative[i], relative[i]) << i;
    }
    EXPECT_EQ(printed, "");   // the default name is not announced
    Cvar_Set("joyname", "Twin Stick");
    IN_JoySetup(&s);
    // Nothing was cleared since SetUp, so this exact match also shows that the earlier set-ups
    // printed nothing.
    EXPECT_EQ(printed, "\nTwin Stick configured\n\n");
}

TEST_F(JoyTest, ButtonsAndHatReportTheirKeys) {
    // Buttons 0 to 3 map to 203 + button and later ones to 207 + button, so 4 gives 211 and 31
    // gives 238.
    const std::pair<int, int> buttons[] = {{0, 203}, {1, 204}, {3, 206}, {4, 211}, {5, 212}, {31, 238}};
    for (auto [button, key] : buttons) EXPECT_EQ(IN_JoyButtonKey(button), key) << button;

    // Hat angles are in hundredths of a degree. Only the four exact directions give a bit;
    // diagonals such as 4500 count as centred.
    const std::pair<uint32_t, int> povs[] = {{0, 1}, {9000, 2}, {18000, 4}, {27000, 8}, {65535, 0}, {4500, 0},
                                             {31500, 0}, {1, 0}};
    for (auto [pov, bits] : povs) EXPECT_EQ(IN_JoyPovBits(pov), bits) << pov;

    Key_SetBinding(K_JOY1, "+jump");
    // The arguments are old buttons, new buttons, button count, old hat bits and new hat bits;
    // keys go down or up for the differences. Hat bits 1, 2, 4 and 8 use keys 235 to 238, the same
    // keys as buttons 28 to 31.
    IN_JoyKeyEvents(0, 1u | 1u << 4, 8, 0, 2);
    EXPECT_TRUE(keydown[K_JOY1]);
    EXPECT_TRUE(keydown[211]);
    EXPECT_TRUE(keydown[236]);   // hat right
    // A key event only queues its binding, so in_jump does not change until the command buffer
    // runs.
    Cbuf_RunPending();
    EXPECT_EQ(in_jump.state & 1, 1);
    EXPECT_EQ(in_jump.down[0], K_JOY1);
    // The reverse change: both buttons are released, and the hat goes from right to down in one
    // call, which must lift 236 as well as press 237.
    IN_JoyKeyEvents(1u | 1u << 4, 0, 8, 2, 4);
    EXPECT_FALSE(keydown[K_JOY1]);
    EXPECT_FALSE(keydown[211]);
    EXPECT_FALSE(keydown[236]);
    EXPECT_TRUE(keydown[237]);   // hat down
    Cbuf_RunPending();
    EXPECT_EQ(in_jump.state & 1, 0);

    // Buttons past the device's count are not reported.
    IN_JoyKeyEvents(0, 1u << 6, 6, 0, 0);
    EXPECT_FALSE(keydown[IN_JoyButtonKey(6)]);
}

// --- through a scripted driver ------------------------------------------------------------------

struct Script {
    int count = 1;
    // One answer per device index; a device past the end of the list counts as not answering.
    std::vector<bool> answers{true};
    // Start-up messages print error codes in hexadecimal, so 167 appears as a7.
    int open_error = 167;
    bool caps_ok = true;
    in_joy_caps caps{6, true};
    in_joy_reading reading{};
    bool read_ok = true;
    // Call counters that show whether the driver was touched at all.
    int reads = 0, stops = 0;
};
// The driver callbacks capture nothing, so they reach their script through this global. Tests
// assign a fresh Script{} to reset answers and counters together.
Script script;

// The callbacks are, in order: count the devices, open one, get its capabilities, read it and
// stop.
const in_joystick_driver scripted = {
    "scripted",
    [] { return script.count; },
    [](int device, int *error) {
        bool ok = device < int(script.answers.size()) && script.answers[size_t(device)];
        if (!ok) *error = script.open_error;
        return ok;
    },
    [](in_joy_caps *caps, int *error) {
        if (!script.caps_ok) {
            *error = 165;
            return false;
        }
        *caps = script.caps;
        return true;
    },
    [](in_joy_reading *r) {
        // Counted before the result is known, so failed reads are included. The reading is filled
        // in even on failure, and callers must go by the returned flag.
        script.reads++;
        *r = script.reading;
        return script.read_ok;
    },
    [] { script.stops++; },
};

TEST_F(JoyTest, StartupFindsTheFirstDeviceThatAnswersOrSaysWhy) {
    struct {
        const char *what;
        int count;
        std::vector<bool> answers;
        bool caps_ok;
        const char *message;
        bool available;
    } const cases[] = {
        {"no driver", -1, {}, true, "\njoystick not found -- driver not present\n\n", false},
        {"no devices", 0, {}, true, "\njoystick not found -- driver not present\n\n", false},
        {"no device answers", 2, {false, false}, true, "\njoystick not found -- no valid joysticks (a7)\n\n", false},
        {"capabilities unreadable", 1, {true}, false,
         "\njoystick not found -- invalid joystick capabilities (a5)\n\n", false},
        {"the second device answers", 2, {false, true}, true, "\njoystick detected\n\n", true},
    };
    for (const auto &c : cases) {
        script = Script{};
        script.count = c.count;
        script.answers = c.answers;
        script.caps_ok = c.caps_ok;
        printed.clear();
        // The driver is passed in directly here; the override pointer only matters when start-up
        // goes through IN_Init.
        IN_StartupJoystick(&scripted);
        EXPECT_EQ(printed, c.message) << c.what;
        EXPECT_EQ(IN_JoystickAvailable(), c.available) << c.what;
        IN_ShutdownJoystick();
    }

    // -nojoy: the driver is never asked.
    static const char *argv[] = {"", "-nojoy"};
    COM_SetArgs(2, argv);
    // The default script has one working device, so silence below can only come from the -nojoy
    // argument.
    script = Script{};
    printed.clear();
    IN_StartupJoystick(&scripted);
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(IN_JoystickAvailable());
    static const char *none[] = {""};
    COM_SetArgs(1, none);
}

TEST_F(JoyTest, FramesReadButtonsAndMoveOnlyWithTheJoystickOn) {
    script = Script{};
    script.reading = Centred();
    script.reading.axis[1] = 16384;   // half forward
    script.reading.buttons = 1;
    script.reading.pov = IN_JOY_POV_UP;
    // Must be set before IN_Init, which starts the joystick with this driver.
    in_joystick_override = &scripted;
    IN_Init();   // no window: no mouse, and the scripted joystick
    ASSERT_TRUE(IN_JoystickAvailable());
    EXPECT_FALSE(IN_MouseInitialized());

    usercmd cmd{};
    IN_Commands();
    IN_JoyMove(&cmd);
    EXPECT_EQ(script.reads, 0);   // "joystick" is 0
    EXPECT_FALSE(keydown[K_JOY1]);
    EXPECT_EQ(cmd.forwardmove, 0);

    Cvar_Set("joystick", "1");
    // IN_Commands handles the buttons and hat, while IN_JoyMove handles the axes; each is called
    // separately for a frame.
    IN_Commands();
    EXPECT_TRUE(keydown[K_JOY1]);
    EXPECT_TRUE(keydown[235]);   // hat up
    IN_JoyMove(&cmd);
    EXPECT_FLOAT_EQ(cmd.forwardmove, 100);

    // The set-up is kept until joyadvancedupdate re-reads it.
    Cvar_Set("joyadvanced", "1");
    cmd = usercmd{};
    IN_JoyMove(&cmd);
    EXPECT_FLOAT_EQ(cmd.forwardmove, 100);
    Cmd_RunLine("joyadvancedupdate", 1);
    cmd = usercmd{};
    IN_JoyMove(&cmd);
    // Under the advanced defaults Y is not mapped to forward, so the same half deflection now
    // moves nothing.
    EXPECT_FLOAT_EQ(cmd.forwardmove, 0);

    // joywwhack1 corrects the U reading by 100 before the dead zone is applied.
    Cvar_Set("joyadvaxisu", "3");
    Cmd_RunLine("joyadvancedupdate", 1);
    script.reading.axis[4] = 32768 + 4900;
    cmd = usercmd{};
    IN_JoyMove(&cmd);
    EXPECT_FLOAT_EQ(cmd.sidemove, 0);   // 4900 / 32768 is inside 0.15
    // This takes effect without joyadvancedupdate: 4900 + 100 = 5000, and 5000 / 32768 is about
    // 0.153, just past the dead zone, giving a side move of about -53.4.
    Cvar_Set("joywwhack1", "1");
    IN_JoyMove(&cmd);
    EXPECT_NEAR(cmd.sidemove, -5000.0f / 32768 * 350, 1e-3);

    // A failed read (the device pulled out) lets go of what it held, and so
    // does switching the joystick off; no move is made without a reading.
    Key_SetBinding(K_JOY1, "+jump");
    script.read_ok = false;
    IN_Commands();
    EXPECT_FALSE(keydown[K_JOY1]);
    EXPECT_FALSE(keydown[235]);
    cmd = usercmd{};
    IN_JoyMove(&cmd);
    EXPECT_EQ(cmd.sidemove, 0);
    script.read_ok = true;
    IN_Commands();
    EXPECT_TRUE(keydown[K_JOY1]);
    Cbuf_RunPending();
    EXPECT_EQ(in_jump.state & 1, 1);
    Cvar_Set("joystick", "0");
    // Switching the variable off releases nothing by itself; the held keys go up at this next
    // IN_Commands call, and -jump then runs from the buffer.
    IN_Commands();
    EXPECT_FALSE(keydown[K_JOY1]);
    Cbuf_RunPending();
    EXPECT_EQ(in_jump.state & 1, 0);
    Cvar_Set("joystick", "1");
    script.reading.buttons = 0;
    script.reading.pov = IN_JOY_POV_CENTERED;
    IN_Commands();
    EXPECT_FALSE(keydown[K_JOY1]);

    // Buttons past the device's count are masked off.
    script.reading.buttons = 1u << 7;
    // The scripted device has six buttons, so bit 7 is beyond its count.
    IN_Commands();
    EXPECT_FALSE(keydown[IN_JoyButtonKey(7)]);

    IN_Shutdown();
    EXPECT_EQ(script.stops, 1);
    EXPECT_FALSE(IN_JoystickAvailable());
}

} // namespace
