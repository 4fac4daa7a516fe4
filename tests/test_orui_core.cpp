// The toolkit's state, ids, frame, styles and layout, run headless over
// scripted frames.
#include <float.h>
#include <math.h>

#include "orui_harness.h"

static OA_Rectangle2 rect(f32 x0, f32 y0, f32 x1, f32 y1) { return OA_Rectangle2{{x0, y0}, {x1, y1}}; }

// Shift over a container that scrolls only vertically: the step goes
// sideways, and the next frame's body clamps it back to 0.
TEST(OruiFrame, ShiftWheelOverAVerticalOnlyContainer)
{
    OruiHarness h;
    auto body = [&](OruiState* ui) {
        if (orui_begin_window(ui, orui_get_id(ui, OA_STR("V")), OA_STR("V"), rect(-100, -100, 100, 100),
                              OruiOpt_NoResize, OruiRect_RoundAll))
        {
            orui_layout_row(ui, 1, gOruiSingleColumn, 1000, 0);
            orui_layout_next(ui, 0, FLT_MAX);
            orui_end_window(ui);
        }
    };
    h.move(0, 0);
    for (int i = 0; i < 3; ++i) h.frame(body);
    s32 index = orui_pool_get(h.ui, orui_hash_bytes(ORUI_ROOT_WINDOW_ID, "V", 1), h.ui->containerPool,
                              ORUI_CONTAINER_POOL_SIZE);
    ASSERT_GE(index, 0);
    OruiContainer* c = &h.ui->containers[index];
    ASSERT_TRUE(c->flags & OruiContainer_VScroll);
    ASSERT_FALSE(c->flags & OruiContainer_HScroll);
    h.input.wheel = 1;
    h.input.modifiers = KeyModifier_RightShift;
    h.frame(body);
    EXPECT_EQ(c->scroll.x, 13.0f);
    EXPECT_EQ(c->scroll.y, 0.0f);
    h.input.modifiers = 0;
    h.frame(body);
    EXPECT_EQ(c->scroll.x, 0.0f);
}

static u32 window(OruiState* ui, const char* name, OA_Rectangle2 r, u32 options = 0)
{
    u32 id = orui_get_id(ui, string_from_cstring(name));
    if (orui_begin_window(ui, id, string_from_cstring(name), r, options | OruiOpt_NoResize, OruiRect_RoundAll))
    {
        orui_end_window(ui);
    }
    return id;
}

static OruiContainer* container_of(OruiState* ui, u32 id)
{
    s32 i = orui_pool_get(ui, id, ui->containerPool, ORUI_CONTAINER_POOL_SIZE);
    return i < 0 ? nullptr : &ui->containers[i];
}

// [SECTION] Ids
static u32 inverse_of_prime()
{
    // Newton's iteration for the inverse modulo 2^32 of an odd number.
    u32 x = ORUI_HASH_PRIME;
    for (int i = 0; i < 5; ++i) x *= 2u - ORUI_HASH_PRIME * x;
    return x;
}

TEST(OruiIds, RootWindowNestedSeedsEmptyNameAndTheReservedValue)
{
    OruiHarness h;
    OruiState* ui = h.ui;
    EXPECT_EQ(orui_get_id(ui, OA_STR("Root Window")), 0xecf4069fu);
    EXPECT_EQ(ui->lastId, 0xecf4069fu);
    EXPECT_EQ(orui_get_id(ui, OA_STR("")), ORUI_HASH_SEED);

    orui_push_id(ui, 0x12345678u);
    u32 inner = orui_get_id(ui, OA_STR("a"));
    EXPECT_EQ(inner, (0x12345678u ^ 'a') * ORUI_HASH_PRIME);
    EXPECT_EQ(orui_get_id(ui, OA_STR("")), 0x12345678u);
    orui_push_id(ui, inner);
    EXPECT_EQ(orui_get_id(ui, OA_STR("b")), (inner ^ 'b') * ORUI_HASH_PRIME);
    orui_pop_id(ui);
    orui_pop_id(ui);

    // A seed whose hash of "a" comes out 0xffffffff: the id is 0 instead.
    u32 seed = (0xffffffffu * inverse_of_prime()) ^ 'a';
    orui_push_id(ui, seed);
    EXPECT_EQ(orui_get_id(ui, OA_STR("a")), 0u);
    orui_pop_id(ui);
    EXPECT_EQ(ui->idStackIndex, 0u);
}

// [SECTION] Frame
TEST(OruiFrame, ClockKeepsTheFractionAt60Fps)
{
    OruiHarness h;
    std::vector<u32> steps;
    u32 last = h.ui->msClock;
    for (int i = 0; i < 6; ++i)
    {
        h.frame();
        steps.push_back(h.ui->msClock - last);
        last = h.ui->msClock;
    }
    EXPECT_EQ(steps, (std::vector<u32>{16, 17, 17, 16, 17, 17}));
}

TEST(OruiFrame, PointerScreenAndRootWindow)
{
    OruiHarness h(800, 600);
    h.move(-400, -300);
    h.frame();
    EXPECT_EQ(h.ui->screenRect.min.x, -400.0f);
    EXPECT_EQ(h.ui->screenRect.max.y, 300.0f);
    EXPECT_EQ(h.ui->mousePosition.x, -400.0f);
    EXPECT_EQ(h.ui->mousePosition.y, -300.0f);
    h.move(10, 20);
    h.frame();
    EXPECT_EQ(h.ui->mouseDelta.x, 410.0f);
    EXPECT_EQ(h.ui->mouseDelta.y, 320.0f);
    ASSERT_NE(h.ui->rootWindow, nullptr);
    EXPECT_EQ(h.ui->rootWindow->rect.max.x, 400.0f);
    EXPECT_EQ(h.ui->rootWindow->zIndex, 0);
    // The root is the first record's jump, and the walk draws its background.
    std::vector<OruiRecord> records = orui_records(h.ui);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0].type, (u32)OruiCommand_Jump);
    EXPECT_EQ(records[1].type, (u32)OruiCommand_Rect);
    EXPECT_EQ(orui_walk(h.ui).size(), 1u);
    EXPECT_EQ(h.log(), "");
}

// The wheel scrolls the target by line heights: away from the user up,
// towards down; with Shift sideways. The target then keeps the wheel for
// 400 ms after its last step.
TEST(OruiFrame, WheelSignShiftAndStickiness)
{
    OruiHarness h;
    auto body = [&](OruiState* ui) {
        if (orui_begin_window(ui, orui_get_id(ui, OA_STR("W")), OA_STR("W"), rect(-100, -100, 100, 100),
                              OruiOpt_NoResize, OruiRect_RoundAll))
        {
            orui_layout_row(ui, 1, gOruiSingleColumn, 1000, 0);
            f32 widths[1] = {1000};
            orui_layout_row(ui, 1, widths, 1000, 0);
            orui_layout_next(ui, 0, FLT_MAX);
            orui_end_window(ui);
        }
    };
    h.move(0, 0);
    h.frame(body);
    h.frame(body);
    OruiContainer* c = container_of(h.ui, orui_hash_bytes(ORUI_ROOT_WINDOW_ID, "W", 1));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->flags & OruiContainer_VScroll);
    EXPECT_EQ(h.ui->scrollTarget, c);

    h.input.wheel = -2;
    h.frame(body);
    EXPECT_EQ(c->scroll.y, 26.0f);
    EXPECT_EQ(h.ui->scrollContainer, c);
    h.input.wheel = 1;
    h.frame(body);
    EXPECT_EQ(c->scroll.y, 13.0f);

    h.input.wheel = 1;
    h.input.modifiers = KeyModifier_LeftShift;
    h.frame(body);
    EXPECT_EQ(c->scroll.x, 13.0f);
    EXPECT_EQ(c->scroll.y, 13.0f);
    h.input.modifiers = 0;
    h.frame(body);
    EXPECT_EQ(c->scroll.x, 13.0f);

    // Forgotten only once more than 400 ms passed since the last step.
    u32 stepTime = h.ui->scrollTime;
    h.input.dt = 0.001f;
    while (h.ui->msClock - stepTime < 400) h.frame(body);
    EXPECT_EQ(h.ui->msClock - stepTime, 400u);
    EXPECT_EQ(h.ui->scrollContainer, c);
    h.frame(body);
    EXPECT_EQ(h.ui->msClock - stepTime, 401u);
    EXPECT_EQ(h.ui->scrollContainer, nullptr);
}

// A press on a window behind another raises it; a quick click (press and
// release in one frame) too; the overlay of a popup never rises; windows of
// equal z draw in the order they were begun.
TEST(OruiFrame, RaiseOnPressQuickClickNoRaiseAndEqualZ)
{
    OruiHarness h;
    u32 a = 0, b = 0;
    auto body = [&](OruiState* ui) {
        a = window(ui, "A", rect(-100, -100, 50, 50));
        b = window(ui, "B", rect(-50, -50, 100, 100));
    };
    h.move(-80, -80); // only over A
    h.frame(body);
    h.frame(body);
    OruiContainer* ca = container_of(h.ui, a);
    OruiContainer* cb = container_of(h.ui, b);
    ASSERT_TRUE(ca && cb);
    EXPECT_LT(ca->zIndex, cb->zIndex);
    EXPECT_EQ(h.ui->lastZIndex, cb->zIndex);

    h.move(0, 0); // over both: B in front
    h.press();
    h.frame(body);
    EXPECT_LT(ca->zIndex, cb->zIndex);
    h.release();
    h.frame(body);

    h.move(-80, -80);
    h.frame(body); // the hover root is found one frame before the press uses it
    h.tap();
    h.frame(body);
    EXPECT_GT(ca->zIndex, cb->zIndex);
    EXPECT_EQ(h.ui->lastZIndex, ca->zIndex);
    h.frame(body);

    // Equal z: walk order is begin order.
    ca->zIndex = cb->zIndex = 5;
    h.frame(body);
    std::vector<u32> drawn = orui_walk(h.ui);
    ASSERT_GE(drawn.size(), 3u);
    // Rect records of A come before B's: A was begun first.
    std::vector<u32> rects;
    for (u32 offset : drawn)
    {
        OruiCommand header;
        memcpy(&header, h.ui->commandList + offset, sizeof(header));
        if (header.type == OruiCommand_Rect) rects.push_back(offset);
    }
    ASSERT_GE(rects.size(), 3u);
    OruiRectCommand second = orui_record<OruiRectCommand>(h.ui, OruiRecord{0, 0, rects[1]});
    EXPECT_EQ(second.rect.min.x, -100.0f);
}

TEST(OruiFrame, OverlayOfAPopupIsNeverRaised)
{
    OruiHarness h;
    u32 popup = 0x5150u;
    h.move(300, 250);
    h.frame([&](OruiState* ui) { orui_open_overlayed_popup(ui, popup, 0); });
    OruiContainer* overlay = container_of(h.ui, orui_hash_bytes(ORUI_ROOT_WINDOW_ID, "!overlay", 8));
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->flags & OruiContainer_NoRaise);
    s32 z = overlay->zIndex;
    h.press();
    h.frame([&](OruiState* ui) { orui_overlay(ui, v4{0, 0, 0, 0.5f}); });
    EXPECT_EQ(overlay->zIndex, z);
}

// [SECTION] Animation records
TEST(OruiAnimation, TakeOrderRatesClampAndNaN)
{
    OruiHarness h;
    OruiState* ui = h.ui;
    EXPECT_EQ(orui_take_anim_record(ui, 1), &ui->animRecords[1023]);
    EXPECT_EQ(orui_take_anim_record(ui, 2), &ui->animRecords[1022]);
    EXPECT_EQ(orui_take_anim_record(ui, 3), &ui->animRecords[1021]);
    EXPECT_EQ(orui_find_anim_record(ui, 2), &ui->animRecords[1022]);
    EXPECT_EQ(orui_find_anim_record(ui, 77), nullptr);
    OruiAnimRecord* r = orui_find_anim_record(ui, 1);
    EXPECT_EQ(r->hoverRiseRate, 4.0f);
    EXPECT_EQ(r->hoverFallRate, 2.0f);
    EXPECT_EQ(r->focusRate, 11.0f);
    EXPECT_EQ(r->ageRate, 1.0f);

    // Hovered by id 1, focused by id 2, at 0.1 s a frame.
    h.input.dt = 0.1f;
    ui->hoverId = 1;
    ui->focusTouched = 1;
    ui->focusId = 2;
    h.frame([&](OruiState* s) { s->focusTouched = 1; });
    EXPECT_NEAR(orui_find_anim_record(ui, 1)->hover, 0.4f, 1e-6f);
    EXPECT_NEAR(orui_find_anim_record(ui, 2)->focus, 1.0f, 1e-6f);
    EXPECT_NEAR(orui_find_anim_record(ui, 3)->age, 0.1f, 1e-6f);
    ui->hoverId = 0;
    h.frame([&](OruiState* s) { s->focusTouched = 1; });
    EXPECT_NEAR(orui_find_anim_record(ui, 1)->hover, 0.2f, 1e-6f);
    h.frame([&](OruiState* s) { s->focusTouched = 1; });
    h.frame([&](OruiState* s) { s->focusTouched = 1; });
    EXPECT_EQ(orui_find_anim_record(ui, 1)->hover, 0.0f);

    orui_find_anim_record(ui, 3)->ageRate = NAN;
    h.frame();
    EXPECT_EQ(orui_find_anim_record(ui, 3)->age, 0.0f);
}

// The frame's end moves every record by its rates, resting ones included:
// each comes out bit for bit as the plain sums give it, over steps of every
// kind and rates that hold a record still, move it, or are not numbers.
TEST(OruiAnimation, EveryRecordEndsAsItsSumsGiveIt)
{
    OruiHarness h;
    OruiState* ui = h.ui;
    struct State
    {
        f32 hover, focus, age, rise, fall, focusRate, ageRate;
    };
    const f32 inf = INFINITY, nan = NAN;
    const State states[] = {
        {0, 0, 0, 0, 0, 0, 0},            // never taken
        {0, 0, 1, 4, 2, 11, 1},           // rested after a hover
        {0, 0, 0, 4, 2, 11, -10},         // aged down
        {0, 0, 1, 4, 2, 11, 0},           // held at 1
        {0, 0, 0, 4, -2, 11, 0},          // a falling rate below 0 raises it
        {0, 0, 0, 4, 2, -11, 0},          // so does a focus rate below 0
        {0, 0, 1, 4, 2, 11, -8},          // ageing down from 1
        {0, 0, 0, 4, 2, 11, 8},           // ageing up from 0
        {-0.0f, -0.0f, 0, 4, 2, 11, 0},   // negative zeros
        {0, 0, 1, 4, nan, 11, 1},         // not-a-number rates
        {0, 0, 1, 4, 2, nan, 1},
        {0, 0, 1, 4, 2, 11, nan},
        {0, 0, 0, 4, 2, 11, nan},
        {0, 0, 1, inf, inf, inf, inf},    // endless rates
        {0, 0, 0, 4, 2, 11, -inf},
        {0, 0, 0, 4, 2, 11, -0.0f},
        {0.5f, 0, 1, 4, 2, 11, 1},        // on the move
        {0, 0.25f, 0.5f, 4, 2, 11, 1},
        {0, 0, 1.0f - 1e-7f, 4, 2, 11, 1},
    };
    const u32 n = sizeof(states) / sizeof(states[0]);
    const f32 steps[] = {1.0f / 60.0f, 0.1f, 0.0f, -0.0f, -1.0f / 60.0f, nan, inf, -inf, FLT_MAX, 1e-45f};
    auto clamp01 = [](f32 v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    auto bits = [](f32 v) {
        u32 b;
        memcpy(&b, &v, 4);
        return b;
    };
    for (f32 dt : steps)
    {
        for (u32 i = 0; i < ORUI_ANIM_RECORD_COUNT; ++i)
        {
            const State& s = states[i % n];
            OruiAnimRecord* r = &ui->animRecords[i];
            r->id = i % 2 ? 0 : 0x40000000u + i; // no control is hovered or focused
            r->hover = s.hover, r->focus = s.focus, r->age = s.age;
            r->hoverRiseRate = s.rise, r->hoverFallRate = s.fall, r->focusRate = s.focusRate, r->ageRate = s.ageRate;
        }
        h.input.dt = dt;
        h.frame();
        for (u32 i = 0; i < ORUI_ANIM_RECORD_COUNT; ++i)
        {
            const State& s = states[i % n];
            const OruiAnimRecord& r = ui->animRecords[i];
            EXPECT_EQ(bits(r.hover), bits(clamp01(s.hover + -s.fall * dt))) << "state " << i % n << " dt " << dt;
            EXPECT_EQ(bits(r.focus), bits(clamp01(s.focus + -s.focusRate * dt))) << "state " << i % n << " dt " << dt;
            EXPECT_EQ(bits(r.age), bits(clamp01(s.age + s.ageRate * dt))) << "state " << i % n << " dt " << dt;
        }
    }
}

// The id index finds what a scan of all records finds, through reuse of
// every record and ids that share their home slot.
TEST(OruiAnimation, IndexAgreesWithAScanThroughReuse)
{
    OruiHarness h;
    OruiState* ui = h.ui;
    auto scan = [&](u32 id) -> OruiAnimRecord* {
        if (!id) return nullptr;
        for (OruiAnimRecord& r : ui->animRecords)
        {
            if (r.id == id) return &r;
        }
        return nullptr;
    };
    u32 seed = 12345;
    std::vector<u32> ids;
    for (int i = 0; i < 5000; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        // Every fourth id is a multiple of 2^21: all of them share slot 0.
        u32 id = (i % 4 == 0) ? ((u32)(i + 1) << 21) : seed | 1u;
        if (!orui_find_anim_record(ui, id)) orui_take_anim_record(ui, id);
        ids.push_back(id);
        if (i % 97 == 0)
        {
            for (u32 probe : ids) ASSERT_EQ(orui_find_anim_record(ui, probe), scan(probe)) << i;
        }
    }
    for (u32 probe : ids) EXPECT_EQ(orui_find_anim_record(ui, probe), scan(probe));
    // A fresh set-up links the records again and rebuilds the index.
    orui_init_anim_records(ui);
    for (u32 probe : ids) EXPECT_EQ(orui_find_anim_record(ui, probe), scan(probe));
}

// [SECTION] Pools
TEST(OruiPools, A65thContainerInOneFrameIsRefusedAndTheWindowClosed)
{
    OruiHarness h;
    int begun = 0;
    h.frame([&](OruiState* ui) {
        for (int i = 0; i < 64; ++i)
        {
            char name[16];
            snprintf(name, sizeof(name), "w%d", i);
            u32 id = orui_get_id(ui, string_from_cstring(name));
            if (orui_begin_window(ui, id, OA_STR(""), rect(0, 0, 10, 10), OruiOpt_NoResize, 0))
            {
                ++begun;
                orui_end_window(ui);
            }
        }
    });
    // The root holds one of the 64 entries.
    EXPECT_EQ(begun, 63);
    EXPECT_NE(h.log().find("Assertion 'result > -1' failed, -1 > -1."), std::string::npos);
    // The next frame uses fewer: the oldest entries are free again.
    begun = 0;
    h.frame([&](OruiState* ui) {
        u32 id = orui_get_id(ui, OA_STR("fresh"));
        if (orui_begin_window(ui, id, OA_STR(""), rect(0, 0, 10, 10), OruiOpt_NoResize, 0))
        {
            ++begun;
            orui_end_window(ui);
        }
    });
    EXPECT_EQ(begun, 1);
}

// [SECTION] Quick presses
TEST(OruiQuickPress, WentDownOverButtonStateRows)
{
    struct Row
    {
        ButtonState state;
        bool mouse, key;
    } rows[] = {
        {{1, 1, 0, 1}, true, true},  // pressed this frame
        {{1, 0, 0, 0}, false, false}, // held
        {{0, 0, 1, 2}, true, true},  // down and up inside the frame
        {{1, 0, 0, 2}, true, false}, // held key: one auto-repeat
        {{1, 0, 0, 6}, true, false}, // three auto-repeats
        {{0, 0, 1, 1}, false, false}, // released
        {{0, 0, 1, 3}, true, false}, // repeats, then the release
        {{0, 0, 1, 4}, true, true},  // press, repeat, release inside the frame
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ((bool)orui_mouse_went_down(row.state), row.mouse) << (int)row.state.transitions;
        EXPECT_EQ((bool)orui_key_went_down(row.state), row.key) << (int)row.state.transitions;
    }
}

TEST(OruiQuickPress, TappedF7TogglesOnceAndRepeatsDoNot)
{
    OruiHarness h;
    ButtonState& f7 = h.input.keys[AppKey_F7];
    h.tap(f7);
    h.frame();
    EXPECT_EQ(h.ui->debugLayout, 1u);
    h.frame();
    EXPECT_EQ(h.ui->debugLayout, 1u);
    h.press(f7);
    h.frame();
    EXPECT_EQ(h.ui->debugLayout, 0u);
    for (int i = 0; i < 3; ++i)
    {
        f7 = ButtonState{1, 0, 0, 2};
        h.frame();
    }
    f7 = ButtonState{0, 0, 1, 1};
    h.frame();
    EXPECT_EQ(h.ui->debugLayout, 0u);
}

// [SECTION] Abuse
// Pushes past every limit and pops of empty stacks are logged, write
// nothing outside the arrays (ASan), and leave the stacks paired: after an
// unbalanced frame, balanced ones keep their ids.
TEST(OruiAbuse, PastEveryLimitEmptyPopsAndAnUnbalancedFrame)
{
    OruiHarness h;
    u32 idInside = 0;
    auto balanced = [&](OruiState* ui) {
        u32 id = orui_get_id(ui, OA_STR("W"));
        if (orui_begin_window(ui, id, OA_STR("W"), rect(-50, -50, 50, 50), OruiOpt_NoResize, 0))
        {
            idInside = orui_get_id(ui, OA_STR("x"));
            orui_end_window(ui);
        }
    };
    h.frame(balanced);
    u32 before = idInside;
    EXPECT_EQ(h.log(), "");

    h.frame([&](OruiState* ui) {
        for (int i = 0; i < 40; ++i) orui_push_id(ui, (u32)i);
        for (int i = 0; i < 40; ++i) orui_push_clip(ui, rect(0, 0, 1, 1));
        for (int i = 0; i < 20; ++i) orui_push_layout(ui, rect(0, 0, 1, 1));
        for (int i = 0; i < 20; ++i) orui_push_style(ui)->colours[2].x = 7;
        for (int i = 0; i < 40; ++i) orui_pop_id(ui);
        for (int i = 0; i < 40; ++i) orui_pop_clip(ui);
        for (int i = 0; i < 20; ++i) orui_pop_layout(ui);
        for (int i = 0; i < 20; ++i) orui_pop_style(ui);
        EXPECT_NE(ui->style->colours[2].x, 7.0f);
        EXPECT_EQ(ui->styleStackIndex, 0u);
        // Empty pops beyond what this frame pushed: the root's own entries
        // are taken, then the pops find nothing.
        for (int i = 0; i < 3; ++i)
        {
            orui_pop_id(ui);
            orui_pop_clip(ui);
            orui_pop_layout(ui);
            orui_pop_style(ui);
        }
        for (int i = 0; i < 40; ++i) window(ui, "deep", rect(0, 0, 10, 10));
        orui_push_id(ui, 1);
        orui_push_id(ui, 2);
        orui_layout_row(ui, 40, nullptr, 0, 0);
        f32 widths[40] = {};
        orui_layout_row(ui, 40, widths, 0, 0);
    });
    std::string log = h.log();
    EXPECT_NE(log.find("Assertion 'state->idStackIndex < ORUI_MAX_ID_STACK' failed, 32 < 32."), std::string::npos);
    EXPECT_NE(log.find("Assertion 'state->clipStackIndex < ORUI_MAX_CLIP_STACK' failed, 32 < 32."), std::string::npos);
    EXPECT_NE(log.find("Assertion 'state->layoutStackIndex < ORUI_MAX_LAYOUT_STACK' failed, 16 < 16."),
              std::string::npos);
    EXPECT_NE(log.find("Assertion 'state->styleStackIndex > 0' failed, 0 > 0."), std::string::npos);
    EXPECT_NE(log.find("Assertion 'state->idStackIndex > 0' failed, 0 > 0."), std::string::npos);
    // The three empty pops took the root's own id; of the two pushed the
    // root's end pops one.
    EXPECT_NE(log.find("Assertion 'state->idStackIndex == 0' failed, 1 == 0."), std::string::npos);

    // Left unbalanced: not emptied at the next frame's start.
    h.frame(balanced);
    EXPECT_EQ(h.ui->idStackIndex, 1u);
    u32 during = idInside;
    h.frame(balanced);
    EXPECT_EQ(idInside, during);
    EXPECT_NE(h.ui->rootWindow, nullptr);
    EXPECT_EQ(container_of(h.ui, ORUI_ROOT_WINDOW_ID), h.ui->rootWindow);
    h.frame([&](OruiState* ui) {
        orui_pop_id(ui);
        orui_pop_id(ui);
        orui_push_id(ui, ORUI_ROOT_WINDOW_ID);
    });
    h.log();
    h.frame(balanced);
    EXPECT_EQ(h.log(), "");
    EXPECT_EQ(idInside, before);
    for (u32 offset : orui_walk(h.ui)) (void)offset;
}

// [SECTION] Styles
TEST(OruiStyles, MetricsAtL13AndL0)
{
    OruiStyle style = {};
    PackedFont font = {};
    font.lineHeight = 13;
    orui_initialize_style(&style, &font, 1);
    EXPECT_FLOAT_EQ(style.size.x, 45.5f);
    EXPECT_FLOAT_EQ(style.size.y, 15.6f);
    EXPECT_FLOAT_EQ(style.padding.x, 2.6f);
    EXPECT_FLOAT_EQ(style.spacing.y, 1.95f);
    EXPECT_EQ(style.indent, 0.0f);
    EXPECT_FLOAT_EQ(style.titleHeight, 19.5f);
    EXPECT_FLOAT_EQ(style.gripSize, 6.5f);
    EXPECT_FLOAT_EQ(style.scrollbarWidth, 8.125f);
    EXPECT_FLOAT_EQ(style.thumbMinLength, 5.2f);

    font.lineHeight = 0;
    OruiStyle zero = {};
    orui_initialize_style(&zero, &font, 0);
    f32 ones[] = {zero.size.x, zero.size.y, zero.padding.x, zero.padding.y, zero.spacing.x, zero.spacing.y,
                  zero.titleHeight, zero.gripSize, zero.scrollbarWidth, zero.thumbMinLength};
    for (f32 v : ones) EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(zero.indent, 0.0f);
    EXPECT_EQ(zero.colours[0].w, 0.0f); // without colours

    orui_initialize_style(&zero, nullptr, 1);
    EXPECT_EQ(zero.size.x, 1.0f);
}

TEST(OruiStyles, TheTwentyFiveColours)
{
    OruiStyle style = {};
    orui_initialize_style(&style, nullptr, 1);
    const f32 greys[25] = {0.9f, -1, -1, 0.0354325f, 0.2f, 0.95f, -1, 0.0819531f, 0.196371f, 0.364721f, 0.35f, 0.4f,
                           0.45f, 0.111111f, 0.196371f, 0.364721f, 0.0177778f, 0.0246059f, 0.0325413f, 0.0354325f,
                           0.4f, 0.8f, 0.00124567f, 0.0177778f, 0.111111f};
    for (u32 i = 0; i < 25; ++i)
    {
        v4 c = style.colours[i];
        if (greys[i] < 0) continue;
        EXPECT_EQ(c.x, greys[i]) << i;
        EXPECT_EQ(c.y, greys[i]) << i;
        EXPECT_EQ(c.z, greys[i]) << i;
        EXPECT_EQ(c.w, 1.0f) << i;
    }
    EXPECT_EQ(style.colours[1].y, 0.150727f);
    EXPECT_EQ(style.colours[1].z, 0.64f);
    EXPECT_EQ(style.colours[2].x, 0.834894f);
    EXPECT_EQ(style.colours[2].y, 0.124567f);
    EXPECT_EQ(style.colours[6].w, 0.0f);
}

TEST(OruiStyles, PushEditPopAndAScaleChangeKeepsColours)
{
    OruiHarness h;
    OruiState* ui = h.ui;
    OruiStyle* base = ui->style;
    v4 border = base->colours[2];
    OruiStyle* edited = orui_push_style(ui);
    EXPECT_NE(edited, base);
    EXPECT_EQ(ui->style, edited);
    edited->colours[2] = v4{0, 1, 0, 1};
    edited->padding.x = 99;
    orui_pop_style(ui);
    EXPECT_EQ(ui->style, base);
    EXPECT_EQ(base->colours[2].y, border.y);
    EXPECT_FLOAT_EQ(base->padding.x, 2.6f);

    // Defaults follow the current style's colours and the font.
    EXPECT_FLOAT_EQ(ui->buttonStyle.frame.cornerRadius, 3.25f);
    EXPECT_FLOAT_EQ(ui->buttonStyle.textOffset.x, 3.9f);
    EXPECT_EQ(ui->buttonStyle.textOffset.y, 0.0f);
    EXPECT_EQ(ui->labelStyle.flags, (u32)OruiOpt_NoBorder);
    EXPECT_EQ(ui->dropdownStyle.item.frame.frameFlags, 0u);
    EXPECT_EQ(ui->dropdownStyle.selectedItem.textColour.w, 1.0f);
    EXPECT_EQ(ui->dropdownStyle.placeholder.size, 9u);
    EXPECT_EQ(ui->fileDialogStyle.windowFlags, 0x10c00u);
    EXPECT_EQ(ui->fileDialogStyle.iconLabel.outlineFlags, 0x28u);
    EXPECT_FLOAT_EQ(ui->fileDialogStyle.windowSize.x, 312.0f);

    // A scale change: metrics follow the new line height, colours stay.
    base->colours[5] = v4{0.5f, 0.25f, 0.125f, 1};
    h.font.lineHeight = 26;
    orui_setup(ui, &h.font, 0);
    EXPECT_FLOAT_EQ(base->padding.x, 5.2f);
    EXPECT_EQ(base->colours[5].y, 0.25f);
    EXPECT_FLOAT_EQ(ui->buttonStyle.frame.cornerRadius, 6.5f);
}

// [SECTION] Layout
struct LayoutTest : ::testing::Test
{
    OruiHarness h;
    OruiState* ui = h.ui;
    void SetUp() override { orui_push_layout(ui, rect(0, 0, 100, 200)); }
    void TearDown() override { orui_pop_layout(ui); }
    static f32 w(OA_Rectangle2 r) { return r.max.x - r.min.x; }
    static f32 ht(OA_Rectangle2 r) { return r.max.y - r.min.y; }
};

TEST_F(LayoutTest, DefaultCellsOneUnderTheOther)
{
    OA_Rectangle2 a = orui_layout_next(ui, 0, FLT_MAX);
    OA_Rectangle2 b = orui_layout_next(ui, 0, FLT_MAX);
    EXPECT_FLOAT_EQ(w(a), 100.0f);
    EXPECT_FLOAT_EQ(ht(a), 20.8f);
    EXPECT_FLOAT_EQ(b.min.y, a.max.y + 1.95f);
    EXPECT_EQ(ui->lastRect.min.y, b.min.y);

    f32 widths[1] = {0};
    orui_layout_row(ui, 1, widths, 0, 0);
    OA_Rectangle2 c = orui_layout_next(ui, 0, FLT_MAX);
    EXPECT_FLOAT_EQ(w(c), 50.7f);
    EXPECT_FLOAT_EQ(ht(c), 20.8f);
}

TEST_F(LayoutTest, RelativeColumnsTwoRestColumnsAndWrap)
{
    ui->style->spacing = v2{2, 2};
    f32 relative[2] = {0.3f, 0.7f};
    orui_layout_row(ui, 2, relative, 10, OruiLayout_Relative);
    OA_Rectangle2 a = orui_layout_next(ui, 0, FLT_MAX);
    OA_Rectangle2 b = orui_layout_next(ui, 0, FLT_MAX);
    EXPECT_FLOAT_EQ(w(a), 29.4f);
    EXPECT_FLOAT_EQ(w(b), 68.6f);
    EXPECT_FLOAT_EQ(b.min.x - a.max.x, 2.0f);
    // After the last column the row repeats on a new line.
    OA_Rectangle2 c = orui_layout_next(ui, 0, FLT_MAX);
    EXPECT_EQ(c.min.x, 0.0f);
    EXPECT_FLOAT_EQ(c.min.y, 12.0f);
    EXPECT_FLOAT_EQ(w(c), 29.4f);

    f32 rest[2] = {-1, -1};
    orui_layout_row(ui, 2, rest, 10, 0);
    OA_Rectangle2 d = orui_layout_next(ui, 0, FLT_MAX);
    OA_Rectangle2 e = orui_layout_next(ui, 0, FLT_MAX);
    EXPECT_FLOAT_EQ(w(d), 100.0f);
    EXPECT_EQ(w(e), 0.0f);
    EXPECT_EQ(e.min.y, d.min.y);
}

TEST_F(LayoutTest, FillAndRestHeight)
{
    ui->style->spacing = v2{2, 2};
    orui_layout_next(ui, 0, FLT_MAX); // 20.8 high
    OA_Rectangle2 f = orui_fill(ui, 30);
    EXPECT_FLOAT_EQ(f.min.y, 22.8f);
    EXPECT_FLOAT_EQ(f.max.y, 170.0f);
    orui_layout_row(ui, 1, gOruiSingleColumn, -1, 0);
    OA_Rectangle2 g = orui_layout_next(ui, 0, FLT_MAX);
    EXPECT_FLOAT_EQ(g.max.y, 200.0f);
}

TEST_F(LayoutTest, CentredColumnsAndAnOverWideCentre)
{
    ui->style->spacing = v2{2, 2};
    orui_layout_begin_center(ui, 40, 10);
    OA_Rectangle2 inner = orui_layout_next(ui, 0, FLT_MAX);
    EXPECT_FLOAT_EQ(inner.min.x, 30.0f);
    EXPECT_FLOAT_EQ(w(inner), 40.0f);
    orui_layout_end_center(ui);
    OruiLayout* l = orui_get_layout(ui);
    EXPECT_FLOAT_EQ(l->nextRowY, 12.0f);
    EXPECT_FLOAT_EQ(l->contentMax.x, 100.0f);
    OA_Rectangle2 after = orui_layout_next(ui, 0, FLT_MAX);
    EXPECT_EQ(after.min.x, 0.0f);
    EXPECT_FLOAT_EQ(after.min.y, 12.0f);

    orui_layout_begin_center(ui, 500, 10);
    OA_Rectangle2 wide = orui_layout_next(ui, 0, FLT_MAX);
    EXPECT_FLOAT_EQ(wide.min.x, 3.0f);
    EXPECT_FLOAT_EQ(w(wide), 94.0f);
    orui_layout_end_center(ui);
    EXPECT_EQ(ui->layoutStackIndex, 1u);
}

TEST_F(LayoutTest, ColumnCountsOutsideOneTo32AndNoLayout)
{
    f32 widths[40];
    for (f32& v : widths) v = 3;
    orui_layout_row(ui, 40, widths, 5, 0);
    OruiLayout* l = orui_get_layout(ui);
    EXPECT_EQ(l->columnCount, 32u);
    EXPECT_NE(h.log().find("Assertion 'columnCount <= ORUI_MAX_ROW_COLUMNS' failed, 40 <= 32."), std::string::npos);
    orui_layout_row(ui, 0, widths, 5, 0);
    EXPECT_EQ(l->columnCount, 1u);
    EXPECT_FLOAT_EQ(w(orui_layout_next(ui, 0, FLT_MAX)), 100.0f);
    EXPECT_FLOAT_EQ(w(orui_layout_next(ui, 0, FLT_MAX)), 100.0f);

    // A layout that took no cell measures 0.
    orui_push_layout(ui, rect(5, 5, 50, 50));
    EXPECT_EQ(orui_layout_content_size(orui_get_layout(ui)).x, 0.0f);
    orui_pop_layout(ui);
    orui_pop_layout(ui);
    OA_Rectangle2 none = orui_layout_next(ui, 0, FLT_MAX);
    EXPECT_EQ(none.max.x, 0.0f);
    orui_push_layout(ui, rect(0, 0, 100, 200));
}

// F7's outlines: every cell gets a red outline record.
TEST(OruiLayoutOutlines, DebugLayoutOutlinesEveryCell)
{
    OruiHarness h;
    h.ui->debugLayout = 1;
    h.frame([](OruiState* ui) {
        orui_layout_next(ui, 0, FLT_MAX);
        orui_layout_next(ui, 0, FLT_MAX);
    });
    int outlines = 0;
    for (const OruiRecord& r : orui_records(h.ui))
    {
        if (r.type != OruiCommand_Rect) continue;
        OruiRectCommand c = orui_record<OruiRectCommand>(h.ui, r);
        if (c.colour.x == 1 && c.colour.y == 0.125f && c.flags == 0x79)
        {
            ++outlines;
            EXPECT_FLOAT_EQ(c.thickness, 0.26f);
        }
    }
    EXPECT_EQ(outlines, 2);
}
