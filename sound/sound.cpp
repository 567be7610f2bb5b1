// The soundtrack layer: device, stream, position and spectrum. The drawing thread makes
// every call; SDL's audio thread only runs device_callback. What the two share sits in
// `shared`, under shared_lock.
#include "sound/sound.h"

#include "support/support.h"

#include <SDL.h>
#include <dlfcn.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

struct SoundStream {
    Mp3Decoder* decoder;
    SoundStream* next;  // every stream opened, so shutdown can close them
};

struct SoundUnit {
    int unused;
};

// Frames the spectrum looks at, and the FFT size.
constexpr int window_frames = 1024;
// Frames the device asks for per callback: 23 ms at 44100 Hz, which is also the latency
// the position subtracts.
constexpr int device_buffer_request_frames = 1024;
// Decoded audio kept for the spectrum: about 0.74 s, far more than the position can lag
// behind the newest decoded frame.
constexpr int64_t history_frames = 32768;
// Frames decoded per step when the drawing thread catches up with the position.
constexpr int64_t catch_up_step_frames = 4096;
constexpr int max_channels = 32;

// Shared with the audio thread.
static std::mutex shared_lock;
static struct {
    Mp3Decoder* decoder;                 // music going to the device; null plays silence
    float gain;                          // master * channel volume, 0 to 1
    int64_t frames_handed;               // stereo frames the device has taken since play
    double callback_s;                   // when the last callback started, monotonic s
    float history[history_frames][2];    // output frame f at index f % history_frames
    int64_t history_end_frame;           // frames written so far; older than
                                         // history_end_frame - history_frames are gone
} shared;

// Drawing thread only.
static bool layer_started;
static bool offline;
static uint32_t offline_position_ms;
static bool audio_subsystem_up;
static SDL_AudioDeviceID device;         // 0 when there is none
static int64_t device_buffer_frames;     // stereo frames per callback, as obtained
static int channel_count = 4;
static int master_volume = sound_full_volume;
// Every channel at full volume, as at process start.
static constexpr std::array<int, max_channels> full_channel_volumes()
{
    std::array<int, max_channels> volumes{};
    for (int& volume : volumes)
        volume = sound_full_volume;
    return volumes;
}
static std::array<int, max_channels> channel_volumes = full_channel_volumes();
static SoundStream* streams;
static SoundStream* playing_stream;
static int playing_channel;
static bool device_playing;              // the device pulls the music; else this thread decodes
static SoundClock heard_clock;
static bool analysis_on;
static SoundUnit spectrum_unit;
static float spectrum_levels[sound_spectrum_levels];
static kiss_fftr_cfg fft;
static float hann_window[window_frames];
static float hann_sum;

static double monotonic_s()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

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

// Appends output frames to the history. Caller holds shared_lock.
static void remember_frames(const float* frames, int64_t frame_count)
{
    for (int64_t i = 0; i < frame_count; i++) {
        float* slot = shared.history[(shared.history_end_frame + i) % history_frames];
        slot[0] = frames[2 * i];
        slot[1] = frames[2 * i + 1];
    }
    shared.history_end_frame += frame_count;
}

static void forget_history()
{
    std::lock_guard<std::mutex> hold(shared_lock);
    shared.history_end_frame = 0;
    shared.frames_handed = 0;
}

// SDL's audio thread: decode the next buffer, keep it for the spectrum, note the time.
static void device_callback(void*, Uint8* bytes, int byte_count)
{
    double callback_s = monotonic_s();
    float* frames = (float*)bytes;
    int64_t frame_count = byte_count / (int)(2 * sizeof(float));
    Mp3Decoder* decoder;
    float gain;
    {
        std::lock_guard<std::mutex> hold(shared_lock);
        decoder = shared.decoder;
        gain = shared.gain;
    }
    // The decoder belongs to this thread while the device plays it.
    render_frames(decoder, gain, frames, frame_count);
    std::lock_guard<std::mutex> hold(shared_lock);
    remember_frames(frames, frame_count);
    shared.frames_handed += frame_count;
    shared.callback_s = callback_s;
}

// Without a device the drawing thread decodes, up to the frame the position has reached.
static void decode_up_to(int64_t end_frame)
{
    Mp3Decoder* decoder = playing_stream ? playing_stream->decoder : nullptr;
    std::lock_guard<std::mutex> hold(shared_lock);
    // A position set backwards past what is kept: decode again from the start, so the
    // history is exactly what a straight run would have.
    if (end_frame - window_frames < shared.history_end_frame - history_frames) {
        if (decoder)
            mp3_rewind(decoder);
        shared.history_end_frame = 0;
    }
    static float step[2 * catch_up_step_frames];
    while (shared.history_end_frame < end_frame) {
        int64_t frame_count = std::min(catch_up_step_frames, end_frame - shared.history_end_frame);
        render_frames(decoder, shared.gain, step, frame_count);
        remember_frames(step, frame_count);
    }
}

// Recomputes the levels from the window of output frames ending at end_frame.
static void refresh_spectrum(int64_t end_frame)
{
    if (!fft) {
        fft = kiss_fftr_alloc(window_frames, 0, nullptr, nullptr);
        // Periodic Hann window: a sine centred on a band leaks nothing into the others.
        hann_sum = 0;
        for (int i = 0; i < window_frames; i++) {
            // Computed in double, used in single precision like the FFT.
            hann_window[i] = (float)(0.5 - 0.5 * std::cos(2 * M_PI * i / window_frames));
            hann_sum += hann_window[i];
        }
    }
    float mono[window_frames];
    {
        std::lock_guard<std::mutex> hold(shared_lock);
        int64_t oldest_kept = std::max<int64_t>(0, shared.history_end_frame - history_frames);
        for (int i = 0; i < window_frames; i++) {
            int64_t frame = end_frame - window_frames + i;
            if (frame < oldest_kept || frame >= shared.history_end_frame) {
                mono[i] = 0;
                continue;
            }
            const float* slot = shared.history[frame % history_frames];
            mono[i] = (slot[0] + slot[1]) * 0.5f;
        }
    }
    for (int i = 0; i < window_frames; i++)
        mono[i] *= hann_window[i];
    kiss_fft_cpx bins[window_frames / 2 + 1];
    kiss_fftr(fft, mono, bins);
    // A sine of amplitude a centred on band k gives |X_k| = a * sum(w) / 2.
    for (int k = 0; k < sound_spectrum_levels; k++) {
        float level = 2.0f * std::hypot(bins[k].r, bins[k].i) / hann_sum;
        spectrum_levels[k] = std::min(1.0f, std::max(0.0f, level));
    }
}

static void update_gain()
{
    float gain = (float)(master_volume * channel_volumes[playing_channel]) / (sound_full_volume * sound_full_volume);
    std::lock_guard<std::mutex> hold(shared_lock);
    shared.gain = gain;
}

static void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its configuration errors straight onto stderr (nine lines when the machine
// has no sound card), while SDL hands the reason to us; mute them.
static void mute_alsa_messages()
{
    const char* driver = SDL_GetCurrentAudioDriver();
    if (!driver || strcmp(driver, "alsa") != 0)
        return;
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (!alsa)
        return;
    typedef void (*ErrorHandler)(const char*, int, const char*, int, const char*, ...);
    typedef int (*SetErrorHandler)(ErrorHandler);
    SetErrorHandler set_handler = (SetErrorHandler)dlsym(alsa, "snd_lib_error_set_handler");
    if (set_handler)
        set_handler(quiet_alsa);
    dlclose(alsa);
}

// Starts the audio layer and opens the device (paused); see sound.h.
bool sound_init(int mix_rate_hz, int channels, unsigned)
{
    if (layer_started)
        return offline || device != 0;
    layer_started = true;
    channel_count = std::max(1, std::min(channels, max_channels));
    if (mix_rate_hz != sound_rate_hz)
        log_line("sound: mix rate %d Hz not supported; using %d Hz", mix_rate_hz, sound_rate_hz);
    update_gain();
    if (offline)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log_line("sound: no audio device (%s); the show runs silent at real time", SDL_GetError());
        return false;
    }
    audio_subsystem_up = true;
    mute_alsa_messages();
    SDL_AudioSpec wanted{};
    SDL_AudioSpec obtained{};
    wanted.freq = sound_rate_hz;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = device_buffer_request_frames;
    wanted.callback = device_callback;
    // No changes allowed: SDL converts to whatever the hardware takes, so the callback
    // always fills stereo float frames at 44100 Hz.
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        log_line("sound: no audio device (%s); the show runs silent at real time", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audio_subsystem_up = false;
        return false;
    }
    device_buffer_frames = obtained.samples;
    return true;
}

// Opens an MP3 file as a stream, not yet playing; see sound.h.
SoundStream* sound_stream_open(const char* path, unsigned, int start, int length)
{
    // The show plays whole files; a byte range of a file is not one of them.
    if (start != 0 || length != 0) {
        log_line("sound: %s: byte ranges are not supported (start %d, length %d)", path, start, length);
        return nullptr;
    }
    char reason[256];
    Mp3Decoder* decoder = mp3_open(path, reason, sizeof reason);
    if (!decoder) {
        log_line("sound: %s: %s", path, reason);
        return nullptr;
    }
    SoundStream* stream = new SoundStream{decoder, streams};
    streams = stream;
    return stream;
}

// Starts the stream on a channel from position 0; see sound.h.
bool sound_stream_play(int channel, SoundStream* stream)
{
    if (channel < 0 || channel >= channel_count) {
        log_line("sound: channel %d does not exist (0 to %d)", channel, channel_count - 1);
        return false;
    }
    playing_channel = channel;
    playing_stream = stream;
    update_gain();
    bool was_playing = device_playing;
    device_playing = device != 0 && stream != nullptr;
    if (device != 0) {
        // The callback runs under the device lock: while it is held the decoder can change hands.
        SDL_LockAudioDevice(device);
        if (stream)
            mp3_rewind(stream->decoder);
        {
            std::lock_guard<std::mutex> hold(shared_lock);
            shared.decoder = device_playing ? stream->decoder : nullptr;
        }
        forget_history();
        SDL_UnlockAudioDevice(device);
    } else {
        if (stream)
            mp3_rewind(stream->decoder);
        forget_history();
    }
    sound_clock_start(&heard_clock, !device_playing, device_buffer_frames, monotonic_s());
    if (device_playing != was_playing)
        SDL_PauseAudioDevice(device, device_playing ? 0 : 1);
    return stream != nullptr;
}

// Sets the master volume, 0 to 255, applied to every channel.
void sound_set_master_volume(int volume)
{
    master_volume = std::max(0, std::min(volume, sound_full_volume));
    update_gain();
}

// Sets the volume of a channel, 0 to 255.
void sound_set_volume(int channel, int volume)
{
    if (channel < 0 || channel >= channel_count)
        return;
    channel_volumes[channel] = std::max(0, std::min(volume, sound_full_volume));
    update_gain();
}

// Sets the volume of a channel, 0 to 255; the master volume still applies.
void sound_set_volume_absolute(int channel, int volume)
{
    sound_set_volume(channel, volume);
}

// Position heard in ms, refreshing the spectrum while the analysis is on; see sound.h.
uint32_t sound_stream_time_ms(SoundStream*)
{
    uint32_t position_ms = offline_position_ms;
    if (!offline) {
        if (device_playing) {
            std::lock_guard<std::mutex> hold(shared_lock);
            sound_clock_note_callback(&heard_clock, shared.frames_handed, shared.callback_s);
        }
        int64_t heard_frames = sound_clock_heard_frames(&heard_clock, monotonic_s());
        // 32-bit milliseconds wrap after 49 days, as the show clock does.
        position_ms = (uint32_t)(heard_frames * 1000 / sound_rate_hz);
    }
    if (!heard_clock.playing)
        return position_ms;
    // The analysis window ends at the millisecond handed out, not at the finer frame count.
    int64_t end_frame = frames_at_ms(position_ms);
    if (!device_playing)
        decode_up_to(end_frame);
    if (analysis_on)
        refresh_spectrum(end_frame);
    return position_ms;
}

// The spectrum analysis unit.
SoundUnit* sound_spectrum_unit()
{
    return &spectrum_unit;
}

// Switches the spectrum analysis on or off; while off the levels keep their last values.
void sound_unit_set_active(SoundUnit*, bool active)
{
    analysis_on = active;
}

// Address of the 512 spectrum levels.
float* sound_spectrum()
{
    return spectrum_levels;
}

// Offline rendering: no device, the position is set by the caller; see sound.h.
void sound_use_offline_clock()
{
    offline = true;
}

// Sets the offline position, in ms.
void sound_set_offline_position_ms(uint32_t position_ms)
{
    offline_position_ms = position_ms;
}

// Returns the layer to its state at process start; see sound.h.
void sound_shutdown()
{
    if (device != 0)
        SDL_CloseAudioDevice(device);
    device = 0;
    if (audio_subsystem_up)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_subsystem_up = false;
    {
        std::lock_guard<std::mutex> hold(shared_lock);
        shared.decoder = nullptr;
        shared.history_end_frame = 0;
        shared.frames_handed = 0;
        shared.callback_s = 0;
    }
    while (streams) {
        SoundStream* next = streams->next;
        mp3_close(streams->decoder);
        delete streams;
        streams = next;
    }
    playing_stream = nullptr;
    playing_channel = 0;
    device_playing = false;
    device_buffer_frames = 0;
    heard_clock = SoundClock{};
    layer_started = false;
    offline = false;
    offline_position_ms = 0;
    analysis_on = false;
    channel_count = 4;
    master_volume = sound_full_volume;
    channel_volumes = full_channel_volumes();
    update_gain();
    std::fill(spectrum_levels, spectrum_levels + sound_spectrum_levels, 0.0f);
}
