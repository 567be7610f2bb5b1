// End to end: the show as an XScreenSaver hack on its own Xvfb, drawing into a window the
// test makes, as XScreenSaver makes one and names it (-window-id, XSCREENSAVER_WINDOW);
// ended by SIGTERM, as XScreenSaver ends its hacks.
#include <gtest/gtest.h>

#include "tests/common/programs.h"
#include "tests/common/x_server.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

// The test's window: 400x300 at (100, 80) on a 1024x768 screen, black.
static const int host_x = 100, host_y = 80, host_w = 400, host_h = 300;

struct ScreensaverShow : ::testing::Test {
    XServer server;
    std::string work_dir;
    pid_t show_pid = 0;
    Window host = 0;

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(start_xvfb(&server, "1024x768x24", &why)) << why;
        work_dir = make_scratch_folder("qb-saver");
        ASSERT_FALSE(work_dir.empty());
        ASSERT_EQ(mkdir((work_dir + "/data").c_str(), 0755), 0);
        Display* x = server.x;
        host = XCreateSimpleWindow(x, DefaultRootWindow(x), host_x, host_y, host_w, host_h, 0, 0,
                                   BlackPixel(x, DefaultScreen(x)));
        XSetWindowAttributes attributes = {};
        attributes.override_redirect = True;
        XChangeWindowAttributes(x, host, CWOverrideRedirect, &attributes);
        XMapRaised(x, host);
        XSync(x, False);
    }

    void TearDown() override
    {
        stop_program(show_pid);
        stop_x_server(&server);
        remove_folder(work_dir);
    }

    std::string said()
    {
        return read_text(work_dir + "/said.txt");
    }

    void launch(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        ProgramSetup setup;
        setup.dir = work_dir;
        setup.output_path = work_dir + "/said.txt";
        setup.env_unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "QB_RENDER_SCALE", "XSCREENSAVER_WINDOW",
                           "SDL_AUDIODRIVER"};
        setup.env_set = {"DISPLAY=" + server.name};
        setup.env_set.insert(setup.env_set.end(), env.begin(), env.end());
        setup.nice_increment = 10;
        std::vector<std::string> argv = {SHOW_PROGRAM, "--screensaver"};
        argv.insert(argv.end(), args.begin(), args.end());
        show_pid = start_program(argv, setup);
        ASSERT_GT(show_pid, 0);
    }

    // How many pixels of the test's window are lit.
    int lit_in_host()
    {
        int lit = 0;
        for (uint32_t p : screen_area(server.x, host_x, host_y, host_w, host_h))
            lit += p != 0;
        return lit;
    }

    // Ends the show as XScreenSaver does; its exit status.
    int terminate()
    {
        double sent_s = now_s();
        kill(show_pid, SIGTERM);
        int status = 0;
        bool ended = wait_program(show_pid, 10, &status);
        printf("%.1f ms from SIGTERM to the show gone\n", (now_s() - sent_s) * 1000);
        show_pid = 0;
        return ended ? exit_code_of(status) : -1;
    }
};

TEST_F(ScreensaverShow, DrawsIntoTheWindowItIsGivenAndEndsOnSigterm)
{
    char id[32];
    snprintf(id, sizeof id, "0x%lx", (unsigned long)host);
    struct Case {
        const char* name;
        std::vector<std::string> args, env;
    };
    const Case cases[] = {
        {"-window-id", {"-window-id", id}, {}},
        {"XSCREENSAVER_WINDOW", {}, {std::string("XSCREENSAVER_WINDOW=") + id}},
        // XScreenSaver's own window comes first, as hacks take it.
        {"XSCREENSAVER_WINDOW with -root", {"-root"}, {std::string("XSCREENSAVER_WINDOW=") + id}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(lit_in_host(), 0);
        std::vector<uint32_t> around = screen_area(server.x, 0, 0, 1024, host_y);
        auto screen = screen_size(server.x);
        launch(c.args, c.env);
        // The opening bar, from clock 0 to 1 s, lights the middle of the window.
        double until = now_s() + 20;
        int status = 0;
        while (now_s() < until && program_running(show_pid, &status) && lit_in_host() < 1000)
            pause_s(0.02);
        std::vector<uint32_t> shot = screen_area(server.x, host_x, host_y, host_w, host_h);
        ASSERT_GE(lit_in_host(), 1000) << said();
        // The picture fills the window at half the designed size: the letterbox's black
        // rows above (16) and below (36) stay black.
        for (int y : {0, 10, 15, 265, 299})
            for (int x = 0; x < host_w; x += 7)
                ASSERT_EQ(shot[y * host_w + x], 0u) << "row " << y << " column " << x;
        // Nothing outside the window, and no mode switched.
        EXPECT_TRUE(screen_area(server.x, 0, 0, 1024, host_y) == around);
        EXPECT_EQ(screen_size(server.x), screen);
        EXPECT_EQ(terminate(), 0) << said();
        // The window given stays, and the show's window inside it is gone with the show.
        XWindowAttributes attributes;
        ASSERT_NE(XGetWindowAttributes(server.x, host, &attributes), 0);
        XClearWindow(server.x, host);
        XSync(server.x, False);
    }
}

TEST_F(ScreensaverShow, AWindowThatIsNotThereIsToldAndSigtermStillEndsIt)
{
    launch({"-window-id", "0x7ffffff"}, {});
    double until = now_s() + 20;
    while (now_s() < until && count_lines_with(said(), "screensaver:") == 0)
        pause_s(0.02);
    EXPECT_EQ(count_lines_with(said(), "screensaver: window 0x7ffffff: cannot draw into it"), 1) << said();
    EXPECT_EQ(terminate(), 0) << said();
}

TEST_F(ScreensaverShow, TheWindowDestroyedUnderItEndsItWithStatusZero)
{
    // A screensaver that is done may destroy its window before, or without, the signal.
    char id[32];
    snprintf(id, sizeof id, "%lu", (unsigned long)host);
    launch({"-window-id", id}, {});
    double until = now_s() + 20;
    int status = 0;
    while (now_s() < until && program_running(show_pid, &status) && lit_in_host() < 1000)
        pause_s(0.02);
    ASSERT_GE(lit_in_host(), 1000) << said();
    XDestroyWindow(server.x, host);
    XSync(server.x, False);
    host = 0;
    ASSERT_TRUE(wait_program(show_pid, 10, &status)) << said();
    show_pid = 0;
    EXPECT_EQ(exit_code_of(status), 0) << describe_status(status) << "\n" << said();
    EXPECT_EQ(count_lines_with(said(), "X Error"), 0) << said();
}
