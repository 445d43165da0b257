// End-to-end runs of the kestrune executable as a dedicated server on a base
// game written by the content kit into a temporary directory: command-line
// commands through zarno.rc's stuffcmds, commands typed on standard input,
// and the fatal-error frame that waits for Enter or the end of input.
#include "process.h"

#include "kit/basegame.h"
#include "kit/kit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::Process;
using e2e::kTimeoutMs;
using e2e::Clock;

struct DedicatedTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        dir = kit::MakeTempDir("kestrune-e2e");
        std::string error;
        ASSERT_TRUE(kit::WriteBaseGame(dir, &error)) << error;
        ASSERT_TRUE(kit::WriteTextFile(dir + "/kx1/zarno.rc", "stuffcmds\n"));
    }
    void TearDown() override { kit::RemoveTree(dir); }
    std::vector<std::string> Args(std::vector<std::string> extra) {
        // -nolan: a dedicated server would otherwise listen on UDP port 26000,
        // which tests running side by side cannot all have.
        std::vector<std::string> args = {"-dedicated", "-nolan", "-basedir", dir};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

TEST_F(DedicatedTest, CommandLineCommandsRunThroughStuffcmds) {
    Process p(Args({"+echo", "hello", "+quit"}));
    ASSERT_TRUE(p.started());
    p.CloseInput();
    EXPECT_EQ(p.Wait(), 0) << p.output();
    EXPECT_NE(p.output().find("\nhello \n"), std::string::npos) << p.output();
    EXPECT_NE(p.output().find(e2e::kInitialized), std::string::npos);
}

TEST_F(DedicatedTest, TypedCommandsRun) {
    Process p(Args({}));
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.WaitFor(e2e::kInitialized)) << p.output();
    p.Send("echo typed_one\necho typed_two\n");
    ASSERT_TRUE(p.WaitFor("typed_two \n")) << p.output();
    EXPECT_NE(p.output().find("typed_one \ntyped_two \n"), std::string::npos) << p.output();
    EXPECT_EQ(e2e::Quit(p), 0) << p.output();
}

// A client with the null video has no window to type into: it reads its
// console commands from standard input like the server.
TEST_F(DedicatedTest, WindowlessClientReadsTypedCommands) {
    Process p({"-nolan", "-basedir", dir}, {"KESTRUNE_VIDEO=null"});
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.WaitFor(e2e::kInitialized)) << p.output();
    p.Send("echo typed_client\n");
    ASSERT_TRUE(p.WaitFor("typed_client")) << p.output();
    EXPECT_EQ(e2e::Quit(p), 0) << p.output();
}

// The host program's side of the console bridge: a shared block and a request
// and a reply pipe, all inherited by the server. Switches() names the server's
// ends; once the server has started, Started() closes them here.
struct Bridge {
    static constexpr size_t kSize = 8192;
    int shm = -1, request[2] = {-1, -1}, reply[2] = {-1, -1};
    uint8_t *block = nullptr;

    Bridge() {
        shm = memfd_create("kestrune-bridge", 0);
        if (shm < 0 || ftruncate(shm, kSize) != 0 || pipe(request) != 0 || pipe(reply) != 0) return;
        void *m = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, shm, 0);
        if (m != MAP_FAILED) block = static_cast<uint8_t *>(m);
    }
    ~Bridge() {
        if (block) munmap(block, kSize);
        for (int fd : {shm, request[0], request[1], reply[0], reply[1]})
            if (fd >= 0) close(fd);
    }
    bool ok() const { return block != nullptr; }
    std::vector<std::string> Switches() const {
        return {"-HFILE", std::to_string(shm), "-HPARENT", std::to_string(request[0]), "-HCHILD",
                std::to_string(reply[1])};
    }
    void Started() {
        close(request[0]);
        close(reply[1]);
        request[0] = reply[1] = -1;
    }
    // One request: the command code and its arguments (or a text from byte
    // 4); answers the result word once the server has replied.
    int32_t Ask(std::vector<int32_t> words, const char *text = nullptr) {
        memset(block, 0, kSize);
        for (size_t i = 0; i < words.size(); i++) memcpy(block + 4 * i, &words[i], 4);
        if (text) memcpy(block + 4, text, strlen(text) + 1);
        char b = 1;
        EXPECT_EQ(write(request[1], &b, 1), 1);
        pollfd pfd{reply[0], POLLIN, 0};
        EXPECT_EQ(poll(&pfd, 1, kTimeoutMs), 1);
        EXPECT_EQ(read(reply[0], &b, 1), 1);
        int32_t result;
        memcpy(&result, block, 4);
        return result;
    }
};

// Standard input ends; the server goes on. The proof is a command typed
// through the bridge afterwards: by the time it has run, the frame that
// handed it over has read on to the end of the pipe, and a second one runs
// after that.
TEST_F(DedicatedTest, EndOfInputDoesNotStopTheServer) {
    Bridge bridge;
    ASSERT_TRUE(bridge.ok());
    Process p(Args(bridge.Switches()));
    ASSERT_TRUE(p.started());
    bridge.Started();
    p.Send("echo before_end\n");
    p.CloseInput();
    ASSERT_TRUE(p.WaitFor("before_end \n")) << p.output();
    for (std::string word : {"after_end_1", "after_end_2"}) {
        EXPECT_EQ(bridge.Ask({2}, ("echo " + word + "\n").c_str()), 1);
        ASSERT_TRUE(p.WaitFor(word + " \n")) << p.output();
    }
    EXPECT_EQ(bridge.Ask({2}, "quit\n"), 1);
    EXPECT_EQ(p.Wait(), 0) << p.output();
}

// The fatal error's frame waits for Enter: keys typed through the bridge are
// echoed, which only a console still reading its input does, and nothing but
// Enter (or the end of input) ends that wait.
TEST_F(DedicatedTest, FatalErrorWaitsForEnter) {
    Bridge bridge;
    ASSERT_TRUE(bridge.ok());
    std::vector<std::string> args = bridge.Switches();
    args.push_back("-listen");
    Process p(Args(args));
    ASSERT_TRUE(p.started());
    bridge.Started();
    const std::string banner = "Press Enter to exit\n***********************************\n";
    ASSERT_TRUE(p.WaitFor(banner)) << p.output();
    EXPECT_NE(p.output().find("\n***********************************\n"
                              "ERROR: Only one of -dedicated or -listen can be specified\n"
                              "Press Enter to exit\n"),
              std::string::npos)
        << p.output();
    EXPECT_EQ(bridge.Ask({2}, "still_waiting"), 1);
    ASSERT_TRUE(p.WaitFor(banner + "still_waiting")) << p.output();
    EXPECT_TRUE(p.Running());
    p.Send("\n");
    EXPECT_EQ(p.Wait(), 1);
}

TEST_F(DedicatedTest, FatalErrorEndsAtEndOfInput) {
    Process p(Args({"-heapsize", "4000"}));
    ASSERT_TRUE(p.started());
    p.CloseInput();
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(p.output().find("ERROR: Only  3.9 megs of memory available, can't execute game\n"), std::string::npos)
        << p.output();
}

// A host program drives the server through the bridge: a shared block and a
// request and a reply pipe, all inherited descriptors.
TEST_F(DedicatedTest, ConsoleBridgeTypesAndReadsTheScreen) {
    Bridge bridge;
    ASSERT_TRUE(bridge.ok());
    Process p(Args(bridge.Switches()));
    ASSERT_TRUE(p.started());
    bridge.Started();
    ASSERT_TRUE(p.WaitFor(e2e::kInitialized)) << p.output();

    EXPECT_EQ(bridge.Ask({2}, "echo via_bridge\n"), 1);
    ASSERT_TRUE(p.WaitFor("via_bridge \n")) << p.output();
    EXPECT_EQ(bridge.Ask({4}), 1);
    int32_t height;
    memcpy(&height, bridge.block + 4, 4);
    EXPECT_EQ(height, 25);
    EXPECT_EQ(bridge.Ask({3, 0, height - 1}), 1);
    std::string screen(reinterpret_cast<char *>(bridge.block + 4));
    EXPECT_EQ(screen.size(), static_cast<size_t>(height) * 80);
    EXPECT_NE(screen.find("via_bridge"), std::string::npos);

    EXPECT_EQ(e2e::Quit(p), 0) << p.output();
}

} // namespace
