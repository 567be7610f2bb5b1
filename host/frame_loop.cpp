// Start-up, the endless frame loop and the one way out of the show.
#include "host/show.h"
#include "host/show_options.h"
#include "host/window.h"
#include "platform/process.h"
#include "sound/sound.h"
#include "support/support.h"
#include "timeline/timeline.h"

#include <cstdio>
#include <cstdlib>

static SoundStream* music_stream;
// Frames presented so far and the clock the last pass read, for the trace's last line.
static long frames_presented;
static uint32_t last_clock_ms;

// The show's picture: its window. Without one the show goes on, silent screen and all,
// so the start-up never stops here.
static bool open_window_and_go_on()
{
    open_demo_window();
    return true;
}

// Brings the show up in its fixed order, up to the music playing; see show.h.
bool demo_start(const ShowOptions& options)
{
    trace_step("show starts");
    skip_compose_table();
    catch_quit_signals();
    int display_count = 0;
    if (options.display > 0 && !display_exists(options.display, &display_count)) {
        fprintf(stderr, "quillonbrasket: --display %d: this desktop has %d display%s (see --list-displays)\n%s",
                options.display, display_count, display_count == 1 ? "" : "s", show_usage_line);
        return false;
    }
    enter_show_folder();
    demo_window_use_options(options);
    sound_set_audio_delay_ms(options.audio_delay_ms);
    // A screensaver runs silent and for as long as the screen is idle.
    show_loops = options.loop || options.screensaver;
    start_show(open_window_and_go_on, &music_stream, options.screensaver ? sound_silent : 0);
    return true;
}

// Brings the show up, then runs the frame loop for ever; see show.h.
int demo_main(const ShowOptions& options)
{
    if (!demo_start(options))
        return 2;
    for (;;) {
        run_schedule();
        end_frame();
    }
}

// Samples the show clock, meets any quit request, presents the frame, and tells the sound
// layer how long a clock reading took to reach the screen.
void end_frame()
{
    // The frame presented here was drawn with the clock read at the previous end_frame.
    static double previous_read_s = -1;
    double read_s = monotonic_clock_ms() / 1e3;
    last_clock_ms = sound_stream_time_ms(music_stream);
    set_show_clock(last_clock_ms);
    if (demo_window_quit_requested())
        restore_and_exit();
    demo_window_present();
    frames_presented++;
    if (previous_read_s >= 0)
        sound_note_picture_delay(monotonic_clock_ms() / 1e3 - previous_read_s);
    else
        trace_step("first frame presented");
    previous_read_s = read_s;
}

// The one way out: desktop mode and cursor back, exit code 0.
void restore_and_exit()
{
    // With the "first frame presented" line: passes per second and CPU per pass; the clock
    // against the music recorded from the output: the A/V offset.
    trace_step("leaving after %ld frames presented, show clock %u ms", frames_presented, (unsigned)last_clock_ms);
    demo_window_restore();
    sound_end_for_exit();
    fflush(stdout);
    fflush(stderr);
    // At once, not exit: the audio thread may still be inside its callback, and nothing it
    // uses may be torn down under it by static destructors. (Where the platform needs the
    // output's thread gone first, sound_end_for_exit has stopped it.)
    exit_process_now(0);
}
