// PipeWire's own output: a playback stream on the PipeWire daemon, chosen where PipeWire
// runs the pulse server that answers, or where no pulse server answers but PipeWire does. The graph reports, every
// cycle, how much of the stream it has taken and how long that takes to reach the device, so the position needs no
// model of the graph's quantum. The stream runs on a pw_thread_loop; its callbacks run on that thread holding the
// loop's lock, and every piece of state below is touched only under it.
#include "sound/sound_parts.h"

#include "platform/process.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The quantum the stream asks the graph for: the 1024-frame buffer the SDL device takes,
// so the layer decodes ahead by the same amount.
constexpr int64_t pipewire_request_frames = 1024;
// A daemon that has not answered in this time is treated as absent.
constexpr int pipewire_answer_timeout_s = 2;

constexpr size_t pipewire_frame_bytes = 2 * sizeof(float);

static pw_thread_loop* loop;  // null when the output is closed
static pw_context* context;
static pw_core* core;
static pw_stream* stream;
static spa_hook core_listener;
static spa_hook stream_listener;
static ServerStream shared;  // what the writes and the position go by
static int sync_seq;         // the daemon's answer to our first question
static bool daemon_answered;
static bool stream_ready;       // the stream reached its paused or streaming state
static bool stream_flowing;     // the graph has asked the stream for sound
static int64_t quantum_frames;  // frames the graph asked for in its last cycle

static void on_core_done(void*, uint32_t id, int seq)
{
    if (id == PW_ID_CORE && seq == sync_seq)
        daemon_answered = true;
    pw_thread_loop_signal(loop, false);
}

// The daemon failed us: a broken connection is the output lost.
static void on_core_error(void*, uint32_t id, int, int result, const char* message)
{
    if (id == PW_ID_CORE)
        server_stream_lose(&shared, message && *message ? message : strerror(-result));
    pw_thread_loop_signal(loop, false);
}

static pw_core_events make_core_events()
{
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = on_core_done;
    events.error = on_core_error;
    return events;
}

static const pw_core_events core_events = make_core_events();

static void on_stream_state(void*, pw_stream_state, pw_stream_state state, const char* error)
{
    if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && stream_ready))
        server_stream_lose(&shared, error && *error ? error : "stream closed");
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
        stream_ready = true;
    pw_thread_loop_signal(loop, false);
}

// The graph wants the next buffer: the music, or silence before it.
static void on_process(void*)
{
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer)
        return;
    if (!stream_flowing) {
        stream_flowing = true;
        pw_thread_loop_signal(loop, false);
    }
    spa_data* data = &buffer->buffer->datas[0];
    int64_t frame_count = (int64_t)(data->maxsize / pipewire_frame_bytes);
    if (buffer->requested > 0) {
        frame_count = std::min<int64_t>(frame_count, (int64_t)buffer->requested);
        quantum_frames = (int64_t)buffer->requested;
    }
    if (!data->data || shared.lost)
        frame_count = 0;
    if (frame_count > 0)
        server_stream_fill(&shared, (float*)data->data, frame_count);
    data->chunk->offset = 0;
    data->chunk->stride = (int32_t)pipewire_frame_bytes;
    data->chunk->size = (uint32_t)(frame_count * pipewire_frame_bytes);
    // The stream reports the sum of these as queued: frames, as the timing counts them.
    buffer->size = (uint64_t)frame_count;
    pw_stream_queue_buffer(stream, buffer);
}

static pw_stream_events make_stream_events()
{
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_stream_state;
    events.process = on_process;
    return events;
}

static const pw_stream_events stream_events = make_stream_events();

// Waits, holding the lock, until ready() or a failure or the answer timeout.
static bool wait_until(bool (*ready)())
{
    timespec deadline;
    pw_thread_loop_get_time(loop, &deadline, (int64_t)pipewire_answer_timeout_s * SPA_NSEC_PER_SEC);
    while (!ready() && !shared.lost) {
        if (pw_thread_loop_timed_wait_full(loop, &deadline) == -ETIMEDOUT)
            break;
    }
    return ready();
}

static bool answered()
{
    return daemon_answered;
}

static bool stream_is_flowing()
{
    return stream_flowing;
}

// Disconnects and frees everything; the one cleanup path of open and close.
static void pipewire_close()
{
    if (loop) {
        pw_thread_loop_lock(loop);
        if (stream) {
            spa_hook_remove(&stream_listener);
            pw_stream_destroy(stream);
        }
        stream = nullptr;
        if (core) {
            spa_hook_remove(&core_listener);
            pw_core_disconnect(core);
        }
        core = nullptr;
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        if (context)
            pw_context_destroy(context);
        context = nullptr;
        pw_thread_loop_destroy(loop);
        pw_deinit();
    }
    loop = nullptr;
    shared = ServerStream{};
    sync_seq = 0;
    daemon_answered = false;
    stream_ready = false;
    stream_flowing = false;
    quantum_frames = 0;
}

// Connects to the PipeWire daemon (PIPEWIRE_REMOTE, or the default socket in
// XDG_RUNTIME_DIR), if one answers; it is never started for us.
static bool connect_daemon()
{
    core = pw_context_connect(context, nullptr, 0);
    if (!core)
        return false;
    pw_core_add_listener(core, &core_listener, &core_events, nullptr);
    sync_seq = pw_core_sync(core, PW_ID_CORE, 0);
    return wait_until(answered);
}

// Opens a playback stream on the PipeWire daemon, if one answers, playing silence until
// the music starts. Like the pulse output it says nothing when there is none.
static bool pipewire_open(OutputPull pull, int64_t* buffer_frames)
{
    *buffer_frames = 0;
    pw_init(nullptr, nullptr);
    loop = pw_thread_loop_new("quillonbrasket-sound", nullptr);
    if (!loop) {
        pw_deinit();
        return false;
    }
    shared.pull = pull;
    snprintf(shared.server_name, sizeof shared.server_name, "PipeWire");
    pw_thread_loop_lock(loop);
    // Without PipeWire's client configuration (a desktop without pipewire-bin) there is no
    // context to be had, and libpipewire tells it as a warning and an error: nothing the
    // user did wrong, so the library keeps quiet then unless PIPEWIRE_DEBUG asks otherwise.
    spa_log_level log_level = pw_log_level;
    if (!getenv("PIPEWIRE_DEBUG"))
        pw_log_set_level(SPA_LOG_LEVEL_NONE);
    context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    pw_log_set_level(log_level);
    bool answered = context && pw_thread_loop_start(loop) == 0 && connect_daemon();
    bool opened = false;
    if (answered) {
        char latency[32];
        snprintf(latency, sizeof latency, "%lld/%d", (long long)pipewire_request_frames, sound_rate_hz);
        stream = pw_stream_new(core, "music",
                               pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                 PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_LATENCY, latency,
                                                 PW_KEY_APP_NAME, "quillonbrasket", nullptr));
        if (stream) {
            pw_stream_add_listener(stream, &stream_listener, &stream_events, nullptr);
            uint8_t pod_bytes[1024];
            spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_bytes, sizeof pod_bytes);
            spa_audio_info_raw format{};
            format.format = SPA_AUDIO_FORMAT_F32;
            format.rate = sound_rate_hz;
            format.channels = 2;
            format.position[0] = SPA_AUDIO_CHANNEL_FL;
            format.position[1] = SPA_AUDIO_CHANNEL_FR;
            const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
            pw_stream_flags flags = (pw_stream_flags)(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
            // A daemon without a session manager, or without a sink, takes the stream but
            // never plays it: only a stream the graph pulls from is one to play on.
            opened = pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0
                && wait_until(stream_is_flowing);
        }
        if (!opened)
            server_stream_tell_unopened(&shared, stream_ready ? "nothing plays it" : "no answer");
    }
    if (opened)
        *buffer_frames = pipewire_request_frames;
    pw_thread_loop_unlock(loop);
    if (!opened)
        pipewire_close();
    return opened;
}

// The loop thread's lock; nothing while the output is closed.
static void lock_loop()
{
    if (loop)
        pw_thread_loop_lock(loop);
}

static void unlock_loop()
{
    if (loop)
        pw_thread_loop_unlock(loop);
}

static void pipewire_exchange(void (*change)())
{
    server_stream_exchange(&shared, {lock_loop, unlock_loop}, change);
}

// The stream plays on throughout; this only switches between the music and silence.
static void pipewire_set_running(bool now_running)
{
    server_stream_set_running(&shared, {lock_loop, unlock_loop}, now_running);
}

// Frames of the stream heard at now_s, from the graph's last report.
static int64_t heard_stream_frames(double now_s)
{
    pw_time time{};
    if (pw_stream_get_time_n(stream, &time, sizeof time) < 0)
        return 0;
    PipeWireTiming timing{time.now,      time.rate.num,        time.rate.denom,
                          time.delay,    (int64_t)time.queued, (int64_t)time.buffered,
                          quantum_frames};
    return pipewire_heard_frames(&timing, shared.frames_written, (int64_t)(now_s * 1e9));
}

static uint32_t pipewire_heard_ms(SoundClock* clock)
{
    double now_s = monotonic_clock_ms() / 1e3;
    if (loop) {
        pw_thread_loop_lock(loop);
        server_stream_note(&shared, clock, now_s, heard_stream_frames);
        pw_thread_loop_unlock(loop);
    }
    return sound_clock_heard_ms(clock, now_s);
}

const SoundOutput pipewire_output = {pipewire_open,     pipewire_exchange, pipewire_set_running,
                                     pipewire_heard_ms, pipewire_close,    true};
