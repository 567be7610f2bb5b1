// Hostile pictures and music through the capture tool: a few passes of the show over a data
// folder where one file is broken. Whatever the file, the tool runs to the show's end and
// exits with 0; a file that cannot be used gets exactly one stderr line naming it and why,
// one that can is used without a word.
#include "tests/common/jpeg_fixtures.h"
#include "tests/hostile/hostile_files.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passes of the capture: the logo at 3 s, the analysis switched on at 11 s and read at
// 12 s and 13.5 s, the sprites at 61 s, and the end of the show.
static const char pass_clocks[] = "0\n3000\n11000\n12000\n13500\n61000\n131001\n";

// Above this a spectrum level means the tone (1/8 of full scale, level about 0.08) is heard.
static const float heard_level = 0.02f;

struct CaptureRun {
    bool finished = false;
    int status = 0;
    std::string output;                    // stdout and stderr
    std::map<uint32_t, float> peak_level;  // by clock_ms: the largest of the 512 levels
};

// Runs the capture over dir/data and collects what it said and the spectrum it saw.
static CaptureRun run_capture(const std::string& dir, bool as_nobody = false)
{
    CaptureRun run;
    write_bytes(dir + "/clocks.txt", std::vector<uint8_t>(pass_clocks, pass_clocks + sizeof pass_clocks - 1));
    if (as_nobody)
        chmod(dir.c_str(), 0777);  // for the spectrum log
    pid_t pid = start_program({CAPTURE_PROGRAM, "--data", dir + "/data", "--clocks", dir + "/clocks.txt", "--quiet",
                               "--spectrum-log", dir + "/spectrum.txt"},
                              ProgramSetup{dir, dir + "/output.txt", "", {}, {}, as_nobody});
    if (pid <= 0)
        return run;
    run.finished = wait_program(pid, 120, &run.status);
    run.output = read_text(dir + "/output.txt");
    std::istringstream spectrum(read_text(dir + "/spectrum.txt"));
    for (std::string line; std::getline(spectrum, line);) {
        std::istringstream fields(line);
        uint32_t pass, clock;
        float level, peak = 0;
        fields >> pass >> clock;
        while (fields >> level)
            peak = std::max(peak, level);
        run.peak_level[clock] = peak;
    }
    return run;
}

// The capture ended by itself with exit code 0 and no sanitizer report, and said either
// nothing (reason null) or one line: tag, the file's path, and the reason.
static void expect_one_line_or_none(const CaptureRun& run, const std::string& tag, const std::string& file,
                                    const char* reason)
{
    ASSERT_TRUE(run.finished) << "the capture did not end; it said:\n" << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << describe_status(run.status) << "; it said:\n" << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_FALSE(has_sanitizer_report(run.output)) << run.output;
    std::vector<std::string> lines = lines_of(run.output);
    if (!reason) {
        EXPECT_TRUE(lines.empty()) << "a usable file was reported:\n" << run.output;
        return;
    }
    ASSERT_EQ(lines.size(), 1u) << run.output;
    const std::string& line = lines[0];
    EXPECT_EQ(line.compare(0, tag.size() + 2, tag + ": "), 0) << line;
    EXPECT_NE(line.find("/data/" + file + ": "), std::string::npos) << line;
    EXPECT_NE(line.find(reason), std::string::npos) << line;
}

// How the hostile thing is put where the show looks for its file.
enum class Put {
    bytes,         // a file holding the case's bytes
    fixture,       // a copy of a generated file
    directory,     // an empty folder
    symlink_loop,  // a symbolic link to itself
    unreadable,    // the bytes, mode 000, read by an unprivileged user
};

static void put_hostile(const std::string& path, Put how, const std::vector<uint8_t>& bytes, const char* fixture)
{
    unlink(path.c_str());
    switch (how) {
    case Put::bytes:
    case Put::unreadable:
        write_bytes(path, bytes);
        if (how == Put::unreadable)
            chmod(path.c_str(), 0);
        break;
    case Put::fixture:
        write_bytes(path, read_bytes(fixture_path(fixture)));
        break;
    case Put::directory:
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        break;
    case Put::symlink_loop:
        ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0);
        break;
    }
}

struct PictureCase {
    const char* name;
    const char* file;  // which of the five pictures is broken
    Put how;
    std::vector<uint8_t> bytes;
    const char* fixture;
    const char* reason;  // in the line; null: the picture loads and nothing is said
};

static void check_picture_case(const PictureCase& c)
{
    SCOPED_TRACE(c.name);
    std::string dir = make_show_folder();
    ASSERT_FALSE(dir.empty());
    ASSERT_NO_FATAL_FAILURE(put_hostile(dir + "/data/" + c.file, c.how, c.bytes, c.fixture));
    CaptureRun run = run_capture(dir, c.how == Put::unreadable);
    expect_one_line_or_none(run, "texture", c.file, c.reason);
    // The music is untouched and still heard.
    EXPECT_GT(run.peak_level[12000], heard_level);
    remove_folder(dir);
}

TEST(HostilePictures, EachBadPictureGetsOneLineAndTheShowRunsToItsEnd)
{
    const std::vector<uint8_t> good = small_jpeg(64, 48, TJPF_RGB);
    std::vector<uint8_t> soi_then_noise = random_bytes(2, 4096);
    soi_then_noise[0] = 0xff;
    soi_then_noise[1] = 0xd8;
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D',
                                      'R',  0,   0,   0,   8,    0,    0,    0,    8, 8, 2, 0,  0,   0};
    const PictureCase cases[] = {
        {"empty", "logo.jpg", Put::bytes, {}, nullptr, "empty file"},
        {"random bytes", "star.jpg", Put::bytes, random_bytes(1, 4096), nullptr, "not a JPEG file (starts with '"},
        {"JPEG start, then noise", "fog.jpg", Put::bytes, soi_then_noise, nullptr, "corrupt JPEG header"},
        {"truncated in the scan", "fft.jpg", Put::bytes, std::vector<uint8_t>(good.begin(), good.end() - 60), nullptr,
         "truncated or corrupt JPEG"},
        {"corrupt Huffman table", "text.jpg", Put::bytes, with_bogus_huffman_table(good), nullptr,
         "Bogus Huffman table"},
        {"sides of 65535", "logo.jpg", Put::bytes, with_claimed_size(good, 65535, 65535), nullptr,
         "picture too large (65535x65535"},
        {"0x0", "star.jpg", Put::bytes, with_claimed_size(good, 0, 0), nullptr, "zero-sized picture (0x0)"},
        {"CMYK", "fog.jpg", Put::bytes, small_jpeg(40, 40, TJPF_CMYK), nullptr, nullptr},
        {"12-bit samples", "fft.jpg", Put::bytes, with_precision(good, 12), nullptr, "precision 12"},
        {"arithmetic coding", "text.jpg", Put::fixture, {}, "arithmetic.jpg", nullptr},
        {"PNG named .jpg", "logo.jpg", Put::bytes, png, nullptr, "not a JPEG file (starts with '\\x89PNG"},
        {"a directory", "star.jpg", Put::directory, {}, nullptr, "is a directory"},
        {"a symbolic link to itself", "fog.jpg", Put::symlink_loop, {}, nullptr, "Too many levels of symbolic links"},
    };
    for (const PictureCase& c : cases)
        check_picture_case(c);
}

// True when user 65534 can reach and run the program: every folder on its path searchable
// by others, the program executable by them.
static bool others_can_run(const std::string& program)
{
    struct stat info;
    for (size_t slash = program.find('/', 1); slash != std::string::npos; slash = program.find('/', slash + 1))
        if (stat(program.substr(0, slash).c_str(), &info) != 0 || !(info.st_mode & S_IXOTH))
            return false;
    return stat(program.c_str(), &info) == 0 && (info.st_mode & S_IXOTH);
}

TEST(HostilePictures, AnUnreadablePictureGetsOneLine)
{
    // Root reads any file whatever its mode, so the capture runs as an unprivileged user;
    // that needs the build folder open to others.
    if (geteuid() == 0 && !others_can_run(CAPTURE_PROGRAM))
        GTEST_SKIP() << "the tests run as root and user 65534 cannot reach " << CAPTURE_PROGRAM
                     << ", so no run can be refused a file";
    check_picture_case(
        {"unreadable", "fft.jpg", Put::unreadable, small_jpeg(64, 48, TJPF_RGB), nullptr, "Permission denied"});
}

TEST(HostileMusic, AnUnreadableMusicFileSaysPermissionDenied)
{
    if (geteuid() == 0 && !others_can_run(CAPTURE_PROGRAM))
        GTEST_SKIP() << "the tests run as root and user 65534 cannot reach " << CAPTURE_PROGRAM
                     << ", so no run can be refused a file";
    std::string dir = make_show_folder();
    ASSERT_FALSE(dir.empty());
    ASSERT_NO_FATAL_FAILURE(
        put_hostile(dir + "/data/f.mp3", Put::unreadable, read_bytes(fixture_path("tone_14s.mp3")), nullptr));
    CaptureRun run = run_capture(dir, true);
    expect_one_line_or_none(run, "sound", "f.mp3", "cannot open (Permission denied)");
    EXPECT_EQ(run.peak_level[12000], 0.0f);
    remove_folder(dir);
}

// What is heard: nothing (refused), the tone up to its end (past 13.5 s), or the tone at
// 12 s but no longer at 13.5 s (the file ends at 12.7 s).
enum class Heard { nothing, to_the_end, cut_short };

TEST(HostileMusic, MusicIsPlayedWhereItCanBeAndOtherwiseRefusedInOneLine)
{
    std::string text;
    for (int i = 0; i < 200; i++)
        text += "This is not music, just a line of text.\n";
    struct Case {
        const char* name;
        Put how;
        std::vector<uint8_t> bytes;
        const char* fixture;
        const char* reason;  // in the line; null: the music plays and nothing is said
        Heard heard;
    };
    const Case cases[] = {
        {"valid, 44100 Hz stereo", Put::fixture, {}, "tone_14s.mp3", nullptr, Heard::to_the_end},
        {"WAV", Put::fixture, {}, "tone_14s.wav", "not an MP3 file", Heard::nothing},
        {"text", Put::bytes, std::vector<uint8_t>(text.begin(), text.end()), nullptr, "not an MP3 file",
         Heard::nothing},
        {"empty", Put::bytes, {}, nullptr, "empty file", Heard::nothing},
        {"random bytes", Put::bytes, random_bytes(3, 65536), nullptr, "not an MP3 file", Heard::nothing},
        {"truncated mid-frame", Put::fixture, {}, "cut_at_12_7s.mp3", nullptr, Heard::cut_short},
        {"layer II", Put::fixture, {}, "layer2.mp2", "not an MP3 file (layer II)", Heard::nothing},
        {"8 kHz mono", Put::fixture, {}, "mono_8000.mp3", nullptr, Heard::to_the_end},
        {"free format", Put::fixture, {}, "free_format.mp3", nullptr, Heard::to_the_end},
        {"5 MiB ID3v2 tag", Put::fixture, {}, "id3v2_5mb.mp3", nullptr, Heard::to_the_end},
        {"ten minutes", Put::fixture, {}, "ten_minutes.mp3", nullptr, Heard::to_the_end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_show_folder();
        ASSERT_FALSE(dir.empty());
        ASSERT_NO_FATAL_FAILURE(put_hostile(dir + "/data/f.mp3", c.how, c.bytes, c.fixture));
        CaptureRun run = run_capture(dir);
        expect_one_line_or_none(run, "sound", "f.mp3", c.reason);
        // Before the analysis is on the levels stay 0; from 11 s they follow the music.
        EXPECT_EQ(run.peak_level[3000], 0.0f);
        if (c.heard == Heard::nothing) {
            EXPECT_EQ(run.peak_level[12000], 0.0f);
        } else {
            EXPECT_GT(run.peak_level[12000], heard_level);
        }
        if (c.heard == Heard::to_the_end)
            EXPECT_GT(run.peak_level[13500], heard_level);
        else
            EXPECT_EQ(run.peak_level[13500], 0.0f);
        remove_folder(dir);
    }
}
