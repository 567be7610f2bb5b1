// The show program in a hostile environment, end to end: a broken picture or music file, no
// sound device (the default driver on a machine without a sound card), no sound server and
// no PipeWire client configuration, no display, a screen smaller than 800x600, Esc while it
// starts, SIGINT, a working folder without data/. Each run ends with exit code 0, the
// screen at its size from before, the cursor visible, and one stderr line per thing the
// user can act on. Each run gets its own Xvfb and a scratch folder holding data/.
#include "tests/hostile/hostile_files.h"

#include <gtest/gtest.h>

#include "tests/common/x_server.h"

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

enum class Quit {
    escape_when_started,  // Esc once the window is up and the cursor hidden
    escape_at_window,     // Esc the moment the window is mapped, while the show starts
    sigint_when_said,     // SIGINT once the show has said why it has no window
};

enum class Break {
    nothing,
    logo_truncated,
    music_layer_2,
    no_data_folder,  // the folder has no data/: the show plays the build's own files
};

struct EnvironmentCase {
    const char* name;
    const char* screen;  // Xvfb screen; null: DISPLAY unset
    bool sound_device;   // false: SDL_AUDIODRIVER unset, so SDL takes ALSA, which has no card
    Break broken;
    Quit quit;
    std::vector<const char*> lines;     // the stderr lines, by a piece of each, in any order
    std::vector<std::string> env = {};  // more NAME=value settings; "@" stands for the folder
};

struct ShowEnvironment : ::testing::Test {
    XServer server;
    std::string dir;
    pid_t show_pid = 0;

    void TearDown() override
    {
        clean_up();
    }

    void clean_up()
    {
        if (show_pid > 0) {
            kill(show_pid, SIGKILL);
            waitpid(show_pid, nullptr, 0);
        }
        show_pid = 0;
        stop_x_server(&server);
        remove_folder(dir);
        dir.clear();
    }

    void run_case(const EnvironmentCase& c)
    {
        dir = make_show_folder();
        ASSERT_FALSE(dir.empty());
        if (c.broken == Break::logo_truncated) {
            std::vector<uint8_t> logo = read_bytes(dir + "/data/logo.jpg");
            logo.resize(logo.size() - 60);
            write_bytes(dir + "/data/logo.jpg", logo);
        }
        if (c.broken == Break::music_layer_2)
            write_bytes(dir + "/data/f.mp3", read_bytes(fixture_path("layer2.mp2")));
        if (c.broken == Break::no_data_folder) {
            ASSERT_TRUE(remove_folder(dir + "/data"));
        }
        std::pair<int, int> size_before{0, 0};
        if (c.screen) {
            std::string why;
            ASSERT_TRUE(start_x_server(&server, {"Xvfb", "-screen", "0", c.screen}, &why)) << why;
            size_before = screen_size(server.x);
            ASSERT_FALSE(cursor_hidden(server.x));
        }

        std::vector<std::string> env_set, env_unset = {"DISPLAY", "SDL_AUDIODRIVER"};
        // A runtime folder of its own, as a login session provides one. (Without any, the
        // Wayland client library that SDL tries when there is no X display prints a line.)
        ASSERT_EQ(mkdir((dir + "/runtime").c_str(), 0700), 0);
        env_set.push_back("XDG_RUNTIME_DIR=" + dir + "/runtime");
        if (c.screen)
            env_set.push_back("DISPLAY=" + server.name);
        if (c.sound_device)
            env_set.push_back("SDL_AUDIODRIVER=dummy");
        for (std::string setting : c.env) {
            size_t at = setting.find('@');
            if (at != std::string::npos)
                setting.replace(at, 1, dir);
            env_set.push_back(setting);
        }
        ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0755), 0);
        const std::string output = dir + "/output.txt";
        show_pid = start_program({SHOW_PROGRAM}, ProgramSetup{dir, output, "", env_set, env_unset});
        ASSERT_GT(show_pid, 0);

        int status = 0;
        double until = now_s() + 30;
        if (c.quit == Quit::sigint_when_said) {
            while (now_s() < until && program_running(show_pid, &status)
                   && read_text(output).find("window:") == std::string::npos)
                pause_s(0.02);
            // Still running without a window: the frame loop goes on at real time.
            pause_s(0.5);
            ASSERT_TRUE(program_running(show_pid, &status)) << read_text(output);
            kill(show_pid, SIGINT);
        } else {
            while (now_s() < until && program_running(show_pid, &status) && !find_show_window(server.x))
                pause_s(c.quit == Quit::escape_at_window ? 0.002 : 0.02);
            ASSERT_TRUE(program_running(show_pid, &status)) << describe_status(status) << "\n" << read_text(output);
            ASSERT_NE(find_show_window(server.x), 0u) << "no window; " << read_text(output);
            while (c.quit == Quit::escape_when_started && now_s() < until && !cursor_hidden(server.x))
                pause_s(0.02);
            std::string key = "DISPLAY=" + server.name + " xdotool key Escape";
            ASSERT_EQ(system(key.c_str()), 0);
        }
        bool ended = wait_program(show_pid, 30, &status);
        show_pid = 0;
        std::string said = read_text(output);
        ASSERT_TRUE(ended) << "the show did not end; it said:\n" << said;
        ASSERT_TRUE(WIFEXITED(status)) << describe_status(status) << "; it said:\n" << said;
        EXPECT_EQ(WEXITSTATUS(status), 0) << said;
        EXPECT_FALSE(has_sanitizer_report(said)) << said;

        std::vector<std::string> lines = lines_of(said);
        EXPECT_EQ(lines.size(), c.lines.size()) << said;
        for (const char* piece : c.lines) {
            int matching = 0;
            for (const std::string& line : lines)
                matching += line.find(piece) != std::string::npos;
            EXPECT_EQ(matching, 1) << "lines with \"" << piece << "\" in:\n" << said;
        }
        if (c.screen) {
            EXPECT_EQ(find_show_window(server.x), 0u);
            EXPECT_EQ(screen_size(server.x), size_before);
            EXPECT_FALSE(cursor_hidden(server.x));
        }
    }
};

TEST_F(ShowEnvironment, EveryWayOutEndsWithCodeZeroTheScreenAndCursorBackAndOneLinePerFault)
{
    // The built show's own folder links the repository's data.
    char* source_data = realpath(SOURCE_DATA_DIR, nullptr);
    ASSERT_NE(source_data, nullptr);
    const std::string played_from =
        std::string("data: no ./data in the working folder; playing the show's files from ") + source_data;
    free(source_data);
    // clang-format off
    const EnvironmentCase cases[] = {
        {"truncated picture", "800x600x24", true, Break::logo_truncated, Quit::escape_when_started,
         {"/data/logo.jpg: truncated or corrupt JPEG"}},
        {"layer II music", "800x600x24", true, Break::music_layer_2, Quit::escape_when_started,
         {"sound: ./data/f.mp3: not an MP3 file (layer II)"}},
        {"no sound device", "800x600x24", false, Break::nothing, Quit::escape_when_started,
         {"sound: no audio device"}},
        {"screen smaller than 800x600", "640x480x24", true, Break::nothing, Quit::escape_when_started,
         {"window: the display has no 800x600 mode"}},
        {"Esc while starting", "1024x768x24", true, Break::nothing, Quit::escape_at_window,
         {"window: the display has no 800x600 mode"}},
        {"no display, no sound device, SIGINT", nullptr, false, Break::nothing, Quit::sigint_when_said,
         {"sound: no audio device", "window: cannot open a window"}},
        // As on a desktop without pipewire-bin: libpipewire finds no client configuration
        // and, left to itself, says so twice.
        {"no sound server, no PipeWire client configuration", "800x600x24", false, Break::nothing,
         Quit::escape_when_started, {"sound: no audio device"}, {"PIPEWIRE_CONFIG_DIR=@/empty"}},
        {"started away from its files", "800x600x24", true, Break::no_data_folder, Quit::escape_when_started,
         {played_from.c_str()}},
    };
    // clang-format on
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        run_case(c);
        clean_up();
    }
}
