// Benchmark of COM_FindFile over a game directory holding a pack of 2,000
// entries and a few loose files, for names in the pack (hits) and names in no
// pack and not on disk (misses, which also take the directory's existence
// test), each against an std::unordered_map lookup of the same names. Prints
// the medians of interleaved repetitions and their ratios.
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/pak.h"

#include "bench_common.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kEntries = 2000;
std::vector<std::string> names;     // in the pack
std::vector<std::string> missing;   // nowhere, in the same folders
std::string basedir;

void Setup() {
    const int size = 32 << 20;
    Memory_Init(aligned_alloc(64, size), size);
    con_output_hook = [](const char *) {};
    char tmpl[] = "/tmp/kestrune-bench-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    basedir = tmpl;
    // A few loose files in the folders the names use, so that a miss goes
    // down the whole path in the directory before it is known absent.
    std::filesystem::create_directories(basedir + "/kx1/sound/ambience");
    for (int i = 0; i < 8; i++)
        std::ofstream(basedir + "/kx1/sound/ambience/loose" + std::to_string(i) + ".wav") << "x";
    std::vector<kit::PakFile> files;
    for (int i = 0; i < kEntries; i++) {
        names.push_back("sound/ambience/sample" + std::to_string(i * 7919 % 100000) + ".wav");
        missing.push_back("sound/ambience/absent" + std::to_string(i * 7919 % 100000) + ".wav");
        files.push_back({names.back(), {uint8_t(i), uint8_t(i >> 8)}});
    }
    if (!kit::WritePak(basedir + "/kx1/packa.pak", files)) abort();
    static const char *argv[] = {"bench"};
    COM_SetArgs(1, argv);
    host_parms.basedir = basedir.c_str();
    FS_Start();
}

void FindAll(benchmark::State &state, const std::vector<std::string> &which, int expect_found) {
    size_t i = 0;
    for (auto _ : state) {
        int h;
        int len = FS_OpenHandle(which[i].c_str(), &h);
        benchmark::DoNotOptimize(len);
        if (++i == which.size()) i = 0;
    }
    int h;
    if ((FS_OpenHandle(which[0].c_str(), &h) >= 0) != (expect_found != 0)) state.SkipWithError("wrong answer");
    state.SetItemsProcessed(state.iterations());
}

void MapAll(benchmark::State &state, const std::vector<std::string> &which) {
    std::unordered_map<std::string, int> map;
    for (size_t k = 0; k < names.size(); k++) map[names[k]] = static_cast<int>(k);
    size_t i = 0;
    for (auto _ : state) {
        // The lookup takes the C string as COM_FindFile does.
        auto it = map.find(which[i].c_str());
        benchmark::DoNotOptimize(it);
        if (++i == which.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FindFileHit(benchmark::State &state) { FindAll(state, names, 1); }
void BM_MapHit(benchmark::State &state) { MapAll(state, names); }
void BM_FindFileMiss(benchmark::State &state) { FindAll(state, missing, 0); }
void BM_MapMiss(benchmark::State &state) { MapAll(state, missing); }

// The pack's name index alone.
void BM_PackIndexOnly(benchmark::State &state) {
    const pack *p = nullptr;
    for (searchpath *s = fs_searchpaths; s; s = s->next)
        if (s->pak) p = s->pak;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FS_FindInPack(p, names[i].c_str()));
        if (++i == names.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_FindFileHit);
BENCHMARK(BM_MapHit);
BENCHMARK(BM_FindFileMiss);
BENCHMARK(BM_MapMiss);
BENCHMARK(BM_PackIndexOnly);

int main(int argc, char **argv) {
    Setup();
    std::vector<char *> args = InterleavedRuns(argc, argv, 15);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    Collector rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    double hit = rec.Median("BM_FindFileHit"), map_hit = rec.Median("BM_MapHit");
    double miss = rec.Median("BM_FindFileMiss"), map_miss = rec.Median("BM_MapMiss");
    double index = rec.Median("BM_PackIndexOnly");
    printf("\nmedians over interleaved repetitions, %d-entry pack plus its game directory:\n", kEntries);
    if (hit > 0 && map_hit > 0)
        printf("hits:   COM_FindFile %.1f ns, std::unordered_map %.1f ns; ratio %.2f (COM_FindFile / unordered_map)\n",
               hit * 1e9, map_hit * 1e9, hit / map_hit);
    if (miss > 0 && map_miss > 0)
        printf("misses: COM_FindFile %.1f ns, std::unordered_map %.1f ns; ratio %.2f (COM_FindFile / unordered_map)\n",
               miss * 1e9, map_miss * 1e9, miss / map_miss);
    if (index > 0 && map_hit > 0)
        printf("pack name index alone: %.1f ns; ratio %.2f (index / unordered_map)\n", index * 1e9, index / map_hit);
    benchmark::Shutdown();
    FS_Shutdown();
    std::filesystem::remove_all(basedir);
    return 0;
}
