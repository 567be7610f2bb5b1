// The spectrum, through the offline clock the capture tool uses: the same decoding and
// analysis the show runs, at positions the test chooses.
#include "sound/sound.h"
#include "tests/sound/sound_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Opens path in offline mode, playing, at the given master volume, analysis on.
static SoundStream* start_offline(const std::string& path, int master_volume)
{
    sound_use_offline_clock();
    sound_init(44100, 4, 0);
    SoundStream* stream = sound_stream_open(path.c_str(), sound_mode_accurate, 0, 0);
    sound_stream_play(0, stream);
    // Both channel volumes are at full, leaving the master volume as the one factor that varies
    // between cases: at 128 a 0.5 sine should read 0.5 * 128 / 255, about 0.251.
    sound_set_master_volume(master_volume);
    sound_set_volume(0, 255);
    sound_set_volume_absolute(0, 255);
    sound_unit_set_active(sound_spectrum_unit(), true);
    return stream;
}

static std::vector<float> levels_at(SoundStream* stream, uint32_t position_ms)
{
    // Order matters: the time query refreshes the levels for the position just set, so they are
    // read after it.
    sound_set_offline_position_ms(position_ms);
    EXPECT_EQ(sound_stream_time_ms(stream), position_ms);
    const float* levels = sound_spectrum();
    // A copy, since sound_spectrum hands out the same array again and the next refresh overwrites
    // it.
    return std::vector<float>(levels, levels + sound_spectrum_levels);
}

TEST(Spectrum, LevelsOfKnownSignals)
{
    // The number also names the MP3, so cases with the same signal rewrite the same file with the
    // same content.
    enum Signal { sine_band_10, sine_band_174, tone_from_1s_band_40, silence, noise, square_band_10 };
    struct Case {
        const char* name;
        Signal signal;
        int master_volume;
        uint32_t position_ms;
        int band;  // band to read; -1: none in particular
        float want_level;
        float tolerance;
        float others_below;  // every band more than 2 away from band stays below this
    };
    // Wanted levels of the sines are their amplitudes. The late tone is read 10 ms before it
    // starts and 30 ms after, longer than the 23.2 ms that 1024 frames last, so the second reading
    // should show the full 0.5.
    const Case cases[] = {
        {"sine on band 10 at 0.5", sine_band_10, 255, 1500, 10, 0.5f, 0.02f, 0.01f},
        {"sine on band 174 at 0.25", sine_band_174, 255, 1500, 174, 0.25f, 0.02f, 0.01f},
        {"after volume: band 10 at master 128", sine_band_10, 128, 1500, 10, 0.5f * 128 / 255, 0.02f, 0.01f},
        {"tone from 1.000 s, window ends at 990 ms", tone_from_1s_band_40, 255, 990, 40, 0.0f, 0.01f, 0.01f},
        {"tone from 1.000 s, window ends at 1030 ms", tone_from_1s_band_40, 255, 1030, 40, 0.5f, 0.03f, 0.02f},
        {"silence", silence, 255, 1500, -1, 0.0f, 0.0f, 1e-6f},
        {"full-scale noise", noise, 255, 1500, -1, 0.0f, 0.0f, 1.0f},
        {"full-scale square on band 10 (4/pi) is clamped", square_band_10, 255, 1500, 10, 1.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t frames = 2 * 44100;
        // All zeros already, so the silence case needs no branch below.
        Pcm pcm{44100, 2, std::vector<float>(2 * frames, 0.0f)};
        if (c.signal == sine_band_10)
            pcm = sine_pcm(44100, 2, frames, band_hz(10), 0.5);
        if (c.signal == sine_band_174)
            pcm = sine_pcm(44100, 2, frames, band_hz(174), 0.25);
        if (c.signal == tone_from_1s_band_40)
            pcm = sine_pcm(44100, 2, frames, band_hz(40), 0.5, 44100);
        if (c.signal == noise)
            pcm = noise_pcm(44100, 2, frames);
        if (c.signal == square_band_10)
            pcm = square_pcm(44100, 2, frames, band_hz(10));
        std::string path = make_mp3("signal" + std::to_string(c.signal) + ".mp3", pcm, "-b 256");
        SoundStream* stream = start_offline(path, c.master_volume);
        ASSERT_NE(stream, nullptr);

        std::vector<float> levels = levels_at(stream, c.position_ms);
        // Band -1 must not be used as an index.
        if (c.band >= 0) {
            EXPECT_NEAR(levels[c.band], c.want_level, c.tolerance);
        }
        float highest = 0;
        for (int k = 0; k < sound_spectrum_levels; k++) {
            ASSERT_GE(levels[k], 0.0f) << "band " << k;
            ASSERT_LE(levels[k], 1.0f) << "band " << k;
            highest = std::max(highest, levels[k]);
            // A tone spreads into neighbouring bands, so for band 10 bands 8 to 12 are exempt;
            // with band -1 every band is held to the limit.
            if (c.band < 0 || std::abs(k - c.band) > 2) {
                EXPECT_LE(levels[k], c.others_below) << "band " << k;
            }
        }
        // The limit of 1.0 for noise would also pass with all levels at zero, hence this check.
        if (c.signal == noise) {
            EXPECT_GT(highest, 0.0f);
        }
        sound_shutdown();
    }
}

TEST(Spectrum, StableAddressFrozenWhileOffAndRepeatableBackwards)
{
    // No sound_init has run in this test yet; after LevelsOfKnownSignals in the same program, this
    // also requires that shutdown leaves the levels at zero.
    float* levels = sound_spectrum();
    for (int k = 0; k < sound_spectrum_levels; k++)
        ASSERT_EQ(levels[k], 0.0f) << "before any analysis, band " << k;

    std::string path = make_mp3("tone.mp3", sine_pcm(44100, 2, 3 * 44100, band_hz(10), 0.5), "-b 192");
    SoundStream* stream = start_offline(path, 255);
    std::vector<float> at_1500 = levels_at(stream, 1500);
    EXPECT_NEAR(at_1500[10], 0.5f, 0.02f);
    EXPECT_EQ(sound_spectrum(), levels);

    // Off: the levels stay as they were, even past the end of the song.
    sound_unit_set_active(sound_spectrum_unit(), false);
    // The song lasts 3 s, so 4000 ms is past its end; the vectors must match exactly, float for
    // float.
    EXPECT_EQ(levels_at(stream, 4000), at_1500);

    // Back on past the end: silence. Then back to 1.5 s: the same levels as the straight run.
    sound_unit_set_active(sound_spectrum_unit(), true);
    std::vector<float> past_end = levels_at(stream, 4000);
    EXPECT_EQ(*std::max_element(past_end.begin(), past_end.end()), 0.0f);
    // The position now moves backwards, and exact equality requires that nothing from the earlier
    // readings lingers in the result.
    EXPECT_EQ(levels_at(stream, 1500), at_1500);
    // One more step back; each call returns its own copy, so two separate readings are compared.
    EXPECT_EQ(levels_at(stream, 1499), levels_at(stream, 1499)) << "the same position twice";
    sound_shutdown();
}
