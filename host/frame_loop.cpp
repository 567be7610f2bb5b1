// Start-up, the endless frame loop and the one way out of the show.
#include "host/host.h"
#include "sound/sound.h"
#include "support/support.h"
#include "timeline/timeline.h"

#include <cstdio>
#include <unistd.h>

static SoundStream* music_stream;

// The show's picture: its window. Without one the show goes on, silent screen and all,
// so the start-up never stops here.
static bool open_window_and_go_on()
{
    open_demo_window();
    return true;
}

// Brings the show up in its fixed order, then runs the frame loop for ever.
void demo_main()
{
    catch_quit_signals();
    start_show(open_window_and_go_on, &music_stream);
    for (;;) {
        run_schedule();
        end_frame();
    }
}

// Samples the show clock, meets any quit request, presents the frame.
void end_frame()
{
    set_show_clock(sound_stream_time_ms(music_stream));
    if (demo_window_quit_requested())
        restore_and_exit();
    demo_window_present();
}

// The one way out: desktop mode and cursor back, exit code 0.
void restore_and_exit()
{
    demo_window_restore();
    fflush(stdout);
    fflush(stderr);
    // _exit, not exit: the audio thread may still be inside its callback, and nothing it
    // uses may be torn down under it by static destructors.
    _exit(0);
}
