// The show's window on SDL2: one borderless, always-on-top 800x600 window at the top-left
// corner with a double-buffered GL context, the screen switched to 800x600, the cursor
// hidden; the per-frame event drain and present; the way back to the desktop.
#include "host/host.h"
#include "support/support.h"

#include <GL/gl.h>
#include <SDL.h>
#include <csignal>
#include <cstring>

static const char demo_title[] = "holmquaver/quillonbrasket";

static SDL_Window* demo_window;
static SDL_GLContext demo_context;
static bool picture_ready;   // window, context and frame target all made
static bool mode_switched;   // the screen runs at 800x600 for the show
static volatile sig_atomic_t quit_signalled;

static void on_quit_signal(int)
{
    quit_signalled = 1;
}

// Turns SIGINT and SIGTERM into the quit request from here on.
void catch_quit_signals()
{
    // SDL would turn these into SDL_QUIT, but only while its event queue is up; without a
    // display it is not, so the show keeps its own flag, which the drain reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// An 800x600 mode of the window's display in the desktop's pixel format, at the desktop's
// refresh rate if the display offers it there. False when there is none.
static bool find_800x600_mode(SDL_DisplayMode* found)
{
    int display = SDL_GetWindowDisplayIndex(demo_window);
    SDL_DisplayMode desktop;
    if (display < 0 || SDL_GetDesktopDisplayMode(display, &desktop) != 0)
        return false;
    bool any = false;
    int count = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count; i++) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(display, i, &mode) != 0)
            continue;
        if (mode.w != design_width || mode.h != design_height || mode.format != desktop.format)
            continue;
        if (!any || mode.refresh_rate == desktop.refresh_rate)
            *found = mode;
        any = true;
    }
    return any;
}

// Switches the screen to 800x600 by making the window fullscreen in that mode; on any
// refusal the window stays an 800x600 window at the top-left corner.
static void switch_display_mode()
{
    SDL_DisplayMode mode;
    if (!find_800x600_mode(&mode)) {
        log_line("window: the display has no 800x600 mode; the show runs in an 800x600 window "
                 "at the top-left corner");
        return;
    }
    if (SDL_SetWindowDisplayMode(demo_window, &mode) != 0 ||
        SDL_SetWindowFullscreen(demo_window, SDL_WINDOW_FULLSCREEN) != 0) {
        log_line("window: the display refuses 800x600 (SDL: %s); the show runs in an 800x600 "
                 "window at the top-left corner", SDL_GetError());
        SDL_SetWindowFullscreen(demo_window, 0);
        return;
    }
    mode_switched = true;
}

static bool no_window(const char* what)
{
    log_line("window: cannot %s (SDL: %s); the show runs without a picture", what, SDL_GetError());
    return false;
}

// Opens the window and its GL context, switches the screen to 800x600, hides the cursor.
bool open_demo_window()
{
    // The show's window stays up, not minimised, when another window takes the focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return no_window("open a window");
    trace_step("window: video up");
    // With no display to reach, SDL falls back to drivers that show nothing on screen.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)) {
        log_line("window: cannot open a window (SDL: no display answered, only its %s driver, "
                 "which shows nothing); the show runs without a picture", driver);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }

    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);

    const Uint32 flags =
        SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SHOWN;
    demo_window = SDL_CreateWindow(demo_title, 0, 0, design_width, design_height, flags);
    if (!demo_window)
        return no_window("open a window");
    trace_step("window: made");
    demo_context = SDL_GL_CreateContext(demo_window);
    if (!demo_context || SDL_GL_MakeCurrent(demo_window, demo_context) != 0)
        return no_window("make a GL context for the window");
    trace_step("window: GL context current");
    if (!frame_target_make(design_width, design_height, 1)) {
        log_line("window: the GL context has no framebuffer object for the frame target; "
                 "the show runs without a picture");
        return false;
    }
    picture_ready = true;

    switch_display_mode();
    SDL_ShowCursor(SDL_DISABLE);
    trace_step("window: display mode and cursor set");
    // Show a black window at once instead of whatever the new window holds. The first
    // present is also by far the slowest (the GL driver builds its copy path then); done
    // here, it costs start-up time instead of the opening second of the show, whose clock
    // starts only after the pictures are loaded.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    demo_window_present();
    return true;
}

// Drains pending events; true on Esc, a close request or a quit signal.
bool demo_window_quit_requested()
{
    SDL_Event event;
    while (!quit_signalled && SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT)
            return true;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)
            return true;
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)
            return true;
    }
    return quit_signalled;
}

// Shows the frame target in the window and swaps.
void demo_window_present()
{
    if (!picture_ready) {
        // Nothing to show and no swap to wait on: keep the loop from spinning a core.
        SDL_Delay(5);
        return;
    }
    int drawable_w = 0, drawable_h = 0;
    SDL_GL_GetDrawableSize(demo_window, &drawable_w, &drawable_h);
    frame_target_present(drawable_w, drawable_h);
    SDL_GL_SwapWindow(demo_window);
}

// Puts the desktop display mode and the cursor back.
void demo_window_restore()
{
    // Leaving fullscreen puts the desktop's display mode back. Nothing is torn down: the
    // window and the GL context go with the process (tearing the context down can hang
    // in the software GL driver while its worker threads are parked).
    if (mode_switched)
        SDL_SetWindowFullscreen(demo_window, 0);
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(SDL_ENABLE);
}
