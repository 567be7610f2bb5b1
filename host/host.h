// The show's host: entry point, window, frame loop and exit; the headless context and the
// frame target that the scenes draw into.
#pragma once

#include <cstddef>
#include <cstdint>

struct ShowOptions;
struct SoundStream;

// The show's command line read and answered (main.cpp); called by the platform's process
// entry (linux_main.cpp, windows_main.cpp) with the arguments as UTF-8. Returns the exit
// status of an answer (--help, --version, --list-displays) or a fault; the show itself
// ends the process.
int show_main(int argc, char** argv);

// Brings the show up with the viewer's choices and runs the frame loop for ever. A display
// chosen that does not exist is told in one line and returns status 2, before anything
// starts.
int demo_main(const ShowOptions& options);
// demo_main's start-up alone, up to the music playing: the frame loop (run_schedule, then
// end_frame) is the caller's. False, after the line, where the display chosen does not exist.
bool demo_start(const ShowOptions& options);

// Where the working folder has no data folder, makes the folder holding the show's own
// data/ (the installed show's; the repository's for a built show) the working folder, so
// that the show reads its files there, and says so in one line. Nothing where ./data is
// there. Called by demo_main before any thread starts.
void enter_show_folder();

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

// The show's start-up in its fixed order, for the show and the capture tool alike: the
// sound layer and the music stream (*music, null without music), the picture
// (open_picture makes the GL context the scenes draw into; false stops the start-up
// there), the start-up drawing state and the five textures, then the music playing at
// full volume. False when open_picture refused.
// sound_flags go to sound_init (sound_silent for a screensaver).
bool start_show(bool (*open_picture)(), SoundStream** music, unsigned sound_flags = 0);

// Samples the show clock, drains window events, presents the frame.
void end_frame();

// Opens the window and its GL context on the primary display (or the chosen one): an 800x600
// display mode where the X server really has one, else fullscreen at the desktop's
// resolution, and the cursor hidden; or, on request, a decorated, resizable window.
bool open_demo_window();

// Headless GL: an EGL context on Mesa's surfaceless platform, desktop GL compatibility
// profile, made current. False, with the reason in failure_reason(), when it cannot be had.
bool headless_gl_open();
// The GL_RENDERER of the current context.
const char* gl_renderer_name();

// The show's picture as designed: every pixel quantity of the scenes is stated for it.
constexpr int design_width = 800;
constexpr int design_height = 600;

// The picture's place in an output: a box of w x h pixels at (x, y) from the output's
// lower left corner, the rest black, drawn at scale times the designed size.
struct FrameBox {
    int x, y;      // pixels
    int w, h;      // pixels
    double scale;  // s = min(W / 800, H / 600); 0 for an empty output
};

// The largest 4:3 box of an output of output_w x output_h pixels: s = min(W/800, H/600),
// w = lround(800 s), h = lround(600 s), at ((W - w) / 2, (H - h) / 2) in integers.
FrameBox frame_box_for_output(int output_w, int output_h);
// Clears the bound frame target of target_w x target_h pixels outside the letterbox (the
// scissor box) to transparent black, as the first clear left it; for a remade target,
// whose scaled-in old picture bleeds soft rows there. Drawing state is kept.
void clear_outside_letterbox(int target_w, int target_h);
// Clears each of count rectangles (x, y, w, h from the bottom left; empty ones left out) to
// black, leaving the scissor box, the scissor test and the clear colour as they were.
void clear_to_black_keeping_state(const int (*rects)[4], int count);

// The frame target: a persistent RGBA8 + 16-bit depth framebuffer object that only the
// show's own clears touch, 800x600 at scale 1.

// (Re)makes the frame target at w x h pixels for drawing at scale and binds it: viewport,
// letterbox scissor box and line width follow (set_pixel_scale). A remade target starts
// with the old picture scaled into it. False when the GL context cannot make it; an old
// target then stays as it was.
bool frame_target_make(int w, int h, double scale);
// (Re)makes the frame target for an output of output_w x output_h pixels: the size and
// scale of frame_box_for_output.
bool frame_target_make_for_output(int output_w, int output_h);
// Whether this GL context can make a frame target of w x h; if not, failure_reason() names
// the limit it passes (e.g. "GL_MAX_RENDERBUFFER_SIZE 8192").
bool frame_target_fits(int w, int h);
// Where the context has no framebuffer objects (Windows' own OpenGL 1.1, old drivers): the
// scenes draw straight into the default framebuffer of drawable_w x drawable_h pixels from
// now on, in the box and at the scale of frame_box_for_output, as the frame target would
// hold them; the frame target's size is the box's, frame_target_bind binds nothing and
// frame_target_present only clears around the letterbox. Nothing drawn persists across a
// swap there. False for an empty drawable.
bool frame_target_draw_direct(int drawable_w, int drawable_h);
// Whether the scenes draw straight into the default framebuffer.
bool frame_target_is_direct();
// The frame target's size in pixels.
int frame_target_width();
int frame_target_height();
// Binds the frame target for drawing and reading.
void frame_target_bind();
// Reads the frame target as RGB, top row first, into rows of row_bytes (0: 3 * width),
// the first of them at rgb; bytes between rows are left alone.
void frame_target_read_rgb(uint8_t* rgb, size_t row_bytes = 0);
// Copies the frame target to the default framebuffer of drawable_w x drawable_h pixels
// into the box of frame_box_for_output, the rest black: a plain copy when the sizes match,
// linear scaling otherwise. Drawing state is left as it was found and the frame target
// stays bound.
void frame_target_present(int drawable_w, int drawable_h);

// The show's window asks the window manager for fullscreen without waiting, and looks at
// the answer once its start-up work is done; a window manager that is not yet looking after
// the window (XWayland's, on a busy machine) drops the request. At each look: done when the
// window covers the display or a second has passed since the first request, ask_again
// every 250 ms until then, wait otherwise.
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
// Alt+Enter; true when a quit request (Esc, a close request, a signal) was met.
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
// moment, so the loop does not spin a core.
void demo_window_present();
// Puts the desktop display mode and the cursor back.
void demo_window_restore();
