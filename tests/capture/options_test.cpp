// The capture tool's command line read into its choices without running a capture: every
// option's value, every bad form refused with its one line, and each option at most once.
#include "tools/capture/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Reads args (without the program's name) as the capture tool would.
static bool parse(const std::vector<const char*>& args, CaptureOptions* options, std::string* error)
{
    // The reader gets argv laid out as for main: the name in slot 0, the case's arguments from
    // slot 1, and a count that includes the name, so an empty case counts 1. No null pointer
    // follows the last argument; the count alone marks the end.
    std::vector<const char*> argv = {"quillonbrasket-capture"};
    argv.insert(argv.end(), args.begin(), args.end());
    return parse_capture_options(int(argv.size()), argv.data(), options, error);
}

// The fields a case expects, in one line, so that a failing case shows them all.
static std::string describe(const CaptureOptions& o)
{
    std::string emit;
    for (uint32_t pass : o.emit_passes)
        emit += std::to_string(pass) + ",";
    // The good cases compare options through this text alone, so a field missing here would go
    // unchecked. The quotes keep an empty path or a blank at its end visible, and flags come out
    // as 0 or 1.
    return "data '" + o.data_dir + "' " + std::to_string(o.data_given) + ", fps " + std::to_string(o.fps) + ", clocks '"
        + o.clocks_path + "', range " + std::to_string(o.from_ms) + ".." + std::to_string(o.to_ms) + ", emit " + emit
        + " frames '" + o.frames_dir + "', video '" + o.video_path + "', spectrum '" + o.spectrum_log_path
        + "', timings '" + o.timings_path + "', size " + std::to_string(o.output_w) + "x" + std::to_string(o.output_h)
        + ", supersample " + std::to_string(o.supersample) + ", overwrite " + std::to_string(o.overwrite) + ", loops "
        + std::to_string(o.loops) + ", quiet " + std::to_string(o.quiet) + ", help " + std::to_string(o.help)
        + ", version " + std::to_string(o.version);
}

// Labels a case in failure output: the arguments in order, each followed by a blank, so an empty
// argument shows only as a second blank.
static std::string joined(const std::vector<const char*>& args)
{
    std::string line;
    for (const char* a : args)
        line += std::string(a) + " ";
    return line;
}

// Each row goes through parse and is compared, as text from describe, with a default
// CaptureOptions that the row's function has edited. A row therefore names only what its arguments
// change from the defaults.
TEST(CaptureOptions, GoodCommandLinesGiveTheirChoices)
{
    struct Case {
        std::vector<const char*> args;
        void (*want)(CaptureOptions&);
    };
    // The first row's empty function expects bare defaults. The row with --from 0 and
    // --to=4294967295 has one too, which fixes the default range as 0 to the largest 32-bit value.
    const Case cases[] = {
        {{}, [](CaptureOptions&) {}},
        {{"--data", "../d"}, [](CaptureOptions& o) { o.data_dir = "../d", o.data_given = true; }},
        {{"--data=Å ñ 李"}, [](CaptureOptions& o) { o.data_dir = "Å ñ 李", o.data_given = true; }},
        {{"--fps", "1"}, [](CaptureOptions& o) { o.fps = 1; }},
        {{"--fps=1000"}, [](CaptureOptions& o) { o.fps = 1000; }},
        {{"--from", "0", "--to=4294967295"}, [](CaptureOptions&) {}},
        {{"--from=60000", "--to", "76000"}, [](CaptureOptions& o) { o.from_ms = 60000, o.to_ms = 76000; }},
        {{"--emit", "30,3,30,0", "--frames", "f"},
         [](CaptureOptions& o) {
             // The list 30,3,30,0 is expected back in rising order with the repeat dropped, so
             // describe writes it as 0,3,30 and a closing comma.
             o.emit_passes = {0, 3, 30}, o.frames_dir = "f";
         }},
        // A path may start with a dash when it is the next argument.
        {{"--video", "-show.mp4"}, [](CaptureOptions& o) { o.video_path = "-show.mp4"; }},
        {{"--clocks", "c.txt", "--spectrum-log", "s.txt", "--timings=t.txt"},
         [](CaptureOptions& o) { o.clocks_path = "c.txt", o.spectrum_log_path = "s.txt", o.timings_path = "t.txt"; }},
        {{"--size", "3840x2160", "--supersample=4"},
         [](CaptureOptions& o) { o.output_w = 3840, o.output_h = 2160, o.supersample = 4; }},
        {{"--size=65536x1"}, [](CaptureOptions& o) { o.output_w = 65536, o.output_h = 1; }},
        {{"--loop", "1000", "--frames", "f"}, [](CaptureOptions& o) { o.loops = 1000, o.frames_dir = "f"; }},
        {{"--overwrite", "--quiet"}, [](CaptureOptions& o) { o.overwrite = true, o.quiet = true; }},
        {{"/?"}, [](CaptureOptions& o) { o.help = true; }},
        {{"--version"}, [](CaptureOptions& o) { o.version = true; }},
        // --help and --version answer whatever else the line holds.
        {{"--help", "--fps", "10", "--clocks", "c.txt"},
         [](CaptureOptions& o) { o.help = true, o.fps = 10, o.clocks_path = "c.txt"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        CaptureOptions options, want;
        options.fps = 99;  // whatever was in it is replaced
        c.want(want);
        std::string error;
        // A refusal ends the whole test here, so the rows after it do not run; a mismatch in the
        // comparison below is reported and the loop goes on.
        ASSERT_TRUE(parse(c.args, &options, &error)) << error;
        EXPECT_EQ(describe(options), describe(want));
    }
}

// Each row must make parse return false and leave exactly the wanted text in error. Some rows sit
// one step outside a bound that the good rows accept: --fps 0 beside 1, --to 4294967296 beside
// 4294967295.
TEST(CaptureOptions, EveryBadFormIsRefusedWithItsLine)
{
    struct Case {
        std::vector<const char*> args;
        const char* want;  // the whole line, before which the capture writes "capture: "
    };
    // The rows for options in company expect the message about the combination, such as 801x600
    // with --video, where 801 is odd. --fps with --clocks is refused here, though the good rows
    // accept that pair after --help. --help and /? count as one option, hence given twice.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus' (see --help)"},
        {{"frames"}, "unknown option 'frames' (see --help)"},
        {{"--fps"}, "--fps: missing value"},
        {{"--fps", "0"}, "--fps: not a positive number up to 1000: '0'"},
        {{"--fps=+5"}, "--fps: not a positive number up to 1000: '+5'"},
        {{"--fps="}, "--fps: not a positive number up to 1000: ''"},
        {{"--to", "4294967296"}, "--to: not a number of milliseconds: '4294967296'"},
        {{"--from", " 5"}, "--from: not a number of milliseconds: ' 5'"},
        {{"--emit", "1,"}, "--emit: not a comma-separated list of pass numbers: '1,'"},
        {{"--emit", ""}, "--emit: not a comma-separated list of pass numbers: ''"},
        {{"--emit", "1,-2"}, "--emit: not a comma-separated list of pass numbers: '1,-2'"},
        {{"--size", "800x600x2"}, "--size: not WIDTHxHEIGHT in pixels from 1 to 65536: '800x600x2'"},
        {{"--supersample=4.0"}, "--supersample: not a whole number from 1 to 4: '4.0'"},
        {{"--loop", "1e3"}, "--loop: not a whole number of runs from 1 to 1000: '1e3'"},
        {{"--video="}, "--video: empty value"},
        {{"--data", ""}, "--data: empty value"},
        {{"--overwrite=1"}, "--overwrite takes no value"},
        {{"--help="}, "--help takes no value"},
        // What the reader refuses only in company.
        {{"--fps", "30", "--clocks", "c.txt"}, "--fps and --clocks exclude each other"},
        {{"--clocks", "c.txt", "--video", "v.mp4"}, "--video needs evenly spaced passes (--fps), not --clocks"},
        {{"--emit", "3"}, "--emit picks PNG frames and needs --frames"},
        {{"--from", "2", "--to", "1"}, "--from 2 lies after --to 1"},
        {{"--size", "801x600", "--video", "v.mp4"}, "--size 801x600: --video needs an even width and height"},
        // Each option at most once, whatever the values or the form.
        {{"--fps", "30", "--fps=30"}, "--fps: given twice"},
        {{"--from", "1", "--to", "5", "--from", "2"}, "--from: given twice"},
        {{"--emit", "1", "--emit", "2"}, "--emit: given twice"},
        {{"--data", "a", "--data", "b"}, "--data: given twice"},
        {{"--video", "a.mp4", "--video=b.mp4"}, "--video: given twice"},
        {{"--size", "8x6", "--size", "8x6"}, "--size: given twice"},
        {{"--loop", "2", "--loop", "3"}, "--loop: given twice"},
        {{"--quiet", "--quiet"}, "--quiet: given twice"},
        {{"--overwrite", "--overwrite"}, "--overwrite: given twice"},
        {{"--help", "/?"}, "--help: given twice"},
        {{"--version", "--version"}, "--version: given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        // Printed only when a bad line is accepted by mistake; what a refusal leaves in it is not
        // checked.
        CaptureOptions options;
        std::string error;
        ASSERT_FALSE(parse(c.args, &options, &error)) << describe(options);
        // The match is exact, so rewording a message in the reader means changing its row here
        // too.
        EXPECT_EQ(error, c.want);
    }
}
