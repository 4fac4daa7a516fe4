// The first frame over a data directory that holds many files named as the
// program's logs (another program's, or years of runs): its log file made
// and the old ones pruned to the newest few. Per file the time should stay
// flat from a thousand files to sixty thousand (the prune is one pass over
// the listing); the removal of the files themselves is most of it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "app_harness.h"

namespace
{
// `count` empty files named as logs of earlier runs, one a minute.
void make_logs(const std::string& dir, s64 count)
{
    for (s64 i = 0; i < count; ++i)
    {
        s64 minutes = i;
        char name[64];
        snprintf(name, sizeof(name), "%s/log_2020-%02d-%02d_%02d-%02d-00.txt", dir.c_str(),
                 (int)(1 + minutes / (60 * 24 * 28) % 12), (int)(1 + minutes / (60 * 24) % 28),
                 (int)(minutes / 60 % 24), (int)(minutes % 60));
        int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }
}

void BM_FirstFrameOverManyLogFiles(benchmark::State& state)
{
    s64 count = state.range(0);
    for (auto _ : state)
    {
        state.PauseTiming();
        AppHarness* h = new AppHarness();
        make_logs(h->dir, count);
        state.ResumeTiming();
        h->frame();
        state.PauseTiming();
        if (!h->file_exists("log_2026-12-19_07-30-15.txt")) state.SkipWithError("no log file made");
        delete h;
        state.ResumeTiming();
    }
    state.SetComplexityN(count);
    state.counters["us_per_file"] =
        benchmark::Counter((double)count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_FirstFrameOverManyLogFiles)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(60000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
} // namespace

BENCHMARK_MAIN();
