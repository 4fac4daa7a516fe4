// The OpenGL frame: commands built with the render group's pushes, drawn by
// the back-end on an Xvfb display with Mesa's software OpenGL, and the back
// buffer read before the swap and compared with a reference worked out here.
// Run twice by the build: once as the driver comes, once with the sRGB
// framebuffer extensions taken away (the shaders then encode).
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <zlib.h>

#include <fstream>
#include <iterator>

#include "linux_font_data.h"
#include "gl_suite.h"
#include "linux_simple_opengl.h"
#include "log_capture.h"
#include "oaff_builder.h"
#include "orui_render.h"
#include "orvik_font.h"
#include "orvik_png.h"
#include "simple_renderer.h"
#include "xvfb_fixture.h"

namespace
{
const u32 W = 160, H = 120;

struct Rgba
{
    u8 r, g, b, a;
};

// One window, context and back-end block for the whole suite.
struct GlFrameTest : ::testing::Test
{
    static xvfb::Server* server;
    static Display* display;
    static OpenGL* gl;
    static OA_Logger* logger;

    static void SetUpTestSuite()
    {
        logger = log_capture_start();
        gl = gl_suite_open(&server, &display, logger, W, H);
    }
    static void TearDownTestSuite()
    {
        gl_suite_close(&server, &display);
        log_capture_end(logger);
    }
    void SetUp() override
    {
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        ASSERT_NE(gl, nullptr);
        ASSERT_NE(gl->window->window, 0u) << "no window or context";
        gLogger = logger;
        log_text();
    }

    static std::string log_text()
    {
        static u32 counter;
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "test mark %u", ++counter);
        return log_capture_take(logger);
    }

    RenderCommands* begin(u32 width = W, u32 height = H)
    {
        return linux_begin_frame(gl, logger, width, height, width, height, 0, 0, width, height);
    }

    // Draws, reads the back buffer top row first, then presents.
    std::vector<Rgba> draw(RenderCommands* commands)
    {
        linux_draw_frame(gl, commands);
        std::vector<Rgba> bottomUp(W * H), pixels(W * H);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
        linux_present_frame(gl);
        for (u32 y = 0; y < H; ++y) memcpy(&pixels[y * W], &bottomUp[(H - 1 - y) * W], W * sizeof(Rgba));
        return pixels;
    }

    static bool srgb_framebuffer() { return gl->shaderSimTexWriteSRGB == 0; }
    // A linear value as the framebuffer ends up holding it.
    static f32 encode(f32 v)
    {
        v = v < 0 ? 0 : (v > 1 ? 1 : v);
        if (!srgb_framebuffer()) return sqrtf(v);
        return v <= 0.0031308f ? 12.92f * v : 1.055f * powf(v, 1.0f / 2.4f) - 0.055f;
    }
    static int byte(f32 v) { return (int)lroundf(encode(v) * 255.0f); }
};
xvfb::Server* GlFrameTest::server = nullptr;
Display* GlFrameTest::display = nullptr;
OpenGL* GlFrameTest::gl = nullptr;
OA_Logger* GlFrameTest::logger = nullptr;

// Pixel (x, y) from the top-left as a toolkit point (origin at the centre).
v2 toolkit(f32 x, f32 y) { return v2{x - W / 2.0f, y - H / 2.0f}; }

void push_solid_quad(RenderGroup* group, v2 min, v2 max, v4 colour, f32 z = 0, RendererTexture texture = {})
{
    if (!get_current_vertices(group, 4, 6, texture)) return;
    Vertex v[4] = {};
    const v2 corners[4] = {min, {max.x, min.y}, max, {min.x, max.y}};
    const v2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i)
    {
        v[i].p = v3{corners[i].x, corners[i].y, z};
        v[i].n = v3{0, 0, 1};
        v[i].uv = uvs[i];
        v[i].colour = pack_rgba8_premultiplied(colour);
    }
    push_vertices(group, texture, 4, v, 6, gQuadIndices);
}

// Largest channel difference over the image; where it is worst.
struct Diff
{
    int worst = 0;
    u32 x = 0, y = 0;
};
template <typename F> Diff compare(const std::vector<Rgba>& pixels, F reference)
{
    Diff d;
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x)
        {
            Rgba want = reference(x, y);
            Rgba got = pixels[y * W + x];
            int e = std::max({abs(want.r - got.r), abs(want.g - got.g), abs(want.b - got.b)});
            if (e > d.worst) d = Diff{e, x, y};
        }
    return d;
}

bool inside(u32 x, u32 y, u32 x0, u32 y0, u32 x1, u32 y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; }
} // namespace

// [SECTION] Pictures
TEST_F(GlFrameTest, TheClearLeavesTransparentBlack)
{
    RenderCommands* commands = begin();
    begin_render_group(commands);
    std::vector<Rgba> pixels = draw(commands);
    Diff d = compare(pixels, [](u32, u32) { return Rgba{0, 0, 0, 0}; });
    EXPECT_EQ(d.worst, 0) << d.x << "," << d.y;
}

TEST_F(GlFrameTest, AQuadAtTheToolkitsTopLeftShowsTopLeft)
{
    RenderCommands* commands = begin();
    RenderGroup group = begin_render_group(commands);
    push_solid_quad(&group, toolkit(0, 0), toolkit(20, 10), v4{1, 1, 1, 1});
    std::vector<Rgba> pixels = draw(commands);
    Diff d = compare(pixels, [](u32 x, u32 y) {
        u8 v = inside(x, y, 0, 0, 20, 10) ? 255 : 0;
        return Rgba{v, v, v, 255};
    });
    EXPECT_EQ(d.worst, 0) << d.x << "," << d.y;
}

TEST_F(GlFrameTest, LinearHalfGreyFollowsTheEncodingPath)
{
    bool overridden = getenv("MESA_EXTENSION_OVERRIDE") != nullptr;
    EXPECT_EQ(srgb_framebuffer(), !overridden);
    RenderCommands* commands = begin();
    RenderGroup group = begin_render_group(commands);
    push_solid_quad(&group, toolkit(0, 0), toolkit(W, H), v4{0.5f, 0.5f, 0.5f, 1});
    std::vector<Rgba> pixels = draw(commands);
    int want = srgb_framebuffer() ? 188 : 180;
    EXPECT_NEAR(pixels[(H / 2) * W + W / 2].r, want, 1);
    EXPECT_NEAR(pixels[0].g, want, 1);
}

TEST_F(GlFrameTest, HalfRedBlendsOverBlackAndWhite)
{
    RenderCommands* commands = begin();
    RenderGroup group = begin_render_group(commands);
    push_solid_quad(&group, toolkit(W / 2, 0), toolkit(W, H), v4{1, 1, 1, 1});
    // Later records lie nearer: the red one at z 1 over the white at 0.
    push_solid_quad(&group, toolkit(0, 40), toolkit(W, 80), v4{1, 0, 0, 0.5f}, 1);
    std::vector<Rgba> pixels = draw(commands);
    Diff d = compare(pixels, [](u32 x, u32 y) {
        bool white = x >= W / 2, red = y >= 40 && y < 80;
        if (!red) return white ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 0};
        // Premultiplied (0.5, 0, 0, 0.5) over the destination.
        f32 dst = white ? 1.0f : 0.0f;
        if (srgb_framebuffer())
            return Rgba{(u8)byte(0.5f + dst * 0.5f), (u8)byte(dst * 0.5f), (u8)byte(dst * 0.5f), 255};
        // Blending then happens on encoded values.
        auto mix = [&](f32 src) { return (u8)lroundf(OA_MIN(1.0f, sqrtf(src) + dst * 0.5f) * 255.0f); };
        return Rgba{mix(0.5f), mix(0.0f), mix(0.0f), 255};
    });
    EXPECT_LE(d.worst, 2) << d.x << "," << d.y;
}

TEST_F(GlFrameTest, AClipCutsTheShape)
{
    RenderCommands* commands = begin();
    RenderGroup group = begin_render_group(commands);
    // Clip space with y downwards: the left half, rows 30 to 90.
    group.clipRect[0] = -1.0f;
    group.clipRect[1] = -0.5f;
    group.clipRect[2] = 0.0f;
    group.clipRect[3] = 0.5f;
    group.currentBatch = nullptr;
    push_solid_quad(&group, toolkit(0, 0), toolkit(W, H), v4{1, 1, 1, 1});
    std::vector<Rgba> pixels = draw(commands);
    Diff d = compare(pixels, [](u32 x, u32 y) {
        u8 v = inside(x, y, 0, 30, W / 2, 90) ? 255 : 0;
        return Rgba{v, v, v, 255};
    });
    EXPECT_EQ(d.worst, 0) << d.x << "," << d.y;
}

TEST_F(GlFrameTest, DepthKeepsNearerShapesOnTop)
{
    RenderCommands* commands = begin();
    RenderGroup group = begin_render_group(commands);
    // Far down the z counter, yet drawn (an uploaded cameraDir would fade
    // everything past z 100).
    push_solid_quad(&group, toolkit(0, 0), toolkit(40, 40), v4{0, 1, 0, 1}, 500);
    // A layout outline at z 10000 in the middle of the list stays on top of
    // a shape drawn after it.
    push_ui_rect_full(&group, v3{toolkit(100, 60).x, toolkit(100, 60).y, 10000}, v2{40, 40}, v4{1, 0, 0, 1},
                      v4{1, 0, 0, 1}, v4{0, 0, 0, 0}, 1, 2);
    push_solid_quad(&group, toolkit(60, 20), toolkit(140, 100), v4{0, 0, 1, 1}, 600);
    std::vector<Rgba> pixels = draw(commands);
    Rgba green = pixels[20 * W + 20];
    EXPECT_EQ(green.g, 255);
    EXPECT_EQ(green.r, 0);
    Rgba edge = pixels[60 * W + 80]; // on the outline's left edge
    EXPECT_GT(edge.r, 200);
    EXPECT_LT(edge.b, 60);
    Rgba centre = pixels[60 * W + 100]; // inside the outline: the blue shape
    EXPECT_EQ(centre.b, 255);
    EXPECT_EQ(centre.r, 0);
}

// The rounded-rectangle program worked out per pixel centre.
struct RectRef
{
    v2 centre, size;
    v4 radii; // (min x, min y), (max x, min y), (min x, max y), (max x, max y)
    v4 inner, outer;
    f32 threshold, border;

    f32 value_at(f32 px, f32 py, f32* rgb) const
    {
        // Vertex radii are interpolated across the quad; the quad is the
        // rectangle plus border and margins, corners in the order above.
        f32 qx = size.x + border + 4, qy = size.y + border + 4;
        f32 u = (px - (centre.x - qx / 2)) / qx, w = (py - (centre.y - qy / 2)) / qy;
        // Two triangles (0, 1, 2) and (2, 3, 0): barycentric per triangle.
        f32 r;
        if (u >= w) r = radii.x + u * (radii.y - radii.x) + w * (radii.w - radii.y);
        else r = radii.x + w * (radii.z - radii.x) + u * (radii.w - radii.z);
        f32 raiser = 0, thresh = threshold;
        if (threshold < 0) raiser = -threshold - 2, thresh = 0;
        f32 dx = px - centre.x, dy = py - centre.y;
        f32 bx = size.x - border, by = size.y - border;
        f32 ax = fabsf(dx) - bx * 0.5f + r, ay = fabsf(dy) - by * 0.5f + r;
        f32 m = sqrtf(OA_MAX(ax, 0.0f) * OA_MAX(ax, 0.0f) + OA_MAX(ay, 0.0f) * OA_MAX(ay, 0.0f)) +
                OA_MIN(OA_MAX(ax, ay), 0.0f) - r;
        f32 spread = OA_MAX(0.01f, thresh) * 0.5f * OA_MIN(size.x, size.y);
        f32 t = 1 - OA_MIN(OA_MAX(-m / spread, 0.0f), 1.0f);
        f32 c[4] = {inner.x + (outer.x - inner.x) * t, inner.y + (outer.y - inner.y) * t,
                    inner.z + (outer.z - inner.z) * t, inner.w + (outer.w - inner.w) * t};
        if (raiser != 0 && c[3] > 0)
        {
            // Greys only: the value is the grey level.
            f32 t0 = dx > 0 ? -1.0f : 1.0f, side = t0;
            if (t0 * dy >= 0) side = (dx + dy + 0.5f * t0 * (size.x - size.y) < 0) ? 1.0f : -1.0f;
            f32 v = OA_MIN(OA_MAX(c[0] / c[3] + 0.1f * raiser * side, 0.0f), 1.0f) * c[3];
            c[0] = c[1] = c[2] = v;
        }
        f32 e = border > 0 ? fabsf(m) - border : m;
        e = OA_MIN(OA_MAX(e, 0.0f), 1.0f);
        f32 cover = 1 - e * e * (3 - 2 * e);
        for (int i = 0; i < 3; ++i) rgb[i] = c[i] * cover;
        return c[3] * cover;
    }
};

TEST_F(GlFrameTest, RoundedRectanglesMatchTheirDistanceFunction)
{
    const RectRef cases[] = {
        // Per-corner radii, filled.
        {{80, 60}, {100, 70}, {0, 8, 16, 30}, {0.2f, 0.6f, 1, 1}, {0.2f, 0.6f, 1, 1}, 1, 0},
        // An outline of 3.
        {{80, 60}, {90, 50}, {10, 10, 10, 10}, {1, 1, 1, 1}, {1, 1, 1, 1}, 1, 3},
        // Bevelled halves of a grey (raise +1), no radius.
        {{80, 60}, {120, 80}, {0, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, -3, 0},
        // Two colours towards the edge.
        {{80, 60}, {100, 100}, {50, 50, 50, 50}, {1, 1, 1, 1}, {0, 0, 0, 1}, 1, 0},
    };
    for (const RectRef& c : cases)
    {
        RenderCommands* commands = begin();
        RenderGroup group = begin_render_group(commands);
        v2 centre = toolkit(c.centre.x, c.centre.y);
        push_ui_rect_full(&group, v3{centre.x, centre.y, 0}, c.size, c.inner, c.outer, c.radii, c.threshold,
                          c.border);
        std::vector<Rgba> pixels = draw(commands);
        Diff d = compare(pixels, [&](u32 x, u32 y) {
            f32 rgb[3];
            f32 alpha = c.value_at(x + 0.5f, y + 0.5f, rgb);
            if (alpha <= 0) return Rgba{0, 0, 0, 0};
            return Rgba{(u8)byte(rgb[0]), (u8)byte(rgb[1]), (u8)byte(rgb[2]), 255};
        });
        EXPECT_LE(d.worst, 3) << "case " << (&c - cases) << " at " << d.x << "," << d.y;
    }
}

TEST_F(GlFrameTest, AGlyphsCoverageFillsItsBox)
{
    // A 64 x 64 distance field of a 32 x 32 square, 8 pixels of distance
    // to the full range.
    TextureQueue* queue = &gl->textureQueue;
    u32 slot = next_texture_index(queue);
    TextureOp* op = begin_texture_op(queue, 64 * 64);
    ASSERT_NE(op, nullptr);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            f32 dx = fabsf(x + 0.5f - 32) - 16, dy = fabsf(y + 0.5f - 32) - 16;
            f32 outside = dx > 0 && dy > 0 ? sqrtf(dx * dx + dy * dy) : OA_MAX(dx, dy);
            f32 v = 128 - outside * 16;
            op->pixels[y * 64 + x] = (u8)OA_MIN(OA_MAX(v, 0.0f), 255.0f);
        }
    op->texture = refer_to_texture(slot | RenderTexture_Text, 64, 64);
    op->generateMipmaps = 0;
    op->kind = TextureOp_Ready;

    RenderCommands* commands = begin();
    RenderGroup group = begin_render_group(commands);
    group.fontScale = 1.0f;
    push_solid_quad(&group, toolkit(40, 30), toolkit(104, 94), v4{1, 1, 1, 1}, 0, op->texture);
    std::vector<Rgba> pixels = draw(commands);
    EXPECT_EQ(queue->opCount, 0u);
    u32 x0 = W, y0 = H, x1 = 0, y1 = 0;
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x)
            if (pixels[y * W + x].r > 128)
            {
                x0 = OA_MIN(x0, x), y0 = OA_MIN(y0, y);
                x1 = OA_MAX(x1, x + 1), y1 = OA_MAX(y1, y + 1);
            }
    // The square lies at 40 + 16 .. 40 + 48 and 30 + 16 .. 30 + 48.
    EXPECT_NEAR((int)x0, 56, 1);
    EXPECT_NEAR((int)x1, 88, 1);
    EXPECT_NEAR((int)y0, 46, 1);
    EXPECT_NEAR((int)y1, 78, 1);
}

TEST_F(GlFrameTest, PushBufferEntriesOfOtherTypesAreSteppedOver)
{
    RenderCommands* commands = begin();
    u8* at = commands->pushBufferAt;
    auto put = [&](const void* data, u32 size) {
        memcpy(at, data, size);
        at += size;
    };
    const u16 unknown = 7, clear = RenderEntry_Clear, clearDepth = RenderEntry_ClearDepth;
    const f32 blue[4] = {0, 0, 1, 1};
    put(&unknown, 2);
    put(&clear, 2);
    put(blue, 16);
    put(&clearDepth, 2);
    commands->pushBufferAt = at;
    std::vector<Rgba> pixels = draw(commands);
    EXPECT_EQ(pixels[0].b, 255);
    EXPECT_EQ(pixels[W * H - 1].b, 255);
    EXPECT_EQ(pixels[W * H / 2].r, 0);
}

// [SECTION] Uploads and settings
TEST_F(GlFrameTest, AnOperationStillBeingFilledHoldsBackTheOthers)
{
    TextureQueue* queue = &gl->textureQueue;
    u32 slot = next_texture_index(queue);
    TextureOp* first = begin_texture_op(queue, 16);
    TextureOp* second = begin_texture_op(queue, 16);
    ASSERT_TRUE(first && second);
    second->texture = refer_to_texture(slot, 2, 2);
    second->kind = TextureOp_Ready;
    first->texture = refer_to_texture(slot, 2, 2);
    u32 readIndex = queue->opReadIndex;
    draw(begin());
    EXPECT_EQ(queue->opCount, 2u);
    EXPECT_EQ(queue->opReadIndex, readIndex);
    first->kind = TextureOp_Ready;
    draw(begin());
    EXPECT_EQ(queue->opCount, 0u);
    EXPECT_EQ(queue->transferMemoryFirstUsed, second->transferMemoryLastUsed);
}

// The transfer memory's pages go back to the system once no operation
// waits any more, and not while one still does.
TEST_F(GlFrameTest, TheTransferMemoryIsGivenBackOnceNothingWaits)
{
    TextureQueue* queue = &gl->textureQueue;
    ASSERT_EQ(queue->opCount, 0u);
    u32 slot = next_texture_index(queue);
    const u32 side = 512; // 256 KiB of text pixels
    TextureOp* upload = begin_texture_op(queue, side * side);
    ASSERT_NE(upload, nullptr);
    memset(upload->pixels, 0xAB, side * side);
    upload->texture = refer_to_texture(slot | RenderTexture_Text, side, side);
    upload->kind = TextureOp_Ready;
    TextureOp* later = begin_texture_op(queue, 16);
    ASSERT_NE(later, nullptr);
    later->texture = refer_to_texture(slot | RenderTexture_Text, 4, 4);

    // The whole pages inside the upload's span, resident or not.
    const u64 page = (u64)sysconf(_SC_PAGESIZE);
    u8* first = (u8*)(((umm)upload->pixels + page - 1) & ~(umm)(page - 1));
    u64 pages = ((u64)(upload->pixels + side * side - first)) / page;
    ASSERT_GT(pages, 50u);
    auto resident = [&] {
        std::vector<unsigned char> state(pages);
        EXPECT_EQ(mincore(first, pages * page, state.data()), 0);
        u64 count = 0;
        for (unsigned char s : state) count += s & 1;
        return count;
    };
    EXPECT_EQ(resident(), pages);
    draw(begin());
    EXPECT_EQ(queue->opCount, 1u); // the one still being filled waits
    EXPECT_EQ(resident(), pages);
    later->kind = TextureOp_Ready;
    draw(begin());
    EXPECT_EQ(queue->opCount, 0u);
    EXPECT_EQ(resident(), 0u);
    // The memory serves the next upload as before.
    TextureOp* again = begin_texture_op(queue, 64);
    ASSERT_NE(again, nullptr);
    memset(again->pixels, 1, 64);
    again->texture = refer_to_texture(slot | RenderTexture_Text, 8, 8);
    again->kind = TextureOp_Ready;
    draw(begin());
    EXPECT_EQ(queue->opCount, 0u);
}

TEST_F(GlFrameTest, UploadsAndBatchesOutsideTheirLimitsAreSkipped)
{
    TextureQueue* queue = &gl->textureQueue;
    u32 slot = next_texture_index(queue);
    TextureOp* tooLong = begin_texture_op(queue, 100);
    ASSERT_NE(tooLong, nullptr);
    tooLong->texture = refer_to_texture(slot, 64, 64); // 16,384 bytes of RGBA
    tooLong->kind = TextureOp_Ready;
    TextureOp* noSlot = begin_texture_op(queue, 16);
    ASSERT_NE(noSlot, nullptr);
    noSlot->texture = refer_to_texture(256, 2, 2);
    noSlot->kind = TextureOp_Ready;

    RenderCommands* commands = begin();
    RenderGroup group = begin_render_group(commands);
    push_solid_quad(&group, toolkit(0, 0), toolkit(W, H), v4{1, 1, 1, 1}, 0, refer_to_texture(300, 4, 4));
    std::vector<Rgba> pixels = draw(commands);
    EXPECT_EQ(queue->opCount, 0u);
    EXPECT_EQ(pixels[(H / 2) * W + W / 2].r, 0);
    std::string log = log_text();
    EXPECT_NE(log.find("texture upload of slot " + std::to_string(slot) + " skipped"), std::string::npos) << log;
    EXPECT_NE(log.find("Assertion 'index < openGL->maxTextureCount' failed, 256 < 256."), std::string::npos) << log;
    EXPECT_NE(log.find("Assertion 'index < openGL->maxTextureCount' failed, 300 < 256."), std::string::npos) << log;
}

TEST_F(GlFrameTest, AResizeRebuildsTheProgramsOnce)
{
    draw(begin());
    u32 builds = gl->programBuildCount;
    draw(begin());
    EXPECT_EQ(gl->programBuildCount, builds);
    draw(begin(W + 20, H + 10));
    EXPECT_EQ(gl->programBuildCount, builds + 1);
    draw(begin(W + 20, H + 10));
    EXPECT_EQ(gl->programBuildCount, builds + 1);
    draw(begin());
    EXPECT_EQ(gl->programBuildCount, builds + 2);
    EXPECT_EQ(log_text().find("Shader validation failed"), std::string::npos);
}

// [SECTION] The interface font on screen
namespace
{
// An 8-bit RGBA PNG of the pixels, for looking at a run's picture.
bool write_png(const std::string& path, const std::vector<Rgba>& pixels, u32 width, u32 height)
{
    std::vector<u8> raw;
    for (u32 y = 0; y < height; ++y)
    {
        raw.push_back(0);
        const u8* row = (const u8*)&pixels[y * width];
        for (u32 x = 0; x < width; ++x)
        {
            raw.insert(raw.end(), row + 4 * x, row + 4 * x + 3);
            raw.push_back(255);
        }
    }
    uLongf packedSize = compressBound((uLong)raw.size());
    std::vector<u8> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), (uLong)raw.size(), 9) != Z_OK) return false;
    packed.resize(packedSize);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    auto chunk = [&](const char* type, const std::vector<u8>& data) {
        u8 length[4] = {(u8)(data.size() >> 24), (u8)(data.size() >> 16), (u8)(data.size() >> 8), (u8)data.size()};
        out.append((char*)length, 4);
        std::string body(type, 4);
        body.append((const char*)data.data(), data.size());
        uLong crc = ::crc32(0, (const Bytef*)body.data(), (uInt)body.size());
        u8 c[4] = {(u8)(crc >> 24), (u8)(crc >> 16), (u8)(crc >> 8), (u8)crc};
        out += body;
        out.append((char*)c, 4);
    };
    std::vector<u8> header = {(u8)(width >> 24), (u8)(width >> 16), (u8)(width >> 8), (u8)width,
                              (u8)(height >> 24), (u8)(height >> 16), (u8)(height >> 8), (u8)height,
                              8, 6, 0, 0, 0};
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    std::ofstream file(path, std::ios::binary);
    file.write(out.data(), (std::streamsize)out.size());
    return (bool)file;
}
} // namespace

// Text in three scripts at two sizes and every icon, through the embedded
// font's upload, the translation of icon records and the text program,
// against the picture kept in tests/fixtures/images (set ZR5_WRITE_IMAGES
// to a directory to keep this run's picture there).
TEST_F(GlFrameTest, TheInterfaceFontLooksAsKept)
{
    static PackedFontAtlas atlas = {};
    if (!atlas.loaded)
    {
        OA_String reason = packed_font_read_blob(&atlas, OA_Buffer{gInterfaceFontBlobSize, (u8*)gInterfaceFontBlob});
        ASSERT_EQ(reason.size, 0u);
        TextureQueue* queue = &gl->textureQueue;
        atlas.fontTexture = refer_to_texture(next_texture_index(queue) | RenderTexture_Text, 2048, 2048);
        TextureOp* op = begin_texture_op(queue, 2048 * 2048);
        ASSERT_NE(op, nullptr);
        memcpy(op->pixels, atlas.pixels, 2048 * 2048);
        op->texture = atlas.fontTexture;
        op->kind = TextureOp_Ready;
        atlas.loaded = 1;
    }
    PackedFont small = {}, large = {};
    packed_font_set_size(&small, &atlas, 13.0f);
    packed_font_set_size(&large, &atlas, 19.5f);

    OruiState* ui = (OruiState*)calloc(1, sizeof(OruiState));
    ui->font = &small;
    u32 at = 0;
    const u32 kinds[] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    for (u32 i = 0; i < OA_ARRAY_COUNT(kinds); ++i)
    {
        OruiIconCommand icon = {};
        icon.header = OruiCommand{OruiCommand_Icon, sizeof(icon)};
        v2 min = toolkit(4.0f + (i % 8) * 19.0f, 64.0f + (i / 8) * 19.0f);
        icon.rect = OA_Rectangle2{min, {min.x + 16, min.y + 16}};
        icon.kind = kinds[i];
        icon.colour = v4{1, 1, 1, 1};
        memcpy(ui->commandList + at, &icon, sizeof(icon));
        at += sizeof(icon);
    }
    ui->commandListIndex = at;

    RenderCommands* commands = begin();
    RenderGroup group = begin_render_group(commands);
    const v4 white = {1, 1, 1, 1};
    auto line = [&](PackedFont* font, f32 x, f32 y, const char* text) {
        v2 p = toolkit(x, y);
        text_op(&group, font, v3{p.x, p.y, 0}, string_from_cstring(text), 0, white, v2{1, 0}, v2{0, 1});
    };
    line(&small, 4, 2, "ZR5 Control: \xC3\x85pfel \xC3\x86\xC3\x98 AV");
    line(&small, 4, 20, "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xD0\x96\xD1\x83\xD0\xBA 0123 To");
    line(&large, 4, 36, "Wave \xC2\xB1 1.5 dB");
    orui_render_command_list(ui, &group);
    free(ui);
    std::vector<Rgba> pixels = draw(commands);

    if (const char* dir = getenv("ZR5_WRITE_IMAGES"))
    {
        EXPECT_TRUE(write_png(std::string(dir) + "/interface_font.png", pixels, W, H));
    }

    std::ifstream file(ZR5_TEST_FIXTURES "/images/interface_font.png", std::ios::binary);
    std::vector<u8> stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(stored.empty()) << "no stored picture";
    OA_MemoryArena arena = {};
    PngImage kept = decode_png(&arena, OA_Buffer{stored.size(), stored.data()}, 0);
    ASSERT_EQ(kept.width, W);
    ASSERT_EQ(kept.height, H);
    // Drivers round differently at glyph edges: a few pixels may differ more.
    u64 total = 0;
    u32 far = 0, lit = 0;
    for (u32 i = 0; i < W * H; ++i)
    {
        int e = std::max({abs(kept.pixels[4 * i] - pixels[i].r), abs(kept.pixels[4 * i + 1] - pixels[i].g),
                          abs(kept.pixels[4 * i + 2] - pixels[i].b)});
        total += (u64)e;
        far += e > 48;
        lit += pixels[i].r > 128;
    }
    free_arena(&arena);
    EXPECT_LT((f64)total / (W * H), 2.0);
    EXPECT_LE(far, W * H / 200);
    EXPECT_GT(lit, 1500u); // something was drawn at all
}

namespace
{
// The threads of a fresh process (forked) after it made a renderer of its
// own with LP_NUM_THREADS as given (null: unset); -1 when that failed.
int threads_with_renderer(const char* displayName, const char* threads)
{
    pid_t pid = fork();
    if (pid == 0)
    {
        if (threads) setenv("LP_NUM_THREADS", threads, 1);
        else unsetenv("LP_NUM_THREADS");
        Display* display = XOpenDisplay(displayName);
        RendererLimits limits = {1u << 18, 256, 16u << 20};
        OpenGL* gl = display ? linux_load_renderer(display, nullptr, 0, 0, 64, 64, &limits) : nullptr;
        if (!gl || !gl->window->window) _exit(255);
        const char* renderer = (const char*)glGetString(GL_RENDERER);
        if (!renderer || !strstr(renderer, "llvmpipe")) _exit(254);
        int count = 0;
        if (DIR* tasks = opendir("/proc/self/task"))
        {
            while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
            closedir(tasks);
        }
        _exit(count < 250 ? count : 250);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
} // namespace

// Mesa's software renderer would start a drawing thread per processor and
// wake them all for every frame; the program keeps it to two, unless the
// user set the number.
TEST_F(GlFrameTest, TheSoftwareRendererDrawsWithTwoThreadsUnlessTheUserSetsThem)
{
    int unset = threads_with_renderer(server->name.c_str(), nullptr);
    int two = threads_with_renderer(server->name.c_str(), "2");
    int eight = threads_with_renderer(server->name.c_str(), "8");
    ASSERT_NE(unset, 254) << "the tests expect Mesa's llvmpipe";
    ASSERT_GT(unset, 0);
    EXPECT_EQ(unset, two);
    // Mesa starts more than one kind of thread by that number.
    EXPECT_GE(eight, two + 6) << "the user's own number is kept";
}
