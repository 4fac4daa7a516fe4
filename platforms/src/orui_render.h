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
};

#define ORUI_DAMAGE_MAX_ITEMS 4096u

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

    // What the last translation left in the render commands. The arrays are
    // the back-end's, which only reads them, so an unchanged list's
    // translation is still there and is taken up again instead of redone.
    u32 translated;
    u32 width, height;
    PackedFont* font;
    u8* pushBase;
    Vertex* vertices;
    RendererTexture* textures;
    u32 pushStart, pushEnd;
    u32 vertexStart, vertexEnd, indexStart, indexEnd, textureStart, textureEnd;
    RendererTexture iconTextures[ORUI_ICON_COUNT];
};

// A kept list over the caller's memory, nothing kept yet.
inline OruiKeptList kept_over(u8* list, OruiDamageItem* items)
{
    OruiKeptList kept = {};
    kept.list = list;
    kept.items = items;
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
// The same over the application's toolkit state; when the change test found
// the list as kept and the render commands still hold the last
// translation from the same start, that is taken up again.
void orui_render_commands(AppState* app, RenderGroup* group);
// The same with the kept list given (null: always translate).
void orui_render_kept_commands(OruiState* state, OruiKeptList* kept, RenderGroup* group);
