// simple_renderer.h: the records the application and the OpenGL back-end
// share: one frame's render commands and the texture upload ring.
//
// Contract: both sides run on the main thread, one after the other (the
// application fills the commands and the texture queue during its frame; the
// back-end consumes them at the frame's end), so nothing here is locked. Push
// buffer entries are a u16 type followed at once by their packed payload.
#pragma once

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
