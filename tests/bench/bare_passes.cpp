// Figures for the capture's dry run, not a test: bare_passes CLOCKS [LEVELS]
// Draws the show's passes on the headless frame target with nothing else around them: no
// sound layer, no writer, no logs. CLOCKS holds one clock_ms per line, as the capture's
// --clocks file; LEVELS, when given, holds 512 native floats per pass (the levels the
// capture's --spectrum-log printed), so the scenes see the spectrum the show saw. Each pass
// is the schedule and glFinish, as the capture's dry run; the program ends at the show's
// exit cue or at the end of CLOCKS and prints its wall and CPU time and its peak RSS.
#include "host/frame_target.h"
#include "host/headless_gl.h"
#include "sound/sound.h"
#include "support/support.h"
#include "timeline/timeline.h"

#include <GL/gl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

static float levels[sound_spectrum_levels];
static FILE* levels_file;
static std::chrono::steady_clock::time_point started;
static size_t passes;

// The sound calls the schedule and the scenes make, without a sound layer.
SoundUnit* sound_spectrum_unit()
{
    return nullptr;
}

void sound_unit_set_active(SoundUnit*, bool) {}

bool sound_restart_music()
{
    return true;
}

float* sound_spectrum()
{
    return levels;
}

static double cpu_s()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Prints the figures and ends the process.
void restore_and_exit()
{
    double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("passes %zu wall_s %.3f cpu_s %.3f per_pass_us %.1f peak_rss_kb %ld\n", passes, wall_s, cpu_s(),
           passes ? wall_s * 1e6 / passes : 0.0, usage.ru_maxrss);
    fflush(stdout);
    _exit(0);
}

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: bare_passes CLOCKS [LEVELS]\n");
        return 2;
    }
    std::vector<uint32_t> clocks_ms;
    FILE* clocks = fopen(argv[1], "r");
    unsigned value;
    while (clocks && fscanf(clocks, "%u", &value) == 1)
        clocks_ms.push_back(value);
    if (!clocks || clocks_ms.empty()) {
        fprintf(stderr, "bare_passes: %s: no clocks\n", argv[1]);
        return 1;
    }
    fclose(clocks);
    if (argc == 3 && !(levels_file = fopen(argv[2], "rb"))) {
        fprintf(stderr, "bare_passes: %s: cannot open\n", argv[2]);
        return 1;
    }
    if (!headless_gl_open() || !frame_target_make(design_width, design_height, 1)) {
        fprintf(stderr, "bare_passes: no headless GL context: %s\n", failure_reason());
        return 1;
    }
    load_assets();
    started = std::chrono::steady_clock::now();
    for (uint32_t clock : clocks_ms) {
        if (levels_file && fread(levels, sizeof levels, 1, levels_file) != 1)
            break;
        set_show_clock(clock);
        run_schedule();
        glFinish();
        passes++;
    }
    restore_and_exit();
}
