// The layer on private sound servers with a null sink, PulseAudio and PipeWire: the
// server-timed outputs, the user's SDL driver honoured, a server going away mid-show, a
// daemon with nothing to play on, and no server at all.
#include "sound/sound.h"
#include "sound/sound_parts.h"
#include "tests/common/programs.h"
#include "tests/common/sound_servers.h"
#include "tests/sound/sound_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

// The playback streams of the pulse server at address, as pactl lists them.
static std::string playback_streams(const std::string& address)
{
    return pactl(address, {"list", "sink-inputs"});
}

static int64_t file_bytes(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (int64_t)info.st_size : 0;
}

class PulseDevice : public testing::Test {
protected:
    PulseServer server;

    void SetUp() override
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        ASSERT_TRUE(start_pulse_server(&server, fixture_path(std::string("pulse-") + test->name())))
            << "pulseaudio did not start or settle (tools/setup.sh installs it): "
            << read_text(fixture_path(std::string("pulse-") + test->name() + "/server.log"));
        setenv("PULSE_SERVER", server.address.c_str(), 1);
        unsetenv("SDL_AUDIODRIVER");
    }

    void TearDown() override
    {
        sound_shutdown();
        stop_pulse_server(&server);
        unsetenv("PULSE_SERVER");
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
};

// Queries the position every 16 ms, as a frame loop would, for seconds; fails if it ever
// goes back. Returns the last position.
static uint32_t sample_positions(SoundStream* stream, double seconds, uint32_t last_ms)
{
    double until_s = now_s() + seconds;
    while (now_s() < until_s) {
        pause_s(0.016);
        uint32_t position_ms = sound_stream_time_ms(stream);
        EXPECT_GE(position_ms, last_ms) << "went back";
        last_ms = std::max(last_ms, position_ms);
    }
    return last_ms;
}

// Plays a tone through the output the layer chose; the clock follows the server's sink and
// the spectrum what is heard. streams_on_server lists the server's playback streams, where
// the show's has our_stream in its properties and not other_api (may be empty).
static void expect_clock_follows_what_is_heard(const std::string& name, std::string (*streams_on_server)(),
                                               const std::string& our_stream, const std::string& other_api)
{
    std::string path = make_mp3(name + ".mp3", sine_pcm(44100, 2, 3 * 44100, band_hz(10), 0.5), "-b 192");
    ASSERT_TRUE(sound_init(44100, 4, 0));
    SoundStream* stream = sound_stream_open(path.c_str(), sound_mode_accurate, 0, 0);
    ASSERT_NE(stream, nullptr);
    double before_s = now_s();
    sound_stream_play(0, stream);
    sound_unit_set_active(sound_spectrum_unit(), true);
    std::string streams = streams_on_server();
    EXPECT_NE(streams.find(our_stream), std::string::npos)
        << "the music is not a stream of the show's own on the server: " << streams;
    if (!other_api.empty()) {
        EXPECT_EQ(streams.find(other_api), std::string::npos) << "the music went the other way: " << streams;
    }

    uint32_t last_ms = sample_positions(stream, 1.5, 0);
    double after_s = now_s();
    // The null sink plays at real time; the clock trails it by what the server says is
    // queued (tens of ms) and by a starved writer on a busy machine, never leads it.
    EXPECT_LE(last_ms, (after_s - before_s) * 1000 + 5);
    EXPECT_GE(last_ms, (after_s - before_s) * 1000 * 0.75 - 150);
    EXPECT_NEAR(sound_spectrum()[10], 0.5f, 0.02f) << "spectrum of what is heard";
}

// Plays a tone, kills the server with kill_server(), and checks the one line, the real-time
// clock from the last position, the spectrum going on and a prompt shutdown.
static void expect_one_line_and_real_time_when_gone(const std::string& name, void (*kill_server)())
{
    std::string path = make_mp3(name + ".mp3", sine_pcm(44100, 2, 4 * 44100, band_hz(10), 0.5), "-b 192");
    ASSERT_TRUE(sound_init(44100, 4, 0));
    SoundStream* stream = sound_stream_open(path.c_str(), sound_mode_accurate, 0, 0);
    sound_stream_play(0, stream);
    sound_unit_set_active(sound_spectrum_unit(), true);
    uint32_t before_ms = sample_positions(stream, 0.5, 0);
    ASSERT_GT(before_ms, 0u);

    testing::internal::CaptureStderr();
    kill_server();
    double gone_s = now_s();
    uint32_t after_ms = sample_positions(stream, 1.0, before_ms);
    double elapsed_ms = (now_s() - gone_s) * 1000;
    std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(line_count(said), 1) << said;
    EXPECT_NE(said.find("went away"), std::string::npos) << said;
    // Real time on from where the position was (the loss is noticed within a pass or two).
    EXPECT_GE(after_ms, before_ms + elapsed_ms * 0.75 - 100);
    EXPECT_LE(after_ms, before_ms + elapsed_ms + 100);
    EXPECT_NEAR(sound_spectrum()[10], 0.5f, 0.02f) << "the music goes on in the spectrum";
    double shutdown_s = now_s();
    sound_shutdown();
    EXPECT_LT(now_s() - shutdown_s, 5.0) << "closing hung on the lost server";
}

static PulseServer* pulse_server;  // the test's server, for the callbacks above

TEST_F(PulseDevice, PlaysOnTheServerAndTheClockFollowsWhatItHears)
{
    EXPECT_FALSE(pulse_server_is_pipewire());
    pulse_server = &server;
    expect_clock_follows_what_is_heard("pulse", [] { return playback_streams(pulse_server->address); },
                                       "application.name = \"quillonbrasket\"", "");
}

TEST_F(PulseDevice, AnSdlDriverTheUserNamesIsUsedInstead)
{
    std::string out = fixture_path("named.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    std::string path = make_mp3("named.mp3", sine_pcm(44100, 2, 44100, 440.0, 0.5), "-b 192");
    ASSERT_TRUE(sound_init(44100, 4, 0));
    SoundStream* stream = sound_stream_open(path.c_str(), sound_mode_accurate, 0, 0);
    sound_stream_play(0, stream);
    sample_positions(stream, 0.3, 0);
    EXPECT_GT(file_bytes(out), 0) << "SDL's disk driver got nothing";
    EXPECT_EQ(playback_streams(server.address).find("quillonbrasket"), std::string::npos);
}

TEST_F(PulseDevice, ServerGoneMidShowLeavesOneLineAndARealTimeClockFromTheLastPosition)
{
    pulse_server = &server;
    expect_one_line_and_real_time_when_gone("gone", [] {
        kill(pulse_server->pid, SIGKILL);
        int status;
        wait_program(pulse_server->pid, 10, &status);
        pulse_server->pid = -1;
    });
}

TEST(ServerOutputs, NoServerOpensNothingAndSaysNothing)
{
    // Each sound-server output, its server's address pointing where nobody listens.
    struct Case {
        const char* name;
        const SoundOutput* output;
        const char* variable;
        std::string address;
    };
    const Case cases[] = {
        {"pulse", &pulse_output, "PULSE_SERVER", "unix:" + fixture_path("nobody-listens")},
        {"PipeWire", &pipewire_output, "PIPEWIRE_REMOTE", fixture_path("nobody-listens")},
    };
    unsetenv("SDL_AUDIODRIVER");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv(c.variable, c.address.c_str(), 1);
        testing::internal::CaptureStderr();
        int64_t buffer_frames = -1;
        bool opened = c.output->open([](float*, int64_t) {}, &buffer_frames);
        c.output->close();
        std::string said = testing::internal::GetCapturedStderr();
        unsetenv(c.variable);
        EXPECT_FALSE(opened);
        EXPECT_EQ(buffer_frames, 0);
        EXPECT_EQ(said, "");
    }
    setenv("PULSE_SERVER", cases[0].address.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pulse_server_is_pipewire());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    unsetenv("PULSE_SERVER");
}

class PipeWireDevice : public testing::Test {
protected:
    PipeWireDaemon daemon;

    // name is short: the daemon's socket path must fit in 108 bytes.
    void start(const std::string& name, bool session_manager)
    {
        ASSERT_TRUE(start_pipewire(&daemon, fixture_path(name), session_manager))
            << "PipeWire did not start (tools/setup.sh installs it): " << read_text(fixture_path(name + "/daemon.log"));
        setenv("PULSE_SERVER", daemon.pulse_address.c_str(), 1);
        setenv("PIPEWIRE_REMOTE", daemon.remote.c_str(), 1);
        unsetenv("SDL_AUDIODRIVER");
    }

    void TearDown() override
    {
        sound_shutdown();
        for (auto pid = daemon.pids.rbegin(); pid != daemon.pids.rend(); ++pid)
            stop_program(*pid);
        unsetenv("PULSE_SERVER");
        unsetenv("PIPEWIRE_REMOTE");
    }
};

static PipeWireDaemon* pipewire_daemon;  // the test's daemon, for the callbacks above

// Its pulse server answers, but the show plays through PipeWire's own stream.
TEST_F(PipeWireDevice, PlaysThroughItsOwnStreamWherePipeWireRunsThePulseServer)
{
    ASSERT_NO_FATAL_FAILURE(start("pw-play", true));
    EXPECT_TRUE(pulse_server_is_pipewire());
    pipewire_daemon = &daemon;
    expect_clock_follows_what_is_heard("pipewire", [] { return playback_streams(pipewire_daemon->pulse_address); },
                                       "application.name = \"quillonbrasket\"", "client.api = \"pipewire-pulse\"");
}

TEST_F(PipeWireDevice, DaemonGoneMidShowLeavesOneLineAndARealTimeClockFromTheLastPosition)
{
    ASSERT_NO_FATAL_FAILURE(start("pw-gone", true));
    pipewire_daemon = &daemon;
    expect_one_line_and_real_time_when_gone("pipewire-gone", [] {
        stop_program(pipewire_daemon->pids.front());
        pipewire_daemon->pids.erase(pipewire_daemon->pids.begin());
    });
}

// A daemon with no session manager takes a stream and never plays it: a stream the clock
// would wait on for ever. It is no stream to play on.
TEST_F(PipeWireDevice, ADaemonWithNothingToPlayOnIsNoOutput)
{
    ASSERT_NO_FATAL_FAILURE(start("pw-none", false));
    EXPECT_TRUE(pulse_server_is_pipewire());
    testing::internal::CaptureStderr();
    int64_t buffer_frames = -1;
    double before_s = now_s();
    bool opened = pipewire_output.open([](float*, int64_t) {}, &buffer_frames);
    double waited_s = now_s() - before_s;
    pipewire_output.close();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(opened);
    EXPECT_EQ(buffer_frames, 0);
    EXPECT_LT(waited_s, 3.0);
    EXPECT_EQ(line_count(said), 1) << said;
    EXPECT_NE(said.find("PipeWire: no playback stream (nothing plays it)"), std::string::npos) << said;
}
