// screen_settings.cpp: the settings panel: its frame, the speaker overview
// with the identify buttons, the accordion of pages, Center Setup's LFE row
// and the section setup pages.
//
// [SECTION] Helpers
// [SECTION] Speaker overview
// [SECTION] Section setup pages
// [SECTION] The panel
#include "screen_settings.h"

#include <float.h>
#include <stdarg.h>
#include <string.h>

#include "app.h"
#include "base.h"
#include "orvik_log.h"
#include "remote.h"
#include "screen_dialogs.h"
#include "wrappers.h"
#include "orui_textbox.h"
#include "zr5_midi_wrappers.h"

// Upper limit given to a number spec whose control may use its whole range. settings_spec replaces
// it only when the caller's upper bound is below 127.
#define SETTINGS_NO_LIMIT 0xFFFFFFFFu

// [SECTION] Helpers
static f32 settings_units(AppState* app, f32 k) { return orui_units(&app->orui, k); }

// The row's single cell has to be taken even though nothing is drawn in it, otherwise the next
// control would land in the gap.
static void settings_gap(AppState* app, f32 height)
{
    orui_layout_row(&app->orui, 1, gOruiSingleColumn, height, 0);
    orui_layout_next(&app->orui, 0.0f, FLT_MAX);
}

static void settings_divider(AppState* app) { orui_divider(app, settings_units(app, 1.0f), OruiColour_Screen21); }

// The label column and the control column.
static void settings_row(AppState* app, f32 height)
{
    f32 widths[2] = {app->styles.labelColumnWidth, app->styles.fillWidth};
    orui_layout_row(&app->orui, 2, widths, height, 0);
}

// Pops a layout pushed over a cell and lets the parent take its extent.
static void settings_pop_layout(OruiState* ui)
{
    // The inner layout is copied by value before the pop, because afterwards the top of the stack
    // is the parent. With no layout on the stack the copy stays zeroed.
    OruiLayout inner = {};
    if (OruiLayout* top = orui_get_layout(ui)) inner = *top;
    orui_pop_layout(ui);
    if (OruiLayout* parent = orui_get_layout(ui)) orui_layout_merge(parent, &inner);
}

// Only real loudspeakers: index 0 would address all of them.
static void settings_queue_to(AppState* app, u8 index, u8 controller, u8 value)
{
    // The position lookups in this file are read as giving 0 for a place without a loudspeaker, so
    // callers may pass their result straight in and the message is simply dropped.
    if (index == 0 || index > Zr5_MaxSpeakers) return;
    zr5_midi_add_to_queue(&app->midiHandler, oa_midi_message(zr5_status_for_channel(index), controller, value), 0.0f,
                          1);
}

static OruiNumberSpecU32 settings_spec(u32 defaultValue, s32 lo, s32 hi)
{
    // The slider keeps its full 0 to 127 scale and lo and hi only narrow the limits: 60 and 72 set
    // limitMin 60 and limitMax 72, while 0 and 127 leave both as they are. A negative hi becomes
    // 0, since the cast to u32 would otherwise turn it into a huge limit. An empty range (lo above
    // hi) is not resolved here; settings_linked_rows disables the row for it.
    OruiNumberSpecU32 spec = {0, 127, 1, defaultValue, 0, SETTINGS_NO_LIMIT};
    if (lo > 0) spec.limitMin = (u32)lo;
    if (hi < 127) spec.limitMax = (u32)OA_MAX(hi, 0);
    return spec;
}

// A slider row: the label (with the side's name under it for stereo rows),
// the value text above the slider. Returns non-zero when the value changed.
static u32 settings_slider_row(AppState* app, OA_String label, OA_String side, u8* value, int disabled,
                               OruiNumberSpecU32 spec, OA_String valueText)
{
    OruiState* ui = &app->orui;
    AppStyles* styles = &app->styles;
    settings_row(app, styles->tallRowHeight);
    OA_Rectangle2 labelCell = orui_layout_next(ui, 0.0f, FLT_MAX);
    orui_push_layout(ui, labelCell);
    f32 half = (labelCell.max.y - labelCell.min.y) * 0.5f;
    orui_layout_row(ui, 1, gOruiSingleColumn, half, 0);
    orui_label(ui, label, nullptr);
    orui_label(ui, side, &styles->labels[4]);
    settings_pop_layout(ui);

    OA_Rectangle2 cell = orui_layout_next(ui, 0.0f, FLT_MAX);
    orui_push_layout(ui, cell);
    // The value text takes the upper 40 percent of the cell and the slider the height that is
    // left.
    orui_layout_row(ui, 1, gOruiSingleColumn, (cell.max.y - cell.min.y) * 0.4f, 0);
    orui_label(ui, valueText, &styles->labels[4]);
    orui_layout_row(ui, 1, gOruiSingleColumn, -1.0f, 0);
    // The slider edits the field behind value in place. The caller formatted valueText before this
    // ran, so the text shows a change only on the next pass.
    u32 changed = midi_slider_with_buttons(app, value, disabled, spec);
    settings_pop_layout(ui);
    return changed;
}

static OA_String settings_textf(AppState* app, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The text lives in the transient arena, so a caller must not hold on to it beyond the arena's
    // contents.
    OA_String text = allocate_stringf_arg_list_(&app->transientArena, format, args);
    va_end(args);
    return text;
}

// One step is an eighth of a dB around the zero point. With zero at 64, a value of 72 gives +1.0,
// 0 gives -8.0 and 127 gives +7.875.
static f64 settings_db(s32 value, s32 zero) { return (f64)(value - zero) / 8.0; }
// A stored byte can be above the MIDI range, so the index is capped at 127 and such a value reads
// entry 127.
static f64 settings_freq(u8 code) { return (f64)gZr5FreqFromMidi[OA_MIN((u32)code, 127u)]; }

static b32 settings_is_stereo(SpeakerSection section) { return section != SpeakerSection_Center; }

// The lead is the left loudspeaker of a pair, or the centre's single one. Callers take an index of
// 0 as "nobody there" and disable the row.
static u8 settings_lead_index(AppState* app, SpeakerSection section)
{
    u32 side = section == SpeakerSection_Center ? (u32)SpeakerSide_Center : (u32)SpeakerSide_Left;
    return zr5_index_from_speaker_pos(app, SpeakerPosition{section, side});
}

// For the centre this is 0, which lets code written for pairs run on it unchanged:
// settings_queue_to drops the second message and settings_section_off looks at the lead alone.
static u8 settings_right_index(AppState* app, SpeakerSection section)
{
    if (!settings_is_stereo(section)) return 0;
    return zr5_index_from_speaker_pos(app, SpeakerPosition{section, SpeakerSide_Right});
}

// The high shelf's zero point.
static s32 settings_zero_point(SpeakerSection section, const PresetSectionRecord* s)
{
    // The stored high shelf value that means 0 dB depends on the toe-in. A stored 64 reads as
    // +0.75 dB against 58 and as 0 dB against 64, so the text, the default and the "EQ Off" test
    // must take their zero from here.
    if (section == SpeakerSection_Center) return 58;
    return s->toedIn == 1 ? 58 : 64;
}

// Here d is lead minus right. While linked, each side's range is cut to the values whose partner,
// d away, is also in range. Two full ranges with d = 10 become 10 to 127 for the lead and 0 to 117
// for the right. Returns 0 when either range ends up empty: with both at 60 to 72 and d = 20, the
// lead would need 80 to 72.
int screen_settings_link_ranges(int linked, s32 d, s32* leadLo, s32* leadHi, s32* rightLo, s32* rightHi)
{
    if (linked)
    {
        // All four bounds are worked out from the incoming values before one is written back,
        // because each result depends on the other side's original bounds.
        s32 lLo = OA_MAX(*leadLo, *rightLo + d), lHi = OA_MIN(*leadHi, *rightHi + d);
        s32 rLo = OA_MAX(*rightLo, *leadLo - d), rHi = OA_MIN(*rightHi, *leadHi - d);
        *leadLo = lLo;
        *leadHi = lHi;
        *rightLo = rLo;
        *rightHi = rHi;
    }
    return *leadLo <= *leadHi && *rightLo <= *rightHi;
}

// Gives the sub gain values a loudspeaker may be set to: the full range, or 60 to 72 on older
// firmware, which is -0.5 to +1.0 dB around the zero of 64.
void screen_settings_sub_gain_range(AppState* app, u8 index, s32* lo, s32* hi)
{
    *lo = 0;
    *hi = 127;
    // A missing loudspeaker gets the full range, so it does not narrow its partner's range when
    // the two are linked. The check also keeps the array access below in bounds.
    if (index == 0 || index > Zr5_MaxSpeakers) return;
    Zr5Speaker* speaker = &app->midiHandler.manager.speakers[index];
    u8 firmware = speaker->firmware.load();
    u8 build = speaker->build.load();
    if (!firmware) return; // not read yet: nothing known to hold it
    // The major version is in the high four bits and the minor in the low four. 0x15 is 1.5 and
    // counts as old, 0x16 is 1.6 and is old only with build 0, and 0x20 is not old.
    u32 major = firmware >> 4, minor = firmware & 0x0Fu;
    b32 old = major < 1 || (major == 1 && (minor < 6 || (minor == 6 && build == 0)));
    if (old)
    {
        *lo = 60;
        *hi = 72;
    }
}

// A Left, Link, Right group (or the Center's one row) over a linked pair.
struct SettingsLinked
{
    const char* label;
    const char* linkId;
    // lead, right, link and diff point into the working preset, so the sliders and the Link box
    // change it directly. The setters are called after the field already holds the new value.
    u8* lead;
    u8* right;
    // Non-zero while the pair is linked. The stored difference has a meaning only then.
    u8* link;
    void* diff; // an s16 of the packed record: read and written by memcpy
    u32 defaultValue;
    // The stored value shown as zero. It is given separately from defaultValue, though the groups
    // built in this file use the same number for both.
    s32 zero;
    f64 leadOffset; // subtracted from the lead's shown value
    const char* format;
    // Stored steps per displayed unit: 8 for a dB, 23.4375 for a millisecond.
    f64 scale;
    void (*setLead)(AppState*, SpeakerSection, u8);
    // Not called for the centre, which has no right side.
    void (*setRight)(AppState*, SpeakerSection, u8);
};

static OA_String settings_value_text(AppState* app, const SettingsLinked* l, u8 value, f64 offset)
{
    // For the sub delay (zero 55, scale 23.4375) a stored 55 shows 0.000 ms and 127 shows 72 /
    // 23.4375 = 3.072 ms.
    return settings_textf(app, l->format, (f64)(value - l->zero) / l->scale - offset);
}

// Draws one setting for a section and hands changes to its setters. The ranges are by-value
// copies, so narrowing them for a linked pair leaves the caller's figures alone. A stereo section
// gets three rows, and their limits are fixed before the first is drawn.
static void settings_linked_rows(AppState* app, SpeakerSection section, int disabled, const SettingsLinked* l,
                                 s32 leadLo, s32 leadHi, s32 rightLo, s32 rightHi)
{
    OruiState* ui = &app->orui;
    u8 leadIndex = settings_lead_index(app, section);
    b32 stereo = settings_is_stereo(section);
    OA_String label = string_from_cstring(l->label);
    // The centre has no partner, so the link state, the stored difference and the right range are
    // not looked at.
    if (!stereo)
    {
        OruiNumberSpecU32 spec = settings_spec(l->defaultValue, leadLo, leadHi);
        int off = disabled || leadIndex == 0 || leadLo > leadHi;
        if (settings_slider_row(app, label, OA_String{}, l->lead, off, spec,
                                settings_value_text(app, l, *l->lead, l->leadOffset)))
            l->setLead(app, section, *l->lead);
        return;
    }
    u8 rightIndex = settings_right_index(app, section);
    s16 kept;
    memcpy(&kept, l->diff, sizeof(kept));
    s32 d = kept;
    // Limiting both sliders by the stored difference means that whichever side is moved, the value
    // the difference implies for the other side is still one it may take.
    int usable = screen_settings_link_ranges(*l->link != 0, d, &leadLo, &leadHi, &rightLo, &rightHi);
    OruiNumberSpecU32 leadSpec = settings_spec(l->defaultValue, leadLo, leadHi);
    OruiNumberSpecU32 rightSpec = settings_spec(l->defaultValue, rightLo, rightHi);

    // Each slider depends on its own loudspeaker, so one side stays adjustable while the other is
    // missing. An empty linked range switches off both sliders but leaves the Link box usable, so
    // the pair can still be unlinked.
    if (settings_slider_row(app, label, OA_STR("Left:"), l->lead, disabled || leadIndex == 0 || !usable, leadSpec,
                            settings_value_text(app, l, *l->lead, l->leadOffset)))
        l->setLead(app, section, *l->lead);

    settings_row(app, app->styles.rowHeight);
    // The label cell is taken and left empty so that the box lands in the control column.
    orui_layout_next(ui, 0.0f, FLT_MAX);
    u32 linkId = orui_get_id(ui, string_from_cstring(l->linkId));
    // Linking needs both loudspeakers, unlike the sliders.
    int linkOff = disabled || leadIndex == 0 || rightIndex == 0;
    if (orui_checkbox(ui, linkId, *l->link != 0, OA_STR("Link"), linkOff) && !linkOff)
    {
        *l->link = *l->link ? 0 : 1;
        // Linking freezes the distance the two sides have at that moment: lead 70 and right 64
        // store 6, and neither value moves. Unlinking leaves the old difference in place, where it
        // has no effect until a new link overwrites it.
        if (*l->link)
        {
            s16 diff = (s16)((s32)*l->lead - (s32)*l->right);
            memcpy(l->diff, &diff, sizeof(diff));
        }
    }

    // The right limits were computed before the Link box was handled, so a click on it shows in
    // the limits on the next pass. The shown offset is 0 because leadOffset applies to the lead
    // alone.
    if (settings_slider_row(app, OA_String{}, OA_STR("Right:"), l->right, disabled || rightIndex == 0 || !usable,
                            rightSpec, settings_value_text(app, l, *l->right, 0.0)))
        l->setRight(app, section, *l->right);
}

// [SECTION] Speaker overview
const char* screen_settings_tile_label(SpeakerPosition p)
{
    // In the paired sections a side other than right is labelled as left. Only the centre section
    // checks for its own side, giving "U" when it does not match.
    b32 right = p.side == SpeakerSide_Right;
    switch (p.section)
    {
    case SpeakerSection_Rear: return right ? "RR" : "RL";
    case SpeakerSection_Surround: return right ? "SR" : "SL";
    case SpeakerSection_Front: return right ? "R" : "L";
    case SpeakerSection_Center: return p.side == SpeakerSide_Center ? "C" : "U";
    }
    return "U";
}

// The tiles left to right, limited to the sections the count provides.
static u32 settings_tiles(u32 n, SpeakerPosition* out)
{
    // The order is that of a listener's view from rear left round to rear right. The out array
    // needs room for these seven.
    const SpeakerPosition order[7] = {
        {SpeakerSection_Rear, SpeakerSide_Left},      {SpeakerSection_Surround, SpeakerSide_Left},
        {SpeakerSection_Front, SpeakerSide_Left},     {SpeakerSection_Center, SpeakerSide_Center},
        {SpeakerSection_Front, SpeakerSide_Right},    {SpeakerSection_Surround, SpeakerSide_Right},
        {SpeakerSection_Rear, SpeakerSide_Right},
    };
    // For 1 to 7 loudspeakers the result equals n. Three give L, C, R; four add the rear pair to
    // the front without a centre; five are front, centre and rear; the surround pair joins only
    // from six on.
    u32 count = 0;
    for (const SpeakerPosition& p : order)
    {
        b32 present = false;
        switch (p.section)
        {
        case SpeakerSection_Front: present = n >= 2; break;
        case SpeakerSection_Center: present = (n & 1) != 0; break;
        case SpeakerSection_Rear: present = n >= 4; break;
        case SpeakerSection_Surround: present = n >= 6; break;
        }
        if (present) out[count++] = p;
    }
    return count;
}

static void settings_identify(AppState* app, u8 k)
{
    Zr5MidiHandler* handler = &app->midiHandler;
    // A second click on the speaker being identified ends it: the handler's wait is cleared and no
    // new LED messages are queued here.
    if (app->identifySpeaker == k)
    {
        zr5_midi_handler_request_wait_clear(handler);
        app->identifySpeaker = 0;
        return;
    }
    if (!app->speakerCount) return;
    // Switching from one speaker to another first clears the wait of the earlier run, so that the
    // new sequence does not queue up behind it.
    if (app->identifySpeaker) zr5_midi_handler_request_wait_clear(handler);
    app->identifySpeaker = k;
    u8 level = app->workingSettings.preset.powerLed;
    // The order of the three messages is the effect itself: all LEDs go down to 1, the chosen one
    // goes up to 0x7F with a time of 3.0, and last all return to the preset's LED level. Putting
    // the last message earlier would leave the LEDs at the identify levels.
    zr5_midi_add_to_queue(handler, oa_midi_message(Zr5Status_All, Zr5Controller_Led, 1), 0.0f, 1);
    zr5_midi_add_to_queue(handler, oa_midi_message(zr5_status_for_channel(k), Zr5Controller_Led, 0x7F), 3.0f, 1);
    zr5_midi_add_to_queue(handler, oa_midi_message(Zr5Status_All, Zr5Controller_Led, level), 0.0f, 1);
}

// A tile's level in its three forms, longest first: seven tiles leave too
// little room for the unit with its space.
struct SettingsTileLevel
{
    OA_String forms[3];
    // Kept with the texts because the fit is measured with this style's font and insets.
    OruiLabelStyle* style;
};

static SettingsTileLevel settings_tile_level(AppState* app, SpeakerPosition p, int disabled)
{
    AppStyles* styles = &app->styles;
    u8 k = zr5_index_from_speaker_pos(app, p);
    const PresetSectionRecord* s = &app->workingSettings.preset.sections[p.section];
    // The stored offset is shown as it is: 60 gives "-0.50 dB". For the centre it therefore
    // includes the LFE boost that the Volume Offset row subtracts.
    u8 balance = p.side == SpeakerSide_Right ? s->balanceRight : s->balanceLead;
    f64 db = settings_db(balance, 64);
    SettingsTileLevel level;
    level.forms[0] = settings_textf(app, "%+.2f dB", db);
    level.forms[1] = settings_textf(app, "%+.2fdB", db);
    level.forms[2] = settings_textf(app, "%+.2f", db);
    // Tiles that are disabled or have no loudspeaker take the other label style, the same choice
    // settings_tile makes when it draws the text.
    level.style = (!disabled && k) ? &styles->labels[2] : &styles->labels[3];
    return level;
}

// The form every tile's level takes: the shortest that one of them needs
// in a tile of the given width, so the row never mixes them.
static u32 settings_tile_level_form(AppState* app, const SettingsTileLevel* levels, u32 count, f32 width)
{
    // A higher index is a shorter text, so the maximum over the tiles fits them all. If one tile
    // needs form 1 and the others fit form 0, the whole row uses form 1.
    u32 form = 0;
    for (u32 i = 0; i < count; ++i)
    {
        const SettingsTileLevel& level = levels[i];
        PackedFont* font = level.style->font ? level.style->font : app->orui.font;
        u32 need = ui_fitting_index(font, width, level.style->insetMin, level.style->insetMax, level.style->textOffset,
                                    level.forms, 3);
        form = OA_MAX(form, need);
    }
    return form;
}

// Draws one tile from top to bottom: the identify button, the level text chosen by the overview,
// the EQ state and the 2-way or 3-way mark. The pushed style and layout are both undone before
// returning, so the next tile starts in the row's next cell.
static void settings_tile(AppState* app, SpeakerPosition p, int disabled, OA_String level)
{
    OruiState* ui = &app->orui;
    AppStyles* styles = &app->styles;
    u8 k = zr5_index_from_speaker_pos(app, p);
    OA_String label = string_from_cstring(screen_settings_tile_label(p));

    OA_Rectangle2 cell = orui_layout_next(ui, 0.0f, FLT_MAX);
    orui_push_layout(ui, cell);
    orui_layout_row(ui, 1, gOruiSingleColumn, settings_units(app, 1.5f), 0);
    OruiStyle* style = orui_push_style(ui);
    style->spacing.y = settings_units(app, 0.25f);

    // Without a usable loudspeaker a plain box is drawn in place of the button, so there is
    // nothing to click and settings_identify is not reached with index 0.
    if (disabled || k == 0)
    {
        OA_Rectangle2 r = orui_layout_next(ui, 0.0f, FLT_MAX);
        OruiButtonStyle* b = &ui->buttonStyle;
        // The box is inset like a real button so that both kinds of tile line up in the row.
        OA_Rectangle2 box = {{r.min.x + b->insetMin.x, r.min.y + b->insetMin.y},
                             {r.max.x - b->insetMax.x, r.max.y - b->insetMax.y}};
        orui_draw_rect(ui, box, styles->boxColour, OruiRect_RoundAll, -1.0f);
        orui_set_thickness(orui_draw_rect(ui, box, styles->boxOutlineColour, OruiRect_RoundAll | OruiRect_Outline, -1.0f),
                           settings_units(app, 0.02f));
        orui_draw_control_text(ui, ui->font, label, box, styles->fillColour, v2{}, OruiOpt_Centre);
    }
    else
    {
        // The speaker being identified keeps the active look, which tells the user that another
        // click stops it.
        OruiButtonStyle* b = app->identifySpeaker == k ? &styles->activeButton : nullptr;
        if (orui_button(ui, label, 0, b)) settings_identify(app, k);
    }

    orui_layout_row(ui, 1, gOruiSingleColumn, settings_units(app, 1.0f), 0);
    const PresetSectionRecord* s = &app->workingSettings.preset.sections[p.section];
    b32 right = p.side == SpeakerSide_Right;
    OruiLabelStyle* text = (!disabled && k) ? &styles->labels[2] : &styles->labels[3];
    orui_label(ui, level, text);
    u8 lowShelf = right ? s->lowShelfRight : s->lowShelfLead;
    // The low shelf is stored per side, the high shelf once for the section. EQ counts as off only
    // when both are at 0 dB: with 30 degrees of toe-in that is a low shelf of 64 and a high shelf
    // of 58.
    b32 eqOff = lowShelf == 64 && (s32)s->highShelf == settings_zero_point(p.section, s);
    if (eqOff) orui_label(ui, OA_STR("EQ Off"), &styles->labels[3]);
    else orui_label(ui, OA_STR("EQ On"), text);
    // The mask leaves the polarity bit out, so an inverted flag alone does not make a loudspeaker
    // 3-way.
    orui_label(ui, (s->subType & Zr5SubType_TypeMask) ? OA_STR("3-way") : OA_STR("2-way"), text);

    orui_pop_style(ui);
    settings_pop_layout(ui);
}

static void settings_overview(AppState* app, int disabled)
{
    OruiState* ui = &app->orui;
    u32 n = app->speakerCount;
    // Zero must leave here, because the column widths below divide by the tile count and index the
    // last column. Eight or more have no layout in the seven tiles.
    if (n == 0 || n >= 8)
    {
        orui_layout_row(ui, 1, gOruiSingleColumn, settings_units(app, 5.0f), 0);
        orui_label(ui, n == 0 ? OA_STR("Looking for ZR5s") : OA_STR("Too many ZR5s connected"), &app->styles.labels[2]);
        return;
    }
    SpeakerPosition tiles[7];
    u32 count = settings_tiles(n, tiles);
    OruiLayout* layout = orui_get_layout(ui);
    // The width that is left in the current row's line, counted from where the row starts.
    f32 w = layout ? layout->rect.max.x - layout->rect.min.x - layout->rowStartX : 0.0f;
    f32 height = settings_units(app, 5.0f);
    // Fewer than five tiles would become very wide, so the row is narrowed to n fifths of the
    // width and centred: three tiles take 60 percent. The matching end call below has to use the
    // same condition.
    if (n < 5) orui_layout_begin_center(ui, OA_MIN(w, w * (f32)n / 5.0f), height);
    f32 widths[7];
    for (u32 i = 0; i < count; ++i) widths[i] = 1.0f / (f32)count;
    // The last column takes the remaining width, so the shares need not add up exactly.
    widths[count - 1] = -1.0f;
    orui_layout_row(ui, count, widths, height, OruiLayout_Relative);
    SettingsTileLevel levels[OA_ARRAY_COUNT(tiles)];
    for (u32 i = 0; i < count; ++i) levels[i] = settings_tile_level(app, tiles[i], disabled);
    // Peeking measures the first cell without using it up; taking it would shift all tiles by one.
    // The row must already be set up for the size to be right.
    OA_Rectangle2 first = orui_peek_layout(ui, 0.0f, FLT_MAX);
    u32 form = settings_tile_level_form(app, levels, count, first.max.x - first.min.x);
    // The cap keeps the index inside the three forms, so at worst the shortest one is used.
    for (u32 i = 0; i < count; ++i) settings_tile(app, tiles[i], disabled, levels[i].forms[OA_MIN(form, 2u)]);
    if (n < 5) orui_layout_end_center(ui);
}

// [SECTION] Section setup pages
static void settings_toe_in(AppState* app, SpeakerSection section, int disabled)
{
    OruiState* ui = &app->orui;
    PresetSectionRecord* s = &app->workingSettings.preset.sections[section];
    settings_row(app, app->styles.rowHeight);
    orui_label(ui, OA_STR("Toe-In Angle:"), nullptr);
    OA_Rectangle2 cell = orui_layout_next(ui, 0.0f, FLT_MAX);
    orui_push_layout(ui, cell);
    f32 halves[2] = {0.5f, -1.0f};
    orui_layout_row(ui, 2, halves, -1.0f, OruiLayout_Relative);
    // Only the lead is tested: without the left loudspeaker both boxes are off, even if the right
    // one is there.
    int off = disabled || settings_lead_index(app, section) == 0;
    // The two boxes act as one choice, with 1 for 30 degrees and 0 for 45. The field is not
    // written here; the setter gets the request, also when the box was already checked.
    if (orui_checkbox(ui, orui_get_id(ui, OA_STR("toedIn30")), s->toedIn == 1, OA_STR("30 Degrees"), off) && !off)
        set_section_toed_in_30(app, section, 1);
    if (orui_checkbox(ui, orui_get_id(ui, OA_STR("toedIn45")), s->toedIn == 0, OA_STR("45 Degrees"), off) && !off)
        set_section_toed_in_30(app, section, 0);
    settings_pop_layout(ui);
}

void screen_settings_stereo_section(AppState* app, SpeakerSection section, int disabled)
{
    // The toe-in row is for the front and rear pairs. The setting it edits also moves the high
    // shelf's zero point in the EQ rows below.
    if (section == SpeakerSection_Front || section == SpeakerSection_Rear)
    {
        settings_toe_in(app, section, disabled);
        settings_divider(app);
    }
    screen_settings_section_eq(app, section, disabled);
    settings_divider(app);
    screen_settings_section_balance(app, section, disabled);
    settings_divider(app);
    screen_settings_section_sub(app, section, disabled);
}

// A setting both loudspeakers of the section take as it is.
static void settings_send_both(AppState* app, SpeakerSection section, u8 controller, u8 value)
{
    settings_queue_to(app, settings_lead_index(app, section), controller, value);
    settings_queue_to(app, settings_right_index(app, section), controller, value);
}

static int settings_section_off(AppState* app, SpeakerSection section, int disabled)
{
    // Settings shared by the section stay usable while at least one side is present; the message
    // for a missing side is dropped by settings_queue_to.
    return disabled || (settings_lead_index(app, section) == 0 && settings_right_index(app, section) == 0);
}

void screen_settings_section_eq(AppState* app, SpeakerSection section, int disabled)
{
    PresetSectionRecord* s = &app->workingSettings.preset.sections[section];
    s32 z = settings_zero_point(section, s);
    // The default follows the toe-in, so it stands for 0 dB in either position.
    OruiNumberSpecU32 spec = {0, 127, 1, (u32)z, 0, SETTINGS_NO_LIMIT};
    if (settings_slider_row(app, OA_STR("High Shelf:"), OA_String{}, &s->highShelf,
                            settings_section_off(app, section, disabled), spec,
                            settings_textf(app, "%+.3f dB", settings_db(s->highShelf, z))))
        settings_send_both(app, section, Zr5Controller_HighShelf, s->highShelf);
    settings_divider(app);

    // Both shelves show eighths of a dB, but the low shelf has its zero at 64 whatever the toe-in,
    // and is set for each side with an optional link.
    SettingsLinked l = {"Low Shelf:", "linkLowShelfs", &s->lowShelfLead, &s->lowShelfRight, &s->lowShelfLink,
                        &s->lowShelfDiff, 64, 64, 0.0, "%+.3f dB", 8.0, set_section_low_shelf_gain_lead,
                        set_section_low_shelf_gain_right};
    settings_linked_rows(app, section, disabled, &l, 0, 127, 0, 127);
}

void screen_settings_section_balance(AppState* app, SpeakerSection section, int disabled)
{
    PresetDataV3* preset = &app->workingSettings.preset;
    PresetSectionRecord* s = &preset->sections[section];
    // The centre's stored offset carries the LFE boost while the option is on.
    f64 boost = section == SpeakerSection_Center && preset->lfeToCenter ? 6.0 : 0.0;
    // With the LFE option on, a stored centre value of 112 shows (112 - 64) / 8 - 6 = 0 dB, so the
    // user sees the offset without the boost. The slider itself still moves over the stored value.
    SettingsLinked l = {"Volume Offset:", "linkBalance", &s->balanceLead, &s->balanceRight, &s->balanceLink,
                        &s->balanceDiff, 64, 64, boost, "%+.3f dB", 8.0, set_section_balance_lead,
                        set_section_balance_right};
    settings_linked_rows(app, section, disabled, &l, 0, 127, 0, 127);
}

// Three checkbox columns in the current layout, each as wide as its label
// needs and the rest shared out evenly: equal thirds cut the longest label
// once the page's scrollbar takes its width.
static void settings_checkbox_columns(AppState* app, const char* const texts[3])
{
    OruiState* ui = &app->orui;
    // The cell must have been pushed as the current layout just before the call, because its
    // rectangle gives both the available width and the height of the boxes.
    OruiLayout* layout = orui_get_layout(ui);
    if (!layout) return;
    OruiCheckboxStyle* c = &ui->checkboxStyle;
    PackedFont* font = c->font ? c->font : ui->font;
    f32 boxSide = layout->rect.max.y - layout->rect.min.y - c->insetMin.y - c->insetMax.y;
    // Three columns have two gaps between them, which are not available to the boxes.
    f32 total = layout->rect.max.x - layout->rect.min.x - 2.0f * ui->style->spacing.x;
    f32 need[3], sum = 0.0f;
    for (u32 i = 0; i < 3; ++i)
    {
        // Room for the insets, the square box as high as the row allows, the text offset on both
        // sides and the text. A row lower than its insets counts the box as zero instead of
        // negative.
        need[i] = c->insetMin.x + c->insetMax.x + OA_MAX(boxSide, 0.0f) + 2.0f * c->textOffset.x +
                  get_text_width(font, string_from_cstring(texts[i]), nullptr);
        sum += need[i];
    }
    f32 widths[3];
    f32 slack = total - sum;
    // Needs of 50, 60 and 90 in a total of 230 leave 30 to share, so the columns become 60, 70 and
    // the remaining 100. In a total of 100 they shrink in proportion to 25, 30 and the remaining
    // 45.
    for (u32 i = 0; i < 2; ++i) widths[i] = slack >= 0.0f ? need[i] + slack / 3.0f : need[i] * total / sum;
    widths[2] = -1.0f;
    orui_layout_row(ui, 3, widths, -1.0f, 0);
}

static void settings_sub_type(AppState* app, SpeakerSection section, int disabled)
{
    OruiState* ui = &app->orui;
    PresetSectionRecord* s = &app->workingSettings.preset.sections[section];
    // Kept to tell a real change from a click on the box already checked, which sends nothing.
    u8 before = s->subType;
    settings_row(app, app->styles.rowHeight);
    orui_label(ui, OA_STR("Sub Type:"), nullptr);
    OA_Rectangle2 cell = orui_layout_next(ui, 0.0f, FLT_MAX);
    orui_push_layout(ui, cell);
    static const char* const names[3] = {"None", "Orvik", "3rd-Party"};
    settings_checkbox_columns(app, names);
    int off = settings_section_off(app, section, disabled);
    // The stored type numbers do not follow the display order: 2 is shown before 1. The texts must
    // match the names above, from which the column widths were measured.
    struct Choice
    {
        const char* id;
        const char* text;
        u8 type;
    } choices[3] = {{"noSub", "None", 0}, {"orvikSub", "Orvik", 2}, {"externSub", "3rd-Party", 1}};
    for (const Choice& c : choices)
    {
        if (orui_checkbox(ui, orui_get_id(ui, string_from_cstring(c.id)), s->subType == c.type,
                          string_from_cstring(c.text), off) &&
            !off)
            s->subType = c.type;
    }
    settings_pop_layout(ui);
    if (s->subType == before) return;
    // The polarity goes with a sub of another make, the only kind that
    // takes it, so that a type change does not clear the inversion.
    u8 type = s->subType;
    // The polarity bit goes only into the value that is sent. The working preset keeps the plain
    // type, which the boxes compare with.
    if ((type & Zr5SubType_TypeMask) == Zr5SubType_ThirdParty && s->subPolarity) type |= Zr5SubType_Polarity;
    u32 leadSide = settings_is_stereo(section) ? (u32)SpeakerSide_Left : (u32)SpeakerSide_Center;
    // Each side is addressed by position and only if it is present, so a section with one
    // loudspeaker missing still gets its change.
    if (settings_lead_index(app, section))
        set_section_sub_type_individual(app, SpeakerPosition{section, leadSide}, (Zr5SubType)type);
    if (settings_right_index(app, section))
        set_section_sub_type_individual(app, SpeakerPosition{section, SpeakerSide_Right}, (Zr5SubType)type);
}

static void settings_frequency_row(AppState* app, SpeakerSection section, int disabled, OA_String label, u8* field,
                                   u32 defaultValue, u8 controller)
{
    // The field is a code from 0 to 127, and it is the code that is sent. The text shows the
    // frequency that the table gives for it.
    OruiNumberSpecU32 spec = {0, 127, 1, defaultValue, 0, SETTINGS_NO_LIMIT};
    if (settings_slider_row(app, label, OA_String{}, field, settings_section_off(app, section, disabled), spec,
                            settings_textf(app, "%.1f Hz", settings_freq(*field))))
        settings_send_both(app, section, controller, *field);
}

void screen_settings_section_sub(AppState* app, SpeakerSection section, int disabled)
{
    PresetSectionRecord* s = &app->workingSettings.preset.sections[section];
    settings_sub_type(app, section, disabled);
    settings_divider(app);
    // The type is read after its row was handled, so a new choice changes the rows below in the
    // same pass.
    if (s->subType == 0)
    {
        // Without a sub the HighPass controller carries the section's own low-cut. With a type 1
        // sub the same controller carries the cross-over from a separate field, so the two rows
        // never appear together.
        settings_frequency_row(app, section, disabled, OA_STR("Low-Cut:"), &s->lowCut, 40, Zr5Controller_HighPass);
        return;
    }
    if (s->subType > 3) return;

    s32 leadLo, leadHi, rightLo, rightHi;
    // The range is asked for each side separately, because the two loudspeakers of a pair may run
    // different firmware. For the centre the right result is the full range and is not used.
    screen_settings_sub_gain_range(app, settings_lead_index(app, section), &leadLo, &leadHi);
    screen_settings_sub_gain_range(app, settings_right_index(app, section), &rightLo, &rightHi);
    SettingsLinked gain = {"Sub Gain:", "linkSubGain", &s->subGainLead, &s->subGainRight, &s->subGainLink,
                           &s->subGainDiff, 64, 64, 0.0, "%+.3f dB", 8.0, set_section_sub_gain_lead,
                           set_section_sub_gain_right};
    settings_linked_rows(app, section, disabled, &gain, leadLo, leadHi, rightLo, rightHi);
    settings_divider(app);

    // The delay uses its own scale around a zero of 55, so the shown value runs from about -2.347
    // ms to 3.072 ms.
    SettingsLinked delay = {"Sub Delay:", "linkSubDelay", &s->subDelayLead, &s->subDelayRight, &s->subDelayLink,
                            &s->subDelayDiff, 55, 55, 0.0, "%.3f ms", 23.4375, set_section_sub_delay_lead,
                            set_section_sub_delay_right};
    settings_linked_rows(app, section, disabled, &delay, 0, 127, 0, 127);
    settings_divider(app);

    settings_frequency_row(app, section, disabled, OA_STR("Low-Cut:"), &s->subLowCut, 0, Zr5Controller_SubHighPass);
    // Type 2 has no cross-over row; it ends with the low-cut above.
    if (s->subType == 1)
    {
        settings_frequency_row(app, section, disabled, OA_STR("Cross-Over:"), &s->subCrossover, 40,
                               Zr5Controller_HighPass);
    }
}

// Center Setup's "Mix LFE to Center".
static void settings_lfe_row(AppState* app, int disabled)
{
    OruiState* ui = &app->orui;
    PresetDataV3* preset = &app->workingSettings.preset;
    settings_row(app, app->styles.rowHeight);
    orui_label(ui, OA_STR("LFE to Center:"), nullptr);
    u8* field = &preset->lfeToCenter;
    // The id is made from the bytes of the field's address, not from its value, so it stays the
    // same when the option is toggled.
    u32 id = orui_get_id(ui, &field, (u32)sizeof(field));
    if (!orui_checkbox(ui, id, preset->lfeToCenter != 0, OA_STR("Mix LFE to Center"), disabled) || disabled) return;

    // The option is set before anything is sent because the ceiling is worked out from the preset
    // and must already count the LFE mix. If the level cannot be lowered, the option goes back and
    // neither the balance nor the source is touched.
    preset->lfeToCenter = preset->lfeToCenter ? 0 : 1;
    // A source that has been requested takes precedence over the one stored as selected, so the
    // ceiling is the one for the source being switched to.
    u32 source = app->requestedSource != ZR5_PRESET_NO_SOURCE ? app->requestedSource : preset->selectedSource;
    // The level comes down to the new ceiling before the centre gets louder.
    u32 count = app->midiHandler.manager.speakerCount.load();
    // Only switching on needs the level lowered first; switching off skips the test.
    if (preset->lfeToCenter &&
        !remote_lower_to_ceiling(app, remote_volume_ceiling(preset, source, count), remote_routing_of(source)))
    {
        preset->lfeToCenter = 0;
        return;
    }
    // 48 steps are 6 dB at eight steps per dB, the same amount the Volume Offset row subtracts. A
    // stored 64 is sent as 112; a stored 100 would be 148 and is cut to 127, the highest MIDI
    // value. The balance field itself is not written here.
    s32 v = (s32)preset->sections[SpeakerSection_Center].balanceLead + (preset->lfeToCenter ? 48 : -48);
    v = OA_MAX(0, OA_MIN(v, 127));
    // The centre is loudspeaker 1 when it is alone and number 3 in a larger odd setup, as in
    // settings_chain_name. The page with this row appears only for odd counts.
    u8 c = app->speakerCount == 1 ? 1 : 3;
    zr5_midi_add_to_queue(&app->midiHandler, oa_midi_message(zr5_status_for_channel(c), Zr5Controller_Balance, (u8)v),
                          0.0f, 1);
    remote_set_audio_source(app, source);
}

// [SECTION] Global settings page
u8 screen_settings_special_sent(AppState* app, u8 options)
{
    // Returns the options to send, which may differ from the ones chosen. If some loudspeakers
    // have a sub but neither all have the same kind nor the Firmware18 flag is set, low latency is
    // added. Options that already contain it are returned unchanged.
    u32 r = zr5_check_sub_options(&app->midiHandler);
    b32 someSub = (r & (Zr5SubOption_SomeOrvik | Zr5SubOption_SomeThirdParty)) != 0;
    b32 uniform = (r & (Zr5SubOption_AllOrvik | Zr5SubOption_AllThirdParty | Zr5SubOption_Firmware18)) != 0;
    if (!(options & Zr5Special_LowLatency) && someSub && !uniform) options |= Zr5Special_LowLatency;
    return options;
}

static OA_Version settings_speaker_version(Zr5Speaker* speaker)
{
    u8 firmware = speaker->firmware.load();
    OA_Version v;
    // The firmware byte holds the major version in its high half and the minor in the low half:
    // 0x16 is 1.6.
    v.major = (u8)(firmware >> 4);
    v.minor = (u8)(firmware & 0x0F);
    v.build = speaker->build.load();
    return v;
}

static b32 settings_same_version(OA_Version a, OA_Version b)
{
    return a.major == b.major && a.minor == b.minor && a.build == b.build;
}

// The chain's name of loudspeaker k of n by its right-side flag.
static const char* settings_chain_name(u32 k, u32 n, b32 right)
{
    // The index tells which pair a loudspeaker belongs to, and the count tells what that pair is.
    // Numbers 4 and 5 of seven are the surrounds, but of five they are the rears; in even setups
    // the pairs start at 3 instead, since no centre comes between. Within a pair the right switch
    // decides the side, not the index. An index outside these cases gives "U".
    b32 odd = (n & 1) != 0;
    const char* left = "U";
    const char* other = "U";
    if (k == 1 || k == 2)
    {
        if (n == 1) return "C";
        left = "L", other = "R";
    }
    else if (odd)
    {
        if (k == 3) return "C";
        if (k == 4 || k == 5)
        {
            if (n >= 7) left = "SL", other = "SR";
            else left = "RL", other = "RR";
        }
        else if (k == 6 || k == 7) left = "RL", other = "RR";
    }
    else
    {
        if (k == 3 || k == 4)
        {
            if (n >= 6) left = "SL", other = "SR";
            else left = "RL", other = "RR";
        }
        else if (k == 5 || k == 6) left = "RL", other = "RR";
    }
    return right ? other : left;
}

// The chain with the given gap (0 to 2 spaces) around each arrow.
static OA_String settings_chain_text_gap(AppState* app, u32 gap, u32 capacity, u8* buffer)
{
    Zr5Speaker* speakers = app->midiHandler.manager.speakers;
    u32 n = app->speakerCount;
    if (capacity == 0) return OA_String{};
    static const char* const arrows[3] = {"\xEE\x80\x8D%s", " \xEE\x80\x8D %s", "  \xEE\x80\x8D  %s"};
    const char* arrow = arrows[OA_MIN(gap, 2u)];
    // used counts the bytes written so far. It must not pass capacity, because capacity - used is
    // unsigned and would wrap to a huge size.
    u32 used = stringf(capacity, buffer, "USB").size;
    for (u32 k = 1; k <= n && k <= Zr5_MaxSpeakers; ++k)
    {
        // The names follow the switches as they are set: if both front loudspeakers report right,
        // the chain shows R twice.
        b32 right = (speakers[k].source.load() & Zr5Source_RightSwitch) != 0;
        // Appended behind what is there; a full buffer keeps what fitted.
        used += stringf(capacity - used, buffer + used, arrow, settings_chain_name(k, n, right)).size;
    }
    // The string points into the caller's buffer and is valid only as long as that buffer is.
    return OA_String{used, buffer};
}

OA_String screen_settings_chain_text(AppState* app, u32 capacity, u8* buffer)
{
    return settings_chain_text_gap(app, 2, capacity, buffer);
}

OA_String screen_settings_firmware_text(AppState* app, u32 capacity, u8* buffer)
{
    Zr5Speaker* speakers = app->midiHandler.manager.speakers;
    // Entry 0 is no single loudspeaker but holds the version the others are compared with. One
    // that differs is enough for the mismatch text. With no loudspeakers the loop does not run and
    // entry 0 is shown.
    OA_Version summary = settings_speaker_version(&speakers[0]);
    u32 n = OA_MIN(app->speakerCount, (u32)Zr5_MaxSpeakers);
    for (u32 k = 1; k <= n; ++k)
    {
        if (!settings_same_version(settings_speaker_version(&speakers[k]), summary)) return stringf(capacity, buffer, "FW Mismatch \xEE\x80\x98");
    }
    return stringf(capacity, buffer, "FW: %V", summary);
}

static void settings_label_cell(AppState* app, OA_String text) { orui_text(&app->orui, text); }

// Builds the rows that concern all loudspeakers at once. Changes go into the working preset and
// out as messages to everyone; the analog gain is the exception that can be refused and put back.
void screen_settings_global(AppState* app, int disabled)
{
    OruiState* ui = &app->orui;
    AppStyles* styles = &app->styles;
    PresetDataV3* preset = &app->workingSettings.preset;
    f32 L = settings_units(app, 1.0f);

    // Speaker count and the common firmware.
    settings_row(app, styles->rowHeight);
    orui_label(ui, OA_STR("Speaker Count:"), nullptr);
    OA_Rectangle2 cell = orui_layout_next(ui, 0.0f, FLT_MAX);
    orui_push_layout(ui, cell);
    f32 halves[2] = {0.5f, -1.0f};
    orui_layout_row(ui, 2, halves, -1.0f, OruiLayout_Relative);
    orui_label(ui, settings_textf(app, "%u", app->speakerCount), nullptr);
    u8 firmware[64];
    orui_label(ui, screen_settings_firmware_text(app, sizeof(firmware), firmware), &styles->labels[4]);
    settings_pop_layout(ui);
    settings_divider(app);

    // The chain as the ring runs from the interface.
    settings_row(app, styles->rowHeight);
    settings_label_cell(app, OA_STR("Speaker Chain:"));
    if (app->speakerCount)
    {
        // A long ring closes up around its arrows before it is shortened.
        u8 chains[3][128];
        OA_String texts[3];
        // The texts run from the widest arrows to the tightest, since the fitting call takes its
        // candidates longest first.
        for (u32 gap = 0; gap < 3; ++gap) texts[gap] = settings_chain_text_gap(app, 2 - gap, sizeof(chains[gap]), chains[gap]);
        OruiLabelStyle* plain = &ui->labelStyle;
        orui_label(ui, ui_fitting_text(ui, plain->font ? plain->font : ui->font, plain->insetMin, plain->insetMax,
                                       plain->textOffset, texts, 3),
                   nullptr);
    }
    else orui_label(ui, OA_STR("No ZR5s found!"), nullptr);
    settings_divider(app);

    // Analog input gain, edited as dB through a copy at a stable address.
    settings_row(app, styles->tallRowHeight);
    settings_label_cell(app, OA_STR("Analog Input Gain:"));
    cell = orui_layout_next(ui, 0.0f, FLT_MAX);
    orui_push_layout(ui, cell);
    // The stored value falls as the gain rises: 17 minus an eighth of it is the dB figure, so 0 is
    // +17 dB, 64 is +9 dB and 120 is +2 dB. The inner minimum stops the subtraction from wrapping
    // for large bytes.
    u32 shown = 17u - OA_MIN((u32)preset->analogInputGain / 8u, 17u);
    // Refilled from the preset on each pass, so after a refused change the slider goes back to the
    // gain still in force.
    app->analogGainShown = (u8)shown;
    orui_layout_row(ui, 1, gOruiSingleColumn, L, 0);
    orui_label(ui, settings_textf(app, "+%u dB", shown), &styles->labels[4]);
    orui_layout_row(ui, 1, gOruiSingleColumn, -1.0f, 0);
    OruiNumberSpecU32 gainSpec = {2, 17, 1, 9, 0, SETTINGS_NO_LIMIT};
    if (midi_slider_with_buttons(app, &app->analogGainShown, disabled, gainSpec) && !disabled)
    {
        // The clamp keeps 17 - g from wrapping and the stored result between 0 and 120. 9 dB turns
        // back into (17 - 9) * 8 = 64.
        u32 g = OA_MAX(2u, OA_MIN((u32)app->analogGainShown, 17u));
        u8 before = preset->analogInputGain;
        preset->analogInputGain = (u8)((17u - g) * 8u);
        // A higher gain lowers Analog's ceiling: the level comes down first
        // (the handler's guard also judges the gain itself); when it cannot,
        // the gain stays as it was.
        u32 source = app->requestedSource != ZR5_PRESET_NO_SOURCE ? app->requestedSource : preset->selectedSource;
        // The new gain is already in the preset here, since the ceiling is computed from it. The
        // short circuit matters: the gain message is queued only once the level has been lowered,
        // and a failure of either step restores the old value.
        if (!remote_lower_to_ceiling(app, remote_volume_ceiling(preset, source,
                                                                 app->midiHandler.manager.speakerCount.load())) ||
            !zr5_midi_add_to_queue(&app->midiHandler,
                                   oa_midi_message(Zr5Status_All, Zr5Controller_AnaSens, preset->analogInputGain), 0.0f,
                                   1))
            preset->analogInputGain = before;
    }
    settings_pop_layout(ui);
    settings_divider(app);

    // Subwoofer phase correction.
    b32 anySub = false;
    // The polarity bit is masked out, so a section counts only if it really has a sub type. The
    // sections are searched in the preset, whether or not their loudspeakers are connected.
    for (u32 i = 0; i < ZR5_PRESET_SECTION_COUNT; ++i) anySub |= (preset->sections[i].subType & Zr5SubType_TypeMask) != 0;
    int phaseOff = disabled || !anySub;
    settings_row(app, styles->tallRowHeight);
    OruiStyle* grey = nullptr;
    if (phaseOff)
    {
        // The grey text applies to the label alone, so the style is popped again before the
        // control cell is drawn.
        grey = orui_push_style(ui);
        grey->colours[OruiColour_Text] = grayscale_accent(grey->colours[OruiColour_Text], 0.4f);
    }
    settings_label_cell(app, OA_STR("Subwoofer\nPhase Correction:"));
    if (grey) orui_pop_style(ui);
    cell = orui_layout_next(ui, 0.0f, FLT_MAX);
    orui_push_layout(ui, cell);
    orui_layout_row(ui, 2, halves, styles->rowHeight, OruiLayout_Relative);
    // The checkbox style is shared by the whole interface, so its text colour is saved here and
    // put back right after the two boxes.
    v4 textColour = ui->checkboxStyle.textColour;
    if (phaseOff) ui->checkboxStyle.textColour = grayscale_accent(textColour, 0.4f);
    b32 low = (preset->specialOptions & Zr5Special_LowLatency) != 0;
    // A click on the box already checked still acts: it sends the choice again.
    u32 accurate = orui_checkbox(ui, orui_get_id(ui, OA_STR("phaseCorrOn")), !low, OA_STR("Accurate"), phaseOff);
    u32 lowLatency = orui_checkbox(ui, orui_get_id(ui, OA_STR("phaseCorrOff")), low, OA_STR("Low Latency"), phaseOff);
    ui->checkboxStyle.textColour = textColour;
    if (!phaseOff && (accurate || lowLatency))
    {
        if (accurate) preset->specialOptions = (u8)(preset->specialOptions & ~(u32)Zr5Special_LowLatency);
        else preset->specialOptions = (u8)(preset->specialOptions | Zr5Special_LowLatency);
        // The value sent may carry low latency although the user chose Accurate. It is not stored,
        // so the preset and the boxes keep the user's choice.
        u8 sent = accurate ? screen_settings_special_sent(app, preset->specialOptions) : preset->specialOptions;
        zr5_midi_add_to_queue(&app->midiHandler, oa_midi_message(Zr5Status_All, Zr5Controller_Special, sent), 0.0f, 1);
    }
    settings_pop_layout(ui);
    settings_divider(app);

    // Power LED.
    settings_row(app, styles->tallRowHeight);
    settings_label_cell(app, OA_STR("Power LED:"));
    cell = orui_layout_next(ui, 0.0f, FLT_MAX);
    orui_push_layout(ui, cell);
    orui_layout_row(ui, 1, gOruiSingleColumn, L, 0);
    // The LED level ends at 50, which is shown as 100%; 25 is 50%.
    orui_label(ui, settings_textf(app, "%.0f%%", (f64)preset->powerLed / 50.0 * 100.0), &styles->labels[4]);
    orui_layout_row(ui, 1, gOruiSingleColumn, -1.0f, 0);
    OruiNumberSpecU32 ledSpec = {0, 50, 1, 50, 0, SETTINGS_NO_LIMIT};
    if (midi_slider(ui, &preset->powerLed, disabled, nullptr, ledSpec) && !disabled)
    {
        zr5_midi_add_to_queue(&app->midiHandler, oa_midi_message(Zr5Status_All, Zr5Controller_Led, preset->powerLed),
                              0.0f, 1);
    }
    settings_pop_layout(ui);
    // The page's last divider is the panel's.
}

// [SECTION] Sources page
static const char* const kSettingsSourceNames[ZR5_PRESET_SOURCE_COUNT] = {"Analog", "Digital 1", "Digital 2",
                                                                         "Digital 3", "USB"};

// The names belong to the preset alone: no message is sent for them, and the page takes no
// disabled flag.
void screen_settings_sources(AppState* app)
{
    OruiState* ui = &app->orui;
    PresetDataV3* preset = &app->workingSettings.preset;
    for (u32 i = 0; i < ZR5_PRESET_SOURCE_COUNT; ++i)
    {
        settings_row(app, app->styles.rowHeight);
        settings_label_cell(app, settings_textf(app, "%S:", string_from_cstring(kSettingsSourceNames[i])));
        char* field = preset->sources[i].name;
        // Read within the field: a file may fill all of it.
        u32 length = 0;
        while (length < ZR5_PRESET_NAME_SIZE && field[length]) ++length;
        // The string is a view of the preset field itself, so no step to store the edited name
        // follows. The textbox gets the field's full size as its capacity, and its id comes from
        // the field's address, which differs for each source.
        OA_String name = {length, (u8*)field};
        orui_textbox_(ui, ZR5_PRESET_NAME_SIZE, &name, orui_get_id(ui, &field, (u32)sizeof(field)),
                      orui_layout_next(ui, 0.0f, FLT_MAX), 0, nullptr, nullptr, nullptr);
        if (i + 1 < ZR5_PRESET_SOURCE_COUNT) settings_divider(app); // the last one is the panel's
    }
}

// [SECTION] Remote unit page
static void settings_queue_all(AppState* app, u8 controller, u8 value)
{
    zr5_midi_add_to_queue(&app->midiHandler, oa_midi_message(Zr5Status_All, controller, value), 0.0f, 1);
}

void screen_settings_remote(AppState* app, int disabled)
{
    OruiState* ui = &app->orui;
    AppStyles* styles = &app->styles;
    PresetDataV3* preset = &app->workingSettings.preset;
    Zr5HardwareRemote* remote = &app->midiHandler.remote;
    // Without the remote unit its controls are shown but switched off.
    int off = disabled || !remote->present.load();
    u8 m = remote->muteDim.load();

    settings_row(app, styles->rowHeight);
    orui_label(ui, OA_STR("Button Function:"), nullptr);
    OA_Rectangle2 cell = orui_layout_next(ui, 0.0f, FLT_MAX);
    orui_push_layout(ui, cell);
    f32 halves[2] = {0.5f, -1.0f};
    orui_layout_row(ui, 2, halves, -1.0f, OruiLayout_Relative);
    // The button function shows what the unit confirms: nothing is stored here.
    u8 function = preset->remoteButtonFunction;
    // Mute clears the 0x08 bit and keeps the low three bits of the unit's state, so 0x0D is sent
    // as 0x05. A click on the function already in force sends nothing.
    if (orui_checkbox(ui, orui_get_id(ui, OA_STR("btnFncMute")), function == 0, OA_STR("Mute"), off) && !off &&
        function != 0)
        settings_queue_all(app, Zr5Controller_HWMuteDim, (u8)(m & 0x07));
    if (orui_checkbox(ui, orui_get_id(ui, OA_STR("btnFncDim")), (function & 0x08) != 0, OA_STR("Dim"), off) && !off &&
        !(function & 0x08))
    {
        // Dim sets 0x08, and the stored dim amount decides about 0x04: amount 1 keeps that bit as
        // the unit has it, amount 2 sets it. From a state of 0x01 they send 0x09 and 0x0D. With
        // another amount nothing is sent.
        if (preset->dimAmount == 1) settings_queue_all(app, Zr5Controller_HWMuteDim, (u8)((m & 0x07) | 0x08));
        else if (preset->dimAmount == 2) settings_queue_all(app, Zr5Controller_HWMuteDim, (u8)((m & 0x03) | 0x0C));
    }
    settings_pop_layout(ui);
    settings_divider(app);

    settings_row(app, styles->rowHeight);
    orui_label(ui, OA_STR("Display Information:"), nullptr);
    cell = orui_layout_next(ui, 0.0f, FLT_MAX);
    orui_push_layout(ui, cell);
    static const char* const names[3] = {"Volume", "Source", "Off"};
    settings_checkbox_columns(app, names);
    struct Display
    {
        const char* id;
        const char* text;
        // The values to send are not in display order: Volume is 2, Source 1 and Off 3.
        u8 value;
    } displays[3] = {{"displayVolume", "Volume", 2}, {"displaySource", "Source", 1}, {"displayOff", "Off", 3}};
    for (const Display& d : displays)
    {
        b32 chosen = preset->remoteDisplayInfo == d.value;
        if (orui_checkbox(ui, orui_get_id(ui, string_from_cstring(d.id)), chosen, string_from_cstring(d.text), off) &&
            !off && !chosen)
        {
            // Unlike the button function, the choice is stored at once, without waiting for the
            // unit.
            preset->remoteDisplayInfo = d.value;
            settings_queue_all(app, Zr5Controller_HWDisplayType, d.value);
        }
    }
    settings_pop_layout(ui);
    settings_divider(app);

    settings_row(app, styles->tallRowHeight);
    settings_label_cell(app, OA_STR("Display Brightness:"));
    cell = orui_layout_next(ui, 0.0f, FLT_MAX);
    orui_push_layout(ui, cell);
    orui_layout_row(ui, 1, gOruiSingleColumn, settings_units(app, 1.0f), 0);
    // The 16 steps are spread over 10 to 100 percent, so the lowest is not shown as off: 0 is 10%,
    // 5 is 40% and 15 is 100%.
    f64 percent = (f64)preset->remoteDisplayBrightness * 90.0 / 15.0 + 10.0;
    orui_label(ui, settings_textf(app, "%.0f%%", percent), &styles->labels[4]);
    orui_layout_row(ui, 1, gOruiSingleColumn, -1.0f, 0);
    OruiNumberSpecU32 spec = {0, 15, 1, 15, 0, SETTINGS_NO_LIMIT};
    if (midi_slider(ui, &preset->remoteDisplayBrightness, off, nullptr, spec) && !off)
        settings_queue_all(app, Zr5Controller_HWBrightness, preset->remoteDisplayBrightness);
    settings_pop_layout(ui);
    // The page's last divider is the panel's.
}

// [SECTION] The panel
static void settings_warning(AppState* app, OA_String text)
{
    OruiState* ui = &app->orui;
    f32 L2 = settings_units(app, 2.0f);
    OruiLayout* layout = orui_get_layout(ui);
    f32 available = layout ? layout->rect.max.x - layout->rect.min.x - layout->rowStartX : 0.0f;
    // The text gets what remains between the two icon columns and their two gaps. The wrapped
    // height measured at this width becomes the row height, so the row must use the same width.
    f32 textWidth = available - 2.0f * (L2 + ui->style->spacing.x);
    v2 dim = orui_get_text_dim(ui, text, textWidth);
    f32 widths[3] = {L2, textWidth, L2};
    orui_layout_row(ui, 3, widths, dim.y, 0);
    v4 white = {1.0f, 1.0f, 1.0f, 1.0f};
    orui_draw_icon(ui, OruiIcon_Warning, orui_layout_next(ui, 0.0f, FLT_MAX), white, 0);
    OA_Rectangle2 textCell = orui_layout_next(ui, 0.0f, FLT_MAX);
    orui_push_layout(ui, textCell);
    orui_text(ui, text);
    settings_pop_layout(ui);
    OA_Rectangle2 last = orui_layout_next(ui, 0.0f, FLT_MAX);
    // The row can be taller than the icon column is wide, so the right icon is drawn in a square
    // at the cell's top right.
    f32 side = OA_MIN(last.max.x - last.min.x, last.max.y - last.min.y);
    OA_Rectangle2 square = {{last.max.x - side, last.min.y}, {last.max.x, last.min.y + side}};
    orui_draw_icon(ui, OruiIcon_Warning, square, white, OruiOpt_AlignEnd);
    settings_divider(app);
}

static bool settings_page(AppState* app, const char* title)
{
    // The gap is added whether or not the page is open. Only an open page may be closed with
    // settings_end_page, so callers must test the result.
    bool open = orui_begin_tree_node(app, string_from_cstring(title));
    settings_gap(app, settings_units(app, 0.25f));
    return open;
}

static void settings_end_page(AppState* app)
{
    // Page bodies leave out the divider after their last row because it is added here.
    settings_divider(app);
    orui_end_tree_node(app);
}

static void settings_pages(AppState* app, int disabled)
{
    // The section pages follow the same counts as the overview's tiles: five loudspeakers give
    // Front, Center and Rear, and Surround needs six. The count is tested first, so a page that
    // does not apply does not even begin its node.
    u32 n = app->speakerCount;
    if (settings_page(app, "Global Settings"))
    {
        screen_settings_global(app, disabled);
        settings_end_page(app);
    }
    if (n >= 2 && settings_page(app, "Front Setup"))
    {
        screen_settings_stereo_section(app, SpeakerSection_Front, disabled);
        settings_end_page(app);
    }
    if ((n & 1) && settings_page(app, "Center Setup"))
    {
        screen_settings_section_eq(app, SpeakerSection_Center, disabled);
        settings_divider(app);
        screen_settings_section_balance(app, SpeakerSection_Center, disabled);
        settings_divider(app);
        settings_lfe_row(app, disabled);
        settings_divider(app);
        screen_settings_section_sub(app, SpeakerSection_Center, disabled);
        settings_end_page(app);
    }
    if (n >= 6 && settings_page(app, "Surround Setup"))
    {
        screen_settings_section_eq(app, SpeakerSection_Surround, disabled);
        settings_divider(app);
        screen_settings_section_balance(app, SpeakerSection_Surround, disabled);
        settings_divider(app);
        screen_settings_section_sub(app, SpeakerSection_Surround, disabled);
        settings_end_page(app);
    }
    if (n >= 4 && settings_page(app, "Rear Setup"))
    {
        screen_settings_stereo_section(app, SpeakerSection_Rear, disabled);
        settings_end_page(app);
    }
    if (settings_page(app, "Sources"))
    {
        screen_settings_sources(app);
        settings_end_page(app);
    }
    // The remote's page exists only while the unit is present.
    if (app->midiHandler.remote.present.load() && settings_page(app, "ZR5r"))
    {
        screen_settings_remote(app, disabled);
        settings_end_page(app);
    }
    if (settings_page(app, "Advanced"))
    {
        screen_settings_advanced(app, disabled);
        settings_end_page(app);
    }
    if (settings_page(app, "Firmware"))
    {
        screen_settings_firmware(app, disabled);
        settings_end_page(app);
    }
}

static void settings_header(AppState* app)
{
    OruiState* ui = &app->orui;
    f32 columns[2] = {0.8f, 0.2f};
    orui_layout_row(ui, 2, columns, settings_units(app, 1.5f), OruiLayout_Relative);
    orui_label(ui, OA_STR("Preferences"), &app->styles.labels[0]);
    OA_String close = OA_STR(" Close");
    // The click is kept and acted on after the icon is drawn. The button's rectangle is read right
    // after this call, before another control can replace lastRect.
    u32 clicked = orui_button(ui, close, 0, nullptr);
    // The icon stands before the centred text.
    OA_Rectangle2 cell = ui->lastRect;
    OruiButtonStyle* b = &ui->buttonStyle;
    f32 tw = get_text_width(b->font ? b->font : ui->font, close, nullptr);
    v2 centre = {(cell.min.x + cell.max.x) * 0.5f, (cell.min.y + cell.max.y) * 0.5f};
    v2 size = b->iconSize;
    // The icon's right edge meets the left edge of the centred text. With the centre at 100, a
    // text 40 wide and an icon 16 wide, it spans 64 to 80.
    OA_Rectangle2 icon = {{centre.x - tw * 0.5f - size.x, centre.y - size.y * 0.5f},
                          {centre.x - tw * 0.5f, centre.y + size.y * 0.5f}};
    orui_draw_icon(ui, OruiIcon_Close, icon, b->iconColour, 0);
    if (clicked)
    {
        // The flag is cleared before the size request, so the request is made with the panel
        // already closed.
        app->settingsOpen = 0;
        app_request_window_size(app);
    }
}

// Draws the whole panel in nested layers: background, frame, a base panel that does not scroll
// with the header, and inside it a content panel for the warnings, the overview and the pages.
// Styles and panels are undone in reverse order.
void screen_settings(AppState* app, int disabled)
{
    OruiState* ui = &app->orui;
    v4* colours = ui->style->colours;
    f32 L = settings_units(app, 1.0f);

    // Only peeked at: the same cell is taken below for the base panel, which is drawn over this
    // background.
    OA_Rectangle2 whole = orui_peek_layout(ui, 0.0f, FLT_MAX);
    orui_draw_rect(ui, whole, colours[OruiColour_Screen22], 0, -1.0f);
    OA_Rectangle2 frame = {{whole.min.x + L, whole.min.y + L}, {whole.max.x - L, whole.max.y - L}};
    orui_draw_rect(ui, frame, colours[OruiColour_Screen24], OruiRect_RoundAll, -1.0f);
    orui_set_thickness(orui_draw_rect(ui, frame, colours[OruiColour_Border], OruiRect_RoundAll | OruiRect_Outline, -1.0f),
                       settings_units(app, 0.02f));

    OruiStyle* style = orui_push_style(ui);
    // The frame is inset by one unit and the padding is two, which keeps the contents one unit
    // inside the frame. It has to be set before the panel begins.
    style->padding = v2{settings_units(app, 2.0f), settings_units(app, 2.0f)};
    style->spacing.x = settings_units(app, 0.5f);
    OA_Rectangle2 baseRect = orui_layout_next(ui, 0.0f, FLT_MAX);
    // A panel that did not begin must not be ended, so only the style is popped on this way out.
    if (!orui_begin_panel(ui, OA_STR("panel-base"), baseRect, OruiOpt_NoFrame | OruiOpt_NoScroll))
    {
        orui_pop_style(ui);
        return;
    }
    settings_header(app);
    settings_gap(app, settings_units(app, 0.5f));
    orui_divider(app, 1.0f, OruiColour_Screen21);

    // Changes the style pushed above, after the base panel has started, so the smaller padding
    // applies to the content panel. The final pop removes it.
    ui->style->padding = v2{settings_units(app, 0.25f), 0.0f};
    orui_layout_row(ui, 1, gOruiSingleColumn, -1.0f, 0);
    OA_Rectangle2 contentRect = orui_layout_next(ui, 0.0f, FLT_MAX);
    if (orui_begin_panel(ui, OA_STR("panel-content"), contentRect, OruiOpt_NoFrame))
    {
        settings_gap(app, settings_units(app, 0.5f));
        if (app->channelSetupInvalid)
            settings_warning(app, OA_STR("Cannot determine the speaker channel setup! Please check if the channel "
                                         "switches on all ZR5s are set to the correct position."));
        // Loudspeakers whose lowerings went unconfirmed: they may still play
        // above what their input allows while the program keeps lowering them.
        u32 unmended = app->midiHandler.unmended.load(std::memory_order_relaxed);
        for (u32 k = 1; k <= Zr5_MaxSpeakers; ++k)
            if (unmended & (1u << k))
                settings_warning(app, settings_textf(app,
                                                     "ZR5 %u does not confirm its lowered level and may play above "
                                                     "what its input allows. Please check its MIDI cable.",
                                                     k));

        OruiStyle* overview = orui_push_style(ui);
        overview->spacing.x = settings_units(app, 0.5f);
        settings_overview(app, disabled);
        orui_pop_style(ui);
        settings_divider(app);

        OruiStyle* pages = orui_push_style(ui);
        // The pages lay out their label and control columns without a gap between them; the
        // overview above uses its own spacing.
        pages->spacing.x = 0.0f;
        settings_pages(app, disabled);
        orui_pop_style(ui);
        orui_end_panel(ui);
    }
    orui_end_panel(ui);
    orui_pop_style(ui);
}
