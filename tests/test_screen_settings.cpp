// The settings panel through the whole application frame (the screen
// driver: embedded font, real window size): the overview's tiles, the pages
// by count, identify, the LFE row, the section setup pages and the disabled
// flag. The handler does not run: what the panel queues stays in the send
// queue, read back as text right after the frame that queued it.
#include <string.h>

#include "app_speakers_support.h"
#include "orui_harness.h"
#include "screen_settings.h"
#include "screen_support.h"
#include "widget_harness.h"
#include "wrappers.h"

namespace
{
// Fixture for the panel tests. open() writes the loudspeakers' model, the application state and
// the window size directly, page() unfolds one page, and the tests then click or drag what is
// drawn and read the send queue. The usual order is open(), page(), clear_queue(), one action,
// queue(), because messages left from an earlier step would turn up in the compared text. A fresh
// harness per test keeps one test's preset from reaching the next.
struct SettingsTest : ::testing::Test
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
    Zr5MidiHandler* handler() { return &s->app()->midiHandler; }
    PresetDataV3* preset() { return &s->app()->workingSettings.preset; }
    PresetSectionRecord* section(SpeakerSection sec) { return &preset()->sections[sec]; }

    // n loudspeakers, synced, pairs switched left then right (or all left),
    // playing Analog, the panel open in a window tall enough for every page.
    void open(u32 n, bool allLeft = false, bool synced = true)
    {
        // All twelve records are rewritten, not just the first n, so a test can call open() again
        // with a smaller count and find no loudspeaker left over from the larger one. Fields not
        // set here, such as shelves, firmware and subState, keep what an earlier round put in
        // them, as does the remote unit.
        Zr5Speaker* speakers = handler()->manager.speakers;
        for (u32 k = 1; k <= Zr5_MaxSpeakers; ++k)
        {
            speakers[k].present = k <= n ? 1 : 0;
            speakers[k].source = 0x20; // Digital 1
            speakers[k].led = 50;
        }
        // Every pair: the first left, the second right.
        for (SpeakerSection sec : {SpeakerSection_Front, SpeakerSection_Rear, SpeakerSection_Surround})
        {
            // Zero means the section does not exist at this count, and b + 1 is the right partner
            // of the pair. With n = 4 the pairs start at 1 and 3, so loudspeakers 2 and 4 report
            // the right switch. With n = 7 the centre is 3, the pairs start at 1, 4 and 6, and 2,
            // 5 and 7 are right.
            u8 b = zr5_section_first(n, sec);
            if (b && !allLeft) speakers[b + 1].source = 0x20 | Zr5Source_RightSwitch;
        }
        // The summary record, the loudspeakers and the preset's choice all name the same source,
        // so the sync finds no difference to correct.
        speakers[0].source = 0x20;
        preset()->selectedSource = 1;
        // Every page closed.
        for (OruiPoolItem& e : s->ui()->treeNodePool) e = OruiPoolItem{0, 0};
        // The values here are what tests later rely on: 50 is the 0x32 that ends an identify, and
        // an anaSens of 64 is the gain the panel shows as +9 dB.
        speakers[0].led = 50;
        speakers[0].anaSens = 64;
        speakers[0].special = 0;
        handler()->manager.speakerCount = n;
        mark_reported(handler());
        app()->speakerCount = n;
        // An unsynced panel needs both the requested state and a sync in progress. Tests that want
        // disabled controls without the connection popup stay synced and set awaitingAnnounce
        // after this call instead.
        app()->syncState = synced ? SyncState_Synced : SyncState_Requested;
        handler()->syncInProgress = synced ? 0 : 1;
        handler()->awaitingAnnounce = 0;
        app()->settingsOpen = 1;
        s->width = 1800; // wide enough whichever cell of the row the panel gets
        s->height = 2400;
        // The panel needs frames to be laid out before its texts can be found, and those frames
        // may queue traffic of their own, which settle_queue() then drops.
        s->frames(3);
        settle_queue();
    }
    void settle_queue()
    {
        // The frames run before the clear, so that whatever the sync wants to send after a change
        // is already in the queue when it is emptied. Resetting the poll timer lets the following
        // step start from the same point each time.
        s->frames(2);
        clear_queue(handler());
        app()->syncPollTimer = 0.0f;
    }
    std::string queue() { return queue_text(handler()); }
    // The bounds of a drawn text (a header has no filled rect of its own
    // until hovered, so find() would give the panel behind it).
    ScreenPoint text_point(const std::string& text, int nth = 0)
    {
        // The main screen beside the panel draws its own "Volume", "Dim",
        // source names...: only the panel's column (the right 0.7) counts.
        f32 column = -0.5f * (f32)s->drawnWidth + 0.3f * (f32)s->drawnWidth;
        // Drawn x runs from minus half the width to plus half. At a width of 1800 the limit is
        // -900 + 540 = -360, and a text whose middle lies left of it belongs to the main screen.
        // With the panel closed nothing is filtered.
        for (const ScreenItem& item : s->items())
        {
            if (item.type != OruiCommand_Text || item.text != text) continue;
            if (app()->settingsOpen == 1 && 0.5f * (item.rect.min.x + item.rect.max.x) < column) continue;
            // Counted down on matching texts alone, so nth = 0 gives the first match in drawing
            // order and nth = 1 the second.
            if (nth-- > 0) continue;
            ScreenPoint p = s->point_at(v2{(item.rect.min.x + item.rect.max.x) * 0.5f,
                                           (item.rect.min.y + item.rect.max.y) * 0.5f});
            // The text's own bounds replace those of the point, since slider_of() and the divider
            // count compare rows by them.
            p.rect = item.rect;
            return p;
        }
        // A missing text marks the test as failed but does not stop it. The empty point goes back
        // to the caller, which has to check found if it cannot go on without the text.
        ADD_FAILURE() << "no text " << text;
        return ScreenPoint{};
    }
    // Opens a page by its title.
    void page(const char* title)
    {
        ScreenPoint p = text_point(title);
        // An ASSERT in a helper returns from the helper and not from the test, so after a missing
        // title the test still runs on with the page closed.
        ASSERT_TRUE(p.found) << title;
        s->click(p);
        s->frames(3);
        settle_queue();
    }
    // The x of each drawn text, in drawing order, for the given set.
    std::vector<std::string> drawn_of(const std::vector<std::string>& set)
    {
        // Returns the matching texts themselves, in drawing order and with repeats kept, which
        // lets one comparison catch a missing, extra or misplaced entry. It looks at the whole
        // window and not just the panel's column.
        std::vector<std::string> out;
        for (const std::string& t : s->texts())
        {
            for (const std::string& want : set)
                if (t == want) out.push_back(t);
        }
        return out;
    }
    // A slider row's slider: the cell right of the minus icon that follows
    // the row's label (the nth minus icon after it).
    ScreenPoint slider_of(const std::string& label, int nth = 0)
    {
        // nth selects which occurrence of the label is meant. The icons are then searched from
        // that label's row downwards.
        ScreenPoint l = text_point(label, nth);
        EXPECT_TRUE(l.found) << label;
        // Held in a local because minus and plus point into it until the result is built.
        std::vector<ScreenItem> items = s->items();
        ScreenItem* minus = nullptr;
        ScreenItem* plus = nullptr;
        for (ScreenItem& item : items)
        {
            if (item.type != OruiCommand_Icon) continue;
            // y grows downwards, so an icon that ends at or above the label's top belongs to an
            // earlier row. The first minus that remains is taken, then the first plus drawn after
            // it, which keeps both ends on the same slider.
            if (item.rect.max.y <= l.rect.min.y) continue; // rows above the label's

            if (item.icon == OruiIcon_Minus && !minus) minus = &item;
            if (item.icon == OruiIcon_Plus && minus && !plus) plus = &item;
        }
        EXPECT_TRUE(minus && plus) << label;
        // The EXPECT above does not return, so this keeps the arithmetic below from going through
        // a null pointer.
        if (!minus || !plus) return ScreenPoint{};
        v2 mid = {(minus->rect.max.x + plus->rect.min.x) * 0.5f, (minus->rect.min.y + minus->rect.max.y) * 0.5f};
        ScreenPoint p = s->point_at(mid);
        // The rect spans from the minus icon's right edge to the plus icon's left edge. Tests use
        // its ends to click near an extreme or to drag past it.
        p.rect = OA_Rectangle2{{minus->rect.max.x, minus->rect.min.y}, {plus->rect.min.x, minus->rect.max.y}};
        return p;
    }
};

// Left to right as the tiles stand with seven loudspeakers. Smaller counts show a subset in the
// same order.
const std::vector<std::string> kTiles = {"RL", "SL", "L", "C", "R", "SR", "RR"};
// Every page title in drawing order. ZR5r is in the list although no count in the table expects
// it, so its page showing up without a remote unit would fail the comparison.
const std::vector<std::string> kPages = {"Global Settings", "Front Setup", "Center Setup", "Surround Setup",
                                         "Rear Setup",      "Sources",     "ZR5r",         "Advanced",
                                         "Firmware"};
} // namespace

TEST_F(SettingsTest, TilesAndPagesFollowTheCount)
{
    // The table covers both ends. With 0 there are no tiles and no setup pages, just a message.
    // With 8 or 9 the tiles are gone as well, but the setup pages stay, and the odd count 9 has a
    // centre page where 8 has none.
    struct Case
    {
        u32 n;
        std::vector<std::string> tiles;
        std::vector<std::string> pages;
        const char* message;
    } cases[] = {
        {0, {}, {"Global Settings", "Sources", "Advanced", "Firmware"}, "Looking for ZR5s"},
        {1, {"C"}, {"Global Settings", "Center Setup", "Sources", "Advanced", "Firmware"}, nullptr},
        {2, {"L", "R"}, {"Global Settings", "Front Setup", "Sources", "Advanced", "Firmware"}, nullptr},
        {3, {"L", "C", "R"}, {"Global Settings", "Front Setup", "Center Setup", "Sources", "Advanced", "Firmware"},
         nullptr},
        {4, {"RL", "L", "R", "RR"}, {"Global Settings", "Front Setup", "Rear Setup", "Sources", "Advanced", "Firmware"},
         nullptr},
        {5, {"RL", "L", "C", "R", "RR"},
         {"Global Settings", "Front Setup", "Center Setup", "Rear Setup", "Sources", "Advanced", "Firmware"},
         nullptr},
        {6, {"RL", "SL", "L", "R", "SR", "RR"},
         {"Global Settings", "Front Setup", "Surround Setup", "Rear Setup", "Sources", "Advanced", "Firmware"},
         nullptr},
        {7, kTiles,
         {"Global Settings", "Front Setup", "Center Setup", "Surround Setup", "Rear Setup", "Sources", "Advanced",
          "Firmware"},
         nullptr},
        {8, {}, {"Global Settings", "Front Setup", "Surround Setup", "Rear Setup", "Sources", "Advanced", "Firmware"},
         "Too many ZR5s connected"},
        {9, {}, {"Global Settings", "Front Setup", "Center Setup", "Surround Setup", "Rear Setup", "Sources",
                 "Advanced", "Firmware"},
         "Too many ZR5s connected"},
    };
    for (const Case& c : cases)
    {
        open(c.n);
        EXPECT_EQ(drawn_of(kTiles), c.tiles) << c.n;
        EXPECT_EQ(drawn_of(kPages), c.pages) << c.n;
        if (c.message)
        {
            EXPECT_TRUE(s->shows(c.message)) << c.n;
        }
        // Tiles left to right.
        f32 x = -1e9f;
        // Starting far to the left lets the first tile pass, and each following one must lie
        // further right than the one before. Counts without tiles skip the loop.
        for (const std::string& t : c.tiles)
        {
            ScreenPoint p = s->find(t);
            EXPECT_GT(p.at.x, x) << c.n << " " << t;
            x = p.at.x;
        }
    }
    // The remote unit's page follows its presence.
    open(2);
    handler()->remote.present = 1;
    s->frame();
    EXPECT_TRUE(s->shows("ZR5r"));
    handler()->remote.present = 0;
    s->frame();
    EXPECT_FALSE(s->shows("ZR5r"));
}

TEST_F(SettingsTest, OneTileTakesAFifthOfTheWidth)
{
    // A single tile does not stretch over the row. It is as wide as one of five and stands in the
    // middle, which is where the centre tile of five stands too, so width and x can both be
    // compared between the two counts.
    open(1);
    ScreenPoint one = s->find("C");
    ASSERT_TRUE(one.found);
    f32 tile1 = one.rect.max.x - one.rect.min.x;
    open(5);
    ScreenPoint five = s->find("C");
    f32 tile5 = five.rect.max.x - five.rect.min.x;
    // Both are a fifth of the overview, less the spacing between tiles.
    EXPECT_NEAR(tile1, tile5, 8.0f);
    EXPECT_NEAR(one.at.x, five.at.x, 1.0f); // centred
}

TEST_F(SettingsTest, IdentifyFlashesOneLedAndAReclickStopsIt)
{
    open(3);
    s->click(s->find("C"));
    // All LEDs go down to 1, loudspeaker 3 goes to 0x7F and is held for three seconds, then all
    // return to 0x32, the 50 set by open(). The message for the one loudspeaker must come between
    // the two for all.
    EXPECT_EQ(queue(), "B0 18 01 | B3 18 7F +3.0 | B0 18 32");
    EXPECT_EQ(app()->identifySpeaker, 3);
    clear_queue(handler());
    // The identify goes on while the Led messages wait: put them back.
    zr5_midi_add_to_queue(handler(), oa_midi_message(0xB0, Zr5Controller_Led, 0x32), 0.0f, 1);
    s->frame();
    // Reset by hand, since the handler thread that would take the request is not running. The
    // check for 1 further down then proves that this click raised it.
    handler()->waitClearRequested = 0;
    s->click(s->find("C"));
    EXPECT_EQ(queue(), "B0 18 32"); // nothing new
    EXPECT_EQ(app()->identifySpeaker, 0);
    EXPECT_EQ(handler()->waitClearRequested.load(), 1u);

    // Another tile while one flashes: the wait ends and the new flash starts.
    clear_queue(handler());
    s->click(s->find("L"));
    EXPECT_EQ(queue(), "B0 18 01 | B1 18 7F +3.0 | B0 18 32");
    handler()->waitClearRequested = 0;
    s->click(s->find("R"));
    EXPECT_EQ(app()->identifySpeaker, 2);
    EXPECT_EQ(handler()->waitClearRequested.load(), 1u);
    // The queue merges the new first Led into the old last one.
    EXPECT_EQ(queue(), "B0 18 01 | B1 18 7F +3.0 | B0 18 01 | B2 18 7F +3.0 | B0 18 32");
}

TEST_F(SettingsTest, DisabledTilesAreInertAndCloseStillWorks)
{
    // Disabled while synced and waiting for the announce: while syncing the
    // connection popup covers the panel and takes every click.
    open(3);
    handler()->awaitingAnnounce = 1;
    s->frame();
    ASSERT_TRUE(ui_controls_disabled(app()));
    s->click(s->find("C"));
    EXPECT_EQ(queue(), "");
    EXPECT_EQ(app()->identifySpeaker, 0);
    page("Front Setup");
    // Dragged to the slider's far right end, so a control that still reacted would leave 64 by a
    // wide margin and queue High Shelf messages.
    s->drag(slider_of("High Shelf:"), s->point_at(v2{slider_of("High Shelf:").rect.max.x, slider_of("High Shelf:").at.y}), 4);
    s->click(text_point("None"));
    EXPECT_EQ(queue(), "");
    EXPECT_EQ(section(SpeakerSection_Front)->highShelf, 64);

    // Emptied first, so the last size request read below comes from the close. Closing must work
    // even while the other controls are disabled, and it asks for the narrow window of 720.
    s->sizeRequests.clear();
    s->click(s->find(" Close"));
    EXPECT_EQ(app()->settingsOpen, 0u);
    ASSERT_FALSE(s->sizeRequests.empty());
    EXPECT_EQ(s->sizeRequests.back().first, 720u);
}

TEST_F(SettingsTest, TheTilesEqSummaryUsesThePagesZeroPoint)
{
    // The zero point of the front's high shelf depends on toedIn: 58 for 1, and 64 for 0 and 2.
    // The same value 58 therefore reads as off in the first case and as on in the second and the
    // last.
    struct Case
    {
        u32 toedIn;
        u8 highShelf;
        const char* front;
    } cases[] = {{1, 58, "EQ Off"}, {0, 58, "EQ On"}, {0, 64, "EQ Off"}, {2, 64, "EQ Off"}, {2, 58, "EQ On"}};
    for (const Case& c : cases)
    {
        open(3);
        PresetSectionRecord* f = section(SpeakerSection_Front);
        f->toedIn = (u8)c.toedIn;
        f->highShelf = c.highShelf;
        // Low shelves at 64 are flat, so the high shelf alone decides between on and off.
        f->lowShelfLead = f->lowShelfRight = 64;
        PresetSectionRecord* ctr = section(SpeakerSection_Center);
        // The centre has its zero point at 58 even with a toedIn of 0, where the front pair's is
        // 64. Its tile must read off in all five cases.
        ctr->highShelf = 58;
        ctr->lowShelfLead = 64;
        // The sync reads the loudspeakers' shelves back: they agree.
        for (u32 k = 1; k <= 3; ++k)
        {
            handler()->manager.speakers[k].highShelf = k == 3 ? 58 : c.highShelf;
            handler()->manager.speakers[k].lowShelf = 64;
            handler()->manager.speakers[k].toedIn = k == 3 ? 0 : (u8)c.toedIn;
        }
        s->frames(2);
        std::vector<std::string> eq = drawn_of({"EQ On", "EQ Off"});
        // The tiles are drawn L, C, R, so entries 0 and 2 belong to the front pair and entry 1 to
        // the centre. The test stops here on another count, because the lines below index into the
        // list.
        ASSERT_EQ(eq.size(), 3u) << c.toedIn;
        EXPECT_EQ(eq[0], c.front) << c.toedIn << " " << (int)c.highShelf;
        EXPECT_EQ(eq[1], "EQ Off");
        EXPECT_EQ(eq[2], c.front);
    }
}

TEST_F(SettingsTest, LfeToCenterClampsTheVolumeFirst)
{
    // The centre is loudspeaker 1 when it stands alone and 3 among three, hence the different
    // channel in the balance message.
    for (u32 n : {1u, 3u})
    {
        open(n);
        page("Center Setup");
        // Above the ceiling of 115 (0x73) that applies once the LFE is mixed into a centre, so the
        // click has to lower the level.
        app()->volume = 120;
        preset()->lfeToCenter = 0;
        section(SpeakerSection_Center)->balanceLead = 64;
        clear_queue(handler());
        s->click(text_point("Mix LFE to Center"));
        EXPECT_EQ(preset()->lfeToCenter, 1) << n;
        std::string q = queue();
        char balance[16];
        snprintf(balance, sizeof(balance), "B%u 01", n == 1 ? 1u : 3u);
        size_t clamp = q.find("B0 07 73");
        size_t bal = q.find(balance);
        EXPECT_NE(clamp, std::string::npos) << q;
        EXPECT_NE(bal, std::string::npos) << q;
        // The order matters to the listener: the balance message adds the boost, and sent first it
        // would play at the old level of 120 until the clamp arrived.
        EXPECT_LT(clamp, bal) << q;
        EXPECT_EQ(app()->volume, 115);
        // Off again: the boost comes off, nothing is lowered first.
        clear_queue(handler());
        s->frame();
        clear_queue(handler());
        s->click(text_point("Mix LFE to Center"));
        EXPECT_EQ(preset()->lfeToCenter, 0);
        q = queue();
        // Position 0 means the balance message opens the queue, so no level message went ahead of
        // it.
        EXPECT_EQ(q.find(balance), 0u) << q;
    }
}

TEST_F(SettingsTest, SubTypeChoicesSendTheirMessagesAndShowTheirRows)
{
    // The start type differs from the choice in each row, so the click is a real change. The
    // controllers are listed in the order in which one loudspeaker gets them.
    struct Case
    {
        const char* choice;
        u8 start, type;
        bool crossOver, subGain;
        std::vector<std::string> controllers; // per loudspeaker, in order
    } cases[] = {
        {"3rd-Party", 0, 1, true, true, {"05", "0F", "04", "06"}},
        {"Orvik", 0, 2, false, true, {"05", "06"}},
        {"None", 2, 0, false, false, {"05", "04"}},
    };
    for (const Case& c : cases)
    {
        open(2);
        section(SpeakerSection_Front)->subType = c.start;
        // The loudspeakers report the same type as the preset, so that the sync has nothing to
        // read back or correct before the click.
        for (u32 k = 1; k <= 2; ++k) handler()->manager.speakers[k].subState = c.start;
        s->frame();
        page("Front Setup");
        clear_queue(handler());
        s->click(text_point(c.choice));
        EXPECT_EQ(section(SpeakerSection_Front)->subType, c.type);
        std::string want;
        // The full set goes to loudspeaker 1 before loudspeaker 2 gets its own. For Orvik that
        // makes "B1 05 | B1 06 | B2 05 | B2 06".
        for (u32 k = 1; k <= 2; ++k)
        {
            for (const std::string& controller : c.controllers)
            {
                if (!want.empty()) want += " | ";
                char m[8];
                snprintf(m, sizeof(m), "B%u ", k);
                want += m + controller;
            }
        }
        std::string got;
        // The queue is a ring, so the index wraps through the mask, and equal indices mean empty.
        // The first five characters keep channel and controller and drop the value, because this
        // test is about which messages go out and in what order.
        for (u32 at = handler()->readIndex; at != handler()->writeIndex; at = (at + 1) & ZR5_QUEUE_MASK)
        {
            if (!got.empty()) got += " | ";
            got += message_text(handler()->queue[at].message).substr(0, 5);
        }
        EXPECT_EQ(got, want) << c.choice;
        s->frames(2);
        EXPECT_EQ(s->shows("Cross-Over:"), c.crossOver) << c.choice;
        EXPECT_EQ(s->shows("Sub Gain:"), c.subGain) << c.choice;
    }
}

TEST_F(SettingsTest, PolarityGoesWithAThirdPartySub)
{
    open(2);
    section(SpeakerSection_Front)->subType = 0;
    section(SpeakerSection_Front)->subPolarity = 1;
    // No sub is selected, but the polarity bit is set in both the preset and the reports. Choosing
    // the third-party sub must carry that stored polarity along instead of starting from 0.
    for (u32 k = 1; k <= 2; ++k) handler()->manager.speakers[k].subState = Zr5SubType_Polarity;
    page("Front Setup");
    clear_queue(handler());
    s->click(text_point("3rd-Party"));
    std::string q = queue();
    EXPECT_NE(q.find("B1 0F 01"), std::string::npos) << q;
    EXPECT_NE(q.find("B2 0F 01"), std::string::npos) << q;
}

TEST(SettingsRanges, SubGainByFirmwareAndLinkedIntersections)
{
    // The firmware byte holds the major number in its high four bits and the minor in its low
    // four. The full range 0 to 127 starts at 0x16 with build 1: build 0 still has 60 to 72, and
    // 0x15 stays narrow whatever its build. 0x00 with build 0 gets the full range although it is
    // the lowest number.
    struct Fw
    {
        u8 firmware, build;
        s32 lo, hi;
    } fws[] = {{0x16, 0, 60, 72}, {0x16, 1, 0, 127}, {0x15, 9, 60, 72}, {0x17, 0, 0, 127},
               {0x00, 0, 0, 127}, {0x20, 0, 0, 127}, {0x06, 5, 60, 72}};
    std::unique_ptr<AppState> app(new AppState());
    for (const Fw& f : fws)
    {
        app->midiHandler.manager.speakers[2].firmware = f.firmware;
        app->midiHandler.manager.speakers[2].build = f.build;
        // Start values outside both ranges, so a result that was never written cannot pass.
        s32 lo = -1, hi = -1;
        screen_settings_sub_gain_range(app.get(), 2, &lo, &hi);
        EXPECT_EQ(lo, f.lo) << std::hex << (int)f.firmware << " " << (int)f.build;
        EXPECT_EQ(hi, f.hi);
    }
    s32 lo = -1, hi = -1;
    screen_settings_sub_gain_range(app.get(), 0, &lo, &hi); // no loudspeaker
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 127);

    // d is left minus right. A linked left side may move only where the right side, d lower, is
    // still in its own range, and the other way round. With d = 5, left 60 to 72 and right 0 to
    // 127, the left keeps 60 to 72 and the right gets 55 to 67. Unlinked ranges come back as they
    // went in.
    struct Link
    {
        int linked;
        s32 d, loL, hiL, loR, hiR;
        s32 wantLoL, wantHiL, wantLoR, wantHiR;
        int usable;
    } links[] = {
        {1, 10, 0, 127, 0, 127, 10, 127, 0, 117, 1},
        {1, -10, 0, 127, 0, 127, 0, 117, 10, 127, 1},
        {1, 0, 0, 127, 0, 127, 0, 127, 0, 127, 1},
        {0, 10, 0, 127, 60, 72, 0, 127, 60, 72, 1},
        {1, 0, 0, 127, 60, 72, 60, 72, 60, 72, 1},   // a mixed pair
        {1, 5, 60, 72, 0, 127, 60, 72, 55, 67, 1},
        {1, 20, 0, 127, 60, 72, 80, 92, 60, 72, 1},
        {1, 100, 60, 72, 0, 127, 100, 72, -40, -28, 0}, // empty
    };
    for (const Link& l : links)
    {
        // Copies, because the function narrows the four limits in place.
        s32 a = l.loL, b = l.hiL, c = l.loR, d = l.hiR;
        EXPECT_EQ(screen_settings_link_ranges(l.linked, l.d, &a, &b, &c, &d), l.usable) << l.d;
        // With d = 100 the left side would need at least 100 but may not pass 72, so no position
        // satisfies both. Only the return value counts then, and the limits are not compared.
        if (!l.usable) continue;
        EXPECT_EQ(a, l.wantLoL) << l.d;
        EXPECT_EQ(b, l.wantHiL) << l.d;
        EXPECT_EQ(c, l.wantLoR) << l.d;
        EXPECT_EQ(d, l.wantHiR) << l.d;
    }
}

TEST_F(SettingsTest, LinkedLowShelvesKeepTheOtherSideInRange)
{
    open(2);
    PresetSectionRecord* f = section(SpeakerSection_Front);
    // With a difference of 10 the left side stops at 10, where the right one reaches 0, and the
    // right side stops at 117, where the left one reaches 127.
    f->lowShelfLink = 1;
    f->lowShelfDiff = 10;
    f->lowShelfLead = 74;
    f->lowShelfRight = 64;
    for (u32 k = 1; k <= 2; ++k) handler()->manager.speakers[k].lowShelf = k == 1 ? 74 : 64;
    page("Front Setup");
    ScreenPoint left = slider_of("Left:");
    // The drag ends 50 beyond the slider, so it reaches the end of the permitted range whatever
    // the exact pixel width. The other slider's drag below does the same on its right.
    s->drag(left, s->point_at(v2{left.rect.min.x - 50.0f, left.at.y}), 6);
    EXPECT_EQ(f->lowShelfLead, 10);
    // Both sides go back to their starting values, so the second drag begins from the same
    // difference of 10 and does not depend on the first.
    f->lowShelfLead = 74;
    f->lowShelfRight = 64;
    s->frame();
    ScreenPoint right = slider_of("Right:");
    s->drag(right, s->point_at(v2{right.rect.max.x + 50.0f, right.at.y}), 6);
    EXPECT_EQ(f->lowShelfRight, 117);
}

TEST_F(SettingsTest, BothSwitchesLeftDisableTheRightRows)
{
    // Both loudspeakers report the left switch, so there is no right one to address. The right row
    // is drawn but must change neither the preset nor send to loudspeaker 2 or to all.
    open(2, true);
    page("Front Setup");
    ScreenPoint right = slider_of("Right:");
    u8 before = section(SpeakerSection_Front)->lowShelfRight;
    s->drag(right, s->point_at(v2{right.rect.max.x + 50.0f, right.at.y}), 6);
    EXPECT_EQ(section(SpeakerSection_Front)->lowShelfRight, before);
    std::string q = queue();
    EXPECT_EQ(q.find("B0 "), std::string::npos) << q;
    EXPECT_EQ(q.find("B2 "), std::string::npos) << q;
}

TEST_F(SettingsTest, HighShelfGoesToBothLoudspeakersAndReadsFromTheZeroPoint)
{
    open(2);
    PresetSectionRecord* f = section(SpeakerSection_Front);
    f->toedIn = 1;
    f->highShelf = 58;
    for (u32 k = 1; k <= 2; ++k)
    {
        handler()->manager.speakers[k].highShelf = 58;
        handler()->manager.speakers[k].toedIn = 1;
    }
    page("Front Setup");
    // The reading is relative: with a toedIn of 1 the stored 58 is the zero point and shows as 0
    // dB.
    EXPECT_TRUE(s->shows("+0.000 dB"));
    ScreenPoint shelf = slider_of("High Shelf:");
    s->click(s->point_at(v2{shelf.rect.max.x - 30.0f, shelf.at.y}));
    // The exact value depends on the pixel width, so the test asks for a high one and builds the
    // expected messages from what the preset actually holds. Both loudspeakers of the pair must
    // get that same value.
    EXPECT_GT(f->highShelf, 100);
    char want[32];
    snprintf(want, sizeof(want), "B1 09 %02X | B2 09 %02X", f->highShelf, f->highShelf);
    EXPECT_EQ(queue(), want);
    // A double click restores the zero point.
    clear_queue(handler());
    s->double_click(shelf);
    EXPECT_EQ(f->highShelf, 58);
}

TEST_F(SettingsTest, SurroundHasNoToeInAndCenterNoSides)
{
    open(7);
    page("Surround Setup");
    EXPECT_FALSE(s->shows("Toe-In Angle:"));
    EXPECT_TRUE(s->shows("Left:"));
    // Opening a page closes the one before it. Otherwise the surround page's "Left:" would still
    // be drawn and the next check would fail.
    page("Center Setup");
    EXPECT_FALSE(s->shows("Left:"));
    EXPECT_FALSE(s->shows("Link"));
    EXPECT_TRUE(s->shows("LFE to Center:"));
    page("Front Setup");
    EXPECT_TRUE(s->shows("Toe-In Angle:"));
}

TEST_F(SettingsTest, CenterOffsetShowsTheBoostRemoved)
{
    open(1);
    preset()->lfeToCenter = 1;
    // With the LFE mixed in, 112 already contains the boost. The page takes it off again for
    // display, so the offset reads 0 dB although 112 is what is stored and reported.
    section(SpeakerSection_Center)->balanceLead = 112;
    handler()->manager.speakers[1].balance = 112;
    page("Center Setup");
    ScreenPoint offset = text_point("Volume Offset:");
    ASSERT_TRUE(offset.found);
    bool zero = false;
    for (const ScreenItem& item : s->items())
    {
        // Other rows can show the same text, so a match counts only when its top lies between 2
        // above the label's top and 30 below the label's bottom.
        if (item.text == "+0.000 dB" && item.rect.min.y >= offset.rect.min.y - 2.0f &&
            item.rect.min.y <= offset.rect.max.y + 30.0f)
            zero = true;
    }
    EXPECT_TRUE(zero);
}

TEST_F(SettingsTest, SwitchingALinkOnRecordsTheDifference)
{
    open(2);
    PresetSectionRecord* f = section(SpeakerSection_Front);
    f->lowShelfLink = 0;
    f->lowShelfDiff = 0;
    f->lowShelfLead = 70;
    f->lowShelfRight = 60;
    for (u32 k = 1; k <= 2; ++k) handler()->manager.speakers[k].lowShelf = k == 1 ? 70 : 60;
    page("Front Setup");
    s->click(text_point("Link"));
    EXPECT_EQ(f->lowShelfLink, 1);
    // 70 - 60 = 10, left minus right. Switching the link off again leaves the recorded difference
    // as it is.
    EXPECT_EQ((s32)f->lowShelfDiff, 10); // a copy: the record is packed
    s->frame();
    s->click(text_point("Link"));
    EXPECT_EQ(f->lowShelfLink, 0);
    EXPECT_EQ((s32)f->lowShelfDiff, 10); // a copy: the record is packed
    EXPECT_EQ(queue(), ""); // the link itself is the host's alone
}

// [SECTION] Global settings, sources and the remote unit's page
TEST(SettingsTexts, ChainAndFirmware)
{
    std::unique_ptr<AppState> app(new AppState());
    Zr5Speaker* speakers = app->midiHandler.manager.speakers;
    const std::string arrow = "  \xEE\x80\x8D  ";
    struct Chain
    {
        u32 n;
        // The first pair shows L and R according to the switches and not the position. That is why
        // the last case, with no right switch at all, names both loudspeakers of each pair left.
        // Those beyond the pairs read U, even loudspeaker 8 in the case before, whose switch is
        // right.
        u32 rightFlags; // bit k: speaker k reports its right-side switch
        std::vector<const char*> names;
    } chains[] = {
        {3, 0x04, {"L", "R", "C"}},
        {1, 0x02, {"C"}},
        {2, 0x04, {"L", "R"}},
        {4, 0x14, {"L", "R", "RL", "RR"}},
        {5, 0x24, {"L", "R", "C", "RL", "RR"}},
        {6, 0x54, {"L", "R", "SL", "SR", "RL", "RR"}},
        {7, 0xA4, {"L", "R", "C", "SL", "SR", "RL", "RR"}},
        {8, 0x154, {"L", "R", "SL", "SR", "RL", "RR", "U", "U"}},
        {12, 0x0, {"L", "L", "SL", "SL", "RL", "RL", "U", "U", "U", "U", "U", "U"}},
    };
    for (const Chain& c : chains)
    {
        app->speakerCount = c.n;
        // All twelve are written each round, so no switch of an earlier, larger case stays set.
        for (u32 k = 1; k <= 12; ++k) speakers[k].source = (c.rightFlags >> k) & 1 ? Zr5Source_RightSwitch : 0;
        std::string want = "USB";
        for (const char* name : c.names) want += arrow + name;
        u8 buffer[128];
        OA_String got = screen_settings_chain_text(app.get(), sizeof(buffer), buffer);
        EXPECT_EQ(std::string((char*)got.data, got.size), want) << c.n;
        // The longest text is the one for 12: 3 bytes for "USB", 12 arrows of 7 bytes and 16
        // letters make 103, which fits the 128.
        EXPECT_LT(got.size, sizeof(buffer));
    }

    // Loudspeaker 2 is the one that may differ. A build of 3 against 2 is enough for a mismatch,
    // but with a count of 0 the stale record of loudspeaker 2 is left out and the summary's zeros
    // are shown.
    struct Fw
    {
        u32 n;
        u8 summary, summaryBuild, other, otherBuild;
        const char* want;
    } fws[] = {
        {3, 0x18, 2, 0x18, 2, "FW: 1.8.2"},
        {3, 0x18, 2, 0x18, 3, "FW Mismatch \xEE\x80\x98"},
        {0, 0x00, 0, 0x18, 3, "FW: 0.0.0"},
    };
    for (const Fw& f : fws)
    {
        app->speakerCount = f.n;
        speakers[0].firmware = f.summary;
        speakers[0].build = f.summaryBuild;
        for (u32 k = 1; k <= 3; ++k)
        {
            speakers[k].firmware = f.summary;
            speakers[k].build = f.summaryBuild;
        }
        speakers[2].firmware = f.other;
        speakers[2].build = f.otherBuild;
        u8 buffer[64];
        OA_String got = screen_settings_firmware_text(app.get(), sizeof(buffer), buffer);
        u8 expected[64];
        OA_String want = f.want[0] == 'F' && f.want[3] == ':' ? stringf(sizeof(expected), expected, "FW: %V",
                                                                        OA_Version{f.summaryBuild, (u8)(f.summary & 15),
                                                                                   (u8)(f.summary >> 4)})
                                                              : string_from_cstring(f.want);
        EXPECT_EQ(std::string((char*)got.data, got.size), std::string((char*)want.data, want.size)) << f.want;
    }
}

TEST_F(SettingsTest, AnalogGainIsShownInDbAndSentAsItsCode)
{
    open(2);
    page("Global Settings");
    EXPECT_TRUE(s->shows("+9 dB"));
    ScreenPoint gain = slider_of("Analog Input Gain:");
    s->drag(gain, s->point_at(v2{gain.rect.max.x + 80.0f, gain.at.y}), 6);
    // The code runs against the slider: the right end is the loudest and has code 0, the left end
    // has 120 (0x78), and 64 in between is +9 dB.
    EXPECT_EQ(preset()->analogInputGain, 0);
    // The message is 8 characters long, so its first occurrence must also be the end of the queue.
    // The code 0 is therefore sent once and last, after the steps of the drag.
    EXPECT_EQ(queue().find("B0 08 00"), queue().size() - 8) << queue();
    clear_queue(handler());
    s->frame();
    s->drag(gain, s->point_at(v2{gain.rect.min.x - 80.0f, gain.at.y}), 6);
    EXPECT_EQ(preset()->analogInputGain, 120);
    EXPECT_NE(queue().find("B0 08 78"), std::string::npos) << queue();
    // A double click: the default +9 dB.
    clear_queue(handler());
    s->frame();
    s->double_click(gain);
    EXPECT_EQ(preset()->analogInputGain, 64);
}

TEST_F(SettingsTest, RaisingTheGainOnAnalogLowersTheLevelFirst)
{
    open(2);
    Zr5Speaker* speakers = handler()->manager.speakers;
    // The source is replaced while the right-switch bit is kept, since losing it would turn the
    // pair into two left loudspeakers.
    for (u32 k = 0; k <= 2; ++k) speakers[k].source = (u8)((speakers[k].source & Zr5Source_RightSwitch) | 0x40);
    preset()->selectedSource = 0;
    app()->requestedSource = ZR5_PRESET_NO_SOURCE;
    page("Global Settings");
    app()->volume = 120;
    app()->pendingVolume = 0xFF;
    clear_queue(handler());
    ScreenPoint gain = slider_of("Analog Input Gain:");
    s->drag(gain, s->point_at(v2{gain.rect.max.x + 80.0f, gain.at.y}), 6);
    std::string q = queue();
    // At full gain the ceiling for Analog is 0x5D, which is 93, so the level has to come down from
    // 120. Both level messages must leave, one right after the other, before the gain message; in
    // the other order the louder input would play at the old level for a moment.
    size_t volume = q.find("B0 07 5D | B0 71 5D");
    size_t sens = q.find("B0 08 00");
    EXPECT_NE(volume, std::string::npos) << q;
    EXPECT_NE(sens, std::string::npos) << q;
    EXPECT_LT(volume, sens) << q;
    EXPECT_EQ(app()->volume, 0x5D);
}

TEST_F(SettingsTest, PhaseCorrectionForcesLowLatencyOnlyInTheByteSent)
{
    // Type 1 is the third-party sub, 2 is Orvik and 0 none. Orvik in front with a third-party
    // centre sub on firmware below 0x18 forces 0x04 into the byte sent. Equal types, no centre sub
    // or firmware 0x18 leave the byte as chosen.
    struct Case
    {
        u8 frontType, centreType, firmware;
        const char* choice;
        u8 preset, sent;
    } cases[] = {
        {2, 1, 0x17, "Accurate", 0x00, 0x04},
        {2, 1, 0x18, "Accurate", 0x00, 0x00},
        {2, 2, 0x17, "Accurate", 0x00, 0x00},
        {1, 1, 0x17, "Accurate", 0x00, 0x00},
        {2, 0, 0x17, "Accurate", 0x00, 0x00},
        {2, 1, 0x17, "Low Latency", 0x04, 0x04},
    };
    for (const Case& c : cases)
    {
        open(3);
        Zr5Speaker* speakers = handler()->manager.speakers;
        speakers[1].subState = speakers[2].subState = c.frontType;
        speakers[3].subState = c.centreType;
        for (u32 k = 0; k <= 3; ++k) speakers[k].firmware = c.firmware;
        // Low latency recorded, so that "Accurate" changes the preset.
        speakers[0].special = c.preset ? 0 : Zr5Special_LowLatency;
        section(SpeakerSection_Front)->subType = c.frontType;
        section(SpeakerSection_Center)->subType = c.centreType;
        s->frames(2);
        page("Global Settings");
        clear_queue(handler());
        s->click(text_point(c.choice));
        // The preset keeps the user's choice of 0x00 even where 0x04 goes out, so the choice
        // applies again once the subs or the firmware change.
        EXPECT_EQ(preset()->specialOptions, c.preset) << c.choice << " " << std::hex << (int)c.firmware;
        char want[16];
        snprintf(want, sizeof(want), "B0 0B %02X", c.sent);
        EXPECT_EQ(queue(), want) << (int)c.frontType << (int)c.centreType << " " << std::hex << (int)c.firmware;
    }
}

TEST_F(SettingsTest, PhaseCorrectionWithoutSubsIsGreyAndInert)
{
    open(2);
    page("Global Settings");
    clear_queue(handler());
    // Neither sub type was chosen in this test, so both choices have to ignore the click.
    s->click(text_point("Accurate"));
    s->click(text_point("Low Latency"));
    EXPECT_EQ(queue(), "");
    v4 grey = grayscale_accent(s->ui()->style->colours[OruiColour_Text], 0.4f);
    // A disabled checkbox's text takes the toolkit's disabled look on top.
    v4 greyBox = orui_dimmed(grey, ORUI_DISABLED_TEXT_KEEP);
    int seen = 0;
    // The click checks cannot tell a grey control from a normal one, so the colours are read from
    // the draw commands: the header first for the type, then the full text record from the same
    // offset.
    for (u32 offset : orui_walk(s->ui()))
    {
        OruiCommand header;
        memcpy(&header, s->ui()->commandList + offset, sizeof(header));
        if (header.type != OruiCommand_Text) continue;
        std::string text = orui_record_text(s->ui(), offset);
        if (text != "Accurate" && text != "Phase Correction:") continue;
        OruiTextCommand t;
        memcpy(&t, s->ui()->commandList + offset, sizeof(t));
        // The row's label is greyed once, while the checkbox text is greyed and then dimmed again.
        // One colour component is enough to tell the two apart.
        EXPECT_EQ(t.colour.x, text == "Accurate" ? greyBox.x : grey.x) << text;
        ++seen;
    }
    // Guards the loop above, which would pass without comparing anything if the texts were not
    // drawn.
    EXPECT_EQ(seen, 2);
}

TEST_F(SettingsTest, PowerLedReadsInPercentAndADisabledPageSendsNothing)
{
    open(2);
    handler()->manager.speakers[0].led = 25;
    page("Global Settings");
    EXPECT_TRUE(s->shows("50%"));

    // Disabled (awaiting the announce) with a level above the slider's 50.
    handler()->manager.speakers[0].led = 80;
    handler()->awaitingAnnounce = 1;
    s->frames(3);
    clear_queue(handler());
    // The first three frames take the new value in. These three must then queue nothing by
    // themselves.
    s->frames(3);
    EXPECT_EQ(preset()->powerLed, 80);
    EXPECT_EQ(queue(), "");
    EXPECT_TRUE(s->shows("160%"));
}

TEST_F(SettingsTest, SourceNamesStayInsideTheirField)
{
    open(0);
    page("Sources");
    // Snapshot of the whole table, because a name written too long would run into the fields
    // behind it or into the next entry.
    PresetSourceEntry before[ZR5_PRESET_SOURCE_COUNT];
    memcpy(before, preset()->sources, sizeof(before));
    ScreenPoint box = text_point(preset()->sources[1].name);
    s->click(box);
    // Thirty characters, of which 23 fit before the terminating zero at index 23.
    s->type("abcdefghijklmnopqrstuvwxyz0123");
    s->frame();
    PresetSourceEntry* e = &preset()->sources[1];
    EXPECT_EQ(strnlen(e->name, ZR5_PRESET_NAME_SIZE), 23u);
    EXPECT_EQ(e->name[23], 0);
    // Its neighbours are untouched.
    EXPECT_EQ(memcmp(&preset()->sources[2], &before[2], sizeof(PresetSourceEntry)), 0);
    EXPECT_EQ(memcmp(&preset()->sources[0], &before[0], sizeof(PresetSourceEntry)), 0);
    EXPECT_EQ((u32)e->reserved, (u32)before[1].reserved);
    EXPECT_EQ((f32)e->inputOffset, (f32)before[1].inputOffset);
    // Emptied.
    s->key(AppKey_End);
    // One more than the 23 characters present, so the last key also meets an empty box.
    for (int i = 0; i < 24; ++i) s->key(AppKey_Backspace);
    EXPECT_EQ(e->name[0], 0);
    EXPECT_EQ(queue(), ""); // names are the host's alone
}

// The main screen's volume slider beside the panel: the row between its
// "Volume" label and its step buttons.
static ScreenPoint main_volume_slider(ScreenHarness* s)
{
    f32 column = -0.5f * (f32)s->drawnWidth + 0.3f * (f32)s->drawnWidth;
    const ScreenItem* label = nullptr;
    // Held in a local because label points into it.
    std::vector<ScreenItem> items = s->items();
    for (const ScreenItem& item : items)
        if (item.type == OruiCommand_Text && item.text == "Volume" && item.rect.max.x < column) label = &item;
    if (!label) return ScreenPoint{};
    for (const ScreenItem& item : items)
    {
        // The first minus icon that lies below the label and inside the main screen's column
        // belongs to the volume's step buttons. The panel's own sliders have the same icon and are
        // excluded by the column.
        if (item.type != OruiCommand_Icon || item.icon != OruiIcon_Minus || item.rect.min.y <= label->rect.max.y ||
            item.rect.max.x > column)
            continue;
        f32 h = item.rect.max.y - item.rect.min.y;
        // The slider has no text or icon of its own to find, so its place is derived from the
        // button: three icon heights to the right and three quarters above. An icon 20 high gives
        // 60 right and 15 up.
        return s->point_at(v2{item.rect.max.x + 3.0f * h, item.rect.min.y - 0.75f * h});
    }
    return ScreenPoint{};
}

TEST_F(SettingsTest, ArrowKeysInANameBoxMoveNoSlider)
{
    struct Case
    {
        const char* page;
        u8 mode;
        // The name is looked up when the case runs, since the table is built without a particular
        // preset at hand.
        char* (*name)(PresetDataV3*);
    } cases[] = {
        {"Sources", 0, [](PresetDataV3* p) { return p->sources[1].name; }},
        {"Advanced", 1, [](PresetDataV3* p) { return p->references[0].name; }},
        {"Advanced", 1, [](PresetDataV3* p) { return p->references[1].name; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.page);
        preset()->controlMode = c.mode;
        open(2);
        page(c.page);
        app()->volume = 96;
        // The level and the summary's report agree, so the sync does not move the level between
        // the key presses. For the same reason the report follows to 95 after the first key.
        handler()->manager.speakers[0].volume = 96;
        settle_queue();
        ScreenPoint slider = main_volume_slider(s);
        ASSERT_TRUE(slider.found);
        // Nothing edited: the hovered slider takes the key.
        s->hover(slider);
        s->key(AppKey_Left);
        // The counter-check: it proves that the pointer really is on the slider and that the key
        // works there. Without it the unchanged 95 further down would say nothing.
        EXPECT_EQ(app()->volume, 95);
        settle_queue();
        handler()->manager.speakers[0].volume = 95;
        s->frames(2);

        char* name = c.name(preset());
        // A copy, since the box edits the preset's own characters in place.
        std::string before = name;
        s->click(text_point(before));
        // Without an active edit the keys below would go to the slider, and the failure would
        // point to the wrong place.
        ASSERT_NE(s->ui()->textEdit.id, 0u) << "the name box is edited";
        s->hover(slider);
        for (int i = 0; i < 10; ++i) s->key(AppKey_Left);
        for (u32 k : {AppKey_Right, AppKey_Up, AppKey_Down}) s->key(k);
        EXPECT_EQ(app()->volume, 95);
        EXPECT_EQ(queue().find(" 07 "), std::string::npos) << queue();
        EXPECT_EQ(std::string(name), before);
        // Typing still goes to the box.
        s->key(AppKey_Home);
        s->type("x");
        s->frame();
        // Home puts the caret at the front, so the letter lands before the old name. A name
        // already 23 long loses its last character to make room.
        EXPECT_EQ(std::string(name), "x" + before.substr(0, 22));
        EXPECT_EQ(app()->volume, 95);
    }
}

TEST_F(SettingsTest, RemoteUnitChoicesSendWhatTheUnitNeeds)
{
    // Dim sets 0x08 in the byte the unit reports and Mute takes it off: 0x09 becomes 0x01. The
    // display choices store 1 for Source, 2 for Volume and 3 for Off. An empty string means the
    // click queues nothing, as when Mute is chosen with 0x08 already clear.
    struct Case
    {
        u8 muteDim, amount, function, display;
        const char* choice;
        const char* sent;
        u8 displayAfter;
    } cases[] = {
        {1, 2, 0, 1, "Dim", "B0 75 0D", 1},
        {6, 1, 0, 1, "Dim", "B0 75 0E", 1},
        {6, 3, 0, 1, "Dim", "", 1},
        {0, 1, 0, 1, "Mute", "", 1},
        {0x09, 1, 0x08, 1, "Mute", "B0 75 01", 1},
        {0, 1, 0, 1, "Source", "", 1},
        {0, 1, 0, 1, "Off", "B0 73 03", 3},
        {0, 1, 0, 3, "Volume", "B0 73 02", 2},
    };
    for (const Case& c : cases)
    {
        open(2);
        Zr5HardwareRemote* remote = &handler()->remote;
        remote->present = 1;
        remote->muteDim = c.muteDim;
        remote->brightness = 15;
        preset()->dimAmount = c.amount;
        preset()->remoteDisplayInfo = c.display;
        s->frames(2);
        page("ZR5r");
        clear_queue(handler());
        s->click(text_point(c.choice));
        EXPECT_EQ(queue(), c.sent) << c.choice << " m " << (int)c.muteDim;
        EXPECT_EQ(preset()->remoteDisplayInfo, c.displayAfter) << c.choice;
        // open() leaves the remote unit alone, so it is taken away here for the next round to
        // start without its page.
        remote->present = 0;
        s->frame();
    }
}

TEST_F(SettingsTest, RemoteBrightnessReadsFromTenPercent)
{
    open(2);
    Zr5HardwareRemote* remote = &handler()->remote;
    remote->present = 1;
    remote->brightness = 0;
    s->frames(2);
    page("ZR5r");
    // The lowest brightness 0 is shown as 10% and not as 0%.
    EXPECT_TRUE(s->shows("10%"));
    // Disabled while no unit is present: nothing goes out.
    remote->present = 0;
    s->frame();
    EXPECT_FALSE(s->shows("ZR5r"));
}

// The remote unit's page drawn in a frame in which the unit is gone
// although the page still is (its header went by an earlier read of
// `present`, the handler thread cleared it since): each control is inert in
// that very frame; with the unit there the same click acts.
TEST(RemoteUnitPage, ControlsAreInertInTheFrameTheUnitGoes)
{
    struct Case
    {
        const char* choice;
        u8 present;
        const char* sent;
        u8 displayAfter;
    } cases[] = {
        {"Off", 1, "B0 73 03", 3}, {"Off", 0, "", 1}, {"Dim", 1, "B0 75 09", 1}, {"Dim", 0, "", 1},
    };
    // The widget harness sets up its own font: not the embedded one a
    // whole frame run before in this process left in the platform table.
    PlatformApi saved = gPlatform;
    gPlatform.fontBlobCount = 0;
    for (const Case& c : cases)
    {
        WidgetHarness w;
        AppState* app = w.app;
        PresetDataV3* preset = &app->workingSettings.preset;
        preset->remoteDisplayInfo = 1;
        preset->remoteDisplayBrightness = 15;
        preset->dimAmount = 1;
        app->midiHandler.remote.present = 1;
        app->midiHandler.remote.muteDim = 1;
        // The page is drawn directly, without the header that would hide it, which is the one way
        // to have it on screen with present at 0.
        auto page = [&] { screen_settings_remote(app, 0); };
        w.frame(page);
        // The choice's label (its checkbox takes the label's clicks too).
        OA_Rectangle2 label = {};
        bool found = false;
        for (u32 offset : orui_walk(w.ui))
        {
            OruiCommand header;
            memcpy(&header, w.ui->commandList + offset, sizeof(header));
            if (header.type != OruiCommand_Text || orui_record_text(w.ui, offset) != c.choice) continue;
            OruiTextCommand t;
            memcpy(&t, w.ui->commandList + offset, sizeof(t));
            OA_String text = string_from_cstring(c.choice);
            // Called with a null first argument for the rectangle it returns: the label's bounds,
            // measured with the font, position and axes of the drawn command.
            label = text_op(nullptr, t.font, v3{t.position.x, t.position.y, 0.0f}, text, 1, t.colour, t.xAxis, t.yAxis);
            found = true;
            break;
        }
        ASSERT_TRUE(found) << c.choice;
        // The pointer is moved and a frame drawn while the unit is still there, so the hover is
        // already settled. Presence is then the only thing that differs between the paired cases
        // when the tap arrives.
        w.move(v2{0.5f * (label.min.x + label.max.x), 0.5f * (label.min.y + label.max.y)});
        w.frame(page);
        app->midiHandler.remote.present = c.present;
        w.tap(w.left());
        w.frame(page);
        EXPECT_EQ(queue_text(&app->midiHandler), c.sent) << c.choice << " present " << (int)c.present;
        EXPECT_EQ(preset->remoteDisplayInfo, c.displayAfter) << c.choice << " present " << (int)c.present;
        // Each round has its own application state, so its arena is released before the next one
        // is made.
        free_arena(&app->transientArena);
    }
    gPlatform = saved;
}

TEST_F(SettingsTest, EachPageRowIsFollowedByOneDivider)
{
    // Global Settings is followed by Front Setup because open(2) has a front pair and no centre.
    // The other two rows need the remote unit present, as its page is the neighbour in one and the
    // page itself in the other.
    struct Case
    {
        const char* page;
        const char* next;
        u32 lines;
    } cases[] = {{"Global Settings", "Front Setup", 5}, {"Sources", "ZR5r", 5}, {"ZR5r", "Advanced", 3}};
    for (const Case& c : cases)
    {
        open(2);
        handler()->remote.present = 1;
        s->frames(2);
        page(c.page);
        f32 top = text_point(c.page).rect.max.y;
        f32 bottom = text_point(c.next).rect.min.y;
        u32 lines = 0;
        for (u32 offset : orui_walk(s->ui()))
        {
            OruiCommand header;
            memcpy(&header, s->ui()->commandList + offset, sizeof(header));
            if (header.type != OruiCommand_Line) continue;
            OruiLineCommand line;
            memcpy(&line, s->ui()->commandList + offset, sizeof(line));
            // Only lines strictly between the bottom of the page's title and the top of the next
            // title count. A doubled or missing divider changes the number.
            if (line.p0.y > top && line.p0.y < bottom) ++lines;
        }
        EXPECT_EQ(lines, c.lines) << c.page;
        handler()->remote.present = 0;
    }
}
