// End to end: the show playing on a private sound server (PulseAudio; PipeWire with its pulse
// server and session manager) that is killed 5 s into the show and started again 3 s later.
// The music is heard on the server's sink again (its monitor recorded), the show says one
// line when the sound goes and one when it is back, and Esc still ends it with code 0. How
// the position goes through the restart is checked in the sound layer's own tests.
#include <gtest/gtest.h>

#include "tests/common/programs.h"
#include "tests/common/sound_servers.h"
#include "tests/common/x_server.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// RMS of the seconds of a raw float stereo recording at 44100 Hz that end at end_s into it
// (its end when negative); 0 where it holds none of them.
static double recorded_rms(const std::string& path, double seconds, double end_s = -1)
{
    std::string bytes = read_text(path);
    size_t count = bytes.size() / sizeof(float);
    size_t end = end_s < 0 ? count : std::min(count, (size_t)(end_s * 44100) * 2);
    size_t take = std::min(end, (size_t)(seconds * 44100 * 2));
    const float* samples = reinterpret_cast<const float*>(bytes.data()) + (end - take);
    double sum = 0;
    for (size_t i = 0; i < take; i++)
        sum += (double)samples[i] * samples[i];
    return take ? std::sqrt(sum / take) : 0.0;
}

struct ServerCase {
    const char* name;
    bool pipewire;
};

static void PrintTo(const ServerCase& c, std::ostream* out)
{
    *out << c.name;
}

static const ServerCase server_cases[] = {{"PulseAudio", false}, {"PipeWire", true}};

struct SoundComeback : ::testing::TestWithParam<ServerCase> {
    XServer x;
    std::string dir;
    PulseServer pulse;
    PipeWireDaemon pipewire;
    pid_t recorder = -1;
    pid_t show_pid = 0;

    void SetUp() override
    {
        dir = make_scratch_folder("qb-snd");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    }

    void TearDown() override
    {
        stop_program(show_pid);
        stop_server();
        stop_x_server(&x);
        if (!remove_folder(dir))
            ADD_FAILURE() << "could not remove " << dir;
    }

    // Starts the case's server in its folder, its sink's monitor recorded into recording.
    bool start_server(const std::string& recording)
    {
        if (GetParam().pipewire) {
            pipewire = PipeWireDaemon{};
            if (!start_pipewire(&pipewire, dir + "/pw", true))
                return false;
            recorder = start_monitor_recorder(pipewire.pulse_address, recording);
            return true;
        }
        return start_pulse_server(&pulse, dir + "/pa", recording);
    }

    void stop_server()
    {
        stop_program(recorder);
        stop_pulse_server(&pulse);
        stop_pipewire(&pipewire);
        recorder = -1;
    }
};

TEST_P(SoundComeback, TheMusicIsHeardAgainAfterTheServerRestartsAndEscStillEndsTheShow)
{
    std::string why;
    ASSERT_TRUE(start_xvfb(&x, "1024x768x24", &why)) << why;
    setenv("DISPLAY", x.name.c_str(), 1);
    std::string tone = "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=30 "
                       "-ac 2 -ar 44100 -codec:a libmp3lame -b:a 128k '"
        + dir + "/data/f.mp3'";
    ASSERT_EQ(system(tone.c_str()), 0);
    std::string before = dir + "/before.raw", after = dir + "/after.raw";
    ASSERT_TRUE(start_server(before)) << "the sound server did not start (tools/setup.sh installs it)";

    ProgramSetup setup;
    setup.dir = dir;
    setup.output_path = dir + "/said.txt";
    setup.env_unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "PULSE_SERVER", "PIPEWIRE_REMOTE"};
    setup.env_set = {"DISPLAY=" + x.name,
                     "PULSE_SERVER=" + (GetParam().pipewire ? pipewire.pulse_address : pulse.address)};
    if (GetParam().pipewire)
        setup.env_set.push_back("PIPEWIRE_REMOTE=" + pipewire.remote);
    setup.nice_increment = 10;
    double launched_s = now_s();
    show_pid = start_program({SHOW_PROGRAM}, setup);
    ASSERT_GT(show_pid, 0);

    pause_s(launched_s + 5 - now_s());
    int status = 0;
    ASSERT_TRUE(program_running(show_pid, &status)) << read_text(setup.output_path);
    // The tone on the sink before the server goes (ffmpeg's sine: amplitude 1/8, RMS 0.088,
    // at the show's volume); silence is 0.
    double playing_rms = recorded_rms(before, 1.0);
    EXPECT_GT(playing_rms, 0.03) << "the music was not heard before the server went away";
    stop_server();
    pause_s(3);
    ASSERT_TRUE(start_server(after)) << "the sound server did not start again";
    double until_s = now_s() + 15;
    while (now_s() < until_s && count_lines_with(read_text(setup.output_path), "answers again") == 0)
        pause_s(0.05);
    pause_s(1);
    // The tone on the sink again, as loud as before: the music, not silence.
    double back_rms = recorded_rms(after, 0.5);
    EXPECT_NEAR(back_rms, playing_rms, playing_rms * 0.2) << "recorded on the sink after the restart";

    ASSERT_NE(find_show_window(x.x), 0u);
    ASSERT_EQ(system("xdotool key Escape"), 0);
    ASSERT_TRUE(wait_program(show_pid, 20, &status)) << "the show did not end";
    show_pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status);
    std::string said = read_text(setup.output_path);
    EXPECT_EQ(count_lines_with(said, "sound: sound server"), 2) << said;
    EXPECT_EQ(count_lines_with(said, "went away"), 1) << said;
    EXPECT_EQ(count_lines_with(said, "answers again; the music goes on at"), 1) << said;
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundComeback, ::testing::ValuesIn(server_cases),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; });
