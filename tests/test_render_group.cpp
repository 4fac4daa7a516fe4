// The render group: batch choice, the pushes and their limits, the frame's
// matrices, colour packing, texture references and the texture queue.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "oaff_builder.h"
#include "simple_renderer.h"

namespace
{
// The fixture routes the global logger into a capture for the length of one test. Several tests
// read the captured text back, because a dropped push or a failed assertion in the render group
// shows up as a log line and does not stop the test.
struct RenderGroupTest : ::testing::Test
{
    OA_Logger* logger = nullptr;
    void SetUp() override
    {
        logger = log_capture_start();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // capture; gLogger is set only after this check.
        ASSERT_NE(logger, nullptr);
        gLogger = logger;
    }
    void TearDown() override { log_capture_end(logger); }
    // The logger folds a line that repeats the one before; a line of its own
    // per case keeps each case's lines apart.
    std::string log_text()
    {
        // The counter is static and so outlives the fixture object, which gtest makes anew for
        // each test. Mark texts therefore keep differing from one test to the next, not just
        // within one loop.
        static u32 counter;
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "test mark %u", ++counter);
        return log_capture_take(logger);
    }
};

const v4 kWhite = {1, 1, 1, 1};
const v4 kNoRadii = {0, 0, 0, 0};

// Adds one quad of 4 vertices and 6 indices. The rect push picks its own batch, so unlike
// push_quad and push_line it needs no get_current_vertices call before it.
void push_rect(RenderGroup* group, f32 x = 0, f32 y = 0)
{
    push_ui_rect_full(group, v3{x, y, 0}, v2{10, 10}, kWhite, kWhite, kNoRadii, 1, 0);
}

// A textured quad as a glyph would push it.
bool push_quad(RenderGroup* group, RendererTexture texture, u32 count = 4)
{
    // Room has to be reserved before push_vertices, which writes nothing without a current batch.
    // Four vertices need six indices, so count must be a multiple of 4: a count of 100 reserves
    // 150 indices.
    if (!get_current_vertices(group, count, count / 4 * 6, texture)) return false;
    std::vector<Vertex> vertices(count);
    std::vector<u16> indices;
    // These indices count from the first vertex of this push, so quad 1 uses 4 to 7. push_vertices
    // then shifts them to the push's place in the batch.
    for (u32 q = 0; q < count / 4; ++q)
        for (u16 i : gQuadIndices) indices.push_back((u16)(q * 4 + i));
    const v3 corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The quads of one push all lie on the same unit square, since the tests look at counts,
    // indices and winding, not at placement.
    for (u32 i = 0; i < count; ++i) vertices[i].p = corners[i % 4];
    push_vertices(group, texture, count, vertices.data(), (u32)indices.size(), indices.data());
    return true;
}

const RendererTexture kAtlas = {RenderTexture_Text | 3, 64, 64};
} // namespace

// [SECTION] Batch choice
TEST_F(RenderGroupTest, SameTextureIndexWithAnotherSizeContinuesTheBatch)
{
    // Only the texture index decides whether a batch goes on. The differing size is still kept, as
    // a second texture reference, while the batch's textures pointer stays at the first one, hence
    // the width of 64.
    TestCommands t(720, 320);
    RenderGroup group = begin_render_group(&t.commands);
    push_quad(&group, RendererTexture{5, 64, 64});
    push_quad(&group, RendererTexture{5, 32, 16});
    ASSERT_EQ(t.batches().size(), 1u);
    EXPECT_EQ(t.batches()[0].vertexCount, 8u);
    EXPECT_EQ(t.commands.textureCount, 2u);
    EXPECT_EQ(t.batches()[0].textures->width, 64);
}

TEST_F(RenderGroupTest, KindsOfPushStartBatchesWhenTheTextureChanges)
{
    struct Case
    {
        const char* name;
        std::vector<int> pushes; // 0 rect, 1 glyph, 2 untextured line
        size_t batches;
    };
    // A batch can be continued only while it is the current one. In "rect glyph rect" the last
    // rect does not go back to the first batch but opens a third.
    const Case cases[] = {
        {"two rects", {0, 0}, 1},
        {"rect glyph rect", {0, 1, 0}, 3},
        {"glyph glyph", {1, 1}, 1},
        {"line rect line", {2, 0, 2}, 3},
        {"line line", {2, 2}, 1},
    };
    for (const Case& c : cases)
    {
        TestCommands t(720, 320);
        RenderGroup group = begin_render_group(&t.commands);
        for (int kind : c.pushes)
        {
            if (kind == 0) push_rect(&group);
            else if (kind == 1) push_quad(&group, kAtlas);
            else if (get_current_vertices(&group, 4, 6, group.solidTexture))
                push_line(&group, group.solidTexture, v3{0, 0, 0}, 0xFFFFFFFF, v3{10, 0, 0}, 0xFFFFFFFF, 2);
        }
        EXPECT_EQ(t.batches().size(), c.batches) << c.name;
        // Each of the three kinds adds exactly four vertices, so the total depends on the number
        // of pushes alone.
        EXPECT_EQ(t.commands.vertexCount, 4u * c.pushes.size()) << c.name;
    }
}

TEST_F(RenderGroupTest, ABatchTakesVerticesUpTo65534)
{
    TestCommands t(720, 320);
    RenderGroup group = begin_render_group(&t.commands);
    // The big push uses the rect texture, so that the rects after it continue its batch and only
    // the vertex limit can split it.
    RendererTexture marker = RENDER_UI_RECT_TEXTURE;
    ASSERT_NE(get_current_vertices(&group, 65530, 0, marker), nullptr);
    std::vector<Vertex> many(65530);
    // No indices are needed to fill the batch: 65530 + 4 = 65534 still fits, whereas another rect
    // would make 65538.
    push_vertices(&group, marker, 65530, many.data(), 0, nullptr);
    push_rect(&group);
    ASSERT_EQ(t.batches().size(), 1u);
    EXPECT_EQ(t.batches()[0].vertexCount, 65534u);
    push_rect(&group);
    ASSERT_EQ(t.batches().size(), 2u);
    EXPECT_EQ(t.batches()[1].vertexOffset, 65534u);
    EXPECT_EQ(t.batches()[1].vertexCount, 4u);
    // The second batch's indices are relative to its own first vertex.
    EXPECT_EQ(t.commands.indices[t.batches()[1].indexOffset + 2], 2u);
}

TEST_F(RenderGroupTest, PushBufferRoomDecidesWhetherABatchIsMade)
{
    struct Case
    {
        u32 bytes;
        bool clear;
        size_t batches;
    };
    // A batch entry takes 146 bytes and the clear entry 18. One byte less than 18 + 146 leaves
    // room for the clear only, and one byte less than 18 leaves out even the clear.
    const Case cases[] = {
        {RENDER_CLEAR_ENTRY_SIZE + 146, true, 1},
        {RENDER_CLEAR_ENTRY_SIZE + 145, true, 0},
        {RENDER_CLEAR_ENTRY_SIZE, true, 0},
        {RENDER_CLEAR_ENTRY_SIZE - 1, false, 0},
        {RENDER_CLEAR_ENTRY_SIZE + 2 * 146, true, 2},
    };
    for (const Case& c : cases)
    {
        TestCommands t(720, 320, c.bytes);
        RenderGroup group = begin_render_group(&t.commands);
        EXPECT_EQ(t.commands.pushBufferAt - t.commands.pushBufferBase, c.clear ? 18 : 0) << c.bytes;
        // Alternating kinds: every push wants a batch of its own.
        push_rect(&group);
        push_quad(&group, kAtlas);
        // With room for one batch this rect is lost too, although the first rect's batch has the
        // same kind: the failed glyph push has ended that batch. Hence one batch, 4 vertices and
        // two lost pushes.
        push_rect(&group);
        EXPECT_EQ(t.batches().size(), c.batches) << c.bytes;
        EXPECT_LE(t.commands.pushBufferAt, t.commands.pushBufferBase + c.bytes);
        // A push that gets no batch must not leave vertices behind, as no entry would refer to
        // them.
        EXPECT_EQ(t.commands.vertexCount, 4u * c.batches) << c.bytes;
        std::string log = log_text();
        if (c.batches < 3)
        {
            // The count goes up for each lost push, while the message is logged once for the
            // group.
            EXPECT_EQ(group.lostPushes, 3 - c.batches) << c.bytes;
            // One line however many pushes were lost.
            size_t first = log.find("push buffer full");
            EXPECT_NE(first, std::string::npos) << c.bytes;
            EXPECT_EQ(log.find("push buffer full", first + 1), std::string::npos) << c.bytes;
        }
    }
}

// The one reader of the push buffer: each entry's type and size, and its
// rule for what it cannot read (a type it does not know, an entry the end
// cuts short): not known, the tag's two bytes.
TEST(RenderEntryReader, KnownEntriesTakeTheirSizeAndOthersTheirTagAlone)
{
    // Sizes include the two-byte tag: a clear is 2 + 16 = 18 bytes, and a depth clear is the tag
    // alone. Clear and batch are each tried at their exact size and one byte short.
    struct Case
    {
        const char* name;
        u16 type;
        u32 bytesLeft;
        bool read, known;
        u32 size;
    } cases[] = {
        {"a clear", RenderEntry_Clear, 18, true, true, 18},
        {"a clear cut short", RenderEntry_Clear, 17, true, false, 2},
        {"a depth clear", RenderEntry_ClearDepth, 2, true, true, 2},
        {"a batch", RenderEntry_Batch, 146, true, true, 146},
        {"a batch with more behind it", RenderEntry_Batch, 200, true, true, 146},
        {"a batch cut short", RenderEntry_Batch, 145, true, false, 2},
        {"an unknown type", 7, 146, true, false, 2},
        {"the highest type", 0xFFFF, 146, true, false, 2},
        {"a lone byte", RenderEntry_Clear, 1, false, false, 0},
        {"nothing left", RenderEntry_Clear, 0, false, false, 0},
    };
    for (const Case& c : cases)
    {
        u8 buffer[256] = {};
        // The whole tag is written even when fewer bytes count as left, so that only the end
        // pointer can make the read fail.
        memcpy(buffer, &c.type, sizeof(c.type));
        RenderEntryRead entry = {};
        bool read = render_next_entry(buffer, buffer + c.bytesLeft, &entry);
        EXPECT_EQ(read, c.read) << c.name;
        if (!read) continue;
        EXPECT_EQ(entry.type, c.type) << c.name;
        EXPECT_EQ(entry.known, c.known) << c.name;
        // An unreadable entry still has a size of 2, never 0, so a loop that steps by the size
        // moves on and comes to an end.
        EXPECT_EQ(entry.size, c.size) << c.name;
        EXPECT_EQ(entry.payload, buffer + 2) << c.name;
    }
}

// What the writer puts is what the reader finds, entry for entry.
TEST_F(RenderGroupTest, TheWriterAndTheReaderAgreeOnEveryEntry)
{
    TestCommands buffers(200, 100);
    RenderGroup group = begin_render_group(&buffers.commands);
    push_rect(&group);
    // The batch entry is written when room is reserved, not when vertices arrive, so this call
    // alone adds an entry.
    ASSERT_NE(get_current_vertices(&group, 4, 6, refer_to_texture(3, 8, 8)), nullptr);
    ASSERT_NE(render_put_entry(&buffers.commands, RenderEntry_ClearDepth), nullptr);
    const u16 expected[] = {RenderEntry_Clear, RenderEntry_Batch, RenderEntry_Batch, RenderEntry_ClearDepth};
    u32 count = 0;
    RenderEntryRead entry;
    const u8* at = buffers.commands.pushBufferBase;
    // Each step relies on the size just read. A wrong size would make the next tag be read from
    // the middle of an entry.
    for (; render_next_entry(at, buffers.commands.pushBufferAt, &entry); at += entry.size)
    {
        // This check comes before expected[count] is read, so surplus entries end the test and do
        // not index past the array.
        ASSERT_LT(count, OA_ARRAY_COUNT(expected));
        EXPECT_TRUE(entry.known);
        EXPECT_EQ(entry.type, expected[count]) << count;
        ++count;
    }
    EXPECT_EQ(count, OA_ARRAY_COUNT(expected));
    // The walk has to end exactly on the write position: 18 + 146 + 146 + 2 = 312 bytes from the
    // base.
    EXPECT_EQ(at, (const u8*)buffers.commands.pushBufferAt);
}

TEST_F(RenderGroupTest, FullArraysTakeNothingPastTheirCapacity)
{
    struct Case
    {
        const char* name;
        u32 vertices, indices, textures;
        u32 rectsKept, glyphsKept;
        const char* message;
    };
    // Two rects, then two glyphs; the arrays end at exact multiples.
    const Case cases[] = {
        {"vertices", 8, 100, 100, 2, 0, "vertex array full"},
        {"vertices for one glyph", 12, 100, 100, 2, 1, "vertex array full"},
        {"indices", 100, 6, 100, 1, 0, "index array full"},
        {"texture references", 100, 100, 3, 2, 1, "texture array full"},
        {"all fit", 16, 24, 4, 2, 2, nullptr},
    };
    for (const Case& c : cases)
    {
        TestCommands t(720, 320, RENDER_PUSH_BUFFER_SIZE, c.vertices, c.indices, c.textures);
        RenderGroup group = begin_render_group(&t.commands);
        push_rect(&group);
        push_rect(&group);
        push_quad(&group, kAtlas);
        push_quad(&group, kAtlas);
        // A push is taken whole or not at all, so the vertex count stays a multiple of four even
        // when the index or texture array is the one that ran out.
        EXPECT_EQ(t.commands.vertexCount, 4 * (c.rectsKept + c.glyphsKept)) << c.name;
        EXPECT_LE(t.commands.vertexCount, c.vertices) << c.name;
        EXPECT_LE(t.commands.indexCount, c.indices) << c.name;
        EXPECT_LE(t.commands.textureCount, c.textures) << c.name;
        std::string log = log_text();
        if (c.message) EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
        else EXPECT_EQ(group.lostPushes, 0u) << c.name;
    }
}

TEST_F(RenderGroupTest, PushesWithoutACurrentBatchWriteNothing)
{
    TestCommands t(720, 320);
    RenderGroup group = begin_render_group(&t.commands);
    Vertex vertices[4] = {};
    // Neither call has a get_current_vertices before it, so there is no batch to write to. Both
    // are counted as lost.
    push_vertices(&group, group.solidTexture, 4, vertices, 6, gQuadIndices);
    push_line(&group, group.solidTexture, v3{0, 0, 0}, 0, v3{1, 1, 0}, 0, 1);
    EXPECT_EQ(t.commands.vertexCount, 0u);
    EXPECT_EQ(t.commands.indexCount, 0u);
    EXPECT_EQ(group.lostPushes, 2u);
}

TEST_F(RenderGroupTest, IndicesAreRebasedToTheBatchesFirstVertex)
{
    TestCommands t(720, 320);
    RenderGroup group = begin_render_group(&t.commands);
    // The first batch moves the second one away from vertex 0; otherwise indices relative to the
    // batch and to the whole array would look the same.
    push_quad(&group, kAtlas, 100); // vertices 0-99 in another batch
    push_quad(&group, group.solidTexture, 4);
    ASSERT_EQ(t.batches().size(), 2u);
    EXPECT_EQ(t.batches()[1].vertexOffset, 100u);
    EXPECT_EQ(t.commands.vertexCount, 104u);
    Vertex three[3] = {};
    const u16 indices[3] = {0, 1, 2};
    ASSERT_NE(get_current_vertices(&group, 3, 3, group.solidTexture), nullptr);
    // The position is taken after the reservation and before the push: 150 + 6 = 156. The batch
    // already holds 4 vertices, so indices 0, 1, 2 become 4, 5, 6, and not 104, 105, 106.
    u32 at = t.commands.indexCount;
    push_vertices(&group, group.solidTexture, 3, three, 3, indices);
    EXPECT_EQ(t.commands.indices[at + 0], 4u);
    EXPECT_EQ(t.commands.indices[at + 1], 5u);
    EXPECT_EQ(t.commands.indices[at + 2], 6u);
    EXPECT_EQ(t.batches()[1].vertexCount, 7u);
    EXPECT_EQ(t.batches()[1].indexCount, 9u);
}

TEST_F(RenderGroupTest, ANewBatchCopiesTheGroupsSettings)
{
    TestCommands t(720, 320);
    RenderGroup group = begin_render_group(&t.commands);
    // The settings have to be in the group before the push, because they are copied when the batch
    // is made.
    group.clipRect[0] = -0.5f;
    group.fontScale = 0.203125f;
    push_rect(&group);
    RenderEntryBatch batch = t.batches()[0];
    // The comparison is by bytes: the group's fields from clipRect on must have the same order and
    // layout as the start of RenderEntryBatch. A field moved in one must be moved in the other.
    EXPECT_EQ(memcmp(&batch, group.clipRect, RENDER_BATCH_SETTINGS_SIZE), 0);
    EXPECT_EQ(batch.textures->index, RenderTexture_UiRect);
}

// [SECTION] Frame set-up
TEST_F(RenderGroupTest, FrameMatricesFollowTheWindowSize)
{
    struct Case
    {
        u32 w, h;
        f32 sx, sy, ix, iy;
    };
    // A height of 0 falls back to the width, which avoids a division by zero: 720 x 0 gives 2/720
    // on both axes. The inverse holds the reciprocals, so 2/720 becomes 360 and -0.0001 becomes
    // -10000.
    const Case cases[] = {
        {720, 320, 2.0f / 720, 2.0f / 320, 360, 160},
        {720, 0, 2.0f / 720, 2.0f / 720, 360, 360},
        {800, 600, 2.0f / 800, 2.0f / 600, 400, 300},
    };
    for (const Case& c : cases)
    {
        TestCommands t(c.w, c.h);
        RenderGroup group = begin_render_group(&t.commands);
        const f32 expect[4][4] = {{c.sx, 0, 0, 0}, {0, c.sy, 0, 0}, {0, 0, -0.0001f, 0}, {0, 0, 0, 1}};
        const f32 inverse[4][4] = {{c.ix, 0, 0, 0}, {0, c.iy, 0, 0}, {0, 0, -10000, 0}, {0, 0, 0, 1}};
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
            {
                EXPECT_FLOAT_EQ(group.transform.e[r][k], expect[r][k]) << c.w << "x" << c.h;
                EXPECT_FLOAT_EQ(group.projection.e[r][k], expect[r][k]) << c.w << "x" << c.h;
                EXPECT_FLOAT_EQ(group.inverseProjection.e[r][k], inverse[r][k]) << c.w << "x" << c.h;
            }
        EXPECT_EQ(group.clipRect[0], -1.0f);
        EXPECT_EQ(group.clipRect[3], 1.0f);
        EXPECT_EQ(group.cameraDir.z, -1.0f);
        EXPECT_EQ(group.clipAlphaStartDistance, -100.0f);
        EXPECT_EQ(group.clipAlphaEndDistance, -99.0f);
        EXPECT_EQ(group.cameraZ.z, 1.0f);
        // A new frame has no current batch, so the first push has to make one.
        EXPECT_EQ(group.currentBatch, nullptr);
        // The clear entry: type 0 and a transparent black.
        u16 type = 0xFFFF;
        // Both values start as something the entry does not hold, so a clear entry that was not
        // written cannot pass by chance.
        f32 colour[4] = {1, 1, 1, 1};
        memcpy(&type, t.commands.pushBufferBase, 2);
        // The colour lies two bytes into the buffer, which is no aligned address for an f32, so it
        // is copied out and not read through a pointer.
        memcpy(colour, t.commands.pushBufferBase + 2, 16);
        EXPECT_EQ(type, RenderEntry_Clear);
        EXPECT_EQ(colour[0] + colour[1] + colour[2] + colour[3], 0.0f);
    }
}

// [SECTION] Shapes
TEST_F(RenderGroupTest, RoundedRectVerticesCarryTheirCornersRadius)
{
    TestCommands t(720, 320);
    RenderGroup group = begin_render_group(&t.commands);
    // Sizes, radii and colours differ from one another, so that swapped fields or corners show up.
    push_ui_rect_full(&group, v3{10, 20, 7}, v2{100, 50}, v4{1, 0, 0, 1}, v4{0, 0, 1, 1}, v4{1, 2, 3, 4}, 0.5f, 2);
    ASSERT_EQ(t.commands.vertexCount, 4u);
    UiRectVertex v[4];
    // Rect vertices share the array with ordinary ones, and their bytes are read back here as
    // UiRectVertex.
    memcpy(v, t.commands.vertices, sizeof(v));
    // Quad = size + border + 4, centred: 106 x 56.
    const f32 expect[4][3] = {{-43, -8, 1}, {63, -8, 2}, {63, 48, 4}, {-43, 48, 3}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(v[i].vertPos.x, expect[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].vertPos.y, expect[i][1]) << i;
        EXPECT_EQ(v[i].vertPos.z, 7.0f);
        EXPECT_EQ(v[i].cornerRadius, expect[i][2]) << i;
        EXPECT_EQ(v[i].rectCenter.x, 10.0f);
        EXPECT_EQ(v[i].rectCenter.y, 20.0f);
        EXPECT_EQ(v[i].rectSize.x, 100.0f);
        EXPECT_EQ(v[i].rectSize.y, 50.0f);
        EXPECT_EQ(v[i].borderThickness, 2.0f);
        EXPECT_EQ(v[i].colourThreshold, 0.5f);
        // Red sits in the lowest byte and alpha in the highest, so opaque red packs to 0xFF0000FF
        // and opaque blue to 0xFFFF0000.
        EXPECT_EQ(v[i].innerColour, 0xFF0000FFu);
        EXPECT_EQ(v[i].outerColour, 0xFFFF0000u);
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t.commands.indices[i], gQuadIndices[i]);
}

// A rect whose colours both pack to nothing would have every fragment
// discarded: it is left out; one visible colour keeps it.
TEST_F(RenderGroupTest, OnlyRectsWithAVisibleColourArePushed)
{
    struct Case
    {
        v4 inner, outer;
        u32 vertices;
    };
    // What counts is the packed value, not the float. An alpha of 0.001 gives 0.255 and rounds to
    // 0, so the rect is dropped; 0.01 gives 2.55 and rounds to 3, so even black is kept.
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {{1, 1, 1, 0}, {0.5f, 0, 1, 0}, 0},
        {{1, 1, 1, 0.001f}, {1, 1, 1, 0.001f}, 0},
        {{0, 0, 0, 0}, {1, 0, 0, 1}, 4},
        {{1, 0, 0, 1}, {0, 0, 0, 0}, 4},
        {{0, 0, 0, 0.01f}, {0, 0, 0, 0.01f}, 4},
    };
    for (const Case& c : cases)
    {
        TestCommands t(720, 320);
        RenderGroup group = begin_render_group(&t.commands);
        push_ui_rect_full(&group, v3{10, 20, 7}, v2{100, 50}, c.inner, c.outer, kNoRadii, 1, 0);
        // The same rect with a border: the border thickness must not change whether a rect is
        // kept.
        push_ui_rect_full(&group, v3{10, 20, 7}, v2{100, 50}, c.inner, c.outer, kNoRadii, 1, 2);
        EXPECT_EQ(t.commands.vertexCount, 2 * c.vertices) << c.inner.w << " " << c.outer.w;
        // A rect that is left out must not open a batch either.
        EXPECT_EQ(t.batches().size(), c.vertices ? 1u : 0u) << c.inner.w << " " << c.outer.w;
    }
}

TEST_F(RenderGroupTest, LinesAreOffsetAcrossTheirDirection)
{
    struct Case
    {
        v3 p0, p1;
        f32 thickness;
        v2 offset; // of vertex 3 from p0
    };
    // The offset is the direction turned by a quarter, (-dy, dx), scaled to half the thickness.
    // From (5, 5) to (8, 9) the direction is (3, 4) with length 5; thickness 10 gives (-4, 3).
    const Case cases[] = {
        {{0, 0, 0}, {10, 0, 0}, 2, {0, 1}},
        {{0, 0, 0}, {0, 10, 0}, 2, {-1, 0}},
        {{5, 5, 3}, {8, 9, 3}, 10, {-4, 3}},
        {{0, 0, 0}, {-10, 0, 0}, 4, {0, -2}},
    };
    for (const Case& c : cases)
    {
        TestCommands t(720, 320);
        RenderGroup group = begin_render_group(&t.commands);
        ASSERT_NE(get_current_vertices(&group, 4, 6, group.solidTexture), nullptr);
        push_line(&group, group.solidTexture, c.p0, 0x11223344, c.p1, 0x55667788, c.thickness);
        ASSERT_EQ(t.commands.vertexCount, 4u);
        Vertex* v = t.commands.vertices;
        EXPECT_NEAR(v[3].p.x - c.p0.x, c.offset.x, 1e-5);
        EXPECT_NEAR(v[3].p.y - c.p0.y, c.offset.y, 1e-5);
        // Vertices 0 and 3 lie on either side of p0, and 1 and 2 on either side of p1. The colours
        // below follow the same pairs.
        EXPECT_NEAR(v[0].p.x - c.p0.x, -c.offset.x, 1e-5);
        EXPECT_NEAR(v[1].p.x - c.p1.x, -c.offset.x, 1e-5);
        EXPECT_NEAR(v[2].p.y - c.p1.y, c.offset.y, 1e-5);
        EXPECT_EQ(v[0].colour, 0x11223344u);
        EXPECT_EQ(v[1].colour, 0x55667788u);
        EXPECT_EQ(v[2].colour, 0x55667788u);
        EXPECT_EQ(v[3].colour, 0x11223344u);
        EXPECT_EQ(v[2].uv.x, 1.0f);
        EXPECT_EQ(v[3].uv.y, 1.0f);
        EXPECT_EQ(v[0].n.z, 1.0f);
        EXPECT_EQ(v[0].p.z, c.p0.z);
    }
}

TEST_F(RenderGroupTest, AZeroLengthLineDrawsNothing)
{
    TestCommands t(720, 320);
    RenderGroup group = begin_render_group(&t.commands);
    // With a batch at hand, the vertex count of 0 can only come from the lines themselves and not
    // from missing room.
    ASSERT_NE(get_current_vertices(&group, 4, 6, group.solidTexture), nullptr);
    push_line(&group, group.solidTexture, v3{3, 4, 0}, 0, v3{3, 4, 0}, 0, 2);
    // Along the camera axis only: no extent across it either.
    push_line(&group, group.solidTexture, v3{3, 4, 0}, 0, v3{3, 4, 9}, 0, 2);
    EXPECT_EQ(t.commands.vertexCount, 0u);
}

TEST_F(RenderGroupTest, EveryTriangleRunsClockwiseOnScreen)
{
    TestCommands t(720, 320);
    RenderGroup group = begin_render_group(&t.commands);
    push_rect(&group, 5, 5);
    // Even a rect of size zero gets a quad 4 units wide and high from the margin, so its triangles
    // have an area.
    push_ui_rect_full(&group, v3{0, 0, 0}, v2{0, 0}, kWhite, kWhite, kNoRadii, 1, 0);
    // The lines run right, left and down, because the side offset turns with the direction and the
    // winding must hold for each.
    const v3 ends[][2] = {{{0, 0, 0}, {10, 3, 0}}, {{0, 0, 0}, {-10, 3, 0}}, {{4, 4, 0}, {4, -6, 0}}};
    for (auto& e : ends)
        if (get_current_vertices(&group, 4, 6, group.solidTexture))
            push_line(&group, group.solidTexture, e[0], 0, e[1], 0, 1);
    push_quad(&group, kAtlas);
    u32 triangles = 0;
    for (RenderEntryBatch batch : t.batches())
        for (u32 i = 0; i + 2 < batch.indexCount; i += 3)
        {
            const u16* idx = t.commands.indices + batch.indexOffset + i;
            // Indices count from the batch's first vertex, so its offset is added first. Rect
            // vertices are read as Vertex here too, which needs their position to lie where p
            // lies.
            Vertex* base = t.commands.vertices + batch.vertexOffset;
            EXPECT_GT(triangle_area2(base[idx[0]].p, base[idx[1]].p, base[idx[2]].p), 0.0f);
            ++triangles;
        }
    // Two rects, three lines and one glyph quad give two triangles each. The total shows that no
    // push was dropped and left unchecked.
    EXPECT_EQ(triangles, 12u);
}

// [SECTION] Colours and textures
TEST_F(RenderGroupTest, ColoursPackPremultipliedWithTiesToEven)
{
    struct Case
    {
        v4 colour;
        u32 packed;
    };
    // Channels are clamped to 0..1, multiplied by alpha and scaled to 255. In the first case red
    // and alpha give 127.5, a tie that goes to the even 128 (0x80), and green gives 63.75, so
    // 0x40. NaN counts as 0: in red it clears that channel, in alpha the whole colour.
    const Case cases[] = {
        {{1, 0.5f, 0, 0.5f}, 0x80004080u},
        {{1, 1, 1, 1}, 0xFFFFFFFFu},
        {{2, 1.5f, -1, 1}, 0xFF00FFFFu},
        {{1, 1, 1, 3}, 0xFFFFFFFFu},
        {{1, 1, 1, -0.5f}, 0x00000000u},
        {{NAN, 0.5f, 1, 1}, 0xFFFF8000u},
        {{1, 1, 1, NAN}, 0x00000000u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pack_rgba8_premultiplied(c.colour), c.packed)
            << c.colour.x << " " << c.colour.y << " " << c.colour.z << " " << c.colour.w;
}

TEST_F(RenderGroupTest, TextureReferencesKeepSizesModulo65536WithAnAssertion)
{
    // The width keeps its low 16 bits: 70000 - 65536 = 4464. The assertion is logged and the call
    // still returns.
    RendererTexture t = refer_to_texture(5, 70000, 10);
    EXPECT_EQ(t.index, 5u);
    EXPECT_EQ(t.width, 4464);
    EXPECT_EQ(t.height, 10);
    std::string log = log_text();
    EXPECT_NE(log.find("Assertion '(s32)(width) <= (s32)U16_MAX' failed, 70000 <= 65535."), std::string::npos) << log;

    // Read as signed, this height is -1. It passes the upper bound and fails the lower one, while
    // its low 16 bits are 65535.
    t = refer_to_texture(RenderTexture_Text | 2, 2048, 0xFFFFFFFFu);
    EXPECT_EQ(t.height, 65535);
    log = log_text();
    EXPECT_NE(log.find("Assertion '(s32)(height) >= OA_IMM_S32(0)' failed, -1 >= 0."), std::string::npos) << log;

    // Both ends of the range, 65535 and 0, are accepted without an assertion.
    t = refer_to_texture(1, 65535, 0);
    EXPECT_EQ(log_text().find("Assertion"), std::string::npos);
}

// [SECTION] Texture queue
TEST_F(RenderGroupTest, TextureReservationsFollowTheRing)
{
    struct Case
    {
        const char* name;
        u32 first, last, waiting, size;
        bool ok;
        u32 start;
    };
    const u32 N = 1000;
    // With F = 500 and L = 600, 400 bytes are free after L and 500 before F, so 401 wraps to 0 and
    // 501 fits nowhere. With F = 700 and L = 200 only the 500 between them are free. Filling that
    // gap makes L equal F, which is why equal marks with operations waiting mean full and only an
    // operation count of 0 means empty.
    const Case cases[] = {
        {"empty at the end starts at 0", N, N, 0, 10, true, 0},
        {"empty in the middle starts at 0", 400, 400, 0, N, true, 0},
        {"F = L with waiting operations is full", 400, 400, 1, 1, false, 0},
        {"after L when it fits", 500, 600, 1, 400, true, 600},
        {"wraps to 0 before F", 500, 600, 1, 401, true, 0},
        {"too big for either side", 500, 600, 1, 501, false, 0},
        {"between L and F", 700, 200, 1, 500, true, 200},
        {"more than between L and F", 700, 200, 1, 501, false, 0},
        {"bigger than everything", 0, 0, 0, N + 1, false, 0},
    };
    for (const Case& c : cases)
    {
        std::vector<u8> memory(N);
        TextureQueue queue = {};
        queue.transferMemoryCount = N;
        queue.transferMemory = memory.data();
        queue.transferMemoryFirstUsed = c.first;
        queue.transferMemoryLastUsed = c.last;
        queue.opCount = c.waiting;
        queue.opReadIndex = 250;
        TextureOp* op = begin_texture_op(&queue, c.size);
        EXPECT_EQ(op != nullptr, c.ok) << c.name;
        if (!op)
        {
            // A refused reservation leaves the operation count as it was, so the caller can try
            // again later.
            EXPECT_EQ(queue.opCount, c.waiting) << c.name;
            continue;
        }
        EXPECT_EQ(op->pixels - memory.data(), (ptrdiff_t)c.start) << c.name;
        EXPECT_EQ(op->transferMemoryLastUsed, c.start + c.size) << c.name;
        EXPECT_EQ(queue.transferMemoryLastUsed, c.start + c.size) << c.name;
        // The operation already counts as waiting although its pixels are not filled in yet; the
        // Reserved kind marks that state.
        EXPECT_EQ(op->kind, (u32)TextureOp_Reserved) << c.name;
        EXPECT_EQ(op, &queue.ops[(250 + c.waiting) % 256]) << c.name;
        EXPECT_EQ(queue.opCount, c.waiting + 1) << c.name;
    }
    // A refusal is an ordinary result: too large a request must return null without tripping an
    // assertion.
    EXPECT_EQ(log_text().find("Assertion"), std::string::npos);
}

TEST_F(RenderGroupTest, TheQueueHoldsAt256Operations)
{
    // Four bytes for each of the 256 operations, so the memory and the operation slots run out
    // together.
    std::vector<u8> memory(256 * 4);
    TextureQueue queue = {};
    queue.transferMemoryCount = (u32)memory.size();
    queue.transferMemory = memory.data();
    queue.opReadIndex = 10;
    for (u32 i = 0; i < 256; ++i)
    {
        TextureOp* op = begin_texture_op(&queue, 4);
        ASSERT_NE(op, nullptr) << i;
        // Slots are taken from the read index on and wrap: from i = 246 the next slot is 0 again.
        EXPECT_EQ(op, &queue.ops[(10 + i) % 256]);
        EXPECT_EQ(op->pixels, memory.data() + 4 * i);
    }
    // A size of 0 needs no memory, so only the full operation list can be the reason for the
    // refusal.
    EXPECT_EQ(begin_texture_op(&queue, 0), nullptr);
    EXPECT_EQ(queue.opCount, 256u);

    queue.nextTextureIndex = 1;
    // The current index is handed out first and then raised, so the first texture gets 1 and the
    // queue holds the next free index.
    EXPECT_EQ(next_texture_index(&queue), 1u);
    EXPECT_EQ(next_texture_index(&queue), 2u);
    EXPECT_EQ(queue.nextTextureIndex, 3u);
}
