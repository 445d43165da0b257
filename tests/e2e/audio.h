// What a client's audio device played, for end-to-end tests that run it with
// SDL's disk driver (SDL_AUDIODRIVER=disk, SDL_DISKAUDIOFILE=PATH): the file
// holds the device's 16-bit stereo frames at 22050 Hz as they were played.
#pragma once

#include "kit/kit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace audio {

inline constexpr int kRate = 22050;

// The frames written so far (0 while there is no file).
inline size_t FramesWritten(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? size_t(st.st_size) / 4 : 0;
}

// The output as mono frames (the two sides averaged).
inline std::vector<double> ReadMono(const std::string &path) {
    std::vector<uint8_t> bytes;
    kit::ReadFile(path, bytes);
    std::vector<double> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); i++) {
        const uint8_t *p = bytes.data() + 4 * i;
        out[i] = (int16_t(p[0] | p[1] << 8) + int16_t(p[2] | p[3] << 8)) / 2.0;
    }
    return out;
}

// The level of one frequency in frames [from, to) (Goertzel's filter).
inline double Level(const std::vector<double> &x, size_t from, size_t to, double hz) {
    double c = 2 * std::cos(2 * M_PI * hz / kRate), s1 = 0, s2 = 0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; i++) {
        double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return to > from ? std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / double(to - from) : 0;
}

// The largest magnitude in frames [from, to).
inline double Peak(const std::vector<double> &x, size_t from, size_t to) {
    double p = 0;
    for (size_t i = from; i < to && i < x.size(); i++) p = std::max(p, std::fabs(x[i]));
    return p;
}

} // namespace audio
