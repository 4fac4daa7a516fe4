// orui.cpp: control interaction, and the containers: lookup, root
// containers, windows with title bar, close button, resize grip and
// scrollbars, panels, overlays and popups.
//
// [SECTION] Interaction
// [SECTION] Container lookup and stacks
// [SECTION] Body and scrollbars
// [SECTION] Windows
// [SECTION] Panels, overlays, popups
#include <float.h>

#include "orui.h"
#include "orvik_log.h"
#include "orvik_strings.h"

// Decides which control the pointer hovers, focuses and activates, and builds windows, panels,
// overlays and popups as nested containers. A successful begin call pushes onto the container, id,
// layout and clip stacks, and its end call pops the same entries, so the two must be paired.
// Windows and overlays are roots: their draw commands lie between a head and a tail jump, and they
// compete by zIndex for nextHoverRoot. Panels share the root around them. Sizes measured when a
// container ends decide its scrollbars and fitted size when it is next begun, so layout follows
// content one frame late.
static b32 orui_inside(OA_Rectangle2 rect, v2 p)
{
    // The min edges belong to the rectangle and the max edges do not, so of two controls that meet
    // at x = 100 only the right one contains a pointer at 100.
    return p.x >= rect.min.x && p.y >= rect.min.y && p.x < rect.max.x && p.y < rect.max.y;
}

// [SECTION] Interaction
OruiContainer* orui_current_root(OruiState* state)
{
    // Searches from the innermost container outward, so a control in a panel finds the window
    // around it. The index is tested before it is decremented, so an empty stack gives null and
    // the unsigned counter never indexes below 0.
    for (u32 i = state->containerStackIndex; i-- > 0;)
    {
        if (state->containerStack[i]->flags & OruiContainer_Root) return state->containerStack[i];
    }
    return nullptr;
}

OruiContainer* orui_current_container(OruiState* state)
{
    return state->containerStackIndex ? state->containerStack[state->containerStackIndex - 1] : nullptr;
}

// The pointer must be in the rectangle, in the current clip and over the root that holds the
// hover. The last two depend on the stacks, so a control has to be updated between the begin and
// end of its container; outside a root nothing is reachable.
b32 orui_is_reachable(OruiState* state, OA_Rectangle2 rect)
{
    if (!orui_inside(rect, state->mousePosition)) return 0;
    if (!orui_inside(orui_current_clip(state), state->mousePosition)) return 0;
    OruiContainer* root = orui_current_root(state);
    return root && root == state->hoverRoot;
}

// A press on a reachable control gives it hover, focus and Activated in one call. Without
// KeepFocus the focus lasts while the button is held, and the first update with the button up
// reports FocusLost. An id of 0 can report hovering but never takes focus.
u32 orui_update_control(OruiState* state, u32 id, OA_Rectangle2 rect, u32 options)
{
    b32 reachable = orui_is_reachable(state, rect);
    u32 bits = reachable ? OruiResult_Hovered : 0u;
    // Sampled before anything changes. Focus gained further down is therefore not dropped in the
    // same call when press and release fell into one frame.
    b32 hadFocus = id != 0 && state->focusId == id;
    if (hadFocus) state->focusTouched = 1;
    // A disabled control gives up focus and hover without reporting FocusLost or HoverEnd, and can
    // still report Hovered.
    if (options & OruiOpt_Disabled)
    {
        if (hadFocus) state->focusId = 0;
        if (state->hoverId == id) state->hoverId = 0;
        return bits;
    }

    b32 wentDown = orui_left_went_down(state);
    b32 isDown = orui_left_is_down(state);
    if (reachable)
    {
        // A press claims the hover even if another control held it, because the focus step below
        // only looks at the control whose id is in hoverId.
        if (wentDown)
        {
            state->hoverId = id;
            bits |= OruiResult_HoverBegin;
        }
        else if (!isDown)
        {
            // A button held from an earlier frame hovers nothing new, so a
            // drag across controls leaves them alone.
            if (state->hoverId != id) bits |= OruiResult_HoverBegin;
            state->hoverId = id;
        }
    }

    if (hadFocus)
    {
        // The signed difference keeps the comparison right when the clock wraps: with repeatTime
        // at 0x54 and msClock still at 0xFFFFFFF5 the difference is -95, so the repeat is not due.
        // A press at 1000 sets 1300, the first frame after that fires, and each later repeat waits
        // 100 more from the frame that fired.
        if (reachable && (options & OruiOpt_Repeat) && isDown && (s32)(state->msClock - state->repeatTime) > 0)
        {
            state->repeatTime = state->msClock + 100u;
            state->clickId = 0;
            bits |= OruiResult_Activated;
        }
        else if (wentDown)
        {
            // A new press while focus is already held, as KeepFocus allows: inside the control it
            // renews the click record, elsewhere it ends the focus.
            if (reachable)
            {
                state->clickId = id;
                state->clickTime = state->msClock;
            }
            else
            {
                state->focusId = 0;
                state->focusTouched = 1;
                state->pressedId = 0;
                state->clickId = 0;
                bits |= OruiResult_FocusLost;
            }
        }
        if (!(options & OruiOpt_KeepFocus) && !isDown)
        {
            state->focusId = 0;
            state->focusTouched = 1;
            state->pressedId = 0;
            bits |= OruiResult_FocusLost;
        }
    }

    if (id != 0 && state->hoverId == id)
    {
        // pressedId lets one press activate one control: where two reachable controls overlap, the
        // first one updated sets it and the second finds it taken.
        if (reachable && wentDown && state->pressedId == 0)
        {
            state->focusId = id;
            state->focusTouched = 1;
            state->pressedId = id;
            state->lastActivatedId = id;
            state->clickId = id;
            state->clickTime = state->msClock;
            // Stored as corner minus pointer, so adding a later pointer position gives the dragged
            // corner. A rectangle at x = 40 pressed at 55 stores -15, and a pointer moved to 75
            // puts it at 60.
            state->dragOffset = v2{rect.min.x - state->mousePosition.x, rect.min.y - state->mousePosition.y};
            bits |= OruiResult_Activated;
            if (options & OruiOpt_Repeat) state->repeatTime = state->msClock + 300u;
        }
        else if (!reachable)
        {
            state->hoverId = 0;
            state->clickId = 0;
            bits |= OruiResult_HoverEnd;
        }
    }

    // Only a control with hover or focus takes an animation record, so idle controls do not use up
    // the pool.
    if (id == 0 || (state->focusId != id && state->hoverId != id)) return bits;
    if (!orui_find_anim_record(state, id)) orui_take_anim_record(state, id);
    return bits;
}

// [SECTION] Container lookup and stacks
OruiContainer* orui_get_container(OruiState* state, u32 id, u32 options)
{
    s32 index = orui_pool_get(state, id, state->containerPool, ORUI_CONTAINER_POOL_SIZE);
    if (index >= 0)
    {
        OruiContainer* container = &state->containers[index];
        // Looking up a closed container with OnlyIfOpen leaves its pool entry's lastFrame as it
        // was, but still returns the container. Callers must test the Open flag themselves, as
        // orui_begin_window does.
        if (!((options & OruiOpt_OnlyIfOpen) && !(container->flags & OruiContainer_Open)))
        {
            state->containerPool[index].lastFrame = state->frame;
        }
        return container;
    }
    // OnlyIfOpen never creates a container; null here means the id is not in the pool.
    if (options & OruiOpt_OnlyIfOpen) return nullptr;
    index = orui_pool_take(state, id, state->containerPool, ORUI_CONTAINER_POOL_SIZE);
    if (index < 0) return nullptr;
    OruiContainer* container = &state->containers[index];
    *container = OruiContainer{};
    // A new container starts open, with an empty rect and no content size. orui_begin_window
    // recognises it by the zero width. The raised zIndex puts it above everything raised before,
    // while the root window stays at 0.
    container->flags = OruiContainer_Open;
    if (id != ORUI_ROOT_WINDOW_ID && container != state->rootWindow) container->zIndex = ++state->lastZIndex;
    return container;
}

static void orui_push_container(OruiState* state, OruiContainer* container)
{
    if (state->containerStackIndex < ORUI_MAX_CONTAINER_STACK)
    {
        state->containerStack[state->containerStackIndex++] = container;
        return;
    }
    OA_ASSERT(state->containerStackIndex, <, ORUI_MAX_CONTAINER_STACK);
}

static void orui_pop_container(OruiState* state)
{
    if (state->containerStackIndex > 0) --state->containerStackIndex;
    else OA_ASSERT(state->containerStackIndex, >, 0);
}

// A container that cannot be begun whole is not begun at all, so its end
// never pops what others pushed: the container, id and layout stacks need
// one entry each and the clip stack `clips`.
static b32 orui_room_for_container(OruiState* state, u32 clips)
{
    if (state->containerStackIndex >= ORUI_MAX_CONTAINER_STACK)
    {
        OA_ASSERT(state->containerStackIndex, <, ORUI_MAX_CONTAINER_STACK);
        return 0;
    }
    if (state->idStackIndex >= ORUI_MAX_ID_STACK)
    {
        OA_ASSERT(state->idStackIndex, <, ORUI_MAX_ID_STACK);
        return 0;
    }
    if (state->layoutStackIndex >= ORUI_MAX_LAYOUT_STACK)
    {
        OA_ASSERT(state->layoutStackIndex, <, ORUI_MAX_LAYOUT_STACK);
        return 0;
    }
    // The other stacks need one free entry, this one needs `clips` of them; a sum equal to the
    // limit still fits.
    if (state->clipStackIndex + clips > ORUI_MAX_CLIP_STACK)
    {
        OA_ASSERT(state->clipStackIndex + clips, <=, ORUI_MAX_CLIP_STACK);
        return 0;
    }
    return 1;
}

// The container's rect must be final for this frame before this call, since the hover candidates
// are chosen from it here.
void orui_begin_root_container(OruiState* state, OruiContainer* container)
{
    orui_push_container(state, container);
    b32 listed = 0;
    for (u32 i = 0; i < state->rootListIndex; ++i)
    {
        if (state->rootList[i] == container) listed = 1;
    }
    if (listed)
    {
        // Begun again this frame (a popup's overlay, then another under the
        // same seed): the earlier segment's tail leads on to the new one, and
        // the root is linked once, at its later segment.
        if (container->tail) orui_set_jump(container->tail, (OruiCommand*)(state->commandList + state->commandListIndex));
    }
    else if (state->rootListIndex < ORUI_MAX_CONTAINER_STACK)
    {
        state->rootList[state->rootListIndex++] = container;
    }
    else
    {
        OA_ASSERT(state->rootListIndex, <, ORUI_MAX_CONTAINER_STACK);
    }
    container->flags |= OruiContainer_Root;
    // The head's target is only a placeholder until orui_end_root_commands knows where the segment
    // ends.
    container->head = orui_push_command(state, OruiCommand_Jump, sizeof(OruiJumpCommand));
    orui_set_jump(container->head, nullptr);
    container->tail = nullptr;
    // The comparison is strict, so of two roots with equal zIndex the one begun first keeps the
    // hover.
    if (orui_inside(container->rect, state->mousePosition) &&
        (!state->nextHoverRoot || container->zIndex > state->nextHoverRoot->zIndex))
    {
        state->nextHoverRoot = container;
    }
    // Chosen by the same test but kept apart: a modal window or an opening popup overrides
    // nextHoverRoot and leaves pointerRoot as the topmost root really under the pointer.
    if (orui_inside(container->rect, state->mousePosition) &&
        (!state->pointerRoot || container->zIndex > state->pointerRoot->zIndex))
    {
        state->pointerRoot = container;
    }
    // Not intersected with the clip in force, so a root begun inside another window is not cut off
    // at that window's body.
    orui_push_clip_unintersected(state, ORUI_UNCLIPPED);
}

// The tail of the root on top; its head then skips it until the frame end
// links the roots in z order.
static void orui_end_root_commands(OruiState* state, OruiContainer* container)
{
    container->tail = orui_push_command(state, OruiCommand_Jump, sizeof(OruiJumpCommand));
    orui_set_jump(container->tail, nullptr);
    // Taken after the tail was pushed, so the head lands past the tail and skips the whole
    // segment.
    orui_set_jump(container->head, (OruiCommand*)(state->commandList + state->commandListIndex));
}

// [SECTION] Body and scrollbars
static void orui_wheel_target(OruiState* state, OruiContainer* container, OA_Rectangle2 body)
{
    // A later call overwrites an earlier one, and nested panels are begun after their parent, so
    // the innermost scrollable container under the pointer gets the wheel. Once scrollContainer is
    // set, only that container can be the target.
    if (orui_inside(body, state->mousePosition) && orui_inside(orui_current_clip(state), state->mousePosition) &&
        orui_current_root(state) == state->hoverRoot &&
        (!state->scrollContainer || state->scrollContainer == container))
    {
        state->scrollTarget = container;
    }
}

// One scrollbar: axis 1 vertical, 0 horizontal. content and view are the
// lengths along the axis; strip is the bar's whole area.
static void orui_scrollbar(OruiState* state, OruiContainer* container, u32 id, OA_Rectangle2 strip, f32 content,
                           f32 view, u32 axis, f32 g)
{
    f32* scroll = axis ? &container->scroll.y : &container->scroll.x;
    // orui_push_container_body calls this only when content is longer than view, which keeps the
    // range positive and the divisions by content and range valid.
    f32 range = content - view;
    OruiStyle* style = state->style;
    OA_Rectangle2 track = {{strip.min.x + 8.0f * g, strip.min.y + 8.0f * g},
                           {strip.max.x - 8.0f * g, strip.max.y - 8.0f * g}};
    f32 trackStart = axis ? track.min.y : track.min.x;
    f32 trackLength = axis ? track.max.y - track.min.y : track.max.x - track.min.x;
    // The thumb takes the visible share of the track: a view of 300 in content of 1200 on a track
    // of 280 gives 70, unless the style's minimum is longer.
    f32 thumbLength = OA_MAX(style->thumbMinLength, view * trackLength / content);
    u32 bits = orui_update_control(state, id, strip, 0);
    // The first test catches a press released within the same frame, when the button no longer
    // reads as down. The second follows a held drag even after the pointer has left the strip.
    if (((bits & OruiResult_Hovered) && orui_left_went_down(state)) ||
        (state->focusId == id && orui_left_is_down(state)))
    {
        // The thumb's travel covers the whole range, so that its end is the
        // content's end also when the thumb is held at its minimum length.
        f32 pointer = axis ? state->mousePosition.y : state->mousePosition.x;
        f32 travel = trackLength - thumbLength;
        *scroll = travel > 0.0f ? range * (pointer - trackStart - thumbLength * 0.5f) / travel : 0.0f;
    }
    // Written as a negated comparison so that NaN is reset to 0 as well. The upper clamp also
    // pulls the scroll back after the content has shrunk.
    if (!(*scroll >= 0.0f)) *scroll = 0.0f;
    if (*scroll > range) *scroll = range;
    f32 thumbStart = trackStart + (trackLength - thumbLength) * *scroll / range;
    OA_Rectangle2 thumb = track;
    if (axis)
    {
        thumb.min.y = thumbStart;
        thumb.max.y = thumbStart + thumbLength;
    }
    else
    {
        thumb.min.x = thumbStart;
        thumb.max.x = thumbStart + thumbLength;
    }
    v4* colours = style->colours;
    // Track and thumb blend by the same id, so they light up together.
    orui_draw_rect(state, track,
                   orui_blend_colours(state, id, colours[OruiColour_ScrollTrack], colours[OruiColour_ScrollTrackHover],
                                      colours[OruiColour_ScrollTrackActive]),
                   OruiRect_RoundAll, -1.0f);
    orui_draw_rect(state, thumb,
                   orui_blend_colours(state, id, colours[OruiColour_ScrollThumb], colours[OruiColour_ScrollThumbHover],
                                      colours[OruiColour_ScrollThumbActive]),
                   OruiRect_RoundAll, -1.0f);
}

// Reserves room for the scrollbars, handles them, and pushes the layout the content is placed in.
// The caller pushes the container's id first, since the scrollbar ids are made from fixed names,
// and pops the layout in the matching end call.
void orui_push_container_body(OruiState* state, OruiContainer* container, OA_Rectangle2 body, u32 options)
{
    OruiStyle* style = state->style;
    v2 padding = style->padding;
    OA_Rectangle2 inner = body;
    if (!(options & OruiOpt_NoScroll))
    {
        orui_push_clip(state, body);
        f32 w = style->scrollbarWidth;
        f32 g = orui_units(state, 0.02f);
        f32 cw = 2.0f * padding.x + container->contentSize.x;
        f32 ch = 2.0f * padding.y + container->contentSize.y;
        u32 idX = orui_get_id(state, OA_STR("!scrollbar-x"));
        u32 idY = orui_get_id(state, OA_STR("!scrollbar-y"));
        // The body stored last frame is compared with the content measured last frame, so both
        // sizes belong to the same layout.
        f32 lastWidth = container->body.max.x - container->body.min.x;
        f32 lastHeight = container->body.max.y - container->body.min.y;
        // Content must exceed the body by more than 1.0 before a bar appears: 400.6 in a body of
        // 400 shows none. The bar's width and gap are taken from this frame's inner area, so the
        // content is laid out beside it.
        if (ch > lastHeight + 1.0f)
        {
            container->flags |= OruiContainer_VScroll;
            inner.max.x -= g + w;
        }
        else container->flags &= ~(u32)OruiContainer_VScroll;
        if (cw > lastWidth + 1.0f)
        {
            container->flags |= OruiContainer_HScroll;
            inner.max.y -= g + w;
        }
        else container->flags &= ~(u32)OruiContainer_HScroll;

        f32 viewHeight = inner.max.y - inner.min.y;
        // The flag rests on last frame's body, so this frame's height is tested too: a body that
        // has just grown may already fit its content. In each of these cases the scroll returns to
        // 0 and orui_scrollbar is not called.
        if (!(container->flags & OruiContainer_VScroll) || viewHeight <= 0.0f || ch - viewHeight <= 0.0f)
        {
            container->scroll.y = 0.0f;
        }
        else
        {
            OA_Rectangle2 strip = {{body.max.x - w, inner.min.y}, {body.max.x, inner.max.y}};
            orui_scrollbar(state, container, idY, strip, ch, viewHeight, 1, g);
            orui_wheel_target(state, container, body);
        }

        f32 viewWidth = inner.max.x - inner.min.x;
        if (!(container->flags & OruiContainer_HScroll) || viewWidth <= 0.0f || cw - viewWidth <= 0.0f)
        {
            container->scroll.x = 0.0f;
        }
        else
        {
            OA_Rectangle2 strip = {{inner.min.x, body.max.y - w}, {inner.max.x, body.max.y}};
            orui_scrollbar(state, container, idX, strip, cw, viewWidth, 0, g);
            orui_wheel_target(state, container, body);
            // The wheel turns horizontal only over the horizontal bar itself, and only if this
            // container did become the target.
            if (state->scrollTarget == container && orui_inside(strip, state->mousePosition))
            {
                state->wheelHorizontal = 1;
            }
        }
        orui_pop_clip(state);
    }
    container->body = inner;
    // Scrolling shifts both edges alike, so the layout keeps its size. An inner height from 0 to
    // 300 with padding 10 and scroll 50 gives -40 to 240, still 280 high.
    orui_push_layout(state, OA_Rectangle2{{inner.min.x + padding.x - container->scroll.x,
                                           inner.min.y + padding.y - container->scroll.y},
                                          {inner.max.x - padding.x - container->scroll.x,
                                           inner.max.y - padding.y - container->scroll.y}});
}

// [SECTION] Windows
int orui_begin_window(OruiState* state, u32 id, OA_String title, OA_Rectangle2 rect, u32 options, u32 rectFlags)
{
    // Returns 1 only when all stacks were pushed, and then orui_end_window must follow. On 0
    // nothing has been pushed and the end must not be called.
    OruiContainer* c = orui_get_container(state, id, options);
    if (!c || !(c->flags & OruiContainer_Open)) return 0;
    // The root clip, the body's clip and the scrollbars' clip.
    if (!orui_room_for_container(state, 3)) return 0;
    orui_push_id(state, id);
    // The caller's rect counts only for a container that has no width yet, or with SetRect.
    // Otherwise the stored one is kept, which is how moves and resizes last from frame to frame.
    if ((options & OruiOpt_SetRect) || c->rect.max.x - c->rect.min.x == 0.0f) c->rect = rect;
    orui_begin_root_container(state, c);

    OruiStyle* style = state->style;
    v4* colours = style->colours;
    f32 g = orui_units(state, 0.02f);
    b32 isRoot = c == state->rootWindow;
    b32 wentDown = orui_left_went_down(state);
    b32 isDown = orui_left_is_down(state);
    // This frame draws the rect as it was begun; moves show from the next.
    OA_Rectangle2 r = c->rect;
    v2 size = {r.max.x - r.min.x, r.max.y - r.min.y};

    if (!(options & OruiOpt_NoFrame))
    {
        orui_draw_rect(state, r, isRoot ? colours[OruiColour_RootBackground] : colours[OruiColour_WindowBackground],
                       isRoot ? 0u : rectFlags, -1.0f);
        if (!(options & OruiOpt_NoBorder) && colours[OruiColour_Border].w != 0.0f)
        {
            orui_set_thickness(orui_draw_rect(state, r, colours[OruiColour_Border], rectFlags | OruiRect_Outline, -1.0f),
                               g);
        }
    }

    b32 hasTitle = !(options & OruiOpt_NoTitle);
    OA_Rectangle2 strip = {r.min, {r.max.x, r.min.y + style->titleHeight}};
    OA_Rectangle2 bar = strip;
    if (!(options & OruiOpt_NoFrame))
    {
        // The bar is drawn inside the outline so as not to cover it; `strip` keeps the full width
        // for dragging.
        bar.min.x += g;
        bar.min.y += g;
        bar.max.x -= g;
        bar.max.y -= g;
    }
    if (hasTitle)
    {
        u32 flags = rectFlags & ~(u32)(OruiRect_RoundBottomLeft | OruiRect_RoundBottomRight);
        if (options & OruiOpt_TitleShadeA) flags |= OruiRect_ShadeA;
        else if (options & OruiOpt_TitleShadeB) flags |= OruiRect_ShadeB;
        v4 titleColour = colours[OruiColour_TitleBar];
        // NoFrame is masked out, so a window without a frame still gets a drawn title bar.
        orui_draw_control_frame(state, id, bar, titleColour, colour_accent(titleColour, 0.08f),
                                colour_accent(titleColour, 0.12f), 0.0f, v4{}, options & ~(u32)OruiOpt_NoFrame, flags,
                                -1.0f);
    }

    f32 closeSide = 0.0f;
    if (!(options & OruiOpt_NoClose))
    {
        u32 closeId = orui_get_id(state, OA_STR("!close"));
        closeSide = bar.max.y - bar.min.y;
        OA_Rectangle2 square = {{bar.max.x - closeSide, bar.min.y}, bar.max};
        f32 inset = closeSide * 0.25f;
        orui_draw_icon(state, OruiIcon_Close,
                       OA_Rectangle2{{square.min.x + inset, square.min.y + inset},
                                     {square.max.x - inset, square.max.y - inset}},
                       colours[OruiColour_TitleText], options);
        orui_update_control(state, closeId, square, options);
        // At the press, also when press and release fell into one frame.
        if (state->focusId == closeId && (isDown || wentDown)) c->flags &= ~(u32)OruiContainer_Open;
    }

    v2 newMin = r.min;
    if (hasTitle)
    {
        u32 titleId = orui_get_id(state, OA_STR("!title"));
        OA_Rectangle2 drag = strip;
        // Leaves out the close square, so pressing it cannot start a drag. closeSide is 0 when
        // there is no close button.
        drag.max.x -= closeSide;
        orui_update_control(state, titleId, drag, options);
        f32 shade = (options & (OruiOpt_TitleShadeA | OruiOpt_TitleShadeB)) ? orui_units(state, 0.12f) : 0.0f;
        orui_draw_control_text(state, state->font, title, bar, colours[OruiColour_TitleText],
                               v2{style->padding.x + shade, 0.0f}, options);
        if (state->focusId == titleId && isDown)
        {
            // dragOffset was measured from the strip's corner, which is the window's corner too,
            // so the sum is the window's new position.
            newMin = v2{state->mousePosition.x + state->dragOffset.x, state->mousePosition.y + state->dragOffset.y};
        }
    }
    if (state->rootWindow)
    {
        // Keeps a title bar inside the root window; the top-left corner wins
        // over the bottom-right for a window larger than the root.
        OA_Rectangle2 root = state->rootWindow->rect;
        // In a root from 0 to 1000 a window 300 wide stops at x = 700. One 1200 wide has its limit
        // at -200, which the outer maximum lifts to 0. Vertically only the title height counts, so
        // the rest of a window may hang below the root.
        v2 highest = {root.max.x - size.x, root.max.y - style->titleHeight};
        newMin.x = OA_MAX(OA_MIN(newMin.x, highest.x), root.min.x);
        newMin.y = OA_MAX(OA_MIN(newMin.y, highest.y), root.min.y);
    }
    c->rect = OA_Rectangle2{newMin, {newMin.x + size.x, newMin.y + size.y}};

    f32 top = hasTitle ? bar.max.y : r.min.y;
    if (!(options & OruiOpt_NoResize))
    {
        f32 grip = style->gripSize;
        // The body ends above the grip's row, so content and scrollbars never lie under the resize
        // corner.
        orui_push_container_body(state, c, OA_Rectangle2{{r.min.x, top}, {r.max.x, r.max.y - grip}}, options);
        u32 resizeId = orui_get_id(state, OA_STR("!resize"));
        OA_Rectangle2 square = {{r.max.x - grip, r.max.y - grip}, r.max};
        orui_draw_icon(state, OruiIcon_ResizeGrip, square, colours[OruiColour_TitleText], options);
        orui_update_control(state, resizeId, square, options);
        if (state->focusId == resizeId && isDown)
        {
            // Grows from the size at the start of the frame by the mouse movement, but never below
            // 5 by 3 units. Only the max corner moves.
            v2 newSize = {OA_MAX(orui_units(state, 5.0f), size.x + state->mouseDelta.x),
                          OA_MAX(orui_units(state, 3.0f), size.y + state->mouseDelta.y)};
            c->rect.max = v2{c->rect.min.x + newSize.x, c->rect.min.y + newSize.y};
        }
    }
    else
    {
        orui_push_container_body(state, c, OA_Rectangle2{{r.min.x, top}, r.max}, options);
    }

    if (options & OruiOpt_SizeToContent)
    {
        OruiLayout* layout = orui_get_layout(state);
        v2 old = {c->rect.max.x - c->rect.min.x, c->rect.max.y - c->rect.min.y};
        // Window size minus layout size is what title, padding and bars take up: a window 400 wide
        // with a layout of 380 and content of 250 becomes 270. The content size comes from the
        // previous frame, so a new window first shrinks to that surround and fits one frame later.
        v2 fitted = {old.x - (layout->rect.max.x - layout->rect.min.x) + c->contentSize.x,
                     old.y - (layout->rect.max.y - layout->rect.min.y) + c->contentSize.y};
        if (options & OruiOpt_Centre)
        {
            v2 centre = {(c->rect.min.x + c->rect.max.x) * 0.5f, (c->rect.min.y + c->rect.max.y) * 0.5f};
            c->rect = OA_Rectangle2{{centre.x - fitted.x * 0.5f, centre.y - fitted.y * 0.5f},
                                    {centre.x + fitted.x * 0.5f, centre.y + fitted.y * 0.5f}};
        }
        else if (options & OruiOpt_AlignEnd)
        {
            c->rect.min = v2{c->rect.max.x - fitted.x, c->rect.max.y - fitted.y};
        }
        else
        {
            c->rect.max = v2{c->rect.min.x + fitted.x, c->rect.min.y + fitted.y};
        }
    }

    // A left or right press closes the popup unless the popup holds the hover.
    // orui_open_overlayed_popup hands it the hover when it opens, so that the opening press does
    // not close it again.
    if ((options & OruiOpt_PopupClose) && state->input &&
        (wentDown || orui_mouse_went_down(state->input->mouseButtons[MouseButton_Right])) && state->hoverRoot != c)
    {
        c->flags &= ~(u32)OruiContainer_Open;
    }
    if (options & OruiOpt_Modal)
    {
        // Takes the hover wherever the pointer is. forceHoverRoot also stops
        // orui_open_overlayed_popup from handing the hover to a popup.
        state->nextHoverRoot = c;
        state->forceHoverRoot = 1;
    }
    // Left on the stack for the caller's content; orui_end_window pops it before the root's clip.
    orui_push_clip(state, c->body);
    return 1;
}

void orui_end_window(OruiState* state)
{
    OruiContainer* c = orui_current_container(state);
    if (!c)
    {
        OA_ASSERT(state->containerStackIndex, >, 0);
        return;
    }
    orui_pop_clip(state);
    orui_end_root_commands(state, c);
    orui_pop_clip(state);
    OruiLayout* layout = orui_get_layout(state);
    // Must be read before the layout is popped.
    if (layout) c->contentSize = orui_layout_content_size(layout);
    orui_pop_container(state);
    orui_pop_layout(state);
    orui_pop_id(state);
}

// [SECTION] Panels, overlays, popups
OruiContainer* orui_begin_panel(OruiState* state, OA_String name, OA_Rectangle2 rect, u32 options)
{
    // The panel's own clip and the scrollbars' clip.
    if (!orui_room_for_container(state, 2)) return nullptr;
    u32 id = orui_get_id(state, name);
    OruiContainer* c = orui_get_container(state, id, options);
    if (!c) return nullptr;
    orui_push_id(state, id);
    // Unlike a window, a panel takes the caller's rect every time, so its position is never
    // remembered here.
    c->rect = rect;
    if (!(options & OruiOpt_NoFrame))
    {
        v4* colours = state->style->colours;
        orui_draw_rect(state, rect, colours[OruiColour_PanelBackground], OruiRect_RoundAll, -1.0f);
        if (!(options & OruiOpt_NoBorder) && colours[OruiColour_Border].w != 0.0f)
        {
            orui_set_thickness(orui_draw_rect(state, rect, colours[OruiColour_Border], OruiRect_RoundAll | OruiRect_Outline,
                                              -1.0f),
                               orui_units(state, 0.02f));
        }
    }
    // Pushed without the root steps: a panel has no jump commands of its own, stays inside the
    // current clip and is hit-tested through the root around it.
    orui_push_container(state, c);
    orui_push_container_body(state, c, rect, options);
    orui_push_clip(state, c->body);
    return c;
}

void orui_end_panel(OruiState* state)
{
    OruiContainer* c = orui_current_container(state);
    if (!c)
    {
        OA_ASSERT(state->containerStackIndex, >, 0);
        return;
    }
    // One clip to pop, where orui_end_window has two, since a panel has no root clip.
    orui_pop_clip(state);
    OruiLayout* layout = orui_get_layout(state);
    if (layout) c->contentSize = orui_layout_content_size(layout);
    orui_pop_container(state);
    orui_pop_layout(state);
    orui_pop_id(state);
}

// Begins and ends within this call, so nothing can be nested in it, and the caller has nothing to
// end. The returned container serves for adjusting its zIndex.
OruiContainer* orui_overlay(OruiState* state, v4 colour)
{
    if (!orui_room_for_container(state, 1)) return nullptr;
    u32 id = orui_get_id(state, OA_STR("!overlay"));
    OruiContainer* c = orui_get_container(state, id, 0);
    if (!c) return nullptr;
    c->rect = c->body = state->screenRect;
    c->flags |= OruiContainer_NoRaise;
    orui_begin_root_container(state, c);
    orui_push_id(state, id);
    orui_push_layout(state, c->body);
    orui_draw_rect(state, state->screenRect, colour, 0, -1.0f);
    orui_end_root_commands(state, c);
    orui_pop_clip(state);
    c->contentSize = orui_layout_content_size(orui_get_layout(state));
    orui_pop_container(state);
    orui_pop_layout(state);
    orui_pop_id(state);
    return c;
}

void orui_open_overlayed_popup(OruiState* state, u32 popupId, int atMouse)
{
    s32 index = orui_pool_get(state, popupId, state->containerPool, ORUI_CONTAINER_POOL_SIZE);
    // Sampled before orui_get_container, which creates a missing container already open. Asked
    // afterwards, a new popup would count as open and would not be placed at the mouse.
    b32 wasOpen = index >= 0 && (state->containers[index].flags & OruiContainer_Open);
    OruiContainer* c = orui_get_container(state, popupId, 0);
    if (!c) return;
    if (!state->forceHoverRoot)
    {
        state->hoverRoot = c;
        state->nextHoverRoot = c;
    }
    if (atMouse && !wasOpen)
    {
        v2 p = state->mousePosition;
        // One unit wide rather than empty, so orui_begin_window keeps this position instead of
        // taking the caller's rect.
        c->rect = OA_Rectangle2{p, {p.x + 1.0f, p.y + 1.0f}};
    }
    c->flags |= OruiContainer_Open;
    if (c != state->rootWindow) c->zIndex = ++state->lastZIndex;
    OruiContainer* overlay = orui_overlay(state, v4{0.0f, 0.0f, 0.0f, 0.0f});
    if (overlay && overlay != state->rootWindow)
    {
        // With lastZIndex at 7 and an overlay that already exists, the popup gets 8 and the
        // overlay 9; the swap leaves the popup at 9 and the overlay at 8.
        overlay->zIndex = ++state->lastZIndex;
        // The overlay right below the popup catches the presses outside it.
        s32 z = overlay->zIndex;
        overlay->zIndex = c->zIndex;
        c->zIndex = z;
    }
}
