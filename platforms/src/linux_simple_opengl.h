// linux_simple_opengl.h: the OpenGL back-end's entry points, the only
// symbols its unit exports.
#pragma once

#include "orvik_types.h"

struct OA_Logger;
struct OpenGL;
struct RenderCommands;
struct _XDisplay;

struct RendererLimits
{
    u32 maxVertexCount;
    u32 maxTextureCount;
    u32 transferMemorySize;
};

ORVIK_EXPORT OpenGL* linux_load_renderer(_XDisplay* display, OA_Logger* logger, s32 x, s32 y, u32 width, u32 height,
                                         RendererLimits* limits);
ORVIK_EXPORT RenderCommands* linux_begin_frame(OpenGL* renderer, OA_Logger* logger, u32 requestedWidth,
                                               u32 requestedHeight, u32 frameWidth, u32 frameHeight,
                                               u32 drawStartX, u32 drawStartY, u32 drawEndX, u32 drawEndY);
ORVIK_EXPORT void linux_end_frame(OpenGL* renderer, RenderCommands* commands);
