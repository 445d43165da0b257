// Shared set-up of the demo game's end-to-end tests: the demo game built by
// the content kit from data/demo into a temporary base directory, the command
// lines of windowless and windowed clients on it, and small helpers that
// read positions and entities back from a client.
#pragma once

#include "process.h"

#include "kit/demogame.h"
#include "kit/kit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace demo {

using e2e::After;
using e2e::Ask;
using e2e::FreeUdpPort;
using e2e::StartClient;
using e2e::StartWindowed;

// A base directory holding kx1/ with the demo game; removed with the record.
struct Game {
    std::string dir;
    std::string error;
    bool ok = false;
    Game() {
        dir = kit::MakeTempDir("kestrune-demo");
        ok = kit::BuildDemoGame(std::string(KESTRUNE_SOURCE_DIR) + "/data/demo", dir + "/kx1", nullptr, &error);
    }
    ~Game() { kit::RemoveTree(dir); }
    Game(const Game &) = delete;
    Game &operator=(const Game &) = delete;
    std::string GameDir() const { return dir + "/kx1"; }

    // A client with the null video: commands on its standard input, its
    // console on its standard output. No LAN unless asked for.
    std::vector<std::string> LocalArgs(const std::vector<std::string> &extra, bool lan = false) const {
        std::vector<std::string> args = {"-nosound", "-nocdaudio", "-basedir", dir};
        if (!lan) args.push_back("-nolan");
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // A client in a real window (Xvfb's screens have no full-screen modes).
    std::vector<std::string> WindowArgs(const std::vector<std::string> &extra) const {
        std::vector<std::string> args = {"-window", "-width", "320", "-height", "240", "-nosound",
                                         "-nocdaudio", "-nolan", "-basedir", dir};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

// The view position the client reports ("Viewpos: (x y z) pitch yaw roll").
inline bool ViewPos(e2e::Process &p, float xyz[3]) {
    std::string text = Ask(p, "viewpos");
    size_t at = text.rfind("Viewpos: (");
    return at != std::string::npos && sscanf(text.c_str() + at, "Viewpos: (%f %f %f)", &xyz[0], &xyz[1], &xyz[2]) == 3;
}

// Waits until the client's view stands in a level (the greeting comes with
// the sign-on, a little before the view is placed) and answers where.
inline bool WaitInPlay(e2e::Process &p, float xyz[3]) {
    for (int i = 0; i < 1000; i++)
        if (ViewPos(p, xyz) && xyz[2] > 10) return true;
    return false;
}

// Origins of the client's entities drawn with `model`, from the `entities`
// listing ("  2:progs/player.mdl: 0  (-192.0,  0.0, 24.0) [...]").
struct Seen {
    int number;
    float origin[3];
};
inline std::vector<Seen> EntitiesWith(e2e::Process &p, const std::string &model) {
    std::vector<Seen> out;
    std::string text = Ask(p, "entities");
    std::string tag = ":" + model + ":";
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + tag.size())) {
        size_t line = text.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        Seen s{};
        size_t open = text.find('(', at);
        if (sscanf(text.c_str() + line, "%d:", &s.number) == 1 && open != std::string::npos &&
            sscanf(text.c_str() + open, "(%f,%f,%f)", &s.origin[0], &s.origin[1], &s.origin[2]) == 3)
            out.push_back(s);
    }
    return out;
}

// What a client prints once its player is in a level (the program's greeting).
inline constexpr const char *kInLevel = " journeys).\n";

} // namespace demo
