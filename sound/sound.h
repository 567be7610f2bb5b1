// The soundtrack layer: one MP3 music stream played through the audio device, the
// position of what is heard, and a spectrum of the audio at that position.
//
// Glossary
//   sample  one float of one channel, in [-1, 1]
//   frame   one sample per channel; the output is stereo, so a frame is 2 samples
//   rate    frames per second; the output and the analysis run at 44100 Hz
//   buffer  the frames the audio device takes in one callback
//   position  milliseconds of music heard: frames the device consumed, minus its output
//           latency, never going backwards
#pragma once

#include <cstdint>

// Open mode of a music stream: accurate length and seeking from a header scan.
constexpr unsigned sound_mode_accurate = 0x20000;

// Levels in the spectrum array; level k is centred at k * 44100 / 1024 Hz.
constexpr int sound_spectrum_levels = 512;

struct SoundStream;
struct SoundUnit;

// Starts the audio layer: mix rate in Hz, number of channels (only channel 0 carries the
// music), flags (none defined). False, with one log line, when no device can be had; the
// layer then keeps a silent clock.
bool sound_init(int mix_rate_hz, int channels, unsigned flags);

// Opens an MP3 file as a stream, not yet playing. start and length in bytes, 0 for the
// whole file. Null, with one log line naming the file and the reason, when refused.
SoundStream* sound_stream_open(const char* path, unsigned mode, int start, int length);

// Starts the stream on a channel from position 0. A null stream starts the silent clock.
bool sound_stream_play(int channel, SoundStream* stream);

// Volumes, 0 to 255.
void sound_set_master_volume(int volume);
void sound_set_volume(int channel, int volume);
void sound_set_volume_absolute(int channel, int volume);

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

// Offline rendering: call before sound_init. No device is opened; the position is the one
// set with sound_set_offline_position_ms, and the music is decoded up to it on demand, so
// the spectrum is the one the show would see at that position.
void sound_use_offline_clock();
void sound_set_offline_position_ms(uint32_t position_ms);
