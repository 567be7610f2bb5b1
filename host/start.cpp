// The show's start-up, one path for the show and the capture tool: the order in which the
// sound layer, the picture, the drawing state and the music come up.
#include "host/show.h"
#include "sound/sound.h"
#include "support/support.h"

#include <string>

// Channels asked of the sound layer; the music plays on the first.
static const int show_channel_count = 4;
static const int music_channel = 0;

// Brings the show up in its fixed order; see show.h.
bool start_show(bool (*open_picture)(), SoundStream** music, unsigned sound_flags)
{
    // The pictures are read and decoded beside the rest; only their upload waits for
    // load_assets.
    start_loading_assets();
    sound_init(sound_rate_hz, show_channel_count, sound_flags);
    trace_step("sound layer up");
    std::string music_path = std::string(show_data_dir) + "/" + music_file_name;
    *music = sound_stream_open(music_path.c_str(), sound_mode_accurate, 0, 0);
    trace_step("music opened");
    if (!open_picture())
        return false;
    trace_step("picture open");
    load_assets();
    trace_step("pictures loaded");
    sound_stream_play(music_channel, *music);
    sound_set_master_volume(sound_full_volume);
    sound_set_volume(music_channel, sound_full_volume);
    sound_set_volume_absolute(music_channel, sound_full_volume);
    trace_step("music playing");
    return true;
}
