// orui_render.h: the end of the toolkit's frame: the change test over its
// command list and the translation of the list into render-group pushes.
//
// Contract: main thread, once per frame after the toolkit frame ended. The
// walk trusts nothing in the list: it ends at a record shorter than its
// header or running past the used end, at a jump to null or outside the
// list, and (logged) once it has walked more bytes than the list holds, so
// a cycle of jumps cannot hang the frame. Shapes that find no room in the
// render commands are skipped; the walk goes on.
#pragma once

#include "orui.h"
#include "simple_renderer.h"

struct AppState;

// [SECTION] Change test and damage
// A drawn record in walk order: where it lies in its list and the clip in
// force for it (ORUI_UNCLIPPED when none).
struct OruiDamageItem
{
    u32 offset;
    u32 size;
    OA_Rectangle2 clip;
    u32 index; // in walk order, clips counted, jumps not
};

#define ORUI_DAMAGE_MAX_ITEMS 4096u

// Where the translation stood before a record of the walk (every record but
// jumps): what the render commands and the group held then. A frame whose
// list begins as the last one did takes up the last translation at the first
// record that differs.
struct OruiWalkMark
{
    u32 push, vertices, indices, textures;
    u32 batch; // offset of the batch being filled in the push buffer + 1; 0 none
    u32 batchVertices, batchIndices;
    u64 walked;
    f32 clipRect[4];
    f32 fontScale;
};

// The previous frame's command list as the change test keeps it. The caller
// gives the memory: list of ORUI_COMMAND_LIST_SIZE bytes, items of
// 2 x ORUI_DAMAGE_MAX_ITEMS entries (scratch for both walks).
struct OruiKeptList
{
    u8* list;
    OruiDamageItem* items;
    u32 used;
    u32 valid; // 0 until a list was kept
    u32 debugLayout;
    u32 same; // the last comparison found the list as kept
    OruiWalkMark* marks; // ORUI_DAMAGE_MAX_ITEMS + 1, or null: no taking up in part
    u32 markCount;       // marks of the last translation
    u32 resumeIndex;     // the first record (walk order) that differs from the kept list's
    u32 resumeOffset;    // where it lies in this frame's list
    u64 resumeWalked;    // the bytes this frame's walk has behind it there
    u32 resumable;       // the comparison found where to take up
    // The first record from which both lists are the same to their end, at
    // the same places in walk order (U32_MAX: none). A translation taken up
    // at resumeIndex that stands at this record as the last one did has the
    // rest of the last translation still in place.
    u32 tailIndex;
    u32 rejoinedCount; // translations that took up the last one's end
    // The last record (walk order) + 1 whose opaque fill covers all of the
    // frame's damage, and what it covers; 0: none.
    u32 coverIndex;
    RenderDamageRect cover;

    // What the last translation left in the render commands. The arrays are
    // the back-end's, which only reads them, so the translation of the part
    // of the list that did not change is still there and is taken up
    // instead of redone: the whole of an unchanged list, else up to the
    // first record that differs.
    u32 translated;
    u32 width, height;
    PackedFont* font;
    u8* pushBase;
    Vertex* vertices;
    RendererTexture* textures;
    u32 pushStart;
    u32 vertexStart, indexStart, textureStart;
    u32 resumedCount; // translations taken up after their first record
    u32 lostPushes;   // pushes the last translation dropped
    RendererTexture iconTextures[ORUI_ICON_COUNT];
};

// A kept list over the caller's memory, nothing kept yet.
inline OruiKeptList orui_kept_over(u8* list, OruiDamageItem* items, OruiWalkMark* marks = nullptr)
{
    OruiKeptList kept = {};
    kept.list = list;
    kept.items = items;
    kept.marks = marks;
    return kept;
}

// Compares this frame's list with the kept one: 0 when they are the same
// bytes (the frame is unchanged), else 1, with the changed area in window
// pixels (width x height) in damage: up to RENDER_MAX_DAMAGE_RECTS
// rectangles, *damageCount 0 meaning the whole window (nothing kept yet, a
// list that cannot be walked, more records than the scratch holds, or
// changes over most of the window).
u32 orui_compare_command_list(OruiState* state, OruiKeptList* kept, u32 width, u32 height, u32* damageCount,
                              RenderDamageRect* damage);
// Keeps this frame's list for the next frame's comparison.
void orui_keep_command_list(OruiState* state, OruiKeptList* kept);

// Every record of the list as pushes into the group, at a depth that grows
// by one per drawn record (later records lie nearer).
void orui_render_command_list(OruiState* state, RenderGroup* group);
// The same over the application's toolkit state; when the render commands
// still hold the last translation from the same start, it is taken up at
// the first record that differs from the kept list (all of it when none).
void orui_render_commands(AppState* app, RenderGroup* group);
// The same with the kept list given (null: always translate).
void orui_render_kept_commands(OruiState* state, OruiKeptList* kept, RenderGroup* group);
