// orui_style.cpp: the base style, the default style of every kind of
// control and their templates, and the style stack. Sizes are multiples of
// the current font's line height L, so the look follows the scale.
#include "orui.h"
#include "orvik_log.h"

// Alpha is fixed at 1, so a grey from here is opaque; the fill of the idle check mark needs alpha
// 0 and is therefore written out as a v4 below.
static v4 orui_grey(f32 value) { return v4{value, value, value, 1.0f}; }

// The default colours; several are squares of 8-bit sRGB levels.
static const v4 gOruiDefaultColours[OruiColour_Count] = {
    {0.9f, 0.9f, 0.9f, 1.0f},                   // text
    {0.04f, 0.150727f, 0.64f, 1.0f},            // selection
    {0.834894f, 0.124567f, 0.0f, 1.0f},         // borders
    {0.0354325f, 0.0354325f, 0.0354325f, 1.0f}, // window background
    {0.2f, 0.2f, 0.2f, 1.0f},                   // title bar
    {0.95f, 0.95f, 0.95f, 1.0f},                // title text, window icons
    {0.0f, 0.0f, 0.0f, 0.0f},                   // panel background
    {0.0819531f, 0.0819531f, 0.0819531f, 1.0f}, // button
    {0.196371f, 0.196371f, 0.196371f, 1.0f},    // button hover
    {0.364721f, 0.364721f, 0.364721f, 1.0f},    // button active
    {0.35f, 0.35f, 0.35f, 1.0f},
    {0.4f, 0.4f, 0.4f, 1.0f},
    {0.45f, 0.45f, 0.45f, 1.0f},
    {0.111111f, 0.111111f, 0.111111f, 1.0f},    // scrollbar track
    {0.196371f, 0.196371f, 0.196371f, 1.0f},
    {0.364721f, 0.364721f, 0.364721f, 1.0f},
    {0.0177778f, 0.0177778f, 0.0177778f, 1.0f}, // scrollbar thumb
    {0.0246059f, 0.0246059f, 0.0246059f, 1.0f},
    {0.0325413f, 0.0325413f, 0.0325413f, 1.0f},
    {0.0354325f, 0.0354325f, 0.0354325f, 1.0f}, // root window background
    {0.4f, 0.4f, 0.4f, 1.0f},
    {0.8f, 0.8f, 0.8f, 1.0f},
    {0.00124567f, 0.00124567f, 0.00124567f, 1.0f},
    {0.0177778f, 0.0177778f, 0.0177778f, 1.0f},
    {0.111111f, 0.111111f, 0.111111f, 1.0f},
};

// Overwrites the metrics set below with values derived from the font, so edits a caller made to
// them do not survive a second call. The colours are touched only when withColours is nonzero.
void orui_initialize_style(OruiStyle* style, PackedFont* font, int withColours)
{
    style->size = v2{orui_font_units(font, 3.5f), orui_font_units(font, 1.2f)};
    style->padding = v2{orui_font_units(font, 0.2f), orui_font_units(font, 0.2f)};
    style->spacing = v2{orui_font_units(font, 0.15f), orui_font_units(font, 0.15f)};
    style->indent = 0.0f;
    style->titleHeight = orui_font_units(font, 1.5f);
    style->gripSize = orui_font_units(font, 0.5f);
    style->scrollbarWidth = orui_font_units(font, 0.625f);
    style->thumbMinLength = orui_font_units(font, 0.4f);
    // orui_setup passes 1 on the first call and 0 on later ones: a repeated setup rescales the
    // metrics but leaves colours edited in the meantime as they are.
    if (withColours)
    {
        for (u32 i = 0; i < OruiColour_Count; ++i) style->colours[i] = gOruiDefaultColours[i];
    }
}

// Rebuilds the style of each kind of control from state->font and the colours of the current
// style, so both must be set before the call. Except for the file dialog, which has a style only,
// every kind is stored twice, as template and as style. Both copies are overwritten, so changes
// made to either are lost on each call.
void orui_initialize_default_styles(OruiState* state)
{
    PackedFont* font = state->font;
    v4* colours = state->style->colours;
    auto L = [font](f32 k) { return orui_font_units(font, k); };

    // Starting from an empty struct leaves whatever is not assigned at zero; the same holds for
    // the other styles built here.
    OruiLabelStyle label = {};
    label.flags = OruiOpt_NoBorder;
    label.outlineFlags = OruiRect_RoundAll;
    label.outlineColour = colours[OruiColour_Border];
    label.font = font;
    label.textColour = colours[OruiColour_Text];
    state->labelTemplate = label;
    state->labelStyle = label;

    OruiButtonStyle button = {};
    button.flags = OruiOpt_Centre;
    button.insetMin = v2{L(0.1f), L(0.1f)};
    button.insetMax = v2{L(0.1f), L(0.1f)};
    // Slot 0 is the idle fill, 1 the hovered and 2 the active one; the other controls with three
    // fills use the same order.
    button.frame.background[0] = colours[OruiColour_Button];
    button.frame.background[1] = colours[OruiColour_ButtonHover];
    button.frame.background[2] = colours[OruiColour_ButtonActive];
    button.frame.borderColour = colours[OruiColour_Border];
    button.frame.borderWidth = L(0.005f);
    button.frame.frameFlags = OruiRect_RoundAll;
    button.frame.cornerRadius = L(0.25f);
    button.iconColour = colours[OruiColour_Text];
    button.iconSize = v2{L(0.7f), L(0.7f)};
    button.iconOffset = v2{L(0.1f), 0.0f};
    button.font = font;
    button.textColour = colours[OruiColour_Text];
    button.textOffset = v2{L(0.3f), 0.0f};
    state->buttonTemplate = button;
    state->buttonStyle = button;

    OruiCheckboxStyle checkbox = {};
    checkbox.insetMin = v2{L(0.2f), 0.0f};
    checkbox.box.background[0] = v4{0.0f, 0.0f, 0.0f, 1.0f};
    checkbox.box.background[1] = orui_grey(0.0819531f);
    checkbox.box.background[2] = orui_grey(0.196371f);
    checkbox.box.borderColour = v4{0.0f, 0.0f, 0.0f, 1.0f};
    checkbox.box.borderWidth = L(0.05f);
    checkbox.box.frameFlags = OruiRect_RoundAll;
    checkbox.box.cornerRadius = L(0.2f);
    // Alpha 0 leaves the idle check area without a fill of its own, so the box behind it shows
    // through; the hovered and active fills are opaque.
    checkbox.check.background[0] = v4{0.0f, 0.0f, 0.0f, 0.0f};
    checkbox.check.background[1] = orui_grey(0.0258516f);
    checkbox.check.background[2] = orui_grey(0.0819531f);
    checkbox.check.cornerRadius = L(0.15f);
    checkbox.boxInset = v2{L(0.1f), L(0.1f)};
    checkbox.checkInset = v2{L(0.2f), L(0.2f)};
    checkbox.icon = OruiIcon_Check;
    checkbox.iconColour = colours[OruiColour_Text];
    checkbox.font = font;
    checkbox.textColour = colours[OruiColour_Text];
    checkbox.textOffset = v2{L(0.2f), 0.0f};
    state->checkboxTemplate = checkbox;
    state->checkboxStyle = checkbox;

    OruiSliderStyle slider = {};
    // All three slots get the same grey, so the track looks alike in every state and only the
    // thumb's fill reacts.
    for (u32 i = 0; i < 3; ++i) slider.track.background[i] = orui_grey(0.393695f);
    slider.track.borderColour = colours[OruiColour_Border];
    slider.thumb.background[0] = v4{0.64f, 0.150727f, 0.04f, 1.0f};
    slider.thumb.background[1] = v4{0.730858f, 0.150727f, 0.00961169f, 1.0f};
    slider.thumb.background[2] = v4{0.834894f, 0.124567f, 0.0f, 1.0f};
    slider.thumb.borderColour = v4{1.0f, 1.0f, 1.0f, 1.0f};
    slider.thumb.borderWidth = L(0.05f);
    slider.thumb.frameFlags = OruiRect_RoundAll;
    // The radius of 1.0 L is larger than half the thumb's side, which is 0.6 L for the size of 1.2
    // L set below.
    slider.thumb.cornerRadius = L(1.0f);
    slider.trackThickness = L(0.1f);
    slider.trackEndInset = L(0.4f);
    slider.thumbSize = v2{L(1.2f), L(1.2f)};
    state->sliderTemplate = slider;
    state->sliderStyle = slider;

    OruiTextInputStyle textInput = {};
    for (u32 i = 0; i < 3; ++i) textInput.background[i] = orui_grey(0.0120569f);
    textInput.borderColour = colours[OruiColour_Border];
    textInput.borderWidth = L(0.001f);
    textInput.cornerRadius = L(0.25f);
    textInput.font = font;
    textInput.textColour = colours[OruiColour_Text];
    textInput.selectionColour = colours[OruiColour_Selection];
    textInput.textPadding = v2{L(0.3f), 0.0f};
    state->textInputTemplate = textInput;
    state->textInputStyle = textInput;

    OruiDropdownStyle dropdown = {};
    // Copied by value from the local button finished above, so later changes to the button style
    // do not reach the dropdown. The order of the steps matters: flags and insets are cleared
    // before the item is copied from this button, and the border and rounding are removed from the
    // item before the selected item is copied from it.
    dropdown.button = button;
    dropdown.button.flags = 0;
    dropdown.button.insetMin = v2{};
    dropdown.button.insetMax = v2{};
    dropdown.item = dropdown.button;
    dropdown.item.frame.borderWidth = 0.0f;
    // The cast makes the complement unsigned; only the rounding bits are cleared and any other
    // frame flags stay.
    dropdown.item.frame.frameFlags &= ~(u32)OruiRect_RoundAll;
    dropdown.selectedItem = dropdown.item;
    // Only slots 0 and 2 are replaced: the selected item keeps the hover fill it inherited from
    // the button. The black text below goes with the lighter idle grey.
    dropdown.selectedItem.frame.background[0] = orui_grey(0.364721f);
    dropdown.selectedItem.frame.background[2] = orui_grey(0.0819531f);
    dropdown.selectedItem.textColour = v4{0.0f, 0.0f, 0.0f, 1.0f};
    dropdown.maxVisibleItems = 6;
    dropdown.popupPadding = v2{L(0.1f), L(0.1f)};
    dropdown.popupSpacing = v2{L(0.1f), 0.0f};
    dropdown.placeholder = OA_STR("Select...");
    state->dropdownTemplate = dropdown;
    state->dropdownStyle = dropdown;

    OruiFileDialogStyle dialog = {};
    // The dialog is put together from the button, label and text input built above, so it has to
    // come after them; each part is a copy that can be adjusted on its own.
    dialog.fieldButton = button;
    dialog.fieldLabel = label;
    dialog.fieldLabel.flags |= OruiOpt_FitFlip;
    dialog.windowSize = v2{L(24.0f), L(20.0f)};
    dialog.windowFlags = OruiOpt_TitleShadeB | OruiOpt_OnlyIfOpen | OruiOpt_PopupClose;
    dialog.pathLabel = label;
    dialog.pathLabel.flags |= OruiOpt_AlignEnd;
    dialog.iconLabel = label;
    // Drops the rounding of the two right-hand corners and leaves the left ones as the label has
    // them.
    dialog.iconLabel.outlineFlags &= ~(u32)(OruiRect_RoundTopRight | OruiRect_RoundBottomRight);
    dialog.entryButton = button;
    dialog.actionButton = button;
    dialog.fileNameBox = textInput;
    state->fileDialogStyle = dialog;
}

// Makes a copy of the current style current and returns it for editing; the style below stays
// unchanged. Each push needs one orui_pop_style, including pushes made when the stack is full.
OruiStyle* orui_push_style(OruiState* state)
{
    if (!state->style) state->style = &state->styleStack[state->styleStackIndex];
    // Slot 0 is the base style, so a stack of 8 slots would take seven pushes; the eighth finds
    // index 7 + 1 equal to 8 and goes to the scratch style.
    if (state->styleOverflow == 0 && state->styleStackIndex + 1 < ORUI_MAX_STYLE_STACK)
    {
        OruiStyle* next = &state->styleStack[state->styleStackIndex + 1];
        *next = *state->style;
        ++state->styleStackIndex;
        state->style = next;
        return next;
    }
    OA_ASSERT(state->styleStackIndex + 1, <, ORUI_MAX_STYLE_STACK);
    // Callers edit what they get: a copy nobody else reads.
    if (state->style != &state->scratchStyle) state->scratchStyle = *state->style;
    state->style = &state->scratchStyle;
    // The overflow levels share one scratch style and the stack index stays put; this count is
    // what lets the pops match up again.
    ++state->styleOverflow;
    return &state->scratchStyle;
}

// Undoes the latest push. Overflow levels are taken off before the stack index moves, the reverse
// of the order in which pushes used them.
void orui_pop_style(OruiState* state)
{
    if (state->styleOverflow)
    {
        // After two overflowing pushes the first pop goes from 2 to 1 and stays on the scratch
        // style; the second reaches 0 and returns to the top slot, whose index never changed.
        if (--state->styleOverflow == 0) state->style = &state->styleStack[state->styleStackIndex];
        return;
    }
    if (state->styleStackIndex > 0)
    {
        --state->styleStackIndex;
    }
    else
    {
        // A pop without a push is reported here; the index stays 0 and the base style becomes
        // current again.
        OA_ASSERT(state->styleStackIndex, >, 0);
    }
    state->style = &state->styleStack[state->styleStackIndex];
}

// With first nonzero it resets the state and builds everything; otherwise it refreshes the current
// style's metrics and the control styles, keeping the style stack and its colours.
void orui_setup(OruiState* state, PackedFont* font, int first)
{
    if (first)
    {
        reset_arena(&state->arena);
        state->styleStackIndex = 0;
        state->styleOverflow = 0;
        state->style = &state->styleStack[0];
        state->logGroup = get_or_create_log_group(gLogger, OA_STR("Orui"), OA_LogLevel_None, ORVIK_LOG_FLAGS_DEFAULT);
        state->defaultFont = font;
        // Has to be set before the default styles are built, because they read the font from the
        // state and not from the parameter.
        state->font = font;
        orui_initialize_style(state->style, font, 1);
        orui_init_anim_records(state);
        // Comes after orui_initialize_style, since the control styles copy their colours from the
        // style filled there.
        orui_initialize_default_styles(state);
        return;
    }
    if (!state->style) state->style = &state->styleStack[state->styleStackIndex];
    orui_initialize_style(state->style, font, 0);
    orui_initialize_default_styles(state);
    // Reached only on a repeated setup, as the first one returns above: content sizes from before
    // are cleared, while the containers' other fields are kept.
    for (u32 i = 0; i < ORUI_CONTAINER_POOL_SIZE; ++i) state->containers[i].contentSize = v2{};
}
