// SDL's audio device calls as the browser build answers them: there is no SDL device
// here (the page plays the music through Web Audio and the sound layer runs on the
// clock the page feeds it), so opening one fails and the rest have nothing to act on.
#include <SDL.h>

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
