// The Intel HEX reader on the worst texts it accepts, each as large as a
// package may be (16 MiB): the most data, the most blocks (one byte each, in
// falling regions, so the sort has all the work), the most 0xFF gap fill
// from the fewest records, and records the reader only logs. Each fills up
// with end-of-file records, which the reader reads past. A last row is the
// hostile text that used to take minutes: one-byte blocks in falling regions
// up to the limit, now refused at the block bound. Counters: MiB, the text;
// peak_MiB, the most memory the arenas held at once (the reader's own and
// the result); blocks, the result's; accepted. Goal: under 50 ms and 64 MiB
// each. The wall time per iteration is the parse time.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "hex_text.h"
#include "linux_memory.h"
#include "linux_orvik.h"
#include "orvik_intelhex.h"
#include "orvik_log.h"

namespace
{
const u64 kPackageLimit = OA_MEGABYTES(16);
// The package around the text: 20 bytes of header, 4 of CRC copy.
const u64 kTextLimit = kPackageLimit - 24;

// The arenas' blocks, counted: what is held now and the most at once.
u64 gHeld, gPeak;
PlatformMemoryBlock* counting_allocate(u64 size, u32 flags)
{
    PlatformMemoryBlock* block = linux_memory_allocate(size, flags);
    if (block)
    {
        gHeld += block->size + sizeof(PlatformMemoryBlock);
        if (gHeld > gPeak) gPeak = gHeld;
    }
    return block;
}
void counting_deallocate(PlatformMemoryBlock* block)
{
    gHeld -= block->size + sizeof(PlatformMemoryBlock);
    linux_memory_deallocate(block);
}

std::string region(u32 r) { return hex_record(0, 4, {(u8)(r >> 8), (u8)r}); }

// Up to the text limit with records that add nothing.
std::string fill_up(std::string text, const std::string& filler)
{
    while (text.size() + filler.size() <= kTextLimit) text += filler;
    return text;
}

std::string text_of(int kind)
{
    std::string text;
    const std::string eof = ":00000001FF\n";
    switch (kind)
    {
    case 0: // the most data: 64 full regions in 255-byte records
    {
        std::vector<u8> bytes(255);
        for (u32 i = 0; i < bytes.size(); ++i) bytes[i] = (u8)(i * 7);
        for (u32 r = 0; r < HEX_MAX_BYTES / 0x10000; ++r)
        {
            text += region(r);
            u32 a = 0;
            for (; a + 255 <= 0x10000; a += 255) text += hex_record(a, 0, bytes);
            text += hex_record(a, 0, std::vector<u8>(bytes.begin(), bytes.begin() + (0x10000 - a)));
        }
        return fill_up(text, eof);
    }
    case 1: // the most blocks, in falling regions
        for (u32 r = HEX_MAX_BLOCKS; r-- > 0;) text += region(r) + hex_record(0x10, 0, {(u8)r});
        return fill_up(text, eof);
    case 2: // the most gap fill: a byte every 1 KiB
        for (u32 r = 0; r < HEX_MAX_BYTES / 0x10000; ++r)
        {
            text += region(r);
            for (u32 a = 1023; a < 0x10000; a += 1024) text += hex_record(a, 0, {1});
        }
        return fill_up(text, eof);
    case 3: // start-address records, each logged (into a muted group)
        text = hex_record(0, 0, {1, 2, 3, 4});
        return fill_up(text, hex_record(0, 5, {0, 0, 8, 0}));
    default: // refused: one-byte blocks in falling regions up to the limit
        for (u32 r = 0xFFFF; text.size() + 40 <= kTextLimit; r = r ? r - 1 : 0xFFFF)
            text += region(r) + hex_record(0x10, 0, {(u8)r});
        return text;
    }
}

const char* kNames[] = {"most_data", "most_blocks", "most_gap_fill", "logged_records", "refused_falling_blocks"};

void BM_HexWorstAccepted(benchmark::State& state)
{
    static OA_Logger* logger = create_logger();
    gLogger = logger;
    u32 muted = get_or_create_log_group(logger, OA_STR("null"), OA_LogLevel_Silent, 0);
    std::string text = text_of((int)state.range(0));
    state.SetLabel(kNames[state.range(0)]);
    gBlockAllocator.allocate = counting_allocate;
    gBlockAllocator.deallocate = counting_deallocate;
    gHeld = gPeak = 0;
    u32 blocks = 0;
    for (auto _ : state)
    {
        OA_MemoryArena arena = {};
        HexFile file = hex_parse_file(&arena, OA_String{(u32)text.size(), (u8*)text.data()}, muted);
        benchmark::DoNotOptimize(file.blocks);
        blocks = file.count;
        free_arena(&arena);
    }
    gBlockAllocator.allocate = linux_memory_allocate;
    gBlockAllocator.deallocate = linux_memory_deallocate;
    state.counters["accepted"] = blocks != 0;
    state.counters["MiB"] = (f64)text.size() / (1 << 20);
    state.counters["peak_MiB"] = (f64)gPeak / (1 << 20);
    state.counters["blocks"] = blocks;
}

struct BlockSetup
{
    BlockSetup()
    {
        linux_memory_init();
        gBlockAllocator.allocate = linux_memory_allocate;
        gBlockAllocator.deallocate = linux_memory_deallocate;
    }
} gBlockSetup;
} // namespace

BENCHMARK(BM_HexWorstAccepted)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    bench::run_benchmarks(&argc, argv, &reporter);
    // The worst of the texts against the goals each must keep.
    double slowest = 0, most = 0;
    for (const auto& [name, time] : reporter.times)
    {
        slowest = std::max(slowest, time);
        auto peak = reporter.counters[name].find("peak_MiB");
        if (peak != reporter.counters[name].end()) most = std::max(most, (double)peak->second);
    }
    if (slowest > 0) printf("HEX reader, the slowest text: %.1f ms (goal under 50 ms)\n", slowest);
    if (most > 0) printf("HEX reader, the most memory at once: %.1f MiB (goal under 64 MiB)\n", most);
    return 0;
}
