// screen_main.cpp: the main screen: the listening level, the source
// selection, and in Pro mode the reference levels, dim and magnify, the
// monitoring variants, solo and mute; beside the settings panel the preset
// in use with Save and Restore.
//
// [SECTION] Helpers
// [SECTION] Buttons
// [SECTION] Solo
// [SECTION] Groups
// [SECTION] Screen
#include <float.h>
#include <math.h>

#include "app.h"
#include "orvik_log.h"
#include "orvik_strings.h"
#include "wrappers.h"
#include "zr5_midi_wrappers.h"
#include "zr5_preset_file.h"

// [SECTION] Helpers
static f32 main_units(AppState* app, f32 k) { return orui_units(&app->orui, k); }

// A name field up to its first NUL, never past its bytes.
static OA_String main_field(const char* field, u32 capacity)
{
    // The bound is tested before the byte, so a name that fills its field with no NUL is cut at
    // capacity. The result points into the field itself; nothing is copied, so it holds only as
    // long as the field does.
    u32 length = 0;
    while (length < capacity && field[length]) ++length;
    return OA_String{length, (u8*)field};
}

// Zr5Status_All addresses every loudspeaker at once; Zr5Status_All + k, as the solo code uses it,
// addresses number k alone.
static void main_queue(AppState* app, u32 status, u8 controller, u8 value)
{
    zr5_midi_add_to_queue(&app->midiHandler, oa_midi_message(status, controller, value), 0.0f, 1);
}

// Sent as the value of Zr5Controller_HWMuteDim when mutes are lifted: the dim button's bit keeps
// its present state and the other bits go out as zero.
static u8 main_dim_button_bit(AppState* app)
{
    return app->midiHandler.remote.muteDim.load() & Zr5HWMuteDim_ButtonIsDim;
}

// The level in dB of a volume code.
static f32 main_level_of_code(u8 code)
{
    // p counts half decibels up from -63 dB. Codes below 47 move in whole decibels, higher ones in
    // halves: 46 gives p 92 and -17 dB, 47 gives 93 and -16.5 dB, 80 gives 126 and 0 dB, 127 gives
    // 173 and +23.5 dB.
    s32 p = code < 47 ? 2 * (s32)code : (s32)code + 46;
    return (f32)(p - 126) * 0.5f;
}

// The volume code of a level in dB.
static u8 main_code_of_level(f32 level)
{
    // The inverse of main_level_of_code, rounding down to a level that has a code. -20 dB gives p
    // 86 and code 43; -20.5 dB gives p 85, whose half is dropped, so code 42 or -21 dB.
    f32 twice = floorf(2.0f * level);
    // The negated test also catches NaN, which thus ends at code 0 with the levels of -63 dB and
    // below; anything above 23.5 dB ends at code 127.
    s32 p = !(twice > -126.0f) ? 0 : (twice > 47.0f ? 173 : (s32)twice + 126);
    return (u8)(p < 93 ? p / 2 : p - 46);
}

static void main_row(AppState* app, u32 count, const f32* widths, f32 height, u32 flags)
{
    orui_layout_row(&app->orui, count, widths, height, flags);
}

// Takes the row's single cell without drawing in it, so the next control starts below the empty
// band.
static void main_gap(AppState* app, f32 height)
{
    f32 whole = -1.0f;
    main_row(app, 1, &whole, height, 0);
    orui_layout_next(&app->orui, 0.0f, FLT_MAX);
}

// The result is a set of flags, and a double click may be among them, so the bit is masked out
// rather than compared.
static b32 main_clicked(u32 result) { return (result & OruiButton_Clicked) != 0; }

// Null stands for the default look; main_solo_needs_brief must resolve it the same way when it
// measures a label.
static OruiButtonStyle* main_look(AppState* app, u32 on) { return on ? &app->styles.activeButton : nullptr; }

static v4 main_title_colour(AppState* app) { return app->orui.style->colours[OruiColour_Screen23]; }

// The source the loudspeakers route now: the one asked for last, else the
// preset's.
static u32 main_current_source(AppState* app)
{
    u32 requested = app->requestedSource;
    return requested == ZR5_PRESET_NO_SOURCE ? app->workingSettings.preset.selectedSource : requested;
}

// Worked out afresh from the preset and the app at each use, so a changed preset or loudspeaker
// count counts at once.
struct MainLimits
{
    u8 defaultVolume;
    u8 ceiling; // 127 when nothing limits the level
};

static MainLimits main_limits(AppState* app)
{
    PresetDataV3* preset = &app->workingSettings.preset;
    MainLimits limits;
    // Holds only for an odd number of loudspeakers with lfeToCenter set; the default is then code
    // 43, which is -20 dB, whatever resetVolume says.
    b32 lfeCap = preset->lfeToCenter && (app->speakerCount & 1);
    limits.defaultVolume = lfeCap ? 43 : preset->resetVolume;
    limits.ceiling = remote_level_ceiling(app);
    return limits;
}

// [SECTION] Buttons
void screen_main_source_buttons(AppState* app, u32 count, int disabled)
{
    OruiState* orui = &app->orui;
    PresetDataV3* preset = &app->workingSettings.preset;
    // Keeps the loop inside the preset's source array, whatever count the caller asks for.
    if (count > ZR5_PRESET_SOURCE_COUNT) count = ZR5_PRESET_SOURCE_COUNT;
    u32 scope = orui_get_id(orui, OA_STR("!sources"));
    for (u32 i = 0; i < count; ++i)
    {
        // Equal names still get buttons of their own.
        orui_push_id(orui, orui_hash_bytes(scope, &i, sizeof(i)));
        OA_String name = main_field(preset->sources[i].name, ZR5_PRESET_NAME_SIZE);
        // The highlight follows the preset's selected source, not app->requestedSource.
        u32 result = orui_button(orui, name, disabled, main_look(app, preset->selectedSource == i));
        // Popped before the click is handled, so the id stack is level again on every path through
        // the loop.
        orui_pop_id(orui);
        if (main_clicked(result)) remote_set_audio_source(app, i);
    }
}

// A click selects the reference and sends its level to all loudspeakers as the zero calibration; a
// double click also sets the volume to that level.
void screen_main_ref_buttons(AppState* app, int disabled)
{
    OruiState* orui = &app->orui;
    PresetDataV3* preset = &app->workingSettings.preset;
    u32 scope = orui_get_id(orui, OA_STR("!references"));
    for (u32 r = 0; r < ZR5_PRESET_REFERENCE_COUNT; ++r)
    {
        orui_push_id(orui, orui_hash_bytes(scope, &r, sizeof(r)));
        OA_String name = main_field(preset->references[r].name, ZR5_PRESET_NAME_SIZE);
        u32 result = orui_button(orui, name, disabled, main_look(app, preset->selectedReference == r));
        orui_pop_id(orui);
        if (!main_clicked(result)) continue;
        // Written straight into the working preset, so choosing another reference makes it differ
        // from the snapshot and enables Save and Restore in main_preset_group.
        preset->selectedReference = (u8)r;
        f32 level = preset->references[r].levelDb;
        u8 code = main_code_of_level(level);
        main_queue(app, Zr5Status_All, Zr5Controller_HWZeroCalibration, code);
        if (result & OruiButton_DoubleClicked)
        {
            u8 ceiling = main_limits(app).ceiling;
            // Only the volume is held to the ceiling, not the calibration sent above. With a
            // reference of -20 dB and a ceiling of 40, the calibration is 43 and the volume 40.
            remote_set_volume(app, code < ceiling ? code : ceiling);
        }
    }
}

static void main_mute_button(AppState* app, int disabled)
{
    if (main_clicked(orui_button(&app->orui, OA_STR("Mute"), disabled, main_look(app, app->muted))))
        remote_set_mute(app, !app->muted);
}

// [SECTION] Solo
// The narrow form for a Solo row of seven.
static OA_String main_solo_brief(SpeakerPosition position)
{
    // Only surround and rear names have a short form. The empty string for the others tells
    // callers to keep the long label.
    b32 right = position.side == SpeakerSide_Right;
    if (position.section == SpeakerSection_Surround) return right ? OA_STR("R Surr") : OA_STR("L Surr");
    if (position.section == SpeakerSection_Rear) return right ? OA_STR("R Rear") : OA_STR("L Rear");
    return OA_String{};
}

static OA_String main_solo_label(SpeakerPosition position)
{
    // A side that does not belong to its section, such as front with center, breaks out of the
    // switch to the "Invalid" label.
    switch (position.section)
    {
    case SpeakerSection_Front:
        if (position.side == SpeakerSide_Left) return OA_STR("Left");
        if (position.side == SpeakerSide_Right) return OA_STR("Right");
        break;
    case SpeakerSection_Center:
        if (position.side == SpeakerSide_Center) return OA_STR("Center");
        break;
    case SpeakerSection_Rear:
        if (position.side == SpeakerSide_Left) return OA_STR("Rear Left");
        if (position.side == SpeakerSide_Right) return OA_STR("Rear Right");
        break;
    case SpeakerSection_Surround:
        if (position.side == SpeakerSide_Left) return OA_STR("Surround Left");
        if (position.side == SpeakerSide_Right) return OA_STR("Surround Right");
        break;
    }
    return OA_STR("Invalid");
}

// Loudspeakers are numbered from 1, so solo loops run from 1 to this count inclusive, and the cap
// keeps them within speakerSolo.
static u32 main_solo_count(AppState* app)
{
    return app->speakerCount < Zr5_MaxSpeakers ? app->speakerCount : Zr5_MaxSpeakers;
}

// Solo works by muting the others: each one not kept gets its own mute message, then k is unmuted.
// The soloed and muted flags in speakerSolo are updated along with the messages, and main_solo_off
// relies on them.
static void main_solo_on(AppState* app, u8 k)
{
    SpeakerSoloState* solo = app->speakerSolo;
    u32 n = main_solo_count(app);
    // With latch, solos add up; without it a new solo replaces the old one. Take five loudspeakers
    // with 2 soloed and 4 pressed: latched, 1, 3 and 5 are muted and 2 plays on; otherwise 2 is
    // muted too and loses its solo flag.
    b32 latch = app->workingSettings.preset.surroundSoloMode == 0 && n >= 3;
    for (u32 j = 1; j <= n; ++j)
    {
        if (j == k) continue;
        if (latch && solo[j].soloed) continue;
        main_queue(app, Zr5Status_All + j, Zr5Controller_OpMode, Zr5OpMode_MuteOn);
        solo[j].muted = 1;
        if (!latch) solo[j].soloed = 0;
    }
    main_queue(app, Zr5Status_All + k, Zr5Controller_OpMode, Zr5OpMode_MuteOff);
    solo[k].muted = 0;
    // The handler thread writes the same byte: one atomic bit clear.
    if (app->summarySpeaker) app->summarySpeaker->opMode.fetch_and((u8)~Zr5OpModeBit_Mute);
    solo[k].soloed = 1;
}

// Ends one solo. While another loudspeaker is still soloed, k merely joins the muted ones; when k
// was the last, every mute is lifted and all solo state is cleared.
static void main_solo_off(AppState* app, u8 k)
{
    SpeakerSoloState* solo = app->speakerSolo;
    u32 n = main_solo_count(app);
    b32 another = 0;
    for (u32 j = 1; j <= n; ++j)
        if (j != k && solo[j].soloed) another = 1;
    if (another)
    {
        main_queue(app, Zr5Status_All + k, Zr5Controller_OpMode, Zr5OpMode_MuteOn);
        solo[k].muted = 1;
        solo[k].soloed = 0;
        return;
    }
    // Clears the mute side of the hardware byte while keeping the dim button as it is, then lifts
    // the mute mode for all with one message.
    main_queue(app, Zr5Status_All, Zr5Controller_HWMuteDim, main_dim_button_bit(app));
    main_queue(app, Zr5Status_All, Zr5Controller_OpMode, Zr5OpMode_MuteOff);
    // Runs to Zr5_MaxSpeakers rather than the current count, so no record beyond the count keeps
    // an old solo or mute.
    for (u32 j = 1; j <= Zr5_MaxSpeakers; ++j) solo[j] = SpeakerSoloState{};
}

// Whether a solo button's long name would not fit the next cell, as its
// look lays text out.
static b32 main_solo_needs_brief(AppState* app, SpeakerPosition position, OruiButtonStyle* look)
{
    OA_String brief = main_solo_brief(position);
    // Without a short form there is nothing to switch to, so such a label never forces the row to
    // be brief.
    if (!brief.size) return 0;
    OruiState* orui = &app->orui;
    OruiButtonStyle* style = look ? look : &orui->buttonStyle;
    PackedFont* font = style->font ? style->font : orui->font;
    // Peeking leaves the cell in place for the button that is drawn later.
    OA_Rectangle2 cell = orui_peek_layout(orui, 0.0f, FLT_MAX);
    OA_String texts[2] = {main_solo_label(position), brief};
    // Index 0 is the long label, so any other answer means the short one is needed.
    return ui_fitting_index(font, cell.max.x - cell.min.x, style->insetMin, style->insetMax, style->textOffset, texts,
                            2) != 0;
}

static void main_solo_button(AppState* app, SpeakerPosition position, int disabled, b32 brief)
{
    u8 k = zr5_index_from_speaker_pos(app, position);
    // A position with no loudspeaker draws nothing and takes no cell, so the buttons that are
    // drawn stand side by side.
    if (k == 0 || k > Zr5_MaxSpeakers) return;
    OruiButtonStyle* look = main_look(app, app->speakerSolo[k].soloed);
    OA_String label = main_solo_label(position);
    OA_String shorter = main_solo_brief(position);
    if (brief && shorter.size) label = shorter;
    u32 result = orui_button(&app->orui, label, disabled, look);
    if (!main_clicked(result)) return;
    // Looked up and checked again after the button has run, so the click acts on the loudspeaker
    // that holds the position now.
    k = zr5_index_from_speaker_pos(app, position);
    if (k == 0 || k > Zr5_MaxSpeakers) return;
    if (app->speakerSolo[k].soloed) main_solo_off(app, k);
    else main_solo_on(app, k);
}

// The Solo row's names are all short as soon as one long name would not
// fit its button (the row's cells are of one width), so a row never mixes
// "Rear Left" with "R Rear".
static b32 main_solo_row_brief(AppState* app, const SpeakerPosition* order, u32 count)
{
    // Measures only positions that have a loudspeaker, each with the look its button will have,
    // since the active look may bring another font or insets. No cell is consumed, so every label
    // is tested against the same one.
    for (u32 i = 0; i < count; ++i)
    {
        u8 k = zr5_index_from_speaker_pos(app, order[i]);
        if (k == 0 || k > Zr5_MaxSpeakers) continue;
        if (main_solo_needs_brief(app, order[i], main_look(app, app->speakerSolo[k].soloed))) return 1;
    }
    return 0;
}

// [SECTION] Groups
static void main_preset_group(AppState* app)
{
    OruiState* orui = &app->orui;
    AppStyles* styles = &app->styles;
    f32 T = styles->tallRowHeight;
    f32 m = main_units(app, 0.6f);
    // Room for three rows (name, Save, Restore), the two spacings between them and two margins of
    // 0.6 units. A row added to the group must be counted here too.
    f32 height = 3.0f * T + 2.0f * styles->spacing.y + 2.0f * m;
    orui_fill(orui, height);
    f32 whole = -1.0f;
    main_row(app, 1, &whole, height, 0);

    orui_start_group(app, OA_STR("Preset"), 3, T, main_title_colour(app), 0);
    main_row(app, 1, &whole, T, 0);
    PresetDataV3* preset = &app->workingSettings.preset;
    // Compares raw bytes of the whole preset, so even bytes behind a name's NUL count as a change.
    // The result drives the star after the name and both buttons.
    int modified = !memory_is_equal(sizeof(PresetDataV3), preset, &app->presetSnapshot);
    if (modified) orui_labelf(orui, &styles->labels[1], "%S*", app->presetName);
    else orui_label(orui, app->presetName, &styles->labels[1]);
    OA_String path = main_field(app->workingSettings.lastPresetPath, ZR5_SETTINGS_PATH_SIZE);
    if (main_clicked(orui_button(orui, OA_STR("Save"), !modified, nullptr)))
    {
        // The snapshot moves on only after a successful write; when it fails, the star stays and
        // Save remains available.
        if (store_preset_file(preset, path)) copy_memory(&app->presetSnapshot, preset, sizeof(PresetDataV3));
    }
    if (main_clicked(orui_button(orui, OA_STR("Restore"), !modified, nullptr)))
    {
        // Restore hands over a local copy, so its input stays fixed even if applying the preset
        // rewrites app->presetSnapshot.
        PresetDataV3 snapshot;
        copy_memory(&snapshot, &app->presetSnapshot, sizeof(snapshot));
        remote_apply_preset(app, &snapshot, path);
    }
    orui_end_group(app);
}

// Mono, Side and Swap route the loudspeakers anew.
static void main_reroute(AppState* app) { remote_set_audio_source(app, main_current_source(app)); }

static void main_monitoring_group(AppState* app, int disabled)
{
    OruiState* orui = &app->orui;
    f32 T = app->styles.tallRowHeight;
    u32 count = app->speakerCount;
    // Two rows while the Mono and Side row is shown, one row from three loudspeakers up. This must
    // agree with the count test below.
    orui_start_group(app, OA_STR("Monitoring Controls"), count < 3 ? 2 : 1, T, main_title_colour(app), 0);
    if (count <= 2)
    {
        // These variants are also disabled while source 0 is selected.
        int off = disabled || app->workingSettings.preset.selectedSource == 0;
        // The number of cells must match the buttons drawn: a single loudspeaker has no Swap, so
        // it gets two.
        if (count == 1)
        {
            f32 halves[2] = {0.5f, -1.0f};
            main_row(app, 2, halves, T, OruiLayout_Relative);
        }
        else
        {
            f32 thirds[3] = {1.0f / 3.0f, 1.0f / 3.0f, -1.0f};
            main_row(app, 3, thirds, T, OruiLayout_Relative);
        }
        if (main_clicked(orui_button(orui, OA_STR("Mono"), off, main_look(app, app->mono))))
        {
            // Mono and Side exclude each other. main_reroute passes on only the source, so both
            // flags must be set before it is called.
            app->mono = !app->mono;
            app->side = 0;
            main_reroute(app);
        }
        if (main_clicked(orui_button(orui, OA_STR("Side"), off, main_look(app, app->side))))
        {
            app->side = !app->side;
            app->mono = 0;
            main_reroute(app);
        }
        // The count is tested first, so with one loudspeaker the button is not drawn at all.
        if (count != 1 && main_clicked(orui_button(orui, OA_STR("Swap L/R"), off, main_look(app, app->swapFront))))
        {
            app->swapFront = !app->swapFront;
            main_reroute(app);
        }
    }
    f32 halves[2] = {0.5f, -1.0f};
    main_row(app, 2, halves, T, OruiLayout_Relative);
    if (main_clicked(orui_button(orui, OA_STR("Sim Small Box"), disabled, main_look(app, app->simSmallBox))))
    {
        app->simSmallBox = !app->simSmallBox;
        if (app->simSmallBox)
        {
            main_queue(app, Zr5Status_All, Zr5Controller_OpMode, Zr5OpMode_SimSmallBoxOn);
            // The two box simulations exclude each other on the screen: switching one on clears
            // the other's flag, and one message is queued per click.
            app->simPortedBox = 0;
        }
        else
            main_queue(app, Zr5Status_All, Zr5Controller_OpMode, Zr5OpMode_SimSmallBoxOff);
    }
    if (main_clicked(orui_button(orui, OA_STR("Sim Ported Box"), disabled, main_look(app, app->simPortedBox))))
    {
        app->simPortedBox = !app->simPortedBox;
        if (app->simPortedBox)
        {
            main_queue(app, Zr5Status_All, Zr5Controller_OpMode, Zr5OpMode_SimPortedBoxOn);
            app->simSmallBox = 0;
        }
        else
            main_queue(app, Zr5Status_All, Zr5Controller_OpMode, Zr5OpMode_SimPortedBoxOff);
    }
    orui_end_group(app);
}

static void main_pro_part(AppState* app, int disabled)
{
    OruiState* orui = &app->orui;
    AppStyles* styles = &app->styles;
    f32 T = styles->tallRowHeight;
    main_gap(app, T);
    // screen_main sets the spacing to zero; the groups need the horizontal one back. The pop after
    // them restores zero for the rows below.
    OruiStyle* style = orui_push_style(orui);
    style->spacing.x = styles->spacing.x;
    f32 halves[2] = {0.5f, -1.0f};
    // One row of double height holds Level Controls on the left and the monitoring group on the
    // right.
    main_row(app, 2, halves, 2.0f * T, OruiLayout_Relative);

    orui_start_group(app, OA_STR("Level Controls"), 2, T, main_title_colour(app), 2);
    screen_main_ref_buttons(app, disabled);
    if (main_clicked(orui_button(orui, OA_STR("Dim"), disabled, main_look(app, app->dimmed))))
        remote_set_dim(app, !app->dimmed);
    if (main_clicked(orui_button(orui, OA_STR("Magnify"), disabled, main_look(app, app->magnify))))
    {
        // The magnify flag itself follows the loudspeakers' answer.
        if (!app->magnify)
        {
            // Mute and dim are lifted first and magnify is queued last, so it is switched on with
            // neither in force.
            main_queue(app, Zr5Status_All, Zr5Controller_HWMuteDim, main_dim_button_bit(app));
            main_queue(app, Zr5Status_All, Zr5Controller_OpMode, Zr5OpMode_MuteOff);
            main_queue(app, Zr5Status_All, Zr5Controller_OpMode, Zr5OpMode_DimOff);
            main_queue(app, Zr5Status_All, Zr5Controller_OpMode, Zr5OpMode_MagnifyOn);
        }
        else
            main_queue(app, Zr5Status_All, Zr5Controller_OpMode, Zr5OpMode_MagnifyOff);
    }
    orui_end_group(app);

    main_monitoring_group(app, disabled);
    orui_pop_style(orui);

    main_gap(app, T);
    u32 count = app->speakerCount;
    // The table below has seven positions, and a single loudspeaker has nothing to be soloed
    // against.
    if (count >= 2 && count <= 7)
    {
        style = orui_push_style(orui);
        style->spacing.x = styles->spacing.x;
        orui_start_group_center(app, OA_STR("Solo"), count, main_title_colour(app));
        // Left to right as the buttons appear. Absent positions are skipped, so a stereo pair
        // shows just Left and Right.
        static const SpeakerPosition order[] = {
            {SpeakerSection_Rear, SpeakerSide_Left},       {SpeakerSection_Surround, SpeakerSide_Left},
            {SpeakerSection_Front, SpeakerSide_Left},      {SpeakerSection_Center, SpeakerSide_Center},
            {SpeakerSection_Front, SpeakerSide_Right},     {SpeakerSection_Surround, SpeakerSide_Right},
            {SpeakerSection_Rear, SpeakerSide_Right},
        };
        u32 positions = (u32)(sizeof(order) / sizeof(order[0]));
        // Decided before the first button, while the next cell is still the row's own.
        b32 brief = main_solo_row_brief(app, order, positions);
        for (u32 i = 0; i < positions; ++i) main_solo_button(app, order[i], disabled, brief);
        orui_end_group_center(app, count);
        orui_pop_style(orui);
        main_gap(app, 3.0f * styles->smallPadding.y);
    }

    f32 thirds[3] = {1.0f / 3.0f, 1.0f / 3.0f, -1.0f};
    main_row(app, 3, thirds, T, OruiLayout_Relative);
    // The empty first and last cells put Mute in the middle third.
    orui_layout_next(orui, 0.0f, FLT_MAX);
    main_mute_button(app, disabled);
    orui_layout_next(orui, 0.0f, FLT_MAX);
}

// [SECTION] Screen
static void main_volume(AppState* app, int disabled)
{
    OruiState* orui = &app->orui;
    AppStyles* styles = &app->styles;
    PresetDataV3* preset = &app->workingSettings.preset;
    f32 T = styles->tallRowHeight;
    MainLimits limits = main_limits(app);

    f32 halves[2] = {0.5f, -1.0f};
    main_row(app, 2, halves, T, OruiLayout_Relative);
    orui_label(orui, OA_STR("Volume"), nullptr);
    OA_Rectangle2 cell = orui_layout_next(orui, 0.0f, FLT_MAX);
    // A nested layout lets the level use a row one unit high inside the right half.
    orui_push_layout(orui, cell);
    f32 whole = -1.0f;
    main_row(app, 1, &whole, main_units(app, 1.0f), 0);
    // An index out of range falls back to the first reference instead of reading past the array.
    u32 reference = preset->selectedReference < ZR5_PRESET_REFERENCE_COUNT ? preset->selectedReference : 0;
    f32 referenceDb = preset->references[reference].levelDb;
    // The level is shown relative to the chosen reference: code 80 is 0 dB, so against a reference
    // of -20 dB it reads +20.0 dB.
    orui_labelf(orui, &styles->labels[5], "%+.1f dB", (f64)(main_level_of_code(app->volume) - referenceDb));
    orui_pop_layout(orui);

    main_gap(app, styles->headerGap);

    main_row(app, 1, &whole, styles->rowHeight, 0);
    OruiNumberSpecU32 spec = {0, 127, 1, limits.defaultVolume, 0, limits.ceiling};
    // The slider changes app->volume in place; the new value is then sent on.
    if (midi_slider(orui, &app->volume, disabled, nullptr, spec)) remote_set_volume(app, app->volume);

    f32 steps[3] = {T, -(1.0f + T), T};
    main_row(app, 3, steps, T, 0);
    // The button call comes first in the condition, so it is drawn even at volume 0, where the
    // second test stops the step down.
    if (main_clicked(orui_button(orui, OruiIcon_Minus, disabled, &styles->iconButton)) && app->volume > 0)
    {
        app->volume -= 1;
        remote_set_volume(app, app->volume);
    }
    // Skips the middle cell so that Plus lands in the third one.
    orui_layout_next(orui, 0.0f, FLT_MAX);
    u8 top = limits.ceiling < 127 ? limits.ceiling : 127;
    if (main_clicked(orui_button(orui, OruiIcon_Plus, disabled, &styles->iconButton)) && app->volume < top)
    {
        app->volume += 1;
        remote_set_volume(app, app->volume);
    }
    main_gap(app, T);
}

// Draws the screen in one of two forms. Beside the settings it shows sources, in Pro also
// references, and the preset group when a preset has a name; alone it adds Mute for HiFi or the
// full Pro part. The style and layout pushed here are undone at the end even when the panel is not
// shown.
void screen_main(AppState* app, MainLayout layout, int disabled, int besideSettings)
{
    OruiState* orui = &app->orui;
    AppStyles* styles = &app->styles;
    f32 T = styles->tallRowHeight;

    orui_draw_rect(orui, orui_peek_layout(orui, 0.0f, FLT_MAX), orui->style->colours[OruiColour_Screen23], 0, -1.0f);
    OruiStyle* style = orui_push_style(orui);
    style->padding = styles->largePadding;
    style->spacing = v2{0.0f, 0.0f};
    OA_Rectangle2 cell = orui_layout_next(orui, 0.0f, FLT_MAX);
    orui_push_layout(orui, cell);
    f32 whole = -1.0f;
    main_row(app, 1, &whole, -1.0f, 0);
    OruiContainer* panel = orui_begin_panel(orui, OA_STR("main"), orui_layout_next(orui, 0.0f, FLT_MAX), OruiOpt_NoFrame);
    if (panel)
    {
        main_volume(app, disabled);

        // A dedicated interface offers three sources instead of five.
        u32 count = app->dedicatedInterface ? 3 : 5;
        if (besideSettings)
        {
            orui_start_group(app, OA_STR("Source Select"), count, T, main_title_colour(app), 1);
            screen_main_source_buttons(app, count, disabled);
            orui_end_group(app);
            if (layout == MainLayout_Pro)
            {
                main_gap(app, T);
                orui_start_group(app, OA_STR("Level Controls"), 2, T, main_title_colour(app), 1);
                screen_main_ref_buttons(app, disabled);
                orui_end_group(app);
            }
            if (app->presetName.size) main_preset_group(app);
        }
        else
        {
            orui_start_group_center(app, OA_STR("Source Select"), count, main_title_colour(app));
            screen_main_source_buttons(app, count, disabled);
            orui_end_group_center(app, count);
            if (layout == MainLayout_HiFi)
            {
                main_gap(app, T);
                OA_Rectangle2 next = orui_peek_layout(orui, 0.0f, FLT_MAX);
                // Centres Mute in a third of the available width.
                orui_layout_begin_center(orui, (next.max.x - next.min.x) / 3.0f, T);
                main_mute_button(app, disabled);
                orui_layout_end_center(orui);
            }
            else if (layout == MainLayout_Pro)
                main_pro_part(app, disabled);
        }
        orui_end_panel(orui);
        // The height the panel's scrolling hides, for a window that opens
        // tall enough to show every control.
        f32 content = 2.0f * orui->style->padding.y + panel->contentSize.y;
        f32 shown = panel->body.max.y - panel->body.min.y;
        // Differences up to one unit count as a fit: content 620 in a body of 500 gives 120, while
        // 620 in 619.5 gives 0. If the panel was not shown, the earlier value stays.
        app->mainScreenShortfall = content > shown + 1.0f ? content - shown : 0.0f;
    }
    OruiLayout* top = orui_get_layout(orui);
    // Copied before the pop, since top points at a layout that is no longer current afterwards.
    // The copy is then merged into the parent, so the parent takes account of the space used here.
    OruiLayout inner = top ? *top : OruiLayout{};
    orui_pop_layout(orui);
    OruiLayout* parent = orui_get_layout(orui);
    if (top && parent && parent != top) orui_layout_merge(parent, &inner);
    orui_pop_style(orui);
}
