// quillonbrasket-capture run as a program: which passes it writes and under which names,
// that earlier passes are drawn, that two runs agree to the byte, the video's length and
// sound, and the one-line refusal of bad input.
#include "tests/common/programs.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct ProgramRun {
    int exit_code;    // exit status, or 128 + signal
    std::string out;  // stdout
    std::string err;  // stderr
};

static void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A program that has not ended after this long has hung; it is killed and the run fails.
static const double program_limit_s = 300;

// Starts a program with stdout and stderr to files in out_dir, PATH replaced by path_env
// when given and the variables of env_set set; returns its pid.
static pid_t spawn_program(const std::vector<std::string>& args, const std::string& out_dir,
                           const char* path_env = nullptr, const std::vector<std::string>& env_set = {})
{
    ProgramSetup setup;
    setup.output_path = out_dir + "/.stdout";
    setup.stderr_path = out_dir + "/.stderr";
    setup.env_set = env_set;
    if (path_env)
        setup.env_set.push_back(std::string("PATH=") + path_env);
    return start_program(args, setup);
}

// Waits for a program spawn_program started and collects what it said; exit code -1 when
// it had to be killed.
static ProgramRun finish_program(pid_t pid, const std::string& out_dir)
{
    int status = 0;
    ProgramRun run;
    run.exit_code = wait_program(pid, program_limit_s, &status) ? exit_code_of(status) : -1;
    run.out = read_text(out_dir + "/.stdout");
    run.err = read_text(out_dir + "/.stderr");
    unlink((out_dir + "/.stdout").c_str());
    unlink((out_dir + "/.stderr").c_str());
    return run;
}

// Runs the capture with args; its stdout and stderr land in out_dir first.
static ProgramRun capture(const std::vector<std::string>& args, const std::string& out_dir,
                          const char* path_env = nullptr, const std::vector<std::string>& env_set = {})
{
    std::vector<std::string> all = {CAPTURE_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    pid_t pid = spawn_program(all, out_dir, path_env, env_set);
    if (pid < 0)
        return ProgramRun{-1, "", "cannot start " CAPTURE_PROGRAM};
    return finish_program(pid, out_dir);
}

// Visible names in a folder, sorted.
static std::vector<std::string> list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every name in a folder, hidden ones included (but not "." and ".."), sorted.
static std::vector<std::string> list_dir_all(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Two folders of frames hold the same count of files, under the same names, with the same
// bytes, none empty.
static void expect_same_frames(const std::string& a, const std::string& b, size_t count)
{
    std::vector<std::string> names = list_dir(a);
    ASSERT_EQ(names.size(), count);
    EXPECT_EQ(list_dir(b), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string bytes = read_text(a + "/" + name);
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes == read_text(b + "/" + name));
    }
}

static std::string frame_name(uint64_t pass, uint64_t clock_ms)
{
    return "frame_" + std::to_string(pass) + "_" + std::to_string(clock_ms) + ".png";
}

// A decoded PNG: RGB, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // Pixel at column x, row y counted from the bottom as GL counts.
    const uint8_t* at(int x, int y_from_bottom) const
    {
        return &rgb[(size_t(height - 1 - y_from_bottom) * width + x) * 3];
    }
};

static Picture load_png(const std::string& path)
{
    std::string bytes = read_text(path);
    Picture p;
    int channels = 0;
    uint8_t* data = stbi_load_from_memory(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), &p.width,
                                          &p.height, &channels, 3);
    if (data) {
        p.rgb.assign(data, data + size_t(p.width) * p.height * 3);
        stbi_image_free(data);
    }
    return p;
}

// 16-bit mono WAV of a full-scale 1 kHz sine, seconds long, at 44100 Hz.
static void write_sine_wav(const std::string& path, int seconds)
{
    const int rate = 44100;
    const uint32_t samples = uint32_t(rate * seconds);
    std::string wav;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            wav += char((v >> (8 * i)) & 0xff);
    };
    auto put16 = [&](uint16_t v) {
        wav += char(v & 0xff);
        wav += char(v >> 8);
    };
    wav += "RIFF";
    put32(36 + samples * 2);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    wav += "data";
    put32(samples * 2);
    for (uint32_t i = 0; i < samples; i++)
        put16(uint16_t(int16_t(std::lround(30000 * std::sin(2 * M_PI * 1000.0 * i / rate)))));
    write_text(path, wav);
}

// One folder per test program: "data" holds a short MP3 made with lame (no pictures, so
// the scenes draw untextured), "silent" holds nothing at all.
class Capture : public ::testing::Test {
protected:
    static std::string root;
    static std::string data_dir;
    static std::string silent_dir;

    static void SetUpTestSuite()
    {
        root = make_scratch_folder("capture-test");
        ASSERT_FALSE(root.empty());
        data_dir = root + "/data";
        silent_dir = root + "/silent";
        mkdir(data_dir.c_str(), 0755);
        mkdir(silent_dir.c_str(), 0755);
        // 12 s: long enough for the spectrum analysis, which the show starts at 10 s.
        write_sine_wav(root + "/sine.wav", 12);
        pid_t pid =
            spawn_program({"/usr/bin/lame", "--quiet", "-b", "128", root + "/sine.wav", data_dir + "/f.mp3"}, root);
        ASSERT_GT(pid, 0) << "lame is needed to make the test's MP3";
        ProgramRun run = finish_program(pid, root);
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }

    static void TearDownTestSuite()
    {
        remove_folder(root);
    }

    // A fresh empty folder for one run's output.
    std::string out_dir(const std::string& name)
    {
        std::string dir = root + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
        remove_folder(dir);
        mkdir(dir.c_str(), 0755);
        return dir;
    }
};
std::string Capture::root;
std::string Capture::data_dir;
std::string Capture::silent_dir;

// Expected names for passes 0.. at fps whose clock lies in [from, to] and in emit.
static std::vector<std::string> fps_names(uint64_t fps, uint64_t from, uint64_t to, std::vector<uint64_t> emit = {})
{
    std::vector<std::string> names;
    for (uint64_t k = 0; k * 1000 / fps <= to; k++) {
        uint64_t clock = k * 1000 / fps;
        bool emitted = emit.empty() || std::find(emit.begin(), emit.end(), k) != emit.end();
        if (clock >= from && emitted)
            names.push_back(frame_name(k, clock));
    }
    std::sort(names.begin(), names.end());
    return names;
}

static std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(Capture, WritesOnePngPerSelectedPassNamedByPassAndClock)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string clocks;  // contents of a --clocks file, if any
        std::vector<std::string> want;
    };
    // clang-format off
    const Case cases[] = {
        {"fps 7, clocks rounded down", {"--fps", "7", "--to", "1500"}, "", fps_names(7, 0, 1500)},
        {"fps 10, from and to inclusive", {"--fps", "10", "--from", "800", "--to", "1200"}, "", fps_names(10, 800, 1200)},
        {"emit within range", {"--fps", "10", "--to", "3000", "--emit", "25,3,17,99"}, "",
         fps_names(10, 0, 3000, {3, 17, 25})},
        {"emit and from", {"--fps", "20", "--from", "1000", "--to", "2000", "--emit", "5,20,30,41"}, "",
         {frame_name(20, 1000), frame_name(30, 1500)}},
        {"clocks file, one pass per line, any order", {}, "0\n250\n2500\n\n250\r\n",
         sorted({frame_name(0, 0), frame_name(1, 250), frame_name(2, 2500), frame_name(3, 250)})},
        {"clocks file with from and to", {"--from", "500", "--to", "1000"}, "100\n5000\n900\n1000\n",
         sorted({frame_name(2, 900), frame_name(3, 1000)})},
        {"clocks file past the show's end", {}, "500\n131001\n600\n", {frame_name(0, 500)}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = out_dir("run");
        std::vector<std::string> args = {"--quiet", "--data", data_dir, "--frames", dir + "/frames"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (!c.clocks.empty()) {
            write_text(dir + "/clocks.txt", c.clocks);
            args.insert(args.end(), {"--clocks", dir + "/clocks.txt"});
        }
        ProgramRun run = capture(args, dir);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(list_dir_all(dir + "/frames"), c.want);
    }
}

TEST_F(Capture, AGlDriverWithoutFramebufferObjectsIsRefusedInOneLine)
{
    std::string dir = out_dir("run");
    ProgramSetup setup;
    setup.output_path = dir + "/.stdout";
    setup.stderr_path = dir + "/.stderr";
    const char* asan = getenv("ASAN_OPTIONS");
    // The preloaded library hides the driver's framebuffer functions; an instrumented
    // capture would refuse a library loaded before its runtime.
    setup.env_set = {"LD_PRELOAD=" NO_FRAMEBUFFER_GL,
                     std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    pid_t pid = start_program(
        {CAPTURE_PROGRAM, "--quiet", "--data", data_dir, "--to", "500", "--frames", dir + "/frames"}, setup);
    ASSERT_GT(pid, 0);
    ProgramRun run = finish_program(pid, dir);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("capture: the GL driver (", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("has no framebuffer objects"), std::string::npos) << run.err;
    EXPECT_EQ(list_dir_all(dir), std::vector<std::string>{}) << "the refused capture left something behind";
}

TEST_F(Capture, ExitCueEndsTheCaptureAfterTheShowsLastPass)
{
    // At 1 pass per second the show's last drawing pass is 131 (clock 131000) and pass 132
    // ends it; the spectrum log has one line per drawn pass.
    std::string dir = out_dir("run");
    ProgramRun run = capture({"--quiet", "--data", data_dir, "--fps", "1", "--from", "130000", "--frames",
                              dir + "/frames", "--spectrum-log", dir + "/levels.txt"},
                             dir);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(list_dir(dir + "/frames"), sorted({frame_name(130, 130000), frame_name(131, 131000)}));
    std::istringstream log(read_text(dir + "/levels.txt"));
    std::string line;
    int lines = 0;
    while (std::getline(log, line)) {
        std::istringstream fields(line);
        uint64_t pass, clock;
        fields >> pass >> clock;
        EXPECT_EQ(pass, uint64_t(lines));
        EXPECT_EQ(clock, pass * 1000);
        int levels = 0;
        float level;
        while (fields >> level)
            levels++;
        EXPECT_EQ(levels, 512) << "pass " << pass;
        lines++;
    }
    EXPECT_EQ(lines, 132);
}

TEST_F(Capture, SpectrumLogHoldsWhatTheSoundLayerHeardOnceTheScheduleStartsIt)
{
    // The schedule switches the analysis on in the pass at 10500 (after that pass's clock
    // was sampled); from the next pass on the levels show the 1 kHz sine, whose band is
    // 1000 * 1024 / 44100 = 23.2.
    std::string dir = out_dir("run");
    write_text(dir + "/clocks.txt", "0\n5000\n10500\n11000\n11500\n");
    ProgramRun run = capture(
        {"--quiet", "--data", data_dir, "--clocks", dir + "/clocks.txt", "--spectrum-log", dir + "/levels.txt"}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::istringstream log(read_text(dir + "/levels.txt"));
    struct Want {
        uint32_t clock_ms;
        bool heard;
    };
    const Want wants[] = {{0, false}, {5000, false}, {10500, false}, {11000, true}, {11500, true}};
    for (const Want& want : wants) {
        SCOPED_TRACE(want.clock_ms);
        std::string line;
        ASSERT_TRUE(std::getline(log, line));
        std::istringstream fields(line);
        uint64_t pass, clock;
        fields >> pass >> clock;
        EXPECT_EQ(clock, want.clock_ms);
        std::vector<float> levels(512);
        for (float& l : levels)
            fields >> l;
        int loudest = int(std::max_element(levels.begin(), levels.end()) - levels.begin());
        float peak = levels[loudest];
        if (want.heard) {
            EXPECT_EQ(loudest, 23);
            EXPECT_GT(peak, 0.1f);
        } else {
            EXPECT_EQ(peak, 0.0f);
        }
    }
}

TEST_F(Capture, EarlierPassesAreDrawnBeforeTheFirstWrittenOne)
{
    // The opening bar never clears: at 0.7 s its right edge has fallen back to x = 0.634
    // (pixel column 653), while the bar drawn at 0.6 s reached x = 0.667 (column 666) and
    // stays visible beside it. A capture from 700 ms on still draws the passes before;
    // a lone pass at 700 ms has nothing there.
    std::string dir = out_dir("run");
    write_text(dir + "/clocks.txt", "700\n");
    ProgramRun from = capture(
        {"--quiet", "--data", data_dir, "--fps", "10", "--from", "700", "--to", "700", "--frames", dir + "/from"}, dir);
    ProgramRun lone =
        capture({"--quiet", "--data", data_dir, "--clocks", dir + "/clocks.txt", "--frames", dir + "/lone"}, dir);
    ASSERT_EQ(from.exit_code, 0) << from.err;
    ASSERT_EQ(lone.exit_code, 0) << lone.err;
    ASSERT_EQ(list_dir(dir + "/from"), std::vector<std::string>{frame_name(7, 700)});
    Picture with_history = load_png(dir + "/from/" + frame_name(7, 700));
    Picture alone = load_png(dir + "/lone/" + frame_name(0, 700));
    ASSERT_EQ(with_history.width, 800);
    ASSERT_EQ(alone.width, 800);

    const uint8_t* earlier_bar = with_history.at(660, 300);
    EXPECT_EQ(earlier_bar[0], 255);
    EXPECT_NEAR(earlier_bar[1], 0.6 * 255, 2);  // green = local time 0.6 of that bar
    EXPECT_EQ(earlier_bar[2], 255);
    const uint8_t* nothing = alone.at(660, 300);
    EXPECT_EQ(nothing[0] + nothing[1] + nothing[2], 0);
    // The current bar is the same in both.
    EXPECT_EQ(memcmp(with_history.at(400, 300), alone.at(400, 300), 3), 0);
    EXPECT_NEAR(alone.at(400, 300)[1], 0.7 * 255, 2);
}

TEST_F(Capture, TwoRunsGiveTheSameBytes)
{
    // Clocks in every stretch of the schedule, jumping as a slow machine would.
    std::string dir = out_dir("run");
    write_text(dir + "/clocks.txt",
               "0\n500\n1500\n4000\n7000\n10500\n12000\n42500\n61000\n66000\n73000\n"
               "101000\n106000\n112000\n115000\n129200\n129800\n130200\n130700\n");
    for (const char* name : {"a", "b"}) {
        ProgramRun run = capture({"--quiet", "--data", silent_dir, "--clocks", dir + "/clocks.txt", "--frames",
                                  dir + "/" + name, "--spectrum-log", dir + "/" + name + ".txt"},
                                 dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    expect_same_frames(dir + "/a", dir + "/b", 19);
    EXPECT_EQ(read_text(dir + "/a.txt"), read_text(dir + "/b.txt"));
}

TEST_F(Capture, EveryRunOfALoopDrawsWhatTheFirstDrew)
{
    // At 10 passes a second a run is passes 0 to 1310 (clock 131000); pass 1311, the show's
    // end, is the next run's first pass at clock 0, and the third run's end ends the capture.
    // The passes picked fall in every family: the bar, the logo, both spirals with the
    // spectrum (the fog's tint), the sprites and the scatter (both generators), the scroller
    // and the closing flash.
    const uint64_t run_passes = 1311;
    const uint64_t picked[] = {0, 5, 30, 150, 430, 620, 680, 800, 1060, 1120, 1298, 1305};
    std::vector<uint64_t> emit;
    for (uint64_t run = 0; run < 3; run++)
        for (uint64_t pass : picked)
            emit.push_back(run * run_passes + pass);
    std::string emit_list;
    for (uint64_t pass : emit)
        emit_list += (emit_list.empty() ? "" : ",") + std::to_string(pass);
    std::string dir = out_dir("run");
    ProgramRun run = capture({"--quiet", "--data", data_dir, "--fps", "10", "--loop", "3", "--emit", emit_list,
                              "--frames", dir + "/frames", "--spectrum-log", dir + "/levels.txt"},
                             dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> want_names;
    for (uint64_t pass : emit)
        want_names.push_back(frame_name(pass, (pass % run_passes) * 100));
    ASSERT_EQ(list_dir(dir + "/frames"), sorted(want_names));
    for (uint64_t pass : picked) {
        SCOPED_TRACE(pass);
        std::string first = read_text(dir + "/frames/" + frame_name(pass, pass * 100));
        ASSERT_FALSE(first.empty());
        for (uint64_t later = 1; later < 3; later++)
            EXPECT_TRUE(first == read_text(dir + "/frames/" + frame_name(later * run_passes + pass, pass * 100)))
                << "run " << later + 1;
    }
    // Not a run of black frames: the scatter's points are there.
    Picture scatter = load_png(dir + "/frames/" + frame_name(800, 80000));
    EXPECT_TRUE(std::any_of(scatter.rgb.begin(), scatter.rgb.end(), [](uint8_t v) { return v > 0; }));

    // The spectrum the scenes saw, pass for pass: the music started again with each run.
    std::vector<std::string> lines = lines_of(read_text(dir + "/levels.txt"));
    ASSERT_EQ(lines.size(), 3 * run_passes);
    for (uint64_t i = 0; i < run_passes; i++) {
        std::string first = lines[i].substr(lines[i].find(' '));
        for (uint64_t later = 1; later < 3; later++) {
            const std::string& line = lines[later * run_passes + i];
            ASSERT_EQ(line.substr(0, line.find(' ')), std::to_string(later * run_passes + i));
            ASSERT_EQ(line.substr(line.find(' ')), first) << "pass " << i << " of run " << later + 1;
        }
    }
}

TEST_F(Capture, LoopKeepsTheRangeWithinEachRun)
{
    // --to 200 in two runs: passes 0 to 2 and the second run's first three.
    std::string dir = out_dir("run");
    ProgramRun run = capture({"--quiet", "--data", silent_dir, "--fps", "10", "--loop", "2", "--from", "100", "--to",
                              "200", "--frames", dir + "/frames"},
                             dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(list_dir(dir + "/frames"),
              sorted({frame_name(1, 100), frame_name(2, 200), frame_name(1312, 100), frame_name(1313, 200)}));
}

// One value of ffprobe for the first stream of a kind ("v" or "a").
static std::string probe(const std::string& dir, const std::string& file, const char* stream, const char* entry)
{
    pid_t pid = spawn_program({"/usr/bin/ffprobe", "-v", "error", "-select_streams", std::string(stream) + ":0",
                               "-show_entries", std::string("stream=") + entry, "-of",
                               "default=noprint_wrappers=1:nokey=1", file},
                              dir);
    if (pid < 0)
        return "";
    ProgramRun run = finish_program(pid, dir);
    std::string value = run.out;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value;
}

TEST_F(Capture, VideoLastsFramesOverFpsWithSoundOfTheSameLength)
{
    // 1000..3000 ms at 10 passes per second: passes 10 to 30, 21 frames, 2.1 s. Without
    // music the sound layer keeps a silent clock and the video gets silence.
    struct Case {
        const char* name;
        std::string data;
    };
    const Case cases[] = {{"with music", data_dir}, {"without music", silent_dir}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = out_dir("run");
        ProgramRun run = capture({"--quiet", "--data", c.data, "--fps", "10", "--from", "1000", "--to", "3000",
                                  "--video", dir + "/show.mp4"},
                                 dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(list_dir_all(dir), std::vector<std::string>{"show.mp4"});  // no temporary left
        std::string file = dir + "/show.mp4";
        EXPECT_EQ(probe(dir, file, "v", "codec_name"), "h264");
        EXPECT_EQ(probe(dir, file, "v", "pix_fmt"), "yuv420p");
        // Colours tagged as made: BT.709 at limited range, chroma on the left column.
        EXPECT_EQ(probe(dir, file, "v", "color_range"), "tv");
        EXPECT_EQ(probe(dir, file, "v", "color_space"), "bt709");
        EXPECT_EQ(probe(dir, file, "v", "color_primaries"), "bt709");
        EXPECT_EQ(probe(dir, file, "v", "color_transfer"), "bt709");
        EXPECT_EQ(probe(dir, file, "v", "chroma_location"), "left");
        EXPECT_EQ(probe(dir, file, "v", "width"), "800");
        EXPECT_EQ(probe(dir, file, "v", "height"), "600");
        EXPECT_EQ(probe(dir, file, "v", "nb_frames"), "21");
        EXPECT_NEAR(atof(probe(dir, file, "v", "duration").c_str()), 2.1, 1e-6);
        EXPECT_EQ(probe(dir, file, "a", "codec_name"), "aac");
        EXPECT_NEAR(atof(probe(dir, file, "a", "duration").c_str()), 2.1, 0.1);  // within one frame
    }
}

TEST_F(Capture, FailedOrInterruptedVideoLeavesNoFile)
{
    // An ffmpeg that refuses its work, then a real one interrupted with SIGINT once the
    // capture has begun to feed it.
    std::string fake_bin = out_dir("bin");
    write_text(fake_bin + "/ffmpeg", "#!/bin/sh\nexit 3\n");
    chmod((fake_bin + "/ffmpeg").c_str(), 0755);
    std::string dir = out_dir("failed");
    ProgramRun failed =
        capture({"--quiet", "--data", data_dir, "--fps", "10", "--to", "2000", "--video", dir + "/show.mp4"}, dir,
                (fake_bin + ":/usr/bin:/bin").c_str());
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_NE(failed.err.find("ffmpeg"), std::string::npos) << failed.err;
    EXPECT_EQ(list_dir_all(dir), std::vector<std::string>{});

    dir = out_dir("interrupted");
    pid_t pid = spawn_program(
        {CAPTURE_PROGRAM, "--quiet", "--data", data_dir, "--fps", "60", "--video", dir + "/show.mp4"}, dir);
    ASSERT_GT(pid, 0);
    // The temporary video appears before the first pass is drawn.
    for (int i = 0; i < 600 && list_dir_all(dir).size() < 3; i++)
        usleep(20000);
    usleep(500000);
    kill(pid, SIGINT);
    ProgramRun interrupted = finish_program(pid, dir);
    EXPECT_EQ(interrupted.exit_code, 128 + SIGINT) << interrupted.err;
    EXPECT_EQ(list_dir_all(dir), std::vector<std::string>{});
}

TEST_F(Capture, RefusesBadInputWithOneLine)
{
    std::string dir = out_dir("run");
    write_text(dir + "/bad-clocks.txt", "12\nabc\n");
    write_text(dir + "/empty-clocks.txt", "\n");
    write_text(dir + "/a-file", "");
    std::string empty_bin = out_dir("bin");
    struct Case {
        std::vector<std::string> args;
        const char* says;
        const char* path_env;
    };
    const Case cases[] = {
        {{"--bogus"}, "capture: unknown option '--bogus'", nullptr},
        {{"--fps", "abc"}, "capture: --fps: not a positive number up to 1000: 'abc'", nullptr},
        {{"--fps", "0"}, "capture: --fps: not a positive number", nullptr},
        {{"--fps", "-5"}, "capture: --fps: not a positive number", nullptr},
        {{"--fps", "1001"}, "capture: --fps: not a positive number", nullptr},
        {{"--fps"}, "capture: --fps: missing value", nullptr},
        {{"--from", "1.5"}, "capture: --from: not a number of milliseconds: '1.5'", nullptr},
        {{"--to", "-1"}, "capture: --to: not a number of milliseconds: '-1'", nullptr},
        {{"--to", "99999999999"}, "capture: --to: not a number of milliseconds", nullptr},
        {{"--from", "3000", "--to", "1000"}, "capture: --from 3000 lies after --to 1000", nullptr},
        {{"--emit", "1,,2"}, "capture: --emit: not a comma-separated list of pass numbers: '1,,2'", nullptr},
        {{"--loop", "0"}, "capture: --loop: not a whole number of runs from 1 to 1000: '0'", nullptr},
        {{"--loop", "1001"}, "capture: --loop: not a whole number of runs", nullptr},
        {{"--loop", "2", "--video", dir + "/show.mp4"}, "capture: --loop 2: a video holds one run", nullptr},
        {{"--loop", "2", "--clocks", dir + "/bad-clocks.txt"},
         "capture: --loop 2: runs need evenly spaced passes",
         nullptr},
        {{"--quiet=yes"}, "capture: --quiet takes no value", nullptr},
        {{"--fps", "10", "--fps=20"}, "capture: --fps: given twice", nullptr},
        {{"--data", data_dir, "--data", data_dir}, "capture: --data: given twice", nullptr},
        {{"--quiet"}, "capture: --quiet: given twice", nullptr},  // after the --quiet every case starts with
        {{"--clocks", dir + "/missing.txt"}, "capture: --clocks: cannot open", nullptr},
        {{"--clocks", dir + "/bad-clocks.txt"}, "line 2: not a number of milliseconds: 'abc'", nullptr},
        {{"--clocks", dir + "/empty-clocks.txt"}, "holds no clock", nullptr},
        {{"--clocks", dir + "/bad-clocks.txt", "--fps", "30"},
         "capture: --fps and --clocks exclude each other",
         nullptr},
        {{"--frames", "/dev/null/frames"}, "capture: --frames: cannot create the folder", nullptr},
        {{"--frames", dir + "/a-file"}, "is not a folder", nullptr},
        {{"--frames", "/proc/self"}, "capture: --frames: cannot write into", nullptr},
        {{"--video", dir + "/no-such-folder/show.mp4"}, "capture: --video: cannot write", nullptr},
        {{"--video", dir + "/show.mp4", "--from", "140000"}, "no pass of the show lies between", nullptr},
        {{"--spectrum-log", dir + "/no-such-folder/levels.txt"}, "capture: --spectrum-log: cannot write", nullptr},
        {{"--data", dir + "/no-such-folder"}, "capture: --data: not a folder", nullptr},
        {{"--video", dir + "/show.mp4"}, "capture: --video needs ffmpeg, which is not on the PATH", empty_bin.c_str()},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> args = {"--quiet"};
        if (std::find(c.args.begin(), c.args.end(), "--data") == c.args.end())
            args.insert(args.end(), {"--data", data_dir});
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramRun run = capture(args, dir, c.path_env);
        EXPECT_NE(run.exit_code, 0);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        std::vector<std::string> left = list_dir_all(dir);
        EXPECT_EQ(left, sorted({"a-file", "bad-clocks.txt", "empty-clocks.txt"}));
    }
}

TEST_F(Capture, RefusesBadSizesWithOneLine)
{
    // Malformed sizes and factors, odd sizes or sizes beyond the encoder for a video, and
    // frame targets beyond what the GL can draw: refused before anything is written.
    std::string dir = out_dir("run");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--size", "800"}, "capture: --size: not WIDTHxHEIGHT in pixels from 1 to 65536: '800'"},
        {{"--size", "0x600"}, "capture: --size: not WIDTHxHEIGHT"},
        {{"--size", "800x-600"}, "capture: --size: not WIDTHxHEIGHT"},
        {{"--size", "65537x600"}, "capture: --size: not WIDTHxHEIGHT"},
        {{"--size", "801x600", "--video", dir + "/show.mp4"}, "capture: --size 801x600: --video needs an even width"},
        {{"--size", "800x601", "--video", dir + "/show.mp4"}, "--video needs an even width and height"},
        {{"--size", "65536x49152", "--frames", dir + "/frames"},
         "capture: --size 65536x49152: a frame target of 65536x49152 is beyond this GL's GL_MAX_"},
        {{"--size", "800x16386", "--video", dir + "/show.mp4"},
         "capture: --size 800x16386: --video takes at most 16384 pixels each way (x264's limit)"},
        {{"--size", "16386x600", "--video", dir + "/show.mp4"}, "--video takes at most 16384 pixels each way"},
        {{"--size", "4800x3600", "--supersample", "4", "--frames", dir + "/frames"},
         "capture: --size 4800x3600 --supersample 4: a frame target of 19200x14400 is beyond this GL's GL_MAX_"},
        {{"--supersample", "0"}, "capture: --supersample: not a whole number from 1 to 4: '0'"},
        {{"--supersample", "5"}, "capture: --supersample: not a whole number from 1 to 4: '5'"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> args = {"--quiet", "--data", data_dir};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramRun run = capture(args, dir);
        EXPECT_NE(run.exit_code, 0);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(list_dir_all(dir), std::vector<std::string>{});
    }
}

TEST_F(Capture, HelpShowsEveryOptionWithAnExample)
{
    std::string dir = out_dir("run");
    ProgramRun run = capture({"--help"}, dir);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    // Every option is described, and some example line uses it.
    std::vector<std::string> examples;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("e.g. ") != std::string::npos)
            examples.push_back(line.substr(line.find("e.g. ")) + " ");
    for (const char* option : {"--data", "--fps", "--clocks", "--from", "--to", "--frames", "--emit", "--video",
                               "--spectrum-log", "--size", "--supersample", "--overwrite", "--loop", "--quiet"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(run.out.find(std::string(" ") + option + " "), std::string::npos);
        EXPECT_TRUE(std::any_of(examples.begin(), examples.end(), [&](const std::string& e) {
            return e.find(std::string(" ") + option + " ") != std::string::npos;
        }));
    }
    // The examples hold on every platform: no home folder of a Unix shell.
    EXPECT_EQ(run.out.find("~/"), std::string::npos);
    // "/?", as Windows programs take it, is the same help.
    ProgramRun asked = capture({"/?"}, dir);
    EXPECT_EQ(asked.exit_code, 0);
    EXPECT_EQ(asked.out, run.out);
}

TEST_F(Capture, VersionIsTheShowsOwnAndTakesNoValue)
{
    std::string dir = out_dir("run");
    ProgramRun run = capture({"--version"}, dir);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "quillonbrasket " PROJECT_VERSION "\n");
    ProgramSetup setup;
    setup.output_path = dir + "/.show-version";
    pid_t show = start_program({SHOW_PROGRAM, "--version"}, setup);
    int status = 0;
    ASSERT_TRUE(wait_program(show, program_limit_s, &status));
    EXPECT_EQ(exit_code_of(status), 0);
    EXPECT_EQ(read_text(dir + "/.show-version"), run.out);
    unlink((dir + "/.show-version").c_str());

    ProgramRun valued = capture({"--version=2"}, dir);
    EXPECT_EQ(valued.exit_code, 2);
    EXPECT_EQ(valued.err, "capture: --version takes no value\n");
    EXPECT_EQ(valued.out, "");
}

// Frames of several sizes, the picture's box in each worked out by hand from the rule:
// s = min(W / 800, H / 600), the box 800s x 600s rounded and centred, and in it the
// letterbox rows (73, 494) scaled by s and rounded.
struct SizeCase {
    const char* size;
    int w, h;
    int box_x, box_y, box_w, box_h;  // y from the bottom
    int scissor_y, scissor_h;        // within the box
};
static const SizeCase size_cases[] = {
    {"800x600", 800, 600, 0, 0, 800, 600, 73, 494},           {"1600x1200", 1600, 1200, 0, 0, 1600, 1200, 146, 988},
    {"1024x768", 1024, 768, 0, 0, 1024, 768, 93, 632},         // s = 1.28: 93.44, 632.32
    {"3840x2160", 3840, 2160, 480, 0, 2880, 2160, 263, 1778},  // s = 3.6: 262.8, 1778.4
    {"1366x768", 1366, 768, 171, 0, 1024, 768, 93, 632},       // 342 columns of bars, split evenly
};

// Whether any pixel of the rectangle (x, y from the bottom, w, h) is not black.
static bool any_lit(const Picture& p, int x, int y, int w, int h)
{
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++) {
            const uint8_t* c = p.at(i, j);
            if (c[0] | c[1] | c[2])
                return true;
        }
    return false;
}

TEST_F(Capture, FramesOfAnySizeHoldThePictureInItsBoxWithBlackAround)
{
    // By 62 s the spiral's pieces, left on screen by the passes before, cover the
    // letterbox up to its edges.
    std::string dir = out_dir("run");
    write_text(dir + "/clocks.txt", "20000\n30000\n43000\n50000\n62000\n");
    for (const SizeCase& c : size_cases) {
        SCOPED_TRACE(c.size);
        std::string frames = dir + "/" + c.size;
        ProgramRun run = capture(
            {"--quiet", "--data", silent_dir, "--clocks", dir + "/clocks.txt", "--size", c.size, "--frames", frames},
            dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        Picture p = load_png(frames + "/" + frame_name(4, 62000));
        ASSERT_EQ(p.width, c.w);
        ASSERT_EQ(p.height, c.h);
        // Lit: the letterbox inside the box, up to each of its four edges. Black: the bars
        // beside or above and below the box, and the rows of the box outside the letterbox.
        const int x0 = c.box_x, x1 = c.box_x + c.box_w, y0 = c.box_y + c.scissor_y, y1 = y0 + c.scissor_h;
        EXPECT_TRUE(any_lit(p, x0, y0, c.box_w, 1)) << "bottom row";
        EXPECT_TRUE(any_lit(p, x0, y1 - 1, c.box_w, 1)) << "top row";
        EXPECT_TRUE(any_lit(p, x0, y0, 1, c.scissor_h)) << "left column";
        EXPECT_TRUE(any_lit(p, x1 - 1, y0, 1, c.scissor_h)) << "right column";
        EXPECT_FALSE(any_lit(p, 0, 0, c.w, y0)) << "below";
        EXPECT_FALSE(any_lit(p, 0, y1, c.w, c.h - y1)) << "above";
        EXPECT_FALSE(any_lit(p, 0, y0, x0, c.scissor_h)) << "left bar";
        EXPECT_FALSE(any_lit(p, x1, y0, c.w - x1, c.scissor_h)) << "right bar";
    }
}

// Clocks across the show: logo, both spirals, sprites, scatter, scroller.
static const char across_the_show[] = "1500\n30000\n43000\n62000\n80000\n90000\n116000\n";

// The frames of one capture of the clocks above, in clock order.
static std::vector<Picture> capture_across_the_show(const std::string& data, const std::string& dir,
                                                    const std::string& name, const std::vector<std::string>& extra)
{
    write_text(dir + "/clocks.txt", across_the_show);
    std::vector<std::string> args = {"--quiet",  "--data",        data, "--clocks", dir + "/clocks.txt",
                                     "--frames", dir + "/" + name};
    args.insert(args.end(), extra.begin(), extra.end());
    ProgramRun run = capture(args, dir);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<Picture> frames;
    std::istringstream clocks(across_the_show);
    uint64_t pass = 0;
    for (uint64_t clock; clocks >> clock; pass++)
        frames.push_back(load_png(dir + "/" + name + "/" + frame_name(pass, clock)));
    return frames;
}

// Largest channel difference between two pixels.
static int pixel_difference(const uint8_t* a, const uint8_t* b)
{
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// Whether some pixel within two of (x, y) differs from it by more than a step: an edge of
// the picture runs there.
static bool near_edge(const Picture& p, int x, int y)
{
    const int step = 24;
    for (int j = std::max(0, y - 2); j <= std::min(p.height - 1, y + 2); j++)
        for (int i = std::max(0, x - 2); i <= std::min(p.width - 1, x + 2); i++)
            if (pixel_difference(p.at(i, j), p.at(x, y)) > step)
                return true;
    return false;
}

TEST_F(Capture, TwiceTheSizeIsTheSamePictureAtTwiceTheDetail)
{
    // Each 2x2 block of a 1600x1200 frame, averaged, against the 800x600 frame: the same
    // picture, apart from where edges fall a pixel differently.
    std::string dir = out_dir("run");
    std::vector<Picture> small = capture_across_the_show(silent_dir, dir, "small", {});
    std::vector<Picture> large = capture_across_the_show(silent_dir, dir, "large", {"--size", "1600x1200"});
    for (size_t f = 0; f < small.size(); f++) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        ASSERT_EQ(small[f].width, 800);
        ASSERT_EQ(large[f].width, 1600);
        ASSERT_EQ(large[f].height, 1200);
        uint64_t total_difference = 0;  // away from edges
        int apart = 0, lit = 0, flat = 0;
        for (int y = 0; y < 600; y++)
            for (int x = 0; x < 800; x++) {
                uint8_t averaged[3];
                for (int ch = 0; ch < 3; ch++)
                    averaged[ch] =
                        uint8_t((large[f].at(2 * x, 2 * y)[ch] + large[f].at(2 * x + 1, 2 * y)[ch]
                                 + large[f].at(2 * x, 2 * y + 1)[ch] + large[f].at(2 * x + 1, 2 * y + 1)[ch] + 2)
                                / 4);
                const uint8_t* s = small[f].at(x, y);
                if (s[0] | s[1] | s[2])
                    lit++;
                if (near_edge(small[f], x, y))
                    continue;
                int d = pixel_difference(averaged, s);
                total_difference += uint64_t(d);
                flat++;
                if (d > 48)
                    apart++;
            }
        EXPECT_GT(lit, 800 * 600 / 20) << "the frame shows something";
        EXPECT_LT(double(total_difference) / flat, 0.25) << "mean difference away from edges";
        EXPECT_LT(apart, 800 * 600 / 1000) << "pixels far apart away from edges";
    }
}

TEST_F(Capture, SupersamplingSmoothsOnlyEdgesAndRepeatsToTheByte)
{
    std::string dir = out_dir("run");
    std::vector<Picture> plain = capture_across_the_show(silent_dir, dir, "plain", {});
    std::vector<Picture> smooth = capture_across_the_show(silent_dir, dir, "smooth", {"--supersample", "2"});
    std::vector<Picture> again = capture_across_the_show(silent_dir, dir, "again", {"--supersample", "2"});
    int smoothed = 0;
    for (size_t f = 0; f < plain.size(); f++) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        ASSERT_EQ(smooth[f].width, 800);
        ASSERT_EQ(smooth[f].height, 600);
        EXPECT_TRUE(smooth[f].rgb == again[f].rgb);
        int away_from_edges = 0;
        for (int y = 0; y < 600; y++)
            for (int x = 0; x < 800; x++) {
                int d = pixel_difference(plain[f].at(x, y), smooth[f].at(x, y));
                if (d > 8) {
                    smoothed++;
                    if (!near_edge(plain[f], x, y))
                        away_from_edges++;
                }
            }
        EXPECT_LT(away_from_edges, 800 * 600 / 1000);
    }
    EXPECT_GT(smoothed, 1000) << "supersampling changed no edge";
}

// A video's frames decoded by ffmpeg to its own yuv420p planes, untouched; empty on failure.
static std::vector<uint8_t> decode_planes(const std::string& dir, const std::string& video)
{
    std::string raw = dir + "/decoded.yuv";
    pid_t pid = spawn_program(
        {"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", video, "-f", "rawvideo", "-pix_fmt", "yuv420p", raw}, dir);
    if (pid < 0 || finish_program(pid, dir).exit_code != 0)
        return {};
    std::string bytes = read_text(raw);
    unlink(raw.c_str());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// How a player could turn Y'CbCr back into R'G'B': the matrix's red and blue weights and
// whether the values span 16..235 (limited) or 0..255 (full).
struct Decoding {
    const char* name;
    double kr, kb;
    bool limited;
};

// Pixel (x, y from the top) of a decoded frame as RGB, its chroma taken from the sample
// of its 2x2 block.
static void decoded_rgb(const uint8_t* planes, int w, int h, int x, int y, const Decoding& d, double rgb[3])
{
    const uint8_t* u_plane = planes + size_t(w) * h;
    const uint8_t* v_plane = u_plane + size_t(w / 2) * (h / 2);
    double luma = planes[size_t(y) * w + x], cb = u_plane[size_t(y / 2) * (w / 2) + x / 2],
           cr = v_plane[size_t(y / 2) * (w / 2) + x / 2];
    luma = d.limited ? (luma - 16) / 219 : luma / 255;
    cb = (cb - 128) / (d.limited ? 224 : 255);
    cr = (cr - 128) / (d.limited ? 224 : 255);
    double r = luma + 2 * (1 - d.kr) * cr, b = luma + 2 * (1 - d.kb) * cb;
    double g = (luma - d.kr * r - d.kb * b) / (1 - d.kr - d.kb);
    rgb[0] = r * 255;
    rgb[1] = g * 255;
    rgb[2] = b * 255;
}

TEST_F(Capture, VideoFramesShowTheColoursOfThePngFramesOfTheSamePasses)
{
    // The passes of 98..100 s (saturated colours over black) written both ways;
    // each video frame, decoded as BT.709 limited range, against its PNG frame at coloured
    // pixels away from edges, where 4:2:0 and the encoder blur. A player that took the matrix or the range
    // otherwise would be off by far more than the encoder's loss.
    const Decoding right = {"BT.709 limited", 0.2126, 0.0722, true};
    const Decoding wrong[] = {{"BT.601 limited", 0.299, 0.114, true}, {"BT.709 full", 0.2126, 0.0722, false}};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int w, h;
    };
    const Case cases[] = {
        {"800x600", {}, 800, 600},
        {"between bars", {"--size", "640x360"}, 640, 360},
        {"supersampled", {"--supersample", "2"}, 800, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = out_dir("run");
        std::vector<std::string> args = {"--quiet",       "--data",  silent_dir,       "--fps",  "4",
                                         "--from",        "98000",   "--to",           "100000", "--frames",
                                         dir + "/frames", "--video", dir + "/show.mp4"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramRun run = capture(args, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::vector<uint8_t> planes = decode_planes(dir, dir + "/show.mp4");
        const size_t frame_bytes = size_t(c.w) * c.h * 3 / 2;
        ASSERT_EQ(planes.size(), frame_bytes * 9);  // passes 392 to 400
        double error_right = 0, error_wrong[2] = {0, 0};
        long compared = 0;
        for (int f = 0; f < 9; f++) {
            int pass = 392 + f;
            Picture png = load_png(dir + "/frames/" + frame_name(pass, pass * 250));
            ASSERT_EQ(png.width, c.w);
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++) {
                    int y_up = c.h - 1 - y;
                    const uint8_t* want = png.at(x, y_up);
                    // Coloured pixels, where the matrices differ most.
                    int saturation = std::max({want[0], want[1], want[2]}) - std::min({want[0], want[1], want[2]});
                    if (saturation < 64 || near_edge(png, x, y_up))
                        continue;
                    compared++;
                    auto error_of = [&](const Decoding& d) {
                        double got[3];
                        decoded_rgb(&planes[frame_bytes * f], c.w, c.h, x, y, d, got);
                        return (std::abs(got[0] - want[0]) + std::abs(got[1] - want[1]) + std::abs(got[2] - want[2]))
                            / 3;
                    };
                    error_right += error_of(right);
                    for (int k = 0; k < 2; k++)
                        error_wrong[k] += error_of(wrong[k]);
                }
        }
        ASSERT_GT(compared, 9 * c.w * c.h / 200) << "coloured pixels away from edges";
        // Mean difference per channel, in 8-bit steps: about 3.5 as made (the encoder's
        // loss and the chroma shared by 2x2 pixels), 15 and more with either mistake.
        const double tolerance = 6;
        EXPECT_LT(error_right / compared, tolerance) << right.name;
        for (int k = 0; k < 2; k++)
            EXPECT_GT(error_wrong[k] / compared, 2 * tolerance)
                << wrong[k].name << " against " << error_right / compared;
    }
}

TEST_F(Capture, MakingTheVideoLeavesThePngFramesAsTheyWere)
{
    // The YUV pass runs between the show's passes on the same context: the frames written
    // beside a video are those written alone, to the byte.
    std::string dir = out_dir("run");
    for (bool video : {false, true}) {
        std::vector<std::string> args = {"--quiet",
                                         "--data",
                                         silent_dir,
                                         "--fps",
                                         "10",
                                         "--from",
                                         "40000",
                                         "--to",
                                         "44000",
                                         "--frames",
                                         dir + (video ? "/with" : "/alone")};
        if (video)
            args.insert(args.end(), {"--video", dir + "/show.mp4"});
        ProgramRun run = capture(args, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    expect_same_frames(dir + "/alone", dir + "/with", 41);
}

// Everything under a folder, by path from it: a file's bytes, "<folder>" for a folder,
// "<other>" for a device, a pipe or a link to nowhere.
static std::map<std::string, std::string> folder_state(const std::string& dir, const std::string& under = "")
{
    std::map<std::string, std::string> state;
    for (const std::string& name : list_dir_all(dir + under)) {
        std::string relative = under + "/" + name;
        struct stat info;
        if (stat((dir + relative).c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
            state[relative] = "<other>";
        } else if (S_ISDIR(info.st_mode)) {
            state[relative] = "<folder>";
            std::map<std::string, std::string> inside = folder_state(dir, relative);
            state.insert(inside.begin(), inside.end());
        } else {
            state[relative] = read_text(dir + relative);
        }
    }
    return state;
}

// Names under a folder that are a capture's temporary files.
static std::vector<std::string> partial_files_in(const std::map<std::string, std::string>& state)
{
    std::vector<std::string> partial;
    for (const auto& entry : state)
        if (entry.first.find(".partial-") != std::string::npos)
            partial.push_back(entry.first);
    return partial;
}

// Every PNG file under the folder decodes whole (stb_image refuses a file cut short).
static void expect_whole_pngs(const std::map<std::string, std::string>& state)
{
    for (const auto& entry : state) {
        if (entry.first.size() < 4 || entry.first.compare(entry.first.size() - 4, 4, ".png") != 0)
            continue;
        SCOPED_TRACE(entry.first);
        int w = 0, h = 0, channels = 0;
        uint8_t* pixels = stbi_load_from_memory(reinterpret_cast<const uint8_t*>(entry.second.data()),
                                                int(entry.second.size()), &w, &h, &channels, 3);
        EXPECT_TRUE(pixels != nullptr) << "a broken PNG under its final name";
        EXPECT_EQ(w, 800);
        stbi_image_free(pixels);
    }
}

// The capture's temporary folders (the data link) of a process, in the folder for
// temporary files.
static std::vector<std::string> temporary_folders_of(pid_t pid, const std::string& tmp = "/tmp")
{
    std::vector<std::string> found;
    const std::string prefix = "quillonbrasket-capture-" + std::to_string(pid) + "-";
    for (const std::string& name : list_dir_all(tmp))
        if (name.compare(0, prefix.size(), prefix) == 0)
            found.push_back(name);
    return found;
}

TEST_F(Capture, OutputFaultsAreRefusedBeforeDrawingAndTouchNothing)
{
    // Each case in a folder of its own holding a copy of the data, a clocks file, an old
    // video, frame and log, a FIFO and a folder; whatever the command line, the run
    // refuses in one line with exit status 2 and the folder is as it was, to the byte.
    struct Case {
        const char* name;
        std::vector<std::string> args;  // "@" stands for the case's folder
        const char* says;
    };
    // clang-format off
    const Case cases[] = {
        {"an existing video", {"--fps", "10", "--to", "500", "--video", "@/old.mp4"},
         "capture: --video: '@/old.mp4' exists; --overwrite replaces it"},
        {"an existing frame", {"--fps", "10", "--to", "500", "--frames", "@/frames"},
         "capture: --frames: '@/frames/frame_2_200.png' exists; --overwrite replaces it"},
        {"an existing frame of a loop's second run",
         {"--loop", "2", "--fps", "10", "--from", "300", "--to", "300", "--frames", "@/frames"},
         "capture: --frames: '@/frames/frame_1314_300.png' exists; --overwrite replaces it"},
        {"an existing timings log", {"--fps", "10", "--to", "500", "--timings", "@/old.txt"},
         "capture: --timings: '@/old.txt' exists; --overwrite replaces it"},
        {"an existing spectrum log", {"--clocks", "@/clocks.txt", "--spectrum-log", "@/old.txt"},
         "capture: --spectrum-log: '@/old.txt' exists"},
        {"the music as the video", {"--overwrite", "--fps", "10", "--to", "500", "--video", "@/data/f.mp3"},
         "capture: --video: '@/data/f.mp3' is one of the capture's inputs; it is never written over"},
        {"the music through a link", {"--overwrite", "--timings", "@/music-link"},
         "capture: --timings: '@/music-link' is one of the capture's inputs"},
        {"the clocks file as a log", {"--overwrite", "--clocks", "@/clocks.txt", "--spectrum-log", "@/clocks.txt"},
         "capture: --spectrum-log: '@/clocks.txt' is one of the capture's inputs"},
        {"a device", {"--overwrite", "--timings", "/dev/full"},
         "capture: --timings: '/dev/full' is not a regular file (a device or a pipe); it is never written to"},
        {"a FIFO", {"--overwrite", "--fps", "10", "--to", "500", "--video", "@/fifo"},
         "capture: --video: '@/fifo' is not a regular file"},
        {"a folder as the video", {"--fps", "10", "--to", "500", "--video", "@/folder"},
         "capture: --video: '@/folder' is a folder; name a file to write"},
        {"a file as the frames folder", {"--fps", "10", "--to", "500", "--frames", "@/old.txt"},
         "capture: --frames: '@/old.txt' is not a folder"},
        {"one file for two logs", {"--timings", "@/new.txt", "--spectrum-log", "@/folder/../new.txt"},
         "capture: --timings: '@/new.txt' is also the --spectrum-log"},
        {"--emit without --frames", {"--emit", "5", "--video", "@/new.mp4"},
         "capture: --emit picks PNG frames and needs --frames"},
        {"--emit beyond the show", {"--emit", "4294967295", "--frames", "@/frames"},
         "capture: --emit: none of the passes listed is drawn"},
        {"--emit beyond --to", {"--fps", "10", "--to", "500", "--emit", "6", "--frames", "@/frames"},
         "capture: --emit: none of the passes listed is drawn"},
        {"a range beyond the show", {"--from", "4294967295", "--to", "4294967295", "--frames", "@/frames"},
         "capture: --frames: no pass of the show lies between --from 4294967295 and --to 4294967295"},
        {"a range between two passes", {"--fps", "1", "--from", "1001", "--to", "1999", "--frames", "@/new"},
         "capture: --frames: no pass of the show lies between --from 1001 and --to 1999"},
        {"a video of no pass", {"--from", "140000", "--video", "@/new.mp4"},
         "capture: --video: no pass of the show lies between --from 140000"},
        {"clocks that end the show at once", {"--clocks", "@/late.txt", "--frames", "@/new"},
         "capture: --frames: no clock of '@/late.txt' before the show's end (131000 ms) lies between --from 0"},
    };
    // clang-format on
    std::string logs = out_dir("logs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = out_dir("case");
        mkdir((dir + "/data").c_str(), 0755);
        write_text(dir + "/data/f.mp3", read_text(data_dir + "/f.mp3"));
        ASSERT_EQ(symlink((dir + "/data/f.mp3").c_str(), (dir + "/music-link").c_str()), 0);
        write_text(dir + "/clocks.txt", "0\n100\n");
        write_text(dir + "/late.txt", "4294967295\n0\n");
        write_text(dir + "/old.mp4", "an old video");
        write_text(dir + "/old.txt", "an old log");
        mkdir((dir + "/frames").c_str(), 0755);
        write_text(dir + "/frames/frame_2_200.png", "an old frame");
        write_text(dir + "/frames/frame_1314_300.png", "an old frame of a second run");
        mkdir((dir + "/folder").c_str(), 0755);
        ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
        std::map<std::string, std::string> before = folder_state(dir);

        std::vector<std::string> args = {"--quiet", "--data", dir + "/data"};
        for (std::string a : c.args) {
            if (a.compare(0, 1, "@") == 0)
                a = dir + a.substr(1);
            args.push_back(a);
        }
        ProgramRun run = capture(args, logs);
        std::string says = c.says;
        for (size_t at; (at = says.find('@')) != std::string::npos;)
            says.replace(at, 1, dir);
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_TRUE(folder_state(dir) == before) << "the folder changed";
        struct stat device;
        ASSERT_EQ(stat("/dev/full", &device), 0);
        EXPECT_TRUE(S_ISCHR(device.st_mode));
    }
}

// A stand-in for ffmpeg in a folder of its own, to put first on the PATH.
static std::string stand_in_ffmpeg(const std::string& bin, const std::string& script)
{
    write_text(bin + "/ffmpeg", "#!/bin/sh\n" + script);
    chmod((bin + "/ffmpeg").c_str(), 0755);
    return bin + ":/usr/bin:/bin";
}

TEST_F(Capture, OverwriteReplacesOnlyAtTheEndOfACaptureThatSucceeded)
{
    // An old video, frame and logs: a capture that fails (its ffmpeg refuses) leaves every
    // one as it was; one that succeeds replaces each by a whole new file.
    std::string dir = out_dir("run");
    std::string logs = out_dir("logs");
    std::string path_env = stand_in_ffmpeg(out_dir("bin"), "echo 'stand-in: no encoder here' >&2\nexit 1\n");
    mkdir((dir + "/frames").c_str(), 0755);
    const std::string old_frame = frame_name(3, 300);
    for (const std::string& name :
         {std::string("show.mp4"), std::string("timings.txt"), std::string("levels.txt"), "frames/" + old_frame})
        write_text(dir + "/" + name, "old " + name);
    std::map<std::string, std::string> before = folder_state(dir);
    const std::vector<std::string> args = {"--quiet",        "--overwrite",
                                           "--data",         data_dir,
                                           "--fps",          "10",
                                           "--to",           "500",
                                           "--frames",       dir + "/frames",
                                           "--video",        dir + "/show.mp4",
                                           "--timings",      dir + "/timings.txt",
                                           "--spectrum-log", dir + "/levels.txt"};
    ProgramRun failed = capture(args, logs, path_env.c_str());
    EXPECT_EQ(failed.exit_code, 1) << failed.err;
    EXPECT_EQ(count_lines_with(failed.err, "capture:"), 1) << failed.err;
    std::map<std::string, std::string> after_failure = folder_state(dir);
    EXPECT_TRUE(partial_files_in(after_failure).empty());
    for (const auto& entry : before) {
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(after_failure[entry.first], entry.second) << "an old file was touched by a capture that failed";
    }

    ProgramRun done = capture(args, logs);
    ASSERT_EQ(done.exit_code, 0) << done.err;
    EXPECT_EQ(count_lines_with(done.err, "capture:"), 0) << done.err;
    std::map<std::string, std::string> after = folder_state(dir);
    EXPECT_TRUE(partial_files_in(after).empty());
    EXPECT_EQ(list_dir(dir + "/frames"), fps_names(10, 0, 500));
    expect_whole_pngs(after);
    EXPECT_EQ(lines_of(after["/timings.txt"]).size(), 6u);
    EXPECT_EQ(lines_of(after["/levels.txt"]).size(), 6u);
    EXPECT_EQ(probe(dir, dir + "/show.mp4", "v", "nb_frames"), "6");
}

TEST_F(Capture, FfmpegThatFailsIsToldWithItsStatusAndLastLine)
{
    // The stand-in records its arguments, says two lines and fails; the capture runs under
    // a CPU affinity of one processor, which x264's threads follow.
    std::string dir = out_dir("run");
    std::string bin = out_dir("bin");
    std::string path_env = stand_in_ffmpeg(bin,
                                           "echo \"$@\" > " + bin
                                               + "/args.txt\necho 'stand-in: first line' >&2\n"
                                                 "echo 'stand-in: cannot encode this' >&2\nexit 3\n");
    std::vector<std::string> args = {"/usr/bin/taskset", "-c",    "0",  CAPTURE_PROGRAM, "--quiet", "--data",
                                     data_dir,           "--fps", "10", "--to",          "2000",    "--video",
                                     dir + "/show.mp4"};
    pid_t pid = spawn_program(args, out_dir("logs"), path_env.c_str());
    ASSERT_GT(pid, 0);
    ProgramRun run = finish_program(pid, root + "/FfmpegThatFailsIsToldWithItsStatusAndLastLine_logs");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(count_lines_with(run.err, "capture:"), 1) << run.err;
    EXPECT_NE(run.err.find("capture: ffmpeg failed with exit status 3 making '" + dir
                           + "/show.mp4': stand-in: cannot encode this"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(list_dir_all(dir), std::vector<std::string>{});
    EXPECT_NE(read_text(bin + "/args.txt").find(" -threads 1 "), std::string::npos) << read_text(bin + "/args.txt");
}

TEST_F(Capture, StoppedWithinThreeSecondsWhateverFfmpegDoes)
{
    // A stand-in ffmpeg that ignores SIGTERM and SIGINT and never reads: the frames fill
    // the pipe and the writers block on it. Ctrl-C ends the capture within 3 s (ffmpeg
    // killed after its grace), a second Ctrl-C at once; nothing is left, ffmpeg included.
    struct Case {
        const char* name;
        std::vector<int> signals;  // sent 0.1 s apart
        double limit_s;
    };
    const Case cases[] = {{"Ctrl-C", {SIGINT}, 3}, {"SIGTERM", {SIGTERM}, 3}, {"Ctrl-C twice", {SIGINT, SIGINT}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = out_dir("run");
        std::string bin = out_dir("bin");
        std::string path_env = stand_in_ffmpeg(bin, "echo $$ > " + bin + "/pid\ntrap '' TERM INT\nexec sleep 600\n");
        std::string logs = out_dir("logs");
        pid_t pid = spawn_program({CAPTURE_PROGRAM, "--quiet", "--data", silent_dir, "--fps", "60", "--video",
                                   dir + "/show.mp4", "--timings", dir + "/timings.txt"},
                                  logs, path_env.c_str());
        ASSERT_GT(pid, 0);
        // Drawing passes until the pipe is full: the temporary video is there, then a while.
        for (int i = 0; i < 500 && read_text(bin + "/pid").empty(); i++)
            pause_s(0.02);
        pause_s(2);
        double asked = now_s();
        for (size_t i = 0; i < c.signals.size(); i++) {
            pause_s(i ? 0.1 : 0);
            kill(pid, c.signals[i]);
        }
        int status = 0;
        ASSERT_TRUE(wait_program(pid, 20, &status)) << "the capture did not end";
        double took = now_s() - asked;
        EXPECT_LT(took, c.limit_s);
        EXPECT_EQ(exit_code_of(status), 128 + c.signals[0]);
        std::string err = read_text(logs + "/.stderr");
        EXPECT_EQ(count_lines_with(err, "capture:"), 1) << err;
        EXPECT_NE(err.find("capture: interrupted"), std::string::npos) << err;
        EXPECT_EQ(list_dir_all(dir), std::vector<std::string>{});
        EXPECT_TRUE(temporary_folders_of(pid).empty());
        pid_t ffmpeg = atoi(read_text(bin + "/pid").c_str());
        ASSERT_GT(ffmpeg, 0);
        bool gone = false;
        for (int i = 0; i < 100 && !gone; i++) {
            std::string stat_line = read_text("/proc/" + std::to_string(ffmpeg) + "/stat");
            gone = stat_line.empty() || stat_line.find(") Z") != std::string::npos;
            if (!gone)
                pause_s(0.02);
        }
        EXPECT_TRUE(gone) << "the stand-in ffmpeg still runs";
    }
}

TEST_F(Capture, SignalsAtAnyMomentLeaveNoPartialFileUnderAFinalName)
{
    // A capture writing frames, a video and a log, signalled while it starts, early in
    // its passes and later on. SIGINT and SIGTERM leave whole frames and nothing else;
    // SIGKILL leaves whole frames and temporary files, which the next capture writing
    // there removes in one line, along with the killed one's temporary folder. Their
    // folder for temporary files is their own, so that no other capture running beside
    // them finds a killed one's folder there.
    const std::string tmp = out_dir("tmp");
    const std::vector<std::string> env = {"TMPDIR=" + tmp};
    struct Case {
        int signal;
        double after_s;
    };
    const Case cases[] = {{SIGINT, 0.05}, {SIGINT, 1}, {SIGTERM, 0.3}, {SIGTERM, 2.5}, {SIGKILL, 0.5}, {SIGKILL, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << " after " << c.after_s << " s");
        std::string dir = out_dir("run");
        std::string logs = out_dir("logs");
        // "silent" is not named "data": the capture links it from a temporary folder.
        std::vector<std::string> args = {
            CAPTURE_PROGRAM, "--quiet", "--overwrite",     "--data",    silent_dir,          "--fps", "60", "--frames",
            dir + "/frames", "--video", dir + "/show.mp4", "--timings", dir + "/timings.txt"};
        pid_t pid = spawn_program(args, logs, nullptr, env);
        ASSERT_GT(pid, 0);
        pause_s(c.after_s);
        kill(pid, c.signal);
        int status = 0;
        ASSERT_TRUE(wait_program(pid, 20, &status));
        EXPECT_EQ(exit_code_of(status), 128 + c.signal);
        std::map<std::string, std::string> after = folder_state(dir);
        expect_whole_pngs(after);
        EXPECT_EQ(after.count("/show.mp4"), 0u);
        EXPECT_EQ(after.count("/timings.txt"), 0u);
        if (c.signal != SIGKILL) {
            EXPECT_TRUE(partial_files_in(after).empty());
            EXPECT_TRUE(temporary_folders_of(pid, tmp).empty());
            continue;
        }
        // The killed run's ffmpeg, left behind, ends once its input is gone.
        pause_s(0.5);
        bool left_something = !partial_files_in(after).empty() || !temporary_folders_of(pid, tmp).empty();
        EXPECT_TRUE(left_something) << "no temporary file to clean: the case tests nothing";
        args = {"--quiet",   "--overwrite",
                "--data",    silent_dir,
                "--fps",     "10",
                "--to",      "300",
                "--frames",  dir + "/frames",
                "--video",   dir + "/show.mp4",
                "--timings", dir + "/timings.txt"};
        ProgramRun next = capture(args, logs, nullptr, env);
        EXPECT_EQ(next.exit_code, 0) << next.err;
        EXPECT_EQ(count_lines_with(next.err, "capture: removed what a killed capture left"), 1) << next.err;
        EXPECT_EQ(count_lines_with(next.err, "capture:"), 1) << next.err;
        std::map<std::string, std::string> cleaned = folder_state(dir);
        EXPECT_TRUE(partial_files_in(cleaned).empty());
        EXPECT_TRUE(temporary_folders_of(pid, tmp).empty());
        EXPECT_EQ(list_dir_all(tmp), std::vector<std::string>{});
        expect_whole_pngs(cleaned);
        EXPECT_EQ(cleaned.count("/show.mp4"), 1u);
    }
}

// Runs a command as the test's own step, such as mount; its exit code.
static int run_command(const std::vector<std::string>& argv, const std::string& out_dir)
{
    pid_t pid = spawn_program(argv, out_dir);
    if (pid < 0)
        return -1;
    return finish_program(pid, out_dir).exit_code;
}

TEST_F(Capture, FullFileSystemLeavesNoBrokenFile)
{
    // Each output onto a tiny file system that fills while it is written: one line, exit
    // status 1, and nothing there but whole frames.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting the small file system needs root";
    struct Case {
        const char* name;
        const char* size;               // the file system's
        std::vector<std::string> args;  // "@" stands for its mount point
        const char* says;
    };
    // clang-format off
    const Case cases[] = {
        {"frames", "400k", {"--fps", "30", "--from", "60000", "--to", "70000", "--frames", "@/frames"},
         "cannot write the PNG file: No space left on device"},
        {"video", "64k", {"--fps", "30", "--to", "12000", "--video", "@/show.mp4"},
         "No space left on device"},
        {"spectrum log", "64k", {"--fps", "30", "--to", "20000", "--spectrum-log", "@/levels.txt"},
         "capture: --spectrum-log: cannot write '@/levels.txt': No space left on device"},
        {"timings", "8k", {"--fps", "60", "--to", "131000", "--timings", "@/timings.txt"},
         "capture: --timings: cannot write '@/timings.txt': No space left on device"},
    };
    // clang-format on
    std::string logs = out_dir("logs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string mount_point = out_dir("fs");
        ASSERT_EQ(
            run_command({"/bin/mount", "-t", "tmpfs", "-o", std::string("size=") + c.size, "tmpfs", mount_point}, logs),
            0);
        std::vector<std::string> args = {"--quiet", "--data", data_dir};
        for (std::string a : c.args)
            args.push_back(a.compare(0, 1, "@") == 0 ? mount_point + a.substr(1) : a);
        ProgramRun run = capture(args, logs);
        std::string says = c.says;
        if (says.find('@') != std::string::npos)
            says.replace(says.find('@'), 1, mount_point);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_EQ(count_lines_with(run.err, "capture:"), 1) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        std::map<std::string, std::string> after = folder_state(mount_point);
        EXPECT_TRUE(partial_files_in(after).empty());
        expect_whole_pngs(after);
        for (const auto& entry : after)
            EXPECT_TRUE(entry.first.compare(0, 8, "/frames/") == 0 || entry.first == "/frames") << entry.first;
        EXPECT_EQ(run_command({"/bin/umount", mount_point}, logs), 0);
    }
}

TEST_F(Capture, ClocksBeyondTheShowsEndEndTheCaptureInOneLine)
{
    // The largest clock would have the sound layer decode for minutes; it ends the capture
    // at once, as the show's end would, and says so.
    std::string dir = out_dir("run");
    write_text(dir + "/clocks.txt", "0\n250\n4294967295\n500\n");
    ProgramRun run =
        capture({"--quiet", "--data", data_dir, "--clocks", dir + "/clocks.txt", "--frames", dir + "/frames"}, dir);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count_lines_with(run.err, "capture:"), 1) << run.err;
    EXPECT_NE(run.err.find("pass 2's clock 4294967295 ms lies beyond the show's end at 131000 ms"), std::string::npos)
        << run.err;
    EXPECT_EQ(list_dir_all(dir + "/frames"), sorted({frame_name(0, 0), frame_name(1, 250)}));
}
