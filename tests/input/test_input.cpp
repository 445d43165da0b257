// Input end to end under a real window: a whole local game (kit-built base
// game, map and program) with the SDL video, and key and mouse events pushed
// into SDL's queue as the window system would deliver them. The console line
// edits, completes and recalls; a bound key moves the player on the server;
// mouse motion turns the view by its formula on both mouse paths; chat typed
// on the message line reaches the server and comes back.
#include "client/client.h"
#include "client/input.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "game_fixture.h"
#include "kit/kit.h"
#include "models/model.h"
#include "net/net.h"
#include "render/vid.h"
#include "server/server.h"
#include "testutil.h"
#include "ui/keys.h"
#include "vm/progs.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string &output = gamefix::Output();
using gamefix::Frames;

std::string Program() {
    return gamefix::ProgramSource({.put_client = gamefix::kPutClientWithModel, .tail = gamefix::kPlayerModelSpawns});
}

const char *kMap = R"(
worldspawn "message" "Input Room"
room -512 -512 0 512 512 192 wall
entity info_player_start 0 0 24
)";

void PushKey(SDL_Scancode code, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void Tap(SDL_Scancode code) {
    PushKey(code, true);
    PushKey(code, false);
}

SDL_Scancode CodeOf(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'a'));
    if (c >= '1' && c <= '9') return static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (c - '1'));
    if (c == '0') return SDL_SCANCODE_0;
    if (c == ' ') return SDL_SCANCODE_SPACE;
    ADD_FAILURE() << "no scan code for " << c;
    return SDL_SCANCODE_UNKNOWN;
}

void PushText(const char *text) {
    for (const char *p = text; *p; p++) Tap(CodeOf(*p));
}

void PushMotion(int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void PushButton(int button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = static_cast<Uint8>(button);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void PushFocus() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

// The shortest signed difference between two angles in degrees.
float AngleDelta(float to, float from) {
    float d = std::fmod(to - from, 360.0f);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

struct InputTest : ::testing::Test {
    FatalCatcher fatal;
    std::string dir;
    bool booted = false;

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        dir = kit::MakeTempDir("kestrune-input");
        std::string error;
        // The base game's start-up script stays: its bindings are under test.
        ASSERT_TRUE(gamefix::WriteGame(
            dir, {.program = Program(), .maps = {{"inroom", kMap}}, .startup_script = true}, error))
            << error;

        vid_backend_override = nullptr;
        vid_backend_in_use = nullptr;
        gamefix::Boot(dir, {"-nolan", "-nosound", "-window", "-width", "320", "-height", "240"});
        booted = true;
        ASSERT_TRUE(vid_backend_in_use);
        ASSERT_STREQ(vid_backend_in_use->name, "sdl") << output;
        ASSERT_TRUE(IN_MouseInitialized());
        Frames(1);   // zarno.rc: the base game's bindings
    }

    void TearDown() override {
        if (!booted) return;
        in_force_cursor = false;
        gamefix::StopGame();
        IN_Shutdown();
        VID_Shutdown();
        gamefix::ResetHost();
        kit::RemoveTree(dir);
    }

    // The level runs, the client is in play and the window has the focus.
    void StartGame() {
        Cmd_RunLine("map inroom", 1);
        ASSERT_TRUE(sv.active) << output;
        gamefix::FramesUntil(gamefix::Playing, 20);
        ASSERT_EQ(cls.signon, SIGNON_PLAYING) << output;
        key_dest = key_game;
        PushFocus();
        Frames(2);
        ASSERT_TRUE(VID_IsActive());
        ASSERT_TRUE(IN_MouseActive());
    }

    static std::string EditLine() { return key_lines[key_edit_line]; }
    static bool Printed(const std::string &text) { return output.find(text) != std::string::npos; }
};

TEST_F(InputTest, ConsoleLineEditsCompletesAndRecalls) {
    Cmd_RunLine("toggleconsole", 1);
    ASSERT_EQ(key_dest, key_console);

    PushText("ech");
    Frames(1);
    EXPECT_EQ(EditLine(), "]ech");
    Tap(SDL_SCANCODE_TAB);
    Frames(1);
    EXPECT_EQ(EditLine(), "]echo ");
    EXPECT_EQ(key_linepos, 6);

    // A typing slip, rubbed out, then the word.
    PushText("hx");
    Tap(SDL_SCANCODE_BACKSPACE);
    PushText("i there");
    Frames(1);
    EXPECT_EQ(EditLine(), "]echo hi there");
    output.clear();
    Tap(SDL_SCANCODE_RETURN);
    Frames(1);
    size_t echoed = output.find("]echo hi there\n");
    ASSERT_NE(echoed, std::string::npos) << output;
    EXPECT_NE(output.find("hi there", echoed + 15), std::string::npos) << output;   // what echo printed
    EXPECT_EQ(EditLine(), "]");

    PushText("version");
    Tap(SDL_SCANCODE_RETURN);
    Frames(1);
    // Up recalls the newest line first, then the one before; down comes back.
    Tap(SDL_SCANCODE_UP);
    Frames(1);
    EXPECT_EQ(EditLine(), "]version");
    Tap(SDL_SCANCODE_UP);
    Frames(1);
    EXPECT_EQ(EditLine(), "]echo hi there");
    EXPECT_EQ(key_linepos, 14);
    Tap(SDL_SCANCODE_DOWN);
    Frames(1);
    EXPECT_EQ(EditLine(), "]version");

    // The cursor block's left arrow and the keypad's 4 (with the same scan
    // code on a PC keyboard) both move the cursor back.
    Tap(SDL_SCANCODE_LEFT);
    Tap(SDL_SCANCODE_KP_4);
    PushText("x");
    Frames(1);
    EXPECT_EQ(EditLine(), "]versixon");
}

TEST_F(InputTest, BoundKeyMovesThePlayerOnTheServer) {
    StartGame();
    Cmd_RunLine("bind w +forward", 1);
    edict *player = EDICT_NUM(1);
    float start = player->v.origin[0];
    PushKey(SDL_SCANCODE_W, true);
    Frames(6);
    EXPECT_TRUE(keydown['w']);
    EXPECT_EQ(in_forward.down[0], 'w');
    EXPECT_GT(svs.clients[0].cmd.forwardmove, 0);
    PushKey(SDL_SCANCODE_W, false);
    Frames(2);
    float moved = player->v.origin[0];
    EXPECT_GT(moved, start + 40) << output;
    EXPECT_NEAR(player->v.origin[1], 0, 0.5);
    EXPECT_EQ(svs.clients[0].cmd.forwardmove, 0);   // released
    EXPECT_EQ(in_forward.state & 1, 0);

    // A mouse button reaches its binding the same way, and a click whose
    // press and release arrive in the same frame still fires once.
    Cmd_RunLine("bind MOUSE1 +attack", 1);
    Cmd_RunLine("bind MOUSE3 \"impulse 7\"", 1);
    PushButton(SDL_BUTTON_LEFT, true);
    Frames(3);
    EXPECT_TRUE(keydown[K_MOUSE1]);
    EXPECT_EQ(player->v.button0, 1);
    PushButton(SDL_BUTTON_LEFT, false);
    Frames(3);
    EXPECT_FALSE(keydown[K_MOUSE1]);
    EXPECT_EQ(player->v.button0, 0);
    PushButton(SDL_BUTTON_MIDDLE, true);
    PushButton(SDL_BUTTON_MIDDLE, false);
    Frames(2);
    EXPECT_EQ(player->v.impulse, 7);
}

// sensitivity 3 and m_yaw / m_pitch 0.022: yaw turns by -0.022 x trunc(3 x x).
TEST_F(InputTest, RelativeMotionTurnsTheViewByTheFormula) {
    StartGame();
    ASSERT_TRUE(IN_MouseBuffered());

    // Filtered: ten pixels in one frame turn half on that frame, half on the next.
    float yaw0 = cl.viewangles[1];
    PushMotion(10, 0);
    Frames(1);
    float yaw1 = cl.viewangles[1];
    Frames(1);
    float yaw2 = cl.viewangles[1];
    Frames(1);
    float yaw3 = cl.viewangles[1];
    const float step = 0.022f * 15;   // trunc(10 / 2) x 3
    const float q = 360.0f / 65536 * 2;   // the keyboard step keeps yaw on a 1/65536 grid
    EXPECT_NEAR(AngleDelta(yaw1, yaw0), -step, q);
    EXPECT_NEAR(AngleDelta(yaw2, yaw1), -step, q);
    EXPECT_NEAR(AngleDelta(yaw3, yaw2), 0, q);

    // Unfiltered, a large turn and a look down; the server's view angles follow.
    Cvar_Set("m_filter", "0");
    float pitch0 = cl.viewangles[0];
    yaw0 = cl.viewangles[1];
    PushMotion(100, 50);
    PushMotion(0, 0);
    Frames(1);
    EXPECT_NEAR(AngleDelta(cl.viewangles[1], yaw0), -0.022f * 300, q);
    EXPECT_NEAR(cl.viewangles[0] - pitch0, 0.022f * 150, 1e-3);
    float want_yaw = cl.viewangles[1], want_pitch = cl.viewangles[0];
    Frames(2);
    const float byte_step = 360.0f / 256;   // angles travel as bytes
    EXPECT_NEAR(AngleDelta(svs.clients[0].ent->v.view_angles[1], want_yaw), 0, byte_step);
    EXPECT_NEAR(AngleDelta(svs.clients[0].ent->v.view_angles[0], want_pitch), 0, byte_step);

    // Looking down stops at 80 degrees.
    PushMotion(0, 2000);
    Frames(1);
    EXPECT_FLOAT_EQ(cl.viewangles[0], 80);

    // With the console up the mouse lets go: motion is not counted.
    Cmd_RunLine("toggleconsole", 1);
    Frames(1);
    EXPECT_FALSE(IN_MouseActive());
    yaw0 = cl.viewangles[1];
    PushMotion(100, 0);
    Frames(1);
    Cmd_RunLine("toggleconsole", 1);
    Frames(2);
    EXPECT_TRUE(IN_MouseActive());
    EXPECT_NEAR(AngleDelta(cl.viewangles[1], yaw0), 0, q);
}

TEST_F(InputTest, CursorPathMeasuresTheCursorFromTheCentreAndPutsItBack) {
    StartGame();
    IN_ShutdownMouse();
    in_force_cursor = true;
    IN_StartupMouse(IN_SDLMouseDriver());
    IN_ActivateMouse();
    ASSERT_TRUE(IN_MouseActive());
    ASSERT_FALSE(IN_MouseBuffered());
    Cvar_Set("m_filter", "0");
    Frames(1);

    int x, y;
    SDL_GetGlobalMouseState(&x, &y);
    EXPECT_EQ(x, window_center_x);
    EXPECT_EQ(y, window_center_y);

    float yaw0 = cl.viewangles[1];
    SDL_WarpMouseGlobal(window_center_x + 12, window_center_y);
    Frames(1);
    const float q = 360.0f / 65536 * 2;
    EXPECT_NEAR(AngleDelta(cl.viewangles[1], yaw0), -0.022f * 36, q);
    SDL_GetGlobalMouseState(&x, &y);
    EXPECT_EQ(x, window_center_x);   // put back at the centre
    float yaw1 = cl.viewangles[1];
    Frames(1);
    EXPECT_NEAR(AngleDelta(cl.viewangles[1], yaw1), 0, q);

    // Motion gathered between frames counts once, with the frame's own.
    SDL_WarpMouseGlobal(window_center_x - 5, window_center_y);
    IN_Accumulate();
    SDL_WarpMouseGlobal(window_center_x - 5, window_center_y);
    yaw1 = cl.viewangles[1];
    Frames(1);
    EXPECT_NEAR(AngleDelta(cl.viewangles[1], yaw1), 0.022f * 30, q);
}

TEST_F(InputTest, ChatTypedOnTheMessageLineReachesTheServer) {
    StartGame();
    Tap(SDL_SCANCODE_T);   // the base game binds t to messagemode
    Frames(1);
    ASSERT_EQ(key_dest, key_message);
    PushText("hello there");
    Frames(1);
    EXPECT_STREQ(chat_buffer, "hello there");
    output.clear();
    Tap(SDL_SCANCODE_RETURN);
    Frames(4);
    EXPECT_EQ(key_dest, key_game);
    EXPECT_TRUE(Printed("player: hello there\n")) << output;
}

} // namespace
