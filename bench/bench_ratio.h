// bench_ratio.h: a console reporter that also keeps each benchmark's time
// per iteration by name, so that main() can print ours against the peer's
// from the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

namespace bench
{
// Keeps each run's time per iteration (the median when repeated) by name.
struct RatioReporter : benchmark::ConsoleReporter
{
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                times[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1 && run.iterations > 0)
                times[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Runs the benchmarks the command line picks, through the reporter.
inline void run_benchmarks(int* argc, char** argv, RatioReporter* reporter)
{
    benchmark::Initialize(argc, argv);
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
}

// Prints our time over the peer's from the same run against the goal.
inline void print_time_ratio(const RatioReporter& reporter, const char* own, const char* peer, const char* what,
                             double goal)
{
    auto a = reporter.times.find(own), b = reporter.times.find(peer);
    if (a == reporter.times.end() || b == reporter.times.end() || !(a->second > 0) || !(b->second > 0)) return;
    printf("%s: %.2f (goal at most %.1f)\n", what, a->second / b->second, goal);
}
} // namespace bench
