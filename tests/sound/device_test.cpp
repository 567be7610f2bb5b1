// The layer on a real SDL audio device (SDL's disk and dummy drivers) and without one.
#include "sound/sound.h"
#include "tests/sound/sound_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>

// Slowest pace of SDL's dummy device against the wall clock that the tests accept.
#ifdef SOUND_TESTS_INSTRUMENTED
constexpr double dummy_pace_at_least = 0.6;
#else
constexpr double dummy_pace_at_least = 0.75;
#endif

// The silent clock hands out whole frames as whole milliseconds: it trails the wall clock
// by up to just under 1 ms plus one frame.
constexpr double floored_ms = 1 + 1000.0 / 44100;

static double now_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Plays a stream, bracketing the call with the wall time: [before_ms, after_ms].
struct Started {
    SoundStream* stream;
    double before_ms;
    double after_ms;
};

static Started start_playing(const std::string& path)
{
    Started started{sound_stream_open(path.c_str(), sound_mode_accurate, 0, 0), 0, 0};
    started.before_ms = now_ms();
    sound_stream_play(0, started.stream);
    started.after_ms = now_ms();
    sound_set_master_volume(255);
    sound_set_volume(0, 255);
    sound_set_volume_absolute(0, 255);
    return started;
}

class SoundDevice : public testing::Test {
protected:
    void TearDown() override
    {
        sound_shutdown();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
    }
};

static int64_t file_bytes(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (int64_t)info.st_size : 0;
}

TEST_F(SoundDevice, DiskDriverGetsExactlyTheDecodedMusicAndThePositionFollowsIt)
{
    std::string out = fixture_path("device.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "5", 1);  // ms between buffers of 23 ms: faster than real time
    std::string path = make_mp3("disk.mp3", sine_pcm(44100, 2, 30000, 997.0, 0.7), "-b 192");
    std::vector<float> want = decode_all(path);
    ASSERT_EQ(want.size(), 2u * 30000);

    ASSERT_TRUE(sound_init(44100, 4, 0));
    Started started = start_playing(path);
    ASSERT_NE(started.stream, nullptr);
    // Until the device has taken the song and a little silence, noting the bytes the device
    // had written before and after each position sample.
    struct Sample {
        int64_t bytes_before;
        uint32_t position_ms;
        int64_t bytes_after;
    };
    std::vector<Sample> samples;
    const uint32_t past_end_ms = 30000 * 1000 / 44100 + 100;
    while (samples.empty() || (samples.back().position_ms < past_end_ms && now_ms() - started.after_ms < 20000)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Sample sample;
        sample.bytes_before = file_bytes(out);
        sample.position_ms = sound_stream_time_ms(started.stream);
        sample.bytes_after = file_bytes(out);
        samples.push_back(sample);
    }
    sound_shutdown();

    // The device ran paused from sound_init to play, writing whole buffers of silence.
    std::string bytes = read_file(out);
    const int64_t buffer_frames = 1024;
    const size_t buffer_bytes = buffer_frames * 2 * sizeof(float);
    size_t music_start = bytes.find_first_not_of('\0');
    ASSERT_NE(music_start, std::string::npos);
    music_start = music_start / buffer_bytes * buffer_bytes;
    bytes.erase(0, music_start);

    // The position is what the device took, less one buffer of latency, and never more than
    // that buffer ahead (a buffer may be on its way to the file: one more of slack each way).
    for (const Sample& sample : samples) {
        int64_t taken_before = (sample.bytes_before - (int64_t)music_start) / (int64_t)(2 * sizeof(float));
        int64_t taken_after = (sample.bytes_after - (int64_t)music_start) / (int64_t)(2 * sizeof(float));
        int64_t position_frames = (int64_t)sample.position_ms * 44100 / 1000;
        EXPECT_GE(position_frames, taken_before - 2 * buffer_frames - 45) << "at " << sample.position_ms << " ms";
        EXPECT_LE(position_frames, taken_after + buffer_frames) << "at " << sample.position_ms << " ms";
    }
    size_t want_bytes = want.size() * sizeof(float);
    ASSERT_GT(bytes.size(), want_bytes);
    EXPECT_EQ(memcmp(bytes.data(), want.data(), want_bytes), 0) << "the device got other samples";
    EXPECT_EQ(bytes.find_first_not_of('\0', want_bytes), std::string::npos) << "silence after the song";
}

TEST_F(SoundDevice, DummyDriverPositionFollowsWallTimeWithALiveSpectrum)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string path = make_mp3("dummy.mp3", sine_pcm(44100, 2, 3 * 44100, band_hz(10), 0.5), "-b 192");
    ASSERT_TRUE(sound_init(44100, 4, 0));
    Started started = start_playing(path);
    ASSERT_NE(started.stream, nullptr);
    sound_unit_set_active(sound_spectrum_unit(), true);

    // Sampled as a frame loop would, while the audio thread decodes.
    uint32_t last_ms = 0;
    double query_before_ms = 0;
    double query_after_ms = 0;
    while (now_ms() - started.after_ms < 2000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        query_before_ms = now_ms();
        uint32_t position_ms = sound_stream_time_ms(started.stream);
        query_after_ms = now_ms();
        ASSERT_GE(position_ms, last_ms);
        last_ms = position_ms;
    }
    // The dummy device sleeps a buffer's time after each callback, so on a busy machine every
    // late wake-up adds to its lag (17% behind at a load of 14 on 2 cores, 2% when idle);
    // the position follows the device, as the disk driver test checks exactly.
    EXPECT_GE(last_ms, (query_before_ms - started.after_ms) * dummy_pace_at_least - 100);
    EXPECT_LE(last_ms, query_after_ms - started.before_ms + 100);
    EXPECT_NEAR(sound_spectrum()[10], 0.5f, 0.02f) << "spectrum of what is playing";
}

TEST_F(SoundDevice, WithoutADeviceTheClockRunsAtRealTimeAndTheSpectrumStillFollows)
{
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    testing::internal::CaptureStderr();
    bool device = sound_init(44100, 4, 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(device);
    EXPECT_EQ(line_count(log), 1) << log;
    EXPECT_EQ(log.rfind("sound: no audio device (", 0), 0u) << log;

    std::string path = make_mp3("silent.mp3", sine_pcm(44100, 2, 44100 / 2, band_hz(20), 0.5), "-b 192");
    Started started = start_playing(path);
    ASSERT_NE(started.stream, nullptr);
    sound_unit_set_active(sound_spectrum_unit(), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double before_ms = now_ms();
    uint32_t position_ms = sound_stream_time_ms(started.stream);
    double after_ms = now_ms();
    // Real time, however long the sleep took.
    EXPECT_GE(position_ms, before_ms - started.after_ms - floored_ms);
    EXPECT_LE(position_ms, after_ms - started.before_ms + 1);
    if (position_ms < 450) {
        EXPECT_NEAR(sound_spectrum()[20], 0.5f, 0.02f) << "decoded on the drawing thread";
    }

    // Past the end of the half-second song it runs on, and the spectrum goes quiet.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    before_ms = now_ms();
    position_ms = sound_stream_time_ms(started.stream);
    after_ms = now_ms();
    EXPECT_GE(position_ms, before_ms - started.after_ms - floored_ms);
    EXPECT_LE(position_ms, after_ms - started.before_ms + 1);
    EXPECT_EQ(sound_spectrum()[20], 0.0f);
}

TEST_F(SoundDevice, RefusedMusicGivesASilentClockFromPlay)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(sound_init(44100, 4, 0));
    testing::internal::CaptureStderr();
    SoundStream* stream = sound_stream_open(fixture_path("absent.mp3").c_str(), sound_mode_accurate, 0, 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(line_count(log), 1) << log;
    EXPECT_EQ(sound_stream_time_ms(stream), 0u) << "before play";

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Started started{nullptr, now_ms(), 0};
    EXPECT_FALSE(sound_stream_play(0, nullptr));
    started.after_ms = now_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    double before_ms = now_ms();
    uint32_t position_ms = sound_stream_time_ms(stream);
    double after_ms = now_ms();
    EXPECT_GE(position_ms, before_ms - started.after_ms - floored_ms);
    EXPECT_LE(position_ms, after_ms - started.before_ms + 1);
}

TEST_F(SoundDevice, AnAudioDelaySetBeforePlayMovesTheLayersPositionFromPlayOn)
{
    // Without a device the position is real time since play; the viewer's offset, set as
    // the show sets it (after the layer is up, before play), takes its ms off that, down
    // to 0, or adds them for a negative offset.
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    for (int delay_ms : {300, -200}) {
        SCOPED_TRACE(testing::Message() << delay_ms << " ms");
        testing::internal::CaptureStderr();
        sound_init(44100, 4, 0);
        testing::internal::GetCapturedStderr();
        sound_set_audio_delay_ms(delay_ms);
        std::string path = make_mp3("delayed.mp3", sine_pcm(44100, 2, 44100, band_hz(20), 0.5), "-b 192");
        Started started = start_playing(path);
        ASSERT_NE(started.stream, nullptr);
        if (delay_ms > 0) {
            // Still inside the offset: the start of the music.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            double before_ms = now_ms();
            uint32_t position_ms = sound_stream_time_ms(started.stream);
            if (now_ms() - started.before_ms < delay_ms) {
                EXPECT_EQ(position_ms, 0u) << "queried " << before_ms - started.after_ms << " ms after play";
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        double before_ms = now_ms();
        uint32_t position_ms = sound_stream_time_ms(started.stream);
        double after_ms = now_ms();
        EXPECT_GE(position_ms, before_ms - started.after_ms - delay_ms - floored_ms);
        EXPECT_LE(position_ms, after_ms - started.before_ms - delay_ms + 1);
        sound_shutdown();
    }
}
