// What the two sound-server outputs (libpulse's stream and PipeWire's) share: writing the
// music or silence into the server's buffers, counting what was written, and turning what
// the server reports heard into the position, or the clock silent once the server is lost.
// Every call is made under the output's own lock.
#include "sound/sound_parts.h"

#include "support/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Fills frame_count stereo frames for the server: the music while the layer wants it pulled,
// silence before, so the stream runs and its timing is settled when the music starts.
void server_stream_fill(ServerStream* stream, float* frames, int64_t frame_count)
{
    if (stream->running)
        stream->pull(frames, frame_count);
    else
        memset(frames, 0, (size_t)frame_count * 2 * sizeof(float));
    stream->frames_written += frame_count;
}

// Marks the output lost, keeping the first reason.
void server_stream_lose(ServerStream* stream, const char* reason)
{
    if (stream->lost)
        return;
    stream->lost = true;
    snprintf(stream->loss_reason, sizeof stream->loss_reason, "%s", reason);
}

// A stream opened again is heard steadily once the server's count of it has moved on at
// least this share of the real time over settle_span_s; until then (a sink waking up, a
// server still putting its graph together) what it reports heard says nothing of when the
// next frame written will be heard.
constexpr double settle_span_s = 0.1;
constexpr double settle_share = 0.8;
// Music a stream that was opened again has played before the clock takes its word: past
// the very first frame, whose report may still be interpolated from before it. 20 ms.
constexpr int64_t resume_heard_frames = sound_rate_hz / 50;

// Whether this thread's opens keep quiet: the tries to reach a server that went away.
static thread_local bool opens_quiet;

// Keeps this thread's opens from saying why a server gave no stream; see sound_parts.h.
void server_stream_open_quietly(bool quiet)
{
    opens_quiet = quiet;
}

// Says in one line that the server answered but gave no playback stream.
void server_stream_tell_unopened(const ServerStream* stream, const char* why)
{
    if (opens_quiet)
        return;
    log_line("sound: sound server %s: no playback stream (%s)", stream->server_name,
             stream->lost ? stream->loss_reason : why);
}

// A settling clock's stream plays silence: notes whether the server has been heard
// taking it on steadily since the first report of it heard, and if so how many frames it
// holds ahead of the next one written.
static void note_settling(ServerStream* stream, SoundClock* clock, double now_s, int64_t heard_frames)
{
    if (heard_frames <= 0)
        return;
    if (stream->settle_from_s <= 0) {
        stream->settle_from_s = now_s;
        stream->settle_from_heard = heard_frames;
        return;
    }
    double span_s = now_s - stream->settle_from_s;
    if (span_s < settle_span_s)
        return;
    if ((double)(heard_frames - stream->settle_from_heard) < settle_share * span_s * sound_rate_hz) {
        // Not yet at real time: the span starts again from here.
        stream->settle_from_s = now_s;
        stream->settle_from_heard = heard_frames;
        return;
    }
    clock->resume_queued_frames = std::max<int64_t>(0, stream->frames_written - heard_frames);
    sound_clock_take(clock, sound_clock_server_steady);
    trace_step("sound: %s plays the reopened stream, %.1f ms queued", stream->server_name,
               clock->resume_queued_frames * 1000.0 / sound_rate_hz);
}

// Notes what the server reports heard at now_s, through heard_stream_frames (frames of the
// stream since it opened, asked only while the server is there); once it is lost, says so
// in one line and turns the clock silent. A clock resuming on a server that answered again
// hands over once the music is heard, with one line. False when lost.
bool server_stream_note(ServerStream* stream, SoundClock* clock, double now_s,
                        int64_t (*heard_stream_frames)(double now_s))
{
    // Nothing to note before play, nor on a clock running silent with no server to hand
    // back to.
    if (clock->state == sound_clock_stopped || clock->state == sound_clock_silent || clock->state == sound_clock_lost)
        return !stream->lost;
    if (stream->lost) {
        if (!stream->loss_told)
            log_line("sound: sound server %s went away (%s); the show goes on silent at real time and "
                     "looks for a server every second",
                     stream->server_name, stream->loss_reason);
        stream->loss_told = true;
        sound_clock_continue_silent(clock, now_s);
        return false;
    }
    if (sound_clock_runs_silent(clock)) {
        int64_t heard_frames = heard_stream_frames(now_s);
        if (clock->state != sound_clock_handing_back) {
            // Silence plays until the server is heard taking the stream on steadily; then
            // what it holds ahead of the next frame written tells when that frame is heard.
            if (clock->state == sound_clock_settling)
                note_settling(stream, clock, now_s, heard_frames);
            return true;
        }
        // The music was handed over at its frame base_frames; the frames before it in the
        // stream are the silence it played while the music was on its way.
        heard_frames -= stream->start_frame;
        if (heard_frames < resume_heard_frames)
            return true;
        sound_clock_resume_server_timed(clock, stream->frames_written - stream->start_frame, heard_frames, now_s);
        log_line("sound: sound server %s answers again; the music goes on at %.1f s", stream->server_name,
                 (double)clock->heard_frames / sound_rate_hz);
        trace_step("sound: back on %s's clock, %.1f ms corrected by the slew", stream->server_name,
                   clock->resume_correction_frames * 1000.0 / sound_rate_hz);
        return true;
    }
    sound_clock_note_server(clock, stream->frames_written - stream->start_frame,
                            heard_stream_frames(now_s) - stream->start_frame);
    return true;
}

// Runs change() under the lock and starts the music at the next frame written: the frames
// queued before it are heard first, and the position waits for them.
void server_stream_exchange(ServerStream* stream, ServerLock lock, void (*change)())
{
    lock.lock();
    change();
    stream->start_frame = stream->frames_written;
    lock.unlock();
}

// Lets the music be pulled, or silence written in its place, under the lock. The stream
// plays on throughout.
void server_stream_set_running(ServerStream* stream, ServerLock lock, bool running)
{
    lock.lock();
    stream->running = running;
    lock.unlock();
}
