// X servers of the end-to-end tests: one of their own per test on a display number the
// server picks itself, the test's connection to it, and what the tests ask of the screen.
#pragma once

// Xlib defines None, Bool and Status as macros: include this after <gtest/gtest.h>.
#include <X11/Xlib.h>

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

// True when the pointer's cursor has no visible pixel.
bool cursor_hidden(Display* x);

// The show's window (titled holmquaver/quillonbrasket) among the top-level windows, once
// it is mapped; 0 if there is none.
Window find_show_window(Display* x);
