// Figures for the launch benchmark, not a test: bare_first_frame [--target]
// The least any SDL program drawing with OpenGL here does before its first frame is seen:
// SDL's video, a borderless window covering the first display, a GL context, one clear and
// one swap. With --target, the least a program drawing into an offscreen frame target does:
// the same, but the frame cleared in an RGBA8 + 16-bit depth framebuffer object of the
// window's size and copied into the window (glBlitFramebuffer) before the swap; on a software
// renderer that copy is the program's first draw, and pays for compiling it. It prints the
// wall-clock time of that swap (seconds since the epoch), so that the benchmark can count
// from the exec as it does for the show.
#include <SDL.h>
#include <SDL_opengl.h>
#include <cstdio>
#include <cstring>
#include <ctime>

typedef void(APIENTRY* GenObjects)(GLsizei, GLuint*);
typedef void(APIENTRY* BindObject)(GLenum, GLuint);
typedef void(APIENTRY* RenderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei);
typedef void(APIENTRY* FramebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint);
typedef void(APIENTRY* FramebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint);
typedef void(APIENTRY* BlitFramebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);

// The frame cleared in a framebuffer object and copied into the window's back buffer.
static bool clear_through_target(int w, int h)
{
    auto gen_framebuffers = (GenObjects)SDL_GL_GetProcAddress("glGenFramebuffers");
    auto gen_renderbuffers = (GenObjects)SDL_GL_GetProcAddress("glGenRenderbuffers");
    auto bind_framebuffer = (BindObject)SDL_GL_GetProcAddress("glBindFramebuffer");
    auto bind_renderbuffer = (BindObject)SDL_GL_GetProcAddress("glBindRenderbuffer");
    auto renderbuffer_storage = (RenderbufferStorage)SDL_GL_GetProcAddress("glRenderbufferStorage");
    auto framebuffer_texture = (FramebufferTexture2D)SDL_GL_GetProcAddress("glFramebufferTexture2D");
    auto framebuffer_renderbuffer = (FramebufferRenderbuffer)SDL_GL_GetProcAddress("glFramebufferRenderbuffer");
    auto blit_framebuffer = (BlitFramebuffer)SDL_GL_GetProcAddress("glBlitFramebuffer");
    if (!gen_framebuffers || !gen_renderbuffers || !bind_framebuffer || !bind_renderbuffer || !renderbuffer_storage
        || !framebuffer_texture || !framebuffer_renderbuffer || !blit_framebuffer)
        return false;
    GLuint framebuffer = 0, colour = 0, depth = 0;
    gen_framebuffers(1, &framebuffer);
    glGenTextures(1, &colour);
    gen_renderbuffers(1, &depth);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    bind_renderbuffer(GL_RENDERBUFFER, depth);
    renderbuffer_storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
    bind_framebuffer(GL_FRAMEBUFFER, framebuffer);
    framebuffer_texture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    bind_framebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    bind_framebuffer(GL_DRAW_FRAMEBUFFER, 0);
    blit_framebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bind_framebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

int main(int argc, char** argv)
{
    bool through_target = argc == 2 && strcmp(argv[1], "--target") == 0;
    if (argc > 2 || (argc == 2 && !through_target)) {
        fprintf(stderr, "usage: bare_first_frame [--target]\n");
        return 2;
    }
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
    if (through_target) {
        if (!clear_through_target(bounds.w, bounds.h)) {
            fprintf(stderr, "bare_first_frame: no framebuffer objects in this GL driver\n");
            return 1;
        }
    } else {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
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
