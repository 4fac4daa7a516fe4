// failure_shim.cpp: a library preloaded into the program to make one call of
// its start-up fail and to count the frames it shows.
//   ZR5_SHIM_FAIL   make_current | memfd | open_im | im_values | create_ic
//   ZR5_SHIM_SWAPS  a file that gets one byte appended per buffer swap or
//                   copy of a frame's changed part to the window
// Every other call goes on to the real function.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <GL/glx.h>

namespace
{
bool shim_fails(const char* step)
{
    const char* chosen = getenv("ZR5_SHIM_FAIL");
    return chosen && strcmp(chosen, step) == 0;
}

template <typename Function> Function shim_next(const char* name)
{
    return (Function)dlsym(RTLD_NEXT, name);
}

// Xlib's argument lists are name/value pairs ended by a null name; the
// program passes a few, all of pointer size.
const int SHIM_MAX_PAIRS = 8;
struct ShimPairs
{
    void* items[SHIM_MAX_PAIRS * 2 + 1];
};

ShimPairs shim_read_pairs(va_list args)
{
    ShimPairs pairs = {};
    for (int i = 0; i < SHIM_MAX_PAIRS; ++i)
    {
        void* name = va_arg(args, void*);
        if (!name) break;
        pairs.items[2 * i] = name;
        pairs.items[2 * i + 1] = va_arg(args, void*);
    }
    return pairs;
}

#define SHIM_PAIR_ARGS(p)                                                                                            \
    p.items[0], p.items[1], p.items[2], p.items[3], p.items[4], p.items[5], p.items[6], p.items[7], p.items[8],      \
        p.items[9], p.items[10], p.items[11], p.items[12], p.items[13], p.items[14], p.items[15], (void*)nullptr
} // namespace

// The build hides symbols by default; these must be seen to stand in.
#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

SHIM_EXPORT Bool glXMakeCurrent(Display* display, GLXDrawable drawable, GLXContext context)
{
    if (shim_fails("make_current")) return False;
    return shim_next<Bool (*)(Display*, GLXDrawable, GLXContext)>("glXMakeCurrent")(display, drawable, context);
}

SHIM_EXPORT Bool glXMakeContextCurrent(Display* display, GLXDrawable draw, GLXDrawable read, GLXContext context)
{
    if (shim_fails("make_current")) return False;
    return shim_next<Bool (*)(Display*, GLXDrawable, GLXDrawable, GLXContext)>("glXMakeContextCurrent")(
        display, draw, read, context);
}

void shim_count_present()
{
    if (const char* path = getenv("ZR5_SHIM_SWAPS"))
    {
        int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            ssize_t written = write(fd, "s", 1);
            (void)written;
            close(fd);
        }
    }
}

SHIM_EXPORT void glXSwapBuffers(Display* display, GLXDrawable drawable)
{
    shim_count_present();
    shim_next<void (*)(Display*, GLXDrawable)>("glXSwapBuffers")(display, drawable);
}

// A frame presented in part is copied to the window instead of swapped:
// it counts as a swap too. The program fetches the copy by name.
using ShimCopySubBuffer = void (*)(Display*, GLXDrawable, int, int, int, int);
ShimCopySubBuffer gShimRealCopySubBuffer;

void shim_copy_sub_buffer(Display* display, GLXDrawable drawable, int x, int y, int width, int height)
{
    shim_count_present();
    if (gShimRealCopySubBuffer) gShimRealCopySubBuffer(display, drawable, x, y, width, height);
}

__GLXextFuncPtr shim_proc_address(const char* via, const GLubyte* name)
{
    __GLXextFuncPtr real = shim_next<__GLXextFuncPtr (*)(const GLubyte*)>(via)(name);
    if (real && strcmp((const char*)name, "glXCopySubBufferMESA") == 0)
    {
        gShimRealCopySubBuffer = (ShimCopySubBuffer)real;
        return (__GLXextFuncPtr)shim_copy_sub_buffer;
    }
    return real;
}

SHIM_EXPORT __GLXextFuncPtr glXGetProcAddress(const GLubyte* name)
{
    return shim_proc_address("glXGetProcAddress", name);
}

SHIM_EXPORT __GLXextFuncPtr glXGetProcAddressARB(const GLubyte* name)
{
    return shim_proc_address("glXGetProcAddressARB", name);
}

SHIM_EXPORT int memfd_create(const char* name, unsigned int flags)
{
    if (shim_fails("memfd"))
    {
        errno = EMFILE;
        return -1;
    }
    return shim_next<int (*)(const char*, unsigned int)>("memfd_create")(name, flags);
}

SHIM_EXPORT XIM XOpenIM(Display* display, struct _XrmHashBucketRec* database, char* name, char* className)
{
    if (shim_fails("open_im")) return nullptr;
    return shim_next<XIM (*)(Display*, struct _XrmHashBucketRec*, char*, char*)>("XOpenIM")(display, database, name,
                                                                                            className);
}

SHIM_EXPORT char* XGetIMValues(XIM method, ...)
{
    va_list args;
    va_start(args, method);
    ShimPairs pairs = shim_read_pairs(args);
    va_end(args);
    // Xlib answers with the name of the first value it could not give.
    if (shim_fails("im_values")) return (char*)XNQueryInputStyle;
    return shim_next<char* (*)(XIM, ...)>("XGetIMValues")(method, SHIM_PAIR_ARGS(pairs));
}

SHIM_EXPORT XIC XCreateIC(XIM method, ...)
{
    va_list args;
    va_start(args, method);
    ShimPairs pairs = shim_read_pairs(args);
    va_end(args);
    if (shim_fails("create_ic")) return nullptr;
    return shim_next<XIC (*)(XIM, ...)>("XCreateIC")(method, SHIM_PAIR_ARGS(pairs));
}
