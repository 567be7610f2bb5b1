// The offline output of the soundtrack layer, on every platform: it opens nothing, nothing
// pulls, and it hands out the position it is set to (the capture tool's virtual clock, the
// browser page's heard position).
#include "sound/sound_parts.h"

// The position heard_ms hands out, as the caller last set it.
static uint32_t offline_position_ms;

static bool offline_open(OutputPull, int64_t* buffer_frames)
{
    *buffer_frames = 0;
    return true;
}

static void offline_exchange(void (*change)())
{
    change();
}

static void offline_set_running(bool) {}

static uint32_t offline_heard_ms(SoundClock*)
{
    return offline_position_ms;
}

static void offline_close()
{
    offline_position_ms = 0;
}

const SoundOutput offline_output = {offline_open,     offline_exchange, offline_set_running,
                                    offline_heard_ms, offline_close,    false};

// Sets the position the offline output hands out.
void offline_output_set_position_ms(uint32_t position_ms)
{
    offline_position_ms = position_ms;
}
