// A child kestrune process for end-to-end tests: its standard input is a pipe
// the test writes commands into, its standard output and error are read back
// together, and it is killed if the test ends while it still runs. Below it,
// the helpers the end-to-end tests share to start, ask and measure one.
#pragma once

#include "kit/kit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;
inline constexpr int kTimeoutMs = 30000;   // a safety net only; every run ends on its own much sooner

// A child process with a pipe on its standard input and one on its standard
// output and error together.
class Process {
public:
    // `env` entries ("NAME=value", or "NAME=" to remove NAME) change the
    // child's environment only: e.g. "KESTRUNE_VIDEO=" for a real window.
    // Sound goes to SDL's dummy device unless `env` names another, so
    // processes running side by side never share a real one.
    explicit Process(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            for (const std::string &e : env) {
                size_t eq = e.find('=');
                std::string name = e.substr(0, eq), value = eq == std::string::npos ? "" : e.substr(eq + 1);
                if (value.empty()) unsetenv(name.c_str());
                else setenv(name.c_str(), value.c_str(), 1);
            }
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(KESTRUNE_EXE));
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(KESTRUNE_EXE, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_fd_ = out[0];
        signal(SIGPIPE, SIG_IGN);
    }

    ~Process() {
        CloseInput();
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_fd_ >= 0) close(output_fd_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string &output() const { return output_; }

    void Send(const std::string &text) {
        if (input_ >= 0) {
            EXPECT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        }
    }

    void CloseInput() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }

    // Reads output until `text` has appeared; false at the end of output or
    // when the safety timeout passes.
    bool WaitFor(const std::string &text) {
        auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (output_.find(text) == std::string::npos) {
            if (!ReadSome(deadline)) return false;
        }
        return true;
    }

    // Reads output until `text` has appeared `count` times; false at the end
    // of output or when the safety timeout passes.
    bool WaitForCount(const std::string &text, int count) {
        auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        for (;;) {
            int n = 0;
            for (size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) n++;
            if (n >= count) return true;
            if (!ReadSome(deadline)) return false;
        }
    }

    bool Running() {
        if (status_ >= 0) return false;
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return r == 0;
    }

    // Reads all output and answers the exit status (-1 on the safety timeout).
    int Wait() {
        auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (ReadSome(deadline)) {
        }
        while (status_ < 0 && Clock::now() < deadline) {
            int st;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            usleep(1000);
        }
        return status_;
    }

private:
    bool ReadSome(Clock::time_point deadline) {
        if (output_fd_ < 0) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{output_fd_, POLLIN, 0};
        int r = poll(&pfd, 1, static_cast<int>(left));
        if (r <= 0) return false;
        char buf[4096];
        ssize_t n = read(output_fd_, buf, sizeof buf);
        if (n <= 0) {
            close(output_fd_);
            output_fd_ = -1;
            return false;
        }
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_fd_ = -1;
    int status_ = -1;
    std::string output_;
};

// What every process prints once its start-up is done.
inline constexpr const char *kInitialized = "========Zarno Initialized=========";

// A dedicated server with `slots` client slots on UDP `port` and the base
// directory `dir`; `extra` comes before the level starts. It runs `map`,
// then echoes `ready`, which tests wait for.
inline std::vector<std::string> DedicatedArgs(const std::string &dir, int port, int slots, const std::string &map,
                                              const std::string &ready, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args = {"-dedicated", std::to_string(slots), "-port", std::to_string(port),
                                     "-basedir", dir, "+sys_ticrate", "0.02"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string &a : {std::string("+map"), map, std::string("+echo"), ready}) args.push_back(a);
    return args;
}

// Types quit and answers the exit status once the process has ended (-1
// on the safety timeout).
inline int Quit(Process &p) {
    p.Send("quit\n");
    return p.Wait();
}

// Client processes run with the null video whether or not the suite's
// environment says so (the test binary may be run by hand); a windowed one
// has the environment's choice removed.
inline std::unique_ptr<Process> StartClient(const std::vector<std::string> &args) {
    return std::make_unique<Process>(args, std::vector<std::string>{"KESTRUNE_VIDEO=null"});
}
inline std::unique_ptr<Process> StartWindowed(const std::vector<std::string> &args) {
    return std::make_unique<Process>(args, std::vector<std::string>{"KESTRUNE_VIDEO="});
}

// The text a process printed after `from`.
inline std::string After(const Process &p, size_t from) {
    return from < p.output().size() ? p.output().substr(from) : std::string();
}

// Counts the occurrences of `what` in `text`.
inline int CountOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// Runs `command` and waits until an echo after it has come back, so the
// command's own output is complete; answers that output.
inline std::string Ask(Process &p, const std::string &command) {
    static int serial;
    std::string mark = "e2e_mark_" + std::to_string(++serial);
    size_t from = p.output().size();
    p.Send(command + "\necho " + mark + "\n");
    if (!p.WaitFor(mark + " \n")) return {};
    std::string text = After(p, from);
    return text.substr(0, text.find(mark + " \n"));
}

// A file's text; empty when it cannot be read.
inline std::string ReadText(const std::string &path) {
    std::vector<uint8_t> data;
    if (!kit::ReadFile(path, data)) return {};
    return std::string(data.begin(), data.end());
}

// A UDP port that was free a moment ago, for a server to bind a little
// later. It is drawn at random from below the system's ephemeral range: the
// many client sockets of tests running side by side take their ports from
// that range, and one of them could otherwise take this port first.
inline int FreeUdpPort() {
    int low = 32768, high = 60999;
    if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
        fclose(f);
    }
    int first = 10000, last = low - 1;
    if (last - first < 1000) {
        first = high + 1;
        last = 65000;
    }
    static std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 200 && last > first; attempt++) {
        int port = std::uniform_int_distribution<int>(first, last)(rng);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool free = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        if (free) return port;
    }
    return -1;
}

// A test whose body starts a server on a game directory: the game (a record
// with `ok`, `error` and `dir`, written when it is made) is checked and a
// port chosen before the body runs.
template <typename Game> struct ServerTest : ::testing::Test {
    Game game;
    int port = -1;
    void SetUp() override {
        ASSERT_TRUE(game.ok) << game.error;
        port = FreeUdpPort();
        ASSERT_GT(port, 0);
    }
};

// CPU time a process has used, in seconds: the scheduler's nanosecond
// figure when the kernel keeps it, else user plus system clock ticks; -1
// when neither can be read.
inline double CpuSeconds(pid_t pid) {
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (sched >> ns && ns > 0) return ns / 1e9;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

} // namespace e2e
