// End-to-end: the kestrune executable in a real window (Mesa's software
// rasteriser under Xvfb), started on a kit-built game with commands on its
// command line and the -shotframe test switch, and its screenshots read back:
// the console part-way down with coloured text, the status bar with the
// numbers the program set, a centre print, a server-sent picture and the
// crosshair, against a reference image; the intermission screen with the
// counts the program announced; and the screenshot command's file.
#include "process.h"
#include "reference.h"

#include "kit/font.h"
#include "kit/gamedir.h"
#include "kit/image.h"
#include "kit/kit.h"
#include "kit/lmp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using e2e::Process;

// The program sets the statistics the status bar shows when the player is
// put in the level (health 73, armour 42 with the green armour, 17 shells in
// the shotgun), and every frame shows a picture anchored to the bottom right
// corner; the first frame also puts up a centre print in the wide layout.
// With temp1 set to 1 the level ends on the fifth frame: three kills and two
// secrets (of 9 and 5) are announced and the intermission begins.
const char *kProgram = R"(
builtin void SetModel(entity e, string model) = 3;
builtin string precache_model(string name) = 20;
builtin float CvarValue(string name) = 45;
builtin void WriteByte(float dest, float value) = 52;
builtin void CenterPrint(entity client, string text, ...) = 73;
builtin void ShowLmp(string label, string picture, float x, float y, float alignment) = 104;
float greeted, frames;
void main() {}
void StartFrame() {}
void PlayerPreThink() {
    ShowLmp("badge", "gfx/badge.lmp", 120, 90, 3);
    if (!greeted) {
        CenterPrint(self, "/DWELCOME");
        greeted = 1;
    }
    frames++;
    if (frames == 5 && CvarValue("temp1") == 1) {
        for (float i = 0; i < 3; i++) WriteByte(2, 27);
        for (float j = 0; j < 2; j++) WriteByte(2, 28);
        monsters_killed = 3;
        secrets_found = 2;
        WriteByte(2, 30);
    }
}
void PlayerPostThink() {}
void ClientKill() {}
void ClientConnect() {}
void PutClientInServer() {
    self.origin = '0 0 24';
    self.movetype = 8;
    self.solid = 0;
    self.view_offset = '0 0 22';
    self.health = 73;
    self.armor_value = 42;
    self.ammo_shells = 17;
    self.current_ammo = 17;
    self.weapon = 1;
    self.items = 1 | 256 | 8192;
    SetModel(self, "progs/player.mdl");
}
void ClientDisconnect() {}
void SetNewParms() {}
void SetChangeParms() {}
void worldspawn() {
    precache_model("progs/player.mdl");
    secrets_total = 5;
    monsters_total = 9;
}
void info_player_start() {}
main_function = main;
frame_start_function = StartFrame;
player_pre_think_function = PlayerPreThink;
player_post_think_function = PlayerPostThink;
client_kill_function = ClientKill;
client_connect_function = ClientConnect;
put_client_function = PutClientInServer;
client_disconnect_function = ClientDisconnect;
new_parms_function = SetNewParms;
change_parms_function = SetChangeParms;
)";

const char *kMap = R"(
worldspawn "message" "Screen Room"
room -256 -256 0 256 256 192 wall
entity info_player_start 0 0 24
)";

const char *kGame = R"(
output kx1
base
map maps/room.bsp room.map nolight
text maps/cfgs/room.cfg "// the level's own settings: none"
program game.dat game.rill
picture gfx/badge.lmp text 64 24 "BADGE" colour gold
)";

struct ScreenSession : ::testing::Test {
    std::string dir;

    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
        dir = kit::MakeTempDir("kestrune-screen");
        std::string src = dir + "/src", error;
        ASSERT_TRUE(kit::WriteTextFile(src + "/game.rill", kProgram));
        ASSERT_TRUE(kit::WriteTextFile(src + "/room.map", kMap));
        kit::GameBuild build;
        ASSERT_TRUE(kit::BuildGame(kGame, src, dir, "kx1", build, &error)) << error;
    }
    void TearDown() override {
        if (!dir.empty()) kit::RemoveTree(dir);
    }

    std::string Game() const { return dir + "/kx1"; }

    std::string Log() const {
        std::vector<uint8_t> data;
        kit::ReadFile(Game() + "/qconsole.log", data);
        return std::string(data.begin(), data.end());
    }

    // Runs the client in a window until the test switch ends it; answers the exit status.
    int Run(std::vector<std::string> args) {
        std::vector<std::string> all = {"-basedir", dir, "-nolan", "-nosound", "-condebug", "-window"};
        all.insert(all.end(), args.begin(), args.end());
        Process p(all, {"KESTRUNE_VIDEO="});
        EXPECT_TRUE(p.started());
        p.CloseInput();
        int status = p.Wait();
        output = p.output();
        return status;
    }
    std::string output;

    kit::ImageRGB Shot(const std::string &path) {
        kit::ImageRGB img;
        std::string error;
        EXPECT_TRUE(kit::ReadScreenshot(path, img, &error)) << path << ": " << error << "\n" << Log();
        return img;
    }
};

// Whether the 8 × 8 cell at (x, y) shows glyph `ch` in a light colour: every
// pixel of the glyph's shape is light (the shadow and background are not looked at).
bool LightGlyphAt(const kit::ImageRGB &img, int x, int y, char ch) {
    const uint8_t *rows = kit::GlyphRows(static_cast<unsigned char>(ch));
    int lit = 0;
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            if (!(rows[v] & (0x80 >> u))) continue;
            if (x + u >= img.width || y + v >= img.height) return false;
            const uint8_t *p = img.at(x + u, y + v);
            if (p[0] < 180 || p[1] < 180 || p[2] < 180) return false;
            lit++;
        }
    return lit > 0;
}

bool LightTextAt(const kit::ImageRGB &img, int x, int y, const char *text) {
    for (int i = 0; text[i]; i++)
        if (text[i] != ' ' && !LightGlyphAt(img, x + 8 * i, y, text[i])) return false;
    return true;
}

// The console's version banner carries the build's date and time, which no
// reference can hold: it is found by its fixed start, "MoxZ", right-aligned
// 8 pixels from the edge (25 characters: "MoxZ Mmm dd yyyy hh:mm:ss"), and
// painted over in both the shot and the reference.
void MaskBanner(kit::ImageRGB &img) {
    int x = img.width - 8 - 8 * 25;
    for (int y = 0; y + 8 <= img.height; y++) {
        if (!LightTextAt(img, x, y, "MoxZ")) continue;
        for (int v = y; v < y + 8; v++)
            for (int u = x; u < img.width - 8; u++) {
                uint8_t *p = img.pixels.data() + (size_t(v) * img.width + u) * img.channels;
                p[0] = 255, p[1] = 0, p[2] = 255;
            }
    }
}

// A 640 × 480 window (compared at 320 × 240): the console comes up 12 pixels
// a frame after the sign-on, so at frame 27 it is still part-way down with
// the echoed line in view; a fixed frame time makes every run draw the same
// frames.
const std::vector<std::string> kSessionArgs = {
    "-width", "640", "-height", "480", "+host_framerate", "0.02", "+scr_conspeed", "600", "+scr_centertime", "100",
    "+crosshair", "1", "+echo", "&f9000 red&r white &f0900 green", "+map", "room", "-shotframe", "27"};

TEST_F(ScreenSession, SessionFrameMatchesTheReference) {
    ASSERT_EQ(Run(kSessionArgs), 0) << output << Log();
    EXPECT_NE(Log().find("Wrote kestrune_000.png\n"), std::string::npos) << Log();
    kit::ImageRGB shot = Shot(Game() + "/shots/kestrune_000.png");
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);

    // The status bar (a 320-pixel strip centred at x 160): the big digits of
    // the numbers the program set, 3-digit fields right-aligned at 24, 136
    // and 248, 24 pixels above the bottom. Each is the WAD digit it is
    // closest to.
    std::vector<uint8_t> wad;
    ASSERT_TRUE(kit::ReadFile(Game() + "/gfx.wad", wad));
    std::vector<kit::Image8> nums = ref::WadDigits(wad, "num_");
    for (int d = 0; d < 10; d++) ASSERT_GT(nums[d].width, 0) << "num_" << d;
    struct Digit {
        int x, d;
    } digits[] = {{48, 4}, {72, 2}, {160, 7}, {184, 3}, {272, 1}, {296, 7}};
    for (const Digit &d : digits) EXPECT_EQ(ref::PictureShown(shot, nums, 160 + d.x, 456), d.d) << "digit at x " << 160 + d.x;

    // The server's picture, anchored 120, 90 from the bottom right corner.
    std::vector<uint8_t> file;
    kit::Image8 badge;
    ASSERT_TRUE(kit::ReadFile(Game() + "/gfx/badge.lmp", file) && kit::ReadLmp(file, badge));
    EXPECT_LT(ref::PictureDistance(shot, badge, 520, 390), 24) << "screen picture";

    // The centre print in the wide layout: 16 pixels a character from x 20,
    // at 0.35 + 0.4 of the height.
    for (int i = 0; i < 7; i++) EXPECT_TRUE(LightGlyphAt(shot, 20 + 16 * i, 360, "WELCOME"[i])) << "centre print " << i;

    // The crosshair's plus at the screen centre.
    const uint8_t *plus = shot.at(320 - 16 + 15, 240 - 8 + 15);
    EXPECT_GE(plus[0], 200);
    EXPECT_GE(plus[1], 200);

    // The console's coloured words: red and green glyph pixels in the console.
    int red = 0, green = 0;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 640; x++) {
            const uint8_t *p = shot.at(x, y);
            if (p[0] > 200 && p[1] < 40 && p[2] < 40) red++;
            if (p[1] > 200 && p[0] < 40 && p[2] < 40) green++;
        }
    EXPECT_GT(red, 10);
    EXPECT_GT(green, 10);

    MaskBanner(shot);
    EXPECT_TRUE(ref::MatchesReference("screen_session", shot));
}

// The single-player intermission: the level's pictures and, in big digits,
// the secrets and kills the program announced against its totals.
TEST_F(ScreenSession, IntermissionScreenMatchesTheReference) {
    ASSERT_EQ(Run({"-width", "640", "-height", "480", "+host_framerate", "0.02", "+temp1", "1", "+map", "room",
                   "-shotframe", "60"}),
              0)
        << output << Log();
    kit::ImageRGB shot = Shot(Game() + "/shots/kestrune_000.png");
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);
    std::vector<uint8_t> wad;
    ASSERT_TRUE(kit::ReadFile(Game() + "/gfx.wad", wad));
    std::vector<kit::Image8> nums = ref::WadDigits(wad, "num_");
    // The overlay's 320 x 200 box is centred: x 160, y 140; the counts are
    // 3-digit fields at x + 160 (found) and x + 240 (total), rows y + 104 and y + 144.
    struct Digit {
        int x, y, d;
    } digits[] = {{160 + 160 + 48, 140 + 104, 2}, {160 + 240 + 48, 140 + 104, 5},
                  {160 + 160 + 48, 140 + 144, 3}, {160 + 240 + 48, 140 + 144, 9}};
    for (const Digit &d : digits) EXPECT_EQ(ref::PictureShown(shot, nums, d.x, d.y), d.d) << "digit at " << d.x << "," << d.y;
    std::vector<uint8_t> file;
    kit::Image8 inter;
    ASSERT_TRUE(kit::ReadFile(Game() + "/gfx/inter.lmp", file) && kit::ReadLmp(file, inter));
    EXPECT_LT(ref::PictureDistance(shot, inter, 160, 140 + 56), 24) << "gfx/inter.lmp";
    EXPECT_TRUE(ref::MatchesReference("screen_intermission", shot));
}

// The normal screenshot: the command on the first frame writes
// shots/kestrune_000.png at the window's size with what that frame showed
// (the console over the whole screen, its banner at the bottom right), and
// the test switch then takes the next free number.
TEST_F(ScreenSession, ScreenshotCommandWritesTheWindowSizeAndItsPixels) {
    ASSERT_EQ(Run({"-width", "400", "-height", "300", "+screenshot", "-shotframe", "3"}), 0) << output << Log();
    std::string log = Log();
    EXPECT_NE(log.find("Wrote kestrune_000.png\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Wrote kestrune_001.png\n"), std::string::npos) << log;

    kit::ImageRGB shot = Shot(Game() + "/shots/kestrune_000.png");
    ASSERT_EQ(shot.width, 400);
    ASSERT_EQ(shot.height, 300);
    // The banner sits 16 pixels above the console's bottom line and ends 8
    // pixels from the right edge; read top row first, it is exactly there.
    EXPECT_TRUE(LightTextAt(shot, 400 - 8 - 8 * 25, 300 - 16, "MoxZ")) << "banner";
    EXPECT_FALSE(LightTextAt(shot, 400 - 8 - 8 * 25, 16 - 8, "MoxZ")) << "upside down";
    kit::ImageRGB later = Shot(Game() + "/shots/kestrune_001.png");
    EXPECT_EQ(later.width, 400);
    EXPECT_EQ(later.height, 300);
}

// With -shotfile the test switch writes exactly that file and leaves the
// screenshot numbering alone.
TEST_F(ScreenSession, ShotFileNamesTheTestScreenshot) {
    std::string path = dir + "/out/frame.png";
    ASSERT_EQ(Run({"-width", "320", "-height", "240", "-shotframe", "2", "-shotfile", path}), 0) << output << Log();
    kit::ImageRGB shot = Shot(path);
    EXPECT_EQ(shot.width, 320);
    EXPECT_EQ(shot.height, 240);
    EXPECT_NE(Log().find("Wrote " + path + "\n"), std::string::npos) << Log();
    std::vector<uint8_t> none;
    EXPECT_FALSE(kit::ReadFile(Game() + "/shots/kestrune_000.png", none));
}

} // namespace
