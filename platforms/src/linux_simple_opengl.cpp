// linux_simple_opengl.cpp: window and OpenGL context creation, frames.
#include "linux_simple_opengl.h"

#include "orvik_log.h"

OpenGL* linux_load_renderer(_XDisplay* display, OA_Logger* logger, s32 x, s32 y, u32 width, u32 height,
                            RendererLimits* limits)
{
    (void)display, (void)x, (void)y, (void)width, (void)height, (void)limits;
    gLogger = logger;
    return nullptr;
}

RenderCommands* linux_begin_frame(OpenGL* renderer, OA_Logger* logger, u32, u32, u32, u32, u32, u32, u32, u32)
{
    (void)renderer;
    gLogger = logger;
    return nullptr;
}

void linux_end_frame(OpenGL* renderer, RenderCommands* commands)
{
    (void)renderer, (void)commands;
}
