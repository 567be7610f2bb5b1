// The outputs of the soundtrack layer in a browser page: no sound server and no audio
// device. The page plays the music through Web Audio and feeds the layer, on the offline
// output, the position it has played; see sound_parts.h.
#include "sound/sound_parts.h"

#include "platform/process.h"
#include "support/log.h"

// None: the page is the only way to the speakers.
int sound_server_outputs(const SoundOutput* [max_server_outputs], bool)
{
    return 0;
}

// No audio driver is ever started here.
void prepare_audio_driver() {}

// Nothing of ours plays on a thread of its own.
bool output_stops_before_exit()
{
    return false;
}

// No server streams whose opens could speak: the revival of a lost server never starts here.
void server_stream_open_quietly(bool) {}

// The device the layer falls back to when no server answers: there is none, so the layer
// keeps a silent clock until the page's host puts it on the offline output.
static bool no_device_open(OutputPull, int64_t* buffer_frames)
{
    *buffer_frames = 0;
    log_line("sound: no audio device in a browser page (the page plays the music through Web Audio); "
             "the show runs silent at real time");
    return false;
}

static void no_device_exchange(void (*change)())
{
    change();
}

static void no_device_set_running(bool) {}

static uint32_t no_device_heard_ms(SoundClock* clock)
{
    return sound_clock_heard_ms(clock, monotonic_clock_ms() / 1e3);
}

static void no_device_close() {}

const SoundOutput device_output = {no_device_open,     no_device_exchange, no_device_set_running,
                                   no_device_heard_ms, no_device_close,    false};
