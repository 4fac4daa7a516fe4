// test_builder.cpp: chunking, measuring and copying out of the string builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvik_stream.h"
#include "test_support.h"

namespace
{

struct BuilderTest : ::testing::Test
{
    OA_MemoryArena arena = {};
    OA_StringBuilder builder = {};

    void SetUp() override { builder.arena = &arena; }
    void TearDown() override { free_arena(&arena); }

    u64 add(const std::string& text) { return buildf(&builder, "%S", OA_String{(u32)text.size(), (u8*)text.data()}); }

    std::vector<u64> chunk_sizes()
    {
        std::vector<u64> sizes;
        for (StreamChunk* chunk = builder.firstChunk; chunk; chunk = chunk->next) sizes.push_back(chunk->contents.size);
        return sizes;
    }

    std::string finish()
    {
        std::string out(get_total_size(&builder), '\0');
        finalize_string_to_buffer(&builder, OA_Buffer{out.size(), (u8*)out.data()});
        return out;
    }
};

TEST_F(BuilderTest, FirstTextStartsAThousandByteChunkEvenWhenEmpty)
{
    EXPECT_EQ(add(""), 0u);
    ASSERT_NE(builder.firstChunk, nullptr);
    EXPECT_EQ(builder.firstChunk, builder.lastChunk);
    EXPECT_EQ(builder.lastChunk->contents.size, 1000u);
    EXPECT_EQ(builder.currentBuf.size, 1000u);
    EXPECT_EQ(get_total_size(&builder), 0u);
}

TEST_F(BuilderTest, ChunkSizeFollowsTheTextAndItsNul)
{
    struct Case
    {
        std::vector<size_t> texts;
        std::vector<u64> chunks; // closed sizes of all but the last, capacity of the last
        u64 total;
    };
    const Case cases[] = {
        {{999}, {1000}, 999},              // fits exactly, NUL in the last byte
        {{1000}, {1001}, 1000},            // one more byte needs its own size
        {{990, 10}, {990, 1000}, 1000},    // 10 left is no room for 10 and a NUL
        {{990, 9}, {1000}, 999},           // 10 left holds 9 and a NUL
        {{10, 5000, 3}, {10, 5000, 1000}, 5013}, // the long chunk closes at its text
        {{600, 500}, {600, 1000}, 1100},
    };
    for (const Case& c : cases)
    {
        free_arena(&arena);
        builder = OA_StringBuilder{&arena, {}, nullptr, nullptr};
        std::string expected;
        for (size_t i = 0; i < c.texts.size(); ++i)
        {
            std::string text(c.texts[i], (char)('a' + i));
            EXPECT_EQ(add(text), text.size());
            expected += text;
        }
        EXPECT_EQ(chunk_sizes(), c.chunks) << "first text " << c.texts[0];
        EXPECT_EQ(get_total_size(&builder), c.total);
        EXPECT_EQ(finish(), expected);
    }
}

TEST_F(BuilderTest, EmptyAndNullBuildersHoldNothing)
{
    EXPECT_EQ(get_total_size(&builder), 0u);
    EXPECT_EQ(get_total_size(nullptr), 0u);
    EXPECT_EQ(buildf(nullptr, "text"), 0u);
    finalize_string_to_buffer(&builder, OA_Buffer{0, nullptr});
    finalize_string_to_buffer(nullptr, OA_Buffer{0, nullptr});
    EXPECT_EQ(builder.firstChunk, nullptr);
}

TEST_F(BuilderTest, FormatsArguments)
{
    EXPECT_EQ(buildf(&builder, "%u-%s|", 42u, "x"), 5u);
    EXPECT_EQ(buildf(&builder, "%04u", 7u), 4u);
    EXPECT_EQ(finish(), "42-x|0007");
}

TEST_F(BuilderTest, ClosingTwiceCountsTheBytesOnce)
{
    add(std::string(600, 'a'));
    add(std::string(300, 'b'));
    std::string first = finish();
    ASSERT_EQ(first.size(), 900u);
    // Measuring and copying again after the close must not take the free
    // tail off a second time.
    EXPECT_EQ(get_total_size(&builder), 900u);
    EXPECT_EQ(finish(), first);
    EXPECT_EQ(chunk_sizes(), std::vector<u64>({900}));
}

static PlatformMemoryBlock* refuse_block(u64, u32) { return nullptr; }

TEST_F(BuilderTest, ARefusedChunkDropsTheTextAndKeepsTheCount)
{
    add(std::string(995, 'a'));
    OA_BlockAllocator saved = gBlockAllocator;
    // The arena's block has room for the chunk memory but not much more:
    // exhaust it so the next chunk needs a block, then refuse that block.
    arena.currentBlock->used = arena.currentBlock->size;
    gBlockAllocator.allocate = refuse_block;
    EXPECT_EQ(add(std::string(20, 'b')), 0u);
    gBlockAllocator = saved;
    EXPECT_EQ(get_total_size(&builder), 995u);
    EXPECT_EQ(add("cd"), 2u);
    EXPECT_EQ(get_total_size(&builder), 997u);
    EXPECT_EQ(finish(), std::string(995, 'a') + "cd");
}

TEST_F(BuilderTest, ManyLinesKeepTheirOrder)
{
    std::string expected;
    for (u32 i = 0; i < 2000; ++i)
    {
        buildf(&builder, "line %u\n", i);
        expected += "line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(get_total_size(&builder), expected.size());
    EXPECT_EQ(finish(), expected);
}

} // namespace
