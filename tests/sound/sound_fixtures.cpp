/*
 * Builds test songs: the generators fill interleaved float samples, write_wav turns them into
 * 16-bit PCM, and make_mp3 passes that WAV to the lame program through the shell. Every file is
 * placed by fixture_path, which makes the temporary folder on its first call, and a static object
 * removes the folder at exit. Reusing a name overwrites the earlier file. decode_all goes the
 * other way, from an MP3 back to samples.
 */
#include "tests/sound/sound_fixtures.h"

#include "sound/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sstream>

Pcm sine_pcm(int rate_hz, int channels, int64_t frame_count, double frequency_hz, double amplitude, int64_t start_frame)
{
    Pcm pcm{rate_hz, channels, std::vector<float>(frame_count * channels, 0.0f)};
    for (int64_t i = start_frame; i < frame_count; i++) {
        // Phase counts from start_frame, so a late tone starts at a zero crossing instead of with
        // a jump.
        float value = (float)(amplitude * std::sin(2 * M_PI * frequency_hz * (i - start_frame) / rate_hz));
        for (int c = 0; c < channels; c++)
            pcm.samples[i * channels + c] = value;
    }
    return pcm;
}

Pcm chirp_pcm(int rate_hz, int channels, int64_t frame_count, double start_hz, double hz_per_s, double amplitude)
{
    Pcm pcm{rate_hz, channels, std::vector<float>(frame_count * channels, 0.0f)};
    for (int64_t i = 0; i < frame_count; i++) {
        double t = (double)i / rate_hz;
        // The phase is the integral of start_hz + hz_per_s * t; without the halving the pitch
        // would rise twice as fast.
        float value = (float)(amplitude * std::sin(2 * M_PI * (start_hz * t + hz_per_s * t * t / 2)));
        for (int c = 0; c < channels; c++)
            pcm.samples[i * channels + c] = value;
    }
    return pcm;
}

Pcm noise_pcm(int rate_hz, int channels, int64_t frame_count)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> full_scale(-1.0f, 1.0f);
    Pcm pcm{rate_hz, channels, std::vector<float>(frame_count * channels)};
    for (float& sample : pcm.samples)
        sample = full_scale(rng);
    return pcm;
}

Pcm square_pcm(int rate_hz, int channels, int64_t frame_count, double frequency_hz)
{
    Pcm pcm = sine_pcm(rate_hz, channels, frame_count, frequency_hz, 1.0);
    // Zero counts as positive, so the first frame is +1.
    for (float& sample : pcm.samples)
        sample = sample >= 0 ? 1.0f : -1.0f;
    return pcm;
}

double band_hz(int band)
{
    // Band 10 is about 430.7 Hz: 10 whole cycles in 1024 frames at 44100 Hz.
    return band * 44100.0 / 1024.0;
}

// The temporary folder, removed when the program ends.
static struct FixtureFolder {
    std::string path;
    ~FixtureFolder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
} fixture_folder;

std::string fixture_path(const std::string& name)
{
    if (fixture_folder.path.empty()) {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/sound_test_XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("cannot make a temporary folder");
        fixture_folder.path = pattern;
    }
    return fixture_folder.path + "/" + name;
}

static void put_u32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out += (char)(value >> (8 * i));
}

static void put_u16(std::string& out, uint16_t value)
{
    out += (char)value;
    out += (char)(value >> 8);
}

std::string write_wav(const std::string& name, const Pcm& pcm)
{
    std::string data;
    for (float sample : pcm.samples) {
        // 16-bit PCM, rounded, full scale clipped to 32767.
        long value = std::lround(std::max(-1.0f, std::min(1.0f, sample)) * 32767.0f);
        put_u16(data, (uint16_t)(int16_t)value);
    }
    std::string wav = "RIFF";
    // Size of everything after these first 8 bytes: 36 of header plus the samples, so 100 stereo
    // frames give 436.
    put_u32(wav, 36 + (uint32_t)data.size());
    wav += "WAVEfmt ";
    put_u32(wav, 16);
    put_u16(wav, 1);
    put_u16(wav, (uint16_t)pcm.channels);
    put_u32(wav, (uint32_t)pcm.rate_hz);
    put_u32(wav, (uint32_t)(pcm.rate_hz * pcm.channels * 2));
    put_u16(wav, (uint16_t)(pcm.channels * 2));
    put_u16(wav, 16);
    wav += "data";
    put_u32(wav, (uint32_t)data.size());
    return write_file(name, wav + data);
}

std::string make_mp3(const std::string& name, const Pcm& pcm, const std::string& lame_options)
{
    std::string wav = write_wav(name + ".wav", pcm);
    std::string mp3 = fixture_path(name);
    // lame_options stays unquoted so that the shell splits it into arguments; the quoted paths
    // must hold no single quote.
    std::string command = "lame --quiet " + lame_options + " '" + wav + "' '" + mp3 + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("lame failed: " + command);
    return mp3;
}

std::string write_file(const std::string& name, const std::string& bytes)
{
    std::string path = fixture_path(name);
    // The temporary stream closes at the end of this statement, so lame finds the whole file on
    // disk.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<float> decode_all(const std::string& path)
{
    Mp3Decoder* decoder = mp3_open(path.c_str());
    if (!decoder)
        return {};
    std::vector<float> frames;
    float chunk[2 * 1000];
    // got counts stereo frames, two floats each; 0 ends the loop.
    while (int64_t got = mp3_read(decoder, chunk, 1000))
        frames.insert(frames.end(), chunk, chunk + 2 * got);
    mp3_close(decoder);
    return frames;
}

int line_count(const std::string& text)
{
    int lines = 0;
    // Counts newlines, so an unfinished last line is left out: two lines with one newline between
    // them give 1.
    for (char c : text)
        lines += c == '\n';
    return lines;
}
