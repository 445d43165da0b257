// Video: the mode list and the mode choice over a scripted display (no window
// needed), console size, gamma and palette, scan codes and window messages,
// the vid_ commands and the start-up file, the null backend without a
// display, and under Xvfb a real window with a GL context that clears.
#include "kit/lmp.h"
#include "kit/palette.h"
#include "render/gl_local.h"
#include "render/vid.h"
#include "render_fixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using rtest::Captured;

// A display whose modes, desktop and answers a test chooses.
struct FakeDisplay {
    // Modes are handed out by index in this order, so a test's expected mode numbers follow from
    // where it puts each entry.
    std::vector<vid_display_mode> modes;
    vid_display_mode desktop{1920, 1080, 32};
    bool palettized = false;
    bool answer_yes = false;
    int confirms = 0;
    // The arguments of the latest open call. Zero or false means no window was opened since SetUp,
    // or that the call passed just that value.
    int opened_width = 0, opened_height = 0, opened_display_width = 0;
    bool opened_fullscreen = false;
    int swaps = 0, desktop_restores = 0, mode_restores = 0, moves = 0;
};
// A single global, because the backend table holds plain function pointers: its lambdas can
// capture nothing and have to reach the test's state by name.
FakeDisplay fake;

// The entries are matched to the fields of vid_backend by position, so a change in the order or
// number of fields there has to be repeated here. Entries with empty bodies do nothing and leave
// no trace for a test to check.
const vid_backend fake_backend = {
    "fake", false, false,
    [] { return true; },
    [] {},
    [] { return int(fake.modes.size()); },
    [](int i, vid_display_mode *m) {
        // An index outside the list returns false and leaves *m untouched. With an empty list this
        // holds for every index, including 0.
        if (i < 0 || i >= int(fake.modes.size())) return false;
        *m = fake.modes[size_t(i)];
        return true;
    },
    [](int w, int h, int bits) {
        // Width, height and depth must all agree: with {640, 480, 32} in the list, a question
        // about 640x480 at 24 bits is answered false.
        for (const auto &m : fake.modes)
            if (m.width == w && m.height == h && m.bits == bits) return true;
        return false;
    },
    [](vid_display_mode *m) { *m = fake.desktop; },
    [] { return fake.palettized; },
    [](int w, int h, bool full, int dw, int, bool, int, int, const char *) {
        // Records what the tests compare and drops the rest, among it the display height. The
        // width opened and the display width are kept apart because the two are separate
        // arguments.
        fake.opened_width = w;
        fake.opened_height = h;
        fake.opened_display_width = dw;
        fake.opened_fullscreen = full;
        return 0;
    },
    [] {},
    [] { return false; },
    [] { return false; },
    [] {},
    [](const char *) -> void * { return nullptr; },
    [] { fake.swaps++; },
    [] { fake.desktop_restores++; },
    [] { fake.mode_restores++; },
    [] {},
    [](int, int, int, int) { fake.moves++; },
    [] {},
    [](int *x, int *y) { *x = *y = 0; },
    [] {},
    [](const char *, const char *) {
        // Counted before answering, so a test can tell "asked and refused" from "never asked".
        fake.confirms++;
        return fake.answer_yes;
    },
    [](bool) {},
    [](bool) {},
    [](int, int) {},
    [](bool) {},
};

// A function-local static, so that the captureless key handler set in SetUp can reach the same
// list as the tests. It outlives each test and has to be cleared between them.
std::vector<std::pair<int, bool>> &KeyEvents() {
    static std::vector<std::pair<int, bool>> events;
    return events;
}

// Sets the command line; the words stay alive until the next one is set
// (the engine keeps pointers to them).
struct Args {
    // Leaving the scope of an Args object does not bring the earlier command line back: the
    // switches stay in force until another Args is built. Tests use this to set switches in a
    // block and rely on them later, and need an empty Args to get rid of them.
    explicit Args(std::initializer_list<const char *> list) {
        static std::vector<std::string> words;
        static std::vector<const char *> argv;
        // The empty first word fills the place of the program name, so the switches start at index
        // 1.
        words.assign(1, "");
        for (const char *w : list) words.emplace_back(w);
        argv.clear();
        // Pointers are taken in a second pass, after the last word is added: a growing vector
        // moves its strings, and pointers taken earlier would dangle.
        for (auto &w : words) argv.push_back(w.c_str());
        COM_SetArgs(int(argv.size()), argv.data());
    }
};

struct VidTest : rtest::RenderTest {
    // The backend is set both as the override and as the one in use, because many tests call the
    // mode functions directly and never go through VID_Init. The fake is rebuilt from its
    // defaults, so modes and counters from one test do not reach the next.
    void SetUp() override {
        RenderTest::SetUp();
        fake = FakeDisplay{};
        vid_backend_override = &fake_backend;
        vid_backend_in_use = &fake_backend;
        vid_key_event = [](int key, bool down) { KeyEvents().push_back({key, down}); };
        KeyEvents().clear();
        VID_ResetModes();
        vid = viddef{};
    }
    // The shutdown comes first, while the backend the test ran on is still the one in use. The
    // empty Args then drops the test's switches, which would otherwise change the mode choice of
    // whichever test runs next.
    void TearDown() override {
        VID_Shutdown();
        vid_backend_override = nullptr;
        vid_backend_in_use = nullptr;
        vid_key_event = Key_Dispatch;
        Args none{};
        RenderTest::TearDown();
    }
    // Default arguments are lost through a function pointer, so callers have to pass the start-up
    // record even when it is empty. The text returned when nothing is thrown equals none of the
    // expected messages, so a missing error shows up as a failed comparison.
    static std::string FatalOf(int (*f)(const vid_startup &), const vid_startup &s) {
        try {
            f(s);
        } catch (const FatalError &e) {
            return e.what();
        }
        return "<no error>";
    }
    // Mode list from the fake display, then the choice.
    static int Choose(const vid_startup &s = vid_startup{}) {
        // The order matters: the reset empties the list, the windowed mode then takes entry 0, and
        // the display's modes follow from 1. Repeated calls in one test therefore start from the
        // same numbering instead of adding to an older list.
        VID_ResetModes();
        VID_InitWindowedMode(s);
        VID_ListModes();
        return VID_ChooseMode(s);
    }
    static std::string Listed() {
        std::string out;
        // One string for the whole list, so a single comparison checks the order, the count and
        // the halving. A halved entry is marked with an h, as in 1280x1024x32h for a display mode
        // 2560 wide.
        for (int i = 0; i < video_mode_count; i++) out += std::string(video_modes[i].description) + (video_modes[i].half_width ? "h " : " ");
        return out;
    }
};

// --- mode list -----------------------------------------------------------------------

TEST_F(VidTest, ModeListSkipsUnfitDuplicateAndHalvesVeryWideDisplays) {
    // One entry for each rule: the second 640x480x32 is a duplicate, 800x600 has just 8 bits, and
    // 20000x100 is left out whatever the switches. 2560x1024 is 2.5 times as wide as high and is
    // listed at half width unless -noadjustaspect is given.
    fake.modes = {{640, 480, 32}, {640, 480, 32}, {2560, 1024, 32}, {800, 600, 8},
                  {20000, 100, 32}, {320, 240, 32}, {1024, 768, 16}};
    struct Case { std::initializer_list<const char *> args; const char *list; } cases[] = {
        {{}, "640x480 640x480x32 1280x1024x32h 320x240x32 1024x768x16 "},
        {{"-noadjustaspect"}, "640x480 640x480x32 2560x1024x32 320x240x32 1024x768x16 "},
        {{"-width", "800"}, "800x600 640x480x32 1280x1024x32h 320x240x32 1024x768x16 "},
    };
    // Entry 0 is the windowed mode and carries no depth. -width 800 changes that entry alone, to
    // 800x600, the height being three quarters of the width; the full-screen entries stay as they
    // were.
    for (const Case &c : cases) {
        Args a(c.args);
        VID_ResetModes();
        VID_InitWindowedMode(vid_startup{});
        VID_ListModes();
        EXPECT_EQ(Listed(), c.list);
    }
    // The low-resolution modes come at 16 bits first, then 32, then 24.
    fake.modes = {{400, 300, 24}, {320, 200, 32}, {512, 384, 16}};
    // Needed because the last case left -width 800 in force, which would make entry 0 read 800x600
    // instead of 640x480.
    Args none{};
    VID_ResetModes();
    VID_InitWindowedMode(vid_startup{});
    VID_ListModes();
    EXPECT_EQ(Listed(), "640x480 400x300x24 320x200x32 512x384x16 ");
}

TEST_F(VidTest, ModeListHoldsAtMostThirtyAndSaysWhenThereAreNone) {
    Args none{};
    VID_ResetModes();
    VID_InitWindowedMode(vid_startup{});
    VID_ListModes();
    // The windowed entry is counted too, so a display without modes still gives a count of 1.
    EXPECT_EQ(video_mode_count, 1);
    EXPECT_TRUE(Printed("No fullscreen DIB modes found\n"));
    // The widths run from 640 to 1032 in steps of 8, so no two entries are alike and none can drop
    // out as a duplicate. It is the limit, with the windowed entry included, that stops the list.
    for (int i = 0; i < 50; i++) fake.modes.push_back({640 + i * 8, 480, 32});
    VID_ResetModes();
    VID_InitWindowedMode(vid_startup{});
    VID_ListModes();
    EXPECT_EQ(video_mode_count, MAX_VIDEO_MODES);
}

// --- mode choice -------------------------------------------------------------------------

TEST_F(VidTest, ModeChoiceFollowsSwitchesAndTheStartupFile) {
    // The same sizes appear at several depths and out of order, so that a search which took the
    // first matching width would pick a wrong number.
    fake.modes = {{640, 480, 24}, {640, 480, 32}, {800, 600, 32}, {1024, 768, 32}, {800, 600, 24}, {640, 480, 16}};
    // listed: 1 640x480x24, 2 640x480x32, 3 800x600x32, 4 1024x768x32, 5 800x600x24, 6 640x480x16
    struct Case {
        const char *what;
        std::initializer_list<const char *> args;
        vid_startup file;
        int mode;
        bool windowed;
    } cases[] = {
        {"default looks for 15 bits, then 16", {}, {}, 6, false},
        {"bits given, no search", {"-width", "800", "-bpp", "24"}, {}, 5, false},
        {"width and height", {"-width", "800", "-height", "600", "-bpp", "32"}, {}, 3, false},
        {"width only, bits searched to 32", {"-width", "1024"}, {}, 4, false},
        {"-mode", {"-mode", "2"}, {}, 2, false},
        {"-window", {"-window", "-width", "1024"}, {}, 0, true},
        {"file: 800 wide at 32 bits", {}, {true, 800, 32}, 3, false},
        {"file: 0 bits is windowed", {}, {true, 800, 0}, 0, true},
        {"switches beat the file", {"-width", "1024"}, {true, 800, 32}, 4, false},
    };
    // Without switches the search is for 640 wide: no entry has 15 bits, so 16 is tried and number
    // 6 wins although 640x480x24 and 640x480x32 stand before it. With -width 1024 neither 15 nor
    // 16 bits is found and 32 gives number 4. A depth given by -bpp is taken as it is, which is
    // how 800 wide at 24 bits reaches number 5 past number 3.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Args a(c.args);
        EXPECT_EQ(Choose(c.file), c.mode);
        EXPECT_EQ(vid_windowed, c.windowed);
        EXPECT_FALSE(keep_desktop_mode);
    }
    // No -width is given here, so the size of the window comes from the file: 800 wide, and 600
    // high at three quarters of that.
    Args window{"-window"};
    Choose(vid_startup{true, 800, 0});
    EXPECT_STREQ(video_modes[0].description, "800x600");
}

TEST_F(VidTest, ModeChoiceFailuresAreFatalWithTheirMessages) {
    // Two full-screen modes make entries 1 and 2, which puts -mode 9 past the end. -mode 0 is
    // refused as well, although entry 0 exists as the windowed mode.
    fake.modes = {{640, 480, 32}, {1024, 768, 32}};
    struct Case { std::initializer_list<const char *> args; vid_startup file; const char *message; } cases[] = {
        {{"-width", "800", "-bpp", "16"}, {}, "Specified video mode not available"},
        {{"-width", "640", "-bpp", "24"}, {}, "Specified video mode not available"},
        {{"-width", "1024", "-height", "600"}, {}, "Specified video mode not available"},
        {{}, {true, 1280, 32}, "Specified video mode not available"},
        {{"-mode", "9"}, {}, "Bad video mode\n"},
        {{"-mode", "0"}, {}, "Bad video mode\n"},
    };
    // Each case misses on one point: an absent width, an absent depth, a height that does not go
    // with its width, or a width from the file that is not listed. The texts are compared whole,
    // so the line break ending the -mode message counts.
    for (const Case &c : cases) {
        Args a(c.args);
        EXPECT_EQ(FatalOf(Choose, c.file), c.message);
    }
    fake.modes.clear();
    // Clears the -mode 0 of the last case, so that the empty mode list is what fails here.
    Args none{};
    EXPECT_EQ(FatalOf(Choose, vid_startup{}), "No RGB fullscreen modes available");
    fake.palettized = true;
    // Even a window is refused on a palettized desktop, since it would have to live with the
    // desktop's format.
    Args window{"-window"};
    EXPECT_EQ(FatalOf(Choose, vid_startup{}), "Can't run in non-RGB mode");
}

TEST_F(VidTest, CurrentTakesTheDesktopAndForceAddsTheAskedMode) {
    fake.modes = {{640, 480, 32}, {1024, 768, 32}};
    Args current{"-current"};
    // -current settles on entry 1 and sets keep_desktop_mode. The width of that entry is replaced
    // by the desktop's 1920, while the long description asked for with false still gives the
    // listed 640x480x32.
    EXPECT_EQ(Choose(), 1);
    EXPECT_TRUE(keep_desktop_mode);
    EXPECT_EQ(video_modes[1].width, 1920);
    EXPECT_STREQ(VID_ModeDescription(1, true), "Desktop resolution (1920x1080)");
    EXPECT_STREQ(VID_LongModeDescription(1, false), "640x480x32 fullscreen");

    Args force{"-force", "-width", "1152", "-height", "864", "-bpp", "32"};
    // 1152x864 is not among the display's modes, so -force appends it after entries 0, 1 and 2 as
    // number 3.
    int m = Choose();
    EXPECT_EQ(m, 3);
    EXPECT_STREQ(video_modes[3].description, "1152x864x32");
    Args again{"-force", "-width", "1024", "-height", "768", "-bpp", "32"};
    // Choose rebuilds the list, so the mode forced before is gone. 1024x768x32 is already listed
    // as number 2 and is reused, which leaves the count at 3 instead of adding a duplicate.
    EXPECT_EQ(Choose(), 2);
    EXPECT_EQ(video_mode_count, 3);
}

TEST_F(VidTest, ConsoleSizeIsRoundedAndBounded) {
    struct Case { std::initializer_list<const char *> args; int from, width, height; } cases[] = {
        {{"-conwidth", "805"}, 1024, 800, 600},
        {{"-conwidth", "100"}, 1024, 320, 240},
        {{}, 1024, 1024, 768},
        {{}, 333, 328, 246},
        {{"-conheight", "100"}, 640, 640, 200},
        {{"-conwidth", "640", "-conheight", "400"}, 1280, 640, 400},
    };
    // Widths go down to a multiple of 8, as 805 to 800 and 333 to 328, and not below 320. Without
    // -conheight the height is three quarters of the rounded width, so 328 gives 246; a given
    // height is raised to at least 200. The width passed in counts when there is no -conwidth.
    for (const Case &c : cases) {
        Args a(c.args);
        VID_ChooseConsoleSize(c.from);
        EXPECT_EQ(vid.console_width, c.width);
        EXPECT_EQ(vid.console_height, c.height);
    }
}

TEST_F(VidTest, StartupFileTextIsReadOnlyWhenItHoldsAUsableMode) {
    struct Case { const char *text; bool found; int width, bits; } cases[] = {
        {"1024\n32\n// file generated by Zarno, do not modify", true, 1024, 32},
        {"640\n0\n", true, 640, 0},
        {"", false, 0, 0},
        {"800", false, 0, 0},
        {"-5\n32\n", false, 0, 0},
        {"99999\n32\n", false, 0, 0},
        {"800\n64\n", false, 0, 0},
        {"junk", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        vid_startup s;
        // The length is passed separately, so the parser is told where the text ends. A refused
        // text must leave width and bits at 0: "800" holds a usable width but no depth, and none
        // of it may remain in the record.
        EXPECT_EQ(VID_ParseStartupFile(c.text, int(strlen(c.text)), &s), c.found);
        EXPECT_EQ(s.found, c.found);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.bits, c.bits);
    }
}

// --- gamma and palette ----------------------------------------------------------------------

TEST_F(VidTest, GammaAndTheRgbaPalette) {
    // The bytes count up and wrap at 256, so for the first 256 the index equals the value before
    // gamma, which makes the results below easy to work out.
    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 768; i++) pal[size_t(i)] = uint8_t(i);
    {
        // Without -gamma the exponent is 1, and a byte v becomes (v + 1) / 256 * 256, which is v +
        // 1: 0 turns into 1 and 100 into 101.
        Args none{};
        std::vector<uint8_t> p = pal;
        VID_ApplyGamma(p.data());
        EXPECT_EQ(p[0], 1);
        EXPECT_EQ(p[254], 255);
        EXPECT_EQ(p[255], 255);   // limited to 255
        EXPECT_EQ(p[100], 101);
    }
    {
        Args two{"-gamma", "2"};
        std::vector<uint8_t> p = pal;
        VID_ApplyGamma(p.data());
        EXPECT_EQ(p[127], 64);    // (128/256)^2 * 256
        EXPECT_EQ(p[255], 255);
    }
    {
        Args bad{"-gamma", "-1"};
        std::vector<uint8_t> p = pal;
        VID_ApplyGamma(p.data());
        EXPECT_EQ(p[0], 255);     // 1/256 ^ -1 is far above 255
    }
    // The blocks above changed copies, so pal still holds the plain ramp. Entry 1 is bytes 3, 4
    // and 5, packed with red lowest and alpha on top. -gamma -1 is still on the command line and
    // has no effect here, so gamma is a step of its own that must be applied before loading.
    VID_LoadPalette(pal.data());
    EXPECT_EQ(d_8to24table[1], 0xFF050403u);
    // Entry 254 starts at byte 254 * 3 = 762, where the wrapped ramp holds 250, 251 and 252. It is
    // the last opaque entry: 255 is zero throughout, alpha included, which makes it transparent.
    uint8_t r = pal[762], g = pal[763], b = pal[764];
    EXPECT_EQ(d_8to24table[254], uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | 0xFF000000u);
    EXPECT_EQ(d_8to24table[255], 0u);
}

// --- keys and window messages ------------------------------------------------------------------

TEST_F(VidTest, ScanCodesBecomeKeyNumbers) {
    struct Case { int scan; bool extended; int key; } cases[] = {
        {72, false, 128}, {72, true, 128},     // keypad 8 and the separate up arrow
        {1, false, 27},   {2, false, '1'},     {11, false, '0'}, {14, false, 127}, {16, false, 'q'},
        {28, false, 13},  {28, true, 13},      {29, false, 133}, {42, false, 134}, {54, false, 134},
        {43, false, '\\'}, {57, false, ' '},   {59, false, 135}, {68, false, 144}, {87, false, 145},
        {88, false, 146}, {69, false, 255},    {76, false, '5'}, {83, true, 148},  {82, false, 147},
        {58, false, 0},   {84, false, 0},      {127, false, 0},  {128, false, 0},  {255, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scan);
        // The scan code sits from bit 16 up and the extended flag is bit 24, as in a Windows key
        // message. Codes without a key, and codes from 128 on, give 0.
        EXPECT_EQ(VID_ScanToKey(c.scan << 16 | (c.extended ? 1 << 24 : 0)), c.key);
    }
    // The report of an untranslated code is looked for with developer on; 84 is printed in
    // hexadecimal as 0x54.
    Cvar_Set("developer", "1");
    VID_ScanToKey(84 << 16);
    EXPECT_TRUE(Printed("key 0x54 has no translation\n"));
}

// The platform's keys (USB HID usages, as SDL numbers them) through the PC
// scan codes to key numbers: keypad and cursor block agree.
TEST_F(VidTest, PlatformKeysReachTheKeyNumbersThroughTheScanTable) {
    // The last cases lie outside the range of usages on both sides and must come out as 0, so the
    // number has to be checked before it is used as an index.
    struct Case { int usage; int key; } cases[] = {
        {82, 128}, {96, 128},                 // up arrow, keypad 8
        {81, 129}, {90, 129},                 // down arrow, keypad 2
        {80, 130}, {79, 131}, {74, 151}, {77, 152}, {75, 150}, {78, 149},
        {73, 147}, {76, 148}, {98, 147}, {99, 148},
        {4, 'a'}, {29, 'z'}, {30, '1'}, {39, '0'}, {40, 13}, {88, 13}, {41, 27}, {42, 127}, {43, 9}, {44, ' '},
        {45, '-'}, {46, '='}, {47, '['}, {48, ']'}, {49, '\\'}, {51, ';'}, {52, '\''}, {53, '`'},
        {54, ','}, {55, '.'}, {56, '/'}, {84, '/'}, {85, '*'}, {86, '-'}, {87, '+'}, {93, '5'},
        {58, 135}, {67, 144}, {68, 145}, {69, 146}, {72, 255},
        {224, 133}, {228, 133}, {225, 134}, {229, 134}, {226, 132}, {230, 132},
        {57, 0}, {227, 0}, {0, 0}, {-3, 0}, {100000, 0},
    };
    if (!VID_SDLBackend()) GTEST_SKIP() << "built without SDL";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.usage);
        // Two steps are tested as one chain: usage 82 becomes scan code 72 with the extended flag,
        // and that becomes key 128. Keypad 8, usage 96, takes the same path without the flag and
        // ends at the same key.
        EXPECT_EQ(VID_ScanToKey(VID_KeyMessageParam(c.usage)), c.key);
    }
    EXPECT_EQ(VID_KeyMessageParam(82), 72 << 16 | 1 << 24);   // the cursor block is extended
    EXPECT_EQ(VID_KeyMessageParam(96), 72 << 16);
}

TEST_F(VidTest, WindowMessagesGiveKeysWheelAndAskBeforeClosing) {
    // Scan code 30, shifted to where the key translation expects it, stands for the letter a. No
    // window is needed, as the messages are handed straight to the window procedure.
    vid_message down{VIDMSG_KEYDOWN, 0, 0, 0, 0, 30 << 16, 0, 0};
    vid_message up = down;
    up.kind = VIDMSG_KEYUP;
    VID_WindowProc(down);
    VID_WindowProc(up);
    vid_message wheel{VIDMSG_WHEEL, 0, 0, 0, 0, 0, 0, 120};
    VID_WindowProc(wheel);
    // Just the sign of the delta counts: 120 gives key 239 and -1 gives key 240. Each turn sends a
    // press and a release at once, because a wheel has no held state, and a delta of 0 sends
    // nothing.
    wheel.delta = -1;
    VID_WindowProc(wheel);
    wheel.delta = 0;
    VID_WindowProc(wheel);
    std::vector<std::pair<int, bool>> want = {{'a', true}, {'a', false}, {239, true}, {239, false},
                                              {240, true}, {240, false}};
    EXPECT_EQ(KeyEvents(), want);

    vid_message move{VIDMSG_MOVE, 0, 0, 100, 50, 0, 0, 0};
    // Set by hand because no window was opened. The move to 100, 50 then gives a centre of 100 +
    // 160 and 50 + 120, and a rectangle ending at 100 + 320 and 50 + 240.
    window_width = 320;
    window_height = 240;
    VID_WindowProc(move);
    EXPECT_EQ(window_center_x, 260);
    EXPECT_EQ(window_center_y, 170);
    EXPECT_EQ(window_rect.right, 420);
    EXPECT_EQ(window_rect.bottom, 290);

    // Closing asks; "no" keeps running, "yes" exits.
    static int exits;
    // The counter is static so that the captureless lambda below can use it, and so keeps its
    // value if the test is run again in the same process.
    exits = 0;
    // The common TearDown does not restore vid_exit, so the test has to put it back itself.
    auto saved = vid_exit;
    vid_exit = [] { exits++; };
    vid_message close{VIDMSG_CLOSE, 0, 0, 0, 0, 0, 0, 0};
    VID_WindowProc(close);
    EXPECT_EQ(fake.confirms, 1);
    EXPECT_EQ(exits, 0);
    fake.answer_yes = true;
    VID_WindowProc(close);
    EXPECT_EQ(exits, 1);
    vid_exit = saved;

    // Inactive and minimised arrive in one message; both states are taken from it and can be read
    // back at once.
    vid_message activate{VIDMSG_ACTIVATE, 0, 1, 0, 0, 0, 0, 0};
    VID_WindowProc(activate);
    EXPECT_FALSE(VID_IsActive());
    EXPECT_TRUE(VID_IsMinimized());
    activate.active = 1;
    activate.minimised = 0;
    VID_WindowProc(activate);
    EXPECT_TRUE(VID_IsActive());
    EXPECT_FALSE(VID_IsMinimized());
}

// --- the whole start over the fake display, commands and the start-up file ---------------------

TEST_F(VidTest, StartSetsTheModeAndSavedModeIsChosenNextTime) {
    // The list becomes 0 windowed, 1 640x480, 2 1024x768 and 3 1280x1024, the last one halved from
    // 2560.
    fake.modes = {{640, 480, 32}, {1024, 768, 32}, {2560, 1024, 32}};
    std::vector<uint8_t> pal = kit::PaletteBytes();
    {
        Args a{"-width", "1024", "-height", "768", "-bpp", "32", "-conwidth", "805"};
        VID_Init(pal.data());
    }
    EXPECT_EQ(current_mode, 2);
    EXPECT_EQ(window_kind, VID_KIND_FULLSCREEN);
    EXPECT_TRUE(fake.opened_fullscreen);
    EXPECT_EQ(fake.opened_width, 1024);
    // vid holds the console size, 805 rounded down to 800 with 600 to match, while the display
    // itself is opened at 1024x768.
    EXPECT_EQ(vid.width, 800);
    EXPECT_EQ(vid.height, 600);
    EXPECT_EQ(console_screen_width, 800);
    EXPECT_EQ(vid_mode.value, 2);
    EXPECT_TRUE(Printed("Video mode 1024x768x32 initialized.\n"));
    EXPECT_TRUE(Printed("CPU Vendor: "));
    int x, y, w, h;
    // The frame reports the size of the display surface and not the 800x600 of the console, so
    // drawing code must not mix the two.
    GL_StartFrame(&x, &y, &w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);

    // The start has already printed a good deal. Clearing it allows an exact comparison, which
    // also catches extra lines.
    Captured().clear();
    Cmd_RunLine("vid_nummodes", 1);
    Cmd_RunLine("vid_describecurrentmode", 1);
    Cmd_RunLine("vid_describemode 0", 1);
    Cmd_RunLine("vid_describemode 3", 1);
    // A number past the end prints nothing: in the expected text the line for mode 3 is followed
    // directly by the numbered list, which leaves out the windowed entry 0.
    Cmd_RunLine("vid_describemode 42", 1);
    Cmd_RunLine("vid_describemodes", 1);
    EXPECT_EQ(Captured(),
              "4 video modes are available\n"
              "1024x768x32 fullscreen\n"
              "windowed\n"
              "1280x1024x32 fullscreen\n"
              " 1: 640x480x32 fullscreen\n"
              " 2: 1024x768x32 fullscreen\n"
              " 3: 1280x1024x32 fullscreen\n");
    EXPECT_EQ(video_modes[3].half_width, 1);

    Cmd_RunLine("vid_savecurrentmode", 1);
    std::vector<uint8_t> saved;
    ASSERT_TRUE(kit::ReadFile(base + "/kx1/scripts/startup.txt", saved));
    // Width and depth are all that is saved. The height is found again at the next start by
    // matching these two against the mode list.
    EXPECT_EQ(std::string(saved.begin(), saved.end()), "1024\n32\n// file generated by Zarno, do not modify");

    VID_Shutdown();
    vid_startup s;
    VID_ReadStartupFile(&s);
    ASSERT_TRUE(s.found);
    // The switches from the first start are still set and would choose mode 2 by themselves, since
    // they beat the file. With them removed, the file alone has to lead there.
    Args none{};
    EXPECT_EQ(Choose(s), 2);
}

TEST_F(VidTest, WindowedStartUsesModeZeroAndTheWindowSize) {
    std::vector<uint8_t> pal = kit::PaletteBytes();
    // With a width alone, the height is three quarters of it, 300. The console follows the window
    // and gets the same 400x300.
    Args a{"-window", "-width", "400"};
    VID_Init(pal.data());
    EXPECT_EQ(current_mode, 0);
    EXPECT_EQ(window_kind, VID_KIND_WINDOWED);
    EXPECT_FALSE(fake.opened_fullscreen);
    EXPECT_EQ(fake.opened_width, 400);
    EXPECT_EQ(fake.opened_height, 300);
    EXPECT_EQ(vid.width, 400);
    EXPECT_EQ(vid.height, 300);
    EXPECT_TRUE(Printed("Video mode 400x300 initialized.\n"));
    Captured().clear();
    Cmd_RunLine("vid_describecurrentmode", 1);
    Cmd_RunLine("vid_nummodes", 1);
    // No display modes were set, so the windowed entry is the whole list, and the command uses its
    // singular wording.
    EXPECT_EQ(Captured(), "400x300 windowed\n1 video mode is available\n");
}

// The mouse follows the key destination in a window, and a full-screen game
// gives the desktop back while inactive and takes its mode again after.
TEST_F(VidTest, MouseCaptureFollowsKeysAndActivation) {
    std::vector<uint8_t> pal = kit::PaletteBytes();
    key_destination saved = key_dest;
    // Set before the start, because VID_Init already decides on the capture and the first check
    // comes before any frame has ended.
    key_dest = key_game;
    {
        Args a{"-window", "-width", "320"};
        VID_Init(pal.data());
    }
    EXPECT_TRUE(VID_MouseCaptured());
    key_dest = key_console;
    // Assigning key_dest calls nothing; the end of a frame is where the capture is brought into
    // line with it.
    GL_FinishFrame();
    EXPECT_FALSE(VID_MouseCaptured());
    key_dest = key_game;
    GL_FinishFrame();
    EXPECT_TRUE(VID_MouseCaptured());
    // Losing the focus releases the mouse at once, without waiting for a frame.
    VID_Activate(false, false);
    EXPECT_FALSE(VID_MouseCaptured());
    GL_FinishFrame();                      // an inactive window is not captured again
    EXPECT_FALSE(VID_MouseCaptured());
    VID_Activate(true, false);
    EXPECT_TRUE(VID_MouseCaptured());
    Cvar_Set("_windowed_mouse", "0");
    GL_FinishFrame();
    EXPECT_FALSE(VID_MouseCaptured());
    // A window never took over the display mode, so losing the focus has no desktop to give back.
    EXPECT_EQ(fake.desktop_restores, 0);
    // Ends the windowed run so that the second VID_Init in this test starts from a closed display.
    VID_Shutdown();

    fake.modes = {{640, 480, 32}};
    {
        Args a{"-width", "640", "-bpp", "32"};
        VID_Init(pal.data());
    }
    EXPECT_EQ(window_kind, VID_KIND_FULLSCREEN);
    EXPECT_TRUE(VID_MouseCaptured());
    // Giving up the display marks the game as suspended. Coming back uses that mark up: it takes
    // the mode again and moves the window once.
    VID_Activate(false, true);
    EXPECT_FALSE(VID_MouseCaptured());
    EXPECT_EQ(fake.desktop_restores, 1);
    EXPECT_TRUE(VID_IsMinimized());
    VID_Activate(true, false);
    EXPECT_TRUE(VID_MouseCaptured());
    EXPECT_EQ(fake.mode_restores, 1);
    EXPECT_EQ(fake.moves, 1);
    VID_Activate(true, false);             // not suspended any more: nothing to restore
    EXPECT_EQ(fake.mode_restores, 1);
    key_dest = saved;
}

TEST_F(VidTest, ExtensionNamesMatchOnlyAsWholeWords) {
    const char *list = "GL_ARB_multitexture_extra GL_EXT_texture_object GL_SGIS_multitexture";
    // The name occurs in the list, but as the start of a longer one. A match counts when a blank
    // or the end of the list follows it.
    EXPECT_FALSE(GL_HasExtension(list, "GL_ARB_multitexture"));
    EXPECT_TRUE(GL_HasExtension(list, "GL_EXT_texture_object"));
    EXPECT_TRUE(GL_HasExtension(list, "GL_SGIS_multitexture"));   // last, no trailing blank
    EXPECT_FALSE(GL_HasExtension(list, "GL_SGIS"));
    EXPECT_FALSE(GL_HasExtension(nullptr, "GL_SGIS_multitexture"));
    EXPECT_FALSE(GL_HasExtension("", "GL_SGIS_multitexture"));
}

// --- real backends ---------------------------------------------------------------------------

struct EnvSaver {
    std::string name, value;
    bool had;
    explicit EnvSaver(const char *n) : name(n) {
        const char *v = getenv(n);
        // Remembers whether the variable existed, since an unset one and one set to nothing would
        // both leave value empty, yet need different treatment at the end.
        had = v != nullptr;
        if (had) value = v;
    }
    // Runs on every way out of the test, including the early return of a failed ASSERT, so later
    // tests find the environment as it was.
    ~EnvSaver() {
        if (had) setenv(name.c_str(), value.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

TEST_F(VidTest, WithoutADisplayTheNullBackendRunsAndNothingFails) {
    // The savers must be built before the variables are removed, or they would record them as
    // missing.
    EnvSaver d("DISPLAY"), w("WAYLAND_DISPLAY"), v("SDL_VIDEODRIVER"), k("KESTRUNE_VIDEO");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("KESTRUNE_VIDEO");
    // SetUp put the fake in both places; clearing both makes VID_Init choose a backend by itself.
    vid_backend_override = nullptr;
    vid_backend_in_use = nullptr;
    std::vector<uint8_t> pal = kit::PaletteBytes();
    Args a{"-window", "-width", "320", "-height", "240"};
    VID_Init(pal.data());
    // An ASSERT, because the next line reads through this pointer.
    ASSERT_TRUE(vid_backend_in_use);
    EXPECT_STREQ(vid_backend_in_use->name, "null");
    EXPECT_FALSE(gl_available);
    EXPECT_TRUE(Printed("Video mode 320x240 initialized.\n"));
    // Both calls must get through without a GL context, so that callers need no check of their own
    // around a frame.
    GL_StartFrame();
    GL_FinishFrame();
    // TearDown shuts down once more, so a second call with nothing open has to be accepted.
    VID_Shutdown();
}

TEST_F(VidTest, UnderADisplayAWindowOpensWithAContextThatClears) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    vid_backend_override = nullptr;
    vid_backend_in_use = nullptr;
    std::vector<uint8_t> pal = kit::PaletteBytes();
    Args a{"-width", "320", "-height", "240", "-window"};
    VID_Init(pal.data());
    ASSERT_TRUE(vid_backend_in_use);
    ASSERT_STREQ(vid_backend_in_use->name, "sdl");
    // Ends the test here if there is no context: the direct gl calls further down need a current
    // one.
    ASSERT_TRUE(gl_available);
    EXPECT_TRUE(Printed("Video mode 320x240 initialized.\n"));
    EXPECT_TRUE(Printed("\nGL_VENDOR: "));
    EXPECT_TRUE(Printed("GL_EXTENSIONS:\n"));
    EXPECT_TRUE(Printed("\nZSG extensions: "));
    EXPECT_TRUE(Printed("Multitexture") || Printed("multitexture"));
    EXPECT_TRUE(Printed("Forcing glFinish\n"));
    EXPECT_TRUE(qglBindTexture != nullptr);
    EXPECT_TRUE(sys_display_open);

    // Read before the first GL_StartFrame, so this is the viewport left by the start itself.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 320);
    EXPECT_EQ(viewport[3], 240);

    // The second round shows that drawing still works after a swap.
    for (int frame = 0; frame < 2; frame++) {
        vid_frame f = GL_StartFrame();
        EXPECT_EQ(f.width, 320);
        EXPECT_EQ(f.height, 240);
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The pixel is read before GL_FinishFrame, because the contents of the back buffer are
        // undefined after a swap.
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        uint8_t px[3] = {};
        glReadPixels(160, 120, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
        // 0.25, 0.5 and 0.75 of 255 are 63.75, 127.5 and 191.25. The tolerance of 1 allows for
        // rounding either way.
        EXPECT_NEAR(px[0], 64, 1);
        EXPECT_NEAR(px[1], 128, 1);
        EXPECT_NEAR(px[2], 191, 1);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        GL_FinishFrame();
        Sys_PumpMessages();
    }
    VID_Shutdown();
    EXPECT_FALSE(sys_display_open);
}

} // namespace

namespace {
TEST_F(VidTest, NoMultitextureSwitchLeavesTheUnitsUnused) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    vid_backend_override = nullptr;
    vid_backend_in_use = nullptr;
    std::vector<uint8_t> pal = kit::PaletteBytes();
    // The height is left out and follows from the width: 200 * 3 / 4 = 150.
    Args a{"-width", "200", "-window", "-nomtex", "-gl11"};
    VID_Init(pal.data());
    ASSERT_TRUE(gl_available);
    EXPECT_TRUE(Printed("&f9001 Multitexture Disabled\n\n &r"));
    EXPECT_FALSE(gl_mtexable);
    // The entry point stays null when multitexture is off, so code has to check gl_mtexable before
    // it calls through this pointer.
    EXPECT_EQ(qglMTexCoord2f, nullptr);
    EXPECT_TRUE(qglBindTexture != nullptr);   // the core entry point, whatever -gl11 says
    EXPECT_EQ(window_width, 200);
    EXPECT_EQ(window_height, 150);
    VID_Shutdown();
}
} // namespace
