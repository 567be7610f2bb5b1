// Weston desktops for the end-to-end tests: an Xvfb as the screen, Weston's X11 backend
// drawing into it with pixman, and XWayland on demand. Screenshots and keys go to the Xvfb.
#pragma once

#include "tests/common/x_server.h"

#include <string>
#include <sys/types.h>

struct WestonDesktop {
    XServer screen;  // the Xvfb Weston's output window lies on
    pid_t pid = 0;
    std::string runtime_dir;  // XDG_RUNTIME_DIR, a fresh 0700 folder
    std::string socket;       // WAYLAND_DISPLAY, inside runtime_dir
    XServer xwayland;         // reached when started with XWayland; Weston owns the process
};

// Starts Weston with one output of width x height logical pixels at a whole output scale
// (the Xvfb is scale times larger) and waits until its shell has drawn the desktop; with
// XWayland, also connects to it. False with the reason in *why; stop_weston still cleans up.
bool start_weston(WestonDesktop* desktop, int width, int height, int scale, bool with_xwayland, std::string* why);

// Ends Weston, XWayland and the Xvfb and removes the runtime folder.
void stop_weston(WestonDesktop* desktop);
