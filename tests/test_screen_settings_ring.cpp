// The settings panel over the simulated ring: the whole application frame
// (the screen driver) with the protocol handler stepped after every frame
// and the ring advanced on the same fake clock, so the loudspeakers' own
// registers show what the panel's controls did.
#include "midi_ring_support.h"
#include "ring_sim/ring_sim.h"
#include "screen_support.h"

namespace
{
struct SettingsRingTest : ::testing::Test
{
    TestMidiRing input;
    RingSim sim;
    MidiPort port = {};
    ScreenHarness* s = nullptr;

    void SetUp() override
    {
        s = new ScreenHarness();
        s->h.memory.midiInput = input.ring;
        s->h.memory.platform.midiSend = ring_sim_platform_midi_send;
        gRingSimSend = &sim;
    }
    void TearDown() override
    {
        delete s;
        s = nullptr;
        gRingSimSend = nullptr;
    }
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
    // n loudspeakers counted and synced, pairs switched left then right.
    void connect(u32 n)
    {
        ring_sim_reset(&sim, n);
        // The power LED at the slider's top, as a stored preset would have set it.
        for (u32 k = 1; k <= n; ++k) ring_sim_speaker(&sim, k)->led = 50;
        for (SpeakerSection section : {SpeakerSection_Front, SpeakerSection_Rear, SpeakerSection_Surround})
        {
            u8 b = zr5_section_first(n, section);
            if (b) ring_sim_set_switch(&sim, b + 1, true);
        }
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
        ASSERT_EQ(s->app()->speakerCount, n);
        s->app()->settingsOpen = 1;
        s->width = 1800;
        s->height = 2400;
        run_ms(300);
    }
    u8 led(u32 n) { return ring_sim_copy_speaker(&sim, n).led; }
    ScreenPoint text_point(const std::string& text)
    {
        for (const ScreenItem& item : s->items())
        {
            if (item.type != OruiCommand_Text || item.text != text) continue;
            ScreenPoint p = s->point_at(v2{(item.rect.min.x + item.rect.max.x) * 0.5f,
                                           (item.rect.min.y + item.rect.max.y) * 0.5f});
            p.rect = item.rect;
            return p;
        }
        ADD_FAILURE() << "no text " << text;
        return ScreenPoint{};
    }
    // A click in the ring's time: the pointer's frame, then the click's.
    void click(const ScreenPoint& p)
    {
        s->move(p);
        frame();
        s->h.input.mouseButtons[MouseButton_Left] = ButtonState{0, 0, 1, 2};
        frame();
    }
};
} // namespace

TEST_F(SettingsRingTest, IdentifyLightsOneLoudspeakerForThreeSeconds)
{
    connect(3);
    for (u32 n = 1; n <= 3; ++n) ASSERT_EQ(led(n), 50) << n;
    click(s->find("C"));
    run_ms(1000);
    EXPECT_EQ(led(3), 127);
    EXPECT_EQ(led(1), 1);
    EXPECT_EQ(led(2), 1);
    run_ms(1500);
    EXPECT_EQ(led(3), 127); // still within the three seconds
    run_ms(1500);
    for (u32 n = 1; n <= 3; ++n) EXPECT_EQ(led(n), 50) << n;
    EXPECT_EQ(s->app()->identifySpeaker, 0);
}

TEST_F(SettingsRingTest, HighShelfReachesBothFrontLoudspeakers)
{
    connect(2);
    click(text_point("Front Setup"));
    run_ms(200);
    ScreenPoint label = text_point("High Shelf:");
    // The slider's track: right of the minus button on the label's row.
    ScreenItem minus = {}, plus = {};
    bool haveMinus = false, havePlus = false;
    for (const ScreenItem& item : s->items())
    {
        if (item.type != OruiCommand_Icon || item.rect.max.y <= label.rect.min.y) continue;
        if (item.icon == OruiIcon_Minus && !haveMinus) minus = item, haveMinus = true;
        else if (item.icon == OruiIcon_Plus && haveMinus && !havePlus) plus = item, havePlus = true;
    }
    ASSERT_TRUE(haveMinus && havePlus);
    f32 y = (minus.rect.min.y + minus.rect.max.y) * 0.5f;
    s->move(s->point_at(v2{(minus.rect.max.x + plus.rect.min.x) * 0.5f, y}));
    frame();
    s->h.input.mouseButtons[MouseButton_Left] = ButtonState{1, 1, 0, 1};
    frame();
    s->h.input.mouseButtons[MouseButton_Left] = ButtonState{1, 0, 0, 0};
    for (int i = 1; i <= 6; ++i)
    {
        s->move(s->point_at(v2{(minus.rect.max.x + plus.rect.min.x) * 0.5f + 20.0f * (f32)i, y}));
        frame();
    }
    s->h.input.mouseButtons[MouseButton_Left] = ButtonState{0, 0, 1, 1};
    frame();
    u8 value = s->app()->workingSettings.preset.sections[SpeakerSection_Front].highShelf;
    EXPECT_GT(value, 64);
    run_ms(1000);
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 1).highShelf, value);
    EXPECT_EQ(ring_sim_copy_speaker(&sim, 2).highShelf, value);
}
