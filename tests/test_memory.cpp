// Memory blocks, the block list, arenas, scopes and the circular buffer.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "linux_font_data.h"
#include "orvik_stream.h"
#include "test_support.h"

// Tests the program's Linux memory layer from raw blocks up to arenas, scopes, page release and a
// mirrored ring buffer. Blocks hang on one process-wide list in gLinuxMemory, guarded by a ticket
// pair, so the block tests compare node counts before and after instead of expecting an empty
// list. Arenas draw their memory from such blocks, and temporary scopes rewind an arena to the
// block and fill level it had at the start. The settling tests measure resident memory through
// smaps, so the pages must be touched before the baseline is taken. The node count here walks the
// list without taking a ticket, so call it only while no other thread maps or releases blocks.
static u32 count_list_nodes()
{
    u32 n = 0;
    // The list is circular: the walk ends on coming back to the sentinel, which is not counted, so
    // an empty list gives 0.
    for (PlatformMemoryListNode* node = gLinuxMemory.sentinel.next; node != &gLinuxMemory.sentinel; node = node->next) n++;
    return n;
}

TEST(Blocks, HeaderListAndZeroSize)
{
    u32 before = count_list_nodes();
    PlatformMemoryBlock* a = linux_memory_allocate(100, 0);
    PlatformMemoryBlock* b = linux_memory_allocate(0, 0);
    PlatformMemoryBlock* c = linux_memory_allocate(4096, 0);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b->size, 0u);
    // A block of size zero still has a header and a base, 64 bytes behind the start of the block.
    EXPECT_EQ(b->base, (u8*)b + 64);
    EXPECT_EQ((umm)a->base % 64, 0u);
    for (u32 i = 0; i < 100; i++) EXPECT_EQ(a->base[i], 0);
    EXPECT_EQ(count_list_nodes(), before + 3);
    linux_memory_deallocate(b);
    // The middle block was released, so its neighbours must now point at each other. This also
    // fixes the order: later blocks are linked behind earlier ones.
    EXPECT_EQ(a->listNode.next, &c->listNode);
    EXPECT_EQ(c->listNode.prev, &a->listNode);
    linux_memory_deallocate(nullptr);
    // Releasing null must return before the lock: a pass through it would move ticketServing on.
    u64 serving = gLinuxMemory.ticketServing;
    linux_memory_deallocate(nullptr);
    EXPECT_EQ(gLinuxMemory.ticketServing, serving);
    linux_memory_deallocate(a);
    linux_memory_deallocate(c);
    EXPECT_EQ(count_list_nodes(), before);
}

TEST(Blocks, RefusedMappingReturnsNull)
{
    // Adding the 64 header bytes to this size wraps around to 55, which would map happily as a
    // tiny block, so the overflow has to be caught before mapping.
    EXPECT_EQ(linux_memory_allocate(U64_MAX - 8, 0), nullptr);
    // This is 2^50 bytes. The sum with the header does not wrap, so here the refusal has to come
    // from the mapping itself.
    EXPECT_EQ(linux_memory_allocate(OA_GIGABYTES(1) * 1024 * 1024, 0), nullptr);
}

TEST(Blocks, ConcurrentMapAndReleaseKeepsTheList)
{
    u32 before = count_list_nodes();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
    {
        threads.emplace_back([] {
            PlatformMemoryBlock* held[16] = {};
            for (int i = 0; i < 2000; i++)
            {
                // Each thread keeps 16 live blocks. From i = 16 on, a slot's block from 16 rounds
                // ago is released before the slot is filled again, so releases and allocations of
                // eight threads interleave on the shared list.
                int slot = i % 16;
                if (held[slot]) linux_memory_deallocate(held[slot]);
                held[slot] = linux_memory_allocate(64, 0);
            }
            // The loop made 2000 blocks and released 1984 of them; the last 16 go here, which is
            // what lets the count return to its start.
            for (PlatformMemoryBlock* b : held) linux_memory_deallocate(b);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(count_list_nodes(), before);
    // Equal tickets mean that every ticket drawn was also served, so the lock is free. The plain
    // reads are fine because the threads have been joined.
    EXPECT_EQ(gLinuxMemory.ticketNext, gLinuxMemory.ticketServing);
}

TEST(Arena, BlockSizesAroundOneMebibyte)
{
    struct Case { u64 request; u64 blockSize; };
    // One mebibyte is the smallest block an arena asks for. A request one byte larger gets a block
    // of exactly its own size, and a request of zero still opens a block and returns its base.
    const Case cases[] = {{0, 1048576}, {1, 1048576}, {1048576, 1048576}, {1048577, 1048577}, {3000000, 3000000}};
    for (const Case& c : cases)
    {
        OA_MemoryArena arena = {};
        void* p = allocate_size_(&arena, c.request);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(arena.currentBlock, nullptr);
        EXPECT_EQ(arena.currentBlock->size, c.blockSize) << c.request;
        EXPECT_EQ(arena.currentBlock->used, c.request);
        EXPECT_EQ(p, arena.currentBlock->base);
        free_arena(&arena);
        EXPECT_EQ(arena.currentBlock, nullptr);
    }
}

TEST(Arena, AlignmentGapAndOverflowToNewBlock)
{
    OA_MemoryArena arena = {};
    // Alignment 1 leaves the fill level at an odd 5, so the next request with default alignment
    // has to skip bytes.
    u8* first = (u8*)allocate_size_(&arena, 5, align_alloc_info(1));
    u8* aligned = (u8*)allocate_size_(&arena, 4);
    EXPECT_EQ(aligned, first + 8);
    // The gap counts as used: 5 bytes, 3 skipped, 4 allocated, 12 in all.
    EXPECT_EQ(arena.currentBlock->used, 12u);
    u8* wide = (u8*)allocate_size_(&arena, 1, align_alloc_info(64));
    EXPECT_EQ((umm)wide % 64, 0u);

    PlatformMemoryBlock* old = arena.currentBlock;
    // The 64-byte alignment moved the fill level from 12 to 64 and the one byte made it 65, so
    // 1048511 bytes are left. Asking for one more forces a second block.
    u64 rest = old->size - old->used;
    u8* big = (u8*)allocate_size_(&arena, rest + 1, align_alloc_info(1));
    EXPECT_NE(arena.currentBlock, old);
    EXPECT_EQ(arena.currentBlock->prev, old);
    // The old block still has its 1048511 free bytes, but the arena serves only from its current
    // block. That one is 1048576 bytes with 1048512 taken, so the byte fits right behind.
    u8* small = (u8*)allocate_size_(&arena, 1, align_alloc_info(1));
    EXPECT_EQ(small, big + rest + 1) << "small requests go to the new block";
    // Added to the fill level, this size wraps to a small number that would seem to fit the
    // current block, so the fit check must not be fooled by the sum.
    EXPECT_EQ(allocate_size_(&arena, U64_MAX - 100), nullptr) << "refused block gives null";
    free_arena(&arena);
}

TEST(Arena, ClearedAfterScopeAndReset)
{
    OA_MemoryArena arena = {};
    // Puts something in front of the scope, so ending it has to rewind to a fill level other than
    // zero.
    allocate_size_(&arena, 16);
    OA_TemporaryMemory temp = begin_temporary_memory(&arena);
    EXPECT_EQ(arena.tempCount, 1u);
    u8* dirty = (u8*)allocate_size_(&arena, 256);
    // Leaves non-zero bytes behind, so the zeros read after the rewind can only come from clearing
    // the reused stretch.
    memset(dirty, 0xAB, 256);
    end_temporary_memory(temp);
    EXPECT_EQ(arena.tempCount, 0u);
    u8* again = (u8*)allocate_size_(&arena, 256);
    EXPECT_EQ(again, dirty);
    for (int i = 0; i < 256; i++) ASSERT_EQ(again[i], 0);
    memset(again, 0xCD, 256);
    u8* noclear = (u8*)allocate_size_(&arena, 8, no_clear_alloc_info());
    (void)noclear;

    // Three blocks, then reset keeps the oldest, emptied.
    PlatformMemoryBlock* oldest = arena.currentBlock;
    // The first block has 280 bytes in use and cannot hold a whole mebibyte. Each of these two
    // requests therefore opens a block of its own and fills it.
    allocate_size_(&arena, OA_MEGABYTES(1));
    allocate_size_(&arena, OA_MEGABYTES(1));
    reset_arena(&arena);
    EXPECT_EQ(arena.currentBlock, oldest);
    EXPECT_EQ(oldest->used, 0u);
    EXPECT_EQ(oldest->prev, nullptr);
    // These 512 bytes cover the stretch from 16 to 272 that was filled with 0xCD, so the kept
    // block must be cleared again on reuse.
    u8* fresh = (u8*)allocate_size_(&arena, 512);
    for (int i = 0; i < 512; i++) ASSERT_EQ(fresh[i], 0);
    free_arena(&arena);

    OA_MemoryArena empty = {};
    // With no block to keep, reset still has to zero the scope count and must not reach through
    // the null block pointer.
    empty.tempCount = 3;
    reset_arena(&empty);
    EXPECT_EQ(empty.tempCount, 0u);
    EXPECT_EQ(empty.currentBlock, nullptr);
}

TEST(Arena, NestedScopesOverSeveralBlocks)
{
    OA_MemoryArena arena = {};
    // The scope starts on an arena without blocks, so ending it has to release all of them and
    // bring back the null pointer.
    OA_TemporaryMemory outer = begin_temporary_memory(&arena);
    allocate_size_(&arena, OA_MEGABYTES(1));
    OA_TemporaryMemory inner = begin_temporary_memory(&arena);
    allocate_size_(&arena, OA_MEGABYTES(1));
    allocate_size_(&arena, 10);
    EXPECT_EQ(arena.tempCount, 2u);
    (void)inner;
    end_temporary_memory(outer); // also discards the inner scope's blocks
    EXPECT_EQ(arena.currentBlock, nullptr);

    OA_MemoryArena two = {};
    allocate_size_(&two, 100);
    PlatformMemoryBlock* first = two.currentBlock;
    OA_TemporaryMemory a = begin_temporary_memory(&two);
    // Two mebibytes do not fit behind the first 100 bytes, so each scope gets a block of its own.
    // Ending them inner first steps back one block at a time, down to the first with its 100
    // bytes.
    allocate_size_(&two, OA_MEGABYTES(2));
    OA_TemporaryMemory b = begin_temporary_memory(&two);
    allocate_size_(&two, OA_MEGABYTES(3));
    end_temporary_memory(b);
    EXPECT_EQ(two.currentBlock->size, OA_MEGABYTES(2));
    end_temporary_memory(a);
    EXPECT_EQ(two.currentBlock, first);
    EXPECT_EQ(first->used, 100u);
    free_arena(&two);
}

TEST(Arena, CopyAndBootstrap)
{
    struct Record { OA_MemoryArena arena; u32 values[8]; };
    // The record lies at the start of the first block of the very arena it contains, so record and
    // arena live and die together.
    Record* r = bootstrap_allocate(Record);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ((void*)r, (void*)r->arena.currentBlock->base);
    EXPECT_EQ(r->arena.currentBlock->size, OA_MEGABYTES(1));
    EXPECT_EQ(r->arena.currentBlock->used, sizeof(Record));
    for (u32 v : r->values) EXPECT_EQ(v, 0u);
    const char text[] = "copied bytes";
    // The size includes the terminating zero, 13 bytes in all, which the string comparison below
    // relies on.
    char* copy = (char*)allocate_copy_(&r->arena, sizeof(text), text);
    EXPECT_STREQ(copy, text);
    EXPECT_EQ((u8*)copy, (u8*)r + sizeof(Record));
    // The arena is copied out first because free_arena also writes to the arena it is given, and
    // the record's own copy lies in the block being unmapped.
    OA_MemoryArena arena = r->arena;
    free_arena(&arena);
}

TEST(Arena, BootstrapOfARecordLargerThanABlock)
{
    struct Big { OA_MemoryArena arena; u8 bytes[OA_MEGABYTES(1) + 100]; };
    // A record above the minimum block size must get a block that holds it whole; reading its last
    // byte below touches the far end.
    Big* big = bootstrap_allocate(Big);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ((void*)big, (void*)big->arena.currentBlock->base);
    EXPECT_GE(big->arena.currentBlock->size, sizeof(Big));
    EXPECT_EQ(big->arena.currentBlock->used, sizeof(Big));
    EXPECT_EQ(big->bytes[sizeof(big->bytes) - 1], 0u);
    OA_MemoryArena arena = big->arena;
    free_arena(&arena);
}

// Resident pages of [start, start + size), whole pages inside it.
static u64 resident_pages(const void* start, u64 size)
{
    const u64 page = (u64)sysconf(_SC_PAGESIZE);
    // Start is rounded up and end down, so partly covered pages do not count. With 4096-byte
    // pages, 8192 bytes from 0x1040 give 0x2000 to 0x3000, one page. An arena's first page holds
    // the block header and is resident anyway.
    umm first = ((umm)start + page - 1) & ~(umm)(page - 1);
    umm end = ((umm)start + size) & ~(umm)(page - 1);
    if (end <= first) return 0;
    std::vector<unsigned char> state((end - first) / page);
    // A failed query returns a huge count, so callers expecting few or no resident pages fail
    // instead of passing unnoticed.
    if (mincore((void*)first, end - first, state.data()) != 0) return ~0ull;
    u64 count = 0;
    // Only the lowest bit of each entry tells whether the page is resident; the others are not
    // defined.
    for (unsigned char s : state) count += s & 1;
    return count;
}

// A fresh block is zero-filled already: a cleared allocation at its start
// (and a bootstrapped record) leaves its pages untouched, while a reused
// stretch of a block is cleared as before.
TEST(Arena, FreshBlocksAreNotClearedAgain)
{
    OA_MemoryArena arena = {};
    const u64 size = OA_MEGABYTES(8);
    u8* big = (u8*)allocate_size_(&arena, size);
    ASSERT_NE(big, nullptr);
    // Must come before the reads below, since reading a byte brings its page in.
    EXPECT_EQ(resident_pages(big, size), 0u);
    u8* after = (u8*)allocate_size_(&arena, OA_MEGABYTES(1) + 4096); // again a block of its own
    EXPECT_EQ(resident_pages(after, OA_MEGABYTES(1)), 0u);
    EXPECT_EQ(big[0], 0u);
    EXPECT_EQ(big[size - 1], 0u);
    EXPECT_EQ(after[OA_MEGABYTES(1)], 0u);

    OA_TemporaryMemory temp = begin_temporary_memory(&arena);
    u8* dirty = (u8*)allocate_size_(&arena, 1000);
    memset(dirty, 0x77, 1000);
    end_temporary_memory(temp);
    u8* again = (u8*)allocate_size_(&arena, 1000);
    ASSERT_EQ(again, dirty);
    for (u32 i = 0; i < 1000; ++i) ASSERT_EQ(again[i], 0u) << i;
    free_arena(&arena);

    struct Huge { OA_MemoryArena arena; u8 bytes[OA_MEGABYTES(4)]; };
    Huge* huge = bootstrap_allocate(Huge);
    ASSERT_NE(huge, nullptr);
    EXPECT_LE(resident_pages(huge->bytes, sizeof(huge->bytes)), 1u);
    EXPECT_EQ(huge->bytes[sizeof(huge->bytes) / 2], 0u);
    OA_MemoryArena hugeArena = huge->arena;
    free_arena(&hugeArena);
}

// Resident kB of this process's mapping that holds the address (file pages
// count as resident only while mapped into the process, unlike mincore's).
static u64 mapping_rss_kb(const void* address)
{
    FILE* smaps = fopen("/proc/self/smaps", "r");
    if (!smaps) return ~0ull;
    char line[512];
    bool inside = false;
    // Stays at this value when no mapping holds the address, which callers can tell apart from a
    // real size of 0 kB.
    u64 rss = ~0ull;
    while (fgets(line, sizeof(line), smaps))
    {
        unsigned long start, end;
        // Only a mapping's header line parses as two hexadecimal numbers joined by a dash. The
        // field lines after it belong to that mapping until the next header, and its end address
        // is exclusive.
        if (sscanf(line, "%lx-%lx ", &start, &end) == 2)
        {
            inside = (umm)address >= start && (umm)address < end;
            continue;
        }
        unsigned long kb;
        if (inside && sscanf(line, "Rss: %lu kB", &kb) == 1)
        {
            rss = kb;
            break;
        }
    }
    fclose(smaps);
    return rss;
}

// Settling gives the embedded font's pages back; a later load reads the
// same bytes in again.
TEST(HeapSettle, TheFontBlobIsDroppedAndReadAgain)
{
    // Besides giving the reference value, the checksum reads the whole blob and so makes its pages
    // resident before the first measurement.
    u32 before = crc32(gInterfaceFontBlobSize, gInterfaceFontBlob, &gCrc32IeeeSpec);
    const u8* middle = gInterfaceFontBlob + gInterfaceFontBlobSize / 2;
    u64 residentBefore = mapping_rss_kb(middle);
    ASSERT_NE(residentBefore, ~0ull);
    linux_settle_memory();
    u64 residentAfter = mapping_rss_kb(middle);
    // All of the blob's whole pages but a few went.
    EXPECT_GE(residentBefore - OA_MIN(residentBefore, residentAfter) + 16, gInterfaceFontBlobSize / 1024)
        << residentBefore << " kB before, " << residentAfter << " kB after";
    EXPECT_EQ(crc32(gInterfaceFontBlobSize, gInterfaceFontBlob, &gCrc32IeeeSpec), before);
    // The checksum just above read the blob again, so the resident size must be back, give or take
    // 16 kB.
    EXPECT_GE(mapping_rss_kb(middle), residentBefore - 16);
}

// The heap is given back once per settling: a second of undrawn frames
// after a drawn one, not before, and not again until something is drawn.
TEST(HeapSettle, OnceASecondAfterTheLastDrawnFrame)
{
    LinuxHeapSettle settle = {};
    EXPECT_FALSE(linux_heap_settle_step(&settle, false, 5.0f)); // nothing drawn yet
    EXPECT_FALSE(linux_heap_settle_step(&settle, true, 0.2f));
    u32 trims = 0, frames = 0;
    // Thirty steps of 1/30 s make one second, but rounded floats may need a step more or less. The
    // 0.2 s of the drawn frame must not count, or about 24 steps would do.
    for (; frames < 60 && !trims; ++frames) trims += linux_heap_settle_step(&settle, false, 1.0f / 30.0f);
    EXPECT_EQ(trims, 1u);
    EXPECT_GE(frames, 29u);
    EXPECT_LE(frames, 31u);
    // Twenty more seconds without a drawn frame must not trigger a second time.
    for (u32 i = 0; i < 100; ++i) EXPECT_FALSE(linux_heap_settle_step(&settle, false, 0.2f)) << i;
    // A drawn frame in between starts the second anew.
    EXPECT_FALSE(linux_heap_settle_step(&settle, true, 0.2f));
    EXPECT_FALSE(linux_heap_settle_step(&settle, false, 0.6f));
    // Without this restart the two 0.6 s waits would add up to 1.2 s and the next call would
    // already return true.
    EXPECT_FALSE(linux_heap_settle_step(&settle, true, 0.2f));
    EXPECT_FALSE(linux_heap_settle_step(&settle, false, 0.6f));
    EXPECT_TRUE(linux_heap_settle_step(&settle, false, 0.6f));
    // Odd frame times count as nothing.
    EXPECT_FALSE(linux_heap_settle_step(&settle, true, 0.2f));
    // Added to the waiting time, a NaN would make later comparisons false for good, and -3 would
    // put the release off by three seconds. Exactly 1.0 s after both is enough.
    EXPECT_FALSE(linux_heap_settle_step(&settle, false, NAN));
    EXPECT_FALSE(linux_heap_settle_step(&settle, false, -3.0f));
    EXPECT_TRUE(linux_heap_settle_step(&settle, false, 1.0f));
}

TEST(CircularBuffer, RefusedSizesLeaveRecordZero)
{
    // Zero and 32768 are below the smallest size accepted here, 196608 is three times 65536 but no
    // power of two, and 65537 is neither. Positions are masked with size - 1, which works only for
    // powers of two.
    for (u64 size : {0ull, 32768ull, 196608ull, 65537ull})
    {
        CircularBuffer ring;
        // Filled with junk, so the zeros checked below must have been written by the refused call.
        memset(&ring, 0x5A, sizeof(ring));
        linux_circular_buffer_allocate(&ring, size);
        EXPECT_EQ(ring.base, nullptr) << size;
        EXPECT_EQ(ring.mask, 0u);
        EXPECT_EQ(ring.readIndex, 0u);
        EXPECT_EQ(ring.writeIndex, 0u);
    }
}

TEST(CircularBuffer, MirrorAndContiguousWrap)
{
    for (u64 size : {65536ull, 131072ull})
    {
        CircularBuffer ring = {};
        linux_circular_buffer_allocate(&ring, size);
        ASSERT_NE(ring.base, nullptr);
        EXPECT_EQ(ring.mask, size - 1);
        for (u64 i = 0; i < size; i++) ring.base[i] = (u8)(i * 7);
        // The same memory is mapped twice in a row, so base[size + i] and base[i] are one byte;
        // the write at size + 3 below checks the other direction.
        for (u64 i = 0; i < size; i++) ASSERT_EQ(ring.base[size + i], (u8)(i * 7));
        ring.base[size + 3] = 0xEE;
        EXPECT_EQ(ring.base[3], 0xEE);

        // A whole-size write starting 10 bytes before the end reads back as one span.
        std::vector<u8> data(size);
        for (u64 i = 0; i < size; i++) data[i] = (u8)(i ^ (i >> 8));
        // For 65536 bytes the write starts at 65526: ten bytes fill the end of the first view and
        // the rest runs into the second, landing at the front of the ring. So data[10] turns up at
        // base[0].
        u64 start = size - 10;
        memcpy(ring.base + start, data.data(), size);
        for (u64 i = 0; i < 10; i++) EXPECT_EQ(ring.base[i], data[10 + i]);
        EXPECT_EQ(memcmp(ring.base + start, data.data(), size), 0);

        linux_circular_buffer_deallocate(&ring);
        EXPECT_EQ(ring.base, nullptr);
        EXPECT_EQ(ring.mask, 0u);
        linux_circular_buffer_allocate(&ring, size);
        EXPECT_NE(ring.base, nullptr) << "the record can be used again";
        linux_circular_buffer_deallocate(&ring);
    }
}

TEST(CircularBuffer, ProducerConsumerStress)
{
    CircularBuffer ring = {};
    linux_circular_buffer_allocate(&ring, 65536);
    ASSERT_NE(ring.base, nullptr);
    const u64 total = 8 * 1024 * 1024;
    std::atomic<bool> failed{false};
    std::thread producer([&] {
        u64 produced = 0;
        u32 chunk = 1;
        while (produced < total)
        {
            // Acquire pairs with the consumer's release add, so the consumer is done reading bytes
            // before the producer writes over them.
            u64 read = __atomic_load_n(&ring.readIndex, __ATOMIC_ACQUIRE);
            // Both indices only grow, and their difference is the unread amount. With 70000
            // produced and 10000 read, 60000 are unread and 5536 free; the write position is 70000
            // & 65535 = 4464.
            u64 room = 65536 - (produced - read);
            u64 n = OA_MIN((u64)chunk, OA_MIN(room, total - produced));
            // Chunk is at least 1 and bytes remain to be produced, so n is 0 only when the ring is
            // full.
            if (n == 0) { std::this_thread::yield(); continue; }
            u8* dest = ring.base + (produced & ring.mask);
            // The span may run past the end of the first view; the mirror takes the overhang, so
            // no split copy is needed.
            for (u64 i = 0; i < n; i++) dest[i] = (u8)((produced + i) * 31 + 7);
            // Must follow the writes: the release makes the bytes visible before the consumer sees
            // the new index.
            __atomic_fetch_add(&ring.writeIndex, n, __ATOMIC_RELEASE);
            produced += n;
            // Gives uneven sizes from 1 to 4099, starting 1, 4, 13, 40, so spans start and wrap at
            // varying offsets.
            chunk = chunk * 3 % 4099 + 1;
        }
    });
    u64 consumed = 0;
    while (consumed < total)
    {
        u64 write = __atomic_load_n(&ring.writeIndex, __ATOMIC_ACQUIRE);
        u64 n = write - consumed;
        if (n == 0) { std::this_thread::yield(); continue; }
        const u8* src = ring.base + (consumed & ring.mask);
        for (u64 i = 0; i < n; i++)
            if (src[i] != (u8)((consumed + i) * 31 + 7)) failed = true;
        // Hands the space back only after the bytes were checked; done earlier, the producer could
        // overwrite them during the comparison.
        __atomic_fetch_add(&ring.readIndex, n, __ATOMIC_RELEASE);
        consumed += n;
    }
    producer.join();
    EXPECT_FALSE(failed.load());
    linux_circular_buffer_deallocate(&ring);
}

// Initialised data of this executable: a writable mapping of its file.
static u8 gWrittenData[3 * 4096] = {1};

// Dropping a file's pages takes those of its read-only mappings (the
// embedded font, read again unchanged when touched) and leaves a mapping
// whose pages were written alone; a name no mapping holds drops nothing.
TEST(HeapSettle, DroppedFilePagesAreReadAgainAndWrittenOnesKept)
{
    char exe[4096];
    // readlink adds no terminating zero, hence the byte held back for it.
    ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(length, 0);
    exe[length] = 0;
    // Writing gives these pages private contents that differ from the file. Had they been dropped,
    // the file's initial bytes would come back and the check below would fail.
    for (u32 i = 0; i < sizeof(gWrittenData); ++i) gWrittenData[i] = (u8)(i * 7 + 3);
    u32 before = crc32(gInterfaceFontBlobSize, gInterfaceFontBlob, &gCrc32IeeeSpec);
    const u8* middle = gInterfaceFontBlob + gInterfaceFontBlobSize / 2;
    u64 residentBefore = mapping_rss_kb(middle);
    ASSERT_NE(residentBefore, ~0ull);
    // The drop can only be measured if the whole blob was resident, which the checksum above saw
    // to.
    ASSERT_GE(residentBefore, gInterfaceFontBlobSize / 1024);

    EXPECT_EQ(linux_drop_file_pages("/no such file in this process"), 0u);
    EXPECT_GE(mapping_rss_kb(middle), gInterfaceFontBlobSize / 1024);

    u64 dropped = linux_drop_file_pages(exe);
    // The return value counts kilobytes, not pages or bytes.
    EXPECT_GE(dropped, gInterfaceFontBlobSize / 1024);
    // The blob's pages went (reading smaps, and a sanitizer's own reads of
    // the mapping, touch some again).
    EXPECT_LE(mapping_rss_kb(middle) + gInterfaceFontBlobSize / 2048, residentBefore);
    for (u32 i = 0; i < sizeof(gWrittenData); ++i) ASSERT_EQ(gWrittenData[i], (u8)(i * 7 + 3)) << i;
    EXPECT_EQ(crc32(gInterfaceFontBlobSize, gInterfaceFontBlob, &gCrc32IeeeSpec), before);
}

// A file mapped by the program itself (as the driver or the allocator map
// and unmap their own) may be unmapped and its range mapped anew by another
// thread between the look at smaps and the drop: its pages are kept, and
// so is what another thread writes into an anonymous mapping at that range.
TEST(HeapSettle, AFileMappedMeanwhileIsNeverDropped)
{
    // A writable array, because mkstemp replaces the X's in place; afterwards it holds the file's
    // real name.
    char pattern[] = "/tmp/zr5_mapped_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    std::vector<u8> bytes(64 * 4096, 0x5a);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    void* mapping = mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping keeps the file open by itself, so the descriptor is no longer needed.
    close(fd);
    ASSERT_NE(mapping, MAP_FAILED);
    u32 sum = 0;
    // One read per 4096 bytes brings in all 64 pages, at least 256 kB, and checking the sum keeps
    // the reads from being optimised away.
    for (size_t i = 0; i < bytes.size(); i += 4096) sum += ((const u8*)mapping)[i];
    EXPECT_EQ(sum, 64u * 0x5a);
    u64 before = mapping_rss_kb(mapping);
    ASSERT_GE(before, 64u * 4);
    // Skipping four characters leaves out "/tmp", so the name passed is the tail of the mapped
    // path. Nothing may be dropped, and the resident size must not shrink.
    EXPECT_EQ(linux_drop_file_pages(pattern + 4), 0u);
    EXPECT_GE(mapping_rss_kb(mapping), before);
    munmap(mapping, bytes.size());
    unlink(pattern);
}
