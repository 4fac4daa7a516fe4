// Inflating the same data with this program's decoder, zlib and libdeflate,
// and CRC-32 against zlib's. Throughput is of the inflated bytes; the
// counter "ratio" is compressed size over inflated size. The CRC-32 runs
// with the table update (argument 0) and with carry-less multiplication
// (1, where the processor has it); the closing lines give zlib's time over
// ours for the path the program takes here and for the table path (the
// goal: at least 1.0), and the peers' inflate time over ours for each
// fixture (against libdeflate the goal is at least 0.8).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <map>
#include <string>

#include "inflate_fixtures.h"
#include "linux_font_data.h"
#include "orvik_stream.h"
#include "test_support.h"
#include "bench_ratio.h"

namespace {

// Times three inflate decoders on identical compressed bytes and two CRC-32 routines on identical
// plain bytes, so that their times can be divided by each other. The inputs are made once, outside
// the timed loops, and shared by the benchmarks; each inflate run checks that its decoder reported
// success. main runs them all, then looks the times up by benchmark name and prints the peers'
// time over ours, where a larger figure means that ours is faster.
struct Corpus
{
    Bytes data;
    Bytes compressed;
};

// Fills a slot at its first use and hands out a reference to it afterwards; empty data marks a
// slot not yet made. kind indexes the array directly, so it must be 0 or 1.
const Corpus& corpus(int kind)
{
    static Corpus corpora[2];
    Corpus& c = corpora[kind];
    if (c.data.empty())
    {
        c.data = kind == 0 ? make_text(8u << 20, 1) : make_binary(8u << 20, 2);
        c.compressed = zlib_compress(c.data, 6);
    }
    return c;
}

const char* kind_name(int kind) { return kind == 0 ? "text" : "binary"; }

// Called after the timed loop, when the iteration count is final. Each iteration counts as the
// inflated size, not the compressed one.
void finish(benchmark::State& state, const Corpus& c)
{
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.data.size());
    state.counters["ratio"] = (double)c.compressed.size() / (double)c.data.size();
}

void BM_InflateOwn(benchmark::State& state)
{
    const Corpus& c = corpus((int)state.range(0));
    state.SetLabel(kind_name((int)state.range(0)));
    OA_MemoryArena arena = {};
    // One output buffer serves all iterations, so its allocation stays out of the measured time.
    u8* out = (u8*)allocate_size_(&arena, c.data.size(), no_clear_alloc_info());
    for (auto _ : state)
    {
        OA_Stream stream = {};
        stream.contents = OA_Buffer{c.compressed.size(), (u8*)c.compressed.data()};
        // Set anew on each pass with the full capacity, because the size is compared with the
        // expected length after the call.
        OA_Buffer dest = {c.data.size(), out};
        if (!deflate_decompress(&arena, &stream, &dest) || dest.size != c.data.size()) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out[dest.size / 2]);
    }
    finish(state, c);
    free_arena(&arena);
}

void BM_InflateZlib(benchmark::State& state)
{
    const Corpus& c = corpus((int)state.range(0));
    state.SetLabel(kind_name((int)state.range(0)));
    Bytes out(c.data.size());
    for (auto _ : state)
    {
        z_stream z = {};
        // Negative window bits select raw deflate with a 32 KiB window (2^15): zlib expects no
        // header and computes no checksum, so it does the same work as the other two decoders.
        // This set-up and inflateEnd lie inside the loop and count towards zlib's time.
        inflateInit2(&z, -15);
        z.next_in = (Bytef*)c.compressed.data();
        z.avail_in = (uInt)c.compressed.size();
        z.next_out = out.data();
        z.avail_out = (uInt)out.size();
        // With Z_FINISH the whole stream must inflate in this one call; the output buffer has
        // exactly the inflated size, and anything but Z_STREAM_END is a failure.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out[out.size() / 2]);
    }
    finish(state, c);
}

void BM_InflateLibdeflate(benchmark::State& state)
{
    const Corpus& c = corpus((int)state.range(0));
    state.SetLabel(kind_name((int)state.range(0)));
    Bytes out(c.data.size());
    // The decompressor is reusable, so it is made once and, unlike zlib's state, costs nothing per
    // iteration.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state)
    {
        size_t actual = 0;
        if (libdeflate_deflate_decompress(d, c.compressed.data(), c.compressed.size(), out.data(), out.size(),
                                          &actual) != LIBDEFLATE_SUCCESS)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(out[actual / 2]);
    }
    libdeflate_free_decompressor(d);
    finish(state, c);
}

bool has_carryless() { return __builtin_cpu_supports("pclmul"); }

void BM_Crc32Own(benchmark::State& state)
{
    const Corpus& c = corpus(1);
    bool carryless = state.range(0) != 0;
    state.SetLabel(carryless ? "carry-less" : "table");
    // Leaves before the switch below is touched, so a processor without the instruction never runs
    // that path.
    if (carryless && !has_carryless())
    {
        state.SkipWithError("no carry-less multiplication on this processor");
        return;
    }
    crc32_use_carryless(carryless);
    for (auto _ : state) benchmark::DoNotOptimize(crc32(c.data.size(), c.data.data(), &gCrc32IeeeSpec));
    // The switch outlasts this function; it goes back to the table path for whatever runs next.
    crc32_use_carryless(0);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.data.size());
}

void BM_Crc32Zlib(benchmark::State& state)
{
    const Corpus& c = corpus(1);
    // The arguments tell the two crc32 functions apart: zlib's takes the start value, pointer and
    // length, ours the length, pointer and spec.
    for (auto _ : state) benchmark::DoNotOptimize(::crc32(0L, c.data.data(), (uInt)c.data.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.data.size());
}

// The embedded interface font, as the toolkit inflates it at start-up.
void BM_GzipInterfaceFont(benchmark::State& state)
{
    OA_MemoryArena arena = {};
    u64 size = 0;
    for (auto _ : state)
    {
        // Gives back each pass's output at the end of the pass, so the arena does not grow with
        // the iteration count.
        OA_TemporaryMemory temp = begin_temporary_memory(&arena);
        OA_Buffer out = gzip_decompress(&arena, OA_Buffer{gInterfaceFontBlobSize, (u8*)gInterfaceFontBlob});
        if (!out.data) state.SkipWithError("failed");
        size = out.size;
        end_temporary_memory(temp);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
    free_arena(&arena);
}

} // namespace

// Each Arg becomes a suffix of the name, as in "BM_InflateOwn/0", and main looks the times up by
// these names. An option that alters the name, such as Iterations, would make its lookup miss.
BENCHMARK(BM_InflateOwn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateZlib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateLibdeflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipInterfaceFont)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Own)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    bench::run_benchmarks(&argc, argv, &reporter);
    double zlib = reporter.times["BM_Crc32Zlib"];
    double table = reporter.times["BM_Crc32Own/0"];
    double carryless = reporter.times["BM_Crc32Own/1"];
    // Follows the same processor test as the benchmark, so a skipped carry-less run is not used
    // for the first line.
    double chosen = has_carryless() ? carryless : table;
    // The guards drop a line whose times are missing, as when a command-line filter left a
    // benchmark out.
    if (zlib > 0 && chosen > 0)
        printf("CRC-32 speed vs zlib (%s, as the program runs here): %.2f (goal at least 1.0)\n",
               has_carryless() ? "carry-less" : "table", zlib / chosen);
    if (zlib > 0 && table > 0) printf("CRC-32 speed vs zlib, table path: %.2f\n", zlib / table);
    for (int kind = 0; kind < 2; ++kind)
    {
        const char* own_name[2] = {"BM_InflateOwn/0", "BM_InflateOwn/1"};
        const char* libdeflate_name[2] = {"BM_InflateLibdeflate/0", "BM_InflateLibdeflate/1"};
        const char* zlib_name[2] = {"BM_InflateZlib/0", "BM_InflateZlib/1"};
        double own = reporter.times[own_name[kind]];
        double libdeflate = reporter.times[libdeflate_name[kind]];
        double zlibInflate = reporter.times[zlib_name[kind]];
        // Peer time over own time is relative speed: 8 ms for libdeflate and 10 ms for ours give
        // 0.80, just at the goal.
        if (own > 0 && libdeflate > 0)
            printf("Inflate speed vs libdeflate, %s: %.2f (goal at least 0.8)\n", kind_name(kind), libdeflate / own);
        if (own > 0 && zlibInflate > 0) printf("Inflate speed vs zlib, %s: %.2f\n", kind_name(kind), zlibInflate / own);
    }
    return 0;
}
