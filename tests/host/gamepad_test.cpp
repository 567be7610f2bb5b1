// End to end: gamepads and the show, on its own Xvfb with SDL's dummy audio driver. These
// machines have no /dev/uinput, so the pads are SDL's own virtual joysticks, plugged in and
// pressed by the show's frame loop (gamepad_probe.cpp); from SDL's joystick layer on, the
// path is the show's: the game controller mapping, SDL's events, the host's drain and its
// way out. A kernel device and SDL's reading of it are what this leaves untried.
#include <gtest/gtest.h>

#include "host/window.h"
#include "tests/common/programs.h"
#include "tests/common/x_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

struct GamepadShow : ::testing::Test {
    XServer server;
    std::string work_dir;
    pid_t show_pid = 0;

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(start_xvfb(&server, "1024x768x24", &why)) << why;
        work_dir = make_scratch_folder("qb-pad");
        ASSERT_FALSE(work_dir.empty());
        ASSERT_EQ(mkdir((work_dir + "/data").c_str(), 0755), 0);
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

    void launch(const std::string& button)
    {
        ProgramSetup setup;
        setup.dir = work_dir;
        setup.output_path = work_dir + "/said.txt";
        setup.env_unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "QB_RENDER_SCALE", "SDL_GAMECONTROLLERCONFIG"};
        setup.env_set = {"DISPLAY=" + server.name, "SDL_AUDIODRIVER=dummy", "QB_TRACE=1"};
        setup.nice_increment = 10;
        show_pid = start_program({GAMEPAD_PROBE, button, "--window=640x480"}, setup);
        ASSERT_GT(show_pid, 0);
    }

    // Waits for a line of the probe's; its time of arrival, or 0 if the show ended first.
    double wait_line(const std::string& phrase, double limit_s)
    {
        double until = now_s() + limit_s;
        int status = 0;
        while (now_s() < until) {
            if (count_lines_with(said(), phrase) > 0)
                return now_s();
            if (!program_running(show_pid, &status))
                return 0;
            pause_s(0.005);
        }
        return 0;
    }

    // The monotonic time (s) on the probe's "pressed" line.
    double pressed_at_s()
    {
        for (const std::string& line : lines_of(said()))
            if (line.compare(0, 8, "pressed ") == 0 && line.find(" at ") != std::string::npos)
                return std::stoll(line.substr(line.find(" at ") + 4)) * 1e-9;
        return 0;
    }
};

TEST_F(GamepadShow, BBackStartAndGuideEachEndTheShowAsEscDoes)
{
    for (const char* button : {"b", "back", "start", "guide"}) {
        SCOPED_TRACE(button);
        launch(button);
        // The first pad came and went, every other button and the sticks did nothing, and a
        // pad plugged in later was opened too.
        ASSERT_GT(wait_line("plugged two", 30), 0) << said();
        int status = 0;
        ASSERT_TRUE(wait_program(show_pid, 10, &status)) << said();
        double gone_s = now_s();
        show_pid = 0;
        EXPECT_EQ(exit_code_of(status), 0) << describe_status(status);
        std::string text = said();
        EXPECT_EQ(count_lines_with(text, "gamepad: Probe pad one added"), 1) << text;
        EXPECT_EQ(count_lines_with(text, "gamepad: Probe pad two added"), 1) << text;
        EXPECT_EQ(count_lines_with(text, "gamepad: button"), 1) << text;
        double pressed_s = pressed_at_s();
        ASSERT_GT(pressed_s, 0) << text;
        printf("%s: %.1f ms from the press to the show gone\n", button, (gone_s - pressed_s) * 1000);
        EXPECT_LT(gone_s - pressed_s, 2.0);
    }
}

TEST_F(GamepadShow, AnotherButtonDoesNothing)
{
    launch("a");
    double pressed = wait_line("pressed a", 30);
    ASSERT_GT(pressed, 0) << said();
    pause_s(1.5);
    int status = 0;
    ASSERT_TRUE(program_running(show_pid, &status)) << describe_status(status) << "\n" << said();
    EXPECT_EQ(count_lines_with(said(), "gamepad: button"), 0);
    // Still the show, which a signal ends as always.
    kill(show_pid, SIGTERM);
    ASSERT_TRUE(wait_program(show_pid, 10, &status));
    show_pid = 0;
    EXPECT_EQ(exit_code_of(status), 0) << describe_status(status);
}

TEST(TouchTap, ShortStillTouchesAreTapsAndNothingElseIs)
{
    struct Case {
        uint32_t held_ms;
        float moved_x, moved_y;  // fractions of the screen
        bool tap;
    };
    const Case cases[] = {
        {0, 0, 0, true},         {120, 0.01f, -0.02f, true}, {500, 0.05f, 0.05f, true},
        {501, 0, 0, false},      {3000, 0, 0, false},        {100, 0.06f, 0, false},
        {100, 0, -0.06f, false}, {100, -0.4f, 0.3f, false},  // a swipe
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.held_ms << " ms, " << c.moved_x << ", " << c.moved_y);
        EXPECT_EQ(touch_is_tap(c.held_ms, c.moved_x, c.moved_y), c.tap);
    }
}
