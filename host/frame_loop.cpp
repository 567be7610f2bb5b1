// Start-up, the endless frame loop and the one way out of the show.
#include "host/host.h"
#include "sound/sound.h"
#include "support/support.h"
#include "timeline/timeline.h"

#include <cstdio>
#include <unistd.h>

static SoundStream* music_stream;

// Brings the show up in its fixed order, then runs the frame loop for ever.
void demo_main()
{
    catch_quit_signals();
    sound_init(44100, 4, 0);
    music_stream = sound_stream_open("./data/f.mp3", sound_mode_accurate, 0, 0);
    open_demo_window();
    load_assets();
    sound_stream_play(0, music_stream);
    sound_set_master_volume(255);
    sound_set_volume(0, 255);
    sound_set_volume_absolute(0, 255);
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
