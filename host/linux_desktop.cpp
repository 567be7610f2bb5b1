// The desktop on Linux: X servers through x11_desktop.cpp, and why Wayland and SDL's other
// drivers get no real display mode switch; see desktop.h.
#include "host/desktop.h"
#include "host/window.h"
#include "host/x11_desktop.h"
#include "support/log.h"

#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

// Whether SDL's video runs on an X server, as read_desktop found it.
static bool on_x11;

// The fullscreen request on X11, awaited at the end of the window's start: the display's
// bounds the window should cover, and when the request was made first (SDL ticks, ms).
static bool fullscreen_awaited;
static SDL_Rect fullscreen_bounds;
static Uint32 fullscreen_first_ask_ms;

// SDL's index of the display of the X server's output the show belongs on, found by its
// place on the root window; SDL's first display otherwise.
static int show_display(const XDesktop& desktop)
{
    if (!desktop.has_output)
        return 0;
    for (int i = 0; i < SDL_GetNumVideoDisplays(); i++) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) == 0 && bounds.x == desktop.output_x && bounds.y == desktop.output_y
            && bounds.w == desktop.output_w && bounds.h == desktop.output_h)
            return i;
    }
    return 0;
}

// Why the screen cannot really be switched to 800x600, or null when it can: only a plain X
// server (not XWayland) whose output offers an exact 800x600 mode through RandR changes
// what the output shows. A mode SDL offers anywhere else is emulated by scaling one
// window, which would stretch the picture out of its shape.
static const char* no_mode_switch_reason(const char* driver, const XDesktop& desktop)
{
    static char reason[96];
    if (strcmp(driver, "wayland") == 0)
        return "a Wayland desktop lets no program switch its display mode";
    if (strcmp(driver, "x11") != 0) {
        snprintf(reason, sizeof reason, "SDL's %s driver has no real display mode switch", driver);
        return reason;
    }
    if (desktop.xwayland)
        return "XWayland only pretends to switch display modes";
    if (!desktop.offers_800x600)
        return "the display has no 800x600 mode";
    return nullptr;
}

// Nothing to ready: Xlib reads its settings from the environment, which skip_compose_table
// has seen to.
void desktop_prepare() {}

// The X server's primary output, or the output lit where SDL's chosen display lies, when
// SDL runs on X11. The only question this room asks SDL about its driver; the functions
// after it go by on_x11.
Desktop read_desktop(int chosen_display)
{
    const char* driver = SDL_GetCurrentVideoDriver();
    // Null only while SDL's video is down.
    if (!driver)
        driver = "(none)";
    on_x11 = strcmp(driver, "x11") == 0;
    SDL_Rect chosen = {};
    bool display_chosen = chosen_display >= 0 && SDL_GetDisplayBounds(chosen_display, &chosen) == 0;
    XDesktop desktop = {};
    if (on_x11)
        desktop = read_x_desktop(display_chosen ? &chosen : nullptr);
    int display = display_chosen ? chosen_display : show_display(desktop);
    return Desktop{display, no_mode_switch_reason(driver, desktop), desktop.runs_800x600};
}

// RandR's switch of the output; the window is already 800x600 at its corner.
bool desktop_switch_to_800x600(SDL_Window*)
{
    return x11_switch_to_800x600();
}

// RandR's mode of the desktop back.
void desktop_restore_mode()
{
    x11_restore_mode();
}

// The window manager's fullscreen state dropped on X11; SDL's own elsewhere.
void desktop_leave_fullscreen(SDL_Window* window)
{
    if (on_x11)
        x11_leave_fullscreen(window);
    else
        SDL_SetWindowFullscreen(window, 0);
}

// On X11 the window covers the display by its own size and place as well as by the window
// manager's fullscreen state, so that it does so where no window manager runs; SDL's
// desktop fullscreen elsewhere.
void desktop_enter_fullscreen(SDL_Window* window)
{
    if (!on_x11) {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        return;
    }
    SDL_Rect bounds = {};
    SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &bounds);
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_SetWindowAlwaysOnTop(window, SDL_TRUE);
    SDL_SetWindowPosition(window, bounds.x, bounds.y);
    SDL_SetWindowSize(window, bounds.w, bounds.h);
    x11_ask_fullscreen(window, false);
}

// Unmapped on X11.
void desktop_withdraw_window(SDL_Window* window)
{
    withdraw_x11_window(window);
}

// The X server's root window.
unsigned long desktop_root_window(SDL_Window* window)
{
    return x11_root_window(window);
}

// Reparented into the host window on X11.
bool desktop_embed_window(SDL_Window** window, unsigned long host_window)
{
    return x11_embed_window(*window, host_window);
}

// An X error on the host window.
bool desktop_host_window_gone()
{
    return x11_host_window_gone();
}

// _NET_WM_STATE_FULLSCREEN on X11.
void desktop_ask_fullscreen(SDL_Window* window, bool again)
{
    x11_ask_fullscreen(window, again);
}

// On X11 the window is mapped in the fullscreen state, which a window manager reads as it
// takes the window on; elsewhere fullscreen is SDL's, asked of a window already up.
bool desktop_fullscreen_at_map()
{
    return on_x11;
}

// On X11 the request goes to the window manager without waiting for its answer, which
// desktop_await_fullscreen waits for; SDL's desktop fullscreen elsewhere.
void desktop_fill(SDL_Window* window, const SDL_Rect& display_bounds, bool asked_at_map)
{
    if (!on_x11) {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        return;
    }
    if (!asked_at_map)
        x11_ask_fullscreen(window, false);
    fullscreen_awaited = true;
    fullscreen_bounds = display_bounds;
    fullscreen_first_ask_ms = SDL_GetTicks();
}

// An X window manager that has not taken the window on yet (XWayland's, on a busy machine)
// drops the request: it is made again every 250 ms, for a second at most from the first.
// Where the window covers the display at once (no window manager, or one that read the
// state at the map) nothing is waited for; nothing either where desktop_fill asked nothing.
void desktop_await_fullscreen(SDL_Window* window)
{
    if (!fullscreen_awaited)
        return;
    fullscreen_awaited = false;
    Uint32 last_ask_ms = fullscreen_first_ask_ms;
    for (;;) {
        SDL_PumpEvents();
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(window, &x, &y);
        SDL_GetWindowSize(window, &w, &h);
        const SDL_Rect& b = fullscreen_bounds;
        bool covers = x == b.x && y == b.y && w == b.w && h == b.h;
        Uint32 now_ms = SDL_GetTicks();
        switch (fullscreen_watch_step(now_ms - fullscreen_first_ask_ms, now_ms - last_ask_ms, covers)) {
        case FullscreenWatch::done:
            trace_step("window: fullscreen %s", covers ? "covers the display" : "not reached in a second");
            return;
        case FullscreenWatch::ask_again:
            trace_step("window: fullscreen asked again, the window at %d,%d %dx%d", x, y, w, h);
            x11_ask_fullscreen(window, true);
            last_ask_ms = now_ms;
            break;
        case FullscreenWatch::wait:
            SDL_Delay(5);
            break;
        }
    }
}
