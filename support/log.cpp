// The one-line error log and the start-up trace.
#include "support/log.h"

#include "platform/process.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Writes one formatted line to stderr.
void log_line(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    int size = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    size_t length = size < 0 ? 0 : std::min(size_t(size), sizeof line - 2);
    line[length] = '\n';
    // One write per line, so lines from several threads never interleave (a printf may
    // write character by character, which also splits a letter's UTF-8 bytes for a
    // console that converts each write).
    fwrite(line, 1, length + 1, stderr);
}

static double monotonic_ms()
{
    return monotonic_clock_ms();
}

// Taken before main, once the libraries the program links are loaded; the trace counts from
// here.
static const double launch_ms = monotonic_ms();
static const bool trace_on = [] {
    const char* value = getenv("QB_TRACE");
    return value && value[0] == '1' && value[1] == '\0';
}();

// Milliseconds from the process's creation, as the system recorded it, up to launch_ms: the
// time the loader took before any of our code ran.
static double loader_ms()
{
    double since_start_ms = ms_since_process_start();
    if (since_start_ms < 0)
        return -1;
    return since_start_ms - (monotonic_ms() - launch_ms);
}

// One line on stderr with the milliseconds since launch and the CPU time so far of the
// whole process (every thread) and of the calling thread, when QB_TRACE=1. The first call
// comes from the main thread before any other thread exists.
void trace_step(const char* format, ...)
{
    if (!trace_on)
        return;
    static bool first = true;
    if (first) {
        first = false;
        double wall_launch_s = wall_clock_s() - (monotonic_ms() - launch_ms) / 1e3;
        fprintf(stderr,
                "trace: the loader ran %.0f ms before the program (the system's record, +-10 ms); "
                "times below count from then, %.6f s since the epoch\n",
                loader_ms(), wall_launch_s);
    }
    char step[256];
    va_list args;
    va_start(args, format);
    vsnprintf(step, sizeof step, format, args);
    va_end(args);
    double cpu_ms, thread_cpu_ms;
    cpu_time_ms(&cpu_ms, &thread_cpu_ms);
    fprintf(stderr, "trace: %7.1f ms  (cpu %6.1f ms, this thread %6.1f ms)  %s\n", monotonic_ms() - launch_ms, cpu_ms,
            thread_cpu_ms, step);
}
