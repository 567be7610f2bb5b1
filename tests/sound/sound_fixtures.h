// Test material for the sound layer: synthesised PCM, encoded to MP3 by the lame program
// in a temporary folder that lives as long as the test program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Interleaved PCM: frame_count frames of channels samples each.
struct Pcm {
    int rate_hz;
    int channels;
    std::vector<float> samples;
};

// A sine of frequency_hz at amplitude, on every channel, silent before start_frame.
Pcm sine_pcm(int rate_hz, int channels, int64_t frame_count, double frequency_hz, double amplitude,
             int64_t start_frame = 0);
// A sine whose frequency rises from start_hz by hz_per_s each second, at amplitude, on
// every channel: what is heard tells where in it one is.
Pcm chirp_pcm(int rate_hz, int channels, int64_t frame_count, double start_hz, double hz_per_s, double amplitude);
// Full-scale white noise from a fixed seed.
Pcm noise_pcm(int rate_hz, int channels, int64_t frame_count);
// A full-scale square wave of frequency_hz.
Pcm square_pcm(int rate_hz, int channels, int64_t frame_count, double frequency_hz);
// Frequency at the centre of spectrum band k.
double band_hz(int band);

// Path of a file in the test program's temporary folder.
std::string fixture_path(const std::string& name);
// Writes pcm as a 16-bit WAV file; returns the path.
std::string write_wav(const std::string& name, const Pcm& pcm);
// Encodes pcm with lame and the given options; returns the MP3's path.
std::string make_mp3(const std::string& name, const Pcm& pcm, const std::string& lame_options);
// Writes bytes to a file; returns the path.
std::string write_file(const std::string& name, const std::string& bytes);
std::string read_file(const std::string& path);

// Decodes a whole MP3 with the layer's decoder; empty when refused.
std::vector<float> decode_all(const std::string& path);

// Number of lines in text.
int line_count(const std::string& text);
