// The show's command line: what the viewer may choose (a window, a display, a sync offset,
// no display mode switch) and the questions answered without a show (--help, --version,
// --list-displays). Read by a pure function, the same on every host.
#pragma once

#include <string>

// What the command line asks for. Without options: the show as it always runs, fullscreen
// on the primary display, the mode switched to 800x600 where that is real, no offset.
struct ShowOptions {
    bool window = false;  // --window: a decorated, resizable window
    int window_w = 0;     // --window=WxH, pixels; 0: a 4:3 size that fits the display
    int window_h = 0;
    int display = 0;         // --display N, counted from 1; 0: the primary display
    int audio_delay_ms = 0;  // --audio-delay=MS; positive holds the picture back
    bool no_mode_switch = false;
    bool loop = false;            // --loop: the show starts again at its end, until left
    bool screensaver = false;     // --screensaver: an XScreenSaver hack, silent and looping
    unsigned long window_id = 0;  // -window-id ID: the window to draw into; 0: none given
    bool root = false;            // -root: draw into the root window
    bool list_displays = false;
    bool help = false;
    bool version = false;
};

// Largest --window size each way, pixels: what X11 can address, beyond any GL's limit,
// which the window checks once its context is up.
constexpr int show_window_max_side = 16384;
// Range of --audio-delay, ms: the picture may run this far from the sound's own position
// while the spectrum still finds its audio in the layer's history (about 0.74 s).
constexpr int show_audio_delay_max_ms = 500;

// An X window id as XScreenSaver gives it (-window-id, XSCREENSAVER_WINDOW): decimal or
// 0x hex, from 1 to 2^32 - 1. False when it is not one.
bool parse_window_id(const std::string& text, unsigned long* id);

// The one-line synopsis printed after a command-line fault.
extern const char show_usage_line[];
// The text of --help.
extern const char show_help_text[];

// Reads argv[1] .. argv[argc - 1] into *options. False with a one-line reason naming the
// option or value in *error; *options is then not to be used.
bool parse_show_options(int argc, const char* const* argv, ShowOptions* options, std::string* error);

// The window --window opens without a size on a display whose usable area is usable_w x
// usable_h pixels: the largest 4:3 size in steps of 4x3 within three quarters of it each
// way, at least 320x240 and at most the area itself (a smaller area gives its own 4:3).
void default_window_size(int usable_w, int usable_h, int* w, int* h);
