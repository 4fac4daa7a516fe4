// The dropdown over scripted frames: popup geometry below and above, the
// scroll to the selection, the placeholder, keys as taps and auto-repeat,
// clicks, a press outside, the wheel, an empty list and empty names.
#include <float.h>

#include <string>
#include <vector>

#include "orui_dropdown.h"
#include "orui_harness.h"

// Scripted frames feed pointer, key and wheel state into one dropdown, and the tests check its
// result bits, the selection and the popup container. Each call to the fixture's frame() lays the
// dropdown out again and stores the button rectangle and the popup id, which the other helpers
// read, so a test runs a frame before it aims a click. Names come from a callback that returns
// views into the fixture's strings, without copies, and an empty name for an index past the end.
static OA_String item_name(u32 index, void* user)
{
    std::vector<std::string>* items = (std::vector<std::string>*)user;
    if (index >= items->size()) return OA_String{};
    const std::string& s = (*items)[index];
    return OA_String{(u32)s.size(), (u8*)s.data()};
}

struct DropdownTest : ::testing::Test
{
    OruiHarness h;
    std::vector<std::string> items;
    u32 selected = 0;
    u32 result = 0;
    OA_Rectangle2 rect = {};
    OA_Rectangle2 place = {{-100, -200}, {100, -180}}; // where the dropdown's layout starts
    u32 popupId = 0;

    void SetUp() override { h.frame(); }

    void set_items(u32 count)
    {
        items.clear();
        for (u32 i = 0; i < count; i++) items.push_back("item " + std::to_string(i));
    }
    u32 frame()
    {
        h.frame([&](OruiState* ui) {
            orui_push_layout(ui, place);
            orui_layout_row(ui, 1, gOruiSingleColumn, 0, 0);
            // Taken before the dropdown is drawn, this is the rectangle its button will fill;
            // click_button() and the expected popup sizes depend on it.
            rect = orui_peek_layout(ui, 0, FLT_MAX);
            // The id is made from the bytes of the pointer, that is the address of the selection,
            // so it stays the same while the selected value changes. The scope is popped again
            // before the call to the dropdown.
            u32* pointer = &selected;
            orui_push_id(ui, orui_get_id(ui, &pointer, sizeof(pointer)));
            popupId = orui_get_id(ui, OA_STR("!dropdown"));
            orui_pop_id(ui);
            result = orui_dropdown(ui, (u32)items.size(), item_name, &selected, &items, 0, nullptr);
            orui_pop_layout(ui);
        });
        return result;
    }
    // Can be null while the popup is closed, which is why open() tests the pointer before the
    // flag.
    OruiContainer* popup() { return orui_get_container(h.ui, popupId, OruiOpt_OnlyIfOpen); }
    bool open()
    {
        OruiContainer* c = popup();
        return c && (c->flags & OruiContainer_Open);
    }
    f32 row() { return rect.max.y - rect.min.y; }
    f32 padding() { return h.ui->dropdownStyle.popupPadding.y; }

    // The pointer comes to rest, then a press and a release.
    u32 click(v2 p)
    {
        h.move(p);
        frame();
        h.press();
        u32 r = frame();
        h.release();
        // The press and the release may each report something, so their bits are joined; callers
        // mask the one they want.
        r |= frame();
        return r;
    }
    u32 click_button() { return click(v2{rect.min.x + 5, 0.5f * (rect.min.y + rect.max.y)}); }
    // The default state is a whole tap inside one frame: two transitions and the key up at the
    // end. The state is cleared after the frame so that the next one does not see the key again.
    u32 key(u32 k, ButtonState state = ButtonState{0, 0, 1, 2})
    {
        h.input.keys[k] = state;
        u32 r = frame();
        h.input.keys[k] = ButtonState{};
        return r;
    }
    bool find_text(const std::string& wanted, v2* at)
    {
        bool found = false;
        // The walk goes on after a match, so the last one drawn wins. With the popup open, the
        // selected name is on the button and in the list, and the list's is wanted.
        for (u32 offset : orui_walk(h.ui))
        {
            OruiCommand header;
            memcpy(&header, h.ui->commandList + offset, sizeof(header));
            if (header.type != OruiCommand_Text || orui_record_text(h.ui, offset) != wanted) continue;
            OruiTextCommand t;
            memcpy(&t, h.ui->commandList + offset, sizeof(t));
            *at = v2{t.position.x + 2, t.position.y + 2};
            found = true;
        }
        return found;
    }
};

TEST_F(DropdownTest, GeometryAndTheScrollToTheSelection)
{
    set_items(8);
    selected = 5;
    frame();
    h.move(rect.min.x + 5, rect.min.y + 5);
    frame();
    h.press();
    frame();
    ASSERT_TRUE(open());
    OruiContainer* c = popup();
    // Eight items, but the popup is only six rows high; the rest is reached by scrolling.
    f32 h6 = 2 * padding() + 6 * row();
    EXPECT_NEAR(c->rect.max.y - c->rect.min.y, h6 - 2 * h.ui->dropdownStyle.button.frame.borderWidth, 0.01f);
    EXPECT_NEAR(c->rect.min.y, rect.max.y + h.ui->dropdownStyle.button.frame.borderWidth, 0.01f) << "below";
    // Item 5 has item 4 placed at the top, hence four steps. This is the value on the opening
    // frame, before later frames limit it to the content.
    EXPECT_FLOAT_EQ(c->scroll.y, 4 * (row() + 2 * padding()));
    h.release();
    frame();
    frame();
    EXPECT_GT(popup()->scroll.y, 0.0f);
    EXPECT_LE(popup()->scroll.y, 4 * (row() + 2 * padding())) << "kept within the content";

    // Item 0: no scroll (k - 1 is -1, brought back to 0).
    click_button();
    ASSERT_FALSE(open());
    selected = 0;
    click_button();
    ASSERT_TRUE(open());
    frame();
    EXPECT_EQ(popup()->scroll.y, 0.0f);
}

TEST_F(DropdownTest, NearTheBottomItOpensAbove)
{
    set_items(4);
    // 470 units lower than the usual place, which leaves too little room under the button for four
    // rows.
    place = OA_Rectangle2{{-100, 270}, {100, 290}};
    frame();
    click_button();
    ASSERT_TRUE(open());
    OruiContainer* c = popup();
    EXPECT_LT(c->rect.max.y, rect.min.y + 0.01f);
    EXPECT_GT(c->rect.max.y, rect.min.y - 1.0f);
}

TEST_F(DropdownTest, PlaceholderAndTheResetOnOpening)
{
    set_items(3);
    // Index 9 of three items names nothing, so the button shows the placeholder until opening sets
    // the selection to 0.
    selected = 9;
    frame();
    v2 at = {};
    EXPECT_TRUE(find_text("Select...", &at));
    h.move(rect.min.x + 5, rect.min.y + 5);
    frame();
    h.press();
    EXPECT_EQ(frame(), 0u) << "the reset is no choice";
    h.release();
    frame();
    EXPECT_EQ(selected, 0u);
    EXPECT_TRUE(open());
}

TEST_F(DropdownTest, KeysClicksAndAPressOutside)
{
    set_items(5);
    selected = 1;
    frame();
    click_button();
    ASSERT_TRUE(open());
    EXPECT_EQ(key(AppKey_Down), 2u);
    EXPECT_EQ(selected, 2u);
    // Still held, but with transitions in this frame, which counts as another step: 2 becomes 3.
    EXPECT_EQ(key(AppKey_Down, ButtonState{1, 0, 0, 2}), 2u) << "auto-repeat";
    EXPECT_EQ(selected, 3u);
    EXPECT_EQ(key(AppKey_Down, ButtonState{1, 0, 0, 0}), 0u) << "held without a transition";
    EXPECT_EQ(key(AppKey_Up), 2u);
    EXPECT_EQ(selected, 2u);
    key(AppKey_Enter);
    EXPECT_FALSE(open());

    click_button();
    ASSERT_TRUE(open());
    v2 item = {};
    ASSERT_TRUE(find_text("item 2", &item)); // the selected one, in the popup
    // Choosing the item that is already selected still reports a choice and closes the popup.
    EXPECT_EQ(click(item) & 2u, 2u);
    EXPECT_EQ(selected, 2u);
    EXPECT_FALSE(open());

    click_button();
    ASSERT_TRUE(open());
    ASSERT_TRUE(find_text("item 4", &item));
    EXPECT_EQ(click(item) & 2u, 2u);
    EXPECT_EQ(selected, 4u);
    EXPECT_EQ(key(AppKey_Down), 0u) << "closed: keys do nothing";

    click_button();
    ASSERT_TRUE(open());
    click(v2{300, 250});
    EXPECT_FALSE(open());
    EXPECT_EQ(selected, 4u);
}

TEST_F(DropdownTest, TheWheelOnlyAfterAPressAndWhileHovered)
{
    set_items(4);
    selected = 1;
    frame();
    h.move(rect.min.x + 5, rect.min.y + 5);
    frame();
    h.input.wheel = -1;
    EXPECT_EQ(frame(), 0u) << "not pressed yet";
    // The pair of clicks supplies the press that the wheel needs and leaves the popup closed, so
    // the wheel acts on the button itself.
    click_button(); // opens
    click_button(); // closes
    ASSERT_FALSE(open());
    h.input.wheel = -1;
    // A negative step moves to the next item, 1 to 2, and a positive one moves back.
    EXPECT_EQ(frame(), 2u);
    EXPECT_EQ(selected, 2u);
    h.input.wheel = 1;
    EXPECT_EQ(frame(), 2u);
    EXPECT_EQ(selected, 1u);
    // One frame with the pointer elsewhere is enough to switch the wheel off again.
    h.move(300, 250);
    frame();
    h.move(rect.min.x + 5, rect.min.y + 5);
    frame();
    h.input.wheel = -1;
    EXPECT_EQ(frame(), 0u) << "left once: the wheel is off until the next press";
}

TEST_F(DropdownTest, AnEmptyList)
{
    items.clear();
    selected = 0;
    frame();
    click_button();
    EXPECT_EQ(key(AppKey_Down), 0u);
    EXPECT_EQ(key(AppKey_Up), 0u);
    EXPECT_EQ(selected, 0u);
    // A second press, so that the wheel is tried in the state where it would otherwise step.
    click_button();
    h.input.wheel = -1;
    EXPECT_EQ(frame(), 0u);
    EXPECT_EQ(selected, 0u);
}

TEST_F(DropdownTest, EmptyNamesAreSkipped)
{
    // Shown are a, b, c, d, e, f and g at indices 0, 3, 4, 6, 7, 8 and 9. Down from 0 therefore
    // lands on 3, and Up from 0 finds nothing.
    items = {"a", "", "", "b", "c", "", "d", "e", "f", "g"};
    selected = 0;
    frame();
    click_button();
    ASSERT_TRUE(open());
    EXPECT_EQ(key(AppKey_Down), 2u);
    EXPECT_EQ(selected, 3u);
    EXPECT_EQ(key(AppKey_Up), 2u);
    EXPECT_EQ(selected, 0u);
    EXPECT_EQ(key(AppKey_Up), 0u);
    // No gap: "b" follows "a" by one row.
    v2 a = {}, b = {};
    ASSERT_TRUE(find_text("a", &a));
    ASSERT_TRUE(find_text("b", &b));
    EXPECT_NEAR(b.y - a.y, row() + h.ui->dropdownStyle.popupSpacing.y, 0.01f);
    key(AppKey_Enter);

    // The scroll counts shown items only: "e" has four shown before it.
    ASSERT_FALSE(open());
    selected = 7;
    h.move(rect.min.x + 5, rect.min.y + 5);
    frame();
    h.press();
    frame();
    ASSERT_TRUE(open());
    // Item 7 is the fifth shown, at position 4, so the scroll is 4 - 1 = 3 steps and not 6.
    EXPECT_FLOAT_EQ(popup()->scroll.y, 3 * (row() + 2 * padding()));
    h.release();
    frame();
}
