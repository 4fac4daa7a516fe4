// simple_renderer.cpp: the application's side of the render commands: the
// render group, its batches and pushes, colour packing and the producer side
// of the texture queue.
//
// [SECTION] Textures and colours
// [SECTION] Frame set-up
// [SECTION] Batches
// [SECTION] Pushes
// [SECTION] Texture queue
#include "simple_renderer.h"

#include <math.h>
#include <string.h>

#include "orvik_log.h"

#define OA_IMM_S32(x) ((s32)(x))

const u16 gQuadIndices[6] = {0, 1, 2, 2, 3, 0};

// [SECTION] Textures and colours
RendererTexture refer_to_texture(u32 index, u32 width, u32 height)
{
    OA_ASSERT((s32)(width), <=, (s32)U16_MAX);
    OA_ASSERT((s32)(width), >=, OA_IMM_S32(0));
    OA_ASSERT((s32)(height), <=, (s32)U16_MAX);
    OA_ASSERT((s32)(height), >=, OA_IMM_S32(0));
    RendererTexture result;
    result.index = index;
    result.width = (u16)width;
    result.height = (u16)height;
    return result;
}

// NaN fails both tests and packs as 0. Adding and taking away 1.5 x 2^23
// rounds a value of 0..255 to a whole number in the current rounding mode,
// as nearbyintf would, without its library call (ties go to even because the
// constant is even; the subtraction is exact).
static inline u32 pack_unit_byte(f32 value)
{
    f32 clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
    f32 rounded = (clamped * 255.0f + 12582912.0f) - 12582912.0f;
    return (u32)rounded;
}

u32 pack_rgba8_premultiplied(v4 colour)
{
    u32 r = pack_unit_byte(colour.x * colour.w);
    u32 g = pack_unit_byte(colour.y * colour.w);
    u32 b = pack_unit_byte(colour.z * colour.w);
    u32 a = pack_unit_byte(colour.w);
    return r | (g << 8) | (b << 16) | (a << 24);
}

// [SECTION] Frame set-up
u8* render_put_entry(RenderCommands* commands, RenderEntryType type)
{
    u32 size = render_entry_size(type);
    u8* at = commands->pushBufferAt;
    if (!size || at + size > commands->pushBufferBase + commands->pushBufferSize) return nullptr;
    u16 tag = type;
    memcpy(at, &tag, sizeof(tag));
    commands->pushBufferAt = at + size;
    return at + RENDER_ENTRY_TAG_SIZE;
}

RenderGroup begin_render_group(RenderCommands* commands)
{
    RenderGroup group = {};
    group.commands = commands;
    group.clipRect[0] = -1.0f;
    group.clipRect[1] = -1.0f;
    group.clipRect[2] = 1.0f;
    group.clipRect[3] = 1.0f;

    if (u8* payload = render_put_entry(commands, RenderEntry_Clear))
    {
        f32 colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        memcpy(payload, colour, sizeof(colour));
    }
    group.currentBatch = nullptr;

    f32 width = (f32)commands->settings.width;
    // Without a height the aspect ratio is taken as 1.
    f32 height = commands->settings.height ? (f32)commands->settings.height : width;
    m4x4 projection = {};
    projection.e[0][0] = 2.0f / width;
    projection.e[1][1] = 2.0f / height;
    projection.e[2][2] = -0.0001f;
    projection.e[3][3] = 1.0f;
    m4x4 inverse = {};
    inverse.e[0][0] = width / 2.0f;
    inverse.e[1][1] = height / 2.0f;
    inverse.e[2][2] = -10000.0f;
    inverse.e[3][3] = 1.0f;
    group.transform = projection;
    group.projection = projection;
    group.inverseProjection = inverse;

    group.cameraP = v3{0.0f, 0.0f, 0.0f};
    group.cameraDir = v3{0.0f, 0.0f, -1.0f};
    group.clipAlphaStartDistance = -100.0f;
    group.clipAlphaEndDistance = -99.0f;
    group.fontScale = 0.0f;
    group.cameraZ = v3{0.0f, 0.0f, 1.0f};
    group.solidTexture = RendererTexture{0, 0, 0};
    return group;
}

// [SECTION] Batches
// What is lost is what is drawn last (menus, popups, dialogs), so the first
// loss of a frame is worth a line; the later ones would only repeat it.
static void render_group_lose_push(RenderGroup* group, const char* what)
{
    if (group->lostPushes++ == 0)
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Render: %s full, the rest of this frame is not all drawn.",
               what);
}

// Null when the counts do not fit the arrays; names what is full.
static const char* render_commands_full(RenderCommands* commands, u32 vertexCount, u32 indexCount, bool textured)
{
    if ((u64)commands->vertexCount + vertexCount > commands->maxVertexCount) return "vertex array";
    if ((u64)commands->indexCount + indexCount > commands->maxIndexCount) return "index array";
    if (textured && (u64)commands->textureCount + 1 > commands->maxVertexTextureCount) return "texture array";
    return nullptr;
}

RenderEntryBatch* get_current_vertices(RenderGroup* group, u32 vertexCount, u32 indexCount, RendererTexture texture)
{
    RenderCommands* commands = group->commands;
    RenderEntryBatch* batch = group->currentBatch;
    bool textured = texture.index != 0;
    if (batch)
    {
        bool fits = (u64)batch->vertexCount + vertexCount <= RENDER_BATCH_MAX_VERTICES;
        bool sameTexture = batch->textures ? (textured && batch->textures->index == texture.index) : !textured;
        if (!fits || !sameTexture) group->currentBatch = batch = nullptr;
    }

    if (const char* full = render_commands_full(commands, vertexCount, indexCount, textured))
    {
        render_group_lose_push(group, full);
        return nullptr;
    }
    if (batch) return batch;

    u8* payload = render_put_entry(commands, RenderEntry_Batch);
    if (!payload)
    {
        render_group_lose_push(group, "push buffer");
        return nullptr;
    }
    batch = (RenderEntryBatch*)payload;
    memcpy(batch, group->clipRect, RENDER_BATCH_SETTINGS_SIZE);
    batch->vertexCount = 0;
    batch->indexCount = 0;
    batch->vertexOffset = commands->vertexCount;
    batch->indexOffset = commands->indexCount;
    batch->textures = nullptr;
    if (textured)
    {
        // Written now, so that a batch whose first push never comes still
        // names its texture; the push appends into the same entry.
        batch->textures = commands->textures + commands->textureCount;
        *batch->textures = texture;
    }
    group->currentBatch = batch;
    return batch;
}

Vertex* push_vertices_in_place(RenderGroup* group, RendererTexture texture, u32 vertexCount, u32 indexCount,
                               const u16* indices)
{
    RenderCommands* commands = group->commands;
    RenderEntryBatch* batch = group->currentBatch;
    bool textured = texture.index != 0;
    if (!batch)
    {
        render_group_lose_push(group, "push buffer");
        return nullptr;
    }
    if (const char* full = render_commands_full(commands, vertexCount, indexCount, textured))
    {
        render_group_lose_push(group, full);
        return nullptr;
    }
    u32 base = commands->vertexCount;
    u32 baseIndex = base - batch->vertexOffset;
    if ((u64)baseIndex + vertexCount > 65536u)
    {
        u16 vi = (u16)baseIndex;
        OA_ASSERT((u32)vi, ==, baseIndex);
        return nullptr;
    }

    batch->vertexCount += vertexCount;
    batch->indexCount += indexCount;
    if (textured)
    {
        u32 textureIndex32 = texture.index & RenderTexture_IndexMask;
        u16 textureIndex = (u16)textureIndex32;
        OA_ASSERT((u32)textureIndex, ==, textureIndex32);
        commands->textures[commands->textureCount++] = texture;
    }
    u32 firstIndex = commands->indexCount;
    commands->vertexCount += vertexCount;
    commands->indexCount += indexCount;

    u16* indexDest = commands->indices + firstIndex;
    for (u32 i = 0; i < indexCount; ++i) indexDest[i] = (u16)(indices[i] + baseIndex);
    return commands->vertices + base;
}

void push_vertices(RenderGroup* group, RendererTexture texture, u32 vertexCount, Vertex* vertices, u32 indexCount,
                   const u16* indices)
{
    Vertex* dest = push_vertices_in_place(group, texture, vertexCount, indexCount, indices);
    if (dest && vertices != dest) memmove(dest, vertices, (u64)vertexCount * sizeof(Vertex));
}

// [SECTION] Pushes
void push_ui_rect_full(RenderGroup* group, v3 centre, v2 size, v4 innerColour, v4 outerColour, v4 cornerRadii,
                       f32 colourThreshold, f32 borderThickness)
{
    // Most rectangles have one colour; equal bits pack equally.
    u32 inner = pack_rgba8_premultiplied(innerColour);
    u32 outer = memcmp(&innerColour, &outerColour, sizeof(v4)) == 0 ? inner : pack_rgba8_premultiplied(outerColour);
    // Both colours clear: the rect program discards every fragment of the
    // quad, and a software rasteriser would still shade all of them (a
    // window's clear body covers most of the screen).
    if (inner == 0 && outer == 0) return;

    RendererTexture marker = RENDER_UI_RECT_TEXTURE;
    if (!get_current_vertices(group, 4, 6, marker)) return;

    // The border and a 2-pixel margin on every side for the anti-aliased edge.
    v2 quad = {size.x + borderThickness + 4.0f, size.y + borderThickness + 4.0f};
    f32 x0 = centre.x - quad.x * 0.5f;
    f32 y0 = centre.y - quad.y * 0.5f;
    f32 x1 = x0 + quad.x;
    f32 y1 = y0 + quad.y;
    Vertex* vertices = push_vertices_in_place(group, marker, 4, 6, gQuadIndices);
    if (!vertices) return;
    // Field by field into place: a record built on the stack and copied
    // would be read back before its stores have settled.
    UiRectVertex* rects = (UiRectVertex*)vertices;
    const v2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    const f32 radii[4] = {cornerRadii.x, cornerRadii.y, cornerRadii.w, cornerRadii.z};
    for (u32 i = 0; i < 4; ++i)
    {
        UiRectVertex* rect = &rects[i];
        rect->vertPos = v3{corners[i].x, corners[i].y, centre.z};
        rect->rectCenter = v2{centre.x, centre.y};
        rect->rectSize = size;
        rect->cornerRadius = radii[i];
        rect->borderThickness = borderThickness;
        rect->colourThreshold = colourThreshold;
        rect->innerColour = inner;
        rect->outerColour = outer;
    }
}

void push_line(RenderGroup* group, RendererTexture texture, v3 p0, u32 colour0, v3 p1, u32 colour1, f32 thickness)
{
    v3 d = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    v3 z = group->cameraZ;
    f32 along = d.x * z.x + d.y * z.y + d.z * z.z;
    v3 e = {d.x - along * z.x, d.y - along * z.y, d.z - along * z.z};
    v3 side = {z.y * e.z - z.z * e.y, z.z * e.x - z.x * e.z, z.x * e.y - z.y * e.x};
    f32 length = sqrtf(side.x * side.x + side.y * side.y + side.z * side.z);
    if (!(length > 0.0f)) return;
    f32 half = thickness * 0.5f / length;
    v3 offset = {side.x * half, side.y * half, side.z * half};

    Vertex* vertices = push_vertices_in_place(group, texture, 4, 6, gQuadIndices);
    if (!vertices) return;
    const v3 points[4] = {{p0.x - offset.x, p0.y - offset.y, p0.z - offset.z},
                          {p1.x - offset.x, p1.y - offset.y, p1.z - offset.z},
                          {p1.x + offset.x, p1.y + offset.y, p1.z + offset.z},
                          {p0.x + offset.x, p0.y + offset.y, p0.z + offset.z}};
    const v2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const u32 colours[4] = {colour0, colour1, colour1, colour0};
    for (u32 i = 0; i < 4; ++i) write_vertex(&vertices[i], points[i], uvs[i], colours[i]);
}

// [SECTION] Texture queue
u32 next_texture_index(TextureQueue* queue)
{
    return queue->nextTextureIndex++;
}

TextureOp* begin_texture_op(TextureQueue* queue, u32 size)
{
    if (queue->opCount >= TEXTURE_QUEUE_OP_COUNT) return nullptr;
    u32 first = queue->transferMemoryFirstUsed;
    u32 last = queue->transferMemoryLastUsed;
    u32 count = queue->transferMemoryCount;
    u32 start = 0;
    u32 available = 0;
    if (first == last)
    {
        // Nothing in flight: the whole memory is free again.
        if (queue->opCount == 0)
        {
            queue->transferMemoryFirstUsed = 0;
            start = 0;
            available = count;
        }
    }
    else if (first > last)
    {
        start = last;
        available = first - last;
    }
    else if (count - last >= size)
    {
        start = last;
        available = count - last;
    }
    else
    {
        start = 0;
        available = first;
    }
    if (size > available) return nullptr;

    TextureOp* result = &queue->ops[(queue->opReadIndex + queue->opCount) % TEXTURE_QUEUE_OP_COUNT];
    ++queue->opCount;
    u32 memoryAt = start;
    OA_ASSERT(memoryAt, <, queue->transferMemoryCount);
    result->pixels = queue->transferMemory + start;
    result->transferMemoryLastUsed = start + size;
    result->kind = TextureOp_Reserved;
    OA_ASSERT(result->transferMemoryLastUsed, <=, queue->transferMemoryCount);
    queue->transferMemoryLastUsed = start + size;
    return result;
}
