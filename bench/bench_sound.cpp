// Mixing speed: 10 seconds of stereo output painted with 8 and with 64 looping
// channels (8- and 16-bit sounds, 11025 and 22050 Hz sources, placed around
// the listener) at 22050 and 44100 Hz, on the simulated device. Prints the
// mixing time as a share of the 10 seconds of real time it covers (one
// core), and against painting the same output with no channel at all.
#include "core/console.h"
#include "core/host.h"
#include "kit/wav.h"
#include "sound/sound.h"

#include "../tests/game_fixture.h"
#include "bench_common.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSeconds = 10;
std::string base_dir;

kit::Sound Looped(kit::Sound s) {
    s.loop_start = 0;
    return s;
}

bool SetUp() {
    base_dir = kit::MakeTempDir("kestrune-bench-sound");
    std::string error;
    if (!gamefix::WriteGame(base_dir, {.program = gamefix::ProgramSource({})}, error)) {
        fprintf(stderr, "game: %s\n", error.c_str());
        return false;
    }
    const kit::Sound sounds[] = {
        Looped(kit::MakeTone(kit::Wave::Sine, 440, 1.3f, 0.5f, 11025, 1)),
        Looped(kit::MakeTone(kit::Wave::Saw, 220, 0.9f, 0.5f, 22050, 2)),
        Looped(kit::MakeSweep(900, 200, 1.1f, 0.4f, 11025, 2)),
        Looped(kit::MakeTone(kit::Wave::Noise, 0, 0.7f, 0.3f, 22050, 1)),
    };
    for (int i = 0; i < 4; i++)
        if (!kit::WriteWav(base_dir + "/kx1/sound/bench/" + std::to_string(i) + ".wav", sounds[i], &error)) {
            fprintf(stderr, "sound: %s\n", error.c_str());
            return false;
        }
    static std::string path = base_dir;
    BootLocalHost(path, gamefix::Block(), gamefix::kBlockSize, nullptr, {"-nolan", "-simsound", "-nocdaudio"});
    Cvar_Set("_snd_mixahead", "0");
    return sound_started;
}

// `channels` sounds on a circle of 300 units around the listener, at `speed`.
void Start(int channels, int speed) {
    S_StopEverySound(true);
    shm->speed = speed;
    Cache_FlushAll();   // each sound converted afresh to the rate
    cl.viewentity = 1;
    for (int i = 0; i < channels; i++) {
        char name[32];
        snprintf(name, sizeof name, "bench/%d.wav", i % 4);
        const double a = 2 * M_PI * i / channels;
        const float origin[3] = {static_cast<float>(300 * cos(a)), static_cast<float>(300 * sin(a)), 0};
        S_StartSound(100 + i, 1, S_PreloadSound(name), origin, 1.0f, 1.0f);
    }
    const float zero[3] = {0, 0, 0}, forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
    S_Update(zero, forward, right, up);
}

void BM_Mix(benchmark::State &state) {
    const int channels = static_cast<int>(state.range(0)), speed = static_cast<int>(state.range(1));
    Start(channels, speed);
    for (auto _ : state) {
        S_PaintChannels(paintedtime + kSeconds * speed);
        benchmark::ClobberMemory();
    }
    int audible = 0;
    for (int i = 0; i < total_channels; i++) audible += snd_channels[i].sfx != nullptr;
    state.counters["channels"] = audible;
}

BENCHMARK(BM_Mix)
    ->ArgNames({"channels", "rate"})
    ->Args({0, 22050})
    ->Args({8, 22050})
    ->Args({64, 22050})
    ->Args({0, 44100})
    ->Args({8, 44100})
    ->Args({64, 44100})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (!SetUp()) return 1;
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nmixing time / real time for %d s of stereo output (one core):\n", kSeconds);
    for (int rate : {22050, 44100}) {
        const std::string tail = "/rate:" + std::to_string(rate) + "/iterations:8";
        double none = reporter.seconds_per_iteration["BM_Mix/channels:0" + tail];
        for (int channels : {8, 64}) {
            double t = reporter.seconds_per_iteration["BM_Mix/channels:" + std::to_string(channels) + tail];
            if (t <= 0) continue;
            printf("  %2d channels at %d Hz: %.4f%% of real time", channels, rate, 100 * t / kSeconds);
            if (none > 0) printf(" (%.1f x painting with no channel)", t / none);
            printf("\n");
        }
    }
    benchmark::Shutdown();
    S_Shutdown();
    kit::RemoveTree(base_dir);
    return 0;
}
