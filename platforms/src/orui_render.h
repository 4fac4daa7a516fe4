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

// FNV-1a over the used bytes of the command list; 0xFFFFFFFF becomes 0.
u32 command_list_hash(OruiState* state);

// Every record of the list as pushes into the group, at a depth that grows
// by one per drawn record (later records lie nearer).
void orui_render_command_list(OruiState* state, RenderGroup* group);
// The same over the application's toolkit state.
void orui_render_commands(AppState* app, RenderGroup* group);
