// A client made of one raw UDP socket that speaks the datagram protocol by
// itself, for tests that attack a server: connect requests from any loopback
// address and port, game messages sent reliably or not (with any bytes in
// them), and the server's reliable data acknowledged and kept as one stream.
#pragma once

#include "net/net_dgrm.h"
#include "net/protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rawnet {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

inline void PutBE32(Bytes &b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}
inline uint32_t GetBE32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void PutString(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
inline void PutFloat(Bytes &b, float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
}
inline void PutShort(Bytes &b, int v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Game messages from a client.
inline Bytes Commands(const std::vector<std::string> &texts) {
    Bytes b;
    for (const std::string &t : texts) {
        b.push_back(clc_stringcmd);
        PutString(b, t);
    }
    return b;
}
inline Bytes Move(float stamp, int forward = 0) {
    Bytes b = {clc_move};
    PutFloat(b, stamp);
    for (int i = 0; i < 3; i++) b.push_back(0);   // view angles as bytes
    PutShort(b, forward);
    PutShort(b, 0);
    PutShort(b, 0);
    b.push_back(0);   // buttons
    b.push_back(0);   // impulse
    return b;
}

class RawClient {
public:
    // A socket on `source` (a loopback address such as "127.0.0.2", any
    // port) that talks to the server on 127.0.0.1:`server_port`.
    RawClient(const std::string &source, int server_port) : server_port_(server_port) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &a.sin_addr);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool ok() const { return fd_ >= 0; }
    int game_port() const { return game_port_; }
    const std::string &reject() const { return reject_; }
    // Every byte of reliable data the server sent, in order.
    const std::string &stream() const { return stream_; }
    int unreliable_received() const { return unreliable_received_; }

    // Sends a connect request and waits up to `ms` for the answer: true when
    // the server accepted (its game socket is then the peer), false on a
    // refusal (its reason in reject()) or no answer.
    bool Connect(int ms = 5000) {
        Bytes payload = {CCREQ_CONNECT};
        PutString(payload, NET_GAMENAME);
        payload.push_back(NET_PROTOCOL_VERSION);
        Bytes packet;
        PutBE32(packet, NETFLAG_CTL | static_cast<uint32_t>(payload.size() + 4));
        packet.insert(packet.end(), payload.begin(), payload.end());
        SendTo(server_port_, packet);
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            Bytes in;
            int from;
            if (!Receive(&in, &from, deadline)) break;
            if (from != server_port_ || in.size() < 5 || !(GetBE32(in.data()) & NETFLAG_CTL)) continue;
            if (in[4] == CCREP_ACCEPT && in.size() >= 9) {
                game_port_ = in[5] | in[6] << 8 | in[7] << 16 | in[8] << 24;
                return true;
            }
            if (in[4] == CCREP_REJECT) {
                reject_.assign(reinterpret_cast<const char *>(in.data() + 5), in.size() - 5);
                reject_ = reject_.c_str();
                return false;
            }
        }
        return false;
    }

    // Unreliable game data, as moves travel; any size the caller chooses.
    void SendUnreliable(const Bytes &data) { SendGame(NETFLAG_UNRELIABLE, unreliable_sequence_++, data); }

    // Reliable game data as one message; waits (answering what arrives) until
    // the server acknowledged it, re-sending now and then. False when no
    // acknowledgement came within `ms`.
    bool SendReliable(const Bytes &data, int ms = 5000) {
        uint32_t sequence = send_sequence_++;
        acked_ = false;
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            SendGame(NETFLAG_DATA | NETFLAG_EOM, sequence, data);
            auto resend = Clock::now() + std::chrono::milliseconds(300);
            while (!acked_ && Clock::now() < resend) PumpUntil(resend, sequence);
            if (acked_) return true;
        }
        return false;
    }

    // Reads what arrives for `ms`, acknowledging the server's reliable data.
    void Pump(int ms) { PumpUntil(Clock::now() + std::chrono::milliseconds(ms), UINT32_MAX); }

    // Pumps until `text` is in the reliable stream; false after `ms`.
    bool WaitFor(const std::string &text, int ms = 10000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (stream_.find(text) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            PumpUntil(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)), UINT32_MAX);
        }
        return true;
    }

    // The sign-on a real client makes: the three steps, each acknowledged,
    // with the name sent on the way.
    bool SignOn(const std::string &name) {
        for (const std::string &step : {std::string("prespawn"), "name \"" + name + "\"", std::string("spawn "),
                                        std::string("begin")})
            if (!SendReliable(Commands({step}))) return false;
        return true;
    }

private:
    void SendTo(int port, const Bytes &packet) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }

    void SendGame(uint32_t flags, uint32_t sequence, const Bytes &data) {
        Bytes packet;
        PutBE32(packet, flags | static_cast<uint32_t>(data.size() + NET_HEADERSIZE));
        PutBE32(packet, sequence);
        packet.insert(packet.end(), data.begin(), data.end());
        SendTo(game_port_, packet);
    }

    bool Receive(Bytes *out, int *from_port, Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, left > 0 ? static_cast<int>(left) : 0) <= 0) return false;
        uint8_t buf[NET_MAXPACKET];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) return false;
        out->assign(buf, buf + n);
        *from_port = ntohs(from.sin_port);
        return true;
    }

    // Handles packets from the game socket until `deadline`, or until the
    // acknowledgement of `waiting` arrived.
    void PumpUntil(Clock::time_point deadline, uint32_t waiting) {
        Bytes in;
        int from;
        while (Receive(&in, &from, deadline)) {
            if (from != game_port_ || in.size() < NET_HEADERSIZE) continue;
            uint32_t flags = GetBE32(in.data()), sequence = GetBE32(in.data() + 4);
            if (flags & NETFLAG_CTL) continue;
            std::string data(in.begin() + NET_HEADERSIZE, in.end());
            if (flags & NETFLAG_ACK) {
                if (sequence == waiting) {
                    acked_ = true;
                    return;
                }
            } else if (flags & NETFLAG_DATA) {
                Bytes ack;
                PutBE32(ack, NETFLAG_ACK | NET_HEADERSIZE);
                PutBE32(ack, sequence);
                SendTo(game_port_, ack);
                if (sequence == receive_sequence_) {
                    receive_sequence_++;
                    stream_ += data;
                }
            } else if (flags & NETFLAG_UNRELIABLE) {
                unreliable_received_++;
            }
        }
    }

    int fd_ = -1;
    int server_port_;
    int game_port_ = 0;
    uint32_t send_sequence_ = 0, unreliable_sequence_ = 0, receive_sequence_ = 0;
    bool acked_ = false;
    int unreliable_received_ = 0;
    std::string reject_;
    std::string stream_;
};

} // namespace rawnet
