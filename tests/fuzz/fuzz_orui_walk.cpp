// libFuzzer target for the command-list walk: any bytes taken as a list
// (record sizes, types and jump addresses included) are walked
// inside the list, end in bounded time and push only what fits; the change
// test against the input before stays inside the list and the window, and
// the translation taken up from the one before (at its start, and at its
// end) leaves the render commands as a fresh translation does.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "oaff_builder.h"
#include "orui.h"
#include "orui_render.h"
#include "test_support.h"

static RenderGroup begin_render_group_anew(RenderCommands* c)
{
    c->pushBufferAt = c->pushBufferBase;
    c->vertexCount = c->indexCount = c->textureCount = 0;
    return begin_render_group(c);
}

// The batches (their textures as offsets into the array), vertices, indices
// and textures of two translations alike.
static bool same_translation(TestCommands& a, TestCommands& b)
{
    RenderCommands &x = a.commands, &y = b.commands;
    if (x.pushBufferAt - x.pushBufferBase != y.pushBufferAt - y.pushBufferBase || x.vertexCount != y.vertexCount ||
        x.indexCount != y.indexCount || x.textureCount != y.textureCount)
        return false;
    std::vector<RenderEntryBatch> p = a.batches(), q = b.batches();
    if (p.size() != q.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
    {
        if ((p[i].textures ? p[i].textures - x.textures + 1 : 0) != (q[i].textures ? q[i].textures - y.textures + 1 : 0))
            return false;
        p[i].textures = q[i].textures = nullptr;
        if (memcmp(&p[i], &q[i], sizeof(p[i])) != 0) return false;
    }
    return memcmp(x.vertices, y.vertices, (u64)x.vertexCount * sizeof(Vertex)) == 0 &&
           memcmp(x.indices, y.indices, (u64)x.indexCount * sizeof(u16)) == 0 &&
           memcmp(x.textures, y.textures, (u64)x.textureCount * sizeof(RendererTexture)) == 0;
}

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
    // Each input is compared with the one before as the frame's change test
    // compares with the previous frame.
    static OruiKeptList kept = orui_kept_over((u8*)malloc(ORUI_COMMAND_LIST_SIZE),
                                         (OruiDamageItem*)malloc(sizeof(OruiDamageItem) * 2 * ORUI_DAMAGE_MAX_ITEMS),
                                         (OruiWalkMark*)malloc(sizeof(OruiWalkMark) * (ORUI_DAMAGE_MAX_ITEMS + 1)));
    u32 damageCount = 0;
    RenderDamageRect damage[RENDER_MAX_DAMAGE_RECTS];
    orui_compare_command_list(state, &kept, 720, 320, &damageCount, damage);
    if (damageCount > RENDER_MAX_DAMAGE_RECTS) abort();
    for (u32 i = 0; i < damageCount; ++i)
        if (damage[i].x0 < 0 || damage[i].y0 < 0 || damage[i].x1 > 720 || damage[i].y1 > 320) abort();
    orui_keep_command_list(state, &kept);
    static TestCommands takenUp(720, 320, 4096, 2048, 3072, 512);
    RenderGroup keptGroup = begin_render_group_anew(&takenUp.commands);
    orui_render_kept_commands(state, &kept, &keptGroup);
    RenderGroup group = begin_render_group_anew(&commands.commands);
    orui_render_command_list(state, &group);
    if (!same_translation(takenUp, commands)) abort();
    return 0;
}
