// The show's window on SDL2: one borderless, always-on-top window with a double-buffered GL
// context on the primary display (or the one the viewer chose). Where the X server really
// switches outputs to 800x600 it does so; everywhere else the window fills the desktop at its
// own resolution and the frame target draws the largest 4:3 box of it. The cursor is hidden.
// On the viewer's request a decorated, resizable window instead, and F11 or Alt+Enter
// switching between the two. The per-frame event drain and present; the way back to the
// desktop.
#include "host/desktop.h"
#include "host/frame_target.h"
#include "host/gl_functions.h"
#include "host/headless_gl.h"
#include "host/show_options.h"
#include "host/window.h"
#include "platform/process.h"
#include "support/support.h"

#include <SDL.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

static const char demo_title[] = "holmquaver/quillonbrasket";

static SDL_Window* demo_window;
static SDL_GLContext demo_context;
static bool picture_ready;  // window, context and frame target all made
static bool mode_switched;  // the show's display runs at 800x600 for the show

// The viewer's choices from the command line, and whether the show is in a decorated window
// now; the window's place and size when it last was one (w 0: never yet).
static ShowOptions window_options;
static bool in_window;
static bool embedded;  // a screensaver's: inside the window it was given, never toggled
static SDL_Rect windowed_rect;

// QB_RENDER_SCALE when usable; 0 for the automatic choice, the box's own scale. No cap for
// software renderers: measured with Mesa's llvmpipe on 2 cores under Xvfb at 2560x1440 and
// 3840x2160, a smaller picture scaled up costs as much per pass as the full-size one (the
// scaled copy is dearer than the 1:1 one, and the present of the whole screen outweighs the
// drawing).
static double render_scale_setting;

// Turns SIGINT, SIGTERM and SIGHUP (on Windows the console's Ctrl+C) into the quit request
// from here on.
void catch_quit_signals()
{
    // SDL would turn these into SDL_QUIT, but only while its event queue is up; without a
    // display it is not, so the show keeps its own flag, which the drain reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    catch_quit_requests(nullptr);
}

// Takes the viewer's choices for the window; see window.h.
void demo_window_use_options(const ShowOptions& options)
{
    window_options = options;
    // A screensaver never switches the mode, wherever it draws.
    if (options.screensaver)
        window_options.no_mode_switch = true;
}

// Points Xlib at an empty compose table unless the user named one; see window.h.
void skip_compose_table()
{
    set_environment_default("XCOMPOSEFILE", "/dev/null");
}

// Makes the window fill the desktop at its resolution, saying why once (nothing for an
// empty why: the viewer asked for it); asked_at_map: the window was mapped in the fullscreen
// state already. Where the window system answers later, open_demo_window waits for it once
// the window's start-up work is done.
static void fill_desktop(const char* why, const SDL_Rect& display_bounds, bool asked_at_map)
{
    if (*why)
        log_line("window: %s; the show fills the desktop at its own resolution", why);
    desktop_fill(demo_window, display_bounds, asked_at_map);
}

// Reads QB_RENDER_SCALE: a number of times 800x600 to draw the picture at (1 = 800x600),
// in place of the automatic choice. An unusable value is told in one line and ignored.
static void read_render_scale_setting()
{
    const char* text = getenv("QB_RENDER_SCALE");
    if (!text || !*text)
        return;
    char* end = nullptr;
    double scale = strtod(text, &end);
    std::string why = "no finite number above 0";
    if (end != text && *end == 0 && std::isfinite(scale) && scale > 0) {
        int w = int(std::lround(design_width * scale)), h = int(std::lround(design_height * scale));
        bool drawable = w >= 1 && h >= 1;
        if (drawable && frame_target_fits(w, h)) {
            render_scale_setting = scale;
            return;
        }
        why = "beyond " + (drawable ? std::string(failure_reason()) : why);
    }
    log_line("window: QB_RENDER_SCALE=%s is unusable (%s); the picture size is chosen "
             "automatically",
             text, why.c_str());
}

// The scale the frame target is drawn at for a box of box_scale in the window: the box's
// own, or QB_RENDER_SCALE.
static double target_scale(double box_scale)
{
    return render_scale_setting > 0 ? render_scale_setting : box_scale;
}

// (Re)makes the frame target for the window's drawable as it is now, an old picture scaled
// in; nothing when its size stays. True when the target has the size the drawable calls
// for. A size the GL context cannot make keeps an old target, which the present scales.
static bool follow_drawable()
{
    int drawable_w = 0, drawable_h = 0;
    SDL_GL_GetDrawableSize(demo_window, &drawable_w, &drawable_h);
    FrameBox box = frame_box_for_output(drawable_w, drawable_h);
    if (box.w <= 0 || box.h <= 0)
        return false;
    if (frame_target_is_direct())
        return frame_target_draw_direct(drawable_w, drawable_h);
    double scale = target_scale(box.scale);
    int w = int(std::lround(design_width * scale)), h = int(std::lround(design_height * scale));
    if (w == frame_target_width() && h == frame_target_height())
        return true;
    bool remade = frame_target_width() > 0;
    if (!frame_target_fits(w, h) || !frame_target_make(w, h, scale))
        return false;
    // A new target has no old picture in it, and the window's first clear covers it all.
    if (remade)
        clear_outside_letterbox(frame_target_width(), frame_target_height());
    return true;
}

// The size of the window --window opens on a display: the viewer's, else a 4:3 size that
// fits the display's usable area comfortably.
static void window_size_wanted(int display_index, int* w, int* h)
{
    if (window_options.window_w > 0) {
        *w = window_options.window_w;
        *h = window_options.window_h;
        return;
    }
    SDL_Rect usable = {};
    if (SDL_GetDisplayUsableBounds(display_index, &usable) != 0)
        SDL_GetDisplayBounds(display_index, &usable);
    default_window_size(usable.w, usable.h, w, h);
}

// From fullscreen into a decorated, resizable window: the desktop's mode back, the window
// where it last was one (the first time: the size of --window, centred on its display).
static void enter_window()
{
    int display_index = std::max(0, SDL_GetWindowDisplayIndex(demo_window));
    if (mode_switched) {
        desktop_restore_mode();
        mode_switched = false;
        // SDL learns the display's own size again from the X server's notice.
        SDL_PumpEvents();
    }
    desktop_leave_fullscreen(demo_window);
    SDL_SetWindowAlwaysOnTop(demo_window, SDL_FALSE);
    SDL_SetWindowBordered(demo_window, SDL_TRUE);
    SDL_SetWindowResizable(demo_window, SDL_TRUE);
    if (windowed_rect.w <= 0) {
        window_size_wanted(display_index, &windowed_rect.w, &windowed_rect.h);
        windowed_rect.x = windowed_rect.y = int(SDL_WINDOWPOS_CENTERED_DISPLAY(display_index));
    }
    SDL_SetWindowSize(demo_window, windowed_rect.w, windowed_rect.h);
    SDL_SetWindowPosition(demo_window, windowed_rect.x, windowed_rect.y);
    SDL_ShowCursor(SDL_ENABLE);
    in_window = true;
}

// From a window to fullscreen on the display it is on, at the display's own resolution.
static void enter_fullscreen()
{
    SDL_GetWindowPosition(demo_window, &windowed_rect.x, &windowed_rect.y);
    SDL_GetWindowSize(demo_window, &windowed_rect.w, &windowed_rect.h);
    desktop_enter_fullscreen(demo_window);
    SDL_ShowCursor(SDL_DISABLE);
    in_window = false;
}

// F11 and Alt+Enter: fullscreen to window and back. The frame target follows the new size
// when its event comes.
static void toggle_fullscreen()
{
    trace_step("window: %s", in_window ? "to fullscreen" : "to a window");
    if (in_window)
        enter_fullscreen();
    else
        enter_window();
}

static bool no_window(const char* what)
{
    log_line("window: cannot %s (SDL: %s); the show runs without a picture", what, SDL_GetError());
    return false;
}

// The window's GL context, made current, and the frame target for it; false after one line.
static bool make_context_and_target()
{
    demo_context = SDL_GL_CreateContext(demo_window);
    if (!demo_context || SDL_GL_MakeCurrent(demo_window, demo_context) != 0)
        return no_window("make a GL context for the window");
    gl_functions_load(SDL_GL_GetProcAddress);
    trace_step("window: GL context current");
    // The frame target is made once, at the size the window's drawable calls for: the
    // output's, when the window fills it. A window manager taking its time does not change
    // that, and the present reads the drawable's size each time.
    read_render_scale_setting();
    if (!gl_framebuffer_functions_loaded()) {
        log_line("window: the GL driver (%s) has no framebuffer objects; the show draws straight into "
                 "the window, and its picture may flicker or lose its trails",
                 gl_renderer_name());
        int drawable_w = 0, drawable_h = 0;
        SDL_GL_GetDrawableSize(demo_window, &drawable_w, &drawable_h);
        if (!frame_target_draw_direct(drawable_w, drawable_h))
            frame_target_draw_direct(design_width, design_height);
    } else if (!follow_drawable() && !frame_target_make(design_width, design_height, 1)) {
        log_line("window: the GL context has no framebuffer object for the frame target; "
                 "the show runs without a picture");
        return false;
    }
    picture_ready = true;
    trace_step("window: frame target made");
    return true;
}

// The window a screensaver run is given: -window-id, else XScreenSaver's
// XSCREENSAVER_WINDOW; 0 when neither names one (-root then takes the root window, and
// without it the show opens its own). A bad XSCREENSAVER_WINDOW is told once.
static unsigned long screensaver_window_given()
{
    if (window_options.window_id)
        return window_options.window_id;
    const char* named = getenv("XSCREENSAVER_WINDOW");
    unsigned long id = 0;
    if (named && *named && !parse_window_id(named, &id))
        log_line("screensaver: XSCREENSAVER_WINDOW=%s: not a window id; it is not used", named);
    return id;
}

// A screensaver's picture: the show's window inside the one it was given (or the root),
// filling it, the mode and the cursor left to the screensaver.
static bool open_in_given_window(unsigned long given)
{
    demo_window =
        SDL_CreateWindow(demo_title, 0, 0, design_width, design_height,
                         SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
    if (!demo_window)
        return no_window("open a window");
    unsigned long host = given ? given : desktop_root_window(demo_window);
    if (!host || !desktop_embed_window(&demo_window, host)) {
        log_line("screensaver: window 0x%lx: cannot draw into it (not a window of this display); "
                 "the show runs without a picture",
                 host);
        return false;
    }
    embedded = true;
    trace_step("window: made inside window 0x%lx", host);
    if (!make_context_and_target())
        return false;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    demo_window_present();
    return true;
}

// Opens the window and its GL context, switches the screen to 800x600 where that is real or
// fills the desktop, makes the frame target for the window, hides the cursor.
bool open_demo_window()
{
    // The show's window stays up, not minimised, when another window takes the focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    desktop_prepare();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return no_window("open a window");
    // Nobody touches a looping show for hours: the screen must not blank or lock under it.
    // SDL holds the screensaver off while its video runs (X11: the screensaver extension
    // suspended, the X server's timer reset and the desktop's D-Bus inhibit; Wayland: the
    // idle inhibitor; Windows: the display kept required). That is its default; asked for
    // here so that SDL_VIDEO_ALLOW_SCREENSAVER in the environment cannot undo it.
    SDL_DisableScreenSaver();
    gamepads_open();
    trace_step("window: video up");
    // With no display to reach, SDL falls back to drivers that show nothing on screen.
    if (const char* driver = showless_video_driver()) {
        log_line("window: cannot open a window (SDL: no display answered, only its %s driver, "
                 "which shows nothing); the show runs without a picture",
                 driver);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }

    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    // No alpha in the window: a compositor would blend it with what lies behind.
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);

    if (window_options.screensaver) {
        unsigned long given = screensaver_window_given();
        if (given || window_options.root)
            return open_in_given_window(given);
    }

    // The output the show belongs on, and whether it can really run at 800x600. There the
    // window is an 800x600 window at its top-left corner; elsewhere it covers the output
    // and is made fullscreen once it is mapped (a window manager reads a fullscreen request
    // made before that only when it is quick enough to see it; without a window manager
    // the window's own size is what counts).
    // A display the viewer chose (main checked that it exists), else the one the desktop
    // names; the viewer's --no-mode-switch needs no word of explanation: an empty reason.
    int chosen_display = window_options.display > 0 ? window_options.display - 1 : -1;
    Desktop desktop = read_desktop(chosen_display);
    int display_index = desktop.display;
    const char* no_switch = window_options.no_mode_switch ? "" : desktop.no_switch;
    SDL_Rect bounds = {};
    SDL_GetDisplayBounds(display_index, &bounds);
    in_window = window_options.window;
    // Where the desktop wants it, the window is mapped already in the fullscreen state, which
    // a window manager reads as it takes the window on.
    bool fullscreen_at_map = !in_window && no_switch && desktop_fullscreen_at_map();
    Uint32 flags =
        SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI | (fullscreen_at_map ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
    int window_x = bounds.x, window_y = bounds.y;
    int window_w = no_switch && bounds.w > 0 ? bounds.w : design_width;
    int window_h = no_switch && bounds.h > 0 ? bounds.h : design_height;
    if (in_window) {
        flags |= SDL_WINDOW_RESIZABLE;
        window_size_wanted(display_index, &window_w, &window_h);
        window_x = window_y = SDL_WINDOWPOS_CENTERED_DISPLAY(display_index);
    } else {
        flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP;
    }
    demo_window = SDL_CreateWindow(demo_title, window_x, window_y, window_w, window_h, flags);
    if (!demo_window)
        return no_window("open a window");
    if (fullscreen_at_map) {
        desktop_ask_fullscreen(demo_window, false);
        SDL_ShowWindow(demo_window);
    }
    trace_step("window: made");
    if (!make_context_and_target())
        return false;

    // A window leaves the display mode and the cursor alone.
    if (!in_window) {
        if (no_switch)
            fill_desktop(no_switch, bounds, fullscreen_at_map);
        else if (!desktop.runs_800x600 && !(mode_switched = desktop_switch_to_800x600(demo_window)))
            fill_desktop("the display refuses to switch to 800x600", bounds, false);
        SDL_ShowCursor(SDL_DISABLE);
    }
    follow_drawable();
    trace_step("window: display mode and cursor set");
    // Show a black window at once instead of whatever the new window holds. The first
    // present is also by far the slowest (the GL driver builds its copy path then); done
    // here, it costs start-up time instead of the opening second of the show, whose clock
    // starts only after the pictures are loaded.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    demo_window_present();
    // A window manager that sizes the window as it makes it fullscreen has done so now.
    desktop_await_fullscreen(demo_window);
    follow_drawable();
    return true;
}

// Drains pending events, remaking the frame target when the window's size changed; true
// on Esc, a close request or a quit signal.
bool demo_window_quit_requested()
{
    SDL_Event event;
    while (!quit_requested() && SDL_PollEvent(&event)) {
        if (picture_ready && event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            follow_drawable();
        if (event.type == SDL_QUIT)
            return true;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)
            return true;
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)
            return true;
        if (gamepad_event_ends_show(event))
            return true;
        if (touch_event_ends_show(event,
                                  picture_ready && !in_window && !embedded
                                      && !(SDL_GetWindowFlags(demo_window) & SDL_WINDOW_INPUT_FOCUS)))
            return true;
        if (picture_ready && !embedded && event.type == SDL_KEYDOWN && !event.key.repeat) {
            SDL_Keycode key = event.key.keysym.sym;
            bool alt_enter = (key == SDLK_RETURN || key == SDLK_KP_ENTER) && (event.key.keysym.mod & KMOD_ALT);
            if (key == SDLK_F11 || alt_enter)
                toggle_fullscreen();
        }
    }
    // A screensaver's window destroyed under the show ends it as the end signal does.
    if (embedded && desktop_host_window_gone()) {
        trace_step("window: the window it was drawn in has gone");
        return true;
    }
    return quit_requested();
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
    // The window leaves the screen first, so that nothing shows it empty or at another size
    // while the desktop comes back; then only a mode really switched is put back. A window
    // that fills the desktop leaves fullscreen only with the process. Nothing is torn down:
    // the window and the GL context go with the process (tearing the context down can
    // hang in the software GL driver while its worker threads are parked).
    if (demo_window)
        desktop_withdraw_window(demo_window);
    if (mode_switched)
        desktop_restore_mode();
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(SDL_ENABLE);
}
