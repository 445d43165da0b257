// Interpreter speed: an assembled function whose loop runs about 90,000
// statements per call (float arithmetic, a branch, an entity field load and a
// store through a field pointer) against the same loop written in C++, both
// measured in this run. Prints statements per second and the ratio.
#include "core/console.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/program.h"
#include "server/server.h"
#include "vm/progs.h"

#include <benchmark/benchmark.h>

#include "bench_common.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

constexpr int kIterations = 12850;        // 7 statements each
constexpr int kStatementsPerCall = 7 * kIterations + 1;   // and the RETURN

const char *kSource = R"(
.function work(entity e, float n)
    .local float x
    .local pointer p
loop:
    INDIRECT_F e, .health, x
    MUL_F x, 0.5, x
    ADD_F x, 1, x
    ADDRESS e, .health, p
    STOREP_F x, p
    SUB_F n, 1, n
    IF n, loop
    RETURN x
.end
)";

int work_function;
edict *subject;

bool SetUpVm() {
    const int size = 32 << 20;
    static void *block = aligned_alloc(64, size);
    Memory_Init(block, size);
    con_output_hook = [](const char *) {};
    std::vector<uint8_t> image;
    std::string error;
    kit::AsmSymbols syms;
    if (!kit::AssembleProgram(kSource, kit::AsmOptions{}, image, error, &syms)) {
        fprintf(stderr, "assembly failed: %s\n", error.c_str());
        return false;
    }
    PR_LoadProgsFromMemory(image.data(), static_cast<int>(image.size()), "bench.dat");
    maxclients = 1;
    ED_AllocEdictArray(16);
    sv.state = ss_active;
    work_function = syms.functions["work"];
    subject = EDICT_NUM(3);
    return true;
}

void BM_VmLoop(benchmark::State &state) {
    for (auto _ : state) {
        G_INT(OFS_PARM0) = EDICT_TO_PROG(subject);
        G_FLOAT(OFS_PARM1) = kIterations;
        PR_ExecuteProgram(work_function);
        benchmark::DoNotOptimize(G_FLOAT(OFS_RETURN));
    }
    state.counters["statements/s"] =
        benchmark::Counter(double(kStatementsPerCall) * state.iterations(), benchmark::Counter::kIsRate);
}

// The same work in C++: the field is read and written in memory each time
// round, as the program does (the clobber keeps the compiler from holding it
// in a register across iterations).
void BM_CppLoop(benchmark::State &state) {
    for (auto _ : state) {
        float *health = &subject->v.health;
        float n = kIterations, x = 0;
        do {
            x = *health;
            x = x * 0.5f + 1;
            *health = x;
            benchmark::ClobberMemory();
            n -= 1;
        } while (n != 0);
        benchmark::DoNotOptimize(x);
    }
    state.counters["statements/s"] =
        benchmark::Counter(double(kStatementsPerCall) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_VmLoop);
BENCHMARK(BM_CppLoop);

// Collects the time per call of each benchmark for the summary line.
} // namespace

int main(int argc, char **argv) {
    if (!SetUpVm())
        return 1;
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double vm = reporter.seconds_per_iteration["BM_VmLoop"], cpp = reporter.seconds_per_iteration["BM_CppLoop"];
    if (vm > 0 && cpp > 0) {
        printf("\n%d statements per call\n", kStatementsPerCall);
        printf("VM: %.1f million statements per second\n", kStatementsPerCall / vm / 1e6);
        printf("VM loop / C++ loop time: %.2fx (aim: at most 8x)\n", vm / cpp);
    }
    benchmark::Shutdown();
    return 0;
}
