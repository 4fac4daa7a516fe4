// screen_ring_support.h: the whole application frame (the screen driver)
// over the simulated ring in process: the protocol handler stepped after
// every frame and the ring advanced on the same fake clock, so the
// loudspeakers' own registers show what the screens' controls did.
//
//   ScreenHarness s;
//   ScreenRing ring(&s);
//   ring_sim_reset(&ring.sim, 3);   // the ring as a test wants it
//   ring.sync(3);                   // counted and synced
//   ring.click(s.find("Digital 2"));
//   ring.run_ms(500);
//   ring_sim_copy_speaker(&ring.sim, 1).source ...
#pragma once

#include "midi_ring_support.h"
#include "ring_sim/ring_sim.h"
#include "screen_support.h"

struct ScreenRing
{
    TestMidiRing input;
    RingSim sim;
    MidiPort port = {};
    ScreenHarness* s;

    explicit ScreenRing(ScreenHarness* harness) : s(harness)
    {
        s->h.memory.midiInput = input.ring;
        s->h.memory.platform.midiSend = ring_sim_platform_midi_send;
        gRingSimSend = &sim;
    }
    ~ScreenRing() { gRingSimSend = nullptr; }
    ScreenRing(const ScreenRing&) = delete;
    ScreenRing& operator=(const ScreenRing&) = delete;

    Zr5MidiHandler* handler() { return &s->app()->midiHandler; }

    // The application frame, then the handler's step and the ring's time.
    void frame()
    {
        s->frame();
        handler()->outputPort = &port;
        zr5_midi_handle(handler(), s->dt);
        ring_sim_advance(&sim, (u64)(s->dt * 1000.0f + 0.5f));
    }
    void run_ms(u32 ms)
    {
        for (u32 t = 0; t < ms; t += (u32)(s->dt * 1000.0f + 0.5f)) frame();
    }
    // The window settled, then frames until the ring's loudspeakers are
    // counted and synced and nothing waits to be sent.
    void sync(u32 speakers)
    {
        s->settle();
        ring_sim_set_input_ring(&sim, &s->h.memory.midiInput);
        for (u32 t = 0; t < 20000; t += 33)
        {
            frame();
            if (s->app()->syncState == SyncState_Synced && zr5_midi_queue_is_empty(handler()) &&
                !handler()->awaitingAnnounce.load())
                break;
        }
        ASSERT_EQ(s->app()->syncState, (u32)SyncState_Synced);
        ASSERT_EQ(s->app()->speakerCount, speakers);
    }
    // A click in the ring's time: the pointer's frame, then the click's.
    void click(const ScreenPoint& p)
    {
        s->move(p);
        frame();
        s->h.input.mouseButtons[MouseButton_Left] = ButtonState{0, 0, 1, 2};
        frame();
    }
    // The button down, held over `frames` frames, then up.
    void held_click(const ScreenPoint& p, int frames)
    {
        s->move(p);
        frame();
        s->h.input.mouseButtons[MouseButton_Left] = ButtonState{1, 1, 0, 1};
        frame();
        s->h.input.mouseButtons[MouseButton_Left] = ButtonState{1, 0, 0, 0};
        for (int i = 0; i < frames; ++i) frame();
        s->h.input.mouseButtons[MouseButton_Left] = ButtonState{0, 0, 1, 1};
        frame();
    }
    // Two clicks, two frames apart, as a double click.
    void double_click(const ScreenPoint& p)
    {
        click(p);
        s->h.input.mouseButtons[MouseButton_Left] = ButtonState{0, 0, 0, 0};
        frame();
        s->h.input.mouseButtons[MouseButton_Left] = ButtonState{0, 0, 1, 2};
        frame();
    }
    // Button down at `from`, `steps` moving frames to `to`, button up there.
    void drag(const ScreenPoint& from, const ScreenPoint& to, int steps)
    {
        s->move(from);
        frame();
        s->h.input.mouseButtons[MouseButton_Left] = ButtonState{1, 1, 0, 1};
        frame();
        s->h.input.mouseButtons[MouseButton_Left] = ButtonState{1, 0, 0, 0};
        for (int i = 1; i <= steps; ++i)
        {
            ScreenPoint p = from;
            p.pixel = v2{from.pixel.x + (to.pixel.x - from.pixel.x) * (f32)i / (f32)steps,
                         from.pixel.y + (to.pixel.y - from.pixel.y) * (f32)i / (f32)steps};
            p.x = (int)p.pixel.x;
            p.y = (int)p.pixel.y;
            s->move(p);
            frame();
        }
        s->h.input.mouseButtons[MouseButton_Left] = ButtonState{0, 0, 1, 1};
        frame();
    }
};

// A test of its own harness and ring, made anew for every case (both are
// large, hence on the heap).
struct ScreenRingTest : ::testing::Test
{
    ScreenHarness* s = nullptr;
    ScreenRing* ring = nullptr;

    void SetUp() override
    {
        s = new ScreenHarness();
        ring = new ScreenRing(s);
    }
    void TearDown() override
    {
        delete ring;
        ring = nullptr;
        delete s;
        s = nullptr;
    }
};
