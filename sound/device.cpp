// SDL's audio device as an output of the soundtrack layer, its driver readied by the
// platform: the output of Linux and Windows when no sound server gives a stream.
#include "sound/sound_parts.h"

#include "platform/process.h"
#include "support/log.h"

#include <SDL.h>

#include <cstring>

// Frames the device asks for per pull: 23 ms at 44100 Hz.
constexpr int device_buffer_request_frames = 1024;

// SDL's audio device. SDL holds the device lock around every callback, so the counts below
// are read and reset under SDL_LockAudioDevice.
static bool audio_subsystem_up;
static SDL_AudioDeviceID device;  // 0 when there is none
static OutputPull device_pull;
static int64_t frames_handed;  // stereo frames the device has taken since play
static double callback_s;      // when the last callback started, monotonic s

// SDL's audio thread: the layer fills the buffer; the count and the time are noted.
static void device_callback(void*, Uint8* bytes, int byte_count)
{
    double started_s = monotonic_clock_ms() / 1e3;
    int64_t frame_count = byte_count / (int)(2 * sizeof(float));
    device_pull((float*)bytes, frame_count);
    frames_handed += frame_count;
    callback_s = started_s;
}

static bool device_open(OutputPull pull, int64_t* buffer_frames)
{
    *buffer_frames = 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log_line("sound: no audio device (%s); the show runs silent at real time", SDL_GetError());
        return false;
    }
    audio_subsystem_up = true;
    prepare_audio_driver();
    device_pull = pull;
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
    *buffer_frames = obtained.samples;
    return true;
}

static void device_exchange(void (*change)())
{
    // The callback runs under the device lock: while it is held the decoder can change hands.
    if (device != 0)
        SDL_LockAudioDevice(device);
    change();
    frames_handed = 0;
    if (device != 0)
        SDL_UnlockAudioDevice(device);
}

static void device_set_running(bool running)
{
    if (device != 0)
        SDL_PauseAudioDevice(device, running ? 0 : 1);
}

static uint32_t device_heard_ms(SoundClock* clock)
{
    if (device != 0 && !sound_clock_runs_silent(clock)) {
        SDL_LockAudioDevice(device);
        sound_clock_note_callback(clock, frames_handed, callback_s);
        SDL_UnlockAudioDevice(device);
    }
    return sound_clock_heard_ms(clock, monotonic_clock_ms() / 1e3);
}

static void device_close()
{
    if (device != 0)
        SDL_CloseAudioDevice(device);
    device = 0;
    if (audio_subsystem_up)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_subsystem_up = false;
    device_pull = nullptr;
    frames_handed = 0;
    callback_s = 0;
}

const SoundOutput device_output = {device_open,     device_exchange, device_set_running,
                                   device_heard_ms, device_close,    false};
