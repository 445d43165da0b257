// The set-up of the sound tests: a local host booted on a kit-made game with
// the simulated output device (its play position is whatever a test writes),
// sounds written by the kit under kx1/sound/, and helpers to place the
// listener, mix a number of frames and read the mixed ring back by frame.
#pragma once

#include "../game_fixture.h"
#include "core/cmd.h"
#include "sound/cd_audio.h"
#include "sound/snd_output.h"
#include "sound/sound.h"

#include "kit/ogg.h"
#include "kit/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace sndtest {

// A room whose ceiling is sky, so its leaves hear the sky's ambient sound.
inline const char *kRoom = R"(
worldspawn "message" "Sound Room"
room -256 -256 0 256 256 192 wall top=sky1
entity info_player_start 0 0 24
)";

// A 16-bit sound whose sample i is `value(i)` exactly.
template <typename Value> kit::Sound Exact16(int rate, int count, Value value) {
    kit::Sound s;
    s.rate = rate;
    s.width = 2;
    for (int i = 0; i < count; i++) s.samples.push_back(static_cast<float>(value(i)) / 32767.0f);
    return s;
}

// Sample i is (i % 200 + 1) * 100: every position in a stretch tells itself apart.
inline int Ramp(int i) { return (i % 200 + 1) * 100; }
inline kit::Sound RampSound(int rate, int count) { return Exact16(rate, count, Ramp); }
// A square wave of +-amplitude, a period of `period` samples.
inline kit::Sound SquareSound(int rate, int count, int amplitude, int period) {
    return Exact16(rate, count, [=](int i) { return (i / (period / 2)) % 2 ? -amplitude : amplitude; });
}

struct SoundTest : ::testing::Test {
    std::string dir;
    std::vector<const char *> switches = {"-nolan", "-simsound", "-nocdaudio"};

    // Sounds written before the boot, by game path under sound/.
    std::vector<std::pair<std::string, kit::Sound>> sounds;

    void SetUp() override {
        dir = kit::MakeTempDir("kestrune-sound");
        std::string error;
        ASSERT_TRUE(gamefix::WriteGame(dir, {.program = gamefix::ProgramSource({.tail = "void worldspawn() {}\nvoid info_player_start() {}\n"}),
                                             .maps = {{"sndroom", kRoom}}},
                                       error))
            << error;
    }

    void TearDown() override {
        gamefix::StopGame();
        CDAudio_Shutdown();
        S_Shutdown();
        snd_backend_override = nullptr;
        cd_device_override = nullptr;
        gamefix::ResetHost();
        kit::RemoveTree(dir);
    }

    void WriteSound(const std::string &name, const kit::Sound &s) {
        std::string error;
        ASSERT_TRUE(kit::WriteWav(dir + "/kx1/sound/" + name, s, &error)) << error;
    }

    void Boot() {
        for (auto &[name, s] : sounds) WriteSound(name, s);
        gamefix::Boot(dir, switches);
        ASSERT_TRUE(host_initialized);
        // Mixing happens only when a test asks for it.
        Cvar_Set("_snd_mixahead", "0");
        Cvar_Set("volume", "1");
    }

    static sfx_t *Sfx(const char *name) { return S_PreloadSound(name); }

    // The listener at `origin` looking along +x: right is -y.
    static void Listen(float x = 0, float y = 0, float z = 0) {
        const float origin[3] = {x, y, z}, forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
        S_Update(origin, forward, right, up);
    }

    // Mixes the next `frames` frames of the painted timeline.
    static void Mix(int frames) { S_PaintChannels(paintedtime + frames); }

    // The ring's left and right values at a frame of the painted timeline.
    static std::pair<int, int> Out(int frame) {
        const int16_t *ring = reinterpret_cast<const int16_t *>(shm->buffer);
        int at = (frame * 2) & (shm->samples - 1);
        return {ring[at], ring[at + 1]};
    }

    static channel_t *ChannelOf(const sfx_t *sfx) {
        for (int i = 0; i < total_channels; i++)
            if (snd_channels[i].sfx == sfx) return &snd_channels[i];
        return nullptr;
    }

    static int CountPlaying(const sfx_t *sfx) {
        int n = 0;
        for (int i = 0; i < total_channels; i++) n += snd_channels[i].sfx == sfx;
        return n;
    }

    static std::string &Printed() { return gamefix::Output(); }
};

} // namespace sndtest
