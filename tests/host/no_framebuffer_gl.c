/* A preloaded library that makes the GL driver look like one without framebuffer objects
 * (Windows' own OpenGL 1.1, old drivers): SDL's and EGL's function lookups answer null for
 * every framebuffer and renderbuffer function, core or extension, and pass every other
 * name on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

static int hidden(const char* name)
{
    return name && (strstr(name, "Framebuffer") || strstr(name, "Renderbuffer"));
}

void* SDL_GL_GetProcAddress(const char* name)
{
    static void* (*real)(const char*);
    if (!real)
        real = (void* (*)(const char*))dlsym(RTLD_NEXT, "SDL_GL_GetProcAddress");
    return hidden(name) ? NULL : real(name);
}

typedef void (*Function)(void);

Function eglGetProcAddress(const char* name)
{
    static Function (*real)(const char*);
    if (!real)
        real = (Function(*)(const char*))dlsym(RTLD_NEXT, "eglGetProcAddress");
    return hidden(name) ? NULL : real(name);
}
