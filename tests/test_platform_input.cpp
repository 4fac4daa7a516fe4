// The rules by which key, button and pointer events change one frame's
// AppInput, the key map, and the clipboard text limit.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "linux_orvik.h"
#include "test_support.h"

namespace
{
// These are the modifier bits of the state field in X11 events. They name no side, unlike
// AppInput's modifiers, which keep two bits for each modifier: 0x03 for Ctrl, 0x0c for Shift and
// 0x30 for Alt.
const u32 kShift = 1u << 0, kControl = 1u << 2, kMod1 = 1u << 3;

// Gives a frame in which nothing is held, queued or typed. The rate of 30 is the focused one, so a
// test that loses the focus can see it fall to 5.
AppInput fresh_input()
{
    AppInput input = {};
    input.text = OA_String{0, input.textBuffer};
    input.targetFrameRate = 30.0f;
    return input;
}

// Packs a button into "down, pressed, released / transitions" so that one comparison checks all
// four fields. For example "100/6" is a key held since an earlier frame, with no press or release
// flag in this one but six transitions.
std::string state_of(ButtonState b)
{
    return std::to_string(b.isDown) + std::to_string(b.pressed) + std::to_string(b.released) + "/" +
           std::to_string(b.transitions);
}
} // namespace

TEST(KeyMap, TheFixedTable)
{
    struct Case
    {
        u32 keycode;
        u32 key;
    };
    // Letters map to their lower-case characters and punctuation to its unshifted character; Shift
    // plays no part in this table. The last row holds codes that must map to 0, which stands for
    // no key.
    const Case cases[] = {
        {10, '1'}, {18, '9'}, {19, '0'}, {20, '-'}, {21, '='}, {24, 'q'}, {33, 'p'}, {34, '['}, {35, ']'},
        {38, 'a'}, {46, 'l'}, {47, ';'}, {48, '\''}, {49, '`'}, {51, '\\'}, {52, 'z'}, {58, 'm'}, {59, ','},
        {60, '.'}, {61, '/'}, {65, ' '}, {22, AppKey_Backspace}, {23, AppKey_Tab}, {36, AppKey_Enter},
        {9, AppKey_Escape}, {119, AppKey_Delete}, {110, AppKey_Home}, {115, AppKey_End}, {112, AppKey_PageUp},
        {117, AppKey_PageDown}, {118, AppKey_Insert}, {66, AppKey_CapsLock}, {78, AppKey_ScrollLock},
        {107, AppKey_PrintScreen}, {127, AppKey_Pause}, {133, AppKey_Super}, {111, AppKey_Up}, {116, AppKey_Down},
        {113, AppKey_Left}, {114, AppKey_Right}, {67, AppKey_F1}, {76, AppKey_F10}, {95, AppKey_F11},
        {96, AppKey_F12}, {90, AppKey_Keypad0}, {87, AppKey_Keypad1}, {89, AppKey_Keypad3}, {83, AppKey_Keypad4},
        {85, AppKey_Keypad6}, {79, AppKey_Keypad7}, {81, AppKey_Keypad9}, {106, AppKey_KeypadDivide},
        {63, AppKey_KeypadMultiply}, {86, AppKey_KeypadAdd}, {82, AppKey_KeypadSubtract},
        {91, AppKey_KeypadDecimal}, {104, AppKey_KeypadEnter}, {37, AppKey_LeftCtrl}, {105, AppKey_RightCtrl},
        {50, AppKey_LeftShift}, {62, AppKey_RightShift}, {64, AppKey_LeftAlt}, {108, AppKey_RightAlt},
        {77, 0}, {94, 0}, {134, 0}, {135, 0}, {0, 0}, {255, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(gKeyFromX11Map[c.keycode], c.key) << "key code " << c.keycode;
    // Values the table never produces.
    for (u32 i = 0; i < 256; ++i)
    {
        // X key codes fit in eight bits, so this pass covers every index an event can use,
        // including those the cases above leave out.
        u32 v = gKeyFromX11Map[i];
        EXPECT_TRUE(v != 134 && v != 139 && !(v >= 144 && v <= 149) && v < 184) << i;
    }
}

TEST(KeyState, PressesReleasesAndRepeatsWithinFrames)
{
    AppInput input = fresh_input();
    // Press and release in one frame.
    linux_input_key(&input, 38, 1, 0);
    // The release takes the pressed flag back, so a tap within one frame ends as released only.
    // The count of 2 is what still shows in the state that there was a press as well.
    linux_input_key(&input, 38, 0, 0);
    EXPECT_EQ(state_of(input.keys['a']), "001/2");

    // A key held through a frame with three auto-repeats.
    AppInput next = fresh_input();
    // The key goes down in the old frame; preparing the next one carries over isDown and drops the
    // pressed flag and the count, giving "100/0".
    linux_input_key(&input, 39, 1, 0);
    linux_prepare_input(&next, &input);
    EXPECT_EQ(state_of(next.keys['s']), "100/0");
    // Each repeat counts as a release and a press, two transitions, so three repeats give 6. The
    // pressed flag stays 0, which lets a reader tell a repeat from a new press.
    for (int i = 0; i < 3; ++i) linux_input_key_repeat(&next, 39);
    EXPECT_EQ(state_of(next.keys['s']), "100/6");

    // A press of something down and a release of something up change nothing.
    linux_input_key(&next, 39, 1, 0);
    // The count would be 7 if a duplicate press were taken as a real one.
    EXPECT_EQ(state_of(next.keys['s']), "100/6");
    linux_input_key(&next, 40, 0, 0);
    EXPECT_EQ(state_of(next.keys['d']), "000/0");

    // Unknown keys change no state.
    AppInput unknown = fresh_input();
    linux_input_key(&unknown, 77, 1, 0);
    linux_input_key_repeat(&unknown, 77);
    // Key code 77 maps to 0, so entry 0 matters most here: an unmapped key must not be recorded
    // there as if 0 were a key.
    for (u32 i = 0; i < AppKey_Count; ++i) EXPECT_EQ(state_of(unknown.keys[i]), "000/0");
}

// The modifiers are worked out from two sources: the key itself, which knows its side, and the X
// state, which knows only that some Ctrl, Shift or Alt is held. The state also corrects presses
// and releases that were missed.
TEST(KeyState, ModifiersInPairs)
{
    struct Step
    {
        u32 keycode;
        u32 press;
        u32 xstate;
        u32 expected;
    };
    struct Case
    {
        const char* what;
        u32 start;
        // Steps not given are zeroed, and stepCount keeps them from being run as events for key
        // code 0.
        Step steps[3];
        u32 stepCount;
    };
    // X reports the state as it was just before the event, so a Ctrl press arrives with no Ctrl
    // bit and its release still has one. The key's own change must therefore win over the state.
    // In the two-step case, right Shift gives 0x08; left Alt then arrives with Shift in the state,
    // which keeps 0x08 as it is and adds 0x10, making 0x18.
    const Case cases[] = {
        {"left ctrl press sets its own bit", 0, {{37, 1, 0, 0x01}}, 1},
        {"right ctrl press", 0, {{105, 1, 0, 0x02}}, 1},
        {"release of either ctrl clears both", 0x03, {{37, 0, kControl, 0x00}}, 1},
        {"a key while the server reports ctrl sets both", 0, {{38, 1, kControl, 0x03}}, 1},
        {"a key while ctrl is known keeps the side", 0x01, {{38, 1, kControl, 0x01}}, 1},
        {"a key without ctrl state clears the pair", 0x01, {{38, 1, 0, 0x00}}, 1},
        {"shift pair from the state", 0, {{38, 1, kShift, 0x0c}}, 1},
        {"alt pair from Mod1", 0, {{38, 1, kMod1, 0x30}}, 1},
        {"right shift then left alt", 0, {{62, 1, 0, 0x08}, {64, 1, kShift, 0x18}}, 2},
        {"right alt release clears alt only", 0x3f, {{108, 0, kShift | kControl | kMod1, 0x0f}}, 1},
    };
    for (const Case& c : cases)
    {
        AppInput input = fresh_input();
        input.modifiers = c.start;
        for (u32 i = 0; i < c.stepCount; ++i)
        {
            linux_input_key(&input, c.steps[i].keycode, c.steps[i].press, c.steps[i].xstate);
            // Checked after every step, since a wrong value in between could be put right by the
            // next event's state.
            EXPECT_EQ(input.modifiers, c.steps[i].expected) << c.what << " step " << i;
        }
    }
}

TEST(TypedText, StaysWithin126BytesAndDropsWholeKeys)
{
    AppInput input = fresh_input();
    // One byte short of the limit, so the next two calls can tell a text that is too long from a
    // buffer that is full.
    std::string filler(125, 'x');
    linux_input_text(&input, (const u8*)filler.data(), (u32)filler.size());
    EXPECT_EQ(input.text.size, 125u);
    // 125 + 3 is 128, over the limit of 126. Storing the one byte that fits would leave a broken
    // UTF-8 sequence, so the whole text is dropped, and the single byte that follows still fits.
    linux_input_text(&input, (const u8*)"\xE2\x82\xAC", 3); // a 3-byte character does not fit
    EXPECT_EQ(input.text.size, 125u);
    linux_input_text(&input, (const u8*)"y", 1);
    EXPECT_EQ(input.text.size, 126u);
    // The byte after the longest text stays zero, so the buffer also works as a C string.
    EXPECT_EQ(input.textBuffer[126], 0);
    linux_input_text(&input, (const u8*)"z", 1);
    EXPECT_EQ(input.text.size, 126u);
    EXPECT_EQ(input.text.data[125], 'y');
}

TEST(Pointer, ButtonsWheelAndClipPosition)
{
    AppInput input = fresh_input();
    struct Case
    {
        u32 xbutton;
        u32 index;
    };
    // X numbers the middle button 2 and the right one 3, and the back and forward buttons come
    // after the wheel's numbers, so the index has to be looked up.
    const Case cases[] = {{1, MouseButton_Left}, {2, MouseButton_Middle}, {3, MouseButton_Right},
                          {8, MouseButton_Back}, {9, MouseButton_Forward}};
    for (const Case& c : cases)
    {
        linux_input_button(&input, c.xbutton, 1, 0);
        EXPECT_EQ(state_of(input.mouseButtons[c.index]), "110/1") << c.xbutton;
        linux_input_button(&input, c.xbutton, 0, 0);
        EXPECT_EQ(state_of(input.mouseButtons[c.index]), "001/2") << c.xbutton;
    }
    // In X, 6 and 7 are usually the horizontal wheel. These numbers must neither reach a button
    // nor move the wheel count checked below.
    for (u32 ignored : {6u, 7u, 10u, 12u}) linux_input_button(&input, ignored, 1, 0);
    // The five mapped buttons now read "001/2", so entry 0 belongs to none of them and would show
    // a number that fell through to 0.
    EXPECT_EQ(state_of(input.mouseButtons[0]), "000/0");
    linux_input_button(&input, 4, 1, 0);
    // Each wheel notch arrives as a press and a release, and only the press counts. Button 4 adds
    // one and 5 takes one away: three up and one down make 2.
    linux_input_button(&input, 4, 0, 0);
    linux_input_button(&input, 4, 1, 0);
    linux_input_button(&input, 5, 1, 0);
    linux_input_button(&input, 4, 1, 0);
    EXPECT_EQ(input.wheel, 2);

    // Pointer events set the pairs from their state and keep nothing else.
    input.modifiers = 0x01;
    // The state has Shift but no Ctrl, so left Ctrl (0x01) is cleared and, with no side known,
    // both Shift bits are set: 0x04 | 0x08 is 0x0c.
    linux_input_motion(&input, 180, 80, kShift);
    EXPECT_EQ(input.modifiers, 0x0cu);
    // Maps pixels to the range -1 to 1: 180 of 720 and 80 of 320 are both a quarter of the way,
    // giving -0.5. The y axis is not flipped, so it grows downwards as in the window.
    linux_input_clip_position(&input, 720, 320);
    EXPECT_FLOAT_EQ(input.mouseClipPosition.x, 2.0f * 180 / 720 - 1);
    EXPECT_FLOAT_EQ(input.mouseClipPosition.y, 2.0f * 80 / 320 - 1);
    // A window without a size must not cause a division by zero; the position falls back to -1 on
    // both axes.
    linux_input_clip_position(&input, 0, 0);
    EXPECT_FLOAT_EQ(input.mouseClipPosition.x, -1.0f);
    EXPECT_FLOAT_EQ(input.mouseClipPosition.y, -1.0f);
}

// The frame's events in order: xdotool's alt+o, a move and a click, three
// Right presses, each with the modifiers held once it was taken, the text
// it typed and the pointer where it happened.
TEST(EventQueue, PressesAndReleasesInOrderWithTheirModifiersAndPlaces)
{
    AppInput input = fresh_input();
    linux_input_key(&input, 64, 1, 0);            // left Alt down
    linux_input_key(&input, 32, 1, kMod1);        // o
    // Text is credited to the key press queued last, so this call has to come straight after its
    // key and before the release.
    linux_input_text(&input, (const u8*)"o", 1);  // what it typed
    linux_input_key(&input, 32, 0, kMod1);
    linux_input_key(&input, 64, 0, kMod1);        // Alt up: the frame ends with none
    linux_input_motion(&input, 300, 100, 0);
    linux_input_button(&input, 1, 1, 0);
    linux_input_motion(&input, 310, 120, 0);
    linux_input_button(&input, 1, 0, 0);
    linux_input_button(&input, 4, 1, 0);          // the wheel queues nothing
    linux_input_key(&input, 77, 1, 0);            // Num Lock: a press of no key
    linux_input_key(&input, 77, 0, 0);            // and its release: nothing
    linux_input_key(&input, 114, 1, 0);           // Right, held on
    linux_input_key_repeat(&input, 114);
    // The events were queued before any window size was given, so this call also has to fill in
    // the clip position of each queued event, from that event's own pixel position.
    linux_input_clip_position(&input, 720, 320);
    EXPECT_EQ(input.modifiers, 0u);

    // A press already includes its own modifier and a release no longer does, hence LeftAlt in the
    // first row and 0 in the fourth. textStart is the length of the frame's text when the event
    // was queued, so it stays 1 after the "o" even for events that typed nothing.
    struct Expected
    {
        u32 kind, code, modifiers, textStart, textSize;
        f32 x, y;
    } expected[] = {
        {AppInputEvent_KeyPress, AppKey_LeftAlt, KeyModifier_LeftAlt, 0, 0, 0, 0},
        {AppInputEvent_KeyPress, 'o', KeyModifier_LeftAlt, 0, 1, 0, 0},
        {AppInputEvent_KeyRelease, 'o', KeyModifier_LeftAlt, 1, 0, 0, 0},
        {AppInputEvent_KeyRelease, AppKey_LeftAlt, 0, 1, 0, 0, 0},
        {AppInputEvent_ButtonPress, MouseButton_Left, 0, 1, 0, 300, 100},
        {AppInputEvent_ButtonRelease, MouseButton_Left, 0, 1, 0, 310, 120},
        {AppInputEvent_KeyPress, 0, 0, 1, 0, 310, 120},
        {AppInputEvent_KeyPress, AppKey_Right, 0, 1, 0, 310, 120},
        {AppInputEvent_KeyRepeat, AppKey_Right, 0, 1, 0, 310, 120},
    };
    // Stops the test on a mismatch, because the loop below indexes expected by the queue's count.
    ASSERT_EQ(input.eventCount, sizeof(expected) / sizeof(expected[0]));
    for (u32 i = 0; i < input.eventCount; ++i)
    {
        const AppInputEvent& e = input.events[i];
        const Expected& x = expected[i];
        EXPECT_EQ(e.kind, x.kind) << i;
        EXPECT_EQ(e.code, x.code) << i;
        EXPECT_EQ(e.modifiers, x.modifiers) << i;
        EXPECT_EQ(e.textStart, x.textStart) << i;
        EXPECT_EQ(e.textSize, x.textSize) << i;
        EXPECT_FLOAT_EQ(e.mousePosition.x, x.x) << i;
        EXPECT_FLOAT_EQ(e.mousePosition.y, x.y) << i;
        EXPECT_FLOAT_EQ(e.mouseClipPosition.x, 2.0f * x.x / 720 - 1) << i;
        EXPECT_FLOAT_EQ(e.mouseClipPosition.y, 2.0f * x.y / 320 - 1) << i;
    }

    // The next frame starts with an empty queue.
    AppInput next = fresh_input();
    // Right is still held here, but a held key is carried as state and not as an event.
    linux_prepare_input(&next, &input);
    EXPECT_EQ(next.eventCount, 0u);
}

// What the loop leaves for the next frame: a second press of a key or button
// already pressed in this frame, and any input event once the queue is full.
TEST(EventQueue, ASecondPressOrAFullQueueWaitsForTheNextFrame)
{
    AppInput input = fresh_input();
    // The answer is 1 when the event has to wait. The last argument is the raw X key code or
    // button number, not the mapped key.
    EXPECT_EQ(linux_input_would_collapse(&input, AppInputEvent_KeyPress, 114), 0u);
    linux_input_key(&input, 114, 1, 0);
    linux_input_key(&input, 114, 0, 0);
    // After a tap the pressed flag is 0 again, as "001/2" shows, so the answer cannot rest on that
    // flag alone.
    EXPECT_EQ(linux_input_would_collapse(&input, AppInputEvent_KeyPress, 114), 1u) << "Right again";
    EXPECT_EQ(linux_input_would_collapse(&input, AppInputEvent_KeyRelease, 114), 0u);
    EXPECT_EQ(linux_input_would_collapse(&input, AppInputEvent_KeyPress, 113), 0u) << "Left";
    EXPECT_EQ(linux_input_would_collapse(&input, AppInputEvent_KeyPress, 77), 0u) << "no key";
    linux_input_button(&input, 1, 1, 0);
    linux_input_button(&input, 1, 0, 0);
    EXPECT_EQ(linux_input_would_collapse(&input, AppInputEvent_ButtonPress, 1), 1u) << "a second click";
    EXPECT_EQ(linux_input_would_collapse(&input, AppInputEvent_ButtonPress, 3), 0u);
    // Wheel presses add up in one number, so several can share a frame without losing any.
    EXPECT_EQ(linux_input_would_collapse(&input, AppInputEvent_ButtonPress, 4), 0u) << "the wheel";

    AppInput full = fresh_input();
    // Each click queues two events, so half the capacity in clicks fills the queue exactly.
    for (u32 i = 0; i < APP_INPUT_EVENT_CAPACITY / 2; ++i)
    {
        linux_input_button(&full, 2, 1, 0);
        linux_input_button(&full, 2, 0, 0);
    }
    EXPECT_EQ(full.eventCount, APP_INPUT_EVENT_CAPACITY);
    // This key was never pressed in the frame, so only the full queue can make its release wait.
    EXPECT_EQ(linux_input_would_collapse(&full, AppInputEvent_KeyRelease, 38), 1u);
    linux_input_button(&full, 3, 1, 0); // taken into the state, not the queue
    EXPECT_EQ(full.eventCount, APP_INPUT_EVENT_CAPACITY);
}

TEST(FrameRecords, CarriedAndClearedFields)
{
    AppInput previous = fresh_input();
    linux_input_key(&previous, 38, 1, 0);
    linux_input_button(&previous, 1, 1, 0);
    linux_input_button(&previous, 4, 1, 0);
    linux_input_text(&previous, (const u8*)"a", 1);
    previous.modifiers = 0x04;
    previous.mousePosition = v2{3, 4};
    previous.clipboardState = ClipboardState_Received;
    previous.clipboard = OA_String{2, (u8*)"hi"};
    previous.targetFrameRate = 5.0f;
    previous.requests = AppRequest_Quit;

    AppInput current = fresh_input();
    // Starts with bits set, so the zero expected below proves that the requests are cleared and
    // not merely left alone.
    current.requests = 0xFF;
    linux_prepare_input(&current, &previous);
    EXPECT_EQ(state_of(current.keys['a']), "100/0");
    EXPECT_EQ(state_of(current.mouseButtons[MouseButton_Left]), "100/0");
    EXPECT_EQ(current.wheel, 0);
    EXPECT_EQ(current.text.size, 0u);
    // The text must point into this frame's own buffer; a plain copy of the record would leave it
    // pointing into the previous frame's.
    EXPECT_EQ(current.text.data, current.textBuffer);
    EXPECT_EQ(current.modifiers, 0x04u);
    EXPECT_EQ(current.mousePosition.x, 3.0f);
    EXPECT_EQ(current.clipboardState, (u32)ClipboardState_Idle); // Received lasts one frame
    // Only the state goes back to idle; the text received stays readable in later frames.
    EXPECT_EQ(current.clipboard.size, 2u);
    EXPECT_EQ(current.targetFrameRate, 5.0f);
    EXPECT_EQ(current.requests, 0u);
}

// Once the focus is gone, the key releases go to another window, so anything still marked as held
// would stay stuck down.
TEST(FrameRecords, LosingTheFocusLetsGoOfEverythingHeld)
{
    AppInput input = fresh_input();
    linux_input_key(&input, 37, 1, 0);
    linux_input_key(&input, 38, 1, kControl);
    linux_input_button(&input, 3, 1, 0);
    linux_input_focus_out(&input);
    // The count is 2 because the press came in this same frame and the focus loss adds a proper
    // release to it.
    EXPECT_EQ(state_of(input.keys[AppKey_LeftCtrl]), "001/2");
    EXPECT_EQ(state_of(input.keys['a']), "001/2");
    EXPECT_EQ(state_of(input.mouseButtons[MouseButton_Right]), "001/2");
    EXPECT_EQ(input.modifiers, 0u);
    // Losing the focus also slows the loop, from 30 frames a second to 5.
    EXPECT_EQ(input.targetFrameRate, 5.0f);
}

// The loop's pace: the focus's rate, raised to the focused one while the
// application asks to keep it; the request itself is cleared every frame.
TEST(FrameRecords, TheKeptFrameRateOutrunsALostFocus)
{
    struct Case
    {
        f32 target;
        u32 requests;
        f32 rate;
    } cases[] = {
        {30.0f, 0, 30.0f},
        {5.0f, 0, 5.0f},
        {5.0f, AppRequest_KeepFrameRate, 30.0f},
        {30.0f, AppRequest_KeepFrameRate, 30.0f},
        {5.0f, AppRequest_FrameUnchanged, 5.0f},
        {5.0f, AppRequest_FrameUnchanged | AppRequest_KeepFrameRate, 30.0f},
        {60.0f, AppRequest_KeepFrameRate, 60.0f}, // never lowered
    };
    for (const Case& c : cases)
    {
        AppInput input = fresh_input();
        input.targetFrameRate = c.target;
        input.requests = c.requests;
        // Keeping the rate works as a lower bound of 30 on the target: 5 becomes 30, while 60
        // stays. The FrameUnchanged bit has no effect on the rate, alone or combined.
        EXPECT_EQ(linux_frame_rate(&input), c.rate) << c.target << " " << c.requests;
    }
    AppInput previous = fresh_input();
    linux_input_focus_out(&previous);
    previous.requests = AppRequest_KeepFrameRate;
    AppInput current = fresh_input();
    // Preparing the frame carries the unfocused rate of 5 but not the request, so an application
    // that wants 30 has to ask again in each frame.
    linux_prepare_input(&current, &previous);
    EXPECT_EQ(linux_frame_rate(&current), 5.0f);
}

TEST(ClipboardText, CutOnAWholeUtf8Sequence)
{
    // One byte of the buffer is kept for the closing zero, so the longest copy here is 16,383
    // bytes.
    static u8 buffer[LINUX_CLIPBOARD_CAPACITY];
    struct Case
    {
        std::string text;
        u32 expected;
    };
    // Characters start at even offsets, so a cut at 16,383 would keep half of one; the copy steps
    // back one byte to 16,382.
    std::string twoByte;
    while (twoByte.size() < 20000) twoByte += "\xC3\xA9"; // 16,383 falls inside a character
    // The two leading bytes shift the boundaries: 2 + 4 * 4095 is 16,382, and the next character
    // would end at 16,386. A single lead byte fits under the limit and must be dropped.
    std::string fourByte = "ab";
    while (fourByte.size() < 20000) fourByte += "\xF0\x9F\x8E\xB5"; // 16,382 + 4k: cut inside
    const Case cases[] = {
        {"hello", 5},
        {std::string(16383, 'x'), 16383},
        {std::string(20000, 'x'), 16383},
        {twoByte, 16382},
        {fourByte, 16382},
        {"", 0},
    };
    for (const Case& c : cases)
    {
        OA_String text = {(u32)c.text.size(), (u8*)c.text.data()};
        OA_String copy = linux_copy_clipboard_text(buffer, sizeof(buffer), text);
        EXPECT_EQ(copy.size, c.expected) << c.text.size();
        // The buffer is shared by all cases, so the zero must be written each time: the two-byte
        // text ends at 16,382, where the case before it left an 'x'.
        EXPECT_EQ(copy.data[copy.size], 0);
        EXPECT_EQ(memcmp(copy.data, c.text.data(), copy.size), 0);
    }
}
