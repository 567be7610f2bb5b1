// A GL context without a visible window on Windows, where there is no surfaceless EGL: a
// hidden SDL window's, desktop GL with the compatibility profile so the fixed-function
// calls of the scenes work. The frame target draws offscreen; the window's own pixels are
// never used.
#include "host/gl_functions.h"
#include "host/headless_gl.h"
#include "support/log.h"

#include <SDL.h>

// Makes a headless GL context current; see headless_gl.h.
bool headless_gl_open()
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return set_failure_reason("SDL's video does not start (%s)", SDL_GetError());
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_Window* window = SDL_CreateWindow("quillonbrasket", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window)
        return set_failure_reason("no hidden window for a GL context (%s)", SDL_GetError());
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context || SDL_GL_MakeCurrent(window, context) != 0)
        return set_failure_reason("no GL context for a hidden window (%s)", SDL_GetError());
    gl_functions_load(SDL_GL_GetProcAddress);
    return true;
}
