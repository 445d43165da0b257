// A console reporter that also keeps each benchmark's real time per
// iteration, so a benchmark program can print its figures as ratios of one
// run against another after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

struct BenchCollector : benchmark::ConsoleReporter {
    std::map<std::string, double> seconds_per_iteration;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.iterations > 0)
                seconds_per_iteration[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};
