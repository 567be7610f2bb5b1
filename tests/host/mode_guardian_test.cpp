// End to end: however the show ends, every output's mode is as before within a second: the
// show puts it back itself when asked to end (Esc, SIGINT, SIGTERM, SIGHUP; exit code 0),
// its guardian when the show dies (SIGQUIT, SIGSEGV, SIGABRT, SIGKILL; the signal's status).
// On Xorg's dummy driver with one output, and with two, the second the primary; on Xvfb,
// which has no 800x600 mode, nothing is switched and no guardian is started. A preloaded
// library notes the pid of every connection to the X server's socket. A show whose guardian
// program is missing says so once, and still puts the mode back itself. A show whose X
// connection is lost (the server killed, its connection killed) says so once and leaves
// through its one way out, its sound stopped, with code 0.
#include <gtest/gtest.h>

#include "tests/common/programs.h"
#include "tests/common/sound_servers.h"
#include "tests/common/x_server.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct EndCase {
    const char* name;
    int signal_number;  // 0: the Esc key
    bool asked_to_end;  // the show ends by itself with code 0; else the signal ends it
};

static const EndCase end_cases[] = {
    {"Esc", 0, true},
    {"SIGINT", SIGINT, true},
    {"SIGTERM", SIGTERM, true},
    {"SIGHUP", SIGHUP, true},
    {"SIGQUIT", SIGQUIT, false},
    {"SIGSEGV", SIGSEGV, false},
    {"SIGABRT", SIGABRT, false},
    {"SIGKILL", SIGKILL, false},
};

enum class ScreenKind { xorg_one_output, xorg_second_primary, xvfb };

struct ScreenCase {
    const char* name;
    ScreenKind screen;
};

static void PrintTo(const ScreenCase& c, std::ostream* out)
{
    *out << c.name;
}

static const ScreenCase screen_cases[] = {
    {"XorgDummyOneOutput", ScreenKind::xorg_one_output},
    {"XorgDummyTwoOutputsSecondPrimary", ScreenKind::xorg_second_primary},
    {"XvfbWithout800x600", ScreenKind::xvfb},
};

// A process as /proc/<pid>/stat tells it.
struct ProcessInfo {
    pid_t pid = 0;
    std::string name;
    pid_t parent = 0, group = 0, session = 0;
};

static bool read_process(pid_t pid, ProcessInfo* info)
{
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return false;
    info->pid = pid;
    info->name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    char state;
    rest >> state >> info->parent >> info->group >> info->session;
    return bool(rest);
}

// The show's guardian: its child named qb-mode-guard; pid 0 if there is none.
static ProcessInfo find_guardian(pid_t show_pid)
{
    ProcessInfo found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        ProcessInfo info;
        pid_t pid = atoi(entry->d_name);
        if (pid > 0 && read_process(pid, &info) && info.parent == show_pid && info.name == "qb-mode-guard")
            found = info;
    }
    if (proc)
        closedir(proc);
    return found;
}

// What each open descriptor of a process points at ("socket:[123]", "/dev/null", ...).
static std::vector<std::string> open_files(pid_t pid)
{
    std::vector<std::string> files;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    while (dirent* entry = fds ? readdir(fds) : nullptr) {
        char target[256] = {};
        if (entry->d_name[0] != '.' && readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target - 1) > 0)
            files.push_back(target);
    }
    if (fds)
        closedir(fds);
    return files;
}

static int count_lines_equal(const std::string& text, const std::string& line)
{
    std::vector<std::string> lines = lines_of(text);
    return (int)std::count(lines.begin(), lines.end(), line);
}

// Expects the guardian (this process's to wait for, as it took it on) to end with status 0
// within a second of the show's end at ended_s; one still running then is killed.
static void expect_guardian_ends_soon(pid_t guardian, double ended_s)
{
    int status = -1;
    while (waitpid(guardian, &status, WNOHANG) != guardian && now_s() < ended_s + 1)
        pause_s(0.005);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the guardian did not end within a second of the show: " << describe_status(status);
    if (status == -1)
        kill(guardian, SIGKILL);
}

struct ModeGuardian : ::testing::TestWithParam<ScreenCase> {
    XServer server;
    std::string dir;  // the X server's files, the show's data/ and what it says
    pid_t show_pid = 0;

    void SetUp() override
    {
        // The crash signals would leave a core of the whole show behind each time.
        rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // The guardian outlives the show by its restore: this process takes it on then,
        // to see it end and how.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        dir = make_scratch_folder("qb-guard");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    }

    void TearDown() override
    {
        stop_program(show_pid);
        stop_x_server(&server);
        // Guardians of shows this test killed, should any still run.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        remove_folder(dir);
    }

    void start_screen(ScreenKind screen)
    {
        std::string why;
        if (screen == ScreenKind::xvfb) {
            ASSERT_TRUE(start_xvfb(&server, "1024x768x24", &why)) << why;
        } else {
            ASSERT_TRUE(start_dummy_xorg(&server, dir, &why)) << why;
        }
        setenv("DISPLAY", server.name.c_str(), 1);
        // The dummy driver lists its own modes again whenever it is asked fully (the last
        // xrandr), so the second output runs one of those.
        if (screen == ScreenKind::xorg_second_primary) {
            ASSERT_EQ(system("xrandr --addmode DUMMY1 1024x768 && "
                             "xrandr --output DUMMY1 --mode 1024x768 --right-of DUMMY0 --primary && "
                             "xrandr > /dev/null"),
                      0);
            // The pointer on the show's output: its hidden cursor tells that the start-up is
            // through, and the Esc key goes where the pointer is.
            ASSERT_EQ(system("xdotool mousemove 1424 300"), 0);
        }
    }

    bool switches = false;  // the case's screen switches to 800x600 for the show
    std::string before;     // its outputs' layout before the show

    // Starts the case's screen, or skips the test where this machine cannot.
    void start_case_screen()
    {
        ScreenKind screen = GetParam().screen;
        if (screen != ScreenKind::xvfb && !dummy_xorg_available())
            GTEST_SKIP() << "needs root and Xorg's dummy driver (xserver-xorg-video-dummy)";
        ASSERT_NO_FATAL_FAILURE(start_screen(screen));
        switches = screen != ScreenKind::xvfb;
        before = output_layout(server.x);
    }

    std::string connect_log() const
    {
        return dir + "/x-connections.txt";
    }
    std::string said_path() const
    {
        return dir + "/said.txt";
    }

    std::string pulse_address;  // the show's sound server (PULSE_SERVER); empty: SDL's dummy driver
    bool traced = false;        // the show's start-up and exit trace (QB_TRACE=1) in what it says

    void launch_show(const std::string& program = SHOW_PROGRAM)
    {
        unlink(connect_log().c_str());
        ProgramSetup setup;
        setup.dir = dir;
        setup.output_path = said_path();
        setup.env_unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "QB_RENDER_SCALE", "SDL_AUDIODRIVER",
                           "PULSE_SERVER",    "PIPEWIRE_REMOTE", "QB_TRACE"};
        const char* asan = getenv("ASAN_OPTIONS");
        setup.env_set = {"DISPLAY=" + server.name,
                         pulse_address.empty() ? "SDL_AUDIODRIVER=dummy" : "PULSE_SERVER=" + pulse_address,
                         std::string("QB_TRACE=") + (traced ? "1" : "0"), "LD_PRELOAD=" X_CONNECT_LOG,
                         "QB_X_CONNECT_LOG=" + connect_log(),
                         // An instrumented show would refuse a library loaded before its runtime.
                         std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
        setup.nice_increment = 10;
        show_pid = start_program({program}, setup);
        ASSERT_GT(show_pid, 0);
    }

    // Waits until the show's start-up is through: its window up, the cursor hidden (the
    // mode is switched just before).
    void wait_show_started()
    {
        double until = now_s() + 30;
        int status = 0;
        while (now_s() < until && program_running(show_pid, &status)
               && !(find_show_window(server.x) && cursor_hidden(server.x)))
            pause_s(0.02);
        ASSERT_TRUE(find_show_window(server.x) && cursor_hidden(server.x))
            << "the show did not start: " << read_text(said_path());
    }
};

TEST_P(ModeGuardian, EveryWayTheShowEndsLeavesEveryOutputAsBefore)
{
    ASSERT_NO_FATAL_FAILURE(start_case_screen());
    if (IsSkipped())
        return;

    for (const EndCase& c : end_cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(launch_show());
        ASSERT_NO_FATAL_FAILURE(wait_show_started());
        EXPECT_EQ(output_layout(server.x) != before, switches) << output_layout(server.x);

        // Where nothing was switched no guardian is started. Where a mode was, the guardian
        // waits out of the terminal's session, holding no X connection: one socket, the
        // show's line to it. (It takes its name once its descriptors are tidy.)
        ProcessInfo guardian = find_guardian(show_pid);
        for (double until = now_s() + 5; switches && guardian.pid == 0 && now_s() < until; pause_s(0.01))
            guardian = find_guardian(show_pid);
        if (!switches) {
            EXPECT_EQ(guardian.pid, 0) << "a guardian where nothing was switched";
        } else {
            ASSERT_GT(guardian.pid, 0) << "no guardian beside the show";
            EXPECT_EQ(guardian.session, guardian.pid) << "the guardian shares the show's session";
            int sockets = 0;
            for (const std::string& file : open_files(guardian.pid))
                sockets += file.compare(0, 7, "socket:") == 0;
            EXPECT_EQ(sockets, 1);
            EXPECT_EQ(count_lines_equal(read_text(connect_log()), std::to_string(guardian.pid)), 0);
        }

        if (c.signal_number == 0)
            ASSERT_EQ(system("xdotool key Escape"), 0);
        else
            kill(show_pid, c.signal_number);
        int status = 0;
        ASSERT_TRUE(wait_program(show_pid, 20, &status)) << "the show did not end";
        double ended_s = now_s();
        show_pid = 0;

        if (c.asked_to_end) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status);
        } else {
#ifdef SHOW_INSTRUMENTED
            // A sanitizer's own handler reports a crash signal and ends the show its way.
            EXPECT_NE(exit_code_of(status), 0) << describe_status(status);
#else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << describe_status(status);
#endif
        }
        std::string after = output_layout(server.x);
        while (after != before && now_s() < ended_s + 1) {
            pause_s(0.005);
            after = output_layout(server.x);
        }
        EXPECT_EQ(after, before) << "not back within a second of the show's end";

        // The guardian ends with the show (this process took it on), having reached for
        // the X server only where it had a mode to put back.
        EXPECT_EQ(read_text(said_path()).find("display:"), std::string::npos) << read_text(said_path());
        if (!switches)
            continue;
        expect_guardian_ends_soon(guardian.pid, ended_s);
        bool guardian_restores = switches && !c.asked_to_end;
        EXPECT_EQ(count_lines_equal(read_text(connect_log()), std::to_string(guardian.pid)) > 0, guardian_restores)
            << read_text(connect_log());
    }
}

TEST_P(ModeGuardian, AShowWithoutItsGuardianProgramSaysSoOnceAndStillPutsTheModeBack)
{
    ASSERT_NO_FATAL_FAILURE(start_case_screen());
    if (IsSkipped())
        return;
    // The show alone in a folder of its own: no guardian next to it nor where an install
    // would put it.
    const std::string alone = dir + "/alone/quillonbrasket";
    ASSERT_EQ(system(("mkdir -p '" + dir + "/alone' && cp '" SHOW_PROGRAM "' '" + alone + "'").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(launch_show(alone));
    ASSERT_NO_FATAL_FAILURE(wait_show_started());
    EXPECT_EQ(output_layout(server.x) != before, switches);
    EXPECT_EQ(find_guardian(show_pid).pid, 0);
    ASSERT_EQ(system("xdotool key Escape"), 0);
    int status = 0;
    ASSERT_TRUE(wait_program(show_pid, 20, &status)) << "the show did not end";
    show_pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status);
    EXPECT_EQ(output_layout(server.x), before);
    // One line where a mode was switched, naming the program it lacks; none where not.
    const std::string said = read_text(said_path());
    EXPECT_EQ(count_lines_with(said,
                               "display: the desktop's mode is not guarded should the show be killed or crash: "
                               "no quillonbrasket-mode-guardian next to the show"),
              switches ? 1 : 0)
        << said;
}

// How the show's X connection is lost: the server is killed (the show's own connection
// goes with it), or only the connection SDL's window lives on is, as xkill does; the show's
// own connection then still puts the mode back.
struct LossCase {
    const char* name;
    bool server_killed;
};

TEST_P(ModeGuardian, ALostXConnectionEndsTheShowThroughItsWayOutWithItsLineAndCodeZero)
{
    ASSERT_NO_FATAL_FAILURE(start_case_screen());
    if (IsSkipped())
        return;
    // The show plays on a private PulseAudio, so that its stream is seen to end.
    PulseServer pulse;
    ASSERT_TRUE(start_pulse_server(&pulse, dir + "/pa", "", false)) << "PulseAudio did not start";
    pulse_address = pulse.address;
    traced = true;
    // The server killed last: nothing is left to run a case on after it.
    const LossCase cases[] = {{"the show's connection killed", false}, {"the X server killed", true}};
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(launch_show());
        ASSERT_NO_FATAL_FAILURE(wait_show_started());
        std::string streams;
        for (double until = now_s() + 5; streams.empty() && now_s() < until; pause_s(0.05))
            streams = pactl(pulse.address, {"list", "short", "sink-inputs"});
        ASSERT_FALSE(streams.empty()) << "the show plays nothing: " << read_text(said_path());
        ProcessInfo guardian = find_guardian(show_pid);
        for (double until = now_s() + 5; switches && guardian.pid == 0 && now_s() < until; pause_s(0.01))
            guardian = find_guardian(show_pid);
        ASSERT_EQ(guardian.pid > 0, switches);

        const std::string display_name = server.name;
        if (c.server_killed) {
            // This test's own connection is closed first: Xlib would end this process too.
            XCloseDisplay(server.x);
            server.x = nullptr;
            kill(server.pid, SIGKILL);
            waitpid(server.pid, nullptr, 0);
            server.pid = 0;
        } else {
            XKillClient(server.x, find_show_window(server.x));
            XSync(server.x, False);
        }
        int status = 0;
        ASSERT_TRUE(wait_program(show_pid, 10, &status)) << "the show did not end";
        double ended_s = now_s();
        show_pid = 0;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status);
        const std::string said = read_text(said_path());
        EXPECT_EQ(count_lines_equal(
                      said, "window: the connection to the X server " + display_name + " is lost; the show ends"),
                  1)
            << said;
        // Its one way out, which stops the sound before the process goes.
        EXPECT_EQ(count_lines_with(said, "leaving after"), 1) << said;
        EXPECT_EQ(count_lines_with(said, "X connection to"), 0) << "Xlib's own line: " << said;
        streams = pactl(pulse.address, {"list", "short", "sink-inputs"});
        for (double until = ended_s + 2; !streams.empty() && now_s() < until; pause_s(0.05))
            streams = pactl(pulse.address, {"list", "short", "sink-inputs"});
        EXPECT_EQ(streams, "") << "the show's stream is still there";

        if (switches)
            expect_guardian_ends_soon(guardian.pid, ended_s);
        if (!c.server_killed) {
            std::string after = output_layout(server.x);
            while (after != before && now_s() < ended_s + 1) {
                pause_s(0.005);
                after = output_layout(server.x);
            }
            EXPECT_EQ(after, before) << "not back within a second of the show's end";
        }
    }
    stop_pulse_server(&pulse);
}

INSTANTIATE_TEST_SUITE_P(Screens, ModeGuardian, ::testing::ValuesIn(screen_cases),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) { return info.param.name; });
