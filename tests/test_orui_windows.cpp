// Control interaction, windows, panels, popups and the linking of roots,
// over scripted frames.
#include <float.h>

#include "orui_harness.h"

static OA_Rectangle2 rect(f32 x0, f32 y0, f32 x1, f32 y1) { return OA_Rectangle2{{x0, y0}, {x1, y1}}; }

static OruiContainer* container_of(OruiState* ui, u32 id)
{
    s32 i = orui_pool_get(ui, id, ui->containerPool, ORUI_CONTAINER_POOL_SIZE);
    return i < 0 ? nullptr : &ui->containers[i];
}

static u32 window_id(const char* name) { return orui_hash_bytes(ORUI_ROOT_WINDOW_ID, name, (u32)strlen(name)); }

// [SECTION] Interaction
// Controls in the root window; the first frame finds the hover root.
struct ControlTest : ::testing::Test
{
    OruiHarness h;
    std::vector<u32> results;
    u32 options = 0;
    b32 drawA = 1, drawB = 0;
    const OA_Rectangle2 a = rect(0, 0, 100, 20);

    void run()
    {
        h.frame([&](OruiState* ui) {
            if (drawA) results.push_back(orui_update_control(ui, 1, a, options));
            if (drawB) orui_update_control(ui, 2, a, options);
        });
    }
    void SetUp() override
    {
        h.move(-200, -200);
        run();
        results.clear();
    }
};

TEST_F(ControlTest, PressHoldRelease)
{
    h.move(10, 10);
    h.press();
    run();
    run();
    h.release();
    run();
    run();
    EXPECT_EQ(results, (std::vector<u32>{0x15, 0x10, 0x18, 0x10}));
}

TEST_F(ControlTest, PressMoveOffRelease)
{
    h.move(10, 10);
    h.press();
    run();
    h.move(10, 50);
    run();
    run();
    h.release();
    run();
    EXPECT_EQ(results, (std::vector<u32>{0x15, 0x02, 0x00, 0x08}));
}

TEST_F(ControlTest, QuickClickActivatesOnceThenLosesFocus)
{
    h.move(10, 10);
    h.tap();
    run();
    run();
    run();
    EXPECT_EQ(results, (std::vector<u32>{0x15, 0x18, 0x10}));
}

TEST_F(ControlTest, RepeatAt300MsThenEvery100)
{
    options = OruiOpt_Repeat;
    h.input.dt = 0.01f;
    h.move(10, 10);
    h.press();
    std::vector<u32> activations;
    for (int frame = 0; frame < 60; ++frame)
    {
        run();
        if (results.back() & OruiResult_Activated) activations.push_back(h.ui->msClock);
    }
    // The press at the first frame's clock, then once more than 300 ms
    // passed, then every 100 ms.
    ASSERT_EQ(activations.size(), 4u);
    EXPECT_EQ(activations[1] - activations[0], 310u);
    EXPECT_EQ(activations[2] - activations[1], 110u);
    EXPECT_EQ(activations[3] - activations[2], 110u);
}

TEST_F(ControlTest, TheFirstDrawnTakesThePressDisabledAndUndrawn)
{
    drawB = 1;
    h.move(10, 10);
    run();
    h.press();
    run();
    EXPECT_EQ(h.ui->focusId, 1u);
    EXPECT_EQ(h.ui->pressedId, 1u);
    h.release();
    run();

    // Disabled: at most Hovered, and it drops a focus it had.
    results.clear();
    options = OruiOpt_Disabled;
    drawB = 0;
    h.press();
    run();
    h.release();
    run();
    EXPECT_EQ(results, (std::vector<u32>{0x10, 0x10}));
    EXPECT_NE(h.ui->hoverId, 1u);
    EXPECT_NE(h.ui->focusId, 1u);

    // A focused control that is not drawn loses the focus at the frame end.
    options = 0;
    h.press();
    run();
    EXPECT_EQ(h.ui->focusId, 1u);
    drawA = 0;
    run();
    EXPECT_EQ(h.ui->focusId, 0u);
}

TEST_F(ControlTest, DoubleClickWindow400And401Ms)
{
    h.move(10, 10);
    h.tap();
    run();
    EXPECT_EQ(h.ui->clickId, 1u);
    u32 pressTime = h.ui->clickTime;
    h.input.dt = 0.001f;
    while (h.ui->msClock - pressTime < 400) run();
    EXPECT_EQ(h.ui->clickId, 1u);
    run();
    EXPECT_EQ(h.ui->clickId, 0u);
}

// A control in a window behind another is not reachable.
TEST(OruiInteraction, WindowBehindAnotherIsNotReached)
{
    OruiHarness h;
    u32 bits = 0;
    auto body = [&](OruiState* ui) {
        if (orui_begin_window(ui, orui_get_id(ui, OA_STR("Back")), OA_STR("Back"), rect(-100, -100, 100, 100),
                              OruiOpt_NoResize, 0x78))
        {
            bits = orui_update_control(ui, 5, rect(-50, -50, 50, 50), 0);
            orui_end_window(ui);
        }
        if (orui_begin_window(ui, orui_get_id(ui, OA_STR("Front")), OA_STR("Front"), rect(-20, -20, 200, 200),
                              OruiOpt_NoResize, 0x78))
        {
            orui_end_window(ui);
        }
    };
    // The hover root found in one frame decides in the next.
    h.move(-40, -40);
    h.frame(body);
    h.frame(body);
    h.frame(body);
    EXPECT_EQ(bits, 0x10u);
    h.move(0, 0);
    h.frame(body);
    h.frame(body);
    EXPECT_EQ(bits, (u32)OruiResult_HoverEnd);
    h.frame(body);
    EXPECT_EQ(bits, 0u);
}

// [SECTION] Windows
struct WindowTest : ::testing::Test
{
    OruiHarness h;
    u32 options = OruiOpt_NoResize;
    OA_Rectangle2 start = rect(-100, -100, 100, 100);
    f32 contentHeight = 0;
    int open = 0;
    OruiContainer* c = nullptr;

    void run(const std::function<void(OruiState*)>& inside = {})
    {
        h.frame([&](OruiState* ui) {
            open = orui_begin_window(ui, orui_get_id(ui, OA_STR("Win")), OA_STR("Win"), start, options, 0x78);
            if (!open) return;
            if (contentHeight > 0)
            {
                orui_layout_row(ui, 1, gOruiSingleColumn, contentHeight, 0);
                orui_layout_next(ui, 0, FLT_MAX);
            }
            if (inside) inside(ui);
            orui_end_window(ui);
        });
        c = container_of(h.ui, window_id("Win"));
    }
};

TEST_F(WindowTest, TitleDragMovesFromTheNextFrameAndClamps)
{
    h.move(0, -95); // on the title bar
    run();
    h.press();
    run();
    h.move(30, -85);
    run();
    EXPECT_EQ(c->rect.min.x, -70.0f);
    EXPECT_EQ(c->rect.min.y, -90.0f);
    h.move(-1000, -1000);
    run();
    EXPECT_EQ(c->rect.min.x, -400.0f);
    EXPECT_EQ(c->rect.min.y, -300.0f);
    EXPECT_EQ(c->rect.max.x, -200.0f);
    h.move(1000, 1000);
    run();
    EXPECT_EQ(c->rect.min.x, 200.0f);
    EXPECT_FLOAT_EQ(c->rect.min.y, 300.0f - 19.5f);
    h.release();
    run();
    EXPECT_FLOAT_EQ(c->rect.min.y, 300.0f - 19.5f);
}

TEST_F(WindowTest, ResizeStopsAt5By3LineHeights)
{
    options = 0;
    h.move(95, 95); // on the grip (6.5 wide)
    run();
    h.press();
    run();
    h.move(-1000, -1000);
    run();
    EXPECT_EQ(c->rect.max.x - c->rect.min.x, 65.0f);
    EXPECT_EQ(c->rect.max.y - c->rect.min.y, 39.0f);
    EXPECT_EQ(c->rect.min.x, -100.0f);
}

TEST_F(WindowTest, CloseAtThePressAlsoForAQuickClick)
{
    options = OruiOpt_NoResize;
    h.move(90, -90); // the close square
    run();
    h.press();
    run();
    EXPECT_EQ(open, 1); // drawn in the frame of the press
    EXPECT_FALSE(c->flags & OruiContainer_Open);
    run();
    EXPECT_EQ(open, 0);
    h.release();
    run();

    c->flags |= OruiContainer_Open;
    run();
    h.tap();
    run();
    EXPECT_FALSE(c->flags & OruiContainer_Open);
}

TEST_F(WindowTest, ScrollbarThresholdThumbJumpAndClamp)
{
    options = OruiOpt_NoResize | OruiOpt_NoTitle;
    run();
    run(); // the body as it stands without bars
    f32 bodyHeight = c->body.max.y - c->body.min.y;
    f32 padding = h.ui->style->padding.y;
    contentHeight = bodyHeight - 2 * padding + 1;
    run();
    run();
    EXPECT_FALSE(c->flags & OruiContainer_VScroll);
    contentHeight = bodyHeight - 2 * padding + 1.01f;
    run();
    run();
    EXPECT_TRUE(c->flags & OruiContainer_VScroll);
    EXPECT_EQ(c->scroll.y, 0.0f);

    contentHeight = 1000;
    run();
    run();
    // A press on the track puts the thumb's middle under the pointer.
    h.move(96, 0);
    run();
    h.press();
    run();
    f32 ch = 1000 + 2 * padding;
    f32 view = c->body.max.y - c->body.min.y;
    f32 g = 0.26f;
    f32 trackTop = c->body.min.y + 8 * g;
    f32 trackLength = view - 16 * g;
    f32 thumb = OA_MAX(h.ui->style->thumbMinLength, view * trackLength / ch);
    EXPECT_NEAR(c->scroll.y, (ch - view) * (0 - trackTop - thumb / 2) / (trackLength - thumb), 1e-3f);
    h.move(96, 1000);
    run();
    EXPECT_FLOAT_EQ(c->scroll.y, ch - view);
    h.release();
    run();
}

// A list so long that the thumb is held at its minimum length: the thumb's
// travel still spans the whole list, its end showing the last rows.
TEST_F(WindowTest, ThumbTravelSpansTheWholeRangeOfALongList)
{
    options = OruiOpt_NoResize | OruiOpt_NoTitle | OruiOpt_NoClose; // the whole strip free
    contentHeight = 20007 * 13.0f;
    run();
    run();
    run();
    ASSERT_TRUE(c->flags & OruiContainer_VScroll);
    f32 padding = h.ui->style->padding.y;
    f32 ch = contentHeight + 2 * padding;
    f32 view = c->body.max.y - c->body.min.y;
    f32 range = ch - view;
    f32 g = 0.26f;
    f32 trackTop = c->body.min.y + 8 * g;
    f32 trackLength = view - 16 * g;
    f32 thumb = h.ui->style->thumbMinLength;
    ASSERT_GT(thumb, view * trackLength / ch) << "the thumb is at its minimum";
    struct Case
    {
        f32 along; // of the thumb's travel
        f32 share; // of the scroll range
    } cases[] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}, {0.25f, 0.25f}};
    for (const Case& k : cases)
    {
        h.move(96, trackTop + thumb / 2 + k.along * (trackLength - thumb));
        run();
        h.press();
        run();
        EXPECT_NEAR(c->scroll.y, k.share * range, range * 1e-4f) << k.along;
        h.release();
        run();
    }
    // Dragged down past the track's end: the last rows, the thumb at the end.
    h.move(96, trackTop + trackLength / 2);
    run();
    h.press();
    run();
    h.move(96, trackTop + trackLength + 50);
    run();
    EXPECT_FLOAT_EQ(c->scroll.y, range);
    h.release();
    run();
}

// A move and a press inside one frame (xdotool mousemove then click with no
// delay): the hover root was found at the last frame's pointer, over
// another window; the press is still taken where it happened. A modal
// window keeps the windows behind it from a burst as from a slow press.
TEST_F(WindowTest, APressAfterAMoveInOneFrameIsTakenWhereItHappened)
{
    const OA_Rectangle2 left = rect(-300, -100, -100, 100), right = rect(100, -100, 300, 100);
    const OA_Rectangle2 button = rect(150, -10, 250, 10);
    u32 modal = 0;
    std::vector<u32> bits;
    auto two = [&] {
        h.frame([&](OruiState* ui) {
            if (orui_begin_window(ui, orui_get_id(ui, OA_STR("Left")), OA_STR("Left"), left, OruiOpt_NoResize, 0x78))
                orui_end_window(ui);
            if (orui_begin_window(ui, orui_get_id(ui, OA_STR("Right")), OA_STR("Right"), right, OruiOpt_NoResize,
                                  0x78))
            {
                bits.push_back(orui_update_control(ui, 7, button, 0));
                orui_end_window(ui);
            }
            if (modal &&
                orui_begin_window(ui, orui_get_id(ui, OA_STR("Modal")), OA_STR("Modal"), rect(-50, -50, 50, 50),
                                  OruiOpt_NoResize | OruiOpt_Modal, 0x78))
                orui_end_window(ui);
        });
    };
    for (u32 withModal = 0; withModal < 2; ++withModal)
    {
        modal = withModal;
        h.move(-200, 0); // resting over the left window
        two();
        two();
        bits.clear();
        // One frame: moved onto the button, pressed and released there.
        h.move(200, 0);
        h.queue(AppInputEvent_ButtonPress, MouseButton_Left, 0, v2{200, 0});
        h.queue(AppInputEvent_ButtonRelease, MouseButton_Left, 0, v2{200, 0});
        h.tap();
        two();
        ASSERT_EQ(bits.size(), 1u);
        EXPECT_EQ((bits[0] & OruiResult_Activated) != 0, withModal == 0) << "modal " << withModal;
        two();
    }

    // The press is taken where it happened, not where the pointer went on to.
    modal = 0;
    h.move(-200, 0);
    two();
    bits.clear();
    h.move(-200, 50);
    h.queue(AppInputEvent_ButtonPress, MouseButton_Left, 0, v2{200, 0});
    h.press();
    two();
    ASSERT_EQ(bits.size(), 1u);
    EXPECT_TRUE(bits[0] & OruiResult_Activated);
    h.release();
    two();
}

TEST_F(WindowTest, SizeToContentFromTheSecondFrameAndAnEmptyWindow)
{
    options = OruiOpt_NoResize | OruiOpt_SizeToContent | OruiOpt_NoScroll;
    start = rect(0, 0, 0, 0);
    auto cell = [](OruiState* ui) {
        f32 widths[1] = {100};
        orui_layout_row(ui, 1, widths, 50, 0);
        orui_layout_next(ui, 0, FLT_MAX);
    };
    run(cell);
    run(cell);
    f32 padding = 2.6f;
    EXPECT_FLOAT_EQ(c->rect.max.x - c->rect.min.x, 100 + 2 * padding);
    EXPECT_FLOAT_EQ(c->rect.max.y - c->rect.min.y, 50 + 2 * padding + 19.5f - 0.26f);
    run(cell);
    EXPECT_FLOAT_EQ(c->rect.max.x - c->rect.min.x, 100 + 2 * padding);

    run(); // no content: padding and the title, not -3.4e38
    run();
    EXPECT_NEAR(c->rect.max.x - c->rect.min.x, 2 * padding, 1e-4f);
    EXPECT_GT(c->rect.max.y - c->rect.min.y, 0.0f);
}

TEST_F(WindowTest, ZAfterPressesWithNewWindows)
{
    run();
    s32 first = c->zIndex;
    h.frame([&](OruiState* ui) {
        u32 id = orui_get_id(ui, OA_STR("Win"));
        if (orui_begin_window(ui, id, OA_STR("Win"), start, options, 0x78)) orui_end_window(ui);
        u32 other = orui_get_id(ui, OA_STR("Newer"));
        if (orui_begin_window(ui, other, OA_STR("Newer"), start, options, 0x78)) orui_end_window(ui);
    });
    OruiContainer* newer = container_of(h.ui, window_id("Newer"));
    ASSERT_NE(newer, nullptr);
    EXPECT_GT(newer->zIndex, first);
    EXPECT_EQ(h.ui->lastZIndex, newer->zIndex);
}

// [SECTION] Panels and the wheel
// After a wheel step on the outer panel, the pointer moving onto an inner
// scrolling panel leaves the wheel with the outer one for 400 ms.
TEST(OruiPanels, WheelStaysWithThePanelScrolledLast)
{
    OruiHarness h;
    OruiContainer* outer = nullptr;
    OruiContainer* inner = nullptr;
    auto body = [&](OruiState* ui) {
        outer = orui_begin_panel(ui, OA_STR("outer"), rect(-200, -200, 200, 200), 0);
        ASSERT_NE(outer, nullptr);
        f32 widths[1] = {100};
        orui_layout_row(ui, 1, widths, 100, 0);
        orui_layout_next(ui, 0, FLT_MAX);
        inner = orui_begin_panel(ui, OA_STR("inner"), rect(-100, 0, 100, 100), 0);
        ASSERT_NE(inner, nullptr);
        orui_layout_row(ui, 1, widths, 500, 0);
        orui_layout_next(ui, 0, FLT_MAX);
        orui_end_panel(ui);
        orui_layout_row(ui, 1, widths, 1000, 0);
        orui_layout_next(ui, 0, FLT_MAX);
        orui_end_panel(ui);
    };
    h.move(0, -150);
    h.frame(body);
    h.frame(body);
    h.frame(body);
    EXPECT_EQ(h.ui->scrollTarget, outer);
    h.input.wheel = -1;
    h.frame(body);
    EXPECT_EQ(outer->scroll.y, 13.0f);
    h.move(0, 50); // over the inner panel
    h.input.wheel = -1;
    h.frame(body);
    EXPECT_EQ(outer->scroll.y, 26.0f);
    EXPECT_EQ(inner->scroll.y, 0.0f);
    h.input.dt = 0.1f;
    for (int i = 0; i < 5; ++i) h.frame(body);
    h.input.wheel = -1;
    h.frame(body);
    EXPECT_EQ(inner->scroll.y, 13.0f);
    EXPECT_EQ(h.log(), "");
}

// [SECTION] Popups and modals
TEST(OruiPopups, AboveItsOverlayClosedByAPressOutsideNotInside)
{
    OruiHarness h;
    u32 popup = 0xabcd;
    bool shown = false;
    auto body = [&](OruiState* ui, bool openIt) {
        if (openIt) orui_open_overlayed_popup(ui, popup, 1);
        shown = orui_begin_window(ui, popup, OA_STR(""), rect(0, 0, 0, 0),
                                  OruiOpt_PopupClose | OruiOpt_NoTitle | OruiOpt_NoResize | OruiOpt_NoScroll |
                                      OruiOpt_SizeToContent,
                                  0x78);
        if (shown)
        {
            f32 widths[1] = {100};
            orui_layout_row(ui, 1, widths, 50, 0);
            orui_layout_next(ui, 0, FLT_MAX);
            orui_end_window(ui);
        }
    };
    h.move(10, 10);
    h.frame([&](OruiState* ui) { body(ui, true); });
    OruiContainer* c = container_of(h.ui, popup);
    OruiContainer* overlay = container_of(h.ui, window_id("!overlay"));
    ASSERT_TRUE(c && overlay);
    EXPECT_LT(overlay->zIndex, c->zIndex);
    EXPECT_EQ(c->zIndex, h.ui->lastZIndex);
    EXPECT_EQ(c->rect.min.x, 10.0f);
    h.frame([&](OruiState* ui) { body(ui, false); });
    EXPECT_TRUE(shown);
    EXPECT_GT(c->rect.max.x - c->rect.min.x, 100.0f);

    h.move(20, 20); // inside
    h.frame([&](OruiState* ui) { body(ui, false); });
    h.press();
    h.frame([&](OruiState* ui) { body(ui, false); });
    EXPECT_TRUE(c->flags & OruiContainer_Open);
    h.release();
    h.frame([&](OruiState* ui) { body(ui, false); });

    h.move(-300, -200); // outside
    h.frame([&](OruiState* ui) { body(ui, false); });
    h.tap(h.input.mouseButtons[MouseButton_Right]);
    h.frame([&](OruiState* ui) { body(ui, false); });
    EXPECT_FALSE(c->flags & OruiContainer_Open);
    h.frame([&](OruiState* ui) { body(ui, false); });
    EXPECT_FALSE(shown);
}

TEST(OruiPopups, ModalWindowKeepsEverythingBehindItFromReacting)
{
    OruiHarness h;
    u32 behind = 0;
    auto body = [&](OruiState* ui) {
        behind = orui_update_control(ui, 99, rect(-400, -300, 400, 300), 0);
        if (orui_begin_window(ui, orui_get_id(ui, OA_STR("Modal")), OA_STR("Modal"), rect(100, 100, 200, 200),
                              OruiOpt_Modal | OruiOpt_NoResize, 0x78))
        {
            orui_end_window(ui);
        }
    };
    h.move(-100, -100);
    h.frame(body);
    h.press();
    h.frame(body);
    EXPECT_EQ(behind, 0u);
    EXPECT_NE(h.ui->focusId, 99u);
    EXPECT_EQ(h.ui->hoverRoot, container_of(h.ui, window_id("Modal")));
}

// [SECTION] Linking
// A root begun twice in one frame (a popup's overlay, then a dim overlay
// under the same seed) draws its later segment and loses no other root.
TEST(OruiLinking, RootBegunTwiceDrawsItsLaterSegment)
{
    OruiHarness h;
    auto window = [](OruiState* ui, const char* name, OA_Rectangle2 r) {
        if (orui_begin_window(ui, orui_get_id(ui, string_from_cstring(name)), string_from_cstring(name), r,
                              OruiOpt_NoResize, 0x78))
        {
            orui_end_window(ui);
        }
    };
    auto body = [&](OruiState* ui, bool first) {
        window(ui, "One", rect(-300, -200, -100, 0));
        if (first) orui_open_overlayed_popup(ui, 0x77, 0);
        else orui_overlay(ui, v4{0, 0, 0, 0});
        window(ui, "Two", rect(100, 0, 300, 200));
        orui_overlay(ui, v4{0, 0, 0, 0.5f});
    };
    h.frame([&](OruiState* ui) { body(ui, true); });
    // A window of the overlay's z begun between its two segments must
    // still be linked.
    OruiContainer* overlay = container_of(h.ui, window_id("!overlay"));
    OruiContainer* two = container_of(h.ui, window_id("Two"));
    ASSERT_TRUE(overlay && two);
    two->zIndex = overlay->zIndex;
    h.frame([&](OruiState* ui) { body(ui, false); });
    std::vector<u32> drawn = orui_walk(h.ui);
    int dims = 0, clears = 0;
    std::vector<f32> windowLefts;
    for (u32 offset : drawn)
    {
        OruiCommand header;
        memcpy(&header, h.ui->commandList + offset, sizeof(header));
        if (header.type != OruiCommand_Rect) continue;
        OruiRectCommand r = orui_record<OruiRectCommand>(h.ui, OruiRecord{0, 0, offset});
        if (r.rect.min.x == -400 && r.colour.w == 0.5f) ++dims;
        if (r.rect.min.x == -400 && r.colour.w == 0.0f) ++clears;
        if (r.flags == 0x78 && r.rect.max.y - r.rect.min.y == 200) windowLefts.push_back(r.rect.min.x);
    }
    EXPECT_EQ(dims, 1);
    EXPECT_EQ(clears, 0);
    EXPECT_EQ(windowLefts, (std::vector<f32>{-300, 100}));
}

// A root never ended, a full pool: the walk stays well-formed.
TEST(OruiLinking, UnendedRootAndFullPoolKeepTheWalkWellFormed)
{
    OruiHarness h;
    h.frame([&](OruiState* ui) {
        OruiContainer* c = orui_get_container(ui, 0x1234, 0);
        c->rect = rect(0, 0, 50, 50);
        orui_begin_root_container(ui, c);
        orui_draw_rect(ui, rect(0, 0, 5, 5), v4{1, 1, 1, 1}, 0, 0);
    });
    orui_walk(h.ui);
    h.log();
    // Balanced again, after the leftovers are popped.
    h.frame([&](OruiState* ui) {
        for (int i = 0; i < 70; ++i)
        {
            char name[8];
            snprintf(name, sizeof(name), "p%d", i);
            if (orui_begin_panel(ui, string_from_cstring(name), rect(0, 0, 10, 10), 0)) orui_end_panel(ui);
        }
    });
    orui_walk(h.ui);
    EXPECT_NE(h.log().find("Assertion 'result > -1' failed"), std::string::npos);
}
