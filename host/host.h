// The show's host: entry point, window, frame loop and exit; the headless context and the
// frame target that the scenes draw into.
#pragma once

#include <cstdint>

struct SoundStream;

// Brings the show up and runs the frame loop for ever.
[[noreturn]] void demo_main();

// The show's start-up in its fixed order, for the show and the capture tool alike: the
// sound layer and the music stream (*music, null without music), the picture
// (open_picture makes the GL context the scenes draw into; false stops the start-up
// there), the start-up drawing state and the five textures, then the music playing at
// full volume. False when open_picture refused.
bool start_show(bool (*open_picture)(), SoundStream** music);

// Samples the show clock, drains window events, presents the frame.
void end_frame();

// Opens the window, its GL context and the 800x600 display mode; hides the cursor.
bool open_demo_window();

// Headless GL: an EGL context on Mesa's surfaceless platform, desktop GL compatibility
// profile, made current. False with the reason in *reason when it cannot be had.
bool headless_gl_open(const char** reason);
// The GL_RENDERER of the current context.
const char* gl_renderer_name();

// The frame target: a persistent 800x600 RGBA8 + 16-bit depth framebuffer object.
constexpr int frame_width = 800;
constexpr int frame_height = 600;

// Creates the frame target (once) and binds it as the drawing target.
bool frame_target_create();
// Binds the frame target for drawing and reading.
void frame_target_bind();
// Reads the frame target as RGB, 3 * 800 * 600 bytes, top row first.
void frame_target_read_rgb(uint8_t* rgb);
// Copies the frame target to the default framebuffer of drawable_w x drawable_h pixels,
// scaled with the 4:3 shape kept and centred, the rest black. Drawing state is left as it
// was found and the frame target stays bound.
void frame_target_present(int drawable_w, int drawable_h);

// The quit request: SIGINT and SIGTERM set it from now on (SDL's own handlers stay out).
void catch_quit_signals();
// Drains the window's pending events; true when a quit request (Esc, a close request, a
// signal) was met.
bool demo_window_quit_requested();
// Shows the frame target in the window and swaps; without a picture it only pauses a
// moment, so the loop does not spin a core.
void demo_window_present();
// Puts the desktop display mode and the cursor back.
void demo_window_restore();
