// The sound server side of tools/avsync/avsync.sh, through PipeWire itself: the same two
// roles as avsync_pulse, with streams of the daemon's own protocol, so the pulse server's
// bookkeeping is not between the measurement and the graph.
//
//   avsync_pipewire record SINK OUT.raw TIMES.txt SECONDS [CYCLES.txt]
//       Records SINK's monitor as stereo float frames at 44100 Hz.
//   avsync_pipewire play SINK TRACK.raw TIMES.txt [CYCLES.txt]
//       Plays a raw stereo float track on SINK: the reference player.
//
// TIMES.txt has the same meaning as avsync_pulse's: one line per graph cycle,
// "NOW_US STREAM_US", so NOW_US - STREAM_US is the monotonic time frame 0 was heard.
// The graph reports, for each cycle, its start (`now`, CLOCK_MONOTONIC) and the stream's
// delay to the device. A playback's next frame is heard `delay` plus what is queued and
// buffered after `now`. A sink takes its input at the end of a cycle, after every stream
// feeding it, so its monitor hands a recording what was played one cycle earlier: a
// recording's first frame of a cycle was heard one cycle plus `delay` before `now`. CYCLES.txt, when given, gets every
// cycle's raw report: "NOW_NS FRAMES_BEFORE FRAMES DELAY RATE_NUM RATE_DENOM QUEUED BUFFERED".
#include "tools/avsync/avsync_track.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

constexpr int rate_hz = 44100;
// As the show and avsync_pulse ask: the whole graph runs at the shortest latency asked for.
constexpr const char* request_latency = "1024/44100";
constexpr size_t frame_bytes = 2 * sizeof(float);

struct Session {
    pw_main_loop* loop;
    pw_stream* stream;
    bool recording;
    FILE* audio;  // recording out, or track in
    FILE* times;
    FILE* cycles;  // may be null
    std::vector<float> track;
    int64_t frames_done;    // recorded, or written
    int64_t frames_wanted;  // for a recording
    int quiet_cycles;       // cycles of silence written after the track, so it is all heard
    bool failed;
    bool stopping;  // the stream is being closed on purpose
};

static double delay_us(const pw_time& time)
{
    return time.rate.denom > 0 ? time.delay * 1e6 * time.rate.num / time.rate.denom : 0.0;
}

static void note_cycle(Session* session, const pw_time& time, int64_t frames_before, int64_t frames)
{
    if (time.now <= 0)
        return;
    double now_us = time.now / 1000.0;
    double stream_us;
    if (session->recording)
        stream_us = (frames_before + frames) * 1e6 / rate_hz + delay_us(time);
    else
        stream_us = (frames_before - (double)time.queued - (double)time.buffered) * 1e6 / rate_hz - delay_us(time);
    if (stream_us > 0)
        fprintf(session->times, "%.1f %.1f\n", now_us, stream_us);
    if (session->cycles)
        fprintf(session->cycles, "%lld %lld %lld %lld %u %u %llu %llu\n", (long long)time.now, (long long)frames_before,
                (long long)frames, (long long)time.delay, time.rate.num, time.rate.denom,
                (unsigned long long)time.queued, (unsigned long long)time.buffered);
}

static void on_process(void* data)
{
    Session* session = (Session*)data;
    pw_time time{};
    pw_stream_get_time_n(session->stream, &time, sizeof time);
    pw_buffer* buffer = pw_stream_dequeue_buffer(session->stream);
    if (!buffer)
        return;
    spa_data* d = &buffer->buffer->datas[0];
    int64_t frames_before = session->frames_done;
    int64_t frames = 0;
    if (session->recording) {
        if (d->data && d->chunk->size > 0) {
            frames = d->chunk->size / frame_bytes;
            fwrite((char*)d->data + d->chunk->offset, frame_bytes, frames, session->audio);
        }
        session->frames_done += frames;
        if (session->frames_done >= session->frames_wanted)
            pw_main_loop_quit(session->loop);
    } else {
        frames = d->maxsize / frame_bytes;
        if (buffer->requested > 0)
            frames = std::min<int64_t>(frames, buffer->requested);
        int64_t total = session->track.size() / 2;
        int64_t from_track = std::max<int64_t>(0, std::min(frames, total - session->frames_done));
        if (d->data) {
            memcpy(d->data, session->track.data() + 2 * session->frames_done, from_track * frame_bytes);
            memset((char*)d->data + from_track * frame_bytes, 0, (frames - from_track) * frame_bytes);
        }
        d->chunk->offset = 0;
        d->chunk->stride = frame_bytes;
        d->chunk->size = frames * frame_bytes;
        buffer->size = frames;
        session->frames_done += frames;
        if (session->frames_done >= total && ++session->quiet_cycles > rate_hz / 2 / std::max<int64_t>(1, frames))
            pw_main_loop_quit(session->loop);
    }
    note_cycle(session, time, frames_before, frames);
    pw_stream_queue_buffer(session->stream, buffer);
}

static void on_state(void* data, pw_stream_state old, pw_stream_state state, const char* error)
{
    Session* session = (Session*)data;
    if (session->stopping)
        return;
    if (state == PW_STREAM_STATE_ERROR
        || (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED)) {
        fprintf(stderr, "avsync_pipewire: stream %s: %s\n", pw_stream_state_as_string(state), error ? error : "");
        session->failed = true;
        pw_main_loop_quit(session->loop);
    }
}

int main(int argc, char** argv)
{
    bool recording = (argc == 6 || argc == 7) && strcmp(argv[1], "record") == 0;
    bool playing = (argc == 5 || argc == 6) && strcmp(argv[1], "play") == 0;
    if (!recording && !playing) {
        fprintf(stderr,
                "usage: avsync_pipewire record SINK OUT.raw TIMES.txt SECONDS [CYCLES.txt]\n"
                "       avsync_pipewire play SINK TRACK.raw TIMES.txt [CYCLES.txt]\n");
        return 2;
    }
    Session session{};
    session.recording = recording;
    session.audio = fopen(argv[3], recording ? "wb" : "rb");
    session.times = fopen(argv[4], "w");
    const char* cycles_path = recording ? (argc == 7 ? argv[6] : nullptr) : (argc == 6 ? argv[5] : nullptr);
    session.cycles = cycles_path ? fopen(cycles_path, "w") : nullptr;
    if (!session.audio || !session.times || (cycles_path && !session.cycles)) {
        fprintf(stderr, "avsync_pipewire: cannot open %s, %s or %s\n", argv[3], argv[4],
                cycles_path ? cycles_path : "");
        return 1;
    }
    if (recording) {
        session.frames_wanted = (int64_t)(atof(argv[5]) * rate_hz);
    } else {
        session.track = read_stereo_track(session.audio);
    }

    pw_init(&argc, &argv);
    session.loop = pw_main_loop_new(nullptr);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, recording ? "Capture" : "Playback", PW_KEY_MEDIA_ROLE,
        "Music", PW_KEY_NODE_LATENCY, request_latency, PW_KEY_TARGET_OBJECT, argv[2], nullptr);
    if (recording)
        pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = on_process;
    events.state_changed = on_state;
    session.stream = pw_stream_new_simple(pw_main_loop_get_loop(session.loop),
                                          recording ? "avsync recorder" : "avsync reference", props, &events, &session);
    uint8_t pod_bytes[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_bytes, sizeof pod_bytes);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = rate_hz;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    if (pw_stream_connect(
            session.stream, recording ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY,
            (pw_stream_flags)(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
            params, 1)
        < 0) {
        fprintf(stderr, "avsync_pipewire: cannot connect a stream to %s\n", argv[2]);
        return 1;
    }
    pw_main_loop_run(session.loop);
    session.stopping = true;
    pw_stream_destroy(session.stream);
    pw_main_loop_destroy(session.loop);
    fclose(session.audio);
    fclose(session.times);
    if (session.cycles)
        fclose(session.cycles);
    pw_deinit();
    return session.failed ? 1 : 0;
}
