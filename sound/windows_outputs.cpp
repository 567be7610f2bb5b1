// The outputs of the soundtrack layer on Windows: no sound server to reach past SDL, whose
// device is WASAPI's; see sound_parts.h.
#include "sound/sound_parts.h"

// None: SDL's device is the output.
int sound_server_outputs(const SoundOutput* [max_server_outputs], bool)
{
    return 0;
}

// WASAPI says nothing on its own.
void prepare_audio_driver() {}

// WASAPI's thread and stream go before the process does.
bool output_stops_before_exit()
{
    return true;
}

// No server streams whose opens could speak: the revival of a lost server never starts here.
void server_stream_open_quietly(bool) {}
