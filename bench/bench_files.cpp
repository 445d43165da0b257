// Benchmark of COM_FindFile over a pack of 2,000 entries (the hash-indexed
// pack lookup plus the shared handle's seek), against an std::unordered_map
// lookup of the same names measured in the same run. Prints lookups per
// second and the ratio.
#include "core/common.h"
#include "core/console.h"
#include "core/filesys.h"
#include "core/host.h"
#include "core/zone.h"
#include "kit/pak.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kEntries = 2000;
std::vector<std::string> names;
std::string basedir;

void Setup() {
    const int size = 32 << 20;
    Memory_Init(aligned_alloc(64, size), size);
    con_output_hook = [](const char *) {};
    char tmpl[] = "/tmp/kestrune-bench-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    basedir = tmpl;
    std::filesystem::create_directories(basedir + "/kx1");
    std::vector<kit::PakFile> files;
    for (int i = 0; i < kEntries; i++) {
        names.push_back("sound/ambience/sample" + std::to_string(i * 7919 % 100000) + ".wav");
        files.push_back({names.back(), {uint8_t(i), uint8_t(i >> 8)}});
    }
    if (!kit::WritePak(basedir + "/kx1/packa.pak", files)) abort();
    static const char *argv[] = {"bench"};
    COM_SetArgs(1, argv);
    host_parms.basedir = basedir.c_str();
    FS_Start();
}

void BM_FindFile(benchmark::State &state) {
    size_t i = 0;
    for (auto _ : state) {
        int h;
        int len = FS_OpenHandle(names[i].c_str(), &h);
        benchmark::DoNotOptimize(len);
        if (++i == names.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UnorderedMap(benchmark::State &state) {
    std::unordered_map<std::string, int> map;
    for (size_t k = 0; k < names.size(); k++) map[names[k]] = static_cast<int>(k);
    size_t i = 0;
    for (auto _ : state) {
        // The lookup takes the C string as COM_FindFile does.
        auto it = map.find(names[i].c_str());
        benchmark::DoNotOptimize(it);
        if (++i == names.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// The pack's name index alone, without the handle's seek.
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

// A name in no pack: the miss path also tests the directory (one open attempt
// plus the case-insensitive listing, which is cached).
void BM_FindFileMiss(benchmark::State &state) {
    for (auto _ : state) {
        int h;
        int len = FS_OpenHandle("maps/not_there.bsp", &h);
        benchmark::DoNotOptimize(len);
    }
    state.SetItemsProcessed(state.iterations());
}

struct Recorder : benchmark::ConsoleReporter {
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rate[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_FindFile);
BENCHMARK(BM_UnorderedMap);
BENCHMARK(BM_PackIndexOnly);
BENCHMARK(BM_FindFileMiss);

int main(int argc, char **argv) {
    Setup();
    benchmark::Initialize(&argc, argv);
    Recorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    double find = rec.rate["BM_FindFile"], map = rec.rate["BM_UnorderedMap"];
    double index = rec.rate["BM_PackIndexOnly"];
    if (find > 0 && map > 0)
        printf("COM_FindFile over a %d-entry pack: %.0f lookups/s; std::unordered_map: %.0f lookups/s; "
               "ratio %.3f (COM_FindFile / unordered_map)\n",
               kEntries, find, map, find / map);
    if (index > 0 && map > 0)
        printf("pack name index alone: %.0f lookups/s; ratio %.3f (index / unordered_map)\n", index, index / map);
    FS_Shutdown();
    std::filesystem::remove_all(basedir);
    return 0;
}
