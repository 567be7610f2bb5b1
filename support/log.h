// The one-line error log, the start-up trace and the failure reason, shared by the show
// core and the sound layer.
#pragma once

// One line on stderr for something the user can act on, tagged by area and naming the
// thing: "texture: ./data/logo.jpg: not a JPEG file". A newline is added.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// With QB_TRACE=1 in the environment, one line on stderr for a start-up step: milliseconds
// since launch and the step. Nothing otherwise.
void trace_step(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Why the last failing call on this thread failed, in a few words and without the path:
// decoders and openers return false or null and leave it here, the caller puts it in its
// own log line. Keeps the reason until the next failure; "" before any.
const char* failure_reason();

// Sets failure_reason() from a printf-style format; returns false, so that a failing
// function can end with `return set_failure_reason(...)`.
bool set_failure_reason(const char* format, ...) __attribute__((format(printf, 1, 2)));
