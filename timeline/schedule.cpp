// The show clock and the cue schedule: each pass runs the cues whose windows hold the
// clock, in the show's order and at their local times; past the show's end it switches
// the spectrum analysis off and ends the show, or starts it again.
#include "timeline/timeline.h"

#include "scenes/scenes.h"
#include "sound/sound.h"

#include <GL/gl.h>

uint32_t clock_ms;
float clock_s;
bool spectrum_active;
bool show_loops;

void set_show_clock(uint32_t position_ms)
{
    clock_ms = position_ms;
    // Converted as unsigned, then the single-precision product with 0.001f: 2^32 - 1 ms
    // gives 4294967.5 s, never a negative time.
    clock_s = static_cast<float>(position_ms) * 0.001f;
}

// Every window is open with both bounds exclusive, tested on the integer clock.
static bool open_between(uint32_t lower_ms, uint32_t upper_ms)
{
    return lower_ms < clock_ms && clock_ms < upper_ms;
}

void run_schedule()
{
    // Local times: clock_s minus the cue's shift, then plus its advance, each step single.
    if (open_between(0, 1000))
        scene_opening_bar(clock_s);
    if (open_between(1000, 2000))
        scene_logo_zoom(clock_s - 1.0f);
    if (open_between(2000, 6000))
        scene_logo_hold(clock_s - 2.0f);
    if (open_between(6000, 8000))
        scene_logo_exit(clock_s - 6.0f);
    if (open_between(10000, 20000) && !spectrum_active) {
        sound_unit_set_active(sound_spectrum_unit(), true);
        spectrum_active = true;
    }
    if (open_between(11000, 65000))
        scene_spiral_fog(clock_s - 11.0f);
    if (open_between(41000, 46000))
        scene_spiral_star(clock_s - 41.0f);
    if (open_between(60000, 76000))
        scene_spectrum_sprites();
    if (open_between(65000, 71000))
        scene_spiral_star(clock_s - 65.0f);
    if (open_between(71000, 100000))
        scene_spiral_fog(clock_s - 71.0f);
    if (open_between(72000, 110000))
        scene_scatter(clock_s - 72.0f);
    if (open_between(100000, 125000))
        scene_scroller(clock_s - 100.0f);
    if (open_between(105000, 111000))
        scene_scatter(clock_s - 105.0f);
    if (open_between(111000, 114000))
        scene_spiral_star(clock_s - 111.0f);
    if (open_between(114000, 121000))
        scene_scatter(clock_s - 114.0f);
    if (open_between(128000, 131000))
        glClear(GL_COLOR_BUFFER_BIT);  // the closing flash: black, inside the letterbox
    if (open_between(129500, 130500))
        scene_spiral_star((clock_s - 129.5f) + 10.0f);
    if (open_between(130000, 130500))
        scene_spiral_fog((clock_s - 130.0f) + 73.0f);
    if (open_between(129000, 131000))
        scene_scatter((clock_s - 129.0f) + 10.0f);

    if (clock_ms <= show_end_ms)
        return;
    // 200000 ms closes the window in which a pass ends the show (131 s < clock < 200 s: the
    // analysis off, then the end or the start again). A clock moving on a frame at a time
    // meets that window in its first pass past 131 s; the bound only matters for a clock
    // that is already 200 s or more when a pass reads it, and there the schedule does
    // nothing at all: no cue draws, the analysis stays as it is, and the show does not end
    // by itself (Esc and closing the window still end it). The value is the show's own,
    // fixed like the cue windows above and held by the schedule's tests; nothing derives
    // from it.
    if (clock_ms < 200000 && spectrum_active) {
        sound_unit_set_active(sound_spectrum_unit(), false);
        spectrum_active = false;
    }
    if (!open_between(show_end_ms, 200000))  // 200 s and later: nothing, as above
        return;
    if (show_loops)
        restart_show();
    else
        restore_and_exit();
}

// Starts the show again from clock 0; see timeline.h.
void restart_show()
{
    if (spectrum_active) {
        sound_unit_set_active(sound_spectrum_unit(), false);
        spectrum_active = false;
    }
    reset_scenes();
    reset_drawing_state();
    sound_restart_music();
    set_show_clock(0);
    trace_step("show starts again from clock 0");
}
