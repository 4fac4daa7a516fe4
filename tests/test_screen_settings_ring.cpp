// The settings panel over the simulated ring: the whole application frame
// (the screen driver) with the protocol handler stepped after every frame
// and the ring advanced on the same fake clock, so the loudspeakers' own
// registers show what the panel's controls did.
#include "linux_files.h"
#include "screen_ring_support.h"
#include "zr5_preset_file.h"

namespace
{
struct SettingsRingTest : ScreenRingTest
{
    void frame() { ring->frame(); }
    void run_ms(u32 ms) { ring->run_ms(ms); }
    // n loudspeakers counted and synced, pairs switched left then right.
    void connect(u32 n)
    {
        ring_sim_reset(&ring->sim, n);
        // The power LED at the slider's top, as a stored preset would have set it.
        for (u32 k = 1; k <= n; ++k) ring_sim_speaker(&ring->sim, k)->led = 50;
        for (SpeakerSection section : {SpeakerSection_Front, SpeakerSection_Rear, SpeakerSection_Surround})
        {
            u8 b = zr5_section_first(n, section);
            if (b) ring_sim_set_switch(&ring->sim, b + 1, true);
        }
        ring->sync(n);
        if (HasFatalFailure()) return;
        s->app()->settingsOpen = 1;
        s->width = 1800;
        s->height = 2400;
        run_ms(300);
    }
    // Connected, on the factory Analog at the top of its ceiling (AnaSens 40: 103).
    void connect_at_the_analog_ceiling(u32 n)
    {
        connect(n);
        if (HasFatalFailure()) return;
        remote_set_volume(s->app(), 103);
        run_ms(1000);
        for (u32 k = 1; k <= n; ++k) ASSERT_EQ(ring_sim_copy_speaker(&ring->sim, k).volume, 103) << k;
    }
    u8 led(u32 n) { return ring_sim_copy_speaker(&ring->sim, n).led; }
    ScreenPoint text_point(const std::string& text)
    {
        ScreenPoint p = s->text_point(text);
        if (!p.found) ADD_FAILURE() << "no text " << text;
        return p;
    }
    void click(const ScreenPoint& p) { ring->click(p); }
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
    EXPECT_EQ(ring_sim_copy_speaker(&ring->sim, 1).highShelf, value);
    EXPECT_EQ(ring_sim_copy_speaker(&ring->sim, 2).highShelf, value);
}

// An opened preset's special options reach the loudspeakers and stay in the
// working preset: the sub types it sends make the handler queue Special
// again, which must not bring back the value the loudspeakers had.
TEST_F(SettingsRingTest, APresetsSpecialOptionsReachTheLoudspeakers)
{
    connect(3);
    if (HasFatalFailure()) return;
    ASSERT_EQ(ring_sim_copy_speaker(&ring->sim, 1).special, 1u);
    PresetDataV3 preset = s->app()->workingSettings.preset;
    preset.specialOptions = Zr5Special_Sync | Zr5Special_WarningOff;
    remote_apply_preset(s->app(), &preset, OA_STR("evening.zr5"));
    run_ms(2000);
    for (u32 n = 1; n <= 3; ++n) EXPECT_EQ(ring_sim_copy_speaker(&ring->sim, n).special, 3u) << "loudspeaker " << n;
    EXPECT_EQ(s->app()->workingSettings.preset.specialOptions, 3u);
}

// The input gain raised on the slider while loudspeaker 2 still plays Analog
// (its Source to Digital 1 was lost): no loudspeaker ever plays above the
// ceiling of its input and gain, and the level ends at what the highest gain
// on Analog allows.
TEST_F(SettingsRingTest, GainRaisedWhileALoudspeakerStillPlaysAnalog)
{
    connect_at_the_analog_ceiling(3);
    if (HasFatalFailure()) return;
    AppState* app = s->app();
    ring_sim_lose_next(&ring->sim, 2, Zr5Controller_Source, ZR5_CONFIRM_TRIES); // every write of it
    remote_set_audio_source(app, 1);
    run_ms(3000);
    ASSERT_EQ(ring_sim_copy_speaker(&ring->sim, 2).source & Zr5SourceInput_Mask, Zr5SourceKind_Analog);
    for (u32 n = 1; n <= 3; ++n) ring_sim_speaker(&ring->sim, n)->aboveCeiling = 0;

    click(text_point("Global Settings"));
    run_ms(200);
    ScreenPoint label = text_point("Analog Input Gain:");
    ScreenItem plus = {};
    bool havePlus = false;
    for (const ScreenItem& item : s->items())
    {
        if (item.type != OruiCommand_Icon || item.icon != OruiIcon_Plus) continue;
        if (item.rect.max.y <= label.rect.min.y) continue;
        plus = item;
        havePlus = true;
        break;
    }
    ASSERT_TRUE(havePlus);
    ScreenPoint button =
        s->point_at(v2{(plus.rect.min.x + plus.rect.max.x) * 0.5f, (plus.rect.min.y + plus.rect.max.y) * 0.5f});
    // +12 dB to +17 dB, a step a click.
    for (int i = 0; i < 5 && app->workingSettings.preset.analogInputGain > 0; ++i)
    {
        click(button);
        run_ms(100);
    }
    ASSERT_EQ(app->workingSettings.preset.analogInputGain, 0);
    run_ms(4000);
    for (u32 n = 1; n <= 3; ++n)
    {
        RingSimSpeaker sp = ring_sim_copy_speaker(&ring->sim, n);
        EXPECT_EQ(sp.anaSens, 0) << "loudspeaker " << n;
        EXPECT_LE(sp.volume, ring_sim_ceiling(&sp)) << "loudspeaker " << n;
        EXPECT_EQ(sp.aboveCeiling, 0u) << "loudspeaker " << n;
        EXPECT_EQ(sp.volume, 93) << "loudspeaker " << n;
    }
    EXPECT_EQ(app->volume, 93);
}

// A preset with a higher input gain and Digital 1, opened through the file
// window while the ring plays Analog at the top of its ceiling: the gain
// never reaches a loudspeaker still on Analog at that level, and Digital 1
// keeps the level the user had.
TEST_F(SettingsRingTest, APresetWithAHigherGainOpenedThroughTheFileWindow)
{
    s->h.memory.platform.getAllInDir = linux_get_all_in_dir;
    connect_at_the_analog_ceiling(3);
    if (HasFatalFailure()) return;
    AppState* app = s->app();
    PresetDataV3 preset = app->workingSettings.preset;
    preset.selectedSource = 1;
    preset.analogInputGain = 0; // on Analog this would allow 93
    std::string path = s->h.path("evening.zr5");
    ASSERT_NE(store_preset_file(&preset, OA_String{(u32)path.size(), (u8*)path.data()}), 0u);
    for (u32 n = 1; n <= 3; ++n) ring_sim_speaker(&ring->sim, n)->aboveCeiling = 0;

    s->key('o', KeyModifier_LeftCtrl);
    run_ms(100);
    ScreenPoint entry = text_point("evening.zr5");
    ASSERT_TRUE(entry.found);
    ring->double_click(entry);
    run_ms(6000);
    ASSERT_EQ(app->workingSettings.preset.analogInputGain, 0) << "the preset was opened";
    for (u32 n = 1; n <= 3; ++n)
    {
        RingSimSpeaker sp = ring_sim_copy_speaker(&ring->sim, n);
        EXPECT_EQ(sp.anaSens, 0) << "loudspeaker " << n;
        EXPECT_NE(sp.source & Zr5SourceInput_Mask, Zr5SourceKind_Analog) << "loudspeaker " << n;
        EXPECT_EQ(sp.aboveCeiling, 0u) << "loudspeaker " << n;
        EXPECT_EQ(sp.volume, 103) << "loudspeaker " << n;
    }
    EXPECT_EQ(app->volume, 103);
}

// Every loudspeaker switched to Analog on its own panel while the ring plays
// Digital at the top: each is brought down alone, and the main screen's
// read-out and the remote unit then show the level they play, not the one
// none of them plays any more.
TEST_F(SettingsRingTest, TheLevelReadOutShowsWhatTheLoudspeakersPlay)
{
    ring_sim_reset(&ring->sim, 3, 3);
    ring->sync(3);
    if (HasFatalFailure()) return;
    AppState* app = s->app();
    // Digital 1 chosen here: the remote unit keeps the source shown.
    remote_set_audio_source(app, 1);
    run_ms(1500);
    remote_set_volume(app, 127);
    run_ms(1500);
    for (u32 k = 1; k <= 3; ++k) ASSERT_EQ(ring_sim_copy_speaker(&ring->sim, k).volume, 127) << k;
    for (u32 k = 1; k <= 3; ++k) ring_sim_speaker(&ring->sim, k)->source = 0x44; // gain 40: 103
    run_ms(5000);
    for (u32 k = 1; k <= 3; ++k)
    {
        RingSimSpeaker sp = ring_sim_copy_speaker(&ring->sim, k);
        EXPECT_EQ(sp.volume, 103) << k;
        EXPECT_LE(sp.volume, ring_sim_ceiling(&sp)) << k;
    }
    EXPECT_EQ(app->volume, 103);
    EXPECT_EQ(ring_sim_remote(&ring->sim)->volume, 103);
    EXPECT_EQ(app->workingSettings.preset.selectedSource, 1) << "the source the unit shows";
    const PresetDataV3& preset = app->workingSettings.preset;
    char shown[32];
    snprintf(shown, sizeof(shown), "%+.1f dB",
             (double)(zr5_db_from_volume(103) - preset.references[preset.selectedReference].levelDb));
    EXPECT_TRUE(s->find(shown).found) << "the read-out " << shown;
}

// A loudspeaker switched to Analog on its own panel whose lowerings are all
// lost: the settings panel says so above its overview while it lasts, and
// the notice goes once the loudspeaker has come down.
TEST_F(SettingsRingTest, ALoudspeakerThatDoesNotConfirmItsLoweringIsShown)
{
    connect(3);
    if (HasFatalFailure()) return;
    AppState* app = s->app();
    for (u32 n = 1; n <= 3; ++n) ring_sim_set_by_hand(&ring->sim, n, Zr5Controller_Source, Zr5SourceKind_Digital1);
    run_ms(2000);
    remote_set_volume(app, 127);
    run_ms(1500);
    ASSERT_EQ(ring_sim_copy_speaker(&ring->sim, 2).volume, 127);
    const std::string notice =
        "ZR5 2 does not confirm its lowered level and may play above what its input allows. Please check its MIDI "
        "cable.";
    EXPECT_FALSE(s->text_point(notice).found);
    ring_sim_lose_next(&ring->sim, 2, Zr5Controller_Volume, 1000000);
    ring_sim_set_by_hand(&ring->sim, 2, Zr5Controller_Source, (u8)Zr5SourceKind_Analog | (u8)Zr5SourceRouting_Own);
    run_ms(4000);
    EXPECT_TRUE(s->text_point(notice).found) << "the panel says so";
    ring_sim_speaker(&ring->sim, 2)->loseNext[Zr5Controller_Volume] = 0;
    run_ms(3000);
    EXPECT_EQ(ring_sim_copy_speaker(&ring->sim, 2).volume, 103);
    EXPECT_FALSE(s->text_point(notice).found) << "gone once it is mended";
}
