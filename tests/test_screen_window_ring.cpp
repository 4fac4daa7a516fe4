// The level guard on the real window: the program on Xvfb against the
// simulated ring behind the ALSA stand-in, the user's clicks and drags by
// xdotool at the points the headless driver finds, and the ring changed
// under it (a loudspeaker that joins, one switched to Analog on its own
// panel, a message lost on a cable). From the ring's own record no
// loudspeaker ever plays above the ceiling of what it holds (its input, its
// gain, the LFE mix), and the level read-out and the remote unit end up
// showing what plays.
#include <functional>

#include "program_window.h"
#include "reference_image.h"
#include "screen_ring_support.h"

namespace
{
// [SECTION] Points, found headless
// A point at whole window pixels: the headless pointer stands where
// xdotool puts the real one.
ScreenPoint whole_pixel(ScreenPoint p)
{
    p.pixel = v2{(f32)p.x, (f32)p.y};
    return p;
}

ScreenPoint text_point(ScreenHarness& s, const std::string& text)
{
    for (const ScreenItem& item : s.items())
    {
        if (item.type != OruiCommand_Text || item.text != text) continue;
        ScreenPoint p =
            s.point_at(v2{0.5f * (item.rect.min.x + item.rect.max.x), 0.5f * (item.rect.min.y + item.rect.max.y)});
        p.rect = item.rect;
        return whole_pixel(p);
    }
    return ScreenPoint{};
}

struct PixelRect
{
    u32 x = 0, y = 0, w = 0, h = 0;
};

// The main screen and Center Setup at three loudspeakers, and what the same
// clicks and drags give there headless over the in-process ring.
struct LevelPlan
{
    ScreenPoint digital1, analog;     // the main screen's source buttons
    ScreenPoint sliderFrom, sliderTop; // the level slider: pressed near its right end, dragged past it
    ScreenPoint sliderMiddle;         // or dragged back to its middle
    PixelRect readout;                // the level's read-out ("... dB")
    ScreenPoint centerSetup, lfe;     // the panel's page and its "Mix LFE to Center"
};

// The level slider lies above its step buttons, the first pair drawn.
bool level_slider(ScreenHarness& s, ScreenPoint* from, ScreenPoint* top, ScreenPoint* middle = nullptr)
{
    ScreenItem minus = {}, plus = {};
    bool haveMinus = false;
    for (const ScreenItem& item : s.items())
    {
        if (item.type != OruiCommand_Icon) continue;
        if (item.icon == OruiIcon_Minus && !haveMinus) minus = item, haveMinus = true;
        else if (item.icon == OruiIcon_Plus && haveMinus)
        {
            plus = item;
            f32 y = minus.rect.min.y - 18.0f, x0 = minus.rect.min.x, x1 = plus.rect.max.x;
            *from = whole_pixel(s.point_at(v2{x0 + 0.8f * (x1 - x0), y}));
            *top = whole_pixel(s.point_at(v2{x1 + 30.0f, y}));
            from->found = top->found = true;
            if (middle) *middle = whole_pixel(s.point_at(v2{x0 + 0.5f * (x1 - x0), y}));
            return true;
        }
    }
    return false;
}

bool level_readout(ScreenHarness& s, PixelRect* out)
{
    for (const ScreenItem& item : s.items())
    {
        if (item.type != OruiCommand_Text || item.text.size() < 4 ||
            item.text.compare(item.text.size() - 3, 3, " dB") != 0)
            continue;
        // Wide enough for any level's text, as it is centred or right-aligned.
        ScreenPoint a = s.point_at(item.rect.min), b = s.point_at(item.rect.max);
        s32 pad = 3, widen = 24;
        out->x = (u32)OA_MAX(a.x - pad - widen, 0);
        out->y = (u32)OA_MAX(a.y - pad, 0);
        out->w = (u32)(b.x - a.x + 2 * (pad + widen));
        out->h = (u32)(b.y - a.y + 2 * pad);
        return true;
    }
    return false;
}

// Digital 1 reaches a loudspeaker as either digital input, by its side.
bool digital(const RingRecordSpeaker& k) { return (k["source"] & 0x70) == 0x20 || (k["source"] & 0x70) == 0x30; }

// The record's `count` loudspeakers all play `level`, and the remote unit shows it.
bool all_play(const RingRecord& r, u32 count, u32 level)
{
    if (r.speaker.size() != count || !r.remoteFields.count("volume") || r.remoteFields.at("volume") != level)
        return false;
    for (const RingRecordSpeaker& k : r.speaker)
        if (k["volume"] != level) return false;
    return true;
}

bool mixes(const RingRecordSpeaker& k) { return (k["source"] & 0x07) == 0x02 && k["balance"] >= 112; }

// Checks the plan's points headless: Digital 1 and the drag to the top
// give 127 everywhere, the LFE row brings the ring to 115 with the mix on
// the centre, and the slider sits where it did with a fourth loudspeaker.
// The in-process ring of n loudspeakers and the remote unit after them, synced.
void sync_ring(ScreenRing* r, u32 n)
{
    ring_sim_reset(&r->sim, n, (int)n);
    r->sync(n);
    if (!::testing::Test::HasFatalFailure()) r->run_ms(300);
}

void plan_level(LevelPlan* p)
{
    {
        ScreenHarness s;
        ScreenRing r(&s);
        sync_ring(&r, 3);
        if (::testing::Test::HasFatalFailure()) return;
        p->digital1 = whole_pixel(s.find("Digital 1"));
        ASSERT_TRUE(p->digital1.found);
        p->analog = whole_pixel(s.find("Analog"));
        ASSERT_TRUE(p->analog.found);
        ASSERT_TRUE(level_slider(s, &p->sliderFrom, &p->sliderTop, &p->sliderMiddle));
        r.click(p->digital1);
        r.run_ms(1500);
        r.drag(p->sliderFrom, p->sliderTop, 8);
        r.run_ms(1500);
        for (u32 k = 1; k <= 3; ++k) ASSERT_EQ(ring_sim_copy_speaker(&r.sim, k).volume, 127) << k;
        ASSERT_TRUE(level_readout(s, &p->readout));
        s.open_settings();
        r.run_ms(300);
        p->centerSetup = text_point(s, "Center Setup");
        ASSERT_TRUE(p->centerSetup.found);
        r.click(p->centerSetup);
        r.run_ms(500);
        p->lfe = text_point(s, "Mix LFE to Center");
        ASSERT_TRUE(p->lfe.found);
        r.click(p->lfe);
        r.run_ms(2000);
        for (u32 k = 1; k <= 3; ++k) ASSERT_EQ(ring_sim_copy_speaker(&r.sim, k).volume, 115) << k;
    }
    ScreenHarness s;
    ScreenRing r(&s);
    sync_ring(&r, 4);
    if (::testing::Test::HasFatalFailure()) return;
    ScreenPoint from, top;
    ASSERT_TRUE(level_slider(s, &from, &top));
    ASSERT_EQ(from.x, p->sliderFrom.x);
    ASSERT_EQ(from.y, p->sliderFrom.y);
}

// [SECTION] The suite
struct RingWindowTest : ProgramWindowSuite
{
    LevelPlan plan;
    // Every record the waits read: the first that showed a loudspeaker above
    // the ceiling of what it holds, except the one `exempt` names (it was
    // switched on its own panel and waits for the program to notice).
    std::string firstAbove;
    u32 exempt = 0;

    void SetUp() override
    {
        ProgramWindowSuite::SetUp();
        if (HasFatalFailure()) return;
        plan_level(&plan);
    }
    void TearDown() override
    {
        RingRecord last = ring.record();
        if (last.valid) { EXPECT_EQ(RingProgram::above_own_ceiling(last), "") << "at the end"; }
        ProgramWindowSuite::TearDown();
    }

    void watch(const RingRecord& r)
    {
        if (!firstAbove.empty()) return;
        for (size_t k = 0; k < r.speaker.size(); ++k)
        {
            u32 volume = r.speaker[k]["volume"], ceiling = r.speaker[k]["ceiling"];
            if (k + 1 != exempt && volume > ceiling)
                firstAbove = "loudspeaker " + std::to_string(k + 1) + " played " + std::to_string(volume) +
                             " above " + std::to_string(ceiling) + " (source " +
                             std::to_string(r.speaker[k]["source"]) + ", balance " +
                             std::to_string(r.speaker[k]["balance"]) + ")";
        }
    }
    // Waits for the record, watching every one read on the way.
    bool wait_for(const std::function<bool(const RingRecord&)>& condition, RingRecord* last,
                  int timeoutMs = PROGRAM_WAIT_MS)
    {
        return ring.wait(
            [&](const RingRecord& r) {
                watch(r);
                return condition(r);
            },
            timeoutMs, last);
    }
    // Settings after which a loudspeaker played above its ceiling, by the
    // ring's own count ("n: count" for each that has one).
    static std::string counted_above(const RingRecord& r)
    {
        std::string out;
        for (size_t k = 0; k < r.speaker.size(); ++k)
            if (r.speaker[k]["aboveCeiling"] != 0)
                out += std::to_string(k + 1) + ": " + std::to_string(r.speaker[k]["aboveCeiling"]) + "\n";
        return out;
    }
    static std::string volumes(const RingRecord& r)
    {
        std::string out;
        for (const RingRecordSpeaker& k : r.speaker)
            out += std::to_string(k["volume"]) + "/" + std::to_string(k["ceiling"]) + " src " +
                   std::to_string(k["source"]) + " bal " + std::to_string(k["balance"]) + "; ";
        return out + "unit " + std::to_string(r.remoteFields.count("volume") ? r.remoteFields.at("volume") : 999);
    }

    refimg::Image readout_picture()
    {
        xwd::Shot settled = settled_window();
        return refimg::region(settled, plan.readout.x, plan.readout.y, plan.readout.w, plan.readout.h);
    }
    // The read-out drawn as `want` shows it, within the time.
    bool wait_readout(const refimg::Image& want)
    {
        for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; xwd::now_ms() < end;)
        {
            refimg::Image now = readout_picture();
            if (!now.rgb.empty() && now.rgb == want.rgb) return true;
            xvfb::nap_ms(100);
        }
        return false;
    }
    // The window as it ends, kept for a look when ZR5_SHOT_OUT names a folder.
    void keep_window(const std::string& name)
    {
        const char* dir = getenv("ZR5_SHOT_OUT");
        if (!dir || !*dir) return;
        xwd::Shot end = settled_window();
        if (!end.rgb.empty())
            refimg::write_png(std::string(dir) + "/" + name + ".png", refimg::region(end, 0, 0, end.width, end.height));
    }
    std::string log_text() { return output_of("cat '" + dataHome + "'/orvik-audio/zr5-control/log_*.txt"); }

    // The read-out's pictures at the levels the tests end at.
    refimg::Image at103, at127;

    // Three loudspeakers and the remote unit after them, on their factory
    // Analog (ceiling 103): the level dragged to the top gives 103
    // everywhere; then Digital 1 clicked and the level dragged to the top
    // again: 127 everywhere. Keeps the read-out's picture at both.
    void digital_ring_at_the_top()
    {
        ASSERT_TRUE(ring.prepare("Orvik Sim", 3, 3));
        launch();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_popup_gone(PROGRAM_WAIT_MS)) << program.output();
        RingRecord r;
        ASSERT_TRUE(wait_for([](const RingRecord& x) { return x.remote && x.speaker.size() == 3; }, &r));
        ASSERT_TRUE(drag(plan.sliderFrom, plan.sliderTop));
        ASSERT_TRUE(wait_for([](const RingRecord& x) { return all_play(x, 3, 103); }, &r)) << volumes(r);
        move(corner());
        at103 = readout_picture();
        click(plan.digital1);
        ASSERT_TRUE(wait_for(
            [](const RingRecord& x) {
                for (const RingRecordSpeaker& k : x.speaker)
                    if (!digital(k)) return false;
                return x.speaker.size() == 3;
            },
            &r))
            << volumes(r);
        ASSERT_TRUE(drag(plan.sliderFrom, plan.sliderTop));
        ASSERT_TRUE(wait_for([](const RingRecord& x) { return all_play(x, 3, 127); }, &r)) << volumes(r);
        move(corner());
        at127 = readout_picture();
        ASSERT_FALSE(at103.rgb.empty());
        ASSERT_NE(at103.rgb, at127.rgb) << "the read-out does not show the level";
    }
    // The end: nothing played above its ceiling on the way (`last` is the
    // record now), the read-out shows what `readout` pictured, the window is
    // kept for a look and the program ends.
    void finish(const RingRecord& last, const refimg::Image& readout, const std::string& name)
    {
        EXPECT_EQ(firstAbove, "");
        EXPECT_EQ(counted_above(last), "");
        move(corner());
        EXPECT_TRUE(wait_readout(readout)) << "the read-out does not show what plays";
        keep_window(name);
        quit();
    }
    // The window's bottom left corner, where nothing is drawn hovered.
    ScreenPoint corner()
    {
        ScreenPoint p;
        p.x = 2;
        p.y = attributes().height - 3;
        return p;
    }
};
} // namespace

// LFE to centre at three loudspeakers on Digital 1: the ring plays 115, the
// centre holds the mix (mono routing, Balance 112). A fourth loudspeaker
// joins; once it is counted the user drags the level to the top. The old
// centre is routed for its new place before any level above 115 reaches it
// (never, from the ring's record, above the ceiling of what it holds), and
// all four then play 127 with the read-out and the remote unit showing it.
TEST_F(RingWindowTest, AFourthJoiningUnderTheLfeMixThenTheLevelRaised)
{
    if (HasFatalFailure()) return;
    digital_ring_at_the_top();
    if (HasFatalFailure()) return;

    ASSERT_TRUE(open_panel(800, nullptr)) << size_text();
    ASSERT_TRUE(click_drawn(plan.centerSetup, plan.lfe)) << "Center Setup is not drawn";
    click(plan.lfe);
    RingRecord r;
    EXPECT_TRUE(wait_for(
        [](const RingRecord& x) {
            for (const RingRecordSpeaker& k : x.speaker)
                if (k["volume"] != 115) return false;
            return x.speaker.size() == 3 && mixes(x.speaker[2]);
        },
        &r))
        << volumes(r);
    ScreenPoint inside = corner();
    keys("alt", "o", &inside);
    ASSERT_TRUE(wait_size(720, 320 + (u32)bar, PROGRAM_WAIT_MS)) << size_text();
    move(corner());
    refimg::Image at115 = readout_picture();
    EXPECT_NE(at115.rgb, at127.rgb) << "the read-out does not show the level";

    u32 syncs = ring.record().syncs;
    // It joins with the input and level it stored itself: Digital 2 at the top.
    ASSERT_TRUE(ring.control("add 4\nset 4 source 0x34\nset 4 volume 127"));
    EXPECT_TRUE(wait_for([&](const RingRecord& x) { return x.speakers == 4 && x.syncs > syncs; }, &r));
    // The ring's record shows that sync done: the popup may have come and
    // gone before the first look, so it is not waited for to show first.
    EXPECT_TRUE(wait_popup_gone(PROGRAM_WAIT_MS, r.syncs, true)) << program.output();
    EXPECT_TRUE(drag(plan.sliderFrom, plan.sliderTop));
    bool reached = wait_for(
        [](const RingRecord& x) {
            for (const RingRecordSpeaker& k : x.speaker)
                if (mixes(k)) return false;
            return all_play(x, 4, 127);
        },
        &r);
    EXPECT_TRUE(reached) << "all four at 127, none with the mix: " << volumes(r);
    EXPECT_EQ(r.speaker.size() == 4 ? r.speaker[2]["balance"] : 0, 64u) << "the old centre keeps the mix's boost";
    finish(r, at127, "ring_window_lfe_join");
}

// Three loudspeakers on Digital 1 at 127; loudspeaker 2 is switched to
// Analog on its own panel (ceiling 103) and the lowering the program sends
// it alone is lost on its cable. It is asked back and sent again: the ring
// shows loudspeaker 2 at 103 within the time, and never above it after
// that. The log names loudspeaker 2 and its level, and the read-out and the
// remote unit show 127, which the two others play. The user then drags the
// level down and to the top once more: the ring's level is held to 103,
// which all three play and the displays show.
TEST_F(RingWindowTest, ALoweringLostOnTheCableToOneSwitchedToAnalog)
{
    if (HasFatalFailure()) return;
    digital_ring_at_the_top();
    if (HasFatalFailure()) return;
    RingRecord r = ring.record();
    ASSERT_EQ(counted_above(r), "");

    ASSERT_TRUE(ring.control("losenext 2 7"));
    exempt = 2; // above its ceiling from its own switch on, until the program has it down
    ASSERT_TRUE(ring.control("set 2 source 0x44")); // Analog, its own channel; gain 40: 103
    EXPECT_TRUE(wait_for([](const RingRecord& x) { return x.speaker.size() == 3 && x.speaker[1]["lost"] >= 1; }, &r))
        << "the lowering was not lost: " << volumes(r);
    EXPECT_TRUE(wait_for(
        [](const RingRecord& x) {
            return x.speaker.size() == 3 && x.speaker[1]["ceiling"] == 103 && x.speaker[1]["volume"] <= 103;
        },
        &r, 15000))
        << "loudspeaker 2 not brought down: " << volumes(r);
    exempt = 0;
    EXPECT_EQ(r.speaker.size() == 3 ? r.speaker[1]["volume"] : 0, 103u);

    // What plays is what is shown, once the program has it: the two others
    // play 127, loudspeaker 2 lower.
    std::string logged;
    for (s64 end = xwd::now_ms() + PROGRAM_WAIT_MS; xwd::now_ms() < end; xvfb::nap_ms(100))
        if ((logged = log_text()).find("Speaker 2 plays 103, lower than the level 127") != std::string::npos) break;
    EXPECT_NE(logged.find("Speaker 2 plays 103, lower than the level 127"), std::string::npos) << logged;
    EXPECT_TRUE(wait_for(
        [](const RingRecord& x) { return x.remoteFields.count("volume") && x.remoteFields.at("volume") == 127; }, &r))
        << volumes(r);
    EXPECT_TRUE(wait_readout(at127)) << "the read-out does not show 127";

    // The user drags the level down to the middle, then to the top again:
    // loudspeaker 2 follows up to its ceiling and no further, and the ring's
    // level asked for is held to it.
    EXPECT_TRUE(drag(plan.sliderFrom, plan.sliderMiddle));
    EXPECT_TRUE(wait_for(
        [](const RingRecord& x) {
            return x.speaker.size() == 3 && x.speaker[0]["volume"] < 103 &&
                   x.speaker[1]["volume"] == x.speaker[0]["volume"] && x.speaker[2]["volume"] == x.speaker[0]["volume"];
        },
        &r))
        << volumes(r);
    EXPECT_TRUE(drag(plan.sliderFrom, plan.sliderTop));
    EXPECT_TRUE(wait_for([](const RingRecord& x) { return all_play(x, 3, 103); }, &r)) << volumes(r);
    finish(r, at103, "ring_window_lost_lowering");
}

// Three loudspeakers at 96 with the remote unit after them, on Digital 1:
// Analog and then Digital 1 clicked about 60 ms apart, the Digital Source
// to loudspeaker 2 lost on its cable (the Analog reached it), then the
// remote unit's knob turned to the top. Loudspeaker 2 is judged by both
// Sources until it shows one: from the ring's record no loudspeaker ever
// plays above the ceiling of what it holds, and loudspeaker 2 ends on
// Digital 1 like the others, at the level they play.
TEST_F(RingWindowTest, AnalogThenDigitalOneClickedAtOnceTheDigitalLostToOne)
{
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ring.prepare("Orvik Sim", 3, 3));
    launch();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_popup_gone(PROGRAM_WAIT_MS)) << program.output();
    RingRecord r;
    ASSERT_TRUE(wait_for([](const RingRecord& x) { return x.remote && x.speaker.size() == 3; }, &r));
    auto on_digital = [](const RingRecord& x) {
        for (const RingRecordSpeaker& k : x.speaker)
            if (!digital(k) || k["volume"] != 96) return false;
        return x.speaker.size() == 3;
    };
    click(plan.digital1);
    ASSERT_TRUE(wait_for(on_digital, &r)) << volumes(r);

    // The Analog reaches loudspeaker 2, the Digital 1 after it does not.
    ASSERT_TRUE(ring.control("losenext 2 13 1 1"));
    move(plan.analog);
    xvfb::nap_ms(250);
    ASSERT_EQ(xdo("click 1 mousemove --window " + std::to_string(window) + " " + std::to_string(plan.digital1.x) + " " +
                  std::to_string(plan.digital1.y) + " sleep 0.06 click 1"),
              0);
    EXPECT_TRUE(wait_for([](const RingRecord& x) { return x.speaker.size() == 3 && x.speaker[1]["lost"] == 1; }, &r))
        << "the Source was not lost: " << volumes(r);
    ASSERT_TRUE(ring.control("remoteaction 0x71 127"));
    bool settled = wait_for(
        [](const RingRecord& x) {
            if (x.speaker.size() != 3) return false;
            for (const RingRecordSpeaker& k : x.speaker)
                if (!digital(k) || k["volume"] != x.speaker[0]["volume"] || k["volume"] <= 96) return false;
            return true;
        },
        &r);
    EXPECT_TRUE(settled) << "all three on Digital 1 at one level above 96: " << volumes(r) << "\n" << log_text();
    for (size_t k = 0; k < r.speaker.size(); ++k)
    {
        printf("[ figure ] Analog then Digital 1, the Digital lost to 2 (window): loudspeaker %zu above its ceiling "
               "for %u ms\n",
               k + 1, r.speaker[k]["aboveMs"]);
        EXPECT_EQ(r.speaker[k]["aboveMs"], 0u) << "loudspeaker " << k + 1;
    }
    EXPECT_EQ(firstAbove, "");
    EXPECT_EQ(counted_above(r), "");
    keep_window("ring_window_two_sources");
    quit();
}
