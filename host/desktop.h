// The desktop the show's window lives on: which display it belongs on, whether that display
// can really run at 800x600, the switch and its undoing, and what the window system needs
// past SDL. One room per platform implements every function here and the build picks it:
// linux_desktop.cpp (over x11_desktop.cpp's Xlib and RandR), windows_desktop.cpp (SDL's
// display modes and the Win32 display settings).
#pragma once

struct SDL_Rect;
struct SDL_Window;

struct Desktop {
    int display;            // SDL's index of the display the show belongs on
    const char* no_switch;  // why its screen cannot really run at 800x600; null when it can
    bool runs_800x600;      // it runs at 800x600 already
};

// Readies the process for the window before SDL's video starts.
void desktop_prepare();
// Asks the window system about the display the show belongs on, under the video driver SDL
// runs on: SDL's display chosen_display (from 0), or the one the desktop names (-1). Called
// once SDL's video is up, before the show's window is made; the functions below act on the
// window system it found.
Desktop read_desktop(int chosen_display);
// Switches the display to 800x600 with the window on it; false, nothing changed, when the
// system refuses. From here on every way out of the process puts the mode back that can.
bool desktop_switch_to_800x600(SDL_Window* window);
// Puts the desktop's mode back after a switch; nothing otherwise. Safe to call again.
void desktop_restore_mode();
// Takes the window off the screen at once.
void desktop_withdraw_window(SDL_Window* window);
// Takes a window out of fullscreen (the display's mode is put back apart, first).
void desktop_leave_fullscreen(SDL_Window* window);
// Makes a window fullscreen on the display it is on, at the display's own resolution.
void desktop_enter_fullscreen(SDL_Window* window);
// The root window, for a screensaver asked to draw on the whole screen (-root); 0 where
// the platform has none.
unsigned long desktop_root_window(SDL_Window* window);
// Puts the show's (hidden) window inside a screensaver's window, host_window, filling it,
// and shows it there; where a window cannot be moved into another, *window is replaced by
// one made inside it (the hidden one destroyed). False, nothing shown and *window as it
// was, when that window is gone or the platform cannot take one.
bool desktop_embed_window(SDL_Window** window, unsigned long host_window);
// Whether the window the show was put in (desktop_embed_window) has gone: the screensaver
// that gave it is done with the show. False otherwise.
bool desktop_host_window_gone();
// Asks an X window manager to show the window fullscreen without waiting for its answer
// (again: withdrawn first, then made anew); nothing where there is none.
void desktop_ask_fullscreen(SDL_Window* window, bool again);
// Whether a window that is to fill the desktop is made hidden, asked fullscreen
// (desktop_ask_fullscreen) and only then shown, so that a window manager reads the state as
// it takes the window on. Called by open_demo_window before it makes the window.
bool desktop_fullscreen_at_map();
// Makes the window fill the display of display_bounds at the desktop's resolution; where the
// window system answers later, without waiting for that (asked_at_map: the window was
// mapped in the fullscreen state already). Called by open_demo_window.
void desktop_fill(SDL_Window* window, const SDL_Rect& display_bounds, bool asked_at_map);
// Waits, after desktop_fill, until the window covers the display, so that no frame is
// presented anywhere else and the music does not start before the picture is in place; at
// once where nothing is awaited. Called by open_demo_window once the window is ready.
void desktop_await_fullscreen(SDL_Window* window);
