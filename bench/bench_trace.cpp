// Trace and link speed on the kit's generated map (a grid of rooms, 512
// boxes): 100,000 random player-hull moves against the same moves with the
// point hull, each also with the trace as it was before its hull walk was
// reworked (trace_baseline.h), whose results every move must match exactly;
// and linking 1,000 entities per frame (with their leaf lists) against
// linking them into the area tree alone. Prints the medians of interleaved
// repetitions as rates and ratios.
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/map.h"
#include "kit/program.h"
#include "models/model.h"
#include "models/texman.h"
#include "models/wad.h"
#include "server/server.h"
#include "server/world.h"
#include "vm/progs.h"

#include <benchmark/benchmark.h>

#include "bench_common.h"
#include "trace_baseline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kMoves = 100000;
constexpr int kLinked = 1000;

// One trace from start to end; the hull is not stored, so the same moves serve both the point and
// the player box.
struct Move {
    float start[3], end[3];
};
std::vector<Move> moves;
std::vector<edict *> linked;
std::vector<float> jitter;   // per entity and frame, fixed
int box_count;

const float kZero[3] = {0, 0, 0};
const float kPlayerMins[3] = {-16, -16, -24};
const float kPlayerMaxs[3] = {16, 16, 32};

// Builds just enough of a server to trace and link, without running a game. The order matters:
// memory comes first, then the engine's tables, the compiled map and program, the edicts, and last
// the world, which the random points are tested against. Returns false, having said why, if the
// map or the program does not compile.
bool SetUpWorld() {
    // aligned_alloc wants a size that is a multiple of the alignment; 128 MB is a multiple of 64.
    const int size = 128 << 20;
    static void *block = aligned_alloc(64, size);
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    con_output_hook = [](const char *) {};
    Mod_ClearTable();
    Tex_ClearRegistry();
    W_ClearTextureWads();
    Mod_Startup();

    kit::MapGenParams params;
    std::string text = kit::GenerateMapDescription(params);
    kit::MapOptions opt;
    // Tracing and linking make no use of light, so the map is compiled without it.
    opt.light = false;
    kit::MapResult map;
    std::string error;
    if (!kit::CompileMap(text, opt, map, error)) {
        fprintf(stderr, "map compile failed: %s\n", error.c_str());
        return false;
    }
    box_count = map.stats.world_boxes;

    std::vector<uint8_t> image;
    // The smallest program that will do: no game code is wanted, but a program is loaded before
    // the edicts are set up.
    if (!kit::CompileProgram("void start_frame() {}\nframe_start_function = start_frame;\n", kit::AsmOptions{}, image,
                             error)) {
        fprintf(stderr, "program failed: %s\n", error.c_str());
        return false;
    }
    PR_LoadProgsFromMemory(image.data(), static_cast<int>(image.size()), "bench.dat");
    maxclients = 1;
    ED_AllocEdictArray(MAX_EDICTS);

    model *world = Mod_FindSlot("maps/bench.bsp");
    Mod_LoadFromMemory(world, map.bsp.data(), static_cast<int>(map.bsp.size()));
    sv.worldmodel = world;
    sv.models[1] = world;
    // Edict 0 is the world, and its modelindex of 1 leads to the slot in sv.models filled just
    // above. All of this is in place before SV_ResetWorld.
    edict *w = EDICT_NUM(0);
    w->v.modelindex = 1;
    w->v.solid = SOLID_BSP;
    w->v.movetype = MOVETYPE_PUSH;
    SV_ResetWorld();

    // Moves start at open points inside the map's bounds and go up to 256 units in any direction.
    std::mt19937 rng(12345);
    // The fixed seed makes every run of the same build use the same moves. The offset applies to
    // each axis separately, so a diagonal move can be up to about 443 units long.
    std::uniform_real_distribution<float> unit(0, 1), offset(-256, 256);
    moves.resize(kMoves);
    for (Move &m : moves) {
        // Draws again until the start point is out of solid. Only the point is tested, so a player
        // box around it may still touch a wall.
        do {
            for (int i = 0; i < 3; i++) m.start[i] = world->mins[i] + unit(rng) * (world->maxs[i] - world->mins[i]);
        } while (SV_PointContents(m.start) == CONTENTS_SOLID);
        for (int i = 0; i < 3; i++) m.end[i] = m.start[i] + offset(rng);
    }

    // These boxes are not tested against solid, so some may overlap walls. They are given the
    // player's size and left unlinked here.
    for (int n = 0; n < kLinked; n++) {
        edict *e = ED_Alloc();
        for (int i = 0; i < 3; i++) {
            e->v.origin[i] = world->mins[i] + unit(rng) * (world->maxs[i] - world->mins[i]);
            e->v.mins[i] = kPlayerMins[i];
            e->v.maxs[i] = kPlayerMaxs[i];
            e->v.size[i] = e->v.maxs[i] - e->v.mins[i];
        }
        e->v.solid = SOLID_SLIDEBOX;
        e->v.modelindex = 2;
        linked.push_back(e);
    }
    jitter.resize(kLinked * 2);
    // Dividing by 64 brings the steps down to between -4 and 4 units. Entity n uses entries 2n for
    // x and 2n + 1 for y.
    for (float &j : jitter) j = offset(rng) / 64;
    return true;
}

// The traces run against the world alone (the link benchmarks leave their
// entities linked).
void UnlinkAll() {
    // Also runs when nothing is linked, as before the first trace benchmark, so SV_Unlink has to
    // accept an entity that is in no list.
    for (edict *e : linked) SV_Unlink(e);
}

// The trace function is a template argument, so the engine's trace and the baseline go through the
// same loop and differ only in the call.
template <trace (*Trace)(const float *, const float *, const float *, const float *, int, edict *)>
void TraceAll(benchmark::State &state, const float *mins, const float *maxs) {
    UnlinkAll();
    for (auto _ : state) {
        float sum = 0;
        // Summing the fractions gives every trace a use; together with DoNotOptimize this keeps
        // the compiler from dropping the calls.
        for (const Move &m : moves) sum += Trace(m.start, mins, maxs, m.end, MOVE_NORMAL, nullptr).fraction;
        benchmark::DoNotOptimize(sum);
    }
    // One iteration is the whole set of 100,000 moves, hence the factor.
    state.counters["traces/s"] = benchmark::Counter(double(kMoves) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_TracePlayerHull(benchmark::State &state) { TraceAll<SV_Trace>(state, kPlayerMins, kPlayerMaxs); }
// Zero mins and maxs make the box a point.
void BM_TracePointHull(benchmark::State &state) { TraceAll<SV_Trace>(state, kZero, kZero); }
void BM_BaselinePlayerHull(benchmark::State &state) { TraceAll<trace_baseline::Trace>(state, kPlayerMins, kPlayerMaxs); }
void BM_BaselinePointHull(benchmark::State &state) { TraceAll<trace_baseline::Trace>(state, kZero, kZero); }

// Stricter than ==: 0.0 and -0.0 count as different, while two NaNs with the same bits count as
// equal.
bool SameBits(const void *a, const void *b, size_t n) { return !memcmp(a, b, n); }

// Every field of two traces bit for bit, and the contents at the end point.
bool SameResult(const trace &a, const trace &b) {
    // The sizes 4 and 12 stand for one float and three. The contents come last, and each side uses
    // its own code for them, so the point lookup is checked against the baseline as well as the
    // trace.
    return a.all_solid == b.all_solid && a.start_solid == b.start_solid && a.in_open == b.in_open &&
           a.in_water == b.in_water && a.hit_sky == b.hit_sky && SameBits(&a.fraction, &b.fraction, 4) &&
           SameBits(a.end_pos, b.end_pos, 12) && SameBits(a.plane.normal, b.plane.normal, 12) &&
           SameBits(&a.plane.dist, &b.plane.dist, 4) && a.ent == b.ent &&
           SV_PointContents(a.end_pos) ==
               trace_baseline::HullPointContents(&sv.worldmodel->hull_list[0], sv.worldmodel->hull_list[0].root,
                                                 b.end_pos);
}

// Compares the engine's trace with the baseline over the random set, for both
// hulls, with the world alone and with the 1,000 boxes linked; false (having
// said where) at the first difference.
bool ResultsIdentical(int *compared) {
    *compared = 0;
    // The world alone goes first, while no entity is linked yet. A full pass makes 2 x 2 x 100,000
    // = 400,000 comparisons, and the count includes the one that fails.
    for (int with_boxes = 0; with_boxes < 2; with_boxes++) {
        if (with_boxes)
            for (edict *e : linked) SV_Link(e, false);
        for (int player = 0; player < 2; player++) {
            const float *mins = player ? kPlayerMins : kZero, *maxs = player ? kPlayerMaxs : kZero;
            for (size_t i = 0; i < moves.size(); i++) {
                const Move &m = moves[i];
                trace a = SV_Trace(m.start, mins, maxs, m.end, MOVE_NORMAL, nullptr);
                trace b = trace_baseline::Trace(m.start, mins, maxs, m.end, MOVE_NORMAL, nullptr);
                ++*compared;
                if (!SameResult(a, b)) {
                    // Nine significant digits are enough to tell any two different floats apart,
                    // so a difference in the last bit of a printed value still shows.
                    printf("trace %zu (%s hull%s) differs from the baseline: fraction %.9g / %.9g, end %.9g %.9g %.9g / "
                           "%.9g %.9g %.9g\n",
                           i, player ? "player" : "point", with_boxes ? ", boxes linked" : "", a.fraction, b.fraction,
                           a.end_pos[0], a.end_pos[1], a.end_pos[2], b.end_pos[0], b.end_pos[1], b.end_pos[2]);
                    // The benchmarks run even after a mismatch, so the world is emptied on this
                    // path too.
                    UnlinkAll();
                    return false;
                }
            }
        }
    }
    UnlinkAll();
    return true;
}

// One frame: every entity moves a little and is linked again.
void LinkAll(benchmark::State &state, float modelindex) {
    // The model index decides what linking costs: with 0 an entity goes into the area tree only,
    // with 2 its leaf list is built as well.
    for (edict *e : linked) e->v.modelindex = modelindex;
    int frame = 0;
    for (auto _ : state) {
        // Even frames add the jitter and odd frames take it away, so within a run an entity swings
        // between two places and does not drift: with a jitter of 1.5, x goes from 100 to 101.5
        // and back to 100.
        const float sign = (frame++ & 1) ? -1.0f : 1.0f;
        for (int n = 0; n < kLinked; n++) {
            edict *e = linked[n];
            e->v.origin[0] += sign * jitter[2 * n];
            e->v.origin[1] += sign * jitter[2 * n + 1];
            // From the second frame on the entity is already linked, so this call also covers
            // taking it out of its old place.
            SV_Link(e, false);
        }
        // Makes the compiler treat the links as read by someone, so the writes of each frame have
        // to be carried out.
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Link1000WithLeaves(benchmark::State &state) { LinkAll(state, 2); }
void BM_Link1000AreaOnly(benchmark::State &state) { LinkAll(state, 0); }

BENCHMARK(BM_TracePlayerHull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TracePointHull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselinePlayerHull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselinePointHull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Link1000WithLeaves)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Link1000AreaOnly)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    if (!SetUpWorld()) return 1;
    int compared = 0;
    // Checked before any timing, because the speed ratios mean little unless both traces give the
    // same answers. A difference does not stop the run; it shows in the report and in the exit
    // code.
    bool identical = ResultsIdentical(&compared);
    std::vector<char *> args = InterleavedRuns(argc, argv, 9);
    // The list ends in a null pointer that does not count as an argument.
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Median gives 0 for a benchmark that did not run, and the tests below then leave its lines
    // out.
    double player = reporter.Median("BM_TracePlayerHull");
    double point = reporter.Median("BM_TracePointHull");
    double base_player = reporter.Median("BM_BaselinePlayerHull");
    double base_point = reporter.Median("BM_BaselinePointHull");
    double leaves = reporter.Median("BM_Link1000WithLeaves");
    double area = reporter.Median("BM_Link1000AreaOnly");
    printf("\nmap of %d world boxes; %d random moves per run; medians of interleaved repetitions\n", box_count, kMoves);
    printf("results against the baseline trace: %s (%d traces compared: both hulls, world alone and with %d boxes "
           "linked; end, fraction, plane, contents at the end, flags, entity)\n",
           identical ? "identical" : "DIFFERENT", compared, kLinked);
    if (player > 0 && point > 0) {
        // The median is the time for all 100,000 moves, so 0.05 seconds means 2,000,000 traces per
        // second.
        printf("player hull: %.0f traces per second\n", kMoves / player);
        printf("point hull:  %.0f traces per second\n", kMoves / point);
        // A ratio of rates is the inverse ratio of times, so the point hull's time goes on top:
        // 0.04 over 0.05 seconds gives 0.80, the player hull running at 80% of the point hull's
        // rate.
        printf("player hull / point hull trace rate: %.2f\n", point / player);
    }
    // Above 1 means the engine's trace is faster than the baseline: 0.06 seconds before and 0.05
    // now give 1.20.
    if (player > 0 && base_player > 0)
        printf("player hull: %.0f traces per second before; rate ratio %.2f (now / before)\n", kMoves / base_player,
               base_player / player);
    if (point > 0 && base_point > 0)
        printf("point hull:  %.0f traces per second before; rate ratio %.2f (now / before)\n", kMoves / base_point,
               base_point / point);
    if (leaves > 0 && area > 0) {
        printf("linking %d entities with leaf lists: %.0f frames per second\n", kLinked, 1 / leaves);
        // Again times turned over to compare rates; a value below 1 is the price of building the
        // leaf lists.
        printf("with leaf lists / area tree only link rate: %.2f\n", area / leaves);
    }
    benchmark::Shutdown();
    // Only the comparison decides the exit code; no timing, however slow, makes the program fail.
    return identical ? 0 : 1;
}
