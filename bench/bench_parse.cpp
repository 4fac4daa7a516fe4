// The number parsers against the C library on the same texts: floats in
// their shortest and 17-digit forms against strtod, integers against strtoll.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "orvik_strings.h"

// NUL-terminated texts (for the C library), each with its length.
struct BenchTexts
{
    std::vector<std::string> texts;
    u64 bytes = 0;
};

// Filled on the first call for a form and reused after that, so callers fetch it before their
// timed loop. Both forms start from the same seed and so hold the same 4096 values, written
// differently. The form indexes sets and must be 0 or 1.
static const BenchTexts& float_texts(int form)
{
    static BenchTexts sets[2];
    BenchTexts& set = sets[form];
    if (set.texts.empty())
    {
        std::mt19937_64 rng(0xbe7c0001);
        for (u32 i = 0; i < 4096; i++)
        {
            f64 v;
            do
            {
                // Random bits spread the values over the whole exponent range. NaN fails v == v,
                // and an infinity minus itself is NaN, so both are drawn again.
                u64 bits = rng();
                memcpy(&v, &bits, 8);
            } while (v != v || v - v != 0);
            // Ample: the longest 17-digit form, such as -1.2345678901234567e-308, has 24
            // characters.
            char buffer[64];
            // std::to_chars writes no terminator. The size less one keeps a byte free for the NUL
            // put at the returned end.
            if (form == 0) *std::to_chars(buffer, buffer + sizeof(buffer) - 1, v).ptr = 0;
            else snprintf(buffer, sizeof(buffer), "%.17g", v);
            set.texts.push_back(buffer);
            set.bytes += strlen(buffer);
        }
    }
    return set;
}

static const BenchTexts& integer_texts()
{
    static BenchTexts set;
    if (set.texts.empty())
    {
        std::mt19937_64 rng(0xbe7c0002);
        for (u32 i = 0; i < 4096; i++)
        {
            // The shift of 0 to 62 bits varies the length of the numbers: a shift of 62 leaves
            // only 0 to 3, while small shifts leave up to 19 digits. Unshifted draws would nearly
            // all be long.
            s64 v = (s64)(rng() >> (rng() % 63));
            if (rng() & 1) v = -v;
            std::string t = std::to_string(v);
            set.bytes += t.size();
            set.texts.push_back(t);
        }
    }
    return set;
}

// One iteration parses the whole set, so both totals are iterations times the set's figures. Call
// it after the loop, when the iteration count is final.
static void finish(benchmark::State& state, const BenchTexts& set)
{
    state.SetItemsProcessed(state.iterations() * (s64)set.texts.size());
    state.SetBytesProcessed(state.iterations() * (s64)set.bytes);
}

static void BM_try_float_from_string(benchmark::State& state)
{
    const BenchTexts& set = float_texts((int)state.range(0));
    for (auto _ : state)
    {
        for (const std::string& t : set.texts)
        {
            f64 v;
            u32 n = try_float_from_string(OA_String{(u32)t.size(), (u8*)t.data()}, &v);
            // Value and length are both marked as used, or the compiler could drop the parsing
            // whose results nothing reads.
            benchmark::DoNotOptimize(v);
            benchmark::DoNotOptimize(n);
        }
    }
    finish(state, set);
}

static void BM_strtod(benchmark::State& state)
{
    const BenchTexts& set = float_texts((int)state.range(0));
    for (auto _ : state)
    {
        for (const std::string& t : set.texts)
        {
            char* end;
            // strtod gets no length and stops at the terminator, which c_str() provides. Its end
            // pointer is the counterpart of the length returned by the other parser.
            f64 v = strtod(t.c_str(), &end);
            benchmark::DoNotOptimize(v);
            benchmark::DoNotOptimize(end);
        }
    }
    finish(state, set);
}

static void BM_try_number_from_string(benchmark::State& state)
{
    const BenchTexts& set = integer_texts();
    for (auto _ : state)
    {
        for (const std::string& t : set.texts)
        {
            s64 v;
            u32 n = try_number_from_string(OA_String{(u32)t.size(), (u8*)t.data()}, &v);
            benchmark::DoNotOptimize(v);
            benchmark::DoNotOptimize(n);
        }
    }
    finish(state, set);
}

static void BM_strtoll(benchmark::State& state)
{
    const BenchTexts& set = integer_texts();
    for (auto _ : state)
    {
        for (const std::string& t : set.texts)
        {
            char* end;
            // Base 0 picks the base from the prefix. std::to_string writes no leading zeros, so
            // these texts are read as decimal.
            long long v = strtoll(t.c_str(), &end, 0);
            benchmark::DoNotOptimize(v);
            benchmark::DoNotOptimize(end);
        }
    }
    finish(state, set);
}

// Argument 0: shortest forms; 1: 17 significant digits.
BENCHMARK(BM_try_float_from_string)->Arg(0)->Arg(1);
BENCHMARK(BM_strtod)->Arg(0)->Arg(1);
BENCHMARK(BM_try_number_from_string);
BENCHMARK(BM_strtoll);

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    bench::run_benchmarks(&argc, argv, &reporter);
    // The names carry the argument after a slash, as the reporter stores them. If a command line
    // filter leaves out either one, the line is not printed. No goal is passed, so only the ratio
    // appears.
    bench::print_time_ratio(reporter, "BM_try_float_from_string/0", "BM_strtod/0",
                            "try_float_from_string time vs strtod, shortest forms");
    bench::print_time_ratio(reporter, "BM_try_float_from_string/1", "BM_strtod/1",
                            "try_float_from_string time vs strtod, 17 digits");
    bench::print_time_ratio(reporter, "BM_try_number_from_string", "BM_strtoll", "try_number_from_string time vs strtoll");
    return 0;
}
