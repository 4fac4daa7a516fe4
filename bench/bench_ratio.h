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
// Keeps each run's time per iteration (the median when repeated) by name, in
// the benchmark's own unit: wall time, this thread's processor time, and its
// counters.
struct RatioReporter : benchmark::ConsoleReporter
{
    std::map<std::string, double> times, cpu;
    std::map<std::string, benchmark::UserCounters> counters;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            if ((run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") ||
                (run.run_type == Run::RT_Iteration && run.repetitions <= 1 && run.iterations > 0))
            {
                times[name] = run.GetAdjustedRealTime();
                cpu[name] = run.GetAdjustedCPUTime();
                counters[name] = run.counters;
            }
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

// The closing lines, one a figure, as tools/bench.sh reads them:
// "<what>: <ratio> (goal at most <goal>)", or without the goal where there is
// none.
inline void print_ratio(const char* what, double ratio, double goal)
{
    printf("%s: %.2f (goal at most %.1f)\n", what, ratio, goal);
}
inline void print_ratio(const char* what, double ratio) { printf("%s: %.2f\n", what, ratio); }

// Our time over the peer's from the same run, or 0 when either is missing.
inline double time_ratio(const RatioReporter& reporter, const char* own, const char* peer)
{
    auto a = reporter.times.find(own), b = reporter.times.find(peer);
    if (a == reporter.times.end() || b == reporter.times.end() || !(a->second > 0) || !(b->second > 0)) return 0;
    return a->second / b->second;
}

// Prints our time over the peer's from the same run against the goal.
inline void print_time_ratio(const RatioReporter& reporter, const char* own, const char* peer, const char* what,
                             double goal)
{
    if (double ratio = time_ratio(reporter, own, peer)) print_ratio(what, ratio, goal);
}
inline void print_time_ratio(const RatioReporter& reporter, const char* own, const char* peer, const char* what)
{
    if (double ratio = time_ratio(reporter, own, peer)) print_ratio(what, ratio);
}
} // namespace bench
