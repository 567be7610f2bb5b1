// The desktop the show's window lives on: which display it belongs on, whether that display
// can really run at 800x600, the switch and its undoing, and what the window system needs
// past SDL. One room per platform implements every function here and the build picks it:
// linux_desktop.cpp (over x11_desktop.cpp's Xlib and RandR), windows_desktop.cpp (SDL's
// display modes and the Win32 display settings).
#pragma once

struct SDL_Window;

struct Desktop {
    int display;              // SDL's index of the display the show belongs on
    const char* no_switch;    // why its screen cannot really run at 800x600; null when it can
    bool runs_800x600;        // it runs at 800x600 already
};

// Readies the process for the window before SDL's video starts.
void desktop_prepare();
// Asks the window system about the display the show belongs on, under SDL's video driver:
// SDL's display chosen_display (from 0), or the one the desktop names (-1).
Desktop read_desktop(const char* video_driver, int chosen_display);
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
