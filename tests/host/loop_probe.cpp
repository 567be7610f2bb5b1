// For the looping show's test only, never installed: the show's own host (start-up, window,
// frame end, exit) with a frame loop that moves the clock it read on, so that a run of the
// show lasts seconds. In each run the first 2 s play as heard; from there the clock is
// 127 s further on, so the closing seconds play and the show's end comes 4 s after its start.
// The shipped show has no such jump: its clock is the music's.
#include "host/show.h"
#include "host/show_options.h"
#include "timeline/timeline.h"

#include <SDL.h>

#include <cstdio>
#include <string>

// The heard clock from which a run jumps, and how far, in ms.
static const uint32_t jump_from_ms = 2000;
static const uint32_t jump_by_ms = 127000;

int main(int argc, char** argv)
{
    ShowOptions options;
    std::string error;
    if (!parse_show_options(argc, argv, &options, &error)) {
        fprintf(stderr, "loop_probe: %s\n", error.c_str());
        return 2;
    }
    demo_start(options);
    bool jumped = false;
    uint32_t last_heard_ms = 0;
    for (;;) {
        run_schedule();
        end_frame();
        uint32_t heard_ms = clock_ms;
        // The show started again: the music's clock went back.
        if (heard_ms < last_heard_ms)
            jumped = false;
        last_heard_ms = heard_ms;
        if (heard_ms >= jump_from_ms)
            jumped = true;
        if (jumped)
            set_show_clock(heard_ms + jump_by_ms);
    }
}
