// The formatting engine against the C library's snprintf on the same mix of
// formats as the program uses them: log line prefixes, integers, fixed-point
// floats and hexadecimal bytes. The closing line gives our time over
// snprintf's for the whole mix (the goal: at most 0.8).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>

#include "orvik_strings.h"
#include "bench_ratio.h"

// Formats the same five lines with stringf and with snprintf. The mix benchmarks write all five in
// one iteration, the others a single one picked by their argument. Each counts i up from 0 and
// derives the arguments from it, so both sides format the same values. The formats are written out
// in all four functions, so a change to one has to be made in the others too, or the ratio
// compares unlike work.
static const OA_String kLevel = OA_STR("WARNING---");
static const OA_String kGroup = OA_STR("Zr5-Midi");
static const OA_String kFile = OA_STR("zr5_midi_handler.cpp");

static void BM_stringf_mix(benchmark::State& state)
{
    // Each line is far shorter than 256 bytes, so truncation plays no part in the times.
    u8 buf[256];
    u32 i = 0;
    for (auto _ : state)
    {
        u32 n = 0;
        // %S takes an OA_String whole, with its size. The modulo keeps the counter within the four
        // digits of %04u.
        n += stringf(sizeof(buf), buf, "[%04u]:%S:%s[%S]:", i % 10000, kLevel, "", kGroup).size;
        n += stringf(sizeof(buf), buf, "%S:%u: Sent %u bytes to port %d.", kFile, 412u, 17u + (i & 7), -3).size;
        // The gain runs from -12.5 to 2.5 and the delay from 0 to 7.75. For i = 33 the line reads
        // "Gain -11.5 dB, delay +0.25 ms". The values are exact in binary at the printed digits,
        // so no rounding is exercised.
        n += stringf(sizeof(buf), buf, "Gain %.1f dB, delay %+.2f ms", -12.5 + (i & 15), 0.25 * (i & 31)).size;
        // The product wraps at 32 bits and fills the eight digits early on: i = 1 gives "01 00
        // 9E3779B1 1".
        n += stringf(sizeof(buf), buf, "%02X %02X %08X %x", i & 0xFF, (i >> 8) & 0xFF, i * 2654435761u, i).size;
        // Negative for the first 500 iterations, starting at -500, so the sign is covered as well.
        n += stringf(sizeof(buf), buf, "%u:%08X:%i %s", i, 0x34B2B7EFu, (int)i - 500, "ready").size;
        benchmark::DoNotOptimize(n);
        // Marks the buffer as used, so that the writes into it are not optimised away.
        benchmark::DoNotOptimize(buf);
        i++;
    }
}

static void BM_snprintf_mix(benchmark::State& state)
{
    char buf[256];
    u32 i = 0;
    for (auto _ : state)
    {
        u32 n = 0;
        // An OA_String goes in as %.*s, whose precision must be an int, hence the casts. The
        // returned length leaves out the NUL.
        n += (u32)snprintf(buf, sizeof(buf), "[%04u]:%.*s:%s[%.*s]:", i % 10000, (int)kLevel.size,
                           (const char*)kLevel.data, "", (int)kGroup.size, (const char*)kGroup.data);
        n += (u32)snprintf(buf, sizeof(buf), "%.*s:%u: Sent %u bytes to port %d.", (int)kFile.size,
                           (const char*)kFile.data, 412u, 17u + (i & 7), -3);
        n += (u32)snprintf(buf, sizeof(buf), "Gain %.1f dB, delay %+.2f ms", -12.5 + (i & 15), 0.25 * (i & 31));
        n += (u32)snprintf(buf, sizeof(buf), "%02X %02X %08X %x", i & 0xFF, (i >> 8) & 0xFF, i * 2654435761u, i);
        n += (u32)snprintf(buf, sizeof(buf), "%u:%08X:%i %s", i, 0x34B2B7EFu, (int)i - 500, "ready");
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        i++;
    }
}

// One format of the mix at a time, to see where the time goes.
static void BM_stringf_one(benchmark::State& state)
{
    u8 buf[256];
    u32 i = 0;
    s64 which = state.range(0);
    for (auto _ : state)
    {
        u32 n = 0;
        // The choice is made inside the timed loop, here and in BM_snprintf_one alike, so its
        // small cost falls on both sides.
        switch (which)
        {
        case 0: n = stringf(sizeof(buf), buf, "[%04u]:%S:%s[%S]:", i % 10000, kLevel, "", kGroup).size; break;
        case 1: n = stringf(sizeof(buf), buf, "%S:%u: Sent %u bytes to port %d.", kFile, 412u, 17u + (i & 7), -3).size; break;
        case 2: n = stringf(sizeof(buf), buf, "Gain %.1f dB, delay %+.2f ms", -12.5 + (i & 15), 0.25 * (i & 31)).size; break;
        case 3: n = stringf(sizeof(buf), buf, "%02X %02X %08X %x", i & 0xFF, (i >> 8) & 0xFF, i * 2654435761u, i).size; break;
        default: n = stringf(sizeof(buf), buf, "%u:%08X:%i %s", i, 0x34B2B7EFu, (int)i - 500, "ready").size; break;
        }
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        i++;
    }
}

// The case numbers must match those of BM_stringf_one, or the same argument would time different
// formats on the two sides.
static void BM_snprintf_one(benchmark::State& state)
{
    char buf[256];
    u32 i = 0;
    s64 which = state.range(0);
    for (auto _ : state)
    {
        int n = 0;
        switch (which)
        {
        case 0:
            n = snprintf(buf, sizeof(buf), "[%04u]:%.*s:%s[%.*s]:", i % 10000, (int)kLevel.size,
                         (const char*)kLevel.data, "", (int)kGroup.size, (const char*)kGroup.data);
            break;
        case 1:
            n = snprintf(buf, sizeof(buf), "%.*s:%u: Sent %u bytes to port %d.", (int)kFile.size,
                         (const char*)kFile.data, 412u, 17u + (i & 7), -3);
            break;
        case 2: n = snprintf(buf, sizeof(buf), "Gain %.1f dB, delay %+.2f ms", -12.5 + (i & 15), 0.25 * (i & 31)); break;
        case 3: n = snprintf(buf, sizeof(buf), "%02X %02X %08X %x", i & 0xFF, (i >> 8) & 0xFF, i * 2654435761u, i); break;
        default: n = snprintf(buf, sizeof(buf), "%u:%08X:%i %s", i, 0x34B2B7EFu, (int)i - 500, "ready"); break;
        }
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        i++;
    }
}

BENCHMARK(BM_stringf_mix);
BENCHMARK(BM_snprintf_mix);
// DenseRange includes both ends, giving arguments 0 to 4; 4 lands in the default case.
BENCHMARK(BM_stringf_one)->DenseRange(0, 4);
BENCHMARK(BM_snprintf_one)->DenseRange(0, 4);

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    bench::run_benchmarks(&argc, argv, &reporter);
    // Only the two mixes go into the closing line; the single formats appear in the console table
    // alone. 80 ns against 100 ns would print 0.80, just meeting the goal.
    bench::print_time_ratio(reporter, "BM_stringf_mix", "BM_snprintf_mix", "stringf time vs snprintf, the program's mix",
                            0.8);
    return 0;
}
