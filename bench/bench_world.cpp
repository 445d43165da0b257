// World drawing speed: a 500-frame fly-through of the kit's generated map (a
// grid of lit rooms, well over 200 boxes, warped water pools) at 640 x 480 in
// a real window (Mesa's software rasteriser under Xvfb), against drawing one
// full-screen textured quad per frame, the fill-rate floor, measured in the
// same run; the same fly-through with 200 player models in its rooms, moving
// and animating so their blending is always under way, against the fly-through
// without them (and, as the worst case, with all 200 in view ahead); and the
// fly-through through the map opened to the sky with a sky box and fog, each
// scene with the geometric caustics on and off, against the plain scene; and
// the plain fly-through with every world texture drawn by a two-stage script.
// The fly-through also runs with 4,096 particles (explosions, smoke, flames)
// kept ahead of the eye against the same loop without them. The floor is one
// depth-tested full-screen quad drawn with the texture and lightmap units both
// on. Every benchmark runs in several rounds, one after the other, and the
// ratios are of the medians. Prints frames per second, texture binds and draw calls
// (glBegin, glDrawArrays, glDrawElements) per frame and the ratios of the
// frame times. Without a display it says so and skips.
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/vecmath.h"
#include "kit/kit.h"
#include "kit/map.h"
#include "kit/scripts.h"
#include "models/model.h"
#include "models/texman.h"
#include "render/gl_local.h"
#include "render/r_fx.h"
#include "render/r_part.h"
#include "render/r_script.h"
#include "render/render.h"
#include "render/screen.h"
#include "render/vid.h"
#include "server/server.h"
#include "ui/keys.h"
#include "ui/view.h"
#include "vm/pr_builtins.h"
#include "vm/progs.h"

#include "../tests/game_fixture.h"

#include <benchmark/benchmark.h>

#include "bench_common.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 500;
constexpr int kBlock = 96 << 20;
constexpr int repeats = 5;   // rounds of every benchmark

// The player starts in the first room; style 1 flickers, so lightmaps are
// rebuilt as the view flies.
std::string Program() {
    return gamefix::ProgramSource({
        .put_client = " self.origin = '48 192 24'; self.movetype = 8; self.view_offset = '0 0 22'; self.health = 100; ",
        .tail = R"(void worldspawn() { LightStyle(1, "mmamammmmammamamaaamammma"); }
void info_player_start() {}
void light() {}
void func_door() { self.solid = 4; self.movetype = 7; SetModel(self, self.model); }
)",
    });
}

struct Eye {
    float origin[3], angles[3];
};
std::vector<Eye> path;
int box_count;
int quad_texture;
const char *current_map = "bench";
// Texture binds and draw calls per frame of each run, by benchmark name.
std::map<std::string, double> binds_per_frame, batches_per_frame;
int lightmap_texture;   // a lightmap block of the level, for the floor's second unit

// Adds a frame's binds and draw calls to the figures of the run `name`.
struct frame_counts {
    long long binds = 0, batches = 0, frames = 0;
    void Add() {
        binds += r_stats.texture_binds;
        batches += r_stats.batches;
        frames++;
    }
    void Store(const std::string &name) const {
        if (!frames) return;
        binds_per_frame[name] = double(binds) / double(frames);
        batches_per_frame[name] = double(batches) / double(frames);
    }
};

// Global so that main can delete the directory on every way out; it stays empty until Boot has
// created it.
std::string dir;

// The crowd of the model scene (below) and the level's own listed entities.
constexpr int kModels = 200;
entity crowd[kModels];
model *crowd_model;
int level_visible;

bool Boot() {
    dir = kit::MakeTempDir("kestrune-bench-world");
    std::string error;
    if (!gamefix::WriteGame(dir, {.program = Program()}, error)) {
        fprintf(stderr, "game: %s\n", error.c_str());
        return false;
    }
    kit::MapGenParams params;
    kit::MapResult map;
    if (!gamefix::WriteMap(dir, "bench", kit::GenerateMapDescription(params), kit::MapOptions(), error, &map)) {
        fprintf(stderr, "map: %s\n", error.c_str());
        return false;
    }
    box_count = map.stats.world_boxes;
    kit::MapGenParams open;
    open.sky = true;
    open.sky_box = "pelvosky";
    if (!gamefix::WriteMap(dir, "bench_sky", kit::GenerateMapDescription(open), kit::MapOptions(), error)) {
        fprintf(stderr, "map: %s\n", error.c_str());
        return false;
    }

    if (!StartWindowedLevel("bench_world", dir, kBlock, "bench")) return false;
    level_visible = cl_numvisedicts;
    crowd_model = Mod_ForName("progs/player.mdl", false);
    if (!crowd_model) {
        fprintf(stderr, "no player model\n");
        return false;
    }
    for (int i = 0; i < cl.worldmodel->numtextures; i++)
        if (texture *t = cl.worldmodel->texture_list[i]; t && t->texture_handle && !quad_texture) quad_texture = t->texture_handle;
    for (int i = 0; i < cl.worldmodel->surface_count && !lightmap_texture; i++) {
        const msurface &s = cl.worldmodel->surface_list[i];
        if (s.lightmap_block >= 0) lightmap_texture = lightmap_texture_base + s.lightmap_block;
    }
    return true;
}

// A snake through the grid: east along each row of rooms (beside the pillar
// rows), north through a corridor at the row's end, west along the next.
void BuildPath() {
    // Default parameters again, as in Boot; if one place changes, so must the other, or the path
    // no longer fits the map. Rooms repeat every room_size + 160 units, so a size of 384 would
    // give a pitch of 544 and a centre of 192.
    kit::MapGenParams p;
    const int s = p.room_size, pitch = s + 2 * 16 + 128, c = s / 2;
    std::vector<std::pair<float, float>> points;
    for (int j = 0; j < p.rooms_y; j++) {
        float y = static_cast<float>(j * pitch + c + 40);
        float west = 40, east = static_cast<float>((p.rooms_x - 1) * pitch + s - 40);
        bool eastward = j % 2 == 0;
        // Each row adds its two ends, and each row but the last adds two more points: back from
        // the end to 40 units past the last room's centre, then across to the next row at the same
        // x.
        points.push_back({eastward ? west : east, y});
        points.push_back({eastward ? east : west, y});
        if (j + 1 < p.rooms_y) {
            float x = eastward ? static_cast<float>((p.rooms_x - 1) * pitch + c + 40) : static_cast<float>(c + 40);
            points.push_back({x, y});
            points.push_back({x, static_cast<float>((j + 1) * pitch + c + 40)});
        }
    }
    // Holds the distance travelled up to each point, so that equal steps in frames become equal
    // steps along the path whatever the length of a leg.
    std::vector<float> length(points.size(), 0);
    for (size_t i = 1; i < points.size(); i++)
        length[i] = length[i - 1] + std::hypot(points[i].first - points[i - 1].first, points[i].second - points[i - 1].second);
    for (int f = 0; f < kFrames; f++) {
        float at = length.back() * f / kFrames;
        // Finds the leg that contains the distance; the bound keeps k on a valid point. With
        // lengths 0, 100 and 300, a distance of 150 gives k = 2 and u = 50 / 200 = 0.25. A leg of
        // zero length takes u = 0 instead of dividing by zero.
        size_t k = 1;
        while (k + 1 < points.size() && length[k] < at) k++;
        float seg = length[k] - length[k - 1];
        float u = seg > 0 ? (at - length[k - 1]) / seg : 0;
        Eye e{};
        e.origin[0] = points[k - 1].first + u * (points[k].first - points[k - 1].first);
        e.origin[1] = points[k - 1].second + u * (points[k].second - points[k - 1].second);
        e.origin[2] = 64;
        float dx = points[k].first - points[k - 1].first, dy = points[k].second - points[k - 1].second;
        // Looks along the leg with a swing of up to 25 degrees to either side: heading north is
        // 90, so the yaw stays between 65 and 115. The pitch below sways by up to 8 degrees.
        e.angles[1] = static_cast<float>(std::atan2(dy, dx) * 180 / M_PI + 25 * std::sin(f * 0.05));
        e.angles[0] = static_cast<float>(8 * std::sin(f * 0.03));
        path.push_back(e);
    }
}

// Changes level between the scenes (outside the timed loop). A level that did
// not come up is tried again by the next scene that needs it, so no scene is
// measured on a half-started level.
bool UseMap(const char *name) {
    if (!strcmp(current_map, name)) return true;
    current_map = "";
    std::string line = std::string("map ") + name;
    Cmd_RunLine(line.c_str(), 1);
    gamefix::FramesUntil(gamefix::Playing, 600, 0.05f);
    gamefix::Frames(3, 0.05f);
    if (cls.signon != SIGNON_PLAYING || !cl.worldmodel) return false;
    current_map = name;
    return true;
}

// The fly-through: scene 0 the plain map, scene 1 the map under the sky box
// with fog; geometric caustics on or off.
void BM_WorldFlyThrough(benchmark::State &state) {
    bool extras = state.range(0) != 0;
    if (!UseMap(extras ? "bench_sky" : "bench")) {
        state.SkipWithError("the level did not start");
        return;
    }
    Cvar_Set("gl_geocaustics", state.range(1) ? "1" : "0");
    Cvar_Set("gl_fogenable", extras ? "1" : "0");
    Cvar_Set("gl_fogstart", "100");
    Cvar_Set("gl_fogend", "1500");
    int f = 0;
    frame_counts counts;
    for (auto _ : state) {
        gamefix::SetView(path[f % kFrames].origin, path[f % kFrames].angles, 20 + f * 0.02);
        real_time = 20 + f * 0.02;   // the sky scrolls and the water ripples as the view flies
        R_RenderView();
        glFinish();
        GL_FinishFrame();
        counts.Add();
        f++;
    }
    char name[96];
    snprintf(name, sizeof name, "BM_WorldFlyThrough/sky_box_fog:%d/geocaustics:%d", int(extras), int(state.range(1)));
    counts.Store(name);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Every world texture drawn by a script of two stages: its own image
// scrolling, then the same image wobbling over it (the scripts are read again
// as at a start-up, and forgotten afterwards).
void BM_ScriptedFlyThrough(benchmark::State &state) {
    if (!UseMap("bench")) {
        state.SkipWithError("the level did not start");
        return;
    }
    Cvar_Set("gl_geocaustics", "1");
    Cvar_Set("gl_fogenable", "0");
    model *world = cl.worldmodel;
    kit::RenderScript script{kit::ScriptKind::Textures, {}};
    for (int i = 0; i < world->numtextures; i++)
        if (const texture *t = world->texture_list[i]; t && t->name[0]) {
            script.blocks.push_back({t->name, {{"scroll", "0.1", "0"}, {"stage", std::string(t->name) + "_b"}}});
            script.blocks.push_back({std::string(t->name) + "_b", {{"turb", "4", "8"}}});
        }
    std::string error;
    if (!kit::WriteScript(dir + "/kx1/" + kit::ScriptPath(kit::ScriptKind::Textures), script, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    R_LoadTextureScripts();
    for (int i = 0; i < world->numtextures; i++)
        if (texture *t = world->texture_list[i]) t->script_index = R_FindTextureScript(t->name);
    int f = 0;
    frame_counts counts;
    for (auto _ : state) {
        gamefix::SetView(path[f % kFrames].origin, path[f % kFrames].angles, 20 + f * 0.02);
        real_time = 20 + f * 0.02;
        R_RenderView();
        glFinish();
        GL_FinishFrame();
        counts.Add();
        f++;
    }
    counts.Store("BM_ScriptedFlyThrough");
    for (int i = 0; i < world->numtextures; i++)
        if (texture *t = world->texture_list[i]) t->script_index = 0;
    R_ResetScripts();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// 200 player models spread over the rooms of the map (13 to a room on a 4 x 4
// grid of places), so the view passes some close, sees some far and has the
// rest behind walls or out of view. Like entities the server moves at 20
// updates a second, each takes a new place every third frame (the renderer
// blends between), turns, and steps through its 15 frames.
void PlaceCrowd(int f) {
    kit::MapGenParams p;
    const int s = p.room_size, pitch = s + 2 * 16 + 128, rooms = p.rooms_x * p.rooms_y;
    int update = f / 3;
    // The level's own entities (the doors) stay listed, as in the fly-through without models.
    cl_numvisedicts = level_visible;
    for (int i = 0; i < kModels && cl_numvisedicts < MAX_VISEDICTS; i++) {
        entity &m = crowd[i];
        int room = i % rooms, place = i / rooms;
        float x = static_cast<float>((room % p.rooms_x) * pitch + 48 + (s - 96) / 3 * (place % 4));
        float y = static_cast<float>((room / p.rooms_x) * pitch + 48 + (s - 96) / 3 * (place / 4));
        m.origin[0] = x + 8 * std::sin(update * 0.7f + i);
        m.origin[1] = y + 8 * std::cos(update * 0.5f + i);
        m.origin[2] = 24;
        m.angles[1] = static_cast<float>((update * 9 + i * 17) % 360);
        m.frame = (f / 5 + i) % 15;
        cl_visedicts[cl_numvisedicts++] = &m;
    }
}

// The worst case: all 200 in a 20 x 10 grid 60 to 420 units ahead of the eye,
// every one in view and drawn back to front over the ones before it.
void PlaceCrowdAhead(int f) {
    const Eye &e = path[f % kFrames];
    float forward[3], right[3], up[3];
    const float level[3] = {0, e.angles[1], 0};
    AngleVectors(level, forward, right, up);
    int update = f / 3;
    cl_numvisedicts = level_visible;
    for (int i = 0; i < kModels && cl_numvisedicts < MAX_VISEDICTS; i++) {
        entity &m = crowd[i];
        float ahead = 60 + 36.0f * (i / 20), side = -190 + 20.0f * (i % 20) + 4 * std::sin(update * 0.7f + i);
        for (int k = 0; k < 2; k++) m.origin[k] = e.origin[k] + ahead * forward[k] + side * right[k];
        m.origin[2] = 48;
        m.angles[1] = static_cast<float>((update * 9 + i * 17) % 360);
        m.frame = (f / 5 + i) % 15;
        cl_visedicts[cl_numvisedicts++] = &m;
    }
}

void RunCrowd(benchmark::State &state, void (*place)(int), const char *name) {
    // Against the plain scene with the default settings.
    if (!UseMap("bench")) {
        state.SkipWithError("the level did not start");
        return;
    }
    Cvar_Set("gl_geocaustics", "1");
    Cvar_Set("gl_fogenable", "0");
    level_visible = cl_numvisedicts;
    for (entity &m : crowd) {
        m = entity{};
        m.model = crowd_model;
        m.alpha = m.scale = 1;
        m.colormap = host_colormap;
    }
    int f = 0;
    long long polys = 0;
    frame_counts counts;
    for (auto _ : state) {
        place(f);
        gamefix::SetView(path[f % kFrames].origin, path[f % kFrames].angles, 20 + f * 0.02);
        real_time = 20 + f * 0.02;
        R_RenderView();
        glFinish();
        GL_FinishFrame();
        polys += r_stats.alias_polys;
        counts.Add();
        f++;
    }
    counts.Store(name);
    cl_numvisedicts = level_visible;
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["alias_polys"] = state.iterations() ? double(polys) / double(state.iterations()) : 0;
}

void BM_ModelsFlyThrough(benchmark::State &state) { RunCrowd(state, PlaceCrowd, "BM_ModelsFlyThrough"); }
void BM_ModelsAllAhead(benchmark::State &state) { RunCrowd(state, PlaceCrowdAhead, "BM_ModelsAllAhead"); }

float Spread(float half) { return (COM_Rand() / 32767.0f * 2 - 1) * half; }

// Fills the particle pool with the game's own effects at points 80 to 400
// units ahead of the eye, so most of them are in view.
void FillParticlesAhead(const Eye &e) {
    float forward[3], right[3], up[3];
    AngleVectors(e.angles, forward, right, up);
    for (int turn = 0; r_free_particles; turn++) {
        float ahead = 80 + 320 * COM_Rand() / 32767.0f, side = Spread(ahead * 0.6f);
        float at[3];
        for (int k = 0; k < 3; k++) at[k] = e.origin[k] + ahead * forward[k] + side * right[k];
        at[2] += Spread(30);
        switch (turn % 3) {
        case 0: R_FxExplosion(at); break;
        case 1:
            for (int i = 0; i < 32; i++) R_FxSmokePuff(at);
            break;
        default:
            for (int i = 0; i < 32; i++) R_FxSurfaceFlame(at, 2);
            break;
        }
    }
}

// The plain fly-through with the particle pool (4,096) full ahead of the eye,
// or (range 0) the same loop with the pool left empty. The pool is filled
// outside the timing, and the particles move as the client moves them.
void BM_ParticlesFlyThrough(benchmark::State &state) {
    bool particles = state.range(0) != 0;
    if (!UseMap("bench")) {
        state.SkipWithError("the level did not start");
        return;
    }
    Cvar_Set("gl_geocaustics", "1");
    Cvar_Set("gl_fogenable", "0");
    COM_SeedRand(7);
    int f = 0;
    long long count = 0;
    frame_counts counts;
    for (auto _ : state) {
        const Eye &e = path[f % kFrames];
        double time = 20 + f * 0.02;
        state.PauseTiming();
        R_ResetParticles();
        cl.time = time - 0.02;
        if (particles) FillParticlesAhead(e);
        cl.time = time;
        R_UpdateParticles();
        state.ResumeTiming();
        gamefix::SetView(e.origin, e.angles, time);
        real_time = time;
        R_RenderView();
        glFinish();
        GL_FinishFrame();
        for (particle *p = r_active_particles; p; p = p->next) count++;
        counts.Add();
        f++;
    }
    counts.Store(particles ? "BM_ParticlesFlyThrough/particles:1" : "BM_ParticlesFlyThrough/particles:0");
    R_ResetParticles();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["particles"] = state.iterations() ? double(count) / double(state.iterations()) : 0;
}

// The floor: one full-screen quad, depth-tested against a cleared depth
// buffer, with a world texture on the first unit and a lightmap modulating it
// on the second (the texture alone without multitexture).
void BM_FullScreenQuad(benchmark::State &state) {
    frame_counts counts;
    for (auto _ : state) {
        r_stats = render_stats{};
        glViewport(0, 0, scr_frame_width, scr_frame_height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 1, 1, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClear(GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        GL_DisableMultitexture();
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        GL_Bind(quad_texture);
        bool two = gl_mtexable && lightmap_texture;
        if (two) {
            GL_EnableMultitexture();
            glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            GL_Bind(lightmap_texture);
        }
        static const float corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        R_Begin(GL_QUADS);
        for (const float *c : corner) {
            if (two) {
                qglMTexCoord2f(gl_texture0, c[0] * 10, c[1] * 7.5f);
                qglMTexCoord2f(gl_texture1, c[0] * 0.5f, c[1] * 0.5f);
            } else {
                glTexCoord2f(c[0] * 10, c[1] * 7.5f);
            }
            glVertex3f(c[0], c[1], 0);
        }
        R_End();
        GL_DisableMultitexture();
        glFinish();
        GL_FinishFrame();
        counts.Add();
    }
    counts.Store("BM_FullScreenQuad");
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_WorldFlyThrough)
    ->ArgNames({"sky_box_fog", "geocaustics"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(kFrames)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScreenQuad)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptedFlyThrough)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelsFlyThrough)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelsAllAhead)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticlesFlyThrough)->ArgName("particles")->Arg(1)->Arg(0)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

} // namespace

// The median of the runs of a benchmark, whatever the reporter appends to its name.
double MedianOf(const Collector &reporter, const std::string &name) {
    for (const auto &[key, samples] : reporter.samples)
        if (key == name || !key.compare(0, name.size() + 1, name + "/")) return reporter.Median(key);
    return 0;
}

void PrintCounts(const char *what, const std::string &run) {
    if (!batches_per_frame.count(run)) return;
    printf("%s: %.1f texture binds and %.1f draw calls per frame\n", what, binds_per_frame[run], batches_per_frame[run]);
}

int main(int argc, char **argv) {
    if (!HaveDisplay("bench_world")) return 0;
    if (!Boot()) {
        if (!dir.empty()) kit::RemoveTree(dir);
        return gl_available ? 1 : 0;
    }
    BuildPath();
    // "--unbatched" measures the frame drawn polygon by polygon (gl_batch 0), as it was drawn before batching.
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--unbatched")) {
            Cvar_Set("gl_batch", "0");
            for (int k = i; k + 1 < argc; k++) argv[k] = argv[k + 1];
            argc--;
            break;
        }
    benchmark::Initialize(&argc, argv);
    // Rounds of every benchmark once, one after the other: load on the machine
    // that comes and goes falls on all of them alike, and each figure is the
    // median of its rounds.
    Collector reporter;
    for (int round = 0; round < repeats; round++) benchmark::RunSpecifiedBenchmarks(&reporter);
    auto median = [&](const char *name) { return MedianOf(reporter, name); };
    const char *scene_runs[2][2] = {{"BM_WorldFlyThrough/sky_box_fog:0/geocaustics:0", "BM_WorldFlyThrough/sky_box_fog:0/geocaustics:1"},
                                    {"BM_WorldFlyThrough/sky_box_fog:1/geocaustics:0", "BM_WorldFlyThrough/sky_box_fog:1/geocaustics:1"}};
    double scene[2][2];
    for (int extras = 0; extras < 2; extras++)
        for (int geo = 0; geo < 2; geo++) scene[extras][geo] = median(scene_runs[extras][geo]);
    double world = scene[0][1];
    double quad = median("BM_FullScreenQuad");
    printf("\nrenderer: %s; multitexture %s; batched drawing (gl_batch) %s\n", gl_renderer, gl_mtexable ? "on" : "off",
           gl_batch.value ? "on" : "off");
    printf("map of %d world boxes; %d-frame fly-through at %d x %d; medians of %d interleaved rounds\n", box_count, kFrames,
           scr_frame_width, scr_frame_height, repeats);
    const char *scene_names[2] = {"plain scene (ceilings, warped pools)", "sky box, warped pools and fog"};
    for (int extras = 0; extras < 2; extras++)
        for (int geo = 1; geo >= 0; geo--)
            if (scene[extras][geo] > 0) {
                std::string run = scene_runs[extras][geo];
                printf("%s, geocaustics %s: %.1f frames per second, %.1f texture binds and %.1f draw calls per frame\n",
                       scene_names[extras], geo ? "on" : "off", 1 / scene[extras][geo], binds_per_frame[run],
                       batches_per_frame[run]);
            }
    for (int geo = 1; geo >= 0; geo--)
        if (scene[0][geo] > 0 && scene[1][geo] > 0)
            printf("sky box, water and fog frame time / plain frame time, geocaustics %s: %.2f\n", geo ? "on" : "off",
                   scene[1][geo] / scene[0][geo]);
    for (int extras = 0; extras < 2; extras++)
        if (scene[extras][0] > 0 && scene[extras][1] > 0)
            printf("%s: geocaustics on / off frame time: %.2f\n", scene_names[extras], scene[extras][1] / scene[extras][0]);
    if (world > 0 && quad > 0) {
        printf("floor (depth-tested full-screen quad, texture and lightmap units on): %.1f frames per second\n", 1 / quad);
        printf("world fly-through frame time (plain, defaults) / floor frame time: %.2f (aim: at most 2)\n", world / quad);
    }
    double scripted = median("BM_ScriptedFlyThrough");
    if (scripted > 0 && scene[0][1] > 0 && scene[0][0] > 0) {
        printf("every world texture drawn by a two-stage script: %.1f frames per second; frame time / plain, "
               "geocaustics on: %.2f, off: %.2f\n",
               1 / scripted, scripted / scene[0][1], scripted / scene[0][0]);
        PrintCounts("  scripted", "BM_ScriptedFlyThrough");
    }
    double models = median("BM_ModelsFlyThrough");
    if (models > 0 && world > 0) {
        printf("world with %d interpolated alias models: %.2f ms per frame (%.1f frames per second)\n", kModels,
               models * 1000, 1 / models);
        printf("world without them: %.2f ms per frame\n", world * 1000);
        printf("frame time with models / without: %.2f (aim: at most 1.3)\n", models / world);
        PrintCounts("  with models", "BM_ModelsFlyThrough");
    }
    double ahead = median("BM_ModelsAllAhead");
    if (ahead > 0 && world > 0) {
        printf("all %d in view ahead of the eye (the worst case): %.2f ms per frame, %.2f x the world alone\n", kModels,
               ahead * 1000, ahead / world);
        PrintCounts("  all ahead", "BM_ModelsAllAhead");
    }
    double with_particles = median("BM_ParticlesFlyThrough/particles:1"), without = median("BM_ParticlesFlyThrough/particles:0");
    if (with_particles > 0 && without > 0) {
        printf("world with %d particles ahead: %.2f ms per frame; the same loop without: %.2f ms\n", r_particle_count,
               with_particles * 1000, without * 1000);
        printf("frame time with particles / without: %.2f (aim: at most 1.3)\n", with_particles / without);
        PrintCounts("  with particles", "BM_ParticlesFlyThrough/particles:1");
    }
    EndWindowedLevel(dir);
    return 0;
}
