// The sound server side of tools/avsync/avsync.sh, through libpulse.
//
//   avsync_pulse record SOURCE OUT.raw TIMES.txt SECONDS
//       Records SOURCE (a sink's monitor) as stereo float frames at 44100 Hz.
//   avsync_pulse play SINK TRACK.raw TIMES.txt [show-buffer]
//       Plays a raw stereo float track on SINK: the reference player. Its buffer holds half
//       a second, or with show-buffer two 1024-frame requests with the latency adjusted, as
//       the show's stream asks (on PulseAudio the half-second player's timing runs 6 to
//       12 ms ahead of the recorder's, while the show's buffer agrees with it).
//
// While the stream runs, TIMES.txt gets one line per timing sample, "NOW_US STREAM_US":
// CLOCK_MONOTONIC microseconds and the stream time libpulse reports at that moment (for a
// recording, the position being played into the monitor now; for playback, the position
// being heard now, the sink's latency taken off). NOW_US - STREAM_US is the monotonic time
// of the stream's frame 0, so frame n is heard at that time plus n / 44100 s.
#include "tools/avsync/avsync_track.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

constexpr int rate_hz = 44100;
// Frames per read or write request: the show's own 1024-frame buffer. PipeWire runs its
// whole graph at the shortest latency any stream asks for (a 441-frame request brought the
// quantum down from 1024 to 256 frames), so a recorder asking for less would change the
// latency of the very stream it measures.
constexpr uint32_t request_frames = 1024;
constexpr size_t frame_bytes = 2 * sizeof(float);

struct Session {
    pa_mainloop* loop;
    pa_context* context;
    pa_stream* stream;
    FILE* audio;  // recording out, or track in
    FILE* times;
    std::vector<float> track;
    size_t track_frames_written;
    int64_t frames_recorded;
    int64_t frames_wanted;
    bool done;
    bool failed;
};

static void note_time(Session* session)
{
    pa_usec_t stream_us = 0;
    if (pa_stream_get_time(session->stream, &stream_us) < 0 || stream_us == 0)
        return;
    fprintf(session->times, "%llu %llu\n", (unsigned long long)pa_rtclock_now(), (unsigned long long)stream_us);
}

static void on_read(pa_stream* stream, size_t, void* data)
{
    Session* session = (Session*)data;
    const void* bytes;
    size_t byte_count;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &bytes, &byte_count) < 0 || byte_count == 0)
            break;
        if (bytes) {
            fwrite(bytes, 1, byte_count, session->audio);
        } else {
            // A hole in the recording: keep the frame count right with silence.
            std::vector<char> zeros(byte_count, 0);
            fwrite(zeros.data(), 1, byte_count, session->audio);
        }
        session->frames_recorded += byte_count / frame_bytes;
        pa_stream_drop(stream);
    }
    note_time(session);
    if (session->frames_recorded >= session->frames_wanted)
        session->done = true;
}

static void on_drained(pa_stream*, int, void* data)
{
    ((Session*)data)->done = true;
}

static void on_write(pa_stream* stream, size_t byte_count, void* data)
{
    Session* session = (Session*)data;
    size_t total = session->track.size() / 2;
    size_t frames = std::min(byte_count / frame_bytes, total - session->track_frames_written);
    if (frames > 0) {
        pa_stream_write(stream, session->track.data() + 2 * session->track_frames_written, frames * frame_bytes,
                        nullptr, 0, PA_SEEK_RELATIVE);
        session->track_frames_written += frames;
        if (session->track_frames_written == total)
            pa_operation_unref(pa_stream_drain(stream, on_drained, session));
    }
    note_time(session);
}

static void on_stream_state(pa_stream* stream, void* data)
{
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
        fprintf(stderr, "avsync_pulse: stream failed: %s\n",
                pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
        ((Session*)data)->failed = true;
    }
}

static void start_stream(Session* session, bool recording, const char* device, bool show_buffer)
{
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate_hz, 2};
    session->stream =
        pa_stream_new(session->context, recording ? "avsync recorder" : "avsync reference", &format, nullptr);
    pa_stream_set_state_callback(session->stream, on_stream_state, session);
    pa_stream_flags_t flags =
        (pa_stream_flags_t)(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    pa_buffer_attr attr;
    memset(&attr, 0xff, sizeof attr);
    if (recording) {
        attr.fragsize = request_frames * frame_bytes;
        pa_stream_set_read_callback(session->stream, on_read, session);
        pa_stream_connect_record(session->stream, device, &attr, flags);
    } else {
        // Half a second queued in the server: the player keeps playing through a starved
        // moment on a busy machine, and the server's report says when each frame is heard.
        // Or the show's own buffer, for a player timed as the show is.
        attr.tlength = (show_buffer ? 2 * request_frames : 50 * 441) * frame_bytes;
        attr.minreq = request_frames * frame_bytes;
        pa_stream_set_write_callback(session->stream, on_write, session);
        pa_stream_connect_playback(session->stream, device, &attr,
                                   show_buffer ? flags : (pa_stream_flags_t)(flags & ~PA_STREAM_ADJUST_LATENCY),
                                   nullptr, nullptr);
    }
}

struct Start {
    Session* session;
    bool recording;
    const char* device;
    bool show_buffer;
};

static void on_context_state(pa_context* context, void* data)
{
    Start* start = (Start*)data;
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        start_stream(start->session, start->recording, start->device, start->show_buffer);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        fprintf(stderr, "avsync_pulse: no sound server: %s\n", pa_strerror(pa_context_errno(context)));
        start->session->failed = true;
        break;
    default:
        break;
    }
}

int main(int argc, char** argv)
{
    bool recording = argc == 6 && strcmp(argv[1], "record") == 0;
    bool show_buffer = argc == 6 && strcmp(argv[5], "show-buffer") == 0;
    bool playing = (argc == 5 || show_buffer) && strcmp(argv[1], "play") == 0;
    if (!recording && !playing) {
        fprintf(stderr,
                "usage: avsync_pulse record SOURCE OUT.raw TIMES.txt SECONDS\n"
                "       avsync_pulse play SINK TRACK.raw TIMES.txt [show-buffer]\n");
        return 2;
    }
    Session session{};
    session.audio = fopen(argv[3], recording ? "wb" : "rb");
    session.times = fopen(argv[4], "w");
    if (!session.audio || !session.times) {
        fprintf(stderr, "avsync_pulse: cannot open %s or %s\n", argv[3], argv[4]);
        return 1;
    }
    if (recording) {
        session.frames_wanted = (int64_t)(atof(argv[5]) * rate_hz);
    } else {
        session.track = read_stereo_track(session.audio);
    }
    session.loop = pa_mainloop_new();
    session.context = pa_context_new(pa_mainloop_get_api(session.loop), "avsync");
    Start start{&session, recording, argv[2], show_buffer};
    pa_context_set_state_callback(session.context, on_context_state, &start);
    if (pa_context_connect(session.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        fprintf(stderr, "avsync_pulse: no sound server: %s\n", pa_strerror(pa_context_errno(session.context)));
        return 1;
    }
    while (!session.done && !session.failed)
        if (pa_mainloop_iterate(session.loop, 1, nullptr) < 0)
            break;
    fclose(session.audio);
    fclose(session.times);
    return session.failed ? 1 : 0;
}
