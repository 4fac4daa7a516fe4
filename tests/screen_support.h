// screen_support.h: the screens driven the way a user drives them, headless.
//
// ScreenHarness runs the whole application frame (AppHarness: fake clock,
// recorded services) with the embedded interface font at a window size
// and scales of its own, so its layout is the real window's. The window
// follows every size request the frame makes, as a window manager grants
// it. After each frame the decoded command list tells what was drawn:
//
//   ScreenHarness s;                      // 1.0 x 1.0, HiFi, first frame not run
//   s.settle();                           // frames until the window has its size
//   s.frame();                            // one frame at dt 1/30 s
//   ScreenPoint file = s.find("File");    // the control drawn with that text
//   s.click(file);                        // press and release in one frame
//                                         // (after a frame with the pointer there)
//   s.press(p); s.hold(10); s.release();  // a held button, frame by frame
//   s.drag(from, to, 8);                  // press, 8 moving frames, release
//   s.key('q', KeyModifier_LeftCtrl);     // one-frame tap with modifiers
//   s.hold_key('q', KeyModifier_LeftCtrl, 5); // held, auto-repeating
//   s.type("abc");                        // text input, one frame
//
// find() looks for the text of a Text record (exactly, nth match in drawing
// order) and returns the smallest filled rect drawn before it, in the same
// window or popup, that holds the text's centre: the button, entry or field it labels; without one,
// the text's own bounds. find_icon() does the same for an icon kind.
// ScreenPoint.x and .y are window pixels (origin top left), the points to
// hand to xdotool on the real window at the same size and scales
// (`xdotool mousemove --window W x y click 1`).
//
// Points are window pixels: after the window changed size, find again.
// Every action runs the frames it needs; edges (pressed, released,
// transitions, text) last one frame, as the platform gives them. The menu
// table is process-wide: AppHarness restores it at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app_harness.h"
#include "simple_renderer.h"

struct ScreenItem
{
    u32 type;         // OruiCommand_Text or OruiCommand_Icon
    std::string text; // Text records
    u32 icon;         // Icon records (OruiIconKind)
    OA_Rectangle2 rect; // the text's bounds or the icon's rect, toolkit coordinates
    // The clip the record is drawn under: the toolkit brackets a record that
    // crosses its clip with Clip records, so a record without them shows whole
    // (ORUI_UNCLIPPED).
    OA_Rectangle2 clip = ORUI_UNCLIPPED;
};

struct ScreenPoint
{
    bool found = false;
    OA_Rectangle2 rect = {}; // the control's rect, toolkit coordinates
    v2 at = {};              // its centre, toolkit coordinates
    int x = 0, y = 0;        // the centre in window pixels (for xdotool)
    v2 pixel = {};           // the same, unrounded: what the harness moves to
};

struct ScreenHarness
{
    AppHarness h;
    TextureQueue* queue = nullptr;
    std::vector<u8> transfer;
    FontBlob blob = {};
    u32 width = 720, height = 320; // the window's size, following the requests
    u32 drawnWidth = 720, drawnHeight = 320; // the size the last frame drew at
    // The screen's work area: a request beyond it is cut to it, as the
    // window manager keeps the window inside (0: no limit).
    u32 screenWidth = 0, screenHeight = 0;
    f32 dt = 1.0f / 30.0f;
    // Every window size the frames asked for (width, height), in order.
    std::vector<std::pair<u32, u32>> sizeRequests;
    // Called after every frame, the window's new size taken (drawnWidth x
    // drawnHeight is what the frame drew at): a real back-end presents the
    // frame there, from h.commands.
    std::function<void()> present;

    explicit ScreenHarness(f32 displayScale = 1.0f, f32 uiScale = 1.0f);
    ~ScreenHarness();
    ScreenHarness(const ScreenHarness&) = delete;
    ScreenHarness& operator=(const ScreenHarness&) = delete;

    // The texture uploads go to a back-end's own queue, which its frames
    // take, instead of the harness's; before the first frame.
    void upload_to(TextureQueue* backend);

    AppState* app() { return h.app(); }
    OruiState* ui() { return &h.app()->orui; }

    // One frame; then the window takes the requested size and the one-frame
    // edges of the input are cleared.
    void frame();
    void frames(int count);
    // Frames until the window stopped changing size (the first frame asks).
    void settle();
    // Counts the loudspeakers in the handler (as its thread would) and runs
    // frames until they are synced: the connection popup, which covers the
    // whole window and takes every click, is gone.
    void sync(u32 speakers = 1);
    // The same for a ring of n with every pair switched left then right, so
    // each position is held (the sections' first switched left).
    void sync_ring(u32 n);

    // What the last frame drew.
    std::vector<ScreenItem> items();
    std::vector<std::string> texts();
    bool shows(const std::string& text);
    ScreenPoint find(const std::string& text, int nth = 0);
    ScreenPoint find_icon(u32 kind, int nth = 0);
    ScreenPoint point_at(v2 toolkit); // a point in the last frame's toolkit coordinates
    // The centre of the nth drawn text's own bounds (rect: those bounds); not
    // found when none is drawn. A closed header or a checkbox's label has no
    // filled rect of its own, so find() would give the panel behind it.
    ScreenPoint text_point(const std::string& text, int nth = 0);
    // The settings panel opened by Alt+O, as the program is driven (closed
    // first when a sync opened it), so the window takes the same size requests.
    void open_settings();

    // Pointer and buttons; each runs frames.
    void move(const ScreenPoint& p); // no frame: the next one sees it
    void hover(const ScreenPoint& p, int frameCount = 1);
    void click(const ScreenPoint& p);        // press and release in one frame
    void double_click(const ScreenPoint& p); // two clicks, two frames apart
    void press(const ScreenPoint& p);        // one frame with the press
    void hold(int frameCount);               // frames with the button held
    void release();                          // one frame with the release
    void drag(const ScreenPoint& from, const ScreenPoint& to, int steps);

    // Keys; modifiers are KeyModifiers bits, held for the frames named.
    void key(u32 key, u32 modifiers = 0); // down and up in one frame
    void hold_key(u32 key, u32 modifiers, int frameCount); // press, repeats, release
    void type(const std::string& text);

private:
    TextureQueue* ownQueue = nullptr;
    void clear_edges();
    void arrive(const ScreenPoint& p); // moves there and lets a frame see it
};
