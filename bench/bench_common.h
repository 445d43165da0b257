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

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

struct Collector : benchmark::ConsoleReporter {
    std::map<std::string, double> seconds_per_iteration;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.iterations > 0)
                seconds_per_iteration[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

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
