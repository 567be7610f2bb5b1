// SDL's audio device calls as the browser build answers them: there is no SDL device
// here (the page plays the music through Web Audio and the sound layer runs on the
// clock the page feeds it), so opening one fails and the rest have nothing to act on.
// Nor is there a sound server: the pulse and PipeWire outputs never open.
#include "sound/sound_parts.h"

#include <SDL.h>

static bool no_server_open(OutputPull, int64_t* buffer_frames)
{
    *buffer_frames = 0;
    return false;
}

static void no_server_exchange(void (*change)())
{
    change();
}

static void no_server_set_running(bool) {}

static uint32_t no_server_heard_ms(SoundClock*)
{
    return 0;
}

static void no_server_close() {}

static const SoundOutput no_server_output = {no_server_open,     no_server_exchange, no_server_set_running,
                                             no_server_heard_ms, no_server_close,    true};
const SoundOutput pulse_output = no_server_output;
const SoundOutput pipewire_output = no_server_output;

bool pulse_server_is_pipewire()
{
    return false;
}

extern "C" {

SDL_AudioDeviceID SDL_OpenAudioDevice(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int)
{
    SDL_SetError("the page plays the music through Web Audio");
    return 0;
}

void SDL_LockAudioDevice(SDL_AudioDeviceID) {}

void SDL_UnlockAudioDevice(SDL_AudioDeviceID) {}

void SDL_PauseAudioDevice(SDL_AudioDeviceID, int) {}

void SDL_CloseAudioDevice(SDL_AudioDeviceID) {}

}  // extern "C"
