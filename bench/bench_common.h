// What the benchmark programs share: a console reporter that also keeps the
// real seconds per iteration of every run by name, so a program can print the
// ratio of one run against another measured in the same process; and the
// start of a local game in a 640 x 480 window for the drawing benchmarks.
#pragma once

#include "client/client.h"
#include "core/cmd.h"
#include "render/gl_local.h"
#include "render/vid.h"
#include "server/server.h"
#include "ui/keys.h"

#include "../tests/game_fixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

struct Collector : benchmark::ConsoleReporter {
    std::map<std::string, double> seconds_per_iteration;
    std::map<std::string, std::vector<double>> samples;   // every repetition's seconds per iteration
    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> shown;   // of repeated benchmarks only the aggregates
        for (const Run &r : runs) {
            if (r.iterations > 0 && r.run_type == Run::RT_Iteration) {
                double s = r.real_accumulated_time / double(r.iterations);
                seconds_per_iteration[r.benchmark_name()] = s;
                samples[r.benchmark_name()].push_back(s);
            }
            if (r.run_type == Run::RT_Aggregate || r.repetitions <= 1) shown.push_back(r);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }
    // The median over the repetitions of a benchmark (0 when it did not run).
    double Median(const std::string &name) const {
        auto it = samples.find(name);
        if (it == samples.end() || it->second.empty()) return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

// The command line with `repetitions` repetitions of every benchmark, run in
// random interleaved order, unless the command line chooses repetitions
// itself: a ratio of two medians taken that way holds on a loaded machine,
// where load that comes and goes falls on both sides alike.
inline std::vector<char *> InterleavedRuns(int argc, char **argv, int repetitions, const char *min_time = "0.1") {
    static std::vector<std::string> extra;
    std::vector<char *> args(argv, argv + argc);
    bool chosen = false;
    for (int i = 1; i < argc; i++) chosen |= !strncmp(argv[i], "--benchmark_repetitions", 23);
    if (!chosen) {
        extra = {"--benchmark_repetitions=" + std::to_string(repetitions),
                 "--benchmark_enable_random_interleaving=true", std::string("--benchmark_min_time=") + min_time};
        for (std::string &e : extra) args.push_back(e.data());
    }
    args.push_back(nullptr);
    return args;
}

// True when there is a display to open a window on; otherwise says so.
inline bool HaveDisplay(const char *program) {
    const char *display = getenv("DISPLAY");
    if (display && *display) return true;
    printf("%s: no display (run it under xvfb-run); skipped\n", program);
    return false;
}

// Boots the game in `dir` in a 640 x 480 window and plays `map` until the
// client is in the level; false, having said why, when that cannot be done
// (`program` names the benchmark in the message).
inline bool StartWindowedLevel(const char *program, const std::string &dir, int block, const char *map) {
    BootLocalHost(dir, gamefix::Block(block), block, gamefix::Discard, {"-width", "640", "-height", "480", "-window"});
    if (!gl_available) {
        printf("%s: no OpenGL context here; skipped\n", program);
        return false;
    }
    Cmd_RunLine("viewsize 120", 1);
    Cmd_RunLine("gl_sun 0", 1);
    std::string line = std::string("map ") + map;
    Cmd_RunLine(line.c_str(), 1);
    gamefix::FramesUntil(gamefix::Playing, 60, 0.05f);
    if (cls.signon != SIGNON_PLAYING || !cl.worldmodel) {
        fprintf(stderr, "the level did not start\n");
        return false;
    }
    key_dest = key_game;
    gamefix::Frames(3, 0.05f);
    return true;
}

// Ends what StartWindowedLevel began and removes the game directory.
inline void EndWindowedLevel(const std::string &dir) {
    benchmark::Shutdown();
    CL_Disconnect();
    if (sv.active) Host_ShutdownServer(true);
    VID_Shutdown();
    kit::RemoveTree(dir);
}
