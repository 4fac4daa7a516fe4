// test_gl_back_buffer.cpp: the record of what the back buffer may be
// trusted with, moved by each of its events from each state it can be in:
// its rules hold after every event, and each event does what it says and
// nothing more. No window: the record is plain data.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "linux_simple_opengl.h"

namespace
{
const u32 W = 720, H = 320;
const u32 Framebuffer = 7, Texture = 8;

// The rules written beside the record.
void expect_rules(const OpenGLBackBuffer& b, const std::string& where)
{
    EXPECT_TRUE(!b.keptBehind || b.holdsPresented) << where << ": keptBehind without holdsPresented";
    EXPECT_TRUE(!b.holdsPresented || (b.keptFramebuffer && b.keptWidth && b.keptHeight))
        << where << ": holdsPresented without a kept frame";
    // A copy is put back only while it is up to date.
    EXPECT_TRUE(!opengl_back_restorable(&b) || !b.keptBehind) << where << ": a lagging copy restorable";
}

bool same(const OpenGLBackBuffer& a, const OpenGLBackBuffer& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

OpenGLBackBuffer record(u32 fit, u32 swap, u32 kept, u32 keptWidth, u32 keptHeight, u32 holds, u32 behind)
{
    OpenGLBackBuffer b = {};
    b.fitWidth = fit ? W : 0, b.fitHeight = fit ? H : 0;
    b.swapWidth = swap ? W : 0, b.swapHeight = swap ? H : 0;
    if (kept) b.keptFramebuffer = Framebuffer, b.keptTexture = Texture, b.keptWidth = keptWidth, b.keptHeight = keptHeight;
    b.holdsPresented = holds;
    b.keptBehind = behind;
    return b;
}

struct StateCase
{
    const char* name;
    OpenGLBackBuffer back;
};

struct EventCase
{
    const char* name;
    OpenGLBackEvent event;
    OpenGLBackEventArgs args;
};
} // namespace

TEST(GlBackBuffer, EveryEventFromEveryStateKeepsTheRulesAndDoesWhatItSays)
{
    //                             fit swap kept  its size   holds behind
    const StateCase states[] = {
        {"fresh", record(0, 0, 0, 0, 0, 0, 0)},
        {"a whole frame swapped, nothing kept", record(1, 1, 0, 0, 0, 0, 0)},
        {"kept at the buffer's size", record(1, 1, 1, W, H, 0, 0)},
        {"kept and put back", record(1, 1, 1, W, H, 1, 0)},
        {"put back, the copy lagging", record(1, 1, 1, W, H, 1, 1)},
        {"kept at another size", record(1, 1, 1, 800, 600, 0, 0)},
        {"kept, the buffer's size unknown", record(0, 1, 1, W, H, 0, 0)},
        {"put back, then a whole frame of unknown fit", record(0, 1, 1, W, H, 1, 0)},
        {"lagging, then a whole frame of unknown fit", record(0, 1, 1, W, H, 1, 1)},
        {"kept, the swap's size unknown", record(1, 0, 1, W, H, 0, 0)},
    };
    const EventCase events[] = {
        {"size read, the frame's", OpenGLBack_SizeRead, {W, H, {W, H}, 0, 0}},
        {"size read, the window grew", OpenGLBack_SizeRead, {W, H, {800, 600}, 0, 0}},
        {"size read, not readable", OpenGLBack_SizeRead, {W, H, {0, 0}, 0, 0}},
        {"restored", OpenGLBack_Restored, {}},
        {"kept at the frame's size", OpenGLBack_Kept, {W, H, {0, 0}, Framebuffer, Texture}},
        {"kept at a new size", OpenGLBack_Kept, {800, 600, {0, 0}, Framebuffer, Texture}},
        {"kept, of no size", OpenGLBack_Kept, {0, 0, {0, 0}, Framebuffer, Texture}},
        {"kept, without a framebuffer", OpenGLBack_Kept, {W, H, {0, 0}, 0, Texture}},
        {"presented", OpenGLBack_Presented, {}},
        {"copied out", OpenGLBack_CopiedOut, {}},
        {"kept frame shown", OpenGLBack_KeptShown, {}},
    };
    for (const StateCase& state : states)
    {
        expect_rules(state.back, std::string(state.name) + " (the state itself)");
        for (const EventCase& e : events)
        {
            const std::string where = std::string(state.name) + ", " + e.name;
            const OpenGLBackBuffer before = state.back;
            OpenGLBackBuffer b = before;
            opengl_back_buffer_event(&b, e.event, e.args);
            expect_rules(b, where);

            OpenGLBackBuffer expected = before;
            switch (e.event)
            {
            case OpenGLBack_SizeRead:
            {
                bool filled = before.swapWidth == e.args.width && before.swapHeight == e.args.height &&
                              e.args.sizeRead[0] == e.args.width && e.args.sizeRead[1] == e.args.height;
                expected.fitWidth = filled ? e.args.width : 0;
                expected.fitHeight = filled ? e.args.height : 0;
                expected.swapWidth = e.args.sizeRead[0];
                expected.swapHeight = e.args.sizeRead[1];
                break;
            }
            case OpenGLBack_Restored:
                expected.holdsPresented = before.holdsPresented || opengl_back_restorable(&before);
                break;
            case OpenGLBack_Kept:
                if (!e.args.framebuffer || !e.args.width || !e.args.height) break;
                expected.keptFramebuffer = e.args.framebuffer;
                expected.keptTexture = e.args.texture;
                expected.keptWidth = e.args.width;
                expected.keptHeight = e.args.height;
                expected.keptBehind = 0;
                break;
            case OpenGLBack_CopiedOut:
                if (before.holdsPresented)
                {
                    expected.keptBehind = 1;
                    break;
                }
                [[fallthrough]];
            case OpenGLBack_Presented:
                expected.holdsPresented = expected.keptBehind = 0;
                // What the lagging copy lacked is gone with the back buffer.
                if (before.keptBehind) expected.fitWidth = expected.fitHeight = 0;
                break;
            case OpenGLBack_KeptShown:
                expected.holdsPresented = expected.keptBehind = 0;
                if (before.keptBehind) expected.fitWidth = expected.fitHeight = 0;
                expected.swapWidth = expected.swapHeight = 0;
                break;
            }
            EXPECT_TRUE(same(b, expected)) << where;
            // A copy that lagged and was presented over is not put back,
            // nor built on, until a frame was kept again.
            if (before.keptBehind && (e.event == OpenGLBack_Presented || e.event == OpenGLBack_KeptShown))
            {
                EXPECT_FALSE(opengl_back_restorable(&b)) << where;
                EXPECT_FALSE(opengl_back_holds(&b, W, H)) << where;
            }
        }
    }
}

// The predicates the frame's decisions take, on the record alone.
TEST(GlBackBuffer, ThePredicatesReadTheKeptFrameFromTheRecord)
{
    OpenGLBackBuffer b = record(1, 1, 1, W, H, 1, 0);
    EXPECT_TRUE(opengl_back_holds(&b, W, H));
    EXPECT_FALSE(opengl_back_holds(&b, W + 1, H));
    EXPECT_TRUE(opengl_back_kept_of(&b, W, H));
    EXPECT_TRUE(opengl_back_restorable(&b));
    const u32 size[2] = {W, H};
    EXPECT_TRUE(opengl_back_fits(&b, W, H, true, size));
    EXPECT_FALSE(opengl_back_fits(&b, W, H, false, size));

    OpenGLBackBuffer none = record(1, 1, 0, 0, 0, 0, 0);
    EXPECT_FALSE(opengl_back_kept_of(&none, 0, 0)); // no copy, whatever its size
    EXPECT_FALSE(opengl_back_restorable(&none));

    OpenGLBackBuffer other = record(1, 1, 1, 800, 600, 0, 0);
    EXPECT_FALSE(opengl_back_restorable(&other)); // not of the buffer's size
}

// Whole frames presented by sub-buffer copies and swaps, each with the
// window's size as read after its drawing: the frame whose window changed
// size around it (a window manager's full screen) is not known to fill the
// window, and the next one, drawn after the swap that took the new size, is.
// Swapped frames, and a partial frame (drawn only into a fitting buffer),
// always count as filling.
TEST(GlBackBuffer, AFrameTheWindowGrewAroundIsNotKnownToFillIt)
{
    static OpenGL gl; // too large for the stack
    gl.presentMode = OpenGLPresent_CopySubBuffer;
    struct Frame
    {
        const char* name;
        u32 width, height; // the frame's, and the window's as read after it
        bool fills;
    };
    const Frame frames[] = {
        {"the first frame: no swap took a size yet", W, H, false},
        {"the same size again", W, H, true},
        {"the same size once more", W, H, true},
        {"full screen: the buffer may still be of the old size", 1600, 1024, false},
        {"the frame after the swap", 1600, 1024, true},
        {"back out of full screen", W, H, false},
        {"the frame after it", W, H, true},
    };
    for (const Frame& f : frames)
    {
        gl.settings.width = f.width;
        gl.settings.height = f.height;
        gl.drawn.whole = 1;
        opengl_back_buffer_event(&gl.back, OpenGLBack_SizeRead, {f.width, f.height, {f.width, f.height}, 0, 0});
        opengl_back_buffer_event(&gl.back, OpenGLBack_Presented);
        EXPECT_EQ(linux_frame_fills_window(&gl), f.fills) << f.name;
    }

    // The size read after the drawing is not the frame's: the window moved
    // on while it was drawn.
    opengl_back_buffer_event(&gl.back, OpenGLBack_SizeRead, {W, H, {W + 10, H}, 0, 0});
    opengl_back_buffer_event(&gl.back, OpenGLBack_Presented);
    EXPECT_FALSE(linux_frame_fills_window(&gl));

    gl.drawn.whole = 0;
    EXPECT_TRUE(linux_frame_fills_window(&gl)) << "a partial frame";
    gl.drawn.whole = 1;
    for (u32 mode : {(u32)OpenGLPresent_Swap, (u32)OpenGLPresent_BufferAge})
    {
        gl.presentMode = mode;
        EXPECT_TRUE(linux_frame_fills_window(&gl)) << "present mode " << mode;
    }
}
