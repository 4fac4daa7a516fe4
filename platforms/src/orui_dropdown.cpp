// orui_dropdown.cpp: the dropdown (see orui_dropdown.h).
#include "orui_dropdown.h"

#include <float.h>

// Bits of the popup's options the dropdown always sets (SetRect, OnlyIfOpen,
// PopupClose, NoTitle, NoResize) and the ones it always clears
// (SizeToContent, NoScroll).
#define DROPDOWN_POPUP_KEEP 0xffffd14fu
// The mask clears 0x2eb0 and this value puts 0x2c90 of that back, so 0x220 is what stays off. A
// change to one constant has to keep the other in step.
#define DROPDOWN_POPUP_SET 0x2c90u

#define DROPDOWN_BOTTOM_CORNERS 0x60u
#define DROPDOWN_TOP_CORNERS 0x18u

static b32 key_activated(AppInput* input, u32 key)
{
    ButtonState k = input->keys[key];
    return orui_key_went_down(k) || (k.isDown && k.transitions > 0);
}

// The next index in the direction with a non-empty name; `from` when none.
static u32 next_named(u32 count, OruiDropdownItemName itemName, void* user, u32 from, s32 direction)
{
    if (count == 0) return from;
    // Signed and wider than the index: a step back from 0 gives -1 and ends the loop, where a u32
    // would wrap to a huge index.
    s64 i = (s64)from + direction;
    while (i >= 0 && i < (s64)count)
    {
        if (itemName((u32)i, user).size) return (u32)i;
        i += direction;
    }
    return from;
}

// Since next_named gives back the starting index when nothing is found, an unchanged index means
// no move. The selection does not wrap at either end.
static b32 move_selection(u32 count, OruiDropdownItemName itemName, void* user, u32* selected, s32 direction)
{
    u32 to = next_named(count, itemName, user, *selected, direction);
    if (to == *selected) return 0;
    *selected = to;
    return 1;
}

u32 orui_dropdown(OruiState* state, u32 count, OruiDropdownItemName itemName, u32* selected, void* user, int,
                  OruiDropdownStyle* style)
{
    if (!style) style = &state->dropdownStyle;
    AppInput* input = state->input;
    u32 result = 0;

    // Hashes the pointer's value, not the index it points to, so the id survives a change of
    // selection. Pushing it keeps the popup's "!dropdown" id apart from those of other dropdowns.
    u32 id = orui_get_id(state, &selected, sizeof(selected));
    orui_push_id(state, id);
    OA_Rectangle2 rect = orui_layout_next(state, 0, FLT_MAX);
    f32 h = rect.max.y - rect.min.y;

    // The popup's place: below the control, or above it without room.
    u32 shown = OA_MIN(count, style->maxVisibleItems);
    // Three items of height 20 with padding 4 and spacing 2 need 8 + 60 + 4 = 72. Items with empty
    // names count too, as the names have not been asked for yet.
    f32 popupHeight = 2 * style->popupPadding.y + shown * h;
    // The test keeps shown - 1 from wrapping when the list is empty.
    if (shown > 1) popupHeight += (shown - 1) * style->popupSpacing.y;
    b32 below = rect.max.y + popupHeight <= state->screenRect.max.y;
    f32 border = style->button.frame.borderWidth;
    OA_Rectangle2 popupRect = below ? OA_Rectangle2{{rect.min.x, rect.max.y}, {rect.max.x, rect.max.y + popupHeight}}
                                    : OA_Rectangle2{{rect.min.x, rect.min.y - popupHeight}, {rect.max.x, rect.min.y}};
    popupRect.min.x += border;
    popupRect.min.y += border;
    popupRect.max.x -= border;
    popupRect.max.y -= border;

    u32 popupId = orui_get_id(state, OA_STR("!dropdown"));
    OruiContainer* popup = orui_get_container(state, popupId, OruiOpt_OnlyIfOpen);
    b32 open = popup && (popup->flags & OruiContainer_Open);
    u32 joined = below ? DROPDOWN_BOTTOM_CORNERS : DROPDOWN_TOP_CORNERS;
    OruiButtonStyle button = style->button;
    u32 popupCorners = 0;
    if (open)
    {
        // With the popup below, the button loses its bottom corner bits and the popup gets them,
        // so the two read as one shape; above, the same happens with the top corners.
        button.frame.frameFlags &= ~joined;
        popupCorners = joined;
    }

    u32 interaction = orui_update_control(state, id, rect, button.flags);
    b32 focused = state->focusId == id;
    u32 frameFlags = button.frame.frameFlags;
    if (focused)
    {
        // Pressed look: the two shading variants swap.
        if (frameFlags & OruiRect_ShadeB) frameFlags = (frameFlags & ~(u32)OruiRect_ShadeB) | OruiRect_ShadeA;
        else if (frameFlags & OruiRect_ShadeA) frameFlags = (frameFlags & ~(u32)OruiRect_ShadeA) | OruiRect_ShadeB;
    }
    OA_Rectangle2 inner = {{rect.min.x + button.insetMin.x, rect.min.y + button.insetMin.y},
                           {rect.max.x - button.insetMax.x, rect.max.y - button.insetMax.y}};
    orui_draw_control_frame(state, id, inner, button.frame.background[0], button.frame.background[1],
                            button.frame.background[2], button.frame.borderWidth, button.frame.borderColour,
                            button.flags, frameFlags, button.frame.cornerRadius);

    b32 scrollToSelection = 0;
    if (interaction & OruiResult_Activated)
    {
        if (open)
        {
            popup->flags &= ~(u32)OruiContainer_Open;
            open = 0;
        }
        else if ((popup = orui_get_container(state, popupId, 0)))
        {
            if (!state->forceHoverRoot)
            {
                state->hoverRoot = popup;
                state->nextHoverRoot = popup;
            }
            v2 p = state->mousePosition;
            popup->rect = OA_Rectangle2{p, {p.x + 1, p.y + 1}};
            popup->flags |= OruiContainer_Open;
            popup->zIndex = ++state->lastZIndex;
            scrollToSelection = 1;
            open = 1;
        }
    }

    // An index out of range, as in an empty list, shows the placeholder and does not reach
    // itemName.
    OA_String label = *selected < count ? itemName(*selected, user) : style->placeholder;
    v2 offset = button.textOffset;
    if (focused && input->mouseButtons[MouseButton_Left].isDown)
    {
        offset.x += button.pressedOffset.x;
        offset.y += button.pressedOffset.y;
    }
    orui_draw_control_text(state, button.font ? button.font : state->font, label, inner, button.textColour, offset,
                           button.flags);

    OruiStyle* popupStyle = orui_push_style(state);
    // The same padding and spacing as in popupHeight; the computed rectangle fits the rows only
    // while they agree.
    popupStyle->padding = style->popupPadding;
    popupStyle->spacing = style->popupSpacing;
    u32 options = (style->popupFlags & DROPDOWN_POPUP_KEEP) | DROPDOWN_POPUP_SET;
    if (orui_begin_window(state, popupId, OA_STR("!dropdown"), popupRect, options, popupCorners))
    {
        OruiContainer* container = orui_current_container(state);
        b32 closing = 0;
        state->keyListFrame = state->frame; // the arrow keys are the list's
        // In a list that has items, the arrow keys then start from a valid index. This change
        // alone leaves the result 0.
        if (*selected >= count) *selected = 0;
        if (key_activated(input, AppKey_Down) && move_selection(count, itemName, user, selected, 1))
        {
            result = 2;
            scrollToSelection = 1;
        }
        if (key_activated(input, AppKey_Up) && move_selection(count, itemName, user, selected, -1))
        {
            result = 2;
            scrollToSelection = 1;
        }
        // Enter only closes: the arrows have already written the selection and reported it in
        // their own frame.
        if (orui_key_went_down(input->keys[AppKey_Enter]) || orui_key_went_down(input->keys[AppKey_KeypadEnter]))
            closing = 1;

        f32 width = (container->body.max.x - container->body.min.x) - 2 * style->popupPadding.x;
        if (container->flags & OruiContainer_VScroll) width -= state->style->scrollbarWidth;
        orui_layout_row(state, 1, &width, h, 0);

        // Corners at the far end of the list round like the popup's.
        u32 firstShown = count, lastShown = count;
        // The ends must be known before any button is drawn, so the names are walked once ahead.
        // Both stay at count when no item has a name.
        for (u32 i = 0; i < count; i++)
            if (itemName(i, user).size)
            {
                if (firstShown == count) firstShown = i;
                lastShown = i;
            }
        s32 before = 0;
        for (u32 i = 0; i < count; i++)
        {
            OA_String name = itemName(i, user);
            if (!name.size) continue;
            // Counts shown items only, since unnamed ones take no row.
            if (i < *selected) ++before;
            orui_push_id(state, orui_get_id(state, &i, sizeof(i)));
            OruiButtonStyle itemStyle = i == *selected ? style->selectedItem : style->item;
            if (below && i == lastShown) itemStyle.frame.frameFlags |= DROPDOWN_BOTTOM_CORNERS;
            if (!below && i == firstShown) itemStyle.frame.frameFlags |= DROPDOWN_TOP_CORNERS;
            if (orui_button(state, name, 0, &itemStyle) & OruiButton_Clicked)
            {
                *selected = i;
                result = 2;
                closing = 1;
            }
            orui_pop_id(state);
        }
        // Also on the frame that opens the popup, before it knows it scrolls:
        // the container brings the scroll within its content next frame.
        if (scrollToSelection) container->scroll.y = (2 * style->popupPadding.y + h) * (f32)(before - 1);
        orui_end_window(state);
        // The flag is cleared after orui_end_window, so the list is still completed in the frame
        // that closes it.
        if (closing)
        {
            container->flags &= ~(u32)OruiContainer_Open;
            open = 0;
        }
    }
    else
    {
        open = 0;
        ButtonState left = input->mouseButtons[MouseButton_Left];
        // The wheel changes the closed dropdown only while it is hovered, was the last control
        // activated and nothing else scrolls; a negative wheel goes to the next item. Once the
        // pointer leaves, the activation is forgotten.
        if (state->hoverId == id && state->lastActivatedId == id && !state->scrollContainer && !left.isDown)
        {
            if (input->wheel < 0 && move_selection(count, itemName, user, selected, 1)) result = 2;
            else if (input->wheel > 0 && move_selection(count, itemName, user, selected, -1)) result = 2;
        }
        else if (state->hoverId != id && state->lastActivatedId == id) state->lastActivatedId = 0;
    }

    // A height of 20 gives an inset of 5 and a 10 by 10 arrow, 5 from the right edge.
    f32 inset = 0.25f * h;
    OA_Rectangle2 arrow = {{rect.max.x - h + inset, rect.min.y + inset}, {rect.max.x - inset, rect.max.y - inset}};
    // Drawn last because open is settled only after the popup has run.
    orui_draw_icon(state, open ? OruiIcon_TriangleUp : OruiIcon_TriangleDown, arrow,
                   state->style->colours[OruiColour_Text], style->popupFlags);

    orui_pop_style(state);
    orui_pop_id(state);
    return result;
}
