// The one-line error log, the start-up trace and the failure reason.
#include "support/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

// Writes one formatted line to stderr.
void log_line(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // One write per line, so lines from several threads never interleave.
    fprintf(stderr, "%s\n", line);
}

static double monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Taken before main, once the libraries the program links are loaded; the trace counts from
// here.
static const double launch_ms = monotonic_ms();
static const bool trace_on = [] {
    const char* value = getenv("QB_TRACE");
    return value && value[0] == '1' && value[1] == '\0';
}();

// Milliseconds since the process began, as the kernel recorded it (in 10 ms ticks), up to
// launch_ms: the time the loader took before any of our code ran.
static double loader_ms()
{
    FILE* stat = fopen("/proc/self/stat", "r");
    if (!stat)
        return -1;
    char text[1024];
    size_t size = fread(text, 1, sizeof text - 1, stat);
    fclose(stat);
    text[size] = '\0';
    // Field 22, start time in clock ticks since boot, counted after the ")" that ends the
    // command name (which may itself hold spaces).
    const char* at = nullptr;
    for (const char* p = text; *p; p++)
        if (*p == ')')
            at = p;
    unsigned long long start_ticks = 0;
    if (!at || sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                      &start_ticks) != 1)
        return -1;
    timespec boot;
    clock_gettime(CLOCK_BOOTTIME, &boot);
    double since_start_ms = boot.tv_sec * 1e3 + boot.tv_nsec / 1e6 - start_ticks * 1e3 / sysconf(_SC_CLK_TCK);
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
        timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        double wall_launch_s = wall.tv_sec + wall.tv_nsec / 1e9 - (monotonic_ms() - launch_ms) / 1e3;
        fprintf(stderr, "trace: the loader ran %.0f ms before the program (kernel ticks, +-10 ms); "
                        "times below count from then, %.6f s since the epoch\n", loader_ms(), wall_launch_s);
    }
    char step[256];
    va_list args;
    va_start(args, format);
    vsnprintf(step, sizeof step, format, args);
    va_end(args);
    timespec cpu, thread_cpu;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread_cpu);
    fprintf(stderr, "trace: %7.1f ms  (cpu %6.1f ms, this thread %6.1f ms)  %s\n", monotonic_ms() - launch_ms,
            cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6, thread_cpu.tv_sec * 1e3 + thread_cpu.tv_nsec / 1e6, step);
}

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
