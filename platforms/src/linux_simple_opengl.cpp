// linux_simple_opengl.cpp: the program's window, its OpenGL 3.3 context,
// the entry points and capabilities, the three programs and the frame.
//
// [SECTION] Helpers
// [SECTION] Programs
// [SECTION] sRGB probe
// [SECTION] Window and context
// [SECTION] Frames
// [SECTION] The back buffer's trust
// [SECTION] Partial frames
// [SECTION] Drawing and presenting a frame
#include "linux_simple_opengl.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "orvik_log.h"
#include "orvik_strings.h"

#include "linux_simple_opengl_shaders.inc"

#define LOG_GL ORVIK_LOG_GLOBAL_ID

static int gLinuxOpenGLAttribs[] = {
    GLX_CONTEXT_MAJOR_VERSION_ARB, 3,
    GLX_CONTEXT_MINOR_VERSION_ARB, 3,
    GLX_CONTEXT_FLAGS_ARB, GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB,
    GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
    None,
};

static PFNGLXCREATECONTEXTATTRIBSARBPROC gGlxCreateContextAttribsARB;
static PFNGLXSWAPINTERVALEXTPROC gGlxSwapIntervalEXT;
static u32 gGlxSwapIntervalFetched;

// [SECTION] Helpers
int are_equal(const char* a, const char* b)
{
    if (!a || !b) return a == b;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

static bool opengl_is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r';
}

u32 opengl_has_token(const char* list, const char* name)
{
    if (!list || !name) return 0;
    u64 nameLength = strlen(name);
    const char* at = list;
    while (*at)
    {
        while (*at && opengl_is_space(*at)) ++at;
        const char* start = at;
        while (*at && !opengl_is_space(*at)) ++at;
        if ((u64)(at - start) == nameLength && memcmp(start, name, nameLength) == 0) return 1;
    }
    return 0;
}

// The transfer memory this back-end mapped; only that one is handed back
// to the system between uploads (a queue pointed elsewhere is left alone).
static u8* gTransferMapping;
static u64 gTransferMappingSize;

static void* opengl_map(u64 size)
{
    if (size == 0) return nullptr;
    void* result = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return result == MAP_FAILED ? nullptr : result;
}

static void opengl_swap_interval(OpenGL* gl, int interval)
{
    if (!gGlxSwapIntervalFetched)
    {
        gGlxSwapIntervalEXT = (PFNGLXSWAPINTERVALEXTPROC)glXGetProcAddress((const GLubyte*)"glXSwapIntervalEXT");
        gGlxSwapIntervalFetched = 1;
    }
    if (gGlxSwapIntervalEXT && gl->window->window)
        gGlxSwapIntervalEXT((Display*)gl->window->display, gl->window->window, interval);
}

// [SECTION] Programs
static u32 opengl_compile_and_link(OpenGL* gl, char* defines, const char* vertexSource, const char* fragmentSource)
{
    GLuint vertexShader = gl->glCreateShader(GL_VERTEX_SHADER);
    const GLchar* vertexParts[] = {defines, gShaderHeader, vertexSource};
    gl->glShaderSource(vertexShader, 3, vertexParts, nullptr);
    gl->glCompileShader(vertexShader);

    GLuint fragmentShader = gl->glCreateShader(GL_FRAGMENT_SHADER);
    const GLchar* fragmentParts[] = {defines, gShaderHeader, fragmentSource};
    gl->glShaderSource(fragmentShader, 3, fragmentParts, nullptr);
    gl->glCompileShader(fragmentShader);

    GLuint program = gl->glCreateProgram();
    gl->glAttachShader(program, vertexShader);
    gl->glAttachShader(program, fragmentShader);
    gl->glLinkProgram(program);
    gl->glValidateProgram(program);

    GLint linked = GL_FALSE;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        static char vertexLog[4096], fragmentLog[4096], programLog[4096];
        GLsizei ignored;
        gl->glGetShaderInfoLog(vertexShader, sizeof(vertexLog), &ignored, vertexLog);
        gl->glGetShaderInfoLog(fragmentShader, sizeof(fragmentLog), &ignored, fragmentLog);
        gl->glGetProgramInfoLog(program, sizeof(programLog), &ignored, programLog);
        OA_LOG(LOG_GL, OA_LogLevel_Error, "OpenGL: Shader validation failed.");
        OA_LOG(LOG_GL, OA_LogLevel_Error, "Vertex: %s", vertexLog);
        OA_LOG(LOG_GL, OA_LogLevel_Error, "Fragment: %s", fragmentLog);
        OA_LOG(LOG_GL, OA_LogLevel_Error, "Program: %s", programLog);
    }
    gl->glDeleteShader(vertexShader);
    gl->glDeleteShader(fragmentShader);
    return program;
}

u32 opengl_create_program(OpenGL* gl, char* defines, const char* vertexSource, const char* fragmentSource,
                          OpenGLProgramCommon* out)
{
    u32 program = opengl_compile_and_link(gl, defines, vertexSource, fragmentSource);
    out->program = program;
    out->vertP = gl->glGetAttribLocation(program, "vertP");
    out->vertN = gl->glGetAttribLocation(program, "vertN");
    out->vertUV = gl->glGetAttribLocation(program, "vertUV");
    out->vertColour = gl->glGetAttribLocation(program, "vertColour");
    out->samplerCount = 0;
    return program;
}

static void opengl_add_sampler(OpenGL* gl, OpenGLProgramCommon* program, const char* name)
{
    OA_ASSERT(program->samplerCount, <, (u32)OA_ARRAY_COUNT(program->samplers));
    if (program->samplerCount >= OA_ARRAY_COUNT(program->samplers)) return;
    program->samplers[program->samplerCount++] = gl->glGetUniformLocation(program->program, name);
}

void use_program_begin(OpenGL* gl, OpenGLProgramCommon* program)
{
    gl->glUseProgram(program->program);
    const GLsizei stride = sizeof(Vertex);
    if (program->vertP != -1)
    {
        gl->glEnableVertexAttribArray(program->vertP);
        gl->glVertexAttribPointer(program->vertP, 3, GL_FLOAT, GL_FALSE, stride, (void*)0);
    }
    if (program->vertN != -1)
    {
        gl->glEnableVertexAttribArray(program->vertN);
        gl->glVertexAttribPointer(program->vertN, 3, GL_FLOAT, GL_FALSE, stride, (void*)12);
    }
    if (program->vertUV != -1)
    {
        gl->glEnableVertexAttribArray(program->vertUV);
        gl->glVertexAttribPointer(program->vertUV, 2, GL_FLOAT, GL_FALSE, stride, (void*)24);
    }
    if (program->vertColour != -1)
    {
        gl->glEnableVertexAttribArray(program->vertColour);
        gl->glVertexAttribPointer(program->vertColour, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, (void*)32);
    }
    for (u32 i = 0; i < program->samplerCount; ++i) gl->glUniform1i(program->samplers[i], (GLint)i);
}

static void opengl_point_rect_attribute(OpenGL* gl, s32 location, GLint count, GLenum type, GLboolean normalise,
                                        u32 offset)
{
    if (location == -1) return;
    gl->glEnableVertexAttribArray((GLuint)location);
    gl->glVertexAttribPointer((GLuint)location, count, type, normalise, sizeof(Vertex), (void*)(umm)offset);
}

static void opengl_build_programs(OpenGL* gl)
{
    char defines[256];
    stringf(sizeof(defines), (u8*)defines,
            "#version 330\n#define ShaderSimTexWriteSRGB %d\n#define ShaderSimTexReadSRGB  %d\n",
            (s32)gl->shaderSimTexWriteSRGB, (s32)gl->shaderSimTexReadSRGB);

    OpenGLTexturedProgram* textured = &gl->texturedProgram;
    opengl_create_program(gl, defines, gTexturedVertexSource, gTexturedFragmentSource, &textured->common);
    opengl_add_sampler(gl, &textured->common, "textureSampler");
    textured->transform = gl->glGetUniformLocation(textured->common.program, "transform");
    textured->cameraP = gl->glGetUniformLocation(textured->common.program, "cameraP");
    textured->cameraDir = gl->glGetUniformLocation(textured->common.program, "cameraDir");
    textured->clipAlphaStartDistance = gl->glGetUniformLocation(textured->common.program, "clipAlphaStartDistance");
    textured->clipAlphaEndDistance = gl->glGetUniformLocation(textured->common.program, "clipAlphaEndDistance");
    textured->alphaThreshold = gl->glGetUniformLocation(textured->common.program, "alphaThreshold");

    OpenGLTextProgram* text = &gl->textProgram;
    opengl_create_program(gl, defines, gTextVertexSource, gTextFragmentSource, &text->common);
    opengl_add_sampler(gl, &text->common, "textSampler");
    text->transform = gl->glGetUniformLocation(text->common.program, "transform");
    text->smoothing = gl->glGetUniformLocation(text->common.program, "smoothing");

    OpenGLRectProgram* rect = &gl->rectProgram;
    rect->program = opengl_compile_and_link(gl, defines, gRectVertexSource, gRectFragmentSource);
    rect->vertPos = gl->glGetAttribLocation(rect->program, "vertPos");
    rect->rectCenter = gl->glGetAttribLocation(rect->program, "rectCenter");
    rect->rectSize = gl->glGetAttribLocation(rect->program, "rectSize");
    rect->cornerRadius = gl->glGetAttribLocation(rect->program, "cornerRadius");
    rect->borderThickness = gl->glGetAttribLocation(rect->program, "borderThickness");
    rect->colourThreshold = gl->glGetAttribLocation(rect->program, "colourThreshold");
    rect->innerColour = gl->glGetAttribLocation(rect->program, "innerColour");
    rect->outerColour = gl->glGetAttribLocation(rect->program, "outerColour");
    rect->transform = gl->glGetUniformLocation(rect->program, "transform");

    gl->clearProgram = opengl_compile_and_link(gl, defines, gClearVertexSource, gClearFragmentSource);
    gl->clearColour = gl->glGetUniformLocation(gl->clearProgram, "clearColour");

    // Each program's attributes are pointed once, in a vertex array of its
    // own, and its samplers set: a batch then only binds.
    if (gl->programArrays[0]) gl->glDeleteVertexArrays(3, gl->programArrays);
    gl->glGenVertexArrays(3, gl->programArrays);
    OpenGLProgramCommon* commons[2] = {&textured->common, &text->common};
    for (u32 kind = 0; kind < 3; ++kind)
    {
        gl->glBindVertexArray(gl->programArrays[kind]);
        gl->glBindBuffer(GL_ARRAY_BUFFER, gl->vertexBuffer);
        gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl->indexBuffer);
        if (kind < 2)
        {
            use_program_begin(gl, commons[kind]);
            continue;
        }
        gl->glUseProgram(rect->program);
        opengl_point_rect_attribute(gl, rect->vertPos, 3, GL_FLOAT, GL_FALSE, 0);
        opengl_point_rect_attribute(gl, rect->rectCenter, 2, GL_FLOAT, GL_FALSE, 12);
        opengl_point_rect_attribute(gl, rect->rectSize, 2, GL_FLOAT, GL_FALSE, 20);
        opengl_point_rect_attribute(gl, rect->cornerRadius, 1, GL_FLOAT, GL_FALSE, 28);
        opengl_point_rect_attribute(gl, rect->borderThickness, 1, GL_FLOAT, GL_FALSE, 32);
        opengl_point_rect_attribute(gl, rect->colourThreshold, 1, GL_FLOAT, GL_FALSE, 36);
        opengl_point_rect_attribute(gl, rect->innerColour, 4, GL_UNSIGNED_BYTE, GL_TRUE, 40);
        opengl_point_rect_attribute(gl, rect->outerColour, 4, GL_UNSIGNED_BYTE, GL_TRUE, 44);
    }
    gl->glUseProgram(0);
    gl->glBindVertexArray(gl->vertexArray);
}

static void opengl_set_slot_filters(OpenGL* gl)
{
    GLint mag = gl->settings.nearestFilter ? GL_NEAREST : GL_LINEAR;
    GLint min = mag;
    if (!gl->settings.noMipmaps) min = gl->settings.nearestFilter ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST;
    for (u32 i = 0; i < gl->maxTextureCount; ++i)
    {
        glBindTexture(GL_TEXTURE_2D, gl->textures[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// [SECTION] sRGB probe
// On a connection of its own, so that nothing of it touches the program's.
static void opengl_probe_srgb(OpenGL* gl)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    int errorBase, eventBase;
    if (!glXQueryExtension(display, &errorBase, &eventBase))
    {
        XCloseDisplay(display);
        return;
    }
    int visualAttribs[] = {GLX_RGBA, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8,
                           GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8, GLX_DOUBLEBUFFER, None};
    int screen = DefaultScreen(display);
    XVisualInfo* visual = glXChooseVisual(display, screen, visualAttribs);
    if (visual)
    {
        Window root = RootWindow(display, visual->screen);
        Colormap colormap = XCreateColormap(display, root, visual->visual, AllocNone);
        XSetWindowAttributes attributes = {};
        attributes.colormap = colormap;
        attributes.border_pixel = 0;
        Window window = XCreateWindow(display, root, 0, 0, 10, 10, 0, visual->depth, InputOutput, visual->visual,
                                      CWColormap | CWBorderPixel, &attributes);
        GLXContext context = glXCreateContext(display, visual, nullptr, True);
        if (context && glXMakeCurrent(display, window, context))
        {
            gGlxCreateContextAttribsARB = (PFNGLXCREATECONTEXTATTRIBSARBPROC)glXGetProcAddress(
                (const GLubyte*)"glXCreateContextAttribsARB");
            const char* extensions = glXQueryExtensionsString(display, screen);
            if (opengl_has_token(extensions, "GLX_EXT_framebuffer_sRGB") ||
                opengl_has_token(extensions, "GLX_ARB_framebuffer_sRGB"))
            {
                gl->framebufferSRGBCapable = 1;
            }
            glXMakeCurrent(display, None, nullptr);
        }
        if (context) glXDestroyContext(display, context);
        XDestroyWindow(display, window);
        XFreeColormap(display, colormap);
        XFree(visual);
    }
    XCloseDisplay(display);
}

// [SECTION] Window and context
// The largest rectangle put as an image; a larger one goes by the driver's
// copy, which hands the server its shared memory instead.
#define OPENGL_PUT_IMAGE_MAX_BYTES (1024u * 1024u)

// Whether the window's pixels take the back buffer's bytes as read (blue,
// green, red, then the unused byte, in 32-bit words), for putting partial
// frames as images; only with a software renderer, whose buffer lives here.
static void opengl_choose_put_image(OpenGL* gl, Display* display, XVisualInfo* visual)
{
    gl->putImage = 0;
    const char* renderer = (const char*)glGetString(GL_RENDERER);
    bool software = renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe"));
    if (!software || visual->c_class != TrueColor || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF || (visual->depth != 24 && visual->depth != 32) ||
        ImageByteOrder(display) != LSBFirst)
        return;
    int count = 0;
    bool words = false;
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count))
    {
        for (int i = 0; i < count; ++i)
            if (formats[i].depth == visual->depth) words = formats[i].bits_per_pixel == 32;
        XFree(formats);
    }
    // The screen's own GC draws on windows of its depth, and nothing here
    // changes it: none is made (and none is left to free at the end).
    if (!words || visual->depth != DefaultDepth(display, visual->screen)) return;
    gl->putGC = DefaultGC(display, visual->screen);
    gl->putVisual = visual->visual;
    gl->putDepth = (u32)visual->depth;
    gl->putImage = 1;
}

// Partial presenting, by what the driver offers on this display.
static void opengl_choose_present_mode(OpenGL* gl, Display* display)
{
    gl->presentMode = OpenGLPresent_Swap;
    gl->wholeFramesLeft = OPENGL_WHOLE_FIRST_FRAMES;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (opengl_has_token(extensions, "GLX_MESA_copy_sub_buffer"))
    {
        gl->copySubBuffer = (void (*)(Display*, unsigned long, int, int, int, int))glXGetProcAddress(
            (const GLubyte*)"glXCopySubBufferMESA");
        if (gl->copySubBuffer) gl->presentMode = OpenGLPresent_CopySubBuffer;
    }
    if (gl->presentMode == OpenGLPresent_Swap && opengl_has_token(extensions, "GLX_EXT_buffer_age"))
        gl->presentMode = OpenGLPresent_BufferAge;
#ifdef ZR5_BENCH_BUILD
    // Benchmarks set it to compare with frames drawn whole in the same run.
    const char* whole = getenv("ZR5_WHOLE_FRAMES");
    gl->wholeFramesOnly = whole && whole[0] == '1';
#endif
    OA_LOG(LOG_GL, OA_LogLevel_Info, "OpenGL: frames presented %s.",
           gl->presentMode == OpenGLPresent_CopySubBuffer ? "by the changed rectangles (GLX_MESA_copy_sub_buffer)"
           : gl->presentMode == OpenGLPresent_BufferAge   ? "by swaps, redrawn where stale (GLX_EXT_buffer_age)"
                                                          : "whole");
}

static int gOpenGLXErrorSeen;
static int opengl_ignore_x_error(Display*, XErrorEvent*)
{
    gOpenGLXErrorSeen = 1;
    return 0;
}

static GLXContext opengl_create_context(Display* display, GLXFBConfig config, XVisualInfo* visual, OpenGL* gl)
{
    GLXContext context = nullptr;
    if (gGlxCreateContextAttribsARB)
    {
        // A refused version is reported as an X error; it must not end the process.
        XSync(display, False);
        int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(opengl_ignore_x_error);
        gOpenGLXErrorSeen = 0;
        context = gGlxCreateContextAttribsARB(display, config, nullptr, True, gLinuxOpenGLAttribs);
        XSync(display, False);
        XSetErrorHandler(previous);
        if (gOpenGLXErrorSeen) context = nullptr;
    }
    if (!context)
    {
        context = glXCreateContext(display, visual, nullptr, True);
        gl->legacyContext = 1;
    }
    return context;
}

static void opengl_read_capabilities(OpenGL* gl)
{
    const char* vendor = (const char*)glGetString(GL_VENDOR);
    const char* renderer = (const char*)glGetString(GL_RENDERER);
    const char* version = (const char*)glGetString(GL_VERSION);
    const char* shading = gl->legacyContext ? "" : (const char*)glGetString(GL_SHADING_LANGUAGE_VERSION);
    OA_LOG(LOG_GL, OA_LogLevel_Info, "OpenGL: %s, %s, %s, GLSL %s", vendor ? vendor : "", renderer ? renderer : "",
           version ? version : "", shading ? shading : "");

    if (gl->glGetStringi)
    {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i)
        {
            const char* name = (const char*)gl->glGetStringi(GL_EXTENSIONS, (GLuint)i);
            if (!name) continue;
            if (are_equal(name, "GL_EXT_texture_sRGB")) gl->textureSRGB = 1;
            if (are_equal(name, "GL_EXT_framebuffer_sRGB") || are_equal(name, "GL_ARB_framebuffer_sRGB"))
                gl->framebufferSRGB = 1;
            if (are_equal(name, "GL_ARB_framebuffer_object")) gl->framebufferObjects = 1;
            if (are_equal(name, "GL_EXT_texture_sRGB_decode")) gl->textureSRGB = 1, gl->framebufferSRGB = 1;
        }
    }
    if (version)
    {
        u32 major = 0, minor = 0;
        const char* at = version;
        while (*at >= '0' && *at <= '9') major = major * 10 + (u32)(*at++ - '0');
        if (*at == '.')
        {
            ++at;
            while (*at >= '0' && *at <= '9') minor = minor * 10 + (u32)(*at++ - '0');
        }
        if (major >= 3) gl->textureSRGB = 1, gl->framebufferObjects = 1;
        else if (major == 2 && minor >= 1) gl->textureSRGB = 1;
    }
}

void linux_set_renderer_blocks(PlatformMemoryAllocate* allocate, PlatformMemoryDeallocate* deallocate)
{
    gBlockAllocator.allocate = allocate;
    gBlockAllocator.deallocate = deallocate;
}

OpenGL* linux_load_renderer(_XDisplay* xdisplay, OA_Logger* logger, s32 x, s32 y, u32 width, u32 height,
                            RendererLimits* limits)
{
    gLogger = logger;
    Display* display = (Display*)xdisplay;
    OpenGL* gl = (OpenGL*)opengl_map(sizeof(OpenGL));
    if (!gl) return nullptr;
    gl->textureQueue.nextTextureIndex = 1;
    gl->textureQueue.transferMemoryCount = limits->transferMemorySize;
    gl->textureQueue.transferMemory = (u8*)opengl_map(limits->transferMemorySize);
    gTransferMapping = gl->textureQueue.transferMemory;
    gTransferMappingSize = gTransferMapping ? limits->transferMemorySize : 0;
    gl->window = (OpenGLWindow*)opengl_map(sizeof(OpenGLWindow));
    if (!gl->window) return gl;
    gl->window->display = xdisplay;
    gl->window->window = 0;
    if (!display) return gl;

    // Mesa's software renderer starts a drawing thread per processor and
    // wakes them all for every frame, however small: for this window's
    // frames, mostly a few changed rectangles, the waking costs several
    // times the drawing. Two threads keep a whole frame quick. The user's
    // own setting stands; other drivers do not read it.
    setenv("LP_NUM_THREADS", "2", 0);
    opengl_probe_srgb(gl);

    int configAttribs[32] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                             GLX_RGBA_BIT, GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                             GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8,
                             GLX_DOUBLEBUFFER, True};
    u32 attribCount = 22;
    if (gl->framebufferSRGBCapable)
    {
        configAttribs[attribCount++] = GLX_FRAMEBUFFER_SRGB_CAPABLE_ARB;
        configAttribs[attribCount++] = True;
    }
    configAttribs[attribCount] = None;

    int framebufferCount = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), configAttribs, &framebufferCount);
    OA_ASSERT(framebufferCount, >=, 1);
    if (!configs || framebufferCount < 1) return gl;
    GLXFBConfig config = configs[0];
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
    if (!visual) return gl;

    Window root = RootWindow(display, visual->screen);
    XSetWindowAttributes attributes = {};
    attributes.border_pixel = 0;
    attributes.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask |
                            LeaveWindowMask | PointerMotionMask | StructureNotifyMask | FocusChangeMask |
                            PropertyChangeMask;
    Window window = XCreateWindow(display, root, x, y, width, height, 0, visual->depth, InputOutput, visual->visual,
                                  CWBorderPixel | CWColormap | CWEventMask, &attributes);
    if (!window)
    {
        XFree(visual);
        return gl;
    }

    gl->maxVertexCount = limits->maxVertexCount;
    gl->maxIndexCount = limits->maxVertexCount;
    gl->maxVertexTextureCount = limits->maxVertexCount;
    gl->maxTextureCount = limits->maxTextureCount;
    gl->vertices = (Vertex*)opengl_map((u64)gl->maxVertexCount * sizeof(Vertex));
    gl->indices = (u16*)opengl_map((u64)gl->maxIndexCount * sizeof(u16));
    gl->vertexTextures = (RendererTexture*)opengl_map((u64)gl->maxVertexTextureCount * sizeof(RendererTexture));
    gl->textures = (u32*)opengl_map((u64)gl->maxTextureCount * sizeof(u32));

    GLXContext context = opengl_create_context(display, config, visual, gl);
    if (!context || !glXMakeCurrent(display, window, context))
    {
        XFree(visual);
        OA_LOG(LOG_GL, OA_LogLevel_Error, "OpenGL: the context could not be made current.");
        // Without a current context nothing below could run: report no window.
        XDestroyWindow(display, window);
        return gl;
    }
    opengl_choose_put_image(gl, display, visual);
    XFree(visual);
    gl->window->window = window;
    gl->contextCurrent = 1;

#define OPENGL_FETCH_ENTRY(type, name) gl->name = (type)glXGetProcAddress((const GLubyte*)#name);
    OPENGL_ENTRY_POINTS(OPENGL_FETCH_ENTRY)
    opengl_read_capabilities(gl);
    if (gl->framebufferObjects)
    {
        OPENGL_FRAMEBUFFER_ENTRY_POINTS(OPENGL_FETCH_ENTRY)
    }
#undef OPENGL_FETCH_ENTRY

    opengl_swap_interval(gl, 1);
    opengl_choose_present_mode(gl, display);

    gl->settings.multisampleCount = 1;
    gl->settings.vsync = 1;
    gl->settings.noMipmaps = 1;
    gl->shaderSimTexReadSRGB = 1;
    gl->shaderSimTexWriteSRGB = 1;
    gl->maxMultisampleCount = 1;
    gl->multisampleCount = 1;
    gl->textureFormat = GL_RGBA8;
    if (gl->textureSRGB)
    {
        gl->textureFormat = GL_SRGB8_ALPHA8;
        gl->shaderSimTexReadSRGB = 0;
    }
    if (gl->framebufferSRGBCapable && gl->framebufferSRGB)
    {
        glEnable(GL_FRAMEBUFFER_SRGB);
        gl->shaderSimTexWriteSRGB = 0;
    }

    gl->glGenVertexArrays(1, &gl->vertexArray);
    gl->glBindVertexArray(gl->vertexArray);
    gl->glGenBuffers(1, &gl->vertexBuffer);
    gl->glGenBuffers(1, &gl->indexBuffer);

    u32 white[4 * 4];
    for (u32 i = 0; i < OA_ARRAY_COUNT(white); ++i) white[i] = 0xFFFFFFFFu;
    glGenTextures(1, &gl->whiteTexture);
    glBindTexture(GL_TEXTURE_2D, gl->whiteTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (gl->textures && gl->maxTextureCount) glGenTextures((GLsizei)gl->maxTextureCount, gl->textures);
    glBindTexture(GL_TEXTURE_2D, 0);
    return gl;
}

// [SECTION] Frames
RenderCommands* linux_begin_frame(OpenGL* gl, OA_Logger* logger, u32 requestedWidth, u32 requestedHeight,
                                  u32 frameWidth, u32 frameHeight, u32 drawStartX, u32 drawStartY, u32 drawEndX,
                                  u32 drawEndY)
{
    gLogger = logger;
    RenderCommands* commands = &gl->renderCommands;
    commands->settings = gl->settings;
    commands->settings.width = frameWidth;
    commands->settings.height = frameHeight;
    commands->requestedWindowWidth = requestedWidth;
    commands->requestedWindowHeight = requestedHeight;
    commands->drawOffset[0] = drawStartX;
    commands->drawOffset[1] = drawStartY;
    commands->drawSize[0] = drawEndX;
    commands->drawSize[1] = drawEndY;
    commands->pushBufferSize = RENDER_PUSH_BUFFER_SIZE;
    commands->pushBufferBase = gl->pushBuffer;
    commands->pushBufferAt = gl->pushBuffer;
    commands->maxVertexCount = gl->maxVertexCount;
    commands->vertexCount = 0;
    commands->vertices = gl->vertices;
    commands->maxIndexCount = gl->maxIndexCount;
    commands->indexCount = 0;
    commands->indices = gl->indices;
    commands->maxVertexTextureCount = gl->maxVertexTextureCount;
    commands->textureCount = 0;
    commands->textures = gl->vertexTextures;
    commands->damageCount = 0;
    commands->cover = RenderDamageRect{0, 0, 0, 0};
    commands->coverVertex = 0;
    return commands;
}

// The filters of an upload (text atlases always linear, no mipmaps).
static void opengl_set_upload_filters(OpenGL* gl, bool text, bool mipmaps)
{
    GLint mag = GL_LINEAR, min = GL_LINEAR;
    if (!text)
    {
        mag = gl->settings.nearestFilter ? GL_NEAREST : GL_LINEAR;
        min = mag;
        if (!gl->settings.noMipmaps && mipmaps)
            min = gl->settings.nearestFilter ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// One ready operation; false when it was skipped (logged).
static bool opengl_upload_texture(OpenGL* gl, TextureOp* op)
{
    OpenGL* openGL = gl;
    TextureQueue* queue = &gl->textureQueue;
    u32 index = op->texture.index & RenderTexture_IndexMask;
    OA_ASSERT(index, <, openGL->maxTextureCount);
    if (index >= gl->maxTextureCount) return false;
    bool text = (op->texture.index & RenderTexture_Text) != 0;
    u64 width = op->texture.width, height = op->texture.height;
    u64 need = width * height * (text ? 1u : 4u);
    // The pixels must lie inside the span the operation reserved.
    u64 start = (u64)(op->pixels - queue->transferMemory);
    bool inside = op->pixels >= queue->transferMemory && op->transferMemoryLastUsed <= queue->transferMemoryCount &&
                  start <= op->transferMemoryLastUsed && need <= op->transferMemoryLastUsed - start;
    if (!inside)
    {
        OA_LOG(LOG_GL, OA_LogLevel_Error, "OpenGL: texture upload of slot %u skipped, %lu bytes outside its %u.",
               index, need, op->transferMemoryLastUsed - (u32)OA_MIN(start, (u64)op->transferMemoryLastUsed));
        return false;
    }
    glBindTexture(GL_TEXTURE_2D, gl->textures[index]);
    opengl_set_upload_filters(gl, text, op->generateMipmaps != 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (text)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, (GLsizei)width, (GLsizei)height, 0, GL_RED, GL_UNSIGNED_BYTE, op->pixels);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, (GLint)gl->textureFormat, (GLsizei)width, (GLsizei)height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, op->pixels);
    if (op->generateMipmaps) gl->glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

// Every rectangle of a partial frame is one more pass over all the frame's
// batches; a software rasteriser's cost per pass (its vertices shaded
// again, a draw call per batch) is that of shading some ten thousand
// pixels. Rectangles are joined while that costs fewer pixels than a pass.
static void opengl_join_passes(RenderDamageRect* rects, u32* count)
{
    const s64 passPixels = OPENGL_PASS_PIXELS;
    while (*count > 1)
    {
        u32 bestA = 0, bestB = 0;
        s64 bestCost = -1;
        for (u32 a = 0; a < *count; ++a)
            for (u32 b = a + 1; b < *count; ++b)
            {
                s64 cost = render_rect_area(render_rect_union(rects[a], rects[b])) - render_rect_area(rects[a]) -
                           render_rect_area(rects[b]);
                if (bestCost < 0 || cost < bestCost) bestA = a, bestB = b, bestCost = cost;
            }
        if (bestCost >= passPixels) return;
        rects[bestA] = render_rect_union(rects[bestA], rects[bestB]);
        rects[bestB] = rects[--*count];
    }
}

// The count of operations taken.
static u32 opengl_take_texture_ops(OpenGL* gl)
{
    TextureQueue* queue = &gl->textureQueue;
    u32 taken = 0;
    while (queue->opCount > 0)
    {
        TextureOp* op = &queue->ops[queue->opReadIndex % TEXTURE_QUEUE_OP_COUNT];
        // Still being filled: it and everything behind it wait for a later frame.
        if (op->kind == TextureOp_Reserved) break;
        ++taken;
        if (op->kind == TextureOp_Ready) opengl_upload_texture(gl, op);
        queue->transferMemoryFirstUsed = op->transferMemoryLastUsed;
        queue->opReadIndex = (queue->opReadIndex + 1) % TEXTURE_QUEUE_OP_COUNT;
        --queue->opCount;
    }
    // Nothing waits: the pixels just copied out (the font atlas alone is
    // 4 MiB) need not stay resident until the next upload writes them anew.
    if (taken && queue->opCount == 0 && queue->transferMemory == gTransferMapping && gTransferMappingSize)
        madvise(gTransferMapping, gTransferMappingSize, MADV_DONTNEED);
    return taken;
}


// The application's records are checked against its own counts, so a
// broken batch cannot make the driver read past the uploaded arrays. False
// when the batch is skipped (logged).
static bool opengl_check_batch(OpenGL* gl, RenderCommands* commands, const RenderEntryBatch& batch,
                               RendererTexture* texture)
{
    OpenGL* openGL = gl;
    if ((u64)batch.indexOffset + batch.indexCount > commands->indexCount ||
        (u64)batch.vertexOffset + batch.vertexCount > commands->vertexCount)
    {
        OA_LOG(LOG_GL, OA_LogLevel_Error, "OpenGL: a batch past the arrays is skipped.");
        return false;
    }
    *texture = {0, 0, 0};
    if (batch.textures)
    {
        if (batch.textures < commands->textures || batch.textures >= commands->textures + commands->textureCount)
        {
            OA_LOG(LOG_GL, OA_LogLevel_Error, "OpenGL: a batch with a texture reference past the array is skipped.");
            return false;
        }
        *texture = *batch.textures;
    }
    u32 index = texture->index & RenderTexture_IndexMask;
    bool rect = !(texture->index & RenderTexture_Text) && (texture->index & RenderTexture_UiRect);
    if (!rect && index)
    {
        OA_ASSERT(index, <, openGL->maxTextureCount);
        if (index >= gl->maxTextureCount) return false;
    }
    return true;
}

// The batch's scissor box in GL's pixels (rows from the bottom): its clip
// rectangle, cut to the damage rectangle when there is one. False when
// nothing of it is left.
static bool opengl_batch_box(const RenderEntryBatch& batch, u32 width, u32 height, const RenderDamageRect* limit,
                             f32 box[4])
{
    f32 left = nearbyintf((batch.clipRect[0] * 0.5f + 0.5f) * (f32)width);
    f32 bottom = nearbyintf((0.5f - batch.clipRect[3] * 0.5f) * (f32)height);
    f32 right = nearbyintf((batch.clipRect[2] * 0.5f + 0.5f) * (f32)width);
    f32 top = nearbyintf((0.5f - batch.clipRect[1] * 0.5f) * (f32)height);
    if (limit)
    {
        RenderDamageRect rows = render_rect_gl_rows(*limit, (s32)height);
        left = OA_MAX(left, (f32)rows.x0);
        right = OA_MIN(right, (f32)rows.x1);
        bottom = OA_MAX(bottom, (f32)rows.y0);
        top = OA_MIN(top, (f32)rows.y1);
        if (right <= left || top <= bottom) return false;
    }
    box[0] = left, box[1] = bottom, box[2] = right, box[3] = top;
    return true;
}

// The matrix the vertex stages are given: toolkit y runs downwards, and
// flipping it here undoes the group's own flip.
static void opengl_batch_transform(const RenderEntryBatch& batch, f32 transform[16])
{
    memcpy(transform, batch.transform, sizeof(batch.transform));
    for (u32 row = 0; row < 4; ++row) transform[row * 4 + 1] = -transform[row * 4 + 1];
}

// What the batches of a frame left bound, so that the next binds only what
// differs.
struct OpenGLDrawState
{
    u32 program; // OpenGLProgramKind
    u32 texture;
    u32 transformSet[3];
    f32 transform[3][16];
    u32 smoothingSet;
    f32 smoothing;
};

static u32 opengl_program_kind(RendererTexture texture)
{
    bool rect = !(texture.index & RenderTexture_Text) && (texture.index & RenderTexture_UiRect);
    return (texture.index & RenderTexture_Text) ? OpenGLProgram_Text
           : rect                              ? OpenGLProgram_Rect
                                               : OpenGLProgram_Textured;
}

static f32 opengl_text_smoothing(const RenderEntryBatch& batch)
{
    return batch.fontScale > 0.0f ? batch.fontScale / 32.0f : 1.0f / 32.0f;
}

// Draws indexCount indices from firstIndex of the bound index array, on
// baseVertex of the bound vertex array: the batch's own, or its cut part.
static void opengl_draw_batch(OpenGL* gl, OpenGLDrawState* state, const RenderEntryBatch& batch,
                              RendererTexture texture, u32 width, u32 height, const RenderDamageRect* limit,
                              u32 indexCount, u32 firstIndex, u32 baseVertex)
{
    u32 index = texture.index & RenderTexture_IndexMask;
    f32 box[4];
    if (!opengl_batch_box(batch, width, height, limit, box)) return;
    f32 left = box[0], bottom = box[1], right = box[2], top = box[3];
    glScissor((GLint)left, (GLint)bottom, (GLsizei)OA_MAX(right - left, 0.0f), (GLsizei)OA_MAX(top - bottom, 0.0f));

    f32 transform[16];
    opengl_batch_transform(batch, transform);

    u32 kind = opengl_program_kind(texture);
    if (state->program != kind)
    {
        u32 programs[3] = {gl->texturedProgram.common.program, gl->textProgram.common.program,
                           gl->rectProgram.program};
        gl->glUseProgram(programs[kind]);
        gl->glBindVertexArray(gl->programArrays[kind]);
        state->program = kind;
    }
    s32 transformAt[3] = {gl->texturedProgram.transform, gl->textProgram.transform, gl->rectProgram.transform};
    if (!state->transformSet[kind] || memcmp(state->transform[kind], transform, sizeof(transform)) != 0)
    {
        gl->glUniformMatrix4fv(transformAt[kind], 1, GL_TRUE, transform);
        memcpy(state->transform[kind], transform, sizeof(transform));
        state->transformSet[kind] = 1;
    }
    u32 bound = 0;
    if (kind == OpenGLProgram_Text)
    {
        f32 smoothing = opengl_text_smoothing(batch);
        if (!state->smoothingSet || state->smoothing != smoothing)
        {
            gl->glUniform1f(gl->textProgram.smoothing, smoothing);
            state->smoothing = smoothing;
            state->smoothingSet = 1;
        }
        bound = gl->textures[index];
    }
    else if (kind == OpenGLProgram_Textured)
    {
        // cameraDir stays unset: the distance fade leaves every fragment whole.
        OpenGLTexturedProgram* program = &gl->texturedProgram;
        gl->glUniform3fv(program->cameraP, 1, &batch.cameraP.x);
        gl->glUniform1f(program->clipAlphaStartDistance, batch.clipAlphaStartDistance);
        gl->glUniform1f(program->clipAlphaEndDistance, batch.clipAlphaEndDistance);
        gl->glUniform1f(program->alphaThreshold, 0.0f);
        bound = index ? gl->textures[index] : gl->whiteTexture;
    }
    if (state->texture != bound)
    {
        glBindTexture(GL_TEXTURE_2D, bound);
        state->texture = bound;
    }

    gl->glDrawElementsBaseVertex(GL_TRIANGLES, (GLsizei)indexCount, GL_UNSIGNED_SHORT,
                                 (void*)((umm)firstIndex * sizeof(u16)), (GLint)baseVertex);
}

// [SECTION] The back buffer's trust
// OpenGLBackBuffer, whose rules stand beside it in the header.
void opengl_back_buffer_event(OpenGLBackBuffer* back, OpenGLBackEvent event, const OpenGLBackEventArgs& args)
{
    switch (event)
    {
    case OpenGLBack_SizeRead:
    {
        // The driver took the size for this frame's buffer somewhere between
        // the last swap and this frame's drawing. Only a size that held from
        // before that swap until after the drawing, and is the frame's, is
        // known to be the buffer's: a window that grew meanwhile (its window
        // manager applying the size late) may have had the frame drawn into a
        // buffer of its old size, and the next frame must be whole again,
        // not built on this one in part.
        u32 width = args.width, height = args.height;
        bool filled = back->swapWidth == width && back->swapHeight == height && args.sizeRead[0] == width &&
                      args.sizeRead[1] == height;
        back->fitWidth = filled ? width : 0;
        back->fitHeight = filled ? height : 0;
        back->swapWidth = args.sizeRead[0];
        back->swapHeight = args.sizeRead[1];
        break;
    }
    case OpenGLBack_Restored:
        if (opengl_back_restorable(back)) back->holdsPresented = 1;
        break;
    case OpenGLBack_Kept:
        if (!args.framebuffer || !args.width || !args.height) break;
        back->keptFramebuffer = args.framebuffer;
        back->keptTexture = args.texture;
        back->keptWidth = args.width;
        back->keptHeight = args.height;
        back->keptBehind = 0;
        break;
    case OpenGLBack_CopiedOut:
        if (back->holdsPresented)
        {
            back->keptBehind = 1;
            break;
        }
        [[fallthrough]];
    case OpenGLBack_Presented:
    case OpenGLBack_KeptShown:
        // The frames a lagging copy lacked were only in the back buffer: it
        // is put back no more (linux_show_kept_frame takes it first).
        if (back->keptBehind) back->fitWidth = back->fitHeight = 0;
        back->holdsPresented = 0;
        back->keptBehind = 0;
        // The size the driver takes at the swap of a kept frame is not
        // known here.
        if (event == OpenGLBack_KeptShown) back->swapWidth = back->swapHeight = 0;
        break;
    }
}

// A copy past the buffer's edge is refused, and a window whose size moved
// since the last whole frame (a window manager's doing, or a resize not yet
// shown to the loop) may have a buffer of another size.
bool opengl_back_fits(const OpenGLBackBuffer* back, u32 width, u32 height, bool known, const u32 size[2])
{
    return known && size[0] == width && size[1] == height && width == back->fitWidth && height == back->fitHeight;
}

bool opengl_back_kept_of(const OpenGLBackBuffer* back, u32 width, u32 height)
{
    return back->keptFramebuffer && back->keptWidth == width && back->keptHeight == height;
}

bool opengl_back_holds(const OpenGLBackBuffer* back, u32 width, u32 height)
{
    return back->holdsPresented && opengl_back_kept_of(back, width, height);
}

// The swap took the window's size as the last whole frame found it.
bool opengl_back_restorable(const OpenGLBackBuffer* back)
{
    return back->keptFramebuffer && back->keptWidth && !back->keptBehind && back->keptWidth == back->fitWidth &&
           back->keptHeight == back->fitHeight;
}

// [SECTION] Partial frames
// A vertex's place in GL's window pixels (rows from the bottom); false
// when it lies behind the eye or is no number, and so has no place.
static bool opengl_window_point(const f32 m[16], const Vertex& v, f32 width, f32 height, f32* x, f32* y)
{
    f32 cx = m[0] * v.p.x + m[1] * v.p.y + m[2] * v.p.z + m[3];
    f32 cy = m[4] * v.p.x + m[5] * v.p.y + m[6] * v.p.z + m[7];
    f32 cw = m[12] * v.p.x + m[13] * v.p.y + m[14] * v.p.z + m[15];
    if (!(cw > 1e-6f)) return false;
    *x = (cx / cw * 0.5f + 0.5f) * width;
    *y = (cy / cw * 0.5f + 0.5f) * height;
    return *x == *x && *y == *y;
}

// The batch's triangles that can reach the box (a pixel of margin, and
// every triangle without a place kept) copied to the cut arrays, their
// indices on the vertices they use. False when the arrays are full.
static bool opengl_cut_batch(OpenGL* gl, RenderCommands* commands, const RenderEntryBatch& batch, const f32 box[4],
                             u32 width, u32 height, u32 fromVertex, OpenGLCutDraw* draw)
{
    f32 m[16];
    opengl_batch_transform(batch, m);
    const f32 x0 = box[0] - 1.0f, y0 = box[1] - 1.0f, x1 = box[2] + 1.0f, y1 = box[3] + 1.0f;
    const u16* indices = commands->indices + batch.indexOffset;
    const Vertex* vertices = commands->vertices + batch.vertexOffset;
    u32 firstIndex = gl->cutIndexCount;
    u32 at = firstIndex;
    u32 lowest = U32_MAX, highest = 0;
    for (u32 i = 0; i + 3 <= batch.indexCount; i += 3)
    {
        u16 a = indices[i], b = indices[i + 1], c = indices[i + 2];
        // An index past the batch's vertices would read another's.
        if (a >= batch.vertexCount || b >= batch.vertexCount || c >= batch.vertexCount) continue;
        // Hidden under the pass's cover.
        if (batch.vertexOffset + OA_MIN(OA_MIN(a, b), c) < fromVertex) continue;
        f32 ax, ay, bx, by, cx, cy;
        bool placed = opengl_window_point(m, vertices[a], (f32)width, (f32)height, &ax, &ay) &&
                      opengl_window_point(m, vertices[b], (f32)width, (f32)height, &bx, &by) &&
                      opengl_window_point(m, vertices[c], (f32)width, (f32)height, &cx, &cy);
        if (placed && (OA_MAX(OA_MAX(ax, bx), cx) < x0 || OA_MIN(OA_MIN(ax, bx), cx) > x1 ||
                       OA_MAX(OA_MAX(ay, by), cy) < y0 || OA_MIN(OA_MIN(ay, by), cy) > y1))
            continue;
        if (at + 3 > gl->maxIndexCount) return false;
        gl->cutIndices[at++] = a, gl->cutIndices[at++] = b, gl->cutIndices[at++] = c;
        lowest = OA_MIN(lowest, (u32)OA_MIN(OA_MIN(a, b), c));
        highest = OA_MAX(highest, (u32)OA_MAX(OA_MAX(a, b), c));
    }
    draw->indexCount = at - firstIndex;
    if (draw->indexCount == 0) return true;
    u32 used = highest - lowest + 1;
    if ((u64)gl->cutVertexCount + used > gl->maxVertexCount) return false;
    memcpy(gl->cutVertices + gl->cutVertexCount, vertices + lowest, (umm)used * sizeof(Vertex));
    for (u32 i = firstIndex; i < at; ++i) gl->cutIndices[i] = (u16)(gl->cutIndices[i] - lowest);
    draw->firstIndex = firstIndex;
    draw->baseVertex = gl->cutVertexCount;
    gl->cutIndexCount = at;
    gl->cutVertexCount += used;
    gl->cutTriangleCount += draw->indexCount / 3;
    return true;
}

// A pass inside the frame's cover: what is drawn before the cover's first
// vertex, the clear included, does not show in it.
static bool opengl_pass_covered(const RenderCommands* commands, const RenderDamageRect& pass)
{
    return !render_rect_empty(commands->cover) && render_rect_inside(pass, commands->cover);
}

// Two batches of a pass drawn by the same program with the same texture and
// uniforms, nothing cleared between them.
static bool opengl_batches_draw_alike(const OpenGLFrameBatch& a, const OpenGLFrameBatch& b)
{
    if (a.clearsBefore != b.clearsBefore || a.texture.index != b.texture.index) return false;
    if (memcmp(a.batch.transform, b.batch.transform, sizeof(a.batch.transform)) != 0) return false;
    u32 kind = opengl_program_kind(a.texture);
    if (kind == OpenGLProgram_Text) return opengl_text_smoothing(a.batch) == opengl_text_smoothing(b.batch);
    if (kind == OpenGLProgram_Textured)
        return memcmp(&a.batch.cameraP, &b.batch.cameraP, sizeof(a.batch.cameraP)) == 0 &&
               memcmp(&a.batch.clipAlphaStartDistance, &b.batch.clipAlphaStartDistance, sizeof(f32)) == 0 &&
               memcmp(&a.batch.clipAlphaEndDistance, &b.batch.clipAlphaEndDistance, sizeof(f32)) == 0;
    return true;
}

// Cuts every batch of the frame's walk to each rectangle of the region, in
// the order they are drawn, into OpenGL.cutDraws by pass and batch. False
// when the cut arrays cannot hold it (the frame is then drawn from the
// whole arrays, cut by the scissor alone).
static bool opengl_cut_frame(OpenGL* gl, RenderCommands* commands, u32 width, u32 height,
                             const RenderDamageRect* region, u32 regionCount)
{
    gl->cutVertexCount = gl->cutIndexCount = gl->cutTriangleCount = 0;
    if (!gl->cutVertices)
    {
        gl->cutVertices = (Vertex*)opengl_map((u64)gl->maxVertexCount * sizeof(Vertex));
        gl->cutIndices = (u16*)opengl_map((u64)gl->maxIndexCount * sizeof(u16));
    }
    if (!gl->cutVertices || !gl->cutIndices) return false;
    for (u32 pass = 0; pass < regionCount; ++pass)
    {
        OpenGLCutDraw* open = nullptr; // the pass's last draw, which the next may join
        u32 openBatch = 0;
        f32 openBox[4] = {};
        u32 fromVertex = opengl_pass_covered(commands, region[pass]) ? commands->coverVertex : 0;
        for (u32 b = 0; b < gl->frameBatchCount; ++b)
        {
            const RenderEntryBatch& batch = gl->frameBatches[b].batch;
            OpenGLCutDraw* draw = &gl->cutDraws[pass * OPENGL_MAX_FRAME_BATCHES + b];
            draw->indexCount = 0;
            if ((u64)batch.vertexOffset + batch.vertexCount <= fromVertex) continue;
            f32 box[4];
            if (!opengl_batch_box(batch, width, height, &region[pass], box)) continue;
            if (!opengl_cut_batch(gl, commands, batch, box, width, height, fromVertex, draw)) return false;
            if (!draw->indexCount) continue;
            // Its indices follow the open draw's: on that draw's first vertex
            // they make one call, where the indices still reach.
            if (open && memcmp(box, openBox, sizeof(box)) == 0 &&
                gl->cutVertexCount - open->baseVertex <= 0x10000u &&
                opengl_batches_draw_alike(gl->frameBatches[openBatch], gl->frameBatches[b]))
            {
                u32 shift = draw->baseVertex - open->baseVertex;
                for (u32 i = draw->firstIndex; i < draw->firstIndex + draw->indexCount; ++i)
                    gl->cutIndices[i] = (u16)(gl->cutIndices[i] + shift);
                open->indexCount += draw->indexCount;
                draw->indexCount = 0;
                continue;
            }
            open = draw;
            openBatch = b;
            memcpy(openBox, box, sizeof(box));
        }
    }
    return true;
}

// [SECTION] Drawing and presenting a frame
// The frame's one walk of the push buffer: its clears and its batches,
// each batch checked, into OpenGL.frameSteps and OpenGL.frameBatches.
// An entry the reader does not know, and a batch that fails its check,
// draw nothing; the walk steps over them.
static void opengl_walk_frame(OpenGL* gl, RenderCommands* commands)
{
    gl->frameStepCount = gl->frameBatchCount = 0;
    u32 clears = 0;
    const u8* base = commands->pushBufferBase;
    const u8* end = commands->pushBufferAt;
    RenderEntryRead entry;
    for (const u8* at = base; gl->frameStepCount < OPENGL_MAX_FRAME_STEPS && render_next_entry(at, end, &entry);
         at += entry.size)
    {
        if (!entry.known) continue;
        OpenGLFrameStep step = {entry.type, 0, (u32)(at - base)};
        bool draws = true;
        if (entry.type == RenderEntry_Batch)
        {
            // Only a push buffer longer than the back-end's own could hold more.
            draws = false;
            if (gl->frameBatchCount < OPENGL_MAX_FRAME_BATCHES)
            {
                OpenGLFrameBatch* batch = &gl->frameBatches[gl->frameBatchCount];
                batch->batch = render_entry_batch(entry);
                batch->clearsBefore = clears;
                draws = opengl_check_batch(gl, commands, batch->batch, &batch->texture);
                if (draws) step.batch = (u16)gl->frameBatchCount++;
            }
        }
        else ++clears;
        if (draws) gl->frameSteps[gl->frameStepCount++] = step;
    }
}

// The window's size as the server has it now.
static bool opengl_window_size(OpenGL* gl, unsigned int size[2])
{
    Window root;
    int x, y;
    unsigned int border, depth;
    return XGetGeometry((Display*)gl->window->display, gl->window->window, &root, &x, &y, &size[0], &size[1], &border,
                        &depth) != 0;
}

static void opengl_set_frame_state(OpenGL* gl)
{
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glClearDepth(1.0);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);
    glDisable(GL_MULTISAMPLE);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl->glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// New settings (the first frame, a resize) rebuild the programs; true when
// they changed.
static bool opengl_take_settings(OpenGL* gl, RenderCommands* commands)
{
    if (memcmp(&commands->settings, &gl->settings, sizeof(RenderSettings)) == 0) return false;
    if (gl->texturedProgram.common.program) gl->glDeleteProgram(gl->texturedProgram.common.program);
    if (gl->textProgram.common.program) gl->glDeleteProgram(gl->textProgram.common.program);
    if (gl->rectProgram.program) gl->glDeleteProgram(gl->rectProgram.program);
    if (gl->clearProgram) gl->glDeleteProgram(gl->clearProgram);
    gl->settings = commands->settings;
    if (gl->settings.multisampleCount == 0 || gl->settings.multisampleCount > gl->maxMultisampleCount)
        gl->settings.multisampleCount = 1;
    gl->multisampleCount = gl->settings.multisampleCount;
    opengl_build_programs(gl);
    ++gl->programBuildCount;
    opengl_set_slot_filters(gl);
    opengl_swap_interval(gl, gl->settings.vsync ? 1 : 0);
    return true;
}

// The region to draw: the frame's damage, and with the buffer age what the
// buffer missed of the frames before. True when the frame is drawn whole
// (whole: it must be, the buffer's pixels cannot be trusted or a texture
// changed under them); else the region's rectangles, joined into passes.
static bool opengl_frame_region(OpenGL* gl, RenderCommands* commands, bool whole, RenderDamageRect* region,
                                u32* regionCount)
{
    *regionCount = 0;
    whole = whole || commands->damageCount == 0 || commands->damageCount > RENDER_MAX_DAMAGE_RECTS ||
            gl->presentMode == OpenGLPresent_Swap || gl->wholeFramesOnly || gl->wholeFramesLeft;
    if (!whole)
    {
        for (u32 i = 0; i < commands->damageCount; ++i) render_damage_add(region, regionCount, commands->damage[i]);
        if (gl->presentMode == OpenGLPresent_BufferAge)
        {
            unsigned int age = 0;
            glXQueryDrawable((Display*)gl->window->display, gl->window->window, GLX_BACK_BUFFER_AGE_EXT, &age);
            if (age == 0 || age > OPENGL_DAMAGE_HISTORY + 1) whole = true;
            for (u32 f = 0; !whole && f + 1 < age; ++f)
            {
                if (gl->historyCount[f] == 0) whole = true;
                for (u32 i = 0; !whole && i < gl->historyCount[f]; ++i)
                    render_damage_add(region, regionCount, gl->history[f][i]);
            }
        }
    }
    if (gl->presentMode == OpenGLPresent_BufferAge)
    {
        for (u32 f = OPENGL_DAMAGE_HISTORY - 1; f > 0; --f)
        {
            gl->historyCount[f] = gl->historyCount[f - 1];
            memcpy(gl->history[f], gl->history[f - 1], sizeof(gl->history[f]));
        }
        gl->historyCount[0] = whole ? 0 : commands->damageCount;
        if (!whole) memcpy(gl->history[0], commands->damage, sizeof(RenderDamageRect) * commands->damageCount);
    }
    if (gl->wholeFramesLeft) --gl->wholeFramesLeft;
    if (whole) *regionCount = 0;
    else opengl_join_passes(region, regionCount);
    return whole;
}

// The vertices and indices the frame draws from: the cut arrays of a
// partial frame, else the application's.
static void opengl_upload_arrays(OpenGL* gl, RenderCommands* commands, bool cut)
{
    gl->glBindBuffer(GL_ARRAY_BUFFER, gl->vertexBuffer);
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl->indexBuffer);
    const Vertex* vertices = cut ? gl->cutVertices : commands->vertices;
    const u16* indices = cut ? gl->cutIndices : commands->indices;
    u64 vertexCount = cut ? gl->cutVertexCount : commands->vertexCount;
    u64 indexCount = cut ? gl->cutIndexCount : commands->indexCount;
    gl->glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(vertexCount * sizeof(Vertex)), vertices, GL_STREAM_DRAW);
    gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(indexCount * sizeof(u16)), indices, GL_STREAM_DRAW);
}

// Colour and depth cleared where the scissor lets through, as glClear does:
// a scissored glClear has the driver save, replace and restore its whole
// state around a quad of its own, which costs a small frame more than its
// drawing. Blending off and the depth test passing write the colour and the
// far plane's depth as they are.
static void opengl_clear_pass(OpenGL* gl, OpenGLDrawState* state, const f32 colour[4])
{
    gl->glUseProgram(gl->clearProgram);
    gl->glBindVertexArray(gl->vertexArray);
    gl->glUniform4fv(gl->clearColour, 1, colour);
    glDisable(GL_BLEND);
    glDepthFunc(GL_ALWAYS);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_BLEND);
    state->program = OpenGLProgram_None;
}

// The scissor box of a rectangle of window pixels.
static void opengl_scissor_to(const RenderDamageRect& r, u32 height)
{
    RenderDamageRect rows = render_rect_gl_rows(r, (s32)height);
    glScissor(rows.x0, rows.y0, rows.x1 - rows.x0, rows.y1 - rows.y0);
}

// The walked frame drawn once whole (region null), or once for each
// rectangle of the region, cut to it: from the cut draws when cut, else
// from the whole arrays with the scissor alone.
static void opengl_draw_steps(OpenGL* gl, RenderCommands* commands, const RenderDamageRect* region, u32 regionCount,
                              bool cut)
{
    u32 width = commands->settings.width, height = commands->settings.height;
    OpenGLDrawState state = {};
    state.program = OpenGLProgram_None;
    glBindTexture(GL_TEXTURE_2D, 0);
    for (u32 pass = 0; pass < (region ? regionCount : 1u); ++pass)
    {
        const RenderDamageRect* limit = region ? &region[pass] : nullptr;
        if (limit) opengl_scissor_to(*limit, height);
        // Inside the cover the cut starts at its fill, which then lies over
        // the last frame's depths as it would over the cleared ones: the
        // depth test passes, each later record lying in front of it anyway.
        bool covered = cut && limit && opengl_pass_covered(commands, *limit);
        bool reached = false; // the cover's batch: a clear after it still counts
        if (covered) glDepthFunc(GL_ALWAYS);
        for (u32 s = 0; s < gl->frameStepCount; ++s)
        {
            const OpenGLFrameStep& step = gl->frameSteps[s];
            bool clears = step.type == RenderEntry_Clear || step.type == RenderEntry_ClearDepth;
            if (covered && clears && !reached) continue;
            if (step.type == RenderEntry_Clear)
            {
                f32 colour[4];
                memcpy(colour, commands->pushBufferBase + step.at + RENDER_ENTRY_TAG_SIZE, sizeof(colour));
                if (limit && gl->clearProgram) opengl_clear_pass(gl, &state, colour);
                else
                {
                    glClearColor(colour[0], colour[1], colour[2], colour[3]);
                    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                }
            }
            else if (step.type == RenderEntry_ClearDepth)
            {
                glClear(GL_DEPTH_BUFFER_BIT);
            }
            else
            {
                const OpenGLFrameBatch& b = gl->frameBatches[step.batch];
                OpenGLCutDraw draw = {b.batch.indexOffset, b.batch.indexCount, b.batch.vertexOffset};
                if (cut) draw = gl->cutDraws[pass * OPENGL_MAX_FRAME_BATCHES + step.batch];
                reached = reached || (cut && draw.indexCount);
                if (!cut || draw.indexCount)
                    opengl_draw_batch(gl, &state, b.batch, b.texture, width, height, limit, draw.indexCount,
                                      draw.firstIndex, draw.baseVertex);
            }
        }
        if (covered) glDepthFunc(GL_LEQUAL);
        // A clear after a batch must find the region's scissor again.
        if (limit) opengl_scissor_to(*limit, height);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl->glUseProgram(0);
    gl->glBindVertexArray(gl->vertexArray);
}

static void opengl_restore_back_buffer(OpenGL* gl);

void linux_draw_frame(OpenGL* gl, RenderCommands* commands)
{
    if (!gl->contextCurrent) return;
    u32 width = commands->settings.width;
    u32 height = commands->settings.height;

    opengl_set_frame_state(gl);
    bool settingsChanged = opengl_take_settings(gl, commands);

    // The window's size before anything of this frame reaches the driver:
    // as its events last reported it, when the loop follows them.
    bool copying = gl->presentMode == OpenGLPresent_CopySubBuffer;
    u32 sizeBefore[2] = {gl->window->reportedWidth, gl->window->reportedHeight};
    bool sizeKnown = copying && (gl->window->sizeReported || opengl_window_size(gl, sizeBefore));

    u32 uploads = opengl_take_texture_ops(gl);

    if (gl->glBindFramebuffer) gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glViewport(0, 0, (GLsizei)width, (GLsizei)height);
    glScissor(0, 0, (GLsizei)width, (GLsizei)height);

    // Drawn whole whenever the buffer's pixels cannot be trusted or a
    // texture changed under them.
    bool mustBeWhole = settingsChanged || uploads ||
                       (copying && !opengl_back_fits(&gl->back, width, height, sizeKnown, sizeBefore));
    u32 regionCount = 0;
    RenderDamageRect region[RENDER_MAX_DAMAGE_RECTS];
    bool whole = opengl_frame_region(gl, commands, mustBeWhole, region, &regionCount);
    gl->drawn.whole = whole;
    gl->drawn.count = regionCount;
    if (!whole)
    {
        memcpy(gl->drawn.rects, region, sizeof(RenderDamageRect) * regionCount);
        ++gl->partialFrameCount;
    }

    // After a swap the back buffer's pixels are undefined: the first partial
    // frame puts the frame kept aside back into it, so that the copy aside
    // need not follow every partial frame (linux_end_frame).
    if (!whole && copying && !opengl_back_holds(&gl->back, width, height) &&
        opengl_back_kept_of(&gl->back, width, height))
        opengl_restore_back_buffer(gl);

    opengl_walk_frame(gl, commands);
    // A partial frame uploads only what reaches its rectangles.
    bool cut = !whole && opengl_cut_frame(gl, commands, width, height, region, regionCount);
    opengl_upload_arrays(gl, commands, cut);

    // A frame that asks for nothing still presents a defined picture.
    if (commands->pushBufferAt == commands->pushBufferBase)
    {
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    opengl_draw_steps(gl, commands, whole ? nullptr : region, regionCount, cut);

    if (whole && copying)
    {
        // This frame is swapped next.
        u32 sizeAfter[2] = {0, 0};
        if (!opengl_window_size(gl, sizeAfter)) sizeAfter[0] = sizeAfter[1] = 0;
        opengl_back_buffer_event(&gl->back, OpenGLBack_SizeRead, {width, height, {sizeAfter[0], sizeAfter[1]}, 0, 0});
    }
}

// Blits copy bytes as they are: no sRGB conversion on either side, no
// scissor cutting them.
struct OpenGLBlitState
{
    GLboolean srgb;
    GLboolean scissor;
};

static OpenGLBlitState opengl_begin_blit()
{
    OpenGLBlitState saved = {glIsEnabled(GL_FRAMEBUFFER_SRGB), glIsEnabled(GL_SCISSOR_TEST)};
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_SCISSOR_TEST);
    return saved;
}

static void opengl_end_blit(OpenGL* gl, OpenGLBlitState saved)
{
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glDrawBuffer(GL_BACK);
    if (saved.srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    if (saved.scissor) glEnable(GL_SCISSOR_TEST);
}

// One rectangle of the back buffer (in GL's rows from the bottom) read and
// put to the window, its rows turned top first; false when it is too large
// or images are not put.
static bool opengl_put_rect(OpenGL* gl, Display* display, s32 x, s32 y, s32 w, s32 h, s32 height)
{
    u64 bytes = (u64)w * (u64)h * 4u;
    if (!gl->putImage || !gl->framebufferObjects || bytes > OPENGL_PUT_IMAGE_MAX_BYTES) return false;
    if (!gl->putPixels) gl->putPixels = (u8*)opengl_map(2u * OPENGL_PUT_IMAGE_MAX_BYTES);
    if (!gl->putPixels) return false;
    u8* read = gl->putPixels;
    u8* rows = gl->putPixels + OPENGL_PUT_IMAGE_MAX_BYTES;
    // The bytes as stored, as the driver's copy takes them.
    OpenGLBlitState saved = opengl_begin_blit();
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x, y, w, h, GL_BGRA, GL_UNSIGNED_BYTE, read);
    opengl_end_blit(gl, saved);
    u32 stride = (u32)w * 4u;
    for (s32 row = 0; row < h; ++row) memcpy(rows + (u64)row * stride, read + (u64)(h - 1 - row) * stride, stride);
    XImage image = {};
    image.width = w;
    image.height = h;
    image.format = ZPixmap;
    image.data = (char*)rows;
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = (int)gl->putDepth;
    image.bytes_per_line = (int)stride;
    image.bits_per_pixel = 32;
    Visual* visual = (Visual*)gl->putVisual;
    image.red_mask = visual->red_mask;
    image.green_mask = visual->green_mask;
    image.blue_mask = visual->blue_mask;
    if (!XInitImage(&image)) return false;
    XPutImage(display, gl->window->window, (GC)gl->putGC, &image, 0, 0, x, height - y - h, (unsigned)w, (unsigned)h);
    return true;
}

void linux_present_frame(OpenGL* gl)
{
    if (!gl->contextCurrent) return;
    Display* display = (Display*)gl->window->display;
    // A whole frame is swapped: the swap also has the driver take the
    // window's size anew, which copies alone never do.
    if (gl->presentMode != OpenGLPresent_CopySubBuffer || gl->drawn.whole)
    {
        glXSwapBuffers(display, gl->window->window);
        return;
    }
    // Only what was drawn afresh goes to the window (in GL's rows from the
    // bottom), so nothing relies on the back buffer keeping its pixels. A
    // back buffer that held the frame presented last now holds the whole
    // new one: the rectangles go in one copy of their bounds, as each copy
    // costs the driver a flush and a round trip to the server.
    const OpenGLDrawnRegion& drawn = gl->drawn;
    s32 width = (s32)gl->settings.width, height = (s32)gl->settings.height;
    bool joined = drawn.count > 1 && opengl_back_holds(&gl->back, (u32)width, (u32)height);
    RenderDamageRect bounds = {};
    if (joined)
    {
        bounds = drawn.rects[0];
        for (u32 i = 1; i < drawn.count; ++i) bounds = render_rect_union(bounds, drawn.rects[i]);
    }
    // Nothing past the window, nor past the buffer the driver holds.
    const RenderDamageRect buffer = {0, 0, OA_MIN(width, (s32)gl->back.fitWidth),
                                     OA_MIN(height, (s32)gl->back.fitHeight)};
    bool put = false;
    for (u32 i = 0; i < (joined ? 1u : drawn.count); ++i)
    {
        RenderDamageRect r = render_rect_intersection(render_rect_gl_rows(joined ? bounds : drawn.rects[i], height),
                                                      buffer);
        if (render_rect_empty(r)) continue;
        if (opengl_put_rect(gl, display, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, height)) put = true;
        else gl->copySubBuffer(display, gl->window->window, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    }
    if (put) XFlush(display);
}

static void opengl_keep_frame(OpenGL* gl, u32 width, u32 height, bool whole);

void linux_end_frame(OpenGL* gl, RenderCommands* commands)
{
    linux_draw_frame(gl, commands);
    u32 width = commands->settings.width, height = commands->settings.height;
    // A partial frame drawn into a back buffer that holds the frame
    // presented last leaves it holding the new one: the copy aside can wait
    // until it is shown.
    bool buildsOn = gl->presentMode == OpenGLPresent_CopySubBuffer && !gl->drawn.whole &&
                    opengl_back_holds(&gl->back, width, height);
    if (!buildsOn) opengl_keep_frame(gl, width, height, gl->drawn.whole);
    linux_present_frame(gl);
    opengl_back_buffer_event(&gl->back, buildsOn ? OpenGLBack_CopiedOut : OpenGLBack_Presented);
}

bool linux_frame_fills_window(const OpenGL* gl)
{
    // Swapped frames take the size at every swap, and a partial frame is
    // drawn only into a buffer known to fit.
    if (!gl || gl->presentMode != OpenGLPresent_CopySubBuffer || !gl->drawn.whole) return true;
    return gl->back.fitWidth == gl->settings.width && gl->back.fitHeight == gl->settings.height;
}

// The frame about to be presented, copied aside from the back buffer (what
// the back buffer holds after a swap, and the front buffer of a covered
// window, are undefined).
static void opengl_keep_frame(OpenGL* gl, u32 width, u32 height, bool whole)
{
    if (!gl || !gl->contextCurrent || !gl->framebufferObjects || !gl->glBlitFramebuffer || !width || !height) return;
    OpenGLBackBuffer* back = &gl->back;
    u32 framebuffer = back->keptFramebuffer, texture = back->keptTexture;
    if (!framebuffer) gl->glGenFramebuffers(1, &framebuffer);
    if (!texture) glGenTextures(1, &texture);
    bool resized = back->keptWidth != width || back->keptHeight != height;
    if (resized)
    {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)width, (GLsizei)height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    opengl_back_buffer_event(back, OpenGLBack_Kept, {width, height, {0, 0}, framebuffer, texture});
    // A frame drawn in part changed only its drawn rectangles of the copy.
    whole = whole || resized;
    OpenGLBlitState saved = opengl_begin_blit();
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    gl->glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    if (whole)
        gl->glBlitFramebuffer(0, 0, (GLint)width, (GLint)height, 0, 0, (GLint)width, (GLint)height,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
    const RenderDamageRect window = {0, 0, (s32)width, (s32)height};
    for (u32 i = 0; !whole && i < gl->drawn.count; ++i)
    {
        // In GL's rows from the bottom, as the copy to the window takes them.
        RenderDamageRect r = render_rect_intersection(render_rect_gl_rows(gl->drawn.rects[i], (s32)height), window);
        if (render_rect_empty(r)) continue;
        gl->glBlitFramebuffer(r.x0, r.y0, r.x1, r.y1, r.x0, r.y0, r.x1, r.y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    opengl_end_blit(gl, saved);
}

// The whole kept frame blitted back into the back buffer, when it can be.
static void opengl_restore_back_buffer(OpenGL* gl)
{
    const OpenGLBackBuffer* back = &gl->back;
    if (!gl->contextCurrent || !opengl_back_restorable(back)) return;
    OpenGLBlitState saved = opengl_begin_blit();
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, back->keptFramebuffer);
    gl->glBlitFramebuffer(0, 0, (GLint)back->keptWidth, (GLint)back->keptHeight, 0, 0, (GLint)back->keptWidth,
                          (GLint)back->keptHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    opengl_end_blit(gl, saved);
    opengl_back_buffer_event(&gl->back, OpenGLBack_Restored);
}

void linux_show_kept_frame(OpenGL* gl, u32 width, u32 height)
{
    if (!gl || !gl->contextCurrent) return;
    const OpenGLBackBuffer* back = &gl->back;
    // The frames since the copy was taken are all in the back buffer, which
    // no swap has touched since (the window's size too is taken at a swap).
    if (back->keptBehind && back->holdsPresented) opengl_keep_frame(gl, back->keptWidth, back->keptHeight, true);
    if (!back->keptFramebuffer || !back->keptWidth || !width || !height)
    {
        opengl_back_buffer_event(&gl->back, OpenGLBack_Presented);
        return;
    }
    OpenGLBlitState saved = opengl_begin_blit();
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, back->keptFramebuffer);
    // GL counts rows from the bottom: the copy's top goes to the window's top.
    u32 w = OA_MIN(width, back->keptWidth), h = OA_MIN(height, back->keptHeight);
    GLint fromY = (GLint)(back->keptHeight - h), toY = (GLint)(height - h);
    gl->glBlitFramebuffer(0, fromY, (GLint)w, fromY + (GLint)h, 0, toY, (GLint)w, toY + (GLint)h, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    opengl_end_blit(gl, saved);
    // Whole, whatever the frames do: the next frame is drawn whole again.
    opengl_back_buffer_event(&gl->back, OpenGLBack_KeptShown);
    glXSwapBuffers((Display*)gl->window->display, gl->window->window);
}
