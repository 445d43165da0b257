// A lossy UDP relay on 127.0.0.1 between one client process and a server
// process, run on its own thread: control packets pass untouched (the accept
// is rewritten to name the relay's game port), game packets in both
// directions are dropped or held back and sent after the next one, by a
// seeded generator so that a run can be repeated.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace udp {

struct RelayOptions {
    double drop = 0.2;       // share of game packets lost, each direction
    double hold = 0.2;       // share held back and sent after the next packet
    uint32_t seed = 1;
    int hold_ms = 40;        // a held packet with nothing after it goes after this long
    int lose_accepts = 0;    // this many accept replies are lost before one passes
};

struct RelayStats {
    int control = 0;     // control packets passed
    int forwarded = 0;   // game packets passed (held ones included)
    int dropped = 0;
    int reordered = 0;   // held packets that went after a later one
    int lost_accepts = 0;
};

class Relay {
public:
    explicit Relay(int server_port, RelayOptions options = {}) : options_(options), rng_(options.seed) {
        server_ = Loopback(server_port);
        front_ = OpenSocket();
        back_ = OpenSocket();
        if (front_ < 0 || back_ < 0) return;
        port_ = PortOf(front_);
        thread_ = std::thread([this] { Run(); });
    }
    ~Relay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : {front_, back_, game_front_})
            if (fd >= 0) close(fd);
    }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    // The port clients connect to (0 when the relay could not start).
    int port() const { return port_; }
    RelayStats stats() {
        std::lock_guard<std::mutex> g(lock_);
        return stats_;
    }

private:
    struct Held {
        std::vector<uint8_t> data;
        int fd = -1;
        sockaddr_in to{};
        std::chrono::steady_clock::time_point due;
    };

    static sockaddr_in Loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }
    static int OpenSocket() {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) return -1;
        sockaddr_in a = Loopback(0);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static int PortOf(int fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        return ntohs(a.sin_port);
    }
    static bool Same(const sockaddr_in &a, const sockaddr_in &b) {
        return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
    }
    static void SendTo(int fd, const uint8_t *p, size_t n, const sockaddr_in &to) {
        sendto(fd, p, n, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }

    // A game packet in one direction: lost, held back, or sent (and then the
    // packet held back in that direction goes after it).
    void Game(int dir, int fd, const uint8_t *p, size_t n, const sockaddr_in &to) {
        std::uniform_real_distribution<double> u(0, 1);
        std::lock_guard<std::mutex> g(lock_);
        if (u(rng_) < options_.drop) {
            stats_.dropped++;
            return;
        }
        if (!held_[dir] && u(rng_) < options_.hold) {
            held_[dir] = Held{std::vector<uint8_t>(p, p + n), fd, to,
                              std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.hold_ms)};
            return;
        }
        SendTo(fd, p, n, to);
        stats_.forwarded++;
        if (held_[dir]) {
            SendTo(held_[dir]->fd, held_[dir]->data.data(), held_[dir]->data.size(), held_[dir]->to);
            stats_.forwarded++;
            stats_.reordered++;
            held_[dir].reset();
        }
    }

    void Run() {
        uint8_t buf[65536];
        while (!stop_) {
            pollfd fds[3] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}, {game_front_, POLLIN, 0}};
            int count = game_front_ >= 0 ? 3 : 2;
            int r = poll(fds, static_cast<nfds_t>(count), options_.hold_ms);
            ReleaseLate();
            if (r <= 0) continue;
            for (int i = 0; i < count; i++) {
                if (!(fds[i].revents & POLLIN)) continue;
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
                if (n < 0) continue;
                size_t size = static_cast<size_t>(n);
                if (fds[i].fd == front_) {
                    // The client's control packets go on to the server's port.
                    client_ = from;
                    have_client_ = true;
                    Count(&RelayStats::control);
                    SendTo(back_, buf, size, server_);
                } else if (fds[i].fd == game_front_) {
                    if (have_game_) Game(0, back_, buf, size, game_);
                } else if (Same(from, server_)) {
                    if (have_client_) ForwardControlReply(buf, size);
                } else if (have_game_ && Same(from, game_) && have_client_) {
                    Game(1, game_front_, buf, size, client_);
                }
            }
        }
    }

    // Nothing came after a held packet in time: it goes late, alone.
    void ReleaseLate() {
        auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> g(lock_);
        for (auto &h : held_)
            if (h && h->due <= now) {
                SendTo(h->fd, h->data.data(), h->data.size(), h->to);
                stats_.forwarded++;
                h.reset();
            }
    }

    // An accept names the server's game socket: the relay opens its own game
    // port in front of it and tells the client that one instead.
    void ForwardControlReply(uint8_t *buf, size_t size) {
        Count(&RelayStats::control);
        if (size >= 9 && buf[0] == 0x80 && buf[4] == 0x81) {
            {
                std::lock_guard<std::mutex> g(lock_);
                if (stats_.lost_accepts < options_.lose_accepts) {
                    stats_.lost_accepts++;
                    return;
                }
            }
            int32_t port;
            memcpy(&port, buf + 5, 4);   // little-endian on the wire and here
            game_ = Loopback(port);
            have_game_ = true;
            if (game_front_ < 0) game_front_ = OpenSocket();
            int32_t mine = PortOf(game_front_);
            memcpy(buf + 5, &mine, 4);
        }
        SendTo(front_, buf, size, client_);
    }

    void Count(int RelayStats::*field) {
        std::lock_guard<std::mutex> g(lock_);
        stats_.*field += 1;
    }

    RelayOptions options_;
    std::mt19937 rng_;
    sockaddr_in server_{}, client_{}, game_{};
    bool have_client_ = false, have_game_ = false;
    int front_ = -1, back_ = -1, game_front_ = -1;
    int port_ = 0;
    std::optional<Held> held_[2];
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    RelayStats stats_;
    std::thread thread_;
};

} // namespace udp
