// The sound server's own output: a playback stream over the pulse protocol, chosen when
// PulseAudio answers, or PipeWire's pulse server where PipeWire's own stream cannot be had. Its server reports
// which frame is being heard at the moment of asking, so the position needs no model of
// the server's buffers. libpulse runs the stream on its own thread; every piece of state
// below is touched only under that thread's lock (its callbacks run holding it).
#include "sound/sound_parts.h"

#include "platform/process.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// The server asks for at least this many frames per write: the 1024-frame buffer the SDL
// device takes, so the layer decodes ahead by the same amount.
constexpr int64_t pulse_request_frames = 1024;
// Frames kept queued at the server, its own latency included: two requests.
constexpr int64_t pulse_target_frames = 2 * pulse_request_frames;
// How often the position asks the server for fresh timing. libpulse's own updates space out
// to more than a second, and pipewire-pulse's figures drift by tens of ms in between.
constexpr double pulse_timing_refresh_s = 0.1;
// A server that has not answered in this time is treated as absent.
constexpr pa_usec_t pulse_answer_timeout_us = 2000000;

constexpr size_t pulse_frame_bytes = 2 * sizeof(float);

static pa_threaded_mainloop* loop;  // null when the output is closed
static pa_context* context;
static pa_stream* stream;
static ServerStream shared;     // what the writes and the position go by
static bool waiting_timed_out;  // the server took longer than pulse_answer_timeout_us
static double timing_asked_s;   // when fresh timing was last asked for, monotonic s
static bool on_pipewire;        // the server is PipeWire's pulse server
static bool info_answered;      // the server answered a question about itself

// Libpulse's thread: the context or the stream changed state; wakes the opener, and marks
// the output lost when either fails.
static void on_state(void*)
{
    bool failed = false;
    if (context) {
        pa_context_state_t state = pa_context_get_state(context);
        failed = state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
    }
    if (stream && !failed) {
        pa_stream_state_t state = pa_stream_get_state(stream);
        failed = state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
    }
    if (failed)
        server_stream_lose(&shared, pa_strerror(pa_context_errno(context)));
    pa_threaded_mainloop_signal(loop, 0);
}

static void on_context_state(pa_context*, void* data)
{
    on_state(data);
}

static void on_stream_state(pa_stream*, void* data)
{
    on_state(data);
}

static void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*)
{
    waiting_timed_out = true;
    pa_threaded_mainloop_signal(loop, 0);
}

// Writes up to byte_count bytes into the stream: the music while the layer wants it pulled,
// silence before, so the stream runs and its timing is settled when the music starts.
static void write_frames(size_t byte_count)
{
    if (shared.lost || !stream)
        return;
    while (byte_count >= pulse_frame_bytes) {
        void* bytes = nullptr;
        size_t granted = byte_count - byte_count % pulse_frame_bytes;
        if (pa_stream_begin_write(stream, &bytes, &granted) < 0 || !bytes || granted < pulse_frame_bytes)
            return;
        int64_t frame_count = (int64_t)(granted / pulse_frame_bytes);
        server_stream_fill(&shared, (float*)bytes, frame_count);
        if (pa_stream_write(stream, bytes, (size_t)frame_count * pulse_frame_bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        byte_count -= (size_t)frame_count * pulse_frame_bytes;
    }
}

static void on_write(pa_stream*, size_t byte_count, void*)
{
    write_frames(byte_count);
}

// Waits, holding the lock, until ready() or a failure or the answer timeout.
static bool wait_until(bool (*ready)())
{
    pa_time_event* timeout =
        pa_context_rttime_new(context, pa_rtclock_now() + pulse_answer_timeout_us, on_timeout, nullptr);
    waiting_timed_out = false;
    while (!ready() && !shared.lost && !waiting_timed_out)
        pa_threaded_mainloop_wait(loop);
    pa_threaded_mainloop_get_api(loop)->time_free(timeout);
    return ready();
}

static void on_server_info(pa_context*, const pa_server_info* info, void*)
{
    on_pipewire = info && info->server_name && strstr(info->server_name, "PipeWire");
    info_answered = true;
    pa_threaded_mainloop_signal(loop, 0);
}

static bool answered()
{
    return info_answered;
}

// Asks the server what it is, and waits for the answer.
static void learn_server()
{
    info_answered = false;
    pa_operation* asking = pa_context_get_server_info(context, on_server_info, nullptr);
    if (asking) {
        wait_until(answered);
        pa_operation_unref(asking);
    }
}

static bool context_ready()
{
    return pa_context_get_state(context) == PA_CONTEXT_READY;
}

static bool stream_ready()
{
    return pa_stream_get_state(stream) == PA_STREAM_READY;
}

// Disconnects and frees everything; the one cleanup path of open and close.
static void pulse_close()
{
    if (loop) {
        pa_threaded_mainloop_lock(loop);
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        stream = nullptr;
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        context = nullptr;
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
    loop = nullptr;
    shared = ServerStream{};
    timing_asked_s = 0;
    on_pipewire = false;
}

// Starts libpulse's thread and connects to the pulse server without starting one; returns
// holding the loop's lock, true once the server answered.
static bool connect_server()
{
    loop = pa_threaded_mainloop_new();
    if (!loop)
        return false;
    pa_threaded_mainloop_lock(loop);
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "quillonbrasket");
    if (!context)
        return false;
    pa_context_set_state_callback(context, on_context_state, nullptr);
    return pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0
        && pa_threaded_mainloop_start(loop) == 0 && wait_until(context_ready);
}

// Whether the pulse server that answers is PipeWire's; see sound_parts.h.
bool pulse_server_is_pipewire()
{
    if (connect_server())
        learn_server();
    bool pipewire = on_pipewire;
    if (loop)
        pa_threaded_mainloop_unlock(loop);
    pulse_close();
    return pipewire;
}

// Opens a playback stream on the pulse server, if one answers, playing silence until the
// music starts. Unlike the SDL device it says nothing when there is none: the layer then
// tries the next output, and SDL's device speaks for itself.
static bool pulse_open(OutputPull pull, int64_t* buffer_frames)
{
    *buffer_frames = 0;
    shared.pull = pull;
    bool answered = connect_server();
    bool opened = false;
    if (answered) {
        snprintf(shared.server_name, sizeof shared.server_name, "%s", pa_context_get_server(context));
        pa_sample_spec format{PA_SAMPLE_FLOAT32NE, sound_rate_hz, 2};
        stream = pa_stream_new(context, "music", &format, nullptr);
        if (stream) {
            pa_stream_set_state_callback(stream, on_stream_state, nullptr);
            pa_stream_set_write_callback(stream, on_write, nullptr);
            pa_buffer_attr attr;
            memset(&attr, 0xff, sizeof attr);  // the server's defaults where not set
            attr.tlength = (uint32_t)(pulse_target_frames * pulse_frame_bytes);
            attr.minreq = (uint32_t)(pulse_request_frames * pulse_frame_bytes);
            // Timing updates from the server, interpolated between them, are what the
            // position is read from.
            pa_stream_flags_t flags = (pa_stream_flags_t)(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
                                                          | PA_STREAM_ADJUST_LATENCY);
            opened = pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) == 0
                && wait_until(stream_ready);
        }
        if (!opened)
            server_stream_tell_unopened(&shared,
                                        waiting_timed_out ? "no answer" : pa_strerror(pa_context_errno(context)));
    }
    if (opened)
        *buffer_frames = pulse_request_frames;
    if (loop)
        pa_threaded_mainloop_unlock(loop);
    if (!opened)
        pulse_close();
    return opened;
}

// The loop thread's lock; nothing while the output is closed.
static void lock_loop()
{
    if (loop)
        pa_threaded_mainloop_lock(loop);
}

static void unlock_loop()
{
    if (loop)
        pa_threaded_mainloop_unlock(loop);
}

static void pulse_exchange(void (*change)())
{
    server_stream_exchange(&shared, {lock_loop, unlock_loop}, change);
}

// The stream plays on throughout; this only switches between the music and silence.
static void pulse_set_running(bool now_running)
{
    server_stream_set_running(&shared, {lock_loop, unlock_loop}, now_running);
}

// Frames of the stream the server says are being heard now, from timing it updates on its
// own and libpulse interpolates; the start of the stream before the first report. Never
// past what the sink has read of it: libpulse interpolates on at real time from the moment
// the stream is ready, also while the sink has not yet taken a frame (a sink that renders
// seconds at a time, or wakes up, asks for the stream's first frames only at the end of its
// block), and a position taken from that would run ahead of what is heard by as much.
static int64_t heard_stream_frames(double)
{
    pa_usec_t heard_us = 0;
    if (pa_stream_get_time(stream, &heard_us) < 0)
        return 0;
    int64_t heard = (int64_t)std::floor((double)heard_us * sound_rate_hz / 1e6);
    // What the sink had read at the last report, and has read on since if it plays.
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing && !timing->read_index_corrupt) {
        double read_on_us = timing->playing ? (double)pa_timeval_age(&timing->timestamp) : 0.0;
        heard = std::min<int64_t>(heard,
                                  timing->read_index / (int64_t)pulse_frame_bytes
                                      + (int64_t)std::floor(read_on_us * sound_rate_hz / 1e6));
    }
    return heard;
}

static uint32_t pulse_heard_ms(SoundClock* clock)
{
    double now_s = monotonic_clock_ms() / 1e3;
    if (loop) {
        pa_threaded_mainloop_lock(loop);
        if (server_stream_note(&shared, clock, now_s, heard_stream_frames)
            && now_s - timing_asked_s >= pulse_timing_refresh_s) {
            // Answered on libpulse's thread; the next positions interpolate from it.
            pa_operation* refresh = pa_stream_update_timing_info(stream, nullptr, nullptr);
            if (refresh)
                pa_operation_unref(refresh);
            timing_asked_s = now_s;
        }
        pa_threaded_mainloop_unlock(loop);
    }
    return sound_clock_heard_ms(clock, now_s);
}

const SoundOutput pulse_output = {pulse_open, pulse_exchange, pulse_set_running, pulse_heard_ms, pulse_close, true};
