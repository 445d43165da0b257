// RIFF WAVE sounds: PCM, mono or stereo, 8- or 16-bit, with an optional loop
// given by a "cue " point (the loop start) and a "LIST"/"adtl" labelled-text
// chunk whose "mark" entry holds the loop length. Also simple generated sounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

struct Sound {
    int rate = 11025;
    int width = 1;              // bytes per sample: 1 (unsigned 8-bit) or 2 (signed 16-bit)
    int channels = 1;           // 1, or 2 with the samples interleaved left, right
    std::vector<float> samples; // -1..1, converted when written
    int loop_start = -1;        // frame index, -1 not looped
    int loop_length = -1;       // -1: to the end of the samples
    bool mark = true;           // looped: write the loop length ("LIST"/"mark"); without it a
                                // reader loops from the cue point to the end of the samples
};

// Chunks in order: "fmt ", "data", then (looped only) "cue " and (unless
// `mark` is false) "LIST".
// Empty (with the reason) on a bad width, rate or loop.
std::vector<uint8_t> BuildWav(const Sound &s, std::string *error = nullptr);
bool WriteWav(const std::string &path, const Sound &s, std::string *error = nullptr);

enum class Wave { Sine, Square, Saw, Noise };
// `seconds` of a tone at `frequency` Hz (noise ignores it) fading out over its
// last fifth, at `volume` 0..1.
Sound MakeTone(Wave wave, float frequency, float seconds, float volume = 0.5f, int rate = 11025, int width = 1);
// A falling tone: a click, a hit or an explosion depending on the numbers.
Sound MakeSweep(float from_hz, float to_hz, float seconds, float noise, int rate = 11025, int width = 1);
// Two mono sounds of one rate as the left and right of a stereo one (the
// shorter is padded with silence).
Sound MakeStereo(const Sound &left, const Sound &right);

// The fields a reader sees, for listings and tests.
struct WavInfo {
    int format = 0, channels = 0, rate = 0, bits = 0;
    uint32_t data_bytes = 0;
    int loop_start = -1, loop_length = -1;
    std::vector<std::string> chunks; // identifiers in file order
};
bool ReadWav(const std::vector<uint8_t> &file, WavInfo &out, std::string *error = nullptr);

} // namespace kit
