// base.cpp: the screen frame (ui_display), the menu bar with its entries,
// shortcuts and popups, and what every menu item does.
//
// [SECTION] Menu table
// [SECTION] Entries
// [SECTION] Popups
// [SECTION] Menu bar
// [SECTION] Menu actions
// [SECTION] Screen frame
#include "base.h"

#include <float.h>
#include <math.h>

#include <atomic>

#include "app.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// [SECTION] Menu table
#define MENU_ITEM(name, checked) {0, 0, checked, OA_STR(#name)}
OsMenuItem gOsMenuItems[OsMenuItem_Count] = {
    MENU_ITEM(open_preset, 0),  MENU_ITEM(save_preset, 0),   MENU_ITEM(save_preset_as, 0),
    MENU_ITEM(reset, 0),        MENU_ITEM(quit, 0),          MENU_ITEM(settings, 0),
    MENU_ITEM(control_hifi, 0), MENU_ITEM(control_pro, 0),   MENU_ITEM(fullscreen, 0),
    MENU_ITEM(ui_scale_05x, 0), MENU_ITEM(ui_scale_075x, 0), MENU_ITEM(ui_scale_1x, 1),
    MENU_ITEM(ui_scale_15x, 0), MENU_ITEM(ui_scale_2x, 0),   MENU_ITEM(always_top, 0),
    MENU_ITEM(default_size, 0), MENU_ITEM(manual, 0),        MENU_ITEM(about, 0),
};
#undef MENU_ITEM

const f32 gUiScaleChoices[UI_SCALE_CHOICE_COUNT] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f};
PackedFont gMenuFont;

#define MENU_FONT_SIZE 14.0f
// A popup left by the pointer closes after 1 / 2.5 s.
#define MENU_CLOSE_RATE 2.5f

static f32 menu_units(f32 k) { return orui_font_units(&gMenuFont, k); }

// Either side of each modifier counts; the widened value must be exactly
// the combination asked for.
static u32 menu_widen_modifiers(u32 modifiers)
{
    u32 widened = 0;
    if (modifiers & KeyModifier_Ctrl) widened |= KeyModifier_Ctrl;
    if (modifiers & KeyModifier_Shift) widened |= KeyModifier_Shift;
    if (modifiers & KeyModifier_Alt) widened |= KeyModifier_Alt;
    return widened;
}

// A key tapped within one frame counts as well as one pressed; a held,
// repeating key only at its first press. Each press is taken with the
// modifiers held at it, so that a whole chord inside one frame counts.
static b32 menu_key_went_down_with(AppInput* input, u32 key, u32 widenedModifiers)
{
    u32 modifiers[APP_INPUT_EVENT_CAPACITY];
    u32 count = orui_key_presses(input, key, 0, modifiers, APP_INPUT_EVENT_CAPACITY);
    for (u32 i = 0; i < count; ++i)
        if (menu_widen_modifiers(modifiers[i]) == widenedModifiers) return 1;
    return 0;
}

static void menu_check_scale(u32 item)
{
    for (u32 i = OsMenuItem_ui_scale_05x; i <= OsMenuItem_ui_scale_2x; ++i) gOsMenuItems[i].checked = i == item;
}

static f32 menu_scale_of(u32 item)
{
    if (item < OsMenuItem_ui_scale_05x || item > OsMenuItem_ui_scale_2x) return 1.0f;
    return gUiScaleChoices[item - OsMenuItem_ui_scale_05x];
}

// What an item does inside the menu bar itself, at once: checks, scale,
// requests.
static void menu_item_effect(u32 item, AppInput* input, RenderCommands* commands)
{
    OsMenuItem* items = gOsMenuItems;
    switch (item)
    {
    case OsMenuItem_quit:
        input->quitRequested = 1;
        input->requests |= AppRequest_Quit;
        break;
    case OsMenuItem_fullscreen: input->requests |= AppRequest_ToggleFullscreen; break;
    case OsMenuItem_control_hifi:
    case OsMenuItem_control_pro:
        items[OsMenuItem_control_hifi].checked = item == OsMenuItem_control_hifi;
        items[OsMenuItem_control_pro].checked = item == OsMenuItem_control_pro;
        break;
    case OsMenuItem_always_top:
        items[OsMenuItem_always_top].checked = items[OsMenuItem_always_top].checked ? 0 : 1;
        input->requests |= AppRequest_ToggleAlwaysOnTop;
        break;
    default:
        if (item >= OsMenuItem_ui_scale_05x && item <= OsMenuItem_ui_scale_2x)
        {
            menu_check_scale(item);
            input->requests |= AppRequest_UiScaleChanged;
            commands->uiScale = menu_scale_of(item);
        }
        break;
    }
}

// [SECTION] Entries
u32 menu_button(OruiState* orui, OA_String label, int submenu, int checked, OA_String shortcut, OruiButtonStyle* style)
{
    if (!style) style = &orui->buttonStyle;
    PackedFont* font = style->font ? style->font : orui->font;
    f32 L = orui_units(orui, 1.0f);
    u32 id = orui_get_id(orui, label);

    OA_String right = submenu ? OA_STR(">") : shortcut;
    f32 minWidth = 0.0f;
    if (style->flags & OruiOpt_SizeToContent)
    {
        f32 labelWidth = get_text_width(font, label, nullptr);
        if (style->maxWidth > 0.0f) labelWidth = OA_MIN(labelWidth, style->maxWidth);
        // Room for the check mark before the label and a gap before the
        // shortcut.
        minWidth = style->insetMin.x + L + style->textOffset.x + labelWidth + style->insetMax.x;
        // The shortcut, or else the label, keeps the label's inner padding
        // from the right border.
        minWidth += style->textOffset.x;
        if (right.size) minWidth += L + get_text_width(font, right, nullptr);
    }
    OA_Rectangle2 rect = orui_layout_next(orui, minWidth, FLT_MAX);
    u32 bits = orui_update_control(orui, id, rect, style->flags);

    orui_draw_frame_style(orui, id, rect, &style->frame, style->flags);
    v2 shift = {0.0f, 0.0f};
    if (orui->focusId == id && orui_left_is_down(orui)) shift = style->pressedOffset;
    OA_Rectangle2 inner = {{rect.min.x + style->insetMin.x + shift.x, rect.min.y + style->insetMin.y + shift.y},
                           {rect.max.x - style->insetMax.x + shift.x, rect.max.y - style->insetMax.y + shift.y}};
    if (checked)
    {
        f32 side = inner.max.y - inner.min.y;
        orui_draw_icon(orui, OruiIcon_Check, OA_Rectangle2{inner.min, {inner.min.x + side, inner.max.y}},
                       style->iconColour, style->flags);
    }
    u32 textFlags = style->flags & ~(u32)(OruiOpt_Centre | OruiOpt_AlignEnd);
    OA_Rectangle2 text = {{inner.min.x + L, inner.min.y}, inner.max};
    orui_draw_control_text(orui, font, label, text, style->textColour, style->textOffset, textFlags);
    if (right.size)
    {
        orui_draw_control_text(orui, font, right, inner, style->textColour, style->textOffset,
                               textFlags | OruiOpt_AlignEnd);
    }
    return bits;
}

// What a text needs across: its advance, or the ink of its glyphs where
// that reaches further (a last glyph that overhangs its advance), so the
// text keeps its padding on both sides as drawn.
static f32 ui_text_extent(PackedFont* font, OA_String text)
{
    f32 advance = get_text_width(font, text, nullptr);
    OA_Rectangle2 ink = text_op(nullptr, font, v3{0.0f, 0.0f, 0.0f}, text, 1, v4{1.0f, 1.0f, 1.0f, 1.0f},
                                v2{1.0f, 0.0f}, v2{0.0f, 1.0f});
    f32 drawn = ink.max.x > ink.min.x ? ink.max.x - ink.min.x : 0.0f;
    return OA_MAX(advance, drawn);
}

u32 ui_fitting_index(PackedFont* font, f32 cellWidth, v2 insetMin, v2 insetMax, v2 textOffset, const OA_String* texts,
                     u32 count)
{
    if (!count) return 0;
    f32 room = cellWidth - insetMin.x - insetMax.x - 2.0f * textOffset.x;
    for (u32 i = 0; i + 1 < count; ++i)
        if (ui_text_extent(font, texts[i]) <= room) return i;
    return count - 1;
}

OA_String ui_fitting_text(OruiState* orui, PackedFont* font, v2 insetMin, v2 insetMax, v2 textOffset,
                          const OA_String* texts, u32 count)
{
    if (!count) return OA_String{};
    OA_Rectangle2 cell = orui_peek_layout(orui, 0.0f, FLT_MAX);
    return texts[ui_fitting_index(font, cell.max.x - cell.min.x, insetMin, insetMax, textOffset, texts, count)];
}

void menu_separator(OruiState* orui)
{
    OruiStyle* style = orui->style;
    f32 height = style->size.y;
    style->size.y = height * 0.15f;
    OA_Rectangle2 cell = orui_layout_next(orui, 0.0f, FLT_MAX);
    style->size.y = height;
    f32 thickness = orui_units(orui, 0.02f);
    f32 middle = (cell.min.y + cell.max.y) * 0.5f;
    OA_Rectangle2 line = {{cell.min.x, middle - thickness * 0.5f}, {cell.max.x, middle + thickness * 0.5f}};
    orui_draw_rect(orui, line, style->colours[OruiColour_Screen21], OruiRect_RoundAll, -1.0f);
}

// [SECTION] Popups
struct MenuPopup
{
    OA_String name;
    u32 id;
    OruiContainer* container; // null while closed
    b32 keep;                 // the pointer or a hovered entry holds it open this frame
    b32 chosen;               // an entry was chosen this frame
};

static b32 menu_inside(OA_Rectangle2 rect, v2 p)
{
    return p.x >= rect.min.x && p.y >= rect.min.y && p.x < rect.max.x && p.y < rect.max.y;
}

static OruiContainer* menu_open_container(OruiState* orui, u32 id)
{
    s32 index = orui_pool_get(orui, id, orui->containerPool, ORUI_CONTAINER_POOL_SIZE);
    if (index < 0) return nullptr;
    OruiContainer* c = &orui->containers[index];
    return (c->flags & OruiContainer_Open) ? c : nullptr;
}

// Opens the popup with its top-left corner at the point (sized to its
// content from the next frame on), in front of everything and hovered.
static void menu_open_popup(OruiState* orui, u32 id, v2 at)
{
    OruiContainer* c = orui_get_container(orui, id, 0);
    if (!c) return;
    c->flags |= OruiContainer_Open;
    c->zIndex = ++orui->lastZIndex;
    if (!orui->forceHoverRoot)
    {
        orui->hoverRoot = c;
        orui->nextHoverRoot = c;
    }
    c->rect = OA_Rectangle2{at, {at.x + 10.0f, at.y + 10.0f}};
}

static void menu_close_popup(OruiState* orui, u32 id)
{
    OruiContainer* c = menu_open_container(orui, id);
    if (c) c->flags &= ~(u32)OruiContainer_Open;
}

// The close timer of a popup: reset to 1 while something holds it, else it
// runs down and the popup closes at 0.
static b32 menu_timer_expired(OruiState* orui, u32 id, b32 keep, f32 dt)
{
    OruiAnimRecord* timer = orui_find_anim_record(orui, id);
    if (!timer)
    {
        timer = orui_take_anim_record(orui, id);
        timer->age = 1.0f;
    }
    // The toolkit advances age by ageRate at every frame end: it stays ours.
    timer->ageRate = 0.0f;
    if (keep)
    {
        timer->age = 1.0f;
        return 0;
    }
    timer->age -= MENU_CLOSE_RATE * dt;
    if (timer->age <= 0.0f)
    {
        timer->age = 1.0f;
        return 1;
    }
    return 0;
}

// Without a title bar the toolkit would still put a close button at the
// popup's top right, over the first entry's shortcut: menus have none.
#define MENU_WINDOW_OPTIONS                                                                                     \
    (OruiOpt_OnlyIfOpen | OruiOpt_PopupClose | OruiOpt_SizeToContent | OruiOpt_NoTitle | OruiOpt_NoScroll |      \
     OruiOpt_NoResize | OruiOpt_NoClose)
static_assert(MENU_WINDOW_OPTIONS == 0xef0, "menu popup options");

// Begins the popup's window; 1 when open (end with menu_end_popup).
static int menu_begin_popup(OruiState* orui, MenuPopup* popup, f32* savedSpacing)
{
    if (!orui_begin_window(orui, popup->id, popup->name, OA_Rectangle2{}, MENU_WINDOW_OPTIONS, OruiRect_RoundAll))
        return 0;
    popup->container = orui_current_container(orui);
    *savedSpacing = orui->style->spacing.y;
    orui->style->spacing = v2{orui->style->spacing.x, 0.0f};
    f32 column = -1.0f;
    orui_layout_row(orui, 1, &column, 0.0f, 0);
    return 1;
}

static void menu_end_popup(OruiState* orui, f32 savedSpacing)
{
    orui->style->spacing.y = savedSpacing;
    orui_end_window(orui);
}

// One entry of a popup: chosen at the press over it.
static b32 menu_entry(OruiState* orui, MenuPopup* popup, u32 item, OA_String label, OA_String shortcut,
                      OruiButtonStyle* style, AppInput* input, RenderCommands* commands)
{
    u32 bits = menu_button(orui, label, 0, gOsMenuItems[item].checked, shortcut, style);
    if (bits & OruiResult_Hovered) popup->keep = 1;
    if (!(bits & OruiResult_Activated)) return 0;
    gOsMenuItems[item].triggered = 1;
    menu_item_effect(item, input, commands);
    popup->chosen = 1;
    return 1;
}

// A submenu entry: the pointer over it opens (or keeps) the submenu at its
// top-right corner. Returns the entry's rect for the submenu's keep test.
static OA_Rectangle2 menu_submenu_entry(OruiState* orui, MenuPopup* popup, MenuPopup* sub, OA_String label,
                                        OruiButtonStyle* style)
{
    u32 bits = menu_button(orui, label, 1, 0, OA_String{}, style);
    OA_Rectangle2 rect = orui->lastRect;
    if (bits & OruiResult_Hovered) popup->keep = 1;
    if (bits & (OruiResult_HoverBegin | OruiResult_Hovered))
    {
        v2 at = {rect.max.x, rect.min.y};
        OruiContainer* open = menu_open_container(orui, sub->id);
        if (!open) menu_open_popup(orui, sub->id, at);
        else
        {
            v2 size = {open->rect.max.x - open->rect.min.x, open->rect.max.y - open->rect.min.y};
            open->rect = OA_Rectangle2{at, {at.x + size.x, at.y + size.y}};
        }
        sub->keep = 1;
    }
    return rect;
}

// Keeps or closes a popup after its window ended. anchor is the title (or
// the submenu's entry).
static void menu_settle_popup(OruiState* orui, MenuPopup* popup, OA_Rectangle2 anchor, b32 opened, f32 dt)
{
    OruiContainer* c = menu_open_container(orui, popup->id);
    if (!c) return;
    if (popup->chosen)
    {
        c->flags &= ~(u32)OruiContainer_Open;
        return;
    }
    v2 p = orui->mousePosition;
    b32 keep = popup->keep || opened || menu_inside(anchor, p) || menu_inside(c->rect, p);
    popup->keep = keep;
    if (menu_timer_expired(orui, popup->id, keep, dt)) c->flags &= ~(u32)OruiContainer_Open;
}

// [SECTION] Menu bar
static OA_Rectangle2 menu_title(OruiState* orui, MenuPopup* popup, OA_String title, OruiButtonStyle* style,
                                b32* opened)
{
    u32 result = orui_button(orui, title, 0, style);
    // The button sized itself to its text: the rect it took.
    OA_Rectangle2 rect = orui->lastRect;
    popup->id = orui_get_id(orui, popup->name);
    *opened = 0;
    if (result & OruiButton_Clicked)
    {
        if (menu_open_container(orui, popup->id)) menu_close_popup(orui, popup->id);
        else
        {
            menu_open_popup(orui, popup->id, v2{rect.min.x, rect.max.y});
            *opened = 1;
        }
    }
    return rect;
}

struct MenuBarContext
{
    OruiState* orui;
    AppInput* input;
    RenderCommands* commands;
    OruiButtonStyle* entry;
    f32 dt;
};

static void menu_file(MenuBarContext* m, MenuPopup* popup)
{
    OruiState* orui = m->orui;
    AppInput* in = m->input;
    RenderCommands* rc = m->commands;
    OruiButtonStyle* s = m->entry;
    f32 spacing;
    if (!menu_begin_popup(orui, popup, &spacing)) return;
    menu_entry(orui, popup, OsMenuItem_open_preset, OA_STR("Open Preset"), OA_STR("Ctrl+O"), s, in, rc);
    menu_entry(orui, popup, OsMenuItem_save_preset, OA_STR("Save Preset"), OA_STR("Ctrl+S"), s, in, rc);
    menu_entry(orui, popup, OsMenuItem_save_preset_as, OA_STR("Save Preset As..."), OA_STR("Shift+Ctrl+S"), s, in,
               rc);
    menu_separator(orui);
    menu_entry(orui, popup, OsMenuItem_reset, OA_STR("Reset To Default"), OA_String{}, s, in, rc);
    menu_separator(orui);
    menu_entry(orui, popup, OsMenuItem_quit, OA_STR("Quit"), OA_STR("Ctrl+Q"), s, in, rc);
    menu_end_popup(orui, spacing);
}

static void menu_edit(MenuBarContext* m, MenuPopup* popup)
{
    f32 spacing;
    if (!menu_begin_popup(m->orui, popup, &spacing)) return;
    menu_entry(m->orui, popup, OsMenuItem_settings, OA_STR("Preferences"), OA_STR("Alt+O"), m->entry, m->input,
               m->commands);
    menu_end_popup(m->orui, spacing);
}

// A submenu's window and its keeping; its entries are items first..last.
static void menu_submenu(MenuBarContext* m, MenuPopup* sub, OA_Rectangle2 anchor, u32 first, u32 last,
                         const char* const* labels)
{
    OruiState* orui = m->orui;
    f32 spacing;
    if (menu_begin_popup(orui, sub, &spacing))
    {
        for (u32 item = first; item <= last; ++item)
        {
            menu_entry(orui, sub, item, string_from_cstring(labels[item - first]), OA_String{}, m->entry, m->input,
                       m->commands);
        }
        menu_end_popup(orui, spacing);
    }
    menu_settle_popup(orui, sub, anchor, 0, m->dt);
}

static void menu_view(MenuBarContext* m, MenuPopup* popup)
{
    OruiState* orui = m->orui;
    MenuPopup control = {OA_STR("!ControlOptionsMenu"), 0, nullptr, 0, 0};
    MenuPopup scale = {OA_STR("!UiScaleMenu"), 0, nullptr, 0, 0};
    f32 spacing;
    if (!menu_begin_popup(orui, popup, &spacing)) return;
    // The submenus' ids under the same seed as the popup's entries.
    control.id = orui_get_id(orui, control.name);
    scale.id = orui_get_id(orui, scale.name);
    OA_Rectangle2 controlEntry = menu_submenu_entry(orui, popup, &control, OA_STR("Control Options"), m->entry);
    menu_separator(orui);
    menu_entry(orui, popup, OsMenuItem_fullscreen, OA_STR("Full Screen"), OA_STR("Alt+Enter"), m->entry, m->input,
               m->commands);
    menu_separator(orui);
    OA_Rectangle2 scaleEntry = menu_submenu_entry(orui, popup, &scale, OA_STR("UI Scale"), m->entry);
    menu_end_popup(orui, spacing);

    // Drawn after the parent so they stand in front of it; their ids were
    // taken under the parent's seed.
    static const char* const controlLabels[] = {"HiFi", "Pro"};
    static const char* const scaleLabels[] = {"Scale 0.5x", "Scale 0.75x", "Scale 1.0x", "Scale 1.5x", "Scale 2.0x"};
    menu_submenu(m, &control, controlEntry, OsMenuItem_control_hifi, OsMenuItem_control_pro, controlLabels);
    menu_submenu(m, &scale, scaleEntry, OsMenuItem_ui_scale_05x, OsMenuItem_ui_scale_2x, scaleLabels);

    // An open submenu keeps its parent open; a choice in it closes both.
    if (control.keep || scale.keep) popup->keep = 1;
    if (control.chosen || scale.chosen) popup->chosen = 1;
}

static void menu_window(MenuBarContext* m, MenuPopup* popup)
{
    f32 spacing;
    if (!menu_begin_popup(m->orui, popup, &spacing)) return;
    menu_entry(m->orui, popup, OsMenuItem_always_top, OA_STR("Always on Top"), OA_String{}, m->entry, m->input,
               m->commands);
    menu_separator(m->orui);
    menu_entry(m->orui, popup, OsMenuItem_default_size, OA_STR("Return to Default Size"), OA_String{}, m->entry,
               m->input, m->commands);
    menu_end_popup(m->orui, spacing);
}

static void menu_help(MenuBarContext* m, MenuPopup* popup)
{
    f32 spacing;
    if (!menu_begin_popup(m->orui, popup, &spacing)) return;
    menu_entry(m->orui, popup, OsMenuItem_manual, OA_STR("Manual"), OA_String{}, m->entry, m->input, m->commands);
    menu_entry(m->orui, popup, OsMenuItem_about, OA_STR("About ZR5 Control"), OA_String{}, m->entry, m->input,
               m->commands);
    menu_end_popup(m->orui, spacing);
}

static void menu_shortcuts(AppInput* input)
{
    static const struct
    {
        u32 key;
        u32 modifiers;
        u32 item;
    } shortcuts[] = {
        {'o', KeyModifier_Ctrl, OsMenuItem_open_preset},
        {'s', KeyModifier_Ctrl, OsMenuItem_save_preset},
        {'s', KeyModifier_Ctrl | KeyModifier_Shift, OsMenuItem_save_preset_as},
        {'q', KeyModifier_Ctrl, OsMenuItem_quit},
        {'o', KeyModifier_Alt, OsMenuItem_settings},
        {AppKey_Enter, KeyModifier_Alt, OsMenuItem_fullscreen},
    };
    for (auto& shortcut : shortcuts)
    {
        if (!menu_key_went_down_with(input, shortcut.key, shortcut.modifiers)) continue;
        gOsMenuItems[shortcut.item].triggered = 1;
        if (shortcut.item == OsMenuItem_quit)
        {
            input->quitRequested = 1;
            input->requests |= AppRequest_Quit;
        }
        else if (shortcut.item == OsMenuItem_fullscreen)
            input->requests |= AppRequest_ToggleFullscreen;
    }
}

s32 draw_menu_bar(OruiState* orui, AppInput* input, RenderCommands* commands)
{
    f32 size = MENU_FONT_SIZE * commands->displayScale * commands->uiScale;
    PackedFontAtlas* atlas = orui->font ? orui->font->data : nullptr;
    if (gMenuFont.pixelSize != size || gMenuFont.data != atlas) packed_font_set_size(&gMenuFont, atlas, size);

    input->menuItemCount = OsMenuItem_Count;
    input->menuItems = gOsMenuItems;
    for (OsMenuItem& item : gOsMenuItems)
    {
        item.triggered = item.pending;
        item.pending = 0;
    }
    if (gOsMenuItems[OsMenuItem_control_hifi].triggered) menu_item_effect(OsMenuItem_control_hifi, input, commands);
    if (gOsMenuItems[OsMenuItem_control_pro].triggered) menu_item_effect(OsMenuItem_control_pro, input, commands);
    for (u32 item = OsMenuItem_ui_scale_05x; item <= OsMenuItem_ui_scale_2x; ++item)
        if (gOsMenuItems[item].triggered) menu_item_effect(item, input, commands);
    if (gOsMenuItems[OsMenuItem_always_top].triggered) menu_item_effect(OsMenuItem_always_top, input, commands);

    menu_shortcuts(input);

    // The bar's style: the toolkit's proportions over the menu font.
    OruiStyle* style = orui_push_style(orui);
    orui_initialize_style(style, &gMenuFont, 0);
    style->padding = v2{menu_units(0.05f), menu_units(0.05f)};
    style->spacing = v2{0.0f, menu_units(0.05f)};
    style->colours[OruiColour_Screen21] = style->colours[2];
    style->colours[2].w = 0.0f;
    orui->font = &gMenuFont;

    OruiButtonStyle entry = orui->buttonStyle;
    entry.flags = OruiOpt_SizeToContent;
    entry.maxWidth = menu_units(15.0f);
    f32 inset = menu_units(0.1f);
    entry.insetMin = entry.insetMax = v2{inset, inset};
    entry.frame.frameFlags = 0;
    entry.font = &gMenuFont;

    f32 Lm = menu_units(1.0f);
    f32 widths[6] = {Lm, Lm, Lm, Lm, Lm, -1.0f};
    orui_layout_row(orui, 6, widths, 0.0f, 0);

    MenuBarContext m = {orui, input, commands, &entry, input->dt};
    MenuPopup popups[5] = {{OA_STR("!FileMenu"), 0, nullptr, 0, 0},
                           {OA_STR("!EditMenu"), 0, nullptr, 0, 0},
                           {OA_STR("!ViewMenu"), 0, nullptr, 0, 0},
                           {OA_STR("!WindowMenu"), 0, nullptr, 0, 0},
                           {OA_STR("!HelpMenu"), 0, nullptr, 0, 0}};
    static const char* const titles[5] = {"File", "Edit", "View", "Window", "Help"};
    void (*bodies[5])(MenuBarContext*, MenuPopup*) = {menu_file, menu_edit, menu_view, menu_window, menu_help};
    for (u32 i = 0; i < 5; ++i)
    {
        b32 opened;
        OA_Rectangle2 title = menu_title(orui, &popups[i], string_from_cstring(titles[i]), &entry, &opened);
        bodies[i](&m, &popups[i]);
        menu_settle_popup(orui, &popups[i], title, opened, m.dt);
        if (i == 2 && !menu_open_container(orui, popups[i].id))
        {
            // A menu that closes takes its submenus with it.
            orui_push_id(orui, popups[i].id);
            menu_close_popup(orui, orui_get_id(orui, OA_STR("!ControlOptionsMenu")));
            menu_close_popup(orui, orui_get_id(orui, OA_STR("!UiScaleMenu")));
            orui_pop_id(orui);
        }
    }

    orui_layout_next(orui, 0.0f, FLT_MAX);
    orui->font = orui->defaultFont;
    f32 height = style->size.y + 2.0f * style->padding.y;
    orui_pop_style(orui);
    f32 rest = -1.0f;
    orui_layout_row(orui, 1, &rest, -1.0f, 0);
    f32 whole = (f32)(s32)height;
    return (s32)(whole < height ? whole + 1.0f : whole);
}

// [SECTION] Menu actions
// Help > Manual: xdg-open may keep the browser in the foreground until it
// is closed, so the page is opened from a thread of its own, one at a time.
struct UiManualOpener
{
    OA_MemoryArena arena;
    std::atomic<u32> running;
};
static UiManualOpener gManualOpener;

static void ui_open_manual_thread(OA_MemoryArena* arena, void*)
{
    OA_String url = OA_STR(UI_MANUAL_URL);
    if (!gPlatform.openUrl || !gPlatform.openUrl(arena, url))
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Could not open the manual at %S", url);
    }
    free_arena(arena);
    gManualOpener.running.store(0, std::memory_order_release);
}

static void ui_open_manual(void)
{
    if (!gPlatform.createThread || !gPlatform.openUrl)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Could not open the manual at %s: no browser service",
               UI_MANUAL_URL);
        return;
    }
    u32 idle = 0;
    if (!gManualOpener.running.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) return;
    gPlatform.createThread(&gManualOpener.arena, ui_open_manual_thread, nullptr);
}

int ui_manual_opening(void) { return gManualOpener.running.load(std::memory_order_acquire) != 0; }

static void ui_open_about(AppState* app)
{
    OruiState* orui = &app->orui;
    u32 id = orui_get_id(orui, OA_STR("About"));
    OruiContainer* c = orui_get_container(orui, id, 0);
    if (!c) return;
    c->flags |= OruiContainer_Open;
    if (!orui->forceHoverRoot)
    {
        orui->hoverRoot = c;
        orui->nextHoverRoot = c;
    }
    if (c != orui->rootWindow) c->zIndex = ++orui->lastZIndex;
}

static void ui_menu_actions(AppState* app)
{
    OsMenuItem* items = gOsMenuItems;
    PresetDataV3* preset = &app->workingSettings.preset;
    if (items[OsMenuItem_open_preset].triggered) ui_open_preset_action(app);
    if (items[OsMenuItem_save_preset].triggered) ui_save_preset_action(app);
    if (items[OsMenuItem_save_preset_as].triggered) ui_save_preset_as_action(app);
    if (items[OsMenuItem_reset].triggered) ui_reset_action(app);
    if (items[OsMenuItem_settings].triggered)
    {
        app->settingsOpen = app->settingsOpen == 1 ? 0 : 1;
        app_request_window_size(app);
    }
    if (items[OsMenuItem_control_hifi].triggered && preset->controlMode != 0)
    {
        remote_turn_off_pro(app);
        preset->controlMode = 0;
        app_request_window_size(app);
    }
    if (items[OsMenuItem_control_pro].triggered && preset->controlMode != 1)
    {
        preset->controlMode = 1;
        app_request_window_size(app);
    }
    if (items[OsMenuItem_manual].triggered) ui_open_manual();
    if (items[OsMenuItem_about].triggered) ui_open_about(app);
}

// [SECTION] Screen frame
int ui_controls_disabled(AppState* app)
{
    if (app->syncState != SyncState_Synced) return 1;
    return app->midiHandler.awaitingAnnounce.load(std::memory_order_acquire) != 0;
}

static void ui_hidden_source_shortcut(AppState* app, AppInput* input)
{
    if (!menu_key_went_down_with(input, 'c', KeyModifier_Ctrl | KeyModifier_Shift)) return;
    PresetDataV3* preset = &app->workingSettings.preset;
    preset->vendelhofShown = 1;
    u32 source = app->requestedSource == ZR5_PRESET_NO_SOURCE ? preset->selectedSource : app->requestedSource;
    remote_set_audio_source(app, source);
}

// The width the main panel's layout has in a window of the width the
// screens are made for, at the scale in force: that width less the
// window's and the panel's padding.
static f32 ui_least_screens_width(AppState* app, OruiContainer* panel)
{
    OruiLayout* layout = orui_get_layout(&app->orui);
    if (!layout) return 0.0f;
    OA_Rectangle2 screen = app->orui.screenRect;
    f32 inset = (screen.max.x - screen.min.x) - (layout->rect.max.x - layout->rect.min.x);
    if (panel->flags & OruiContainer_VScroll) inset -= app->orui.style->scrollbarWidth + orui_units(&app->orui, 0.02f);
    return (f32)APP_SCREEN_WIDTH * app->uiScale * app->displayScale - inset;
}

// A main screen whose controls need more height than its state's window
// (seven loudspeakers' Pro screen beside a scrollbar across) asks once for a
// window that shows them all; a window the user or the work area makes
// lower again scrolls, and is not asked to grow for the same need. The need
// must stand for two frames: a container's first frame, and the frame
// after a scale change, lay out against sizes they do not have yet.
static void ui_fit_window_to_main_screen(AppState* app)
{
    u32 height = 0;
    if (app->mainScreenShortfall > 0.0f)
    {
        OA_Rectangle2 screen = app->orui.screenRect;
        height = (u32)ceilf(screen.max.y - screen.min.y + app->mainScreenShortfall);
    }
    u32 last = app->mainScreenNeed;
    app->mainScreenNeed = height;
    if (!height || height != last || height == app->windowFitHeight) return;
    app_request_window_fit(app, height);
}

void ui_display(AppState* app, AppInput* input, RenderCommands* commands)
{
    OruiState* orui = &app->orui;
    int disabled = ui_controls_disabled(app);

    u32 platformQuit = input->quitRequested;
    s32 barHeight = draw_menu_bar(orui, input, commands);
    if (barHeight != app->menuBarHeight)
    {
        app->menuBarHeight = barHeight;
        app_request_window_size(app);
    }

    ui_menu_actions(app);
    ui_update_quit_question(app, input, platformQuit);

    f32 whole = -1.0f;
    orui_layout_row(orui, 1, &whole, -1.0f, 0);
    OruiContainer* panel = orui_begin_panel(orui, OA_STR("main"), orui_layout_next(orui, 0.0f, FLT_MAX),
                                            OruiOpt_NoBorder);
    if (panel)
    {
        if (!app->update.active)
        {
            OruiStyle* style = orui_push_style(orui);
            style->padding = app->styles.padding;
            MainLayout layout = (MainLayout)app->workingSettings.preset.controlMode;
            // The screens are never laid out narrower than in a window of
            // the width they are made for: a narrower window (a small
            // screen at a large scale) scrolls them sideways rather than
            // squeezing their words.
            f32 least = ui_least_screens_width(app, panel);
            OruiLayout* room = orui_get_layout(orui);
            b32 narrow = room && room->rect.max.x - room->rect.min.x < least;
            if (app->settingsOpen == 1)
            {
                f32 columns[2] = {0.3f, 0.7f};
                if (narrow)
                {
                    f32 split = least - orui->style->spacing.x;
                    columns[0] = 0.3f * split;
                    columns[1] = 0.7f * split;
                }
                orui_layout_row(orui, 2, columns, -1.0f, narrow ? 0u : (u32)OruiLayout_Relative);
                screen_main(app, layout, disabled, 1);
                screen_settings(app, disabled);
            }
            else
            {
                orui_layout_row(orui, 1, narrow ? &least : &whole, -1.0f, 0);
                app->mainScreenShortfall = 0.0f;
                screen_main(app, layout, disabled, 0);
                ui_fit_window_to_main_screen(app);
            }
            orui_pop_style(orui);
        }
        else
            ui_firmware_panel(app);
        orui_end_panel(orui);
    }

    ui_hidden_source_shortcut(app, input);
    ui_preset_dialogs(app);
    ui_confirmation_dialogs(app);
    ui_about_window(app);
    // The popup waits while the quit question of an update that ended is
    // open: drawn over it, it would hide the question and take its click.
    if (!app->update.active && !ui_update_quit_question_open(app) &&
        (app->syncState == SyncState_Idle || app->syncState == SyncState_Requested))
        ui_connection_popup(app);
}
