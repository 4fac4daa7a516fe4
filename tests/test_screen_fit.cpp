// Nothing the screens draw is cut: every text shows whole inside the control
// it labels, or shortened at its end with an ellipsis, never clipped on a
// side; with 1, 3, 5 and 7 loudspeakers, in HiFi and Pro, at the menu's
// scales, on every page of the settings panel, with and without the page's
// scrollbar.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "orui_harness.h"
#include "screen_support.h"

namespace
{
struct FitCase
{
    u32 speakers;
    f32 uiScale;
};

// The texts that cross their clip sideways: cut by it on the left or the
// right (a scrolled page may cut a line at its top or bottom edge); and
// those the toolkit had to shorten, where these screens give every text of
// theirs the room it needs (shorter forms for narrow tiles and buttons).
std::vector<std::string> cut_texts(ScreenHarness& s)
{
    std::vector<std::string> cut;
    for (const ScreenItem& item : s.items())
    {
        if (item.type != OruiCommand_Text) continue;
        if (item.rect.min.x < item.clip.min.x - 0.01f || item.rect.max.x > item.clip.max.x + 0.01f)
            cut.push_back("\"" + item.text + "\"");
        else if (item.text.size() > 3 && (item.text.rfind("...", 0) == 0 ||
                                          item.text.compare(item.text.size() - 3, 3, "...") == 0))
            cut.push_back("shortened \"" + item.text + "\"");
    }
    return cut;
}

std::string joined(const std::vector<std::string>& texts)
{
    std::string out;
    for (const std::string& t : texts) out += t + " ";
    return out;
}

struct ScreenFitTest : ::testing::TestWithParam<FitCase>
{
};
} // namespace

TEST_P(ScreenFitTest, NoTextIsCutOnAnyScreenOrPage)
{
    const FitCase& c = GetParam();
    for (u8 mode : {(u8)0, (u8)1})
    {
        ScreenHarness s(1.0f, c.uiScale);
        s.settle();
        s.app()->workingSettings.preset.controlMode = mode;
        if (c.speakers) s.sync_ring(c.speakers);
        else s.frames(3); // nobody answers: the connection popup stays over the screens
        if (s.app()->settingsOpen == 1) s.open_settings(); // the sync may have opened it
        s.settle();
        std::string where = std::to_string(c.speakers) + " loudspeakers, scale " + std::to_string(c.uiScale) +
                            (mode ? ", Pro" : ", HiFi");
        // Tall enough for the whole screen: nothing scrolls.
        const u32 asked = s.height;
        s.height = 3000;
        s.frames(3);
        EXPECT_EQ(joined(cut_texts(s)), "") << where << ", main screen";
        s.height = asked;
        s.frames(2);
        s.open_settings();
        s.settle();
        ASSERT_EQ(s.app()->settingsOpen, 1u) << where;
        const u32 tall = 3000;
        s.height = tall;
        s.frames(3);
        for (const char* title : {"Global Settings", "Front Setup", "Center Setup", "Surround Setup", "Rear Setup",
                                  "Sources", "Advanced", "Firmware"})
        {
            ScreenPoint p = s.text_point(title);
            if (!p.found) continue; // a page this ring does not have
            s.click(p);
            s.frames(3);
            EXPECT_EQ(joined(cut_texts(s)), "") << where << ", " << title;
            // A window a little shorter than the page: it scrolls, and its
            // scrollbar takes part of the width from what is still shown.
            f32 bottom = 0.0f;
            for (const ScreenItem& item : s.items())
                if (item.type == OruiCommand_Text) bottom = OA_MAX(bottom, item.rect.max.y);
            s.height = (u32)(bottom + 0.5f * (f32)tall) - 8;
            s.frames(3);
            EXPECT_EQ(joined(cut_texts(s)), "") << where << ", " << title << ", scrolling";
            s.height = tall;
            s.frames(2);
            // Closed again, so the next title is where it was.
            ScreenPoint again = s.text_point(title);
            if (again.found) s.click(again);
            s.frames(3);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rings, ScreenFitTest,
                         ::testing::Values(FitCase{0, 1.0f}, FitCase{0, 2.0f}, FitCase{1, 1.0f}, FitCase{3, 1.0f}, FitCase{5, 1.0f}, FitCase{7, 1.0f},
                                           FitCase{7, 0.75f}, FitCase{7, 1.5f}, FitCase{3, 0.5f}, FitCase{7, 2.0f}),
                         [](const ::testing::TestParamInfo<FitCase>& info) {
                             return std::to_string(info.param.speakers) + "_at_" +
                                    std::to_string((int)(info.param.uiScale * 100.0f));
                         });

// With no loudspeaker the Firmware page's two explanations are wider than
// the panel: they break at word ends into lines that each fit, every word
// kept, at every scale.
TEST(ScreenFitFirmware, TheStatusLinesWithoutLoudspeakersWrapInsideThePanel)
{
    for (f32 scale : {0.75f, 1.0f, 1.5f, 2.0f})
    {
        ScreenHarness s(1.0f, scale);
        s.settle();
        s.sync_ring(1);
        s.open_settings();
        s.settle();
        s.height = 3000;
        s.frames(2);
        ScreenPoint page = s.text_point("Firmware");
        ASSERT_TRUE(page.found);
        s.click(page);
        s.frames(3);
        ASSERT_TRUE(s.shows("Update from file")) << scale;
        // The ring falls silent: the page draws its no-loudspeaker status
        // (under the connection popup, which opens meanwhile).
        s.app()->midiHandler.manager.speakerCount.store(0);
        s.app()->speakerCount = 0;
        s.frame();
        std::string shown;
        for (const std::string& t : s.texts()) shown += t + " ";
        std::string status;
        bool inStatus = false;
        for (const ScreenItem& item : s.items())
        {
            if (item.type != OruiCommand_Text) continue;
            if (item.text.rfind("No ZR5s found!", 0) == 0) inStatus = true;
            if (item.text == "Attempt Recovery") break;
            if (inStatus) status += (status.empty() ? "" : " ") + item.text;
        }
        EXPECT_EQ(status, "No ZR5s found! If you just updated, please wait a few seconds. If there was a problem during an "
                          "update, you can attempt a recovery:")
            << scale << ": " << shown;
        EXPECT_EQ(joined(cut_texts(s)), "") << scale;
    }
}

// A menu entry's shortcut keeps the same inner padding from the entry's
// right border as its label has from the left (past the check mark's room).
TEST(ScreenFitMenus, ShortcutsKeepTheLabelsPaddingFromTheRightBorder)
{
    struct Entry
    {
        const char* menu;
        const char* label;
        const char* shortcut;
    } entries[] = {
        {"File", "Open Preset", "Ctrl+O"},       {"File", "Save Preset", "Ctrl+S"},
        {"File", "Save Preset As...", "Shift+Ctrl+S"}, {"File", "Quit", "Ctrl+Q"},
        {"Edit", "Preferences", "Alt+O"},        {"View", "Full Screen", "Alt+Enter"},
    };
    for (f32 scale : {0.5f, 1.0f, 2.0f})
    {
        ScreenHarness s(1.0f, scale);
        s.settle();
        s.sync(1);
        for (const Entry& e : entries)
        {
            ScreenPoint title = s.find(e.menu);
            ASSERT_TRUE(title.found) << e.menu;
            s.click(title);
            s.frames(2);
            ScreenPoint entry = s.find(e.label);
            ScreenPoint label = s.text_point(e.label);
            ScreenPoint shortcut = s.text_point(e.shortcut);
            ASSERT_TRUE(entry.found && label.found && shortcut.found) << e.label << " at " << scale;
            // Left of the label lies the check mark's room, one line height
            // of the menu font (the bar is 1.3 of them), then the padding.
            f32 lm = (f32)s.app()->menuBarHeight / 1.3f;
            f32 leftGap = label.rect.min.x - entry.rect.min.x - lm;
            f32 rightGap = entry.rect.max.x - shortcut.rect.max.x;
            EXPECT_NEAR(rightGap, leftGap, 0.12f * lm + 1.5f) << e.shortcut << " at " << scale;
            // And the shortcut is not cut: it ends inside the entry.
            EXPECT_LE(shortcut.rect.max.x, entry.rect.max.x) << e.shortcut;
            s.click(s.find(e.menu)); // closed again
            s.frames(2);
        }
    }
}

// A source name longer than its button is shortened at its end, whole
// characters and an ellipsis inside the button, beside the settings panel
// and without it.
TEST(ScreenFitSources, ALongSourceNameIsShortenedAtItsEnd)
{
    for (u32 beside : {0u, 1u})
    {
        ScreenHarness s;
        s.settle();
        PresetDataV3* preset = &s.app()->workingSettings.preset;
        snprintf(preset->sources[2].name, sizeof(preset->sources[2].name), "%s", "Turntable in the Study");
        s.sync_ring(3);
        if ((s.app()->settingsOpen == 1) != (beside == 1)) s.open_settings();
        s.settle();
        std::string shown;
        for (const ScreenItem& item : s.items())
        {
            if (item.type != OruiCommand_Text || item.text.rfind("Turn", 0) != 0) continue;
            shown = item.text;
            ScreenPoint button = s.find(item.text);
            ASSERT_TRUE(button.found);
            EXPECT_GE(item.rect.min.x, button.rect.min.x) << item.text;
            EXPECT_LE(item.rect.max.x, button.rect.max.x) << item.text;
        }
        ASSERT_FALSE(shown.empty()) << "beside " << beside;
        EXPECT_TRUE(shown == "Turntable in the Study" ||
                    (shown.size() > 7 && shown.compare(shown.size() - 3, 3, "...") == 0 &&
                     std::string("Turntable in the Study").rfind(shown.substr(0, shown.size() - 3), 0) == 0))
            << shown;
        for (const std::string& cut : cut_texts(s)) EXPECT_NE(cut.rfind("\"Turn", 0), 0u) << cut;
    }
}

// [SECTION] The disabled look
namespace
{
struct ButtonLook
{
    bool found = false;
    v4 fill = {}, border = {}, text = {};
};

f32 value_of(v4 c) { return OA_MAX(c.x, OA_MAX(c.y, c.z)); }

// The fill and border records drawn for the button that holds the text,
// and the text's colour.
ButtonLook look_of(ScreenHarness& s, const std::string& label)
{
    ButtonLook look;
    ScreenPoint button = s.find(label);
    if (!button.found) return look;
    OruiState* ui = s.ui();
    for (u32 offset : orui_walk(ui))
    {
        OruiCommand header;
        memcpy(&header, ui->commandList + offset, sizeof(header));
        if (header.type == OruiCommand_Rect)
        {
            OruiRectCommand r;
            memcpy(&r, ui->commandList + offset, sizeof(r));
            bool same = fabsf(r.rect.min.x - button.rect.min.x) < 0.01f && fabsf(r.rect.max.x - button.rect.max.x) < 0.01f &&
                        fabsf(r.rect.min.y - button.rect.min.y) < 0.01f && fabsf(r.rect.max.y - button.rect.max.y) < 0.01f;
            if (!same) continue;
            if (r.flags & OruiRect_Outline) look.border = r.colour;
            else look.fill = r.colour;
        }
        else if (header.type == OruiCommand_Text && orui_record_text(ui, offset) == label)
        {
            OruiTextCommand t;
            memcpy(&t, ui->commandList + offset, sizeof(t));
            look.text = t.colour;
            look.found = true;
        }
    }
    return look;
}
} // namespace

// Mono and Side with one loudspeaker, and the update button of an
// up-to-date loudspeaker, are disabled: hovered or not, their fill is no
// lighter than an enabled button's, their border and text are dimmed.
TEST(ScreenFitDisabled, DisabledButtonsLookDimmedAndNeverHighlighted)
{
    ScreenHarness s;
    s.settle();
    s.app()->workingSettings.preset.controlMode = 1;
    s.sync_ring(1);
    // Analog: nothing to fold into mono or side.
    Zr5Speaker* speakers = s.app()->midiHandler.manager.speakers;
    speakers[0].source = speakers[1].source = 0x00;
    s.app()->workingSettings.preset.selectedSource = 0;
    s.settle();
    s.height = 3000;
    s.frames(3);
    // The enabled look: the toolkit's default button.
    ButtonLook enabled;
    enabled.fill = s.ui()->buttonStyle.frame.background[0];
    enabled.border = s.ui()->buttonStyle.frame.borderColour;
    enabled.text = s.ui()->buttonStyle.textColour;
    for (const char* label : {"Mono", "Side"})
    {
        ButtonLook idle = look_of(s, label);
        ASSERT_TRUE(idle.found) << label;
        s.hover(s.find(label), 20);
        ButtonLook hovered = look_of(s, label);
        for (const ButtonLook& l : {idle, hovered})
        {
            EXPECT_LE(value_of(l.fill), value_of(enabled.fill) + 0.001f) << label;
            EXPECT_LT(value_of(l.border), 0.5f * value_of(enabled.border)) << label;
            EXPECT_LT(value_of(l.text), 0.6f * value_of(enabled.text)) << label;
        }
        EXPECT_EQ(value_of(hovered.fill), value_of(idle.fill)) << label << ": lit by the hover";
    }

    // The Firmware page of a loudspeaker as new as the package.
    OA_Version package = s.app()->builtInFirmware.version;
    speakers[0].firmware = speakers[1].firmware = (u8)((package.major & 0x0F) << 4 | (package.minor & 0x0F));
    speakers[0].build = speakers[1].build = (u16)(package.build & 0x7FFF);
    s.open_settings();
    s.settle();
    s.height = 3000;
    s.frames(2);
    s.click(s.text_point("Firmware"));
    s.frames(3);
    ASSERT_TRUE(s.shows("Up-to-date!"));
    std::string update;
    for (const std::string& t : s.texts())
        if (t.rfind("Update to ", 0) == 0) update = t;
    ASSERT_FALSE(update.empty());
    s.hover(s.find(update), 20);
    ButtonLook l = look_of(s, update);
    ASSERT_TRUE(l.found);
    EXPECT_LE(value_of(l.fill), value_of(enabled.fill) + 0.001f);
    EXPECT_LT(value_of(l.border), 0.5f * value_of(enabled.border));
    EXPECT_LT(value_of(l.text), 0.6f * value_of(enabled.text));
}

// [SECTION] A short window
// The settings panel beside the Pro screen in a window cut to a laptop's
// work area: the preset group's Restore button below the fold is reached by
// scrolling the screens with the wheel.
TEST(ScreenFitShortWindow, TheContentBelowTheWindowsBottomScrollsIntoView)
{
    ScreenHarness s;
    s.settle();
    s.app()->workingSettings.preset.controlMode = 1;
    s.sync_ring(3);
    // A preset file in use: the preset group with Save and Restore shows.
    static char name[] = "Living Room";
    s.app()->presetName = OA_String{(u32)strlen(name), (u8*)name};
    s.open_settings();
    s.settle();
    s.height = 600; // as a 768-row work area leaves it below the bar and frame
    s.frames(3);
    auto restore_shown = [&] {
        for (const ScreenItem& item : s.items())
            if (item.text == "Restore")
                return item.rect.max.y <= 0.5f * (f32)s.drawnHeight && item.rect.min.y >= -0.5f * (f32)s.drawnHeight;
        return false;
    };
    ASSERT_FALSE(restore_shown()) << "the test needs Restore below the window's bottom";
    ScreenPoint column = s.find("Source Select");
    ASSERT_TRUE(column.found);
    s.hover(column, 2);
    for (int i = 0; i < 40 && !restore_shown(); ++i)
    {
        s.h.input.wheel = -3;
        s.frame();
    }
    EXPECT_TRUE(restore_shown());
}

// The UI Scale submenu's entries, which have no shortcut: the widest label
// keeps the same inner padding from the entry's right border as from its
// left (past the check mark's room), at every scale.
TEST(ScreenFitMenus, EntriesWithoutAShortcutKeepTheirPaddingOnTheRight)
{
    for (f32 scale : {0.5f, 1.0f, 2.0f})
    {
        ScreenHarness s(1.0f, scale);
        s.settle();
        s.sync(1);
        s.click(s.find("View"));
        s.frames(2);
        ScreenPoint submenu = s.find("UI Scale");
        ASSERT_TRUE(submenu.found) << scale;
        s.hover(submenu, 5);
        f32 lm = (f32)s.app()->menuBarHeight / 1.3f;
        f32 narrowest = 1e9f;
        for (const char* label : {"Scale 0.5x", "Scale 0.75x", "Scale 1.0x", "Scale 1.5x", "Scale 2.0x"})
        {
            ScreenPoint entry = s.find(label);
            ScreenPoint text = s.text_point(label);
            ASSERT_TRUE(entry.found && text.found) << label << " at " << scale;
            f32 leftGap = text.rect.min.x - entry.rect.min.x - lm;
            f32 rightGap = entry.rect.max.x - text.rect.max.x;
            narrowest = OA_MIN(narrowest, rightGap - leftGap);
        }
        // The widest label sets the submenu's width: no less room on its
        // right than on its left, beyond a pixel.
        EXPECT_GE(narrowest, -1.0f) << "at " << scale;
        EXPECT_LE(narrowest, 0.12f * lm + 1.5f) << "at " << scale;
    }
}
