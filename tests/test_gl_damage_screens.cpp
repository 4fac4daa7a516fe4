// Drawing only what changed, with the program's own frames: the settings
// panel driven headless as a user drives it (ScreenHarness: seven
// loudspeakers, the window cut to a small screen, at several scales), every
// frame drawn and presented by the OpenGL back-end as its damage says, on
// an Xvfb display with Mesa's software OpenGL, and an unchanged frame not
// drawn, as the program's loop does. After every frame of the panel's
// scrolling, collapsing and opening the window's picture must equal, pixel
// for pixel, the same frame drawn whole. Run twice by the build, like
// test_gl_damage: with GLX_MESA_copy_sub_buffer and without it.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <X11/Xutil.h>

#include "gl_hide_glx.h"
#include "gl_suite.h"
#include "linux_simple_opengl.h"
#include "log_capture.h"
#include "oaff_builder.h"
#include "orui_harness.h"
#include "orui_render.h"
#include "screen_support.h"

namespace
{
// The largest window of the cases, on a screen that holds it whole: the
// pixels of a window past the screen's edge cannot be read back.
const u32 MaxWidth = 1366, MaxHeight = 768;

struct GlScreenDamageTest : ::testing::Test
{
    static xvfb::Server* server;
    static Display* display;
    static OpenGL* gl;
    static OA_Logger* logger;

    static void SetUpTestSuite()
    {
        logger = log_capture_start();
        gl = gl_suite_open(&server, &display, logger, MaxWidth, MaxHeight, "1400x800x24");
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
    }
};
xvfb::Server* GlScreenDamageTest::server = nullptr;
Display* GlScreenDamageTest::display = nullptr;
OpenGL* GlScreenDamageTest::gl = nullptr;
OA_Logger* GlScreenDamageTest::logger = nullptr;

bool copies_sub_buffers()
{
    const char* hide = getenv("ZR5_TEST_HIDE_GLX");
    return !(hide && strcmp(hide, "GLX_MESA_copy_sub_buffer") == 0);
}

bool holds(OA_Rectangle2 r, v2 p) { return p.x >= r.min.x && p.y >= r.min.y && p.x < r.max.x && p.y < r.max.y; }
v2 centre_of(OA_Rectangle2 r) { return v2{(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f}; }

// Where two pictures of one width differ, for the failure message.
std::string difference(const std::vector<u32>& a, const std::vector<u32>& b, u32 width)
{
    if (a.size() != b.size() || a.empty()) return "the pictures' sizes differ";
    u32 count = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0, first = 0, rows = 0, lastRow = U32_MAX;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (a[i] == b[i]) continue;
        u32 x = (u32)(i % width), y = (u32)(i / width);
        if (!count) first = (u32)i, x0 = x1 = x, y0 = y1 = y;
        x0 = OA_MIN(x0, x), x1 = OA_MAX(x1, x), y0 = OA_MIN(y0, y), y1 = OA_MAX(y1, y);
        if (y != lastRow) ++rows, lastRow = y;
        for (u32 shift = 0; shift < 32; shift += 8)
            largest = OA_MAX(largest, abs((int)((a[i] >> shift) & 0xff) - (int)((b[i] >> shift) & 0xff)));
        ++count;
    }
    if (!count) return "";
    char text[256];
    snprintf(text, sizeof(text),
             "%u pixels differ in %u rows, within (%u, %u)..(%u, %u), by up to %d in a channel; the first at "
             "(%u, %u): %08x shown, %08x drawn whole",
             count, rows, x0, y0, x1, y1, largest, first % width, first / width, a[first], b[first]);
    return text;
}

// Presents each frame of a harness through the back-end as the program's
// loop does, and holds the window's picture against the frame drawn whole.
struct Replay
{
    OpenGL* gl;
    Display* display;
    OA_Logger* logger;
    ScreenHarness* s;
    // A fresh translation's arrays, as large as the harness's own.
    TestCommands whole{MaxWidth, MaxHeight};
    u32 windowWidth = MaxWidth, windowHeight = MaxHeight;
    u32 drawn = 0, partial = 0, checks = 0;
    std::vector<std::string> faults;

    Replay(OpenGL* gl, Display* display, OA_Logger* logger, ScreenHarness* s)
        : gl(gl), display(display), logger(logger), s(s)
    {
        s->upload_to(&gl->textureQueue);
        s->present = [this] { present(); };
    }
    ~Replay() { s->present = nullptr; }

    void resize(u32 width, u32 height)
    {
        if (width == windowWidth && height == windowHeight) return;
        XResizeWindow(display, gl->window->window, width, height);
        XSync(display, False);
        windowWidth = width;
        windowHeight = height;
    }

    // The back-end's settings at the frame's size, as its frames begin with:
    // other settings would have it build its programs anew, and draw whole.
    void take_settings(RenderCommands* c)
    {
        RenderSettings settings = gl->settings;
        settings.width = c->settings.width;
        settings.height = c->settings.height;
        c->settings = settings;
    }

    void present()
    {
        RenderCommands* c = &s->h.commands;
        u32 requests = s->h.input.requests;
        bool resized = s->width != s->drawnWidth || s->height != s->drawnHeight;
        // An unchanged frame is not drawn: the window keeps its picture.
        if ((requests & AppRequest_FrameUnchanged) && !resized && windowWidth == s->drawnWidth &&
            windowHeight == s->drawnHeight)
            return;
        // The loop draws a frame that asks for another size, or for
        // another scale, whole.
        if (resized || (requests & AppRequest_UiScaleChanged)) c->damageCount = 0;
        resize(s->drawnWidth, s->drawnHeight);
        take_settings(c);
        OA_Logger* app = gLogger;
        gLogger = logger;
        u32 before = gl->partialFrameCount;
        linux_end_frame(gl, c);
        gLogger = app;
        ++drawn;
        partial += gl->partialFrameCount - before;
        if (resized) resize(s->width, s->height);
    }

    std::vector<u32> picture()
    {
        glFinish();
        XSync(display, False);
        u32 w = s->drawnWidth, h = s->drawnHeight;
        std::vector<u32> pixels;
        XImage* image = XGetImage(display, gl->window->window, 0, 0, w, h, AllPlanes, ZPixmap);
        if (!image) return pixels;
        pixels.resize((size_t)w * h);
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) pixels[(size_t)y * w + x] = (u32)XGetPixel(image, (int)x, (int)y);
        XDestroyImage(image);
        return pixels;
    }

    // The window's picture against the last frame's list translated afresh
    // and drawn whole; a difference is kept with what led to it, and the
    // whole drawing leaves the window right for the next step.
    void check(const std::string& what)
    {
        for (int i = 0; i < 4 && (s->width != s->drawnWidth || s->height != s->drawnHeight); ++i) s->frame();
        ++checks;
        std::vector<u32> shown = picture();
        RenderCommands& w = whole.commands;
        w.settings = s->h.commands.settings;
        take_settings(&w);
        w.pushBufferAt = w.pushBufferBase;
        w.vertexCount = w.indexCount = w.textureCount = 0;
        w.damageCount = 0;
        RenderGroup group = begin_render_group(&w);
        orui_render_command_list(s->ui(), &group);
        OA_Logger* app = gLogger;
        gLogger = logger;
        linux_end_frame(gl, &w);
        gLogger = app;
        std::string d = difference(shown, picture(), s->drawnWidth);
        if (!d.empty()) faults.push_back(what + ": " + d);
    }
};

// The drawn text's bounds and clip where the window shows its centre.
bool shown_text(ScreenHarness& s, const std::string& text, ScreenItem* out)
{
    OA_Rectangle2 window = {{-0.5f * (f32)s.drawnWidth, -0.5f * (f32)s.drawnHeight},
                            {0.5f * (f32)s.drawnWidth, 0.5f * (f32)s.drawnHeight}};
    for (const ScreenItem& item : s.items())
    {
        if (item.type != OruiCommand_Text || item.text != text) continue;
        v2 c = centre_of(item.rect);
        if (!holds(window, c) || !holds(item.clip, c)) continue;
        *out = item;
        return true;
    }
    return false;
}

// A point in whole window pixels, as the pointer gives them.
ScreenPoint pixel_point(ScreenHarness& s, v2 toolkit)
{
    ScreenPoint p = s.point_at(toolkit);
    p.pixel = v2{floorf(p.pixel.x), floorf(p.pixel.y)};
    p.x = (int)p.pixel.x;
    p.y = (int)p.pixel.y;
    return p;
}

// This frame's container with the flag (OruiContainer_VScroll or _HScroll,
// 0 for any) whose body holds p, the innermost; null without one.
const OruiContainer* scroller(ScreenHarness& s, v2 p, u32 flag)
{
    OruiState* ui = s.ui();
    const OruiContainer* best = nullptr;
    auto area = [](OA_Rectangle2 r) { return (r.max.x - r.min.x) * (r.max.y - r.min.y); };
    for (u32 i = 0; i < ORUI_CONTAINER_POOL_SIZE; ++i)
    {
        if (!ui->containerPool[i].id || ui->containerPool[i].lastFrame != ui->frame) continue;
        const OruiContainer* c = &ui->containers[i];
        if ((c->flags & flag) != flag || !holds(c->body, p)) continue;
        if (!best || area(c->body) < area(best->body)) best = c;
    }
    return best;
}

// The scrollbar's strip beside or below a container's body, and its thumb:
// the last filled rect drawn inside the strip (the track comes first).
bool thumb_of(ScreenHarness& s, const OruiContainer* c, bool vertical, OA_Rectangle2* strip, OA_Rectangle2* thumb)
{
    OruiState* ui = s.ui();
    f32 w = ui->style->scrollbarWidth, g = orui_units(ui, 0.02f);
    OA_Rectangle2 b = c->body;
    *strip = vertical ? OA_Rectangle2{{b.max.x + g, b.min.y}, {b.max.x + g + w, b.max.y}}
                      : OA_Rectangle2{{b.min.x, b.max.y + g}, {b.max.x, b.max.y + g + w}};
    bool found = false;
    for (u32 offset : orui_walk(ui))
    {
        OruiCommand header;
        memcpy(&header, ui->commandList + offset, sizeof(header));
        if (header.type != OruiCommand_Rect) continue;
        OruiRectCommand r;
        memcpy(&r, ui->commandList + offset, sizeof(r));
        if (r.flags & OruiRect_Outline) continue;
        if (r.rect.min.x >= strip->min.x - 0.5f && r.rect.max.x <= strip->max.x + 0.5f &&
            r.rect.min.y >= strip->min.y - 0.5f && r.rect.max.y <= strip->max.y + 0.5f)
        {
            *thumb = r.rect;
            found = true;
        }
    }
    // Only a thumb the window shows can be taken.
    return found && holds(OA_Rectangle2{{-0.5f * (f32)s.drawnWidth, -0.5f * (f32)s.drawnHeight},
                                        {0.5f * (f32)s.drawnWidth, 0.5f * (f32)s.drawnHeight}},
                          centre_of(*thumb));
}

struct PanelCase
{
    f32 scale;
    u32 width, height; // the screen's work area
    u32 controlMode;   // the main screen beside the panel: 0 HiFi, 1 Pro
};

std::string case_name(const PanelCase& c)
{
    char text[64];
    snprintf(text, sizeof(text), "%s at %.2f on %ux%u", c.controlMode ? "Pro" : "HiFi", (double)c.scale, c.width,
             c.height);
    return text;
}

// The panel's steps at one case; what went wrong in r.faults (and in
// failures of its own where the panel does not behave as the steps need).
void drive_panel(ScreenHarness& s, Replay& r, const PanelCase& c)
{
    const std::string where = case_name(c);
    s.screenWidth = c.width;
    s.screenHeight = c.height;
    s.settle();
    s.app()->workingSettings.preset.controlMode = c.controlMode;
    s.sync_ring(7);
    if (s.app()->settingsOpen != 1) s.open_settings();
    s.settle();
    ASSERT_EQ(s.app()->settingsOpen, 1u) << where;
    r.check("the panel opened");
    // The panel's content, which scrolls once a section is open: the
    // innermost container holding its first header.
    ScreenItem global;
    ASSERT_TRUE(shown_text(s, "Global Settings", &global)) << where;
    const OruiContainer* panel = scroller(s, centre_of(global.rect), 0);
    ASSERT_NE(panel, nullptr) << where << ": no panel";
    // A point over the panel and over none of its controls: its body's left
    // edge, in its padding, or where the window was scrolled past that, its
    // own scrollbar.
    auto over_panel = [&] {
        f32 x = panel->body.min.x + 2.0f;
        if (x < -0.5f * (f32)s.drawnWidth + 1.0f)
            x = panel->body.max.x + orui_units(s.ui(), 0.02f) + 0.5f * s.ui()->style->scrollbarWidth;
        return v2{x, centre_of(panel->body).y};
    };
    auto wheel = [&](int steps, const std::string& what) {
        s.hover(pixel_point(s, over_panel()), 1);
        for (int i = 0; i < abs(steps); ++i)
        {
            s.h.input.wheel = steps < 0 ? -1 : 1;
            s.frame();
            r.check(what + ", wheel step " + std::to_string(i + 1));
        }
    };
    // The header's text in view, the panel wheeled to it: towards it where
    // it is drawn, else up first (where the panel was wheeled down from)
    // and down once the top is reached.
    auto reveal = [&](const char* title, ScreenItem* item) {
        int direction = 1;
        for (int i = 0; i < 80 && !shown_text(s, title, item); ++i)
        {
            for (const ScreenItem& it : s.items())
                if (it.type == OruiCommand_Text && it.text == title) direction = it.rect.min.y > 0.0f ? -1 : 1;
            f32 before = panel->scroll.y;
            wheel(direction, std::string("wheeling to ") + title);
            if (panel->scroll.y == before) direction = -direction;
        }
        return shown_text(s, title, item);
    };
    auto click_header = [&](const char* title, const std::string& what) {
        ScreenItem item;
        ASSERT_TRUE(reveal(title, &item)) << where << ": " << title << " never shows";
        s.click(pixel_point(s, centre_of(item.rect)));
        r.check(what);
        // The panel's own frames after it (the view keeps the header in place).
        for (int i = 0; i < 8; ++i)
        {
            s.frame();
            r.check(what + ", frame " + std::to_string(i + 1));
        }
    };
    // A thumb dragged by whole pixels, a frame for each; fractional scroll
    // offsets follow from the content's length over the track's.
    auto drag = [&](const OruiContainer* container, bool vertical, int step, int steps, const std::string& what) {
        OA_Rectangle2 strip, thumb;
        ASSERT_TRUE(thumb_of(s, container, vertical, &strip, &thumb)) << where << ": no thumb for " << what;
        ScreenPoint at = pixel_point(s, centre_of(thumb));
        s.press(at);
        r.check(what + ", pressed");
        for (int i = 1; i <= steps; ++i)
        {
            ScreenPoint to = at;
            (vertical ? to.pixel.y : to.pixel.x) += (f32)(step * i);
            s.move(to);
            s.hold(1);
            r.check(what + ", moved " + std::to_string(step * i) + " px");
        }
        s.release();
        r.check(what + ", released");
    };

    click_header("Front Setup", "Front Setup opened");
    wheel(-2, "Front Setup open, wheeled down");
    wheel(1, "Front Setup open, wheeled up");
    ASSERT_TRUE(panel->flags & OruiContainer_VScroll) << where << ": the open panel does not scroll";
    // Sideways, where the window is narrower than the screens: far enough
    // to show the panel's own scrollbar.
    const OruiContainer* across = scroller(s, over_panel(), OruiContainer_HScroll);
    auto panel_bar_shown = [&] {
        OA_Rectangle2 strip, thumb;
        return thumb_of(s, panel, true, &strip, &thumb) && strip.max.x <= 0.5f * (f32)s.drawnWidth;
    };
    if (across)
    {
        drag(across, false, 5, 4, "the window's thumb dragged right");
        for (int i = 0; i < 12 && !panel_bar_shown(); ++i) drag(across, false, 11, 3, "the window's thumb dragged on");
    }
    ASSERT_TRUE(panel_bar_shown()) << where;
    drag(panel, true, 3, 5, "the panel's thumb dragged down");
    drag(panel, true, -2, 3, "the panel's thumb dragged up");
    if (across)
    {
        OA_Rectangle2 strip, thumb;
        if (thumb_of(s, across, false, &strip, &thumb))
        {
            // Over the track left of the thumb: a step back left.
            s.hover(pixel_point(s, v2{OA_MAX(strip.min.x, thumb.min.x - 4.0f), centre_of(strip).y}), 1);
            for (int i = 0; i < 2; ++i)
            {
                s.h.input.wheel = i == 0 ? -1 : 1;
                s.frame();
                r.check("wheeled sideways, step " + std::to_string(i + 1));
            }
            // The wheel stays with the window a moment after its last step.
            s.frames(15);
            r.check("wheeled sideways, settled");
        }
    }
    click_header("Front Setup", "Front Setup collapsed after scrolling");
    click_header("Front Setup", "Front Setup opened again");
    click_header("Center Setup", "Center Setup opened");
    if (panel->flags & OruiContainer_VScroll) drag(panel, true, 4, 3, "the panel's thumb dragged down");
    click_header("Center Setup", "Center Setup collapsed");
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += "\n  " + l;
    return out;
}
} // namespace

// The settings panel of seven loudspeakers on small screens at 1.0, 1.5 and
// 2.0, scrolled by the wheel and by its thumb, sideways where the window is
// narrower than the screens, its sections collapsed and opened again: each
// frame drawn as its damage says adds up to the frame drawn whole.
TEST_F(GlScreenDamageTest, PartialFramesOfTheSettingsPanelAddUpToTheWholeFrame)
{
    if (copies_sub_buffers())
    {
        EXPECT_EQ(gl->presentMode, (u32)OpenGLPresent_CopySubBuffer);
    }
    const PanelCase cases[] = {
        {1.0f, 1024, 600, 0}, {1.0f, 800, 600, 1}, {1.0f, 1366, 768, 0}, {1.5f, 1024, 600, 1}, {1.5f, 800, 600, 0},
        {1.5f, 1366, 768, 1}, {2.0f, 1024, 600, 0}, {2.0f, 800, 600, 1}, {2.0f, 1366, 768, 0},
    };
    for (const PanelCase& c : cases)
    {
        ScreenHarness s(1.0f, c.scale);
        Replay r(gl, display, logger, &s);
        drive_panel(s, r, c);
        EXPECT_EQ(joined(r.faults), "") << case_name(c);
        EXPECT_GT(r.checks, 40u) << case_name(c);
        if (gl->presentMode != OpenGLPresent_Swap)
        {
            EXPECT_GT(r.partial, r.drawn / 2) << case_name(c) << ": the frames were not drawn in part";
        }
    }
}
