// The host and the platform spine: command-line splitting and memory sizing,
// client counts, the frame throttle and its clamps, the clock's shift and
// stand-still rules, the two error paths, config writing, a full dedicated
// start-up in a temporary base directory, the dedicated console's line rules
// and the console bridge's requests.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/basegame.h"
#include "kit/kit.h"
#include "platform/sys.h"
#include "net/net.h"
#include "server/server.h"
#include "host_boot.h"
#include "testutil.h"
#include "ui/keys.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Text the console hook receives. The hooks are lambdas that capture nothing, so they need a
// variable at this scope. Tests empty it just before the step whose printing they check.
std::string output;

// The static vector keeps the pointer array alive after the return, until the next call replaces
// it. The strings themselves are not copied here, so a caller that passes dir.c_str() must keep
// dir alive as long as the arguments are in use.
void SetArgs(std::vector<const char *> args) {
    static std::vector<const char *> keep;
    keep = std::move(args);
    // Index 0 is where a program's own name stands, so the switches start at index 1:
    // {"-heapsize", "4000"} becomes three arguments.
    keep.insert(keep.begin(), "");
    COM_SetArgs(static_cast<int>(keep.size()), keep.data());
}

// 16 MB. The start-up test expects "16.0 megabyte heap" from this size, so the two change
// together.
constexpr int kBlock = 16 << 20;

// Allocated on the first call and kept for the life of the process. Every test lays its pools out
// on the same memory again, so no pointer into it may be carried from one test to the next.
void *Block() {
    static void *block = aligned_alloc(64, kBlock);
    return block;
}

// Fresh pools, commands and host variables, as after the host's variable step.
struct HostTest : ::testing::Test {
    FatalCatcher fatal;
    // Replaces what the previous test left instead of building on it: arguments and resets first,
    // then the pools on the shared block, then the command buffer, commands and variables. The
    // hook is set and the text emptied last, so a test begins with no start-up printing in
    // `output`.
    void Start(std::vector<const char *> args = {}) {
        SetArgs(std::move(args));
        Host_ResetState();
        Cvar_ResetList();
        Con_ResetState();
        Memory_Init(Block(), kBlock);
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Host_InitVariables();
        Host_InstallErrorHooks();   // as Host_Init does first
        con_output_hook = [](const char *text) { output += text; };
        output.clear();
    }
    // Each test begins as a host that is not dedicated, without switches. A test of the dedicated
    // server sets is_dedicated itself afterwards.
    void SetUp() override {
        is_dedicated = false;
        key_dest = key_game;
        Start();
    }
    // The hook goes first, since a test may have installed one that raises an error when something
    // is printed. SetArgs({}) drops pointers into strings that ended with the test, such as the
    // path of a temporary directory.
    void TearDown() override {
        con_output_hook = nullptr;
        is_dedicated = false;
        Host_ResetState();
        SetArgs({});
    }
};

// --- command line and memory ---------------------------------------------------------

TEST(SysCommandLine, SplitsAtControlCharactersAndKeepsFiftySlots) {
    // Space, tab, 0x7f and 0x01 all separate words here, and a run of them counts as one break.
    // The five words plus the empty slot 0 make the count of 6.
    std::string text = "  -game\tmymod\x7f+map  e1m1 \x01x";
    std::vector<char> line(text.begin(), text.end());
    // A vector built from the string's characters has no terminator, so the zero is added by hand.
    line.push_back(0);
    const char *argv[MAX_NUM_ARGVS];
    int argc = Sys_SplitCommandLine(line.data(), argv, MAX_NUM_ARGVS);
    ASSERT_EQ(argc, 6);
    EXPECT_STREQ(argv[0], "");
    EXPECT_STREQ(argv[1], "-game");
    EXPECT_STREQ(argv[2], "mymod");
    EXPECT_STREQ(argv[3], "+map");
    EXPECT_STREQ(argv[4], "e1m1");
    EXPECT_STREQ(argv[5], "x");

    // Slot 0 is taken, so the 50 slots hold w0 to w48 and the last eleven words, w49 to w59, are
    // dropped without an error.
    std::string sixty;
    for (int i = 0; i < 60; i++) sixty += "w" + std::to_string(i) + " ";
    std::vector<char> many(sixty.begin(), sixty.end());
    many.push_back(0);
    argc = Sys_SplitCommandLine(many.data(), argv, MAX_NUM_ARGVS);
    EXPECT_EQ(argc, 50);
    EXPECT_STREQ(argv[1], "w0");
    EXPECT_STREQ(argv[49], "w48");
}

TEST(SysMemory, SizingRulesAndHeapsize) {
    SetArgs({});
    constexpr uint64_t MB = 1 << 20;
    // Half of 2 MB is below the floor of 0x880000 (8.5 MB), so the floor is the answer. In the
    // next case half of 60 MB beats the 10 MB of the first argument, and the third runs into the
    // ceiling of 0x4000000 (64 MB).
    EXPECT_EQ(Sys_DecideMemorySize(1 * MB, 2 * MB), 0x880000);
    EXPECT_EQ(Sys_DecideMemorySize(10 * MB, 60 * MB), static_cast<int>(30 * MB));
    EXPECT_EQ(Sys_DecideMemorySize(900 * MB, 4096 * MB), 0x4000000);
    SetArgs({"-heapsize", "4000"});
    // The switch counts in kilobytes: 4000 * 1024 = 4096000. That is below the 8.5 MB floor, so a
    // size given by hand is not raised to it.
    EXPECT_EQ(Sys_DecideMemorySize(900 * MB, 4096 * MB), 4096000);
    SetArgs({"-heapsize"});   // no value follows
    EXPECT_EQ(Sys_DecideMemorySize(900 * MB, 4096 * MB), 0x4000000);
    // This test has no fixture to tear down, and the arguments are shared by the whole process, so
    // it clears them itself.
    SetArgs({});
}

TEST_F(HostTest, TooLittleMemoryIsFatal) {
    SetArgs({"-heapsize", "4000"});
    startup_params parms{};
    parms.basedir = ".";
    parms.argc = com_argc;
    parms.argv = com_argv;
    parms.membase = Block();
    // -heapsize decides the result, 4096000 bytes whatever the two amounts are. It is less than
    // the block really holds, so the size handed over stays within the memory.
    parms.memsize = Sys_DecideMemorySize(1u << 30, 1u << 31);
    try {
        Host_Init(&parms);
        FAIL() << "no fatal error";
    } catch (const FatalError &e) {
        // 4096000 / 1048576 = 3.906, printed with one decimal.
        EXPECT_STREQ(e.what(), "Only  3.9 megs of memory available, can't execute game");
    }
    SetArgs({"-mirel"});
    // parms has its own copies of the count and the pointer, so both are taken again after
    // SetArgs.
    parms.argc = com_argc;
    parms.argv = com_argv;
    parms.memsize = 0x600000;   // enough for the base game, not for a mission pack
    EXPECT_THROW(Host_Init(&parms), FatalError);
}

// --- client slots ---------------------------------------------------------------------

TEST_F(HostTest, ClientCountsFromSwitches) {
    struct Case {
        std::vector<const char *> args;
        // `clients` is the number of slots open to players, `records` the number of client records
        // allocated. They differ for small games: "-listen 4" opens 4 slots but still allocates 8
        // records. A count of 0 falls back to 8, and 40 is cut to 16.
        int clients, records;
        float deathmatch_value;
    } cases[] = {
        {{}, 1, 8, 0},
        {{"-dedicated"}, 8, 8, 1},
        {{"-dedicated", "0"}, 8, 8, 1},
        {{"-dedicated", "40"}, 16, 16, 1},
        {{"-dedicated", "12"}, 12, 12, 1},
        {{"-listen", "4"}, 4, 8, 1},
        {{"-listen"}, 8, 8, 1},
    };
    for (const Case &c : cases) {
        SetArgs(c.args);
        // The cases allocate one after another without giving memory back, so each is measured
        // from its own mark.
        int mark = Hunk_GetLowMark();
        Host_DecideMaxClients();
        ASSERT_NE(svs.clients, nullptr);
        // At least, not exactly: the allocator may add to the size it was asked for.
        EXPECT_GE(Hunk_GetLowMark() - mark, c.records * static_cast<int>(sizeof(client)));
        EXPECT_EQ(maxclients, c.clients) << (c.args.empty() ? "none" : c.args[0]);
        EXPECT_EQ(maxclients_limit, c.records);
        EXPECT_EQ(deathmatch.value, c.deathmatch_value);
    }
    // The switches contradict each other, and start-up ends instead of letting one win.
    SetArgs({"-dedicated", "-listen"});
    try {
        Host_DecideMaxClients();
        FAIL();
    } catch (const FatalError &e) {
        EXPECT_STREQ(e.what(), "Only one of -dedicated or -listen can be specified");
    }
}

// --- frame throttle ------------------------------------------------------------------------

TEST_F(HostTest, ThrottleSkipsEarlyFramesAndClamps) {
    // The calls build on each other, so their order matters. The 0.005 s held back here joins the
    // next 0.01 s, and 0.015 s is more than the 0.0125 s a frame needs.
    EXPECT_FALSE(Host_ThrottleFrame(0.005f));   // 1/80 s has not passed
    EXPECT_TRUE(Host_ThrottleFrame(0.01f));
    EXPECT_NEAR(frame_time, 0.015, 1e-6);       // the skipped time counts
    EXPECT_TRUE(Host_ThrottleFrame(0.5f));
    EXPECT_DOUBLE_EQ(frame_time, 0.1);          // a stall moves at most 0.1 s

    // At this rate a frame needs only 0.0001 s, so 0.0002 s is enough to run one, but the frame is
    // still counted as the minimum of 0.001 s.
    Cvar_Set("max_fps", "10000");
    EXPECT_TRUE(Host_ThrottleFrame(0.0002f));
    EXPECT_DOUBLE_EQ(frame_time, 0.001);

    // A rate of 0 gives no frame length. The throttle writes the default of 80 back into the
    // variable, which is what is checked; whether this frame runs does not matter.
    Cvar_Set("max_fps", "0");
    Host_ThrottleFrame(0.5f);
    EXPECT_EQ(max_fps.value, 80);

    // A fixed frame length replaces the measured one: 0.3 s and 0.0126 s both give 0.05 s. The
    // second is chosen just above 1/80 s, so that the frame is due.
    Cvar_Set("host_framerate", "0.05");
    EXPECT_TRUE(Host_ThrottleFrame(0.3f));
    // The variable holds a float, and 0.05f widened to double is further from 0.05 than
    // EXPECT_DOUBLE_EQ accepts.
    EXPECT_DOUBLE_EQ(frame_time, static_cast<double>(0.05f));
    EXPECT_TRUE(Host_ThrottleFrame(0.0126f));
    EXPECT_DOUBLE_EQ(frame_time, static_cast<double>(0.05f));
}

TEST_F(HostTest, SlowmoScalesClientFramesOnly) {
    // Static because registration is handed the address of this record, which has to stay valid
    // after the test body returns, until the next Start resets the variable list.
    static cvar slowmo_var = CVAR_INIT(slowmo, "0.5", 0, 0);
    Cvar_RegisterVariable(&slowmo_var);
    EXPECT_TRUE(Host_ThrottleFrame(0.02f));
    EXPECT_NEAR(frame_time, 0.01, 1e-6);
    // The same 0.02 s now passes unscaled, although the variable is still registered at 0.5.
    is_dedicated = true;
    EXPECT_TRUE(Host_ThrottleFrame(0.02f));
    EXPECT_NEAR(frame_time, 0.02, 1e-6);
}

// --- clock -----------------------------------------------------------------------------------

TEST(SysClock, ShiftAndCounterSteps) {
    Sys_TimerSetFrequency(1000000000u);
    EXPECT_EQ(Sys_TimerShift(), 9);   // 1e9 >> 9 = 1953125, the first value <= 2000000
    // The limit itself needs no shift. In the next case a shift of 19 would leave 2097152, just
    // over the limit, so it takes 20 to reach 1048576.
    Sys_TimerSetFrequency(2000000u);
    EXPECT_EQ(Sys_TimerShift(), 0);
    Sys_TimerSetFrequency(1ull << 40);
    EXPECT_EQ(Sys_TimerShift(), 20);

    Sys_TimerSetFrequency(1000000000u);
    const uint64_t base = 5000000000ull;
    // The first reading after the frequency is set only fixes the starting point, however large
    // the counter is.
    EXPECT_EQ(Sys_SecondsFromCounter(base), 0.0);
    EXPECT_NEAR(Sys_SecondsFromCounter(base + 1000000000u), 1.0, 1e-6);
    // Backwards or standing: the time stays.
    EXPECT_NEAR(Sys_SecondsFromCounter(base + 500000000u), 1.0, 1e-6);
    EXPECT_NEAR(Sys_SecondsFromCounter(base + 500000000u), 1.0, 1e-6);
    // The step is taken from the latest reading, not from the highest one: the counter had gone
    // back to base + 0.5 s, so this is one more second and gives 2.0. Measured from the highest
    // reading it would be 1.5.
    EXPECT_NEAR(Sys_SecondsFromCounter(base + 1500000000u), 2.0, 1e-6);

    // The shifted 32-bit value wraps: the step is still the small forward one.
    Sys_TimerSetFrequency(1000000000u);
    // Shifted right by 9 this is 0xFFFFFFF0. Adding 0x20 carries past 32 bits and leaves 0x10, yet
    // the difference modulo 2^32 is still 0x20, that is 32 ticks of 512 ns.
    uint64_t before = (0xFFFFFFF0ull) << 9;
    Sys_SecondsFromCounter(before);
    EXPECT_NEAR(Sys_SecondsFromCounter(before + (0x20ull << 9)), 0x20 * 512e-9, 1e-9);
}

TEST(SysClock, TimeThatCannotAdvanceIsPushedOnASecond) {
    Sys_TimerSetFrequency(1000000000u);
    // Near 1e10 neighbouring doubles lie about 1.9 microseconds apart. Adding 512 ns is less than
    // half of that gap, so the sum rounds back to the same value.
    Sys_TimerSetTime(1e10);   // one tick (512 ns) is below the time's precision here
    uint64_t counter = 1ull << 20;
    // Fixes the starting point, so it does not count as one of the stalled readings below.
    Sys_SecondsFromCounter(counter);
    double t = 0;
    // Exactly 100000 readings in a row may leave the time where it is. The next one adds a whole
    // second, and the count then starts again, which is why the last reading stays put.
    for (int i = 0; i < 100000; i++) t = Sys_SecondsFromCounter(counter += 512);
    EXPECT_EQ(t, 1e10);
    t = Sys_SecondsFromCounter(counter += 512);
    EXPECT_EQ(t, 1e10 + 1.0);
    t = Sys_SecondsFromCounter(counter += 512);
    EXPECT_EQ(t, 1e10 + 1.0);
}

// --- errors ---------------------------------------------------------------------------------

void Fail_f() { Host_Error("failing %s", Cmd_Arg(1)); }

TEST_F(HostTest, HostErrorUnwindsToTheFrameStart) {
    try {
        Host_Error("bad %d", 5);
        FAIL();
    } catch (const HostAbort &e) {
        // The exception carries the bare message; the "Host_Error: " prefix appears only in the
        // printed text.
        EXPECT_STREQ(e.what(), "bad 5");
    }
    EXPECT_NE(output.find("Host_Error: bad 5\n"), std::string::npos);

    // Inside a frame the error ends the frame; the rest of the buffer waits
    // and the next frame runs normally.
    Cmd_AddCommand("fail", Fail_f);
    Cbuf_AddText("fail now\necho later\n");
    int frames = host_frame_count;
    // The call returns normally, so the abort is caught inside the frame. One second is well over
    // the frame limit, so the throttle cannot be what skipped it.
    Host_FrameBody(1.0f);
    // The counter rises only when a frame gets to its end, which tells the aborted frame from the
    // normal one after it.
    EXPECT_EQ(host_frame_count, frames);
    output.clear();
    Host_FrameBody(1.0f);
    EXPECT_EQ(host_frame_count, frames + 1);
    EXPECT_EQ(output, "later \n");
    // The guard was cleared: a later error is recoverable again.
    EXPECT_THROW(Host_Error("again"), HostAbort);
}

TEST_F(HostTest, HostErrorInsideHostErrorIsFatal) {
    // Raises a second error while the first is still printing its message. The text test limits
    // this to the outer message, so that no other printing sets it off.
    con_output_hook = [](const char *text) {
        if (strstr(text, "Host_Error: outer")) Host_Error("inner");
    };
    try {
        Host_Error("outer");
        FAIL();
    } catch (const FatalError &e) {
        EXPECT_STREQ(e.what(), "Host_Error: recursively entered");
    }
}

// Until start-up has finished a dedicated server has nothing to go on with
// (a server error once it runs ends only the level: see the server suite).
TEST_F(HostTest, DedicatedErrorsBeforeStartUpAreFatal) {
    is_dedicated = true;
    try {
        Host_Error("lost %s", "map");
        FAIL();
    } catch (const FatalError &e) {
        // For a dedicated server the fatal text holds the prefix and a line end, unlike the bare
        // text of a HostAbort.
        EXPECT_STREQ(e.what(), "Host_Error: lost map\n");
    }
    // Clears what the first error left behind, so that Host_EndGame is tried from a fresh state.
    Host_ResetState();
    try {
        Host_EndGame("over");
        FAIL();
    } catch (const FatalError &e) {
        EXPECT_STREQ(e.what(), "Host_EndGame: over\n");
    }
}

// --- config ---------------------------------------------------------------------------------

TEST_F(HostTest, ConfigIsWrittenWholeOrNotAtAll) {
    std::string dir = kit::MakeTempDir("kestrune-host");
    Str_Copy(com_gamedir, dir.c_str(), sizeof com_gamedir);
    std::string path = dir + "/config.cfg";

    Host_WriteConfig();   // not initialized: nothing
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // Stands in for a whole start-up: the writer looks at this flag before it writes.
    host_initialized = true;
    Cvar_Set("max_fps", "120");
    Host_WriteConfig();
    std::vector<uint8_t> data;
    ASSERT_TRUE(kit::ReadFile(path, data));
    std::string text(data.begin(), data.end());
    EXPECT_NE(text.find("max_fps \"120\"\n"), std::string::npos) << text;
    // This variable was never changed here and is written all the same, while sys_ticrate is left
    // out: what goes into the file depends on the variable, not on whether its value differs from
    // the default.
    EXPECT_NE(text.find("show_fps \"0\"\n"), std::string::npos);
    EXPECT_EQ(text.find("sys_ticrate"), std::string::npos);

    is_dedicated = true;   // a dedicated server never writes it
    // A new value makes an unwanted write visible; the file must still say 120.
    Cvar_Set("max_fps", "60");
    Host_WriteConfig();
    ASSERT_TRUE(kit::ReadFile(path, data));
    EXPECT_NE(std::string(data.begin(), data.end()).find("max_fps \"120\""), std::string::npos);
    is_dedicated = false;

    // A game directory that cannot hold the file: a message, no fatal error.
    std::string blocker = dir + "/file";
    ASSERT_TRUE(kit::WriteTextFile(blocker, "x"));
    // An ordinary file stands where the directory should be, so no config.cfg can be created below
    // it, whatever rights the test runs with.
    Str_Copy(com_gamedir, blocker.c_str(), sizeof com_gamedir);
    output.clear();
    Host_WriteConfig();
    EXPECT_NE(output.find("Couldn't write"), std::string::npos);

    // The global path must not go on naming a directory that is about to be removed.
    Str_Copy(com_gamedir, ".", sizeof com_gamedir);
    kit::RemoveTree(dir);
}

// --- whole start-up ---------------------------------------------------------------------------

TEST_F(HostTest, DedicatedStartUpRunsZarnoRcOnTheFirstFrame) {
    std::string dir = kit::MakeTempDir("kestrune-host");
    std::string error;
    ASSERT_TRUE(kit::WriteBaseGame(dir, &error)) << error;
    ASSERT_TRUE(kit::WriteTextFile(dir + "/kx1/zarno.rc", "echo from_rc\n"));
    // The map list goes by file names, so one byte of content will do. The three files show that
    // the case of the extension is ignored, that other extensions are skipped and that the names
    // come out sorted.
    ASSERT_TRUE(kit::WriteTextFile(dir + "/kx1/maps/e1m1.bsp", "x"));
    ASSERT_TRUE(kit::WriteTextFile(dir + "/kx1/maps/b.BSP", "x"));
    ASSERT_TRUE(kit::WriteTextFile(dir + "/kx1/maps/notes.txt", "x"));

    SetArgs({"-dedicated", "-nolan", "-basedir", dir.c_str()});   // no UDP port 26000 in tests
    Host_ResetState();
    Cvar_ResetList();
    Con_ResetState();
    FS_Shutdown();
    // Set by hand as well as by the switch: Host_Init is called directly here, without the
    // platform code that runs before it in a real process.
    is_dedicated = true;
    startup_params parms{};
    parms.basedir = ".";
    parms.argc = com_argc;
    parms.argv = com_argv;
    parms.membase = Block();
    parms.memsize = kBlock;
    output.clear();
    con_output_hook = [](const char *text) { output += text; };
    Host_Init(&parms);

    EXPECT_TRUE(host_initialized);
    EXPECT_EQ(host_hunk_level, Hunk_GetLowMark());
    EXPECT_EQ(host_clock, 1.0);
    // "-dedicated" is followed by another switch instead of a number, so the default count
    // applies.
    EXPECT_EQ(maxclients, 8);
    EXPECT_NE(output.find("Exe: 16:16:32 Sep  3 2002\n"), std::string::npos);
    EXPECT_NE(output.find("16.0 megabyte heap\n"), std::string::npos);
    ASSERT_EQ(host_map_count, 2);
    EXPECT_STREQ(host_map_names[0], "b");
    EXPECT_STREQ(host_map_names[1], "e1m1");
    // Start-up only queues the script. Nothing has run yet, so a start-up script that fails does
    // so inside a frame.
    EXPECT_EQ(Cbuf_PendingSize(), static_cast<int>(strlen("exec zarno.rc\n")));

    output.clear();
    Host_FrameBody(0.1f);
    EXPECT_NE(output.find("from_rc \n"), std::string::npos) << output;
    EXPECT_EQ(host_frame_count, 1);

    // A level's data above the mark goes away between levels.
    Hunk_AllocName(1000, "level");
    Host_ReleaseLevelMemory();
    EXPECT_EQ(Hunk_GetLowMark(), host_hunk_level);

    FS_Shutdown();
    kit::RemoveTree(dir);
}

// The palette and the colour map are read by fixed offsets (the gamma code
// rewrites all 768 palette bytes, the player colours read all 64 rows of the
// map): a file too short for that ends start-up with a message naming it.
TEST_F(HostTest, ShortPaletteOrColourMapIsFatalNamingTheFile) {
    // 767 and 16383 are one byte short of 256 * 3 and 64 * 256, which pins the limit exactly; 0
    // and 256 stand for an empty file and a map of a single row.
    struct Case {
        const char *file;
        size_t size;
        const char *message;
    } cases[] = {
        {"gfx/palette.lmp", 767, "gfx/palette.lmp is 767 bytes long; it must hold at least 768"},
        {"gfx/palette.lmp", 0, "gfx/palette.lmp is 0 bytes long; it must hold at least 768"},
        {"gfx/colormap.lmp", 16383, "gfx/colormap.lmp is 16383 bytes long; it must hold at least 16384"},
        {"gfx/colormap.lmp", 256, "gfx/colormap.lmp is 256 bytes long; it must hold at least 16384"},
    };
    for (const Case &c : cases) {
        // A new base game for each case, so that a file cut short in one does not spoil the next.
        std::string dir = kit::MakeTempDir("kestrune-host");
        std::string error;
        ASSERT_TRUE(kit::WriteBaseGame(dir, &error)) << error;
        std::string path = dir + "/kx1/" + c.file;
        std::vector<uint8_t> data;
        ASSERT_TRUE(kit::ReadFile(path, data));
        data.resize(c.size);
        ASSERT_TRUE(kit::WriteFile(path, data));
        try {
            BootLocalHost(dir, Block(), kBlock, [](const char *text) { output += text; }, {"-nolan"});
            // ADD_FAILURE lets the test go on, where FAIL would return and leave the clean-up
            // below undone.
            ADD_FAILURE() << c.file << " of " << c.size << " bytes was taken";
        } catch (const FatalError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The boot stopped part of the way. The network and the file system are closed here so
        // that the next case can boot again, and before the files are removed.
        NET_Shutdown();
        FS_Shutdown();
        kit::RemoveTree(dir);
    }
}

// --- dedicated console ----------------------------------------------------------------------------

TEST_F(HostTest, ConsoleLineEditingRules) {
    is_dedicated = true;
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);
    // The two backspaces take away c and b, then d follows the a. A carriage return ends the line
    // just as a line feed does.
    const char typed[] = "abc\b\bd\r";
    Sys_ConsoleType(typed, sizeof typed - 1);
    const char *line = Sys_ReadConsoleLine();
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "ad");

    // An empty Enter is no line; a backspace on an empty line does nothing.
    Sys_ConsoleType("\b\r\n", 3);
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);

    // The 256-byte line wraps back to its start.
    std::string text = std::string(256, 'a') + std::string(44, 'b') + "\n";
    // The 256 a's fill the line, the position returns to the start and the 44 b's are the whole
    // line when Enter comes: the a's are lost, not delivered as a line of their own.
    Sys_ConsoleType(text.data(), text.size());
    line = Sys_ReadConsoleLine();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line), std::string(44, 'b'));

    // Lines typed in one frame stay separate commands.
    Sys_ConsoleType("echo one\necho two\n", 18);
    output.clear();
    // Takes every waiting line in one call. Each needs its own line end in the command buffer, or
    // the two would run as a single echo.
    Host_ReadConsoleCommands();
    Cbuf_RunPending();
    EXPECT_EQ(output, "one \ntwo \n");

    is_dedicated = false;
    Sys_ConsoleType("x\n", 2);
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);   // only a dedicated server has the console
    is_dedicated = true;
    // The typed text is shared by the whole process, so a line still waiting is taken out before
    // the next test.
    Sys_ReadConsoleLine();
}

// Copied instead of cast, since the address need not suit an int32_t.
int32_t Word(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Writes only the given words. Whatever an earlier request or reply left after them stays in the
// block.
void SetWords(uint8_t *block, std::vector<int32_t> words) {
    for (size_t i = 0; i < words.size(); i++) memcpy(block + 4 * i, &words[i], 4);
}

TEST_F(HostTest, BridgeRequestsOnTheScreenBuffer) {
    is_dedicated = true;
    Sys_ScreenClear();
    Sys_Print("first line\nsecond\n");
    std::vector<uint8_t> block(4096, 0xEE);

    // Code 3 reads screen lines, from the first to the last inclusive. The reply puts the result
    // in word 0 and the text from byte 4 on: two lines of 80 characters, padded with spaces and
    // without line breaks, closed by a zero.
    SetWords(block.data(), {3, 0, 1});
    Sys_BridgeHandleRequest(block.data(), block.size());
    EXPECT_EQ(Word(block.data()), 1);
    std::string text(reinterpret_cast<char *>(block.data() + 4));
    ASSERT_EQ(text.size(), 160u);
    EXPECT_EQ(text.substr(0, 10), "first line");
    EXPECT_EQ(text.substr(80, 6), "second");
    EXPECT_EQ(text.substr(86, 74), std::string(74, ' '));

    SetWords(block.data(), {4});
    Sys_BridgeHandleRequest(block.data(), block.size());
    EXPECT_EQ(Word(block.data()), 1);
    EXPECT_EQ(Word(block.data() + 4), SYS_SCREEN_DEFAULT_LINES);

    struct Case {
        std::vector<int32_t> words;
        size_t size;
        int32_t result;
    } cases[] = {
        {{5, 50}, 4096, 1},
        {{5, 0}, 4096, 0},
        {{3, 0, 50}, 4096, 0},            // past the last line
        {{3, -1, 0}, 4096, 0},
        {{3, 2, 1}, 4096, 0},
        {{3, 0, 10}, 12 + 400, 0},        // does not fit the block
    };
    for (const Case &c : cases) {
        SetWords(block.data(), c.words);
        Sys_BridgeHandleRequest(block.data(), c.size);
        EXPECT_EQ(Word(block.data()), c.result) << c.words[0] << " " << c.words[1];
    }
    EXPECT_EQ(Sys_ScreenHeight(), 50);

    SetWords(block.data(), {9});
    Sys_BridgeHandleRequest(block.data(), block.size());
    EXPECT_EQ(Word(block.data()), 9);   // unknown codes leave the block alone

    // Typed text arrives as console input; a block without a NUL is bounded.
    SetWords(block.data(), {2});
    // 13 characters and the terminating zero.
    memcpy(block.data() + 4, "echo bridged\n", 14);
    Sys_BridgeHandleRequest(block.data(), block.size());
    EXPECT_EQ(Word(block.data()), 1);
    const char *line = Sys_ReadConsoleLine();
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "echo bridged");
    SetWords(block.data(), {2});
    memset(block.data() + 4, 'q', 8);
    // The eight q's fill bytes 4 to 11, so the size of 12 is all that ends the text. Enter is
    // typed separately, because the request brings none.
    Sys_BridgeHandleRequest(block.data(), 12);
    Sys_ConsoleType("\n", 1);
    line = Sys_ReadConsoleLine();
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "qqqqqqqq");
    // The height outlives the test, so the default is put back.
    Sys_ScreenSetHeight(SYS_SCREEN_DEFAULT_LINES);
}

TEST_F(HostTest, BridgeThreadAnswersThroughPipes) {
    is_dedicated = true;
    Sys_ScreenClear();
    int shm = memfd_create("bridge-test", 0);
    ASSERT_GE(shm, 0);
    ASSERT_EQ(ftruncate(shm, 4096), 0);
    // A shared mapping of the descriptor the bridge is also given, so each side sees what the
    // other writes.
    auto *block = static_cast<uint8_t *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, shm, 0));
    ASSERT_NE(block, MAP_FAILED);
    int request[2], reply[2];
    ASSERT_EQ(pipe(request), 0);
    ASSERT_EQ(pipe(reply), 0);

    Sys_BridgeStart(shm, request[0], reply[1]);
    // One round trip. The words are in place before the request byte is written, and the block is
    // read only after the reply byte has come: the two bytes are what keeps both threads from
    // using the block at once.
    auto ask = [&](std::vector<int32_t> words) {
        SetWords(block, words);
        char b = 1;
        EXPECT_EQ(write(request[1], &b, 1), 1);
        pollfd pfd{reply[0], POLLIN, 0};
        EXPECT_EQ(poll(&pfd, 1, 5000), 1);
        EXPECT_EQ(read(reply[0], &b, 1), 1);
        return Word(block);
    };
    EXPECT_EQ(ask({5, 30}), 1);
    EXPECT_EQ(ask({4}), 1);
    EXPECT_EQ(Word(block + 4), 30);
    // The bridge has to stop before its block is unmapped and its pipes are closed.
    Sys_BridgeStop();

    munmap(block, 4096);
    for (int fd : {shm, request[0], request[1], reply[0], reply[1]}) close(fd);
    Sys_ScreenSetHeight(SYS_SCREEN_DEFAULT_LINES);
}

} // namespace
