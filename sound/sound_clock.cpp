// The position clock: what will be heard when the frame being drawn reaches the screen,
// from when the device took its buffers.
#include "sound/sound_parts.h"

#include <algorithm>
#include <cmath>

// How fast a change of latency or picture delay reaches the position: at most 5 ms per
// 100 ms of real time, so the picture runs at most 5% fast or slow while it catches up
// and the position keeps moving forward.
constexpr double shift_slew_per_s = 0.05;
// Weight of each new picture delay in the running estimate: about the last 10 passes count.
constexpr double picture_delay_weight = 0.1;

// The shift the position is heading for: picture delay ahead, output latency back.
static double target_shift_frames(const SoundClock* clock)
{
    return clock->picture_delay_s * sound_rate_hz - clock->latency_frames;
}

// Every change of state the clock makes; see SoundClockState and SoundClockEvent.
SoundClockState sound_clock_next_state(SoundClockState state, SoundClockEvent event)
{
    switch (event) {
    case sound_clock_play_silent:
        return sound_clock_silent;
    case sound_clock_play_pulled:
        return sound_clock_pulled;
    case sound_clock_play_server:
        return sound_clock_server_timed;
    case sound_clock_output_lost:
        // Whatever an output timed or was resuming on.
        switch (state) {
        case sound_clock_pulled:
        case sound_clock_server_timed:
        case sound_clock_settling:
        case sound_clock_settled:
        case sound_clock_handing_back:
            return sound_clock_lost;
        default:
            return state;
        }
    case sound_clock_let_go:
        return state == sound_clock_lost ? sound_clock_silent : state;
    case sound_clock_reopened:
        return state == sound_clock_silent ? sound_clock_settling : state;
    case sound_clock_server_steady:
        return state == sound_clock_settling ? sound_clock_settled : state;
    case sound_clock_music_handed:
        return state == sound_clock_settled ? sound_clock_handing_back : state;
    case sound_clock_music_heard:
        return state == sound_clock_handing_back ? sound_clock_server_timed : state;
    }
    return state;
}

// Moves the clock on by event; false where the event does not apply.
bool sound_clock_take(SoundClock* clock, SoundClockEvent event)
{
    SoundClockState next = sound_clock_next_state(clock->state, event);
    if (next == clock->state)
        return false;
    clock->state = next;
    return true;
}

// Whether the clock runs at real time since play_s.
bool sound_clock_runs_silent(const SoundClock* clock)
{
    switch (clock->state) {
    case sound_clock_silent:
    case sound_clock_lost:
    case sound_clock_settling:
    case sound_clock_settled:
    case sound_clock_handing_back:
        return true;
    default:
        return false;
    }
}

// Whether an output pulls the music.
bool sound_clock_music_pulled(const SoundClock* clock)
{
    return clock->state == sound_clock_pulled || clock->state == sound_clock_server_timed
        || clock->state == sound_clock_handing_back;
}

// Starts the clock at play, by event, driven by device callbacks of buffer_frames each.
static void start_clock(SoundClock* clock, SoundClockEvent event, int64_t buffer_frames, int64_t latency_frames,
                        double now_s)
{
    *clock = SoundClock{};
    sound_clock_take(clock, event);
    clock->play_s = now_s;
    clock->buffer_frames = buffer_frames;
    clock->callback_s = now_s;
    clock->latency_frames = latency_frames;
    clock->shift_frames = target_shift_frames(clock);
    clock->query_s = now_s;
}

// Starts the clock at play: silent, or driven by device callbacks of buffer_frames each.
void sound_clock_start(SoundClock* clock, bool silent, int64_t buffer_frames, int64_t latency_frames, double now_s)
{
    start_clock(clock, silent ? sound_clock_play_silent : sound_clock_play_pulled, buffer_frames, latency_frames,
                now_s);
}

// Records one device callback: started at callback_s, frames_handed taken in total after it.
void sound_clock_note_callback(SoundClock* clock, int64_t frames_handed, double callback_s)
{
    clock->frames_handed = frames_handed;
    clock->callback_s = callback_s;
}

// Starts the clock at play for a device whose sound server reports what is heard.
void sound_clock_start_server_timed(SoundClock* clock, double now_s)
{
    start_clock(clock, sound_clock_play_server, 0, 0, now_s);
}

// Records the server's report at a query.
void sound_clock_note_server(SoundClock* clock, int64_t frames_handed, int64_t heard_frames)
{
    clock->frames_handed = frames_handed;
    clock->server_heard_frames = heard_frames;
}

// Switches to the silent clock, continuing from the last position handed out; a clock
// already silent (resuming, say) goes on as it was.
void sound_clock_continue_silent(SoundClock* clock, double now_s)
{
    bool was_silent = sound_clock_runs_silent(clock);
    if (!sound_clock_take(clock, sound_clock_output_lost) || was_silent)
        return;
    clock->play_s = now_s - (double)clock->heard_frames / sound_rate_hz;
}

// Hands a silent clock back to a sound server that hears the music again; see sound.h.
void sound_clock_resume_server_timed(SoundClock* clock, int64_t frames_handed, int64_t heard_frames, double now_s)
{
    SoundClockState next = sound_clock_next_state(clock->state, sound_clock_music_heard);
    if (next == clock->state)
        return;
    int64_t silent_frames = sound_clock_heard_frames(clock, now_s);
    clock->state = next;
    clock->buffer_frames = 0;
    clock->latency_frames = 0;
    clock->frames_handed = frames_handed;
    clock->server_heard_frames = heard_frames;
    // The music was started where the silent clock would be when the server plays it, so
    // the two agree but for how far the server's queue moved meanwhile: the shift takes the
    // difference, and slews from there to the picture delay.
    clock->shift_frames = (double)(silent_frames - clock->base_frames - std::min(heard_frames, frames_handed));
    clock->resume_correction_frames = clock->shift_frames - target_shift_frames(clock);
    clock->query_s = now_s;
}

// The music's frame to start a reopened stream at; see sound.h.
int64_t sound_clock_resume_frame(const SoundClock* clock, int64_t queued_frames)
{
    int64_t frame = clock->heard_frames + queued_frames - (int64_t)std::llround(target_shift_frames(clock));
    return std::max<int64_t>(0, frame);
}

// Sets the output latency beyond the buffer playing; the position slews to it.
void sound_clock_set_latency(SoundClock* clock, int64_t latency_frames)
{
    clock->latency_frames = latency_frames;
}

// Adds one measured picture delay to the running estimate; the position slews to it.
void sound_clock_note_picture_delay(SoundClock* clock, double delay_s)
{
    delay_s = std::min(std::max(delay_s, 0.0), sound_max_picture_delay_s);
    if (!clock->picture_delay_known)
        clock->picture_delay_s = delay_s;
    else
        clock->picture_delay_s += picture_delay_weight * (delay_s - clock->picture_delay_s);
    clock->picture_delay_known = true;
}

// Frames of a PipeWire stream heard at query_ns; see sound.h.
int64_t pipewire_heard_frames(const PipeWireTiming* timing, int64_t frames_written, int64_t query_ns)
{
    if (timing->now_ns <= 0)
        return 0;
    double delay_frames =
        timing->rate_denom > 0 ? (double)timing->delay * timing->rate_num * sound_rate_hz / timing->rate_denom : 0.0;
    double since_frames = (double)std::max<int64_t>(0, query_ns - timing->now_ns) * sound_rate_hz / 1e9;
    return frames_written - timing->queued_frames - timing->buffered_frames - timing->quantum_frames
        + (int64_t)std::floor(since_frames - delay_frames);
}

// Position heard at now_s, in stereo frames; see sound.h.
int64_t sound_clock_heard_frames(SoundClock* clock, double now_s)
{
    if (clock->state == sound_clock_stopped)
        return 0;
    int64_t frames;
    if (sound_clock_runs_silent(clock)) {
        frames = (int64_t)std::floor((now_s - clock->play_s) * sound_rate_hz);
    } else {
        // The shift moves towards its target by at most the slew since the last query.
        double elapsed_s = std::max(0.0, now_s - clock->query_s);
        double step_frames = shift_slew_per_s * elapsed_s * sound_rate_hz;
        double target = target_shift_frames(clock);
        if (std::fabs(target - clock->shift_frames) <= step_frames)
            clock->shift_frames = target;
        else
            clock->shift_frames += target > clock->shift_frames ? step_frames : -step_frames;
        if (clock->state == sound_clock_server_timed) {
            // The server knows what is heard now; what it has not been given cannot be.
            frames = clock->base_frames + std::min(clock->server_heard_frames, clock->frames_handed)
                + (int64_t)std::floor(clock->shift_frames);
        } else {
            // The buffer just taken is queued behind the one playing, and the output
            // latency comes on top of both. Between callbacks the device plays on at the
            // output rate, but at most up to the end of what it has been given.
            double since_s = std::max(0.0, now_s - clock->callback_s);
            int64_t played = (int64_t)std::floor(since_s * sound_rate_hz);
            frames = clock->frames_handed - clock->buffer_frames + std::min(played, clock->buffer_frames)
                + (int64_t)std::floor(clock->shift_frames);
        }
    }
    clock->query_s = std::max(clock->query_s, now_s);
    clock->heard_frames = std::max(clock->heard_frames, frames);
    return clock->heard_frames;
}

// Position heard at now_s, in ms; see sound.h.
uint32_t sound_clock_heard_ms(SoundClock* clock, double now_s)
{
    int64_t ms = sound_clock_heard_frames(clock, now_s) * 1000 / sound_rate_hz - clock->audio_delay_ms;
    return (uint32_t)std::max<int64_t>(0, ms);
}
