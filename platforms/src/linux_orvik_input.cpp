// linux_orvik_input.cpp: the fixed key map and the rules by which key,
// button and pointer events change one frame's AppInput.
#include "linux_orvik.h"
#include "orvik_strings.h"

// X modifier masks as the core protocol numbers them.
#define LINUX_SHIFT_MASK (1u << 0)
// Bit 1, skipped between Shift and Control, is the core protocol's Lock mask; no rule here reads
// it.
#define LINUX_CONTROL_MASK (1u << 2)
#define LINUX_MOD1_MASK (1u << 3)

// The array sits in a struct because a constexpr function can return a struct by value but not a
// bare array.
struct LinuxKeyMap
{
    u8 keys[256];
};

// Indexes are X key codes, which on Linux are the kernel's key codes plus 8: Q is 16 there and 24
// here. The map goes by the key's position, whatever layout the user has chosen; typed characters
// come separately through linux_input_text. Entries not assigned stay 0, which the readers of the
// table take as "no mapped key", so no real key may have the value 0.
static constexpr LinuxKeyMap linux_build_key_map()
{
    LinuxKeyMap map = {};
    const char digits[] = "1234567890";
    for (u32 i = 0; i < 10; ++i) map.keys[10 + i] = (u8)digits[i];
    map.keys[20] = '-';
    map.keys[21] = '=';
    const char top[] = "qwertyuiop";
    for (u32 i = 0; i < 10; ++i) map.keys[24 + i] = (u8)top[i];
    map.keys[34] = '[';
    map.keys[35] = ']';
    const char middle[] = "asdfghjkl";
    for (u32 i = 0; i < 9; ++i) map.keys[38 + i] = (u8)middle[i];
    map.keys[47] = ';';
    map.keys[48] = '\'';
    map.keys[49] = '`';
    map.keys[51] = '\\';
    const char bottom[] = "zxcvbnm";
    for (u32 i = 0; i < 7; ++i) map.keys[52 + i] = (u8)bottom[i];
    map.keys[59] = ',';
    map.keys[60] = '.';
    map.keys[61] = '/';
    map.keys[65] = ' ';

    map.keys[22] = AppKey_Backspace;
    map.keys[23] = AppKey_Tab;
    map.keys[36] = AppKey_Enter;
    map.keys[9] = AppKey_Escape;
    map.keys[119] = AppKey_Delete;
    map.keys[110] = AppKey_Home;
    map.keys[115] = AppKey_End;
    map.keys[112] = AppKey_PageUp;
    map.keys[117] = AppKey_PageDown;
    map.keys[118] = AppKey_Insert;
    map.keys[66] = AppKey_CapsLock;
    map.keys[78] = AppKey_ScrollLock;
    map.keys[107] = AppKey_PrintScreen;
    map.keys[127] = AppKey_Pause;
    map.keys[133] = AppKey_Super;
    map.keys[111] = AppKey_Up;
    map.keys[116] = AppKey_Down;
    map.keys[113] = AppKey_Left;
    map.keys[114] = AppKey_Right;
    // F1 to F10 fill codes 67 to 76 in one run, which needs their AppKey values to be consecutive;
    // F11 and F12 lie apart and are set singly.
    for (u32 i = 0; i < 10; ++i) map.keys[67 + i] = (u8)(AppKey_F1 + i);
    map.keys[95] = AppKey_F11;
    map.keys[96] = AppKey_F12;
    map.keys[90] = AppKey_Keypad0;
    map.keys[87] = AppKey_Keypad1;
    map.keys[88] = AppKey_Keypad2;
    map.keys[89] = AppKey_Keypad3;
    map.keys[83] = AppKey_Keypad4;
    map.keys[84] = AppKey_Keypad5;
    map.keys[85] = AppKey_Keypad6;
    map.keys[79] = AppKey_Keypad7;
    map.keys[80] = AppKey_Keypad8;
    map.keys[81] = AppKey_Keypad9;
    map.keys[106] = AppKey_KeypadDivide;
    map.keys[63] = AppKey_KeypadMultiply;
    map.keys[86] = AppKey_KeypadAdd;
    map.keys[82] = AppKey_KeypadSubtract;
    map.keys[91] = AppKey_KeypadDecimal;
    map.keys[104] = AppKey_KeypadEnter;
    map.keys[37] = AppKey_LeftCtrl;
    map.keys[105] = AppKey_RightCtrl;
    map.keys[50] = AppKey_LeftShift;
    map.keys[62] = AppKey_RightShift;
    map.keys[64] = AppKey_LeftAlt;
    map.keys[108] = AppKey_RightAlt;
    return map;
}

static constexpr LinuxKeyMap gKeyMap = linux_build_key_map();
extern const u8 gKeyFromX11Map[256];
// An array cannot be initialised from another array, so the macros spell out the 256 elements:
// K64(64) covers keys[64] to keys[127], and four such runs fill the table.
const u8 gKeyFromX11Map[256] = {
#define K(i) gKeyMap.keys[i]
#define K8(i) K(i), K(i + 1), K(i + 2), K(i + 3), K(i + 4), K(i + 5), K(i + 6), K(i + 7)
#define K64(i) K8(i), K8(i + 8), K8(i + 16), K8(i + 24), K8(i + 32), K8(i + 40), K8(i + 48), K8(i + 56)
    K64(0), K64(64), K64(128), K64(192)
#undef K64
#undef K8
#undef K
};

// A press of a button already down changes nothing, so it is not counted twice. A press and
// release within one frame end with isDown 0, pressed 0, released 1 and transitions 2: such a tap
// shows in transitions and the event queue, not in pressed.
void linux_button_press(ButtonState* button)
{
    if (button->isDown) return;
    button->isDown = 1;
    button->pressed = 1;
    button->released = 0;
    button->transitions = (u8)(button->transitions + 1);
}

void linux_button_release(ButtonState* button)
{
    // Releasing what is not held is a no-op, which lets linux_input_focus_out run over every key
    // without marking the idle ones as released.
    if (!button->isDown) return;
    button->isDown = 0;
    button->pressed = 0;
    button->released = 1;
    button->transitions = (u8)(button->transitions + 1);
}

// Runs before the frame's first event, since the handlers build on the held states and empty queue
// left here. It does not set dt, quitRequested or mouseClipPosition; the main loop fills those
// itself.
void linux_prepare_input(AppInput* current, const AppInput* previous)
{
    for (u32 i = 0; i < AppKey_Count; ++i) current->keys[i] = ButtonState{previous->keys[i].isDown, 0, 0, 0};
    for (u32 i = 0; i < MouseButton_Count; ++i)
        current->mouseButtons[i] = ButtonState{previous->mouseButtons[i].isDown, 0, 0, 0};
    current->modifiers = previous->modifiers;
    current->mousePosition = previous->mousePosition;
    current->textBuffer[0] = 0;
    // The text must point at this record's own buffer; copying the previous string would leave it
    // pointing into the other record.
    current->text = OA_String{0, current->textBuffer};
    current->wheel = 0;
    // Received is shown for one frame and then falls back to Idle, while Requested and Owned last
    // until something changes them. The clipboard text is carried over in either case.
    current->clipboardState = previous->clipboardState == ClipboardState_Received ? (u32)ClipboardState_Idle
                                                                                  : previous->clipboardState;
    current->clipboard = previous->clipboard;
    current->targetFrameRate = previous->targetFrameRate;
    current->menuItemCount = previous->menuItemCount;
    current->menuItems = previous->menuItems;
    current->requests = 0;
    current->eventCount = 0;
}

// Queues an event with the modifiers and pointer as they are now; a full
// queue takes nothing (the loop reads no further events into such a frame).
static void linux_queue_event(AppInput* input, u32 kind, u32 code)
{
    if (input->eventCount >= APP_INPUT_EVENT_CAPACITY) return;
    AppInputEvent* event = &input->events[input->eventCount++];
    event->kind = (u8)kind;
    event->code = (u8)code;
    // Where this event's text would begin: with 2 bytes typed so far it is 2. linux_input_text
    // later compares it with the end of the text to find the owning key press.
    event->textStart = (u8)OA_MIN(input->text.size, 255u);
    event->textSize = 0;
    event->modifiers = input->modifiers;
    event->mousePosition = input->mousePosition;
    // For queued events this value is replaced when linux_input_clip_position runs after the last
    // event of the frame.
    event->mouseClipPosition = input->mouseClipPosition;
}

u32 linux_input_would_collapse(const AppInput* input, u32 kind, u32 code)
{
    if (input->eventCount >= APP_INPUT_EVENT_CAPACITY) return 1;
    // A release is held back only by a full queue, so press and release of one key fit in a frame;
    // a second press of it then waits.
    if (kind != AppInputEvent_KeyPress && kind != AppInputEvent_ButtonPress) return 0;
    // Queued events hold mapped codes, so the X code has to be translated the same way before the
    // comparison below.
    if (kind == AppInputEvent_KeyPress) code = code < 256 ? gKeyFromX11Map[code] : 0;
    else
    {
        switch (code)
        {
        case 1: code = MouseButton_Left; break;
        case 2: code = MouseButton_Middle; break;
        case 3: code = MouseButton_Right; break;
        case 8: code = MouseButton_Back; break;
        case 9: code = MouseButton_Forward; break;
        // Wheel buttons 4 and 5 end here: their steps add up in input->wheel, so several fit in
        // one frame.
        default: return 0;
        }
    }
    // Unmapped keys all share code 0, so a match between two of them would not mean the same key.
    if (!code) return 0;
    for (u32 i = 0; i < input->eventCount; ++i)
    {
        const AppInputEvent* event = &input->events[i];
        if (event->kind == kind && event->code == code) return 1;
    }
    return 0;
}

// A pair's two bits: kept when one is set and the pair is held, both when
// it is held with neither, none when it is not held.
static u32 linux_settle_pair(u32 modifiers, u32 mask, bool held)
{
    if (!held) return modifiers & ~mask;
    if ((modifiers & mask) == 0) return modifiers | mask;
    return modifiers;
}

// X reports the modifier state as it was just before the event, so pressing Left Shift arrives
// with the Shift bit still clear. For the modifier key itself isPress therefore decides, and for
// the other pairs xstate does. If Shift went down while the window had no focus, the next key
// event carries the Shift bit and linux_settle_pair sets both sides, as the side is unknown.
void linux_input_key(AppInput* input, u32 keycode, u32 isPress, u32 xstate)
{
    u32 key = keycode < 256 ? gKeyFromX11Map[keycode] : 0;
    if (key)
    {
        if (isPress) linux_button_press(input->keys + key);
        else linux_button_release(input->keys + key);
    }
    AppInputEvent* queued = nullptr;
    // An unmapped key's press is queued too, with code 0, so that text it types has an event to
    // belong to; its release is not.
    if (isPress || key)
    {
        u32 before = input->eventCount;
        linux_queue_event(input, isPress ? AppInputEvent_KeyPress : AppInputEvent_KeyRelease, key);
        // The count grows only if the queue had room, so queued stays null when the event was not
        // taken.
        if (input->eventCount > before) queued = &input->events[before];
    }

    u32 own = 0;
    switch (key)
    {
    case AppKey_LeftCtrl: own = KeyModifier_LeftCtrl; break;
    case AppKey_RightCtrl: own = KeyModifier_RightCtrl; break;
    case AppKey_LeftShift: own = KeyModifier_LeftShift; break;
    case AppKey_RightShift: own = KeyModifier_RightShift; break;
    case AppKey_LeftAlt: own = KeyModifier_LeftAlt; break;
    case AppKey_RightAlt: own = KeyModifier_RightAlt; break;
    default: break;
    }
    u32 modifiers = input->modifiers;
    if (own) modifiers = isPress ? (modifiers | own) : (modifiers & ~own);

    bool ctrlKey = (own & KeyModifier_Ctrl) != 0;
    bool shiftKey = (own & KeyModifier_Shift) != 0;
    bool altKey = (own & KeyModifier_Alt) != 0;
    bool ctrlHeld = ctrlKey ? isPress != 0 : (xstate & LINUX_CONTROL_MASK) != 0;
    bool shiftHeld = shiftKey ? isPress != 0 : (xstate & LINUX_SHIFT_MASK) != 0;
    bool altHeld = altKey ? isPress != 0 : (xstate & LINUX_MOD1_MASK) != 0;
    modifiers = linux_settle_pair(modifiers, KeyModifier_Ctrl, ctrlHeld);
    modifiers = linux_settle_pair(modifiers, KeyModifier_Shift, shiftHeld);
    modifiers = linux_settle_pair(modifiers, KeyModifier_Alt, altHeld);
    input->modifiers = modifiers;
    // The event was queued with the old modifiers; it is corrected so that a modifier's own press
    // already carries its bit.
    if (queued) queued->modifiers = modifiers;
}

void linux_input_key_repeat(AppInput* input, u32 keycode)
{
    u32 key = keycode < 256 ? gKeyFromX11Map[keycode] : 0;
    // Two transitions stand for the release and press of the pair. isDown and pressed stay as they
    // are, so a repeat is told apart by its KeyRepeat event.
    if (key) input->keys[key].transitions = (u8)(input->keys[key].transitions + 2);
    linux_queue_event(input, AppInputEvent_KeyRepeat, key);
}

void linux_input_text(AppInput* input, const u8* bytes, u32 count)
{
    // Text goes in whole or not at all, so a multi-byte character is never cut here.
    if (count == 0 || input->text.size + count > APP_INPUT_TEXT_MAX) return;
    // The bytes belong to the key press queued last when its text ends here.
    if (input->eventCount)
    {
        AppInputEvent* last = &input->events[input->eventCount - 1];
        b32 keyPress = last->kind == AppInputEvent_KeyPress || last->kind == AppInputEvent_KeyRepeat;
        // The key event must be queued before its text. With 3 bytes present, a press has
        // textStart 3 and textSize 0; a two-byte character matches at 3 and makes textSize 2.
        if (keyPress && (u32)last->textStart + last->textSize == input->text.size)
            last->textSize = (u8)(last->textSize + count);
    }
    copy_memory(input->textBuffer + input->text.size, bytes, count);
    input->text.size += count;
    input->text.data = input->textBuffer;
    input->textBuffer[input->text.size] = 0;
}

// Pointer events do not tell left from right, so each held pair gets both its bits; modifiers
// outside the three pairs are kept.
static void linux_pointer_modifiers(AppInput* input, u32 xstate)
{
    u32 modifiers = input->modifiers & ~(u32)(KeyModifier_Ctrl | KeyModifier_Shift | KeyModifier_Alt);
    if (xstate & LINUX_MOD1_MASK) modifiers |= KeyModifier_Alt;
    if (xstate & LINUX_CONTROL_MASK) modifiers |= KeyModifier_Ctrl;
    if (xstate & LINUX_SHIFT_MASK) modifiers |= KeyModifier_Shift;
    input->modifiers = modifiers;
}

void linux_input_button(AppInput* input, u32 xbutton, u32 isPress, u32 xstate)
{
    linux_pointer_modifiers(input, xstate);
    u32 button = MouseButton_None;
    switch (xbutton)
    {
    case 1: button = MouseButton_Left; break;
    case 2: button = MouseButton_Middle; break;
    case 3: button = MouseButton_Right; break;
    case 8: button = MouseButton_Back; break;
    case 9: button = MouseButton_Forward; break;
    case 4:
        // X sends a press and a release for each wheel step; counting only the press keeps one
        // step at 1. No event is queued for it.
        if (isPress) input->wheel += 1;
        return;
    case 5:
        if (isPress) input->wheel -= 1;
        return;
    default: return;
    }
    if (isPress) linux_button_press(input->mouseButtons + button);
    else linux_button_release(input->mouseButtons + button);
    linux_queue_event(input, isPress ? AppInputEvent_ButtonPress : AppInputEvent_ButtonRelease, button);
}

// Motion queues nothing: the last position of the frame wins, while events already queued keep the
// position they were made with.
void linux_input_motion(AppInput* input, f32 x, f32 y, u32 xstate)
{
    linux_pointer_modifiers(input, xstate);
    input->mousePosition = v2{x, y};
}

void linux_input_focus_out(AppInput* input)
{
    input->targetFrameRate = LINUX_UNFOCUSED_FRAME_RATE;
    input->modifiers = 0;
    // This changes held states only; no release events are queued.
    for (u32 i = 0; i < AppKey_Count; ++i) linux_button_release(input->keys + i);
    for (u32 i = 0; i < MouseButton_Count; ++i) linux_button_release(input->mouseButtons + i);
}

f32 linux_frame_rate(const AppInput* input)
{
    f32 rate = input->targetFrameRate;
    // Requests are written during the application's frame, so the rate is asked for after it: 5
    // with the request becomes 30. The negated comparison also catches a NaN rate.
    if ((input->requests & AppRequest_KeepFrameRate) && !(rate >= LINUX_FOCUSED_FRAME_RATE))
        rate = LINUX_FOCUSED_FRAME_RATE;
    return rate;
}

static v2 linux_clip_position(v2 position, u32 width, u32 height)
{
    // Pixels map to -1 to 1: at width 800, x = 0, 400 and 800 give -1, 0 and 1. y is not flipped,
    // so the top is -1. A zero size gives -1 instead of dividing by zero.
    return v2{width ? 2.0f * position.x / (f32)width - 1.0f : -1.0f,
              height ? 2.0f * position.y / (f32)height - 1.0f : -1.0f};
}

void linux_input_clip_position(AppInput* input, u32 width, u32 height)
{
    input->mouseClipPosition = linux_clip_position(input->mousePosition, width, height);
    for (u32 i = 0; i < input->eventCount && i < APP_INPUT_EVENT_CAPACITY; ++i)
        input->events[i].mouseClipPosition = linux_clip_position(input->events[i].mousePosition, width, height);
}

OA_String linux_copy_clipboard_text(u8* buffer, u32 capacity, OA_String text)
{
    // The full capacity goes in as the size, and copy_string_ gets the address so that it can set
    // the result. The bytes land in the caller's buffer; both clipboard paths of the loop pass the
    // same one, so each copy overwrites the text before it.
    OA_String copied = {capacity, buffer};
    copy_string_(text, &copied);
    return copied;
}
