// End-to-end: the kestrune executable as a dedicated server spawns a kit-built
// level from "+map NAME" and keeps running physics frames until told to quit.
#include "kit/basegame.h"
#include "kit/kit.h"
#include "kit/map.h"
#include "kit/program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The dedicated server run under a safety timeout; its output is collected
// until `until` appears, the process ends or the timeout passes.
struct ServerRun {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string text;

    explicit ServerRun(const std::vector<std::string> &args) {
        int pin[2], pout[2];
        if (pipe(pin) || pipe(pout)) return;
        pid = fork();
        if (pid == 0) {
            dup2(pin[0], 0);
            dup2(pout[1], 1);
            dup2(pout[1], 2);
            for (int fd : {pin[0], pin[1], pout[0], pout[1]}) close(fd);
            std::vector<char *> argv{const_cast<char *>(KESTRUNE_EXE)};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(KESTRUNE_EXE, argv.data());
            _exit(127);
        }
        close(pin[0]);
        close(pout[1]);
        in = pin[1];
        out = pout[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~ServerRun() {
        if (in >= 0) close(in);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
    bool WaitFor(const std::string &until) {
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (text.find(until) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buf[4096];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) return false;
            text.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    void Send(const std::string &s) { ASSERT_EQ(write(in, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    int Wait() {
        WaitFor("\x01never");
        int st = 0;
        if (waitpid(pid, &st, 0) != pid) return -1;
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

const char *kProgram = R"(
float frames;
void main() {}
void StartFrame() {
    frames = frames + 1;
}
void PlayerPreThink() {}
void PlayerPostThink() {}
void ClientKill() {}
void ClientConnect() {}
void PutClientInServer() {}
void ClientDisconnect() {}
void SetNewParms() {}
void SetChangeParms() {}
void worldspawn() {}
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

TEST(DedicatedServer, MapCommandSpawnsTheLevelAndRunsFrames) {
    std::string dir = kit::MakeTempDir("kestrune-sv-ded");
    std::string error;
    ASSERT_TRUE(kit::WriteBaseGame(dir, &error)) << error;
    ASSERT_TRUE(kit::WriteTextFile(dir + "/kx1/zarno.rc", "stuffcmds\n"));
    kit::MapOptions mopt;
    mopt.light = false;
    kit::MapResult map;
    ASSERT_TRUE(kit::CompileMap("room -128 -128 0 128 128 128 wall\nentity info_player_start 0 0 24\n", mopt, map,
                                error))
        << error;
    // Only under maps/hl: the last place the search looks.
    ASSERT_TRUE(kit::WriteFile(dir + "/kx1/maps/hl/box.bsp", map.bsp));
    kit::AsmOptions popt;
    std::vector<uint8_t> progs;
    ASSERT_TRUE(kit::CompileProgram(kProgram, popt, progs, error)) << error;
    ASSERT_TRUE(kit::WriteFile(dir + "/kx1/progs.dat", progs));

    {
        // No LAN driver: the test needs no port and shares none with others.
        ServerRun run({"-dedicated", "4", "-nolan", "-basedir", dir, "+developer", "1", "+sys_ticrate", "0.01", "+map", "box"});
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(run.WaitFor("Server spawned.\n")) << run.text;
        EXPECT_NE(run.text.find("SpawnServer: box\n"), std::string::npos);
        EXPECT_EQ(run.text.find("Couldn't spawn server"), std::string::npos) << run.text;
        // The host keeps running frames: a command typed later still runs.
        run.Send("echo still_here\n");
        ASSERT_TRUE(run.WaitFor("still_here")) << run.text;
        // The server report names the running level.
        run.Send("status\n");
        ASSERT_TRUE(run.WaitFor("players: 0 active (4 max)")) << run.text;
        EXPECT_NE(run.text.find("map:     box\n"), std::string::npos) << run.text;
        run.Send("quit\n");
        EXPECT_EQ(run.Wait(), 0) << run.text;
        EXPECT_EQ(run.text.find("Host_Error"), std::string::npos) << run.text;
    }
    kit::RemoveTree(dir);
}

}  // namespace
