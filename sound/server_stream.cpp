// What the two sound-server outputs (libpulse's stream and PipeWire's) share: writing the
// music or silence into the server's buffers, counting what was written, and turning what
// the server reports heard into the position, or the clock silent once the server is lost.
// Every call is made under the output's own lock.
#include "sound/sound_parts.h"

#include "support/log.h"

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

// Says in one line that the server answered but gave no playback stream.
void server_stream_tell_unopened(const ServerStream* stream, const char* why)
{
    log_line("sound: sound server %s: no playback stream (%s)", stream->server_name,
             stream->lost ? stream->loss_reason : why);
}

// Notes what the server reports heard at now_s, through heard_stream_frames (frames of the
// stream since it opened, asked only while the server is there); once it is lost, says so
// in one line and turns the clock silent. False when lost.
bool server_stream_note(ServerStream* stream, SoundClock* clock, double now_s,
                        int64_t (*heard_stream_frames)(double now_s))
{
    if (!clock->playing || clock->silent)
        return !stream->lost;
    if (stream->lost) {
        if (!stream->loss_told)
            log_line("sound: sound server %s went away (%s); the show goes on silent at real time",
                     stream->server_name, stream->loss_reason);
        stream->loss_told = true;
        sound_clock_continue_silent(clock, now_s);
        return false;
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

