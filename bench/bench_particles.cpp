// Particle speed: 4,096 textured particles (sparks that bounce, smoke, fire,
// rain and snow, bubbles in a pool) and 2,000 blobs in a lit room at 640 x 480
// in a real window (Mesa's software rasteriser under Xvfb). Measures the
// per-frame update of both systems alone, and the whole drawn frame against
// the same frame without particles in the same run; prints microseconds per
// update, frames per second and the ratio of the two frame times. Without a
// display it says so and skips.
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/host.h"
#include "kit/kit.h"
#include "kit/map.h"
#include "render/gl_local.h"
#include "render/r_fx.h"
#include "render/r_part.h"
#include "render/render.h"
#include "render/screen.h"
#include "render/vid.h"
#include "server/server.h"
#include "ui/keys.h"
#include "ui/view.h"

#include "../tests/game_fixture.h"

#include <benchmark/benchmark.h>

#include "bench_common.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

constexpr int kFrames = 400;
constexpr int kBlock = 96 << 20;
constexpr int kTextured = 4096;
constexpr int kBlobs = 2000;
// Each iteration moves the game clock on by this step however long the drawing took, so a slow
// machine ages the particles by the same amount per frame as a fast one.
constexpr double kFrameTime = 1.0 / 60;

const char *kRoom = R"(
texture floor1 64 64 checker
texture brick1 64 64 bricks
worldspawn "message" "Particle Room"
room -320 -320 0 320 320 256 brick1 bottom=floor1 top=sky1
box 64 -160 -64 256 160 0 floor1
air 80 -144 -48 240 144 0
water 80 -144 -48 240 144 -8 *water1
light 0 0 200 400
light -200 160 64 220
entity info_player_start 0 -260 24
)";

// The empty spawn functions match the classnames used in kRoom: worldspawn, info_player_start and
// light.
std::string Program() {
    return gamefix::ProgramSource({
        .put_client = " self.origin = '0 -260 24'; self.movetype = 8; self.solid = 0; self.view_offset = '0 0 22'; "
                      "self.health = 100; ",
        .tail = "void worldspawn() {}\nvoid info_player_start() {}\nvoid light() {}\n",
    });
}

// Empty until Boot makes the directory; main tests this before removing anything.
std::string dir;
const float kEye[3] = {0, -280, 80};
const float kNorth[3] = {0, 90, 0};

// The game and the map are written first because StartWindowedLevel loads the map by name from the
// directory. A false return leaves the directory in place for main to remove.
bool Boot() {
    dir = kit::MakeTempDir("kestrune-bench-particles");
    std::string error;
    if (!gamefix::WriteGame(dir, {.program = Program()}, error) ||
        !gamefix::WriteMap(dir, "particles", kRoom, kit::MapOptions(), error)) {
        fprintf(stderr, "game: %s\n", error.c_str());
        return false;
    }
    if (!StartWindowedLevel("bench_particles", dir, kBlock, "particles")) return false;
    Cmd_RunLine("crosshair 0", 1);
    return true;
}

// A random offset about zero: a COM_Rand of 0 gives -half and one of 32767 gives +half, so
// Spread(250) covers -250 to 250.
float Spread(float half) { return (COM_Rand() / 32767.0f * 2 - 1) * half; }

// Tops the textured pool up to its size with the game's own effects, in turns.
void FillTextured() {
    // Kept between calls, so a small refill takes the next kind of effect instead of starting with
    // an explosion each time. The loop ends when the free list is empty, not after a set number of
    // effects.
    static int turn;
    const float box_a[3] = {-300, -100, 0}, box_b[3] = {300, 300, 250};
    while (r_free_particles) {
        float at[3] = {Spread(250), 100 + Spread(180), 40 + 100 * COM_Rand() / 32767.0f};
        switch (turn++ % 6) {
        case 0: R_FxExplosion(at); break;
        case 1: R_FxSnowBox(box_a, box_b, 64); break;
        case 2: R_FxRainDrops(box_a, box_b, 64); break;
        case 3:
            for (int i = 0; i < 32; i++) R_FxSurfaceFlame(at, 2);
            break;
        case 4: {
            // The bubbles have to start under water: x from 90 to 230, y from -130 to 130 and z at
            // -30 all lie inside the pool of kRoom, whose water reaches from -48 up to -8.
            float pool[3] = {160 + Spread(70), Spread(130), -30};
            for (int i = 0; i < 32; i++) R_FxBubble(pool);
            break;
        }
        default:
            for (int i = 0; i < 32; i++) R_FxSmokePuff(at);
            break;
        }
    }
}

// Blobs that outlive the run, so their count stays at kBlobs.
void FillBlobs() {
    static const int kinds[] = {BLOB_SPARKS, BLOB_SMOKE, BLOB_FIRE, BLOB_BLOOD, BLOB_DEBRIS};
    // The live count ends the loop; i only steps through the five kinds. A run of 400 frames
    // covers about 6.7 seconds of game time, which the blobs have to outlast.
    for (int i = 0; r_live_blobs < kBlobs; i++) {
        float at[3] = {Spread(250), 100 + Spread(180), 40 + 100 * COM_Rand() / 32767.0f};
        R_EmitBlobs(at, 20, 24, 1000, kinds[i % 5]);
    }
}

// Empties both pools and restarts the random sequence from a fixed seed, so the fills that follow
// begin from the same numbers in each benchmark.
void Reset(double time) {
    cl.time = time;
    R_ResetParticles();
    R_ResetBlobs();
    COM_SeedRand(99);
}

// Runs on from one benchmark to the next and never goes back, so cl.time only grows.
double clock_time = 100;
// Totals over the frames drawn with particles; main divides one by the other for the average alive
// per frame.
long long drawn_particles, drawn_frames;

void BM_UpdateOnly(benchmark::State &state) {
    Reset(clock_time);
    FillTextured();
    FillBlobs();
    for (auto _ : state) {
        clock_time += kFrameTime;
        cl.time = clock_time;
        R_UpdateParticles();
        R_UpdateBlobs();
        // Particles that expired are replaced off the clock, so each timed update starts with a
        // full textured pool and the cost of spawning stays out of the figure.
        state.PauseTiming();
        FillTextured();
        state.ResumeTiming();
    }
}

void DrawFrames(benchmark::State &state, bool particles) {
    Reset(clock_time);
    // Without particles both pools stay empty after Reset and the cvar is off as well; it is set
    // to 1 again after the loop for whatever runs next.
    Cvar_Set("gl_particles", particles ? "1" : "0");
    if (particles) FillBlobs();
    for (auto _ : state) {
        if (particles) {
            state.PauseTiming();
            FillTextured();
            state.ResumeTiming();
        }
        clock_time += kFrameTime;
        gamefix::SetView(kEye, kNorth, clock_time);
        R_RenderView();
        // OpenGL may queue commands and return early; waiting here charges the drawing to the
        // iteration that asked for it.
        glFinish();
        GL_FinishFrame();
        if (particles) {
            int n = 0;
            for (particle *p = r_active_particles; p; p = p->next) n++;
            drawn_particles += n;
            drawn_frames++;
        }
    }
    Cvar_Set("gl_particles", "1");
    // A rate counter is divided by the measured time, which turns the iteration count into frames
    // per second.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FrameWithParticles(benchmark::State &state) { DrawFrames(state, true); }
void BM_FrameWithout(benchmark::State &state) {
    Reset(clock_time);
    DrawFrames(state, false);
}

BENCHMARK(BM_UpdateOnly)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameWithParticles)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameWithout)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (!HaveDisplay("bench_particles")) return 0;
    if (!Boot()) {
        if (!dir.empty()) kit::RemoveTree(dir);
        // Having no OpenGL context counts as a skip and exits with 0; a failure with a context
        // present exits with 1.
        return gl_available ? 1 : 0;
    }
    if (r_particle_count != kTextured) printf("note: the textured pool holds %d particles\n", r_particle_count);
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The library adds this suffix to the name of a benchmark with a fixed iteration count, so the
    // lookups below must carry it too.
    const std::string n = "/iterations:" + std::to_string(kFrames);
    // A benchmark left out by a filter has no entry, and operator[] then gives 0; the tests below
    // drop its line instead of dividing by zero.
    double update = reporter.seconds_per_iteration["BM_UpdateOnly" + n];
    double with = reporter.seconds_per_iteration["BM_FrameWithParticles" + n];
    double without = reporter.seconds_per_iteration["BM_FrameWithout" + n];
    printf("\nrenderer: %s\n", gl_renderer);
    printf("%d textured particles and %d blobs at %d x %d\n", r_particle_count, kBlobs, scr_frame_width,
           scr_frame_height);
    if (drawn_frames) printf("textured particles alive per drawn frame: %.0f\n", double(drawn_particles) / drawn_frames);
    if (update > 0) printf("update of both systems alone: %.0f microseconds per frame\n", update * 1e6);
    if (with > 0 && without > 0) {
        // Both values are seconds per frame: 0.02 with particles and 0.01 without print as 50 and
        // 100 frames per second, and as a ratio of 2.00.
        printf("frame with particles: %.1f frames per second; without: %.1f\n", 1 / with, 1 / without);
        printf("frame with particles / frame without: %.2f\n", with / without);
    }
    EndWindowedLevel(dir);
    return 0;
}
