// The show clock and the cue schedule.
#pragma once

#include <cstdint>

// Show clock: milliseconds of music heard, and the same sample in seconds.
extern uint32_t clock_ms;
extern float clock_s;

// The show's end: the last drawing pass has a clock of at most this, the next one ends
// the show.
constexpr uint32_t show_end_ms = 131000;

// True while the schedule has the spectrum analysis switched on.
extern bool spectrum_active;

// Stores one position sample in the show clock: clock_ms first, then clock_s.
void set_show_clock(uint32_t position_ms);

// Whether the show's end starts it again from clock 0 instead of ending the process; the
// program running the show sets it (--loop). False: the show ends as it always has.
extern bool show_loops;

// Runs every cue whose window holds clock_ms, in the show's order; may end the show, or,
// with show_loops, start it again (restart_show).
void run_schedule();

// Puts the show back where a fresh start has it, in the window it already has: the
// schedule before its first cue, the scenes' generators unseeded and nothing carried, the
// drawing state and the cleared frame target as after load_assets, the music playing from
// its first frame and clock_ms at 0. Pictures, window and display mode stay.
void restart_show();

// Restores the desktop and ends the process with code 0. Provided by whichever program
// runs the show (the show itself, the capture tool, the tests).
[[noreturn]] void restore_and_exit();
