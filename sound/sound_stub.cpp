/*
 * Soundless build of the sound interface: start-up, opening and playing report failure, the stream
 * time stays 0, and the setters ignore their arguments.
 */
#include "sound/sound.h"

// Zeroed as a static and not written here, so sound_spectrum() gives readers a valid array of
// silent levels rather than null.
static float spectrum[sound_spectrum_levels];
bool sound_init(int, int, unsigned) { return false; }
SoundStream* sound_stream_open(const char*, unsigned, int, int) { return nullptr; }
bool sound_stream_play(int, SoundStream*) { return false; }
void sound_set_master_volume(int) {}
void sound_set_volume(int, int) {}
void sound_set_volume_absolute(int, int) {}
uint32_t sound_stream_time_ms(SoundStream*) { return 0; }
// The null unit may be passed on to sound_unit_set_active, which never touches it.
SoundUnit* sound_spectrum_unit() { return nullptr; }
void sound_unit_set_active(SoundUnit*, bool) {}
float* sound_spectrum() { return spectrum; }
void sound_use_offline_clock() {}
void sound_set_offline_position_ms(uint32_t) {}
