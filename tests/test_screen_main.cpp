// The main screen through the whole application frame, driven by its drawn
// texts and icons: the level's limits, read-out and order of messages, the
// layouts, solo, the Pro functions and the preset group; the send queue read
// back with the handler thread not run.
#include <string.h>

#include <atomic>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "app_speakers_support.h"
#include "screen_support.h"
#include "zr5_preset_file.h"

namespace
{
struct MainTest : ::testing::Test
{
    ScreenHarness* s = nullptr;
    void SetUp() override
    {
        s = new ScreenHarness();
        s->settle();
    }
    void TearDown() override
    {
        delete s;
        s = nullptr;
    }
    AppState* app() { return s->app(); }
    PresetDataV3* preset() { return &s->app()->workingSettings.preset; }
    Zr5MidiHandler* handler() { return &s->app()->midiHandler; }
    std::string queued() { return queue_text(handler()); }

    // Synced with `count` loudspeakers, the queue emptied; they report the
    // preset's source.
    void connect(u32 count)
    {
        set_count(handler(), count);
        u32 selected = preset()->selectedSource;
        u8 kind = gSourceKindFromIndex[selected < 5 ? selected : 0];
        for (Zr5Speaker& speaker : handler()->manager.speakers) speaker.source = kind;
        u32 right = 0;
        for (SpeakerSection section : {SpeakerSection_Front, SpeakerSection_Rear, SpeakerSection_Surround})
            if (u8 b = zr5_section_first(count, section)) right |= 1u << b;
        set_switches(handler(), right);
        handler()->awaitingAnnounce.store(0);
        app()->speakerCount = count;
        app()->syncState = SyncState_Synced;
        s->frame();
        clear_queue(handler());
    }
    void pro()
    {
        app()->menuControlPro->pending = 1;
        s->settle();
    }
    // The mode and the panel as the menus set them, the window resized.
    void arrange(u8 mode, u32 beside)
    {
        (mode ? app()->menuControlPro : app()->menuControlHifi)->pending = 1;
        if (app()->settingsOpen != beside) gOsMenuItems[OsMenuItem_settings].pending = 1;
        s->settle();
        ASSERT_EQ(app()->settingsOpen, beside);
    }
    // The level the loudspeakers confirmed, which the control sync follows.
    // Every loudspeaker confirmed the level, the summary with them.
    void confirmed_volume(u8 code)
    {
        for (Zr5Speaker& speaker : handler()->manager.speakers) speaker.volume.store(code);
        app()->volume = code;
    }
    void click(const char* text, int nth = 0)
    {
        ScreenPoint p = s->find(text, nth);
        ASSERT_TRUE(p.found) << text;
        s->click(p);
    }
    // The frame's own traffic (the sync's re-sends) may come first: the
    // screen's messages are the last ones, in this order.
    std::string last_of(size_t count)
    {
        std::string q = queued();
        std::vector<std::string> parts;
        for (size_t at = 0; at < q.size();)
        {
            size_t bar = q.find(" | ", at);
            parts.push_back(q.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) break;
            at = bar + 3;
        }
        std::string tail;
        for (size_t i = parts.size() > count ? parts.size() - count : 0; i < parts.size(); ++i)
            tail += (tail.empty() ? "" : " | ") + parts[i];
        return tail;
    }
    // Each message appears after the one before it.
    bool in_order(const std::vector<std::string>& messages)
    {
        std::string q = queued();
        size_t at = 0;
        for (const std::string& m : messages)
        {
            at = q.find(m, at);
            if (at == std::string::npos) return false;
            at += m.size();
        }
        return true;
    }
    // The level asked for: sent, or waiting for the queue's level messages
    // to leave (the handler thread is not run here).
    u8 asked_volume()
    {
        return app()->pendingVolume != REMOTE_NO_PENDING_VOLUME ? app()->pendingVolume : app()->volume;
    }
    std::string readout()
    {
        for (const std::string& t : s->texts())
            if (t.size() > 3 && t.compare(t.size() - 3, 3, " dB") == 0) return t;
        return "";
    }
};

const char* const kProLabels[] = {"Level Controls", "Dim", "Magnify", "Monitoring Controls", "Sim Small Box",
                                  "Sim Ported Box", "Mute"};
} // namespace

// [SECTION] Level
TEST_F(MainTest, CeilingsPullTheLevelDownOnceEnabled)
{
    struct Case
    {
        u8 lfe;
        u32 count;
        u8 source;
        u8 gain;
        u8 expected; // the level after the first enabled frame, from 120
    } cases[] = {
        {1, 3, 1, 0, 115},                                   // LFE into the centre of an odd count
        {1, 2, 1, 0, 120},                                   // even count: no cap
        {0, 2, 0, 64, 0},                                    // Analog: the ceiling, set below
        {0, 2, 1, 64, 120},                                  // Digital 1: none
    };
    for (Case& c : cases)
    {
        preset()->lfeToCenter = c.lfe;
        preset()->selectedSource = c.source;
        preset()->analogInputGain = c.gain;
        // The ring routed to Digital 1 without the LFE mix while disabled
        // (the routing of the case before gone), then as the case routes it.
        auto route = [&](bool asTheCase) {
            for (Zr5Speaker& speaker : handler()->manager.speakers)
            {
                speaker.anaSens.store(c.gain);
                speaker.source.store(asTheCase && c.source == 0 ? Zr5SourceKind_Analog : Zr5SourceKind_Digital1);
            }
            handler()->sourceOptions = asTheCase && c.lfe ? (u32)Zr5SourceOption_LfeToCenter : 0u;
        };
        route(false);
        clear_queue(handler()); // the case before's level is not on its way
        // The source confirmed: no request of the case before still on its way.
        app()->requestedSource = ZR5_PRESET_NO_SOURCE;
        if (c.source == 0) c.expected = remote_volume_ceiling(preset(), 0, c.count);
        // Disabled, waiting for the sync's answers: nothing moves.
        app()->syncState = SyncState_Requested;
        handler()->syncInProgress = 1;
        confirmed_volume(120);
        s->frame();
        EXPECT_EQ(app()->volume, 120);
        handler()->syncInProgress = 0;
        route(true);
        connect(c.count);
        clear_queue(handler());
        confirmed_volume(120);
        s->frame();
        EXPECT_EQ(app()->volume, c.expected) << (int)c.lfe << " " << c.count << " " << (int)c.source;
        if (c.expected != 120)
        {
            char want[16];
            snprintf(want, sizeof(want), "B0 07 %02X", c.expected);
            EXPECT_NE(queued().find(want), std::string::npos) << queued();
        }
    }
    // Analog with gain 64 (9 dB): 109.
    preset()->selectedSource = 0;
    preset()->analogInputGain = 64;
    EXPECT_EQ(remote_volume_ceiling(preset(), 0, 2), 109);
}

TEST_F(MainTest, StepButtonsStopAtTheCeilingAndAtZero)
{
    preset()->lfeToCenter = 1;
    preset()->selectedSource = 1;
    connect(3);
    confirmed_volume(114);
    s->frame();
    ScreenPoint plus = s->find_icon(OruiIcon_Plus);
    ScreenPoint minus = s->find_icon(OruiIcon_Minus);
    ASSERT_TRUE(plus.found && minus.found);
    s->click(plus);
    EXPECT_EQ(app()->volume, 115);
    s->frames(15); // past the double-click time
    s->click(plus);
    EXPECT_EQ(app()->volume, 115);
    confirmed_volume(1);
    s->frames(15);
    s->click(minus);
    EXPECT_EQ(app()->volume, 0);
    s->frames(15);
    s->click(minus);
    EXPECT_EQ(app()->volume, 0);
}

TEST_F(MainTest, ReadoutIsTheLevelAgainstTheSelectedReference)
{
    connect(2);
    struct Case
    {
        f32 reference;
        const char* text;
    } cases[] = {{-10.0f, "-10.0 dB"}, {0.0f, "-20.0 dB"}, {-20.0f, "+0.0 dB"}};
    for (const Case& c : cases)
    {
        preset()->selectedReference = 1;
        preset()->references[1].levelDb = c.reference;
        confirmed_volume(43);
        s->frame();
        EXPECT_EQ(readout(), c.text);
    }
}

TEST_F(MainTest, AnalogLowersTheLevelBeforeRouting)
{
    preset()->selectedSource = 1;
    preset()->analogInputGain = 17;
    connect(2);
    app()->volume = 127;
    u8 ceiling = remote_volume_ceiling(preset(), 0, 2);
    char want[32];
    snprintf(want, sizeof(want), "B0 07 %02X | B0 71 %02X", ceiling, ceiling);
    // Also with a Volume message still waiting in the queue.
    for (int waiting = 0; waiting < 2; ++waiting)
    {
        clear_queue(handler());
        app()->volume = 127;
        preset()->selectedSource = 1;
        if (waiting) zr5_midi_add_to_queue(handler(), oa_midi_message(0xB0, 0x07, 0x7F), 0.0f, 1);
        s->frame();
        click("Analog");
        std::string q = queued();
        size_t lowered = q.find(want);
        size_t routed = q.find("B0 74 00");
        EXPECT_NE(lowered, std::string::npos) << q;
        EXPECT_NE(routed, std::string::npos) << q;
        EXPECT_LT(lowered, routed) << q;
        EXPECT_EQ(app()->volume, ceiling);
    }
}

// [SECTION] Layouts
TEST_F(MainTest, LayoutTableOfVisibleLabels)
{
    struct Case
    {
        u8 mode;
        u32 beside;
        u32 count;
        u32 dedicated;
    };
    std::vector<Case> cases;
    for (u8 mode : {0, 1})
        for (u32 beside : {0u, 1u})
            for (u32 count = 0; count <= 8; ++count)
                for (u32 dedicated : {0u, 1u}) cases.push_back({mode, beside, count, dedicated});
    strcpy(preset()->sources[0].name, "Analog");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (int)c.mode << " beside " << c.beside << " count " << c.count << " dedicated "
                                        << c.dedicated);
        arrange(c.mode, c.beside);
        if (HasFatalFailure()) return;
        app()->dedicatedInterface = c.dedicated;
        connect(c.count);
        s->frame();
        std::vector<std::string> texts = s->texts();
        std::set<std::string> shown(texts.begin(), texts.end());
        EXPECT_TRUE(shown.count("Volume"));
        EXPECT_TRUE(shown.count("Source Select"));
        EXPECT_TRUE(shown.count("Digital 2"));
        EXPECT_EQ(shown.count("Digital 3"), c.dedicated ? 0u : 1u);
        EXPECT_EQ(shown.count("USB"), c.dedicated ? 0u : 1u);
        bool proAcross = c.mode == 1 && !c.beside;
        for (const char* label : kProLabels)
        {
            if (!strcmp(label, "Mute")) EXPECT_EQ(shown.count(label), c.beside ? 0u : 1u) << label;
            else if (!strcmp(label, "Level Controls")) EXPECT_EQ(shown.count(label), c.mode == 1 ? 1u : 0u) << label;
            else EXPECT_EQ(shown.count(label), proAcross ? 1u : 0u) << label;
        }
        EXPECT_EQ(shown.count("Mono"), proAcross && c.count <= 2 ? 1u : 0u);
        EXPECT_EQ(shown.count("Swap L/R"), proAcross && (c.count == 0 || c.count == 2) ? 1u : 0u);
        EXPECT_EQ(shown.count("Solo"), proAcross && c.count >= 2 && c.count <= 7 ? 1u : 0u);
    }
    app()->settingsOpen = 0;
}

TEST_F(MainTest, SourcesStandInARowOrOneBelowTheOther)
{
    connect(2);
    ScreenPoint analog = s->find("Analog"), usb = s->find("USB");
    EXPECT_NEAR(analog.at.y, usb.at.y, 1.0f);
    EXPECT_LT(analog.at.x, usb.at.x);
    arrange(0, 1);
    analog = s->find("Analog");
    usb = s->find("USB");
    EXPECT_NEAR(analog.at.x, usb.at.x, 1.0f);
    EXPECT_LT(analog.at.y, usb.at.y);
    // The column is the window's left 0.3.
    EXPECT_LT(usb.pixel.x, 0.3f * (f32)s->width);
    app()->settingsOpen = 0;
}

// [SECTION] Solo
TEST_F(MainTest, SoloLatchAndToggleWithFourLoudspeakers)
{
    pro();
    for (u8 mode : {0, 1})
    {
        SCOPED_TRACE(mode ? "Toggle" : "Latch");
        preset()->surroundSoloMode = mode;
        connect(4);
        for (u32 j = 0; j < APP_SPEAKER_RECORDS; ++j) app()->speakerSolo[j] = SpeakerSoloState{};
        s->frame();
        // Buttons left to right by position; the loudspeaker behind each.
        std::vector<std::pair<std::string, u8>> buttons;
        for (const ScreenItem& item : s->items())
        {
            if (item.type != OruiCommand_Text) continue;
            for (auto label : {"Left", "Right", "Rear Left", "Rear Right", "Center"})
                if (item.text == label) buttons.push_back({item.text, 0});
        }
        ASSERT_EQ(buttons.size(), 4u);
        auto index_of = [&](const std::string& label) {
            SpeakerPosition p = label == "Left"        ? SpeakerPosition{SpeakerSection_Front, SpeakerSide_Left}
                                : label == "Right"     ? SpeakerPosition{SpeakerSection_Front, SpeakerSide_Right}
                                : label == "Rear Left" ? SpeakerPosition{SpeakerSection_Rear, SpeakerSide_Left}
                                                       : SpeakerPosition{SpeakerSection_Rear, SpeakerSide_Right};
            return zr5_index_from_speaker_pos(app(), p);
        };
        // Two buttons whose loudspeakers are 2 and 3.
        std::string two, three;
        for (auto& b : buttons)
        {
            if (index_of(b.first) == 2) two = b.first;
            if (index_of(b.first) == 3) three = b.first;
        }
        ASSERT_FALSE(two.empty());
        ASSERT_FALSE(three.empty());
        SpeakerSoloState* solo = app()->speakerSolo;

        clear_queue(handler());
        handler()->manager.speakers[0].opMode.store(Zr5OpModeBit_Mute | Zr5OpModeBit_Magnify);
        click(two.c_str());
        EXPECT_EQ(last_of(4), "B1 03 02 | B3 03 02 | B4 03 02 | B2 03 03");
        EXPECT_EQ(solo[2].soloed, 1u);
        EXPECT_EQ(solo[1].muted + solo[3].muted + solo[4].muted, 3u);
        EXPECT_EQ(handler()->manager.speakers[0].opMode.load(), Zr5OpModeBit_Magnify);

        s->frames(15);
        clear_queue(handler());
        click(three.c_str());
        if (mode == 0)
        {
            // Latch: solos add up; only 3 is unmuted.
            EXPECT_EQ(last_of(3), "B1 03 02 | B4 03 02 | B3 03 03");
            EXPECT_EQ(solo[2].soloed + solo[3].soloed, 2u);
            EXPECT_EQ(solo[1].muted + solo[4].muted, 2u);
            EXPECT_EQ(solo[2].muted + solo[3].muted, 0u);

            s->frames(15);
            clear_queue(handler());
            click(two.c_str());
            EXPECT_EQ(last_of(1), "B2 03 02");
            EXPECT_EQ(solo[2].soloed, 0u);
            EXPECT_EQ(solo[2].muted, 1u);

            s->frames(15);
            clear_queue(handler());
            click(three.c_str());
            EXPECT_EQ(last_of(2), "B0 75 00 | B0 03 03");
            for (u32 j = 1; j <= 12; ++j) EXPECT_EQ(solo[j].soloed + solo[j].muted, 0u) << j;
        }
        else
        {
            // Toggle: 2 loses its solo and is muted, 3 takes it.
            EXPECT_EQ(last_of(4), "B1 03 02 | B2 03 02 | B4 03 02 | B3 03 03");
            EXPECT_EQ(solo[2].soloed, 0u);
            EXPECT_EQ(solo[2].muted, 1u);
            EXPECT_EQ(solo[3].soloed, 1u);
            EXPECT_EQ(solo[3].muted, 0u);
        }
    }
}

// [SECTION] Pro functions
TEST_F(MainTest, MagnifyBoxesAndRoutingVariants)
{
    pro();
    preset()->selectedSource = 1;
    connect(2);
    handler()->remote.muteDim.store(Zr5HWMuteDim_ButtonIsDim | Zr5HWMuteDim_Mute);
    click("Magnify");
    EXPECT_EQ(last_of(4), "B0 75 08 | B0 03 03 | B0 03 0E | B0 03 04");
    EXPECT_EQ(app()->magnify, 0u); // follows the loudspeakers' answer
    // On (the sync would take it back from the model before the next frame).
    s->frames(15);
    clear_queue(handler());
    app()->magnify = 1;
    click("Magnify");
    EXPECT_NE(queued().find("B0 03 05"), std::string::npos) << queued();

    // The box simulations exclude each other.
    clear_queue(handler());
    s->frames(15);
    click("Sim Small Box");
    EXPECT_EQ(app()->simSmallBox, 1u);
    s->frames(15);
    click("Sim Ported Box");
    EXPECT_EQ(app()->simPortedBox, 1u);
    EXPECT_EQ(app()->simSmallBox, 0u);
    s->frames(15);
    click("Sim Ported Box");
    EXPECT_TRUE(in_order({"B0 03 06", "B0 03 08", "B0 03 09"})) << queued();

    // Mono and Side exclude each other; each re-routes.
    clear_queue(handler());
    s->frames(15);
    click("Mono");
    EXPECT_EQ(app()->mono, 1u);
    EXPECT_NE(queued().find("B0 74 01"), std::string::npos) << queued();
    s->frames(15);
    click("Side");
    EXPECT_EQ(app()->side, 1u);
    EXPECT_EQ(app()->mono, 0u);
    clear_queue(handler());
    s->frames(15);
    click("Swap L/R");
    EXPECT_EQ(app()->swapFront, 1u);
    EXPECT_NE(queued().find("B0 74 01"), std::string::npos) << queued();

    // With Analog selected (and reported) they are disabled.
    preset()->selectedSource = 0;
    app()->requestedSource = 0;
    for (Zr5Speaker& speaker : handler()->manager.speakers)
        speaker.source = (u8)(Zr5SourceKind_Analog | (speaker.source.load() & Zr5Source_RightSwitch));
    s->frames(15);
    clear_queue(handler());
    u32 side = app()->side;
    click("Side");
    EXPECT_EQ(app()->side, side);
}

TEST_F(MainTest, ADoubleClickOnAReferenceSetsItsLevelUpToTheCeiling)
{
    pro();
    preset()->selectedSource = 1;
    preset()->references[0].levelDb = -10.0f;
    preset()->references[1].levelDb = 20.0f; // above everything
    strcpy(preset()->references[0].name, "Same");
    strcpy(preset()->references[1].name, "Same");
    preset()->lfeToCenter = 1;
    connect(3);
    confirmed_volume(40);
    s->frame();
    // A single click on the second: selected, HWZeroCalibration, no level.
    click("Same", 1);
    EXPECT_EQ(preset()->selectedReference, 1);
    EXPECT_EQ(app()->volume, 40);
    s->frames(15);
    clear_queue(handler());
    // A double click on the first of two equal names.
    ScreenPoint first = s->find("Same", 0);
    s->click(first);
    s->frame();
    s->click(first);
    EXPECT_EQ(preset()->selectedReference, 0);
    EXPECT_EQ(asked_volume(), 60); // -10 dB
    EXPECT_NE(queued().find("B0 72 3C"), std::string::npos) << queued();
    // The second's level lies above the ceiling of 115: the ceiling.
    s->frames(15);
    ScreenPoint second = s->find("Same", 1);
    s->click(second);
    s->frame();
    s->click(second);
    EXPECT_EQ(asked_volume(), 115);
}

TEST_F(MainTest, EqualSourceNamesRouteTheOneUnderThePointerOnce)
{
    strcpy(preset()->sources[1].name, "Desk");
    strcpy(preset()->sources[2].name, "Desk");
    preset()->selectedSource = 1;
    connect(2);
    s->frame();
    click("Desk", 1);
    EXPECT_EQ(app()->requestedSource, 2u);
    std::string q = queued();
    size_t first = q.find("B0 74 02");
    EXPECT_NE(first, std::string::npos) << q;
    EXPECT_EQ(q.find("B0 74 02", first + 1), std::string::npos) << q;
    EXPECT_EQ(preset()->selectedSource, 1); // the preset's choice follows the loudspeakers
}

// [SECTION] Preset group
TEST_F(MainTest, PresetGroupMarksChangesAndSavesOrRestores)
{
    std::string path = s->h.path("mine.zr5");
    OA_String p = {(u32)path.size(), (u8*)path.data()};
    ASSERT_TRUE(store_preset_file(preset(), p));
    remote_set_preset_strings(app(), p);
    memcpy(&app()->presetSnapshot, preset(), sizeof(PresetDataV3));
    arrange(0, 1);
    // Disabled controls (synced, the announce awaited, so no connection
    // popup over them): the preset group still answers.
    app()->syncState = SyncState_Synced;
    handler()->awaitingAnnounce.store(1);
    s->settle();
    ASSERT_TRUE(ui_controls_disabled(app()));
    // The snapshot as the sync leaves the working preset.
    memcpy(&app()->presetSnapshot, preset(), sizeof(PresetDataV3));
    s->frame();
    EXPECT_TRUE(s->shows("mine"));
    EXPECT_FALSE(s->shows("mine*"));

    preset()->surroundSoloMode ^= 1;
    s->frame();
    EXPECT_TRUE(s->shows("mine*"));
    // A failed write keeps the mark.
    s->h.faults.push_back({"mine.zr5", AppHarnessFileFault::FailReplace});
    s->h.faults.push_back({"mine.zr5", AppHarnessFileFault::FailOpenWrite});
    s->click(s->find("Save"));
    s->frame();
    EXPECT_TRUE(s->shows("mine*"));
    s->h.faults.clear();
    s->frames(15);
    s->click(s->find("Save"));
    s->frame();
    EXPECT_TRUE(s->shows("mine"));
    EXPECT_FALSE(s->shows("mine*"));

    // Restore takes the snapshot back.
    preset()->surroundSoloMode ^= 1;
    s->frames(15);
    s->click(s->find("Restore"));
    s->frame();
    EXPECT_EQ(memcmp(preset(), &app()->presetSnapshot, sizeof(PresetDataV3)), 0);
    EXPECT_FALSE(s->shows("mine*"));
    app()->settingsOpen = 0;
}

// The solo's clear of the summary record's mute bit while another thread
// writes the same byte, as the handler thread does: one atomic bit clear,
// no other bit lost.
TEST_F(MainTest, SoloClearsTheMuteBitBesideTheHandlersWrites)
{
    pro();
    preset()->surroundSoloMode = 1;
    connect(2);
    s->frame();
    Zr5AtomicU8* opMode = &handler()->manager.speakers[0].opMode;
    opMode->store(Zr5OpModeBit_Mute | Zr5OpModeBit_Magnify);
    std::atomic<bool> stop{false};
    // The other thread flips a bit of its own meanwhile.
    std::thread writer([&] {
        while (!stop.load())
        {
            opMode->fetch_or(0x40);
            opMode->fetch_and((u8)~0x40);
        }
    });
    click("Left");
    stop = true;
    writer.join();
    EXPECT_EQ(opMode->load() & Zr5OpModeBit_Mute, 0);
    EXPECT_EQ(opMode->load() & Zr5OpModeBit_Magnify, Zr5OpModeBit_Magnify);
    EXPECT_EQ(app()->speakerSolo[zr5_index_from_speaker_pos(app(), {SpeakerSection_Front, SpeakerSide_Left})].soloed,
              1u);
}
