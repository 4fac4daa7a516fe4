// x_keys_support.h: characters the test types with xdotool given keys of
// their own on the server.
#pragma once

#include <gtest/gtest.h> // before Xlib, which defines None

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>

#include <vector>

namespace xkeys
{
// For a character missing from the keyboard map xdotool maps a spare
// keycode, sends it and maps it back at once; a client that reads the map in
// between (most often on a busy machine) takes the key for another character
// or for none. Mapped here once, before the client starts, the characters
// are plain keys. True when each keysym has a keycode.
inline bool map_keysyms(Display* display, const std::vector<KeySym>& keysyms)
{
    int low = 0, high = 0;
    XDisplayKeycodes(display, &low, &high);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(display, (KeyCode)low, high - low + 1, &perCode);
    if (!map) return false;
    bool all = true;
    int code = high;
    for (KeySym keysym : keysyms)
    {
        if (XKeysymToKeycode(display, keysym)) continue;
        for (; code >= low; --code)
        {
            const KeySym* row = map + (size_t)(code - low) * (size_t)perCode;
            bool spare = true;
            for (int i = 0; i < perCode; ++i) spare = spare && row[i] == NoSymbol;
            if (spare) break;
        }
        if (code < low)
        {
            all = false;
            break;
        }
        KeySym lower = keysym, upper = keysym;
        XConvertCase(keysym, &lower, &upper);
        KeySym pair[2] = {lower, upper};
        XChangeKeyboardMapping(display, code, 2, pair, 1);
        --code;
    }
    XFree(map);
    XSync(display, False);
    return all;
}
} // namespace xkeys
