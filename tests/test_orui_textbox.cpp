// The text box over scripted frames: focus and release, the key table with
// taps and auto-repeat, typing and the capacity, the clipboard, clicks,
// double clicks and drags, and the multi-line form's lines and moves.
#include <string>

#include "orui_harness.h"
#include "orui_textbox.h"

// Puts scripted mouse, key, text and clipboard input into the harness, runs one frame at a time
// with a single box in it, and compares what comes out. The box edits the caller's buffer and
// string in place, so each check reads three places: the string for the text, the toolkit's
// editing state for caret and selection, and the returned flags for the outcome. Keys act only on
// a focused box, so most tests set the text, click to focus, then send input. Clipboard calls go
// through the global platform table, whose two entries are replaced by fakes for the length of a
// test.
extern PlatformApi gPlatform;

static u32 gClipboardRequests;
static std::string gClipboardSet;
// The request callback takes no arguments, so the input it has to change is reached through this
// pointer, which SetUp aims at the current test's harness.
static AppInput* gClipboardInput;
// Only counts the call and marks the request as pending. No text arrives by itself: a test plays
// the answer by setting the Received state and the clipboard string before a later frame.
static void fake_request_clipboard()
{
    ++gClipboardRequests;
    gClipboardInput->clipboardState = ClipboardState_Requested;
}
// SetUp does not reset this counter, so a test compares it with a value saved just before the step
// it checks.
static u32 gClipboardSets;
// Copies the bytes by their explicit size, so later edits to the box's buffer cannot change what
// was recorded.
static void fake_set_clipboard(OA_String text)
{
    ++gClipboardSets;
    gClipboardSet.assign((char*)text.data, text.size);
}

// A box of the given capacity over a std::string buffer, at a fixed rect
// (monospace font: every character 10 px, L = 13).
struct TextBoxTest : ::testing::Test
{
    OruiHarness h;
    std::string buffer;
    OA_String text = {};
    // Counts the terminating zero too: 24 leaves room for 23 bytes of text.
    u32 capacity = 24;
    u32 style = 0;
    OA_Rectangle2 rect = {{-100, -10}, {100, 10}};
    u32 lastResult = 0;

    void SetUp() override
    {
        gClipboardRequests = 0;
        gClipboardSet.clear();
        gClipboardInput = &h.input;
        gPlatform.requestClipboard = fake_request_clipboard;
        gPlatform.setClipboard = fake_set_clipboard;
        set_text("");
        h.frame(); // the root window becomes the hover root
    }
    void TearDown() override
    {
        gPlatform.requestClipboard = nullptr;
        gPlatform.setClipboard = nullptr;
    }

    // Replaces the text and points the string at it again, since assign may move the buffer. A cap
    // of 0 keeps the capacity of the call before. The text may be longer than the capacity, which
    // is how the tests hand the box a string it must cut.
    void set_text(const std::string& s, u32 cap = 0)
    {
        if (cap) capacity = cap;
        // Fills everything with 0xA5 and leaves 16 spare bytes at the end, so a write past the
        // capacity shows up as a changed byte. With capacity 24 and an empty text the buffer has
        // 40 bytes, and buffer[24] must still be 0xA5 after typing.
        buffer.assign(OA_MAX((size_t)capacity, s.size() + 1) + 16, '\xA5');
        memcpy(buffer.data(), s.data(), s.size());
        buffer[s.size()] = 0;
        text = OA_String{(u32)s.size(), (u8*)buffer.data()};
    }
    std::string current() { return std::string((char*)text.data, text.size); }

    // Stays 0 until the fixture's frame() has run once; the frame in SetUp draws no box and leaves
    // it alone.
    u32 id = 0; // the box's id as made inside the frame
    u32 box_id(OruiState*) { return id; }
    u32 frame()
    {
        OruiTextInputStyle s;
        h.frame([&](OruiState* ui) {
            // Works on a copy of the toolkit's style, so the extra flags reach this box only and a
            // changed style member takes effect at the next frame.
            s = ui->textInputStyle;
            s.flags |= style;
            id = orui_get_id(ui, OA_STR("box"));
            lastResult = orui_textbox_(ui, capacity, &text, id, rect, 0, &s, nullptr, nullptr);
        });
        return lastResult;
    }
    // A press and release on the box at x (toolkit coordinates), one frame each.
    void click_at(f32 x, f32 y = 0)
    {
        h.move(x, y);
        h.press();
        frame();
        h.release();
        frame();
    }
    // Clicks 2 px inside the right edge. A text that ends left of that point puts the caret at its
    // end; in the single-line box that holds up to 19 characters, 3.9 + 190 px of the 200. In the
    // multi-line box the click at y 0 also lies below the few lines used here.
    void focus_at_end()
    {
        click_at(rect.max.x - 2);
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(h.ui->focusId, box_id(h.ui));
    }
    // Taps one key within a single frame, with the modifiers held for that frame only. Letter keys
    // are indexed by their lower-case character, as in key('v', 0x01).
    void key(u32 k, u32 modifiers = 0)
    {
        h.input.modifiers = modifiers;
        h.tap(h.input.keys[k]);
        frame();
        h.input.modifiers = 0;
    }
    // The toolkit holds one editing state, not one per box; its id names the box that owns it, and
    // 0 means none.
    OruiTextEdit& edit() { return h.ui->textEdit; }
};

TEST_F(TextBoxTest, FocusTakesAndReleasesTheEditingState)
{
    set_text("hello");
    frame();
    // Drawing the box is not enough to claim the editing state; it takes the focus.
    EXPECT_EQ(edit().id, 0u);
    focus_at_end();
    EXPECT_EQ(edit().id, box_id(h.ui));
    EXPECT_EQ(edit().cursor, 5u);
    // A press elsewhere gives the focus up; the next frame releases the state.
    h.move(300, 200);
    h.press();
    frame();
    h.release();
    frame();
    EXPECT_EQ(h.ui->focusId, 0u);
    EXPECT_EQ(edit().id, 0u);
}

TEST_F(TextBoxTest, ClickPlacesTheCaretByCharacter)
{
    set_text("abcdefgh");
    // The text starts at the padding (0.3 L = 3.9 px) from the frame's left edge.
    f32 left = rect.min.x + 3.9f;
    struct Case
    {
        f32 x;
        u32 cursor;
    } cases[] = {{left - 20, 0}, {left + 5, 0}, {left + 10.5f, 1}, {left + 35, 3}, {left + 79, 7}, {left + 90, 8}};
    // The caret goes before the character under the pointer, without rounding to the nearer edge:
    // 79 px into the text is 79 / 10, so 7, though 8 is closer. At 90 px, past the 80 px of text,
    // it stops at the size, 8.
    for (const Case& c : cases)
    {
        click_at(c.x);
        EXPECT_EQ(edit().cursor, c.cursor) << "x " << c.x;
        // The clicks follow each other within a few frames, so this also shows that quick presses
        // at different places do not pair up as a double click.
        EXPECT_FALSE(orui_textedit_has_selection(&edit()));
    }
}

TEST_F(TextBoxTest, KeyTableWithTapsAndAutoRepeat)
{
    set_text("one two three");
    focus_at_end();
    ASSERT_EQ(edit().cursor, 13u);

    key(AppKey_Left);
    EXPECT_EQ(edit().cursor, 12u);
    // Held with the transitions of an auto-repeat: activated again.
    h.input.keys[AppKey_Left] = ButtonState{1, 0, 0, 2};
    frame();
    EXPECT_EQ(edit().cursor, 11u);
    // Held without a transition: nothing.
    h.input.keys[AppKey_Left] = ButtonState{1, 0, 0, 0};
    frame();
    EXPECT_EQ(edit().cursor, 11u);
    h.input.keys[AppKey_Left] = ButtonState{};

    key(AppKey_Up); // single-line: as Left
    EXPECT_EQ(edit().cursor, 10u);
    key(AppKey_Down); // as Right
    EXPECT_EQ(edit().cursor, 11u);
    key(AppKey_Left, 0x01); // Ctrl: previous word
    EXPECT_EQ(edit().cursor, 8u);
    // Bit 0x02 gives the same word move as 0x01. No word starts after 8, so the caret runs to the
    // end, 13.
    key(AppKey_Right, 0x02);
    EXPECT_EQ(edit().cursor, 13u);
    key(AppKey_Left, 0x10); // Alt: nothing
    EXPECT_EQ(edit().cursor, 13u);

    // The first extending move fixes selectStart at the old caret, 13, and selectEnd then follows
    // the caret to 12 and 11. The start can therefore be the larger of the two, and code that
    // needs a range has to order them. Bits 0x04 and 0x08 both extend.
    key(AppKey_Left, 0x04); // Shift: extend
    key(AppKey_Left, 0x08);
    EXPECT_EQ(edit().cursor, 11u);
    EXPECT_EQ(edit().selectStart, 13u);
    EXPECT_EQ(edit().selectEnd, 11u);
    key(AppKey_Left, 0x05); // Ctrl+Shift: to the word start, still extending
    EXPECT_EQ(edit().selectEnd, 8u);
    EXPECT_EQ(edit().selectStart, 13u);
    // With 13 to 8 selected, a plain Right only drops the selection and puts the caret at its
    // larger end; it does not step a character as well.
    key(AppKey_Right); // collapse to the upper end
    EXPECT_EQ(edit().cursor, 13u);
    EXPECT_FALSE(orui_textedit_has_selection(&edit()));

    key(AppKey_Home);
    EXPECT_EQ(edit().cursor, 0u);
    key(AppKey_End, 0x04);
    EXPECT_EQ(edit().selectStart, 0u);
    EXPECT_EQ(edit().selectEnd, 13u);
    key(AppKey_Home);
    EXPECT_FALSE(orui_textedit_has_selection(&edit()));

    key(AppKey_Delete);
    EXPECT_EQ(current(), "ne two three");
    EXPECT_EQ(lastResult & OruiTextBox_Changed, (u32)OruiTextBox_Changed);
    key(AppKey_Backspace); // at 0: nothing
    EXPECT_EQ(current(), "ne two three");
    EXPECT_EQ(lastResult & OruiTextBox_Changed, 0u);
    key(AppKey_End);
    h.input.keys[AppKey_Backspace] = ButtonState{1, 0, 0, 2};
    frame();
    h.input.keys[AppKey_Backspace] = ButtonState{};
    EXPECT_EQ(current(), "ne two thre");
}

// Bursts whose keys all fall into one frame act as a slow user's would:
// each queued key in order, with the modifiers held at it and the text it
// typed.
TEST_F(TextBoxTest, KeysQueuedInOneFrameActInOrder)
{
    struct Event
    {
        u32 kind;
        u32 code;
        u32 modifiers;
        const char* typed; // appended to the frame's text
    };
    const u32 P = AppInputEvent_KeyPress, R = AppInputEvent_KeyRelease, A = AppInputEvent_KeyRepeat;
    const u32 S = KeyModifier_LeftShift, C = KeyModifier_LeftCtrl;
    struct Case
    {
        const char* what;
        const char* start;
        std::vector<Event> events;
        const char* text;
        // With nothing selected the two ends are equal but need not sit at the caret. In "typing
        // around a Left" the Left puts both at 1, then typing c moves only the caret, to 2.
        u32 cursor, selectStart, selectEnd;
    } cases[] = {
        {"three Right presses", "abcdef", {{P, AppKey_Home, 0, ""}, {R, AppKey_Home, 0, ""},
            {P, AppKey_Right, 0, ""}, {R, AppKey_Right, 0, ""}, {P, AppKey_Right, 0, ""}, {R, AppKey_Right, 0, ""},
            {P, AppKey_Right, 0, ""}, {R, AppKey_Right, 0, ""}}, "abcdef", 3, 3, 3},
        {"Shift held around Left", "abcdef", {{P, AppKey_LeftShift, S, ""}, {P, AppKey_Left, S, ""},
            {R, AppKey_Left, S, ""}, {R, AppKey_LeftShift, 0, ""}}, "abcdef", 5, 6, 5},
        {"Left after Shift went up", "abcdef", {{P, AppKey_LeftShift, S, ""}, {R, AppKey_LeftShift, 0, ""},
            {P, AppKey_Left, 0, ""}, {R, AppKey_Left, 0, ""}}, "abcdef", 5, 5, 5},
        {"typing around a Left", "", {{P, 'a', 0, "a"}, {R, 'a', 0, ""}, {P, 'b', 0, "b"}, {R, 'b', 0, ""},
            {P, AppKey_Left, 0, ""}, {R, AppKey_Left, 0, ""}, {P, 'c', 0, "c"}}, "acb", 2, 1, 1},
        {"Ctrl+A then typing", "abc", {{P, AppKey_LeftCtrl, C, ""}, {P, 'a', C, ""}, {R, 'a', C, ""},
            {R, AppKey_LeftCtrl, 0, ""}, {P, 'x', 0, "x"}}, "x", 1, 0, 0},
        {"repeats of Backspace", "abcdef", {{A, AppKey_Backspace, 0, ""}, {A, AppKey_Backspace, 0, ""}},
            "abcd", 4, 4, 4},
    };
    for (const Case& c : cases)
    {
        // A fresh focus: no double click with the last case's click.
        h.ui->focusId = 0;
        h.ui->clickId = 0;
        // With the focus cleared, this frame releases the editing state held for the last case's
        // text before set_text replaces that text.
        frame();
        set_text(c.start);
        focus_at_end();
        std::string typed;
        for (const Event& e : c.events)
        {
            // Each event names its own slice of the frame's text by offset and length. In "typing
            // around a Left" a is (0, 1), b is (1, 1), the Left has length 0 and c is (2, 1), so
            // the box can put c in after the move although all three letters arrive as one string
            // "abc".
            h.queue(e.kind, e.code, e.modifiers, {}, (u32)typed.size(), (u32)strlen(e.typed));
            typed += e.typed;
            // The frame's end state: every key let go again.
            if (e.code < AppKey_Count) h.input.keys[e.code] = ButtonState{0, 0, 1, 2};
        }
        // A repeating key is still down when the frame ends. Its four transitions are two for each
        // of the two queued repeats.
        if (c.events.back().kind == A) h.input.keys[c.events.back().code] = ButtonState{1, 0, 0, 4};
        h.input.text = OA_String{(u32)typed.size(), (u8*)typed.data()};
        frame();
        // The string points into typed, which is destroyed at the end of this pass, so it must not
        // stay in the input.
        h.input.text = OA_String{};
        for (ButtonState& k : h.input.keys) k = ButtonState{};
        EXPECT_EQ(current(), c.text) << c.what;
        EXPECT_EQ(edit().cursor, c.cursor) << c.what;
        EXPECT_EQ(edit().selectStart, c.selectStart) << c.what;
        EXPECT_EQ(edit().selectEnd, c.selectEnd) << c.what;
    }
}

TEST_F(TextBoxTest, TypingStopsAtTheCapacity)
{
    set_text("", 24);
    focus_at_end();
    // 30 characters for 23 free bytes: a to w go in, the rest is dropped, and the terminator lands
    // in the last byte of the capacity, buffer[23].
    h.input.text = OA_STR("abcdefghijklmnopqrstuvwxyz0123");
    u32 result = frame();
    h.input.text = OA_String{};
    EXPECT_EQ(current(), "abcdefghijklmnopqrstuvw");
    EXPECT_EQ(result, (u32)OruiTextBox_Changed);
    EXPECT_EQ(buffer[23], 0);
    EXPECT_EQ((u8)buffer[24], 0xA5);
    // Full: nothing goes in, the box still reports the accepted character.
    h.input.text = OA_STR("x");
    EXPECT_EQ(frame(), (u32)OruiTextBox_Changed);
    EXPECT_EQ(text.size, 23u);
    // A filtered-out character is no change.
    h.input.text = OA_STR("\t");
    EXPECT_EQ(frame(), 0u);
    h.input.text = OA_String{};
}

TEST_F(TextBoxTest, InsertModeOverwrites)
{
    set_text("abc");
    focus_at_end();
    key(AppKey_Home);
    key(AppKey_Insert, 0x04); // with a modifier: no toggle
    EXPECT_EQ(edit().insertMode, 0);
    key(AppKey_Insert);
    EXPECT_EQ(edit().insertMode, 1);
    // The X takes the place of the a under the caret instead of pushing it along, so the size
    // stays 3.
    h.input.text = OA_STR("X");
    frame();
    h.input.text = OA_String{};
    EXPECT_EQ(current(), "Xbc");
    key(AppKey_Insert);
}

TEST_F(TextBoxTest, EnterSubmitsAndGivesUpTheFocus)
{
    for (u32 k : {(u32)AppKey_Enter, (u32)AppKey_KeypadEnter})
    {
        set_text("name");
        focus_at_end();
        h.tap(h.input.keys[k]);
        // The exact comparison also shows that submitting reports no change. The focus goes in
        // this same frame, the editing state one frame later.
        EXPECT_EQ(frame(), (u32)OruiTextBox_Submitted) << k;
        EXPECT_EQ(h.ui->focusId, 0u);
        frame();
        EXPECT_EQ(edit().id, 0u) << k;
    }
}

TEST_F(TextBoxTest, PasteThroughTheFilter)
{
    struct Case
    {
        u32 style;
        // The single-line box drops the CR, the LF and the tab. The multi-line box turns the CR LF
        // pair into one line feed and still drops the tab.
        const char* expected;
    } cases[] = {{0, "abc"}, {OruiTextInput_MultiLine, "a\nbc"}};
    for (const Case& c : cases)
    {
        style = c.style;
        set_text("");
        focus_at_end();
        h.input.clipboardState = ClipboardState_Received;
        h.input.clipboard = OA_STR("a\r\nb\tc");
        EXPECT_EQ(frame() & OruiTextBox_Changed, (u32)OruiTextBox_Changed);
        // Nothing in the fixture ends the Received state, so the test does it before running more
        // frames.
        h.input.clipboardState = ClipboardState_Idle;
        EXPECT_EQ(current(), c.expected);
        EXPECT_EQ(edit().cursor, text.size);
    }
}

TEST_F(TextBoxTest, LongPasteKeepsItsLineBreaks)
{
    // 4095 bytes with a CR LF across the piece boundary, into a multi-line box.
    style = OruiTextInput_MultiLine;
    set_text("", 8192);
    focus_at_end();
    std::string clip(4094, 'a');
    // The CR is byte 4094, the last of a 4095-byte piece, and the LF opens the next piece. Handled
    // apart they could give two line breaks or none; exactly one is expected. The capacity of 8192
    // keeps the size limit out of it.
    clip += "\r\nbc";
    h.input.clipboardState = ClipboardState_Received;
    h.input.clipboard = OA_String{(u32)clip.size(), (u8*)clip.data()};
    frame();
    h.input.clipboardState = ClipboardState_Idle;
    EXPECT_EQ(current(), std::string(4094, 'a') + "\nbc");
}

TEST_F(TextBoxTest, CtrlVRequestsOnceWhileRequested)
{
    set_text("");
    focus_at_end();
    key('v', 0x01);
    EXPECT_EQ(gClipboardRequests, 1u);
    EXPECT_EQ(h.input.clipboardState, (u32)ClipboardState_Requested);
    // The first request is still unanswered, so a second Ctrl+V must not ask the platform again.
    // Once the text arrives it is pasted without another key press.
    key('v', 0x01);
    EXPECT_EQ(gClipboardRequests, 1u);
    h.input.clipboardState = ClipboardState_Received;
    h.input.clipboard = OA_STR("xy");
    frame();
    h.input.clipboardState = ClipboardState_Idle;
    EXPECT_EQ(current(), "xy");
}

TEST_F(TextBoxTest, CopyCutAndSelectAll)
{
    set_text("hello world");
    focus_at_end();
    // The selection runs from 11 down to 6, so the copy below also checks that a reversed range
    // gives its text in reading order.
    key(AppKey_Left, 0x05); // right to left: "world"
    ASSERT_EQ(edit().selectStart, 11u);
    ASSERT_EQ(edit().selectEnd, 6u);
    key('c', 0x01);
    EXPECT_EQ(gClipboardSet, "world");
    EXPECT_EQ(current(), "hello world");

    gClipboardSet.clear();
    key(AppKey_Right);
    u32 sets = gClipboardSets;
    key('c', 0x02); // nothing selected: nothing copied
    EXPECT_EQ(gClipboardSets, sets);

    u32 cursor = edit().cursor;
    key('a', 0x01);
    EXPECT_EQ(edit().selectStart, 0u);
    EXPECT_EQ(edit().selectEnd, 11u);
    EXPECT_EQ(edit().cursor, cursor);

    key('x', 0x01);
    EXPECT_EQ(gClipboardSet, "hello world");
    EXPECT_EQ(current(), "");
    EXPECT_EQ(lastResult, (u32)OruiTextBox_Changed);
}

TEST_F(TextBoxTest, DoubleClickSelectsAWordOrAll)
{
    set_text("ab cd");
    f32 left = rect.min.x + 3.9f;
    click_at(left + 5); // in "ab"
    // The press inside click_at was the first of the pair; this one comes two frames later, about
    // 33 ms.
    h.press();
    frame(); // same place, within 400 ms: a double click
    h.release();
    frame();
    EXPECT_EQ(edit().selectStart, 0u);
    EXPECT_EQ(edit().selectEnd, 2u);

    h.move(left + 35, 0);
    h.press();
    frame();
    h.release();
    frame();
    EXPECT_FALSE(orui_textedit_has_selection(&edit())) << "a click after moving is a click";
    h.input.modifiers = 0x04;
    h.press();
    frame();
    h.release();
    frame();
    h.input.modifiers = 0;
    EXPECT_EQ(edit().selectStart, 0u);
    EXPECT_EQ(edit().selectEnd, 5u);
    EXPECT_EQ(edit().cursor, 3u) << "Shift and double click selects all, the caret stays";
}

TEST_F(TextBoxTest, DragSelects)
{
    set_text("abcdefgh");
    f32 left = rect.min.x + 3.9f;
    h.move(left + 15, 0);
    h.press();
    frame();
    // Down with no transition: the button is still held from the frame before, so the move counts
    // as a drag and not as a new press.
    h.input.mouseButtons[MouseButton_Left] = ButtonState{1, 0, 0, 0};
    h.move(left + 55, 0);
    frame();
    // The press at 15 px fixes the start at 15 / 10, so 1, and the pointer at 55 px carries the
    // other end and the caret to 5.
    EXPECT_EQ(edit().selectStart, 1u);
    EXPECT_EQ(edit().selectEnd, 5u);
    EXPECT_EQ(edit().cursor, 5u);
    h.release();
    frame();
}

TEST_F(TextBoxTest, DragAutoScrollIsBounded)
{
    struct Case
    {
        std::string text;
        f32 lowest; // -max(0, L + text width - frame width)
    } cases[] = {{"abc", 0}, {std::string(40, 'x'), -(13 + 400 - 200)}};
    // The scroll offset is 0 or negative. Forty characters give -(13 + 400 - 200) = -213; "abc"
    // gives 13 + 30 - 200, below zero, so it must not scroll at all. A hundred frames of pulling
    // show that the offset stops at the bound.
    for (const Case& c : cases)
    {
        set_text(c.text, 64);
        h.move(rect.min.x + 10, 0);
        frame();
        h.press();
        frame();
        h.input.mouseButtons[MouseButton_Left] = ButtonState{1, 0, 0, 0};
        h.move(rect.max.x + 50, 0); // right of the box: scrolls left every frame
        for (int i = 0; i < 100; i++) frame();
        EXPECT_FLOAT_EQ(edit().scrollX, c.lowest) << c.text.size();
        EXPECT_EQ(edit().cursor, text.size) << "dragged to the end";
        h.release();
        frame();
    }
}

TEST_F(TextBoxTest, CallerTextLongerThanTheCapacityIsCut)
{
    std::string thirty(28, 'a');
    thirty += "\xC3\xA9"; // a two-byte character across byte 23
    set_text(thirty, 24);
    frame();
    // The box shortens the caller's own string to the capacity less one and ends it with a zero,
    // here without having the focus.
    EXPECT_EQ(text.size, 23u);
    EXPECT_EQ(buffer[23], 0);

    // The two-byte character fills bytes 22 and 23, but only 23 bytes fit. Keeping byte 22 alone
    // would split it, so the cut falls back to 22.
    std::string cutAt = std::string(22, 'b') + "\xC3\xA9";
    set_text(cutAt, 24);
    frame();
    EXPECT_EQ(current(), std::string(22, 'b')) << "no half character";
}

TEST_F(TextBoxTest, CutCharacterAtTheEndThenBackspace)
{
    set_text("ab\xE2\x82"); // the end cuts a three-byte character off
    focus_at_end();
    EXPECT_EQ(edit().cursor, 4u);
    key(AppKey_Backspace); // back over the continuation byte to its lead
    EXPECT_EQ(current(), "ab");
    EXPECT_EQ(edit().cursor, 2u);
    // The box is still focused, so the new text is edited without another click; Home gives the
    // caret a known place in it.
    set_text("ab\xE2\x82");
    key(AppKey_Home);
    key(AppKey_Right);
    key(AppKey_Right);
    key(AppKey_Right);
    EXPECT_EQ(edit().cursor, 3u) << "the cut lead byte goes as one byte";
    // Forward moves and Delete take the broken sequence a byte at a time, while the Backspace
    // above removed both bytes at once. From 3 this deletes only the continuation byte; the Left
    // and Delete below then remove the lead.
    key(AppKey_Delete);
    EXPECT_EQ(current(), "ab\xE2");
    key(AppKey_Left);
    key(AppKey_Delete);
    EXPECT_EQ(current(), "ab");
}

TEST_F(TextBoxTest, SelectionTextAndCaretInTheFrame)
{
    set_text("hello");
    focus_at_end();
    key('a', 0x01);
    h.ui->msClock = 512; // caret on
    frame();
    bool selection = false, caret = false, textSeen = false;
    for (const OruiRecord& r : orui_records(h.ui))
    {
        if (r.type == OruiCommand_Rect)
        {
            OruiRectCommand c = orui_record<OruiRectCommand>(h.ui, r);
            f32 w = c.rect.max.x - c.rect.min.x;
            // Five characters of 10 px make the highlight 50 px wide, starting at the 3.9 px
            // padding. Select all leaves the caret at the end of the text, so its bar is looked
            // for right after the highlight.
            if (w == 50 && c.rect.min.x == rect.min.x + 3.9f) selection = true;
            // The caret's width is 0.07 * 13 = 0.91, tested as a range because the float result
            // need not be exact.
            if (w > 0.9f && w < 0.92f && c.rect.min.x == rect.min.x + 3.9f + 50) caret = true; // 0.07 L
        }
        if (r.type == OruiCommand_Text && orui_record_text(h.ui, r.offset) == "hello") textSeen = true;
    }
    EXPECT_TRUE(selection);
    EXPECT_TRUE(textSeen);
    EXPECT_TRUE(caret);

    // A text wider than the frame is clipped to it.
    set_text(std::string(40, 'x'), 64);
    frame();
    bool clipped = false;
    for (const OruiRecord& r : orui_records(h.ui))
        if (r.type == OruiCommand_Clip)
        {
            OruiClipCommand c = orui_record<OruiClipCommand>(h.ui, r);
            if (c.rect.min.x == rect.min.x && c.rect.max.x == rect.max.x) clipped = true;
        }
    EXPECT_TRUE(clipped);
}

// The multi-line form: 100 px wide lines wrap after nine characters or so.
struct MultiLineTest : TextBoxTest
{
    void SetUp() override
    {
        // The base has to run first: it installs the clipboard fakes and resets the text. Its
        // frame draws no box, so the style and rect set below apply from the first box drawn.
        TextBoxTest::SetUp();
        style = OruiTextInput_MultiLine;
        rect = OA_Rectangle2{{-200, -100}, {200, 100}};
    }
};

TEST_F(MultiLineTest, UpDownAndTheWheelMoveByLines)
{
    // The lines start at 0, 5 and 10. The caret at 12 is in column 2 of the last line, and Up
    // keeps that column: 10 + 2, 5 + 2, then 0 + 2.
    set_text("abcd\nefgh\nij", 1024);
    focus_at_end();
    ASSERT_EQ(edit().cursor, 12u);
    key(AppKey_Up);
    EXPECT_EQ(edit().cursor, 7u);
    key(AppKey_Up);
    EXPECT_EQ(edit().cursor, 2u);
    key(AppKey_Up); // first line: stays
    EXPECT_EQ(edit().cursor, 2u);
    key(AppKey_Down);
    EXPECT_EQ(edit().cursor, 7u);
    h.input.wheel = -1;
    frame();
    EXPECT_EQ(edit().cursor, 12u);
    h.input.wheel = -1;
    frame();
    EXPECT_EQ(edit().cursor, 12u) << "Down on the last line: the end of the text";
    h.input.wheel = 1;
    frame();
    EXPECT_EQ(edit().cursor, 7u);
    // Home and End work on the caret's line here: from 7 to its start at 5, then to 9, just before
    // the line feed.
    key(AppKey_Home);
    EXPECT_EQ(edit().cursor, 5u);
    key(AppKey_End, 0x04);
    EXPECT_EQ(edit().selectStart, 5u);
    EXPECT_EQ(edit().selectEnd, 9u);
    key(AppKey_End, 0x01); // Ctrl: the end of the text
    EXPECT_EQ(edit().cursor, 12u);
}

TEST_F(MultiLineTest, EnterKeepsTheFocusAndTypesALineFeed)
{
    set_text("ab", 1024);
    focus_at_end();
    h.tap(h.input.keys[AppKey_Enter]);
    // The key and the character it types arrive separately. The key must neither submit nor drop
    // the focus, and the typed CR is stored as a line feed.
    h.input.text = OA_STR("\r");
    u32 result = frame();
    h.input.text = OA_String{};
    EXPECT_EQ(result & OruiTextBox_Submitted, 0u);
    EXPECT_EQ(h.ui->focusId, box_id(h.ui));
    EXPECT_EQ(current(), "ab\n");
}

TEST_F(MultiLineTest, ShiftDoubleClickSelectsTheLine)
{
    set_text("one two\nthree four", 1024);
    focus_at_end();
    h.input.modifiers = 0x04;
    // The click in focus_at_end was the first press of the pair, so this one at the same place is
    // the double click. Unlike in the single-line box, Shift selects only the clicked line: "three
    // four", from 8 to 18.
    h.press();
    frame();
    h.release();
    frame();
    h.input.modifiers = 0;
    // Ordered first, so the test holds whichever end the selection starts from.
    EXPECT_EQ(std::min(edit().selectStart, edit().selectEnd), 8u);
    EXPECT_EQ(std::max(edit().selectStart, edit().selectEnd), 18u);
}
