// X servers of the end-to-end tests: one of their own per test on a display number the
// server picks itself, the test's connection to it, and what the tests ask of the screen.
#pragma once

// Xlib defines None, Bool and Status as macros: include this after <gtest/gtest.h>.
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A running X server and the test's connection to it.
struct XServer {
    pid_t pid = 0;
    std::string name;  // ":N"
    Display* x = nullptr;
};

// Starts the server command (Xvfb or Xorg with its options; -displayfd and the rest are
// added) with its output discarded and connects to it, ignoring X errors about windows that
// have just gone. False with the reason in *why when it did not start or cannot be reached;
// stop_x_server still cleans up after a failed start.
bool start_x_server(XServer* server, std::vector<std::string> command, std::string* why);

// Starts Xvfb with one screen, given as WIDTHxHEIGHTxDEPTH.
bool start_xvfb(XServer* server, const char* screen, std::string* why);

// Whether Xorg can run its dummy driver here: as root, with the driver installed
// (xserver-xorg-video-dummy); the one X server here that really changes its mode.
bool xorg_dummy_usable();

// The command for start_x_server that runs Xorg with its dummy driver: a 1024x768 desktop
// that offers 800x600 as well, on one output (DUMMY0) of the several the driver has. Its
// configuration and log go into dir, which must exist.
std::vector<std::string> xorg_dummy_command(const std::string& dir);

// Closes the connection and ends the server.
void stop_x_server(XServer* server);

// Width and height of the screen as X reports them now.
std::pair<int, int> screen_size(Display* x);

// The screen's size and every lit RandR output with its mode and place, as one line of
// text ("2048x768: DUMMY0 1024x768+0+0, DUMMY1 1024x768+1024+0").
std::string output_layout(Display* x);

// Pixels of a one-pixel-wide line of the screen as 0xRRGGBB: length pixels from (x0, y0)
// to the right when across, else downwards.
std::vector<uint32_t> screen_line(Display* x, int x0, int y0, int length, bool across);

// True when the pointer's cursor has no visible pixel.
bool cursor_hidden(Display* x);

// The show's window (titled holmquaver/quillonbrasket) among the top-level windows or in a
// window manager's frame, once it is mapped; 0 if there is none.
Window find_show_window(Display* x);
