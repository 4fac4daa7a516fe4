// simple_renderer.h: the records the application and the OpenGL back-end
// share: one frame's render commands and the texture upload ring.
//
// Contract: both sides run on the main thread, one after the other (the
// application fills the commands and the texture queue during its frame; the
// back-end consumes them at the frame's end), so nothing here is locked. Push
// buffer entries are a u16 type followed at once by their packed payload.
#pragma once

#include <string.h>

#include "orvik_types.h"
#include "orvik_vectors.h"

// [SECTION] Textures
#define RenderTexture_IndexMask 0x0FFFFFFFu
#define RenderTexture_Text 0x80000000u
#define RenderTexture_UiRect 0x40000000u

struct RendererTexture
{
    u32 index; // slot with kind flags; 0 untextured
    u16 width;
    u16 height;
};
static_assert(sizeof(RendererTexture) == 8, "a texture reference is 64 bits");

// [SECTION] Vertices
// Rounded-rectangle batches read the same 48 bytes as vertPos, rectCenter,
// rectSize, cornerRadius, borderThickness, colourThreshold, innerColour and
// outerColour.
struct Vertex
{
    v3 p;
    v3 n;
    v2 uv;
    u32 colour; // RGBA8 premultiplied, R in the low byte
    u32 unused[3];
};
static_assert(sizeof(Vertex) == 48, "the vertex format is 48 bytes");

// [SECTION] Settings and commands
struct RenderSettings
{
    u32 width;
    u32 height;
    u32 multisampleCount;
    u32 reserved0;
    u32 vsync;
    u32 nearestFilter;
    u32 noMipmaps;
    u32 reserved1;
};

enum RenderEntryType : u16
{
    RenderEntry_Clear = 0,      // v4 colour
    RenderEntry_ClearDepth = 1, // no payload
    RenderEntry_Batch = 2,      // RenderEntryBatch
};

#define RENDER_PUSH_BUFFER_SIZE 131072u

// Entry sizes in the push buffer, the u16 tag included.
#define RENDER_ENTRY_TAG_SIZE 2u
#define RENDER_CLEAR_ENTRY_SIZE 18u
#define RENDER_CLEAR_DEPTH_ENTRY_SIZE 2u
#define RENDER_BATCH_ENTRY_SIZE 146u

#pragma pack(push, 1)
struct RenderEntryBatch
{
    f32 clipRect[4];
    f32 reserved;
    f32 transform[16]; // row-major, applied to column vectors
    v3 cameraP;
    v3 cameraDir;
    f32 clipAlphaStartDistance;
    f32 clipAlphaEndDistance;
    f32 fontScale;
    u32 vertexCount;
    u32 indexCount;
    u32 vertexOffset;
    u32 indexOffset;
    RendererTexture* textures;
};
#pragma pack(pop)
static_assert(sizeof(RenderEntryBatch) == 144, "a batch payload is 144 bytes");

static_assert(RENDER_BATCH_ENTRY_SIZE == RENDER_ENTRY_TAG_SIZE + sizeof(RenderEntryBatch), "a batch entry");
static_assert(RENDER_CLEAR_ENTRY_SIZE == RENDER_ENTRY_TAG_SIZE + 4 * sizeof(f32), "a clear entry");

// [SECTION] Reading the push buffer
// Every walk of the push buffer reads it through render_next_entry; the
// writer (render_put_entry) takes its sizes from the same table.
//
// The rule for an entry that cannot be read: one of a type this program
// does not write, or one that the buffer's end cuts short, comes back not
// known, with the size of its tag alone. Its true size cannot be known, so
// nothing of it is read: a walk that draws steps over the tag and draws
// nothing of it; a walk that must know where the entries after it stand
// refuses the buffer.
struct RenderEntryRead
{
    u16 type;          // as written
    u32 size;          // the bytes to the next entry
    bool known;        // a type of this program's, whole before the end
    const u8* payload; // just after the tag; unaligned
};

// The size of an entry of the type, its tag included; 0 for an unknown one.
inline u32 render_entry_size(u16 type)
{
    switch (type)
    {
    case RenderEntry_Clear: return RENDER_CLEAR_ENTRY_SIZE;
    case RenderEntry_ClearDepth: return RENDER_CLEAR_DEPTH_ENTRY_SIZE;
    case RenderEntry_Batch: return RENDER_BATCH_ENTRY_SIZE;
    default: return 0;
    }
}

// The entry at `at`, with `end` the buffer's write position; false when no
// tag is left before it.
inline bool render_next_entry(const u8* at, const u8* end, RenderEntryRead* entry)
{
    if (at > end || (u64)(end - at) < RENDER_ENTRY_TAG_SIZE) return false;
    u16 type;
    memcpy(&type, at, sizeof(type));
    u32 size = render_entry_size(type);
    entry->type = type;
    entry->known = size != 0 && size <= (u64)(end - at);
    entry->size = entry->known ? size : RENDER_ENTRY_TAG_SIZE;
    entry->payload = at + RENDER_ENTRY_TAG_SIZE;
    return true;
}

// An aligned copy of a known batch entry's payload.
inline RenderEntryBatch render_entry_batch(const RenderEntryRead& entry)
{
    RenderEntryBatch batch;
    memcpy(&batch, entry.payload, sizeof(batch));
    return batch;
}

// [SECTION] Damage rectangles
// A rectangle of window pixels, origin at the top-left, max exclusive.
// Measured, joined, cut and turned into GL's rows by the helpers below
// only.
#define RENDER_MAX_DAMAGE_RECTS 8u
struct RenderDamageRect
{
    s32 x0, y0, x1, y1;
};

inline bool render_rect_empty(const RenderDamageRect& r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }
inline s64 render_rect_area(const RenderDamageRect& r) { return (s64)(r.x1 - r.x0) * (s64)(r.y1 - r.y0); }
// The smallest rectangle holding both.
inline RenderDamageRect render_rect_union(const RenderDamageRect& a, const RenderDamageRect& b)
{
    return RenderDamageRect{a.x0 < b.x0 ? a.x0 : b.x0, a.y0 < b.y0 ? a.y0 : b.y0, a.x1 > b.x1 ? a.x1 : b.x1,
                            a.y1 > b.y1 ? a.y1 : b.y1};
}
// What both hold; empty when they do not overlap.
inline RenderDamageRect render_rect_intersection(const RenderDamageRect& a, const RenderDamageRect& b)
{
    return RenderDamageRect{a.x0 > b.x0 ? a.x0 : b.x0, a.y0 > b.y0 ? a.y0 : b.y0, a.x1 < b.x1 ? a.x1 : b.x1,
                            a.y1 < b.y1 ? a.y1 : b.y1};
}
// They share pixels.
inline bool render_rect_overlap(const RenderDamageRect& a, const RenderDamageRect& b)
{
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}
inline bool render_rect_inside(const RenderDamageRect& inner, const RenderDamageRect& outer)
{
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}
// The same pixels in GL's window rows, which count from the bottom of a
// window `height` rows high (and back again: the flip is its own inverse).
inline RenderDamageRect render_rect_gl_rows(const RenderDamageRect& r, s32 height)
{
    return RenderDamageRect{r.x0, height - r.y1, r.x1, height - r.y0};
}

// Adds a rectangle to a set of at most RENDER_MAX_DAMAGE_RECTS: one that
// joins a rectangle of the set at no more cost than the two apart (they
// overlap, or lie side by side) becomes one with it, and so on with what the
// joined one then meets; once all are taken, it joins the one it grows
// least. Empty ones are left out. Shared by the change test and the
// back-end's repair of stale buffers.
inline void render_damage_add(RenderDamageRect* rects, u32* count, RenderDamageRect d)
{
    if (render_rect_empty(d)) return;
    for (u32 i = 0; i < *count;)
    {
        const RenderDamageRect& e = rects[i];
        // Overlapping or touching.
        if (d.x0 <= e.x1 && e.x0 <= d.x1 && d.y0 <= e.y1 && e.y0 <= d.y1 &&
            render_rect_area(render_rect_union(d, e)) <= render_rect_area(d) + render_rect_area(e))
        {
            d = render_rect_union(d, e);
            rects[i] = rects[--*count];
            i = 0;
            continue;
        }
        ++i;
    }
    if (*count < RENDER_MAX_DAMAGE_RECTS)
    {
        rects[(*count)++] = d;
        return;
    }
    u32 best = 0;
    s64 bestGrowth = -1;
    for (u32 i = 0; i < *count; ++i)
    {
        s64 growth = render_rect_area(render_rect_union(d, rects[i])) - render_rect_area(rects[i]);
        if (bestGrowth < 0 || growth < bestGrowth) best = i, bestGrowth = growth;
    }
    rects[best] = render_rect_union(d, rects[best]);
}

struct RenderCommands
{
    RenderSettings settings;
    f32 displayScale;
    f32 uiScale;
    u32 requestedWindowWidth;
    u32 requestedWindowHeight;
    u32 drawOffset[2];
    u32 drawSize[2];
    u32 pushBufferSize;
    u8* pushBufferBase;
    u8* pushBufferAt;
    u32 maxVertexCount;
    u32 vertexCount;
    Vertex* vertices;
    u32 maxIndexCount;
    u32 indexCount;
    u16* indices;
    u32 maxVertexTextureCount;
    u32 textureCount;
    RendererTexture* textures;
    // What changed since the previous frame, in window pixels: the back-end
    // may draw and present only these. 0 rectangles: the whole window.
    u32 damageCount;
    RenderDamageRect damage[RENDER_MAX_DAMAGE_RECTS];
    // Where an opaque fill hides all that is drawn before it: within `cover`
    // (window pixels; empty for none), nothing before vertex `coverVertex`
    // shows, and no later vertex lies behind an earlier one. A partial
    // frame's rectangles inside it need neither their clear nor that part.
    RenderDamageRect cover;
    u32 coverVertex;
};

// [SECTION] Texture queue
#define TEXTURE_QUEUE_OP_COUNT 256u

enum TextureOpKind : u32
{
    TextureOp_Reserved = 1, // being filled: the back-end waits for it
    TextureOp_Ready = 2,
};

struct TextureOp
{
    RendererTexture texture;
    u8* pixels; // tightly packed rows, top first; 1 byte a pixel for text atlases, else RGBA8
    u32 transferMemoryLastUsed;
    u32 generateMipmaps;
    u32 kind; // TextureOpKind
};

struct TextureQueue
{
    u32 nextTextureIndex; // 1 after start-up
    u32 transferMemoryCount;
    u32 transferMemoryFirstUsed; // advanced by the back-end
    u32 transferMemoryLastUsed;  // advanced by the application
    u8* transferMemory;
    u32 opCount;
    u32 opReadIndex;
    TextureOp ops[TEXTURE_QUEUE_OP_COUNT];
};

// [SECTION] Render group
// The application's drawing context for one frame, on the stack of the
// frame. Coordinates are toolkit units: pixels, origin at the window's
// centre, y downwards; a larger z lies nearer. Everything pushed goes into
// the arrays of `commands`; nothing is allocated. A push that finds no room
// (push buffer or arrays full) writes nothing and the rest of the frame
// draws what still fits; the first loss of a frame logs one warning.

// Row-major 4 x 4 matrix applied to column vectors: e[row][column].
struct m4x4
{
    f32 e[4][4];
};

struct RenderGroup
{
    // The batch settings, copied as they stand into every new batch.
    f32 clipRect[4]; // clip space, y downwards: min x, min y, max x, max y
    f32 reserved;
    m4x4 transform;
    v3 cameraP;
    v3 cameraDir;
    f32 clipAlphaStartDistance;
    f32 clipAlphaEndDistance;
    f32 fontScale; // atlas scale of the text batch being filled, 0 for others

    v3 cameraZ; // the axis lines are extruded across
    m4x4 projection;
    m4x4 inverseProjection; // clip space back to toolkit units
    RenderCommands* commands;
    RenderEntryBatch* currentBatch; // null: the next push starts a batch
    RendererTexture solidTexture;   // untextured: index 0
    u32 lostPushes;                 // pushes dropped this frame for want of room
};
#define RENDER_BATCH_SETTINGS_SIZE 120u
static_assert(offsetof(RenderGroup, fontScale) + sizeof(f32) - offsetof(RenderGroup, clipRect) ==
                  RENDER_BATCH_SETTINGS_SIZE,
              "the batch settings are the first 120 bytes of a batch");
static_assert(offsetof(RenderEntryBatch, vertexCount) == RENDER_BATCH_SETTINGS_SIZE, "batch settings prefix");

// The 48 bytes of a Vertex as the rounded-rectangle program reads them.
struct UiRectVertex
{
    v3 vertPos;
    v2 rectCenter;
    v2 rectSize;
    f32 cornerRadius;
    f32 borderThickness;
    f32 colourThreshold;
    u32 innerColour;
    u32 outerColour;
};
static_assert(sizeof(UiRectVertex) == sizeof(Vertex), "rounded-rectangle vertices share the vertex format");

// A batch never holds more vertices, so its 16-bit indices stay valid.
#define RENDER_BATCH_MAX_VERTICES 65534u

// The marker of rounded-rectangle batches.
#define RENDER_UI_RECT_TEXTURE (RendererTexture{RenderTexture_UiRect, 4, 4})

// Quad index pattern of glyphs, rounded rectangles and lines.
extern const u16 gQuadIndices[6];

// Width and height are asserted to lie in 0..65535 and kept modulo 65536.
RendererTexture refer_to_texture(u32 index, u32 width, u32 height);

// Writes an entry's tag and takes the room of its type's size: where its
// payload goes (unaligned), or null when it does not fit in the buffer.
u8* render_put_entry(RenderCommands* commands, RenderEntryType type);

// The frame's set-up: the clear entry, the transform for the window size in
// commands->settings and its inverse. Call once per frame.
RenderGroup begin_render_group(RenderCommands* commands);

// The batch that the next vertexCount vertices and indexCount indices drawn
// with texture go into (continued or newly written), or null when they do
// not fit this frame. Call before every push.
RenderEntryBatch* get_current_vertices(RenderGroup* group, u32 vertexCount, u32 indexCount, RendererTexture texture);

// Appends to the current batch (secured by get_current_vertices with the
// same counts and texture just before); indices are relative to the first of
// the given vertices. Writes nothing when no batch is current or the counts
// do not fit.
void push_vertices(RenderGroup* group, RendererTexture texture, u32 vertexCount, Vertex* vertices, u32 indexCount,
                   const u16* indices);

// A vertex of a textured or untextured batch, written field by field.
static inline void write_vertex(Vertex* out, v3 p, v2 uv, u32 colour)
{
    out->p = p;
    out->n = v3{0.0f, 0.0f, 1.0f};
    out->uv = uv;
    out->colour = colour;
    out->unused[0] = out->unused[1] = out->unused[2] = 0;
}

// push_vertices without a copy: does the same checks and bookkeeping and
// writes the indices, then returns where the caller writes all 48 bytes of
// each of the vertexCount vertices; null when nothing may be written.
Vertex* push_vertices_in_place(RenderGroup* group, RendererTexture texture, u32 vertexCount, u32 indexCount,
                               const u16* indices);

// One rounded rectangle for the rounded-rectangle program; secures its own
// batch. cornerRadii: at (min x, min y), (max x, min y), (min x, max y),
// (max x, max y). A border of 0 fills; colourThreshold < 0 bevels.
void push_ui_rect_full(RenderGroup* group, v3 centre, v2 size, v4 innerColour, v4 outerColour, v4 cornerRadii,
                       f32 colourThreshold, f32 borderThickness);

// One line segment as a quad into the current batch: the caller secures it
// first with get_current_vertices(group, 4, 6, texture). Colours are packed.
// A segment of no length across the camera axis draws nothing.
void push_line(RenderGroup* group, RendererTexture texture, v3 p0, u32 colour0, v3 p1, u32 colour1, f32 thickness);

// Linear RGBA to premultiplied RGBA8, R in the low byte; NaN packs as 0.
u32 pack_rgba8_premultiplied(v4 colour);

// [SECTION] Texture queue, producer side
// Returns the next free texture slot and advances it.
u32 next_texture_index(TextureQueue* queue);
// Reserves an operation and size bytes of transfer memory, or null. The
// caller sets texture, generateMipmaps and the pixels, then kind = ready.
TextureOp* begin_texture_op(TextureQueue* queue, u32 size);
