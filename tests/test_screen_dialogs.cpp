// The confirmations, the program and factory resets, the About window and
// the Advanced page through the whole application frame, driven by their
// drawn texts; the send queue read back with the handler thread not run.
#include <math.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app_speakers_support.h"
#include "orui_harness.h"
#include "screen_ring_support.h"
#include "zr5_preset_file.h"
#include "screen_support.h"
#include "zr5_midi_handler_util.h"

namespace
{
// Every text drawn in the last frame, one after another (a wrapped message
// is drawn a line at a time).
std::string drawn_texts(ScreenHarness* s)
{
    std::string all;
    // The space after each text joins the lines of a wrapped message again, so a search such as
    // "factory reset your" can match across a line break.
    for (const std::string& t : orui_walk_texts(s->ui())) all += t + " ";
    return all;
}

// Each test gets a fresh, settled harness. connect() writes the synced state straight into the
// program and the handler, while the open_ helpers go through drawn menus and buttons. As the
// handler thread does not run here, queued messages stay until clear_queue, so a test clears the
// queue just before the step it wants to measure.
struct DialogTest : ::testing::Test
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

    // Synced with `count` loudspeakers: the frame keeps the count and sends
    // no counting of its own meanwhile.
    void connect(u32 count)
    {
        set_count(handler(), count);
        // A section that holds no loudspeaker gives 0 and adds no bit; a first loudspeaker of 1
        // adds 1 << 1 = 2.
        u32 right = 0;
        for (SpeakerSection section : {SpeakerSection_Front, SpeakerSection_Rear, SpeakerSection_Surround})
            if (u8 b = zr5_section_first(count, section)) right |= 1u << b;
        set_switches(handler(), right);
        handler()->awaitingAnnounce.store(0);
        // The program's count has to match the one just given to the handler before the frame
        // runs, or the frame would see a change and leave the synced state.
        app()->speakerCount = count;
        app()->syncState = SyncState_Synced;
        s->frame();
        // Drops whatever that one frame queued, so the caller starts from an empty queue.
        clear_queue(handler());
    }
    bool dialog_open(u32 id)
    {
        s32 index = orui_pool_get(s->ui(), id, s->ui()->containerPool, ORUI_CONTAINER_POOL_SIZE);
        // Being in the pool is not enough: a closed container can still be found there, so the
        // open flag decides. A negative index means the id has no container.
        return index >= 0 && (s->ui()->containers[index].flags & OruiContainer_Open);
    }
    void open_reset()
    {
        // The connection popup takes every click until a loudspeaker is synced.
        if (app()->syncState != SyncState_Synced) s->sync();
        s->click(s->find("File"));
        // A menu or popup opened in one frame shows its contents in a later one, so the item is
        // looked up only after two more frames.
        s->frames(2);
        s->click(s->find("Reset To Default"));
        s->frames(2);
    }
    // Preferences open; the Advanced page's node opened when the panel has one.
    void open_advanced()
    {
        // The shortcut is sent only when Preferences is not the open page, so a test may call this
        // repeatedly without disturbing a page that is already there.
        if (app()->settingsOpen != 1) s->key('o', KeyModifier_LeftAlt);
        s->settle();
        // A closed header has no filled rect of its own: click its text.
        if (s->shows("Advanced") && !s->find("Control Options:").found)
        {
            s->click(text_point("Advanced"));
            s->frames(3);
        }
        // A failed ASSERT returns from this helper only; the calling test carries on unless it
        // checks for the failure itself.
        ASSERT_TRUE(s->find("Control Options:").found);
    }
    void open_factory()
    {
        open_advanced();
        s->click(s->find("Factory Reset"));
        s->frames(2);
    }
    // The queued messages of one controller, as queue_text writes them.
    std::string sent(u8 controller)
    {
        std::string text;
        Zr5MidiHandler* h = handler();
        // Walks from the read to the write index without consuming anything, wrapping by the mask.
        // Equal indices mean an empty queue and give "", which tests use to show that nothing was
        // sent.
        for (u32 at = h->readIndex; at != h->writeIndex; at = (at + 1) & ZR5_QUEUE_MASK)
        {
            if (oa_midi_controller(h->queue[at].message) != controller) continue;
            if (!text.empty()) text += " | ";
            text += message_text(h->queue[at].message);
        }
        return text;
    }
    // The middle of the confirmation's close box: the square at the right
    // end of its title strip, inside its border.
    ScreenPoint close_box()
    {
        // The dialog's rect has its origin in the window's centre and y growing downwards, so
        // min.y is the top edge. The gap cancels out: g + (titleHeight - 2g) / 2 is half the title
        // height, so a title of 30 puts the point 15 in from the right and 15 down.
        OA_Rectangle2 r = app()->customDialog.rect;
        f32 g = orui_units(s->ui(), 0.02f);
        f32 side = s->ui()->style->titleHeight - 2.0f * g;
        return s->point_at(v2{r.max.x - g - 0.5f * side, r.min.y + g + 0.5f * side});
    }
    // A checkbox by its label: the label's own bounds lie inside its cell.
    ScreenPoint text_point(const std::string& text, int nth = 0)
    {
        ScreenPoint p = s->text_point(text, nth);
        // Not fatal: the test goes on with the point that was not found, but the log names the
        // missing label.
        if (!p.found) ADD_FAILURE() << "no text " << text;
        return p;
    }
    u32 count_of(const std::string& queue, const std::string& message)
    {
        u32 n = 0;
        // The search resumes one character after each hit, so a prefix counts every message it
        // starts: "B0 02 0" occurs twice in "B0 02 01 | B0 02 02".
        for (size_t at = queue.find(message); at != std::string::npos; at = queue.find(message, at + 1)) ++n;
        return n;
    }
};
} // namespace

// [SECTION] Dialog
TEST_F(DialogTest, LongMessageRectIsCentredAndWrappedAtFifteenLines)
{
    open_reset();
    ASSERT_TRUE(dialog_open(app()->resetDialog));
    CustomDialog* d = &app()->customDialog;
    OruiState* ui = s->ui();
    f32 L = orui_units(ui, 1.0f);
    // Measures the message with the dialog's own wrap width of 15 units; the sizes below are all
    // derived from this result.
    v2 text = orui_get_text_dim(ui, d->text, 15.0f * L);
    // One line would be about one line height, so more than 1.5 proves at least two lines. Without
    // a wrapped message the height checks below would prove little.
    EXPECT_GT(text.y, 1.5f * ui->font->lineHeight) << "the message wraps";
    EXPECT_FLOAT_EQ(d->textHeight, text.y);
    EXPECT_FLOAT_EQ(d->buttonHeight, 2.0f * L);
    EXPECT_FLOAT_EQ(d->rect.max.x - d->rect.min.x, text.x + 2.0f * L);
    // The height is the text plus 4.5 units, the last 2 being the button's: a text 3 units high
    // gives a rect of 7.5.
    EXPECT_FLOAT_EQ(d->rect.max.y - d->rect.min.y, text.y + 2.0f * L + 0.5f * L + 2.0f * L);
    // With the origin in the window's centre, equal and opposite edges are what makes the dialog
    // centred, here across and on the next line down.
    EXPECT_FLOAT_EQ(d->rect.min.x, -d->rect.max.x);
    EXPECT_FLOAT_EQ(d->rect.min.y, -d->rect.max.y);
    EXPECT_EQ(d->windowOptions, 0x2ab0u);
    EXPECT_EQ(d->buttonCount, 2u);
    EXPECT_TRUE(s->find("Yes").found);
    EXPECT_TRUE(s->find("No").found);
}

TEST_F(DialogTest, YesActsOnceNoAndOutsideDoNot)
{
    connect(3);
    app()->volume = 60;
    // "No": closed, nothing queued.
    open_factory();
    ASSERT_TRUE(dialog_open(app()->factoryResetDialog));
    // A press outside the dialog lands on the overlay: still open.
    s->click(s->point_at(v2{s->ui()->screenRect.min.x + 5.0f, s->ui()->screenRect.max.y - 5.0f}));
    // Two frames pass before the check, so a close that took effect a frame late would be seen as
    // well.
    s->frames(2);
    EXPECT_TRUE(dialog_open(app()->factoryResetDialog));
    clear_queue(handler());
    s->click(s->find("No"));
    EXPECT_FALSE(dialog_open(app()->factoryResetDialog));
    s->frames(3);
    // The prefix covers both "B0 02 01" and "B0 02 02", the messages a factory reset begins and
    // ends with, so neither may have been queued.
    EXPECT_EQ(count_of(queue_text(handler()), "B0 02 0"), 0u);
    EXPECT_EQ(app()->syncState, (u32)SyncState_Synced);

    // "Yes": the factory reset once.
    open_factory();
    EXPECT_TRUE(dialog_open(app()->factoryResetDialog));
    // Opening the question alone must not start anything; the synced state is lost only by the
    // "Yes" below.
    EXPECT_EQ(app()->syncState, (u32)SyncState_Synced);
    clear_queue(handler());
    s->click(s->find("Yes"));
    EXPECT_FALSE(dialog_open(app()->factoryResetDialog));
    std::string q = queue_text(handler());
    EXPECT_EQ(count_of(q, "B0 02 01"), 1u) << q;
    EXPECT_NE(app()->syncState, (u32)SyncState_Synced);
    s->frames(3);
    // Three more frames must not carry the answer out again, so the count stays at one rather than
    // growing with each frame.
    EXPECT_EQ(count_of(queue_text(handler()), "B0 02 01"), 1u);
}

TEST_F(DialogTest, SecondOpenIsRefusedWhileOneIsOpen)
{
    open_reset();
    ASSERT_TRUE(dialog_open(app()->resetDialog));
    s->h.log();
    // Tries a different dialog id with a different message. The refusal is the returned 0, and the
    // checks below show that the open dialog keeps its own text and the other id never opens.
    EXPECT_EQ(open_custom_dialog(app(), OA_STR("other"), app()->factoryResetDialog), 0u);
    EXPECT_NE(s->h.log().find("A confirmation is open already"), std::string::npos);
    s->frames(2);
    EXPECT_FALSE(dialog_open(app()->factoryResetDialog));
    // The message is a pointer with a size, so the copy is made by length and does not count on a
    // terminator.
    std::string text((const char*)app()->customDialog.text.data, app()->customDialog.text.size);
    EXPECT_EQ(text, "Are you sure you want to reset the ZR5 PC Remote to default settings?");
}

// [SECTION] Program settings reset
static PresetDataV3 expected_reset(PresetDataV3 p)
{
    // Works on a copy and changes just the fields the program reset writes. Everything else keeps
    // the caller's value, such as selectedSource, analogInputGain or a section's lowCut, so
    // comparing whole records also catches a reset that touches too much.
    const char* names[5] = {"Analog", "Digital 1", "Digital 2", "Digital 3", "USB"};
    for (u32 i = 0; i < 5; ++i)
    {
        p.sources[i].reserved = 0;
        p.sources[i].inputOffset = 0.0f;
        // The whole field is zeroed before the short name goes in. The records are compared byte
        // by byte, so old characters behind the terminator would count as a difference.
        memset(p.sources[i].name, 0, sizeof(p.sources[i].name));
        strcpy(p.sources[i].name, names[i]);
    }
    // Three of the section's links go back to 1; balanceLink, balanceLead and lowCut are left as
    // they were.
    for (PresetSectionRecord& r : p.sections) r.lowShelfLink = r.subGainLink = r.subDelayLink = 1;
    p.dimAmount = 1;
    p.surroundSoloMode = 0;
    p.lfeToCenter = 0;
    p.selectedReference = 0;
    for (u32 r = 0; r < 2; ++r)
    {
        p.references[r].levelDb = 0.0f;
        memset(p.references[r].name, 0, sizeof(p.references[r].name));
        snprintf(p.references[r].name, sizeof(p.references[r].name), "Reference %u", r + 1);
    }
    // Code 43 is -20 dB: below code 47 the level is (2 * 43 - 126) / 2.
    p.resetVolume = 43;
    p.reserved = 0;
    memset(p.midiInputName, 0, 24);
    memset(p.midiOutputName, 0, 24);
    strcpy(p.midiInputName, "Orvik");
    strcpy(p.midiOutputName, "Orvik");
    p.vendelhofShown = 0;
    p.vendelhofMode = 0;
    p.controlMode = 0;
    return p;
}

// Gives the fields values that differ from the reset's, including fields the reset must leave
// alone. A field skipped by the reset, or one wrongly reset, then shows up in the comparison. A
// field newly added to the program reset should be set here and in expected_reset.
static void scramble(PresetDataV3* p)
{
    for (u32 i = 0; i < 5; ++i)
    {
        p->sources[i].reserved = 7;
        p->sources[i].inputOffset = 3.5f;
        // Fills the name to its last byte with no terminator, so the reset has to clear the entire
        // field and not just overwrite its start.
        memset(p->sources[i].name, 'x', sizeof(p->sources[i].name));
    }
    for (PresetSectionRecord& r : p->sections)
    {
        r.lowShelfLink = r.subGainLink = r.subDelayLink = 0;
        // These three are not in expected_reset: the values set here must still be there after the
        // reset.
        r.balanceLink = 0;
        r.balanceLead = 70;
        r.lowCut = 9;
    }
    p->dimAmount = 2;
    // From here to remoteDisplayBrightness the values must likewise survive the reset, as must
    // selectedSource at the end.
    p->analogInputGain = 40;
    p->powerLed = 0;
    p->specialOptions = 6;
    p->remoteButtonFunction = 1;
    p->remoteDisplayInfo = 2;
    p->remoteDisplayBrightness = 3;
    p->surroundSoloMode = 1;
    p->lfeToCenter = 1;
    p->selectedReference = 1;
    p->references[0].levelDb = -12.0f;
    memset(p->references[1].name, 'r', sizeof(p->references[1].name));
    p->resetVolume = 90;
    p->reserved = 5;
    strcpy(p->midiInputName, "Other In");
    strcpy(p->midiOutputName, "Other Out");
    p->vendelhofShown = 1;
    p->vendelhofMode = 1;
    p->selectedSource = 3;
}

TEST_F(DialogTest, ProgramResetInHiFiAndProAgainstTheExpectedRecord)
{
    s->sync(); // before the records: the sync reads the loudspeakers into the preset
    for (u8 mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        scramble(preset());
        preset()->controlMode = mode;
        s->settle();
        strcpy(app()->workingSettings.lastPresetPath, "/tmp/x.zr5");
        remote_set_preset_strings(app(), OA_STR("/tmp/x.zr5"));
        // Taken after the frames of settle() and with the mode already set, so whatever those
        // frames did to the record is part of the expectation.
        PresetDataV3 want = expected_reset(*preset());
        open_reset();
        // Cleared once the dialog is open, so only a size asked for by the "Yes" is seen below.
        s->sizeRequests.clear();
        s->click(s->find("Yes"));
        EXPECT_EQ(memcmp(preset(), &want, sizeof(want)), 0);
        // memcmp only tells that the records differ; this loop reports the offset of each
        // differing byte, which leads to the field.
        for (u32 at = 0; at < sizeof(want); ++at)
            if (((u8*)preset())[at] != ((u8*)&want)[at]) ADD_FAILURE() << "byte " << at;
        EXPECT_EQ(app()->presetName.size, 0u);
        EXPECT_EQ(app()->workingSettings.lastPresetPath[0], 0);
        // The reset always ends in HiFi (controlMode 0). Coming from Pro that is a change of mode,
        // which marks the HiFi menu item and asks for a window of 320 plus the menu bar; coming
        // from HiFi no size is asked for.
        if (mode == 1)
        {
            EXPECT_EQ(app()->menuControlHifi->pending, 1);
            ASSERT_FALSE(s->sizeRequests.empty());
            EXPECT_EQ(s->sizeRequests.back().second, 320u + (u32)app()->menuBarHeight);
        }
        else
            EXPECT_TRUE(s->sizeRequests.empty());
        s->frames(2);
    }
}

TEST_F(DialogTest, ProgramResetNoChangesNothing)
{
    s->sync(); // before the records: the sync reads the loudspeakers into the preset
    scramble(preset());
    s->frame();
    // Copied after a frame has run on the scrambled record, so that frame's own effects are not
    // mistaken for the dialog's.
    PresetDataV3 before = *preset();
    open_reset();
    s->click(s->find("No"));
    s->frames(2);
    EXPECT_EQ(memcmp(preset(), &before, sizeof(before)), 0);
    EXPECT_FALSE(dialog_open(app()->resetDialog));
}

// [SECTION] Factory reset
TEST_F(DialogTest, FactoryResetQueuesTheListForCountsAndSubs)
{
    // r is the value zr5_check_sub_options must return for the row; firmware 0x18 adds 16 to it,
    // turning 0 into 16 and 5 into 21. Among these rows only r = 5 makes the 0B message carry 07
    // instead of 03, which is the forced bit 4. The 09 message goes to the centre, B1 for a single
    // loudspeaker and B3 for three; the rows with four have no centre and no such message.
    struct Case
    {
        u32 count;
        u8 frontSub, otherSub; // the front lead's and the centre's (odd) or rear lead's (even)
        u8 firmware;
        u32 r;
        const char* tail; // after the volume
    } cases[] = {
        {1, 0, 0, 0x17, 0, "B0 0B 03 | B1 09 3A | B0 02 02"},
        {1, 0, 0, 0x18, 16, "B0 0B 03 | B1 09 3A | B0 02 02"},
        {3, 0, 0, 0x17, 0, "B0 0B 03 | B3 09 3A | B0 02 02"},
        {3, 2, 1, 0x17, 5, "B0 0B 07 | B3 09 3A | B0 02 02"},
        {3, 2, 2, 0x17, 3, "B0 0B 03 | B3 09 3A | B0 02 02"},
        {3, 2, 1, 0x18, 21, "B0 0B 03 | B3 09 3A | B0 02 02"},
        {4, 1, 1, 0x17, 12, "B0 0B 03 | B0 02 02"},
        {4, 3, 1, 0x17, 5, "B0 0B 07 | B0 02 02"},
        {4, 0, 0, 0x17, 0, "B0 0B 03 | B0 02 02"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.count << " r " << c.r);
        connect(c.count);
        Zr5Speaker* sp = handler()->manager.speakers;
        // Clears what the previous row left behind, so only the sub states set below count.
        for (u32 k = 1; k <= c.count; ++k) sp[k].subState = 0;
        // Entry 0 is not one of the loudspeakers 1 to count, yet its firmware is what changes r
        // between rows that are otherwise alike.
        sp[0].firmware = c.firmware;
        if (c.count >= 2) sp[zr5_section_pair(handler(), SpeakerSection_Front).lead].subState = c.frontSub;
        if (c.count == 3) sp[3].subState = c.otherSub;
        if (c.count == 4) sp[zr5_section_pair(handler(), SpeakerSection_Rear).lead].subState = c.otherSub;
        // Checked before the reset, so a wrong row setup is told apart from a wrong message list.
        ASSERT_EQ(zr5_check_sub_options(handler()), c.r);
        // Entry 0 is included. The level 60 is 3C in hex, the value that both volume messages
        // carry in the expected queue.
        for (u32 k = 0; k <= c.count; ++k) sp[k].volume = 60; // the level the loudspeakers confirmed
        app()->volume = 60;
        app()->pendingVolume = REMOTE_NO_PENDING_VOLUME;
        preset()->selectedSource = 1;
        app()->requestedSource = 1;
        app_factory_reset(app());
        // Order matters here: the reset message first, then the volume on both controllers, then
        // the row's tail, which ends with B0 02 02.
        EXPECT_EQ(queue_text(handler()), std::string("B0 02 01 | B0 07 3C | B0 71 3C | ") + c.tail);
        EXPECT_EQ(app()->speakerCount, 0u);
        EXPECT_EQ(app()->syncState, (u32)SyncState_Idle);
        app()->syncState = SyncState_Synced;
    }
}

// The loudspeakers' factory input and gain are not known until they report
// them: the level is held to the lowest ceiling any input and gain give
// (Analog at AnaSens 0, 93), whatever the ring played before; one above it
// comes down ahead of the reset.
TEST_F(DialogTest, FactoryResetHoldsTheLevelToTheLowestCeilingOfAnyInput)
{
    // The ceiling 93 is 5D in hex. Levels of 120 and 127 lie above it, so the lowered volume is
    // queued before B0 02 01. A level of 80 (hex 50) is under it and follows the reset message
    // unchanged.
    struct Case
    {
        const char* name;
        u32 source;
        u8 gain, volume;
        const char* queued; // the queue's start
    } cases[] = {
        {"Analog at a low gain (2 dB): the working ceiling would allow 120", 0, 127, 120,
         "B0 07 5D | B0 71 5D | B0 02 01"},
        {"Digital 1 at 127", 1, 64, 127, "B0 07 5D | B0 71 5D | B0 02 01"},
        {"a level below it is sent as it is", 1, 64, 80, "B0 02 01 | B0 07 50 | B0 71 50"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        connect(2);
        clear_queue(handler());
        preset()->selectedSource = (u8)c.source;
        app()->requestedSource = c.source;
        preset()->analogInputGain = c.gain;
        for (Zr5Speaker& sp : handler()->manager.speakers) sp.volume = c.volume; // as the loudspeakers confirmed it
        app()->volume = c.volume;
        app()->pendingVolume = REMOTE_NO_PENDING_VOLUME;
        app_factory_reset(app());
        std::string q = queue_text(handler());
        // Thirty characters are exactly three messages: 3 * 8 for the bytes and 2 * 3 for the
        // separators.
        EXPECT_EQ(q.substr(0, 30), c.queued) << q;
        // The start of the queue alone is not enough: a later volume message could raise the level
        // again, so each one in the queue is held to 93.
        for (u32 at = handler()->readIndex; at != handler()->writeIndex; at = (at + 1) & ZR5_QUEUE_MASK)
        {
            OA_MidiMessage m = handler()->queue[at].message;
            if (oa_midi_controller(m) == Zr5Controller_Volume)
            {
                EXPECT_LE(oa_midi_value(m), 93u) << q;
            }
        }
        app()->syncState = SyncState_Synced;
    }
}

// Runs the handler on a thread of its own and asks for the restart from this one, so the request
// has to cross between threads while steps are under way.
TEST(FactoryResetTimers, TheRestartLandsWithinOneHandlerStep)
{
    auto h = make_test_handler();
    h->threadState.store(Zr5Thread_Run);
    // Every value from here to announceTimer differs from the one a restart sets, so a field that
    // is not restarted fails its check below.
    h->waitTimer = 3.0f;
    h->sendWindow = 1;
    h->resendTimer = 9.0f;
    h->resendCount = 2;
    h->pollTimer = 5.0f;
    h->announceTimer = 7.0f;
    std::atomic<u32> steps{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load())
        {
            // A time step of 0 keeps the timers from running down, so the values read at the end
            // are exactly those the restart wrote.
            zr5_midi_handle(h.get(), 0.0f);
            steps.fetch_add(1);
        }
    });
    while (steps.load() < 2) std::this_thread::yield();
    // By now the worker has completed two steps, so the request meets a handler that is already
    // running.
    zr5_midi_handler_request_timer_restart(h.get());
    // Read after the request. Step at + 1 may have begun before the request was made, but step at
    // + 2 begins after it, so waiting for two more guarantees one full step that could see it.
    u32 at = steps.load();
    while (steps.load() < at + 2) std::this_thread::yield();
    stop.store(true);
    // The timers and counters are plain fields; they may be read here only because the worker has
    // ended.
    worker.join();
    // The handler takes the request back once it has served it, so later steps do not restart the
    // timers again.
    EXPECT_EQ(h->timerRestartRequested.load(), 0u);
    EXPECT_EQ(h->sendWindow, 50u);
    EXPECT_EQ(h->resendCount, 0u);
    EXPECT_FLOAT_EQ(h->announceTimer, 1.6f);
    EXPECT_FLOAT_EQ(h->resendTimer, 0.2f);
    EXPECT_FLOAT_EQ(h->waitTimer, 0.0f);
}

// [SECTION] About
TEST_F(DialogTest, AboutShowsVersionAndBuild)
{
    EXPECT_FALSE(s->shows("v1.0.4"));
    s->sync(); // the connection popup takes every click until then
    s->click(s->find("Help"));
    s->frames(2);
    s->click(s->find("About ZR5 Control"));
    s->frames(2);
    EXPECT_TRUE(s->shows("About"));
    EXPECT_TRUE(s->shows("v1.0.4"));
    EXPECT_TRUE(s->shows("0:34B2B7EF:0"));
}

// [SECTION] Advanced page
TEST_F(DialogTest, AdvancedDropdownListsThePositionsHeld)
{
    // Items are in the order of the dropdown's index, not of the loudspeakers' numbers. In these
    // rows a centre appears for 1, 3 and 7; eight loudspeakers list the same six positions as six
    // do.
    struct Case
    {
        u32 count;
        std::vector<std::string> items;
    } cases[] = {
        {1, {"Center"}},
        {3, {"Left", "Right", "Center"}},
        {4, {"Left", "Right", "Rear Left", "Rear Right"}},
        {6, {"Left", "Right", "Rear Left", "Rear Right", "Surround Left", "Surround Right"}},
        {7, {"Left", "Right", "Center", "Rear Left", "Rear Right", "Surround Left", "Surround Right"}},
        {8, {"Left", "Right", "Rear Left", "Rear Right", "Surround Left", "Surround Right"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        connect(c.count);
        std::vector<std::string> got;
        for (u32 i = 0; i < 8; ++i)
        {
            OA_String name = dd_speaker_pos(i, app());
            got.emplace_back((const char*)name.data, name.size);
        }
        // An index past the positions held must answer "Invalid" rather than fail: with three
        // loudspeakers that is index 3 to 7.
        std::vector<std::string> want = c.items;
        while (want.size() < 8) want.push_back("Invalid");
        EXPECT_EQ(got, want);
    }
}

TEST_F(DialogTest, AdvancedVersionOfTheSelectionAndTheLimitedIndex)
{
    connect(3);
    Zr5Speaker* sp = handler()->manager.speakers;
    // Each loudspeaker gets its own firmware and build, so the version text alone shows which one
    // was picked.
    sp[1].firmware = 0x17;
    sp[1].build = 3;
    sp[2].firmware = 0x18;
    sp[2].build = 4;
    sp[3].firmware = 0x19;
    sp[3].build = 5;
    app()->firmwareSpeakerIndex = 5;
    open_advanced();
    // Three loudspeakers leave indices 0 to 2, so the 5 is brought down to the last, the centre.
    // Its version comes from 0x19 & 15 = 9 and build 5: v1.9.5.
    EXPECT_EQ(app()->firmwareSpeakerIndex, 2u);
    EXPECT_TRUE(s->shows("v1.9.5"));
    EXPECT_TRUE(s->shows("Center"));
    app()->firmwareSpeakerIndex = 0;
    s->frame();
    // Which loudspeaker is the left one depends on its switch, so it is looked up instead of
    // assumed.
    u8 left = zr5_index_from_speaker_pos(app(), SpeakerPosition{SpeakerSection_Front, SpeakerSide_Left});
    char want[16];
    snprintf(want, sizeof(want), "v1.%u.%u", sp[left].firmware & 15, (u32)sp[left].build);
    EXPECT_TRUE(s->shows(want));
}

TEST_F(DialogTest, AdvancedWithoutLoudspeakers)
{
    // Opened while a loudspeaker is synced (the connection popup takes every
    // click before); then it goes and the page stays, under the popup.
    s->sync();
    open_advanced();
    handler()->manager.speakerCount.store(0);
    // The drop to idle comes after the screens have been drawn in a frame, so a second frame is
    // needed for the page to show it.
    s->frames(2);
    ASSERT_EQ(app()->syncState, (u32)SyncState_Idle);
    EXPECT_TRUE(s->shows("No ZR5s connected!"));
    // Never disabled: the reset volume steps while nothing is connected.
    EXPECT_EQ(preset()->resetVolume, 43);
    // The text for reset volume 43: (86 - 126) / 2 = -20.
    EXPECT_TRUE(s->shows("-20.0 dB"));
}

TEST_F(DialogTest, VolumeCodesSurviveTheDecibelRoundTrip)
{
    for (u32 code = 0; code <= 127; ++code)
    {
        f32 db = zr5_db_from_volume(code);
        // p counts half decibels from -63 dB. Codes below 47 move in steps of 1 dB and those from
        // 47 on in steps of 0.5: code 46 gives 92 and -17 dB, 47 gives 93 and -16.5 dB, 80 gives
        // 126 and 0 dB, 127 gives 173 and 23.5 dB. Halves are exact in a float, so each code can
        // come back unchanged.
        u32 p = code < 47 ? 2 * code : code + 46;
        EXPECT_FLOAT_EQ(db, ((f32)p - 126.0f) / 2.0f) << code;
        EXPECT_EQ(zr5_volume_from_db(db), code);
    }
}

TEST_F(DialogTest, AdvancedReferencesStoreAndRestore)
{
    connect(2);
    preset()->controlMode = 1;
    // Counted from 0, so this selects Reference 2, whose buttons are the second of each name (nth
    // 1).
    preset()->selectedReference = 1;
    preset()->references[0].levelDb = 0.0f;
    preset()->references[1].levelDb = 0.0f;
    // Code 43 is -20 dB, the level that "Store Current" is expected to write.
    app()->volume = 43;
    open_advanced();
    ASSERT_TRUE(s->shows("Reference 1:"));
    ASSERT_TRUE(s->shows("Reference 2:"));
    clear_queue(handler());
    // Reference 1 is not the selected one: stored, nothing sent.
    s->click(s->find("Store Current", 0));
    EXPECT_FLOAT_EQ(preset()->references[0].levelDb, -20.0f);
    EXPECT_EQ(sent(Zr5Controller_HWZeroCalibration), "");
    s->click(s->find("Store Current", 1));
    EXPECT_FLOAT_EQ(preset()->references[1].levelDb, -20.0f);
    // The reference goes out as a volume code: -20 dB is 43, hex 2B. Restoring 0 dB further down
    // sends 80, hex 50.
    EXPECT_EQ(sent(Zr5Controller_HWZeroCalibration), "B0 72 2B");
    clear_queue(handler());
    s->click(s->find("Restore Default", 1));
    EXPECT_FLOAT_EQ(preset()->references[1].levelDb, 0.0f);
    EXPECT_EQ(sent(Zr5Controller_HWZeroCalibration), "B0 72 50");
    clear_queue(handler());
    // The reference is at its default already, so the second click changes nothing and must send
    // nothing.
    s->click(s->find("Restore Default", 1));
    EXPECT_EQ(sent(Zr5Controller_HWZeroCalibration), "");
}

TEST_F(DialogTest, AdvancedHiFiWithThePanelOpenAsksForTheTallWindowAndDropsTheProRows)
{
    connect(2);
    preset()->controlMode = 1;
    open_advanced();
    ASSERT_TRUE(s->shows("Dim Amount:"));
    s->sizeRequests.clear();
    // The click's frame already draws without the Pro rows.
    s->click(text_point("HiFi"));
    EXPECT_EQ(preset()->controlMode, 0);
    EXPECT_FALSE(s->shows("Dim Amount:"));
    EXPECT_FALSE(s->shows("Reference 1:"));
    EXPECT_EQ(app()->menuControlHifi->pending, 1);
    ASSERT_FALSE(s->sizeRequests.empty());
    // With the panel open the height asked for is 800 plus the menu bar, against 320 when the
    // program reset changes the mode with the panel closed.
    EXPECT_EQ(s->sizeRequests.front(), std::make_pair(720u, 800u + (u32)app()->menuBarHeight));
}

TEST_F(DialogTest, AdvancedWarningBytesWithTheForcedBit)
{
    connect(3);
    preset()->controlMode = 1;
    preset()->specialOptions = 0;
    // Mixed subs on 1.7: low latency forced on the wire, not in the preset.
    Zr5Speaker* sp = handler()->manager.speakers;
    // With the front lead's sub state 2 and the centre's 1, this is the combination that gives r =
    // 5 in the factory reset table, the one that forces bit 4.
    sp[0].firmware = 0x17;
    sp[zr5_section_pair(handler(), SpeakerSection_Front).lead].subState = 2;
    sp[3].subState = 1;
    open_advanced();
    clear_queue(handler());
    s->click(text_point("Off", 0));
    EXPECT_EQ(preset()->specialOptions, 2);
    // The preset's 2 with the forced 4 makes 6 on the wire. "On" then clears the 2 and leaves 0 +
    // 4 = 4, while the preset holds 0.
    EXPECT_EQ(sent(Zr5Controller_Special), "B0 0B 06");
    clear_queue(handler());
    s->click(text_point("On", 0));
    EXPECT_EQ(preset()->specialOptions, 0);
    EXPECT_EQ(sent(Zr5Controller_Special), "B0 0B 04");
    // Without subs the byte goes as it is.
    sp[3].subState = 0;
    // Both sub states are cleared, so nothing is forced any more and the same click sends the
    // preset's plain 2.
    sp[zr5_section_pair(handler(), SpeakerSection_Front).lead].subState = 0;
    clear_queue(handler());
    s->click(text_point("Off", 0));
    EXPECT_EQ(sent(Zr5Controller_Special), "B0 0B 02");
}

TEST_F(DialogTest, AdvancedVendelhofInvertsAndRoutesAgain)
{
    connect(2);
    preset()->controlMode = 1;
    open_advanced();
    EXPECT_FALSE(s->shows("Vendelhof:"));
    // The row depends on this flag as well as on Pro mode: it is absent above with the flag unset,
    // and gone again below in HiFi with the flag still set.
    preset()->vendelhofShown = 1;
    preset()->vendelhofMode = 1;
    app()->requestedSource = 2;
    s->frames(2);
    ASSERT_TRUE(s->shows("Vendelhof:"));
    clear_queue(handler());
    // The checked box: a click turns the mode off and routes again.
    s->click(text_point("On", 1));
    EXPECT_EQ(preset()->vendelhofMode, 0);
    // Changing the mode alone is not enough: the source message has to be queued again, and the
    // handler's option bit must follow the preset both ways.
    EXPECT_TRUE(zr5_midi_queue_has_controller(handler(), Zr5Controller_HWSource));
    EXPECT_EQ(handler()->sourceOptions & Zr5SourceOption_Vendelhof, 0u);
    clear_queue(handler());
    s->click(text_point("On", 1));
    EXPECT_EQ(preset()->vendelhofMode, 1);
    EXPECT_NE(handler()->sourceOptions & Zr5SourceOption_Vendelhof, 0u);
    // HiFi: the row is gone.
    preset()->controlMode = 0;
    s->frame();
    EXPECT_FALSE(s->shows("Vendelhof:"));
}

TEST_F(DialogTest, AdvancedFactoryResetTexts)
{
    for (u32 count : {1u, 4u})
    {
        SCOPED_TRACE(count);
        connect(count);
        open_advanced();
        s->click(s->find("Factory Reset"));
        s->frames(2);
        ASSERT_TRUE(dialog_open(app()->factoryResetDialog));
        std::string text((const char*)app()->customDialog.text.data, app()->customDialog.text.size);
        EXPECT_EQ(text, count == 1 ? "Are you sure you want to factory reset your ZR5?"
                                   : "Are you sure you want to factory reset your 4 ZR5s?");
        // The dialog must be closed before the next count, as a second one is refused while one is
        // open.
        s->click(s->find("No"));
        s->frames(2);
    }
}

TEST_F(DialogTest, AdvancedFactoryResetThroughTheDialog)
{
    connect(3);
    app()->volume = 60;
    open_advanced();
    s->click(s->find("Factory Reset"));
    s->frames(2);
    clear_queue(handler());
    s->click(s->find("Yes"));
    // The frame's own sync traffic lies around it; the reset's messages
    // keep their order.
    std::string q = queue_text(handler());
    // Searched as one run, so nothing may come between these four messages even though other
    // traffic surrounds them.
    EXPECT_NE(q.find("B0 02 01 | B0 0B 03 | B3 09 3A | B0 02 02"), std::string::npos) << q;
    EXPECT_NE(app()->syncState, (u32)SyncState_Synced);
}

// [SECTION] Ways out of a confirmation
// Escape and the window's close box answer "No" in every two-button
// confirmation: closed, and nothing of the "Yes" carried out.
TEST_F(DialogTest, EscapeAndTheCloseBoxAnswerNoInEveryConfirmation)
{
    connect(3);
    struct Confirmation
    {
        const char* name;
        u32 id;
        const char* message;
    };
    const Confirmation confirmations[] = {
        {"reset", app()->resetDialog, "Are you sure?"},
        {"factory reset", app()->factoryResetDialog, "Are you sure you want to factory reset your 3 ZR5s?"},
        {"update", app()->updateDialog, "Are you sure?"},
        {"update from a file", app()->updateFromFileDialog, "Are you sure?"},
        {"replace a file", UI_REPLACE_FILE_DIALOG, "Are you sure?"},
    };
    PresetDataV3 before = *preset();
    for (const Confirmation& c : confirmations)
    {
        for (bool closeBox : {false, true})
        {
            std::string what = std::string(c.name) + (closeBox ? ", close box" : ", Escape");
            // Opened directly by id, so all the confirmations take the same path here whatever
            // menu or page normally asks them.
            ASSERT_EQ(open_custom_dialog(app(), string_from_cstring(c.message), c.id), 1u) << what;
            s->frames(2);
            ASSERT_TRUE(dialog_open(c.id)) << what;
            ASSERT_NE(drawn_texts(s).find("Are you sure"), std::string::npos) << what;
            // Cleared after the dialog has opened, so what is found later can only come from the
            // way it was closed.
            clear_queue(handler());
            if (closeBox)
            {
                ASSERT_TRUE(s->find_icon(OruiIcon_Close).found) << what;
                s->click(close_box());
            }
            else
                s->key(AppKey_Escape);
            EXPECT_FALSE(dialog_open(c.id)) << what;
            // Gives an answer that is carried out a frame or more late the time to show itself
            // before the checks.
            s->frames(3);
            EXPECT_EQ(drawn_texts(s).find("Are you sure"), std::string::npos) << what;
            EXPECT_EQ(queue_text(handler()).find("B0 02"), std::string::npos) << what << ": no factory reset";
            EXPECT_EQ(memcmp(preset(), &before, sizeof(before)), 0) << what << ": no settings reset";
            EXPECT_FALSE(app()->update.active) << what << ": no update";
            EXPECT_EQ(app()->syncState, (u32)SyncState_Synced) << what;
        }
    }
}

// [SECTION] The factory reset over the simulated ring
namespace
{
// Unlike DialogTest, nothing here writes the count or the sync state by hand: loudspeakers join
// and leave the simulated ring, and the program finds out as the ring's time passes. A test
// therefore has to wait for a count instead of setting it.
struct DialogRingTest : ScreenRingTest
{
    AppState* app() { return s->app(); }
    void connect(u32 n)
    {
        ring_sim_reset(&ring->sim, n);
        for (SpeakerSection section : {SpeakerSection_Front, SpeakerSection_Rear, SpeakerSection_Surround})
            if (u8 b = zr5_section_first(n, section)) ring_sim_set_switch(&ring->sim, b + 1, true);
        ring->sync(n);
        // A fatal failure inside sync() returns only to this point, so it is checked before going
        // on with a ring that never synced.
        if (HasFatalFailure()) return;
        app()->settingsOpen = 1;
        s->width = 1800;
        s->height = 2400;
        ring->run_ms(300);
    }
    bool open() { return dialog_open(app()->factoryResetDialog); }
    bool dialog_open(u32 id)
    {
        s32 index = orui_pool_get(s->ui(), id, s->ui()->containerPool, ORUI_CONTAINER_POOL_SIZE);
        return index >= 0 && (s->ui()->containers[index].flags & OruiContainer_Open);
    }
    std::string text() { return std::string((const char*)app()->customDialog.text.data, app()->customDialog.text.size); }
    std::string drawn() { return drawn_texts(s); }
    void open_factory_reset()
    {
        if (!s->find("Control Options:").found)
        {
            ring->click(s->text_point("Advanced"));
            ring->run_ms(100);
        }
        ring->click(s->find("Factory Reset"));
        ring->run_ms(100);
        ASSERT_TRUE(open());
    }
    // Frames in the ring's time until the program counts `count`
    // loudspeakers; false when it has not after a while.
    bool run_until_count(u32 count)
    {
        // Bounded at 30000 ms in steps of 33, about 910 frames, so a count that never comes fails
        // the test instead of hanging it. The count is checked before each frame and once more
        // after the last.
        for (u32 t = 0; t < 30000; t += 33)
        {
            if (app()->speakerCount == count) return true;
            ring->frame();
        }
        return app()->speakerCount == count;
    }
    // Then until they are synced again (the connection popup, which covers
    // the window, gone).
    bool run_until_synced(u32 count)
    {
        if (!run_until_count(count)) return false;
        for (u32 t = 0; t < 30000; t += 33)
        {
            // The count is checked again together with the state, as it may have moved on while
            // the sync was under way. This wait has its own limit, on top of the one for the
            // count.
            if (app()->syncState == SyncState_Synced && app()->speakerCount == count) return true;
            ring->frame();
        }
        return false;
    }
};
} // namespace

TEST_F(DialogRingTest, TheFactoryResetAsksForTheLoudspeakersAYesWouldReset)
{
    connect(4);
    open_factory_reset();
    // An ASSERT that failed inside connect or open_factory_reset left only that helper, so the
    // test has to stop itself here.
    if (HasFatalFailure()) return;
    EXPECT_EQ(text(), "Are you sure you want to factory reset your 4 ZR5s?");
    EXPECT_NE(drawn().find("your 4 ZR5s?"), std::string::npos) << drawn();

    // Two leave while it is open: it asks for the two there are.
    ring_sim_remove_speaker(&ring->sim, 4);
    ring_sim_remove_speaker(&ring->sim, 3);
    ASSERT_TRUE(run_until_synced(2)) << app()->speakerCount;
    ring->run_ms(100);
    ASSERT_TRUE(open());
    // The question is the same open dialog with its message rewritten, not a new one; the drawn
    // text is checked too, so a stale picture would be noticed.
    EXPECT_EQ(text(), "Are you sure you want to factory reset your 2 ZR5s?");
    EXPECT_NE(drawn().find("your 2 ZR5s?"), std::string::npos) << drawn();
    EXPECT_EQ(drawn().find("4 ZR5s"), std::string::npos) << drawn();
    // Still centred around its message.
    CustomDialog* d = &app()->customDialog;
    // The new message can wrap differently, so the text is measured again and the rect must fit
    // this size, not the one the dialog was opened with.
    v2 size = orui_get_text_dim(s->ui(), d->text, orui_units(s->ui(), 15.0f));
    EXPECT_FLOAT_EQ(d->textHeight, size.y);
    EXPECT_FLOAT_EQ(d->rect.max.x - d->rect.min.x, size.x + 2.0f * d->padding.x);
    EXPECT_FLOAT_EQ(d->rect.min.x, -d->rect.max.x);

    // One more leaves: the one there is.
    ring_sim_remove_speaker(&ring->sim, 2);
    ASSERT_TRUE(run_until_synced(1)) << app()->speakerCount;
    ring->run_ms(100);
    ASSERT_TRUE(open());
    EXPECT_EQ(text(), "Are you sure you want to factory reset your ZR5?");
    EXPECT_NE(drawn().find("your ZR5?"), std::string::npos) << drawn();

    // Yes resets the one loudspeaker there is.
    clear_queue(&app()->midiHandler);
    ring->click(s->find("Yes"));
    EXPECT_FALSE(open());
    std::string q = queue_text(&app()->midiHandler);
    // Both the first and the last message of the reset have to be there, so it ran to its end.
    EXPECT_NE(q.find("B0 02 01"), std::string::npos) << q;
    EXPECT_NE(q.find("B0 02 02"), std::string::npos) << q;
    EXPECT_NE(app()->syncState, (u32)SyncState_Synced);
}

TEST_F(DialogRingTest, TheFactoryResetClosesWhenNoLoudspeakerIsLeftAndSaysWhy)
{
    connect(2);
    open_factory_reset();
    if (HasFatalFailure()) return;
    s->h.log();
    ring_sim_remove_speaker(&ring->sim, 2);
    ring_sim_remove_speaker(&ring->sim, 1);
    // Waits for the count only: with no loudspeaker left there is no synced state to wait for.
    ASSERT_TRUE(run_until_count(0)) << app()->speakerCount;
    ring->run_ms(100);
    EXPECT_FALSE(open());
    EXPECT_EQ(drawn().find("factory reset your"), std::string::npos) << drawn();
    EXPECT_NE(s->h.log().find("The factory reset was not asked any more: no loudspeaker is connected"),
              std::string::npos);
    // The user is told, once.
    ASSERT_EQ(s->h.messages.size(), 1u);
    EXPECT_EQ(s->h.messages[0].text, "No ZR5 is connected any more: the factory reset was not done.");
    // About nine more frames, in which the message must not be shown again.
    ring->run_ms(300);
    EXPECT_EQ(s->h.messages.size(), 1u);
}
