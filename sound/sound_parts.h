// The pieces inside the soundtrack layer, for sound.cpp only: the ring of played frames
// and the output the music goes to.
#pragma once

#include "sound/sound.h"

#include <cstdint>

// The position clock runs in seconds of the platform's monotonic clock
// (monotonic_clock_ms, platform/process.h).

// The history: the last history_frames decoded frames, for the spectrum. Every call is made
// under the layer's shared lock: the audio thread appends while the drawing thread reads.

// About 0.74 s of audio, far more than the position can lag behind the newest frame.
constexpr int64_t history_frames = 32768;

// Forgets every frame; the next one appended is frame 0.
void history_clear();
// Appends frame_count stereo frames (L R interleaved).
void history_append(const float* frames, int64_t frame_count);
// Frames appended since the last clear; those before history_end_frame() - history_frames
// are gone.
int64_t history_end_frame();
// Copies frames first_frame .. first_frame + frame_count - 1 into frames (L R
// interleaved); a frame not kept, or not yet decoded, reads as silence.
void history_read(int64_t first_frame, int64_t frame_count, float* frames);

// The output: a stream on the sound server that answers (PipeWire's own where PipeWire
// runs the pulse server, else the pulse server's, else PipeWire's), SDL's audio device
// otherwise, or, for offline rendering, no device at all with the position set by the
// caller. Each implements every function here; the layer calls them through a pointer,
// which sound_init points at the first that opens, and sound_use_offline_clock at the last.
// The files behind them: pulse_device.cpp, pipewire_device.cpp and server_stream.cpp (the
// servers, Linux), device.cpp (SDL's device, Linux and Windows), web_outputs.cpp (a browser
// page's device, which never opens), offline_output.cpp (every platform).

// Fills frame_count stereo float frames for the output, on the output's own thread.
typedef void (*OutputPull)(float* frames, int64_t frame_count);

struct SoundOutput {
    // Opens the output, paused, at sound_rate_hz, pulling frames through pull. False, after
    // one log line, when there is none: the layer then keeps a silent clock (the pulse and
    // PipeWire outputs say nothing when no server answers: the next output is tried).
    // *buffer_frames is the stereo frames taken per pull, 0 when nothing pulls.
    bool (*open)(OutputPull pull, int64_t* buffer_frames);
    // Runs change while no pull can run, then counts frames handed from 0 again.
    void (*exchange)(void (*change)());
    // Starts or pauses the pulls.
    void (*set_running)(bool running);
    // Position heard now, in ms: *clock (started at play) driven by the pulls so far, or by
    // what the sound server reports heard; a lost server turns it silent.
    uint32_t (*heard_ms)(SoundClock* clock);
    // Closes the output; back to its state at process start.
    void (*close)();
    // The sound server reports what is heard (the clock runs server-timed); otherwise the
    // clock is driven by the pulls and models the latency.
    bool server_timed;
};

// The sound servers of this platform, in the order they are tried before SDL's device; one
// room per platform gives them and the three functions below: linux_outputs.cpp (pulse and
// PipeWire), windows_outputs.cpp (none: SDL's device is WASAPI's), web_outputs.cpp (none:
// the page plays the music through Web Audio). Fills outputs, returns how many; in_order asks the
// servers which of them answers first, otherwise nothing is asked.
constexpr int max_server_outputs = 2;
int sound_server_outputs(const SoundOutput* outputs[max_server_outputs], bool in_order);
// Readies the audio driver SDL has just started: on Linux ALSA's own messages are muted;
// nothing elsewhere.
void prepare_audio_driver();
// Whether the output's thread must be stopped before the process ends: on Windows, where
// ending the process with the WASAPI thread inside its stream can crash the process on its
// way out (seen under Wine); not on Linux, where the process ends at once under a running
// callback and nothing is torn down, nor in a browser page, where no output thread runs.
bool output_stops_before_exit();

extern const SoundOutput pulse_output;
extern const SoundOutput pipewire_output;
// Whether the pulse server that answers is PipeWire's; false when none answers. Asks and
// hangs up; says nothing.
bool pulse_server_is_pipewire();
extern const SoundOutput device_output;
extern const SoundOutput offline_output;

// The position offline_output hands out, in ms.
void offline_output_set_position_ms(uint32_t position_ms);

// What a sound-server output (pulse_output, pipewire_output) keeps about its stream; each
// touches it only under its own lock.
struct ServerStream {
    OutputPull pull;
    bool running;    // the layer wants frames pulled
    bool lost;       // the server or the stream failed after opening
    bool loss_told;  // the one line about it was written
    char loss_reason[128];
    char server_name[128];
    int64_t frames_written;     // stereo frames written to the stream since it opened
    int64_t start_frame;        // frames_written when the music last started
    double settle_from_s;       // reopened: when the server was first heard playing it
    int64_t settle_from_heard;  // and how much of it it had played then
};

// Fills frame_count stereo frames for the server: the music while running, else silence;
// counts them written.
void server_stream_fill(ServerStream* stream, float* frames, int64_t frame_count);
// Marks the output lost, keeping the first reason.
void server_stream_lose(ServerStream* stream, const char* reason);
// Says in one line that the server answered but gave no playback stream: the reason it was
// lost with, else why.
void server_stream_tell_unopened(const ServerStream* stream, const char* why);
// Keeps the opens made on this thread from saying why a server that answered gave no
// stream (true), or lets them say it again (false): for the tries to reach a server again.
void server_stream_open_quietly(bool quiet);
// Notes what the server reports heard at now_s (heard_stream_frames: frames of the stream
// since it opened, asked only while the server is there); once the server is lost, writes
// one line and turns the clock silent. A clock resuming on this reopened output learns,
// while the output plays silence, how far ahead of the heard frame the server is once it
// plays the stream steadily (resume_queued_frames); once the layer has handed it the music
// from the frame that puts in, the clock hands over to the server when the music is heard,
// with one line. False when lost.
bool server_stream_note(ServerStream* stream, SoundClock* clock, double now_s,
                        int64_t (*heard_stream_frames)(double now_s));
// The lock that keeps a sound-server output's loop thread out; both do nothing while the
// output is closed.
struct ServerLock {
    void (*lock)();
    void (*unlock)();
};
// Runs change() under the lock and starts the music at the next frame written.
void server_stream_exchange(ServerStream* stream, ServerLock lock, void (*change)());
// Lets the music be pulled, or silence written in its place, under the lock.
void server_stream_set_running(ServerStream* stream, ServerLock lock, bool running);
