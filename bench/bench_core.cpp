// Benchmarks of the engine core's hot paths: the zone allocator against the
// C heap, and a 10,000-line script run through the command buffer against a
// plain std::vector<std::string> split of the same text. The last lines print
// lines per second and each ratio against its baseline from the same run.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/zone.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A multiple of four, so under the separator rule in ScriptChunks the last command ends in a
// newline and none is left unterminated.
constexpr int kLines = 10000;
long long bench_calls;

// Adds up arguments instead of calls, so one total shows both that the commands ran and that each
// was split into four: the name, move, the number and the quoted text.
void Bench_f() { bench_calls += Cmd_ArgCount(); }

// Two benchmarks call this, and the library may enter each of them several times, so the static
// flag keeps the memory block and the command table from being set up again. The block is never
// freed, as the engine uses it until the process ends.
void SetUpEngine() {
    static bool done;
    if (done) return;
    done = true;
    static const char *argv[] = {""};
    COM_SetArgs(1, argv);
    const int size = 32 << 20;
    static void *block = aligned_alloc(64, size);
    Memory_Init(block, size);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cmd_AddCommand("benchcmd", Bench_f);
    con_output_hook = nullptr;
}

// The script in chunks that each fit the 32 KB command buffer.
const std::vector<std::string> &ScriptChunks() {
    static std::vector<std::string> chunks;
    if (!chunks.empty()) return chunks;
    std::string chunk;
    for (int i = 0; i < kLines; i++) {
        std::string line = "benchcmd move " + std::to_string(i) + " \"some quoted text\"";
        line += (i % 4 == 3) ? "\n" : ";";
        // Tested before the append, so a chunk ends after a whole command and holds at most
        // CBUF_SIZE - 2 characters. The full text is 378,890 characters long.
        if (chunk.size() + line.size() >= CBUF_SIZE - 1) {
            chunks.push_back(chunk);
            chunk.clear();
        }
        chunk += line;
    }
    chunks.push_back(chunk);
    return chunks;
}

struct Timing {
    double seconds = 0;
    long long units = 0;
    double rate() const { return seconds > 0 ? units / seconds : 0; }
};
Timing cbuf_timing, split_timing, zone_timing, heap_timing;

// Adds to timing on every run, including the library's short trial runs, so the rates main prints
// are averages over all of them. The counter is scaled by the iteration count and divided by the
// library's own time: 10,000 units in each of 50 iterations taking 1 second show as 500,000 per
// second.
template <typename F>
void Timed(benchmark::State &state, Timing &timing, long long units_per_iteration, F body) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        body();
        timing.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        timing.units += units_per_iteration;
    }
    state.counters["per_second"] = benchmark::Counter(static_cast<double>(units_per_iteration),
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CommandBuffer(benchmark::State &state) {
    SetUpEngine();
    const auto &chunks = ScriptChunks();
    // Reset on each entry, because state.iterations() counts this run alone. Three iterations must
    // leave 3 * 10,000 * 4 = 120,000 here.
    bench_calls = 0;
    Timed(state, cbuf_timing, kLines, [&] {
        for (const std::string &chunk : chunks) {
            Cbuf_AddText(chunk.c_str());
            // Empties the buffer before the next chunk is added, since two full chunks would not
            // fit in it together.
            Cbuf_RunPending();
        }
    });
    // Every line must have run with its four arguments.
    if (bench_calls != static_cast<long long>(state.iterations()) * kLines * 4)
        state.SkipWithError("the script did not run completely");
}
BENCHMARK(BM_CommandBuffer)->Unit(benchmark::kMillisecond);

// The baseline: cut the same text into lines at ";" and newlines (quotes
// respected) and each line into words, into vectors of strings.
void BM_VectorSplit(benchmark::State &state) {
    const auto &chunks = ScriptChunks();
    Timed(state, split_timing, kLines, [&] {
        size_t words = 0;
        for (const std::string &chunk : chunks) {
            std::vector<std::string> lines;
            std::string current;
            bool quoted = false;
            for (char c : chunk) {
                if (c == '"') quoted = !quoted;
                // A newline ends the line even inside quotes, while a semicolon does so only
                // outside them.
                if ((c == ';' && !quoted) || c == '\n') {
                    lines.push_back(current);
                    current.clear();
                } else {
                    current += c;
                }
            }
            if (!current.empty()) lines.push_back(current);
            for (const std::string &line : lines) {
                std::vector<std::string> args;
                std::string word;
                bool in_quote = false;
                for (char c : line) {
                    // The quote marks are dropped and the spaces between them kept, so "some
                    // quoted text" becomes one word.
                    if (c == '"') {
                        in_quote = !in_quote;
                    } else if (c == ' ' && !in_quote) {
                        if (!word.empty()) args.push_back(word);
                        word.clear();
                    } else {
                        word += c;
                    }
                }
                if (!word.empty()) args.push_back(word);
                words += args.size();
            }
        }
        benchmark::DoNotOptimize(words);
    });
}
BENCHMARK(BM_VectorSplit)->Unit(benchmark::kMillisecond);

// Small strings coming and going, as the zone sees them (aliases, variable
// values, argument copies), with a few hundred blocks alive.
constexpr int kLive = 300;
constexpr int kOps = 20000;

void BM_ZoneAllocFree(benchmark::State &state) {
    SetUpEngine();
    std::vector<void *> live(kLive, nullptr);
    Timed(state, zone_timing, kOps, [&] {
        for (int i = 0; i < kOps; i++) {
            // 7919 shares no factor with 300, so the slots run 0, 119, 238, 57 and so on through
            // all 300 before one repeats, and a block lives for 300 operations. The sizes range
            // from 8 to 127 bytes, beginning 8, 45, 82, 119, 36.
            int slot = (i * 7919) % kLive;
            if (live[slot]) Z_Free(live[slot]);
            live[slot] = Z_Malloc(8 + (i * 37) % 120);
        }
    });
    // Gives back the blocks still alive, outside the timed part, so a later run does not start
    // with them in the zone.
    for (void *p : live)
        if (p) Z_Free(p);
}
BENCHMARK(BM_ZoneAllocFree)->Unit(benchmark::kMillisecond);

void BM_HeapAllocFree(benchmark::State &state) {
    std::vector<void *> live(kLive, nullptr);
    Timed(state, heap_timing, kOps, [&] {
        for (int i = 0; i < kOps; i++) {
            int slot = (i * 7919) % kLive;
            // The slots and sizes follow the zone's sequence exactly. free accepts the null slots
            // of the first pass, so no test is needed.
            free(live[slot]);
            live[slot] = calloc(1, 8 + (i * 37) % 120);
        }
    });
    for (void *p : live) free(p);
}
BENCHMARK(BM_HeapAllocFree)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // A benchmark left out by a filter has a rate of 0, and the ratio is then printed as 0 instead
    // of dividing by it.
    auto ratio = [](const Timing &a, const Timing &b) { return b.rate() > 0 ? a.rate() / b.rate() : 0.0; };
    printf("command buffer: %.0f lines/s; vector<string> split: %.0f lines/s; ratio %.3f\n", cbuf_timing.rate(),
           split_timing.rate(), ratio(cbuf_timing, split_timing));
    printf("zone: %.0f alloc+free/s; C heap: %.0f alloc+free/s; ratio %.3f\n", zone_timing.rate(),
           heap_timing.rate(), ratio(zone_timing, heap_timing));
    return 0;
}
