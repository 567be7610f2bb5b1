// End to end on Windows: the zip tools/make-windows.sh packs, unpacked as a user would and
// run under Wine on the test's own X server (Xvfb; Xorg with its dummy driver where the
// mode must really change) with a private PulseAudio null sink, each test with a Wine
// prefix, and so a wineserver and desktop, of its own. Beside it the Linux build of the
// same programs, for what must come out the same.
#include <gtest/gtest.h>

#include "tests/common/programs.h"
#include "tests/common/sound_servers.h"
#include "tests/common/x_server.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static int run_command(const std::vector<std::string>& argv, const std::string& output_path, double limit_s)
{
    ProgramSetup setup;
    setup.output_path = output_path;
    int status = 0;
    if (!wait_program(start_program(argv, setup), limit_s, &status))
        return -1;
    return exit_code_of(status);
}

// Names of a folder's entries, sorted; "." and ".." left out.
static std::vector<std::string> folder_entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A registry value set under Wine in one clone of the project's prefix stays in that clone:
// the project's prefix and every other clone share their files with it as hard links, and
// wineserver saves a registry file with more than one link in place.
TEST(WinePrefixClone, ARegistrySettingMadeInOneCloneReachesNoOther)
{
    std::string dir = make_scratch_folder("qb-wine-clone");
    ASSERT_FALSE(dir.empty());
    for (const char* name : {"a", "b"})
        ASSERT_EQ(run_command({WINE_RUN, "--clone-prefix", dir + "/" + name}, dir + "/clone.txt", 300), 0)
            << read_text(dir + "/clone.txt");
    // In clone a: a value of HKEY_CURRENT_USER (user.reg), written out when its wineserver
    // ends.
    ProgramSetup setup;
    setup.output_path = dir + "/reg.txt";
    setup.env_set = {"QB_WINE_PREFIX=" + dir + "/a", "WINEPREFIX=" + dir + "/a", "DISPLAY="};
    int status = 0;
    ASSERT_TRUE(wait_program(start_program({WINE_RUN, "reg", "add", "HKCU\\Software\\QuillonbrasketCloneTest", "/v",
                                            "Clone", "/t", "REG_SZ", "/d", "a", "/f"},
                                           setup),
                             120, &status));
    ASSERT_EQ(describe_status(status), "exit code 0") << read_text(dir + "/reg.txt");
    ASSERT_TRUE(wait_program(start_program({"/usr/lib/wine/wineserver", "-w"}, setup), 60, &status));

    EXPECT_NE(read_text(dir + "/a/user.reg").find("QuillonbrasketCloneTest"), std::string::npos)
        << "the value did not reach clone a's registry";
    EXPECT_EQ(read_text(dir + "/b/user.reg").find("QuillonbrasketCloneTest"), std::string::npos)
        << "the value set in clone a reached clone b (and the project's prefix)";
    remove_folder(dir);
}

// Where the show draws on a screen: the largest 4:3 box that fits, centred.
struct Box {
    int x, y, w, h;
    // A point of the 800x600 picture, on the screen.
    int sx(int x800) const
    {
        return x + x800 * w / 800;
    }
    int sy(int y600) const
    {
        return y + y600 * h / 600;
    }
};

static Box box_on(int width, int height)
{
    int w = std::min(width, height * 4 / 3), h = std::min(height, width * 3 / 4);
    return {(width - w) / 2, (height - h) / 2, w, h};
}

// The opening bar in the picture: magenta to white from column 80, rows 240-360, black
// above and below it and at its left.
static bool shows_opening_bar(Display* x, const Box& box)
{
    std::vector<uint32_t> bar = screen_line(x, box.sx(100), box.sy(300), 1, true);
    std::vector<uint32_t> left = screen_line(x, box.sx(60), box.sy(300), 1, true);
    std::vector<uint32_t> above = screen_line(x, box.sx(100), box.sy(200), 1, true);
    return bar.size() == 1 && (bar[0] & 0xff00ff) == 0xff00ff && left == std::vector<uint32_t>{0}
    && above == std::vector<uint32_t>{0};
}

struct WindowsShow : testing::Test {
    XServer server;
    PulseServer pulse;
    std::string work_dir;      // the test's scratch folder: the zip unpacked, its Wine prefix,
                               // servers and output
    std::string unpacked_dir;  // the folder holding the programs
    std::string prefix;
    pid_t pid = 0;
    pid_t window_manager = 0;
    int status = 0;
    std::vector<std::string> extra_env;  // NAME=value for every program the test launches

    void SetUp() override
    {
        work_dir = make_scratch_folder("qb-windows");
        ASSERT_FALSE(work_dir.empty());
        // The zip unpacked as a user would.
        ASSERT_EQ(run_command({"/usr/bin/python3", "-m", "zipfile", "-e", WINDOWS_ZIP, work_dir},
                              work_dir + "/unzip.txt", 120),
                  0)
            << read_text(work_dir + "/unzip.txt");
        std::string zip_name = WINDOWS_ZIP;
        zip_name = zip_name.substr(zip_name.rfind('/') + 1);
        unpacked_dir = work_dir + "/" + zip_name.substr(0, zip_name.size() - 4);
        prefix = work_dir + "/wine";
        ASSERT_EQ(run_command({WINE_RUN, "--clone-prefix", prefix}, work_dir + "/clone.txt", 300), 0)
            << read_text(work_dir + "/clone.txt");
    }

    // Unpacks the zip again into folder (made with its parents), as a user unzipping into
    // Downloads does; the programs are then taken from there.
    void unpack_into(const std::string& folder)
    {
        ASSERT_EQ(run_command({"/bin/mkdir", "-p", folder}, work_dir + "/mkdir.txt", 20), 0);
        ASSERT_EQ(
            run_command({"/usr/bin/python3", "-m", "zipfile", "-e", WINDOWS_ZIP, folder}, work_dir + "/unzip.txt", 120),
            0)
            << read_text(work_dir + "/unzip.txt");
        unpacked_dir = folder + unpacked_dir.substr(unpacked_dir.rfind('/'));
    }

    // A window manager on the test's display, as a Windows desktop has one.
    void start_window_manager()
    {
        ProgramSetup setup;
        setup.output_path = work_dir + "/openbox.txt";
        setup.env_set = {"DISPLAY=" + server.name};
        setup.ends_with_test = true;
        window_manager = start_program({"/usr/bin/openbox"}, setup);
        ASSERT_GT(window_manager, 0);
        // Up once it has taken the root window's substructure redirection: a second
        // manager is then refused, which is what xdotool can tell.
        pause_s(1.0);
    }

    void TearDown() override
    {
        stop();
        if (window_manager > 0)
            stop_program(window_manager);
        stop_wine();
        stop_pulse_server(&pulse);
        stop_x_server(&server);
        remove_folder(work_dir);
    }

    // Ends Wine's own processes of this prefix (its wineserver, desktop, services): the
    // next program starts a desktop of its own on the display it is given.
    void stop_wine()
    {
        ProgramSetup setup;
        setup.output_path = "/dev/null";
        setup.env_set = {"WINEPREFIX=" + prefix};
        int ignored;
        wait_program(start_program({"/usr/lib/wine/wineserver", "-k"}, setup), 20, &ignored);
    }

    void start_server(const std::vector<std::string>& command)
    {
        std::string why;
        ASSERT_TRUE(start_x_server(&server, command, &why)) << why;
        setenv("DISPLAY", server.name.c_str(), 1);
    }

    void start_pulse(const std::string& name, const std::string& record_path)
    {
        ASSERT_TRUE(start_pulse_server(&pulse, work_dir + "/" + name, record_path))
            << "pulseaudio did not start or settle: " << read_text(work_dir + "/" + name + "/server.log");
    }

    std::string output_path() const
    {
        return work_dir + "/output.txt";
    }

    // The Linux capture's frames of the clocks in work_dir's clocks.txt, into work_dir's
    // linux/, from the source tree's data: what the Windows capture must draw.
    void capture_on_linux()
    {
        ASSERT_NO_FATAL_FAILURE(launch(
            {CAPTURE_PROGRAM, "--quiet", "--data", SOURCE_DIR "/data", "--clocks", "clocks.txt", "--frames", "linux"},
            work_dir));
        ASSERT_TRUE(wait_program(pid, 240, &status)) << "the Linux capture did not end";
        pid = 0;
        ASSERT_EQ(describe_status(status), "exit code 0") << read_text(output_path());
    }

    // Starts argv (a Windows program of the zip, by its name, run under Wine; or a Linux
    // program by its path) in folder dir, with this test's display and sound server.
    void launch(std::vector<std::string> argv, const std::string& dir)
    {
        bool windows = argv[0].find('/') == std::string::npos;
        if (windows)
            argv = [&] {
                std::vector<std::string> wine = {WINE_RUN, unpacked_dir + "/" + argv[0]};
                wine.insert(wine.end(), argv.begin() + 1, argv.end());
                return wine;
            }();
        ProgramSetup setup;
        setup.dir = dir;
        setup.output_path = output_path();
        setup.env_unset = {"SDL_AUDIODRIVER", "SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "QB_RENDER_SCALE"};
        setup.env_set = {"DISPLAY=" + server.name, "QB_WINE_PREFIX=" + prefix};
        setup.env_set.insert(setup.env_set.end(), extra_env.begin(), extra_env.end());
        if (!pulse.address.empty())
            setup.env_set.push_back("PULSE_SERVER=" + pulse.address);
        else
            setup.env_set.push_back("SDL_AUDIODRIVER=dummy");
        // The show draws flat out; a lower priority keeps the X server and the test going.
        setup.nice_increment = 10;
        pid = start_program(argv, setup);
        ASSERT_GT(pid, 0);
    }

    bool running()
    {
        return program_running(pid, &status);
    }

    void stop()
    {
        if (pid > 0)
            stop_program(pid);
        pid = 0;
    }

    // Esc to the show, which then ends by itself with exit code 0.
    void escape_and_expect_code_zero()
    {
        // The key goes to the focused window: the show's, once it is up.
        double until = now_s() + 30;
        while (now_s() < until && running() && !find_show_window(server.x))
            pause_s(0.1);
        ASSERT_NE(find_show_window(server.x), 0u) << "no show window; " << read_text(output_path());
        pause_s(0.5);
        ASSERT_EQ(system("xdotool key Escape"), 0);
        bool ended = wait_program(pid, 30, &status);
        pid = 0;
        ASSERT_TRUE(ended) << "the show did not end after Esc; " << read_text(output_path());
        EXPECT_EQ(describe_status(status), "exit code 0") << read_text(output_path());
    }

    // Waits for the opening bar at the box; false when it did not come within limit_s.
    bool wait_opening_bar(const Box& box, double limit_s)
    {
        double until = now_s() + limit_s;
        while (now_s() < until && running()) {
            if (shows_opening_bar(server.x, box))
                return true;
            pause_s(0.05);
        }
        return false;
    }
};

struct ScreenCase {
    const char* screen;
    int width, height;
};

TEST_F(WindowsShow, CoversTheScreenWithTheLetterboxedPictureAndEscEndsItWithCodeZero)
{
    // 800x600: the picture fills the screen. 1280x720 has no 800x600 mode (Xvfb cannot
    // switch): the 4:3 box at the screen's height between black bars.
    const ScreenCase cases[] = {{"800x600x24", 800, 600}, {"1280x720x24", 1280, 720}};
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.screen);
        stop_wine();
        stop_x_server(&server);
        ASSERT_NO_FATAL_FAILURE(start_server({"Xvfb", "-screen", "0", c.screen}));
        ASSERT_NO_FATAL_FAILURE(launch({"quillonbrasket.exe"}, unpacked_dir));
        Box box = box_on(c.width, c.height);
        ASSERT_TRUE(wait_opening_bar(box, 60)) << "no opening bar; " << read_text(output_path());

        // Rows 0-32 and 527-599 of the picture and the bars at its sides are black.
        std::vector<uint32_t> shot = screen_area(server.x, 0, 0, c.width, c.height);
        ASSERT_EQ(shot.size(), size_t(c.width) * c.height);
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++) {
                // A row or column of slack where an edge falls between pixels.
                bool in_picture = x >= box.x - 1 && x <= box.x + box.w && y >= box.sy(33) - 1 && y <= box.sy(527) + 1;
                if (!in_picture && shot[size_t(y) * c.width + x] != 0)
                    FAIL() << "pixel " << x << "," << y << " outside the picture is not black";
            }
        EXPECT_EQ(screen_size(server.x), std::make_pair(c.width, c.height));
        ASSERT_NO_FATAL_FAILURE(escape_and_expect_code_zero());
        EXPECT_EQ(screen_size(server.x), std::make_pair(c.width, c.height));
    }
}

TEST_F(WindowsShow, SwitchesXorgTo800x600AndPutsTheModeBackAfterEsc)
{
    if (!dummy_xorg_available())
        GTEST_SKIP() << "needs root and Xorg's dummy driver (xserver-xorg-video-dummy), the one X "
                        "server here that can change its mode";
    std::string why;
    ASSERT_TRUE(start_dummy_xorg(&server, work_dir, &why)) << why;
    setenv("DISPLAY", server.name.c_str(), 1);
    ASSERT_EQ(screen_size(server.x), std::make_pair(1024, 768));

    ASSERT_NO_FATAL_FAILURE(launch({"quillonbrasket.exe"}, unpacked_dir));
    ASSERT_TRUE(wait_opening_bar(box_on(800, 600), 60)) << "no opening bar at 800x600; " << read_text(output_path());
    EXPECT_EQ(screen_size(server.x), std::make_pair(800, 600));
    ASSERT_NO_FATAL_FAILURE(escape_and_expect_code_zero());
    EXPECT_EQ(screen_size(server.x), std::make_pair(1024, 768));
}

// Float stereo samples as recorded from the sink's monitor.
static std::vector<float> read_samples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The level of the recorded music in dBFS: the RMS over 4 s from 0.5 s after the first
// sample that is not (near) silence; NAN when the recording never leaves silence or is too
// short for that.
static double music_level_db(const std::vector<float>& samples)
{
    const size_t rate = 44100 * 2;
    size_t onset = 0;
    while (onset < samples.size() && std::fabs(samples[onset]) < 64.0f / 32768.0f)
        onset++;
    size_t from = onset + rate / 2, to = from + 4 * rate;
    if (to > samples.size())
        return NAN;
    double sum = 0;
    for (size_t i = from; i < to; i++)
        sum += double(samples[i]) * samples[i];
    return 20 * std::log10(std::sqrt(sum / double(to - from)));
}

TEST_F(WindowsShow, MusicReachesTheSinkAtTheLevelOfTheLinuxBuild)
{
    struct Run {
        const char* name;
        std::vector<std::string> argv;
        std::string dir;
        double level_db;
    };
    Run runs[] = {{"linux", {SHOW_PROGRAM}, SOURCE_DIR, NAN}, {"windows", {"quillonbrasket.exe"}, unpacked_dir, NAN}};
    for (Run& run : runs) {
        SCOPED_TRACE(run.name);
        // A display of each run's own: nothing of the first run's focus carries over.
        stop_x_server(&server);
        ASSERT_NO_FATAL_FAILURE(start_server({"Xvfb", "-screen", "0", "800x600x24"}));
        std::string recording = work_dir + "/" + run.name + ".raw";
        ASSERT_NO_FATAL_FAILURE(start_pulse(std::string("pulse-") + run.name, recording));
        ASSERT_NO_FATAL_FAILURE(launch(run.argv, run.dir));
        // Up to 60 s for the music to start (Wine takes seconds), then 5 s of it.
        double until = now_s() + 60;
        while (now_s() < until && running() && std::isnan(music_level_db(read_samples(recording))))
            pause_s(0.5);
        EXPECT_TRUE(running()) << read_text(output_path());
        ASSERT_NO_FATAL_FAILURE(escape_and_expect_code_zero());
        stop_pulse_server(&pulse);
        run.level_db = music_level_db(read_samples(recording));
        ASSERT_FALSE(std::isnan(run.level_db)) << "no music reached the sink";
        EXPECT_GT(run.level_db, -40.0) << "the music is nearly silent";
    }
    EXPECT_NEAR(runs[1].level_db, runs[0].level_db, 1.0);
}

TEST_F(WindowsShow, CaptureToolDrawsTheFramesOfTheLinuxCapture)
{
    ASSERT_NO_FATAL_FAILURE(start_server({"Xvfb", "-screen", "0", "1024x768x24"}));
    // Clocks across the show: the opening, the logo, the scenes the spectrum drives, the
    // end.
    std::ofstream(work_dir + "/clocks.txt")
        << "0\n2500\n12000\n24000\n37000\n52000\n68000\n85000\n101000\n118000\n130500\n";
    // The Linux capture reads the show's files from the source tree, the Windows one from
    // data\ beside it in the zip; both are given paths relative to the scratch folder.
    ASSERT_NO_FATAL_FAILURE(capture_on_linux());
    ASSERT_NO_FATAL_FAILURE(
        launch({"quillonbrasket-capture.exe", "--quiet", "--clocks", "clocks.txt", "--frames", "windows"}, work_dir));
    ASSERT_TRUE(wait_program(pid, 240, &status)) << "the Windows capture did not end";
    pid = 0;
    ASSERT_EQ(describe_status(status), "exit code 0") << read_text(output_path());

    std::vector<std::string> frames = folder_entries(work_dir + "/linux");
    ASSERT_EQ(frames.size(), 11u);
    EXPECT_EQ(folder_entries(work_dir + "/windows"), frames);
    for (const std::string& frame : frames) {
        std::string linux_png = read_text(work_dir + "/linux/" + frame);
        EXPECT_FALSE(linux_png.empty()) << frame;
        EXPECT_TRUE(read_text(work_dir + "/windows/" + frame) == linux_png) << frame << " differs";
    }
}

// A path of this machine as a Windows program under Wine sees it: on drive Z:, the root.
static std::string windows_path(const std::string& path)
{
    std::string out = "Z:" + path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// The lines of a text that start with prefix, the prefix taken off.
static std::vector<std::string> lines_after(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(prefix.size()));
    return lines;
}

// A user's folder of spaces, accented Latin letters and CJK letters, as an account name
// and a localised Downloads folder give.
static const char any_script_folder[] = "/Users/Åsa Núñez 李明/Téléchargements 下载";

TEST_F(WindowsShow, PlaysItsPictureAndMusicFromAFolderWithSpacesAccentsAndCjkLetters)
{
    ASSERT_NO_FATAL_FAILURE(unpack_into(work_dir + any_script_folder));
    ASSERT_NO_FATAL_FAILURE(start_server({"Xvfb", "-screen", "0", "800x600x24"}));
    std::string recording = work_dir + "/music.raw";
    ASSERT_NO_FATAL_FAILURE(start_pulse("pulse", recording));
    ASSERT_NO_FATAL_FAILURE(launch({"quillonbrasket.exe"}, unpacked_dir));
    ASSERT_TRUE(wait_opening_bar(box_on(800, 600), 60)) << "no opening bar; " << read_text(output_path());
    double until = now_s() + 60;
    while (now_s() < until && running() && std::isnan(music_level_db(read_samples(recording))))
        pause_s(0.5);
    ASSERT_NO_FATAL_FAILURE(escape_and_expect_code_zero());
    stop_pulse_server(&pulse);
    EXPECT_GT(music_level_db(read_samples(recording)), -40.0) << "no music reached the sink";
    // Every one of the six files was read: none is said to be missing or unreadable.
    for (const char* area : {"sound:", "texture:"}) {
        SCOPED_TRACE(area);
        EXPECT_EQ(lines_after(read_text(output_path()), area), std::vector<std::string>{});
    }
}

TEST_F(WindowsShow, CaptureInAFolderWithSpacesAccentsAndCjkLettersDrawsTheFramesOfTheLinuxCapture)
{
    ASSERT_NO_FATAL_FAILURE(unpack_into(work_dir + any_script_folder));
    ASSERT_NO_FATAL_FAILURE(start_server({"Xvfb", "-screen", "0", "1024x768x24"}));
    std::ofstream(work_dir + "/clocks.txt") << "0\n2500\n37000\n68000\n118000\n";
    std::ofstream(unpacked_dir + "/clocks ñ 李.txt") << "0\n2500\n37000\n68000\n118000\n";
    ASSERT_NO_FATAL_FAILURE(capture_on_linux());
    // Every path option inside the folder: absolute ones as a Windows user writes them,
    // relative ones from it as the working folder.
    ASSERT_NO_FATAL_FAILURE(
        launch({"quillonbrasket-capture.exe", "--quiet", "--data", windows_path(unpacked_dir + "/data"), "--clocks",
                "clocks ñ 李.txt", "--frames", "images 画像", "--spectrum-log",
                windows_path(unpacked_dir + "/spectre é.txt"), "--timings", "temps à 时间.txt"},
               unpacked_dir));
    ASSERT_TRUE(wait_program(pid, 240, &status)) << "the Windows capture did not end";
    pid = 0;
    ASSERT_EQ(describe_status(status), "exit code 0") << read_text(output_path());

    std::vector<std::string> frames = folder_entries(work_dir + "/linux");
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(folder_entries(unpacked_dir + "/images 画像"), frames);
    for (const std::string& frame : frames)
        EXPECT_TRUE(read_text(unpacked_dir + "/images 画像/" + frame) == read_text(work_dir + "/linux/" + frame))
            << frame << " differs";
    for (const char* log : {"/spectre é.txt", "/temps à 时间.txt"}) {
        SCOPED_TRACE(log);
        std::string text = read_text(unpacked_dir + log);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text.substr(0, 200);
    }
}

// Starts a program of the zip through the launcher (tests/windows/launcher.cpp) in mode
// "shell" (as Explorer) or "console" (as from a command prompt).
static std::vector<std::string> through_launcher(const char* mode, const std::string& program,
                                                 const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {WINE_RUN, LAUNCHER, mode, windows_path(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEST_F(WindowsShow, StartedAsExplorerStartsItNoConsoleWindowOpensAndEscEndsItWithCodeZero)
{
    ASSERT_NO_FATAL_FAILURE(unpack_into(work_dir + any_script_folder));
    ASSERT_NO_FATAL_FAILURE(start_server({"Xvfb", "-screen", "0", "1024x768x24"}));
    ASSERT_NO_FATAL_FAILURE(start_window_manager());
    // In a window, where a console window beside it would take the keyboard's focus.
    ASSERT_NO_FATAL_FAILURE(
        launch(through_launcher("shell", unpacked_dir + "/quillonbrasket.exe", {"--window"}), work_dir));
    ASSERT_NO_FATAL_FAILURE(escape_and_expect_code_zero());
    std::string said = read_text(output_path());
    EXPECT_EQ(lines_after(said, "exit "), std::vector<std::string>{"0"}) << said;
    std::vector<std::string> windows = lines_after(said, "window ");
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [](const std::string& w) {
        return w.rfind("program SDL_app ", 0) == 0;
    })) << said;
    for (const std::string& window : windows) {
        SCOPED_TRACE(window);
        EXPECT_EQ(window.find("Console"), std::string::npos) << "a console window opened";
        EXPECT_EQ(window.find("quillonbrasket.exe"), std::string::npos) << "a window titled with the program's path";
    }
}

TEST_F(WindowsShow, StartedFromAConsoleABadOptionIsToldThereAndEndsItWithStatusTwo)
{
    ASSERT_NO_FATAL_FAILURE(unpack_into(work_dir + any_script_folder));
    ASSERT_NO_FATAL_FAILURE(start_server({"Xvfb", "-screen", "0", "1024x768x24"}));
    // The option's letters outside ASCII come back as given: the UTF-16 command line.
    ASSERT_NO_FATAL_FAILURE(
        launch(through_launcher("console", unpacked_dir + "/quillonbrasket.exe", {"--fenêtre-李"}), work_dir));
    ASSERT_TRUE(wait_program(pid, 120, &status)) << "the launcher did not end; " << read_text(output_path());
    pid = 0;
    std::string said = read_text(output_path());
    std::vector<std::string> console = lines_after(said, "console ");
    ASSERT_FALSE(console.empty()) << "nothing reached the console; " << said;
    EXPECT_EQ(console[0], "quillonbrasket: unknown option '--fenêtre-李'") << said;
    EXPECT_EQ(lines_after(said, "exit "), std::vector<std::string>{"2"}) << said;
}

// The show's log file in a Wine prefix, %LOCALAPPDATA%\quillonbrasket\quillonbrasket.log
// with Wine's user named as the account; "" when there is none.
static std::string show_log(const std::string& prefix)
{
    std::string users = prefix + "/drive_c/users";
    std::string log;
    for (const std::string& user : folder_entries(users))
        if (log.empty())
            log = read_text(users + "/" + user + "/AppData/Local/quillonbrasket/quillonbrasket.log");
    return log;
}

TEST_F(WindowsShow, StartedWithoutAConsoleABadOptionIsToldInAMessageBoxAndTheLogFile)
{
    ASSERT_NO_FATAL_FAILURE(start_server({"Xvfb", "-screen", "0", "1024x768x24"}));
    ASSERT_NO_FATAL_FAILURE(start_window_manager());
    ASSERT_NO_FATAL_FAILURE(
        launch(through_launcher("shell", unpacked_dir + "/quillonbrasket.exe", {"--bogus"}), work_dir));
    // The message box, a dialog of the show's own, until it is answered.
    double until = now_s() + 60;
    while (now_s() < until && running() && lines_after(read_text(output_path()), "window program #32770").empty())
        pause_s(0.2);
    ASSERT_FALSE(lines_after(read_text(output_path()), "window program #32770").empty())
        << "no message box; " << read_text(output_path());
    EXPECT_TRUE(running()) << "the show ended without waiting for the message box to be answered";
    pause_s(0.5);
    ASSERT_EQ(system("xdotool key Return"), 0);
    ASSERT_TRUE(wait_program(pid, 60, &status)) << "the message box did not go";
    pid = 0;
    EXPECT_EQ(lines_after(read_text(output_path()), "exit "), std::vector<std::string>{"2"})
        << read_text(output_path());
    // The log in the user's local application data.
    std::string log = show_log(prefix);
    EXPECT_EQ(log.rfind("quillonbrasket: unknown option '--bogus'\n", 0), 0u) << log;
}

// A resource of a program, as wrestool extracts it (raw), or "" when there is none.
static std::string resource_of(const std::string& program, const std::string& type, const std::string& dir)
{
    std::string path = dir + "/resource.bin";
    run_command({"/usr/bin/wrestool", "-x", "--raw", "--type=" + type, program}, path, 30);
    return read_text(path);
}

// A UTF-16LE string value of a VERSIONINFO block, read as ASCII; "" when it is not there.
static std::string version_value(const std::string& block, const std::string& key)
{
    std::string wide;
    for (char c : key)
        wide += std::string{c, '\0'};
    wide += std::string(2, '\0');
    size_t at = block.find(wide);
    if (at == std::string::npos)
        return "";
    // The value follows on a 4-byte boundary, up to its terminating null.
    at += wide.size();
    while (at % 4 != 0)
        at++;
    std::string value;
    for (; at + 1 < block.size() && (block[at] || block[at + 1]); at += 2)
        value += block[at];
    return value;
}

TEST_F(WindowsShow, BothProgramsCarryTheIconTheProjectVersionAndTheManifest)
{
    for (const char* name : {"quillonbrasket.exe", "quillonbrasket-capture.exe"}) {
        SCOPED_TRACE(name);
        std::string program = unpacked_dir + "/" + name;
        // The group icon: its entries' sizes, 0 standing for 256.
        std::string group = resource_of(program, "14", work_dir);
        ASSERT_GE(group.size(), 6u) << "no icon";
        std::vector<int> sizes;
        int count = uint8_t(group[4]) | uint8_t(group[5]) << 8;
        for (int i = 0; i < count && 6 + 14 * (i + 1) <= int(group.size()); i++) {
            int side = uint8_t(group[6 + 14 * i]);
            sizes.push_back(side == 0 ? 256 : side);
        }
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));

        std::string version = resource_of(program, "16", work_dir);
        EXPECT_EQ(version_value(version, "ProductVersion"), PROJECT_VERSION);
        EXPECT_EQ(version_value(version, "FileVersion"), PROJECT_VERSION);
        EXPECT_EQ(version_value(version, "ProductName"), "quillonbrasket");
        EXPECT_NE(version_value(version, "FileDescription"), "");
        EXPECT_NE(version_value(version, "LegalCopyright").find("holmquaver"), std::string::npos);

        std::string manifest = resource_of(program, "24", work_dir);
        EXPECT_NE(manifest.find(">PerMonitorV2"), std::string::npos) << manifest;
        EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<"),
                  std::string::npos)
            << manifest;
        // Windows 8, 8.1 and 10/11 as the systems it was made for.
        for (const char* os : {"4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                               "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"})
            EXPECT_NE(manifest.find(os), std::string::npos) << os;
    }
    // The show a program of the Windows GUI, the capture of the console.
    std::string show_header = read_text(unpacked_dir + "/quillonbrasket.exe");
    std::string capture_header = read_text(unpacked_dir + "/quillonbrasket-capture.exe");
    auto subsystem = [](const std::string& pe) {
        size_t header = uint8_t(pe[0x3c]) | uint8_t(pe[0x3d]) << 8;
        return int(uint8_t(pe[header + 24 + 0x44]));
    };
    EXPECT_EQ(subsystem(show_header), 2) << "not a GUI program";
    EXPECT_EQ(subsystem(capture_header), 3) << "not a console program";
}

TEST_F(WindowsShow, WithoutFramebufferObjectsTheShowDrawsIntoItsWindowAndTheCaptureRefuses)
{
    // Mesa as an OpenGL 2.1 driver without the framebuffer extension: Wine's opengl32 then
    // gives out none of the core framebuffer functions (the EXT ones Mesa keeps have other
    // names), as Windows' own OpenGL 1.1 gives none.
    extra_env = {
        "MESA_GL_VERSION_OVERRIDE=2.1",
        "MESA_EXTENSION_OVERRIDE=-GL_ARB_framebuffer_object -GL_EXT_framebuffer_object -GL_EXT_framebuffer_blit"};
    // Wider than 4:3: the picture in the box at x 160 (960x720), black bars beside it.
    ASSERT_NO_FATAL_FAILURE(start_server({"Xvfb", "-screen", "0", "1280x720x24"}));
    ASSERT_NO_FATAL_FAILURE(launch({"quillonbrasket.exe"}, unpacked_dir));
    Box box = box_on(1280, 720);
    ASSERT_TRUE(wait_opening_bar(box, 60)) << "no opening bar; " << read_text(output_path());
    std::vector<uint32_t> shot = screen_area(server.x, 0, 0, 1280, 720);
    ASSERT_EQ(shot.size(), size_t(1280) * 720);
    size_t lit_outside = 0;
    for (int y = 0; y < 720; y++)
        for (int x = 0; x < 1280; x++) {
            bool in_picture = x >= box.x - 1 && x <= box.x + box.w && y >= box.sy(33) - 1 && y <= box.sy(527) + 1;
            lit_outside += !in_picture && shot[size_t(y) * 1280 + x] != 0;
        }
    EXPECT_EQ(lit_outside, 0u) << "pixels outside the picture are not black";
    ASSERT_NO_FATAL_FAILURE(escape_and_expect_code_zero());
    std::string said = read_text(output_path());
    EXPECT_EQ(lines_after(said, "window: the GL driver (").size(), 1u) << said;
    EXPECT_NE(said.find("no framebuffer objects; the show draws straight into the window"), std::string::npos) << said;

    ASSERT_NO_FATAL_FAILURE(
        launch({"quillonbrasket-capture.exe", "--quiet", "--to", "100", "--frames", "frames"}, work_dir));
    ASSERT_TRUE(wait_program(pid, 120, &status)) << "the capture did not end";
    pid = 0;
    EXPECT_EQ(describe_status(status), "exit code 1");
    said = read_text(output_path());
    std::vector<std::string> lines = lines_after(said, "capture: ");
    ASSERT_EQ(lines.size(), 1u) << said;
    EXPECT_NE(lines[0].find("has no framebuffer objects"), std::string::npos) << said;
    EXPECT_EQ(folder_entries(work_dir + "/frames"), std::vector<std::string>{});
}

// Windows' screensaver: the show as quillonbrasket.scr, started as Windows starts one.

// Waits for a line of the launcher's that starts with prefix; false when none came within
// limit_s.
static bool wait_line(const std::string& path, const std::string& prefix, double limit_s)
{
    double until = now_s() + limit_s;
    while (lines_after(read_text(path), prefix).empty()) {
        if (now_s() > until)
            return false;
        pause_s(0.1);
    }
    return true;
}

// Whether text holds each of steps, in that order.
static bool has_in_order(const std::string& text, const std::vector<std::string>& steps)
{
    size_t at = 0;
    for (const std::string& step : steps) {
        at = text.find(step, at);
        if (at == std::string::npos)
            return false;
        at += step.size();
    }
    return true;
}

// Wine 8 never puts on the screen what one process draws into a child window of another
// process's window (a plain GDI fill drawn so stays unseen too), so the preview's pixels are
// not read here: the show's window in it, its size, and the show's trace of its frames are.
TEST_F(WindowsShow, ScreensaverPreviewPutsTheShowIntoTheGivenWindowFollowsItsSizeAndEndsWithIt)
{
    ASSERT_NO_FATAL_FAILURE(start_server({"Xvfb", "-screen", "0", "1024x768x24"}));
    // The show's start-up trace. Its lines go where its standard streams lead: under Wine
    // the launcher's output, handed on to it; else its log file.
    extra_env = {"QB_TRACE=1"};
    // (Line ends as the C runtime's text mode writes them taken back to "\n".)
    auto show_said = [&] {
        std::string text = read_text(output_path()) + show_log(prefix);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    // Wider than 4:3, as the settings dialog's preview is not 4:3 either.
    const int width = 320, height = 200;
    std::string signals = work_dir + "/signals";
    ASSERT_EQ(mkdir(signals.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(launch({WINE_RUN, LAUNCHER, "preview", windows_path(unpacked_dir + "/quillonbrasket.scr"),
                                    "space", std::to_string(width), std::to_string(height), windows_path(signals)},
                                   work_dir));
    ASSERT_TRUE(wait_line(output_path(), "preview ", 60)) << read_text(output_path());
    char preview[32];
    snprintf(preview, sizeof preview, "0x%llx", std::stoull(lines_after(read_text(output_path()), "preview ")[0]));

    // A window of the show's process inside the preview's, filling it.
    ASSERT_TRUE(wait_line(output_path(), "child ", 60))
        << "no window of the show's in the preview; " << read_text(output_path());
    auto size_text = [](int w, int h) { return std::to_string(w) + "x" + std::to_string(h); };
    EXPECT_EQ(lines_after(read_text(output_path()), "child ")[0], size_text(width, height)) << read_text(output_path());
    // Drawn into: its GL context and frame target made on that window, then frames presented.
    double until = now_s() + 60;
    while (now_s() < until && running() && show_said().find("first frame presented") == std::string::npos)
        pause_s(0.1);
    std::string log = show_said();
    EXPECT_TRUE(has_in_order(log,
                             {std::string("window: made inside window ") + preview + "\n", "window: GL context current",
                              "window: frame target made", "first frame presented"}))
        << log;
    EXPECT_EQ(log.find("without a picture"), std::string::npos) << log;

    // The window doubled: the show's follows it.
    std::ofstream(signals + "/resize");
    ASSERT_TRUE(wait_line(output_path(), "resized", 30)) << read_text(output_path());
    auto followed = [&] {
        std::vector<std::string> sizes = lines_after(read_text(output_path()), "child ");
        return !sizes.empty() && sizes.back() == size_text(2 * width, 2 * height);
    };
    until = now_s() + 20;
    while (now_s() < until && !followed())
        pause_s(0.1);
    EXPECT_TRUE(followed()) << "the show's window did not follow the preview's new size; " << read_text(output_path());
    EXPECT_TRUE(lines_after(read_text(output_path()), "exit ").empty()) << "the preview ended by itself";

    std::ofstream(signals + "/destroy");
    ASSERT_TRUE(wait_program(pid, 60, &status)) << "the show did not end with its window; " << read_text(output_path());
    pid = 0;
    std::string said = read_text(output_path());
    EXPECT_EQ(lines_after(said, "exit "), std::vector<std::string>{"0"}) << said;
    std::vector<std::string> gone = lines_after(said, "gone_ms ");
    ASSERT_EQ(gone.size(), 1u) << said;
    printf("the preview's window destroyed to the show gone: %s ms\n", gone[0].c_str());
    log = show_said();
    EXPECT_TRUE(has_in_order(log, {"first frame presented", "window: the window it was drawn in has gone"})) << log;
    // The trace's last step: "leaving after N frames presented, ...".
    size_t leaving = log.find("leaving after ");
    ASSERT_NE(leaving, std::string::npos) << log;
    EXPECT_GT(atol(log.c_str() + leaving + strlen("leaving after ")), 1) << log;
    printf(
        "the show's window in the preview, sizes: %s; %s\n",
        [&] {
            std::string sizes;
            for (const std::string& size : lines_after(said, "child "))
                sizes += (sizes.empty() ? "" : ", ") + size;
            return sizes;
        }()
            .c_str(),
        log.substr(leaving, log.find('\n', leaving) - leaving).c_str());
}

// The signal that ends a screensaver's run, as xdotool sends it.
struct EndingInput {
    const char* what;
    const char* command;
    const char* option;  // the forms Windows uses
};

TEST_F(WindowsShow, ScreensaverRunFillsTheScreenAndEndsOnAKeyAClickOrTheMouseMovedWithCodeZero)
{
    const EndingInput inputs[] = {{"a key", "xdotool key a", "/s"},
                                  {"a click", "xdotool click 1", "/S"},
                                  {"the mouse moved", "xdotool mousemove_relative -- 40 30", "/s"}};
    for (const EndingInput& input : inputs) {
        SCOPED_TRACE(input.what);
        stop_wine();
        stop_x_server(&server);
        ASSERT_NO_FATAL_FAILURE(start_server({"Xvfb", "-screen", "0", "1024x768x24"}));
        ASSERT_NO_FATAL_FAILURE(launch({"quillonbrasket.scr", input.option}, unpacked_dir));
        ASSERT_TRUE(wait_opening_bar(box_on(1024, 768), 60)) << "no opening bar; " << read_text(output_path());
        ASSERT_NE(find_show_window(server.x), 0u);
        pause_s(0.5);
        // A mouse jittering by a pixel or two is nobody's return.
        ASSERT_EQ(system("xdotool mousemove_relative -- 2 1"), 0);
        pause_s(1.0);
        ASSERT_EQ(system("xdotool mousemove_relative -- -2 -1"), 0);
        pause_s(1.0);
        ASSERT_TRUE(running()) << "a move of two pixels ended the run; " << read_text(output_path());
        double sent = now_s();
        ASSERT_EQ(system(input.command), 0);
        bool ended = wait_program(pid, 30, &status);
        double gone_ms = (now_s() - sent) * 1000;
        pid = 0;
        ASSERT_TRUE(ended) << "the run did not end; " << read_text(output_path());
        EXPECT_EQ(describe_status(status), "exit code 0") << read_text(output_path());
        printf("%s to the show gone (Wine's processes and all): %.0f ms\n", input.what, gone_ms);
    }
}

TEST_F(WindowsShow, ScreensaverSettingsAreAMessageBoxThatReturnsCodeZero)
{
    ASSERT_NO_FATAL_FAILURE(start_server({"Xvfb", "-screen", "0", "1024x768x24"}));
    ASSERT_NO_FATAL_FAILURE(start_window_manager());
    // No argument is the settings, as a double-click in Explorer gives; a handle that is no
    // window leaves the box without an owner.
    const std::vector<std::string> calls[] = {{"/c"}, {"/C:123456"}, {}};
    for (const std::vector<std::string>& call : calls) {
        SCOPED_TRACE(call.empty() ? "no argument" : call[0]);
        ASSERT_NO_FATAL_FAILURE(
            launch(through_launcher("shell", unpacked_dir + "/quillonbrasket.scr", call), work_dir));
        ASSERT_TRUE(wait_line(output_path(), "window program #32770", 60))
            << "no message box; " << read_text(output_path());
        EXPECT_TRUE(lines_after(read_text(output_path()), "window program SDL_app").empty()) << "the show started";
        pause_s(0.5);
        ASSERT_EQ(system("xdotool key Return"), 0);
        ASSERT_TRUE(wait_program(pid, 60, &status)) << "the message box did not go";
        pid = 0;
        EXPECT_EQ(lines_after(read_text(output_path()), "exit "), std::vector<std::string>{"0"})
            << read_text(output_path());
    }
}

struct RefusedCall {
    const char* program;
    std::vector<std::string> args;
    const char* line;
};

TEST_F(WindowsShow, ScreensaverCallsAreTheScrsOnlyAndOnesWithoutTheirHandleAreRefusedWithStatusTwo)
{
    ASSERT_NO_FATAL_FAILURE(start_server({"Xvfb", "-screen", "0", "1024x768x24"}));
    const RefusedCall calls[] = {
        {"quillonbrasket.exe", {"/s"}, "quillonbrasket: unexpected argument '/s' (the show takes options only)"},
        {"quillonbrasket.scr", {"/p"}, "quillonbrasket: /p needs the preview window's handle"},
        {"quillonbrasket.scr", {"/p:0x12"}, "quillonbrasket: /p: '0x12' is not a window handle"},
    };
    for (const RefusedCall& call : calls) {
        SCOPED_TRACE(std::string(call.program) + " " + call.args[0]);
        ASSERT_NO_FATAL_FAILURE(
            launch(through_launcher("console", unpacked_dir + "/" + call.program, call.args), work_dir));
        ASSERT_TRUE(wait_program(pid, 120, &status)) << "the launcher did not end; " << read_text(output_path());
        pid = 0;
        std::string said = read_text(output_path());
        std::vector<std::string> console = lines_after(said, "console ");
        ASSERT_FALSE(console.empty()) << "nothing reached the console; " << said;
        EXPECT_EQ(console[0], call.line) << said;
        EXPECT_EQ(lines_after(said, "exit "), std::vector<std::string>{"2"}) << said;
    }
}
