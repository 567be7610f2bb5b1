// The layer on private sound servers with a null sink, PulseAudio and PipeWire: the
// server-timed outputs, the user's SDL driver honoured, a server going away mid-show, a
// daemon with nothing to play on, and no server at all.
#include "sound/sound.h"
#include "sound/sound_parts.h"
#include "tests/common/programs.h"
#include "tests/common/sound_servers.h"
#include "tests/sound/sound_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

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
    expect_clock_follows_what_is_heard(
        "pulse", [] { return playback_streams(pulse_server->address); }, "application.name = \"quillonbrasket\"", "");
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
        stop_pipewire(&daemon);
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
    expect_clock_follows_what_is_heard(
        "pipewire", [] { return playback_streams(pipewire_daemon->pulse_address); },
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

// The chirp the restart is played with: its frequency tells how far into it the sink is.
constexpr double chirp_start_hz = 200, chirp_hz_per_s = 100;

// One query of the position during a run: when, what it said, and how many bytes of the
// sink's monitor the recorder of the time had written by then.
struct Query {
    double at_s;
    uint32_t position_ms;
    int recording;  // 0 before the server went away, 1 after it came back
    int64_t recorded_bytes;
};

// Queries the position every 16 ms for seconds, as sample_positions does, noting each query
// and, in steps, the largest step past the real time between two queries and the longest
// real time the position stood still. Returns the last position.
struct ClockSteps {
    double most_ahead_ms = 0;  // position step less real time, the largest
    double most_ahead_at_s = 0;
    double longest_stall_s = 0;
    double longest_stall_at_s = 0;
    double last_s = 0;   // when the position was last asked for
    double moved_s = 0;  // when it last moved
    std::vector<Query> queries;
};

static uint32_t sample_steps(SoundStream* stream, double seconds, uint32_t last_ms, ClockSteps* steps, int recording,
                             const std::string& recording_path)
{
    double until_s = now_s() + seconds;
    double& last_s = steps->last_s;
    double& moved_s = steps->moved_s;
    if (last_s == 0)
        last_s = moved_s = now_s();
    while (now_s() < until_s) {
        pause_s(0.016);
        uint32_t position_ms = sound_stream_time_ms(stream);
        double at_s = now_s();
        steps->queries.push_back({at_s, position_ms, recording, file_bytes(recording_path)});
        EXPECT_GE(position_ms, last_ms) << "went back";
        if (position_ms > last_ms) {
            double ahead_ms = (position_ms - last_ms) - (at_s - last_s) * 1000;
            if (ahead_ms > steps->most_ahead_ms) {
                steps->most_ahead_ms = ahead_ms;
                steps->most_ahead_at_s = at_s;
            }
            moved_s = at_s;
        }
        if (at_s - moved_s > steps->longest_stall_s) {
            steps->longest_stall_s = at_s - moved_s;
            steps->longest_stall_at_s = at_s;
        }
        last_ms = std::max(last_ms, position_ms);
        last_s = at_s;
    }
    return last_ms;
}

// A recording of the sink's monitor (raw float stereo at 44100 Hz) and when its first frame
// was played: the recorder has written frame n by the time the file holds it, so the
// earliest of the queries' (time less frames written) is the closest bound.
struct Recording {
    std::vector<float> samples;
    double first_frame_s = 1e300;
};

static Recording read_recording(const std::string& path, const std::vector<Query>& queries, int recording)
{
    Recording r;
    std::string bytes = read_text(path);
    r.samples.resize(bytes.size() / sizeof(float));
    memcpy(r.samples.data(), bytes.data(), r.samples.size() * sizeof(float));
    for (const Query& q : queries)
        if (q.recording == recording && q.recorded_bytes > 0)
            r.first_frame_s = std::min(r.first_frame_s, q.at_s - (double)(q.recorded_bytes / 8) / 44100);
    return r;
}

// Where in the chirp the sink was at at_s, in s, from the frequency over the 100 ms around
// it (rising zero crossings of the left channel); -1 where the recording does not hold the
// chirp there (silence, or not recorded).
static double chirp_heard_s(const Recording& r, double at_s)
{
    const int64_t half = 2205;
    int64_t centre = (int64_t)std::llround((at_s - r.first_frame_s) * 44100);
    int64_t frame_count = (int64_t)r.samples.size() / 2;
    if (centre - half < 0 || centre + half >= frame_count)
        return -1;
    double energy[2] = {0, 0};
    for (int64_t i = centre - half; i < centre + half; i++)
        energy[i >= centre] += (double)r.samples[2 * i] * r.samples[2 * i];
    // Both halves hold the chirp (RMS 0.35 at its amplitude 0.5).
    if (std::sqrt(energy[0] / half) < 0.25 || std::sqrt(energy[1] / half) < 0.25)
        return -1;
    // The median of the periods between rising crossings: a short gap (a late write on a
    // busy machine) spoils a period or two, not the figure.
    std::vector<double> periods;
    double previous = -1;
    for (int64_t i = centre - half; i < centre + half; i++) {
        float a = r.samples[2 * i], b = r.samples[2 * (i + 1)];
        if (a < 0 && b >= 0) {
            double when = i + a / (a - b);
            if (previous >= 0)
                periods.push_back(when - previous);
            previous = when;
        }
    }
    if (periods.size() < 8)
        return -1;
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    double frequency_hz = 44100.0 / periods[periods.size() / 2];
    return (frequency_hz - chirp_start_hz) / chirp_hz_per_s;
}

// How far the position was from what the sink played at the queries of one recording where
// the chirp was heard: the largest difference, in ms, and how many queries had it.
struct Agreement {
    double worst_ms = 0;
    double worst_at_s = 0;
    int heard = 0;
    double first_heard_s = 0;
};

static Agreement agreement(const Recording& r, const std::vector<Query>& queries, int recording)
{
    Agreement a;
    for (const Query& q : queries) {
        if (q.recording != recording)
            continue;
        double heard_s = chirp_heard_s(r, q.at_s);
        if (heard_s < 0)
            continue;
        if (a.heard++ == 0)
            a.first_heard_s = q.at_s;
        double off_ms = q.position_ms - heard_s * 1000;
        if (std::fabs(off_ms) > std::fabs(a.worst_ms)) {
            a.worst_ms = off_ms;
            a.worst_at_s = q.at_s;
        }
    }
    return a;
}

// The spectrum band the chirp is in at position_ms.
static int chirp_band(uint32_t position_ms)
{
    return (int)std::lround((chirp_start_hz + chirp_hz_per_s * position_ms / 1000.0) / band_hz(1));
}

static int strongest_band()
{
    const float* levels = sound_spectrum();
    return (int)(std::max_element(levels, levels + sound_spectrum_levels) - levels);
}

// A desktop's sound server restarted mid-show (a crash, `pulseaudio -k`, `systemctl --user
// restart pipewire`): the layer goes on silent at real time, finds the server again within
// seconds, and the music is heard on its sink again at the position. The position never
// goes back, jumps or stalls on the way, and from the first frame heard again it agrees
// with what the sink plays (the chirp's frequency in the monitor's recording). The sink
// that comes back asleep (rendering seconds at a time, as one nothing asks a short latency
// of does) takes the new stream's first frames only at the end of its block, while libpulse
// reports them played from the start: taken at its word, the position would run ahead of
// the sound by that block and stand still once the server's figure caught up. One line
// when the sound goes, one when it is back.
TEST(ServerRestart, TheMusicComesBackWhereThePositionIsAndTheClockNeverGoesBackOrJumps)
{
    struct Case {
        const char* name;
        bool pipewire;
        bool sink_asleep;  // PulseAudio comes back with its sink rendering seconds at a time
                           // until a recorder asks it for 20 ms, 1.5 s later
    };
    const Case cases[] = {{"re-pulse", false, false}, {"re-pulse-asleep", false, true}, {"re-pw", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = fixture_path(c.name);
        const std::string recordings[2] = {dir + "-before.raw", dir + "-after.raw"};
        PulseServer pulse;
        PipeWireDaemon pipewire;
        // Starts the case's server; its monitor recorded into recording from then on.
        auto start_server = [&](const std::string& recording, bool asleep) {
            if (c.pipewire) {
                pipewire = PipeWireDaemon{};
                if (!start_pipewire(&pipewire, dir, true))
                    return false;
                pulse.recorder_pid = start_monitor_recorder(pipewire.pulse_address, recording);
                setenv("PULSE_SERVER", pipewire.pulse_address.c_str(), 1);
                setenv("PIPEWIRE_REMOTE", pipewire.remote.c_str(), 1);
                return true;
            }
            if (!start_pulse_server(&pulse, dir, recording, !asleep))
                return false;
            setenv("PULSE_SERVER", pulse.address.c_str(), 1);
            return true;
        };
        auto stop_server = [&]() {
            stop_pulse_server(&pulse);
            stop_pipewire(&pipewire);
            pulse = PulseServer{};
        };
        unsetenv("SDL_AUDIODRIVER");
        ASSERT_TRUE(start_server(recordings[0], false))
            << "the sound server did not start (tools/setup.sh installs it)";
        std::string path = make_mp3(std::string(c.name) + ".mp3",
                                    chirp_pcm(44100, 2, 16 * 44100, chirp_start_hz, chirp_hz_per_s, 0.5), "-b 192");
        ASSERT_TRUE(sound_init(44100, 4, 0));
        SoundStream* stream = sound_stream_open(path.c_str(), sound_mode_accurate, 0, 0);
        sound_stream_play(0, stream);
        sound_unit_set_active(sound_spectrum_unit(), true);
        testing::internal::CaptureStderr();
        ClockSteps steps;
        uint32_t last_ms = sample_steps(stream, 1.5, 0, &steps, 0, recordings[0]);

        stop_server();
        last_ms = sample_steps(stream, 1.5, last_ms, &steps, 0, recordings[0]);
        ASSERT_TRUE(start_server(recordings[1], c.sink_asleep)) << "the sound server did not start again";
        double back_s = now_s();
        if (c.sink_asleep) {
            last_ms = sample_steps(stream, 1.5, last_ms, &steps, 1, recordings[1]);
            pulse.recorder_pid = start_monitor_recorder(pulse.address, recordings[1]);
        }
        last_ms = sample_steps(stream, 4.0, last_ms, &steps, 1, recordings[1]);
        // Back on the server's clock, the position follows what it hears: real time, give
        // or take the 5% the position slews by.
        double before_s = now_s();
        uint32_t before_ms = last_ms;
        last_ms = sample_steps(stream, 1.0, last_ms, &steps, 1, recordings[1]);
        double elapsed_ms = (now_s() - before_s) * 1000;
        std::string said = testing::internal::GetCapturedStderr();
        int band = strongest_band();
        sound_shutdown();
        stop_server();
        unsetenv("PULSE_SERVER");
        unsetenv("PIPEWIRE_REMOTE");

        EXPECT_EQ(line_count(said), 2) << said;
        EXPECT_NE(said.find("went away"), std::string::npos) << said;
        EXPECT_NE(said.find("answers again; the music goes on at"), std::string::npos) << said;
        EXPECT_LT(steps.most_ahead_ms, 60)
            << "the position jumped, " << steps.most_ahead_at_s - back_s << " s after the restart";
        EXPECT_LT(steps.longest_stall_s, 0.25)
            << "the position stood still, until " << steps.longest_stall_at_s - back_s << " s after the restart";
        EXPECT_NEAR(last_ms - before_ms, elapsed_ms, elapsed_ms * 0.1 + 40);
        EXPECT_NEAR(band, chirp_band(last_ms), 1) << "the spectrum is not of what is heard";
        // What the sink played against the position, before the server went away and from
        // the first frame heard after it came back: 100 ms apart at most, so the hand-back
        // left the slew at most that to work off.
        for (int recording : {0, 1}) {
            SCOPED_TRACE(recording ? "after the restart" : "before the server went away");
            Agreement a =
                agreement(read_recording(recordings[recording], steps.queries, recording), steps.queries, recording);
            EXPECT_GT(a.heard, 40) << "the chirp was hardly heard on the sink";
            EXPECT_LT(std::fabs(a.worst_ms), 100)
                << "the position was " << a.worst_ms << " ms from what the sink played, " << a.worst_at_s - back_s
                << " s after the restart";
            if (recording == 1) {
                EXPECT_LT(a.first_heard_s - back_s, c.sink_asleep ? 4.0 : 3.0)
                    << "the music took long to be heard again";
                printf("[ %s ] heard again %.0f ms after the server answered; at most %.1f ms from the position\n",
                       c.name, (a.first_heard_s - back_s) * 1000, a.worst_ms);
            }
        }
    }
}
