// End to end: the show program on its own X server (Xvfb; Xorg with its dummy driver where
// the mode must really change) or Weston desktop (XWayland, SDL's Wayland driver), SDL's
// dummy audio driver, run from a scratch folder holding data/. The window, the ways out,
// the display mode, and what the window shows.
#include <gtest/gtest.h>

#include "tests/common/programs.h"
#include "tests/common/weston.h"
#include "tests/common/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Lines of a text that begin with a prefix.
static std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    return found;
}

// True when the process has its own handler for the signal (SigCgt in /proc).
static bool catches_signal(pid_t pid, int signal_number)
{
    std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 7, "SigCgt:") == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1)) & 1;
    return false;
}

// Pixels of the top-left 800x600 of the screen as 0xRRGGBB, row by row from the top.
static std::vector<uint32_t> screenshot(Display* x)
{
    return screen_area(x, 0, 0, 800, 600);
}

static uint32_t pixel(const std::vector<uint32_t>& shot, int x, int y_from_top)
{
    return shot[y_from_top * 800 + x];
}

// Rows 0-32 and 527-599 of the window lie outside the 800x494 letterbox.
static bool letterbox_rows_black(const std::vector<uint32_t>& shot)
{
    for (int y = 0; y < 600; y++) {
        if (y >= 33 && y < 527)
            continue;
        for (int x = 0; x < 800; x++)
            if (pixel(shot, x, y) != 0)
                return false;
    }
    return true;
}

static bool all_pixels(const std::vector<uint32_t>& shot, int x0, int y0, int x1, int y1, uint32_t want)
{
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (pixel(shot, x, y) != want)
                return false;
    return true;
}

// The 32-bit items of a window property; empty when it is not set.
static std::vector<long> window_property(Display* x, Window window, const char* name)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<long> items;
    if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 64, False, AnyPropertyType, &type, &format,
                           &count, &after, &data)
            == Success
        && data && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        items.assign(values, values + count);
    }
    if (data)
        XFree(data);
    return items;
}

// What a window manager does on a close request: WM_DELETE_WINDOW to the window.
static void send_close_request(Display* x, Window window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = XInternAtom(x, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &event);
    XFlush(x);
}

// One show process on its own X server, and the scratch folder it runs in. Whatever a test
// starts, TearDown stops.
struct ShowOnXServer : ::testing::Test {
    XServer server;
    std::string server_dir;
    std::string work_dir;
    pid_t show_pid = 0;
    int show_status = 0;
    std::vector<std::string> show_args;  // the show's command line after its name

    void TearDown() override
    {
        stop_all();
    }

    // Stops the show and the X server and removes the scratch folder.
    void stop_all()
    {
        stop_show();
        stop_x_server(&server);
        remove_work_dir();
        remove_folder(server_dir);
        server_dir.clear();
    }

    void remove_work_dir()
    {
        remove_folder(work_dir);
        work_dir.clear();
    }

    // Starts Xvfb with one screen, given as WIDTHxHEIGHTxDEPTH.
    void start_xvfb(const char* screen)
    {
        use_x_server({"Xvfb", "-screen", "0", screen});
    }

    // Starts Xorg with its dummy driver: a 1024x768 desktop that offers 800x600 as well,
    // so the show really switches the mode.
    void start_xorg_dummy()
    {
        server_dir = make_scratch_folder("qb-xorg");
        ASSERT_FALSE(server_dir.empty());
        std::string why;
        ASSERT_TRUE(start_dummy_xorg(&server, server_dir, &why)) << why;
        use_started_x_server();
    }

    // Starts the X server and makes it the display of this test's commands (xdotool).
    void use_x_server(const std::vector<std::string>& command)
    {
        std::string why;
        ASSERT_TRUE(start_x_server(&server, command, &why)) << why;
        use_started_x_server();
    }

    void use_started_x_server()
    {
        setenv("DISPLAY", server.name.c_str(), 1);
        // A window manager would have made this atom; SDL only marks a window borderless
        // with it when it exists.
        XInternAtom(server.x, "_MOTIF_WM_HINTS", False);
        XSync(server.x, False);
    }

    // A fresh scratch folder with an empty data/, and optionally a 14 s tone as the music.
    void make_work_dir(bool with_music)
    {
        work_dir = make_scratch_folder("qb-host");
        ASSERT_FALSE(work_dir.empty());
        ASSERT_EQ(mkdir((work_dir + "/data").c_str(), 0755), 0);
        if (with_music) {
            std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=14 "
                                  "-ac 2 -ar 44100 -codec:a libmp3lame -b:a 128k '"
                + work_dir + "/data/f.mp3'";
            ASSERT_EQ(system(command.c_str()), 0);
        }
    }

    std::string stderr_path() const
    {
        return work_dir + "/stderr.txt";
    }

    // Starts the show in the scratch folder, on this test's display or on none.
    void launch_show(bool with_display)
    {
        launch_show_with(with_display ? std::vector<std::string>{"DISPLAY=" + server.name}
                                      : std::vector<std::string>{});
    }

    // Starts the show in the scratch folder with the given display settings (NAME=value)
    // in place of the test's own.
    void launch_show_with(const std::vector<std::string>& settings)
    {
        ProgramSetup setup;
        setup.dir = work_dir;
        setup.output_path = stderr_path();
        // The test's own runtime folder stays unless the settings bring one, which then
        // takes its place like every other setting.
        setup.env_unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "QB_RENDER_SCALE"};
        setup.env_set = {"SDL_AUDIODRIVER=dummy"};
        setup.env_set.insert(setup.env_set.end(), settings.begin(), settings.end());
        // The show draws flat out; a lower priority keeps the X server, which takes its
        // frames and answers the test, from starving on a small machine.
        setup.nice_increment = 10;
        std::vector<std::string> argv = {SHOW_PROGRAM};
        argv.insert(argv.end(), show_args.begin(), show_args.end());
        show_pid = start_program(argv, setup);
        ASSERT_GT(show_pid, 0);
    }

    // Waits for the show to end on its own; false, and the show killed, if it has not
    // ended within the limit.
    bool wait_show_exit(double limit_s)
    {
        bool ended = wait_program(show_pid, limit_s, &show_status);
        show_pid = 0;
        return ended;
    }

    void stop_show()
    {
        stop_program(show_pid);
        show_pid = 0;
    }

    bool show_running()
    {
        return program_running(show_pid, &show_status);
    }

    Window wait_show_window(double limit_s)
    {
        double until = now_s() + limit_s;
        while (now_s() < until && show_running()) {
            if (Window window = find_show_window(server.x))
                return window;
            pause_s(0.02);
        }
        return 0;
    }

    // Waits until start-up is through: the window is up and the cursor over it hidden.
    Window wait_show_started()
    {
        Window window = wait_show_window(20);
        double until = now_s() + 20;
        while (window && now_s() < until && !cursor_hidden(server.x))
            pause_s(0.02);
        return window;
    }

    // A fresh scratch folder with an empty data/ (no music, no pictures; the show still
    // runs), the show started in it, and its window once start-up is through.
    void relaunch_show_started(Window* window)
    {
        remove_work_dir();
        ASSERT_NO_FATAL_FAILURE(make_work_dir(false));
        ASSERT_NO_FATAL_FAILURE(launch_show(true));
        *window = wait_show_started();
        ASSERT_NE(*window, 0u) << read_text(stderr_path());
    }

    // Waits for the show to end by itself, with exit code 0.
    void expect_show_ends_with_code_zero()
    {
        ASSERT_TRUE(wait_show_exit(20)) << "the show did not end";
        ASSERT_TRUE(WIFEXITED(show_status)) << "ended by signal " << WTERMSIG(show_status);
        EXPECT_EQ(WEXITSTATUS(show_status), 0);
    }
};

struct ScreenCase {
    const char* screen;
    bool has_800x600;   // the screen's only mode is 800x600
    int width, height;  // the window: 800x600, or the whole screen without that mode
};

TEST_F(ShowOnXServer, WindowIsTitledBorderlessOnTopOverTheScreenAndTheDesktopComesBack)
{
    const ScreenCase cases[] = {
        {"1024x768x24", false, 1024, 768},
        {"800x600x24", true, 800, 600},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.screen);
        stop_all();
        ASSERT_NO_FATAL_FAILURE(start_xvfb(c.screen));
        ASSERT_NO_FATAL_FAILURE(make_work_dir(false));
        std::pair<int, int> size_before = screen_size(server.x);
        ASSERT_FALSE(cursor_hidden(server.x));

        ASSERT_NO_FATAL_FAILURE(launch_show(true));
        Window window = wait_show_started();
        ASSERT_NE(window, 0u) << read_text(stderr_path());
        EXPECT_TRUE(cursor_hidden(server.x));

        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(server.x, window, &attributes));
        int root_x = -1, root_y = -1;
        Window child;
        XTranslateCoordinates(server.x, window, DefaultRootWindow(server.x), 0, 0, &root_x, &root_y, &child);
        EXPECT_EQ(root_x, 0);
        EXPECT_EQ(root_y, 0);
        EXPECT_EQ(attributes.width, c.width);
        EXPECT_EQ(attributes.height, c.height);
        EXPECT_EQ(attributes.border_width, 0);

        // _MOTIF_WM_HINTS: flags, functions, decorations, ...; bit 1 of flags says the
        // decorations field counts, and no decorations means no border or title bar.
        std::vector<long> motif = window_property(server.x, window, "_MOTIF_WM_HINTS");
        ASSERT_GE(motif.size(), 3u);
        EXPECT_TRUE(motif[0] & 2);
        EXPECT_EQ(motif[2], 0);
        std::vector<long> state = window_property(server.x, window, "_NET_WM_STATE");
        long above = XInternAtom(server.x, "_NET_WM_STATE_ABOVE", False);
        EXPECT_NE(std::find(state.begin(), state.end(), above), state.end());

        ASSERT_EQ(system("xdotool key Escape"), 0);
        ASSERT_NO_FATAL_FAILURE(expect_show_ends_with_code_zero());

        EXPECT_EQ(screen_size(server.x), size_before);
        EXPECT_FALSE(cursor_hidden(server.x));
        std::vector<std::string> window_lines = lines_starting(read_text(stderr_path()), "window:");
        EXPECT_EQ(window_lines.size(), c.has_800x600 ? 0u : 1u) << read_text(stderr_path());
    }
}

enum class QuitBy { escape_key, close_request, sigterm, sigint };

struct QuitCase {
    const char* name;
    QuitBy by;
};

static const QuitCase quit_cases[] = {
    {"Esc", QuitBy::escape_key},
    {"close request", QuitBy::close_request},
    {"SIGTERM", QuitBy::sigterm},
    {"SIGINT", QuitBy::sigint},
};

static void request_quit(Display* x, Window window, pid_t show_pid, QuitBy by)
{
    if (by == QuitBy::escape_key)
        ASSERT_EQ(system("xdotool key Escape"), 0);
    else if (by == QuitBy::close_request)
        send_close_request(x, window);
    else
        kill(show_pid, by == QuitBy::sigterm ? SIGTERM : SIGINT);
}

TEST_F(ShowOnXServer, EveryQuitRequestEndsTheShowWithCodeZeroAndOtherKeysDoNot)
{
    ASSERT_NO_FATAL_FAILURE(start_xvfb("1024x768x24"));
    std::pair<int, int> size_before = screen_size(server.x);
    for (const QuitCase& c : quit_cases) {
        SCOPED_TRACE(c.name);
        Window window = 0;
        ASSERT_NO_FATAL_FAILURE(relaunch_show_started(&window));

        if (c.by == QuitBy::escape_key) {
            // Keys other than Esc, Alt+F4 included, are swallowed.
            ASSERT_EQ(system("xdotool key a space Return q alt+F4"), 0);
            pause_s(0.5);
            ASSERT_TRUE(show_running()) << "a key other than Esc ended the show";
        }
        ASSERT_NO_FATAL_FAILURE(request_quit(server.x, window, show_pid, c.by));
        ASSERT_NO_FATAL_FAILURE(expect_show_ends_with_code_zero());
        EXPECT_EQ(find_show_window(server.x), 0u);
        EXPECT_EQ(screen_size(server.x), size_before);
        EXPECT_FALSE(cursor_hidden(server.x));
    }
}

TEST_F(ShowOnXServer, ScreenRunsAt800x600AndEveryWayOutPutsTheDesktopModeBack)
{
    if (!dummy_xorg_available())
        GTEST_SKIP() << "needs root and Xorg's dummy driver (xserver-xorg-video-dummy), the one "
                        "X server here that can change its mode";
    ASSERT_NO_FATAL_FAILURE(start_xorg_dummy());
    std::pair<int, int> size_before = screen_size(server.x);
    ASSERT_EQ(size_before, std::make_pair(1024, 768));
    for (const QuitCase& c : quit_cases) {
        SCOPED_TRACE(c.name);
        Window window = 0;
        ASSERT_NO_FATAL_FAILURE(relaunch_show_started(&window));
        EXPECT_EQ(screen_size(server.x), std::make_pair(800, 600));
        EXPECT_TRUE(lines_starting(read_text(stderr_path()), "window:").empty()) << read_text(stderr_path());

        ASSERT_NO_FATAL_FAILURE(request_quit(server.x, window, show_pid, c.by));
        ASSERT_NO_FATAL_FAILURE(expect_show_ends_with_code_zero());
        EXPECT_EQ(screen_size(server.x), size_before);
    }
}

TEST_F(ShowOnXServer, SignalDuringStartUpEndsTheShowWithCodeZero)
{
    ASSERT_NO_FATAL_FAILURE(start_xvfb("1024x768x24"));
    ASSERT_NO_FATAL_FAILURE(make_work_dir(false));
    ASSERT_NO_FATAL_FAILURE(launch_show(true));
    // The first thing the show does is take over SIGTERM; signal it right then, long
    // before the window and the first frame.
    double until = now_s() + 20;
    while (now_s() < until && show_running() && !catches_signal(show_pid, SIGTERM))
        usleep(200);
    ASSERT_TRUE(catches_signal(show_pid, SIGTERM));
    kill(show_pid, SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expect_show_ends_with_code_zero());
    EXPECT_FALSE(cursor_hidden(server.x));
}

TEST_F(ShowOnXServer, WithoutADisplayTheShowSaysSoOnceAndRunsOnUntilSignalled)
{
    ASSERT_NO_FATAL_FAILURE(make_work_dir(false));
    ASSERT_NO_FATAL_FAILURE(launch_show(false));
    double until = now_s() + 20;
    while (now_s() < until && show_running() && lines_starting(read_text(stderr_path()), "window:").empty())
        pause_s(0.02);
    pause_s(0.5);
    ASSERT_TRUE(show_running()) << read_text(stderr_path());

    kill(show_pid, SIGTERM);
    ASSERT_NO_FATAL_FAILURE(expect_show_ends_with_code_zero());
    std::vector<std::string> lines = lines_starting(read_text(stderr_path()), "window:");
    ASSERT_EQ(lines.size(), 1u) << read_text(stderr_path());
    EXPECT_NE(lines[0].find("SDL: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("without a picture"), std::string::npos) << lines[0];
}

// The opening bar: column 80 onwards, window rows 240-360, magenta fading to white.
static bool shows_opening_bar(const std::vector<uint32_t>& shot)
{
    uint32_t bar = pixel(shot, 100, 300);
    return (bar & 0xff00ff) == 0xff00ff && pixel(shot, 60, 300) == 0 && pixel(shot, 100, 200) == 0
        && pixel(shot, 100, 400) == 0 && letterbox_rows_black(shot);
}

// The logo as a white square (there are no pictures) over the whole letterbox; the
// margins leave room for its 2.25 degree wobble.
static bool shows_white_square(const std::vector<uint32_t>& shot)
{
    return all_pixels(shot, 60, 60, 740, 500, 0xffffff) && letterbox_rows_black(shot);
}

TEST_F(ShowOnXServer, WindowShowsTheFrameTargetFromBarToLogoToStillBlack)
{
    // An 800x600 screen: the picture lies 1:1 at the window's top-left corner.
    ASSERT_NO_FATAL_FAILURE(start_xvfb("800x600x24"));
    ASSERT_NO_FATAL_FAILURE(make_work_dir(true));
    ASSERT_NO_FATAL_FAILURE(launch_show(true));
    ASSERT_NE(wait_show_window(20), 0u) << read_text(stderr_path());

    // The clock starts near 0 when the bar is first seen; from there the logo holds at
    // 2-6 s and nothing draws from about 7.3 s to 11 s.
    double bar_seen_s = 0;
    double until = now_s() + 20;
    while (now_s() < until && show_running() && bar_seen_s == 0) {
        if (shows_opening_bar(screenshot(server.x)))
            bar_seen_s = now_s();
    }
    ASSERT_NE(bar_seen_s, 0) << "no opening bar seen; " << read_text(stderr_path());

    bool square_seen = false;
    while (now_s() < bar_seen_s + 7 && show_running() && !square_seen) {
        square_seen = shows_white_square(screenshot(server.x));
        pause_s(0.02);
    }
    EXPECT_TRUE(square_seen) << "no white square while the logo holds";

    pause_s(bar_seen_s + 8.6 - now_s());
    std::vector<uint32_t> first = screenshot(server.x);
    pause_s(1.0);
    std::vector<uint32_t> second = screenshot(server.x);
    ASSERT_TRUE(show_running());
    EXPECT_TRUE(letterbox_rows_black(first));
    EXPECT_TRUE(all_pixels(first, 0, 33, 800, 527, 0)) << "something is left of the logo";
    EXPECT_TRUE(first == second) << "the picture changed while nothing draws";

    ASSERT_EQ(system("xdotool key Escape"), 0);
    ASSERT_NO_FATAL_FAILURE(expect_show_ends_with_code_zero());
}

TEST_F(ShowOnXServer, WithoutFramebufferObjectsTheShowDrawsStraightIntoTheWindowAndSaysSoOnce)
{
    // A screen wider than 4:3: the picture 1:1 in the box at x 200, black bars beside it.
    ASSERT_NO_FATAL_FAILURE(start_xvfb("1200x600x24"));
    ASSERT_NO_FATAL_FAILURE(make_work_dir(true));
    const char* asan = getenv("ASAN_OPTIONS");
    ASSERT_NO_FATAL_FAILURE(
        launch_show_with({"DISPLAY=" + server.name, "LD_PRELOAD=" NO_FRAMEBUFFER_GL,
                          // An instrumented show would refuse a library
                          // loaded before its runtime.
                          std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"}));
    ASSERT_NE(wait_show_window(20), 0u) << read_text(stderr_path());
    auto box_shot = [&] { return screen_area(server.x, 200, 0, 800, 600); };
    auto bars_black = [&] {
        for (int x : {0, 1000}) {
            std::vector<uint32_t> bar = screen_area(server.x, x, 0, 200, 600);
            if (std::any_of(bar.begin(), bar.end(), [](uint32_t p) { return p != 0; }))
                return false;
        }
        return true;
    };

    double bar_seen_s = 0;
    double until = now_s() + 20;
    while (now_s() < until && show_running() && bar_seen_s == 0)
        if (shows_opening_bar(box_shot()))
            bar_seen_s = now_s();
    ASSERT_NE(bar_seen_s, 0) << "no opening bar in the box; " << read_text(stderr_path());
    EXPECT_TRUE(bars_black());
    bool square_seen = false;
    while (now_s() < bar_seen_s + 7 && show_running() && !square_seen) {
        square_seen = shows_white_square(box_shot());
        pause_s(0.02);
    }
    EXPECT_TRUE(square_seen) << "no white square while the logo holds";
    EXPECT_TRUE(bars_black());

    ASSERT_EQ(system("xdotool key Escape"), 0);
    ASSERT_NO_FATAL_FAILURE(expect_show_ends_with_code_zero());
    // Beside the line of a screen without 800x600, one about the driver.
    std::vector<std::string> lines = lines_starting(read_text(stderr_path()), "window: the GL driver");
    ASSERT_EQ(lines.size(), 1u) << read_text(stderr_path());
    EXPECT_NE(lines[0].find("no framebuffer objects"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("straight into the window"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("flicker or lose its trails"), std::string::npos) << lines[0];
}

// The desktops people run the show on, each started here: Weston with XWayland (also at
// output scale 2), Weston for SDL's own Wayland driver, an X server without an 800x600
// mode, and Xorg's dummy driver with one output or two, the second the primary.
enum class Desktop {
    xwayland,
    wayland,
    x11_without_800x600,
    xorg_dummy,
    xorg_dummy_second_primary,
    xorg_dummy_two_outputs
};

struct Rect {
    int x, y, w, h;  // screen pixels
};

struct DesktopCase {
    const char* name;
    Desktop desktop;
    int width, height, scale;       // the output in logical pixels, and Weston's output scale
    Rect output;                    // where the show's output lies on the screen that is shot
    const char* window_line;        // what the one "window:" line says; null for none
    std::vector<std::string> args;  // the show's options
    const char* kept_output;        // an output the show must leave as it is while it runs
};

// Names the case in test listings and failures.
static void PrintTo(const DesktopCase& c, std::ostream* out)
{
    *out << c.name;
}

// clang-format off
static const DesktopCase desktop_cases[] = {
    {"XWayland", Desktop::xwayland, 2560, 1440, 1, {0, 0, 2560, 1440}, "XWayland", {}, nullptr},
    {"XWaylandAtScale2", Desktop::xwayland, 1280, 720, 2, {0, 0, 2560, 1440}, "XWayland", {}, nullptr},
    {"Wayland", Desktop::wayland, 2560, 1440, 1, {0, 0, 2560, 1440}, "Wayland", {}, nullptr},
    {"X11Without800x600", Desktop::x11_without_800x600, 3840, 2160, 1, {0, 0, 3840, 2160}, "no 800x600 mode", {}, nullptr},
    {"XorgDummyWith800x600", Desktop::xorg_dummy, 1024, 768, 1, {0, 0, 800, 600}, nullptr, {}, nullptr},
    {"TwoOutputsSecondPrimary", Desktop::xorg_dummy_second_primary, 1024, 768, 1, {1024, 0, 800, 600}, nullptr, {}, nullptr},
    // The viewer's choices: the second display of two (the first the primary), switched
    // to 800x600 there alone; no mode switch where 800x600 is on offer.
    {"SecondDisplayChosen", Desktop::xorg_dummy_two_outputs, 1024, 768, 1, {1024, 0, 800, 600}, nullptr,
     {"--display", "2"}, "DUMMY0 1024x768+0+0"},
    {"NoModeSwitch", Desktop::xorg_dummy, 1024, 768, 1, {0, 0, 1024, 768}, nullptr, {"--no-mode-switch"},
     "DUMMY0 1024x768+0+0"},
};
// clang-format on

// Where a line's pixels brighter than mid-grey begin and end, and whether every pixel more
// than slack away from them is black.
struct Span {
    int first = -1, end = -1;
    bool black_elsewhere = false;
};

static Span bright_span(const std::vector<uint32_t>& line, int slack)
{
    Span span;
    for (int i = 0; i < int(line.size()); i++) {
        uint32_t p = line[i];
        if ((p >> 16 & 0xff) > 128 && (p >> 8 & 0xff) > 128 && (p & 0xff) > 128) {
            if (span.first < 0)
                span.first = i;
            span.end = i + 1;
        }
    }
    if (span.first < 0)
        return span;
    span.black_elsewhere = true;
    for (int i = 0; i < int(line.size()); i++)
        if ((i < span.first - slack || i >= span.end + slack) && line[i] != 0)
            span.black_elsewhere = false;
    return span;
}

struct ShowOnDesktop : ShowOnXServer, ::testing::WithParamInterface<DesktopCase> {
    WestonDesktop weston;
    Display* shot = nullptr;   // the screen the picture is measured on
    Display* shown = nullptr;  // the X server the show draws on (null for Wayland)

    void TearDown() override
    {
        stop_show();
        stop_weston(&weston);
        ShowOnXServer::TearDown();
    }

    // Starts the desktop of the case; the show's display settings in *settings.
    void start_desktop(const DesktopCase& c, std::vector<std::string>* settings)
    {
        if (c.desktop == Desktop::xwayland || c.desktop == Desktop::wayland) {
            std::string why;
            bool xwayland = c.desktop == Desktop::xwayland;
            ASSERT_TRUE(start_weston(&weston, c.width, c.height, c.scale, xwayland, &why)) << why;
            shot = weston.screen.x;
            setenv("DISPLAY", weston.screen.name.c_str(), 1);
            if (xwayland) {
                shown = weston.xwayland.x;
                settings->push_back("DISPLAY=" + weston.xwayland.name);
            } else {
                settings->push_back("WAYLAND_DISPLAY=" + weston.socket);
                settings->push_back("XDG_RUNTIME_DIR=" + weston.runtime_dir);
                settings->push_back("SDL_VIDEODRIVER=wayland");
            }
            return;
        }
        if (c.desktop == Desktop::x11_without_800x600) {
            std::string screen = std::to_string(c.width) + "x" + std::to_string(c.height) + "x24";
            ASSERT_NO_FATAL_FAILURE(start_xvfb(screen.c_str()));
        } else {
            ASSERT_NO_FATAL_FAILURE(start_xorg_dummy());
        }
        // The dummy driver lists its own modes again whenever it is asked fully (the last
        // xrandr), so the second output runs one of those: a mode added by hand would be
        // gone by the time the desktop is put back.
        if (c.desktop == Desktop::xorg_dummy_second_primary) {
            ASSERT_EQ(system("xrandr --addmode DUMMY1 1024x768 && "
                             "xrandr --output DUMMY1 --mode 1024x768 --right-of DUMMY0 --primary && "
                             "xrandr > /dev/null"),
                      0);
        }
        if (c.desktop == Desktop::xorg_dummy_two_outputs) {
            ASSERT_EQ(system("xrandr --addmode DUMMY1 1024x768 && "
                             "xrandr --output DUMMY1 --mode 1024x768 --right-of DUMMY0 && "
                             "xrandr --output DUMMY0 --primary && xrandr > /dev/null"),
                      0);
        }
        shot = shown = server.x;
        settings->push_back("DISPLAY=" + server.name);
    }

    // What the user would call the desktop's display mode: the X server's outputs, or
    // Weston's outputs as a Wayland client sees them.
    std::string desktop_mode(const DesktopCase& c)
    {
        if (c.desktop != Desktop::wayland)
            return output_layout(shown);
        std::string command = "XDG_RUNTIME_DIR='" + weston.runtime_dir + "' WAYLAND_DISPLAY=" + weston.socket
            + " wayland-info -i wl_output";
        std::string text;
        if (FILE* out = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, out)) > 0)
                text.append(buffer, n);
            pclose(out);
        }
        return text.substr(0, text.find("interface: 'zwp"));
    }

    // The left eighth of the output's middle row, where the pointer is, once Weston's
    // animations are over: the same twice 0.2 s apart (5 s at most).
    std::vector<uint32_t> settled_line(const Rect& o)
    {
        std::vector<uint32_t> line = screen_line(shot, o.x, o.y + o.h / 2, o.w / 8, true), last;
        for (double until = now_s() + 5; line != last && now_s() < until;) {
            pause_s(0.2);
            last = line;
            line = screen_line(shot, o.x, o.y + o.h / 2, o.w / 8, true);
        }
        return line;
    }

    // True once the output shows the logo's white cut by the letterbox, centred at the 4:3
    // shape of the output, black around it: measured along the middle row and column.
    bool picture_in_shape(const DesktopCase& c, std::string* seen)
    {
        const Rect& o = c.output;
        double s = std::min(o.w / 800.0, o.h / 600.0);
        double left = o.x + (o.w - 800 * s) / 2, top = o.y + (o.h - 600 * s) / 2;
        // The letterbox: rows 33 to 527 of the 800x600 picture.
        double want_x0 = left, want_x1 = left + 800 * s, want_y0 = top + 33 * s, want_y1 = top + 527 * s;
        int slack = 3 * c.scale;
        Span across = bright_span(screen_line(shot, o.x, int(top + 300 * s), o.w, true), slack);
        Span down = bright_span(screen_line(shot, int(left + 400 * s), o.y, o.h, false), slack);
        *seen = "across " + std::to_string(across.first + o.x) + ".." + std::to_string(across.end + o.x)
            + (across.black_elsewhere ? "" : " (not black around)") + ", down " + std::to_string(down.first + o.y)
            + ".." + std::to_string(down.end + o.y) + (down.black_elsewhere ? "" : " (not black around)");
        return across.black_elsewhere && down.black_elsewhere && std::abs(across.first + o.x - want_x0) <= slack
            && std::abs(across.end + o.x - want_x1) <= slack && std::abs(down.first + o.y - want_y0) <= slack
            && std::abs(down.end + o.y - want_y1) <= slack;
    }
};

static bool command_exists(const char* name)
{
    return system((std::string("command -v ") + name + " > /dev/null").c_str()) == 0;
}

TEST_P(ShowOnDesktop, CoversTheOutputWithTheRightShapeAndLeavesTheDesktopAsItWas)
{
    const DesktopCase& c = GetParam();
    bool weston_row = c.desktop == Desktop::xwayland || c.desktop == Desktop::wayland;
    if (weston_row && !(command_exists("weston") && command_exists("Xwayland")))
        GTEST_SKIP() << "needs weston and Xwayland (packages weston, xwayland)";
    if (!weston_row && c.desktop != Desktop::x11_without_800x600 && !dummy_xorg_available())
        GTEST_SKIP() << "needs root and Xorg's dummy driver (xserver-xorg-video-dummy)";
    std::vector<std::string> settings;
    ASSERT_NO_FATAL_FAILURE(start_desktop(c, &settings));
    // The pointer goes over the show's output, in the left pillar where there is one: Weston
    // draws it into its output, where the middle row would show it.
    const Rect& o = c.output;
    ASSERT_EQ(
        system(("xdotool mousemove " + std::to_string(o.x + o.w / 16) + " " + std::to_string(o.y + o.h / 2)).c_str()),
        0);
    std::string mode_before = desktop_mode(c);
    std::vector<uint32_t> pointer_before = settled_line(o);

    ASSERT_NO_FATAL_FAILURE(make_work_dir(false));
    show_args = c.args;
    ASSERT_NO_FATAL_FAILURE(launch_show_with(settings));
    // The logo holds 2 to 6 s into the show: wait for it in shape.
    std::string seen;
    bool in_shape = false;
    double until = now_s() + 30;
    while (!in_shape && now_s() < until && show_running())
        if (!(in_shape = picture_in_shape(c, &seen)))
            pause_s(0.05);
    EXPECT_TRUE(in_shape) << seen << "; " << read_text(stderr_path());
    if (c.kept_output) {
        // Only the show's own output changed, if any.
        EXPECT_NE(output_layout(shown).find(c.kept_output), std::string::npos) << output_layout(shown);
        EXPECT_NE(mode_before.find(c.kept_output), std::string::npos) << mode_before;
    }
    if (c.desktop == Desktop::xorg_dummy_two_outputs) {
        // Nothing of the picture on the first output.
        Span first_output = bright_span(screen_line(shown, 0, 384, 1024, true), 0);
        EXPECT_EQ(first_output.first, -1) << "the picture shows on the first output too";
    }
    if (shown) {
        Window window = find_show_window(shown);
        ASSERT_NE(window, 0u);
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(shown, window, &attributes));
        int root_x = -1, root_y = -1;
        Window child;
        XTranslateCoordinates(shown, window, DefaultRootWindow(shown), 0, 0, &root_x, &root_y, &child);
        EXPECT_EQ((std::vector<int>{root_x, root_y, attributes.width, attributes.height}),
                  (std::vector<int>{o.x / c.scale, o.y / c.scale, o.w / c.scale, o.h / c.scale}));
        if (!weston_row) {
            EXPECT_TRUE(cursor_hidden(shown));
        }
    }

    ASSERT_EQ(system("xdotool key Escape"), 0);
    ASSERT_NO_FATAL_FAILURE(expect_show_ends_with_code_zero());
    EXPECT_EQ(desktop_mode(c), mode_before);
    if (weston_row) {
        // The desktop and its pointer are back where the show was.
        // Weston takes its time to draw the desktop again on a busy machine.
        double until = now_s() + 10;
        while (now_s() < until && settled_line(o) != pointer_before)
            pause_s(0.1);
        EXPECT_TRUE(settled_line(o) == pointer_before);
    } else {
        EXPECT_FALSE(cursor_hidden(shown));
    }
    std::vector<std::string> lines = lines_starting(read_text(stderr_path()), "window:");
    if (c.window_line) {
        ASSERT_EQ(lines.size(), 1u) << read_text(stderr_path());
        EXPECT_NE(lines[0].find(c.window_line), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("fills the desktop at its own resolution"), std::string::npos) << lines[0];
    } else {
        EXPECT_TRUE(lines.empty()) << read_text(stderr_path());
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, ShowOnDesktop, ::testing::ValuesIn(desktop_cases),
                         [](const ::testing::TestParamInfo<DesktopCase>& info) {
                             return std::string(info.param.name);
                         });

// Pixels of a line that are neither black nor white: the soft edges of a picture scaled
// on its way to the screen. A picture drawn at the window's size has none.
static int grey_pixels(const std::vector<uint32_t>& line)
{
    return int(std::count_if(line.begin(), line.end(), [](uint32_t p) { return p != 0 && p != 0xffffff; }));
}

TEST_F(ShowOnXServer, FrameTargetFollowsTheWindowWhenItIsResized)
{
    // No 800x600 mode: the window fills the 1024x768 screen, then it is made 800x600.
    ASSERT_NO_FATAL_FAILURE(start_xvfb("1024x768x24"));
    ASSERT_NO_FATAL_FAILURE(make_work_dir(false));
    ASSERT_NO_FATAL_FAILURE(launch_show(true));
    Window window = wait_show_started();
    ASSERT_NE(window, 0u) << read_text(stderr_path());

    // The white of the logo (2 to 6 s into the show) over the letterbox, the scissor box
    // (0, lround(73 s), w, lround(494 s)) of a target drawn at the window's size: rows 43 to
    // 674 of 1024x768 (s = 1.28), then rows 33 to 526 of 800x600. A picture drawn at another
    // size and scaled to the window would show soft (grey) edges.
    struct Stage {
        int width, height;
        int want_first, want_end;  // the white rows down the middle column
    };
    const Stage stages[] = {{1024, 768, 43, 675}, {800, 600, 33, 527}};
    for (const Stage& stage : stages) {
        SCOPED_TRACE(std::to_string(stage.width) + "x" + std::to_string(stage.height));
        XResizeWindow(server.x, window, stage.width, stage.height);
        XSync(server.x, False);
        Span down;
        std::vector<uint32_t> column;
        double until = now_s() + 20;
        do {
            column = screen_line(server.x, stage.width / 2, 0, stage.height, false);
            down = bright_span(column, 0);
        } while (show_running() && now_s() < until
                 && !(down.black_elsewhere && down.first == stage.want_first && down.end == stage.want_end
                      && grey_pixels(column) == 0));
        EXPECT_TRUE(down.black_elsewhere);
        EXPECT_EQ(down.first, stage.want_first);
        EXPECT_EQ(down.end, stage.want_end);
        EXPECT_EQ(grey_pixels(column), 0) << "the window shows a picture drawn at another size";
    }
    ASSERT_EQ(system("xdotool key Escape"), 0);
    ASSERT_NO_FATAL_FAILURE(expect_show_ends_with_code_zero());
}

struct RenderScaleCase {
    const char* value;
    bool usable;
};

TEST_F(ShowOnXServer, UnusableRenderScaleIsToldInOneLineAndTheShowRunsOn)
{
    const RenderScaleCase cases[] = {
        {"1.5", true},
        {"abc", false},
        {"0", false},
        {"1e9", false},
    };
    ASSERT_NO_FATAL_FAILURE(start_xvfb("1024x768x24"));
    for (const RenderScaleCase& c : cases) {
        SCOPED_TRACE(c.value);
        remove_work_dir();
        ASSERT_NO_FATAL_FAILURE(make_work_dir(false));
        ASSERT_NO_FATAL_FAILURE(
            launch_show_with({"DISPLAY=" + server.name, std::string("QB_RENDER_SCALE=") + c.value}));
        ASSERT_NE(wait_show_started(), 0u) << read_text(stderr_path());
        kill(show_pid, SIGTERM);
        ASSERT_NO_FATAL_FAILURE(expect_show_ends_with_code_zero());
        std::vector<std::string> lines = lines_starting(read_text(stderr_path()), "window: QB_RENDER_SCALE");
        ASSERT_EQ(lines.size(), c.usable ? 0u : 1u) << read_text(stderr_path());
        if (!c.usable) {
            EXPECT_NE(lines[0].find(std::string("=") + c.value + " is unusable"), std::string::npos) << lines[0];
        }
    }
}

// Where a window of the show lies on the root window, and its size.
static Rect window_rect(Display* x, Window window)
{
    XWindowAttributes attributes = {};
    XGetWindowAttributes(x, window, &attributes);
    int root_x = -1, root_y = -1;
    Window child;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &root_x, &root_y, &child);
    return {root_x, root_y, attributes.width, attributes.height};
}

static std::string describe_rect(const Rect& r)
{
    return std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y);
}

// True once a window at w shows the logo's white at the window's largest 4:3 box, drawn at
// that size: down the middle column exactly the letterbox rows (the scissor box (0,
// lround(73 s), w, lround(494 s)) of the box), no grey (scaled) pixel and black elsewhere;
// across the letterbox's middle row the box's width (the logo's wobble within 3 pixels),
// black beside it. Computed here from the box's rule, not from the show's code.
static bool window_shows_sharp_picture(Display* x, const Rect& w, std::string* seen)
{
    double s = std::min(w.w / 800.0, w.h / 600.0);
    int box_w = int(std::lround(800 * s)), box_h = int(std::lround(600 * s));
    int box_x = (w.w - box_w) / 2, box_bottom = (w.h - box_h) / 2;
    int want_end = w.h - (box_bottom + int(std::lround(73 * s)));
    int want_first = want_end - int(std::lround(494 * s));
    std::vector<uint32_t> column = screen_line(x, w.x + w.w / 2, w.y, w.h, false);
    Span down = bright_span(column, 0);
    Span across = bright_span(screen_line(x, w.x, w.y + (want_first + want_end) / 2, w.w, true), 3);
    *seen = "window " + describe_rect(w) + ": down " + std::to_string(down.first) + ".." + std::to_string(down.end)
        + " (want " + std::to_string(want_first) + ".." + std::to_string(want_end) + "), "
        + std::to_string(grey_pixels(column)) + " grey, across " + std::to_string(across.first) + ".."
        + std::to_string(across.end) + " (want " + std::to_string(box_x) + ".." + std::to_string(box_x + box_w) + ")"
        + (down.black_elsewhere && across.black_elsewhere ? "" : ", not black around");
    return down.black_elsewhere && down.first == want_first && down.end == want_end && grey_pixels(column) == 0
        && across.black_elsewhere && std::abs(across.first - box_x) <= 3 && std::abs(across.end - box_x - box_w) <= 3;
}

struct WindowedShow : ShowOnXServer {
    // Starts the show with --window (and a size when given) on a 1920x1080 Xvfb, and waits
    // for its window and the logo in it.
    Window start_windowed(const std::string& size)
    {
        show_args = {size.empty() ? "--window" : "--window=" + size};
        remove_work_dir();
        make_work_dir(false);
        launch_show(true);
        return wait_show_window(20);
    }

    // Waits until the window lies at want (its place when want_placed) and shows its
    // picture sharp and in shape.
    void expect_picture_at(Window window, Rect want, bool want_placed)
    {
        std::string seen;
        Rect now{};
        bool shown = false;
        double until = now_s() + 20;
        while (!shown && show_running() && now_s() < until) {
            now = window_rect(server.x, window);
            bool placed = now.w == want.w && now.h == want.h && (!want_placed || (now.x == want.x && now.y == want.y));
            shown = placed && window_shows_sharp_picture(server.x, now, &seen);
            if (!shown)
                pause_s(0.05);
        }
        EXPECT_TRUE(shown) << "want " << describe_rect(want) << ", " << seen << "; " << read_text(stderr_path());
    }

    // Presses a key with the pointer over the window; without a window manager the key goes
    // to the window under the pointer.
    void press_over(Window window, const char* key)
    {
        Rect r = window_rect(server.x, window);
        std::string command =
            "xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2) + " key " + key;
        ASSERT_EQ(system(command.c_str()), 0);
    }
};

TEST_F(WindowedShow, WindowIsDecoratedResizableCentredAndItsPictureFollowsItsSize)
{
    ASSERT_NO_FATAL_FAILURE(start_xvfb("1920x1080x24"));
    std::pair<int, int> size_before = screen_size(server.x);
    Window window = start_windowed("");
    ASSERT_NE(window, 0u) << read_text(stderr_path());
    // Three quarters of the display's height, 4:3, centred: 1080x810 at (420, 135).
    ASSERT_NO_FATAL_FAILURE(expect_picture_at(window, {420, 135, 1080, 810}, true));

    // A window, not fullscreen: decorated (_MOTIF_WM_HINTS flags bit 1, decorations 1), not
    // above the others nor fullscreen, resizable (no maximum size at its own), the screen
    // and the pointer left alone.
    std::vector<long> motif = window_property(server.x, window, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3u);
    EXPECT_TRUE(motif[0] & 2);
    EXPECT_EQ(motif[2], 1);
    std::vector<long> state = window_property(server.x, window, "_NET_WM_STATE");
    for (const char* name : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"}) {
        long atom = XInternAtom(server.x, name, False);
        EXPECT_EQ(std::find(state.begin(), state.end(), atom), state.end()) << name;
    }
    XSizeHints hints = {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(server.x, window, &hints, &supplied));
    EXPECT_TRUE(!(hints.flags & PMaxSize) || hints.max_width > 1080) << "a fixed size";
    EXPECT_EQ(screen_size(server.x), size_before);
    EXPECT_FALSE(cursor_hidden(server.x));

    // Resized to another shape: the picture is drawn at the new box's size, between bars.
    Rect before = window_rect(server.x, window);
    ASSERT_EQ(system(("xdotool windowsize " + std::to_string(window) + " 1000 600").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(expect_picture_at(window, {before.x, before.y, 1000, 600}, false));

    ASSERT_NO_FATAL_FAILURE(press_over(window, "Escape"));
    ASSERT_NO_FATAL_FAILURE(expect_show_ends_with_code_zero());
    EXPECT_EQ(screen_size(server.x), size_before);
}

TEST_F(WindowedShow, F11AndAltEnterSwitchToFullscreenAndBackToTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(start_xvfb("1920x1080x24"));
    const char* const toggles[] = {"F11", "alt+Return"};
    for (const char* toggle : toggles) {
        SCOPED_TRACE(toggle);
        Window window = start_windowed("800x600");
        ASSERT_NE(window, 0u) << read_text(stderr_path());
        Rect windowed = {560, 240, 800, 600};
        ASSERT_NO_FATAL_FAILURE(expect_picture_at(window, windowed, true));

        // Fullscreen: the whole display, the 1440x1080 box between bars, the cursor hidden
        // (with no window manager here, the window's own size and place are what count).
        ASSERT_NO_FATAL_FAILURE(press_over(window, toggle));
        ASSERT_NO_FATAL_FAILURE(expect_picture_at(window, {0, 0, 1920, 1080}, true));
        EXPECT_TRUE(cursor_hidden(server.x));

        // And back where it was, decorated, the cursor shown.
        ASSERT_NO_FATAL_FAILURE(press_over(window, toggle));
        ASSERT_NO_FATAL_FAILURE(expect_picture_at(window, windowed, true));
        EXPECT_FALSE(cursor_hidden(server.x));
        std::vector<long> motif = window_property(server.x, window, "_MOTIF_WM_HINTS");
        ASSERT_GE(motif.size(), 3u);
        EXPECT_EQ(motif[2], 1);

        kill(show_pid, SIGTERM);
        ASSERT_NO_FATAL_FAILURE(expect_show_ends_with_code_zero());
    }
}

TEST_F(ShowOnXServer, ListsItsDisplaysAndRefusesADisplayBeyondThemBeforeAnythingStarts)
{
    ASSERT_NO_FATAL_FAILURE(start_xvfb("1024x768x24"));
    ASSERT_NO_FATAL_FAILURE(make_work_dir(true));
    struct Case {
        std::vector<std::string> args;
        bool display;  // false: DISPLAY unset, so SDL has only its offscreen driver
        int want_code;
        const char* want_output;  // a line of the output must begin with it
    };
    const Case cases[] = {
        {{"--list-displays"}, true, 0, "1: "},
        {{"--list-displays"}, false, 1, "quillonbrasket: --list-displays: no display answers"},
        {{"--display", "2"}, true, 2, "quillonbrasket: --display 2: this desktop has 1 display (see --list-displays)"},
        {{"--window=0x600"}, true, 2, "quillonbrasket: --window=0x600: not WIDTHxHEIGHT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.display ? "" : " without a display"));
        show_args = c.args;
        if (c.display) {
            ASSERT_NO_FATAL_FAILURE(launch_show(true));
        } else {
            // A runtime folder, as a login session has one: without any, the Wayland client
            // library SDL tries after X11 says so itself.
            mkdir((work_dir + "/runtime").c_str(), 0700);
            ASSERT_NO_FATAL_FAILURE(launch_show_with({"XDG_RUNTIME_DIR=" + work_dir + "/runtime"}));
        }
        // Nothing is started for a bad option: no window ever shows while the show ends.
        bool window_seen = false;
        for (double until = now_s() + 20; show_running() && now_s() < until; pause_s(0.01))
            window_seen = window_seen || find_show_window(server.x) != 0;
        ASSERT_FALSE(show_running()) << "still running";
        EXPECT_FALSE(window_seen);
        ASSERT_TRUE(WIFEXITED(show_status));
        EXPECT_EQ(WEXITSTATUS(show_status), c.want_code);
        std::string output = read_text(stderr_path());
        ASSERT_EQ(lines_starting(output, c.want_output).size(), 1u) << output;
        if (c.want_code == 0) {
            EXPECT_NE(output.find(" 1024x768 at 0,0 (primary)\n"), std::string::npos) << output;
        } else if (c.want_code == 1) {
            // That line alone: no display made up from SDL's offscreen one.
            EXPECT_EQ(lines_of(output).size(), 1u) << output;
        } else {
            // One line naming the fault, then the usage.
            EXPECT_EQ(lines_starting(output, "usage: quillonbrasket ").size(), 1u) << output;
            EXPECT_EQ(output.rfind(c.want_output, 0), 0u) << output;
        }
    }
}
