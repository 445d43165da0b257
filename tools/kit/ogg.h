// Ogg Vorbis music tracks: a sound (mono or stereo, any rate Vorbis takes)
// encoded with libvorbisenc, and a reader of what such a file holds, for
// listings and tests.
#pragma once

#include "kit/wav.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// Encodes `s` (its width and loop are ignored) at a quality from -0.1 to 1.
// The stream's serial number is fixed, so the same sound gives the same bytes.
bool BuildOgg(const Sound &s, std::vector<uint8_t> &out, std::string *error = nullptr, float quality = 0.4f);
bool WriteOgg(const std::string &path, const Sound &s, std::string *error = nullptr);

struct OggInfo {
    int channels = 0, rate = 0;
    long long frames = 0;
};
// Reads the header and, with `samples`, decodes every frame (interleaved,
// -1..1). False with the reason on a file libvorbisfile refuses.
bool ReadOgg(const std::vector<uint8_t> &file, OggInfo &out, std::vector<float> *samples = nullptr,
             std::string *error = nullptr);

} // namespace kit
