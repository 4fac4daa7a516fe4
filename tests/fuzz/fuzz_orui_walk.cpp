// libFuzzer target for the command-list walk: any bytes taken as a list
// (record sizes, types and jump addresses included) are walked
// inside the list, end in bounded time and push only what fits; the change
// test against the input before stays inside the list and the window.
#include <stdlib.h>
#include <string.h>

#include "oaff_builder.h"
#include "orui.h"
#include "orui_render.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    static OruiState* state = (OruiState*)calloc(1, sizeof(OruiState));
    static TestCommands commands(720, 320, 4096, 2048, 3072, 512);
    if (size > ORUI_COMMAND_LIST_SIZE) size = ORUI_COMMAND_LIST_SIZE;
    memcpy(state->commandList, data, size);
    state->commandListIndex = (u32)size;
    state->font = nullptr;
    state->debugLayout = size & 1;
    // Text and callback records carry pointers the walk follows as the
    // toolkit wrote them; a jump may land at any byte, so those two types
    // are taken out at every offset. Jump destinations are made offsets
    // into the list (and a few just past it) from their low 32 bits.
    for (u32 at = 0; at + sizeof(OruiJumpCommand) <= size; ++at)
    {
        u32 type;
        memcpy(&type, state->commandList + at, 4);
        if (type != OruiCommand_Jump) continue;
        u64 offset;
        memcpy(&offset, state->commandList + at + offsetof(OruiJumpCommand, destination), 8);
        u8* destination = offset == 0 ? nullptr : state->commandList + (u32)offset % (size + 2);
        memcpy(state->commandList + at + offsetof(OruiJumpCommand, destination), &destination, 8);
    }
    for (u32 at = 0; at + 4 <= size; ++at)
    {
        u32 type;
        memcpy(&type, state->commandList + at, 4);
        if (type == OruiCommand_Text || type == OruiCommand_Callback)
        {
            type = 99;
            memcpy(state->commandList + at, &type, 4);
        }
    }
    commands.commands.pushBufferAt = commands.commands.pushBufferBase;
    commands.commands.vertexCount = commands.commands.indexCount = commands.commands.textureCount = 0;
    RenderGroup group = begin_render_group(&commands.commands);
    // Each input is compared with the one before as the frame's change test
    // compares with the previous frame.
    static OruiKeptList kept = kept_over((u8*)malloc(ORUI_COMMAND_LIST_SIZE),
                                         (OruiDamageItem*)malloc(sizeof(OruiDamageItem) * 2 * ORUI_DAMAGE_MAX_ITEMS));
    u32 damageCount = 0;
    RenderDamageRect damage[RENDER_MAX_DAMAGE_RECTS];
    orui_compare_command_list(state, &kept, 720, 320, &damageCount, damage);
    if (damageCount > RENDER_MAX_DAMAGE_RECTS) abort();
    for (u32 i = 0; i < damageCount; ++i)
        if (damage[i].x0 < 0 || damage[i].y0 < 0 || damage[i].x1 > 720 || damage[i].y1 > 320) abort();
    orui_keep_command_list(state, &kept);
    orui_render_command_list(state, &group);
    return 0;
}
