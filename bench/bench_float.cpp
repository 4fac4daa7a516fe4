// Shortest printing of the same random doubles by string_from_f64,
// std::to_chars and snprintf("%.17g"). The closing line gives our time over
// std::to_chars's (the goal: at most 0.8).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "float_dragonbox.h"
#include "bench_ratio.h"

// Three benchmarks print one double per iteration from a shared table, built at the first call
// from a fixed seed, so that each printer meets the same values in the same order. main then sets
// the time of string_from_f64 against that of std::to_chars; the snprintf figure stands only in
// the listing.
static const std::vector<f64>& bench_values()
{
    static std::vector<f64> values = [] {
        std::vector<f64> v;
        std::mt19937_64 rng(12345);
        while (v.size() < 4096)
        {
            // Random bit patterns spread the values over the whole range of exponents. About one
            // in 2048 is an infinity or NaN and is drawn again.
            u64 bits = rng();
            f64 x;
            memcpy(&x, &bits, sizeof(x));
            if (std::isfinite(x)) v.push_back(x);
        }
        return v;
    }();
    return values;
}

static void BM_string_from_f64(benchmark::State& state)
{
    const std::vector<f64>& values = bench_values();
    u8 buffer[256];
    size_t i = 0;
    for (auto _ : state)
    {
        u32 n = string_from_f64(OA_String{sizeof(buffer), buffer}, values[i], 0, U32_MAX);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        // The mask wraps the index without a division and needs a power of two as table size: 4095
        // + 1 = 4096, and 4096 & 4095 = 0.
        i = (i + 1) & (values.size() - 1);
    }
}
BENCHMARK(BM_string_from_f64);

static void BM_to_chars(benchmark::State& state)
{
    const std::vector<f64>& values = bench_values();
    char buffer[256];
    size_t i = 0;
    for (auto _ : state)
    {
        auto r = std::to_chars(buffer, buffer + sizeof(buffer), values[i]);
        benchmark::DoNotOptimize(r.ptr);
        benchmark::ClobberMemory();
        i = (i + 1) & (values.size() - 1);
    }
}
BENCHMARK(BM_to_chars);

static void BM_snprintf_17g(benchmark::State& state)
{
    const std::vector<f64>& values = bench_values();
    char buffer[256];
    size_t i = 0;
    for (auto _ : state)
    {
        // Seventeen significant digits bring back the same double but are not the shortest: 0.1
        // gives 0.10000000000000001.
        int n = snprintf(buffer, sizeof(buffer), "%.17g", values[i]);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        i = (i + 1) & (values.size() - 1);
    }
}
BENCHMARK(BM_snprintf_17g);

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    bench::run_benchmarks(&argc, argv, &reporter);
    bench::print_time_ratio(reporter, "BM_string_from_f64", "BM_to_chars", "string_from_f64 time vs std::to_chars", 0.8);
    return 0;
}
