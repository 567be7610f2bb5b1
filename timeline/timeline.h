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

// Runs every cue whose window holds clock_ms, in the show's order; may end the show.
void run_schedule();

// Restores the desktop and ends the process with code 0. Provided by whichever program
// runs the show (the show itself, the capture tool, the tests).
[[noreturn]] void restore_and_exit();
