// End to end: the looping show on its own Xvfb with SDL's dummy audio driver, run by the
// show's own host through a test frame loop that shortens each run to about 4 s (the clock
// jumps from 2 s to 129 s; loop_probe.cpp). Each run's start is told by the start-up trace.
#include <gtest/gtest.h>

#include "tests/common/programs.h"
#include "tests/common/x_server.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// What a process holds at one moment: resident memory and open files.
struct Holding {
    long rss_kb = -1;
    int open_files = -1;
};

static Holding holding_of(pid_t pid)
{
    Holding h;
    std::string proc = "/proc/" + std::to_string(pid);
    std::istringstream status(read_text(proc + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0)
            h.rss_kb = std::stol(line.substr(6));
    if (DIR* fds = opendir((proc + "/fd").c_str())) {
        h.open_files = 0;
        while (dirent* e = readdir(fds))
            h.open_files += e->d_name[0] != '.';
        closedir(fds);
        h.open_files--;  // the listing's own descriptor
    }
    return h;
}

static const char restart_line[] = "show starts again from clock 0";

#ifdef SHOW_INSTRUMENTED
// A sanitizer holds freed memory back from reuse (its quarantine), so the resident memory
// of an instrumented show grows with every allocation whatever the show keeps.
static const bool resident_memory_is_the_shows = false;
#else
static const bool resident_memory_is_the_shows = true;
#endif

struct LoopingShow : ::testing::Test {
    XServer server;
    std::string work_dir;
    pid_t show_pid = 0;

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(start_xvfb(&server, "1024x768x24", &why)) << why;
        setenv("DISPLAY", server.name.c_str(), 1);  // for xdotool
        work_dir = make_scratch_folder("qb-loop");
        ASSERT_FALSE(work_dir.empty());
        ASSERT_EQ(mkdir((work_dir + "/data").c_str(), 0755), 0);
        // 3 s of tone: the music ends within the run's first seconds and is started again.
        std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=3 "
                              "-ac 2 -ar 44100 -codec:a libmp3lame -b:a 128k '"
            + work_dir + "/data/f.mp3'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    void TearDown() override
    {
        stop_program(show_pid);
        stop_x_server(&server);
        remove_folder(work_dir);
    }

    std::string stderr_path() const
    {
        return work_dir + "/stderr.txt";
    }

    void launch(const std::vector<std::string>& args)
    {
        ProgramSetup setup;
        setup.dir = work_dir;
        setup.output_path = stderr_path();
        setup.env_unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "QB_RENDER_SCALE"};
        setup.env_set = {"DISPLAY=" + server.name, "SDL_AUDIODRIVER=dummy", "QB_TRACE=1"};
        setup.nice_increment = 10;
        std::vector<std::string> argv = {LOOP_PROBE};
        argv.insert(argv.end(), args.begin(), args.end());
        show_pid = start_program(argv, setup);
        ASSERT_GT(show_pid, 0);
    }

    int restarts()
    {
        return count_lines_with(read_text(stderr_path()), restart_line);
    }

    // Waits until the show has started again n times; what it held just then.
    bool wait_restarts(int n, double limit_s, Holding* held)
    {
        double until = now_s() + limit_s;
        int status = 0;
        while (now_s() < until && program_running(show_pid, &status)) {
            if (restarts() >= n) {
                *held = holding_of(show_pid);
                return true;
            }
            pause_s(0.01);
        }
        return false;
    }
};

TEST_F(LoopingShow, RunsAgainAndAgainInTheSameWindowHoldingNoMoreEachTime)
{
    launch({"--loop", "--window=640x480"});
    std::vector<Holding> held(4);
    std::vector<double> at_s(4);
    Window window = 0;
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(wait_restarts(n, 60, &held[n])) << read_text(stderr_path());
        at_s[n] = now_s();
        // The music and its clock started again too: the run's first 2 s and its last 2 s
        // play out before the next start, never a start at every pass.
        if (n > 1) {
            EXPECT_GT(at_s[n] - at_s[n - 1], 3.5);
        }
        if (n == 1)
            window = find_show_window(server.x);
        else
            EXPECT_EQ(find_show_window(server.x), window) << "the window was made again";
    }
    ASSERT_NE(window, 0u);
    for (int n = 1; n <= 3; n++)
        printf("start %d of the show again: %ld kB resident, %d open files\n", n, held[n].rss_kb, held[n].open_files);
    // The first run is where memory settles (the GL driver's caches, the sound buffers); the
    // ones after it hold what it held.
    for (int n = 2; n <= 3; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(held[n].open_files, held[1].open_files);
        if (resident_memory_is_the_shows) {
            EXPECT_LT(std::labs(held[n].rss_kb - held[2].rss_kb), 4096)
                << held[n].rss_kb << " kB against " << held[2].rss_kb << " kB";
        }
    }
    // Esc still ends it, with status 0; the pictures were read once.
    ASSERT_EQ(system("xdotool key Escape"), 0);
    int status = 0;
    ASSERT_TRUE(wait_program(show_pid, 20, &status));
    show_pid = 0;
    EXPECT_EQ(exit_code_of(status), 0) << describe_status(status);
    std::string said = read_text(stderr_path());
    EXPECT_EQ(count_lines_with(said, "pictures loaded"), 1) << said;
    EXPECT_EQ(count_lines_with(said, "window: made"), 1) << said;
}

TEST_F(LoopingShow, WithoutLoopTheShowEndsAtItsEnd)
{
    launch({"--window=640x480"});
    int status = 0;
    ASSERT_TRUE(wait_program(show_pid, 60, &status)) << read_text(stderr_path());
    show_pid = 0;
    EXPECT_EQ(exit_code_of(status), 0) << describe_status(status);
    EXPECT_EQ(restarts(), 0);
}
