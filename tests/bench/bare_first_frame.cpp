// Figures for the launch benchmark, not a test: bare_first_frame
// The least any SDL program drawing with OpenGL here does before its first frame is seen:
// SDL's video, a borderless window covering the first display, a GL context, one clear and
// one swap. It prints the wall-clock time of that swap (seconds since the epoch), so that
// the benchmark can count from the exec as it does for the show.
#include <SDL.h>
#include <SDL_opengl.h>
#include <cstdio>
#include <ctime>

int main(int, char**)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "bare_first_frame: SDL's video: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Rect bounds = {0, 0, 800, 600};
    SDL_GetDisplayBounds(0, &bounds);
    SDL_Window* window = SDL_CreateWindow("bare", bounds.x, bounds.y, bounds.w, bounds.h,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        fprintf(stderr, "bare_first_frame: no window or GL context: %s\n", SDL_GetError());
        return 1;
    }
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    glFinish();
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    fprintf(stderr, "first frame presented at %ld.%06ld\n", long(now.tv_sec), now.tv_nsec / 1000);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
