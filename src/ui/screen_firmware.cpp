// screen_firmware.cpp: the firmware update panel drawn in place of the
// screens while an update runs, and the settings panel's "Firmware" page.
//
// [SECTION] Update panel
// [SECTION] Firmware page
#include <float.h>
#include <math.h>

#include "app.h"
#include "firmware_util.h"
#include "orui_file_dialog.h"
#include "orvik_log.h"
#include "orvik_strings.h"
#include "screen_connection.h"
#include "screen_dialogs.h"

// [SECTION] Update panel
struct StepTable
{
    // Number of entries in texts, and the first step step_text answers with "Unknown".
    u32 count;
    // Indexed by the step within one stage, so the entry order is the order of that stage's steps.
    const char* const* texts;
};

// The last entry of a table is what the panel shows once the step number has reached the end of
// its stage; a step inserted in a flow needs its text at the same position here.
static const char* const kFlushMidi[] = {"Buffering MIDI", "Flushing MIDI buffer", "Done"};
static const char* const kEnterBootloader[] = {"Requesting bootloader mode", "Waiting for bootloader", "Done"};
static const char* const kEnterNewBootloader[] = {"Requesting bootloader mode", "Waiting for bootloader", "Done!"};
static const char* const kPrepareSpeaker[] = {"Unlocking EEPROM",        "Selecting EEPROM block",
                                              "Setting EEPROM position", "Writing EEPROM bytes",
                                              "Locking EEPROM",          "Done!"};
// Steps 1 to 4 share one text. The repeats stay because the step number is the index: with a
// single entry, steps 2 to 4 would read "Unknown".
static const char* const kInsertBootloader[] = {"Activating Legacy Bootloader", "Writing New Bootloader",
                                                "Writing New Bootloader", "Writing New Bootloader",
                                                "Writing New Bootloader"};
// Six entries, matching the divisor 6 of this stage's progress in firmware_panel_info; changing
// the number of steps means changing both.
static const char* const kPrepareBootloader[] = {"Erasing protected bytes",
                                                 "Erasing protected bytes",
                                                 "Repairing bootloader",
                                                 "Rebooting into repaired bootloader",
                                                 "Clearing leftover program memory",
                                                 "Done!"};
// This table and the next have three entries each, the divisor of the two checking stages'
// progress.
static const char* const kCheckLegacyBootloader[] = {"Testing low address", "Testing high address", "Done!"};
static const char* const kCheckStandardBootloader[] = {"Requesting bootloader version", "Reading bootloader version",
                                                       "Done!"};

// t must be the array itself, not a pointer to it, because the count is taken from the array.
#define STEP_TABLE(t) StepTable{OA_ARRAY_COUNT(t), t}
const StepTable gUpdateStepsFlushMidi = STEP_TABLE(kFlushMidi);
const StepTable gUpdateStepsEnterBootloader = STEP_TABLE(kEnterBootloader);
const StepTable gUpdateStepsEnterNewBootloader = STEP_TABLE(kEnterNewBootloader);
const StepTable gUpdateStepsPrepareSpeaker = STEP_TABLE(kPrepareSpeaker);
const StepTable gUpdateStepsInsertBootloader = STEP_TABLE(kInsertBootloader);
const StepTable gUpdateStepsPrepareBootloader = STEP_TABLE(kPrepareBootloader);
const StepTable gUpdateStepsCheckLegacyBootloader = STEP_TABLE(kCheckLegacyBootloader);
static const StepTable kUpdateStepsCheckStandardBootloader = STEP_TABLE(kCheckStandardBootloader);
#undef STEP_TABLE

// Step is unsigned, so the one comparison covers every value outside the table, and a step number
// without a text is shown rather than read past the end.
static OA_String step_text(const StepTable& table, u32 step)
{
    if (step >= table.count) return OA_STR("Unknown");
    return string_from_cstring(table.texts[step]);
}

// The image being written, empty without a bootloader or blocks.
static HexFile panel_image(UpdateState* update)
{
    // Callers can loop over count without testing anything: the empty image has a count of 0. A
    // count above 0 in turn proves that update->bootloader is set.
    if (!update->bootloader || !update->bootloader->image.blocks) return HexFile{};
    return update->bootloader->image;
}

// Bytes written over bytes in the image. Blocks before blockIndex count whole and the current one
// by its blockOffset: sizes 64, 64 and 128 with index 1 and offset 32 give (64 + 32) / 256 =
// 0.375. Without a bootloader the result is 0 / 0, a NaN, which firmware_panel_info turns into 0.
static f32 panel_written_share(UpdateState* update)
{
    HexFile image = panel_image(update);
    f64 total = 0.0, written = 0.0;
    for (u32 i = 0; i < image.count; ++i)
    {
        total += image.blocks[i].size;
        if (i < update->bootloader->blockIndex) written += image.blocks[i].size;
    }
    if (update->bootloader) written += update->bootloader->blockOffset;
    return (f32)(written / total);
}

// Steps 0 and 2 have fixed texts; the text of step 1 follows the bootloader's state first and,
// once that says nothing special, the address of the block being written.
static OA_String panel_writing_text(UpdateState* update)
{
    switch (update->step)
    {
    case 0: return OA_STR("Preparing firmware");
    case 1:
    {
        // Goes through panel_image so that the count test below also covers a missing bootloader,
        // before anything is read through that pointer.
        HexFile image = panel_image(update);
        // Only a block the image has: none at all reads "Unknown".
        if (image.count == 0) return OA_STR("Unknown");
        // Before the first write the block index still names the image's
        // first block, which the standard machine may skip: say what it does.
        u32 state = update->bootloader->state;
        if (state == BootloaderState_RequestVersion || state == BootloaderState_AwaitVersion)
            return OA_STR("Reading bootloader version");
        if (state == BootloaderState_Erase) return OA_STR("Erasing program memory");
        u32 index = update->bootloader->blockIndex;
        // The index can equal the count once the last block is through; the text then stays that
        // of the last block instead of reading past the array.
        if (index >= image.count) index = image.count - 1;
        u32 address = image.blocks[index].address;
        // The limits are tested in ascending order and each is exclusive, so a test relies on the
        // ones before it: 0x7FF still reads "Writing bootloader", 0x800 reads "Writing program
        // memory".
        if (address < 0x800) return OA_STR("Writing bootloader");
        if (address < 0x200000) return OA_STR("Writing program memory");
        if (address < 0x300000) return OA_STR("Writing user memory");
        if (address < 0xF00000) return OA_STR("Writing EEPROM memory");
        return OA_STR("Writing out of bounds");
    }
    case 2: return OA_STR("Done!");
    }
    return OA_STR("Unknown");
}

// Picks texts and progress by kind, then stage. The cases may leave p outside 0..1 or undefined,
// since the clamp at the end handles all of them; a stage without a case keeps "Unknown" and an
// empty bar.
FirmwarePanelInfo firmware_panel_info(AppState* app)
{
    UpdateState* u = &app->update;
    FirmwarePanelInfo info = {};
    info.counter = u->stage + 1;
    f32 p = 0.0f;
    OA_String name = OA_STR("Unknown");
    OA_String step = OA_STR("Unknown");
    switch (u->kind)
    {
    case UpdateKind_Standard:
        // Counts the working stages 0 to 2; the closing "Done!" stage is not among them. The other
        // two kinds count the same way.
        info.total = 3;
        switch (u->stage)
        {
        // The bar fills as the timer runs down: 1.0 left gives 0, 0.25 left gives 0.75.
        case 0: name = OA_STR("Flushing MIDI"), p = 1.0f - u->waitTimer, step = step_text(gUpdateStepsFlushMidi, u->step); break;
        case 1:
            // Scaled for a wait of two timer units: 2.0 left gives 0, 0.5 left gives 0.75. A
            // longer wait would hold the bar at 0 until the timer falls below 2.
            name = OA_STR("Entering bootloader"), p = 1.0f - 0.5f * u->waitTimer;
            step = step_text(gUpdateStepsEnterBootloader, u->step);
            break;
        case 2: name = OA_STR("Updating firmware"), p = panel_written_share(u), step = panel_writing_text(u); break;
        case 3: name = OA_STR("Done!"), step = OA_STR("Done!"); break;
        }
        break;
    case UpdateKind_Legacy:
        info.total = 7;
        switch (u->stage)
        {
        case 0: name = OA_STR("Flushing MIDI"), p = 1.0f - u->waitTimer, step = step_text(gUpdateStepsFlushMidi, u->step); break;
        case 1:
            // Full at index 1023, the last of 1024 positions counted from 0.
            name = OA_STR("Preparing the ZR5"), p = (f32)u->index / 1023.0f;
            step = step_text(gUpdateStepsPrepareSpeaker, u->step);
            break;
        case 2:
            name = OA_STR("Entering legacy bootloader"), p = 1.0f - 0.5f * u->waitTimer;
            step = step_text(gUpdateStepsEnterBootloader, u->step);
            break;
        case 3:
            name = OA_STR("Inserting new bootloader");
            // Address and index are added as f64, so the sum cannot wrap. With a size of 2048,
            // address 1024 and index 64 the bar stands at 1088 / 2048 = 0.53.
            p = (f32)((f64)u->address + (f64)u->index) / (f32)u->fixupBlock.size;
            step = step_text(gUpdateStepsInsertBootloader, u->step);
            break;
        case 4:
            name = OA_STR("Entering new bootloader"), p = 1.0f - 0.5f * u->waitTimer;
            step = step_text(gUpdateStepsEnterNewBootloader, u->step);
            break;
        case 5:
            // One is added so that the first step already shows some progress: step 0 gives 1/6,
            // step 5 a full bar.
            name = OA_STR("Preparing new bootloader"), p = (f32)(u->step + 1) / 6.0f;
            step = step_text(gUpdateStepsPrepareBootloader, u->step);
            break;
        case 6: name = OA_STR("Updating firmware"), p = panel_written_share(u), step = panel_writing_text(u); break;
        case 7: name = OA_STR("Done!"); break;
        }
        break;
    case UpdateKind_Recovery:
        info.total = 3;
        switch (u->stage)
        {
        case 0: name = OA_STR("Flushing MIDI"), p = 1.0f - u->waitTimer, step = step_text(gUpdateStepsFlushMidi, u->step); break;
        case 1:
            // Steps 0, 1 and 2 show one third, two thirds and a full bar.
            name = OA_STR("Checking legacy bootloader"), p = (f32)(u->step + 1) / 3.0f;
            step = step_text(gUpdateStepsCheckLegacyBootloader, u->step);
            break;
        case 2:
            name = OA_STR("Checking standard bootloader"), p = (f32)(u->step + 1) / 3.0f;
            step = step_text(kUpdateStepsCheckStandardBootloader, u->step);
            break;
        case 3: name = OA_STR("Done!"); break;
        }
        break;
    // With no known kind the texts are empty rather than "Unknown", and progress stays 0.
    default:
        name = OA_String{};
        step = OA_String{};
        info.total = 0;
        break;
    }
    // Written as a negated comparison because every comparison with NaN is false: a plain p < 0.0f
    // would let one through to the bar's geometry.
    if (!(p >= 0.0f)) p = 0.0f; // NaN too
    if (p > 1.0f) p = 1.0f;
    info.name = name;
    info.step = step;
    info.progress = p;
    return info;
}

// Reads the update's state afresh each frame and changes nothing in it; the one action it offers,
// Stop, only opens a question.
void ui_firmware_panel(AppState* app)
{
    OruiState* orui = &app->orui;
    FirmwarePanelInfo info = firmware_panel_info(app);
    f32 B = app->styles.tallRowHeight;
    f32 L = orui_units(orui, 1.0f);

    // Pushed before the panel begins, so that the panel takes the large padding, and popped after
    // the if, so that push and pop match even when the panel is not drawn.
    OruiStyle* style = orui_push_style(orui);
    style->padding = app->styles.largePadding;
    orui_layout_row(orui, 1, gOruiSingleColumn, -1.0f, 0);
    if (orui_begin_panel(orui, OA_STR("firmware-panel"), orui_layout_next(orui, 0.0f, FLT_MAX), 0))
    {
        orui_layout_row(orui, 1, gOruiSingleColumn, B, 0);
        orui_labelf(orui, &app->styles.labels[1], "%S (%u/%u)", info.name, info.counter, info.total);

        // A second style just for the bar's narrower padding, popped before the step text so that
        // the rest of the panel has the large padding again.
        OruiStyle* inner = orui_push_style(orui);
        inner->padding = app->styles.smallPadding;
        OA_Rectangle2 bar = orui_layout_next(orui, 0.0f, FLT_MAX);
        orui_set_thickness(orui_draw_rect(orui, bar, inner->colours[OruiColour_Border], OruiRect_RoundAll | OruiRect_Outline,
                                          -1.0f),
                           orui_units(orui, 0.02f));
        // An exact comparison is enough, as the clamp yields a true 0 for negative and NaN values.
        // It avoids drawing a rounded rectangle of no width.
        if (info.progress != 0.0f)
        {
            v2 pad = inner->padding;
            f32 left = bar.min.x + pad.x;
            // The fill grows within the padding, not the whole bar: for a bar from 0 to 200 with
            // padding 4, progress 0.5 ends at 4 + 0.5 * 192 = 100.
            OA_Rectangle2 fill = {{left, bar.min.y + pad.y},
                                  {left + info.progress * (bar.max.x - bar.min.x - 2.0f * pad.x), bar.max.y - pad.y}};
            orui_draw_rect(orui, fill, inner->colours[OruiColour_Screen20], OruiRect_RoundAll, -1.0f);
        }
        orui_pop_style(orui);

        orui_labelf(orui, &app->styles.labels[2], "%S", info.step);
        if (update_stop_offered(&app->update))
        {
            // The flow keeps trying where stopping leaves the loudspeaker
            // unable to start: the user is told, and may stop it knowingly.
            orui_layout_row(orui, 1, gOruiSingleColumn, B, 0);
            orui_label(orui, OA_STR("The loudspeaker does not answer: check its cable and power. Retrying."),
                       &app->styles.labels[2]);
            orui_layout_begin_center(orui, orui_units(orui, 6.0f), B);
            if (orui_button(orui, OA_STR("Stop"), 0, nullptr) & OruiButton_Clicked) ui_update_stop_action(app);
            orui_layout_end_center(orui);
        }
        OruiLayout* layout = orui_get_layout(orui);
        // Height left below the rows placed so far; nextRowY is relative to the layout's top,
        // hence the addition. Measured after the optional Stop rows, so the closing line moves to
        // suit them.
        f32 left = layout ? layout->rect.max.y - (layout->rect.min.y + layout->nextRowY) : 0.0f;
        orui_fill(orui, 0.5f * left + L);
        orui_layout_row(orui, 1, gOruiSingleColumn, B, 0);
        orui_label(orui, OA_STR("DO NOT CHANGE THE ZR5 SETUP"), &app->styles.labels[1]);
        orui_end_panel(orui);
    }
    orui_pop_style(orui);
}

// [SECTION] Firmware page
static u32 version_number(OA_Version v) { return ((u32)v.major << 24) | ((u32)v.minor << 16) | v.build; }

// The firmware byte packs major in the high and minor in the low four bits: 0x12 becomes 1.2. The
// build is stored apart.
static OA_Version record_version(Zr5Speaker* speaker)
{
    u8 firmware = speaker->firmware;
    OA_Version v;
    v.major = (u8)(firmware >> 4);
    v.minor = (u8)(firmware & 0x0F);
    v.build = speaker->build;
    return v;
}

// U+E018, the warning icon's glyph, on both sides.
#define FIRMWARE_WARNING_LINE "\xEE\x80\x98 Cannot start update \xEE\x80\x98"

// Works out texts and enabled states without drawing anything, so the page only has to follow the
// result.
FirmwareStatus firmware_page_status(AppState* app, int disabled)
{
    FirmwareStatus s = {};
    Zr5MidiHandler* handler = &app->midiHandler;
    OA_Version package = app->builtInFirmware.version;
    u32 installed = version_number(record_version(&handler->manager.speakers[0]));
    OA_Version cleared = package;
    // The top bit of the build is a flag, not part of the number. Left in, build 0x8005 would
    // compare as newer than build 6.
    cleared.build = (u16)(cleared.build & 0x7FFF);
    u32 local = (package.build & 0x8000) != 0;
    // An equal version counts as newer when the flag is set: a package of 1.2 build 0x8005 is
    // offered over an installed 1.2 build 5, one of build 5 is not.
    s.newer = version_number(cleared) > installed || (version_number(cleared) == installed && local);
    u32 n = app->speakerCount;
    u32 remote = handler->remote.present != 0;
    // Not read yet: as 0.0.0 the update would take the legacy flow.
    u32 known = handler->manager.speakers[1].firmware != 0;

    // The order decides which message wins: with nothing newer to install, "Up-to-date!" is shown
    // even while a ZR5r is connected or several loudspeakers are. The warnings appear only when
    // there is an update to hold back, or no loudspeaker at all.
    if (n > 0 && !s.newer) s.lines[s.lineCount++] = OA_STR("Up-to-date!");
    else if (remote)
    {
        s.warning = 1;
        s.lines[s.lineCount++] = OA_STR(FIRMWARE_WARNING_LINE);
        s.lines[s.lineCount++] = OA_STR("An ZR5r is detected, disconnect it to continue");
    }
    else if (n == 1) s.lines[s.lineCount++] = OA_STR("Ready to update!");
    else if (n >= 2)
    {
        s.warning = 1;
        s.lines[s.lineCount++] = OA_STR(FIRMWARE_WARNING_LINE);
        s.lines[s.lineCount++] =
            allocate_stringf_(&app->transientArena, "Connect only 1 ZR5! Currently there are %u ZR5s connected!", n);
    }
    else
    {
        s.lines[s.lineCount++] = OA_STR("No ZR5s found! If you just updated, please wait a few seconds.");
        s.lines[s.lineCount++] = OA_STR("If there was a problem during an update, you can attempt a recovery:");
    }
    // Does not ask for a newer version, so a file may hold the same or an older one; only the
    // built-in package has to be newer, which the next line adds.
    s.canUseFile = n == 1 && !remote && !disabled && known;
    s.canUpdate = s.canUseFile && s.newer;
    // Independent of disabled and of the version, since with no loudspeaker there is nothing to
    // compare against.
    s.canRecover = n == 0 && !remote;
    return s;
}

// A status line broken at word ends into centred labels of the panel's
// width: the longer explanations do not fit a narrow panel on one line.
static void firmware_status_line(OruiState* orui, OA_String text, OruiLabelStyle* style)
{
    // Must be the font the label is drawn with, or the measured line would not match the drawn
    // one.
    PackedFont* font = style->font ? style->font : orui->font;
    while (text.size)
    {
        // Only looks at the coming cell for its width; the label below is what takes it.
        OA_Rectangle2 cell = orui_peek_layout(orui, 0.0f, FLT_MAX);
        // Insets and text offset come off the width, the offset on both sides: a cell of 300 with
        // insets of 10 and an offset of 5 leaves 270.
        f32 room = cell.max.x - cell.min.x - style->insetMin.x - style->insetMax.x - 2.0f * style->textOffset.x;
        OA_String line = orui_get_line(orui, font, text, room, nullptr);
        // If nothing fits, the whole rest goes out as one line. Without this the text would never
        // get shorter and the loop would not end.
        if (!line.size) line = text;
        orui_label(orui, line, style);
        u32 at = line.size;
        while (at < text.size && (text.data[at] == ' ' || text.data[at] == '\n' || text.data[at] == '\r')) ++at;
        // Continues after the skipped blanks, so no line starts with a space, and several line
        // breaks in a row act as one.
        text = OA_String{text.size - at, text.data + at};
    }
}

void screen_settings_firmware(AppState* app, int disabled)
{
    OruiState* orui = &app->orui;
    FirmwareStatus status = firmware_page_status(app, disabled);
    OA_String updateText = allocate_stringf_(&app->transientArena, "Update to %V", app->builtInFirmware.version);

    orui_layout_row(orui, 1, gOruiSingleColumn, app->styles.rowHeight, 0);
    for (u32 i = 0; i < status.lineCount; ++i) firmware_status_line(orui, status.lines[i], &app->styles.labels[2]);
    orui_layout_row(orui, 1, gOruiSingleColumn, app->styles.headerGap, 0);
    // Takes the row without drawing in it, which leaves the gap between status and buttons.
    orui_layout_next(orui, 0.0f, FLT_MAX);

    OruiLayout* layout = orui_get_layout(orui);
    f32 available = layout ? layout->rect.max.x - layout->rect.min.x : 0.0f;
    if (app->speakerCount == 0)
    {
        orui_layout_begin_center(orui, available / 3.0f, app->styles.tallRowHeight);
        // Offered while no loudspeaker answers, which is when the connection
        // popup holds the pointer: beside the popup the button takes it.
        OruiContainer* held = orui->hoverRoot;
        if (ui_connection_pointer_beside_popup(app)) orui->hoverRoot = orui_current_root(orui);
        // The click is kept and acted on only after hoverRoot is put back, so start_update does
        // not run with the borrowed value.
        u32 clicked = orui_button(orui, OA_STR("Attempt Recovery"), !status.canRecover, nullptr) & OruiButton_Clicked;
        orui->hoverRoot = held;
        // Recovery starts at once, without a confirmation, and with an all-zero version, as no
        // loudspeaker is there to report one.
        if (clicked) start_update(app, app->builtInFirmware, OA_Version{}, 1);
        orui_layout_end_center(orui);
    }
    else
    {
        OruiStyle* style = orui_push_style(orui);
        style->spacing.x = orui_units(orui, 0.5f);
        // Two thirds of the width for two controls, so each is about as wide as the single
        // recovery button.
        orui_layout_begin_center(orui, 2.0f * available / 3.0f, app->styles.tallRowHeight);
        f32 halves[2] = {0.5f, 0.5f};
        orui_layout_row(orui, 2, halves, app->styles.tallRowHeight, OruiLayout_Relative);
        if (orui_button(orui, updateText, !status.canUpdate, nullptr) & OruiButton_Clicked)
        {
            OA_String text = allocate_stringf_(&app->transientArena, "Are you sure you want to update your ZR5 to v%V?",
                                               app->builtInFirmware.version);
            // The click only asks; the update starts from ui_confirmation_dialogs after a "Yes".
            // The dialog's id tells it which of the two updates was meant.
            open_custom_dialog(app, text, app->updateDialog);
        }
        // Of the results only 2 is acted on here, with the chosen path in pathBuffer.
        if (orui_file_dialog_open(orui, &app->firmwareFileDialog, &app->pathBuffer, OA_STR("Update from file"),
                                  OA_STR("dat"), app->userDataDir, !status.canUseFile, nullptr) == 2)
        {
            // The image is read and checked as it is picked: a file that
            // cannot be written is refused now, not after the confirmation.
            if (update_pick_file_package(app, app->pathBuffer))
            {
                // The version comes from the package just read, so this text can be built only
                // after update_pick_file_package has succeeded.
                OA_String text = allocate_stringf_(&app->transientArena,
                                                   "Are you sure you want update your ZR5 to v%V?",
                                                   app->fileFirmware.version);
                open_custom_dialog(app, text, app->updateFromFileDialog);
            }
        }
        orui_layout_end_center(orui);
        orui_pop_style(orui);
    }
    // The panel closes the page with its divider.
}
