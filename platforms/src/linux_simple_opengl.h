// linux_simple_opengl.h: the OpenGL back-end: its block, the window and GLX
// context it creates, and the three entry points its unit exports.
//
// Contract: main thread only; the context is current on the thread that
// called linux_load_renderer for the whole run. linux_load_renderer always
// returns the block (null only when no memory could be mapped); a block
// whose window record holds window 0 has no usable window or context.
// Nothing is ever released. Every line of the back-end goes to "GLOBAL" of
// the logger passed in.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include "orvik_memory.h"
#include "orvik_types.h"
#include "simple_renderer.h"

struct OA_Logger;
struct _XDisplay;

struct RendererLimits
{
    u32 maxVertexCount; // also the index and texture-reference capacity
    u32 maxTextureCount;
    u32 transferMemorySize;
};

// The display passed in and the program's window (0 when none was made).
// An event loop that follows the window's ConfigureNotify events keeps the
// size they report here (sizeReported set) and spares the renderer a round
// trip to the server before each frame; without it the size is asked for.
struct OpenGLWindow
{
    _XDisplay* display;
    unsigned long window;
    u32 reportedWidth;
    u32 reportedHeight;
    u32 sizeReported;
};

struct OpenGLProgramCommon
{
    u32 program;
    s32 vertP;
    s32 vertN;
    s32 vertUV;
    s32 vertColour;
    u32 samplerCount;
    s32 samplers[16];
};

struct OpenGLTexturedProgram
{
    OpenGLProgramCommon common;
    s32 transform;
    s32 cameraP;
    s32 cameraDir;
    s32 clipAlphaStartDistance;
    s32 clipAlphaEndDistance;
    s32 alphaThreshold;
};

struct OpenGLTextProgram
{
    OpenGLProgramCommon common;
    s32 transform;
    s32 smoothing;
};

struct OpenGLRectProgram
{
    u32 program;
    s32 vertPos;
    s32 rectSize;
    s32 rectCenter;
    s32 cornerRadius;
    s32 borderThickness;
    s32 colourThreshold;
    s32 innerColour;
    s32 outerColour;
    s32 transform;
};

// The entry points beyond OpenGL 1.1, fetched once the context is current.
#define OPENGL_ENTRY_POINTS(X)                                              \
    X(PFNGLDEBUGMESSAGECALLBACKARBPROC, glDebugMessageCallbackARB)          \
    X(PFNGLGETSTRINGIPROC, glGetStringi)                                    \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                    \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                    \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                    \
    X(PFNGLDRAWBUFFERSPROC, glDrawBuffers)                                  \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                              \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                        \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                              \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                  \
    X(PFNGLVALIDATEPROGRAMPROC, glValidateProgram)                          \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                      \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                    \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                              \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                    \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                      \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                      \
    X(PFNGLUNIFORM2FVPROC, glUniform2fv)                                    \
    X(PFNGLUNIFORM3FVPROC, glUniform3fv)                                    \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                    \
    X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)                        \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                          \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                    \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                          \
    X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation)                      \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)          \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                  \
    X(PFNGLVERTEXATTRIBIPOINTERPROC, glVertexAttribIPointer)                \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray)        \
    X(PFNGLTEXIMAGE2DMULTISAMPLEPROC, glTexImage2DMultisample)              \
    X(PFNGLDRAWELEMENTSBASEVERTEXPROC, glDrawElementsBaseVertex)            \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                              \
    X(PFNGLTEXIMAGE3DPROC, glTexImage3D)                                    \
    X(PFNGLTEXSUBIMAGE3DPROC, glTexSubImage3D)                              \
    X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                            \
    X(PFNGLGENQUERIESPROC, glGenQueries)                                    \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                              \
    X(PFNGLGETINTEGER64VPROC, glGetInteger64v)                              \
    X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)                        \
    X(PFNGLGETQUERYOBJECTUIVPROC, glGetQueryObjectuiv)                      \
    X(PFNGLGETQUERYOBJECTI64VPROC, glGetQueryObjecti64v)                    \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                  \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                                    \
    X(PFNGLENDQUERYPROC, glEndQuery)                                        \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)

#define OPENGL_FRAMEBUFFER_ENTRY_POINTS(X)                                  \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                          \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)            \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                          \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                          \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)

#define OPENGL_DECLARE_ENTRY(type, name) type name;

enum OpenGLPresent : u32
{
    OpenGLPresent_Swap = 0,          // every frame drawn whole and swapped
    OpenGLPresent_CopySubBuffer = 1, // GLX_MESA_copy_sub_buffer
    OpenGLPresent_BufferAge = 2,     // GLX_EXT_buffer_age
};

enum OpenGLProgramKind : u32
{
    OpenGLProgram_Textured = 0,
    OpenGLProgram_Text = 1,
    OpenGLProgram_Rect = 2,
    OpenGLProgram_None = 3,
};

#define OPENGL_DAMAGE_HISTORY 3u
#define OPENGL_WHOLE_FIRST_FRAMES 2u
#define OPENGL_PASS_PIXELS 16384

// The frame's push buffer as its one walk finds it: the clears and the
// checked batches, in the order they are drawn. Every entry takes at least
// two bytes; a batch takes RENDER_BATCH_ENTRY_SIZE.
#define OPENGL_MAX_FRAME_STEPS (RENDER_PUSH_BUFFER_SIZE / 2u)
#define OPENGL_MAX_FRAME_BATCHES (RENDER_PUSH_BUFFER_SIZE / RENDER_BATCH_ENTRY_SIZE + 1u)
struct OpenGLFrameStep
{
    u16 type;  // RenderEntry_Clear, RenderEntry_ClearDepth or RenderEntry_Batch
    u16 batch; // a batch's place in OpenGL.frameBatches
    u32 at;    // the entry's offset in the push buffer (where a clear's colour is)
};
struct OpenGLFrameBatch
{
    RenderEntryBatch batch;
    RendererTexture texture; // its first texture reference, or none
    u32 clearsBefore;        // the clears the walk met before it
};

// A batch drawn in a pass of a partial frame: the part of its triangles
// that reaches the pass's rectangle, copied out to the cut arrays. Kept by
// pass and batch (pass x OPENGL_MAX_FRAME_BATCHES + batch); no indices, not
// drawn. The batches after it in the pass that draw alike (no clear
// between) are drawn with it, in one call.
#define OPENGL_MAX_CUT_DRAWS (OPENGL_MAX_FRAME_BATCHES * RENDER_MAX_DAMAGE_RECTS)
struct OpenGLCutDraw
{
    u32 firstIndex;
    u32 indexCount;
    u32 baseVertex;
};

// What a frame drawn in part may build on, with the sub-buffer copy. Such a
// frame is drawn over the back buffer's pixels and only its rectangles are
// copied to the window, so it is drawn only when both hold:
// - the driver's buffer is the frame's size: the driver takes the window's
//   size at a swap only, so a size is known to be the buffer's once a whole
//   frame was drawn at it and the window had it from before the swap before
//   that frame until after its drawing (`fitWidth`);
// - the back buffer holds the frame presented last: it does after the kept
//   copy was put back into it (a swap leaves it undefined), and it goes on
//   doing so while partial frames are drawn into it and copied out.
// The copy aside is then taken only when it is needed (a kept frame shown,
// a frame that does not build on the back buffer), so it may lag behind the
// back buffer (`keptBehind`).
//
// Rules, which hold after every event:
// - `keptBehind` never without `holdsPresented`: the frames the copy lacks
//   are in the back buffer. A frame presented, or the copy shown, without
//   the copy taken first loses them: the copy is then not put back until a
//   whole frame was drawn and kept (`fitWidth` and `fitHeight` cleared).
// - `holdsPresented` never without a kept frame (`keptFramebuffer` and a
//   size): it is set only by putting the copy back.
// Written only by opengl_back_buffer_event; read through the predicates
// below it.
struct OpenGLBackBuffer
{
    u32 fitWidth;       // the window's size, if the last whole frame surely filled the buffer; else 0
    u32 fitHeight;
    u32 swapWidth;      // the window's size read after the last whole frame's drawing, if known; else 0
    u32 swapHeight;
    u32 holdsPresented; // the back buffer holds the whole frame presented last
    u32 keptBehind;     // frames were presented since the copy aside was taken
    // The copy aside of the frame presented last (linux_show_kept_frame):
    // its framebuffer, its texture and its size; 0 until one was taken.
    u32 keptFramebuffer;
    u32 keptTexture;
    u32 keptWidth;
    u32 keptHeight;
};

// The events that change what a partial frame may build on.
enum OpenGLBackEvent : u32
{
    OpenGLBack_SizeRead,   // a whole frame drawn (it is swapped next), the window's size read after its drawing
    OpenGLBack_Restored,   // the copy aside put back into the back buffer
    OpenGLBack_Kept,       // the copy aside taken from the back buffer
    OpenGLBack_Presented,  // a frame swapped, or copied in part from a back buffer that held nothing known
    OpenGLBack_CopiedOut,  // a partial frame drawn over the frame presented last, copied out; the copy aside not taken
    OpenGLBack_KeptShown,  // the copy aside drawn into the back buffer and swapped
};

// What an event brings besides its kind.
struct OpenGLBackEventArgs
{
    u32 width;             // SizeRead: the frame's size; Kept: the copy's
    u32 height;
    u32 sizeRead[2];       // SizeRead: the window's size as read, 0 x 0 when it could not be read
    u32 framebuffer;       // Kept: the copy's framebuffer and texture
    u32 texture;
};

// The one writer of the record. A copy put back that cannot be (not
// opengl_back_restorable), and a copy of no size or framebuffer taken,
// change nothing; a partial frame copied out of a back buffer that does
// not hold the frame presented last counts as presented.
void opengl_back_buffer_event(OpenGLBackBuffer* back, OpenGLBackEvent event, const OpenGLBackEventArgs& args = {});
// A frame of width x height may be drawn in part: the window's size read
// before it (known) is the frame's and the driver's buffer is known to be
// of it.
bool opengl_back_fits(const OpenGLBackBuffer* back, u32 width, u32 height, bool known, const u32 size[2]);
// A copy aside was taken, and is of width x height.
bool opengl_back_kept_of(const OpenGLBackBuffer* back, u32 width, u32 height);
// The back buffer holds the frame presented last, and the copy aside is of
// its size: a partial frame drawn into it leaves it so.
bool opengl_back_holds(const OpenGLBackBuffer* back, u32 width, u32 height);
// The copy aside can be put back into the back buffer: it is up to date
// and of the buffer's size.
bool opengl_back_restorable(const OpenGLBackBuffer* back);

// The rectangles the frame drawn last covered, in window pixels (rows from
// the top). Written by linux_draw_frame alone, once it chose what to draw;
// read after it by linux_present_frame (what goes to the window) and by
// opengl_keep_frame (what of the copy aside changed).
struct OpenGLDrawnRegion
{
    u32 whole; // the frame covered the whole window
    u32 count; // else the rectangles it covered
    RenderDamageRect rects[RENDER_MAX_DAMAGE_RECTS];
};

struct OpenGL
{
    TextureQueue textureQueue;
    OpenGLWindow* window;
    RenderSettings settings;
    u32 shaderSimTexReadSRGB;
    u32 shaderSimTexWriteSRGB;
    u32 maxMultisampleCount;
    u32 multisampleCount;
    u32 framebufferSRGBCapable;
    u32 textureFormat;
    u32 vertexBuffer;
    u32 indexBuffer;
    u32 vertexArray;
    u32 programArrays[3]; // a vertex array per program (OpenGLProgram_), its attributes set once
    u32 whiteTexture;
    u8 pushBuffer[RENDER_PUSH_BUFFER_SIZE];
    Vertex* vertices;
    u16* indices;
    RendererTexture* vertexTextures;
    u32 maxVertexTextureCount;
    u32 maxTextureCount;
    u32 maxVertexCount;
    u32 maxIndexCount;
    u32* textures;
    OpenGLTexturedProgram texturedProgram;
    OpenGLTextProgram textProgram;
    OpenGLRectProgram rectProgram;
    // A partial frame's clears: one quad over the scissor, in place of the
    // driver's own scissored clear, which saves and restores its whole state.
    u32 clearProgram;
    s32 clearColour; // its colour's uniform
    RenderCommands renderCommands;

    // Capabilities found at start-up.
    u32 legacyContext;
    u32 textureSRGB;
    u32 framebufferSRGB;
    u32 framebufferObjects;
    u32 contextCurrent; // 1 once the context was made current on the window
    u32 programBuildCount; // times the programs were built (every settings change)

    // Drawing and presenting only what changed. With the sub-buffer copy a
    // partial frame is drawn where it changed and just that is copied to the
    // window (whole frames are swapped); with the buffer age, what is stale
    // in the buffer being drawn is the damage of the frames since it was
    // last drawn; else every frame is whole.
    u32 presentMode;      // OpenGLPresent
    u32 wholeFramesLeft;  // the first frames are drawn whole
    u32 wholeFramesOnly;  // benchmark builds with ZR5_WHOLE_FRAMES set
    u32 partialFrameCount; // frames drawn and presented in part
    OpenGLDrawnRegion drawn;
    OpenGLBackBuffer back;
    u32 historyCount[OPENGL_DAMAGE_HISTORY]; // the damage of the last frames, newest first; 0 whole
    RenderDamageRect history[OPENGL_DAMAGE_HISTORY][RENDER_MAX_DAMAGE_RECTS];
    void (*copySubBuffer)(_XDisplay* display, unsigned long drawable, int x, int y, int width, int height);
    // A software renderer's back buffer lies in this process: a partial
    // frame's rectangle is read back and put to the window as an image of
    // its own, where the driver's copy would wait for the server after each
    // one. Set when the window's pixels are 32-bit words of 8-bit red,
    // green and blue in the order the buffer is read.
    u32 putImage;
    void* putVisual; // Visual*
    u32 putDepth;
    void* putGC; // GC
    u8* putPixels; // the rectangle read, and its rows turned top first

    // A partial frame uploads and draws only the triangles that reach its
    // rectangles: their vertices and indices, and one draw per batch and
    // pass that keeps any. Mapped at the first partial frame; only what a
    // frame writes is ever resident.
    Vertex* cutVertices;
    u16* cutIndices;
    u32 cutVertexCount;
    u32 cutIndexCount;
    u32 cutTriangleCount; // triangles the last partial frame drew
    OpenGLCutDraw cutDraws[OPENGL_MAX_CUT_DRAWS];

    // This frame's push buffer, walked once (linux_draw_frame).
    u32 frameStepCount;
    u32 frameBatchCount;
    OpenGLFrameStep frameSteps[OPENGL_MAX_FRAME_STEPS];
    OpenGLFrameBatch frameBatches[OPENGL_MAX_FRAME_BATCHES];

    OPENGL_ENTRY_POINTS(OPENGL_DECLARE_ENTRY)
    OPENGL_FRAMEBUFFER_ENTRY_POINTS(OPENGL_DECLARE_ENTRY)

};

// The platform's block services for this unit's arenas (the logger's chunks
// among them); called before linux_load_renderer.
ORVIK_EXPORT void linux_set_renderer_blocks(PlatformMemoryAllocate* allocate, PlatformMemoryDeallocate* deallocate);
ORVIK_EXPORT OpenGL* linux_load_renderer(_XDisplay* display, OA_Logger* logger, s32 x, s32 y, u32 width, u32 height,
                                         RendererLimits* limits);
ORVIK_EXPORT RenderCommands* linux_begin_frame(OpenGL* renderer, OA_Logger* logger, u32 requestedWidth,
                                               u32 requestedHeight, u32 frameWidth, u32 frameHeight,
                                               u32 drawStartX, u32 drawStartY, u32 drawEndX, u32 drawEndY);
ORVIK_EXPORT void linux_end_frame(OpenGL* renderer, RenderCommands* commands);
// The frame presented last is known to fill the window: the driver's buffer
// was of the frame's size. False after a whole frame that the window's size
// changed around (a window manager's full screen, a resize): the driver
// takes a window's new size only at a swap, so that frame may have gone into
// a buffer of the old size, and the next frame must be drawn whole whatever
// the application found changed.
ORVIK_EXPORT bool linux_frame_fills_window(const OpenGL* renderer);
// While the main thread waits inside a frame (a dialog program, a message
// box) the window is drawn again from the frame presented last, which
// linux_end_frame keeps aside: put back at the top left of a window of
// width x height pixels (the rest cleared) and presented. Without
// framebuffer objects nothing is kept or shown. The state the next frame is
// drawn with stays as it was.
ORVIK_EXPORT void linux_show_kept_frame(OpenGL* renderer, u32 width, u32 height);

// The two halves of linux_end_frame: executing the commands into the back
// buffer (array and texture uploads, batches) and presenting it; what the
// back buffer holds between them is the frame as drawn.
void linux_draw_frame(OpenGL* gl, RenderCommands* commands);
void linux_present_frame(OpenGL* gl);

// Builds a program from the defines, the shared header and the two sources;
// a program that does not link is logged with its info logs. Looks up the
// four vertex attributes; samplerCount starts at 0.
u32 opengl_create_program(OpenGL* gl, char* defines, const char* vertexSource, const char* fragmentSource,
                          OpenGLProgramCommon* out);
// Makes the program current, points its vertex attributes at the Vertex
// and binds its samplers to units 0, 1, ...
void use_program_begin(OpenGL* gl, OpenGLProgramCommon* program);
// 1 when both NUL-terminated strings are equal (the extension names).
int are_equal(const char* a, const char* b);
// 1 when a whitespace-separated token of the list equals the name exactly.
u32 opengl_has_token(const char* list, const char* name);
