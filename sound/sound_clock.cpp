// The position clock: what has been heard, from when the device took its buffers.
#include "sound/sound_parts.h"

#include <algorithm>
#include <chrono>
#include <cmath>

// Seconds of the monotonic clock.
double monotonic_s()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Starts the clock at play: silent, or driven by device callbacks of buffer_frames each.
void sound_clock_start(SoundClock* clock, bool silent, int64_t buffer_frames, double now_s)
{
    *clock = SoundClock{};
    clock->playing = true;
    clock->silent = silent;
    clock->play_s = now_s;
    clock->buffer_frames = buffer_frames;
    clock->callback_s = now_s;
}

// Records one device callback: started at callback_s, frames_handed taken in total after it.
void sound_clock_note_callback(SoundClock* clock, int64_t frames_handed, double callback_s)
{
    clock->frames_handed = frames_handed;
    clock->callback_s = callback_s;
}

// Position heard at now_s, in stereo frames; see sound.h.
int64_t sound_clock_heard_frames(SoundClock* clock, double now_s)
{
    if (!clock->playing)
        return 0;
    int64_t frames;
    if (clock->silent) {
        frames = (int64_t)std::floor((now_s - clock->play_s) * sound_rate_hz);
    } else {
        // The buffer just taken is queued behind the one playing: one buffer of latency.
        // Between callbacks the device plays on at the output rate, but at most up to the
        // end of what it has been given.
        double since_s = std::max(0.0, now_s - clock->callback_s);
        int64_t played = (int64_t)std::floor(since_s * sound_rate_hz);
        frames = clock->frames_handed - clock->buffer_frames + std::min(played, clock->buffer_frames);
    }
    clock->heard_frames = std::max(clock->heard_frames, frames);
    return clock->heard_frames;
}
