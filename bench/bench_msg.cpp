// Benchmark of message round trips: a typical mix of MSG_Put* writes into a
// sizebuf and the MSG_Get* reads back, in bytes per second, against memcpy of
// the same bytes in and out measured in the same run. Prints the ratio.
#include "core/common.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

uint8_t wire[8192];
int round_bytes;   // bytes one round trip writes and reads

// An entity-update-like record: byte, short, 3 coords, 3 angles, long, float,
// char and a short string.
inline void WriteRecord(sizebuf *sb, int i) {
    MSG_PutByte(sb, i & 0xFF);
    MSG_PutShort(sb, i);
    MSG_PutCoord(sb, static_cast<float>(i) * 0.5f);
    MSG_PutCoord(sb, -12.25f);
    MSG_PutCoord(sb, 100.0f);
    MSG_PutAngle(sb, 90);
    MSG_PutAngle(sb, static_cast<float>(i % 360));
    MSG_PutAngle(sb, -45);
    MSG_PutLong(sb, i * 31);
    MSG_PutFloat(sb, 1.5f);
    MSG_PutChar(sb, -3);
    MSG_PutString(sb, "sound/w.wav");
}

constexpr int kRecords = 200;   // about 6.6 KB, inside one 8192-byte message

void BM_MsgRoundTrip(benchmark::State &state) {
    sizebuf sb{};
    sb.data = wire;
    sb.maxsize = sizeof wire;
    for (auto _ : state) {
        SZ_Reset(&sb);
        for (int i = 0; i < kRecords; i++) WriteRecord(&sb, i);
        net_message = sb;
        MSG_StartReading();
        float sum = 0;
        for (int i = 0; i < kRecords; i++) {
            sum += MSG_GetByte() + MSG_GetShort();
            sum += MSG_GetCoord() + MSG_GetCoord() + MSG_GetCoord();
            sum += MSG_GetAngle() + MSG_GetAngle() + MSG_GetAngle();
            sum += MSG_GetLong() + MSG_GetFloat() + MSG_GetChar();
            sum += MSG_GetString()[0];
        }
        benchmark::DoNotOptimize(sum);
        round_bytes = sb.cursize;
    }
    state.SetBytesProcessed(state.iterations() * round_bytes);
}

void BM_Memcpy(benchmark::State &state) {
    static uint8_t src[8192], mid[8192], dst[8192];
    const int bytes = round_bytes > 0 ? round_bytes : 8192;
    for (auto _ : state) {
        memcpy(mid, src, bytes);   // in
        benchmark::ClobberMemory();
        memcpy(dst, mid, bytes);   // and out
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

struct Recorder : benchmark::ConsoleReporter {
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rate[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_MsgRoundTrip);
BENCHMARK(BM_Memcpy);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    Recorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    double msg = rec.rate["BM_MsgRoundTrip"], copy = rec.rate["BM_Memcpy"];
    if (msg > 0 && copy > 0)
        printf("MSG_Put*/MSG_Get* round trip: %.1f MB/s; memcpy in and out of the same %d bytes: %.1f MB/s; "
               "ratio %.4f (MSG / memcpy)\n",
               msg / 1e6, round_bytes, copy / 1e6, msg / copy);
    return 0;
}
