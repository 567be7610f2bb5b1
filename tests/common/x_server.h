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

// Pixels of a width x height area of the screen from (x0, y0) as 0xRRGGBB, row by row from
// the top; empty when the screen cannot be read.
std::vector<uint32_t> screen_area(Display* x, int x0, int y0, int width, int height);

// Xorg's dummy driver can run here: root, and the driver installed.
bool dummy_xorg_available();

// Starts Xorg with its dummy driver (tests/common/xorg-dummy.conf), its log in dir: a 1024x768 desktop
// that offers 800x600 as well, so a program really switches the mode.
bool start_dummy_xorg(XServer* server, const std::string& dir, std::string* why);

// True when the pointer's cursor has no visible pixel.
bool cursor_hidden(Display* x);

// The show's window (titled holmquaver/quillonbrasket) among the top-level windows or in a
// window manager's frame, once it is mapped; 0 if there is none.
Window find_show_window(Display* x);
