// The watch over a fullscreen request that a window manager may drop: the request is made
// again at intervals until the window covers the display or the time is up.
#include "host/window.h"

// Repeat interval and time limit of the request.
static const double ask_again_after_ms = 250;
static const double give_up_after_ms = 1000;

// What to do about the fullscreen request now; see window.h.
FullscreenWatch fullscreen_watch_step(double since_first_ask_ms, double since_last_ask_ms, bool covers_display)
{
    if (covers_display || since_first_ask_ms >= give_up_after_ms)
        return FullscreenWatch::done;
    return since_last_ask_ms >= ask_again_after_ms ? FullscreenWatch::ask_again : FullscreenWatch::wait;
}
