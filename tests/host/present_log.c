/* A preloaded library for benchmarks of the show: it notes the wall-clock time of every
 * present (SDL_GL_SwapWindow) in the file named by QB_PRESENT_LOG, one line each, seconds
 * since the epoch. Launch to first present and passes per second are read from it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void (*real_swap)(void* window);
static int log_fd = -1;

void SDL_GL_SwapWindow(void* window)
{
    if (!real_swap) {
        real_swap = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
        const char* path = getenv("QB_PRESENT_LOG");
        if (path)
            log_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    real_swap(window);
    if (log_fd >= 0) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        char line[32];
        int n = snprintf(line, sizeof line, "%lld.%09ld\n", (long long)now.tv_sec, now.tv_nsec);
        if (write(log_fd, line, n) != n)
            log_fd = -1;
    }
}
