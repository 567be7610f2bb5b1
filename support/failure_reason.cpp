// The failure reason: see failure_reason.h.
#include "support/failure_reason.h"

#include <cstdarg>
#include <cstdio>

// Per thread, so that a decoder on one thread never reads another's reason.
static thread_local char failure_text[256];

// Why the last failing call on this thread failed.
const char* failure_reason()
{
    return failure_text;
}

// Records why a call failed; always false.
bool set_failure_reason(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(failure_text, sizeof failure_text, format, args);
    va_end(args);
    return false;
}
