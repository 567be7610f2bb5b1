// The soundtrack layer: one MP3 music stream played through the audio device, the
// position of what is heard, and a spectrum of the audio at that position. Its calls keep
// the shape of the sound calls the show was written against (a mix rate, channels and flags
// at start, an open mode for streams, the two calls that set a channel's volume), used or not.
//
// Glossary
//   sample  one float of one channel, in [-1, 1]
//   frame   one sample per channel; the output is stereo, so a frame is 2 samples
//   rate    frames per second; the output and the analysis run at 44100 Hz
//   buffer  the frames the audio device takes in one callback
//   position  milliseconds of music that will be heard when the frame being drawn is on
//           screen: frames the device consumed, minus the output latency, plus the picture
//           delay; never going backwards
//   latency frames handed to the device but not yet heard beyond the buffer playing;
//           reported by the sound server where the show owns a stream on it (the pulse
//           protocol, or PipeWire's own), otherwise modelled as one more buffer (the sound
//           server holds one while the device plays the other)
//   picture delay  seconds from reading the position to the swap that shows the frame
//           drawn with it: a running estimate of one pass plus its present
//   audio delay  milliseconds the viewer says the sound reaches the ears later than the
//           output reports (Bluetooth headphones, some receivers); the position is that much
//           earlier, so the picture is held back with it; negative shows the picture sooner
//   level   magnitude of one spectrum band, 1.0 for a full-scale sine centred on it
#pragma once

#include <cstddef>
#include <cstdint>

// Output rate of the decoder, the device and the analysis.
constexpr int sound_rate_hz = 44100;

// Open mode of a music stream: accurate length and seeking from a header scan.
constexpr unsigned sound_mode_accurate = 0x20000;

// Levels in the spectrum array; level k is centred at k * 44100 / 1024 Hz.
constexpr int sound_spectrum_levels = 512;
// Frames the spectrum looks at, and the FFT size.
constexpr int sound_spectrum_window_frames = 1024;

struct SoundStream;
struct SoundUnit;

// sound_init's flag for a show nobody listens to (a screensaver): no output is opened, the
// position runs at real time and the music is decoded for the spectrum only.
constexpr unsigned sound_silent = 1;

// Starts the audio layer: mix rate in Hz, number of channels (only channel 0 carries the
// music), flags (sound_silent or 0). False, with one log line, when no device can be had; the
// layer then keeps a silent clock.
bool sound_init(int mix_rate_hz, int channels, unsigned flags);

// Opens an MP3 file as a stream, not yet playing. start and length in bytes, 0 for the
// whole file. Null, with one log line naming the file and the reason, when refused.
SoundStream* sound_stream_open(const char* path, unsigned mode, int start, int length);

// Starts the stream on a channel from position 0. A null stream starts the silent clock.
bool sound_stream_play(int channel, SoundStream* stream);

// Starts the stream last played again from position 0, on its channel, at the volumes
// set, with the spectrum levels all zero again: the sound as the show's start left it.
// The show's loop calls it.
bool sound_restart_music();

// Volumes, 0 to sound_full_volume.
constexpr int sound_full_volume = 255;
void sound_set_master_volume(int volume);
void sound_set_volume(int channel, int volume);
void sound_set_volume_absolute(int channel, int volume);

// Notes one measured picture delay: seconds from a position query to the swap that showed
// the frame drawn with that position. The position moves to the new estimate gradually.
void sound_note_picture_delay(double delay_s);

// Sets the audio delay, ms (see the glossary): from now on the position handed out is
// that many ms earlier (later, for a negative delay), never below 0.
void sound_set_audio_delay_ms(int delay_ms);

// Position heard, in ms, as unsigned 32 bits; runs at real time after the end of the song
// and when there is no device or no music. While the analysis is on, this call also
// refreshes the spectrum from the audio ending at the returned position. Call it from the
// drawing thread only.
uint32_t sound_stream_time_ms(SoundStream* stream);

// The spectrum analysis unit, switched on and off by the schedule.
SoundUnit* sound_spectrum_unit();
void sound_unit_set_active(SoundUnit* unit, bool active);

// Address of the 512 spectrum levels; never changes, all zero until the first analysis.
float* sound_spectrum();

// The spectrum of sound_spectrum_window_frames stereo frames (L R interleaved, oldest
// first) into sound_spectrum_levels levels: mixed to mono ((L + R) / 2), periodic Hann
// window, FFT, level k = 2 |X_k| / sum(w), clamped to [0, 1]. Single precision throughout.
void sound_spectrum_of(const float* frames, float* levels);

// Offline rendering: call before sound_init. No device is opened; the position is the one
// set with sound_set_offline_position_ms, and the music is decoded up to it on demand, so
// the spectrum is the one the show would see at that position.
void sound_use_offline_clock();
void sound_set_offline_position_ms(uint32_t position_ms);

// Returns the layer to its state at process start: stops the device, closes every stream,
// leaves offline mode, clears the spectrum. For tests and tools that run several shows.
void sound_shutdown();
// Called just before the process ends at once: stops the output (its thread joined) where
// the platform needs that (see output_stops_before_exit); otherwise does nothing, and the
// output keeps running to the end.
void sound_end_for_exit();

// The MP3 decoder under the stream: any MPEG 1, 2 or 2.5 layer III file, mono or stereo,
// at any rate, comes out as stereo float frames at 44100 Hz, gapless, clamped to [-1, 1].
struct Mp3Decoder;

// Opens an MP3 file from its first frame; nothing is decoded yet, and the rest of the file
// is not read. Null when refused, with the reason (a short phrase, no path) in
// failure_reason().
Mp3Decoder* mp3_open(const char* path);
// Exact length of the whole file in stereo frames at 44100 Hz: from the file's LAME/Xing
// tag when that states it, otherwise counted over every frame header on the first call
// (on a handle of its own, so decoding is not disturbed). -1 when it cannot be counted.
int64_t mp3_length_frames(Mp3Decoder* decoder);
// Decodes up to frame_count frames into frames (L R interleaved); returns the frames
// written, fewer only at the end of the file (or where the file is damaged).
int64_t mp3_read(Mp3Decoder* decoder, float* frames, int64_t frame_count);
// Starts decoding again from the first frame.
bool mp3_rewind(Mp3Decoder* decoder);
void mp3_close(Mp3Decoder* decoder);

// What the position clock runs on, and whether an output pulls the music. Every change of
// state is one line of sound_clock_next_state; the clock's functions and the layer move the
// clock on only through it.
enum SoundClockState {
    sound_clock_stopped,       // before play: the position is 0
    sound_clock_pulled,        // the output pulls the music; its pulls time the position, the
                               // latency modelled
    sound_clock_server_timed,  // the output pulls the music; its sound server reports what is
                               // heard
    sound_clock_silent,        // nothing pulls the music (no output, or a lost one looked for
                               // again): real time since play_s, the drawing thread decodes
    sound_clock_lost,          // silent: the output that pulled the music went away, and the
                               // layer has yet to let go of it
    sound_clock_settling,      // silent: an output opened again plays silence until its sound
                               // server is heard taking it on steadily
    sound_clock_settled,       // silent: that server plays it steadily, resume_queued_frames
                               // ahead of the next frame written
    sound_clock_handing_back,  // silent: the reopened output pulls the music from base_frames,
                               // until its server is heard playing it
};
constexpr int sound_clock_state_count = 8;

// What happens to the clock, from play to a lost server heard again.
enum SoundClockEvent {
    sound_clock_play_silent,    // play, with nothing to pull the music
    sound_clock_play_pulled,    // play, on an output whose pulls time the position
    sound_clock_play_server,    // play, on an output whose sound server reports what is heard
    sound_clock_output_lost,    // the output pulling the music, or the one reopened, went away
    sound_clock_let_go,         // the layer let go of the lost output
    sound_clock_reopened,       // an output opened again on a sound server that answers
    sound_clock_server_steady,  // its server is heard taking it on steadily
    sound_clock_music_handed,   // the music handed to it
    sound_clock_music_heard,    // its server is heard playing the music
};
constexpr int sound_clock_event_count = 9;

// The state event leads to from state: play from any state; the others only from the
// states they are named for, every other state staying as it is.
SoundClockState sound_clock_next_state(SoundClockState state, SoundClockEvent event);

// The position clock, as a function of recorded callback times so it can be driven with
// any timings. All times are seconds of a monotonic clock.
struct SoundClock {
    SoundClockState state;            // see SoundClockState
    double play_s;                    // when play was called
    int64_t buffer_frames;            // stereo frames per device callback
    int64_t frames_handed;            // stereo frames the device has taken, up to the last callback
    double callback_s;                // when the last callback started
    int64_t heard_frames;             // the last position handed out, stereo frames
    int64_t latency_frames;           // output latency beyond the buffer playing, stereo frames
    bool picture_delay_known;         // a picture delay was noted
    double picture_delay_s;           // running estimate of the picture delay
    double shift_frames;              // applied: picture delay minus latency, slewed, stereo frames
    double query_s;                   // when the position was last asked for
    int64_t server_heard_frames;      // stereo frames heard at the last query, by the server
    int audio_delay_ms;               // the viewer's offset, taken off the position in ms
    int64_t resume_queued_frames;     // settled on: frames the server holds ahead of the next one
                                      // written, once it plays the reopened stream steadily
    double resume_correction_frames;  // the silent position less the server's at the hand-back,
                                      // less the picture delay: what the slew had to work off
    int64_t base_frames;              // server-timed: the music's frame the server's count starts at
};

// Moves the clock to the state event leads to; false, the state kept, where the event does
// not apply to it.
bool sound_clock_take(SoundClock* clock, SoundClockEvent event);
// Whether the clock runs at real time since play_s (silent, lost, or resuming on an output
// opened again), not timed by an output.
bool sound_clock_runs_silent(const SoundClock* clock);
// Whether an output pulls the music; otherwise the drawing thread decodes it.
bool sound_clock_music_pulled(const SoundClock* clock);

// Longest picture delay the position allows for: a show drawing fewer than 4 passes a
// second is shown late rather than decoded further ahead.
constexpr double sound_max_picture_delay_s = 0.25;

// Starts the clock at play: silent, or driven by device callbacks of buffer_frames each
// with latency_frames of output latency beyond the buffer playing.
void sound_clock_start(SoundClock* clock, bool silent, int64_t buffer_frames, int64_t latency_frames, double now_s);
// Records one device callback: started at callback_s, frames_handed taken in total after it.
void sound_clock_note_callback(SoundClock* clock, int64_t frames_handed, double callback_s);
// Starts the clock at play for a device whose sound server reports what is heard.
void sound_clock_start_server_timed(SoundClock* clock, double now_s);
// Records the server's report at a query: frames_handed taken in total, heard_frames of
// them heard at this moment (negative while older audio queued before play is heard).
void sound_clock_note_server(SoundClock* clock, int64_t frames_handed, int64_t heard_frames);
// The device is gone (sound_clock_output_lost): from now_s on the clock runs silent at real
// time from the last position handed out, or, resuming on an output opened again, goes on
// silent as it was.
void sound_clock_continue_silent(SoundClock* clock, double now_s);
// A sound server hears the music again (sound_clock_music_heard, on a clock handing back):
// from now_s on the silent clock hands over to the server's report (frames_handed taken,
// heard_frames of them heard, both counted from the music's frame base_frames). The
// position goes on from where the silent clock is; what the two differ by beyond the
// picture delay (resume_correction_frames) slews away as a change of picture delay does,
// never backwards.
void sound_clock_resume_server_timed(SoundClock* clock, int64_t frames_handed, int64_t heard_frames, double now_s);
// The music's frame to start a reopened stream at, queued_frames ahead of what the server
// plays now: the one the silent clock will be at, less the picture delay, when the server
// plays it. Not below 0.
int64_t sound_clock_resume_frame(const SoundClock* clock, int64_t queued_frames);
// Sets a new output latency; the position slews to it.
void sound_clock_set_latency(SoundClock* clock, int64_t latency_frames);
// Adds one measured picture delay (clamped to 0 .. sound_max_picture_delay_s) to the
// running estimate; the position slews to it.
void sound_clock_note_picture_delay(SoundClock* clock, double delay_s);
// A PipeWire stream's timing, as the graph last reported it.
struct PipeWireTiming {
    int64_t now_ns;    // monotonic ns when the graph reported; 0 before the first report
    int64_t rate_num;  // the unit of delay, rate_num / rate_denom seconds
    int64_t rate_denom;
    int64_t delay;            // time for the next frame the graph takes to reach the device
    int64_t queued_frames;    // written to the stream, not yet taken by the graph
    int64_t buffered_frames;  // taken, still in the stream's resampler
    int64_t quantum_frames;   // frames the graph takes per cycle
};
// Frames of the stream heard at query_ns when frames_written were written in total: what the
// graph has taken less the delay to the device and less the quantum it took at the report
// (the sink plays it over the cycle that follows; the delay leaves it out), played on at the
// output rate since. 0 before the first report.
int64_t pipewire_heard_frames(const PipeWireTiming* timing, int64_t frames_written, int64_t query_ns);
// Position at now_s, in stereo frames: frames handed minus one buffer, interpolated since
// the last callback but never past the frames handed, then shifted by the picture delay
// minus the latency. A change of either moves the shift by at most 5% of the time since
// the last query. Never going backwards. Server-timed: what the server says is heard, never
// past the frames handed, from base_frames on, plus the picture delay, slewed the same way. Silent clock: real
// time since play. Zero before play.
int64_t sound_clock_heard_frames(SoundClock* clock, double now_s);
// The same position in ms, as the outputs hand it out; 32-bit ms wrap after 49 days, as
// the show clock does, less the audio delay (not below 0).
uint32_t sound_clock_heard_ms(SoundClock* clock, double now_s);
