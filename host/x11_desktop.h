// The window layer's direct questions to an X server (Xlib and RandR), past SDL, and the
// display mode switch where the server really has one.
#pragma once

struct SDL_Rect;
struct SDL_Window;

// What an X server tells through RandR and SDL does not: whether it is XWayland, whose
// display modes are only pretended to one client and never reach the output, and the
// output the show belongs on (the primary, else the first one lit).
struct XDesktop {
    bool xwayland;
    bool has_output;
    int output_x, output_y, output_w, output_h;  // root-window pixels
    bool offers_800x600;                         // an exact 800x600 mode on that output
    bool runs_800x600;                           // already running one
};

// Asks the X server named by DISPLAY; all false when it cannot be reached. The connection
// stays open for the switch and its undoing. With display_bounds, the output lit at that
// place on the root window is the show's, in place of the primary.
XDesktop read_x_desktop(const SDL_Rect* display_bounds = nullptr);

// Switches the show's output to 800x600; false, nothing changed, when the server refuses.
bool x11_switch_to_800x600();

// Puts the desktop's mode back after a switch; nothing otherwise.
void x11_restore_mode();

// Takes an SDL window off its X server's screen at once; nothing on other video drivers.
void withdraw_x11_window(SDL_Window* window);

// Asks the X window manager to show an SDL window fullscreen, without waiting for an answer:
// a window not yet mapped gets it in the state it is mapped with, a mapped one as a request
// (again: withdrawn first, then made anew). Nothing on other video drivers.
void x11_ask_fullscreen(SDL_Window* window, bool again);
// The root window of an SDL window's screen; 0 on other video drivers.
unsigned long x11_root_window(SDL_Window* window);
// Reparents an SDL window into the X window host, sized to it, out of any window manager's
// hands, and maps it; false when host is not a window of this server (or not X11).
bool x11_embed_window(SDL_Window* window, unsigned long host);
// Whether the X window x11_embed_window put the show in has gone since: the X server
// answered a drawing request on it with an error (which ends nothing else).
bool x11_host_window_gone();
// Asks the X window manager to take a mapped SDL window out of fullscreen; nothing on other
// video drivers.
void x11_leave_fullscreen(SDL_Window* window);
