// A child kestrune process for end-to-end tests: its standard input is a pipe
// the test writes commands into, its standard output and error are read back
// together, and it is killed if the test ends while it still runs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <poll.h>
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
    explicit Process(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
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

} // namespace e2e
