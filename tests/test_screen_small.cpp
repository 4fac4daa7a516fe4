// Large scales on small screens: the window cut to the screen shows part
// of the screens, which scroll, and never squeezes their words. Every text
// in the visible part shows whole inside its control with its padding, none
// is shortened; the Solo row's names are all long or all short; the Pro
// screen's window opens tall enough for its Solo and Mute.
#include <gtest/gtest.h>
#include <math.h>
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orui_harness.h"
#include "screen_support.h"

namespace
{
enum SmallScreen
{
    Small_Hifi,
    Small_Pro,
    Small_Panel, // the settings panel beside the Pro screen
};

struct SmallCase
{
    f32 scale;
    u32 width, height; // the screen's work area
    SmallScreen screen;
};

const char* screen_name(SmallScreen screen)
{
    return screen == Small_Hifi ? "HiFi" : screen == Small_Pro ? "Pro" : "panel";
}

// The faults of the texts drawn in the visible part: shortened with an
// ellipsis, cut by a clip sideways where the clip is not the window's own
// edge, or closer to the side of the control they label than the padding
// its style gives them allows (ScreenHarness::find: the smallest filled
// rect holding the text).
std::vector<std::string> text_faults(ScreenHarness& s, f32 padding)
{
    std::vector<std::string> faults;
    f32 left = -0.5f * (f32)s.drawnWidth, right = 0.5f * (f32)s.drawnWidth;
    // The window's own padding around its scrolling content.
    f32 edge = orui_units(s.ui(), 0.5f) + 1.0f;
    std::vector<ScreenItem> items = s.items();
    std::vector<std::string> seen;
    for (const ScreenItem& item : items)
    {
        if (item.type != OruiCommand_Text || item.text.empty()) continue;
        // Only what the window shows.
        if (item.rect.max.x <= item.clip.min.x || item.rect.min.x >= item.clip.max.x) continue;
        if (item.rect.max.x <= left || item.rect.min.x >= right) continue;
        const std::string& t = item.text;
        if (t.size() > 3 && (t.rfind("...", 0) == 0 || t.compare(t.size() - 3, 3, "...") == 0))
        {
            faults.push_back("shortened \"" + t + "\"");
            continue;
        }
        bool cutLeft = item.rect.min.x < item.clip.min.x - 0.01f && item.clip.min.x > left + edge;
        bool cutRight = item.rect.max.x > item.clip.max.x + 0.01f && item.clip.max.x < right - edge;
        if (cutLeft || cutRight)
        {
            faults.push_back("cut \"" + t + "\" " + std::to_string(item.rect.min.x) + ".." + std::to_string(item.rect.max.x) + " clip " + std::to_string(item.clip.min.x) + ".." + std::to_string(item.clip.max.x));
            continue;
        }
        // Cut by the window's edge: the part shown is whole or scrolls in.
        if (item.rect.min.x < item.clip.min.x - 0.01f || item.rect.max.x > item.clip.max.x + 0.01f) continue;
        int nth = 0;
        for (const std::string& before : seen) nth += before == t;
        seen.push_back(t);
        ScreenPoint control = s.find(t, nth);
        if (!control.found) continue;
        f32 gapLeft = item.rect.min.x - control.rect.min.x;
        f32 gapRight = control.rect.max.x - item.rect.max.x;
        // A text without a control of its own is found as its own bounds.
        if (gapLeft < 0.01f && gapRight < 0.01f) continue;
        if (gapLeft < padding || gapRight < padding)
            faults.push_back("\"" + t + "\" " + std::to_string((int)lroundf(gapLeft)) + "|" +
                             std::to_string((int)lroundf(gapRight)) + " px from its sides");
    }
    return faults;
}

std::string joined(const std::vector<std::string>& texts)
{
    std::string out;
    for (const std::string& t : texts) out += t + "; ";
    return out;
}

// Seven loudspeakers at the scale, the window cut to the screen, on the
// screen asked for.
void start_small(ScreenHarness& s, const SmallCase& c)
{
    s.screenWidth = c.width;
    s.screenHeight = c.height;
    s.settle();
    s.app()->workingSettings.preset.controlMode = c.screen == Small_Hifi ? 0 : 1;
    s.sync_ring(7);
    if (s.app()->settingsOpen == 1 || c.screen == Small_Panel) s.open_settings();
    if (c.screen != Small_Panel && s.app()->settingsOpen == 1) s.open_settings();
    s.settle();
}

struct SmallScreenTest : ::testing::TestWithParam<SmallCase>
{
};
} // namespace

TEST_P(SmallScreenTest, TheVisiblePartShowsEveryWordWholeAndTheRestScrollsIn)
{
    const SmallCase& c = GetParam();
    ScreenHarness s(1.0f, c.scale);
    start_small(s, c);
    ASSERT_EQ(s.app()->settingsOpen, c.screen == Small_Panel ? 1u : 0u);
    ASSERT_LE(s.width, c.width);
    ASSERT_LE(s.height, c.height);
    std::string where = std::string(screen_name(c.screen)) + " at " + std::to_string(c.scale) + " on " +
                        std::to_string(c.width) + "x" + std::to_string(c.height);
    // Half the button's own text padding at least on each side.
    f32 padding = 0.5f * s.ui()->buttonStyle.textOffset.x;
    EXPECT_EQ(joined(text_faults(s, padding)), "") << where;
    for (const char* word : {"Volume", "Source Select", "Analog", "Digital 1"})
        EXPECT_TRUE(s.shows(word)) << where << ": " << word;

    // The rest scrolls in: a press at the right end of the window's
    // horizontal scrollbar takes the view to the screens' right end.
    f32 bar = s.ui()->style->scrollbarWidth;
    s.click(s.point_at(v2{0.5f * (f32)s.drawnWidth - 0.5f * bar, 0.5f * (f32)s.drawnHeight - 0.5f * bar}));
    s.frames(3);
    EXPECT_EQ(joined(text_faults(s, padding)), "") << where << ", scrolled to the right";
    std::vector<const char*> right = {"Digital 3"};
    if (c.screen == Small_Panel) right = {" Close", "RR", "2-way", "Global Settings"};
    for (const char* word : right) EXPECT_TRUE(s.shows(word)) << where << ", scrolled to the right: " << word;
}

INSTANTIATE_TEST_SUITE_P(
    Screens, SmallScreenTest,
    ::testing::Values(SmallCase{2.0f, 800, 600, Small_Hifi}, SmallCase{2.0f, 800, 600, Small_Pro},
                      SmallCase{2.0f, 800, 600, Small_Panel}, SmallCase{2.0f, 1024, 600, Small_Pro},
                      SmallCase{2.0f, 1024, 600, Small_Panel}, SmallCase{1.5f, 800, 600, Small_Pro},
                      SmallCase{1.5f, 800, 600, Small_Panel}, SmallCase{2.0f, 1366, 768, Small_Panel}),
    [](const ::testing::TestParamInfo<SmallCase>& info) {
        return std::string(screen_name(info.param.screen)) + "_at_" + std::to_string((int)(info.param.scale * 100)) +
               "_on_" + std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

// [SECTION] The Solo row
// Seven loudspeakers in Pro mode in the window the screen asks for: the
// Solo row names them all in the long form or all in the short one, and
// each name keeps its button's text padding on both sides.
TEST(SmallScreenSolo, TheSoloRowsNamesAreAllLongOrAllShortAndKeepTheirPadding)
{
    const std::vector<std::string> longNames = {"Rear Left", "Surround Left", "Left", "Center",
                                                "Right", "Surround Right", "Rear Right"};
    const std::vector<std::string> shortNames = {"L Rear", "L Surr", "Left", "Center", "Right", "R Surr", "R Rear"};
    for (f32 scale : {0.5f, 1.0f, 2.0f})
    {
        ScreenHarness s(1.0f, scale);
        start_small(s, SmallCase{scale, 0, 0, Small_Pro});
        s.height = 3000; // the whole screen without scrolling
        s.frames(3);
        std::vector<std::string> row;
        bool inRow = false;
        for (const ScreenItem& item : s.items())
        {
            if (item.type != OruiCommand_Text) continue;
            if (item.text == "Solo") inRow = true;
            else if (item.text == "Mute") inRow = false;
            else if (inRow) row.push_back(item.text);
        }
        EXPECT_TRUE(row == longNames || row == shortNames) << scale << ": " << joined(row);
        f32 padding = s.ui()->buttonStyle.textOffset.x;
        for (const ScreenItem& item : s.items())
        {
            if (item.type != OruiCommand_Text ||
                std::find(row.begin(), row.end(), item.text) == row.end())
                continue;
            ScreenPoint button = s.find(item.text);
            ASSERT_TRUE(button.found) << item.text;
            f32 inner = button.rect.max.x - button.rect.min.x - s.ui()->buttonStyle.insetMin.x -
                        s.ui()->buttonStyle.insetMax.x;
            f32 gap = 0.5f * (inner - (item.rect.max.x - item.rect.min.x));
            EXPECT_GE(gap, padding - 0.5f) << scale << ": \"" << item.text << "\"";
        }
    }
}

// The seven tiles of the settings panel give their levels in one form, the
// unit with its space, without it or left off, whichever one of them
// needs, at every scale and with levels of different widths.
TEST(SmallScreenTiles, TheTilesLevelsAreAllOfOneForm)
{
    for (f32 scale : {0.5f, 0.75f, 1.0f, 1.5f, 2.0f})
    {
        ScreenHarness s(1.0f, scale);
        start_small(s, SmallCase{scale, 0, 0, Small_Panel});
        // The loudspeakers report levels of different widths.
        Zr5Speaker* speakers = s.app()->midiHandler.manager.speakers;
        speakers[zr5_index_from_speaker_pos(s.app(), {SpeakerSection_Rear, SpeakerSide_Left})].balance.store(0);
        speakers[zr5_index_from_speaker_pos(s.app(), {SpeakerSection_Front, SpeakerSide_Right})].balance.store(127);
        speakers[zr5_index_from_speaker_pos(s.app(), {SpeakerSection_Center, SpeakerSide_Center})].balance.store(60);
        s.frames(3);
        std::vector<std::string> levels;
        for (const std::string& t : s.texts())
            if (t.size() >= 5 && (t[0] == '+' || t[0] == '-') && t[2] == '.' && isdigit((unsigned char)t[4])) levels.push_back(t);
        ASSERT_EQ(levels.size(), 7u) << scale << ": " << joined(levels);
        auto form = [](const std::string& t) { return t.find(" dB") != std::string::npos ? 0 : t.find("dB") != std::string::npos ? 1 : 2; };
        int first = form(levels[0]);
        for (u32 i = 0; i < 7; ++i) EXPECT_EQ(form(levels[i]), first) << scale << ": " << joined(levels);
    }
}

// [SECTION] The window's height
// The Pro screen of seven loudspeakers in a window of the screen's own
// height at the start: where the screen allows it, the window is tall
// enough to show Solo and Mute without scrolling (at 2.0 that is more than
// Pro's own height, which asks for it); on a lower screen it is cut to the
// screen and scrolls; back in HiFi it is lower again.
TEST(SmallScreenHeight, TheProScreenOpensTallEnoughForSoloAndMute)
{
    struct HeightCase
    {
        f32 scale;
        u32 screenWidth, screenHeight;
        bool whole;  // the screen has room for the whole Pro screen
        bool taller; // which needs more than Pro's own height
    } cases[] = {{1.0f, 1280, 1024, true, false}, {1.5f, 1280, 1024, true, false},
                 // Narrower than the screens: the scrollbar across takes height.
                 {2.0f, 1280, 1200, true, true}, {2.0f, 1280, 1024, false, true}, {1.0f, 1280, 400, false, false}};
    for (const HeightCase& c : cases)
    {
        ScreenHarness s(1.0f, c.scale);
        start_small(s, SmallCase{c.scale, c.screenWidth, c.screenHeight, Small_Pro});
        std::string where = std::to_string(c.scale) + " on " + std::to_string(c.screenWidth) + "x" +
                            std::to_string(c.screenHeight);
        u32 own = (u32)ceilf(500.0f * c.scale) + (u32)s.app()->menuBarHeight;
        auto shown = [&](const char* text) {
            ScreenPoint p = s.find(text);
            return p.found && p.rect.max.y <= 0.5f * (f32)s.drawnHeight + 0.01f;
        };
        if (c.whole)
        {
            if (c.taller) EXPECT_GT(s.height, own) << where;
            else EXPECT_EQ(s.height, own) << where;
            for (const char* text : {"Solo", "Center", "Mute"}) EXPECT_TRUE(shown(text)) << where << ": " << text;
        }
        else
            EXPECT_EQ(s.height, c.screenHeight) << where;
        // HiFi takes its own height again (a little more where the
        // scrollbar across takes its room), and shows its Mute.
        s.click(s.find("View"));
        s.frames(2);
        s.hover(s.find("Control Options"), 5);
        s.click(s.find("HiFi"));
        s.settle();
        ASSERT_EQ(s.app()->workingSettings.preset.controlMode, 0u) << where;
        u32 hifi = OA_MIN((u32)ceilf(320.0f * c.scale) + (u32)s.app()->menuBarHeight, c.screenHeight);
        EXPECT_GE(s.height, hifi) << where;
        EXPECT_LT(s.height, OA_MIN(own, c.screenHeight)) << where;
        EXPECT_TRUE(shown("Mute")) << where << ", HiFi";
    }
}
