// The failure reason: plain code under every other library, the platform's among them,
// whose calls leave their reasons here too.
#pragma once

// Why the last failing call on this thread failed, in a few words and without the path:
// decoders and openers return false or null and leave it here, the caller puts it in its
// own log line. Keeps the reason until the next failure; "" before any.
const char* failure_reason();

// Sets failure_reason() from a printf-style format; returns false, so that a failing
// function can end with `return set_failure_reason(...)`.
bool set_failure_reason(const char* format, ...) __attribute__((format(printf, 1, 2)));
