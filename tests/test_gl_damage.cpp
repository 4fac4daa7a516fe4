// Drawing only what changed, on a real window: toolkit frames whose damage
// the change test works out are drawn and presented by the back-end on an
// Xvfb display with Mesa's software OpenGL; the window's picture after a
// run of such frames must equal, pixel for pixel, the picture of the last
// state drawn whole. Run twice by the build: as the driver comes (with
// GLX_MESA_copy_sub_buffer) and with that extension taken out of the GLX
// extension string (ZR5_TEST_HIDE_GLX, answered by gl_hide_glx.h).
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <GL/glx.h>
#include <X11/Xutil.h>

#include "linux_font_data.h"
#include "gl_suite.h"
#include "gl_hide_glx.h"
#include "linux_simple_opengl.h"
#include "log_capture.h"
#include "orui.h"
#include "orui_render.h"
#include "orvik_font.h"
#include "xvfb_fixture.h"

namespace
{
const u32 W = 360, H = 240;

// One window, context and back-end block for the whole suite, the
// interface font uploaded once.
struct GlDamageTest : ::testing::Test
{
    static xvfb::Server* server;
    static Display* display;
    static OpenGL* gl;
    static OA_Logger* logger;
    static PackedFontAtlas atlas;

    static void SetUpTestSuite()
    {
        logger = log_capture_start();
        gl = gl_suite_open(&server, &display, logger, W, H);
        if (!gl || !gl->window->window) return;
        if (packed_font_read_blob(&atlas, OA_Buffer{gInterfaceFontBlobSize, (u8*)gInterfaceFontBlob}).size) return;
        u32 side = atlas.fontTexture.width;
        TextureQueue* queue = &gl->textureQueue;
        atlas.fontTexture = refer_to_texture(next_texture_index(queue) | RenderTexture_Text, side, side);
        TextureOp* op = begin_texture_op(queue, side * side);
        if (!op) return;
        memcpy(op->pixels, atlas.pixels, side * side);
        op->texture = atlas.fontTexture;
        op->kind = TextureOp_Ready;
        atlas.loaded = 1;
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
        ASSERT_EQ(atlas.loaded, 1u) << "the interface font did not load";
        gLogger = logger;
    }

    // The window's pixels as the X server holds them.
    static std::vector<u32> picture()
    {
        glFinish();
        XSync(display, False);
        XImage* image = XGetImage(display, gl->window->window, 0, 0, W, H, AllPlanes, ZPixmap);
        std::vector<u32> pixels;
        if (!image) return pixels;
        for (u32 y = 0; y < H; ++y)
            for (u32 x = 0; x < W; ++x) pixels.push_back((u32)XGetPixel(image, (int)x, (int)y));
        XDestroyImage(image);
        return pixels;
    }
};
xvfb::Server* GlDamageTest::server = nullptr;
Display* GlDamageTest::display = nullptr;
OpenGL* GlDamageTest::gl = nullptr;
OA_Logger* GlDamageTest::logger = nullptr;
PackedFontAtlas GlDamageTest::atlas = {};

// What one frame shows; every field changes a part of the picture.
struct PanelState
{
    f32 markX = 0;       // a mark that moves along a track
    int level = 0;       // a number in a label
    int checked = 0;     // a checkbox
    f32 hoverX = -1000;  // where the pointer is (toolkit units), for hover shading
    int popup = 0;       // a small window over the others
};

// The toolkit and the change test's kept list, driven like the program's
// frame: toolkit frame, change test, translation, then the back-end.
struct Panel
{
    PackedFont font = {};
    OruiState* ui = nullptr;
    AppInput input = {};
    std::vector<u8> keptList = std::vector<u8>(ORUI_COMMAND_LIST_SIZE);
    std::vector<OruiDamageItem> keptItems = std::vector<OruiDamageItem>(2 * ORUI_DAMAGE_MAX_ITEMS);
    std::vector<OruiWalkMark> keptMarks = std::vector<OruiWalkMark>(ORUI_DAMAGE_MAX_ITEMS + 1);
    OruiKeptList kept = orui_kept_over(keptList.data(), keptItems.data(), keptMarks.data());

    explicit Panel(PackedFontAtlas* atlas, f32 fontSize = 13.0f)
    {
        packed_font_set_size(&font, atlas, fontSize);
        ui = (OruiState*)calloc(1, sizeof(OruiState));
        orui_setup(ui, &font, 1);
        input.dt = 1.0f / 30.0f;
    }
    ~Panel()
    {
        free_arena(&ui->arena);
        free(ui);
    }

    // The last frame's list translated and drawn again, whole: the same
    // picture as far as the toolkit is concerned (another toolkit frame
    // would move its animations on).
    void redraw_whole(OpenGL* gl, OA_Logger* logger)
    {
        RenderCommands* c = linux_begin_frame(gl, logger, W, H, W, H, 0, 0, W, H);
        RenderGroup group = begin_render_group(c);
        orui_render_command_list(ui, &group);
        linux_end_frame(gl, c);
    }

    // Builds one toolkit frame with draw(ui) and presents it, drawn as its
    // damage says, at the window's size unless another is given.
    template <typename Draw> void present(OpenGL* gl, OA_Logger* logger, Draw draw, u32 width = W, u32 height = H)
    {
        RenderCommands* c = linux_begin_frame(gl, logger, width, height, width, height, 0, 0, width, height);
        RenderGroup group = begin_render_group(c);
        orui_begin_frame(ui, &input, c);
        draw(ui);
        orui_end_frame(ui);
        orui_compare_command_list(ui, &kept, width, height, &c->damageCount, c->damage);
        orui_keep_command_list(ui, &kept);
        orui_render_kept_commands(ui, &kept, &group);
        linux_end_frame(gl, c);
    }

    void frame(OpenGL* gl, OA_Logger* logger, const PanelState& s)
    {
        input.mouseClipPosition = v2{s.hoverX / (W * 0.5f), 0.0f};
        present(gl, logger, [&](OruiState* ui) { draw(ui, s); });
    }

    // The panel of a state: a few controls, a slider's mark and fill.
    static void draw(OruiState* ui, const PanelState& s)
    {
        if (orui_begin_window(ui, orui_get_id(ui, OA_STR("Panel")), OA_STR("Panel"),
                              OA_Rectangle2{{-170, -110}, {170, 110}}, OruiOpt_NoScroll | OruiOpt_NoResize,
                              OruiRect_RoundAll))
        {
            f32 widths[2] = {0.5f, 0.5f};
            orui_layout_row(ui, 2, widths, 19.0f, OruiLayout_Relative);
            char text[32];
            snprintf(text, sizeof(text), "Level %d dB", s.level);
            orui_label(ui, string_from_cstring(text), nullptr);
            orui_button(ui, OA_STR("Apply"), 0, nullptr);
            orui_label(ui, OA_STR("Mute"), nullptr);
            orui_checkbox(ui, orui_get_id(ui, OA_STR("Mute")), s.checked, OA_STR("Mute"), 0);
            orui_label(ui, OA_STR("Position"), nullptr);
            orui_button(ui, OA_STR("Reset"), 0, nullptr);
            orui_draw_rect(ui, OA_Rectangle2{{-150, 40}, {150, 46}}, v4{0.3f, 0.3f, 0.3f, 1}, OruiRect_RoundAll, -1);
            orui_draw_circle(ui, v2{-150 + s.markX, 43}, 7, v4{0.9f, 0.6f, 0.1f, 1}, 0);
            // A fill up to the mark, as a slider draws it: one edge moves.
            orui_draw_rect(ui, OA_Rectangle2{{-150, 52}, {-140 + s.markX, 60}}, v4{0.2f, 0.7f, 0.4f, 1},
                           OruiRect_RoundAll, -1);
            OruiCommand* outline = orui_draw_rect(ui, OA_Rectangle2{{-150, 64}, {-140 + s.markX, 74}},
                                                  v4{0.8f, 0.8f, 0.9f, 1}, OruiRect_RoundAll | OruiRect_Outline, -1);
            if (outline) ((OruiRectCommand*)outline)->thickness = 2.0f;
            orui_end_window(ui);
        }
        if (s.popup &&
            orui_begin_window(ui, orui_get_id(ui, OA_STR("Note")), OA_STR("Note"),
                              OA_Rectangle2{{20, -60}, {160, 10}}, OruiOpt_NoScroll | OruiOpt_NoResize,
                              OruiRect_RoundAll))
        {
            f32 widths[1] = {1.0f};
            orui_layout_row(ui, 1, widths, 19.0f, OruiLayout_Relative);
            orui_label(ui, OA_STR("Saved"), nullptr);
            orui_end_window(ui);
        }
        orui_end_window(ui);
    }
};

// A scrolled page of section headers as the settings panel draws them:
// outlined, rounded, at fractional heights. The first section's rows show
// under its header until it collapses; the scroll bar takes its width from
// the headers until what is left fits, when they widen into its place.
struct PagesState
{
    f32 scroll = 0;    // toolkit units
    int open = 1;      // the first section
    int scrollbar = 1; // shown
};

void draw_pages(OruiState* ui, const PagesState& s)
{
    // The frame's root window is ended with it.
    if (!orui_begin_window(ui, orui_get_id(ui, OA_STR("Pages")), OA_STR("Pages"), OA_Rectangle2{{-170, -110}, {170, 110}},
                           OruiOpt_NoScroll | OruiOpt_NoResize, OruiRect_RoundAll))
    {
        orui_end_window(ui);
        return;
    }
    const f32 row = orui_units(ui, 1.25f), gap = orui_units(ui, 0.25f), line = orui_units(ui, 0.02f);
    const f32 bar = orui_units(ui, 0.625f) + line;
    const f32 right = s.scrollbar ? 160.0f - bar : 160.0f;
    const v4 border = {0.55f, 0.6f, 0.7f, 1}, text = {0.9f, 0.9f, 0.9f, 1}, rows = {0.25f, 0.27f, 0.3f, 1};
    orui_push_clip(ui, OA_Rectangle2{{-166, -100}, {166, 106}});
    if (s.scrollbar)
        orui_draw_rect(ui, OA_Rectangle2{{right + line, -96}, {164, 20.0f - s.scroll}}, rows, OruiRect_RoundAll, -1);
    static const char* titles[] = {"Front Setup", "Center Setup", "Rear Setup", "Sources", "Advanced", "Firmware"};
    f32 y = -96.0f - s.scroll;
    for (u32 i = 0; i < sizeof(titles) / sizeof(titles[0]); ++i)
    {
        OA_Rectangle2 h = {{-160, y}, {right, y + row}};
        orui_set_thickness(orui_draw_rect(ui, h, border, OruiRect_RoundAll | OruiRect_Outline, -1), line);
        orui_draw_control_text(ui, ui->font, string_from_cstring(titles[i]), h, text, v2{row * 0.5f, 0}, 0);
        y += row + gap;
        if (i == 0 && s.open)
            for (int k = 0; k < 6; ++k, y += row + gap)
                orui_draw_rect(ui, OA_Rectangle2{{-150, y}, {right - 10.0f, y + row}}, rows, OruiRect_RoundAll, -1);
    }
    orui_pop_clip(ui);
    orui_end_window(ui);
    orui_end_window(ui);
}

bool copies_sub_buffers()
{
    const char* hide = getenv("ZR5_TEST_HIDE_GLX");
    return !(hide && strcmp(hide, "GLX_MESA_copy_sub_buffer") == 0);
}

// First differing pixel, for the failure message.
std::string first_difference(const std::vector<u32>& a, const std::vector<u32>& b)
{
    if (a.size() != b.size()) return "sizes differ";
    u32 count = 0;
    size_t first = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
        {
            if (!count) first = i;
            ++count;
        }
    if (!count) return "";
    char text[128];
    snprintf(text, sizeof(text), "%u pixels differ, the first at (%u, %u): %08x against %08x", count,
             (u32)(first % W), (u32)(first / W), a[first], b[first]);
    return text;
}
} // namespace

TEST_F(GlDamageTest, PartialFramesAddUpToTheWholeFrame)
{
    if (copies_sub_buffers()) EXPECT_EQ(gl->presentMode, (u32)OpenGLPresent_CopySubBuffer);
    else EXPECT_NE(gl->presentMode, (u32)OpenGLPresent_CopySubBuffer);

    Panel panel(&atlas);
    PanelState s;
    // The first frames are whole whatever the damage says.
    panel.frame(gl, logger, s);
    panel.frame(gl, logger, s);
    panel.frame(gl, logger, s);
    u32 partialBefore = gl->partialFrameCount;
    // A run of frames each changing a little: a mark moving in steps (its
    // old place must be repaired), a number growing and shrinking, a check,
    // the hover moving over a button, a window opening over the others and
    // closing again.
    const int steps = 24;
    for (int i = 0; i < steps; ++i)
    {
        s.markX = (f32)((i * 37) % 300);
        s.level = (i % 3 == 0) ? i * 111 : -i;
        s.checked = (i / 4) % 2;
        s.hoverX = (i % 5 == 0) ? 60.0f : -1000.0f;
        s.popup = (i % 7) < 3;
        panel.frame(gl, logger, s);
    }
    std::vector<u32> partial = picture();
    ASSERT_EQ(partial.size(), (size_t)W * H);
    // The translations were taken up after their unchanged beginning.
    EXPECT_GE(panel.kept.resumedCount, (u32)steps / 2);
    if (gl->presentMode != OpenGLPresent_Swap)
        EXPECT_GE(gl->partialFrameCount - partialBefore, (u32)steps / 2) << "the frames were not drawn in part";
    else EXPECT_EQ(gl->partialFrameCount, partialBefore);

    // The same state again, drawn whole.
    panel.redraw_whole(gl, logger);
    std::vector<u32> whole = picture();
    EXPECT_EQ(first_difference(partial, whole), "");
    // Something was drawn at all: the picture is not one colour.
    u32 colours = 0;
    for (u32 p : whole) colours += p != whole[0];
    EXPECT_GT(colours, W * H / 20);
}

// While the program waits inside a frame the window is drawn again from the
// frame presented last: after a run of partial frames that is the picture
// they added up to, however the copy aside was kept. Shown twice (two
// exposures in one wait), it stays the same.
TEST_F(GlDamageTest, TheKeptFrameIsTheLastPresentedAfterPartialFrames)
{
    Panel panel(&atlas);
    PanelState s;
    for (int i = 0; i < 3; ++i) panel.frame(gl, logger, s);
    u32 partialBefore = gl->partialFrameCount;
    for (int i = 0; i < 12; ++i)
    {
        s.markX = (f32)((i * 53) % 300);
        s.level = i * 7;
        s.popup = (i % 5) < 2;
        panel.frame(gl, logger, s);
    }
    // A number changing alone: the frame draws the few triangles that reach
    // its rectangle, not the whole list cut by the scissor.
    s.level += 1;
    panel.frame(gl, logger, s);
    if (gl->presentMode != OpenGLPresent_Swap)
    {
        EXPECT_GT(gl->partialFrameCount - partialBefore, 6u);
        EXPECT_EQ(gl->drawn.whole, 0u);
        EXPECT_GT(gl->cutTriangleCount, 0u);
        EXPECT_LT(gl->cutTriangleCount * 3, gl->renderCommands.indexCount / 2)
            << gl->cutTriangleCount << " of " << gl->renderCommands.indexCount / 3 << " triangles drawn";
    }
    std::vector<u32> presented = picture();
    ASSERT_EQ(presented.size(), (size_t)W * H);
    linux_show_kept_frame(gl, W, H);
    EXPECT_EQ(first_difference(picture(), presented), "");
    linux_show_kept_frame(gl, W, H);
    EXPECT_EQ(first_difference(picture(), presented), "");
    // The frame after the wait is whole (the loop asks for it) and draws on.
    panel.redraw_whole(gl, logger);
    EXPECT_EQ(first_difference(picture(), presented), "");
}

// The loop draws at the size it asked for at once, before the window
// manager applies it: a grown window's first frames are drawn while the
// window is still small, and the driver takes the window's size at a swap.
// The whole frame drawn once the window has grown may then still go to a
// buffer of the old size; the frames after it must not build on it in part,
// or the rest of the window stays as it was.
TEST_F(GlDamageTest, AGrowAppliedLateIsDrawnWholeBeforeFramesAreDrawnInPart)
{
    const u32 small = H / 2;
    Panel panel(&atlas);
    PanelState s;
    XResizeWindow(display, gl->window->window, W, small);
    XSync(display, False);
    for (int i = 0; i < 3; ++i)
        panel.present(gl, logger, [&](OruiState* ui) { Panel::draw(ui, s); }, W, small);
    // The loop asked for the full size and draws at it; the window is
    // still small at the swap.
    panel.frame(gl, logger, s);
    // The driver takes the size for the next buffer at the swap or at the
    // first call after it (here a clear), before the window manager
    // applies the new one.
    glClear(GL_DEPTH_BUFFER_BIT);
    // The window manager applies the size; its notice makes the next frame
    // whole.
    XResizeWindow(display, gl->window->window, W, H);
    XSync(display, False);
    panel.redraw_whole(gl, logger);
    // Small changes after it.
    for (int i = 1; i <= 3; ++i)
    {
        SCOPED_TRACE("change " + std::to_string(i));
        s.level = i;
        panel.frame(gl, logger, s);
        std::vector<u32> shown = picture();
        ASSERT_EQ(shown.size(), (size_t)W * H);
        panel.redraw_whole(gl, logger);
        EXPECT_EQ(first_difference(shown, picture()), "");
    }
    // Once a whole frame filled the window, changes are drawn in part again.
    u32 partialBefore = gl->partialFrameCount;
    s.level = 9;
    panel.frame(gl, logger, s);
    if (gl->presentMode != OpenGLPresent_Swap)
    {
        EXPECT_EQ(gl->partialFrameCount, partialBefore + 1);
    }
}

// The program's loop follows the window's ConfigureNotify events and hands
// the size they report to the back-end, which then asks the server for none
// before a frame: a frame of that size is drawn in part, one of another
// size (a resize whose notice has not come yet) whole.
TEST_F(GlDamageTest, ASizeReportedByTheWindowsEventsDecidesWhetherAFrameIsDrawnInPart)
{
    if (gl->presentMode != OpenGLPresent_CopySubBuffer) GTEST_SKIP() << "frames are not copied to the window in part";
    struct Reported
    {
        OpenGLWindow* window;
        ~Reported() { window->sizeReported = 0; }
    } reported{gl->window};
    gl->window->sizeReported = 1;
    gl->window->reportedWidth = W;
    gl->window->reportedHeight = H;
    Panel panel(&atlas);
    PanelState s;
    for (int i = 0; i < 3; ++i) panel.frame(gl, logger, s);
    panel.redraw_whole(gl, logger);
    struct Case
    {
        const char* what;
        u32 reportedHeight;
        bool inPart;
    };
    const Case cases[] = {
        {"the frame's size", H, true},
        {"a size not yet the frame's", H / 2, false},
        {"the frame's size again", H, true},
    };
    int level = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        gl->window->reportedHeight = c.reportedHeight;
        // A whole frame first, so that the buffer is known to fit.
        panel.redraw_whole(gl, logger);
        u32 partialBefore = gl->partialFrameCount;
        s.level = ++level;
        panel.frame(gl, logger, s);
        EXPECT_EQ(gl->partialFrameCount, partialBefore + (c.inPart ? 1u : 0u));
        EXPECT_EQ(gl->drawn.whole, c.inPart ? 0u : 1u);
        std::vector<u32> shown = picture();
        ASSERT_EQ(shown.size(), (size_t)W * H);
        panel.redraw_whole(gl, logger);
        EXPECT_EQ(first_difference(shown, picture()), "");
    }
}

TEST_F(GlDamageTest, AnUnchangedFrameDrawnAnywayIsWholeAndTheSame)
{
    Panel panel(&atlas);
    PanelState s;
    s.level = 7;
    for (int i = 0; i < 4; ++i) panel.frame(gl, logger, s);
    panel.redraw_whole(gl, logger);
    std::vector<u32> before = picture();
    // Nothing changed: no damage, so a frame the platform draws anyway
    // (after a focus change) is drawn whole, from the translation the
    // render commands still hold.
    panel.frame(gl, logger, s);
    EXPECT_EQ(panel.kept.same, 1u);
    EXPECT_EQ(gl->drawn.whole, 1u);
    EXPECT_EQ(first_difference(before, picture()), "");
}

// Headers that move by fractions of a pixel and widen by one edge must be
// repaired to their whole antialiased fringe: the partial frames of a
// scroll, a collapse and the scroll bar going, at several scales, add up
// to the whole frame.
TEST_F(GlDamageTest, PartialFramesOfMovingOutlinedHeadersAddUpToTheWholeFrame)
{
    const f32 scales[] = {1.0f, 1.25f, 1.5f, 2.0f};
    const f32 steps[] = {0.25f, 0.37f, 0.5f, 0.8f};
    u32 partialBefore = gl->partialFrameCount;
    for (f32 scale : scales)
        for (f32 step : steps)
        {
            Panel panel(&atlas, 13.0f * scale);
            PagesState s;
            auto show = [&] { panel.present(gl, logger, [&](OruiState* ui) { draw_pages(ui, s); }); };
            for (int i = 0; i < 3; ++i) show();
            for (int i = 0; i < 6; ++i)
            {
                s.scroll += step;
                show();
            }
            s.open = 0;
            show();
            s.scrollbar = 0;
            show();
            std::vector<u32> partial = picture();
            panel.redraw_whole(gl, logger);
            EXPECT_EQ(first_difference(partial, picture()), "") << "scale " << scale << ", steps of " << step;
            // And back: the section opens, the bar comes, the headers narrow.
            s.open = 1;
            show();
            s.scrollbar = 1;
            show();
            partial = picture();
            panel.redraw_whole(gl, logger);
            EXPECT_EQ(first_difference(partial, picture()), "") << "scale " << scale << ", steps of " << step
                                                                << ", opened again";
        }
    if (gl->presentMode != OpenGLPresent_Swap)
    {
        EXPECT_GT(gl->partialFrameCount - partialBefore, 0u) << "the frames were not drawn in part";
    }
}

// A header that widens into the scroll bar's place (and narrows again as
// the bar comes back) changes one edge only, so its repair is the strips
// along the moved edge and the opposite one; but its other edges' smoothed
// pixels round with the quad, and a pixel that stands halfway may come out
// a step off along the whole edge between the strips. At fractional heights
// and widths and at several scales, the frames drawn in part add up to the
// frame drawn whole.
TEST_F(GlDamageTest, HeadersWideningByOneEdgeAreRepairedAlongTheirOtherEdges)
{
    struct Widening
    {
        f32 y, right; // the header's top and its right edge beside the bar
        int wide;     // the bar gone, the header in its place
    };
    u32 partialBefore = gl->partialFrameCount;
    for (f32 scale : {1.0f, 1.25f, 1.5f, 2.0f})
    {
        Panel panel(&atlas, 13.0f * scale);
        Widening w = {};
        auto draw = [&](OruiState* ui) {
            // The frame's root window is ended with it.
            if (!orui_begin_window(ui, orui_get_id(ui, OA_STR("Widening")), OA_STR("Widening"),
                                   OA_Rectangle2{{-170, -110}, {170, 110}}, OruiOpt_NoScroll | OruiOpt_NoResize,
                                   OruiRect_RoundAll))
            {
                orui_end_window(ui);
                return;
            }
            const f32 row = orui_units(ui, 1.25f), line = orui_units(ui, 0.02f);
            const f32 bar = orui_units(ui, 0.625f) + line;
            OA_Rectangle2 header = {{-160, w.y}, {w.wide ? w.right + bar : w.right, w.y + row}};
            orui_set_thickness(orui_draw_rect(ui, header, v4{0.55f, 0.6f, 0.7f, 1}, OruiRect_RoundAll | OruiRect_Outline, -1),
                               line);
            if (!w.wide)
                orui_draw_rect(ui, OA_Rectangle2{{w.right + line, -100}, {w.right + bar, 100}},
                               v4{0.25f, 0.27f, 0.3f, 1}, OruiRect_RoundAll, -1);
            orui_end_window(ui);
            orui_end_window(ui);
        };
    auto show = [&] { panel.present(gl, logger, draw); };
        for (int i = 0; i < 3; ++i) show();
        u32 faults = 0;
        std::string first;
        for (int yi = 0; yi < 32; ++yi)
            for (int ri = 0; ri < 6; ++ri)
            {
                w = Widening{-50.0f + (f32)yi / 32.0f, 100.0f + 0.37f * (f32)ri, 0};
                show();
                for (int wide : {1, 0})
                {
                    w.wide = wide;
                    show();
                    std::vector<u32> partial = picture();
                    panel.redraw_whole(gl, logger);
                    std::string d = first_difference(partial, picture());
                    if (d.empty()) continue;
                    if (!faults++)
                    {
                        char where[96];
                        snprintf(where, sizeof(where), "top %.4f, right %.2f, %s: ", (double)w.y, (double)w.right,
                                 wide ? "widened" : "narrowed");
                        first = where + d;
                    }
                }
            }
        EXPECT_EQ(faults, 0u) << "scale " << scale << ", the first " << first;
    }
    if (gl->presentMode != OpenGLPresent_Swap)
    {
        EXPECT_GT(gl->partialFrameCount - partialBefore, 0u) << "the frames were not drawn in part";
    }
}


namespace
{
// A highlight running round a window's border band, as the connection
// popup's: a ray from inside to past the edge, hidden but for the band by an
// inner rect in the window's colour. The window stands over another, where
// translucent layers lie under an opaque panel and a translucent veil over
// it (as the popup's overlay over the screens).
void draw_border_highlight(OruiState* ui, f32 angle, u32 layers)
{
    if (orui_begin_window(ui, orui_get_id(ui, OA_STR("Under")), OA_STR("Under"), OA_Rectangle2{{-170, -110}, {170, 110}},
                          OruiOpt_NoScroll | OruiOpt_NoResize, OruiRect_RoundAll))
    {
        for (u32 i = 0; i < layers; ++i)
            orui_draw_rect(ui, OA_Rectangle2{{-120.0f + (f32)i, -70}, {120, 70}}, v4{0.1f, 0.3f, 0.6f, 0.25f}, 0, -1);
        orui_draw_rect(ui, OA_Rectangle2{{-150, -95}, {150, 95}}, v4{0.2f, 0.2f, 0.25f, 1}, 0, 0);
        orui_draw_rect(ui, OA_Rectangle2{{-150, -95}, {150, 95}}, v4{0, 0, 0, 0.5f}, 0, 0);
        orui_end_window(ui);
    }
    OA_Rectangle2 rect = {{-90, -45}, {90, 45}};
    OruiStyle* style = orui_push_style(ui);
    if (orui_begin_window(ui, orui_get_id(ui, OA_STR("Spin")), OA_String{}, rect,
                          OruiOpt_NoScroll | OruiOpt_NoResize | OruiOpt_NoTitle, OruiRect_RoundAll))
    {
        v2 along = {cosf(angle), sinf(angle)};
        orui_draw_line(ui, v2{20 * along.x, 20 * along.y}, v2{120 * along.x, 120 * along.y}, style->colours[0], 12);
        OA_Rectangle2 inner = {{rect.min.x + 2, rect.min.y + 2}, {rect.max.x - 2, rect.max.y - 2}};
        orui_draw_rect(ui, inner, style->colours[3], OruiRect_RoundAll, -1.0f);
        orui_end_window(ui);
    }
    orui_pop_style(ui);
    orui_end_window(ui); // the frame's root window
}
} // namespace

// Each frame repairs a strip along the border, over which the panel beneath
// is the last opaque fill: the frame is drawn from that fill on, with
// neither the clear nor the layers under it, and still adds up to the frame
// drawn whole. With Mesa's software renderer the strips go to the window as
// images of their own.
TEST_F(GlDamageTest, AHighlightRoundAWindowIsDrawnFromTheLastOpaqueFillBeneathOn)
{
    if (copies_sub_buffers())
    {
        EXPECT_EQ(gl->putImage, 1u) << "the software renderer's strips are put as images";
    }
    const u32 layers = 24;
    Panel panel(&atlas);
    for (int i = 0; i < 3; ++i)
        panel.present(gl, logger, [&](OruiState* ui) { draw_border_highlight(ui, 0.0f, layers); });
    u32 partialBefore = gl->partialFrameCount;
    u32 mostTriangles = 0;
    const int steps = 24;
    for (int i = 1; i <= steps; ++i)
    {
        panel.present(gl, logger, [&](OruiState* ui) { draw_border_highlight(ui, 0.33f * (f32)i, layers); });
        if (!gl->drawn.whole) mostTriangles = std::max(mostTriangles, gl->cutTriangleCount);
    }
    std::vector<u32> partial = picture();
    if (gl->presentMode != OpenGLPresent_Swap)
    {
        EXPECT_GE(gl->partialFrameCount - partialBefore, (u32)steps / 2) << "the frames were not drawn in part";
        // Each layer under the panel reaches every strip with two triangles.
        EXPECT_LT(mostTriangles, layers) << "the layers under the panel were drawn";
    }
    panel.redraw_whole(gl, logger);
    EXPECT_EQ(first_difference(partial, picture()), "");
}
