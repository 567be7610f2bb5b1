// The one-line error log and the start-up trace, shared by the show core, the sound layer
// and the programs; with them the failure reason their lines carry (failure_reason.h). The
// trace's clocks are the platform's (platform/process.h).
#pragma once

#include "support/failure_reason.h"

// One line on stderr for something the user can act on, tagged by area and naming the
// thing: "texture: ./data/logo.jpg: not a JPEG file". A newline is added.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// With QB_TRACE=1 in the environment, one line on stderr for a start-up step: milliseconds
// since launch and the step. Nothing otherwise.
void trace_step(const char* format, ...) __attribute__((format(printf, 1, 2)));
