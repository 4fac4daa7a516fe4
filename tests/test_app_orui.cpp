// The toolkit's set-up through the application frame: the embedded font's
// load and upload, the three sizes, first and later set-up, the fixed popup
// ids and the application's styles.
#include <string.h>

#include <vector>

#include "app_harness.h"
#include "linux_font_data.h"
#include "oaff_builder.h"

// Runs whole application frames on a chosen font blob and then inspects the application state, the
// texture queue and the messages. A test points the platform's font list at the embedded bytes or
// at bytes built here, or leaves it alone, and h->frame() then does the load and the set-up. The
// queue keeps its counts from frame to frame, so a test that wants a second upload calls consume()
// in between. A font that can't be used ends the process, which is why those cases run as death
// tests.
static std::vector<u8> orui_test_font_bytes()
{
    TestFont font;
    return font.builder.build();
}

struct AppOruiTest : AppTest
{
    TextureQueue* queue = nullptr;
    std::vector<u8> transfer;
    FontBlob blob = {};
    std::vector<u8> bytes;

    void SetUp() override
    {
        // The base fixture goes first, since the lines below write into its h.
        AppTest::SetUp();
        queue = new TextureQueue();
        // One atlas as compared below takes 2048 * 2048 = 4,194,304 bytes, so 16 megabytes leave
        // ample room for an upload.
        transfer.resize(OA_MEGABYTES(16));
        // Counting starts at 1, so the first slot taken is 1 and the counter then reads 2.
        queue->nextTextureIndex = 1;
        queue->transferMemoryCount = (u32)transfer.size();
        queue->transferMemory = transfer.data();
        // The frame finds the queue through this pointer. Just a TextureQueue is allocated behind
        // it, so code run by these tests must not reach for further OpenGL members.
        h->memory.renderer = (OpenGL*)queue;
    }
    void TearDown() override
    {
        // The queue is deleted last because h->memory.renderer points at it until the base fixture
        // is done.
        AppTest::TearDown();
        delete queue;
    }
    // Nothing is copied here: data has to outlive each frame that may read the blob.
    void use_blob(const u8* data, u64 size)
    {
        blob = FontBlob{OA_STR("font"), OA_Buffer{size, (u8*)data}};
        h->memory.platform.fontBlobs = &blob;
        h->memory.platform.fontBlobCount = 1;
    }
    void use_bytes(std::vector<u8> b)
    {
        // The bytes move into the fixture before their address is taken, so the blob stays valid
        // after b is gone. A later call replaces the bytes and the blob together.
        bytes = std::move(b);
        use_blob(bytes.data(), bytes.size());
    }
    // The queue's waiting operations are taken as the back-end would.
    void consume()
    {
        // opReadIndex stays where it is; the test looks up the next operation there. Moving the
        // first used byte up to the last marks the transfer memory as free again.
        queue->opCount = 0;
        queue->transferMemoryFirstUsed = queue->transferMemoryLastUsed;
    }
};

TEST_F(AppOruiTest, EmbeddedFontAtScaleOneAndAHalfAndTheKeptSlot)
{
    use_blob(gInterfaceFontBlob, gInterfaceFontBlobSize);
    // The sizes are 13, 16 and 11 times the scale: 13 * 1.5 = 19.5, 16 * 1.5 = 24 and 11 * 1.5 =
    // 16.5.
    h->commands.uiScale = 1.5f;
    h->frame();
    AppState* app = h->app();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->uiFont.pixelSize, 19.5f);
    EXPECT_EQ(app->largeFont.pixelSize, 24.0f);
    EXPECT_EQ(app->smallFont.pixelSize, 16.5f);
    EXPECT_EQ(app->uiFont.lineHeight, 24.0f);
    EXPECT_EQ(app->orui.font, &app->uiFont);
    EXPECT_EQ(app->font.loaded, 1u);

    // One slot taken, one upload queued, ready, without mipmaps.
    EXPECT_EQ(queue->nextTextureIndex, 2u);
    ASSERT_EQ(queue->opCount, 1u);
    TextureOp* op = &queue->ops[queue->opReadIndex];
    EXPECT_EQ(op->kind, (u32)TextureOp_Ready);
    EXPECT_EQ(op->generateMipmaps, 0u);
    EXPECT_EQ(op->texture.index, 1u | RenderTexture_Text);
    EXPECT_EQ(op->texture.width, 2048u);
    PackedFontAtlas file = {};
    // An empty error text means success. This second, independent decode is the reference for the
    // pixels, the map, the glyphs and the kerning, and is freed by the test itself.
    ASSERT_EQ(packed_font_read_blob(&file, blob.data).size, 0u);
    EXPECT_EQ(memcmp(op->pixels, file.pixels, 2048u * 2048u), 0);

    // The decompressed file is gone once its pixels wait in the transfer
    // memory; the glyphs, the map and the kerning live on in their copies.
    EXPECT_EQ(app->font.pixels, nullptr);
    EXPECT_EQ(app->font.fileArena.currentBlock, nullptr);
    EXPECT_EQ(memcmp(app->font.map, file.map, 2ull * file.codePointCount), 0);
    EXPECT_EQ(memcmp(app->font.glyphs, file.glyphs, sizeof(PackedGlyph) * file.glyphCount), 0);
    ASSERT_EQ(app->font.kerningPairCount, file.kerningPairCount);
    EXPECT_GT(file.kerningPairCount, 1000u);
    // The map turns a code point into a glyph index, which the kerning lookup and the glyph array
    // expect.
    u32 a = app->font.map['A'], v = app->font.map['V'];
    EXPECT_EQ(packed_font_kerning(&app->font, a, v), packed_font_kerning(&file, a, v));
    // Equality alone would also hold for two zeros; a negative value shows that the pair really is
    // kerned.
    EXPECT_LT(packed_font_kerning(&app->font, a, v), 0);
    OA_Rectangle2 kerned = text_op(nullptr, &app->uiFont, v3{0, 0, 0}, OA_STR("AV"), 1, v4{1, 1, 1, 1}, v2{1, 0}, v2{0, 1});
    // V starts one advance plus the kerning after A. Its right ink edge adds its bearing and box
    // width, and A's own left bearing is taken off because the measured box starts at A's ink, not
    // at its origin.
    f32 apart = (f32)(app->font.glyphs[a].advance + packed_font_kerning(&file, a, v) +
                      app->font.glyphs[v].leftSideBearing + app->font.glyphs[v].boxWidth -
                      app->font.glyphs[a].leftSideBearing) * app->uiFont.scale;
    EXPECT_NEAR(kerned.max.x - kerned.min.x, apart, 1e-3f);
    packed_font_free(&file);

    // A scale change: the same slot, the colours the application set kept.
    consume();
    // A marker value, looked for after the second frame: colours must survive a later set-up,
    // while sizes such as the padding must follow the new line height.
    app->orui.styleStack[0].colours[OruiColour_Text] = v4{0.5f, 0.5f, 0.5f, 1};
    h->commands.uiScale = 1.0f;
    h->frame();
    EXPECT_EQ(app->uiFont.pixelSize, 13.0f);
    EXPECT_EQ(queue->nextTextureIndex, 2u);
    ASSERT_EQ(queue->opCount, 1u);
    EXPECT_EQ(queue->ops[queue->opReadIndex].texture.index, 1u | RenderTexture_Text);
    EXPECT_EQ(app->orui.styleStack[0].colours[OruiColour_Text].x, 0.5f);
    EXPECT_FLOAT_EQ(app->orui.styleStack[0].padding.x, 0.2f * app->uiFont.lineHeight);
    EXPECT_EQ(h->messages.size(), 0u);
}

TEST_F(AppOruiTest, PopupIdsAndTheApplicationStyles)
{
    use_blob(gInterfaceFontBlob, gInterfaceFontBlobSize);
    h->frame();
    AppState* app = h->app();
    ASSERT_NE(app, nullptr);
    // The ids are spelled out as numbers, so a change in how they are formed fails here.
    EXPECT_EQ(app->resetDialog, 0xDC5E4664u);
    EXPECT_EQ(app->factoryResetDialog, 0xE18D31D8u);
    EXPECT_EQ(app->updateDialog, 0x4B09F9D1u);
    EXPECT_EQ(app->updateFromFileDialog, 0x76FF464Fu);

    f32 L = app->uiFont.lineHeight;
    // Checked first, since with a line height of 0 the size checks below would compare zeros. With
    // 16, the row height is 1.2 * 16 = 19.2 and the icon 0.75 * 19.2 = 14.4.
    ASSERT_EQ(L, 16.0f);
    AppStyles* s = &app->styles;
    EXPECT_EQ(s->labels[0].font, &app->largeFont);
    EXPECT_EQ(s->labels[1].flags, (u32)(OruiOpt_NoBorder | OruiOpt_Centre));
    EXPECT_EQ(s->labels[4].flags, (u32)(OruiOpt_NoBorder | OruiOpt_AlignEnd));
    EXPECT_EQ(s->labels[6].font, &app->smallFont);
    EXPECT_EQ(s->labels[6].textColour.x, app->orui.style->colours[OruiColour_TitleBar].x);
    EXPECT_EQ(s->activeButton.textColour.w, 1.0f);
    EXPECT_FLOAT_EQ(s->activeButton.insetMin.x, 0.25f * L);
    EXPECT_TRUE(s->iconButton.flags & OruiOpt_Repeat);
    EXPECT_EQ(s->iconButton.frame.background[0].w, 0.0f);
    EXPECT_FLOAT_EQ(s->iconButton.iconSize.x, 0.75f * 1.2f * L);
    EXPECT_FLOAT_EQ(s->rowHeight, 1.2f * L);
    EXPECT_EQ(s->noPadding.x, 0.0f);
    EXPECT_FLOAT_EQ(s->largePadding.y, 2 * L);
    EXPECT_EQ(s->fillWidth, -1.0f);
    EXPECT_EQ(s->checkbox.icon, 0u);
    EXPECT_FLOAT_EQ(s->checkbox.box.cornerRadius, 2 * L);
    EXPECT_EQ(app->orui.checkboxStyle.icon, 0u);
    EXPECT_FLOAT_EQ(app->orui.buttonStyle.iconSize.x, 0.5f * L);
    EXPECT_FLOAT_EQ(app->orui.dropdownStyle.button.textOffset.x, 0.5f * L);
    EXPECT_FLOAT_EQ(app->orui.dropdownStyle.item.textOffset.x, L);
    EXPECT_EQ(app->orui.style->colours[OruiColour_Screen21].x, app->orui.style->colours[OruiColour_Screen23].x);
}

// A blob without the gzip magic whose size word and magic are right loads
// as it stands.
TEST_F(AppOruiTest, UncompressedBlobLoads)
{
    use_bytes(orui_test_font_bytes());
    h->frame();
    ASSERT_NE(h->app(), nullptr);
    EXPECT_EQ(h->app()->font.loaded, 1u);
    EXPECT_EQ(h->messages.size(), 0u);
}

TEST_F(AppOruiTest, NoFontDataSkipsTheLoadWithoutAMessage)
{
    h->frame();
    ASSERT_NE(h->app(), nullptr);
    EXPECT_EQ(h->app()->font.loaded, 0u);
    // Without a font the line height is 0, a value the rest of the frame has to cope with.
    EXPECT_EQ(h->app()->uiFont.lineHeight, 0.0f);
    EXPECT_EQ(queue->opCount, 0u);
    EXPECT_EQ(h->messages.size(), 0u);
}

using AppOruiDeathTest = AppOruiTest;

TEST_F(AppOruiDeathTest, EveryReasonEndsInTheFatalWindow)
{
    // In this style the test program is started again for each EXPECT_EXIT, so the exit happens in
    // the child and h in the parent has still not run a frame.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The gzip magic sends this one to decompression, which fails; shortBlob lacks the magic and
    // is refused for its size instead.
    static const u8 junkGzip[] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8};
    static const u8 shortBlob[] = {'o', 'a', 'f', 'f'};
    use_blob(junkGzip, sizeof(junkGzip));
    EXPECT_EXIT(h->frame(), ::testing::ExitedWithCode(1), "Could not load embedded font! file compression");
    use_blob(shortBlob, sizeof(shortBlob));
    EXPECT_EXIT(h->frame(), ::testing::ExitedWithCode(1), "Could not load embedded font! texture too small");
    std::vector<u8> bad = orui_test_font_bytes();
    // The length stays right and one byte is spoiled, so the load passes the size check and fails
    // at the next one.
    bad[8] = 'x';
    use_bytes(bad);
    EXPECT_EXIT(h->frame(), ::testing::ExitedWithCode(1), "Could not load embedded font! file invalid");
    use_bytes(orui_test_font_bytes());
    // The font is good this time, so the load gets as far as queueing the upload and finds no free
    // operation.
    queue->opCount = TEXTURE_QUEUE_OP_COUNT;
    EXPECT_EXIT(h->frame(), ::testing::ExitedWithCode(1), "Could not load embedded font! out of texture ops");
}
