// The mouse without a real device: the turn and move formula as a table of
// motions against hand-worked results, the choice between the relative and the
// cursor path, activation, buttons, and motion gathered between frames,
// through a scripted mouse driver and a video backend that records warps.
#include "client/client.h"
#include "client/input.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "host/host.h"
#include "render/vid.h"
#include "testutil.h"
#include "ui/keys.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

// Drives the mouse input code with no hardware: a scripted driver answers requests for relative
// motion and cursor reads, and a copy of the null video backend records warps and grabs. Tests set
// up the script, start and activate the mouse, feed it motion or buttons, and read the effect in
// the view angles, the move command, the key table or the recorded calls. The callbacks capture
// nothing, so the script and the captured console text live at file scope, and SetUp has to clear
// both.
std::string printed;

// Holds both the answers the driver gives and the calls it receives, so assigning a fresh value
// restores the defaults and empties the records in one step.
struct MouseScript {
    bool relative_ok = true;
    std::vector<bool> relative_calls;
    int x = 0, y = 0;
    int cursor_reads = 0;
    std::vector<std::pair<int, int>> warps;
    std::vector<bool> grabs;
};
MouseScript ms;

// A cursor read returns the scripted position as it stands. A recorded warp does not move it, so
// the same offset is reported again until a test changes x or y.
const in_mouse_driver scripted_mouse = {
    "scripted",
    [](bool on) {
        ms.relative_calls.push_back(on);
        return ms.relative_ok;
    },
    [](int *x, int *y) {
        ms.cursor_reads++;
        *x = ms.x;
        *y = ms.y;
        return true;
    },
};

vid_backend recording;

// The table tests call SetUp again for each row, so it has to work on a fixture that is already
// set up.
struct MouseTest : ::testing::Test {
    FatalCatcher fatal;

    void SetUp() override {
        const int size = 8 << 20;
        // Static, so repeated set-ups reuse one 8 MB block instead of allocating another each
        // time.
        static void *block = aligned_alloc(64, size);
        Args({});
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
        for (cvar *v : {&lookstrafe, &sensitivity, &in_mlook, &m_pitch, &m_yaw, &m_forward, &m_side})
            Cvar_RegisterVariable(v);
        cl.viewangles[0] = cl.viewangles[1] = cl.viewangles[2] = 0;
        noclip_anglehack = false;
        key_dest = key_game;
        IN_ShutdownMouse();   // forgets a request an earlier test's window made
        con_output_hook = [](const char *text) { printed += text; };
        printed.clear();
        // Comes after IN_ShutdownMouse, so anything that call sends to the driver is wiped from
        // the record.
        ms = MouseScript{};
        // Starts from the null backend so that the other callbacks keep its values, then replaces
        // the two that are recorded.
        recording = *VID_NullBackend();
        recording.warp_mouse = [](int x, int y) { ms.warps.push_back({x, y}); };
        recording.grab_mouse = [](bool on) { ms.grabs.push_back(on); };
        vid_backend_in_use = &recording;
        if (saved_window.empty())
            saved_window = {window_x, window_y, window_width, window_height, window_center_x, window_center_y};
        // A 320 by 240 window at (100, 50) has its centre on the screen at 100 + 160 = 260 and 50
        // + 120 = 170. The real values are saved only while saved_window is empty; a repeated
        // SetUp would otherwise save these test values over them.
        window_x = 100;
        window_y = 50;
        window_width = 320;
        window_height = 240;
        window_center_x = 260;
        window_center_y = 170;
    }
    void TearDown() override {
        IN_ShutdownMouse();
        in_force_cursor = false;
        vid_backend_in_use = nullptr;
        con_output_hook = nullptr;
        window_x = saved_window[0];
        window_y = saved_window[1];
        window_width = saved_window[2];
        window_height = saved_window[3];
        window_center_x = saved_window[4];
        window_center_y = saved_window[5];
        VID_Activate(true, false);
        key_dest = key_game;
        Args({});
    }
    std::vector<int> saved_window;
    // An empty string fills the program-name slot before the given arguments. The vector is
    // static, so the array handed to COM_SetArgs outlives this call, until the next call refills
    // it.
    static void Args(std::initializer_list<const char *> list) {
        static std::vector<const char *> argv;
        argv.assign(1, "");
        argv.insert(argv.end(), list.begin(), list.end());
        COM_SetArgs(int(argv.size()), argv.data());
    }
};

// sensitivity 3, m_yaw and m_pitch 0.022, m_forward 1, m_side 0.8, mouse look on.
struct MouseCase {
    const char *what;
    std::vector<std::pair<const char *, const char *>> settings;
    // old_x is the previous frame's horizontal motion, which the filter averages with mx.
    int mx, my, old_x;
    float yaw, pitch, forward, side, up;
};

TEST_F(MouseTest, MotionTurnsAndMovesByTheFormula) {
    // With the filter on, (10 + 0) / 2 = 5, times sensitivity 3, gives 15 units of yaw. With it
    // off, 10 * 3 = 30 goes to yaw, or to a sidestep of 30 * 0.8 = 24. A vertical 2000 would pitch
    // by 2000 * 3 * 0.022 = 132 degrees, well past both limits.
    const MouseCase cases[] = {
        {"filtered: half of ten", {}, 10, 0, 0, -0.022f * 15, 0, 0, 0, 0},
        {"filtered: the next frame takes the other half", {}, 0, 0, 10, -0.022f * 15, 0, 0, 0, 0},
        {"filtered: 4.5 is cut to 4", {}, 9, 0, 0, -0.022f * 12, 0, 0, 0, 0},
        {"filtered: -4.5 is cut to -4", {}, -9, 0, 0, 0.022f * 12, 0, 0, 0, 0},
        {"unfiltered", {{"m_filter", "0"}}, 10, 0, 7, -0.022f * 30, 0, 0, 0, 0},
        {"sensitivity product cut to a whole number", {{"m_filter", "0"}, {"sensitivity", "2.5"}}, 3, 0, 0,
         -0.022f * 7, 0, 0, 0, 0},
        {"strafe steps sideways", {{"m_filter", "0"}, {"+strafe", ""}}, 10, 0, 0, 0, 0, 0, 24, 0},
        {"lookstrafe with mouse look steps", {{"m_filter", "0"}, {"lookstrafe", "1"}}, 10, 0, 0, 0, 0, 0, 24, 0},
        {"lookstrafe without mouse look turns", {{"m_filter", "0"}, {"lookstrafe", "1"}, {"in_mlook", "0"}}, 10, 0,
         0, -0.022f * 30, 0, 0, 0, 0},
        {"mouse look pitches", {{"m_filter", "0"}}, 0, 10, 0, 0, 0.022f * 30, 0, 0, 0},
        {"inverted pitch", {{"m_filter", "0"}, {"m_pitch", "-0.022"}}, 0, 10, 0, 0, -0.022f * 30, 0, 0, 0},
        {"without mouse look the mouse walks", {{"m_filter", "0"}, {"in_mlook", "0"}}, 0, 10, 0, 0, 0, -30, 0, 0},
        {"strafing with mouse look walks too", {{"m_filter", "0"}, {"+strafe", ""}}, 0, 10, 0, 0, 0, -30, 0, 0},
        {"strafing in no-clip flies", {{"m_filter", "0"}, {"+strafe", ""}, {"noclip", ""}}, 0, 10, 0, 0, 0, 0, 0,
         -30},
        {"looking down stops at 80", {{"m_filter", "0"}}, 0, 2000, 0, 0, 80, 0, 0, 0},
        {"looking up stops at 70", {{"m_filter", "0"}}, 0, -2000, 0, 0, -70, 0, 0, 0},
        {"the limits are settings", {{"m_filter", "0"}, {"cl_viewangles_down", "30"}}, 0, 2000, 0, 0, 30, 0, 0, 0},
        {"absurd motion is capped, never overflows", {{"m_filter", "0"}, {"in_mlook", "0"}}, INT_MAX, 0, 0,
         -0.022f * 3 * (1 << 20), 0, 0, 0, 0},
    };
    for (const MouseCase &c : cases) {
        // Keeps one row's settings out of the next: the strafe row expects 24, which needs
        // sensitivity back at 3 after the row that set 2.5.
        SetUp();
        for (const auto &[name, value] : c.settings) {
            // The word noclip sets the flag directly, a name starting with a plus runs as a
            // command, and anything else is a variable. The value matters only for variables.
            if (!strcmp(name, "noclip")) noclip_anglehack = true;
            else if (name[0] == '+') Cmd_RunLine(name, 1);
            else Cvar_Set(name, value);
        }
        int old[2] = {c.old_x, 0};
        usercmd cmd{};
        IN_ApplyMouse(c.mx, c.my, old, &cmd);
        // The tolerance grows with the expected turn, because the capped row turns about 69206
        // degrees, where a float cannot be held to a thousandth.
        const float tol = 1e-3f * (1 + std::abs(c.yaw));
        EXPECT_NEAR(cl.viewangles[1], c.yaw, tol) << c.what;
        EXPECT_NEAR(cl.viewangles[0], c.pitch, 1e-3) << c.what;
        EXPECT_NEAR(cmd.forwardmove, c.forward, 1e-3) << c.what;
        EXPECT_NEAR(cmd.sidemove, c.side, 1e-3) << c.what;
        EXPECT_NEAR(cmd.upmove, c.up, 1e-3) << c.what;
        EXPECT_EQ(old[0], c.mx == INT_MAX ? 1 << 20 : c.mx) << c.what;   // this frame's raw motion is kept
    }
}

TEST_F(MouseTest, StartupChoosesThePathAndReportsTheSwitch) {
    struct {
        const char *what;
        std::vector<const char *> args;
        bool relative_ok, force_cursor;
        bool initialized, buffered;
        const char *message;
    } const cases[] = {
        {"relative motion when offered", {}, true, false, true, true, ""},
        {"the cursor when it is refused", {}, false, false, true, false, ""},
        {"-dinput says it worked", {"-dinput"}, true, false, true, true, "DirectInput initialized\n"},
        {"-dinput says it did not", {"-dinput"}, false, false, true, false, "DirectInput not initialized\n"},
        {"the cursor when asked for", {}, true, true, true, false, ""},
        {"-nomouse: no mouse at all", {"-nomouse"}, true, false, false, false, ""},
    };
    for (const auto &c : cases) {
        // SetUp empties the argument list, so the row's arguments go in after it. They, the
        // driver's answer and the cursor flag must all be in place before IN_StartupMouse makes
        // its choice.
        SetUp();
        static std::vector<const char *> argv;
        argv.assign(1, "");
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        COM_SetArgs(int(argv.size()), argv.data());
        ms.relative_ok = c.relative_ok;
        in_force_cursor = c.force_cursor;
        IN_StartupMouse(&scripted_mouse);
        EXPECT_EQ(IN_MouseInitialized(), c.initialized) << c.what;
        EXPECT_EQ(IN_MouseBuffered(), c.buffered) << c.what;
        EXPECT_EQ(printed, c.message) << c.what;
        EXPECT_FALSE(IN_MouseActive()) << c.what;
        // The probe leaves relative motion off until activation.
        if (!ms.relative_calls.empty() && c.relative_ok) {
            // The guard keeps back() off an empty record, and leaves out refused rows, where
            // relative motion never came on and needs no switching off.
            EXPECT_FALSE(ms.relative_calls.back()) << c.what;
        }
        IN_ActivateMouse();
        EXPECT_EQ(IN_MouseActive(), c.initialized) << c.what;
        IN_ShutdownMouse();
        in_force_cursor = false;
    }
}

TEST_F(MouseTest, ActivationFollowsTheWindowAndAnEarlyRequestIsKept) {
    // The window asks for the mouse before the input start-up (the first mode set).
    IN_ActivateMouse();
    EXPECT_FALSE(IN_MouseActive());
    IN_StartupMouse(&scripted_mouse);
    EXPECT_TRUE(IN_MouseActive());
    // The probe switches relative motion on and off again; the kept request then switches it on
    // for good.
    EXPECT_EQ(ms.relative_calls, (std::vector<bool>{true, false, true}));   // probe, then on

    IN_DeactivateMouse();
    EXPECT_FALSE(IN_MouseActive());
    EXPECT_FALSE(ms.relative_calls.back());

    // Restoring the system's state lets go but keeps the request: the next
    // start-up takes the mouse again.
    IN_ActivateMouse();
    IN_RestoreOriginalMouseState();
    EXPECT_FALSE(IN_MouseActive());
    IN_StartupMouse(&scripted_mouse);
    EXPECT_TRUE(IN_MouseActive());

    // Relative motion refused at activation falls back to the cursor path.
    IN_ShutdownMouse();
    // The probe succeeds here and the refusal is scripted only afterwards, so it is the activation
    // that meets it.
    IN_StartupMouse(&scripted_mouse);
    ms.relative_ok = false;
    ms.warps.clear();
    IN_ActivateMouse();
    EXPECT_TRUE(IN_MouseActive());
    EXPECT_FALSE(IN_MouseBuffered());
    // Warps are relative to the window: 260 - 100 = 160 and 170 - 50 = 120.
    EXPECT_EQ(ms.warps, (std::vector<std::pair<int, int>>{{160, 120}}));
    // The grabs were not cleared during this test, so the single entry also shows that the earlier
    // relative activations grabbed nothing.
    EXPECT_EQ(ms.grabs, (std::vector<bool>{true}));

    // The move does nothing while the window is inactive or minimised.
    ms.x = window_center_x + 20;
    ms.y = window_center_y;
    VID_Activate(false, false);
    usercmd cmd{};
    IN_Move(&cmd);
    EXPECT_EQ(cl.viewangles[1], 0);
    VID_Activate(true, true);
    IN_Move(&cmd);
    EXPECT_EQ(cl.viewangles[1], 0);
    VID_Activate(true, false);
    Cvar_Set("m_filter", "0");
    IN_Move(&cmd);
    // The cursor stayed 20 to the right throughout, so the first move that counts gives 20 * 3 =
    // 60.
    EXPECT_NEAR(cl.viewangles[1], -0.022f * 60, 1e-4);
}

TEST_F(MouseTest, CursorPathMeasuresFromTheCentreGathersBetweenFramesAndRecentres) {
    in_force_cursor = true;
    IN_StartupMouse(&scripted_mouse);
    IN_ActivateMouse();
    Cvar_Set("m_filter", "0");
    Cvar_Set("in_mlook", "0");
    ms.warps.clear();

    ms.x = window_center_x + 10;
    ms.y = window_center_y - 4;
    usercmd cmd{};
    IN_MouseMove(&cmd);
    EXPECT_NEAR(cl.viewangles[1], -0.022f * 30, 1e-4);
    // The cursor is 4 above the centre, and upward motion walks forward: 4 * 3 = 12.
    EXPECT_NEAR(cmd.forwardmove, 12, 1e-4);
    EXPECT_EQ(ms.warps, (std::vector<std::pair<int, int>>{{160, 120}}));   // the centre, in the window

    // Between frames the motion is gathered and the cursor put back; the
    // frame adds its own.
    ms.warps.clear();
    IN_Accumulate();
    IN_Accumulate();
    EXPECT_EQ(ms.warps.size(), 2u);
    ms.x = window_center_x + 1;
    ms.y = window_center_y;
    cl.viewangles[1] = 0;
    cmd = usercmd{};
    IN_MouseMove(&cmd);
    // Each IN_Accumulate call read the same offset of 10, and the frame itself adds 1: 10 + 10 + 1
    // = 21, times sensitivity 3.
    EXPECT_NEAR(cl.viewangles[1], -0.022f * 3 * 21, 1e-4);

    // No motion: the cursor is left alone.
    ms.x = window_center_x;
    ms.y = window_center_y;
    ms.warps.clear();
    IN_MouseMove(&cmd);
    EXPECT_TRUE(ms.warps.empty());

    // With the keys elsewhere nothing counts and nothing is gathered.
    key_dest = key_console;
    // An offset that would turn the view if it were read as motion, so the zero below proves that
    // it was ignored.
    ms.x = window_center_x + 50;
    IN_Accumulate();
    cl.viewangles[1] = 0;
    IN_MouseMove(&cmd);
    EXPECT_EQ(cl.viewangles[1], 0);
    EXPECT_TRUE(ms.warps.empty());
    key_dest = key_game;
}

TEST_F(MouseTest, ButtonsAndRelativeMotionCountOnlyWhileActive) {
    IN_StartupMouse(&scripted_mouse);
    IN_MouseEvent(1);
    EXPECT_FALSE(keydown[K_MOUSE1]);
    IN_MouseMotion(50, 0);

    IN_ActivateMouse();
    Cvar_Set("m_filter", "0");
    usercmd cmd{};
    IN_MouseMove(&cmd);
    EXPECT_EQ(cl.viewangles[1], 0);   // motion from before the activation is not kept

    // The argument is the state of all buttons at once, with bits 1, 2 and 4 for K_MOUSE1,
    // K_MOUSE2 and K_MOUSE3. A bit that disappears releases its key, as the next event does for
    // the first button.
    IN_MouseEvent(1 | 4);
    EXPECT_TRUE(keydown[K_MOUSE1]);
    EXPECT_TRUE(keydown[K_MOUSE3]);
    IN_MouseEvent(4 | 2);
    EXPECT_FALSE(keydown[K_MOUSE1]);
    EXPECT_TRUE(keydown[K_MOUSE2]);
    IN_MouseEvent(0);
    EXPECT_FALSE(keydown[K_MOUSE2]);
    EXPECT_FALSE(keydown[K_MOUSE3]);

    IN_MouseMotion(3, 1);
    IN_MouseMotion(4, 1);
    Cvar_Set("in_mlook", "0");
    IN_MouseMove(&cmd);
    // The two motions add up to 7 across and 2 down, giving 7 * 3 = 21 of yaw and, with mouse look
    // off, 2 * 3 = 6 backwards.
    EXPECT_NEAR(cl.viewangles[1], -0.022f * 21, 1e-4);
    EXPECT_NEAR(cmd.forwardmove, -6, 1e-4);
    cl.viewangles[1] = 0;
    IN_MouseMove(&cmd);
    EXPECT_EQ(cl.viewangles[1], 0);   // the buffer was emptied

    // Sums that would overflow are capped.
    IN_MouseMotion(INT_MAX, INT_MIN);
    IN_MouseMotion(INT_MAX, INT_MIN);
    cmd = usercmd{};
    IN_MouseMove(&cmd);
    // The vertical sum stops at -(1 << 20) instead of wrapping, and the negative sign makes it a
    // forward move.
    EXPECT_NEAR(cmd.forwardmove, 3.0f * (1 << 20), 1);

    IN_DeactivateMouse();
    IN_MouseMotion(50, 0);
    IN_MouseEvent(1);
    EXPECT_FALSE(keydown[K_MOUSE1]);
}

} // namespace
