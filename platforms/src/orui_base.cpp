// orui_base.cpp: the toolkit's state: ids and the id stack, the retained
// pools, the animation records, the frame's begin and end, the command list
// with its clip stack, and the drawing operations every control uses.
//
// [SECTION] Units and input
// [SECTION] Ids
// [SECTION] Pools and animation records
// [SECTION] Command list
// [SECTION] Clip stack
// [SECTION] Drawing
// [SECTION] Control frame and text
// [SECTION] Frame
#include <float.h>
#include <math.h>
#include <string.h>

#include "orui.h"
#include "orvik_log.h"
#include "orvik_strings.h"

extern PlatformApi gPlatform;

// [SECTION] Units and input
f32 orui_font_units(PackedFont* font, f32 k)
{
    f32 value = k * (font ? font->lineHeight : 0.0f);
    return value == 0.0f ? 1.0f : value;
}

f32 orui_units(OruiState* state, f32 k) { return orui_font_units(state->font, k); }

b32 orui_left_went_down(OruiState* state)
{
    return state->input ? orui_mouse_went_down(state->input->mouseButtons[MouseButton_Left]) : 0;
}

b32 orui_left_is_down(OruiState* state)
{
    return state->input ? state->input->mouseButtons[MouseButton_Left].isDown : 0;
}

b32 orui_keys_free_for_hover(OruiState* state)
{
    if (state->focusId) return 0;
    // The list may be drawn after the control that asks.
    return state->keyListFrame == 0 || state->frame - state->keyListFrame > 1;
}

u32 orui_key_presses(AppInput* input, u32 key, b32 repeats, u32* modifiers, u32 capacity)
{
    if (!input || key == 0 || key >= AppKey_Count) return 0;
    u32 count = 0;
    if (input->eventCount == 0)
    {
        ButtonState k = input->keys[key];
        b32 activated = orui_key_went_down(k) || (repeats && k.isDown && k.transitions > 0);
        if (activated && capacity) modifiers[count++] = input->modifiers;
        return count;
    }
    for (u32 i = 0; i < input->eventCount && i < APP_INPUT_EVENT_CAPACITY && count < capacity; ++i)
    {
        const AppInputEvent* event = &input->events[i];
        if (event->code != key) continue;
        if (event->kind == AppInputEvent_KeyPress || (repeats && event->kind == AppInputEvent_KeyRepeat))
            modifiers[count++] = event->modifiers;
    }
    return count;
}

u32 orui_press_modifiers(AppInput* input, u32 button)
{
    if (!input) return 0;
    for (u32 i = 0; i < input->eventCount && i < APP_INPUT_EVENT_CAPACITY; ++i)
    {
        const AppInputEvent* event = &input->events[i];
        if (event->kind == AppInputEvent_ButtonPress && event->code == button) return event->modifiers;
    }
    return input->modifiers;
}

// Where the frame's first press of the left or right button happened: the
// toolkit takes the press there, whatever the pointer did after it.
static b32 orui_press_position(AppInput* input, v2* clip)
{
    for (u32 i = 0; i < input->eventCount && i < APP_INPUT_EVENT_CAPACITY; ++i)
    {
        const AppInputEvent* event = &input->events[i];
        if (event->kind != AppInputEvent_ButtonPress) continue;
        if (event->code != MouseButton_Left && event->code != MouseButton_Right) continue;
        *clip = event->mouseClipPosition;
        return 1;
    }
    return 0;
}

// The root under a point among the roots of the last frame (sorted by z at
// its end), as that frame's pointer rule would have found it.
static OruiContainer* orui_root_at(OruiState* state, v2 point)
{
    OruiContainer* best = nullptr;
    for (u32 i = 0; i < state->rootListIndex && i < ORUI_MAX_CONTAINER_STACK; ++i)
    {
        OruiContainer* root = state->rootList[i];
        b32 inside = root && point.x >= root->rect.min.x && point.x < root->rect.max.x && point.y >= root->rect.min.y &&
                     point.y < root->rect.max.y;
        if (inside && (!best || root->zIndex > best->zIndex)) best = root;
    }
    return best;
}

// [SECTION] Ids
u32 orui_hash_bytes(u32 seed, const void* data, u32 size)
{
    const u8* bytes = (const u8*)data;
    u32 hash = seed;
    for (u32 i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= ORUI_HASH_PRIME;
    }
    return hash == 0xffffffffu ? 0u : hash;
}

u32 orui_get_id(OruiState* state, const void* data, u32 size)
{
    u32 seed = state->idStackIndex ? state->idStack[state->idStackIndex - 1] : ORUI_HASH_SEED;
    u32 id = orui_hash_bytes(seed, data, size);
    state->lastId = id;
    return id;
}

void orui_push_id(OruiState* state, u32 id)
{
    if (state->idStackIndex < ORUI_MAX_ID_STACK)
    {
        state->idStack[state->idStackIndex++] = id;
        return;
    }
    OA_ASSERT(state->idStackIndex, <, ORUI_MAX_ID_STACK);
    ++state->idOverflow;
}

void orui_pop_id(OruiState* state)
{
    if (state->idOverflow)
    {
        --state->idOverflow;
        return;
    }
    if (state->idStackIndex > 0) --state->idStackIndex;
    else OA_ASSERT(state->idStackIndex, >, 0);
}

// [SECTION] Pools and animation records
s32 orui_pool_get(OruiState* state, u32 id, OruiPoolItem* pool, u32 count)
{
    (void)state;
    for (u32 i = 0; i < count; ++i)
    {
        if (pool[i].id == id) return (s32)i;
    }
    return -1;
}

s32 orui_pool_take(OruiState* state, u32 id, OruiPoolItem* pool, u32 count)
{
    s32 result = -1;
    for (u32 i = 0; i < count; ++i)
    {
        if (pool[i].lastFrame < state->frame && (result < 0 || pool[i].lastFrame < pool[result].lastFrame))
        {
            result = (s32)i;
        }
    }
    OA_ASSERT(result, >, -1);
    if (result >= 0)
    {
        pool[result].id = id;
        pool[result].lastFrame = state->frame;
    }
    return result;
}

static u32 orui_anim_home(u32 id) { return (id * 2654435761u) >> 21; }

static void orui_anim_index_insert(OruiState* state, u32 id, u32 record)
{
    u32 mask = ORUI_ANIM_INDEX_SIZE - 1;
    u32 at = orui_anim_home(id);
    while (state->animIndex[at])
    {
        // A second record of the same id takes the entry over.
        if (state->animRecords[state->animIndex[at] - 1].id == id) break;
        at = (at + 1) & mask;
    }
    state->animIndex[at] = (u16)(record + 1);
}

// Removes the entry of the record (under its current id), shifting the
// entries after it back so that no probe sequence breaks.
static void orui_anim_index_remove(OruiState* state, u32 id, u32 record)
{
    u32 mask = ORUI_ANIM_INDEX_SIZE - 1;
    u32 at = orui_anim_home(id);
    while (state->animIndex[at] && state->animIndex[at] != record + 1) at = (at + 1) & mask;
    if (!state->animIndex[at]) return;
    u32 hole = at;
    for (u32 next = (hole + 1) & mask; state->animIndex[next]; next = (next + 1) & mask)
    {
        u32 home = orui_anim_home(state->animRecords[state->animIndex[next] - 1].id);
        b32 stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (stays) continue;
        state->animIndex[hole] = state->animIndex[next];
        hole = next;
    }
    state->animIndex[hole] = 0;
}

void orui_init_anim_records(OruiState* state)
{
    OruiAnimRecord* sentinel = &state->animLru;
    OruiAnimRecord* previous = sentinel;
    for (u32 i = 0; i < ORUI_ANIM_INDEX_SIZE; ++i) state->animIndex[i] = 0;
    for (u32 i = 0; i < ORUI_ANIM_RECORD_COUNT; ++i)
    {
        OruiAnimRecord* record = &state->animRecords[i];
        record->prev = previous;
        previous->next = record;
        previous = record;
        if (record->id) orui_anim_index_insert(state, record->id, i);
    }
    previous->next = sentinel;
    sentinel->prev = previous;
}

OruiAnimRecord* orui_find_anim_record(OruiState* state, u32 id)
{
    // Id 0 is "no control": unused records carry it.
    if (id == 0) return nullptr;
    u32 mask = ORUI_ANIM_INDEX_SIZE - 1;
    for (u32 at = orui_anim_home(id); state->animIndex[at]; at = (at + 1) & mask)
    {
        OruiAnimRecord* record = &state->animRecords[state->animIndex[at] - 1];
        if (record->id == id) return record;
    }
    return nullptr;
}

OruiAnimRecord* orui_take_anim_record(OruiState* state, u32 id)
{
    OruiAnimRecord* sentinel = &state->animLru;
    if (!sentinel->prev) orui_init_anim_records(state);
    OruiAnimRecord* record = sentinel->prev;
    record->prev->next = record->next;
    record->next->prev = record->prev;
    record->next = sentinel->next;
    record->prev = sentinel;
    sentinel->next->prev = record;
    sentinel->next = record;

    u32 index = (u32)(record - state->animRecords);
    if (record->id) orui_anim_index_remove(state, record->id, index);
    record->id = id;
    if (id) orui_anim_index_insert(state, id, index);
    record->hover = 0.0f;
    record->focus = 0.0f;
    record->hoverRiseRate = 4.0f;
    record->hoverFallRate = 2.0f;
    record->focusRate = 11.0f;
    record->age = 0.0f;
    record->ageRate = 1.0f;
    return record;
}

// [SECTION] Command list
// Drawing records may not take the jump reserve at the list's end, so a full
// list still links every root.
static u32 orui_command_limit(u32 type)
{
    return type == OruiCommand_Jump ? ORUI_COMMAND_LIST_SIZE : ORUI_COMMAND_LIST_SIZE - ORUI_JUMP_RESERVE;
}

static b32 orui_command_room(OruiState* state, u32 type, u32 size)
{
    u64 end = (u64)state->commandListIndex + size;
    u32 limit = orui_command_limit(type);
    if (end < limit) return 1;
    // Once per frame: a full list would otherwise log every control.
    if (!state->droppedCommands)
    {
        logger_logf_(gLogger, ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Assert, __FILE__, __LINE__,
                     "Assertion 'state->commandListIndex + size < ORUI_COMMAND_LIST_SIZE' failed, %u < %u.",
                     (u32)(end > U32_MAX ? U32_MAX : end), limit);
    }
    ++state->droppedCommands;
    return 0;
}

OruiCommand* orui_push_command(OruiState* state, u32 type, u32 size)
{
    if (!orui_command_room(state, type, size)) return nullptr;
    OruiCommand* command = (OruiCommand*)(state->commandList + state->commandListIndex);
    OruiCommand header = {type, size};
    memcpy(command, &header, sizeof(header));
    state->commandListIndex += size;
    return command;
}

void orui_set_thickness(OruiCommand* command, f32 thickness)
{
    if (!command) return;
    u32 type;
    memcpy(&type, command, sizeof(type));
    if (type == OruiCommand_Rect) memcpy((u8*)command + offsetof(OruiRectCommand, thickness), &thickness, 4);
    else if (type == OruiCommand_Circle) memcpy((u8*)command + offsetof(OruiCircleCommand, thickness), &thickness, 4);
}

void orui_set_jump(OruiCommand* jump, OruiCommand* destination)
{
    if (jump) memcpy((u8*)jump + offsetof(OruiJumpCommand, destination), &destination, sizeof(destination));
}

OruiCommand* orui_get_jump(OruiCommand* jump)
{
    OruiCommand* destination = nullptr;
    if (jump) memcpy(&destination, (u8*)jump + offsetof(OruiJumpCommand, destination), sizeof(destination));
    return destination;
}

static OruiCommand* orui_list_end(OruiState* state)
{
    return (OruiCommand*)(state->commandList + state->commandListIndex);
}

// [SECTION] Clip stack
OA_Rectangle2 orui_current_clip(OruiState* state)
{
    return state->clipStackIndex ? state->clipStack[state->clipStackIndex - 1] : ORUI_UNCLIPPED;
}

void orui_push_clip_unintersected(OruiState* state, OA_Rectangle2 rect)
{
    if (state->clipStackIndex < ORUI_MAX_CLIP_STACK)
    {
        state->clipStack[state->clipStackIndex++] = rect;
        return;
    }
    OA_ASSERT(state->clipStackIndex, <, ORUI_MAX_CLIP_STACK);
    ++state->clipOverflow;
}

void orui_push_clip(OruiState* state, OA_Rectangle2 rect)
{
    OA_Rectangle2 top = orui_current_clip(state);
    OA_Rectangle2 clip;
    clip.min.x = OA_MAX(rect.min.x, top.min.x);
    clip.min.y = OA_MAX(rect.min.y, top.min.y);
    clip.max.x = OA_MIN(rect.max.x, top.max.x);
    clip.max.y = OA_MIN(rect.max.y, top.max.y);
    orui_push_clip_unintersected(state, clip);
}

void orui_pop_clip(OruiState* state)
{
    if (state->clipOverflow)
    {
        --state->clipOverflow;
        return;
    }
    if (state->clipStackIndex > 0) --state->clipStackIndex;
    else OA_ASSERT(state->clipStackIndex, >, 0);
}

// [SECTION] Drawing
static void orui_emit_clip(OruiState* state, OA_Rectangle2 rect)
{
    OruiCommand* command = orui_push_command(state, OruiCommand_Clip, sizeof(OruiClipCommand));
    if (!command) return;
    ORUI_PUT(command, OruiClipCommand, rect, rect);
}

// Every drawn item goes through this pair: culled when it lies wholly outside
// the clip on top (or that clip has no area), bracketed by Clip records when
// it crosses it, so the render walk treats every other record as unclipped.
struct OruiClippedItem
{
    OruiCommand* command;
    b32 crossed;
};

static OruiClippedItem orui_begin_clipped(OruiState* state, OA_Rectangle2 box, u32 type, u32 size)
{
    OruiClippedItem item = {};
    OA_Rectangle2 clip = orui_current_clip(state);
    if (box.min.x > clip.max.x || box.max.x < clip.min.x || box.min.y > clip.max.y || box.max.y < clip.min.y)
    {
        return item;
    }
    if (!(clip.max.x - clip.min.x > 0.0f) || !(clip.max.y - clip.min.y > 0.0f)) return item;
    item.crossed = box.min.x < clip.min.x || box.min.y < clip.min.y || box.max.x > clip.max.x || box.max.y > clip.max.y;
    u32 need = size + (item.crossed ? 2u * (u32)sizeof(OruiClipCommand) : 0u);
    if (!orui_command_room(state, type, need)) return item;
    if (item.crossed) orui_emit_clip(state, clip);
    item.command = orui_push_command(state, type, size);
    return item;
}

static void orui_end_clipped(OruiState* state, OruiClippedItem item)
{
    if (item.command && item.crossed) orui_emit_clip(state, ORUI_UNCLIPPED);
}

OruiCommand* orui_draw_rect(OruiState* state, OA_Rectangle2 rect, v4 colour, u32 flags, f32 radius)
{
    if (radius == -1.0f) radius = orui_units(state, 0.25f);
    OruiClippedItem item = orui_begin_clipped(state, rect, OruiCommand_Rect, sizeof(OruiRectCommand));
    if (!item.command) return nullptr;
    // The header is the push's.
    ORUI_PUT(item.command, OruiRectCommand, rect, rect);
    ORUI_PUT(item.command, OruiRectCommand, flags, flags);
    ORUI_PUT(item.command, OruiRectCommand, radius, radius);
    ORUI_PUT(item.command, OruiRectCommand, thickness, 0.0f);
    ORUI_PUT(item.command, OruiRectCommand, colour, colour);
    ORUI_PUT(item.command, OruiRectCommand, colour2, (v4{0.0f, 0.0f, 0.0f, 0.0f}));
    orui_end_clipped(state, item);
    return item.command;
}

OruiCommand* orui_draw_circle(OruiState* state, v2 centre, f32 radius, v4 colour, u32 flags)
{
    OA_Rectangle2 box = {{centre.x - radius, centre.y - radius}, {centre.x + radius, centre.y + radius}};
    OruiClippedItem item = orui_begin_clipped(state, box, OruiCommand_Circle, sizeof(OruiCircleCommand));
    if (!item.command) return nullptr;
    ORUI_PUT(item.command, OruiCircleCommand, centre, centre);
    ORUI_PUT(item.command, OruiCircleCommand, radius, radius);
    ORUI_PUT(item.command, OruiCircleCommand, thickness, 0.0f);
    ORUI_PUT(item.command, OruiCircleCommand, flags, flags);
    ORUI_PUT(item.command, OruiCircleCommand, colour, colour);
    ORUI_PUT(item.command, OruiCircleCommand, colour2, (v4{0.0f, 0.0f, 0.0f, 0.0f}));
    orui_end_clipped(state, item);
    return item.command;
}

OruiCommand* orui_draw_line(OruiState* state, v2 p0, v2 p1, v4 colour, f32 thickness)
{
    OA_Rectangle2 box = {{OA_MIN(p0.x, p1.x), OA_MIN(p0.y, p1.y)}, {OA_MAX(p0.x, p1.x), OA_MAX(p0.y, p1.y)}};
    OruiClippedItem item = orui_begin_clipped(state, box, OruiCommand_Line, sizeof(OruiLineCommand));
    if (!item.command) return nullptr;
    ORUI_PUT(item.command, OruiLineCommand, p0, p0);
    ORUI_PUT(item.command, OruiLineCommand, p1, p1);
    ORUI_PUT(item.command, OruiLineCommand, colour0, colour);
    ORUI_PUT(item.command, OruiLineCommand, colour1, colour);
    ORUI_PUT(item.command, OruiLineCommand, thickness, thickness);
    orui_end_clipped(state, item);
    return item.command;
}

// The text record for bounds already measured.
static void orui_emit_text(OruiState* state, PackedFont* font, OA_String text, v2 position, v4 colour, v2 xAxis,
                           v2 yAxis, OA_Rectangle2 bounds)
{
    if (!text.size || !font || text.size > ORUI_COMMAND_LIST_SIZE) return;
    u32 size = ORUI_TEXT_COMMAND_SIZE(text.size);
    OruiClippedItem item = orui_begin_clipped(state, bounds, OruiCommand_Text, size);
    if (!item.command) return;
    u8* at = (u8*)item.command;
    ORUI_PUT(at, OruiTextCommand, font, font);
    ORUI_PUT(at, OruiTextCommand, position, position);
    ORUI_PUT(at, OruiTextCommand, colour, colour);
    ORUI_PUT(at, OruiTextCommand, xAxis, xAxis);
    ORUI_PUT(at, OruiTextCommand, yAxis, yAxis);
    ORUI_PUT(at, OruiTextCommand, length, text.size);
    memcpy(at + sizeof(OruiTextCommand), text.data, text.size);
    // The NUL and the reserved bytes are cleared too, so that the list's hash
    // sees only what this frame drew.
    memset(at + sizeof(OruiTextCommand) + text.size, 0, 4);
    orui_end_clipped(state, item);
}

OA_Rectangle2 orui_draw_text(OruiState* state, PackedFont* font, OA_String text, v2 position, v4 colour, v2 xAxis,
                             v2 yAxis)
{
    OA_Rectangle2 bounds;
    text_measure(font, v3{position.x, position.y, 0.0f}, text, xAxis, yAxis, &bounds);
    orui_emit_text(state, font, text, position, colour, xAxis, yAxis, bounds);
    return bounds;
}

// Bounds measured at the origin moved to a position, with the whole-pixel
// rounding text_op gives the first baseline of upright and turned text.
static OA_Rectangle2 orui_bounds_at(OA_Rectangle2 bounds, PackedFont* font, v2 position, v2 xAxis, v2 yAxis)
{
    f32 lead = font ? font->ascent + font->lineGap * 0.5f : 0.0f;
    v2 shift = position;
    if (xAxis.y == 0.0f && yAxis.x == 0.0f)
    {
        shift.y = floorf(position.y + lead * yAxis.y) - floorf(lead * yAxis.y);
    }
    else if (xAxis.x == 0.0f && yAxis.y == 0.0f)
    {
        shift.x = floorf(position.x + lead * yAxis.x) - floorf(lead * yAxis.x);
    }
    return OA_Rectangle2{{bounds.min.x + shift.x, bounds.min.y + shift.y}, {bounds.max.x + shift.x, bounds.max.y + shift.y}};
}

OruiCommand* orui_draw_icon(OruiState* state, u32 kind, OA_Rectangle2 rect, v4 colour, u32 options)
{
    if (options & OruiOpt_Disabled) colour = orui_dimmed(colour, ORUI_DISABLED_TEXT_KEEP);
    OruiClippedItem item = orui_begin_clipped(state, rect, OruiCommand_Icon, sizeof(OruiIconCommand));
    if (!item.command) return nullptr;
    f32 width = rect.max.x - rect.min.x;
    f32 height = rect.max.y - rect.min.y;
    OA_Rectangle2 placed = rect;
    if (width >= height)
    {
        if (options & OruiOpt_Centre)
        {
            placed.min.x = rect.min.x + (width - height) * 0.5f;
            placed.max.x = placed.min.x + height;
        }
        else if (options & OruiOpt_AlignEnd)
        {
            placed.min.x = rect.max.x - height;
        }
    }
    else
    {
        placed.min.y = rect.min.y + (height - width) * 0.5f;
        placed.max.y = placed.min.y + width;
    }
    ORUI_PUT(item.command, OruiIconCommand, rect, placed);
    ORUI_PUT(item.command, OruiIconCommand, kind, kind);
    ORUI_PUT(item.command, OruiIconCommand, colour, colour);
    orui_end_clipped(state, item);
    return item.command;
}

// [SECTION] Control frame and text
v4 orui_dimmed(v4 colour, f32 keep)
{
    f32 value = OA_MAX(colour.x, OA_MAX(colour.y, colour.z)) * keep;
    return v4{value, value, value, colour.w};
}

static v4 orui_mix(v4 a, v4 b, f32 t)
{
    return v4{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

v4 orui_blend_colours(OruiState* state, u32 id, v4 normal, v4 hover, v4 active)
{
    OruiAnimRecord* record = orui_find_anim_record(state, id);
    if (record) return orui_mix(orui_mix(normal, hover, record->hover), active, record->focus);
    if (id && state->focusId == id) return active;
    if (id && state->hoverId == id) return hover;
    return normal;
}

void orui_draw_control_frame(OruiState* state, u32 id, OA_Rectangle2 rect, v4 normal, v4 hover, v4 active,
                             f32 borderThickness, v4 borderColour, u32 options, u32 rectFlags, f32 radius)
{
    if (options & OruiOpt_NoFrame) return;
    if (options & OruiOpt_Disabled)
    {
        normal = orui_dimmed(normal, 1.0f);
        if (normal.x > ORUI_DISABLED_FILL_MAX) normal = orui_dimmed(normal, ORUI_DISABLED_FILL_MAX / normal.x);
        hover = active = normal;
        borderColour = orui_dimmed(borderColour, ORUI_DISABLED_BORDER_KEEP);
    }
    v4 fill = orui_blend_colours(state, id, normal, hover, active);
    b32 border = borderThickness > 0.0f && borderColour.w != 0.0f && !(options & OruiOpt_NoBorder);
    f32 width = rect.max.x - rect.min.x;
    f32 height = rect.max.y - rect.min.y;
    f32 half = OA_MIN(width, height) * 0.5f;
    // A frame too small for its radius on both sides becomes a circle; a
    // wide frame keeps its rect with the radius cut to half its height.
    if (radius == -1.0f || radius <= width || radius <= height)
    {
        f32 r = radius == -1.0f ? -1.0f : OA_MIN(radius, half);
        orui_draw_rect(state, rect, fill, rectFlags, r);
        if (border)
        {
            orui_set_thickness(orui_draw_rect(state, rect, borderColour, rectFlags | OruiRect_Outline, r),
                               borderThickness);
        }
    }
    else
    {
        v2 centre = {(rect.min.x + rect.max.x) * 0.5f, (rect.min.y + rect.max.y) * 0.5f};
        orui_draw_circle(state, centre, half, fill, 0);
        if (border)
        {
            orui_set_thickness(orui_draw_circle(state, centre, half, borderColour, OruiRect_Outline), borderThickness);
        }
    }
}

void orui_draw_frame_style(OruiState* state, u32 id, OA_Rectangle2 rect, OruiFrameStyle* frame, u32 options)
{
    orui_draw_control_frame(state, id, rect, frame->background[0], frame->background[1], frame->background[2],
                            frame->borderWidth, frame->borderColour, options, frame->frameFlags, frame->cornerRadius);
}

// Bytes of the UTF-8 sequence that starts at a byte (1 for a stray one).
static u32 orui_utf8_step(OA_String text, u32 at)
{
    u32 next = at + 1;
    while (next < text.size && (text.data[next] & 0xC0) == 0x80) ++next;
    return next - at;
}

#define ORUI_ELLIPSIS "..."
#define ORUI_SHORTENED_CAPACITY 1024u

// A line too long for its room, shortened on one side to whole characters
// with an ellipsis: its end is kept (the ellipsis in front) when keepEnd is
// set, else its start. Trailing or leading blanks next to the ellipsis go.
static OA_String orui_shorten_line(PackedFont* font, OA_String line, f32 room, b32 keepEnd, u8* buffer)
{
    OA_String dots = OA_STR(ORUI_ELLIPSIS);
    f32 dotsWidth = get_text_width(font, dots, nullptr);
    u32 capacity = ORUI_SHORTENED_CAPACITY - dots.size;
    u32 from = 0, to = 0;
    if (!keepEnd)
    {
        f32 width = dotsWidth;
        u32 previous = 0;
        for (u32 at = 0; at < line.size;)
        {
            u32 step = orui_utf8_step(line, at);
            if (at + step > capacity) break;
            width += get_text_width(font, OA_String{step, line.data + at}, &previous);
            if (width > room) break;
            at += step;
            to = at;
        }
        while (to > 0 && line.data[to - 1] == ' ') --to;
    }
    else
    {
        to = line.size;
        from = line.size;
        for (u32 at = 0; at < line.size; at += orui_utf8_step(line, at))
        {
            if (line.size - at > capacity) continue;
            if (dotsWidth + get_text_width(font, OA_String{line.size - at, line.data + at}, nullptr) <= room)
            {
                from = at;
                break;
            }
        }
        while (from < to && line.data[from] == ' ') ++from;
    }
    u32 size = 0;
    if (keepEnd)
    {
        memcpy(buffer, dots.data, dots.size);
        memcpy(buffer + dots.size, line.data + from, to - from);
        size = dots.size + to - from;
    }
    else
    {
        memcpy(buffer, line.data, to);
        memcpy(buffer + to, dots.data, dots.size);
        size = to + dots.size;
    }
    return OA_String{size, buffer};
}

void orui_draw_control_text(OruiState* state, PackedFont* font, OA_String text, OA_Rectangle2 rect, v4 colour,
                            v2 offset, u32 options)
{
    b32 vertical = (options & OruiOpt_Vertical) != 0;
    v2 xAxis = vertical ? v2{0.0f, -1.0f} : v2{1.0f, 0.0f};
    v2 yAxis = vertical ? v2{1.0f, 0.0f} : v2{0.0f, 1.0f};
    if (options & OruiOpt_Disabled) colour = orui_dimmed(colour, ORUI_DISABLED_TEXT_KEEP);
    orui_push_clip(state, rect);

    // Most control texts are one line: one search tells.
    u32 lines = 1;
    const u8* feed = text.size > 1 ? (const u8*)memchr(text.data, '\n', text.size - 1) : nullptr;
    for (u32 i = feed ? (u32)(feed - text.data) : text.size; i + 1 < text.size; ++i)
    {
        if (text.data[i] == '\n') ++lines;
    }
    f32 lineHeight = orui_font_units(font, 1.0f);
    f32 width = rect.max.x - rect.min.x;
    f32 height = rect.max.y - rect.min.y;
    u32 start = 0;
    for (u32 i = 0; i < lines; ++i)
    {
        // One line: a feed can only be the last byte, which the line leaves out.
        u32 end = lines == 1 ? text.size - (text.size && text.data[text.size - 1] == '\n') : start;
        while (end < text.size && text.data[end] != '\n') ++end;
        OA_String line = {end - start, text.data + start};
        start = end + 1;

        OA_Rectangle2 bounds;
        text_measure(font, v3{0.0f, 0.0f, 0.0f}, line, xAxis, yAxis, &bounds);
        f32 ex = bounds.max.x > bounds.min.x ? bounds.max.x - bounds.min.x : 0.0f;
        f32 ey = bounds.max.y > bounds.min.y ? bounds.max.y - bounds.min.y : 0.0f;
        u32 align = options;
        if ((align & OruiOpt_FitFlip) && !(align & OruiOpt_Centre))
        {
            if (ex > width || (vertical && ey > height)) align ^= OruiOpt_AlignEnd;
        }
        // Text that does not fit its room is shortened to whole characters
        // with an ellipsis rather than cut by the clip (on both sides when
        // centred); a flipped line keeps its end, as the flip meant.
        // A line is shortened only where the clip would cut it: centred
        // text beyond the rect, aligned text beyond the rect less its
        // offset. It is then made to fit with the offset on both sides.
        f32 extent = vertical ? ey : ex;
        f32 along = vertical ? height : width;
        f32 inset = vertical ? offset.y : offset.x;
        f32 visible = (options & OruiOpt_Centre) ? along : along - inset;
        f32 room = along - 2.0f * inset;
        u8 shortened[ORUI_SHORTENED_CAPACITY];
        if (font && extent > visible + 0.5f && room > 0.0f)
        {
            b32 keepEnd = (options & OruiOpt_FitFlip) && !(options & OruiOpt_Centre);
            line = orui_shorten_line(font, line, room, keepEnd, shortened);
            text_measure(font, v3{0.0f, 0.0f, 0.0f}, line, xAxis, yAxis, &bounds);
            ex = bounds.max.x > bounds.min.x ? bounds.max.x - bounds.min.x : 0.0f;
            ey = bounds.max.y > bounds.min.y ? bounds.max.y - bounds.min.y : 0.0f;
        }
        v2 position;
        f32 across = (vertical ? width : height) - lineHeight * (f32)lines;
        if (!vertical)
        {
            position.y = rect.min.y + offset.y + across * 0.5f + (f32)i * lineHeight;
            if (align & OruiOpt_Centre) position.x = rect.min.x + (width - ex) * 0.5f;
            else if (align & OruiOpt_AlignEnd) position.x = rect.max.x - ex - offset.x;
            else position.x = rect.min.x + offset.x;
        }
        else
        {
            position.x = rect.min.x + offset.x + across * 0.5f + (f32)i * lineHeight;
            if (align & OruiOpt_Centre) position.y = rect.min.y + (height - ey) * 0.5f;
            else if (align & OruiOpt_AlignEnd) position.y = rect.max.y - ey - offset.y;
            else position.y = rect.min.y + offset.y;
        }
        // Measured once: the bounds at the origin, moved to the line's place.
        orui_emit_text(state, font, line, position, colour, xAxis, yAxis,
                       orui_bounds_at(bounds, font, position, xAxis, yAxis));
    }
    orui_pop_clip(state);
}

// [SECTION] Frame
void orui_begin_frame(OruiState* state, AppInput* input, RenderCommands* commands)
{
    state->input = input;
    state->defaultDirectory = gPlatform.exeDirectory;

    f32 w = commands ? (f32)commands->settings.width : 0.0f;
    f32 h = commands ? (f32)commands->settings.height : 0.0f;
    state->screenRect = OA_Rectangle2{{-w * 0.5f, -h * 0.5f}, {w * 0.5f, h * 0.5f}};

    // Whole milliseconds, the rest carried, so the clock never drifts.
    f32 t = input->dt * 1000.0f + state->msFraction;
    if (!(t >= 0.0f) || t > 1e9f) t = 0.0f;
    u32 whole = (u32)t;
    state->msClock += whole;
    state->msFraction = t - (f32)whole;

    // The inverse of the render group's projection; with no height the
    // projection takes the aspect as 1.
    f32 halfY = h > 0.0f ? h * 0.5f : w * 0.5f;
    v2 clip = input->mouseClipPosition;
    b32 pressed = orui_press_position(input, &clip);
    state->mousePosition = v2{clip.x * w * 0.5f, clip.y * halfY};
    state->mouseDelta = v2{state->mousePosition.x - state->lastMousePosition.x,
                           state->mousePosition.y - state->lastMousePosition.y};

    // The hover root was found at the last frame's pointer; a press that
    // came after a move in this frame is taken in the root under it, unless
    // a popup or a modal window held the hover root.
    state->hoverRoot = state->nextHoverRoot;
    if (pressed && state->nextHoverRoot == state->pointerRoot &&
        (state->mouseDelta.x != 0.0f || state->mouseDelta.y != 0.0f))
    {
        OruiContainer* under = orui_root_at(state, state->mousePosition);
        if (under) state->hoverRoot = under;
    }
    state->pointerRoot = nullptr;

    state->pressedId = 0;
    state->commandListIndex = 0;
    state->droppedCommands = 0;
    state->rootListIndex = 0;
    state->nextHoverRoot = nullptr;
    state->scrollTarget = nullptr;
    state->forceHoverRoot = 0;
    state->styleStackIndex = 0;
    state->styleOverflow = 0;
    state->style = &state->styleStack[0];

    ++state->frame;

    // Hashed from the empty seed whatever an unbalanced frame left on the id
    // stack, so the root keeps its container.
    u32 rootId = orui_hash_bytes(ORUI_HASH_SEED, "Root Window", 11);
    state->lastId = rootId;
    u32 options = OruiOpt_SetRect | OruiOpt_NoTitle | OruiOpt_NoClose | OruiOpt_NoScroll | OruiOpt_NoResize |
                  OruiOpt_NoBorder;
    OruiContainer* root = orui_get_container(state, rootId, options);
    state->rootWindow = root;
    if (root) root->flags |= OruiContainer_Open;
    if (!orui_begin_window(state, rootId, OA_STR("Root Window"), state->screenRect, options, OruiRect_RoundAll))
    {
        if (root) root->flags |= OruiContainer_Open;
    }
    orui_debug_layout_switch(state);
}

void orui_debug_layout_switch(OruiState* state)
{
    if (state->input && orui_key_went_down(state->input->keys[AppKey_F7])) state->debugLayout ^= 1u;
}

static f32 orui_clamp01(f32 value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }

void orui_end_frame(OruiState* state)
{
    OA_ASSERT(state->containerStackIndex, ==, 0);
    OA_ASSERT(state->clipStackIndex, ==, 0);
    OA_ASSERT(state->idStackIndex, ==, 0);
    OA_ASSERT(state->layoutStackIndex, ==, 0);
    AppInput* input = state->input;
    if (!input) return;

    if (state->scrollTarget && input->wheel != 0)
    {
        f32 step = orui_units(state, 1.0f) * (f32)input->wheel;
        b32 shift = (input->modifiers & KeyModifier_Shift) != 0;
        if ((state->wheelHorizontal != 0) != shift) state->scrollTarget->scroll.x += step;
        else state->scrollTarget->scroll.y -= step;
        state->scrollContainer = state->scrollTarget;
        state->scrollTime = state->msClock;
    }
    state->wheelHorizontal = 0;
    if (state->scrollContainer && state->msClock - state->scrollTime > 400u) state->scrollContainer = nullptr;

    if (!state->focusTouched) state->focusId = 0;
    state->focusTouched = 0;

    if (orui_mouse_went_down(input->mouseButtons[MouseButton_Right]) || orui_key_went_down(input->keys[AppKey_Escape]))
    {
        state->lastActivatedId = 0;
    }

    OruiContainer* next = state->nextHoverRoot;
    OruiContainer* raise = nullptr;
    if (state->forceHoverRoot) raise = next;
    else if (orui_left_went_down(state) && next && !(next->flags & OruiContainer_NoRaise) && next->zIndex >= 0 &&
             next->zIndex < state->lastZIndex)
    {
        raise = next;
    }
    if (raise && raise != state->rootWindow) raise->zIndex = ++state->lastZIndex;

    if (state->clickId && state->msClock - state->clickTime > 400u) state->clickId = 0;
    state->lastMousePosition = state->mousePosition;

    // Stable: roots of equal z keep the order they were begun in.
    for (u32 i = 1; i < state->rootListIndex; ++i)
    {
        OruiContainer* root = state->rootList[i];
        u32 j = i;
        while (j > 0 && state->rootList[j - 1]->zIndex > root->zIndex)
        {
            state->rootList[j] = state->rootList[j - 1];
            --j;
        }
        state->rootList[j] = root;
    }

    // Link the roots back to front. Only roots ended this frame have a tail;
    // one never ended is drawn where it stands (its head leads on into it).
    OruiCommand* end = orui_list_end(state);
    OruiCommand* previous = nullptr;
    if (state->commandListIndex >= sizeof(OruiJumpCommand))
    {
        OruiCommand first;
        memcpy(&first, state->commandList, sizeof(first));
        if (first.type == OruiCommand_Jump) previous = (OruiCommand*)state->commandList;
    }
    for (u32 i = 0; i < state->rootListIndex; ++i)
    {
        OruiContainer* root = state->rootList[i];
        if (!root->head) continue;
        OruiCommand* start = (OruiCommand*)((u8*)root->head + sizeof(OruiJumpCommand));
        if (!root->tail)
        {
            if (orui_get_jump(root->head) == nullptr) orui_set_jump(root->head, start);
            continue;
        }
        if (previous) orui_set_jump(previous, start);
        previous = root->tail;
    }
    if (previous) orui_set_jump(previous, end);

    f32 dt = input->dt;
    // Most records rest: hover and focus at 0, age at 0 or 1, each rate
    // holding it there. Over a finite positive step the sums below leave such
    // a record as it is, bit for bit, so it is passed over.
    b32 restful = dt > 0.0f && dt <= FLT_MAX;
    for (u32 i = 0; i < ORUI_ANIM_RECORD_COUNT; ++i)
    {
        OruiAnimRecord* record = &state->animRecords[i];
        b32 hovered = record->id != 0 && record->id == state->hoverId;
        b32 focused = record->id != 0 && record->id == state->focusId;
        if (restful && !hovered && !focused)
        {
            u32 bits[3];
            memcpy(&bits[0], &record->hover, 4);
            memcpy(&bits[1], &record->focus, 4);
            memcpy(&bits[2], &record->age, 4);
            if ((bits[0] | bits[1]) == 0 && record->hoverFallRate >= 0.0f && record->focusRate >= 0.0f &&
                ((bits[2] == 0 && record->ageRate <= 0.0f) || (bits[2] == 0x3F800000u && record->ageRate >= 0.0f)))
                continue;
        }
        record->hover = orui_clamp01(record->hover + (hovered ? record->hoverRiseRate : -record->hoverFallRate) * dt);
        record->focus = orui_clamp01(record->focus + (focused ? record->focusRate : -record->focusRate) * dt);
        record->age = orui_clamp01(record->age + record->ageRate * dt);
    }
}
