// gl_hide_glx.h: the driver's GLX extension string without the token named
// in ZR5_TEST_HIDE_GLX, so a test run finds the driver without it (Mesa's
// software driver honours no GLX extension override of its own). Included
// once per test program: it stands in for the library's function.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include <GL/glx.h>

// The driver's extension string without the token named in
// ZR5_TEST_HIDE_GLX: the back-end then finds the driver without it.
extern "C" const char* glXQueryExtensionsString(Display* display, int screen)
{
    using Query = const char* (*)(Display*, int);
    static Query real = (Query)dlsym(RTLD_NEXT, "glXQueryExtensionsString");
    const char* list = real ? real(display, screen) : "";
    const char* hide = getenv("ZR5_TEST_HIDE_GLX");
    if (!hide || !*hide || !list) return list;
    static std::string kept;
    kept.clear();
    std::string all = list, token;
    for (size_t at = 0; at <= all.size(); ++at)
    {
        if (at == all.size() || all[at] == ' ')
        {
            if (!token.empty() && token != hide) kept += token + " ";
            token.clear();
        }
        else token += all[at];
    }
    return kept.c_str();
}
