// The soundtrack layer: streams, volumes, position and spectrum, over the output (the
// audio device, or the offline clock) and the history of played frames. The drawing
// thread makes every call; the output's own thread only runs pull_music, and a sound
// server lost mid-show is looked for again on a thread of its own (Revival). The layer's
// state is one record: what the threads share, under shared_lock, and what the drawing
// thread owns.
#include "sound/sound_parts.h"

#include "platform/process.h"
#include "support/log.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

struct SoundStream {
    Mp3Decoder* decoder;
    SoundStream* next;  // every stream opened, so shutdown can close them
};

struct SoundUnit {
    int unused;
};

// Frames decoded per step when the drawing thread catches up with the position.
constexpr int64_t catch_up_step_frames = 4096;
constexpr int max_channels = 32;
// Channels at process start, until sound_init asks for others.
constexpr int default_channel_count = 4;

// Every channel at full volume, as at process start.
static constexpr std::array<int, max_channels> full_channel_volumes()
{
    std::array<int, max_channels> volumes{};
    for (int& volume : volumes)
        volume = sound_full_volume;
    return volumes;
}

// The layer's state; SoundLayer{} is its state at process start.
struct SoundLayer {
    // Shared with the output's thread, under shared_lock (the history too).
    struct Shared {
        Mp3Decoder* decoder = nullptr;    // music the output pulls; null plays silence
        float gain = 1.0f;                // master * channel volume, 0 to 1
        int64_t frames_pulled = 0;        // stereo frames handed to the output since play
        int64_t decode_ahead_frames = 0;  // decoded beyond what the output took, so the
                                          // spectrum can end at a position that far ahead
    } shared;
    // Drawing thread only.
    const SoundOutput* output = &device_output;
    bool started = false;
    bool ready = false;                // what sound_init answered
    int64_t output_buffer_frames = 0;  // stereo frames per pull; 0: nothing pulls
    int channel_count = default_channel_count;
    int master_volume = sound_full_volume;
    std::array<int, max_channels> channel_volumes = full_channel_volumes();
    SoundStream* streams = nullptr;
    SoundStream* playing_stream = nullptr;
    int playing_channel = 0;
    int64_t resume_frame = 0;  // the music's frame a reopened output starts at
    SoundClock heard_clock{};  // its state says whether the output pulls the music
    int audio_delay_ms = 0;    // the viewer's offset, given to each clock started
    bool analysis_on = false;
    SoundUnit spectrum_unit{};
    float spectrum_levels[sound_spectrum_levels] = {};
};

static std::mutex shared_lock;
static SoundLayer layer;

// Bringing the sound back after its server went away mid-show: a thread of its own closes
// the lost output and tries the sound servers once a second until one gives a stream, which
// the drawing thread then takes over at its next position query. The drawing thread never
// waits for it: it only looks, with try_lock, whether an output is ready.
struct Revival {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool stop = false;                   // under lock: shutdown wants the thread back
    const SoundOutput* found = nullptr;  // under lock: opened, for the drawing thread
    int64_t found_buffer_frames = 0;     // under lock: its stereo frames per pull
};
static Revival revival;

// How long the tries to reach a sound server again are apart, at least.
constexpr std::chrono::seconds revival_interval(1);

static int64_t frames_at_ms(uint32_t position_ms)
{
    return (int64_t)position_ms * sound_rate_hz / 1000;
}

// Decodes frame_count frames of music (silence past its end or without music), at gain.
static void render_frames(Mp3Decoder* decoder, float gain, float* frames, int64_t frame_count)
{
    int64_t decoded = decoder ? mp3_read(decoder, frames, frame_count) : 0;
    std::fill(frames + 2 * decoded, frames + 2 * frame_count, 0.0f);
    if (gain != 1.0f)
        for (int64_t i = 0; i < 2 * decoded; i++)
            frames[i] *= gain;
}

// The output's thread: decode up to the next buffer and the frames wanted ahead of it,
// keep them for the spectrum, hand the buffer over.
static void pull_music(float* frames, int64_t frame_count)
{
    Mp3Decoder* decoder;
    float gain;
    int64_t decoded_end, wanted_end;
    {
        std::lock_guard<std::mutex> hold(shared_lock);
        decoder = layer.shared.decoder;
        gain = layer.shared.gain;
        decoded_end = history_end_frame();
        wanted_end = layer.shared.frames_pulled + frame_count + layer.shared.decode_ahead_frames;
    }
    // The decoder belongs to this thread while the output plays it.
    static float step[2 * catch_up_step_frames];
    while (decoded_end < wanted_end) {
        int64_t step_frames = std::min(catch_up_step_frames, wanted_end - decoded_end);
        render_frames(decoder, gain, step, step_frames);
        std::lock_guard<std::mutex> hold(shared_lock);
        history_append(step, step_frames);
        decoded_end = history_end_frame();
    }
    std::lock_guard<std::mutex> hold(shared_lock);
    history_read(layer.shared.frames_pulled, frame_count, frames);
    layer.shared.frames_pulled += frame_count;
}

// Without an output pulling the music the drawing thread decodes, up to the frame the
// position has reached.
static void decode_up_to(int64_t end_frame)
{
    Mp3Decoder* decoder = layer.playing_stream ? layer.playing_stream->decoder : nullptr;
    std::lock_guard<std::mutex> hold(shared_lock);
    // A position set backwards past what is kept: decode again from the start, so the
    // history is exactly what a straight run would have.
    if (end_frame - sound_spectrum_window_frames < history_end_frame() - history_frames) {
        if (decoder)
            mp3_rewind(decoder);
        history_clear();
    }
    static float step[2 * catch_up_step_frames];
    while (history_end_frame() < end_frame) {
        int64_t frame_count = std::min(catch_up_step_frames, end_frame - history_end_frame());
        render_frames(decoder, layer.shared.gain, step, frame_count);
        history_append(step, frame_count);
    }
}

// Recomputes the levels from the window of output frames ending at end_frame.
static void refresh_spectrum(int64_t end_frame)
{
    float frames[2 * sound_spectrum_window_frames];
    {
        std::lock_guard<std::mutex> hold(shared_lock);
        history_read(end_frame - sound_spectrum_window_frames, sound_spectrum_window_frames, frames);
    }
    sound_spectrum_of(frames, layer.spectrum_levels);
}

static void update_gain()
{
    float gain = (float)(layer.master_volume * layer.channel_volumes[layer.playing_channel])
        / (sound_full_volume * sound_full_volume);
    std::lock_guard<std::mutex> hold(shared_lock);
    layer.shared.gain = gain;
}

// Opens a stream on the first sound server that answers, in the platform's order. Null
// when none gives one.
static const SoundOutput* open_sound_server(int64_t* buffer_frames)
{
    const SoundOutput* servers[max_server_outputs];
    int server_count = sound_server_outputs(servers, true);
    for (int i = 0; i < server_count; i++)
        if (servers[i]->open(pull_music, buffer_frames))
            return servers[i];
    return nullptr;
}

// The stand-in output while a lost server's output is being brought back: nothing pulls,
// the clock runs silent at real time.
static bool waiting_open(OutputPull, int64_t* buffer_frames)
{
    *buffer_frames = 0;
    return false;
}

static void waiting_exchange(void (*change)())
{
    change();
}

static void waiting_set_running(bool) {}

static uint32_t waiting_heard_ms(SoundClock* clock)
{
    return sound_clock_heard_ms(clock, monotonic_clock_ms() / 1e3);
}

static void waiting_close() {}

static const SoundOutput waiting_output = {waiting_open,     waiting_exchange, waiting_set_running,
                                           waiting_heard_ms, waiting_close,    false};

// The revival thread: closes the lost output, then tries the sound servers once a second,
// quietly, until one gives a stream or shutdown calls it back.
static void revive_sound(const SoundOutput* lost)
{
    lost->close();
    server_stream_open_quietly(true);
    std::unique_lock<std::mutex> hold(revival.lock);
    for (;;) {
        if (revival.wake.wait_for(hold, revival_interval, [] { return revival.stop; }))
            return;
        hold.unlock();
        int64_t buffer_frames = 0;
        const SoundOutput* opened = open_sound_server(&buffer_frames);
        hold.lock();
        if (opened) {
            revival.found = opened;
            revival.found_buffer_frames = buffer_frames;
            return;
        }
    }
}

// The output went away: the drawing thread lets go of it and a thread of its own brings
// the sound back.
static void start_revival()
{
    const SoundOutput* lost = layer.output;
    layer.output = &waiting_output;
    layer.output_buffer_frames = 0;
    // A revival before this one has long since ended: it ended by finding this output.
    if (revival.thread.joinable())
        revival.thread.join();
    revival.stop = false;
    revival.found = nullptr;
    revival.thread = std::thread(revive_sound, lost);
}

// Calls the revival thread back and waits for it; for shutdown.
static void stop_revival()
{
    {
        std::lock_guard<std::mutex> hold(revival.lock);
        revival.stop = true;
    }
    revival.wake.notify_all();
    if (revival.thread.joinable())
        revival.thread.join();
    revival.found = nullptr;
    revival.stop = false;
}

// The music goes on from resume_frame: the frames this thread decoded up to there are in
// the history, the decoder is where this thread left it.
static void resume_music()
{
    std::lock_guard<std::mutex> hold(shared_lock);
    layer.shared.decoder = layer.playing_stream->decoder;
    layer.shared.frames_pulled = layer.resume_frame;
}

// Takes over an output the revival thread opened, if one is ready. It plays silence, and
// the clock stays silent, until the server is heard playing it steadily.
static void adopt_revived_output()
{
    if (layer.output != &waiting_output)
        return;
    std::unique_lock<std::mutex> hold(revival.lock, std::try_to_lock);
    if (!hold.owns_lock() || !revival.found)
        return;
    layer.output = revival.found;
    layer.output_buffer_frames = revival.found_buffer_frames;
    revival.found = nullptr;
    hold.unlock();
    if (!layer.playing_stream || layer.output_buffer_frames <= 0)
        return;
    if (sound_clock_take(&layer.heard_clock, sound_clock_reopened))
        trace_step("sound: a stream opened again on a sound server that answers");
}

// The reopened output's server plays it steadily, resume_queued_frames ahead of the next
// frame written: the music starts at the frame the silent clock will be at when that frame
// is heard, and the output pulls it from then on.
static void start_resumed_music()
{
    int64_t frame = sound_clock_resume_frame(&layer.heard_clock, layer.heard_clock.resume_queued_frames);
    {
        // The frames before it that the output pulls must still be in the history.
        std::lock_guard<std::mutex> hold(shared_lock);
        frame = std::max(frame, history_end_frame() - history_frames / 2);
    }
    layer.resume_frame = frame;
    layer.heard_clock.base_frames = frame;
    sound_clock_take(&layer.heard_clock, sound_clock_music_handed);
    layer.output->exchange(resume_music);
    layer.output->set_running(true);
}

// Starts the audio layer and opens the output (paused); see sound.h.
bool sound_init(int mix_rate_hz, int channels, unsigned flags)
{
    if (layer.started)
        return layer.ready;
    layer.started = true;
    layer.channel_count = std::max(1, std::min(channels, max_channels));
    if (mix_rate_hz != sound_rate_hz)
        log_line("sound: mix rate %d Hz not supported; using %d Hz", mix_rate_hz, sound_rate_hz);
    update_gain();
    // Silent: the device output never opened keeps the real-time clock.
    if (flags & sound_silent)
        return layer.ready = true;
    // A sound server reports what is heard; the platform names those it has, in the order
    // they are tried. SDL's device serves every other driver, and any the user names.
    const char* sdl_driver = getenv("SDL_AUDIODRIVER");
    if (layer.output == &device_output && !(sdl_driver && *sdl_driver)) {
        if (const SoundOutput* server = open_sound_server(&layer.output_buffer_frames)) {
            layer.output = server;
            return layer.ready = true;
        }
    }
    layer.ready = layer.output->open(pull_music, &layer.output_buffer_frames);
    return layer.ready;
}

// Opens an MP3 file as a stream, not yet playing; see sound.h.
SoundStream* sound_stream_open(const char* path, unsigned, int start, int length)
{
    // The show plays whole files; a byte range of a file is not one of them.
    if (start != 0 || length != 0) {
        log_line("sound: %s: byte ranges are not supported (start %d, length %d)", path, start, length);
        return nullptr;
    }
    Mp3Decoder* decoder = mp3_open(path);
    if (!decoder) {
        log_line("sound: %s: %s", path, failure_reason());
        return nullptr;
    }
    SoundStream* stream = new SoundStream{decoder, layer.streams};
    layer.streams = stream;
    return stream;
}

// Whether the output pulls the stream played: it has buffers to pull, and there is music.
static bool output_can_pull()
{
    return layer.output_buffer_frames > 0 && layer.playing_stream != nullptr;
}

// Hands the playing stream to the output from its first frame, with the history empty.
// The output runs it while no pull can run.
static void restart_music()
{
    if (layer.playing_stream)
        mp3_rewind(layer.playing_stream->decoder);
    std::lock_guard<std::mutex> hold(shared_lock);
    layer.shared.decoder = output_can_pull() ? layer.playing_stream->decoder : nullptr;
    layer.shared.frames_pulled = 0;
    history_clear();
}

// Starts the stream on a channel from position 0; see sound.h.
bool sound_stream_play(int channel, SoundStream* stream)
{
    if (channel < 0 || channel >= layer.channel_count) {
        log_line("sound: channel %d does not exist (0 to %d)", channel, layer.channel_count - 1);
        return false;
    }
    layer.playing_channel = channel;
    layer.playing_stream = stream;
    update_gain();
    bool was_pulled = sound_clock_music_pulled(&layer.heard_clock);
    bool pulled = output_can_pull();
    layer.output->exchange(restart_music);
    // A server-timed output reports the latency itself. Otherwise: one more buffer, which
    // the sound server holds while the device plays the other (measured with tools/avsync:
    // 23.1 to 23.4 ms on PulseAudio for 1024 frames).
    if (pulled && layer.output->server_timed)
        sound_clock_start_server_timed(&layer.heard_clock, monotonic_clock_ms() / 1e3);
    else
        sound_clock_start(&layer.heard_clock, !pulled, layer.output_buffer_frames, layer.output_buffer_frames,
                          monotonic_clock_ms() / 1e3);
    layer.heard_clock.audio_delay_ms = layer.audio_delay_ms;
    if (pulled != was_pulled)
        layer.output->set_running(pulled);
    return stream != nullptr;
}

// Starts the stream last played again from position 0, the spectrum cleared; see sound.h.
bool sound_restart_music()
{
    std::fill(std::begin(layer.spectrum_levels), std::end(layer.spectrum_levels), 0.0f);
    return sound_stream_play(layer.playing_channel, layer.playing_stream);
}

// Sets the master volume, 0 to 255, applied to every channel.
void sound_set_master_volume(int volume)
{
    layer.master_volume = std::max(0, std::min(volume, sound_full_volume));
    update_gain();
}

// Sets the volume of a channel, 0 to 255.
void sound_set_volume(int channel, int volume)
{
    if (channel < 0 || channel >= layer.channel_count)
        return;
    layer.channel_volumes[channel] = std::max(0, std::min(volume, sound_full_volume));
    update_gain();
}

// Sets the volume of a channel, 0 to 255; the master volume still applies.
void sound_set_volume_absolute(int channel, int volume)
{
    sound_set_volume(channel, volume);
}

// Notes one measured picture delay; see sound.h.
void sound_note_picture_delay(double delay_s)
{
    if (sound_clock_music_pulled(&layer.heard_clock))
        sound_clock_note_picture_delay(&layer.heard_clock, delay_s);
}

// Sets the audio delay; see sound.h.
void sound_set_audio_delay_ms(int delay_ms)
{
    layer.audio_delay_ms = delay_ms;
    layer.heard_clock.audio_delay_ms = delay_ms;
}

// Position heard in ms, refreshing the spectrum while the analysis is on; see sound.h.
uint32_t sound_stream_time_ms(SoundStream*)
{
    adopt_revived_output();
    uint32_t position_ms = layer.output->heard_ms(&layer.heard_clock);
    SoundClock& clock = layer.heard_clock;
    if (clock.state == sound_clock_stopped)
        return position_ms;
    // The output went away mid-show (again, maybe, before its music was back) and the
    // clock is lost: nothing pulls any more, so this thread decodes on from where the
    // pulls left off, while a sound server is looked for again.
    if (sound_clock_take(&clock, sound_clock_let_go) && layer.output->server_timed)
        start_revival();
    // The reopened output's server plays it steadily: the music goes to it.
    if (clock.state == sound_clock_settled)
        start_resumed_music();
    // The analysis window ends at the millisecond handed out, not at the finer frame count.
    int64_t end_frame = frames_at_ms(position_ms);
    bool pulled = sound_clock_music_pulled(&clock);
    if (pulled) {
        // The position runs ahead of what the output took by at most the shift; one buffer
        // more covers the shift growing before the next pull. Never so far that the frames
        // the output pulls next would be gone from the history.
        std::lock_guard<std::mutex> hold(shared_lock);
        int64_t ahead = std::max<int64_t>(0, (int64_t)std::ceil(layer.heard_clock.shift_frames))
            + std::max<int64_t>(0, -(int64_t)layer.audio_delay_ms * sound_rate_hz / 1000);
        layer.shared.decode_ahead_frames = std::min(ahead + layer.output_buffer_frames, history_frames / 2);
    }
    if (!pulled)
        decode_up_to(end_frame);
    if (layer.analysis_on)
        refresh_spectrum(end_frame);
    return position_ms;
}

// The spectrum analysis unit.
SoundUnit* sound_spectrum_unit()
{
    return &layer.spectrum_unit;
}

// Switches the spectrum analysis on or off; while off the levels keep their last values.
void sound_unit_set_active(SoundUnit*, bool active)
{
    layer.analysis_on = active;
}

// Address of the 512 spectrum levels.
float* sound_spectrum()
{
    return layer.spectrum_levels;
}

// Offline rendering: no device, the position is set by the caller; see sound.h.
void sound_use_offline_clock()
{
    layer.output = &offline_output;
}

// Sets the offline position, in ms.
void sound_set_offline_position_ms(uint32_t position_ms)
{
    offline_output_set_position_ms(position_ms);
}

// Returns the layer to its state at process start; see sound.h.
void sound_shutdown()
{
    // A revival under way owns the outputs until it is back.
    stop_revival();
    // Every output: the offline one may have been chosen after a device was opened.
    const SoundOutput* servers[max_server_outputs];
    int server_count = sound_server_outputs(servers, false);
    for (int i = 0; i < server_count; i++)
        servers[i]->close();
    device_output.close();
    offline_output.close();
    while (layer.streams) {
        SoundStream* next = layer.streams->next;
        mp3_close(layer.streams->decoder);
        delete layer.streams;
        layer.streams = next;
    }
    std::lock_guard<std::mutex> hold(shared_lock);
    history_clear();
    layer = SoundLayer{};
}

// See sound.h. Only the output: the streams and the history are left for the process end.
void sound_end_for_exit()
{
    if (output_stops_before_exit())
        layer.output->close();
}
