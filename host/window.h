// The show's window on SDL2, the same on every platform that has one: its opening, the
// per-frame event drain and present, and the way back to the desktop (window.cpp); the
// displays to choose from (displays.cpp); the pads and touches that end the show
// (gamepads.cpp); the rule of the watch over a fullscreen request (fullscreen_watch.cpp, in
// show_gl so the tests can reach it), which the X11 desktop's wait follows. What differs by
// platform lies below it, behind desktop.h. The browser's host (web/) has no window of this
// kind.
#pragma once

#include <cstdint>

struct ShowOptions;
union SDL_Event;

// Opens the window and its GL context on the primary display (or the chosen one): an 800x600
// display mode where the X server really has one, else fullscreen at the desktop's
// resolution, and the cursor hidden; or, on request, a decorated, resizable window. Called
// by demo_start as the picture of start_show.
bool open_demo_window();

// Lists the displays on stdout, one a line: its number (from 1) for --display, name, size,
// place, and which is the primary. The exit status: 0, or 1 after one line when no display
// answers.
int list_displays();
// The driver SDL's video has fallen back to because no display answers ("offscreen",
// "dummy"), which shows nothing on any screen; null when it runs on a real one. Asked once
// SDL's video is up.
const char* showless_video_driver();
// Whether display number n (from 1) exists; *count is how many there are, -1 when no
// display answers (the show then runs without a picture whatever was chosen, so true).
bool display_exists(int n, int* count);
// Takes the viewer's choices for the window: a decorated window, the display, no mode
// switch. Called before open_demo_window.
void demo_window_use_options(const ShowOptions& options);

// The show's window asks an X window manager for fullscreen without waiting, and looks at
// the answer once its start-up work is done (desktop_await_fullscreen, linux_desktop.cpp); a window manager that is not
// yet looking after the window (XWayland's, on a busy machine) drops the request. At each look: done when the window
// covers the display or a second has passed since the first request, ask_again every 250 ms until then, wait otherwise.
enum class FullscreenWatch { done, wait, ask_again };
FullscreenWatch fullscreen_watch_step(double since_first_ask_ms, double since_last_ask_ms, bool covers_display);

// Spares Xlib's input method the locale's compose table, which it reads whole as SDL's
// video starts (about 20 ms of CPU); the show takes no text. It sets XCOMPOSEFILE unless
// the user did, so it is called before any thread starts.
void skip_compose_table();

// The quit request: SIGINT, SIGTERM and SIGHUP set it from now on (SDL's own handlers stay
// out). The crash signals keep their meaning; on X11 the mode guardian puts the mode back.
void catch_quit_signals();
// Drains the window's pending events, switching between fullscreen and a window on F11 or
// Alt+Enter; true when a quit request (Esc, a close request, a signal) was met. Called by
// end_frame.
bool demo_window_quit_requested();
// Gamepads and touch (gamepads.cpp), read by demo_window_quit_requested.
// Starts SDL's game controller layer, so that pads plugged in now or later are opened.
void gamepads_open();
// Whether an event is a pad's B, Back, Start or Guide press, which ends the show as Esc
// does; pads added and removed are opened and closed here. Other events: false.
bool gamepad_event_ends_show(const union SDL_Event& event);
// Whether a touch that lasted held_ms and moved by (moved_x, moved_y), in fractions of the
// screen, is a tap: at most 500 ms and 5% of the screen each way.
bool touch_is_tap(uint32_t held_ms, float moved_x, float moved_y);
// Whether an event ends a tap on the touch screen; only when taps_count (the show is
// fullscreen without the keyboard's focus, where nothing else can end it).
bool touch_event_ends_show(const union SDL_Event& event, bool taps_count);
// Shows the frame target in the window and swaps; without a picture it only pauses a
// moment, so the loop does not spin a core. Called by end_frame.
void demo_window_present();
// Puts the desktop display mode and the cursor back. Called by restore_and_exit.
void demo_window_restore();
