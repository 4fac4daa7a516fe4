// The sub-allocator: block sizes and levels, splitting and the deferred
// merge, refused requests and releases, the strings kept in it, the paths
// built in it, and a randomised model test against a shadow map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "orvik_memory.h"
#include "orvik_platform_strings.h"
#include "orvik_strings.h"
#include "test_support.h"

static OA_String str_of(const std::string& s) { return OA_String{(u32)s.size(), (u8*)s.data()}; }
static std::string text_of(OA_String s) { return std::string((const char*)s.data, s.size); }

static u64 header_of(const void* memory) { return ((const SubAllocatorEntry*)((const u8*)memory - 8))->size; }

static u32 list_length(const OA_SubAllocator* a, u32 level)
{
    u32 n = 0;
    for (u8* b = a->freeLists[level]; b; b = (u8*)(umm)((SubAllocatorEntry*)b)->size) n++;
    return n;
}

static size_t count_of(const std::string& text, const char* needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

static const char* MERGE_MESSAGE = "Suballocator needs to coalesce memory to free up space.";
static const char* REFUSED_RELEASE = "Assertion 'isUsedBlock == true' failed, 0 == 1.";

struct SubAllocatorTest : ::testing::Test
{
    OA_MemoryArena arena = {};
    OA_SubAllocator sa = {};
    OA_Logger* logger = nullptr;
    OA_MemoryArena drainArena = {};

    void SetUp() override
    {
        logger = create_logger();
        ASSERT_NE(logger, nullptr);
        // Every line on its own (no repeat collapse), so lines can be counted.
        ASSERT_EQ(create_log_group(logger, OA_STR("GLOBAL"), OA_LogLevel_Debug, OA_LogFlag_NoFile | OA_LogFlag_NoLine),
                  0u);
        gLogger = logger;
        init_sub_allocator(&sa, &arena);
        ASSERT_EQ(sa.size, 2u * 1024 * 1024);
    }
    void TearDown() override
    {
        gLogger = nullptr;
        free_arena(&arena);
        free_arena(&drainArena);
        free_arena(&logger->flushArena);
        OA_MemoryArena own = logger->arena; // the record lives in its first block
        free_arena(&own);
    }

    std::string drain_log()
    {
        OA_LogBuffers buffers = flush_log_to_buffers(logger, &drainArena, 1);
        return std::string((char*)buffers.out.data, buffers.out.size) +
               std::string((char*)buffers.err.data, buffers.err.size);
    }

    u8* whole_region()
    {
        return (u8*)allocate_size_(&sa, sa.size - 8);
    }
};

TEST_F(SubAllocatorTest, StartsAsOneFreeRegion)
{
    EXPECT_EQ(sa.levelCount, 18u);
    EXPECT_EQ(sa.end, sa.base + sa.size);
    EXPECT_EQ(sa.freeLists[0], sa.base);
    for (u32 level = 1; level < 32; level++) EXPECT_EQ(sa.freeLists[level], nullptr) << level;
    // The region's memory is cleared, so its header word is the empty list.
    EXPECT_EQ(((SubAllocatorEntry*)sa.base)->size, 0u);
}

TEST_F(SubAllocatorTest, FirstSmallRequestSplitsDownToSixteenBytes)
{
    u8* p = (u8*)allocate_size_(&sa, 8);
    ASSERT_EQ(p, sa.base + 8);
    EXPECT_EQ(header_of(p), 16u | 1u);
    EXPECT_EQ(sa.freeLists[0], nullptr);
    for (u32 level = 1; level <= 17; level++)
    {
        EXPECT_EQ(list_length(&sa, level), 1u) << level;
        EXPECT_EQ(sa.freeLists[level], sa.base + (sa.size >> level)) << level;
    }
}

TEST_F(SubAllocatorTest, BlockSizeIsTheSmallestPowerOfTwoHoldingTheHeader)
{
    struct Case
    {
        u64 request;
        u64 blockSize;
    };
    const Case cases[] = {{1, 16}, {8, 16}, {9, 32}, {24, 32}, {25, 64}, {1000, 1024}, {1016, 1024}, {1017, 2048}};
    for (const Case& c : cases)
    {
        u8* p = (u8*)allocate_size_(&sa, c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(header_of(p), c.blockSize | 1) << c.request;
        EXPECT_EQ((u64)(p - 8 - sa.base) % c.blockSize, 0u) << c.request;
        deallocate(&sa, p);
        // A release pushes on the block's own level, nothing is merged.
        u32 level = 18 + 3 - (u32)__builtin_ctzll(c.blockSize);
        EXPECT_EQ(sa.freeLists[level], p - 8) << c.request;
    }
}

TEST_F(SubAllocatorTest, WholeRegionAndRefusedRequests)
{
    // Each one is refused at once and leaves the lists as they are.
    const u64 refused[] = {0,
                           2u * 1024 * 1024 - 7,
                           2u * 1024 * 1024,
                           4ull * 1024 * 1024 * 1024,      // would be 0 as a 32-bit count
                           4ull * 1024 * 1024 * 1024 + 8,  // would be a 16-byte block
                           U64_MAX - 7,
                           U64_MAX};
    for (u64 size : refused)
    {
        EXPECT_EQ(allocate_size_(&sa, size), nullptr) << size;
        EXPECT_EQ(sa.freeLists[0], sa.base) << size;
    }
    EXPECT_EQ(count_of(drain_log(), MERGE_MESSAGE), 0u);
    u8* all = whole_region();
    ASSERT_EQ(all, sa.base + 8);
    EXPECT_EQ(header_of(all), (u64)sa.size | 1);
    EXPECT_EQ(allocate_size_(&sa, 1), nullptr);
    deallocate(&sa, all);
    EXPECT_EQ(sa.freeLists[0], sa.base);
}

TEST_F(SubAllocatorTest, ReleasedBuddiesMergeOnlyWhenAnAllocationFails)
{
    u8* a = (u8*)allocate_size_(&sa, 8);
    u8* b = (u8*)allocate_size_(&sa, 8);
    ASSERT_EQ(b, a + 16);
    deallocate(&sa, a);
    deallocate(&sa, b);
    EXPECT_EQ(list_length(&sa, 17), 2u);
    EXPECT_EQ(sa.freeLists[17], b - 8);
    // A small request is served from the list, still without merging.
    u8* c = (u8*)allocate_size_(&sa, 4);
    EXPECT_EQ(c, b);
    deallocate(&sa, c);
    EXPECT_EQ(list_length(&sa, 17), 2u);
    EXPECT_EQ(count_of(drain_log(), MERGE_MESSAGE), 0u);

    // The whole region finds no block: everything merges back in one pass.
    u8* all = whole_region();
    EXPECT_EQ(all, sa.base + 8);
    for (u32 level = 0; level < 18; level++) EXPECT_EQ(sa.freeLists[level], nullptr) << level;
    EXPECT_EQ(count_of(drain_log(), MERGE_MESSAGE), 1u);
}

TEST_F(SubAllocatorTest, MergeSkipsBuddiesInUseAndFailsWhenNothingFits)
{
    u8* a = (u8*)allocate_size_(&sa, 8);
    u8* b = (u8*)allocate_size_(&sa, 8);
    deallocate(&sa, a);
    // b is in use: nothing can merge into a region-sized block, and the
    // second try after the merge says nothing more.
    EXPECT_EQ(whole_region(), nullptr);
    EXPECT_EQ(count_of(drain_log(), MERGE_MESSAGE), 1u);
    // Nothing could merge around b; the upper half is still free on level 1.
    EXPECT_EQ(list_length(&sa, 1), 1u);
    u8* half = (u8*)allocate_size_(&sa, sa.size / 2 - 8);
    EXPECT_EQ(half, sa.base + sa.size / 2 + 8);
    deallocate(&sa, half);
    deallocate(&sa, b);
    EXPECT_EQ(whole_region(), sa.base + 8);
}

TEST_F(SubAllocatorTest, ReleasesOfForeignBlocksAreRefused)
{
    u8* a = (u8*)allocate_size_(&sa, 100); // a 128-byte block
    u8* b = (u8*)allocate_size_(&sa, 8);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    u8* before[32];
    memcpy(before, sa.freeLists, sizeof(before));
    u64 outside = 0x11;
    u8 onStack[32] = {};
    // Outside the region, before its first block, misaligned, inside a block
    // handed out (its "header" is the caller's data), past the end.
    void* bogus[] = {&outside, onStack + 8, sa.base, a + 1, a + 4, a + 8, sa.end, sa.end + 8};
    for (void* p : bogus)
    {
        deallocate(&sa, p);
        EXPECT_EQ(memcmp(before, sa.freeLists, sizeof(before)), 0) << p;
    }
    EXPECT_EQ(count_of(drain_log(), REFUSED_RELEASE), OA_ARRAY_COUNT(bogus));
    // A second release of the same block is refused too.
    deallocate(&sa, b);
    memcpy(before, sa.freeLists, sizeof(before));
    deallocate(&sa, b);
    EXPECT_EQ(memcmp(before, sa.freeLists, sizeof(before)), 0);
    // Null is no block at all: nothing happens, nothing is logged.
    deallocate(&sa, nullptr);
    EXPECT_EQ(memcmp(before, sa.freeLists, sizeof(before)), 0);
    EXPECT_EQ(count_of(drain_log(), REFUSED_RELEASE), 1u);

    deallocate(&sa, a);
    EXPECT_EQ(whole_region(), sa.base + 8);
}

TEST_F(SubAllocatorTest, AnInteriorPointerBehindAHeaderLikeWordIsNoBlock)
{
    u8* a = (u8*)allocate_size_(&sa, 100); // a 128-byte block
    ASSERT_NE(a, nullptr);
    u8* before[32];
    memcpy(before, sa.freeLists, sizeof(before));
    // The caller's own data: a word that reads as the header of a used
    // 16-byte block at a 16-byte start inside a.
    u64 lookalike = 16 | 1;
    memcpy(a + 24, &lookalike, sizeof(lookalike));
    deallocate(&sa, a + 32);
    EXPECT_EQ(memcmp(before, sa.freeLists, sizeof(before)), 0);
    EXPECT_EQ(count_of(drain_log(), REFUSED_RELEASE), 1u);
    u8* next = (u8*)allocate_size_(&sa, 8);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next + 8 <= a - 8 || next - 8 >= a + 120) << "handed out inside a live block";
    deallocate(&sa, next);
    deallocate(&sa, a);
    EXPECT_EQ(whole_region(), sa.base + 8);
}

TEST(SubAllocator, WithoutARegionEverythingIsRefused)
{
    OA_SubAllocator sa = {};
    EXPECT_EQ(allocate_size_(&sa, 8), nullptr);
    u64 word = 17;
    deallocate(&sa, &word + 1);
    EXPECT_EQ(word, 17u);
    OA_String s = {};
    OA_String r = reallocate_string_(&sa, &s, OA_STR("text"));
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(path_extend(&sa, OA_STR("a"), OA_STR("b")).data, nullptr);
}

// ---------------------------------------------------------------------------
TEST_F(SubAllocatorTest, ReallocateKeepsTheBlockWhileTheTextFits)
{
    OA_String s = {};
    reallocate_string_(&sa, &s, OA_STR("hello"));
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(header_of(s.data), 16u | 1);
    EXPECT_EQ(text_of(s), "hello");
    EXPECT_EQ(s.data[5], 0);
    u8* block = s.data;

    reallocate_string_(&sa, &s, OA_STR("1234567"));
    EXPECT_EQ(s.data, block);
    EXPECT_EQ(text_of(s), "1234567");
    EXPECT_EQ(s.data[7], 0);

    u32 freeSmall = list_length(&sa, 17);
    OA_String r = reallocate_string_(&sa, &s, OA_STR("12345678"));
    EXPECT_NE(s.data, block);
    EXPECT_EQ(r.data, s.data);
    EXPECT_EQ(r.size, 8u);
    EXPECT_EQ(header_of(s.data), 32u | 1);
    EXPECT_EQ(text_of(s), "12345678");
    EXPECT_EQ(s.data[8], 0);
    EXPECT_EQ(list_length(&sa, 17), freeSmall + 1);
    EXPECT_EQ(sa.freeLists[17], block - 8);
}

TEST_F(SubAllocatorTest, ReallocateToShorterAndEmptyTexts)
{
    OA_String s = {};
    reallocate_string_(&sa, &s, OA_STR("a longer text of thirty bytes."));
    u8* block = s.data;
    reallocate_string_(&sa, &s, OA_STR("short"));
    EXPECT_EQ(s.data, block);
    EXPECT_EQ(text_of(s), "short");
    EXPECT_EQ(s.data[5], 0);
    // The block's own size, not the shorter text, decides whether it is kept.
    reallocate_string_(&sa, &s, OA_STR("a longer text of thirty bytes!"));
    EXPECT_EQ(s.data, block);
    reallocate_string_(&sa, &s, OA_STR(""));
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(s.data, block);
    EXPECT_EQ(s.data[0], 0);

    // An empty destination stays empty for an empty source.
    OA_String e = {};
    reallocate_string_(&sa, &e, OA_STR(""));
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(e.data, nullptr);
}

TEST_F(SubAllocatorTest, ReallocateFromItsOwnText)
{
    OA_String s = {};
    reallocate_string_(&sa, &s, OA_STR("path/to/file"));
    OA_String tail = {4, s.data + 8};
    reallocate_string_(&sa, &s, tail);
    EXPECT_EQ(text_of(s), "file");
}

TEST_F(SubAllocatorTest, ReallocateWithoutMemoryEmptiesTheString)
{
    OA_String s = {};
    reallocate_string_(&sa, &s, OA_STR("kept"));
    u8* rest = (u8*)allocate_size_(&sa, sa.size / 2 - 8);
    ASSERT_NE(rest, nullptr);
    std::string big(sa.size / 2, 'x');
    OA_String r = reallocate_string_(&sa, &s, str_of(big));
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(count_of(drain_log(), MERGE_MESSAGE), 1u);
    deallocate(&sa, rest);
    // The old block was given back: the whole region is free again.
    EXPECT_EQ(whole_region(), sa.base + 8);
}

// ---------------------------------------------------------------------------
TEST_F(SubAllocatorTest, PathExtendJoinsThePartsAsTheyAre)
{
    struct Case
    {
        const char* base;
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"/home/user", "file.txt", "/home/user/file.txt"},
        {"", "name", "/name"},
        {"dir/", "name", "dir//name"},
        {"dir", "/name", "dir//name"},
        {"dir", "..", "dir/.."},
        {"dir", "", "dir/"},
        {"", "", "/"},
    };
    for (const Case& c : cases)
    {
        OA_String p = path_extend(&sa, string_from_cstring(c.base), string_from_cstring(c.name));
        ASSERT_NE(p.data, nullptr);
        EXPECT_EQ(text_of(p), c.path);
        EXPECT_EQ(p.data[p.size], 0);
        EXPECT_GE(header_of(p.data) & ~1ull, (u64)p.size + 1 + 8);
        deallocate(&sa, p.data);
    }
    EXPECT_EQ(whole_region(), sa.base + 8);
}

TEST_F(SubAllocatorTest, PathExtendWithoutMemoryOrBeyondTheRegion)
{
    // Parts whose sum would pass 32 bits are refused before any byte is read.
    u8 one = 'a';
    OA_String huge = {U32_MAX, &one};
    OA_String p = path_extend(&sa, huge, OA_STR("ab"));
    EXPECT_EQ(p.size, 0u);
    EXPECT_EQ(p.data, nullptr);
    p = path_extend(&sa, OA_STR("ab"), huge);
    EXPECT_EQ(p.data, nullptr);
    // A path one byte too long for the region.
    std::string base(sa.size - 8 - 2, 'd');
    EXPECT_EQ(path_extend(&sa, str_of(base), OA_STR("n")).data, nullptr);
    OA_String fits = path_extend(&sa, str_of(base.substr(1)), OA_STR("n"));
    EXPECT_EQ(fits.size, sa.size - 8 - 1);
    deallocate(&sa, fits.data);

    u8* all = whole_region();
    ASSERT_NE(all, nullptr);
    p = path_extend(&sa, OA_STR("a"), OA_STR("b"));
    EXPECT_EQ(p.size, 0u);
    EXPECT_EQ(p.data, nullptr);
}

// ---------------------------------------------------------------------------
// Randomised model: allocations, releases and string reallocations against a
// shadow map of the live blocks. Every block lies inside the region at a
// multiple of its size, no two overlap, the free lists never name live
// memory, a refused request truly has no free aligned block after the merge,
// and freeing everything merges back to the whole region.
struct ShadowBlock
{
    u64 size;
    u8 fill;
    u64 used; // bytes of the caller's data checked for the fill
};

static void check_consistency(const OA_SubAllocator& sa, const std::map<u64, ShadowBlock>& live)
{
    std::map<u64, u64> spans; // offset -> size, live and free
    for (const auto& [offset, block] : live) spans[offset] = block.size;
    u64 freeBytes = 0;
    for (u32 level = 0; level < sa.levelCount; level++)
    {
        u64 size = (u64)sa.size >> level;
        u32 steps = 0;
        for (u8* b = sa.freeLists[level]; b; b = (u8*)(umm)((SubAllocatorEntry*)b)->size)
        {
            ASSERT_LT(++steps, 1u << 20) << "cycle in list " << level;
            ASSERT_GE(b, sa.base);
            ASSERT_LT(b, sa.end);
            u64 offset = (u64)(b - sa.base);
            ASSERT_EQ(offset % size, 0u) << "level " << level;
            ASSERT_TRUE(spans.emplace(offset, size).second) << "block listed twice or live, level " << level;
            freeBytes += size;
        }
    }
    u64 next = 0;
    for (const auto& [offset, size] : spans)
    {
        ASSERT_GE(offset, next) << "overlap at " << offset;
        next = offset + size;
    }
    ASSERT_LE(next, (u64)sa.size);
    u64 liveBytes = 0;
    for (const auto& [offset, block] : live) liveBytes += block.size;
    ASSERT_EQ(liveBytes + freeBytes, (u64)sa.size);
}

// After a refused request: no aligned block of that size is free of live blocks.
static bool some_aligned_block_is_free(const OA_SubAllocator& sa, const std::map<u64, ShadowBlock>& live, u64 size)
{
    for (u64 start = 0; start + size <= sa.size; start += size)
    {
        auto it = live.lower_bound(start);
        bool clear = it == live.end() || it->first >= start + size;
        if (clear && it != live.begin())
        {
            auto prev = std::prev(it);
            if (prev->first + prev->second.size > start) clear = false;
        }
        if (clear) return true;
    }
    return false;
}

TEST_F(SubAllocatorTest, RandomisedModel)
{
    std::mt19937_64 rng(0x5eed5a11);
    std::map<u64, ShadowBlock> live;
    struct Text
    {
        OA_String s;
        std::string expected;
    };
    std::vector<Text> texts(16);
    u32 refusals = 0, allocations = 0, releases = 0, reallocations = 0;
    size_t mostLive = 0;

    auto block_offset = [&](const void* p) { return (u64)((const u8*)p - 8 - sa.base); };
    auto expect_no_overlap = [&](u64 offset, u64 size) {
        auto it = live.lower_bound(offset);
        if (it != live.end())
        {
            EXPECT_GE(it->first, offset + size) << "overlaps the next live block";
        }
        if (it != live.begin())
        {
            EXPECT_LE(std::prev(it)->first + std::prev(it)->second.size, offset) << "overlaps the previous one";
        }
    };
    auto add_live = [&](void* p, u64 request, u8 fill) -> bool {
        EXPECT_NE(p, nullptr);
        if (!p) return false;
        u64 size = header_of(p) & ~1ull;
        u64 offset = block_offset(p);
        EXPECT_GE((u8*)p, sa.base + 8);
        EXPECT_LE((u8*)p + request, sa.end);
        EXPECT_EQ(offset % size, 0u);
        EXPECT_GE(size, request + 8);
        EXPECT_LT(size / 2, request + 8 > 16 ? request + 8 : 16u);
        expect_no_overlap(offset, size);
        live[offset] = ShadowBlock{size, fill, request};
        memset(p, fill, request);
        return true;
    };
    auto check_fill = [&](u64 offset) {
        const ShadowBlock& b = live[offset];
        const u8* data = sa.base + offset + 8;
        for (u64 i = 0; i < b.used; i++)
        {
            if (data[i] != b.fill)
            {
                ADD_FAILURE() << "live data changed at offset " << offset + 8 + i;
                return;
            }
        }
    };
    auto text_offset = [&](const Text& t) { return block_offset(t.s.data); };

    for (u32 step = 0; step < 20000; step++)
    {
        u32 op = (u32)(rng() % 10);
        if (op < 4)
        {
            // Sizes spread over every level, small ones most often.
            u64 request = 1 + (rng() % (1ull << (rng() % 19)));
            void* p = allocate_size_(&sa, request);
            if (p) allocations += add_live(p, request, (u8)rng());
            else
            {
                refusals++;
                u64 size = 16;
                while (size < request + 8) size <<= 1;
                EXPECT_FALSE(some_aligned_block_is_free(sa, live, size)) << "refused " << request;
            }
        }
        else if (op < 7)
        {
            // Release a random live block that no text owns.
            if (live.empty()) continue;
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            bool owned = false;
            for (const Text& t : texts) owned |= t.s.data && text_offset(t) == it->first;
            if (owned) continue;
            check_fill(it->first);
            deallocate(&sa, sa.base + it->first + 8);
            live.erase(it);
            releases++;
        }
        else
        {
            Text& t = texts[rng() % texts.size()];
            u32 length = (u32)(rng() % (1u << (rng() % 14)));
            std::string source(length, (char)('a' + rng() % 26));
            if (t.s.data) live.erase(text_offset(t));
            OA_String r = reallocate_string_(&sa, &t.s, str_of(source));
            EXPECT_EQ(r.size, t.s.size);
            EXPECT_EQ(r.data, t.s.data);
            if (!t.s.data)
            {
                if (length) refusals++;
                EXPECT_EQ(t.s.size, 0u);
                t.expected.clear();
                continue;
            }
            EXPECT_EQ(text_of(t.s), source);
            EXPECT_EQ(t.s.data[t.s.size], 0);
            t.expected = source;
            reallocations++;
            u64 offset = text_offset(t);
            u64 size = header_of(t.s.data) & ~1ull;
            EXPECT_GE(size, (u64)length + 1 + 8);
            expect_no_overlap(offset, size);
            live[offset] = ShadowBlock{size, (u8)source[0], length};
        }
        mostLive = std::max(mostLive, live.size());
        if (step % 500 == 0)
        {
            check_consistency(sa, live);
            for (const Text& t : texts)
            {
                if (t.s.data)
                {
                    EXPECT_EQ(text_of(t.s), t.expected);
                }
            }
        }
        if (HasFailure()) return;
    }
    EXPECT_GT(refusals, 0u);
    printf("allocations %u, releases %u, reallocations %u, refusals %u, at most %zu live blocks\n", allocations,
           releases, reallocations, refusals, mostLive);

    for (Text& t : texts)
    {
        if (t.s.data)
        {
            EXPECT_EQ(text_of(t.s), t.expected);
            live.erase(text_offset(t));
            deallocate(&sa, t.s.data);
        }
    }
    for (const auto& [offset, block] : live)
    {
        check_fill(offset);
        deallocate(&sa, sa.base + offset + 8);
    }
    live.clear();
    check_consistency(sa, live);
    EXPECT_EQ(whole_region(), sa.base + 8);
}
