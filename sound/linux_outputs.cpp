// The outputs of the soundtrack layer on Linux: the sound servers and ALSA's quirk; see
// sound_parts.h.
#include "sound/sound_parts.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstring>
#include <utility>

// A pulse-protocol server, or a PipeWire daemon. Where PipeWire runs the pulse server, its
// own stream goes first: the graph's timing is first-hand, and the pulse server's runs a
// few ms ahead of it.
int sound_server_outputs(const SoundOutput* outputs[max_server_outputs], bool in_order)
{
    outputs[0] = &pulse_output;
    outputs[1] = &pipewire_output;
    if (in_order && pulse_server_is_pipewire())
        std::swap(outputs[0], outputs[1]);
    return 2;
}

static void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its configuration errors straight onto stderr (nine lines when the machine
// has no sound card), while SDL hands the reason to us; mute them.
void prepare_audio_driver()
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

// The process ends at once under a running callback.
bool output_stops_before_exit()
{
    return false;
}
